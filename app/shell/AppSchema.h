#pragma once
// The application database's 27 fixed tables: their fields and the indexes the program
// selects by name. A fresh database folder gets them all on the program's first start.

#include <filesystem>
#include <vector>

#include "engine/client/VuvDataSet.h"

struct TAppField {
  const char16_t* Name;
  client::TVuvDataType Type;
  int Size;  // text width; 0 for the other kinds
};

struct TAppTable {
  const char16_t* Name;
  std::vector<TAppField> Fields;
  std::vector<const char16_t*> Indexes;  // each over the field of the same name
};

// The fixed tables in the order the main window opens them.
const std::vector<TAppTable>& FixedTables();

// Whether Folder holds none of the fixed tables' data files (a missing folder holds none).
bool HoldsNoFixedTable(const std::filesystem::path& Folder);

// Creates every fixed table in the open database with Hungarian collation at table level 6,
// then its indexes (none unique).
void CreateFixedTables(client::TVuvDatabase& Database);

// Makes the fixed tables in Folder when it holds none of them (a fresh database); a folder
// holding some is left as it is. Opens and closes a database component of its own.
void PrepareDatabaseFolder(const std::filesystem::path& Folder);
