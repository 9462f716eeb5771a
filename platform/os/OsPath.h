#pragma once
// Paths, names and directory searches of the operating-system layer.
//
// Paths reach this layer as Strings with "/" or "\" as separators; they leave it as UTF-8
// with "/". Names keep the case in which they were created, but an existing file or folder
// is found whatever the case of the name asked for (so "Iktkonyv" and "IKTKONYV" name one
// table). Searches take patterns with the wildcard rules of the original platform.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/RtlString.h"

namespace os {

// Attribute bits of a directory entry.
enum FileAttr : int {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faSymLink = 0x400,
  faAnyFile = 0x1FF,
};

// The path as UTF-8 with every "\" turned into "/".
std::string nativePath(const String& path);

// An existing file or folder named like nativePath whatever the case of each of its parts;
// parts that do not exist (in any case) are kept as given. Never fails.
std::string resolveCase(const std::string& nativePath);
// resolveCase for a path that the caller has just found missing as written (an open refused
// with ENOENT): the name is looked for in another case at once.
std::string resolveCaseOfMissing(const std::string& nativePath);
// The same; FolderThere tells afterwards that the folder of the path was seen to exist (false:
// not known).
std::string resolveCaseOfMissing(const std::string& nativePath, bool& FolderThere);

// True when two names are equal ignoring case (full Unicode simple case mapping).
bool sameNameNoCase(const String& a, const String& b);

// True when Name matches Pattern with the wildcard rules of directory searches: "*" any
// run of characters, "?" one character (or none at the end of the name or before its dot),
// "*.*" every name, a pattern ending in "." names without an extension, case ignored.
bool matchesMask(const String& name, const String& pattern);

// The absolute path of an existing file or folder with every symbolic link and every "."
// and ".." part resolved (ExpandFileName of the run-time library only spells a path out);
// empty with the last error set when the path names nothing.
String resolvedPath(const String& path);

// The packed date and time (date in the high word) of a time in seconds since 1970, local time.
int32_t dosDateTime(int64_t unixSeconds);

struct DirSearch;

// A directory search. Initialise empty, then findFirst, findNext while true, and always
// findClose.
struct SearchRec {
  SearchRec();
  ~SearchRec();
  SearchRec(const SearchRec&) = delete;
  SearchRec& operator=(const SearchRec&) = delete;

  int32_t Time = 0;       // last write time, packed date and time
  int64_t Size = 0;       // size in bytes
  int32_t Attr = 0;       // attribute bits
  String Name;            // name of the entry without its path
  int32_t ExcludeAttr = 0;
  std::unique_ptr<DirSearch> FindHandle;
};

// Starts a search for the entries matching the name part of Path in its folder. Directories,
// hidden entries (names beginning with ".") and special files are reported only when Attr
// has their bit (0x10, 0x02, 0x04). The entries "." and ".." are never reported. Returns true
// when an entry was found; otherwise the last error is 18 (no more files), 2 or 3.
bool findFirst(const String& path, int attr, SearchRec& rec);
bool findNext(SearchRec& rec);
void findClose(SearchRec& rec);

// Folder operations; false with the last error set on failure.
bool createDir(const String& path);
bool removeDir(const String& path);
bool directoryExists(const String& path);
bool fileExists(const String& path);

}  // namespace os
