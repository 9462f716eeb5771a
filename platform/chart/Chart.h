#pragma once
// Business charts drawn with QPainter: a pie series or a bar series of values, each point
// with its own label and colour, a title of one or more lines, and a mark on every slice
// or bar. The legend and the three-dimensional look of the original charts are not drawn:
// slices and bars are flat.
//
// A Chart is the model and the painter; ChartWidget (ChartWidget.h) shows one in a form,
// and saveToFile writes it as a picture. Painting text needs the process's
// QGuiApplication (or QApplication).

#include <QImage>
#include <QRectF>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/RtlString.h"

class QPainter;
class QColor;

namespace chart {

// A colour as the platform gives it: $00BBGGRR, red in the lowest byte ($0000FF is red,
// $FF0000 blue).
using Color = std::uint32_t;
constexpr Color clRed = 0x0000FF;
constexpr Color clBlue = 0xFF0000;

QColor toQColor(Color c);

// What the mark of a point shows.
enum class MarkStyle {
  Label,  // the point's label (its value when the label is empty)
  Value,  // the point's value
};

struct Point {
  double Value = 0;
  String Label;
  Color PointColor = clRed;
};

class Series {
 public:
  virtual ~Series() = default;

  void clear() { FPoints.clear(); }
  // Appends a point and returns its index.
  int add(double value, const String& label, Color color);
  int count() const { return static_cast<int>(FPoints.size()); }
  const Point& point(int index) const;  // raises EListError outside 0..count()-1

  bool marksVisible = true;
  MarkStyle markStyle = MarkStyle::Label;

  // The text of the mark of point index.
  String markText(int index) const;

 protected:
  Series() = default;

 private:
  std::vector<Point> FPoints;
};

// Slices in the order added, clockwise from twelve o'clock, each as large as its share of
// the sum of the values (negative values count as 0).
class PieSeries : public Series {};

// Bars in the order added, from left to right, on a value axis that starts at 0.
class BarSeries : public Series {
 public:
  BarSeries() { markStyle = MarkStyle::Value; }
};

class Chart {
 public:
  Chart() = default;
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  // The title's lines, drawn centred at the top; an empty list draws no title.
  std::vector<String> title;
  bool titleBold = false;
  // Draws a value axis with grid lines and the bar labels under the bars (bar charts).
  bool axesVisible = true;

  // Adds a series, which the chart owns, and returns it.
  template <class S>
  S& addSeries() {
    auto s = std::make_unique<S>();
    S& ref = *s;
    FSeries.push_back(std::move(s));
    return ref;
  }
  int seriesCount() const { return static_cast<int>(FSeries.size()); }
  Series& series(int index);  // raises EListError outside 0..seriesCount()-1

  // Paints the whole chart into rect.
  void paint(QPainter& painter, const QRectF& rect) const;
  QImage toImage(QSize size) const;
  // Writes the chart as a picture of the given size; the format follows the extension of
  // fileName (".png", ".bmp", ".jpg"; PNG when there is none). Raises EFCreateError.
  void saveToFile(const String& fileName, QSize size) const;

 private:
  std::vector<std::unique_ptr<Series>> FSeries;
};

}  // namespace chart
