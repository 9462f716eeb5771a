#pragma once
// A file system for engine tests that makes chosen calls fail.
//
// FaultFileSystem is the operating system's file system (ZazOSFileSystem: set its base
// directory as usual) plus rules that make the Nth read, write, lock, flush, rename, delete or
// size read fail, or make a read or write short. A rule counts the calls of its kind from the
// moment it is added, on every file or only on the files of one name. Link the test with
// vel_testfaults.
//
//   testsupport::FaultFileSystem fsys;
//   fsys.SetBaseDirectory(dir);
//   fsys.addFault(FaultOp::Write, 3);                        // the third write from now fails
//   fsys.addFault(FaultOp::Read).times(kEveryLater);         // every read from now on fails
//   fsys.addFault(FaultOp::Write).mode(FaultMode::Short).onFile(u"T.dat");
//   fsys.addFault(FaultOp::Flush).error(os::errDiskFull);
//   fsys.addFault(FaultOp::Lock).mode(FaultMode::Busy);      // the next lock is held elsewhere
//   fsys.addFault(FaultOp::Rename).onFile(u"T.tdbt");       // renaming T.tdbt fails
//   fsys.clearFaults();                                      // back to the plain file system
//
// What a hit call answers:
//   Fail   read, write and size -1, lock the negated error, flush and rename false; nothing reaches the
//          file, and the rule's error is the thread's last error.
//   Short  read and write move only the first half of the bytes (Count / 2) and answer
//          that count; lock and flush fail as with Fail.
//   Busy   lock answers 0 (someone else holds a byte of the range); other calls fail.
//   Call   the rule's action runs (on the calling thread, outside the file system's own lock)
//          and the call then goes through untouched: a test's step at that very moment.
// The error, when the rule gives none: os::errReadFault for reads and size reads, os::errWriteFault for
// writes and flushes, os::errGeneralFailure for locks, os::errAccessDenied for renames.
//
// Every call is counted (calls()) whether a rule hits it or not; while recording, each call
// is also kept in order with the name of its file (recorded()), so a test can tell which
// write or sync came first. The object is safe to use from several threads.
//
// Power cuts: after trackUnsyncedWrites() every write, and every shortening of a file, is kept
// with the bytes it replaced until the file is next flushed to the disk (flushFile). powerCut()
// then puts every such file back as its last flush left it, as the disk holds it when the power
// fails: later writes are gone and a file is cut back to its flushed size. What the files held
// when the tracking began counts as flushed. A power cut ends the session that wrote: the
// process should end without closing anything (see the table helper's "powercut").

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engine/storage/ZazOSFileSystem.h"
#include "platform/os/OsError.h"

namespace testsupport {

enum class FaultOp { Read, Write, Lock, Flush, Rename, Delete, Size };
// Kill: the process kills itself (SIGKILL) at the hit, as a crash at that very step would.
enum class FaultMode { Fail, Short, Busy, Kill, Call };

// Times value: the Nth call and every later one.
constexpr int kEveryLater = INT_MAX;

// One rule; its setters answer the rule so that they chain.
struct FaultRule {
  FaultOp Op = FaultOp::Write;
  int Nth = 1;    // the first call hit, counting from 1 the rule's calls since it was added
  int Times = 1;  // how many calls in a row are hit from there; kEveryLater for all
  FaultMode Mode = FaultMode::Fail;
  int Error = 0;    // the last error a hit call leaves; 0: the operation's default
  String FileName;  // empty: every file; else only files of this name (no folder, any case)
  std::function<void()> Action;  // what a Call rule runs

  FaultRule& times(int Value) { Times = Value; return *this; }
  FaultRule& mode(FaultMode Value) { Mode = Value; return *this; }
  FaultRule& error(int Value) { Error = Value; return *this; }
  FaultRule& onFile(const String& Value) { FileName = Value; return *this; }
  FaultRule& call(std::function<void()> Value) {
    Mode = FaultMode::Call;
    Action = std::move(Value);
    return *this;
  }
};

// One call as recorded: its kind and the name of its file (no folder).
struct FaultCall {
  FaultOp Op;
  String FileName;
};

class FaultFileSystem : public ZazOSFileSystem {
 public:
  // Starts (true) or stops keeping every call in order; starting forgets what was kept.
  void record(bool On);
  std::vector<FaultCall> recorded() const;
  // A rule that hits the Nth call of Op from now on; set it up further through the answer
  // (before the calls it is meant for run).
  FaultRule& addFault(FaultOp Op, int Nth = 1);
  void clearFaults();
  // Calls of Op seen so far (on every file, hit or not).
  int calls(FaultOp Op) const;
  // Calls hit by a rule so far.
  int hits(FaultOp Op) const;
  void trackUnsyncedWrites();
  void powerCut();

  std::int32_t CreateFile(const String& FilePath) override;
  std::int32_t OpenFile(const String& FilePath, std::int32_t Mode) override;
  std::int32_t openOrCreateFile(const String& FilePath, std::int32_t Mode) override;
  void CloseFile(std::int32_t Handle) override;
  std::int32_t FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) override;
  std::int32_t FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) override;
  // Piece by piece through FileWrite, so that every piece is a write of its own to the rules.
  std::int64_t fileWriteRun(std::int32_t Handle, std::int64_t Pos, const WritePiece* Pieces,
                            std::int32_t Count) override {
    return ZazFileSystem::fileWriteRun(Handle, Pos, Pieces, Count);
  }
  std::int32_t LockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool WriteLock) override;
  void SetFileSize(std::int32_t Handle, std::int64_t Size) override;
  // A size read hit by a rule answers -1 with the rule's error.
  std::int64_t GetFileSize(std::int32_t Handle) override;
  bool flushFile(std::int32_t Handle) override;
  // A rename hit by a rule (matched by the name it renames from) fails and renames nothing.
  bool RenameFile(const String& OldName, const String& NewName) override;
  // A delete hit by a rule fails and deletes nothing.
  bool DeleteFile(const String& FileName) override;
  // A delete hit by a rule closes the handle, fails and deletes nothing; otherwise the file
  // goes through the handle, as the operating system's file system deletes it.
  bool closeAndDeleteFile(std::int32_t Handle, const String& FileName) override;
  // A delete hit by a rule fails and deletes nothing, the handle staying open.
  bool deleteOpenFile(std::int32_t Handle, const String& FileName) override;

 private:
  // Forgets what is kept about Handle, which is being closed.
  void forgetHandle(std::int32_t Handle);
  struct ActiveRule {
    FaultRule Rule;
    int Seen = 0;  // calls of the rule's kind on its files since it was added
  };
  // The rule that hits this call of Op on Handle, if any (every matching rule counts it).
  bool hit(FaultOp Op, std::int32_t Handle, FaultRule& Hit);
  // As hit, for a call that names its file. A Call rule's action runs here and the call is
  // not hit.
  bool hitName(FaultOp Op, const String& Name, FaultRule& Hit);
  bool matchName(FaultOp Op, const String& Name, FaultRule& Hit);
  std::int32_t remember(std::int32_t Handle, const String& FilePath);
  // Sets the last error of a hit call and answers it.
  int fail(const FaultRule& Rule);

  // The bytes an unflushed write replaced.
  struct Overwritten {
    std::int64_t Pos;
    std::vector<std::uint8_t> Bytes;
  };
  // A file's state on the disk: its size at its last flush and what was written since.
  struct Unsynced {
    std::int64_t FlushedSize = 0;
    std::vector<Overwritten> Writes;  // oldest first
    std::int32_t Handle = -1;         // an open handle of the file, -1 when none
  };
  // Starts keeping the file of Handle (opened as Path) when tracking is on; Created: new and empty.
  void track(std::int32_t Handle, const String& Path, bool Created);
  // Keeps the bytes of [Pos, Pos + Count) of Handle's file that are about to be replaced.
  void keepOverwritten(std::int32_t Handle, std::int64_t Pos, std::int64_t Count);

  mutable std::mutex FMutex;
  bool FTracking = false;
  std::map<String, Unsynced> FUnsynced;          // by the path as expanded
  std::map<std::int32_t, String> FTrackedPaths;  // open handle -> its key in FUnsynced
  std::deque<ActiveRule> FRules;  // a deque keeps the answered rules in place
  std::map<std::int32_t, String> FNames;
  int FCalls[7] = {};
  bool FRecording = false;
  std::vector<FaultCall> FRecorded;
  int FHits[7] = {};
};

}  // namespace testsupport
