/*
 * Paints an ellipse filling the widget in the current colour; setting a different colour schedules
 * a repaint, setting the same one does nothing.
 */
#include "StatusCircle.h"

#include <QPainter>

StatusCircle::StatusCircle(QWidget* parent) : QWidget(parent) {}

void StatusCircle::setBrushColor(const QColor& color) {
    if (color == brush_)
        return;
    brush_ = color;
    update();
}

void StatusCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_);
    painter.drawEllipse(rect());
}
