/*
 * Wraps the real file calls so that rules can make chosen ones fail, and keeps enough about
 * unflushed data to undo it. Opening calls store the leaf name of each valid handle; a later call
 * on the handle goes through hit(), hitName() and matchName(), which count it and pick a rule, and
 * then either reaches ZazOSFileSystem or ends in fail(). Separately, track(), keepOverwritten()
 * and flushFile() maintain a per-path undo list that powerCut() replays. FMutex guards the shared
 * maps, rules and counters and is not recursive, so helpers that lock it must be called with it
 * released.
 */
#include "tests/support/FaultFileSystem.h"

#include <algorithm>
#include <csignal>

#include "platform/os/OsError.h"
#include "platform/rtl/SysUtils.h"

namespace testsupport {

namespace {

// The result indexes FCalls and FHits, which hold seven entries for the operations 0 to 6; another
// FaultOp needs both arrays enlarged.
int index(FaultOp Op) { return static_cast<int>(Op); }

int defaultError(FaultOp Op) {
  switch (Op) {
    case FaultOp::Read:
    case FaultOp::Size: return os::errReadFault;
    case FaultOp::Lock: return os::errGeneralFailure;
    case FaultOp::Rename:
    case FaultOp::Delete: return os::errAccessDenied;
    case FaultOp::Write:
    case FaultOp::Flush: break;
  }
  return os::errWriteFault;
}

// The name without its folder; "\" counts as a separator, as everywhere in the engine.
String leafName(const String& Path) {
  const auto cut = Path.find_last_of(u"/\\");
  return cut == String::npos ? Path : Path.substr(cut + 1);
}

}  // namespace

// The caller sets up the answered rule after the lock is released, so this must be done before
// other threads make calls that read it. The reference dies with clearFaults().
FaultRule& FaultFileSystem::addFault(FaultOp Op, int Nth) {
  std::lock_guard<std::mutex> guard(FMutex);
  FaultRule rule;
  rule.Op = Op;
  rule.Nth = Nth;
  FRules.push_back({rule, 0});
  return FRules.back().Rule;
}

// Only the rules go; the totals behind calls() and hits() carry on.
void FaultFileSystem::clearFaults() {
  std::lock_guard<std::mutex> guard(FMutex);
  FRules.clear();
}

// Stopping leaves the list in place, so it can still be fetched afterwards.
void FaultFileSystem::record(bool On) {
  std::lock_guard<std::mutex> guard(FMutex);
  FRecording = On;
  if (On) FRecorded.clear();
}

std::vector<FaultCall> FaultFileSystem::recorded() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FRecorded;
}

int FaultFileSystem::calls(FaultOp Op) const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FCalls[index(Op)];
}

int FaultFileSystem::hits(FaultOp Op) const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FHits[index(Op)];
}

// The name is copied in a scope of its own because matchName() locks FMutex again. A handle
// without a stored name gives an empty name, which still matches rules that name no file.
bool FaultFileSystem::hit(FaultOp Op, std::int32_t Handle, FaultRule& Hit) {
  String name;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    const auto named = FNames.find(Handle);
    if (named != FNames.end()) name = named->second;
  }
  return hitName(Op, name, Hit);
}

bool FaultFileSystem::hitName(FaultOp Op, const String& Name, FaultRule& Hit) {
  if (!matchName(Op, Name, Hit)) return false;
  // A Call rule has already been counted in FHits here, although the caller is told there was no
  // hit. matchName() has released FMutex, so the action may itself use this file system or add
  // rules.
  if (Hit.Mode != FaultMode::Call) return true;
  if (Hit.Action) Hit.Action();
  return false;
}

// Expects Name without its folder, since only the rule's own name is stripped here. Hit receives a
// copy, which stays valid if the rules are cleared before the caller uses it.
bool FaultFileSystem::matchName(FaultOp Op, const String& Name, FaultRule& Hit) {
  std::lock_guard<std::mutex> guard(FMutex);
  ++FCalls[index(Op)];
  if (FRecording) FRecorded.push_back({Op, Name});
  const String& name = Name;
  bool found = false;
  for (ActiveRule& r : FRules) {
    if (r.Rule.Op != Op) continue;
    if (!r.Rule.FileName.empty() && !SameText(leafName(r.Rule.FileName), name)) continue;
    // Counting goes on after a hit is found, so a call taken by an earlier rule also uses up a
    // turn of the later ones. Where several windows overlap, the rule added first wins.
    ++r.Seen;
    // With Nth 3 and Times 2, calls 3 and 4 are hit (differences 0 and 1) and call 5 is not (2 < 2
    // fails). Subtracting avoids the overflow that Nth + Times could run into.
    const bool inWindow = r.Seen >= r.Rule.Nth && (r.Rule.Times == kEveryLater || r.Seen - r.Rule.Nth < r.Rule.Times);
    if (inWindow && !found) {
      Hit = r.Rule;
      found = true;
    }
  }
  if (found) ++FHits[index(Op)];
  return found;
}

int FaultFileSystem::fail(const FaultRule& Rule) {
  // SIGKILL cannot be caught, so nothing below runs and no destructor or buffered output is
  // completed.
  if (Rule.Mode == FaultMode::Kill) ::raise(SIGKILL);
  const int error = Rule.Error != 0 ? Rule.Error : defaultError(Rule.Op);
  SetLastErrorCode(error);
  return error;
}

// Answers the handle unchanged, valid or not, so that it can wrap the opening call directly.
std::int32_t FaultFileSystem::remember(std::int32_t Handle, const String& FilePath) {
  if (IsValidHandle(Handle)) {
    std::lock_guard<std::mutex> guard(FMutex);
    FNames[Handle] = leafName(FilePath);
  }
  return Handle;
}

std::int32_t FaultFileSystem::CreateFile(const String& FilePath) {
  const std::int32_t handle = remember(ZazOSFileSystem::CreateFile(FilePath), FilePath);
  track(handle, FilePath, true);
  return handle;
}

std::int32_t FaultFileSystem::OpenFile(const String& FilePath, std::int32_t Mode) {
  const std::int32_t handle = remember(ZazOSFileSystem::OpenFile(FilePath, Mode), FilePath);
  track(handle, FilePath, false);
  return handle;
}

std::int32_t FaultFileSystem::openOrCreateFile(const String& FilePath, std::int32_t Mode) {
  // Must be asked before opening: afterwards the file exists either way, and track() could not
  // tell a new file from an old one.
  const bool existed = FileExists(FilePath);
  const std::int32_t handle = remember(ZazOSFileSystem::openOrCreateFile(FilePath, Mode), FilePath);
  track(handle, FilePath, !existed);
  return handle;
}

// The entry in FUnsynced stays, so writes made through a closed handle can still be undone. Its
// Handle is reset only if it is this one, as a later open of the same path may have replaced it.
void FaultFileSystem::forgetHandle(std::int32_t Handle) {
  std::lock_guard<std::mutex> guard(FMutex);
  FNames.erase(Handle);
  const auto tracked = FTrackedPaths.find(Handle);
  if (tracked != FTrackedPaths.end()) {
    Unsynced& file = FUnsynced[tracked->second];
    if (file.Handle == Handle) file.Handle = -1;
    FTrackedPaths.erase(tracked);
  }
}

void FaultFileSystem::CloseFile(std::int32_t Handle) {
  // Forgotten before the close, because the system may give the same number to another thread's
  // file as soon as it is free.
  forgetHandle(Handle);
  ZazOSFileSystem::CloseFile(Handle);
}

// ---- Power cuts ----------------------------------------------------------------------------

void FaultFileSystem::trackUnsyncedWrites() {
  std::lock_guard<std::mutex> guard(FMutex);
  FTracking = true;
}

void FaultFileSystem::track(std::int32_t Handle, const String& Path, bool Created) {
  if (!IsValidHandle(Handle)) return;
  std::lock_guard<std::mutex> guard(FMutex);
  if (!FTracking) return;
  // The expanded path is the key, so that different spellings of one path share an entry.
  const String key = ExpandFileName(Path);
  const bool known = FUnsynced.count(key) != 0;
  Unsynced& file = FUnsynced[key];
  if (Created) {
    // A file made anew holds nothing flushed; what its name held before is gone for good.
    file = Unsynced{};
  } else if (!known) {
    file.FlushedSize = ZazOSFileSystem::GetFileSize(Handle);
  }
  file.Handle = Handle;
  FTrackedPaths[Handle] = key;
}

void FaultFileSystem::keepOverwritten(std::int32_t Handle, std::int64_t Pos, std::int64_t Count) {
  std::lock_guard<std::mutex> guard(FMutex);
  const auto tracked = FTrackedPaths.find(Handle);
  if (tracked == FTrackedPaths.end()) return;
  Unsynced& file = FUnsynced[tracked->second];
  // Bytes past the flushed size are cut off by the power cut anyway.
  const std::int64_t end = std::min(Pos + Count, file.FlushedSize);
  if (Pos < 0 || end <= Pos) return;
  Overwritten old{Pos, std::vector<std::uint8_t>(static_cast<std::size_t>(end - Pos))};
  const std::int32_t got =
      ZazOSFileSystem::FileRead(Handle, Pos, old.Bytes.data(), static_cast<std::int32_t>(old.Bytes.size()));
  // A short read keeps just the bytes received; a failed one leaves an empty entry, which restores
  // nothing.
  old.Bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
  file.Writes.push_back(std::move(old));
}

void FaultFileSystem::powerCut() {
  std::lock_guard<std::mutex> guard(FMutex);
  for (auto& [path, file] : FUnsynced) {
    std::int32_t handle = file.Handle;
    const bool opened = handle < 0;
    // No handle is open any more, so the file is opened by its path for the repair and closed
    // again below.
    if (opened) handle = ZazOSFileSystem::OpenFile(path, fmOpenReadWrite | fmShareDenyNone);
    if (!IsValidHandle(handle)) continue;  // deleted meanwhile
    // The size comes first: it drops what was appended, or lengthens a shortened file again so
    // that its saved tail can be written back.
    ZazOSFileSystem::SetFileSize(handle, file.FlushedSize);
    // Newest first matters where writes overlap: if A became B and then C, the saved bytes are A
    // and B, and undoing in reverse writes B, then A.
    for (auto w = file.Writes.rbegin(); w != file.Writes.rend(); ++w)
      ZazOSFileSystem::FileWrite(handle, w->Pos, w->Bytes.data(), static_cast<std::int32_t>(w->Bytes.size()));
    ZazOSFileSystem::flushFile(handle);
    if (opened) ZazOSFileSystem::CloseFile(handle);
    file.Writes.clear();
  }
}

std::int32_t FaultFileSystem::FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) {
  FaultRule rule;
  if (!hit(FaultOp::Read, Handle, rule)) return ZazOSFileSystem::FileRead(Handle, Pos, Data, Count);
  // The half is rounded down, so a request for 7 bytes moves 3 and a request for 1 moves none.
  if (rule.Mode == FaultMode::Short) return ZazOSFileSystem::FileRead(Handle, Pos, Data, Count / 2);
  fail(rule);
  return -1;
}

std::int32_t FaultFileSystem::FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) {
  FaultRule rule;
  const bool hitByRule = hit(FaultOp::Write, Handle, rule);
  // The old bytes have to be read before the write replaces them. A short write saves the full
  // range although half is written, which is harmless as the rest is restored to what it already
  // holds. A failing write changes nothing and saves nothing.
  if (!hitByRule || rule.Mode == FaultMode::Short) keepOverwritten(Handle, Pos, Count);
  if (!hitByRule) return ZazOSFileSystem::FileWrite(Handle, Pos, Data, Count);
  if (rule.Mode == FaultMode::Short) return ZazOSFileSystem::FileWrite(Handle, Pos, Data, Count / 2);
  fail(rule);
  return -1;
}

std::int32_t FaultFileSystem::LockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos,
                                       bool WriteLock) {
  FaultRule rule;
  if (!hit(FaultOp::Lock, Handle, rule)) return ZazOSFileSystem::LockFile(Handle, StartPos, EndPos, WriteLock);
  if (rule.Mode == FaultMode::Busy) return 0;
  // Negated to stay apart from 0, the answer for a range held elsewhere.
  return -fail(rule);
}

void FaultFileSystem::SetFileSize(std::int32_t Handle, std::int64_t Size) {
  const std::int64_t size = ZazOSFileSystem::GetFileSize(Handle);
  // Shortening loses bytes just as overwriting does, so the tail is saved first. Growth needs no
  // entry, since powerCut() returns to the flushed size.
  if (Size < size) keepOverwritten(Handle, Size, size - Size);
  ZazOSFileSystem::SetFileSize(Handle, Size);
}

std::int64_t FaultFileSystem::GetFileSize(std::int32_t Handle) {
  FaultRule rule;
  if (hit(FaultOp::Size, Handle, rule)) {
    fail(rule);
    return -1;
  }
  return ZazOSFileSystem::GetFileSize(Handle);
}

bool FaultFileSystem::flushFile(std::int32_t Handle) {
  FaultRule rule;
  // A failed flush returns before the undo list is cleared, so a later power cut still takes those
  // writes back.
  if (hit(FaultOp::Flush, Handle, rule)) {
    fail(rule);
    return false;
  }
  if (!ZazOSFileSystem::flushFile(Handle)) return false;
  std::lock_guard<std::mutex> guard(FMutex);
  const auto tracked = FTrackedPaths.find(Handle);
  if (tracked != FTrackedPaths.end()) {
    Unsynced& file = FUnsynced[tracked->second];
    file.Writes.clear();
    // The base class is asked directly, so this size read is not counted and no Size rule can hit
    // it; the override would also lock FMutex a second time.
    file.FlushedSize = ZazOSFileSystem::GetFileSize(Handle);
  }
  return true;
}

bool FaultFileSystem::RenameFile(const String& OldName, const String& NewName) {
  FaultRule rule;
  if (!hitName(FaultOp::Rename, leafName(OldName), rule)) return ZazOSFileSystem::RenameFile(OldName, NewName);
  fail(rule);
  return false;
}

bool FaultFileSystem::closeAndDeleteFile(std::int32_t Handle, const String& FileName) {
  FaultRule rule;
  if (hitName(FaultOp::Delete, leafName(FileName), rule)) {
    // Closed before fail(), so that closing cannot replace the last error the rule sets.
    CloseFile(Handle);
    fail(rule);
    return false;
  }
  forgetHandle(Handle);
  return ZazOSFileSystem::closeAndDeleteFile(Handle, FileName);
}

bool FaultFileSystem::deleteOpenFile(std::int32_t Handle, const String& FileName) {
  FaultRule rule;
  if (hitName(FaultOp::Delete, leafName(FileName), rule)) {
    fail(rule);
    return false;
  }
  return ZazOSFileSystem::deleteOpenFile(Handle, FileName);
}

bool FaultFileSystem::DeleteFile(const String& FileName) {
  FaultRule rule;
  if (!hitName(FaultOp::Delete, leafName(FileName), rule)) return ZazOSFileSystem::DeleteFile(FileName);
  fail(rule);
  return false;
}

}  // namespace testsupport
