// The print preview window and printing on the program's printer.

#include <QPrinter>

#include <gtest/gtest.h>

#include "platform/report/QRPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiInput.h"
#include "tests/platform/report/CardReport.h"

using namespace reptest;

namespace {

// Printing goes into a PDF file instead of to a device, and the modal preview is driven by a
// handler that has to be registered in dialogs before Preview() runs.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
  // The printer outlives the test, so a file name left behind would send a later test's printing
  // into this one's file.
  void TearDown() override { ui::printer().setOutputFileName(QString()); }
  // Sends what the program's printer prints into a PDF file.
  static std::string printToFile(const std::string& Name) {
    std::string file = workDir() + "/" + Name;
    ui::printer().setOutputFormat(QPrinter::PdfFormat);
    ui::printer().setOutputFileName(QString::fromStdString(file));
    return file;
  }
  ui::ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(PreviewTest, ShowsThePagesWithNavigationAndPrintsFromThePreview) {
  CardReport r(9);
  r.rep.ReportTitle = u"Tárolt iktatás adatai";
  std::string printed = printToFile("printed_from_preview.pdf");
  // Set inside the handler and compared with the printed file once Preview() has returned.
  int pages = 0;
  dialogs.onModal(u"QRPreview", [&](TForm& form) {
    auto& p = static_cast<TQRPreview&>(form);
    pages = p.PageCount();
    EXPECT_EQ(p.Caption(), u"Tárolt iktatás adatai");
    EXPECT_EQ(p.PageIndex(), 0);
    // PageIndex counts from 0, the label from 1.
    EXPECT_EQ(p.PageLabel->Caption(), Format(u"1. oldal / %d", {pages}));
    EXPECT_FALSE(p.FirstPageButton->Enabled());
    EXPECT_FALSE(p.PriorPageButton->Enabled());
    EXPECT_TRUE(p.NextPageButton->Enabled());
    // The shown page is the paper at screen resolution: A4 at 96 dpi.
    EXPECT_EQ(p.PageImage->Picture().width(), 794);
    // 210 mm / 25.4 * 96 gives 793.7 and 297 mm gives 1122.5, rounded to whole pixels.
    EXPECT_EQ(p.PageImage->Picture().height(), 1123);
    ui::saveScreenshot(p, rtl::fromUtf8(workDir() + "/preview_window.png"));
    ui::userClick(*p.NextPageButton);
    EXPECT_EQ(p.PageIndex(), 1);
    EXPECT_EQ(p.PageLabel->Caption(), Format(u"2. oldal / %d", {pages}));
    EXPECT_TRUE(p.PriorPageButton->Enabled());
    ui::userClick(*p.LastPageButton);
    EXPECT_EQ(p.PageIndex(), pages - 1);
    EXPECT_FALSE(p.NextPageButton->Enabled());
    EXPECT_FALSE(p.LastPageButton->Enabled());
    ui::userClick(*p.PriorPageButton);
    EXPECT_EQ(p.PageIndex(), pages - 2);
    ui::userClick(*p.FirstPageButton);
    EXPECT_EQ(p.PageIndex(), 0);
    // Printing happens while the preview is still open and uses the file set by printToFile above.
    ui::userClick(*p.PrintButton);
    ui::userClick(*p.CloseButton);
  });
  r.rep.Preview();
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_TRUE(dialogs.unanswered().empty());
  // With three pages or more, the first page, the one before the last and the last are all
  // different, so the clicks above prove distinct moves.
  ASSERT_GT(pages, 2);
  PdfInfo info = readPdfInfo(printed);
  EXPECT_EQ(info.Pages, pages);
  EXPECT_NEAR(info.Width, 595.276, 0.5);
  std::string text = pdfText(printed);
  EXPECT_NE(text.find("Szerződés ő ű 9"), std::string::npos);
  EXPECT_NE(text.find(std::to_string(pages) + ". oldal"), std::string::npos);
}

TEST_F(PreviewTest, PrintGoesToTheProgramsPrinterOnTheReportsPaper) {
  CardReport r(3);
  r.rep.Page().SetPaperSize(TQRPaperSize::A5);
  r.rep.Page().SetOrientation(poLandscape);
  std::string printed = printToFile("printed_a5.pdf");
  r.rep.Print();
  PdfInfo info = readPdfInfo(printed);
  EXPECT_EQ(info.Pages, r.rep.PageCount());
  // A5 on its side is 210 mm by 148 mm. The width equals that of upright A4, so it is the height,
  // 148 / 25.4 * 72 = 419.53, that shows the paper was taken over.
  EXPECT_NEAR(info.Width, 595.276, 0.5);
  EXPECT_NEAR(info.Height, 419.528, 0.5);
  EXPECT_NE(pdfText(printed).find("Iktató szám:"), std::string::npos);
}

TEST_F(PreviewTest, AnEmptyReportShowsNoPageAndCannotPrint) {
  CardReport r(0);
  // Without this, a report with no records would still prepare one page holding the header and
  // footer.
  r.rep.PrintIfEmpty = false;
  dialogs.onModal(u"QRPreview", [&](TForm& form) {
    auto& p = static_cast<TQRPreview&>(form);
    EXPECT_EQ(p.PageCount(), 0);
    EXPECT_EQ(p.PageLabel->Caption(), u"Nincs nyomtatandó oldal");
    EXPECT_FALSE(p.PrintButton->Enabled());
    EXPECT_FALSE(p.NextPageButton->Enabled());
    // Ends the modal form so that Preview() returns.
    p.Close();
  });
  r.rep.Preview();
  EXPECT_EQ(dialogs.pending(), 0u);
}
