#pragma once
// Database folders for the tests of the database and dataset components: a folder made by
// the database component itself, tables made in it by a flat session of their own (closed
// again before the component connects), and a small dataset whose table handle is a table
// cursor opened by name through the flat procedures.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/RtlString.h"
#include "tests/support/TableMaker.h"
#include "tests/support/TestWorkDir.h"

namespace comptest {

inline String u16(const std::filesystem::path& P) { return String(P.u16string()); }

// A dataset over one table of its database: OpenHandle opens the table in the database's
// session and a table cursor on it.
class TableDataSet : public client::TVuvDataSet {
 public:
  explicit TableDataSet(TComponent* AOwner = nullptr) : client::TVuvDataSet(AOwner) {}
  ~TableDataSet() override {
    Destroying();
    Close();
  }
  String TableName;
  // The record buffer the platform shows as active, for looking at its bytes.
  TRecordBuffer ActiveBuf() const { return ActiveBuffer(); }
  using client::TVuvDataSet::GetActiveRecBuf;

 protected:
  void OpenHandle() override {
    if (FTableHdl > 0) return;
    client::TVuvAccessRights all;
    for (auto r : {client::tarAppend, client::tarEdit, client::tarDelete, client::tarIndex}) all.Include(r);
    const std::int16_t rltn = Database()->OpenTable(TableName, u"", false, all, client::tfmDefault);
    const std::int16_t h = VuvTableCreate(rltn, TableName.c_str());
    client::CheckEngineResult(h, Database()->Handle(), u"Opening table \"%s\"", {TableName});
    FTableHdl = h;
  }
};

class ComponentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("comp_") / "Iktato";
    client::TVuvDatabase maker(nullptr);
    maker.SetLocation(u16(dir_));
    maker.CreateDatabase();
  }

  // Makes tables in the folder through a session of their own.
  void makeTables(const std::function<void(TVuvServices&)>& Make) {
    const std::int16_t s = VuvCreateSession(u"");
    ASSERT_GT(s, 0);
    ASSERT_EQ(VuvSessOpenDb(s, u16(dir_).c_str(), u"", u"", 0, 0), 0);
    Make(*GetLocalSession(s)->Services());
    VuvSessCloseDb(s);
    VuvSessDelete(s);
  }
  void makeTable(const std::string& File, const std::vector<testsupport::TableColumn>& Columns,
                 const std::vector<testsupport::TableIndex>& Indexes = {}, std::int16_t Level = 6) {
    makeTables([&](TVuvServices& S) { testsupport::createTable(S, S.DataFileSystem(), dir_ / File, Level, Columns, Indexes); });
  }

  std::filesystem::path dir_;
};

}  // namespace comptest
