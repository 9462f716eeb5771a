#include "engine/query/VuvResultSet.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "engine/query/TplBase.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvSorter.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextResult.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr std::int16_t kUnknownColumn = -10;
constexpr std::int16_t kEndOfRows = -engine::errRecordNotFound;
constexpr int kWorkInfoCount = 5;

bool isLongColumn(std::int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

// The text without blanks at either end.
std::u16string_view trimmed(std::u16string_view S) {
  std::size_t b = 0, e = S.size();
  while (b < e && S[b] == u' ') ++b;
  while (e > b && S[e - 1] == u' ') --e;
  return S.substr(b, e - b);
}

// A positive number written in digits only; 0 otherwise.
std::int32_t columnNumber(const String& S) {
  if (S.empty() || S.size() > 6) return 0;
  std::int32_t n = 0;
  for (char16_t c : S) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
  }
  return n;
}

// The file name of a relation without its folder.
String fileNameOf(const String& FullName) {
  const std::size_t slash = FullName.find_last_of(u"/\\");
  return slash == String::npos ? FullName : FullName.substr(slash + 1);
}

// A row's sort key in a full sort: the key's byte prefix, most significant byte first, where
// the key itself lies in the buffer of keys, and the row: its record number when the plan
// reads one table, else its place among the kept rows (from 1).
// No member has an initializer of its own: the counting passes' second array is made without
// writing its million entries first (each is written before it is read); an entry that is
// made is made zeroed ("TSortEntry e{}").
struct TSortEntry {
  std::uint64_t High, Low;
  std::size_t Offset;
  std::int32_t Row;
  bool Prefixed;
};

// Puts entries that all carry a prefix in the order of their prefixes, keeping entries of
// equal prefixes in the order they came: a counting pass per prefix byte, the least
// significant first, over the bytes in which the entries differ at all (a key of a few
// distinct numbers leaves most of the sixteen out). Entries that come in that order already
// stay as they are; the least significant four or eight bytes are passed over when the
// entries come in their order (the record number a one-level key ends with, for one). True
// when every prefix differs from its neighbour's, so that the prefixes alone order the
// entries.
bool sortByPrefixes(std::vector<TSortEntry>& Entries) {
  const std::size_t n = Entries.size();
  if (n < 2) return true;
  std::uint64_t differHigh = 0, differLow = 0;
  bool ordered = true, low32Ordered = true, low64Ordered = true;
  for (std::size_t i = 1; i < n; ++i) {
    const TSortEntry& a = Entries[i - 1];
    const TSortEntry& b = Entries[i];
    differHigh |= a.High ^ b.High;
    differLow |= a.Low ^ b.Low;
    ordered = ordered && (a.High < b.High || (a.High == b.High && a.Low < b.Low));
    low64Ordered = low64Ordered && a.Low <= b.Low;
    low32Ordered = low32Ordered && static_cast<std::uint32_t>(a.Low) <= static_cast<std::uint32_t>(b.Low);
  }
  if (ordered) return true;
  const auto other = std::make_unique_for_overwrite<TSortEntry[]>(n);
  TSortEntry* from = Entries.data();
  TSortEntry* to = other.get();
  for (int b = low64Ordered ? 8 : (low32Ordered ? 4 : 0); b < 16; ++b) {
    const bool high = b >= 8;
    const int shift = (b % 8) * 8;
    if ((((high ? differHigh : differLow) >> shift) & 0xFF) == 0) continue;
    std::size_t start[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++start[((high ? from[i].High : from[i].Low) >> shift) & 0xFF];
    std::size_t sum = 0;
    for (std::size_t& s : start) {
      const std::size_t c = s;
      s = sum;
      sum += c;
    }
    for (std::size_t i = 0; i < n; ++i) to[start[((high ? from[i].High : from[i].Low) >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != Entries.data()) std::copy(from, from + n, Entries.data());
  for (std::size_t i = 1; i < n; ++i)
    if (Entries[i].High == Entries[i - 1].High && Entries[i].Low == Entries[i - 1].Low) return false;
  return true;
}

// Puts a full sort's entries in the order of their keys (which lie in the buffer at Base),
// entries of equal keys in the order they came. Where every entry has a prefix, the prefixes
// order the entries by their bytes (the order the comparison gives them where they differ),
// equal ones still in the order they came; each run of equal prefixes is then put in the
// comparison's order. Otherwise a merge sort: it stays in bounds whatever the comparison
// answers.
void sortFullSort(TVuvRelation& Relation, std::vector<TSortEntry>& Entries, const std::uint8_t* Base,
                  const TVuvSortDef* Key) {
  const auto entryLess = [&Relation, Base, Key](const TSortEntry& X, const TSortEntry& Y) {
    if (X.Prefixed && Y.Prefixed) {
      if (X.High != Y.High) return X.High < Y.High;
      if (X.Low != Y.Low) return X.Low < Y.Low;
    }
    bool unique = false;
    return Relation.IndexLess(Base + X.Offset, Base + Y.Offset, Key, 0, unique);
  };
  const bool allPrefixed = std::all_of(Entries.begin(), Entries.end(), [](const TSortEntry& E) { return E.Prefixed; });
  if (!allPrefixed) {
    std::stable_sort(Entries.begin(), Entries.end(), entryLess);
  } else if (!sortByPrefixes(Entries)) {
    for (auto run = Entries.begin(); run != Entries.end();) {
      auto end = run + 1;
      while (end != Entries.end() && end->High == run->High && end->Low == run->Low) ++end;
      if (end - run > 1) std::stable_sort(run, end, entryLess);
      run = end;
    }
  }
}

// A full sort's rows carried along with their keys: each row's bytes (Size of them, in Stride
// bytes) lie just before its key in the buffer of keys while the rows together stay within
// Budget bytes. Past the budget, or once a row could not be copied exactly, no row is carried
// any more (the bytes of those carried so far stay unused in the buffer).
struct TRowCarry {
  TRowCarry(bool Carry, std::int32_t RowSize, std::int64_t RowsBudget)
      : On(Carry && RowSize > 0),
        Size(static_cast<std::size_t>(std::max<std::int32_t>(RowSize, 0))),
        Stride((Size + 3) & ~std::size_t(3)),
        Budget(static_cast<std::uint64_t>(std::max<std::int64_t>(RowsBudget, 0))) {}

  // Appends the row's bytes to the keys (which end on a 4-byte boundary) while carrying: the
  // place of the row's key.
  std::size_t put(std::vector<std::uint8_t>& Keys, const std::uint8_t* Row) {
    if (On && (Bytes += Stride) > Budget) On = false;
    if (On) {
      Keys.insert(Keys.end(), Row, Row + Size);
      Keys.resize(Keys.size() + (Stride - Size));
    }
    return Keys.size();
  }

  // The carried rows in the entries' order, Size bytes each; nil when not carrying or when
  // the memory for them cannot be had (the rows are then read from their tables).
  std::unique_ptr<std::uint8_t[]> rowsInOrder(const std::vector<TSortEntry>& Entries, const std::uint8_t* Keys) const {
    if (!On || Entries.empty()) return nullptr;
    std::unique_ptr<std::uint8_t[]> rows;
    try {
      rows = std::make_unique_for_overwrite<std::uint8_t[]>(Entries.size() * Size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    std::uint8_t* to = rows.get();
    for (const TSortEntry& e : Entries) {
      std::memcpy(to, Keys + e.Offset - Stride, Size);
      to += Size;
    }
    return rows;
  }

  bool On;
  std::size_t Size, Stride;
  std::uint64_t Bytes = 0, Budget;
};

// Whether a condition reads nothing but its literals, its parameters and the columns Fields
// of Accessor: every node must be one of the plain kinds (OR, AND, a predicate of its own
// class, arithmetic, an IN list, a column, a literal, a parameter, a parenthesised
// expression). A function, an outer reference, a full-text or subquery predicate, a column of
// another accessor or one outside Fields, or any node of another class answers false.
class TEntryAnswered : public TVuvSyntaxNodeVisitor {
 public:
  TEntryAnswered(const TVuvAccessor* Accessor, const std::vector<std::int16_t>& Fields)
      : FAccessor(Accessor), FFields(Fields) {}
  bool Answered = true;
  bool PerformOperation(TObject* Node) override {
    if (!Answered || Node == nullptr) return true;
    const std::type_info& kind = typeid(*Node);
    if (kind == typeid(TVuvSimpleFactor)) {
      const auto* f = static_cast<const TVuvSimpleFactor*>(Node);
      switch (f->FactorType()) {
        case sftColumn:
          Answered = f->Accessor() == FAccessor && std::find(FFields.begin(), FFields.end(), f->FieldNo()) != FFields.end();
          break;
        case sftLiteral:
        case sftParameter:
        case sftExpression: break;
        default: Answered = false; break;
      }
    } else if (kind == typeid(TVuvBooleanFactor)) {
      Answered = !static_cast<const TVuvBooleanFactor*>(Node)->IsFullText();
    } else {
      Answered = kind == typeid(TVuvBooleanTerm) || kind == typeid(TVuvSearchCondition) ||
                 kind == typeid(TVuvExpression) || kind == typeid(TVuvTerm) || kind == typeid(TVuvSqlValueSet);
    }
    return true;
  }

 private:
  const TVuvAccessor* FAccessor;
  const std::vector<std::int16_t>& FFields;
};

// Key-only reading of an accessor for the length of a plan's run: on from the start, off at
// the end (also when the run raises), and the record buffer, which then holds only the index's
// columns of the last entry, is read again when next asked for.
class TEntryReading {
 public:
  explicit TEntryReading(TVuvAccessor* Accessor, TVuvIndexNo IndexNo)
      : FAccessor(Accessor != nullptr && Accessor->SetKeyOnlyReading(IndexNo) ? Accessor : nullptr) {}
  ~TEntryReading() {
    if (FAccessor == nullptr) return;
    FAccessor->SetKeyOnlyReading(TVuvAccessor::kNoIndex);
    FAccessor->InvalidateRecBuf();
  }
  TEntryReading(const TEntryReading&) = delete;
  TEntryReading& operator=(const TEntryReading&) = delete;

 private:
  TVuvAccessor* FAccessor;
};

}  // namespace

TVuvColumnOrigin::TVuvColumnOrigin(TCursorColumnKind AKind, std::unique_ptr<TVuvCalculation> ACalculation)
    : Kind(AKind), Calculation(std::move(ACalculation)) {}

TVuvColumnOrigin::~TVuvColumnOrigin() = default;

// ======================================================================================
// Set-up
// ======================================================================================

TVuvResultSet::TVuvResultSet(TVuvCatalog* Catalog, String Name)
    : TVuvRelation(Catalog->Services()),
      FCatalog(Catalog),
      FName(std::move(Name)),
      FIndexDef(std::make_unique<TVuvSortDef>()),
      FRowList(std::make_unique<TDoubleLinkedList>(4)) {
  FStdName = StdTableNameView(FName);
}

TVuvResultSet::~TVuvResultSet() {
  forgetCarriedRows();
  if (FAccessors) attachDeletionReports(false);
  CloseRelationFiles();
  FIndexWorkInfos.clear();
  FVariables.reset();
  FIndexDef.reset();
  FQEP.reset();
  FAccessors.reset();
  FRowList.reset();
}

void TVuvResultSet::SetVariables(const TVuvSqlVariableList* Variables) {
  FVariables = Variables ? TVuvSqlVariableList::CreateCopy(*Variables) : nullptr;
}

void TVuvResultSet::UpdateVariableValues(const TVuvSqlVariableList* Variables) {
  if (!Variables || !FVariables) return;
  for (std::int32_t i = 0; i < Variables->GetCount(); ++i) {
    const TVuvSqlVariable* given = Variables->GetVariable(i);
    TVuvSqlVariable* own = FVariables->FindVariable(given->FName);
    if (!own) continue;
    if (own->FDataType == nullptr) own->SetDataType(given->FDataType);
    own->AssignValue(*given);
  }
}

void TVuvResultSet::SetSchema(std::vector<std::unique_ptr<TVuvColumnDef>> ColumnDefs, TVuvColumnOrigins ColumnOrigins) {
  for (std::size_t i = 0; i < ColumnDefs.size() && i < ColumnOrigins.size(); ++i)
    if (ColumnOrigins[i] && ColumnOrigins[i]->Kind == qckCalculated && isLongColumn(ColumnDefs[i]->ColumnType()))
      throw EVuvEngine(engine::errFeatureNotSupportedByLevel, {FName, String(u"Calculated long column")});
  FTableLevel = ColumnDefs.empty() ? 6 : ColumnDefs[0]->DataType->Level();
  FColumnDefs.Clear();
  FColumnDefs.SetCapacity(static_cast<int>(ColumnDefs.size()));
  for (auto& c : ColumnDefs) FColumnDefs.Add(std::move(c));
  FColumnOrigins = std::move(ColumnOrigins);
  forgetColumnCopies();
  forgetCarriedRows();
  while (FColumnOrigins.size() < static_cast<std::size_t>(FColumnDefs.Count()))
    FColumnOrigins.push_back(std::make_unique<TVuvColumnOrigin>(qckData));
  layOut();
  ColumnDefChanged();
}

void TVuvResultSet::SetAccessors(std::unique_ptr<TVuvAccessorSet> Accessors) {
  FAccessors = std::move(Accessors);
  forgetColumnCopies();
}

std::unique_ptr<TVuvAccessorSet> TVuvResultSet::TakeAccessors() { return std::move(FAccessors); }

void TVuvResultSet::layOut() {
  std::int32_t pos = 0;
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    FColumnDefs[i]->Position = pos;
    pos += FColumnDefs[i]->Size;
  }
  forgetKeyColumns();
}

std::int32_t TVuvResultSet::RecordSize() {
  const int n = FColumnDefs.Count();
  if (n == 0) return 0;
  return FColumnDefs[n - 1]->Position + FColumnDefs[n - 1]->Size;
}

void TVuvResultSet::SetQueryExecutionPlan(std::unique_ptr<TVuvQueryExecutionPlan> Plan) {
  if (FQEP) attachDeletionReports(false);
  forgetColumnCopies();
  FQEP = std::move(Plan);
  forgetCarriedRows();
  FLeaves.clear();
  for (std::int32_t p = 0; p < leafCount(); ++p)
    FLeaves.push_back(FQEP->GetAccessor(FQEP->RltnIdxVector()[static_cast<std::size_t>(p)]));
  FRowList = std::make_unique<TDoubleLinkedList>(4 * std::max<std::int32_t>(leafCount(), 1));
  attachDeletionReports(true);
  const TVuvRltnIdxSet set = FQEP && FQEP->Context() ? FQEP->Context()->RltnIdxSet() : TVuvRltnIdxSet{};
  FBaseRelations = set;
  FReadLockRelations = set;
}

void TVuvResultSet::SetFullTextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult> FullTextResult) {
  if (TVuvAccessor* a = GetAccessor(RltnIdx)) a->AddFullTextResult(std::move(FullTextResult));
}

std::int16_t TVuvResultSet::SetSortOrder(const String& SortOrder) {
  auto def = std::make_unique<TVuvSortDef>();
  // The items are cut out of the text in place; the item's text keeps its room for the
  // thread: every preparation of an ordered statement sets its result's order.
  thread_local String item;
  std::size_t start = 0;
  const std::u16string_view text = trimmed(SortOrder);
  while (!text.empty() && start <= text.size()) {
    std::size_t comma = text.find(u',', start);
    if (comma == std::u16string_view::npos) comma = text.size();
    std::u16string_view cut = trimmed(text.substr(start, comma - start));
    start = comma + 1;
    bool descending = false;
    if (!cut.empty() && cut[0] == u'-') {
      descending = true;
      cut = trimmed(cut.substr(1));
    }
    if (!cut.empty() && cut[0] == u'$') cut = cut.substr(1);
    if (cut.size() >= 2 && cut.front() == u'{' && cut.back() == u'}') cut = cut.substr(1, cut.size() - 2);
    item.assign(cut);
    const std::int16_t added = addSortLevel(*def, item, descending);
    if (added < 0) return added;
    if (added > 0) break;
  }
  takeSortDef(std::move(def));
  return 0;
}

std::int16_t TVuvResultSet::SetSortOrder(const TVuvSqlSortSpecificationList& Order) {
  auto def = std::make_unique<TVuvSortDef>();
  for (std::int32_t i = 0; i < Order.Count(); ++i) {
    const TVuvSqlSortSpecification* item = Order.GetItem(i);
    const std::int16_t added = addSortLevel(*def, item->ColumnNameOrIdx(), !item->Asc());
    if (added < 0) return added;
    if (added > 0) break;
  }
  takeSortDef(std::move(def));
  return 0;
}

std::int16_t TVuvResultSet::addSortLevel(TVuvSortDef& Def, const String& Item, bool Descending) {
  const std::int16_t column = SortItemColumn(Item);
  if (column == 0) return SetLastError(engine::errUnknownIdentifier, {Item});
  if (Def.LevelCount >= kMaxSortLevels) return 1;
  TVuvSortLevel& level = Def.Items[Def.LevelCount++];
  const TVuvColumnDef* c = FColumnDefs[column - 1];
  level.ColumnNo = column;
  level.Descending = Descending;
  level.Size = c->Size;
  level.ColumnType = static_cast<std::uint8_t>(c->ColumnType());
  return 0;
}

void TVuvResultSet::takeSortDef(std::unique_ptr<TVuvSortDef> Def) {
  Def->SetSize(CalcIndexInfoSize(Def.get(), FTableLevel));
  FIndexDef = std::move(Def);
  freeWorkInfos();
}

std::int16_t TVuvResultSet::SortItemColumn(const String& Item) {
  // The look-ups' texts keep their room for the thread, as SetSortOrder's items do.
  thread_local String part;
  std::int16_t column = 0;
  // A result column by its name, or a data column by its base column's name.
  for (int i = 0; i < FColumnDefs.Count() && column == 0; ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    if (CollateCompareNames(c->Name, Item) == 0) column = static_cast<std::int16_t>(i + 1);
  }
  for (int i = 0; i < FColumnDefs.Count() && column == 0; ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    TVuvRelation* base = c->BaseRltnIdx > 0 ? FCatalog->GetRelation(c->BaseRltnIdx) : nullptr;
    if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind == qckData && base && c->BaseFieldNo > 0 &&
        c->BaseFieldNo <= base->ColumnCount() && CollateCompareNames(base->GetColumnDef(c->BaseFieldNo)->Name, Item) == 0)
      column = static_cast<std::int16_t>(i + 1);
  }
  const std::size_t dot = Item.rfind(u'.');
  if (column == 0 && dot != String::npos && dot > 0) {
    part.assign(Item, 0, dot);
    if (IsSameTableName(part)) {
      part.assign(Item, dot + 1, String::npos);
      const std::int16_t found = FindColumn(part, false);
      if (found > 0) column = found;
    } else {
      TVuvRltnIdx rltn = 0;
      std::int16_t field = 0;
      // The statement's relations: those of its accessor set (the plan comes later).
      const TVuvRltnIdxSet relations = FAccessors ? FAccessors->RltnIdxSet() : FBaseRelations;
      if (FCatalog->FindField(Item, relations, Services()->FCaseSensitive, rltn, field))
        for (int i = 0; i < FColumnDefs.Count() && column == 0; ++i)
          if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind == qckData && FColumnDefs[i]->BaseRltnIdx == rltn &&
              FColumnDefs[i]->BaseFieldNo == field)
            column = static_cast<std::int16_t>(i + 1);
    }
  }
  if (column == 0) {
    const std::int32_t n = columnNumber(Item);
    if (n > 0 && n <= FColumnDefs.Count()) column = static_cast<std::int16_t>(n);
  }
  return column;
}

TVuvColumnOrigin* TVuvResultSet::GetColumnOrigin(std::int16_t FieldNo) const {
  if (FieldNo < 1 || FieldNo > static_cast<std::int16_t>(FColumnOrigins.size())) return nullptr;
  return FColumnOrigins[static_cast<std::size_t>(FieldNo - 1)].get();
}

TVuvAccessor* TVuvResultSet::GetAccessor(TVuvRltnIdx RltnIdx) const {
  TVuvAccessorSet* set = FQEP ? FQEP->Context() : nullptr;
  return set ? set->GetAccessor(RltnIdx) : nullptr;
}

std::int32_t TVuvResultSet::leafCount() const { return FQEP ? FQEP->LeafCount() : 0; }

TVuvAccessor* TVuvResultSet::primaryAccessor() const { return FLeaves.empty() ? nullptr : FLeaves[0]; }

TVuvRelation* TVuvResultSet::primaryRelation() const {
  TVuvAccessor* a = primaryAccessor();
  return a ? a->Relation() : nullptr;
}

TVuvRelation* TVuvResultSet::GetPrimaryBaseRelation() const { return primaryRelation(); }

TVuvRelation* TVuvResultSet::baseRelation(std::int16_t FieldNo) const {
  if (FieldNo < 1 || FieldNo > ColumnCount()) return nullptr;
  const TVuvColumnDef* c = FColumnDefs[FieldNo - 1];
  return c->BaseRltnIdx > 0 ? FCatalog->GetRelation(c->BaseRltnIdx) : nullptr;
}

bool TVuvResultSet::IsLive() { return !ReadOnly() && leafCount() == 1; }

// ======================================================================================
// Deletion reports
// ======================================================================================

void TVuvResultSet::attachDeletionReports(bool Attach) {
  for (std::int32_t p = 0; p < leafCount(); ++p) {
    TVuvAccessor* a = FQEP->GetAccessor(FQEP->RltnIdxVector()[static_cast<std::size_t>(p)]);
    if (!a) continue;
    if (Attach)
      a->OnRecordDeleted = [this, p](TVuvAccessor*, std::int32_t Deleted, std::int32_t Moved) {
        recordDeleted(p, Deleted, Moved);
      };
    else
      a->OnRecordDeleted = nullptr;
  }
}

void TVuvResultSet::recordDeleted(std::int32_t Pos, std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo) {
  FRowList->First();
  while (void* data = FRowList->Data()) {
    auto* row = static_cast<std::int32_t*>(data);
    if (row[Pos] == DeletedRecordNo) {
      FRowList->Delete();
      continue;
    }
    if (MovedRecordNo > 0 && row[Pos] == MovedRecordNo) row[Pos] = DeletedRecordNo;
    FRowList->Next();
  }
}

// ======================================================================================
// Rows
// ======================================================================================

const std::int32_t* TVuvResultSet::rowAt(std::int32_t RecNo) {
  if (RecNo < 1 || RecNo > FRowList->Count()) return nullptr;
  FRowList->SetPosition(RecNo - 1);
  return static_cast<const std::int32_t*>(FRowList->Data());
}

void TVuvResultSet::positionOn(const std::int32_t* Row) {
  for (std::size_t p = 0; p < FLeaves.size(); ++p) {
    TVuvAccessor* a = FLeaves[p];
    if (!a) continue;
    const std::int32_t no = Row[p];
    if (no <= 0 || a->GotoRecord(no) < 0) a->ToBoT();
  }
}

bool TVuvResultSet::columnCopiesHold() const {
  if (FColumnCopiesSerial != DefinitionSerial() || FColumnCopiesPlan != FQEP.get()) return false;
  for (const TCopySource& s : FCopySources)
    if (s.Accessor->Relation() != s.Relation || s.Relation->DefinitionSerial() != s.Serial) return false;
  return true;
}

void TVuvResultSet::findColumnCopies() {
  FColumnCopies.clear();
  FCopySources.clear();
  FColumnCopiesUsable = true;
  for (int i = 0; i < FColumnDefs.Count() && FColumnCopiesUsable; ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    const TVuvColumnOrigin* origin = FColumnOrigins[static_cast<std::size_t>(i)].get();
    if (origin->Kind == qckAggregate) continue;
    if (origin->Kind != qckData) {
      FColumnCopiesUsable = false;
      break;
    }
    TColumnCopy copy{};
    copy.To = c->Position;
    copy.Size = c->Size;
    copy.FieldNo = static_cast<std::int16_t>(i + 1);
    copy.BaseFieldNo = c->BaseFieldNo;
    copy.Accessor = c->BaseRltnIdx > 0 ? GetAccessor(c->BaseRltnIdx) : nullptr;
    copy.Mode = ccmZero;
    if (copy.Accessor != nullptr && c->BaseFieldNo >= 1) {
      TVuvRelation* r = copy.Accessor->Relation();
      const TVuvColumnDef* base = r->GetColumnDef(c->BaseFieldNo);
      const std::int16_t type = c->ColumnType();
      copy.From = base->Position;
      copy.FromSize = base->Size;
      copy.FromNullByte = base->HasNullByte();
      copy.ToNullByte = c->HasNullByte();
      if ((base->DataType == c->DataType && base->Size == c->Size) || isLongColumn(type) ||
          (base->ColumnType() == ctRecordId && type == ctInteger && base->Size == c->Size))
        copy.Mode = ccmBytes;
      else if (type == ctInteger && base->ColumnType() == ctInteger && Level() >= 6 && r->Level() >= 6 &&
               (base->HasNullByte() || !base->Nullable()) && (c->HasNullByte() || !c->Nullable()))
        copy.Mode = ccmInteger;
      else
        copy.Mode = ccmValue;
      if (std::none_of(FCopySources.begin(), FCopySources.end(),
                       [&](const TCopySource& S) { return S.Accessor == copy.Accessor; }))
        FCopySources.push_back({copy.Accessor, r, r->DefinitionSerial()});
    }
    FColumnCopies.push_back(copy);
  }
  if (!FColumnCopiesUsable) {
    FColumnCopies.clear();
    FCopySources.clear();
  }
  FColumnCopiesSerial = DefinitionSerial();
  FColumnCopiesPlan = FQEP.get();
}

std::int16_t TVuvResultSet::copyColumns(std::uint8_t* RecBuffer, const std::vector<bool>* Only) {
  std::int16_t result = 0;
  // The record of an accessor is asked for once for its run of columns.
  TVuvAccessor* last = nullptr;
  const std::uint8_t* record = nullptr;
  bool present = false;
  for (const TColumnCopy& e : FColumnCopies) {
    if (Only != nullptr && !(*Only)[static_cast<std::size_t>(e.FieldNo)]) continue;
    std::uint8_t* to = RecBuffer + e.To;
    const auto size = static_cast<std::size_t>(e.Size);
    if (e.Accessor != last) {
      last = e.Accessor;
      record = nullptr;
      present = last != nullptr && last->RecordNo() > 0;
    }
    if (!present || e.Mode == ccmZero) {
      std::memset(to, 0, size);
      continue;
    }
    if (record == nullptr) record = last->RecordPtrExc();
    if (e.Mode == ccmBytes) {
      std::memcpy(to, record + e.From, size);
      continue;
    }
    std::memset(to, 0, size);
    if (e.Mode == ccmInteger) {
      std::int32_t value = 0;
      const bool assigned = ReadInt32Field(record, e.From, e.FromSize, 6, e.FromNullByte, value);
      if (assigned || e.ToNullByte) {
        WriteInt32Field(RecBuffer, e.To, e.Size, 6, e.ToNullByte, !assigned, value);
        continue;
      }
    }
    const TVuvDataType* t = TVuvDataType::GetVariableType(FColumnDefs[e.FieldNo - 1]->DataType);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    std::int16_t r = last->GetValue(e.BaseFieldNo, v, t);
    if (r >= 0) r = SetValue(RecBuffer, e.FieldNo, v, t);
    t->DoneValue(v);
    if (r < 0) result = r;
  }
  return result;
}

std::int16_t TVuvResultSet::computeRow(std::uint8_t* RecBuffer, const std::vector<bool>* Only) {
  if (!columnCopiesHold()) findColumnCopies();
  if (FColumnCopiesUsable) return copyColumns(RecBuffer, Only);
  std::int16_t result = 0;
  // Columns of one relation usually follow each other: its accessor and record are looked up
  // once for them (again after a calculated column, which may read through the accessors).
  TVuvRltnIdx lastIdx = 0;
  TVuvAccessor* lastAccessor = nullptr;
  const std::uint8_t* lastRecord = nullptr;
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    const TVuvColumnOrigin* origin = FColumnOrigins[static_cast<std::size_t>(i)].get();
    if (origin->Kind == qckAggregate) continue;
    if (Only != nullptr && !(*Only)[static_cast<std::size_t>(i) + 1]) continue;
    const auto fieldNo = static_cast<std::int16_t>(i + 1);
    if (origin->Kind == qckData) {
      if (c->BaseRltnIdx != lastIdx || c->BaseRltnIdx <= 0) {
        lastIdx = c->BaseRltnIdx;
        lastAccessor = c->BaseRltnIdx > 0 ? GetAccessor(c->BaseRltnIdx) : nullptr;
        lastRecord = nullptr;
      }
      TVuvAccessor* a = lastAccessor;
      if (!a || a->RecordNo() <= 0 || c->BaseFieldNo < 1) {
        std::memset(RecBuffer + c->Position, 0, static_cast<std::size_t>(c->Size));
        continue;
      }
      if (lastRecord == nullptr) lastRecord = a->RecordPtrExc();
      const std::uint8_t* record = lastRecord;
      const TVuvColumnDef* base = a->Relation()->GetColumnDef(c->BaseFieldNo);
      const std::int16_t type = c->ColumnType();
      if ((base->DataType == c->DataType && base->Size == c->Size) || isLongColumn(type) ||
          (base->ColumnType() == ctRecordId && type == ctInteger && base->Size == c->Size)) {
        // The stored bytes are the value (long columns: the reference to their blocks).
        std::memcpy(RecBuffer + c->Position, record + base->Position, static_cast<std::size_t>(c->Size));
        continue;
      }
      std::memset(RecBuffer + c->Position, 0, static_cast<std::size_t>(c->Size));
      // An integer into an integer column that differs only in its null byte (a result's
      // columns are nullable): the value is moved as it is stored, without a value object.
      if (type == ctInteger && base->ColumnType() == ctInteger && Level() >= 6 && a->Relation()->Level() >= 6 &&
          (base->HasNullByte() || !base->Nullable()) && (c->HasNullByte() || !c->Nullable())) {
        std::int32_t value = 0;
        const bool assigned = ReadInt32Field(record, base->Position, base->Size, 6, base->HasNullByte(), value);
        if (assigned || c->HasNullByte()) {
          WriteInt32Field(RecBuffer, c->Position, c->Size, 6, c->HasNullByte(), !assigned, value);
          continue;
        }
      }
      const TVuvDataType* t = TVuvDataType::GetVariableType(c->DataType);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      std::int16_t r = a->GetValue(c->BaseFieldNo, v, t);
      if (r >= 0) r = SetValue(RecBuffer, fieldNo, v, t);
      t->DoneValue(v);
      if (r < 0) result = r;
      continue;
    }
    std::memset(RecBuffer + c->Position, 0, static_cast<std::size_t>(c->Size));
    if (!origin->Calculation) continue;
    lastIdx = 0;
    lastAccessor = nullptr;
    lastRecord = nullptr;
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    const TVuvDataType* t = origin->Calculation->ResultType();
    try {
      if (t) t->InitValue(v);
      origin->Calculation->Calculate(v);
      if (t) {
        const std::int16_t r = SetValue(RecBuffer, fieldNo, v, t);
        if (r < 0) result = r;
      }
    } catch (const EVuvEngine& E) {
      // The column stays null and the row goes on; the error is the answer.
      std::memset(RecBuffer + c->Position, 0, static_cast<std::size_t>(c->Size));
      result = Services()->SetLastError(E);
    } catch (const EDivByZero&) {
      // DIV and MOD by zero, as "/" by zero says it.
      std::memset(RecBuffer + c->Position, 0, static_cast<std::size_t>(c->Size));
      result = Services()->SetLastError(engine::errDivisionByZero);
    } catch (const Exception& E) {
      std::memset(RecBuffer + c->Position, 0, static_cast<std::size_t>(c->Size));
      result = Services()->SetLastError(engine::errTypeMismatch, E.Message());
    }
    if (t) t->DoneValue(v);
  }
  return result;
}

std::int16_t TVuvResultSet::ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) {
  if (const std::uint8_t* carried = carriedRow(RecNo)) {
    std::memcpy(RecBuffer, carried, FCarriedSize);
    return 0;
  }
  const std::int32_t* row = rowAt(RecNo);
  if (!row) {
    SetLastError(engine::errRecordNotFound, {IntToStr(RecNo)});
    return engine::errRecordNotFound;
  }
  positionOn(row);
  try {
    const std::int16_t r = computeRow(RecBuffer);
    return r < 0 ? static_cast<std::int16_t>(-r) : 0;
  } catch (const EVuvEngine& E) {
    return static_cast<std::int16_t>(-Services()->SetLastError(E));
  }
}

bool TVuvResultSet::mayCarryRows() {
  const std::int32_t size = RecordSize();
  if (!FRowsCarried || size <= 0 || size > FCarryRowBytes) return false;
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind != qckData || isLongColumn(c->ColumnType())) return false;
    // A column of a table outside the plan shows wherever that table stands when it is read.
    const TVuvAccessor* a = c->BaseRltnIdx > 0 ? GetAccessor(c->BaseRltnIdx) : nullptr;
    if (a != nullptr && std::find(FLeaves.begin(), FLeaves.end(), a) == FLeaves.end()) return false;
  }
  // Another result's rows change with its own tables, whose serials are not this plan's.
  for (const TVuvAccessor* a : FLeaves)
    if (a != nullptr && dynamic_cast<const TVuvResultSet*>(a->Relation()) != nullptr) return false;
  return true;
}

void TVuvResultSet::noteCarrySources() {
  forgetCarriedRows();
  FCarrySources.clear();
  for (TVuvAccessor* a : FLeaves) {
    TVuvRelation* r = a != nullptr ? a->Relation() : nullptr;
    FCarrySources.push_back({r, r != nullptr ? r->DefinitionSerial() : 0});
    if (r != nullptr && std::find(FWatched.begin(), FWatched.end(), r) == FWatched.end()) {
      r->AddAccessor(&FCarryWatch);
      FWatched.push_back(r);
    }
  }
  FCarryIntact = true;
}

void TVuvResultSet::keepCarriedRows(std::unique_ptr<std::uint8_t[]> Rows, std::int32_t Count) {
  if (!Rows || Count <= 0 || !FCarryIntact) {
    forgetCarriedRows();
    return;
  }
  FCarried = std::move(Rows);
  FCarriedCount = Count;
  FCarriedSize = static_cast<std::size_t>(RecordSize());
  FCarriedDefinition = DefinitionSerial();
}

void TVuvResultSet::carryBroken() {
  // Called while a table tells its listeners: the list it walks is left as it is.
  FCarryIntact = false;
  FCarried.reset();
  FCarriedCount = 0;
}

void TVuvResultSet::forgetCarriedRows() {
  FCarryIntact = false;
  FCarried.reset();
  FCarriedCount = 0;
  for (TVuvRelation* r : FWatched) r->RemoveAccessor(&FCarryWatch);
  FWatched.clear();
}

const std::uint8_t* TVuvResultSet::carriedRow(std::int32_t RecNo) const {
  if (RecNo < 1 || RecNo > FCarriedCount || FCarriedCount != FRowList->Count() || FCarriedDefinition != DefinitionSerial() ||
      FCarrySources.size() != FLeaves.size())
    return nullptr;
  for (std::size_t p = 0; p < FLeaves.size(); ++p) {
    const TCarrySource& s = FCarrySources[p];
    const TVuvRelation* r = FLeaves[p] != nullptr ? FLeaves[p]->Relation() : nullptr;
    if (r != s.Relation || (r != nullptr && r->DefinitionSerial() != s.Definition))
      return nullptr;
  }
  return FCarried.get() + static_cast<std::size_t>(RecNo - 1) * FCarriedSize;
}

bool TVuvResultSet::ReadsCarriedRows() const { return FCarriedCount > 0 && carriedRow(1) != nullptr; }

void TVuvResultSet::SetCarryLimits(std::int32_t RowBytes, std::int64_t TotalBytes) {
  FCarryRowBytes = RowBytes;
  FCarryBytes = TotalBytes;
}

std::int16_t TVuvResultSet::InitRecord(std::uint8_t* RecBuffer, bool Preset) {
  for (std::int32_t p = 0; p < leafCount(); ++p)
    if (TVuvAccessor* a = FQEP->GetAccessor(FQEP->RltnIdxVector()[static_cast<std::size_t>(p)])) {
      a->ToBoT();
      if (p == 0) a->InitRecord(Preset);
    }
  std::memset(RecBuffer, 0, static_cast<std::size_t>(RecordSize()));
  // The primary table's new record: its preset values show in the row.
  if (TVuvAccessor* a = primaryAccessor()) {
    const std::uint8_t* record = a->RecordPtr();
    for (int i = 0; i < FColumnDefs.Count(); ++i) {
      const TVuvColumnDef* c = FColumnDefs[i];
      if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind != qckData || c->BaseRltnIdx != a->RltnIdx() ||
          c->BaseFieldNo < 1 || !record)
        continue;
      const TVuvColumnDef* base = a->Relation()->GetColumnDef(c->BaseFieldNo);
      if (base->DataType == c->DataType && base->Size == c->Size)
        std::memcpy(RecBuffer + c->Position, record + base->Position, static_cast<std::size_t>(c->Size));
    }
  }
  return 0;
}

// ======================================================================================
// Recalculation
// ======================================================================================

std::int32_t TVuvResultSet::sortKeySize() const { return std::max<std::int32_t>(FIndexDef->Size(), 8); }

std::int16_t TVuvResultSet::runPlan(std::vector<std::int32_t>& Row) {
  const std::int32_t n = leafCount();
  const bool sorted = FIndexDef->LevelCount > 0;
  std::uint8_t* buffer = RecBuffer();
  if (FWorkRecord.size() < static_cast<std::size_t>(RecordSize()))
    FWorkRecord.assign(static_cast<std::size_t>(RecordSize()) + 1, 0);
  if (!buffer) buffer = FWorkRecord.data();
  const std::int32_t keySize = sortKeySize();
  // Without a sort the rows go straight into the list; with a top count and a sort only the
  // best rows are kept (a bounded selection); else every key is kept and the keys are sorted
  // at the end. The rows of a bounded selection sit in its slots; the rows of a full sort in
  // a deque (small blocks). A full sort keeps its keys side by side in one buffer and sorts
  // small entries that carry each key's byte prefix, so that most comparisons are two integer
  // comparisons and only keys with equal prefixes are compared field by field.
  // The entries carry their rows' places (or, over one table, the record numbers themselves),
  // so that handing the sorted rows out reads no key and no row list at random.
  std::vector<std::int32_t> rows;
  std::deque<std::int32_t> sortRows;
  std::vector<std::uint8_t> sortKeys;
  std::vector<TSortEntry> sortEntries;
  auto bigEndian = [](const std::uint8_t* P) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | P[i];
    return v;
  };
  std::vector<std::uint8_t> keys;
  std::vector<std::int32_t> heap;
  const bool bounded = sorted && FTopCount > 0;
  bool unique = true;
  auto less = [&](std::int32_t A, std::int32_t B) {
    return IndexLess(keys.data() + static_cast<std::size_t>(A) * keySize,
                     keys.data() + static_cast<std::size_t>(B) * keySize, FIndexDef.get(), 0, unique);
  };
  if (bounded) {
    keys.assign(static_cast<std::size_t>(FTopCount + 1) * keySize, 0);
    rows.assign(static_cast<std::size_t>(FTopCount + 1) * n, 0);
    heap.reserve(static_cast<std::size_t>(FTopCount + 1));
  }
  // Only the sort key's columns are computed for a row here; reading it computes the rest.
  std::vector<bool> keyColumns(static_cast<std::size_t>(ColumnCount()) + 1, false);
  for (int i = 0; i < FIndexDef->LevelCount; ++i) {
    const std::int16_t c = FIndexDef->Items[i].ColumnNo;
    if (c >= 1 && c <= ColumnCount()) keyColumns[static_cast<std::size_t>(c)] = true;
  }
  // A full sort of narrow rows that are copies of the plan's tables' columns carries each
  // row's bytes along with its key: the sorted rows are then read back in their order without
  // going to the tables again (see carriedRow). Only then is every column computed here.
  TRowCarry carry(sorted && !bounded && mayCarryRows(), RecordSize(), FCarryBytes);
  if (carry.On) noteCarrySources();
  const std::vector<bool> allColumns(keyColumns.size(), true);
  if (sorted && !bounded && n == 1 && FLeaves[0] != nullptr) {
    // The rows of one table are at most its records: room for them at once instead of the
    // copies of growing buffers (room that no row is written to costs no memory).
    constexpr std::int32_t kMostReserved = 1 << 22;
    const std::size_t most =
        static_cast<std::size_t>(std::clamp<std::int32_t>(FLeaves[0]->Relation()->RecordCount(), 0, kMostReserved));
    sortEntries.reserve(most);
    if (!FIndexDef->IsVarSize)
      sortKeys.reserve(most * ((static_cast<std::size_t>(FIndexDef->Size()) + 3) & ~std::size_t(3)) +
                       (carry.On ? std::min<std::size_t>(most * carry.Stride, carry.Budget) : 0));
  }
  std::int32_t k = 0;
  FQEP->Reset();
  // Where the index the table is read through holds all the run reads of a row, the rows are
  // found from its entries and no record is read here (reading a row later reads its record).
  TVuvIndexNo entryIndex = -1;
  TVuvAccessor* entryLeaf = nullptr;
  if (n == 1 && (sorted || (FQEP->SearchCondition() != nullptr && !FQEP->SearchConditionHeldByRange())))
    entryLeaf = entryAnsweredLeaf(sorted ? (carry.On ? &allColumns : &keyColumns) : nullptr);
  if (entryLeaf != nullptr) IndexedLeaf(entryIndex);
  const TEntryReading entryReading(entryLeaf, entryIndex);
  while (FQEP->FindNext()) {
    for (std::int32_t p = 0; p < n; ++p) {
      const std::int32_t no = FLeaves[static_cast<std::size_t>(p)]->RecordNo();
      Row[static_cast<std::size_t>(p)] = no > 0 ? no : 0;
    }
    if (!sorted) {
      FRowList->Insert(Row.data());
      if (FTopCount > 0 && FRowList->Count() >= FTopCount) break;
      continue;
    }
    if (computeRow(buffer, FIndexDef->IsCalculated || carry.On ? nullptr : &keyColumns) < 0) carry.On = false;
    if (bounded) {
      // The slot of the new row: a free one, or the one of the largest kept row when the new
      // row sorts before it.
      // Slots 0 to top count - 1 fill in turn; when all are kept the spare slot takes the row.
      const std::int32_t slot = static_cast<std::int32_t>(heap.size());
      auto* key = reinterpret_cast<PVuvLongIndexInfo>(keys.data() + static_cast<std::size_t>(slot) * keySize);
      if (CalcIndexInfo(buffer, FIndexDef.get(), k + 1, key) < 0) throw EVuvEngine(kNonCriticalError);
      std::copy(Row.begin(), Row.end(), rows.begin() + static_cast<std::ptrdiff_t>(slot) * n);
      if (static_cast<std::int32_t>(heap.size()) < FTopCount) {
        heap.push_back(slot);
        std::push_heap(heap.begin(), heap.end(), less);
      } else if (less(slot, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), less);
        const std::int32_t freed = heap.back();
        // The new row takes the freed slot.
        std::memcpy(keys.data() + static_cast<std::size_t>(freed) * keySize,
                    keys.data() + static_cast<std::size_t>(slot) * keySize, static_cast<std::size_t>(keySize));
        std::copy(Row.begin(), Row.end(), rows.begin() + static_cast<std::ptrdiff_t>(freed) * n);
        std::push_heap(heap.begin(), heap.end(), less);
      }
    } else {
      if (n != 1) sortRows.insert(sortRows.end(), Row.begin(), Row.end());
      if (keys.size() < static_cast<std::size_t>(keySize)) keys.assign(static_cast<std::size_t>(keySize), 0);
      auto* key = reinterpret_cast<PVuvLongIndexInfo>(keys.data());
      const std::int32_t length = CalcIndexInfo(buffer, FIndexDef.get(), k + 1, key);
      if (length < 0) throw EVuvEngine(kNonCriticalError);
      const std::int32_t size = FIndexDef->IsVarSize ? length + 4 : FIndexDef->Size();
      // Keys start on 4-byte boundaries: the comparison reads the row number as a field.
      sortKeys.resize((sortKeys.size() + 3) & ~std::size_t(3));
      const std::size_t at = carry.put(sortKeys, buffer);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(key);
      sortKeys.insert(sortKeys.end(), bytes, bytes + size);
      TSortEntry e{};
      e.Offset = at;
      e.Row = n == 1 ? Row[0] : k + 1;
      std::uint8_t prefix[TVuvKeySearch::kSortPrefixBytes];
      if (IndexSortPrefix(key, FIndexDef.get(), prefix)) {
        e.Prefixed = true;
        e.High = bigEndian(prefix);
        e.Low = bigEndian(prefix + 8);
      }
      sortEntries.push_back(e);
    }
    ++k;
  }
  // An accessor failed while moving: an error, not the end of the rows.
  if (FQEP->LastFindResult() == tqfError) return planError();
  if (bounded) {
    std::sort_heap(heap.begin(), heap.end(), less);
    for (std::int32_t slot : heap) FRowList->Insert(rows.data() + static_cast<std::size_t>(slot) * n);
  } else if (sorted) {
    sortFullSort(*this, sortEntries, sortKeys.data(), FIndexDef.get());
    keepCarriedRows(carry.rowsInOrder(sortEntries, sortKeys.data()), static_cast<std::int32_t>(sortEntries.size()));
    for (const TSortEntry& e : sortEntries) {
      if (FTopCount > 0 && FRowList->Count() >= FTopCount) break;
      if (n == 1) {
        Row[0] = e.Row;
      } else {
        const std::int32_t ref = e.Row;
        for (std::int32_t p = 0; p < n; ++p)
          Row[static_cast<std::size_t>(p)] = sortRows[static_cast<std::size_t>(ref - 1) * n + static_cast<std::size_t>(p)];
      }
      FRowList->Insert(Row.data());
    }
  }
  return 0;
}

std::int16_t TVuvResultSet::planError() {
  const std::int16_t code = FQEP->LastErrorCode() < 0 ? static_cast<std::int16_t>(-FQEP->LastErrorCode())
                                                       : static_cast<std::int16_t>(engine::errReadFile);
  if (Services()->LastErrorCode() != code) SetLastError(code, {FName});
  return static_cast<std::int16_t>(-code);
}

std::int16_t TVuvResultSet::Recalc() {
  FRowList->Clear();
  forgetCarriedRows();
  return underReadLocks([this](std::vector<std::int32_t>& Row) { return runPlan(Row); });
}

std::int16_t TVuvResultSet::StreamRows(std::uint8_t* Buffer, const std::function<bool()>& OnRow,
                                       const std::function<void()>& OnEnd) {
  FRowList->Clear();
  forgetCarriedRows();
  return underReadLocks([&](std::vector<std::int32_t>&) -> std::int16_t {
    FQEP->Reset();
    // The columns that are a table column's stored bytes are found once for the run, with
    // their accessor and places: the same type and size (the bytes as they are), or the same
    // type but for being nullable (the value's bytes, and the null byte from the column's own
    // or as assigned when the column cannot be null). Every other column is computed as
    // computeRow computes it.
    struct TCopied {
      TVuvAccessor* Accessor;
      std::size_t To, From, Size;  // Size: the value's bytes when the null bytes differ
      bool FromNullByte, ToNullByte;
      bool Bytes;
      std::size_t ToSize;
    };
    std::vector<TCopied> copied;
    std::vector<bool> others(static_cast<std::size_t>(FColumnDefs.Count()) + 1, false);
    bool anyOther = false;
    for (int i = 0; i < FColumnDefs.Count(); ++i) {
      const TVuvColumnDef* c = FColumnDefs[i];
      const TVuvColumnOrigin* origin = FColumnOrigins[static_cast<std::size_t>(i)].get();
      if (origin->Kind == qckAggregate) continue;
      TVuvAccessor* a = origin->Kind == qckData && c->BaseRltnIdx > 0 ? GetAccessor(c->BaseRltnIdx) : nullptr;
      const TVuvColumnDef* base = a != nullptr && c->BaseFieldNo >= 1 ? a->Relation()->GetColumnDef(c->BaseFieldNo) : nullptr;
      if (base != nullptr) {
        const std::int16_t type = c->ColumnType();
        const auto size = static_cast<std::size_t>(c->Size);
        if ((base->DataType == c->DataType && base->Size == c->Size) || isLongColumn(type) ||
            (base->ColumnType() == ctRecordId && type == ctInteger && base->Size == c->Size)) {
          copied.push_back({a, static_cast<std::size_t>(c->Position), static_cast<std::size_t>(base->Position), size,
                            false, false, true, size});
          continue;
        }
        const bool fromNullByte = base->HasNullByte(), toNullByte = c->HasNullByte();
        const int fromValue = fromNullByte ? 1 : 0, toValue = toNullByte ? 1 : 0;
        if (Level() >= 6 && a->Relation()->Level() >= 6 && !isLongColumn(base->ColumnType()) &&
            base->DataType->GetNullableType(true) == c->DataType->GetNullableType(true) &&
            base->Size - fromValue == c->Size - toValue && base->Size > fromValue &&
            (fromNullByte ? toNullByte : !base->Nullable())) {
          copied.push_back({a, static_cast<std::size_t>(c->Position), static_cast<std::size_t>(base->Position),
                            static_cast<std::size_t>(base->Size - fromValue), fromNullByte, toNullByte, false, size});
          continue;
        }
      }
      others[static_cast<std::size_t>(i) + 1] = true;
      anyOther = true;
    }
    while (FQEP->FindNext()) {
      for (const TCopied& k : copied) {
        if (k.Accessor->RecordNo() <= 0) {
          std::memset(Buffer + k.To, 0, k.ToSize);
          continue;
        }
        const std::uint8_t* record = k.Accessor->RecordPtrExc() + k.From;
        if (k.Bytes) {
          // The column's bytes whole (Size is ToSize).
          std::memcpy(Buffer + k.To, record, k.Size);
          continue;
        }
        // At level 6 a null byte is the field's first byte, the value follows: a null is all
        // zeroes, else the null byte (where the field has one) and the value's Size bytes make
        // up the whole field.
        if (k.FromNullByte && record[0] == 0) {
          std::memset(Buffer + k.To, 0, k.ToSize);
          continue;
        }
        if (k.ToNullByte) Buffer[k.To] = 1;
        std::memcpy(Buffer + k.To + (k.ToNullByte ? 1 : 0), record + (k.FromNullByte ? 1 : 0), k.Size);
      }
      if (anyOther) computeRow(Buffer, &others);
      if (!OnRow()) break;
    }
    if (FQEP->LastFindResult() == tqfError) return planError();
    OnEnd();
    return 0;
  });
}

TVuvAccessor* TVuvResultSet::IndexedLeaf(TVuvIndexNo& IndexNo) const {
  IndexNo = -1;
  if (!FQEP || FLeaves.size() != 1 || FLeaves[0] == nullptr) return nullptr;
  const auto* node = dynamic_cast<const TVuvQueryRelationNode*>(FQEP->RelationTree());
  if (node == nullptr || node->FixedRecNo() > 0 || node->IndexNo() < 0 || node->LinkRltnIdx() != 0) return nullptr;
  IndexNo = node->IndexNo();
  return FLeaves[0];
}

TVuvAccessor* TVuvResultSet::entryAnsweredLeaf(const std::vector<bool>* KeyColumns) const {
  if (!FQEP || FQEP->Filter() != nullptr) return nullptr;
  // Every column a copy of a table column: no calculation (nor a subquery in one, whose outer
  // references the plan reads from each row it finds) takes part.
  for (const auto& origin : FColumnOrigins)
    if (origin->Kind != qckData) return nullptr;
  TVuvIndexNo indexNo = -1;
  TVuvAccessor* a = IndexedLeaf(indexNo);
  if (a == nullptr || a->IsFiltered()) return nullptr;
  TVuvIndexFile* file = a->Relation()->GetIndexFile(indexNo);
  const TVuvSortDef* def = file != nullptr ? file->IndexDef() : nullptr;
  if (def == nullptr) return nullptr;
  std::vector<std::int16_t> fields;
  for (int i = 0; i < def->LevelCount; ++i) fields.push_back(def->Items[i].ColumnNo);
  if (KeyColumns != nullptr) {
    // The sort key's columns are computed while the rows are found: each must be a copy of
    // one of the index's columns (a calculated key reads every column).
    if (FIndexDef->IsCalculated) return nullptr;
    for (int i = 0; i < FColumnDefs.Count(); ++i) {
      if (static_cast<std::size_t>(i) + 1 >= KeyColumns->size() || !(*KeyColumns)[static_cast<std::size_t>(i) + 1])
        continue;
      const TVuvColumnDef* c = FColumnDefs[i];
      if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind != qckData || c->BaseRltnIdx != a->RltnIdx() ||
          std::find(fields.begin(), fields.end(), c->BaseFieldNo) == fields.end())
        return nullptr;
    }
  }
  if (TVuvSearchCondition* condition = FQEP->SearchCondition()) {
    TEntryAnswered answered(a, fields);
    condition->TraverseDepthFirst(&answered);
    if (!answered.Answered) return nullptr;
  }
  return a;
}

bool TVuvResultSet::CopiesOnly(const TVuvAccessor* Accessor, const std::vector<std::int16_t>& Fields) const {
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind != qckData || Accessor == nullptr ||
        c->BaseRltnIdx != Accessor->RltnIdx() || std::find(Fields.begin(), Fields.end(), c->BaseFieldNo) == Fields.end())
      return false;
  }
  return true;
}

bool TVuvResultSet::ReadsGroupedBy(const TVuvSortDef* Key) const {
  if (Key == nullptr || Key->LevelCount < 1) return false;
  TVuvIndexNo indexNo = -1;
  TVuvAccessor* a = IndexedLeaf(indexNo);
  if (a == nullptr) return false;
  TVuvIndexFile* file = a->Relation()->GetIndexFile(indexNo);
  if (file == nullptr || file->IndexDef() == nullptr) return false;
  const TVuvSortDef* index = file->IndexDef();
  if (index->LevelCount < Key->LevelCount) return false;
  for (int i = 0; i < Key->LevelCount; ++i) {
    const std::int16_t column = Key->Items[i].ColumnNo;
    if (column < 1 || column > ColumnCount()) return false;
    const TVuvColumnDef* c = FColumnDefs[column - 1];
    if (FColumnOrigins[static_cast<std::size_t>(column - 1)]->Kind != qckData || c->BaseRltnIdx != a->RltnIdx() ||
        c->BaseFieldNo != index->Items[i].ColumnNo)
      return false;
  }
  return true;
}

void TVuvResultSet::CurrentRow(std::vector<std::int32_t>& Row) const {
  Row.resize(FLeaves.size());
  for (std::size_t p = 0; p < FLeaves.size(); ++p) {
    const std::int32_t no = FLeaves[p] ? FLeaves[p]->RecordNo() : 0;
    Row[p] = no > 0 ? no : 0;
  }
}

std::int16_t TVuvResultSet::underReadLocks(const std::function<std::int16_t(std::vector<std::int32_t>&)>& Body) {
  if (!FQEP || !FQEP->RelationTree()) return 0;
  // An error recorded from here on is this run's.
  Services()->ClearLastError();
  std::int16_t result = 0;
  try {
    // Link indexes are found (or made under a write lock) before the read locks.
    FQEP->Initialize();
  } catch (const EVuvEngine& E) {
    return Services()->SetLastError(E);
  }
  result = BeginRead(true);
  if (result < 0) return result;
  std::vector<std::int32_t> row(static_cast<std::size_t>(std::max<std::int32_t>(leafCount(), 1)), 0);
  try {
    result = Body(row);
  } catch (const EVuvEngine& E) {
    result = Services()->SetLastError(E);
  } catch (const std::bad_alloc&) {
    result = SetLastError(engine::errNotEnoughMemory);
  } catch (const EOutOfMemory&) {
    result = SetLastError(engine::errNotEnoughMemory);
  } catch (const Exception& E) {
    // A failure below the engine's errors (a page that cannot be read): what the storage
    // recorded while this ran, else a read error of the result.
    const std::int16_t recorded = Services()->LastErrorCode();
    result = recorded > 0 && recorded != kNonCriticalError
                 ? static_cast<std::int16_t>(-recorded)
                 : SetLastError(engine::errReadFile, {FName + u": " + E.Message()});
  }
  if (result < 0) {
    FRowList->Clear();
    forgetCarriedRows();
  } else {
    FRights = leafCount() == 1 && primaryRelation() ? primaryRelation()->Rights() : 0;
    FRights |= 8;
    FUsingRowList = true;
  }
  EndRead();
  for (std::int32_t p = 0; p < leafCount(); ++p)
    if (TVuvAccessor* a = FQEP->GetAccessor(FQEP->RltnIdxVector()[static_cast<std::size_t>(p)])) {
      a->SetAccess(kNativeSortNo, false);
      if (a->Bookmarks()) a->Bookmarks()->Clear();
    }
  return result;
}

// ======================================================================================
// Navigation and sorting
// ======================================================================================

std::int32_t TVuvResultSet::GetFirstRecordNo() { return FRowList->Count() > 0 ? 1 : kEndOfRows; }
std::int32_t TVuvResultSet::GetLastRecordNo() { return FRowList->Count() > 0 ? FRowList->Count() : kEndOfRows; }
std::int32_t TVuvResultSet::GetNextRecordNo(std::int32_t RecNo) {
  return RecNo < FRowList->Count() ? RecNo + 1 : kEndOfRows;
}
std::int32_t TVuvResultSet::GetPrevRecordNo(std::int32_t RecNo) { return RecNo < 2 ? kEndOfRows : RecNo - 1; }

TVuvSortNo TVuvResultSet::FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse) {
  Reverse = false;
  if (!IndexDef) return -1;
  if (FIndexDef->LevelCount == 0) {
    FIndexDef = IndexDef->CloneSortDef();
    FIndexDef->SetSize(CalcIndexInfoSize(FIndexDef.get(), FTableLevel));
    freeWorkInfos();
    if (FUsingRowList && Recalc() < 0) return -1;
    return kPositionSortNo;
  }
  const bool allowReverse = (Options & (1u << tifoNoReverse)) == 0;
  return FIndexDef->Covers(IndexDef, allowReverse, Reverse) ? kPositionSortNo : TVuvSortNo(-1);
}

PVuvLongIndexInfo TVuvResultSet::GetIndexWorkInfo(TVuvSortNo, int WorkInfoIndex) {
  if (WorkInfoIndex < 0 || WorkInfoIndex >= kWorkInfoCount) return nullptr;
  if (FIndexWorkInfos.empty())
    FIndexWorkInfos.assign(kWorkInfoCount, std::vector<std::uint8_t>(static_cast<std::size_t>(sortKeySize()) + 8, 0));
  return reinterpret_cast<PVuvLongIndexInfo>(FIndexWorkInfos[static_cast<std::size_t>(WorkInfoIndex)].data());
}

std::int16_t TVuvResultSet::FindSortInfo(TVuvSortNo, const TVuvLongIndexInfo* SearchInfo, PVuvLongIndexInfo FoundInfo) {
  const std::int32_t count = FRowList->Count();
  if (count == 0) return 0;
  if (FWorkRecord.size() < static_cast<std::size_t>(RecordSize()) + 1)
    FWorkRecord.assign(static_cast<std::size_t>(RecordSize()) + 1, 0);
  FWorkKey.assign(static_cast<std::size_t>(sortKeySize()) + 8, 0);
  auto* key = reinterpret_cast<PVuvLongIndexInfo>(FWorkKey.data());
  auto keyAt = [&](std::int32_t Pos) {
    const std::int16_t r = ReadRecord(Pos, FWorkRecord.data());
    if (r != 0) return false;
    return CalcIndexInfo(FWorkRecord.data(), FIndexDef.get(), Pos, key) >= 0;
  };
  std::int32_t lo = 0, hi = count;
  while (lo + 1 < hi) {
    const std::int32_t mid = (lo + hi) / 2;
    if (!keyAt(mid + 1)) return -engine::errReadFile;
    bool unique = true;
    // Keys compare by their levels only: the record reference does not take part.
    const bool searchedLess =
        !IsSameIndexKey(SearchInfo, key, FIndexDef.get()) && IndexLess(SearchInfo, key, FIndexDef.get(), 0, unique);
    if (searchedLess) hi = mid;
    else lo = mid;
  }
  if (!keyAt(lo + 1)) return -engine::errReadFile;
  if (FoundInfo) CopyIndexInfo(FoundInfo, key, FIndexDef->Size());
  return IsSameIndexKey(SearchInfo, key, FIndexDef.get()) ? 2 : 1;
}

std::int16_t TVuvResultSet::GetNativeSortInfo(std::int32_t, PVuvLongIndexInfo) { return -engine::errNotSupported; }

// ======================================================================================
// Writing through the primary table
// ======================================================================================

std::int16_t TVuvResultSet::refuseWrite() { return SetLastError(engine::errWritePermissionMissing, {FName}); }

std::int16_t TVuvResultSet::copyToPrimary(const std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) {
  TVuvAccessor* a = primaryAccessor();
  std::uint8_t* record = a->RecordPtr();
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    if (c->BaseRltnIdx != a->RltnIdx() || c->Size <= 0 || c->BaseFieldNo < 1) continue;
    if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind != qckData) continue;
    const TVuvColumnDef* base = a->Relation()->GetColumnDef(c->BaseFieldNo);
    if (isLongColumn(c->ColumnType()) || (base->DataType == c->DataType && base->Size == c->Size)) {
      std::memcpy(record + base->Position, RecBuffer + c->Position, static_cast<std::size_t>(c->Size));
      continue;
    }
    const TVuvDataType* t = TVuvDataType::GetVariableType(c->DataType);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    std::int16_t r = GetValue(RecBuffer, static_cast<std::int16_t>(i + 1), v, t);
    if (r >= 0) r = a->SetValue(c->BaseFieldNo, v, t);
    t->DoneValue(v);
    if (r < 0) return r;
  }
  for (const TVuvBlobData& b : Blobs) {
    if (b.FieldNo <= 0 || b.FieldNo > ColumnCount()) continue;
    const TVuvColumnDef* c = FColumnDefs[b.FieldNo - 1];
    std::int16_t r = 0;
    switch (c->ColumnType()) {
      case ctMemo: r = a->SetMemo(c->BaseFieldNo, b.AnsiData); break;
      case ctBlob: r = a->SetBlob(c->BaseFieldNo, b.AnsiData); break;
      case ctWideMemo: r = a->SetWideMemo(c->BaseFieldNo, b.WideData); break;
      default: break;
    }
    if (r < 0) return r;
  }
  return 0;
}

std::int32_t TVuvResultSet::AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) {
  if (ReadOnly() || !primaryAccessor()) return refuseWrite();
  TVuvAccessor* a = primaryAccessor();
  std::int16_t r = a->Append();
  if (r >= 0) r = copyToPrimary(RecBuffer, Blobs);
  if (r >= 0) r = a->Post();
  if (r < 0) {
    a->Cancel();
    return r;
  }
  if (FUsingRowList) {
    std::vector<std::int32_t> row(static_cast<std::size_t>(rowSize() / 4), 0);
    row[0] = a->RecordNo();
    FRowList->Last();
    FRowList->Next();  // no current row: the new row goes to the end
    FRowList->Insert(row.data());
  }
  return FRowList->Count();
}

std::int16_t TVuvResultSet::ReplaceRecord(std::uint8_t* RecBuffer, const std::uint8_t*, TVuvBlobDataList& Blobs,
                                          std::int32_t RecNo, bool) {
  if (ReadOnly() || !primaryAccessor()) return refuseWrite();
  const std::int32_t* row = rowAt(RecNo);
  if (!row) return SetLastError(engine::errRecordNotFound, {IntToStr(RecNo)});
  TVuvAccessor* a = primaryAccessor();
  if (a->GotoRecord(row[0]) < 0) return SetLastError(engine::errRecordNotFound, {IntToStr(RecNo)});
  std::int16_t r = a->Edit();
  if (r >= 0) r = copyToPrimary(RecBuffer, Blobs);
  if (r >= 0) r = a->Post();
  if (r < 0) a->Cancel();
  return r;
}

std::int16_t TVuvResultSet::DeleteRecord(std::uint8_t*, std::int32_t RecNo) {
  if (ReadOnly() || !primaryAccessor()) return refuseWrite();
  const std::int32_t* row = rowAt(RecNo);
  if (!row) return SetLastError(engine::errRecordNotFound, {IntToStr(RecNo)});
  TVuvAccessor* a = primaryAccessor();
  if (a->GotoRecord(row[0]) < 0) return SetLastError(engine::errRecordNotFound, {IntToStr(RecNo)});
  // The deletion report takes the row out of the list.
  const std::int16_t r = a->DeleteRecord();
  if (r < 0) return r;
  NotifyClientAccessors(RecNo, 0);
  return 0;
}

std::int32_t TVuvResultSet::ClearDat() {
  if (ReadOnly() || !primaryAccessor()) return refuseWrite();
  TVuvAccessor* a = primaryAccessor();
  attachDeletionReports(false);
  // The highest record number first: a heap table fills a gap with its last record, which
  // then is never one of the rows still to delete.
  FRowList->Sort([](const void* Item1, const void* Item2) {
    return *static_cast<const std::int32_t*>(Item1) > *static_cast<const std::int32_t*>(Item2);
  });
  std::int32_t deleted = 0;
  std::int16_t failure = 0;
  for (std::int32_t pos = FRowList->Count(); pos >= 1; --pos) {
    const std::int32_t* row = rowAt(pos);
    std::int16_t r = a->GotoRecord(row[0]) < 0 ? SetLastError(engine::errRecordNotFound, {IntToStr(row[0])})
                                                : a->DeleteRecord();
    if (r < 0) {
      if (failure == 0) failure = r;
    } else {
      ++deleted;
    }
  }
  FRowList->Clear();
  forgetCarriedRows();
  attachDeletionReports(true);
  NotifyRelationEmptied();
  return failure < 0 ? failure : deleted;
}

// ======================================================================================
// Locks and the primary table
// ======================================================================================

std::int16_t TVuvResultSet::BeginRead(bool Wait) {
  std::vector<TVuvRelation*> taken;
  // The relations in ascending order, found a word of the set at a time.
  for (int i = NextRltnIdxInSet(FReadLockRelations, 1); i > 0; i = NextRltnIdxInSet(FReadLockRelations, i + 1)) {
    TVuvRelation* r = FCatalog->GetRelation(static_cast<TVuvRltnIdx>(i));
    if (!r || r == this) continue;
    const std::int16_t result = r->BeginRead(Wait);
    if (result < 0) {
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->EndRead();
      return result;
    }
    taken.push_back(r);
  }
  return 0;
}

std::int16_t TVuvResultSet::EndRead() {
  for (int i = NextRltnIdxInSet(FReadLockRelations, 1); i > 0; i = NextRltnIdxInSet(FReadLockRelations, i + 1)) {
    TVuvRelation* r = FCatalog->GetRelation(static_cast<TVuvRltnIdx>(i));
    if (r && r != this) r->EndRead();
  }
  return 0;
}

std::int16_t TVuvResultSet::BeginUpgrade(bool Wait) {
  TVuvRelation* r = primaryRelation();
  return r ? r->BeginUpgrade(Wait) : 0;
}
std::int16_t TVuvResultSet::BeginWrite(bool Wait) {
  TVuvRelation* r = primaryRelation();
  return r ? r->BeginWrite(Wait) : 0;
}
std::int16_t TVuvResultSet::BeginExclusive() {
  TVuvRelation* r = primaryRelation();
  return r ? r->BeginExclusive() : 0;
}
std::int16_t TVuvResultSet::EndUpgrade() {
  TVuvRelation* r = primaryRelation();
  return r ? r->EndUpgrade() : 0;
}
std::int16_t TVuvResultSet::EndWrite() {
  TVuvRelation* r = primaryRelation();
  return r ? r->EndWrite() : 0;
}
std::int16_t TVuvResultSet::EndExclusive() {
  TVuvRelation* r = primaryRelation();
  return r ? r->EndExclusive() : 0;
}
std::int16_t TVuvResultSet::Flush(std::int32_t NewFileSize) {
  TVuvRelation* r = primaryRelation();
  return r ? r->Flush(NewFileSize) : 0;
}
std::int16_t TVuvResultSet::BerechneFormeln(std::uint8_t* ARecordPtr, TVuvCalculationPurposes Purposes) {
  TVuvRelation* r = primaryRelation();
  return r ? r->BerechneFormeln(ARecordPtr, Purposes) : 0;
}
void TVuvResultSet::CancelAutoNum(std::int32_t RecordId) {
  if (TVuvRelation* r = primaryRelation()) r->CancelAutoNum(RecordId);
}
std::int32_t TVuvResultSet::ConstraintCount() {
  TVuvRelation* r = primaryRelation();
  return r ? r->ConstraintCount() : 0;
}
TVuvCheckDef* TVuvResultSet::GetConstraint(int Index) {
  TVuvRelation* r = primaryRelation();
  return r ? r->GetConstraint(Index) : nullptr;
}
std::int16_t TVuvResultSet::CheckEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  TVuvRelation* r = primaryRelation();
  const std::int32_t* row = rowAt(RecordNo);
  return r && row ? r->CheckEdit(row[0], ExcludedAccessor) : 0;
}
std::int16_t TVuvResultSet::EndEdit(std::int32_t RecordNo) {
  TVuvRelation* r = primaryRelation();
  const std::int32_t* row = rowAt(RecordNo);
  return r && row ? r->EndEdit(row[0]) : 0;
}
std::int16_t TVuvResultSet::SwitchEdit(std::int32_t RecNoFrom, std::int32_t RecNoTo) {
  TVuvRelation* r = primaryRelation();
  const std::int32_t* from = rowAt(RecNoFrom);
  const std::int32_t fromNo = from ? from[0] : 0;
  const std::int32_t* to = rowAt(RecNoTo);
  const std::int32_t toNo = to ? to[0] : 0;
  return r ? r->SwitchEdit(fromNo, toNo) : 0;
}
std::int16_t TVuvResultSet::CountReadLocks() {
  TVuvRelation* r = primaryRelation();
  return r && leafCount() == 1 ? r->CountReadLocks() : 0;
}
std::int16_t TVuvResultSet::CountWriteLocks() {
  TVuvRelation* r = primaryRelation();
  return r && leafCount() == 1 ? r->CountWriteLocks() : 0;
}
std::int16_t TVuvResultSet::CheckUpdate() {
  std::int16_t result = 0;
  for (std::int32_t p = 0; p < leafCount(); ++p) {
    TVuvAccessor* a = FQEP->GetAccessor(FQEP->RltnIdxVector()[static_cast<std::size_t>(p)]);
    if (!a) continue;
    const std::int16_t r = a->Relation()->CheckUpdate();
    if (r < 0) return r;
    if (r > 0) result = 1;
  }
  return result;
}

// ======================================================================================
// Memos and blobs
// ======================================================================================

#define VUV_BASE_OF(FieldNo)                                                   \
  TVuvRelation* base = baseRelation(FieldNo);                                  \
  if (!base) return kUnknownColumn;                                            \
  const std::int16_t baseField = FColumnDefs[(FieldNo) - 1]->BaseFieldNo

std::int32_t TVuvResultSet::GetBlobLength(std::int16_t FieldNo, std::int32_t BlockIdx) {
  VUV_BASE_OF(FieldNo);
  return base->GetBlobLength(baseField, BlockIdx);
}
std::int32_t TVuvResultSet::GetMemoLength(std::int16_t FieldNo, std::int32_t BlockIdx) {
  VUV_BASE_OF(FieldNo);
  return base->GetMemoLength(baseField, BlockIdx);
}
std::int16_t TVuvResultSet::ReadMemoString(std::int16_t FieldNo, std::int32_t BlockIdx, std::int32_t MaxLen,
                                           bool SupressCrLf, AnsiString& MemoStr) {
  VUV_BASE_OF(FieldNo);
  return base->ReadMemoString(baseField, BlockIdx, MaxLen, SupressCrLf, MemoStr);
}
std::int16_t TVuvResultSet::GetBlobType(std::int16_t FieldNo, std::int32_t BlockIdx) {
  VUV_BASE_OF(FieldNo);
  return base->GetBlobType(baseField, BlockIdx);
}
std::int16_t TVuvResultSet::ReadBlobData(std::int16_t FieldNo, std::int32_t BlockIdx, AnsiString& BlobData) {
  VUV_BASE_OF(FieldNo);
  return base->ReadBlobData(baseField, BlockIdx, BlobData);
}
std::int16_t TVuvResultSet::ReadBlobDataWide(std::int16_t FieldNo, std::int32_t BlockIdx, String& BlobData) {
  VUV_BASE_OF(FieldNo);
  return base->ReadBlobDataWide(baseField, BlockIdx, BlobData);
}

#undef VUV_BASE_OF

String TVuvResultSet::GetBlobBaseDir(std::int16_t FieldNo) {
  TVuvRelation* base = baseRelation(FieldNo);
  return base ? base->GetBlobBaseDir(FColumnDefs[FieldNo - 1]->BaseFieldNo) : String();
}

std::int16_t TVuvResultSet::WriteMemoString(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& MemoStr) {
  TVuvRelation* r = primaryRelation();
  if (!r || FieldNo < 1 || FieldNo > ColumnCount()) return kUnknownColumn;
  return r->WriteMemoString(ARecordPtr, FColumnDefs[FieldNo - 1]->BaseFieldNo, MemoStr);
}
std::int16_t TVuvResultSet::WriteBlobData(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& BlobData) {
  TVuvRelation* r = primaryRelation();
  if (!r || FieldNo < 1 || FieldNo > ColumnCount()) return kUnknownColumn;
  return r->WriteBlobData(ARecordPtr, FColumnDefs[FieldNo - 1]->BaseFieldNo, BlobData);
}
std::int16_t TVuvResultSet::WriteBlobDataWide(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const String& BlobData) {
  TVuvRelation* r = primaryRelation();
  if (!r || FieldNo < 1 || FieldNo > ColumnCount()) return kUnknownColumn;
  return r->WriteBlobDataWide(ARecordPtr, FColumnDefs[FieldNo - 1]->BaseFieldNo, BlobData);
}

// ======================================================================================
// Names and columns
// ======================================================================================

std::int16_t TVuvResultSet::GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) {
  TableName.clear();
  ColumnName.clear();
  if (AFieldNo < 1 || AFieldNo > ColumnCount()) return kUnknownColumn;
  const TVuvColumnDef* c = FColumnDefs[AFieldNo - 1];
  TVuvRelation* base = baseRelation(AFieldNo);
  if (FColumnOrigins[static_cast<std::size_t>(AFieldNo - 1)]->Kind != qckData || !base) return 0;
  return base->GetBaseField(c->BaseFieldNo, TableName, ColumnName);
}

String TVuvResultSet::GetPhysicalColumnName(std::int16_t AFieldNo) {
  if (AFieldNo < 1 || AFieldNo > ColumnCount()) return String();
  const TVuvColumnDef* c = FColumnDefs[AFieldNo - 1];
  if (FColumnOrigins[static_cast<std::size_t>(AFieldNo - 1)]->Kind != qckData) return String();
  TVuvRelation* base = baseRelation(AFieldNo);
  if (!base || c->BaseFieldNo < 1 || c->BaseFieldNo > base->ColumnCount()) return c->Name;
  return base->Name() + u"." + base->GetColumnDef(c->BaseFieldNo)->Name;
}

std::int16_t TVuvResultSet::FindColumn(const String& S, bool CaseSensitive) {
  if (S.empty()) return kUnknownColumn;
  String s = S[0] == u'$' ? S.substr(1) : S;
  auto same = [CaseSensitive](const String& A, const String& B) { return CaseSensitive ? A == B : SameText(A, B); };
  if (const std::int32_t n = columnNumber(s); n > 0 || s == u"0")
    return n >= 1 && n <= ColumnCount() ? static_cast<std::int16_t>(n) : kUnknownColumn;
  for (int i = 0; i < ColumnCount(); ++i)
    if (same(FColumnDefs[i]->Name, s)) return static_cast<std::int16_t>(i + 1);
  const std::size_t dot = s.rfind(u'.');
  if (dot == String::npos || dot == 0) return kUnknownColumn;
  const String table = s.substr(0, dot);
  const String column = s.substr(dot + 1);
  for (int i = 0; i < ColumnCount(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    TVuvRelation* base = baseRelation(static_cast<std::int16_t>(i + 1));
    if (FColumnOrigins[static_cast<std::size_t>(i)]->Kind != qckData || !base) continue;
    // The table by its name, or by its file's name with the file's own extension.
    const String full = base->FullName();
    if (!SameText(table, CalcStdTableName(full)) && !SameText(table, fileNameOf(full))) continue;
    const bool baseNamed = c->BaseFieldNo >= 1 && c->BaseFieldNo <= base->ColumnCount() &&
                           SameText(base->GetColumnDef(c->BaseFieldNo)->Name, column);
    if (baseNamed || SameText(c->Name, column)) return static_cast<std::int16_t>(i + 1);
  }
  return kUnknownColumn;
}

// ======================================================================================
// Opening and what a result does not do
// ======================================================================================

std::int16_t TVuvResultSet::OpenRelationFiles(bool) {
  AnalyzeColumnDefs();
  AllocRecBuffer(RecordSize());
  FUsingRowList = true;
  return 0;
}

void TVuvResultSet::AnalyzeColumnDefs() {
  TVuvRelation::AnalyzeColumnDefs();
  layOut();
}

std::int16_t TVuvResultSet::CloseRelationFiles() {
  forgetCarriedRows();
  if (FUsingRowList) {
    FreeRecBuffer();
    if (FRowList) FRowList->Clear();
    FUsingRowList = false;
  }
  return 0;
}

void TVuvResultSet::ResetColumnDefs() {
  TVuvRelation::ResetColumnDefs();
  FColumnOrigins.clear();
  forgetColumnCopies();
}

std::int16_t TVuvResultSet::InitIndex(const String&, TVuvSortDef*) {
  return SetLastError(engine::errNotSupported, {StdName(), String(u"Index")});
}
std::int16_t TVuvResultSet::NewIndex(const String&, TVuvSortDef*, std::int32_t, const TVuvProgressFunc&) {
  return SetLastError(engine::errNotSupported, {StdName(), String(u"Index")});
}
TVuvIndexFile* TVuvResultSet::GetIndexFile(TVuvIndexNo) { throw ERangeError(u"Index number out of range"); }

void TVuvResultSet::RemoveInd(TVuvIndexNo) { throw EVuvEngine(engine::errNotSupported, {StdName()}); }
void TVuvResultSet::MoveIndex(TVuvIndexNo, TVuvIndexNo) { throw EVuvEngine(engine::errNotSupported, {StdName()}); }
void TVuvResultSet::Undo() { throw EVuvEngine(engine::errNotSupported, {StdName()}); }
std::int16_t TVuvResultSet::SetAutoNum(std::uint8_t*) { throw EVuvEngine(engine::errNotSupported, {StdName()}); }
std::int16_t TVuvResultSet::AdjustRecordId(std::uint8_t*) { throw EVuvEngine(engine::errNotSupported, {StdName()}); }
std::int16_t TVuvResultSet::DoGetLinkString(std::int32_t, String&) {
  throw EVuvEngine(engine::errNotSupported, {StdName()});
}
std::int16_t TVuvResultSet::SearchFullText(const TVuvColumnArray&, const String&, TVuvFulltextResult*, std::int16_t,
                                           const TVuvProgressFunc&) {
  throw EVuvEngine(engine::errNotSupported, {StdName()});
}
std::int16_t TVuvResultSet::NetUsers() { throw EVuvEngine(engine::errNotSupported, {StdName()}); }
void TVuvResultSet::UpdateTable(std::int64_t, std::int32_t, std::int16_t) {
  throw EVuvEngine(engine::errNotSupported, {StdName()});
}
