// Typed field access, text conversions, values and the generic access of relations.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"
#include "platform/rtl/CodePages.h"
#include "tests/support/TestRelation.h"

namespace {

using tabletest::TestRelation;
using Bytes = std::vector<std::uint8_t>;

// Column numbers of the table with one column of each type.
enum Col : std::int16_t {
  // Numbering starts at 1 and must follow the order of the addColumn calls in everyType: cChar is
  // 1, cLink is 11, cLongString is 21. A column added in the middle there has to be added at the
  // same place here, or the tests address the wrong field.
  cChar = 1, cString, cSmallInt, cFloat, cByte, cBoolean, cDate, cMemo, cEnum, cRecordId, cLink, cBlob, cRelation,
  cTime, cInteger, cTimeStamp, cWide, cWideMemo, cBigInt, cGuid, cLongString,
  cTown = cLink
};

// A relation of a level with one column of each type, all nullable where the type may be.
std::unique_ptr<TestRelation> everyType(TVuvServices* services, std::int16_t level) {
  // The relation only keeps the services pointer it is given, so the caller's services object has
  // to live at least as long as the returned relation.
  auto r = std::make_unique<TestRelation>(services, level);
  auto add = [&](const String& name, const TVuvDataType* type) {
    // The level decides whether a type may be null. The nullable variant of the type and the
    // coNullable option are chosen together, so that a column's type and its options agree.
    const bool nullable = TVuvColumnDef::MayBeNullable(type->ColumnType(), level);
    r->addColumn(name, nullable ? type->GetNullableType(true) : type, nullable ? coNullable : 0);
  };
  add(u"Char", TVuvDataType::GetDataType(ctChar, true, level));
  r->addColumn(TVuvColumnDef::CreateStringColumnDef(u"Name", TVuvDataType::GetStringType(ctString, true, 20, u"ZuzudEV", level),
                                                    coNullable, String()));
  add(u"Small", TVuvDataType::GetDataType(ctSmallInt, true, level));
  add(u"Price", TVuvDataType::GetFloatType(ctFloat, true, 2, level));
  add(u"Age", TVuvDataType::GetDataType(ctByte, true, level));
  add(u"Done", TVuvDataType::GetDataType(ctBoolean, true, level));
  add(u"Day", TVuvDataType::GetDateTimeType(ctDate, true, 0, level));
  add(u"Note", TVuvDataType::GetStringType(ctMemo, true, 0, u"ZuzudEV", level));
  r->addColumn(std::make_unique<TVuvEnumColumnDef>(u"Colour", u"Red,Green,Blue", coNullable, level));
  // Added without coNullable and with a type that is not nullable. PutValue relies on this when it
  // expects -47 for a null in this column.
  r->addColumn(u"Id", TVuvDataType::GetDataType(ctRecordId, false, level), 0);
  add(u"Town", TVuvDataType::GetDataType(ctLink, true, level));
  add(u"Picture", TVuvDataType::GetDataType(ctBlob, true, level));
  r->addColumn(u"Items", TVuvDataType::GetDataType(ctRelation, false, level), 0);
  add(u"At", TVuvDataType::GetDateTimeType(ctTime, true, 3, level));
  add(u"Count", TVuvDataType::GetDataType(ctInteger, true, level));
  add(u"Stamp", TVuvDataType::GetDateTimeType(ctTimeStamp, true, 0, level));
  r->addColumn(TVuvColumnDef::CreateStringColumnDef(
      u"Title", TVuvDataType::GetStringType(ctWideString, true, 10, u"ZuzudEV", level), coNullable, String()));
  add(u"Text", TVuvDataType::GetStringType(ctWideMemo, true, 0, u"ZuzudEV", level));
  add(u"Big", TVuvDataType::GetDataType(ctBigInt, true, level));
  add(u"Key", TVuvDataType::GetDataType(ctGuid, true, level));
  r->addColumn(TVuvColumnDef::CreateStringColumnDef(
      u"Long", TVuvDataType::GetStringType(ctString, true, 300, u"ZuzudEV", level), coNullable, String()));
  // An EXPECT lets the helper go on after a failed open: the failure is recorded and the relation
  // is still returned, so later failures in the same test may stem from here.
  EXPECT_EQ(r->openOver(), 0);
  return r;
}

// Fixture run once per table level. Every test gets its own relation of all column types and one
// record buffer, and works on that buffer directly; only a test that calls append stores a record.
class FieldAccess : public ::testing::TestWithParam<std::int16_t> {
 protected:
  void SetUp() override {
    rel = everyType(&services, GetParam());
    rec = rel->newBuffer();
  }
  // Every byte outside the field stays as it was after Change.
  void expectOnlyField(std::int16_t FieldNo, const std::function<void()>& Change) {
    // The buffer is filled with a pattern instead of being created empty, so a setter has to write
    // its whole field itself, null marker included. Anything it leaves out stays 0xA5 and shows up
    // when the value is read back, while a write beside the field shows up in the comparison.
    std::memset(rec.data(), 0xA5, rec.size());
    Bytes before = rec;
    Change();
    const TVuvColumnDef* c = rel->GetColumnDef(FieldNo);
    for (std::size_t i = 0; i < rec.size(); ++i) {
      // The field covers the half-open range from Position to Position + Size, with Position
      // counted from 0 in the buffer. With Position 10 and Size 5, bytes 10 to 14 may change, and
      // bytes 9 and 15 must not.
      if (static_cast<std::int32_t>(i) < c->Position || static_cast<std::int32_t>(i) >= c->Position + c->Size) {
        // ASSERT leaves only this helper on the first foreign byte; the calling test carries on
        // with its next statement.
        ASSERT_EQ(rec[i], before[i]) << "byte " << i << " of field " << FieldNo;
      }
    }
  }
  // Declared before rel because members are destroyed in reverse order: the relation, which was
  // built with a pointer to services, goes first.
  TVuvServices services{1};
  std::unique_ptr<TestRelation> rel;
  Bytes rec;
};

TEST_P(FieldAccess, TypedGettersAndSettersRoundTrip) {
  const std::int16_t level = GetParam();
  std::uint8_t* b = rec.data();
  // Each case writes a value and its null through the setter and reads both back.
  struct Case {
    std::int16_t field;
    // The argument is passed on as the setter's last parameter: true writes null, false writes the
    // value.
    std::function<void(bool)> set;            // Undefined
    // Returns what the getter returned, true for a value and false for null, and puts the value
    // into the string as text so that all types can be compared alike.
    std::function<bool(std::string&)> get;    // the value read as text
    std::string expected;
  };
  // The bytes of D4 all differ, so the case for cGuid can compare D1 and the last byte (8) and
  // notice a shifted or shortened copy at either end.
  TGUID guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The time counts milliseconds of the day: 43200000 + 2040000 + 56789 = 45296789, which is
  // 12:34:56.789. The date is a leap day.
  const TVuvTimeStamp stamp{EncodePackedDate(2024, 2, 29), 12 * 3600000 + 34 * 60000 + 56789};
  // The lambdas capture b, guid and stamp by reference, so the table is usable only inside this
  // test. Two expected texts differ from a plain echo: the char column keeps just the first
  // character of "xyz", and the stamp is joined as date/time. The 280 characters for cLongString
  // exceed what a single length byte could count.
  std::vector<Case> cases{
      {cBoolean, [&](bool u) { rel->SetBoolean(b, cBoolean, true, u); },
       [&](std::string& s) { bool v = false; bool a = rel->GetBoolean(b, cBoolean, v); s = v ? "1" : "0"; return a; }, "1"},
      {cByte, [&](bool u) { rel->SetUInt8(b, cByte, 200, u); },
       [&](std::string& s) { std::uint8_t v = 0; bool a = rel->GetUInt8(b, cByte, v); s = std::to_string(v); return a; }, "200"},
      {cEnum, [&](bool u) { rel->SetUInt8(b, cEnum, 2, u); },
       [&](std::string& s) { std::uint8_t v = 0; bool a = rel->GetUInt8(b, cEnum, v); s = std::to_string(v); return a; }, "2"},
      {cSmallInt, [&](bool u) { rel->SetInt16(b, cSmallInt, -12345, u); },
       [&](std::string& s) { std::int16_t v = 0; bool a = rel->GetInt16(b, cSmallInt, v); s = std::to_string(v); return a; }, "-12345"},
      {cInteger, [&](bool u) { rel->SetInt32(b, cInteger, -2000000000, u); },
       [&](std::string& s) { std::int32_t v = 0; bool a = rel->GetInt32(b, cInteger, v); s = std::to_string(v); return a; }, "-2000000000"},
      {cDate, [&](bool u) { rel->SetInt32(b, cDate, EncodePackedDate(2001, 12, 31), u); },
       [&](std::string& s) { std::int32_t v = 0; bool a = rel->GetInt32(b, cDate, v); s = std::to_string(v); return a; },
       std::to_string(EncodePackedDate(2001, 12, 31))},
      {cMemo, [&](bool u) { rel->SetInt32(b, cMemo, 77, u); },
       [&](std::string& s) { std::int32_t v = 0; bool a = rel->GetInt32(b, cMemo, v); s = std::to_string(v); return a; }, "77"},
      {cBlob, [&](bool u) { rel->SetInt32(b, cBlob, 78, u); },
       [&](std::string& s) { std::int32_t v = 0; bool a = rel->GetInt32(b, cBlob, v); s = std::to_string(v); return a; }, "78"},
      {cWideMemo, [&](bool u) { rel->SetInt32(b, cWideMemo, 79, u); },
       [&](std::string& s) { std::int32_t v = 0; bool a = rel->GetInt32(b, cWideMemo, v); s = std::to_string(v); return a; }, "79"},
      {cBigInt, [&](bool u) { rel->SetInt64(b, cBigInt, -9000000000000000000LL, u); },
       [&](std::string& s) { std::int64_t v = 0; bool a = rel->GetInt64(b, cBigInt, v); s = std::to_string(v); return a; }, "-9000000000000000000"},
      {cFloat, [&](bool u) { rel->SetDouble(b, cFloat, -1.25, u); },
       [&](std::string& s) { double v = 0; bool a = rel->GetDouble(b, cFloat, v); s = std::to_string(v); return a; }, std::to_string(-1.25)},
      {cTime, [&](bool u) { rel->SetTicks(b, cTime, 5 * TicksPerHour + 123 * TicksPerMillisecond, u); },
       [&](std::string& s) { std::int64_t v = 0; bool a = rel->GetTicks(b, cTime, v); s = std::to_string(v); return a; },
       std::to_string(5 * TicksPerHour + 123 * TicksPerMillisecond)},
      {cTimeStamp, [&](bool u) { rel->SetTimeStamp(b, cTimeStamp, stamp, u); },
       [&](std::string& s) { TVuvTimeStamp v; bool a = rel->GetTimeStamp(b, cTimeStamp, v);
                             s = std::to_string(v.Date) + "/" + std::to_string(v.Time); return a; },
       std::to_string(stamp.Date) + "/" + std::to_string(stamp.Time)},
      {cLink, [&](bool u) { rel->SetLink(b, cLink, 4711, u); },
       [&](std::string& s) { std::int32_t v = 0; bool a = rel->GetLink(b, cLink, v); s = std::to_string(v); return a; }, "4711"},
      {cGuid, [&](bool u) { rel->SetGuid(b, cGuid, guid, u); },
       [&](std::string& s) { TGUID v{}; bool a = rel->GetGuid(b, cGuid, v); s = std::to_string(v.D1) + "," + std::to_string(v.D4[7]); return a; },
       std::to_string(guid.D1) + ",8"},
      {cChar, [&](bool u) { rel->SetAnsiString(b, cChar, "xyz", u); },
       [&](std::string& s) { AnsiString v; bool a = rel->GetAnsiString(b, cChar, v); s = v; return a; }, "x"},
      {cString, [&](bool u) { rel->SetAnsiString(b, cString, "Kovács", u); },
       [&](std::string& s) { AnsiString v; bool a = rel->GetAnsiString(b, cString, v); s = v; return a; }, "Kovács"},
      {cLongString, [&](bool u) { rel->SetAnsiString(b, cLongString, std::string(280, 'q'), u); },
       [&](std::string& s) { AnsiString v; bool a = rel->GetAnsiString(b, cLongString, v); s = v; return a; }, std::string(280, 'q')},
      {cWide, [&](bool u) { rel->SetWideString(b, cWide, u"Őrség", u); },
       [&](std::string& s) { String v; bool a = rel->GetWideString(b, cWide, v); s = rtl::toUtf8(v); return a; }, "Őrség"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " level " + std::to_string(level));
    // Reading back works on the buffer as expectOnlyField left it: pattern everywhere except in
    // the field just written. The null pass below refills the pattern first, so a null cannot be
    // mistaken for a leftover of the value.
    expectOnlyField(c.field, [&] { c.set(false); });
    std::string got;
    EXPECT_TRUE(c.get(got));
    EXPECT_EQ(got, c.expected);
    expectOnlyField(c.field, [&] { c.set(true); });
    const TVuvColumnDef* col = rel->GetColumnDef(c.field);
    // A type reads as null either through its null byte or, for the types listed here, through the
    // stored value itself, whether or not a null byte exists. For the others without a null byte
    // the result of reading after a null is left open, so it is not checked.
    const bool canBeNull = col->HasNullByte() || c.field == cDate || c.field == cMemo || c.field == cBlob ||
                           c.field == cWideMemo || c.field == cEnum || c.field == cTimeStamp;
    if (canBeNull) {
      EXPECT_FALSE(c.get(got));
    }
  }
  // A char column without text holds a blank.
  rel->SetAnsiString(b, cChar, "", false);
  AnsiString ch;
  EXPECT_TRUE(rel->GetAnsiString(b, cChar, ch));
  EXPECT_EQ(ch, " ");
  // Links are written without null byte; 0 reads as null only with the column's null flag.
  rel->SetLink(b, cLink, 0, false);
  // Starts at -1 so that the check for 0 shows the getter fills in the value even when it reports
  // null.
  std::int32_t link = -1;
  EXPECT_EQ(rel->GetLink(b, cLink, link), !rel->GetHasNullByte(cLink));
  EXPECT_EQ(link, 0);
}

// Pins the byte layout of a nullable integer, which the round trip cannot see: a getter and setter
// that both used the wrong place would still agree with each other.
TEST_P(FieldAccess, NullBytePlaceFollowsTheLevel) {
  const std::int16_t level = GetParam();
  const TVuvColumnDef* c = rel->GetColumnDef(cInteger);
  ASSERT_TRUE(c->HasNullByte());
  rel->SetInt32(rec.data(), cInteger, 0x01020304, false);
  const std::uint8_t* f = rec.data() + c->Position;
  // From level 6 the marker comes first and the value starts one byte later; below that the four
  // value bytes come first and the marker follows at f[4]. A marker of 1 means a value is present.
  // The 4 is the low byte of 0x01020304, so the value is stored in little-endian order.
  if (level >= 6) {
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[1], 4);
  } else {
    EXPECT_EQ(f[0], 4);
    EXPECT_EQ(f[4], 1);
  }
}

TEST_P(FieldAccess, BlockIndexesMemosAndBlobs) {
  std::uint8_t* b = rec.data();
  std::int32_t idx = -1;
  // A fresh record has block index 0, which stands for no data. The call still succeeds with 4 and
  // overwrites the -1.
  EXPECT_EQ(rel->GetBlockIdx(b, cMemo, idx), 4);
  EXPECT_EQ(idx, 0);
  // Preset to a text so that the check below proves that reading an empty memo clears the result
  // instead of leaving it alone.
  AnsiString memo = "x";
  EXPECT_EQ(rel->ReadMemoString(b, cMemo, memo, 100, false), 0);
  EXPECT_TRUE(memo.empty());
  EXPECT_EQ(rel->GetBlobLength(b, cBlob), 0);
  EXPECT_EQ(rel->GetBlobType(b, cBlob), 0);
  // Only the difference is checked, because the calls above may already have raised the counter.
  const int asksBefore = rel->memoLengthAsks;
  EXPECT_EQ(rel->GetMemoLength(b, cMemo), 0);
  EXPECT_EQ(rel->memoLengthAsks, asksBefore + 1);  // asked even without data
  ASSERT_EQ(rel->WriteMemoString(b, cMemo, "first memo"), 0);
  ASSERT_EQ(rel->WriteBlobData(b, cBlob, "blob bytes"), 0);
  EXPECT_EQ(rel->GetMemoLength(b, cMemo), 10);
  // The fourth argument limits the characters read: 5 of the 10 stored ones give "first", and a
  // cut text still counts as success.
  EXPECT_EQ(rel->ReadMemoString(b, cMemo, memo, 5, false), 0);
  EXPECT_EQ(memo, "first");
  AnsiString blob;
  EXPECT_EQ(rel->ReadBlobData(b, cBlob, blob), 0);
  EXPECT_EQ(blob, "blob bytes");
  EXPECT_EQ(rel->GetBlobType(b, cBlob), 7);
  // Index 0 cuts the record's tie to its blob, so the length falls back to 0 as in a fresh record.
  EXPECT_EQ(rel->SetBlockIdx(b, cBlob, 0), 0);
  EXPECT_EQ(rel->GetBlobLength(b, cBlob), 0);
}

// The value of a long column is its stored data, not the bytes of its block reference.
TEST_P(FieldAccess, ValuesOfLongColumnsAreTheirStoredData) {
  std::uint8_t* b = rec.data();
  // One wide string type is asked for all three columns, so the 8-bit memo and blob contents have
  // to be converted as well as fetched.
  const TVuvDataType* text = TVuvDataType::GetStringType(ctWideString, true, 100, u"ZuzudEV", GetParam());
  ASSERT_EQ(rel->WriteMemoString(b, cMemo, "first memo"), 0);
  ASSERT_EQ(rel->WriteBlobData(b, cBlob, "blob bytes"), 0);
  ASSERT_EQ(rel->WriteBlobDataWide(b, cWideMemo, u"wide text"), 0);
  const struct {
    std::int16_t field;
    String expected;
  } cases[] = {{cMemo, u"first memo"}, {cBlob, u"blob bytes"}, {cWideMemo, u"wide text"}};
  for (const auto& c : cases) {
    TVuvDataValue got;
    // A value must be initialised before its first use and released with DoneValue by the type
    // that filled it, hence once per round of the loop.
    TVuvDataType::InitValue(got);
    EXPECT_EQ(rel->GetValue(b, c.field, got, text), 0) << c.field;
    EXPECT_EQ(rtl::toUtf8(text->GetWideString(got)), rtl::toUtf8(c.expected)) << c.field;
    text->DoneValue(got);
  }
}

TEST_P(FieldAccess, RecordIds) {
  std::int32_t id = 0;
  rel->SetRecordId(rec.data(), 99);
  EXPECT_EQ(rel->GetRecordId(rec.data(), id), 4);
  EXPECT_EQ(id, 99);
  // ReadRecordId takes a record number and reads the stored record, not the buffer, so the record
  // has to be appended before number 1 exists.
  rel->append(rec);
  EXPECT_EQ(rel->ReadRecordId(1), 99);
  // With the read made to fail, the error code comes back in place of the id. A caller has to
  // treat a negative result as an error, not as a record id.
  rel->failRead = -8;
  EXPECT_EQ(rel->ReadRecordId(1), -8);

  TVuvServices s2{2};
  // A relation without a record id column: the buffer calls answer -1, and GetRecordId also sets
  // the id to the smallest 32-bit integer, so the 99 from above does not survive. ReadRecordId
  // reports -64 instead.
  TestRelation plain(&s2, GetParam());
  plain.addColumn(u"A", TVuvDataType::GetDataType(ctInteger, false, GetParam()));
  ASSERT_EQ(plain.openOver(), 0);
  Bytes p = plain.newBuffer();
  EXPECT_EQ(plain.GetRecordId(p.data(), id), -1);
  EXPECT_EQ(id, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(plain.SetRecordId(p.data(), 5), -1);
  EXPECT_EQ(plain.ReadRecordId(1), -64);
}

// The levels lie on both sides of 6, where the null byte changes its place. A new level with
// another layout belongs in this list.
INSTANTIATE_TEST_SUITE_P(Levels, FieldAccess, ::testing::Values(3, 5, 6));

}  // namespace

namespace {

// One text fed to SetAsStringA. The result is its return value and, with the sign turned, the
// error code that services must hold afterwards.
struct TextCase {
  std::int16_t field;
  const char* in;  // none: a missing text
  std::int16_t result;
  const char* out;  // GetAsStringA afterwards (for a result of 0)
};

TEST_P(FieldAccess, TextConversions) {
  const String wideHu = u"Árvíztűrő";
  // The cases keep bare char pointers, so this string must stay alive and unchanged until the loop
  // is done.
  const AnsiString hu1250 = rtl::stringToAnsi(wideHu);
  // Decimals round to the nearest integer and halves to the even one: 2.5 gives 2, 3.5 gives 4,
  // -2.5 gives -2. Out of range is -81 for cSmallInt and cByte, but cInteger clamps 3000000000 to
  // 2147483647. A time of day after noon moves a date to the next day; 12:00 exactly does not.
  // Unknown boolean words are False, not an error, while other unreadable texts give -55. An
  // enumeration also takes its ordinal as a single character. Memo, blob and relation columns
  // answer 0 but still read as empty.
  const std::vector<TextCase> cases{
      {cBoolean, "True", 0, "True"},      {cBoolean, "Ja", 0, "True"},         {cBoolean, "true", 0, "False"},
      {cBoolean, "yes", 0, "False"},      {cBoolean, "1", 0, "False"},         {cBoolean, nullptr, 0, ""},
      {cSmallInt, "2.6", 0, "3"},         {cSmallInt, "2.5", 0, "2"},          {cSmallInt, "3.5", 0, "4"},
      {cSmallInt, "-32768", 0, "-32768"}, {cSmallInt, "70000", -81, ""},       {cSmallInt, "-32769", -81, ""},
      {cSmallInt, "abc", -55, ""},        {cSmallInt, nullptr, 0, ""},         {cByte, "255", 0, "255"},
      {cByte, "256", -81, ""},            {cByte, "-1", -81, ""},              {cInteger, "1e3", 0, "1000"},
      {cInteger, "3000000000", 0, "2147483647"}, {cInteger, "-2.5", 0, "-2"}, {cRecordId, "7", 0, "7"},
      {cLink, "12.4", 0, "12"},           {cFloat, "12.5", 0, "12.50"},        {cFloat, "x1", -55, ""},
      {cDate, "05.03.2024", 0, "05.03.2024"}, {cDate, "05.03.2024 18:00", 0, "06.03.2024"},
      {cDate, "31.12.2023 12:00:01", 0, "01.01.2024"}, {cDate, "05.03.2024 12:00", 0, "05.03.2024"},
      {cDate, "31.02.2024", -55, ""},     {cTime, "12:34:56.789", 0, "12:34:56.789"}, {cTime, "noon", -55, ""},
      {cEnum, "Green", 0, "Green"},       {cEnum, "\x03", 0, "Blue"},          {cEnum, "Purple", -55, ""},
      {cEnum, nullptr, 0, ""},            {cBigInt, "-9223372036854775808", 0, "-9223372036854775808"},
      {cBigInt, "1.5", -55, ""},          {cGuid, "{12345678-9ABC-DEF0-0102-030405060708}", 0,
                                           "{12345678-9ABC-DEF0-0102-030405060708}"},
      {cGuid, nullptr, 0, ""},            {cGuid, "{nonsense}", -55, ""},      {cString, "abc", 0, "abc"},
      {cChar, "xy", 0, "x"},              {cWide, hu1250.c_str(), 0, hu1250.c_str()},
      {cMemo, "text", 0, ""},             {cBlob, "text", 0, ""},              {cRelation, "a/b", 0, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string("field ") + std::to_string(c.field) + " text " + (c.in ? c.in : "(none)"));
    // Each case starts from an empty record and a cleared error, since the checks below compare
    // against both; an error from the case before would otherwise fail a good one.
    rec = rel->newBuffer();
    services.ClearLastError();
    EXPECT_EQ(rel->SetAsStringA(rec.data(), c.field, c.in, false), c.result);
    EXPECT_EQ(services.LastErrorCode(), -c.result);
    if (c.result != 0) {
      EXPECT_EQ(rec, rel->newBuffer()) << "a refused text writes nothing";
      continue;
    }
    AnsiString out;
    const std::int16_t assigned = rel->GetAsStringA(rec.data(), c.field, out);
    EXPECT_EQ(out, c.out);
    // The return value tells null from a value: 1 with a text, 0 when the field reads as empty.
    EXPECT_EQ(assigned, std::string(c.out).empty() ? 0 : 1);
  }
}

TEST_P(FieldAccess, TextOfWideColumnsGoesThroughTheCodePage) {
  // A character the code page lacks becomes "?", never its low byte.
  ASSERT_EQ(rel->SetAsStringW(rec.data(), cWide, u"Ωő€", false), 0);
  AnsiString a;
  EXPECT_EQ(rel->GetAsStringA(rec.data(), cWide, a), 1);
  // The loss happens only on reading as 8-bit text. The record keeps the full wide text, as the
  // wide read below shows.
  EXPECT_EQ(a, rtl::stringToAnsi(u"?ő€"));
  String w;
  EXPECT_EQ(rel->GetAsStringW(rec.data(), cWide, w), 1);
  EXPECT_EQ(w, u"Ωő€");
  // 8-bit text for a wide column comes in through the code page too.
  ASSERT_EQ(rel->SetAsStringA(rec.data(), cWide, rtl::stringToAnsi(u"tűz"), false), 0);
  EXPECT_EQ(rel->GetAsStringW(rec.data(), cWide, w), 1);
  EXPECT_EQ(w, u"tűz");
  // Wide text for 8-bit columns: through the code page.
  ASSERT_EQ(rel->SetAsStringW(rec.data(), cString, u"Ωmega", false), 0);
  EXPECT_EQ(rel->GetAsStringA(rec.data(), cString, a), 1);
  // Here the character is lost on writing, because the column itself stores 8-bit text; no later
  // read can bring it back.
  EXPECT_EQ(a, "?mega");
  EXPECT_EQ(rel->SetAsStringW(rec.data(), cInteger, u"42", false), 0);
  EXPECT_EQ(rel->GetAsStringW(rec.data(), cInteger, w), 1);
  EXPECT_EQ(w, u"42");
  // A missing wide text sets the column to null. The read then returns 0 and also empties w, which
  // still held "42".
  EXPECT_EQ(rel->SetAsStringW(rec.data(), cInteger, static_cast<const char16_t*>(nullptr), false), 0);
  EXPECT_EQ(rel->GetAsStringW(rec.data(), cInteger, w), 0);
  EXPECT_TRUE(w.empty());
}

TEST_P(FieldAccess, TimeStampTextsRoundTrip) {
  // 23:59:58.007, or 86398007 milliseconds. The odd 7 is lost if the text form drops the
  // milliseconds, and the last seconds of a year show up any rounding into the next day.
  const TVuvTimeStamp stamp{EncodePackedDate(1999, 12, 31), 23 * 3600000 + 59 * 60000 + 58 * 1000 + 7};
  rel->SetTimeStamp(rec.data(), cTimeStamp, stamp, false);
  AnsiString text;
  ASSERT_EQ(rel->GetAsStringA(rec.data(), cTimeStamp, text), 1);
  // A second, empty record takes the text, so the stamp read back can come only from the text and
  // not from the first write.
  Bytes other = rel->newBuffer();
  ASSERT_EQ(rel->SetAsStringA(other.data(), cTimeStamp, text, false), 0) << text;
  TVuvTimeStamp back;
  ASSERT_TRUE(rel->GetTimeStamp(other.data(), cTimeStamp, back));
  EXPECT_EQ(back, stamp);
  ASSERT_EQ(rel->SetAsStringA(other.data(), cTimeStamp, "", false), 0);
  EXPECT_FALSE(rel->GetTimeStamp(other.data(), cTimeStamp, back));
}

// Values carry their own type, and PutValue converts from it to the column's type. The steps share
// one record and reuse v and t, so their order matters: the comparisons with the empty record hold
// only while no call has yet written.
TEST_P(FieldAccess, PutValue) {
  const std::int16_t level = GetParam();
  const TVuvDataType* intType = TVuvDataType::GetDataType(ctInteger, true, level);
  const TVuvDataType* text = TVuvDataType::GetStringType(ctWideString, true, 50, String(), level);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  // Null into a column that does not accept it.
  intType->SetNull(v);
  const Bytes empty = rec;
  EXPECT_EQ(rel->PutValue(rec.data(), cRecordId, v, intType), -47);
  EXPECT_EQ(services.LastErrorCode(), 47);
  EXPECT_EQ(rec, empty);
  // Out of range for SmallInt: nothing written.
  intType->SetInteger(v, 70000);
  EXPECT_EQ(rel->PutValue(rec.data(), cSmallInt, v, intType), -81);
  EXPECT_EQ(rec, empty);
  // Integers convert into floats; floats round into links.
  EXPECT_EQ(rel->PutValue(rec.data(), cFloat, v, intType), 0);
  double d = 0;
  EXPECT_TRUE(rel->GetDouble(rec.data(), cFloat, d));
  EXPECT_EQ(d, 70000.0);
  const TVuvDataType* floatType = TVuvDataType::GetFloatType(ctFloat, true, 0, level);
  TVuvDataValue f;
  TVuvDataType::InitValue(f);
  // 41.6 rounds to 42; cutting off the decimals would give 41.
  floatType->SetDouble(f, 41.6);
  EXPECT_EQ(rel->PutValue(rec.data(), cLink, f, floatType), 0);
  std::int32_t link = 0;
  EXPECT_TRUE(rel->GetLink(rec.data(), cLink, link));
  EXPECT_EQ(link, 42);
  // Enumerations by name.
  TVuvDataValue t;
  TVuvDataType::InitValue(t);
  // The name is turned into its place in the list "Red,Green,Blue", counted from 1, so "Blue" is
  // stored as 3. An unknown name is refused with -50, where SetAsStringA answers -55, and an empty
  // text stores null.
  text->SetWideString(t, u"Blue");
  EXPECT_EQ(rel->PutValue(rec.data(), cEnum, t, text), 0);
  std::uint8_t e = 0;
  EXPECT_TRUE(rel->GetUInt8(rec.data(), cEnum, e));
  EXPECT_EQ(e, 3);
  text->SetWideString(t, u"Purple");
  EXPECT_EQ(rel->PutValue(rec.data(), cEnum, t, text), -50);
  text->SetWideString(t, u"");
  EXPECT_EQ(rel->PutValue(rec.data(), cEnum, t, text), 0);
  EXPECT_FALSE(rel->GetUInt8(rec.data(), cEnum, e));
  // A text that is no number: a type mismatch.
  text->SetWideString(t, u"many");
  EXPECT_EQ(rel->PutValue(rec.data(), cInteger, t, text), -44);
  // Memo columns take nothing from a value.
  const Bytes before = rec;
  EXPECT_EQ(rel->PutValue(rec.data(), cMemo, t, text), 0);
  EXPECT_EQ(rec, before);
  // A link column needs its linked relation for a text.
  text->SetWideString(t, u"Pécs");
  // Unlike the number 41.6 above, a text has to be looked up in the linked relation. None is set
  // up here, so the call is refused with -88.
  EXPECT_EQ(rel->PutValue(rec.data(), cLink, t, text), -88);
  text->DoneValue(t);
  // GetValue converts the field to the asked type.
  intType->SetInteger(v, 123);
  ASSERT_EQ(rel->SetValue(rec.data(), cInteger, v, intType), 0);
  TVuvDataValue got;
  TVuvDataType::InitValue(got);
  EXPECT_EQ(rel->GetValue(rec.data(), cInteger, got, text), 0);
  EXPECT_EQ(text->GetWideString(got), u"123");
  text->DoneValue(got);
}

TEST_P(FieldAccess, GenericAccess) {
  std::uint8_t out[128];
  std::int16_t ind = -1;
  // A blob without data.
  EXPECT_EQ(rel->GetRecordField(rec.data(), cBlob, gftShortString, out, sizeof out, ind), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "(Blob)");
  EXPECT_EQ(ind, 0);
  // The index alone is enough; no blob data is written, so the answer comes from the reference in
  // the record.
  rel->SetInt32(rec.data(), cBlob, 3, false);
  EXPECT_EQ(rel->GetRecordField(rec.data(), cBlob, gftPChar, out, sizeof out, ind), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "(BLOB)");
  EXPECT_EQ(ind, 1);
  // Wide text in 8 bits through the code page, at most BufferLength - 1 characters.
  rel->SetWideString(rec.data(), cWide, u"Ωőxyz", false);
  // The filler makes an overrun visible. A buffer of 4 takes three characters and the closing
  // zero, so "?őx" fills out[0] to out[3] and out[4] must still be 0x7F.
  std::memset(out, 0x7F, sizeof out);
  EXPECT_EQ(rel->GetRecordField(rec.data(), cWide, gftPChar, out, 4, ind), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), rtl::stringToAnsi(u"?őx"));
  EXPECT_EQ(out[4], 0x7F);
  // GUID as word-prefixed UTF-16 leaves the record as it was.
  rel->SetAsStringA(rec.data(), cGuid, "{12345678-9ABC-DEF0-0102-030405060708}", false);
  const Bytes before = rec;
  EXPECT_EQ(rel->GetRecordField(rec.data(), cGuid, gftWideChar, out, sizeof out, ind), 0);
  EXPECT_EQ(rec, before);
  std::uint16_t n = 0;
  std::memcpy(&n, out, 2);
  ASSERT_EQ(n, 38);
  // 36 characters of the GUID plus two braces make 38, which is 76 bytes of UTF-16 after the
  // two-byte count.
  String g(38, u'\0');
  std::memcpy(g.data(), out + 2, 76);
  EXPECT_EQ(g, u"{12345678-9ABC-DEF0-0102-030405060708}");
  // Forms a type lacks, and buffers too small for the native value.
  rel->SetInt32(rec.data(), cInteger, 5, false);
  // One code, -14, covers both an unsupported form and a buffer that is too short. The native
  // integer needs 4 bytes, so 3 are refused and exactly 4 are accepted below.
  EXPECT_EQ(rel->GetRecordField(rec.data(), cInteger, gftDouble, out, sizeof out, ind), -14);
  EXPECT_EQ(rel->GetRecordField(rec.data(), cInteger, gftNative, out, 3, ind), -14);
  EXPECT_EQ(rel->GetRecordField(rec.data(), cString, gftShortString, out, 1, ind), -14);
  EXPECT_EQ(rel->GetRecordField(rec.data(), cInteger, gftInt32, out, 4, ind), 0);
  std::int32_t i32 = 0;
  std::memcpy(&i32, out, 4);
  EXPECT_EQ(i32, 5);
  EXPECT_EQ(ind, 1);
  // A date of 0 as a date-time: 0.0 and null.
  EXPECT_EQ(rel->GetRecordField(rec.data(), cDate, gftDouble, out, sizeof out, ind), 0);
  double dt = 1;
  std::memcpy(&dt, out, 8);
  EXPECT_EQ(dt, 0.0);
  EXPECT_EQ(ind, 0);
  // Booleans and BigInts.
  rel->SetBoolean(rec.data(), cBoolean, true, false);
  EXPECT_EQ(rel->GetRecordField(rec.data(), cBoolean, gftPChar, out, sizeof out, ind), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "True");
  // Asking for 32 bits keeps the low half without an error: 2^40 + 7 comes out as 7. The caller
  // gets no sign of the loss, unlike the -81 when a text or value is too large for a SmallInt.
  rel->SetInt64(rec.data(), cBigInt, (std::int64_t(1) << 40) + 7, false);
  EXPECT_EQ(rel->GetRecordField(rec.data(), cBigInt, gftInt32, out, sizeof out, ind), 0);
  std::memcpy(&i32, out, 4);
  EXPECT_EQ(i32, 7);
}

TEST_P(FieldAccess, MetadataAndFieldSpecs) {
  EXPECT_EQ(rel->GetDataType(cWide), ctWideString);
  EXPECT_EQ(rel->GetFieldName(cTown), u"Town");
  EXPECT_EQ(rel->GetEnumString(cEnum, 2), u"Green");
  // Ordinals run from 1 to the number of names. Both 0 and 4 lie outside and give an empty text.
  EXPECT_EQ(rel->GetEnumString(cEnum, 4), u"");
  EXPECT_EQ(rel->GetEnumString(cEnum, 0), u"");
  // The name is found regardless of case, and 0, which is no valid ordinal, means not found.
  EXPECT_EQ(rel->GetEnumValue(cEnum, u"blue"), 3);
  EXPECT_EQ(rel->GetEnumValue(cEnum, u"Purple"), 0);
  // The cast is unchecked, so it holds only as long as the link column's definition really is of
  // this class. The name is read from the definition alone; no linked relation is needed.
  static_cast<TVuvAdlColumnDef*>(rel->GetColumnDef(cLink))->LinkedTable = u"Towns";
  EXPECT_EQ(rel->GetLinkedTableName(cLink), u"Towns");
  EXPECT_EQ(rel->GetLinkedTableName(cInteger), u"");
  TVuvFieldSpec spec;
  rel->GetFieldSpec(cChar, spec);
  // A char column is described as a string of length 1. Param holds the length for strings and the
  // number of decimals for the float column.
  EXPECT_EQ(spec.FldType, ctString);
  EXPECT_EQ(spec.Param, 1);
  rel->GetFieldSpec(cString, spec);
  EXPECT_EQ(spec.Param, 20);
  EXPECT_EQ(spec.Name, u"Name");
  EXPECT_EQ(spec.InternalPosition, rel->GetFieldPos(cString));
  rel->GetFieldSpec(cEnum, spec);
  EXPECT_EQ(spec.SelectOrLink, u"Red,Green,Blue");
  rel->GetFieldSpec(cFloat, spec);
  EXPECT_EQ(spec.Param, 2);
  // The bit reaches the field spec, but IsOptionSet answers false for it, so the two cannot stand
  // in for each other.
  rel->GetColumnDef(cInteger)->Options |= 0x02;
  rel->GetFieldSpec(cInteger, spec);
  EXPECT_TRUE(spec.Options & 0x02);
  EXPECT_FALSE(rel->IsOptionSet(cInteger, 0x02));
}

TEST_P(FieldAccess, RecordFieldsEqual) {
  Bytes a = rel->newBuffer(), b = rel->newBuffer();
  rel->SetAsStringA(a.data(), cString, "Szeged", false);
  rel->SetAsStringA(b.data(), cString, "Szeged", false);
  EXPECT_TRUE(rel->RecordFieldsEqual(a.data(), b.data()));
  // The string fields still match; the integer is 1 in one record and null in the other, and that
  // single field makes the records unequal.
  rel->SetAsStringA(b.data(), cInteger, "1", false);
  EXPECT_FALSE(rel->RecordFieldsEqual(a.data(), b.data()));
}

}  // namespace
