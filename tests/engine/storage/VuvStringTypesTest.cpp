// The ANSI and wide string types.

#include "engine/storage/VuvStringTypes.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/VuvErrors.h"

namespace {

// Pairs a value with its type for the length of a scope. The value is initialised before any
// setter sees it and released through the same type. Copying is ruled out because two copies would
// release the same buffer.
struct Val {
  explicit Val(const TVuvDataType* type) : t(type) { TVuvDataType::InitValue(v); }
  ~Val() { t->DoneValue(v); }
  Val(const Val&) = delete;
  const TVuvDataType* t;
  TVuvDataValue v;
};

// Equal arguments lead to the same type object, so the tests compare types by pointer. The cast
// relies on the codes used here being string types.
const TVuvStringType* S(int16_t code, int32_t n, bool nullable = true, int16_t level = 6,
                        const String& collation = String()) {
  return static_cast<const TVuvStringType*>(
      TVuvDataType::GetStringType(code, nullable, n, collation, level));
}

TEST(VuvStringTypes, SizesAndLengths) {
  struct Case {
    int16_t code;
    int32_t maxLength;
    bool nullable;
    int32_t dataSize;
    int32_t sizeBytes;
  } cases[] = {
      {1, 20, true, 22, 1},   {1, 255, true, 257, 1}, {1, 256, true, 259, 2},
      {18, 20, true, 43, 2},  {1, 300, false, 302, 2}, {18, 16382, false, 32766, 2},
      {7, 0, true, 4, 4},     {19, 0, false, 4, 4},
  };
  // A size is the null byte if nullable, plus the length prefix, plus the characters. Code 1 with
  // 20 characters gives 1 + 1 + 20 = 22; from 256 characters the prefix takes two bytes, so 1 + 2
  // + 256 = 259. Code 18 uses a two-byte prefix and two bytes a character: 1 + 2 + 40 = 43. Codes
  // 7 and 19 take 4 bytes, nullable or not.
  for (const auto& c : cases) {
    const TVuvStringType* t = S(c.code, c.maxLength, c.nullable);
    EXPECT_EQ(t->DataSize(), c.dataSize) << c.code << "/" << c.maxLength;
    EXPECT_EQ(t->SizeByteCount(), c.sizeBytes) << c.code << "/" << c.maxLength;
  }
  // The reverse calculation rounds down to a length that fits. 258 bytes still give 255, because
  // 256 characters would need the longer prefix and 259 bytes. For code 18 without a null byte it
  // is (42 - 2) / 2 = 20.
  EXPECT_EQ(TVuvStringType::CalcMaxLength(1, true, 257, 6), 255);
  EXPECT_EQ(TVuvStringType::CalcMaxLength(1, true, 258, 6), 255);
  EXPECT_EQ(TVuvStringType::CalcMaxLength(18, false, 42, 6), 20);
  EXPECT_EQ(TVuvDataType::GetDataType(1, true, 22, 6), S(1, 20));
  EXPECT_TRUE(S(7, 0)->IsUnlimited());
  EXPECT_EQ(S(7, 0)->MaxLength(), TVuvStringType::Unlimited);
  EXPECT_TRUE(TVuvStringType::IsSupportedCollation(u"hungarian_cs_ai"));
  EXPECT_FALSE(TVuvStringType::IsSupportedCollation(u"Elvish"));
}

TEST(VuvStringTypes, TextsAreCutToTheMaximumLength) {
  Val v(S(1, 20));
  v.t->SetAnsiString(v.v, AnsiString(30, 'z'));
  EXPECT_EQ(v.t->GetAnsiString(v.v), AnsiString(20, 'z'));
  EXPECT_EQ(v.t->GetSize(v.v), 22);
  Val w(S(18, 3));
  // The limit counts characters, not bytes, so the fourth letter is lost without an error.
  w.t->SetWideString(w.v, String(u"\u0151\u0171\u00e9\u00e1"));
  EXPECT_EQ(w.t->GetWideString(w.v), u"\u0151\u0171\u00e9");
  Val memo(S(7, 0));
  const AnsiString longText(1000, 'm');
  memo.t->SetAnsiString(memo.v, longText);
  EXPECT_EQ(memo.t->GetAnsiString(memo.v), longText);
  memo.t->SetAnsiString(memo.v, AnsiString("short"));
  EXPECT_EQ(memo.t->GetAnsiString(memo.v), "short");
  EXPECT_GE(memo.v.Data.YString.YSize, 1000);  // buffers only grow
}

TEST(VuvStringTypes, CodePagesOfTheConversions) {
  // The system ANSI code page is 1250: ő and ű survive an 8-bit string.
  Val a(S(1, 10));
  // The omega has no place in code page 1250 and becomes a question mark, which the way back
  // cannot undo.
  a.t->SetWideString(a.v, String(u"\u0151\u0171\u03a9"));
  EXPECT_EQ(a.t->GetAnsiString(a.v), "\xF5\xFB?");
  EXPECT_EQ(a.t->GetWideString(a.v), u"\u0151\u0171?");
  // The built-in collation's locale converts through code page 1252.
  auto* ansi = static_cast<const TVuvAnsiStringType*>(a.t);
  ansi->SetAsWideString(a.v, u"\u00e9\u0151");
  EXPECT_EQ(a.t->GetAnsiString(a.v), "\xE9?");
  Val w(S(18, 10));
  w.t->SetAnsiString(w.v, AnsiString("\xF5"));
  EXPECT_EQ(w.t->GetWideString(w.v), u"\u0151");
}

TEST(VuvStringTypes, NullsAndLimits) {
  for (int16_t level : {5, 6}) {
    Val v(S(1, 10, true, level));
    EXPECT_TRUE(v.t->IsNull(v.v));
    v.t->SetAnsiString(v.v, AnsiString("abc"));
    EXPECT_FALSE(v.t->IsNull(v.v));
    v.t->SetNull(v.v);
    EXPECT_TRUE(v.t->IsNull(v.v));
    // The null byte sits where a record field keeps it.
    const uint8_t* s = v.v.Data.YString.YStr;
    // Level 6 puts the null byte first. Level 5 puts it after the length byte and the ten
    // characters, at index 1 + 10 = 11. A zero in it means null.
    EXPECT_EQ(s[level >= 6 ? 0 : 11], 0) << level;
  }
  Val n(S(1, 10, false));
  try {
    n.t->SetNull(n.v);
    ADD_FAILURE();
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 47);
    EXPECT_EQ(e.Message(), u"\"VARCHAR(10)\" does not accept NULL values");
  }
  // The minimum of a nullable type is null at level 6 but a real value at level 3. The maximum is
  // held as a single character with code zero.
  Val mn(S(1, 10, true, 6)), mx(S(1, 10, true, 6)), old(S(1, 10, true, 3));
  mn.t->GetMinimum(mn.v);
  EXPECT_TRUE(mn.t->IsNull(mn.v));
  old.t->GetMinimum(old.v);
  EXPECT_FALSE(old.t->IsNull(old.v));
  mx.t->GetMaximum(mx.v);
  EXPECT_EQ(mx.t->GetAnsiString(mx.v), AnsiString(1, '\0'));
}

TEST(VuvStringTypes, ReferencesIntoARecordAtAnOddOffset) {
  uint8_t record[16] = {};
  const TVuvStringType* t = S(18, 3, true, 6);
  Val v(t);
  t->SetReference(v.v, record + 1);  // code units at an odd address
  t->SetWideString(v.v, String(u"ab"));
  // From record + 1 the field holds the null byte, here 1 for "not null", then the two-byte length
  // at index 2 and the characters from index 4. Its 1 + 2 + 6 bytes end at index 9, inside the
  // record.
  EXPECT_EQ(record[1], 1);
  EXPECT_EQ(record[2], 2);
  EXPECT_EQ(record[4], 'a');
  EXPECT_EQ(t->GetWideString(v.v), u"ab");
  Val other(t);
  other.t->SetWideString(other.v, String(u"ab"));
  EXPECT_EQ(TVuvDataType::Compare(v.v, other.v, t, t, 0), VuvCmpEqual);
  Val copy(t);
  t->CopyTo(v.v, copy.v);  // a copy of a reference refers to the same bytes
  EXPECT_TRUE(IsReferenceValue(copy.v));
  Val owned(t);
  // Unlike CopyTo, Assign gives the target bytes of its own, so it no longer depends on the
  // record. The copy above is valid only as long as the record is.
  t->Assign(owned.v, v.v, t);
  EXPECT_FALSE(IsReferenceValue(owned.v));
  EXPECT_EQ(t->GetWideString(owned.v), u"ab");
}

TEST(VuvStringTypes, ConcatenationStaysWithinTheResultType) {
  const TVuvDataType* a = S(1, 20), *b = S(1, 30);
  const TVuvDataType* r = TVuvDataType::GetResultDataType(dboPlus, a, b);
  // The lengths add up: 20 + 30 = 50.
  EXPECT_EQ(r, S(1, 50));
  Val x(a), y(b), res(r);
  x.t->SetAnsiString(x.v, AnsiString(20, 'x'));
  y.t->SetAnsiString(y.v, AnsiString(30, 'y'));
  TVuvDataType::Calculate(dboPlus, x.v, y.v, res.v, a, b, r);
  EXPECT_EQ(res.t->GetAnsiString(res.v), AnsiString(20, 'x') + AnsiString(30, 'y'));
  // A result type shorter than the two texts receives as much as it holds, never more.
  Val small(S(1, 25));
  TVuvDataType::Calculate(dboPlus, x.v, y.v, small.v, a, b, small.t);
  EXPECT_EQ(small.t->GetAnsiString(small.v), AnsiString(20, 'x') + AnsiString(5, 'y'));
  uint8_t record[8] = {};
  // The field takes one length byte and five characters, so it fills record[1] to record[6], and
  // record[7] serves as a guard byte.
  Val ref(S(1, 5, false, 6));
  ref.t->SetReference(ref.v, record + 1);
  TVuvDataType::Calculate(dboPlus, x.v, y.v, ref.v, a, b, ref.t);
  EXPECT_EQ(record[1], 5);
  EXPECT_EQ(record[7], 0);  // nothing written past the field
  // Wide and memo results.
  EXPECT_EQ(TVuvDataType::GetResultDataType(dboPlus, S(1, 16000), S(18, 16000)), S(18, 16382));
  EXPECT_EQ(TVuvDataType::GetResultDataType(dboPlus, S(7, 0), S(18, 5)), S(19, 0));
  Val w1(S(18, 2)), w2(S(18, 2)), wr(S(18, 3));
  w1.t->SetWideString(w1.v, String(u"\u0151\u0171"));
  w2.t->SetWideString(w2.v, String(u"\u03a9\u03a8"));
  // Four wide characters go into room for three, so the last one is dropped.
  TVuvDataType::Calculate(dboPlus, w1.v, w2.v, wr.v, w1.t, w2.t, wr.t);
  EXPECT_EQ(wr.t->GetWideString(wr.v), u"\u0151\u0171\u03a9");
  Val nul(S(1, 5));
  nul.t->SetNull(nul.v);
  // One null operand makes the result null, although res still held fifty characters from the
  // calculation above.
  TVuvDataType::Calculate(dboPlus, x.v, nul.v, res.v, a, nul.t, r);
  EXPECT_TRUE(res.t->IsNull(res.v));
}

TEST(VuvStringTypes, CaseMapping) {
  struct Case {
    const TVuvStringType* type;
    TVuvDataUnaryOperator op;
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {S(1, 10), duoStringUpper, u"\u00e9abc\u0151", u"\u00c9ABC\u0150"},
      {S(1, 10), duoStringLower, u"\u00c9ABC", u"\u00e9abc"},
      {S(18, 10), duoStringUpper, u"\u00e9abc\u00ff", u"\u00c9ABC\u0178"},
      {S(18, 10, true, 6, u"Hungarian"), duoStringUpper, u"\u0151\u0171", u"\u0150\u0170"},
      {S(18, 3, true, 6, u"German"), duoStringUpper, u"a\u00dfe", u"ASS"},
  };
  for (const auto& c : cases) {
    Val arg(c.type), res(c.type);
    arg.t->SetWideString(arg.v, String(c.text));
    c.type->CalculateWith(c.op, res.v, arg.v, arg.t);
    EXPECT_EQ(res.t->GetWideString(res.v), c.expected) << rtl::toUtf8(c.text);
  }
  Val nul(S(1, 5)), res(S(1, 5));
  nul.t->SetNull(nul.v);
  res.t->CalculateWith(duoStringUpper, res.v, nul.v, nul.t);
  EXPECT_TRUE(res.t->IsNull(res.v));
  // An operator that is not meant for strings throws, even when the argument is null.
  EXPECT_THROW(res.t->CalculateWith(duoMinus, res.v, nul.v, nul.t), Exception);
}

TEST(VuvStringTypes, Matches) {
  struct Case {
    const TVuvStringType* type;
    const char16_t* text;
    const char16_t* pattern;
    bool expected;
  } cases[] = {
      {S(1, 20), u"Kiss Anna", u"kiss*", true},
      {S(1, 20), u"Kiss Anna", u"K?ss A*a", true},
      {S(1, 20), u"Kiss Anna", u"Nagy*", false},
      {S(18, 20), u"\u0150z", u"\u0151?", false},  // the built-in collation folds a to z only
      {S(18, 20, true, 6, u"Hungarian"), u"\u0150z", u"\u0151?", true},
      {S(1, 20, true, 6, u"German_CS"), u"Kiss", u"kiss", false},
  };
  // The star stands for any run of characters and the question mark for exactly one. Whether case
  // counts is decided by the collation of the type, so German_CS tells "Kiss" from "kiss".
  for (const auto& c : cases) {
    Val v(c.type), p(c.type);
    v.t->SetWideString(v.v, String(c.text));
    p.t->SetWideString(p.v, String(c.pattern));
    EXPECT_EQ(c.type->Matches(v.v, p.v, p.t, u'*', u'?', 0), c.expected) << rtl::toUtf8(c.text);
  }
  Val v(S(1, 5)), p(S(1, 5));
  v.t->SetAnsiString(v.v, AnsiString("abc"));
  p.t->SetNull(p.v);
  // A null pattern matches no text, not even as an empty one.
  EXPECT_FALSE(static_cast<const TVuvStringType*>(v.t)->Matches(v.v, p.v, p.t, u'*', u'?', 0));
}

TEST(VuvStringTypes, ConversionsBetweenStringTypes) {
  const TVuvDataType* hu = S(1, 10, true, 6, u"Hungarian");
  // A shorter target does not prevent the conversion; a different locale does, unless the second
  // argument allows it. Going to the wide type needs no such permission.
  EXPECT_TRUE(S(1, 10)->CanConvertFrom(S(1, 30), false));  // same locale
  EXPECT_FALSE(S(1, 10)->CanConvertFrom(hu, false));
  EXPECT_TRUE(S(1, 10)->CanConvertFrom(hu, true));
  EXPECT_TRUE(S(18, 10)->CanConvertFrom(S(1, 10), false));
  Val v(S(1, 10));
  v.t->SetAnsiString(v.v, AnsiString("same"));
  // Converting a value into its own place goes through a temporary.
  v.t->ConvertFrom(v.v, v.v, v.t);
  EXPECT_EQ(v.t->GetAnsiString(v.v), "same");
  EXPECT_EQ(TVuvDataType::GetSuperType(S(1, 5), S(1, 9)), S(1, 9));
  // The wide code wins over the 8-bit one, and the larger length of 5 is kept.
  EXPECT_EQ(TVuvDataType::GetSuperType(S(18, 5, false), S(1, 3, false)), S(18, 5, false));
}

}  // namespace

namespace {

// A value referring into a record read from a damaged file: its stored length claims more than
// the type holds, and only the characters the type holds are read.
TEST(VuvStringTypes, ADamagedStoredLengthReadsOnlyWhatTheTypeHolds) {
  // The stored length is low byte first: 0xCE, 0x6E claims 28366 characters where the type holds
  // 3, and 0xFF, 0x7F claims 32767 where it holds 300.
  struct Case {
    int16_t code;
    int32_t maxLength;
    uint8_t lengthLow, lengthHigh;
  } cases[] = {{18, 3, 0xCE, 0x6E}, {1, 10, 155, 0}, {1, 300, 0xFF, 0x7F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const TVuvStringType* t = S(c.code, c.maxLength, true, 6);
    // The record is exactly as large as the field, so trusting the damaged length would read past
    // the end of the vector.
    std::vector<uint8_t> record(static_cast<std::size_t>(t->DataSize()), 'x');
    Val v(t);
    t->SetReference(v.v, record.data());
    t->SetWideString(v.v, String(u"ab"));
    record[1] = c.lengthLow;  // after the leading null byte
    // Only types with a two-byte prefix have a high byte here. For code 1 with 10 characters this
    // index is already the first character.
    if (t->DataSize() > 3 && (c.code == 18 || c.maxLength > 255)) record[2] = c.lengthHigh;
    EXPECT_EQ(t->GetLength(v.v), c.maxLength);
    EXPECT_EQ(t->GetWideString(v.v).size(), static_cast<std::size_t>(c.maxLength));
  }
}

}  // namespace
