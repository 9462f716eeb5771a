#pragma once
// Calculations and conditions written in SQL: a calculated column, a calculated index level or
// a default value (TVuvSqlCalculation), and a filter, a check constraint or a WHERE clause
// (TVuvSqlCondition). Those written in the procedural language (TVuvTplCalculation,
// TVuvTplCondition) are compiled into p-code and run by the session's interpreter. An SQL
// text is parsed into an expression or search-condition tree, prepared in the session's
// context and evaluated on each record.
//
// A condition also answers the accessor's question which index and which key range serve it
// best: the comparisons of its top-level AND chain rate the columns they bound (4 an
// equality, 3 a closed range, 2 <= or >=, 1 < or >), an ideal index of at most two levels is
// made from the best rated columns, every index of the relation is scored against the ratings,
// and the winner's keys are computed from the bounds. The range only has to enclose the
// matching records: the condition is still evaluated on every record it yields.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvDefinitions.h"

class TVuvAccessor;
class TVuvRelation;
class TVuvAccessorSet;

// What one comparison says about one column of a relation: how well it can serve an index
// (Rating) and the expressions that bound the column (owned; nil where it gives no bound).
// JoinedRltnIdx is the relation of a column on the other side, 0 for a constant.
// A rater that puts off its bounds (TVuvSqlCondition::SetBoundsPutOff) leaves, instead of a
// bound that is a plain copy of a compared value prepared already, that value in LowerSource
// or UpperSource; MakeBounds turns them into the bounds.
struct TVuvFieldRating {
  std::int16_t FieldNo = 0;
  TVuvRltnIdx JoinedRltnIdx = 0;
  std::int16_t Rating = 0;
  bool IsFixed = false;
  std::unique_ptr<TVuvExpression> LowerBound;
  std::unique_ptr<TVuvExpression> UpperBound;
  const TVuvExpression* LowerSource = nullptr;
  const TVuvExpression* UpperSource = nullptr;
};
using TVuvFieldRatings = std::vector<TVuvFieldRating>;

struct TVuvTableRating {
  TVuvRltnIdx RltnIdx = 0;
  TVuvFieldRatings FieldRatings;
};
using TVuvTableRatings = std::vector<TVuvTableRating>;

// The ratings of the comparisons.
constexpr std::int16_t kRatingEquality = 4;
constexpr std::int16_t kRatingClosedRange = 3;
constexpr std::int16_t kRatingInclusiveBound = 2;
constexpr std::int16_t kRatingExclusiveBound = 1;

// ---- SQL calculation --------------------------------------------------------------------

class TVuvSqlCalculation : public TVuvContextCalculation {
 public:
  TVuvSqlCalculation(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context);
  // Source, environment and context; the copy is unprepared.
  TVuvSqlCalculation(const TVuvSqlCalculation& Source);
  ~TVuvSqlCalculation() override;

  TVuvExpressionSyntax Kind() const override { return tesVudavIRA; }
  std::unique_ptr<TVuvCalculation> Clone() const override;
  using TVuvContextCalculation::Prepare;
  // Parses the source as one expression (the whole text), hands every simple factor the
  // variable list and prepares the tree in the context; the result type becomes the tree's.
  // Parse errors pass to the caller.
  void Prepare(TVuvPrepareOptions Options, TVuvSqlVariableList* Variables) override;
  void Unprepare() override;
  // Only another SQL calculation can be the same: the trees are compared, so two texts that
  // differ in spacing only are the same.
  bool IsSame(const TVuvCalculation* OtherCalculation) const override;
  using TVuvContextCalculation::Calculate;
  // The tree's value, converted to the result type where that differs from the tree's (a
  // forced result type). Error 7 with the source when the calculation is not prepared.
  void Calculate(TVuvDataValue& CalcResult) override;

  TVuvExpression* Expression() const { return FExpression.get(); }

 private:
  std::unique_ptr<TVuvExpression> FExpression;
};

// ---- SQL condition ----------------------------------------------------------------------

class TVuvSqlCondition : public TVuvContextCondition {
 public:
  TVuvSqlCondition(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context);
  // A condition over a tree built already (a statement's WHERE clause): its source is the
  // tree's SQL text, its environment none. Preparing prepares that tree; it is never parsed
  // again.
  TVuvSqlCondition(std::unique_ptr<TVuvSearchCondition> SearchCondition, TTplContext* Context);
  // Source, environment, context and a copy of each tree.
  TVuvSqlCondition(const TVuvSqlCondition& Source);
  ~TVuvSqlCondition() override;

  TVuvExpressionSyntax Syntax() const override { return tesVudavIRA; }
  std::unique_ptr<TVuvCondition> Clone() const override;
  using TVuvContextCondition::Prepare;
  // Frees the old tree. A non-empty source is parsed as a search condition (engine error 25
  // with the parser's message on a syntax error; 187 for a full-text predicate or a
  // sub-query, which only statements run), optimised and prepared in the context. An empty
  // source leaves no tree.
  void Prepare(TVuvPrepareOptions Options) override;
  // Stores environment and context, then prepares.
  void Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext, TVuvPrepareOptions Options) override;
  void Unprepare() override;
  using TVuvContextCondition::Evaluate;
  // True for an empty source (no relation read); error 7 with the source while unprepared;
  // otherwise true exactly when the tree's truth value is true.
  bool Evaluate(TVuvRltnIdxSet& RltnIdxs) override;
  // Over the caller's record buffer, as every context condition evaluates. A walk mostly hands
  // over the buffer the accessor reads already (its RecordPtrExc): lending it that buffer
  // changes nothing that needs giving back, so the tree is asked at once.
  bool Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) override;
  // The index and the key range that serve the condition best on relation RltnIdx, read
  // through the context's accessor of it: the index number with the lowest key in
  // RangeLowerBound (record reference 1) and the highest in RangeUpperBound (record reference
  // 2147483647), or -1 when no index serves it. Only bounds by constants take part (a column
  // would bound by whatever record its relation holds now); a bound that does not convert to
  // its level's type answers -1.
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx RltnIdx, PVuvLongIndexInfo RangeLowerBound,
                                     PVuvLongIndexInfo RangeUpperBound) override;

  // ---- The steps of the index choice ----
  // Rates the comparisons of a tree without OR at its top into the table ratings (one per
  // relation asked about); bound expressions are prepared in Context.
  void CalculateFieldRatings(TVuvSearchCondition* SearchCondition, TTplContext* Context,
                             TVuvTableRatings& TableRatings);
  // With Value, the bounds that are plain copies of compared values prepared already in the
  // rating context are not made while rating: the ratings name the values (their trees must
  // outlive the ratings) until MakeBounds makes them. Off at first.
  void SetBoundsPutOff(bool Value) { FBoundsPutOff = Value; }
  // Makes the put-off bounds of the ratings that still rate (a rating above 0 of a column).
  static void MakeBounds(TVuvFieldRatings& FieldRatings);
  // The bounds of the levels of SortDef as CalculateIndexBounds names them, made for a range that
  // takes them over: only the ratings the levels read make their put-off bounds, and an equality
  // whose two ends are one value put off makes one copy of it for both. Owned gets every bound
  // made or taken from the ratings, once; Bounds names them, two entries per level.
  static void TakeIndexBounds(const TVuvSortDef* SortDef, TVuvFieldRatings& FieldRatings,
                              std::vector<std::unique_ptr<TVuvExpression>>& Owned, std::vector<TVuvExpression*>& Bounds);
  // Merges the ratings of one column, sorts them best first and chooses the index: an
  // existing one that scores above half the ideal index's score, else (when the session
  // allows) a temporary index of the ideal definition, else -1.
  TVuvIndexNo FindBestIndex(TVuvRelation* Relation, TVuvFieldRatings& FieldRatings, bool& IndexReverse);
  // Two entries per level of SortDef (lower and upper bound; swapped on a descending level),
  // pointing at the ratings' expressions; nil where a level has no such bound.
  void CalculateIndexBounds(TVuvRelation* Relation, const TVuvSortDef* SortDef, const TVuvFieldRatings& FieldRatings,
                            std::vector<TVuvExpression*>& Expressions);
  // The key of index IndexNo with record reference RecNo: the lower key for RecNo 1, the upper
  // one otherwise (the reverse with IndexReverse). A level without a bound takes the lowest or
  // highest value its column can hold (null counted). False, with nothing computed, when a
  // bound does not convert to its column's type.
  bool CalculateIndexInfo(TVuvRelation* Relation, TVuvIndexNo IndexNo, bool IndexReverse, std::int32_t RecNo,
                          const std::vector<TVuvExpression*>& Expressions, PVuvLongIndexInfo IndexInfo);
  // The same key computed in Record, which the caller has initialised as a new record of the
  // relation (InitRecord without defaults): the bound and extreme values are stored into it.
  // With Widen, a bound that converts but that the column cannot hold exactly (a number beyond
  // its range, a text that would lose characters) takes the column's extreme on its side: the
  // key then admits every record the bound does, and the caller judges each record itself.
  bool CalculateIndexInfoIn(TVuvRelation* Relation, TVuvIndexNo IndexNo, bool IndexReverse, std::int32_t RecNo,
                            const std::vector<TVuvExpression*>& Expressions, std::uint8_t* Record,
                            PVuvLongIndexInfo IndexInfo, bool Widen = false);

  // The score of an index definition under sorted, merged ratings: the first level's rating
  // times 100, the next times 50 and so on, up to the first level without a rating. Reverse
  // is set when the first level is descending; a later rated descending level under an
  // ascending first level scores 0. A calculated index scores 0.
  static std::int32_t ScoreIndexDefinition(const TVuvSortDef* SortDef, const TVuvFieldRatings& FieldRatings,
                                           bool& Reverse);
  // The ideal definition of the ratings: the first two rated columns the relation can index,
  // ascending; none when no column qualifies.
  static std::unique_ptr<TVuvSortDef> IdealIndexDefinition(TVuvRelation* Relation,
                                                           const TVuvFieldRatings& FieldRatings);

  TVuvSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  // Whether the prepared tree reads nothing but stored column bytes in place (fixed-size
  // columns, no long value), literals and variables, compared and combined: no function, no
  // CASE, no full-text search. Judging a record then touches no file and writes nothing into
  // it, so a walk may lend it the record's bytes where its data file holds them. False while
  // unprepared.
  bool ReadsColumnsInPlaceOnly() const { return FReadsInPlaceOnly; }

 protected:
  // The tree's truth value without collecting the deciding relations.
  bool IsTrueNow() override;

 private:
  // Evaluates while the accessor reads a lent buffer, and gives it Former back afterwards.
  bool evaluateLent(TVuvAccessor* Accessor, std::uint8_t* Former);
  void RateFactor(TVuvBooleanFactor* Factor, TTplContext* Context, TVuvTableRatings& TableRatings);
  void RateComparison(TVuvSimpleFactor* Column, TVuvComparisonOperator Op, TVuvExpression* Other,
                      TVuvRltnIdx JoinedRltnIdx, char16_t EscapeChar, TTplContext* Context,
                      TVuvTableRatings& TableRatings);

  std::unique_ptr<TVuvSearchCondition> FSearchCondition;  // the prepared tree
  std::unique_ptr<TVuvSearchCondition> FGivenTree;        // a tree handed over at creation
  TVuvPrepareOptions FOptions = 0;
  bool FReadsInPlaceOnly = false;
  bool FBoundsPutOff = false;
};

// ---- Procedural calculation and condition ------------------------------------------------

// A calculation written in the procedural language: compiled into p-code when prepared and
// run by the session's interpreter on each record.
class TVuvTplCalculation : public TVuvContextCalculation {
 public:
  TVuvTplCalculation(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context,
                     TTplCompiler* Coder, TTplInterpreter* Interpreter);
  // Source, environment, context, compiler and interpreter; the copy holds no p-code and no
  // result type until it is prepared.
  TVuvTplCalculation(const TVuvTplCalculation& Source);
  ~TVuvTplCalculation() override;

  TVuvExpressionSyntax Kind() const override { return tesRezivUZ; }
  std::unique_ptr<TVuvCalculation> Clone() const override;
  using TVuvContextCalculation::Prepare;
  // Compiles the source as one expression against the environment; its type becomes the
  // result type. Compile errors pass to the caller; options and variables play no part.
  void Prepare(TVuvPrepareOptions Options, TVuvSqlVariableList* Variables) override;
  // Drops the p-code.
  void Unprepare() override;
  // The same only when the other is procedural too and its source text is identical.
  bool IsSame(const TVuvCalculation* OtherCalculation) const override;
  using TVuvContextCalculation::Calculate;
  // The expression's value as a value of the result type; error 7 with the source while
  // unprepared.
  void Calculate(TVuvDataValue& CalcResult) override;

  const AnsiString& Tokens() const { return FTokens; }

 private:
  TTplCompiler* FCoder;
  TTplInterpreter* FSolver;
  AnsiString FTokens;
};

// A condition written in the procedural language.
class TVuvTplCondition : public TVuvContextCondition {
 public:
  TVuvTplCondition(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context, TTplCompiler* Coder,
                   TTplInterpreter* Interpreter);
  // Source, environment, context, compiler, interpreter and p-code.
  TVuvTplCondition(const TVuvTplCondition& Source);
  ~TVuvTplCondition() override;

  TVuvExpressionSyntax Syntax() const override { return tesRezivUZ; }
  std::unique_ptr<TVuvCondition> Clone() const override;
  using TVuvContextCondition::Prepare;
  // With the condition's own environment and context.
  void Prepare(TVuvPrepareOptions Options) override;
  // The context becomes DbContext; the source is compiled as a condition against
  // Environment into new p-code. Compile errors pass to the caller.
  void Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext, TVuvPrepareOptions Options) override;
  void Unprepare() override;
  using TVuvContextCondition::Evaluate;
  // Error 7 with the source while unprepared. Every relation the condition may read (those
  // available when it was prepared) is reported as deciding.
  bool Evaluate(TVuvRltnIdxSet& RltnIdxs) override;
  // No index serves a procedural condition: -1, the bounds untouched.
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx RltnIdx, PVuvLongIndexInfo RangeLowerBound,
                                     PVuvLongIndexInfo RangeUpperBound) override;

  const AnsiString& Tokens() const { return FTokens; }
  // Whether the condition holds on the records its context's accessors stand on, for a caller
  // that does not ask which relations decided: Evaluate without reporting them.
  bool HoldsNow();
  // The decoded form's answer alone, on the records the context's accessors stand on: true
  // with it in Holds where that form decides (counted as HoldsNow counts it); false where
  // HoldsNow would run the code (or raise), which the caller then asks.
  bool DecidesNow(bool& Holds);
  // The decoded form (made at its first use after each preparation), where the interpreter
  // runs decoded forms and the condition is prepared; nullptr otherwise.
  query::TplDecodedCondition* DecodedForm();

 protected:
  bool IsTrueNow() override { return HoldsNow(); }

 private:
  TTplCompiler* FCoder;
  TTplInterpreter* FSolver;
  AnsiString FTokens;
  TVuvRltnIdxSet FMayRead{};
  // The p-code decoded once for evaluating it on record after record (made at the first
  // evaluation after each preparation).
  std::unique_ptr<query::TplDecodedCondition> FDecoded;
};

// ---- Database and cursor classes of the procedural language -------------------------------

class TVuvAccessor;
class TVuvCatalog;

// "Cursor" / "Kursor": its objects stand on one accessor of a relation. Members 1 to the
// relation's column count are the columns, member 100 "Begin", member 101 "Next".
class TTplCursorClass : public TTplClass {
 public:
  static constexpr std::uint16_t kBegin = 100;
  static constexpr std::uint16_t kNext = 101;

  // The class of the library, with its members "Begin" and "Next".
  TTplCursorClass();
  TTplCursorClass(const String& EnglishName, const String& GermanName, TTplClass* BaseClass, bool IsDefault)
      : TTplClass(EnglishName, GermanName, BaseClass, IsDefault) {}
  // A cursor object without accessor.
  std::unique_ptr<TTplObject> CreateObject() override;
};

class TTplCursorObject : public TTplObject {
 public:
  TTplCursorObject(TTplClass* MyClass, TVuvAccessor* Accessor) : TTplObject(MyClass), FAccessor(Accessor) {}

  // A column member leaves the column's value of the current record; "Begin" puts the
  // accessor before its first record and leaves 0; "Next" moves to the next record and leaves
  // whether it did (a failure other than the end of the records raises engine error 9999).
  // Other members leave an empty value. Without an accessor: engine error 133.
  void ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) override;
  // A column member takes the value on top of the stack; a browsing accessor starts an edit
  // of its record first. Other members are ignored.
  void SetObjectProperty(TTplProcedure* Member, TTplValueStack& Arguments) override;

  TVuvAccessor* FAccessor;  // not owned
};

// "Database" / "Datenbank": its objects hold one cursor object per table.
class TTplDatabaseClass : public TTplClass {
 public:
  // The first member id that selects a cursor object (position id - 101).
  static constexpr std::uint16_t kFirstCursorMember = 101;

  TTplDatabaseClass(const String& EnglishName, const String& GermanName, TTplClass* BaseClass, bool IsDefault)
      : TTplClass(EnglishName, GermanName, BaseClass, IsDefault) {}
  // A class with one member per relation of the catalog, named after the relation: the table
  // of relation index R carries id 100 + R and the type CursorClass (nil: none), so a database
  // object whose cursor objects were added in relation-index order yields the cursor of R.
  TTplDatabaseClass(TVuvCatalog* Catalog, TTplClass* CursorClass);
  std::unique_ptr<TTplObject> CreateObject() override;

  TVuvCatalog* FCatalog = nullptr;
};

class TTplDatabaseObject : public TTplObject {
 public:
  using TTplObject::TTplObject;
  void AddCursorObject(std::unique_ptr<TTplCursorObject> Cursor) { FCursors.push_back(std::move(Cursor)); }
  std::int32_t CursorCount() const { return static_cast<std::int32_t>(FCursors.size()); }
  // The member leaves the cursor object at position id - 101; an id that selects no cursor
  // object raises engine error 133.
  void ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) override;

  std::vector<std::unique_ptr<TTplCursorObject>> FCursors;
};

namespace query {

// Stores the lowest (Upper false) or highest value a column can hold into a record, the bound
// of an open key range: null is the lowest where the column keeps one, a float column reaches
// to the infinities, and a time column to 24:00 (a time text may name the end of the day).
void StoreColumnExtreme(const TVuvColumnDef* Column, std::uint8_t* Record, bool Upper);

// Fills the storage layer's creators of SQL calculations and conditions.
void registerSqlCalculations();
// Fills the storage layer's creators of procedural calculations and conditions.
void registerTplCalculations();

}  // namespace query
