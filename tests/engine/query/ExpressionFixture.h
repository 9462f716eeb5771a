#pragma once
// A real table for the expression tests, opened through a catalog whose default accessor set is
// the context of preparation, and small builders of expression and condition trees.
//
// Table "Adat": N and X, Y Integer, S SmallInt, F Float, OK Boolean, DAT Date, IDO Time,
// PIL TimeStamp, NEV String(30), ISZ String(20), W wide String(30).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/TestWorkDir.h"

namespace exprtest {

// ---- Tree builders ----------------------------------------------------------------------------

inline std::unique_ptr<TVuvExpression> col(const String& Name) {
  return TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(Name));
}
// A quoted text literal.
inline std::unique_ptr<TVuvExpression> str(const String& Text) { return TVuvExpression::CreateLiteral(Text, ctString); }
// A number written without quotes: an integer or a float by its text.
inline std::unique_ptr<TVuvExpression> num(const String& Text) {
  const bool fraction = Text.find_first_of(u".eE") != String::npos;
  return TVuvExpression::CreateLiteral(Text, fraction ? ctFloat : ctBigInt);
}
inline std::unique_ptr<TVuvExpression> null() { return TVuvExpression::CreateLiteral(u"NULL", ctNull); }
inline std::unique_ptr<TVuvExpression> param(const String& Name, TVuvSqlVariableList* Variables) {
  auto f = TVuvSimpleFactor::CreateParameter(Name);
  f->SetVariables(Variables);
  return TVuvExpression::CreateFactor(std::move(f));
}
// Wraps an expression in parentheses as a factor.
inline std::unique_ptr<TVuvExpression> paren(std::unique_ptr<TVuvExpression> E) {
  return TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateExpression(std::move(E)));
}
inline std::unique_ptr<TVuvExpression> neg(std::unique_ptr<TVuvExpression> E) {
  E->Term()->Factor()->SetSign(sfsMinus);
  return E;
}

// An additive chain as the parser builds it: each sub-chain linked after a minus has its first
// operator inverted. Ops are dboPlus or dboMinus between the elements.
inline std::unique_ptr<TVuvExpression> chain(std::vector<std::unique_ptr<TVuvExpression>> Elements,
                                             const std::vector<TVuvDataBinaryOperator>& Ops) {
  std::unique_ptr<TVuvExpression> rest;
  for (std::size_t i = Elements.size(); i-- > 0;) {
    auto node = TVuvExpression::CreateSimple(Elements[i]->DetachTerm());
    if (rest) {
      const TVuvDataBinaryOperator op = Ops[i];
      if (op == dboMinus) rest->InvertOperation();
      node->SetExpression(std::move(rest), op);
    }
    rest = std::move(node);
  }
  return rest;
}

// A multiplicative chain f1 op1 (f2 op2 (f3 ...)).
inline std::unique_ptr<TVuvExpression> product(std::vector<std::unique_ptr<TVuvExpression>> Elements,
                                               const std::vector<TVuvDataBinaryOperator>& Ops) {
  std::unique_ptr<TVuvTerm> rest;
  for (std::size_t i = Elements.size(); i-- > 0;) {
    auto term = Elements[i]->DetachTerm();
    auto node = TVuvTerm::CreateSimple(term->DetachFactor());
    if (rest) node->SetTerm(std::move(rest), Ops[i]);
    rest = std::move(node);
  }
  return TVuvExpression::CreateSimple(std::move(rest));
}

inline std::unique_ptr<TVuvBooleanFactor> cmp(std::unique_ptr<TVuvExpression> L, TVuvComparisonOperator Op,
                                              std::unique_ptr<TVuvExpression> R, bool Not = false) {
  return TVuvBooleanFactor::CreatePredicate(std::move(L), Op, std::move(R), Not);
}
inline std::unique_ptr<TVuvBooleanFactor> isNull(std::unique_ptr<TVuvExpression> L, bool Not = false) {
  return TVuvBooleanFactor::CreatePredicate(std::move(L), tcoIsNull, nullptr, Not);
}
inline std::unique_ptr<TVuvBooleanFactor> in(std::unique_ptr<TVuvExpression> L,
                                             std::vector<std::unique_ptr<TVuvExpression>> Items, bool Not = false) {
  auto set = std::make_unique<TVuvSqlValueSet>();
  for (auto& i : Items) set->AddExpression(std::move(i));
  return TVuvBooleanFactor::CreateIn(std::move(L), std::move(set), Not);
}
inline std::unique_ptr<TVuvBooleanFactor> group(std::unique_ptr<TVuvSearchCondition> C, bool Not = false) {
  return TVuvBooleanFactor::CreateSearchCondition(std::move(C), Not);
}
inline std::unique_ptr<TVuvSearchCondition> cond(std::unique_ptr<TVuvBooleanFactor> F) {
  return TVuvSearchCondition::CreateFactor(std::move(F));
}
// F1 AND F2 AND ...
inline std::unique_ptr<TVuvSearchCondition> all(std::vector<std::unique_ptr<TVuvBooleanFactor>> Factors) {
  std::unique_ptr<TVuvBooleanTerm> t;
  for (std::size_t i = Factors.size(); i-- > 0;) t = TVuvBooleanTerm::Create(std::move(Factors[i]), std::move(t));
  return TVuvSearchCondition::CreateSimple(std::move(t));
}
// C1 OR C2 OR ... (each a one-term condition)
inline std::unique_ptr<TVuvSearchCondition> any(std::vector<std::unique_ptr<TVuvSearchCondition>> Conditions) {
  std::unique_ptr<TVuvSearchCondition> rest;
  for (std::size_t i = Conditions.size(); i-- > 0;)
    rest = TVuvSearchCondition::Create(Conditions[i]->DetachBooleanTerm(), std::move(rest));
  return rest;
}

template <class... T>
std::vector<std::unique_ptr<TVuvExpression>> list(T... Items) {
  std::vector<std::unique_ptr<TVuvExpression>> v;
  (v.push_back(std::move(Items)), ...);
  return v;
}
template <class... T>
std::vector<std::unique_ptr<TVuvBooleanFactor>> factors(T... Items) {
  std::vector<std::unique_ptr<TVuvBooleanFactor>> v;
  (v.push_back(std::move(Items)), ...);
  return v;
}
template <class... T>
std::vector<std::unique_ptr<TVuvSearchCondition>> conds(T... Items) {
  std::vector<std::unique_ptr<TVuvSearchCondition>> v;
  (v.push_back(std::move(Items)), ...);
  return v;
}

inline std::string u8(const String& S) { return rtl::toUtf8(S); }

// Runs F and answers the engine error's code (0 when nothing was raised, -1 for another
// exception of the platform) and its message.
template <class F>
std::int16_t engineError(F&& Fn, std::string* Message = nullptr) {
  try {
    Fn();
  } catch (const EVuvEngine& E) {
    if (Message != nullptr) *Message = rtl::toUtf8(E.Message());
    return E.Code();
  } catch (const Exception& E) {
    if (Message != nullptr) *Message = rtl::toUtf8(E.Message());
    return -1;
  }
  return 0;
}

// ---- The table ----------------------------------------------------------------------------------

// One record: column name to text ("" for null); columns not named stay null.
using Row = std::map<std::u16string, std::u16string>;

class ExprFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("expr_");
    testsupport::useFolderDatabase(services_, dir_, &files_);
    makeTable(u"Adat", {{u"_XXX", 9, 1, u""},
                        {u"N", 16, 0, u"", 0x20},
                        {u"X", 16, 0, u"", 0x20},
                        {u"Y", 16, 0, u"", 0x20},
                        {u"S", 2, 0, u"", 0x20},
                        {u"F", 3, 0, u"", 0x20},
                        {u"OK", 5, 0, u"", 0x20},
                        {u"DAT", 6, 0, u"", 0x20},
                        {u"IDO", 13, 0, u"", 0x20},
                        {u"PIL", 17, 0, u"", 0x20},
                        {u"NEV", 1, 30, u"", 0x20},
                        {u"ISZ", 1, 20, u"", 0x20},
                        {u"W", 18, 30, u"", 0x20},
                        {u"BIG", 20, 0, u"", 0x20}});
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->Open();
    rltn_ = catalog_->OpenTable(u"Adat", u"", 15, true, false, false);
    ASSERT_GT(rltn_, 0) << u8(services_.LastErrorMsg());
    context_ = std::make_unique<TTplContext>(nullptr, catalog_->AccessorSet());
  }
  void TearDown() override {
    context_.reset();
    if (catalog_) catalog_->Close();
    catalog_.reset();
  }

  void makeTable(const String& Name, const std::vector<testsupport::TableColumn>& Columns) {
    testsupport::createTable(services_, &files_, dir_ / (rtl::toUtf8(Name) + ".tdbt"), 6, Columns);
  }
  TVuvRltnIdx openTable(const String& Name) { return catalog_->OpenTable(Name, u"", 15, true, false, false); }

  TVuvAccessor* accessor(TVuvRltnIdx Rltn = 0) { return catalog_->GetAccessor(Rltn ? Rltn : rltn_); }
  TVuvRelation* relation(TVuvRltnIdx Rltn = 0) { return catalog_->GetRelation(Rltn ? Rltn : rltn_); }

  // Appends a record to the relation; the texts are read as literals of each column's type.
  void add(const Row& Values, TVuvRltnIdx Rltn = 0) {
    TVuvRelation* r = relation(Rltn);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    ASSERT_EQ(r->InitRecord(rec.data(), true), 0);
    for (int c = 1; c <= r->ColumnDefs().Count(); ++c) {
      const TVuvColumnDef* def = r->ColumnDefs()[c - 1];
      if (def->DataType->ColumnType() == ctRecordId) continue;
      const auto it = Values.find(def->Name);
      const TVuvDataType* t = TVuvDataType::GetVariableType(def->DataType);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      if (it == Values.end() || it->second.empty()) {
        t->SetNull(v);
      } else {
        TextToLiteralValue(it->second, t->ColumnType(), false, t, v);
      }
      ASSERT_GE(r->SetValue(rec.data(), static_cast<std::int16_t>(c), v, t), 0) << u8(def->Name);
      t->DoneValue(v);
    }
    TVuvBlobDataList blobs;
    ASSERT_EQ(r->BeginWrite(true), 0);
    EXPECT_GT(r->AppendRecord(rec.data(), blobs), 0) << u8(services_.LastErrorMsg());
    r->EndWrite();
  }

  // Read locks on every open table for as long as the object lives: records are read under a
  // read lock, as a statement reads them (the catalog's unlock thread may flush a table that
  // nobody holds locked).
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

  // Positions the table's accessor on its first record.
  void first(TVuvRltnIdx Rltn = 0) {
    ReadLocks locks(*catalog_);
    ASSERT_EQ(accessor(Rltn)->First(), 0);
  }

  // Prepares the condition and answers the truth value on the current record.
  TVuvTruthValue truth(TVuvSearchCondition& C, TVuvPrepareOptions Options = 0) {
    ReadLocks locks(*catalog_);
    C.Prepare(context_.get(), Options);
    TVuvRltnIdxSet set{};
    TVuvTruthValue t = tvUnknown;
    C.EvaluateLogic(set, t);
    return t;
  }
  TVuvTruthValue truth(std::unique_ptr<TVuvBooleanFactor> F, TVuvPrepareOptions Options = 0) {
    auto c = cond(std::move(F));
    return truth(*c, Options);
  }
  // Prepares the expression and answers its value as text ("<null>" for null).
  String value(TVuvExpression& E, TVuvPrepareOptions Options = 0) {
    ReadLocks locks(*catalog_);
    E.Prepare(context_.get(), Options);
    E.CalculateResult(scratchSet_);
    if (E.DataType()->IsNull(E.ResultValue)) return u"<null>";
    String s;
    E.DataType()->ConvertToString(E.ResultValue, s);
    return s;
  }
  String value(std::unique_ptr<TVuvExpression> E, TVuvPrepareOptions Options = 0) { return value(*E, Options); }

  // The numbers (column N) of the records the condition selects, in record order.
  std::vector<std::int64_t> selected(TVuvSearchCondition& C, TVuvPrepareOptions Options = 0) {
    ReadLocks locks(*catalog_);
    C.Prepare(context_.get(), Options);
    std::vector<std::int64_t> out;
    TVuvAccessor* a = accessor();
    for (std::int16_t r = a->First(); r == 0; r = a->Next())
      if (C.Evaluate()) out.push_back(numberOf(a));
    return out;
  }
  std::vector<std::int64_t> selected(std::unique_ptr<TVuvBooleanFactor> F, TVuvPrepareOptions Options = 0) {
    auto c = cond(std::move(F));
    return selected(*c, Options);
  }
  static std::int64_t numberOf(TVuvAccessor* A) {
    std::int32_t v = 0;
    A->ReadInt32(2, v);
    return v;
  }

  std::filesystem::path dir_;
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx rltn_ = 0;
  std::unique_ptr<TTplContext> context_;
  TVuvSqlVariableList variables_;
  TVuvRltnIdxSet scratchSet_{};
};

}  // namespace exprtest
