// The database component: the process-wide list, connecting and its refusals, settings,
// tables opened on behalf of datasets, table names, transactions seen from another process,
// creating and deleting databases.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "tests/engine/client/ComponentFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace comptest;
using client::TVuvDatabase;

namespace {

// Makes the outcome of Action comparable as text: the message of the Exception raised, in UTF-8,
// or "no exception" when it returns normally. Exceptions of other types are not caught here and
// fail the test by themselves.
std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

// Builds the set holding append, edit, delete and index rights. In the word made by CalcOpenRights
// these four fill the lowest digit, 0xF8FF against 0xF8F0 for an empty set.
client::TVuvAccessRights allRights() {
  client::TVuvAccessRights all;
  for (auto r : {client::tarAppend, client::tarEdit, client::tarDelete, client::tarIndex}) all.Include(r);
  return all;
}

// ---- The list ------------------------------------------------------------------------------------------------

TEST(DatabaseList, StartUpIsCountedAndAComponentThatOutlivesShutDownStillLeaves) {
  // The list is shared by the whole process, so an earlier start-up may still be in force. What
  // the last check expects depends on this.
  const bool startedElsewhere = client::DatabaseList() != nullptr;
  client::InitializeDatabaseList();
  client::InitializeDatabaseList();
  ASSERT_NE(client::DatabaseList(), nullptr);
  auto db = std::make_unique<TVuvDatabase>(nullptr, u"Late");
  EXPECT_GE(client::DatabaseList()->IndexOf(db.get()), 0);
  // Both start-ups made here are taken back, so from now on only the component, or a start-up made
  // elsewhere, can keep the list alive.
  client::FinalizeDatabaseList();
  client::FinalizeDatabaseList();
  // The component still stands in the list, which stays until it leaves.
  ASSERT_NE(client::DatabaseList(), nullptr);
  EXPECT_GE(client::DatabaseList()->IndexOf(db.get()), 0);
  // The component's destructor takes it off the list. If no start-up is left at that point, the
  // list goes with its last member.
  db.reset();
  if (startedElsewhere)
    EXPECT_NE(client::DatabaseList(), nullptr);
  else
    EXPECT_EQ(client::DatabaseList(), nullptr);
}

TEST(DatabaseList, TheLockIsReentrantForCallbacksInsideAWalk) {
  TVuvDatabase db(nullptr, u"Walker");
  client::TVuvDatabaseList* list = client::DatabaseList();
  ASSERT_NE(list, nullptr);
  list->Acquire();
  // The engine's callback takes the lock again on the same thread.
  EXPECT_EQ(TVuvDatabase::SessionPasswordCallback(1234, u"T", nullptr, 0), 1);
  list->Release();
}

// ---- Defaults and setters ---------------------------------------------------------------------------------

TEST(DatabaseComponent, DefaultsOfANewComponent) {
  TVuvDatabase db(nullptr);
  EXPECT_EQ(db.IndexPageSize(), 4096);
  EXPECT_EQ(db.BlobBlockSize(), 512);
  EXPECT_EQ(db.CacheSizeKB(), 40960);
  EXPECT_EQ(db.LockingTimeout(), 20000);
  EXPECT_TRUE(db.AutoCreateIndexes());
  EXPECT_FALSE(db.CaseSensitive());
  EXPECT_FALSE(db.CaretSwitch());
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_TRUE(db.Location().empty());
  EXPECT_FALSE(db.Exclusive());
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_EQ(db.FlushMode(), client::tfmDefault);
  EXPECT_EQ(db.DatabaseType(), client::dbtDirectory);
  EXPECT_EQ(db.ManagementLevel(), tmlUnmanaged);
  EXPECT_EQ(db.EncryptionMethod(), temDefault);
  // Zero here means that no timeout was given: connecting replaces it with 20000, whereas a value
  // set beforehand, such as 1500, is kept.
  EXPECT_EQ(db.ServerTimeout(), 0);
  EXPECT_EQ(db.LogLevel(), 0);
  EXPECT_FALSE(db.InTransaction());
}

TEST(DatabaseComponent, NameAndLocationTextsAsStored) {
  TVuvDatabase db(nullptr, u"VuvDatabase1");
  // An unnamed database takes the component's name.
  EXPECT_EQ(db.DatabaseName(), u"VuvDatabase1");
  // One trailing slash or backslash is cut off, not all of them: "/data/Iktato//" keeps one slash.
  // A lone "/" stays whole, because cutting it would leave no location, and a text without a
  // trailing separator is stored unchanged.
  struct Case {
    const char16_t* given;
    const char16_t* stored;
  } cases[] = {{u"/data/Iktato\\", u"/data/Iktato"}, {u"/data/Iktato/", u"/data/Iktato"},
               {u"/data/Iktato//", u"/data/Iktato/"}, {u"/", u"/"}, {u"Data@Srv1", u"Data@Srv1"}};
  for (const Case& c : cases) {
    db.SetLocation(c.given);
    EXPECT_EQ(db.Location(), c.stored) << rtl::toUtf8(c.given);
  }
  TStringList lines;
  db.GetPropertyDescriptions(&lines);
  // The list counts from 0, so the sixteen lines are 0 to 15 and the last check reads the final
  // one.
  ASSERT_EQ(lines.Count(), 16);
  EXPECT_EQ(lines[2], u"TVuvDataBase.DatabaseName=Name der Datenbank");
  EXPECT_EQ(lines[15], u"TVuvDataBase.OnPassword=X");
}

TEST(DatabaseComponent, AutomaticNamesEndOneAboveTheHighestSessionNumber) {
  // A form owns the components created with it as owner and frees them in its destructor, which is
  // why the plain new calls below have no matching delete.
  TComponent form(nullptr);
  auto* db = new TVuvDatabase(&form, u"DB");
  db->SetAutoDatabaseName(true);
  EXPECT_EQ(db->DatabaseName(), u"DB_0");
  TComponent other(nullptr);
  auto* second = new TVuvDatabase(&other, u"DB");
  second->SetAutoDatabaseName(true);
  EXPECT_EQ(second->DatabaseName(), u"DB_1");
  // Datasets of the same form follow the name.
  auto* ds = new TableDataSet(&form);
  ds->SetDatabaseName(u"Regi");
  // Taking the name "DB" gives up DB_0, and only DB_1 of the second component is left. The next
  // automatic name is still DB_2, since numbering continues above the highest number in use and
  // does not fill the gap at 0.
  db->SetAutoDatabaseName(false);
  db->SetDatabaseName(u"DB");
  db->SetAutoDatabaseName(true);
  EXPECT_EQ(db->DatabaseName(), u"DB_2");
  EXPECT_EQ(ds->DatabaseName(), u"DB_2");
  // A second database on the same form is refused.
  new TVuvDatabase(&form, u"Masik");
  EXPECT_EQ(message([&] {
              // The form now owns two databases; the newer one is looked up by its component name,
              // because the pointer from new was not kept.
              auto* third = static_cast<TVuvDatabase*>(form.FindComponent(u"Masik"));
              third->SetAutoDatabaseName(true);
            }),
            "Cannot enable AutoSessionName property with more than one session on a form or data-module");
}

// Each of these calls raises the same message, and the handle is still 0 at the end, so none of
// them connects the component on its own.
TEST(DatabaseComponent, CallsThatNeedAConnectionAreRefusedWithout) {
  TVuvDatabase db(nullptr);
  const std::string refused = "Cannot perform this action on a disconnected database";
  EXPECT_EQ(message([&] { db.StartTransaction(); }), refused);
  EXPECT_EQ(message([&] { db.Commit(); }), refused);
  EXPECT_EQ(message([&] { db.Rollback(); }), refused);
  EXPECT_EQ(message([&] { db.Compress(); }), refused);
  EXPECT_EQ(message([&] { db.CloseCachedTables(); }), refused);
  EXPECT_EQ(message([&] { db.OpenTable(u"Irat", u"", false, allRights(), client::tfmDefault); }), refused);
  EXPECT_EQ(message([&] { db.SetTableEditLocks(u"Irat", true); }), refused);
  EXPECT_EQ(db.Handle(), 0);
}

// The word is put together from a base of 0xF8F0. The lowest digit holds the rights, 3 for append
// and edit and F for all four, secure flushing adds 0x0200, and a first argument of true adds
// 0x0100. So true with append, edit and secure gives 0xF8F0 + 3 + 0x0200 + 0x0100 = 0xFBF3.
TEST(DatabaseComponent, OpenRightsWord) {
  TVuvDatabase db(nullptr);
  client::TVuvAccessRights appendEdit;
  appendEdit.Include(client::tarAppend);
  appendEdit.Include(client::tarEdit);
  EXPECT_EQ(db.CalcOpenRights(false, client::TVuvAccessRights(), client::tfmDefault), 0xF8F0);
  EXPECT_EQ(db.CalcOpenRights(false, allRights(), client::tfmDefault), 0xF8FF);
  EXPECT_EQ(db.CalcOpenRights(true, appendEdit, client::tfmSecure), 0xFBF3);
  // A flush mode of tfmDefault falls back on the component's own mode, so secure adds its 0x0200
  // although the call does not ask for it. An explicit tfmFast overrides the component's mode and
  // leaves that bit clear.
  db.SetFlushMode(client::tfmSecure);
  EXPECT_EQ(db.CalcOpenRights(false, appendEdit, client::tfmDefault), 0xFAF3);
  EXPECT_EQ(db.CalcOpenRights(false, appendEdit, client::tfmFast), 0xF8F3);
  // An exclusive component sets the 0x0100 bit even when the first argument is false, which turns
  // 0xF8F3 into 0xF9F3.
  db.SetExclusive(true);
  EXPECT_EQ(db.CalcOpenRights(false, appendEdit, client::tfmFast), 0xF9F3);
}

// ---- Connecting ---------------------------------------------------------------------------------------------

class DatabaseConnect : public ComponentFixture {};

TEST_F(DatabaseConnect, ConnectsAndDisconnectsWithTheSessionsDefaults) {
  TVuvDatabase db(nullptr, u"VuvDatabase1");
  db.SetLocation(u16(dir_) + u"/");
  int before = 0, after = 0;
  db.BeforeConnect = [&](TObject*) { ++before; };
  db.AfterConnect = [&](TObject*) { ++after; };
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_GT(db.Handle(), 0);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(db.ServerTimeout(), 20000);
  EXPECT_EQ(db.DatabaseType(), client::dbtDirectory);
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_FALSE(db.InTransaction());
  // Close sets the component's handle back to 0, so the number is kept here to ask the engine
  // about the session afterwards.
  const std::int16_t session = db.Handle();
  db.Close();
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_FALSE(db.Connected());
  // The session is gone with the connection.
  std::int16_t code = 0;
  char16_t text[256];
  // A negative answer shows that the engine no longer knows the session number.
  EXPECT_LT(VuvSessGetLastError(session, code, text, 255), 0);
}

TEST_F(DatabaseConnect, AServerTimeoutGivenIsKept) {
  TVuvDatabase db(nullptr);
  db.SetLocation(u16(dir_));
  db.SetServerTimeout(1500);
  db.Open();
  EXPECT_EQ(db.ServerTimeout(), 1500);
}

// Two components may share a database name as long as only one of them is connected. The check is
// made on opening, and the message names the refused component, Masodik, not the database name
// Iktato.
TEST_F(DatabaseConnect, ADuplicateConnectedNameIsRefusedNamingTheComponent) {
  TVuvDatabase first(nullptr, u"Elso");
  first.SetDatabaseName(u"Iktato");
  first.SetLocation(u16(dir_));
  TVuvDatabase second(nullptr, u"Masodik");
  second.SetDatabaseName(u"Iktato");
  second.SetLocation(u16(dir_));
  first.Open();
  EXPECT_EQ(message([&] { second.Open(); }), "Duplicate database name: \"Masodik\"");
  EXPECT_EQ(second.Handle(), 0);
  // Names differing in case are different names here.
  second.SetDatabaseName(u"IKTATO");
  EXPECT_NO_THROW(second.Open());
  second.Close();
  second.SetDatabaseName(u"Iktato");
  // Once the first component has disconnected, the name is free and the second may connect under
  // it.
  first.Close();
  EXPECT_NO_THROW(second.Open());
  EXPECT_TRUE(second.Connected());
}

TEST_F(DatabaseConnect, SettersRefusedOrClosingWhileConnected) {
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  db.Open();
  EXPECT_EQ(message([&] { db.SetLocation(u"/elsewhere"); }), "Cannot change location while database is open");
  EXPECT_EQ(message([&] { db.SetPrivateDir(u"/elsewhere"); }), "Cannot change private directory while database is open");
  EXPECT_EQ(message([&] { db.SetDatabaseName(u"Other"); }), "Cannot change the database name when connected");
  // Creating a database is refused while connected with the same text as renaming it.
  EXPECT_EQ(message([&] { db.CreateDatabase(); }), "Cannot change the database name when connected");
  EXPECT_TRUE(db.Connected());
  // A refused setter must leave the old value in place, not only raise.
  EXPECT_EQ(db.Location(), u16(dir_));
  // Settings that reach the session keep the connection.
  db.SetCaseSensitive(true);
  db.SetLogLevel(2);
  db.SetIndexPageSize(8192);
  EXPECT_TRUE(db.Connected());
  // Exclusive use closes the connection silently; so does ReadOnly even when unchanged.
  db.SetExclusive(false);
  EXPECT_TRUE(db.Connected());
  db.SetExclusive(true);
  EXPECT_FALSE(db.Connected());
  db.Open();
  db.SetReadOnly(false);
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseConnect, AMissingDatabaseThatDoesNotOpenReadOnlyEitherLeavesTheFlags) {
  // The engine answers "Database not found" for a location that names nothing; it is tried
  // once more read-only and exclusive, which cannot open a missing database either.
  const std::filesystem::path missing = dir_.parent_path() / "Nincs";
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(missing));
  try {
    db.Open();
    FAIL() << "connected";
  } catch (const client::EZuzudEVError& E) {
    // The exception carries the engine's error number besides the text, so the cause can be
    // checked without relying on the wording.
    EXPECT_EQ(E.VuvError(), flat::errDatabaseNotFound);
    EXPECT_EQ(rtl::toUtf8(E.Message()).rfind("Opening database \"" + missing.string() + "\"", 0), 0u);
  }
  EXPECT_EQ(db.Handle(), 0);
  // The second attempt sets both flags on the component; when it fails as well, they have to be
  // back at their former values, or the next Open would be read-only and exclusive.
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_FALSE(db.Exclusive());
}

TEST_F(DatabaseConnect, AReadOnlyComponentGetsTheMissingDatabaseAtOnce) {
  const std::filesystem::path missing = dir_.parent_path() / "Nincs";
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(missing));
  db.SetReadOnly(true);
  const std::string text = message([&] { db.Open(); });
  EXPECT_EQ(text.rfind("Opening database \"" + missing.string() + "\"", 0), 0u) << text;
  EXPECT_EQ(db.Handle(), 0);
  // Exclusive must still be off afterwards, just as after the failed open of a component that is
  // not read-only.
  EXPECT_FALSE(db.Exclusive());
}

TEST_F(DatabaseConnect, ASessionThatCannotBeMadeLeavesNoHandle) {
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u"Data@Srv1");
  try {
    db.Open();
    FAIL() << "connected";
  } catch (const EDatabaseError& E) {
    // The text begins with "Connecting to database" and not "Opening database": the failure comes
    // while the session is made, before any database is opened in it.
    EXPECT_EQ(rtl::toUtf8(E.Message()).rfind("Connecting to database \"Data@Srv1\"", 0), 0u)
        << rtl::toUtf8(E.Message());
  }
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_FALSE(db.Connected());
  // Later calls see a disconnected component, not a handle of a failed session.
  EXPECT_EQ(message([&] { db.StartTransaction(); }), "Cannot perform this action on a disconnected database");
  EXPECT_FALSE(db.InTransaction());
}

TEST_F(DatabaseConnect, CreatingWhereAFileStandsFailsAndLeavesNoSession) {
  const std::filesystem::path file = dir_.parent_path() / "Fajl";
  { std::ofstream(file) << "x"; }
  TVuvDatabase db(nullptr, u"Db");
  // The location lies beneath a regular file, where no directory can be made, so the creation is
  // bound to fail.
  db.SetLocation(u16(file / "Alatta"));
  const std::string text = message([&] { db.CreateDatabase(); });
  EXPECT_EQ(text.rfind("Creating database \"" + (file / "Alatta").string() + "\"", 0), 0u) << text;
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_FALSE(db.Connected());
  // A database made by the component opens.
  db.SetLocation(u16(dir_.parent_path() / "Uj"));
  db.CreateDatabase();
  // Creating does not leave the component connected; it takes a separate Open to use the new
  // database.
  EXPECT_EQ(db.Handle(), 0);
  db.Open();
  EXPECT_TRUE(db.Connected());
}

TEST_F(DatabaseConnect, ExecuteRunsACommandWithTheParametersGivenAndAnswersTheRowsItChanged) {
  // The index on Azon refuses a second record with the same number, which the failing insert
  // further down relies on.
  makeTable("Irat.tdbt", {{u"Azon", ctInteger, 0}, {u"Nev", ctString, 20}}, {{u"ByAzon", u"Azon", true}});
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  db.Open();
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(db.Execute(Format(u"INSERT INTO Irat (Azon, Nev) VALUES (%d, 'n%d')", {i, i}), nullptr), 1);
  TParams params;
  params.CreateParam(ftInteger, u"Hatar", ptInput)->SetAsInteger(3);
  // The command never mentions Mas. A parameter without a place in the statement must not disturb
  // the one that has one.
  params.CreateParam(ftString, u"Mas", ptInput)->SetAsString(u"nincs ilyen");
  // Of the numbers 1 to 5, three are at most 3, so three rows change, and the delete by the new
  // name then removes the same three. Records 4 and 5 remain: the insert of another 4 collides,
  // and the final delete answers 2.
  EXPECT_EQ(db.Execute(u"UPDATE Irat SET Nev = 'kicsi' WHERE Azon <= :Hatar", &params), 3);
  EXPECT_EQ(db.Execute(u"DELETE FROM Irat WHERE Nev = 'kicsi'", nullptr), 3);
  // A failure is the database error of the execution; the database stays usable.
  const std::string text = message([&] { db.Execute(u"INSERT INTO Irat (Azon, Nev) VALUES (4, 'ketszer')", nullptr); });
  EXPECT_EQ(text.rfind("Executing SQL statement", 0), 0u) << text;
  EXPECT_EQ(db.Execute(u"DELETE FROM Irat", nullptr), 2);
  // Execute must not leave a dataset of its own registered with the database.
  EXPECT_EQ(db.DataSetCount(), 0);
}

// ---- Tables -----------------------------------------------------------------------------------------------------

class DatabaseTables : public ComponentFixture {};

TEST_F(DatabaseTables, ATableWithALinkColumnOpensItsLinkedTable) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30}});
  makeTable("Irat.tdbt", {{u"Azon", ctRecordId, 1}, {u"Kuldo", ctLink, 4, u"Partner"}});
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  db.Open();
  // A handle of 0 or below means that the table is not open in the session; connecting alone has
  // not opened it.
  EXPECT_LE(VuvSessFindRltnHdl(db.Handle(), u"Partner"), 0);
  const std::int16_t irat = db.OpenTable(u"Irat", u"", false, allRights(), client::tfmDefault);
  EXPECT_GT(irat, 0);
  EXPECT_GT(VuvSessFindRltnHdl(db.Handle(), u"Partner"), 0);
  // A table already open is found, not opened again.
  EXPECT_EQ(db.OpenTable(u"Irat", u"", false, allRights(), client::tfmDefault), irat);
  const std::string text = message([&] { db.OpenTable(u"Nincs", u"", false, allRights(), client::tfmDefault); });
  EXPECT_EQ(text.rfind("Opening table \"Nincs\"", 0), 0u) << text;
}

TEST_F(DatabaseTables, TheTablesLinksLeadToOpenWithTheTableAlongTheirChains) {
  // Irat links to Partner and to Ugy; Ugy links to Osztaly in turn. Opening Irat opens all
  // four; a table nothing leads to (Mas) stays closed, and Irat's columns read as before.
  makeTable("Osztaly.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30}});
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30}});
  makeTable("Mas.tdbt", {{u"Azon", ctRecordId, 1}});
  makeTable("Ugy.tdbt", {{u"Azon", ctRecordId, 1}, {u"Osztaly", ctLink, 4, u"Osztaly"}});
  makeTable("Irat.tdbt", {{u"Azon", ctRecordId, 1},
                          {u"Kuldo", ctLink, 4, u"Partner"},
                          {u"Targy", ctString, 40},
                          {u"Ugy", ctLink, 4, u"Ugy"}});
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  db.Open();
  // None of the five tables may be open yet, or the checks after OpenTable would prove nothing.
  for (const char16_t* name : {u"Irat", u"Partner", u"Ugy", u"Osztaly", u"Mas"})
    EXPECT_LE(VuvSessFindRltnHdl(db.Handle(), name), 0) << rtl::toUtf8(name);
  const std::int16_t irat = db.OpenTable(u"Irat", u"", false, allRights(), client::tfmDefault);
  ASSERT_GT(irat, 0);
  for (const char16_t* name : {u"Partner", u"Ugy", u"Osztaly"})
    EXPECT_GT(VuvSessFindRltnHdl(db.Handle(), name), 0) << rtl::toUtf8(name);
  EXPECT_LE(VuvSessFindRltnHdl(db.Handle(), u"Mas"), 0);
  // The columns' descriptions through a cursor name the same linked tables.
  const std::int16_t cursor = VuvTableCreate(irat, u"Nezo");
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(VuvTableGetNumFields(cursor), 4);
  TVuvFieldSpec spec{};
  // Columns are counted from 1, so 2 is Kuldo and 4 is Ugy, with the text column Targy between
  // them.
  ASSERT_EQ(VuvTableGetFieldSpec(cursor, 2, spec), 0);
  EXPECT_EQ(spec.FldType, ctLink);
  EXPECT_EQ(rtl::toUtf8(spec.SelectOrLink), "Partner");
  ASSERT_EQ(VuvTableGetFieldSpec(cursor, 4, spec), 0);
  EXPECT_EQ(spec.FldType, ctLink);
  EXPECT_EQ(rtl::toUtf8(spec.SelectOrLink), "Ugy");
  EXPECT_EQ(VuvTableDelete(cursor), 0);
}

TEST_F(DatabaseTables, TableDefinitionsAreOpenedOnConnectWithTheirEditLocks) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30}});
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  client::TVuvBaseTableDef* def = db.TableDefs().AddTableDef(u"Partner");
  EXPECT_TRUE(def->UseEditLocks());
  // Definitions are found whatever the case of the name, and IndexOf counts from 0.
  EXPECT_EQ(db.TableDefs().IndexOf(u"PARTNER"), 0);
  EXPECT_EQ(db.TableDefs().Find(u"Nincs"), nullptr);
  // There is no open table to pass this on to yet; the definition keeps the setting, and Open
  // applies it when it opens the table.
  def->SetUseEditLocks(false);
  db.Open();
  const std::int16_t rltn = VuvSessFindRltnHdl(db.Handle(), u"Partner");
  ASSERT_GT(rltn, 0);
  // The low byte of a table's handle is its number in the session's catalog, so the rest is masked
  // off before the lookup.
  TVuvRelation* relation = GetLocalSession(db.Handle())->Catalog()->GetRelation(rltn & 0xFF);
  ASSERT_NE(relation, nullptr);
  EXPECT_FALSE(relation->UseEditLocks());
  // With the table open, the setter reaches the relation at once, without reconnecting.
  def->SetUseEditLocks(true);
  EXPECT_TRUE(relation->UseEditLocks());
}

TEST_F(DatabaseTables, AWrongKeyAsksOnPasswordForTheKey) {
  // The callback adds no tables here, because the only one needed has a key of its own and is made
  // separately below.
  makeTables([&](TVuvServices&) {});
  {
    // A table of its own key, made through the flat procedures.
    const std::int16_t s = VuvCreateSession(u"");
    ASSERT_EQ(VuvSessOpenDb(s, u16(dir_).c_str(), u"", u"", 0, 0), 0);
    TVuvTableInfo info{};
    flat::CopyText(u"Titkos.tdbt", info.FileName, 255);
    info.Level = 6;
    info.EncryptionMethod = temBlowfish;
    TVuvFieldSpec fields[2];
    fields[0].Name = u"Azon";
    fields[0].FldType = 9;
    fields[0].Param = 1;
    fields[1].Name = u"Nev";
    fields[1].FldType = 1;
    fields[1].Param = 20;
    ASSERT_EQ(VuvSessCreateTable(s, info, u"kulcs", 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
    // The session used for preparing the table is closed and deleted first, so the component opens
    // the table afresh and has to supply the key itself.
    VuvSessCloseDb(s);
    VuvSessDelete(s);
  }
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  db.Open();
  // Without a handler the wrong key is the answer.
  std::string text = message([&] { db.OpenTable(u"Titkos", u"rossz", false, allRights(), client::tfmDefault); });
  EXPECT_EQ(text.rfind("Opening table \"Titkos\"", 0), 0u) << text;
  int asked = 0;
  // The handler receives an empty Key, not the rejected "rossz". Putting the right key there and
  // setting Retry makes OpenTable try again with it, and a count of one shows that it asks only
  // once when the new key fits.
  db.OnPassword = [&](TObject* Sender, const String& Table, String& Key, bool& Retry) {
    EXPECT_EQ(Sender, &db);
    EXPECT_EQ(Table, u"Titkos");
    EXPECT_TRUE(Key.empty());
    ++asked;
    Key = u"kulcs";
    Retry = true;
  };
  EXPECT_GT(db.OpenTable(u"Titkos", u"rossz", false, allRights(), client::tfmDefault), 0);
  EXPECT_EQ(asked, 1);
}

TEST_F(DatabaseTables, ThreeHundredLongTableNamesAllComeBack) {
  makeTables([&](TVuvServices& S) {
    for (int i = 0; i < 300; ++i) {
      // The numbers run from 1000 to 1299, so each table name is 31 characters long, and the 300
      // names come to 9,300 characters even without separators. A list this long must arrive
      // uncut.
      const std::string name = "Nyilvantartasi_konyv_tabla_" + std::to_string(1000 + i) + ".tdbt";
      testsupport::createTable(S, S.DataFileSystem(), dir_ / name, 6, {{u"Azon", ctRecordId, 1}});
    }
  });
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  TStringList names;
  names.Add(u"elozo");
  // With true as second argument a disconnected component is not connected for the call. The list
  // is still cleared, so the earlier entry does not survive as if it were a table.
  db.GetTableNames(names, true);
  EXPECT_EQ(names.Count(), 0);
  // A disconnected component connects for the call and disconnects afterwards.
  db.GetTableNames(names, false);
  EXPECT_FALSE(db.Connected());
  ASSERT_EQ(names.Count(), 300);
  std::set<String> seen;
  // Names are compared in upper case, so the check does not depend on the case in which the engine
  // returns them.
  for (int i = 0; i < names.Count(); ++i) seen.insert(AnsiUpperCase(names[i]));
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(seen.count(AnsiUpperCase(rtl::fromUtf8("Nyilvantartasi_konyv_tabla_" + std::to_string(1000 + i)))), 1u)
        << i;
  std::unique_ptr<TStringList> list = db.CreateTableNameList();
  EXPECT_EQ(list->Count(), 300);
}

TEST_F(DatabaseTables, CompressAndBackUpAConnectedDatabase) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30}});
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  db.Open();
  EXPECT_NO_THROW(db.Compress());
  const std::filesystem::path copy = dir_.parent_path() / "Mentes";
  db.Backup(u16(copy), client::dbtDirectory);
  // The copy is checked by opening it as a database of its own through a second component, not
  // just by looking for files.
  TVuvDatabase restored(nullptr, u"Visszaallitott");
  restored.SetLocation(u16(copy));
  TStringList names;
  restored.GetTableNames(names, false);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_TRUE(AnsiSameText(names[0], u"Partner"));
}

TEST_F(DatabaseTables, RefreshingShowsAnotherProcesssNewRecord) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30, u"", 0x20}});
  TVuvDatabase db(nullptr, u"Db");
  db.SetDatabaseName(u"Iktato");
  db.SetLocation(u16(dir_));
  // Declared after db, the dataset is destroyed first, while its database still exists.
  TableDataSet ds;
  ds.SetDatabaseName(u"Iktato");
  ds.TableName = u"Partner";
  // Nobody opens db by hand: the dataset finds it by its name and connects it on the way.
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  HelperProcess other;
  other.send("dbopen " + dir_.string());
  // Reading the answer before sending the next command keeps both processes in step; each command
  // is finished before this one goes on.
  ASSERT_EQ(other.answer().rfind("ok", 0), 0u);
  other.send("cursor Partner");
  ASSERT_EQ(other.answer().rfind("ok", 0), 0u);
  other.send("dbappend Partner 2 Masik");
  ASSERT_EQ(other.answer().rfind("ok", 0), 0u);
  // The other process has finished and let go of the database before the refresh, so the new
  // record is there to be read.
  other.send("dbclose");
  ASSERT_EQ(other.answer(), "ok");
  db.RefreshDataSets();
  ds.First();
  ASSERT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldByName(u"Nev")->AsString(), u"Masik");
}

// ---- Transactions seen from another process ---------------------------------------------------------------

TEST_F(DatabaseTables, ARolledBackTransactionIsInvisibleToAnotherProcessACommittedOneVisible) {
  makeTable("Irat.tdbt", {{u"Azon", ctRecordId, 1}, {u"Kod", ctString, 10}});
  TVuvDatabase db(nullptr, u"Db");
  db.SetLocation(u16(dir_));
  db.Open();
  const std::int16_t rltn = db.OpenTable(u"Irat", u"", false, allRights(), client::tfmDefault);
  const std::int16_t h = VuvTableCreate(rltn, u"Irat");
  ASSERT_GT(h, 0);
  // Adds one record through the flat procedures: start the append, fetch the new record's buffer,
  // put the code into column 2, hand the buffer back and confirm. The buffer takes its size from
  // the cursor, as both record calls are given its length. A failed ASSERT leaves only this
  // lambda, not the test.
  auto append = [&](const std::string& Kod) {
    ASSERT_EQ(VuvTableAppend(h), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    ASSERT_EQ(VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    TableCursors(h)->Relation()->SetAsStringA(rec.data(), 2, Kod, false);
    ASSERT_EQ(VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    ASSERT_EQ(VuvTableAppendConfirm(h), 0);
  };
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  append("visszavont");
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  db.StartTransaction();
  append("megtartott");
  db.Commit();
  // The cursor goes before its database is closed, and both before the helper starts, so the
  // helper can see only what reached the files.
  VuvTableDelete(h);
  db.Close();

  HelperProcess other;
  other.send("dbopen " + dir_.string());
  ASSERT_EQ(other.answer().rfind("ok", 0), 0u);
  other.send("cursor Irat");
  ASSERT_EQ(other.answer().rfind("ok", 0), 0u);
  other.send("sqlcolumn Irat 2");
  // Only the committed code comes back; a record that had survived the rollback would bring
  // "visszavont" into the answer.
  EXPECT_EQ(other.answer(), "ok megtartott");
}

}  // namespace
