#pragma once

// Session set-up shared by the table tests: the services of a folder database in the test's own
// work folder, and the making of a table's files from a list of columns.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"

namespace testsupport {

// Full paths through Files; station 1, named "Teszt".
inline void useTestStation(TVuvServices& Services, ZazFileSystem* Files) {
  Services.SetOSFileSystem(Files);
  Services.SetStationId(1);
  Services.SetStationName(u"Teszt");
}

// Data files through a DataFs based in Folder, lock files on a plain OS file system. Returns the
// data file system (owned by Services), so a test can inject faults into it.
template <class DataFs = ZazOSFileSystem>
DataFs* useFolderFiles(TVuvServices& Services, const std::filesystem::path& Folder) {
  auto data = std::make_unique<DataFs>();
  DataFs* result = data.get();
  data->SetBaseDirectory(rtl::fromUtf8(Folder.string()) + u"/");
  Services.SetDataFileSystem(std::move(data));
  Services.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
  return result;
}

// A folder database in Folder for the test station (the two above together).
template <class DataFs = ZazOSFileSystem>
DataFs* useFolderDatabase(TVuvServices& Services, const std::filesystem::path& Folder, ZazFileSystem* Files) {
  DataFs* data = useFolderFiles<DataFs>(Services, Folder);
  useTestStation(Services, Files);
  return data;
}

// Makes Dir (when missing) the session's private folder.
inline void usePrivateDir(TVuvServices& Services, const std::filesystem::path& Dir) {
  std::filesystem::create_directories(Dir);
  Services.SetPrivateDir(rtl::fromUtf8(Dir.string()));
}

// Relations are looked up by name in the catalog Catalog holds at the time (none: not found).
inline void findRelationsIn(TVuvServices& Services, const std::unique_ptr<TVuvCatalog>& Catalog) {
  Services.SetOnFindRltnIdx([&Catalog](const String& Name) { return Catalog ? Catalog->FindRltnIdx(Name) : 0; });
}

// A column of a table to make: its name, type, size, text (collation, linked table, index...)
// and options (0x20: nullable).
struct TableColumn {
  const char16_t* name;
  std::int8_t type;
  std::int32_t size;
  const char16_t* text;
  std::uint16_t options = 0;
};

// Makes the files of table File at Level with Columns, through Services and Files.
inline void createTable(TVuvServices& Services, ZazFileSystem* Files, const std::filesystem::path& File,
                        std::int16_t Level, const std::vector<TableColumn>& Columns) {
  const std::string name = File.filename().string();
  TVuvBaseTable t(&Services);
  t.SetFileName(rtl::fromUtf8(File.string()));
  t.SetLevel(Level);
  for (const TableColumn& c : Columns) ASSERT_EQ(t.AddColumn(c.name, c.type, c.size, c.options, c.text, u""), 0) << name;
  ASSERT_EQ(t.NewFile(Files, nullptr, nullptr, nullptr), 0) << name << " " << rtl::toUtf8(Services.LastErrorMsg());
  t.Close();
}

}  // namespace testsupport
