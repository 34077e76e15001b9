/*
 * Fills the widget with one borderless ellipse; a changed colour is stored first, then painted
 * when Qt delivers the paint event.
 */
#include "TShape.h"

#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::setBrushColor(const QColor& color) {
    if (color == brush_)
        return;
    brush_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An outline would straddle the edge of rect() and be cut off by the widget's bounds.
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_);
    painter.drawEllipse(rect());
}
