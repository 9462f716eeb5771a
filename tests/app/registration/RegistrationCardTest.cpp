// The registration cards over a real registry book: each registration followed by its own
// items, linked files and stored files under their headings (the headings also without any
// rows), the three levels, the disposal list and the registration lists run through the main
// window, and the full card printed from its preview on the printer chosen in printer set-up,
// here a PDF file read back with poppler's tools. Screenshots of the preview go to the test's
// work folder.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QPrinter>

#include <gtest/gtest.h>

#include "app/registration/RegistryBook.h"
#include "app/shell/CommandTable.h"
#include "app/shell/FilterTexts.h"
#include "app/shell/MainCommands.h"
#include "app/shell/ReportTemplates.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit146.h"
#include "app/shell/Unit147.h"
#include "app/shell/Unit148.h"
#include "app/shell/Unit65.h"
#include "app/shell/Unit91.h"
#include "app/shell/Unit92.h"
#include "app/shell/Unit93.h"
#include "platform/report/QRPDFDocumentFilter.h"
#include "platform/report/QRPreview.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "platform/ui/UiInput.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;

const bool kQtPlatform = testsupport::chooseQtPlatform();
const char16_t kStem[] = u"CARDSTEM001_1";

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

std::string pdfText(const fs::path& Pdf) { return run("pdftotext -layout -enc UTF-8 '" + Pdf.string() + "' - 2>&1"); }

std::vector<std::string> drawnTexts(const TQuickRep& Report) {
  std::vector<std::string> out;
  for (const TQRPreparedPage& page : Report.PreparedPages())
    for (const TQRDrawOp& op : page.Ops)
      if (op.Op == TQRDrawOp::Text) out.push_back(op.Str.toStdString());
  return out;
}

bool has(const std::vector<std::string>& Texts, const std::string& What) {
  return std::find(Texts.begin(), Texts.end(), What) != Texts.end();
}

// The position of the first What at or after From; Texts.size() when there is none.
size_t indexOf(const std::vector<std::string>& Texts, const std::string& What, size_t From = 0) {
  for (size_t i = From; i < Texts.size(); ++i)
    if (Texts[i] == What) return i;
  return Texts.size();
}

class RegistrationCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    CommandTargets().Clear();
    folder = testsupport::testDir("cards");
    entrytest::MakeFolderWithBook(folder / "database", u"IK", u"IK", u"24", kStem);
    module = std::make_unique<apptest::ScopedDataModule>(folder / "database");
    OpenBookTables(*m().tbl_Ikt, *m().tbl_Ikt_All, *m().tbl_Ikt_Ball, *m().tbl_Ikt_Tet, kStem);
    // Registration 1 with an item, a linked file and a stored file; 2 with none of them.
    registration(u"IK-0000001/24", u"Árvíztűrő tükörfúrógép ő ű", true, false);
    item(u"IK-0000001/24", u"Első tétel", u"B oszlop");
    linked(u"IK-0000001/24", u"levél.pdf", u"/srv/iratok");
    stored(u"IK-0000001/24", u"melléklet.docx");
    registration(u"IK-0000002/24", u"Üres iktatás", false, true);
    m().tbl_Ikt->First();
  }
  void TearDown() override {
    CommandTargets().Clear();
    reports.clear();
    if (form != nullptr && Form1 == form.get()) Form1 = nullptr;
    form.reset();
    module.reset();
    // The program's printer prints on paper again.
    ui::printer().setOutputFileName(QString());
    ui::printer().setOutputFormat(QPrinter::NativeFormat);
  }
  TDataModule2& m() { return **module; }

  void registration(const String& Isz, const String& Title, bool Cancelled, bool Disposed) {
    TDataSet& t = *m().tbl_Ikt;
    t.Append();
    t.FieldByName(u"ISZ")->SetAsString(Isz);
    t.FieldByName(u"CIM")->SetAsString(Title);
    t.FieldByName(u"TIP")->SetAsString(u"Bejövő levél");
    t.FieldByName(u"STORNO")->SetAsBoolean(Cancelled);
    t.FieldByName(u"SVE")->SetAsBoolean(Disposed);
    t.Post();
  }
  void item(const String& Isz, const String& A, const String& B) {
    TDataSet& t = *m().tbl_Ikt_Tet;
    t.Append();
    t.FieldByName(u"ISZ")->SetAsString(Isz);
    t.FieldByName(u"A")->SetAsString(A);
    t.FieldByName(u"B")->SetAsString(B);
    t.Post();
  }
  void linked(const String& Isz, const String& File, const String& Folder) {
    TDataSet& t = *m().tbl_Ikt_All;
    t.Append();
    t.FieldByName(u"ISZ")->SetAsString(Isz);
    t.FieldByName(u"FILE")->SetAsString(File);
    t.FieldByName(u"ELUT")->SetAsString(Folder);
    t.FieldByName(u"FTIP")->SetAsString(u"PDF dokumentum");
    t.FieldByName(u"FSIZE")->SetAsFloat(2048);
    t.Post();
  }
  void stored(const String& Isz, const String& File) {
    TDataSet& t = *m().tbl_Ikt_Ball;
    t.Append();
    t.FieldByName(u"ISZ")->SetAsString(Isz);
    t.FieldByName(u"FILE")->SetAsString(File);
    t.FieldByName(u"FTIP")->SetAsString(u"Word dokumentum");
    t.FieldByName(u"FSIZE")->SetAsFloat(512);
    t.Post();
  }
  // Narrows the registrations to one, as the record views do before printing.
  void only(const String& Isz) {
    m().tbl_Ikt->SetFilter(u"ISZ = " + FilterLiteral(Isz));
    m().tbl_Ikt->SetFiltered(true);
  }
  template <class T>
  T& make() {
    reports.push_back(std::make_unique<T>());
    return static_cast<T&>(*reports.back());
  }
  void showMainWindow() {
    form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    form->Show();
    base = dialogs.messages().size();
  }

  ui::ScriptedDialogs dialogs;
  fs::path folder;
  std::unique_ptr<apptest::ScopedDataModule> module;
  std::vector<std::unique_ptr<TQuickRep>> reports;
  std::unique_ptr<TForm1> form;
  size_t base = 0;
};

const std::vector<std::string> kItemHeads = {"Egyéb iktatási tételek", "Tétel - A", "Tétel - B", "Tétel - C",
                                             "Tétel - D"};
const std::vector<std::string> kLinkedHeads = {"Iktatáshoz társított fájlok", "Fájl", "Elérési út", "Fájl típus",
                                               "Fájl méret", "Lemez név", "Ut. mód. dátuma"};
const std::vector<std::string> kStoredHeads = {"Belső adatállományban tárolt fájlok", "Fájl", "Fájl típus",
                                               "Fájl méret"};

// The index just after the heading texts Heads, found in this order from From; Texts.size()
// when they are not there in a row.
size_t afterHeads(const std::vector<std::string>& Texts, const std::vector<std::string>& Heads, size_t From = 0) {
  size_t at = indexOf(Texts, Heads.front(), From);
  for (size_t k = 0; k < Heads.size(); ++k, ++at)
    if (at >= Texts.size() || Texts[at] != Heads[k]) return Texts.size();
  return at;
}

TEST_F(RegistrationCardTest, TheFullCardOfARegistrationWithoutItemsOrFilesPrintsEveryHeadingAndNoRows) {
  auto& card = make<TQuickReport65>();
  only(u"IK-0000002/24");
  card.Prepare();
  std::vector<std::string> t = drawnTexts(card);
  ASSERT_TRUE(has(t, "IK-0000002/24"));
  EXPECT_FALSE(has(t, "IK-0000001/24"));
  // Each heading follows the one before with nothing between: no rows under any of them.
  const size_t items = afterHeads(t, kItemHeads);
  ASSERT_LT(items, t.size());
  const size_t linkedFiles = afterHeads(t, kLinkedHeads, items);
  ASSERT_EQ(linkedFiles, items + kLinkedHeads.size());
  const size_t storedFiles = afterHeads(t, kStoredHeads, linkedFiles);
  ASSERT_EQ(storedFiles, linkedFiles + kStoredHeads.size());
  // After the last heading only the page footer: time of printing, "Velorin", "1", ". oldal",
  // the maker's line.
  ASSERT_EQ(t.size(), storedFiles + 5);
  EXPECT_EQ(t[storedFiles + 1], "Velorin");
  EXPECT_EQ(t[storedFiles + 2], "1");
  EXPECT_EQ(t[storedFiles + 3], ". oldal");
  for (const char* other : {"Első tétel", "levél.pdf", "melléklet.docx"}) EXPECT_FALSE(has(t, other)) << other;
  // The same read back from the PDF.
  const fs::path pdf = folder / "empty_card.pdf";
  TQRPDFDocumentFilter filter(rtl::fromUtf8(pdf.string()));
  card.ExportToFilter(filter);
  const std::string text = pdfText(pdf);
  for (const char* heading : {"Egyéb iktatási tételek", "Iktatáshoz társított fájlok", "Belső adatállományban tárolt fájlok",
                              "Üres iktatás", "1. oldal"})
    EXPECT_NE(text.find(heading), std::string::npos) << heading << "\n" << text;

  // The registration with rows prints each of them under its heading.
  only(u"IK-0000001/24");
  card.Prepare();
  t = drawnTexts(card);
  const size_t itemRow = afterHeads(t, kItemHeads);
  ASSERT_LT(itemRow + 1, t.size());
  EXPECT_EQ(t[itemRow], "Első tétel");
  EXPECT_EQ(t[itemRow + 1], "B oszlop");
  const size_t linkedRow = afterHeads(t, kLinkedHeads, itemRow);
  ASSERT_LT(linkedRow + 1, t.size());
  EXPECT_EQ(t[linkedRow], "levél.pdf");
  EXPECT_EQ(t[linkedRow + 1], "/srv/iratok");
  EXPECT_EQ(t[linkedRow + 2], "PDF dokumentum");
  const size_t storedRow = afterHeads(t, kStoredHeads, linkedRow);
  ASSERT_LT(storedRow + 1, t.size());
  EXPECT_EQ(t[storedRow], "melléklet.docx");
  EXPECT_EQ(t[storedRow + 1], "Word dokumentum");
}

TEST_F(RegistrationCardTest, TheThreeLevelsPrintTheirPartsForEveryRegistration) {
  auto& simple = make<TQuickReport92>();
  auto& medium = make<TQuickReport93>();
  auto& full = make<TQuickReport91>();
  for (TQuickRep* r : {static_cast<TQuickRep*>(&simple), static_cast<TQuickRep*>(&medium), static_cast<TQuickRep*>(&full)})
    r->Prepare();
  const auto s = drawnTexts(simple), md = drawnTexts(medium), f = drawnTexts(full);
  // Every level: both registrations with the Boolean texts of their flags.
  for (const auto* t : {&s, &md, &f}) {
    const size_t first = indexOf(*t, "IK-0000001/24");
    const size_t second = indexOf(*t, "IK-0000002/24");
    ASSERT_LT(second, t->size());
    ASSERT_LT(first, second);
    // Row 1: number, "Sztornózva:" and its value, "Selejtezve:" and its value.
    EXPECT_EQ((*t)[first + 1], "Sztornózva:");
    EXPECT_EQ((*t)[first + 2], "True");
    EXPECT_EQ((*t)[first + 4], "False");
    EXPECT_EQ((*t)[second + 2], "False");
    EXPECT_EQ((*t)[second + 4], "True");
  }
  EXPECT_FALSE(has(s, "Egyéb iktatási tételek"));
  EXPECT_FALSE(has(s, "Leírás:"));
  EXPECT_FALSE(has(s, "Első tétel"));
  // Medium: the description and items, each registration with its own items heading.
  EXPECT_EQ(std::count(md.begin(), md.end(), "Egyéb iktatási tételek"), 2);
  EXPECT_EQ(std::count(md.begin(), md.end(), "Leírás:"), 2);
  EXPECT_EQ(std::count(md.begin(), md.end(), "Első tétel"), 1);
  EXPECT_FALSE(has(md, "Iktatáshoz társított fájlok"));
  EXPECT_FALSE(has(md, "levél.pdf"));
  // The item comes under the first registration's heading, before the second registration.
  EXPECT_LT(indexOf(md, "Első tétel"), indexOf(md, "IK-0000002/24"));
  // Full: every heading once per registration, the files under the first one.
  for (const char* heading : {"Egyéb iktatási tételek", "Iktatáshoz társított fájlok", "Belső adatállományban tárolt fájlok"})
    EXPECT_EQ(std::count(f.begin(), f.end(), heading), 2) << heading;
  EXPECT_LT(indexOf(f, "melléklet.docx"), indexOf(f, "IK-0000002/24"));
  EXPECT_EQ(std::count(f.begin(), f.end(), "levél.pdf"), 1);
  // The lists' titles.
  for (const auto& [t, kind] : std::vector<std::pair<const std::vector<std::string>*, std::string>>{
           {&s, "/Egyszerűsített lista/"}, {&md, "/Közép szintű lista/"}, {&f, "/Teljes lista/"}}) {
    EXPECT_EQ((*t)[0], "Iktatás adatok listája");
    EXPECT_EQ((*t)[1], kind);
  }
}

TEST_F(RegistrationCardTest, TheDisposalListPreviewsOnlyTheDisposedRegistrationsAndTheToolButtonTheWholeBook) {
  showMainWindow();
  make<TQuickReport146>();
  make<TQuickReport147>();
  make<TQuickReport148>();
  make<TQuickReport91>();
  RegisterReportTemplates();
  form->Commands->UpdateStates();
  m().tbl_Ikt->SetFilter(u"TIP = 'Bejövő levél'");
  m().tbl_Ikt->SetFiltered(false);
  std::vector<std::string> shown;
  String caption;
  dialogs.onModal(u"QRPreview", [&](TForm& f) {
    auto& preview = dynamic_cast<TQRPreview&>(f);
    caption = preview.Caption();
    shown = drawnTexts(*QuickReport148);
    EXPECT_TRUE(ui::saveScreenshot(preview, rtl::fromUtf8((folder / "disposal_list.png").string())));
    preview.CloseButton->Click();
  });
  TMenuItem* item = form->Commands->MenuItem(u"Selejtezés > Selejtezési lista > Teljes");
  ASSERT_NE(item, nullptr);
  item->Action()->trigger();
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_EQ(dialogs.messages().size(), base);
  EXPECT_EQ(caption, u"Selejtezettként megjelölt iktatás adatok listája");
  EXPECT_TRUE(has(shown, "IK-0000002/24"));
  EXPECT_FALSE(has(shown, "IK-0000001/24"));
  EXPECT_TRUE(has(shown, "/Teljes lista/"));
  // The user's filter text and state are back.
  EXPECT_EQ(m().tbl_Ikt->Filter(), u"TIP = 'Bejövő levél'");
  EXPECT_FALSE(m().tbl_Ikt->Filtered());

  // SpeedButton19 lists the whole book at the full level.
  auto* button = dynamic_cast<TSpeedButton*>(form->FindComponent(u"SpeedButton19"));
  ASSERT_NE(button, nullptr);
  dialogs.onModal(u"QRPreview", [&](TForm& f) {
    auto& preview = dynamic_cast<TQRPreview&>(f);
    caption = preview.Caption();
    shown = drawnTexts(*QuickReport91);
    EXPECT_TRUE(ui::saveScreenshot(preview, rtl::fromUtf8((folder / "full_list.png").string())));
    preview.CloseButton->Click();
  });
  button->Click();
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_EQ(caption, u"Iktatás adatok listája");
  EXPECT_TRUE(has(shown, "IK-0000001/24"));
  EXPECT_TRUE(has(shown, "IK-0000002/24"));
  EXPECT_TRUE(fs::exists(folder / "disposal_list.png"));
  EXPECT_TRUE(fs::exists(folder / "full_list.png"));
}

TEST_F(RegistrationCardTest, TheFullCardPrintedFromThePreviewGoesToThePdfFileChosenInPrinterSetUp) {
  showMainWindow();
  auto& card = make<TQuickReport65>();
  RegisterReportTemplates();
  const fs::path pdf = folder / "register_sheet.pdf";
  // Printer set-up, through the main window's command: the user picks printing into a PDF
  // file, which the set-up dialog leaves on the program's printer.
  ui::printer().setOutputFormat(QPrinter::PdfFormat);
  ui::printer().setOutputFileName(QString::fromStdString(pdf.string()));
  dialogs.answerPrinterSetup(true);
  TMenuItem* setup = form->Commands->MenuItem(u"Beállítások > Nyomtató");
  ASSERT_NE(setup, nullptr);
  setup->Action()->trigger();
  EXPECT_EQ(dialogs.pending(), 0u);
  // The overview narrows the table to its registration and previews the card; the user prints.
  only(u"IK-0000001/24");
  int pages = 0;
  dialogs.onModal(u"QRPreview", [&](TForm& f) {
    auto& preview = dynamic_cast<TQRPreview&>(f);
    pages = preview.PageCount();
    EXPECT_TRUE(ui::saveScreenshot(preview, rtl::fromUtf8((folder / "register_sheet_preview.png").string())));
    ASSERT_TRUE(preview.PrintButton->Enabled());
    preview.PrintButton->Click();
    preview.CloseButton->Click();
  });
  ASSERT_TRUE(CommandTargets().Run(u"TQuickReport65"));
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_EQ(pages, card.PageCount());
  ASSERT_TRUE(fs::exists(pdf));
  const std::string text = pdfText(pdf);
  for (const char* s : {"Tárolt iktatás adatai", "IK-0000001/24", "Árvíztűrő tükörfúrógép ő ű", "Első tétel", "levél.pdf",
                        "melléklet.docx", "1. oldal", "Velorin"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  EXPECT_EQ(text.find("IK-0000002/24"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "register_sheet_preview.png"));
}

}  // namespace
