// Data definition statements run against a folder database of a local session: tables,
// indexes and full-text indexes made, tables restructured, indexes rebuilt and dropped.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "engine/tables/VuvFulltextResult.h"
#include "tests/engine/query/SqlConditionFixture.h"

using namespace sqlcondtest;
namespace fs = std::filesystem;

namespace {

// Runs CREATE, ALTER, UPDATE INDEX and DROP statements against real files in a folder database and
// checks three things: the answer, the session's last error and the state of table and disk
// afterwards. A test goes through prepare, then either exec for the whole statement or command for
// the single command's own code. The statement under test is kept in stmt_, so a test can also
// prepare, change the surroundings and execute later. The other helpers read the result back from
// the catalog, the records, the index files and the raw bytes on disk.
class StatementDdlTest : public SqlConditionFixture {
 protected:
  void TearDown() override {
    // The statement's results live in the session's catalog: they go first.
    stmt_.reset();
    SqlConditionFixture::TearDown();
  }
  // Parses and prepares Text (one command) into stmt_: the first failure, else 0.
  std::int16_t prepare(const String& Text) {
    stmt_ = std::make_unique<TVuvStatement>(catalog());
    // A negative answer from SetText ends the attempt before Prepare. The statement stays in stmt_
    // either way, so a test can still ask it whether it is prepared.
    const std::int16_t r = stmt_->SetText(Text);
    return r < 0 ? r : stmt_->Prepare();
  }
  // The statement run whole: 0 or -60.
  std::int32_t exec(const String& Text) {
    const std::int16_t r = prepare(Text);
    return r < 0 ? r : stmt_->Execute();
  }
  // The command's own answer, after a preparation that must succeed.
  std::int32_t command(const String& Text) {
    const std::int16_t r = prepare(Text);
    EXPECT_EQ(r, 0) << u8(Text) << ": " << lastError();
    if (r < 0) return r;
    // Going to the command directly bypasses the statement's own Execute, which would report just
    // -60; this is how the tests see codes such as errCannotCreateTable.
    return stmt_->Commands()->GetCommand(0)->Execute();
  }
  // The same for a syntax tree built by the test.
  std::int32_t command(std::unique_ptr<TVuvSqlCommand> Node) {
    stmt_ = std::make_unique<TVuvStatement>(catalog());
    // The tree is moved into the statement, so no text is parsed. This allows combinations that a
    // test cannot or does not want to write as SQL.
    EXPECT_EQ(stmt_->SetSqlCommand(std::move(Node)), 0);
    const std::int16_t r = stmt_->Prepare();
    EXPECT_EQ(r, 0) << lastError();
    if (r < 0) return r;
    return stmt_->Commands()->GetCommand(0)->Execute();
  }

  TVuvRltnIdx idx(const String& Name) const { return catalog()->FindRltnIdx(Name); }
  // Null both when no such relation is open and when it is not a base table. The pointer should be
  // fetched again after a statement that restructures or closes the table.
  TVuvBaseTable* base(const String& Name) const { return dynamic_cast<TVuvBaseTable*>(catalog()->FindRelation(Name)); }
  std::vector<std::string> columnNames(const String& Name) const {
    std::vector<std::string> names;
    const TVuvRelation* r = catalog()->FindRelation(Name);
    // ColumnDefs counts from 0, while GetColumnDef, used by the tests below, counts from 1. An
    // unknown relation gives an empty list.
    for (int c = 0; r != nullptr && c < r->ColumnDefs().Count(); ++c) names.push_back(u8(r->ColumnDefs()[c]->Name));
    return names;
  }
  // Every record of the table: column Field as text, in record order.
  std::vector<std::string> values(const String& Name, const String& Field) {
    std::vector<std::string> out;
    TVuvRelation* r = catalog()->FindRelation(Name);
    if (r == nullptr) return out;
    const std::int16_t no = r->FindColumn(Field, false);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
    // Record numbers are positive, so the walk stops at the first that is not. A record that
    // cannot be read is left out, which makes the list shorter than the record count instead of
    // failing here.
    for (std::int32_t n = r->GetFirstRecordNo(); n > 0; n = r->GetNextRecordNo(n)) {
      if (r->ReadRecord(n, rec.data()) != 0) continue;
      out.push_back(u8(text(r, rec.data(), no)));
    }
    return out;
  }
  // The number of items an index holds, walked from its first.
  std::int32_t indexItems(TVuvBaseTable* T, TVuvIndexNo No) {
    // The index has to be open before its file is walked. A failure is recorded but does not stop
    // the helper.
    EXPECT_TRUE(T->CheckIndexOpen(No, true));
    TVuvIndexFile* f = T->GetIndexFile(No);
    storage::IndexInfoPtr item = f->CreateLongIndexInfo();
    std::int32_t n = 0;
    // Both calls answer 0 as long as they stand on an item, so an empty index ends the loop at
    // once with a count of 0.
    for (std::int16_t r = f->Erster_Index(item.get()); r == 0; r = f->Naechster_Index(item.get())) ++n;
    return n;
  }
  static std::string bytesOf(const fs::path& P) {
    std::ifstream in(P, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Whether any file of the database folder holds Text, in 8-bit or in UTF-16 form.
  bool anyFileHolds(const std::string& Text) const {
    // Each character is followed by a zero byte, the little-endian UTF-16 form: "AB" becomes 41 00
    // 42 00. This holds for ASCII texts, which is what the tests search for.
    std::string wide;
    for (char c : Text) {
      wide.push_back(c);
      wide.push_back('\0');
    }
    // Subfolders are not searched. The callers close the table first, so the bytes compared are
    // those the closed table left on disk.
    for (const auto& e : fs::directory_iterator(db_)) {
      if (!e.is_regular_file()) continue;
      const std::string b = bytesOf(e.path());
      if (b.find(Text) != std::string::npos || b.find(wide) != std::string::npos) return true;
    }
    return false;
  }
  void makeDictionary() {
    // A failing ASSERT in a helper leaves the helper, not the calling test, so the test would go
    // on without a dictionary.
    ASSERT_EQ(exec(u"CREATE TABLE Szotar (Szo VARWCHAR(60), Azon AUTOINC)"), 0) << lastError();
    ASSERT_EQ(exec(u"CREATE INDEX BySzo ON Szotar (Szo)"), 0) << lastError();
  }

  std::unique_ptr<TVuvStatement> stmt_;
};

std::unique_ptr<TVuvSqlColumnDefinition> columnDef(const String& Name, TVuvSqlType Type) {
  auto d = std::make_unique<TVuvSqlColumnDefinition>(Name, Type);
  // The column accepts null, so a definition built here adds no NOT NULL rule of its own to the
  // change being tested.
  d->SetMayBeNull(true);
  return d;
}

}  // namespace

// ---- CREATE ----------------------------------------------------------------------------------

TEST_F(StatementDdlTest, CreateTableMakesRegistersAndOpensTheTable) {
  // The specification of Az names Nev, which is declared after it, so the reference has to be
  // resolved over the whole column list.
  ASSERT_EQ(exec(u"CREATE TABLE Partner (Az AUTOINC('[Nev]') UNIQUE, Nev VARCHAR(20) NOT NULL, Kor INTEGER, "
                 u"CONSTRAINT Felnott CHECK (Kor >= 18), PRIMARY KEY (Nev))"),
            0)
      << lastError();
  EXPECT_TRUE(fs::exists(db_ / "Partner.tdbt"));
  TVuvBaseTable* t = base(u"Partner");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(columnNames(u"Partner"), (std::vector<std::string>{"Az", "Nev", "Kor"}));
  EXPECT_EQ(t->GetColumnDef(3)->ColumnType(), ctInteger);
  // The count covers the CHECK alone: NOT NULL, UNIQUE and PRIMARY KEY add nothing to it. UNIQUE
  // on Az and the primary key on Nev together yield one candidate key.
  ASSERT_EQ(t->ConstraintCount(), 1);
  EXPECT_EQ(u8(t->GetConstraint(0)->Name()), "Felnott");
  ASSERT_EQ(t->GetCandidateKeyCount(), 1);
  // The check holds for the records written.
  add(idx(u"Partner"), {{u"Nev", u"Anna"}, {u"Kor", u"30"}});
  EXPECT_EQ(values(u"Partner", u"Nev"), std::vector<std::string>{"Anna"});
}

TEST_F(StatementDdlTest, CreateTableTheCatalogRefusesIsMinus14AndLeavesTheOldTable) {
  const TVuvRltnIdx irat = makeTable();
  add(irat, {{u"A", u"7"}});
  // With the table closed, the refusal has to come from what exists in the database folder and not
  // from an open relation of that name.
  catalog()->CloseRelation(irat, true, true);
  EXPECT_EQ(command(u"CREATE TABLE Irat (X INTEGER)"), flat::errCannotCreateTable);
  EXPECT_EQ(services()->LastErrorCode(), engine::errAlreadyExists) << lastError();
  // Reading the old record through a fresh opening shows that the refused CREATE did not overwrite
  // the file.
  ASSERT_GT(catalog()->OpenTable(u"Irat", u"", 15, true, false, false), 0);
  EXPECT_EQ(values(u"Irat", u"A"), std::vector<std::string>{"7"});
}

TEST_F(StatementDdlTest, CreateIndexRefusesAUniqueIndexOverRepeatedValues) {
  const TVuvRltnIdx irat = makeTable();
  // A alone repeats the value 3, but the pairs (3, c) and (3, d) differ. The same rows therefore
  // refuse a unique index over A and accept one over A and NEV.
  const std::pair<const char16_t*, const char16_t*> rows[] = {{u"3", u"c"}, {u"1", u"a"}, {u"3", u"d"}, {u"2", u"b"}};
  for (const auto& [a, nev] : rows) add(irat, {{u"A", a}, {u"NEV", nev}});
  TVuvBaseTable* t = base(u"Irat");
  // Here the command answers the negated engine error, not one of the flat codes seen in the
  // neighbouring tests.
  EXPECT_EQ(command(u"CREATE UNIQUE INDEX EgyA ON Irat (A)"), -engine::errNotUnique);
  EXPECT_EQ(services()->LastErrorCode(), engine::errNotUnique);
  // A negative number means there is no such index: the failed build must leave no entry behind.
  EXPECT_LT(t->GetIndexNo(u"EgyA"), 0);
  ASSERT_EQ(command(u"CREATE INDEX ByA ON Irat (A DESC, NEV)"), 0) << lastError();
  const TVuvIndexNo no = t->GetIndexNo(u"ByA");
  ASSERT_GE(no, 0);
  // A plain index holds one item per record, so the two records with A = 3 both count.
  EXPECT_EQ(indexItems(t, no), 4);
  // Over distinct values the unique index is made.
  ASSERT_EQ(command(u"CREATE UNIQUE INDEX EgyB ON Irat (A, NEV)"), 0) << lastError();
  EXPECT_GE(t->GetIndexNo(u"EgyB"), 0);
  // and then refuses a record that repeats a key.
  TVuvRelation* r = catalog()->FindRelation(u"Irat");
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
  // The first record is read and appended unchanged, which repeats its pair of A and NEV and so
  // collides in EgyB.
  ASSERT_EQ(r->ReadRecord(r->GetFirstRecordNo(), rec.data()), 0);
  TVuvBlobDataList blobs;
  ASSERT_EQ(r->BeginWrite(true), 0);
  // This is an EXPECT on purpose of order: even if it fails, the test goes on to EndWrite and the
  // write begun above is closed.
  EXPECT_LT(r->AppendRecord(rec.data(), blobs), 0);
  r->EndWrite();
  EXPECT_EQ(services()->LastErrorCode(), engine::errNotUnique);
  EXPECT_EQ(r->RecordCount(), 4);
}

TEST_F(StatementDdlTest, CreateIndexOnATableThatIsNoLongerOpenIsMinus50) {
  const TVuvRltnIdx irat = makeTable();
  // A table that is not there fails at preparation.
  EXPECT_LT(prepare(u"CREATE INDEX ByA ON Nincs (A)"), 0);
  EXPECT_FALSE(stmt_->IsPrepared());
  // One that goes away after preparation, and cannot be opened again, is error 50.
  ASSERT_EQ(prepare(u"CREATE INDEX ByA ON Irat (A)"), 0) << lastError();
  catalog()->CloseRelation(irat, true, true);
  // The file is renamed after the close. Closing alone would not do, since the command could then
  // open the table again by its name.
  fs::rename(db_ / "Irat.tdbt", db_ / "Masik.tdbt");
  EXPECT_EQ(stmt_->Commands()->GetCommand(0)->Execute(), flat::errInvalidEquateJoin);
  EXPECT_EQ(services()->LastErrorCode(), engine::errUnknownIdentifier);
  EXPECT_NE(lastError().find("Irat"), std::string::npos) << lastError();
}

TEST_F(StatementDdlTest, FulltextIndexIsMadeRefreshedAndDroppedByName) {
  // The dictionary has to exist before CREATE FULLTEXTINDEX can name it.
  makeDictionary();
  const TVuvRltnIdx irat = makeTable();
  add(irat, {{u"NEV", u"alma"}, {u"ISZ", u"körte"}});
  add(irat, {{u"NEV", u"szilva"}});
  ASSERT_EQ(exec(u"CREATE FULLTEXTINDEX Szoveg ON Irat (NEV, ISZ) DICTIONARY Szotar"), 0) << lastError();
  TVuvBaseTable* t = base(u"Irat");
  const std::int16_t ft = t->GetFullTextIndexNo(u"Szoveg");
  // Full-text indexes are numbered from 1 and 0 means none, unlike GetIndexNo, where 0 is a valid
  // number and a negative one means none.
  ASSERT_GT(ft, 0);
  // The path is taken while the index exists, because it is needed again after the drop to show
  // that the file is gone.
  const fs::path file = db_ / rtl::toUtf8(t->FullTextIndexFileName(u"Szoveg"));
  EXPECT_TRUE(fs::exists(file)) << file;
  TVuvFulltextResult hits(1);
  ASSERT_EQ(t->SearchFullText({}, u"körte", &hits, 0, nullptr), 0) << lastError();
  // Hits are kept by record number. Record 1 has the word in ISZ, the second indexed column, so
  // this also shows that both columns were indexed; record 2 holds another word.
  EXPECT_TRUE(hits.IsIncluded(1)) << hits.MaxRecordCount();
  EXPECT_FALSE(hits.IsIncluded(2));

  // A full-text name updates that full-text index, with or without the flag.
  EXPECT_EQ(command(u"UPDATE INDEX Irat.Szoveg"), 0) << lastError();
  EXPECT_EQ(command(u"UPDATE FULLTEXTINDEX Irat.Szoveg"), 0) << lastError();
  // DROP INDEX of a name that is only a full-text index deletes that index and its file.
  EXPECT_EQ(command(u"DROP INDEX Irat.Szoveg"), 0) << lastError();
  EXPECT_EQ(t->GetFullTextIndexNo(u"Szoveg"), 0);
  EXPECT_FALSE(fs::exists(file));
}

// ---- UPDATE INDEX and DROP -------------------------------------------------------------------

TEST_F(StatementDdlTest, UpdateIndexStarRebuildsTheIndexesOrWithTheFlagRefillsTheFulltextIndexes) {
  makeDictionary();
  const TVuvRltnIdx irat = makeTable({{u"ByNev", u"NEV"}});
  for (const char16_t* n : {u"egy", u"kettő", u"három"}) add(irat, {{u"NEV", n}});
  ASSERT_EQ(exec(u"CREATE FULLTEXTINDEX Szoveg ON Irat (NEV) DICTIONARY Szotar"), 0) << lastError();
  TVuvBaseTable* t = base(u"Irat");
  TVuvRelation* dictionary = catalog()->FindRelation(u"Szotar");
  ASSERT_NE(dictionary, nullptr);
  // Three records of one distinct word each give three dictionary entries, the number the refill
  // at the end has to reach again.
  ASSERT_EQ(dictionary->RecordCount(), 3);

  // An item taken out of the name index behind the table's back, and the dictionary emptied.
  const TVuvIndexNo byNev = t->GetIndexNo(u"ByNev");
  ASSERT_EQ(indexItems(t, byNev), 3);
  {
    // indexItems has already opened this index, so its file can be used directly.
    TVuvIndexFile* f = t->GetIndexFile(byNev);
    storage::IndexInfoPtr item = f->CreateLongIndexInfo();
    ASSERT_EQ(f->Erster_Index(item.get()), 0);
    ASSERT_EQ(t->BeginWrite(true), 0);
    // The item is removed from the index file alone. The table keeps its three records, so the
    // index now misses one, and a rebuild from the records is what can bring it back.
    ASSERT_GE(f->Loesche_Index(item.get()), 0);
    t->EndWrite();
  }
  ASSERT_EQ(indexItems(t, byNev), 2);
  ASSERT_EQ(dictionary->BeginWrite(true), 0);
  // Index and dictionary are both damaged before either statement runs, so each statement shows
  // what it repairs and what it leaves alone.
  ASSERT_GE(dictionary->ClearDat(), 0);
  dictionary->EndWrite();
  ASSERT_EQ(dictionary->RecordCount(), 0);

  // Without the flag every index is built again; the full-text indexes stay as they are.
  EXPECT_EQ(command(u"UPDATE INDEX Irat.*"), 0) << lastError();
  // The index is back at 3 while the dictionary is still at 0, which separates the plain form from
  // the full-text form.
  EXPECT_EQ(indexItems(t, byNev), 3);
  EXPECT_EQ(dictionary->RecordCount(), 0);
  // With it every full-text index is filled again, which puts its words into the dictionary.
  EXPECT_EQ(command(u"UPDATE FULLTEXTINDEX Irat.*"), 0) << lastError();
  EXPECT_EQ(dictionary->RecordCount(), 3);
}

TEST_F(StatementDdlTest, UpdateIndexRebuildsANamedIndex) {
  const TVuvRltnIdx irat = makeTable({{u"ByA", u"A"}});
  for (const char16_t* a : {u"1", u"2"}) add(irat, {{u"A", a}});
  TVuvBaseTable* t = base(u"Irat");
  const TVuvIndexNo byA = t->GetIndexNo(u"ByA");
  {
    TVuvIndexFile* f = t->GetIndexFile(byA);
    storage::IndexInfoPtr item = f->CreateLongIndexInfo();
    // No helper has walked this index yet, so it must be opened here before its first item is
    // asked for.
    ASSERT_TRUE(t->CheckIndexOpen(byA, true));
    ASSERT_EQ(f->Erster_Index(item.get()), 0);
    ASSERT_EQ(t->BeginWrite(true), 0);
    ASSERT_GE(f->Loesche_Index(item.get()), 0);
    t->EndWrite();
  }
  ASSERT_EQ(indexItems(t, byA), 1);
  EXPECT_EQ(command(u"UPDATE INDEX Irat.ByA"), 0) << lastError();
  // The rebuild reads the two records again, so the count goes from 1 back to 2.
  EXPECT_EQ(indexItems(t, byA), 2);
}

// One refused statement: its text, the answer of the command itself and the error code that the
// session must hold afterwards.
struct MissingIndexCase {
  const char16_t* text;
  std::int32_t result;
  std::int16_t error;
};

// Adds the parameter to the fixture, so each row runs as a test of its own with a fresh set-up.
class StatementDdlMissing : public StatementDdlTest, public ::testing::WithParamInterface<MissingIndexCase> {};

TEST_P(StatementDdlMissing, NamesThatAreNoIndexAreRefused) {
  const MissingIndexCase& c = GetParam();
  makeTable({{u"ByA", u"A"}});
  // Cleared after the table is made, so that the code checked below can come from nothing but the
  // command.
  services()->ClearLastError();
  // command expects the preparation to succeed, so in every row the missing name must be found at
  // execution, not earlier.
  EXPECT_EQ(command(c.text), c.result) << u8(c.text);
  EXPECT_EQ(services()->LastErrorCode(), c.error) << lastError();
  EXPECT_NE(lastError().find("Nincs"), std::string::npos) << lastError();
  // The table's own index is still there.
  EXPECT_GE(base(u"Irat")->GetIndexNo(u"ByA"), 0);
}

// The index statements answer errIndexDoesNotExist, with or without the full-text flag. ALTER
// TABLE looks for a column instead, so its DROP and RENAME rows give errCannotExecuteSql with
// errNotADataField.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatementDdlMissing,
    ::testing::Values(MissingIndexCase{u"UPDATE INDEX Irat.Nincs", flat::errIndexDoesNotExist,
                                       engine::errIndexNotFoundOrInvalid},
                      MissingIndexCase{u"UPDATE FULLTEXTINDEX Irat.Nincs", flat::errIndexDoesNotExist,
                                       engine::errIndexNotFoundOrInvalid},
                      MissingIndexCase{u"DROP INDEX Irat.Nincs", flat::errIndexDoesNotExist,
                                       engine::errIndexNotFoundOrInvalid},
                      MissingIndexCase{u"ALTER TABLE Irat DROP Nincs", flat::errCannotExecuteSql,
                                       engine::errNotADataField},
                      MissingIndexCase{u"ALTER TABLE Irat RENAME Nincs TO Mas", flat::errCannotExecuteSql,
                                       engine::errNotADataField}));

TEST_F(StatementDdlTest, ATableThatIsNotOpenAsABaseTableIsMinus1) {
  const TVuvRltnIdx irat = makeTable();
  // Closed between preparation and execution: UPDATE INDEX names the table (error 88).
  ASSERT_EQ(prepare(u"UPDATE INDEX Irat.*"), 0) << lastError();
  catalog()->CloseRelation(irat, true, true);
  services()->ClearLastError();
  EXPECT_EQ(stmt_->Commands()->GetCommand(0)->Execute(), flat::errCannotOpenTable);
  EXPECT_EQ(services()->LastErrorCode(), engine::errTableNotFound);
  EXPECT_NE(lastError().find("Irat"), std::string::npos) << lastError();
  // ALTER and DROP answer -1 the same way.
  for (const char16_t* text : {u"ALTER TABLE Irat ADD Uj INTEGER", u"DROP TABLE Irat", u"DROP INDEX Irat.X"}) {
    // Each round closes the table at its end, so it has to be opened again before the next
    // statement can be prepared.
    ASSERT_GT(catalog()->OpenTable(u"Irat", u"", 15, true, false, false), 0);
    ASSERT_EQ(prepare(text), 0) << u8(text) << ": " << lastError();
    catalog()->CloseRelation(idx(u"Irat"), true, true);
    // The answer concerns the table in all three cases; for DROP INDEX it comes out the same
    // although this test makes no index X.
    EXPECT_EQ(stmt_->Commands()->GetCommand(0)->Execute(), flat::errCannotOpenTable) << u8(text);
  }
  // DROP TABLE was among the refused statements, so the file must still be there.
  EXPECT_TRUE(fs::exists(db_ / "Irat.tdbt"));
}

TEST_F(StatementDdlTest, DropTableDeletesItsFiles) {
  const TVuvRltnIdx irat = makeTable({{u"ByA", u"A"}});
  add(irat, {{u"A", u"1"}});
  ASSERT_TRUE(fs::exists(db_ / "Irat.tdbt"));
  ASSERT_EQ(exec(u"DROP TABLE Irat"), 0) << lastError();
  EXPECT_EQ(idx(u"Irat"), 0);
  // The stem is compared, so a leftover index or other side file named Irat fails the test
  // whatever its extension.
  for (const auto& e : fs::directory_iterator(db_))
    EXPECT_NE(e.path().stem().string(), "Irat") << e.path();
  // A table that is not there fails at preparation.
  EXPECT_LT(prepare(u"DROP TABLE Irat"), 0);
}

// ---- ALTER TABLE -----------------------------------------------------------------------------

TEST_F(StatementDdlTest, DroppingTheSecondOfThreeColumnsMapsOneToOneAndThreeToTwo) {
  ASSERT_EQ(exec(u"CREATE TABLE Harom (A INTEGER, B VARCHAR(10), C INTEGER)"), 0) << lastError();
  const TVuvRltnIdx harom = idx(u"Harom");
  add(harom, {{u"A", u"1"}, {u"B", u"egy"}, {u"C", u"10"}});
  add(harom, {{u"A", u"2"}, {u"B", u"ketto"}, {u"C", u"20"}});

  // The statement is prepared but not yet run, so BuildColumns can be asked for its plan while the
  // table still has three columns.
  ASSERT_EQ(prepare(u"ALTER TABLE Harom DROP B"), 0) << lastError();
  auto* alter = dynamic_cast<TVuvAlterTableCommand*>(stmt_->Commands()->GetCommand(0));
  ASSERT_NE(alter, nullptr);
  TVuvColumnDefs columns;
  auto transfer = std::make_unique<TVuvTransferVector>();
  ASSERT_EQ(alter->BuildColumns(base(u"Harom"), 6, columns, *transfer), 0);
  ASSERT_EQ(columns.Count(), 2);
  EXPECT_EQ(u8(columns[0]->Name), "A");
  EXPECT_EQ(u8(columns[1]->Name), "C");
  // FieldNos[0] holds the old column numbers and FieldNos[1] the new ones, both counted from 1. A
  // goes 1 to 1 and C goes 3 to 2; B has no entry, so its values are not carried over.
  ASSERT_EQ(transfer->Size, 2);
  EXPECT_EQ(transfer->FieldNos[0][0], 1);
  EXPECT_EQ(transfer->FieldNos[1][0], 1);
  EXPECT_EQ(transfer->FieldNos[0][1], 3);
  EXPECT_EQ(transfer->FieldNos[1][1], 2);

  // Building the plan has left the table alone, and the same prepared statement now carries it
  // out.
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(columnNames(u"Harom"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(values(u"Harom", u"A"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(values(u"Harom", u"C"), (std::vector<std::string>{"10", "20"}));
}

TEST_F(StatementDdlTest, AddedColumnsComeLastAndStartEmpty) {
  ASSERT_EQ(exec(u"CREATE TABLE Ket (A INTEGER, B INTEGER)"), 0) << lastError();
  add(idx(u"Ket"), {{u"A", u"5"}, {u"B", u"6"}});
  // The drop stands between the two additions. The result is still the remaining old column first
  // and then C and D in the order of the statement.
  ASSERT_EQ(exec(u"ALTER TABLE Ket ADD C VARCHAR(5), DROP A, ADD D INTEGER"), 0) << lastError();
  EXPECT_EQ(columnNames(u"Ket"), (std::vector<std::string>{"B", "C", "D"}));
  EXPECT_EQ(values(u"Ket", u"B"), std::vector<std::string>{"6"});
  // The existing record gets null in a new column, not an empty text or a zero.
  EXPECT_EQ(values(u"Ket", u"C"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(values(u"Ket", u"D"), std::vector<std::string>{"NULL"});
}

TEST_F(StatementDdlTest, ATypeChangeKeepsTheColumnsName) {
  ASSERT_EQ(exec(u"CREATE TABLE Tipus (A INTEGER, B INTEGER)"), 0) << lastError();
  add(idx(u"Tipus"), {{u"A", u"12"}, {u"B", u"3"}});
  // The new definition names the column differently; the column keeps its name.
  auto node = std::make_unique<TVuvSqlAlterTableCommand>(catalog());
  node->SetTableName(u"Tipus");
  // The name says which column changes and the definition says into what. The two differ here,
  // which MODIFY cannot express because it gives one name for both.
  node->AddColumnName(u"A");
  node->AddColumnDefinition(columnDef(u"Masnev", sqlSmallInt));
  ASSERT_EQ(command(std::move(node)), 0) << lastError();
  EXPECT_EQ(columnNames(u"Tipus"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(catalog()->FindRelation(u"Tipus")->GetColumnDef(1)->ColumnType(), ctSmallInt);
  // 12 fits the smaller integer type, so the stored value survives the conversion.
  EXPECT_EQ(values(u"Tipus", u"A"), std::vector<std::string>{"12"});
  // The statement form: MODIFY.
  ASSERT_EQ(exec(u"ALTER TABLE Tipus MODIFY B VARCHAR(8)"), 0) << lastError();
  EXPECT_EQ(catalog()->FindRelation(u"Tipus")->GetColumnDef(2)->ColumnType(), ctString);
  // The integer 3 is converted to its text when the column becomes a string.
  EXPECT_EQ(values(u"Tipus", u"B"), std::vector<std::string>{"3"});
}

TEST_F(StatementDdlTest, ARenameReachesTheAutoIncSpecification) {
  ASSERT_EQ(exec(u"CREATE TABLE Doc (Az AUTOINC('[Nev]'), Nev VARCHAR(20), Kor INTEGER)"), 0) << lastError();
  add(idx(u"Doc"), {{u"Nev", u"Bela"}, {u"Kor", u"40"}});
  ASSERT_EQ(prepare(u"ALTER TABLE Doc RENAME Nev TO Teljes"), 0) << lastError();
  auto* alter = dynamic_cast<TVuvAlterTableCommand*>(stmt_->Commands()->GetCommand(0));
  ASSERT_NE(alter, nullptr);
  TVuvColumnDefs columns;
  auto transfer = std::make_unique<TVuvTransferVector>();
  ASSERT_EQ(alter->BuildColumns(base(u"Doc"), 6, columns, *transfer), 0);
  // The specification was given as '[Nev]' and comes back as "{Teljes}": the reference follows the
  // rename and is held in braces. Otherwise the specification would point to a column that no
  // longer exists.
  EXPECT_EQ(u8(dynamic_cast<TVuvRecordIdColumnDef*>(columns[0])->IndexSpec()), "{Teljes}");
  EXPECT_EQ(u8(columns[1]->Name), "Teljes");

  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(columnNames(u"Doc"), (std::vector<std::string>{"Az", "Teljes", "Kor"}));
  // The plan was checked above; this checks the definition that the restructured table really
  // carries.
  const auto* id = dynamic_cast<const TVuvRecordIdColumnDef*>(catalog()->FindRelation(u"Doc")->GetColumnDef(1));
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(u8(id->IndexSpec()), "{Teljes}");
  EXPECT_EQ(values(u"Doc", u"Teljes"), std::vector<std::string>{"Bela"});
}

TEST_F(StatementDdlTest, WhatTheStatementLeavesOpenStaysTheTables) {
  ASSERT_EQ(exec(u"CREATE TABLE Ot LEVEL 5 COLLATE Hungarian (A INTEGER, Nev VARCHAR(10))"), 0) << lastError();
  TVuvBaseTable* t = base(u"Ot");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Level(), 5);
  // Capacity and collation are copied into locals because the table is looked up again after the
  // ALTER, and the old pointer is not used past that point.
  const std::int32_t capacity = t->GetCapacity();
  const String collation = t->GetCollationName();
  // An empty name would make the later comparison pass without showing that a collation was kept.
  ASSERT_FALSE(collation.empty());
  ASSERT_EQ(exec(u"ALTER TABLE Ot ADD B INTEGER"), 0) << lastError();
  t = base(u"Ot");
  EXPECT_EQ(t->Level(), 5);
  EXPECT_EQ(t->GetCapacity(), capacity);
  EXPECT_EQ(u8(t->GetCollationName()), u8(collation));
  // What it names, it changes.
  ASSERT_EQ(exec(u"ALTER TABLE Ot LEVEL 6 ADD C INTEGER"), 0) << lastError();
  EXPECT_EQ(base(u"Ot")->Level(), 6);
}

TEST_F(StatementDdlTest, AnEncryptedTableStaysEncryptedUnlessTheStatementSaysNone) {
  ASSERT_EQ(exec(u"CREATE TABLE Titok ENCRYPTION Blowfish PASSWORD 'jelszo' (A INTEGER, Nev VARCHAR(30))"), 0)
      << lastError();
  // A long, unusual word serves as a marker: if any file holds it, the record is stored in
  // readable form.
  add(idx(u"Titok"), {{u"A", u"1"}, {u"Nev", u"QWERTZUIOPTITOK"}});
  ASSERT_EQ(base(u"Titok")->EncryptionMethod(), temBlowfish);
  // Closing comes before the search, so the folder holds the table's final bytes.
  catalog()->CloseRelation(idx(u"Titok"), true, true);
  ASSERT_FALSE(anyFileHolds("QWERTZUIOPTITOK"));

  // No ENCRYPTION: cipher and key stay.
  ASSERT_GT(catalog()->OpenTable(u"Titok", u"jelszo", 15, true, false, false), 0) << lastError();
  ASSERT_EQ(exec(u"ALTER TABLE Titok ADD B INTEGER"), 0) << lastError();
  EXPECT_EQ(base(u"Titok")->EncryptionMethod(), temBlowfish);
  EXPECT_EQ(u8(base(u"Titok")->Key()), "jelszo");
  // Classic with an empty key keeps them too.
  ASSERT_EQ(command(u"ALTER TABLE Titok ENCRYPTION Classic PASSWORD '' ADD C INTEGER"), 0) << lastError();
  EXPECT_EQ(base(u"Titok")->EncryptionMethod(), temBlowfish);
  catalog()->CloseRelation(idx(u"Titok"), true, true);
  EXPECT_FALSE(anyFileHolds("QWERTZUIOPTITOK"));
  // An empty password does not open the table, so the key still applies after two restructurings.
  EXPECT_LT(catalog()->OpenTable(u"Titok", u"", 15, true, false, false), 0);

  // ENCRYPTION None takes the cipher away.
  ASSERT_GT(catalog()->OpenTable(u"Titok", u"jelszo", 15, true, false, false), 0) << lastError();
  EXPECT_EQ(values(u"Titok", u"Nev"), std::vector<std::string>{"QWERTZUIOPTITOK"});
  ASSERT_EQ(exec(u"ALTER TABLE Titok ENCRYPTION None ADD D INTEGER"), 0) << lastError();
  EXPECT_EQ(base(u"Titok")->EncryptionMethod(), temNone);
  EXPECT_EQ(values(u"Titok", u"Nev"), std::vector<std::string>{"QWERTZUIOPTITOK"});
  catalog()->CloseRelation(idx(u"Titok"), true, true);
  // The marker is now found. This also proves that the search works, which gives the negative
  // results before and after it their meaning.
  EXPECT_TRUE(anyFileHolds("QWERTZUIOPTITOK"));

  // And a plain table takes the cipher it is given.
  ASSERT_GT(catalog()->OpenTable(u"Titok", u"", 15, true, false, false), 0) << lastError();
  ASSERT_EQ(exec(u"ALTER TABLE Titok ENCRYPTION AES PASSWORD 'masik' ADD E INTEGER"), 0) << lastError();
  // AES in the statement is reported as temRijndael by the table.
  EXPECT_EQ(base(u"Titok")->EncryptionMethod(), temRijndael);
  EXPECT_EQ(values(u"Titok", u"Nev"), std::vector<std::string>{"QWERTZUIOPTITOK"});
  catalog()->CloseRelation(idx(u"Titok"), true, true);
  EXPECT_FALSE(anyFileHolds("QWERTZUIOPTITOK"));
  // The new password opens the table, so the key was taken over together with the cipher.
  EXPECT_GT(catalog()->OpenTable(u"Titok", u"masik", 15, true, false, false), 0) << lastError();
}

TEST_F(StatementDdlTest, ConstraintsAreKeptDroppedAndAdded) {
  ASSERT_EQ(exec(u"CREATE TABLE Kor (A INTEGER, B INTEGER, CONSTRAINT Poz CHECK (A > 0), "
                 u"CONSTRAINT Kicsi CHECK (B < 100), CONSTRAINT EgyA UNIQUE (A))"),
            0)
      << lastError();
  ASSERT_EQ(exec(u"ALTER TABLE Kor DROP CONSTRAINT Kicsi, ADD CONSTRAINT Nagy CHECK (B > 5)"), 0) << lastError();
  TVuvBaseTable* t = base(u"Kor");
  // One check goes and one comes, so the count stays at 2. The kept Poz comes first and the added
  // Nagy after it.
  ASSERT_EQ(t->ConstraintCount(), 2);
  EXPECT_EQ(u8(t->GetConstraint(0)->Name()), "Poz");
  EXPECT_EQ(u8(t->GetConstraint(1)->Name()), "Nagy");
  // The UNIQUE constraint is held as a candidate key and not among the constraints, and the first
  // ALTER, which does not name it, leaves it alone.
  ASSERT_EQ(t->GetCandidateKeyCount(), 1);
  // DROP CONSTRAINT finds candidate keys by name as well, and the two checks are not touched by
  // it.
  ASSERT_EQ(exec(u"ALTER TABLE Kor DROP CONSTRAINT EgyA"), 0) << lastError();
  EXPECT_EQ(base(u"Kor")->GetCandidateKeyCount(), 0);
  EXPECT_EQ(base(u"Kor")->ConstraintCount(), 2);
}

// ---- Checks of the procedural levels ------------------------------------------------------------

TEST_F(StatementDdlTest, ChecksOfALevelFourTableAreProceduralAndCompiled) {
  ASSERT_EQ(exec(u"CREATE TABLE Negy LEVEL 4 (A INTEGER, B INTEGER, CONSTRAINT Poz CHECK (A >= 0))"), 0)
      << lastError();
  ASSERT_EQ(base(u"Negy")->ConstraintCount(), 1);
  // The level chosen at creation decides the syntax in which the condition is held, although the
  // CHECK is written the same way as in the other tests.
  EXPECT_EQ(base(u"Negy")->GetConstraint(0)->Condition()->Syntax(), tesRezivUZ);
  // A new check without LEVEL follows the table's level.
  ASSERT_EQ(exec(u"ALTER TABLE Negy ADD CONSTRAINT Kicsi CHECK (B <= 10)"), 0) << lastError();
  TVuvBaseTable* t = base(u"Negy");
  ASSERT_EQ(t->ConstraintCount(), 2);
  EXPECT_EQ(u8(t->GetConstraint(1)->Name()), "Kicsi");
  EXPECT_EQ(t->GetConstraint(1)->Condition()->Syntax(), tesRezivUZ);
}

TEST_F(StatementDdlTest, AProceduralCheckThatDoesNotCompileIsError117NamingTableAndCheck) {
  // Nincs is no column of the table, so the condition cannot compile and the whole CREATE is
  // refused.
  EXPECT_EQ(command(u"CREATE TABLE Rossz LEVEL 4 (A INTEGER, CONSTRAINT Hibas CHECK (Nincs > 0))"),
            flat::errCannotCreateTable);
  EXPECT_EQ(services()->LastErrorCode(), engine::errFeatureNotSupportedByLevel) << lastError();
  EXPECT_NE(lastError().find("Rossz"), std::string::npos) << lastError();
  EXPECT_NE(lastError().find("Hibas"), std::string::npos) << lastError();
  EXPECT_FALSE(fs::exists(db_ / "Rossz.dat"));

  ASSERT_EQ(exec(u"CREATE TABLE Negy LEVEL 4 (A INTEGER)"), 0) << lastError();
  add(idx(u"Negy"), {{u"A", u"3"}});
  // An unnamed check is named as the table will name it.
  EXPECT_LT(command(u"ALTER TABLE Negy ADD CHECK (Nincs > 0)"), 0);
  EXPECT_EQ(services()->LastErrorCode(), engine::errFeatureNotSupportedByLevel) << lastError();
  EXPECT_NE(lastError().find("Negy"), std::string::npos) << lastError();
  // The table has no checks yet, so its first unnamed one is called Check1, and the message
  // already uses that name although the check is never stored.
  EXPECT_NE(lastError().find("Check1"), std::string::npos) << lastError();
  // The table is as it was.
  EXPECT_EQ(base(u"Negy")->ConstraintCount(), 0);
  EXPECT_EQ(values(u"Negy", u"A"), std::vector<std::string>{"3"});
}
