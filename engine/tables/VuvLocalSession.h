#pragma once
// The in-process session's own pieces that do not need an open catalog: the station number
// each session draws, the process-wide user-break hook that the user interface installs, and
// the folder side of a directory database (its control file, creating the folder, removing
// the database's own files and nothing else of the folder).

#include <cstdint>
#include <functional>

#include "platform/rtl/RtlString.h"

class TStringList;

namespace tables {

// A station number from 1 to 2147483646. The generator behind it is seeded from the
// operating system's entropy source the first time a process draws (a forked child seeds
// its own), so two workstations never walk the same sequence; it is independent of the
// run-time library's Random, which tests seed.
std::uint32_t drawStationNumber();

// The question long-running operations poll: "has the user asked to stop?". The user
// interface installs a process-wide callback; without one the answer is always no.
using UserBreakHook = std::function<bool()>;
// Installs Hook (an empty function removes it) and returns the one installed before.
UserBreakHook setUserBreakHook(UserBreakHook Hook);
// The installed hook's answer; false without a hook.
bool userBreakRequested();

// The 58 characters of a directory database's control file (no line break).
extern const char kControlFileText[];
// The control file of a directory database: inside Folder, named like the folder with the
// folder name's extension replaced by ".tdbd" (added when the name has none).
String controlFilePath(const String& Folder);
// Writes the control file when it is missing; an existing one is left unchanged. True when
// the file exists afterwards.
bool ensureControlFile(const String& Folder);
// 0 when the folder exists or could be made (parents included), else -54 (nothing recorded).
std::int16_t createDatabaseFolder(const String& Folder);
// Deletes the files that belong to the database in Folder and nothing else: the files of
// its tables (TableFiles, as the tables name them; absolute or relative to Folder) and the
// control file. Files that do not exist are skipped. The folder itself stays. True when
// every existing file could be deleted.
bool deleteDatabaseFiles(const String& Folder, const TStringList& TableFiles);

}  // namespace tables
