#pragma once
// Questions about several names of one folder at once.

#include <cstddef>
#include <string>

#include "platform/rtl/RtlString.h"

namespace os {

// For paths that all lie in one folder (given absolute): Absent[i] is set true when no entry of
// the folder has the name of Paths[i] in any case, so that a search for it would find nothing;
// false says nothing (the entry may be there). Answered from the names kept of the folder, one
// look for all of them; false, with Absent untouched, when the folder's names are not kept (a
// relative path, paths in different folders, a folder that is missing or not of this
// machine): the caller then asks name by name. With Regular, Regular[i] is set true when an
// entry spelt exactly as the name of Paths[i] is a regular file as the folder was read (so
// that a search for it would find that file as the look was made), false when that is not
// known.
bool namesSurelyAbsent(const String* Paths, size_t Count, bool* Absent, bool* Regular = nullptr);

// The spelling under which a file that is to be opened, or made when it is missing, is to be
// opened, settled from its folder's kept names when those showed no entry named like it in
// any case when they were last brought up to date (a guess at which way needs fewer calls,
// made without asking the system). The names are then brought up to date (one stat of the
// folder, one read of the notices), so that the answer is as current as a read of the
// folder: 0 open the path as given (an entry is spelt exactly so, or none is named like it),
// 1 open Other (an entry named like it in another case). -1 when the names did not show it
// missing, or the folder of the path (absolute) is not kept: the caller opens as spelled
// first and looks for another case only on a miss.
int settleCaseToCreate(const std::string& nativePath, std::string& Other);

// Whether a search for Path with no attribute bits (findFirst(Path, 0, ...)) would find an
// entry, where that is settled without the search: 1 found (a file, or a link, named as
// spelled), 0 nothing of that name in any case, -1 not settled here (a folder, special or
// hidden entry as spelled, another spelling, a pattern): the search must be made. The last
// error is the search's when settled.
int fileExistsAsSearched(const String& Path);

// While one is held on a thread, the questions of that thread about the kept names of a folder
// ask the system which folder its path names once (the first question's stat) and take the
// answer for the later ones; the notices that came are applied before every answer as ever.
// A table's open asks about its folder several times within a few dozen system calls: a
// rename of the folder (or of one above it) made meanwhile is seen by the first question
// after the outermost hold ends. Holds nest.
class FolderHold {
 public:
  FolderHold();
  ~FolderHold();
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
};

}  // namespace os
