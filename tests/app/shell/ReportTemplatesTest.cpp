// The program's report templates over a real database folder: every template's page style,
// title, table and footer; a long one-field list read back page by page from its PDF; the
// Boolean texts; texts the callers fill in; an empty table; and a list command run through
// the main window's menu and tool bar, previewing its template (screenshots of the preview go
// to the test's work folder).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/CommandTable.h"
#include "app/shell/MainCommands.h"
#include "app/shell/ReportTemplates.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit146.h"
#include "app/shell/Unit147.h"
#include "app/shell/Unit148.h"
#include "app/shell/Unit235.h"
#include "app/shell/Unit237.h"
#include "app/shell/Unit50.h"
#include "app/shell/Unit53.h"
#include "app/shell/Unit56.h"
#include "app/shell/Unit65.h"
#include "app/shell/Unit76.h"
#include "app/shell/Unit77.h"
#include "app/shell/Unit78.h"
#include "app/shell/Unit79.h"
#include "app/shell/Unit80.h"
#include "app/shell/Unit81.h"
#include "app/shell/Unit82.h"
#include "app/shell/Unit83.h"
#include "app/shell/Unit84.h"
#include "app/shell/Unit85.h"
#include "app/shell/Unit86.h"
#include "app/shell/Unit88.h"
#include "app/shell/Unit89.h"
#include "app/shell/Unit90.h"
#include "app/shell/Unit91.h"
#include "app/shell/Unit92.h"
#include "app/shell/Unit93.h"
#include "platform/report/QRPDFDocumentFilter.h"
#include "platform/report/QRPreview.h"
#include "platform/rtl/DateUtils.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;

// Initialised at namespace scope, ahead of the test registrations further down, so the platform is
// chosen before any SetUp reaches Application->Initialize().
const bool kQtPlatform = testsupport::chooseQtPlatform();

// Collects the command's standard output as raw bytes, reading until end of file. If the pipe
// can't be opened the result is an empty string. The exit status is not part of the result, so
// callers append 2>&1 to get a tool's error text into the string and from there into the test's
// failure message.
std::string run(const std::string& Command) {
  std::string out;
  FILE* p = popen(Command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The text of one page (from 1) of a PDF, or of the whole document when Page is 0.
std::string pdfText(const fs::path& Pdf, int Page = 0) {
  // Page 3 gives " -f 3 -l 3", so first and last page are the same; 0 adds no range and pdftotext
  // reads the whole document. The -layout switch keeps texts that stand side by side on one output
  // line, which the tests using lineWith depend on.
  std::string range = Page > 0 ? " -f " + std::to_string(Page) + " -l " + std::to_string(Page) : "";
  return run("pdftotext -layout -enc UTF-8" + range + " '" + Pdf.string() + "' - 2>&1");
}

// Takes the number after the "Pages:" label of pdfinfo. The label is six characters long and stoi
// skips the padding blanks, so "Pages:   3" gives 3. Without the label the result is -1, which
// fails the callers' page count assertions.
int pdfPages(const fs::path& Pdf) {
  const std::string info = run("pdfinfo '" + Pdf.string() + "' 2>&1");
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Counts matches that do not overlap, as each search resumes behind the last match: "aa" is found
// twice in "aaaa". What must not be empty, because the search would then stay at the same position
// and the loop would not end.
int occurrences(const std::string& Text, const std::string& What) {
  int n = 0;
  for (auto at = Text.find(What); at != std::string::npos; at = Text.find(What, at + What.size())) ++n;
  return n;
}

std::string u8(const String& S) { return rtl::toUtf8(S); }

// Every text the prepared pages draw, in drawing order.
std::vector<std::string> drawnTexts(const TQuickRep& Report) {
  std::vector<std::string> out;
  // The report has to be prepared before this is called, by Prepare() or by a preview that has
  // run. Other drawing operations are skipped, so in the result a caption and the value drawn next
  // to it are neighbours even when something that is not text is drawn between them.
  for (const TQRPreparedPage& page : Report.PreparedPages())
    for (const TQRDrawOp& op : page.Ops)
      if (op.Op == TQRDrawOp::Text) out.push_back(op.Str.toStdString());
  return out;
}

// Gives each test its own work folder, data module and, on request, main window. The templates
// read the tables of the data module, so the module is opened before any template is made and
// outlives them all.
class ReportTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    // The command targets are shared by the whole process. Clearing them here and again in
    // TearDown keeps a template registered by one test from enabling commands in the next.
    CommandTargets().Clear();
    folder = testsupport::testDir("templates");
    module = std::make_unique<apptest::ScopedDataModule>(folder / "database");
  }
  // The order runs against the dependencies: first the registered targets, then the templates,
  // then the window, and the data module with the tables they use at the very end.
  void TearDown() override {
    CommandTargets().Clear();
    templates.clear();
    // Form1 is a global pointer. It is reset while the form still exists, and only when it points
    // to this fixture's form, so that it isn't left dangling for the next test.
    if (form != nullptr && Form1 == form.get()) Form1 = nullptr;
    form.reset();
    module.reset();
  }
  // The first dereference opens the unique_ptr, the second asks the ScopedDataModule for the data
  // module it holds.
  TDataModule2& m() { return **module; }

  template <class T>
  T& make() {
    // The vector owns the template through a pointer, so the returned reference stays valid when
    // later calls make the vector grow. It ends when TearDown clears the vector. The cast back to
    // T is sound because the last element was created as a T on the line before.
    templates.push_back(std::make_unique<T>());
    return static_cast<T&>(*templates.back());
  }
  // Every template, as the program makes them at start-up.
  void makeAll() {
    // The order of these calls matters to the test that compares every template with its expected
    // row: it pairs the two lists by index. A template added here needs a row at the same place
    // there.
    make<TQuickReport237>();
    make<TQuickReport235>();
    make<TQuickReport50>();
    make<TQuickReport53>();
    make<TQuickReport56>();
    make<TQuickReport65>();
    make<TQuickReport76>();
    make<TQuickReport77>();
    make<TQuickReport78>();
    make<TQuickReport79>();
    make<TQuickReport80>();
    make<TQuickReport81>();
    make<TQuickReport82>();
    make<TQuickReport83>();
    make<TQuickReport84>();
    make<TQuickReport85>();
    make<TQuickReport86>();
    make<TQuickReport88>();
    make<TQuickReport89>();
    make<TQuickReport90>();
    make<TQuickReport91>();
    make<TQuickReport92>();
    make<TQuickReport93>();
    make<TQuickReport146>();
    make<TQuickReport147>();
    make<TQuickReport148>();
  }
  // Writes the PDF into the test's folder and returns its path. The filter is local, so it is
  // already destroyed when the caller opens the file. Tests that export several reports give each
  // a name of its own so that one doesn't replace another.
  fs::path exportPdf(TQuickRep& Report, const std::string& Name) {
    fs::path pdf = folder / Name;
    TQRPDFDocumentFilter filter(rtl::fromUtf8(pdf.string()));
    Report.ExportToFilter(filter);
    return pdf;
  }
  // Posts one record per value and sets only the named field; the other fields are left as Append
  // made them.
  void addRows(TDataSet& Table, const String& Field, const std::vector<String>& Values) {
    for (const String& v : Values) {
      Table.Append();
      Table.FieldByName(Field)->SetAsString(v);
      Table.Post();
    }
  }
  void showMainWindow() {
    form = std::make_unique<TForm1>();
    // The creation handler is called by hand with the form itself as sender, before the form is
    // shown.
    form->FormCreate(form.get());
    form->Show();
    // Messages put up while the window was being created and shown are counted here, so a test can
    // look at just those that its own commands cause.
    base = dialogs.messages().size();
  }

  // Declared first and therefore destroyed last, after the form and the data module, so it is
  // there for any dialog they might raise until the end.
  ui::ScriptedDialogs dialogs;
  fs::path folder;
  std::unique_ptr<apptest::ScopedDataModule> module;
  std::vector<std::unique_ptr<TQuickRep>> templates;
  std::unique_ptr<TForm1> form;
  // Number of messages already accounted for. A test compares the current count with it and moves
  // it forward once it has checked a message.
  size_t base = 0;
};

// Every label caption of a band, joined by "|".
std::string captions(const TQRCustomBand& Band) {
  // Items that are not labels are passed over, and the separator follows every caption, the last
  // one too: labels A and B give "A|B|". Comparisons have to include that closing bar.
  std::string out;
  for (int i = 0; i < Band.ItemCount(); ++i)
    if (auto* l = dynamic_cast<const TQRLabel*>(Band.Items(i))) out += u8(l->Caption()) + "|";
  return out;
}

// Returns the first band of the type in the report's band order, or nullptr when there is none;
// callers assert on that before using it.
const TQRCustomBand* bandOf(const TQuickRep& Report, TQRBandType Type) {
  for (int i = 0; i < Report.BandCount(); ++i)
    if (Report.Bands(i)->BandType() == Type) return Report.Bands(i);
  return nullptr;
}

TEST_F(ReportTemplatesTest, EveryTemplateHasThePageStyleItsTitleItsTableAndTheCommonFooter) {
  makeAll();
  // One row per template, in the order in which makeAll creates them.
  struct Expected {
    const char16_t* Class;
    const char16_t* Table;  // nullptr: no data set
    const char* Title;
    const char* Kind;       // second header line, or ""
  };
  const std::vector<Expected> expected = {
      {u"TQuickReport237", u"tbl_Cimtar_Tmp", "Tárolt címtár adat", ""},
      {u"TQuickReport235", u"tbl_Cimtar", "Címtár adatok listája", ""},
      {u"TQuickReport50", u"tbl_T_Partner", "Tárolt partner adat", ""},
      {u"TQuickReport53", u"tbl_T_Partner_Ui", "Tárolt partner ügyintéző adat", ""},
      {u"TQuickReport56", u"tbl_Iktkonyv", "Tárolt iktató könyv adat", ""},
      {u"TQuickReport65", u"tbl_Ikt", "Tárolt iktatás adatai", ""},
      {u"TQuickReport76", nullptr, "Tárolt határidő napló bejegyzés", ""},
      {u"TQuickReport77", u"tbl_T_Tip", "Típus törzs adatainak listája", ""},
      {u"TQuickReport78", u"tbl_T_Irany", "Irány törzs adatainak listája", ""},
      {u"TQuickReport79", u"tbl_T_Erkmod", "Érkezés módja törzs adatainak listája", ""},
      {u"TQuickReport80", u"tbl_T_Tovmod", "Továbbítás módja törzs adatainak listája", ""},
      {u"TQuickReport81", u"tbl_T_Helysz", "Helyszín törzs adatainak listája", ""},
      {u"TQuickReport82", u"tbl_T_Uint", "Ügyintéző törzs adatainak listája", ""},
      {u"TQuickReport83", u"tbl_T_Statusz", "Státusz törzs adatainak listája", ""},
      {u"TQuickReport84", u"tbl_T_Irjel", "Irattári jel törzs adatainak listája", ""},
      {u"TQuickReport85", u"tbl_T_Mido", "Megőrzési idő törzs adatainak listája", ""},
      {u"TQuickReport86", u"tbl_T_Utem", "Ütemezés törzs adatainak listája", ""},
      {u"TQuickReport88", u"tbl_T_Partner", "Partner adatok listája", ""},
      {u"TQuickReport89", u"tbl_T_Partner_Ui", "Partner ügyintéző adatok listája", ""},
      {u"TQuickReport90", u"tbl_Iktkonyv", "Iktató könyv adatok listája", ""},
      {u"TQuickReport91", u"tbl_Ikt", "Iktatás adatok listája", "/Teljes lista/"},
      {u"TQuickReport92", u"tbl_Ikt", "Iktatás adatok listája", "/Egyszerűsített lista/"},
      {u"TQuickReport93", u"tbl_Ikt", "Iktatás adatok listája", "/Közép szintű lista/"},
      {u"TQuickReport146", u"tbl_Ikt", "Selejtezettként megjelölt iktatás adatok listája", "/Egyszerűsített lista/"},
      {u"TQuickReport147", u"tbl_Ikt", "Selejtezettként megjelölt iktatás adatok listája", "/Közép szintű lista/"},
      {u"TQuickReport148", u"tbl_Ikt", "Selejtezettként megjelölt iktatás adatok listája", "/Teljes lista/"},
  };
  // The loop indexes both lists with the same i, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(templates.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TQuickRep& r = *templates[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(u8(e.Class));
    EXPECT_EQ(r.ClassName(), e.Class);
    // The component name is the class name without its leading T: TQuickReport237 is named
    // QuickReport237.
    EXPECT_EQ(r.Name(), String(e.Class).substr(1));
    if (e.Table == nullptr) {
      EXPECT_EQ(r.DataSet(), nullptr);
    } else {
      // Checked before the comparison, since a table name that FindComponent doesn't know could
      // otherwise match a report without a data set, null against null.
      ASSERT_NE(r.DataSet(), nullptr);
      EXPECT_EQ(r.DataSet(), m().FindComponent(e.Table));
    }
    EXPECT_EQ(u8(r.ReportTitle), e.Title);
    EXPECT_EQ(r.Page().PaperSize(), TQRPaperSize::A4);
    EXPECT_EQ(r.Page().Orientation(), poPortrait);
    EXPECT_EQ(r.Page().LeftMargin, 10);
    EXPECT_EQ(r.Page().RightMargin, 10);
    EXPECT_EQ(r.Page().TopMargin, 10);
    EXPECT_EQ(r.Page().BottomMargin, 10);
    EXPECT_EQ(r.Page().Columns, 1);
    EXPECT_TRUE(r.Options.Contains(FirstPageHeader));
    EXPECT_TRUE(r.Options.Contains(LastPageFooter));
    EXPECT_TRUE(r.PrintIfEmpty);
    EXPECT_EQ(r.Font.Name, u"Arial");
    EXPECT_EQ(r.Font.Height, 13);
    const TQRCustomBand* header = bandOf(r, rbPageHeader);
    ASSERT_NE(header, nullptr);
    const std::string heads = captions(*header);
    // A search backwards from position 0 can match only at the start, so this tests a prefix. For
    // TQuickReport91 the header has to begin with "Iktatás adatok listája|/Teljes lista/|";
    // further labels, such as column heads, may follow.
    EXPECT_EQ(heads.rfind(std::string(e.Title) + "|" + (*e.Kind ? std::string(e.Kind) + "|" : ""), 0), 0u) << heads;
    const TQRCustomBand* footer = bandOf(r, rbPageFooter);
    ASSERT_NE(footer, nullptr);
    // The page number itself is missing from ". oldal" because a TQRSysData item draws it; those
    // items are counted below.
    EXPECT_EQ(captions(*footer), "Velorin|. oldal|- Kelvar - " + u8(reports::kMakerWebAddress) + " -|");
    int pageNumbers = 0, printTimes = 0;
    for (int k = 0; k < footer->ItemCount(); ++k)
      if (auto* s = dynamic_cast<const TQRSysData*>(footer->Items(k))) {
        // Each comparison adds 0 or 1, so the totals show that the footer has exactly one page
        // number and one print time.
        pageNumbers += s->Data == qrsPageNumber;
        printTimes += s->Data == qrsDateTime;
      }
    EXPECT_EQ(pageNumbers, 1);
    EXPECT_EQ(printTimes, 1);
  }
}

TEST_F(ReportTemplatesTest, AOneFieldListOfAHundredRowsPaginatesWithThePageNumberOnEveryPage) {
  std::vector<String> types;
  // The number is padded to three digits, 7 becoming "Típus ő007". Sorting by text then equals
  // sorting by number, and no row's text is the beginning of another's.
  for (int i = 1; i <= 100; ++i) types.push_back(Format(u"Típus ő%.3d", {i}));
  addRows(*m().tbl_T_Tip, u"TIP", types);
  auto& list = make<TQuickReport77>();
  const fs::path pdf = exportPdf(list, "types.pdf");
  const int pages = pdfPages(pdf);
  // A list that fits on one page would not test the page breaks at all.
  ASSERT_GT(pages, 1);
  EXPECT_EQ(pages, list.PageCount());
  int next = 1;  // the next row expected, in the index's order
  for (int p = 1; p <= pages; ++p) {
    SCOPED_TRACE(p);
    const std::string text = pdfText(pdf, p);
    EXPECT_EQ(occurrences(text, std::to_string(p) + ". oldal"), 1) << text;
    // Together with the check above, this shows that the page carries its own number and no second
    // one.
    EXPECT_EQ(occurrences(text, ". oldal"), 1);
    EXPECT_EQ(occurrences(text, "Velorin"), 1);
    EXPECT_EQ(occurrences(text, "- Kelvar - "), 1);
    EXPECT_EQ(occurrences(text, "Típus törzs adatainak listája"), 1);
    // The rows of this page follow on from the last page's, each once.
    size_t at = 0;
    int onPage = 0;
    for (;;) {
      const std::string row = u8(Format(u"Típus ő%.3d", {next}));
      // Searching on from the end of the last match enforces the order within the page, while next
      // carries the sequence over the page break. After row 100 next is 101, and the test on it
      // ends the loop.
      const size_t found = text.find(row, at);
      if (next > 100 || found == std::string::npos) break;
      at = found + row.size();
      ++next;
      ++onPage;
    }
    EXPECT_GT(onPage, 0);
    // Counts the rows by their common beginning. A repeated or misplaced row would make this
    // larger than the number found in sequence.
    EXPECT_EQ(occurrences(text, "Típus ő"), onPage);
  }
  // Reaching 101 means that all hundred rows were met, none of them skipped at a page break.
  EXPECT_EQ(next, 101);
}

TEST_F(ReportTemplatesTest, BooleansPrintAsTrueAndFalse) {
  TDataSet& books = *m().tbl_Iktkonyv;
  for (const auto& [key, closed] : std::vector<std::pair<String, bool>>{{u"Nyitott 2024", false}, {u"Zárt 2023", true}}) {
    books.Append();
    books.FieldByName(u"AZ")->SetAsString(key);
    books.FieldByName(u"LEZVA")->SetAsBoolean(closed);
    books.Post();
  }
  auto& list = make<TQuickReport90>();
  // Only prepares the pages in memory, which is enough for drawnTexts; the PDF is exported
  // separately further down.
  list.Prepare();
  // The text beside each book's "Lezárva:" caption.
  std::vector<std::string> closedTexts;
  const std::vector<std::string> texts = drawnTexts(list);
  // Relies on the value being drawn straight after its caption. The bound i + 1 keeps a caption at
  // the very end from reading past the list.
  for (size_t i = 0; i + 1 < texts.size(); ++i)
    if (texts[i] == "Lezárva:") closedTexts.push_back(texts[i + 1]);
  std::vector<std::string> keys;
  for (size_t i = 0; i + 1 < texts.size(); ++i)
    if (texts[i] == "Azonosító:") keys.push_back(texts[i + 1]);
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(closedTexts.size(), 2u);
  // Both lists are in drawing order, so the same index means the same book. The expected text is
  // derived from the key, which leaves the test independent of the order in which the books are
  // printed.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(closedTexts[i], keys[i] == "Zárt 2023" ? "True" : "False") << keys[i];
  const std::string text = pdfText(exportPdf(list, "books.pdf"));
  EXPECT_EQ(occurrences(text, "True"), 1);
  EXPECT_EQ(occurrences(text, "False"), 1);
  EXPECT_EQ(occurrences(text, "Lezárás dátuma:"), 2);
}

TEST_F(ReportTemplatesTest, AnEmptyTablePrintsOnePageWithHeaderAndFooter) {
  auto& list = make<TQuickReport78>();
  const fs::path pdf = exportPdf(list, "empty.pdf");
  // Without records the list still has to give a page: one, not zero.
  ASSERT_EQ(pdfPages(pdf), 1);
  const std::string text = pdfText(pdf, 1);
  EXPECT_NE(text.find("Irány törzs adatainak listája"), std::string::npos) << text;
  EXPECT_NE(text.find("1. oldal"), std::string::npos);
  EXPECT_NE(text.find("Velorin"), std::string::npos);
}

TEST_F(ReportTemplatesTest, TheRetentionListPrintsBothColumnsUnderTheirHeads) {
  TDataSet& mido = *m().tbl_T_Mido;
  for (const auto& [name, days] : std::vector<std::pair<String, int>>{{u"5 év", 1826}, {u"Örök", 99999}}) {
    mido.Append();
    mido.FieldByName(u"MIDO")->SetAsString(name);
    mido.FieldByName(u"NAPSZ")->SetAsInteger(days);
    mido.Post();
  }
  auto& list = make<TQuickReport85>();
  const std::string text = pdfText(exportPdf(list, "mido.pdf"));
  const auto heads = text.find("Megőrzési idő ");
  ASSERT_NE(heads, std::string::npos) << text;
  EXPECT_NE(text.find("Napok száma", heads), std::string::npos);
  for (const char* row : {"5 év", "1826", "Örök", "99999"}) EXPECT_GT(text.find(row), heads) << row;
}

TEST_F(ReportTemplatesTest, TheCallersTextsPrintOnTheJournalAndContactCards) {
  // This template has no data set, so everything variable on it comes from the captions and memo
  // lines set here before the export.
  auto& journal = make<TQuickReport76>();
  journal.QRLabel5->SetCaption(u"2024.03.10");
  journal.QRLabel6->SetCaption(u"10:30");
  journal.QRLabel8->SetCaption(u"False");
  journal.QRLabel10->SetCaption(u"IK-0000007/24");
  journal.QRLabel14->SetCaption(u"Válaszlevél határidő");
  journal.QRMemo1->Lines().Add(u"első sor ő");
  journal.QRMemo1->Lines().Add(u"második sor ű");
  const std::string text = pdfText(exportPdf(journal, "journal.pdf"));
  for (const char* s : {"Dátum:", "2024.03.10", "Időpont:", "10:30", "OK:", "False", "Iktató szám::", "IK-0000007/24",
                        "Szöveg:", "Válaszlevél határidő", "Leírás:", "első sor ő", "második sor ű"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  // The memo has to print its lines in the order in which they were added.
  EXPECT_LT(text.find("első sor ő"), text.find("második sor ű"));

  TDataSet& contacts = *m().tbl_T_Partner_Ui;
  contacts.Append();
  contacts.FieldByName(u"NEV")->SetAsString(u"Kovács Júlia");
  contacts.FieldByName(u"KNEV")->SetAsString(u"Júlia");
  contacts.FieldByName(u"NEVN")->SetAsString(u"05.22");
  contacts.Post();
  // The contact card mixes two sources: the name fields come from the record just posted, the
  // explanation in QRLabel21 from the caller.
  auto& contact = make<TQuickReport53>();
  ASSERT_NE(contact.QRLabel21, nullptr);
  contact.QRLabel21->SetCaption(u"Latin eredetű; jelentése: ifjú");
  const std::string card = pdfText(exportPdf(contact, "contact.pdf"));
  for (const char* s : {"Kovács Júlia", "Júlia", "05.22", "Latin eredetű; jelentése: ifjú", "Partner:", "Leírás:"})
    EXPECT_NE(card.find(s), std::string::npos) << s << "\n" << card;
}

// The line of a PDF text that holds What, or "" when none does.
std::string lineWith(const std::string& Text, const std::string& What) {
  const size_t at = Text.find(What);
  if (at == std::string::npos) return {};
  const size_t begin = Text.rfind('\n', at);
  const size_t end = Text.find('\n', at);
  // When the match is on the first line, begin is npos and the unsigned end - begin - 1 wraps
  // round to end, the right length from position 0. In "a\nb: 1\nc" a search for "b:" has begin 1
  // and end 6, so four characters from position 2 are returned: "b: 1".
  return Text.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
}

TEST_F(ReportTemplatesTest, TheAddressCardsPrintTheirFieldsOnTheirLines) {
  // The same address goes into both tables because the list template reads tbl_Cimtar and the
  // record template tbl_Cimtar_Tmp.
  for (TDataSet* t : {static_cast<TDataSet*>(m().tbl_Cimtar), static_cast<TDataSet*>(m().tbl_Cimtar_Tmp)}) {
    t->Append();
    const std::pair<const char16_t*, const char16_t*> values[] = {
        {u"NEV", u"Kőműves Kft."}, {u"TIP", u"Cég"},        {u"IRSZ", u"1111"},     {u"TELEP", u"Budapest"},
        {u"UTCA", u"Fő utca"},     {u"HAZSZ", u"12/B"},     {u"TEL", u"061234567"}, {u"FAX", u"067654321"},
        {u"EMAIL", u"iroda@komuves.example"}, {u"WWW", u"komuves.example"}};
    for (const auto& [field, value] : values) t->FieldByName(field)->SetAsString(value);
    t->Post();
  }
  // The list: type, postcode and town on one line, street with house number, phone with fax.
  const std::string list = pdfText(exportPdf(make<TQuickReport235>(), "addresses.pdf"));
  // A first text that appears several times checks that several items share one line: type,
  // postcode and town must all stand on the line found by "Típus:".
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"Típus:", "Cég"}, {"Típus:", "Ir. szám:"}, {"Típus:", "1111"}, {"Típus:", "Település:"}, {"Típus:", "Budapest"},
           {"Utca:", "Ház szám:"}, {"Utca:", "12/B"}, {"Telefon:", "Fax:"}, {"Telefon:", "067654321"},
           {"Név:", "Kőműves Kft."}, {"E-mail:", "iroda@komuves.example"}, {"Internet:", "komuves.example"}})
    EXPECT_NE(lineWith(list, first).find(second), std::string::npos) << first << " / " << second << "\n" << list;
  // The record: one caption and its field per line.
  const std::string card = pdfText(exportPdf(make<TQuickReport237>(), "address.pdf"));
  for (const auto& [caption, value] : std::vector<std::pair<std::string, std::string>>{
           {"Név:", "Kőműves Kft."}, {"Típus:", "Cég"}, {"Ir. szám:", "1111"}, {"Település:", "Budapest"},
           {"Utca:", "Fő utca"}, {"Ház szám:", "12/B"}, {"Telefon:", "061234567"}, {"Fax:", "067654321"},
           {"E-mail:", "iroda@komuves.example"}, {"Internet:", "komuves.example"}}) {
    const std::string line = lineWith(card, caption);
    EXPECT_NE(line.find(value), std::string::npos) << caption << "\n" << card;
    // None of the values contains a colon, so a second one would mean that another caption had
    // slipped onto this line.
    EXPECT_EQ(occurrences(line, ":"), 1) << line;
  }
}

TEST_F(ReportTemplatesTest, ThePartnerCardsPrintEveryCaptionWithItsValue) {
  TDataSet& partners = *m().tbl_T_Partner;
  partners.Append();
  const std::pair<const char16_t*, const char16_t*> values[] = {
      {u"NEV", u"Tűzoltó Zrt."}, {u"PTIP", u"Beszállító"}, {u"OKOD", u"HU"}, {u"OMEGN", u"Magyarország"},
      {u"OJEL", u"H"}, {u"KCIM", u"nincs"}, {u"IRSZ", u"6720"}, {u"TELEP", u"Szeged"}, {u"UTCA", u"Kárász utca"},
      {u"HAZSZ", u"3"}, {u"TEL", u"0662111222"}, {u"FAX", u"0662333444"}, {u"MTEL", u"06301234567"},
      {u"EMAIL", u"info@tuzolto.example"}, {u"INTERNET", u"tuzolto.example"}, {u"LEIR", u"Éves keretszerződés"}};
  for (const auto& [field, value] : values) partners.FieldByName(field)->SetAsString(value);
  partners.Post();
  // Both the single record template and the list template read tbl_T_Partner, so the one posted
  // record serves both and they must show the same captions and values.
  for (TQuickRep* r : {static_cast<TQuickRep*>(&make<TQuickReport50>()), static_cast<TQuickRep*>(&make<TQuickReport88>())}) {
    const std::string text = pdfText(exportPdf(*r, u8(r->Name()) + ".pdf"));
    EXPECT_NE(text.find(u8(r->ReportTitle)), std::string::npos);
    for (const auto& [caption, value] : std::vector<std::pair<std::string, std::string>>{
             {"Név:", "Tűzoltó Zrt."}, {"Típus:", "Beszállító"}, {"Orsz. kód:", "HU"}, {"Ország", "Magyarország"},
             {"Orsz. jel:", "H"}, {"Külf.-i cím:", "nincs"}, {"Ir. szám::", "6720"}, {"Település:", "Szeged"},
             {"Utca:", "Kárász utca"}, {"Ház szám:", "3"}, {"Telefon:", "0662111222"}, {"Fax:", "0662333444"},
             {"Mobil t.:", "06301234567"}, {"E-mail:", "info@tuzolto.example"}, {"Internet:", "tuzolto.example"},
             {"Leírás:", "Éves keretszerződés"}})
      EXPECT_NE(lineWith(text, caption).find(value), std::string::npos) << caption << "\n" << text;
  }
}

TEST_F(ReportTemplatesTest, EveryListCommandOfTheMenuIsEnabledOnceTheTemplatesAreRegistered) {
  showMainWindow();
  std::vector<const TCommand*> previews;
  for (const TCommand& c : MenuCommands())
    if (c.Action == akPreview) previews.push_back(&c);
  ASSERT_EQ(previews.size(), 20u);
  // The window is up but no template has been registered yet, so every preview command has to be
  // unavailable. This gives the later check its meaning.
  for (const TCommand* c : previews) EXPECT_FALSE(form->Commands->Available(*c)) << u8(c->Path);
  makeAll();
  RegisterReportTemplates();
  // The states are refreshed explicitly after registering, before the menu items and tool buttons
  // are examined.
  form->Commands->UpdateStates();
  for (const TCommand* c : previews) {
    EXPECT_TRUE(form->Commands->Available(*c)) << u8(c->Path);
    TMenuItem* item = form->Commands->MenuItem(c->Path);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Enabled()) << u8(c->Path);
  }
  // The tool bar has its own buttons for list commands, and they must follow the same change of
  // state as the menu.
  for (const char16_t* button : {u"SpeedButton17", u"SpeedButton18", u"SpeedButton19"}) {
    auto* b = dynamic_cast<TSpeedButton*>(form->FindComponent(button));
    ASSERT_NE(b, nullptr) << u8(button);
    EXPECT_TRUE(b->Enabled()) << u8(button);
  }
}

TEST_F(ReportTemplatesTest, TheTypeListCommandPreviewsItsTemplate) {
  showMainWindow();
  makeAll();
  RegisterReportTemplates();
  form->Commands->UpdateStates();
  TMenuItem* item = form->Commands->MenuItem(u"Listázás > Törzsdatok > Típus");
  ASSERT_NE(item, nullptr);
  // An empty table is refused by the command's check; nothing is previewed.
  item->Action()->trigger();
  // Exactly one new message is expected. Stopping here also protects the access to the last
  // message below.
  ASSERT_EQ(dialogs.messages().size(), base + 1);
  EXPECT_EQ(dialogs.messages().back().Text, u"Üres a típus törzs adattábla !!!");
  EXPECT_TRUE(dialogs.unanswered().empty());
  base = dialogs.messages().size();

  addRows(*m().tbl_T_Tip, u"TIP", {u"Bejövő levél", u"Kimenő levél", u"Belső feljegyzés"});
  const fs::path shot = folder / "type_list_preview.png";
  String title, pageLabel;
  int pages = 0;
  std::vector<std::string> texts;
  // The handler has to be set before the command is triggered, as it works while the preview is
  // open. It copies what is to be checked into the locals outside and clicks the close button, so
  // that the preview ends and trigger() can return.
  dialogs.onModal(u"QRPreview", [&](TForm& f) {
    // The cast to a reference throws if the form is of another type, so the handler can't go on
    // with the wrong window.
    auto& preview = dynamic_cast<TQRPreview&>(f);
    title = preview.Caption();
    pages = preview.PageCount();
    pageLabel = preview.PageLabel->Caption();
    EXPECT_TRUE(ui::saveScreenshot(preview, rtl::fromUtf8(shot.string())));
    preview.CloseButton->Click();
  });
  item->Action()->trigger();
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_EQ(dialogs.messages().size(), base);
  // The title is filled in only by the handler, so this also fails when no preview was opened.
  EXPECT_EQ(title, u"Típus törzs adatainak listája");
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(pageLabel, u"1. oldal / 1");
  // The prepared pages are read from the global template after the preview has closed; they remain
  // with the report, not with the preview window.
  texts = drawnTexts(*QuickReport77);
  for (const char* type : {"Bejövő levél", "Kimenő levél", "Belső feljegyzés"})
    EXPECT_EQ(std::count(texts.begin(), texts.end(), type), 1) << type;
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 0u);
  EXPECT_TRUE(dialogs.unanswered().empty());
}

}  // namespace
