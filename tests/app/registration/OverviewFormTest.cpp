// The registration overview on the book "IK": the current registration shown read-only with its
// items and files, the counters and refresh buttons, the filter kept around the form's life,
// printing through the registration card's preview with filter and registration back afterwards,
// saving a stored file to disk, opening a linked file through the desktop launcher, and pictures
// of the four pages.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QPrinter>

#include "app/registration/Unit58.h"
#include "app/shell/ReportTemplates.h"
#include "app/shell/Unit65.h"
#include "platform/report/QRPreview.h"
#include "platform/ui/Dialogs.h"
#include "app/shell/CommandTable.h"
#include "platform/shell/Launcher.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/app/registration/ViewFixture.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;
using viewtest::readBytes;
using viewtest::u16;
using viewtest::writeBytes;

// The three numbers rise in the order the navigator test walks them. Sorted by title the third,
// "Harmadik", falls between the other two, so tests that set the CIM index get a different row
// order.
const char16_t kFirst[] = u"IK-0000001-0000001-24";
const char16_t kSecond[] = u"IK-0000002-0000001-24";
const char16_t kThird[] = u"IK-0000003-0000001-24";

// Every byte value, then a longer run that is not a repetition of them.
std::string sampleBytes(std::size_t Length) {
  // The first 256 bytes are appended whatever Length says, so a request below 256 still returns
  // 256 bytes. They include zero, carriage return and line feed, which a text-mode or
  // zero-terminated copy would damage.
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  std::uint32_t x = 2463534242u;
  while (s.size() < Length) {
    // A 32-bit xorshift step: it relies on unsigned wrap-around, and a nonzero state never becomes
    // zero. With the fixed start value each run yields the same bytes, so a mismatch can be
    // reproduced.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s.push_back(static_cast<char>(x & 0xFF));
  }
  return s;
}

// The text of a PDF file as poppler's pdftotext reads it.
std::string pdfText(const fs::path& Pdf) {
  std::string out;
  // The quotes keep a path with spaces in one piece. Error output is merged into the text, so the
  // messages of pdftotext appear in the failing assertion that prints it. If the pipe can't be
  // opened the result is empty.
  FILE* p = ::popen(("pdftotext -layout -enc UTF-8 '" + Pdf.string() + "' - 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Each test starts with three registrations. The second has two items and one linked file, the
// first and third have neither, and no stored files exist until a test adds them. The form is
// created hidden; tests show it through showOn.
class OverviewFormTest : public viewtest::ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    addRegistration(kFirst, u"Első levél őrző");
    addRegistration(kSecond, u"Második űrlap");
    // The two flags come back in the navigator test, where DBText1 shows "True" and DBText2
    // "False" for this registration.
    addRegistration(kThird, u"Harmadik", true, false);
    addItem(kSecond, u"melléklet 1");
    addItem(kSecond, u"melléklet 2");
    addLinkedFile(kSecond, u"szerződés.pdf", u"/srv/iratok");
    form_ = std::make_unique<TForm58>(Application.get());
  }
  void TearDown() override {
    // The registered actions and forms capture locals of the test body by reference, and those are
    // gone by now, so the names must not stay registered. This runs after every test, also after
    // those that registered nothing.
    CommandTargets().Unregister(u"TQuickReport65");
    CommandTargets().Unregister(u"TForm97");
    // Many tests end with the form still showing. Closing puts the earlier filter back on the
    // table, so it has to happen while the base fixture's tables still exist.
    if (form_->Showing()) form_->Close();
    form_.reset();
    ViewFixture::TearDown();
  }
  TForm58& f() { return *form_; }
  // Reads the number from the table, not from the form, so a test can tell where the table itself
  // stands apart from what the controls display.
  String current() { return m().tbl_Ikt->FieldByName(u"ISZ")->AsString(); }
  void showOn(const String& Isz) {
    // The table is positioned before the form is shown, because the form displays whatever row is
    // current. The call is also used while the form is already showing, to move it to another
    // registration.
    goTo(Isz);
    f().Show();
  }
  // The dialog's chosen file: a path under the work folder.
  fs::path target(const std::string& Name) {
    // The folder is made but not the file. The cancelled-save test depends on the folder being
    // empty at the start.
    const fs::path dir = testsupport::testDir("save_");
    return dir / Name;
  }

  std::unique_ptr<TForm58> form_;
};

TEST_F(OverviewFormTest, ShowsTheCurrentRegistrationReadOnlyOnFourPages) {
  showOn(kSecond);
  EXPECT_EQ(f().Caption(), u"Iktatás adatok áttekintése:");
  EXPECT_EQ(f().PageControl1->ActivePage(), f().TabSheet1);
  EXPECT_EQ(f().DBEdit1->Text(), kSecond);
  EXPECT_EQ(f().DBEdit2->Text(), u"Második űrlap");
  EXPECT_EQ(f().DBEdit4->Text(), u"2024.03.15");
  EXPECT_EQ(f().DBEdit17->Text(), u"2024.04.30");
  EXPECT_EQ(f().DBLookupComboBox1->Text(), u"Bejövő levél");
  // The counters are, in order, registrations in the table, then items, linked files and stored
  // files of the current registration.
  EXPECT_EQ(f().Label2->Caption(), u"3");
  EXPECT_EQ(f().Label4->Caption(), u"2");
  EXPECT_EQ(f().Label6->Caption(), u"1");
  EXPECT_EQ(f().Label8->Caption(), u"0");
  EXPECT_EQ(f().DBGrid1->RowCount(), 2);
  EXPECT_EQ(f().DBGrid1->ColumnTitle(0), u"Tétel - A");
  EXPECT_EQ(f().DBGrid2->CellText(0, 0), u"szerződés.pdf");
  EXPECT_EQ(f().DBGrid2->ColumnTitle(1), u"Elérési út");
  EXPECT_EQ(f().DBGrid3->ColumnTitle(2), u"Fájl méret [byte]");

  // Nothing can be changed: not a field, not a grid cell, no navigator inserts or deletes.
  const auto everyControlReadOnly = [&] {
    for (TDBEdit* e : {f().DBEdit1, f().DBEdit12, f().DBEdit17}) EXPECT_TRUE(e->ReadOnly()) << rtl::toUtf8(e->Name());
    // Each control is tested against the three data-bound types; one of another type passes
    // through without a check.
    for (TWinControl* c : f().ChangeableControls()) {
      if (auto* e = dynamic_cast<TDBEdit*>(c)) {
        EXPECT_TRUE(e->ReadOnly()) << rtl::toUtf8(e->Name());
      }
      if (auto* b = dynamic_cast<TDBLookupComboBox*>(c)) {
        EXPECT_TRUE(b->ReadOnly()) << rtl::toUtf8(b->Name());
      }
      if (auto* mm = dynamic_cast<TDBMemo*>(c)) {
        EXPECT_TRUE(mm->ReadOnly()) << rtl::toUtf8(mm->Name());
      }
    }
    for (TDBGrid* g : {f().DBGrid1, f().DBGrid2, f().DBGrid3}) EXPECT_TRUE(g->ReadOnly()) << rtl::toUtf8(g->Name());
  };
  everyControlReadOnly();
  for (TDBNavigator* n : {f().DBNavigator1, f().DBNavigator2, f().DBNavigator3, f().DBNavigator4}) {
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast, nbRefresh}) EXPECT_TRUE(n->ButtonVisible(b)) << rtl::toUtf8(n->Name());
    for (TNavigateBtn b : {nbInsert, nbDelete, nbEdit, nbPost, nbCancel}) EXPECT_FALSE(n->ButtonVisible(b)) << rtl::toUtf8(n->Name());
  }
  EXPECT_EQ(f().FindComponent(u"BitBtn3"), nullptr);  // no "Módosít"
  EXPECT_EQ(f().FindComponent(u"BitBtn4"), nullptr);  // no file buttons
  EXPECT_EQ(f().FindComponent(u"BitBtn6"), nullptr);
  EXPECT_EQ(f().Fjlmentse1->Caption(), u"Fájl mentése");
  EXPECT_EQ(f().DBGrid3->PopupMenu(), f().PopupMenu1);
  EXPECT_EQ(f().SpeedButton2->Hint(), u"Nyomtatás|Adatok nyomtatása !");

  int page = 1;
  for (TTabSheet* p : {f().TabSheet1, f().TabSheet2, f().TabSheet3, f().TabSheet4}) {
    f().PageControl1->SetActivePage(p);
    screenshot(f(), "form58_page" + std::to_string(page++) + ".png");
  }

  // The navigator walks on; the view and the detail counters follow, a cancelled registration
  // stays as read-only as any other.
  f().DBNavigator4->BtnClick(nbNext);
  // The next row after the second in number order is the third, which has no items or linked
  // files, so its counters drop from 2 and 1 to 0.
  EXPECT_EQ(f().DBEdit1->Text(), kThird);
  EXPECT_EQ(f().DBText1->Caption(), u"True");
  EXPECT_EQ(f().DBText2->Caption(), u"False");
  EXPECT_EQ(f().Label4->Caption(), u"0");
  EXPECT_EQ(f().Label6->Caption(), u"0");
  everyControlReadOnly();
  f().DBNavigator4->BtnClick(nbFirst);
  EXPECT_EQ(f().DBEdit2->Text(), u"Első levél őrző");
  everyControlReadOnly();
  // Browse state shows that walking and looking did not put the table into edit or insert mode.
  EXPECT_EQ(m().tbl_Ikt->State(), dsBrowse);
}

TEST_F(OverviewFormTest, RefreshButtonsBringInWhatAnotherSessionAdded) {
  showOn(kSecond);
  // A second session on the same database folder with its own table objects, so its posts reach
  // the form's tables through the files and not through shared memory.
  entrytest::Workstation other(folder_ / "db", u"IK");
  TVuvTable& ikt = *other.Tables().Ikt;
  ikt.Insert();
  ikt.FieldByName(u"ISZ")->SetAsString(u"IK-0000004-0000001-24");
  ikt.FieldByName(u"CIM")->SetAsString(u"Negyedik");
  ikt.Post();
  TVuvTable& items = *other.Tables().Ikt_Tet;
  items.Insert();
  items.FieldByName(u"ISZ")->SetAsString(kSecond);
  items.FieldByName(u"A")->SetAsString(u"harmadik tétel");
  items.Post();

  // Each navigator refreshes its own table: the registrations go from 3 to 4 here, and the items
  // of the second registration from 2 to 3 with DBNavigator1 below. The current row must survive
  // both.
  f().DBNavigator4->BtnClick(nbRefresh);
  EXPECT_EQ(f().Label2->Caption(), u"4");
  f().DBNavigator1->BtnClick(nbRefresh);
  EXPECT_EQ(f().Label4->Caption(), u"3");
  EXPECT_EQ(f().DBGrid1->RowCount(), 3);
  EXPECT_EQ(current(), kSecond);
}

TEST_F(OverviewFormTest, TheFilterInForceWhenShownIsBackAfterClosing) {
  TVuvTable& ikt = *m().tbl_Ikt;
  ikt.SetFilter(u"CIM <> 'Harmadik'");
  // Of the three titles the filter drops "Harmadik", which leaves the count of 2 expected after
  // showing.
  ikt.SetFiltered(true);
  showOn(kFirst);
  EXPECT_EQ(f().Label2->Caption(), u"2");
  // Another filter set while the overview shows (as the filter builder does) goes with it.
  ikt.SetFilter(u"CIM = 'Harmadik'");
  // Text and switch are both changed, so the checks after closing prove that each of them is
  // restored.
  ikt.SetFiltered(false);
  f().BitBtn1->Click();
  EXPECT_FALSE(f().Showing());
  EXPECT_EQ(ikt.Filter(), u"CIM <> 'Harmadik'");
  EXPECT_TRUE(ikt.Filtered());
}

TEST_F(OverviewFormTest, TheFilterButtonOpensTheFilterBuilderOnlyWhereTheProgramHasOne) {
  showOn(kFirst);
  EXPECT_FALSE(f().SpeedButton1->Enabled());
  f().Close();

  TForm builder(Application.get(), u"Form97");
  // The registration hands out a pointer to the local builder, which therefore has to outlive the
  // click below. The overview was closed first so that the next Show sees the new registration.
  CommandTargets().RegisterForm(u"TForm97", [&builder] { return &builder; });
  bool shown = false;
  dialogs_.onModal(u"Form97", [&](TForm& Form) {
    shown = true;
    Form.Close();
  });
  showOn(kFirst);
  EXPECT_TRUE(f().SpeedButton1->Enabled());
  f().SpeedButton1->Click();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(dialogs_.messages().empty());
}

// Printing shows the card of the current registration alone; afterwards the filter and the
// registration are as before, also when a finder left another index on the table.
TEST_F(OverviewFormTest, PrintingShowsTheRegistrationAloneAndComesBackToIt) {
  struct Case {
    const char16_t* Index;
    const char16_t* Filter;
    bool Filtered;
  };
  // The second registration passes each filter that is in force, so showOn can find it. The last
  // filter matches no row: if the form switched it on by mistake, the registration would vanish
  // from view.
  const Case cases[] = {
      {u"ISZ", u"", false},
      {u"CIM", u"", false},  // a finder's index: the titles' order differs from the numbers'
      {u"CIM", u"CIM <> 'Első levél őrző'", true},
      {u"HIDO", u"CIM = 'x'", false},  // a filter text that is not in force stays so
  };
  std::vector<String> printedRows;
  String printedFilter;
  bool printedFiltered = false;
  // This action takes the place of the report and records the table's state at the moment of
  // printing. Walking to the end moves the cursor off the row, so the form has to find its way
  // back by itself.
  CommandTargets().RegisterAction(u"TQuickReport65", [&] {
    TVuvTable& ikt = *m().tbl_Ikt;
    printedFilter = ikt.Filter();
    printedFiltered = ikt.Filtered();
    printedRows.clear();
    // The report walks the table as it prints.
    for (ikt.First(); !ikt.Eof(); ikt.Next()) printedRows.push_back(ikt.FieldByName(u"ISZ")->AsString());
  });
  TVuvTable& ikt = *m().tbl_Ikt;
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(String(c.Index) + u" " + c.Filter));
    ikt.SetIndexName(c.Index);
    ikt.SetFilter(c.Filter);
    ikt.SetFiltered(c.Filtered);
    // Index and filter are set before showing, since the form must remember what is in force when
    // it opens and return to that after printing.
    showOn(kSecond);
    f().SpeedButton2->Click();
    EXPECT_EQ(printedFilter, u"ISZ = '" + String(kSecond) + u"'");
    EXPECT_TRUE(printedFiltered);
    // One row is expected even in the cases whose own filter would let two or three through,
    // because the print filter replaces the earlier one for the time of the report.
    EXPECT_EQ(printedRows, std::vector<String>{kSecond});
    EXPECT_EQ(ikt.Filter(), c.Filter);
    EXPECT_EQ(ikt.Filtered(), c.Filtered);
    EXPECT_EQ(ikt.IndexName(), c.Index);
    EXPECT_EQ(current(), kSecond);
    EXPECT_EQ(f().DBEdit1->Text(), kSecond);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    f().Close();
  }
  ikt.SetIndexName(u"ISZ");
}

TEST_F(OverviewFormTest, AFailingPreviewStillPutsFilterAndRegistrationBack) {
  TVuvTable& ikt = *m().tbl_Ikt;
  ikt.SetIndexName(u"CIM");
  // The exception must reach the caller, yet filter, position and mouse cursor have to be restored
  // on the way out. Restoring after the call as a plain next step would be skipped here.
  CommandTargets().RegisterAction(u"TQuickReport65", [] { throw Exception(u"printer gone"); });
  showOn(kFirst);
  EXPECT_THROW(f().SpeedButton2->Click(), Exception);
  EXPECT_EQ(ikt.Filter(), u"");
  EXPECT_FALSE(ikt.Filtered());
  EXPECT_EQ(current(), kFirst);
  EXPECT_EQ(Screen->Cursor(), crDefault);
  ikt.SetIndexName(u"ISZ");
}

TEST_F(OverviewFormTest, TheSelectedStoredFileIsSavedByteForByte) {
  const std::string one = sampleBytes(70000);
  // Cutting 100 bytes off the front leaves 2900 bytes that begin with the value 100, while the
  // other file begins with 0. Saving the wrong row is therefore seen from the first byte.
  const std::string two = sampleBytes(3000).substr(100);
  addStoredFile(kSecond, u"egy.bin", one);
  addStoredFile(kSecond, u"kettő.bin", two);
  const fs::path storage = testsupport::testDir("storage_");
  TVuvTable& config = *m().tbl_Config;
  config.Insert();
  // This configuration row supplies the folder in which the save dialog is expected to open,
  // checked below as InitialDir.
  config.FieldByName(u"A")->SetAsString(u"TART");
  config.FieldByName(u"B")->SetAsString(u16(storage));
  config.Post();
  showOn(kSecond);
  EXPECT_EQ(f().Label8->Caption(), u"2");
  // The second row of the grid is selected.
  ASSERT_TRUE(m().tbl_Ikt_Ball->Locate(u"FILE", Variant(String(u"kettő.bin")), TLocateOptions()));
  const fs::path out = target("kimentve.bin");
  // The answer must be queued before the click, because the dialog is run inside it.
  dialogs_.chooseFiles({u16(out)});
  f().Fjlmentse1->Click();
  ASSERT_EQ(dialogs_.fileDialogs().size(), 1u);
  const auto& shown = dialogs_.fileDialogs().back();
  EXPECT_TRUE(shown.Save);
  EXPECT_EQ(shown.InitialDir, u16(storage));
  EXPECT_EQ(shown.Filter, f().SaveDialog1->Filter);
  EXPECT_FALSE(f().SaveDialog1->HasOption(ofOverwritePrompt));
  EXPECT_EQ(readBytes(out), two);
  EXPECT_TRUE(dialogs_.messages().empty());

  // An existing, longer file of the chosen name is replaced without a question.
  writeBytes(out, std::string(200000, 'x'));
  ASSERT_TRUE(m().tbl_Ikt_Ball->Locate(u"FILE", Variant(String(u"egy.bin")), TLocateOptions()));
  dialogs_.chooseFiles({u16(out)});
  f().Fjlmentse1->Click();
  EXPECT_EQ(readBytes(out), one);
  EXPECT_TRUE(dialogs_.messages().empty());
}

TEST_F(OverviewFormTest, ACancelledSaveDialogWritesNothingAndProposesTheStoredName) {
  addStoredFile(kSecond, u"jelentés.docx", "tartalom");
  showOn(kSecond);
  const fs::path out = target("nem.bin");
  dialogs_.cancelFile();
  f().Fjlmentse1->Click();
  // The proposed name is set before the dialog runs, so it can still be read after the cancel.
  EXPECT_EQ(f().SaveDialog1->FileName, u"jelentés.docx");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_empty(out.parent_path()));
  // Without a storage folder the dialog starts in the home folder.
  const char* home = std::getenv("HOME");
  ASSERT_EQ(dialogs_.fileDialogs().size(), 1u);
  EXPECT_EQ(dialogs_.fileDialogs().back().InitialDir,
            home != nullptr && *home != '\0' ? rtl::fromUtf8(home) : String(u"/"));
}

TEST_F(OverviewFormTest, ARegistrationWithoutStoredFilesHasNothingToSave) {
  // The stored file belongs to another registration, so the table as a whole is not empty. The
  // message must depend on the files of the current registration.
  addStoredFile(kFirst, u"másik.bin", "x");
  showOn(kSecond);
  f().Fjlmentse1->Click();
  EXPECT_EQ(lastMessage(), u"Nincs belső adatállományban tárolt fájl ehhez az iktatáshoz !!!");
  EXPECT_EQ(lastCaption(), u"Figyelem:");
  EXPECT_TRUE(dialogs_.fileDialogs().empty());
}

TEST_F(OverviewFormTest, ASaveIntoAMissingFolderFailsAndWritesNothing) {
  addStoredFile(kSecond, u"a.bin", "abc");
  showOn(kSecond);
  // The subfolder is never created, so opening the output file fails. The failure must come out as
  // an exception and not pass silently.
  const fs::path out = target("nincs") / "a.bin";
  dialogs_.chooseFiles({u16(out)});
  EXPECT_THROW(f().Fjlmentse1->Click(), Exception);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(OverviewFormTest, ALinkedFileGoesToTheLauncherAsItsFolderAndName) {
  // The name holds a space, a quote and characters a shell would act on. The launcher must receive
  // it unchanged, as one string.
  addLinkedFile(kFirst, u"a b'c;$(x).txt", u"/srv/közös mappa");
  // For the root folder the joined path must be "/gyökér.txt", without a doubled slash.
  addLinkedFile(kThird, u"gyökér.txt", u"/");
  shell::RecordingLauncher launcher;
  // Declared after the recorder, so it is destroyed before the object it refers to.
  shell::ScopedLauncher scoped(launcher);
  showOn(kFirst);
  f().DBGrid2->DoDblClick();
  showOn(kSecond);
  f().DBGrid2DblClick(f().DBGrid2);
  f().DBNavigator4->BtnClick(nbNext);
  f().DBGrid2DblClick(f().DBGrid2);
  EXPECT_EQ(launcher.Targets,
            (std::vector<String>{u"/srv/közös mappa/a b'c;$(x).txt", u"/srv/iratok/szerződés.pdf", u"/gyökér.txt"}));
  EXPECT_TRUE(dialogs_.messages().empty());

  // The opener's failure is told; an empty list opens nothing.
  launcher.Result = shell::kNoAssociation;
  // The form still stands on the third registration, whose file was launched successfully just
  // before; the launcher's result alone has changed.
  f().DBGrid2DblClick(f().DBGrid2);
  EXPECT_EQ(lastMessage(), u"A fájl nem található vagy nincs telepítve a megnyitására szolgáló program !!!");
  EXPECT_EQ(lastCaption(), u"Figyelem:");
  f().Close();
  addRegistration(u"IK-0000005-0000001-24", u"Üres");
  showOn(u"IK-0000005-0000001-24");
  // The launcher is still set to fail, so the different message and the unchanged number of
  // targets together show that it was not called for an empty list.
  const std::size_t before = launcher.Targets.size();
  f().DBGrid2DblClick(f().DBGrid2);
  EXPECT_EQ(lastMessage(), u"Nincs az iktatáshoz társítva fájl !!!");
  EXPECT_EQ(launcher.Targets.size(), before);
}

TEST_F(OverviewFormTest, TheMainWindowsCommandAndToolButtonOpenTheOverview) {
  // The command receives a plain pointer while the fixture keeps ownership. TearDown does not
  // remove this name, so the test does it at its end.
  CommandTargets().RegisterForm(u"TForm58", [this] { return static_cast<TForm*>(form_.get()); });
  goTo(kSecond);
  int opened = 0;
  const auto look = [&](TForm&) {
    ++opened;
    EXPECT_EQ(f().DBEdit1->Text(), kSecond);
    EXPECT_EQ(f().Label2->Caption(), u"3");
    f().BitBtn1->Click();
  };
  dialogs_.onModal(u"Form58", look);
  const TCommand* menu = FindMenuCommand(u"Listázás > Iktatás > Áttekintés");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(Form1->Commands->Available(*menu));
  Form1->Commands->Run(*menu);
  dialogs_.onModal(u"Form58", look);
  // The final count of 2 also guards this search: if no tool button matched, the count would stay
  // at 1.
  for (const TCommand& c : ToolCommands())
    if (String(c.Button) == u"SpeedButton16") Form1->Commands->Run(c);
  EXPECT_EQ(opened, 2);
  EXPECT_FALSE(f().Showing());
  EXPECT_TRUE(dialogs_.unanswered().empty());
  CommandTargets().Unregister(u"TForm58");
}

// The print button through the program's registration card: the preview shows the current
// registration alone, the page printed into a PDF file holds it with its items and files, and the
// overview stands on it again under the filter and index it had.
TEST_F(OverviewFormTest, ThePrintButtonPreviewsAndPrintsTheCardOfTheCurrentRegistrationAlone) {
  // The real card is used here, unlike the recording actions of the earlier printing tests.
  TQuickReport65 card;
  RegisterReportTemplates();
  addStoredFile(kSecond, u"melléklet.docx", "x");
  const fs::path pdf = testsupport::testDir("print_") / "lap.pdf";
  // The printer object is shared, so its format and file name are reset after the click; otherwise
  // later printing would still go to this file.
  ui::printer().setOutputFormat(QPrinter::PdfFormat);
  ui::printer().setOutputFileName(QString::fromStdString(pdf.string()));
  TVuvTable& ikt = *m().tbl_Ikt;
  ikt.SetIndexName(u"CIM");  // as a finder leaves it
  ikt.SetFilter(u"CIM <> 'Harmadik'");
  ikt.SetFiltered(true);
  showOn(kSecond);
  int pages = 0;
  dialogs_.onModal(u"QRPreview", [&](TForm& Form) {
    // The reference cast throws if the modal form is of another type. Page count and picture are
    // taken inside the handler, before the close button ends the preview.
    auto& preview = dynamic_cast<TQRPreview&>(Form);
    pages = preview.PageCount();
    screenshot(preview, "form58_preview.png");
    preview.PrintButton->Click();
    preview.CloseButton->Click();
  });
  f().SpeedButton2->Click();
  ui::printer().setOutputFileName(QString());
  ui::printer().setOutputFormat(QPrinter::NativeFormat);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(dialogs_.pending(), 0u);
  const std::string text = pdfText(pdf);
  for (const char* s : {"IK-0000002-0000001-24", "Második űrlap", "melléklet 1", "melléklet 2", "szerződés.pdf",
                        "melléklet.docx", "1. oldal"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  // The first registration passes the user's filter, so its absence from the page shows that the
  // print filter was in force.
  EXPECT_EQ(text.find("IK-0000001-0000001-24"), std::string::npos);
  EXPECT_EQ(ikt.Filter(), u"CIM <> 'Harmadik'");
  EXPECT_TRUE(ikt.Filtered());
  EXPECT_EQ(ikt.IndexName(), u"CIM");
  EXPECT_EQ(current(), kSecond);
  f().Close();
  ikt.SetIndexName(u"ISZ");
}

}  // namespace
