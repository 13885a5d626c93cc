/*
 * Tests Console's three colour appenders and postLogLine, which sends a line to whatever view
 * publishLogView last installed. A line posted on the GUI thread is in the view at once. A line
 * posted from another thread arrives only when the GUI thread processes events, and keeps its
 * order relative to queued signals from that thread. With no view published, or after the view is
 * withdrawn and deleted, posted lines vanish. Published limits one publication to one test scope.
 */
#include "app/log_view.h"
#include "tests/support/published_log.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Publishes a view as the program's log view for one test and withdraws it.
class Published {
public:
    // Withdrawing in the destructor keeps a stack view that is about to be destroyed from staying
    // published into the next test.
    explicit Published(Console *view) { publishLogView(view); }
    ~Published() { publishLogView(nullptr); }
};

// One string per text block, which in these tests is one per appended line.
QStringList lines(const QTextDocument &document)
{
    QStringList result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        result << block.text();
    return result;
}

} // namespace

// Stands for a worker object: created on the GUI thread, emitting from the worker.
class LineSource : public QObject {
    Q_OBJECT
signals:
    void line(QString text);
};

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void appendersColourTheirLine_data();
    void appendersColourTheirLine();
    void postedLineOnGuiThreadIsThereAtOnce_data();
    void postedLineOnGuiThreadIsThereAtOnce();
    void markupInTextTakesEffect();
    void lineFeedStartsNoNewLine();
    void everyLineMovesCursorToEnd();
    void workerLinesKeepOrderWithItsSignals();
    void linesWithoutPublishedViewAreDropped();
    void lineForDestroyedViewNeverRuns();
};

void TestLogView::appendersColourTheirLine_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    // Errors are red, messages white and ok lines green; the empty row checks that even an empty
    // line takes its own block.
    QTest::newRow("error") << int(LogLineKind::Error) << "Open device error." << QColor(0xff, 0, 0);
    QTest::newRow("message") << int(LogLineKind::Message) << "Erase 3" << QColor(0xff, 0xff, 0xff);
    QTest::newRow("ok") << int(LogLineKind::Ok) << "--Device information--" << QColor(0, 0xff, 0);
    QTest::newRow("empty message") << int(LogLineKind::Message) << "" << QColor(0xff, 0xff, 0xff);
}

void TestLogView::appendersColourTheirLine()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    Console view;
    view.appendOkLine(QStringLiteral("first"));
    switch (LogLineKind(kind)) {
    case LogLineKind::Error: view.appendErrorLine(text); break;
    case LogLineKind::Message: view.appendMessageLine(text); break;
    case LogLineKind::Ok: view.appendOkLine(text); break;
    }
    QCOMPARE(lines(*view.document()), (QStringList{QStringLiteral("first"), text}));
    if (!text.isEmpty())
        QCOMPARE(colourOf(view.document()->lastBlock()), colour);
}

void TestLogView::postedLineOnGuiThreadIsThereAtOnce_data()
{
    // The same rows again, so the posted path must give exactly what the direct appenders give.
    appendersColourTheirLine_data();
}

void TestLogView::postedLineOnGuiThreadIsThereAtOnce()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    Console view;
    Published published(&view);
    postLogLine(LogLineKind::Ok, QStringLiteral("first"));
    postLogLine(LogLineKind(kind), text);
    // No event processing in between: the lines are in the view already.
    QCOMPARE(lines(*view.document()), (QStringList{QStringLiteral("first"), text}));
    if (!text.isEmpty())
        QCOMPARE(colourOf(view.document()->lastBlock()), colour);
}

void TestLogView::markupInTextTakesEffect()
{
    Console view;
    view.appendOkLine(QStringLiteral(">Success!"));
    // Text is taken as HTML: the rule becomes a block property, and the tag never shows as
    // characters.
    view.appendMessageLine(QStringLiteral("<hr><br>"));
    bool rule = false;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        rule = rule || block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
    QVERIFY(rule);
    QVERIFY(!view.toPlainText().contains(QLatin1String("<hr>")));
}

void TestLogView::lineFeedStartsNoNewLine()
{
    Console view;
    // A trailing line feed in the text does not open a second block.
    view.appendErrorLine(QStringLiteral("Open device error.\n"));
    QCOMPARE(view.document()->blockCount(), 1);
    QCOMPARE(view.document()->firstBlock().text().trimmed(), QStringLiteral("Open device error."));
}

void TestLogView::everyLineMovesCursorToEnd()
{
    Console view;
    view.resize(400, 120);
    for (int i = 0; i < 50; ++i)
        view.appendMessageLine(QStringLiteral("Erase %1").arg(i));
    // Selecting everything and scrolling to the top stands for a user reading back; the next line
    // must still clear the selection and put the cursor at the end.
    view.selectAll();
    view.verticalScrollBar()->setValue(0);
    view.appendOkLine(QStringLiteral("Successfully erased."));
    const QTextCursor cursor = view.textCursor();
    QVERIFY(!cursor.hasSelection());
    QVERIFY(cursor.atEnd());
}

void TestLogView::workerLinesKeepOrderWithItsSignals()
{
    Console view;
    Published published(&view);
    LineSource source;
    // Source lives on the GUI thread but emits from the worker, so this connection is queued, just
    // like the posted lines, and both land in emission order.
    connect(&source, &LineSource::line, &view, [&view](const QString &text) { view.appendMessageLine(text); });

    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QStringLiteral("signal %1").arg(i) << QStringLiteral("posted %1").arg(i);
    std::unique_ptr<QThread> worker(QThread::create([&source] {
        for (int i = 0; i < 20; ++i) {
            emit source.line(QStringLiteral("signal %1").arg(i));
            postLogLine(i % 2 ? LogLineKind::Ok : LogLineKind::Error, QStringLiteral("posted %1").arg(i));
        }
    }));
    worker->start();
    // A time limit turns a hang into a failure rather than a blocked test run.
    QVERIFY(worker->wait(10000));

    // The GUI thread was busy waiting: nothing has reached the view yet.
    QVERIFY(view.document()->isEmpty());
    // One pass delivers all 40 queued lines, interleaved as the worker produced them.
    QCoreApplication::processEvents();
    QCOMPARE(lines(*view.document()), expected);
}

void TestLogView::linesWithoutPublishedViewAreDropped()
{
    Console view;
    // Runs postLogLine on a fresh thread and joins it, so any queued line is already pending when
    // the check runs.
    auto postFromWorker = [](const QString &text) {
        std::unique_ptr<QThread> worker(QThread::create([text] { postLogLine(LogLineKind::Message, text); }));
        worker->start();
        worker->wait();
    };

    postLogLine(LogLineKind::Error, QStringLiteral("before, GUI"));
    postFromWorker(QStringLiteral("before, worker"));
    {
        Published published(&view);
        postLogLine(LogLineKind::Ok, QStringLiteral("published"));
    }
    postLogLine(LogLineKind::Error, QStringLiteral("after, GUI"));
    postFromWorker(QStringLiteral("after, worker"));
    // Processes the queue so a worker line queued by mistake would show up in the view.
    QCoreApplication::processEvents();
    QCOMPARE(lines(*view.document()), QStringList{QStringLiteral("published")});
}

void TestLogView::lineForDestroyedViewNeverRuns()
{
    // The document outlives the view, so a call that ran late would show in it.
    QTextDocument document;
    // On the heap so it can be deleted while a line posted for it is still queued.
    auto *view = new Console;
    view->setDocument(&document);
    publishLogView(view);
    std::unique_ptr<QThread> worker(QThread::create([] { postLogLine(LogLineKind::Message, QStringLiteral("late")); }));
    worker->start();
    QVERIFY(worker->wait(10000));

    // Withdraw first, then delete: the queued call must then neither touch the dead view nor write
    // into the surviving document.
    publishLogView(nullptr);
    delete view;
    QCoreApplication::processEvents();
    QVERIFY(document.isEmpty());
}

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
