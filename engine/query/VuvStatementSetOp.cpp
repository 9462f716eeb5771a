// Set operations: UNION, EXCEPT and INTERSECT. Every operand that is more than a plain table
// runs as a sub-command of its own, so at execution both operands are relations; the result is
// a temporary table with one column per mapped column pair, filled by copying (UNION) or by
// looking each left row up among the right operand's rows (EXCEPT, INTERSECT).

#include <algorithm>
#include <functional>
#include <cstring>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"

namespace {

constexpr std::int16_t kResultLevel = 6;
constexpr std::uint16_t kMaxMappedColumns = 1000;
// The name a split operand's place carries until it is renamed to the sub-command's result.
const char16_t* const kSplitPlace = u"SplitQuery";

std::unique_ptr<TVuvSqlTableSimplePrimitive> splitPlace() {
  return std::make_unique<TVuvSqlTableSimplePrimitive>(kSplitPlace);
}

// Memo, blob, relation and wide-memo columns take no part in a key: rows that differ only
// there count as equal.
bool isIndexable(std::int16_t ColumnType) {
  return ColumnType != ctMemo && ColumnType != ctBlob && ColumnType != ctRelation && ColumnType != ctWideMemo;
}

String enumValueList(const TVuvDataType* Type) {
  String s;
  if (auto* e = dynamic_cast<const TVuvEnumType*>(Type))
    for (const TVuvEnumItem& item : e->Items()) s += (s.empty() ? u"" : u",") + item.Name;
  return s;
}

bool isStringType(std::int16_t Code) { return Code == ctString || Code == ctWideString; }

// Whether a column built on Model can take the values of Other.
bool accepts(const TVuvColumnDef* Model, const TVuvColumnDef* Other) {
  const std::int16_t other = Other->ColumnType();
  switch (Model->ColumnType()) {
    case ctEnum: return other == ctEnum && enumValueList(Model->DataType) == enumValueList(Other->DataType);
    case ctRecordId: return other == ctSmallInt || other == ctByte || other == ctRecordId || other == ctInteger;
    case ctLink:
    case ctRelation: return true;
    case ctBlob: return other == ctBlob;
    default: return TVuvDataType::CanConvert(Other->DataType, Model->DataType, false);
  }
}

// The result column of one mapped pair, built on the model column (the one that takes the
// other's values): its name and options, nullable when either column is.
std::unique_ptr<TVuvColumnDef> mergedColumn(const TVuvColumnDef* Model, const TVuvColumnDef* Other) {
  const bool nullable = Model->Nullable() || Other->Nullable();
  const std::int16_t code = Model->ColumnType();
  const std::int16_t other = Other->ColumnType();
  const TVuvDataType* type = nullptr;
  String collation;
  if (isStringType(code) && isStringType(other)) {
    auto* m = static_cast<const TVuvStringType*>(Model->DataType);
    auto* o = static_cast<const TVuvStringType*>(Other->DataType);
    collation = m->CollationName();
    type = TVuvDataType::GetStringType(code, nullable, std::max(m->MaxLength(), o->MaxLength()), collation,
                                       kResultLevel);
  } else if (code == ctFloat && other == ctFloat) {
    auto* m = static_cast<const TVuvFloatType*>(Model->DataType);
    auto* o = static_cast<const TVuvFloatType*>(Other->DataType);
    type = TVuvDataType::GetFloatType(ctFloat, nullable, std::max(m->Scale(), o->Scale()), kResultLevel);
  } else if (code == ctRecordId) {
    type = TVuvDataType::GetDataType(ctInteger, nullable, kResultLevel);
  } else if (code == ctRelation) {
    type = TVuvDataType::GetStringType(ctWideString, true, 255, String(), kResultLevel);
  } else if (code == ctTime && other == ctTime) {
    auto* m = static_cast<const TVuvDateTimeType*>(Model->DataType);
    auto* o = static_cast<const TVuvDateTimeType*>(Other->DataType);
    type = TVuvDataType::GetDateTimeType(ctTime, nullable, std::max(m->Precision(), o->Precision()), kResultLevel);
  }
  std::unique_ptr<TVuvColumnDef> def;
  if (type == nullptr) {
    def = Model->Clone();
  } else if (isStringType(type->ColumnType())) {
    def = TVuvColumnDef::CreateStringColumnDef(Model->Name, type, Model->Options, collation);
  } else {
    // A record-id column's own options (its index text, its start) mean nothing here.
    def = TVuvColumnDef::CreateColumnDef(Model->Name, type, code == ctRecordId ? 0u : Model->Options);
  }
  def->SetTableLevel(kResultLevel);
  def->SetNullable(nullable || TVuvColumnDef::MayBeNullable(def->ColumnType(), kResultLevel), kResultLevel);
  def->BaseRltnIdx = 0;
  def->BaseFieldNo = 0;
  return def;
}

// Pairs the columns of the two operands with the result's positions 1, 2, ...: raises 57 for
// operands of different width without CORRESPONDING, 50 for a corresponding name one of them
// lacks.
void mapColumns(TVuvRelation* Left, TVuvRelation* Right, const TStringList* Corresponding,
                TVuvTransferVector& LeftMap, TVuvTransferVector& RightMap) {
  LeftMap.Size = 0;
  RightMap.Size = 0;
  auto add = [&](std::int16_t L, std::int16_t R) {
    if (LeftMap.Size >= kMaxMappedColumns) throw EVuvEngine(engine::errNotSupported, {String(u"More than 1000 columns")});
    const auto k = LeftMap.Size;
    LeftMap.FieldNos[0][k] = L;
    RightMap.FieldNos[0][k] = R;
    LeftMap.FieldNos[1][k] = RightMap.FieldNos[1][k] = static_cast<std::int16_t>(k + 1);
    ++LeftMap.Size;
    ++RightMap.Size;
  };
  if (Corresponding == nullptr) {
    if (Left->ColumnCount() != Right->ColumnCount()) throw EVuvEngine(engine::errColumnCountMismatch);
    for (std::int16_t c = 1; c <= Left->ColumnCount(); ++c) add(c, c);
  } else if (Corresponding->Count() > 0) {
    for (int i = 0; i < Corresponding->Count(); ++i) {
      const String& name = Corresponding->Get(i);
      const std::int16_t l = Left->FindColumn(name, false);
      const std::int16_t r = Right->FindColumn(name, false);
      if (l <= 0 || r <= 0) throw EVuvEngine(engine::errUnknownIdentifier, {name});
      add(l, r);
    }
  } else {
    for (std::int16_t c = 1; c <= Left->ColumnCount(); ++c) {
      const String name = Left->GetColumnDef(c)->Name;
      const std::int16_t r = Right->FindColumn(name, false);
      if (r <= 0) throw EVuvEngine(engine::errUnknownIdentifier, {name});
      add(c, r);
    }
  }
}

// The operands of the query's outermost set operation, with its ALL flag and CORRESPONDING
// list.
struct TSetOperands {
  TVuvSqlTablePrimitive* Left = nullptr;
  TVuvSqlTablePrimitive* Right = nullptr;
  bool All = false;
  const TStringList* Corresponding = nullptr;
};

TSetOperands setOperands(TVuvSqlTableExpression* E) {
  TSetOperands o;
  TVuvSqlTableTerm* term = E->TableTerm();
  o.Left = term->TablePrimitive();
  if (E->TableExpression() != nullptr) {
    o.Right = E->TableExpression()->TableTerm()->TablePrimitive();
    o.All = E->WithDuplicates();
    o.Corresponding = E->CorrespondingFields();
  } else {
    o.Right = term->TableTerm()->TablePrimitive();
    o.All = term->WithDuplicates();
    o.Corresponding = term->CorrespondingFields();
  }
  return o;
}

// The query an operand moved out of the tree becomes: a parenthesised table expression gives
// that expression, anything else a query of one term.
std::unique_ptr<TVuvSqlTableExpression> operandExpression(std::unique_ptr<TVuvSqlTablePrimitive> Primitive) {
  if (auto* p = dynamic_cast<TVuvSqlTableSimplePrimitive*>(Primitive.get()); p && p->TableName().empty())
    if (auto e = p->DetachTableExpression()) return e;
  return TVuvSqlTableExpression::CreatePrimitive(std::move(Primitive));
}

// Copies share a comparison's sub-query until a statement takes it over; the kept copy of the
// tree gets sub-queries of its own, so that taking the working tree's over leaves it whole.
class TSubQueryCollector : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    if (auto* c = dynamic_cast<TVuvSqlSubQueryComparison*>(Node)) Found.push_back(c);
    return true;
  }
  std::vector<TVuvSqlSubQueryComparison*> Found;
};

template <class N>
void ownSubQueries(N* Node) {
  TSubQueryCollector collector;
  Node->TraverseDepthFirst(&collector);
  for (TVuvSqlSubQueryComparison* c : collector.Found) {
    if (c->SubQuery() == nullptr) continue;
    std::unique_ptr<TVuvSqlQuery> copy = c->SubQuery()->Clone();
    ownSubQueries(copy.get());
    c->SetSubQuery(std::move(copy));
  }
}

}  // namespace

bool TVuvCommand::conditionHoldsSubQuery(TVuvSearchCondition* Condition) {
  if (Condition == nullptr) return false;
  TSubQueryCollector collector;
  Condition->TraverseDepthFirst(&collector);
  for (TVuvSqlSubQueryComparison* c : collector.Found)
    if (c->SubQuery() != nullptr) return true;
  return false;
}

std::unique_ptr<TVuvSearchCondition> TVuvCommand::writtenCopy(TVuvSearchCondition* Condition) {
  std::unique_ptr<TVuvSearchCondition> copy = Condition->Clone();
  ownSubQueries(copy.get());
  return copy;
}

std::unique_ptr<TVuvSqlQuery> TVuvCommand::writtenCopy(TVuvSqlQuery* Query) {
  std::unique_ptr<TVuvSqlQuery> copy = Query->Clone();
  ownSubQueries(copy.get());
  return copy;
}

namespace VuvStatement {

std::int16_t TVuvQuery::splitSetOperation() {
  keepWrittenTree();
  TVuvSqlTableExpression* e = SqlQuery()->TableExpression();
  auto split = [this](std::unique_ptr<TVuvSqlTableExpression> Operand) {
    AddSubCommand(std::make_unique<TVuvSqlQuery>(FCatalog, std::move(Operand)), FSqlCommand.get());
  };
  TVuvSqlTableTerm* term = e->TableTerm();
  if (e->TableExpression() != nullptr) {
    // UNION or EXCEPT: the first term (by its primitive when it is a single one), then the
    // second table expression (by its primitive when it is one term of one primitive).
    if (!term->IsTrivial()) {
      if (term->TableTerm() == nullptr)
        split(operandExpression(term->ReplaceTablePrimitive(splitPlace())));
      else
        split(std::make_unique<TVuvSqlTableExpression>(e->ReplaceTableTerm(std::make_unique<TVuvSqlTableTerm>(splitPlace()))));
    }
    TVuvSqlTableExpression* second = e->TableExpression();
    if (!second->IsTrivial()) {
      if (second->TableExpression() == nullptr && second->TableTerm()->TableTerm() == nullptr)
        split(operandExpression(second->TableTerm()->ReplaceTablePrimitive(splitPlace())));
      else
        split(e->ReplaceTableExpression(TVuvSqlTableExpression::CreatePrimitive(splitPlace())));
    }
  } else {
    // INTERSECT: the first primitive, then the second term.
    if (!term->TablePrimitive()->IsTrivial()) split(operandExpression(term->ReplaceTablePrimitive(splitPlace())));
    TVuvSqlTableTerm* second = term->TableTerm();
    if (!second->IsTrivial()) {
      if (second->TableTerm() == nullptr)
        split(operandExpression(second->ReplaceTablePrimitive(splitPlace())));
      else
        split(std::make_unique<TVuvSqlTableExpression>(term->ReplaceTableTerm(std::make_unique<TVuvSqlTableTerm>(splitPlace()))));
    }
  }
  return 0;
}

void TVuvQuery::keepWrittenTree() {
  if (FWrittenTree) restoreWrittenTree();
  FWrittenTree = SqlQuery()->TableExpression()->Clone();
  ownSubQueries(FWrittenTree.get());
}

void TVuvQuery::restoreWrittenTree() {
  if (!FWrittenTree) return;
  TVuvSqlTableExpression* e = SqlQuery()->TableExpression();
  static_cast<void>(e->ReplaceTableTerm(FWrittenTree->ReplaceTableTerm(nullptr)));
  static_cast<void>(e->ReplaceTableExpression(FWrittenTree->ReplaceTableExpression(nullptr)));
  FWrittenTree.reset();
}

void TVuvQuery::renameSetOperands() {
  std::int32_t counter = 0;
  std::function<void(TVuvSqlTableExpression*)> walk = [&](TVuvSqlTableExpression* E) {
    for (TVuvSqlTableTerm* t = E->TableTerm(); t != nullptr; t = t->TableTerm())
      if (auto* p = dynamic_cast<TVuvSqlTableSimplePrimitive*>(t->TablePrimitive()); p && p->TableName() == kSplitPlace)
        p->SetTableName(GetSubResultName(counter++));
    if (E->TableExpression() != nullptr) walk(E->TableExpression());
  };
  walk(SqlQuery()->TableExpression());
}

std::int16_t TVuvQuery::openSetOperands() {
  // A plain table is read under an alias relation of its own; an operand that a sub-command
  // computed is read where that command left it (its result is the statement's own, written
  // while the statement runs, so it takes no part in the statement's locks).
  std::int32_t split = 0;
  std::function<std::int16_t(TVuvSqlTableExpression*)> walk = [&](TVuvSqlTableExpression* E) -> std::int16_t {
    for (TVuvSqlTableTerm* t = E->TableTerm(); t != nullptr; t = t->TableTerm()) {
      auto* p = dynamic_cast<TVuvSqlTableSimplePrimitive*>(t->TablePrimitive());
      if (p == nullptr || p->TableName().empty()) return -1;
      if (split < SubCommandCount() && p->TableName() == GetSubResultName(split)) {
        ++split;
        p->SetInternalName(p->TableName());
        continue;
      }
      const TVuvRltnIdx alias = openTable(p->InternalName());
      if (alias <= 0) return alias < 0 ? static_cast<std::int16_t>(alias) : recordError(engine::errTableNotFound, p->TableName());
      p->SetInternalName(FCatalog->GetRelation(alias)->Name());
    }
    return E->TableExpression() != nullptr ? walk(E->TableExpression()) : 0;
  };
  const std::int16_t r = walk(SqlQuery()->TableExpression());
  if (r < 0) return r;
  makeContext();
  // The used relations in ascending order, found a word of the set at a time.
  for (int i = NextRltnIdxInSet(FUsedRelations, 1); i > 0; i = NextRltnIdxInSet(FUsedRelations, i + 1))
    static_cast<void>(FAccessors->AddAccessor(
        std::make_unique<TVuvAccessor>(FCatalog->GetRelation(static_cast<TVuvRltnIdx>(i)), u"Statement_Context")));
  return 0;
}

// The distinct rows a UNION has kept so far, by the bytes of their keys: the key's fixed-size
// levels with each null byte made 0 or 1 and a null's value bytes cleared, so that equal keys
// have equal bytes. The keys lie one after another in one buffer, found through an open
// hash table of their numbers. Both live in the query between executions (taken over here
// and given back at the end), sized at the start for the rows the operands hold.
struct TVuvQuery::TSeenRows {
  TVuvRelation* Result = nullptr;
  const TVuvSortDef* Key = nullptr;
  std::int32_t Limit = 0;
  bool GivenUp = false;  // the result's unique index took over
  std::size_t KeyBytes = 0;
  std::vector<std::uint8_t> Buffer;  // one key being made
  std::vector<std::uint8_t> Keys;    // every kept key
  std::vector<std::uint32_t> Slots;  // key number + 1, or 0 for a free slot
  std::size_t Count = 0;
  std::vector<std::uint8_t>& KeysHome;
  std::vector<std::uint32_t>& SlotsHome;
  // Where each level's column lies in a record of the result (at level 6 its null byte, when
  // it has one, is its first byte).
  struct TPiece {
    std::int32_t Position;
    std::size_t Size;
    bool NullByte;
  };
  std::vector<TPiece> Pieces;

  TSeenRows(TVuvRelation* R, const TVuvSortDef* K, std::int32_t L, std::vector<std::uint8_t>& KeyStore,
            std::vector<std::uint32_t>& SlotStore, std::int64_t Expected)
      : Result(R), Key(K), Limit(L), KeysHome(KeyStore), SlotsHome(SlotStore) {
    for (int i = 0; i < K->LevelCount; ++i) {
      const TVuvColumnDef* c = R->GetColumnDef(K->Items[i].ColumnNo);
      Pieces.push_back({c->Position, static_cast<std::size_t>(c->Size), c->HasNullByte()});
      KeyBytes += static_cast<std::size_t>(c->Size);
    }
    Buffer.assign(KeyBytes + 16, 0);
    Keys.swap(KeysHome);
    Slots.swap(SlotsHome);
    Keys.clear();
    // More keys than the limit are never kept: the result's unique index takes over there.
    const std::size_t rows = static_cast<std::size_t>(std::clamp<std::int64_t>(Expected, 0, std::int64_t(L) + 1));
    std::size_t slots = 1024;
    while (slots < rows * 2 + 2) slots *= 2;
    if (Slots.size() < slots) Slots.assign(slots, 0);
    else std::fill(Slots.begin(), Slots.end(), 0);
    Keys.reserve(rows * KeyBytes);
  }
  ~TSeenRows() {
    Keys.swap(KeysHome);
    Slots.swap(SlotsHome);
  }
  TSeenRows(const TSeenRows&) = delete;
  TSeenRows& operator=(const TSeenRows&) = delete;
  std::size_t size() const { return Count; }
  void clear() {
    Keys.clear();
    Slots.assign(Slots.size(), 0);
    Count = 0;
  }
  // Eight bytes at a time, each word mixed in by a multiplication, the tail padded with zeroes.
  std::uint64_t hashOf(const std::uint8_t* P) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ KeyBytes;
    std::size_t i = 0;
    for (; i + 8 <= KeyBytes; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, P + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    if (i < KeyBytes) {
      std::uint64_t w = 0;
      std::memcpy(&w, P + i, KeyBytes - i);
      h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
      h ^= h >> 32;
    }
    return h ^ (h >> 29);
  }
  const std::uint8_t* keyAt(std::uint32_t Number) const { return Keys.data() + static_cast<std::size_t>(Number) * KeyBytes; }
  void grow() {
    std::vector<std::uint32_t> slots(Slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t n = 0; n < Count; ++n) {
      std::size_t i = hashOf(keyAt(n)) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = n + 1;
    }
    Slots.swap(slots);
  }
  // Whether the record's key is new (and now kept). The key is the stored bytes of its
  // columns one after another (each column's whole size, as the key's level), a null byte made
  // 0 or 1 and a null's value bytes cleared: the columns' types compare equal exactly when
  // their bytes do.
  bool firstTime(const std::uint8_t* Record) {
    std::uint8_t* p = Buffer.data();
    for (const TPiece& piece : Pieces) {
      std::memcpy(p, Record + piece.Position, piece.Size);
      if (piece.NullByte) {
        if (p[0] == 0) std::fill(p + 1, p + piece.Size, 0);
        else p[0] = 1;
      }
      p += piece.Size;
    }
    const std::uint8_t* k = Buffer.data();
    const std::size_t mask = Slots.size() - 1;
    std::size_t i = hashOf(k) & mask;
    for (; Slots[i] != 0; i = (i + 1) & mask)
      if (std::memcmp(keyAt(Slots[i] - 1), k, KeyBytes) == 0) return false;
    Keys.insert(Keys.end(), k, k + KeyBytes);
    Slots[i] = static_cast<std::uint32_t>(++Count);
    if (Count * 2 > Slots.size()) grow();
    return true;
  }
};

namespace {

// Types whose stored value bytes compare equal exactly when the values do (no collation, no
// negative zero).
bool comparedByBytes(std::int16_t ColumnType) {
  switch (ColumnType) {
    case ctByte:
    case ctSmallInt:
    case ctInteger:
    case ctBigInt:
    case ctDate:
    case ctTime:
    case ctTimeStamp:
    case ctBoolean: return true;
    default: return false;
  }
}

// The right to add records (as the accessor tests it before an append).
constexpr std::uint16_t kSetOpInsertRight = 1;

// Types copied value by value between columns of the same type; others go through the text
// transfer of the accessor.
bool copiedAsValue(std::int16_t ColumnType) {
  return ColumnType == ctSmallInt || ColumnType == ctInteger || ColumnType == ctBigInt || ColumnType == ctDate;
}

}  // namespace

bool TVuvQuery::keyFoundByBytes(TVuvRelation* Result, const TVuvSortDef* Def) const {
  if (Def == nullptr || Def->LevelCount == 0 || Def->IsVarSize || Def->IsCalculated || Result->Level() < 6 ||
      FMemorySetRowLimit <= 0)
    return false;
  for (int i = 0; i < Def->LevelCount; ++i) {
    const TVuvSortLevel& level = Def->Items[i];
    if (level.ColumnNo < 1 || level.ColumnNo > Result->ColumnCount()) return false;
    const TVuvColumnDef* column = Result->GetColumnDef(level.ColumnNo);
    if (!comparedByBytes(column->ColumnType()) || level.ColumnType != column->ColumnType() ||
        level.Size != static_cast<std::int16_t>(column->Size))
      return false;
  }
  return true;
}

std::int32_t TVuvQuery::copySetRows(TVuvRelation* From, const TVuvTransferVector& Map, TVuvRelation* To,
                                    TSeenRows* Seen) {
  if (From->WaitRead() < 0) return flat::errTableNotAccessible;
  if (Seen != nullptr && Seen->GivenUp) Seen = nullptr;
  std::int32_t outcome = 0;
  // Column pairs of one number or date type are copied as values (one value each, kept for
  // every row); the rest through the accessor's transfer.
  auto rest = std::make_unique<TVuvTransferVector>();
  struct TPair {
    std::int16_t From, To;
    const TVuvDataType* Type;
    TVuvDataValue Value;
  };
  std::vector<TPair> pairs;
  // Pairs whose stored form moves between the records without a value: the same type and
  // size (the bytes as they are), or integers where each side has a null byte or cannot be
  // null (the value and its null state).
  struct TStored {
    std::int32_t From, To;
    std::int16_t FromSize, ToSize;
    bool FromNullByte, ToNullByte;
    bool Bytes;
  };
  std::vector<TStored> stored;
  const bool levelsAgree = From->Level() >= 6 && To->Level() >= 6;
  for (std::uint16_t k = 0; k < Map.Size; ++k) {
    const std::int16_t f = Map.FieldNos[0][k], t = Map.FieldNos[1][k];
    const TVuvColumnDef* source = From->GetColumnDef(f);
    const TVuvColumnDef* target = To->GetColumnDef(t);
    if (levelsAgree && copiedAsValue(source->ColumnType()) && source->ColumnType() == target->ColumnType()) {
      const bool bytes = source->DataType == target->DataType && source->Size == target->Size &&
                         source->HasNullByte() == target->HasNullByte();
      const bool integer = source->ColumnType() == ctInteger && (source->HasNullByte() || !source->Nullable()) &&
                           target->HasNullByte();
      if (bytes || integer) {
        stored.push_back({source->Position, target->Position, source->Size, target->Size, source->HasNullByte(),
                          target->HasNullByte(), bytes});
        continue;
      }
    }
    if (copiedAsValue(source->ColumnType()) && source->ColumnType() == target->ColumnType()) {
      pairs.push_back({f, t, source->DataType, {}});
      TVuvDataType::InitValue(pairs.back().Value);
    } else {
      rest->FieldNos[0][rest->Size] = f;
      rest->FieldNos[1][rest->Size] = t;
      ++rest->Size;
    }
  }
  struct TPairsDone {
    std::vector<TPair>& Pairs;
    ~TPairsDone() {
      for (TPair& p : Pairs) p.Type->DoneValue(p.Value);
    }
  } pairsDone{pairs};
  // The target is a table of the statement's own: its write lock is held around the copy, so
  // that each row's post finds it taken instead of taking and lowering it once per row.
  const bool held = To->BeginWrite(true) >= 0;
  // Where every pair moves as stored bytes into a table without record ids, calculated
  // columns or anything else a row's own start could change, each row starts as a copy of the
  // one blank record (as an append starts it) and goes to the table as it is.
  bool direct = held && pairs.empty() && rest->Size == 0 && !stored.empty() && !To->HasAuto() &&
                (To->Rights() & kSetOpInsertRight) != 0;
  for (std::int16_t c = 1; direct && c <= To->ColumnCount(); ++c) direct = To->GetColumnDef(c)->Calculation() == nullptr;
  std::vector<std::uint8_t> blank, row;
  if (direct) {
    blank.assign(static_cast<std::size_t>(To->RecordSize()) + 1, 0);
    direct = To->InitRecord(blank.data(), true) >= 0 &&
             To->BerechneFormeln(blank.data(), (1u << clpInitialization) | (1u << clpAppending) | (1u << clpUpdating)) >= 0;
    row = blank;
  }
  auto moveStored = [&stored](const std::uint8_t* from, std::uint8_t* to) {
    for (const TStored& s : stored) {
      if (s.Bytes) {
        std::memcpy(to + s.To, from + s.From, static_cast<std::size_t>(s.FromSize));
        continue;
      }
      std::int32_t value = 0;
      const bool assigned = ReadInt32Field(from, s.From, s.FromSize, 6, s.FromNullByte, value);
      WriteInt32Field(to, s.To, s.ToSize, 6, s.ToNullByte, !assigned, value);
    }
  };
  // Too many rows to keep in memory: from here on a unique index, made over the distinct rows
  // written so far, refuses the repeats, in this and every later execution.
  auto giveUpMemory = [&]() {
    Seen->clear();
    Seen->GivenUp = true;
    auto unique = std::make_unique<TVuvSortDef>(*Seen->Key);
    unique->IsUnique = true;
    Seen = nullptr;
    FSetOpMemoryKey.reset();
    const std::int32_t made = To->CreateTempIndex(std::move(unique));
    if (made < 0) outcome = made;
  };
  try {
    TVuvAccessor rows(From, u"SetOperand");
    TVuvAccessor target(To, u"SetOpTarget");
    TVuvBlobDataList noBlobs;
    for (std::int16_t s = direct ? rows.First() : 1; s == 0 && outcome >= 0; s = rows.Next()) {
      std::memcpy(row.data(), blank.data(), row.size());
      moveStored(rows.RecordPtrExc(), row.data());
      if (Seen != nullptr && !Seen->firstTime(row.data())) continue;
      std::int32_t n = To->BerechneFormeln(row.data(), (1u << clpAppending) | (1u << clpUpdating));
      if (n >= 0) n = To->AppendRecord(row.data(), noBlobs);
      if (n == 0) n = FCatalog->Services()->SetLastError(engine::errRecordNotFound, {u"0"});
      if (n < 0) {
        // A repeat that the target's unique index refuses is skipped, and so is its message.
        if (n != -engine::errNotUnique) outcome = n;
        else FCatalog->Services()->ClearLastError();
      } else if (Seen != nullptr && static_cast<std::int64_t>(Seen->size()) > Seen->Limit) {
        giveUpMemory();
      }
    }
    for (std::int16_t s = direct ? 1 : rows.First(); s == 0 && outcome >= 0; s = rows.Next()) {
      std::int16_t w = target.Append();
      if (w >= 0 && !stored.empty()) moveStored(rows.RecordPtrExc(), target.RecordPtr());
      for (std::size_t p = 0; p < pairs.size() && w >= 0; ++p) {
        w = rows.GetValue(pairs[p].From, pairs[p].Value, pairs[p].Type);
        if (w >= 0) w = target.SetValue(pairs[p].To, pairs[p].Value, pairs[p].Type);
      }
      if (w >= 0 && rest->Size > 0) w = target.TransferRecordFrom(&rows, *rest);
      if (w >= 0 && Seen != nullptr && !Seen->firstTime(target.RecordPtr())) {
        target.Cancel();
        continue;
      }
      if (w >= 0) w = target.Post();
      if (w < 0) {
        target.Cancel();
        // A repeat that the target's unique index refuses is skipped, and so is its message.
        if (w != -engine::errNotUnique) outcome = w;
        else FCatalog->Services()->ClearLastError();
      } else if (Seen != nullptr && static_cast<std::int64_t>(Seen->size()) > Seen->Limit) {
        giveUpMemory();
      }
    }
  } catch (const EVuvEngine& x) {
    outcome = recordError(x);
  } catch (const std::exception& x) {
    outcome = recordError(engine::errUnknown, rtl::fromUtf8(x.what()));
  }
  if (held) To->EndWrite();
  From->EndRead();
  To->Flush(1);
  return outcome;
}

std::int16_t TVuvQuery::uniqueSetKey(TVuvRelation* Result, bool WithOrder, std::unique_ptr<TVuvSortDef>& Def) {
  // The ORDER BY items first, then every other column that can be indexed.
  if (WithOrder) {
    if (const std::int16_t r = sortDefinitionFromOrder(Result, Def); r < 0) return r;
  } else {
    Def = std::make_unique<TVuvSortDef>();
  }
  Def->IsUnique = true;
  for (std::int16_t c = 1; c <= Result->ColumnCount(); ++c) {
    const TVuvColumnDef* column = Result->GetColumnDef(c);
    if (!isIndexable(column->ColumnType())) continue;
    bool used = false;
    for (std::int32_t l = 0; l < Def->LevelCount && !used; ++l) used = Def->Items[l].ColumnNo == c;
    if (used) continue;
    // A key cut to fewer levels would take rows that differ for repeats.
    if (Def->LevelCount >= kMaxSortLevels)
      return recordError(engine::errNotSupported, u"A set operation over more than 256 columns");
    TVuvSortLevel& level = Def->Items[Def->LevelCount++];
    level.ColumnNo = c;
    level.ColumnType = static_cast<std::uint8_t>(column->ColumnType());
    level.Size = static_cast<std::int16_t>(column->Size);
    level.Descending = false;
  }
  if (Def->LevelCount == 0) return recordError(engine::errNoSuitableIndex, u"Except/Intersect");
  Def->SetSize(CalcIndexInfoSize(Def.get(), Result->Level()));
  return 0;
}

std::int16_t TVuvQuery::prepareSetOperation() {
  TVuvSqlTableExpression* e = SqlQuery()->TableExpression();
  const TSetOperands operands = setOperands(e);
  const bool ordered = SqlQuery()->SortOrder().Count() > 0;
  if (IsUnion()) FQueryType = tqtUnion;
  TVuvRelation* left = FCatalog->FindRelation(operands.Left->InternalName());
  TVuvRelation* right = FCatalog->FindRelation(operands.Right->InternalName());
  if (left == nullptr || right == nullptr) return recordError(engine::errTableNotFound, e->TableList());

  TVuvRltnIdx result = 0;
  try {
    auto maps = std::make_unique<TVuvTransferVector[]>(2);
    mapColumns(left, right, operands.Corresponding, maps[0], maps[1]);
    TVuvColumnDefs columns;
    for (std::uint16_t k = 0; k < maps[0].Size; ++k) {
      const TVuvColumnDef* l = left->GetColumnDef(maps[0].FieldNos[0][k]);
      const TVuvColumnDef* r = right->GetColumnDef(maps[1].FieldNos[0][k]);
      std::unique_ptr<TVuvColumnDef> merged;
      if (accepts(l, r))
        merged = mergedColumn(l, r);
      else if (accepts(r, l))
        merged = mergedColumn(r, l);
      else
        throw EVuvEngine(engine::errTypeMismatch, {r->DataType->SqlName() + u"<->" + l->DataType->SqlName()});
      merged->Name = TemporaryColumnName(merged->Name);
      columns.Add(std::move(merged));
    }
    result = FCatalog->CreateAndOpenTempTable(FCatalog->CalcTemporaryTableName(u"SetOpResult"), columns);
    // A table that cannot be made raises the session's last error.
    auto raiseLast = [this] {
      const std::int16_t code = FCatalog->Services()->LastErrorCode();
      throw EVuvEngine::CreateMsg(code > 0 ? code : static_cast<std::int16_t>(engine::errUnknown),
                                  FCatalog->Services()->LastErrorMsg());
    };
    if (result <= 0) raiseLast();
    if (!IsUnion()) {
      // EXCEPT and INTERSECT look the left rows up among the right operand's rows, kept for
      // that in a table of the result's columns with a unique index over them.
      const TVuvRltnIdx lookup = FCatalog->CreateAndOpenTempTable(FCatalog->CalcTemporaryTableName(u"SetOpLookup"), columns);
      if (lookup <= 0) {
        FCatalog->TryCloseRelation(result, true, true);
        raiseLast();
      }
      FIntermediateResultSet = FCatalog->GetRelation(lookup);
      FIntermediateResultSet->Temporary = true;
      FIntermediateAccessor = std::make_unique<TVuvAccessor>(FIntermediateResultSet, u"Statement_IntermediateHolder");
    }
  } catch (const EVuvEngine& x) {
    return recordError(x);
  }
  FResultSet = FCatalog->GetRelation(result);

  std::int16_t r = 0;
  std::unique_ptr<TVuvSortDef> def;
  if (!IsUnion()) {
    std::unique_ptr<TVuvSortDef> key;
    r = uniqueSetKey(FIntermediateResultSet, false, key);
    if (r >= 0) r = FIntermediateResultSet->CreateTempIndex(std::move(key));
    if (r >= 0) FSetOpKeyIndex = static_cast<TVuvIndexNo>(r);
  }
  // Without ALL each distinct row is stored once: the result's unique index refuses repeats.
  // A UNION whose key is made of numbers and dates finds them in memory instead, so its result
  // needs an index only for its ORDER BY (the same key, not unique).
  FSetOpMemoryKey.reset();
  if (r >= 0 && !operands.All)
    r = uniqueSetKey(FResultSet, ordered, def);
  else if (r >= 0 && ordered)
    r = sortDefinitionFromOrder(FResultSet, def);
  if (r >= 0 && def && !operands.All && IsUnion() && keyFoundByBytes(FResultSet, def.get())) {
    FSetOpMemoryKey = std::make_unique<TVuvSortDef>(*def);
    if (ordered) def->IsUnique = false;
    else def.reset();
  }
  if (r >= 0 && def) {
    r = FResultSet->CreateTempIndex(std::move(def));
    if (r >= 0 && ordered) FLiveResultIndexNo = static_cast<std::int8_t>(r);
  }
  if (r < 0) {
    FLiveResultIndexNo = -1;
    return r;
  }
  return 0;
}

std::int32_t TVuvQuery::executeSetOperation() {
  if (FResultSet == nullptr) return flat::errCannotExecuteSql;
  TVuvSqlTableExpression* e = SqlQuery()->TableExpression();
  const TSetOperands operands = setOperands(e);
  const TVuvRltnIdx left = FCatalog->FindRltnIdx(operands.Left->InternalName());
  const TVuvRltnIdx right = FCatalog->FindRltnIdx(operands.Right->InternalName());
  const TVuvRltnIdx result = ResultRltnIdx();
  if (left <= 0 || right <= 0 || result <= 0) return recordError(engine::errTableNotFound, e->TableList());
  std::int32_t r = FResultSet->ClearDat();
  if (r < 0) return r;
  auto maps = std::make_unique<TVuvTransferVector[]>(2);
  try {
    mapColumns(FCatalog->GetRelation(left), FCatalog->GetRelation(right), operands.Corresponding, maps[0], maps[1]);
  } catch (const EVuvEngine& x) {
    return recordError(x);
  }

  if (IsUnion()) {
    std::unique_ptr<TSeenRows> seen;
    if (FSetOpMemoryKey) {
      const std::int64_t rows = std::int64_t(FCatalog->GetRelation(left)->RecordCount()) +
                                FCatalog->GetRelation(right)->RecordCount();
      seen = std::make_unique<TSeenRows>(FResultSet, FSetOpMemoryKey.get(), FMemorySetRowLimit, FSeenKeys, FSeenSlots,
                                         rows);
    }
    r = copySetRows(FCatalog->GetRelation(left), maps[0], FResultSet, seen.get());
    if (r >= 0) r = copySetRows(FCatalog->GetRelation(right), maps[1], FResultSet, seen.get());
    return r < 0 ? r : 0;
  }

  // EXCEPT and INTERSECT: the right operand's distinct rows in the look-up table, then each
  // left row, as a row of the result, looked up there by its key.
  TVuvRelation* lookup = FIntermediateResultSet;
  if (FSetOpKeyIndex < 0) return recordError(engine::errNoSuitableIndex, u"Except/Intersect");
  r = lookup->ClearDat();
  if (r >= 0) r = copySetRows(FCatalog->GetRelation(right), maps[1], lookup);
  if (r < 0) return r;
  if (!lookup->CheckIndexOpen(FSetOpKeyIndex, true) || lookup->GetIndexFile(FSetOpKeyIndex) == nullptr)
    return recordError(engine::errNoSuitableIndex, u"Except/Intersect");
  const TVuvSortDef* key = lookup->GetIndexFile(FSetOpKeyIndex)->IndexDef();
  const std::size_t keySize = static_cast<std::size_t>(std::max<std::int32_t>(key->Size(), 16)) + sizeof(TVuvLongIndexInfo);
  std::vector<std::uint8_t> searchBuf(keySize, 0), foundBuf(keySize, 0);
  auto* search = reinterpret_cast<PVuvLongIndexInfo>(searchBuf.data());
  auto* found = reinterpret_cast<PVuvLongIndexInfo>(foundBuf.data());
  const bool intersect = IsIntersect();

  TVuvRelation* source = FCatalog->GetRelation(left);
  if (source->WaitRead() < 0) return flat::errTableNotAccessible;
  std::int32_t outcome = 0;
  try {
    TVuvAccessor rows(source, u"SetOperand");
    TVuvAccessor target(FResultSet, u"SetOpResult");
    for (std::int16_t s = rows.First(); s == 0 && outcome >= 0; s = rows.Next()) {
      std::int16_t w = target.Append();
      if (w >= 0) w = target.TransferRecordFrom(&rows, maps[0]);
      if (w < 0) {
        target.Cancel();
        outcome = w;
        break;
      }
      // Keys of the result's record fit the look-up table: both have the same columns.
      ClearIndexInfo(search, static_cast<std::int32_t>(keySize));
      if (FResultSet->CalcIndexInfo(target.RecordPtr(), key, 0, search) < 0) {
        target.Cancel();
        outcome = flat::errCannotExecuteSql;
        break;
      }
      const std::int16_t answer = lookup->FindSortInfo(FSetOpKeyIndex, search, found);
      if (answer < 0) {
        target.Cancel();
        outcome = answer;
        break;
      }
      if ((answer > 1) != intersect) {
        target.Cancel();
        continue;
      }
      w = target.Post();
      if (w < 0) {
        target.Cancel();
        // Without ALL a left row seen before is refused by the result's unique index (and
        // its message forgotten).
        if (w != -engine::errNotUnique) outcome = w;
        else FCatalog->Services()->ClearLastError();
      }
    }
  } catch (const EVuvEngine& x) {
    outcome = recordError(x);
  } catch (const std::exception& x) {
    outcome = recordError(engine::errUnknown, rtl::fromUtf8(x.what()));
  }
  source->EndRead();
  FResultSet->Flush(1);
  return outcome < 0 ? outcome : 0;
}

}  // namespace VuvStatement
