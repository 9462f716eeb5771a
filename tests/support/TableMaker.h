#pragma once
// Tables for tests: the files of a table made from a short list of columns with named types
// and a list of indexes, and a file system put in place of the session's for a scope.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "platform/rtl/RtlString.h"

namespace testsupport {

// A column of a table to make: its name, its type (ctString, ctInteger, ...), its size (the
// characters of a text, the first id of a record id; 0 where the type fixes it), its text
// (collation, linked table, index ...) and its options (0x20: nullable).
struct TableColumn {
  const char16_t* name;
  std::int8_t type;
  std::int32_t size = 0;
  const char16_t* text = u"";
  std::uint16_t options = 0;
};

// An index of a table to make: its name, its text and whether it is unique.
struct TableIndex {
  const char16_t* name;
  const char16_t* text;
  bool unique = false;
};

// Makes the files of table File at Level with Columns through Services and Files, builds the
// Indexes and closes the table again. A failure is a fatal failure naming the step.
inline void createTable(TVuvServices& Services, ZazFileSystem* Files, const std::filesystem::path& File,
                        std::int16_t Level, const std::vector<TableColumn>& Columns,
                        const std::vector<TableIndex>& Indexes = {}) {
  const std::string name = File.filename().string();
  TVuvBaseTable t(&Services);
  t.SetFileName(rtl::fromUtf8(File.string()));
  t.SetLevel(Level);
  for (const TableColumn& c : Columns) ASSERT_EQ(t.AddColumn(c.name, c.type, c.size, c.options, c.text, u""), 0) << name;
  ASSERT_EQ(t.NewFile(Files, nullptr, nullptr, nullptr), 0) << name << " " << rtl::toUtf8(Services.LastErrorMsg());
  for (const TableIndex& i : Indexes)
    ASSERT_GE(t.CreateIndex(i.name, i.text, i.unique, 0, nullptr), 0)
        << name << " " << rtl::toUtf8(i.name) << " " << rtl::toUtf8(Services.LastErrorMsg());
  t.Close();
}

// Puts FileSystem in place of the session's file system for the lifetime of the guard.
class UseOSFileSystem {
 public:
  UseOSFileSystem(TVuvServices& Services, ZazFileSystem& FileSystem)
      : FServices(Services), FPrevious(Services.OSFileSystem()) {
    FServices.SetOSFileSystem(&FileSystem);
  }
  ~UseOSFileSystem() { FServices.SetOSFileSystem(FPrevious); }
  UseOSFileSystem(const UseOSFileSystem&) = delete;
  UseOSFileSystem& operator=(const UseOSFileSystem&) = delete;

 private:
  TVuvServices& FServices;
  ZazFileSystem* FPrevious;
};

}  // namespace testsupport
