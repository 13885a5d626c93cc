// Start-up and the end of the process: the program's identity and style, the
// image resources, and the ending that leaves a still running worker alone.

#include "app/app_identity.h"
#include "app/process_end.h"
#include "app/toolkit_environment.h"
#include "app/worker_keeper.h"
#include "tests/support/variable_in_force.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <cstdio>

namespace {

constexpr char kChildMode[] = "DUMPER_STARTUP_CHILD";

// A worker that never finishes on its own.
class StuckWorker : public QThread {
public:
    QSemaphore started;
    QSemaphore never;
    void run() override
    {
        started.release();
        never.acquire();
    }
};

// The child: a worker still runs when the window has gone.
int runChild()
{
    auto *worker = new StuckWorker;
    keepWorkerForLife(worker);
    worker->start();
    worker->started.acquire();
    // The text has no line feed and is not flushed here, yet the parent expects to read it, so
    // endProcessIfWorkersRun has to end the process in a way that still writes out the stdio
    // buffers.
    std::fputs("unflushed text", stdout);
    // Exit code 7 is what the parent checks for; seeing 99 would mean the call returned although
    // the worker was still running.
    endProcessIfWorkersRun(7);
    return 99;   // not reached while the worker runs
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void identity();
    void styleIsFusion();
    void noGlIntegrationUnlessTheUserChose_data();
    void noGlIntegrationUnlessTheUserChose();
    void imagesRegisteredBeforeMain_data();
    void imagesRegisteredBeforeMain();
    void endsAtOnceWhileWorkerRuns();
    void returnsWhenNoWorkerRuns();
};

// The name is the fixed prefix followed by buildDate(), so the check ties the name to the same
// date string that the pattern above validates.
void TestStartup::identity()
{
    // "Sep  2 2021": the day padded with a blank.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$")).match(buildDate()).hasMatch());
    QCOMPARE(dumperApplicationName(), QStringLiteral("Kelvo Dumper Client 2021 build - ") + buildDate());
    QCOMPARE(dumperOrganizationName(), QStringLiteral("Kelvo development"));
}

void TestStartup::styleIsFusion()
{
    // applyDumperIdentity is expected to set the application style, and the check reads the
    // style's object name, which Qt gives in lower case.
    applyDumperIdentity();
    QCOMPARE(qApp->style()->objectName(), QStringLiteral("fusion"));
}

void TestStartup::noGlIntegrationUnlessTheUserChose_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // The three rows cover every case: an unset variable ends set to "none", while a value the
    // user set, even an empty one, is left exactly as it was.
    QTest::newRow("unset") << false << QByteArray() << QByteArray("none");
    QTest::newRow("the user's glx") << true << QByteArray("glx") << QByteArray("glx");
#ifndef _WIN32
    // Windows keeps no empty variable: setting one to "" removes it.
    QTest::newRow("the user's empty value") << true << QByteArray() << QByteArray();
#endif
}

void TestStartup::noGlIntegrationUnlessTheUserChose()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, before);
    bool nowSet = false;
    QByteArray now;
    {
        // std::nullopt stands for an unset variable, as distinct from a set but empty one; both
        // readings are taken inside the block, while userChoice is still in force.
        const VariableInForce userChoice("QT_XCB_GL_INTEGRATION", set ? std::optional(before) : std::nullopt);
        chooseToolkitIntegrations();
        nowSet = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
        now = qgetenv("QT_XCB_GL_INTEGRATION");
    }
    // qgetenv gives an empty array both for an unset and for an empty variable, so only nowSet
    // tells the empty row apart from the unset one.
    QVERIFY(nowSet);
    QTEST(now, "after");
}

void TestStartup::imagesRegisteredBeforeMain_data()
{
    QTest::addColumn<QString>("path");
    for (const char *name : {"dump", "fc", "gb", "gba", "gg", "md", "msx", "n64", "nes", "ngp", "pce", "sfc",
                             "sms", "wsc"})
        QTest::newRow(name) << QStringLiteral(":/images/%1.png").arg(QLatin1String(name));
}

void TestStartup::imagesRegisteredBeforeMain()
{
    QFETCH(QString, path);
    // Loading through the ":/" path succeeds only if the images are already registered as Qt
    // resources when the case runs; a missing image loads as null, and the path is printed as the
    // failure message.
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(256, 256));
}

void TestStartup::endsAtOnceWhileWorkerRuns()
{
    // The child is this same test binary started with kChildMode set, so main sends it to runChild
    // instead of running the cases.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildMode), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // A normal exit with code 7 shows that the child ended through endProcessIfWorkersRun and did
    // not crash, even though its worker never finished.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 7);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("unflushed text"));
}

void TestStartup::returnsWhenNoWorkerRuns()
{
    // This thread is never started, so anyWorkerRunning is false and endProcessIfWorkersRun must
    // return; if it ended the process, the run would never report a pass.
    auto *idle = new QThread;
    keepWorkerForLife(idle);
    QVERIFY(!anyWorkerRunning());
    endProcessIfWorkersRun(3);   // returns: nothing runs
}

int main(int argc, char *argv[])
{
    // This check comes before the QApplication is built, so the child creates no GUI application
    // and runs no test case.
    if (qEnvironmentVariableIsSet(kChildMode))
        return runChild();
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
