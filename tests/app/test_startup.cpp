// Start-up and the end of the process: the program's identity and style, the
// image resources, and the ending that leaves a still running worker alone.

#include "app/app_identity.h"
#include "app/dumper_style.h"
#include "app/main_tab.h"
#include "app/process_end.h"
#include "app/toolkit_environment.h"
#include "app/worker_keeper.h"
#include "tests/support/variable_in_force.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStyleFactory>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <memory>

namespace {

constexpr char kChildMode[] = "DUMPER_STARTUP_CHILD";
constexpr char kStuckWorkerChild[] = "stuck-worker";
constexpr char kFirstPaintChild[] = "first-paint";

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

// A child: a worker still runs when the window has gone.
int runStuckWorkerChild()
{
    auto *worker = new StuckWorker;
    keepWorkerForLife(worker);
    worker->start();
    worker->started.acquire();
    std::fputs("unflushed text", stdout);
    endProcessIfWorkersRun(7);
    return 99;   // not reached while the worker runs
}

// A child: the window as the program starts it, painted once; prints every
// image-format plugin loaded by then.
int runFirstPaintChild(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyDumperIdentity();
    MainTab window(nullptr);
    window.setWindowFlags(Qt::Window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || window.grab().isNull())
        return 1;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 2;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains("/imageformats/"))
            std::printf("%s\n", line.constData());
    }
    return 0;
}

QByteArray runChild(const char *mode, int *exitCode)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildMode), QLatin1String(mode));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit)
        *exitCode = -1;
    else
        *exitCode = child.exitCode();
    return child.readAllStandardOutput();
}

QImage groupBoxPicture(QStyle *style, const QString &title, bool checkable)
{
    QGroupBox box(title);
    box.setStyle(style);
    box.setCheckable(checkable);
    box.resize(160, 90);
    return box.grab().toImage();
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void identity();
    void styleIsFusion();
    void groupBoxFrameAsFusionDrawsIt_data();
    void groupBoxFrameAsFusionDrawsIt();
    void firstPaintLoadsNoImagePlugin();
    void noGlIntegrationUnlessTheUserChose_data();
    void noGlIntegrationUnlessTheUserChose();
    void imagesRegisteredBeforeMain_data();
    void imagesRegisteredBeforeMain();
    void endsAtOnceWhileWorkerRuns();
    void returnsWhenNoWorkerRuns();
};

void TestStartup::identity()
{
    // "Sep  2 2021": the day padded with a blank.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$")).match(buildDate()).hasMatch());
    QCOMPARE(dumperApplicationName(), QStringLiteral("Kelvo Dumper Client 2021 build - ") + buildDate());
    QCOMPARE(dumperOrganizationName(), QStringLiteral("Kelvo development"));
}

void TestStartup::styleIsFusion()
{
    applyDumperIdentity();
    QCOMPARE(qApp->style()->objectName(), QStringLiteral("fusion"));
    QVERIFY(dynamic_cast<DumperStyle *>(qApp->style()));
}

void TestStartup::groupBoxFrameAsFusionDrawsIt_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("checkable");
    QTest::newRow("titled") << QStringLiteral("Mapper") << false;
    QTest::newRow("untitled") << QString() << false;
    QTest::newRow("untitled, checkable") << QString() << true;
    QTest::newRow("titled, checkable") << QStringLiteral("Options") << true;
}

void TestStartup::groupBoxFrameAsFusionDrawsIt()
{
    QFETCH(QString, title);
    QFETCH(bool, checkable);
    DumperStyle ours;
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    QVERIFY(fusion);
    const QImage expected = groupBoxPicture(fusion.get(), title, checkable);
    QCOMPARE(groupBoxPicture(&ours, title, checkable), expected);
    // Something is drawn at all: the picture is not one colour.
    QImage plain(expected.size(), expected.format());
    plain.fill(expected.pixel(0, 0));
    QVERIFY(expected != plain);
}

void TestStartup::firstPaintLoadsNoImagePlugin()
{
    int exitCode = 0;
    const QByteArray loaded = runChild(kFirstPaintChild, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(loaded, QByteArray());
}

void TestStartup::noGlIntegrationUnlessTheUserChose_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("unset") << false << QByteArray() << QByteArray("none");
    QTest::newRow("the user's glx") << true << QByteArray("glx") << QByteArray("glx");
    QTest::newRow("the user's empty value") << true << QByteArray() << QByteArray();
}

void TestStartup::noGlIntegrationUnlessTheUserChose()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, before);
    bool nowSet = false;
    QByteArray now;
    {
        const VariableInForce userChoice("QT_XCB_GL_INTEGRATION", set ? std::optional(before) : std::nullopt);
        chooseToolkitIntegrations();
        nowSet = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
        now = qgetenv("QT_XCB_GL_INTEGRATION");
    }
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
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(256, 256));
}

void TestStartup::endsAtOnceWhileWorkerRuns()
{
    int exitCode = 0;
    const QByteArray output = runChild(kStuckWorkerChild, &exitCode);
    QCOMPARE(exitCode, 7);
    QCOMPARE(output, QByteArray("unflushed text"));
}

void TestStartup::returnsWhenNoWorkerRuns()
{
    auto *idle = new QThread;
    keepWorkerForLife(idle);
    QVERIFY(!anyWorkerRunning());
    endProcessIfWorkersRun(3);   // returns: nothing runs
}

int main(int argc, char *argv[])
{
    const QByteArray childMode = qgetenv(kChildMode);
    if (childMode == kStuckWorkerChild)
        return runStuckWorkerChild();
    if (childMode == kFirstPaintChild)
        return runFirstPaintChild(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
