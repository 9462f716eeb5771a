// The remote session end to end: a server process serves requests through its own local flat
// procedures on a database folder that this process has open too. What the remote client walks,
// edits, appends and writes as a blob is what a local session then finds on disk.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvRemSess.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/engine/client/RemoteServerProcess.h"

using flattest::kAdat;
using flattest::kKod;
using flattest::kNev;
using remotetest::ServerProcess;

namespace {

class RemoteServed : public flattest::FlatFixture {
 protected:
  void SetUp() override {
    FlatFixture::SetUp();
    rltn_ = makeTable();
    local_ = VuvTableCreate(rltn_, u"ByKod");
    ASSERT_GT(local_, 0);
    ASSERT_EQ(add(local_, "A1", "Alma", 1), 0);
    ASSERT_EQ(add(local_, "B2", "Barack", 2), 0);
    ASSERT_EQ(add(local_, "C3", "Citrom", 3), 0);
    server_ = std::make_unique<ServerProcess>("serve", std::vector<std::string>{db_.parent_path().string()});
    location_ = db_.filename().u16string() + u"@127.0.0.1";
  }
  void TearDown() override {
    if (local_ > 0) VuvTableDelete(local_);
    // Sessions a failed test left open would keep their server processes waiting.
    for (std::int16_t sess : remotes_)
      if (flat::ClassifySessHdl(sess) == flat::THandleKind::Remote) VuvSessDelete(sess);
    if (server_) {
      EXPECT_TRUE(server_->waitEnd());
    }
    FlatFixture::TearDown();
  }

  // A remote session on the fixture's database: its handle.
  std::int16_t openRemote() {
    const std::int16_t sess = VuvCreateSession(location_.c_str());
    EXPECT_GT(sess, 0);
    EXPECT_EQ(VuvSessOpenDb(sess, location_.c_str(), u"", u"", 0, 0), 0);
    remotes_.push_back(sess);
    return sess;
  }

  // The record layout is the table's: this process's relation reads and writes the buffers
  // the server sends.
  TVuvRelation* relation() const { return TableCursors(local_)->Relation(); }
  std::vector<std::uint8_t> record(std::int16_t Hdl) const {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(Hdl)));
    EXPECT_EQ(VuvTableGetRecord(Hdl, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    return rec;
  }
  std::string field(const std::vector<std::uint8_t>& Rec, std::int16_t FieldNo) const {
    AnsiString s;
    relation()->GetAnsiString(Rec.data(), FieldNo, s);
    return s;
  }
  std::vector<std::string> walkRemote(std::int16_t Hdl) const {
    std::vector<std::string> out;
    for (std::int32_t r = VuvTableFirst(Hdl); r == 0 || r == 1; r = VuvTableMoveBy(Hdl, 1)) {
      const std::vector<std::uint8_t> rec = record(Hdl);
      out.push_back(field(rec, kKod) + ":" + field(rec, kNev));
    }
    return out;
  }

  std::int16_t rltn_ = 0;
  std::int16_t local_ = 0;
  std::unique_ptr<ServerProcess> server_;
  String location_;
  std::vector<std::int16_t> remotes_;
};

std::vector<std::uint8_t> pattern(std::size_t Size) {
  std::vector<std::uint8_t> out(Size);
  for (std::size_t i = 0; i < Size; ++i) out[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 8));
  return out;
}

}  // namespace

TEST_F(RemoteServed, ATableIsWalkedEditedAndGivenABlobThroughTheServer) {
  const std::int16_t sess = openRemote();
  const std::int16_t rltn = VuvSessOpenTable(sess, u"Irat", u"", 15, true, false);
  ASSERT_GT(rltn, 0);
  EXPECT_EQ(flat::ClassifyRltnHdl(rltn), flat::THandleKind::Remote);
  EXPECT_EQ(VuvRltnRecordCount(rltn), 3);
  const std::int16_t table = VuvTableCreate(rltn, u"ByKod");
  ASSERT_GE(table, 256);
  EXPECT_EQ(VuvTableGetRecordCount(table), 3);
  EXPECT_EQ(walkRemote(table), (std::vector<std::string>{"A1:Alma", "B2:Barack", "C3:Citrom"}));

  // Edit the second record and post it.
  ASSERT_GE(VuvTableFirst(table), 0);
  ASSERT_GE(VuvTableMoveBy(table, 1), 0);
  ASSERT_EQ(VuvTableEdit(table), 0);
  std::vector<std::uint8_t> rec = record(table);
  relation()->SetAsStringA(rec.data(), kNev, "Birs", false);
  ASSERT_EQ(VuvTableSetRecord(table, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  ASSERT_EQ(VuvTableEditConfirm(table), 0);

  // Append one with a blob of three write chunks.
  const std::vector<std::uint8_t> blob = pattern(70000);
  ASSERT_EQ(VuvTableAppend(table), 0);
  rec = record(table);
  relation()->SetAsStringA(rec.data(), kKod, "D4", false);
  relation()->SetAsStringA(rec.data(), kNev, "Dinnye", false);
  ASSERT_EQ(VuvTableSetRecord(table, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  ASSERT_EQ(VuvTableSetBlob(table, kAdat, blob.data(), static_cast<std::int32_t>(blob.size())), 0);
  ASSERT_EQ(VuvTableAppendConfirm(table), 0);

  // Read the blob back through the server, in read chunks. A stored blob begins with its type
  // (two bytes); the read gives the type apart and the bytes after it.
  const std::uint16_t blobType = static_cast<std::uint16_t>(blob[0] | (blob[1] << 8));
  const std::vector<std::uint8_t> content(blob.begin() + 2, blob.end());
  ASSERT_GE(VuvTableLast(table), 0);
  EXPECT_EQ(field(record(table), kKod), "D4");
  std::uint16_t type = 0;
  ASSERT_EQ(VuvTableInitGetBlob(table, kAdat, 1 << 20, type), 69998);
  EXPECT_EQ(type, blobType);
  std::vector<std::uint8_t> got(69998);
  EXPECT_EQ(VuvTablePerformGetBlob(table, got.data(), 69998), 0);
  EXPECT_EQ(got, content);

  EXPECT_EQ(VuvTableDelete(table), 0);
  EXPECT_EQ(VuvRltnClose(rltn), 0);
  EXPECT_EQ(VuvSessCloseDb(sess), 0);
  EXPECT_EQ(VuvSessDelete(sess), 0);

  // This process's own session finds the rows on disk.
  EXPECT_GE(VuvTableRefresh(local_, true), 0);
  std::vector<std::string> rows;
  for (std::int32_t r = VuvTableFirst(local_); r == 0 || r == 1; r = VuvTableMoveBy(local_, 1)) {
    const std::vector<std::uint8_t> row = record(local_);
    rows.push_back(field(row, kKod) + ":" + field(row, kNev));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"A1:Alma", "B2:Birs", "C3:Citrom", "D4:Dinnye"}));
  ASSERT_GE(VuvTableLast(local_), 0);
  ASSERT_EQ(VuvTableInitGetBlob(local_, kAdat, 1 << 20, type), 69998);
  EXPECT_EQ(type, blobType);
  std::vector<std::uint8_t> onDisk(69998);
  EXPECT_EQ(VuvTablePerformGetBlob(local_, onDisk.data(), 69998), 0);
  EXPECT_EQ(onDisk, content);
}

TEST_F(RemoteServed, TheUsageOfATableCountsEveryClientThatUsesIt) {
  // Two remote clients (each served by a process of its own) and this process use the table.
  const std::int16_t first = openRemote();
  const std::int16_t second = openRemote();
  const std::int16_t r1 = VuvSessOpenTable(first, u"Irat", u"", 15, true, false);
  const std::int16_t r2 = VuvSessOpenTable(second, u"Irat", u"", 15, true, false);
  const std::int16_t t1 = VuvTableCreate(r1, u"ByKod");
  const std::int16_t t2 = VuvTableCreate(r2, u"");
  ASSERT_GE(t1, 256);
  ASSERT_GE(t2, 256);
  EXPECT_EQ(VuvTableGetRecordCount(t2), 3);

  auto remote = std::make_unique<TVuvTableUsage>();
  auto local = std::make_unique<TVuvTableUsage>();
  EXPECT_EQ(VuvTableGetUsage(t1, *remote), 0);
  EXPECT_EQ(VuvTableGetUsage(local_, *local), 0);
  EXPECT_EQ(remote->UserCount, 3);
  EXPECT_EQ(remote->UserCount, local->UserCount);
  EXPECT_EQ(remote->ItemCount, local->ItemCount);

  EXPECT_EQ(VuvSessDelete(second), 0);
  EXPECT_EQ(VuvSessDelete(first), 0);
}

TEST_F(RemoteServed, ADatabaseComponentConnectsThroughTheServer) {
  // The database component makes its session for the location and connects step by step;
  // every step is a request the server answers from its own session.
  client::TVuvDatabase db(nullptr, u"Tavoli");
  db.SetLocation(location_);
  db.Open();
  ASSERT_TRUE(db.Connected());
  remotes_.push_back(db.Handle());
  EXPECT_EQ(flat::ClassifySessHdl(db.Handle()), flat::THandleKind::Remote);
  // The server's default time-out came back and was set on the channel.
  EXPECT_EQ(db.ServerTimeout(), 20000);
  EXPECT_EQ(GetRemoteSession(db.Handle())->Conn()->ReadTimeout(), 20000);
  EXPECT_EQ(db.DatabaseType(), client::dbtDirectory);
  std::unique_ptr<TStringList> names = db.CreateTableNameList();
  ASSERT_EQ(names->Count(), 1);
  EXPECT_EQ((*names)[0], u"Irat");

  client::TVuvAccessRights all;
  for (auto r : {client::tarAppend, client::tarEdit, client::tarDelete, client::tarIndex}) all.Include(r);
  const std::int16_t rltn = db.OpenTable(u"Irat", u"", false, all, client::tfmDefault);
  ASSERT_GT(rltn, 0);
  EXPECT_EQ(flat::ClassifyRltnHdl(rltn), flat::THandleKind::Remote);
  const std::int16_t table = VuvTableCreate(rltn, u"ByKod");
  ASSERT_GE(table, 256);
  EXPECT_EQ(walkRemote(table), (std::vector<std::string>{"A1:Alma", "B2:Barack", "C3:Citrom"}));
  TVuvFieldSpec spec;
  EXPECT_EQ(VuvTableGetFieldSpec(table, 3, spec), 0);
  EXPECT_EQ(spec.Name, u"Nev");
  EXPECT_EQ(VuvTableGetFieldNo(table, u"Szam"), 4);
  EXPECT_EQ(VuvTableDelete(table), 0);
  db.Close();
  EXPECT_FALSE(db.Connected());
}

TEST_F(RemoteServed, ATableComponentOverARemoteDatabaseWalksEditsAndStoresABlob) {
  client::TVuvDatabase db(nullptr, u"Tavoli");
  db.SetDatabaseName(u"Tavoli");
  db.SetLocation(location_);
  db.Open();
  ASSERT_TRUE(db.Connected());
  remotes_.push_back(db.Handle());
  const std::vector<std::uint8_t> blob = pattern(70000);
  {
    client::TVuvTable t(nullptr);
    t.SetDatabaseName(u"Tavoli");
    t.SetTableName(u"Irat");
    t.SetIndexName(u"ByKod");
    t.Open();
    EXPECT_EQ(flat::ClassifyRltnHdl(t.RltnHdl()), flat::THandleKind::Remote);
    std::vector<String> rows;
    for (t.First(); !t.Eof(); t.Next()) rows.push_back(t.FieldByName(u"Kod")->AsString() + u":" + t.FieldByName(u"Nev")->AsString());
    EXPECT_EQ(rows, (std::vector<String>{u"A1:Alma", u"B2:Barack", u"C3:Citrom"}));

    t.First();
    t.Next();
    t.Edit();
    // Every column is required: the rows the fixture added have no note yet.
    t.FieldByName(u"Nev")->SetAsString(u"Birs");
    t.FieldByName(u"Jegyzet")->SetAsString(u"érett");
    t.FieldByName(u"Szoveg")->SetAsString(u"őszi");
    t.FieldByName(u"Adat")->SetAsBytes(pattern(10));
    t.Post();
    t.Append();
    t.FieldByName(u"Kod")->SetAsString(u"D4");
    t.FieldByName(u"Nev")->SetAsString(u"Dinnye");
    t.FieldByName(u"Szam")->SetAsInteger(4);
    t.FieldByName(u"Jegyzet")->SetAsString(u"nyári");
    t.FieldByName(u"Szoveg")->SetAsString(u"görögdinnye");
    t.FieldByName(u"Adat")->SetAsBytes(blob);
    t.Post();
    t.Last();
    EXPECT_EQ(t.FieldByName(u"Kod")->AsString(), u"D4");
    EXPECT_EQ(t.FieldByName(u"Adat")->AsBytes(), blob);
    t.Close();
  }
  db.Close();

  // A table component of this process's own database finds the same rows and bytes on disk.
  client::TVuvDatabase here(nullptr, u"Helyi");
  here.SetDatabaseName(u"Helyi");
  here.SetLocation(String(db_.u16string()));
  here.Open();
  client::TVuvTable t(nullptr);
  t.SetDatabaseName(u"Helyi");
  t.SetTableName(u"Irat");
  t.SetIndexName(u"ByKod");
  t.Open();
  std::vector<String> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(t.FieldByName(u"Kod")->AsString() + u":" + t.FieldByName(u"Nev")->AsString());
  EXPECT_EQ(rows, (std::vector<String>{u"A1:Alma", u"B2:Birs", u"C3:Citrom", u"D4:Dinnye"}));
  t.First();
  t.Next();
  EXPECT_EQ(t.FieldByName(u"Jegyzet")->AsString(), u"érett");
  EXPECT_EQ(t.FieldByName(u"Szoveg")->AsString(), u"őszi");
  EXPECT_EQ(t.FieldByName(u"Adat")->AsBytes(), pattern(10));
  t.Last();
  EXPECT_EQ(t.FieldByName(u"Szam")->AsInteger(), 4);
  EXPECT_EQ(t.FieldByName(u"Szoveg")->AsString(), u"görögdinnye");
  EXPECT_EQ(t.FieldByName(u"Adat")->AsBytes(), blob);
  t.Close();
  here.Close();
}
