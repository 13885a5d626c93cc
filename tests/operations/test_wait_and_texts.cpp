// waitMs on a scripted time-of-day clock, and concatText.

#include "operations/texts.h"
#include "operations/wait_ms.h"

#include <QtTest>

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

constexpr int kLastMs = 86399999;

} // namespace

class WaitAndTextsTest : public QObject {
    Q_OBJECT

private slots:
    void waitMs_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QList<int>>("readings");
        QTest::addColumn<int>("taken");

        QTest::newRow("1000 ms in steps of 250") << 1000 << QList<int>{0, 250, 500, 750, 1000} << 5;
        QTest::newRow("ends at the first reading that reaches it") << 1000 << QList<int>{0, 999, 1000} << 3;
        QTest::newRow("0 ends at the first comparison") << 0 << QList<int>{100, 100} << 2;
        QTest::newRow("negative ends at the first comparison") << -5 << QList<int>{100, 100} << 2;
        QTest::newRow("across midnight: not a day longer")
            << 1000 << QList<int>{kLastMs - 499, kLastMs - 249, 1, 251, 501} << 5;
        QTest::newRow("step forward shortens") << 1000 << QList<int>{0, 250, 10250} << 3;
        QTest::newRow("small step back lengthens")
            << 1000 << QList<int>{10000, 10500, 10200, 10700, 11000} << 5;
        QTest::newRow("step back past the start ends at once") << 1000 << QList<int>{10000, 10500, 9000} << 3;
        QTest::newRow("invalid reading counts 0, then the wait goes on")
            << 1000 << QList<int>{0, 900, -1, 1000} << 4;
        QTest::newRow("invalid start: the first valid reading starts the wait")
            << 1000 << QList<int>{-1, 5000, 5500, 6000} << 4;
    }

    void waitMs()
    {
        QFETCH(int, ms);
        QFETCH(QList<int>, readings);
        QFETCH(int, taken);
        scriptedReadings = readings;
        readingsTaken = 0;
        const TimeOfDayReader previous = setTimeOfDayReader(&scriptedClock);
        ::waitMs(ms);
        setTimeOfDayReader(previous);
        QCOMPARE(readingsTaken, taken);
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
