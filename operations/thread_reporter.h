#pragma once
// Turns an engine's reports into the signals of the worker that runs it.
// Used inside run(), so every signal is emitted on the worker thread.

#include "operations/run_frame.h"

template <typename Worker>
class ThreadReporter final : public RunReporter {
public:
    explicit ThreadReporter(Worker &worker) : worker_(worker) {}

    void msg(const QString &text) override { emit worker_.msg(text); }
    void ok(const QString &text) override { emit worker_.ok(text); }
    void err(const QString &text) override { emit worker_.err(text); }
    void setProgress(int ile, int max) override { emit worker_.set_progress(ile, max); }
    void finished(int result) override { emit worker_.error(result); }
    QString translate(const char *text) const override { return Worker::tr(text); }

private:
    Worker &worker_;
};
