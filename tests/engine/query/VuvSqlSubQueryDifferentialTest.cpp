// Sub-query comparisons over real sub-result tables (nulls, duplicates, empty) for 200 random
// outer rows, against a reference evaluation written out in the test: IN and NOT IN through
// the index over the sub-result's first column with three-valued logic, EXISTS, and the
// quantified comparisons through their EXISTS rewrite, whose correlated sub-query a small
// stand-in for the statement runs again whenever the outer value changes.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "engine/query/VuvSqlCommand.h"
#include "tests/engine/query/ExpressionFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/IdleLocks.h"
#include "tests/support/TableMaker.h"

using namespace exprtest;

namespace {

using Value = std::optional<std::int64_t>;  // none: null

std::unique_ptr<TVuvSqlQuery> selectB(const String& Table, TVuvCatalog* Catalog) {
  auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
  s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(col(u"B")));
  s->AddTableReference(std::make_unique<TVuvSqlTableReference>(Table));
  return std::make_unique<TVuvSqlQuery>(Catalog, TVuvSqlTableExpression::CreatePrimitive(std::move(s)));
}

std::unique_ptr<TVuvSqlSubQueryComparison> subCmp(std::unique_ptr<TVuvExpression> Left, TVuvComparisonOperator Op,
                                                  bool All, bool Not, std::unique_ptr<TVuvSqlQuery> Q) {
  auto c = std::make_unique<TVuvSqlSubQueryComparison>();
  c->SetExpressionLeft(std::move(Left));
  c->SetComparisonOperator(Op);
  c->SetIsAll(All);
  c->SetIsNot(Not);
  c->SetSubQuery(std::move(Q));
  return c;
}

TVuvTruthValue negate(TVuvTruthValue T) { return T == tvTrue ? tvFalse : T == tvFalse ? tvTrue : tvUnknown; }

// x IN S as decided: found true; not found false, or unknown when S holds a null; a null x
// unknown, but false for an empty S.
TVuvTruthValue inReference(Value X, const std::vector<Value>& S) {
  if (S.empty()) return tvFalse;
  if (!X) return tvUnknown;
  bool null = false;
  for (const Value& b : S) {
    if (!b) null = true;
    else if (*b == *X) return tvTrue;
  }
  return null ? tvUnknown : tvFalse;
}

bool compare(std::int64_t X, TVuvComparisonOperator Op, std::int64_t B) {
  switch (Op) {
    case tcoEqual: return X == B;
    case tcoUnequal: return X != B;
    case tcoLess: return X < B;
    case tcoLessOrEqual: return X <= B;
    case tcoGreater: return X > B;
    case tcoGreaterOrEqual: return X >= B;
    default: return false;
  }
}

// The EXISTS rewrite: ANY is true when some non-null b has x op b true; ALL is true when no
// non-null b has x op b false (rows whose comparison is unknown take no part).
TVuvTruthValue quantifiedReference(Value X, TVuvComparisonOperator Op, bool All, const std::vector<Value>& S) {
  bool some = false;
  for (const Value& b : S) {
    if (!b || !X) continue;
    if (All ? !compare(*X, Op, *b) : compare(*X, Op, *b)) some = true;
  }
  return All ? (some ? tvFalse : tvTrue) : (some ? tvTrue : tvFalse);
}

class SubQueryDifferential : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    if (HasFatalFailure()) return;
    std::mt19937 random(20261213);
    // 200 outer rows: X from 0 to 10, one in eight null.
    for (int i = 0; i < 200; ++i) {
      const int pick = static_cast<int>(random() % 88);
      const Value x = pick < 11 ? Value() : Value(pick % 11);
      outer_.push_back(x);
      add({{u"N", u"1"}, {u"X", x ? rtl::fromUtf8(std::to_string(*x)) : String()}});
    }
    // The sub-results.
    std::vector<Value> randomSet;
    for (int i = 0; i < 30; ++i) {
      const int pick = static_cast<int>(random() % 50);
      randomSet.push_back(pick < 10 ? Value() : Value(pick % 10));
    }
    sets_ = {{u"Ures", {}},
             {u"Duplak", {1, 2, 2, 5, 5, 5}},
             {u"Nullal", {1, Value(), 3}},
             {u"CsakNull", {Value()}},
             {u"Vegyes", randomSet},
             {u"NullNelkul", {1, 4, 7}}};
    for (const auto& [name, values] : sets_) {
      // NullNelkul's column takes no nulls: a value it lacks is simply not in it.
      const std::uint16_t options = name == u"NullNelkul" ? 0 : 0x20;
      makeTable(name, {{u"B", 16, 0, u"", options}});
      const TVuvRltnIdx idx = openTable(name);
      ASSERT_GT(idx, 0) << u8(services_.LastErrorMsg());
      for (const Value& b : values) add({{u"B", b ? rtl::fromUtf8(std::to_string(*b)) : String()}}, idx);
    }
  }

  // Evaluates the prepared condition on every outer row; Before runs first on each row.
  template <class F>
  std::vector<TVuvTruthValue> overOuterRows(TVuvSearchCondition& C, F&& Before) {
    std::vector<TVuvTruthValue> out;
    // The outer table is read under a read lock, as a statement reads it; the sub-results are
    // the statement's to fill.
    EXPECT_GE(relation()->BeginRead(true), 0);
    for (std::int16_t r = accessor()->First(); r == 0; r = accessor()->Next()) {
      Before();
      TVuvRltnIdxSet used{};
      TVuvTruthValue t = tvUnknown;
      C.EvaluateLogic(used, t);
      out.push_back(t);
    }
    relation()->EndRead();
    return out;
  }

  // The answers of C on every outer row, with the sub-result's read lock held around them too
  // when HoldSub (as a statement holds the locks of every table it reads), else only the outer
  // table's.
  std::vector<TVuvTruthValue> answers(TVuvSearchCondition& C, const String& Name, bool HoldSub) {
    TVuvRelation* sub = catalog_->FindRelation(Name);
    EXPECT_NE(sub, nullptr);
    if (sub == nullptr) return {};
    if (HoldSub) {
      EXPECT_GE(sub->BeginRead(true), 0);
    }
    auto got = overOuterRows(C, [] {});
    if (HoldSub) sub->EndRead();
    return got;
  }
  // IN (or NOT IN) over the sub-result Name holding S: the answers, held and not, against the
  // reference.
  void expectIn(TVuvSearchCondition& C, const String& Name, bool HoldSub, bool IsNot, const std::vector<Value>& S) {
    SCOPED_TRACE(u8(Name) + (HoldSub ? " sub-result held" : " sub-result not held") + (IsNot ? " NOT IN" : " IN"));
    const auto got = answers(C, Name, HoldSub);
    ASSERT_EQ(got.size(), outer_.size());
    for (std::size_t i = 0; i < outer_.size(); ++i) {
      const TVuvTruthValue want = IsNot ? negate(inReference(outer_[i], S)) : inReference(outer_[i], S);
      ASSERT_EQ(got[i], want) << "row " << i << " x=" << (outer_[i] ? std::to_string(*outer_[i]) : "null");
    }
  }
  std::unique_ptr<TVuvSearchCondition> preparedIn(const String& Name, bool IsNot,
                                                  std::unique_ptr<TVuvSqlQuery>& StatementOwned) {
    auto f = subCmp(col(u"X"), tcoIn, false, IsNot, selectB(Name, catalog_.get()));
    TVuvSqlSubQueryComparison* c = f.get();
    auto cond = TVuvSearchCondition::CreateFactor(std::move(f));
    c->Normalize();
    c->ReplaceSubSelect(catalog_.get(), Name);
    StatementOwned = c->ReleaseSubQuery();
    cond->Prepare(context_.get(), 0);
    return cond;
  }

  std::vector<Value> outer_;
  std::vector<std::pair<String, std::vector<Value>>> sets_;
};

TEST_F(SubQueryDifferential, InAndNotInFollowThreeValuedLogic) {
  for (const auto& [name, values] : sets_) {
    for (const bool isNot : {false, true}) {
      SCOPED_TRACE(u8(name) + (isNot ? " NOT IN" : " IN"));
      auto f = subCmp(col(u"X"), tcoIn, false, isNot, selectB(name, catalog_.get()));
      TVuvSqlSubQueryComparison* c = f.get();
      auto cond = TVuvSearchCondition::CreateFactor(std::move(f));
      c->Normalize();
      c->ReplaceSubSelect(catalog_.get(), name);
      auto statementOwned = c->ReleaseSubQuery();
      // The look-up goes through an index over the sub-result's first column, made by the
      // first preparation and found again by the next.
      TVuvRelation* sub = catalog_->FindRelation(name);
      ASSERT_NE(sub, nullptr);
      const std::int16_t indexes = sub->IndexCount();
      cond->Prepare(context_.get(), 0);
      EXPECT_EQ(sub->IndexCount(), isNot ? indexes : indexes + 1);
      const auto got = overOuterRows(*cond, [] {});
      ASSERT_EQ(got.size(), outer_.size());
      for (std::size_t i = 0; i < outer_.size(); ++i) {
        const TVuvTruthValue want = isNot ? negate(inReference(outer_[i], values)) : inReference(outer_[i], values);
        ASSERT_EQ(got[i], want) << "row " << i << " x=" << (outer_[i] ? std::to_string(*outer_[i]) : "null");
      }
    }
  }
}

TEST_F(SubQueryDifferential, InWithALeftSideThatIsNoBareColumn) {
  // X + 1 IN (SELECT B FROM Duplak)
  const auto& values = sets_[1].second;
  auto f = subCmp(chain(list(col(u"X"), num(u"1")), {dboPlus}), tcoIn, false, false, selectB(u"Duplak", catalog_.get()));
  TVuvSqlSubQueryComparison* c = f.get();
  auto cond = TVuvSearchCondition::CreateFactor(std::move(f));
  c->Normalize();
  c->ReplaceSubSelect(catalog_.get(), u"Duplak");
  auto statementOwned = c->ReleaseSubQuery();
  cond->Prepare(context_.get(), 0);
  const auto got = overOuterRows(*cond, [] {});
  for (std::size_t i = 0; i < outer_.size(); ++i) {
    const Value plusOne = outer_[i] ? Value(*outer_[i] + 1) : Value();
    ASSERT_EQ(got[i], inReference(plusOne, values)) << "row " << i;
  }
}

TEST_F(SubQueryDifferential, ExistsAndNotExists) {
  for (const auto& [name, values] : sets_) {
    for (const bool isNot : {false, true}) {
      auto f = subCmp(nullptr, tcoExists, false, isNot, selectB(name, catalog_.get()));
      TVuvSqlSubQueryComparison* c = f.get();
      auto cond = TVuvSearchCondition::CreateFactor(std::move(f));
      c->ReplaceSubSelect(catalog_.get(), name);
      auto statementOwned = c->ReleaseSubQuery();
      cond->Prepare(context_.get(), 0);
      const TVuvTruthValue exists = values.empty() ? tvFalse : tvTrue;
      for (TVuvTruthValue t : overOuterRows(*cond, [] {})) EXPECT_EQ(t, isNot ? negate(exists) : exists) << u8(name);
    }
  }
}

TEST_F(SubQueryDifferential, QuantifiedComparisonsRunAsCorrelatedExists) {
  makeTable(u"Eredmeny", {{u"B", 16, 0, u"", 0x20}});
  const TVuvRltnIdx resultIdx = openTable(u"Eredmeny");
  ASSERT_GT(resultIdx, 0);
  TVuvRelation* result = relation(resultIdx);
  const TVuvComparisonOperator ops[] = {tcoEqual, tcoUnequal, tcoLess, tcoLessOrEqual, tcoGreater, tcoGreaterOrEqual};
  for (const auto& [name, values] : sets_) {
    for (TVuvComparisonOperator op : ops) {
      for (const bool all : {false, true}) {
        if (op == tcoEqual && !all) continue;  // = ANY is IN
        SCOPED_TRACE(u8(name) + " op " + std::to_string(op) + (all ? " ALL" : " ANY"));
        // The enclosing statement: SELECT X FROM Adat WHERE X op ALL/ANY (SELECT B FROM name).
        auto outerQuery = std::make_unique<TVuvSqlQuery>(
            catalog_.get(), TVuvSqlTableExpression::CreatePrimitive([&] {
              auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
              s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(col(u"X")));
              s->AddTableReference(std::make_unique<TVuvSqlTableReference>(u"Adat"));
              return s;
            }()));
        outerQuery->PreparePhase1(context_.get(), 0, {});
        outerQuery->PreparePhase2(context_.get(), 0, {});

        auto f = subCmp(col(u"X"), op, all, false, selectB(name, catalog_.get()));
        TVuvSqlSubQueryComparison* c = f.get();
        auto cond = TVuvSearchCondition::CreateFactor(std::move(f));
        c->Normalize();
        c->ReplaceSubSelect(catalog_.get(), u"Eredmeny");
        std::unique_ptr<TVuvSqlQuery> inner = c->ReleaseSubQuery();
        cond->Prepare(context_.get(), 0);
        ASSERT_EQ(c->ComparisonOperator(), tcoExists);

        // The statement prepares the rewritten sub-query over its own table, its outer
        // column read through the enclosing query's variables.
        TVuvRelation* sub = catalog_->FindRelation(name);
        auto subSet = TVuvAccessorSet::CreateWithAccessor(catalog_.get(), std::make_unique<TVuvAccessor>(sub, u""));
        TTplContext subContext(nullptr, subSet.get());
        TVuvSqlQuery* innerPtr = inner.get();
        auto callback = [&](const String& Column, TVuvSqlVariable*& V) {
          return outerQuery->CheckForOuterReference(innerPtr, Column, V);
        };
        inner->PreparePhase1(&subContext, 0, callback);
        inner->PreparePhase2(&subContext, 0, callback);
        TVuvSearchCondition* where = inner->TableExpression()->SingleSelect()->SearchCondition();
        ASSERT_NE(where, nullptr);
        int runs = 0;
        // Running the sub-query: the rows of the sub-table that pass its condition.
        inner->SetOnRecalc([&] {
          ++runs;
          ASSERT_GE(result->ClearDat(), 0);
          TVuvAccessor* a = subSet->GetAccessor(sub->RltnIdx());
          ASSERT_GE(sub->BeginRead(true), 0);
          int passed = 0;
          for (std::int16_t r = a->First(); r == 0; r = a->Next()) passed += where->Evaluate();
          sub->EndRead();
          for (int k = 0; k < passed; ++k) add({{u"B", u"1"}}, resultIdx);
        });
        const auto got = overOuterRows(*cond, [&] { outerQuery->UpdateOuterReferences(); });
        ASSERT_EQ(got.size(), outer_.size());
        for (std::size_t i = 0; i < outer_.size(); ++i)
          ASSERT_EQ(got[i], quantifiedReference(outer_[i], op, all, values))
              << "row " << i << " x=" << (outer_[i] ? std::to_string(*outer_[i]) : "null");
        // Run again only when the outer value changed.
        EXPECT_GT(runs, 0);
        EXPECT_LE(runs, static_cast<int>(outer_.size()));
      }
    }
  }
}

// Under the sub-result's read lock IN answers from the keys of its index read once into a set
// while the index stays as it was read; every other time it searches the index. Both answer
// alike for nullable integer keys of every null-byte layout (by the table's level), and the set is read again after the sub-result changed between two runs.
TEST_F(SubQueryDifferential, InFromTheIndexKeysReadOnceAnswersAsTheIndexSearch) {
  struct Case {
    std::int16_t level;
    std::int8_t type;  // the sub-result's column type
    bool withNull;
  };
  const Case cases[] = {{6, 16, true}, {6, 16, false}, {5, 16, true}, {4, 16, true},
                        {4, 16, false}, {3, 16, true},  {3, 16, false}};
  int n = 0;
  for (const Case& k : cases) {
    const String name = u"Kulcs" + rtl::fromUtf8(std::to_string(n++));
    SCOPED_TRACE(u8(name) + " level " + std::to_string(k.level) + " type " + std::to_string(k.type) +
                 (k.withNull ? " with a null" : ""));
    testsupport::createTable(services_, &files_, dir_ / (u8(name) + ".tdbt"), k.level, {{u"B", k.type, 0, u"", 0x20}});
    if (HasFatalFailure()) return;
    const TVuvRltnIdx idx = openTable(name);
    ASSERT_GT(idx, 0) << u8(services_.LastErrorMsg());
    std::vector<Value> values = {1, 2, 2, 5, 9};
    if (k.withNull) values.push_back(Value());
    auto addB = [&](const Value& V) {
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(relation(idx)->RecordSize()), 0);
      TVuvRelation* r = relation(idx);
      ASSERT_EQ(r->InitRecord(rec.data(), true), 0);
      r->SetInt32(rec.data(), 1, V ? static_cast<std::int32_t>(*V) : 0, !V);
      TVuvBlobDataList blobs;
      ASSERT_EQ(r->BeginWrite(true), 0);
      EXPECT_GT(r->AppendRecord(rec.data(), blobs), 0) << u8(services_.LastErrorMsg());
      r->EndWrite();
    };
    for (const Value& b : values) addB(b);
    if (HasFatalFailure()) return;
    // Below level 4 a null is stored as no value of its own: there the two ways are held
    // against each other only.
    const bool sqlNulls = k.level >= 4 || !k.withNull;
    for (const bool isNot : {false, true}) {
      SCOPED_TRACE(isNot ? "NOT IN" : "IN");
      std::unique_ptr<TVuvSqlQuery> owned;
      auto cond = preparedIn(name, isNot, owned);
      std::vector<Value> now = values;
      for (int round = 0; round < 2; ++round) {
        const auto searched = answers(*cond, name, false);
        const auto fromSet = answers(*cond, name, true);
        EXPECT_EQ(fromSet, searched);
        // A second run under a new lock reads the set again or finds it still valid.
        EXPECT_EQ(answers(*cond, name, true), searched);
        if (sqlNulls) {
          expectIn(*cond, name, true, isNot, now);
          expectIn(*cond, name, false, isNot, now);
        }
        // Values the outer rows hold come in between two runs.
        for (const Value b : {Value(0), Value(7)}) {
          addB(b);
          now.push_back(b);
        }
        if (HasFatalFailure()) return;
      }
      values = now;
    }
  }
}

// A sub-result another process changed between two runs: the keys read under the earlier lock
// do not answer under the next.
TEST_F(SubQueryDifferential, InSeesTheSubResultAnotherProcessChanged) {
  makeTable(u"Masik", {{u"B", 16, 0, u"", 0x20}});
  const TVuvRltnIdx idx = openTable(u"Masik");
  ASSERT_GT(idx, 0) << u8(services_.LastErrorMsg());
  std::vector<Value> values = {1, 2, 5};
  for (const Value& b : values) add({{u"B", rtl::fromUtf8(std::to_string(*b))}}, idx);
  std::unique_ptr<TVuvSqlQuery> owned;
  auto cond = preparedIn(u"Masik", false, owned);
  expectIn(*cond, u"Masik", true, false, values);
  // This session's idle locks go, so that the other process can write the table.
  for (TVuvRltnIdx i = 1; i <= catalog_->MaxRltnIdx(); ++i)
    if (auto* t = dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(i))) testsupport::lowerIdleLocks(*t);
  {
    HelperProcess other;
    ASSERT_EQ(other.call("open " + (dir_ / "Masik.tdbt").string() + " 2 0"), "ok 0");
    ASSERT_EQ(other.call("beginwrite 1"), "ok 0");
    for (const int b : {0, 7, 3}) {
      ASSERT_EQ(other.call("append " + std::to_string(b)).substr(0, 2), "ok");
      values.push_back(b);
    }
    ASSERT_EQ(other.call("endwrite"), "ok 0");
    ASSERT_EQ(other.call("unlock").substr(0, 2), "ok");
    ASSERT_EQ(other.call("close"), "ok");
  }
  expectIn(*cond, u"Masik", true, false, values);
  expectIn(*cond, u"Masik", false, false, values);
}

}  // namespace
