#include "tests/support/FaultFileSystem.h"

#include <csignal>

#include "platform/os/OsError.h"
#include "platform/rtl/SysUtils.h"

namespace testsupport {

namespace {

int index(FaultOp Op) { return static_cast<int>(Op); }

int defaultError(FaultOp Op) {
  switch (Op) {
    case FaultOp::Read: return os::errReadFault;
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

FaultRule& FaultFileSystem::addFault(FaultOp Op, int Nth) {
  std::lock_guard<std::mutex> guard(FMutex);
  FaultRule rule;
  rule.Op = Op;
  rule.Nth = Nth;
  FRules.push_back({rule, 0});
  return FRules.back().Rule;
}

void FaultFileSystem::clearFaults() {
  std::lock_guard<std::mutex> guard(FMutex);
  FRules.clear();
}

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
  std::lock_guard<std::mutex> guard(FMutex);
  ++FCalls[index(Op)];
  if (FRecording) FRecorded.push_back({Op, Name});
  const String& name = Name;
  bool found = false;
  for (ActiveRule& r : FRules) {
    if (r.Rule.Op != Op) continue;
    if (!r.Rule.FileName.empty() && !SameText(leafName(r.Rule.FileName), name)) continue;
    ++r.Seen;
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
  if (Rule.Mode == FaultMode::Kill) ::raise(SIGKILL);
  const int error = Rule.Error != 0 ? Rule.Error : defaultError(Rule.Op);
  SetLastErrorCode(error);
  return error;
}

std::int32_t FaultFileSystem::remember(std::int32_t Handle, const String& FilePath) {
  if (IsValidHandle(Handle)) {
    std::lock_guard<std::mutex> guard(FMutex);
    FNames[Handle] = leafName(FilePath);
  }
  return Handle;
}

std::int32_t FaultFileSystem::CreateFile(const String& FilePath) {
  return remember(ZazOSFileSystem::CreateFile(FilePath), FilePath);
}

std::int32_t FaultFileSystem::OpenFile(const String& FilePath, std::int32_t Mode) {
  return remember(ZazOSFileSystem::OpenFile(FilePath, Mode), FilePath);
}

void FaultFileSystem::CloseFile(std::int32_t Handle) {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FNames.erase(Handle);
  }
  ZazOSFileSystem::CloseFile(Handle);
}

std::int32_t FaultFileSystem::FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) {
  FaultRule rule;
  if (!hit(FaultOp::Read, Handle, rule)) return ZazOSFileSystem::FileRead(Handle, Pos, Data, Count);
  if (rule.Mode == FaultMode::Short) return ZazOSFileSystem::FileRead(Handle, Pos, Data, Count / 2);
  fail(rule);
  return -1;
}

std::int32_t FaultFileSystem::FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) {
  FaultRule rule;
  if (!hit(FaultOp::Write, Handle, rule)) return ZazOSFileSystem::FileWrite(Handle, Pos, Data, Count);
  if (rule.Mode == FaultMode::Short) return ZazOSFileSystem::FileWrite(Handle, Pos, Data, Count / 2);
  fail(rule);
  return -1;
}

std::int32_t FaultFileSystem::LockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos,
                                       bool WriteLock) {
  FaultRule rule;
  if (!hit(FaultOp::Lock, Handle, rule)) return ZazOSFileSystem::LockFile(Handle, StartPos, EndPos, WriteLock);
  if (rule.Mode == FaultMode::Busy) return 0;
  return -fail(rule);
}

bool FaultFileSystem::flushFile(std::int32_t Handle) {
  FaultRule rule;
  if (!hit(FaultOp::Flush, Handle, rule)) return ZazOSFileSystem::flushFile(Handle);
  fail(rule);
  return false;
}

bool FaultFileSystem::RenameFile(const String& OldName, const String& NewName) {
  FaultRule rule;
  if (!hitName(FaultOp::Rename, leafName(OldName), rule)) return ZazOSFileSystem::RenameFile(OldName, NewName);
  fail(rule);
  return false;
}

bool FaultFileSystem::DeleteFile(const String& FileName) {
  FaultRule rule;
  if (!hitName(FaultOp::Delete, leafName(FileName), rule)) return ZazOSFileSystem::DeleteFile(FileName);
  fail(rule);
  return false;
}

}  // namespace testsupport
