// The page template of the PDF creation: one data-bound picture per row, stretched into a
// frame that fills the page, so that every scanned page becomes one PDF page.

#include <filesystem>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/report/QRPDFDocumentFilter.h"
#include "platform/report/QuickRep.h"
#include "tests/platform/report/ReportFixture.h"

using namespace reptest;

namespace {

// A page picture: left half red, right half blue, a black bar of Row + 1 tenths at the top.
std::vector<std::uint8_t> pagePicture(int Row, const char* Format) {
  QImage img(240, 320, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(0, 0, 120, 320, QColor(220, 0, 0));
  p.fillRect(120, 0, 120, 320, QColor(0, 0, 220));
  p.fillRect(0, 0, 24 * (Row + 1), 16, Qt::black);
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, Format);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

struct ScanPages {
  dbtest::MemDataSet exp;
  TQuickRep rep;
  TQRBand* band;
  TQRDBImage* image;

  ScanPages() {
    exp.FieldDefs().Add(u"IMAGE", ftGraphic);
    exp.Open();
    rep.SetDataSet(&exp);
    TQRPage& page = rep.Page();
    page.LeftMargin = page.RightMargin = page.TopMargin = page.BottomMargin = 0;
    band = new TQRBand(&rep, rbDetail, u"QRBand1");
    image = new TQRDBImage(band, u"QRDBImage1");
    image->DataSet = &exp;
    image->DataField = u"IMAGE";
    image->Stretch = true;
  }
  // The layout the PDF creation makes for the chosen paper: the band nearly the whole
  // page, the picture 1 mm inside it.
  void layOut(TQRPaperSize Paper, TPrinterOrientation Orientation) {
    rep.Page().SetPaperSize(Paper);
    rep.Page().SetOrientation(Orientation);
    band->Height = rep.Page().Length() - 2;
    image->Left = 1;
    image->Top = 1;
    image->Width = rep.Page().Width() - 2;
    image->Height = band->Height - 2;
  }
};

QRgb pixel(const QImage& img, double fx, double fy) {
  return img.pixel(static_cast<int>(fx * (img.width() - 1)), static_cast<int>(fy * (img.height() - 1)));
}
bool reddish(QRgb c) { return qRed(c) > 150 && qBlue(c) < 100; }
bool bluish(QRgb c) { return qBlue(c) > 150 && qRed(c) < 100; }

}  // namespace

TEST(ImageBand, EveryRowFillsOnePageStretchedIntoItsFrame) {
  struct Case {
    const char* Name;
    TQRPaperSize Paper;
    TPrinterOrientation Orientation;
    double W, H;  // points
  } cases[] = {
      {"scan_a4", TQRPaperSize::A4, poPortrait, 595.276, 841.89},
      {"scan_letter_landscape", TQRPaperSize::Letter, poLandscape, 792, 612},
  };
  for (const auto& c : cases) {
    ScanPages s;
    const char* formats[] = {"BMP", "PNG", "JPG"};
    for (int r = 0; r < 3; ++r) s.exp.AppendRecord({Variant(pagePicture(r, formats[r]))});
    s.layOut(c.Paper, c.Orientation);
    std::string file = workDir() + "/" + c.Name + ".pdf";
    TQRPDFDocumentFilter pdf(rtl::fromUtf8(file));
    s.rep.ExportToFilter(pdf);
    PdfInfo info = readPdfInfo(file);
    EXPECT_EQ(info.Pages, 3) << c.Name;
    EXPECT_NEAR(info.Width, c.W, 0.5) << c.Name;
    EXPECT_NEAR(info.Height, c.H, 0.5) << c.Name;

    std::string png = workDir() + "/" + c.Name;
    run("pdftoppm -r 40 -png '" + file + "' '" + png + "'");
    for (int r = 0; r < 3; ++r) {
      QImage page(QString::fromStdString(png + "-" + std::to_string(r + 1) + ".png"));
      ASSERT_FALSE(page.isNull()) << c.Name << " page " << r + 1;
      // The picture fills the frame: red up to near the left edge, blue to near the right
      // and bottom edges, its halves meeting in the middle; the paper shows only in the
      // 1 mm border.
      EXPECT_TRUE(reddish(pixel(page, 0.03, 0.5))) << c.Name << " page " << r + 1;
      EXPECT_TRUE(reddish(pixel(page, 0.45, 0.97)));
      EXPECT_TRUE(bluish(pixel(page, 0.55, 0.5)));
      EXPECT_TRUE(bluish(pixel(page, 0.97, 0.97)));
      EXPECT_EQ(page.pixel(0, page.height() / 2), qRgb(255, 255, 255));
      // Each page shows its own row: the black bar's length tells which.
      double bar = 0.1 * (r + 1);
      EXPECT_LT(qGray(pixel(page, bar - 0.05, 0.02)), 60) << c.Name << " page " << r + 1;
      EXPECT_GT(qGray(pixel(page, bar + 0.05, 0.02)), 60) << c.Name << " page " << r + 1;
    }
  }
}

TEST(ImageBand, NoRowsStillGiveADocumentAndBadBytesAreRefused) {
  ScanPages s;
  s.layOut(TQRPaperSize::A4, poPortrait);
  std::string file = workDir() + "/scan_empty.pdf";
  TQRPDFDocumentFilter pdf(rtl::fromUtf8(file));
  s.rep.ExportToFilter(pdf);
  EXPECT_EQ(readPdfInfo(file).Pages, 1);

  s.exp.AppendRecord({Variant(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'})});
  try {
    s.rep.Prepare();
    FAIL() << "bad picture accepted";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), u"Bitmap image is not valid");
  }
}

TEST(ImageBand, UnstretchedPictureKeepsItsSizeInsideTheFrame) {
  ScanPages s;
  s.layOut(TQRPaperSize::A4, poPortrait);
  s.image->Stretch = false;
  s.image->Center = true;
  s.exp.AppendRecord({Variant(pagePicture(0, "PNG"))});
  s.rep.Prepare();
  ASSERT_EQ(s.rep.PageCount(), 1);
  QImage page = report::renderPage(s.rep.PreparedPages()[0], 96);
  // 240 x 320 pixels at 96 dpi, centred: the middle is coloured, the corners are paper.
  EXPECT_TRUE(reddish(page.pixel(page.width() / 2 - 60, page.height() / 2)));
  EXPECT_TRUE(bluish(page.pixel(page.width() / 2 + 60, page.height() / 2)));
  EXPECT_EQ(page.pixel(page.width() / 2 - 140, page.height() / 2), qRgb(255, 255, 255));
  EXPECT_EQ(page.pixel(page.width() / 2, page.height() / 2 + 170), qRgb(255, 255, 255));
}

TEST(ImageBand, PicturesHandedInByTheCallerOnePerPage) {
  // A report without a dataset asks for its records: each answer puts the next picture in.
  TQuickRep rep;
  TQRPage& page = rep.Page();
  page.LeftMargin = page.RightMargin = page.TopMargin = page.BottomMargin = 0;
  auto* band = new TQRBand(&rep, rbDetail, u"QRBand1");
  auto* image = new TQRImage(band, u"QRImage1");
  image->Stretch = true;
  band->Height = page.Length() - 2;
  image->Left = 1;
  image->Top = 1;
  image->Width = page.Width() - 2;
  image->Height = band->Height - 2;

  std::vector<QImage> pictures;
  for (int i = 0; i < 3; ++i) {
    QImage img(40 + i, 60, QImage::Format_RGB32);
    img.fill(i == 1 ? QColor(0, 0, 220) : QColor(220, 0, 0));
    pictures.push_back(img);
  }
  size_t next = 0;
  int asked = 0;
  rep.OnNeedData = [&](TObject* Sender, bool& MoreData) {
    EXPECT_EQ(Sender, &rep);
    ++asked;
    MoreData = next < pictures.size();
    if (MoreData) image->SetPicture(pictures[next++]);
  };
  rep.Prepare();
  EXPECT_EQ(asked, 4);  // three records and the answer that ends them
  ASSERT_EQ(rep.PageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto& ops = rep.PreparedPages()[static_cast<size_t>(i)].Ops;
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Op, TQRDrawOp::Image);
    EXPECT_EQ(ops[0].Picture.width(), 40 + i);
    EXPECT_TRUE(ops[0].ImageData.isEmpty());
    EXPECT_DOUBLE_EQ(ops[0].Rect.top(), 1);
  }
  // Painted as the stored pictures are: stretched over the frame.
  const QImage shown = report::renderPage(rep.PreparedPages()[1], 20);
  EXPECT_TRUE(bluish(pixel(shown, 0.5, 0.5)));
  EXPECT_TRUE(reddish(report::renderPage(rep.PreparedPages()[2], 20).pixel(shown.width() / 2, shown.height() / 2)));

  // No records: one empty page, or none when the report is not printed empty.
  next = pictures.size();
  image->SetPicture(QImage());
  rep.Prepare();
  EXPECT_EQ(rep.PageCount(), 1);
  rep.PrintIfEmpty = false;
  rep.Prepare();
  EXPECT_EQ(rep.PageCount(), 0);
}
