// A scanned document registered: from the entry form's "Archiválás" the scanning form scans two
// pages and saves them as a PDF document in the storage folder; the entry links and stores that
// document, and the registration's stored file reads back as it.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/documents/DocumentForms.h"
#include "app/registration/RegistryBook.h"
#include "app/registration/RegistrationStore.h"
#include "app/registration/Unit33.h"
#include "app/registration/Unit35.h"
#include "app/shell/CommandTable.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "tests/app/documents/ScanFixture.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/support/ShortFolder.h"

using namespace scantests;
namespace fs = std::filesystem;
using client::TVuvTable;

namespace {

const bool kPlatform = chooseSaneConfig();
const char16_t kStem[] = u"SCANBOOK_7";

using testsupport::ShortFolder;

// Binary mode and stream-buffer iterators keep every byte, white space included, which the
// comparison with the stored blob needs.
std::string bytesOf(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RegistrationScanTest : public ScanFormsTest {
 protected:
  void SetUp() override {
    ScanFormsTest::SetUp();
    folder = testsupport::testDir("regscan");
    // The book's files must be on disk before the database location is set and its tables are
    // opened below.
    entrytest::MakeFolderWithBook(folder, u"IK", u"IK", u"24", kStem);
    main = std::make_unique<TForm1>();
    module = std::make_unique<TDataModule2>();
    module->VuvDatabase1->SetLocation(utf16(folder.string()));
    module->VuvDatabase1->SetLockingTimeout(10);
    module->VuvDatabase1->Open();
    for (TVuvTable* t : module->FixedTables()) t->Open();
    // The book's four tables are opened apart from the fixed ones, since their names depend on the
    // book's stem.
    OpenBookTables(*module->tbl_Ikt, *module->tbl_Ikt_All, *module->tbl_Ikt_Ball, *module->tbl_Ikt_Tet, kStem);
    Form1->v_iktkonyv = u"IK";
    // The document type that the test later picks with SelectItem(0); without this row the lookup
    // list would have nothing to choose.
    module->tbl_T_Tip->Insert();
    module->tbl_T_Tip->FieldByName(u"TIP")->SetAsString(u"Bejövő levél");
    module->tbl_T_Tip->Post();
    fs::create_directories(folder / "docs");
    docs = std::make_unique<ShortFolder>(folder / "docs");
    // The TART row names the storage folder, where the scanning form's save dialog is expected to
    // start.
    module->tbl_Config->Insert();
    module->tbl_Config->FieldByName(u"A")->SetAsString(u"TART");
    module->tbl_Config->FieldByName(u"B")->SetAsString(utf16(docs->path().string()));
    module->tbl_Config->Post();
    RegisterDocumentForms();
    // Owned by the application, where the data module looks the showing entry form up.
    entry.reset(new TForm33(Application.get()));
    chooser = std::make_unique<TForm35>();
    entry->Show();
  }
  void TearDown() override {
    CommandTargets().Clear();
    if (entry->Showing()) {
      // Closing with session rows left brings up a question, so a Yes is queued just for that
      // case; queued without need, it would stay unused.
      if (!SessionRowsEmpty(entry->Tables())) dialogs->answer(mrYes);
      entry->Close();
    }
    // Forms go before the data module they work on, and the main window after it. The entry form
    // is deleted here although the application owns it, so it must not be left for the application
    // to delete.
    chooser.reset();
    entry.reset();
    module.reset();
    if (Form1 == main.get()) Form1 = nullptr;
    main.reset();
    // The global form pointers are cleared by hand so that the next test does not find the
    // destroyed forms.
    Form33 = nullptr;
    Form35 = nullptr;
    docs.reset();
    ScanFormsTest::TearDown();
  }

  fs::path folder;
  std::unique_ptr<ShortFolder> docs;
  std::unique_ptr<TForm1> main;
  std::unique_ptr<TDataModule2> module;
  std::unique_ptr<TForm33> entry;
  std::unique_ptr<TForm35> chooser;
};

}  // namespace

TEST_F(RegistrationScanTest, TwoScannedPagesBecomeTheRegistrationsStoredDocument) {
  const fs::path document = docs->path() / "level.pdf";
  // Stays -1 if the modal handler does not run, which tells that failure from a scan of no pages.
  int scanned = -1;
  // Queued now but run inside the entry form's BitBtn4 click below, while the scanning form is
  // modal.
  dialogs->onModal(u"Form31", [&](TForm& form) {
    auto& s = static_cast<TForm31&>(form);
    s.ComboBox1->SetItemIndex(0);
    s.ComboBox2->SetText(u"Gray");
    s.ComboBox3->SetText(u"Native");
    s.Edit1->SetText(u"50");
    s.Button1->Click();
    s.Button1->Click();
    scanned = s.Twain1->numImages();
    // Saved as a PDF document: the name without extension gets ".pdf".
    dialogs->chooseFiles({utf16((docs->path() / "level").string())}, 1);
    // Registered from within the outer handler: the PDF form opens during the scanning form's
    // BitBtn1 click, so its handler must be waiting before that click.
    dialogs->onModal(u"Form153", [](TForm& pdf) {
      static_cast<TForm153&>(pdf).BitBtn2->Click();
      static_cast<TForm153&>(pdf).BitBtn1->Click();
    });
    s.BitBtn1->Click();
    EXPECT_EQ(dialogs->fileDialogs().back().InitialDir, utf16(docs->path().string()));
    s.Close();
  });
  entry->BitBtn4->Click();
  EXPECT_EQ(scanned, 2);
  EXPECT_EQ(dialogs->pending(), 0u);
  ASSERT_TRUE(fs::exists(document));
  EXPECT_EQ(pdfInfo((folder / "docs" / "level.pdf").string()).Pages, 2);  // the short path is this process's own

  // The same file is chosen twice, once for each button: one click leads to a row with the file's
  // name and folder, the other to a row holding its contents.
  dialogs->chooseFiles({utf16(document.string())});
  entry->BitBtn5->Click();
  dialogs->chooseFiles({utf16(document.string())});
  entry->BitBtn6->Click();
  EXPECT_EQ(entry->Label6->Caption(), u"1");
  EXPECT_EQ(entry->Label8->Caption(), u"1");
  entry->Edit1->SetText(u"Beolvasott levél");
  entry->DBLookupComboBox1->SelectItem(0);
  entry->BitBtn2->Click();
  // The first registration in the fresh book, hence the ones in the number; 24 is the year part
  // given to the book in SetUp.
  EXPECT_EQ(dialogs->messages().back().Text, u"Adatok tárolása megtörtént !   Iktató szám: IK-0000001-0000001-24");

  TVuvTable& ikt = *module->tbl_Ikt;
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000001-0000001-24"));
  TVuvTable& linked = *module->tbl_Ikt_All;
  // Refreshed and put on the first row, so the checks read what the save wrote and not an earlier
  // position.
  linked.Refresh();
  linked.First();
  ASSERT_FALSE(linked.Eof());
  EXPECT_EQ(linked.FieldByName(u"FILE")->AsString(), u"level.pdf");
  // The path is stored in two parts: "level.pdf" in FILE and its folder in ELUT.
  EXPECT_EQ(linked.FieldByName(u"ELUT")->AsString(), utf16(docs->path().string()));
  TVuvTable& stored = *module->tbl_Ikt_Ball;
  stored.Refresh();
  stored.First();
  ASSERT_FALSE(stored.Eof());
  EXPECT_EQ(stored.FieldByName(u"FILE")->AsString(), u"level.pdf");
  std::unique_ptr<TStream> blob = stored.CreateBlobStream(stored.FieldByName(u"ALL"), bmRead);
  // The buffer takes the blob's full size beforehand, because ReadBuffer fills existing space and
  // does not grow the string.
  std::string back(static_cast<size_t>(blob->Size()), '\0');
  blob->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, bytesOf(document));
  // What the registration holds is a PDF of the two pages.
  const fs::path copy = folder / "stored_copy.pdf";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before pdfinfo opens it.
  std::ofstream(copy, std::ios::binary) << back;
  EXPECT_EQ(pdfInfo(copy.string()).Pages, 2);
}
