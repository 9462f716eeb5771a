// A table component following a master: the condition that confines a detail table to the
// master's values, proved on a real table against the rows counted by hand, and the engine's
// link text between two engine tables.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "platform/rtl/DateUtils.h"
#include "tests/engine/client/ComponentFixture.h"
#include "tests/platform/db/MemDataSet.h"

namespace {

using namespace client;
using testsupport::TableColumn;

// One record used twice: stored as a row of the detail table, then written into the master as the
// values to follow. The expected counts compare these members directly with ==.
struct DetailRow {
  String Isz;
  int N;
  double F;
  TDateTime D;
  bool B;
  TDateTime T;
};

// The detail is a real table opened through a database component, while the master is an in-memory
// data set with the same column names. One column name therefore finds the field on both sides.
class DetailConditionTest : public comptest::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Tetel.tdbt", {TableColumn{u"ISZ", ctString, 27, u"", 0x20}, TableColumn{u"N", ctInteger, 0, u"", 0x20},
                             TableColumn{u"F", ctFloat, 0, u"", 0x20}, TableColumn{u"D", ctDate, 0, u"", 0x20},
                             TableColumn{u"B", ctBoolean, 0, u"", 0x20}, TableColumn{u"Mikor", ctTimeStamp, 0, u"", 0x20}});
    // The database must be open under the name Db before the detail opens, because the detail
    // refers to it by that name.
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetLocation(comptest::u16(dir_));
    db_->Open();
    detail_ = std::make_unique<comptest::TableDataSet>();
    detail_->SetDatabaseName(u"Db");
    detail_->TableName = u"Tetel";
    detail_->Open();
    // Every row gets a value in all six columns, so the detail holds no null; the test of the null
    // master value counts on that.
    for (const DetailRow& r : rows_) {
      detail_->Append();
      detail_->FieldByName(u"ISZ")->SetAsString(r.Isz);
      detail_->FieldByName(u"N")->SetAsInteger(r.N);
      detail_->FieldByName(u"F")->SetAsFloat(r.F);
      detail_->FieldByName(u"D")->SetAsDateTime(r.D);
      detail_->FieldByName(u"B")->SetAsBoolean(r.B);
      detail_->FieldByName(u"Mikor")->SetAsDateTime(r.T);
      detail_->Post();
    }
    master_.FieldDefs().Add(u"ISZ", ftString, 27);
    master_.FieldDefs().Add(u"N", ftInteger);
    master_.FieldDefs().Add(u"F", ftFloat);
    master_.FieldDefs().Add(u"D", ftDate);
    master_.FieldDefs().Add(u"B", ftBoolean);
    master_.FieldDefs().Add(u"Mikor", ftDateTime);
    master_.Open();
  }
  // Undone in the reverse order of set-up: the detail was opened through the database, so it goes
  // first.
  void TearDown() override {
    master_.Close();
    detail_.reset();
    db_.reset();
  }

  // The records of the detail table that the condition lets through.
  int countWith(const String& Condition) {
    // The text is set and then activated as two engine calls. Both are checked without stopping
    // the test, and the condition is printed if the engine refuses it. The first test calls this
    // thirty times on one handle, so each count relies on the new condition taking the place of
    // the last.
    EXPECT_EQ(VuvTableSetSQLFilter(detail_->Handle(), Condition.c_str(), 1, true), 0) << rtl::toUtf8(Condition);
    EXPECT_EQ(VuvTableActivateFilter(detail_->Handle(), true), 0);
    int n = 0;
    // Walks the filtered records one by one. Results 0 and 1 both count as a record reached; any
    // other result ends the walk, so an empty view gives 0.
    for (std::int32_t r = VuvTableFirst(detail_->Handle()); r == 0 || r == 1; r = VuvTableMoveBy(detail_->Handle(), 1)) ++n;
    return n;
  }

  // Values chosen to lie close together. O'Brien, O and Brien differ by what stands around the
  // quote, and the last ISZ holds quotes that would change the condition if they were not doubled.
  // Two Mikor values are one second apart: 13:05:07 matches two rows, 13:05:08 one. F runs from a
  // negative fraction to 1e20, and 1.5 occurs twice.
  const std::vector<DetailRow> rows_ = {
      {u"O'Brien", 1, 1.5, EncodeDate(2024, 1, 31), true, EncodeDateTime(2024, 1, 31, 13, 5, 7, 0)},
      {u"O'Brien", 2, 2.25, EncodeDate(2024, 2, 1), false, EncodeDateTime(2024, 1, 31, 13, 5, 8, 0)},
      {u"O", 1, -0.125, EncodeDate(2024, 1, 31), true, EncodeDateTime(2024, 1, 31, 13, 5, 7, 0)},
      {u"Brien", 3, 1.5, EncodeDate(1999, 12, 31), false, EncodeDateTime(1999, 12, 31, 0, 0, 0, 0)},
      {u"x' or ''='", 3, 1e20, EncodeDate(2024, 1, 31), false, EncodeDateTime(2024, 2, 1, 23, 59, 59, 0)},
  };
  std::unique_ptr<TVuvDatabase> db_;
  std::unique_ptr<comptest::TableDataSet> detail_;
  dbtest::MemDataSet master_;
};

TEST_F(DetailConditionTest, AMasterValueConfinesTheDetailToExactlyItsRowsForEveryKind) {
  // Each master row is written into the master and each of its values tried on its own.
  for (const DetailRow& m : rows_) {
    // The posted record stays current, so the fields read below hold the values of m.
    master_.Append();
    master_.FieldByName(u"ISZ")->SetAsString(m.Isz);
    master_.FieldByName(u"N")->SetAsInteger(m.N);
    master_.FieldByName(u"F")->SetAsFloat(m.F);
    master_.FieldByName(u"D")->SetAsDateTime(m.D);
    master_.FieldByName(u"B")->SetAsBoolean(m.B);
    master_.FieldByName(u"Mikor")->SetAsDateTime(m.T);
    master_.Post();
    // Ties a column and its engine type to the same comparison done in C++, which gives a count
    // that does not depend on the engine.
    struct Kind {
      const char16_t* Column;
      client::TVuvDataType Type;
      std::function<bool(const DetailRow&)> Same;
    };
    // The lambdas hold m by reference, so the array is built anew for each master row and must not
    // outlive that round.
    const Kind kinds[] = {
        {u"ISZ", dtString, [&](const DetailRow& r) { return r.Isz == m.Isz; }},
        {u"N", dtInteger, [&](const DetailRow& r) { return r.N == m.N; }},
        {u"F", dtFloat, [&](const DetailRow& r) { return r.F == m.F; }},
        {u"D", dtDate, [&](const DetailRow& r) { return r.D == m.D; }},
        {u"B", dtBoolean, [&](const DetailRow& r) { return r.B == m.B; }},
        {u"Mikor", dtDateTime, [&](const DetailRow& r) { return r.T == m.T; }},
    };
    for (const Kind& k : kinds) {
      const String condition = DetailCondition(k.Column, k.Type, *master_.FieldByName(k.Column));
      SCOPED_TRACE(rtl::toUtf8(condition));
      int expected = 0;
      // The master row is itself one of the rows, so the expected count is at least 1 and a
      // condition that lets nothing through fails. For the first row the counts are ISZ 2, N 2, F
      // 2, D 3, B 2 and Mikor 2.
      for (const DetailRow& r : rows_) expected += k.Same(r) ? 1 : 0;
      EXPECT_EQ(countWith(condition), expected);
    }
  }
}

TEST_F(DetailConditionTest, ANullMasterValueAsksForEmptyDetailsAndNamesAreQuotedWhereNeeded) {
  // Posted without setting a field, so ISZ is null in the current master record.
  master_.Append();
  master_.Post();
  EXPECT_EQ(DetailCondition(u"ISZ", dtString, *master_.FieldByName(u"ISZ")), u"ISZ IS NULL");
  // No detail row has a null ISZ, so the condition is accepted by the engine and matches nothing.
  EXPECT_EQ(countWith(DetailCondition(u"ISZ", dtString, *master_.FieldByName(u"ISZ"))), 0);
  // A name in need of quoting goes between double quotes, and a double quote inside it is doubled;
  // ISZ passes as it stands. String values use single quotes by the same doubling rule.
  EXPECT_EQ(SqlColumnName(u"DAT"), u"\"DAT\"");
  EXPECT_EQ(SqlColumnName(u"Ügy szám"), u"\"Ügy szám\"");
  EXPECT_EQ(SqlColumnName(u"a\"b"), u"\"a\"\"b\"");
  EXPECT_EQ(SqlColumnName(u"ISZ"), u"ISZ");
  EXPECT_EQ(SqlStringLiteral(u"O'Brien"), u"'O''Brien'");
}

TEST(MasterLinkTexts, DetailAndMasterStemsWithTheirColumns) {
  EXPECT_EQ(MasterLinkText(u"K_Ikt_tet", u"ISZ", u"K_Ikt", u"ISZ"), u"$K_Ikt_tet[$ISZ]=$K_Ikt[$ISZ]");
  // Columns pair up by their place in the two lists: A with C, B with D.
  EXPECT_EQ(MasterLinkText(u"D", u"A;B", u"M", u"C;D"), u"$D[$A,$B]=$M[$C,$D]");
  // The stem is what remains without the folder and the extension. Slash and backslash both end
  // the folder part, and a bare name comes back unchanged.
  EXPECT_EQ(TableFileStem(u"/data/Iktato/K_Ikt.tdbt"), u"K_Ikt");
  EXPECT_EQ(TableFileStem(u"c:\\data\\PARTNER.DAT"), u"PARTNER");
  EXPECT_EQ(TableFileStem(u"Partner"), u"Partner");
}

}  // namespace

namespace {

using client::TVuvTable;

// Turns a raised Exception into its message so that a test can compare it as text. An action that
// succeeds gives "no exception", which fails such a comparison; a throw of another type passes
// through.
std::string failureOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

// A table component that shows its link text.
class LinkedTable : public TVuvTable {
 public:
  LinkedTable() : TVuvTable(nullptr) {}
  String LinkTextTo(TVuvTable& Master) { return MasterLinkTextFor(Master); }
};

// Registrations and their items, made through the table component as the program makes a
// registry book's tables: the tables created, then their index added.
class MasterDetail : public comptest::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    // The tables below find the database by the name Iktato, so name and location are set and the
    // database opened before the first table is created.
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(comptest::u16(dir_));
    db_->Open();
    create(u"K_Ikt", {{u"ISZ", 27}, {u"CIM", 60}});
    create(u"K_Ikt_tet", {{u"ISZ", 27}, {u"A", 20}});
    master_ = open(u"K_Ikt");
    // Stored in this order, but read through the ISZ index as 1/2024, 2/2024, 4/2024, O'Brien/3.
    // The tests step by the index order: First is 1/2024, Last is O'Brien/3, and the one before
    // it, 4/2024, has no items.
    for (const char16_t* isz : {u"1/2024", u"2/2024", u"O'Brien/3", u"4/2024"}) {
      master_->Append();
      master_->FieldByName(u"ISZ")->SetAsString(isz);
      master_->FieldByName(u"CIM")->SetAsString(String(u"Cím ") + isz);
      master_->Post();
    }
    auto items = open(u"K_Ikt_tet");
    // Items of different registrations are interleaved, so a detail shown in stored order would be
    // noticed. Item x belongs to O'Brien, which is no registration but the beginning of O'Brien/3;
    // it must not appear among the items of the latter.
    const std::vector<std::pair<String, String>> rows = {{u"2/2024", u"b1"},    {u"1/2024", u"a1"},
                                                         {u"O'Brien/3", u"o1"}, {u"2/2024", u"b2"},
                                                         {u"1/2024", u"a2"},    {u"O'Brien/3", u"o2"},
                                                         {u"1/2024", u"a3"},    {u"O'Brien", u"x"}};
    for (const auto& [isz, a] : rows) {
      items->Append();
      items->FieldByName(u"ISZ")->SetAsString(isz);
      items->FieldByName(u"A")->SetAsString(a);
      items->Post();
    }
    master_->SetIndexName(u"ISZ");
    source_ = std::make_unique<TDataSource>(nullptr);
    source_->SetDataSet(master_.get());
  }
  // The source points at the master and the master uses the database, so they go in that order.
  // Detail tables are locals of the test bodies and are gone before this runs.
  void TearDown() override {
    source_.reset();
    master_.reset();
    db_.reset();
  }

  // Each table gets an index named ISZ on its ISZ column, added once the table exists and is open.
  // Its options are empty, since the items repeat their ISZ.
  void create(const String& Name, const std::vector<std::pair<String, int>>& Columns) {
    TVuvTable t(nullptr);
    t.SetDatabaseName(u"Iktato");
    t.SetTableName(Name);
    t.SetCollation(u"Hungarian");
    for (const auto& [name, size] : Columns) t.FieldDefsVuv().Add(name, client::dtString, size);
    t.CreateTable();
    t.Open();
    t.AddIndex(u"ISZ", u"ISZ", TIndexOptions(), u"");
    t.Close();
  }
  // The caller owns the table. No index is chosen here, so a caller that needs the ISZ order sets
  // it.
  std::unique_ptr<TVuvTable> open(const String& Name) {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetDatabaseName(u"Iktato");
    t->SetTableName(Name);
    t->Open();
    return t;
  }
  // The A values the detail shows, in its order.
  static std::vector<String> items(TDataSet& Detail) {
    // Reading moves the detail: it is left at its end, with Eof true. A caller that needs a
    // certain record must position it again.
    std::vector<String> all;
    for (Detail.First(); !Detail.Eof(); Detail.Next()) all.push_back(Detail.FieldByName(u"A")->AsString());
    return all;
  }
  // Index, source and master fields are all set before Open, so the detail opens already confined
  // to the master's current record. The source is borrowed from the fixture and must outlive the
  // detail.
  std::unique_ptr<TVuvTable> detailOfMaster() {
    auto d = std::make_unique<TVuvTable>(nullptr);
    d->SetDatabaseName(u"Iktato");
    d->SetTableName(u"K_Ikt_tet");
    d->SetIndexName(u"ISZ");
    d->SetMasterSource(source_.get());
    d->SetMasterFields(u"ISZ");
    d->Open();
    return d;
  }

  std::unique_ptr<TVuvDatabase> db_;
  std::unique_ptr<TVuvTable> master_;
  std::unique_ptr<TDataSource> source_;
};

TEST_F(MasterDetail, ItemsFollowTheirRegistrationFirstEofAndRecordCount) {
  auto detail = detailOfMaster();
  struct Expect {
    const char16_t* Isz;
    std::vector<String> Items;
  };
  // In the order of the master's index, not the order of storing, so 4/2024 with its empty list
  // comes third.
  const Expect expected[] = {{u"1/2024", {u"a1", u"a2", u"a3"}},
                             {u"2/2024", {u"b1", u"b2"}},
                             {u"4/2024", {}},
                             {u"O'Brien/3", {u"o1", u"o2"}}};
  int n = 0;
  for (master_->First(); !master_->Eof(); master_->Next(), ++n) {
    const Expect& e = expected[n];
    SCOPED_TRACE(rtl::toUtf8(e.Isz));
    // Stops the test on a wrong registration, since the item checks after it would compare against
    // the wrong entry.
    ASSERT_EQ(master_->FieldByName(u"ISZ")->AsString(), e.Isz);
    EXPECT_EQ(detail->RecordCount(), static_cast<int>(e.Items.size()));
    EXPECT_EQ(items(*detail), e.Items);
    // The call before left the detail at its end, so it goes back first; Eof directly after First
    // is then true just for a registration without items.
    detail->First();
    EXPECT_EQ(detail->Eof(), e.Items.empty());
  }
  EXPECT_EQ(n, 4);
}

TEST_F(MasterDetail, ADetailKeepsItsRecordWhileItBelongsToTheMasterAndShowsItsFirstOtherwise) {
  auto detail = detailOfMaster();
  master_->First();
  // Positions count from 1: onItem(2) on 1/2024 puts the detail on a2.
  const auto onItem = [&](int N) {
    detail->First();
    for (int i = 1; i < N; ++i) detail->Next();
  };
  onItem(2);
  // The record number of a2, kept for the last step, which moves the engine cursor there behind
  // the component.
  const std::int32_t secondItem = detail->RecordNo();
  // Do performs the moves; Isz is the registration the master must then stand on, and Shown the A
  // value the detail must show.
  struct Step {
    const char* What;
    std::function<void()> Do;
    const char16_t* Isz;
    const char16_t* Shown;
  };
  // The steps run in order and each starts where the last left the master. The third begins on
  // 1/2024 and ends on 2/2024, so onItem(2) in the fourth lands on b2 before the master goes back
  // and the detail shows a1.
  const Step steps[] = {
      {"the master read again", [&] { onItem(2); master_->Refresh(); }, u"1/2024", u"a2"},
      {"the detail read to its end, the master read again",
       [&] {
         // Leaves the detail past a3 with Eof true. After the refresh a3 is still shown, but Eof
         // must be false again.
         items(*detail);
         master_->Refresh();
       },
       u"1/2024", u"a3"},
      {"the master moving on", [&] { onItem(2); master_->Next(); }, u"2/2024", u"b1"},
      {"the master moving back", [&] { onItem(2); master_->Prior(); }, u"1/2024", u"a1"},
      // The detail's engine cursor no longer stands on the record the detail shows.
      {"the detail's cursor moved under it, the master read again",
       [&] {
         // The component shows a1 while the engine cursor stands on a2. The refresh must keep the
         // record shown, so a1 is expected. A failing ASSERT_EQ leaves just this lambda, and the
         // checks after the step still run.
         onItem(1);
         ASSERT_EQ(VuvTableSetRecNo(detail->Handle(), secondItem), secondItem);
         master_->Refresh();
       },
       u"1/2024", u"a1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.What);
    s.Do();
    EXPECT_EQ(master_->FieldByName(u"ISZ")->AsString(), s.Isz);
    EXPECT_EQ(detail->FieldByName(u"A")->AsString(), s.Shown);
    EXPECT_FALSE(detail->Eof());
  }
}

TEST_F(MasterDetail, AnInsertThroughTheDetailTakesTheMastersNumber) {
  auto detail = detailOfMaster();
  master_->First();
  master_->Next();  // 2/2024
  // Only A is set; ISZ has to come from the master's current record, otherwise the new item would
  // drop out of the view read below.
  detail->Append();
  detail->FieldByName(u"A")->SetAsString(u"b3");
  detail->Post();
  EXPECT_EQ(detail->FieldByName(u"ISZ")->AsString(), u"2/2024");
  EXPECT_EQ(items(*detail), (std::vector<String>{u"b1", u"b2", u"b3"}));
  master_->Last();  // O'Brien/3
  // The same through Insert instead of Append, with a quote in the number taken over: o1, o2 and
  // o3 make 3.
  detail->Insert();
  detail->FieldByName(u"A")->SetAsString(u"o3");
  detail->Post();
  EXPECT_EQ(detail->FieldByName(u"ISZ")->AsString(), u"O'Brien/3");
  EXPECT_EQ(detail->RecordCount(), 3);
}

TEST_F(MasterDetail, ClearingTheLinkShowsEveryRowAndSettingItAgainRestoresTheView) {
  auto detail = detailOfMaster();
  master_->First();
  ASSERT_EQ(detail->RecordCount(), 3);
  // Both halves of the link are cleared while the detail stays open.
  detail->SetMasterSource(nullptr);
  detail->SetMasterFields(u"");
  EXPECT_TRUE(detail->Active());
  // All eight rows in index order, with x of O'Brien, which no registration reaches, just before
  // the items of O'Brien/3.
  EXPECT_EQ(items(*detail), (std::vector<String>{u"a1", u"a2", u"a3", u"b1", u"b2", u"x", u"o1", u"o2"}));
  detail->SetMasterSource(source_.get());
  detail->SetMasterFields(u"ISZ");
  EXPECT_TRUE(detail->Active());
  EXPECT_EQ(items(*detail), (std::vector<String>{u"a1", u"a2", u"a3"}));
  master_->Next();
  EXPECT_EQ(items(*detail), (std::vector<String>{u"b1", u"b2"}));
}

TEST_F(MasterDetail, ACircularLinkIsRefused) {
  auto detail = detailOfMaster();
  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(detail.get());
  // The detail already follows the master, so a master following the detail would close a ring.
  // The next check is the shortest ring, a detail following itself. The last shows that the
  // refused call left the master without a source.
  EXPECT_EQ(failureOf([&] { master_->SetMasterSource(&detailSource); }), "Circular datalinks are not allowed");
  EXPECT_EQ(failureOf([&] { detail->SetMasterSource(&detailSource); }), "Circular datalinks are not allowed");
  EXPECT_EQ(master_->MasterSource(), nullptr);
}

TEST_F(MasterDetail, AnEngineMasterLinksByTheTextOfBothStemsAndAnInactiveMasterLeavesAllRows) {
  LinkedTable detail;
  detail.SetDatabaseName(u"Iktato");
  detail.SetTableName(u"K_Ikt_tet");
  detail.SetIndexName(u"ISZ");
  // Master fields without a source confine nothing yet. The link text can be asked for all the
  // same, as the master is passed in.
  detail.SetMasterFields(u"ISZ");
  detail.Open();
  EXPECT_EQ(detail.LinkTextTo(*master_), u"$K_Ikt_tet[$ISZ]=$K_Ikt[$ISZ]");
  // The source is attached while its master is closed, so all 8 rows stay visible. Opening the
  // master narrows the detail without another call on it.
  master_->Close();
  detail.SetMasterSource(source_.get());
  EXPECT_EQ(detail.RecordCount(), 8);
  master_->Open();
  master_->First();
  EXPECT_EQ(items(detail), (std::vector<String>{u"a1", u"a2", u"a3"}));
}

TEST_F(MasterDetail, ADetailFollowsItsMasterReopenedOnAnotherTable) {
  // A second registration table whose first registration is 2/2024, then O'Brien/3.
  create(u"K_Masik", {{u"ISZ", 27}, {u"CIM", 60}});
  {
    auto other = open(u"K_Masik");
    // Stored in reverse, so that finding 2/2024 first proves the index is in use. The master keeps
    // its index name ISZ across the change of table, and create gives this table an index of that
    // name too.
    for (const char16_t* isz : {u"O'Brien/3", u"2/2024"}) {
      other->Append();
      other->FieldByName(u"ISZ")->SetAsString(isz);
      other->Post();
    }
  }
  LinkedTable detail;
  detail.SetDatabaseName(u"Iktato");
  detail.SetTableName(u"K_Ikt_tet");
  detail.SetIndexName(u"ISZ");
  detail.SetMasterSource(source_.get());
  detail.SetMasterFields(u"ISZ");
  detail.Open();
  master_->First();
  ASSERT_EQ(items(detail), (std::vector<String>{u"a1", u"a2", u"a3"}));
  // The link text names the master's table as it is now opened, at every record.
  master_->Close();
  // The table name is changed while the master is closed; the detail stays open throughout and is
  // not touched.
  master_->SetTableName(u"K_Masik");
  master_->Open();
  EXPECT_EQ(detail.LinkTextTo(*master_), u"$K_Ikt_tet[$ISZ]=$K_Masik[$ISZ]");
  master_->First();
  ASSERT_EQ(master_->FieldByName(u"ISZ")->AsString(), u"2/2024");
  EXPECT_EQ(items(detail), (std::vector<String>{u"b1", u"b2"}));
  master_->Next();
  EXPECT_EQ(items(detail), (std::vector<String>{u"o1", u"o2"}));
  // And back on the first table: its last registration has no items.
  master_->Close();
  master_->SetTableName(u"K_Ikt");
  master_->Open();
  // By the index O'Brien/3 is last and has two items; Prior then reaches 4/2024, whose view is
  // empty.
  master_->Last();
  ASSERT_EQ(master_->FieldByName(u"ISZ")->AsString(), u"O'Brien/3");
  EXPECT_EQ(items(detail), (std::vector<String>{u"o1", u"o2"}));
  master_->Prior();
  EXPECT_EQ(items(detail), (std::vector<String>{}));
}

TEST_F(MasterDetail, ADetailsOrderFollowsItsIndexMadeAnewUnderTheSameName) {
  auto detail = detailOfMaster();
  master_->First();
  ASSERT_EQ(items(*detail), (std::vector<String>{u"a1", u"a2", u"a3"}));
  master_->Next();
  ASSERT_EQ(items(*detail), (std::vector<String>{u"b1", u"b2"}));
  // The index the detail is ordered by is made again under its name.
  const auto remakeIndex = [&](const String& Fields, const String& Descending) {
    auto other = open(u"K_Ikt_tet");
    other->DeleteIndex(u"ISZ");
    other->AddIndex(u"ISZ", Fields, TIndexOptions(), Descending);
  };
  // Its items now by registration and then by falling A.
  remakeIndex(u"ISZ;A", u"A");
  // The new order is checked after the master has moved, when the detail takes up its items anew.
  master_->Prior();
  EXPECT_EQ(items(*detail), (std::vector<String>{u"a3", u"a2", u"a1"}));
  master_->Next();
  EXPECT_EQ(items(*detail), (std::vector<String>{u"b2", u"b1"}));
  // And once more as it was.
  remakeIndex(u"ISZ", u"");
  master_->First();
  EXPECT_EQ(items(*detail), (std::vector<String>{u"a1", u"a2", u"a3"}));
}

TEST_F(MasterDetail, AMasterThatIsNoEngineTableFiltersByItsValuesAndFollowsScrolling) {
  dbtest::MemDataSet memo;
  memo.FieldDefs().Add(u"ISZ", ftString, 27);
  memo.Open();
  // This master has no index, so it is read as stored: O'Brien/3, 1/2024, then nincs, which no
  // item carries.
  for (const char16_t* isz : {u"O'Brien/3", u"1/2024", u"nincs"}) memo.AppendRecord({Variant(String(isz))});
  TDataSource memoSource(nullptr);
  memoSource.SetDataSet(&memo);
  auto d = std::make_unique<TVuvTable>(nullptr);
  d->SetDatabaseName(u"Iktato");
  d->SetTableName(u"K_Ikt_tet");
  d->SetIndexName(u"ISZ");
  d->SetMasterSource(&memoSource);
  d->SetMasterFields(u"ISZ");
  d->Open();
  memo.First();
  EXPECT_EQ(items(*d), (std::vector<String>{u"o1", u"o2"}));
  memo.Next();
  EXPECT_EQ(items(*d), (std::vector<String>{u"a1", u"a2", u"a3"}));
  memo.Next();
  EXPECT_EQ(d->RecordCount(), 0);
  // An insert into an empty view still takes its ISZ from the in-memory master, and the new item
  // then appears as the view's one row.
  d->Append();
  d->FieldByName(u"A")->SetAsString(u"n1");
  d->Post();
  EXPECT_EQ(d->FieldByName(u"ISZ")->AsString(), u"nincs");
  EXPECT_EQ(items(*d), (std::vector<String>{u"n1"}));
  // The detail goes before the source and the data set it follows.
  d.reset();
}

}  // namespace
