#pragma once
// Existence questions about several files of one folder answered together where the file
// system can: a table's open asks about a few names beside each other, mostly missing ones.

#include <cstddef>

#include "platform/rtl/RtlString.h"

class ZazFileSystem;

// For file paths of FileSystem that lie in one folder: Absent[i] true when FileExists(Paths[i])
// would surely answer false, false when it must be asked. False (Absent untouched) when
// FileSystem cannot answer them together: the operating system's files of this machine can,
// the files inside a container and any file system derived from those (a test's that counts
// or fails calls among them) are asked name by name.
// With Present, Present[i] is set true when FileExists(Paths[i]) would surely answer true as
// the look was made (a regular file spelt as asked), false when it must be asked.
bool ZazNamesSurelyAbsent(ZazFileSystem& FileSystem, const String* Paths, std::size_t Count, bool* Absent,
                          bool* Present = nullptr);

// As ZazNamesSurelyAbsent, for paths each reached through its own file system (FileSystems[i]
// for Paths[i]: a table's files and its lock files may come through different ones). Answered
// together only where every one is the operating system's files of this machine and the paths
// expand into one folder; false (Absent untouched) otherwise.
bool ZazNamesSurelyAbsentAcross(ZazFileSystem* const* FileSystems, const String* Paths, std::size_t Count,
                                bool* Absent);
