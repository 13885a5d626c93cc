#include "app/tab_about.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

TabAbout::TabAbout(QWidget *parent)
    : QDialog(parent)
{
    aboutLayout = new QVBoxLayout(this);
    setWindowTitle(tr("About"));

    aboutBox = new QGroupBox(tr("Kelvo Cartridge Dumper 2021"), this);
    aboutBoxLayout = new QVBoxLayout(aboutBox);

    // The toolkit's version is the one the program runs with.
    auto *creditLabel = new QLabel(tr("* Built with the GNU Compiler Collection and CMake\n"
                                      "  Copyright (C) the respective authors\n\n")
                                       + tr("* Qt ") + QString::fromLatin1(qVersion())
                                       + tr(" Copyright (C)\n"
                                            "  The Qt Company Ltd. and other contributors\n"),
                                   aboutBox);
    // The credit and e-mail labels are held only by the layout and their parent, not by members.
    aboutBoxLayout->addWidget(creditLabel);

    productLabel = new QLabel(tr("Kelvo Cartridge Dumper Client 2021\n"), aboutBox);
    aboutBoxLayout->addWidget(productLabel);

    // This text is not passed through tr, so it stays the same in every translation.
    copyrightLabel = new QLabel(QStringLiteral("Copyright (C) 2016-2021\nKelvo development"), aboutBox);
    aboutBoxLayout->addWidget(copyrightLabel);

    webLabel = new QLabel(tr("Web site: <a href=http://www.example.com>http://www.example.com</a>"), aboutBox);
    supportLabel = new QLabel(tr("Support BBS : <a href=http://bbs.example.com>http://bbs.example.com</a>"),
                              aboutBox);
    // The anchor tags make these labels show rich text, and this setting lets a click open the
    // link in the system browser rather than only emit linkActivated.
    webLabel->setOpenExternalLinks(true);
    supportLabel->setOpenExternalLinks(true);
    aboutBoxLayout->addWidget(webLabel);
    aboutBoxLayout->addWidget(supportLabel);

    auto *emailLabel = new QLabel(tr("Email: <a href='mailto:support@example.com'>support@example.com</a>"),
                                  aboutBox);
    emailLabel->setOpenExternalLinks(true);
    aboutBoxLayout->addWidget(emailLabel);

    purposeLabel = new QLabel(tr("This program and device, called set, enables to:\n"
                                 "- make game backups from owned cartridges and play them on PC,\n"
                                 "- transfer game saves between cartridge and PC,\n"
                                 "- test written by yourself games directly on console \n"
                                 "  (rewritable cartridge required).\n"),
                              aboutBox);
    aboutBoxLayout->addWidget(purposeLabel);

    aboutLayout->addWidget(aboutBox);
}

// The child widgets go with the dialog through Qt's parent ownership, so nothing is deleted here.
TabAbout::~TabAbout() = default;
