/*
 * Runs a query as a tree of join operators over relation leaves and delivers one combined row at a
 * time by nested loops. A plan is built bottom-up on a stack between BeginBuild and EndBuild;
 * Reset then defines the links and positions the tree, and FindNext asks it for the next
 * combination. An operator keeps a left row while it walks the right side, and a new left row
 * resets that side, so that a linked leaf computes its key range from the left relation's current
 * record. Nodes pass no rows to each other: the positions of the shared accessors are the row, and
 * the conditions read it there. A refused row sends a cut position down the tree, which says how
 * deep a leaf may still move.
 */
#include "engine/query/VuvQueryExecPlan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <typeinfo>

#include "engine/query/TplBase.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextResult.h"

namespace {

// Record reference of an upper key. Lower keys carry 1, so a range from key K with 1 to key K with
// this value takes in the records that share K, whatever their record numbers.
constexpr std::int32_t kUpperRecordReference = 2147483647;
constexpr std::int16_t kEndOfTable = -engine::errRecordNotFound;

// Separates the normal end of the rows (tqfFailure) from a real error. Joins go on to the next
// left row only on tqfFailure, while tqfError ends the search at once.
TVuvQueryFindResult moved(std::int16_t Result) {
  if (Result == 0) return tqfSuccess;
  return Result == kEndOfTable ? tqfFailure : tqfError;
}

std::unique_ptr<TVuvSortDef> copyDef(const TVuvSortDef* Def) { return Def ? Def->CloneSortDef() : nullptr; }

}  // namespace

// Gives the type that keeps a join's meaning when its operands trade places: A left outer join B
// equals B right outer join A. Inner, full and cross joins read the same both ways and come back
// unchanged.
TVuvJoinType MirrorJoinType(TVuvJoinType JoinType) {
  switch (JoinType) {
    case tjtLeftOuterJoin: return tjtRightOuterJoin;
    case tjtRightOuterJoin: return tjtLeftOuterJoin;
    default: return JoinType;
  }
}

// ======================================================================================
// Nodes
// ======================================================================================

TVuvQueryExecNode::~TVuvQueryExecNode() = default;

// Entering the logging mode clears the visited bits, while entering the outer mode keeps them,
// because the outer pass needs them to tell which rows were already joined. Only the outer mode
// resets the node here; after a switch to another mode the caller has to do it, as the operator's
// Reset does.
void TVuvQueryExecNode::SwitchMode(TVuvQueryBrowseMode Mode) {
  FBrowseMode = Mode;
  if (Mode == qbmLog) {
    if (!FVisitedRows) FVisitedRows = std::make_unique<TVuvBitArray>(1024, true);
    FVisitedRows->Clear();
  } else if (Mode == qbmOuter) {
    Reset();
  }
  FRowNo = 0;
}

// Keys count from 1 and bits from 0, so key 1 sets bit 0. A key below 1 stands for no row and is
// ignored. The bit array is made on demand, so a mark also works before any logging mode was
// entered.
void TVuvQueryExecNode::MarkVisited(std::int32_t Key) {
  if (Key < 1) return;
  if (!FVisitedRows) FVisitedRows = std::make_unique<TVuvBitArray>(1024, true);
  FVisitedRows->SetBit(Key - 1);
}

bool TVuvQueryExecNode::Visited(std::int32_t Key) const {
  return Key >= 1 && FVisitedRows && FVisitedRows->GetBit(Key - 1);
}

// ---- Relation node -----------------------------------------------------------------------

TVuvQueryRelationNode::TVuvQueryRelationNode(TVuvQueryExecutionPlan* Plan, TVuvCatalog* Catalog,
                                             TVuvAccessor* Accessor)
    : TVuvQueryExecNode(Plan), FCatalog(Catalog), FAccessor(Accessor) {}

TVuvQueryRelationNode::~TVuvQueryRelationNode() = default;

TVuvRltnIdx TVuvQueryRelationNode::RltnIdx() const { return FAccessor->RltnIdx(); }

// The clone uses the same accessor and the same owning plan; CreateCopy corrects the plan
// afterwards. Ready-made keys are copied only for a leaf without a link, because a linked leaf
// computes its keys anew from the linked row at a reset and needs just the definition.
std::unique_ptr<TVuvQueryExecNode> TVuvQueryRelationNode::Clone() const {
  auto c = std::make_unique<TVuvQueryRelationNode>(FQueryExecPlan, FCatalog, FAccessor);
  c->FRltnVectorIdx = FRltnVectorIdx;
  if (!FFirstIndexInfo.empty() && FLinkRltnIdx == 0) {
    c->FIndexNo = FIndexNo;
    c->FFirstIndexInfo = FFirstIndexInfo;
    c->FLastIndexInfo = FLastIndexInfo;
  }
  if (FLinkRltnIdx != 0) {
    c->FIndexNo = FIndexNo;
    c->FLinkRltnIdx = FLinkRltnIdx;
    c->FLinkIndexDef = copyDef(FLinkIndexDef.get());
  }
  return c;
}

String TVuvQueryRelationNode::GetExpressionText() {
  TVuvRelation* r = FAccessor->Relation();
  String s = r->Name();
  if (FIndexNo >= 0) s += u"(" + r->GetIndexSpecification(FIndexNo, true, false, 0, false) + u")";
  return s;
}

// A leaf that reads without an index (a negative number) has nothing to open and counts as
// success.
std::int16_t TVuvQueryRelationNode::CheckIndexesOpen() {
  if (FIndexNo < 0) return 0;
  return FAccessor->Relation()->CheckIndexOpen(FIndexNo, true) ? 0 : -1;
}

// Zeroing FLinkReset drops the cached accessor and column pairs, so the next calcLinkRange looks
// them up again for the index given here.
void TVuvQueryRelationNode::DefineLink(TVuvIndexNo IndexNo, TVuvRltnIdx LinkRltnIdx, const TVuvSortDef* LinkIndexDef) {
  FIndexNo = IndexNo;
  FLinkRltnIdx = LinkRltnIdx;
  // Each reset of a plan defines its links again: a copy of the same levels stays.
  if (FLinkIndexDef == nullptr || LinkIndexDef == nullptr || LinkIndexDef->IsCalculated ||
      !SameSortDefs(FLinkIndexDef.get(), LinkIndexDef))
    FLinkIndexDef = copyDef(LinkIndexDef);
  FLinkReset = 0;
}

// A leaf takes the call only for its own relation. The result tells the operators above whether to
// try their other operand, and the other Set methods of a leaf follow the same rule.
bool TVuvQueryRelationNode::SetFixedRecord(TVuvRltnIdx Idx, std::int32_t RecNo) {
  if (Idx != RltnIdx()) return false;
  FFixedRecNo = RecNo;
  return true;
}

// Gives both key buffers the same size, which the copying from lower to upper key relies on. The
// size is at least 8 bytes and otherwise follows the index definition and the table level; with no
// index, or one that does not open, it stays at 8.
void TVuvQueryRelationNode::sizeKeys(TVuvIndexNo IndexNo) {
  std::int32_t size = 8;
  TVuvRelation* r = FAccessor->Relation();
  if (IndexNo >= 0 && r->CheckIndexOpen(IndexNo, true))
    size = std::max(size, CalcIndexInfoSize(r->GetIndexFile(IndexNo)->IndexDef(), r->Level()));
  FFirstIndexInfo.assign(static_cast<std::size_t>(size), 0);
  FLastIndexInfo.assign(static_cast<std::size_t>(size), 0);
}

// Fixes a ready-made key range, which Reset hands to the accessor unchanged. A leaf that already
// has an index refuses it, so an earlier choice is not overwritten. As many bytes are copied as
// sizeKeys works out for this index, so the caller's keys must be at least that long; a null key
// leaves its buffer zeroed.
bool TVuvQueryRelationNode::SetFilter(TVuvRltnIdx Idx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* FirstIndexInfo,
                                      const TVuvLongIndexInfo* LastIndexInfo) {
  if (Idx != RltnIdx() || FIndexNo >= 0) return false;
  FIndexNo = IndexNo;
  sizeKeys(IndexNo);
  if (FirstIndexInfo)
    std::memcpy(FFirstIndexInfo.data(), FirstIndexInfo, FFirstIndexInfo.size());
  if (LastIndexInfo)
    std::memcpy(FLastIndexInfo.data(), LastIndexInfo, FLastIndexInfo.size());
  return true;
}

// Takes over the expressions and the bounds that point at them, and empties the caller's
// containers only on success, so that after a refusal the next leaf can still be offered them. The
// bounds lie in pairs: for index level i the lower one is at 2 * i and the upper one at 2 * i + 1.
// The values are calculated at each reset, since they can depend on rows of other relations.
bool TVuvQueryRelationNode::SetIndexRange(TVuvRltnIdx Idx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions,
                                          std::vector<TVuvExpression*>& Bounds) {
  if (Idx != RltnIdx() || FIndexNo >= 0 || FFulltextResult) return false;
  FIndexNo = IndexNo;
  FExpressions = std::move(Expressions);
  Expressions.clear();
  FBounds = std::move(Bounds);
  Bounds.clear();
  FBoundsReset = 0;
  return true;
}

// Chooses the order in which the rows are read, without a range of its own. Unlike SetFilter and
// SetIndexRange it replaces an index chosen before, but it gives way to a full-text result.
bool TVuvQueryRelationNode::SetIndex(TVuvRltnIdx Idx, TVuvIndexNo IndexNo) {
  if (Idx != RltnIdx() || FFulltextResult) return false;
  FIndexNo = IndexNo;
  return true;
}

// The pointer is moved from only when this leaf accepts it; a refusal leaves it with the caller,
// so that an operator can offer it to its other operand.
bool TVuvQueryRelationNode::SetFulltextResult(TVuvRltnIdx Idx, std::unique_ptr<TVuvFulltextResult>& FulltextResult) {
  if (Idx != RltnIdx() || FFulltextResult) return false;
  FFulltextResult = std::move(FulltextResult);
  return true;
}

void TVuvQueryRelationNode::prepareAccess(TVuvIndexNo IndexNo) {
  // The access is changed only when it differs, so that a reset per outer row costs no
  // key-buffer work.
  switch (IndexNo) {
    // The accessor stays exactly as it is here, including any range; the other cases leave it
    // without one.
    case -3: break;
    case -2:
      if (FAccessor->AccessType() != tatBookmarks) FAccessor->SetAccess(kBookmarkSortNo, false);
      else FAccessor->ClearRange();
      break;
    case -1:
      if (FAccessor->AccessType() != tatRecordNo || FAccessor->Reverse()) FAccessor->SetAccess(kNativeSortNo, false);
      else FAccessor->ClearRange();
      break;
    default:
      if (FAccessor->AccessType() != tatIndex || FAccessor->CurrentIndexNo() != IndexNo || FAccessor->Reverse())
        FAccessor->SetAccess(static_cast<TVuvSortNo>(IndexNo), false);
      else FAccessor->ClearRange();
      break;
  }
}

// Decides which columns may have their stored bytes moved between records and which may have a
// range trusted as exact.
bool IsWholeNumberType(std::int16_t ColumnType) {
  return ColumnType == ctByte || ColumnType == ctSmallInt || ColumnType == ctInteger || ColumnType == ctBigInt;
}

// Tells whether a value can be stored in the column without being clamped: 255 fits a ctByte
// column, 256 and -1 do not. A type that is no whole number gives false.
bool WholeNumberFits(std::int64_t Value, std::int16_t ColumnType) {
  switch (ColumnType) {
    case ctByte: return Value >= 0 && Value <= 255;
    case ctSmallInt: return Value >= INT16_MIN && Value <= INT16_MAX;
    case ctInteger: return Value >= INT32_MIN && Value <= INT32_MAX;
    case ctBigInt: return true;
    default: return false;
  }
}

// Flattens a condition into the list of its comparisons, provided that they are joined by AND
// alone; nested conditions are walked recursively into the same list. A negated factor, a class
// derived from TVuvBooleanFactor, a value set or a further condition chained to this one gives
// false. Out may by then hold some factors already, so its content counts only when the result is
// true.
bool AndedComparisons(TVuvSearchCondition* Condition, std::vector<TVuvBooleanFactor*>& Out) {
  if (Condition == nullptr || Condition->SearchCondition() != nullptr) return false;
  for (TVuvBooleanTerm* t = Condition->BooleanTerm(); t != nullptr; t = t->BooleanTerm()) {
    TVuvBooleanFactor* f = t->BooleanFactor();
    if (f == nullptr || f->IsNot() || typeid(*f) != typeid(TVuvBooleanFactor) || f->ValueSet() != nullptr) return false;
    if (f->SearchCondition() != nullptr) {
      if (!AndedComparisons(f->SearchCondition(), Out)) return false;
      continue;
    }
    Out.push_back(f);
  }
  return true;
}

namespace {

// Whether a linked column's value moves into the work record as its stored bytes: both columns
// keep it in one fixed layout (the same whole-number or date type, size, null byte and table
// level), so the bytes a conversion through the variable type would store are the source's own.
// A text column of the same data type (its size, character set and collation), with a null
// byte on both sides, is taken too: its variable type is its own, so reading its value and
// storing it writes its length and characters unchanged.
bool storedKeyLayout(TVuvRelation* From, std::int16_t FromColumn, TVuvRelation* To, std::int16_t ToColumn) {
  if (FromColumn < 1 || FromColumn > From->ColumnCount() || ToColumn < 1 || ToColumn > To->ColumnCount()) return false;
  const TVuvColumnDef* source = From->GetColumnDef(FromColumn);
  const TVuvColumnDef* target = To->GetColumnDef(ToColumn);
  const std::int16_t type = source->ColumnType();
  if (type != target->ColumnType() || source->Size != target->Size || source->HasNullByte() != target->HasNullByte() ||
      From->Level() != To->Level())
    return false;
  if (type == ctString)
    return source->DataType != nullptr && source->DataType == target->DataType && source->HasNullByte() &&
           TVuvDataType::GetVariableType(source->DataType) == source->DataType;
  return type == ctDate || IsWholeNumberType(type);
}

// Moves the stored bytes of a value between columns of one layout (storedKeyLayout): false when
// the value is null (no key equals it).
bool moveStoredKeyValue(const TVuvColumnDef* Source, const std::uint8_t* Record, const TVuvColumnDef* Target,
                        std::int16_t ToLevel, std::uint8_t* ToRecord) {
  TVuvDataValue ref;
  TVuvDataType::InitValue(ref);
  // SetReference wants a writable pointer, hence the cast; the value is only asked whether it is
  // null, and the source record is not changed.
  Source->DataType->SetReference(ref, const_cast<std::uint8_t*>(Record) + Source->Position);
  const bool isNull = Source->DataType->IsNull(ref);
  Source->DataType->DoneValue(ref);
  if (isNull) return false;
  if (Source->ColumnType() == ctString) {
    // Its length and characters, as storing the value read writes them.
    const char* chars = nullptr;
    std::int32_t length = 0;
    ReadAnsiStringFieldRef(Record, Source->Position, Source->Size, ToLevel, true, chars, length);
    WriteAnsiStringField(ToRecord, Target->Position, Target->Size, ToLevel, true, false,
                         std::string_view(chars, static_cast<std::size_t>(std::max(length, 0))));
    return true;
  }
  std::memcpy(ToRecord + Target->Position, Record + Source->Position, static_cast<std::size_t>(Source->Size));
  // A value that is there carries the flag a store of it writes.
  storage::writeFieldFlag(ToRecord, Target->Position, Target->Size, ToLevel, Target->HasNullByte(), false);
  return true;
}

}  // namespace

// Pairs the link's levels with the index's levels by position, up to the shorter of the two: a
// link on one column over an index of three gives one pair. FLinkReset is set only at the very
// end, so after a failure it stays 0 and the next call searches again. It relies on FindIndex
// having found an index whose leading levels match the link.
bool TVuvQueryRelationNode::findLinkLevels() {
  FLinkLevels.clear();
  FLinkReset = 0;
  FLinkAccessor = FQueryExecPlan->Context() ? FQueryExecPlan->Context()->GetAccessor(FLinkRltnIdx) : nullptr;
  TVuvRelation* r = FAccessor->Relation();
  if (FLinkAccessor == nullptr || FIndexNo < 0 || !FLinkIndexDef) return false;
  FLinkKeyDef = r->GetIndexFile(FIndexNo)->IndexDef();
  const int levels = std::min<int>(FLinkIndexDef->LevelCount, FLinkKeyDef->LevelCount);
  TVuvRelation* linked = FLinkAccessor->Relation();
  for (int i = 0; i < levels; ++i) {
    TLinkLevel l;
    l.From = FLinkIndexDef->Items[i].ColumnNo;
    l.To = FLinkKeyDef->Items[i].ColumnNo;
    l.Stored = storedKeyLayout(linked, l.From, r, l.To);
    if (l.Stored) {
      l.Source = linked->GetColumnDef(l.From);
      l.Target = r->GetColumnDef(l.To);
    }
    FLinkLevels.push_back(l);
  }
  FLinkReset = FQueryExecPlan->ResetCount();
  return true;
}

// Copies the linked row's key columns into the work record, then builds both keys from that
// record. False means that no row can match, because a value is null or cannot be stored, or that
// the link could not be resolved; Reset turns it into an empty range.
bool TVuvQueryRelationNode::calcLinkRange() {
  // The accessor, index and columns are found once per plan reset: within one run they stay.
  if (FLinkReset == 0 || FLinkReset != FQueryExecPlan->ResetCount()) {
    if (!findLinkLevels()) return false;
  }
  TVuvAccessor* link = FLinkAccessor;
  TVuvRelation* r = FAccessor->Relation();
  const int levels = static_cast<int>(FLinkLevels.size());
  // The work record is made once: every reset overwrites the columns the key reads.
  if (FWorkRecord.size() != static_cast<std::size_t>(r->RecordSize())) {
    FWorkRecord.assign(static_cast<std::size_t>(r->RecordSize()), 0);
    if (r->InitRecord(FWorkRecord.data(), false) != 0) {
      // An emptied buffer fails the size test above, so the next call tries to initialize the
      // record again instead of using a half-made one.
      FWorkRecord.clear();
      return false;
    }
  }
  bool stored = true;
  const std::uint8_t* record = nullptr;
  bool recordRead = false;
  for (int i = 0; i < levels && stored; ++i) {
    const TLinkLevel& l = FLinkLevels[static_cast<std::size_t>(i)];
    if (l.Stored) {
      if (!recordRead) {
        record = link->RecordPtr();
        recordRead = true;
      }
      // A false result leaves the loop through its condition after the continue. When the linked
      // accessor has no record bytes to offer, the level drops through to the conversion below.
      if (record != nullptr) {
        stored = moveStoredKeyValue(l.Source, record, l.Target, r->Level(), FWorkRecord.data());
        continue;
      }
    }
    // The value travels through the variable type of the source column, so that columns of
    // different types or sizes can still be linked. The value is released whether or not reading
    // or storing it worked.
    const TVuvDataType* t = TVuvDataType::GetVariableType(link->GetDataType(l.From));
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    // A null value equals no key: the linked relation then has no row for this one.
    stored = link->GetValue(l.From, v, t) >= 0 && !t->IsNull(v) && r->PutValue(FWorkRecord.data(), l.To, v, t) >= 0;
    t->DoneValue(v);
  }
  if (!stored) return false;
  return linkKeysFromWorkRecord();
}

// Expects the linked columns to be in the work record already and both key buffers to be sized. It
// is shared by calcLinkRange, which reads the linked accessor, and LinkRangeOfRow, which is given
// a row's bytes.
bool TVuvQueryRelationNode::linkKeysFromWorkRecord() {
  TVuvRelation* r = FAccessor->Relation();
  const TVuvSortDef* def = FLinkKeyDef;
  const int levels = static_cast<int>(FLinkLevels.size());
  auto* lower = reinterpret_cast<PVuvLongIndexInfo>(FFirstIndexInfo.data());
  auto* upper = reinterpret_cast<PVuvLongIndexInfo>(FLastIndexInfo.data());
  if (levels == def->LevelCount) {
    // The link fills every level: both keys are the same but for their record reference.
    if (r->CalcIndexInfo(FWorkRecord.data(), def, 1, lower) < 0) return false;
    std::memcpy(upper, lower, FFirstIndexInfo.size());
  } else {
    // The levels after the link's take their column's lowest value in the lower key and its
    // highest in the upper one (the other way round on a descending level).
    for (int pass = 0; pass < 2; ++pass) {
      const bool upperKey = pass == 1;
      for (int i = levels; i < def->LevelCount; ++i) {
        const TVuvSortLevel& level = def->Items[i];
        if (level.ColumnNo < 1 || level.ColumnNo > r->ColumnCount()) continue;
        // For an index on A ascending and B descending with A linked to 5, the lower key gets A =
        // 5 with B's highest value and the upper key A = 5 with B's lowest. In index order these
        // two enclose every B under A = 5.
        query::StoreColumnExtreme(r->GetColumnDef(level.ColumnNo), FWorkRecord.data(), upperKey != level.Descending);
      }
      if (r->CalcIndexInfo(FWorkRecord.data(), def, 1, upperKey ? upper : lower) < 0) return false;
    }
  }
  // The references are set last because CalcIndexInfo was called with 1 for both keys. With 1 in
  // the upper key too, later records holding the same values would fall outside the range.
  lower->DateiVerweis = 1;
  upper->DateiVerweis = kUpperRecordReference;
  return true;
}

// Precondition of LinkRangeOfRow. An earlier calcLinkRange must have resolved the levels and made
// the buffers, and every level must be of stored layout, since a bare row gives no way to convert
// a value.
bool TVuvQueryRelationNode::LinkRangeFromRows() const {
  if (FLinkReset == 0 || FLinkKeyDef == nullptr || FLinkLevels.empty() || FFirstIndexInfo.empty() ||
      FLastIndexInfo.size() != FFirstIndexInfo.size() ||
      FWorkRecord.size() != static_cast<std::size_t>(FAccessor->Relation()->RecordSize()))
    return false;
  for (const TLinkLevel& l : FLinkLevels)
    if (!l.Stored) return false;
  return true;
}

// Computes the same keys as calcLinkRange, but from the bytes of a row of the linked relation
// instead of its accessor's current record. It neither moves an accessor nor sets a range; the
// keys are left in this node's buffers. False means that a linked value in the row is null.
bool TVuvQueryRelationNode::LinkRangeOfRow(const std::uint8_t* Row) {
  const std::int16_t level = FAccessor->Relation()->Level();
  for (const TLinkLevel& l : FLinkLevels)
    if (!moveStoredKeyValue(l.Source, Row, l.Target, level, FWorkRecord.data())) return false;
  return linkKeysFromWorkRecord();
}

// Tells whether each level of the index has the same lower and upper bound, as in A = 5, so that
// one key calculation can serve for both ends. Bounds are compared by their SQL text, and only
// columns and literals qualify, because the same text of another expression need not give the same
// value twice. A missing bound gives false.
bool TVuvQueryRelationNode::boundsEqual() const {
  TVuvRelation* r = FAccessor->Relation();
  TVuvIndexFile* f = FIndexNo >= 0 ? r->GetIndexFile(FIndexNo) : nullptr;
  const TVuvSortDef* def = f != nullptr ? f->IndexDef() : nullptr;
  if (def == nullptr || FFirstIndexInfo.size() != FLastIndexInfo.size()) return false;
  // A column or a literal gives one value however often it is calculated.
  const auto steady = [](const TVuvExpression* E) {
    const TVuvSimpleFactor* bare = E != nullptr ? E->BareFactor() : nullptr;
    return E != nullptr && (E->IsLiteral() || (bare != nullptr && bare->IsColumnName()));
  };
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& level = def->Items[i];
    // The levels the keys leave alone (as the key calculation skips them).
    if (level.ColumnType == kLinkLevelType || r->IsLinkMaskLevel(level)) continue;
    if (level.ColumnNo < 1 || level.ColumnNo > r->ColumnCount()) continue;
    const auto at = static_cast<std::size_t>(2 * i);
    // Level 0 uses bounds 0 and 1, level 1 uses 2 and 3. An index with more levels than there are
    // pairs leaves some levels open, and then the two keys differ.
    if (at + 1 >= FBounds.size()) return false;
    const TVuvExpression* low = FBounds[at];
    const TVuvExpression* high = FBounds[at + 1];
    if (!steady(low) || !steady(high) || low->SqlText() != high->SqlText()) return false;
  }
  return true;
}

// Evaluates the bound expressions against the rows as they stand now and fills both keys. The
// blank record and the comparison of the bounds are made once per plan reset; the evaluation
// itself runs at each reset of the leaf, because a bound may name a column of an outer relation.
bool TVuvQueryRelationNode::calcBoundRange() {
  TVuvRelation* r = FAccessor->Relation();
  const auto size = static_cast<std::size_t>(r->RecordSize());
  if (FBoundsReset != FQueryExecPlan->ResetCount() || FBoundsReset == 0 || FBlankRecord.size() != size) {
    FBlankRecord.assign(size, 0);
    r->InitRecord(FBlankRecord.data(), false);
    FBoundRecord.resize(size);
    // Made without a condition of its own: it serves only for its key calculation.
    if (!FBoundHelper) FBoundHelper = std::make_unique<TVuvSqlCondition>(String(), nullptr, nullptr);
    FBoundsEqual = boundsEqual();
    FBoundsReset = FQueryExecPlan->ResetCount();
  }
  // Each key starts from a new record, as if made for it alone.
  std::memcpy(FBoundRecord.data(), FBlankRecord.data(), size);
  auto* lower = reinterpret_cast<PVuvLongIndexInfo>(FFirstIndexInfo.data());
  // A bound the column cannot hold widens the range to the column's extreme: such a range is
  // never exact (boundsExact), so the condition judges each row it holds.
  if (!FBoundHelper->CalculateIndexInfoIn(r, FIndexNo, false, 1, FBounds, FBoundRecord.data(), lower, true))
    return false;
  if (FBoundsEqual) {
    // The upper key would store the same values: the lower one with the upper record reference.
    std::memcpy(FLastIndexInfo.data(), FFirstIndexInfo.data(), FFirstIndexInfo.size());
    reinterpret_cast<PVuvLongIndexInfo>(FLastIndexInfo.data())->DateiVerweis = kUpperRecordReference;
    return true;
  }
  std::memcpy(FBoundRecord.data(), FBlankRecord.data(), size);
  return FBoundHelper->CalculateIndexInfoIn(r, FIndexNo, false, kUpperRecordReference, FBounds, FBoundRecord.data(),
                                            reinterpret_cast<PVuvLongIndexInfo>(FLastIndexInfo.data()), true);
}

// Positions the leaf before its first row, with the access and range it needs. Bounds come first,
// then a link, then ready-made keys, and with none of them the whole relation is read. As the keys
// are taken from the rows of relations further left, those must already be positioned. A range
// that cannot be computed sets FEmptyRange, and FindNext then delivers nothing.
void TVuvQueryRelationNode::Reset() {
  FRowNo = 0;
  FExhausted = false;
  FEmptyRange = false;
  FRangeExact = false;
  FAccessor->ToBoT();
  // The outer pass looks for rows that never matched, and these may lie outside any range, so the
  // relation is read whole in record order.
  if (FBrowseMode == qbmOuter) {
    prepareAccess(-1);
    FAccessor->ToBoT();
    return;
  }
  // The accessor gets a clone, so that this node keeps its own result for the next reset.
  if (FFulltextResult) FAccessor->AddFullTextResult(FFulltextResult->Clone());
  prepareAccess(FIndexNo);
  if (!FBounds.empty() && FIndexNo >= 0) {
    if (FFirstIndexInfo.empty()) sizeKeys(FIndexNo);
    if (calcBoundRange()) {
      FAccessor->SetRange(FIndexNo, reinterpret_cast<PVuvLongIndexInfo>(FFirstIndexInfo.data()),
                          reinterpret_cast<PVuvLongIndexInfo>(FLastIndexInfo.data()));
      // A fixed record is read whatever the range: the range then says nothing of it.
      FRangeExact = FFixedRecNo <= 0 && boundsExact();
    } else {
      FEmptyRange = true;
    }
  } else if (FLinkRltnIdx != 0) {
    if (FFirstIndexInfo.empty()) sizeKeys(FIndexNo);
    // The access is checked as well, because keys built for one index mean nothing to another.
    if (calcLinkRange() && FAccessor->AccessType() == tatIndex && FAccessor->CurrentIndexNo() == FIndexNo)
      FAccessor->SetRange(FIndexNo, reinterpret_cast<PVuvLongIndexInfo>(FFirstIndexInfo.data()),
                          reinterpret_cast<PVuvLongIndexInfo>(FLastIndexInfo.data()));
    else
      FEmptyRange = true;
  } else if (!FFirstIndexInfo.empty()) {
    FAccessor->SetRange(FIndexNo, reinterpret_cast<PVuvLongIndexInfo>(FFirstIndexInfo.data()),
                        reinterpret_cast<PVuvLongIndexInfo>(FLastIndexInfo.data()));
  }
  FAccessor->ToBoT();
}

// Tells whether the range holds exactly the rows that satisfy the bounds, which lets the plan skip
// the condition for them. It reads the values left in the expressions by the last key calculation,
// so it must follow calcBoundRange. It answers for the first index level only, and a doubtful case
// gives false, which costs an evaluation but no correctness.
bool TVuvQueryRelationNode::boundsExact() const {
  TVuvRelation* r = FAccessor->Relation();
  TVuvIndexFile* f = FIndexNo >= 0 ? r->GetIndexFile(FIndexNo) : nullptr;
  const TVuvSortDef* def = f != nullptr ? f->IndexDef() : nullptr;
  if (def == nullptr || def->IsCalculated || def->LevelCount < 1 || def->Items[0].Descending) return false;
  const TVuvSortLevel& level = def->Items[0];
  if (level.ColumnType == kLinkLevelType || r->IsLinkMaskLevel(level)) return false;
  if (level.ColumnNo < 1 || level.ColumnNo > r->ColumnCount()) return false;
  const TVuvColumnDef* column = r->GetColumnDef(level.ColumnNo);
  const std::int16_t type = column->ColumnType();
  if (type != ctDate && !IsWholeNumberType(type)) return false;
  // Below level 4 a null's value bytes take part in the order, and a nullable column without
  // a null byte keeps its nulls as a value: either way nulls lie among the values.
  if (column->HasNullByte() && r->Level() < 4) return false;
  if (column->Nullable() && !column->HasNullByte()) return false;
  for (std::size_t b = 0; b < FBounds.size(); ++b) {
    // With equal bounds the upper one is not calculated: the lower one holds its value.
    TVuvExpression* e = FBounds[b == 1 && FBoundsEqual ? 0 : b];
    if (b >= 2) {
      // A bound on a later level does not cut the range cleanly: from (1, 5) to (3, 7) in index
      // order also includes (2, 9).
      if (e != nullptr) return false;
      continue;
    }
    if (e == nullptr) {
      // Without a lower bound the range starts with the nulls.
      if (b == 0 && column->HasNullByte()) return false;
      continue;
    }
    // The bound's value as the range was just computed from it.
    const TVuvDataType* from = e->DataType();
    if (from == nullptr || from->IsNull(e->ResultValue)) return false;
    const std::int16_t valueType = from->ColumnType();
    if (type == ctDate) {
      if (valueType != ctDate) return false;
    } else if (!IsWholeNumberType(valueType) || !WholeNumberFits(from->GetInteger(e->ResultValue), type)) {
      return false;
    }
  }
  return FBounds.size() >= 2;
}

// Puts the accessor before its first row, so that the right side has no current row while the left
// row is delivered alone. The range is normally left as it is, since the right side was just reset
// for this same left row and will be reset again for the next one.
void TVuvQueryRelationNode::ResetToNullRow() {
  if (FBrowseMode == qbmOuter || FFulltextResult) {
    Reset();
    return;
  }
  FRowNo = 0;
  FExhausted = false;
  FAccessor->ToBoT();
}

// Leaves the relation without a current row. It is used on the left side while unmatched right
// rows are delivered.
void TVuvQueryRelationNode::ToBot() {
  prepareAccess(-1);
  FAccessor->ToBoT();
}

TVuvQueryFindResult TVuvQueryRelationNode::FindNext(std::int32_t CutRltnPos) {
  if (FFixedRecNo > 0) {
    // A fixed record is delivered at most once per reset. An accessor that already stands on it
    // ends the search too.
    if (FAccessor->RecordNo() == FFixedRecNo || FExhausted) return tqfFailure;
    FExhausted = true;
    if (FBrowseMode == qbmOuter && Visited(FFixedRecNo)) return tqfFailure;
    if (FAccessor->GotoRecord(FFixedRecNo) < 0) return tqfFailure;
    FRowNo = FFixedRecNo;
    return tqfSuccess;
  }
  // The refused row depended only on relations before this one, so another row here could not
  // change the outcome. The failure makes the join above move its left side. The leaf is not
  // marked as exhausted, because its rows were skipped and not read to their end.
  if (CutRltnPos < FRltnVectorIdx) return tqfFailure;
  if (FExhausted || FEmptyRange) return tqfFailure;
  TVuvQueryFindResult result;
  for (;;) {
    FLastMove = FAccessor->Next();
    result = moved(FLastMove);
    // The outer pass skips the rows that took part in a join: the bit of the record just reached.
    if (result != tqfSuccess || FBrowseMode != qbmOuter || !Visited(FAccessor->RecordNo())) break;
  }
  if (result != tqfSuccess) {
    FExhausted = true;
    // Only a real error is recorded; reaching the end of the rows leaves the plan's code alone.
    if (result == tqfError) FQueryExecPlan->SetLastErrorCode(FLastMove);
    return result;
  }
  FRowNo = FAccessor->RecordNo();
  return tqfSuccess;
}

// ---- Operator node -----------------------------------------------------------------------

TVuvQueryOperatorNode::TVuvQueryOperatorNode(TVuvQueryExecutionPlan* Plan, std::unique_ptr<TVuvQueryExecNode> Left,
                                             std::unique_ptr<TVuvQueryExecNode> Right, TVuvJoinType Operator)
    : TVuvQueryExecNode(Plan), FLeftOperand(std::move(Left)), FRightOperand(std::move(Right)), FOperator(Operator) {}

TVuvQueryOperatorNode::~TVuvQueryOperatorNode() = default;

// Copies both subtrees deeply, while the ON condition stays a shared pointer that the node does
// not own. Modes and row counters start afresh.
std::unique_ptr<TVuvQueryExecNode> TVuvQueryOperatorNode::Clone() const {
  auto c = std::make_unique<TVuvQueryOperatorNode>(FQueryExecPlan, FLeftOperand->Clone(), FRightOperand->Clone(),
                                                   FOperator);
  c->FRltnVectorIdx = FRltnVectorIdx;
  c->FLeftRltnIdx = FLeftRltnIdx;
  c->FRightRltnIdx = FRightRltnIdx;
  c->FLeftIndexDef = copyDef(FLeftIndexDef.get());
  c->FRightIndexDef = copyDef(FRightIndexDef.get());
  c->FSearchCondition = FSearchCondition;
  return c;
}

String TVuvQueryOperatorNode::GetExpressionText() {
  String op;
  switch (FOperator) {
    case tjtInnerJoin: op = u"IJ "; break;
    case tjtLeftOuterJoin: op = u"LJ "; break;
    case tjtRightOuterJoin: op = u"RJ "; break;
    case tjtFullOuterJoin: op = u"FJ "; break;
    default: break;
  }
  return FLeftOperand->GetExpressionText() + u"\r\n" + op + FRightOperand->GetExpressionText();
}

TVuvQueryRelationNode* TVuvQueryOperatorNode::FindRelation(TVuvRltnIdx RltnIdx) {
  if (TVuvQueryRelationNode* n = FLeftOperand->FindRelation(RltnIdx)) return n;
  return FRightOperand->FindRelation(RltnIdx);
}

std::int16_t TVuvQueryOperatorNode::CheckIndexesOpen() {
  const std::int16_t r = FLeftOperand->CheckIndexesOpen();
  return r != 0 ? r : FRightOperand->CheckIndexesOpen();
}

// A link belongs to a leaf, so an operator has nothing to store.
void TVuvQueryOperatorNode::DefineLink(TVuvIndexNo, TVuvRltnIdx, const TVuvSortDef*) {}

bool TVuvQueryOperatorNode::HasLink(TVuvRltnIdx Left, TVuvRltnIdx Right) {
  if (FOperator != tjtCrossJoin && FLeftRltnIdx != 0 &&
      ((FLeftRltnIdx == Left && FRightRltnIdx == Right) || (FLeftRltnIdx == Right && FRightRltnIdx == Left)))
    return true;
  return FLeftOperand->HasLink(Left, Right) || FRightOperand->HasLink(Left, Right);
}

// Turns a cross join into a linked join. The operands are asked first, so the deepest cross join
// that has the two relations on opposite sides takes the link. A join that already has a type is
// not changed, and false means that no place was found.
bool TVuvQueryOperatorNode::SetLink(TVuvJoinType Operator, TVuvRltnIdx Left, TVuvRltnIdx Right,
                                    const TVuvSortDef* LeftIndexVector, const TVuvSortDef* RightIndexVector) {
  if (FLeftOperand->SetLink(Operator, Left, Right, LeftIndexVector, RightIndexVector)) return true;
  if (FRightOperand->SetLink(Operator, Left, Right, LeftIndexVector, RightIndexVector)) return true;
  if (FOperator != tjtCrossJoin) return false;
  if (FLeftOperand->FindRelation(Left) && FRightOperand->FindRelation(Right)) {
    FOperator = Operator;
    FLeftRltnIdx = Left;
    FRightRltnIdx = Right;
    FLeftIndexDef = copyDef(LeftIndexVector);
    FRightIndexDef = copyDef(RightIndexVector);
    return true;
  }
  if (FLeftOperand->FindRelation(Right) && FRightOperand->FindRelation(Left)) {
    // The relations lie the other way round here, so the type is mirrored along with the ids and
    // key definitions: a left outer link from A to B on a node holding B left and A right becomes
    // a right outer join.
    FOperator = MirrorJoinType(Operator);
    FLeftRltnIdx = Right;
    FRightRltnIdx = Left;
    FLeftIndexDef = copyDef(RightIndexVector);
    FRightIndexDef = copyDef(LeftIndexVector);
    return true;
  }
  return false;
}

// The || stops at the first operand that accepts, so at most one leaf takes the setting. The
// forwarding methods below work alike, and those that pass ownership depend on it, because the
// accepting leaf empties the arguments.
bool TVuvQueryOperatorNode::SetFixedRecord(TVuvRltnIdx RltnIdx, std::int32_t RecNo) {
  return FLeftOperand->SetFixedRecord(RltnIdx, RecNo) || FRightOperand->SetFixedRecord(RltnIdx, RecNo);
}

bool TVuvQueryOperatorNode::SetFilter(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* FirstIndexInfo,
                                      const TVuvLongIndexInfo* LastIndexInfo) {
  return FLeftOperand->SetFilter(RltnIdx, IndexNo, FirstIndexInfo, LastIndexInfo) ||
         FRightOperand->SetFilter(RltnIdx, IndexNo, FirstIndexInfo, LastIndexInfo);
}

bool TVuvQueryOperatorNode::SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions,
                                          std::vector<TVuvExpression*>& Bounds) {
  return FLeftOperand->SetIndexRange(RltnIdx, IndexNo, Expressions, Bounds) ||
         FRightOperand->SetIndexRange(RltnIdx, IndexNo, Expressions, Bounds);
}

bool TVuvQueryOperatorNode::SetIndex(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo) {
  return FLeftOperand->SetIndex(RltnIdx, IndexNo) || FRightOperand->SetIndex(RltnIdx, IndexNo);
}

bool TVuvQueryOperatorNode::SetFulltextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult>& FulltextResult) {
  return FLeftOperand->SetFulltextResult(RltnIdx, FulltextResult) ||
         FRightOperand->SetFulltextResult(RltnIdx, FulltextResult);
}

// Turns the right side's key definition into a concrete index on its leaf, which will then look up
// the values of the left relation's columns. It runs at every plan reset, after the operands
// defined theirs. Depending on the services' option, FindIndex may create a missing index; a
// number outside the real indexes is an error, as the link could not be followed.
void TVuvQueryOperatorNode::DefineLinks() {
  FLeftOperand->DefineLinks();
  FRightOperand->DefineLinks();
  if (FOperator == tjtCrossJoin || !FRightIndexDef || FRightRltnIdx == 0) return;
  TVuvQueryRelationNode* leaf = FRightOperand->FindRelation(FRightRltnIdx);
  if (leaf == nullptr) throw Exception(u"Invalid link");
  TVuvRelation* r = leaf->Accessor()->Relation();
  bool reverse = false;
  const auto options = static_cast<TVuvIndexFindOptions>((1u << tifoNoReverse) | r->Services()->AutoCreateIndexesOption());
  const TVuvSortNo no = r->FindIndex(FRightIndexDef.get(), options, reverse);
  if (no < 0 || no >= kNativeSortNo) throw Exception(u"Could not create index.");
  leaf->DefineLink(no, FLeftRltnIdx, FLeftIndexDef.get());
}

void TVuvQueryOperatorNode::GetRltnIdxVector(std::vector<TVuvRltnIdx>& Vector) {
  FLeftOperand->GetRltnIdxVector(Vector);
  FRightOperand->GetRltnIdxVector(Vector);
}

// Numbers the leaves from left to right and gives an operator the number of its last leaf. In (A
// join B) join C the leaves get 0, 1 and 2, the inner join 1 and the root 2. Cuts are compared
// with these numbers, so they must match the order in FRltnIdxVector.
std::int32_t TVuvQueryOperatorNode::CalcRltnVectorIdx(std::int32_t Next) {
  Next = FLeftOperand->CalcRltnVectorIdx(Next);
  Next = FRightOperand->CalcRltnVectorIdx(Next);
  FRltnVectorIdx = Next - 1;
  return Next;
}

void TVuvQueryOperatorNode::Initialize() {
  FLeftOperand->Initialize();
  FRightOperand->Initialize();
}

// Prepares a new run of this join. The right side's mode is set before its reset, because the mode
// decides what that reset does, and the left side is reset first. FProduced starts again at 0, so
// for an unchanged right side the same number means the same row in each run; the outer pass
// depends on that.
void TVuvQueryOperatorNode::Reset() {
  FRowNo = 0;
  FProduced = 0;
  FNullExtended = false;
  const bool logs = FOperator == tjtRightOuterJoin || FOperator == tjtFullOuterJoin;
  FRightOperand->SwitchMode(logs ? qbmLog : qbmNormal);
  FLeftOperand->Reset();
  FRightOperand->Reset();
}

void TVuvQueryOperatorNode::ToBot() {
  FLeftOperand->ToBot();
  FRightOperand->ToBot();
}

// A join without an ON condition accepts every pair. The set of relations read is dropped, since a
// failed ON test just moves on to the next right row and needs no cut.
bool TVuvQueryOperatorNode::onHolds() {
  if (FSearchCondition == nullptr) return true;
  TVuvRltnIdxSet read{};
  return FSearchCondition->Evaluate(read);
}

// Moves the right side on until a row satisfies the ON condition for the current left row.
// tqfFailure means that the right rows are used up or cut off, and the caller then takes the next
// left row.
TVuvQueryFindResult TVuvQueryOperatorNode::searchRight(std::int32_t CutRltnPos) {
  TVuvQueryExecNode* right = FRightOperand.get();
  if (right->BrowseMode() == qbmLog) {
    if (CutRltnPos < right->FirstRltnPos()) {
      // The cut skips the rest of the right rows for this left row, but an outer join must
      // still learn which of them match: they are tested and marked, not delivered.
      for (;;) {
        const TVuvQueryFindResult r = right->FindNext(kNoCutRltnPos);
        if (r != tqfSuccess) return r;
        if (onHolds()) right->MarkVisited(right->VisitKey());
      }
    }
    // A logging join keeps its row numbering stable: its rows are never cut inside.
    if (dynamic_cast<TVuvQueryOperatorNode*>(right) != nullptr) CutRltnPos = kNoCutRltnPos;
  }
  for (;;) {
    const TVuvQueryFindResult r = right->FindNext(CutRltnPos);
    if (r != tqfSuccess) return r;
    // In the outer pass there is no left row to test against, so the ON condition is not asked.
    if (right->BrowseMode() == qbmOuter || onHolds()) return tqfSuccess;
  }
}

// Delivers the next pair in three stages: the remaining right rows of the current left row, then
// further left rows with the right side reset for each, and at last, if the right side logs, the
// right rows that were never marked. The browse mode of the right side records whether that last
// stage has begun.
TVuvQueryFindResult TVuvQueryOperatorNode::findJoined(std::int32_t CutRltnPos) {
  TVuvQueryExecNode* right = FRightOperand.get();
  TVuvQueryFindResult result = tqfFailure;
  if (right->BrowseMode() == qbmOuter) {
    result = searchRight(CutRltnPos);
  } else {
    // A null-extended left row has no right rows left, and before the first left row there is
    // nothing to continue; both go straight to the next left row.
    if (FLeftOperand->RowNo() > 0 && !FNullExtended) result = searchRight(CutRltnPos);
    while (result == tqfFailure) {
      FNullExtended = false;
      const TVuvQueryFindResult l = FLeftOperand->FindNext(CutRltnPos);
      if (l != tqfSuccess) {
        result = l;
        break;
      }
      // The cut spoke of the row the caller refused; a left row that finds no right row here
      // was refused by nobody, and its next row is read whole.
      CutRltnPos = kNoCutRltnPos;
      // Must come after the left side has moved, because a linked range on the right is calculated
      // from the new left row.
      right->Reset();
      result = searchRight(kNoCutRltnPos);
      // Only a left row that found nothing from the very start of the right side gets here. When a
      // row that already had matches runs out, the search above the loop has failed instead, and
      // the next left row is fetched without a null row in between.
      if (result == tqfFailure && (FOperator == tjtLeftOuterJoin || FOperator == tjtFullOuterJoin)) {
        right->ResetToNullRow();
        FNullExtended = true;
        result = tqfSuccess;
      }
    }
  }
  if (result == tqfSuccess) {
    ++FRowNo;
    ++FProduced;
    if (right->BrowseMode() == qbmLog && !FNullExtended) right->MarkVisited(right->VisitKey());
    return result;
  }
  // An error does not start the outer pass: the logged bits would be incomplete, and matched rows
  // could come out as unmatched.
  if (result == tqfFailure && right->BrowseMode() == qbmLog) {
    // The left side is exhausted: the right rows that never matched come with no left row.
    // This pass starts without a cut, whatever cut ended the joined rows.
    right->SwitchMode(qbmOuter);
    // The left side is put before its first row so that its columns do not show the last left row
    // next to unmatched right rows.
    FLeftOperand->ToBot();
    right->Reset();
    result = searchRight(kNoCutRltnPos);
    if (result == tqfSuccess) {
      ++FRowNo;
      ++FProduced;
    }
  }
  return result;
}

// When this join is the right operand of an outer join, its rows are known by their running number
// FProduced. If rows 1 and 3 were marked while logging, the outer pass produces 1, 2 and 3 again
// and delivers only 2. The inner search runs without a cut, since a skipped row would shift the
// numbers after it.
TVuvQueryFindResult TVuvQueryOperatorNode::FindNext(std::int32_t CutRltnPos) {
  if (FBrowseMode != qbmOuter) return findJoined(CutRltnPos);
  // An outer pass over a join: its rows come in the same order as in the logging pass, and
  // those that took part in a join are passed over.
  if (CutRltnPos < FirstRltnPos()) return tqfFailure;
  for (;;) {
    const TVuvQueryFindResult r = findJoined(kNoCutRltnPos);
    if (r != tqfSuccess || !Visited(FProduced)) return r;
  }
}

// ======================================================================================
// Plan
// ======================================================================================

TVuvQueryExecutionPlan::TVuvQueryExecutionPlan(TVuvCatalog* Catalog) : FCatalog(Catalog) {}

TVuvQueryExecutionPlan::~TVuvQueryExecutionPlan() = default;

// Copies the tree but keeps the context and the accessors, so moving through one plan also moves
// the rows the other one sees. The clones are first made with the source's plan pointer, and the
// walk below, on a stack of its own, redirects every node.
std::unique_ptr<TVuvQueryExecutionPlan> TVuvQueryExecutionPlan::CreateCopy(const TVuvQueryExecutionPlan& Source) {
  auto p = std::make_unique<TVuvQueryExecutionPlan>(Source.FCatalog);
  p->FContext = Source.FContext;
  if (Source.FRelationTree) {
    p->FRelationTree = Source.FRelationTree->Clone();
    std::vector<TVuvQueryExecNode*> pending{p->FRelationTree.get()};
    // The clones belong to the new plan.
    while (!pending.empty()) {
      TVuvQueryExecNode* n = pending.back();
      pending.pop_back();
      n->FQueryExecPlan = p.get();
      if (auto* op = dynamic_cast<TVuvQueryOperatorNode*>(n)) {
        pending.push_back(op->FLeftOperand.get());
        pending.push_back(op->FRightOperand.get());
      }
    }
  }
  p->FRltnIdxVector = Source.FRltnIdxVector;
  p->FLeafCount = Source.FLeafCount;
  p->FSelectionTokens = Source.FSelectionTokens;
  return p;
}

// Drops the previous tree and starts a new one. The calls that follow work in postfix order:
// AddRelation pushes a leaf, AddOperator replaces the top two nodes by their join, and EndBuild
// expects a single node to remain.
void TVuvQueryExecutionPlan::BeginBuild(TVuvAccessorSet* Context) {
  FContext = Context;
  FSearchConditionRanges.clear();
  FRelationTree.reset();
  FBuildingStack.clear();
  // A join of a few relations never holds more nodes at once than this: the stack is made once.
  FBuildingStack.reserve(4);
  FRltnIdxVector.fill(0);
  FLeafCount = 0;
}

void TVuvQueryExecutionPlan::AddRelation(TVuvRltnIdx RltnIdx) {
  TVuvAccessor* a = FContext ? FContext->GetAccessor(RltnIdx) : nullptr;
  if (a == nullptr) throw EVuvEngine(engine::errUnknownIdentifier, {IntToStr(RltnIdx)});
  FBuildingStack.push_back(std::make_unique<TVuvQueryRelationNode>(this, FCatalog, a));
}

std::unique_ptr<TVuvQueryExecNode> TVuvQueryExecutionPlan::pop() {
  if (FBuildingStack.empty()) throw Exception(u"Invalid link");
  auto n = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  return n;
}

// The right operand was pushed last, so it is popped first.
void TVuvQueryExecutionPlan::AddOperator(TVuvJoinType JoinType, TVuvSearchCondition* SearchCondition) {
  auto right = pop();
  auto left = pop();
  auto op = std::make_unique<TVuvQueryOperatorNode>(this, std::move(left), std::move(right), JoinType);
  op->FSearchCondition = SearchCondition;
  FBuildingStack.push_back(std::move(op));
}

void TVuvQueryExecutionPlan::AddOperator(TVuvJoinType JoinType, TVuvRltnIdx LeftRltnIdx, TVuvRltnIdx RightRltnIdx,
                                         const TVuvSortDef* LeftIndexVector, const TVuvSortDef* RightIndexVector) {
  AddOperator(JoinType, LeftRltnIdx, RightRltnIdx, copyDef(LeftIndexVector), copyDef(RightIndexVector));
}

void TVuvQueryExecutionPlan::AddOperator(TVuvJoinType JoinType, TVuvRltnIdx LeftRltnIdx, TVuvRltnIdx RightRltnIdx,
                                         std::unique_ptr<TVuvSortDef> LeftIndexVector,
                                         std::unique_ptr<TVuvSortDef> RightIndexVector) {
  if (FBuildingStack.size() < 2) throw Exception(u"Invalid link");
  TVuvQueryExecNode* l = FBuildingStack[FBuildingStack.size() - 2].get();
  TVuvQueryExecNode* r = FBuildingStack.back().get();
  // The ids may be given in either order, but the stack order of the nodes decides which side is
  // left. The ids and key definitions are swapped together to fit it, so that FLeftRltnIdx names a
  // relation of the left operand.
  if (!(l->FindRelation(LeftRltnIdx) && r->FindRelation(RightRltnIdx))) {
    if (!(l->FindRelation(RightRltnIdx) && r->FindRelation(LeftRltnIdx))) throw Exception(u"Invalid link");
    std::swap(LeftRltnIdx, RightRltnIdx);
    std::swap(LeftIndexVector, RightIndexVector);
  }
  auto right = pop();
  auto left = pop();
  auto op = std::make_unique<TVuvQueryOperatorNode>(this, std::move(left), std::move(right), JoinType);
  op->FLeftRltnIdx = LeftRltnIdx;
  op->FRightRltnIdx = RightRltnIdx;
  op->FLeftIndexDef = std::move(LeftIndexVector);
  op->FRightIndexDef = std::move(RightIndexVector);
  FBuildingStack.push_back(std::move(op));
}

// Makes the finished tree usable: it checks the indexes, records the leaves in left-to-right order
// and numbers the nodes for the cuts. If the stack does not hold exactly one node, it is cleared
// before the exception, so no half-built nodes stay behind.
void TVuvQueryExecutionPlan::EndBuild() {
  if (FBuildingStack.size() != 1) {
    FBuildingStack.clear();
    throw Exception(u"Invalid link");
  }
  FRelationTree = pop();
  if (FRelationTree->CheckIndexesOpen() != 0) throw Exception(u"Could not open indexes.");
  // The leaves are gathered in a vector kept for the thread: every preparation builds a plan.
  thread_local std::vector<TVuvRltnIdx> leaves;
  leaves.clear();
  FRelationTree->GetRltnIdxVector(leaves);
  FRltnIdxVector.fill(0);
  for (std::size_t i = 0; i < leaves.size() && i < FRltnIdxVector.size(); ++i) FRltnIdxVector[i] = leaves[i];
  FLeafCount = static_cast<std::int32_t>(leaves.size());
  FRelationTree->CalcRltnVectorIdx(0);
}

void TVuvQueryExecutionPlan::InitFromRelation(TVuvAccessorSet* Context, TVuvRltnIdx RltnIdx) {
  BeginBuild(Context);
  AddRelation(RltnIdx);
  EndBuild();
}

// Joins a relation with its descendants, depth first. For P with the children A and C, and B below
// A, the result is (P join (A join B)) join C with the leaf order P, A, B, C. The relation is
// taken out of Remaining before its children are visited, so none is added twice.
void TVuvQueryExecutionPlan::addSubtree(TVuvAdlModel* AdlModel, TVuvRltnIdx RltnIdx, TVuvRltnIdxSet& Remaining) {
  AddRelation(RltnIdx);
  ExcludeRltnIdx(Remaining, RltnIdx);
  // The members still remaining, read again after each child's subtree took its own.
  for (int child = NextRltnIdxInSet(Remaining, 1); child != 0; child = NextRltnIdxInSet(Remaining, child + 1)) {
    if (AdlModel->GetParentRltnIdx(static_cast<TVuvRltnIdx>(child)) != RltnIdx) continue;
    const auto c = static_cast<TVuvRltnIdx>(child);
    addSubtree(AdlModel, c, Remaining);
    std::unique_ptr<TVuvSortDef> own = AdlModel->GetOwnLinkIndexVector(c);
    std::unique_ptr<TVuvSortDef> parent = AdlModel->GetParentLinkIndexVector(c);
    if (!own || !parent) throw Exception(u"Invalid link");
    // The parent's side is always the left operand, so a left outer join keeps parent rows that
    // have no child rows.
    const TVuvJoinType type = RltnIdxInSet(AdlModel->OuterRelations(), c) ? tjtLeftOuterJoin : tjtInnerJoin;
    AddOperator(type, RltnIdx, c, std::move(parent), std::move(own));
  }
}

void TVuvQueryExecutionPlan::InitFromAdlModel(TVuvAdlModel* AdlModel, TVuvAccessorSet* Context,
                                              const TVuvRltnIdxSet& UsedRelations) {
  BeginBuild(Context);
  TVuvRltnIdxSet remaining = FCatalog->AllFiles(AdlModel, UsedRelations);
  const TVuvRltnIdx primary = AdlModel->PrimaryRltnIdx();
  addSubtree(AdlModel, primary, remaining);
  // Relations not reachable from the primary one by parent links are cross joined at the end. Each
  // loop step reads the reduced set again.
  for (int i = NextRltnIdxInSet(remaining, 1); i != 0; i = NextRltnIdxInSet(remaining, i + 1)) {
    ExcludeRltnIdx(remaining, i);
    AddRelation(static_cast<TVuvRltnIdx>(i));
    AddOperator(tjtCrossJoin, nullptr);
  }
  EndBuild();
  // The context gets the leaf order only after EndBuild, which fills the vector.
  Context->SetOrder(FRltnIdxVector);
}

void TVuvQueryExecutionPlan::Initialize() {
  FRowAccessCount = 0;
  if (!FRelationTree) return;
  if (FRelationTree->CheckIndexesOpen() != 0) throw Exception(u"Could not open indexes.");
  FRelationTree->DefineLinks();
  FRelationTree->Initialize();
}

void TVuvQueryExecutionPlan::Reset() {
  FLastErrorCode = 0;
  // The count moves before Initialize, so that leaves notice that their cached link and bound data
  // is out of date. 0 is skipped when the counter wraps round, because the leaves use 0 for
  // nothing cached.
  if (++FResetCount == 0) FResetCount = 1;
  Initialize();
  if (FRelationTree) FRelationTree->Reset();
  FSearchConditionRanges.clear();
  FRowsHeldByRange = 0;
  for (TVuvRltnIdx idx : FSearchConditionRltnIdxs) {
    TVuvQueryRelationNode* ranged = FRelationTree ? FRelationTree->FindRelation(idx) : nullptr;
    // One relation that is not in the tree spoils the whole list: with an empty list the ranges
    // never count as holding the condition, and it is evaluated for each row.
    if (ranged == nullptr) {
      FSearchConditionRanges.clear();
      break;
    }
    FSearchConditionRanges.push_back(ranged);
  }
  FSearchConditionHeld = rangesHoldCondition();
}

bool TVuvQueryExecutionPlan::rangesHoldCondition() const {
  // A leaf's range is computed at its reset, from the rows of the leaves before it as they
  // stand until it is reset again: whether it is exact holds for each of its rows.
  if (FSearchConditionRanges.empty()) return false;
  for (const TVuvQueryRelationNode* n : FSearchConditionRanges)
    if (!n->RangeIsExact()) return false;
  return true;
}

// Fetches rows until one is accepted. The search condition decides if there is one, and the filter
// is used only without it. False stands for the end as well as for an error; FLastFindResult keeps
// the difference.
bool TVuvQueryExecutionPlan::FindNext() {
  std::int32_t cut = kNoCutRltnPos;
  if (!FRelationTree) return false;
  for (;;) {
    FLastFindResult = FRelationTree->FindNext(cut);
    if (FLastFindResult != tqfSuccess) return false;
    ++FRowAccessCount;
    if (FOnNeedOuterReferences) FOnNeedOuterReferences();
    TVuvRltnIdxSet read{};
    bool accepted = true;
    if (FSearchCondition != nullptr) {
      // Asked again for each row, because an inner leaf gets a new range with every outer row, and
      // that range may be exact for one of them and not for the next.
      if (rangesHoldCondition()) ++FRowsHeldByRange;
      // With one relation a failure always goes back to it: the condition's truth alone, without
      // gathering the relations that decided it.
      else if (FLeafCount == 1) accepted = FSearchCondition->Evaluate();
      else accepted = FSearchCondition->Evaluate(read);
    } else if (FFilter != nullptr) {
      accepted = FFilter->Evaluate(read);
    }
    if (accepted) return true;
    // Back to the deepest relation the failure depended on.
    cut = 0;
    for (std::int32_t i = 0; i < FLeafCount; ++i)
      if (RltnIdxInSet(read, FRltnIdxVector[static_cast<std::size_t>(i)])) cut = i;
  }
}

TVuvAccessor* TVuvQueryExecutionPlan::GetAccessor(TVuvRltnIdx RltnIdx) const {
  TVuvQueryRelationNode* n = FRelationTree ? FRelationTree->FindRelation(RltnIdx) : nullptr;
  return n ? n->Accessor() : nullptr;
}

std::int32_t TVuvQueryExecutionPlan::GetRltnPos(TVuvRltnIdx RltnIdx) const {
  for (std::int32_t i = 0; i < FLeafCount; ++i)
    if (FRltnIdxVector[static_cast<std::size_t>(i)] == RltnIdx) return i;
  return -1;
}

// Index counts the accessors of the context, not the leaves of the tree as in GetRltnPos. 0 means
// that there is none at that place.
TVuvRltnIdx TVuvQueryExecutionPlan::GetRltnIdx(std::int32_t Index) const {
  TVuvAccessor* a = FContext ? FContext->GetAccessorAt(Index) : nullptr;
  return a ? a->RltnIdx() : 0;
}

std::int32_t TVuvQueryExecutionPlan::RltnIdxCount() const { return FContext ? FContext->AccessorCount() : 0; }

TVuvRltnIdxSet TVuvQueryExecutionPlan::RltnIdxSet() const { return FContext ? FContext->RltnIdxSet() : TVuvRltnIdxSet{}; }

bool TVuvQueryExecutionPlan::HasLink(TVuvRltnIdx Left, TVuvRltnIdx Right) const {
  return FRelationTree && FRelationTree->HasLink(Left, Right);
}

bool TVuvQueryExecutionPlan::SetLink(TVuvJoinType Operator, TVuvRltnIdx Left, TVuvRltnIdx Right,
                                     const TVuvSortDef* LeftIndexVector, const TVuvSortDef* RightIndexVector) {
  return FRelationTree && FRelationTree->SetLink(Operator, Left, Right, LeftIndexVector, RightIndexVector);
}

bool TVuvQueryExecutionPlan::SetFixedRecord(TVuvRltnIdx RltnIdx, std::int32_t RecNo) {
  return FRelationTree && FRelationTree->SetFixedRecord(RltnIdx, RecNo);
}

bool TVuvQueryExecutionPlan::SetFilter(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, const TVuvLongIndexInfo* FirstIndexInfo,
                                       const TVuvLongIndexInfo* LastIndexInfo) {
  return FRelationTree && FRelationTree->SetFilter(RltnIdx, IndexNo, FirstIndexInfo, LastIndexInfo);
}

bool TVuvQueryExecutionPlan::SetIndex(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo) {
  return FRelationTree && FRelationTree->SetIndex(RltnIdx, IndexNo);
}

// Uses the expressions themselves as bounds, in their order, so the array has to hold lower and
// upper bounds in turn. The raw pointers stay valid when a leaf takes the array over, as moving it
// leaves the expressions where they are.
bool TVuvQueryExecutionPlan::SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions) {
  std::vector<TVuvExpression*> bounds;
  bounds.reserve(Expressions.size());
  for (const auto& e : Expressions) bounds.push_back(e.get());
  return SetIndexRange(RltnIdx, IndexNo, Expressions, bounds);
}

bool TVuvQueryExecutionPlan::SetIndexRange(TVuvRltnIdx RltnIdx, TVuvIndexNo IndexNo, TVuvExpressionArray& Expressions,
                                           std::vector<TVuvExpression*>& Bounds) {
  const bool taken = FRelationTree && FRelationTree->SetIndexRange(RltnIdx, IndexNo, Expressions, Bounds);
  // Both containers are empty afterwards, whether or not a leaf took them. Expressions that nobody
  // took are destroyed here, so the caller must not use pointers to them after a false result.
  Expressions.clear();
  Bounds.clear();
  return taken;
}

// Ownership passes to this call: if no leaf accepts the result, it is destroyed on return.
bool TVuvQueryExecutionPlan::SetFulltextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult> FulltextResult) {
  return FRelationTree && FRelationTree->SetFulltextResult(RltnIdx, FulltextResult);
}

String TVuvQueryExecutionPlan::GetExpressionText() const {
  return FRelationTree ? FRelationTree->GetExpressionText() : String();
}
