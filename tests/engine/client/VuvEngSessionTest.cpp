// The session and database procedures of the flat interface on real folders: sessions and
// their identity, opening databases, transactions and the tables of the open database.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "tests/engine/client/FlatFixture.h"

using namespace flattest;

namespace {

class FlatSessions : public FlatFixture {};

std::u16string text(const char16_t* Buffer) { return std::u16string(Buffer); }

}  // namespace

TEST_F(FlatSessions, DefaultNetParamsDrawANewStationNumberEachTime) {
  TVuvNetParams a{}, b{};
  ASSERT_EQ(VuvSessGetDefaultNetParams(sess_, a), 0);
  ASSERT_EQ(VuvSessGetDefaultNetParams(sess_, b), 0);
  EXPECT_NE(a.StationNo, b.StationNo);
  for (const TVuvNetParams* p : {&a, &b}) {
    EXPECT_EQ(text(p->NetDirs), u"AUTO");
    EXPECT_EQ(text(p->PrivateDir), u"");
    EXPECT_EQ(text(p->StationName), u"Undefined");
    EXPECT_EQ(text(p->ReadOnlyDirs), u"");
    EXPECT_EQ(p->ServerTimeout, 20000);
    EXPECT_LE(p->StationNo, 2147483646u);
  }
}

TEST_F(FlatSessions, NetParamsSetTheIdentityAndMakeThePrivateFolder) {
  TVuvNetParams p{};
  ASSERT_EQ(VuvSessGetDefaultNetParams(sess_, p), 0);
  const std::filesystem::path priv = db_.parent_path() / "sajat" / "mappa";
  ASSERT_FALSE(std::filesystem::exists(priv));
  flat::CopyText(u16(priv), p.PrivateDir, 255);
  flat::CopyText(u"Iroda 2", p.StationName, 40);
  p.StationNo = 4711;
  ASSERT_EQ(VuvSessSetNetParams(sess_, p), 0);
  EXPECT_TRUE(std::filesystem::is_directory(priv));
  EXPECT_EQ(session()->Services()->StationId(), 4711u);
  EXPECT_EQ(session()->ConnectionId(), 4711);
  EXPECT_EQ(session()->Services()->StationName(), u"Iroda 2");
}

TEST_F(FlatSessions, TheHundredAndFirstSessionIsRefused) {
  std::vector<std::int16_t> made;
  for (;;) {
    const std::int16_t h = VuvCreateSession(u"");
    if (h < 0) {
      EXPECT_EQ(h, flat::errCannotCreateSession);
      break;
    }
    made.push_back(h);
    ASSERT_LE(made.size(), 100u);
  }
  // This fixture's session and the ones made here fill the list.
  EXPECT_EQ(made.size() + 1, 100u);
  EXPECT_EQ(SessionList().Count(), 100);
  for (std::int16_t h : made) EXPECT_EQ(VuvSessDelete(h), 0);
  const std::int16_t again = VuvCreateSession(u"");
  EXPECT_GT(again, 0);
  EXPECT_EQ(VuvSessDelete(again), 0);
}

TEST_F(FlatSessions, ALocationNamingAServerIsNotServedInThisBuild) {
  EXPECT_EQ(VuvCreateSession(u"Iktato@szerver"), flat::errNotSupportedByServer);
}

TEST_F(FlatSessions, AMissingDatabaseFolderAnswersNotFoundWithTheEnginesMessage) {
  const std::int16_t other = VuvCreateSession(u"");
  ASSERT_GT(other, 0);
  const std::filesystem::path missing = db_.parent_path() / "nincs" / "Sehol";
  EXPECT_EQ(VuvSessOpenDb(other, u16(missing).c_str(), u"", u"", 0, 0), flat::errDatabaseNotFound);
  std::int16_t code = 0;
  char16_t msg[256] = {};
  ASSERT_EQ(VuvSessGetLastError(other, code, msg, 255), 0);
  EXPECT_LT(code, 0);
  EXPECT_NE(text(msg), u"");
  // The session stays, closed: the procedures that need an open database refuse it.
  EXPECT_EQ(VuvSessBeginTransaction(other), flat::errInvalidSessionHandle);
  EXPECT_EQ(VuvSessOpenDb(other, u16(db_).c_str(), u"", u"", 0, 0), 0);
  EXPECT_EQ(VuvSessCloseDb(other), 0);
  EXPECT_EQ(VuvSessDelete(other), 0);
}

TEST_F(FlatSessions, ExclusiveTableOnASharedSingleFileDatabaseIsRefused) {
  const std::int16_t other = VuvCreateSession(u"");
  ASSERT_GT(other, 0);
  const String container = u16(db_.parent_path() / "Egyben.tdbd");
  ASSERT_EQ(VuvSessCreateDatabase(other, 1, container.c_str(), 0, 1, u""), 0);
  ASSERT_EQ(VuvSessOpenDb(other, container.c_str(), u"", u"", 0, 0), 0);
  EXPECT_EQ(VuvSessIsSingleFile(other), 1);
  EXPECT_EQ(VuvSessIsSingleFile(sess_), 0);
  EXPECT_EQ(VuvSessOpenTable(other, u"Irat", u"", 0x10F, true, false), flat::errEngine);
  std::int16_t code = 0;
  char16_t msg[256] = {};
  ASSERT_EQ(VuvSessGetLastError(other, code, msg, 255), 0);
  EXPECT_EQ(code, -engine::errFeatureNotSupportedByLevel);
  EXPECT_NE(text(msg).find(u"Irat"), std::u16string::npos);
  EXPECT_EQ(VuvSessCloseDb(other), 0);
  EXPECT_EQ(VuvSessDelete(other), 0);
}

TEST_F(FlatSessions, TableNamesQuoteNamesWithBlanksOrCommasAndCopyWithSemicolons) {
  makeTable(u"Irat");
  makeTable(u"Be ad, ott");
  char16_t buf[100];
  std::fill(std::begin(buf), std::end(buf), u'#');
  const std::int32_t len = VuvSessGetTableNames(sess_, buf, 0);
  const std::u16string one = u"Irat,\"Be ad, ott\"", two = u"\"Be ad, ott\",Irat";
  EXPECT_EQ(len, static_cast<std::int32_t>(one.size()));
  EXPECT_EQ(buf[0], u'#') << "nothing is copied with maximum 0";
  EXPECT_EQ(VuvSessGetTableNames(sess_, buf, 99), len);
  const std::u16string copied = text(buf);
  EXPECT_TRUE(copied == u"Irat;\"Be ad; ott\"" || copied == u"\"Be ad; ott\";Irat") << rtl::toUtf8(copied);
  EXPECT_EQ(VuvSessGetTableNames(sess_, buf, 4), len);
  EXPECT_EQ(text(buf).size(), 4u);
  (void)two;
}

TEST_F(FlatSessions, TablesAreFoundRemovedAndDeleted) {
  const std::int16_t rltn = makeTable(u"Irat");
  EXPECT_EQ(VuvSessFindRltnHdl(sess_, u"Irat"), rltn);
  EXPECT_LE(VuvSessFindRltnHdl(sess_, u"Nincs"), 0);
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Irat"), 1);
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Nincs"), 0);
  EXPECT_EQ(VuvSessDeleteTable(sess_, u"Nincs", u""), flat::errCannotDeleteTable);
  EXPECT_EQ(VuvSessRemoveTable(sess_, u"Irat"), 0);
  EXPECT_LE(VuvSessFindRltnHdl(sess_, u"Irat"), 0);
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Irat"), 1);
  EXPECT_EQ(VuvSessDeleteTable(sess_, u"Irat", u""), 0) << lastError();
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Irat"), 0);
}

TEST_F(FlatSessions, TransactionsBracketWritesAndCannotNest) {
  const std::int16_t h = VuvTableCreate(makeTable(), u"tr");
  ASSERT_GT(h, 0);
  ASSERT_EQ(VuvSessBeginTransaction(sess_), 0);
  EXPECT_EQ(VuvSessBeginTransaction(sess_), flat::errTransaction);
  ASSERT_EQ(add(h, "K1", "a", 1), 0);
  ASSERT_EQ(VuvSessCancelTransaction(sess_), 0);
  EXPECT_EQ(VuvTableRefresh(h, true) >= 0, true);
  EXPECT_EQ(walk(h), std::vector<std::string>{});
  ASSERT_EQ(VuvSessBeginTransaction(sess_), 0);
  ASSERT_EQ(add(h, "K2", "b", 2), 0);
  EXPECT_EQ(VuvSessGetIsolationLevel(sess_), tilReadCommited);
  ASSERT_EQ(VuvSessEndTransaction(sess_), 0);
  EXPECT_EQ(walk(h), std::vector<std::string>{"K2"});
  TVuvDatabaseInfo info{};
  EXPECT_EQ(VuvSessGetDbInfo(sess_, info), 0);
  EXPECT_EQ(info.ManagementLevel, tmlUnmanaged);
  EXPECT_EQ(VuvTableDelete(h), 0);
}
