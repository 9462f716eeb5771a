/*
 * Draws charts into images and judges them by counting and locating pixels of exact colours, so no
 * reference pictures are needed. A global test environment supplies the QApplication, and the
 * pixel count with its bounding box is what the drawing tests build on: from it they derive the
 * pie's centre and radius or the bars' baseline. Several tests also write their pictures to a
 * "charts" folder under the test work directory. The others compare a saved file or a grabbed
 * widget with the directly drawn image, or check colour conversion and access to series and
 * points.
 */
#include "platform/chart/Chart.h"

#include <QApplication>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/chart/ChartWidget.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/QtTestPlatform.h"

namespace fs = std::filesystem;

namespace {

// The process's QApplication, offscreen unless a platform was chosen.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    testsupport::chooseQtPlatform();
    // The platform has to be chosen first, because the QApplication constructor loads it.
    // QApplication keeps references to argc and argv, so both are members that outlive it, not
    // locals.
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }
  int argc = 1;
  // Ten characters and the terminating null; argv needs a writable array, not a literal.
  char name[11] = "test_chart";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

fs::path outDir() {
  fs::path p = testsupport::workDir() / "charts";
  fs::create_directories(p);
  return p;
}

String S(const fs::path& p) { return rtl::fromUtf8(p.string()); }

// The match is exact: a pixel blended at an edge counts as neither colour.
bool is(const QImage& img, int x, int y, QColor c) { return img.pixelColor(x, y) == c; }

// The starting bounds lose to the first real pixel. They also let two results be merged with min
// and max when one colour is absent: min(1 << 30, 120) is 120 and max(-1, 300) is 300.
struct Census {
  long count = 0;
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

// A null rectangle means the whole image. QRect's right() and bottom() are the last column and row
// inside it, hence the <= in both loops.
Census census(const QImage& img, QColor c, QRect within = QRect()) {
  Census r;
  QRect box = within.isNull() ? img.rect() : within;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if (is(img, x, y, c)) {
        ++r.count;
        r.minX = std::min(r.minX, x);
        r.maxX = std::max(r.maxX, x);
        r.minY = std::min(r.minY, y);
        r.maxY = std::max(r.maxY, y);
      }
  return r;
}

const QColor kBlue(0, 0, 255), kRed(255, 0, 0), kGreen(0, 255, 0), kMark(255, 255, 225);

// Fills a chart as the share dialog does: the value's slice in blue, the rest "Egyéb" in red.
void shareChart(chart::Chart& c, int percent) {
  c.title = {u"T\u00edpus szerinti megoszl\u00e1s"};
  auto& pie = c.addSeries<chart::PieSeries>();
  pie.add(percent, u"T\u00edpus", chart::clBlue);
  // The two values add up to 100, so each is directly its percentage of the pie.
  pie.add(100 - percent, u"Egy\u00e9b", chart::clRed);
}

TEST(Chart, ColoursAreGivenAsBgrValues) {
  EXPECT_EQ(chart::toQColor(0x0000FF), kRed);
  EXPECT_EQ(chart::toQColor(0xFF0000), kBlue);
  EXPECT_EQ(chart::toQColor(0x00FF00), kGreen);
  // Three different bytes pin the order: the low byte 0x56 is red, 0x34 green and the high byte
  // 0x12 blue.
  EXPECT_EQ(chart::toQColor(0x123456), QColor(0x56, 0x34, 0x12));
}

TEST(Chart, PieSlicesAreSharesOfTheTotalClockwiseFromTwelve) {
  struct Case {
    int percent;
  } cases[] = {{75}, {12}, {33}, {100}, {0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    chart::Chart ch;
    shareChart(ch, c.percent);
    QImage img = ch.toImage(QSize(480, 360));
    img.save(QString::fromStdString((outDir() / ("pie_" + std::to_string(c.percent) + ".png")).string()));
    Census blue = census(img, kBlue), red = census(img, kRed);
    // Slice area stands in for the angle, and the radius cancels out, so the image size does not
    // matter.
    double share = double(blue.count) / double(blue.count + red.count);
    EXPECT_NEAR(share, c.percent / 100.0, 0.01);
    // Stricter than the tolerance above: a value of 0 may not leave even one pixel.
    if (c.percent == 100) {
      EXPECT_EQ(red.count, 0);
    }
    if (c.percent == 0) {
      EXPECT_EQ(blue.count, 0);
    }
  }
}

TEST(Chart, PieOfThreeQuartersHasTheRestUpperLeftAndMarksBesideTheSlices) {
  chart::Chart ch;
  shareChart(ch, 75);
  QImage img = ch.toImage(QSize(480, 360));
  img.save(QString::fromStdString((outDir() / "share_75.png").string()));
  Census blue = census(img, kBlue), red = census(img, kRed);
  int left = std::min(blue.minX, red.minX), right = std::max(blue.maxX, red.maxX);
  int top = std::min(blue.minY, red.minY), bottom = std::max(blue.maxY, red.maxY);
  EXPECT_NEAR(right - left, bottom - top, 2);  // a circle
  // The points sampled below lie r/2 from the centre both ways, about 0.71 r along the diagonal,
  // so they are well inside a quadrant.
  int cx = (left + right) / 2, cy = (top + bottom) / 2, r = (right - left) / 2;
  EXPECT_TRUE(is(img, cx - r / 2, cy - r / 2, kRed));    // 9 to 12 o'clock: the rest
  EXPECT_TRUE(is(img, cx + r / 2, cy - r / 2, kBlue));   // 12 to 9 clockwise: the value
  EXPECT_TRUE(is(img, cx + r / 2, cy + r / 2, kBlue));
  EXPECT_TRUE(is(img, cx - r / 2, cy + r / 2, kBlue));
  // The value's mark lies at the lower right, the rest's at the upper left, outside the pie.
  EXPECT_GT(census(img, kMark, QRect(QPoint(cx + r * 2 / 3, cy + r * 2 / 3), img.rect().bottomRight())).count, 50);
  // The rectangle's inner corner is about 0.94 r from the centre, so it barely touches the pie.
  EXPECT_GT(census(img, kMark, QRect(QPoint(0, 0), QPoint(cx - r * 2 / 3, cy - r * 2 / 3))).count, 50);
  // The title is drawn above the pie.
  EXPECT_GT(census(img, Qt::black, QRect(0, 0, img.width(), top - 4)).count, 0);
}

TEST(Chart, BarHeightsFollowTheValuesWithOwnColours) {
  chart::Chart ch;
  ch.title = {u"\u00c9rkez\u00e9s d\u00e1tuma kateg\u00f3ri\u00e1k szerinti megoszl\u00e1s /El\u0151fordul\u00e1s/"};
  ch.titleBold = true;
  auto& bars = ch.addSeries<chart::BarSeries>();
  const double values[] = {3, 0, 7, 5};
  for (int i = 0; i < 4; ++i)
    bars.add(values[i], rtl::fromUtf8(std::to_string(i + 1)) + u". d\u00e1tum kat.", i == 2 ? 0x00FF00 : chart::clRed);
  QImage img = ch.toImage(QSize(640, 400));
  img.save(QString::fromStdString((outDir() / "bars.png").string()));

  // Every bar's slot is a quarter of the plot: find each bar's columns and its top.
  Census red = census(img, kRed), green = census(img, kGreen);
  ASSERT_GT(red.count, 0);
  ASSERT_GT(green.count, 0);
  // The lowest coloured row is the foot of the bars, which all filled columns share.
  int baseline = std::max(red.maxY, green.maxY);
  struct Bar {
    int minX, maxX, top;
  };
  std::vector<Bar> found;
  for (int x = 0; x < img.width(); ++x) {
    bool filled = is(img, x, baseline, kRed) || is(img, x, baseline, kGreen);
    if (!filled) continue;
    // A gap in the filled columns starts a new bar: columns 40 to 42 and then 90 give {40, 42} and
    // a second bar from 90. Bars that touched would merge into one.
    if (found.empty() || found.back().maxX != x - 1) found.push_back({x, x, baseline});
    found.back().maxX = x;
    int y = baseline;
    while (y > 0 && (is(img, x, y - 1, kRed) || is(img, x, y - 1, kGreen))) --y;
    found.back().top = std::min(found.back().top, y);
  }
  ASSERT_EQ(found.size(), 3u);  // the bar of 0 has no height
  EXPECT_TRUE(is(img, (found[1].minX + found[1].maxX) / 2, baseline, kGreen));
  // Pixels per unit of value, taken from the tallest bar. If that is 210 high, the unit is 30 and
  // the others must be near 90 and 150.
  double unit = double(baseline - found[1].top) / 7;
  EXPECT_NEAR(baseline - found[0].top, 3 * unit, 2);
  EXPECT_NEAR(baseline - found[2].top, 5 * unit, 2);
  // Bars stand in their slots in the order added: the third one is two slots right of the first.
  double slot = (found[2].minX - found[0].minX) / 3.0;
  // The bars found are those of slots 0, 2 and 3, so first to last spans three slots. With 300
  // pixels between them a slot is 100, and the middle one must start near 200.
  EXPECT_NEAR(found[1].minX - found[0].minX, 2 * slot, 2);
  // A mark above each of the four bars, the one of 0 too.
  for (int i = 0; i < 4; ++i) {
    // Computed from the slot width because the bar of 0 has no entry in found.
    int x0 = found[0].minX + static_cast<int>(i * slot);
    EXPECT_GT(census(img, kMark, QRect(x0, 0, found[0].maxX - found[0].minX, baseline)).count, 20) << i;
  }
}

TEST(Chart, SavedPictureHoldsTheChart) {
  chart::Chart ch;
  shareChart(ch, 40);
  // Both sides are brought to one pixel format, since a file may load in another and the images
  // would then compare unequal.
  QImage expected = ch.toImage(QSize(300, 200)).convertToFormat(QImage::Format_RGB32);
  for (const char* name : {"saved.png", "saved.bmp", "saved"}) {
    fs::path p = outDir() / name;
    // Removes a picture left by an earlier run, which could otherwise hide a save that wrote
    // nothing.
    fs::remove(p);
    ch.saveToFile(S(p), QSize(300, 200));
    QImage back(QString::fromStdString(p.string()));
    ASSERT_FALSE(back.isNull()) << name;
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), expected) << name;
  }
  EXPECT_THROW(ch.saveToFile(S(outDir() / "no such folder" / "x.png"), QSize(300, 200)), EFCreateError);
}

TEST(Chart, WidgetShowsItsChart) {
  chart::ChartWidget w;
  w.resize(420, 300);
  shareChart(w.chart(), 62);
  QImage shown = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, w.chart().toImage(QSize(420, 300)).convertToFormat(QImage::Format_RGB32));
  // The points change after the first grab, so the second one shows whether the widget draws the
  // current data.
  w.chart().series(0).clear();
  w.chart().series(0).add(1, u"A", chart::clRed);
  QImage redrawn = w.grab().toImage();
  EXPECT_EQ(census(redrawn, kBlue).count, 0);
  EXPECT_GT(census(redrawn, kRed).count, 1000);
}

TEST(Chart, SeriesPointsAndMarkTexts) {
  chart::Chart ch;
  auto& pie = ch.addSeries<chart::PieSeries>();
  auto& bars = ch.addSeries<chart::BarSeries>();
  EXPECT_EQ(ch.seriesCount(), 2);
  EXPECT_EQ(&ch.series(1), &bars);
  // Two series make 0 and 1 the valid indexes; 2 is the first one past the end.
  EXPECT_THROW(ch.series(2), EListError);
  pie.add(12, u"T\u00edpus", chart::clBlue);
  pie.add(12.5, u"", chart::clRed);
  bars.add(7, u"1. d\u00e1tum kat.", chart::clRed);
  bars.add(0.25, u"2. d\u00e1tum kat.", chart::clRed);
  EXPECT_EQ(pie.markText(0), u"T\u00edpus");
  EXPECT_EQ(pie.markText(1), u"12,5");  // no label: the value
  EXPECT_EQ(bars.markText(0), u"7");     // bars show their values
  EXPECT_EQ(bars.markText(1), u"0,25");
  EXPECT_THROW(bars.point(2), EListError);
  bars.clear();
  EXPECT_EQ(bars.count(), 0);
  // Clearing the bars must leave the points of the other series in place.
  EXPECT_EQ(pie.point(1).PointColor, chart::clRed);
}

}  // namespace
