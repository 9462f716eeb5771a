// The program's main road, driven through the main window's commands on a fresh database as a
// user walks it: a document type added, the book "Bejövő 2024" created and chosen, an incoming
// document registered with an item, a linked file and a stored file, found again in the
// registry-number finder, looked at in the overview and its register sheet printed from the
// preview to a PDF file; the PDF's text holds what was registered. Every step leaves a picture
// in the test's work folder.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QImage>
#include <QPrinter>

#include <gtest/gtest.h>

#include "app/registration/RegistryBook.h"
#include "app/registration/Unit26.h"
#include "app/registration/Unit27.h"
#include "app/registration/Unit28.h"
#include "app/registration/Unit29.h"
#include "app/registration/Unit33.h"
#include "app/registration/Unit35.h"
#include "app/registration/Unit57.h"
#include "app/registration/Unit58.h"
#include "app/shell/CommandTable.h"
#include "app/shell/MasterDataForm.h"
#include "app/shell/ReportTemplates.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit4.h"
#include "app/shell/Unit65.h"
#include "app/shell/Unit75.h"
#include "platform/report/QRPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/ShortFolder.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;

const bool kQtPlatform = testsupport::chooseQtPlatform();

String u16(const fs::path& Path) { return rtl::fromUtf8(Path.string()); }

using testsupport::ShortFolder;

// The text of a PDF file as pdftotext reads it (empty when it cannot).
std::string pdfText(const fs::path& Pdf, const fs::path& Out) {
  const std::string command = "pdftotext -enc UTF-8 '" + Pdf.string() + "' '" + Out.string() + "'";
  if (std::system(command.c_str()) != 0) return std::string();
  std::ifstream in(Out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char16_t kTitle[] = u"Tűzvédelmi szabályzat ősszel";
const char16_t kItem[] = u"Alaprajz melléklet";
const char16_t kNumber[] = u"IK-0000001-0000001-24";

class MainRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    CommandTargets().Clear();
    work_ = testsupport::testDir("road_");
    shots_ = work_ / "shots";
    fs::create_directories(shots_);
    // A fresh database folder: the program makes the fixed tables, the main window opens them.
    data_ = std::make_unique<apptest::ScopedDataModule>(work_ / "database", false);
    main_ = std::make_unique<TForm1>();
    main_->FormCreate(main_.get());
    // The forms of the road, each made once and offered to the commands by its class name,
    // as the program's creation table does.
    form4_ = std::make_unique<TForm4>();
    form26_ = std::make_unique<TForm26>();
    form27_ = std::make_unique<TForm27>();
    form28_ = std::make_unique<TForm28>();
    form29_ = std::make_unique<TForm29>();
    // The data module finds the entry form through the application, its owner.
    form33_.reset(new TForm33(Application.get()));
    form35_ = std::make_unique<TForm35>();
    form57_ = std::make_unique<TForm57>();
    form58_ = std::make_unique<TForm58>();
    report65_ = std::make_unique<TQuickReport65>();
    form75_ = std::make_unique<TForm75>();
    RegisterMasterDataForms();
    RegisterRegistryBookForms();
    RegisterEntryForm();
    RegisterReportTemplates();
    for (TForm* f : std::initializer_list<TForm*>{form35_.get(), form57_.get(), form58_.get()}) {
      CommandTargets().RegisterForm(f->ClassName(), [f] { return f; });
    }
    main_->Show();
  }
  void TearDown() override {
    CommandTargets().Clear();
    Application->OnException = nullptr;
    main_->Hide();
    // The program's printer prints on paper again.
    ui::printer().setOutputFileName(QString());
    ui::printer().setOutputFormat(QPrinter::NativeFormat);
    report65_.reset();
    form58_.reset();
    form75_.reset();
    form57_.reset();
    form35_.reset();
    form33_.reset();
    form29_.reset();
    form28_.reset();
    form27_.reset();
    form26_.reset();
    form4_.reset();
    if (Form1 == main_.get()) Form1 = nullptr;
    main_.reset();
    data_.reset();
    Form4 = nullptr;
    Form26 = nullptr;
    Form27 = nullptr;
    Form28 = nullptr;
    Form29 = nullptr;
    Form33 = nullptr;
    Form35 = nullptr;
    Form57 = nullptr;
    Form58 = nullptr;
    QuickReport65 = nullptr;
    Form75 = nullptr;
  }

  // Chooses the menu item as the user does.
  void choose(const String& Path) {
    main_->Commands->UpdateStates();
    TMenuItem* item = main_->Commands->MenuItem(Path);
    ASSERT_NE(item, nullptr) << rtl::toUtf8(Path);
    ASSERT_TRUE(item->Enabled()) << rtl::toUtf8(Path);
    item->Action()->trigger();
  }
  void shot(TControl& Control, const std::string& Name) {
    const fs::path file = shots_ / Name;
    EXPECT_TRUE(ui::saveScreenshot(Control, u16(file))) << Name;
    EXPECT_FALSE(QImage(QString::fromStdString(file.string())).isNull()) << Name;
  }
  TDataModule2& m() { return **data_; }

  fs::path work_, shots_;
  ui::ScriptedDialogs dialogs_;
  std::unique_ptr<apptest::ScopedDataModule> data_;
  std::unique_ptr<TForm1> main_;
  std::unique_ptr<TForm4> form4_;
  std::unique_ptr<TForm26> form26_;
  std::unique_ptr<TForm27> form27_;
  std::unique_ptr<TForm28> form28_;
  std::unique_ptr<TForm29> form29_;
  std::unique_ptr<TForm33> form33_;
  std::unique_ptr<TForm35> form35_;
  std::unique_ptr<TForm57> form57_;
  std::unique_ptr<TForm58> form58_;
  std::unique_ptr<TQuickReport65> report65_;
  std::unique_ptr<TForm75> form75_;
};

TEST_F(MainRoadTest, RegisterFindLookAtAndPrintTheRegisterSheetToPdf) {
  shot(*main_, "01_main_window.png");

  // A document type, typed into the type editor's grid.
  dialogs_.onModal(u"Form4", [&](TForm& f) {
    TForm4& types = static_cast<TForm4&>(f);
    types.DBNavigator1->BtnClick(nbInsert);
    m().tbl_T_Tip->FieldByName(u"TIP")->SetAsString(u"Bejövő levél");
    types.DBNavigator1->BtnClick(nbPost);
    shot(f, "02_type_editor.png");
    types.BitBtn1->Click();
  });
  choose(u"Adatbázis karbantartás > Törzsadatok > Típus");

  // The book "Bejövő 2024" with prefix IK and suffix 24, created and chosen.
  dialogs_.onModal(u"Form26", [&](TForm& f) {
    form26_->Edit1->SetText(u"Bejövő 2024");
    form26_->Edit2->SetText(u"IK");
    form26_->Edit3->SetText(u"24");
    shot(f, "03_book_creation.png");
    form26_->BitBtn2->Click();
    form26_->BitBtn1->Click();
  });
  choose(u"Adatbázis karbantartás > Iktató könyv > Létrehozás");
  dialogs_.onModal(u"Form29", [&](TForm& f) {
    TVuvTable& books = *m().tbl_Iktkonyv;
    for (books.First(); !books.Eof() && books.FieldByName(u"AZ")->AsString() != u"Bejövő 2024";) books.Next();
    shot(f, "04_book_choice.png");
    form29_->BitBtn2->Click();
    form29_->BitBtn1->Click();
  });
  choose(u"Adatbázis karbantartás > Iktató könyv > Választás");
  ASSERT_EQ(main_->v_iktkonyv, u"Bejövő 2024");
  EXPECT_EQ(main_->StatusBar1->Panels(1).Text(), u"Iktató könyv: Bejövő 2024.");

  // The incoming document with an item, a linked file and a stored file.
  fs::create_directories(work_ / "docs");
  const ShortFolder shortDocs(work_ / "docs");
  const fs::path docs = shortDocs.path();
  std::ofstream(work_ / "docs" / "kerelem.pdf") << "%PDF-1.4 kérelem";
  std::ofstream(work_ / "docs" / "jegyzokonyv.txt") << "Jegyzőkönyv a bejárásról";
  String stored;
  dialogs_.onModal(u"Form33", [&](TForm& f) {
    form33_->Edit1->SetText(kTitle);
    form33_->DBLookupComboBox1->SelectItem(0);
    TVuvTable& items = *m().tbl_Ikt_Tet_tmp;
    items.Append();
    items.FieldByName(u"A")->SetAsString(kItem);
    items.Post();
    dialogs_.chooseFiles({u16(docs / "kerelem.pdf")});
    form33_->BitBtn5->Click();
    dialogs_.chooseFiles({u16(docs / "jegyzokonyv.txt")});
    form33_->BitBtn6->Click();
    for (int page = 0; page < 4; ++page) {
      form33_->PageControl1->SetActivePageIndex(page);
      shot(f, "05_entry_page" + std::to_string(page + 1) + ".png");
    }
    form33_->BitBtn2->Click();
    stored = dialogs_.messages().back().Text;
    // A second document after it, with nothing attached.
    form33_->Edit1->SetText(u"Meghívó");
    form33_->DBLookupComboBox1->SelectItem(0);
    form33_->BitBtn2->Click();
    form33_->BitBtn1->Click();
  });
  choose(u"Adatbázis karbantartás > Iktatás > Iktatás");
  EXPECT_EQ(stored, String(u"Adatok tárolása megtörtént !   Iktató szám: ") + kNumber);
  EXPECT_EQ(dialogs_.messages().back().Text, u"Adatok tárolása megtörtént !   Iktató szám: IK-0000002-0000001-24");

  // The registrations as the user left them: narrowed to incoming letters, on the second one.
  TVuvTable& ikt = *m().tbl_Ikt;
  ikt.Refresh();
  ikt.SetFilter(u"TIP = 'Bejövő levél'");
  ikt.SetFiltered(true);
  ikt.Last();
  ASSERT_EQ(ikt.FieldByName(u"ISZ")->AsString(), u"IK-0000002-0000001-24");
  const String filterBefore = ikt.Filter();
  const bool filteredBefore = ikt.Filtered();
  const String indexBefore = ikt.IndexName();

  // The printer chosen in printer set-up writes a PDF file: the user picks printing into a
  // file, which the set-up dialog leaves on the program's printer.
  const fs::path pdf = work_ / "register_sheet.pdf";
  ui::printer().setOutputFormat(QPrinter::PdfFormat);
  ui::printer().setOutputFileName(QString::fromStdString(pdf.string()));
  dialogs_.answerPrinterSetup(true);
  choose(u"Beállítások > Nyomtató");
  EXPECT_EQ(dialogs_.pending(), 0u);

  // Found by its number typed key by key, looked at with "Megtekint", and its register sheet
  // printed from the preview.
  String found, shown;
  int pages = 0;
  dialogs_.onModal(u"Form57", [&](TForm& f) {
    ui::typeText(*form57_->Edit1, u"IK-0000001");
    found = ikt.FieldByName(u"ISZ")->AsString();
    shot(f, "06_finder.png");
    dialogs_.onModal(u"Form58", [&](TForm& overview) {
      shown = ikt.FieldByName(u"ISZ")->AsString();
      for (int page = 0; page < 4; ++page) {
        form58_->PageControl1->SetActivePageIndex(page);
        shot(overview, "07_overview_page" + std::to_string(page + 1) + ".png");
      }
      form58_->PageControl1->SetActivePageIndex(0);
      dialogs_.onModal(u"QRPreview", [&](TForm& p) {
        auto& preview = dynamic_cast<TQRPreview&>(p);
        pages = preview.PageCount();
        shot(preview, "08_preview.png");
        ASSERT_TRUE(preview.PrintButton->Enabled());
        preview.PrintButton->Click();
        preview.CloseButton->Click();
      });
      form58_->SpeedButton2->Click();
      form58_->BitBtn1->Click();
    });
    form57_->BitBtn2->Click();
    form57_->BitBtn1->Click();
  });
  choose(u"Keresés > Iktatás > Iktatási szám");
  EXPECT_EQ(dialogs_.pending(), 0u);
  EXPECT_EQ(found, kNumber);
  EXPECT_EQ(shown, kNumber);
  EXPECT_GE(pages, 1);

  // The register sheet as the PDF file holds it.
  ASSERT_TRUE(fs::exists(pdf));
  const std::string text = pdfText(pdf, work_ / "register_sheet.txt");
  for (const String& s : {String(kNumber), String(kTitle), String(kItem), String(u"kerelem.pdf"),
                          String(u"jegyzokonyv.txt"), String(u"1. oldal")})
    EXPECT_NE(text.find(rtl::toUtf8(s)), std::string::npos) << rtl::toUtf8(s) << "\n" << text;

  EXPECT_EQ(text.find("Meghívó"), std::string::npos);  // the sheet of that registration alone

  // The registrations as before: the same filter and order, on the registration found.
  EXPECT_EQ(ikt.Filter(), filterBefore);
  EXPECT_EQ(ikt.Filtered(), filteredBefore);
  EXPECT_EQ(ikt.IndexName(), indexBefore);
  EXPECT_EQ(ikt.RecordCount(), 2);
  EXPECT_EQ(ikt.FieldByName(u"ISZ")->AsString(), kNumber);
  EXPECT_EQ(dialogs_.unanswered().size(), 0u);
}

}  // namespace
