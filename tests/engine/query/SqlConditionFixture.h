#pragma once
// A folder database opened by a local session, with the level-6 table "Irat" in the Hungarian
// collation: Azon (record id), A, B, CTIP Integer, F Float, NEV String(30), W wide
// String(30), DAT Date, OK Boolean, ISZ String(20), TIP String(10), all nullable. Conditions
// and calculations are made by the session's factories or over the session's context and
// environment; records are read through the catalog's default accessor.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/VuvDataFuncs.h"
#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"
#include "tests/support/TestWorkDir.h"

namespace sqlcondtest {

enum : std::int16_t { kAzon = 1, kA, kB, kCtip, kF, kNev, kW, kDat, kOk, kIsz, kTip };

// One record: column name to literal text; columns not named stay null.
using Row = std::map<std::u16string, std::u16string>;

inline std::string u8(const String& S) { return rtl::toUtf8(S); }

class SqlConditionFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { query::RegisterQueryLanguages(); }

  void SetUp() override {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    ASSERT_EQ(session_->Initialize(handle_), 0);
    db_ = testsupport::testDir("sqlcond_") / "Iktato";
    ASSERT_EQ(session_->CreateDatabase(dbtDbDirectory, String(db_.u16string()), tmlUnmanaged, temNone, u""), 0);
    session_->Catalog()->SetLocation(String(db_.u16string()));
    ASSERT_EQ(session_->OpenDb(), 0);
    ASSERT_NE(session_->Context(), nullptr);
  }
  void TearDown() override {
    session_->CloseDb();
    SessionList().DeleteSession(handle_);
  }

  TVuvServices* services() const { return session_->Services(); }
  TVuvCatalog* catalog() const { return session_->Catalog(); }
  std::string lastError() const { return u8(services()->LastErrorMsg()); }

  // Makes the table with its indexes (name and specification) and opens it.
  TVuvRltnIdx makeTable(const std::vector<std::pair<String, String>>& Indexes = {}, const String& Name = u"Irat") {
    {
      TVuvBaseTable t(services());
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      t.SetCollationName(u"Hungarian");
      constexpr std::uint16_t kNullable = 0x20;
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"A", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"B", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"CTIP", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"F", 3, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"NEV", 1, 30, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"W", 18, 30, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"DAT", 6, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"OK", 5, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"ISZ", 1, 20, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"TIP", 1, 10, kNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      for (const auto& [index, spec] : Indexes)
        EXPECT_GE(t.CreateIndex(index, spec, false, 0, nullptr), 0) << u8(index) << " " << lastError();
      t.Close();
    }
    const TVuvRltnIdx idx = catalog()->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  }

  TVuvRelation* relation(TVuvRltnIdx Idx) const { return catalog()->GetRelation(Idx); }
  TVuvAccessor* accessor(TVuvRltnIdx Idx) const { return catalog()->GetAccessor(Idx); }

  // Appends a record; the texts are read as literals of each column's type.
  void add(TVuvRltnIdx Idx, const Row& Values) {
    TVuvRelation* r = relation(Idx);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    ASSERT_EQ(r->InitRecord(rec.data(), true), 0);
    for (int c = 1; c <= r->ColumnCount(); ++c) {
      const TVuvColumnDef* def = r->GetColumnDef(static_cast<std::int16_t>(c));
      if (def->ColumnType() == ctRecordId) continue;
      const TVuvDataType* t = TVuvDataType::GetVariableType(def->DataType);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      const auto it = Values.find(def->Name);
      if (it == Values.end() || it->second.empty()) t->SetNull(v);
      else TextToLiteralValue(it->second, t->ColumnType(), false, t, v);
      ASSERT_GE(r->SetValue(rec.data(), static_cast<std::int16_t>(c), v, t), 0) << u8(def->Name);
      t->DoneValue(v);
    }
    TVuvBlobDataList blobs;
    ASSERT_EQ(r->BeginWrite(true), 0);
    EXPECT_GT(r->AppendRecord(rec.data(), blobs), 0) << lastError();
    r->EndWrite();
  }

  // A column of a record buffer as text; "NULL" for null.
  static String text(TVuvRelation* R, const std::uint8_t* Rec, std::int16_t FieldNo) {
    const TVuvDataType* t = TVuvDataType::GetVariableType(R->GetColumnDef(FieldNo)->DataType);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    R->GetValue(Rec, FieldNo, v, t);
    String s = u"NULL";
    if (!t->IsNull(v)) t->ConvertToString(v, s);
    t->DoneValue(v);
    return s;
  }

  // A column of an index key as text: the key written back into a record.
  String keyText(TVuvRltnIdx Idx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* Key, std::int16_t FieldNo) {
    TVuvRelation* r = relation(Idx);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    r->InitRecord(rec.data(), false);
    r->WriteIndexInfo(IndexNo, Key, rec.data());
    return text(r, rec.data(), FieldNo);
  }

  // The condition prepared for the relation, as a filter is.
  static void prepareFor(TVuvCondition& C, TVuvRltnIdx Idx, TVuvPrepareOptions Options = 0) {
    C.Prepare(MakeRltnIdxSet(Idx), Idx, Options);
  }

  // The values of column FieldNo of the records the condition accepts, read through the
  // default accessor's best access for the condition, in the order read.
  std::vector<String> readThroughBestAccess(TVuvRltnIdx Idx, TVuvCondition& C, std::int16_t FieldNo,
                                            TVuvIndexNo* Chosen = nullptr) {
    TVuvAccessor* a = accessor(Idx);
    TVuvRelation* r = relation(Idx);
    std::vector<String> out;
    EXPECT_EQ(r->BeginRead(true), 0);
    a->SetBestAccess(&C);
    if (Chosen != nullptr) *Chosen = a->AccessType() == tatIndex ? a->CurrentIndexNo() : TVuvIndexNo(-1);
    for (std::int16_t s = a->First(); s == 0; s = a->Next())
      if (C.Evaluate(Idx, a->RecordPtrExc())) out.push_back(text(r, a->RecordPtrExc(), FieldNo));
    a->ClearRange();
    a->SetAccess(kNativeSortNo, false);
    r->EndRead();
    return out;
  }

  std::filesystem::path db_;
  std::int16_t handle_ = 0;
  TVuvLocalSession* session_ = nullptr;
};

}  // namespace sqlcondtest
