// The document storage folder and the relocation of a book's linked files, on a real
// database folder with a chosen registry book.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/documents/Unit30.h"
#include "app/documents/Unit66.h"
#include "app/documents/Unit67.h"
#include "app/registration/RegistryBook.h"
#include "app/shell/Unit1.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiInput.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Drives the storage folder chooser (Form30), the relocation form (Form66) and its folder chooser
// (Form67) over real tables in a fresh folder. A script given to dialogs.onModal runs when the
// named form is shown modally, so it has to be registered before ShowModal or the click that opens
// the form. Messages pile up in the dialogs object for the whole test, and messagesSince picks out
// those after a given position. Results are read back from the configuration table and the book's
// linked-file table.
const bool kQtPlatform = testsupport::chooseQtPlatform();

using Messages = std::vector<std::pair<String, String>>;  // caption, text

// A folder inside the test's own folder reached by a short path: /proc/self/fd/N names the
// test folder through an open descriptor, so a path of any length from 16 characters on can
// be made without writing outside the test folder.
class ShortPath {
 public:
  // The descriptor must stay open as long as the returned paths are in use, because
  // /proc/self/fd/N resolves only while N is open. Keep the object alive until the forms are
  // finished with them.
  explicit ShortPath(const std::filesystem::path& Folder) : FFolder(Folder) {
    FFd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FPrefix = "/proc/self/fd/" + std::to_string(FFd);
  }
  ~ShortPath() { ::close(FFd); }
  // A folder whose short path has exactly Length characters (made when missing).
  String folder(std::size_t Length) const {
    // With descriptor 7 the prefix has 15 characters, so a length of 60 leaves 60 - 15 - 1 = 44
    // for the name. Length must be at least the prefix plus the slash, since the subtraction is
    // unsigned.
    const std::size_t name = Length - FPrefix.size() - 1;
    const std::string leaf(name, 'd');
    // Created under the real path and returned under the short one; both name the same folder.
    // Different lengths give different names, so the folders of one test do not collide.
    std::filesystem::create_directories(FFolder / leaf);
    return rtl::fromUtf8(FPrefix + "/" + leaf);
  }

 private:
  std::filesystem::path FFolder;
  int FFd;
  std::string FPrefix;
};

class StorageFolderTest : public ::testing::Test {
 protected:
  // The data module is built before the forms and taken down after them, so the tables outlive the
  // forms that work on them.
  void SetUp() override {
    Application->Initialize();
    root = testsupport::testDir("storage_");
    data = std::make_unique<apptest::ScopedDataModule>(root / "database");
    main = std::make_unique<TForm1>();
    form30 = std::make_unique<TForm30>();
    form66 = std::make_unique<TForm66>();
    form67 = std::make_unique<TForm67>();
  }
  void TearDown() override {
    form67.reset();
    form66.reset();
    form30.reset();
    main.reset();
    data.reset();
    // The unique_ptrs own the forms. Clearing the globals keeps them from naming destroyed forms
    // when the next test starts.
    Form30 = nullptr;
    Form66 = nullptr;
    Form67 = nullptr;
    Form1 = nullptr;
  }

  TDataModule2& dm() { return **data; }

  String storedFolder() {
    TVuvTable& config = *dm().tbl_Config;
    config.Refresh();
    config.SetIndexName(u"A");
    if (!config.FindKey({Variant(String(u"TART"))})) return u"<none>";
    return config.FieldByName(u"B")->AsString();
  }

  // Goes through the form as a user would, so the form's own checks apply and its confirmation
  // lands in the message list. Callers that count messages must take their starting position
  // afterwards.
  void storeFolder(const String& Folder) {
    dialogs.onModal(u"Form30", [&](TForm&) {
      form30->DirectoryListBox1->SetDirectory(Folder);
      form30->BitBtn2->Click();
    });
    form30->ShowModal();
  }

  // A book in use with registrations and their linked files (ISZ, file name, folder).
  void chooseBook(const std::vector<std::pair<String, std::vector<String>>>& Registrations, bool Closed = false) {
    // The stem is the common start of the book's table names; linkedFiles opens the linked-file
    // table under this same stem.
    const String stem = u"AAAAAAAAAAA_1";
    CreateBookTables(u"VuvDatabase1", stem, {});
    TVuvTable& books = *dm().tbl_Iktkonyv;
    books.Append();
    books.FieldByName(u"AZ")->SetAsString(u"Bejövő 2024");
    books.FieldByName(u"LEZVA")->SetAsBoolean(Closed);
    books.FieldByName(u"FILEN")->SetAsString(stem);
    books.Post();
    OpenBookTables(*dm().tbl_Ikt, *dm().tbl_Ikt_All, *dm().tbl_Ikt_Ball, *dm().tbl_Ikt_Tet, stem);
    // Has to equal the AZ value of the row posted above, which is how the chosen book and its row
    // belong together.
    main->v_iktkonyv = u"Bejövő 2024";
    for (const auto& [isz, files] : Registrations) {
      dm().tbl_Ikt->Append();
      dm().tbl_Ikt->FieldByName(u"ISZ")->SetAsString(isz);
      // The registration is posted before its files are appended. The linked-file table is a
      // detail of this one through ISZ, so new rows take their ISZ from the current registration
      // and the loop below never sets it.
      dm().tbl_Ikt->Post();
      for (const String& file : files) {
        TVuvTable& all = *dm().tbl_Ikt_All;
        all.Append();
        all.FieldByName(u"FILE")->SetAsString(file);
        all.FieldByName(u"ELUT")->SetAsString(u"/régi/hely");
        all.FieldByName(u"FTIP")->SetAsString(u"PDF dokumentum");
        all.FieldByName(u"FSIZE")->SetAsFloat(1024);
        all.FieldByName(u"DNAME")->SetAsString(u"ADATOK");
        all.FieldByName(u"UTMDAT")->SetAsString(u"2024.03.01");
        all.Post();
      }
    }
  }

  struct LinkedFile {
    String isz, file, folder, type, volume, date;
    double size;
    // Compares every field, so a relocation that altered anything besides the folder would be
    // noticed.
    bool operator==(const LinkedFile&) const = default;
  };
  std::vector<LinkedFile> linkedFiles() {
    // A separate table without a master link sees the rows of all registrations, whichever one is
    // current. The FILE index gives a fixed order, so lists taken before and after can be compared
    // directly.
    TVuvTable t(nullptr);
    t.SetDatabaseName(u"VuvDatabase1");
    t.SetTableName(u"AAAAAAAAAAA_1_Ikt_all");
    t.SetIndexName(u"FILE");
    t.Open();
    std::vector<LinkedFile> list;
    for (t.First(); !t.Eof(); t.Next()) {
      auto f = [&](const char16_t* name) { return t.FieldByName(name)->AsString(); };
      list.push_back({f(u"ISZ"), f(u"FILE"), f(u"ELUT"), f(u"FTIP"), f(u"DNAME"), f(u"UTMDAT"),
                      t.FieldByName(u"FSIZE")->AsFloat()});
    }
    return list;
  }

  Messages messagesSince(std::size_t From) const {
    Messages m;
    for (std::size_t i = From; i < dialogs.messages().size(); ++i)
      m.emplace_back(dialogs.messages()[i].Caption, dialogs.messages()[i].Text);
    return m;
  }

  void screenshot(TForm& Form, const char* Name) {
    EXPECT_TRUE(ui::saveScreenshot(Form, rtl::fromUtf8((testsupport::workDir() / Name).string())));
  }

  std::filesystem::path root;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<apptest::ScopedDataModule> data;
  std::unique_ptr<TForm1> main;
  std::unique_ptr<TForm30> form30;
  std::unique_ptr<TForm66> form66;
  std::unique_ptr<TForm67> form67;
};

TEST(RoundedPercentTest, HalvesGoToTheEvenNeighbour) {
  struct Case {
    int count, whole, expected;
  };
  // Exact halves decide the rule: 1/8 is 12.5 and goes to 12, 3/8 is 37.5 and goes to 38, 5/200 is
  // 2.5 and goes to 2. A whole of 0 gives 0 instead of a division.
  for (const Case& c : std::vector<Case>{{1, 3, 33}, {2, 3, 67}, {3, 3, 100}, {1, 8, 12}, {3, 8, 38}, {5, 8, 62},
                                         {1, 200, 0}, {3, 200, 2}, {5, 200, 2}, {1, 40, 2}, {3, 40, 8}, {0, 5, 0},
                                         {1, 0, 0}, {2, 2, 100}}) {
    EXPECT_EQ(RoundedPercent(c.count, c.whole), c.expected) << c.count << "/" << c.whole;
  }
}

TEST_F(StorageFolderTest, AFolderOfSixtyCharactersIsStoredAndOneOfSixtyOneRefused) {
  ShortPath shortPath(root);
  const String sixty = shortPath.folder(60);
  const String sixtyOne = shortPath.folder(61);
  ASSERT_EQ(sixty.size(), 60u);
  ASSERT_EQ(sixtyOne.size(), 61u);

  EXPECT_EQ(storedFolder(), u"<none>");
  dialogs.onModal(u"Form30", [&](TForm&) {
    form30->DirectoryListBox1->SetDirectory(sixtyOne);
    EXPECT_EQ(form30->Label3->Caption(), sixtyOne);
    form30->BitBtn2->Click();
    // mrNone means that the refusal keeps the form open, so the same script can go on and choose a
    // shorter folder.
    EXPECT_EQ(form30->ModalResult(), mrNone);
    form30->DirectoryListBox1->SetDirectory(sixty);
    screenshot(*form30, "form30_storage_folder.png");
    form30->BitBtn2->Click();
    EXPECT_NE(form30->ModalResult(), mrNone);  // stored, the form closes
  });
  form30->ShowModal();
  EXPECT_EQ(messagesSince(0), (Messages{{u"Hibás adatok:", u"A tárterület (könyvtár) maximum 60 karakter lehet !!!"},
                                        {u"Tárolás megtörtént:", u"Megadott adatok tárolva !!!"}}));
  EXPECT_EQ(storedFolder(), sixty);

  // Shown again, the chooser starts on the stored folder; storing again rewrites the row.
  const String other = shortPath.folder(30);
  dialogs.onModal(u"Form30", [&](TForm&) {
    EXPECT_EQ(form30->DirectoryListBox1->Directory(), sixty);
    form30->DirectoryListBox1->SetDirectory(other);
    form30->BitBtn2->Click();
  });
  form30->ShowModal();
  EXPECT_EQ(storedFolder(), other);
  TVuvTable& config = *dm().tbl_Config;
  config.SetFilter(u"A = 'TART'");
  config.SetFiltered(true);
  // A single TART row shows that the second storing changed the existing row and did not append
  // another.
  EXPECT_EQ(config.RecordCount(), 1);
  // The table belongs to the data module and is shared, so the filter is taken off again.
  config.SetFiltered(false);
}

TEST_F(StorageFolderTest, WithoutAStoredFolderTheChoosersStartAtHome) {
  // The home folder of this test is a folder of its own.
  const std::filesystem::path home = root / "home";
  std::filesystem::create_directories(home);
  const char* savedHome = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string previousHome = savedHome != nullptr ? savedHome : "";
  ::setenv("HOME", home.c_str(), 1);
  // Restores the variable from a destructor, so it happens on every way out of the test, including
  // a failed assertion.
  struct RestoreHome {
    std::string value;
    ~RestoreHome() { ::setenv("HOME", value.c_str(), 1); }
  } restoreHome{previousHome};
  const String expected = rtl::fromUtf8(home.string());
  String shown30, shown67;
  dialogs.onModal(u"Form30", [&](TForm&) {
    shown30 = form30->DirectoryListBox1->Directory();
    form30->BitBtn1->Click();
  });
  form30->ShowModal();
  // A stored folder that is gone counts as none.
  TVuvTable& config = *dm().tbl_Config;
  // Written straight into the table, since the path was never created and so could not be picked
  // in the form.
  config.Append();
  config.FieldByName(u"A")->SetAsString(u"TART");
  config.FieldByName(u"B")->SetAsString(rtl::fromUtf8((root / "gone").string()));
  config.Post();
  dialogs.onModal(u"Form67", [&](TForm&) {
    shown67 = form67->DirectoryListBox1->Directory();
    form67->BitBtn1->Click();
  });
  form67->ShowModal();
  EXPECT_EQ(shown30, expected);
  EXPECT_EQ(shown67, shown30);
}

TEST_F(StorageFolderTest, RelocationRewritesTheFolderOfEveryLinkedFile) {
  chooseBook({{u"1/2024", {u"levél.pdf", u"melléklet.docx"}}, {u"2/2024", {u"számla.pdf"}}, {u"3/2024", {}}});
  ShortPath shortPath(root);
  const String targetText = shortPath.folder(50);
  std::vector<LinkedFile> expected = linkedFiles();
  ASSERT_EQ(expected.size(), 3u);
  // The expectation is the old list with only the folder replaced, so type, size, date and volume
  // must come through unchanged.
  for (LinkedFile& f : expected) f.folder = targetText;

  std::vector<String> percentages;
  TVuvTable& all = *dm().tbl_Ikt_All;
  // The handler already on the table is kept and called first, so the recording adds to its work
  // without displacing it.
  auto previous = all.AfterPost;
  all.AfterPost = [&](TDataSet* DataSet) {
    if (previous) previous(DataSet);
    percentages.push_back(form66->Label8->Caption());
  };
  dialogs.onModal(u"Form66", [&](TForm&) {
    EXPECT_EQ(form66->Label2->Caption(), u"3");
    EXPECT_EQ(form66->Label4->Caption(), u"3");
    EXPECT_EQ(form66->Label6->Caption(), u"0");
    EXPECT_EQ(form66->Label8->Caption(), u"0%");
    EXPECT_EQ(form66->ProgressBar1->Max(), 3);
    EXPECT_TRUE(form66->BitBtn2->Enabled());
    // The folder is picked in the folder chooser.
    dialogs.onModal(u"Form67", [&](TForm&) {
      // BitBtn2 takes the folder over but leaves the chooser open, and BitBtn1 closes it. This
      // script is registered from within the running one, just before SpeedButton1 opens the
      // chooser.
      form67->DirectoryListBox1->SetDirectory(targetText);
      form67->BitBtn2->Click();
      EXPECT_TRUE(form67->Showing());
      form67->BitBtn1->Click();
    });
    form66->SpeedButton1->Click();
    EXPECT_EQ(form66->Edit1->Text(), targetText);
    // The blanks around the path must be trimmed: the rows are later compared with the bare path.
    form66->Edit1->SetText(u"  " + targetText + u" ");
    form66->BitBtn2->Click();
    screenshot(*form66, "form66_relocation.png");
    EXPECT_EQ(form66->Label6->Caption(), u"3");
    EXPECT_EQ(form66->Label8->Caption(), u"100%");
    EXPECT_EQ(form66->ProgressBar1->Position(), 3);
    EXPECT_FALSE(form66->BitBtn2->Enabled());
    form66->BitBtn1->Click();
  });
  form66->ShowModal();
  // The recording lambda refers to local variables of this test, while the table lives on until
  // TearDown, so it must not stay attached.
  all.AfterPost = previous;
  EXPECT_TRUE(dialogs.messages().empty());
  // Read at each post, before the row's own figures: 0 %, then 33 % and 67 %.
  EXPECT_EQ(percentages, (std::vector<String>{u"0%", u"33%", u"67%"}));
  EXPECT_EQ(linkedFiles(), expected);

  // Closed, the linked files follow their registration again.
  EXPECT_EQ(all.MasterSource(), dm().dsr_Ikt);
  EXPECT_EQ(all.MasterFields(), u"ISZ");
  EXPECT_EQ(all.IndexName(), u"ISZ");
  EXPECT_EQ(dm().tbl_Ikt->IndexName(), u"ISZ");
  dm().tbl_Ikt->First();
  // The counts 2, 1 and 0 follow the three registrations set up above and show that the master
  // link filters again.
  EXPECT_EQ(all.RecordCount(), 2);
  dm().tbl_Ikt->Next();
  EXPECT_EQ(all.RecordCount(), 1);
  EXPECT_EQ(all.FieldByName(u"FILE")->AsString(), u"számla.pdf");
  dm().tbl_Ikt->Next();
  EXPECT_EQ(all.RecordCount(), 0);
}

TEST_F(StorageFolderTest, RelocationRefusesItsFolderWithAMessage) {
  chooseBook({{u"1/2024", {u"levél.pdf"}}});
  ShortPath shortPath(root);
  const String storage = shortPath.folder(40);
  storeFolder(storage);
  // This folder exists, so it passes the reachability check and only its 61 characters can be the
  // reason for refusal.
  const String longFolder = shortPath.folder(61);
  // Taken after storeFolder, whose own confirmation must not count among the refusals.
  const std::size_t from = dialogs.messages().size();
  struct Case {
    String folder;
    Messages expected;
  };
  const std::vector<Case> cases = {
      {u"   ", {{u"Figyelem:", u"Nincs megadva a beállítani kívánt útvonal !!!"}}},
      {storage + u"x", {{u"Figyelem:", u"A beállítani kívánt útvonal nem elérhető !!!"}}},
      {storage, {{u"Figyelem:", u"A beállítani kívánt útvonal megegyezik a dokumentum tárterület útvonalával !!!"}}},
      {longFolder, {{u"Hibás adatok:", u"A tárterület (könyvtár) maximum 60 karakter lehet !!!"}}},
  };
  dialogs.onModal(u"Form66", [&](TForm&) {
    for (const Case& c : cases) {
      SCOPED_TRACE(rtl::toUtf8(c.folder));
      const std::size_t before = dialogs.messages().size();
      form66->Edit1->SetText(c.folder);
      form66->BitBtn2->Click();
      EXPECT_EQ(messagesSince(before), c.expected);
      EXPECT_TRUE(form66->BitBtn2->Enabled());
      // No row was handled, and BitBtn2 stays enabled so that the next case can try again in the
      // same showing.
      EXPECT_EQ(form66->Label6->Caption(), u"0");
    }
    form66->BitBtn1->Click();
  });
  form66->ShowModal();
  EXPECT_EQ(dialogs.messages().size(), from + cases.size());
  EXPECT_EQ(linkedFiles().at(0).folder, u"/régi/hely");
}

TEST_F(StorageFolderTest, AClosedBookIsNotRelocated) {
  chooseBook({{u"1/2024", {u"levél.pdf"}}}, true);
  ShortPath shortPath(root);
  dialogs.onModal(u"Form66", [&](TForm&) {
    // The folder exists and is short, which leaves the closed book as the reason for the refusal.
    form66->Edit1->SetText(shortPath.folder(20));
    form66->BitBtn2->Click();
    form66->BitBtn1->Click();
  });
  form66->ShowModal();
  EXPECT_EQ(messagesSince(0),
            (Messages{{u"Figyelem:", u"Az iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!"}}));
  EXPECT_EQ(linkedFiles().at(0).folder, u"/régi/hely");
}

TEST_F(StorageFolderTest, ABookWithoutLinkedFilesOffersNoRelocation) {
  chooseBook({{u"1/2024", {}}});
  dialogs.onModal(u"Form66", [&](TForm&) {
    // Already disabled when the form appears: with no linked files there is nothing to rewrite,
    // and the message comes without a press.
    EXPECT_FALSE(form66->BitBtn2->Enabled());
    EXPECT_EQ(form66->Label4->Caption(), u"0");
    form66->BitBtn1->Click();
  });
  form66->ShowModal();
  EXPECT_EQ(messagesSince(0), (Messages{{u"Figyelem:", u"Nincsenek az iktatásokhoz társított fájlok !!!"}}));
  // The master link has to be in place after closing even when no relocation took place.
  EXPECT_EQ(dm().tbl_Ikt_All->MasterSource(), dm().dsr_Ikt);
}

}  // namespace
