#include "app/dumper_style.h"

#include "app/pictures.h"

#include <QGroupBox>
#include <QPainter>
#include <QStyleOption>
#include <qdrawutil.h>

namespace {

// Where Fusion keeps its group-box frame, and how it places it: the frame
// starts below the title, 3 pixels lower still, and its 6-pixel border is
// kept while the middle stretches.
const char *const kFusionGroupBoxFrame = ":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png";
constexpr int kFrameTopMargin = 3;
constexpr int kFrameBorder = 6;

} // namespace

DumperStyle::DumperStyle()
    : QProxyStyle(QStringLiteral("fusion"))
{
    // The application's style answers to its name, as QStyleFactory's does.
    setObjectName(baseStyle()->objectName());
    groupBoxFrame = QPixmap::fromImage(readPngPicture(QString::fromLatin1(kFusionGroupBoxFrame)));
}

void DumperStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    if (element != PE_FrameGroupBox || groupBoxFrame.isNull()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    int topMargin = kFrameTopMargin;
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        topMargin += qMax(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
    const QMargins border(kFrameBorder, kFrameBorder, kFrameBorder, kFrameBorder);
    qDrawBorderPixmap(painter, option->rect.adjusted(0, topMargin, 0, 0), border, groupBoxFrame);
}
