// Band reports over an in-memory master/detail set: pagination, options, items, and the
// PDF export read back with poppler's tools.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/report/QRPDFDocumentFilter.h"
#include "platform/report/QuickRep.h"
#include "tests/platform/report/CardReport.h"

using namespace reptest;

namespace {

constexpr double kEps = 1e-6;

std::string str(const QString& s) { return s.toStdString(); }

// The texts of a page in drawing order.
std::vector<std::string> texts(const TQRPreparedPage& p) {
  std::vector<std::string> out;
  // Ops that draw anything but text are skipped; wrapped text has one op per line.
  for (const auto& op : p.Ops)
    if (op.Op == TQRDrawOp::Text) out.push_back(str(op.Str));
  return out;
}

// Compares the whole text of an op, so "ISZ-1" is not found in "ISZ-10".
bool has(const TQRPreparedPage& p, const std::string& t) {
  auto v = texts(p);
  return std::find(v.begin(), v.end(), t) != v.end();
}

// Gives the first exact match in drawing order, or nullptr. The pointer leads into the page's own
// Ops, so it is good only while those pages exist.
const TQRDrawOp* findText(const TQRPreparedPage& p, const std::string& t) {
  for (const auto& op : p.Ops)
    if (op.Op == TQRDrawOp::Text && str(op.Str) == t) return &op;
  return nullptr;
}

std::string path(const std::string& name) { return workDir() + "/" + name; }

}  // namespace

TEST(Report, PagesKeepBandsWholeAndPrintEveryRecordWithItsDetails) {
  CardReport r(9);
  r.rep.Prepare();
  const auto& pages = r.rep.PreparedPages();
  ASSERT_GT(pages.size(), 2u);

  // Every registration, then its items and files, in order, across the pages.
  std::vector<std::string> want, got;
  // Follows the row rules of CardReport: registration 4 adds ISZ-4, tétel 4/1 to 4/4 and fájl 4/1.
  // For nine registrations that makes 9 + 20 + 9 = 38 texts.
  for (int i = 1; i <= 9; ++i) {
    want.push_back("ISZ-" + std::to_string(i));
    for (int k = 1; k <= i % 5; ++k) want.push_back("tétel " + std::to_string(i) + "/" + std::to_string(k));
    for (int k = 1; k <= i % 3; ++k) want.push_back("fájl " + std::to_string(i) + "/" + std::to_string(k));
  }
  int itemHeads = 0, fileHeads = 0;
  for (const auto& p : pages)
    for (const auto& t : texts(p)) {
      // Only texts that begin with one of the three prefixes count, which leaves the headings out.
      // Comparing the whole sequence catches a lost, repeated or misplaced row, also where a page
      // break falls between them.
      if (t.rfind("ISZ-", 0) == 0 || t.rfind("tétel ", 0) == 0 || t.rfind("fájl ", 0) == 0) got.push_back(t);
      itemHeads += t == "Egyéb iktatási tételek";
      fileHeads += t == "Iktatáshoz társított fájlok";
    }
  EXPECT_EQ(got, want);
  // Headings print for every registration, also for those without items or files.
  EXPECT_EQ(itemHeads, 9);
  EXPECT_EQ(fileHeads, 9);

  // The top margin, and the line where the footer starts: 297 less the bottom margin of 10 and the
  // footer's 12 is 275.
  const double top = 10, limit = 297 - 10 - 12;
  for (size_t n = 0; n < pages.size(); ++n) {
    const auto& p = pages[n];
    EXPECT_DOUBLE_EQ(p.Size.width(), 210);
    EXPECT_DOUBLE_EQ(p.Size.height(), 297);
    // Header at the top and footer at the bottom of every page, the page's number in it.
    const TQRDrawOp* title = findText(p, "Iktatás adatok listája");
    ASSERT_NE(title, nullptr) << "page " << n + 1;
    EXPECT_NEAR(title->Rect.top(), top, kEps);
    const TQRDrawOp* number = findText(p, std::to_string(n + 1));
    ASSERT_NE(number, nullptr) << "page " << n + 1;
    EXPECT_NEAR(number->Rect.top(), limit, kEps);
    ASSERT_NE(findText(p, ". oldal"), nullptr);
    // Body bands lie between the header and the footer's room.
    for (const auto& op : p.Ops) {
      // An op that starts at 275 or further down counts as the footer's; the others must end by
      // 275.
      bool inFooter = op.Rect.top() >= limit - kEps;
      if (inFooter) continue;
      EXPECT_GE(op.Rect.top(), top - kEps);
      EXPECT_LE(op.Rect.bottom(), limit + kEps) << str(op.Str) << " on page " << n + 1;
    }
  }
  // A detail band is never cut: its first and last lines are on one page, 24 mm apart
  // plus what its description grew by.
  for (int i = 1; i <= 9; ++i) {
    int found = 0;
    for (const auto& p : pages) {
      const TQRDrawOp* isz = findText(p, "ISZ-" + std::to_string(i));
      const TQRDrawOp* cim = findText(p, "Szerződés ő ű " + std::to_string(i));
      // Neither text here means the registration is on another page; only one of them means the
      // band was cut. So found ends at 1 when the band was printed on exactly one page.
      if (isz == nullptr && cim == nullptr) continue;
      ASSERT_TRUE(isz != nullptr && cim != nullptr) << "registration " << i << " split across pages";
      EXPECT_GE(cim->Rect.top() - isz->Rect.top(), 24 - kEps);
      ++found;
    }
    EXPECT_EQ(found, 1);
  }
}

TEST(Report, HeaderAndFooterFollowTheOptions) {
  struct Case {
    TQuickRepOptions Options;
    bool HeaderOnFirst, FooterOnLast;
  } cases[] = {
      {{FirstPageHeader, LastPageFooter}, true, true},
      {{FirstPageHeader}, true, false},
      {{LastPageFooter}, false, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    CardReport r(9);
    r.rep.Options = c.Options;
    r.rep.Prepare();
    const auto& pages = r.rep.PreparedPages();
    ASSERT_GT(pages.size(), 2u);
    // Each option touches one edge only: without FirstPageHeader page one loses its header but
    // keeps its footer, and without LastPageFooter the last page loses its footer but keeps its
    // header.
    EXPECT_EQ(has(pages.front(), "Iktatás adatok listája"), c.HeaderOnFirst);
    EXPECT_EQ(has(pages.back(), ". oldal"), c.FooterOnLast);
    // The pages between always have both.
    EXPECT_TRUE(has(pages[1], "Iktatás adatok listája"));
    EXPECT_TRUE(has(pages[1], ". oldal"));
    EXPECT_TRUE(has(pages.front(), ". oldal"));
    EXPECT_TRUE(has(pages.back(), "Iktatás adatok listája"));
  }
}

TEST(Report, EmptyDataSetPrintsHeaderAndFooterOnlyWhenAsked) {
  CardReport r(0);
  r.rep.Prepare();
  ASSERT_EQ(r.rep.PageCount(), 1);
  const auto& p = r.rep.PreparedPages()[0];
  EXPECT_TRUE(has(p, "Iktatás adatok listája"));
  EXPECT_TRUE(has(p, ". oldal"));
  EXPECT_FALSE(has(p, "Iktató szám:"));
  r.rep.PrintIfEmpty = false;
  r.rep.Prepare();
  EXPECT_EQ(r.rep.PageCount(), 0);
}

TEST(Report, SubDetailWithoutRowsPrintsItsHeadingUnlessToldNot) {
  CardReport r(3);  // registration 3 has neither items nor files
  r.files->PrintIfEmpty = false;
  r.rep.Prepare();
  // By the constructor's rules registrations 1, 2 and 3 have 1, 2 and 3 items and 1, 2 and 0
  // files. The item heading therefore comes out three times, and the file heading, with
  // PrintIfEmpty off, twice.
  int fileHeads = 0, itemHeads = 0;
  for (const auto& p : r.rep.PreparedPages())
    for (const auto& t : texts(p)) {
      fileHeads += t == "Iktatáshoz társított fájlok";
      itemHeads += t == "Egyéb iktatási tételek";
    }
  EXPECT_EQ(itemHeads, 3);
  EXPECT_EQ(fileHeads, 2);
}

TEST(Report, DataSetsStayOnTheirRecords) {
  CardReport r(6);
  r.ikt.First();
  r.ikt.Next();
  r.ikt.Next();
  // Prepare() reads through all six registrations, so it has to bring the master back to the
  // third, and the linked items with it to that registration's first row.
  r.rep.Prepare();
  EXPECT_EQ(r.ikt.FieldByName(u"ISZ")->AsString(), u"ISZ-3");
  EXPECT_EQ(r.tet->FieldByName(u"A")->AsString(), u"tétel 3/1");
}

TEST(Report, FieldTextsBooleansAndStretchingDescription) {
  CardReport r(2);
  r.rep.Prepare();
  const auto& p = r.rep.PreparedPages()[0];
  // Booleans print as the platform's true and false texts.
  auto v = texts(p);
  // STORNO is i % 2 == 0, so registration 1 gives the one False and registration 2 the one True.
  EXPECT_EQ(std::count(v.begin(), v.end(), "False"), 1);
  EXPECT_EQ(std::count(v.begin(), v.end(), "True"), 1);
  // The description wraps at its width and pushes the rest of the band down.
  QFont font = report::qtFont(r.rep.Font);
  int leirLines = 0;
  for (const auto& op : p.Ops)
    if (op.Op == TQRDrawOp::Text && op.Str.contains(u"tükörfúrógép")) {
      ++leirLines;
      EXPECT_LE(report::textWidth(op.Str, font), 160 + kEps);
      EXPECT_NEAR(op.Rect.left(), 10 + 26, kEps);
    }
  EXPECT_GT(leirLines, 2);
  const TQRDrawOp* isz2 = findText(p, "ISZ-2");
  const TQRDrawOp* cim2 = findText(p, "Szerződés ő ű 2");
  ASSERT_TRUE(isz2 && cim2);
  // Strictly more than the 24 mm of the layout, because the eight copies of the phrase in
  // registration 2 outgrow the description's starting height of 5 mm.
  EXPECT_GT(cim2->Rect.top() - isz2->Rect.top(), 24);
  // Nothing printed overlaps the description: the next text starts below its last line.
  double leirBottom = 0;
  // Registration 1's lines lie higher on the same page, so the maximum is the bottom of
  // registration 2's last line.
  for (const auto& op : p.Ops)
    if (op.Op == TQRDrawOp::Text && op.Str.contains(u"tükörfúrógép") && op.Rect.top() < cim2->Rect.top())
      leirBottom = std::max(leirBottom, op.Rect.bottom());
  EXPECT_LE(leirBottom, cim2->Rect.top() + kEps);
}

TEST(Report, WrapKeepsWordsAndBreaksOverlongOnes) {
  QFont font = report::qtFont(TQRFont());
  // The line break in the text splits it, and neither of its two characters stays in a line; "alma
  // körte" fits in 100 mm and is kept together.
  QStringList lines = report::wrapText(QStringLiteral("alma körte\r\nszilva"), font, 100);
  EXPECT_EQ(lines, (QStringList{"alma körte", "szilva"}));
  lines = report::wrapText(QStringLiteral("egy kettő három négy öt hat hét nyolc kilenc tíz"), font, 30);
  EXPECT_GT(lines.size(), 1);
  // Joining with single spaces gives the text back only if breaks fall at spaces and no word is
  // lost or cut.
  EXPECT_EQ(lines.join(u' '), QStringLiteral("egy kettő három négy öt hat hét nyolc kilenc tíz"));
  for (const auto& l : lines) EXPECT_LE(report::textWidth(l, font), 30 + kEps);
  // A word with no space to break at is cut between letters. Joined without a separator, the
  // pieces must be the same 200 letters.
  lines = report::wrapText(QString(200, u'ő'), font, 20);
  EXPECT_GT(lines.size(), 3);
  EXPECT_EQ(lines.join(QString()), QString(200, u'ő'));
  for (const auto& l : lines) EXPECT_LE(report::textWidth(l, font), 20 + kEps);
}

TEST(Report, HeaderAndFooterThatFillThePageDoNotStopTheReport) {
  CardReport r(3);
  // Together the two bands want 300 mm, while A4 has 277 mm between its margins.
  r.header->Height = 150;
  r.footer->Height = 150;
  r.rep.Prepare();
  // No room is left for the body: every band goes on a page of its own (3 details,
  // 6 headings, 6 items, 3 files), and every registration still comes out.
  EXPECT_EQ(r.rep.PageCount(), 18);
  int found = 0;
  for (const auto& p : r.rep.PreparedPages()) found += has(p, "ISZ-1") + has(p, "ISZ-2") + has(p, "ISZ-3");
  EXPECT_EQ(found, 3);
}

TEST(Report, JournalCardWithoutDataSetPrintsCallerLabelsAndMemoOnce) {
  // Fixes the clock while this object lives, so the footer's time and the one expected below
  // cannot differ by a second.
  rtl::NowOverride now(EncodeDateTime(2026, 3, 14, 9, 26, 53, 0));
  // Neither a dataset nor an OnNeedData handler is set, so the detail band is printed exactly
  // once.
  TQuickRep rep;
  auto* detail = new TQRBand(&rep, rbDetail, u"DetailBand1");
  detail->Height = 20;
  auto* l5 = new TQRLabel(detail, u"QRLabel5");
  auto* memo = new TQRMemo(detail, u"QRMemo1");
  memo->Top = 6;
  memo->Width = 150;
  memo->AutoStretch = true;
  auto* footer = new TQRBand(&rep, rbPageFooter);
  auto* when = new TQRSysData(footer);
  when->Width = 60;
  // The caller fills the labels before the preview, found by name as the view does.
  static_cast<TQRLabel*>(detail->FindComponent(u"QRLabel5"))->SetCaption(u"2026.03.14.");
  memo->Lines().Add(u"Első sor: ő");
  memo->Lines().Add(u"Második sor: ű");
  memo->Lines().Add(u"Harmadik");
  rep.Prepare();
  ASSERT_EQ(rep.PageCount(), 1);
  auto v = texts(rep.PreparedPages()[0]);
  // Each memo line is a text of its own, and the footer is drawn after the body.
  EXPECT_EQ(v, (std::vector<std::string>{"2026.03.14.", "Első sor: ő", "Második sor: ű", "Harmadik",
                                         u8(DateTimeToStr(Now()))}));
  EXPECT_EQ(l5->Caption(), u"2026.03.14.");
}

TEST(Report, PaperSizesByNameWithTheirDimensions) {
  struct Case {
    const char16_t* Name;
    double W, H;
    // 0 marks a name that must not be found, such as "a4": the lookup is case-sensitive.
    int Code;
  } cases[] = {
      {u"A2", 420, 594, 66},     {u"A3", 297, 420, 8},      {u"A4", 210, 297, 9},         {u"A5", 148, 210, 11},
      {u"B4ISO", 250, 353, 42},  {u"B5", 182, 257, 13},     {u"EnvC5", 162, 229, 28},     {u"EnvDL", 0, 0, 0},
      {u"Letter", 215.9, 279.4, 1}, {u"Legal", 215.9, 355.6, 5}, {u"Tabloid", 279.4, 431.8, 3},
      {u"Env10", 104.775, 241.3, 20}, {u"Executive", 184.15, 266.7, 7}, {u"a4", 0, 0, 0},
  };
  for (const auto& c : cases) {
    TQRPaperSize size;
    bool known = QRPaperSizeByName(c.Name, size);
    EXPECT_EQ(known, c.Code != 0) << u8(c.Name);
    if (!known) continue;
    const TQRPaperInfo& info = QRPaperInfo(size);
    EXPECT_NEAR(info.Width, c.W, 1e-9) << u8(c.Name);
    EXPECT_NEAR(info.Height, c.H, 1e-9) << u8(c.Name);
    EXPECT_EQ(info.Code, c.Code);
  }
  // All 35 names are distinct and find themselves.
  std::map<std::u16string, int> names;
  // Each entry's name must lead back to the same index, which also rules out two entries sharing a
  // name.
  for (int i = 0; i < QRPaperSizeCount; ++i) {
    TQRPaperSize s;
    ASSERT_TRUE(QRPaperSizeByName(QRPaperInfo(static_cast<TQRPaperSize>(i)).Name, s));
    EXPECT_EQ(static_cast<int>(s), i);
    ++names[QRPaperInfo(s).Name];
  }
  EXPECT_EQ(names.size(), 35u);
  TQRPage page;
  page.SetPaperSize(TQRPaperSize::A5);
  page.SetOrientation(poLandscape);
  EXPECT_DOUBLE_EQ(page.Width(), 210);
  EXPECT_DOUBLE_EQ(page.Length(), 148);
}

TEST(ReportPdf, TextSizesAndPageCountsAsSet) {
  struct Case {
    const char* File;
    TQRPaperSize Paper;
    TPrinterOrientation Orientation;
    double W, H;  // points
  } cases[] = {
      {"card_a4.pdf", TQRPaperSize::A4, poPortrait, 595.276, 841.89},
      {"card_a5_landscape.pdf", TQRPaperSize::A5, poLandscape, 595.276, 419.528},
      {"card_letter.pdf", TQRPaperSize::Letter, poPortrait, 612, 792},
  };
  for (const auto& c : cases) {
    CardReport r(7);
    r.rep.Page().SetPaperSize(c.Paper);
    r.rep.Page().SetOrientation(c.Orientation);
    // The two title labels were made 190 mm wide for A4. Letter has 215.9 - 20 = 195.9 mm between
    // its margins, so without this the titles would sit off-centre.
    for (TQRPrintable* it : {r.header->Items(0), r.header->Items(1)}) it->Width = r.rep.Page().UsableWidth();
    std::string file = path(c.File);
    TQRPDFDocumentFilter pdf(rtl::fromUtf8(file));
    r.rep.ExportToFilter(pdf);
    PdfInfo info = readPdfInfo(file);
    EXPECT_EQ(info.Pages, r.rep.PageCount()) << c.File;
    EXPECT_NEAR(info.Width, c.W, 0.5) << c.File;
    EXPECT_NEAR(info.Height, c.H, 0.5) << c.File;
    std::string text = pdfText(file);
    for (const char* want : {"Iktatás adatok listája", "/Teljes lista/", "Iktató szám:", "Sztornózva:",
                             "Egyéb iktatási tételek", "Iktatáshoz társított fájlok", "Szerződés ő ű 7",
                             "tétel 4/4", "fájl 5/2", "árvíztűrő tükörfúrógép", "- Kelvar - www.kelvar.hu -"})
      EXPECT_NE(text.find(want), std::string::npos) << c.File << ": " << want;
    for (int n = 1; n <= r.rep.PageCount(); ++n)
      EXPECT_NE(text.find(std::to_string(n) + ". oldal"), std::string::npos) << c.File << " page " << n;
    EXPECT_NE(text.find("Velorin"), std::string::npos);
    // The fonts are embedded: every font line of pdffonts says "yes" under "emb".
    std::istringstream fonts(pdfFonts(file));
    std::string head, rule, line;
    std::getline(fonts, head);
    std::getline(fonts, rule);
    // pdffonts prints a heading, a rule and then one row per font in fixed columns, so the
    // position of "emb" in the heading finds the same column in each row.
    size_t emb = head.find("emb");
    ASSERT_NE(emb, std::string::npos) << head;
    int fontLines = 0;
    while (std::getline(fonts, line)) {
      if (line.empty()) continue;
      ++fontLines;
      EXPECT_EQ(line.substr(emb, 3), "yes") << line;
      EXPECT_NE(line.find("Liberation"), std::string::npos) << line;
    }
    // With no rows the loop would check nothing and pass.
    EXPECT_GE(fontLines, 1);
  }
}

TEST(ReportPdf, PagesRenderedForAPerson) {
  CardReport r(5);
  std::string file = path("card_render.pdf");
  TQRPDFDocumentFilter pdf(rtl::fromUtf8(file));
  r.rep.ExportToFilter(pdf);
  // pdftoppm adds the page number to the given prefix, with leading zeros once there are ten pages
  // or more; five registrations stay below that and give "-1".
  run("pdftoppm -r 60 -png '" + file + "' '" + path("card_render") + "'");
  EXPECT_TRUE(std::filesystem::exists(path("card_render-1.png")));
  // The same page painted directly, as the preview paints it.
  QImage page = report::renderPage(r.rep.PreparedPages()[0], 96);
  ASSERT_TRUE(page.save(QString::fromStdString(path("card_page1.png"))));
  EXPECT_EQ(page.width(), 794);
  EXPECT_EQ(page.height(), 1123);
  // Ink inside the margins, none in them.
  auto inkIn = [&](int x0, int y0, int x1, int y1) {
    // Counts the pixels darker than mid-grey in the rectangle, with x1 and y1 themselves left out.
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += qGray(page.pixel(x, y)) < 128;
    return n;
  };
  // A 10 mm margin is 37.8 pixels at 96 dpi, so the inner area runs from 38 to 794 - 38 = 756 and
  // 1123 - 38 = 1085. The strips checked for no ink end at 30, inside the top and left margins.
  EXPECT_GT(inkIn(38, 38, 756, 1085), 1000);
  EXPECT_EQ(inkIn(0, 0, 794, 30), 0);
  EXPECT_EQ(inkIn(0, 0, 30, 1123), 0);
}

TEST(ReportPdf, AFileThatCannotBeWrittenIsRefusedAndAnOldOneReplacedWhole) {
  CardReport r(1);
  // One target lies in a folder that does not exist, the other is itself a folder. The filter is
  // constructed outside the try block: the error is expected from ExportToFilter().
  for (std::string bad : {path("missing/x.pdf"), workDir()}) {
    TQRPDFDocumentFilter pdf(rtl::fromUtf8(bad));
    try {
      r.rep.ExportToFilter(pdf);
      // Unlike FAIL(), this does not leave the test, so the second path is still tried.
      ADD_FAILURE() << "written: " << bad;
    } catch (const EFCreateError& e) {
      EXPECT_NE(u8(e.Message()).find("Cannot create file \"" + bad + "\""), std::string::npos) << u8(e.Message());
    }
  }
  std::string file = path("old.pdf");
  // The temporary stream is closed at the end of the statement, so the old content is in the file
  // before the export.
  std::ofstream(file) << "old";
  TQRPDFDocumentFilter pdf(rtl::fromUtf8(file));
  r.rep.ExportToFilter(pdf);
  std::ifstream in(file);
  std::string head(4, ' ');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "%PDF");
  EXPECT_EQ(readPdfInfo(file).Pages, 1);
}

TEST(Report, ABandHigherThanAPageGoesOnOverThePagesItNeedsWithoutLosingLines) {
  dbtest::MemDataSet ds;
  ds.FieldDefs().Add(u"LEIR", ftMemo);
  ds.Open();
  String leir;
  const int lines = 150;
  for (int i = 1; i <= lines; ++i) leir += u"sor " + IntToStr(i) + u" ő\r\n";
  ds.AppendRecord({Variant(leir)});
  ds.AppendRecord({Variant(String(u"rövid"))});
  TQuickRep rep;
  rep.SetDataSet(&ds);
  auto* detail = new TQRBand(&rep, rbDetail);
  detail->Height = 8;
  auto* text = new TQRDBRichText(detail);
  text->DataSet = &ds;
  text->DataField = u"LEIR";
  text->Width = 100;
  auto* footer = new TQRBand(&rep, rbPageFooter);
  footer->Height = 10;
  auto* page = new TQRSysData(footer);
  page->Data = qrsPageNumber;
  rep.Prepare();
  ASSERT_GE(rep.PageCount(), 3);
  std::vector<std::string> got;
  for (const auto& p : rep.PreparedPages()) {
    for (const auto& op : p.Ops) {
      // The body ends at 297 - 10 - 10 = 277, and what starts there or below is the footer's page
      // number.
      bool footerOp = op.Rect.top() >= 297 - 10 - 10 - kEps;
      if (footerOp) continue;
      EXPECT_LE(op.Rect.bottom(), 297 - 10 - 10 + kEps) << str(op.Str);
      got.push_back(str(op.Str));
    }
  }
  ASSERT_EQ(got.size(), static_cast<size_t>(lines + 1));
  for (int i = 1; i <= lines; ++i) EXPECT_EQ(got[static_cast<size_t>(i - 1)], "sor " + std::to_string(i) + " ő");
  EXPECT_EQ(got.back(), "rövid");
}
