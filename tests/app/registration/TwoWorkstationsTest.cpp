// Two workstations create registry books in one database folder at the same time: this
// process and the helper process, each through the creation form.

#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "app/registration/RegistryBook.h"
#include "app/registration/Unit26.h"
#include "app/shell/Unit1.h"
#include "platform/ui/Dialogs.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Set while the program's globals are initialised, so that the platform is chosen before the test
// body calls Application->Initialize.
const bool kQtPlatform = testsupport::chooseQtPlatform();

// The prefixes Bejovo and Kimeno keep the book names apart, so any clash would come from the stems
// or from simultaneous writing. Twenty books from each side must give 40 distinct names and 40
// distinct stems.
TEST(TwoWorkstationsTest, BothCreateTwentyBooksAtOnce) {
  Application->Initialize();
  const std::filesystem::path folder = testsupport::testDir("two_") / "database";
  ui::ScriptedDialogs dialogs;
  auto data = std::make_unique<apptest::ScopedDataModule>(folder);
  auto main = std::make_unique<TForm1>();
  auto form = std::make_unique<TForm26>();

  HelperProcess other;
  other.send("appbookopen " + folder.string());
  ASSERT_EQ(other.answer(), "ok");
  // The other workstation starts its twenty while this one makes its own.
  other.send("appbookcreate Kimeno 20");
  for (int i = 1; i <= 20; ++i) {
    form->Edit1->SetText(u"Bejovo" + IntToStr(i));
    form->BitBtn2->Click();
  }
  // The answer is read only now, after this process has finished its own loop; waiting for it
  // earlier would make the two sides run one after the other. "ok 20" means the helper's form
  // showed no message.
  EXPECT_EQ(other.answer(), "ok 20");
  EXPECT_TRUE(dialogs.messages().empty());

  TVuvTable& books = *(*data)->tbl_Iktkonyv;
  // Brings in the rows the other process added before they are counted.
  books.Refresh();
  EXPECT_EQ(books.RecordCount(), 40);
  std::set<String> names, stems;
  for (books.First(); !books.Eof(); books.Next()) {
    names.insert(books.FieldByName(u"AZ")->AsString());
    stems.insert(books.FieldByName(u"FILEN")->AsString());
  }
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(stems.size(), 40u);
  int opened = 0;
  for (const String& stem : stems) {
    for (const TBookTable& spec : BookTables()) {
      TVuvTable t(nullptr);
      t.SetDatabaseName(u"VuvDatabase1");
      t.SetTableName(stem + spec.Suffix);
      t.Open();
      EXPECT_EQ(t.FieldCount(), static_cast<int>(spec.Fields.size()));
      ++opened;
    }
  }
  // 40 stems with four tables each.
  EXPECT_EQ(opened, 160);
  // The forms go before the data module, in reverse order of creation, and the globals are cleared
  // so that they do not point at destroyed forms.
  form.reset();
  main.reset();
  data.reset();
  Form26 = nullptr;
  Form1 = nullptr;
}

}  // namespace
