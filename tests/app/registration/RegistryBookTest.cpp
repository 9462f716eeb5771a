// A registry book's four tables: made with their fields and indexes, named from a stem drawn
// at random and never taken twice, opened in the four registration components.

#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "app/registration/RegistryBook.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/support/TestWorkDir.h"

namespace {

using namespace client;

// Covers the five storage types the book tables are checked for. A specification field of another
// type becomes ftUnknown, so the comparison in the table test fails on it unless the opened field
// reports ftUnknown too.
TFieldType fieldTypeOf(client::TVuvDataType Type) {
  switch (Type) {
    case dtString: return ftString;
    case dtFloat: return ftFloat;
    case dtBoolean: return ftBoolean;
    case dtMemo: return ftMemo;
    case dtBlob: return ftBlob;
    default: return ftUnknown;
  }
}

// Accepts eleven letters out of kStemLetters, an underscore and a number from 0 to 998 without
// leading zeros. "WAbcdefghij_17" passes: the bar is at 11 and the rest is "17". "WAbcdefghij_017"
// and "WAbcdefghij_999" are refused.
bool isStem(const String& Stem) {
  const std::size_t bar = Stem.find(u'_');
  // find gives the first underscore, or npos when there is none, so this one test also refuses
  // short strings and guarantees that the indexing below and substr(12) stay within the stem.
  if (bar != 11) return false;
  for (std::size_t i = 0; i < 11; ++i) {
    if (String(kStemLetters).find(Stem[i]) == String::npos) return false;
  }
  const String number = Stem.substr(12);
  // The length is limited before the conversion at the end, so StrToInt sees one to three digits
  // and cannot overflow.
  if (number.empty() || number.size() > 3) return false;
  // A lone "0" is a valid number; "07" is not, so each number has one spelling.
  if (number.size() > 1 && number[0] == u'0') return false;
  for (char16_t c : number) {
    if (c < u'0' || c > u'9') return false;
  }
  return StrToInt(number) <= 998;
}

// Gives each test a database folder and an open database named VuvDatabase1. Table components
// reach it through that name, not through the db pointer, so SetUp, table() and the calls under
// test must all use the same name.
class RegistryBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::testDir("book_") / "database";
    std::filesystem::create_directories(folder);
    db = std::make_unique<TVuvDatabase>(nullptr);
    db->SetDatabaseName(u"VuvDatabase1");
    db->SetLocation(String(folder.u16string()));
    db->Open();
  }
  void TearDown() override { db.reset(); }

  // Returns a closed component bound to the database and the table name; the caller opens it or
  // creates the table with it. It has no owner component, so the unique_ptr alone frees it.
  std::unique_ptr<TVuvTable> table(const String& Name) {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetDatabaseName(u"VuvDatabase1");
    t->SetTableName(Name);
    return t;
  }

  // The file holds one byte and is no real table: it is enough for checks that look only at file
  // names, and must not be opened as a table.
  void touch(const String& Name) { std::ofstream(folder / std::u16string(Name)) << "x"; }

  std::filesystem::path folder;
  std::unique_ptr<TVuvDatabase> db;
};

TEST_F(RegistryBookTest, TheFourTablesAreMadeWithTheirFieldsAndIndexes) {
  const String stem = u"WAbcdefghij_17";
  std::vector<String> errors;
  CreateBookTables(u"VuvDatabase1", stem, [&](const String& m) { errors.push_back(m); });
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(BookTables().size(), 4u);
  // The counts are written out here instead of being taken from BookTables(), so a field dropped
  // from the specification is noticed even though the created table would still agree with it. An
  // unknown suffix makes at() throw and fails the test.
  const std::map<String, std::size_t> fieldCounts = {{u"_Ikt", 41}, {u"_Ikt_tet", 5}, {u"_Ikt_all", 9}, {u"_Ikt_ball", 5}};
  std::size_t indexes = 0;
  for (const TBookTable& spec : BookTables()) {
    SCOPED_TRACE(rtl::toUtf8(spec.Suffix));
    EXPECT_TRUE(std::filesystem::exists(folder / std::u16string(stem + spec.Suffix + u".tdbt")));
    auto t = table(stem + spec.Suffix);
    t->Open();
    EXPECT_EQ(t->Collation(), u"Hungarian");
    // Both sizes are asserted, not merely expected, because the loop below uses one index for the
    // table's fields and for spec.Fields.
    ASSERT_EQ(t->FieldCount(), static_cast<int>(fieldCounts.at(spec.Suffix)));
    ASSERT_EQ(spec.Fields.size(), fieldCounts.at(spec.Suffix));
    for (int i = 0; i < t->FieldCount(); ++i) {
      TField* field = t->Fields().Fields(i);
      EXPECT_EQ(field->FieldName(), spec.Fields[i].Name);
      EXPECT_EQ(field->DataType(), fieldTypeOf(spec.Fields[i].Type)) << rtl::toUtf8(spec.Fields[i].Name);
      // Only string fields have their size compared with the specification; for the other types
      // the name and the type are checked.
      if (spec.Fields[i].Type == dtString) {
        EXPECT_EQ(field->Size(), spec.Fields[i].Size) << rtl::toUtf8(spec.Fields[i].Name);
      }
    }
    t->IndexDefs().Update();
    // An index carries the name of the single field it covers, so the same text is looked up as
    // the name and expected as the field list. None may be unique, since a registration number can
    // occur in several rows.
    for (const char16_t* index : spec.Indexes) {
      TIndexDef* def = t->IndexDefs().Find(index);
      ASSERT_NE(def, nullptr) << rtl::toUtf8(index);
      EXPECT_EQ(def->Fields(), index);
      EXPECT_FALSE(def->Options().Contains(ixUnique));
      EXPECT_FALSE(def->Options().Contains(ixDescending));
    }
    indexes += spec.Indexes.size();
  }
  EXPECT_EQ(indexes, 19u);
  EXPECT_TRUE(AllBookFilesExist(folder, stem));
  EXPECT_TRUE(AnyBookFileExists(folder, stem));
}

TEST_F(RegistryBookTest, RegistrationsAreFoundByTheirIndexesAndKeysRepeat) {
  const String stem = u"ABCDEFGHIJK_0";
  CreateBookTables(u"VuvDatabase1", stem, {});
  auto ikt = table(stem + u"_Ikt");
  ikt->Open();
  // The keys go in out of order and one of them twice, so sorting and repeated keys are both
  // exercised. FOSZ takes the first character of the key: 2, 1, 1.
  for (const String& isz : {String(u"2/2024"), String(u"1/2024"), String(u"1/2024")}) {
    ikt->Append();
    ikt->FieldByName(u"ISZ")->SetAsString(isz);
    ikt->FieldByName(u"FOSZ")->SetAsFloat(StrToInt(isz.substr(0, 1)));
    ikt->FieldByName(u"CIM")->SetAsString(u"Árvíztűrő tükörfúrógép");
    ikt->FieldByName(u"STORNO")->SetAsBoolean(false);
    ikt->Post();
  }
  ikt->SetIndexName(u"ISZ");
  ikt->First();
  EXPECT_EQ(ikt->FieldByName(u"ISZ")->AsString(), u"1/2024");
  EXPECT_EQ(ikt->RecordCount(), 3);
  // FindKey searches the current index, so its one value is matched against ISZ, which was chosen
  // above.
  EXPECT_TRUE(ikt->FindKey({Variant(String(u"2/2024"))}));
  EXPECT_EQ(ikt->FieldByName(u"CIM")->AsString(), u"Árvíztűrő tükörfúrógép");
  // Under this index the rows run 1, 1, 2, so the last one must hold 2, although that row was
  // entered first.
  ikt->SetIndexName(u"FOSZ");
  ikt->Last();
  EXPECT_EQ(ikt->FieldByName(u"FOSZ")->AsInteger(), 2);
}

TEST_F(RegistryBookTest, AFailedTableIsReportedAndTheOthersAreStillMade) {
  const String stem = u"ZZZZZZZZZZZ_998";
  // A table of that name already stands: its creation fails, the three others are made.
  auto old = table(stem + u"_Ikt_tet");
  // The field X marks the older table. Finding it again at the end shows that the failed creation
  // did not replace what stood there.
  old->FieldDefsVuv().Add(u"X", dtString, 5);
  old->CreateTable();
  std::vector<String> errors;
  CreateBookTables(u"VuvDatabase1", stem, [&](const String& m) { errors.push_back(m); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].empty());
  for (const char16_t* suffix : {u"_Ikt", u"_Ikt_all", u"_Ikt_ball"}) {
    auto t = table(stem + suffix);
    EXPECT_NO_THROW(t->Open()) << rtl::toUtf8(suffix);
  }
  auto tet = table(stem + u"_Ikt_tet");
  tet->Open();
  EXPECT_NE(tet->FindField(u"X"), nullptr);
}

TEST(BookStemTest, StemsHaveTheirShapeAndAreDistinct) {
  std::set<String> stems;
  std::set<char16_t> letters;
  bool sawShort = false;
  // With an even draw, 33000 letters give each of the 50 about 660 hits, so a letter missing from
  // the set points to the drawing and not to chance. Lengths run from 13 to 15: eleven letters,
  // the bar and one to three digits.
  for (int i = 0; i < 3000; ++i) {
    const String stem = DrawBookStem();
    ASSERT_TRUE(isStem(stem)) << rtl::toUtf8(stem);
    EXPECT_GE(stem.size(), 13u);
    EXPECT_LE(stem.size(), 15u);
    sawShort = sawShort || stem.size() < 15;
    for (std::size_t k = 0; k < 11; ++k) letters.insert(stem[k]);
    stems.insert(stem);
  }
  EXPECT_EQ(stems.size(), 3000u);
  EXPECT_EQ(letters.size(), 50u);  // every letter of the table is drawn, no other
  EXPECT_TRUE(sawShort);
  EXPECT_EQ(String(kStemLetters).size(), 50u);
}

TEST_F(RegistryBookTest, AStemARowOrAFileHoldsIsDrawnAgain) {
  DrawBookStem();  // the random source is seeded from the kernel once, before this
  // The same seed replays the same stems. The three drawn here are therefore the candidates
  // DrawFreeBookStem meets, in this order, each time the seed is set to 4711 again.
  SetRandSeed(4711);
  const String first = DrawBookStem();
  const String second = DrawBookStem();
  const String third = DrawBookStem();

  struct Case {
    const char* what;
    bool rowHasFirst;
    String fileOfFirst;  // empty: none
    String expected;
  };
  // File names must be compared without regard to case: on a case-sensitive file system, a plain
  // lookup of the stem as drawn would miss this lower-case file.
  const String lower = AnsiLowerCase(first);
  const std::vector<Case> cases = {
      {"nothing holds it", false, u"", first},
      {"a row has it", true, u"", second},
      {"its registrations file exists", false, first + u"_Ikt.tdbt", second},
      {"its items file exists in other case", false, lower + u"_ikt_tet.tdbt", second},
      {"its stored files file exists", false, first + u"_Ikt_ball.tdbt", second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied for each case, or a file left by the case before would rule out the
    // first stem again.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (!c.fileOfFirst.empty()) touch(c.fileOfFirst);
    SetRandSeed(4711);
    std::vector<String> asked;
    const String got = DrawFreeBookStem(
        [&](const String& s) {
          asked.push_back(s);
          return c.rowHasFirst && s == first;
        },
        folder);
    EXPECT_EQ(got, c.expected);
    // Whatever holds the first stem, the row check must have been asked about it before any other,
    // which shows that the replay started at the same place.
    EXPECT_EQ(asked.front(), first);
  }
  // A row for the first stem and a file of the second: the third is taken.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The cases above use the other three suffixes; with this one, a file of each of the four tables
  // has ruled out a stem.
  touch(second + u"_Ikt_all.tdbt");
  SetRandSeed(4711);
  EXPECT_EQ(DrawFreeBookStem([&](const String& s) { return s == first; }, folder), third);
}

TEST_F(RegistryBookTest, TheFourComponentsOpenOnABookWithIndexISZ) {
  const String one = u"AAAAAAAAAAA_1";
  const String two = u"BBBBBBBBBBB_2";
  CreateBookTables(u"VuvDatabase1", one, {});
  CreateBookTables(u"VuvDatabase1", two, {});
  // A registration with one item in the second book.
  {
    auto ikt = table(two + u"_Ikt");
    ikt->Open();
    ikt->Append();
    ikt->FieldByName(u"ISZ")->SetAsString(u"1/2024");
    ikt->Post();
    auto tet = table(two + u"_Ikt_tet");
    tet->Open();
    tet->Append();
    tet->FieldByName(u"ISZ")->SetAsString(u"1/2024");
    tet->FieldByName(u"A")->SetAsString(u"melléklet");
    tet->Post();
  }
  auto ikt = table(u"");
  auto all = table(u"");
  auto ball = table(u"");
  auto tet = table(u"");
  TDataSource dsr(nullptr);
  dsr.SetDataSet(ikt.get());
  // The three detail tables follow the current row of ikt through ISZ, so their record counts
  // below are those of one registration, not of the whole table.
  for (TVuvTable* detail : {all.get(), ball.get(), tet.get()}) {
    detail->SetMasterSource(&dsr);
    detail->SetMasterFields(u"ISZ");
  }
  // The four parameters have the same type, so swapped arguments would compile; the name checks
  // that follow catch them.
  OpenBookTables(*ikt, *all, *ball, *tet, one);
  EXPECT_EQ(ikt->TableName(), one + u"_Ikt");
  EXPECT_EQ(all->TableName(), one + u"_Ikt_all");
  EXPECT_EQ(ball->TableName(), one + u"_Ikt_ball");
  EXPECT_EQ(tet->TableName(), one + u"_Ikt_tet");
  for (TVuvTable* t : {ikt.get(), all.get(), ball.get(), tet.get()}) {
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(t->IndexName(), u"ISZ");
  }
  EXPECT_EQ(ikt->RecordCount(), 0);

  // The components are still open on the first book here, so the call has to move them to another
  // one. The counts 1, 1 and 0 can only come from the second book, as the first has no rows.
  OpenBookTables(*ikt, *all, *ball, *tet, two);
  EXPECT_EQ(tet->TableName(), two + u"_Ikt_tet");
  EXPECT_EQ(ikt->RecordCount(), 1);
  EXPECT_EQ(tet->RecordCount(), 1);
  EXPECT_EQ(tet->FieldByName(u"A")->AsString(), u"melléklet");
  EXPECT_EQ(all->RecordCount(), 0);

  // A book whose table is missing: the components are closed and the error reaches the caller.
  EXPECT_THROW(OpenBookTables(*ikt, *all, *ball, *tet, u"CCCCCCCCCCC_3"), EDatabaseError);
  EXPECT_FALSE(ikt->Active());
}

}  // namespace
