// The relation procedures of the flat interface on tables of a real folder database: facts,
// indexes, checks and foreign keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FileBytes.h"
#include "platform/rtl/SyncObjs.h"

using namespace flattest;

namespace {

// Fills everything but No, the number of the old column a new one continues. That matters only for
// VuvRltnRestructure, so the restructuring tests set it on the returned spec themselves. Param
// stays 0 for columns given without one, such as Szam.
TVuvFieldSpec fieldSpec(const String& Name, std::int16_t Type, std::int32_t Param = 0) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  f.Options = 0x20;
  return f;
}

// The braces zero each field not set below. Level 6 and capacity 50 are what
// NamesFactsCountsAndClosing expects to read back, so a change here must be made there too. Tests
// that need another level overwrite Level in the returned copy.
TVuvTableInfo tableInfo(const String& FileName) {
  TVuvTableInfo info{};
  flat::CopyText(FileName, info.FileName, 255);
  info.Level = 6;
  info.EncryptionMethod = temDefault;
  info.Capacity = 50;
  return info;
}

// With Primary false the spec still describes a key: makeTables passes one such spec next to the
// primary key to make Kod unique. Fields names the key's columns as text.
TVuvKeySpec keySpec(const String& Name, const String& Fields, bool Primary) {
  TVuvKeySpec k{};
  k.IsPrimaryKey = Primary;
  flat::CopyText(Name, k.Name, 40);
  flat::CopyText(Fields, k.Fields, 255);
  return k;
}

// Each test calls makeTables itself instead of getting the tables from SetUp. A test can therefore
// change the session's services first, or build a table of its own, as the level four test does.
class FlatRelations : public FlatFixture {
 protected:
  // "Partner" (Kod primary) and "Irat" (Szam primary, Kod unique, a check, a foreign key to
  // Partner), both open: Irat's relation handle.
  std::int16_t makeTables() {
    // Partner comes first because Irat's foreign key names it as master table and its Kod as the
    // master column.
    const std::vector<TVuvFieldSpec> partner = {fieldSpec(u"Kod", 1, 10), fieldSpec(u"Nev", 1, 30)};
    const TVuvKeySpec partnerKey = keySpec(u"PK", u"Kod", true);
    EXPECT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Partner"), u"", 2, partner.data(), 1, &partnerKey, 0, nullptr, 0,
                                 nullptr),
              0)
        << lastError();
    EXPECT_GT(VuvSessOpenTable(sess_, u"Partner", u"", 15, true, false), 0) << lastError();
    const std::vector<TVuvFieldSpec> irat = {fieldSpec(u"Szam", 16), fieldSpec(u"Kod", 1, 10),
                                             fieldSpec(u"Partner", 1, 10)};
    const std::vector<TVuvKeySpec> keys = {keySpec(u"Elsodleges", u"Szam", true), keySpec(u"EgyediKod", u"Kod", false)};
    TVuvCheckSpec check{};
    flat::CopyText(u"Pozitiv", check.Name, 40);
    flat::CopyText(u"Szam > 0", check.SearchCondition, 255);
    // "Partner" appears twice with different meanings: in MasterTable it is the table, in
    // IndexSpec it is Irat's own third column. MasterIndexSpec names the column on the master's
    // side.
    TVuvIntegrityRuleSpec rule{};
    flat::CopyText(u"IratPartner", rule.Name, 40);
    flat::CopyText(u"Partner", rule.MasterTable, 44);
    flat::CopyText(u"Kod", rule.MasterIndexSpec, 255);
    flat::CopyText(u"Partner", rule.IndexSpec, 255);
    // Update and delete get different actions, so a read-back that mixed them up would show.
    // InsertAction stays zeroed and is expected to read back equal to UpdateAction.
    rule.UpdateAction = traCascade;
    rule.DeleteAction = traSetNull;
    // Counts and arrays travel separately: 3 columns, 2 keys, 1 check, 1 rule. Adding an element
    // to the check or rule, which are passed as single objects, means changing the count and
    // passing an array.
    EXPECT_EQ(VuvSessCreateTable(sess_, tableInfo(u"Irat"), u"", 3, irat.data(), 2, keys.data(), 1, &check, 1, &rule),
              0)
        << lastError();
    const std::int16_t rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and do not
    // compile in a function that returns one. After a failure the caller goes on with the bad
    // handle.
    EXPECT_GT(rltn, 0) << lastError();
    return rltn;
  }
  // Gives only the number of the session's last error. Codes raised by the engine appear here
  // negated, so tests compare with, for example, -engine::errOperationCanceled.
  std::int16_t lastCode() const {
    std::int16_t code = 0;
    char16_t msg[256];
    VuvSessGetLastError(sess_, code, msg, 255);
    return code;
  }
};

// ---- Index files on disk: damaged, deleted, and a deletion the file system refuses -----------------------------

class FlatRelationFiles : public FlatRelations {
 protected:
  // Index files lie beside the table as table, exclamation mark, index name: "Irat" and "ByKod"
  // give Irat!ByKod.tdbi in the database folder.
  std::filesystem::path indexFile(const char* Table, const char* Index) const {
    return db_ / (std::string(Table) + "!" + Index + ".tdbi");
  }
  // Closes and opens Irat again, so its index files are read anew.
  std::int16_t reopen(std::int16_t Rltn) {
    EXPECT_EQ(VuvRltnClose(Rltn), 0);
    const std::int16_t again = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
    EXPECT_GT(again, 0) << lastError();
    return again;
  }
  // Appends rows with the numbers 1 to Count and the codes "K<n>".
  void fill(std::int16_t Rltn, int Count) {
    // Rows are written through a cursor of their own, deleted at the end so that it does not
    // outlast the fill. An ASSERT that fails in here leaves only this helper, not the test that
    // called it.
    const std::int16_t h = VuvTableCreate(Rltn, u"toltes");
    ASSERT_GT(h, 0);
    // Numbering starts at 1 because Irat's check demands Szam > 0; a row numbered 0 would break
    // it.
    for (int i = 1; i <= Count; ++i) {
      ASSERT_EQ(VuvTableAppend(h), 0);
      // The order is fixed: append opens the new record, its buffer is fetched, edited and set
      // back, and only the confirm stores it. Partner is left as the append made it, and the
      // confirm is expected to pass although the Partner table has no rows.
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
      VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
      // Field numbers count from 1, so 1 is Szam and 2 is Kod. The number is handed over as text
      // and converted for the column by the setter.
      TableCursors(h)->Relation()->SetAsStringA(rec.data(), 1, std::to_string(i), false);
      TableCursors(h)->Relation()->SetAsStringA(rec.data(), 2, "K" + std::to_string(i), false);
      VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
      ASSERT_EQ(VuvTableAppendConfirm(h), 0) << lastError();
    }
    VuvTableDelete(h);
  }
  // The codes in the order of index Index.
  std::vector<std::string> codesBy(std::int16_t Rltn, const char16_t* Index) {
    // Reads through the index and not in record order, so the result shows both the sorting and
    // which records the index knows. An index without entries gives an empty vector even when the
    // table has rows.
    const std::int16_t h = VuvTableCreate(Rltn, u"sorrend");
    std::vector<std::string> out;
    EXPECT_EQ(VuvTableSetIndex(h, Index, false), 0) << lastError();
    // First and MoveBy answer 0 or 1 while the cursor stands on a record; another answer, such as
    // the one for an empty set, ends the walk.
    for (std::int32_t r = VuvTableFirst(h); r == 0 || r == 1; r = VuvTableMoveBy(h, 1)) {
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
      VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
      AnsiString kod;
      TableCursors(h)->Relation()->GetAnsiString(rec.data(), 2, kod);
      out.push_back(kod);
    }
    VuvTableDelete(h);
    return out;
  }
};

TEST_F(FlatRelationFiles, ADamagedIndexFileIsNotAvailable) {
  std::int16_t rltn = makeTables();
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"ByKod", u"Kod", false, 10, nullptr), 0) << lastError();
  const auto file = indexFile("Irat", "ByKod");
  ASSERT_TRUE(std::filesystem::exists(file));
  // The table is closed before its index file is overwritten, so the damage is met by a fresh
  // opening and not hidden by what the open relation already holds.
  ASSERT_EQ(VuvRltnClose(rltn), 0);
  const auto size = std::filesystem::file_size(file);
  ASSERT_GT(size, 0u);
  // The file keeps its exact length and only its content is replaced, so a check of the size alone
  // would not notice the damage.
  testsupport::writeFileBytes(file, std::string(static_cast<std::size_t>(size), '\xA5'));
  rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
  // A damaged index must not keep the table from opening; the error appears only when that index
  // is asked for.
  ASSERT_GT(rltn, 0) << lastError();
  char16_t desc[300];
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"ByKod", desc, 299, true, false), flat::errIndexNotAvailable);
}

TEST_F(FlatRelationFiles, RefreshingEveryIndexRestoresAnIndexFileWhoseEntriesWereLost) {
  std::int16_t rltn = makeTables();
  // The minus sign before the column makes the index descending, so five rows read back as K5 down
  // to K1, the reverse of the order they were appended in.
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"ByKodDesc", u"-Kod", false, 10, nullptr), 0) << lastError();
  ASSERT_EQ(VuvRltnClose(rltn), 0);
  // The index file as it was while the table was empty.
  const std::string empty = testsupport::fileBytes(indexFile("Irat", "ByKodDesc"));
  rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
  ASSERT_GT(rltn, 0) << lastError();
  fill(rltn, 5);
  const std::vector<std::string> filled = codesBy(rltn, u"ByKodDesc");
  ASSERT_EQ(filled, (std::vector<std::string>{"K5", "K4", "K3", "K2", "K1"}));
  ASSERT_EQ(VuvRltnClose(rltn), 0);
  // The file loses its entries: the records are there, the index does not show them.
  testsupport::writeFileBytes(indexFile("Irat", "ByKodDesc"), empty);
  rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
  ASSERT_GT(rltn, 0) << lastError();
  // Shows that the entries really are lost before the refresh. Without this step the comparison
  // after it would also pass if the old index had simply survived.
  ASSERT_TRUE(codesBy(rltn, u"ByKodDesc").empty());
  // A null index name refreshes all indexes of the table; a name would limit the call to that one.
  ASSERT_EQ(VuvRltnRefreshIndex(rltn, nullptr, nullptr), 0) << lastError();
  EXPECT_EQ(codesBy(rltn, u"ByKodDesc"), filled);
  char16_t desc[300];
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"ByKodDesc", desc, 299, true, false), 0);
}

TEST_F(FlatRelationFiles, ADeletionTheFileSystemRefusesAnswersMinus48AndKeepsTheIndex) {
  // The table's locks go through a file system that can refuse them.
  auto faults = std::make_unique<testsupport::FaultFileSystem>();
  faults->SetBaseDirectory(u16(db_) + u"/");
  // Ownership moves to the services in the next line, so this plain pointer is kept for adding
  // faults and reading hits later. It must not be used once the services have dropped the file
  // system.
  testsupport::FaultFileSystem* lockFiles = faults.get();
  // Installed before makeTables, so that the tables are opened with their locks already going
  // through it.
  session()->Services()->SetLockFileSystem(std::move(faults));
  std::int16_t rltn = makeTables();
  fill(rltn, 3);
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"ByKod", u"Kod", false, 10, nullptr), 0) << lastError();
  const auto file = indexFile("Irat", "ByKod");
  // The bytes are kept to show that a refused deletion leaves the file's content as it was, not
  // merely its name in the folder.
  const std::string bytes = testsupport::fileBytes(file);
  // Every lock is held elsewhere: the table cannot be had alone.
  lockFiles->addFault(testsupport::FaultOp::Lock).mode(testsupport::FaultMode::Busy).times(testsupport::kEveryLater);
  {
    // The lock's retries run on an injected clock. It outlives the test: the catalog's unlock
    // thread may still be inside a call on it when the override ends.
    static rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(VuvRltnDeleteIndex(rltn, u"ByKod"), flat::errCannotDeleteIndex);
  }
  // Proves that the refusal came by way of the lock: if no lock had been tried, the error above
  // would have had some other cause.
  EXPECT_GT(lockFiles->hits(testsupport::FaultOp::Lock), 0);
  // The fault holds for every later lock, so it has to be lifted before the index is read and the
  // deletion tried again.
  lockFiles->clearFaults();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(testsupport::fileBytes(file), bytes);
  EXPECT_EQ(codesBy(rltn, u"ByKod"), (std::vector<std::string>{"K1", "K2", "K3"}));
  // The same call that was refused now succeeds, so the failed attempt left nothing behind that
  // blocks a second one.
  EXPECT_EQ(VuvRltnDeleteIndex(rltn, u"ByKod"), 0) << lastError();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FlatRelations, ACheckWithBracesGoesFromLevelFourToSixAndBack) {
  const std::vector<TVuvFieldSpec> fields = {fieldSpec(u"Szam", 16), fieldSpec(u"Kod", 1, 10)};
  TVuvTableInfo level4 = tableInfo(u"Negyes");
  // At level 4 a check writes its column names in braces, at level 6 in square brackets. The test
  // follows one check through both restructurings.
  level4.Level = 4;
  TVuvCheckSpec check{};
  flat::CopyText(u"Pozitiv", check.Name, 40);
  flat::CopyText(u"{Szam} > 0", check.SearchCondition, 255);
  ASSERT_EQ(VuvSessCreateTable(sess_, level4, u"", 2, fields.data(), 0, nullptr, 1, &check, 0, nullptr), 0)
      << lastError();
  const std::int16_t rltn = VuvSessOpenTable(sess_, u"Negyes", u"", 15, true, false);
  ASSERT_GT(rltn, 0) << lastError();
  // Reads the check from the table at each call, so it shows the text after the latest
  // restructuring. The tests on it demand position 0: the text has to begin with the bracketed
  // name.
  auto checkText = [&] {
    TVuvCheckSpec read{};
    EXPECT_EQ(VuvRltnGetCheckSpec(rltn, 0, read), 0);
    return rtl::toUtf8(read.SearchCondition);
  };
  ASSERT_EQ(checkText().find("{Szam}"), 0u) << checkText();
  std::vector<TVuvFieldSpec> same = fields;
  // Old and new column numbers are the same here, 1 to 1 and 2 to 2, so both columns are carried
  // over and only the level changes.
  same[0].No = 1;
  same[1].No = 2;
  TVuvTableInfo level6 = tableInfo(u"Negyes");
  TVuvCheckSpec read{};
  // The check goes back in exactly as the table reports it, still in level 4 form; changing the
  // brackets is left to the restructuring.
  ASSERT_EQ(VuvRltnGetCheckSpec(rltn, 0, read), 0);
  ASSERT_EQ(VuvRltnRestructure(rltn, level6, u"", 2, same.data(), 0, nullptr, 1, &read, 0, nullptr, nullptr), 0)
      << lastError();
  EXPECT_EQ(checkText().find("[Szam]"), 0u) << checkText();
  // Has to be read again: the table now holds [Szam], while the struct still holds the braces from
  // before the first restructuring. With the old text the way back would have nothing to convert.
  ASSERT_EQ(VuvRltnGetCheckSpec(rltn, 0, read), 0);
  ASSERT_EQ(VuvRltnRestructure(rltn, level4, u"", 2, same.data(), 0, nullptr, 1, &read, 0, nullptr, nullptr), 0)
      << lastError();
  EXPECT_EQ(checkText().find("{Szam}"), 0u) << checkText();
}

}  // namespace

TEST_F(FlatRelations, NamesFactsCountsAndClosing) {
  const std::int16_t rltn = makeTables();
  char16_t text[300];
  ASSERT_EQ(VuvRltnGetName(rltn, text, 299, false), 0);
  EXPECT_EQ(String(text), u"Irat");
  // A limit shorter than the name is no error: "Irat" with a limit of 2 comes back as "Ir" and the
  // answer is still 0.
  ASSERT_EQ(VuvRltnGetName(rltn, text, 2, false), 0);
  EXPECT_EQ(String(text), u"Ir");
  TVuvTableInfo info{};
  ASSERT_EQ(VuvRltnGetTableInfo(rltn, info), 0);
  EXPECT_EQ(info.Level, 6);
  EXPECT_NE(String(info.FileName).find(u"Irat"), String::npos);
  EXPECT_EQ(info.Capacity, 50);
  EXPECT_EQ(VuvRltnRecordCount(rltn), 0);
  const std::int16_t h = VuvTableCreate(rltn, u"iro");
  ASSERT_GT(h, 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(VuvTableAppend(h), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    TableCursors(h)->Relation()->SetAsStringA(rec.data(), 1, std::to_string(i), false);
    TableCursors(h)->Relation()->SetAsStringA(rec.data(), 2, "K" + std::to_string(i), false);
    VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    ASSERT_EQ(VuvTableAppendConfirm(h), 0) << lastError();
  }
  EXPECT_EQ(VuvRltnRecordCount(rltn), 3);
  EXPECT_EQ(VuvRltnActivateEditLocks(rltn, false), 0);
  // The switch is made through the relation handle and seen through the cursor's relation, so it
  // acts on the relation the cursor works with.
  EXPECT_FALSE(TableCursors(h)->Relation()->UseEditLocks());
  EXPECT_EQ(VuvRltnActivateEditLocks(rltn, true), 0);
  EXPECT_EQ(VuvRltnRecalcAutoInc(rltn), 0);
  // The cursor goes before the relation it was made from is closed.
  ASSERT_EQ(VuvTableDelete(h), 0);
  EXPECT_EQ(VuvRltnClose(rltn), 0);
  struct Case {
    const char* what;
    std::int32_t result;
    std::int32_t expected;
  };
  // The calls run while the array is being filled, after the close, and the loop only compares
  // their results. Activating edit locks answers a dead handle with the session handle error,
  // unlike the other four calls.
  const Case closed[] = {
      {"name", VuvRltnGetName(rltn, text, 10, false), flat::errInvalidRelationHandle},
      {"count", VuvRltnRecordCount(rltn), flat::errInvalidRelationHandle},
      {"info", VuvRltnGetTableInfo(rltn, info), flat::errInvalidRelationHandle},
      {"edit locks", VuvRltnActivateEditLocks(rltn, true), flat::errInvalidSessionHandle},
      {"close", VuvRltnClose(rltn), flat::errInvalidRelationHandle},
  };
  for (const Case& c : closed) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(FlatRelations, IndexNamesDescriptionsAndKinds) {
  const std::int16_t rltn = makeTables();
  char16_t names[1000];
  ASSERT_EQ(VuvRltnGetIndexNames(rltn, names, 999), 0);
  const String list(names);
  // GetRltnIdx turns the flat handle into the catalog's index, which leads to the engine's own
  // relation. The name of the primary key's index is taken from there instead of being spelled out
  // in the test.
  TVuvRelation* rel = GetLocalSession(sess_)->Catalog()->GetRelation(TRelationList::GetRltnIdx(rltn));
  const String primary = rel->GetIndexFile(rel->GetSysIndexNo(-3))->Name();
  EXPECT_NE(list.find(primary), String::npos) << rtl::toUtf8(list);
  char16_t desc[300];
  // A result of 0 or more is also the kind of index: 2 for the primary key, 1 for a unique index,
  // 0 for an ordinary one. Testing for 0 alone would take a primary or unique index for a failure.
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, primary.c_str(), desc, 299, true, false), 2);
  EXPECT_EQ(String(desc), u"Szam");
  // Despite its name this index is on Kod. The argument true makes it unique, hence the 1 in the
  // next check.
  EXPECT_EQ(VuvRltnCreateIndex(rltn, u"ByNev", u"Kod", true, 10, nullptr), 0) << lastError();
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"ByNev", desc, 299, true, false), 1);
  EXPECT_EQ(VuvRltnCreateIndex(rltn, u"ByPartner", u"Partner, Kod", false, 10, nullptr), 0) << lastError();
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"ByPartner", desc, 299, true, false), 0);
  EXPECT_NE(String(desc).find(u"Partner"), String::npos);
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"Nincs", desc, 299, true, false), flat::errIndexDoesNotExist);
  // The flat interface answers with its general code for a bad definition; the engine's own reason
  // is found only in the last error, checked next.
  EXPECT_EQ(VuvRltnCreateIndex(rltn, u"Rossz", u"NincsIlyen", false, 10, nullptr), flat::errInvalidIndexDefinition);
  EXPECT_NE(lastCode(), 0) << "the engine's error is the last error";

  // Unlike the failed creation above, an unknown name is reported by the answer alone, with the
  // last error reading 0.
  EXPECT_EQ(VuvRltnDeleteIndex(rltn, u"Nincs"), flat::errIndexDoesNotExist);
  EXPECT_EQ(lastCode(), 0) << "an unknown index leaves no last error";
  EXPECT_EQ(VuvRltnDeleteIndex(rltn, u"ByPartner"), 0) << lastError();
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"ByPartner", desc, 299, true, false), flat::errIndexDoesNotExist);
  EXPECT_EQ(VuvRltnRefreshIndex(rltn, u"ByNev", nullptr), 0) << lastError();
  EXPECT_EQ(VuvRltnRefreshIndex(rltn, nullptr, nullptr), 0) << lastError();
  EXPECT_EQ(VuvRltnRefreshIndex(rltn, u"Nincs", nullptr), flat::errIndexDoesNotExist);
  char16_t real[64];
  EXPECT_EQ(VuvRltnGetRealIndexName(rltn, u"ByNev", real, 63), 0);
  EXPECT_EQ(String(real), u"ByNev");
}

TEST_F(FlatRelations, AnIndexDescriptionAnswersTheIndexAsItIsNowInTheFormAskedFor) {
  // Each description is asked twice in every form and compared with the relation's own
  // description of the index; in between, the index is made anew under its name on other
  // columns.
  const std::int16_t rltn = makeTables();
  // This pointer is used across the deletion and the new creation of the index; only the index
  // number is looked up again on each check, since the index made anew need not have the old
  // number.
  TVuvRelation* rel = GetLocalSession(sess_)->Catalog()->GetRelation(TRelationList::GetRltnIdx(rltn));
  const auto check = [&](const char* Step, const std::u16string& Has) {
    SCOPED_TRACE(Step);
    const std::int16_t no = rel->GetIndexNo(u"ByX");
    ASSERT_GE(no, 0);
    // Two rounds over two forms, each with and without lengths, make eight questions per step. The
    // second round would expose an answer that is remembered in the wrong form.
    for (int round = 0; round < 2; ++round)
      for (const bool readable : {true, false})
        for (const bool withLen : {false, true}) {
          char16_t desc[300];
          ASSERT_EQ(VuvRltnGetIndexDesc(rltn, u"ByX", desc, 299, readable, withLen), 0) << lastError();
          // The flat call takes a yes or no for lengths where the relation takes a number: true
          // corresponds to 2, false to 0.
          EXPECT_EQ(String(desc), rel->GetIndexSpecification(no, readable, false, withLen ? 2 : 0, false))
              << readable << withLen;
          if (readable) {
            EXPECT_NE(String(desc).find(Has), String::npos) << rtl::toUtf8(String(desc));
          }
        }
  };
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"ByX", u"Kod", false, 10, nullptr), 0) << lastError();
  check("on Kod", u"Kod");
  ASSERT_EQ(VuvRltnDeleteIndex(rltn, u"ByX"), 0) << lastError();
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"ByX", u"Partner, Szam", false, 10, nullptr), 0) << lastError();
  check("on Partner and Szam", u"Partner");
  char16_t desc[300];
  ASSERT_EQ(VuvRltnGetIndexDesc(rltn, u"ByX", desc, 299, true, false), 0);
  // The old index was on Kod and the new one is not, so finding Kod here would mean a description
  // left over from the deleted index.
  EXPECT_EQ(String(desc).find(u"Kod"), String::npos) << rtl::toUtf8(String(desc));
}

TEST_F(FlatRelations, AnIndexWhoseBuildIsStoppedHalfwayIsNotLeftBehind) {
  const std::int16_t rltn = makeTables();
  const std::int16_t h = VuvTableCreate(rltn, u"iro");
  ASSERT_GT(h, 0);
  // All 10000 appends run in one transaction, which is ended before the index is built.
  ASSERT_EQ(VuvSessBeginTransaction(sess_), 0);
  for (int i = 1; i <= 10000; ++i) {
    ASSERT_EQ(VuvTableAppend(h), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    TableCursors(h)->Relation()->SetAsStringA(rec.data(), 1, std::to_string(i), false);
    TableCursors(h)->Relation()->SetAsStringA(rec.data(), 2, "K" + std::to_string(i), false);
    VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    ASSERT_EQ(VuvTableAppendConfirm(h), 0) << lastError();
  }
  ASSERT_EQ(VuvSessEndTransaction(sess_), 0);
  int calls = 0;
  const std::int16_t r = VuvRltnCreateIndex(rltn, u"Felig", u"Kod", false, 10000,
                                            [&](std::int32_t Achieved, std::int32_t Total) -> std::int16_t {
                                              ++calls;
                                              // Any answer other than 0 at this point asks the
                                              // build to stop. With a Total of 10000 the function
                                              // answers 0 at 4999 and 1 from 5000 on, so the build
                                              // is given up with part of the work done.
                                              return 2 * Achieved >= Total ? 1 : 0;
                                            });
  // A cancelled build gives the same answer as a bad definition; only the last error, checked
  // next, tells the two apart.
  EXPECT_EQ(r, flat::errInvalidIndexDefinition);
  EXPECT_EQ(lastCode(), -engine::errOperationCanceled);
  EXPECT_GT(calls, 0);
  char16_t names[1000];
  ASSERT_EQ(VuvRltnGetIndexNames(rltn, names, 999), 0);
  EXPECT_EQ(String(names).find(u"Felig"), String::npos) << rtl::toUtf8(names);
  char16_t desc[100];
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"Felig", desc, 99, true, false), flat::errIndexDoesNotExist);
  // Nothing of the given-up build stays behind: the same index is made in full afterwards.
  EXPECT_EQ(VuvRltnCreateIndex(rltn, u"Felig", u"Kod", false, 10000, nullptr), 0) << lastError();
  EXPECT_EQ(VuvRltnGetIndexDesc(rltn, u"Felig", desc, 99, true, false), 0);
  // Rebuilding an existing index runs to its end whatever the progress function answers.
  EXPECT_EQ(VuvRltnRefreshIndex(rltn, u"Felig", [](std::int32_t, std::int32_t) -> std::int16_t { return 1; }), 0);
  const std::int16_t h2 = VuvTableCreate(rltn, u"olvaso");
  ASSERT_EQ(VuvTableSetIndex(h2, u"Felig", false), 0);
  // The count is checked and then the records are walked one by one, since a right total alone
  // would not prove that each entry can be reached through the index.
  EXPECT_EQ(VuvTableGetRecordCount(h2), 10000);
  std::int32_t seen = 0;
  for (std::int32_t r2 = VuvTableFirst(h2); r2 == 0 || r2 == 1; r2 = VuvTableMoveBy(h2, 1)) ++seen;
  EXPECT_EQ(seen, 10000);
}

TEST_F(FlatRelations, ChecksAndForeignKeysReadBackByTheirNumbers) {
  const std::int16_t rltn = makeTables();
  EXPECT_EQ(VuvRltnGetCheckCount(rltn), 1);
  TVuvCheckSpec check{};
  ASSERT_EQ(VuvRltnGetCheckSpec(rltn, 0, check), 0);
  EXPECT_EQ(String(check.Name), u"Pozitiv");
  EXPECT_NE(String(check.SearchCondition).find(u"Szam"), String::npos) << rtl::toUtf8(check.SearchCondition);
  // Checks are numbered from 0, so with one check both 1 and -1 are out of range.
  EXPECT_EQ(VuvRltnGetCheckSpec(rltn, 1, check), flat::errIndexDoesNotExist);
  EXPECT_EQ(VuvRltnGetCheckSpec(rltn, -1, check), flat::errIndexDoesNotExist);
  EXPECT_EQ(VuvRltnGetIntegrityRuleCount(rltn), 1);
  TVuvIntegrityRuleSpec rule{};
  // Foreign keys are numbered from 1, unlike checks: with a single rule 0 and 2 are refused and 1
  // is the rule.
  EXPECT_EQ(VuvRltnGetIntegrityRuleSpec(rltn, 0, rule), flat::errUnknownColumn);
  EXPECT_EQ(VuvRltnGetIntegrityRuleSpec(rltn, 2, rule), flat::errUnknownColumn);
  ASSERT_EQ(VuvRltnGetIntegrityRuleSpec(rltn, 1, rule), 0);
  EXPECT_EQ(String(rule.Name), u"IratPartner");
  EXPECT_EQ(String(rule.MasterTable), u"Partner");
  // The column lists come back in the engine's own notation and not as they were given: "Kod" went
  // in, "${Kod}" comes out.
  EXPECT_EQ(String(rule.MasterIndexSpec), u"${Kod}");
  EXPECT_EQ(String(rule.IndexSpec), u"${Partner}");
  EXPECT_EQ(rule.UpdateAction, traCascade);
  EXPECT_EQ(rule.InsertAction, rule.UpdateAction) << "no insert action of its own";
  EXPECT_EQ(rule.DeleteAction, traSetNull);
}

// Needs no database, as the function works on text alone. The bracket style changes between levels
// 4 and 5, so 4 to 6 and 5 to 3 convert, while 4 to 4 and 5 to 6 leave the text alone. Brackets
// inside single or double quotes stay, and the doubled quote in 'it''s [z]' does not end the
// literal, so [z] is kept too.
TEST(FlatRestructureText, CheckBracketsFollowTheLevelOutsideQuotedLiterals) {
  struct Case {
    const char16_t* in;
    std::int16_t oldLevel, newLevel;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"{Szam} > 0", 4, 6, u"[Szam] > 0"},
      {u"[Szam] > 0", 6, 4, u"{Szam} > 0"},
      {u"{Nev} = '{x}'", 4, 6, u"[Nev] = '{x}'"},
      {u"[Nev] = \"[y]\" AND [Kod] = 'it''s [z]'", 5, 3, u"{Nev} = \"[y]\" AND {Kod} = 'it''s [z]'"},
      {u"{Szam} > 0", 4, 4, u"{Szam} > 0"},
      {u"[Szam] > 0", 5, 6, u"[Szam] > 0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flat::AdaptCheckBraces(c.in, c.oldLevel, c.newLevel), String(c.out)) << rtl::toUtf8(c.in);
}

TEST_F(FlatRelations, RestructuringCarriesValuesThroughTheColumnMap) {
  const std::int16_t rltn = makeTables();
  const std::int16_t h = VuvTableCreate(rltn, u"iro");
  ASSERT_GT(h, 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(VuvTableAppend(h), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    // Szam gets 10, 20 and 30, which differ from the record numbers 1 to 3, so a value taken from
    // the wrong place would show.
    TableCursors(h)->Relation()->SetAsStringA(rec.data(), 1, std::to_string(i * 10), false);
    TableCursors(h)->Relation()->SetAsStringA(rec.data(), 2, "K" + std::to_string(i), false);
    VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    ASSERT_EQ(VuvTableAppendConfirm(h), 0) << lastError();
  }
  ASSERT_EQ(VuvTableDelete(h), 0);
  // Kod moves first, Szam follows, Partner goes, Megjegyzes is new.
  std::vector<TVuvFieldSpec> fields = {fieldSpec(u"Kod", 1, 10), fieldSpec(u"Szam", 16),
                                       fieldSpec(u"Megjegyzes", 1, 20)};
  // No points to the old position: Kod was column 2 and Szam column 1. Left in the new order, the
  // values of the two columns would be exchanged.
  fields[0].No = 2;
  fields[1].No = 1;
  const TVuvKeySpec key = keySpec(u"Elsodleges", u"Szam", true);
  TVuvCheckSpec check{};
  flat::CopyText(u"Pozitiv", check.Name, 40);
  flat::CopyText(u"Szam > 0", check.SearchCondition, 255);
  // The call takes the whole new definition, not a list of changes. The key and check are
  // therefore passed again, and with 0 rules given the foreign key is gone afterwards.
  ASSERT_EQ(VuvRltnRestructure(rltn, tableInfo(u"Irat"), u"", 3, fields.data(), 1, &key, 1, &check, 0, nullptr,
                               nullptr),
            0)
      << lastError();
  // The cursor used for writing was deleted before the restructuring; this new one reads the new
  // layout. The relation handle itself stays in use.
  const std::int16_t after = VuvTableCreate(rltn, u"olvaso");
  ASSERT_GT(after, 0) << lastError();
  ASSERT_EQ(VuvTableGetNumFields(after), 3);
  TVuvFieldSpec spec;
  for (std::int16_t f = 1; f <= 3; ++f) {
    ASSERT_EQ(VuvTableGetFieldSpec(after, f, spec), 0);
    EXPECT_EQ(spec.Name, fields[static_cast<std::size_t>(f - 1)].Name);
  }
  TVuvRelation* rel = TableCursors(after)->Relation();
  std::vector<std::string> rows;
  for (std::int32_t r = VuvTableFirst(after); r == 0 || r == 1; r = VuvTableMoveBy(after, 1)) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(after)));
    ASSERT_EQ(VuvTableGetRecord(after, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    AnsiString kod, megjegyzes;
    std::int32_t szam = 0;
    rel->GetAnsiString(rec.data(), 1, kod);
    rel->GetInt32(rec.data(), 2, szam);
    rel->GetAnsiString(rec.data(), 3, megjegyzes);
    // The first row becomes "K1/10/": Kod, Szam, and nothing after the last slash because the new
    // column has no old values to take.
    rows.push_back(kod + "/" + std::to_string(szam) + "/" + megjegyzes);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"K1/10/", "K2/20/", "K3/30/"}));
  EXPECT_EQ(VuvRltnGetCheckCount(rltn), 1);
  EXPECT_EQ(VuvRltnGetIntegrityRuleCount(rltn), 0);
}

TEST_F(FlatRelations, RestructuringsThatCannotBeDoneAnswerMinus21AndChangeNothing) {
  const std::int16_t rltn = makeTables();
  const std::vector<TVuvFieldSpec> fields = {fieldSpec(u"Szam", 16)};
  TVuvCheckSpec check{};
  flat::CopyText(u"Pozitiv", check.Name, 40);
  flat::CopyText(u"Szam > 0", check.SearchCondition, 255);
  TVuvTableInfo level3 = tableInfo(u"Irat");
  level3.Level = 3;
  EXPECT_EQ(VuvRltnRestructure(rltn, level3, u"", 1, fields.data(), 0, nullptr, 1, &check, 0, nullptr, nullptr),
            flat::errRestructureFailed);
  // The refusal has to come from the check, which level 3 does not support, and not from some
  // other part of the definition.
  EXPECT_EQ(lastCode(), -engine::errFeatureNotSupportedByLevel);
  std::vector<TVuvFieldSpec> many(1001, fieldSpec(u"Oszlop", 16));
  // Each continues an old column: without a limit the column map would take 1001 pairs.
  for (std::size_t i = 0; i < many.size(); ++i) {
    // The names run from O0 to O1000 and are all different, so a duplicate name cannot be what the
    // call refuses.
    many[i].Name = u"O" + rtl::fromUtf8(std::to_string(i));
    many[i].No = 1;
  }
  EXPECT_EQ(VuvRltnRestructure(rltn, tableInfo(u"Irat"), u"", static_cast<std::int16_t>(many.size()), many.data(), 0,
                               nullptr, 0, nullptr, 0, nullptr, nullptr),
            flat::errRestructureFailed);
  EXPECT_NE(lastCode(), 0) << "the refusal leaves its reason";
  const std::int16_t h = VuvTableCreate(rltn, u"olvaso");
  ASSERT_GT(h, 0);
  // Three columns and one check are what makeTables created. Neither refused call may leave a
  // half-changed table, and the relation handle must still serve for new cursors.
  EXPECT_EQ(VuvTableGetNumFields(h), 3) << "the table is unchanged";
  EXPECT_EQ(VuvRltnGetCheckCount(rltn), 1);
}
