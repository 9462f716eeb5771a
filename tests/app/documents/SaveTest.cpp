// Saving the scanned pages: the storage folder the dialog starts in, JPEG and BMP files of the
// shown page or of every page under numbered names, TIFF files, and the PDF through its form.

#include <cstdlib>
#include <filesystem>

#include "platform/scan/ImageCodecs.h"
#include "tests/app/documents/ScanFixture.h"
#include "tests/app/shell/DataModuleFixture.h"

using namespace scantests;

namespace {

const bool kPlatform = chooseSaneConfig();

class SaveTest : public ScanFormsTest {
 protected:
  void SetUp() override {
    ScanFormsTest::SetUp();
    out = testsupport::testDir("save_");
    data = std::make_unique<apptest::ScopedDataModule>(out / "database");
  }
  void TearDown() override {
    data.reset();
    ScanFormsTest::TearDown();
  }
  void addConfig(const String& Key, const String& Value) {
    TVuvTable* c = (*data)->tbl_Config;
    c->Insert();
    c->FieldByName(u"A")->SetAsString(Key);
    c->FieldByName(u"B")->SetAsString(Value);
    c->Post();
  }
  void scanPages(int Count) {
    showAndChooseTheDevice();
    chooseArea(u"A6 ", u"000,0", u"000,0", u"004,0", u"005,0");
    for (int i = 0; i < Count; ++i) f().Button1Click(&f());
    ASSERT_EQ(f().Twain1->numImages(), Count);
  }
  String path(const std::string& Name) const { return utf16((out / Name).string()); }
  bool exists(const std::string& Name) const { return std::filesystem::exists(out / Name); }

  std::filesystem::path out;
  std::unique_ptr<apptest::ScopedDataModule> data;
};

}  // namespace

TEST_F(SaveTest, NothingToSave) {
  f().BitBtn1Click(&f());
  EXPECT_EQ(messages(), std::vector<String>{u"Nincs beolvasott és menthető fotó állomány !!!"});
  EXPECT_TRUE(dialogs->fileDialogs().empty());
}

TEST_F(SaveTest, TheDialogStartsInTheStorageFolder) {
  addConfig(u"PRDIR", u"/opt/velorin");
  addConfig(u"TART", u"/srv/iktatas/dokumentumok");
  scanPages(1);
  dialogs->cancelFile();
  f().BitBtn1Click(&f());
  EXPECT_TRUE(messages().empty());
  ASSERT_EQ(dialogs->fileDialogs().size(), 1u);
  EXPECT_TRUE(dialogs->fileDialogs()[0].Save);
  EXPECT_EQ(dialogs->fileDialogs()[0].InitialDir, u"/srv/iktatas/dokumentumok");
  EXPECT_EQ(dialogs->fileDialogs()[0].DefaultExt, u"jpg");
}

TEST_F(SaveTest, WithoutAStorageFolderTheDialogStartsAtHomeAndSavingGoesOn) {
  // Another setting's row is the current one after the failed search: its folder is not offered.
  addConfig(u"PRDIR", u"/opt/velorin");
  scanPages(1);
  dialogs->chooseFiles({path("alone.jpg")}, 2);
  f().BitBtn1Click(&f());
  EXPECT_EQ(messages(), std::vector<String>{u"A használni kívánt tárterület nincs beállítva !!!"});
  EXPECT_EQ(dialogs->messages().back().Caption, u"Hiba történt:");
  ASSERT_EQ(dialogs->fileDialogs().size(), 1u);
  const char* home = std::getenv("HOME");
  EXPECT_EQ(dialogs->fileDialogs()[0].InitialDir, home ? utf16(home) : String());
  EXPECT_TRUE(exists("alone.jpg"));
}

TEST_F(SaveTest, ThreeJpegPagesUnderNumberedNamesOrTheShownPageAlone) {
  addConfig(u"TART", u"/srv/iktatas");
  scanPages(3);
  // The middle page turned, so that it can be told from the others.
  f().Button2Click(&f());
  f().SpeedButton4Click(&f());
  f().Button4Click(&f());
  const scan::Image shown = f().Twain1->GetImageAsHBitmap(1);

  dialogs->chooseFiles({path("scan.jpg")}, 2);
  dialogs->answer(mrYes);
  f().BitBtn1Click(&f());
  EXPECT_EQ(messages(), std::vector<String>{u"Több kép van beolvasva ! Mindegyiket menti ?"});
  for (int n = 1; n <= 3; ++n) {
    const scan::Image page = scan::loadJpeg(path("scan_" + std::to_string(n) + ".jpg"));
    const scan::Image held = f().Twain1->GetImageAsHBitmap(n - 1);
    EXPECT_EQ(page.width(), held.width()) << n;
    EXPECT_EQ(page.height(), held.height()) << n;
  }
  EXPECT_FALSE(exists("scan.jpg"));
  EXPECT_TRUE(f().Image2->Empty());

  dialogs->chooseFiles({path("scan.jpg")}, 2);
  dialogs->answer(mrNo);
  f().BitBtn1Click(&f());
  EXPECT_EQ(messages(), std::vector<String>{u"Több kép van beolvasva ! Mindegyiket menti ?"});
  const scan::Image alone = scan::loadJpeg(path("scan.jpg"));
  EXPECT_EQ(alone.width(), shown.width());
  EXPECT_EQ(alone.height(), shown.height());
  EXPECT_NE(alone.width(), alone.height());
  EXPECT_FALSE(exists("scan_4.jpg"));

  // A name without extension gives numbered names without one; files are replaced unasked.
  dialogs->chooseFiles({path("scan")}, 2);
  dialogs->answer(mrYes);
  f().BitBtn1Click(&f());
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(scan::loadJpeg(path("scan_" + std::to_string(n))).width(), f().Twain1->GetImageAsHBitmap(n - 1).width());
  messages();
  dialogs->chooseFiles({path("scan.jpg")}, 2);
  dialogs->answer(mrYes);
  f().BitBtn1Click(&f());
  // The question alone: nothing is said about the files already there.
  EXPECT_EQ(messages(), std::vector<String>{u"Több kép van beolvasva ! Mindegyiket menti ?"});
}

TEST_F(SaveTest, BmpFilesHoldThePagesExactly) {
  addConfig(u"TART", u"/srv/iktatas");
  scanPages(2);
  dialogs->chooseFiles({path("page.bmp")}, 3);
  dialogs->answer(mrYes);
  f().BitBtn1Click(&f());
  EXPECT_TRUE(scan::loadBmp(path("page_1.bmp")) == f().Twain1->GetImageAsHBitmap(0));
  EXPECT_TRUE(scan::loadBmp(path("page_2.bmp")) == f().Twain1->GetImageAsHBitmap(1));
  f().BitBtn3Click(&f());  // one page left: saved without a question
  dialogs->chooseFiles({path("one.bmp")}, 3);
  f().BitBtn1Click(&f());
  EXPECT_TRUE(scan::loadBmp(path("one.bmp")) == f().Twain1->GetImageAsHBitmap(0));
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(SaveTest, TiffFilesOfEveryPageAndAMultiPageFileFromTheFeeder) {
  addConfig(u"TART", u"/srv/iktatas");
  showAndChooseTheDevice();
  feedThroughTheControl(7);
  f().CheckBox3->SetChecked(true);
  f().Button1Click(&f());
  ASSERT_EQ(f().Twain1->numImages(), 3);

  dialogs->chooseFiles({path("each.tif")}, 4);
  dialogs->answer(mrYes);
  f().BitBtn1Click(&f());
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(scan::loadTiff(path("each_" + std::to_string(n) + ".tif")).size(), 1u) << n;

  // After a feeder scan the control adds pages to an existing TIFF file: the shown page saved
  // three times while paging back gives one file of three pages.
  for (int i = 0; i < 3; ++i) {
    dialogs->chooseFiles({path("stack.tif")}, 4);
    dialogs->answer(mrNo);
    f().BitBtn1Click(&f());
    f().Button2Click(&f());
  }
  const auto pages = scan::loadTiff(path("stack.tif"));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].width(), f().Twain1->GetImageAsHBitmap(2).width());
}

TEST_F(SaveTest, PdfThroughTheCreationForm) {
  addConfig(u"TART", u"/srv/iktatas");
  scanPages(2);
  dialogs->chooseFiles({path("scan")}, 1);
  dialogs->onModal(u"Form153", [&](TForm& form) {
    auto& pdf = static_cast<TForm153&>(form);
    EXPECT_EQ(pdf.Label9->Text(), u"2");
    pdf.BitBtn2->Click();
    pdf.BitBtn1->Click();
  });
  f().BitBtn1Click(&f());
  EXPECT_EQ(messages(), std::vector<String>{u"PDF dokumentum elkészült !"});
  EXPECT_EQ(pdfInfo((out / "scan.pdf").string()).Pages, 2);
}
