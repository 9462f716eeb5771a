/*
 * Runs column copies and column comparisons straight on a record buffer. An expression starts with
 * source text and a column lookup; Prepare binds it to a column definition through resolve(), and
 * the calls that take a record then read the value at that column's position. Before Prepare,
 * after Unprepare, or when called without a record buffer, evaluation raises error 161.
 */
#pragma once
// Test-only expressions for tables with calculated columns, calculated indexes and checks
// before a query layer exists: a calculation that copies one column, and a condition that
// compares one column with a literal ("Town = 'Pécs'", "Qty >= 5"). Columns are resolved
// through a function that gives the column definitions of a relation index.

#include <functional>
#include <memory>

#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvErrors.h"

namespace testexpr {

using ColumnsOf = std::function<const TVuvColumnDefs*(TVuvRltnIdx)>;

// A missing lookup function, a null definition list and an unknown name all end in error 50 with
// the column name. Callers keep the returned pointer until Unprepare, so the definitions must
// outlive the prepared expression.
inline const TVuvColumnDef* resolve(const ColumnsOf& columns, TVuvRltnIdx rltn, const String& name) {
  const TVuvColumnDefs* defs = columns ? columns(rltn) : nullptr;
  int i = defs ? defs->Find(name) : -1;
  if (i < 0) RaiseEngineError(50, name);
  return defs->GetColumnDef(i);
}

class CopyColumnCalculation : public TVuvCalculation {
 public:
  CopyColumnCalculation(TVuvExpressionSyntax Kind, const String& Source, ColumnsOf Columns)
      : TVuvCalculation(Source), FKind(Kind), FColumns(std::move(Columns)) {}
  TVuvExpressionSyntax Kind() const override { return FKind; }
  // The clone carries kind, source and lookup but no bound column, so it needs its own Prepare.
  std::unique_ptr<TVuvCalculation> Clone() const override {
    return std::make_unique<CopyColumnCalculation>(FKind, FSource, FColumns);
  }
  void Prepare(TVuvRltnIdx RltnIdx, TVuvPrepareOptions) override {
    FColumn = resolve(FColumns, RltnIdx, FSource);
    FResultType = FColumn->DataType;
    FUsedRelations = MakeRltnIdxSet(RltnIdx);
  }
  void Unprepare() override { FColumn = nullptr; }
  bool IsSame(const TVuvCalculation* Other) const override {
    return Other && Other->Kind() == FKind && Other->Source() == FSource;
  }
  void Calculate(TVuvDataValue&) override { RaiseEngineError(161); }
  void Calculate(TVuvRltnIdx, const std::uint8_t* RecBuffer, TVuvDataValue& CalcResult) override {
    if (!FColumn) RaiseEngineError(161);
    TVuvDataValue src;
    TVuvDataType::InitValue(src);
    FColumn->DataType->SetReference(src, const_cast<std::uint8_t*>(RecBuffer) + FColumn->Position);
    FResultType->Assign(CalcResult, src, FColumn->DataType);
  }

 private:
  TVuvExpressionSyntax FKind;
  ColumnsOf FColumns;
  const TVuvColumnDef* FColumn = nullptr;
};

class CompareColumnCondition : public TVuvCondition {
 public:
  CompareColumnCondition(TVuvExpressionSyntax Syntax, const String& Source, ColumnsOf Columns)
      : TVuvCondition(Source), FSyntax(Syntax), FColumns(std::move(Columns)) {}
  TVuvExpressionSyntax Syntax() const override { return FSyntax; }
  std::unique_ptr<TVuvCondition> Clone() const override {
    return std::make_unique<CompareColumnCondition>(FSyntax, FSource, FColumns);
  }
  void Prepare(const TVuvRltnIdxSet&, TVuvRltnIdx PrimaryRltnIdx, TVuvPrepareOptions) override {
    // Two-character operators come first, since a search for one character would also match inside
    // them: with = tried first, Qty >= 5 would give the name "Qty >". A source with no operator
    // falls through to error 25.
    static const char16_t* const ops[] = {u"<>", u"<=", u">=", u"=", u"<", u">"};
    for (auto op : ops) {
      size_t p = FSource.find(op);
      if (p == String::npos) continue;
      FOp = op;
      String name = trim(FSource.substr(0, p));
      FLiteral = trim(FSource.substr(p + FOp.size()));
      // Quotes go only as a pair, and the size check keeps a lone quote from counting as both
      // ends. Trimming came before, so blanks inside the quotes stay.
      if (FLiteral.size() >= 2 && FLiteral.front() == u'\'' && FLiteral.back() == u'\'')
        FLiteral = FLiteral.substr(1, FLiteral.size() - 2);
      FColumn = resolve(FColumns, PrimaryRltnIdx, name);
      return;
    }
    RaiseEngineError(25, FSource);
  }
  void Unprepare() override { FColumn = nullptr; }
  bool Evaluate(TVuvRltnIdxSet&) override { RaiseEngineError(161); }
  bool Evaluate(TVuvRltnIdx, const std::uint8_t* RecBuffer) override {
    if (!FColumn) RaiseEngineError(161);
    const TVuvDataType* t = FColumn->DataType;
    TVuvDataValue v, lit;
    TVuvDataType::InitValue(v);
    TVuvDataType::InitValue(lit);
    t->SetReference(v, const_cast<std::uint8_t*>(RecBuffer) + FColumn->Position);
    t->ConvertFromString(lit, FLiteral);
    int c = TVuvDataType::Compare(v, lit, t, t, 0);
    t->DoneValue(lit);
    // Null has to be sorted out first: the tests for <>, <= and >= are negations and would
    // otherwise let a null comparison pass.
    if (c == VuvCmpNull) return false;
    if (FOp == u"=") return c == VuvCmpEqual;
    if (FOp == u"<>") return c != VuvCmpEqual;
    if (FOp == u"<") return c == VuvCmpLess;
    if (FOp == u"<=") return c != VuvCmpGreater;
    if (FOp == u">") return c == VuvCmpGreater;
    // Of the six operators only >= is left here.
    return c != VuvCmpLess;
  }
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx, PVuvLongIndexInfo, PVuvLongIndexInfo) override { return -1; }
  using TVuvCondition::Evaluate;

 private:
  static String trim(const String& s) {
    // Strips blanks only, not tabs. An all-blank text returns early because substr would throw on
    // npos. For " ab " b is 1, the last index 2, and the length 2.
    size_t b = s.find_first_not_of(u' ');
    if (b == String::npos) return String();
    return s.substr(b, s.find_last_not_of(u' ') - b + 1);
  }
  TVuvExpressionSyntax FSyntax;
  ColumnsOf FColumns;
  const TVuvColumnDef* FColumn = nullptr;
  String FOp, FLiteral;
};

}  // namespace testexpr
