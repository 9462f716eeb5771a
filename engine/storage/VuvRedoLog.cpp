#include "engine/storage/VuvRedoLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazMemory.h"

namespace {

// The highest column number a blob entry may carry; a larger one marks a damaged log.
constexpr std::int32_t kMaxColumnNo = 32767;
constexpr std::uint8_t kLogMode = fmOpenReadWrite | fmShareExclusive;

void putInt32(std::vector<std::uint8_t>& out, std::int32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  ZazMemory::WriteInt32(out.data(), static_cast<std::int32_t>(at), v);
}

void putInt64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t getInt64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

// A mark: the head, Int64 From, UInt64 fingerprint, then its record numbers.
constexpr std::int32_t kMarkFixed = 5 + 16;

// Whether a body of Length bytes of the kind, with the number read after it, can be an
// action of a log with this record size.
bool bodyFits(std::uint8_t kind, std::int32_t number, std::int32_t length, std::int32_t recordSize) {
  switch (kind) {
    case takInsert: return length == 5;
    case takUpdate:
    case takDelete: return length == 5 + recordSize;
    case takBlob: return number >= 1 && number <= kMaxColumnNo;
    case takWideMemo: return number >= 1 && number <= kMaxColumnNo && (length - 5) % 2 == 0;
    default: return false;
  }
}

}  // namespace

TVuvRedoLog::TVuvRedoLog(ZazFileSystem& FileSystem, const String& TableName, std::int16_t TableLevel, bool IsRel,
                         std::int32_t RecordSize)
    : FLogFile(std::make_unique<ZazFileSystemVuvStream>(FileSystem)),
      FRecordSize(RecordSize < 0 ? 0 : RecordSize),
      FLastActionRecBuffer(static_cast<std::size_t>(FRecordSize)) {
  FFileName = FileNameOf(TableName, TableLevel, IsRel);
}

String TVuvRedoLog::FileNameOf(const String& TableName, std::int16_t TableLevel, bool IsRel) {
  return ChangeFileExt(TableName, TableLevel >= 6 ? u".tdbr" : (IsRel ? u".rtr" : u".tra"));
}

TVuvRedoLog::~TVuvRedoLog() { Close(); }

std::int16_t TVuvRedoLog::NewFile() {
  const std::int16_t r = FLogFile->Rewrite(FFileName, kLogMode, lfrUserAndGroup);
  if (r < 0) return r;
  std::uint8_t header[HeaderSize] = {};
  ZazMemory::WriteInt32(header, 0, static_cast<std::int32_t>(Magic));
  const std::int16_t w = FLogFile->WriteNBytes(0, HeaderSize, header, false);
  if (w < 0) return w;
  FPosition = FEnd = FWritten = HeaderSize;
  FPending.clear();
  FMark.reset();
  return 0;
}

bool TVuvRedoLog::openRead(std::int64_t Ab, std::int32_t N, void* V) {
  if (FLogFile->ReadNBytes(Ab, N, V, false) >= 0) return true;
  FReadFailed = true;
  return false;
}

std::int16_t TVuvRedoLog::Open() {
  const std::int16_t r = FLogFile->Reset(FFileName, kLogMode);
  if (r < 0) return r == -9 ? kBusy : r;  // 9: the stream's lock conflict, the file system busy
  FReadFailed = false;
  const std::int64_t size = FLogFile->Size();
  // A size that cannot be read is no short file and no foreign one: the log may hold a
  // transaction to undo, so it counts as unreadable and stays.
  if (size < 0) return kUnreadable;
  if (size < HeaderSize) return kHeaderless;
  std::uint8_t header[HeaderSize];
  if (!openRead(0, HeaderSize, header)) return kUnreadable;
  if (static_cast<std::uint32_t>(ZazMemory::ReadInt32(header, 0)) != Magic) return -1;
  FMark.reset();
  std::int64_t end = size;
  if (const std::int64_t markStart = ReadMark(size); markStart > 0) end = markStart;
  if (FReadFailed || !ChainIsSound(end, FMark ? FMark->From : 0)) {
    FMark.reset();
    return FReadFailed ? kUnreadable : -1;
  }
  FPosition = FEnd = FWritten = end;
  FPending.clear();
  return 0;
}

std::int64_t TVuvRedoLog::ReadMark(std::int64_t End) {
  if (End - HeaderSize < 4 + kMarkFixed) return 0;
  std::uint8_t trailer[4];
  if (!openRead(End - 4, 4, trailer)) return 0;
  const std::int32_t length = ZazMemory::ReadInt32(trailer, 0);
  if (length < kMarkFixed || length > End - 4 - HeaderSize) return 0;
  const std::int64_t start = End - 4 - length;
  std::uint8_t head[5];
  if (!openRead(start, 5, head)) return 0;
  const std::int32_t count = ZazMemory::ReadInt32(head, 1);
  if (head[0] != takUndone || count < 0 || (length - kMarkFixed) % 4 != 0 || (length - kMarkFixed) / 4 != count)
    return 0;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(length));
  if (!openRead(start, length, body.data())) return 0;
  TUndoneMark mark;
  mark.From = static_cast<std::int64_t>(getInt64(body.data() + 5));
  mark.Fingerprint = getInt64(body.data() + 13);
  // The undone actions lie between the header and the mark.
  if (mark.From < HeaderSize || mark.From > start) return 0;
  mark.RecordNos.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) mark.RecordNos[static_cast<std::size_t>(i)] = ZazMemory::ReadInt32(body.data(), kMarkFixed + 4 * i);
  FMark = std::move(mark);
  return start;
}

std::int16_t TVuvRedoLog::WriteMark(const TUndoneMark& Mark) {
  // The mark follows the actions in the file.
  if (!WritePending()) return -engine::errWriteFile;
  std::vector<std::uint8_t> out;
  out.push_back(takUndone);
  putInt32(out, static_cast<std::int32_t>(Mark.RecordNos.size()));
  putInt64(out, static_cast<std::uint64_t>(Mark.From));
  putInt64(out, Mark.Fingerprint);
  for (const std::int32_t n : Mark.RecordNos) putInt32(out, n);
  putInt32(out, static_cast<std::int32_t>(out.size()));
  std::int16_t r = FLogFile->WriteNBytes(FEnd, static_cast<std::int32_t>(out.size()), out.data(), false);
  // An earlier, longer mark must not leave its tail behind this one.
  if (r >= 0) r = FLogFile->Cut(FEnd + static_cast<std::int64_t>(out.size()));
  if (r >= 0 && !FLogFile->syncToDisk()) r = -engine::errWriteFile;
  return r < 0 ? r : 0;
}

bool TVuvRedoLog::ChainIsSound(std::int64_t End, std::int64_t Boundary) {
  std::int64_t pos = End;
  bool blobsPending = false;  // blob entries seen that still need their record action
  bool boundarySeen = Boundary == 0 || Boundary == End;
  while (pos > HeaderSize) {
    if (pos - HeaderSize < 4 + 5) return false;
    std::uint8_t trailer[4];
    if (!openRead(pos - 4, 4, trailer)) return false;
    const std::int32_t length = ZazMemory::ReadInt32(trailer, 0);
    if (length < 5 || length > pos - 4 - HeaderSize) return false;
    const std::int64_t start = pos - 4 - length;
    std::uint8_t head[5];
    if (!openRead(start, 5, head)) return false;
    const std::uint8_t kind = head[0];
    if (!bodyFits(kind, ZazMemory::ReadInt32(head, 1), length, FRecordSize)) return false;
    if (kind == takBlob || kind == takWideMemo)
      blobsPending = true;
    else if (kind == takInsert && blobsPending)
      return false;
    else
      blobsPending = false;
    pos = start;
    // A boundary lies before an action's blob entries, never between them and their action.
    if (pos == Boundary && !blobsPending) boundarySeen = true;
  }
  if (Boundary == HeaderSize) boundarySeen = true;
  return pos == HeaderSize && !blobsPending && boundarySeen;
}

void TVuvRedoLog::Encode(std::vector<std::uint8_t>& out, TVuvTableActionKind Kind, std::int32_t RecordNo,
                         const void* RecBuffer, const TVuvBlobDataList* Blobs) const {
  std::size_t start = out.size();
  out.push_back(Kind);
  putInt32(out, RecordNo);
  if (Kind != takInsert) {
    const auto* rec = static_cast<const std::uint8_t*>(RecBuffer);
    out.insert(out.end(), rec, rec + FRecordSize);
  }
  putInt32(out, static_cast<std::int32_t>(out.size() - start));
  if (Blobs) {
    for (const TVuvBlobData& blob : *Blobs) {
      if (blob.FieldNo <= 0) continue;
      start = out.size();
      const bool wide = !blob.WideData.empty();
      out.push_back(wide ? takWideMemo : takBlob);
      putInt32(out, blob.FieldNo);
      if (wide) {
        for (char16_t u : blob.WideData) {
          out.push_back(static_cast<std::uint8_t>(u & 0xFF));
          out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
      } else {
        out.insert(out.end(), blob.AnsiData.begin(), blob.AnsiData.end());
      }
      putInt32(out, static_cast<std::int32_t>(out.size() - start));
    }
  }
}

void TVuvRedoLog::Append(TVuvTableActionKind Kind, std::int32_t RecordNo, const void* RecBuffer,
                         const TVuvBlobDataList* Blobs) {
  if (FBatched) {
    const std::size_t begin = FPending.size();
    Encode(FPending, Kind, RecordNo, RecBuffer, Blobs);
    const auto size = static_cast<std::int64_t>(FPending.size() - begin);
    if (FPending.size() > kPendingLimit && !WritePending()) {
      // The action is refused; the ones before it keep waiting.
      FPending.resize(begin);
      throw EVuvEngine(engine::errWriteFile, FFileName);
    }
    FPosition += size;
    FEnd = FPosition;
    return;
  }
  // The action and its blob entries are assembled and written in one piece.
  std::vector<std::uint8_t> out;
  Encode(out, Kind, RecordNo, RecBuffer, Blobs);
  if (FLogFile->WriteNBytes(FPosition, static_cast<std::int32_t>(out.size()), out.data(), false) < 0) {
    // Whatever part of the action reached the file is cut off again, so that the log ends
    // with its last complete action.
    FLogFile->Cut(FPosition);
    throw EVuvEngine(engine::errWriteFile, FFileName);
  }
  FPosition += static_cast<std::int64_t>(out.size());
  FEnd = FPosition;
  FWritten = FPosition;
}

bool TVuvRedoLog::WritePending() {
  if (FPending.empty()) return true;
  const auto size = static_cast<std::int32_t>(FPending.size());
  if (FLogFile->WriteNBytes(FWritten, size, FPending.data(), false) < 0) {
    // Whatever part reached the file is cut off again: the file ends with the last action
    // written before.
    FLogFile->Cut(FWritten);
    return false;
  }
  FWritten += size;
  FPending.clear();
  return true;
}

bool TVuvRedoLog::syncToDisk() { return WritePending() && FLogFile->syncToDisk(); }

std::int16_t TVuvRedoLog::Cut(std::int64_t Position) {
  if (Position < HeaderSize) Position = HeaderSize;
  // The file is cut where the waiting actions begin at the latest; of those, the ones before
  // Position keep waiting.
  const std::int64_t inFile = std::min(Position, FWritten);
  const std::int16_t r = FLogFile->Cut(inFile);
  if (r >= 0) {
    FPending.resize(static_cast<std::size_t>(Position - inFile));
    FWritten = inFile;
    FPosition = FEnd = Position;
  }
  return r;
}

void TVuvRedoLog::LogInsert(std::int32_t RecordNo) { Append(takInsert, RecordNo, nullptr, nullptr); }

void TVuvRedoLog::LogUpdate(std::int32_t RecordNo, const void* RecBuffer, const TVuvBlobDataList& BlobDataList) {
  Append(takUpdate, RecordNo, RecBuffer, &BlobDataList);
}

void TVuvRedoLog::LogDelete(std::int32_t RecordNo, const void* RecBuffer, const TVuvBlobDataList& BlobData) {
  Append(takDelete, RecordNo, RecBuffer, &BlobData);
}

void TVuvRedoLog::ReadExactly(std::int64_t Ab, std::int32_t N, void* V) {
  if (N <= 0) return;
  // Bytes from FWritten on are the waiting actions in memory.
  const std::int64_t fromFile = std::clamp<std::int64_t>(FWritten - Ab, 0, N);
  if (fromFile > 0 && FLogFile->ReadNBytes(Ab, static_cast<std::int32_t>(fromFile), V, false) < 0)
    throw EVuvEngine(engine::errReadFile, FFileName);
  if (fromFile == N) return;
  const std::int64_t at = Ab + fromFile - FWritten;
  if (at < 0 || at + (N - fromFile) > static_cast<std::int64_t>(FPending.size()))
    throw EVuvEngine(engine::errReadFile, FFileName);
  std::memcpy(static_cast<std::uint8_t*>(V) + fromFile, FPending.data() + at, static_cast<std::size_t>(N - fromFile));
}

bool TVuvRedoLog::ReadPriorAction() {
  FLastActionBlobs.clear();
  bool blobsRead = false;
  for (;;) {
    if (FPosition <= HeaderSize) {
      if (blobsRead) throw EVuvEngine(engine::errReadFile, FFileName);  // blob entries without their action
      return false;
    }
    if (FPosition - HeaderSize < 4 + 5) throw EVuvEngine(engine::errReadFile, FFileName);
    std::uint8_t word[4];
    ReadExactly(FPosition - 4, 4, word);
    const std::int32_t length = ZazMemory::ReadInt32(word, 0);
    if (length < 1) return false;
    if (length < 5 || length > FPosition - 4 - HeaderSize) throw EVuvEngine(engine::errReadFile, FFileName);
    const std::int64_t start = FPosition - 4 - length;
    std::uint8_t head[5];
    ReadExactly(start, 5, head);
    const std::uint8_t kind = head[0];
    const std::int32_t number = ZazMemory::ReadInt32(head, 1);
    if (!bodyFits(kind, number, length, FRecordSize) || (kind == takInsert && blobsRead))
      throw EVuvEngine(engine::errReadFile, FFileName);
    FLastActionKind = static_cast<TVuvTableActionKind>(kind);
    FLastActionRecordNo = number;
    const std::int32_t dataLength = length - 5;
    if (kind == takBlob || kind == takWideMemo) {
      if (FLastActionBlobs.size() < static_cast<std::size_t>(number)) FLastActionBlobs.resize(number);
      TVuvBlobData& entry = FLastActionBlobs[static_cast<std::size_t>(number - 1)];
      entry.FieldNo = number;
      if (kind == takBlob) {
        entry.AnsiData.assign(static_cast<std::size_t>(dataLength), '\0');
        ReadExactly(start + 5, dataLength, entry.AnsiData.data());
      } else {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dataLength));
        ReadExactly(start + 5, dataLength, bytes.data());
        entry.WideData.resize(static_cast<std::size_t>(dataLength / 2));
        for (std::size_t i = 0; i < entry.WideData.size(); ++i)
          entry.WideData[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
      blobsRead = true;
      FPosition = start;
      continue;
    }
    if (kind != takInsert) ReadExactly(start + 5, FRecordSize, FLastActionRecBuffer.data());
    FPosition = start;
    return true;
  }
}

void TVuvRedoLog::Close() {
  // A log that stays on disk holds every action, as it would without batching.
  if (FLogFile->IsOpen()) WritePending();
  FPending.clear();
  FLogFile->Close();
}

void TVuvRedoLog::Erase() {
  FPending.clear();
  // The log goes while still open: closed first, it could be opened by another session, which
  // would take it for a dead writer's.
  if (FLogFile->Erase() >= 0) return;
  // Somebody else has it open (a copy, which shares it), which refuses the delete. Such a look
  // ends soon, so the delete is tried again for a short while; a log that still stays is
  // harmless, its mark tells the next rollback what is undone already.
  for (int attempt = 1; attempt < kEraseAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (FLogFile->Erase() >= 0) return;
  }
}
