#pragma once
// The execution plan of a query: a binary tree whose leaves read one relation each through an
// accessor (optionally through an index within a key range, linked to the current row of
// another relation, on one fixed record or within a full-text result) and whose inner nodes
// join a left and a right subtree. Rows come out of nested loops from the leftmost leaf to
// the rightmost; when the search condition fails, the loops are cut back to the deepest
// relation that the failure depended on. Outer joins null-extend left rows and, for right
// and full outer joins, deliver the right rows that never matched in a second pass.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvBitArray.h"
#include "engine/storage/VuvBlockPool.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "platform/rtl/RtlString.h"

class TVuvCatalog;
class TVuvAccessor;
class TVuvAccessorSet;
class TVuvAdlModel;
class TVuvBooleanFactor;
class TVuvContextCondition;
class TVuvExpression;
class TVuvFulltextResult;
class TVuvQueryExecutionPlan;
class TVuvSearchCondition;
class TVuvSqlCondition;

enum TVuvQueryBrowseMode : std::uint8_t {
  qbmNormal = 0,
  // Successful joins record which right rows they used.
  qbmLog = 1,
  // Only the rows never used are delivered.
  qbmOuter = 2,
};

enum TVuvQueryFindResult : std::uint8_t { tqfError = 0, tqfSuccess = 1, tqfFailure = 2 };

// The join type seen from the other side: left and right outer joins exchange.
TVuvJoinType MirrorJoinType(TVuvJoinType JoinType);

// Whether a column of type ColumnType holds whole numbers (byte, small, integer, big integer).
bool IsWholeNumberType(std::int16_t ColumnType);
// Whether such a column holds Value unchanged.
bool WholeNumberFits(std::int64_t Value, std::int16_t ColumnType);
// Collects the comparisons of an AND chain, through parentheses; false when the condition
// holds anything else (OR, NOT, sub-queries, IN lists, full-text predicates).
bool AndedComparisons(TVuvSearchCondition* Condition, std::vector<TVuvBooleanFactor*>& Out);

using TVuvExpressionArray = std::vector<std::unique_ptr<TVuvExpression>>;
using TVuvQueryExecPlanNeedOuterReferences = std::function<void()>;

// No cut: every leaf may move on.
constexpr std::int32_t kNoCutRltnPos = 32767;

class TVuvQueryExecNode : public TObject {
 public:
  // A plan's nodes are made at every preparation and freed at every unpreparation.
  VUV_POOLED_BLOCKS

  explicit TVuvQueryExecNode(TVuvQueryExecutionPlan* Plan) : FQueryExecPlan(Plan) {}
  ~TVuvQueryExecNode() override;
  TVuvQueryExecNode(const TVuvQueryExecNode&) = delete;
  TVuvQueryExecNode& operator=(const TVuvQueryExecNode&) = delete;

  // A deep copy made by the class's copy.
  virtual std::unique_ptr<TVuvQueryExecNode> Clone() const = 0;
  virtual String GetExpressionText() = 0;
  // The leaf of the relation; none when the subtree does not hold it.
  virtual class TVuvQueryRelationNode* FindRelation(TVuvRltnIdx RltnIdx) = 0;
  // 0 when every index the subtree reads through can be opened, else -1.
  virtual std::int16_t CheckIndexesOpen() = 0;
  virtual void DefineLink(TVuvIndexNo IndexNo, TVuvRltnIdx LinkRltnIdx, const TVuvSortDef* LinkIndexDef) = 0;
  virtual bool HasLink(TVuvRltnIdx Left, TVuvRltnIdx Right) = 0;
  virtual bool SetLink(TVuvJoinType Operator, TVuvRltnIdx Left, TVuvRltnIdx Right, const TVuvSortDef* LeftIndexVector,
                       const TVuvSortDef* RightIndexVector) = 0;
  virtual bool SetFixedRecord(TVuvRltnIdx RltnIdx, std::int32_t RecNo) = 0;
  virtual bool SetFilter(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* FirstIndexInfo,
                         const TVuvLongIndexInfo* LastIndexInfo) = 0;
  // The range of the relation's index between the bounds, two entries per index level (nil: no
  // bound); Expressions holds each bound once (the leaf that takes them keeps them).
  virtual bool SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions,
                             std::vector<TVuvExpression*>& Bounds) = 0;
  virtual bool SetIndex(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo) = 0;
  virtual bool SetFulltextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult>& FulltextResult) = 0;
  // Finds the indexes of the link joins; nothing in a leaf.
  virtual void DefineLinks() {}
  // Appends the leaves' relation indexes from left to right.
  virtual void GetRltnIdxVector(std::vector<TVuvRltnIdx>& Vector) = 0;
  // Numbers the leaves from Next on; answers the number after the last.
  virtual std::int32_t CalcRltnVectorIdx(std::int32_t Next) = 0;
  virtual void Initialize() {}
  virtual void Reset() = 0;
  // After the search for the current left row found no right row: the subtree stands on no row
  // as after Reset, for the null-extended row of an outer join.
  virtual void ResetToNullRow() { Reset(); }
  // No row current: the leaves stand before their first record in record-number order.
  virtual void ToBot() = 0;
  virtual TVuvQueryFindResult FindNext(std::int32_t CutRltnPos) = 0;
  // The lowest leaf position of the subtree.
  virtual std::int32_t FirstRltnPos() const = 0;

  // Log mode clears the visited rows; outer mode resets the node. Both restart the row count.
  void SwitchMode(TVuvQueryBrowseMode Mode);

  std::int32_t RltnVectorIdx() const { return FRltnVectorIdx; }
  TVuvQueryBrowseMode BrowseMode() const { return FBrowseMode; }
  std::int32_t RowNo() const { return FRowNo; }
  // The number that marks the current row in the visited rows: a record number for a leaf,
  // the row count since the last reset for a join.
  virtual std::int32_t VisitKey() const { return FRowNo; }
  void MarkVisited(std::int32_t Key);
  bool Visited(std::int32_t Key) const;

  std::int32_t FRltnVectorIdx = 0;
  // Bit k set: the row of key k + 1 took part in a join. Grows with the keys.
  std::unique_ptr<TVuvBitArray> FVisitedRows;
  TVuvQueryBrowseMode FBrowseMode = qbmNormal;
  std::int32_t FRowNo = 0;
  TVuvQueryExecutionPlan* FQueryExecPlan;
};

class TVuvQueryRelationNode : public TVuvQueryExecNode {
 public:
  TVuvQueryRelationNode(TVuvQueryExecutionPlan* Plan, TVuvCatalog* Catalog, TVuvAccessor* Accessor);
  ~TVuvQueryRelationNode() override;

  // The same accessor, the filter (index and keys) and the link; no bound expressions, fixed
  // record or full-text result.
  std::unique_ptr<TVuvQueryExecNode> Clone() const override;
  String GetExpressionText() override;
  TVuvQueryRelationNode* FindRelation(TVuvRltnIdx RltnIdx) override { return RltnIdx == this->RltnIdx() ? this : nullptr; }
  // After a reset: whether the index range holds exactly the rows whose first index column lies
  // between its bound values (see boundsExact).
  bool RangeIsExact() const { return FRangeExact; }
  std::int16_t CheckIndexesOpen() override;
  void DefineLink(TVuvIndexNo IndexNo, TVuvRltnIdx LinkRltnIdx, const TVuvSortDef* LinkIndexDef) override;
  bool HasLink(TVuvRltnIdx, TVuvRltnIdx) override { return false; }
  bool SetLink(TVuvJoinType, TVuvRltnIdx, TVuvRltnIdx, const TVuvSortDef*, const TVuvSortDef*) override {
    return false;
  }
  bool SetFixedRecord(TVuvRltnIdx RltnIdx, std::int32_t RecNo) override;
  bool SetFilter(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* FirstIndexInfo,
                 const TVuvLongIndexInfo* LastIndexInfo) override;
  bool SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions,
                     std::vector<TVuvExpression*>& Bounds) override;
  bool SetIndex(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo) override;
  bool SetFulltextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult>& FulltextResult) override;
  void GetRltnIdxVector(std::vector<TVuvRltnIdx>& Vector) override { Vector.push_back(RltnIdx()); }
  std::int32_t CalcRltnVectorIdx(std::int32_t Next) override {
    FRltnVectorIdx = Next;
    return Next + 1;
  }
  void Reset() override;
  // The range the reset before the search computed for the same left row stays: only the
  // position and the row state go back (a full reset where the mode or a full-text result
  // asks for more).
  void ResetToNullRow() override;
  void ToBot() override;
  TVuvQueryFindResult FindNext(std::int32_t CutRltnPos) override;
  std::int32_t FirstRltnPos() const override { return FRltnVectorIdx; }

  TVuvRltnIdx RltnIdx() const;
  TVuvAccessor* Accessor() const { return FAccessor; }
  TVuvIndexNo IndexNo() const { return FIndexNo; }
  std::int32_t FixedRecNo() const { return FFixedRecNo; }
  TVuvRltnIdx LinkRltnIdx() const { return FLinkRltnIdx; }
  // Whether the link's range, as the last reset found its levels, can be computed from a row of
  // the linked relation alone (LinkRangeOfRow): every linked level moves as its stored bytes,
  // and the keys and the work record are sized.
  bool LinkRangeFromRows() const;
  // Computes the key range of the link into FFirstIndexInfo and FLastIndexInfo from Row, a
  // row of the linked relation, as a reset computes it from the linked accessor's row; false
  // when a value is null (it equals nothing), so that no row qualifies. Only where
  // LinkRangeFromRows holds.
  bool LinkRangeOfRow(const std::uint8_t* Row);

  TVuvCatalog* FCatalog;
  TVuvAccessor* FAccessor;
  // -3 keeps the accessor's access, -2 the bookmark list, -1 record numbers, 0 and above an index.
  TVuvIndexNo FIndexNo = -3;
  std::vector<std::uint8_t> FFirstIndexInfo;
  std::vector<std::uint8_t> FLastIndexInfo;
  std::int32_t FFixedRecNo = 0;
  TVuvExpressionArray FExpressions;
  std::unique_ptr<TVuvFulltextResult> FFulltextResult;
  TVuvRltnIdx FLinkRltnIdx = 0;
  std::unique_ptr<TVuvSortDef> FLinkIndexDef;

 private:
  void prepareAccess(TVuvIndexNo IndexNo);
  // Computes the key range of the link from the link relation's current row; false when a
  // value cannot be stored (or is null, which equals nothing), so that no row qualifies.
  bool calcLinkRange();
  // The keys of the link's range from the work record, whose linked levels hold their values.
  bool linkKeysFromWorkRecord();
  // Computes the key range of the bound expressions into the keys; false when a bound does not
  // convert (no row qualifies). The list of bounds and a record initialised as new are made
  // once per plan reset; each key is computed in a copy of that record.
  bool calcBoundRange();
  // Whether each level's two bounds are one column or literal of the same text (see FBoundsEqual).
  bool boundsEqual() const;
  void sizeKeys(TVuvIndexNo IndexNo);
  // Whether the range just set from the bound expressions admits exactly the rows whose value
  // of the index's first column lies between the bound values: an ascending first level of a
  // whole-number or date column, bounds on that level alone, each bound a value of such a type
  // (not null) that the column holds unchanged, and a lower bound where nulls sort first.
  bool boundsExact() const;

  // The range admits no row (a link value that cannot be stored or is null).
  bool FEmptyRange = false;
  bool FRangeExact = false;
  // Set by a failure, cleared by a reset: the leaf has no further row.
  bool FExhausted = false;
  std::int16_t FLastMove = 0;
  std::vector<std::uint8_t> FWorkRecord;
  // The bound expressions, two entries per index level (FExpressions holds them), set with the
  // range; a new record of the relation and the record each key is computed in, made at plan
  // reset FBoundsReset.
  std::vector<TVuvExpression*> FBounds;
  std::vector<std::uint8_t> FBlankRecord;
  std::vector<std::uint8_t> FBoundRecord;
  std::unique_ptr<TVuvSqlCondition> FBoundHelper;
  std::uint32_t FBoundsReset = 0;
  // Every level is bounded above and below by one column or literal (an equality): both keys
  // are the same but for their record reference.
  bool FBoundsEqual = false;
  // What the link's range is computed from, found at plan reset FLinkReset (0: not found): the
  // linked accessor, the index, and per linked level its two columns and whether the value
  // moves as the stored bytes (see moveStoredKeyValue).
  struct TLinkLevel {
    std::int16_t From = 0, To = 0;
    const TVuvColumnDef* Source = nullptr;
    const TVuvColumnDef* Target = nullptr;
    bool Stored = false;
  };
  bool findLinkLevels();
  std::vector<TLinkLevel> FLinkLevels;
  TVuvAccessor* FLinkAccessor = nullptr;
  const TVuvSortDef* FLinkKeyDef = nullptr;
  std::uint32_t FLinkReset = 0;
};

class TVuvQueryOperatorNode : public TVuvQueryExecNode {
 public:
  TVuvQueryOperatorNode(TVuvQueryExecutionPlan* Plan, std::unique_ptr<TVuvQueryExecNode> Left,
                        std::unique_ptr<TVuvQueryExecNode> Right, TVuvJoinType Operator);
  ~TVuvQueryOperatorNode() override;

  // Both operands cloned, the join type, the relation pair and copies of the link vectors.
  std::unique_ptr<TVuvQueryExecNode> Clone() const override;
  String GetExpressionText() override;
  TVuvQueryRelationNode* FindRelation(TVuvRltnIdx RltnIdx) override;
  std::int16_t CheckIndexesOpen() override;
  void DefineLink(TVuvIndexNo IndexNo, TVuvRltnIdx LinkRltnIdx, const TVuvSortDef* LinkIndexDef) override;
  bool HasLink(TVuvRltnIdx Left, TVuvRltnIdx Right) override;
  bool SetLink(TVuvJoinType Operator, TVuvRltnIdx Left, TVuvRltnIdx Right, const TVuvSortDef* LeftIndexVector,
               const TVuvSortDef* RightIndexVector) override;
  bool SetFixedRecord(TVuvRltnIdx RltnIdx, std::int32_t RecNo) override;
  bool SetFilter(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* FirstIndexInfo,
                 const TVuvLongIndexInfo* LastIndexInfo) override;
  bool SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions,
                     std::vector<TVuvExpression*>& Bounds) override;
  bool SetIndex(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo) override;
  bool SetFulltextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult>& FulltextResult) override;
  void DefineLinks() override;
  void GetRltnIdxVector(std::vector<TVuvRltnIdx>& Vector) override;
  std::int32_t CalcRltnVectorIdx(std::int32_t Next) override;
  void Initialize() override;
  void Reset() override;
  void ToBot() override;
  TVuvQueryFindResult FindNext(std::int32_t CutRltnPos) override;
  std::int32_t FirstRltnPos() const override { return FLeftOperand->FirstRltnPos(); }
  std::int32_t VisitKey() const override { return FProduced; }

  TVuvQueryExecNode* LeftOperand() const { return FLeftOperand.get(); }
  TVuvQueryExecNode* RightOperand() const { return FRightOperand.get(); }
  TVuvJoinType Operator() const { return FOperator; }

  std::unique_ptr<TVuvQueryExecNode> FLeftOperand;
  std::unique_ptr<TVuvQueryExecNode> FRightOperand;
  TVuvJoinType FOperator;
  TVuvRltnIdx FLeftRltnIdx = 0;
  TVuvRltnIdx FRightRltnIdx = 0;
  std::unique_ptr<TVuvSortDef> FLeftIndexDef;
  std::unique_ptr<TVuvSortDef> FRightIndexDef;
  // The ON condition (not owned).
  TVuvSearchCondition* FSearchCondition = nullptr;

 private:
  TVuvQueryFindResult findJoined(std::int32_t CutRltnPos);
  TVuvQueryFindResult searchRight(std::int32_t CutRltnPos);
  bool onHolds();

  // The current left row was null-extended: the next row moves the left side.
  bool FNullExtended = false;
  // Rows produced since the last reset, counting those an outer pass passes over.
  std::int32_t FProduced = 0;
};

class TVuvQueryExecutionPlan : public TObject {
 public:
  explicit TVuvQueryExecutionPlan(TVuvCatalog* Catalog);
  // The same catalog and context and a clone of the tree; not the search condition.
  static std::unique_ptr<TVuvQueryExecutionPlan> CreateCopy(const TVuvQueryExecutionPlan& Source);
  ~TVuvQueryExecutionPlan() override;
  TVuvQueryExecutionPlan(const TVuvQueryExecutionPlan&) = delete;
  TVuvQueryExecutionPlan& operator=(const TVuvQueryExecutionPlan&) = delete;

  // ---- Building ----------------------------------------------------------------------------
  void BeginBuild(TVuvAccessorSet* Context);
  void AddRelation(TVuvRltnIdx RltnIdx);
  // Joins the two nodes pushed last (the earlier the left operand) by a condition.
  void AddOperator(TVuvJoinType JoinType, TVuvSearchCondition* SearchCondition);
  // Joins them by a link: the right relation's rows whose columns of RightIndexVector equal
  // the left relation's current values of LeftIndexVector. Raises "Invalid link" when the
  // relations are in neither operand.
  void AddOperator(TVuvJoinType JoinType, TVuvRltnIdx LeftRltnIdx, TVuvRltnIdx RightRltnIdx,
                   const TVuvSortDef* LeftIndexVector, const TVuvSortDef* RightIndexVector);
  // The same with definitions the operator takes over (no copies made).
  void AddOperator(TVuvJoinType JoinType, TVuvRltnIdx LeftRltnIdx, TVuvRltnIdx RightRltnIdx,
                   std::unique_ptr<TVuvSortDef> LeftIndexVector, std::unique_ptr<TVuvSortDef> RightIndexVector);
  void EndBuild();
  void InitFromRelation(TVuvAccessorSet* Context, TVuvRltnIdx RltnIdx);
  // The plan of the link model's relations needed for UsedRelations: the primary first, each
  // child joined to its parent (left outer when the model shows it, else inner), the rest
  // cross-joined in ascending order; the context's accessors take the plan's order.
  void InitFromAdlModel(TVuvAdlModel* AdlModel, TVuvAccessorSet* Context, const TVuvRltnIdxSet& UsedRelations);
  void InitFromRelationSet() {}
  void InitFromStaticLinks() {}
  void Optimize() {}

  // ---- Running -----------------------------------------------------------------------------
  // Defines the link indexes ("Could not create index." when one can be neither found nor made).
  void Initialize();
  void Reset();
  // The next combination that satisfies the condition: true with the accessors on it; false
  // at the end of the rows and, with LastFindResult tqfError, when an accessor failed.
  bool FindNext();
  TVuvQueryFindResult LastFindResult() const { return FLastFindResult; }
  // The negative answer of the accessor move that failed (0 when none did).
  std::int16_t LastErrorCode() const { return FLastErrorCode; }
  void SetLastErrorCode(std::int16_t Value) { FLastErrorCode = Value; }

  // ---- Queries and restrictions --------------------------------------------------------------
  TVuvAccessor* GetAccessor(TVuvRltnIdx RltnIdx) const;
  std::int32_t GetRltnPos(TVuvRltnIdx RltnIdx) const;
  TVuvRltnIdx GetRltnIdx(std::int32_t Index) const;
  bool HasLink(TVuvRltnIdx Left, TVuvRltnIdx Right) const;
  bool SetLink(TVuvJoinType Operator, TVuvRltnIdx Left, TVuvRltnIdx Right, const TVuvSortDef* LeftIndexVector,
               const TVuvSortDef* RightIndexVector);
  bool SetFixedRecord(TVuvRltnIdx RltnIdx, std::int32_t RecNo);
  bool SetFilter(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* FirstIndexInfo,
                 const TVuvLongIndexInfo* LastIndexInfo);
  bool SetIndex(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo);
  // The expressions a node does not take are freed. Each entry of Expressions is its own bound;
  // with Bounds, one expression may stand for several entries (an equality's two ends).
  bool SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions);
  bool SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions,
                     std::vector<TVuvExpression*>& Bounds);
  bool SetFulltextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult> FulltextResult);
  String GetExpressionText() const;

  // ---- Properties --------------------------------------------------------------------------
  TVuvCatalog* Catalog() const { return FCatalog; }
  TVuvAccessorSet* Context() const { return FContext; }
  std::int32_t RltnIdxCount() const;
  // The leaves' relation indexes from left to right, 0 after the last.
  const TVuvRltnIdxVector& RltnIdxVector() const { return FRltnIdxVector; }
  std::int32_t LeafCount() const { return FLeafCount; }
  TVuvRltnIdxSet RltnIdxSet() const;
  TVuvSearchCondition* SearchCondition() const { return FSearchCondition; }
  void SetSearchCondition(TVuvSearchCondition* Value) { FSearchCondition = Value; }
  TVuvContextCondition* Filter() const { return FFilter; }
  void SetFilterCondition(TVuvContextCondition* Value) { FFilter = Value; }
  const AnsiString& SelectionTokens() const { return FSelectionTokens; }
  void SetSelectionTokens(const AnsiString& Value) { FSelectionTokens = Value; }
  const TVuvQueryExecPlanNeedOuterReferences& OnNeedOuterReferences() const { return FOnNeedOuterReferences; }
  void SetOnNeedOuterReferences(TVuvQueryExecPlanNeedOuterReferences Value) { FOnNeedOuterReferences = std::move(Value); }
  TVuvQueryExecNode* RelationTree() const { return FRelationTree.get(); }
  // Candidate combinations produced since the last initialisation.
  std::int32_t RowAccessCount() const { return FRowAccessCount; }
  // The search condition is a chain of comparisons, each of the index range of one of the
  // relations RltnIdxs with the values of its bounds (a bound reading only relations before
  // that one): while every one of those ranges is exact, every row they give meets the
  // condition, which is then not evaluated. Empty: the condition is always evaluated.
  void SetSearchConditionInRanges(std::vector<TVuvRltnIdx> RltnIdxs) { FSearchConditionRltnIdxs = std::move(RltnIdxs); }
  // Whether the last reset found the search condition held by the ranges.
  bool SearchConditionHeldByRange() const { return FSearchConditionHeld; }
  // The rows found since the last reset whose search condition the ranges held.
  std::int32_t RowsHeldByRange() const { return FRowsHeldByRange; }
  // Counts the resets of the whole plan (from 1): what a node keeps for one execution is made
  // again when it differs.
  std::uint32_t ResetCount() const { return FResetCount; }

  TVuvCatalog* FCatalog;
  TVuvQueryExecPlanNeedOuterReferences FOnNeedOuterReferences;
  std::unique_ptr<TVuvQueryExecNode> FRelationTree;
  std::vector<std::unique_ptr<TVuvQueryExecNode>> FBuildingStack;
  TVuvSearchCondition* FSearchCondition = nullptr;
  AnsiString FSelectionTokens;
  TVuvContextCondition* FFilter = nullptr;
  TVuvAccessorSet* FContext = nullptr;
  TVuvRltnIdxVector FRltnIdxVector{};
  std::int32_t FRowAccessCount = 0;

 private:
  void addSubtree(TVuvAdlModel* AdlModel, TVuvRltnIdx RltnIdx, TVuvRltnIdxSet& Remaining);
  std::unique_ptr<TVuvQueryExecNode> pop();

  std::int32_t FLeafCount = 0;
  // Whether every leaf of FSearchConditionRanges has an exact range now.
  bool rangesHoldCondition() const;

  std::vector<TVuvRltnIdx> FSearchConditionRltnIdxs;
  // Their leaves, found at reset (empty when one is missing).
  std::vector<TVuvQueryRelationNode*> FSearchConditionRanges;
  bool FSearchConditionHeld = false;
  std::int32_t FRowsHeldByRange = 0;
  std::uint32_t FResetCount = 0;
  TVuvQueryFindResult FLastFindResult = tqfFailure;
  std::int16_t FLastErrorCode = 0;
};
