// The data module: its database, table and data-source components with their names and
// settings, its creation by the application, and the 27 fixed tables opened on a fresh folder.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/shell/Unit2.h"
#include "platform/rtl/SysUtils.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Checks the data module in three states: built directly with nothing connected, created through
// the application, and opened on a new folder by ScopedDataModule. A table of expected names
// drives the component check, matched by position against AllTables() and by name against
// FindComponent. The tests share the global DataModule2, which building a module sets and
// destroying it clears, so a module has to be gone before the next test begins. The current folder
// is shared by the whole process too, and is put back after use.
struct Row {
  const char16_t* Table;
  // Empty in the last four rows, whose components get their table names later, with a registry
  // book. That is why there are 31 rows but 27 fixed tables.
  const char16_t* TableName;
  const char16_t* Source;
  // Empty where the component names no index, as for Config and five of the temporary tables.
  const char16_t* Index;
};

// Component, table, data source and design-time index of every table, in the module's order.
const Row kRows[] = {
    {u"tbl_Cimtar", u"Cimtar", u"dsr_Cimtar", u"NEV"},
    {u"tbl_Cimtar_Tmp", u"Cimtar_Tmp", u"dsr_Cimtar_tmp", u""},
    {u"tbl_Irsz", u"Irsz", u"dsr_Irsz", u"IRSZ"},
    {u"tbl_Nevnap", u"Nevn", u"dsr_Nevnap", u"NEV"},
    {u"tbl_Orsz", u"Orsz", u"dsr_Orsz", u"MEGNEV"},
    {u"tbl_T_Erkmod", u"Erkmod", u"dsr_T_Erkmod", u"ERKMOD"},
    {u"tbl_T_Helysz", u"Helysz", u"dsr_T_Helysz", u"HELYSZ"},
    {u"tbl_T_Irany", u"Irany", u"dsr_T_Irany", u"IRANY"},
    {u"tbl_T_Irjel", u"Irjel", u"dsr_T_Irjel", u"IRJEL"},
    {u"tbl_T_Mido", u"Mido", u"dsr_T_Mido", u"MIDO"},
    {u"tbl_T_Partner", u"Partner", u"dsr_T_Partner", u"NEV"},
    {u"tbl_T_Partner_Ui", u"Partner_uint", u"dsr_T_Partner_Ui", u"NEV"},
    {u"tbl_T_Statusz", u"Statusz", u"dsr_T_Statusz", u"STATUSZ"},
    {u"tbl_T_Tip", u"Tip", u"dsr_T_Tip", u"TIP"},
    {u"tbl_T_Tovmod", u"Tovmod", u"dsr_T_Tovmod", u"TOVMOD"},
    {u"tbl_T_Uint", u"Uint", u"dsr_T_Uint", u"UINT"},
    {u"tbl_T_Utem", u"Utem", u"dsr_T_Utem", u"UTEM"},
    {u"tbl_Exp_tmp", u"Exp_tmp", u"dsr_Exp_tmp", u""},
    {u"tbl_Config", u"Config", u"dsr_Config", u""},
    {u"tbl_M_naplo", u"M_naplo", u"dsr_M_naplo", u"DAT"},
    {u"tbl_S_Naplo", u"S_naplo", u"dsr_S_Naplo", u"SDAT"},
    {u"tbl_Stat_tmp", u"Stat_tmp", u"dsr_Stat_tmp", u"SZOV"},
    {u"tbl_HInaplo", u"Hinapl", u"dsr_HInaplo", u"DAT"},
    {u"tbl_Ikt_Tet_tmp", u"Ikt_tet_tmp", u"dsr_Ikt_Tet_tmp", u""},
    {u"tbl_Ikt_All_tmp", u"Ikt_all_tmp", u"dsr_Ikt_All_tmp", u""},
    {u"tbl_Ikt_Ball_tmp", u"Ikt_ball_tmp", u"dsr_Ikt_Ball_tmp", u""},
    {u"tbl_Iktkonyv", u"Iktkonyv", u"dsr_Iktkonyv", u"AZ"},
    {u"tbl_Ikt", u"", u"dsr_Ikt", u"ISZ"},
    {u"tbl_Ikt_All", u"", u"dsr_Ikt_All", u"ISZ"},
    {u"tbl_Ikt_Ball", u"", u"dsr_Ikt_Ball", u"ISZ"},
    {u"tbl_Ikt_Tet", u"", u"dsr_Ikt_Tet", u"ISZ"},
};

TEST(DataModule, EveryTableHasItsNameIndexAndDataSourceAndNothingIsOpen) {
  TDataModule2 dm(nullptr);
  EXPECT_EQ(DataModule2, &dm);
  EXPECT_EQ(dm.Name(), u"DataModule2");
  const std::vector<TVuvTable*> all = dm.AllTables();
  // Fatal on a mismatch, because the loop below indexes kRows by the position in AllTables() and
  // would read past its end.
  ASSERT_EQ(all.size(), std::size(kRows));
  ASSERT_EQ(dm.FixedTables().size(), 27u);
  for (size_t i = 0; i < all.size(); ++i) {
    const Row& r = kRows[i];
    SCOPED_TRACE(rtl::toUtf8(r.Table));
    // The cast gives null both for a missing component and for one of another type. The lookup by
    // name must then reach the same object as the position in the list.
    auto* t = dynamic_cast<TVuvTable*>(dm.FindComponent(r.Table));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, all[i]);
    EXPECT_EQ(t->Name(), r.Table);
    EXPECT_EQ(t->TableName(), r.TableName);
    EXPECT_EQ(t->IndexName(), r.Index);
    EXPECT_EQ(t->DatabaseName(), u"VuvDatabase1");
    EXPECT_FALSE(t->Active());
    auto* s = dynamic_cast<TDataSource*>(dm.FindComponent(r.Source));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Name(), r.Source);
    EXPECT_EQ(s->DataSet(), t);
  }
  EXPECT_FALSE(dm.tbl_Ikt->AutoCalcFields);
  EXPECT_TRUE(dm.tbl_Ikt_Tet->AutoCalcFields);
  // The three detail tables follow the current row of tbl_Ikt through the shared ISZ field, while
  // tbl_Ikt itself has no master.
  for (TVuvTable* detail : {dm.tbl_Ikt_All, dm.tbl_Ikt_Ball, dm.tbl_Ikt_Tet}) {
    EXPECT_EQ(detail->MasterSource(), dm.dsr_Ikt);
    EXPECT_EQ(detail->MasterFields(), u"ISZ");
  }
  EXPECT_EQ(dm.tbl_Ikt->MasterSource(), nullptr);

  TVuvDatabase& db = *dm.VuvDatabase1;
  EXPECT_EQ(db.Name(), u"VuvDatabase1");
  EXPECT_EQ(db.DatabaseName(), u"VuvDatabase1");
  EXPECT_EQ(db.DatabaseType(), client::dbtDirectory);
  EXPECT_FALSE(db.Exclusive());
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_EQ(db.FlushMode(), client::tfmDefault);
  EXPECT_EQ(db.IndexPageSize(), 4096);
  EXPECT_EQ(db.BlobBlockSize(), 512);
  EXPECT_FALSE(db.Connected());
}

TEST(DataModule, TheApplicationCreatesItAtTheCurrentFolderWithLockingTimeoutTen) {
  const std::filesystem::path folder = testsupport::testDir("dm_");
  const std::filesystem::path previous = std::filesystem::current_path();
  // Must come before CreateForm, since the module takes its database location from the folder that
  // is current while it is created. The folder is put back before the first fatal check can leave
  // the test.
  std::filesystem::current_path(folder);
  TDataModule2* made = nullptr;
  Application->CreateForm(made);
  std::filesystem::current_path(previous);
  ASSERT_NE(made, nullptr);
  std::unique_ptr<TDataModule2> owned(made);  // leaves the application when destroyed
  EXPECT_EQ(DataModule2, made);
  EXPECT_EQ(made->Owner(), Application.get());
  EXPECT_EQ(made->VuvDatabase1->Location(), rtl::fromUtf8(folder.string()));
  EXPECT_EQ(made->VuvDatabase1->LockingTimeout(), 10);
  EXPECT_FALSE(made->VuvDatabase1->Connected());
  // Destroying the module early shows that it also withdraws from its owner and from the global
  // pointer. If it stayed registered, the application would keep a dangling component.
  owned.reset();
  EXPECT_EQ(DataModule2, nullptr);
  EXPECT_EQ(Application->FindComponent(u"DataModule2"), nullptr);
}

TEST(DataModule, BindingsWaitForTheModuleOrRunAtOnce) {
  // A module left alive by another test would make the bindings below run at once and defeat the
  // waiting case.
  ASSERT_EQ(DataModule2, nullptr);
  TComponent form(nullptr);
  auto gone = std::make_unique<TComponent>(nullptr);
  TDataSource* early = nullptr;
  bool goneRan = false;
  WhenDataModule2(&form, [&](TDataModule2& dm) { early = dm.dsr_T_Tip; });
  WhenDataModule2(gone.get(), [&](TDataModule2&) { goneRan = true; });
  EXPECT_EQ(early, nullptr);
  // A form that goes away before the module takes its binding with it.
  gone.reset();
  {
    // Construction alone runs the waiting binding: early is set by the time the constructor
    // returns, while the binding of the destroyed component stays silent.
    TDataModule2 dm(nullptr);
    EXPECT_EQ(early, dm.dsr_T_Tip);
    EXPECT_FALSE(goneRan);
    TDataSource* late = nullptr;
    // With a module alive the callback runs before WhenDataModule2 returns, so late can be checked
    // on the next line.
    WhenDataModule2(&form, [&](TDataModule2& m) { late = m.dsr_Config; });
    EXPECT_EQ(late, dm.dsr_Config);
  }
  // A binding ran once: a second module does not run it again.
  early = nullptr;
  // The first module ended with the block above, so this one is a true second creation, and early
  // stays null because form's binding is already used up.
  TDataModule2 again(nullptr);
  EXPECT_EQ(early, nullptr);
}

TEST(DataModule, AFreshFolderOpensEveryFixedTableAndTheBookTablesStayClosed) {
  // The "database" subfolder does not exist yet, so the fixture has to make it and fill it with
  // the fixed tables before opening them.
  apptest::ScopedDataModule dm(testsupport::testDir("dm_") / "database");
  EXPECT_TRUE(dm->VuvDatabase1->Connected());
  for (TVuvTable* t : dm->FixedTables()) {
    SCOPED_TRACE(rtl::toUtf8(t->Name()));
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(t->RecordCount(), 0);
  }
  for (TVuvTable* t : {dm->tbl_Ikt, dm->tbl_Ikt_All, dm->tbl_Ikt_Ball, dm->tbl_Ikt_Tet}) EXPECT_FALSE(t->Active());
  // The design-time index orders the table and key searches use it.
  dm->tbl_T_Tip->AppendRecord({Variant(String(u"Levél"))});
  // Added after "Levél" although it sorts before it. First() then lands on "Ajánlat" only when the
  // TIP index sets the order; in order of entry it would be "Levél".
  dm->tbl_T_Tip->AppendRecord({Variant(String(u"Ajánlat"))});
  EXPECT_TRUE(dm->tbl_T_Tip->FindKey({Variant(String(u"Levél"))}));
  dm->tbl_T_Tip->First();
  EXPECT_EQ(dm->tbl_T_Tip->FieldByName(u"TIP")->AsString(), u"Ajánlat");
}

}  // namespace
