#pragma once
// The about dialog: what the program is for, who made it, and three links.

#include <QDialog>

class QGroupBox;
class QLabel;
class QVBoxLayout;

class TabAbout : public QDialog {
    Q_OBJECT
public:
    explicit TabAbout(QWidget *parent);
    ~TabAbout() override;

    QVBoxLayout *aboutLayout;
    QGroupBox *aboutBox;
    QLabel *productLabel;
    QLabel *copyrightLabel;
    QLabel *purposeLabel;
    QLabel *webLabel;
    QLabel *supportLabel;
    QVBoxLayout *aboutBoxLayout;
};
