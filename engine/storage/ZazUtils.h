#pragma once
// The engine's free helpers: releasing objects, GUIDs, floating-point tolerance,
// preconditions, the tick count and sleeping, path names, files and directories,
// length-prefixed texts in streams, and the locale's formats.
//
// Paths: "/" separates; a "\" in a path is taken as "/", and results use "/". An absolute
// path begins with "/"; there are no drive letters.

#include <cstdint>
#include <memory>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/SysUtils.h"

// Raised by CheckPrecondition.
class EdwPreconditionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Destroys the object held by Obj (nothing when nil) and sets Obj to nil; answers 0.
template <class T>
int FreeObjectAndNil(T*& Obj) {
  T* o = Obj;
  Obj = nullptr;
  delete o;
  return 0;
}
template <class T>
int FreeObjectAndNil(std::unique_ptr<T>& Obj) {
  Obj.reset();
  return 0;
}
// The engine's common way of releasing owned fields: the same as FreeObjectAndNil.
template <class T>
int FreeAndClear(T& Obj) {
  return FreeObjectAndNil(Obj);
}

// GUIDs: all bytes 0 (the smallest under CompareGuids) / all bytes 255 (the largest).
void SetNullGuid(TGUID& Guid);
void SetMaxGuid(TGUID& Guid);
// -1, 0 or 1: D1, D2, D3 unsigned, then bytes 8 and 9 as one little-endian 16-bit value,
// then bytes 15, 14, 13, 12, 11 and 10; the first difference decides.
int CompareGuids(const TGUID& A, const TGUID& B);

// True when |A| + |B| <= T or |A - B| / (|A| + |B|) <= T, with T = 10^-Digits in single
// precision.
bool SameDoubleWithin(int16_t Digits, double A, double B);
// Value when negative, else 0.
inline int32_t NegativeOrZero(int32_t Value) { return Value < 0 ? Value : 0; }
// Raises EdwPreconditionFailed with Msg when Condition is false.
void CheckPrecondition(bool Condition, const String& Msg);
inline void DebugPrecondition(bool, const String&) {}

// Internal invariants of the engine's own structures (a page held while it is read, counts
// that fit their page, chains in order), checked in debug builds only: a broken one is a fault
// of the engine, reported with its place and aborted at once. Damaged files never reach them:
// they raise engine errors in every build.
#ifdef NDEBUG
#define VUV_INVARIANT(Condition) static_cast<void>(0)
#else
#define VUV_INVARIANT(Condition) \
  ((Condition) ? static_cast<void>(0) : storage::invariantBroken(#Condition, __FILE__, __LINE__))
#endif
namespace storage {
[[noreturn]] void invariantBroken(const char* Condition, const char* File, int Line);

}  // namespace storage

// Milliseconds since system start from the clock in force (rtl::clock), wrapping at 2^32.
uint32_t TickCount();
// The same milliseconds for stamps taken at a high rate where some lag does not matter (a
// table's last use): on the system clock the kernel's tick of its last timer interrupt
// (CLOCK_MONOTONIC_COARSE, a fraction of a precise reading's cost), never ahead of TickCount
// and behind it by less than one interrupt period; a test's clock answers its TickCount.
uint32_t CoarseTickCount();
// Suspend the calling thread on the clock in force; two entry points of one operation.
void SleepMilliseconds(uint32_t Milliseconds);
void WaitMilliseconds(uint32_t Milliseconds);

// The text up to the last separator; the separator itself is dropped unless it is the root
// ("/dir/file" gives "/dir", "/file" gives "/").
String ExtractDirectory(std::u16string_view Path);
// True when the path begins with "/" or "\"; false for an empty path.
bool IsAbsolutePath(std::u16string_view Path);
// An empty FileName gives Base with a trailing "/"; an absolute FileName is returned as it
// is; otherwise a leading "./" is dropped, each leading "../" drops one level of Base and the
// rest is appended to Base with one "/" between.
String ExpandPathRelativeTo(std::u16string_view Base, std::u16string_view FileName);
// True when the path names an existing directory / an existing file that is not a directory
// (a name differing only in case counts, as on the original platform).
bool IsExistingDirectory(std::u16string_view Path);
bool IsExistingFile(std::u16string_view FileName);
// Creates the directory and every missing parent; the root, an empty path and an existing
// directory count as present. True on success.
bool ForcePathExists(std::u16string_view Directory);
// The name without directory and extension.
String ExtractFileBaseName(std::u16string_view FileName);
// Dir = the directory part with its trailing "/", Ext = from the last "." of the name part
// (the dot included; empty without one), Base = the rest of the name part.
void SplitFileName(std::u16string_view FileName, String& Dir, String& Base, String& Ext);
// Dir with a trailing "/" (nothing when Dir is empty) + the base name of Name + Ext.
String BuildFileName(std::u16string_view Dir, std::u16string_view Name, std::u16string_view Ext);
// Deletes the files of Dir (and, when Recursive, its subdirectories with their contents);
// Dir itself stays. Refuses (false, nothing deleted) a relative or empty path, any path that
// resolves to the root, and a directory that does not exist. Hidden entries (names beginning
// with ".") are left alone; a symbolic link is removed as a link, never followed. A file that
// cannot be deleted raises "Cannot delete file "%s".", a directory that cannot be removed
// "Cannot remove directory "%s".".
bool DeleteDirectoryTree(std::u16string_view Dir, bool Recursive);

// The size of an open file (operating-system layer handle); raises
// "Windows cannot determine file size (%d)." with the error number when it cannot be read.
int64_t GetFileSize64(int Handle);
// Sets the end of the file at Size; true on success.
bool SetFileSize64(int Handle, int64_t Size);
// Lock / unlock the bytes Start to End - 1 of an open file; true on success.
bool LockFileRange(int Handle, uint32_t Start, uint32_t End);
bool UnlockFileRange(int Handle, uint32_t Start, uint32_t End);
// The calling thread's last operating-system error (in the numbering the engine tests).
int SystemLastError();
void SetSystemLastError(int Code);

// Little-endian values in streams; a short read raises EReadError, a short write EWriteError.
uint16_t ReadStreamWord(TStream& Stream);
void WriteStreamByte(TStream& Stream, uint8_t Value);
void WriteStreamWord(TStream& Stream, uint16_t Value);
void WriteStreamInt32(TStream& Stream, int32_t Value);
// A UInt16 character count followed by the UTF-16 code units (nothing more when empty).
// Writing a text of more than 65535 characters raises EWriteError.
String ReadStreamText16(TStream& Stream);
void WriteStreamText16(TStream& Stream, std::u16string_view Text);
// The same with an Int32 count; a count of 0 or less reads as an empty text.
String ReadStreamText32(TStream& Stream);
void WriteStreamText32(TStream& Stream, std::u16string_view Text);
// A Text16 text in a field of N characters: the writer adds N - length zero code units (a
// longer text is cut to N), the reader skips them.
String ReadStreamFixedText(TStream& Stream, int32_t N);
void WriteStreamFixedText(TStream& Stream, std::u16string_view Text, int32_t N);

// The process's locale settings.
char16_t CurrentDecimalSeparator();
// The long name of a week day, 1 = Sunday ... 7 = Saturday (empty outside that range).
String SystemLongDayName(int Day);
String SystemShortDateFormat();
String SystemShortTimeFormat();
String SystemLongTimeFormat();
// The format settings of a Windows locale id: Hungarian for 1038, English for 1033 (United
// States) and 2057 (United Kingdom), the process's own settings for any other id.
TFormatSettings LocaleFormatSettings(uint32_t LocaleId);
