#pragma once
// The helper's table component commands: a workstation of the program in a process of its
// own, working on a shared table through a database and a table component.

#include <sstream>
#include <string>

// Carries out one "comp..." command and answers its line.
std::string componentCommand(const std::string& Command, std::istringstream& In);
// Closes the components and stops the engine when the commands started it.
void closeComponents();
