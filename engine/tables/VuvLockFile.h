#pragma once
// The lock file and the record-move file of a table, shared by every session that has the
// table open, in this process or on another workstation.
//
// The lock file holds a 30-byte header (tag, version, change count, index count, the lock
// counters and the slot counts) and one 56-byte slot per logged-in session (station
// number, connection name, the lock held, the lock waited for, the record edited and a
// sign-of-life byte). An exclusive byte-range lock on bytes 0..3 is the header mutex; each
// session keeps the last byte of its slot locked while it lives, so that the slots of
// crashed sessions can be told apart and cleared. The record-move file is an append-only
// list of 8-byte entries (record number moved to, record number moved from); it is made by
// the first session that records a move, so a table whose records are never moved has none.
//
// A TVuvLockFile belongs to one base table and is called under that table's locking mutex;
// it has no in-process lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvStream.h"
#include "engine/storage/ZazFileSystem.h"

// The header of a lock file as it is stored (30 bytes, little-endian, no padding).
struct TVuvTableLockData {
  std::uint32_t Tag = 0;
  std::int16_t Version = 0;
  std::int64_t ChangeCount = 0;
  std::int16_t IndexCount = 0;
  std::int16_t ReadLocks = 0;
  std::int16_t UpgradeLocks = 0;
  std::int16_t WriteLocks = 0;
  std::int16_t LockWaiters = 0;
  std::int16_t WriteWaiters = 0;
  std::int16_t ItemCount = 0;
  std::int16_t SessionCount = 0;

  static constexpr std::int32_t StoredSize = 30;
  void Encode(std::uint8_t* Buffer) const;
  void Decode(const std::uint8_t* Buffer);
};

// One session's slot as it is stored (56 bytes). Name is a length byte and 40 ANSI bytes.
struct TVuvSessionLockData {
  std::int64_t Id = 0;
  std::array<std::uint8_t, 41> Name{};
  TVuvTableLockType TableLock = tltNone;
  TVuvTableLockType DesiredLock = tltNone;
  std::int32_t EditRecNo = 0;
  std::uint8_t VitalSign = 0;

  static constexpr std::int32_t StoredSize = 56;
  // The part that is read and rewritten: everything but the sign-of-life byte.
  static constexpr std::int32_t RewrittenSize = 55;
  void Encode(std::uint8_t* Buffer) const;
  void Decode(const std::uint8_t* Buffer);
};

class TVuvLockFile {
 public:
  static constexpr std::uint32_t LockFileTag = 0x834BCF55;
  static constexpr std::int16_t LockFileVersion = 7;
  // The lock-wait unit in milliseconds: a wait sleeps Random(W) + W div 2 (2 to 6 ms).
  static constexpr std::uint32_t LockWaitUnit = 5;
  // How often a waiting lock, the header mutex, a log-in or the creation of the record-move
  // file is tried. The header mutex that stays taken raises engine error 104.
  static constexpr std::int32_t LockRetries = 4000;

  explicit TVuvLockFile(ZazFileSystem& FileSystem);
  ~TVuvLockFile();
  TVuvLockFile(const TVuvLockFile&) = delete;
  TVuvLockFile& operator=(const TVuvLockFile&) = delete;

  // Opens or creates the lock file and takes a slot, and opens the record-move file when
  // there is one; raises EVuvEngine (106, 115, 185, 109).
  // With TakeReadLock the slot is written holding the read lock when that is free at once
  // (no write lock held or waited for), as LockTable(tltNone, tltRead) right afterwards would
  // leave it, in the same visit to the file; true when the read lock came with it.
  bool LogIn(const String& BaseFileName, std::int16_t TableLevel, bool IsRelTable, bool TakeReadLock = false);
  // Frees the slot and closes both files; the last session deletes them (a record-move file
  // made after it logged in as well). A read lock still held goes with the slot. Nothing
  // happens when not logged in.
  void LogOut();

  bool LockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock, bool Immediate);
  void UnlockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock);
  bool UnlockTableIfRequired(TVuvTableLockType FromLock, TVuvTableLockType ToLock);
  // True when this is the only session; the header mutex is then kept until UnlockExclusive.
  bool LockExclusive();
  void UnlockExclusive();

  // The table's index-build lock: an exclusive lock on a byte far beyond the slots, which
  // changes nothing in the file. A session holds it while it builds a missing or broken
  // automatic index again, so that two sessions never build one file at the same time.
  // One try; true when it is held afterwards.
  bool TryLockIndexBuild();
  void UnlockIndexBuild();

  bool LockRecord(std::int32_t RecordNo);
  // Whether no other session holds an edit lock on RecordNo (nor the write lock that keeps
  // this one from taking it), as LockRecord would find, without taking the lock: the slot is
  // left as it is.
  bool RecordFreeOfOthers(std::int32_t RecordNo);
  void UnlockRecord(std::int32_t RecordNo);
  void SwitchRecordLock(std::int32_t FromRecNo, std::int32_t ToRecNo);
  std::int32_t GetLockedRecord() const { return FSessionLockData.EditRecNo; }

  bool CheckUpdate();
  // CheckUpdate from the header as this session last read it, without the file. Sound while
  // the session holds a lock in the lock file: no other session can write the table then (a
  // write lock needs every other lock gone), and the header was read when the lock was taken.
  bool ChangedAsLastRead() const { return FChangeCount < FTableLockData.ChangeCount; }
  void GetLockInfo(TVuvTableUsage& TableUsage);
  void WriteIndexCount(std::int16_t IndexCount);
  std::int16_t ReadLockWaiters();

  // Appends a move to the record-move file (made now when missing); raises EVuvEngine 3
  // when it cannot be written.
  // Under the write lock the moves are kept and written together when the lock goes (no
  // other session reads the file before), or when the session logs out; a session that is
  // alone at the table then writes them nowhere (a later log-in reads no earlier move).
  void AddRecordMove(std::int32_t FromRecNo, std::int32_t ToRecNo);
  // The next complete move that another session appended since this one logged in.
  bool ReadRecordMove(std::int32_t& FromRecNo, std::int32_t& ToRecNo);

  std::int64_t SessionId() const { return FSessionId; }
  void SetSessionId(std::int64_t Value) { FSessionId = Value; }
  const String& SessionName() const { return FSessionName; }
  void SetSessionName(const String& Value) { FSessionName = Value; }
  std::int64_t SessionChangeCount() const { return FChangeCount; }
  void SetSessionChangeCount(std::int64_t Value) { FChangeCount = Value; }
  TVuvTableLockType TableLock() const { return FTableLock; }
  std::int64_t TableChangeCount() const { return FTableLockData.ChangeCount; }
  std::int16_t TableIndexCount() const { return FTableLockData.IndexCount; }
  std::int16_t SessionCount() const { return FTableLockData.SessionCount; }
  std::int32_t TableRecordCount() const { return 0; }
  void SetOnHijack(std::function<void()> Value) { FOnHijack = std::move(Value); }
  // Whether this session took over (or a sweep cleared) the write lock of a dead session since
  // the last call (its last writes may have reached the files half); asking clears it.
  bool TakeDeadWriter() { return std::exchange(FDeadWriter, false); }

  // A session that dies holding the write lock may leave its transaction in the files. With
  // KeepsDeadWriters on (the sessions of tables that log their transactions) a sweep keeps
  // such a slot, holding the write lock (an orphaned write lock): no session may read or
  // write the table until one that can undo the transaction takes the lock over. Off, a
  // sweep clears it like any dead session's slot, and TakeDeadWriter tells of it.
  // With TakesOver on this session is one that undoes: a log-in finding an orphaned write
  // lock takes it over in the same visit, and a lock wait that finds one stops, refused,
  // with TakeDeadWriterSeen true, so that its table undoes the transaction first
  // (TakeOverDeadWriter) and asks again.
  void SetKeepsDeadWriters(bool Value) { FKeepsDeadWriters = Value; }
  void SetTakesOverDeadWriters(bool Value) { FTakesOver = Value; }
  bool TakeDeadWriterSeen() { return std::exchange(FDeadWriterSeen, false); }
  // Takes an orphaned write lock over while this session holds no lock; true when it did.
  bool TakeOverDeadWriter();
  // Whether the write lock held was taken over from a dead session and its transaction is not
  // undone yet. Such a session that logs out leaves its slot orphaned again, for the next.
  bool OwesUndo() const { return FOwesUndo; }
  void SetUndone() { FOwesUndo = false; }
  // Gives a taken-over write lock whose undo failed back as an orphan (in a slot of its own
  // that no session holds, as a dead writer's) while this session stays logged in without a
  // table lock: the next session that can undo (this one too) tries again. False when this
  // session owes no undo.
  bool LeaveOrphaned();
  // What the last session of the table does as it logs out, under the header mutex (no other
  // session can log in meanwhile): the table's side files that no session may hold open then
  // are tidied away. A failure there is passed over.
  void SetOnLastLogOut(std::function<void()> Value) { FOnLastLogOut = std::move(Value); }
  // A side file of the table (its page journal), reached through FileSystem: the log-in's
  // look for the record-move file asks for it in the same look, and so does the last
  // session's look as it logs out, whose tidying (SetOnLastLogOut) is left out when the look
  // shows the side file missing. Set before LogIn.
  void SetSideFile(ZazFileSystem* FileSystem, const String& Name) {
    FSideFileSystem = FileSystem;
    FSideFileName = Name;
  }
  // Whether the log-in that took the read lock with it saw the side file missing (in any
  // case): it stays so while that read lock is held, as no writer can make it then. Asking
  // clears it.
  bool TakeSideFileAbsentAtLogIn() { return std::exchange(FSideAbsentAtLogIn, false); }

  bool LoggedIn() const { return FSessionDataPos >= 0; }
  // The index of this session's slot, -1 when not logged in.
  std::int32_t SessionSlot() const { return FSessionDataPos; }
  const String& LockFileName() const { return FLockFileName; }
  const String& MoveFileName() const { return FMoveFileName; }
  // Whether the paths of both open files still name the files this session has open.
  bool filesStillNamed();

  // The file names beside a table for its level and kind.
  static String LockFileNameOf(const String& BaseFileName, std::int16_t TableLevel, bool IsRelTable);
  static String MoveFileNameOf(const String& BaseFileName, std::int16_t TableLevel, bool IsRelTable);

 private:
  class Mutex;
  void Enter();
  void Leave();
  void ReadHeader();
  void WriteHeader();
  // The header and this session's slot (logged in), each read or written as one transfer
  // where the file's layout allows.
  void ReadHeaderAndSlot();
  void WriteOwnSlotAndHeader();
  void ReadSlot(std::int32_t Index, TVuvSessionLockData& Slot);
  void WriteSlot(std::int32_t Index, const TVuvSessionLockData& Slot);
  bool Sweep();
  // After a Sweep: whether an orphaned write lock is the only lock held, so that it can be
  // taken over; then takes it (clears the dead slot) into this session's slot data.
  bool OrphanAlone() const;
  void ClaimOrphan(TVuvSessionLockData& Mine);
  bool TryLock(TVuvTableLockType FromLock, TVuvTableLockType ToLock);
  void Release(TVuvTableLockType Lock);
  bool TryLockRecord(std::int32_t RecordNo);
  // Whether the edit lock of RecordNo can be granted without the file: this session holds
  // the write lock and no other session held an edit lock on the record when it was read.
  bool EditLockedByNoOther(std::int32_t RecordNo);
  void NoteOtherEdits();
  // Writes the moves kept under the write lock, unless no other session is logged in: called
  // under the header mutex. Raises EVuvEngine 3 when it cannot.
  void WriteKeptMoves();
  void OpenLockFile();
  // Opens the record-move file, making it when it is missing. At the log-in reading starts
  // at its end; a Late open (of a file missing at the log-in) reads it from its start and
  // raises EVuvEngine 3, not 106, when the file cannot be had.
  void OpenMoveFile(bool Late);
  // Whether the folder shows no record-move file of this table in any case (one look, as
  // current as a read of the folder); false when that is not known.
  bool MoveFileSurelyAbsent();
  // One look for the record-move file (when Move) and the side file together: false when the
  // file systems cannot answer them together (MoveAbsent and SideAbsent then stay false).
  bool MoveAndSideFileSurelyAbsent(bool Move, bool& MoveAbsent, bool& SideAbsent);
  // At the end of a log-out that deletes the file first: deletes it through the open handle,
  // or, when the delete is refused, writes the cleared first slot and the header. False when
  // that write failed (the last error of the file system tells why).
  bool DeleteOrWriteLeave();
  // Whether the record-move file is open, opened here when it was made after the log-in.
  bool MoveFileAtHand();
  static void WaitOnce();

  ZazFileSystem* FFileSystem;
  std::int64_t FSessionId = 0;
  String FSessionName;
  std::unique_ptr<ZazFileSystemStream> FNetFile;
  std::unique_ptr<ZazFileSystemVuvStream> FMovFile;
  std::int64_t FChangeCount = 0;
  TVuvTableLockData FTableLockData;
  TVuvTableLockType FTableLock = tltNone;
  std::int32_t FSessionDataPos = -1;
  TVuvSessionLockData FSessionLockData;
  std::int64_t FMovePos = 0;
  std::int16_t FEntered = 0;
  // What the last ReadHeader moved: the bytes read, 0 for an empty file, -1 when it failed.
  std::int32_t FHeaderBytesRead = -1;
  std::function<void()> FOnHijack;
  std::function<void()> FOnLastLogOut;
  bool FDeadWriter = false;
  ZazFileSystem* FSideFileSystem = nullptr;
  String FSideFileName;
  bool FSideAbsentAtLogIn = false;
  // Since the log-in's look showed the record-move and side files missing, this session has
  // been the only one in the file (slot 0 of one) and has made neither: it took no write,
  // upgrade or exclusive lock. Kept so, the last log-out knows both missing without a look.
  bool FUntouchedSinceLook = false;
  bool FKeepsDeadWriters = false;
  bool FTakesOver = false;
  bool FDeadWriterSeen = false;
  bool FOwesUndo = false;
  // What the last Sweep found: the slot of an orphaned write lock (-1: none), and the locks
  // of live sessions.
  std::int32_t FOrphanSlot = -1;
  std::int16_t FLiveLocks = 0;

  String FLockFileName;
  String FMoveFileName;
  // Offsets in the record-move file of the moves this session appended itself, ascending.
  std::vector<std::int64_t> FOwnMoves;
  // While this session holds the write lock no other session can take an edit lock, so the
  // records the others had edit-locked when it was read (FOtherEdits, once FOtherEditsKnown)
  // can only become fewer: an edit lock on any other record is granted in memory alone
  // (FEditUnwritten: this session's slot in the file lags behind FSessionLockData), and the
  // slot is written with the next write of it, at the latest when the write lock goes.
  std::vector<std::int32_t> FOtherEdits;
  bool FOtherEditsKnown = false;
  bool FEditUnwritten = false;
  // Moves appended under the write lock and not yet written, as stored.
  std::vector<std::uint8_t> FKeptMoves;
};
