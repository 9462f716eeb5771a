/*
 * Paints the owned chart over the full widget rectangle, marked opaque so Qt erases no background
 * first.
 */
#include "platform/chart/ChartWidget.h"

#include <QPainter>

namespace chart {

ChartWidget::ChartWidget(QWidget* parent) : QWidget(parent) {
  setMinimumSize(160, 120);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  FChart.paint(p, QRectF(rect()));
}

}  // namespace chart
