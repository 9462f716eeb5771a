// The batch move component: file moves through export and import with their column lists,
// mappings and progress; dataset-to-dataset moves in their modes; saving a dataset to a file;
// one batch move at a time.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client/VuvBatchMove.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "tests/engine/client/ComponentFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/support/IdleLocks.h"

using namespace client;
using namespace comptest;

namespace {

// Set on the columns that a test may leave unfilled; the record id columns go without it.
constexpr std::uint16_t kNullable = 0x20;

// Binary mode keeps CR LF and code page bytes as they are on disk. A file that cannot be opened
// reads as an empty string.
std::string readBytes(const std::filesystem::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const std::filesystem::path& P, const std::string& Text) {
  std::ofstream out(P, std::ios::binary);
  out << Text;
}

// The message of the database error Work raises ("" when it raises none).
template <class Work>
std::string raised(Work&& W) {
  // Another exception type is not caught here and fails the test. An error with an empty message
  // looks the same as no error.
  try {
    W();
  } catch (const EDatabaseError& E) {
    return rtl::toUtf8(E.Message());
  }
  return "";
}

// Gives each test two tables with the same columns, Irat and Cel, both indexed on Kod, and an open
// database component over their directory. The datasets refer to that database by the name Iktato,
// so it is set up before a test body runs. Azon is the record id, which the engine numbers from 1;
// its place as field 0 is what rows() builds on.
class BatchMove : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    for (const char* name : {"Irat.tdbt", "Cel.tdbt"})
      makeTable(name,
                {{u"Azon", ctRecordId, 1},
                 {u"Kod", ctString, 10, u"", kNullable},
                 {u"Nev", ctString, 30, u"", kNullable},
                 {u"Szam", ctInteger, 0, u"", kNullable}},
                {{u"ByKod", u"Kod", false}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  std::unique_ptr<TableDataSet> open(const String& Table) {
    auto ds = std::make_unique<TableDataSet>();
    ds->SetName(Table);
    ds->SetDatabaseName(u"Iktato");
    ds->TableName = Table;
    ds->Open();
    return ds;
  }
  // A table component on Table, ordered by Index when one is named.
  std::unique_ptr<TVuvTable> openTable(const String& Table, const String& Index = String()) {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetName(Table);
    t->SetDatabaseName(u"Iktato");
    t->SetTableName(Table);
    t->SetIndexName(Index);
    t->Open();
    return t;
  }
  static void add(TDataSet& Ds, const String& Kod, const String& Nev, int Szam) {
    Ds.Append();
    Ds.FieldByName(u"Kod")->SetAsString(Kod);
    Ds.FieldByName(u"Nev")->SetAsString(Nev);
    Ds.FieldByName(u"Szam")->SetAsInteger(Szam);
    Ds.Post();
  }
  // Every record as "Azon|Kod|Nev|Szam" (without Azon unless asked), in record order.
  static std::vector<std::string> rows(TDataSet& Ds, bool WithId = false) {
    std::vector<std::string> out;
    // Records written through another component or handle are to be seen too, so the dataset is
    // refreshed before the walk.
    Ds.Refresh();
    for (Ds.First(); !Ds.Eof(); Ds.Next()) {
      std::string row;
      for (int i = WithId ? 0 : 1; i < Ds.FieldCount(); ++i) {
        // The second condition keeps the separator when the values so far are empty: without Azon,
        // an empty Kod followed by "elso" and 7 gives "|elso|7", where a test of the row alone
        // would lose the first bar.
        if (!row.empty() || i > (WithId ? 0 : 1)) row += '|';
        row += rtl::toUtf8(Ds.Fields()[i]->AsString());
      }
      out.push_back(row);
    }
    return out;
  }
  // Beside the database directory, not in it, so that exported files stay apart from the tables.
  std::filesystem::path file(const std::string& Name) const { return dir_.parent_path() / Name; }

  std::unique_ptr<TVuvDatabase> db_;
};

}  // namespace

// Each step mends what the step before reported, so the messages also fix the order of the checks:
// dataset, database, file or second dataset, open state, format. The direction is not set, which
// leaves the move an import.
TEST_F(BatchMove, ExecuteRefusesWithoutItsDataSetDatabaseFileOrAnOpenDataSet) {
  TVuvBatchMove move(nullptr);
  move.SetName(u"Mozgato");
  EXPECT_EQ(raised([&] { move.Execute(); }), "No ZuzudEV data set defined for batch move Mozgato.");
  TableDataSet loose;
  loose.SetName(u"Laza");
  move.SetVuvDataSet(&loose);
  EXPECT_EQ(raised([&] { move.Execute(); }), "ZuzudEV data set Laza must be open or have database set.");
  auto ds = open(u"Irat");
  move.SetVuvDataSet(ds.get());
  EXPECT_EQ(raised([&] { move.Execute(); }), "Mozgato: Either FileName or DataSet must be set for batch move.");
  move.SetFileName(u16(file("x.txt")));
  ds->Close();
  EXPECT_EQ(raised([&] { move.Execute(); }), "ZuzudEV data set for batch move is not open.");
  ds->Open();
  move.SetFileType(tffMyBase);
  EXPECT_EQ(raised([&] { move.Execute(); }), "Cannot import from this table format.");
  // A removed dataset is forgotten.
  ds.reset();
  EXPECT_EQ(move.VuvDataSet(), nullptr);
}

TEST_F(BatchMove, AnExportWritesEveryColumnInTableOrderWhateverTheMappings) {
  auto ds = open(u"Irat");
  add(*ds, u"A", u"\u00C1rv\u00EDzt\u0171r\u0151", 1);
  add(*ds, u"B", u"b", 22);
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(ds.get());
  move.SetDirection(bmdExport);
  move.SetFileType(tffSDF);
  move.SetSeparator(';');
  move.SetColumnNames(true);
  // An export passes over this mapping: the file still has four columns in table order.
  move.Mappings().Add(u"Nev=$1");
  move.SetFileName(u16(file("ki.txt")));
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 2);
  // The Hungarian letters in code page 1250.
  EXPECT_EQ(readBytes(file("ki.txt")), "Azon;Kod;Nev;Szam\r\n1;A;\xC1rv\xEDzt\xFBr\xF5;1\r\n2;B;b;22\r\n");
  // A filter chooses the records.
  move.SetFilter(u"Szam > 5");
  move.SetFileName(u16(file("ki2.txt")));
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 1);
}

TEST_F(BatchMove, AnImportMappingFillsItsFieldFromTheNamedColumnOnly) {
  auto ds = open(u"Irat");
  writeBytes(file("be.txt"), "x;elso;7\r\ny;masodik;8\r\n");
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(ds.get());
  move.SetFileType(tffSDF);
  move.SetSeparator(';');
  move.SetFileName(u16(file("be.txt")));
  // The left side is the table's field, the right side the file's column, both counted from 1: in
  // the first line $2 is "elso", and field $4 is Szam, as Azon is field 1.
  move.Mappings().Add(u"Nev=$2");
  move.Mappings().Add(u" $4 = $3 ");  // a field by its number, blanks around both sides
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 2);
  EXPECT_EQ(move.ProblemCount(), 0);
  EXPECT_EQ(rows(*ds), (std::vector<std::string>{"|elso|7", "|masodik|8"}));

  // Without mappings field i takes column i, the record id column none.
  writeBytes(file("be2.txt"), "99;K;N;5\r\n");
  move.Mappings().Clear();
  move.SetFileName(u16(file("be2.txt")));
  move.Execute();
  // The 99 in the file is passed over; the record gets id 3, following the two imported before.
  EXPECT_EQ(rows(*ds, true).back(), "3|K|N|5");
}

TEST_F(BatchMove, WrongMappingsRaiseTheirTexts) {
  auto ds = open(u"Irat");
  writeBytes(file("be.txt"), "1;a;b;2\r\n");
  // The left side is looked up with its blanks trimmed, yet the message quotes it as given, blanks
  // included.
  struct Case {
    const char16_t* mapping;
    bool recalc;
    const char* message;
  } cases[] = {
      {u"Nincs=$1", true, "Wrong target column name 'Nincs'"},
      {u" Nincs =$1", true, "Wrong target column name ' Nincs '"},
      {u"$9=$1", true, "Wrong target column name '$9'"},
      {u"Nev=2", true, "Wrong source column name '2'"},
      {u"Nev=", true, "Wrong source column name ''"},
      // A "$" without a number is a wrong source name, not a conversion failure.
      {u"Nev=$", true, "Wrong source column name '$'"},
      {u"Nev=$x", true, "Wrong source column name '$x'"},
      {u"Azon=$1", true, "Must not import into AutoInc field \"Azon\" if property RecalcAutoInc is set"},
      {u"Azon=$1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.mapping));
    TVuvBatchMove move(nullptr);
    move.SetVuvDataSet(ds.get());
    move.SetFileType(tffSDF);
    move.SetSeparator(';');
    move.SetFileName(u16(file("be.txt")));
    move.SetRecalcAutoInc(c.recalc);
    move.Mappings().Add(c.mapping);
    EXPECT_EQ(raised([&] { move.Execute(); }), c.message);
  }
  // Just the last case stores a record: with RecalcAutoInc off, column 1 of the file supplies the
  // id, and the three unmapped fields stay empty. The refused cases must have left nothing in the
  // shared table.
  EXPECT_EQ(rows(*ds, true), (std::vector<std::string>{"1|||"}));
}

TEST_F(BatchMove, AFailingImportRaisesWithTheEngineReasonAndItsCounts) {
  auto ds = open(u"Irat");
  // The second line has "x" for the integer column Szam, so the import breaks off after one stored
  // record.
  writeBytes(file("hibas.txt"), "A;a;1\r\nB;b;x\r\n");
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(ds.get());
  move.SetFileType(tffSDF);
  move.SetSeparator(';');
  move.SetFileName(u16(file("hibas.txt")));
  move.Mappings().Add(u"Kod=$1");
  move.Mappings().Add(u"Nev=$2");
  move.Mappings().Add(u"Szam=$3");
  try {
    move.Execute();
    FAIL() << "the import did not fail";
  } catch (const EZuzudEVError& E) {
    EXPECT_EQ(E.VuvError(), flat::errImportFailed);
    // rfind from position 0 tests for a prefix. What follows it, the engine's reason, is left
    // open.
    EXPECT_EQ(rtl::toUtf8(E.Message()).rfind("Importing from file " + file("hibas.txt").string() + " into table Irat: ", 0),
              0u)
        << rtl::toUtf8(E.Message());
  }
  // After a failure MovedCount holds the error code instead of a count, so it must not be read as
  // a number of records.
  EXPECT_EQ(move.MovedCount(), flat::errImportFailed);
  EXPECT_EQ(move.ProblemCount(), 1);
  // The import refreshed the dataset: it shows the row stored before the failing one.
  EXPECT_EQ(rows(*ds), (std::vector<std::string>{"A|a|1"}));
}

TEST_F(BatchMove, FileMovesReportPercentagesAndAStopEndsAnExport) {
  auto ds = open(u"Irat");
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(ds.get());
  move.SetDirection(bmdExport);
  move.SetFileType(tffSDF);
  move.SetSeparator(';');
  move.SetFileName(u16(file("ures.txt")));
  std::vector<int> percents;
  int stopAt = -1;
  // stopAt below 0 lets the export run to its end; otherwise a stop is asked for once the
  // percentage reaches it.
  move.OnProgress = [&](TObject* Sender, std::uint8_t Percent, bool& Stop) {
    EXPECT_EQ(Sender, &move);
    percents.push_back(Percent);
    Stop = stopAt >= 0 && Percent >= stopAt;
  };
  // An empty table: (0, 0) twice, a total of 0 counting as 100.
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 0);
  EXPECT_EQ(percents, (std::vector<int>{0, 0}));

  for (int i = 1; i <= 8; ++i) add(*ds, u"K" + IntToStr(i), u"n", i);
  percents.clear();
  move.SetFileName(u16(file("nyolc.txt")));
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 8);
  // An opening 0, one report per record and a closing 100. Halves are rounded up: 1 of 8 is 12.5
  // and reports 13, 3 of 8 is 37.5 and reports 38.
  EXPECT_EQ(percents, (std::vector<int>{0, 13, 25, 38, 50, 63, 75, 88, 100, 100}));

  // Stopping at a half ends the export there.
  percents.clear();
  stopAt = 50;
  move.SetFileName(u16(file("fel.txt")));
  move.Execute();
  // The record at 50 percent is still written, the fourth of eight. The closing report repeats 50,
  // the share reached, rather than 100.
  EXPECT_EQ(move.MovedCount(), 4);
  EXPECT_EQ(percents, (std::vector<int>{0, 13, 25, 38, 50, 50}));
  // A stopped move must give up its place as the running one, or later moves would be refused.
  EXPECT_EQ(TVuvBatchMove::Current(), nullptr);
}

TEST_F(BatchMove, SaveToFileWritesEveryFormatInCopyMode) {
  auto ds = open(u"Irat");
  add(*ds, u"A", u"\u0151", 1);
  add(*ds, u"B", u"\u0171", 2);
  add(*ds, u"C", u"c", 3);
  std::vector<int> percents;
  ds->OnProgress = [&](TObject*, std::uint8_t Percent, bool&) { percents.push_back(Percent); };
  struct Case {
    TVuvTableFormat format;
    std::filesystem::path name;
  } cases[] = {{tffDBase, file("mentes.dbf")},
               {tffSDF, file("mentes.txt")},
               {tffMyBase, file("mentes.xml")},
               {tffVuv, dir_ / "Mentes"}};
  // The Vuv format makes a table, so its target lies in the database directory, where it can be
  // opened by name afterwards.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    percents.clear();
    EXPECT_EQ(ds->SaveToFile(u16(c.name), c.format), 3);
    EXPECT_EQ(percents.back(), 100);
  }
  // SaveToFile's own text settings show here: semicolons, quoted values and no header line, with
  // the letters in code page 1250.
  EXPECT_EQ(readBytes(file("mentes.txt")), "\"1\";\"A\";\"\xF5\";\"1\"\r\n\"2\";\"B\";\"\xFB\";\"2\"\r\n\"3\";\"C\";\"c\";\"3\"\r\n");
  EXPECT_NE(readBytes(file("mentes.xml")).find("\xC5\x91"), std::string::npos) << "UTF-8 of \u0151 in the packet";
  EXPECT_EQ(readBytes(file("mentes.dbf")).substr(0, 1), "\x03");
  auto copy = open(u"Mentes");
  EXPECT_EQ(rows(*copy, true), rows(*ds, true));
}

// The target's index ByKod supplies the key: source record B finds a partner in the target, C
// finds none. Append ignores the key, which leaves two records with Kod B.
TEST_F(BatchMove, DataSetMovesInEveryKeyedModeAgainstTheTargetsIndex) {
  auto source = open(u"Irat");
  add(*source, u"B", u"uj B", 20);
  add(*source, u"C", u"uj C", 30);
  struct Case {
    TVuvBatchMode mode;
    std::int32_t moved;
    std::vector<std::string> after;
  } cases[] = {
      {tbmAppend, 2, {"A|a|1", "B|b|2", "B|uj B|20", "C|uj C|30"}},
      // No partner for C: nothing moved for it and it is not counted.
      {tbmUpdate, 1, {"A|a|1", "B|uj B|20"}},
      {tbmAppendUpdate, 2, {"A|a|1", "B|uj B|20", "C|uj C|30"}},
      // The matched record goes; a delete counts nothing.
      {tbmDelete, 0, {"A|a|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto target = openTable(u"Cel", u"ByKod");
    target->EmptyTable();
    add(*target, u"A", u"a", 1);
    add(*target, u"B", u"b", 2);
    TVuvBatchMove move(nullptr);
    move.SetVuvDataSet(source.get());
    move.SetDataSet(target.get());
    move.SetDirection(bmdExport);
    move.SetMode(c.mode);
    move.Execute();
    EXPECT_EQ(move.MovedCount(), c.moved);
    // The index is dropped so that rows() walks the table in record order instead of by Kod.
    target->SetIndexName(String());
    EXPECT_EQ(rows(*target), c.after);
  }
}

TEST_F(BatchMove, ATableMovesAnotherDataSetsRecordsIntoItselfAndReportsToItsOwnProgress) {
  auto source = open(u"Irat");
  add(*source, u"B", u"uj B", 20);
  add(*source, u"C", u"uj C", 30);
  auto target = openTable(u"Cel", u"ByKod");
  add(*target, u"A", u"a", 1);
  add(*target, u"B", u"b", 2);
  int reports = 0;
  target->OnProgress = [&](TObject*, std::uint8_t, bool&) { ++reports; };
  // Called on the target, with the source passed in. Both source records count: B overwrites its
  // partner and C is appended.
  EXPECT_EQ(target->BatchMove(source.get(), tbmAppendUpdate), 2);
  EXPECT_GT(reports, 0);
  target->SetIndexName(String());
  EXPECT_EQ(rows(*target), (std::vector<std::string>{"A|a|1", "B|uj B|20", "C|uj C|30"}));
  // The provider's reset opens a closed table on its first record.
  target->Close();
  target->PSReset();
  EXPECT_TRUE(target->Active());
  EXPECT_TRUE(target->Bof());
  EXPECT_EQ(target->FieldByName(u"Kod")->AsString(), u"A");
}

// In the first case Nev takes the source's Kod, "A", and $2, which is Kod, takes $3, which is Nev,
// "a". Szam has no mapping and stays empty, giving "a|A|".
TEST_F(BatchMove, DataSetMappingsNameFieldsOrNumbersAndUnknownNamesRaise) {
  auto source = open(u"Irat");
  add(*source, u"A", u"a", 1);
  auto target = open(u"Cel");
  struct Case {
    std::vector<const char16_t*> mappings;
    const char* message;
    const char* row;
  } cases[] = {
      {{u"Nev=Kod", u"$2=$3"}, "", "a|A|"},
      {{u"Nincs=Kod"}, "Unknown target column name \"Nincs\".", nullptr},
      {{u"Nev=Nincs"}, "Unknown source column name \"Nincs\".", nullptr},
      {{u"Azon=Szam"}, "VuvBatchMove cannot assign to AutoInc field \"Azon\", if property RecalcAutoInc is set", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(VuvTableEmpty(target->Handle()), 0);
    TVuvBatchMove move(nullptr);
    // In an import the Vuv dataset is the target and the other dataset the source; an export turns
    // the roles round.
    move.SetVuvDataSet(target.get());
    move.SetDataSet(source.get());
    for (const char16_t* m : c.mappings) move.Mappings().Add(m);
    EXPECT_EQ(raised([&] { move.Execute(); }), c.message);
    if (c.row != nullptr) {
      EXPECT_EQ(rows(*target), (std::vector<std::string>{c.row}));
    }
  }
}

TEST_F(BatchMove, KeptRecordIdsMoveAndTheCounterFollowsThem) {
  auto source = open(u"Irat");
  for (int i = 1; i <= 5; ++i) add(*source, u"K" + IntToStr(i), u"n", i);
  ASSERT_GE(VuvTableFirst(source->Handle()), 0);
  // The gap at id 1 makes the test telling: renumbered records would get 1 to 4, kept ones stay 2
  // to 5.
  source->First();
  source->Delete();  // ids 2..5 remain
  auto target = openTable(u"Cel");
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(target.get());
  move.SetDataSet(source.get());
  move.SetRecalcAutoInc(false);
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 4);
  EXPECT_EQ(rows(*target, true), rows(*source, true));
  // The highest id moved in is 5, so the next record must get 6; a counter left behind would hand
  // out an id already in use.
  add(*target, u"uj", u"n", 6);
  EXPECT_EQ(rows(*target, true).back(), "6|uj|n|6");
}

TEST_F(BatchMove, AStopAtHalfEndsADataSetMoveAfterThatRecord) {
  auto source = open(u"Irat");
  for (int i = 1; i <= 4; ++i) add(*source, u"K" + IntToStr(i), u"n", i);
  // This text is set but not switched on. The move may use the filter for itself, so both the text
  // and the off state are checked afterwards.
  source->SetFilterText(u"eredeti");
  auto target = open(u"Cel");
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(source.get());
  move.SetDataSet(target.get());
  move.SetDirection(bmdExport);
  std::vector<int> percents;
  move.OnProgress = [&](TObject*, std::uint8_t Percent, bool& Stop) {
    percents.push_back(Percent);
    // A stop asked for at the first report (0 %) is not honoured.
    Stop = Percent == 0 || Percent >= 50;
  };
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 2);
  // Four records give steps of 25. The stop at 50 ends the move after the second record, and
  // unlike a file export no closing report follows.
  EXPECT_EQ(percents, (std::vector<int>{0, 25, 50}));
  EXPECT_EQ(rows(*target).size(), 2u);
  // The source's filter is restored.
  EXPECT_EQ(source->Filter(), u"eredeti");
  EXPECT_FALSE(source->Filtered());
  // Without a handler the move runs to the end.
  move.OnProgress = nullptr;
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 4);
}

TEST_F(BatchMove, AnotherKindOfDataSetTakesAppendsOnly) {
  auto source = open(u"Irat");
  add(*source, u"A", u"a", 1);
  add(*source, u"B", u"b", 2);
  dbtest::MemDataSet mem;
  mem.FieldDefs().Add(u"Kod", ftString, 10);
  mem.FieldDefs().Add(u"Nev", ftString, 30);
  mem.Open();
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(source.get());
  move.SetDataSet(&mem);
  move.SetDirection(bmdExport);
  // The in-memory dataset has no Azon or Szam, so the mappings name the two fields that both sides
  // share.
  move.Mappings().Add(u"Kod=Kod");
  move.Mappings().Add(u"Nev=Nev");
  move.SetMode(tbmUpdate);
  EXPECT_EQ(raised([&] { move.Execute(); }), "Export to non-ZuzudEV table only works in append mode");
  move.SetMode(tbmAppend);
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 2);
  // Ids are asked for because Kod is field 0 in this dataset; rows() would otherwise skip it.
  EXPECT_EQ(rows(mem, true), (std::vector<std::string>{"A|a", "B|b"}));
  // A closed source is refused.
  source->Close();
  EXPECT_EQ(raised([&] {
              TVuvBatchMove back(nullptr);
              back.SetVuvDataSet(source.get());
              back.SetDataSet(&mem);
              back.SetDirection(bmdExport);
              back.Execute();
            }),
            "Source data set must be open for the batch move");
}

TEST_F(BatchMove, ASecondBatchMoveWhileOneRunsIsRefusedAndNeverGetsItsProgress) {
  auto ds = open(u"Irat");
  for (int i = 1; i <= 3; ++i) add(*ds, u"K" + IntToStr(i), u"n", i);
  TVuvBatchMove first(nullptr), second(nullptr);
  first.SetName(u"Elso");
  second.SetName(u"Masodik");
  for (TVuvBatchMove* m : {&first, &second}) {
    m->SetVuvDataSet(ds.get());
    m->SetDirection(bmdExport);
    m->SetFileType(tffSDF);
    m->SetSeparator(';');
  }
  first.SetFileName(u16(file("elso.txt")));
  second.SetFileName(u16(file("masodik.txt")));
  int firstCalls = 0, secondCalls = 0;
  std::string refused;
  first.OnProgress = [&](TObject* Sender, std::uint8_t, bool&) {
    EXPECT_EQ(Sender, &first);
    // The second report comes while the first move is still running, and counting makes the
    // attempt happen once. raised() catches the refusal inside the handler, so it cannot unwind
    // through the first move.
    if (firstCalls++ == 1) refused = raised([&] { second.Execute(); });
  };
  second.OnProgress = [&](TObject* Sender, std::uint8_t, bool&) {
    EXPECT_EQ(Sender, &second);
    ++secondCalls;
  };
  first.Execute();
  EXPECT_EQ(first.MovedCount(), 3);
  EXPECT_EQ(refused, "Batch move Masodik cannot start while batch move Elso is running");
  EXPECT_EQ(secondCalls, 0);
  // Once the first has ended the second runs.
  second.Execute();
  EXPECT_EQ(second.MovedCount(), 3);
  EXPECT_GT(secondCalls, 0);
}

TEST_F(BatchMove, AnExportWhileAnotherProcessAppendsBatchesSeesWholeBatches) {
  auto ds = open(u"Irat");
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + dir_.string()).substr(0, 2), "ok");
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(ds.get());
  move.SetDirection(bmdExport);
  move.SetFileType(tffSDF);
  move.SetSeparator(';');
  move.SetFileName(u16(file("sor.txt")));
  // Each round starts an append in the other process and exports at the same time. Either may come
  // first, so the count is not fixed, but it must be a multiple of 10: the export sees the new
  // batch whole or not yet.
  for (int round = 0; round < 6; ++round) {
    // The helper appends ten rows under one write lock while the export runs.
    other.send("dbbatch Irat 4 " + std::to_string(round * 10) + " 10");
    // The reply has not been fetched yet, so the export can overlap the append; it is read further
    // down, before the next round sends again.
    move.Execute();
    EXPECT_EQ(move.MovedCount() % 10, 0) << "an export saw part of a batch: " << move.MovedCount();
    EXPECT_EQ(other.answer(), "ok " + std::to_string((round + 1) * 10));
  }
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 60);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(BatchMove, ACopyCreatesTheTargetAnewWithTheSourcesColumns) {
  auto source = open(u"Irat");
  add(*source, u"A", u"\u0151", 1);
  add(*source, u"B", u"b", 2);
  // The target's old rows and columns go.
  makeTable("Regi.tdbt", {{u"Mas", ctInteger, 0, u"", kNullable}});
  {
    auto old = openTable(u"Regi");
    old->Append();
    old->FieldByName(u"Mas")->SetAsInteger(5);
    old->Post();
  }
  struct Case {
    std::vector<const char16_t*> mappings;
    std::vector<std::string> fields;
    std::vector<std::string> rows;
  } cases[] = {
      {{}, {"Azon", "Kod", "Nev", "Szam"}, {"A|\xC5\x91|1", "B|b|2"}},
      {{u"Szam=Szam", u"Kod=Kod"}, {"Szam", "Kod"}, {"A", "B"}},
  };
  for (const Case& c : cases) {
    auto target = openTable(u"Regi");
    TVuvBatchMove move(nullptr);
    move.SetVuvDataSet(source.get());
    move.SetDataSet(target.get());
    move.SetDirection(bmdExport);
    move.SetMode(tbmCopy);
    // With mappings the new table has just the mapped columns, in mapping order.
    for (const char16_t* m : c.mappings) move.Mappings().Add(m);
    move.Execute();
    EXPECT_EQ(move.MovedCount(), 2);
    std::vector<std::string> names;
    for (int i = 0; i < target->FieldCount(); ++i) names.push_back(rtl::toUtf8(target->Fields()[i]->FieldName()));
    EXPECT_EQ(names, c.fields);
    // rows() skips field 0, which is Szam in the second case, so the expected rows there are the
    // values of Kod.
    EXPECT_EQ(rows(*target), c.rows);
  }
}

TEST_F(BatchMove, LinkColumnsMoveTheirRecordIdsOrTheirTexts) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1, u"Nev"}, {u"Nev", ctString, 30, u"", kNullable}},
            {{u"ByNev", u"Nev", false}});
  // Level and its copy both link into Partner, so a link can be moved as a record id or as the
  // partner's name. The three names differ, so a name leads back to one id.
  for (const char* name : {"Level.tdbt", "LevelMasolat.tdbt"})
    makeTable(name, {{u"Azon", ctRecordId, 1}, {u"Kuldo", ctLink, 4, u"Partner", kNullable}});
  auto partners = open(u"Partner");
  for (const char16_t* n : {u"Kov\u00E1cs", u"Szab\u00F3", u"Nagy"}) {
    partners->Append();
    partners->FieldByName(u"Nev")->SetAsString(n);
    partners->Post();
  }
  auto source = open(u"Level");
  // A link to the third partner, no link, and a link to the first. 0 stands for no link here: the
  // field is left unset and reads back as 0.
  for (std::int32_t id : {3, 0, 1}) {
    source->Append();
    if (id != 0) source->SetLinkData(source->FieldByName(u"Kuldo"), id);
    source->Post();
  }
  for (TVuvAdlBatchMode mode : {tamRecordId, tamIndication}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto target = open(u"LevelMasolat");
    ASSERT_EQ(VuvTableEmpty(target->Handle()), 0);
    TVuvBatchMove move(nullptr);
    move.SetVuvDataSet(source.get());
    move.SetDataSet(target.get());
    move.SetDirection(bmdExport);
    move.SetAdlBatchMode(mode);
    move.Execute();
    EXPECT_EQ(move.MovedCount(), 3);
    std::vector<std::int32_t> ids;
    target->Refresh();
    for (target->First(); !target->Eof(); target->Next()) ids.push_back(target->GetLinkData(target->FieldByName(u"Kuldo")));
    // Both modes must end in the same ids; the rows are compared as well, to cover the texts the
    // links show.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{3, 0, 1}));
    EXPECT_EQ(rows(*target), rows(*source));
  }
}
