#pragma once
// The redo log of a table: the modifications a session makes inside a transaction, each
// with what is needed to undo it (the record number, the record image before the change
// and the previous memo, blob and wide-memo contents). Rollback reads it backwards, last
// action first.
//
// File format (little-endian, never enciphered): Int32 magic 0xE0D0C0B0, Int32 0, then the
// actions oldest first. Each action is a body followed by an Int32 trailer holding the
// body's length. Bodies: kind byte, Int32 record or column number, then the record image
// (update, delete) or the blob data (blob entries, kind 3 bytes, kind 4 UTF-16LE). An
// update or delete is followed by one blob entry per logged column.
//
// A rollback notes what it undid before its pages go to the disk: a mark (kind 5) after the
// actions, its Int32 the count N of record numbers, then Int64 the position from which on the
// actions are undone, UInt64 a fingerprint of the records the rollback wrote as it left them,
// and N times Int32 those records' numbers. A process that dies after the pages reached the
// disk and before the log was cut or deleted leaves the mark; the next rollback leaves those
// actions alone when it finds the records as the mark says (undoing them twice would append a
// heap's deleted record twice, or delete the record moved into an inserted one's place).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvStream.h"
#include "engine/storage/ZazFileSystem.h"

enum TVuvTableActionKind : std::uint8_t {
  takInsert = 0,
  takUpdate = 1,
  takDelete = 2,
  takBlob = 3,
  takWideMemo = 4,
  takUndone = 5,
};

class TVuvRedoLog : public TObject {
 public:
  static constexpr std::uint32_t Magic = 0xE0D0C0B0u;
  static constexpr std::int64_t HeaderSize = 8;
  // How often Erase tries to delete a log that somebody holds for a moment (1 ms apart).
  static constexpr int kEraseAttempts = 200;
  // What Open answers for a log whose bytes could not be read.
  static constexpr std::int16_t kUnreadable = -2;
  // What Open answers for a file too short for the header: its writer was stopped before the
  // header was written (a live writer keeps its log open unshared), so no transaction is in it.
  static constexpr std::int16_t kHeaderless = -3;
  // What Open answers when the file system was busy (a container whose lock another process
  // kept for all the tries): the log may be there and may hold a transaction; ask again later.
  static constexpr std::int16_t kBusy = -4;

  // The log of TableName (its extension replaced by ".tdbr" from table level 6, else ".rtr"
  // for a link table and ".tra" for others) on FileSystem. Touches no file.
  TVuvRedoLog(ZazFileSystem& FileSystem, const String& TableName, std::int16_t TableLevel, bool IsRel,
              std::int32_t RecordSize);
  // The file name such a log has, without making one.
  static String FileNameOf(const String& TableName, std::int16_t TableLevel, bool IsRel);
  ~TVuvRedoLog() override;
  TVuvRedoLog(const TVuvRedoLog&) = delete;
  TVuvRedoLog& operator=(const TVuvRedoLog&) = delete;

  // Creates the file (emptying an existing one), opened unshared, with its header.
  // 0, or the stream's negative code.
  std::int16_t NewFile();
  // Opens a log left on disk, unshared. A failure to open gives the stream's negative code;
  // a file that is not a complete log (wrong magic, a trailer or size that does not fit,
  // a cut-off action) gives -1 and is never rolled back; a file shorter than the header gives
  // kHeaderless; a log that opened but could not be read gives kUnreadable; a file system
  // too busy to open it gives kBusy.
  std::int16_t Open();

  // Append one action. A log that cannot be written raises EVuvEngine 3 ("Error while
  // writing to file"), so the modification that wanted the log fails instead of running
  // without it; the log keeps its last complete action.
  void LogInsert(std::int32_t RecordNo);
  void LogUpdate(std::int32_t RecordNo, const void* RecBuffer, const TVuvBlobDataList& BlobDataList);
  void LogDelete(std::int32_t RecordNo, const void* RecBuffer, const TVuvBlobDataList& BlobData);

  // Reads the record action in front of the position, with the blob entries written after
  // it; false when there is none. A read failure raises EVuvEngine 2.
  bool ReadPriorAction();

  // What a rollback undid: the actions from position From to the end, which wrote the records
  // RecordNos, whose contents then gave Fingerprint.
  struct TUndoneMark {
    std::int64_t From = HeaderSize;
    std::uint64_t Fingerprint = 0;
    std::vector<std::int32_t> RecordNos;
  };
  // Writes the mark after the actions (in place of an earlier one) and syncs the log: 0, or a
  // negative code when it is not on the disk.
  std::int16_t WriteMark(const TUndoneMark& Mark);
  // The mark found by Open, until forgotten; nullptr when there is none.
  const TUndoneMark* Mark() const { return FMark ? &*FMark : nullptr; }
  void ForgetMark() { FMark.reset(); }

  // Cuts the file at Position (the end of the actions still to be undone) and makes it the
  // position of the next action: 0, or the stream's negative code (the file is then unchanged
  // or cut, never longer than before).
  std::int16_t Cut(std::int64_t Position);
  // Moves the reading position back to a position read before (its end after Open), so that
  // the log can be read again: a rollback first reads it through to check every action.
  void SetPosition(std::int64_t Position) { FPosition = Position; }

  void Close();
  // Closes and deletes the file.
  void Erase();
  // Writes the logged actions through to the disk, so that they are there before the pages
  // they undo; false when that fails.
  bool syncToDisk();

  // Batched logging: actions are kept in memory and written together, with the same bytes,
  // when the owner writes its pages (WritePending, before the pages), syncs, reads the log
  // back, marks, cuts or closes it, and whenever more than kPendingLimit bytes wait. An action
  // whose own write fails there is refused as without batching; a failed WritePending keeps
  // the waiting actions and the file as it was. Off by default.
  void SetBatched(bool Value) { FBatched = Value; }
  // Writes the waiting actions; false when they could not be written (they stay waiting).
  bool WritePending();
  static constexpr std::size_t kPendingLimit = 256 * 1024;

  TVuvTableActionKind LastActionKind() const { return FLastActionKind; }
  std::int32_t LastActionRecordNo() const { return FLastActionRecordNo; }
  const std::uint8_t* LastActionRecBuffer() const { return FLastActionRecBuffer.data(); }
  const TVuvBlobDataList& LastActionBlobs() const { return FLastActionBlobs; }
  const String& FileName() const { return FFileName; }
  std::int64_t Position() const { return FPosition; }

 private:
  void Append(TVuvTableActionKind Kind, std::int32_t RecordNo, const void* RecBuffer, const TVuvBlobDataList* Blobs);
  // Reads N bytes at Ab or raises EVuvEngine 2.
  void ReadExactly(std::int64_t Ab, std::int32_t N, void* V);
  // Walks the whole chain of trailers from End back to the header; Boundary (when not 0) must
  // be the start of an action on the way.
  bool ChainIsSound(std::int64_t End, std::int64_t Boundary = 0);
  // Reads a mark that ends at End into FMark and answers where it starts; 0 when the entry
  // there is no mark.
  std::int64_t ReadMark(std::int64_t End);
  // Encodes an action with its blob entries at the end of Out.
  void Encode(std::vector<std::uint8_t>& Out, TVuvTableActionKind Kind, std::int32_t RecordNo, const void* RecBuffer,
              const TVuvBlobDataList* Blobs) const;

  std::unique_ptr<ZazFileSystemVuvStream> FLogFile;
  std::int32_t FRecordSize;
  std::int64_t FPosition = HeaderSize;
  // The end of the actions (a mark lies behind it).
  std::int64_t FEnd = HeaderSize;
  // Batched: the actions not yet written, which belong in the file from FWritten on.
  bool FBatched = false;
  std::vector<std::uint8_t> FPending;
  std::int64_t FWritten = HeaderSize;
  std::optional<TUndoneMark> FMark;
  // A read of Open's failed.
  bool FReadFailed = false;
  // Reads N bytes at Ab for Open; false (FReadFailed set) when they could not be read.
  bool openRead(std::int64_t Ab, std::int32_t N, void* V);
  TVuvTableActionKind FLastActionKind = takInsert;
  std::int32_t FLastActionRecordNo = 0;
  std::vector<std::uint8_t> FLastActionRecBuffer;
  TVuvBlobDataList FLastActionBlobs;
  String FFileName;
};
