#pragma once
// Where the program keeps its database: the folder named on the command line, else
// "velorin/database" in the user's data folder ($XDG_DATA_HOME, by default ~/.local/share).
// Workstations share a database by naming one folder.

#include <filesystem>

// The database folder for the program's arguments and environment. A relative XDG_DATA_HOME
// is ignored, as the base-directory convention asks.
std::filesystem::path DatabaseFolder(int argc, const char* const* argv);

// Makes the folder (and its parents) when missing and makes it the process's current folder,
// where the data module looks for the tables. Raises EInOutError when either fails.
void EnterDatabaseFolder(const std::filesystem::path& Folder);
