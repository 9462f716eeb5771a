#include "engine/tables/VuvRelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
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

std::int16_t TVuvRelation::GetNativeSortInfo(std::int32_t, PVuvLongIndexInfo) { return -engine::errNotSupported; }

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

namespace {

// Ends a read lock of the relation when it goes, on every path.
class HeldRead {
 public:
  explicit HeldRead(TVuvRelation& Relation) : FRelation(Relation) {}
  ~HeldRead() { FRelation.EndRead(); }
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;

 private:
  TVuvRelation& FRelation;
};

// Holds the relation's index-build lock for a scope.
class HeldIndexBuild {
 public:
  explicit HeldIndexBuild(TVuvRelation& Relation) : FRelation(Relation) { FRelation.BeginIndexBuild(); }
  ~HeldIndexBuild() { FRelation.EndIndexBuild(); }
  HeldIndexBuild(const HeldIndexBuild&) = delete;
  HeldIndexBuild& operator=(const HeldIndexBuild&) = delete;

 private:
  TVuvRelation& FRelation;
};

}  // namespace

bool TVuvRelation::CheckIndexOpen(TVuvIndexNo IndexNo, bool) {
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f) return false;
  if (f->IsOpen) return true;
  try {
    if (f->IsLost) {
      SetLastError(engine::errIndexCorrupt, {f->Name()});
      return false;
    }
    std::int16_t r = WaitRead();
    if (r < 0) return false;
    HeldRead read(*this);
    if (f->IsOpen) return true;
    if (f->IsLost) {
      SetLastError(engine::errIndexCorrupt, {f->Name()});
      return false;
    }
    // Another session may be building an automatic index file again (under its read lock,
    // like this one): such a file is opened only when no session builds, so that nobody
    // opens a file half built, and two sessions never build one file at once.
    std::optional<HeldIndexBuild> build;
    if (f->IsAutomatic()) build.emplace(*this);
    // A missing automatic index is no error: it is built below.
    if (f->IsAutomatic() && !GetIndexFileSystem(f->Kind())->FileExists(f->FileName()))
      r = -engine::errFileNotFoundOrAccessDenied;
    else
      r = f->Open();
    if (r == 0 && f->IndexDef() && f->IndexDef()->IsCalculated) {
      if (TVuvCalculation* calc = f->IndexDef()->Calculation()) {
        calc->Prepare(FRltnIdx, 0);
        if (const TVuvDataType* t = IndexableType(calc->ResultType(), Level())) calc->ForceResultType(t);
      }
    }
    if (r == 0 && (!f->IndexDef() || !CheckIndexDefinition(f->IndexDef()))) {
      f->Close(false);
      f->IsOpen = false;
      f->IsLost = true;
      r = SetLastError(engine::errInconsistentIndexDefinition, {f->Name()});
    }
    const bool missing =
        r == -engine::errFileNotFoundOrAccessDenied || r == -engine::errReadFile || r == -engine::errCannotOpenFile;
    if (f->IsAutomatic() && (r == -engine::errInconsistentIndexDefinition || missing)) {
      // A lost automatic index is built again from the table's records.
      if (r == -engine::errInconsistentIndexDefinition || !f->IndexDef()) {
        std::unique_ptr<TVuvSortDef> def = CalcSysIndexDefinition(GetSysIndexType(f->Name()));
        if (def) {
          def->SetName(f->Name());
          f->SetIndexDefinition(std::move(def));
        }
      }
      const bool readOnly = f->ReadOnly();
      f->SetReadOnly(false);
      const std::int16_t built = f->IndexDef() ? ErzeugeIndexFile(IndexNo, GetCapacity(), false, nullptr) : -9999;
      f->SetReadOnly(readOnly);
      if (built < 0) {
        f->Close(false);
        f->IsOpen = false;
        f->IsLost = true;
        return false;
      }
      // The rebuilt file is opened at once, so that this call already finds it open.
      f->IsLost = false;
      r = f->Open();
      if (r == 0 && !CheckIndexDefinition(f->IndexDef())) {
        f->Close(false);
        f->IsOpen = false;
        f->IsLost = true;
        SetLastError(engine::errInconsistentIndexDefinition, {f->Name()});
      }
    }
  } catch (const EVuvEngine& e) {
    f->Close(false);
    f->IsOpen = false;
    // Another session that kept building for too long leaves the file to be tried again.
    if (e.Code() != engine::errTableLocked) f->IsLost = true;
    FServices->SetLastError(e);
  }
  // A file opened from the disk compares its items by the definition it read, and measures
  // them by it.
  if (f->IsOpen && f->IndexDef()) f->SetCompareFunction(IndexCompareFunction(f->IndexDef()));
  f->SetItemSizeFunction(IndexItemSizeFunction(f));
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
    result = r.Services()->SetLastError(engine::errIndexCorrupt, {f ? f->Name() : IntToStr(IndexNo)});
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
  if (AccessId >= kNativeSortNo) return SetLastError(engine::errNoSuitableIndex, {Format(u"Index#%d", {AccessId})});
  const std::int16_t locked = WaitRead();
  if (locked < 0) return locked;
  HeldRead read(*this);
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

void TVuvRelation::gatherKeyColumns() {
  FKeyColumns.clear();
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    FKeyColumns.push_back({c->ColumnType(), c->Size, c->HasNullByte(), c->LocaleId(), c->StrCmpOptions()});
  }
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

// The characters a stored text may hold in ValueBytes bytes (its value part, without the null
// byte), and how many bytes its length prefix takes: a byte when the column's field is at most
// 256 bytes (257 with a null byte), else 16 bits; a wide text always counts in 16 bits.
struct TextLayout {
  std::int32_t Prefix;
  std::int32_t MaxLength;
};
TextLayout textLayout(std::int16_t Type, std::int32_t ValueBytes, std::int32_t FieldSize, bool HasNullByte) {
  if (Type == ctWideString) return {2, std::max<std::int32_t>((ValueBytes - 2) / 2, 0)};
  const bool wordLength = HasNullByte ? FieldSize > 257 : FieldSize > 256;
  const std::int32_t prefix = wordLength ? 2 : 1;
  return {prefix, std::max<std::int32_t>(ValueBytes - prefix, 0)};
}

// The length a stored text claims (its prefix as it stands).
std::int32_t storedTextLength(const std::uint8_t* Value, const TextLayout& L) {
  return L.Prefix == 2 ? std::int32_t(readAt<std::uint16_t>(Value)) : std::int32_t(Value[0]);
}

// Compares the values (without null bytes) of two stored fields of a type. ValueSize1 and
// ValueSize2 are the bytes each value part occupies, FieldSize the column's size with its null
// byte. A stored text length is never read beyond its value: a damaged length compares as the
// text that fits.
int compareValues(const std::uint8_t* a, const std::uint8_t* b, std::int16_t Type, std::int32_t ValueSize1,
                  std::int32_t ValueSize2, std::int32_t FieldSize, bool HasNullByte, std::uint32_t LocaleId,
                  TStrCmpOptions Options) {
  switch (Type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum: return threeWay(a[0], b[0]);
    case ctSmallInt: return threeWay(readAt<std::int16_t>(a), readAt<std::int16_t>(b));
    case ctFloat: return threeWay(readAt<double>(a), readAt<double>(b));
    case ctTime:
      // Minutes in 2 bytes, milliseconds in 4, ticks in 8.
      if (ValueSize1 < 4) return threeWay(readAt<std::int16_t>(a), readAt<std::int16_t>(b));
      if (ValueSize1 < 8) return threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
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
      const TextLayout la = textLayout(Type, ValueSize1, FieldSize, HasNullByte);
      const TextLayout lb = textLayout(Type, ValueSize2, FieldSize, HasNullByte);
      const int na = std::min(storedTextLength(a, la), la.MaxLength);
      const int nb = std::min(storedTextLength(b, lb), lb.MaxLength);
      return CompareLocaleStrA(reinterpret_cast<const char*>(a + la.Prefix), na,
                               reinterpret_cast<const char*>(b + lb.Prefix), nb, Options, LocaleId);
    }
    case ctWideString: {
      const TextLayout la = textLayout(Type, ValueSize1, FieldSize, HasNullByte);
      const TextLayout lb = textLayout(Type, ValueSize2, FieldSize, HasNullByte);
      const int na = std::min(storedTextLength(a, la), la.MaxLength);
      const int nb = std::min(storedTextLength(b, lb), lb.MaxLength);
      return compareWide(a + 2, na, b + 2, nb, Options, LocaleId);
    }
    default: return 0;
  }
}

// Whether the value of a stored field is read by a comparison at a table level: a null value
// (its null byte 0) is not, from level 4 on. Value points at the field, Bytes it occupies.
bool valueIsCompared(const std::uint8_t* Field, std::int32_t Bytes, std::int16_t Type, bool HasNullByte,
                     std::int16_t Level) {
  if (!HasNullByte) return true;
  if (Level >= 6 && Type != ctChar) return Field[0] != 0;
  if (Level >= 4) return Field[Bytes - 1] != 0;
  return true;
}

// Whether the text length stored in a field of Bytes bytes (null byte included) stays inside
// it; other types always fit.
bool storedTextFits(const std::uint8_t* Field, std::int32_t Bytes, std::int16_t Type, std::int32_t FieldSize,
                    bool HasNullByte, std::int16_t Level) {
  if (Type != ctString && Type != ctWideString) return true;
  if (!valueIsCompared(Field, Bytes, Type, HasNullByte, Level)) return true;
  const std::int32_t valueBytes = Bytes - (HasNullByte ? 1 : 0);
  if (Type == ctString && FieldSize - (HasNullByte ? 1 : 0) <= 1) return true;
  const std::uint8_t* value = (HasNullByte && Level >= 6) ? Field + 1 : Field;
  const TextLayout l = textLayout(Type, valueBytes, FieldSize, HasNullByte);
  if (valueBytes < l.Prefix) return false;
  return storedTextLength(value, l) <= l.MaxLength;
}

}  // namespace

namespace {

// Two stored values at a table level, by the null-byte rule of the level.
int compareStored(std::int16_t Level, const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType,
                  std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize, bool HasNullByte,
                  std::uint32_t LocaleId, TStrCmpOptions Options) {
  if (!HasNullByte)
    return compareValues(Value1, Value2, DataType, DataSize1, DataSize2, FieldSize, false, LocaleId, Options);
  // The one-character type keeps its null byte last at every level.
  if (Level >= 6 && DataType != ctChar) {
    if (Value1[0] == 0 || Value2[0] == 0) return int(Value1[0]) - int(Value2[0]);
    return compareValues(Value1 + 1, Value2 + 1, DataType, DataSize1 - 1, DataSize2 - 1, FieldSize, true, LocaleId,
                         Options);
  }
  const int n1 = Value1[DataSize1 - 1], n2 = Value2[DataSize2 - 1];
  if (Level >= 4) {
    if (n1 != 0 && n2 != 0)
      return compareValues(Value1, Value2, DataType, DataSize1 - 1, DataSize2 - 1, FieldSize, true, LocaleId, Options);
    return n1 - n2;
  }
  const int c =
      compareValues(Value1, Value2, DataType, DataSize1 - 1, DataSize2 - 1, FieldSize, true, LocaleId, Options);
  return c != 0 ? c : n1 - n2;
}

// The bytes a level takes in a key: its size, unless it is a text of a variable-size key.
inline std::int32_t keyFieldSize(const std::uint8_t* Key, const TVuvSortDef* SortDef, int LevelNo, bool HasNullByte,
                                 std::int16_t Level, std::int32_t FieldSize) {
  const TVuvSortLevel& lv = SortDef->Items[LevelNo - 1];
  if (!SortDef->IsVarSize || (lv.ColumnType != ctString && lv.ColumnType != ctWideString)) return lv.Size;
  // The layout of CalcKeyFieldSize, here where every comparison of a build needs it.
  const bool nullFirst = HasNullByte && Level >= 6;
  if (nullFirst && Key[0] == 0) return 1;
  const std::uint8_t* p = nullFirst ? Key + 1 : Key;
  std::int32_t size;
  if (lv.ColumnType == ctWideString)
    size = 2 * std::int32_t(p[0] | (p[1] << 8)) + 2;
  else if (FieldSize <= 256 || (FieldSize == 257 && HasNullByte))
    size = p[0] + 1;
  else
    size = std::int32_t(p[0] | (p[1] << 8)) + 2;
  // A damaged length never takes a level beyond its place in the key.
  return std::min(HasNullByte ? size + 1 : size, std::int32_t(lv.Size));
}

}  // namespace

std::int32_t TVuvRelation::CompareFields(const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType,
                                         std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize,
                                         bool HasNullByte, std::uint32_t LocaleId, TStrCmpOptions Options) {
  return compareStored(Level(), Value1, Value2, DataType, DataSize1, DataSize2, FieldSize, HasNullByte, LocaleId,
                       Options);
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
    c = compareStored(level, x->Key, y->Key, lv.ColumnType, s1, s2, lv.Size, hasNull, BuiltInLocaleId, Options);
  } else {
    std::int32_t p1 = 0, p2 = 0;
    for (int i = 0; i < SortDef->LevelCount && c == 0; ++i) {
      const TVuvSortLevel& lv = SortDef->Items[i];
      const KeyColumn& col = IsLinkMaskLevel(lv) ? kLinkMaskColumn : keyColumn(lv.ColumnNo);
      const bool link = lv.ColumnType == kLinkLevelType;
      const bool hasNull = !link && col.HasNullByte;
      const std::int32_t fieldSize = link ? 4 : col.Size;
      const std::int32_t s1 = keyFieldSize(x->Key + p1, SortDef, i + 1, hasNull, level, fieldSize);
      const std::int32_t s2 = keyFieldSize(y->Key + p2, SortDef, i + 1, hasNull, level, fieldSize);
      c = compareStored(level, x->Key + p1, y->Key + p2, lv.ColumnType, s1, s2, fieldSize, hasNull, col.LocaleId,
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

std::int32_t TVuvRelation::IndexItemMeasure(const std::uint8_t* Item, std::int32_t Size, const TVuvSortDef* SortDef) {
  if (!SortDef || Size < 4) return 4;
  const std::int16_t level = Level();
  const std::int32_t keyBytes = Size - 4;
  const std::uint8_t* key = Item + 4;
  const std::int32_t damaged = Size + 1;
  std::int32_t pos = 0;
  const int levels = SortDef->IsCalculated ? 1 : SortDef->LevelCount;
  for (int i = 0; i < levels; ++i) {
    const TVuvSortLevel& lv = SortDef->Items[i];
    std::int16_t type = lv.ColumnType;
    std::int32_t fieldSize = lv.Size;
    bool hasNull = false;
    if (SortDef->IsCalculated) {
      hasNull = calculatedHasNullByte(SortDef, level);
    } else if (IsLinkMaskLevel(lv) || type == 25 || lv.ColumnNo < 1 || lv.ColumnNo > ColumnCount()) {
      type = -1;  // a number of fixed size
    } else {
      const KeyColumn& col = keyColumn(lv.ColumnNo);
      hasNull = col.HasNullByte;
      fieldSize = col.Size;
    }
    const bool text = type == ctString || type == ctWideString;
    std::int32_t bytes = lv.Size;
    if (text && SortDef->IsVarSize) {
      // Only the actual text: the bytes its null byte and length prefix claim.
      const bool nullFirst = hasNull && level >= 6;
      if (pos + (nullFirst ? 1 : 0) > keyBytes) return damaged;
      if (nullFirst && key[pos] == 0) {
        bytes = 1;
      } else {
        const TextLayout l = textLayout(type, lv.Size, fieldSize, hasNull);
        const std::int32_t at = pos + (nullFirst ? 1 : 0);
        if (at + l.Prefix > keyBytes) return damaged;
        const std::int32_t length = storedTextLength(key + at, l);
        bytes = length * (type == ctWideString ? 2 : 1) + l.Prefix + (hasNull ? 1 : 0);
        if (bytes > lv.Size) return damaged;
      }
    }
    if (pos + bytes > keyBytes) return damaged;
    if (text && bytes == lv.Size && !storedTextFits(key + pos, bytes, type, fieldSize, hasNull, level)) return damaged;
    pos += bytes;
  }
  return 4 + pos;
}

bool TVuvRelation::RecordTextsFit(const std::uint8_t* Record) {
  const std::int16_t level = Level();
  for (std::int16_t i = 1; i <= ColumnCount(); ++i) {
    const TVuvColumnDef* c = GetColumnDef(i);
    if (!storedTextFits(Record + c->Position, c->Size, c->ColumnType(), c->Size, c->HasNullByte(), level)) return false;
  }
  return true;
}

TVuvItemSizeFunc TVuvRelation::IndexItemSizeFunction(TVuvIndexFile* File) {
  return [this, File](const std::uint8_t* Item, std::int32_t Size) {
    return IndexItemMeasure(Item, Size, File->IndexDef());
  };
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
    const KeyColumn& col = IsLinkMaskLevel(lv) ? kLinkMaskColumn : keyColumn(lv.ColumnNo);
    const bool link = lv.ColumnType == kLinkLevelType;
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

// ---- Column metadata ----------------------------------------------------------------------

void TVuvRelation::GetFieldSpec(std::int16_t FieldNo, TVuvFieldSpec& FieldSpec) {
  ConvertColumnDefToFieldSpec(FieldNo, GetColumnDef(FieldNo), Level(), FieldSpec);
}

void TVuvRelation::ConvertColumnDefToFieldSpec(std::int16_t FieldNo, TVuvColumnDef* ColumnDef,
                                               std::int16_t TableLevel, TVuvFieldSpec& FieldSpec) {
  FieldSpec = TVuvFieldSpec{};
  FieldSpec.No = FieldNo;
  FieldSpec.Name = ColumnDef->Name.substr(0, 40);
  FieldSpec.FldType = ColumnDef->ColumnType();
  FieldSpec.Options = static_cast<std::uint8_t>(ColumnDef->Options);
  FieldSpec.InternalPosition = static_cast<std::int16_t>(ColumnDef->Position);
  FieldSpec.InternalSize = ColumnDef->Size;
  auto collation = [&] {
    auto* t = dynamic_cast<TVuvTextColumnDef*>(ColumnDef);
    return t ? ColumnDef->Collation() : String();
  };
  switch (ColumnDef->ColumnType()) {
    case ctChar:
      FieldSpec.FldType = ctString;
      FieldSpec.Param = 1;
      break;
    case ctString:
    case ctWideString:
      if (auto* st = dynamic_cast<const TVuvStringType*>(ColumnDef->DataType)) FieldSpec.Param = st->MaxLength();
      FieldSpec.SelectOrLink = collation();
      break;
    case ctFloat:
      if (auto* ft = dynamic_cast<const TVuvFloatType*>(ColumnDef->DataType)) FieldSpec.Param = ft->Scale();
      break;
    case ctMemo:
    case ctWideMemo:
      FieldSpec.Param = 0;
      FieldSpec.SelectOrLink = collation();
      break;
    case ctEnum:
      if (auto* e = dynamic_cast<TVuvEnumColumnDef*>(ColumnDef)) FieldSpec.SelectOrLink = e->CalcEnumValueList(u',');
      break;
    case ctRecordId:
      FieldSpec.Param = 1;
      if (auto* r = dynamic_cast<TVuvRecordIdColumnDef*>(ColumnDef)) FieldSpec.SelectOrLink = r->IndexSpec();
      break;
    case ctLink:
    case ctRelation:
      if (auto* a = dynamic_cast<TVuvAdlColumnDef*>(ColumnDef)) FieldSpec.SelectOrLink = a->LinkedTable;
      break;
    case ctTime:
      if (auto* t = dynamic_cast<TVuvTimeColumnDef*>(ColumnDef)) FieldSpec.Param = t->Precision();
      break;
    default: break;
  }
  if (TVuvCalculation* c = ColumnDef->Calculation()) {
    FieldSpec.RangeOrFormula = (TableLevel >= 5 && c->Kind() == tesRezivUZ ? u"@" : u"") + c->Source();
    FieldSpec.RangeOrFormula = FieldSpec.RangeOrFormula.substr(0, 255);
  }
  FieldSpec.SelectOrLink = FieldSpec.SelectOrLink.substr(0, 2000);
  ColumnDef->Options &= ~std::uint32_t(0x02);
}

String TVuvRelation::GetEnumString(std::int16_t FieldNo, std::int32_t Value) const {
  auto* e = dynamic_cast<const TVuvEnumType*>(GetColumnDef(FieldNo)->DataType);
  if (!e || Value < 1 || Value > e->ItemCount()) return String();
  return e->FindEnumName(Value);
}

std::int32_t TVuvRelation::GetEnumValue(std::int16_t FieldNo, const String& Str) const {
  auto* e = dynamic_cast<const TVuvEnumType*>(GetColumnDef(FieldNo)->DataType);
  return e ? e->FindEnumValue(Str) : 0;
}

String TVuvRelation::GetLinkedTableName(std::int16_t FieldNo) const {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  if (c->ColumnType() != ctLink && c->ColumnType() != ctRelation) return String();
  auto* a = dynamic_cast<const TVuvAdlColumnDef*>(c);
  return a ? a->LinkedTable : String();
}

// ---- Typed access -------------------------------------------------------------------------

namespace {

// Types whose stored value 0 stands for null and that carry no null byte.
bool zeroIsNull(std::int16_t Type) {
  return Type == ctDate || Type == ctMemo || Type == ctEnum || Type == ctBlob || Type == ctWideMemo ||
         Type == ctLink;
}

}  // namespace

#define VUV_FIELD(c) const TVuvColumnDef* c = GetColumnDef(FieldNo)
#define VUV_CODEC(c) c->Position, c->Size, Level(), c->HasNullByte()

bool TVuvRelation::GetBoolean(const std::uint8_t* Buffer, std::int16_t FieldNo, bool& Value) {
  VUV_FIELD(c);
  std::uint8_t b = 0;
  const bool assigned = ReadByteField(Buffer, VUV_CODEC(c), b);
  Value = b != 0;
  return assigned;
}

void TVuvRelation::SetBoolean(std::uint8_t* Buffer, std::int16_t FieldNo, bool Value, bool Undefined) {
  VUV_FIELD(c);
  WriteByteField(Buffer, VUV_CODEC(c), Undefined, Value ? 1 : 0);
}

bool TVuvRelation::GetUInt8(const std::uint8_t* Buffer, std::int16_t FieldNo, std::uint8_t& Value) {
  VUV_FIELD(c);
  const bool assigned = ReadByteField(Buffer, VUV_CODEC(c), Value);
  return assigned && !(zeroIsNull(c->ColumnType()) && Value == 0);
}

void TVuvRelation::SetUInt8(std::uint8_t* Buffer, std::int16_t FieldNo, std::uint8_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteByteField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetInt16(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int16_t& Value) {
  VUV_FIELD(c);
  return ReadInt16Field(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetInt16(std::uint8_t* Buffer, std::int16_t FieldNo, std::int16_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteInt16Field(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetInt32(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& Value) {
  VUV_FIELD(c);
  const bool assigned = ReadInt32Field(Buffer, VUV_CODEC(c), Value);
  return assigned && !(zeroIsNull(c->ColumnType()) && Value == 0);
}

void TVuvRelation::SetInt32(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteInt32Field(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetInt64(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t& Value) {
  VUV_FIELD(c);
  return ReadInt64Field(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetInt64(std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteInt64Field(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetDouble(const std::uint8_t* Buffer, std::int16_t FieldNo, double& Value) {
  VUV_FIELD(c);
  return ReadDoubleField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetDouble(std::uint8_t* Buffer, std::int16_t FieldNo, double Value, bool Undefined) {
  VUV_FIELD(c);
  WriteDoubleField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetTicks(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t& Value) {
  VUV_FIELD(c);
  return ReadTimeField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetTicks(std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteTimeField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetTimeStamp(const std::uint8_t* Buffer, std::int16_t FieldNo, TVuvTimeStamp& Value) {
  VUV_FIELD(c);
  return ReadTimeStampField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetTimeStamp(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvTimeStamp& Value,
                                bool Undefined) {
  VUV_FIELD(c);
  WriteTimeStampField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetLink(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& Value) {
  VUV_FIELD(c);
  return ReadLinkField(Buffer, c->Position, c->HasNullByte(), Value);
}

void TVuvRelation::SetLink(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteLinkField(Buffer, c->Position, Undefined, Value);
}

bool TVuvRelation::GetGuid(const std::uint8_t* Buffer, std::int16_t FieldNo, TGUID& Value) {
  VUV_FIELD(c);
  return ReadGuidField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetGuid(std::uint8_t* Buffer, std::int16_t FieldNo, const TGUID& Value, bool Undefined) {
  VUV_FIELD(c);
  WriteGuidField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetAnsiString(const std::uint8_t* Buffer, std::int16_t FieldNo, AnsiString& Value) {
  VUV_FIELD(c);
  if (c->ColumnType() == ctChar) {
    char ch = 0;
    const bool assigned = ReadCharField(Buffer, VUV_CODEC(c), ch);
    Value = assigned && ch != 0 ? AnsiString(1, ch) : AnsiString();
    return assigned;
  }
  Value.clear();
  return ReadAnsiStringField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetAnsiString(std::uint8_t* Buffer, std::int16_t FieldNo, const AnsiString& Value,
                                 bool Undefined) {
  VUV_FIELD(c);
  if (c->ColumnType() == ctChar)
    WriteCharField(Buffer, VUV_CODEC(c), Undefined, Value.empty() ? ' ' : Value[0]);
  else
    WriteAnsiStringField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetWideString(const std::uint8_t* Buffer, std::int16_t FieldNo, String& Value) {
  VUV_FIELD(c);
  const std::int16_t level = Level();
  const std::int32_t start = storage::fieldValueOffset(c->Position, level, c->HasNullByte());
  const std::int32_t capacity = (c->Size - (c->HasNullByte() ? 1 : 0) - 2) / 2;
  std::int32_t n = readAt<std::uint16_t>(Buffer + start);
  n = std::clamp(n, 0, std::max(capacity, 0));
  Value.resize(static_cast<std::size_t>(n));
  if (n > 0) std::memcpy(Value.data(), Buffer + start + 2, static_cast<std::size_t>(n) * 2);
  return !c->HasNullByte() || storage::fieldAssigned(Buffer, c->Position, c->Size, level, true);
}

void TVuvRelation::SetWideString(std::uint8_t* Buffer, std::int16_t FieldNo, const String& Value, bool Undefined) {
  VUV_FIELD(c);
  WriteWideStringField(Buffer, VUV_CODEC(c), Undefined, Value);
}

// ---- Block indexes, memos and blobs ---------------------------------------------------------

std::int32_t TVuvRelation::GetBlockIdx(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& BlockIdx) {
  BlockIdx = readAt<std::int32_t>(Buffer + GetColumnDef(FieldNo)->Position);
  return 4;
}

std::int32_t TVuvRelation::SetBlockIdx(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t BlockIdx) {
  std::memcpy(Buffer + GetColumnDef(FieldNo)->Position, &BlockIdx, 4);
  return 0;
}

std::int32_t TVuvRelation::GetMemoLength(const std::uint8_t* ARecordPtr, std::int16_t FieldNo) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  return GetMemoLength(FieldNo, idx);
}

std::int16_t TVuvRelation::ReadMemoString(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, AnsiString& MemoStr,
                                          std::int32_t MaxLen, bool SupressCrLf) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  MemoStr.clear();
  if (idx <= 0) return 0;
  return ReadMemoString(FieldNo, idx, MaxLen, SupressCrLf, MemoStr);
}

std::int32_t TVuvRelation::GetBlobLength(const std::uint8_t* ARecordPtr, std::int16_t FieldNo) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  return idx == 0 ? 0 : GetBlobLength(FieldNo, idx);
}

std::int16_t TVuvRelation::GetBlobType(const std::uint8_t* ARecordPtr, std::int16_t FieldNo) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  return idx == 0 ? 0 : GetBlobType(FieldNo, idx);
}

std::int16_t TVuvRelation::ReadBlobData(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, AnsiString& BlobData) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  BlobData.clear();
  return idx == 0 ? 0 : ReadBlobData(FieldNo, idx, BlobData);
}

std::int16_t TVuvRelation::ReadBlobDataWide(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, String& BlobData) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  BlobData.clear();
  return idx <= 0 ? 0 : ReadBlobDataWide(FieldNo, idx, BlobData);
}

// ---- Record ids -------------------------------------------------------------------------

std::int32_t TVuvRelation::GetRecordId(const std::uint8_t* Buffer, std::int32_t& RecordId) {
  if (FRecordIdFieldNo <= 0) {
    RecordId = std::numeric_limits<std::int32_t>::min();
    return -1;
  }
  RecordId = readAt<std::int32_t>(Buffer + GetColumnDef(FRecordIdFieldNo)->Position);
  return 4;
}

std::int32_t TVuvRelation::SetRecordId(std::uint8_t* Buffer, std::int32_t RecordId) {
  if (FRecordIdFieldNo <= 0) return -1;
  SetInt32(Buffer, FRecordIdFieldNo, RecordId, RecordId < 1);
  return 0;
}

std::int32_t TVuvRelation::ReadRecordId(std::int32_t RecordNo) {
  if (FRecordIdFieldNo <= 0) return -engine::errNoRecordIdColumn;
  std::int16_t r = WaitRead();
  if (r < 0) return r;
  std::int32_t id = 0;
  r = ReadRecord(RecordNo, RecBuffer());
  if (r == 0) GetRecordId(RecBuffer(), id);
  EndRead();
  return r == 0 ? id : (r > 0 ? -r : r);
}

// ---- Values ------------------------------------------------------------------------------

namespace {

// The type names used in messages, by column type code.
String typeNameOf(std::int16_t Type) {
  static const char16_t* const names[] = {u"Char",     u"String", u"Int16", u"Float",    u"Byte",     u"Boolean",
                                          u"Date",     u"Memo",   u"Enum",  u"RecordId", u"Link",     u"Blob",
                                          u"Relation", u"Time",   u"",      u"",         u"LongInt",  u"DateTime",
                                          u"WideString", u"WideMemo", u"Int64", u"Guid"};
  return Type >= 0 && Type <= 21 ? String(names[Type]) : String();
}

// The bounds of whole-number column types; false for the other types.
bool integerBounds(std::int16_t Type, std::int64_t& Min, std::int64_t& Max) {
  switch (Type) {
    case ctSmallInt: Min = -32768, Max = 32767; return true;
    case ctByte:
    case ctBoolean:
    case ctEnum: Min = 0, Max = 255; return true;
    case ctMemo:
    case ctBlob: Min = 0, Max = 2147483647; return true;
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case 25: Min = -2147483648LL, Max = 2147483647; return true;
    case ctBigInt: Min = std::numeric_limits<std::int64_t>::min(), Max = std::numeric_limits<std::int64_t>::max(); return true;
    default: return false;
  }
}

}  // namespace

TVuvRelation* TVuvRelation::SessionRelation(TVuvRltnIdx RltnIdx) const {
  if (RltnIdx <= 0) return nullptr;
  return RelationList().GetSessionRelation(FServices->SessionHdl(), RltnIdx);
}

std::int16_t TVuvRelation::storeValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& Value,
                                      const TVuvDataType* DataType) {
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t type = c->ColumnType();
  if (DataType->ColumnType() == ctNull || DataType->IsNull(Value)) {
    SetFieldNull(Buffer, c->Position, c->Size, type, c->HasNullByte(), Level());
    return 0;
  }
  std::int64_t lo = 0, hi = 0;
  if (integerBounds(type, lo, hi)) {
    const std::int64_t v = DataType->GetInteger(Value);
    if (v < lo || v > hi)
      return SetLastError(engine::errValueExceedsRange, {IntToStr(v), typeNameOf(type), IntToStr(lo), IntToStr(hi)});
    switch (type) {
      case ctSmallInt: SetInt16(Buffer, FieldNo, static_cast<std::int16_t>(v), false); break;
      case ctByte:
      case ctBoolean:
      case ctEnum: SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), false); break;
      case ctBigInt: SetInt64(Buffer, FieldNo, v, false); break;
      case ctLink: SetLink(Buffer, FieldNo, static_cast<std::int32_t>(v), false); break;
      default: {
        // Block indexes, record ids and integers are written without null mark.
        const auto v32 = static_cast<std::int32_t>(v);
        std::memcpy(Buffer + storage::fieldValueOffset(c->Position, Level(), c->HasNullByte()), &v32, 4);
        storage::writeFieldFlag(Buffer, c->Position, c->Size, Level(), c->HasNullByte(), false);
      }
    }
    return 0;
  }
  switch (type) {
    case ctChar:
      if (DataType->IsStringKind()) {
        const AnsiString s = DataType->GetAnsiString(Value);
        SetAnsiString(Buffer, FieldNo, s, false);
      } else {
        SetFieldNull(Buffer, c->Position, c->Size, type, c->HasNullByte(), Level());
      }
      break;
    case ctString: SetAnsiString(Buffer, FieldNo, DataType->GetAnsiString(Value), false); break;
    case ctWideString: SetWideString(Buffer, FieldNo, DataType->GetWideString(Value), false); break;
    case ctFloat: SetDouble(Buffer, FieldNo, DataType->GetDouble(Value), false); break;
    case ctDate: SetInt32(Buffer, FieldNo, DataType->GetDate(Value), false); break;
    case ctTime: SetTicks(Buffer, FieldNo, DataType->GetTime(Value), false); break;
    case ctTimeStamp: SetTimeStamp(Buffer, FieldNo, DataType->GetTimeStamp(Value), false); break;
    case ctGuid:
      if (DataType->IsStringKind()) {
        TVuvDataValue g;
        TVuvDataType::InitValue(g);
        c->DataType->ConvertFromString(g, DataType->GetWideString(Value));
        SetGuid(Buffer, FieldNo, c->DataType->GetGuid(g), c->DataType->IsNull(g));
        c->DataType->DoneValue(g);
      } else {
        SetGuid(Buffer, FieldNo, DataType->GetGuid(Value), false);
      }
      break;
    default: break;
  }
  return 0;
}

std::int16_t TVuvRelation::GetValue(const std::uint8_t* Buffer, std::int16_t FieldNo, TVuvDataValue& Value,
                                    const TVuvDataType* DataType) {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  TVuvDataValue ref;
  TVuvDataType::InitValue(ref);
  c->DataType->SetReference(ref, const_cast<std::uint8_t*>(Buffer) + c->Position);
  std::int16_t result = 0;
  try {
    TVuvDataType::Convert(ref, Value, c->DataType, DataType, true);
  } catch (const EVuvEngine& e) {
    result = FServices->SetLastError(e);
  }
  c->DataType->DoneValue(ref);
  return result;
}

std::int16_t TVuvRelation::SetValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& Value,
                                    const TVuvDataType* DataType) {
  return storeValue(Buffer, FieldNo, Value, DataType);
}

std::int16_t TVuvRelation::PutValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& DataValue,
                                    const TVuvDataType* DataType) {
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t type = c->ColumnType();
  const bool isNull = DataType->ColumnType() == ctNull || DataType->IsNull(DataValue);
  if (isNull && !c->Nullable()) return SetLastError(engine::errNullNotAccepted, {c->Name});
  try {
    switch (type) {
      case ctLink: {
        if (isNull) {
          SetLink(Buffer, FieldNo, 0, true);
        } else if (DataType->IsStringKind()) {
          const String text = DataType->GetWideString(DataValue);
          const std::int32_t r = SetLinkFromText(Buffer, FieldNo, &text);
          if (r < 0) return static_cast<std::int16_t>(r);
        } else if (DataType->ColumnType() == ctFloat) {
          SetLink(Buffer, FieldNo, static_cast<std::int32_t>(std::nearbyint(DataType->GetDouble(DataValue))), false);
        } else {
          SetLink(Buffer, FieldNo, static_cast<std::int32_t>(DataType->GetInteger(DataValue)), false);
        }
        return 0;
      }
      case ctMemo:
      case ctBlob:
      case ctWideMemo: return 0;
      case ctRelation: {
        if (isNull) return SetRelationFromText(Buffer, FieldNo, nullptr);
        const String text = DataType->GetWideString(DataValue);
        return SetRelationFromText(Buffer, FieldNo, &text);
      }
      default: break;
    }
    if (isNull || DataType->ColumnType() == type) return storeValue(Buffer, FieldNo, DataValue, DataType);
    if (type == ctEnum && DataType->IsStringKind()) {
      const String text = DataType->GetWideString(DataValue);
      if (text.empty()) {
        if (!c->Nullable()) return SetLastError(engine::errNullNotAccepted, {c->Name});
        SetUInt8(Buffer, FieldNo, 0, true);
        return 0;
      }
      auto* e = dynamic_cast<const TVuvEnumType*>(c->DataType);
      std::int32_t v = 0;
      if (!e || !e->TryFindEnumValue(text, v)) return SetLastError(engine::errUnknownIdentifier, {text});
      SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), false);
      return 0;
    }
    TVuvDataValue converted;
    TVuvDataType::InitValue(converted);
    try {
      c->DataType->ConvertFrom(converted, DataValue, DataType);
    } catch (const EVuvEngine& e) {
      // A value out of the column's range keeps its own error.
      c->DataType->DoneValue(converted);
      if (e.Code() == engine::errValueExceedsRange) return FServices->SetLastError(e);
      return SetLastError(engine::errTypeMismatch, {DataType->SqlName() + u"->" + c->DataType->SqlName()});
    } catch (const Exception&) {
      c->DataType->DoneValue(converted);
      return SetLastError(engine::errTypeMismatch, {DataType->SqlName() + u"->" + c->DataType->SqlName()});
    }
    const std::int16_t r = storeValue(Buffer, FieldNo, converted, c->DataType);
    c->DataType->DoneValue(converted);
    return r;
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  }
}

std::int16_t TVuvRelation::CopyField(const std::uint8_t*, const TVuvColumnDef*, std::int16_t, std::uint8_t*,
                                     std::int16_t) {
  return 0;
}

bool TVuvRelation::RecordFieldsEqual(const std::uint8_t* RecordPtr1, const std::uint8_t* RecordPtr2) {
  for (std::int16_t i = 1; i <= ColumnCount(); ++i) {
    const TVuvColumnDef* c = GetColumnDef(i);
    std::int32_t s1 = c->Size, s2 = c->Size;
    if (CompareFields(RecordPtr1 + c->Position, RecordPtr2 + c->Position, c->ColumnType(), s1, s2, c->Size,
                      c->HasNullByte(), c->LocaleId(), 0) != 0)
      return false;
  }
  return true;
}

// ---- Texts -----------------------------------------------------------------------------

std::int16_t TVuvRelation::GetAsStringA(const std::uint8_t* Buffer, std::int16_t FieldNo, AnsiString& S) {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  S.clear();
  bool assigned = false;
  switch (c->ColumnType()) {
    case ctChar:
    case ctString: assigned = GetAnsiString(Buffer, FieldNo, S); break;
    case ctSmallInt: {
      std::int16_t v;
      if ((assigned = GetInt16(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctByte: {
      std::uint8_t v;
      if ((assigned = GetUInt8(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctRecordId:
    case ctInteger: {
      std::int32_t v;
      if ((assigned = GetInt32(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctLink: {
      std::int32_t v;
      if ((assigned = GetLink(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctBigInt: {
      std::int64_t v;
      if ((assigned = GetInt64(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctFloat: {
      double v;
      if ((assigned = GetDouble(Buffer, FieldNo, v))) {
        auto* ft = dynamic_cast<const TVuvFloatType*>(c->DataType);
        S = FloatToAnsiDecimals(ft ? ft->Scale() : 0, v);
      }
      break;
    }
    case ctBoolean: {
      bool v;
      if ((assigned = GetBoolean(Buffer, FieldNo, v))) S = v ? "True" : "False";
      break;
    }
    case ctDate: {
      std::int32_t v;
      if ((assigned = GetInt32(Buffer, FieldNo, v))) S = rtl::toUtf8(PackedDateToDotText(v));
      break;
    }
    case ctMemo:
    case ctWideMemo:
    case ctBlob: {
      std::int32_t idx = 0;
      GetBlockIdx(Buffer, FieldNo, idx);
      if (idx != 0) S = c->ColumnType() == ctBlob ? "Blob" : "Memo";
      break;
    }
    case ctEnum: {
      std::uint8_t v;
      if ((assigned = GetUInt8(Buffer, FieldNo, v))) S = rtl::stringToAnsi(GetEnumString(FieldNo, v));
      break;
    }
    case ctTime: {
      std::int64_t t;
      if ((assigned = GetTicks(Buffer, FieldNo, t))) S = rtl::toUtf8(TicksToText(4, t));
      break;
    }
    case ctTimeStamp: {
      TVuvTimeStamp t;
      if ((assigned = GetTimeStamp(Buffer, FieldNo, t))) S = rtl::stringToAnsi(TimeStampToText(t, 4));
      break;
    }
    case ctWideString: {
      String w;
      if ((assigned = GetWideString(Buffer, FieldNo, w))) S = rtl::stringToAnsi(w);
      break;
    }
    case ctGuid: {
      String w;
      if ((assigned = GetAsStringW(Buffer, FieldNo, w) == 1)) S = rtl::stringToAnsi(w);
      break;
    }
    default: break;
  }
  return (assigned || !S.empty()) ? 1 : 0;
}

std::int16_t TVuvRelation::GetAsStringW(const std::uint8_t* Buffer, std::int16_t FieldNo, String& S) {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  S.clear();
  switch (c->ColumnType()) {
    case ctMemo:
    case ctWideMemo:
    case ctBlob:
    case ctRelation: {
      AnsiString a;
      const std::int16_t r = GetAsStringA(Buffer, FieldNo, a);
      S = rtl::ansiToString(a);
      return r;
    }
    default: break;
  }
  TVuvDataValue ref;
  TVuvDataType::InitValue(ref);
  c->DataType->SetReference(ref, const_cast<std::uint8_t*>(Buffer) + c->Position);
  std::int16_t result = 0;
  if (!c->DataType->IsNull(ref)) {
    c->DataType->ConvertToString(ref, S);
    result = 1;
  }
  c->DataType->DoneValue(ref);
  return result;
}

namespace {

[[noreturn]] void raiseNotDateTime(const AnsiString& Text) {
  throw EConvertError(Format(u"%s is not a valid date time", {rtl::ansiToString(Text)}));
}

// The text as a whole number: rounded to the nearest integer, halves to even, and clamped
// to +-2147483647.
std::int64_t roundedNumber(const AnsiString& Text) {
  double d = 0;
  if (!TryInvariantStrToFloatA(Text, d) || std::isnan(d)) throw EConvertError(u"not a number");
  d = std::nearbyint(d);
  return static_cast<std::int64_t>(std::clamp(d, -2147483647.0, 2147483647.0));
}

}  // namespace

std::int16_t TVuvRelation::SetAsStringA(std::uint8_t* Buffer, std::int16_t FieldNo, const char* S, bool Undefined) {
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t type = c->ColumnType();
  const bool none = S == nullptr;
  const AnsiString text = none ? AnsiString() : AnsiString(S);
  try {
    switch (type) {
      case ctChar:
      case ctString: SetAnsiString(Buffer, FieldNo, text, none || Undefined); break;
      case ctSmallInt:
      case ctByte: {
        if (none || Undefined) {
          if (type == ctSmallInt) SetInt16(Buffer, FieldNo, 0, true);
          else SetUInt8(Buffer, FieldNo, 0, true);
          break;
        }
        const std::int64_t v = roundedNumber(text);
        const std::int64_t lo = type == ctSmallInt ? -32768 : 0, hi = type == ctSmallInt ? 32767 : 255;
        if (v < lo || v > hi)
          return SetLastError(engine::errValueExceedsRange,
                              {IntToStr(v), typeNameOf(type), IntToStr(lo), IntToStr(hi)});
        if (type == ctSmallInt) SetInt16(Buffer, FieldNo, static_cast<std::int16_t>(v), false);
        else SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), false);
        break;
      }
      case ctFloat: {
        double d = 0;
        if (!none && !Undefined && !TryInvariantStrToFloatA(text, d)) throw EConvertError(u"not a number");
        SetDouble(Buffer, FieldNo, d, none || Undefined);
        break;
      }
      case ctBoolean: SetBoolean(Buffer, FieldNo, text == "Ja" || text == "True", none || Undefined); break;
      case ctDate: {
        std::int32_t date = 0;
        if (!none && !Undefined && !text.empty()) {
          TVuvTimeStamp ts;
          if (TextToTimeStamp(rtl::ansiToString(text), ts) != 0) raiseNotDateTime(text);
          date = ts.Date;
          if (ts.Time > 43200000) date = DaysToPackedDate(PackedDateToDays(date) + 1);
        }
        SetInt32(Buffer, FieldNo, date, date == 0);
        break;
      }
      case ctEnum: {
        std::int32_t v = 0;
        if (!none && !Undefined && !text.empty()) {
          const auto code = static_cast<unsigned char>(text[0]);
          if (text.size() == 1 && (code <= 15 || code == 255)) {
            v = code;
          } else {
            auto* e = dynamic_cast<const TVuvEnumType*>(c->DataType);
            if (!e || !e->TryFindEnumValue(rtl::ansiToString(text), v))
              throw EConvertError(Format(u"%s is not a valid enumeration value", {rtl::ansiToString(text)}));
          }
        }
        SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), v == 0);
        break;
      }
      case ctRecordId:
      case ctInteger:
        SetInt32(Buffer, FieldNo, none || Undefined ? 0 : static_cast<std::int32_t>(roundedNumber(text)), none || Undefined);
        break;
      case ctLink:
        SetLink(Buffer, FieldNo, none || Undefined ? 0 : static_cast<std::int32_t>(roundedNumber(text)), none || Undefined);
        break;
      case ctTime: {
        std::int32_t ms = 0;
        if (!none && !Undefined && TextToTimeMs(rtl::ansiToString(text), ms) != 0) raiseNotDateTime(text);
        SetTicks(Buffer, FieldNo, static_cast<std::int64_t>(ms) * TicksPerMillisecond, none || Undefined);
        break;
      }
      case ctTimeStamp: {
        TVuvTimeStamp ts;
        if (!none && !Undefined && !text.empty() && TextToTimeStamp(rtl::ansiToString(text), ts) != 0)
          raiseNotDateTime(text);
        SetTimeStamp(Buffer, FieldNo, ts, none || Undefined || text.empty());
        break;
      }
      case ctWideString: {
        const String w = rtl::ansiToString(text);
        return SetAsStringW(Buffer, FieldNo, none ? nullptr : w.c_str(), Undefined);
      }
      case ctBigInt: {
        std::int64_t v = 0;
        if (!none && !Undefined && !TryStrToInt64(rtl::ansiToString(text), v)) throw EConvertError(u"not a number");
        SetInt64(Buffer, FieldNo, v, none || Undefined);
        break;
      }
      case ctGuid: {
        TVuvDataValue g;
        TVuvDataType::InitValue(g);
        if (!none && !Undefined && !text.empty()) c->DataType->ConvertFromString(g, rtl::ansiToString(text));
        const bool isNull = none || Undefined || text.empty();
        SetGuid(Buffer, FieldNo, isNull ? TGUID{} : c->DataType->GetGuid(g), isNull);
        c->DataType->DoneValue(g);
        break;
      }
      default: break;
    }
  } catch (const std::exception&) {
    return SetLastError(engine::errNumberExpected, {rtl::ansiToString(text) + u" -> " + typeNameOf(type)});
  }
  return 0;
}

std::int16_t TVuvRelation::SetAsStringW(std::uint8_t* Buffer, std::int16_t FieldNo, const char16_t* S, bool Undefined) {
  const std::int16_t type = GetColumnDef(FieldNo)->ColumnType();
  if (type == ctWideString) {
    try {
      SetWideString(Buffer, FieldNo, S ? String(S) : String(), S == nullptr || Undefined);
    } catch (const std::exception&) {
      return SetLastError(engine::errNumberExpected, {(S ? String(S) : String()) + u" -> " + typeNameOf(type)});
    }
    return 0;
  }
  if (S == nullptr) return SetAsStringA(Buffer, FieldNo, static_cast<const char*>(nullptr), Undefined);
  return SetAsStringA(Buffer, FieldNo, rtl::stringToAnsi(S), Undefined);
}

// ---- Generic access ------------------------------------------------------------------------

namespace {

// Delivers a field in the generic forms; every writer checks the room it needs.
class GenericOut {
 public:
  GenericOut(void* Buffer, std::int32_t Length) : FBuf(static_cast<std::uint8_t*>(Buffer)), FLen(Length) {}
  std::int16_t bytes(const void* p, std::int32_t n) {
    if (FLen < n) return -engine::errNotADataField;
    std::memcpy(FBuf, p, static_cast<std::size_t>(n));
    return 0;
  }
  template <typename T>
  std::int16_t value(T v) {
    return bytes(&v, sizeof v);
  }
  // A zero-terminated 8-bit text of at most Length - 1 characters.
  std::int16_t pchar(const AnsiString& s) {
    if (FLen < 1) return -engine::errNotADataField;
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(FLen - 1));
    std::memcpy(FBuf, s.data(), n);
    FBuf[n] = 0;
    return 0;
  }
  // A length byte and at most Length - 1 (and 255) characters.
  std::int16_t shortString(const AnsiString& s) {
    if (FLen < 2) return -engine::errNotADataField;
    const std::size_t n = std::min<std::size_t>({s.size(), static_cast<std::size_t>(FLen - 1), 255});
    FBuf[0] = static_cast<std::uint8_t>(n);
    std::memcpy(FBuf + 1, s.data(), n);
    return 0;
  }
  // Zero-terminated UTF-16 of at most Length / 2 - 2 characters.
  std::int16_t wide(const String& s) {
    const std::int32_t room = FLen / 2 - 2;
    if (room < 0) return -engine::errNotADataField;
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(room));
    std::memcpy(FBuf, s.data(), n * 2);
    const char16_t zero = 0;
    std::memcpy(FBuf + n * 2, &zero, 2);
    return 0;
  }
  // A 16-bit count and at most Length / 2 - 2 characters.
  std::int16_t wordWide(const String& s) {
    const std::int32_t room = FLen / 2 - 2;
    if (room < 0) return -engine::errNotADataField;
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), static_cast<std::size_t>(room)));
    std::memcpy(FBuf, &n, 2);
    std::memcpy(FBuf + 2, s.data(), std::size_t(n) * 2);
    return 0;
  }

 private:
  std::uint8_t* FBuf;
  std::int32_t FLen;
};

}  // namespace

std::int16_t TVuvRelation::GetRecordField(const std::uint8_t* ARecordPtr, std::int16_t FieldNo,
                                          std::int16_t GenericType, void* Buffer, std::int32_t BufferLength,
                                          std::int16_t& Indicator) {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t level = Level();
  const std::int16_t type = c->ColumnType();
  const std::uint8_t* value = ARecordPtr + storage::fieldValueOffset(c->Position, level, c->HasNullByte());
  bool isNull = c->HasNullByte() && !storage::fieldAssigned(ARecordPtr, c->Position, c->Size, level, true);
  GenericOut out(Buffer, BufferLength);
  constexpr std::int16_t kNoForm = -engine::errNotADataField;
  std::int16_t r = kNoForm;
  const std::int16_t g = GenericType;
  auto decimal = [&](std::int64_t v) -> std::int16_t {
    const AnsiString s = rtl::toUtf8(IntToStr(v));
    return g == gftPChar ? out.pchar(s) : out.shortString(s);
  };
  auto text = [&](const AnsiString& s) -> std::int16_t { return g == gftPChar ? out.pchar(s) : out.shortString(s); };
  switch (type) {
    case ctChar: {
      char ch = 0;
      ReadCharField(ARecordPtr, c->Position, c->Size, level, c->HasNullByte(), ch);
      const auto code = static_cast<unsigned char>(ch);
      if (g <= gftDouble) r = g == gftNative ? out.value(code) : g == gftInt32 ? out.value(std::int32_t(code)) : out.value(double(code));
      else if (g == gftPChar) r = out.pchar(code ? AnsiString(1, ch) : AnsiString());
      else if (g == gftShortString) r = out.shortString(code ? AnsiString(1, ch) : AnsiString());
      else if (g == gftWideChar) {
        if (code == 0) isNull = true;
        r = out.wide(code ? String(1, rtl::ansiCharToWide(code)) : String());
      }
      break;
    }
    case ctString: {
      AnsiString s;
      ReadAnsiStringField(ARecordPtr, c->Position, c->Size, level, c->HasNullByte(), s);
      if (g == gftNative) r = out.bytes(value, std::min(BufferLength, c->Size - (c->HasNullByte() ? 1 : 0)));
      else if (g == gftPChar || g == gftShortString) r = text(s);
      break;
    }
    case ctSmallInt:
    case ctByte: {
      const std::int64_t v = type == ctSmallInt ? readAt<std::int16_t>(value) : value[0];
      if (g == gftNative) r = type == ctSmallInt ? out.value(std::int16_t(v)) : out.value(std::uint8_t(v));
      else if (g == gftInt32) r = out.value(std::int32_t(v));
      else if (g == gftDouble) r = out.value(double(v));
      else if (g == gftPChar || g == gftShortString) r = decimal(v);
      break;
    }
    case ctFloat: {
      const double v = readAt<double>(value);
      auto* ft = dynamic_cast<const TVuvFloatType*>(c->DataType);
      if (g == gftNative || g == gftDouble) r = out.value(v);
      else if (g == gftPChar) r = out.pchar(FloatToAnsiDecimals(15, v));
      else if (g == gftShortString) r = out.shortString(FloatToAnsiDecimals(ft ? ft->Scale() : 0, v));
      break;
    }
    case ctBoolean: {
      const std::uint8_t v = value[0];
      if (g == gftNative) r = out.value(v);
      else if (g == gftInt32) r = out.value(std::int32_t(v));
      else if (g == gftDouble) r = out.value(double(v));
      else if (g == gftPChar || g == gftShortString) r = text(v ? "True" : "False");
      break;
    }
    case ctDate: {
      const std::int32_t d = readAt<std::int32_t>(value);
      if (g == gftNative || g == gftInt32) r = out.value(d);
      else if (g == gftDouble) {
        if (d == 0) {
          isNull = true;
          r = out.value(0.0);
        } else {
          std::int32_t y, m, day;
          DecodePackedDate(d, y, m, day);
          if (m < 1 || m > 12 || day < 1 || day > DaysInMonth(y, m))
            r = -engine::errNotADataField;
          else r = out.value(VuvTimeStampToDateTime(TVuvTimeStamp{d, 0}));
        }
      } else if (g == gftPChar || g == gftShortString) r = text(rtl::toUtf8(PackedDateToDotText(d)));
      break;
    }
    case ctMemo:
    case ctWideMemo:
    case ctBlob: {
      const std::int32_t idx = readAt<std::int32_t>(ARecordPtr + c->Position);
      isNull = idx == 0;
      if (g == gftNative || g == gftInt32) r = out.value(idx);
      else if (g == gftPChar || g == gftShortString) {
        if (type == ctBlob) r = text(idx == 0 ? "(Blob)" : "(BLOB)");
        else r = text(idx == 0 ? "" : "Memo");
      }
      break;
    }
    case ctEnum: {
      const std::uint8_t v = value[0];
      if (g == gftNative) r = out.value(v);
      else if (g == gftInt32) r = out.value(std::int32_t(v));
      else if (g == gftPChar || g == gftShortString) r = text(rtl::stringToAnsi(GetEnumString(FieldNo, v)));
      break;
    }
    case ctRecordId: {
      const std::int32_t v = readAt<std::int32_t>(value);
      if (g == gftNative || g == gftInt32) r = out.value(v);
      else if (g == gftDouble) r = out.value(double(v));
      else if (g == gftShortString) r = decimal(v);
      break;
    }
    case ctLink:
    case ctInteger: {
      const std::int32_t v = readAt<std::int32_t>(type == ctLink ? ARecordPtr + c->Position : value);
      if (g == gftNative || g == gftInt32) r = out.value(v);
      else if (g == gftPChar || g == gftShortString) r = decimal(v);
      break;
    }
    case ctRelation:
      if (g == gftNative) r = 0;
      else if (g == gftPChar || g == gftShortString) r = text("");
      else if (g == gftWideChar) r = out.wide(String());
      break;
    case ctTime: {
      std::int64_t ticks = 0;
      isNull = !ReadTimeField(ARecordPtr, c->Position, c->Size, level, c->HasNullByte(), ticks);
      if (g == gftNative) r = out.bytes(value, std::min(BufferLength, c->Size - (c->HasNullByte() ? 1 : 0)));
      else if (g == gftInt32) r = out.value(static_cast<std::int32_t>(ticks / TicksPerMillisecond));
      else if (g == gftDouble) r = out.value(static_cast<double>(ticks) / static_cast<double>(TicksPerDay));
      else if (g == gftPChar || g == gftShortString) r = text(rtl::toUtf8(TicksToText(4, ticks)));
      break;
    }
    case ctTimeStamp: {
      TVuvTimeStamp ts{readAt<std::int32_t>(value), readAt<std::int32_t>(value + 4)};
      if (g == gftNative) r = out.bytes(value, 8);
      else if (g == gftDouble) {
        if (ts.Date == 0) isNull = true;
        r = out.value(ts.Date == 0 ? 0.0 : VuvTimeStampToDateTime(ts));
      } else if (g == gftPChar || g == gftShortString)
        r = text(ts.Date == 0 ? AnsiString() : rtl::stringToAnsi(TimeStampToText(ts, 2)));
      break;
    }
    case ctWideString: {
      String w;
      GetWideString(ARecordPtr, FieldNo, w);
      if (g == gftNative) r = out.wordWide(w);
      else if (g == gftPChar || g == gftShortString) r = text(rtl::stringToAnsi(w));
      else if (g == gftWideChar) r = out.wide(w);
      break;
    }
    case ctBigInt: {
      const std::int64_t v = readAt<std::int64_t>(value);
      if (g == gftNative || g == gftInt64) r = out.value(v);
      else if (g == gftInt32) r = out.value(static_cast<std::int32_t>(v));
      else if (g == gftPChar || g == gftShortString) r = decimal(v);
      break;
    }
    case ctGuid: {
      String w;
      if (!isNull) GetAsStringW(ARecordPtr, FieldNo, w);
      if (g == gftNative) r = out.bytes(value, 16);
      else if (g == gftPChar || g == gftShortString) r = text(rtl::stringToAnsi(w));
      else if (g == gftWideChar) r = out.wordWide(w);
      break;
    }
    default: break;
  }
  if (r == 0) Indicator = isNull ? 0 : 1;
  return r;
}

// ---- Index definitions ------------------------------------------------------------------

const TVuvDataType* TVuvRelation::IndexableType(const TVuvDataType* ResultType, std::int16_t TableLevel) {
  if (!ResultType) return nullptr;
  const std::int16_t code = ResultType->ColumnType();
  const bool nullable = TableLevel >= 6;
  switch (code) {
    case ctString:
    case ctMemo:
      if (TableLevel > 5 && ResultType->DataSize() < 257 && code == ctString) return ResultType;
      return TVuvDataType::GetStringType(ctString, nullable, 255, String(), TableLevel);
    case ctWideString:
    case ctWideMemo:
      if (TableLevel > 5 && ResultType->DataSize() < 257 && code == ctWideString) return ResultType;
      return TVuvDataType::GetStringType(ctWideString, nullable, 127, String(), TableLevel);
    case ctFloat: return TVuvDataType::GetFloatType(ctFloat, nullable, 0, TableLevel);
    case ctByte:
    case ctInteger:
    case ctBigInt:
      if (TableLevel >= 6) return ResultType;
      return TVuvDataType::GetDataType(ctBigInt, false, TableLevel);
    default: return nullptr;
  }
}

std::int16_t TVuvRelation::CalcIndexDefinition(const String& IndexSpecification, bool Unique,
                                               std::unique_ptr<TVuvSortDef>& IndexDef) {
  IndexDef.reset();
  String spec = Trim(IndexSpecification);
  bool calculated = false;
  if (!spec.empty() && spec.front() == u'(') {
    if (spec.size() < 2 || spec.back() != u')')
      return SetLastError(engine::errInvalidIndexText, {IndexSpecification});
    spec = spec.substr(1, spec.size() - 2);
    calculated = true;
  }
  auto def = std::make_unique<TVuvSortDef>(String(), spec, Unique, calculated);
  try {
    const std::int16_t r = CalcIndexDefinition(def.get());
    if (r < 0) return r;
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  }
  IndexDef = std::move(def);
  return 0;
}

std::int16_t TVuvRelation::CalcIndexDefinition(TVuvSortDef* IndexDef) {
  const std::int16_t level = Level();
  const String source = IndexDef->FSource;
  if (Trim(source).empty()) return SetLastError(engine::errInvalidIndexText, {source});
  if (IndexDef->IsCalculated) {
    try {
      std::unique_ptr<TVuvCalculation> calc = FServices->CreateCalculation(source, level);
      calc->Prepare(FRltnIdx, 0);
      const TVuvDataType* type = IndexableType(calc->ResultType(), level);
      if (!type) {
        calc->Unprepare();
        return SetLastError(engine::errInvalidIndexText, {source});
      }
      calc->ForceResultType(type);
      IndexDef->LevelCount = 1;
      IndexDef->Items[0] = TVuvSortLevel{static_cast<std::uint8_t>(type->ColumnType()), 0,
                                         static_cast<std::int16_t>(type->DataSize()), false};
      IndexDef->IsVarSize = level >= 6 && (type->ColumnType() == ctString || type->ColumnType() == ctWideString);
      calc->Unprepare();
      IndexDef->SetCalculation(std::move(calc));
      IndexDef->SetSize(CalcIndexInfoSize(IndexDef, level));
    } catch (const EVuvEngine& e) {
      return FServices->SetLastError(e);
    }
    return 0;
  }
  std::int16_t result = 0;
  IndexDef->LevelCount = 0;
  IndexDef->IsVarSize = false;
  const int maxLevels = GetMaxIndLevelCount(level);
  int pos = 1;
  String item;
  for (;;) {
    const int got = NextNestedItem(source, u',', u"([{'\"", item, pos);
    if (got == 0) break;
    if (got < 0) {
      result = SetLastError(engine::errInvalidIndexText, {source});
      break;
    }
    bool descending = false;
    String name = Trim(item);
    if (!name.empty() && name.front() == u'-') {
      descending = true;
      name = Trim(name.substr(1));
    }
    const std::size_t colon = name.rfind(u':');
    if (colon != String::npos) {
      std::int32_t n = 0;
      if (TryStrToInt(name.substr(colon + 1), n)) name.resize(colon);
    }
    if (!name.empty() && (name.front() == u'$' || name.front() == u'{')) {
      if (name.front() == u'{' && name.size() >= 2 && name.back() == u'}') name = name.substr(1, name.size() - 2);
      else name.erase(0, 1);
    }
    if (name.empty()) {
      result = SetLastError(engine::errInvalidIndexText, {source});
      continue;
    }
    if (IndexDef->LevelCount >= maxLevels) {
      result = SetLastError(engine::errTooManyHierarchyLevels);
      break;
    }
    std::int32_t number = 0;
    std::int16_t col = 0;
    if (TryStrToInt(name, number) && number >= 1 && number <= ColumnCount()) col = static_cast<std::int16_t>(number);
    else col = FindColumn(name, FServices->FCaseSensitive);
    if (col == 0) {
      result = SetLastError(engine::errInvalidIndexText, {source});
      continue;
    }
    const TVuvColumnDef* c = GetColumnDef(col);
    IndexDef->Items[IndexDef->LevelCount++] =
        TVuvSortLevel{static_cast<std::uint8_t>(c->ColumnType()), col, c->Size, descending};
    if (level >= 6 && (c->ColumnType() == ctString || c->ColumnType() == ctWideString)) IndexDef->IsVarSize = true;
  }
  if (result == 0 && IndexDef->LevelCount == 0) result = SetLastError(engine::errInvalidIndexText, {source});
  if (result == 0) IndexDef->SetSize(CalcIndexInfoSize(IndexDef, level));
  return result;
}

bool TVuvRelation::CheckIndexDefinition(TVuvSortDef* IndexDefinition) {
  const std::int16_t level = Level();
  if (IndexDefinition->IsCalculated) {
    const TVuvCalculation* c = IndexDefinition->Calculation();
    const TVuvDataType* t = c ? c->ResultType() : nullptr;
    if (t && (IndexDefinition->Items[0].ColumnType != t->ColumnType() || IndexDefinition->Items[0].Size != t->DataSize())) {
      SetLastError(engine::errInvalidIndexText, {IndexDefinition->Name()});
      return false;
    }
  } else {
    if (IndexDefinition->IsVarSize && level < 6) {
      SetLastError(engine::errFeatureNotSupportedByLevel, {FStdName, u"Variable size"});
      return false;
    }
    for (int i = 0; i < IndexDefinition->LevelCount; ++i) {
      const TVuvSortLevel& lv = IndexDefinition->Items[i];
      // The mask behind the linked record's number in the fast link index of a pair table.
      if (i >= 2 && IndexDefinition->Items[i - 1].ColumnType == kLinkLevelType && IsLinkMaskLevel(lv) && lv.Size == 2) continue;
      if (lv.ColumnNo < 1 || lv.ColumnNo > ColumnCount()) {
        SetLastError(engine::errInvalidIndexText, {u"Level " + IntToStr(i + 1)});
        return false;
      }
      const TVuvColumnDef* c = GetColumnDef(lv.ColumnNo);
      const bool link = lv.ColumnType == kLinkLevelType;
      bool ok = link || lv.ColumnType == c->ColumnType();
      ok = ok && (link || CanIndexColumnType(c->ColumnType()));
      if (ok) {
        if (link) ok = lv.Size == 4;
        else if (c->ColumnType() != ctString && c->ColumnType() != ctWideString) ok = lv.Size == c->Size;
        else ok = lv.Size > 0 && lv.Size <= c->Size;
      }
      if (!ok) {
        SetLastError(engine::errInvalidIndexText, {c->Name});
        return false;
      }
    }
  }
  const std::int32_t size = IndexDefinition->Size();
  if (size <= 4 || size - 4 > GetMaxIndSize(level)) {
    SetLastError(engine::errIndexDataTooLarge, {CalcIndexSpecification(IndexDefinition, true, false, 0, false)});
    return false;
  }
  return true;
}

String TVuvRelation::CalcIndexSpecification(const TVuvSortDef* IndexDef, bool Readable, bool FieldNumbers,
                                            int WithSize, bool Reverse) const {
  return IndexDef->CalcSpecification(FColumnDefs, Readable, FieldNumbers, WithSize, Reverse);
}

String TVuvRelation::GetIndexSpecification(TVuvIndexNo IndexNo, bool Readable, bool FieldNumbers, int WithSize,
                                           bool Reverse) {
  if (!CheckIndexOpen(IndexNo, true)) return String();
  return CalcIndexSpecification(GetIndexFile(IndexNo)->IndexDef(), Readable, FieldNumbers, WithSize, Reverse);
}

// ---- Items -------------------------------------------------------------------------------

std::int32_t TVuvRelation::CalcIndexInfo(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef,
                                         std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  return IndexDef->IsCalculated ? CalcIndexInfoC(RecBuffer, IndexDef, RecordNo, IndexInfo)
                                : CalcIndexInfoH(RecBuffer, IndexDef, RecordNo, IndexInfo);
}

std::int32_t TVuvRelation::CalcIndexInfoC(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef,
                                          std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  IndexInfo->DateiVerweis = RecordNo;
  ClearIndexInfo(IndexInfo, IndexDef->Size());
  TVuvCalculation* calc = IndexDef->Calculation();
  if (!calc || !calc->ResultType()) return SetLastError(engine::errInvalidIndexText, {IndexDef->Source()});
  const TVuvDataType* type = calc->ResultType();
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  type->SetReference(v, IndexInfo->Key);
  calc->Calculate(FRltnIdx, RecBuffer, v);
  type->DoneValue(v);
  if (IndexDef->IsVarSize)
    return CalcKeyFieldSize(IndexInfo->Key, IndexDef, 1, type->HasNullByte(), Level(), IndexDef->Items[0].Size);
  return type->DataSize();
}

std::int32_t TVuvRelation::CalcIndexInfoH(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef,
                                          std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  const std::int16_t level = Level();
  IndexInfo->DateiVerweis = RecordNo;
  ClearIndexInfo(IndexInfo, IndexDef->Size());
  std::int32_t pos = 0;
  for (int i = 0; i < IndexDef->LevelCount; ++i) {
    const TVuvSortLevel& lv = IndexDef->Items[i];
    std::uint8_t* key = IndexInfo->Key + pos;
    if (IsLinkMaskLevel(lv)) {
      // A pair record carries no mask: its links take mask 0.
      pos += 2;
      continue;
    }
    if (lv.ColumnType == kLinkLevelType) {
      const std::int32_t id = readAt<std::int32_t>(RecBuffer + (lv.ColumnNo == 1 ? 0 : 4));
      std::int32_t recNo = 0;
      auto* adl = dynamic_cast<TVuvAdlColumnDef*>(GetColumnDef(lv.ColumnNo));
      if (TVuvRelation* linked = adl ? SessionRelation(adl->LinkedRltnIdx) : nullptr) recNo = linked->FindRecordId(id);
      std::memcpy(key, &recNo, 4);
      pos += 4;
      continue;
    }
    const KeyColumn& col = keyColumn(lv.ColumnNo);
    const TVuvColumnDef* c = GetColumnDef(lv.ColumnNo);
    const std::uint8_t* field = RecBuffer + c->Position;
    const bool isString = lv.ColumnType == ctString || lv.ColumnType == ctWideString;
    // A text whose stored length exceeds its column is a damaged record: its key would claim
    // bytes that are not there.
    if (isString && !storedTextFits(field, col.Size, lv.ColumnType, col.Size, col.HasNullByte, level))
      return SetLastError(engine::errReadFile, {FullName()});
    const bool shortened = isString && lv.Size < col.Size;
    std::int32_t size = lv.Size;
    if (IndexDef->IsVarSize && isString) {
      // Only the actual text: null byte (a null value at level 6 is that byte alone), length, characters.
      size = CalcKeyFieldSize(field, IndexDef, i + 1, col.HasNullByte, level, col.Size);
      size = std::min<std::int32_t>(size, lv.Size);
    }
    std::memcpy(key, field, static_cast<std::size_t>(size));
    if (shortened) {
      const std::int32_t start = (level >= 6 && col.HasNullByte) ? 1 : 0;
      const bool wide = lv.ColumnType == ctWideString;
      const bool wordLength = wide || (col.HasNullByte ? col.Size > 257 : col.Size > 256);
      const std::int32_t prefix = wordLength ? 2 : 1;
      std::int32_t fit = lv.Size - prefix - (col.HasNullByte ? 1 : 0);
      if (wide) fit /= 2;
      fit = std::max(fit, 0);
      if (!(IndexDef->IsVarSize && level >= 6 && col.HasNullByte && field[0] == 0)) {
        if (wordLength) {
          const auto n = readAt<std::uint16_t>(key + start);
          if (n > fit) {
            const auto f = static_cast<std::uint16_t>(fit);
            std::memcpy(key + start, &f, 2);
          }
        } else if (key[start] > fit) {
          key[start] = static_cast<std::uint8_t>(fit);
        }
      }
      if (IndexDef->IsVarSize) size = CalcKeyFieldSize(key, IndexDef, i + 1, col.HasNullByte, level, col.Size);
      // Below level 6 the level's last byte carries the record's trailing null byte.
      if (level < 6 && col.HasNullByte) key[size - 1] = field[col.Size - 1];
    }
    pos += size;
    if (level < 4 && col.HasNullByte) key[size - 1] = 0;
  }
  return pos;
}

std::int16_t TVuvRelation::CalcRecordIdIndexInfo(std::int32_t RecordId, std::int32_t RecordNo,
                                                 PVuvLongIndexInfo IndexInfo) {
  IndexInfo->DateiVerweis = RecordNo;
  std::memcpy(IndexInfo->Key, &RecordId, 4);
  return 0;
}

std::int16_t TVuvRelation::StringToIndex(TVuvIndexNo IndexNo, const String& Str, std::int32_t RecordNo,
                                         char16_t Separator, PVuvLongIndexInfo IndexInfo) {
  if (!CheckIndexOpen(IndexNo, true)) return -engine::errInconsistentIndexDefinition;
  const TVuvSortDef* def = GetIndexFile(IndexNo)->IndexDef();
  IndexInfo->DateiVerweis = RecordNo;
  ClearIndexInfo(IndexInfo, def->Size());
  int pos = 1;
  auto nextItem = [&](String& item) { return NextDelimitedItem(Str, Separator, u'"', item, pos); };
  // Puts the value of one level (its text, or the extreme that sorts it first or last) at Place.
  auto fill = [&](const TVuvDataType* type, std::uint8_t* Place, bool Descending) {
    TVuvDataValue ref;
    TVuvDataType::InitValue(ref);
    type->SetReference(ref, Place);
    String item;
    if (nextItem(item)) {
      type->ConvertFromString(ref, item);
    } else {
      const bool maximum = Descending ? RecordNo == 1 : RecordNo == 2147483647;
      TVuvDataValue extreme;
      TVuvDataType::InitValue(extreme);
      if (maximum) type->GetMaximum(extreme);
      else type->GetMinimum(extreme);
      type->Assign(ref, extreme, type);
      type->DoneValue(extreme);
    }
    type->DoneValue(ref);
  };
  try {
    if (def->IsCalculated) {
      const TVuvDataType* type = def->Calculation() ? def->Calculation()->ResultType() : nullptr;
      if (!type) return SetLastError(engine::errInvalidIndexText, {def->Source()});
      fill(type, IndexInfo->Key, false);
      return 0;
    }
    // The values are put into a record of this relation and the item computed from it, so
    // that every level lands where the key layout puts it.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(RecordSize()), 0);
    for (int i = 0; i < def->LevelCount; ++i) {
      const TVuvSortLevel& lv = def->Items[i];
      if (lv.ColumnType == kLinkLevelType) {
        String item;
        std::int32_t n = 0;
        if (nextItem(item)) TryStrToInt(Trim(item), n);
        std::memcpy(record.data() + (lv.ColumnNo == 1 ? 0 : 4), &n, 4);
        continue;
      }
      if (IsLinkMaskLevel(lv)) continue;
      const TVuvColumnDef* c = GetColumnDef(lv.ColumnNo);
      fill(c->DataType, record.data() + c->Position, lv.Descending);
    }
    const std::int32_t r = CalcIndexInfoH(record.data(), def, RecordNo, IndexInfo);
    return r < 0 ? static_cast<std::int16_t>(r) : 0;
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  } catch (const Exception&) {
    return SetLastError(engine::errNumberExpected, {Str});
  }
}

std::int16_t TVuvRelation::CalcRangeInfo(TVuvAccessType AccessType, TVuvIndexNo IndexNo, const String& IndStr,
                                         PVuvLongIndexInfo IndexInfo, char16_t Separator, bool First) {
  if (AccessType == tatIndex) {
    const std::int16_t r = StringToIndex(IndexNo, IndStr, First ? 1 : 2147483647, Separator, IndexInfo);
    return r < 0 ? r : 0;
  }
  std::int32_t n = 0;
  if (!TryStrToInt(Trim(IndStr), n)) return 46;
  IndexInfo->DateiVerweis = n;
  return 0;
}

void TVuvRelation::CompleteIndexInfo(PVuvLongIndexInfo IndexInfo, TVuvIndexNo IndexNo, std::int16_t LevelCount,
                                     bool Upper) {
  if (!CheckIndexOpen(IndexNo, true)) return;
  const TVuvSortDef* def = GetIndexFile(IndexNo)->IndexDef();
  if (def->IsCalculated) return;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(RecordSize()), 0);
  WriteIndexInfo(IndexNo, IndexInfo, record.data());
  for (int i = LevelCount; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    if (lv.ColumnType == kLinkLevelType || IsLinkMaskLevel(lv)) continue;
    const TVuvColumnDef* c = GetColumnDef(lv.ColumnNo);
    TVuvDataValue ref, extreme;
    TVuvDataType::InitValue(ref);
    TVuvDataType::InitValue(extreme);
    c->DataType->SetReference(ref, record.data() + c->Position);
    if (Upper == lv.Descending) c->DataType->GetMinimum(extreme);
    else c->DataType->GetMaximum(extreme);
    c->DataType->Assign(ref, extreme, c->DataType);
    c->DataType->DoneValue(extreme);
    c->DataType->DoneValue(ref);
  }
  CalcIndexInfoH(record.data(), def, IndexInfo->DateiVerweis, IndexInfo);
}

void TVuvRelation::WriteIndexInfo(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::uint8_t* Buffer) {
  if (!CheckIndexOpen(IndexNo, true)) return;
  const TVuvSortDef* def = GetIndexFile(IndexNo)->IndexDef();
  if (def->IsCalculated) return;
  const std::int16_t level = Level();
  std::int32_t pos = 0;
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    if (lv.ColumnType == kLinkLevelType || IsLinkMaskLevel(lv)) {
      pos += lv.ColumnType == kLinkLevelType ? 4 : 2;
      continue;
    }
    const TVuvColumnDef* c = GetColumnDef(lv.ColumnNo);
    const std::uint8_t* key = IndexInfo->Key + pos;
    const std::int32_t size = CalcKeyFieldSize(key, def, i + 1, c->HasNullByte(), level, c->Size);
    std::uint8_t* field = Buffer + c->Position;
    std::memcpy(field, key, static_cast<std::size_t>(std::min(size, static_cast<std::int32_t>(c->Size))));
    if (lv.ColumnType == ctString || lv.ColumnType == ctWideString) {
      // The key's null byte (leading from level 6, else the level's last byte) says whether
      // the value is there; the field is then written again in its normal form.
      if (c->HasNullByte() && level < 6) field[c->Size - 1] = key[size - 1];
      if (lv.ColumnType == ctString) {
        AnsiString s;
        const bool assigned = GetAnsiString(Buffer, lv.ColumnNo, s);
        SetAnsiString(Buffer, lv.ColumnNo, s, !assigned);
      } else {
        String s;
        const bool assigned = GetWideString(Buffer, lv.ColumnNo, s);
        SetWideString(Buffer, lv.ColumnNo, s, !assigned);
      }
    }
    pos += size;
  }
}

void TVuvRelation::IndString(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo, String& Str) {
  Str.clear();
  if (!CheckIndexOpen(IndexNo, true)) return;
  const TVuvSortDef* def = GetIndexFile(IndexNo)->IndexDef();
  if (def->IsCalculated) {
    const TVuvDataType* type = def->Calculation() ? def->Calculation()->ResultType() : nullptr;
    if (!type) return;
    auto item = storage::newIndexInfo(def->Size());
    CalcIndexInfoC(RecBuffer, def, 0, item.get());
    const std::int16_t code = type->ColumnType();
    if (code != ctString && code != ctFloat && code != ctWideString) return;
    TVuvDataValue ref;
    TVuvDataType::InitValue(ref);
    type->SetReference(ref, item->Key);
    if (!type->IsNull(ref)) {
      if (code == ctFloat) Str = FloatToInvariantStr(type->GetDouble(ref));
      else Str = type->GetWideString(ref);
    }
    type->DoneValue(ref);
    return;
  }
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    String s;
    if (lv.ColumnType != kLinkLevelType && !IsLinkMaskLevel(lv)) {
      GetAsStringW(RecBuffer, lv.ColumnNo, s);
      s = TrimLeft(s);
      if (lv.ColumnType == ctString) {
        const int room = lv.Size - 1 - (GetHasNullByte(lv.ColumnNo) ? 1 : 0);
        if (room >= 0 && static_cast<int>(s.size()) > room) s.resize(static_cast<std::size_t>(room));
      }
    }
    if (i > 0) Str += u", ";
    Str += s;
  }
}

std::int16_t TVuvRelation::FindIndexField(std::int16_t FieldNo, TVuvIndexNo IndexNo, std::int32_t& Pos,
                                          const TVuvLongIndexInfo* IndexInfo) {
  Pos = -1;
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f || !CheckIndexOpen(IndexNo, true) || !f->IndexDef()) return -1;
  const TVuvSortDef* def = f->IndexDef();
  if (def->IsCalculated) return -1;
  const std::int16_t level = Level();
  std::int32_t pos = 0;
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    const TVuvColumnDef* c = lv.ColumnNo >= 1 && lv.ColumnNo <= ColumnCount() ? GetColumnDef(lv.ColumnNo) : nullptr;
    if (lv.ColumnNo == FieldNo && c && lv.ColumnType != kLinkLevelType && lv.Size == c->Size) {
      Pos = pos;
      return static_cast<std::int16_t>(i + 1);
    }
    if (IndexInfo && c && lv.ColumnType != kLinkLevelType)
      pos += CalcKeyFieldSize(IndexInfo->Key + pos, def, i + 1, c->HasNullByte(), level, c->Size);
    else
      pos += lv.Size;
  }
  return -1;
}

bool TVuvRelation::GetValueFromIndex(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::int16_t FieldNo,
                                     TVuvDataValue& Value) {
  if (!CheckIndexOpen(IndexNo, true)) return false;
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  if (Level() < 4 && c->HasNullByte()) return false;
  std::int32_t pos = 0;
  if (FindIndexField(FieldNo, IndexNo, pos, IndexInfo) < 0) return false;
  // The value is copied into a field of the column's layout, so that a variable-size key
  // (shorter than the column) is never read beyond its end.
  std::vector<std::uint8_t> field(static_cast<std::size_t>(c->Size), 0);
  const TVuvSortDef* def = GetIndexFile(IndexNo)->IndexDef();
  const int levelNo = FindIndexField(FieldNo, IndexNo, pos, IndexInfo);
  const std::int32_t size = CalcKeyFieldSize(IndexInfo->Key + pos, def, levelNo, c->HasNullByte(), Level(), c->Size);
  std::memcpy(field.data(), IndexInfo->Key + pos, static_cast<std::size_t>(std::min<std::int32_t>(size, c->Size)));
  TVuvDataValue ref;
  TVuvDataType::InitValue(ref);
  c->DataType->SetReference(ref, field.data());
  c->DataType->Assign(Value, ref, c->DataType);
  c->DataType->DoneValue(ref);
  return true;
}

bool TVuvRelation::IsSortInfoNull(const std::uint8_t* RecordPtr, const TVuvSortDef* SortDef) {
  const std::int16_t level = Level();
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& lv = SortDef->Items[i];
    if (lv.ColumnNo < 1 || lv.ColumnNo > ColumnCount()) continue;
    const TVuvColumnDef* c = GetColumnDef(lv.ColumnNo);
    if (!IsFieldNull(RecordPtr, c->ColumnType(), c->Position, c->Size, c->HasNullByte(), level)) return false;
  }
  return true;
}

// ---- Index names, numbers and creation ---------------------------------------------------

std::int16_t TVuvRelation::GetSysIndexType(const String& IndexName) {
  if (Level() >= 4) {
    if (CollateCompareNames(IndexName, u"sys_Inr") == 0) return -1;
    if (CollateCompareNames(IndexName, u"sys_Id") == 0) return -2;
    if (CollateCompareNames(IndexName, u"sys_Primary") == 0) return -3;
    if (IndexName.size() == 7 && CollateCompareNames(IndexName.substr(0, 6), u"sys_In") == 0 && IndexName[6] >= u'1' &&
        IndexName[6] <= u'9')
      return static_cast<std::int16_t>(IndexName[6] - u'0');
    return -9999;
  }
  const String ext = ExtractFileExt(IndexName);
  if (SameText(ext, u".inr")) return -1;
  if (SameText(ext, u".id")) return -2;
  if (ext.size() == 4 && SameText(ext.substr(0, 3), u".in") && ext[3] >= u'1' && ext[3] <= u'9')
    return static_cast<std::int16_t>(ext[3] - u'0');
  return -9999;
}

String TVuvRelation::CalcSysIndexName(std::int16_t IndexType) {
  if (Level() >= 4) {
    switch (IndexType) {
      case -3: return u"sys_Primary";
      case -2: return u"sys_Id";
      case -1: return u"sys_Inr";
      default: return IndexType >= 1 && IndexType <= 9 ? u"sys_In" + IntToStr(IndexType) : String();
    }
  }
  const String base = ChangeFileExt(ExtractFileName(FullName()), u"").substr(0, 40);
  switch (IndexType) {
    case -2: return base + u".id";
    case -1: return base + u".inr";
    default: return IndexType >= 1 && IndexType <= 9 ? base + u".in" + IntToStr(IndexType) : String();
  }
}

TVuvIndexNo TVuvRelation::GetSysIndexNo(std::int16_t IndexType) {
  switch (IndexType) {
    case 0: return -1;
    case -3: return FPrimIndexNo;
    case -2: return FIdIndexNo;
    case -1: return FInrIndexNo;
    default:
      if (IndexType < 1) return -1;
      return static_cast<TVuvIndexNo>(std::max({FPrimIndexNo, FIdIndexNo, FInrIndexNo}) + IndexType);
  }
}

std::unique_ptr<TVuvSortDef> TVuvRelation::CalcSysIndexDefinition(std::int16_t IndexType) {
  const std::int16_t level = Level();
  if (IndexType == -2) {
    const String expr = IdIndexExpression();
    if (expr.empty()) return nullptr;
    std::unique_ptr<TVuvSortDef> def;
    if (CalcIndexDefinition(expr, IdUnique(), def) < 0) return nullptr;
    def->SetName(CalcSysIndexName(-2));
    return def;
  }
  std::int16_t column = 0;
  std::uint8_t type = 0;
  if (IndexType == -1) {
    column = FRecordIdFieldNo;
    type = ctRecordId;
  } else if (IndexType >= 1 && IndexType <= 9) {
    int n = 0;
    for (std::int16_t i = 1; i <= ColumnCount() && column == 0; ++i) {
      const TVuvColumnDef* c = GetColumnDef(i);
      if (c->ColumnType() == ctLink && (c->Options & coUniqueIdInfo) == 0 && ++n == IndexType) column = i;
    }
    type = ctLink;
  }
  if (column <= 0) return nullptr;
  auto def = std::make_unique<TVuvSortDef>(CalcSysIndexName(IndexType));
  def->LevelCount = 1;
  def->Items[0] = TVuvSortLevel{type, column, 4, false};
  def->SetSize(CalcIndexInfoSize(def.get(), level));
  return def;
}

String TVuvRelation::CalcTempIndexName(int N) {
  if (Level() >= 4) return Format(u"tmp%.3d", {N});
  const String base = ChangeFileExt(ExtractFileName(FullName()), u"");
  return Format(u"%s.$%.2d", {base, N});
}

int TVuvRelation::GetTempIndexNumber(const String& IndexName) {
  std::size_t p = IndexName.find(Level() >= 4 ? u"tmp" : u".$");
  if (p == String::npos) return 0;
  p += Level() >= 4 ? 3 : 2;
  std::int32_t n = 0;
  return TryStrToInt(IndexName.substr(p), n) ? n : 0;
}

std::int16_t TVuvRelation::GetIndexNo(const String& IndexName) {
  if (Level() >= 4) {
    if (CollateCompareNames(IndexName, u"sys_Primary") == 0) return FPrimIndexNo;
    if (CollateCompareNames(IndexName, u"sys_Id") == 0) return FIdIndexNo;
    if (CollateCompareNames(IndexName, u"sys_Inr") == 0) return FInrIndexNo;
  }
  String name = IndexName;
  if (Level() < 4 && ExtractFileExt(name).empty()) name += u".ind";
  for (std::int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (f && (f->IsSameName(name) || f->IsSameName(IndexName))) return i;
  }
  return SetLastError(engine::errIndexNotFoundOrInvalid, {IndexName});
}

std::int16_t TVuvRelation::CreateIndex(const String& IndexName, const String& IndexText, bool Unique,
                                       std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  std::unique_ptr<TVuvSortDef> def;
  const std::int16_t r = CalcIndexDefinition(IndexText, Unique, def);
  if (r < 0) return r;
  def->SetName(IndexName);
  return CreateIndex(def.get(), Capacity, ProgFun);
}

std::int16_t TVuvRelation::CreateIndex(TVuvSortDef* IndexDef, std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  const std::int16_t level = Level();
  if (IndexDef->LevelCount > GetMaxIndLevelCount(level))
    return SetLastError(engine::errTooManyHierarchyLevels, {CalcIndexSpecification(IndexDef, true, false, 0, false)});
  if (IndexDef->Size() - 4 > GetMaxIndSize(level))
    return SetLastError(engine::errIndexDataTooLarge, {CalcIndexSpecification(IndexDef, true, false, 0, false)});
  return NewIndex(IndexDef->Name(), IndexDef, Capacity, ProgFun);
}

std::int16_t TVuvRelation::CreateTempIndex(std::unique_ptr<TVuvSortDef> IndexDef) {
  std::int16_t r = -engine::errIndexFileExists;
  for (int n = 1; n <= 99; ++n) {
    const String name = CalcTempIndexName(n);
    IndexDef->SetName(name);
    r = NewIndex(name, IndexDef.get(), GetCapacity(), nullptr);
    if (r != -engine::errIndexFileExists && r != -engine::errIndexAlreadyOpen) break;
  }
  return r;
}

// ---- Building an index file ---------------------------------------------------------------

namespace {

// Hands out the items of all records in key order, sorting them in chunks of a limited size.
struct IndexItemSource {
  TVuvRelation* Relation = nullptr;
  const TVuvSortDef* Def = nullptr;
  std::int32_t ChunkBytes = 0;
  TVuvSorter Sorter{nullptr};
  std::vector<std::uint8_t> Record;
  storage::IndexInfoPtr Item;
  std::int32_t LastRecNo = 0;
  bool Started = false;
  bool FirstChunk = true;
  bool Ended = false;
  bool Ordered = true;
  std::int32_t Delivered = 0;

  bool nextChunk() {
    Sorter.ClearSort();
    std::int32_t bytes = 0;
    std::int32_t count = 0;
    std::int32_t r = Started ? Relation->GetNextRecordNo(LastRecNo) : Relation->GetFirstRecordNo();
    Started = true;
    while (r > 0 && bytes < ChunkBytes) {
      const std::int16_t read = Relation->ReadRecord(r, Record.data());
      if (read > 0) throw EVuvEngine(read, {Relation->Name()});
      const std::int32_t keyLength = Relation->CalcIndexInfo(Record.data(), Def, r, Item.get());
      if (keyLength < 0) throw EVuvEngine(kNonCriticalError);
      const std::int32_t size = Def->IsVarSize ? keyLength + 4 : Def->Size();
      Sorter.ToSort(Item.get(), static_cast<std::uint16_t>(size));
      bytes += size;
      ++count;
      LastRecNo = r;
      r = Relation->GetNextRecordNo(r);
    }
    if (count == 0) return false;
    Sorter.SortStart(
        [this](const void* X, const void* Y, void*, std::uint16_t, bool& Unique) {
          return Relation->IndexLess(X, Y, Def, 0, Unique);
        },
        0);
    Ordered = FirstChunk;
    FirstChunk = false;
    return true;
  }

  bool next(PVuvLongIndexInfo Out, std::int32_t& Size, bool& IsOrdered) {
    if (Ended) return false;
    if (Sorter.SortEmpty() && !nextChunk()) {
      Ended = true;
      return false;
    }
    Size = Sorter.FromSort(Out);
    IsOrdered = Ordered;
    ++Delivered;
    return Size > 0;
  }
};

}  // namespace

std::int16_t TVuvRelation::ErzeugeIndexFile(TVuvIndexNo IndexNo, std::int32_t Capacity, bool Repair,
                                            const TVuvProgressFunc& ProgFun) {
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f) return SetLastError(engine::errIndexNotFoundOrInvalid, {IntToStr(IndexNo)});
  if (!Repair) {
    if (!f->IndexDef() || !CheckIndexDefinition(f->IndexDef())) return -kNonCriticalError;
    if (Capacity < 1) Capacity = GetCapacity();
    const std::int16_t r = f->NewStorage(f->Version(), f->CalcPageSizeForCapacity(std::max(Capacity, 1)));
    if (r < 0) return r;
  } else {
    if (!CheckIndexOpen(IndexNo, true)) return -kNonCriticalError;
    const std::int16_t r = f->Clear_Index();
    if (r < 0) return r;
  }
  std::int16_t r = Repair ? WaitWrite() : WaitRead();
  if (r < 0) {
    if (!Repair) f->Close(false);
    return r;
  }
  TVuvSortDef* def = f->IndexDef();
  if (def->IsCalculated && def->Calculation()) def->Calculation()->Prepare(FRltnIdx, 0);
  IndexItemSource source;
  source.Relation = this;
  source.Def = def;
  source.ChunkBytes = FIndexChunkBytes;
  source.Record.assign(static_cast<std::size_t>(std::max(RecordSize(), 1)), 0);
  source.Item = storage::newIndexInfo(def->Size());
  source.Sorter.InitSort();
  r = f->BulkInsert(
      &source, RecordCount(),
      [](void* Param, PVuvLongIndexInfo Item, std::int32_t& ItemSize, bool& Ordered) {
        return static_cast<IndexItemSource*>(Param)->next(Item, ItemSize, Ordered);
      },
      ProgFun);
  source.Sorter.ExitSort();
  const std::int16_t flushed = f->Flush();
  if (r >= 0 && flushed < 0) r = flushed;
  f->Close(true);
  if (Repair) EndWrite();
  else EndRead();
  return r;
}

std::int16_t TVuvRelation::FindIndex(const String& SortOrder, TVuvIndexFindOptions Options, bool, bool& Reverse) {
  Reverse = false;
  std::unique_ptr<TVuvSortDef> def;
  if (CalcIndexDefinition(SortOrder, false, def) < 0) return -engine::errNoSuitableIndex;
  if (def->IsCalculated && def->Calculation()) {
    try {
      def->Calculation()->Prepare(FRltnIdx, 0);
    } catch (const EVuvEngine& e) {
      return FServices->SetLastError(e);
    }
  }
  const TVuvSortNo r = FindIndex(def.get(), Options, Reverse);
  return r == -1 ? -engine::errNoSuitableIndex : r;
}

TVuvSortNo TVuvRelation::FindIndex(const String& SortOrder, TVuvIndexFindOptions Options, bool& Reverse) {
  const std::int16_t r = FindIndex(SortOrder, Options, false, Reverse);
  return r < 0 ? TVuvSortNo(-1) : r;
}

// ---- Search ------------------------------------------------------------------------------

std::int32_t TVuvRelation::LocateRecord(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo) {
  // Like every index access, under the read lock: it sees what other sessions wrote, and a
  // lowering of this session's write lock never flushes the files while they are read.
  const std::int16_t locked = WaitRead();
  if (locked < 0) return locked;
  HeldRead read(*this);
  if (!CheckIndexOpen(IndexNo, true)) return -kNonCriticalError;
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  PVuvLongIndexInfo key = f->GetWorkInfo(2);
  PVuvLongIndexInfo found = f->GetWorkInfo(3);
  const std::int32_t n = CalcIndexInfo(RecBuffer, f->IndexDef(), 0, key);
  if (n < 0) return n;
  CopyIndexInfo(found, key, f->IndSize());
  const std::int16_t r = f->Suche_Index(found);
  // -1 is a tree that never held an item, or a search that found nothing, as for the
  // accessor's search; a failure of the index file is a code below -1, and recorded.
  if (r < -1) return r;
  if (r != 0) return 0;
  return IsSameIndexKey(key, found, f->IndexDef()) ? found->DateiVerweis : 0;
}

std::int32_t TVuvRelation::FindRecordId(std::int32_t RecordId) {
  if (RecordId < 1 || FInrIndexNo < 0 || !GetIndexFile(FInrIndexNo)) return 0;
  if (WaitRead() < 0) return 0;
  std::int32_t result = 0;
  if (CheckIndexOpen(FInrIndexNo, true)) {
    TVuvIndexFile* f = GetIndexFile(FInrIndexNo);
    PVuvLongIndexInfo key = f->GetWorkInfo(4);
    ClearIndexInfo(key, f->IndSize());
    CalcRecordIdIndexInfo(RecordId, 0, key);
    if (f->Suche_Index(key) == 0 && readAt<std::int32_t>(key->Key) == RecordId) result = key->DateiVerweis;
  }
  EndRead();
  return result;
}

std::int32_t TVuvRelation::FindIdInfo(const String& IdInfo, std::int16_t& MatchKind) {
  MatchKind = 0;
  if (FIdIndexNo < 0 || !GetIndexFile(FIdIndexNo)) return SetLastError(engine::errNoRecordIdColumn, {FStdName});
  const std::int16_t locked = WaitRead();
  if (locked < 0) return locked;
  HeldRead read(*this);
  if (!CheckIndexOpen(FIdIndexNo, true)) return -kNonCriticalError;
  TVuvIndexFile* f = GetIndexFile(FIdIndexNo);
  PVuvLongIndexInfo key = f->GetWorkInfo(0);
  PVuvLongIndexInfo found = f->GetWorkInfo(1);
  if (StringToIndex(FIdIndexNo, IdInfo, 1, u',', key) < 0) return SetLastError(engine::errRecordNotFound, {FStdName});
  CopyIndexInfo(found, key, f->IndSize());
  if (f->Suche_Index(found) != 0) return 0;
  MatchKind = IsSameIndexKey(key, found, f->IndexDef()) ? 2 : 1;
  std::int32_t id = 0;
  if (ReadRecord(found->DateiVerweis, RecBuffer()) == 0) GetRecordId(RecBuffer(), id);
  return id;
}

std::int16_t TVuvRelation::SortBookmarks(const String& IndexExpression, TVuvBookmarkList& Bookmarks) {
  std::unique_ptr<TVuvSortDef> def;
  std::int16_t result = CalcIndexDefinition(IndexExpression, false, def);
  if (result < 0) return result;
  if (def->IsCalculated && def->Calculation()) def->Calculation()->Prepare(FRltnIdx, 0);
  result = WaitRead();
  if (result < 0) return result;
  TVuvSorter own(nullptr);
  TVuvSorter& sorter = FServices->FSorter ? *FServices->FSorter : own;
  sorter.InitSort();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(RecordSize(), 1)), 0);
  auto item = storage::newIndexInfo(def->Size());
  result = 0;
  for (std::int32_t i = 0; i < Bookmarks.Size(); ++i) {
    const std::int32_t recNo = Bookmarks.GetItem(i);
    if (recNo <= 0) continue;
    result = ReadRecord(recNo, record.data());
    if (result != 0) continue;
    const std::int32_t n = CalcIndexInfo(record.data(), def.get(), recNo, item.get());
    if (n < 0) continue;
    sorter.ToSort(item.get(), static_cast<std::uint16_t>(def->IsVarSize ? n + 4 : def->Size()));
  }
  Bookmarks.Clear();
  sorter.SortStart(
      [&](const void* X, const void* Y, void*, std::uint16_t, bool& Unique) {
        return IndexLess(X, Y, def.get(), 0, Unique);
      },
      0);
  while (!sorter.SortEmpty()) {
    if (sorter.FromSort(item.get()) < 0) break;
    Bookmarks.Append(item->DateiVerweis);
  }
  sorter.ExitSort();
  EndRead();
  return result;
}

void TVuvRelation::InsertRecordIntoBookmarks(std::int32_t RecNo, TVuvBookmarkList& Bookmarks, TVuvIndexNo IndexNo) {
  Bookmarks.Compress();
  if (WaitRead() < 0) return;
  if (!CheckIndexOpen(IndexNo, true)) {
    EndRead();
    return;
  }
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  const TVuvSortDef* def = f->IndexDef();
  PVuvLongIndexInfo item0 = f->GetWorkInfo(0);
  PVuvLongIndexInfo item1 = f->GetWorkInfo(1);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(RecordSize(), 1)), 0);
  auto itemOf = [&](std::int32_t Rec, PVuvLongIndexInfo Into) {
    if (ReadRecord(Rec, record.data()) == 0) CalcIndexInfo(record.data(), def, Rec, Into);
    else ClearIndexInfo(Into, def->Size()), Into->DateiVerweis = Rec;
  };
  itemOf(RecNo, item0);
  std::int32_t lower = 0, upper = Bookmarks.Count();
  bool unique = true;
  while (upper - lower > 1) {
    const std::int32_t middle = (lower + upper) / 2;
    itemOf(Bookmarks.GetItem(middle), item1);
    if (IndexLess(item0, item1, def, 0, unique)) upper = middle;
    else lower = middle;
  }
  if (lower < Bookmarks.Count()) {
    itemOf(Bookmarks.GetItem(lower), item1);
    if (!IndexLess(item0, item1, def, 0, unique)) ++lower;
  }
  Bookmarks.InsertAt(lower, RecNo);
  EndRead();
}

// ---- Removing indexes ------------------------------------------------------------------

std::int16_t TVuvRelation::CheckIndexRemovable(TVuvIndexNo IndexNo) {
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f) return SetLastError(engine::errIndexNotFoundOrInvalid, {IntToStr(IndexNo)});
  if (f->IsAutomatic() || (f->Kind() != tikTemporary && (FRights & kRightRemoveIndex) == 0))
    return SetLastError(engine::errPermissionNotGranted);
  if (Active()) {
    bool allowed = true;
    const std::vector<IRelationListener*> listeners = FClientAccessors;
    for (IRelationListener* l : listeners) l->CanRemoveIndex(IndexNo, allowed);
    if (!allowed) return SetLastError(engine::errIndexInUse);
  }
  return 0;
}

void TVuvRelation::DropIndex(TVuvIndexNo IndexNo) {
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f) return;
  if (f->IsOpen) {
    f->Undo();
    f->Close(false);
  }
  const String fileName = f->FileName();
  ZazFileSystem* fs = GetIndexFileSystem(f->Kind());
  RemoveInd(IndexNo);
  if (fs && !fileName.empty()) fs->DeleteFile(fileName);
}

bool TVuvRelation::PurgeUnusedIndexes() {
  auto purgeable = [this](TVuvIndexNo i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f) return false;
    if (f->Kind() == tikTemporary) return CheckIndexRemovable(i) == 0;
    return (f->Kind() == tikAdl || f->Kind() == tikConstraint) && f->IsLost;
  };
  bool any = false;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo() && !any; ++i) any = purgeable(i);
  if (!any) return false;
  if (CheckExclusive() < 0) return false;
  for (TVuvIndexNo i = 50; i >= 0; --i) {
    if (!purgeable(i)) continue;
    DropIndex(i);
    IndexListChanged(i);
  }
  EndExclusive();
  return true;
}

// ---- Link and relation columns ----------------------------------------------------------

std::int16_t TVuvRelation::GetLinkInfo(std::int16_t FieldNo, std::int32_t RecordId, String& LinkInfo) {
  LinkInfo.clear();
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  auto* adl = dynamic_cast<TVuvAdlColumnDef*>(c);
  if (!adl || (c->ColumnType() != ctLink && c->ColumnType() != ctRelation))
    return SetLastError(engine::errDataFieldWrongType, {c->Name});
  TVuvRelation* linked = SessionRelation(adl->LinkedRltnIdx);
  if (!linked) return SetLastError(engine::errTableNotFound, {adl->LinkedTable});
  if (!linked->HasRecordId()) return SetLastError(engine::errNoRecordIdColumn, {linked->StdName()});
  const std::int16_t r = linked->DoGetLinkString(RecordId, LinkInfo);
  return r < 0 ? r : 0;
}

namespace {

// Appends a record whose identification key is Text to Target; its record id, or a negative code.
std::int32_t appendByIdentification(TVuvRelation& Target, const String& Text, bool Preset) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(Target.RecordSize(), 1)), 0);
  std::int16_t r = Preset ? Target.InitRecord(record.data(), true) : 0;
  if (r < 0) return r;
  TVuvIndexFile* f = Target.GetIndexFile(Target.IdIndexNo());
  if (!f || !Target.CheckIndexOpen(Target.IdIndexNo(), true)) return -kNonCriticalError;
  auto key = storage::newIndexInfo(f->IndSize());
  r = Target.StringToIndex(Target.IdIndexNo(), Text, 0, u',', key.get());
  if (r < 0) return r;
  Target.WriteIndexInfo(Target.IdIndexNo(), key.get(), record.data());
  std::int32_t id = 0;
  Target.GetRecordId(record.data(), id);
  if (id < 1) {
    r = Target.SetAutoNum(record.data());
    if (r < 0) return r;
  }
  TVuvBlobDataList blobs;
  const std::int32_t recNo = Target.AppendRecord(record.data(), blobs);
  if (recNo < 0) return recNo;
  Target.GetRecordId(record.data(), id);
  return id;
}

}  // namespace

std::int32_t TVuvRelation::SetLinkFromText(std::uint8_t* Buffer, std::int16_t FieldNo, const String* Str) {
  auto* adl = dynamic_cast<TVuvAdlColumnDef*>(GetColumnDef(FieldNo));
  TVuvRelation* linked = adl ? SessionRelation(adl->LinkedRltnIdx) : nullptr;
  if (!linked) return SetLastError(engine::errTableNotFound, {adl ? adl->LinkedTable : String()});
  if (!Str || Str->empty()) {
    SetLink(Buffer, FieldNo, 0, true);
    return 0;
  }
  std::int16_t match = 0;
  std::int32_t id = linked->FindIdInfo(*Str, match);
  if (id < 0) {
    SetLink(Buffer, FieldNo, 0, true);
    return id;
  }
  // Only an exact key is the record meant; a nearest key names another record.
  if (match != 2) id = appendByIdentification(*linked, *Str, true);
  if (id < 0) {
    SetLink(Buffer, FieldNo, 0, true);
    return id;
  }
  SetLink(Buffer, FieldNo, id, id == 0);
  return id;
}

std::int16_t TVuvRelation::SetRelationFromText(std::uint8_t* Buffer, std::int16_t FieldNo, const String* Text) {
  auto* adl = dynamic_cast<TVuvAdlColumnDef*>(GetColumnDef(FieldNo));
  if (!adl || adl->LinkedRltnIdx <= 0 || adl->RelatedRltnIdx <= 0) return 0;
  TVuvRelation* target = SessionRelation(adl->LinkedRltnIdx);
  TVuvRelation* pairs = SessionRelation(adl->RelatedRltnIdx);
  if (!target || !pairs || !Text) return 0;
  std::int32_t ownId = 0;
  GetRecordId(Buffer, ownId);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = Text->find(u'/', start);
    const String item = Trim(Text->substr(start, slash == String::npos ? String::npos : slash - start));
    if (item.empty()) break;
    std::int16_t match = 0;
    std::int32_t id = target->FindIdInfo(item, match);
    if (id < 0) return static_cast<std::int16_t>(id);
    if (match != 2) id = appendByIdentification(*target, item, false);
    if (id < 0) return static_cast<std::int16_t>(id);
    std::vector<std::uint8_t> pair(static_cast<std::size_t>(std::max(pairs->RecordSize(), 8)), 0);
    std::memcpy(pair.data(), &ownId, 4);
    std::memcpy(pair.data() + 4, &id, 4);
    bool present = false;
    if (TVuvIndexFile* f3 = pairs->GetIndexFile(3)) {
      if (!pairs->CheckIndexOpen(3, true)) return static_cast<std::int16_t>(-std::abs(FServices->LastErrorCode()));
      const TVuvSortDef* d3 = f3->IndexDef();
      if (d3->LevelCount >= 3 && d3->Items[1].ColumnNo == 1 && d3->Items[2].ColumnNo == 2)
        present = pairs->LocateRecord(pair.data(), 3) > 0;
    }
    if (!present) {
      TVuvBlobDataList blobs;
      const std::int32_t r = pairs->AppendRecord(pair.data(), blobs);
      if (r < 0) return static_cast<std::int16_t>(r);
    }
    if (slash == String::npos) break;
    start = slash + 1;
  }
  return 0;
}
