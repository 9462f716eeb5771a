/*
 * Turns the series of a chart into QPainter drawing. Chart::paint clears the rectangle, lets the
 * title take its height from the top and gives the rest to paintPie or paintBars. Both measure
 * their texts first and keep room for them before they fix the scale, so the measuring font must
 * be the one drawn with. toImage runs the same painting on a picture in memory, and saveToFile
 * writes that picture.
 */
#include "platform/chart/Chart.h"

#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/rtl/SysUtils.h"

namespace chart {

namespace {

// Relies on String holding 16-bit units like QChar, with size() counting units. The constructor
// copies them, so the result may outlive s.
QString toQ(const String& s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// A value as the marks and the axis show it: whole numbers without decimals, others with
// up to two decimals and the decimal comma.
String valueText(double v) {
  char buf[64];
  // Whole numbers of this size are held exactly by a double, so printing without decimals loses
  // nothing.
  if (std::fabs(v) < 1e15 && v == std::floor(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    // Rounding comes first, then trailing zeros go: 2.5 gives "2.50" and ends as "2,5", while
    // 99.999 gives "100.00" and ends as "100". The stripping halts at the point, so zeros of the
    // whole part survive.
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    std::replace(s.begin(), s.end(), '.', ',');
    return rtl::fromUtf8(s);
  }
  return rtl::fromUtf8(buf);
}

// Sized in pixels, so that the text keeps its proportion to the fixed gaps whatever the resolution
// of the paint device.
QFont chartFont(int pixelSize, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  return f;
}

const QColor kMarkFill(255, 255, 225);
const QColor kMarkLine(64, 64, 64);
const QColor kGrid(220, 220, 220);
constexpr double kArrow = 18;  // length of the line from a slice to its mark
constexpr double kPad = 4;     // padding inside a mark

// The padding is full at the sides and half above and below: a text 30 wide and 14 high gives a
// box of 38 by 18.
QSizeF markSize(const QFontMetricsF& fm, const QString& text) {
  return QSizeF(fm.horizontalAdvance(text) + 2 * kPad, fm.height() + kPad);
}

// Draws with the painter's current font, which must be the one markSize measured with. It leaves
// its own pen and brush behind, so callers set theirs again before each shape.
void drawMark(QPainter& p, const QRectF& box, const QString& text) {
  p.setPen(QPen(kMarkLine, 1));
  p.setBrush(kMarkFill);
  p.drawRoundedRect(box, 4, 4);
  p.setPen(Qt::black);
  p.drawText(box, Qt::AlignCenter, text);
}

// A step of 1, 2 or 5 times a power of ten that divides range into about five parts.
double niceStep(double range) {
  // range must be above 0 for the logarithm; paintBars sees to that. A range of 12 gives raw 2.4,
  // power 1 and f 2.4, hence a step of 5. Rounding up keeps the range within five steps.
  double raw = range / 5;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  double f = raw / power;
  double nice = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
  return nice * power;
}

void paintPie(QPainter& p, const PieSeries& s, const QRectF& area) {
  double total = 0;
  for (int i = 0; i < s.count(); ++i) total += std::max(0.0, s.point(i).Value);
  // Without a positive value there are no shares to compute, and the division by total below would
  // fail.
  if (total <= 0) return;

  QFont markFont = chartFont(12);
  QFontMetricsF fm(markFont);
  double markW = 0, markH = fm.height() + kPad;
  if (s.marksVisible)
    for (int i = 0; i < s.count(); ++i) markW = std::max(markW, markSize(fm, toQ(s.markText(i))).width());
  double marginX = s.marksVisible ? markW + kArrow + 6 : 6;
  double marginY = s.marksVisible ? markH + kArrow + 6 : 6;
  // The widest mark is reserved on both sides. In an area of 400 by 300 with marks of 60 by 18 the
  // margins are 84 and 42, so the radius is the smaller of 116 and 108. The floor of 10 keeps a
  // pie visible in a tiny area, even if marks then overrun it.
  double radius = std::max(10.0, std::min(area.width() / 2 - marginX, area.height() / 2 - marginY));
  QPointF c = area.center();
  QRectF circle(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);

  const double pi = std::acos(-1.0);
  double start = 90;  // degrees, counter-clockwise from three o'clock; slices run clockwise
  std::vector<double> mids;
  for (int i = 0; i < s.count(); ++i) {
    const Point& pt = s.point(i);
    // A quarter of the total spans 90 degrees and runs from 90 down to 0, that is from twelve to
    // three o'clock. drawPie counts in sixteenths of a degree, counter-clockwise, hence the factor
    // 16 and the negated span.
    double span = 360 * std::max(0.0, pt.Value) / total;
    if (span > 0) {
      p.setPen(QPen(Qt::black, 1));
      p.setBrush(toQColor(pt.PointColor));
      // A slice that fills the circle is drawn as an ellipse, since drawPie would add a line from
      // the centre to the rim.
      if (span >= 360)
        p.drawEllipse(circle);
      else
        p.drawPie(circle, static_cast<int>(std::lround(start * 16)), -static_cast<int>(std::lround(span * 16)));
    }
    // Pushed for empty slices too, so that mids keeps the same indexes as the points.
    mids.push_back(start - span / 2);
    start -= span;
  }

  if (!s.marksVisible) return;
  p.setFont(markFont);
  // A second pass, so that no slice covers a mark. Points of value 0 get a mark as well.
  for (int i = 0; i < s.count(); ++i) {
    double a = mids[static_cast<std::size_t>(i)] * pi / 180;
    // The sine is negated because y grows downwards on the painter.
    double cx = std::cos(a), sy = -std::sin(a);
    QPointF from(c.x() + radius * cx, c.y() + radius * sy);
    QPointF to(c.x() + (radius + kArrow) * cx, c.y() + (radius + kArrow) * sy);
    p.setPen(QPen(kMarkLine, 1));
    p.drawLine(from, to);
    QString text = toQ(s.markText(i));
    QSizeF size = markSize(fm, text);
    // Moves the box outwards by half its size, so that straight right or straight up its edge just
    // meets the end of the line.
    QPointF centre(to.x() + cx * size.width() / 2, to.y() + sy * size.height() / 2);
    drawMark(p, QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()), text);
  }
}

void paintBars(QPainter& p, const std::vector<const BarSeries*>& bars, const QRectF& area, bool axes) {
  int n = 0;
  // Starting both at 0 keeps zero on the axis: values from 3 to 8 give a range of 0 to 8.
  double lo = 0, hi = 0;
  for (const BarSeries* s : bars) {
    n = std::max(n, s->count());
    for (int i = 0; i < s->count(); ++i) {
      lo = std::min(lo, s->point(i).Value);
      hi = std::max(hi, s->point(i).Value);
    }
  }
  // With no points or only zeros the range would be empty, which niceStep cannot take.
  if (hi == lo) hi = lo + 1;
  double step = niceStep(hi - lo);
  // Widens the axis to whole steps: -3 to 12 has step 5 and becomes -5 to 15. The small tolerance
  // stops a rounding error from adding a step when the limit already is a multiple.
  double axisMax = std::ceil(hi / step - 1e-9) * step;
  double axisMin = std::floor(lo / step + 1e-9) * step;

  QFont font = chartFont(12);
  QFontMetricsF fm(font);
  p.setFont(font);
  double labelW = 0;
  // The half step of slack keeps the last label although repeated adding may overshoot axisMax
  // slightly. The grid loop below must step alike, or labelW would not fit its labels.
  for (double v = axisMin; v <= axisMax + step / 2; v += step)
    labelW = std::max(labelW, fm.horizontalAdvance(toQ(valueText(v))));
  double markH = fm.height() + kPad;
  // The top gap holds the mark of a bar that reaches axisMax: its line of 6, the box, and 6 to
  // spare.
  QRectF plot = area.adjusted(axes ? labelW + 12 : 6, markH + 12, -14, axes ? -(fm.height() + 10) : -6);
  if (plot.width() < 10 || plot.height() < 10) return;
  auto y = [&](double v) { return plot.bottom() - (v - axisMin) / (axisMax - axisMin) * plot.height(); };

  if (axes) {
    for (double v = axisMin; v <= axisMax + step / 2; v += step) {
      // The half pixel centres the thin line on a pixel row, so antialiasing does not smear it
      // over two.
      double yy = std::round(y(v)) + 0.5;
      p.setPen(QPen(kGrid, 1));
      p.drawLine(QPointF(plot.left(), yy), QPointF(plot.right(), yy));
      p.setPen(Qt::black);
      p.drawText(QRectF(area.left(), yy - fm.height() / 2, labelW + 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                 toQ(valueText(v)));
    }
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
  }
  if (n == 0) return;

  // Seventy percent of a slot is bars, the rest is gap. With 400 pixels, four points and two
  // series a slot is 100, each bar 35 wide, and the first begins 15 into the slot.
  double slot = plot.width() / n;
  double group = slot * 0.7;
  double barW = group / static_cast<double>(bars.size());
  double zero = y(0);
  for (int i = 0; i < n; ++i) {
    double x0 = plot.left() + i * slot + (slot - group) / 2;
    for (std::size_t k = 0; k < bars.size(); ++k) {
      const BarSeries& s = *bars[k];
      // A shorter series leaves its place in the group empty, so the other bars keep their
      // positions.
      if (i >= s.count()) continue;
      const Point& pt = s.point(i);
      // Negative values hang below the zero line, so top and bottom are sorted here.
      double top = std::min(zero, y(pt.Value)), bottom = std::max(zero, y(pt.Value));
      QRectF bar(x0 + static_cast<double>(k) * barW, top, barW, bottom - top);
      // A bar under one pixel high is left out, but its mark is still drawn.
      if (bar.height() >= 1) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(toQColor(pt.PointColor));
        p.drawRect(bar);
      }
      if (s.marksVisible) {
        QString text = toQ(s.markText(i));
        QSizeF size = markSize(fm, text);
        bool up = pt.Value >= 0;
        double lineEnd = up ? top - 6 : bottom + 6;
        double cx = bar.center().x();
        p.setPen(QPen(kMarkLine, 1));
        p.drawLine(QPointF(cx, up ? top : bottom), QPointF(cx, lineEnd));
        QRectF box(cx - size.width() / 2, up ? lineEnd - size.height() : lineEnd, size.width(), size.height());
        drawMark(p, box, text);
      }
    }
    // The labels come from the first series alone; slots beyond its last point stay unlabelled.
    if (axes && !bars.empty() && i < bars.front()->count()) {
      QString label = fm.elidedText(toQ(bars.front()->point(i).Label), Qt::ElideRight, slot - 2);
      p.setPen(Qt::black);
      p.drawText(QRectF(plot.left() + i * slot, plot.bottom() + 4, slot, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                 label);
    }
  }
}

}  // namespace

// The lowest byte is red: 0xFF8000 gives red 0, green 128, blue 255. The top byte is ignored and
// the colour is opaque.
QColor toQColor(Color c) { return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)); }

int Series::add(double value, const String& label, Color color) {
  FPoints.push_back({value, label, color});
  return count() - 1;
}

// The reference holds until the next add or clear, since the points lie in a vector.
const Point& Series::point(int index) const {
  if (index < 0 || index >= count()) throw EListError(u"List index out of bounds (" + rtl::fromUtf8(std::to_string(index)) + u")");
  return FPoints[static_cast<std::size_t>(index)];
}

String Series::markText(int index) const {
  const Point& pt = point(index);
  if (markStyle == MarkStyle::Label && !pt.Label.empty()) return pt.Label;
  return valueText(pt.Value);
}

// The reference stays valid when more series are added, because the vector moves only the owning
// pointers.
Series& Chart::series(int index) {
  if (index < 0 || index >= seriesCount()) throw EListError(u"List index out of bounds (" + rtl::fromUtf8(std::to_string(index)) + u")");
  return *FSeries[static_cast<std::size_t>(index)];
}

void Chart::paint(QPainter& p, const QRectF& rect) const {
  // Saved here and restored at the end, so the caller's painter keeps its pen, font and hints.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.fillRect(rect, Qt::white);

  QRectF area = rect.adjusted(8, 8, -8, -8);
  if (!title.empty()) {
    QFont font = chartFont(15, titleBold);
    QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(Qt::black);
    for (const String& line : title) {
      p.drawText(QRectF(area.left(), area.top(), area.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, toQ(line));
      area.setTop(area.top() + fm.height());
    }
    area.setTop(area.top() + 6);
  }

  std::vector<const BarSeries*> bars;
  const PieSeries* pie = nullptr;
  for (const auto& s : FSeries) {
    if (auto b = dynamic_cast<const BarSeries*>(s.get())) bars.push_back(b);
    // The first pie wins: further pies, and all bars beside it, are not drawn.
    if (auto q = dynamic_cast<const PieSeries*>(s.get()); q && !pie) pie = q;
  }
  if (pie)
    paintPie(p, *pie, area);
  else if (!bars.empty())
    paintBars(p, bars, area, axesVisible);
  p.restore();
}

QImage Chart::toImage(QSize size) const {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  paint(p, QRectF(0, 0, size.width(), size.height()));
  // Painting must end before the image is handed out, while p still exists.
  p.end();
  return image;
}

void Chart::saveToFile(const String& fileName, QSize size) const {
  // Backslashes become slashes so that folders are recognised on each platform: "out.v1\pic" then
  // has no suffix and is written as PNG.
  QString name = toQ(fileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
  QString suffix = QFileInfo(name).suffix().toUpper();
  QByteArray format = suffix.isEmpty() ? QByteArray("PNG") : suffix.toLatin1();
  if (format == "JPEG") format = "JPG";
  // save returns false for an unknown format as well as for a path that cannot be written, so both
  // end in the same exception.
  if (!toImage(size).save(name, format.constData()))
    throw EFCreateError(u"Cannot create file \"" + fileName + u"\"");
}

}  // namespace chart
