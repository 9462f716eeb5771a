// The relation tables behind relation columns through the flat interface: a cursor on the
// entries of one record, entries added, changed and removed, and appends that go through the
// record the cursor belongs to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/support/TableMaker.h"

using namespace flattest;

namespace {

class FlatRelTables : public FlatFixture {
 protected:
  void SetUp() override {
    FlatFixture::SetUp();
    TVuvServices* s = session()->Services();
    auto create = [&](const char* File, const std::vector<testsupport::TableColumn>& Columns) {
      testsupport::createTable(*s, s->DataFileSystem(), db_ / File, 6, Columns);
    };
    create("Cimke.tdbt", {{u"Azon", 9, 1, u""}, {u"Szoveg", 1, 30, u""}});
    create("Irat.tdbt", {{u"Azon", 9, 1, u""}, {u"Kod", 1, 10, u""}, {u"Cimkek", 12, 4, u"Cimke"}});
    create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
    irat_ = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
    ASSERT_GT(irat_, 0) << lastError();
    pairs_ = VuvSessFindRltnHdl(sess_, u"Irat!rel_Cimkek");
    ASSERT_GT(pairs_, 0);
    docs_ = VuvTableCreate(irat_, u"Iratok");
    ASSERT_GT(docs_, 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(VuvTableAppend(docs_), 0);
      ASSERT_EQ(VuvTableAppendConfirm(docs_), 0) << lastError();
    }
    ASSERT_EQ(VuvTableFirst(docs_), 1);
  }
  void TearDown() override {
    VuvTableDelete(docs_);
    FlatFixture::TearDown();
  }

  std::vector<std::uint8_t> record(std::int16_t Hdl) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(Hdl)));
    EXPECT_EQ(VuvTableGetRecord(Hdl, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    return rec;
  }
  std::int32_t column(std::int16_t Hdl, std::int16_t FieldNo) {
    std::vector<std::uint8_t> rec = record(Hdl);
    std::int32_t v = 0;
    TableCursors(Hdl)->Relation()->GetInt32(rec.data(), FieldNo, v);
    return v;
  }
  std::int32_t recordId(std::int16_t Hdl) { return column(Hdl, 1); }
  // The related ids of the entries a relation-table cursor shows, in its order.
  std::vector<std::int32_t> related(std::int16_t RelHdl) {
    std::vector<std::int32_t> out;
    for (std::int32_t r = VuvTableFirst(RelHdl); r == 0 || r == 1; r = VuvTableMoveBy(RelHdl, 1)) {
      EXPECT_EQ(column(RelHdl, 1), ownerId_);
      out.push_back(column(RelHdl, 2));
    }
    return out;
  }
  std::vector<std::int32_t> entriesOfCurrent() {
    ownerId_ = recordId(docs_);
    const std::int16_t rel = VuvTableCreateRelTable(docs_, nullptr, u"Cimkek");
    EXPECT_GT(rel, 0) << lastError();
    std::vector<std::int32_t> out = related(rel);
    VuvTableDelete(rel);
    return out;
  }

  std::int16_t irat_ = 0, pairs_ = 0, docs_ = 0;
  std::int32_t ownerId_ = 0;
};

TEST_F(FlatRelTables, EntriesOfOneRecordAreAddedChangedAndRemoved) {
  const std::int32_t first = recordId(docs_);
  const std::int32_t moved = VuvTableMoveBy(docs_, 1);
  ASSERT_TRUE(moved == 0 || moved == 1) << moved;
  const std::int32_t second = recordId(docs_);
  ASSERT_NE(first, second);
  std::vector<std::uint8_t> secondRecord = record(docs_);
  ASSERT_EQ(VuvTableFirst(docs_), 1);

  const std::int16_t rel = VuvTableCreateRelTable(docs_, nullptr, u"Cimkek");
  ASSERT_GT(rel, 0) << lastError();
  EXPECT_EQ(VuvTableFirst(rel), -11);
  EXPECT_EQ(VuvTableChangeRelEntry(rel, first, 0, 3), 0) << lastError();
  EXPECT_EQ(VuvTableChangeRelEntry(rel, first, 0, 2), 0) << lastError();
  EXPECT_EQ(VuvTableChangeRelEntry(rel, second, 0, 1), 0) << lastError();
  EXPECT_EQ(VuvTableChangeRelEntry(rel, first, 7, 7), 0);  // no change asked
  VuvTableDelete(rel);
  EXPECT_EQ(entriesOfCurrent(), (std::vector<std::int32_t>{3, 2}));

  const std::int16_t again = VuvTableCreateRelTable(docs_, nullptr, u"Cimkek");
  ASSERT_GT(again, 0);
  EXPECT_EQ(VuvTableChangeRelEntry(again, first, 3, 1), 0) << lastError();  // replaced
  EXPECT_EQ(VuvTableChangeRelEntry(again, first, 2, 0), 0) << lastError();  // removed
  EXPECT_EQ(VuvTableChangeRelEntry(again, first, 5, 6), -11);
  EXPECT_EQ(VuvTableChangeRelEntry(again, first, 2, 4), -11);  // already gone
  // The other record's entry is not among this record's.
  EXPECT_EQ(VuvTableChangeRelEntry(again, second, 3, 4), -11);
  VuvTableDelete(again);
  EXPECT_EQ(entriesOfCurrent(), (std::vector<std::int32_t>{1}));

  // The entries of the record whose buffer is given, wherever the cursor stands.
  ownerId_ = second;
  const std::int16_t other = VuvTableCreateRelTable(docs_, secondRecord.data(), u"Cimkek");
  ASSERT_GT(other, 0);
  EXPECT_EQ(related(other), (std::vector<std::int32_t>{1}));
  VuvTableDelete(other);
  EXPECT_EQ(VuvRltnRecordCount(pairs_), 2);
}

TEST_F(FlatRelTables, ColumnsThatAreNoRelationColumnsAndTablesWithoutRecordIds) {
  EXPECT_EQ(VuvTableCreateRelTable(docs_, nullptr, u"Nincs"), -10);
  EXPECT_EQ(VuvTableCreateRelTable(docs_, nullptr, u"Kod"), -10);
  EXPECT_EQ(VuvTableCreateRelTable(-1, nullptr, u"Cimkek"), -101);
  const std::int16_t plain = VuvTableCreate(pairs_, u"Parok");
  ASSERT_GT(plain, 0);
  EXPECT_EQ(VuvTableCreateRelTable(plain, nullptr, u"R-Cimke"), -22);
  EXPECT_EQ(VuvTableChangeRelEntry(-1, 1, 0, 1), -101);
  VuvTableDelete(plain);
}

TEST_F(FlatRelTables, AnAppendOnARelationTableCursorGoesThroughItsRecord) {
  const std::int32_t owner = recordId(docs_);
  const std::int16_t rel = VuvTableCreateRelTable(docs_, nullptr, u"Cimkek");
  ASSERT_GT(rel, 0);
  // A linked append: the entry's owner is the record the cursor belongs to.
  ASSERT_EQ(VuvTableAppend(rel), 0) << lastError();
  EXPECT_EQ(column(rel, 1), owner);
  EXPECT_EQ(VuvTableAppendCancel(rel), 0);
  // A cursor on the same table that belongs to no record appends plainly.
  const std::int16_t plain = VuvTableCreate(pairs_, u"Parok");
  ASSERT_GT(plain, 0);
  EXPECT_EQ(VuvTableAppend(plain), 0);
  EXPECT_EQ(column(plain, 1), 0);
  EXPECT_EQ(VuvTableAppendCancel(plain), 0);
  // A slot given back and taken again forgets the record it belonged to.
  VuvTableDelete(rel);
  const std::int16_t reused = VuvTableCreate(pairs_, u"Parok2");
  ASSERT_EQ(reused, rel);
  EXPECT_EQ(VuvTableAppend(reused), 0);
  EXPECT_EQ(VuvTableAppendCancel(reused), 0);
  VuvTableDelete(reused);
  VuvTableDelete(plain);
}

}  // namespace
