#pragma once
// Real tables for the execution-plan and result-set tests: a folder database (its data files
// behind the fault-injecting file system) with a catalog whose default accessor set is the
// plan's context, tables of two integer columns K and V (nullable) as heap files (level 4,
// ".dat") or B+-tree files (level 6, ".tdbt"), with or without an index on K, conditions parsed
// from SQL texts and prepared in the context, and the rows a plan delivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvQueryExecPlan.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TableMaker.h"
#include "tests/support/TestWorkDir.h"

namespace plantest {

inline std::string u8(const String& S) { return rtl::toUtf8(S); }

// A value of K or V: empty for null.
using Value = std::optional<int>;

struct StoredRow {
  std::int32_t RecNo;
  Value K, V;
};

class PlanFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { query::RegisterQueryLanguages(); }

  void SetUp() override {
    dir_ = testsupport::testDir("plan_");
    data_ = testsupport::useFolderDatabase<testsupport::FaultFileSystem>(services_, dir_, &files_);
    testsupport::usePrivateDir(services_, dir_ / "private");
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->Open();
    context_ = std::make_unique<TTplContext>(nullptr, catalog_->AccessorSet());
  }
  void TearDown() override {
    conditions_.clear();
    context_.reset();
    if (catalog_) catalog_->Close();
    catalog_.reset();
    // Closing the catalog closes every file of the test's folder.
    EXPECT_EQ(GetPageManager()->OpenStorageCount(data_), 0);
  }

  // Makes and opens table Name; Level 4 is a heap file, 6 a B+-tree file. Rows are appended in
  // order; then the records of DeleteRecNos are deleted (heap files move their last record into
  // the gap, B+-tree files leave gaps in the numbers).
  TVuvRltnIdx makeTable(const String& Name, std::int16_t Level, bool IndexOnK, const std::vector<std::pair<Value, Value>>& Rows,
                        const std::vector<std::int32_t>& DeleteRecNos = {}) {
    const std::string file = u8(Name) + (Level >= 6 ? ".tdbt" : ".dat");
    std::vector<testsupport::TableIndex> indexes;
    if (IndexOnK) indexes.push_back({u"IK", u"K"});
    std::vector<testsupport::TableColumn> columns;
    if (Level >= 6) columns.push_back({u"_XXX", ctRecordId, 1, u""});
    columns.push_back({u"K", ctInteger, 0, u"", 0x20});
    columns.push_back({u"V", ctInteger, 0, u"", 0x20});
    testsupport::createTable(services_, &files_, dir_ / file, Level, columns, indexes);
    const TVuvRltnIdx idx = catalog_->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << u8(services_.LastErrorMsg());
    if (idx <= 0) return idx;
    TVuvRelation* r = catalog_->GetRelation(idx);
    EXPECT_EQ(r->BeginWrite(true), 0);
    for (const auto& [k, v] : Rows) append(idx, k, v);
    TVuvAccessor* a = catalog_->GetAccessor(idx);
    for (std::int32_t no : DeleteRecNos) {
      if (a->GotoRecord(no) == 0) {
        EXPECT_EQ(a->DeleteRecord(), 0) << u8(services_.LastErrorMsg());
      }
    }
    a->ToBoT();
    r->EndWrite();
    return idx;
  }

  // Appends one record under the caller's write lock; its number.
  std::int32_t append(TVuvRltnIdx Idx, Value K, Value V) {
    TVuvRelation* r = catalog_->GetRelation(Idx);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    EXPECT_EQ(r->InitRecord(rec.data(), true), 0);
    const Value values[] = {K, V};
    for (int c = 0; c < 2 && fieldK(r) + c <= r->ColumnCount(); ++c)
      r->SetInt32(rec.data(), static_cast<std::int16_t>(fieldK(r) + c), values[c].value_or(0), !values[c]);
    TVuvBlobDataList blobs;
    const std::int32_t no = r->AppendRecord(rec.data(), blobs);
    EXPECT_GT(no, 0) << u8(services_.LastErrorMsg());
    return no;
  }

  // The stored rows in record-number order.
  std::vector<StoredRow> storedRows(TVuvRltnIdx Idx) {
    TVuvRelation* r = catalog_->GetRelation(Idx);
    std::vector<StoredRow> out;
    EXPECT_EQ(r->BeginRead(true), 0);
    TVuvAccessor* a = catalog_->GetAccessor(Idx);
    a->SetAccess(kNativeSortNo, false);
    const std::int16_t k = fieldK(r);
    for (std::int16_t s = a->First(); s == 0; s = a->Next())
      out.push_back({a->RecordNo(), read(a, k), r->ColumnCount() > k ? read(a, static_cast<std::int16_t>(k + 1)) : Value()});
    a->ToBoT();
    r->EndRead();
    return out;
  }

  // Column K (V follows it): 2 behind a record id, else 1.
  static std::int16_t fieldK(TVuvRelation* R) { return R->FindColumn(u"K", false); }

  static Value read(TVuvAccessor* A, std::int16_t FieldNo) {
    std::int32_t v = 0;
    if (!A->ReadInt32(FieldNo, v)) return std::nullopt;
    return v;
  }

  // A condition parsed from SQL and prepared in the context; it lives as long as the fixture.
  TVuvSearchCondition* condition(const String& Sql) {
    TSqlParser p;
    p.SetStatementText(Sql);
    auto c = p.ParseCondition(catalog_.get());
    c->Prepare(context_.get(), 0);
    conditions_.push_back(std::move(c));
    return conditions_.back().get();
  }

  // An index definition of the relation from a column list text ("K").
  std::unique_ptr<TVuvSortDef> indexDef(TVuvRltnIdx Idx, const String& Columns) {
    std::unique_ptr<TVuvSortDef> def;
    EXPECT_GE(catalog_->GetRelation(Idx)->CalcIndexDefinition(Columns, false, def), 0);
    return def;
  }

  // The index on K; -1 when the table has none.
  TVuvIndexNo indexOnK(TVuvRltnIdx Idx) {
    auto def = indexDef(Idx, u"K");
    bool reverse = false;
    return catalog_->GetRelation(Idx)->FindIndex(def.get(), 1u << tifoNoReverse, reverse);
  }

  // Read locks on every open table while the object lives, as a statement reads.
  class ReadLocks {
   public:
    explicit ReadLocks(TVuvCatalog& Catalog) {
      for (TVuvRltnIdx i = 1; i <= Catalog.MaxRltnIdx(); ++i)
        if (TVuvRelation* r = Catalog.GetRelation(i); r != nullptr && r->BeginRead(true) >= 0) locked_.push_back(r);
    }
    ~ReadLocks() {
      for (TVuvRelation* r : locked_) r->EndRead();
    }
    ReadLocks(const ReadLocks&) = delete;
    ReadLocks& operator=(const ReadLocks&) = delete;

   private:
    std::vector<TVuvRelation*> locked_;
  };

  // Every row the plan delivers: the record number of each leaf from left to right (0 on the
  // null side of an outer join). The accessors go back to record order afterwards.
  std::vector<std::vector<std::int32_t>> run(TVuvQueryExecutionPlan& Plan) {
    std::vector<std::vector<std::int32_t>> rows;
    // Link indexes are found (or made, which takes a write lock) before the rows are read.
    Plan.Initialize();
    {
      ReadLocks locks(*catalog_);
      Plan.Reset();
      while (Plan.FindNext()) {
        std::vector<std::int32_t> row;
        for (std::int32_t i = 0; i < Plan.LeafCount(); ++i) {
          const std::int32_t no = Plan.GetAccessor(Plan.RltnIdxVector()[static_cast<std::size_t>(i)])->RecordNo();
          row.push_back(no > 0 ? no : 0);
        }
        rows.push_back(std::move(row));
      }
      EXPECT_NE(Plan.LastFindResult(), tqfError) << u8(services_.LastErrorMsg());
    }
    restoreAccess();
    return rows;
  }

  void restoreAccess() {
    for (TVuvRltnIdx i = 1; i <= catalog_->MaxRltnIdx(); ++i)
      if (TVuvAccessor* a = catalog_->GetAccessor(i)) {
        a->SetAccess(kNativeSortNo, false);
        a->ToBoT();
      }
  }

  std::filesystem::path dir_;
  ZazOSFileSystem files_;
  testsupport::FaultFileSystem* data_ = nullptr;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  std::unique_ptr<TTplContext> context_;
  std::vector<std::unique_ptr<TVuvSearchCondition>> conditions_;
};

}  // namespace plantest
