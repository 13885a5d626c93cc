#include "device/log_sink.h"

#include <atomic>

namespace {

// Installed on the GUI thread while a worker may already be writing.
std::atomic<LogSink> installedSink{nullptr};

} // namespace

void installLogSink(LogSink sink) { installedSink.store(sink); }

void writeLogLine(LogLineKind kind, QString text)
{
    if (LogSink sink = installedSink.load())
        sink(kind, std::move(text));
}
