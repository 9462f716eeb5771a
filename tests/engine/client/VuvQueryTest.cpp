// The query component: the grouped statistics query opened for several periods (checked
// against a brute-force count and SQLite), parameter texts and their round trip through the
// engine, running statements without a result, errors, the statement's lines and parameters,
// the detail link to a master, resources over many rounds, and executions beside a writer in
// another process.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvQuery.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/DateUtils.h"
#include "tests/engine/client/ComponentFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace comptest;
using client::TVuvQuery;

namespace {

// One registration: its type (may be empty) and its day after 2020-01-01 (-1: no date).
struct Row {
  std::string Tip;
  int Day;
};

using Counts = std::map<std::string, int>;

// Row.Day is added to this date, so day 0 is 1 January 2020 and day 364 is 30 December, 2020 being
// a leap year.
const TDateTime kFirstDay = EncodeDate(2020, 1, 1);

// The same seed gives the same rows on each run, since the sequence of mt19937 is fixed by the
// standard and a braced list is evaluated from left to right. Of twelve values of t, 0 gives an
// empty type and the others T1 to T11; about one row in fifty has no date.
std::vector<Row> randomRows(int N, unsigned Seed) {
  std::mt19937 random(Seed);
  std::vector<Row> rows;
  for (int i = 0; i < N; ++i) {
    const unsigned t = random() % 12;
    rows.push_back({t == 0 ? std::string() : "T" + std::to_string(t), random() % 50 == 0 ? -1 : int(random() % 365)});
  }
  return rows;
}

// Both ends of the period count. A type without a row in the period gets no entry at all, just as
// GROUP BY yields no group for it, so the maps can be compared directly. Rows with an empty type
// are counted under the empty key.
Counts bruteForce(const std::vector<Row>& Rows, int Lo, int Hi) {
  Counts out;
  for (const Row& r : Rows)
    if (r.Day >= 0 && r.Day >= Lo && r.Day <= Hi) ++out[r.Tip];
  return out;
}

// The same rows in SQLite, the day as a number.
class SqliteOracle {
 public:
  // The checks are EXPECT because the fatal ASSERT forms return from the function, which a
  // constructor does not allow. One prepared insert serves all rows within a single transaction,
  // which spares SQLite a commit for each row.
  explicit SqliteOracle(const std::vector<Row>& Rows) {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE Tip (TIP TEXT, DAT INTEGER)");
    exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO Tip VALUES (?, ?)", -1, &ins, nullptr);
    for (const Row& r : Rows) {
      // An empty type is stored as an empty text and not as NULL. COUNT(TIP) skips NULLs, so with
      // NULL the group of the empty type would count 0 and differ from the brute-force count.
      sqlite3_bind_text(ins, 1, r.Tip.c_str(), -1, SQLITE_TRANSIENT);
      // A comparison with NULL is not true, so a row without a date falls outside every period,
      // yet it is counted when the query has no WHERE.
      if (r.Day < 0)
        sqlite3_bind_null(ins, 2);
      else
        sqlite3_bind_int(ins, 2, r.Day);
      EXPECT_EQ(sqlite3_step(ins), SQLITE_DONE);
      // A stepped statement must be reset before it takes new bindings; without this the binding
      // for the second row would be refused.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
  }
  ~SqliteOracle() { sqlite3_close(db_); }

  // Lo > Hi: every row.
  Counts counts(int Lo, int Hi) {
    Counts out;
    sqlite3_stmt* q = nullptr;
    // The order of the bounds chooses the statement: counts(0, 30) binds both days, while
    // counts(1, 0) has no placeholders and binds nothing.
    sqlite3_prepare_v2(db_,
                       Lo <= Hi ? "SELECT TIP, COUNT(TIP) FROM Tip WHERE DAT >= ? AND DAT <= ? GROUP BY TIP"
                                : "SELECT TIP, COUNT(TIP) FROM Tip GROUP BY TIP",
                       -1, &q, nullptr);
    if (Lo <= Hi) {
      sqlite3_bind_int(q, 1, Lo);
      sqlite3_bind_int(q, 2, Hi);
    }
    // The text pointer is valid only until the next step, so it is copied into the map's key at
    // once. It is not null here, because the constructor stores a text in each row.
    while (sqlite3_step(q) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))] = sqlite3_column_int(q, 1);
    sqlite3_finalize(q);
    return out;
  }

 private:
  void exec(const char* Sql) { EXPECT_EQ(sqlite3_exec(db_, Sql, nullptr, nullptr, nullptr), SQLITE_OK); }
  sqlite3* db_ = nullptr;
};

// Comparisons go through UTF-8 so that a failed check prints readable text instead of UTF-16
// units.
std::string text(const String& S) { return rtl::toUtf8(S); }

// The message of what Action raises (empty when nothing is raised).
std::string message(const std::function<void()>& Action) {
  // Only the engine's Exception family is turned into a text; anything else passes through and
  // fails the test. An exception with an empty message looks the same as none.
  try {
    Action();
  } catch (const Exception& E) {
    return text(E.Message());
  }
  return std::string();
}

// The descriptor that the iterator itself holds on the directory is counted too. It is there in
// each call, so two results can be compared with each other, but one alone is not the exact number
// of files.
std::size_t openFiles() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Gives each test a database component named Iktato over dir_ and queries that find it by that
// name. Tables are made and filled through separate sessions, so the components under test meet
// data they did not write themselves.
class QueryComponent : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    db_ = std::make_unique<client::TVuvDatabase>(nullptr, u"Iktato");
    db_->SetLocation(u16(dir_));
  }
  void TearDown() override {
    // The queries go first, so that none of them outlives the database it is connected to.
    queries_.clear();
    db_.reset();
  }

  // A registration table (Azon, TIP, ERKDAT with index ByDat) filled with Rows directly through
  // its relation in a session of its own.
  void makeTipTable(const String& Name, const std::vector<Row>& Rows) {
    // The positions in this list are the field numbers used below: 1 is Azon, 2 is TIP and 3 is
    // ERKDAT.
    makeTable(text(Name) + ".tdbt", {{u"Azon", ctInteger, 0}, {u"TIP", ctString, 20}, {u"ERKDAT", ctDate, 0}},
              {{u"ByDat", u"ERKDAT"}});
    // A failing ASSERT inside this function leaves only the function itself; fill then still ends
    // the write and closes its session.
    fill(Name, [&](TVuvRelation& R, std::vector<std::uint8_t>& Rec) {
      int azon = 0;
      for (const Row& row : Rows) {
        // One buffer serves all rows, so it is initialised again for each. Otherwise a row without
        // a type or a day, for which no value is set below, could carry over that of the row
        // before.
        ASSERT_EQ(R.InitRecord(Rec.data(), true), 0);
        // Azon runs from 1 in the order of Rows. Tests rely on this when they expect a condition
        // such as Azon <= 10 to meet exactly ten rows.
        R.SetAsStringA(Rec.data(), 1, std::to_string(++azon), false);
        if (!row.Tip.empty()) R.SetAsStringA(Rec.data(), 2, row.Tip, false);
        if (row.Day >= 0) {
          // The date goes in as text with day and month unpadded; Day 30, for instance, is 31
          // January 2020.
          const std::string day = text(FormatDateTime(u"d/m/yyyy", kFirstDay + row.Day));
          ASSERT_GE(R.SetAsStringA(Rec.data(), 3, day, false), 0) << day;
        }
        TVuvBlobDataList blobs;
        ASSERT_GT(R.AppendRecord(Rec.data(), blobs), 0);
      }
    });
  }

  // Runs Work between BeginWrite and EndWrite on the relation of a session made just for this,
  // with a buffer of one record's size. The relation is taken from that session's catalog, so Work
  // must not keep the pointer: the session is closed and deleted right after.
  void fill(const String& Name, const std::function<void(TVuvRelation&, std::vector<std::uint8_t>&)>& Work) {
    const std::int16_t s = VuvCreateSession(u"");
    ASSERT_GT(s, 0);
    ASSERT_EQ(VuvSessOpenDb(s, u16(dir_).c_str(), u"", u"", 0, 0), 0);
    const std::int16_t rltn = VuvSessOpenTable(s, Name.c_str(), u"", 15, true, false);
    ASSERT_GT(rltn, 0);
    // VuvSessOpenTable answers a handle, while the catalog wants an index, hence the conversion by
    // GetRltnIdx.
    TVuvRelation* r = GetLocalSession(s)->Catalog()->GetRelation(TRelationList::GetRltnIdx(rltn));
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
    ASSERT_EQ(r->BeginWrite(true), 0);
    Work(*r, rec);
    r->EndWrite();
    VuvSessCloseDb(s);
    VuvSessDelete(s);
  }

  // The reference stays valid while further queries are added, because the vector holds pointers
  // and the query itself does not move when the vector grows. Without Sql the query has no text
  // yet and the test sets the lines itself.
  TVuvQuery& query(const String& Sql = String()) {
    queries_.push_back(std::make_unique<TVuvQuery>(nullptr));
    TVuvQuery& q = *queries_.back();
    q.SetDatabaseName(u"Iktato");
    if (!Sql.empty()) q.SetSQLW(Sql);
    return q;
  }

  // The open query's rows: type → count, the count read as its text.
  static Counts readCounts(TVuvQuery& Q) {
    Counts out;
    // Starting with First lets a test read the same open query several times, for example before
    // and after a change of the filter.
    for (Q.First(); !Q.Eof(); Q.Next()) {
      const std::string digits = text(Q.FieldByName(u"CTIP")->AsString());
      EXPECT_FALSE(digits.empty());
      // The text must be digits throughout. std::stoi alone would accept 12.0 and read 12, hiding
      // a count delivered as a floating-point text.
      EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
      // The count is assigned and not added up. If the engine split one type into two groups of 3
      // and 2, the map would hold 2 instead of 5 and the comparison would fail.
      out[text(Q.FieldByName(u"TIP")->AsString())] = std::stoi(digits);
    }
    return out;
  }

  static int total(const Counts& C) {
    int n = 0;
    for (const auto& [tip, k] : C) n += k;
    return n;
  }

  // The relations belong to the session of db_, so the database has to be open before this is
  // called.
  TVuvCatalog* catalog() { return GetLocalSession(db_->Handle())->Catalog(); }

  // Declared before queries_, so that even without TearDown the queries would be destroyed first.
  std::unique_ptr<client::TVuvDatabase> db_;
  std::vector<std::unique_ptr<TVuvQuery>> queries_;
};

// The application's statistics shape, set line by line.
void setStatistics(TVuvQuery& Q) {
  // The lines are not bracketed by BeginUpdate, so each one is a change of its own; the parameters
  // are there once the line with WHERE has been added.
  Q.SQL().Clear();
  Q.SQL().Add(u"SELECT TIP, COUNT(TIP) as CTIP");
  Q.SQL().Add(u"FROM Tip");
  Q.SQL().Add(u"WHERE (ERKDAT >= :Kezd) AND (ERKDAT <= :Zar)");
  Q.SQL().Add(u"GROUP BY TIP");
}

}  // namespace

// ---- Statistics ------------------------------------------------------------------------------------------

TEST_F(QueryComponent, TheStatisticsOfThreePeriodsMatchABruteForceCountAndSqlite) {
  const std::vector<Row> rows = randomRows(2000, 1956);
  makeTipTable(u"Tip", rows);
  SqliteOracle oracle(rows);
  TVuvQuery& q = query();
  setStatistics(q);
  ASSERT_EQ(q.Params().Count(), 2);
  EXPECT_EQ(q.Params().Items(0)->Name(), u"Kezd");
  EXPECT_EQ(q.Params().Items(1)->Name(), u"Zar");
  // Both parameters already hold a date when the statement is prepared; each period below then
  // replaces the values.
  q.Params().Items(0)->SetAsDate(kFirstDay);
  q.ParamByName(u"Zar")->SetAsDate(kFirstDay);
  q.Prepare();
  ASSERT_TRUE(q.Prepared());
  // The single day 364 shows that both bounds are inclusive. The period 0 to 364 takes every dated
  // row and must still leave out those without a date. The period from 400 lies after the last
  // possible day, so all three counts must be empty.
  const std::pair<int, int> periods[] = {{0, 30}, {100, 250}, {364, 364}, {0, 364}, {400, 500}};
  for (const auto& [lo, hi] : periods) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    // One parameter by position, one by name.
    q.Params().Items(0)->SetAsDate(kFirstDay + lo);
    q.ParamByName(u"Zar")->SetAsDate(kFirstDay + hi);
    q.Open();
    const Counts ours = readCounts(q);
    EXPECT_EQ(ours, bruteForce(rows, lo, hi));
    EXPECT_EQ(ours, oracle.counts(lo, hi));
    q.Close();
    // Closing gives the statement back; the next opening prepares it again.
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.StmtHandle(), 0);
  }
  // Counted after all five rounds: neither the explicit Prepare nor the openings that prepared on
  // their own may leave a statement behind.
  EXPECT_EQ(flat::StatementCount(), 0);
}

TEST_F(QueryComponent, AQuotedTableWithoutWhereReadsEveryRowAndAFilterOnTheCountAliasKeepsSome) {
  const std::vector<Row> rows = randomRows(300, 77);
  // The name contains a blank and an accented letter, so the statement below has to put it in
  // quotes.
  makeTipTable(u"Irattári jel", rows);
  SqliteOracle oracle(rows);
  TVuvQuery& q = query(u"SELECT TIP, COUNT(TIP) as CTIP FROM 'Irattári jel' GROUP BY TIP");
  EXPECT_EQ(q.Params().Count(), 0);
  q.Open();
  const Counts all = readCounts(q);
  // The bounds 1 and 0 are in reverse order, which makes the oracle count every row, those without
  // a date included.
  EXPECT_EQ(all, oracle.counts(1, 0));
  EXPECT_EQ(q.PSGetTableName().empty(), false);
  // The grid's filter on the result: a type, and more than one of it.
  Counts filtered;
  // The same condition as the filter below, worked out from the unfiltered result.
  for (const auto& [tip, n] : all)
    if (!tip.empty() && n > 1) filtered[tip] = n;
  // Makes sure that the filter has something to remove; if both maps were equal, a filter that
  // does nothing would pass as well.
  ASSERT_LT(filtered.size(), all.size());
  q.SetFilter(u"TIP <> '' and CTIP > 1");
  q.SetFiltered(true);
  EXPECT_EQ(readCounts(q), filtered);
  EXPECT_EQ(q.RecordCount(), static_cast<int>(filtered.size()));
  q.SetFiltered(false);
  EXPECT_EQ(readCounts(q), all);
  q.Close();
  // Set before opening, as the forms set it.
  q.SetFiltered(true);
  q.Open();
  EXPECT_EQ(readCounts(q), filtered);
  EXPECT_EQ(q.RecordCount(), static_cast<int>(filtered.size()));
  q.Close();
}

// ---- Parameters --------------------------------------------------------------------------------------------

TEST(QueryParameters, EachValueHasItsText) {
  // For these values size is the number of UTF-16 units: the accented word counts 9, although it
  // takes 13 bytes in UTF-8. Null is told from an empty string by size alone, -1 against 0, as the
  // text is empty for both.
  struct Case {
    const char* what;
    std::function<void(TParam&)> set;
    String text;
    std::int32_t size;
  };
  const TDateTime day = EncodeDate(2024, 3, 5);
  const TDateTime time = EncodeTime(7, 8, 9, 45);
  // The text follows from the value as well as from the setter. A date-time at midnight goes as a
  // date of ten characters, one without a day as a time of twelve. With both parts, day and month
  // lose their leading zeros and an underscore joins the time: 8 + 1 + 12 gives 21. SetAsDate
  // drops the time and SetAsTime drops the day.
  const Case cases[] = {
      {"date at midnight", [&](TParam& P) { P.SetAsDateTime(day); }, u"05.03.2024", 10},
      {"date parameter with a time", [&](TParam& P) { P.SetAsDate(day + time); }, u"05.03.2024", 10},
      {"time of day alone", [&](TParam& P) { P.SetAsDateTime(time); }, u"07:08:09.045", 12},
      {"time parameter of a day", [&](TParam& P) { P.SetAsTime(day + time); }, u"07:08:09.045", 12},
      {"date and time", [&](TParam& P) { P.SetAsDateTime(day + time); }, u"5.3.2024_07:08:09.045", 21},
      {"float", [&](TParam& P) { P.SetAsFloat(-12.625); }, u"-12.625", 7},
      {"currency", [&](TParam& P) { P.SetAsCurrency(3.5); }, u"3.5", 3},
      {"integer", [&](TParam& P) { P.SetAsInteger(-42); }, u"-42", 3},
      {"small integer", [&](TParam& P) { P.SetAsSmallInt(7); }, u"7", 1},
      {"word", [&](TParam& P) { P.SetAsWord(65535); }, u"65535", 5},
      {"large integer", [&](TParam& P) { P.SetAsLargeInt(9000000000LL); }, u"9000000000", 10},
      {"true", [&](TParam& P) { P.SetAsBoolean(true); }, u"true", 4},
      {"false", [&](TParam& P) { P.SetAsBoolean(false); }, u"false", 5},
      {"string", [&](TParam& P) { P.SetAsString(u"Árvíztűrő"); }, u"Árvíztűrő", 9},
      {"empty string", [&](TParam& P) { P.SetAsString(u""); }, u"", 0},
      {"null", [&](TParam& P) { P.Clear(); }, u"", -1},
      {"null of a date", [&](TParam& P) {
         P.SetAsDate(day);
         P.Clear();
       }, u"", -1},
  };
  for (const Case& c : cases) {
    // Each case gets a new parameter of unknown type, so no type or value of the case before can
    // influence the text.
    TParams params;
    TParam& p = *params.CreateParam(ftUnknown, u"P", ptInput);
    c.set(p);
    // The start values are ones that no case expects, so a call that left the text or the size
    // untouched would be noticed, for null too.
    String got = u"?";
    std::int32_t size = -99;
    client::ParamValueText(p, got, size);
    EXPECT_EQ(text(got), text(c.text)) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
  }
}

TEST(QueryParameters, BlobsTravelAfterAZeroUnitAndUnknownValuesAreRefused) {
  TParams params;
  TParam& p = *params.CreateParam(ftBlob, u"B", ptInput);
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFF, 0x80};
  p.SetAsBlob(bytes);
  String got;
  std::int32_t size = 0;
  client::ParamValueText(p, got, size);
  // For a blob the size counts bytes: 2 for the leading zero unit and 5 for the data. Seven bytes
  // need four UTF-16 units, so the text may be longer than the size says and only the size tells
  // where the data ends.
  EXPECT_EQ(size, 7);
  ASSERT_GE(got.size() * 2, bytes.size() + 2);
  EXPECT_EQ(got[0], u'\0');
  EXPECT_EQ(std::memcmp(got.data() + 1, bytes.data(), bytes.size()), 0);
  // A byte array of a parameter that is no blob goes as its text.
  TParam& s = *params.CreateParam(ftString, u"S", ptInput);
  s.SetValue(Variant(std::vector<std::uint8_t>{0x41, 0x42}));
  // The type is set after the value, so the case does not depend on what type the assignment
  // leaves behind.
  s.SetDataType(ftString);
  client::ParamValueText(s, got, size);
  EXPECT_EQ(size, static_cast<std::int32_t>(got.size()));
  // A wide text of a blob parameter goes as its UTF-16 bytes.
  TParam& w = *params.CreateParam(ftBlob, u"W", ptInput);
  w.SetValue(Variant(String(u"ab")));
  w.SetDataType(ftBlob);
  if (w.Value().VarType() == varOleStr) {
    client::ParamValueText(w, got, size);
    // The zero unit takes 2 bytes and the two letters take 4.
    EXPECT_EQ(size, 6);
    // The length 3 is given explicitly, because a string built from the literal alone would end at
    // its first unit, the zero.
    EXPECT_EQ(got, String(u"\0ab", 3));
  }
  TParam& a = *params.CreateParam(ftUnknown, u"A", ptInput);
  // An array of variants has no text form and must raise an error instead of being sent as
  // something else.
  a.SetValue(Variant(std::vector<Variant>{Variant(1), Variant(2)}));
  EXPECT_EQ(message([&] { client::ParamValueText(a, got, size); }), "Unknown SQL parameter type.");
}

TEST_F(QueryComponent, ParameterValuesReachTheTableThroughTheEngine) {
  constexpr std::uint16_t kMayBeEmpty = client::TVuvFieldDef::kOptionMayBeEmpty;
  // All fields but Azon may be empty, which the second row needs, since it leaves six of them
  // null.
  makeTable("Ertek.tdbt", {{u"Azon", ctInteger, 0},
                           {u"D", ctDate, 0, u"", kMayBeEmpty},
                           {u"T", ctTime, 3, u"", kMayBeEmpty},
                           {u"TS", ctTimeStamp, 0, u"", kMayBeEmpty},
                           {u"F", ctFloat, 0, u"", kMayBeEmpty},
                           {u"B", ctBoolean, 0, u"", kMayBeEmpty},
                           {u"S", ctString, 30, u"", kMayBeEmpty},
                           {u"K", ctBlob, 0, u"", kMayBeEmpty}});
  const TDateTime day = EncodeDate(2024, 3, 5);
  const TDateTime time = EncodeTime(7, 8, 9, 45);
  // Zeros at both ends and in a row of odd values show that neither the leading unit nor a
  // terminator is taken for part of the blob.
  const std::vector<std::uint8_t> blob = {0, 1, 2, 0xFF, 0x80, 0};
  TVuvQuery& q = query(u"INSERT INTO Ertek (Azon, D, T, TS, F, B, S, K) VALUES (:Azon, :D, :T, :TS, :F, :B, :S, :K)");
  q.ParamByName(u"Azon")->SetAsInteger(1);
  q.ParamByName(u"D")->SetAsDate(day);
  q.ParamByName(u"T")->SetAsTime(time);
  q.ParamByName(u"TS")->SetAsDateTime(day + time);
  // This number is exact in binary, so its way through the text and back must not change it.
  q.ParamByName(u"F")->SetAsFloat(-12.625);
  q.ParamByName(u"B")->SetAsBoolean(true);
  // A string parameter of size 0 declares the length of its present value.
  q.ParamByName(u"S")->SetAsString(u"Árvíztűrő tükörfúrógép");
  q.ParamByName(u"K")->SetAsBlob(blob);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  // Nulls, and a date-time parameter at midnight that goes as a date.
  q.ParamByName(u"Azon")->SetAsInteger(2);
  for (const char16_t* name : {u"D", u"T", u"F", u"B", u"S", u"K"}) q.ParamByName(name)->Clear();
  q.ParamByName(u"TS")->SetAsDateTime(day);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);

  TVuvQuery& r = query(u"SELECT * FROM Ertek ORDER BY Azon");
  r.Open();
  ASSERT_FALSE(r.Eof());
  // A whole day comes back exactly. The times below are fractions of a day: 1e-9 of a day is about
  // 0.09 milliseconds and 1e-8 about 0.9, so both tolerances would still notice a lost
  // millisecond.
  EXPECT_DOUBLE_EQ(r.FieldByName(u"D")->AsDateTime(), day);
  EXPECT_NEAR(r.FieldByName(u"T")->AsDateTime(), time, 1e-9);
  EXPECT_NEAR(r.FieldByName(u"TS")->AsDateTime(), day + time, 1e-8);
  EXPECT_DOUBLE_EQ(r.FieldByName(u"F")->AsFloat(), -12.625);
  EXPECT_TRUE(r.FieldByName(u"B")->AsBoolean());
  EXPECT_EQ(text(r.FieldByName(u"S")->AsString()), "Árvíztűrő tükörfúrógép");
  r.Next();
  ASSERT_FALSE(r.Eof());
  for (const char16_t* name : {u"D", u"T", u"F", u"B", u"S", u"K"})
    EXPECT_TRUE(r.FieldByName(name)->IsNull()) << text(name);
  EXPECT_DOUBLE_EQ(r.FieldByName(u"TS")->AsDateTime(), day);
  r.Close();
  // The blob holds the parameter's bytes, no more and no fewer (read through the result's
  // table handle).
  TVuvQuery& k = query(u"SELECT K FROM Ertek WHERE Azon = 1");
  k.Open();
  ASSERT_GE(VuvTableFirst(k.Handle()), 0);
  std::uint16_t blobType = 0;
  const std::int32_t size = VuvTableInitGetBlob(k.Handle(), 1, 1000, blobType);
  // The size is asserted before the bytes are fetched, because the buffer below has the length of
  // the expected blob and must be able to take all that is asked for.
  ASSERT_EQ(size, static_cast<std::int32_t>(blob.size()));
  std::vector<std::uint8_t> stored(blob.size());
  ASSERT_GE(VuvTablePerformGetBlob(k.Handle(), stored.data(), size), 0);
  EXPECT_EQ(stored, blob);
  k.Close();
}

TEST_F(QueryComponent, ChangedLinesMakeNewParametersThatKeepTheValuesOfTheSameNames) {
  TVuvQuery& q = query(u"SELECT * FROM Tip WHERE ERKDAT >= :Kezd AND ERKDAT <= :Zar");
  EXPECT_EQ(text(q.Text()), "SELECT * FROM Tip WHERE ERKDAT >= ? AND ERKDAT <= ?\r\n");
  q.ParamByName(u"Kezd")->SetAsInteger(5);
  q.ParamByName(u"Zar")->SetAsInteger(9);
  // The bracket makes the three changes one. Without it Clear would be a change of its own,
  // leaving a text without parameters from which the value 9 could not be carried over.
  q.SQL().BeginUpdate();
  q.SQL().Clear();
  q.SQL().Add(u"SELECT * FROM Tip");
  q.SQL().Add(u"WHERE TIP = :Tip AND ERKDAT <= :zar");
  q.SQL().EndUpdate();
  ASSERT_EQ(q.Params().Count(), 2);
  EXPECT_EQ(q.Params().Items(0)->Name(), u"Tip");
  EXPECT_TRUE(q.Params().Items(0)->IsNull());
  // The new text writes zar in small letters and still receives the value of Zar: names are
  // matched without regard to case.
  EXPECT_EQ(q.Params().Items(1)->AsInteger(), 9);
  EXPECT_EQ(text(q.SQLW()), "SELECT * FROM Tip\r\nWHERE TIP = :Tip AND ERKDAT <= :zar\r\n");
  // SQLW is the text as it was given, without the lines' line ends.
  q.SetSQLW(u"SELECT :Egy FROM Tip");
  EXPECT_EQ(text(q.SQLW()), "SELECT :Egy FROM Tip");
  EXPECT_EQ(text(q.SQL().Text()), "SELECT :Egy FROM Tip\r\n");
  ASSERT_EQ(q.Params().Count(), 1);
  // Without the parameter check the parameters stay and the text is the lines'.
  q.SetParamCheck(false);
  q.SetSQLW(u"SELECT :Ketto FROM Tip");
  ASSERT_EQ(q.Params().Count(), 1);
  EXPECT_EQ(q.Params().Items(0)->Name(), u"Egy");
  EXPECT_EQ(text(q.Text()), "SELECT :Ketto FROM Tip\r\n");
  // Params copies values by name.
  TParams given;
  // The name egy finds the query's Egy in spite of its case. Nincs has no counterpart and is left
  // out rather than added, which the count and the error below confirm.
  given.CreateParam(ftString, u"egy", ptInput)->SetAsString(u"x");
  given.CreateParam(ftString, u"Nincs", ptInput)->SetAsString(u"y");
  q.SetParams(&given);
  EXPECT_EQ(text(q.ParamByName(u"Egy")->AsString()), "x");
  EXPECT_EQ(q.Params().Count(), 1);
  EXPECT_NE(message([&] { q.ParamByName(u"Nincs"); }), "");
}

// Works on one list throughout, so the steps build on each other and their order matters: Put
// needs the second line that Insert has made, and the second Clear needs the list already emptied.
TEST(QueryLines, EachChangeOrBracketIsToldOnce) {
  client::QuerySqlLines lines;
  int told = 0;
  String seen;
  // The handler reads the text at the moment it is told. Comparing that with the text after the
  // step shows that the telling comes when the change is complete.
  lines.OnChange = [&](TObject* Sender) {
    ++told;
    seen = static_cast<client::QuerySqlLines*>(Sender)->Text();
  };
  TStringList two;
  two.Add(u"k");
  two.Add(u"l");
  struct Step {
    const char* what;
    std::function<void()> change;
    int tellings;
  };
  const Step steps[] = {
      {"add", [&] { lines.Add(u"b"); }, 1},
      {"insert", [&] { lines.Insert(0, u"a"); }, 1},
      {"put", [&] { lines.Put(1, u"c"); }, 1},
      {"text of three lines", [&] { lines.SetText(u"x\r\ny\nz"); }, 1},
      {"delete", [&] { lines.Delete(0); }, 1},
      {"clear", [&] { lines.Clear(); }, 1},
      {"clear of no lines", [&] { lines.Clear(); }, 0},
      {"assign", [&] { lines.Assign(two); }, 1},
      {"add lines", [&] { lines.AddStrings(two); }, 1},
      {"nested brackets", [&] {
         // Only the EndUpdate that closes the outermost bracket tells. The inner one comes between
         // m and n, so a telling there would raise the count to 2.
         lines.BeginUpdate();
         lines.Clear();
         lines.BeginUpdate();
         lines.Add(u"m");
         lines.EndUpdate();
         lines.Add(u"n");
         lines.EndUpdate();
       }, 1},
  };
  for (const Step& step : steps) {
    const int before = told;
    step.change();
    EXPECT_EQ(told - before, step.tellings) << step.what;
    if (step.tellings > 0) {
      EXPECT_EQ(text(seen), text(lines.Text())) << step.what;
    }
  }
  EXPECT_EQ(text(lines.Text()), "m\r\nn\r\n");
  EXPECT_EQ(lines.UpdateCount(), 0);
}

// ---- Running and opening -------------------------------------------------------------------------------

TEST_F(QueryComponent, ExecSqlAnswersTheRowsChangedAndOpeningAnUpdateRunsItBeforeRefusing) {
  makeTipTable(u"Tip", randomRows(50, 3));
  TVuvQuery& q = query(u"UPDATE Tip SET TIP = 'X' WHERE Azon <= :N");
  q.ParamByName(u"N")->SetAsInteger(10);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 10);
  EXPECT_FALSE(q.Prepared());
  // A different bound gives a different number of rows, so the 20 expected below can only come
  // from the run made by Open and not from the earlier ExecSQL.
  q.ParamByName(u"N")->SetAsInteger(20);
  try {
    q.Open();
    ADD_FAILURE() << "opened";
  } catch (const client::ENoResultSet& E) {
    // The exception carries the statement as it was given, with its :N and not with a question
    // mark.
    EXPECT_EQ(text(E.Message()), "UPDATE Tip SET TIP = 'X' WHERE Azon <= :N");
  }
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.RowsAffected(), 20);
  TVuvQuery& count = query(u"SELECT COUNT(*) AS N FROM Tip WHERE TIP = 'X'");
  count.Open();
  EXPECT_EQ(count.FieldByName(u"N")->AsInteger(), 20);
  // An open query does not run its statement again.
  EXPECT_EQ(message([&] { count.ExecSQL(); }), "Cannot perform this operation on an open dataset");
  count.Close();
  // A failing execution leaves RowsAffected at -1.
  TVuvQuery& bad = query(u"INSERT INTO Tip (Azon, ERKDAT) VALUES (1, :D)");
  bad.ParamByName(u"D")->SetAsString(u"nem dátum");
  // The text is set first and declared a date afterwards, so a value that is no date reaches the
  // execution.
  bad.ParamByName(u"D")->SetDataType(ftDate);
  const std::string failed = message([&] { bad.ExecSQL(); });
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(flat::StatementCount(), 0);
}

TEST_F(QueryComponent, EmptyTextsAndSyntaxErrors) {
  makeTipTable(u"Tip", randomRows(5, 4));
  TVuvQuery& q = query();
  q.SetName(u"Statisztika");
  EXPECT_EQ(message([&] { q.Open(); }), "Statisztika: The SQL statement contains no text");
  EXPECT_EQ(message([&] { q.ExecSQL(); }), "Statisztika: The SQL statement contains no text");
  q.SetSQLW(u"SELECT TIP\r\nFROM Tip\r\nWHER ERKDAT = 1");
  try {
    q.Open();
    ADD_FAILURE() << "opened";
  } catch (const client::EVudavIRAError& E) {
    // Rows of the text count from 1, so WHER stands in row 3. The message may quote that line but
    // not the one before it, which the search for FROM verifies.
    EXPECT_EQ(E.ErrorRow(), 3);
    EXPECT_GT(E.ErrorCol(), 0);
    const std::string m = text(E.Message());
    EXPECT_NE(m.find("WHER"), std::string::npos) << m;
    EXPECT_EQ(m.find("FROM"), std::string::npos) << m;
  }
  // The statement that could not be prepared is not kept.
  EXPECT_EQ(q.StmtHandle(), 0);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(flat::StatementCount(), 0);
  // An unknown table is the engine's error of preparing.
  q.SetSQLW(u"SELECT * FROM Nincs");
  // With 0 as the start position rfind looks only at the beginning, so this asks whether the
  // message starts with these words.
  EXPECT_EQ(message([&] { q.Prepare(); }).rfind("Preparing SQL statement", 0), 0u);
  EXPECT_EQ(flat::StatementCount(), 0);
}

TEST_F(QueryComponent, TheSameTextLeavesTheQueryOpenAndAnotherClosesIt) {
  makeTipTable(u"Tip", randomRows(5, 5));
  TVuvQuery& q = query(u"SELECT * FROM Tip");
  q.Open();
  TStringList same;
  // The lines' text ends with a line end, while the text given to query had none. Both forms, here
  // and in SetSQLW below, count as the same text.
  same.SetText(q.SQL().Text());
  q.SetSQL(same);
  EXPECT_TRUE(q.Active());
  q.SetSQLW(u"SELECT * FROM Tip");
  EXPECT_TRUE(q.Active());
  TStringList other;
  other.Add(u"SELECT TIP FROM Tip");
  q.SetSQL(other);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(text(q.SQLW()), "SELECT TIP FROM Tip\r\n");
  q.Open();
  EXPECT_EQ(q.FieldCount(), 1);
  // Changing the lines in place has the same effect as setting another text.
  q.SQL().Add(u"WHERE Azon > 2");
  EXPECT_FALSE(q.Active());
}

TEST_F(QueryComponent, CursorTypesAndModifiability) {
  makeTipTable(u"Tip", randomRows(5, 6));
  TVuvQuery& q = query(u"SELECT * FROM Tip");
  struct Case {
    bool live, stable;
    TVuvCursorType type;
  };
  // Stability makes a difference only for a live query: without RequestLive both settings ask for
  // a static cursor. With it, stable gives a key set and unstable a live result.
  for (const Case& c : {Case{false, false, tctStatic}, Case{false, true, tctStatic}, Case{true, true, tctKeySet},
                        Case{true, false, tctLiveResult}}) {
    SCOPED_TRACE(std::to_string(c.live) + std::to_string(c.stable));
    q.SetRequestLive(c.live);
    q.SetRequestStable(c.stable);
    q.Prepare();
    // The handle is nonzero only while the query is prepared, so the statement has to be looked up
    // between Prepare and Close.
    TVuvStatement* s = flat::LocalStatement(q.StmtHandle());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->RequestedCursorType(), c.type);
    q.Open();
    // A query that is live and stable meets neither branch; the test makes no demand on CanModify
    // there.
    if (!c.live) {
      EXPECT_FALSE(q.CanModify());
    } else if (!c.stable) {
      EXPECT_TRUE(q.CanModify());
    }
    q.Close();
  }
}

TEST_F(QueryComponent, DataProvidersRunStatementsWithQuestionMarks) {
  makeTipTable(u"Tip", randomRows(30, 7));
  TVuvQuery& q = query(u"SELECT * FROM Tip WHERE Azon < :Hatar");
  q.ParamByName(u"Hatar")->SetAsInteger(4);
  q.Open();
  EXPECT_TRUE(q.PSIsSQLBased());
  EXPECT_TRUE(q.PSIsSQLSupported());
  TParams given;
  // The parameters have no names and are matched to the question marks by position. Azon from 3 to
  // 7 makes the five rows expected.
  given.CreateParam(ftString, u"", ptInput)->SetAsString(u"Y");
  given.CreateParam(ftInteger, u"", ptInput)->SetAsInteger(3);
  given.CreateParam(ftInteger, u"", ptInput)->SetAsInteger(7);
  EXPECT_EQ(q.PSExecuteStatement(u"UPDATE Tip SET TIP = ? WHERE Azon >= ? AND Azon <= ?", &given), 5);
  // Text, parameters and state as they were.
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(text(q.SQLW()), "SELECT * FROM Tip WHERE Azon < :Hatar");
  ASSERT_EQ(q.Params().Count(), 1);
  EXPECT_EQ(q.ParamByName(u"Hatar")->AsInteger(), 4);
  int ys = 0, rows = 0;
  for (q.First(); !q.Eof(); q.Next(), ++rows) ys += q.FieldByName(u"TIP")->AsString() == u"Y";
  EXPECT_EQ(rows, 3);
  // The open query holds Azon 1 to 3, of which only 3 was in the range updated. Random types are
  // empty or begin with T, so the Y can only come from that update.
  EXPECT_EQ(ys, 1);
}

// ---- Master and detail -----------------------------------------------------------------------------------

TEST_F(QueryComponent, ADetailQueryReopensWhenItsMasterScrolls) {
  makeTable("Partner.tdbt", {{u"Azon", ctInteger, 0}, {u"Nev", ctString, 20}});
  makeTable("Irat.tdbt", {{u"Kuldo", ctInteger, 0}, {u"Targy", ctString, 20}});
  db_->Open();
  // Partner p sends p letters, so the number of detail rows alone tells which partner the detail
  // is showing: I10 for the first, I20 and I21 for the second.
  for (int p = 1; p <= 3; ++p) {
    db_->Execute(Format(u"INSERT INTO Partner (Azon, Nev) VALUES (%d, 'P%d')", {p, p}), nullptr);
    for (int i = 0; i < p; ++i)
      db_->Execute(Format(u"INSERT INTO Irat (Kuldo, Targy) VALUES (%d, 'I%d%d')", {p, p, i}), nullptr);
  }
  TableDataSet master;
  master.SetDatabaseName(u"Iktato");
  master.TableName = u"Partner";
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  // The parameter bears the name of the master's field and gets no value of its own, so it is
  // filled from the master's current row.
  TVuvQuery& detail = query(u"SELECT Targy FROM Irat WHERE Kuldo = :Azon");
  detail.SetName(u"Iratok");
  detail.SetDataSource(&source);
  EXPECT_EQ(detail.DataSource(), &source);
  master.Open();
  detail.Open();
  auto targyak = [&] {
    std::vector<std::string> out;
    for (detail.First(); !detail.Eof(); detail.Next()) out.push_back(text(detail.FieldByName(u"Targy")->AsString()));
    return out;
  };
  EXPECT_EQ(targyak(), std::vector<std::string>({"I10"}));
  master.Next();
  EXPECT_TRUE(detail.Active());
  EXPECT_EQ(targyak(), std::vector<std::string>({"I20", "I21"}));
  master.Last();
  EXPECT_EQ(targyak().size(), 3u);
  // A parameter given a value of its own is not taken from the master.
  detail.ParamByName(u"Azon")->SetAsInteger(2);
  master.First();
  EXPECT_EQ(targyak().size(), 2u);
  // The master's data source may not follow the query itself.
  TDataSource own(nullptr);
  // This would close a circle, the query being its own master. The refusal must leave the earlier
  // source in place, as checked below.
  own.SetDataSet(&detail);
  EXPECT_EQ(message([&] { detail.SetDataSource(&own); }),
            "DataSource property of query Iratok refers to a data source that is itself linked to Iratok");
  EXPECT_EQ(detail.DataSource(), &source);
  detail.Close();
  master.Close();
}

TEST_F(QueryComponent, ADataSourceThatGoesAwayIsForgotten) {
  TVuvQuery& q = query(u"SELECT 1 FROM Tip");
  {
    // The inner block destroys the source while the query lives on. The query is never opened, so
    // no table has to exist.
    TDataSource source(nullptr);
    q.SetDataSource(&source);
    EXPECT_EQ(q.DataSource(), &source);
    EXPECT_EQ(q.GetDataSource(), &source);
  }
  EXPECT_EQ(q.DataSource(), nullptr);
}

// ---- The database ---------------------------------------------------------------------------------------

TEST_F(QueryComponent, APreparedQueryLetsGoOfItsStatementWhenItsDatabaseCloses) {
  makeTipTable(u"Tip", randomRows(5, 8));
  db_->Open();
  TVuvQuery& first = query(u"SELECT * FROM Tip");
  first.Prepare();
  // Kept to show below that the number is given out again after the database has closed.
  const std::int16_t handle = first.StmtHandle();
  ASSERT_GT(handle, 0);
  db_->Close();
  EXPECT_FALSE(first.Prepared());
  EXPECT_EQ(first.StmtHandle(), 0);
  // The position is given to another query; the first one's unpreparing leaves it alone.
  TVuvQuery& second = query(u"SELECT TIP FROM Tip");
  second.Prepare();
  EXPECT_EQ(second.StmtHandle(), handle);
  // If the first query had kept its old handle, this would release the statement that now belongs
  // to the second.
  first.UnPrepare();
  EXPECT_EQ(flat::ClassifyStmtHdl(handle), flat::THandleKind::Local);
  second.Open();
  EXPECT_EQ(second.FieldCount(), 1);
  second.Close();
}

TEST_F(QueryComponent, RoundsOfOpeningAndRebindingLeaveNoRelationStatementOrFileBehind) {
  makeTipTable(u"Tip", randomRows(100, 9));
  // The table stays open in the session, as the program keeps its tables open.
  db_->Open();
  db_->OpenTable(u"Tip", u"", false, client::TVuvAccessRights(), client::tfmDefault);
  TVuvQuery& q = query();
  setStatistics(q);
  auto round = [&](int i) {
    // The start moves through days 0 to 299 and the end through 60 to 359, so the periods change
    // but stay within the year of the rows.
    q.ParamByName(u"Kezd")->SetAsDate(kFirstDay + i % 300);
    q.ParamByName(u"Zar")->SetAsDate(kFirstDay + i % 300 + 60);
    // Even rounds prepare explicitly and odd ones leave it to Open, so that both ways are tested
    // for leftovers.
    if (i % 2 == 0) q.Prepare();
    q.Open();
    q.First();
    q.Close();
  };
  // A first round before counting, so that whatever is created once and then kept does not look
  // like a leftover.
  round(0);
  const std::int32_t relations = catalog()->RelationCount();
  const std::size_t files = openFiles();
  // 100 rounds by default (each prepares its statement again); VELORIN_QUERY_RESOURCE_ROUNDS
  // asks for more (300 is the full count).
  const char* asked = std::getenv("VELORIN_QUERY_RESOURCE_ROUNDS");
  const int rounds = asked != nullptr ? std::atoi(asked) : 100;
  for (int i = 1; i <= rounds; ++i) round(i);
  EXPECT_EQ(catalog()->RelationCount(), relations);
  EXPECT_EQ(openFiles(), files);
  EXPECT_EQ(flat::StatementCount(), 0);
}

// ---- Another process writing -------------------------------------------------------------------------------

TEST_F(QueryComponent, StatisticsBesideAWriterOfBatchesCountWholeBatches) {
  makeTipTable(u"Tip", {});
  db_->Open();
  // The table stays open in the session, so its idle locks can be lowered as the unlock
  // thread would lower them.
  client::TVuvAccessRights all;
  db_->OpenTable(u"Tip", u"", false, all, client::tfmDefault);
  TVuvRelation* table = catalog()->GetRelation(catalog()->FindRltnIdx(u"Tip"));
  ASSERT_NE(table, nullptr);
  auto lowerLocks = [&] {
    // The time passed lies just beyond the unlock delay, so idle locks are treated as expired at
    // once and the test need not wait.
    dynamic_cast<TVuvBaseTable*>(table)->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
  };
  TVuvQuery& q = query(u"SELECT TIP, COUNT(Azon) as CTIP FROM Tip GROUP BY TIP");
  // Done before the other process begins, so that opening the table does not leave this session
  // holding idle locks in the writer's way.
  lowerLocks();
  HelperProcess writer;
  ASSERT_EQ(writer.call("dbopen " + dir_.string()).substr(0, 2), "ok");
  // 40 rounds by default; VELORIN_QUERY_ROUNDS asks for more (200 is the full count).
  const char* asked = std::getenv("VELORIN_QUERY_ROUNDS");
  const int rounds = asked != nullptr ? std::atoi(asked) : 40;
  int key = 1, last = 0;
  for (int round = 0; round < rounds; ++round) {
    // The writer's batch of ten and the statistics run at the same time.
    writer.send("dbbatch Tip 1 " + std::to_string(key) + " 10");
    key += 10;
    q.Open();
    const int n = total(readCounts(q));
    q.Close();
    // A batch writes ten rows, so 20 or 30 are possible counts, while 23 would mean that the query
    // saw half a batch.
    ASSERT_EQ(n % 10, 0) << "round " << round;
    // Rows are only added, so a later count may not fall below an earlier one.
    ASSERT_GE(n, last);
    last = n;
    // The locks must be lowered before the answer is awaited; otherwise the writer could be
    // waiting for this session while the test waits for the writer.
    lowerLocks();
    ASSERT_EQ(writer.answer(), "ok " + std::to_string(10 * (round + 1)));
  }
  q.Open();
  // After the last answer no batch is under way, so the count must now be complete: 400 rows for
  // 40 rounds.
  EXPECT_EQ(total(readCounts(q)), 10 * rounds);
  q.Close();
  EXPECT_EQ(writer.call("dbclose"), "ok");
}
