/*
 * Checks a buffer of p-code from both ends: what the append operations write, byte for byte, and
 * what the extract operations read back. Positions start at 1, and an extract moves the position
 * it is given past what it read, so reads have to follow the order of the appends. Patches, cuts
 * and saved states work on code already written, and a place outside the bytes in use is refused.
 * Broken code has to raise a known message, which the tests compare as text. The last test leaves
 * the bytes aside and covers the units a program owns and which of them is active.
 */
#include "engine/query/TplProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"

namespace {

// Builds the string byte by byte, so zeros inside the code are kept; a C string would end at the
// first one.
AnsiString bytes(std::initializer_list<int> Values) {
  AnsiString s;
  for (int v : Values) s.push_back(static_cast<char>(v));
  return s;
}

// The message of the platform exception F raises; empty when it raises none.
String messageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVuvEngine& e) {
    return u"engine " + e.Message();
  } catch (const Exception& e) {
    return e.Message();
  }
  return String();
}

// Initialises the value before anything sets or reads it. No destructor releases it: literals read
// from code refer into the program, and the round-trip test calls DoneValue on the list of
// literals it has set.
struct Value {
  Value() { TVuvDataType::InitValue(v); }
  TVuvDataValue v;
};

}  // namespace

TEST(TplProgram, EncodingsAreByteExact) {
  struct Case {
    const char* what;
    // Runs on an empty program, so a jump's opcode is at 1, its operand at 3 and the next
    // instruction at 7. Target 7 is stored as 0, and target 1 as 1 - 7 = -6, the bytes FA FF FF
    // FF.
    std::function<void(TTPlProgram&)> append;
    // Numbers are stored low byte first. An integer literal is opcode, type code, an assigned flag
    // and eight value bytes: 2 + 2 + 1 + 8 = 13. A string operand has a four-byte length, a string
    // literal a two-byte one, both counted in characters of two bytes. An unassigned literal drops
    // the value it was given: the integer carries zeros, the string a length of 0.
    AnsiString expected;
  } cases[] = {
      {"integer literal 5", [](TTPlProgram& p) { p.AppendInt64Value(nullptr, 5, true); },
       bytes({0x01, 0x00, 0x14, 0x00, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0})},
      {"unassigned integer literal", [](TTPlProgram& p) { p.AppendInt64Value(nullptr, 5, false); },
       bytes({0x01, 0x00, 0x14, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"string operand", [](TTPlProgram& p) { p.AppendString(u"ab"); },
       bytes({0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00})},
      {"empty string operand", [](TTPlProgram& p) { p.AppendString(u""); }, bytes({0, 0, 0, 0})},
      {"line marker", [](TTPlProgram& p) {
         p.AppendPCode(query::pcLineMarker);
         p.AppendWord(1);
         p.AppendLongInt(7);
       },
       bytes({0xEF, 0xEF, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00})},
      {"string literal", [](TTPlProgram& p) { p.AppendStringLiteral(nullptr, u"ab", true); },
       bytes({0x01, 0x00, 0x12, 0x00, 0x01, 0x02, 0x00, 0x61, 0x00, 0x62, 0x00})},
      {"null string literal", [](TTPlProgram& p) { p.AppendStringLiteral(nullptr, u"ab", false); },
       bytes({0x01, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00})},
      {"jump to the next instruction", [](TTPlProgram& p) { p.AppendJump(query::pcJump, 7); },
       bytes({0x12, 0x00, 0, 0, 0, 0})},
      {"jump back to its own word", [](TTPlProgram& p) { p.AppendJump(query::pcJump, 1); },
       bytes({0x12, 0x00, 0xFA, 0xFF, 0xFF, 0xFF})},
      {"long operand", [](TTPlProgram& p) { p.AppendLongInt(-2); }, bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"type code", [](TTPlProgram& p) { p.AppendTypeCode(-1); }, bytes({0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    TTPlProgram p;
    c.append(p);
    EXPECT_EQ(p.GetTokenStream(), c.expected) << c.what;
    EXPECT_EQ(p.GetSize(), static_cast<int32_t>(c.expected.size())) << c.what;
  }
  EXPECT_EQ(query::kInt64LiteralSize, 13);
}

TEST(TplProgram, JumpsAndPatchesAreRelativeToTheByteAfterTheOperand) {
  TTPlProgram p;
  EXPECT_EQ(p.AppendCode(bytes({0x1C, 0x00})), 0);  // the first instruction is at position 1
  EXPECT_EQ(p.PeekPCode(1), query::pcPushEmpty);
  // The jump takes positions 3 and 4 and its operand 5 to 8. The target is not known yet; the
  // returned operand position is what UpdateJump needs later.
  const int32_t operand = p.AppendJump(query::pcJumpIfFalsePop, 0);
  EXPECT_EQ(operand, 5);
  p.AppendPCode(query::pcAdd);
  // The add fills 9 and 10, so the target is 11 and the stored distance 11 - 9 = 2, counted from
  // the byte after the operand.
  p.UpdateJump(operand, p.GetSize() + 1);  // past the add
  int32_t pos = operand;
  EXPECT_EQ(p.ExtractLongInt(pos), 2);
  EXPECT_EQ(pos + 2, p.GetSize() + 1);

  int32_t at = 1;
  p.ReplacePCode(at, query::pcReturn);
  EXPECT_EQ(at, 3);
  p.ReplaceWord(3, query::pcJump);
  p.SetLongInt(operand, -6);
  pos = 1;
  EXPECT_EQ(p.ExtractPCode(pos), query::pcReturn);
  EXPECT_EQ(p.ExtractPCode(pos), query::pcJump);
  EXPECT_EQ(p.ExtractLongInt(pos), -6);
  p.RetractPCode(pos);
  EXPECT_EQ(pos, 7);

  // Patches only touch bytes in use.
  EXPECT_EQ(messageOf([&] { p.ReplaceWord(p.GetSize(), 1); }), query::kUnexpectedEndOfProgram);
  EXPECT_EQ(messageOf([&] { p.SetLongInt(0, 1); }), query::kUnexpectedEndOfProgram);
  EXPECT_EQ(messageOf([&] { p.CutCode(p.GetSize() + 1); }), query::kUnexpectedEndOfProgram);
  p.CutCode(2);
  EXPECT_EQ(p.GetSize(), 2);
  EXPECT_EQ(messageOf([&] { p.PeekPCode(2); }), query::kUnexpectedEndOfProgramReached);
}

TEST(TplProgram, EveryAppendReadsBackThroughItsExtract) {
  TTPlProgram p;
  p.AppendPCode(query::pcPop);
  p.AppendWord(0xFFFF);
  p.AppendLongInt(-123456789);
  p.AppendTypeCode(ctBigInt);
  p.AppendString(u"Őrült ű");
  // AppendCode returns the size before the append, which is one less than the position of the
  // block's first byte.
  const int32_t codeAt = p.AppendCode(bytes({1, 2, 3})) + 1;

  // A literal of each of the language's seven literal types.
  struct Literal {
    int16_t code;
    std::function<void(const TVuvDataType*, TVuvDataValue&)> set;
    // The text ConvertToString should give; when empty, that check is skipped and the comparison
    // of the values has to do.
    String text;
  };
  const std::vector<Literal> literals = {
      {ctWideString, [](const TVuvDataType* t, TVuvDataValue& v) { t->SetWideString(v, String(u"Kőszeg")); }, u"Kőszeg"},
      {ctBigInt, [](const TVuvDataType* t, TVuvDataValue& v) { t->SetInteger(v, -9000000000LL); }, u"-9000000000"},
      {ctBoolean, [](const TVuvDataType* t, TVuvDataValue& v) { t->SetInteger(v, 1); }, String()},
      {ctFloat, [](const TVuvDataType* t, TVuvDataValue& v) { t->SetDouble(v, 2.5); }, String()},
      {ctDate, [](const TVuvDataType* t, TVuvDataValue& v) { t->SetDate(v, (2024 << 9) + (2 << 5) + 29); }, String()},
      {ctTime, [](const TVuvDataType* t, TVuvDataValue& v) { t->SetTime(v, 123456789); }, String()},
      {ctTimeStamp,
       [](const TVuvDataType* t, TVuvDataValue& v) {
         TVuvTimeStamp ts{};
         // The year starts at bit 9, the month fills bits 5 to 8 and the day the low five: 1023488
         // + 384 + 31 = 1023903.
         ts.Date = (1999 << 9) + (12 << 5) + 31;
         ts.Time = 86399999;  // the last millisecond of the day
         t->SetTimeStamp(v, ts);
       },
       String()},
  };
  std::vector<Value> written(literals.size());
  for (size_t i = 0; i < literals.size(); ++i) {
    const TVuvDataType* t = TTPlProgram::GetLiteralDataType(literals[i].code);
    ASSERT_NE(t, nullptr) << literals[i].code;
    literals[i].set(t, written[i].v);
    p.AppendLiteralValue(t, written[i].v);
  }
  p.AppendInt64Value(nullptr, 42, true);
  // Empty and null strings are different literals: the flag decides, and the x given with false is
  // not stored.
  p.AppendStringLiteral(nullptr, u"", true);
  p.AppendStringLiteral(nullptr, u"x", false);

  int32_t pos = 1;
  EXPECT_EQ(p.ExtractPCode(pos), query::pcPop);
  EXPECT_EQ(p.ExtractWord(pos), 0xFFFF);
  EXPECT_EQ(p.ExtractLongInt(pos), -123456789);
  EXPECT_EQ(p.ExtractLiteralType(pos), ctBigInt);
  EXPECT_EQ(p.ExtractString(pos), u"Őrült ű");
  EXPECT_EQ(pos, codeAt);
  const uint8_t* code = p.ExtractCodePtr(pos, 3);
  EXPECT_EQ(code, p.GetCodePtr(codeAt));
  EXPECT_EQ(code[2], 3);
  for (size_t i = 0; i < literals.size(); ++i) {
    EXPECT_EQ(p.ExtractPCode(pos), query::pcLiteral);
    Value read;
    const TVuvDataType* t = p.ExtractLiteral(pos, read.v);
    EXPECT_EQ(t, TTPlProgram::GetLiteralDataType(literals[i].code));
    EXPECT_TRUE(IsReferenceValue(read.v));  // it refers into the code
    EXPECT_EQ(TVuvDataType::Compare(read.v, written[i].v, t, t, 0), VuvCmpEqual) << literals[i].code;
    if (!literals[i].text.empty()) {
      String text;
      t->ConvertToString(read.v, text);
      EXPECT_EQ(text, literals[i].text);
    }
    // The written original is released after the comparison that needs it; the value read refers
    // into the code and is left alone.
    t->DoneValue(written[i].v);
  }
  Value v;
  EXPECT_EQ(p.ExtractPCode(pos), query::pcLiteral);
  EXPECT_EQ(p.ExtractLiteral(pos, v.v)->GetInteger(v.v), 42);
  EXPECT_EQ(p.ExtractPCode(pos), query::pcLiteral);
  const TVuvDataType* s = p.ExtractLiteral(pos, v.v);
  EXPECT_FALSE(s->IsNull(v.v));
  EXPECT_EQ(s->GetWideString(v.v), u"");
  EXPECT_EQ(p.ExtractPCode(pos), query::pcLiteral);
  EXPECT_TRUE(p.ExtractLiteral(pos, v.v)->IsNull(v.v));
  EXPECT_EQ(pos, p.GetSize() + 1);

  // A small integer type is written in the form that reads it back.
  TTPlProgram q;
  Value small;
  const TVuvDataType* smallInt = TVuvDataType::GetDataType(ctSmallInt, true, 6);
  smallInt->SetInteger(small.v, -7);
  q.AppendLiteralValue(smallInt, small.v);
  // Skips the two bytes of the literal opcode, because ExtractLiteral starts at the type code.
  pos = 3;
  EXPECT_EQ(q.ExtractLiteral(pos, v.v)->GetInteger(v.v), -7);
  EXPECT_EQ(pos, q.GetSize() + 1);
  // No literal holds a memo or a class reference.
  EXPECT_EQ(messageOf([&] { q.AppendLiteralValue(TVuvDataType::GetStringType(ctWideMemo, true, 0, u"", 6), v.v); }),
            u"engine This feature is not supported: literal of type String");
}

TEST(TplProgram, GrowthKeepsExactlyTheBytesInUse) {
  TTPlProgram p;
  EXPECT_EQ(p.GetSizeDelta(), query::kProgramSizeDelta);
  AnsiString expected;
  for (int i = 0; i < 700; ++i) {
    p.AppendInt64Value(nullptr, i, true);
    AnsiString literal = bytes({1, 0, 20, 0, 1, i & 0xFF, i >> 8, 0, 0, 0, 0, 0, 0});
    expected += literal;
  }
  EXPECT_EQ(p.GetSize(), 700 * 13);
  // 700 literals of 13 bytes need 9100; two steps hold 8192, so a third is taken. The spare bytes
  // must not show up in the token stream.
  EXPECT_EQ(p.GetCapacity(), 3 * 4096);  // grown in 4096-byte steps
  EXPECT_EQ(p.GetTokenStream(), expected);
  p.Clear();
  EXPECT_EQ(p.GetSize(), 0);
  EXPECT_EQ(p.GetTokenStream(), AnsiString());
}

TEST(TplProgram, AProgramAroundAByteStringGrowsWhenAppendedTo) {
  TTPlProgram p(bytes({0x1C, 0x00}));
  EXPECT_EQ(p.GetSizeDelta(), 0);
  EXPECT_EQ(p.GetSize(), 2);
  EXPECT_EQ(p.AppendCode(bytes({0x10, 0x00})), 2);
  // Each string takes 4 + 16 bytes, so 20000 bytes go into a program that began with two and has a
  // growth step of 0.
  for (int i = 0; i < 1000; ++i) p.AppendString(u"appended");
  p.AppendInt64Value(nullptr, 77, true);
  int32_t pos = 1;
  EXPECT_EQ(p.ExtractPCode(pos), query::pcPushEmpty);
  EXPECT_EQ(p.ExtractPCode(pos), query::pcReturn);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p.ExtractString(pos), u"appended");
  Value v;
  pos += 2;
  EXPECT_EQ(p.ExtractLiteral(pos, v.v)->GetInteger(v.v), 77);
  p.CutCode(4);
  EXPECT_EQ(p.GetTokenStream(), bytes({0x1C, 0x00, 0x10, 0x00}));
}

TEST(TplProgram, StatesRestoreTheSavedSize) {
  TTPlProgram p;
  p.AppendPCode(query::pcReturn);
  p.SaveState();
  p.AppendLongInt(1);
  p.SaveState();
  p.AppendLongInt(2);
  // Drops the newer saved size, 6, without cutting anything. RestoreState then goes back to the
  // older one, 2, and uses it up, so the two calls after it find no state and raise.
  p.ClearState();
  EXPECT_EQ(p.GetSize(), 10);
  p.RestoreState();
  EXPECT_EQ(p.GetSize(), 2);
  EXPECT_THROW(p.RestoreState(), EListError);
  EXPECT_THROW(p.ClearState(), EListError);
}

TEST(TplProgram, BrokenOperandsRaiseInsteadOfReadingOutside) {
  const String end = query::kUnexpectedEndOfProgram;
  // The two messages divide the failures: end when the bytes run out or the position is outside,
  // defect when what was read cannot be right, such as a negative length or a type no literal has.
  // A string literal of length 32767 gives defect although its bytes are missing too, so the
  // maximal length counts before the remaining size.
  const String defect = query::kProgramIsDefect;
  struct Case {
    const char* what;
    AnsiString code;
    // Receives position 1; cases about other places set their own first. The largest 32-bit
    // position and a length of 2147483647 characters would overflow a plain 32-bit sum or
    // doubling, and must still give end.
    std::function<void(const TTPlProgram&, int32_t&)> read;
    String message;
  } cases[] = {
      {"word past the end", bytes({1}), [](auto& p, int32_t& pos) { p.ExtractWord(pos); }, end},
      {"word before the start", bytes({1, 0}), [](auto& p, int32_t& pos) { pos = 0, p.ExtractWord(pos); }, end},
      {"long past the end", bytes({1, 0, 0}), [](auto& p, int32_t& pos) { p.ExtractLongInt(pos); }, end},
      {"long at an overflowing position", bytes({1, 0, 0, 0}),
       [](auto& p, int32_t& pos) { pos = std::numeric_limits<int32_t>::max(), p.ExtractLongInt(pos); }, end},
      {"peek at one byte", bytes({1}), [](auto& p, int32_t& pos) { p.PeekPCode(pos); },
       query::kUnexpectedEndOfProgramReached},
      {"string longer than the code", bytes({3, 0, 0, 0, 0x61, 0}), [](auto& p, int32_t& pos) { p.ExtractString(pos); },
       end},
      {"string of huge length", bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0}),
       [](auto& p, int32_t& pos) { p.ExtractString(pos); }, end},
      {"string of negative length", bytes({0xFF, 0xFF, 0xFF, 0xFF}), [](auto& p, int32_t& pos) { p.ExtractString(pos); },
       defect},
      {"literal type without a language type", bytes({7, 0, 1, 0, 0, 0, 0}),
       [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, v.v); }, defect},
      {"literal of a blob", bytes({11, 0, 1, 0, 0, 0, 0}), [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, v.v); },
       defect},
      {"literal of a class", bytes({99, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, v.v); }, defect},
      {"integer literal cut short", bytes({20, 0, 1, 5, 0, 0}),
       [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, v.v); }, end},
      {"string literal without its length", bytes({18, 0, 1, 2}),
       [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, v.v); }, end},
      {"string literal longer than the code", bytes({18, 0, 1, 2, 0, 0x61, 0}),
       [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, v.v); }, end},
      {"string literal above the maximal length", bytes({18, 0, 1, 0xFF, 0x7F, 0x61, 0}),
       [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, v.v); }, defect},
      {"literal read with no type", bytes({1, 0}),
       [](auto& p, int32_t& pos) { Value v; p.ExtractLiteral(pos, nullptr, v.v); }, defect},
      {"code bytes past the end", bytes({1, 2, 3}), [](auto& p, int32_t& pos) { p.ExtractCodePtr(pos, 4); }, end},
      {"code bytes of negative size", bytes({1, 2, 3}), [](auto& p, int32_t& pos) { p.ExtractCodePtr(pos, -1); },
       defect},
      {"code address past the end", bytes({1, 2}), [](auto& p, int32_t&) { p.GetCodePtr(4); }, end},
      {"code address before the start", bytes({1, 2}), [](auto& p, int32_t&) { p.GetCodePtr(0); }, end},
  };
  for (const Case& c : cases) {
    TTPlProgram p(c.code);
    int32_t pos = 1;
    EXPECT_EQ(messageOf([&] { c.read(p, pos); }), c.message) << c.what;
  }
  TTPlProgram p(bytes({1, 2}));
  EXPECT_EQ(p.GetCodePtr(3), p.GetCodePtr(1) + 2);  // the end of the code is an address too
}

// Random byte strings read at random positions by every read operation: each read answers a
// value or raises one of the three messages of broken p-code, and never touches a byte
// outside the code (the sanitizers watch the copy that the program holds).
TEST(TplProgram, FuzzedByteStringsGiveAValueOrAMessage) {
  std::mt19937 random(20261212);
  const String messages[] = {query::kUnexpectedEndOfProgram, query::kUnexpectedEndOfProgramReached,
                             query::kProgramIsDefect};
  int values = 0, raised = 0;
  for (int round = 0; round < 5000; ++round) {
    AnsiString code(random() % 48, '\0');
    for (char& c : code) c = static_cast<char>(random() % 4 == 0 ? "\x01\x12\x14\x05\x03\x06\x0D\x11\xFF\x00"[random() % 10]
                                                                  : random());
    const TTPlProgram p(code);
    const int size = static_cast<int>(code.size());
    for (int op = 0; op < 10; ++op) {
      // Runs from -3 to size + 4, so places before the start and past the end come up too. About
      // one position in fifty is moved to within 7 of the largest 32-bit value, where adding an
      // operand size would overflow.
      int32_t pos = static_cast<int32_t>(random() % (size + 8)) - 3;
      if (random() % 50 == 0) pos = std::numeric_limits<int32_t>::max() - static_cast<int32_t>(random() % 8);
      try {
        switch (op) {
          case 0: p.PeekPCode(pos); break;
          case 1: p.ExtractPCode(pos); break;
          case 2: p.ExtractWord(pos); break;
          case 3: p.ExtractLongInt(pos); break;
          case 4: p.ExtractLiteralType(pos); break;
          case 5: {
            String s = p.ExtractString(pos);
            EXPECT_LE(s.size() * 2, code.size());
            break;
          }
          case 6: {
            Value v;
            const TVuvDataType* t = p.ExtractLiteral(pos, v.v);
            String text;
            t->ConvertToString(v.v, text);  // touches every byte of the value
            break;
          }
          case 7: {
            // Runs from -1 to 6, where -1 has to raise. The loop then reads each byte that was
            // promised, so that an address outside the code is noticed.
            const int32_t n = static_cast<int32_t>(random() % 8) - 1;
            const uint8_t* at = p.ExtractCodePtr(pos, n);
            for (int32_t i = 0; i < n; ++i) values += at[i] == 0xEE;
            break;
          }
          case 8: {
            const uint8_t* at = p.GetCodePtr(pos);
            // At size + 1 the address is valid, being the end of the code, but there is no byte to
            // read.
            if (pos <= size) values += *at == 0xEE;
            break;
          }
          case 9: {
            Value v;
            const TVuvDataType* t = TTPlProgram::GetLiteralDataType(ctWideString);
            // The type comes from the caller here and not from the code, so the bytes at pos are
            // read as the rest of a string literal, whatever they are.
            p.ExtractLiteral(pos, t, v.v);
            values += static_cast<int>(t->GetWideString(v.v).size() > 100000);
            break;
          }
        }
        ++values;
      } catch (const Exception& e) {
        ++raised;
        EXPECT_TRUE(e.Message() == messages[0] || e.Message() == messages[1] || e.Message() == messages[2])
            << rtl::toUtf8(e.Message());
      }
    }
  }
  // Of the 50000 reads both outcomes must be common; otherwise the loop would show little.
  EXPECT_GT(values, 5000);
  EXPECT_GT(raised, 5000);
}

TEST(TplProgram, UnitsAndTheActiveOnes) {
  TTPlProgram p;
  EXPECT_EQ(p.GetActiveUnit(), nullptr);
  EXPECT_EQ(p.GetActiveProcedure(), nullptr);
  auto module = std::make_unique<TTplModule>(u"Main", u"/src/Main.tpl");
  // The plain pointer is taken before AddUnit receives ownership; it must not be used once the
  // program is cleared.
  TTplModule* m = module.get();
  EXPECT_EQ(p.AddUnit(std::move(module)), 0);
  EXPECT_EQ(p.GetActiveModule(), m);
  EXPECT_EQ(p.GetActiveJob(), nullptr);
  EXPECT_EQ(p.GetActiveProcedure(), nullptr);
  m->AddProcedure(std::make_unique<TTplProcedure>(1, u"First", nullptr, 0, u""));
  m->AddProcedure(std::make_unique<TTplProcedure>(2, u"Second", nullptr, 0, u""));
  EXPECT_EQ(p.GetActiveProcedure()->FName, u"Second");

  auto job = std::make_unique<TTplJob>(u"Report", u"Report.tpj");
  TTplJob* j = job.get();
  EXPECT_EQ(p.AddUnit(std::move(job)), 1);
  // The unit added last is the active one. Now that this is a job there is no active module,
  // though the module is still at index 0.
  EXPECT_EQ(p.GetActiveModule(), nullptr);
  EXPECT_EQ(p.GetActiveJob(), j);
  EXPECT_EQ(p.GetActiveArea(), nullptr);
  j->AddBand(std::make_unique<TTplBand>(takData));
  j->AddBand(std::make_unique<TTplBand>(takPageFooter));
  // The active area is the band added last, while GetFirstBand searches by kind and gives null for
  // a kind without a band.
  EXPECT_EQ(p.GetActiveArea()->FAreaKind, takPageFooter);
  EXPECT_EQ(j->GetFirstBand(takData), j->GetBand(0));
  EXPECT_EQ(j->GetFirstBand(takEpilogue), nullptr);

  EXPECT_EQ(p.GetUnitCount(), 2);
  EXPECT_EQ(p.FindUnit(u"REPORT"), 1);
  EXPECT_EQ(p.FindUnit(u"main"), 0);
  EXPECT_EQ(p.FindUnit(u"Other"), -1);
  EXPECT_EQ(p.GetModule(0), m);
  // A unit of another kind and, below, an index past the last unit both give null and raise
  // nothing.
  EXPECT_EQ(p.GetModule(1), nullptr);
  EXPECT_EQ(p.GetUnit(2), nullptr);
  p.Clear();
  EXPECT_EQ(p.GetUnitCount(), 0);
}
