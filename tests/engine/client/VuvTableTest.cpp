// The table component over real tables: opening by database and table name, the order of an
// index or of column names, key search, ranges, emptying and the table's locks.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "tests/engine/client/ComponentFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace comptest;
using client::TVuvDatabase;
using client::TVuvTable;

namespace {

// Turns an action's outcome into one string, so a single comparison checks both that it raised and
// what it said. A normal return gives "no exception"; something thrown that is not an Exception
// passes through to the test framework.
std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

// Given to the columns a row may leave unset: GotoCurrentUsageAndTheNextRecordId posts a row with
// Nev alone and no Kor.
constexpr std::uint16_t kNullable = 0x20;

class TableComponent : public ComponentFixture {
 protected:
  // The table file is made before the database component opens on its directory. ByKor covers two
  // columns, Kor then Nev, which the key tests use for partial and complete keys.
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Ugyfel.tdbt",
              {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30, u"", kNullable}, {u"Kor", ctInteger, 0, u"", kNullable}},
              {{u"ByNev", u"Nev", false}, {u"ByKor", u"Kor,Nev", false}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
  }
  // A test's tables are locals, already destroyed when this runs, so the database goes after them
  // and before the fixture itself.
  void TearDown() override { db_.reset(); }

  // Returns a closed component that reaches the database by its name, not through db_. The
  // component name "tbl_" + Name is the prefix of the error texts the tests compare, and a later
  // SetTableName does not change it.
  std::unique_ptr<TVuvTable> table(const String& Name = u"Ugyfel") {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetName(u"tbl_" + Name);
    t->SetDatabaseName(u"Iktato");
    t->SetTableName(Name);
    return t;
  }
  // Appends (name, age) rows in their order.
  void fill(const std::vector<std::pair<String, int>>& Rows) {
    // Works through a component of its own, destroyed on return, so the caller starts with a fresh
    // one. Azon is not assigned here.
    auto t = table();
    t->Open();
    for (const auto& [name, age] : Rows) {
      t->Append();
      t->FieldByName(u"Nev")->SetAsString(name);
      t->FieldByName(u"Kor")->SetAsInteger(age);
      t->Post();
    }
  }
  // Walks the table in its current order and within its current range, and leaves the cursor at
  // the end. A test that needs a position afterwards has to move there again.
  static std::vector<String> names(TVuvTable& T) {
    std::vector<String> all;
    for (T.First(); !T.Eof(); T.Next()) all.push_back(T.FieldByName(u"Nev")->AsString());
    return all;
  }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(TableComponent, DefaultsAndTheTableLevelsItAccepts) {
  TVuvTable t(nullptr);
  EXPECT_EQ(t.TableLevel(), 6);
  EXPECT_EQ(t.Capacity(), 10000000);
  EXPECT_FALSE(t.Exclusive());
  EXPECT_FALSE(t.ReadOnly());
  EXPECT_TRUE(t.Password().empty());
  EXPECT_TRUE(t.Collation().empty());
  EXPECT_EQ(t.FlushMode(), client::tfmDefault);
  EXPECT_EQ(t.OpenMode(), client::tomDefault);
  // A refused level must leave the old one in place, hence the check for 6 after each attempt.
  for (int level : {0, 7, -1}) {
    EXPECT_EQ(message([&] { t.SetTableLevel(level); }), "Valid table levels are 1 to 5") << level;
    EXPECT_EQ(t.TableLevel(), 6);
  }
  for (int level : {1, 5, 6}) {
    t.SetTableLevel(level);
    EXPECT_EQ(t.TableLevel(), level);
  }
}

TEST_F(TableComponent, OpensByDatabaseAndTableNameAndReadsTheTableBack) {
  fill({{u"Kiss", 40}, {u"Nagy", 30}});
  auto t = table();
  EXPECT_FALSE(t->Active());
  t->Open();
  EXPECT_TRUE(t->Active());
  // The handle is the visible sign of an open table: positive while open, zero or below once
  // closed.
  EXPECT_GT(t->RltnHdl(), 0);
  EXPECT_EQ(names(*t), (std::vector<String>{u"Kiss", u"Nagy"}));
  EXPECT_EQ(t->TableName(), u"Ugyfel");
  t->Close();
  EXPECT_LE(t->RltnHdl(), 0);
  EXPECT_EQ(t->Handle(), 0);
  // Reopening needs no names set again; the component keeps them across Close.
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  // A new name closes nothing while closed and is read back exactly as set.
  t->Close();
  t->SetTableName(u"UGYFEL");
  EXPECT_EQ(t->TableName(), u"UGYFEL");
  // The file was made as "Ugyfel", so finding the same two rows shows that the case of the name
  // does not matter for opening.
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  // Renaming an open table is refused; the table stays open.
  EXPECT_EQ(message([&] { t->SetTableName(u"Masik"); }), "tbl_Ugyfel: Cannot perform this operation on an open dataset");
  EXPECT_TRUE(t->Active());
}

TEST_F(TableComponent, OpeningWithoutANameOrAMissingTableRaises) {
  // With an empty table name the component is called just "tbl_", and that is the name the message
  // quotes.
  auto t = table(u"");
  EXPECT_EQ(message([&] { t->Open(); }), "No table name defined for \"tbl_\".");
  EXPECT_FALSE(t->Active());
  auto missing = table(u"Nincs");
  const std::string m = message([&] { missing->Open(); });
  // rfind with position 0 is a starts-with test: only the beginning of the text is fixed, and the
  // whole message is printed on failure.
  EXPECT_EQ(m.rfind("Opening table \"Nincs\"", 0), 0u) << m;
  EXPECT_FALSE(missing->Active());
  // Exists answers on a closed component, for a missing table as well as for a present one.
  EXPECT_FALSE(missing->Exists());
  EXPECT_TRUE(table()->Exists());
}

TEST_F(TableComponent, AnIndexOrdersTheTableAndKeepsTheCurrentRecord) {
  // The rows go in as Nagy, Kiss, Abai, the reverse of their order by name, so ByNev and the order
  // without an index cannot be confused.
  fill({{u"Nagy", 30}, {u"Kiss", 40}, {u"Abai", 50}});
  auto t = table();
  // Set while closed, the name is only stored; its extension goes when it is applied.
  t->SetIndexName(u"ByNev.tdbi");
  EXPECT_EQ(t->IndexName(), u"ByNev.tdbi");
  t->Open();
  EXPECT_EQ(t->IndexName(), u"ByNev");
  EXPECT_EQ(names(*t), (std::vector<String>{u"Abai", u"Kiss", u"Nagy"}));
  t->First();
  t->Next();
  ASSERT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  // An empty name drops the index. The cursor stays on Kiss, while the walk after it shows the
  // rows as they were appended.
  t->SetIndexName(u"");
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  EXPECT_EQ(names(*t), (std::vector<String>{u"Nagy", u"Kiss", u"Abai"}));
  // Without an index Abai is the last row, but under ByNev it is the first. Next reaching Kiss
  // proves that the position was found again in the new order, not merely that the old record's
  // values were kept.
  t->Last();
  t->SetIndexName(u"ByNev");
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Abai");
  t->Next();
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  // Ad-hoc order by column names clears the index name.
  t->SetIndexFieldNames(u"Kor");
  EXPECT_TRUE(t->IndexName().empty());
  EXPECT_EQ(names(*t), (std::vector<String>{u"Nagy", u"Kiss", u"Abai"}));
  // On an open table the index name is checked at once, so an unknown one raises here.
  EXPECT_EQ(message([&] { t->SetIndexName(u"Nincs"); }), "tbl_Ugyfel: The index Nincs does not exist");
}

TEST_F(TableComponent, FindKeyAndFindNearestOnTheActiveIndex) {
  // Two rows are called Kiss, with ages 40 and 20, so the age tells which of them a search
  // reached.
  fill({{u"Nagy", 30}, {u"Kiss", 40}, {u"Abai", 50}, {u"Kiss", 20}});
  auto t = table();
  t->Open();
  EXPECT_EQ(message([&] { t->FindKey({Variant(u"Kiss")}); }), "tbl_Ugyfel: GotoKey needs an active index");
  // An order made from column names sorts the rows but does not count as an active index for key
  // search, so the same error follows.
  t->SetIndexFieldNames(u"Nev");
  EXPECT_EQ(message([&] { t->FindKey({Variant(u"Kiss")}); }), "tbl_Ugyfel: GotoKey needs an active index");
  t->SetIndexName(u"ByKor");
  // Fewer values than the index has fields make a partial key: 40 alone matches on Kor. The next
  // search gives both fields, Kor 20 and Nev Kiss.
  EXPECT_TRUE(t->FindKey({Variant(40)}));
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  EXPECT_TRUE(t->FindKey({Variant(20), Variant(u"Kiss")}));
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 20);
  // Not found: the current record stays.
  EXPECT_FALSE(t->FindKey({Variant(41)}));
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 20);
  // Surplus values are an error, not ignored: three are given and ByKor has two fields.
  EXPECT_EQ(message([&] { t->FindKey({Variant(1), Variant(u"a"), Variant(2)}); }),
            "tbl_Ugyfel: Active index has only 2 fields");
  // Nearest: the first key at or above, the last record past the end.
  t->FindNearest({Variant(35)});
  // The ages in the index are 20, 30, 40 and 50. 35 is not among them, so the next higher, 40, is
  // taken; 99 is above them all and lands on 50.
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 40);
  t->FindNearest({Variant(99)});
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 50);
  t->SetIndexName(u"ByNev");
  // "L" sorts after both Kiss rows and before Nagy, so Nagy is the nearest.
  t->FindNearest({Variant(u"L")});
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Nagy");
  // Key editing: values typed into the lookup buffer, then GotoKey.
  t->SetKey();
  t->FieldByName(u"Nev")->SetAsString(u"Abai");
  EXPECT_TRUE(t->GotoKey());
  // GotoKey also ends the key editing that SetKey began, so the fields show the found record
  // again.
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 50);
}

// Both tables have an index called ByKor, over Kor and Nev in Ugyfel but over Nev alone in
// Partner. Key fields remembered from the first table would give the wrong types and the wrong
// count after the switch, although the index name never changes.
TEST_F(TableComponent, KeySearchesFollowTheIndexOfTheTableOpenedNext) {
  fill({{u"Nagy", 30}, {u"Kiss", 40}});
  // A second table whose index of the same name orders by the name alone.
  makeTable("Partner.tdbt",
            {{u"Azon", ctRecordId, 1}, {u"Kor", ctInteger, 0, u"", kNullable}, {u"Nev", ctString, 30, u"", kNullable}},
            {{u"ByKor", u"Nev", false}});
  auto t = table();
  t->SetIndexName(u"ByKor");
  t->Open();
  EXPECT_TRUE(t->FindKey({Variant(40)}));
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  // The table has to be closed first, since a new table name is refused while it is open.
  t->Close();
  t->SetTableName(u"Partner");
  t->Open();
  for (const auto& [name, age] : std::vector<std::pair<String, int>>{{u"Abai", 7}, {u"Kiss", 8}}) {
    t->Append();
    t->FieldByName(u"Nev")->SetAsString(name);
    t->FieldByName(u"Kor")->SetAsInteger(age);
    t->Post();
  }
  // The index name set before the first Open outlives both Close and the change of table, and is
  // applied to Partner.
  EXPECT_EQ(t->IndexName(), u"ByKor");
  EXPECT_TRUE(t->FindKey({Variant(u"Kiss")}));
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 8);
  // Two values were acceptable for Ugyfel's ByKor but are too many here. The prefix is still
  // tbl_Ugyfel because it comes from the component's name, not the table's.
  EXPECT_EQ(message([&] { t->FindKey({Variant(u"Kiss"), Variant(1)}); }), "tbl_Ugyfel: Active index has only 1 fields");
  // The first table again, with its own index of that name.
  t->Close();
  t->SetTableName(u"Ugyfel");
  t->Open();
  // A two-value key works again, so the field count also grows back with the reopened table.
  EXPECT_TRUE(t->FindKey({Variant(30), Variant(u"Nagy")}));
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Nagy");
}

TEST_F(TableComponent, RangesConfineTheRecordsToKeys) {
  fill({{u"A", 10}, {u"B", 20}, {u"C", 30}, {u"D", 40}});
  auto t = table();
  t->SetIndexName(u"ByKor");
  t->Open();
  // Both ends belong to the range, and each gives only Kor, the first field of the index: 20 to 30
  // keeps B and C.
  t->SetRange({Variant(20)}, {Variant(30)});
  EXPECT_EQ(names(*t), (std::vector<String>{u"B", u"C"}));
  t->CancelRange();
  EXPECT_EQ(names(*t).size(), 4u);
  t->SetRangeStart();
  // After SetRangeStart, field assignments fill the lower key; after SetRangeEnd, the upper one.
  // ApplyRange then puts both into force. The upper key need not exist: 30 to 99 gives C and D.
  t->FieldByName(u"Kor")->SetAsInteger(30);
  t->SetRangeEnd();
  t->FieldByName(u"Kor")->SetAsInteger(99);
  t->ApplyRange();
  EXPECT_EQ(names(*t), (std::vector<String>{u"C", u"D"}));
}

TEST_F(TableComponent, EmptyTableOnAClosedTableOpensEmptiesAndClosesIt) {
  fill({{u"A", 10}, {u"B", 20}});
  auto t = table();
  t->EmptyTable();
  // The component was closed before EmptyTable, so it has to be closed again afterwards.
  EXPECT_FALSE(t->Active());
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->Eof());
}

TEST_F(TableComponent, ShortNameAndTableFileName) {
  auto t = table();
  t->SetTableName(u"sub/Ugyfel.tdbt");
  // The short name loses the folder and the extension and is put in upper case.
  EXPECT_EQ(t->ShortName(), u"UGYFEL");
  t->SetTableName(u"Ugyfel");
  EXPECT_EQ(t->TableFileName(), u16(dir_) + u"/Ugyfel.tdbt");
  t->SetTableLevel(5);
  // For a bare name the table level picks the extension: .tdbt at the default level 6, .dat at
  // level 5. The database's location goes in front.
  EXPECT_EQ(t->TableFileName(), u16(dir_) + u"/Ugyfel.dat");
  t->SetTableName(u"/abs/X.dat");
  // An absolute path is returned unchanged, without the database's location.
  EXPECT_EQ(t->TableFileName(), u"/abs/X.dat");
}

TEST_F(TableComponent, GotoCurrentUsageAndTheNextRecordId) {
  fill({{u"Kiss", 40}, {u"Nagy", 30}, {u"Abai", 50}});
  auto a = table();
  a->Open();
  a->Last();
  auto b = table();
  b->SetName(u"tbl_Masik");
  b->SetIndexName(u"ByNev");
  b->Open();
  // Both components show the same table in different orders. a stands on Abai, its last row; b
  // goes to the same record, which is first under ByNev, so Next leads to Kiss.
  b->GotoCurrent(a.get());
  EXPECT_EQ(b->FieldByName(u"Nev")->AsString(), u"Abai");
  b->Next();
  EXPECT_EQ(b->FieldByName(u"Nev")->AsString(), u"Kiss");
  makeTable("Masik.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30, u"", kNullable}});
  auto c = table(u"Masik");
  c->Open();
  EXPECT_EQ(message([&] { c->GotoCurrent(a.get()); }), "tbl_Masik: Source and destination tables are incompatible");
  TVuvTableUsage usage;
  a->GetUsage(usage);
  EXPECT_GE(usage.UserCount, 1);
  // The first argument picks the column, here 1 for Azon, and the next posted row receives exactly
  // 100. a has no index, so Last finds that new row.
  a->SetNextAutoIncValue(1, 100);
  a->Append();
  a->FieldByName(u"Nev")->SetAsString(u"Uj");
  a->Post();
  a->Last();
  EXPECT_EQ(a->FieldByName(u"Azon")->AsInteger(), 100);
  a->Close();
  EXPECT_EQ(message([&] { a->GetUsage(usage); }), "tbl_Ugyfel: Cannot perform this operation on a closed dataset");
}

// ---- Table-wide operations and other workstations --------------------------------------------------

class TableWorkRows : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Munka.tdbt", {{u"Azon", ctRecordId, 1},
                             {u"ISZ", ctString, 20, u"", kNullable},
                             {u"DAT", ctString, 10, u"", kNullable},
                             {u"OK", ctBoolean, 0, u"", kNullable},
                             {u"N", ctInteger, 0, u"", kNullable}},
              {{u"ByN", u"N", false}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  std::unique_ptr<TVuvTable> table() {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetName(u"tbl_Munka");
    t->SetDatabaseName(u"Iktato");
    t->SetTableName(u"Munka");
    return t;
  }
  // Rows N = From .. From + Count - 1 with the tag, date text and done flag.
  static void append(TVuvTable& T, const String& Tag, int From, int Count, const String& Dat = u"2024.05.06",
                     bool Ok = false) {
    // Rows are posted through the caller's own component, so its cursor moves and its filter and
    // index settings stay in force meanwhile.
    for (int n = From; n < From + Count; ++n) {
      T.Append();
      T.FieldByName(u"ISZ")->SetAsString(Tag);
      T.FieldByName(u"DAT")->SetAsString(Dat);
      T.FieldByName(u"OK")->SetAsBoolean(Ok);
      T.FieldByName(u"N")->SetAsInteger(n);
      T.Post();
    }
  }
  // The N of every row with the tag (every row for an empty tag), sorted.
  std::vector<int> rowsOf(const String& Tag) {
    // A fresh component without a filter reads the table, so the result does not depend on the
    // settings of the one under test. The sort is needed because new rows may take the places of
    // deleted ones, which leaves the record order unpredictable.
    auto t = table();
    t->Open();
    std::vector<int> all;
    for (t->First(); !t->Eof(); t->Next())
      if (Tag.empty() || t->FieldByName(u"ISZ")->AsString() == Tag) all.push_back(t->FieldByName(u"N")->AsInteger());
    std::sort(all.begin(), all.end());
    return all;
  }
  // Builds the expected value for rowsOf: range(10, 3) is 10, 11, 12.
  static std::vector<int> range(int From, int Count) {
    std::vector<int> v;
    for (int n = From; n < From + Count; ++n) v.push_back(n);
    return v;
  }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(TableWorkRows, DeleteAllDeletesExactlyTheRowsOfTheStoredFilterFilteredOrNot) {
  struct Case {
    const char16_t* filter;
    bool filtered;
  } cases[] = {{u"ISZ = 'A'", true},
               {u"ISZ = 'A'", false},
               {u"\"DAT\"='2024.05.06' and OK<>'true' and ISZ = 'A'", true},
               {u"\"DAT\"='2024.05.06' and OK<>'true' and ISZ = 'A'", false}};
  for (const Case& c : cases) {
    {
      auto t = table();
      // Removes what the previous case left, so each case starts from the same 31 rows.
      t->EmptyTable();
      t->Open();
      // The matching rows stand on both sides of the B rows, so the deletion has to step over
      // records it must keep. The last two groups differ from the long filter in one condition
      // each: 200 to 202 in the date, 300 to 302 in the flag.
      append(*t, u"A", 0, 10);
      append(*t, u"B", 100, 10);
      append(*t, u"A", 10, 5);
      append(*t, u"A", 200, 3, u"2024.05.07");
      append(*t, u"A", 300, 3, u"2024.05.06", true);
      t->SetFilter(c.filter);
      t->SetFiltered(c.filtered);
      t->DeleteAll();
      // The deletion obeys the filter text even when filtering is off, and must not leave the
      // Filtered switch changed.
      EXPECT_EQ(t->Filtered(), c.filtered);
      // Filtered, nothing is left to show; unfiltered, the other rows are.
      EXPECT_EQ(t->Eof(), c.filtered) << rtl::toUtf8(c.filter);
    }
    EXPECT_EQ(rowsOf(u"B"), range(100, 10)) << rtl::toUtf8(c.filter) << " " << c.filtered;
    std::vector<int> left = rowsOf(u"A");
    if (String(c.filter) == u"ISZ = 'A'") {
      EXPECT_TRUE(left.empty());
    } else {
      // The long filter takes only 0 to 14 and leaves six A rows; the short one takes all 21.
      std::vector<int> expected = range(200, 3);
      for (int n : range(300, 3)) expected.push_back(n);
      EXPECT_EQ(left, expected) << c.filtered;
    }
  }
  // Without a filter text every row goes.
  auto t = table();
  t->Open();
  // The last case left 10 B and 6 A rows, so with these four DeleteAll has 20 rows of three tags
  // to remove.
  append(*t, u"C", 0, 4);
  t->DeleteAll();
  EXPECT_EQ(t->RecordCount(), 0);
}

TEST_F(TableWorkRows, RefreshShowsAnotherWorkstationsRowsKeepingFilterIndexAndRecord) {
  auto t = table();
  t->Open();
  append(*t, u"A", 0, 6);
  append(*t, u"B", 10, 3);
  t->SetIndexName(u"ByN");
  t->SetFilter(u"ISZ = 'A'");
  t->SetFiltered(true);
  // Moves off the first row, so that a Refresh which jumped back to the start would be noticed.
  t->MoveBy(2);
  ASSERT_EQ(t->FieldByName(u"N")->AsInteger(), 2);
  // A separate process plays the other workstation; it takes text commands and its replies begin
  // with "ok" on success.
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + dir_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Munka").substr(0, 2), "ok");
  for (const char* n : {"1", "3", "50"})
    ASSERT_EQ(other.call(std::string("dbappend Munka 2 A x False ") + n).substr(0, 2), "ok");
  // This row has N = 4 but tag B, so the filter must keep it out after the refresh.
  ASSERT_EQ(other.call("dbappend Munka 2 B x False 4").substr(0, 2), "ok");
  ASSERT_EQ(other.call("dbclose").substr(0, 2), "ok");
  t->Refresh();
  // The current record is kept, not its place in the order: N = 2 was third and is now fourth,
  // behind the added 1.
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 2);
  EXPECT_EQ(t->IndexName(), u"ByN");
  EXPECT_TRUE(t->Filtered());
  std::vector<int> seen;
  for (t->First(); !t->Eof(); t->Next()) seen.push_back(t->FieldByName(u"N")->AsInteger());
  // 1 and 3 appear twice, once from each workstation, since ByN allows equal keys. 4 appears once
  // because the other 4 is tagged B.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 2, 3, 3, 4, 5, 50}));
}

TEST_F(TableWorkRows, TwoWorkstationsEachDeleteTheirOwnTaggedRowsAndTheOthersSurvive) {
  HelperProcess other;
  ASSERT_EQ(other.call("compopen " + dir_.string() + " Munka").substr(0, 2), "ok");
  ASSERT_EQ(other.call("compfilter ISZ = 'B'"), "ok");
  auto t = table();
  t->Open();
  t->SetFilter(u"ISZ = 'A'");
  // Start of this round's numbers. It grows by 10 a round up to 190, so the A rows stay below 200,
  // and the B rows written at 1000 and at 2000 never share a number.
  int next = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Both workstations write their rows; each sees the other's, filtered or not. Then the
    // other removes its rows and writes new ones (records move into the freed places), and
    // only then does this one delete; each looks at what the other's deletion left.
    const bool mineFiltered = round % 2 == 0;
    // With mineFiltered this runs through all four combinations: both filtered in round 0, neither
    // in 1, only this side in 2, only the other in 3.
    const bool theirsFiltered = round % 3 == 0;
    // The other's rows left from the round before, and those it writes now.
    const int theirs = (round > 0 ? 3 : 0) + 3;
    append(*t, u"A", next, 4);
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(other.call("compappend ISZ B N " + std::to_string(1000 + next + k)), "ok");
    t->SetFiltered(mineFiltered);
    // In round 1, for example, nothing is filtered: 4 own rows, 3 left from round 0 and 3 new ones
    // make 10, and the other side must count the same.
    EXPECT_EQ(t->RecordCount(), mineFiltered ? 4 : 4 + theirs);
    EXPECT_EQ(other.call(theirsFiltered ? "compfiltered 1" : "compfiltered 0"),
              "ok " + std::to_string(theirsFiltered ? theirs : 4 + theirs));
    ASSERT_EQ(other.call("compdeleteall"), "ok");
    // The other's rows are gone in either mode; unfiltered, it still sees the 4 A rows.
    EXPECT_EQ(other.call("compcount"), theirsFiltered ? "ok 0" : "ok 4");
    // The other's deletion left this one's rows alone, and this one sees it at once.
    EXPECT_EQ(t->RecordCount(), 4);
    // Reads the rows through a new component as well, so the check does not rest on the count of t
    // alone.
    EXPECT_EQ(rowsOf(u"A"), range(next, 4));
    EXPECT_EQ(rowsOf(u"B"), std::vector<int>{});
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(other.call("compappend ISZ B N " + std::to_string(2000 + next + k)), "ok");
    EXPECT_EQ(t->RecordCount(), mineFiltered ? 4 : 7);
    // This one's deletion leaves the other's rows, the ones written after its own deletion,
    // and the other sees that at once.
    t->DeleteAll();
    EXPECT_EQ(t->RecordCount(), mineFiltered ? 0 : 3);
    EXPECT_TRUE(rowsOf(u"A").empty());
    EXPECT_EQ(rowsOf(u"B"), range(2000 + next, 3));
    // Holds whether the other side filters or not, since only its own 3 rows are left in the
    // table.
    EXPECT_EQ(other.call("compcount"), "ok 3");
    next += 10;
  }
  ASSERT_EQ(other.call("compclose"), "ok");
}

TEST_F(TableWorkRows, ATotalLockKeepsOtherSessionsOutAcrossCloseAndReopen) {
  auto t = table();
  t->Open();
  append(*t, u"A", 0, 2);
  HelperProcess other;
  const std::string file = (dir_ / "Munka.tdbt").string();
  // The other process opens the file before the lock is taken, so the refusals below concern
  // reading, not opening.
  ASSERT_EQ(other.call("open " + file + " 2 0"), "ok 0");
  ASSERT_EQ(other.call("unlock"), "ok 0");
  t->LockTable(client::tltTotalLock);
  EXPECT_NE(other.call("beginread 0").substr(0, 2), "ok");
  // The lock belongs to the component, not to one opening of the table: after Close and Open the
  // other session is still refused without another LockTable.
  t->Close();
  t->Open();
  EXPECT_NE(other.call("beginread 0").substr(0, 2), "ok");
  // Unlocked, the lock is only idle: a session that waits for it gets it.
  t->UnlockTable(client::tltTotalLock);
  EXPECT_EQ(other.call("beginread 1"), "ok 0");
  // The other session ends its read and unlocks before this table asks for its next lock, so the
  // two do not meet.
  ASSERT_EQ(other.call("endread"), "ok 0");
  ASSERT_EQ(other.call("unlock"), "ok 0");
  // The table's read lock: others do not write.
  t->LockTable(client::tltWriteLock);
  EXPECT_NE(other.call("beginwrite 0").substr(0, 2), "ok");
  t->UnlockTable(client::tltWriteLock);
  EXPECT_EQ(other.call("beginwrite 1"), "ok 0");
  ASSERT_EQ(other.call("endwrite"), "ok 0");
}

}  // namespace
