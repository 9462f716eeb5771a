/*
 * Builds a database folder with one book, opens the program's data module on it and writes test
 * rows directly into the book's tables, without going through the entry form. SetUp must run its
 * steps in order: folder and book first, then the main window and the data module, then the fixed
 * tables, and last the book's four tables. The helpers for items and files share the position of
 * tbl_Ikt: they move it to the registration before they insert a row under it.
 */
#include "tests/app/registration/ViewFixture.h"

#include <fstream>
#include <iterator>

#include "app/registration/RegistryBook.h"
#include "platform/ui/UiInput.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace viewtest {

namespace fs = std::filesystem;
using client::TVuvTable;

// The book is created and later opened under this same stem. The extern declaration in the header
// gives the constant external linkage, so the tests can use it too.
const char16_t kStem[] = u"VIEWBOOKABC_7";

namespace {
const bool kQtPlatform = testsupport::chooseQtPlatform();
}

String u16(const fs::path& Path) { return rtl::fromUtf8(Path.string()); }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readBytes(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

void ViewFixture::SetUp() {
  (void)kQtPlatform;
  folder_ = testsupport::testDir("view");
  entrytest::MakeFolderWithBook(folder_ / "db", u"IK", u"IK", u"24", kStem);
  Application->Initialize();
  main_ = std::make_unique<TForm1>();
  module_ = std::make_unique<TDataModule2>();
  module_->VuvDatabase1->SetLocation(u16(folder_ / "db"));
  module_->VuvDatabase1->SetLockingTimeout(10);
  module_->VuvDatabase1->Open();
  for (TVuvTable* t : module_->FixedTables()) t->Open();
  OpenBookTables(*module_->tbl_Ikt, *module_->tbl_Ikt_All, *module_->tbl_Ikt_Ball, *module_->tbl_Ikt_Tet, kStem);
  Form1->v_iktkonyv = u"IK";
  // addRegistration files its rows under the first of these two types.
  for (const char16_t* type : {u"Bejövő levél", u"Kimenő levél"}) {
    module_->tbl_T_Tip->Insert();
    module_->tbl_T_Tip->FieldByName(u"TIP")->SetAsString(type);
    module_->tbl_T_Tip->Post();
  }
}

// The data module goes first, while the main window still exists. Form1 is cleared only if it
// still points at this fixture's window, so another window's pointer is left alone.
void ViewFixture::TearDown() {
  module_.reset();
  if (Form1 == main_.get()) Form1 = nullptr;
  main_.reset();
}

void ViewFixture::addRegistration(const String& Isz, const String& Title, bool Cancelled, bool Disposed) {
  TVuvTable& ikt = *m().tbl_Ikt;
  ikt.Insert();
  ikt.FieldByName(u"ISZ")->SetAsString(Isz);
  ikt.FieldByName(u"CIM")->SetAsString(Title);
  ikt.FieldByName(u"TIP")->SetAsString(u"Bejövő levél");
  ikt.FieldByName(u"ERKDAT")->SetAsString(u"2024.03.15");
  ikt.FieldByName(u"HIDO")->SetAsString(u"2024.04.30");
  ikt.FieldByName(u"STORNO")->SetAsBoolean(Cancelled);
  ikt.FieldByName(u"SVE")->SetAsBoolean(Disposed);
  ikt.Post();
}

// Moving tbl_Ikt first puts the new row under the right registration; ISZ is also written
// explicitly. The registration must have been added before.
void ViewFixture::addItem(const String& Isz, const String& A) {
  TVuvTable& t = *m().tbl_Ikt_Tet;
  goTo(Isz);
  t.Insert();
  t.FieldByName(u"ISZ")->SetAsString(Isz);
  t.FieldByName(u"A")->SetAsString(A);
  t.Post();
}

void ViewFixture::addLinkedFile(const String& Isz, const String& Name, const String& Folder) {
  TVuvTable& t = *m().tbl_Ikt_All;
  goTo(Isz);
  t.Insert();
  t.FieldByName(u"ISZ")->SetAsString(Isz);
  t.FieldByName(u"FILE")->SetAsString(Name);
  t.FieldByName(u"ELUT")->SetAsString(Folder);
  t.FieldByName(u"FTIP")->SetAsString(u"Egyéb");
  t.Post();
}

void ViewFixture::addStoredFile(const String& Isz, const String& Name, const std::string& Bytes) {
  TVuvTable& t = *m().tbl_Ikt_Ball;
  goTo(Isz);
  t.Insert();
  t.FieldByName(u"ISZ")->SetAsString(Isz);
  t.FieldByName(u"FILE")->SetAsString(Name);
  t.FieldByName(u"FTIP")->SetAsString(u"Egyéb");
  t.FieldByName(u"FSIZE")->SetAsLargeInt(static_cast<std::int64_t>(Bytes.size()));
  {
    // The inner block destroys the stream before Post, so the blob is completely written when the
    // row is saved. FSIZE above comes from the same Bytes and matches its length.
    std::unique_ptr<TStream> blob = t.CreateBlobStream(t.FieldByName(u"ALL"), bmWrite);
    blob->WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  }
  t.Post();
}

void ViewFixture::goTo(const String& Isz) {
  TVuvTable& ikt = *m().tbl_Ikt;
  // ASSERT_TRUE leaves only this function: a missing registration marks the test as failed, while
  // the calling helper goes on.
  ASSERT_TRUE(ikt.Locate(u"ISZ", Variant(Isz), TLocateOptions())) << rtl::toUtf8(Isz);
}

void ViewFixture::screenshot(TForm& Form, const std::string& Name) {
  EXPECT_TRUE(ui::saveScreenshot(Form, u16(testsupport::workDir() / Name)));
}

// Empty when no dialog has been shown, so a test can compare the result without checking first.
String ViewFixture::lastMessage() const {
  return dialogs_.messages().empty() ? String() : dialogs_.messages().back().Text;
}

String ViewFixture::lastCaption() const {
  return dialogs_.messages().empty() ? String() : dialogs_.messages().back().Caption;
}

}  // namespace viewtest
