/*
 * Carries the behaviour that relations share: opening and closing, column summaries, names,
 * listener rounds, and finding, opening and rebuilding index files. Opening reads the files first
 * and then derives the standard names from them; what is derived from the column definitions is
 * dropped whenever those are reset or changed. An index file is opened on first use through
 * CheckIndexOpen, which the index walks and searches pass before they touch the file. Failures
 * mostly travel as negative codes, with the details left in the session's last error. Key
 * comparison and searching are handed to FKeySearch, index definitions, items and building to
 * FIndexBuilder, and both work on this relation.
 */
#include "engine/tables/VuvRelation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>

#include "platform/rtl/RtlCast.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvRelationNames.h"
#include "engine/tables/VuvVirtualRelation.h"
#include "platform/rtl/CodePages.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SysUtils.h"

// ---- Construction, opening and closing ---------------------------------------------------

TVuvRelation::TVuvRelation(TVuvServices* Services) : FServices(Services), FKeySearch(*this), FIndexBuilder(*this) {}

TVuvRelation::~TVuvRelation() = default;

namespace {

// The column definition as a link or relation definition, or null. Each opening asks it for
// every column, and most are of plain classes: the answer is kept per class.
TVuvAdlColumnDef* adlColumnDef(TVuvColumnDef* Column) { return rtl::castByClass<TVuvAdlColumnDef>(Column); }

}  // namespace

namespace {

// Takes the standard name of the full name over when it differs from the one held: compared
// where it stands in the full name, and copied only when it changed (an alias or result opened
// at each preparation keeps its name).
void takeStdName(String& Held, const String& FullName, TVuvRltnIdx RltnIdx) {
  // The view points into FullName, which therefore has to live until the name is copied below. A
  // temporary handed over by the caller does, as it lasts until the call has returned.
  const std::u16string_view stdName = TVuvRelation::StdTableNameView(FullName);
  // The comparison is exact, so a name that differs only in case counts as changed and is taken
  // over.
  if (stdName == std::u16string_view(Held)) return;
  Held.assign(stdName);
  // A relation no catalog holds is found by no name (holding it moves the stamp).
  if (RltnIdx != 0) RelationNamesChanged();
}

// The same from the relation's own full name. An alias's full name is its name, read where
// the alias keeps it: an alias is opened at every preparation of a statement, and FullName
// would give a copy each time.
void takeStdName(TVuvRelation& Relation, String& Held) {
  // An alias is told apart first because its name can be read by reference; the other branch pays
  // for the text that FullName builds.
  if (const TVuvVirtualRelation* alias = TVuvVirtualRelation::From(&Relation))
    takeStdName(Held, alias->AliasName(), Relation.RltnIdx());
  else
    takeStdName(Held, Relation.FullName(), Relation.RltnIdx());
}

}  // namespace

// Opens the files through OpenRelationFiles and then brings the names into standard form. Zero and
// positive results count as success and are handed on unchanged. The names come last because the
// column definitions they are read from are there only once the files are open.
std::int16_t TVuvRelation::Open(bool Force) {
  IsRelFile = false;
  std::int16_t result = OpenRelationFiles(Force);
  if (result < 0) {
    // Close drops whatever a half-done open has left in the column list and the record buffer. Its
    // own result is ignored, so that the caller gets the reason why the open failed.
    Close();
    return result;
  }
  takeStdName(*this, FStdName);
  // Link and relation columns may name their table with a folder and extension. Only the bare name
  // is kept, so "data/Orders.dat" becomes "Orders"; columns of other classes give null here and
  // are passed over.
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    if (auto* adl = adlColumnDef(FColumnDefs[i]))
      adl->LinkedTable = CalcStdTableName(adl->LinkedTable);
  }
  return result;
}

// Closes the files before anything is freed. When that gives a result other than 0, the column
// definitions and the record buffer stay as they are, since the relation is then not closed.
std::int16_t TVuvRelation::Close() {
  std::int16_t result = CloseRelationFiles();
  if (result != 0) return result;
  ResetColumnDefs();
  FreeRecBuffer();
  return 0;
}

// A negative size counts as 0, and every byte is zero afterwards, also when the buffer was in use
// before. Pointers into the earlier buffer must not be used after this call, as the vector may
// have moved.
void TVuvRelation::AllocRecBuffer(std::int32_t Size) { FRecBuffer.assign(static_cast<std::size_t>(std::max(Size, 0)), 0); }

void TVuvRelation::FreeRecBuffer() {
  FRecBuffer.clear();
  // Clearing alone would keep the memory reserved; this asks the vector to give it back.
  FRecBuffer.shrink_to_fit();
}

std::int16_t TVuvRelation::SetLastError(std::int16_t Code, std::initializer_list<FormatArg> Args) {
  // The returned code is negative for an error, which is why callers can return it directly as
  // their own result and CheckIndexOpen can compare it with a negated error constant.
  return FServices->SetLastError(Code, Args);
}

// ---- Virtual operations with a base behaviour ---------------------------------------------

void TVuvRelation::ResetColumnDefs() {
  FColumnDefs.Clear();
  // The key columns are copies of column properties, so they must go together with the definitions
  // they were copied from.
  forgetKeyColumns();
  FHasMemo = false;
  FHasBlob = false;
  FRecordIdFieldNo = 0;
}

String TVuvRelation::GetFileFolder(TVuvIndexKind) { return String(); }

TVuvEncryption* TVuvRelation::GetEncryption() { return nullptr; }

void TVuvRelation::IndexListChanged(TVuvIndexNo) {}

// Works out the summary fields from the column list in one pass. All of them are reset first, so
// it can be run again after the list has changed without keeping traces of removed columns.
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
      // Field numbers start at 1, which leaves 0 to mean that there is no record-id column. Should
      // several columns have this type, the last one counts.
      case ctRecordId: FRecordIdFieldNo = static_cast<std::int16_t>(i + 1); break;
      case ctMemo: FHasMemo = true; break;
      case ctBlob:
      // A wide memo is counted with the blobs and does not set FHasMemo.
      case ctWideMemo: FHasBlob = true; break;
      default: break;
    }
  }
}

std::int16_t TVuvRelation::CloseRelationFiles() { return 0; }

std::int16_t TVuvRelation::FirstIndexNo() { return 0; }
std::int16_t TVuvRelation::LastIndexNo() { return FLastIndexNo; }
// Index numbers start at 0, so a last number of 2 means three indexes and -1 means none.
std::int16_t TVuvRelation::IndexCount() { return static_cast<std::int16_t>(FLastIndexNo + 1); }

void TVuvRelation::IndexAdded() {}

ZazFileSystem* TVuvRelation::GetIndexFileSystem(TVuvIndexKind) { return FServices->LockFileSystem(); }

// Brings the given name into standard form and compares it with FStdName by collation, so
// "data/Orders.dat" is compared as "Orders". Lengths are passed because the view is cut out of a
// longer text and has no terminator of its own at its end.
bool TVuvRelation::IsSameTableName(const String& TableName) {
  // The standard name is compared where it stands in the given name, without a copy.
  const std::u16string_view stdName = StdTableNameView(TableName);
  return CollateCompareW(FStdName.data(), static_cast<int>(FStdName.size()), stdName.data(),
                         static_cast<int>(stdName.size()), 0) == 0;
}

std::int16_t TVuvRelation::OpenForTranslate() {
  takeStdName(*this, FStdName);
  return 0;
}

// Prepares the conditions of the check constraints ahead of their first use. Each is tried by
// itself, so one that raises an engine error does not keep the later ones from being prepared, and
// the result is 0 in either case.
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

// Gives the 1-based number of the first column with this name, or 0 when there is none. With
// CaseSensitive the texts must be identical; otherwise the collation for names decides.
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

// AFieldNo is 1-based, as FindColumn returns it, and must name an existing column: 0, FindColumn's
// answer for an unknown name, must be sorted out before the call.
String TVuvRelation::GetPhysicalColumnName(std::int16_t AFieldNo) { return FColumnDefs[AFieldNo - 1]->Name; }

std::int16_t TVuvRelation::ReplaceRecord(std::uint8_t*, const std::uint8_t*, TVuvBlobDataList&, std::int32_t, bool) {
  return 0;
}

// The base has no native sort order to read from. The code is returned without being noted as the
// session's last error.
std::int16_t TVuvRelation::GetNativeSortInfo(std::int32_t, PVuvLongIndexInfo) { return -engine::errNotSupported; }

// ---- Listeners and notifications ---------------------------------------------------------

std::int16_t TVuvRelation::GetRltnHdl() const {
  return TRelationList::CalcRltnHdl(FServices->SessionHdl(), FRltnIdx);
}

std::int16_t TVuvRelation::ActivateEditLocks(bool Value) {
  FUseEditLocks = Value;
  return 0;
}

void TVuvRelation::AddAccessor(IRelationListener* Accessor) {
  // A relation gets its few accessors one after another (its default one, a statement's, a
  // plan's): room for four is made at once instead of growing the list by each.
  if (FClientAccessors.capacity() == 0) FClientAccessors.reserve(4);
  FClientAccessors.push_back(Accessor);
}

// Takes out the first registration of this listener and ignores one that is not registered. Later
// listeners move up a place, which a running notification round allows for by working from its own
// copy of the list.
void TVuvRelation::RemoveAccessor(IRelationListener* Accessor) {
  auto it = std::find(FClientAccessors.begin(), FClientAccessors.end(), Accessor);
  if (it != FClientAccessors.end()) FClientAccessors.erase(it);
}

// An index outside the list gives null instead of failing, so callers can count upwards until null
// comes back.
IRelationListener* TVuvRelation::GetClientAccessor(int Idx) const {
  if (Idx < 0 || Idx >= static_cast<int>(FClientAccessors.size())) return nullptr;
  return FClientAccessors[static_cast<std::size_t>(Idx)];
}

// Calls send once for each listener noted at the start, in the order of registration. While
// notifications are disabled the round is dropped and not queued; EnableNotifications makes up for
// it with one general message. A listener added during the round is first called in the next one.
template <typename Send>
void TVuvRelation::notifyListeners(Send send) {
  if (FNotificationDisableCount > 0) return;
  // The round goes to the listeners registered when it starts (one may add or remove others
  // while it is called). The usual few are noted on the stack: a change of a record notifies,
  // and allocates nothing for it.
  constexpr std::size_t kFew = 8;
  IRelationListener* few[kFew];
  std::vector<IRelationListener*> many;
  const std::size_t count = FClientAccessors.size();
  IRelationListener* const* listeners = few;
  // Eight listeners still fit on the stack; a ninth makes the whole list go into the vector.
  if (count <= kFew) {
    std::copy(FClientAccessors.begin(), FClientAccessors.end(), few);
  } else {
    many = FClientAccessors;
    listeners = many.data();
  }
  for (std::size_t i = 0; i < count; ++i) {
    IRelationListener* const l = listeners[i];
    // A listener removed by an earlier one during this round is not called any more. While
    // the list is as the round found it, the listener stands at its place and no search is
    // needed.
    if ((i >= FClientAccessors.size() || FClientAccessors[i] != l) &&
        std::find(FClientAccessors.begin(), FClientAccessors.end(), l) == FClientAccessors.end())
      continue;
    send(l);
  }
}

// Disabling nests: after two calls with false, the first call with true only brings the count from
// 2 to 1, and the second brings it to 0 and notifies. Each disabling call therefore needs its
// enabling one, or the listeners hear nothing more.
void TVuvRelation::EnableNotifications(bool Enabled) {
  if (!Enabled) {
    ++FNotificationDisableCount;
    return;
  }
  // An enabling call too many is ignored, so the count cannot fall below 0 and swallow a later
  // disabling call.
  if (FNotificationDisableCount <= 0) return;
  // Single changes were not recorded while the count was above 0, so the listeners are told that
  // the relation as a whole has changed, whether or not anything did.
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

std::u16string_view TVuvRelation::StdTableNameView(const String& TableName) {
  // The file name without its folder and without the data file's extension, cut out of the
  // text in one backward pass: catalog look-ups by name make this for every name they are
  // given. The extensions are compared letter by letter without regard to (ASCII) case.
  const char16_t* const first = TableName.data();
  const char16_t* const last = first + TableName.size();
  // Ends up at the first character after the last slash or backslash, or at the start of the text
  // when there is none. For "data/Orders.dat" it stops at the "O", dot stands at ".dat", and the
  // result is "Orders".
  const char16_t* begin = last;
  const char16_t* dot = nullptr;
  // Four characters at a time while none of them is below "0" (the dot, the slash) or a
  // backslash: a name's last part is mostly letters and digits.
  while (begin - first >= 4) {
    std::uint64_t w;
    // Copied because a char16_t pointer need not be aligned for a 64-bit read. The loop condition
    // guarantees that four characters are there.
    std::memcpy(&w, begin - 4, sizeof w);
    constexpr std::uint64_t kOnes = 0x0001000100010001ULL;
    constexpr std::uint64_t kHigh = 0x8000800080008000ULL;
    // Sets the high bit of a 16-bit lane whose character is below "0": for the dot, 0x2E - 0x30
    // wraps to 0xFFFE. The term ~w leaves out characters from 0x8000 up. A borrow can mark a
    // neighbouring lane wrongly, but only when a lower lane is a real hit, so the test for any hit
    // stays correct.
    const std::uint64_t below0 = (w - kOnes * u'0') & ~w & kHigh;
    // The exclusive or makes a backslash lane 0, and taking 1 from 0 sets its high bit, so the
    // same kind of test finds it.
    const std::uint64_t back = w ^ (kOnes * u'\\');
    const std::uint64_t backslash = (back - kOnes) & ~back & kHigh;
    // Only tells that one of the four characters needs a closer look. The loop below finds out
    // which, and takes the rest of the name in single steps.
    if ((below0 | backslash) != 0) break;
    begin -= 4;
  }
  while (begin != first) {
    const char16_t c = begin[-1];
    // Letters and digits, above "/" and other than the backslash, end nothing and mark nothing:
    // one or two comparisons each.
    if (c > u'/' && c != u'\\') {
      --begin;
      continue;
    }
    if (c == u'/' || c == u'\\') break;
    --begin;
    // begin already stands on the dot here. Only the rightmost dot is kept, so "a.b.dat" loses
    // just ".dat" and gives "a.b".
    if (!dot && c == u'.') dot = begin;
  }
  const char16_t* end = last;
  if (dot) {
    const auto isExt = [dot, last](std::u16string_view Ext) {
      if (static_cast<std::size_t>(last - dot) != Ext.size()) return false;
      for (std::size_t k = 0; k < Ext.size(); ++k) {
        const char16_t c = dot[k];
        // Only the letter from the text is lowered ("D" is 68, and 68 + 32 is "d"), so Ext has to
        // be given in lower case.
        if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c) != Ext[k]) return false;
      }
      return true;
    };
    // Any other ending belongs to the name: "Orders.old" stays whole.
    if (isExt(u".dat") || isExt(u".tdbt")) end = dot;
  }
  return std::u16string_view(begin, static_cast<std::size_t>(end - begin));
}

// Copies the name, for callers that keep it longer than the text it was cut from.
String TVuvRelation::CalcStdTableName(const String& TableName) { return String(StdTableNameView(TableName)); }

String TVuvRelation::CalcRelTableFileName(const String& TableStdName, const String& RelationColumnName,
                                          std::int16_t Level) {
  // From level 6 the file is named after table and column: "Orders.tdbt" with the column "Tags"
  // gives "Orders!rel_Tags.tdbt". Below that the column alone names it, as "Tags.rel".
  if (Level >= 6) return ChangeFileExt(TableStdName, u"") + u"!rel_" + RelationColumnName + u".tdbt";
  return RelationColumnName + u".rel";
}

std::uint64_t TVuvRelation::nextDefinitionSerial() {
  static std::atomic<std::uint64_t> counter{0};
  // The first call gives 1, so 0 is free to mean that nothing has been gathered yet. Relaxed order
  // is enough because only the numbers have to differ between threads; no other data is published
  // through the counter.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Sorts the column numbers into the lists by role in one pass; a column can be in several, such as
// a calculated memo. The lists are built aside and moved in at the end, so an allocation that
// fails on the way leaves the earlier ones whole. The serial tells which definitions they were
// gathered from.
void TVuvRelation::gatherColumnRoles() {
  TColumnRoles roles;
  roles.Serial = FDefinitionSerial;
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    const auto no = static_cast<std::int16_t>(i + 1);
    if (c->Calculation()) roles.Calculated.push_back(no);
    const std::int16_t type = c->ColumnType();
    if (type == ctMemo || type == ctBlob || type == ctWideMemo) roles.Long.push_back(no);
    if ((type == ctDate || type == ctTimeStamp) && !c->DataType->Nullable()) roles.FixedDates.push_back(no);
  }
  FColumnRoles = std::move(roles);
}

// To be called after a column definition was changed in place. The gathered key columns hold
// copies of size, type and locale, and key comparison would go on using the old values if they
// were not forgotten here.
void TVuvRelation::ColumnDefChanged() {
  FColumnDefs.ColumnDefChanged();
  forgetKeyColumns();
}

// Empty when the relation has no record-id column or the column is of another class;
// CalcSysIndexDefinition then gives no definition for the identification index.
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
    // From level 4 on the built-in names have no extension, so a name with one can only be a
    // user's index.
    if (!ext.empty()) return tikUser;
    if (SameText(IndexName, u"sys_Id") || SameText(IndexName, u"sys_Inr")) return tikAdl;
    // Tested before the general "sys_" prefix, which would claim these names as constraints:
    // "sys_In3" is tikAdl, while "sys_Primary" has no number after "sys_In" and goes on to
    // tikConstraint.
    if (IndexName.size() > 6 && SameText(IndexName.substr(0, 6), u"sys_In")) {
      std::int32_t n = 0;
      if (TryStrToInt(IndexName.substr(6), n) && n > 0) return tikAdl;
    }
    if (IndexName.size() >= 4 && SameText(IndexName.substr(0, 4), u"sys_")) return tikConstraint;
    // Unlike the tests above, this one respects case: "tmp001" is temporary, "TMP001" is a user's
    // index.
    if (IndexName.compare(0, 3, u"tmp") == 0) return tikTemporary;
    return tikUser;
  }
  // ".$$i" must be recognised before the next test, which takes any four-character extension with
  // "$" after the dot, such as ".$01", for a temporary index.
  if (ext.empty() || SameText(ext, u".ind") || SameText(ext, u".$$i")) return tikUser;
  if (ext.size() == 4 && ext[1] == u'$') return tikTemporary;
  if (SameText(ext, u".inr") || SameText(ext, u".id")) return tikAdl;
  if (ext.size() == 4 && SameText(ext.substr(0, 3), u".in") && ext[3] >= u'1' && ext[3] <= u'9') return tikAdl;
  return tikUnknown;
}

// Joins folder, table and index name as the level asks: "Orders" with "sys_Id" gives
// "Orders!sys_Id.tdbi" from level 6 and "Orders!sys_Id.ind" at levels 4 and 5. Below level 4 the
// index name stands alone and keeps its own extension if it has one. The folder is put in front as
// it is, so it has to bring its separator.
String TVuvRelation::CalcIndexFileName(const String& IndexName) {
  const String folder = GetFileFolder(GetIndexKind(IndexName));
  const std::int16_t level = Level();
  if (level >= 6) return folder + FStdName + u"!" + IndexName + u".tdbi";
  if (level >= 4) return folder + FStdName + u"!" + IndexName + u".ind";
  if (!ExtractFileExt(IndexName).empty()) return folder + IndexName;
  return folder + IndexName + (!FStdName.empty() && FStdName[0] == u'~' ? u".$$i" : u".ind");
}

namespace {

// Holds the relation's index-build lock for a scope.
class HeldIndexBuild {
 public:
  // If the begin raises, the object was never completed and its destructor does not run, so a lock
  // that was not obtained is not given back either.
  explicit HeldIndexBuild(TVuvRelation& Relation) : FRelation(Relation) { FRelation.BeginIndexBuild(); }
  ~HeldIndexBuild() { FRelation.EndIndexBuild(); }
  HeldIndexBuild(const HeldIndexBuild&) = delete;
  HeldIndexBuild& operator=(const HeldIndexBuild&) = delete;

 private:
  TVuvRelation& FRelation;
};

}  // namespace

// What a table's index file reports goes to the session's last error.
TVuvErrorFunction indexFileErrorReport(TVuvServices* Services) {
  // The function keeps the pointer itself, so Services must live as long as the index file may
  // still report through it.
  return [Services](std::int16_t Code, const FormatArgs& Args) { return Services->SetLastError(Code, Args); };
}

// Makes sure that an index file is open, and builds an automatic one again when it is missing or
// does not fit. Engine errors raised on the way are caught and noted in the session, so callers go
// by the result. A file found unusable is marked IsLost, which keeps later calls from trying it
// each time. The second parameter has no effect here.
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
    TVuvHeldRead read(*this);
    // Asked a second time because the state may have changed while the read lock was being waited
    // for.
    if (f->IsOpen) return true;
    if (f->IsLost) {
      SetLastError(engine::errIndexCorrupt, {f->Name()});
      return false;
    }
    // Another session may be building an automatic index file again (under its read lock,
    // like this one): such a file is opened only when no session builds, so that nobody
    // opens a file half built, and two sessions never build one file at once.
    std::optional<HeldIndexBuild> build;
    // Held to the end of the try block, so it covers the open, the check, a rebuild and the second
    // open. Being declared after the read lock, it is also given back before it.
    if (f->IsAutomatic()) build.emplace(*this);
    if (f->IsAutomatic()) {
      // A missing automatic index is no error: it is built below. Its open is tried straight
      // away (the storage asks for the file only when the open fails), and the miss is told
      // to nobody; any other error of the open is reported as ever.
      TVuvServices* services = IndexFileOwner()->Services();
      f->SetOnError([services](std::int16_t Code, const FormatArgs& Args) -> std::int16_t {
        if (Code == engine::errFileNotFoundOrAccessDenied) return static_cast<std::int16_t>(-Code);
        return services->SetLastError(Code, Args);
      });
      // Puts the ordinary error report back when the block is left, also by an exception. The
      // rebuild further down therefore already reports its errors in full.
      struct Reporting {
        TVuvIndexFile* file;
        TVuvServices* services;
        ~Reporting() { file->SetOnError(indexFileErrorReport(services)); }
      } reporting{f, services};
      r = f->Open();
    } else {
      r = f->Open();
    }
    // The calculation is prepared and its result brought to a type that can be indexed before the
    // definition is checked below. When there is no such type, its own result type stays.
    if (r == 0 && f->IndexDef() && f->IndexDef()->IsCalculated) {
      if (TVuvCalculation* calc = f->IndexDef()->Calculation()) {
        calc->Prepare(FRltnIdx, 0);
        if (const TVuvDataType* t = IndexableType(calc->ResultType(), Level())) calc->ForceResultType(t);
      }
    }
    // The file could be opened but does not belong to the present columns. It is closed and marked
    // as lost; for an automatic index the mark is taken back once the rebuild below has succeeded.
    if (r == 0 && (!f->IndexDef() || !CheckIndexDefinition(f->IndexDef()))) {
      f->Close(false);
      f->IsOpen = false;
      f->IsLost = true;
      r = SetLastError(engine::errInconsistentIndexDefinition, {f->Name()});
    }
    // These three codes are all taken to mean that there is no usable file. For an automatic index
    // they lead to a rebuild; any other index simply stays closed.
    const bool missing =
        r == -engine::errFileNotFoundOrAccessDenied || r == -engine::errReadFile || r == -engine::errCannotOpenFile;
    if (f->IsAutomatic() && (r == -engine::errInconsistentIndexDefinition || missing)) {
      // A lost automatic index is built again from the table's records.
      if (r == -engine::errInconsistentIndexDefinition || !f->IndexDef()) {
        // A definition that did not fit must not be used for building, so it is derived afresh
        // from the columns. When only the file was missing, the definition already known is kept.
        // The new one gets the file's present name, not the calculated one.
        std::unique_ptr<TVuvSortDef> def = CalcSysIndexDefinition(GetSysIndexType(f->Name()));
        if (def) {
          def->SetName(f->Name());
          f->SetIndexDefinition(std::move(def));
        }
      }
      const bool readOnly = f->ReadOnly();
      f->SetReadOnly(false);
      // Without a definition there is nothing to build by. The -9999 is never reported; it only
      // has to be negative to reach the failure branch below.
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
      // Checked once more after the rebuild. A file that still does not fit is marked as lost,
      // which also keeps the next call from building it yet again.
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
  // them by it. The functions belong to the relation that owns the file, which outlives an
  // alias that opened it.
  TVuvRelation* owner = IndexFileOwner();
  if (f->IsOpen && f->IndexDef()) {
    f->SetCompareFunction(owner->IndexCompareFunction(f->IndexDef()));
    f->SetKeyOrder(owner->BindKeyOrder(f->IndexDef()));
  }
  // Set even when the file did not open, unlike the comparison functions above, which need the
  // definition of an open file.
  f->SetItemSizeFunction(owner->IndexItemSizeFunction(f));
  return f->IsOpen;
}

// For callers that go straight on to use the file: it returns only when the index is open and
// raises otherwise.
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

// The shared body of the four Find...IndexInfo methods: take the step's read lock, make sure that
// the index is open, then move in the wanted direction. Value is handed through to the index file,
// whose result is returned.
static std::int16_t indexStep(TVuvRelation& r, TVuvIndexNo IndexNo, PVuvLongIndexInfo Value, IndexStep Step) {
  // A walk under a statement's or a caller's read lock steps without locking each step.
  TVuvStepRead read(r);
  std::int16_t result = read.Result();
  if (result < 0) return result;
  // May be null for an unknown number. CheckIndexOpen then answers false and f is used only to
  // choose the message, which shows the number in place of a name.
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

// Pairs the lock's epoch with the index file's change stamp, so two stamps are equal only when
// both parts are. If the read lock, the epoch, the file or its stamp is missing, the result is the
// empty stamp; a half-filled one is never returned.
TVuvRelation::TIndexRunStamp TVuvRelation::IndexRunStamp(TVuvIndexNo IndexNo) {
  if (!ReadLockHeld()) return {};
  const std::uint64_t lock = LockEpoch();
  TVuvIndexFile* f = lock != 0 ? GetIndexFile(IndexNo) : nullptr;
  const std::uint64_t tree = f != nullptr ? f->ChangeStamp() : 0;
  if (tree == 0) return {};
  return {lock, tree};
}

std::int32_t TVuvRelation::FindNextIndexRun(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* Value, std::uint8_t* Dest,
                                            std::int32_t ItemSize, std::int32_t MaxCount, TIndexRunStamp& Stamp) {
  // Only under a lock held around the walk: a step that takes its own lock gives it back at
  // once, and others may change the index before the next.
  Stamp = {};
  if (!ReadLockHeld() || LockEpoch() == 0 || !CheckIndexOpen(IndexNo, true)) return 0;
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  // The caller has laid out Dest for items of ItemSize bytes. With another size in the file the
  // items would not stand where the caller reads them, so nothing is fetched.
  if (f == nullptr || f->IndSize() != ItemSize) return 0;
  const std::int32_t n = f->NextItemRun(Value, Dest, MaxCount);
  if (n > 0) Stamp = IndexRunStamp(IndexNo);
  // Items without a stamp are not handed out as a run: 12 items found then count as 0, while an
  // error such as -5 is still passed on.
  return Stamp.Lock != 0 ? n : std::min<std::int32_t>(n, 0);
}

// Looks SearchInfo up in an index and puts the item found into FoundInfo, which needs room for a
// whole item. The result is 3 when the item has the same key, 1 when the search ended at an item
// with another key or without a record reference, 0 when it found nothing, and negative for an
// error.
std::int16_t TVuvRelation::FindSortInfo(TVuvSortNo AccessId, const TVuvLongIndexInfo* SearchInfo,
                                        PVuvLongIndexInfo FoundInfo) {
  // From kNativeSortNo upwards a number stands for no index file, so there is nothing to search
  // in.
  if (AccessId >= kNativeSortNo) return SetLastError(engine::errNoSuitableIndex, {Format(u"Index#%d", {AccessId})});
  TVuvStepRead read(*this);
  if (read.Result() < 0) return read.Result();
  CheckIndexOpen(AccessId);
  TVuvIndexFile* f = GetIndexFile(AccessId);
  const std::int32_t size = f->IndSize();
  // The search overwrites the item it is given. Working in FoundInfo keeps SearchInfo intact for
  // the key comparison afterwards.
  std::memcpy(FoundInfo, SearchInfo, static_cast<std::size_t>(size));
  if (f->Suche_Index(FoundInfo) != 0) return 0;
  return FoundInfo->DateiVerweis != 0 && FKeySearch.IsSameKeyIn(f, SearchInfo, FoundInfo) ? 3 : 1;
}

// Of all orders only the native one is considered here, and only when the options ask for special
// ones. Each option is a bit number, hence the shifts. Covers is told whether the native order may
// also serve backwards, and reports that through Reverse.
TVuvSortNo TVuvRelation::FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse) {
  Reverse = false;
  if ((Options & (1u << tifoIncludeSpecial)) == 0) return -1;
  TVuvSortDef* native = GetNativeSortDef();
  if (native && native->Covers(IndexDef, (Options & (1u << tifoNoReverse)) == 0, Reverse)) return kNativeSortNo;
  // Covers may have set the flag before it declined, and callers must not see it without a match.
  Reverse = false;
  return -1;
}

// ---- Key comparison ---------------------------------------------------------------------

void TVuvRelation::gatherKeyColumns() {
  FKeyColumns.clear();
  // Orders bound over the columns gathered before no longer hold.
  ++FKeyStamp;
  FKeyColumns.reserve(static_cast<std::size_t>(FColumnDefs.Count()));
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    // Entries follow the column order, so the column with number n is found at position n - 1.
    FKeyColumns.push_back({c->ColumnType(), c->Size, c->HasNullByte(), c->LocaleId(), c->StrCmpOptions()});
  }
}

// ---- Index definitions ------------------------------------------------------------------

const TVuvDataType* TVuvRelation::IndexableType(const TVuvDataType* ResultType, std::int16_t TableLevel) {
  if (!ResultType) return nullptr;
  const std::int16_t code = ResultType->ColumnType();
  const bool nullable = TableLevel >= 6;
  // Gives the type that a calculated key is stored with. From level 6 a string under 257 bytes
  // keeps its type; longer ones and memos become strings of 255, and the wide kinds strings of
  // 127. Whole numbers keep their type from level 6 and become ctBigInt below it. Null for other
  // types means that they cannot be indexed.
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

// ---- Index names, numbers and creation ---------------------------------------------------

std::int16_t TVuvRelation::GetSysIndexType(const String& IndexName) {
  // Turns a system index name into its type: -1, -2 and -3 for the three fixed names, 1 to 9 for
  // the numbered ones, so "sys_In3" gives 3. Any other name gives -9999, for which
  // CalcSysIndexDefinition has no definition. Below level 4 the extension decides, and there is no
  // type -3.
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
  // Below level 4 the index is named after the table's file, without folder and extension and cut
  // to 40 characters: "data/Orders.dat" with type 3 gives "Orders.in3". Types without a name here,
  // -3 among them, give an empty text.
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
      // The numbered indexes follow the three fixed ones directly: with those at 0, 1 and 2, type
      // 3 is index 5. The result is only calculated, so whether such an index exists has to be
      // asked separately.
      return static_cast<TVuvIndexNo>(std::max({FPrimIndexNo, FIdIndexNo, FInrIndexNo}) + IndexType);
  }
}

// Derives the definition of a system index from the columns alone, which lets CheckIndexOpen
// rebuild one whose file is lost. Type -2 comes from the record-id column's own expression, -1
// from the record-id column, and 1 to 9 from the link columns. Null means that the columns offer
// nothing for this type; -3 is among these.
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
      // n goes up only for link columns without coUniqueIdInfo, as the tests before it must hold
      // first. With links in columns 2, 5 and 7, of which 5 has that option, type 2 means column
      // 7.
      if (c->ColumnType() == ctLink && (c->Options & coUniqueIdInfo) == 0 && ++n == IndexType) column = i;
    }
    type = ctLink;
  }
  if (column <= 0) return nullptr;
  auto def = std::make_unique<TVuvSortDef>(CalcSysIndexName(IndexType));
  def->LevelCount = 1;
  def->Items[0] = TVuvSortLevel{type, column, 4, false};
  // The size is worked out from the levels, so the level has to be filled in before.
  def->SetSize(CalcIndexInfoSize(def.get(), level));
  return def;
}

// Names the Nth temporary index: 7 gives "tmp007" from level 4 and "Orders.$07" below.
// GetIndexKind knows temporary indexes by these forms, and GetTempIndexNumber reads the number
// back, so the three have to be changed together.
String TVuvRelation::CalcTempIndexName(int N) {
  if (Level() >= 4) return Format(u"tmp%.3d", {N});
  const String base = ChangeFileExt(ExtractFileName(FullName()), u"");
  return Format(u"%s.$%.2d", {base, N});
}

// Reads the number behind the marker, so "tmp007" gives 7. The result is 0 when the marker is
// missing or something other than a number follows it.
int TVuvRelation::GetTempIndexNumber(const String& IndexName) {
  std::size_t p = IndexName.find(Level() >= 4 ? u"tmp" : u".$");
  if (p == String::npos) return 0;
  p += Level() >= 4 ? 3 : 2;
  std::int32_t n = 0;
  return TryStrToInt(IndexName.substr(p), n) ? n : 0;
}

std::int16_t TVuvRelation::GetIndexNo(const String& IndexName) {
  if (Level() >= 4) {
    // Made once: the name is longer than a text holds without an allocation.
    static const String kPrimaryName = u"sys_Primary";
    // Whether a name collates as one of the three system names depends on the name alone:
    // the last name this thread found to be none of them is not compared again (a search by
    // key looks its index up by name at every call).
    thread_local String lastOtherName;
    thread_local bool lastOtherKnown = false;
    // The separate flag is needed for an empty name, which would otherwise equal the initial empty
    // text and count as already compared.
    if (!lastOtherKnown || IndexName != lastOtherName) {
      if (CollateCompareNames(IndexName, kPrimaryName) == 0) return FPrimIndexNo;
      if (CollateCompareNames(IndexName, u"sys_Id") == 0) return FIdIndexNo;
      if (CollateCompareNames(IndexName, u"sys_Inr") == 0) return FInrIndexNo;
      lastOtherName = IndexName;
      lastOtherKnown = true;
    }
  }
  String name = IndexName;
  // Below level 4 an index name given without an extension means an ".ind" file. The search tries
  // this completed name as well as the one given.
  if (Level() < 4 && ExtractFileExt(name).empty()) name += u".ind";
  for (std::int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (f && (f->IsSameName(name) || f->IsSameName(IndexName))) return i;
  }
  return SetLastError(engine::errIndexNotFoundOrInvalid, {IndexName});
}

// Turns the sort order into a definition and looks for an index that covers it. Failures come back
// as negative error codes, and only one from the preparation is also noted in the session. The
// unnamed parameter has no effect.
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
  // The inner search answers -1 for no match, which is turned into an error code here; the
  // overload below turns every negative code back into -1.
  return r == -1 ? -engine::errNoSuitableIndex : r;
}

TVuvSortNo TVuvRelation::FindIndex(const String& SortOrder, TVuvIndexFindOptions Options, bool& Reverse) {
  const std::int16_t r = FindIndex(SortOrder, Options, false, Reverse);
  return r < 0 ? TVuvSortNo(-1) : r;
}

// ---- Link and relation columns ----------------------------------------------------------

std::int16_t TVuvRelation::GetLinkInfo(std::int16_t FieldNo, std::int32_t RecordId, String& LinkInfo) {
  // Emptied first, so that no earlier text is left in it when one of the checks below fails.
  LinkInfo.clear();
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  auto* adl = dynamic_cast<TVuvAdlColumnDef*>(c);
  if (!adl || (c->ColumnType() != ctLink && c->ColumnType() != ctRelation))
    return SetLastError(engine::errDataFieldWrongType, {c->Name});
  // A relation column's linked relation is its relation table; the records it links are those
  // of its related relation.
  TVuvRelation* linked = SessionRelation(c->ColumnType() == ctRelation ? adl->RelatedRltnIdx : adl->LinkedRltnIdx);
  if (!linked) return SetLastError(engine::errTableNotFound, {adl->LinkedTable});
  if (!linked->HasRecordId()) return SetLastError(engine::errNoRecordIdColumn, {linked->StdName()});
  const std::int16_t r = linked->DoGetLinkString(RecordId, LinkInfo);
  // Positive results are folded into 0, so callers only need to tell success from a negative code.
  return r < 0 ? r : 0;
}

namespace {

// Appends a record whose identification key is Text to Target; its record id, or a negative code.
std::int32_t appendByIdentification(TVuvRelation& Target, const String& Text, bool Preset) {
  // At least one byte, so that data() points to real memory even for a record size of 0.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(Target.RecordSize(), 1)), 0);
  std::int16_t r = Preset ? Target.InitRecord(record.data(), true) : 0;
  if (r < 0) return r;
  TVuvIndexFile* f = Target.GetIndexFile(Target.IdIndexNo());
  if (!f || !Target.CheckIndexOpen(Target.IdIndexNo(), true)) return -kNonCriticalError;
  auto key = storage::newIndexInfo(f->IndSize());
  r = Target.StringToIndex(Target.IdIndexNo(), Text, 0, u',', key.get());
  if (r < 0) return r;
  // Carries the key's values back into the fields of the new record, the reverse of calculating a
  // key from a record.
  Target.WriteIndexInfo(Target.IdIndexNo(), key.get(), record.data());
  std::int32_t id = 0;
  Target.GetRecordId(record.data(), id);
  // A record that has no id yet gets its automatic numbers before it is stored.
  if (id < 1) {
    r = Target.SetAutoNum(record.data());
    if (r < 0) return r;
  }
  TVuvBlobDataList blobs;
  const std::int32_t recNo = Target.AppendRecord(record.data(), blobs);
  if (recNo < 0) return recNo;
  // Read again because id still holds the value from before the numbering and the append.
  Target.GetRecordId(record.data(), id);
  return id;
}

}  // namespace

// Sets the link field in Buffer to the record of the linked relation that Str identifies, and
// appends such a record when there is none. Returns its id, 0 for a missing or empty text, or a
// negative code. The field is set to null in these last two cases, except when the linked relation
// itself cannot be found. Buffer is changed but not stored.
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

// Splits Text at the slashes, finds or appends a target record for each item, and adds the missing
// pairs to the relation table. Links that Text does not mention are left alone. An error ends the
// work at that item, and pairs added before it stay.
std::int16_t TVuvRelation::SetRelationFromText(std::uint8_t* Buffer, std::int16_t FieldNo, const String* Text) {
  auto* adl = dynamic_cast<TVuvAdlColumnDef*>(GetColumnDef(FieldNo));
  if (!adl || adl->LinkedRltnIdx <= 0 || adl->RelatedRltnIdx <= 0) return 0;
  TVuvRelation* target = SessionRelation(adl->LinkedRltnIdx);
  TVuvRelation* pairs = SessionRelation(adl->RelatedRltnIdx);
  if (!target || !pairs || !Text) return 0;
  std::int32_t ownId = 0;
  // The pairs refer to this record by its id, so Buffer has to hold the id already.
  GetRecordId(Buffer, ownId);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = Text->find(u'/', start);
    const String item = Trim(Text->substr(start, slash == String::npos ? String::npos : slash - start));
    // An empty item ends the list: "red/ blue" links both, "red//blue" only the first.
    if (item.empty()) break;
    std::int16_t match = 0;
    std::int32_t id = target->FindIdInfo(item, match);
    if (id < 0) return static_cast<std::int16_t>(id);
    if (match != 2) id = appendByIdentification(*target, item, false);
    if (id < 0) return static_cast<std::int16_t>(id);
    std::vector<std::uint8_t> pair(static_cast<std::size_t>(std::max(pairs->RecordSize(), 8)), 0);
    // A pair holds this record's id in bytes 0 to 3 and the target's id in bytes 4 to 7; hence the
    // buffer of at least 8 bytes.
    std::memcpy(pair.data(), &ownId, 4);
    std::memcpy(pair.data() + 4, &id, 4);
    bool present = false;
    if (TVuvIndexFile* f3 = pairs->GetIndexFile(3)) {
      // Taking the absolute value first makes the result negative whichever sign the stored code
      // has.
      if (!pairs->CheckIndexOpen(3, true)) return static_cast<std::int16_t>(-std::abs(FServices->LastErrorCode()));
      const TVuvSortDef* d3 = f3->IndexDef();
      // The index can answer only when its second and third key parts are the two id columns.
      // Otherwise present stays false and the pair is appended without a look.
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

// ---- Key comparison and search, by the relation's searcher --------------------------------

std::int32_t TVuvRelation::CompareFields(const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType, std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize, bool HasNullByte, std::uint32_t LocaleId, TStrCmpOptions Options) {
  return FKeySearch.CompareFields(Value1, Value2, DataType, DataSize1, DataSize2, FieldSize, HasNullByte, LocaleId, Options);
}

bool TVuvRelation::IndexLess(const void* X, const void* Y, const TVuvSortDef* SortDef, TStrCmpOptions Options, bool& Unique) {
  return FKeySearch.IndexLess(X, Y, SortDef, Options, Unique);
}

std::int32_t TVuvRelation::IndexItemMeasure(const std::uint8_t* Item, std::int32_t Size, const TVuvSortDef* SortDef) {
  return FKeySearch.IndexItemMeasure(Item, Size, SortDef);
}

bool TVuvRelation::RecordTextsFit(const std::uint8_t* Record) {
  return FKeySearch.RecordTextsFit(Record);
}

TVuvItemSizeFunc TVuvRelation::IndexItemSizeFunction(TVuvIndexFile* File) {
  return FKeySearch.IndexItemSizeFunction(File);
}

std::int32_t TVuvRelation::FindSortKeyDiff(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2, const TVuvSortDef* SortDef) {
  return FKeySearch.FindSortKeyDiff(Value1, Value2, SortDef);
}

bool TVuvRelation::IsSameIndexKey(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2, const TVuvSortDef* IndexDef) {
  return FKeySearch.IsSameIndexKey(Value1, Value2, IndexDef);
}

bool TVuvRelation::IsSameIndexInfo(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2, const TVuvSortDef* IndexDef) {
  return FKeySearch.IsSameIndexInfo(Value1, Value2, IndexDef);
}

std::int16_t TVuvRelation::TestFilterRange(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* RangeLowerIndexInfo, const TVuvLongIndexInfo* RangeUpperIndexInfo, const TVuvLongIndexInfo* TestIndexInfo, TStrCmpOptions Options) {
  return FKeySearch.TestFilterRange(IndexNo, RangeLowerIndexInfo, RangeUpperIndexInfo, TestIndexInfo, Options);
}

std::int16_t TVuvRelation::DataFileOnCompareKeys(const void* Key1, std::int32_t Offset1, const void* Key2, std::int32_t Offset2, const void* CompareInfo) {
  return TVuvKeySearch::DataFileOnCompareKeys(Key1, Offset1, Key2, Offset2, CompareInfo);
}

std::int16_t TVuvRelation::CompareFTKeys(const void* Key1, std::int32_t Offset1, const void* Key2, std::int32_t Offset2, const void* CompareInfo) {
  return TVuvKeySearch::CompareFTKeys(Key1, Offset1, Key2, Offset2, CompareInfo);
}

TVglFun TVuvRelation::IndexCompareFunction(const TVuvSortDef* SortDef) {
  return FKeySearch.IndexCompareFunction(SortDef);
}

std::int32_t TVuvRelation::LocateRecord(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo) {
  // SetRelationFromText takes a result above 0 to mean that the record is there.
  return FKeySearch.LocateRecord(RecBuffer, IndexNo);
}

std::int32_t TVuvRelation::FindRecordId(std::int32_t RecordId) {
  return FKeySearch.FindRecordId(RecordId);
}

std::int32_t TVuvRelation::FindIdInfo(const String& IdInfo, std::int16_t& MatchKind) {
  // MatchKind is 2 only when the whole key matched; the link methods above append a new record for
  // any other value. A negative result is an error code, and MatchKind should not be read then.
  return FKeySearch.FindIdInfo(IdInfo, MatchKind);
}

std::int16_t TVuvRelation::SortBookmarks(const String& IndexExpression, TVuvBookmarkList& Bookmarks) {
  return FKeySearch.SortBookmarks(IndexExpression, Bookmarks);
}

void TVuvRelation::InsertRecordIntoBookmarks(std::int32_t RecNo, TVuvBookmarkList& Bookmarks, TVuvIndexNo IndexNo) {
  return FKeySearch.InsertRecordIntoBookmarks(RecNo, Bookmarks, IndexNo);
}

// ---- Index definitions, items and index files, by the relation's builder ------------------

std::int16_t TVuvRelation::CalcIndexDefinition(const String& IndexSpecification, bool Unique, std::unique_ptr<TVuvSortDef>& IndexDef) {
  // IndexDef is filled only as part of a successful call, so callers look for a negative result
  // before they use it.
  return FIndexBuilder.CalcIndexDefinition(IndexSpecification, Unique, IndexDef);
}

std::int16_t TVuvRelation::CalcIndexDefinition(TVuvSortDef* IndexDef) {
  return FIndexBuilder.CalcIndexDefinition(IndexDef);
}

bool TVuvRelation::CheckIndexDefinition(TVuvSortDef* IndexDefinition) {
  // CheckIndexOpen relies on this answer to decide whether an opened index file still fits the
  // columns.
  return FIndexBuilder.CheckIndexDefinition(IndexDefinition);
}

String TVuvRelation::CalcIndexSpecification(const TVuvSortDef* IndexDef, bool Readable, bool FieldNumbers, int WithSize, bool Reverse) const {
  return FIndexBuilder.CalcIndexSpecification(IndexDef, Readable, FieldNumbers, WithSize, Reverse);
}

String TVuvRelation::GetIndexSpecification(TVuvIndexNo IndexNo, bool Readable, bool FieldNumbers, int WithSize, bool Reverse) {
  return FIndexBuilder.GetIndexSpecification(IndexNo, Readable, FieldNumbers, WithSize, Reverse);
}

std::int32_t TVuvRelation::CalcIndexInfo(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  return FIndexBuilder.CalcIndexInfo(RecBuffer, IndexDef, RecordNo, IndexInfo);
}

std::int32_t TVuvRelation::CalcIndexInfoC(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  return FIndexBuilder.CalcIndexInfoC(RecBuffer, IndexDef, RecordNo, IndexInfo);
}

std::int32_t TVuvRelation::CalcIndexInfoH(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  return FIndexBuilder.CalcIndexInfoH(RecBuffer, IndexDef, RecordNo, IndexInfo);
}

std::int16_t TVuvRelation::CalcRecordIdIndexInfo(std::int32_t RecordId, std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  return FIndexBuilder.CalcRecordIdIndexInfo(RecordId, RecordNo, IndexInfo);
}

std::int16_t TVuvRelation::StringToIndex(TVuvIndexNo IndexNo, const String& Str, std::int32_t RecordNo, char16_t Separator, PVuvLongIndexInfo IndexInfo) {
  // IndexInfo needs room for a whole item of this index; appendByIdentification allocates IndSize
  // bytes for it.
  return FIndexBuilder.StringToIndex(IndexNo, Str, RecordNo, Separator, IndexInfo);
}

std::int16_t TVuvRelation::CalcRangeInfo(TVuvAccessType AccessType, TVuvIndexNo IndexNo, const String& IndStr, PVuvLongIndexInfo IndexInfo, char16_t Separator, bool First) {
  return FIndexBuilder.CalcRangeInfo(AccessType, IndexNo, IndStr, IndexInfo, Separator, First);
}

void TVuvRelation::CompleteIndexInfo(PVuvLongIndexInfo IndexInfo, TVuvIndexNo IndexNo, std::int16_t LevelCount, bool Upper) {
  return FIndexBuilder.CompleteIndexInfo(IndexInfo, IndexNo, LevelCount, Upper);
}

void TVuvRelation::WriteIndexInfo(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::uint8_t* Buffer) {
  return FIndexBuilder.WriteIndexInfo(IndexNo, IndexInfo, Buffer);
}

void TVuvRelation::IndString(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo, String& Str) {
  return FIndexBuilder.IndString(RecBuffer, IndexNo, Str);
}

std::int16_t TVuvRelation::FindIndexField(std::int16_t FieldNo, TVuvIndexNo IndexNo, std::int32_t& Pos, const TVuvLongIndexInfo* IndexInfo) {
  return FIndexBuilder.FindIndexField(FieldNo, IndexNo, Pos, IndexInfo);
}

bool TVuvRelation::GetValueFromIndex(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::int16_t FieldNo, TVuvDataValue& Value) {
  return FIndexBuilder.GetValueFromIndex(IndexNo, IndexInfo, FieldNo, Value);
}

bool TVuvRelation::IsSortInfoNull(const std::uint8_t* RecordPtr, const TVuvSortDef* SortDef) {
  return FIndexBuilder.IsSortInfoNull(RecordPtr, SortDef);
}

std::int16_t TVuvRelation::CreateIndex(const String& IndexName, const String& IndexText, bool Unique, std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  return FIndexBuilder.CreateIndex(IndexName, IndexText, Unique, Capacity, ProgFun);
}

std::int16_t TVuvRelation::CreateIndex(TVuvSortDef* IndexDef, std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  return FIndexBuilder.CreateIndex(IndexDef, Capacity, ProgFun);
}

std::int16_t TVuvRelation::CreateTempIndex(std::unique_ptr<TVuvSortDef> IndexDef) {
  // The definition is handed over for good: the caller's pointer is empty afterwards, also when
  // the call fails.
  return FIndexBuilder.CreateTempIndex(std::move(IndexDef));
}

std::int16_t TVuvRelation::ErzeugeIndexFile(TVuvIndexNo IndexNo, std::int32_t Capacity, bool Repair, const TVuvProgressFunc& ProgFun) {
  // CheckIndexOpen calls this with the read lock and the index-build lock already held, and opens
  // the new file itself afterwards.
  return FIndexBuilder.ErzeugeIndexFile(IndexNo, Capacity, Repair, ProgFun);
}

std::int16_t TVuvRelation::CheckIndexRemovable(TVuvIndexNo IndexNo) {
  return FIndexBuilder.CheckIndexRemovable(IndexNo);
}

void TVuvRelation::DropIndex(TVuvIndexNo IndexNo) {
  return FIndexBuilder.DropIndex(IndexNo);
}

bool TVuvRelation::PurgeUnusedIndexes() {
  return FIndexBuilder.PurgeUnusedIndexes();
}
