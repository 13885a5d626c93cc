// The about dialog: titles, the seven labels in order, the three links.

#include "app/log_view.h"
#include "app/main_tab.h"
#include "app/tab_about.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

// Checks TabAbout's structure and texts: one group box inside the dialog layout, seven QLabel rows
// in a fixed order that the link rows rely on, and that the About button opens the dialog modally
// over the window.
class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void titlesAndLabelOrder();
    void links_data();
    void links();
    void purposeText();
    void creditNamesTheRunningToolkit();
    void aboutButtonShowsModalDialog();
};

void TestAbout::titlesAndLabelOrder()
{
    QWidget parent;
    TabAbout about(&parent);
    QCOMPARE(about.parentWidget(), &parent);
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.aboutBox->title(), QStringLiteral("Kelvo Cartridge Dumper 2021"));
    QCOMPARE(about.layout(), about.aboutLayout);
    QCOMPARE(about.aboutLayout->count(), 1);
    QCOMPARE(about.aboutLayout->itemAt(0)->widget(), about.aboutBox);
    QCOMPARE(about.aboutBox->layout(), about.aboutBoxLayout);

    // Exactly seven rows; links() reaches rows 3 to 5 by index, so inserting a row shifts what
    // those checks look at.
    QCOMPARE(about.aboutBoxLayout->count(), 7);
    QList<QLabel *> labels;
    for (int i = 0; i < 7; ++i) {
        auto *label = qobject_cast<QLabel *>(about.aboutBoxLayout->itemAt(i)->widget());
        QVERIFY(label);
        QCOMPARE(label->parent(), about.aboutBox);
        labels << label;
    }
    QVERIFY(labels[0]->text().startsWith(QStringLiteral("* ")));
    QCOMPARE(labels[1], about.productLabel);
    QCOMPARE(about.productLabel->text(), QStringLiteral("Kelvo Cartridge Dumper Client 2021\n"));
    QCOMPARE(labels[2], about.copyrightLabel);
    QVERIFY(about.copyrightLabel->text().contains(QStringLiteral("Copyright")));
    QCOMPARE(about.copyrightLabel->text().count('\n'), 1);
    QCOMPARE(labels[3], about.webLabel);
    QCOMPARE(labels[4], about.supportLabel);
    QVERIFY(labels[5]->text().startsWith(QStringLiteral("Email: ")));
    QCOMPARE(labels[6], about.purposeLabel);
    // The plain labels keep their line feeds as text.
    QVERIFY(!Qt::mightBeRichText(about.purposeLabel->text()));
    QVERIFY(!Qt::mightBeRichText(labels[0]->text()));
}

void TestAbout::links_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::newRow("web site") << 3
                              << "Web site: <a href=http://www.example.com>http://www.example.com</a>";
    QTest::newRow("support board")
        << 4 << "Support BBS : <a href=http://bbs.example.com>http://bbs.example.com</a>";
    QTest::newRow("e-mail") << 5 << "Email: <a href='mailto:support@example.com'>support@example.com</a>";
}

void TestAbout::links()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    TabAbout about(nullptr);
    // The row is found by layout index, so this relies on the order that titlesAndLabelOrder pins
    // down.
    auto *label = qobject_cast<QLabel *>(about.aboutBoxLayout->itemAt(row)->widget());
    QCOMPARE(label->text(), text);
    // With openExternalLinks a click hands the address to the desktop instead of only emitting
    // linkActivated.
    QVERIFY(label->openExternalLinks());
    // The text must be detected as rich text so the anchor shows as a link and not as raw markup.
    QVERIFY(Qt::mightBeRichText(label->text()));
}

void TestAbout::purposeText()
{
    TabAbout about(nullptr);
    const QStringList lines = about.purposeLabel->text().split('\n');
    QCOMPARE(lines.size(), 6);   // five lines and the final line feed
    QCOMPARE(lines[0], QStringLiteral("This program and device, called set, enables to:"));
    QVERIFY(lines[3].endsWith(' '));
    QCOMPARE(lines[4], QStringLiteral("  (rewritable cartridge required)."));
    QVERIFY(lines[5].isEmpty());
}

void TestAbout::creditNamesTheRunningToolkit()
{
    TabAbout about(nullptr);
    auto *credit = qobject_cast<QLabel *>(about.aboutBoxLayout->itemAt(0)->widget());
    const QString text = credit->text();
    // The credit must name the Qt version this process runs with, as qVersion() reports it at run
    // time, after an empty line and followed by a space.
    QVERIFY(text.contains(QStringLiteral("\n\n* Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" ")));
    QVERIFY(text.endsWith('\n'));
    const QStringList lines = text.split('\n');
    QVERIFY(lines.size() >= 5);
    // The next-to-last piece, the line before the final line feed, is indented by two spaces.
    QVERIFY(lines[lines.size() - 2].startsWith(QStringLiteral("  ")));
}

void TestAbout::aboutButtonShowsModalDialog()
{
    MainTab w(nullptr);
    w.show();
    const QString logBefore = w.logConsole->toHtml();
    QPointer<TabAbout> seen;
    bool modal = false;
    bool overWindow = false;
    // A zero-delay timer fires inside the dialog's own event loop once exec() has started, since
    // the click does not return until the dialog closes.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<TabAbout *>(QApplication::activeModalWidget());
        if (seen) {
            modal = seen->isModal();
            overWindow = seen->parentWidget() == &w;
            // Rejecting ends exec(), which lets mouseClick return to the checks below.
            seen->reject();
        }
    });
    QTest::mouseClick(w.aboutButton, Qt::LeftButton);
    QVERIFY(modal);
    QVERIFY(overWindow);
    QVERIFY(seen.isNull());   // destroyed when exec returned
    // Opening About writes nothing to the log and leaves the button usable afterwards.
    QCOMPARE(w.logConsole->toHtml(), logBefore);
    QVERIFY(w.aboutButton->isEnabled());
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
