#include "engine/tables/VuvAccessor.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvIndexItemOrder.h"
#include "platform/rtl/CodePages.h"

namespace {

constexpr std::int16_t kEnd = -engine::errRecordNotFound;
constexpr std::uint16_t kRightInsert = 1;
constexpr std::uint16_t kRightModify = 2;
constexpr std::int32_t kMinKeyBuffer = 8;

// A copy of a key buffer to put back after a search that found nothing: held on the stack
// when it is small (the key of an index on a few columns), so that a search by key
// allocates nothing for it; a larger key is copied to the heap.
class SavedKey {
 public:
  explicit SavedKey(const std::vector<std::uint8_t>& Key) : FSize(Key.size()) {
    if (FSize > sizeof FSmall) FLarge = Key;
    else if (FSize > 0) std::memcpy(FSmall, Key.data(), FSize);
  }
  void RestoreInto(std::vector<std::uint8_t>& Key) const {
    if (FSize <= sizeof FSmall) Key.assign(FSmall, FSmall + FSize);
    else Key = FLarge;
  }

 private:
  std::size_t FSize;
  std::uint8_t FSmall[256];
  std::vector<std::uint8_t> FLarge;
};

// Milliseconds between two tries of an edit lock that another user holds.
constexpr std::uint32_t kEditRetryPause = 100;
constexpr TVuvCalculationPurposes kAllPurposes =
    (1u << clpInitialization) | (1u << clpAppending) | (1u << clpUpdating);

bool isLongType(std::int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

// Releases a table lock taken by the accessor on every path out of a scope.
class ReadLock {
 public:
  explicit ReadLock(TVuvRelation* R) : r_(R) {}
  ~ReadLock() { r_->EndRead(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  TVuvRelation* r_;
};

class UpgradeLock {
 public:
  explicit UpgradeLock(TVuvRelation* R) : r_(R) {}
  ~UpgradeLock() { r_->EndUpgrade(); }
  UpgradeLock(const UpgradeLock&) = delete;
  UpgradeLock& operator=(const UpgradeLock&) = delete;

 private:
  TVuvRelation* r_;
};

// Takes the upgrade lock a change of the current record starts with, ended when Lock goes;
// none inside an operation under the session's write lock, where it would only be counted
// and no other session's change can come in meanwhile.
std::int16_t upgrade(TVuvRelation* R, std::optional<UpgradeLock>& Lock) {
  if (R->WriteLockHeld()) return 0;
  const std::int16_t r = R->WaitUpgrade();
  if (r >= 0) Lock.emplace(R);
  return r;
}

// The buffers of accessors that went, kept for the thread's next accessors: statements make
// and drop several accessors at each preparation, each with its record, key and field
// buffers, which would otherwise be allocated and freed each time. Only small buffers are
// kept, and only a few; a kept buffer is emptied and filled anew by whoever takes it.
constexpr std::size_t kKeptBuffers = 48;
constexpr std::size_t kKeptBytes = 512;
// Set when the thread's stores are gone (at the thread's end): accessors that go after them
// keep nothing and take nothing.
thread_local bool tKeptBuffersGone = false;

template <class T>
struct KeptBuffers {
  std::vector<T> Items[kKeptBuffers];
  std::size_t Count = 0;
  ~KeptBuffers() { tKeptBuffersGone = true; }
};
thread_local KeptBuffers<std::uint8_t> tKeptBytes;
thread_local KeptBuffers<TVuvDataValue> tKeptFields;

template <class T>
KeptBuffers<T>& keptBuffers() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return tKeptBytes;
  else
    return tKeptFields;
}

// Gives an accessor's new, empty buffer a kept one's storage.
template <class T>
void takeKeptBuffer(std::vector<T>& Buffer) {
  if (tKeptBuffersGone || Buffer.capacity() != 0) return;
  KeptBuffers<T>& kept = keptBuffers<T>();
  if (kept.Count > 0) Buffer.swap(kept.Items[--kept.Count]);
}

// Keeps the storage of a buffer whose accessor goes.
template <class T>
void keepBuffer(std::vector<T>& Buffer) {
  if (tKeptBuffersGone || Buffer.capacity() == 0 || Buffer.capacity() * sizeof(T) > kKeptBytes) return;
  KeptBuffers<T>& kept = keptBuffers<T>();
  if (kept.Count == kKeptBuffers) return;
  Buffer.clear();
  kept.Items[kept.Count++].swap(Buffer);
}

// An accessor's tag and its own bookmark list, kept the same way: a tag longer than a text
// holds in place is an allocation of its own and the list another. A tag is kept with its
// room only (it is emptied); a list only while it is as a new one is (no entry, no storage).
struct KeptTags {
  String Items[kKeptBuffers];
  std::size_t Count = 0;
  ~KeptTags() { tKeptBuffersGone = true; }
};
struct KeptLists {
  std::unique_ptr<TVuvBookmarkList> Items[kKeptBuffers];
  std::size_t Count = 0;
  ~KeptLists() { tKeptBuffersGone = true; }
};
thread_local KeptTags tKeptTags;
thread_local KeptLists tKeptLists;
// The room of a text that allocates nothing.
std::size_t inPlaceRoom() { return String().capacity(); }

void takeTag(String& Tag, const String& Given) {
  if (!tKeptBuffersGone && Given.size() > inPlaceRoom() && tKeptTags.Count > 0) Tag.swap(tKeptTags.Items[--tKeptTags.Count]);
  Tag.assign(Given);
}

void keepTag(String& Tag) {
  if (tKeptBuffersGone || Tag.capacity() <= inPlaceRoom() || Tag.capacity() * sizeof(char16_t) > kKeptBytes) return;
  if (tKeptTags.Count == kKeptBuffers) return;
  Tag.clear();
  tKeptTags.Items[tKeptTags.Count++].swap(Tag);
}

std::unique_ptr<TVuvBookmarkList> takeList() {
  if (!tKeptBuffersGone && tKeptLists.Count > 0) return std::move(tKeptLists.Items[--tKeptLists.Count]);
  return std::make_unique<TVuvBookmarkList>(1000);
}

void keepList(std::unique_ptr<TVuvBookmarkList>& List) {
  if (tKeptBuffersGone || !List || tKeptLists.Count == kKeptBuffers) return;
  if (List->Count() != 0 || List->Size() != 0 || List->Capacity() != 0) return;
  tKeptLists.Items[tKeptLists.Count++] = std::move(List);
}

}  // namespace

// ---- Creation and end --------------------------------------------------------------------------

TVuvAccessor::TVuvAccessor(TVuvRelation* Relation, const String& Tag) : FRelation(Relation) {
  takeTag(FTag, Tag);
  FOwnBookmarks = takeList();
  FBookmarks = FOwnBookmarks.get();
  init();
}

TVuvAccessor::TVuvAccessor(TVuvRelation* Relation, const String& Tag, CloneTag) : FRelation(Relation) {
  takeTag(FTag, Tag);
  init();
}

std::unique_ptr<TVuvAccessor> TVuvAccessor::CreateClone(TVuvAccessor* Accessor) {
  return std::unique_ptr<TVuvAccessor>(new TVuvAccessor(Accessor->FRelation, String(), CloneTag{}));
}

void TVuvAccessor::init() {
  const std::size_t size = static_cast<std::size_t>(std::max<std::int32_t>(FRelation->RecordSize(), 1));
  for (std::vector<std::uint8_t>* b : {&FCurrentRecBuf, &FWorkRecBuf, &FCurrentIndexInfo, &FRangeLowerBound, &FRangeUpperBound})
    takeKeptBuffer(*b);
  takeKeptBuffer(FFields);
  FCurrentRecBuf.assign(size, 0);
  FWorkRecBuf.assign(size, 0);
  FCurrentRecPtr = FCurrentRecBuf.data();
  FWorkRecPtr = FWorkRecBuf.data();
  BindFields();
  AdjustKeyBuffers();
  FRelation->AddAccessor(this);
}

TVuvAccessor::~TVuvAccessor() {
  // A pending edit holds the record's edit lock and a pending append may hold a reserved
  // record id: both go back with the accessor.
  try {
    if (FCurrentEditState != esBrowse) Cancel();
  } catch (...) {
    // A destructor lets nothing escape; the lock file frees the edit lock at log-out anyway.
  }
  FRelation->RemoveAccessor(this);
  UnbindFields();
  for (std::vector<std::uint8_t>* b : {&FCurrentRecBuf, &FWorkRecBuf, &FCurrentIndexInfo, &FRangeLowerBound, &FRangeUpperBound})
    keepBuffer(*b);
  keepBuffer(FFields);
  keepTag(FTag);
  keepList(FOwnBookmarks);
}

void TVuvAccessor::BindFields() {
  const std::int16_t n = FRelation->ColumnCount();
  FFields.resize(static_cast<std::size_t>(n));
  for (std::int16_t f = 1; f <= n; ++f) {
    TVuvDataValue& v = FFields[static_cast<std::size_t>(f - 1)];
    TVuvDataType::InitValue(v);
    const TVuvColumnDef* c = FRelation->GetColumnDef(f);
    const std::int16_t type = c->ColumnType();
    if (isLongType(type) || type == ctRelation) continue;
    c->DataType->SetReference(v, FCurrentRecBuf.data() + c->Position);
  }
}

void TVuvAccessor::UnbindFields() {
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    if (IsReferenceValue(FFields[i])) continue;
    const std::int16_t f = static_cast<std::int16_t>(i + 1);
    if (f <= FRelation->ColumnCount()) FRelation->GetColumnDef(f)->DataType->DoneValue(FFields[i]);
  }
  FFields.clear();
}

// ---- Paths and key buffers ----------------------------------------------------------------------

std::int32_t TVuvAccessor::IndexInfoSize() {
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      // Record-order bounds are record numbers, so the buffers always hold one.
      const TVuvSortDef* def = FRelation->GetNativeSortDef();
      return std::max<std::int32_t>(def ? def->Size() : 0, 4);
    }
    case tatBookmarks: return 4;
    case tatIndex: {
      if (!FRelation->CheckIndexOpen(FCurrentIndexNo, true)) return 0;
      return FRelation->GetIndexFile(FCurrentIndexNo)->IndSize();
    }
    default: return -1;
  }
}

TVuvSortDef* TVuvAccessor::CurrentSortDef() {
  if (FCurrentAccessType == tatRecordNo) return FRelation->GetNativeSortDef();
  if (FCurrentAccessType == tatIndex && FRelation->CheckIndexOpen(FCurrentIndexNo, true))
    return FRelation->GetIndexFile(FCurrentIndexNo)->IndexDef();
  return nullptr;
}

void TVuvAccessor::AdjustKeyBuffers() {
  FPathKeySize = std::max<std::int32_t>(IndexInfoSize(), 0);
  const std::size_t size = static_cast<std::size_t>(std::max(FPathKeySize, kMinKeyBuffer));
  // Every change of access zeroes the three buffers at the new size; one of that size already
  // (a link's walk changes access three times between the same sizes) is only cleared.
  const auto zeroed = [size](KeyBuffer& B) {
    if (B.size() == size) std::memset(B.data(), 0, size);
    else B.assign(size, 0);
  };
  zeroed(FCurrentIndexInfo);
  zeroed(FRangeLowerBound);
  zeroed(FRangeUpperBound);
  // Each work buffer is made again at the new size when next asked for (GetIndexWorkInfo); the
  // storage stays for it.
  for (KeyBuffer& b : FSortInfoWorkBuffers) b.clear();
}

PVuvLongIndexInfo TVuvAccessor::GetIndexWorkInfo(int Index) {
  if (Index < 0) return nullptr;
  if (FSortInfoWorkBuffers.size() < static_cast<std::size_t>(Index + 1))
    FSortInfoWorkBuffers.resize(static_cast<std::size_t>(Index + 1));
  KeyBuffer& b = FSortInfoWorkBuffers[static_cast<std::size_t>(Index)];
  if (b.empty()) b.assign(static_cast<std::size_t>(std::max(FPathKeySize, kMinKeyBuffer)), 0);
  return info(b);
}

namespace {

// The items the first read-ahead of a walk reads (see nextIndexItem).
constexpr std::int32_t kFirstRunItems = 4;

// The read-ahead buffer of an index walk holds, after its kRunItems + 1 items, the upper bound
// of a range the run was last checked against and how many of its leading items lie within
// that bound (-1: not checked). The run's items follow one another in the index, so one
// search per run and bound tells every item's answer; the per-item step then only compares
// the bound's bytes.
std::size_t runCheckOffset(std::size_t Size, std::int32_t RunItems) {
  return Size * static_cast<std::size_t>(RunItems + 1);
}

void ensureRunBuffer(std::vector<std::uint8_t>& Run, std::size_t Size, std::int32_t RunItems) {
  const std::size_t need = runCheckOffset(Size, RunItems) + sizeof(std::int32_t) + Size;
  if (Run.size() < need) Run.resize(need);
}

void forgetRunCheck(std::vector<std::uint8_t>& Run, std::size_t Size, std::int32_t RunItems) {
  const std::int32_t none = -1;
  std::memcpy(Run.data() + runCheckOffset(Size, RunItems), &none, sizeof none);
}
}  // namespace

bool TVuvAccessor::pathLess(const TVuvLongIndexInfo* X, const TVuvLongIndexInfo* Y) {
  TVuvIndexFile* f = pathIndexFile();
  bool unique = true;
  if (const TVuvKeyOrder* order = f->KeyOrder()) return order->Less(*order, X, Y, unique);
  return FRelation->IndexLess(X, Y, f->IndexDef(), 0, unique);
}

TVuvIndexFile* TVuvAccessor::pathIndexFile() {
  if (!FRelation->CheckIndexOpen(FCurrentIndexNo, true))
    throw EVuvEngine(engine::errIndexCorrupt, {IntToStr(FCurrentIndexNo)});
  return FRelation->GetIndexFile(FCurrentIndexNo);
}

void TVuvAccessor::SetAccess(TVuvSortNo AccessId, bool Reverse) {
  ClearRange();
  if (AccessId == kNativeSortNo) {
    FCurrentAccessType = tatRecordNo;
    FReverse = Reverse;
    FCurrentIndexNo = kNoIndex;
    AdjustKeyBuffers();
    FCurrentSequenceNo = FCurrentRecordNo;
    if (FCurrentRecordNo > 0) rebuildCurrentKey(false);
    return;
  }
  if (AccessId == kBookmarkSortNo) {
    FCurrentAccessType = tatBookmarks;
    FReverse = Reverse;
    FCurrentIndexNo = kNoIndex;
    AdjustKeyBuffers();
    FCurrentSequenceNo = FBookmarks ? FBookmarks->FindSequence(FCurrentRecordNo) + 1 : 0;
    if (FCurrentSequenceNo < 1 && First() != 0) ToBoT();
    return;
  }
  if (!FRelation->CheckIndexOpen(AccessId, true)) {
    TVuvIndexFile* f = AccessId >= 0 ? FRelation->GetIndexFile(AccessId) : nullptr;
    throw EVuvEngine(engine::errIndexCorrupt, {f ? f->Name() : IntToStr(AccessId)});
  }
  FCurrentAccessType = tatIndex;
  FCurrentIndexNo = AccessId;
  FReverse = Reverse;
  AdjustKeyBuffers();
  FCurrentSequenceNo = -1;
  if (FCurrentRecordNo > 0) rebuildCurrentKey(false);
}

void TVuvAccessor::SetAccess(TVuvAccessType AccessType, TVuvIndexNo IndexNo, bool Reverse) {
  if (AccessType == tatRecordNo || IndexNo == 255) SetAccess(kNativeSortNo, Reverse);
  else if (AccessType == tatBookmarks || IndexNo == 254) SetAccess(kBookmarkSortNo, Reverse);
  else SetAccess(static_cast<TVuvSortNo>(IndexNo), Reverse);
}

void TVuvAccessor::Reset() {
  SetAccess(kNativeSortNo, false);
  ToBoT();
  FFilter.reset();
  if (FBookmarks) FBookmarks->Clear();
  FFullTextResult.reset();
}

void TVuvAccessor::rebuildCurrentKey(bool Raise) {
  if (FCurrentRecordNo < 1) return;
  const TVuvSortDef* def = nullptr;
  if (FCurrentAccessType == tatIndex) {
    def = pathIndexFile()->IndexDef();
  } else if (FCurrentAccessType == tatRecordNo) {
    def = FRelation->GetNativeSortDef();
    if (!def || def->LevelCount < 1) return;
  } else {
    return;
  }
  // A record read now on an index path has its key made by the read itself (or was taken
  // from the entry it stands on): no second calculation of the same key.
  const bool readNow = !FCurrentRecBufUpdated && !(FCurrentRecordNo == FWorkRecordNo);
  const std::uint8_t* rec = Raise ? RecordPtrExc() : RecordPtr();
  if (FCurrentAccessType == tatIndex && readNow && FCurrentRecBufUpdated && rec == FCurrentRecPtr) return;
  FRelation->CalcIndexInfo(rec, def, FCurrentRecordNo, CurrentIndexInfoPtr());
}

bool TVuvAccessor::recordExists(std::int32_t RecNo) { return RecNo > 0 && FRelation->RecordExists(RecNo); }

// ---- Path primitives -----------------------------------------------------------------------------

std::int16_t TVuvAccessor::positionOn(std::int32_t RecNo) {
  if (RecNo <= 0) return kEnd;
  FCurrentRecordNo = RecNo;
  FCurrentRecBufUpdated = false;
  if (FCurrentAccessType == tatRecordNo) {
    // Only a relation with a native sort order has a key in record order: a walk of any
    // other steps without the call.
    const TVuvSortDef* def = FRelation->GetNativeSortDef();
    if (def != nullptr && def->LevelCount >= 1) rebuildCurrentKey(true);
  }
  return 0;
}

std::int16_t TVuvAccessor::PathFirst() {
  if (FRelation->RecordCount() == 0) return kEnd;
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      std::int32_t n = recOf(FRangeLowerBound);
      if (n > 0) {
        n = FRelation->FindRecordNo(n);
      } else {
        n = FRelation->GetFirstRecordNo();
      }
      const std::int32_t upper = recOf(FRangeUpperBound);
      if (n <= 0 || (upper > 0 && n > upper)) return kEnd;
      return positionOn(n);
    }
    case tatBookmarks: {
      const std::int32_t idx = FBookmarks ? FBookmarks->FindFirst() : -1;
      return idx < 0 ? kEnd : positionOn(FBookmarks->GetItem(idx));
    }
    case tatIndex: {
      PVuvLongIndexInfo key = CurrentIndexInfoPtr();
      std::int16_t r;
      if (recOf(FRangeLowerBound) != 0) {
        CopyIndexInfo(key, info(FRangeLowerBound), FPathKeySize);
        // A seek that lands within the read-ahead of the walk before it (as the lookups of a
        // join in rising key order do) is answered from it: its items follow one another in
        // the index, so the first of them not below the bound, after one below it, is the item
        // the tree would find.
        const std::size_t size = static_cast<std::size_t>(FPathKeySize);
        const auto item = [&](std::int32_t I) {
          return reinterpret_cast<const TVuvLongIndexInfo*>(FRun.data() + static_cast<std::size_t>(I) * size);
        };
        std::int32_t found = 0;
        if (FRunCount >= 2 && FRunIndexNo == FCurrentIndexNo && FRunItemSize == FPathKeySize && size > 0 &&
            FRelation->IndexRunStamp(FCurrentIndexNo) == FRunStamp) {
          const TVuvLongIndexInfo* bound = info(FRangeLowerBound);
          // The order of pathLess, with the index file looked up once for the whole search.
          TVuvIndexFile* f = pathIndexFile();
          const TVuvKeyOrder* order = f->KeyOrder();
          const auto isBelow = [&](std::int32_t I) {
            return indexItemLess(item(I), bound, size, order, *FRelation, f->IndexDef());
          };
          std::int32_t below = 0, notBelow = FRunCount - 1;
          bool belowKnown = false, notBelowKnown = false;
          // Rising lookups (a join's) mostly land just after the item the walk last stood
          // on: when an item there is below the bound, the search starts from it, and the
          // item after it often ends the search at once.
          const std::int32_t hint = FRunNext - 2;
          if (hint > 0 && hint < FRunCount - 1 && isBelow(hint)) {
            below = hint;
            belowKnown = true;
            if (!isBelow(hint + 1)) {
              notBelow = hint + 1;
              notBelowKnown = true;
            }
          }
          if ((belowKnown || isBelow(below)) && (notBelowKnown || !isBelow(notBelow))) {
            while (notBelow - below > 1) {
              const std::int32_t mid = below + (notBelow - below) / 2;
              if (isBelow(mid)) below = mid;
              else notBelow = mid;
            }
            found = notBelow;
          }
        }
        if (found > 0) {
          std::memcpy(key, item(found), size);
          FRunNext = found + 1;
          // The item found is not below the lower bound: only the upper one can end the range.
          if (recOf(FRangeUpperBound) != 0) {
            TVuvIndexFile* f = pathIndexFile();
            if (indexItemLess(info(FRangeUpperBound), key, size, f->KeyOrder(), *FRelation, f->IndexDef()))
              return kEnd;
          }
          return positionOn(key->DateiVerweis);
        }
        TVuvIndexFile* f = pathIndexFile();
        {
          TVuvStepRead read(*FRelation);
          if (read.Result() < 0) return read.Result();
          r = f->Suche_Index(key);
        }
        if (r == 1 || r == -1) return kEnd;  // no key at or above the bound (or an empty tree)
        if (r < 0) return r;
        // Under a lock held around the seeks, the bound and the item found make a run of their
        // own: no item lies between them, so a later seek to a bound up to that item finds it
        // without a descent (as the lookups of a join's rows that find nothing do). Only for
        // items of one size, as the read-ahead.
        if (r == 0 && size > 0 && f->IndSize() == FPathKeySize && f->IndexDef() != nullptr &&
            !f->IndexDef()->IsVarSize) {
          const TVuvRelation::TIndexRunStamp stamp = FRelation->IndexRunStamp(FCurrentIndexNo);
          if (stamp.Lock != 0) {
            ensureRunBuffer(FRun, size, kRunItems);
            forgetRunCheck(FRun, size, kRunItems);
            std::memcpy(FRun.data(), info(FRangeLowerBound), size);
            std::memcpy(FRun.data() + size, key, size);
            FRunCount = FRunNext = 2;
            FRunIndexNo = FCurrentIndexNo;
            FRunItemSize = FPathKeySize;
            FRunStamp = stamp;
          }
        }
        if (r != 0 || TestRange(key) != 0) return kEnd;
      } else {
        r = FRelation->FindFirstIndexInfo(FCurrentIndexNo, key);
        if (r > 0) return kEnd;
        if (r < 0) return r;
      }
      return positionOn(key->DateiVerweis);
    }
    default: return kEnd;
  }
}

std::int16_t TVuvAccessor::PathLast() {
  if (FRelation->RecordCount() == 0) return kEnd;
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      std::int32_t n = recOf(FRangeUpperBound);
      if (n > 0) {
        // The bound itself, else the record before the first one above it, else the last one.
        const std::int32_t atOrAbove = FRelation->FindRecordNo(n);
        if (atOrAbove != n) n = atOrAbove > 0 ? FRelation->GetPrevRecordNo(atOrAbove) : FRelation->GetLastRecordNo();
      } else {
        n = FRelation->GetLastRecordNo();
      }
      const std::int32_t lower = recOf(FRangeLowerBound);
      if (n < 1 || (lower > 0 && n < lower)) return kEnd;
      return positionOn(n);
    }
    case tatBookmarks: {
      const std::int32_t idx = FBookmarks ? FBookmarks->FindLast() : -1;
      return idx < 0 ? kEnd : positionOn(FBookmarks->GetItem(idx));
    }
    case tatIndex: {
      PVuvLongIndexInfo key = CurrentIndexInfoPtr();
      std::int16_t r;
      if (recOf(FRangeUpperBound) != 0) {
        CopyIndexInfo(key, info(FRangeUpperBound), FPathKeySize);
        TVuvIndexFile* f = pathIndexFile();
        {
          TVuvStepRead read(*FRelation);
          if (read.Result() < 0) return read.Result();
          r = f->Suche_Index(key);
          if (r == 1 || r == -1) {
            // Nothing at or above the bound: the last key is the candidate.
            r = f->Letzter_Index(key);
            if (r != 0) return r < 0 && r != -1 ? r : kEnd;
          } else if (r == 0 && TestRange(key) != 0) {
            r = f->Vorheriger_Index(key);
            if (r != 0) return r < 0 && r != -1 ? r : kEnd;
          } else if (r != 0) {
            return r < 0 ? r : kEnd;
          }
        }
        if (TestRange(key) != 0) return kEnd;
      } else {
        r = FRelation->FindLastIndexInfo(FCurrentIndexNo, key);
        if (r > 0) return kEnd;
        if (r < 0) return r;
      }
      return positionOn(key->DateiVerweis);
    }
    default: return kEnd;
  }
}

std::int16_t TVuvAccessor::bookmarkStep(bool Forward) {
  if (!FBookmarks) return kEnd;
  std::int32_t idx = -1;
  const std::int32_t hint = FCurrentSequenceNo - 1;
  if (hint >= 0 && hint < FBookmarks->Size() && FBookmarks->GetItem(hint) == FCurrentRecordNo) idx = hint;
  else idx = FBookmarks->Find(FCurrentRecordNo);
  std::int32_t next;
  if (idx < 0) next = Forward ? FBookmarks->FindFirst() : FBookmarks->FindLast();
  else next = Forward ? FBookmarks->FindNext(idx) : FBookmarks->FindPrev(idx);
  return next < 0 ? kEnd : positionOn(FBookmarks->GetItem(next));
}

std::int16_t TVuvAccessor::PathNext() {
  if (FCurrentRecordNo < 0) return First();
  if (FCurrentRecordNo == 0) return kEnd;
  std::int16_t r = kEnd;
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const std::int32_t n = FRelation->GetNextRecordNo(FCurrentRecordNo);
      const std::int32_t upper = recOf(FRangeUpperBound);
      if (n >= 1 && !(upper > 0 && upper < n)) r = positionOn(n);
      break;
    }
    case tatBookmarks: r = bookmarkStep(true); break;
    case tatIndex: {
      PVuvLongIndexInfo key = CurrentIndexInfoPtr();
      PVuvLongIndexInfo saved = GetIndexWorkInfo(0);
      CopyIndexInfo(saved, key, FPathKeySize);
      // Whether the item just stepped to lies at or below the range's upper bound. An item served
      // from the read-ahead is answered by the run's check against this bound, made once per run
      // and bound; any other item is compared itself.
      const auto withinUpperBound = [&]() -> bool {
        const TVuvLongIndexInfo* upper = info(FRangeUpperBound);
        const std::size_t size = static_cast<std::size_t>(FPathKeySize);
        // nextIndexItem leaves FRunCount at 0 unless the item it answered is the run's item FRunNext - 1.
        if (FRunCount < 2 || FRunNext < 1 || FRunNext > FRunCount || FRunIndexNo != FCurrentIndexNo ||
            FRunItemSize != FPathKeySize || size == 0 ||
            FRun.size() < runCheckOffset(size, kRunItems) + sizeof(std::int32_t) + size)
          return !pathLess(upper, key);
        const std::size_t at = runCheckOffset(size, kRunItems);
        std::uint8_t* checkedBound = FRun.data() + at + sizeof(std::int32_t);
        std::int32_t within;
        std::memcpy(&within, FRun.data() + at, sizeof within);
        if (within < 0 || std::memcmp(checkedBound, upper, size) != 0) {
          // The first item above the bound: the items before it are not above it.
          TVuvIndexFile* f = pathIndexFile();
          const TVuvKeyOrder* order = f->KeyOrder();
          const auto above = [&](std::int32_t I) {
            const auto* item = reinterpret_cast<const TVuvLongIndexInfo*>(FRun.data() + static_cast<std::size_t>(I) * size);
            return indexItemLess(upper, item, size, order, *FRelation, f->IndexDef());
          };
          std::int32_t lo = 0, hi = FRunCount;
          // A range mostly ends a few items after the one the walk stepped from (a link's range
          // after its details, which share the bound's key): when that item is within, so are
          // the ones before it, and the items after it are looked at in turn for a few steps.
          const std::int32_t from = FRunNext - 2;
          if (from >= 0 && from < FRunCount && !above(from)) {
            lo = from + 1;
            constexpr std::int32_t kSteps = 8;
            for (std::int32_t n = 0; n < kSteps && lo < hi; ++n, ++lo)
              if (above(lo)) {
                hi = lo;
                break;
              }
          }
          // The rest by halving.
          while (lo < hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            if (above(mid)) hi = mid;
            else lo = mid + 1;
          }
          within = lo;
          std::memcpy(FRun.data() + at, &within, sizeof within);
          std::memcpy(checkedBound, upper, size);
        }
        return FRunNext - 1 < within;
      };
      r = nextIndexItem(key);
      if (r == 0 && recOf(FRangeUpperBound) != 0 && !withinUpperBound()) r = kEnd;
      if (r != 0) {
        CopyIndexInfo(key, saved, FPathKeySize);
        // A failed read is reported as itself, not as the end of the path.
        if (r > 0 || r == -1) r = kEnd;
      } else {
        r = positionOn(key->DateiVerweis);
      }
      break;
    }
    default: break;
  }
  if (r == kEnd && FCurrentRecordNo != 0 && FWorkRecordNo == 0) {
    FCurrentRecordNo = 0;
    FCurrentRecBufUpdated = false;
  }
  return r;
}

std::int16_t TVuvAccessor::nextIndexItem(PVuvLongIndexInfo Key) {
  const std::size_t size = static_cast<std::size_t>(FPathKeySize);
  // The item after Key from the items read ahead, while the stamp they were read under stands
  // (only under a lock of the table).
  const auto fromRun = [&]() {
    if (FRunNext >= FRunCount || FRunIndexNo != FCurrentIndexNo || FRunItemSize != FPathKeySize) return false;
    const std::uint8_t* standing = FRun.data() + static_cast<std::size_t>(FRunNext - 1) * size;
    if (std::memcmp(standing, Key, size) != 0 || !(FRelation->IndexRunStamp(FCurrentIndexNo) == FRunStamp)) return false;
    std::memcpy(Key, standing + size, size);
    ++FRunNext;
    return true;
  };
  if (fromRun()) return 0;
  // A walk outside any lock of the table (a dataset scrolling on an index) takes one for the
  // step, as the single step below would: under it the items read ahead serve the next steps,
  // each under its own lock (their stamp tells whether the table was locked anew or its index
  // changed meanwhile). Under a lock held already this takes nothing.
  TVuvStepRead read(*FRelation);
  if (read.Result() < 0) return read.Result();
  if (fromRun()) return 0;
  // A walk that used up the run before (it stands on the run's last item) reads twice as many
  // items as that run held, up to kRunItems; any other walk starts short. A walk after a seek
  // (a join's lookup) mostly ends after a few items, and every item read is copied and checked.
  std::int32_t count = kFirstRunItems;
  if (FRunCount >= 2 && FRunNext == FRunCount && FRunIndexNo == FCurrentIndexNo && FRunItemSize == FPathKeySize &&
      std::memcmp(FRun.data() + static_cast<std::size_t>(FRunCount - 1) * size, Key, size) == 0)
    count = std::clamp<std::int32_t>(2 * (FRunCount - 1), kFirstRunItems, kRunItems);
  FRunCount = FRunNext = 0;
  if (FPathKeySize > 0) {
    // Item 0 is the one the run was read from: a seek can tell from it that nothing lies
    // between it and the first item read.
    ensureRunBuffer(FRun, size, kRunItems);
    forgetRunCheck(FRun, size, kRunItems);
    const std::int32_t n =
        FRelation->FindNextIndexRun(FCurrentIndexNo, Key, FRun.data() + size, FPathKeySize, count, FRunStamp);
    if (n < 0) return static_cast<std::int16_t>(n);
    if (n > 0) {
      std::memcpy(FRun.data(), Key, size);
      FRunCount = n + 1;
      FRunNext = 2;
      FRunIndexNo = FCurrentIndexNo;
      FRunItemSize = FPathKeySize;
      std::memcpy(Key, FRun.data() + size, size);
      return 0;
    }
  }
  return FRelation->FindNextIndexInfo(FCurrentIndexNo, Key);
}

std::int16_t TVuvAccessor::PathPrior() {
  if (FCurrentRecordNo < 0) return Last();
  std::int16_t r = kEnd;
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const std::int32_t n =
          FCurrentRecordNo == 0 ? FRelation->GetLastRecordNo() : FRelation->GetPrevRecordNo(FCurrentRecordNo);
      const std::int32_t lower = recOf(FRangeLowerBound);
      if (n > 0 && !(lower >= 1 && n < lower)) r = positionOn(n);
      break;
    }
    case tatBookmarks: r = bookmarkStep(false); break;
    case tatIndex: {
      if (FCurrentRecordNo == 0) return PathLast();
      PVuvLongIndexInfo key = CurrentIndexInfoPtr();
      PVuvLongIndexInfo saved = GetIndexWorkInfo(0);
      CopyIndexInfo(saved, key, FPathKeySize);
      r = FRelation->FindPrevIndexInfo(FCurrentIndexNo, key);
      if (r == 0 && recOf(FRangeLowerBound) != 0 && pathLess(key, info(FRangeLowerBound))) r = kEnd;
      if (r != 0) {
        CopyIndexInfo(key, saved, FPathKeySize);
        if (r > 0 || r == -1) r = kEnd;
      } else {
        r = positionOn(key->DateiVerweis);
      }
      break;
    }
    default: break;
  }
  return r;
}

// ---- Filtered stepping -----------------------------------------------------------------------------

std::int16_t TVuvAccessor::TestFilter() {
  if (!FFilter) return 1;
  try {
    return FFilter->Evaluate(RltnIdx(), RecordPtrExc()) ? 1 : 0;
  } catch (const EVuvEngine& e) {
    return static_cast<std::int16_t>(-std::abs(static_cast<int>(e.Code())));
  }
}

std::int16_t TVuvAccessor::TestRange(const TVuvLongIndexInfo* Key) {
  if (FCurrentAccessType != tatIndex) return 0;
  // Without a bound every key is within the range: an index whose file is open is answered
  // at once. A file not open goes the relation's way, which opens it.
  if (recOf(FRangeLowerBound) == 0 && recOf(FRangeUpperBound) == 0) {
    const TVuvIndexFile* f = FRelation->GetIndexFile(FCurrentIndexNo);
    if (f != nullptr && f->IsOpen) return 0;
  }
  return FRelation->TestFilterRange(FCurrentIndexNo, boundOrNull(FRangeLowerBound), boundOrNull(FRangeUpperBound),
                                    Key, 0);
}

std::int16_t TVuvAccessor::First() {
  std::int16_t r = FReverse ? PathLast() : PathFirst();
  if (r == 0) FCurrentSequenceNo = 1;
  // Skipped records are not numbered: the first record that passes is number 1.
  while (r == 0 && TestFilter() <= 0) r = FReverse ? PathPrior() : PathNext();
  return r;
}

std::int16_t TVuvAccessor::Last() {
  std::int16_t r = FReverse ? PathFirst() : PathLast();
  if (r == 0) {
    // Numbered from the end only where the count is known without a walk; else on demand.
    if (FCurrentAccessType == tatBookmarks) FCurrentSequenceNo = FFilter ? -1 : FBookmarks->Count();
    else if (FFilter || HasRange()) FCurrentSequenceNo = -1;
    else FCurrentSequenceNo = RecordCount();
  }
  while (r == 0 && TestFilter() <= 0) r = FReverse ? PathNext() : PathPrior();
  return r;
}

std::int16_t TVuvAccessor::Next() {
  // A forward walk in record order without a filter or an upper bound, on a relation without
  // a key in record order (the walk of a scan), steps to the relation's next number and
  // stands there: what PathNext and positionOn do for it, in one call and without their
  // switches.
  if (FCurrentRecordNo > 0 && FCurrentAccessType == tatRecordNo && !FReverse && !FFilter &&
      recOf(FRangeUpperBound) == 0) {
    const TVuvSortDef* nativeKey = FRelation->GetNativeSortDef();
    if (nativeKey == nullptr || nativeKey->LevelCount < 1) {
      const std::int32_t n = FRelation->GetNextRecordNo(FCurrentRecordNo);
      if (n < 1) {
        if (FWorkRecordNo == 0) {
          FCurrentRecordNo = 0;
          FCurrentRecBufUpdated = false;
        }
        return kEnd;
      }
      FCurrentRecordNo = n;
      FCurrentRecBufUpdated = false;
      if (FCurrentSequenceNo > 0) ++FCurrentSequenceNo;
      return 0;
    }
  }
  if (FCurrentRecordNo < 0) return First();
  std::int16_t r;
  do {
    const std::int16_t s = FReverse ? PathPrior() : PathNext();
    if (s != 0) return s;
    // Without a filter every record passes: no call (and no handler) per step.
    r = FFilter ? TestFilter() : 1;
    if (r > 0 && FCurrentSequenceNo > 0) ++FCurrentSequenceNo;
  } while (r == 0);
  return r < 0 ? r : 0;
}

std::int16_t TVuvAccessor::Prior() {
  if (FCurrentRecordNo < 0) return Last();
  std::int16_t r;
  do {
    const std::int16_t s = FReverse ? PathNext() : PathPrior();
    if (s != 0) return s;
    r = FFilter ? TestFilter() : 1;
    if (r > 0 && FCurrentSequenceNo > 1) --FCurrentSequenceNo;
  } while (r == 0);
  return r < 0 ? r : 0;
}

// ---- Sequence numbers and counts ---------------------------------------------------------------------

std::int32_t TVuvAccessor::SequenceNo() {
  if (FCurrentSequenceNo == -1) FCurrentSequenceNo = CalcSequenceNo();
  return FCurrentSequenceNo;
}

std::int32_t TVuvAccessor::CalcSequenceNo() {
  switch (FCurrentAccessType) {
    case tatRecordNo: return FCurrentRecordNo;
    case tatBookmarks: {
      const std::int32_t s = FBookmarks ? FBookmarks->FindSequence(FCurrentRecordNo) : -1;
      return s < 0 ? -2 : s + 1;
    }
    case tatIndex: {
      // The tree numbers the whole index; under a filter or a range that is no position.
      if (FFilter || HasRange()) return -2;
      PVuvLongIndexInfo key = CurrentIndexInfoPtr();
      if (key->DateiVerweis <= 0 || FRelation->WaitRead() < 0) return -2;
      ReadLock lock(FRelation);
      TVuvIndexFile* f = pathIndexFile();
      const std::int32_t n = f->BTree ? f->BTree->CalcItemSequenceNo(key) : 0;
      return n <= 0 ? -2 : n;
    }
    default: return FCurrentSequenceNo;
  }
}

std::int32_t TVuvAccessor::RecordCount() {
  const bool indexRange = FCurrentAccessType == tatIndex && (recOf(FRangeLowerBound) > 0 || recOf(FRangeUpperBound) > 0);
  if (!FFilter && !indexRange) {
    switch (FCurrentAccessType) {
      case tatRecordNo: return FRelation->RecordCount();
      case tatBookmarks: return FBookmarks ? FBookmarks->Count() : 0;
      case tatIndex: return pathIndexFile()->ItemCount();
      default: return 0;
    }
  }
  if (FRelation->RecordCount() >= kMaxCountedRecords) return -1;
  std::int16_t r = FRelation->WaitRead();
  if (r < 0) return r;
  ReadLock lock(FRelation);
  // The walk moves the accessor; everything Push saves comes back afterwards.
  const std::int32_t recordNo = FCurrentRecordNo, sequenceNo = FCurrentSequenceNo;
  const KeyBuffer key = FCurrentIndexInfo;
  std::int32_t n = 0;
  try {
    for (r = First(); r == 0; r = Next()) ++n;
  } catch (...) {
    FCurrentRecordNo = recordNo;
    FCurrentSequenceNo = sequenceNo;
    FCurrentIndexInfo = key;
    FCurrentRecBufUpdated = false;
    throw;
  }
  FCurrentRecordNo = recordNo;
  FCurrentSequenceNo = sequenceNo;
  FCurrentIndexInfo = key;
  FCurrentRecBufUpdated = false;
  return r == kEnd ? n : r;
}

// ---- Direct positioning ---------------------------------------------------------------------------------

void TVuvAccessor::ToBoT() {
  FCurrentRecordNo = -1;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
}

std::int32_t TVuvAccessor::GotoRecord(std::int32_t RecordNo) {
  if (RecordNo < -1) return kEnd;
  if (RecordNo == -1) {
    ToBoT();
    return 0;
  }
  if (RecordNo == FCurrentRecordNo) return 0;
  if (RecordNo == 0) {
    if (FWorkRecordNo != 0) return kEnd;
    FCurrentRecordNo = 0;
    FCurrentSequenceNo = -2;
    return 0;
  }
  // Whether a record number is valid is the relation's answer (a tree file's numbers are ids).
  if (!recordExists(RecordNo)) return kEnd;
  FCurrentRecordNo = RecordNo;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
  if (FCurrentAccessType == tatIndex) rebuildCurrentKey(false);
  return 0;
}

std::int32_t TVuvAccessor::GotoSequenceNo(std::int32_t SequenceNo) {
  switch (FCurrentAccessType) {
    case tatRecordNo: return GotoRecord(SequenceNo) < 0 ? kEnd : SequenceNo;
    case tatBookmarks: {
      std::int32_t idx = FBookmarks ? FBookmarks->FindFirst() : -1;
      for (std::int32_t i = 1; i < SequenceNo && idx >= 0; ++i) idx = FBookmarks->FindNext(idx);
      if (idx < 0 || SequenceNo < 1) return kEnd;
      const std::int32_t rec = FBookmarks->GetItem(idx);
      if (GotoRecord(rec) < 0) return kEnd;
      FCurrentSequenceNo = SequenceNo;
      return rec;
    }
    case tatIndex: {
      if (SequenceNo <= 1) {
        const std::int16_t r = First();
        return r < 0 ? r : FCurrentRecordNo;
      }
      const std::int32_t count = RecordCount();
      if (count > 0 && SequenceNo >= count) {
        const std::int16_t r = Last();
        return r < 0 ? r : FCurrentRecordNo;
      }
      enum { FromFirst, FromLast, FromHere } start = FromFirst;
      std::int32_t steps = SequenceNo - 1;
      if (count > 0 && std::abs(SequenceNo - count) < std::abs(steps)) {
        start = FromLast;
        steps = SequenceNo - count;
      }
      const std::int32_t here = FCurrentRecordNo > 0 ? this->SequenceNo() : -1;
      if (here > 0 && std::abs(SequenceNo - here) < std::abs(steps)) {
        start = FromHere;
        steps = SequenceNo - here;
      }
      std::int16_t r = FRelation->WaitRead();
      if (r < 0) return r;
      ReadLock lock(FRelation);
      if (start == FromFirst) r = First();
      else if (start == FromLast) r = Last();
      if (r == 0) r = MoveBy(steps);
      return r < 0 ? r : FCurrentRecordNo;
    }
    default: return kEnd;
  }
}

std::int16_t TVuvAccessor::MoveBy(std::int32_t Delta) {
  if (Delta == 0) {
    if (FCurrentRecordNo > 0 && !recordExists(FCurrentRecordNo)) ToBoT();
    if (FCurrentRecordNo < 0) return kEnd;
    if (IsValidRecord()) return 0;
    const std::int16_t r = MoveBy(1);
    return r == kEnd ? Last() : r;
  }
  std::int16_t r = 0;
  for (std::int32_t i = 0; i < std::abs(Delta) && r == 0; ++i) r = Delta < 0 ? Prior() : Next();
  return r;
}

bool TVuvAccessor::IsValidRecord() {
  if (FCurrentRecordNo < 0) return false;
  // A record the bookmark list does not hold is not valid whatever it holds: it is not read
  // to say so (a detail's old record, asked for after its master moved, mostly is not there).
  // A read would also clear a number noted as replaced: with one noted, the record is read.
  if (FCurrentAccessType == tatBookmarks && FCurrentRecordNo != 0 && FReplacedRecordNo <= 0 &&
      (!FBookmarks || FBookmarks->Find(FCurrentRecordNo) < 0))
    return false;
  const std::uint8_t* rec = RecordPtr();
  return IsValidRecord(FCurrentRecordNo, rec, FCurrentAccessType == tatIndex ? CurrentIndexInfoPtr() : nullptr);
}

bool TVuvAccessor::IsValidRecord(std::int32_t RecordNo, const std::uint8_t* RecBuffer,
                                 const TVuvLongIndexInfo* IndexBuffer) {
  if (RecordNo < 0 || (RecordNo > 0 && !recordExists(RecordNo))) return false;
  switch (FCurrentAccessType) {
    case tatRecordNo: break;
    case tatBookmarks:
      if (RecordNo != 0 && (!FBookmarks || FBookmarks->Find(RecordNo) < 0)) return false;
      break;
    case tatIndex:
      if (IndexBuffer && TestRange(IndexBuffer) != 0) return false;
      break;
    default: return false;
  }
  if (!FFilter) return true;
  // The filter judges the record asked about: the given buffer, else the current record.
  try {
    return FFilter->Evaluate(RltnIdx(), RecBuffer ? RecBuffer : RecordPtrExc());
  } catch (const EVuvEngine&) {
    return false;
  }
}

// ---- Searching ---------------------------------------------------------------------------------------------

std::int16_t TVuvAccessor::LocateRecord(TVuvIndexNo IndexNo, const String& IndexString, char16_t Separator) {
  if (!FRelation->CheckIndexOpen(IndexNo, false)) return -engine::errIndexCorrupt;
  TVuvIndexFile* f = FRelation->GetIndexFile(IndexNo);
  PVuvLongIndexInfo key = f->GetWorkInfo(0);
  PVuvLongIndexInfo wanted = f->GetWorkInfo(4);
  std::int16_t r = FRelation->StringToIndex(IndexNo, IndexString, 0, Separator, wanted);
  if (r < 0) return r;
  CopyIndexInfo(key, wanted, f->IndSize());
  r = f->Suche_Index(key);
  if (r != 0) return r < -1 ? r : 0;
  if (!FRelation->IsSameIndexKey(wanted, key, f->IndexDef())) return 0;
  return GotoRecord(key->DateiVerweis) < 0 ? 0 : 1;
}

std::int32_t TVuvAccessor::LocateRecord2(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo,
                                         std::int16_t IndexItemCount, bool& Exact) {
  std::int16_t r = FRelation->WaitRead();
  if (r < 0) return r;
  ReadLock lock(FRelation);
  const std::int32_t oldRecordNo = FCurrentRecordNo, oldSequenceNo = FCurrentSequenceNo;
  const SavedKey oldKey(FCurrentIndexInfo);
  std::int32_t result = 0;
  if (FRelation->CheckIndexOpen(IndexNo, true)) {
    TVuvIndexFile* f = FRelation->GetIndexFile(IndexNo);
    const TVuvSortDef* def = f->IndexDef();
    PVuvLongIndexInfo key = f->GetWorkInfo(1);
    CopyIndexInfo(key, IndexInfo, f->IndSize());
    r = f->Suche_Index(key);
    while (r == 0) {
      if (Exact && FRelation->FindSortKeyDiff(key, IndexInfo, def) < IndexItemCount) break;
      if (GotoRecord(key->DateiVerweis) == 0 && IsValidRecord()) {
        if (!Exact) Exact = FRelation->FindSortKeyDiff(key, IndexInfo, def) >= IndexItemCount;
        result = FCurrentRecordNo;
        break;
      }
      r = f->Naechster_Index(key);
    }
  }
  if (result < 1) {
    FCurrentRecordNo = oldRecordNo;
    FCurrentSequenceNo = oldSequenceNo;
    oldKey.RestoreInto(FCurrentIndexInfo);
    FCurrentRecBufUpdated = false;
  }
  return result;
}

bool TVuvAccessor::FindFirstCommonRecord(TVuvAccessor* Accessor, bool Move) {
  if (FRelation->WaitRead() < 0) throw EVuvEngine(kNonCriticalError);
  ReadLock lock(FRelation);
  const std::int32_t oldRecordNo = FCurrentRecordNo, oldSequenceNo = FCurrentSequenceNo;
  const SavedKey oldKey(FCurrentIndexInfo);
  bool found = false;
  std::int16_t r;
  for (r = Accessor->First(); r == 0; r = Accessor->Next()) {
    if (GotoRecord(Accessor->RecordNo()) == 0 && IsValidRecord()) {
      found = true;
      break;
    }
  }
  if (!found && r != kEnd) {
    FCurrentRecordNo = oldRecordNo;
    FCurrentSequenceNo = oldSequenceNo;
    oldKey.RestoreInto(FCurrentIndexInfo);
    FCurrentRecBufUpdated = false;
    throw EVuvEngine(kNonCriticalError);
  }
  if (!found || !Move) {
    FCurrentRecordNo = oldRecordNo;
    FCurrentSequenceNo = oldSequenceNo;
    oldKey.RestoreInto(FCurrentIndexInfo);
    FCurrentRecBufUpdated = false;
  }
  return found;
}

// ---- Record buffers ----------------------------------------------------------------------------------------

std::uint8_t* TVuvAccessor::RecordPtr() {
  if (FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo) return FWorkRecPtr;
  if (!FCurrentRecBufUpdated && (FKeyOnlyIndexNo == kNoIndex || !fillFromKey())) UpdateRecBuf();
  return FCurrentRecPtr;
}

std::uint8_t* TVuvAccessor::RecordPtrExc() {
  if (FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo) return FWorkRecPtr;
  if (!FCurrentRecBufUpdated) {
    if (FCurrentRecordNo >= 1 && FCurrentAccessType != tatIndex) {
      // A record of a walk in record order or along a list (no key to take it from, none to
      // make after it) is read here, as UpdateRecBuf reads it: once per record of a scan.
      const std::int16_t r = FRelation->ReadRecord(FCurrentRecordNo, FCurrentRecPtr);
      if (r != 0) CheckNonCritical(r < 0 ? r : static_cast<std::int16_t>(-r));  // raises
      FCurrentRecBufUpdated = true;
      FReplacedRecordNo = -1;  // whatever the number holds now has been read
    } else if (FKeyOnlyIndexNo == kNoIndex || !fillFromKey()) {
      CheckNonCritical(UpdateRecBuf());
    }
  }
  return FCurrentRecPtr;
}

bool TVuvAccessor::SetKeyOnlyReading(TVuvIndexNo IndexNo) {
  FKeyOnlyIndexNo = kNoIndex;
  FKeyOnlyPieces.clear();
  if (IndexNo == kNoIndex) return true;
  if (FRelation->Level() < 4 || !FRelation->CheckIndexOpen(IndexNo, true)) return false;
  TVuvIndexFile* file = FRelation->GetIndexFile(IndexNo);
  const TVuvSortDef* def = file ? file->IndexDef() : nullptr;
  if (def == nullptr || def->IsCalculated || def->IsVarSize || def->LevelCount < 1) return false;
  std::vector<KeyPiece> pieces;
  std::int32_t pos = 0;
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    // The entry holds a level's stored bytes as they are only for a plain column of the table.
    if (lv.ColumnType == kLinkLevelType || FRelation->IsLinkMaskLevel(lv) || lv.ColumnType == ctString ||
        lv.ColumnType == ctWideString || lv.ColumnNo < 1 || lv.ColumnNo > FRelation->ColumnCount())
      return false;
    const TVuvColumnDef* c = FRelation->GetColumnDef(lv.ColumnNo);
    if (c == nullptr || c->ColumnType() != lv.ColumnType || c->Size != lv.Size || lv.Size <= 0) return false;
    pieces.push_back({pos, c->Position, lv.Size});
    pos += lv.Size;
  }
  FKeyOnlyIndexNo = IndexNo;
  FKeyOnlyPieces = std::move(pieces);
  return true;
}

bool TVuvAccessor::fillFromKey() {
  if (FKeyOnlyIndexNo == kNoIndex || FCurrentAccessType != tatIndex || FCurrentIndexNo != FKeyOnlyIndexNo ||
      FCurrentRecordNo < 1 || FCurrentRecPtr == nullptr)
    return false;
  const TVuvLongIndexInfo* key = CurrentIndexInfoPtr();
  // The entry the path stands on is the current record's; after a jump elsewhere it is not.
  if (key->DateiVerweis != FCurrentRecordNo) return false;
  for (const KeyPiece& p : FKeyOnlyPieces)
    std::memcpy(FCurrentRecPtr + p.RecordPos, key->Key + p.KeyPos, static_cast<std::size_t>(p.Size));
  FCurrentRecBufUpdated = true;
  return true;
}

void TVuvAccessor::GetRecord(std::uint8_t* RecBuffer) {
  std::memcpy(RecBuffer, RecordPtrExc(), static_cast<std::size_t>(FRelation->RecordSize()));
}

void TVuvAccessor::SetRecord(const std::uint8_t* RecBuffer) {
  std::memcpy(RecordPtr(), RecBuffer, static_cast<std::size_t>(FRelation->RecordSize()));
}

std::int16_t TVuvAccessor::UpdateRecBuf() {
  if (FCurrentRecordNo < 1) {
    InitEmptyRecord(FCurrentRecPtr);
    return 0;
  }
  const std::int16_t r = FRelation->ReadRecord(FCurrentRecordNo, FCurrentRecPtr);
  if (r != 0) return r < 0 ? r : static_cast<std::int16_t>(-r);
  FCurrentRecBufUpdated = true;
  FReplacedRecordNo = -1;  // whatever the number holds now has been read
  if (FCurrentAccessType == tatIndex && FRelation->CheckIndexOpen(FCurrentIndexNo, true))
    FRelation->CalcIndexInfo(FCurrentRecPtr, FRelation->GetIndexFile(FCurrentIndexNo)->IndexDef(), FCurrentRecordNo,
                             CurrentIndexInfoPtr());
  return 0;
}

std::uint8_t* TVuvAccessor::SwitchRecBuffer(std::uint8_t* RecBuffer) {
  std::uint8_t* old;
  if (FCurrentRecordNo > 0 && FCurrentRecordNo == FWorkRecordNo) {
    old = FWorkRecPtr;
    FWorkRecPtr = RecBuffer;
  } else {
    old = FCurrentRecPtr;
    FCurrentRecPtr = RecBuffer;
    FCurrentRecBufUpdated = true;
  }
  return old;
}

void TVuvAccessor::UnswitchRecBuffer(std::uint8_t* RecBuffer) {
  if (FCurrentRecordNo > 0 && FCurrentRecordNo == FWorkRecordNo) {
    FWorkRecPtr = RecBuffer;
  } else if (RecBuffer != FCurrentRecPtr) {
    FCurrentRecPtr = RecBuffer;
    FCurrentRecBufUpdated = false;
  }
}

// ---- Initialising records -----------------------------------------------------------------------------------

void TVuvAccessor::InitEmptyRecord(std::uint8_t* Buffer) {
  FPendingBlobs.clear();
  FRelation->InitRecord(Buffer, false);
  FCurrentRecBufUpdated = true;
}

std::int16_t TVuvAccessor::InitDefaultRecord(std::uint8_t* Buffer) {
  const std::int32_t saved = FCurrentRecordNo;
  FCurrentRecordNo = 0;
  std::int16_t r = FRelation->InitRecord(Buffer, true);
  if (r >= 0) r = FRelation->BerechneFormeln(Buffer, kAllPurposes);
  if (r < 0) {
    FCurrentRecordNo = saved;
    FCurrentRecBufUpdated = false;
    return r;
  }
  FCurrentRecBufUpdated = true;
  return 0;
}

std::int16_t TVuvAccessor::InitRecord(bool Preset) {
  if (Preset) {
    const std::int16_t r = InitDefaultRecord(FCurrentRecPtr);
    FWorkRecordId = GetRecordId();
    return r;
  }
  InitEmptyRecord(FCurrentRecPtr);
  FCurrentRecordNo = 0;
  FWorkRecordId = -1;
  return 0;
}

void TVuvAccessor::DropWorkRecord() {
  FPendingBlobs.clear();
  FWorkRecordNo = -1;
}

// ---- The edit protocol ------------------------------------------------------------------------------------------

std::int16_t TVuvAccessor::Append() {
  if ((FRelation->Rights() & kRightInsert) == 0) return Services()->SetLastError(engine::errPermissionNotGranted);
  if (FCurrentEditState != esBrowse) Cancel();
  FSavedRecordNo = FCurrentRecordNo;
  FCurrentRecBufUpdated = false;
  const std::int16_t r = InitDefaultRecord(FWorkRecPtr);
  if (r < 0) return r;
  FWorkRecordNo = 0;
  FWorkRecordId = GetRecordId();
  FCurrentEditState = esAppend;
  return 0;
}

std::int16_t TVuvAccessor::Edit() {
  if ((FRelation->Rights() & kRightModify) == 0)
    return Services()->SetLastError(engine::errWritePermissionMissing, {FRelation->Name()});
  if (FCurrentEditState != esBrowse) Cancel();
  // Only a stored record can be edited.
  if (!recordExists(FCurrentRecordNo))
    return Services()->SetLastError(engine::errRecordNotFound, {IntToStr(FCurrentRecordNo)});
  // Tries until the session's locking timeout has passed, a pause between tries; the pauses
  // and the time run on the engine's clock. The clock is read when a first try failed: an
  // edit that gets its lock at once (nearly every one) needs no time.
  std::uint32_t start = 0;
  std::int64_t timeout = 0;
  bool timing = false;
  std::int16_t r;
  for (;;) {
    {
      // A read lock the session holds inside a running operation already serves.
      TVuvStepRead read(*FRelation);
      r = read.Result();
      if (r >= 0) r = FRelation->CheckEdit(FCurrentRecordNo, this);
    }
    if (r >= 0) break;
    if (!timing) {
      start = TickCount();
      timeout = Services()->LockingTimeout();
      timing = true;
    }
    SleepMilliseconds(kEditRetryPause);
    const std::int64_t elapsed = static_cast<std::uint32_t>(TickCount() - start);  // wrap-safe
    if (elapsed >= timeout) break;
  }
  if (r < 0) return r;
  // The read lock brought in other sessions' deletes: the record may have been replaced.
  if (CurrentReplaced()) {
    FRelation->EndEdit(FCurrentRecordNo);
    return Services()->SetLastError(engine::errRecordNotFound, {IntToStr(FCurrentRecordNo)});
  }
  FCurrentRecBufUpdated = false;
  r = UpdateRecBuf();
  if (r < 0) {
    FRelation->EndEdit(FCurrentRecordNo);
    FCurrentEditState = esBrowse;
    return r;
  }
  std::memcpy(FWorkRecPtr, FCurrentRecPtr, static_cast<std::size_t>(FRelation->RecordSize()));
  FWorkRecordNo = FCurrentRecordNo;
  FCurrentEditState = esEdit;
  return 0;
}

std::int16_t TVuvAccessor::Post() {
  std::int16_t r;
  switch (FCurrentEditState) {
    case esEdit:
      if (CurrentReplaced() || FWorkRecordNo <= 0 || FWorkRecordNo != FCurrentRecordNo || !recordExists(FWorkRecordNo))
        return Services()->SetLastError(engine::errRecordNotFound, {IntToStr(FCurrentRecordNo)});
      if (!FCurrentRecBufUpdated) {
        r = UpdateRecBuf();
        if (r < 0) return r;
      }
      r = ReplaceRecord(FCurrentRecPtr);
      if (r < 0) return r;
      FRelation->EndEdit(FWorkRecordNo);
      DropWorkRecord();
      FCurrentEditState = esBrowse;
      FCurrentRecBufUpdated = false;
      return 0;
    case esAppend:
      r = AppendRecord();
      if (r < 0) return r;
      DropWorkRecord();
      FCurrentEditState = esBrowse;
      FCurrentRecBufUpdated = false;
      return 0;
    default: return kEnd;
  }
}

void TVuvAccessor::Cancel() {
  if (FCurrentEditState == esEdit) {
    FRelation->EndEdit(FWorkRecordNo);
    DropWorkRecord();
  } else if (FCurrentEditState == esAppend) {
    if (FRelation->HasRecordId() && FWorkRecordId > 0) FRelation->CancelAutoNum(FWorkRecordId);
    FWorkRecordId = 0;
    FCurrentRecordNo = FSavedRecordNo;
    FCurrentSequenceNo = -1;
    DropWorkRecord();
    FCurrentRecBufUpdated = false;
  }
  FCurrentEditState = esBrowse;
}

std::int16_t TVuvAccessor::AppendRecord() {
  if ((FRelation->Rights() & kRightInsert) == 0) return Services()->SetLastError(engine::errPermissionNotGranted);
  std::uint8_t* rec = RecordPtr();
  std::int16_t r = FRelation->BerechneFormeln(rec, (1u << clpAppending) | (1u << clpUpdating));
  if (r < 0) return r;
  const std::int32_t n = FRelation->AppendRecord(rec, FPendingBlobs);
  if (n < 0) return static_cast<std::int16_t>(n);
  if (n == 0) return Services()->SetLastError(engine::errRecordNotFound, {u"0"});
  if (FRelation->HasAuto()) {
    std::int32_t id = 0;
    FRelation->GetRecordId(rec, id);
    if (id < FWorkRecordId) FRelation->CancelAutoNum(FWorkRecordId);
    else if (id > FWorkRecordId) FRelation->AdjustRecordId(rec);
  }
  FWorkRecordId = 0;
  FCurrentRecordNo = n;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
  return 0;
}

std::int16_t TVuvAccessor::ReplaceRecord(const std::uint8_t* OrigRecBuffer) {
  std::optional<UpgradeLock> lock;
  std::int16_t r = upgrade(FRelation, lock);
  if (r < 0) return r;
  // The upgrade lock brought in other sessions' deletes: the record edited may be gone.
  if (CurrentReplaced()) return Services()->SetLastError(engine::errRecordNotFound, {IntToStr(FCurrentRecordNo)});
  r = FRelation->BerechneFormeln(RecordPtr(), 1u << clpUpdating);
  if (r < 0) return r;
  // The current buffer holds the record as read for this edit (or for this post) and stays
  // marked as read until a change of the record reaches this accessor: one made in this
  // process, or one of another process that a lock brought in. Still marked after the
  // upgrade lock, it is the record as stored, and the change need not read it again.
  const bool stored =
      OrigRecBuffer == FCurrentRecPtr && FCurrentRecBufUpdated && FRelation->NotificationsEnabled();
  return FRelation->ReplaceRecord(FWorkRecPtr, OrigRecBuffer, FPendingBlobs, FCurrentRecordNo, stored);
}

std::int16_t TVuvAccessor::DeleteRecord() {
  std::optional<UpgradeLock> lock;
  std::int16_t r = upgrade(FRelation, lock);
  if (r < 0) return r;
  if (CurrentReplaced()) return Services()->SetLastError(engine::errRecordNotFound, {IntToStr(FCurrentRecordNo)});
  FSavedRecordNo = FCurrentRecordNo;
  bool stored = false;
  if (FCurrentRecordNo >= 1 && FCurrentRecordNo != FWorkRecordNo && !FCurrentRecBufUpdated &&
      FCurrentAccessType != tatIndex && FKeyOnlyIndexNo == kNoIndex) {
    // A record not read yet (a record of a walk in record order or along a list, as a write
    // command goes to them) is read straight into the buffer the relation is handed, as
    // UpdateRecBuf would read it, instead of into the current buffer and copied over. A read
    // that fails leaves the failure to the relation's own read of the record.
    // The record so read under the delete's lock is the stored one, which the relation then
    // need not read again.
    if (FRelation->ReadRecord(FCurrentRecordNo, FWorkRecPtr) == 0) {
      FReplacedRecordNo = -1;
      stored = true;
    }
  } else {
    const std::uint8_t* rec = RecordPtr();
    if (rec != FWorkRecPtr) std::memcpy(FWorkRecPtr, rec, static_cast<std::size_t>(FRelation->RecordSize()));
  }
  r = stored ? FRelation->DeleteStoredRecord(FWorkRecPtr, FCurrentRecordNo)
             : FRelation->DeleteRecord(FWorkRecPtr, FCurrentRecordNo);
  if (r < 0) GotoRecord(FSavedRecordNo);
  return r;
}

std::int16_t TVuvAccessor::WriteTo(std::int32_t RecordNo) {
  if (RecordNo < 0) return kEnd;
  std::int16_t r;
  if (RecordNo == 0) {
    r = AppendRecord();
  } else {
    if (!recordExists(RecordNo)) return kEnd;
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(FRelation->RecordSize()));
    r = FRelation->ReadRecord(RecordNo, stored.data());
    if (r > 0) r = static_cast<std::int16_t>(-r);
    if (r == 0) r = FRelation->ReplaceRecord(RecordPtr(), stored.data(), FPendingBlobs, RecordNo);
  }
  FPendingBlobs.clear();
  return r;
}

// ---- Listener operations -----------------------------------------------------------------------------------------

void TVuvAccessor::RecordDeleted(std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo) {
  if (DeletedRecordNo == FCurrentRecordNo && DeletedRecordNo > 0) {
    switch (FCurrentAccessType) {
      case tatRecordNo:
        if (FRelation->RecordCount() == 0) {
          ToBoT();
        } else if (MovedRecordNo == 0) {
          // The number is free now: the record that followed it, else the last record.
          std::int32_t n = FRelation->FindRecordNo(DeletedRecordNo);
          if (n < 1) n = FRelation->GetLastRecordNo();
          if (n < 1) ToBoT();
          else FCurrentRecordNo = n;
        }
        // A filled gap keeps the number, which now holds the moved record: one its user has
        // not seen yet.
        if (MovedRecordNo > 0) FReplacedRecordNo = DeletedRecordNo;
        FCurrentSequenceNo = -1;
        FCurrentRecBufUpdated = false;
        break;
      case tatBookmarks: {
        std::int32_t n = -1;
        if (FBookmarks) {
          const std::int32_t idx = FBookmarks->Find(DeletedRecordNo);
          std::int32_t next = idx >= 0 ? FBookmarks->FindNext(idx) : -1;
          if (next < 0 && idx >= 0) next = FBookmarks->FindPrev(idx);
          if (next >= 0) n = FBookmarks->GetItem(next);
        }
        if (n < 1) ToBoT();
        else {
          FCurrentRecordNo = n;
          FCurrentSequenceNo = -1;
          FCurrentRecBufUpdated = false;
        }
        break;
      }
      case tatIndex: {
        PVuvLongIndexInfo key = CurrentIndexInfoPtr();
        key->DateiVerweis = 0;
        PVuvLongIndexInfo work = GetIndexWorkInfo(0);
        CopyIndexInfo(work, key, FPathKeySize);
        std::int16_t r = -1;
        if (FRelation->CheckIndexOpen(FCurrentIndexNo, true)) r = FRelation->GetIndexFile(FCurrentIndexNo)->Suche_Index(work);
        if (r == 0 && work->DateiVerweis > 0 && !(recOf(FRangeUpperBound) != 0 && pathLess(info(FRangeUpperBound), work))) {
          CopyIndexInfo(key, work, FPathKeySize);
          // The found item may still carry the moved record's old number.
          FCurrentRecordNo = key->DateiVerweis == MovedRecordNo && MovedRecordNo > 0 ? DeletedRecordNo : key->DateiVerweis;
          key->DateiVerweis = FCurrentRecordNo;
          FCurrentSequenceNo = -1;
          FCurrentRecBufUpdated = false;
        } else {
          FCurrentRecordNo = -1;
          if (Last() != 0) ToBoT();
        }
        break;
      }
      default: ToBoT(); break;
    }
  } else if (MovedRecordNo > 0 && FCurrentRecordNo == MovedRecordNo) {
    // The position follows its record to the new number; a record its user has not seen yet
    // stays unseen there.
    if (CurrentReplaced()) FReplacedRecordNo = DeletedRecordNo;
    FCurrentRecordNo = DeletedRecordNo;
    CurrentIndexInfoPtr()->DateiVerweis = DeletedRecordNo;
    FCurrentRecBufUpdated = false;
  }
  // The record being edited was deleted and another one took its number: its post must not
  // overwrite that one.
  if (FCurrentEditState == esEdit && DeletedRecordNo == FWorkRecordNo && DeletedRecordNo > 0) FReplacedRecordNo = DeletedRecordNo;
  if (MovedRecordNo > 0 && FWorkRecordNo == MovedRecordNo) FWorkRecordNo = DeletedRecordNo;
  if (FBookmarks) {
    FBookmarks->Delete(DeletedRecordNo);
    if (MovedRecordNo > 0) {
      const std::int32_t idx = FBookmarks->Find(MovedRecordNo);
      if (idx >= 0) FBookmarks->SetItem(idx, DeletedRecordNo);
    }
  }
  if (OnRecordDeleted) OnRecordDeleted(this, DeletedRecordNo, MovedRecordNo);
}

void TVuvAccessor::RecordChanged(std::int32_t RecordNo) {
  if (RecordNo == FCurrentRecordNo) FCurrentRecBufUpdated = false;
  if (OnRelationChanged) OnRelationChanged();
}

void TVuvAccessor::RelationChanged() {
  FCurrentRecBufUpdated = false;
  if (OnRelationChanged) OnRelationChanged();
}

void TVuvAccessor::RelationEmptied() {
  if (OnRelationEmptied) OnRelationEmptied();
  ToBoT();
  if (FBookmarks) FBookmarks->Clear();
  FFullTextResult.reset();
}

void TVuvAccessor::CanRemoveIndex(TVuvIndexNo IndexNo, bool& Allowed) {
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) Allowed = false;
}

void TVuvAccessor::IndexRemoved(TVuvIndexNo IndexNo) {
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) {
    // Record order from here on, with key buffers of record order's size.
    FCurrentAccessType = tatRecordNo;
    FReverse = false;
    AdjustKeyBuffers();
    FCurrentSequenceNo = -1;
    FCurrentRecBufUpdated = false;
  } else if (FCurrentIndexNo >= 0 && FCurrentIndexNo > IndexNo) {
    --FCurrentIndexNo;
  }
}

bool TVuvAccessor::IsEditing(std::int32_t RecordNo) {
  return FCurrentEditState == esEdit && RecordNo == FCurrentRecordNo;
}

// ---- Saving, restoring and copying a position ---------------------------------------------------------------------

// The position goes onto the session's stack as one entry: a head (the key size of the walk's
// index, index number, access type, whether the record buffer was read, sequence and record
// number) followed by the current key and the range's lower and upper bound, each of that key
// size. One entry costs one allocation where a stack entry per field cost eight.
namespace {
constexpr std::size_t kPushedHead = 4 + 1 + 1 + 1 + 4 + 4;
// The entry is put together and taken apart in a buffer of the thread's, kept between calls.
std::vector<std::uint8_t>& pushScratch() {
  thread_local std::vector<std::uint8_t> scratch;
  return scratch;
}
}  // namespace

void TVuvAccessor::Push() {
  TVuvStack& s = *Services()->FStack;
  const std::size_t keySize = static_cast<std::size_t>(std::max(FPathKeySize, 0));
  std::vector<std::uint8_t>& entry = pushScratch();
  entry.resize(kPushedHead + 3 * keySize);
  std::uint8_t* p = entry.data();
  const std::int32_t pushedKeySize = static_cast<std::int32_t>(keySize);
  const std::int8_t indexNo = static_cast<std::int8_t>(FCurrentIndexNo);
  const std::uint8_t accessType = FCurrentAccessType, updated = FCurrentRecBufUpdated ? 1 : 0;
  std::memcpy(p, &pushedKeySize, 4);
  std::memcpy(p + 4, &indexNo, 1);
  p[5] = accessType;
  p[6] = updated;
  std::memcpy(p + 7, &FCurrentSequenceNo, 4);
  std::memcpy(p + 11, &FCurrentRecordNo, 4);
  p += kPushedHead;
  if (keySize > 0) {
    std::memcpy(p, FCurrentIndexInfo.data(), keySize);
    std::memcpy(p + keySize, FRangeLowerBound.data(), keySize);
    std::memcpy(p + 2 * keySize, FRangeUpperBound.data(), keySize);
  }
  s.Push(entry.data(), static_cast<std::int32_t>(entry.size()));
}

void TVuvAccessor::Pop() {
  TVuvStack& s = *Services()->FStack;
  // An entry shorter than its head reads as zeros beyond its end, as a field popped from a
  // shorter entry would.
  const std::int32_t size = s.StackGetTopSize();
  std::vector<std::uint8_t>& entry = pushScratch();
  entry.assign(std::max<std::size_t>(static_cast<std::size_t>(std::max(size, 0)), kPushedHead), 0);
  s.Pop(entry.data(), size);
  const std::uint8_t* p = entry.data();
  std::int32_t pushedKeySize = 0;
  std::int8_t indexNo = 0;
  std::memcpy(&pushedKeySize, p, 4);
  std::memcpy(&indexNo, p + 4, 1);
  const std::uint8_t accessType = p[5];
  std::memcpy(&FCurrentSequenceNo, p + 7, 4);
  std::memcpy(&FCurrentRecordNo, p + 11, 4);
  FCurrentAccessType = static_cast<TVuvAccessType>(accessType);
  FCurrentIndexNo = indexNo;
  // The buffers take the size of the restored index, zeroed; the pushed keys fill what fits.
  // A restored index of the key size in force (the usual case: a position saved and restored
  // around a walk of the same index) keeps its buffers: only the bytes beyond what the pushed
  // keys fill are zeroed, and the work buffers, written before every use, stay.
  const std::int32_t keySize = std::max<std::int32_t>(IndexInfoSize(), 0);
  const std::size_t bufferSize = static_cast<std::size_t>(std::max(keySize, kMinKeyBuffer));
  const bool sameBuffers = keySize == FPathKeySize && FCurrentIndexInfo.size() == bufferSize &&
                           FRangeLowerBound.size() == bufferSize && FRangeUpperBound.size() == bufferSize;
  if (!sameBuffers) AdjustKeyBuffers();
  const std::size_t stored = (entry.size() - kPushedHead) / 3;
  const std::size_t pushed = std::min(static_cast<std::size_t>(std::max(pushedKeySize, 0)), stored);
  const std::size_t n = std::min(pushed, static_cast<std::size_t>(std::max(FPathKeySize, 0)));
  p += kPushedHead;
  const std::pair<KeyBuffer*, const std::uint8_t*> restored[] = {
      {&FCurrentIndexInfo, p}, {&FRangeLowerBound, p + pushed}, {&FRangeUpperBound, p + 2 * pushed}};
  for (auto [buffer, from] : restored) {
    if (n > 0) std::memcpy(buffer->data(), from, n);
    if (sameBuffers && n < bufferSize) std::memset(buffer->data() + n, 0, bufferSize - n);
  }
  FCurrentRecBufUpdated = false;
}

void TVuvAccessor::TakeOver(TVuvAccessor* Accessor, TVuvTakeOverMode Mode) {
  if (!Accessor->FCurrentRecBufUpdated) Accessor->UpdateRecBuf();
  const std::size_t size = static_cast<std::size_t>(FRelation->RecordSize());
  FCurrentRecordNo = Accessor->FCurrentRecordNo;
  FCurrentSequenceNo = Accessor->FCurrentSequenceNo;
  FCurrentRecBufUpdated = Accessor->FCurrentRecBufUpdated;
  std::memcpy(FCurrentRecPtr, Accessor->FCurrentRecPtr, size);
  FPendingBlobs = Accessor->FPendingBlobs;
  if (Mode == tomIgnore) return;
  FWorkRecordNo = Accessor->FWorkRecordNo;
  std::memcpy(FWorkRecPtr, Accessor->FWorkRecPtr, size);
  FCurrentEditState = Accessor->FCurrentEditState;
  FCurrentAccessType = Accessor->FCurrentAccessType;
  FCurrentIndexNo = Accessor->FCurrentIndexNo;
  AdjustKeyBuffers();
  const std::size_t keySize = static_cast<std::size_t>(std::min(FPathKeySize, Accessor->FPathKeySize));
  std::memcpy(FCurrentIndexInfo.data(), Accessor->FCurrentIndexInfo.data(), keySize);
  std::memcpy(FRangeLowerBound.data(), Accessor->FRangeLowerBound.data(), keySize);
  std::memcpy(FRangeUpperBound.data(), Accessor->FRangeUpperBound.data(), keySize);
  if (Mode == tomCopy) {
    if (!FOwnBookmarks) {
      FOwnBookmarks = std::make_unique<TVuvBookmarkList>(1000);
      FBookmarks = FOwnBookmarks.get();
    }
    if (Accessor->FBookmarks) FBookmarks->CopyFrom(*Accessor->FBookmarks);
    else FBookmarks->Clear();
  } else if (Accessor->FOwnBookmarks) {
    FOwnBookmarks = std::move(Accessor->FOwnBookmarks);
    FBookmarks = FOwnBookmarks.get();
    Accessor->FOwnBookmarks = std::make_unique<TVuvBookmarkList>(1000);
    Accessor->FBookmarks = Accessor->FOwnBookmarks.get();
  }
}

// ---- Field values ---------------------------------------------------------------------------------------------------

std::int16_t TVuvAccessor::GetValue(std::int16_t FieldNo, TVuvDataValue& DataValue, const TVuvDataType* DataType) {
  if (isLongType(FRelation->GetDataType(FieldNo))) return GetLongValue(FieldNo, DataValue, DataType);
  return FRelation->GetValue(RecordPtr(), FieldNo, DataValue, DataType);
}

std::int16_t TVuvAccessor::GetLongValue(std::int16_t FieldNo, TVuvDataValue& DataValue, const TVuvDataType* DataType) {
  std::int16_t r;
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo: {
      AnsiString memo;
      r = GetMemo(FieldNo, memo, -1);
      if (r < 0) return r;
      DataType->SetAnsiString(DataValue, memo);
      return 0;
    }
    case ctBlob: {
      AnsiString data;
      r = GetBlob(FieldNo, data, -1);
      if (r < 0) return r;
      if (data.empty()) DataType->SetNull(DataValue);
      else DataType->SetBytes(DataValue, data.data(), nullptr, static_cast<std::int32_t>(data.size()), 0);
      return 0;
    }
    case ctWideMemo: {
      String memo;
      r = GetWideMemo(FieldNo, memo, -1);
      if (r < 0) return r;
      DataType->SetWideString(DataValue, memo);
      return 0;
    }
    default: return -engine::errUnknown;
  }
}

std::int16_t TVuvAccessor::SetValue(std::int16_t FieldNo, const TVuvDataValue& DataValue, const TVuvDataType* DataType) {
  if (isLongType(FRelation->GetDataType(FieldNo))) return SetLongValue(FieldNo, DataValue, DataType);
  return FRelation->SetValue(RecordPtr(), FieldNo, DataValue, DataType);
}

std::int16_t TVuvAccessor::SetLongValue(std::int16_t FieldNo, const TVuvDataValue& DataValue,
                                        const TVuvDataType* DataType) {
  const bool null = DataType->IsNull(DataValue);
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo: return SetMemo(FieldNo, null ? AnsiString() : DataType->GetAnsiString(DataValue));
    case ctBlob: {
      if (null) return SetBlob(FieldNo, AnsiString());
      const std::vector<std::uint8_t> bytes = DataType->GetBytes(DataValue);
      return SetBlob(FieldNo, AnsiString(bytes.begin(), bytes.end()));
    }
    case ctWideMemo: return SetWideMemo(FieldNo, null ? String() : DataType->GetWideString(DataValue));
    default: return 0;
  }
}

std::int16_t TVuvAccessor::PutFieldValue(std::int16_t FieldNo, const TVuvDataValue& Value, const TVuvDataType* DataType) {
  if (!FCurrentRecBufUpdated) UpdateRecBuf();
  if (isLongType(FRelation->GetDataType(FieldNo))) return SetLongValue(FieldNo, Value, DataType);
  return FRelation->PutValue(RecordPtr(), FieldNo, Value, DataType);
}

std::int16_t TVuvAccessor::GetFieldValue(std::int16_t Test, std::int16_t FieldNo, TVuvDataValue& Value) {
  if (Test != 3 && FCurrentAccessType == tatIndex && CurrentIndexInfoPtr()->DateiVerweis > 0 &&
      FRelation->GetValueFromIndex(FCurrentIndexNo, CurrentIndexInfoPtr(), FieldNo, Value))
    return 0;
  const std::int16_t r = GetValue(FieldNo, Value, GetDataType(FieldNo));
  return Test == 3 || r < 0 ? r : 1;
}

std::int16_t TVuvAccessor::GetAsString(std::int16_t FieldNo, AnsiString& S) {
  std::int16_t r;
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo: r = GetMemo(FieldNo, S, -1); break;
    case ctBlob: r = GetBlob(FieldNo, S, -1); break;
    case ctWideMemo: {
      String w;
      r = GetWideMemo(FieldNo, w, -1);
      S = rtl::stringToAnsi(w);
      break;
    }
    default: return FRelation->GetAsStringA(RecordPtr(), FieldNo, S);
  }
  return !S.empty() ? 1 : r;
}

std::int16_t TVuvAccessor::GetAsString(std::int16_t FieldNo, String& S) {
  std::int16_t r;
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo:
    case ctBlob: {
      AnsiString a;
      r = FRelation->GetDataType(FieldNo) == ctMemo ? GetMemo(FieldNo, a, -1) : GetBlob(FieldNo, a, -1);
      S = rtl::ansiToString(a);
      break;
    }
    case ctWideMemo: r = GetWideMemo(FieldNo, S, -1); break;
    default: return FRelation->GetAsStringW(RecordPtr(), FieldNo, S);
  }
  return !S.empty() ? 1 : r;
}

std::int16_t TVuvAccessor::SetAsStringA(std::int16_t FieldNo, const AnsiString& S, bool Undefined) {
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo: return SetMemo(FieldNo, Undefined ? AnsiString() : S);
    case ctBlob: return SetBlob(FieldNo, Undefined ? AnsiString() : S);
    case ctWideMemo: return SetWideMemo(FieldNo, Undefined ? String() : rtl::ansiToString(S));
    default: return FRelation->SetAsStringA(RecordPtr(), FieldNo, S, Undefined);
  }
}

std::int16_t TVuvAccessor::SetAsStringW(std::int16_t FieldNo, const String& S, bool Undefined) {
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo: return SetMemo(FieldNo, Undefined ? AnsiString() : rtl::stringToAnsi(S));
    case ctBlob: return SetBlob(FieldNo, Undefined ? AnsiString() : rtl::stringToAnsi(S));
    case ctWideMemo: return SetWideMemo(FieldNo, Undefined ? String() : S);
    default: return FRelation->SetAsStringW(RecordPtr(), FieldNo, S, Undefined);
  }
}

bool TVuvAccessor::ReadInt32(std::int16_t FieldNo, std::int32_t& Value) {
  return FRelation->GetInt32(RecordPtr(), FieldNo, Value);
}

void TVuvAccessor::WriteInt32(std::int16_t FieldNo, std::int32_t Value, bool IsNull) {
  FRelation->SetInt32(RecordPtr(), FieldNo, Value, IsNull);
}

std::int32_t TVuvAccessor::GetRecordId() {
  std::int32_t id = 0;
  const std::int32_t r = FRelation->GetRecordId(RecordPtr(), id);
  return r < 0 ? r : id;
}

std::int16_t TVuvAccessor::GetRecordId(std::int32_t& RecordId) {
  const std::int32_t r = FRelation->GetRecordId(RecordPtr(), RecordId);
  return static_cast<std::int16_t>(r < 0 ? r : 0);
}

void TVuvAccessor::SetRecordId(std::int32_t RecordId) { FRelation->SetRecordId(RecordPtr(), RecordId); }

// ---- Pending long values -----------------------------------------------------------------------------------------------

std::int32_t TVuvAccessor::FindPendingBlob(std::int16_t FieldNo) const {
  for (std::size_t i = 0; i < FPendingBlobs.size(); ++i)
    if (FPendingBlobs[i].FieldNo == FieldNo) return static_cast<std::int32_t>(i);
  return -1;
}

std::int32_t TVuvAccessor::ObtainPendingBlob(std::int16_t FieldNo) {
  for (std::size_t i = 0; i < FPendingBlobs.size(); ++i) {
    TVuvBlobData& e = FPendingBlobs[i];
    if (e.FieldNo == FieldNo) return static_cast<std::int32_t>(i);
    if (e.FieldNo <= 0) {
      e.FieldNo = FieldNo;
      e.AnsiData.clear();
      e.WideData.clear();
      return static_cast<std::int32_t>(i);
    }
  }
  FPendingBlobs.push_back({FieldNo, AnsiString(), String()});
  return static_cast<std::int32_t>(FPendingBlobs.size() - 1);
}

bool TVuvAccessor::HasPendingBlob(std::int16_t FieldNo) {
  return FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo && FindPendingBlob(FieldNo) >= 0;
}

void TVuvAccessor::freeTransferEntry() {
  const std::int32_t idx = FindPendingBlob(FBlobTransferFieldNo);
  if (idx < 0) return;
  TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(idx)];
  e.FieldNo = 0;
  e.AnsiData.clear();
  e.WideData.clear();
}

std::int32_t TVuvAccessor::InitGetBlob(std::int16_t FieldNo, std::int32_t, std::int16_t& BlobType) {
  BlobType = 0;
  const std::int16_t type = FRelation->GetDataType(FieldNo);
  std::int32_t idx = FindPendingBlob(FieldNo);
  std::int32_t size = 0;
  auto sizeOf = [&](const TVuvBlobData& e) -> std::int32_t {
    switch (type) {
      case ctMemo: return static_cast<std::int32_t>(e.AnsiData.size());
      case ctBlob:
        if (e.AnsiData.size() < 2) return 0;
        std::memcpy(&BlobType, e.AnsiData.data(), 2);
        return static_cast<std::int32_t>(e.AnsiData.size() - 2);
      case ctWideMemo: return static_cast<std::int32_t>(2 * e.WideData.size());
      default: return 0;
    }
  };
  if (idx >= 0) {
    size = sizeOf(FPendingBlobs[static_cast<std::size_t>(idx)]);
    if (size > 0) {
      FBlobTransferFieldNo = FieldNo;
      FBlobTransferWriting = false;
      FBlobTransferTransient = false;
    }
    return size;
  }
  if (!isLongType(type)) return Services()->SetLastError(engine::errBlobFieldExpected);
  // The new record of an append has no stored value; reading the record again would drop the
  // pending values of its other fields.
  if (FCurrentRecordNo == 0) return 0;
  std::int16_t r = FRelation->WaitRead();
  if (r < 0) return r;
  ReadLock lock(FRelation);
  r = UpdateRecBuf();
  if (r < 0) return r;
  idx = ObtainPendingBlob(FieldNo);
  TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(idx)];
  switch (type) {
    case ctMemo: r = FRelation->ReadMemoString(FCurrentRecPtr, FieldNo, e.AnsiData, -1, false); break;
    case ctBlob: r = FRelation->ReadBlobData(FCurrentRecPtr, FieldNo, e.AnsiData); break;
    default: r = FRelation->ReadBlobDataWide(FCurrentRecPtr, FieldNo, e.WideData); break;
  }
  if (r < 0) {
    e.FieldNo = 0;
    e.AnsiData.clear();
    e.WideData.clear();
    return r;
  }
  size = sizeOf(e);
  if (size < 1) {
    e.FieldNo = 0;
    e.AnsiData.clear();
    e.WideData.clear();
    return size;
  }
  FBlobTransferFieldNo = FieldNo;
  FBlobTransferWriting = false;
  FBlobTransferTransient = true;
  return size;
}

std::int16_t TVuvAccessor::GetBlobChunk(std::int32_t Start, std::int32_t Size, void* Data) {
  const std::int32_t idx = FBlobTransferFieldNo > 0 ? FindPendingBlob(FBlobTransferFieldNo) : -1;
  auto outside = [&]() {
    return Services()->SetLastError(engine::errValueOutOfRange, {Format(u"%d+%d", {Start, Size})});
  };
  if (idx < 0 || Size < 0) return outside();
  if (Size == 0) return 0;
  const TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(idx)];
  const std::int64_t start = Start, size = Size;
  switch (FRelation->GetDataType(FBlobTransferFieldNo)) {
    case ctMemo:
      if (start < 0 || start + size > static_cast<std::int64_t>(e.AnsiData.size())) return outside();
      std::memcpy(Data, e.AnsiData.data() + start, static_cast<std::size_t>(size));
      return 0;
    case ctBlob:
      if (start < -2 || start + 2 + size > static_cast<std::int64_t>(e.AnsiData.size())) return outside();
      std::memcpy(Data, e.AnsiData.data() + start + 2, static_cast<std::size_t>(size));
      return 0;
    case ctWideMemo: {
      const std::int64_t from = (start / 2) * 2;
      if (start < 0 || from + size > 2 * static_cast<std::int64_t>(e.WideData.size())) return outside();
      std::memcpy(Data, reinterpret_cast<const std::uint8_t*>(e.WideData.data()) + from, static_cast<std::size_t>(size));
      return 0;
    }
    default: return 0;
  }
}

void TVuvAccessor::DoneGetBlob() {
  if (FBlobTransferTransient) freeTransferEntry();
  FBlobTransferTransient = false;
  FBlobTransferFieldNo = 0;
}

std::int16_t TVuvAccessor::GetMemo(std::int16_t FieldNo, AnsiString& Memo, std::int32_t MaxLen) {
  std::int16_t type = 0;
  std::int32_t size = InitGetBlob(FieldNo, MaxLen, type);
  if (size <= 0) {
    Memo.clear();
    return static_cast<std::int16_t>(size);
  }
  if (MaxLen >= 0) size = std::min(size, MaxLen);
  Memo.assign(static_cast<std::size_t>(size), '\0');
  const std::int16_t r = GetBlobChunk(0, size, Memo.data());
  DoneGetBlob();
  return r;
}

std::int16_t TVuvAccessor::GetBlob(std::int16_t FieldNo, AnsiString& Data, std::int32_t MaxLen) {
  std::int16_t type = 0;
  const std::int32_t size = InitGetBlob(FieldNo, MaxLen, type);
  if (size <= 0) {
    Data.clear();
    return static_cast<std::int16_t>(size);
  }
  // The value with its two type bytes, cut at MaxLen bytes (never below nothing).
  std::int32_t total = size + 2;
  if (MaxLen >= 0 && MaxLen < total) total = MaxLen;
  Data.assign(static_cast<std::size_t>(total), '\0');
  const std::int16_t r = GetBlobChunk(-2, total, Data.data());
  DoneGetBlob();
  return r;
}

std::int16_t TVuvAccessor::GetWideMemo(std::int16_t FieldNo, String& Memo, std::int32_t MaxLen) {
  std::int16_t type = 0;
  std::int32_t size = InitGetBlob(FieldNo, MaxLen, type);
  if (size <= 0) {
    Memo.clear();
    return static_cast<std::int16_t>(size);
  }
  if (MaxLen >= 0) size = static_cast<std::int32_t>(std::min<std::int64_t>(size, 2 * static_cast<std::int64_t>(MaxLen)));
  Memo.assign(static_cast<std::size_t>(size / 2), u'\0');
  const std::int16_t r = GetBlobChunk(0, (size / 2) * 2, Memo.data());
  DoneGetBlob();
  return r;
}

std::int16_t TVuvAccessor::InitSetBlob(std::int16_t FieldNo, std::int32_t Size) {
  const std::int16_t type = FRelation->GetDataType(FieldNo);
  if (!isLongType(type)) return Services()->SetLastError(engine::errBlobFieldExpected);
  if (Size < 0) Size = 0;
  TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(ObtainPendingBlob(FieldNo))];
  if (type == ctWideMemo) {
    e.WideData.assign(static_cast<std::size_t>(Size / 2), u'\0');
    e.AnsiData.clear();
  } else {
    e.AnsiData.assign(static_cast<std::size_t>(Size), '\0');
    e.WideData.clear();
  }
  if (Size > 0) {
    FBlobTransferFieldNo = FieldNo;
    FBlobTransferWriting = true;
    FBlobTransferTransient = false;
  }
  return 0;
}

std::int16_t TVuvAccessor::SetBlobChunk(std::int32_t Start, std::int32_t Size, const void* Data) {
  const std::int32_t idx = FBlobTransferFieldNo > 0 && FBlobTransferWriting ? FindPendingBlob(FBlobTransferFieldNo) : -1;
  auto outside = [&]() {
    return Services()->SetLastError(engine::errValueOutOfRange, {Format(u"%d+%d", {Start, Size})});
  };
  if (idx < 0 || Size < 0 || Start < 0) return outside();
  if (Size == 0) return 0;
  TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(idx)];
  const std::int64_t start = Start, size = Size;
  if (FRelation->GetDataType(FBlobTransferFieldNo) == ctWideMemo) {
    const std::int64_t from = (start / 2) * 2;
    if (from + size > 2 * static_cast<std::int64_t>(e.WideData.size())) return outside();
    std::memcpy(reinterpret_cast<std::uint8_t*>(e.WideData.data()) + from, Data, static_cast<std::size_t>(size));
    return 0;
  }
  if (start + size > static_cast<std::int64_t>(e.AnsiData.size())) return outside();
  std::memcpy(e.AnsiData.data() + start, Data, static_cast<std::size_t>(size));
  return 0;
}

void TVuvAccessor::DoneSetBlob() {
  FBlobTransferFieldNo = 0;
  FBlobTransferWriting = false;
}

std::int16_t TVuvAccessor::SetMemo(std::int16_t FieldNo, const AnsiString& Memo) {
  const std::int32_t len = static_cast<std::int32_t>(Memo.size());
  std::int16_t r = InitSetBlob(FieldNo, len);
  if (r < 0 || Memo.empty()) return r;
  r = SetBlobChunk(0, len, Memo.data());
  DoneSetBlob();
  return r;
}

std::int16_t TVuvAccessor::SetWideMemo(std::int16_t FieldNo, const String& Memo) {
  if (!isLongType(FRelation->GetDataType(FieldNo))) return Services()->SetLastError(engine::errBlobFieldExpected);
  TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(ObtainPendingBlob(FieldNo))];
  e.WideData = Memo;
  e.AnsiData.clear();
  return 0;
}

std::int64_t TVuvAccessor::GetBlobSize(std::int16_t FieldNo) {
  if (HasPendingBlob(FieldNo)) {
    const TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(FindPendingBlob(FieldNo))];
    switch (FRelation->GetDataType(FieldNo)) {
      case ctWideMemo: return 2 * static_cast<std::int64_t>(e.WideData.size());
      case ctMemo:
      case ctBlob: return static_cast<std::int64_t>(e.AnsiData.size());
      default: return -engine::errUnknownColumnType;
    }
  }
  const std::int16_t r = FRelation->WaitRead();
  if (r < 0) return r;
  ReadLock lock(FRelation);
  // A memo's length is its text's; blobs and wide memos answer their stored length.
  const std::int32_t n = FRelation->GetDataType(FieldNo) == ctMemo ? FRelation->GetMemoLength(RecordPtr(), FieldNo)
                                                                   : FRelation->GetBlobLength(RecordPtr(), FieldNo);
  if (n < 0) Services()->SetLastError(static_cast<std::int16_t>(-n));
  return n;
}

std::int16_t TVuvAccessor::GetBlobType(std::int16_t FieldNo) {
  if (HasPendingBlob(FieldNo)) {
    const TVuvBlobData& e = FPendingBlobs[static_cast<std::size_t>(FindPendingBlob(FieldNo))];
    std::int16_t t = 0;
    if (FRelation->GetDataType(FieldNo) == ctBlob && e.AnsiData.size() >= 2) std::memcpy(&t, e.AnsiData.data(), 2);
    return t;
  }
  const std::int16_t r = FRelation->WaitRead();
  if (r < 0) return r;
  ReadLock lock(FRelation);
  const std::int16_t t = FRelation->GetBlobType(RecordPtr(), FieldNo);
  if (t < 0) Services()->SetLastError(static_cast<std::int16_t>(-t));
  return t;
}

// ---- Ranges ----------------------------------------------------------------------------------------------------------------

void TVuvAccessor::SetRange(TVuvIndexNo, const TVuvLongIndexInfo* LowerBound, const TVuvLongIndexInfo* UpperBound) {
  const std::size_t size = static_cast<std::size_t>(FPathKeySize);
  if (LowerBound) std::memcpy(FRangeLowerBound.data(), LowerBound, size);
  else std::fill(FRangeLowerBound.begin(), FRangeLowerBound.end(), 0);
  if (UpperBound) std::memcpy(FRangeUpperBound.data(), UpperBound, size);
  else std::fill(FRangeUpperBound.begin(), FRangeUpperBound.end(), 0);
}

std::int16_t TVuvAccessor::SetRange(TVuvIndexNo, const String& LowerBound, const String& UpperBound,
                                    char16_t Separator) {
  const std::pair<const String*, KeyBuffer*> bounds[] = {{&LowerBound, &FRangeLowerBound},
                                                         {&UpperBound, &FRangeUpperBound}};
  for (const auto& [text, buffer] : bounds) {
    if (text->empty()) continue;
    // The bound is made aside, so that a text that does not convert leaves it as it was.
    KeyBuffer made(buffer->size(), 0);
    std::int16_t r = FRelation->CalcRangeInfo(FCurrentAccessType == tatIndex ? tatIndex : tatRecordNo,
                                              FCurrentIndexNo, *text, info(made), Separator,
                                              buffer == &FRangeLowerBound);
    if (r == engine::errInvalidNumber) r = Services()->SetLastError(engine::errInvalidNumber, {*text});
    if (r < 0) return r;
    *buffer = std::move(made);
  }
  return 0;
}

void TVuvAccessor::ClearRange() {
  std::fill(FRangeLowerBound.begin(), FRangeLowerBound.end(), 0);
  std::fill(FRangeUpperBound.begin(), FRangeUpperBound.end(), 0);
}

bool TVuvAccessor::HasRange() { return recOf(FRangeLowerBound) > 0 || recOf(FRangeUpperBound) > 0; }

void TVuvAccessor::GetRange(PVuvLongIndexInfo LowerBound, PVuvLongIndexInfo UpperBound) {
  if (LowerBound) std::memcpy(LowerBound, FRangeLowerBound.data(), static_cast<std::size_t>(FPathKeySize));
  if (UpperBound) std::memcpy(UpperBound, FRangeUpperBound.data(), static_cast<std::size_t>(FPathKeySize));
}

// ---- Filter --------------------------------------------------------------------------------------------------------------

void TVuvAccessor::SetFilter(std::unique_ptr<TVuvCondition> Filter) { FFilter = std::move(Filter); }

std::unique_ptr<TVuvCondition> TVuvAccessor::ExchangeFilter(std::unique_ptr<TVuvCondition> Filter) {
  std::swap(FFilter, Filter);
  return Filter;
}

void TVuvAccessor::SetBestAccess(TVuvCondition* Condition) {
  constexpr std::size_t kBound = 4 + 32768;
  KeyBuffer lower(kBound, 0), upper(kBound, 0);
  const TVuvIndexNo no = Condition->FindBestIndexAndBounds(RltnIdx(), info(lower), info(upper));
  if (no < 0) return;
  SetAccess(no, false);
  SetRange(no, info(lower), info(upper));
}

// ---- Bookmarks ----------------------------------------------------------------------------------------------------------

void TVuvAccessor::SetBookmarks(std::unique_ptr<TVuvBookmarkList> Bookmarks) {
  FOwnBookmarks = std::move(Bookmarks);
  FBookmarks = FOwnBookmarks.get();
}

std::unique_ptr<TVuvBookmarkList> TVuvAccessor::ExchangeBookmarks(std::unique_ptr<TVuvBookmarkList> Bookmarks) {
  std::swap(FOwnBookmarks, Bookmarks);
  FBookmarks = FOwnBookmarks.get();
  return Bookmarks;
}

void TVuvAccessor::BookmarksChanged() {
  if (FCurrentAccessType == tatBookmarks) FCurrentSequenceNo = -1;
}

std::int16_t TVuvAccessor::SortBookmarks(const String& SortOrder) {
  if (!FBookmarks) return 0;
  std::int16_t r = 0;
  if (!SortOrder.empty()) r = FRelation->SortBookmarks(SortOrder, *FBookmarks);
  else FBookmarks->Sort();
  if (FCurrentAccessType == tatBookmarks) FCurrentSequenceNo = -1;
  return r;
}

bool TVuvAccessor::evaluate(TVuvCondition* Condition) { return Condition->Evaluate(RltnIdx(), RecordPtrExc()); }

void TVuvAccessor::conditionWalk(TVuvCondition* Condition, const std::function<void()>& Visit) {
  if (FRelation->WaitRead() < 0) return;
  ReadLock lock(FRelation);
  try {
    SetBestAccess(Condition);
    std::int16_t r = First();
    for (; r == 0; r = Next())
      if (evaluate(Condition)) Visit();
    // A walk ended by a failure (a read that failed, recorded already) has not met every
    // record: what it visited must not pass for all the records the condition holds for.
    if (r != kEnd) throw EVuvEngine(kNonCriticalError, {});
  } catch (...) {
    SetAccess(kNativeSortNo, false);
    throw;
  }
  SetAccess(kNativeSortNo, false);
}

void TVuvAccessor::AppendBookmarks(TVuvCondition* Condition, TVuvAccessor* ReferenceAccessor,
                                   TVuvBookmarkList& Bookmarks) {
  conditionWalk(Condition, [&]() {
    if (!ReferenceAccessor || ReferenceAccessor->IsValidRecord(FCurrentRecordNo, RecordPtrExc(), nullptr))
      Bookmarks.Append(FCurrentRecordNo);
  });
}

void TVuvAccessor::RemoveBookmarks(TVuvCondition* Condition, TVuvBookmarkList& Bookmarks) {
  conditionWalk(Condition, [&]() { Bookmarks.Delete(FCurrentRecordNo); });
}

void TVuvAccessor::IntersectBookmarks(TVuvCondition* Condition, TVuvBookmarkList& Bookmarks) {
  if (FRelation->WaitRead() < 0) return;
  ReadLock lock(FRelation);
  TVuvBookmarkList* own = FBookmarks;
  FBookmarks = &Bookmarks;
  auto restore = [&]() {
    FBookmarks = own;
    SetAccess(kNativeSortNo, false);
  };
  try {
    SetAccess(kBookmarkSortNo, false);
    std::int16_t r = Last();
    while (r == 0) {
      if (evaluate(Condition)) {
        r = Prior();
      } else {
        const std::int32_t idx = Bookmarks.Find(FCurrentRecordNo);
        r = Prior();
        Bookmarks.DeleteAt(idx);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TVuvAccessor::AddFullTextResult(std::unique_ptr<TVuvFulltextResult> FullTextResult) {
  FFullTextResult = std::move(FullTextResult);
}

// ---- Records from another accessor ---------------------------------------------------------------------------------------

std::int16_t TVuvAccessor::AssignFieldFrom(std::int16_t FieldNo, TVuvAccessor* Source, std::int16_t SourceFieldNo) {
  const std::int16_t type = FRelation->GetDataType(FieldNo);
  std::int16_t r;
  if (type == ctMemo || type == ctBlob) {
    AnsiString s;
    r = Source->GetAsString(SourceFieldNo, s);
    if (r >= 0) r = SetAsStringA(FieldNo, s, false);
    return r < 0 ? r : 0;
  }
  if (type == ctWideMemo) {
    String s;
    r = Source->GetAsString(SourceFieldNo, s);
    if (r >= 0) r = SetAsStringW(FieldNo, s, false);
    return r < 0 ? r : 0;
  }
  const TVuvDataType* from = Source->GetDataType(SourceFieldNo);
  const TVuvDataType* to = GetDataType(FieldNo);
  if (!to->CanConvertFrom(from, false))
    return Services()->SetLastError(engine::errTypeMismatch, {from->TplName() + u"->" + to->TplName()});
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  r = Source->GetValue(SourceFieldNo, v, from);
  if (r >= 0) r = SetValue(FieldNo, v, from);
  from->DoneValue(v);
  return r < 0 ? r : 0;
}

std::int16_t TVuvAccessor::AssignRecordFrom(TVuvAccessor* Source, bool CopyRecordId) {
  for (std::int16_t f = 1; f <= FRelation->ColumnCount(); ++f) {
    if (FRelation->GetDataType(f) == ctRecordId && !CopyRecordId) continue;
    const std::int16_t r = AssignFieldFrom(f, Source, f);
    if (r < 0) return r;
  }
  return 0;
}

std::int16_t TVuvAccessor::AssignRecordFrom(TVuvAccessor* Source, const TVuvTransferVector& Mapping,
                                            bool CopyRecordId) {
  for (std::uint16_t k = 0; k < Mapping.Size && k < 1000; ++k) {
    const std::int16_t src = Mapping.FieldNos[0][k], dst = Mapping.FieldNos[1][k];
    if (FRelation->GetDataType(dst) == ctRecordId && !CopyRecordId) continue;
    const std::int16_t r = AssignFieldFrom(dst, Source, src);
    if (r < 0) return r;
  }
  return 0;
}

std::int16_t TVuvAccessor::TransferRecordFrom(TVuvAccessor* Source, const TVuvTransferVector& Mapping) {
  std::int16_t result = 0;
  for (std::uint16_t k = 0; k < Mapping.Size && k < 1000; ++k) {
    const std::int16_t src = Mapping.FieldNos[0][k], dst = Mapping.FieldNos[1][k];
    const std::int16_t s = Source->FRelation->GetDataType(src), d = FRelation->GetDataType(dst);
    std::int16_t r = 0;
    if (d == ctRelation && s == ctRelation) {
      r = 0;
    } else if (s == d && (s == ctInteger || s == ctBigInt || s == ctSmallInt || s == ctByte)) {
      // A whole number between columns of one type goes over as its value: the text it would
      // pass through names the same number, and a null stays null.
      const std::uint8_t* from = Source->RecordPtr();
      std::uint8_t* to = RecordPtr();
      TVuvRelation* source = Source->FRelation;
      bool assigned = false;
      if (s == ctInteger) {
        std::int32_t v = 0;
        assigned = source->GetInt32(from, src, v);
        FRelation->SetInt32(to, dst, assigned ? v : 0, !assigned);
      } else if (s == ctBigInt) {
        std::int64_t v = 0;
        assigned = source->GetInt64(from, src, v);
        FRelation->SetInt64(to, dst, assigned ? v : 0, !assigned);
      } else if (s == ctSmallInt) {
        std::int16_t v = 0;
        assigned = source->GetInt16(from, src, v);
        FRelation->SetInt16(to, dst, assigned ? v : std::int16_t(0), !assigned);
      } else {
        std::uint8_t v = 0;
        assigned = source->GetUInt8(from, src, v);
        FRelation->SetUInt8(to, dst, assigned ? v : std::uint8_t(0), !assigned);
      }
      r = assigned ? 1 : 0;
    } else if (d == ctFloat && s == ctFloat) {
      const TVuvDataType* t = Source->GetDataType(src);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      r = Source->GetValue(src, v, t);
      if (r == 0) r = SetValue(dst, v, t);
      t->DoneValue(v);
    } else if ((d == ctLink || d == ctRelation) &&
               (s == 1 || s == 2 || s == 4 || s == 6 || s == 13 || s == 16 || s == 17 || s == 18 || s == 20 ||
                s == 21)) {
      String text;
      r = Source->GetAsString(src, text);
      const TVuvDataType* wide = TVuvDataType::GetDataType(ctWideString, true, FRelation->Level());
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      wide->SetWideString(v, text);
      const std::int16_t w = PutFieldValue(dst, v, wide);
      wide->DoneValue(v);
      if (r >= 0 && w < 0) r = w;
    } else if (s == ctWideString || s == ctWideMemo) {
      String text;
      r = Source->GetAsString(src, text);
      if (r >= 0) {
        const std::int16_t w = SetAsStringW(dst, text, r == 0);
        if (w < 0) r = w;
      }
    } else {
      AnsiString text;
      r = Source->GetAsString(src, text);
      if (r >= 0) {
        const std::int16_t w = SetAsStringA(dst, text, r == 0);
        if (w < 0) r = w;
      }
    }
    if (r < 0) return r;
    result = r;
  }
  return result;
}

std::int16_t TVuvAccessor::AppendDuplicate() {
  if ((FRelation->Rights() & kRightInsert) == 0) return Services()->SetLastError(engine::errPermissionNotGranted);
  std::int16_t r;
  if (!FCurrentRecBufUpdated) {
    r = UpdateRecBuf();
    if (r < 0) return r;
  }
  // The record being duplicated stays in the current buffer while Append fills the work buffer.
  const std::vector<std::uint8_t> original(FCurrentRecPtr, FCurrentRecPtr + FRelation->RecordSize());
  r = Append();
  if (r < 0) return r;
  bool locked = false;
  r = 0;
  for (std::int16_t f = 1; f <= FRelation->ColumnCount() && r >= 0; ++f) {
    const TVuvColumnDef* c = FRelation->GetColumnDef(f);
    const std::int16_t type = c->ColumnType();
    if (type == ctRecordId) continue;
    if (isLongType(type)) {
      if (!locked) {
        r = FRelation->WaitRead();
        if (r < 0) break;
        locked = true;
      }
      AnsiString value;
      if (type == ctMemo) {
        r = FRelation->ReadMemoString(original.data(), f, value, -1, false);
        if (r >= 0) r = SetMemo(f, value);
      } else if (type == ctBlob) {
        r = FRelation->ReadBlobData(original.data(), f, value);
        if (r >= 0) r = SetBlob(f, value);
      } else {
        String wide;
        r = FRelation->ReadBlobDataWide(original.data(), f, wide);
        if (r >= 0) r = SetWideMemo(f, wide);
      }
      continue;
    }
    if (type == ctRelation) continue;
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    r = FRelation->GetValue(original.data(), f, v, c->DataType);
    if (r >= 0) r = FRelation->SetValue(FWorkRecPtr, f, v, c->DataType);
    c->DataType->DoneValue(v);
  }
  if (locked) FRelation->EndRead();
  return r < 0 ? r : 0;
}
