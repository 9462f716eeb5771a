// The session and database procedures of the flat interface on real folders: sessions and
// their identity, opening databases, transactions and the tables of the open database.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/engine/client/FlatFixture.h"

using namespace flattest;

namespace {

// Drives the flat interface end to end and checks both its return codes and what the engine holds
// afterwards. The tests work through small integer handles: a session handle gives access to a
// database, a relation handle names an open table, and a table handle made from that relation
// carries the record calls. A step's handle feeds the next one, so most tests stop with ASSERT
// when a handle is not positive. Tests that need a session other than the fixture's make one and
// delete it again, because the session list is shared and has a fixed number of places.
class FlatSessions : public FlatFixture {};

// Builds a string up to the first terminator, so that EXPECT_EQ compares characters and not the
// addresses of a buffer and a literal.
std::u16string text(const char16_t* Buffer) { return std::u16string(Buffer); }

}  // namespace

TEST_F(FlatSessions, DefaultNetParamsDrawANewStationNumberEachTime) {
  TVuvNetParams a{}, b{};
  ASSERT_EQ(VuvSessGetDefaultNetParams(sess_, a), 0);
  ASSERT_EQ(VuvSessGetDefaultNetParams(sess_, b), 0);
  EXPECT_NE(a.StationNo, b.StationNo);
  // Both results go through the same checks, so only the station number may differ between two
  // calls.
  for (const TVuvNetParams* p : {&a, &b}) {
    EXPECT_EQ(text(p->NetDirs), u"AUTO");
    EXPECT_EQ(text(p->PrivateDir), u"");
    EXPECT_EQ(text(p->StationName), u"Undefined");
    EXPECT_EQ(text(p->ReadOnlyDirs), u"");
    EXPECT_EQ(p->ServerTimeout, 20000);
    // The bound is one below the largest signed 32-bit value, so a drawn number stays positive
    // when it is held as a signed integer.
    EXPECT_LE(p->StationNo, 2147483646u);
  }
}

TEST_F(FlatSessions, NetParamsSetTheIdentityAndMakeThePrivateFolder) {
  TVuvNetParams p{};
  ASSERT_EQ(VuvSessGetDefaultNetParams(sess_, p), 0);
  const std::filesystem::path priv = db_.parent_path() / "sajat" / "mappa";
  // The folder must be absent beforehand, otherwise finding it after the call would prove nothing
  // about who made it.
  ASSERT_FALSE(std::filesystem::exists(priv));
  flat::CopyText(u16(priv), p.PrivateDir, 255);
  flat::CopyText(u"Iroda 2", p.StationName, 40);
  p.StationNo = 4711;
  ASSERT_EQ(VuvSessSetNetParams(sess_, p), 0);
  EXPECT_TRUE(std::filesystem::is_directory(priv));
  // One number is read back through two paths: the session's services give it unsigned, the
  // session's connection id gives it signed. Both must follow StationNo.
  EXPECT_EQ(session()->Services()->StationId(), 4711u);
  EXPECT_EQ(session()->ConnectionId(), 4711);
  EXPECT_EQ(session()->Services()->StationName(), u"Iroda 2");
}

TEST_F(FlatSessions, TheHundredAndFirstSessionIsRefused) {
  std::vector<std::int16_t> made;
  // Creates until a call is refused. The fixture's session holds one place, so 99 creations
  // succeed here and the next attempt would be session 101, which must answer
  // errCannotCreateSession.
  for (;;) {
    const std::int16_t h = VuvCreateSession(u"");
    if (h < 0) {
      EXPECT_EQ(h, flat::errCannotCreateSession);
      break;
    }
    made.push_back(h);
    // This is also what ends the loop if no refusal ever comes: the 101st handle stored here fails
    // the assertion.
    ASSERT_LE(made.size(), 100u);
  }
  // This fixture's session and the ones made here fill the list.
  EXPECT_EQ(made.size() + 1, 100u);
  EXPECT_EQ(SessionList().Count(), 100);
  // Every place taken here is given back, both to show that a freed place can be used again and to
  // keep the shared list from staying full for whatever runs next.
  for (std::int16_t h : made) EXPECT_EQ(VuvSessDelete(h), 0);
  const std::int16_t again = VuvCreateSession(u"");
  EXPECT_GT(again, 0);
  EXPECT_EQ(VuvSessDelete(again), 0);
}

TEST_F(FlatSessions, ALocationNamingAServerThatDoesNotAnswerMakesNoSession) {
  // A port on the loopback address where nothing listens.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves the port at 0, which makes bind pick a free one. getsockname then
  // reads the chosen number, and it has to do so before the socket is closed.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // getsockname reads this as the size of the buffer and overwrites it with the size of the
  // address, so it must be set before the call.
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  ::setenv("VELORIN_SERVER_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
  // Counts by asking for each handle from 1 to kMaxSessions, so a handle left registered by the
  // failed creation would raise the result by one.
  auto sessions = [] {
    int n = 0;
    for (std::int16_t h = 1; h <= kMaxSessions; ++h) n += SessionList().ExistsSessionHdl(h) ? 1 : 0;
    return n;
  };
  const int before = sessions();
  // The failure is reported as a server timeout and not as errCannotCreateSession, the answer for
  // a full list, so a caller can tell the two apart.
  EXPECT_EQ(VuvCreateSession(u"Iktato@127.0.0.1"), flat::errServerTimeout);
  // The session that could not start keeps no place of the list.
  EXPECT_EQ(sessions(), before);
}

TEST_F(FlatSessions, AMissingDatabaseFolderAnswersNotFoundWithTheEnginesMessage) {
  // A second session takes the failing open, which leaves the fixture's own session and its
  // database out of the test.
  const std::int16_t other = VuvCreateSession(u"");
  ASSERT_GT(other, 0);
  const std::filesystem::path missing = db_.parent_path() / "nincs" / "Sehol";
  EXPECT_EQ(VuvSessOpenDb(other, u16(missing).c_str(), u"", u"", 0, 0), flat::errDatabaseNotFound);
  std::int16_t code = 0;
  char16_t msg[256] = {};
  // The procedure's return value and the session's last error are separate: the open answers the
  // flat code, while the negative engine code and its text are fetched here. The maximum of 255
  // leaves one place of the 256 for the terminator.
  ASSERT_EQ(VuvSessGetLastError(other, code, msg, 255), 0);
  EXPECT_LT(code, 0);
  EXPECT_NE(text(msg), u"");
  // The session stays, closed: the procedures that need an open database refuse it.
  EXPECT_EQ(VuvSessBeginTransaction(other), flat::errInvalidSessionHandle);
  // The same handle is used again with a folder that exists, so a failed open must not leave the
  // session unusable.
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
  // The two sessions are compared side by side: the container file answers 1, the fixture's folder
  // database answers 0.
  EXPECT_EQ(VuvSessIsSingleFile(other), 1);
  EXPECT_EQ(VuvSessIsSingleFile(sess_), 0);
  // The value 0x10F is the 15 passed by the other opens here with the bit 0x100 added; the last
  // two arguments are the same as theirs. No table Irat was made in this container, yet the
  // expected engine code speaks of an unsupported feature, so the refusal must not depend on
  // finding the table.
  EXPECT_EQ(VuvSessOpenTable(other, u"Irat", u"", 0x10F, true, false), flat::errEngine);
  std::int16_t code = 0;
  char16_t msg[256] = {};
  ASSERT_EQ(VuvSessGetLastError(other, code, msg, 255), 0);
  // The last error carries the engine's constant with its sign reversed.
  EXPECT_EQ(code, -engine::errFeatureNotSupportedByLevel);
  EXPECT_NE(text(msg).find(u"Irat"), std::u16string::npos);
  EXPECT_EQ(VuvSessCloseDb(other), 0);
  EXPECT_EQ(VuvSessDelete(other), 0);
}

TEST_F(FlatSessions, TableNamesQuoteNamesWithBlanksOrCommasAndCopyWithSemicolons) {
  makeTable(u"Irat");
  makeTable(u"Be ad, ott");
  char16_t buf[100];
  // The filler shows which places a call wrote: with maximum 0 even the first character must stay
  // '#', so not so much as a terminator is stored.
  std::fill(std::begin(buf), std::end(buf), u'#');
  const std::int32_t len = VuvSessGetTableNames(sess_, buf, 0);
  // The order of the names is not fixed, so both are allowed for. They have the same length, 4 + 1
  // + 12 = 17, which is why one of them is enough for the length check.
  const std::u16string one = u"Irat,\"Be ad, ott\"", two = u"\"Be ad, ott\",Irat";
  EXPECT_EQ(len, static_cast<std::int32_t>(one.size()));
  EXPECT_EQ(buf[0], u'#') << "nothing is copied with maximum 0";
  EXPECT_EQ(VuvSessGetTableNames(sess_, buf, 99), len);
  const std::u16string copied = text(buf);
  // Every comma becomes a semicolon in the copy, including the one inside the quoted name, so the
  // copied name differs from the table's real name.
  EXPECT_TRUE(copied == u"Irat;\"Be ad; ott\"" || copied == u"\"Be ad; ott\";Irat") << rtl::toUtf8(copied);
  // The return value is the full length whatever the maximum is: 17 comes back although only 4
  // characters are copied. A caller can therefore ask with 0 first and size its buffer from the
  // answer.
  EXPECT_EQ(VuvSessGetTableNames(sess_, buf, 4), len);
  EXPECT_EQ(text(buf).size(), 4u);
  (void)two;
}

TEST_F(FlatSessions, TablesAreFoundRemovedAndDeleted) {
  const std::int16_t rltn = makeTable(u"Irat");
  EXPECT_EQ(VuvSessFindRltnHdl(sess_, u"Irat"), rltn);
  // A missing relation is any value not above zero, so callers should test for a positive handle
  // and not for one particular code.
  EXPECT_LE(VuvSessFindRltnHdl(sess_, u"Nincs"), 0);
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Irat"), 1);
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Nincs"), 0);
  EXPECT_EQ(VuvSessDeleteTable(sess_, u"Nincs", u""), flat::errCannotDeleteTable);
  // Removing takes the table out of the session's open relations but leaves it in the database:
  // the lookup fails afterwards while the existence test still answers 1. Only the delete further
  // down makes it disappear.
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
  // The refused second begin must leave the first transaction running, because the add and the
  // cancel that follow still have to succeed in it.
  EXPECT_EQ(VuvSessBeginTransaction(sess_), flat::errTransaction);
  ASSERT_EQ(add(h, "K1", "a", 1), 0);
  ASSERT_EQ(VuvSessCancelTransaction(sess_), 0);
  // The cursor is refreshed after the cancel and before the walk, so the empty result reflects the
  // table without K1. Any answer that is not negative counts as success.
  EXPECT_EQ(VuvTableRefresh(h, true) >= 0, true);
  EXPECT_EQ(walk(h), std::vector<std::string>{});
  ASSERT_EQ(VuvSessBeginTransaction(sess_), 0);
  ASSERT_EQ(add(h, "K2", "b", 2), 0);
  EXPECT_EQ(VuvSessGetIsolationLevel(sess_), tilReadCommited);
  ASSERT_EQ(VuvSessEndTransaction(sess_), 0);
  // K2 alone is expected, which also shows that the cancelled K1 does not come back with a later
  // commit.
  EXPECT_EQ(walk(h), std::vector<std::string>{"K2"});
  TVuvDatabaseInfo info{};
  EXPECT_EQ(VuvSessGetDbInfo(sess_, info), 0);
  EXPECT_EQ(info.ManagementLevel, tmlUnmanaged);
  EXPECT_EQ(VuvTableDelete(h), 0);
}

namespace {

// The default Options value sets the bit 0x20, which the column test looks for on reading back.
// Columns of type 9 are declared with Options 0 instead.
TVuvFieldSpec fieldSpec(const String& Name, std::int16_t Type, std::int32_t Param = 0, const String& SelectOrLink = {},
                        std::uint8_t Options = 0x20) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  f.SelectOrLink = SelectOrLink;
  f.Options = Options;
  return f;
}

// The structure starts zeroed and its texts are fixed buffers, so names go in through CopyText
// with the maximum for each field. An empty Language leaves the table without a default of its own
// for text columns.
TVuvTableInfo tableInfo(const String& FileName, const String& Language = u"") {
  TVuvTableInfo info{};
  flat::CopyText(FileName, info.FileName, 255);
  flat::CopyText(Language, info.Language, 40);
  info.Level = 6;
  info.EncryptionMethod = temDefault;
  info.Capacity = 100;
  return info;
}

// Fields holds column names as text, so a wrong name is only noticed when the table is created.
// The failed creation test relies on this.
TVuvKeySpec keySpec(const String& Name, const String& Fields, bool Primary) {
  TVuvKeySpec k{};
  k.IsPrimaryKey = Primary;
  flat::CopyText(Name, k.Name, 40);
  flat::CopyText(Fields, k.Fields, 255);
  return k;
}

class FlatCreateTable : public FlatFixture {
 protected:
  // A table handle on the named table, opened through the flat procedures unless the catalog
  // holds it open already (a table another table links to is opened with it).
  std::int16_t open(const String& Name) {
    // The lookup comes first because the relation may already be open through a link; in that case
    // its existing handle is reused.
    std::int16_t rltn = VuvSessFindRltnHdl(sess_, Name.c_str());
    if (rltn <= 0) rltn = VuvSessOpenTable(sess_, Name.c_str(), u"", 15, true, false);
    // EXPECT is used because googletest's ASSERT macros return without a value and cannot stand in
    // a function that returns one. After a failure here the caller still gets a handle, which may
    // not be positive.
    EXPECT_GT(rltn, 0) << lastError();
    const std::int16_t h = VuvTableCreate(rltn, u"olvaso");
    EXPECT_GT(h, 0) << lastError();
    return h;
  }
};

}  // namespace

TEST_F(FlatCreateTable, EveryColumnTypeOfTheConversionReadsBackThroughTheFieldSpecs) {
  // The linked table has to exist before Irat is created, since one of Irat's columns is of type
  // 10 and names Partner.
  const std::vector<TVuvFieldSpec> partnerFields = {fieldSpec(u"Azon", 9, 0, u"", 0), fieldSpec(u"Nev", 1, 30)};
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Partner"), u"", 2, partnerFields.data(), 0, nullptr, 0, nullptr,
                               0, nullptr),
            0)
      << lastError();
  struct Column {
    TVuvFieldSpec spec;
    bool made;  // whether the type code gives a column
  };
  // Of the 22 entries, 18 have a type code that gives a column. The codes 0, 14, 15 and 22 give
  // none and are passed over without making the creation fail.
  const std::vector<Column> columns = {
      {fieldSpec(u"Azon", 9, 0, u"", 0), true},
      {fieldSpec(u"Kod", 1, 12, u"HUNGARIAN"), true},
      {fieldSpec(u"Szoveg", 18, 20), true},
      {fieldSpec(u"Jegyzet", 7), true},
      {fieldSpec(u"Hosszu", 19), true},
      {fieldSpec(u"Ar", 3, 2), true},
      {fieldSpec(u"Ido", 13, 3), true},
      {fieldSpec(u"Szin", 8, 0, u"Piros,Zold,Kek"), true},
      {fieldSpec(u"Partner", 10, 0, u"Partner"), true},
      {fieldSpec(u"Adat", 11), true},
      {fieldSpec(u"Kis", 2), true},
      {fieldSpec(u"Bajt", 4), true},
      {fieldSpec(u"Igaz", 5), true},
      {fieldSpec(u"Datum", 6), true},
      {fieldSpec(u"Egesz", 16), true},
      {fieldSpec(u"Pecset", 17), true},
      {fieldSpec(u"Nagy", 20), true},
      {fieldSpec(u"Guid", 21), true},
      {fieldSpec(u"Semmi0", 0), false},
      {fieldSpec(u"Semmi14", 14), false},
      {fieldSpec(u"Semmi15", 15), false},
      {fieldSpec(u"Semmi22", 22), false},
  };
  std::vector<TVuvFieldSpec> specs;
  for (const Column& c : columns) specs.push_back(c.spec);
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat", u"HUNGARIAN"), u"", static_cast<std::int16_t>(specs.size()),
                               specs.data(), 0, nullptr, 0, nullptr, 0, nullptr),
            0)
      << lastError();
  EXPECT_LE(VuvSessFindRltnHdl(sess_, u"Irat"), 0) << "no table stays open";
  const std::int16_t h = open(u"Irat");
  std::int16_t no = 0;
  for (const Column& c : columns) {
    if (!c.made) {
      // A name without a column gives number 0, which is free for this because real columns are
      // numbered from 1.
      EXPECT_EQ(VuvTableGetFieldNo(h, c.spec.Name.c_str()), 0) << rtl::toUtf8(c.spec.Name);
      continue;
    }
    // Advances only for columns that were made, because the numbers have no gaps: skipped entries
    // use up no number. It ends at 18, the expected field count.
    ++no;
    TVuvFieldSpec back;
    ASSERT_EQ(VuvTableGetFieldSpec(h, no, back), 0);
    // Adds the column's name to failures reported in the rest of this pass, as the checks
    // themselves are the same for all columns.
    SCOPED_TRACE(rtl::toUtf8(c.spec.Name));
    EXPECT_EQ(back.Name, c.spec.Name);
    EXPECT_EQ(back.FldType, c.spec.FldType);
    EXPECT_EQ(back.No, no);
    // Param and SelectOrLink are compared only for the types where this test expects them to
    // survive; for the other types the name, type, number and option bit are enough.
    switch (c.spec.FldType) {
      case 1:
      case 18:
        EXPECT_EQ(back.Param, c.spec.Param);
        // A text column without a language of its own reads back the table's. Szoveg is declared
        // with an empty one and gets HUNGARIAN from tableInfo, while Kod names it directly.
        EXPECT_EQ(back.SelectOrLink, c.spec.SelectOrLink.empty() ? u"HUNGARIAN" : c.spec.SelectOrLink);
        break;
      case 3:
      case 13:
        EXPECT_EQ(back.Param, c.spec.Param);
        break;
      case 8:
      case 10:
        EXPECT_EQ(back.SelectOrLink, c.spec.SelectOrLink);
        break;
      default:
        break;
    }
    EXPECT_EQ((back.Options & 0x20) != 0, c.spec.FldType != 9 && (c.spec.Options & 0x20) != 0);
  }
  EXPECT_EQ(VuvTableGetNumFields(h), no);
  TVuvFieldSpec none;
  // The number after the last column, 19 here, must be refused with errUnknownColumn.
  EXPECT_EQ(VuvTableGetFieldSpec(h, static_cast<std::int16_t>(no + 1), none), flat::errUnknownColumn);
}

TEST_F(FlatCreateTable, KeysChecksAndForeignKeysAreKeptAndEnforced) {
  const std::vector<TVuvFieldSpec> partner = {fieldSpec(u"Kod", 1, 10), fieldSpec(u"Nev", 1, 30)};
  const std::vector<TVuvKeySpec> partnerKeys = {keySpec(u"PK", u"Kod", true)};
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Partner"), u"", 2, partner.data(), 1, partnerKeys.data(), 0,
                               nullptr, 0, nullptr),
            0)
      << lastError();
  const std::vector<TVuvFieldSpec> irat = {fieldSpec(u"Szam", 16), fieldSpec(u"Partner", 1, 10)};
  const std::vector<TVuvKeySpec> iratKeys = {keySpec(u"Elsodleges", u"Szam", true)};
  TVuvCheckSpec check{};
  flat::CopyText(u"Pozitiv", check.Name, 40);
  flat::CopyText(u"Szam > 0", check.SearchCondition, 255);
  // The rule ties column Partner of Irat to column Kod of the table Partner. The word Partner thus
  // stands for the master table in one field and for the referring column in the other.
  TVuvIntegrityRuleSpec rule{};
  flat::CopyText(u"IratPartner", rule.Name, 40);
  flat::CopyText(u"Partner", rule.MasterTable, 44);
  flat::CopyText(u"Kod", rule.MasterIndexSpec, 255);
  flat::CopyText(u"Partner", rule.IndexSpec, 255);
  rule.UpdateAction = traCascade;
  rule.DeleteAction = traNone;
  // The master table must be open for its foreign key to be checked.
  ASSERT_GT(VuvSessOpenTable(sess_, u"Partner", u"", 15, true, false), 0) << lastError();
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 2, irat.data(), 1, iratKeys.data(), 1, &check, 1,
                               &rule),
            0)
      << lastError();
  const std::int16_t rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
  ASSERT_GT(rltn, 0) << lastError();
  // A relation handle is not an index of the catalog; GetRltnIdx has to turn it into one before
  // GetRelation can be called.
  TVuvRelation* irel = GetLocalSession(sess_)->Catalog()->GetRelation(TRelationList::GetRltnIdx(rltn));
  // The candidate keys are reached through VuvBaseTable, so the general relation pointer is
  // narrowed and tested before use.
  auto* base = dynamic_cast<TVuvBaseTable*>(irel);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->GetCandidateKeyCount(), 1);
  EXPECT_EQ(base->GetCandidateKeyDef(0)->Name(), u"Elsodleges");
  EXPECT_TRUE(base->GetCandidateKeyDef(0)->IsPrimaryKey());
  EXPECT_EQ(base->GetCandidateKeyDef(0)->ColumnNamesStr(), u"Szam");
  ASSERT_EQ(irel->ConstraintCount(), 1);
  EXPECT_EQ(irel->GetConstraint(0)->Name(), u"Pozitiv");
  ASSERT_EQ(irel->IntegrityRuleCount(), 1);
  EXPECT_EQ(irel->GetIntegrityRule(0)->ParentTableName(), u"Partner");
  EXPECT_EQ(irel->GetIntegrityRule(0)->UpdateAction(), traCascade);
  const std::int16_t h = VuvTableCreate(rltn, u"iro");
  ASSERT_GT(h, 0);
  // The lookup is enough here, since Partner was opened above for the sake of the foreign key.
  const std::int16_t ph = VuvTableCreate(VuvSessFindRltnHdl(sess_, u"Partner"), u"partner");
  ASSERT_GT(ph, 0);
  ASSERT_EQ(VuvTableAppend(ph), 0);
  {
    // A record is written in a fixed order: start the append, fetch the record buffer, change
    // fields in the copy, hand the copy back, confirm. The buffer's size comes from the table,
    // since it depends on its columns.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(ph)));
    VuvTableGetRecord(ph, rec.data(), static_cast<std::int32_t>(rec.size()));
    TableCursors(ph)->Relation()->SetAsStringA(rec.data(), 1, "P1", false);
    VuvTableSetRecord(ph, rec.data(), static_cast<std::int32_t>(rec.size()));
    ASSERT_EQ(VuvTableAppendConfirm(ph), 0) << lastError();
  }
  // Returns 0 when the row is stored and otherwise the code of the step that failed. A refused
  // confirm leaves the append pending, so it is cancelled to let the next call start a new one;
  // when the append itself fails there is nothing to cancel.
  auto append = [&](const std::string& Szam, const std::string& Partner) {
    std::int16_t r = VuvTableAppend(h);
    if (r != 0) return r;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    irel->SetAsStringA(rec.data(), 1, Szam, false);
    irel->SetAsStringA(rec.data(), 2, Partner, false);
    VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    r = VuvTableAppendConfirm(h);
    if (r != 0) VuvTableAppendCancel(h);
    return r;
  };
  // Each refused row breaks one rule only. -1 with P1 fails Szam > 0, 5 with NINCS passes the
  // check but has no master row, and the second 5 with P1 fails only because the first was stored.
  // The order of the last two calls therefore matters.
  EXPECT_NE(append("-1", "P1"), 0) << "the check refuses it";
  EXPECT_NE(append("5", "NINCS"), 0) << "no such partner";
  EXPECT_EQ(append("5", "P1"), 0) << lastError();
  EXPECT_NE(append("5", "P1"), 0) << "the primary key is unique";
  // Four attempts leave one row, so none of the refused ones was kept.
  EXPECT_EQ(VuvTableGetRecordCount(h), 1);
}

TEST_F(FlatCreateTable, AFailedCreationAnswersMinus14AndLeavesNothingOpen) {
  const std::vector<TVuvFieldSpec> fields = {fieldSpec(u"Szam", 16)};
  TVuvCheckSpec check{};
  flat::CopyText(u"Rossz", check.Name, 40);
  // The condition lacks its right-hand operand, so it cannot be parsed.
  flat::CopyText(u"Szam >", check.SearchCondition, 255);
  EXPECT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 1, fields.data(), 0, nullptr, 1, &check, 0, nullptr),
            flat::errCannotCreateTable);
  // rfind with position 0 is a test for a prefix: the text must not begin with "0 ", that is, with
  // an error code of zero.
  EXPECT_NE(lastError().rfind("0 ", 0), 0u) << "the engine's message is the last error: " << lastError();
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Irat"), 0);
  // The key names a column that is not among the fields, a second way for the creation to fail.
  const std::vector<TVuvKeySpec> keys = {keySpec(u"K", u"Nincs", true)};
  EXPECT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 1, fields.data(), 1, keys.data(), 0, nullptr, 0,
                               nullptr),
            flat::errCannotCreateTable);
  EXPECT_EQ(VuvSessExistsTable(sess_, u"Irat"), 0);
  // The same name now succeeds, which shows that neither failed attempt left something behind that
  // blocks it.
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 1, fields.data(), 0, nullptr, 0, nullptr, 0, nullptr),
            0);
  EXPECT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 1, fields.data(), 0, nullptr, 0, nullptr, 0, nullptr),
            flat::errCannotCreateTable)
      << "an existing table is never created over";
  // An unknown session is told apart from a failed creation by its own code.
  EXPECT_EQ(VuvSessCreateTable(999, tableInfo(u"Masik"), u"", 1, fields.data(), 0, nullptr, 0, nullptr, 0, nullptr),
            flat::errInvalidSessionHandle);
}

TEST_F(FlatCreateTable, CheckingATableOpensItsResultsAsATableHandle) {
  const std::vector<TVuvFieldSpec> fields = {fieldSpec(u"Szam", 16), fieldSpec(u"Jegyzet", 7)};
  const TVuvKeySpec key = keySpec(u"PK", u"Szam", true);
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 2, fields.data(), 1, &key, 0, nullptr, 0, nullptr), 0);
  const std::int16_t rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
  ASSERT_GT(rltn, 0);
  int calls = 0;
  // The callback is counted through the captured reference and returns 0 each time. The result is
  // a table handle, not a status, so a positive value means success and the caller has to delete
  // it.
  const std::int16_t h = VuvSessCheckTable(sess_, rltn, [&](std::int32_t, std::int32_t) -> std::int16_t {
    ++calls;
    return 0;
  });
  ASSERT_GT(h, 0) << lastError();
  EXPECT_GT(calls, 0);
  // The result has columns even when it has no rows, so a caller can read its layout before
  // looking for a first record.
  EXPECT_GT(VuvTableGetNumFields(h), 0);
  EXPECT_EQ(VuvTableFirst(h), flat::errRecordDoesNotExist) << "a clean table gives no rows";
  EXPECT_EQ(VuvTableDelete(h), 0);
  EXPECT_EQ(VuvSessCheckTable(sess_, 999, nullptr), flat::errEngine) << lastError();
}

TEST_F(FlatCreateTable, LinkTextsAreCutAtTheCallersMaximumAndEnumValuesFound) {
  // The type 9 column names Nev in SelectOrLink, and the link text checked below must contain the
  // value stored in Nev.
  const std::vector<TVuvFieldSpec> partner = {fieldSpec(u"Azon", 9, 0, u"Nev", 0), fieldSpec(u"Nev", 1, 30)};
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Partner"), u"", 2, partner.data(), 0, nullptr, 0, nullptr, 0,
                               nullptr),
            0)
      << lastError();
  const std::vector<TVuvFieldSpec> irat = {fieldSpec(u"Szam", 16), fieldSpec(u"Partner", 10, 0, u"Partner"),
                                           fieldSpec(u"Szin", 8, 0, u"Piros,Zold,Kek")};
  ASSERT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 3, irat.data(), 0, nullptr, 0, nullptr, 0, nullptr), 0)
      << lastError();
  const std::int16_t p = open(u"Partner");
  ASSERT_EQ(VuvTableAppend(p), 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(p)));
  VuvTableGetRecord(p, rec.data(), static_cast<std::int32_t>(rec.size()));
  TableCursors(p)->Relation()->SetAsStringA(rec.data(), 2, "Kovacs Janos", false);
  VuvTableSetRecord(p, rec.data(), static_cast<std::int32_t>(rec.size()));
  ASSERT_EQ(VuvTableAppendConfirm(p), 0) << lastError();
  // Gives the number the engine assigned to the row just confirmed; it serves as the link value
  // below.
  const std::int32_t id = VuvTableGetAutoNo(p);
  ASSERT_GT(id, 0);
  const std::int16_t h = open(u"Irat");
  char16_t full[300];
  // The link value is passed in directly, so the text can be fetched although Irat has no rows.
  ASSERT_EQ(VuvTableGetLinkInfo1(h, 2, id, full, 255), 0) << lastError();
  const String text(full);
  EXPECT_NE(text.find(u"Kovacs Janos"), String::npos) << rtl::toUtf8(text);
  char16_t cut[8];
  std::fill(std::begin(cut), std::end(cut), u'#');
  // With maximum 5 the characters fill places 0 to 4 and the terminator goes to place 5, so place
  // 6 must still hold the filler.
  ASSERT_EQ(VuvTableGetLinkInfo1(h, 2, id, cut, 5), 0);
  EXPECT_EQ(String(cut), text.substr(0, 5));
  EXPECT_EQ(cut[6], u'#') << "nothing is written past the maximum and its terminator";
  EXPECT_LT(VuvTableGetLinkInfo1(h, 1, id, full, 255), 0) << "not a link column";
  // Values are numbered from 1 in the order of the list, so Piros is 1 and Zold is 2. A text that
  // is not in the list gives 0.
  EXPECT_EQ(VuvTableGetEnumValue(h, 3, u"Zold"), 2);
  EXPECT_EQ(VuvTableGetEnumValue(h, 3, u"Lila"), 0);
}
