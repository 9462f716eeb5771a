/*
 * Base fixture for tests of the flat procedures: it creates a session and a database, opens it,
 * and closes both again after the test. makeTable first builds the table's files directly with
 * TVuvBaseTable, then opens them through the session and returns the handle that add, kod and walk
 * work on. Apart from makeTable and lastError, which reach the session through sess_, the helpers
 * need nothing but that handle.
 */
#pragma once
// A folder database opened through the flat procedures, with one document table made the
// way the cursor tests make it: record id "Azon", unique code "Kod", name "Nev", number
// "Szam", a memo, a blob and a wide memo; indexes "ByKod", "BySzam" and "ByNevSzam".

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/query/VuvCursor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/RtlString.h"
#include "tests/support/TestWorkDir.h"

namespace flattest {

// Field numbers count from 1 in the order of the AddColumn calls in makeTable, so "Azon" is 1. A
// column inserted there shifts these.
constexpr std::int16_t kKod = 2, kNev = 3, kSzam = 4, kJegyzet = 5, kAdat = 6;

inline String u16(const std::filesystem::path& P) { return String(P.u16string()); }

class FlatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sess_ = VuvCreateSession(u"");
    ASSERT_GT(sess_, 0);
    db_ = testsupport::testDir("flat_") / "Iktato";
    ASSERT_EQ(VuvSessCreateDatabase(sess_, 0, u16(db_).c_str(), 0, 1, u""), 0) << lastError();
    ASSERT_EQ(VuvSessOpenDb(sess_, u16(db_).c_str(), u"", u"", 0, 0), 0) << lastError();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped at a failed ASSERT, so there may be no
    // session to close. The database is closed before its session is deleted.
    if (sess_ > 0) {
      EXPECT_EQ(VuvSessCloseDb(sess_), 0);
      EXPECT_EQ(VuvSessDelete(sess_), 0);
    }
  }

  std::string lastError() const {
    std::int16_t code = 0;
    // The length passed is 255, one less than the buffer holds.
    char16_t msg[256];
    if (VuvSessGetLastError(sess_, code, msg, 255) != 0) return "no session";
    return std::to_string(code) + " " + rtl::toUtf8(msg);
  }
  TVuvLocalSession* session() const { return GetLocalSession(sess_); }

  // Makes the table's files and opens it: its relation handle.
  std::int16_t makeTable(const String& Name = u"Irat") {
    {
      // The inner block ends before the session opens the table, so the builder is closed and
      // destroyed by then.
      TVuvServices* services = session()->Services();
      TVuvBaseTable t(services);
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      // EXPECT is used throughout because ASSERT macros return without a value and do not compile
      // in a function that returns a handle.
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Kod", 1, 10, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Jegyzet", 7, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Adat", 11, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Szoveg", 19, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByKod", u"Kod", true, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"BySzam", u"Szam", false, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByNevSzam", u"Nev, Szam", false, 0, nullptr), 0) << lastError();
      t.Close();
    }
    const std::int16_t rltn = VuvSessOpenTable(sess_, Name.c_str(), u"", 15, true, false);
    EXPECT_GT(rltn, 0) << lastError();
    return rltn;
  }

  // Appends a row through the flat procedures; the result of the confirmation.
  static std::int16_t add(std::int16_t Hdl, const std::string& Kod, const std::string& Nev, int Szam) {
    // Appends, fetches the new record into a buffer, sets three fields there, stores the buffer
    // and confirms. Fields not set keep what the fetched record held.
    std::int16_t r = VuvTableAppend(Hdl);
    if (r != 0) return r;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(Hdl)));
    if ((r = VuvTableGetRecord(Hdl, rec.data(), static_cast<std::int32_t>(rec.size()))) != 0) return r;
    TVuvRelation* rel = TableCursors(Hdl)->Relation();
    rel->SetAsStringA(rec.data(), kKod, Kod, false);
    rel->SetAsStringA(rec.data(), kNev, Nev, false);
    rel->SetAsStringA(rec.data(), kSzam, std::to_string(Szam), false);
    if ((r = VuvTableSetRecord(Hdl, rec.data(), static_cast<std::int32_t>(rec.size()))) != 0) {
      // A record the table refuses must not stay pending, so the append is cancelled and the
      // refusal's code returned.
      VuvTableAppendCancel(Hdl);
      return r;
    }
    return VuvTableAppendConfirm(Hdl);
  }

  static std::string kod(std::int16_t Hdl) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(Hdl)));
    EXPECT_EQ(VuvTableGetRecord(Hdl, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    AnsiString s;
    TableCursors(Hdl)->Relation()->GetAnsiString(rec.data(), kKod, s);
    return s;
  }

  // The codes the cursor shows, from the first record on.
  static std::vector<std::string> walk(std::int16_t Hdl) {
    std::vector<std::string> out;
    // Results 0 and 1 both count as standing on a record; any other value ends the walk. The
    // cursor moves along and does not return to where it was.
    for (std::int32_t r = VuvTableFirst(Hdl); r == 0 || r == 1; r = VuvTableMoveBy(Hdl, 1)) out.push_back(kod(Hdl));
    return out;
  }

  std::filesystem::path db_;
  std::int16_t sess_ = 0;
};

}  // namespace flattest
