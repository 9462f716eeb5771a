#pragma once
// A widget that shows a Chart, for forms: it owns its chart and paints it over its whole
// area whenever Qt asks. After changing the chart call update() (or repaint()).

#include <QWidget>

#include "platform/chart/Chart.h"

namespace chart {

class ChartWidget : public QWidget {
 public:
  explicit ChartWidget(QWidget* parent = nullptr);

  Chart& chart() { return FChart; }
  const Chart& chart() const { return FChart; }

  QSize sizeHint() const override { return QSize(460, 300); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Chart FChart;
};

}  // namespace chart
