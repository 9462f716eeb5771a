// The dataset component over a real table: its record buffer layout, the database it finds
// or makes, field definitions read from the table, and every column type written through
// the fields and read back after the dataset was closed and opened again.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvRecordCodec.h"
#include "platform/rtl/DateUtils.h"
#include "tests/engine/client/ComponentFixture.h"

using namespace comptest;
using client::TVuvDatabase;

namespace {

// Runs the action and hands back its error text in UTF-8, so a refusal can be compared with
// EXPECT_EQ. Only exceptions of the Exception family are caught; another type passes through and
// fails the test by itself.
std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  // An action that was expected to fail but did not yields this text, which then shows up in the
  // failed comparison.
  return "no exception";
}

// Passed as the last element of a column's description. A column described without it cannot be
// null: Kotelezo reports Required, while the record id column Azon is read-only and does not.
constexpr std::uint16_t kNullable = 0x20;

// Prepares the tables and one open database named Iktato. The tests' datasets attach to it by that
// name, so the database has to be open before open() is called.
class DataSetFields : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    // A partner is identified by its name: links show it and are found by it.
    makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1, u"Nev"}, {u"Nev", ctString, 30, u"", kNullable}},
              {{u"ByNev", u"Nev", false}});
    // One column per type under test. For the time columns the number after the type is the
    // precision (2, 3 or 4), for the enumeration the text lists its values, and for the link it
    // names the target table. Kotelezo is the only text column that refuses null.
    makeTable("Minden.tdbt", {{u"Azon", ctRecordId, 1},
                              {u"Szoveg", ctString, 20, u"", kNullable},
                              {u"Szeles", ctWideString, 20, u"", kNullable},
                              {u"Kicsi", ctSmallInt, 0, u"", kNullable},
                              {u"Bajt", ctByte, 0, u"", kNullable},
                              {u"Egesz", ctInteger, 0, u"", kNullable},
                              {u"Nagy", ctBigInt, 0, u"", kNullable},
                              {u"Valos", ctFloat, 2, u"", kNullable},
                              {u"Logikai", ctBoolean, 0, u"", kNullable},
                              {u"Datum", ctDate, 0, u"", kNullable},
                              {u"Perc", ctTime, 2, u"", kNullable},
                              {u"Mp", ctTime, 3, u"", kNullable},
                              {u"Ezred", ctTime, 4, u"", kNullable},
                              {u"Belyeg", ctTimeStamp, 0, u"", kNullable},
                              {u"Fajta", ctEnum, 0, u"egy,ketto,harom", kNullable},
                              {u"Kuldo", ctLink, 4, u"Partner", kNullable},
                              {u"Azonosito", ctGuid, 0, u"", kNullable},
                              {u"Kotelezo", ctString, 10}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
  }
  // The datasets are locals of the test bodies, so they are already destroyed when the database is
  // freed here.
  void TearDown() override { db_.reset(); }

  // Opens a table through the fixture's database. The dataset takes the table's name as its own,
  // and error messages begin with it, as in "Minden: Dataset not in edit or insert mode".
  std::unique_ptr<TableDataSet> open(const String& Table) {
    auto ds = std::make_unique<TableDataSet>();
    ds->SetName(Table);
    ds->SetDatabaseName(u"Iktato");
    ds->TableName = Table;
    ds->Open();
    return ds;
  }
  // Appends a partner through a dataset; its record id.
  std::int32_t addPartner(const String& Name) {
    auto p = open(u"Partner");
    p->Append();
    p->FieldByName(u"Nev")->SetAsString(Name);
    p->Post();
    // The engine assigns the record id, so it is read back from the table. This relies on the
    // record just appended being the last one.
    p->Last();
    return p->FieldByName(u"Azon")->AsInteger();
  }
  TField* field(TableDataSet& Ds, const char16_t* Name) { return Ds.FieldByName(Name); }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(DataSetFields, FieldDefinitionsFromTheTable) {
  auto ds = open(u"Minden");
  client::TVuvFieldDefs& defs = ds->FieldDefsVuv();
  // One definition for each column of Minden, the record id included.
  ASSERT_EQ(defs.Count(), 18);
  // Expected values for one column. A size of 0 means that the size is not compared, as for Azon
  // and Bajt. The 38 of the GUID column is the length of its text: 32 hexadecimal digits, 4
  // hyphens and 2 braces.
  struct Case {
    const char16_t* name;
    client::TVuvDataType type;
    TFieldType fieldType;
    int size;
    bool required;
  } cases[] = {{u"Azon", client::dtAutoInc, ftAutoInc, 0, false},
               {u"Szoveg", client::dtString, ftString, 20, false},
               {u"Szeles", client::dtWideString, ftWideString, 20, false},
               {u"Bajt", client::dtByte, ftSmallint, 0, false},
               {u"Fajta", client::dtEnum, ftWideString, 40, false},
               {u"Kuldo", client::dtLink, ftWideString, 255, false},
               {u"Azonosito", client::dtGuid, ftGuid, 38, false},
               {u"Kotelezo", client::dtString, ftString, 10, true}};
  for (const Case& c : cases) {
    client::TVuvFieldDef* def = defs.Find(c.name);
    ASSERT_NE(def, nullptr) << rtl::toUtf8(c.name);
    EXPECT_EQ(def->DataTypeVuv(), c.type) << rtl::toUtf8(c.name);
    EXPECT_EQ(def->DataType(), c.fieldType) << rtl::toUtf8(c.name);
    if (c.size > 0) {
      EXPECT_EQ(def->Size(), c.size) << rtl::toUtf8(c.name);
    }
    EXPECT_EQ(def->Required(), c.required) << rtl::toUtf8(c.name);
    // Definitions just read from the table have not been renumbered, so both numbers agree.
    EXPECT_EQ(def->FieldNo(), def->InitialFieldNo());
    EXPECT_GT(def->BufSize(), 0) << rtl::toUtf8(c.name);
  }
  EXPECT_EQ(defs.Find(u"Fajta")->Specification(), u"egy,ketto,harom");
  EXPECT_EQ(defs.Find(u"Kuldo")->Specification(), u"Partner");
  EXPECT_TRUE(defs.Find(u"Azon")->Attributes().Contains(faReadonly));
  // The precision comes from the number given when the column was made, here 3.
  EXPECT_EQ(defs.Find(u"Mp")->Precision(), 3);
  EXPECT_EQ(ds->FieldCount(), 18);
  EXPECT_EQ(ds->Version(), u"6.1.8/8.1.2");
}

TEST_F(DataSetFields, EveryTypeWrittenAndReadBackAfterReopening) {
  // The partner must exist before the link is written, because the link column looks its text up
  // among the partners' names.
  const std::int32_t partner = addPartner(u"Kovács Ödön");
  // Pairs the write of a value with the check made after reopening, so both halves of a column's
  // round trip stand together.
  struct Case {
    const char16_t* field;
    std::function<void(TField*)> write;
    std::function<void(TField*)> check;
  };
  // The values reach past narrower types: 200 does not fit a signed byte, and 9000000000123 does
  // not fit 32 bits. Dates and -12.5 are compared as doubles, while times allow 1e-9 of a day,
  // about 0.09 ms, which is still less than the smallest step of one millisecond.
  const std::vector<Case> cases = {
      {u"Szoveg", [](TField* f) { f->SetAsString(u"tűzőgép ŐŰ"); },
       [](TField* f) { EXPECT_EQ(f->AsString(), u"tűzőgép ŐŰ"); }},
      {u"Szeles", [](TField* f) { f->SetAsString(u"Ωmega ∑ őű"); },
       [](TField* f) { EXPECT_EQ(f->AsString(), u"Ωmega ∑ őű"); }},
      {u"Kicsi", [](TField* f) { f->SetAsInteger(-1234); }, [](TField* f) { EXPECT_EQ(f->AsInteger(), -1234); }},
      {u"Bajt", [](TField* f) { f->SetAsInteger(200); }, [](TField* f) { EXPECT_EQ(f->AsInteger(), 200); }},
      {u"Egesz", [](TField* f) { f->SetAsInteger(-2000000000); },
       [](TField* f) { EXPECT_EQ(f->AsInteger(), -2000000000); }},
      {u"Nagy", [](TField* f) { f->SetAsLargeInt(9000000000123LL); },
       [](TField* f) { EXPECT_EQ(f->AsLargeInt(), 9000000000123LL); }},
      {u"Valos", [](TField* f) { f->SetAsFloat(-12.5); }, [](TField* f) { EXPECT_DOUBLE_EQ(f->AsFloat(), -12.5); }},
      {u"Logikai", [](TField* f) { f->SetAsBoolean(true); }, [](TField* f) { EXPECT_TRUE(f->AsBoolean()); }},
      {u"Datum", [](TField* f) { f->SetAsDateTime(EncodeDate(2026, 12, 13)); },
       [](TField* f) { EXPECT_DOUBLE_EQ(f->AsDateTime(), EncodeDate(2026, 12, 13)); }},
      {u"Ezred", [](TField* f) { f->SetAsDateTime(EncodeTime(12, 34, 56, 789)); },
       [](TField* f) { EXPECT_NEAR(f->AsDateTime(), EncodeTime(12, 34, 56, 789), 1e-9); }},
      {u"Belyeg", [](TField* f) { f->SetAsDateTime(EncodeDate(2026, 2, 28) + EncodeTime(23, 59, 58, 5)); },
       [](TField* f) { EXPECT_NEAR(f->AsDateTime(), EncodeDate(2026, 2, 28) + EncodeTime(23, 59, 58, 5), 1e-9); }},
      {u"Fajta", [](TField* f) { f->SetAsString(u"ketto"); }, [](TField* f) { EXPECT_EQ(f->AsString(), u"ketto"); }},
      {u"Kuldo", [](TField* f) { f->SetAsString(u"Kovács Ödön"); },
       [](TField* f) { EXPECT_EQ(f->AsString(), u"Kovács Ödön"); }},
      {u"Azonosito", [](TField* f) { f->SetAsString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"); },
       [](TField* f) { EXPECT_EQ(f->AsString(), u"{01234567-89AB-CDEF-0123-456789ABCDEF}"); }},
      {u"Kotelezo", [](TField* f) { f->SetAsString(u""); },
       [](TField* f) {
         // An empty text written to a column is a value and not a null, so both are checked.
         EXPECT_FALSE(f->IsNull());
         EXPECT_EQ(f->AsString(), u"");
       }},
  };
  {
    auto ds = open(u"Minden");
    ds->Append();
    // All the values go into a single record, so a write that spilled into a neighbouring column
    // would show up in that column's check.
    for (const Case& c : cases) c.write(field(*ds, c.field));
    ds->Post();
    // Closing drops the record buffers, so the checks below see what the table stored and not what
    // the fields were given.
    ds->Close();
    // Every field but those written stays null.
    ds->Open();
    ds->First();
    ASSERT_FALSE(ds->Eof());
    for (const Case& c : cases) {
      SCOPED_TRACE(rtl::toUtf8(c.field));
      EXPECT_FALSE(field(*ds, c.field)->IsNull());
      c.check(field(*ds, c.field));
    }
    // Besides the record id, which the engine fills, these are the only columns without a case
    // above.
    for (const char16_t* untouched : {u"Perc", u"Mp"}) EXPECT_TRUE(field(*ds, untouched)->IsNull());
    // The link column holds the partner's record id.
    std::int32_t id = 0;
    const client::TVuvFieldDef* kuldo = ds->FieldDefsVuv().Find(u"Kuldo");
    // Reads the column straight from the record buffer, because the field itself answers with the
    // partner's name and not with the id.
    ReadLinkField(ds->ActiveBuf(), kuldo->BufPosition(), true, id);
    EXPECT_EQ(id, partner);
  }
}

TEST_F(DataSetFields, EightBitTextIsStoredInTheSystemAnsiCodePage) {
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Szoveg")->SetAsString(u"őű");
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  const client::TVuvFieldDef* def = ds->FieldDefsVuv().Find(u"Szoveg");
  AnsiString stored;
  // Goes past the field, which would convert the bytes back to UTF-16. The definition supplies
  // position, size and the null byte option, so the reader uses the column's real layout.
  ASSERT_TRUE(ReadAnsiStringField(ds->ActiveBuf(), def->BufPosition(), def->BufSize(), 6,
                                  (def->Options() & client::TVuvFieldDef::kOptionNullByte) != 0, stored));
  // One byte per letter: ő is 0xF5 and ű is 0xFB, as in code page 1250. The expected bytes are
  // fixed, so the test presumes a system code page that places the two letters there.
  EXPECT_EQ(stored, std::string("\xF5\xFB"));
  ds->Cancel();
}

// Texts a text field is given: empty, plain, accented, at and over the field's size, with a
// null character inside, and characters outside the field's code page.
const std::vector<String>& textCases() {
  // Chosen for a field of 20 characters: the fourth text fills it exactly and the fifth, with 25,
  // must be cut. The text with a zero is joined from pieces because a plain literal would end at
  // the zero when converted to a String. U+1F600 takes two UTF-16 units.
  static const std::vector<String> cases = {u"",
                                            u"abc",
                                            u"árvíztűrő tükör",
                                            u"12345678901234567890",
                                            u"1234567890123456789012345",
                                            String(u"ab") + u'\0' + u"cd",
                                            u"a\u4E2D\U0001F600b",
                                            u"\u0151\u0171\u20AC"};
  return cases;
}

TEST_F(DataSetFields, ATextWrittenStraightIntoTheRecordEqualsTheConvertedCopysWrite) {
  // A text field without a check of its own writes its text into the record directly; one
  // with a check goes through the converted copy. Both store the same bytes for every text:
  // short, empty, accented, exactly the field's size, longer (cut), with a zero character
  // (cut there), and with characters the code page lacks.
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  TField* f = field(*ds, u"Szoveg");
  const client::TVuvFieldDef* def = ds->FieldDefsVuv().Find(u"Szoveg");
  const bool nullByte = (def->Options() & client::TVuvFieldDef::kOptionNullByte) != 0;
  // Returns the bytes the record holds for the field and reports through Assigned whether the
  // field has a value, so an empty text can be told from a null.
  auto stored = [&](bool& Assigned) {
    AnsiString bytes;
    Assigned = ReadAnsiStringField(ds->ActiveBuf(), def->BufPosition(), def->BufSize(), 6, nullByte, bytes);
    return bytes;
  };
  int changes = 0;
  f->OnChange = [&](TField*) { ++changes; };
  for (const String& text : textCases()) {
    const std::string name = rtl::toUtf8(text);
    // Without a handler the field takes the direct path. Setting even an empty handler further
    // down is enough to switch it to the converted copy.
    f->OnValidate = nullptr;
    // Removes the previous text, so a write that did nothing could not pass with old bytes. The
    // change counter is read only after this, which leaves a possible event of Clear out of the
    // count.
    f->Clear();
    const int before = changes;
    f->SetAsString(text);
    EXPECT_EQ(changes, before + 1) << name;
    bool directAssigned = false;
    const AnsiString direct = stored(directAssigned);
    f->OnValidate = [](TField*) {};
    f->Clear();
    f->SetAsString(text);
    bool copyAssigned = false;
    const AnsiString copy = stored(copyAssigned);
    // Holds for the empty text too: it is stored as an assigned value.
    EXPECT_TRUE(directAssigned) << name;
    EXPECT_EQ(directAssigned, copyAssigned) << name;
    EXPECT_EQ(direct, copy) << name;
    // The limit counts stored bytes: the text of 25 characters leaves at most 20.
    EXPECT_LE(direct.size(), 20u) << name;
  }
  f->OnValidate = nullptr;
  // The handler is gone again, so this shows that the direct path also respects the read-only
  // setting.
  f->SetReadOnly(true);
  EXPECT_EQ(message([&] { f->SetAsString(u"y"); }), "Field 'Szoveg' cannot be modified");
  f->SetReadOnly(false);
  ds->Cancel();
}

TEST_F(DataSetFields, ATextReadInPlaceEqualsTheGeneralReadAndAValidationReadsTheNewValue) {
  // A text field without a check of its own reads its text from the record in place; one with
  // a check reads the field's copy. Both answer the same text for every stored text, and a
  // null value as an empty text.
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  TField* f = field(*ds, u"Szoveg");
  for (const String& text : textCases()) {
    const std::string name = rtl::toUtf8(text);
    f->OnValidate = nullptr;
    // The text is stored once and then read twice. Only the handler changes between the reads, so
    // a difference could come only from the way of reading.
    f->SetAsString(text);
    const String inPlace = f->AsString();
    f->OnValidate = [](TField*) {};
    const String general = f->AsString();
    EXPECT_EQ(inPlace, general) << name;
    EXPECT_LE(inPlace.size(), 20u) << name;
  }
  f->OnValidate = nullptr;
  f->SetAsString(u"abc");
  EXPECT_EQ(f->AsString(), u"abc");
  f->Clear();
  EXPECT_TRUE(f->IsNull());
  EXPECT_EQ(f->AsString(), u"");
  // While its check runs, the field answers the value being set, not the one stored.
  f->SetAsString(u"régi");
  String seen;
  // The handler reads the field from inside its own check, when the record still holds "régi".
  f->OnValidate = [&](TField* F) { seen = F->AsString(); };
  f->SetAsString(u"új");
  EXPECT_EQ(seen, u"új");
  f->OnValidate = nullptr;
  EXPECT_EQ(f->AsString(), u"új");
  ds->Cancel();
}

TEST_F(DataSetFields, AValueOfFixedSizeWrittenInOneStepEqualsTheGeneralWrite) {
  // A whole number, number, date or Boolean written by a field without a check of its own
  // goes into the record in one step; a field with a check takes the general write. Both
  // leave the same bytes, make the new record modified and run the field's change event once.
  auto ds = open(u"Minden");
  // An empty text means that no fixed text is expected, as for the date; the two paths are still
  // compared with each other. The expected text of Valos is made by FloatToStr, so it uses the
  // same decimal separator as that function.
  struct Case {
    const char16_t* name;
    std::function<void(TField*)> write;
    String text;
  };
  const Case cases[] = {
      {u"Kicsi", [](TField* F) { F->SetAsInteger(-1234); }, u"-1234"},
      {u"Bajt", [](TField* F) { F->SetAsInteger(200); }, u"200"},
      {u"Egesz", [](TField* F) { F->SetAsInteger(-123456789); }, u"-123456789"},
      {u"Nagy", [](TField* F) { F->SetAsLargeInt(1234567890123LL); }, u"1234567890123"},
      {u"Valos", [](TField* F) { F->SetAsFloat(12.25); }, FloatToStr(12.25)},
      {u"Logikai", [](TField* F) { F->SetAsBoolean(true); }, u"True"},
      {u"Logikai", [](TField* F) { F->SetAsBoolean(false); }, u"False"},
      {u"Datum", [](TField* F) { F->SetAsDateTime(EncodeDate(2026, 12, 15)); }, u""},
  };
  for (const Case& c : cases) {
    const std::string name = rtl::toUtf8(c.name);
    TField* f = field(*ds, c.name);
    const client::TVuvFieldDef* def = ds->FieldDefsVuv().Find(c.name);
    ASSERT_NE(def, nullptr) << name;
    // Asks for the active buffer on each call instead of keeping a pointer, because the bytes are
    // read again after Cancel and another Append.
    auto bytes = [&] {
      const std::uint8_t* at = ds->ActiveBuf() + def->BufPosition();
      return std::vector<std::uint8_t>(at, at + def->BufSize());
    };
    int changes = 0, validations = 0;
    f->OnChange = [&](TField*) { ++changes; };
    f->OnValidate = nullptr;
    ds->Append();
    // The bytes of the untouched column in a new record. They serve as the baseline for both
    // paths.
    const std::vector<std::uint8_t> empty = bytes();
    EXPECT_FALSE(ds->Modified()) << name;
    c.write(f);
    EXPECT_EQ(changes, 1) << name;
    EXPECT_TRUE(ds->Modified()) << name;
    EXPECT_FALSE(f->IsNull()) << name;
    const std::vector<std::uint8_t> direct = bytes();
    // This also holds for the case that writes False, so an assigned False differs from a null in
    // the stored bytes.
    EXPECT_NE(direct, empty) << name;
    const String directText = f->AsString();
    if (!c.text.empty()) {
      EXPECT_EQ(directText, c.text) << name;
    }
    // The second path gets a new record of its own. Only then can Modified start as false and the
    // column start from the same bytes.
    ds->Cancel();
    f->OnValidate = [&](TField*) { ++validations; };
    ds->Append();
    EXPECT_EQ(bytes(), empty) << name;
    c.write(f);
    EXPECT_EQ(validations, 1) << name;
    // One event from each path, so Cancel, Append and the check itself added none.
    EXPECT_EQ(changes, 2) << name;
    EXPECT_TRUE(ds->Modified()) << name;
    EXPECT_EQ(bytes(), direct) << name;
    EXPECT_EQ(f->AsString(), directText) << name;
    ds->Cancel();
    // Both handlers refer to counters that live only for this pass of the loop. They must be
    // removed here, since the field lives on and would otherwise call them after the counters are
    // gone.
    f->OnValidate = nullptr;
    f->OnChange = nullptr;
  }
  ds->Append();
  TField* egesz = field(*ds, u"Egesz");
  egesz->SetAsInteger(7);
  egesz->SetReadOnly(true);
  EXPECT_EQ(message([&] { egesz->SetAsInteger(5); }), "Field 'Egesz' cannot be modified");
  egesz->SetReadOnly(false);
  EXPECT_EQ(egesz->AsInteger(), 7);
  ds->Cancel();
  // Cancel ended the insertion, so the dataset is browsing and the one-step write has to be
  // refused as well.
  EXPECT_EQ(message([&] { egesz->SetAsInteger(5); }), "Minden: Dataset not in edit or insert mode");
  // Each appended record was cancelled and none was posted.
  EXPECT_EQ(ds->RecordCount(), 0);
}

TEST_F(DataSetFields, AByteFillsTheWholeSmallIntegerBuffer) {
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Bajt")->SetAsInteger(200);
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  // A byte column is read through a small integer field of two bytes. Starting with 0xFF shows
  // whether the high byte is written: if it stayed 0xFF, the value 200 (0x00C8) would read as
  // 0xFFC8, which is -56.
  std::uint8_t buffer[2] = {0xFF, 0xFF};
  ASSERT_TRUE(ds->GetFieldData(field(*ds, u"Bajt"), buffer));
  EXPECT_EQ(buffer[0], 200);
  EXPECT_EQ(buffer[1], 0);
  ds->Cancel();
}

TEST_F(DataSetFields, NullAgainstEmptyStringAndTheRequiredField) {
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Szoveg")->SetAsString(u"");
  field(*ds, u"Szeles")->SetAsString(u"valami");
  // Writing first and clearing afterwards shows that Clear takes an assigned value back to null,
  // and not merely that an untouched column is null.
  field(*ds, u"Szeles")->Clear();
  // The refusal comes at the assignment itself and does not wait for Post.
  EXPECT_EQ(message([&] { field(*ds, u"Kotelezo")->Clear(); }), "Field 'Kotelezo' must have a value");
  field(*ds, u"Kotelezo")->SetAsString(u"k");
  ds->Post();
  ds->Close();
  ds->Open();
  ds->First();
  EXPECT_FALSE(field(*ds, u"Szoveg")->IsNull());
  EXPECT_TRUE(field(*ds, u"Szeles")->IsNull());
  EXPECT_EQ(field(*ds, u"Kotelezo")->AsString(), u"k");
  // A column that cannot be null starts as an assigned empty text in a new record.
  ds->Append();
  EXPECT_FALSE(field(*ds, u"Kotelezo")->IsNull());
  EXPECT_TRUE(field(*ds, u"Szoveg")->IsNull());
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 1);
}

TEST_F(DataSetFields, ADateOfPackedZeroReadsAsNoValue) {
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  // Writing a real date first shows that the column counts as assigned, so the null seen below can
  // come only from the packed value 0.
  field(*ds, u"Datum")->SetAsDateTime(EncodeDate(2000, 1, 1));
  EXPECT_FALSE(field(*ds, u"Datum")->IsNull());
  const client::TVuvFieldDef* def = ds->FieldDefsVuv().Find(u"Datum");
  const bool nullByte = (def->Options() & client::TVuvFieldDef::kOptionNullByte) != 0;
  // Assigned, and the packed date 0.
  WriteInt32Field(ds->ActiveBuf(), def->BufPosition(), def->BufSize(), 6, nullByte, false, 0);
  EXPECT_TRUE(field(*ds, u"Datum")->IsNull());
  ds->Cancel();
}

TEST_F(DataSetFields, TimesAreRoundedToTheirPrecision) {
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  // Expected values are milliseconds since midnight. With precision 3, 10:00:00.499 falls to
  // 36000000 and .500 rises to 36001000. With precision 2, 08:29:30 rises to 08:30, which is
  // 30600000. A time that rounds up to 24:00 wraps to 0, as 23:59:59.950 does. Precision 4 keeps
  // each millisecond.
  struct Case {
    const char16_t* field;
    int h, m, s, ms;
    std::int32_t stored;
  } cases[] = {{u"Mp", 23, 59, 59, 950, 0},         {u"Mp", 10, 0, 0, 499, 36000000},
               {u"Mp", 10, 0, 0, 500, 36001000},    {u"Perc", 23, 59, 59, 900, 0},
               {u"Perc", 8, 29, 29, 999, 30540000}, {u"Perc", 8, 29, 30, 0, 30600000},
               {u"Ezred", 23, 59, 59, 999, 86399999}};
  for (const Case& c : cases) {
    TField* f = field(*ds, c.field);
    f->SetAsDateTime(EncodeTime(c.h, c.m, c.s, c.ms));
    // Starts at -1 because 0 is an expected result, so a read that wrote nothing would be noticed.
    std::int32_t ms = -1;
    ASSERT_TRUE(f->GetData(&ms));
    EXPECT_EQ(ms, c.stored) << rtl::toUtf8(c.field) << " " << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
  }
  ds->Cancel();
}

TEST_F(DataSetFields, ATimeOfAPrecisionWithoutRoundingIsRefused) {
  auto ds = open(u"Minden");
  // The engine makes time columns of precision 2 to 4; a definition given precision 1 (hours)
  // has no rounding and is refused.
  ds->FieldDefsVuv().Find(u"Perc")->SetPrecision(1);
  ds->Append();
  EXPECT_EQ(message([&] { field(*ds, u"Perc")->SetAsDateTime(EncodeTime(10, 0, 0, 0)); }),
            "This precision is not allowed for a ZuzudEV time field");
  // The refused write left nothing behind in the record.
  EXPECT_TRUE(field(*ds, u"Perc")->IsNull());
  ds->Cancel();
}

TEST_F(DataSetFields, ALinkTextLongerThanTheFieldIsCutAtItsLimit) {
  makeTable("Hosszu.tdbt", {{u"Azon", ctRecordId, 1, u"Nev"}, {u"Nev", ctString, 400, u"", kNullable}});
  makeTable("Hivatkozo.tdbt", {{u"Azon", ctRecordId, 1}, {u"Mire", ctLink, 4, u"Hosszu", kNullable}});
  // 304 characters: they fit the target's column of 400 but not the 255 of a link's text.
  const String longName = String(300, u'ő') + u"vége";
  {
    auto target = open(u"Hosszu");
    target->Append();
    target->FieldByName(u"Nev")->SetAsString(longName);
    target->Post();
  }
  auto ds = open(u"Hivatkozo");
  ds->Append();
  // The handler answers with record 1, the only record of Hosszu, whatever text is asked. The long
  // name therefore never has to be typed into the link field.
  ds->OnResolveLink = [](TObject*, std::int32_t, const String&, std::int32_t& RecordId, bool& Cancel) {
    RecordId = 1;
    Cancel = false;
  };
  field(*ds, u"Mire")->SetAsString(u"az első");
  ds->Post();
  ds->First();
  EXPECT_EQ(field(*ds, u"Mire")->AsString(), longName.substr(0, 255));
  // A buffer of the field's size plus its end mark: nothing is written past it.
  std::vector<char16_t> buffer(300, u'#');
  ASSERT_TRUE(ds->GetFieldData(field(*ds, u"Mire"), buffer.data()));
  EXPECT_EQ(buffer[255], u'\0');
  EXPECT_EQ(buffer[256], u'#');
}

TEST_F(DataSetFields, ARelationColumnReadsItsLinksCutAtItsLimit) {
  makeTable("Cimke.tdbt", {{u"Azon", ctRecordId, 1, u"Szoveg"}, {u"Szoveg", ctString, 400, u"", kNullable}});
  makeTable("Irat.tdbt", {{u"Azon", ctRecordId, 1}, {u"Cimkek", ctRelation, 4, u"Cimke", kNullable}});
  // The links of a relation column are kept in a table of their own, with one link to the owning
  // record and one to the label.
  makeTable("Irat!rel_Cimkek.tdbt", {{u"O-Irat", ctLink, 4, u"Irat"}, {u"R-Cimke", ctLink, 4, u"Cimke"}});
  // Labels: two short ones, then 40 of 250 characters each (a link text stays within 255).
  std::vector<String> labels = {u"sürgős", u"titkos"};
  // 246 letters and a four-digit number make 250 characters, and the number keeps the labels
  // distinct.
  for (int i = 0; i < 40; ++i) labels.push_back(String(246, u'ű') + IntToStr(1000 + i));
  {
    auto cimke = open(u"Cimke");
    for (const String& l : labels) {
      cimke->Append();
      cimke->FieldByName(u"Szoveg")->SetAsString(l);
      cimke->Post();
    }
  }
  auto ds = open(u"Irat");
  for (int record = 0; record < 2; ++record) {
    ds->Append();
    ds->Post();
  }
  // The first record links the two short labels, the second all of them.
  auto link = [&](int Count) {
    const std::int32_t owner = ds->FieldByName(u"Azon")->AsInteger();
    const std::int16_t rel = VuvTableCreateRelTable(ds->Handle(), ds->ActiveBuf(), u"Cimkek");
    ASSERT_GT(rel, 0);
    for (int i = 1; i <= Count; ++i) ASSERT_EQ(VuvTableChangeRelEntry(rel, owner, 0, i), 0);
    // Releases the relation table's handle opened above; the links stay in the table and are read
    // after the dataset is reopened.
    VuvTableDelete(rel);
  };
  ds->First();
  link(2);
  ds->Next();
  link(static_cast<int>(labels.size()));
  // The links were written past the dataset, so it is opened again to read them afresh.
  ds->Close();
  ds->Open();
  ds->First();
  TField* cimkek = field(*ds, u"Cimkek");
  EXPECT_EQ(cimkek->AsString(), u"sürgős/titkos");
  ds->Next();
  String all;
  for (const String& l : labels) all += (all.empty() ? u"" : u"/") + l;
  // Makes sure there is something to cut: 13 characters for the two short labels and 40 times 251
  // for the others, with their separators, give 10053.
  ASSERT_GT(all.size(), 8192u);
  const String read = cimkek->AsString();
  EXPECT_EQ(read.size(), 8192u);
  // Compared inside EXPECT_TRUE, so a failure does not print two texts of 8192 characters.
  EXPECT_TRUE(read == all.substr(0, 8192));
  std::vector<char16_t> buffer(8300, u'#');
  ASSERT_TRUE(ds->GetFieldData(cimkek, buffer.data()));
  EXPECT_EQ(buffer[8192], u'\0');
  EXPECT_EQ(buffer[8193], u'#');
}

TEST_F(DataSetFields, AnEnumerationValueNotAmongTheValuesIsRefusedQuoted) {
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Fajta")->SetAsString(u"harom");
  // A refused value raises before the record is touched, so the value set above is still there to
  // be read.
  EXPECT_EQ(message([&] { field(*ds, u"Fajta")->SetAsString(u"negy"); }),
            "'negy' is not a valid enumeration value for this field");
  // The field keeps its value; an empty text is null.
  EXPECT_EQ(field(*ds, u"Fajta")->AsString(), u"harom");
  field(*ds, u"Fajta")->SetAsString(u"");
  EXPECT_TRUE(field(*ds, u"Fajta")->IsNull());
  ds->Cancel();
}

TEST_F(DataSetFields, WriteErrorsFailAbortOrAreSkipped) {
  auto ds = open(u"Minden");
  ds->Append();
  TField* fajta = field(*ds, u"Fajta");
  fajta->SetAsString(u"egy");
  // The handler copies this variable into Action, so one handler serves all three answers by
  // changing the variable between the writes.
  TDataAction answer = daFail;
  int calls = 0;
  ds->OnWriteFieldError = [&](TObject* Sender, TField* Field, Exception& E, TDataAction& Action) {
    EXPECT_EQ(Sender, ds.get());
    EXPECT_EQ(Field, fajta);
    EXPECT_EQ(rtl::toUtf8(E.Message()), "'negy' is not a valid enumeration value for this field");
    // The action arrives as daFail on each call, so the answer given the time before is not
    // carried over.
    EXPECT_EQ(Action, daFail);
    ++calls;
    Action = answer;
  };
  EXPECT_THROW(fajta->SetAsString(u"negy"), EDatabaseError);
  answer = daAbort;
  EXPECT_THROW(fajta->SetAsString(u"negy"), EAbort);
  answer = daRetry;
  // With daRetry the write is dropped without an exception. It is not tried again either, as the
  // count of three calls for three writes shows.
  EXPECT_NO_THROW(fajta->SetAsString(u"negy"));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(fajta->AsString(), u"egy");
  ds->Cancel();
}

TEST_F(DataSetFields, LinksReadTheirTextAndResolveTexts) {
  const std::int32_t kept = addPartner(u"Marad");
  // Added last on purpose: further down, Last() has to find this partner in order to delete it.
  const std::int32_t gone = addPartner(u"Eltunik");
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  TField* kuldo = field(*ds, u"Kuldo");
  // A text that matches no record and no handler: the text and the field are named.
  try {
    // No handler is set yet, so the lookup by name is the only way to resolve the text, and it
    // finds nothing.
    kuldo->SetAsString(u"Senki");
    FAIL() << "resolved";
  } catch (const EConvertError& E) {
    EXPECT_EQ(rtl::toUtf8(E.Message()), "\"Senki\" is no valid entry for field \"Kuldo\"");
  }
  // A handler supplies the record.
  String asked;
  ds->OnResolveLink = [&](TObject*, std::int32_t FieldNo, const String& Text, std::int32_t& RecordId, bool& Cancel) {
    EXPECT_EQ(FieldNo, field(*ds, u"Kuldo")->FieldNo());
    asked = Text;
    RecordId = kept;
    Cancel = false;
  };
  kuldo->SetAsString(u"valaki");
  EXPECT_EQ(asked, u"valaki");
  // The field shows the name of the record the handler chose, not the text that was assigned.
  EXPECT_EQ(kuldo->AsString(), u"Marad");
  // This name exists, so it is found without the handler's choice. Had the handler decided, the
  // field would read "Marad".
  kuldo->SetAsString(u"Eltunik");
  EXPECT_EQ(kuldo->AsString(), u"Eltunik");
  ds->Post();
  ds->Close();
  {
    auto p = open(u"Partner");
    p->Last();
    ASSERT_EQ(p->FieldByName(u"Azon")->AsInteger(), gone);
    p->Delete();
  }
  ds->Open();
  ds->First();
  // A link whose record is gone keeps the id and shows it in parentheses instead of a name.
  EXPECT_EQ(field(*ds, u"Kuldo")->AsString(), u"(" + IntToStr(gone) + u")");
}

TEST_F(DataSetFields, ACalculatedFieldAnswersOnlyInItsStates) {
  auto ds = std::make_unique<TableDataSet>();
  ds->SetDatabaseName(u"Iktato");
  ds->TableName = u"Minden";
  // The definitions are read before opening, so that the table's fields can be created by hand
  // next to the calculated one, which must be in place when the dataset opens.
  ds->FieldDefs().Update();
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs().Items(i)->CreateField(ds.get());
  auto* calc = new TIntegerField(ds.get());
  calc->SetFieldName(u"Dupla");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(ds.get());
  // Computes twice Egesz, so the 21 stored below gives 42.
  ds->OnCalcFields = [](TDataSet* D) { D->FieldByName(u"Dupla")->SetAsInteger(D->FieldByName(u"Egesz")->AsInteger() * 2); };
  ds->Open();
  ds->Append();
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  field(*ds, u"Egesz")->SetAsInteger(21);
  ds->Post();
  ds->First();
  EXPECT_EQ(calc->AsInteger(), 42);
  bool nullWhileFiltering = false;
  int offered = 0;
  ds->SetOnFilterRecord([&](TDataSet*, bool& Accept) {
    ++offered;
    // No calculation has run for the record offered to the filter, so the calculated field answers
    // null here. Outside the filter it gives 42 again.
    nullWhileFiltering = calc->IsNull();
    Accept = true;
  });
  ds->SetFiltered(true);
  ds->First();
  // Without this check the next one could fail merely because the handler was never called.
  EXPECT_GT(offered, 0);
  EXPECT_TRUE(nullWhileFiltering);
  EXPECT_EQ(calc->AsInteger(), 42);
}

TEST_F(DataSetFields, TheRecordInformationAfterGetRecord) {
  addPartner(u"Elso");
  addPartner(u"Masodik");
  auto ds = open(u"Partner");
  // Behind the record's own bytes come a blob cache slot of 4 bytes, a relations slot of 4 bytes
  // and 16 bytes of record information, 24 together. Code that moves one of these offsets has to
  // keep the others in step.
  EXPECT_EQ(ds->RecBufSize(), ds->BlobCacheOfs() + 24);
  EXPECT_EQ(ds->RelationsOfs(), ds->BlobCacheOfs() + 4);
  EXPECT_EQ(ds->RecInfoOfs(), ds->BlobCacheOfs() + 8);
  EXPECT_EQ(ds->BlobCacheOfs(), ds->RecordSize());
  ds->First();
  ds->Next();
  TRecordBuffer b = ds->ActiveBuf();
  const int info = ds->RecInfoOfs();
  std::int32_t sequence, recordNo;
  // Copied with memcpy because the offset depends on the record's size, so the number need not be
  // aligned in the buffer.
  std::memcpy(&sequence, b + info + client::TVuvDataSet::kRecInfoSequenceNo, 4);
  std::memcpy(&recordNo, b + info + client::TVuvDataSet::kRecInfoRecordNo, 4);
  EXPECT_EQ(sequence, 0);  // computed when RecNo is asked
  EXPECT_EQ(b[info + client::TVuvDataSet::kRecInfoBookmarkFlag], bfCurrent);
  EXPECT_EQ(recordNo, 2);
  EXPECT_EQ(b[info + client::TVuvDataSet::kRecInfoDeleted], 0);
  std::int32_t blobSlot, relationSlot;
  std::memcpy(&blobSlot, b + ds->BlobCacheOfs(), 4);
  std::memcpy(&relationSlot, b + ds->RelationsOfs(), 4);
  // -1 marks a slot without an entry: no blob or relation of this record has been read.
  EXPECT_EQ(blobSlot, -1);
  EXPECT_EQ(relationSlot, -1);
  EXPECT_EQ(ds->RecNo(), 2);
  // Asking for RecNo has written the number into the buffer, so the earlier copy is out of date
  // and is taken again.
  std::memcpy(&sequence, b + info + client::TVuvDataSet::kRecInfoSequenceNo, 4);
  EXPECT_EQ(sequence, 2);
  EXPECT_EQ(ds->RecordNo(), 2);
  EXPECT_EQ(ds->FieldByName(u"Nev")->AsString(), u"Masodik");
  // The bookmark is the record number.
  TBookmark mark = ds->GetBookmark();
  ds->First();
  ds->GotoBookmark(mark);
  EXPECT_EQ(ds->FieldByName(u"Nev")->AsString(), u"Masodik");
  // A record the engine removes is marked in the buffers that hold it.
  VuvTableDeleteRecord(ds->Handle());
  EXPECT_EQ(ds->ActiveBuf()[info + client::TVuvDataSet::kRecInfoDeleted], 1);
  EXPECT_EQ(message([&] { ds->Edit(); }), "Partner: This record has been deleted");
}

TEST_F(DataSetFields, FieldsRefuseWritingOutsideEditing) {
  auto ds = open(u"Minden");
  ds->Append();
  field(*ds, u"Kotelezo")->SetAsString(u"x");
  ds->Post();
  EXPECT_EQ(message([&] { field(*ds, u"Szoveg")->SetAsString(u"y"); }),
            "Minden: Dataset not in edit or insert mode");
  ds->Edit();
  // The record id column stays closed even while the dataset is in edit mode.
  EXPECT_EQ(message([&] { field(*ds, u"Azon")->SetAsInteger(5); }), "Field 'Azon' cannot be modified");
  ds->Cancel();
}

// ---- The database a dataset finds or makes ------------------------------------------------------------------

class DataSetDatabase : public ComponentFixture {};

TEST_F(DataSetDatabase, AnAutomaticDatabaseLivesAsLongAsItsDataSets) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30, u"", kNullable}});
  // The two datasets write the directory with different endings, "\" and "/". Both are trimmed to
  // the same name, and that is how the second dataset finds the database the first one made.
  const String name = u16(dir_) + u"\\";
  TableDataSet first, second;
  first.SetDatabaseName(name);
  EXPECT_EQ(first.DatabaseName(), u16(dir_));
  first.TableName = u"Partner";
  second.SetDatabaseName(u16(dir_) + u"/");
  second.TableName = u"Partner";
  first.Open();
  TVuvDatabase* db = first.AttachedDatabase();
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Automatic());
  EXPECT_EQ(db->Location(), u16(dir_));
  EXPECT_EQ(db->DatabaseName(), u16(dir_));
  EXPECT_EQ(first.GetDatabaseLocation(), u16(dir_));
  second.Open();
  EXPECT_EQ(second.AttachedDatabase(), db);
  EXPECT_EQ(db->DataSetCount(), 2);
  first.Close();
  // Closing detaches the dataset, but the database stays connected for the one that is still open.
  EXPECT_EQ(first.AttachedDatabase(), nullptr);
  EXPECT_EQ(db->DataSetCount(), 1);
  EXPECT_TRUE(db->Connected());
  // From here on db points to a freed object, so the check below searches the list by name and
  // does not touch the pointer. The list itself may be null.
  second.Close();
  // Freed with its last dataset: nothing of that name is left.
  client::TVuvDatabaseList* list = client::DatabaseList();
  for (int i = 0; list != nullptr && i < list->Count(); ++i) EXPECT_NE(list->GetItem(i)->DatabaseName(), u16(dir_));
}

TEST_F(DataSetDatabase, ANamedDatabaseIsFoundWithoutRegardToCase) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}});
  // The component name differs from the database name, which shows that the dataset finds it by
  // the database name.
  TVuvDatabase db(nullptr, u"VuvDatabase1");
  db.SetDatabaseName(u"Iktato");
  db.SetLocation(u16(dir_));
  TableDataSet ds;
  ds.SetDatabaseName(u"IKTATO");
  ds.TableName = u"Partner";
  ds.Open();
  EXPECT_EQ(ds.AttachedDatabase(), &db);
  EXPECT_TRUE(db.Connected());
  // Disconnecting closes the dataset.
  db.Close();
  EXPECT_FALSE(ds.Active());
  TVuvDatabase twin(nullptr, u"Iker");
  // Differs from the first name only in case. Since names are compared without case, two databases
  // now match, and opening is refused instead of picking one of them.
  twin.SetDatabaseName(u"iktato");
  TableDataSet other;
  other.SetDatabaseName(u"Iktato");
  other.TableName = u"Partner";
  EXPECT_EQ(message([&] { other.Open(); }), "Database name \"Iktato\" is not unique");
}

TEST_F(DataSetDatabase, ADatasetOutlivesItsDatabase) {
  makeTable("Partner.tdbt", {{u"Azon", ctRecordId, 1}});
  TableDataSet ds;
  {
    // Has only a component name and no database name of its own, and the dataset still finds it as
    // "Rovid".
    TVuvDatabase db(nullptr, u"Rovid");
    db.SetLocation(u16(dir_));
    ds.SetDatabaseName(u"Rovid");
    ds.TableName = u"Partner";
    ds.Open();
  }
  // The database's destructor closed and detached the dataset, so no pointer to the destroyed
  // object remains in it.
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.AttachedDatabase(), nullptr);
}

}  // namespace
