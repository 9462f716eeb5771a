// The dataset's navigation, filters and searches over real tables: filter texts of the
// program's shapes against a brute-force evaluation of the same rows, Locate and Lookup,
// record counts, record numbers, bookmarks, selections and the literals of conditions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "platform/rtl/DateUtils.h"
#include "tests/engine/client/ComponentFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace comptest;
using client::TVuvDatabase;
using client::TVuvTable;

namespace {

// Turns a raised Exception into its UTF-8 text so that tests can compare it. The fallback text
// begins with none of the heads the tests look for, so a call that fails to raise fails the check
// too.
std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

// Searching backwards from position 0 can match at the very start only, so the rest of Text is not
// scanned.
bool startsWith(const std::string& Text, const std::string& Head) { return Text.rfind(Head, 0) == 0; }

constexpr std::uint16_t kNullable = 0x20;

// One work row as the program writes them: a workstation's tag, a date text, a done flag,
// a Hungarian name (some with apostrophes) and a number.
struct Row {
  String isz;
  // Year, month and day with leading zeros, so comparing two texts orders them as dates; the range
  // filters rely on it.
  String dat;
  bool ok;
  String nev;
  // Equal to the row's index, which lets tests name a row by this number.
  int n;
};

// Entries 0 and 5 differ in case alone, which tells case-sensitive searches from insensitive ones,
// and the two names with apostrophes need them doubled in a condition.
const char16_t* const kNames[] = {u"Kovács Éva", u"O'Brien Ödön", u"Nagy Ákos", u"D'Artagnan Ilona", u"Szűcs Győző",
                                  u"kovács éva", u"Tóth Ernő"};

// Builds rows that depend on the index alone, so expected results can be worked out by hand. Row 4
// has ISZ 987654321 (4 % 3 is 1), DAT 2024.05.05, OK false (4 % 4 is 0) and the name Szűcs Győző.
// The cycles of 3, 4, 7 and 28 together repeat after 84 rows.
std::vector<Row> workRows(int Count) {
  std::vector<Row> rows;
  for (int i = 0; i < Count; ++i) {
    Row r;
    r.isz = i % 3 == 0 ? u"123456789" : (i % 3 == 1 ? u"987654321" : u"");
    // Stays within 1 to 28, so each text is a real day of May.
    const int day = 1 + i % 28;
    r.dat = String(u"2024.05.") + (day < 10 ? u"0" : u"") + IntToStr(day);
    r.ok = i % 4 == 1;
    r.nev = kNames[i % 7];
    r.n = i;
    rows.push_back(r);
  }
  return rows;
}

class DataSetNavigation : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    // Datum, Ido and Fajta are not written by fill, so they are null until a test sets them. N and
    // Nev have an index each.
    makeTable("Munka.tdbt", {{u"Azon", ctRecordId, 1},
                             {u"ISZ", ctString, 20, u"", kNullable},
                             {u"DAT", ctString, 10, u"", kNullable},
                             {u"OK", ctBoolean, 0, u"", kNullable},
                             {u"Nev", ctString, 40, u"", kNullable},
                             {u"N", ctInteger, 0, u"", kNullable},
                             {u"Datum", ctDate, 0, u"", kNullable},
                             {u"Ido", ctTime, 3, u"", kNullable},
                             {u"Fajta", ctEnum, 0, u"sima,O'Neill,egyéb", kNullable}},
              {{u"ByN", u"N", false}, {u"ByNev", u"Nev", false}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  // Answers a new, still closed table component; the caller opens it. A test can hold several at
  // once, each with its own filter and position.
  std::unique_ptr<TVuvTable> table() {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetName(u"tbl_Munka");
    t->SetDatabaseName(u"Iktato");
    t->SetTableName(u"Munka");
    return t;
  }
  // Writes through a table of its own that is gone on return, so no position or filter is left for
  // the test. Rows go in by ascending index into an empty table, which puts the row with N = 3 at
  // record number 4.
  void fill(const std::vector<Row>& Rows) {
    auto t = table();
    t->Open();
    for (const Row& r : Rows) {
      t->Append();
      t->FieldByName(u"ISZ")->SetAsString(r.isz);
      t->FieldByName(u"DAT")->SetAsString(r.dat);
      t->FieldByName(u"OK")->SetAsBoolean(r.ok);
      t->FieldByName(u"Nev")->SetAsString(r.nev);
      t->FieldByName(u"N")->SetAsInteger(r.n);
      t->Post();
    }
  }
  // Collects N over the records visible under the current filter. The walk leaves T at its end, so
  // a test that cares about the position must check it before or move again afterwards.
  static std::vector<int> numbers(TVuvTable& T) {
    std::vector<int> all;
    for (T.First(); !T.Eof(); T.Next()) all.push_back(T.FieldByName(u"N")->AsInteger());
    return all;
  }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(DataSetNavigation, AFilterWrittenWhileFilteredAppliesAtOnceAndMovesToTheFirstMatch) {
  fill(workRows(30));
  auto t = table();
  t->Open();
  // Starts away from the first record, at N = 29, so that both a kept position and a jump to the
  // first match can be seen.
  t->Last();
  t->SetFilter(u"ISZ = '987654321'");
  // Unfiltered: only stored; every row still shows and the cursor did not move.
  EXPECT_EQ(t->Filter(), u"ISZ = '987654321'");
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 29);
  EXPECT_EQ(numbers(*t).size(), 30u);
  // Switching on applies the stored text and moves to the first match. ISZ is 987654321 where N %
  // 3 is 1, so that is N = 1, with 10 matches among the 30 rows.
  t->SetFiltered(true);
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 1);
  EXPECT_EQ(t->RecordCount(), 10);
  t->Last();
  // With the filter already on, a new text takes effect in the setter itself, and the cursor
  // leaves the last match for N = 0.
  t->SetFilter(u"ISZ = '123456789'");
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 0);
  EXPECT_EQ(numbers(*t), (std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
  // Read back and assigned again: the same filtering.
  const String text = t->Filter();
  const bool on = t->Filtered();
  t->SetFiltered(false);
  EXPECT_EQ(numbers(*t).size(), 30u);
  t->SetFilter(text);
  t->SetFiltered(on);
  EXPECT_EQ(numbers(*t).size(), 10u);
  // An empty text lets every record through.
  t->SetFilter(u"");
  EXPECT_EQ(numbers(*t).size(), 30u);
}

TEST_F(DataSetNavigation, AFilterTheEngineCannotReadRaisesWithItsContextAndStaysOff) {
  fill(workRows(10));
  auto t = table();
  t->Open();
  struct Case {
    // An operator the engine does not take, a missing operand, an open parenthesis and an unknown
    // column.
    const char16_t* text;
  } cases[] = {{u"ISZ = '1' xor N > 3"}, {u"ISZ = "}, {u"(N > 1"}, {u"Nincs = 1"}};
  for (const Case& c : cases) {
    // While the table is unfiltered even an unreadable text is stored without complaint; the error
    // comes when filtering is switched on. That refusal must leave Filtered false and all 10 rows
    // visible.
    t->SetFilter(c.text);
    const std::string m = message([&] { t->SetFiltered(true); });
    EXPECT_TRUE(startsWith(m, "Setting filter")) << rtl::toUtf8(c.text) << ": " << m;
    EXPECT_FALSE(t->Filtered()) << rtl::toUtf8(c.text);
    EXPECT_EQ(numbers(*t).size(), 10u);
  }
  // Written while filtered: refused, and the filter in force stays.
  t->SetFilter(u"N < 4");
  t->SetFiltered(true);
  // Here the setter itself raises, because the text would apply at once, and both the old text and
  // its effect must survive.
  const std::string m = message([&] { t->SetFilter(u"N < 2 XOR N > 8"); });
  EXPECT_TRUE(startsWith(m, "Setting filter")) << m;
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->Filter(), u"N < 4");
  EXPECT_EQ(numbers(*t), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(DataSetNavigation, TheProgramsFilterShapesLetThroughExactlyTheRowsTheyDescribe) {
  const std::vector<Row> rows = workRows(2000);
  fill(rows);
  auto t = table();
  t->Open();
  struct Case {
    const char16_t* text;
    // The same condition in C++, decided on the row as it was written. DAT ranges compare as texts
    // here as well.
    std::function<bool(const Row&)> holds;
  } cases[] = {
      {u"\"DAT\"='2024.05.06' and OK<>'true'", [](const Row& r) { return r.dat == u"2024.05.06" && !r.ok; }},
      {u"ISZ = '123456789'", [](const Row& r) { return r.isz == u"123456789"; }},
      {u"\"DAT\" >= '2024.05.10' AND \"DAT\" <= '2024.05.12' and ISZ <> ''",
       [](const Row& r) { return r.dat >= u"2024.05.10" && r.dat <= u"2024.05.12" && !r.isz.empty(); }},
      {u"Nev = 'O''Brien Ödön' or Nev = 'D''Artagnan Ilona'",
       [](const Row& r) { return r.nev == u"O'Brien Ödön" || r.nev == u"D'Artagnan Ilona"; }},
      {u"OK = True", [](const Row& r) { return r.ok; }},
      {u"OK = false AND N < 100", [](const Row& r) { return !r.ok && r.n < 100; }},
      {u"OK = 'true' Or N >= 1990", [](const Row& r) { return r.ok || r.n >= 1990; }},
      {u"N > 1500 and ISZ = '987654321'", [](const Row& r) { return r.n > 1500 && r.isz == u"987654321"; }},
  };
  // Switched on before any text is given, so each SetFilter below applies at once and replaces the
  // one before it.
  t->SetFiltered(true);
  for (const Case& c : cases) {
    t->SetFilter(c.text);
    // Rows were appended in this order and no sort is set, so the lists are compared with their
    // order.
    std::vector<int> expected;
    for (const Row& r : rows)
      if (c.holds(r)) expected.push_back(r.n);
    EXPECT_EQ(numbers(*t), expected) << rtl::toUtf8(c.text);
    EXPECT_EQ(t->RecordCount(), static_cast<int>(expected.size())) << rtl::toUtf8(c.text);
  }
}

TEST_F(DataSetNavigation, LocateFindsByPartialCaseInsensitiveTwoFieldAndNullKeys) {
  // Fourteen rows hold each of the seven names twice, so a hit also shows that the first matching
  // record is taken.
  fill(workRows(14));
  auto t = table();
  t->Open();
  EXPECT_TRUE(t->Locate(u"Nev", Variant(u"O'Brien Ödön"), {}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 1);
  EXPECT_TRUE(t->Locate(u"Nev", Variant(u"Nagy"), {loPartialKey}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 2);
  // Without loPartialKey the whole value must match, and a search that finds nothing leaves the
  // cursor where it was, on N = 2.
  EXPECT_FALSE(t->Locate(u"Nev", Variant(u"Nagy"), {}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 2);
  // The match lies before the current record, so the search starts from the first record, not from
  // the cursor. Row 5 has the same name in small letters, but row 0 comes first.
  EXPECT_TRUE(t->Locate(u"Nev", Variant(u"KOVÁCS ÉVA"), {loCaseInsensitive}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 0);
  EXPECT_TRUE(t->Locate(u"Nev", Variant(u"tóth"), {loCaseInsensitive, loPartialKey}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 6);
  EXPECT_TRUE(t->Locate(u"ISZ;Nev", VarArrayOf({Variant(u"987654321"), Variant(u"Szűcs Győző")}), {}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 4);
  // This name stands in rows 4 and 11, whose ISZ values differ from the one asked for; the first
  // row with both would be 18, past the end of the table.
  EXPECT_FALSE(t->Locate(u"ISZ;Nev", VarArrayOf({Variant(u"123456789"), Variant(u"Szűcs Győző")}), {}));
  // No row has a Datum, so a null key matches the first record.
  EXPECT_TRUE(t->Locate(u"Datum", Variant::Null(), {}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 0);
  // A partial key becomes a like pattern ending in %, with the apostrophe doubled, and a null key
  // becomes an is null test.
  EXPECT_EQ(t->LocateCondition(u"Nev", Variant(u"O'B"), {loPartialKey}), u"$Nev like 'O''B%'");
  EXPECT_EQ(t->LocateCondition(u"Datum", Variant::Null(), {}), u" Datum is null");
  // Two fields with one value compare both with it.
  EXPECT_EQ(t->LocateCondition(u"ISZ; DAT", Variant(u"x"), {}), u"$ISZ='x' and $DAT='x'");
}

TEST_F(DataSetNavigation, LookupAnswersTheRecordsValuesAndLeavesTheVisibleRecord) {
  fill(workRows(10));
  auto t = table();
  t->Open();
  t->MoveBy(3);
  // Row 6 is the only match among the ten. Several result fields come back as an array in the
  // order asked for, and no match gives a null instead of raising.
  const Variant v = t->Lookup(u"Nev", Variant(u"Tóth Ernő"), u"N;ISZ");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.Element(0).AsInteger(), 6);
  EXPECT_EQ(v.Element(1).AsString(), u"123456789");
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 3);
  EXPECT_TRUE(t->Lookup(u"Nev", Variant(u"Senki"), u"N").IsNull());
  // Stepping on from N = 3 to 4 shows that the cursor was put back too, not just the values on
  // display.
  t->Next();
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 4);
}

TEST_F(DataSetNavigation, LocateUnderAFilterHandlerKeepsTheUsersFilterAndStaysOnTheRecordFound) {
  fill(workRows(30));
  auto t = table();
  t->Open();
  t->SetFilter(u"ISZ = '123456789'");
  // Filter text and handler both have to accept a record: the text leaves the multiples of 3 and
  // the handler the even ones, so the multiples of 6 remain.
  t->SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName(u"N")->AsInteger() % 2 == 0; });
  t->SetFiltered(true);
  const std::vector<int> before = numbers(*t);
  EXPECT_EQ(before, (std::vector<int>{0, 6, 12, 18, 24}));
  EXPECT_TRUE(t->Locate(u"Nev", Variant(u"Tóth Ernő"), {}));
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 6);
  // The next match is 12, so after the search the text and the handler are both in force again.
  t->Next();
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 12);
  // A record the handler rejects is not found.
  EXPECT_FALSE(t->Locate(u"N", Variant(3), {}));
  EXPECT_EQ(numbers(*t), before);
  // The user's filter is the one switched off and on again, and the one the selection holds.
  t->SetFiltered(false);
  t->SetFiltered(true);
  EXPECT_EQ(numbers(*t), before);
  EXPECT_TRUE(t->Locate(u"Nev", Variant(u"Tóth Ernő"), {}));
  // With the handler gone and filtering still on, the text alone decides, and the odd multiples of
  // 3 return.
  t->SetOnFilterRecord(nullptr);
  EXPECT_EQ(numbers(*t), (std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
}

TEST_F(DataSetNavigation, AFilteredRecordCountIsCountedBelowTenThousandRowsAndUnknownFromThere) {
  {
    // 9,999 rows appended in one transaction through the table's own handle.
    auto t = table();
    t->Open();
    // One transaction around all the appends, begun and ended on the database's handle; 0 is the
    // success code of both calls.
    ASSERT_EQ(VuvSessBeginTransaction(db_->Handle()), 0);
    for (int i = 0; i < 9999; ++i) {
      t->Append();
      t->FieldByName(u"N")->SetAsInteger(i);
      t->Post();
    }
    ASSERT_EQ(VuvSessEndTransaction(db_->Handle()), 0);
  }
  // An incremental filter is counted row by row below 10,000 rows and not at all from there;
  // a static one knows its rows (the engine marked them when it was set).
  auto t = table();
  t->Open();
  // Picks the method before the filter is switched on, since the count depends on it.
  t->SetFilterMethod(client::tfeIncremental);
  t->SetFilter(u"N < 5");
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 5);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 9999);
  // Adds the 10,000th row while unfiltered, which is just enough to reach the limit.
  t->Append();
  t->FieldByName(u"N")->SetAsInteger(9999);
  t->Post();
  t->SetFiltered(true);
  // The answer -1 means that the count is unknown, not that the filter is empty: a walk still
  // finds the five rows.
  EXPECT_EQ(t->RecordCount(), -1);
  EXPECT_EQ(numbers(*t), (std::vector<int>{0, 1, 2, 3, 4}));
  // A second table with the method left at its default, over the same 10,000 rows and the same
  // condition, does know its count.
  auto marked = table();
  marked->Open();
  marked->SetFilter(u"N < 5");
  marked->SetFiltered(true);
  EXPECT_EQ(marked->RecordCount(), 5);
  EXPECT_EQ(numbers(*t), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(DataSetNavigation, RecordCountThroughAFilterHandlerIsCountedOnceAndKeepsTheCursor) {
  fill(workRows(10));
  auto t = table();
  t->Open();
  int calls = 0;
  // Counts its own calls, which makes it visible whether RecordCount walked the records or used a
  // count it had kept. Odd numbers pass: 1, 3, 5, 7 and 9.
  t->SetOnFilterRecord([&](TDataSet* D, bool& Accept) {
    ++calls;
    Accept = D->FieldByName(u"N")->AsInteger() % 2 == 1;
  });
  t->SetFiltered(true);
  t->Next();
  ASSERT_EQ(t->FieldByName(u"N")->AsInteger(), 3);
  // Filtering and moving have called the handler as well, so the counter starts afresh just before
  // the count.
  calls = 0;
  EXPECT_EQ(t->RecordCount(), 5);
  // One call for each of the ten rows, rejected ones included.
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 3);
  t->Next();
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 5);
  calls = 0;
  EXPECT_EQ(t->RecordCount(), 5);
  // The second count is answered from the one kept, without asking the handler.
  EXPECT_EQ(calls, 0);
  // Posting forgets the count.
  t->Edit();
  t->FieldByName(u"N")->SetAsInteger(4);
  t->Post();
  EXPECT_EQ(t->RecordCount(), 4);
}

TEST_F(DataSetNavigation, RecordNumbersBookmarksAndTheirRefusals) {
  fill(workRows(10));
  auto t = table();
  t->Open();
  // Record numbers start at 1 and N at 0, so record 4 holds N = 3.
  t->SetRecNo(4);
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 3);
  EXPECT_EQ(t->RecNo(), 4);
  // The engine answers that the record does not exist.
  EXPECT_TRUE(startsWith(message([&] { t->SetRecNo(11); }), "Setting to record number 11: "));
  EXPECT_EQ(t->RecNo(), 4);
  t->SetRecordNo(7);
  EXPECT_EQ(t->RecordNo(), 7);
  const TBookmark b7 = t->GetBookmark();
  ASSERT_EQ(b7.size(), 4u);
  t->First();
  const TBookmark b1 = t->GetBookmark();
  // Bookmarks compare by the order of their records, and an empty one sorts behind any real one,
  // equal only to another empty one.
  EXPECT_EQ(t->CompareBookmarks(b1, b7), -1);
  EXPECT_EQ(t->CompareBookmarks(b7, b1), 1);
  EXPECT_EQ(t->CompareBookmarks(b7, b7), 0);
  EXPECT_EQ(t->CompareBookmarks({}, b7), 1);
  EXPECT_EQ(t->CompareBookmarks(b7, {}), -1);
  EXPECT_EQ(t->CompareBookmarks({}, {}), 0);
  EXPECT_TRUE(t->BookmarkValid(b7));
  EXPECT_FALSE(t->BookmarkValid({}));
  t->GotoBookmark(b7);
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 6);
}

TEST_F(DataSetNavigation, LiteralsOfEachColumnKindWhateverTheLocale) {
  fill(workRows(3));
  auto t = table();
  t->Open();
  TFormatSettings& fs = FormatSettings();
  // fs refers to the settings in use, so the lines below change them for everything that formats;
  // this copy puts them back at the end.
  const TFormatSettings saved = fs;
  fs.DateSeparator = u'/';
  fs.TimeSeparator = u'-';
  fs.DecimalSeparator = u',';
  const double day = EncodeDate(2024, 5, 6);
  // Carries 65 milliseconds on purpose: the literal stops at whole seconds and gives 09:08:07.
  const double time = EncodeTime(9, 8, 7, 65);
  // Separators in a literal are fixed, with day before month, so 6 May is 06.05.2024 even with a
  // slash set. Texts arrive quoted, while an enumeration value is given bare and LocateCondition
  // puts the quotes around it.
  struct Case {
    const char16_t* field;
    Variant value;
    const char16_t* literal;
  } cases[] = {{u"Nev", Variant(u"O'Brien"), u"'O''Brien'"},
               {u"OK", Variant(true), u"True"},
               {u"OK", Variant(false), u"False"},
               {u"N", Variant(42), u"42"},
               {u"Datum", Variant::OfDate(day), u"06.05.2024"},
               {u"Ido", Variant::OfDate(time), u"09:08:07"},
               {u"Fajta", Variant(u"sima"), u"sima"}};
  for (const Case& c : cases)
    EXPECT_EQ(t->VariantToSqlLiteral(c.value, t->FieldByName(c.field)), c.literal) << rtl::toUtf8(c.field);
  // An enumeration value's apostrophe is doubled like a text's.
  EXPECT_EQ(t->LocateCondition(u"Fajta", Variant(u"O'Neill"), {}), u" Fajta = 'O''Neill'");
  fs = saved;
}

TEST_F(DataSetNavigation, LocateOnDatesTimesAndEnumerationsFindsTheRecord) {
  fill(workRows(5));
  auto t = table();
  t->Open();
  // Record 3 is the row with N = 2, the one row where these three columns are not null.
  t->SetRecNo(3);
  t->Edit();
  t->FieldByName(u"Datum")->SetAsDateTime(EncodeDate(2024, 5, 6));
  // Whole seconds, since the time literal of a search carries no milliseconds.
  t->FieldByName(u"Ido")->SetAsDateTime(EncodeTime(9, 8, 7, 0));
  t->FieldByName(u"Fajta")->SetAsString(u"O'Neill");
  t->Post();
  TFormatSettings& fs = FormatSettings();
  const TFormatSettings saved = fs;
  fs.DateSeparator = u'/';
  fs.TimeSeparator = u'-';
  for (const char16_t* field : {u"Datum", u"Ido", u"Fajta"}) {
    // Moves off the record to be found, so a hit cannot come from already standing there.
    t->First();
    // The conversion to String makes this a comparison of contents; two char16_t pointers would
    // compare as addresses.
    const Variant v = field == String(u"Fajta") ? Variant(u"O'Neill")
                      : field == String(u"Datum") ? Variant::OfDate(EncodeDate(2024, 5, 6))
                                                  : Variant::OfDate(EncodeTime(9, 8, 7, 0));
    EXPECT_TRUE(t->Locate(field, v, {})) << rtl::toUtf8(field);
    EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 2) << rtl::toUtf8(field);
  }
  fs = saved;
}

// The Find methods use the stored filter text without switching filtering on. With twelve rows the
// matches are N = 1, 4, 7 and 10.
TEST_F(DataSetNavigation, FindFirstAndFindNextWalkTheFilterTextUnfiltered) {
  fill(workRows(12));
  auto t = table();
  t->Open();
  t->SetFilter(u"ISZ = '987654321'");
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 1);
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 4);
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 10);
  // Past the last match the call answers false and stays on 10, from where FindPrior goes back to
  // 7.
  EXPECT_FALSE(t->FindNext());
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 10);
  EXPECT_TRUE(t->FindPrior());
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 7);
  EXPECT_FALSE(t->Filtered());
}

TEST_F(DataSetNavigation, SelectionsMarkRecordsAndShowThemWhenActivated) {
  fill(workRows(12));
  auto t = table();
  t->Open();
  // Selections hold record numbers, one above N. This marks records 1, 4, 7 and 10, the next call
  // adds record 2, and removing N > 6 drops record 10.
  t->AddToSelection(u"ISZ = '123456789'");
  t->AddToSelection(2);
  t->RemoveFromSelection(u"N > 6");
  EXPECT_TRUE(t->IsSelected(1));
  EXPECT_TRUE(t->IsSelected(2));
  EXPECT_FALSE(t->IsSelected(3));
  EXPECT_FALSE(t->IsSelected(10));
  t->RemoveFromSelection(1);
  EXPECT_FALSE(t->IsSelected(1));
  // Records 2, 4 and 7 are left at this point; N < 5 drops record 7, so N = 1 and N = 3 are shown
  // once the selection is active.
  t->IntersectSelection(u"N < 5");
  t->ActivateSelection();
  EXPECT_TRUE(t->Filtered());
  std::vector<int> shown = numbers(*t);
  // The order in which a selection shows its records is not part of the check.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<int>{1, 3}));
  t->SetFiltered(false);
  t->ClearSelection();
  EXPECT_FALSE(t->IsSelected(2));
}

}  // namespace

namespace {

// The record numbers of the rows a grid's window shows, read as the grid paints them.
std::vector<std::int32_t> windowRecords(TVuvTable& T, TDataLink& Grid) {
  std::vector<std::int32_t> rows;
  // Reading a window row makes it the active one, so the active row is remembered and set again at
  // the end; otherwise the dataset would stay on the window's last row.
  const int active = Grid.ActiveRecord();
  for (int i = 0; i < Grid.RecordCount(); ++i) {
    Grid.SetActiveRecord(i);
    rows.push_back(T.RecordNo());
  }
  Grid.SetActiveRecord(active);
  return rows;
}

// Reads the bookmark's four bytes as a record number. The caller has to check the size first,
// because an empty bookmark has nothing to copy.
std::int32_t bookmarkRecord(const TBookmark& B) {
  std::int32_t r = 0;
  std::memcpy(&r, B.data(), 4);
  return r;
}

}  // namespace

// The parameter says whether a second process changes the table during the walk.
class DataSetGridWalk : public DataSetNavigation, public ::testing::WithParamInterface<bool> {};

TEST_P(DataSetGridWalk, PagesOfTwentyToTheEndAndBackKeepNumbersBookmarksAndTheActiveRecord) {
  const bool busy = GetParam();
  fill(workRows(1000));
  auto t = table();
  t->Open();
  TDataSource source(nullptr);
  source.SetDataSet(t.get());
  TDataLink grid;
  grid.SetDataSource(&source);
  // The window is as long as the step of the walk, so every MoveBy(20) has to bring in a new page
  // of rows.
  grid.SetBufferCount(20);
  std::unique_ptr<HelperProcess> other;
  if (busy) {
    other = std::make_unique<HelperProcess>();
    ASSERT_EQ(other->call("dbopen " + dir_.string()).substr(0, 2), "ok");
    ASSERT_EQ(other->call("cursor Munka").substr(0, 2), "ok");
  }
  // Count the rows the other process has deleted and appended; the final record count is worked
  // out from them.
  int nextDeleted = 0, appended = 0;
  // Another workstation appends a row and deletes one well behind the window (the heap
  // moves its last record into the gap, so the rows from the window on keep their places).
  auto otherWorks = [&] {
    if (!busy) return;
    // The number at the end starts from 5000, clear of the 0 to 999 that workRows wrote.
    ASSERT_EQ(other->call("dbappend Munka 2 X 2024.06.01 False Uj " + std::to_string(5000 + appended++)).substr(0, 2),
              "ok");
    // The row with N = nextDeleted stands at record nextDeleted + 1, and it must lie over 30
    // records behind the cursor, further than a window of 20 reaches. At record 41 the first row
    // may go (1 < 11), at record 21 none may. On the way back the shrinking distance ends the
    // deletions.
    if (nextDeleted + 1 < t->RecNo() - 30) {
      ASSERT_EQ(other->call("dbdelete Munka 6 " + std::to_string(nextDeleted++)).substr(0, 2), "ok");
    }
    // Its changes written and its idle locks lowered, as its unlock thread would.
    ASSERT_EQ(other->call("cursorunlock").substr(0, 2), "ok");
  };
  // Checks that the current record, its bookmark, its numbers and the window all agree, then goes
  // to the bookmark and expects the same record again. A failed ASSERT leaves this lambda only,
  // and the walk goes on.
  auto consistent = [&](const std::string& Where) {
    SCOPED_TRACE(Where);
    const TBookmark b = t->GetBookmark();
    ASSERT_EQ(b.size(), 4u);
    const std::int32_t recNo = t->RecNo();
    const int n = t->FieldByName(u"N")->AsInteger();
    EXPECT_EQ(recNo, bookmarkRecord(b));
    EXPECT_EQ(t->RecordNo(), bookmarkRecord(b));
    const std::vector<std::int32_t> rows = windowRecords(*t, grid);
    // The window must show neighbouring records with no gap and no row twice.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], rows[i - 1] + 1);
    EXPECT_EQ(rows[static_cast<std::size_t>(grid.ActiveRecord())], recNo);
    t->GotoBookmark(b);
    EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), n);
    EXPECT_EQ(t->RecNo(), recNo);
  };
  t->First();
  int expected = 1;
  consistent("first");
  // (Going to a bookmark clears the end marks, so they are read right after each move.)
  bool end = false;
  // Walks by pages and adds up what MoveBy says it moved. Alone, the cursor stands on 1, 21, 41 up
  // to 981, and the last step moves just 19, to 1000.
  for (int step = 0; !end; ++step) {
    otherWorks();
    const int moved = t->MoveBy(20);
    end = t->Eof();
    expected += moved;
    EXPECT_EQ(t->RecNo(), expected);
    consistent("forward " + std::to_string(step));
    // Keeps a walk that never reaches the end from running forever; 1000 rows need about 50 steps.
    ASSERT_LT(step, 100);
  }
  // The count is the table as it is now; going to the last record brings in what the other
  // workstation did since the walk's last step, so the last record is the count's.
  t->Last();
  // Read anew instead of added up, since Last may land on rows appended after the final step.
  expected = t->RecNo();
  EXPECT_EQ(expected, t->RecordCount());
  consistent("last");
  for (int step = 0; !t->Bof(); ++step) {
    otherWorks();
    const int moved = t->MoveBy(-20);
    // Taken before the check, whose GotoBookmark clears the mark, so the loop ends by this copy
    // and not by its own condition.
    const bool start = t->Bof();
    expected += moved;
    EXPECT_EQ(t->RecNo(), expected);
    consistent("back " + std::to_string(step));
    if (start) break;
    ASSERT_LT(step, 100);
  }
  EXPECT_EQ(t->RecNo(), 1);
  if (busy) {
    // Proves that the other process really did delete during the walk, so the busy run tested
    // something.
    EXPECT_GT(nextDeleted, 10);
    t->Refresh();
    EXPECT_EQ(t->RecordCount(), 1000 + appended - nextDeleted);
  }
}

INSTANTIATE_TEST_SUITE_P(AloneAndBesideAnotherWorkstation, DataSetGridWalk, ::testing::Values(false, true));

// Works on a table that is never opened: the word comes from the method set on the component and
// the options passed in. Each case fixes the whole word for one pair of the two.
TEST_F(DataSetNavigation, TheFilterModeWordFollowsTheMethodAndTheOptions) {
  auto t = table();
  struct Case {
    client::TVuvFilterMethod method;
    TFilterOptions options;
    int mode;
  } cases[] = {{client::tfeIncremental, TFilterOptions{foCaseInsensitive}, 0x7F},
               {client::tfeDefault, TFilterOptions{}, 0x61},
               {client::tfeStatic, TFilterOptions{foNoPartialCompare}, 0x41},
               {client::tfeAuto, TFilterOptions{foCaseInsensitive, foNoPartialCompare}, 0x51}};
  for (const Case& c : cases) {
    t->SetFilterMethod(c.method);
    EXPECT_EQ(t->CursorFilterMode(c.options), c.mode) << c.mode;
  }
}
