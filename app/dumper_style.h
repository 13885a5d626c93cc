#pragma once
// The widget style of the whole program: "fusion".

#include <QPixmap>
#include <QProxyStyle>

// Fusion, except that the frame of a group box comes from Fusion's own
// picture read once as PNG. Fusion reads that picture by file name, and the
// toolkit's reader then guesses its format by asking every installed
// image-format plugin, which loads them all before the window's first paint.
// The frame is drawn as Fusion draws it; without the picture, Fusion draws it.
class DumperStyle final : public QProxyStyle {
public:
    DumperStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    QPixmap groupBoxFrame;
};
