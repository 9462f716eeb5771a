#pragma once
// File objects of the procedural language: text and binary files that programs open, create,
// read line by line or character by character and write, the process-wide named memory files
// (one of them, "RamText", exists from start-up to shut-down) and the folder operations of the
// language's IO class.
//
// 8-bit files are read and written in the system ANSI code page (1250) or the OEM code page
// (852), so that a text written through a file object reads back unchanged. Reads go through a
// buffer of the object's own: reading a character costs no system call.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "platform/rtl/Classes.h"

enum TTplFileKind : std::uint8_t { tfkOem = 0, tfkAnsi = 1, tfkUnicode = 2, tfkBinary = 3, tfkAuto = 4 };

class TTplFileObject : public TTplObject {
 public:
  // An object of the class "File" on a stream it owns (nil: no stream).
  TTplFileObject(TTplClass* FileClass, TTplFileKind Kind, std::unique_ptr<TStream> Stream);
  // An object on the memory file registered under MemoryFileName; each operation looks the
  // file up again, so an object outlives the memory files safely.
  TTplFileObject(TTplClass* FileClass, TTplFileKind Kind, const String& MemoryFileName);
  ~TTplFileObject() override;

  // ---- Class-level operations ----
  // Creates (or empties) the file; EFCreateError when it cannot be created.
  static std::unique_ptr<TTplFileObject> CreateFile(TTplClass* TplClass, const String& FilePath, TTplFileKind Kind);
  // Opens the file with stream mode Mode (0 read, 1 write, 2 read and write); EFOpenError when
  // it cannot be opened.
  static std::unique_ptr<TTplFileObject> OpenFile(TTplClass* TplClass, const String& FilePath, TTplFileKind Kind,
                                                  std::uint16_t Mode);
  // An object on the memory file of that name (the mode plays no part: memory files are read
  // and written).
  static std::unique_ptr<TTplFileObject> OpenMemoryFile(TTplClass* TplClass, const String& FileName,
                                                        TTplFileKind Kind, std::uint16_t Mode);
  // The memory stream registered under FileName (names compared without regard to case);
  // nil when none.
  static TMemoryStream* FindMemoryFile(const String& FileName);
  // Performs no work.
  static void CreateMemoryFile(const String& FileName);
  // Frees every memory file and the list.
  static void EraseAllMemoryFiles();

  // Creates the folder and every missing parent; true when it exists afterwards.
  static bool CreateDirectory(const String& DirPath);
  static bool DirectoryExists(const String& DirPath);
  static bool FileExists(const String& FilePath);
  // True when the file was deleted.
  static bool EraseFile(const String& FilePath);
  // Removes the folder, with Recursively first every entry in it (hidden ones too; a symbolic
  // link is removed itself, never what it points to). Answers false and removes nothing for an
  // empty or blank path, a path naming no folder or a symbolic link, the root, or the current
  // folder or one of its parents.
  static bool EraseDirectory(const String& DirectoryPath, bool Recursively);

  // ---- Object operations ----
  // Reading on a closed object, or on a memory file no longer registered, raises engine error
  // 2; writing raises 3.
  bool IsEndOfFile();
  // One character: a byte decoded through the OEM or ANSI code page, or two bytes (UTF-16
  // little-endian) for Unicode and binary files. Engine error 2 when fewer bytes are left.
  char16_t ReadChar();
  // Characters up to the end of the stream or a line end (CR LF, LF, or a CR not followed by
  // LF), which is not part of the result.
  String ReadLine();
  // Nothing for an empty text; UTF-16 little-endian code units (no byte-order mark) for
  // Unicode and binary files, otherwise the text in the file's code page. Engine error 3 when
  // the stream takes fewer bytes.
  void WriteString(const String& Str);
  // The line, then CR and LF.
  void WriteLine(const String& Line);
  // Lets go of the stream (a file is closed, a memory file stays registered); the object can
  // no longer read or write.
  void Close();

  TTplFileKind Kind() const { return FKind; }
  bool IsClosed() const { return FClosed; }

  TTplFileKind FKind;

 private:
  TStream* stream(std::int16_t ErrorCode);
  bool isMemoryFile() const { return FIsMemoryFile; }
  // The next byte of the stream; false at its end.
  bool readByte(TStream& Stream, std::uint8_t& Byte);
  // Drops what the buffer read ahead, putting the stream back to the logical position.
  void dropBuffer(TStream& Stream);
  // Reads one character; false when no byte at all was left (error 2 for half a character).
  bool tryReadChar(TStream& Stream, char16_t& Char);

  std::unique_ptr<TStream> FStream;
  String FMemoryFileName;
  bool FIsMemoryFile = false;
  bool FClosed = false;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FBufferPos = 0;
  std::size_t FBufferLen = 0;
};

namespace query {

// Start-up and shut-down of the file objects' process-wide state: the first call of
// registerTplFiles creates the memory-file list with "RamText"; the matching last call of
// unregisterTplFiles frees every memory file. Calls are counted.
void registerTplFiles();
void unregisterTplFiles();

}  // namespace query
