#include "engine/tables/VuvRelation.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SysUtils.h"

// ---- Construction, opening and closing ---------------------------------------------------

TVuvRelation::TVuvRelation(TVuvServices* Services) : FServices(Services) {}

TVuvRelation::~TVuvRelation() = default;

std::int16_t TVuvRelation::Open(bool Force) {
  IsRelFile = false;
  std::int16_t result = OpenRelationFiles(Force);
  if (result < 0) {
    Close();
    return result;
  }
  FStdName = CalcStdTableName(FullName());
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    if (auto* adl = dynamic_cast<TVuvAdlColumnDef*>(FColumnDefs[i]))
      adl->LinkedTable = CalcStdTableName(adl->LinkedTable);
  }
  return result;
}

std::int16_t TVuvRelation::Close() {
  std::int16_t result = CloseRelationFiles();
  if (result != 0) return result;
  ResetColumnDefs();
  FreeRecBuffer();
  return 0;
}

void TVuvRelation::AllocRecBuffer(std::int32_t Size) { FRecBuffer.assign(static_cast<std::size_t>(std::max(Size, 0)), 0); }

void TVuvRelation::FreeRecBuffer() {
  FRecBuffer.clear();
  FRecBuffer.shrink_to_fit();
}

std::int16_t TVuvRelation::SetLastError(std::int16_t Code, std::initializer_list<FormatArg> Args) {
  return FServices->SetLastError(Code, Args);
}

// ---- Virtual operations with a base behaviour ---------------------------------------------

void TVuvRelation::ResetColumnDefs() {
  FColumnDefs.Clear();
  forgetKeyColumns();
  FHasMemo = false;
  FHasBlob = false;
  FRecordIdFieldNo = 0;
}

String TVuvRelation::GetFileFolder(TVuvIndexKind) { return String(); }

TVuvEncryption* TVuvRelation::GetEncryption() { return nullptr; }

void TVuvRelation::IndexListChanged(TVuvIndexNo) {}

void TVuvRelation::AnalyzeColumnDefs() {
  forgetKeyColumns();
  FCalculationPurposes = 0;
  FRecordIdFieldNo = 0;
  FHasMemo = false;
  FHasBlob = false;
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    TVuvColumnDef* c = FColumnDefs[i];
    FCalculationPurposes |= c->CalculationPurposes();
    switch (c->ColumnType()) {
      case ctRecordId: FRecordIdFieldNo = static_cast<std::int16_t>(i + 1); break;
      case ctMemo: FHasMemo = true; break;
      case ctBlob:
      case ctWideMemo: FHasBlob = true; break;
      default: break;
    }
  }
}

std::int16_t TVuvRelation::CloseRelationFiles() { return 0; }

std::int16_t TVuvRelation::FirstIndexNo() { return 0; }
std::int16_t TVuvRelation::LastIndexNo() { return FLastIndexNo; }
std::int16_t TVuvRelation::IndexCount() { return static_cast<std::int16_t>(FLastIndexNo + 1); }

void TVuvRelation::IndexAdded() {}

ZazFileSystem* TVuvRelation::GetIndexFileSystem(TVuvIndexKind) { return FServices->LockFileSystem(); }

bool TVuvRelation::IsSameTableName(const String& TableName) {
  return CollateCompareNames(FStdName, CalcStdTableName(TableName)) == 0;
}

std::int16_t TVuvRelation::OpenForTranslate() {
  FStdName = CalcStdTableName(FullName());
  return 0;
}

std::int16_t TVuvRelation::Setup(bool) {
  TVuvRltnIdxSet none{};
  for (int i = 0; i < ConstraintCount(); ++i) {
    TVuvCheckDef* check = GetConstraint(i);
    if (!check || !check->Condition()) continue;
    try {
      check->Condition()->Prepare(none, FRltnIdx, 0);
    } catch (const EVuvEngine&) {
      // A check that cannot be prepared now is prepared again when it is evaluated.
    }
  }
  return 0;
}

std::int16_t TVuvRelation::CloseForTranslate() { return 0; }

std::int16_t TVuvRelation::FindColumn(const String& S, bool CaseSensitive) {
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const String& name = FColumnDefs[i]->Name;
    if (CaseSensitive ? name == S : CollateCompareNames(name, S) == 0) return static_cast<std::int16_t>(i + 1);
  }
  return 0;
}

String TVuvRelation::CalcRelTableFileName(const String& RelFieldName) {
  return CalcRelTableFileName(FStdName, RelFieldName, Level());
}

String TVuvRelation::GetPhysicalColumnName(std::int16_t AFieldNo) { return FColumnDefs[AFieldNo - 1]->Name; }

std::int16_t TVuvRelation::ReplaceRecord(std::uint8_t*, const std::uint8_t*, TVuvBlobDataList&, std::int32_t) {
  return 0;
}

std::int16_t TVuvRelation::GetNativeSortInfo(std::int32_t, PVuvLongIndexInfo) { return -187; }

// ---- Listeners and notifications ---------------------------------------------------------

std::int16_t TVuvRelation::GetRltnHdl() const {
  return TRelationList::CalcRltnHdl(FServices->SessionHdl(), FRltnIdx);
}

std::int16_t TVuvRelation::ActivateEditLocks(bool Value) {
  FUseEditLocks = Value;
  return 0;
}

void TVuvRelation::AddAccessor(IRelationListener* Accessor) { FClientAccessors.push_back(Accessor); }

void TVuvRelation::RemoveAccessor(IRelationListener* Accessor) {
  auto it = std::find(FClientAccessors.begin(), FClientAccessors.end(), Accessor);
  if (it != FClientAccessors.end()) FClientAccessors.erase(it);
}

IRelationListener* TVuvRelation::GetClientAccessor(int Idx) const {
  if (Idx < 0 || Idx >= static_cast<int>(FClientAccessors.size())) return nullptr;
  return FClientAccessors[static_cast<std::size_t>(Idx)];
}

template <typename Send>
void TVuvRelation::notifyListeners(Send send) {
  if (FNotificationDisableCount > 0) return;
  const std::vector<IRelationListener*> listeners = FClientAccessors;
  for (IRelationListener* l : listeners) {
    // A listener removed by an earlier one during this round is not called any more.
    if (std::find(FClientAccessors.begin(), FClientAccessors.end(), l) == FClientAccessors.end()) continue;
    send(l);
  }
}

void TVuvRelation::EnableNotifications(bool Enabled) {
  if (!Enabled) {
    ++FNotificationDisableCount;
    return;
  }
  if (FNotificationDisableCount <= 0) return;
  if (--FNotificationDisableCount == 0) NotifyRelationChanged();
}

void TVuvRelation::NotifyClientAccessors(std::int32_t RecNo, std::int32_t MovedRecNo) {
  notifyListeners([&](IRelationListener* l) { l->RecordDeleted(RecNo, MovedRecNo); });
}

void TVuvRelation::NotifyRecordChanged(std::int32_t RecNo) {
  notifyListeners([&](IRelationListener* l) { l->RecordChanged(RecNo); });
}

void TVuvRelation::NotifyRelationChanged() {
  notifyListeners([](IRelationListener* l) { l->RelationChanged(); });
}

void TVuvRelation::NotifyRelationEmptied() {
  notifyListeners([](IRelationListener* l) { l->RelationEmptied(); });
}

// ---- Names ------------------------------------------------------------------------------

String TVuvRelation::CalcStdTableName(const String& TableName) {
  String name = ExtractFileName(TableName);
  String ext = ExtractFileExt(name);
  if (SameText(ext, u".dat") || SameText(ext, u".tdbt")) name.resize(name.size() - ext.size());
  return name;
}

String TVuvRelation::CalcRelTableFileName(const String& TableStdName, const String& RelationColumnName,
                                          std::int16_t Level) {
  if (Level >= 6) return ChangeFileExt(TableStdName, u"") + u"!rel_" + RelationColumnName + u".tdbt";
  return RelationColumnName + u".rel";
}

void TVuvRelation::ColumnDefChanged() {
  FColumnDefs.ColumnDefChanged();
  forgetKeyColumns();
}

String TVuvRelation::IdIndexExpression() const {
  if (FRecordIdFieldNo <= 0) return String();
  auto* c = dynamic_cast<TVuvRecordIdColumnDef*>(FColumnDefs[FRecordIdFieldNo - 1]);
  return c ? c->IndexSpec() : String();
}

bool TVuvRelation::IdUnique() const {
  if (FRecordIdFieldNo <= 0) return false;
  return (FColumnDefs[FRecordIdFieldNo - 1]->Options & coUniqueIdInfo) != 0;
}

// ---- Index files ------------------------------------------------------------------------

TVuvIndexKind TVuvRelation::GetIndexKind(const String& IndexName) {
  const String ext = ExtractFileExt(IndexName);
  if (Level() >= 4) {
    if (!ext.empty()) return tikUser;
    if (SameText(IndexName, u"sys_Id") || SameText(IndexName, u"sys_Inr")) return tikAdl;
    if (IndexName.size() > 6 && SameText(IndexName.substr(0, 6), u"sys_In")) {
      std::int32_t n = 0;
      if (TryStrToInt(IndexName.substr(6), n) && n > 0) return tikAdl;
    }
    if (IndexName.size() >= 4 && SameText(IndexName.substr(0, 4), u"sys_")) return tikConstraint;
    if (IndexName.compare(0, 3, u"tmp") == 0) return tikTemporary;
    return tikUser;
  }
  if (ext.empty() || SameText(ext, u".ind") || SameText(ext, u".$$i")) return tikUser;
  if (ext.size() == 4 && ext[1] == u'$') return tikTemporary;
  if (SameText(ext, u".inr") || SameText(ext, u".id")) return tikAdl;
  if (ext.size() == 4 && SameText(ext.substr(0, 3), u".in") && ext[3] >= u'1' && ext[3] <= u'9') return tikAdl;
  return tikUnknown;
}

String TVuvRelation::CalcIndexFileName(const String& IndexName) {
  const String folder = GetFileFolder(GetIndexKind(IndexName));
  const std::int16_t level = Level();
  if (level >= 6) return folder + FStdName + u"!" + IndexName + u".tdbi";
  if (level >= 4) return folder + FStdName + u"!" + IndexName + u".ind";
  if (!ExtractFileExt(IndexName).empty()) return folder + IndexName;
  return folder + IndexName + (!FStdName.empty() && FStdName[0] == u'~' ? u".$$i" : u".ind");
}

bool TVuvRelation::CheckIndexOpen(TVuvIndexNo IndexNo, bool) {
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f) return false;
  if (f->IsOpen) return true;
  try {
    if (f->IsLost) {
      SetLastError(95, {f->Name()});
      return false;
    }
    if (WaitRead() < 0) return false;
    if (!f->IsOpen) {
      if (f->IsLost) {
        EndRead();
        SetLastError(95, {f->Name()});
        return false;
      }
      f->Open();
    }
    EndRead();
  } catch (const EVuvEngine& e) {
    f->Close(false);
    f->IsOpen = false;
    f->IsLost = true;
    FServices->SetLastError(e);
  }
  return f->IsOpen;
}

void TVuvRelation::CheckIndexOpen(TVuvIndexNo IndexNo) {
  if (!CheckIndexOpen(IndexNo, true)) RaiseEngineError(kNonCriticalError);
}

PVuvLongIndexInfo TVuvRelation::GetIndexWorkInfo(TVuvSortNo AccessId, int WorkInfoIndex) {
  CheckIndexOpen(AccessId);
  return GetIndexFile(AccessId)->GetWorkInfo(WorkInfoIndex);
}

namespace {

enum class IndexStep { First, Next, Last, Prev };

}  // namespace

static std::int16_t indexStep(TVuvRelation& r, TVuvIndexNo IndexNo, PVuvLongIndexInfo Value, IndexStep Step) {
  std::int16_t result = r.WaitRead();
  if (result < 0) return result;
  TVuvIndexFile* f = r.GetIndexFile(IndexNo);
  if (!r.CheckIndexOpen(IndexNo, true)) {
    result = r.Services()->SetLastError(95, {f ? f->Name() : IntToStr(IndexNo)});
  } else {
    switch (Step) {
      case IndexStep::First: result = f->Erster_Index(Value); break;
      case IndexStep::Next: result = f->Naechster_Index(Value); break;
      case IndexStep::Last: result = f->Letzter_Index(Value); break;
      case IndexStep::Prev: result = f->Vorheriger_Index(Value); break;
    }
  }
  r.EndRead();
  return result;
}

std::int16_t TVuvRelation::FindFirstIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) {
  return indexStep(*this, IndexNo, Value, IndexStep::First);
}
std::int16_t TVuvRelation::FindNextIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) {
  return indexStep(*this, IndexNo, Value, IndexStep::Next);
}
std::int16_t TVuvRelation::FindLastIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) {
  return indexStep(*this, IndexNo, Value, IndexStep::Last);
}
std::int16_t TVuvRelation::FindPrevIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) {
  return indexStep(*this, IndexNo, Value, IndexStep::Prev);
}

std::int16_t TVuvRelation::FindSortInfo(TVuvSortNo AccessId, const TVuvLongIndexInfo* SearchInfo,
                                        PVuvLongIndexInfo FoundInfo) {
  if (AccessId >= kNativeSortNo) return SetLastError(6, {Format(u"Index#%d", {AccessId})});
  CheckIndexOpen(AccessId);
  TVuvIndexFile* f = GetIndexFile(AccessId);
  const std::int32_t size = f->IndSize();
  std::memcpy(FoundInfo, SearchInfo, static_cast<std::size_t>(size));
  if (f->Suche_Index(FoundInfo) != 0) return 0;
  return IsSameIndexInfo(SearchInfo, FoundInfo, f->IndexDef()) ? 3 : 1;
}

TVuvSortNo TVuvRelation::FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse) {
  Reverse = false;
  if ((Options & (1u << tifoIncludeSpecial)) == 0) return -1;
  TVuvSortDef* native = GetNativeSortDef();
  if (native && native->Covers(IndexDef, (Options & (1u << tifoNoReverse)) == 0, Reverse)) return kNativeSortNo;
  Reverse = false;
  return -1;
}

// ---- Key comparison ---------------------------------------------------------------------

const TVuvRelation::KeyColumn& TVuvRelation::keyColumn(std::int16_t ColumnNo) {
  if (FKeyColumns.size() != static_cast<std::size_t>(FColumnDefs.Count())) {
    FKeyColumns.clear();
    for (int i = 0; i < FColumnDefs.Count(); ++i) {
      const TVuvColumnDef* c = FColumnDefs[i];
      FKeyColumns.push_back({c->ColumnType(), c->Size, c->HasNullByte(), c->LocaleId(), c->StrCmpOptions()});
    }
  }
  return FKeyColumns[static_cast<std::size_t>(ColumnNo - 1)];
}

namespace {

template <typename T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
T readAt(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A wide text of a key or record, which may lie at an odd address, compared under a collation.
int compareWide(const std::uint8_t* a, int na, const std::uint8_t* b, int nb, TStrCmpOptions Options,
                std::uint32_t LocaleId) {
  constexpr int kLocal = 512;
  char16_t la[kLocal], lb[kLocal];
  std::vector<char16_t> ha, hb;
  char16_t* pa = la;
  char16_t* pb = lb;
  if (na > kLocal) {
    ha.resize(static_cast<std::size_t>(na));
    pa = ha.data();
  }
  if (nb > kLocal) {
    hb.resize(static_cast<std::size_t>(nb));
    pb = hb.data();
  }
  std::memcpy(pa, a, static_cast<std::size_t>(na) * 2);
  std::memcpy(pb, b, static_cast<std::size_t>(nb) * 2);
  return CompareLocaleStrW(pa, na, pb, nb, Options, LocaleId);
}

// Compares the values (without null bytes) of two stored fields of a type. ValueSize is the
// value part of the field, FieldSize the column's size with its null byte.
int compareValues(const std::uint8_t* a, const std::uint8_t* b, std::int16_t Type, std::int32_t ValueSize,
                  std::int32_t FieldSize, bool HasNullByte, std::uint32_t LocaleId, TStrCmpOptions Options) {
  switch (Type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum: return threeWay(a[0], b[0]);
    case ctSmallInt: return threeWay(readAt<std::int16_t>(a), readAt<std::int16_t>(b));
    case ctFloat: return threeWay(readAt<double>(a), readAt<double>(b));
    case ctTime:
      // Minutes in 2 bytes, milliseconds in 4, ticks in 8.
      if (ValueSize < 4) return threeWay(readAt<std::int16_t>(a), readAt<std::int16_t>(b));
      if (ValueSize < 8) return threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
      return threeWay(readAt<std::int64_t>(a), readAt<std::int64_t>(b));
    case ctDate:
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case 25: return threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
    case ctTimeStamp: {
      int c = threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
      return c != 0 ? c : threeWay(readAt<std::int32_t>(a + 4), readAt<std::int32_t>(b + 4));
    }
    case ctBigInt: return threeWay(readAt<std::int64_t>(a), readAt<std::int64_t>(b));
    case ctGuid: return CompareGuids(readAt<TGUID>(a), readAt<TGUID>(b));
    case ctString: {
      const std::int32_t capacity = FieldSize - (HasNullByte ? 1 : 0);
      if (capacity <= 1) {
        const int na = a[0] != 0 ? 1 : 0, nb = b[0] != 0 ? 1 : 0;
        return CompareLocaleStrA(reinterpret_cast<const char*>(a), na, reinterpret_cast<const char*>(b), nb, Options,
                                 LocaleId);
      }
      const bool wordLength = HasNullByte ? FieldSize > 257 : FieldSize > 256;
      const int na = wordLength ? readAt<std::uint16_t>(a) : a[0];
      const int nb = wordLength ? readAt<std::uint16_t>(b) : b[0];
      const int skip = wordLength ? 2 : 1;
      return CompareLocaleStrA(reinterpret_cast<const char*>(a + skip), na, reinterpret_cast<const char*>(b + skip), nb,
                               Options, LocaleId);
    }
    case ctWideString: {
      const int na = readAt<std::uint16_t>(a), nb = readAt<std::uint16_t>(b);
      return compareWide(a + 2, na, b + 2, nb, Options, LocaleId);
    }
    default: return 0;
  }
}

}  // namespace

std::int32_t TVuvRelation::CompareFields(const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType,
                                         std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize,
                                         bool HasNullByte, std::uint32_t LocaleId, TStrCmpOptions Options) {
  const std::int16_t level = Level();
  if (!HasNullByte)
    return compareValues(Value1, Value2, DataType, DataSize1, FieldSize, false, LocaleId, Options);
  // The one-character type keeps its null byte last at every level.
  if (level >= 6 && DataType != ctChar) {
    if (Value1[0] == 0 || Value2[0] == 0) return int(Value1[0]) - int(Value2[0]);
    return compareValues(Value1 + 1, Value2 + 1, DataType, DataSize1 - 1, FieldSize, true, LocaleId, Options);
  }
  const int n1 = Value1[DataSize1 - 1], n2 = Value2[DataSize2 - 1];
  if (level >= 4) {
    if (n1 != 0 && n2 != 0)
      return compareValues(Value1, Value2, DataType, DataSize1 - 1, FieldSize, true, LocaleId, Options);
    return n1 - n2;
  }
  const int c = compareValues(Value1, Value2, DataType, DataSize1 - 1, FieldSize, true, LocaleId, Options);
  return c != 0 ? c : n1 - n2;
}

namespace {

// The null byte of a calculated key's value: from table level 6 when the result type has one.
bool calculatedHasNullByte(const TVuvSortDef* SortDef, std::int16_t Level) {
  if (Level < 6) return false;
  const TVuvCalculation* c = SortDef->Calculation();
  if (c && c->ResultType()) return c->ResultType()->HasNullByte();
  return ColumnTypeHasNullByte(SortDef->Items[0].ColumnType, Level);
}

}  // namespace

bool TVuvRelation::IndexLess(const void* X, const void* Y, const TVuvSortDef* SortDef, TStrCmpOptions Options,
                             bool& Unique) {
  const auto* x = static_cast<const TVuvLongIndexInfo*>(X);
  const auto* y = static_cast<const TVuvLongIndexInfo*>(Y);
  const std::int16_t level = Level();
  int c = 0;
  if (SortDef->IsCalculated) {
    const TVuvSortLevel& lv = SortDef->Items[0];
    const bool hasNull = calculatedHasNullByte(SortDef, level);
    const std::int32_t s1 = CalcKeyFieldSize(x->Key, SortDef, 1, hasNull, level, lv.Size);
    const std::int32_t s2 = CalcKeyFieldSize(y->Key, SortDef, 1, hasNull, level, lv.Size);
    c = CompareFields(x->Key, y->Key, lv.ColumnType, s1, s2, lv.Size, hasNull, BuiltInLocaleId, Options);
  } else {
    std::int32_t p1 = 0, p2 = 0;
    for (int i = 0; i < SortDef->LevelCount && c == 0; ++i) {
      const TVuvSortLevel& lv = SortDef->Items[i];
      const KeyColumn& col = keyColumn(lv.ColumnNo);
      const bool link = lv.ColumnType == 25;
      const bool hasNull = !link && col.HasNullByte;
      const std::int32_t fieldSize = link ? 4 : col.Size;
      const std::int32_t s1 = CalcKeyFieldSize(x->Key + p1, SortDef, i + 1, hasNull, level, fieldSize);
      const std::int32_t s2 = CalcKeyFieldSize(y->Key + p2, SortDef, i + 1, hasNull, level, fieldSize);
      c = CompareFields(x->Key + p1, y->Key + p2, lv.ColumnType, s1, s2, fieldSize, hasNull, col.LocaleId,
                        static_cast<TStrCmpOptions>(col.Options | Options));
      if (lv.Descending) c = -c;
      p1 += s1;
      p2 += s2;
    }
  }
  if (c != 0) return c < 0;
  Unique = false;
  return x->DateiVerweis < y->DateiVerweis;
}

std::int32_t TVuvRelation::FindSortKeyDiff(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                                           const TVuvSortDef* SortDef) {
  const std::int16_t level = Level();
  if (SortDef->IsCalculated) {
    const TVuvSortLevel& lv = SortDef->Items[0];
    const bool hasNull = calculatedHasNullByte(SortDef, level);
    const std::int32_t s1 = CalcKeyFieldSize(Value1->Key, SortDef, 1, hasNull, level, lv.Size);
    const std::int32_t s2 = CalcKeyFieldSize(Value2->Key, SortDef, 1, hasNull, level, lv.Size);
    return CompareFields(Value1->Key, Value2->Key, lv.ColumnType, s1, s2, lv.Size, hasNull, BuiltInLocaleId, 0) == 0
               ? SortDef->LevelCount
               : 0;
  }
  std::int32_t p1 = 0, p2 = 0;
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& lv = SortDef->Items[i];
    const KeyColumn& col = keyColumn(lv.ColumnNo);
    const bool link = lv.ColumnType == 25;
    const bool hasNull = !link && col.HasNullByte;
    const std::int32_t fieldSize = link ? 4 : col.Size;
    const std::int32_t s1 = CalcKeyFieldSize(Value1->Key + p1, SortDef, i + 1, hasNull, level, fieldSize);
    const std::int32_t s2 = CalcKeyFieldSize(Value2->Key + p2, SortDef, i + 1, hasNull, level, fieldSize);
    if (CompareFields(Value1->Key + p1, Value2->Key + p2, lv.ColumnType, s1, s2, fieldSize, hasNull, col.LocaleId,
                      col.Options) != 0)
      return i;
    p1 += s1;
    p2 += s2;
  }
  return SortDef->LevelCount;
}

bool TVuvRelation::IsSameIndexKey(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                                  const TVuvSortDef* IndexDef) {
  return FindSortKeyDiff(Value1, Value2, IndexDef) == IndexDef->LevelCount;
}

bool TVuvRelation::IsSameIndexInfo(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                                   const TVuvSortDef* IndexDef) {
  return Value2->DateiVerweis != 0 && IsSameIndexKey(Value1, Value2, IndexDef);
}

std::int16_t TVuvRelation::TestFilterRange(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* RangeLowerIndexInfo,
                                           const TVuvLongIndexInfo* RangeUpperIndexInfo,
                                           const TVuvLongIndexInfo* TestIndexInfo, TStrCmpOptions Options) {
  if (!CheckIndexOpen(IndexNo, true)) return 0;
  const TVuvSortDef* def = GetIndexFile(IndexNo)->IndexDef();
  bool unique = true;
  if (RangeUpperIndexInfo && IndexLess(RangeUpperIndexInfo, TestIndexInfo, def, Options, unique)) return 1;
  if (RangeLowerIndexInfo && IndexLess(TestIndexInfo, RangeLowerIndexInfo, def, Options, unique)) return 1;
  return 0;
}

std::int16_t TVuvRelation::DataFileOnCompareKeys(const void* Key1, std::int32_t Offset1, const void* Key2,
                                                 std::int32_t Offset2, const void*) {
  const auto a = readAt<std::int32_t>(static_cast<const std::uint8_t*>(Key1) + Offset1);
  const auto b = readAt<std::int32_t>(static_cast<const std::uint8_t*>(Key2) + Offset2);
  return static_cast<std::int16_t>(threeWay(a, b));
}

std::int16_t TVuvRelation::CompareFTKeys(const void* Key1, std::int32_t Offset1, const void* Key2,
                                         std::int32_t Offset2, const void*) {
  const auto* a = static_cast<const std::uint8_t*>(Key1) + Offset1;
  const auto* b = static_cast<const std::uint8_t*>(Key2) + Offset2;
  const int na = readAt<std::uint16_t>(a), nb = readAt<std::uint16_t>(b);
  String sa(static_cast<std::size_t>(na), u'\0'), sb(static_cast<std::size_t>(nb), u'\0');
  std::memcpy(sa.data(), a + 2, static_cast<std::size_t>(na) * 2);
  std::memcpy(sb.data(), b + 2, static_cast<std::size_t>(nb) * 2);
  int c = AnsiCompareText(sa, sb);
  if (c == 0) c = threeWay(readAt<std::int32_t>(a + 2 + na * 2), readAt<std::int32_t>(b + 2 + nb * 2));
  return static_cast<std::int16_t>(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

TVglFun TVuvRelation::IndexCompareFunction(const TVuvSortDef* SortDef) {
  return [this, SortDef](const void* X, const void* Y, const void* Z, const void* Options, bool& Equal) {
    const auto* def = Z ? static_cast<const TVuvSortDef*>(Z) : SortDef;
    const TStrCmpOptions o = Options ? *static_cast<const std::uint8_t*>(Options) : 0;
    return IndexLess(X, Y, def, o, Equal);
  };
}
