// waitMs on a scripted time-of-day clock and on the real one, and concatText.

#include "operations/texts.h"
#include "operations/wait_ms.h"
#include "tests/support/thread_cpu_clock.h"

#include <QtTest>

#include <sys/resource.h>

namespace {

// Readings in ms since midnight, -1 for an invalid time. Past the end of the
// script the clock jumps far ahead, so a wait that overstays still ends and
// shows up in the count of readings.
QList<int> scriptedReadings;
int readingsTaken = 0;

QTime scriptedClock()
{
    const int index = readingsTaken++;
    if (index >= scriptedReadings.size())
        return QTime::fromMSecsSinceStartOfDay((scriptedReadings.value(0, 0) + 3600000) % 86400000);
    const int ms = scriptedReadings.at(index);
    return ms < 0 ? QTime() : QTime::fromMSecsSinceStartOfDay(ms);
}

// The sleeps waitMs asks for between scripted readings; none really happen.
QList<int> sleepsAsked;
void recordSleep(int32_t ms) { sleepsAsked << ms; }

constexpr int kLastMs = 86399999;

// Times the calling thread has blocked: each sleep that really waits is one.
long voluntarySwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

} // namespace

class WaitAndTextsTest : public QObject {
    Q_OBJECT

private slots:
    void waitMs_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QList<int>>("readings");
        QTest::addColumn<int>("taken");
        QTest::addColumn<QList<int>>("sleeps");

        // Each sleep reaches the end that the last reading expects; the
        // scripted clock plays what moved it meanwhile.
        QTest::newRow("undisturbed: one sleep to the end") << 1000 << QList<int>{0, 0, 1000} << 3
                                                            << QList<int>{1000};
        QTest::newRow("a clock moving during the sleeps") << 1000 << QList<int>{0, 250, 500, 750, 1000} << 5
                                                          << QList<int>{750, 500, 250};
        QTest::newRow("ends at the first reading that reaches it") << 1000 << QList<int>{0, 999, 1000} << 3
                                                                   << QList<int>{1};
        QTest::newRow("never sleeps past the expected end")
            << 250 << QList<int>{0, 0, 100, 200, 230, 249, 250} << 7 << QList<int>{250, 150, 50, 20, 1};
        QTest::newRow("0 ends at the first comparison") << 0 << QList<int>{100, 100} << 2 << QList<int>{};
        QTest::newRow("negative ends at the first comparison") << -5 << QList<int>{100, 100} << 2 << QList<int>{};
        QTest::newRow("across midnight: not a day longer")
            << 1000 << QList<int>{kLastMs - 499, kLastMs - 249, 1, 251, 501} << 5 << QList<int>{750, 499, 249};
        QTest::newRow("step forward shortens") << 1000 << QList<int>{0, 250, 10250} << 3 << QList<int>{750};
        QTest::newRow("small step back lengthens")
            << 1000 << QList<int>{10000, 10500, 10200, 10700, 11000} << 5 << QList<int>{500, 800, 300};
        QTest::newRow("step back past the start ends at once") << 1000 << QList<int>{10000, 10500, 9000} << 3
                                                               << QList<int>{500};
        QTest::newRow("invalid reading counts 0, then the wait goes on")
            << 1000 << QList<int>{0, 900, -1, 1000} << 4 << QList<int>{100, 1000};
        QTest::newRow("invalid start: the first valid reading starts the wait")
            << 1000 << QList<int>{-1, 5000, 5500, 6000} << 4 << QList<int>{1000, 500};
    }

    void waitMs()
    {
        QFETCH(int, ms);
        QFETCH(QList<int>, readings);
        QFETCH(int, taken);
        scriptedReadings = readings;
        readingsTaken = 0;
        sleepsAsked.clear();
        const TimeOfDayReader previous = setTimeOfDayReader(&scriptedClock);
        const WaitSleeper previousSleeper = setWaitSleeper(&recordSleep);
        ::waitMs(ms);
        setTimeOfDayReader(previous);
        setWaitSleeper(previousSleeper);
        QCOMPARE(readingsTaken, taken);
        QTEST(sleepsAsked, "sleeps");
    }

    // The mechanism, not a race: a wait on the real clock sleeps, so its thread
    // uses a small part of the wait's length in CPU time, and an undisturbed
    // wait blocks once (a second time at most, should the machine step the
    // clock back meanwhile) rather than spinning.
    void realWaitSleeps()
    {
        constexpr int kWaitMs = 500;
        QElapsedTimer wall;
        wall.start();
        const int64_t cpuBefore = threadCpuNs();
        const long blocksBefore = voluntarySwitches();
        ::waitMs(kWaitMs);
        const long blocks = voluntarySwitches() - blocksBefore;
        const int64_t cpuNs = threadCpuNs() - cpuBefore;
        QVERIFY(wall.elapsed() >= kWaitMs - 1);
        QVERIFY2(cpuNs < int64_t(kWaitMs) * 1000000 / 10, qPrintable(QStringLiteral("%1 ms of CPU").arg(cpuNs / 1e6)));
        QVERIFY2(blocks <= 2, qPrintable(QStringLiteral("blocked %1 times").arg(blocks)));
    }

    void readerReplacedAndRestored()
    {
        const TimeOfDayReader system = setTimeOfDayReader(&scriptedClock);
        QVERIFY(system != nullptr);
        QVERIFY(setTimeOfDayReader(nullptr) == &scriptedClock);
        QVERIFY(setTimeOfDayReader(system) == system);
        readingsTaken = 0;
        ::waitMs(0);
        QCOMPARE(readingsTaken, 0);
    }

    void concatText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("joined");

        QTest::newRow("nothing between") << QByteArray("Start dump rom to file:") << "C:/roms/a.nes"
                                         << "Start dump rom to file:C:/roms/a.nes";
        QTest::newRow("empty tail") << QByteArray("Erase ") << QString() << "Erase ";
        QTest::newRow("UTF-8 text") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e ") << "3"
                                    << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e 3");
    }

    void concatText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, tail);
        QFETCH(QString, joined);
        QCOMPARE(::concatText(text.constData(), tail), joined);
    }
};

QTEST_GUILESS_MAIN(WaitAndTextsTest)
#include "test_wait_and_texts.moc"
