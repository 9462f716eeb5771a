#pragma once
// Further command sets of the helper process. A test folder of a higher layer (the program's
// forms, for instance) adds a source file to the helper that registers its commands under a
// prefix of its own; the helper hands every line whose command starts with that prefix to it.
//
//   namespace { const bool registered = registerHelperCommands({"appbook", bookCommand, closeBooks}); }
//
// and in that folder's CMakeLists.txt:
//   target_sources(vel_table_helper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/helper/BookCommands.cpp)
//   target_link_libraries(vel_table_helper PRIVATE vel_app_registration)

#include <sstream>
#include <string>

struct HelperCommandSet {
  // Commands starting with this text belong to the set.
  std::string Prefix;
  // Carries out one command and answers its line ("ok ..." or "err <code> <text>").
  std::string (*Run)(const std::string& Command, std::istringstream& In) = nullptr;
  // Called once when the helper ends (may be null).
  void (*Close)() = nullptr;
};

// Adds a command set; answers true so that a file can register from a namespace-scope constant.
bool registerHelperCommands(HelperCommandSet Set);
// The set whose prefix starts Command (the longest such prefix), or null.
const HelperCommandSet* findHelperCommands(const std::string& Command);
// Calls every set's Close, last registered first.
void closeHelperCommands();
