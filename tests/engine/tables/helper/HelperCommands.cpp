/*
 * Keeps one process-wide list of command sets, filled during static initialisation, searched for
 * each command line and walked backwards at the end.
 */
#include "tests/engine/tables/helper/HelperCommands.h"

#include <vector>

namespace {

// Built on first use: the registering files' constants may be initialised before this file's.
std::vector<HelperCommandSet>& commandSets() {
  static std::vector<HelperCommandSet> sets;
  return sets;
}

}  // namespace

bool registerHelperCommands(HelperCommandSet Set) {
  commandSets().push_back(std::move(Set));
  return true;
}

// The pointer refers into the vector, so a later registration may invalidate it.
const HelperCommandSet* findHelperCommands(const std::string& Command) {
  const HelperCommandSet* found = nullptr;
  for (const HelperCommandSet& set : commandSets()) {
    // With "app" and "appbook" registered, "appbookopen" picks "appbook" in either order; equal
    // prefixes keep the earlier set.
    if (Command.rfind(set.Prefix, 0) == 0 && (!found || set.Prefix.size() > found->Prefix.size())) found = &set;
  }
  return found;
}

void closeHelperCommands() {
  auto& sets = commandSets();
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    if (it->Close) it->Close();
  }
}
