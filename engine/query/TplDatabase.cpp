/*
 * Gives calculated values and conditions over table records in two languages, one parsed into SQL
 * syntax trees and one compiled to p-code. An object is built from source text, prepared against
 * an environment and a context, and then evaluated on the records that the context's accessors
 * hold at that moment. A prepared SQL condition can also rate its comparisons by column, choose an
 * index from the ratings and turn the compared values into the lower and upper index entries of a
 * range. Two registration functions put the creators into the storage layer's table. The cursor
 * and database objects at the end let p-code programs read, step through and edit the same
 * accessors.
 */
#include "engine/query/TplDatabase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/query/TplDecodedCondition.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/RtlCast.h"

using rtl::castByClass;

namespace {

// The record number that goes into the upper index entry, as 1 goes into the lower one. It is the
// largest signed 32-bit value. CalculateIndexInfoIn also tells the two ends apart by this number,
// since it compares it with 1.
constexpr std::int32_t kUpperRecordReference = 2147483647;

// The catalog names are looked up in: the environment's, else the one behind the context.
TVuvCatalog* catalogOf(TTplDbEnvironment* Environment, TTplContext* Context) {
  // A catalog object of another class counts as none, and the search goes on with the context's
  // accessor set. The answer can be nil when neither source has one.
  if (Environment != nullptr)
    if (auto* c = dynamic_cast<TVuvCatalog*>(Environment->FCatalog)) return c;
  TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
  return set != nullptr ? set->Catalog() : nullptr;
}

// ---- Parsing ------------------------------------------------------------------------------

std::unique_ptr<TVuvExpression> parseExpressionText(const String& Text, TVuvCatalog* Catalog) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  parser.InitParsing(Catalog);
  std::unique_ptr<TVuvExpression> tree = parser.ParseExpression();
  parser.ParseEnd();
  return tree;
}

// A condition ends after its search condition (one ";" may follow).
std::unique_ptr<TVuvSearchCondition> parseConditionText(const String& Text, TVuvCatalog* Catalog, bool LocalFormats) {
  TSqlParser parser;
  parser.SetAllowLocalFormats(LocalFormats);
  parser.SetStatementText(Text);
  std::unique_ptr<TVuvSearchCondition> tree = parser.ParseCondition(Catalog);
  parser.ParseFilterEnd();
  return tree;
}

// Hands every simple factor of a tree the variable list.
class VariableListSetter : public TVuvSyntaxNodeVisitor {
 public:
  explicit VariableListSetter(TVuvSqlVariableList* Variables) : FVariables(Variables) {}
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvSimpleFactor*>(Node)) f->SetVariables(FVariables);
    return true;
  }

 private:
  TVuvSqlVariableList* FVariables;
};

// Finds what only a statement can run: a full-text predicate or a sub-query.
class StatementOnlyFinder : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    // The first find stays. Later nodes are passed over, so the error text names the first
    // offending construct in the order of the traversal.
    if (!FFound.empty()) return true;
    // A sub-query comparison is a boolean factor as well (RateFactor casts one down to it), so it
    // is asked for before the general factor. Otherwise the full-text test would be the one
    // applied to it.
    if (dynamic_cast<TVuvSqlSubQueryComparison*>(Node) != nullptr) {
      FFound = u"sub-queries in a condition";
    } else if (auto* f = dynamic_cast<TVuvBooleanFactor*>(Node); f != nullptr && f->IsFullText()) {
      FFound = u"full-text search in a condition";
    }
    return true;
  }
  const String& Found() const { return FFound; }

 private:
  String FFound;
};

// Whether every node of a prepared tree is one whose evaluation reads stored column bytes in
// place and nothing else: the chains of conditions, terms and expressions, comparisons (no
// full-text search, no sub-query), value lists, literals, variables and columns whose bytes
// the record holds as they are. Anything else (a function, CASE, a long or converted column,
// a node not known here) makes it false.
class InPlaceReadingFinder : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    // The branches below assign the flag instead of combining it with its former value. Without
    // this return, a plain literal visited after a function call would set it back to true.
    if (!FInPlace) return true;
    if (auto* f = dynamic_cast<TVuvSimpleFactor*>(Node)) {
      // The exact class is compared because a derived factor would pass the cast and might report
      // a factor type that the switch accepts, although its evaluation does more than read bytes.
      if (typeid(*f) != typeid(TVuvSimpleFactor)) {
        FInPlace = false;
        return true;
      }
      switch (f->FactorType()) {
        case sftColumn: FInPlace = f->ColumnPosition() >= 0 && f->Accessor() != nullptr; break;
        case sftLiteral:
        case sftParameter:
        case sftOuterReference:
        case sftExpression: break;
        default: FInPlace = false; break;
      }
    } else if (auto* b = dynamic_cast<TVuvBooleanFactor*>(Node)) {
      // A comparison itself, not one of the kinds built on it (sub-query, full-text).
      FInPlace = typeid(*b) == typeid(TVuvBooleanFactor) && !b->IsFullText();
    } else {
      FInPlace = dynamic_cast<TVuvSearchCondition*>(Node) != nullptr || dynamic_cast<TVuvBooleanTerm*>(Node) != nullptr ||
                 dynamic_cast<TVuvExpression*>(Node) != nullptr || dynamic_cast<TVuvTerm*>(Node) != nullptr ||
                 dynamic_cast<TVuvSqlValueSet*>(Node) != nullptr;
    }
    return true;
  }
  bool InPlace() const { return FInPlace; }

 private:
  bool FInPlace = true;
};

// ---- Ratings ------------------------------------------------------------------------------

TVuvComparisonOperator plainOperator(TVuvComparisonOperator Op) {
  // Clears bit 0x80 and keeps the low seven, so that an operator carrying that bit still matches
  // the plain enumeration values in the switches of the rating code.
  return static_cast<TVuvComparisonOperator>(Op & 0x7F);
}

// The operator that holds when Op does not, for the six ordering comparisons; none else.
TVuvComparisonOperator negatedForRating(TVuvComparisonOperator Op) {
  // NOT (x < 5) is rated as x >= 5. A negated LIKE or BETWEEN has no single opposite operator, so
  // it yields none and RateFactor leaves the factor unrated.
  switch (Op) {
    case tcoLess: return tcoGreaterOrEqual;
    case tcoLessOrEqual: return tcoGreater;
    case tcoGreater: return tcoLessOrEqual;
    case tcoGreaterOrEqual: return tcoLess;
    case tcoEqual: return tcoUnequal;
    case tcoUnequal: return tcoEqual;
    default: return tcoNone;
  }
}

// The operator with its operands swapped: < and >, <= and >= trade places, = and <> stay.
TVuvComparisonOperator mirroredForRating(TVuvComparisonOperator Op) {
  // Lets a comparison with the constant on the left be rated like one with the column on the left:
  // 5 < x becomes x > 5, which makes 5 a lower bound. LIKE and BETWEEN cannot be turned round and
  // give none.
  switch (Op) {
    case tcoLess: return tcoGreater;
    case tcoGreater: return tcoLess;
    case tcoLessOrEqual: return tcoGreaterOrEqual;
    case tcoGreaterOrEqual: return tcoLessOrEqual;
    case tcoEqual:
    case tcoUnequal: return Op;
    default: return tcoNone;
  }
}

// A bare, unsigned column of a prepared tree; nil for anything else.
TVuvSimpleFactor* bareColumn(TVuvExpression* E) {
  if (E == nullptr) return nullptr;
  TVuvSimpleFactor* f = E->BareFactor();
  // A minus sign rules the column out, because -x < 5 means x > -5: the value on the other side
  // would bound the wrong end of the index. A column without an accessor has not been bound to a
  // relation and cannot be rated either.
  if (f == nullptr || !f->IsColumnName() || f->Sign() == sfsMinus || f->Accessor() == nullptr) return nullptr;
  return f;
}

bool isConstantSide(TVuvExpression* E) { return E != nullptr && E->IsConstant(); }

// The rated field of a column: the first rating of that column with a rating above 0.
const TVuvFieldRating* ratingOfColumn(const TVuvFieldRatings& Ratings, std::int16_t FieldNo) {
  // The answer points into the vector, so it is good only until the ratings are reordered, erased
  // from or added to.
  for (const TVuvFieldRating& r : Ratings)
    if (r.Rating > 0 && r.FieldNo == FieldNo) return &r;
  return nullptr;
}


// Converts a calculated bound to the column's type and stores it into the record; false when
// it does not convert, or the column cannot hold it exactly (a number beyond its range, a text
// that would lose characters) unless Widen: then the column's extreme on the bound's side
// (Upper: the highest value) is stored instead.
bool storeBound(TVuvExpression* Bound, const TVuvColumnDef* Column, std::uint8_t* Record, bool Widen, bool Upper) {
  // The relations read while the bound is calculated are collected because the call demands a set.
  // They are dropped afterwards. The result itself stays in the expression's own ResultValue.
  TVuvRltnIdxSet read{};
  Bound->Calculate(Bound->ResultValue, read);
  const TVuvDataType* from = Bound->DataType();
  const TVuvDataType* to = Column->DataType;
  // Types that cannot be converted fail here even with Widen. Widening helps only where the
  // conversion is possible in principle but this value does not fit.
  if (from == nullptr || !TVuvDataType::CanConvert(from, to, true)) return false;
  TVuvDataValue converted;
  TVuvDataType::InitValue(converted);
  bool exact = false;
  try {
    TVuvDataType::Convert(Bound->ResultValue, converted, from, to, true);
    exact = true;
    // A text is read back from the converted value and compared with the original. A conversion
    // that drops or changes characters raises no error of its own, yet the bound would then stand
    // for another text and could cut matching records out of the range.
    if (to->IsStringKind() && !from->IsNull(Bound->ResultValue) && !to->IsNull(converted))
      exact = to->GetWideString(converted) == from->GetWideString(Bound->ResultValue);
    if (exact) {
      // The reference value stands for the column's bytes inside the record, so the assignment
      // writes straight into the buffer. It is reached only for an exact value, so an inexact one
      // leaves the column's bytes as they were.
      TVuvDataValue ref;
      TVuvDataType::InitValue(ref);
      to->SetReference(ref, Record + Column->Position);
      to->Assign(ref, converted, to);
      to->DoneValue(ref);
    }
  } catch (const EVuvEngine&) {
    // An engine error, such as a number outside the column's range, counts as an inexact bound.
    // Exceptions of other classes pass through to the caller.
    exact = false;
  }
  to->DoneValue(converted);
  if (exact) return true;
  if (!Widen) return false;
  // Example: x <= 40000 on a column whose highest value is 32767 stores 32767 as the upper end,
  // which loses no record. With x >= 40000 the lowest value is stored instead, so the range grows
  // too wide and the condition itself must still be tested on the records read.
  query::StoreColumnExtreme(Column, Record, Upper);
  return true;
}

}  // namespace

// ======================================================================================
// SQL calculation
// ======================================================================================

TVuvSqlCalculation::TVuvSqlCalculation(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context)
    : TVuvContextCalculation(Source, Environment, Context) {}

// The prepared tree is not taken over, unlike in the copy of an SQL condition. A clone has to be
// prepared before its first Calculate, which raises an error without a tree.
TVuvSqlCalculation::TVuvSqlCalculation(const TVuvSqlCalculation& Source) : TVuvContextCalculation(Source) {}

TVuvSqlCalculation::~TVuvSqlCalculation() { Unprepare(); }

std::unique_ptr<TVuvCalculation> TVuvSqlCalculation::Clone() const {
  return std::make_unique<TVuvSqlCalculation>(*this);
}

void TVuvSqlCalculation::Prepare(TVuvPrepareOptions Options, TVuvSqlVariableList* Variables) {
  // The old tree goes first and the new one is built in a local that is moved in at the end. An
  // error on the way therefore leaves the calculation unprepared, not half prepared or still
  // holding the former expression.
  Unprepare();
  std::unique_ptr<TVuvExpression> tree = parseExpressionText(FSource, catalogOf(FEnvironment, FContext));
  VariableListSetter setter(Variables);
  tree->TraverseDepthFirst(&setter);
  // Plain names mean the primary relation's columns first, so the set's primary relation is
  // the environment's while the tree is prepared.
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  const TVuvRltnIdx formerPrimary = set != nullptr ? set->PrimaryRltnIdx() : 0;
  if (set != nullptr && FEnvironment != nullptr && FEnvironment->FPrimaryRltnIdx > 0)
    set->SetPrimaryRltnIdx(FEnvironment->FPrimaryRltnIdx);
  try {
    tree->Prepare(FContext, Options);
  } catch (...) {
    // The accessor set belongs to the context and outlives this call. If an error left the
    // environment's primary relation in place, later preparations over the same context would look
    // plain names up in the wrong relation first.
    if (set != nullptr) set->SetPrimaryRltnIdx(formerPrimary);
    throw;
  }
  if (set != nullptr) set->SetPrimaryRltnIdx(formerPrimary);
  FExpression = std::move(tree);
  FResultType = FExpression->DataType();
  // These are the relations the expression may use, taken whole from the environment, not those
  // the tree was found to read. Without an environment the set is left clear.
  FUsedRelations = FEnvironment != nullptr ? FEnvironment->FAvailableRltnIdxs : TVuvRltnIdxSet{};
}

void TVuvSqlCalculation::Unprepare() { FExpression.reset(); }

bool TVuvSqlCalculation::IsSame(const TVuvCalculation* OtherCalculation) const {
  const auto* other = dynamic_cast<const TVuvSqlCalculation*>(OtherCalculation);
  if (other == nullptr) return false;
  // Two prepared trees are compared directly. If at least one side is unprepared, its text is
  // parsed for the comparison, and a prepared side is cloned because both locals own their trees.
  if (FExpression && other->FExpression) return FExpression->IsSyntacticallyEqual(other->FExpression.get());
  // Unprepared: the texts are read (without a catalog) and their trees compared.
  try {
    std::unique_ptr<TVuvExpression> a = FExpression ? FExpression->Clone() : parseExpressionText(FSource, nullptr);
    std::unique_ptr<TVuvExpression> b =
        other->FExpression ? other->FExpression->Clone() : parseExpressionText(other->FSource, nullptr);
    return a->IsSyntacticallyEqual(b.get());
  } catch (const EVuvEngine&) {
    // A text that cannot be parsed has no tree to compare, so the two sources must then match
    // character for character.
    return FSource == other->FSource;
  }
}

void TVuvSqlCalculation::Calculate(TVuvDataValue& CalcResult) {
  if (!FExpression) throw EVuvEngine(engine::errInvalidSearchCondition, FSource);
  const TVuvDataType* treeType = FExpression->DataType();
  // Prepare sets FResultType to the tree's own type, so the value normally goes straight into
  // CalcResult. The conversion below runs only when the result type has been changed since.
  if (FResultType == nullptr || treeType == FResultType) {
    FExpression->Calculate(CalcResult);
    return;
  }
  TVuvDataValue temporary;
  TVuvDataType::InitValue(temporary);
  try {
    FExpression->Calculate(temporary);
    TVuvDataType::Convert(temporary, CalcResult, treeType, FResultType, true);
  } catch (...) {
    // The temporary holds a value of the tree's type and must be released by that type, not by
    // FResultType. This is needed on the error path as well as after a successful conversion.
    treeType->DoneValue(temporary);
    throw;
  }
  treeType->DoneValue(temporary);
}

// ======================================================================================
// SQL condition
// ======================================================================================

TVuvSqlCondition::TVuvSqlCondition(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context)
    : TVuvContextCondition(Source, Environment, Context) {}

// The base class is constructed before FGivenTree takes the tree over, so the SQL text is read
// while the argument still holds it. No environment is set. Later tests look at FGivenTree beside
// FSource, so that a given tree counts even if its text is empty.
TVuvSqlCondition::TVuvSqlCondition(std::unique_ptr<TVuvSearchCondition> SearchCondition, TTplContext* Context)
    : TVuvContextCondition(SearchCondition ? SearchCondition->SqlText() : String(), nullptr, Context),
      FGivenTree(std::move(SearchCondition)) {}

// A copy of a prepared condition is prepared too: the tree is cloned together with its flag. The
// given tree is cloned separately, since each object owns its own and may prepare it again.
TVuvSqlCondition::TVuvSqlCondition(const TVuvSqlCondition& Source)
    : TVuvContextCondition(Source), FOptions(Source.FOptions) {
  if (Source.FGivenTree) FGivenTree = Source.FGivenTree->Clone();
  if (Source.FSearchCondition) {
    FSearchCondition = Source.FSearchCondition->Clone();
    FReadsInPlaceOnly = Source.FReadsInPlaceOnly;
  }
}

TVuvSqlCondition::~TVuvSqlCondition() { Unprepare(); }

std::unique_ptr<TVuvCondition> TVuvSqlCondition::Clone() const { return std::make_unique<TVuvSqlCondition>(*this); }

void TVuvSqlCondition::Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext, TVuvPrepareOptions Options) {
  FEnvironment = Environment;
  FContext = DbContext;
  Prepare(Options);
}

void TVuvSqlCondition::Prepare(TVuvPrepareOptions Options) {
  Unprepare();
  FOptions = Options;
  // No text and no given tree means a condition without restriction. It stays without a tree, and
  // the evaluation methods answer true for it instead of raising the error for a missing
  // preparation.
  if (FSource.empty() && !FGivenTree) return;
  std::unique_ptr<TVuvSearchCondition> tree;
  if (FGivenTree) {
    // Optimize and Prepare work on the tree they are called on. The given tree is kept untouched
    // behind the clone, so a later Prepare, perhaps with another context, starts from the same
    // form.
    tree = FGivenTree->Clone();
  } else {
    try {
      tree = parseConditionText(FSource, catalogOf(FEnvironment, FContext), PrepareOptionIn(Options, tpoLocalFormats));
    } catch (const ESqlParser& E) {
      // The parser's own exception is turned into an engine error with the same message, so that
      // callers that handle EVuvEngine see it. The text is the only input checked this way; a
      // given tree has been parsed already.
      throw EVuvEngine(engine::errExpressionSyntax, E.Message());
    }
    StatementOnlyFinder finder;
    tree->TraverseDepthFirst(&finder);
    if (!finder.Found().empty()) throw EVuvEngine(engine::errNotSupported, finder.Found());
  }
  tree->Optimize();
  tree->Prepare(FContext, Options);
  // This has to come after Prepare, because the test looks at the column position and accessor of
  // the column factors in the prepared tree.
  InPlaceReadingFinder inPlace;
  tree->TraverseDepthFirst(&inPlace);
  FSearchCondition = std::move(tree);
  FReadsInPlaceOnly = inPlace.InPlace();
}

void TVuvSqlCondition::Unprepare() {
  FSearchCondition.reset();
  FReadsInPlaceOnly = false;
}

bool TVuvSqlCondition::Evaluate(TVuvRltnIdxSet& RltnIdxs) {
  // The set is replaced, not added to, so a condition without restriction reports no relations.
  // The procedural condition's Evaluate differs here: it adds to what the caller passes in.
  ClearRltnIdxSet(RltnIdxs);
  if (FSource.empty() && !FGivenTree) return true;
  if (!FSearchCondition) throw EVuvEngine(engine::errInvalidSearchCondition, FSource);
  return FSearchCondition->Evaluate(RltnIdxs);
}

bool TVuvSqlCondition::Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) {
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  TVuvAccessor* accessor = RltnIdx > 0 && RecBuffer != nullptr && set != nullptr ? set->GetAccessor(RltnIdx) : nullptr;
  // Without an accessor to lend the buffer to, the general way raises its error.
  if (accessor == nullptr) return TVuvContextCondition::Evaluate(RltnIdx, RecBuffer);
  // The accessor only reads the lent buffer while it is switched.
  std::uint8_t* former = accessor->SwitchRecBuffer(const_cast<std::uint8_t*>(RecBuffer));
  // Normally the buffer is a foreign one and must be given back, which evaluateLent does. If
  // SwitchRecBuffer answers the same address, the accessor was already reading this record, and
  // the cheaper path without a guard object is enough.
  if (former != RecBuffer) return evaluateLent(accessor, former);
  // Its own buffer lent to it: giving the former one back would change nothing.
  if (FSearchCondition && !FSource.empty()) return FSearchCondition->Evaluate();
  // Reached for an empty source, a given tree with empty text or a condition that was not
  // prepared. IsTrueNow sorts these cases out, and the qualified name calls it without virtual
  // dispatch.
  return TVuvSqlCondition::IsTrueNow();
}

// Kept out of line so that the guard object and its clean-up on exceptions do not burden Evaluate,
// which may run once for each record.
[[gnu::noinline]] bool TVuvSqlCondition::evaluateLent(TVuvAccessor* Accessor, std::uint8_t* Former) {
  // The accessor's own buffer comes back also when the evaluation raises.
  struct GiveBack {
    TVuvAccessor* Accessor;
    std::uint8_t* Former;
    ~GiveBack() { Accessor->UnswitchRecBuffer(Former); }
  } giveBack{Accessor, Former};
  if (FSearchCondition && !FSource.empty()) return FSearchCondition->Evaluate();
  return TVuvSqlCondition::IsTrueNow();
}

bool TVuvSqlCondition::IsTrueNow() {
  if (FSource.empty() && !FGivenTree) return true;
  if (!FSearchCondition) throw EVuvEngine(engine::errInvalidSearchCondition, FSource);
  return FSearchCondition->Evaluate();
}

// ---- Index choice -----------------------------------------------------------------------------

TVuvIndexNo TVuvSqlCondition::FindBestIndexAndBounds(TVuvRltnIdx RltnIdx, PVuvLongIndexInfo RangeLowerBound,
                                                     PVuvLongIndexInfo RangeUpperBound) {
  // The answer -1 means that no index serves the condition and the caller must read the records
  // another way. It is also given when the relation has no accessor or a bound cannot be stored.
  if (!FSearchCondition) return -1;
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  TVuvAccessor* accessor = set != nullptr ? set->GetAccessor(RltnIdx) : nullptr;
  if (accessor == nullptr) return -1;
  TVuvRelation* relation = accessor->Relation();

  // The ratings own their bound expressions; they go with the vector on every path.
  TVuvTableRatings ratings(1);
  // The list is seeded with the one relation asked about. RateComparison ignores columns of
  // relations without an entry here, so this line also limits what gets rated.
  ratings[0].RltnIdx = RltnIdx;
  CalculateFieldRatings(FSearchCondition.get(), FContext, ratings);
  TVuvFieldRatings& fields = ratings[0].FieldRatings;
  // A column on the other side would bound by the record its relation holds now, which says
  // nothing about the records to be read: only constants bound.
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [](const TVuvFieldRating& R) { return R.JoinedRltnIdx != 0; }),
               fields.end());

  bool reverse = false;
  const TVuvIndexNo indexNo = FindBestIndex(relation, fields, reverse);
  if (indexNo < 0) {
    if (indexNo != -1) throw EVuvEngine(kNonCriticalError);
    return -1;
  }
  relation->CheckIndexOpen(indexNo);
  // These pointers are borrowed from the ratings, or nil for an open end. The ratings must
  // therefore stay alive and unchanged until both index entries have been calculated.
  std::vector<TVuvExpression*> bounds;
  CalculateIndexBounds(relation, relation->GetIndexFile(indexNo)->IndexDef(), fields, bounds);
  if (!CalculateIndexInfo(relation, indexNo, false, 1, bounds, RangeLowerBound)) return -1;
  // The lower entry has already been written when this call fails. After an answer of -1 the
  // contents of both output entries must not be used.
  if (!CalculateIndexInfo(relation, indexNo, false, kUpperRecordReference, bounds, RangeUpperBound)) return -1;
  return indexNo;
}

void TVuvSqlCondition::CalculateFieldRatings(TVuvSearchCondition* SearchCondition, TTplContext* Context,
                                             TVuvTableRatings& TableRatings) {
  // Only an AND chain can be served by one range.
  if (SearchCondition == nullptr || SearchCondition->SearchCondition() != nullptr) return;
  // Each AND term is rated by itself, and one that cannot be rated is simply left out. The range
  // can then hold more records than the condition accepts, but it excludes none that match, so the
  // condition still has to be tested on them.
  for (TVuvBooleanTerm* t = SearchCondition->BooleanTerm(); t != nullptr; t = t->BooleanTerm())
    if (TVuvBooleanFactor* f = t->BooleanFactor()) RateFactor(f, Context, TableRatings);
}

void TVuvSqlCondition::RateFactor(TVuvBooleanFactor* Factor, TTplContext* Context, TVuvTableRatings& TableRatings) {
  if (Factor->SearchCondition() != nullptr) {
    // A bracket is rated like the conditions around it. A negated one is not: NOT (a = 1 AND b =
    // 2) means a <> 1 OR b <> 2, which no single range covers.
    if (!Factor->IsNot()) CalculateFieldRatings(Factor->SearchCondition(), Context, TableRatings);
    return;
  }
  if (castByClass<TVuvSqlSubQueryComparison>(Factor) != nullptr) return;
  TVuvComparisonOperator op = plainOperator(Factor->ComparisonOperator());
  if (Factor->IsNot()) op = negatedForRating(op);
  if (op == tcoNone) return;
  TVuvExpression* left = Factor->ExpressionLeft();
  TVuvExpression* right = Factor->ExpressionRight();
  if (right == nullptr) return;
  TVuvSimpleFactor* leftColumn = bareColumn(left);
  TVuvSimpleFactor* rightColumn = bareColumn(right);
  const char16_t escape = Factor->LikeEscapeChar();
  if (leftColumn != nullptr && isConstantSide(right)) {
    if (op == tcoBetween) {
      // For x BETWEEN 3 AND 7 the 3 stands in ExpressionRightEx and the 7 in ExpressionRight. The
      // first call creates a rating with an inclusive lower bound, and the second finds the upper
      // end still open and turns the rating into a closed range.
      if (!isConstantSide(Factor->ExpressionRightEx())) return;
      RateComparison(leftColumn, tcoGreaterOrEqual, Factor->ExpressionRightEx(), 0, escape, Context, TableRatings);
      RateComparison(leftColumn, tcoLessOrEqual, right, 0, escape, Context, TableRatings);
      return;
    }
    RateComparison(leftColumn, op, right, 0, escape, Context, TableRatings);
  } else if (rightColumn != nullptr && isConstantSide(left)) {
    const TVuvComparisonOperator mirrored = mirroredForRating(op);
    if (mirrored != tcoNone) RateComparison(rightColumn, mirrored, left, 0, escape, Context, TableRatings);
  } else if (leftColumn != nullptr && rightColumn != nullptr) {
    // Comparing two columns rates both, each with the other's relation as its joined relation. For
    // a.x < b.y, column x gets y as its upper bound and column y gets x as its lower bound.
    // FindBestIndexAndBounds removes such ratings, as it accepts constants only.
    RateComparison(leftColumn, op, right, rightColumn->RltnIdx(), escape, Context, TableRatings);
    const TVuvComparisonOperator mirrored = mirroredForRating(op);
    if (mirrored != tcoNone)
      RateComparison(rightColumn, mirrored, left, leftColumn->RltnIdx(), escape, Context, TableRatings);
  }
}

namespace {

// Whether a bare column, literal or parameter (Bare, the only factor of Value) has been
// prepared in Context already: the column is bound to the context's own accessor of its
// relation, the literal is converted, the parameter has its variable; and the value has
// its type. Preparing it again there would come to the same.
bool preparedIn(const TVuvExpression& Value, const TVuvSimpleFactor& Bare, TTplContext* Context) {
  if (Value.DataType() == nullptr) return false;
  if (Bare.IsLiteral()) return Bare.ConvertedLiteral() != nullptr;
  if (Bare.IsParam()) return Bare.Variable() != nullptr;
  TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
  return set != nullptr && Bare.Accessor() != nullptr && set->GetAccessor(Bare.RltnIdx()) == Bare.Accessor();
}

}  // namespace

void TVuvSqlCondition::RateComparison(TVuvSimpleFactor* Column, TVuvComparisonOperator Op, TVuvExpression* Other,
                                      TVuvRltnIdx JoinedRltnIdx, char16_t EscapeChar, TTplContext* Context,
                                      TVuvTableRatings& TableRatings) {
  std::int16_t rating = 0;
  switch (Op) {
    case tcoEqual:
    case tcoEqualNull: rating = kRatingEquality; break;
    case tcoLessOrEqual:
    case tcoGreaterOrEqual: rating = kRatingInclusiveBound; break;
    case tcoLess:
    case tcoGreater: rating = kRatingExclusiveBound; break;
    case tcoLike: {
      const String pattern = Other->LiteralValue();
      // A pattern that begins with % leaves the first characters open, so it marks no start in an
      // index. Other patterns count as a closed range because both a lower and an upper bound are
      // derived from them.
      if (!pattern.empty() && pattern[0] == u'%') return;
      rating = kRatingClosedRange;
      break;
    }
    default: return;
  }
  // An equality or a LIKE limits both ends of the range. The remaining comparisons limit one: >
  // and >= give the lower end, < and <= the upper one.
  const bool both = Op == tcoEqual || Op == tcoEqualNull || Op == tcoLike;
  const bool givesLower = both || Op == tcoGreater || Op == tcoGreaterOrEqual;
  const bool givesUpper = both || Op == tcoLess || Op == tcoLessOrEqual;

  auto table = std::find_if(TableRatings.begin(), TableRatings.end(),
                            [&](const TVuvTableRating& T) { return T.RltnIdx == Column->RltnIdx(); });
  if (table == TableRatings.end()) return;
  const std::int16_t fieldNo = Column->FieldNo();
  auto field = std::find_if(table->FieldRatings.begin(), table->FieldRatings.end(), [&](const TVuvFieldRating& F) {
    return F.FieldNo == fieldNo && F.JoinedRltnIdx == JoinedRltnIdx;
  });
  if (field != table->FieldRatings.end()) {
    // Example: x > 3 AND x <= 9. The first comparison leaves a rating with a lower bound only. The
    // second supplies the missing upper end, so the rating rises to a closed range and the 3
    // stays. A comparison that completes nothing replaces the bounds only with a higher rating:
    // after x >= 3, a further x >= 5 is ignored, which widens the range but loses no record.
    const bool completesRange = (givesLower && !givesUpper && !field->LowerBound && !field->LowerSource) ||
                                (givesUpper && !givesLower && !field->UpperBound && !field->UpperSource);
    if (completesRange) rating = kRatingClosedRange;
    else if (field->Rating >= rating) return;
  } else {
    // Room for a few ratings at once: a relation mostly gets more than one.
    if (table->FieldRatings.empty()) table->FieldRatings.reserve(4);
    table->FieldRatings.emplace_back();
    // Adding an element may move the vector's storage, so the iterator from the search above can
    // no longer be used and is fetched again.
    field = std::prev(table->FieldRatings.end());
  }

  // A copy of a prepared bare column, literal or parameter is that factor prepared anew (the
  // copy takes the column's place, the converted literal and the variable over). The compared
  // value is mostly such a factor prepared already in this very context, with the comparison:
  // its copy is then the bound without a second preparation (which would look the column's
  // relation up by name again).
  const TVuvSimpleFactor* bare = Other->BareFactor();
  const bool bareValue = bare != nullptr && (bare->IsColumnName() || bare->IsLiteral() || bare->IsParam());
  const bool preparedHere = bareValue && Op != tcoLike && preparedIn(*Other, *bare, Context);
  auto bound = [&](TFunctionId LikeFunction) {
    std::unique_ptr<TVuvExpression> e;
    if (Op == tcoLike) {
      // The bounds of a LIKE are not the pattern itself but function calls over the pattern and
      // its escape character, one function for each end. They are worked out when the bound is
      // calculated, which is why a LIKE is excluded from the shortcut of copying a prepared value.
      auto f = std::make_unique<TSqlStdFunction>(LikeFunction);
      f->AddArgument(Other->Clone());
      f->AddArgument(TVuvExpression::CreateLiteral(EscapeChar != 0 ? String(1, EscapeChar) : String(), ctWideString));
      e = TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateFunction(std::move(f)));
    } else {
      e = Other->Clone();
    }
    if (!preparedHere) e->Prepare(Context, FOptions);
    return e;
  };
  // An equality bounds both ends by the same value. When that value is a bare column,
  // literal or parameter, the prepared bound is prepared once and copied for the upper end.
  const bool sameBound = (Op == tcoEqual || Op == tcoEqualNull) && bareValue;
  if (preparedHere && FBoundsPutOff) {
    // The bounds would be plain copies of Other: it stands for them until they are made.
    if (givesLower) {
      // Each end is held in one of two ways: as a bound the rating owns, or as a borrowed pointer
      // into the condition's tree. Setting one clears the other. While a borrowed pointer is in
      // use, the tree must not be freed or prepared anew.
      field->LowerBound.reset();
      field->LowerSource = Other;
    }
    if (givesUpper) {
      field->UpperBound.reset();
      field->UpperSource = Other;
    }
  } else {
    if (givesLower) {
      field->LowerBound = bound(sftLikeLower);
      field->LowerSource = nullptr;
    }
    if (givesUpper) {
      // For x = 5 the lower bound was prepared just above, and its copy serves as the upper one. A
      // LIKE cannot share this way, because its two ends come from different functions.
      field->UpperBound = sameBound && field->LowerBound ? field->LowerBound->Clone() : bound(sftLikeUpper);
      field->UpperSource = nullptr;
    }
  }
  field->FieldNo = fieldNo;
  field->JoinedRltnIdx = JoinedRltnIdx;
  field->Rating = rating;
}

void TVuvSqlCondition::MakeBounds(TVuvFieldRatings& FieldRatings) {
  for (TVuvFieldRating& f : FieldRatings) {
    // Entries emptied by FindBestIndex as duplicates, or not rated, get no bounds, so nothing is
    // cloned for them. Clearing the sources afterwards makes a second call harmless: the bounds
    // already made stay.
    if (f.Rating <= 0 || f.FieldNo <= 0) continue;
    if (f.LowerSource != nullptr) f.LowerBound = f.LowerSource->Clone();
    if (f.UpperSource != nullptr) f.UpperBound = f.UpperSource->Clone();
    f.LowerSource = nullptr;
    f.UpperSource = nullptr;
  }
}

void TVuvSqlCondition::TakeIndexBounds(const TVuvSortDef* SortDef, TVuvFieldRatings& FieldRatings,
                                       std::vector<std::unique_ptr<TVuvExpression>>& Owned,
                                       std::vector<TVuvExpression*>& Bounds) {
  // Makes the bounds for one chosen index, where MakeBounds would make them for all rated columns.
  // Owned takes the expressions over and must live as long as Bounds, whose pointers lead into it.
  // The ratings lose their bounds here and cannot supply a second index.
  Owned.clear();
  // Two entries per level: 2 * i for the first end of the range in index order and 2 * i + 1 for
  // the last. An entry left nil means that the level is open at that end.
  Bounds.assign(static_cast<std::size_t>(2 * SortDef->LevelCount), nullptr);
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& level = SortDef->Items[i];
    auto* rating = const_cast<TVuvFieldRating*>(ratingOfColumn(FieldRatings, level.ColumnNo));
    if (rating == nullptr) continue;
    // A rating read by a second level of its column has given its bounds to the first already:
    // that level gets none (nothing is left to make).
    const bool shared = rating->LowerSource != nullptr && rating->UpperSource == rating->LowerSource;
    if (rating->LowerSource != nullptr) rating->LowerBound = rating->LowerSource->Clone();
    // With x = 5 both ends have the same source, so one clone fills both entries and enters Owned
    // once. A leftover upper bound is dropped so that it is not handed over as well.
    if (shared) rating->UpperBound.reset();
    else if (rating->UpperSource != nullptr) rating->UpperBound = rating->UpperSource->Clone();
    rating->LowerSource = nullptr;
    rating->UpperSource = nullptr;
    // The plain pointers are taken before ownership moves to Owned. Moving a unique pointer does
    // not move the expression, so they stay valid even when Owned grows.
    TVuvExpression* lower = rating->LowerBound.get();
    TVuvExpression* upper = shared ? lower : rating->UpperBound.get();
    Bounds[static_cast<std::size_t>(2 * i)] = level.Descending ? upper : lower;
    Bounds[static_cast<std::size_t>(2 * i + 1)] = level.Descending ? lower : upper;
    if (rating->LowerBound) Owned.push_back(std::move(rating->LowerBound));
    if (rating->UpperBound) Owned.push_back(std::move(rating->UpperBound));
  }
}

std::int32_t TVuvSqlCondition::ScoreIndexDefinition(const TVuvSortDef* SortDef, const TVuvFieldRatings& FieldRatings,
                                                    bool& Reverse) {
  Reverse = false;
  if (SortDef == nullptr || SortDef->IsCalculated || SortDef->LevelCount == 0) return 0;
  Reverse = SortDef->Items[0].Descending;
  // Earlier levels count more: the weights run 100, 50, 25, 12, 6, 3, 1 by whole-number halving,
  // and from the eighth level on they are 0. Column ratings of 4 and 2 on the first two levels
  // would give 4 * 100 + 2 * 50 = 500.
  std::int32_t weight = 100;
  std::int32_t score = 0;
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& level = SortDef->Items[i];
    if (level.ColumnType == kLinkLevelType) break;
    const TVuvFieldRating* rating = ratingOfColumn(FieldRatings, level.ColumnNo);
    // Only an unbroken run of rated levels from the front counts. Behind a level without a bound,
    // the values of later levels are no longer in one contiguous stretch of the index.
    if (rating == nullptr) break;
    // An index whose first level ascends is refused outright when one of the counted levels
    // descends. The score falls to 0, whatever the earlier levels had earned.
    if (!Reverse && level.Descending) return 0;
    score += rating->Rating * weight;
    weight /= 2;
  }
  return score;
}

namespace {

// Fills an empty definition with the ideal index of the ratings (see IdealIndexDefinition);
// false when no rated column can be indexed.
bool fillIdealIndexDefinition(TVuvRelation* Relation, const TVuvFieldRatings& FieldRatings, TVuvSortDef& Ideal) {
  // Only the first two ratings are looked at, so the caller has to sort them best first. If one of
  // them is emptied or of a type that cannot be indexed, it is passed over and no third one takes
  // its place.
  for (std::size_t i = 0; i < FieldRatings.size() && i < 2; ++i) {
    const TVuvFieldRating& r = FieldRatings[i];
    if (r.Rating <= 0 || r.FieldNo < 1 || r.FieldNo > Relation->ColumnCount()) continue;
    const TVuvColumnDef* column = Relation->GetColumnDef(r.FieldNo);
    if (!TVuvRelation::CanIndexColumnType(column->ColumnType())) continue;
    TVuvSortLevel& level = Ideal.Items[Ideal.LevelCount++];
    level.ColumnNo = r.FieldNo;
    level.ColumnType = static_cast<std::uint8_t>(column->ColumnType());
    level.Size = static_cast<std::int16_t>(column->Size);
    level.Descending = false;
  }
  if (Ideal.LevelCount == 0) return false;
  // The size is calculated from the levels, so it can be set only after the last of them has been
  // filled in.
  Ideal.SetSize(CalcIndexInfoSize(&Ideal, Relation->Level()));
  return true;
}

}  // namespace

std::unique_ptr<TVuvSortDef> TVuvSqlCondition::IdealIndexDefinition(TVuvRelation* Relation,
                                                                    const TVuvFieldRatings& FieldRatings) {
  auto ideal = std::make_unique<TVuvSortDef>();
  if (!fillIdealIndexDefinition(Relation, FieldRatings, *ideal)) return nullptr;
  return ideal;
}

TVuvIndexNo TVuvSqlCondition::FindBestIndex(TVuvRelation* Relation, TVuvFieldRatings& FieldRatings,
                                            bool& IndexReverse) {
  IndexReverse = false;
  // One rating per column: the best one survives at the later place.
  for (std::size_t i = 0; i < FieldRatings.size(); ++i) {
    for (std::size_t j = i + 1; j < FieldRatings.size(); ++j) {
      // Two entries for one column arise because RateComparison keeps a separate rating per joined
      // relation: x = 5 AND x = b.y makes two for x. ratingOfColumn would answer whichever came
      // first, so the weaker one is removed here. On equal ratings the later one stays.
      TVuvFieldRating& a = FieldRatings[i];
      TVuvFieldRating& b = FieldRatings[j];
      if (a.Rating <= 0 || b.Rating <= 0 || a.FieldNo != b.FieldNo) continue;
      // Moving hands the bounds over with the rating. The earlier place is then reset, which drops
      // the weaker bounds, and the vector keeps its length while it is being walked.
      if (b.Rating < a.Rating) b = std::move(a);
      a = TVuvFieldRating{};
    }
  }
  // Best first, equal ratings in their order: an insertion sort, which needs no room of its
  // own (a relation has a few ratings; a library stable sort would ask for a buffer).
  for (std::size_t i = 1; i < FieldRatings.size(); ++i) {
    std::size_t j = i;
    if (FieldRatings[j - 1].Rating >= FieldRatings[j].Rating) continue;
    TVuvFieldRating moving = std::move(FieldRatings[i]);
    // Ratings 2, 4, 3 become 4, 2, 3 and then 4, 3, 2. The strict comparison stops at an equal
    // rating, which keeps equal ones in their order.
    for (; j > 0 && FieldRatings[j - 1].Rating < moving.Rating; --j) FieldRatings[j] = std::move(FieldRatings[j - 1]);
    FieldRatings[j] = std::move(moving);
  }

  // The ideal definition lives on the stack for this choice only: a definition is a large
  // block, asked for at every preparation of a condition.
  TVuvSortDef idealDef;
  const TVuvSortDef* ideal = fillIdealIndexDefinition(Relation, FieldRatings, idealDef) ? &idealDef : nullptr;
  bool idealReverse = false;
  const std::int32_t idealScore = ScoreIndexDefinition(ideal, FieldRatings, idealReverse);
  // An existing index must score more than half of the ideal one to be taken. With an ideal score
  // of 500, one scoring 251 wins and one scoring 250 does not. Without an ideal definition the
  // threshold is 0, so a single usable level is enough.
  std::int32_t best = idealScore / 2;
  TVuvIndexNo bestNo = -1;
  for (TVuvIndexNo i = Relation->FirstIndexNo(); i <= Relation->LastIndexNo(); ++i) {
    // A number without an index file, or an index that cannot be opened, is passed over instead of
    // making the whole choice fail.
    if (Relation->GetIndexFile(i) == nullptr || !Relation->CheckIndexOpen(i, true)) continue;
    bool reverse = false;
    const std::int32_t score = ScoreIndexDefinition(Relation->GetIndexFile(i)->IndexDef(), FieldRatings, reverse);
    if (score > best) {
      best = score;
      bestNo = i;
      IndexReverse = reverse;
    }
  }
  if (best <= 0) {
    IndexReverse = false;
    return -1;
  }
  // If this test fails although best is above 0, best is still half the ideal score: no existing
  // index was good enough, and only a temporary one can help.
  if (bestNo >= 0) return bestNo;
  IndexReverse = false;
  if (!ideal || Relation->Services() == nullptr || !Relation->Services()->FAutoCreateIndexes) return -1;
  // The relation makes a temporary index of the ideal definition (or finds one made for an
  // earlier condition); a failure means no index.
  bool reverse = false;
  // The exact and no-reverse options are added to the configured ones, so the answer must fit the
  // ideal definition as it stands. IndexReverse can therefore remain false, and the local flag is
  // needed only for the call.
  const TVuvSortNo made = Relation->FindIndex(
      ideal, static_cast<TVuvIndexFindOptions>(Relation->Services()->AutoCreateIndexesOption() |
                                                     (1u << tifoExact) | (1u << tifoNoReverse)),
      reverse);
  // Failures are negative, and numbers from kNativeSortNo on are sort orders that are not indexes.
  // Both are reported as no index.
  return made >= 0 && made < kNativeSortNo ? made : TVuvIndexNo(-1);
}

void TVuvSqlCondition::CalculateIndexBounds(TVuvRelation*, const TVuvSortDef* SortDef,
                                            const TVuvFieldRatings& FieldRatings,
                                            std::vector<TVuvExpression*>& Expressions) {
  // Lends pointers to bounds that already exist and leaves ownership with the ratings. Bounds that
  // were put off are still nil here and would look like open ends, so MakeBounds has to run before
  // this, or TakeIndexBounds be used instead.
  Expressions.assign(static_cast<std::size_t>(2 * SortDef->LevelCount), nullptr);
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& level = SortDef->Items[i];
    const TVuvFieldRating* rating = ratingOfColumn(FieldRatings, level.ColumnNo);
    if (rating == nullptr) continue;
    TVuvExpression* lower = rating->LowerBound.get();
    TVuvExpression* upper = rating->UpperBound.get();
    Expressions[static_cast<std::size_t>(2 * i)] = level.Descending ? upper : lower;
    Expressions[static_cast<std::size_t>(2 * i + 1)] = level.Descending ? lower : upper;
  }
}

bool TVuvSqlCondition::CalculateIndexInfo(TVuvRelation* Relation, TVuvIndexNo IndexNo, bool IndexReverse,
                                          std::int32_t RecNo, const std::vector<TVuvExpression*>& Expressions,
                                          PVuvLongIndexInfo IndexInfo) {
  // Works on a scratch record of its own, so the accessor's current record is not disturbed.
  // CalculateIndexInfoIn does the same work in a record supplied by the caller, which saves this
  // allocation when many entries are calculated.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(Relation->RecordSize()), 0);
  Relation->InitRecord(record.data(), false);
  return CalculateIndexInfoIn(Relation, IndexNo, IndexReverse, RecNo, Expressions, record.data(), IndexInfo);
}

bool TVuvSqlCondition::CalculateIndexInfoIn(TVuvRelation* Relation, TVuvIndexNo IndexNo, bool IndexReverse,
                                            std::int32_t RecNo, const std::vector<TVuvExpression*>& Expressions,
                                            std::uint8_t* Record, PVuvLongIndexInfo IndexInfo, bool Widen) {
  Relation->CheckIndexOpen(IndexNo);
  const TVuvSortDef* def = Relation->GetIndexFile(IndexNo)->IndexDef();
  // Selects the first or second entry of each pair in Expressions. Record number 1 means the
  // first, another number the second, and IndexReverse exchanges the two.
  const bool first = (RecNo == 1) != IndexReverse;
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& level = def->Items[i];
    if (level.ColumnType == kLinkLevelType || Relation->IsLinkMaskLevel(level)) continue;
    if (level.ColumnNo < 1 || level.ColumnNo > Relation->ColumnCount()) continue;
    const std::size_t entry = static_cast<std::size_t>(2 * i + (first ? 0 : 1));
    TVuvExpression* bound = entry < Expressions.size() ? Expressions[entry] : nullptr;
    const TVuvColumnDef* column = Relation->GetColumnDef(level.ColumnNo);
    if (bound == nullptr) {
      // The first entry of an ascending level is its lower bound, of a descending one its upper.
      query::StoreColumnExtreme(column, Record, first == level.Descending);
    } else if (!storeBound(bound, column, Record, Widen, first == level.Descending)) {
      // One bound that cannot be stored makes the whole entry unusable. Leaving the level out
      // would silently give a range for a different value.
      return false;
    }
  }
  return Relation->CalcIndexInfo(Record, def, RecNo, IndexInfo) >= 0;
}

// ======================================================================================
// Registration
// ======================================================================================

namespace query {

void StoreColumnExtreme(const TVuvColumnDef* Column, std::uint8_t* Record, bool Upper) {
  const TVuvDataType* t = Column->DataType;
  TVuvDataValue ref, extreme;
  TVuvDataType::InitValue(ref);
  TVuvDataType::InitValue(extreme);
  t->SetReference(ref, Record + Column->Position);
  if (Upper) t->GetMaximum(extreme);
  else t->GetMinimum(extreme);
  // For floating-point columns the type's extreme is replaced by infinity, so that records holding
  // an infinite value also lie inside an open range. An extreme that is null stays null.
  if (t->ColumnType() == ctFloat && !t->IsNull(extreme))
    t->SetDouble(extreme, Upper ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
  // The upper end of a time is set to a full day's ticks, so that a stored value of exactly that
  // size is not cut off. The lower end keeps the type's minimum.
  if (t->ColumnType() == ctTime && Upper && !t->IsNull(extreme)) t->SetTime(extreme, TicksPerDay);
  t->Assign(ref, extreme, t);
  t->DoneValue(extreme);
  t->DoneValue(ref);
}

void registerSqlCalculations() {
  storage::QueryLanguages& q = storage::queryLanguages();
  // The creators receive the context before the environment, while the constructors take the
  // environment first. The order of the arguments is therefore swapped on purpose in both
  // functions.
  q.createSqlCalculation = [](const String& Source, TTplContext* Context, TTplDbEnvironment* Environment) {
    return std::unique_ptr<TVuvCalculation>(std::make_unique<TVuvSqlCalculation>(Source, Environment, Context));
  };
  q.createSqlCondition = [](const String& Source, TTplContext* Context, TTplDbEnvironment* Environment) {
    return std::unique_ptr<TVuvCondition>(std::make_unique<TVuvSqlCondition>(Source, Environment, Context));
  };
}

}  // namespace query

// ======================================================================================
// Procedural calculation and condition
// ======================================================================================

TVuvTplCalculation::TVuvTplCalculation(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context,
                                       TTplCompiler* Coder, TTplInterpreter* Interpreter)
    : TVuvContextCalculation(Source, Environment, Context), FCoder(Coder), FSolver(Interpreter) {}

// Compiler and interpreter are shared with the source and not owned. The compiled code is not
// copied, so the clone must be prepared before it can be calculated.
TVuvTplCalculation::TVuvTplCalculation(const TVuvTplCalculation& Source)
    : TVuvContextCalculation(Source), FCoder(Source.FCoder), FSolver(Source.FSolver) {}

TVuvTplCalculation::~TVuvTplCalculation() = default;

std::unique_ptr<TVuvCalculation> TVuvTplCalculation::Clone() const {
  return std::make_unique<TVuvTplCalculation>(*this);
}

void TVuvTplCalculation::Prepare(TVuvPrepareOptions, TVuvSqlVariableList*) {
  if (FCoder == nullptr) storage::raiseCalculationsUnavailable();
  TVuvRltnIdxSet used{};
  AnsiString tokens;
  // Code and result type are stored only after the compilation has succeeded. A source that fails
  // to compile raises its error and leaves the code of an earlier preparation in place, unlike in
  // the SQL calculation.
  const TVuvDataType* type = FCoder->CompileScalarExpression(0, FSource, FEnvironment, nullptr, tokens, used);
  FTokens = std::move(tokens);
  FResultType = type;
}

void TVuvTplCalculation::Unprepare() { FTokens.clear(); }

bool TVuvTplCalculation::IsSame(const TVuvCalculation* OtherCalculation) const {
  // The source texts are compared literally and nothing is compiled. Two expressions that differ
  // only in spacing or letter case count as different.
  return OtherCalculation != nullptr && OtherCalculation->Kind() == tesRezivUZ &&
         OtherCalculation->Source() == FSource;
}

void TVuvTplCalculation::Calculate(TVuvDataValue& CalcResult) {
  // Empty code is the mark of a calculation that is not prepared. Running it would leave no value
  // for the result, so it is refused with the source text in the message.
  if (FTokens.empty()) throw EVuvEngine(engine::errInvalidSearchCondition, FSource);
  if (FSolver == nullptr) storage::raiseCalculationsUnavailable();
  FSolver->EvaluateScalarExpression(0, FTokens, FContext, CalcResult, FResultType);
}

namespace {

// Adds Src's relations to Dest eight bytes at a time (the set is met on every record).
void uniteByWords(TVuvRltnIdxSet& Dest, const TVuvRltnIdxSet& Src) {
  static_assert(sizeof(Dest.Bits) % sizeof(std::uint64_t) == 0);
  for (std::size_t i = 0; i < sizeof(Dest.Bits); i += sizeof(std::uint64_t)) {
    std::uint64_t d, s;
    // Copying through local words keeps the access valid whatever the alignment of the byte array.
    // The assertion above guarantees that the last step does not run past its end.
    std::memcpy(&d, Dest.Bits.data() + i, sizeof d);
    std::memcpy(&s, Src.Bits.data() + i, sizeof s);
    d |= s;
    std::memcpy(Dest.Bits.data() + i, &d, sizeof d);
  }
}

}  // namespace

TVuvTplCondition::TVuvTplCondition(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context,
                                   TTplCompiler* Coder, TTplInterpreter* Interpreter)
    : TVuvContextCondition(Source, Environment, Context), FCoder(Coder), FSolver(Interpreter) {}

// The compiled code and the relations it may read are copied, so a clone of a prepared condition
// can be evaluated at once. The decoded form is not shared: the clone decodes the code for itself
// at its first evaluation.
TVuvTplCondition::TVuvTplCondition(const TVuvTplCondition& Source)
    : TVuvContextCondition(Source),
      FCoder(Source.FCoder),
      FSolver(Source.FSolver),
      FTokens(Source.FTokens),
      FMayRead(Source.FMayRead) {}

TVuvTplCondition::~TVuvTplCondition() = default;

std::unique_ptr<TVuvCondition> TVuvTplCondition::Clone() const { return std::make_unique<TVuvTplCondition>(*this); }

void TVuvTplCondition::Prepare(TVuvPrepareOptions Options) { Prepare(FEnvironment, FContext, Options); }

void TVuvTplCondition::Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext, TVuvPrepareOptions Options) {
  // The context is kept for the later evaluations. The environment passed in serves this
  // compilation and is not stored in the object.
  FContext = DbContext;
  if (FCoder == nullptr) storage::raiseCalculationsUnavailable();
  TVuvRltnIdxSet used{};
  AnsiString tokens = FCoder->CompileBooleanExpression(0, FSource, Environment, Options, used);
  FTokens = std::move(tokens);
  TVuvRltnIdxSet mayRead{};
  if (Environment != nullptr) {
    // The set names what the condition may read, not what one evaluation really read: the
    // available relations, the primary one where there is one, and those the compiler met.
    // Reporting too many is harmless, while a missing one would hide a dependency.
    mayRead = Environment->FAvailableRltnIdxs;
    if (Environment->FPrimaryRltnIdx > 0) IncludeRltnIdx(mayRead, Environment->FPrimaryRltnIdx);
  }
  UniteRltnIdxSets(mayRead, used);
  FMayRead = mayRead;
  // The decoded form was made from the previous code and would go on answering for the old
  // condition. It is made again when it is next needed.
  FDecoded.reset();
}

void TVuvTplCondition::Unprepare() {
  FTokens.clear();
  FDecoded.reset();
}

bool TVuvTplCondition::Evaluate(TVuvRltnIdxSet& RltnIdxs) {
  // Evaluated first, so an error leaves the caller's set as it was. The relations are then added
  // without clearing the set, which lets a caller collect them over several conditions.
  const bool result = HoldsNow();
  uniteByWords(RltnIdxs, FMayRead);
  return result;
}

bool TVuvTplCondition::HoldsNow() {
  if (FTokens.empty()) throw EVuvEngine(engine::errInvalidSearchCondition, FSource);
  if (FSolver == nullptr) storage::raiseCalculationsUnavailable();
  // Decoding happens once per preparation, at the first evaluation, and is reused for the records
  // that follow.
  if (FDecoded == nullptr) {
    FDecoded = std::make_unique<query::TplDecodedCondition>();
    FDecoded->Decode(FTokens);
  }
  // The decoded form is asked here as the interpreter would ask it, without the calls between.
  if (FSolver->DecodesConditions()) {
    const query::TplDecodedCondition::Outcome outcome =
        FDecoded->Evaluate(FContext != nullptr ? FContext->AccessorSet() : nullptr);
    // The decoded form may be unable to settle a condition or a particular record. Undecided is no
    // answer about the condition: the full code is then run by the interpreter below.
    if (outcome != query::TplDecodedCondition::Outcome::Undecided) {
      FSolver->CountDecodedEvaluation();
      return outcome == query::TplDecodedCondition::Outcome::True;
    }
  }
  return FSolver->RunCondition(FTokens, FContext);
}

query::TplDecodedCondition* TVuvTplCondition::DecodedForm() {
  // Nil tells the caller to go through HoldsNow, which raises the proper error if the condition is
  // not prepared. A form that is returned stays owned by the condition and is gone after the next
  // Prepare or Unprepare.
  if (FTokens.empty() || FSolver == nullptr || !FSolver->DecodesConditions()) return nullptr;
  if (FDecoded == nullptr) {
    FDecoded = std::make_unique<query::TplDecodedCondition>();
    FDecoded->Decode(FTokens);
  }
  return FDecoded.get();
}

bool TVuvTplCondition::DecidesNow(bool& Holds) {
  query::TplDecodedCondition* decoded = DecodedForm();
  // The method's own result says whether a decision was reached. Holds is written only when it is
  // true, so the caller must not read it otherwise.
  if (decoded == nullptr) return false;
  query::TplDecodedCondition::Outcome outcome;
  try {
    outcome = decoded->Evaluate(FContext != nullptr ? FContext->AccessorSet() : nullptr);
  } catch (...) {
    // HoldsNow asks it again and raises what it raises.
    return false;
  }
  if (outcome == query::TplDecodedCondition::Outcome::Undecided) return false;
  FSolver->CountDecodedEvaluation();
  Holds = outcome == query::TplDecodedCondition::Outcome::True;
  return true;
}

// P-code is not broken down into column ratings, so a procedural condition offers no index range
// and leaves both bounds untouched.
TVuvIndexNo TVuvTplCondition::FindBestIndexAndBounds(TVuvRltnIdx, PVuvLongIndexInfo, PVuvLongIndexInfo) { return -1; }

namespace query {

void registerTplCalculations() {
  storage::QueryLanguages& q = storage::queryLanguages();
  // The creators take the interpreter, compiler, context and environment in the reverse of the
  // order in which the constructors expect them. The pointers are passed on without a change of
  // ownership.
  q.createTplCalculation = [](const String& Source, TTplInterpreter* Interpreter, TTplCompiler* Compiler,
                              TTplContext* Context, TTplDbEnvironment* Environment) -> std::unique_ptr<TVuvCalculation> {
    return std::make_unique<TVuvTplCalculation>(Source, Environment, Context, Compiler, Interpreter);
  };
  q.createTplCondition = [](const String& Source, TTplInterpreter* Interpreter, TTplCompiler* Compiler,
                            TTplContext* Context, TTplDbEnvironment* Environment) -> std::unique_ptr<TVuvCondition> {
    return std::make_unique<TVuvTplCondition>(Source, Environment, Context, Compiler, Interpreter);
  };
}

}  // namespace query

// ---- Database and cursor classes of the procedural language -------------------------------

TTplCursorClass::TTplCursorClass() : TTplClass(u"Cursor", u"Kursor", nullptr, false) {
  // The two members are offered in both languages under the same names. Begin is declared without
  // a result type, while Next has a boolean one and can therefore stand as the condition of a
  // loop.
  const TTplLanguages both = TplLanguageSet(tlnEnglish) | TplLanguageSet(tlnGerman);
  auto begin = std::make_unique<TTplBuiltInProcedure>(kBegin, u"Begin", nullptr, 0, String());
  begin->FLanguages = both;
  AddProcedure(std::move(begin));
  auto next = std::make_unique<TTplBuiltInProcedure>(kNext, u"Next", TVuvDataType::GetRezivUZDataType(ctBoolean), 0,
                                                     String());
  next->FLanguages = both;
  AddProcedure(std::move(next));
}

// The new object has no accessor yet. Until it is given one, using its members raises the error
// for an invalid object reference.
std::unique_ptr<TTplObject> TTplCursorClass::CreateObject() { return std::make_unique<TTplCursorObject>(this, nullptr); }

namespace {

TVuvAccessor* cursorAccessor(TVuvAccessor* Accessor) {
  if (Accessor == nullptr) throw EVuvEngine(engine::errInvalidObjectReference);
  return Accessor;
}

}  // namespace

void TTplCursorObject::ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) {
  const std::int32_t arguments = TplProcedure->GetParameterCount();
  TVuvAccessor* accessor = cursorAccessor(FAccessor);
  const std::int32_t id = TplProcedure->FId;
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  // Member numbers from 1 to the column count stand for the relation's columns, and they are
  // tested first. The numbers of Begin and Next must therefore lie above the column count of the
  // relations used.
  if (id >= 1 && id <= accessor->Relation()->ColumnCount()) {
    const auto column = static_cast<std::int16_t>(id);
    const TVuvDataType* type = accessor->GetDataType(column);
    const std::int16_t r = accessor->GetFieldValue(3, column, value);
    if (r < 0) {
      // The value may already hold memory of its type, so it is released before the error is
      // raised. The error code is the negated answer: -12 becomes engine error 12, with the
      // field's name as its argument.
      if (type != nullptr) type->DoneValue(value);
      throw EVuvEngine(static_cast<std::int16_t>(-r), accessor->Relation()->GetFieldName(column));
    }
    query::setBuiltInResult(Arguments, arguments, type, value);
    return;
  }
  if (id == TTplCursorClass::kBegin) {
    accessor->ToBoT();
    const TVuvDataType* integer = TVuvDataType::GetRezivUZDataType(ctBigInt);
    integer->SetInteger(value, 0);
    query::setBuiltInResult(Arguments, arguments, integer, value);
    return;
  }
  if (id == TTplCursorClass::kNext) {
    const std::int16_t r = accessor->Next();
    // Running out of records is the normal end of a loop and makes Next answer false. Other
    // negative answers are real failures and end the program with an error.
    if (r < 0 && r != -engine::errRecordNotFound) throw EVuvEngine(kNonCriticalError);
    const TVuvDataType* boolean = TVuvDataType::GetRezivUZDataType(ctBoolean);
    boolean->SetInteger(value, r >= 0 ? 1 : 0);
    query::setBuiltInResult(Arguments, arguments, boolean, value);
    return;
  }
  query::setNoResult(Arguments, arguments);
}

void TTplCursorObject::SetObjectProperty(TTplProcedure* Member, TTplValueStack& Arguments) {
  TVuvAccessor* accessor = cursorAccessor(FAccessor);
  const std::int32_t id = Member->FId;
  // Only columns can be assigned. For another member, such as Begin or Next, the call does nothing
  // and raises no error.
  if (id < 1 || id > accessor->Relation()->ColumnCount()) return;
  const auto column = static_cast<std::int16_t>(id);
  // The first assignment puts the record into the edit state, and further ones join the same edit.
  // Calling Edit again for each column is avoided, and nothing here saves the record: that is left
  // to other code.
  if (accessor->EditState() == esBrowse) {
    const std::int16_t r = accessor->Edit();
    if (r < 0) throw EVuvEngine(static_cast<std::int16_t>(-r), accessor->Relation()->GetFieldName(column));
  }
  const TVuvDataType* type = Arguments.GetStackDataType(-1);
  if (type == nullptr) query::raiseProgramDefect();
  const std::int16_t r = accessor->SetValue(column, Arguments.GetStackDataValue(-1), type);
  if (r < 0) throw EVuvEngine(static_cast<std::int16_t>(-r), accessor->Relation()->GetFieldName(column));
}

TTplDatabaseClass::TTplDatabaseClass(TVuvCatalog* Catalog, TTplClass* CursorClass)
    : TTplClass(u"Database", u"Datenbank", nullptr, false), FCatalog(Catalog) {
  const TVuvRltnIdx last = Catalog != nullptr ? Catalog->MaxRltnIdx() : 0;
  for (TVuvRltnIdx r = 1; r <= last; ++r) {
    TVuvRelation* relation = Catalog->GetRelation(r);
    // A relation number that is not in use leaves a gap in the member numbers. Relation 7 is
    // member 107 whether or not relation 6 exists, so the number can be turned back into a
    // position without a search.
    if (relation == nullptr) continue;
    auto member = std::make_unique<TTplBuiltInProcedure>(static_cast<std::uint16_t>(100 + r), relation->StdName(),
                                                         CursorClass, 0, String());
    member->FLanguages = TplLanguageSet(tlnEnglish) | TplLanguageSet(tlnGerman);
    AddProcedure(std::move(member));
  }
}

std::unique_ptr<TTplObject> TTplDatabaseClass::CreateObject() { return std::make_unique<TTplDatabaseObject>(this); }

void TTplDatabaseObject::ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) {
  // Undoes the numbering of the class's members to get the place in FCursors, so that list has to
  // follow the order of the relation numbers. A place outside it, or without a cursor or cursor
  // class, is answered with the invalid reference error.
  const std::int32_t position = static_cast<std::int32_t>(TplProcedure->FId) - TTplDatabaseClass::kFirstCursorMember;
  TTplCursorObject* cursor =
      position >= 0 && position < CursorCount() ? FCursors[static_cast<std::size_t>(position)].get() : nullptr;
  if (cursor == nullptr || cursor->FMyClass == nullptr) throw EVuvEngine(engine::errInvalidObjectReference);
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  // The program gets a reference to the database object's own cursor, not a new one. Two uses of
  // the same relation through this object therefore share one record position.
  cursor->FMyClass->SetObject(value, cursor);
  query::setBuiltInResult(Arguments, TplProcedure->GetParameterCount(), cursor->FMyClass, value);
}
