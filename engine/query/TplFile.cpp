/*
 * Gives programs file objects over two kinds of stream: a disk file the object owns, or a named
 * memory stream held in one process-wide map. Reading, writing and the end test begin with
 * stream(), which picks the stream or raises the caller's error code. Disk reads go through a
 * private buffer that runs ahead of the stream, so a write first puts the stream back to where the
 * reader logically stands. Memory files are not buffered, since objects on the same name share one
 * stream and its position. The folder functions work on host paths and report failure by returning
 * false.
 */
#include "engine/query/TplFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/storage/VuvErrors.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsPath.h"
#include "platform/rtl/CodePages.h"

namespace fs = std::filesystem;

namespace {

// Even, so that full buffer fills from an even offset do not split a two-byte character.
constexpr std::size_t kReadBufferSize = 4096;

// Lock guards the map and the count, not the content or position of the streams, which are used
// after it is released.
struct MemoryFiles {
  std::mutex Lock;
  int Registrations = 0;
  // Keys are upper-cased names, so that a lookup ignores case.
  std::map<String, std::unique_ptr<TMemoryStream>> Streams;
};

MemoryFiles& memoryFiles() {
  static MemoryFiles files;
  return files;
}

String memoryKey(const String& Name) { return AnsiUpperCase(Name); }

unsigned codePageOf(TTplFileKind Kind) { return Kind == tfkOem ? rtl::cpOem : rtl::cpAnsi; }

// Auto is handled as plain UTF-16 here; the content is not examined to choose a kind.
bool isTwoByteKind(TTplFileKind Kind) { return Kind == tfkUnicode || Kind == tfkBinary || Kind == tfkAuto; }

[[noreturn]] void raiseRead() { throw EVuvEngine(engine::errReadFile, String()); }
[[noreturn]] void raiseWrite() { throw EVuvEngine(engine::errWriteFile, String()); }

// The native path of a path given to the program ("\" accepted), the case of existing parts
// resolved.
std::string hostPath(const String& Path) { return os::resolveCase(os::nativePath(Path)); }

bool isBlank(const String& Text) {
  return std::all_of(Text.begin(), Text.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

// Removes every entry of the folder: links and files are unlinked, folders emptied and
// removed. False when something stayed.
bool eraseContent(const fs::path& Folder) {
  std::error_code ec;
  bool all = true;
  std::vector<fs::path> entries;
  // The names are gathered before the first removal, so the folder does not change while it is
  // being iterated.
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return false;
  for (const fs::path& entry : entries) {
    // The status of the entry itself, not of a link's target: a link to a folder must reach the
    // unlink branch, or the recursion would empty the folder it points to.
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) {
      all = false;
      continue;
    }
    if (fs::is_directory(status)) {
      if (!eraseContent(entry) || ::rmdir(entry.c_str()) != 0) all = false;
    } else if (fs::is_symlink(status)) {
      if (::unlink(entry.c_str()) != 0) all = false;
    } else if (!os::deleteFile(rtl::fromUtf8(entry.native()))) {
      all = false;
    }
  }
  return all;
}

}  // namespace

// ---- Object ---------------------------------------------------------------------------------

TTplFileObject::TTplFileObject(TTplClass* FileClass, TTplFileKind Kind, std::unique_ptr<TStream> Stream)
    : TTplObject(FileClass), FKind(Kind), FStream(std::move(Stream)), FClosed(FStream == nullptr) {}

// FStream stays null and FClosed false; stream() tells the two kinds of object apart by
// FIsMemoryFile.
TTplFileObject::TTplFileObject(TTplClass* FileClass, TTplFileKind Kind, const String& MemoryFileName)
    : TTplObject(FileClass), FKind(Kind), FMemoryFileName(MemoryFileName), FIsMemoryFile(true) {}

TTplFileObject::~TTplFileObject() = default;

std::unique_ptr<TTplFileObject> TTplFileObject::CreateFile(TTplClass* TplClass, const String& FilePath,
                                                           TTplFileKind Kind) {
  return std::make_unique<TTplFileObject>(TplClass, Kind, std::make_unique<TFileStream>(FilePath, fmCreate));
}

std::unique_ptr<TTplFileObject> TTplFileObject::OpenFile(TTplClass* TplClass, const String& FilePath,
                                                         TTplFileKind Kind, std::uint16_t Mode) {
  // Share flags added to the mode make it larger than the read-write mode and are refused as well.
  if (Mode > fmOpenReadWrite)
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {FilePath, String(u"Invalid access mode")}));
  return std::make_unique<TTplFileObject>(TplClass, Kind, std::make_unique<TFileStream>(FilePath, Mode));
}

std::unique_ptr<TTplFileObject> TTplFileObject::OpenMemoryFile(TTplClass* TplClass, const String& FileName,
                                                               TTplFileKind Kind, std::uint16_t) {
  // The name is not looked up here, so one that is not registered shows only at the first
  // operation, as an engine error.
  return std::make_unique<TTplFileObject>(TplClass, Kind, FileName);
}

TMemoryStream* TTplFileObject::FindMemoryFile(const String& FileName) {
  MemoryFiles& files = memoryFiles();
  const std::lock_guard<std::mutex> guard(files.Lock);
  const auto it = files.Streams.find(memoryKey(FileName));
  // The map keeps ownership; the pointer is good only until the memory files are cleared, so it is
  // fetched anew for each operation rather than stored.
  return it != files.Streams.end() ? it->second.get() : nullptr;
}

void TTplFileObject::CreateMemoryFile(const String&) {}

void TTplFileObject::EraseAllMemoryFiles() {
  MemoryFiles& files = memoryFiles();
  const std::lock_guard<std::mutex> guard(files.Lock);
  // The registration count is left as it is.
  files.Streams.clear();
}

TStream* TTplFileObject::stream(std::int16_t ErrorCode) {
  TStream* s = nullptr;
  if (!FClosed) s = FIsMemoryFile ? FindMemoryFile(FMemoryFileName) : FStream.get();
  if (s == nullptr) throw EVuvEngine(ErrorCode, String());
  return s;
}

bool TTplFileObject::readByte(TStream& Stream, std::uint8_t& Byte) {
  if (FIsMemoryFile) return Stream.Read(&Byte, 1) == 1;
  // An equal position and length mean an empty buffer, which is also the state after dropBuffer
  // and Close. The buffer gets its memory at the first disk read, so an object that only writes
  // never allocates it.
  if (FBufferPos == FBufferLen) {
    if (FBuffer.size() != kReadBufferSize) FBuffer.resize(kReadBufferSize);
    const std::int64_t got = Stream.Read(FBuffer.data(), static_cast<std::int64_t>(FBuffer.size()));
    FBufferPos = 0;
    FBufferLen = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (FBufferLen == 0) return false;
  }
  Byte = FBuffer[FBufferPos++];
  return true;
}

void TTplFileObject::dropBuffer(TStream& Stream) {
  // With 4096 bytes buffered and 10 consumed, the stream moves back 4086 bytes, to the byte the
  // reader would get next.
  if (FBufferPos < FBufferLen) Stream.Seek(-static_cast<std::int64_t>(FBufferLen - FBufferPos), soFromCurrent);
  FBufferPos = FBufferLen = 0;
}

bool TTplFileObject::tryReadChar(TStream& Stream, char16_t& Char) {
  std::uint8_t first = 0;
  if (!readByte(Stream, first)) return false;
  if (!isTwoByteKind(FKind)) {
    Char = rtl::ansiCharToWide(first, codePageOf(FKind));
    return true;
  }
  std::uint8_t second = 0;
  // The end of the stream is normal before the first byte but an error between the two.
  if (!readByte(Stream, second)) raiseRead();
  // Low byte first: 0x41 then 0x01 gives 0x0141.
  Char = static_cast<char16_t>(first | (second << 8));
  return true;
}

bool TTplFileObject::IsEndOfFile() {
  TStream& s = *stream(engine::errReadFile);
  // The stream may already stand at its end while read-ahead bytes are still unread.
  if (FBufferPos < FBufferLen) return false;
  return s.Position() >= s.Size();
}

char16_t TTplFileObject::ReadChar() {
  TStream& s = *stream(engine::errReadFile);
  char16_t c = 0;
  if (!tryReadChar(s, c)) raiseRead();
  return c;
}

// At the end of the stream the result is empty, just as for an empty line, so callers tell them
// apart with IsEndOfFile.
String TTplFileObject::ReadLine() {
  TStream& s = *stream(engine::errReadFile);
  String line;
  char16_t c = 0;
  while (tryReadChar(s, c)) {
    if (c == u'\n') break;
    if (c == u'\r') {
      // A line feed right after belongs to this line end; anything else starts the next line.
      char16_t next = 0;
      if (!isTwoByteKind(FKind)) {
        std::uint8_t byte = 0;
        if (readByte(s, byte) && byte != '\n') {
          // The byte looked at is given back: a memory stream seeks, while a disk file steps back
          // in the buffer, which holds at least the byte just read. "a", CR, "b" thus gives "a",
          // and the next call starts at "b".
          if (FIsMemoryFile) s.Seek(-1, soFromCurrent);
          else --FBufferPos;
        }
      } else if (tryReadChar(s, next) && next != u'\n') {
        if (FIsMemoryFile) s.Seek(-2, soFromCurrent);
        else FBufferPos -= 2;
      }
      break;
    }
    line.push_back(c);
  }
  return line;
}

void TTplFileObject::WriteString(const String& Str) {
  TStream& s = *stream(engine::errWriteFile);
  // Checked after stream(), so an empty text on a closed object still raises.
  if (Str.empty()) return;
  if (!FIsMemoryFile) dropBuffer(s);
  std::int64_t written = 0;
  std::int64_t size = 0;
  if (isTwoByteKind(FKind)) {
    std::vector<std::uint8_t> bytes(Str.size() * 2);
    for (std::size_t i = 0; i < Str.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(Str[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(Str[i] >> 8);
    }
    size = static_cast<std::int64_t>(bytes.size());
    written = s.Write(bytes.data(), size);
  } else {
    const AnsiString bytes = rtl::stringToAnsi(Str, codePageOf(FKind));
    size = static_cast<std::int64_t>(bytes.size());
    written = s.Write(bytes.data(), size);
  }
  if (written != size) raiseWrite();
}

void TTplFileObject::WriteLine(const String& Line) {
  WriteString(Line);
  WriteString(u"\r\n");
}

void TTplFileObject::Close() {
  FStream.reset();
  FBufferPos = FBufferLen = 0;
  FClosed = true;
}

// ---- Folders ----------------------------------------------------------------------------------

bool TTplFileObject::CreateDirectory(const String& DirPath) {
  if (DirPath.empty() || isBlank(DirPath)) return false;
  std::error_code ec;
  const fs::path path(hostPath(DirPath));
  fs::create_directories(path, ec);
  // Asks whether the folder exists, because create_directories also returns false when it was
  // already there.
  return fs::is_directory(path, ec);
}

bool TTplFileObject::DirectoryExists(const String& DirPath) { return os::directoryExists(DirPath); }

bool TTplFileObject::FileExists(const String& FilePath) { return os::fileExists(FilePath); }

bool TTplFileObject::EraseFile(const String& FilePath) { return os::deleteFile(FilePath); }

bool TTplFileObject::EraseDirectory(const String& DirectoryPath, bool Recursively) {
  if (DirectoryPath.empty() || isBlank(DirectoryPath)) return false;
  std::error_code ec;
  const fs::path path(hostPath(DirectoryPath));
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_directory(status)) return false;
  // Links and dot parts are resolved, so the comparisons below see the real location.
  const fs::path target = fs::canonical(path, ec);
  if (ec || target == target.root_path()) return false;
  // Neither the current folder nor a folder above it.
  const fs::path current = fs::canonical(fs::current_path(ec), ec);
  if (!ec) {
    auto t = target.begin();
    auto c = current.begin();
    // Compares whole path parts. For target /a/b and current folder /a/b/c the target runs out
    // first and is refused; /a/bc differs at its second name and passes.
    for (; t != target.end() && c != current.end() && *t == *c; ++t, ++c) {
    }
    if (t == target.end()) return false;
  }
  if (Recursively) {
    // The result can be ignored: rmdir fails on a folder that still holds something, and that
    // decides the answer.
    eraseContent(target);
    std::this_thread::yield();
  }
  return ::rmdir(target.c_str()) == 0;
}

namespace query {

void registerTplFiles() {
  MemoryFiles& files = memoryFiles();
  const std::lock_guard<std::mutex> guard(files.Lock);
  if (files.Registrations++ == 0) files.Streams[memoryKey(u"RamText")] = std::make_unique<TMemoryStream>();
}

void unregisterTplFiles() {
  MemoryFiles& files = memoryFiles();
  const std::lock_guard<std::mutex> guard(files.Lock);
  // A surplus call leaves the count at zero instead of taking it below.
  if (files.Registrations == 0) return;
  if (--files.Registrations == 0) files.Streams.clear();
}

}  // namespace query
