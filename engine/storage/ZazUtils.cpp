/*
 * Gives the engine its small shared helpers, keeping no state of its own: the clock, the last
 * error and the locale settings live in the layers below. Path helpers that split or join names
 * work on text alone and answer with forward slashes, while those that touch the disk hand the
 * text on to the operating-system layer. Stream texts pass through two shared routines for the
 * code units, each caller first reading or writing the count. Values are assembled byte by byte,
 * so the stored form does not depend on the host's byte order.
 */
#include "engine/storage/ZazUtils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/os/OsError.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsPath.h"
#include "platform/rtl/SyncObjs.h"

// ---------------------------------------------------------------------------------------
// GUIDs, numbers, preconditions, time

void SetNullGuid(TGUID& Guid) { std::memset(&Guid, 0, sizeof Guid); }
void SetMaxGuid(TGUID& Guid) { std::memset(&Guid, 0xFF, sizeof Guid); }

int CompareGuids(const TGUID& A, const TGUID& B) {
  auto cmp = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int c = cmp(A.D1, B.D1)) return c;
  if (int c = cmp(A.D2, B.D2)) return c;
  if (int c = cmp(A.D3, B.D3)) return c;
  // The second byte weighs more than the first here: bytes 02 01 make 0x0102 and bytes 01 02 make
  // 0x0201, so the former sorts lower. Stored or sorted GUIDs rely on this exact order.
  uint16_t a89 = static_cast<uint16_t>(A.D4[0] | (A.D4[1] << 8));
  uint16_t b89 = static_cast<uint16_t>(B.D4[0] | (B.D4[1] << 8));
  if (int c = cmp(a89, b89)) return c;
  for (int i = 7; i >= 2; --i)
    if (int c = cmp(A.D4[i], B.D4[i])) return c;
  return 0;
}

// The tolerance is relative to the sum of both magnitudes. With Digits 3, T is about 0.001: 100
// and 100.1 give 0.1 / 200.1, about 0.0005, and match; 100 and 101 give 1 / 201, about 0.005, and
// differ. A NaN on either side fails both comparisons and gives false.
bool SameDoubleWithin(int16_t Digits, double A, double B) {
  const float t = std::pow(10.0f, -static_cast<float>(Digits));
  const double sum = std::fabs(A) + std::fabs(B);
  // Also keeps two zeros from reaching the division below, where the sum would be 0.
  if (sum <= t) return true;
  return std::fabs(A - B) / sum <= t;
}

void storage::invariantBroken(const char* Condition, const char* File, int Line) {
  std::fprintf(stderr, "%s:%d: engine invariant broken: %s\n", File, Line, Condition);
  std::abort();
}

void CheckPrecondition(bool Condition, const String& Msg) {
  if (!Condition) throw EdwPreconditionFailed(Msg);
}

uint32_t TickCount() { return rtl::clock().tickCount(); }
uint32_t CoarseTickCount() {
  // A replaced clock must answer here too, or these stamps could not be compared with TickCount.
  if (!rtl::systemClockInForce()) return rtl::clock().tickCount();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  // Milliseconds on the base of GetTickCount (CLOCK_MONOTONIC), wrapping alike.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
void SleepMilliseconds(uint32_t Milliseconds) { rtl::clock().sleep(Milliseconds); }
void WaitMilliseconds(uint32_t Milliseconds) { rtl::clock().sleep(Milliseconds); }

// ---------------------------------------------------------------------------------------
// Paths

namespace {

String slashes(std::u16string_view p) {
  String r(p);
  for (auto& c : r)
    if (c == u'\\') c = u'/';
  return r;
}

}  // namespace

String ExtractDirectory(std::u16string_view Path) {
  String p = slashes(Path);
  size_t sep = p.rfind(u'/');
  if (sep == String::npos) return String();
  // The separator stays when it is the first character or follows another one: "//x" gives "//"
  // and "a//b" gives "a//". A path that ends in a separator loses just that: "/dir/" gives "/dir".
  if (sep == 0 || p[sep - 1] == u'/') return p.substr(0, sep + 1);
  return p.substr(0, sep);
}

bool IsAbsolutePath(std::u16string_view Path) { return !Path.empty() && (Path[0] == u'/' || Path[0] == u'\\'); }

String ExpandPathRelativeTo(std::u16string_view Base, std::u16string_view FileName) {
  if (FileName.empty()) return IncludeTrailingPathDelimiter(slashes(Base));
  if (IsAbsolutePath(FileName)) return slashes(FileName);  // Base plays no part
  const auto isSeparator = [](char16_t c) { return c == u'/' || c == u'\\'; };
  // Only a dot or two dots followed by a separator count, so ".hidden" and a bare ".." are joined
  // like usual names. Each size test comes before the index it protects.
  const bool dotted = FileName[0] == u'.' && FileName.size() >= 2 &&
                      (isSeparator(FileName[1]) || (FileName[1] == u'.' && FileName.size() >= 3 && isSeparator(FileName[2])));
  if (!dotted) {
    // The usual name, neither "./" nor "../" first: the base, a separator unless the base
    // ends with one (or is empty), and the name, made in one string (every file the engine
    // opens comes this way).
    const bool separate = !Base.empty() && !isSeparator(Base.back());
    String r;
    r.reserve(Base.size() + (separate ? 1 : 0) + FileName.size());
    r.append(Base);
    if (separate) r.push_back(u'/');
    r.append(FileName);
    for (char16_t& c : r)
      if (c == u'\\') c = u'/';
    return r;
  }
  String name = slashes(FileName);
  String base = slashes(Base);
  // Only leading steps are resolved; dots further inside the name stay. Base "/a/b" with "../../c"
  // goes to "/a", then "/", and gives "/c". Further "../" steps leave a base of "/" as it is,
  // while a relative base such as "x" becomes empty and the name is returned alone.
  while (true) {
    if (name.rfind(u"./", 0) == 0) {
      name.erase(0, 2);
    } else if (name.rfind(u"../", 0) == 0) {
      name.erase(0, 3);
      // Drop one level of Base (a trailing separator does not count as a level).
      if (base.size() > 1 && base.back() == u'/') base.pop_back();
      base = ExtractDirectory(base);
    } else {
      break;
    }
  }
  if (base.empty()) return name;
  if (base.back() == u'/') return base + name;
  return base + u"/" + name;
}

bool IsExistingDirectory(std::u16string_view Path) { return !Path.empty() && os::directoryExists(String(Path)); }

bool IsExistingFile(std::u16string_view FileName) { return !FileName.empty() && os::fileExists(String(FileName)); }

// Calls itself for the parent first: for "/a/b/c" with only "/a" present, "/a/b" is made before
// "c". Folders already made stay when a later one fails.
bool ForcePathExists(std::u16string_view Directory) {
  String d = slashes(Directory);
  while (d.size() > 1 && d.back() == u'/') d.pop_back();
  if (d.empty() || d == u"/" || IsExistingDirectory(d)) return true;
  String parent = ExtractDirectory(d);
  // A single relative name has no parent and is made directly.
  if (!parent.empty() && parent != d && !ForcePathExists(parent)) return false;
  // Another process may have made it meanwhile.
  return os::createDir(d) || IsExistingDirectory(d);
}

String ExtractFileBaseName(std::u16string_view FileName) {
  String dir, base, ext;
  SplitFileName(FileName, dir, base, ext);
  return base;
}

// Only the last dot of the name part counts: "/d/a.tar.gz" splits into "/d/", "a.tar" and ".gz",
// "/v1.2/data" has no extension, and ".profile" is all extension with an empty base. The input is
// copied before the results are written, so it may view one of them.
void SplitFileName(std::u16string_view FileName, String& Dir, String& Base, String& Ext) {
  String p = slashes(FileName);
  size_t sep = p.rfind(u'/');
  Dir = sep == String::npos ? String() : p.substr(0, sep + 1);
  String name = sep == String::npos ? p : p.substr(sep + 1);
  size_t dot = name.rfind(u'.');
  if (dot == String::npos) {
    Base = name;
    Ext.clear();
  } else {
    Base = name.substr(0, dot);
    Ext = name.substr(dot);
  }
}

// Any directory and extension in Name are dropped, and Ext must bring its own dot: "/db",
// "old/t.dat" and ".idx" give "/db/t.idx".
String BuildFileName(std::u16string_view Dir, std::u16string_view Name, std::u16string_view Ext) {
  String dir = slashes(Dir);
  if (!dir.empty() && dir.back() != u'/') dir.push_back(u'/');
  return dir + ExtractFileBaseName(Name) + String(Ext);
}

namespace {

// Deletes the entries of Dir (a resolved path), the folders among them only when Recursive;
// Shown is Dir as the caller spelt it, for the messages.
void deleteContents(const String& dir, const String& shown, bool recursive) {
  struct Entry {
    String name;
    bool folder;
  };
  // The entries are gathered and the search closed before anything is deleted, so the listing does
  // not change while it is read and no search stays open during the recursion.
  std::vector<Entry> entries;
  os::SearchRec rec;
  for (bool found = os::findFirst(dir + u"/*", os::faAnyFile, rec); found; found = os::findNext(rec)) {
    // This also leaves out "." and "..", which would lead the recursion back into this folder or
    // up into its parent.
    if (rec.Name.empty() || rec.Name[0] == u'.') continue;  // hidden entries
    // A link is removed as a link, never followed, whatever it points to.
    entries.push_back({rec.Name, (rec.Attr & os::faDirectory) != 0 && (rec.Attr & os::faSymLink) == 0});
  }
  os::findClose(rec);
  for (const Entry& e : entries) {
    const String full = dir + u"/" + e.name;
    const String fullShown = shown + u"/" + e.name;
    if (!e.folder) {
      os::clearReadOnly(full);
      // The first failure ends the whole run; entries deleted before it stay deleted.
      if (!os::deleteFile(full)) throw Exception(Format(u"Cannot delete file \"%s\".", {fullShown}));
    } else if (recursive) {
      deleteContents(full, fullShown, true);
      if (!os::removeDir(full)) throw Exception(Format(u"Cannot remove directory \"%s\".", {fullShown}));
    }
  }
}

}  // namespace

bool DeleteDirectoryTree(std::u16string_view Dir, bool Recursive) {
  // A relative path would depend on the process's current directory, so it is refused before
  // anything is looked up.
  if (Dir.empty() || !IsAbsolutePath(Dir)) return false;
  String d = slashes(Dir);
  // Whatever the spelling ("/", "//", "/..", "/tmp/../") or the links on the way, the root is
  // never emptied.
  if (ExpandFileName(d) == u"/") return false;
  const String resolved = os::resolvedPath(d);
  // Deletion works on the resolved path, so when Dir is itself a link the contents of its target
  // go; the caller's spelling serves only the messages.
  if (resolved.empty() || resolved == u"/" || !os::directoryExists(resolved)) return false;
  while (d.size() > 1 && d.back() == u'/') d.pop_back();
  deleteContents(resolved, d, Recursive);
  return true;
}

// ---------------------------------------------------------------------------------------
// Open files

int64_t GetFileSize64(int Handle) {
  // Cleared first so that a number found afterwards belongs to this call. A negative size without
  // an error number is returned as it is.
  os::setLastError(0);
  int64_t size = os::fileSize(Handle);
  if (size < 0) {
    int e = os::lastError();
    if (e != 0) throw Exception(Format(u"Windows cannot determine file size (%d).", {e}));
  }
  return size;
}

bool SetFileSize64(int Handle, int64_t Size) { return Size >= 0 && os::fileTruncate(Handle, Size); }

// An empty or reversed range answers false without reaching the operating system. Start 100 and
// End 110 lock 10 bytes, 100 to 109.
bool LockFileRange(int Handle, uint32_t Start, uint32_t End) {
  return End > Start && os::lockRange(Handle, Start, static_cast<int64_t>(End) - Start);
}

bool UnlockFileRange(int Handle, uint32_t Start, uint32_t End) {
  return End > Start && os::unlockRange(Handle, Start, static_cast<int64_t>(End) - Start);
}

int SystemLastError() { return os::lastError(); }
void SetSystemLastError(int Code) { os::setLastError(Code); }

// ---------------------------------------------------------------------------------------
// Streams

uint16_t ReadStreamWord(TStream& Stream) {
  uint8_t b[2];
  Stream.ReadBuffer(b, 2);
  // The low byte comes first: bytes 34 12 read as 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void WriteStreamByte(TStream& Stream, uint8_t Value) { Stream.WriteBuffer(&Value, 1); }

void WriteStreamWord(TStream& Stream, uint16_t Value) {
  uint8_t b[2] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)};
  Stream.WriteBuffer(b, 2);
}

void WriteStreamInt32(TStream& Stream, int32_t Value) {
  // Shifting the unsigned form gives the two's complement bytes: -2 is written as FE FF FF FF.
  uint32_t v = static_cast<uint32_t>(Value);
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  Stream.WriteBuffer(b, 4);
}

namespace {

int32_t readInt32(TStream& Stream) {
  uint8_t b[4];
  Stream.ReadBuffer(b, 4);
  // Each byte is widened to unsigned before its shift, since a high byte of 0x80 or more would not
  // fit a signed int at 24 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

String readUnits(TStream& Stream, int64_t count) {
  // A count larger than what the stream still holds is damage, not a reason to allocate.
  int64_t left = Stream.Size() - Stream.Position();
  // The count is in code units of two bytes: 10 units need 20 bytes, so 12 bytes left raises.
  // Callers pass at most a 32-bit count, so the doubling cannot overflow.
  if (count * 2 > left) throw EReadError(u"Stream read error");
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
  Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  String s(static_cast<size_t>(count), u'\0');
  for (int64_t i = 0; i < count; ++i) s[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

void writeUnits(TStream& Stream, std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

String ReadStreamText16(TStream& Stream) { return readUnits(Stream, ReadStreamWord(Stream)); }

void WriteStreamText16(TStream& Stream, std::u16string_view Text) {
  // Checked before the count is written, so a refusal leaves the stream untouched; the cast alone
  // would turn 65536 into 0.
  if (Text.size() > 0xFFFF) throw EWriteError(u"Text too long for a 16-bit length");
  WriteStreamWord(Stream, static_cast<uint16_t>(Text.size()));
  writeUnits(Stream, Text);
}

String ReadStreamText32(TStream& Stream) {
  int32_t n = readInt32(Stream);
  return n <= 0 ? String() : readUnits(Stream, n);
}

void WriteStreamText32(TStream& Stream, std::u16string_view Text) {
  if (Text.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError(u"Text too long for a 32-bit length");
  WriteStreamInt32(Stream, static_cast<int32_t>(Text.size()));
  writeUnits(Stream, Text);
}

String ReadStreamFixedText(TStream& Stream, int32_t N) {
  String s = ReadStreamText16(Stream);
  // N must be the one the field was written with, or the next read starts at the wrong place. With
  // N 10 and "abc", 2 + 6 bytes are read and 14 skipped, 22 in all.
  int64_t pad = static_cast<int64_t>(N) - static_cast<int64_t>(s.size());
  if (pad > 0) Stream.Seek(pad * 2, soFromCurrent);
  return s;
}

// The field takes 2 + 2 * N bytes whatever the text's length; a negative N counts as 0 and leaves
// just a zero count.
void WriteStreamFixedText(TStream& Stream, std::u16string_view Text, int32_t N) {
  if (N < 0) N = 0;
  if (Text.size() > static_cast<size_t>(N)) Text = Text.substr(0, static_cast<size_t>(N));
  WriteStreamText16(Stream, Text);
  std::vector<uint8_t> zeros((static_cast<size_t>(N) - Text.size()) * 2, 0);
  Stream.WriteBuffer(zeros.data(), static_cast<int64_t>(zeros.size()));
}

// ---------------------------------------------------------------------------------------
// Locale

char16_t CurrentDecimalSeparator() { return FormatSettings().DecimalSeparator; }

String SystemLongDayName(int Day) {
  if (Day < 1 || Day > 7) return String();
  return FormatSettings().LongDayNames[Day - 1];
}

String SystemShortDateFormat() { return FormatSettings().ShortDateFormat; }
String SystemShortTimeFormat() { return FormatSettings().ShortTimeFormat; }
String SystemLongTimeFormat() { return FormatSettings().LongTimeFormat; }

TFormatSettings LocaleFormatSettings(uint32_t LocaleId) {
  switch (LocaleId) {
    case 1038:
      return TFormatSettings::Hungarian();
    case 1033:
    case 2057: {
      // Starting from the invariant settings keeps the process's own locale out of these two; 2057
      // changes only the currency sign and the short date and keeps the invariant time formats.
      TFormatSettings s = TFormatSettings::Invariant();
      s.CurrencyString = LocaleId == 1033 ? u"$" : u"\u00A3";
      if (LocaleId == 1033) {
        s.ShortDateFormat = u"M/d/yyyy";
        s.ShortTimeFormat = u"h:mm AMPM";
        s.LongTimeFormat = u"h:mm:ss AMPM";
      } else {
        s.ShortDateFormat = u"dd/MM/yyyy";
      }
      return s;
    }
    default:
      return FormatSettings();
  }
}
