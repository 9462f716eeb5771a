#pragma once

// Session set-up shared by the table tests: the services of a folder database in the test's own
// work folder (tables are made with tests/support/TableMaker.h).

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
#include "tests/support/TableMaker.h"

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

}  // namespace testsupport
