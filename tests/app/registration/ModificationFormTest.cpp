// The registration modification on the book "IK": the read-only rule for cancelled and disposed
// registrations, a change typed and posted (read back by another workstation process), the date
// checks, discarding, the edit guard's two sets of texts for each of the four tables, linking and
// storing files straight into the book, the filter kept around the form's life, and pictures of
// the four pages.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/Qt>

#include "app/registration/Unit150.h"
#include "app/shell/CommandTable.h"
#include "platform/ui/UiInput.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/app/registration/ViewFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/ShortFolder.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;
using viewtest::readBytes;
using viewtest::u16;
using viewtest::writeBytes;

// The numbers ascend in the order SetUp adds the registrations, so stepping forward from kLive
// meets kCancelled, kDisposed and kLater in turn. The navigator walk below depends on that order.
const char16_t kLive[] = u"IK-0000001-0000001-24";
const char16_t kCancelled[] = u"IK-0000002-0000001-24";
const char16_t kDisposed[] = u"IK-0000003-0000001-24";
const char16_t kLater[] = u"IK-0000004-0000001-24";

using testsupport::ShortFolder;

// The bytes of a blob field of the current row.
std::string blobBytes(TVuvTable& Table, const char16_t* Field) {
  // The stream reads the blob of the row the table stands on, so the caller must position the
  // table first. The string is sized from the stream before reading, and an empty blob gives an
  // empty string without any read.
  std::unique_ptr<TStream> blob = Table.CreateBlobStream(Table.FieldByName(Field), bmRead);
  std::string bytes(static_cast<std::size_t>(blob->Size()), '\0');
  if (!bytes.empty()) blob->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// Every test starts from the same four registrations, with one item, one linked file and one
// stored file, all on kLive. The counters expected in the tests (4 registrations and 1, 1, 1
// details on kLive, 0 on the others) follow from this seed, so a row added in SetUp changes them.
class ModificationFormTest : public viewtest::ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    addRegistration(kLive, u"Élő iktatás");
    // The two flags mark a registration as cancelled and as disposed, in that order. Each of these
    // two rows sets just one of them, so each reason for read-only is tested by itself.
    addRegistration(kCancelled, u"Sztornózott", true, false);
    addRegistration(kDisposed, u"Selejtezett", false, true);
    addRegistration(kLater, u"Későbbi");
    addItem(kLive, u"első tétel");
    addLinkedFile(kLive, u"a.txt", u"/srv");
    addStoredFile(kLive, u"b.bin", "bb");
    // The form is the application's own, where the data module looks it up by name.
    form_ = std::make_unique<TForm150>(Application.get());
  }
  // Edits are cancelled before the form closes, because the form refuses to close while one of
  // these tables is in edit. The form then goes before the base fixture takes down the data module
  // whose tables it shows.
  void TearDown() override {
    // The edit guard test registers a form that lives on its own stack. Removing the target here
    // covers that test even when an ASSERT leaves it early, so the command table keeps no
    // reference to a destroyed form.
    CommandTargets().Unregister(u"TForm97");
    TDataModule2& d = m();
    for (TVuvTable* t : {d.tbl_Ikt_Tet, d.tbl_Ikt_All, d.tbl_Ikt_Ball, d.tbl_Ikt})
      if (t->State() == dsEdit || t->State() == dsInsert) t->Cancel();
    if (form_->Showing()) form_->Close();
    form_.reset();
    ViewFixture::TearDown();
  }
  TForm150& f() { return *form_; }
  String current() { return m().tbl_Ikt->FieldByName(u"ISZ")->AsString(); }
  // The row is chosen before the form is shown, so the form opens with it current and must work
  // out its read-only state from it at once.
  void showOn(const String& Isz) {
    goTo(Isz);
    f().Show();
  }
  // Types at the end of a field's edit as the user does.
  void typeInto(TDBEdit& Edit, const String& Text) {
    // End puts the caret behind the existing text, so the typed text is appended: "xyz" typed on
    // "Élő iktatás" gives "Élő iktatásxyz". The keys go through the control, which is what brings
    // the table into edit.
    Edit.SetFocus();
    ui::pressKey(Edit, Qt::Key_End);
    ui::typeText(Edit, Text);
  }
  // Empties a field's edit with the keys.
  void clearByKeys(TDBEdit& Edit) {
    Edit.SetFocus();
    ui::pressKey(Edit, Qt::Key_End);
    // The length is read once, before the first Backspace, so the shrinking text does not shorten
    // the loop. A ten-character date gets ten key presses, and an empty edit gets none.
    for (std::size_t i = Edit.Text().size(); i > 0; --i) ui::pressKey(Edit, Qt::Key_Backspace);
  }
  // Whether the view lets the user change the registration, as the read-only rule leaves it.
  void expectChangeable(bool Changeable) {
    // ReadOnly is asked through the concrete class, so casts sort the form's own list into edits,
    // lookup boxes and memos. Navigators, the item grid and the file buttons are checked
    // separately below.
    for (TWinControl* c : f().ChangeableControls()) {
      if (auto* e = dynamic_cast<TDBEdit*>(c)) {
        EXPECT_EQ(e->ReadOnly(), !Changeable) << rtl::toUtf8(e->Name());
      }
      if (auto* b = dynamic_cast<TDBLookupComboBox*>(c)) {
        EXPECT_EQ(b->ReadOnly(), !Changeable) << rtl::toUtf8(b->Name());
      }
      if (auto* mm = dynamic_cast<TDBMemo*>(c)) {
        EXPECT_EQ(mm->ReadOnly(), !Changeable) << rtl::toUtf8(mm->Name());
      }
    }
    // Navigators and buttons are barred by being disabled, while the edits and the grid stay
    // enabled and turn read-only.
    for (TDBNavigator* n : {f().DBNavigator1, f().DBNavigator2, f().DBNavigator3})
      EXPECT_EQ(n->Enabled(), Changeable) << rtl::toUtf8(n->Name());
    EXPECT_EQ(f().DBGrid1->ReadOnly(), !Changeable);
    EXPECT_EQ(f().BitBtn4->Enabled(), Changeable);
    EXPECT_EQ(f().BitBtn6->Enabled(), Changeable);
    // Never changeable, whatever the registration.
    for (TDBEdit* e : {f().DBEdit1, f().DBEdit12, f().DBEdit17}) EXPECT_TRUE(e->ReadOnly()) << rtl::toUtf8(e->Name());
    EXPECT_TRUE(f().DBGrid2->ReadOnly());
    EXPECT_TRUE(f().DBGrid3->ReadOnly());
  }

  // The application is passed as owner so that the data module can find the form by name, but this
  // pointer ends its life, in TearDown.
  std::unique_ptr<TForm150> form_;
};

TEST_F(ModificationFormTest, CancelledAndDisposedRegistrationsAreReadOnlyAndTheNextLiveOneIsNot) {
  showOn(kLive);
  EXPECT_EQ(f().Caption(), u"Iktatás adatok módosítása:");
  EXPECT_EQ(f().PageControl1->ActivePage(), f().TabSheet1);
  // The four counters are, in order, the registrations in view, then the items, linked files and
  // stored files of the current registration.
  EXPECT_EQ(f().Label2->Caption(), u"4");
  EXPECT_EQ(f().Label4->Caption(), u"1");
  EXPECT_EQ(f().Label6->Caption(), u"1");
  EXPECT_EQ(f().Label8->Caption(), u"1");
  // With nothing in edit there is nothing to post or drop, so both buttons start disabled. The
  // next test sees them enabled by typing.
  EXPECT_FALSE(f().BitBtn3->Enabled());
  EXPECT_FALSE(f().BitBtn2->Enabled());
  expectChangeable(true);
  int page = 1;
  for (TTabSheet* p : {f().TabSheet1, f().TabSheet2, f().TabSheet3, f().TabSheet4}) {
    f().PageControl1->SetActivePage(p);
    screenshot(f(), "form150_page" + std::to_string(page++) + ".png");
  }
  // Starting from kLive, three steps forward and three back visit each kind of row from both
  // sides. The state must therefore be lifted again on kLater and kLive, as well as set on the two
  // read-only rows.
  const struct {
    const char16_t* Isz;
    bool Changeable;
  } walk[] = {{kCancelled, false}, {kDisposed, false}, {kLater, true}, {kDisposed, false}, {kCancelled, false},
              {kLive, true}};
  for (std::size_t i = 0; i < std::size(walk); ++i) {
    // Steps 0 to 2 go forward and 3 to 5 go back, matching the order of the walk table.
    f().DBNavigator4->BtnClick(i < 3 ? nbNext : nbPrior);
    SCOPED_TRACE(rtl::toUtf8(walk[i].Isz));
    EXPECT_EQ(f().DBEdit1->Text(), walk[i].Isz);
    expectChangeable(walk[i].Changeable);
  }
  // Shown on a cancelled registration, the form starts read-only.
  f().Close();
  showOn(kCancelled);
  expectChangeable(false);
  EXPECT_EQ(f().DBText1->Caption(), u"True");
  f().PageControl1->SetActivePage(f().TabSheet1);
  screenshot(f(), "form150_cancelled.png");
}

TEST_F(ModificationFormTest, ATitleChangedAndPostedIsSeenByAnotherWorkstation) {
  HelperProcess other;
  // The helper opens the same database folder and book in a process of its own, so it sees what
  // reached the files and nothing held in this process's memory. Each command's answer is read
  // before the next step, which keeps the two processes in step.
  other.send("appviewopen " + (folder_ / "db").string() + " IK");
  ASSERT_EQ(other.answer(), "ok");
  showOn(kLive);
  typeInto(*f().DBEdit2, u" – módosítva ű");
  EXPECT_EQ(m().tbl_Ikt->State(), dsEdit);
  EXPECT_TRUE(f().BitBtn3->Enabled());
  EXPECT_TRUE(f().BitBtn2->Enabled());
  // Asked while the change is still in edit, the other process must get the old title. Without
  // this check, the later answer would not show that the post was what made the change visible.
  other.send("appviewfield " + rtl::toUtf8(kLive) + " CIM");
  EXPECT_EQ(other.answer(), "ok Élő iktatás");
  f().BitBtn3->Click();
  EXPECT_TRUE(dialogs_.messages().empty());
  EXPECT_EQ(m().tbl_Ikt->State(), dsBrowse);
  EXPECT_FALSE(f().BitBtn3->Enabled());
  EXPECT_FALSE(f().BitBtn2->Enabled());
  other.send("appviewfield " + rtl::toUtf8(kLive) + " CIM");
  EXPECT_EQ(other.answer(), "ok Élő iktatás – módosítva ű");
  other.send("appviewclose");
  EXPECT_EQ(other.answer(), "ok");
}

TEST_F(ModificationFormTest, AWrongDateIsRefusedAndNothingIsPosted) {
  // The edits are held as pointers to members of the view the form derives from, so the table can
  // be written before any form is named and applied to f() in the loop.
  struct Case {
    TDBEdit* TRegistrationView::*Edit;
    const char16_t* Field;
    const char16_t* Text;
    const char16_t* Message;
  };
  // Each case fails differently: month 13 does not exist, 30 February is well formed but no real
  // day, and 20140401 is a real day written without the points.
  const Case cases[] = {
      {&TRegistrationView::DBEdit4, u"ERKDAT", u"2014.13.01",
       u"Hibás az érkezés dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"},
      {&TRegistrationView::DBEdit13, u"IRLEAD", u"2014.02.30",
       u"Hibás az irattárba adás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"},
      {&TRegistrationView::DBEdit18, u"TOVDAT", u"20140401",
       u"Hibás a továbbítás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"},
  };
  // A second set of tables on the same book reads what is stored. The form's own table would show
  // the values still in edit.
  entrytest::Workstation other(folder_ / "db", u"IK");
  TVuvTable& seen = *other.Tables().Ikt;
  const auto storedField = [&](const char16_t* Field) {
    // Refresh comes first so that the lookup works on the book's present rows. The row is located
    // again on each call, so nothing depends on where an earlier call left the table.
    seen.Refresh();
    EXPECT_TRUE(seen.Locate(u"ISZ", Variant(String(kLive)), TLocateOptions()));
    return seen.FieldByName(Field)->AsString();
  };
  showOn(kLive);
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Text));
    TDBEdit& edit = *(f().*c.Edit);
    const String before = storedField(c.Field);
    clearByKeys(edit);
    typeInto(edit, c.Text);
    // A harmless title change joins the wrong date in the same edit. The title read back below
    // must be the old one, which shows that the refusal holds back the whole record and not just
    // the date.
    typeInto(*f().DBEdit2, u"!");
    f().BitBtn3->Click();
    EXPECT_EQ(lastMessage(), c.Message);
    EXPECT_EQ(lastCaption(), u"Figylem:");
    // The change stays in edit, for another try or "Elvet"; nothing reached the book.
    EXPECT_EQ(m().tbl_Ikt->State(), dsEdit);
    EXPECT_TRUE(f().BitBtn3->Enabled());
    EXPECT_EQ(storedField(c.Field), before);
    EXPECT_EQ(storedField(u"CIM"), u"Élő iktatás");
    // Dropping the edit puts the stored values back, so the next case starts clean and its message
    // can only come from its own date.
    f().BitBtn2->Click();
    EXPECT_EQ(m().tbl_Ikt->State(), dsBrowse);
  }
  // An empty date passes and is stored empty.
  const std::size_t shown = dialogs_.messages().size();
  clearByKeys(*f().DBEdit4);
  f().BitBtn3->Click();
  // A successful post shows no message, so an unchanged count is the sign that the empty date was
  // accepted.
  EXPECT_EQ(dialogs_.messages().size(), shown);
  EXPECT_EQ(storedField(u"ERKDAT"), u"");
}

TEST_F(ModificationFormTest, ElvetDropsTheChange) {
  showOn(kLive);
  typeInto(*f().DBEdit2, u"xyz");
  EXPECT_TRUE(f().BitBtn2->Enabled());
  f().BitBtn2->Click();
  EXPECT_EQ(m().tbl_Ikt->State(), dsBrowse);
  // The edit and the field are checked separately, since the control could go on showing the typed
  // text after the record was restored.
  EXPECT_EQ(f().DBEdit2->Text(), u"Élő iktatás");
  EXPECT_EQ(m().tbl_Ikt->FieldByName(u"CIM")->AsString(), u"Élő iktatás");
  EXPECT_FALSE(f().BitBtn2->Enabled());
  EXPECT_FALSE(f().BitBtn3->Enabled());
  EXPECT_EQ(current(), kLive);
}

// Each of the four tables in edit holds the form: "Befejezés" and the filter button with the
// first set of texts, the registrations' navigator and closing with the second.
TEST_F(ModificationFormTest, TheEditGuardNamesTheTableInEditWithBothSetsOfTexts) {
  // Finish is the text expected from the finish and filter buttons, UnderWay the one expected from
  // the navigator and from closing.
  struct Case {
    TVuvTable* TDataModule2::*Table;
    const char16_t* Finish;
    const char16_t* UnderWay;
  };
  const Case cases[] = {
      {&TDataModule2::tbl_Ikt,
       u"Az iktatás adatok szerkesztés alatt állnak, fejezze be a szerkesztést (módosít vagy elvet) !!!",
       u"Az iktatás adatok módosítás alatt állnak, előbb zárja le ezt (módosít vagy elvet nyomógombok) !!!"},
      {&TDataModule2::tbl_Ikt_Tet,
       u"Az egyéb iktatási tételek szerkesztés alatt állnak, fejezze be a szerkesztést (adatnavigátoron tárolás "
       u"vagy elvetés) !!!",
       u"Az egyéb iktatási tétel adatok módosítás alatt állnak, előbb zárja le ezt (adatnavigátoron tárolás vagy "
       u"elvetés) !!!"},
      {&TDataModule2::tbl_Ikt_All,
       u"Az iktatáshoz társított fájl adatok szerkesztés alatt állnak, fejezze be a szerkesztést !!!",
       u"Az iktatáshoz társított fájl adatok módosítás alatt állnak !!!"},
      {&TDataModule2::tbl_Ikt_Ball,
       u"A belső adatállományban tárolandó fájlok adatai szerkesztés alatt állnak, fejezze be a szerkesztést !!!",
       u"A belső adatállományban tárolandó fájl adatok módosítás alatt állnak !!!"},
  };
  // This form gives the filter button something to open should the guard let it through. It is
  // local to the test, and TearDown removes its registration.
  TForm builder(Application.get(), u"Form97");
  CommandTargets().RegisterForm(u"TForm97", [&builder] { return &builder; });
  showOn(kLive);
  for (const Case& c : cases) {
    TVuvTable& table = *(m().*c.Table);
    SCOPED_TRACE(rtl::toUtf8(table.Name()));
    table.Edit();
    ASSERT_EQ(table.State(), dsEdit);
    // The messages accumulate over the cases, so each case counts from its own start. Five
    // attempts follow, each giving one message: the first case fills places 0 to 4, the second 5
    // to 9.
    const std::size_t before = dialogs_.messages().size();
    f().BitBtn1->Click();
    f().SpeedButton1->Click();
    // The navigator's action is aborted silently (the application's handler ignores the abort).
    EXPECT_THROW(f().DBNavigator4->BtnClick(nbNext), EAbort);
    EXPECT_THROW(f().DBNavigator4->BtnClick(nbRefresh), EAbort);
    // Unlike the navigator, a refused Close raises nothing, so the refusal shows only in the
    // message and in the form still being open.
    f().Close();
    ASSERT_EQ(dialogs_.messages().size(), before + 5);
    const auto& shown = dialogs_.messages();
    // The messages come in the order of the attempts: places 0 and 1 belong to the two buttons,
    // places 2 to 4 to the two navigator clicks and Close. The captions differ between the sets by
    // one letter and are compared exactly.
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(shown[before + i].Text, c.Finish);
      EXPECT_EQ(shown[before + i].Caption, u"Figylem:");
    }
    for (std::size_t i = 2; i < 5; ++i) {
      EXPECT_EQ(shown[before + i].Text, c.UnderWay);
      EXPECT_EQ(shown[before + i].Caption, u"Figyelem:");
    }
    // Nothing happened: still open, on the same registration, no filter builder shown.
    EXPECT_TRUE(f().Showing());
    EXPECT_EQ(current(), kLive);
    EXPECT_EQ(table.State(), dsEdit);
    // The table must leave edit before the next case, or the guard would go on naming the earlier
    // table.
    table.Cancel();
  }
  EXPECT_TRUE(dialogs_.unanswered().empty());
  // With two tables in edit the first in order is named.
  m().tbl_Ikt_Ball->Edit();
  // The stored files enter edit first and the items second, yet the items are named: the guard
  // goes by its fixed order of tables, not by which edit began first.
  m().tbl_Ikt_Tet->Edit();
  f().BitBtn1->Click();
  EXPECT_EQ(lastMessage(), cases[1].Finish);
}

TEST_F(ModificationFormTest, ARowBeingInsertedDoesNotHoldTheForm) {
  showOn(kLive);
  for (TVuvTable* t : {m().tbl_Ikt_Tet, m().tbl_Ikt_All, m().tbl_Ikt_Ball}) {
    SCOPED_TRACE(rtl::toUtf8(t->Name()));
    t->Insert();
    ASSERT_EQ(t->State(), dsInsert);
    // True means the form may go on. Both kinds of question are put, as only dsEdit is meant to
    // hold the form and these tables are in dsInsert.
    EXPECT_TRUE(f().EditGuard(TForm150::gtFinishEditing));
    EXPECT_TRUE(f().EditGuard(TForm150::gtChangeUnderWay));
    t->Cancel();
  }
  // The same rule through the real button: with an item row still being inserted, the form closes
  // without a message.
  m().tbl_Ikt_Tet->Insert();
  f().BitBtn1->Click();
  EXPECT_FALSE(f().Showing());
  EXPECT_TRUE(dialogs_.messages().empty());
}

TEST_F(ModificationFormTest, FilesAreLinkedAndStoredStraightIntoTheRegistration) {
  const fs::path files = testsupport::testDir("files_");
  ShortFolder shortFolder(files);
  // The files are written by their ordinary path but picked by the short one, and the folder
  // stored in ELUT must be the path as picked. The ShortFolder object has to outlive every use of
  // this path.
  const fs::path dir = shortFolder.path();
  std::vector<String> picked;
  // The names cover an accented letter, a mixed-case extension that must still be known as HTML,
  // and an extension without a type of its own, which becomes "Egyéb".
  for (const char* name : {"levél.Htm", "csomag.zip", "kép.jpg"}) {
    writeBytes(files / name, std::string("tartalom ") + name);
    picked.push_back(u16(dir / name));
  }
  std::string stored;
  // As 7919 is odd, the low byte runs through all 256 values before repeating: 0, 239, 222 and so
  // on. The content thus holds zero bytes and line-end bytes, which a copy made as text could cut
  // short or alter.
  for (int i = 0; i < 5000; ++i) stored.push_back(static_cast<char>((i * 7919) & 0xFF));
  writeBytes(files / "irat.pdf", stored);

  HelperProcess other;
  other.send("appviewopen " + (folder_ / "db").string() + " IK");
  ASSERT_EQ(other.answer(), "ok");
  showOn(kLater);
  // The answer is queued before the click, because the button opens the file dialog and carries on
  // within the same call.
  dialogs_.chooseFiles(picked);
  f().BitBtn4->Click();
  ASSERT_EQ(dialogs_.fileDialogs().size(), 1u);
  EXPECT_EQ(dialogs_.fileDialogs()[0].Title, u"Társítandó fájlok:");
  EXPECT_EQ(f().Label6->Caption(), u"3");
  TVuvTable& linked = *m().tbl_Ikt_All;
  // The rows are gathered in table order and compared as a whole, so a missing, extra or reordered
  // file fails as well as a wrong type.
  std::vector<std::pair<String, String>> rows;
  for (linked.First(); !linked.Eof(); linked.Next()) {
    EXPECT_EQ(linked.FieldByName(u"ISZ")->AsString(), kLater);
    EXPECT_EQ(linked.FieldByName(u"ELUT")->AsString(), u16(dir));
    rows.emplace_back(linked.FieldByName(u"FILE")->AsString(), linked.FieldByName(u"FTIP")->AsString());
  }
  EXPECT_EQ(rows, (std::vector<std::pair<String, String>>{
                      {u"levél.Htm", u"HTML"}, {u"csomag.zip", u"Egyéb"}, {u"kép.jpg", u"Jpeg kép"}}));

  dialogs_.chooseFiles({u16(dir / "irat.pdf")});
  f().BitBtn6->Click();
  EXPECT_EQ(dialogs_.fileDialogs()[1].Title, u"Tárolandó fájlok:");
  EXPECT_EQ(f().Label8->Caption(), u"1");
  TVuvTable& ball = *m().tbl_Ikt_Ball;
  // The table is not moved before reading, so this also expects it to stand on the row just
  // stored.
  EXPECT_EQ(ball.FieldByName(u"FILE")->AsString(), u"irat.pdf");
  EXPECT_EQ(ball.FieldByName(u"FTIP")->AsString(), u"Adobe Acrobat");
  EXPECT_EQ(ball.FieldByName(u"FSIZE")->AsLargeInt(), 5000);
  EXPECT_EQ(blobBytes(ball, u"ALL"), stored);
  EXPECT_EQ(Screen->Cursor(), crDefault);

  // Another workstation finds the rows in the book under the registration's number.
  other.send("appviewcount " + rtl::toUtf8(kLater));
  // The three numbers count items, linked files and stored files. kLater has no item, three links
  // and one stored file, while kLive below keeps the one of each from SetUp.
  EXPECT_EQ(other.answer(), "ok 0 3 1");
  other.send("appviewcount " + rtl::toUtf8(kLive));
  EXPECT_EQ(other.answer(), "ok 1 1 1");
  other.send("appviewclose");
  EXPECT_EQ(other.answer(), "ok");
}

TEST_F(ModificationFormTest, AFileThatCannotBeReadStopsTheRestAndKeepsTheRowsBefore) {
  const fs::path files = testsupport::testDir("files_");
  ShortFolder shortFolder(files);
  const fs::path dir = shortFolder.path();
  writeBytes(files / "elso.txt", "1");
  writeBytes(files / "harmadik.txt", "3");
  showOn(kLater);
  // The missing file stands between two good ones, so the count of 1 tells two things: the first
  // file's row survived the failure, and the third was never reached.
  dialogs_.chooseFiles({u16(dir / "elso.txt"), u16(dir / "nincs.txt"), u16(dir / "harmadik.txt")});
  EXPECT_THROW(f().BitBtn6->Click(), Exception);
  EXPECT_EQ(f().Label8->Caption(), u"1");
  // The failed file must leave no half-made row behind, and the cursor must be back to normal
  // although the exception left the click early.
  EXPECT_EQ(m().tbl_Ikt_Ball->State(), dsBrowse);
  EXPECT_EQ(m().tbl_Ikt_Ball->FieldByName(u"FILE")->AsString(), u"elso.txt");
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(ModificationFormTest, AClosedBookRefusesTheChangeWhichStaysInEdit) {
  showOn(kLive);
  typeInto(*f().DBEdit2, u"?");
  TVuvTable& books = *m().tbl_Iktkonyv;
  // FindKey searches by the index in force, so the index on the book's name is chosen first.
  books.SetIndexName(u"AZ");
  ASSERT_TRUE(books.FindKey({Variant(String(u"IK"))}));
  books.Edit();
  books.FieldByName(u"LEZVA")->SetAsBoolean(true);
  // The book is closed after the title edit has begun, so the refusal can only come from a check
  // made when the change is posted.
  books.Post();
  f().BitBtn3->Click();
  EXPECT_EQ(lastMessage(), u"Az iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!");
  EXPECT_EQ(m().tbl_Ikt->State(), dsEdit);
  EXPECT_TRUE(f().BitBtn3->Enabled());
  // Nor are files linked into it.
  const std::size_t dialogsBefore = dialogs_.fileDialogs().size();
  f().BitBtn4->Click();
  // An unchanged count shows that the closed book is noticed before the file dialog opens.
  EXPECT_EQ(dialogs_.fileDialogs().size(), dialogsBefore);
}

TEST_F(ModificationFormTest, TheFilterInForceWhenShownIsBackAfterClosing) {
  TVuvTable& ikt = *m().tbl_Ikt;
  ikt.SetFilter(u"CIM <> 'Sztornózott'");
  ikt.SetFiltered(true);
  showOn(kLive);
  // The filter hides the cancelled registration, leaving three of the four.
  EXPECT_EQ(f().Label2->Caption(), u"3");
  // A different filter is set while the form is open, as filtering from the form would do. Closing
  // must bring back the one in force at showing, not this later one.
  ikt.SetFilter(u"CIM = 'Későbbi'");
  f().BitBtn1->Click();
  EXPECT_FALSE(f().Showing());
  EXPECT_EQ(ikt.Filter(), u"CIM <> 'Sztornózott'");
  EXPECT_TRUE(ikt.Filtered());
}

TEST_F(ModificationFormTest, TheMainWindowsCommandOpensTheModification) {
  // The target returns the fixture's form and must be unregistered before that form is destroyed.
  // TearDown removes only TForm97, so the test does this itself at its end.
  CommandTargets().RegisterForm(u"TForm150", [this] { return static_cast<TForm*>(form_.get()); });
  goTo(kDisposed);
  int opened = 0;
  // This runs while the form is open modally, and its click on the finish button is what lets the
  // command return. The counter proves that both commands really opened the form.
  const auto look = [&](TForm&) {
    ++opened;
    EXPECT_EQ(f().DBEdit1->Text(), kDisposed);
    expectChangeable(false);
    f().BitBtn1->Click();
  };
  dialogs_.onModal(u"Form150", look);
  const TCommand* menu = FindMenuCommand(u"Adatbázis karbantartás > Iktatás > Módosítás");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(Form1->Commands->Available(*menu));
  Form1->Commands->Run(*menu);
  // A handler serves one opening, so it is queued again for the tool button.
  dialogs_.onModal(u"Form150", look);
  // The tool command is found by its button's name. Were there no such entry, nothing would run
  // and the count of openings would stay at 1.
  for (const TCommand& c : ToolCommands())
    if (String(c.Button) == u"SpeedButton8") Form1->Commands->Run(c);
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(dialogs_.unanswered().empty());
  CommandTargets().Unregister(u"TForm150");
}

TEST_F(ModificationFormTest, ItemsAddedThroughTheNavigatorTakeTheRegistrationsNumberAndDeletesAreConfirmed) {
  showOn(kLater);
  f().DBNavigator1->BtnClick(nbInsert);
  // Only the item's text is filled in. The registration number checked after the post must come
  // from the program, which ties the new row to the current registration.
  m().tbl_Ikt_Tet->FieldByName(u"A")->SetAsString(u"új tétel");
  f().DBNavigator1->BtnClick(nbPost);
  EXPECT_EQ(m().tbl_Ikt_Tet->FieldByName(u"ISZ")->AsString(), kLater);
  EXPECT_EQ(f().Label4->Caption(), u"1");
  EXPECT_EQ(f().DBGrid1->CellText(0, 0), u"új tétel");
  // Deleting asks first; No keeps the row, Yes deletes it.
  dialogs_.answer(mrNo);
  // Answering No aborts the delete by an exception, so the row and its counter stay as they were.
  EXPECT_THROW(f().DBNavigator1->BtnClick(nbDelete), EAbort);
  EXPECT_EQ(lastMessage(), u"Biztosan törölhető ?");
  EXPECT_EQ(lastCaption(), u"Törlés jóváhagyás:");
  EXPECT_EQ(f().Label4->Caption(), u"1");
  dialogs_.answer(mrYes);
  f().DBNavigator1->BtnClick(nbDelete);
  EXPECT_EQ(f().Label4->Caption(), u"0");
  // The other registration's rows are untouched.
  f().DBNavigator4->BtnClick(nbFirst);
  EXPECT_EQ(f().Label4->Caption(), u"1");
}

TEST_F(ModificationFormTest, ARegistrationAnotherWorkstationHoldsCannotBeChangedUntilItLetsGo) {
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + (folder_ / "db").string()).substr(0, 2), "ok");
  // The helper opens the registrations' table by its full name, the book's stem followed by
  // "_Ikt", and then takes record 1 into edit, which locks it against this process.
  ASSERT_EQ(other.call("cursor " + rtl::toUtf8(String(viewtest::kStem) + u"_Ikt")).substr(0, 2), "ok");
  // Record 1 is the first registration stored.
  ASSERT_EQ(other.call("cursoredit 1").substr(0, 2), "ok");
  showOn(kLive);
  // No declines the offer to try again. The first key typed is what asks for the edit, so the
  // refusal comes while typing and the table stays in browse.
  dialogs_.answer(mrNo);
  typeInto(*f().DBEdit2, u"x");
  EXPECT_EQ(lastMessage(), u"Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?");
  EXPECT_EQ(m().tbl_Ikt->State(), dsBrowse);
  EXPECT_FALSE(f().BitBtn3->Enabled());
  EXPECT_EQ(f().DBEdit2->Text(), u"Élő iktatás");

  ASSERT_EQ(other.call("cursorcancel").substr(0, 2), "ok");
  // Cancelling the helper's edit and releasing its lock are separate commands, and both are given
  // before the second try.
  ASSERT_EQ(other.call("cursorunlock").substr(0, 2), "ok");
  const std::size_t shown = dialogs_.messages().size();
  typeInto(*f().DBEdit2, u"x");
  EXPECT_EQ(m().tbl_Ikt->State(), dsEdit);
  f().BitBtn3->Click();
  EXPECT_EQ(dialogs_.messages().size(), shown);
  // A single "x" at the end shows that the refused key press left nothing behind and that only the
  // second attempt was stored.
  EXPECT_EQ(m().tbl_Ikt->FieldByName(u"CIM")->AsString(), u"Élő iktatásx");
}

}  // namespace
