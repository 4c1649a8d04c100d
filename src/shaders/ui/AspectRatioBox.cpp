/*
 * Keeps one child widget centred inside a black, expanding frame at the largest size of a set
 * width-to-height ratio. setChild, setAspectRatio and every resize end in placeChild, which asks
 * fittedRect for the child's geometry from the frame's own rect and the stored ratio; until a
 * child is set, placement does nothing.
 */
#include "shaders/ui/AspectRatioBox.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace kel::shaders {

AspectRatioBox::AspectRatioBox(QWidget* parent)
    : QWidget(parent)
{
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void AspectRatioBox::setChild(QWidget* child)
{
    m_child = child;
    m_child->setParent(this);
    placeChild();
}

void AspectRatioBox::setAspectRatio(double ratio)
{
    const double usable = std::isfinite(ratio) && ratio > 0 ? ratio : 1.0;
    if (usable == m_ratio)
        return;
    m_ratio = usable;
    placeChild();
}

QRect AspectRatioBox::fittedRect(const QRect& area, double ratio)
{
    if (!std::isfinite(ratio) || ratio <= 0)
        ratio = 1.0;
    if (area.isEmpty())
        return {area.topLeft(), QSize(0, 0)};
    int width = area.width();
    // Width first, then height from the ratio; for a 400x300 area at ratio 1 the height 400 does
    // not fit, so height becomes 300, width 300, and x moves in by 50.
    int height = static_cast<int>(std::lround(width / ratio));
    if (height > area.height()) {
        height = area.height();
        width = std::min(area.width(), static_cast<int>(std::lround(height * ratio)));
    }
    const int x = area.x() + (area.width() - width) / 2;
    const int y = area.y() + (area.height() - height) / 2;
    return {x, y, width, height};
}

void AspectRatioBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChild();
}

void AspectRatioBox::placeChild()
{
    if (m_child)
        m_child->setGeometry(fittedRect(rect(), m_ratio));
}

}  // namespace kel::shaders
