#pragma once
// Statements over real tables whose results are read back as rows of texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvResultSet.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "tests/engine/query/ExpressionFixture.h"
#include "tests/engine/tables/TableTestServices.h"

namespace selecttest {

using exprtest::Row;
using exprtest::u8;
using Rows = std::vector<std::vector<std::string>>;

// A column of the accessor's record as text ("NULL" for null).
inline std::string columnText(TVuvAccessor& A, std::int16_t FieldNo) {
  const TVuvDataType* t = TVuvDataType::GetVariableType(A.Relation()->GetColumnDef(FieldNo)->DataType);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  A.GetValue(FieldNo, v, t);
  String s = u"NULL";
  if (!t->IsNull(v)) t->ConvertToString(v, s);
  t->DoneValue(v);
  return u8(s);
}

// The rows of the statement's result in their order, each column as text, read under read
// locks on every relation of the catalog.
inline Rows statementRows(TVuvCatalog& Catalog, TVuvStatement& S) {
  Rows out;
  TVuvRelation* r = Catalog.GetRelation(S.ResultRltnIdx());
  if (r == nullptr) {
    ADD_FAILURE() << "no result";
    return out;
  }
  TVuvAccessor reader(r, u"Test");
  if (S.ResultIndexNo() >= 0) reader.SetAccess(static_cast<TVuvSortNo>(S.ResultIndexNo()), false);
  std::vector<TVuvRelation*> locked;
  for (TVuvRltnIdx i = 1; i <= Catalog.MaxRltnIdx(); ++i)
    if (TVuvRelation* t = Catalog.GetRelation(i); t != nullptr && t->BeginRead(true) >= 0) locked.push_back(t);
  for (std::int16_t s = reader.First(); s == 0; s = reader.Next()) {
    std::vector<std::string> row;
    for (std::int16_t c = 1; c <= r->ColumnCount(); ++c) row.push_back(columnText(reader, c));
    out.push_back(std::move(row));
  }
  for (TVuvRelation* t : locked) t->EndRead();
  return out;
}

class SelectFixture : public exprtest::ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    if (HasFatalFailure()) return;
    // Temporary tables (results of grouping and set operations) go into the test's folder.
    testsupport::usePrivateDir(services_, dir_ / "private");
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
  }
  void TearDown() override {
    stmt_.reset();
    ExprFixture::TearDown();
  }

  // A table of integer columns (nullable), with the indexes given; opened.
  TVuvRltnIdx makeIntTable(const String& Name, std::initializer_list<const char16_t*> Columns,
                           const std::vector<testsupport::TableIndex>& Indexes = {}) {
    std::vector<testsupport::TableColumn> cols;
    for (const char16_t* c : Columns) cols.push_back({c, ctInteger, 0, u"", 0x20});
    testsupport::createTable(services_, &files_, dir_ / (rtl::toUtf8(Name) + ".tdbt"), 6, cols, Indexes);
    const TVuvRltnIdx idx = openTable(Name);
    EXPECT_GT(idx, 0) << u8(services_.LastErrorMsg());
    return idx;
  }

  // Sets the text, prepares and executes: the statement's answer of the step that failed, else
  // of Execute.
  std::int32_t run(const String& Text) {
    std::int32_t r = stmt_->SetText(Text);
    if (r < 0) return r;
    r = stmt_->Prepare();
    if (r < 0) return r;
    return stmt_->Execute();
  }

  TVuvRelation* result() { return catalog_->GetRelation(stmt_->ResultRltnIdx()); }

  // The rows of the statement's result in their order, each column as text ("NULL" for null).
  Rows resultRows() { return statementRows(*catalog_, *stmt_); }

  static std::string text(TVuvAccessor& A, std::int16_t FieldNo) { return columnText(A, FieldNo); }

  std::vector<std::string> columnNames() {
    std::vector<std::string> out;
    if (TVuvRelation* r = result())
      for (std::int16_t c = 1; c <= r->ColumnCount(); ++c) out.push_back(u8(r->GetColumnDef(c)->Name));
    return out;
  }

  std::string lastError() { return u8(services_.LastErrorMsg()); }

  std::unique_ptr<TVuvStatement> stmt_;
};

}  // namespace selecttest
