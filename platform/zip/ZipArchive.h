#pragma once
// ZIP archives of files: writing Deflate-compressed entries under given names and
// reading an archive back, with a validity check and the extraction of every entry
// into a folder.
//
// Extraction is all-or-nothing for the archive's content: every entry is first
// decompressed, CRC-checked and written to a temporary file in the target folder;
// only when all entries have come out well are the temporary files renamed over
// their final names. An archive with a damaged entry, an entry name that is absolute
// or climbs out of the folder, or a target file that another open file holds locked
// leaves the folder as it was. Files are opened with the share modes of the operating-system
// layer, so a table file that another user has open is neither archived nor replaced.
//
// The class is built on libzip; libzip's own declarations stay inside the source file
// (its `struct zip` is also the reason this folder's namespace is `vzip`).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace vzip {

// Every failure of an archive operation. ZipCode is libzip's error number (0 where this
// class found the fault itself); OsError is the operating-system layer's error number
// (2 not found, 5 access denied, 32 in use by another user, 112 disk full...) where a file
// operation failed, else 0.
class EZipError : public Exception {
 public:
  EZipError(String message, int zipCode = 0, int osError = 0)
      : Exception(std::move(message)), ZipCode(zipCode), OsError(osError) {}
  int ZipCode;
  int OsError;
};

// One entry of an archive as its central directory describes it.
struct ZipEntry {
  String Name;                // as stored, with "/" between folders
  std::uint64_t Size = 0;     // uncompressed size in bytes
  std::uint64_t CompressedSize = 0;
  std::uint32_t Crc = 0;
  bool Deflated = false;      // compression method Deflate (else stored or another)
  bool Directory = false;     // a folder entry (name ending in "/")
};

class ZipArchive {
 public:
  enum class Mode {
    ReadOnly,   // an existing archive, for listing and extraction
    ReadWrite,  // an existing archive or an empty (0-byte) file, which becomes a new one;
                // a missing file is created when the archive is closed
  };

  ZipArchive();
  ~ZipArchive();  // an archive still open is discarded: changes not yet closed are lost
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the archive file. A file that is no valid archive raises EZipError.
  void open(const String& path, Mode mode);
  bool isOpen() const;
  const String& fileName() const { return FPath; }

  // Adds the file sourcePath under entryName, Deflate-compressed, replacing an entry of
  // the same name. The source file is checked at once (opened for reading, denying others
  // the right to write), so a missing or unreadable file, or one that another user has open
  // for writing, raises here and leaves the entries added before intact. Its bytes are read
  // and compressed when the archive is closed, one file at a time. Entry names may not be
  // empty or absolute and may not contain "." or ".." components.
  void addFile(const String& sourcePath, const String& entryName);

  // Writes the archive (ReadWrite) and releases it. An archive without any entry is
  // written as a valid empty archive rather than deleted. Raises EZipError when the
  // archive cannot be written; the archive is released either way.
  void close();

  std::vector<ZipEntry> entries() const;

  // Extracts every entry into folder (which must exist), replacing files of the same
  // name (an existing file whose name differs only in case is the one replaced), as
  // described at the top of this file. A file to be replaced that another user has open,
  // or that is read-only, refuses the extraction before anything is changed. Folder entries and the folders of
  // entries are created. Raises EZipError; a fault found before the first rename
  // changes nothing in the folder.
  void extractAll(const String& folder);

  // True when path names a readable archive whose central directory and local headers
  // agree.
  static bool isValidArchive(const String& path);

  // Called now and then while close() writes the archive and while extractAll() works,
  // with the share done so far (0 to 1, ending with 1), so that a caller can keep its
  // window responsive during a long run.
  std::function<void(double)> onProgress;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  String FPath;
  Mode FMode = Mode::ReadOnly;
};

// Checks an entry name for extraction or adding: not empty, not absolute, no "\", no
// empty, "." or ".." component (a trailing "/" marks a folder entry). Returns the reason
// for a refusal, or an empty String when the name is acceptable.
String entryNameFault(std::string_view utf8Name);

}  // namespace vzip
