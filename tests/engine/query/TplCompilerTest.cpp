/*
 * Compiles short TPL source texts and checks the result: byte code against sequences assembled by
 * hand, result types, and the exact code, message and position of errors. The helpers expression,
 * condition, block and program each run one kind of source through a new compiler and return what
 * it produced, and hex makes a byte difference readable. Each test builds its own Environment,
 * whose tables, classes and enumerations supply the names and index numbers in the expected bytes,
 * so a change to that setup shifts expectations throughout. The last part walks finished code with
 * checkStackBalance, which models the effect of instructions on the stack instead of comparing
 * bytes.
 */
#include "engine/query/TplCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "tests/engine/query/TplAsm.h"
#include "tests/engine/query/TplCompilerFixture.h"
#include "tests/support/TestWorkDir.h"
#include "platform/rtl/RtlString.h"

using namespace tpltest;

namespace {

// Two hex digits per byte with a space between bytes, so a failed comparison shows which byte
// differs. The loop variable must be an unsigned char: with a signed char, a byte of 80 or above
// would be negative and index outside digits. The byte 28 gives "1C".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Result of one expression: the bytes and the type the compiler reports for its value. Tests
// compare the type by pointer, so it has to come from the same Environment as the type it is
// compared with.
struct Compiled {
  std::string code;
  const TVuvDataType* type = nullptr;
};

// The null argument stands where other tests pass a compiled program, so the source can't call
// module procedures here. A classId of 0 means no active class; with kPerson the members of Person
// can be named without an object. A compile error leaves as an exception, so a returned Compiled
// belongs to a text that was accepted.
Compiled expression(Environment& env, const String& source, int classId = 0) {
  TTplCompiler compiler;
  Compiled c;
  TVuvRltnIdxSet used{};
  c.type = compiler.CompileScalarExpression(classId, source, &env.environment, nullptr, c.code, used);
  return c;
}

// Unlike the scalar entry point, this one returns the code directly and reports no type. It also
// accepts text left over after the condition, which ConditionShapes relies on.
std::string condition(Environment& env, const String& source, int classId = 0) {
  TTplCompiler compiler;
  TVuvRltnIdxSet used{};
  return compiler.CompileBooleanExpression(classId, source, &env.environment, TVuvPrepareOptions{}, used);
}

// Compiles statements outside any module or procedure. The code therefore ends with the last
// statement and has no closing 16, which a procedure's code does have.
std::string block(Environment& env, const String& source, int classId = 0) {
  TTplCompiler compiler;
  TVuvRltnIdxSet used{};
  AnsiString tokens;
  compiler.CompileBlock(classId, source, &env.environment, nullptr, tokens, used);
  return tokens;
}

// Compiles the units into a program; unit names ending in ".job" are report jobs.
std::unique_ptr<TTPlProgram> program(Environment& env, std::vector<std::pair<String, String>> units,
                                     const String& activeClass = String()) {
  // The caller owns the program. If Compile throws, the unique_ptr releases the half-built program
  // and the test sees only the exception.
  auto p = std::make_unique<TTPlProgram>();
  TTplUnitList list;
  // The source text goes in directly, so the name needs no file behind it; it still decides the
  // unit's kind by its extension and supplies the name reported in errors. All units of one call
  // share the same active class.
  for (auto& [name, source] : units) list.push_back({name, String(), activeClass, source, false});
  TTplCompiler compiler;
  compiler.Compile(list, String(), &env.environment, p.get());
  return p;
}

std::string code(const TTPlProgram& p) { return p.GetTokenStream(); }

}  // namespace

// ---- Expressions ---------------------------------------------------------------------------

TEST(TplCompilerExpression, OnePlusTwoIsByteExact) {
  // The one expression test with literal bytes, so it also pins the encoding the Asm helper has to
  // produce. Words are stored low byte first: 25 00 is instruction 37, the addition. Each integer
  // literal takes 13 bytes, the last eight being the 64-bit value, so the whole expression is 13 +
  // 13 + 2 = 28 bytes.
  Environment env;
  Compiled c = expression(env, u"1 + 2");
  EXPECT_EQ(hex(c.code),
            "01 00 14 00 01 01 00 00 00 00 00 00 00 01 00 14 00 01 02 00 00 00 00 00 00 00 25 00");
  EXPECT_EQ(c.type, integerType());
}

// Operands come first and the operator after them, so the order of the bytes is the order of
// evaluation. For "10 - 2 - 3" the code is 10, 2, 38, 3, 38, which yields 5; grouping from the
// right would emit 10, 2, 3, 38, 38 and yield 11.
TEST(TplCompilerExpression, ShapesAgainstHandAssembledBytes) {
  Environment env;
  struct Case {
    const char16_t* source;
    int classId;
    std::string bytes;
    const TVuvDataType* type;
  };
  // Fetched from this test's own Environment because the types are compared by address; the table
  // below must be built after it.
  const TVuvDataType* color = env.lib.color;
  // A sign directly before a number belongs to the literal and emits no instruction. That is what
  // makes -9223372036854775808 possible: without its sign the number is one above the largest
  // 64-bit integer. For Choice the word after 15 counts the selector too, so three values give 4.
  // A null type means the type is not compared in the loop.
  const std::vector<Case> cases = {
      // Subtraction chains run left to right.
      {u"10 - 2 - 3", 0, Asm().i(10).i(2).op(38).i(3).op(38).bytes(), integerType()},
      // integer × real × integer is real.
      {u"2 * 1.5 * 3", 0, Asm().i(2).r(1.5).op(39).i(3).op(39).bytes(), realType()},
      {u"(1 + 2) * 3 / 4", 0, Asm().i(1).i(2).op(37).i(3).op(39).i(4).op(40).bytes(), nullptr},
      {u"-5 + +7", 0, Asm().i(-5).i(7).op(37).bytes(), integerType()},
      {u"0 - -9223372036854775808", 0, Asm().i(0).i(INT64_MIN).op(38).bytes(), integerType()},
      {u"'a' + \"b\"", 0, Asm().s(u"a").s(u"b").op(37).bytes(), nullptr},
      {u"true", 0, Asm().b(true).bytes(), booleanType()},
      {u"false", 0, Asm().b(false).bytes(), booleanType()},
      // Static members of a default class: 28, the arguments, 12.
      {u"Max(1, 2)", 0, Asm().op(28).i(1).i(2).call(12, kSystem, 0).bytes(), integerType()},
      // A missing optional argument is its type's default as a literal.
      {u"Str(1.5)", 0, Asm().op(28).r(1.5).i(0).call(12, kSystem, 1).bytes(), stringType()},
      {u"Str(1.5, 2)", 0, Asm().op(28).r(1.5).i(2).call(12, kSystem, 1).bytes(), stringType()},
      {u"Size", 0, Asm().op(28).call(12, kSystem, 5).bytes(), integerType()},
      // The last default class that has the member wins.
      {u"Upper('x')", 0, Asm().op(28).s(u"x").call(12, kText, 0).bytes(), stringType()},
      {u"Pick(Color.Green)", 0, Asm().op(28).i(1).call(12, kSystem, 3).bytes(), integerType()},
      // Choice: selector, values, 15 with the count of values + 1.
      {u"Choice(2, 'a', 'b', 'c')", 0, Asm().i(2).s(u"a").s(u"b").s(u"c").w(15).w(4).bytes(), stringType()},
      {u"Choice(1, 1, 2.5)", 0, Asm().i(1).i(1).r(2.5).w(15).w(3).bytes(), realType()},
      // Table columns: "table.column" and a column of the available relations.
      {u"Partner.NAME", 0, Asm().call(14, 3, 1).bytes(), stringType()},
      {u"FOSZ * 2", 0, Asm().call(14, 5, 1).i(2).op(39).bytes(), nullptr},
      // A catalog enumeration value, then a library one.
      {u"Supplier", 0, Asm().i(2).bytes(), integerType()},
      {u"Color.Blue", 0, Asm().i(2).bytes(), color},
      // A calculation of class Person: its properties (own and inherited) and static members.
      {u"Age + 1", kPerson, Asm().op(36).op(29).call(12, kPerson, 3).i(1).op(37).bytes(), nullptr},
      {u"Name", kPerson, Asm().op(36).op(29).call(12, kPerson, 0).bytes(), stringType()},
      {u"Add(Age)", kPerson, Asm().op(36).op(29).op(36).op(29).call(12, kPerson, 3).call(12, kPerson, 2).bytes(),
       integerType()},
      // Member chains: the object, 29, the arguments, 12.
      {u"Find('Bob').Friend.Age", kPerson,
       Asm().op(28).s(u"Bob").call(12, kPerson, 5).op(29).call(12, kPerson, 4).op(29).call(12, kPerson, 3).bytes(),
       integerType()},
      {u"Find('Bob').Add(2)", kPerson, Asm().op(28).s(u"Bob").call(12, kPerson, 5).op(29).i(2).call(12, kPerson, 2).bytes(),
       integerType()},
  };
  // Each source is compiled on its own, and the trace names it, so one failing shape doesn't hide
  // the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.source));
    Compiled got = expression(env, c.source, c.classId);
    EXPECT_EQ(hex(got.code), hex(c.bytes));
    if (c.type) {
      EXPECT_EQ(got.type, c.type);
    }
  }
  // The types the assembled cases leave open.
  EXPECT_EQ(expression(env, u"(1 + 2) * 3 / 4").type->ColumnType(), ctFloat);
  // Division yields a float even for integer operands, and joining two strings yields a wide
  // string. These are compared by column type or kind, because the table leaves the exact type
  // object open.
  EXPECT_EQ(expression(env, u"'a' + 'b'").type->ColumnType(), ctWideString);
  EXPECT_TRUE(expression(env, u"FOSZ * 2").type->IsIntegerKind());
}

// The jumps 21 and 22 keep the left value on the stack, since it is already the result when the
// right side is skipped. When the right side does run, 42 or 41 merges the two values into one.
// Both ways thus reach the label with a single value.
TEST(TplCompilerExpression, ConditionShapes) {
  Environment env;
  struct Case {
    const char16_t* source;
    std::string bytes;
  };
  // In the chain of three, "e2" lies before the last 42 and not behind it. When the second
  // comparison is skipped from, its value still has to be merged with the first one, which waits
  // below it on the stack; a jump past that 42 would leave two values.
  const std::vector<Case> cases = {
      {u"1 = 2", Asm().i(1).i(2).op(44).bytes()},
      {u"1 < 2", Asm().i(1).i(2).op(45).bytes()},
      {u"1 <= 2", Asm().i(1).i(2).op(46).bytes()},
      {u"1 > 2", Asm().i(1).i(2).op(47).bytes()},
      {u"1 >= 2", Asm().i(1).i(2).op(48).bytes()},
      {u"1 <> 2", Asm().i(1).i(2).op(49).bytes()},
      {u"1 # 2", Asm().i(1).i(2).op(49).bytes()},
      // a or b: a, 21 to the end, b, 42; a chain of three nests to the right.
      {u"1 < 2 or 3 < 4 or 5 < 6",
       Asm().i(1).i(2).op(45).j(21, "e1").i(3).i(4).op(45).j(21, "e2").i(5).i(6).op(45).op(42).label("e2").op(42)
           .label("e1").bytes()},
      {u"1 < 2 and 3 < 4", Asm().i(1).i(2).op(45).j(22, "e").i(3).i(4).op(45).op(41).label("e").bytes()},
      {u"1 < 2 and 3 < 4 or 5 < 6",
       Asm().i(1).i(2).op(45).j(22, "a").i(3).i(4).op(45).op(41).label("a").j(21, "o").i(5).i(6).op(45).op(42)
           .label("o").bytes()},
      {u"not 1 = 2", Asm().i(1).i(2).op(44).op(43).bytes()},
      {u"not (1 = 2 or 2 = 3)",
       Asm().i(1).i(2).op(44).j(21, "e").i(2).i(3).op(44).op(42).label("e").op(43).bytes()},
      // Two parenthesised comparisons are conditions; a parenthesised sum falls back to an
      // expression.
      {u"(1 < 2) or (3 > 4)", Asm().i(1).i(2).op(45).j(21, "e").i(3).i(4).op(47).op(42).label("e").bytes()},
      {u"(1 + 2) * 3 > 4", Asm().i(1).i(2).op(37).i(3).op(39).i(4).op(47).bytes()},
      {u"((1)) = 1", Asm().i(1).i(1).op(44).bytes()},
      // Tokens after the condition are not examined.
      {u"1 < 2 stray", Asm().i(1).i(2).op(45).bytes()},
      {u"KIND = Customer and NAME <> 'x'",
       Asm().call(14, 3, 3).i(1).op(44).j(22, "e").call(14, 3, 1).s(u"x").op(49).op(41).label("e").bytes()},
  };
  // Only the bytes are compared, since condition returns no type.
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.source));
    EXPECT_EQ(hex(condition(env, c.source)), hex(c.bytes));
  }
}

// ---- Statements ----------------------------------------------------------------------------

// Each case is one procedure P of a module; its code starts at position 1.
TEST(TplCompilerStatement, ShapesAgainstHandAssembledBytes) {
  Environment env;
  struct Case {
    const char16_t* name;
    const char16_t* source;
    std::string bytes;
  };
  const String head = u"vardef g: integer;\r\n"                                            // line 1
                      u"procedure Q(x: integer);\r\nendproc;\r\n"                          // lines 2, 3
                      u"procedure R(var x: integer);\r\nendproc;\r\n"                      // lines 4, 5
                      u"procedure P(a: integer; var b: integer): integer;\r\n"             // line 6
                      u"vardef i, k: integer;\r\nvardef arr: integer[];\r\n"               // lines 7, 8
                      u"vardef pp: Person;\r\n";                                            // line 9
  // Q's and R's code: a bare return each; P starts at 5.
  auto prefix = [] { return Asm().op(16).op(16).marker(1, 7).marker(1, 8).marker(1, 9); };
  // The first number of var and assign is the kind of storage. A local is read with 3, or with 2
  // where a copy is wanted, as in Q(i) against R(i); a parameter is read with 5 or 4 in the same
  // way, and a global with 6. Assignments use 2, 4 and 6 for these, 8 for a property and 14 for a
  // column. Indexes are pushed before the value and their count comes last, so "arr[i, 2] := 7"
  // pushes i, 2 and 7 and ends with assign(2, 2, 2).
  const std::vector<Case> cases = {
      {u"expression statement", u"Max(a, 1);", prefix().marker(1, 10).op(28).var(4, 0).i(1).call(12, kSystem, 0).pop().bytes()},
      // Assignment targets: local, parameter, global, element with its indexes, a column, a
      // property of the object a member chain leaves, nothing.
      {u"local", u"i := a + 1;", prefix().marker(1, 10).var(5, 0).i(1).op(37).assign(2, 0, 0).pop().bytes()},
      {u"parameter", u"b := i;", prefix().marker(1, 10).var(3, 0).assign(4, 1, 0).pop().bytes()},
      {u"global", u"g := g;", prefix().marker(1, 10).var(6, 0).assign(6, 0, 0).pop().bytes()},
      {u"element", u"arr[i, 2] := 7;", prefix().marker(1, 10).var(3, 0).i(2).i(7).assign(2, 2, 2).pop().bytes()},
      {u"element read", u"k := arr[1];", prefix().marker(1, 10).i(1).var(3, 2, 1).assign(2, 1, 0).pop().bytes()},
      {u"column", u"Partner.AGE := FOSZ;", prefix().marker(1, 10).call(14, 5, 1).assign(14, 3, 2).pop().bytes()},
      {u"available column", u"ISZ := 'x';", prefix().marker(1, 10).s(u"x").assign(14, 5, 2).pop().bytes()},
      {u"member chain", u"pp.Friend.Name := 'n';",
       prefix().marker(1, 10).var(3, 3).op(29).call(12, kPerson, 4).s(u"n").assign(8, 0, 0).pop().bytes()},
      {u"no target", u"Size := 1;", prefix().marker(1, 10).i(1).assign(0, 0xFFFF, 0).pop().bytes()},
      // Calls of module procedures: a plain variable by value is a copy, by reference it stays.
      {u"by value", u"Q(i);", prefix().marker(1, 10).var(2, 0).call(11, 1, 0).pop().bytes()},
      {u"by value expression", u"Q(i + 0);", prefix().marker(1, 10).var(3, 0).i(0).op(37).call(11, 1, 0).pop().bytes()},
      {u"parameter by value", u"Q(a);", prefix().marker(1, 10).var(4, 0).call(11, 1, 0).pop().bytes()},
      {u"by reference", u"R(i);", prefix().marker(1, 10).var(3, 0).call(11, 1, 1).pop().bytes()},
      {u"recursion", u"i := P(1, k);", prefix().marker(1, 10).i(1).var(3, 1).call(11, 1, 2).assign(2, 0, 0).pop().bytes()},
      {u"if", u"if a > 1 then Beep; end;",
       prefix().marker(1, 10).var(5, 0).i(1).op(47).j(20, "e").marker(1, 10).op(28).call(12, kSystem, 2).pop()
           .label("e").bytes()},
      {u"if else", u"if a > 1 then Beep; else i := 1; end;",
       prefix().marker(1, 10).var(5, 0).i(1).op(47).j(20, "else").marker(1, 10).op(28).call(12, kSystem, 2).pop()
           .j(18, "end").label("else").marker(1, 10).i(1).assign(2, 0, 0).pop().label("end").bytes()},
      {u"while", u"while i < 3 do i := i + 1; end;",
       prefix().marker(1, 10).label("c").var(3, 0).i(3).op(45).j(20, "e").marker(1, 10).var(3, 0).i(1).op(37)
           .assign(2, 0, 0).pop().j(18, "c").label("e").bytes()},
      {u"while without do", u"while i < 3\r\n  i := i + 1; end;",
       prefix().marker(1, 10).label("c").var(3, 0).i(3).op(45).j(20, "e").marker(1, 11).var(3, 0).i(1).op(37)
           .assign(2, 0, 0).pop().j(18, "c").label("e").bytes()},
      {u"repeat", u"repeat Beep; until i = 2;",
       prefix().marker(1, 10).label("b").marker(1, 10).op(28).call(12, kSystem, 2).pop().var(3, 0).i(2).op(44)
           .j(20, "b").bytes()},
      // for: the start, then per pass the limit test and, after the body, the increment; the
      // value the increment stores is popped like every assignment's.
      {u"for", u"for i := 1 to k do Beep; next;",
       prefix().marker(1, 10).i(1).assign(2, 0, 0).pop().label("l").var(2, 0).var(3, 1).op(47).j(19, "e")
           .marker(1, 10).op(28).call(12, kSystem, 2).pop().var(2, 0).i(1).op(37).assign(2, 0, 0).pop().j(18, "l")
           .label("e").bytes()},
      {u"for each", u"for each from Partner, Irat where AGE > FOSZ do Beep; next;",
       prefix().marker(1, 10).w(23).w(2).w(3).w(5).call(14, 3, 2).call(14, 5, 1).op(47).label("l").op(24).j(18, "e")
           .marker(1, 10).op(28).call(12, kSystem, 2).pop().j(18, "l").label("e").bytes()},
      {u"try except finally", u"try Beep; except i := 1; finally i := 2; end;",
       prefix().marker(1, 10).w(25).at("x").at("f").marker(1, 10).op(28).call(12, kSystem, 2).pop().op(26)
           .j(18, "over").label("x").marker(1, 10).i(1).assign(2, 0, 0).pop().label("over").marker(1, 10).i(2)
           .assign(2, 0, 0).pop().label("f").bytes()},
      {u"try finally", u"try Beep; finally Beep; end;",
       prefix().marker(1, 10).w(25).l(0).at("f").marker(1, 10).op(28).call(12, kSystem, 2).pop().op(26)
           .marker(1, 10).op(28).call(12, kSystem, 2).pop().label("f").bytes()},
      {u"try except", u"try Beep; except Beep; end;",
       prefix().marker(1, 10).w(25).at("x").l(0).marker(1, 10).op(28).call(12, kSystem, 2).pop().op(26)
           .j(18, "over").label("x").marker(1, 10).op(28).call(12, kSystem, 2).pop().label("over").bytes()},
      // Inline SQL: the text from "update" to the ";" included.
      {u"update", u"update Partner set AGE = AGE + i, NAME = 'x' where KIND = 1;",
       prefix().marker(1, 10).w(32).str(u"update Partner set AGE = AGE + i, NAME = 'x' where KIND = 1;").bytes()},
      // A query: the value, the assignment and its pop, the table, the condition, and a jump
      // to the next instruction that marks the condition's end.
      {u"select", u"select i := AGE from Partner where NAME = 'x';",
       prefix().marker(1, 10).w(33).call(14, 3, 2).assign(2, 0, 0).pop().w(3).call(14, 3, 1).s(u"x").op(44)
           .j(18, "next").label("next").bytes()},
  };
  // A compile error is caught per case and reported with its position, so the remaining cases
  // still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.name));
    try {
      auto p = program(env, {{u"m.prg", head + c.source + u"\r\nendproc;"}});
      // The closing 16 of P is added here and not in the table. The prefix includes the code of Q
      // and R, so labels written as absolute addresses, as the try statement needs them, match
      // positions in the whole program.
      EXPECT_EQ(hex(code(*p)), hex(c.bytes + Asm().op(16).bytes()));
    } catch (const EVuvCompilerError& e) {
      ADD_FAILURE() << rtl::toUtf8(e.Message()) << " at " << e.ErrorLineNo() << ":" << e.ErrorCharNo();
    }
  }
}

// With an active class, a bare property name needs an object: 36 supplies it, and as a target it
// is pushed before the value, so "Age := 5" is 36, 5, then an assignment of kind 8 to member 3.
// The unit has one procedure, so its code begins with P's own markers.
TEST(TplCompilerStatement, ActiveClassOfTheUnit) {
  Environment env;
  // A property of the unit's class as a target (36, then kind 8) and as an operand; the class
  // stays in scope after a for limit and a repeat condition.
  auto p = program(env,
                   {{u"m.prg", u"procedure P;\nvardef i: integer;\n"
                               u"Age := 5;\n"
                               u"for i := 1 to Age do next;\n"
                               u"repeat until Age > 1;\n"
                               u"i := Age;\nendproc;"}},
                   u"Person");
  // Appends the code that reads Age to the given Asm and returns the same object, so further calls
  // can be chained. The function changes its argument; it does not return a separate fragment.
  auto age = [](Asm& a) -> Asm& { return a.op(36).op(29).call(12, kPerson, 3); };
  Asm e;
  e.marker(1, 2).marker(1, 3).op(36).i(5).assign(8, 3, 0).pop();
  // The label comes before the limit is read, so Age is evaluated again on each pass and not once
  // at the start. The comparison is "i > Age", and 19 leaves the loop when it is true.
  e.marker(1, 4).i(1).assign(2, 0, 0).pop().label("l").var(2, 0);
  age(e).op(47).j(19, "e").var(2, 0).i(1).op(37).assign(2, 0, 0).pop().j(18, "l").label("e");
  e.marker(1, 5).label("r");
  // The condition of repeat is tested after the body, and 20 jumps back while it is false. The
  // body is empty here, so the jump lands on the condition itself.
  age(e).i(1).op(47).j(20, "r");
  e.marker(1, 6);
  age(e).assign(2, 0, 0).pop().op(16);
  EXPECT_EQ(hex(code(*p)), hex(e.bytes()));
}

// A block has neither a procedure nor a return, so an empty source yields no bytes at all.
TEST(TplCompilerStatement, BlocksCompiledAlone) {
  Environment env;
  // Line markers carry unit number 0 (no unit) and the line.
  EXPECT_EQ(hex(block(env, u"Beep;\nPartner.AGE := 1;")),
            hex(Asm().marker(0, 1).op(28).call(12, kSystem, 2).pop().marker(0, 2).i(1).assign(14, 3, 2).pop().bytes()));
  EXPECT_EQ(block(env, u""), std::string());
}

// ---- Units ---------------------------------------------------------------------------------

TEST(TplCompilerUnits, ModulesProceduresAndJobs) {
  // Several units go into one continuous code stream, and procedure addresses are positions in it
  // counted from 1. The addresses in this test are therefore derived from the end of the code
  // before them, across unit borders.
  Environment env;
  const String lib = u"vardef total, count: integer;\r\n"                                // 1
                     u"vardef names: string[];\r\n"                                       // 2
                     u"procedure Fact(n: integer): integer;\r\n"                          // 3
                     u"vardef r: integer;\r\n"                                            // 4
                     u"if n <= 1 then r := 1; else r := n * Fact(n - 1); end;\r\n"        // 5
                     u"endproc;\r\n"                                                      // 6
                     u"procedure Swap(var a, b: integer; c: string);\r\n"                 // 7
                     u"endproc;\r\n";                                                     // 8
  const String main = u"procedure Run;\nvardef x: integer;\nx := Go(2);\nendproc;\n"
                      u"procedure Go(k: integer): integer;\nendproc;\n";
  // A procedure is known only from its declaration on: Run cannot call Go, declared later.
  EXPECT_THROW(program(env, {{u"lib.prg", lib}, {u"dir/main.prg", main}}), EVuvCompilerError);

  const String main2 = u"procedure Go(k: integer): integer;\nendproc;\n"
                       u"procedure Run;\nvardef x: integer;\nx := Go(2);\nendproc;\n";
  auto p = program(env, {{u"lib.prg", lib}, {u"dir/main.prg", main2}, {u"list.job", u"Title\n.data\nRow\n"}});
  ASSERT_EQ(p->GetUnitCount(), 3);

  // GetModule counts from 0, while the unit numbers inside the code count from 1, so module 0 is
  // unit 1 in calls and markers. The module's name drops both the directory and the extension; its
  // file path keeps them.
  TTplModule* m1 = p->GetModule(0);
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(m1->FName, u"lib");
  EXPECT_EQ(m1->FFilePath, u"lib.prg");
  ASSERT_EQ(m1->GetVariableCount(), 3);
  EXPECT_EQ(m1->GetVariable(0)->FName, u"total");
  EXPECT_EQ(m1->GetVariable(0)->FAddress, 8);   // "total" begins at character 8
  EXPECT_EQ(m1->GetVariable(1)->FAddress, 15);  // "count"
  EXPECT_EQ(m1->GetVariable(0)->FDataType, integerType());
  EXPECT_EQ(m1->GetVariable(2)->FDataType, env.lib.library.GetClass(kStringArray));
  ASSERT_EQ(m1->GetProcedureCount(), 2);
  // FId counts from 1 although the lookup index and the call instruction count from 0: Fact is
  // procedure 0 with the id 1.
  TTplProcedure* fact = m1->GetProcedure(0);
  EXPECT_EQ(fact->FId, 1);
  EXPECT_EQ(fact->FAddress, 1);
  EXPECT_EQ(fact->FResultType, integerType());
  ASSERT_EQ(fact->GetParameterCount(), 1);
  EXPECT_EQ(fact->GetParameter(0)->FPassType, tppIn);
  ASSERT_EQ(fact->GetLocalVariableCount(), 1);
  EXPECT_EQ(fact->GetLocalVariable(0)->FName, u"r");
  const String text = lib;
  // The address of a variable is its place in the source text, not in the code. find counts from 0
  // and the address from 1, hence the + 1. The two characters of each line end are counted, as
  // they are in the text searched here.
  EXPECT_EQ(fact->GetLocalVariable(0)->FAddress, static_cast<int32_t>(text.find(u"r: integer")) + 1);
  EXPECT_EQ(fact->GetParameter(0)->FAddress, static_cast<int32_t>(text.find(u"n: integer")) + 1);
  // Recursion: Fact calls itself (unit 1, procedure 0) inside its own code.
  const std::string all = code(*p);
  EXPECT_NE(all.find(Asm().call(11, 1, 0).bytes()), std::string::npos);
  TTplProcedure* swap = m1->GetProcedure(1);
  EXPECT_EQ(swap->FId, 2);
  // A procedure without a declared result has a null result type; there is no separate type for
  // "nothing".
  EXPECT_EQ(swap->FResultType, nullptr);
  ASSERT_EQ(swap->GetParameterCount(), 3);
  // "var" applies to the whole name group "a, b", so both are passed by reference. The next group
  // starts again with passing by value, which is why c is tppIn.
  EXPECT_EQ(swap->GetParameter(0)->FPassType, tppInOut);
  EXPECT_EQ(swap->GetParameter(1)->FPassType, tppInOut);
  EXPECT_EQ(swap->GetParameter(2)->FPassType, tppIn);
  EXPECT_EQ(swap->GetSignature(), u"var a:Integer; var b:Integer; c:String");
  // Swap's code is a bare return right after Fact's.
  EXPECT_EQ(p->PeekPCode(swap->FAddress), 16);
  // An instruction is two bytes, so the word right before Swap must be the return that closes
  // Fact. Together with the line above this shows that no bytes lie between the two procedures.
  EXPECT_EQ(p->PeekPCode(swap->FAddress - 2), 16);

  TTplModule* m2 = p->GetModule(1);
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->FName, u"main");
  EXPECT_EQ(m2->FFilePath, u"dir/main.prg");
  ASSERT_EQ(m2->GetProcedureCount(), 2);
  // Swap consists of one two-byte return, so the first procedure of the next unit starts exactly 2
  // further on.
  EXPECT_EQ(m2->GetProcedure(0)->FAddress, swap->FAddress + 2);
  // Run calls Go of unit 2.
  const std::int32_t run = m2->GetProcedure(1)->FAddress;
  const std::string runCode = Asm().marker(2, 4).marker(2, 5).i(2).call(11, 2, 0).assign(2, 0, 0).pop().op(16).bytes();
  // The address counts from 1 and the string from 0, so the position is run - 1. Only as many
  // bytes as expected are cut out, because the job's code follows.
  EXPECT_EQ(hex(all.substr(static_cast<size_t>(run - 1), runCode.size())), hex(runCode));
  // The job: its head prints "Title" and ends the line; the data band prints "Row".
  const std::string jobCode = Asm().s(u"Title").i(0).w(34).w(0).op(35).op(16).s(u"Row").i(0).w(34).w(0).op(35).op(16).bytes();
  // No length is given, so the job's code must be the end of the stream; any extra byte after it
  // would fail the comparison.
  EXPECT_EQ(hex(all.substr(static_cast<size_t>(run - 1) + runCode.size())), hex(jobCode));

  TTplJob* job = p->GetActiveJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->FName, u"list");
  // The job starts where Run ends, and its address is that of the head. The head has code of its
  // own with its own return, and the first band begins behind it.
  EXPECT_EQ(job->FAddress, run + static_cast<std::int32_t>(runCode.size()));
  ASSERT_EQ(job->GetBandCount(), 1);
  EXPECT_EQ(job->GetBand(0)->FAddress, job->FAddress + static_cast<std::int32_t>(Asm().s(u"Title").i(0).w(34).w(0).op(35).op(16).bytes().size()));
  EXPECT_EQ(job->GetBand(0)->FAreaKind, takData);
  EXPECT_EQ(job->GetFirstBand(takData), job->GetBand(0));
  // Asking for a kind of band the job doesn't have gives null and is not an error.
  EXPECT_EQ(job->GetFirstBand(takPrologue), nullptr);
}

TEST(TplCompilerUnits, ReportJobAgainstHandAssembledBytes) {
  // A job is compiled band by band, and each band, as well as the head before the first one, ends
  // with its own return. Text lines turn into print instructions followed by 35 for the line end,
  // while the command lines in this job emit their own code without a 35.
  Environment env;
  const String job = u".font Title = Arial, 14, bold, u\r\n"  // 1
                     u"Head $Size\r\n"                        // 2
                     u".prologue ignored\r\n"                 // 3
                     u"$(Size RJust 5 'x' : 3 Size)\r\n"      // 4
                     u".pagelength 60, indent 2\r\n"          // 5
                     u".data\r\n"                             // 6
                     u".setfont Title\r\n"                    // 7
                     u"Row $$1 $Partner.NAME\r\n"             // 8
                     u".footer\r\n"                           // 9
                     u".epilogue\r\n";                        // 10
  // The upper-case extension is deliberate input: the unit must be taken as a job just as with
  // ".job".
  auto p = program(env, {{u"r.JOB", job}});
  TTplJob* j = p->GetActiveJob();
  ASSERT_NE(j, nullptr);
  auto size = [](Asm& a) -> Asm& { return a.op(28).call(12, kSystem, 5); };
  // Each printed item is a value, then its width, then 34 with a word for the alignment. The width
  // is pushed before this helper is called, with 0 where the source gives none. "Size RJust 5" is
  // therefore the code of Size, the literal 5, then 34 with 3.
  auto print = [](Asm& a, std::uint16_t just = 0) -> Asm& { return a.w(34).w(just); };
  Asm e;
  // Head: the font (name, face as written after "=", size, bold, italic, underline, 30, its
  // six items popped), then the text line.
  e.s(u"Title").s(u" Arial").i(14).i(1).i(0).i(1).op(30).pop(6);
  // A text line is split at each "$" expression into separate print items, and the 35 comes once
  // after the last one. "Head $Size" thus prints "Head " and Size and then ends the line.
  e.s(u"Head ").i(0);
  print(e);
  size(e).i(0);
  print(e).op(35).op(16);
  e.label("prologue");
  // The width after RJust can be followed directly by the next item, here 'x' with the width 3
  // after its colon. The alignment belongs to one item only, so 'x' is printed with 0 again.
  size(e).i(5);
  print(e, 3).s(u"x").i(3);
  print(e, 0);
  size(e).i(0);
  print(e).op(35);
  // Two settings on one command line give two separate instructions, each made of the value, 13
  // and a word for the setting: 1 for pagelength, 2 for indent.
  e.i(60).w(13).w(1).i(2).w(13).w(2).op(16);
  // The doubled "$" in the source is a literal dollar sign, so "$$1" becomes the text "$1" and
  // starts no expression.
  e.label("data").w(31).str(u"Title").s(u"Row $1 ").i(0);
  print(e).call(14, 3, 1).i(0);
  print(e).op(35).op(16);
  // Bands without content still get their return, since each band is entered by its own address.
  e.label("footer").op(16).label("epilogue").op(16);
  EXPECT_EQ(hex(code(*p)), hex(e.bytes()));
  EXPECT_EQ(j->FAddress, 1);
  ASSERT_EQ(j->GetBandCount(), 4);
  const std::vector<std::pair<TTplBandKind, std::string>> bands = {
      {takPrologue, "prologue"}, {takData, "data"}, {takPageFooter, "footer"}, {takEpilogue, "epilogue"}};
  const std::string bytes = e.bytes();
  // The bands keep the order in which the source declares them, and the index follows that order.
  for (size_t i = 0; i < bands.size(); ++i) {
    EXPECT_EQ(j->GetBand(static_cast<int32_t>(i))->FAreaKind, bands[i].first);
  }
  // Band addresses: each band's code starts where the previous one's return ended.
  EXPECT_EQ(p->PeekPCode(j->GetBand(0)->FAddress - 2), 16);
  // The data band opens with .setfont, so its first instruction is 31. An address that was off by
  // one instruction would show another code here.
  EXPECT_EQ(p->PeekPCode(j->GetBand(1)->FAddress), 31);
  EXPECT_EQ(j->GetBand(3)->FAddress, j->GetBand(2)->FAddress + 2);

  // A size-less font line and the attribute words.
  auto f = program(env, {{u"f.job", u".font F = Times New Roman\n.font G = X, 9, italic, n, k\n"}});
  // Without a size the font gets 10. The three numbers after the size are bold, italic and
  // underline, so the second font ends with 0, 1, 0. Having no bands, the job consists of the head
  // and a single return.
  EXPECT_EQ(hex(code(*f)), hex(Asm().s(u"F").s(u" Times New Roman").i(10).i(0).i(0).i(0).op(30).pop(6).s(u"G").s(u" X")
                                   .i(9).i(0).i(1).i(0).op(30).pop(6).op(16).bytes()));
}

// ---- Errors --------------------------------------------------------------------------------

namespace {

// Selects the entry point in compileAs and also the unit name an error is expected to carry.
enum class Kind { Expression, Condition, Block, Module, Job };

// One faulty source and everything its exception must report. Line and column count from 1, and
// lineText is only the line with the error, without its line end.
struct ErrorCase {
  Kind kind;
  String source;
  int classId;
  int code;
  const char16_t* message;
  int line;
  int column;
  String lineText;
};

// Compiles the source as its kind with Compiler; units are named "e.prg" or "e.job".
void compileAs(TTplCompiler& compiler, Environment& env, Kind kind, const String& source, int classId) {
  TVuvRltnIdxSet used{};
  AnsiString tokens;
  // Module and Job take the same way through Compile and differ only in the extension of the unit
  // name. The other kinds have no unit, so their errors carry an empty name.
  switch (kind) {
    case Kind::Expression: compiler.CompileScalarExpression(classId, source, &env.environment, nullptr, tokens, used); break;
    case Kind::Condition: compiler.CompileBooleanExpression(classId, source, &env.environment, {}, used); break;
    case Kind::Block: compiler.CompileBlock(classId, source, &env.environment, nullptr, tokens, used); break;
    case Kind::Module:
    case Kind::Job: {
      // The program lives only for this call, so whatever a failed compile left in it is gone
      // before the next case.
      TTPlProgram p;
      TTplUnitList list{{kind == Kind::Job ? u"e.job" : u"e.prg", String(), String(), source, false}};
      compiler.Compile(list, String(), &env.environment, &p);
      break;
    }
  }
}

}  // namespace

TEST(TplCompilerErrors, ExactCodeMessageUnitAndPosition) {
  Environment env;
  const String P = u"procedure P;\nvardef i: integer;\nvardef a: integer[];\n";  // statements begin on line 4
  const std::vector<ErrorCase> cases = {
      {Kind::Expression, u"1 2", 0, 56, u"\"End of input\" expected but \"2\" found", 1, 3, u"1 2"},
      {Kind::Expression, u"-x", 0, 56, u"\"Number\" expected but \"x\" found", 1, 2, u"-x"},
      {Kind::Expression, u"()", 0, 136, u"\")\" is not a method or property of class \"[Unknown]\"", 1, 2, u"()"},
      {Kind::Expression, u"1 +", 0, 136, u"\"\" is not a method or property of class \"[Unknown]\"", 1, 4, u"1 +"},
      {Kind::Expression, u"(1 + 2", 0, 56, u"\"\" expected but \"\" found", 1, 7, u"(1 + 2"},
      {Kind::Expression, u"Max(1)", 0, 25, u"Syntax error in expression \"Not enough parameters\"", 1, 6, u"Max(1)"},
      {Kind::Expression, u"Max(1, 2, 3)", 0, 56, u"\"\" expected but \",\" found", 1, 9, u"Max(1, 2, 3)"},
      {Kind::Expression, u"Max('a', 1)", 0, 44, u"Type mismatch: String->Integer", 1, 8, u"Max('a', 1)"},
      {Kind::Expression, u"Max(Beep, 1)", 0, 161, u"The expression does not evaluate to a value", 1, 9, u"Max(Beep, 1)"},
      {Kind::Expression, u"Choice('a', 1, 2)", 0, 44, u"Type mismatch: Integer", 1, 11, u"Choice('a', 1, 2)"},
      {Kind::Expression, u"Choice(1, 2, Find('x'))", kPerson, 44, u"Type mismatch: Choice", 1, 23, u"Choice(1, 2, Find('x'))"},
      {Kind::Expression, u"nothing", 0, 56, u"\"Identifier\" expected but \"nothing\" found", 1, 1, u"nothing"},
      {Kind::Expression, u"1.2.3.4", 0, 41, u"Expression not complete", 1, 1, u"1.2.3.4"},
      {Kind::Expression, u"31.2.2014", 0, 158, u"\"31.2.2014\" is not a valid timestamp", 1, 1, u"31.2.2014"},
      {Kind::Expression, u"'abc", 0, 25, u"Syntax error in expression \"Unterminated string\"", 1, 1, u"'abc"},
      {Kind::Expression, u"Color.Purple", 0, 56, u"\"Identifier\" expected but \"Purple\" found", 1, 7, u"Color.Purple"},
      {Kind::Expression, u"Age.x", kPerson, 44, u"Type mismatch: BigInt->class", 1, 4, u"Age.x"},
      {Kind::Expression, u"Find('a').Nope", kPerson, 136, u"\"Nope\" is not a method or property of class \"Person\"", 1, 11,
       u"Find('a').Nope"},
      {Kind::Expression, u"Count + Count", kPerson, 56, u"\"Identifier\" expected but \"Count\" found", 1, 9, u"Count + Count"},
      {Kind::Condition, u"1 + 2", 0, 56, u"\"\" expected but \"\" found", 1, 6, u"1 + 2"},
      {Kind::Block, u"vardef v: integer;", 0, 25,
       u"Syntax error in expression \"Variables can only be declared in a module or a procedure.\"", 1, 1,
       u"vardef v: integer;"},
      {Kind::Block, u"for i := 1 to 2 do next;", 0, 25,
       u"Syntax error in expression \"For variable must be a local integer variable.\"", 1, 5, u"for i := 1 to 2 do next;"},
      {Kind::Block, u"select i := 1 from Partner;", 0, 56, u"\"Identifier\" expected but \"i\" found", 1, 8,
       u"select i := 1 from Partner;"},
      {Kind::Expression, String(401, u'(') + u"1", 0, 25, u"Syntax error in expression \"Too deeply nested\"", 1, 401,
       String(401, u'(') + u"1"},
      // A condition's levels count twice; the last fall-back (an expression from the first
      // "(") reports the error.
      {Kind::Condition, String(100000, u'(') + u"1", 0, 25, u"Syntax error in expression \"Too deeply nested\"", 1, 399,
       String(100000, u'(') + u"1"},
      {Kind::Block, u"Beep;\nend;", 0, 56, u"\"End of input\" expected but \"end\" found", 2, 1, u"end;"},
      {Kind::Module, u"procedure P();\nendproc;", 0, 56, u"\"Identifier\" expected but \")\" found", 1, 13, u"procedure P();"},
      {Kind::Module, u"procedure A;\nendproc\nprocedure B;\nendproc;", 0, 56,
       u"\"procedure\" expected but \"B\" found", 3, 11, u"procedure B;"},
      {Kind::Module, u"x := 1;", 0, 56, u"\"procedure\" expected but \"x\" found", 1, 1, u"x := 1;"},
      {Kind::Module, (P + u"for x := 1 to 2 do next;\nendproc;"), 0, 25,
       u"Syntax error in expression \"For variable must be a local integer variable.\"", 4, 5, u"for x := 1 to 2 do next;"},
      {Kind::Module, (P + u"  if i = 1 then Beep; elseif i = 2 then\nend;\nendproc;"), 0, 56,
       u"\"end\" expected but \"elseif\" found", 4, 23, u"  if i = 1 then Beep; elseif i = 2 then"},
      {Kind::Module, (P + u"while i < 1 Beep; end;\nendproc;"), 0, 56, u"\"do\" expected but \"Beep\" found", 4, 13,
       u"while i < 1 Beep; end;"},
      {Kind::Module, (P + u"i := a['x'];\nendproc;"), 0, 44, u"Type mismatch: String->Integer", 4, 11,
       u"i := a['x'];"},
      {Kind::Module, (P + u"i.x := 1;\nendproc;"), 0, 44, u"Type mismatch: BigInt->class", 4, 2, u"i.x := 1;"},
      {Kind::Module, (P + u"select i 1 from Partner;\nendproc;"), 0, 25,
       u"Syntax error in expression \"Assignment expected\"", 4, 10, u"select i 1 from Partner;"},
      {Kind::Module, (P + u"select i := 1 from Nope;\nendproc;"), 0, 56, u"\"Table\" expected but \"Nope\" found", 4,
       20, u"select i := 1 from Nope;"},
      {Kind::Module, (P + u"select Partner.AGE := 1 from Partner;\nendproc;"), 0, 56,
       u"\"Identifier\" expected but \"Partner\" found", 4, 8, u"select Partner.AGE := 1 from Partner;"},
      {Kind::Module, (P + u"for each from Nope do next;\nendproc;"), 0, 25,
       u"Syntax error in expression \"Table name expected\"", 4, 15, u"for each from Nope do next;"},
      {Kind::Module, (P + u"update Partner set Nope = 1;\nendproc;"), 0, 56,
       u"\"Identifier\" expected but \"Nope\" found", 4, 20, u"update Partner set Nope = 1;"},
      {Kind::Module, (P + u"try Beep; end;\nendproc;"), 0, 56, u"\"except\" expected but \"end\" found", 4, 11,
       u"try Beep; end;"},
      {Kind::Module, u"vardef a: nothing;", 0, 56, u"\"string\" expected but \"nothing\" found", 1, 11, u"vardef a: nothing;"},
      {Kind::Module, u"vardef a: boolean[2];", 0, 25, u"Syntax error in expression \"No array class for the type Integer\"", 1,
       20, u"vardef a: boolean[2];"},
      {Kind::Job, u".data\n.footer\n.data\n", 0, 56, u"\"\" expected but \"data\" found", 3, 1, u".data"},
      {Kind::Job, u".prologue\n.font F = Arial, 10\n", 0, 25, u"Syntax error in expression \"Font muss vor dem Prolog kommen.\"",
       2, 1, u".font F = Arial, 10"},
      {Kind::Job, u"x $(1 RJust y)\n", 0, 25, u"Syntax error in expression \"WrongType\"", 1, 13, u"x $(1 RJust y)"},
      {Kind::Job, u".nosuch 1\n", 0, 50, u"Unknown identifier \"nosuch\"", 1, 1, u".nosuch 1"},
      {Kind::Job, u".indent x\n", 0, 56, u"\"Integer\" expected but \"x\" found", 1, 9, u".indent x"},
  };
  // One compiler serves all cases on purpose: state left behind by a failed compile would disturb
  // the check at the end of the loop or the next case.
  TTplCompiler compiler;
  for (const ErrorCase& c : cases) {
    // The trace is cut to 200 characters because some sources consist of up to 100000 parentheses.
    SCOPED_TRACE(rtl::toUtf8(c.source.substr(0, 200)));
    try {
      compileAs(compiler, env, c.kind, c.source, c.classId);
      // Reached only when the compile succeeded. It records the failure without leaving the loop,
      // so the check of the compiler below still runs.
      ADD_FAILURE() << "no error";
    } catch (const EVuvCompilerError& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(rtl::toUtf8(e.Message()), rtl::toUtf8(c.message));
      // Expressions, conditions and blocks have no unit, so the name must be empty for them.
      const String unit = c.kind == Kind::Module ? u"e.prg" : c.kind == Kind::Job ? u"e.job" : u"";
      EXPECT_EQ(e.ErrorUnitName(), unit);
      EXPECT_EQ(e.ErrorLineNo(), c.line);
      EXPECT_EQ(e.ErrorCharNo(), c.column);
      EXPECT_EQ(e.ErrorLine(), c.lineText);
    }
    // The same compiler compiles the next text as if nothing had happened.
    Environment fresh;
    // The reference comes from a new compiler and a new Environment. The next lines then use the
    // compiler that has just failed together with the shared env, so leftovers in either would
    // show as different bytes or another exception.
    Compiled ok = expression(fresh, u"1 + 2");
    TVuvRltnIdxSet used{};
    AnsiString tokens;
    EXPECT_EQ(compiler.CompileScalarExpression(0, u"1 + 2", &env.environment, nullptr, tokens, used), integerType());
    EXPECT_EQ(tokens, ok.code);
  }
}

// ---- Resolution ----------------------------------------------------------------------------

TEST(TplCompilerResolution, OneCasePerStep) {
  // The same name can exist on several levels, and the first step that knows it wins. Each case
  // picks a name and shows by its code which level was taken: NAME gives the read of a parameter,
  // 5, and not the column access 14 it would give without the parameter.
  Environment env;
  // Procedure P of a module of class Person: parameter NAME and local x shadow the columns of
  // the same names; the module has a global g and a procedure Twice.
  const String head = u"vardef g: integer;\n"
                      u"procedure Twice(n: integer): integer;\nendproc;\n"
                      u"procedure P(NAME: string);\nvardef x, k: integer;\n";
  struct Case {
    const char16_t* statement;
    std::string value;  // the code of the value assigned to k
  };
  // Only the code of the value is listed, as the surrounding bytes are the same for all cases. The
  // target k is an integer throughout, yet the string parameter NAME is accepted as its value, so
  // these cases also expect the assignment to compile without a type error.
  const std::vector<Case> cases = {
      {u"k := NAME;", Asm().var(5, 0).bytes()},                                       // 1 parameter
      {u"k := x;", Asm().var(3, 0).bytes()},                                          // 2 local (not column Irat.x)
      {u"k := Age;", Asm().op(36).op(29).call(12, kPerson, 3).bytes()},               // 3 member of the active class
      {u"k := g;", Asm().var(6, 0).bytes()},                                          // 4 global
      {u"k := Twice(2);", Asm().i(2).call(11, 1, 0).bytes()},                         // 5 module procedure
      {u"k := Find('a').Age;", Asm().op(28).s(u"a").call(12, kPerson, 5).op(29).call(12, kPerson, 3).bytes()},  // 6
      {u"k := Size;", Asm().op(28).call(12, kSystem, 5).bytes()},                      // 6 static of a default class
      {u"k := Choice(1, 2, 3);", Asm().i(1).i(2).i(3).w(15).w(3).bytes()},            // 6 Choice
      {u"k := Irat.x;", Asm().call(14, 5, 3).bytes()},                                // 7 table.column
      {u"k := FOSZ;", Asm().call(14, 5, 1).bytes()},                                  // 7 column of the available tables
      {u"k := Customer;", Asm().i(1).bytes()},                                        // 8 catalog enumeration value
      {u"k := Color.Blue;", Asm().i(2).bytes()},                                      // 9 library enumeration value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.statement));
    auto p = program(env, {{u"m.prg", head + c.statement + u"\nendproc;"}}, u"Person");
    const std::string expected = Asm().op(16).marker(1, 5).marker(1, 6).bytes() + c.value +
                                 Asm().assign(2, 1, 0).pop().op(16).bytes();
    EXPECT_EQ(hex(code(*p)), hex(expected));
  }
  // A table name without a column goes on to the later steps and is then unknown.
  EXPECT_THROW(
      {
        try {
          expression(env, u"Partner + 1");
        } catch (const EVuvCompilerError& e) {
          // The inner handler checks the details and then throws again, because EXPECT_THROW
          // itself only sees the type of the exception.
          EXPECT_EQ(e.Code(), 56);
          EXPECT_EQ(rtl::toUtf8(e.Message()), "\"Identifier\" expected but \"Partner\" found");
          throw;
        }
      },
      EVuvCompilerError);
  // Without the enumeration's table among the available ones its values are unknown.
  ExcludeRltnIdx(env.environment.FAvailableRltnIdxs, 3);
  // From here on env lacks table 3 among the available ones, so cases that use its columns have to
  // come before this point.
  EXPECT_THROW(expression(env, u"Customer"), EVuvCompilerError);
  // The primary table counts as well: making table 3 the primary one brings the name back although
  // it is still excluded from the available set.
  env.environment.FPrimaryRltnIdx = 3;
  EXPECT_EQ(hex(expression(env, u"Customer").code), hex(Asm().i(1).bytes()));
}

// ---- Entry points --------------------------------------------------------------------------

TEST(TplCompilerEntryPoints, ExpressionsAgainstAProgramAndValidation) {
  // An expression compiled against an existing program can call its procedures, but must not
  // change it. The size is taken first and compared after a successful and after a failed compile.
  Environment env;
  auto p = program(env, {{u"m.prg", u"procedure Twice(n: integer): integer;\nvardef secret: integer;\nendproc;"}});
  const std::int32_t size = p->GetSize();
  TTplCompiler compiler;
  AnsiString tokens;
  TVuvRltnIdxSet used{};
  EXPECT_EQ(compiler.CompileScalarExpression(0, u"Twice(2) + 1", &env.environment, p.get(), tokens, used), integerType());
  // The result is handed over in tokens, so it outlives the moment the program is cut back to its
  // former size.
  EXPECT_EQ(hex(tokens), hex(Asm().i(2).call(11, 1, 0).i(1).op(37).bytes()));
  EXPECT_EQ(p->GetSize(), size);  // cut off again
  // The locals of the program's last procedure are not in scope of an expression.
  EXPECT_THROW(compiler.CompileScalarExpression(0, u"secret", &env.environment, p.get(), tokens, used), EVuvCompilerError);
  EXPECT_EQ(p->GetSize(), size);

  EXPECT_EQ(compiler.ValidateScalarExpression(0, &env.environment, u"FOSZ * 1.5"), realType());
  // Validation is more lenient than compiling: "1 2" gives the type of the first number, while
  // CompileScalarExpression refuses the same text with error 56. An expression without a value,
  // such as Beep, gives null and no exception.
  EXPECT_EQ(compiler.ValidateScalarExpression(0, &env.environment, u"1 2"), integerType());
  EXPECT_EQ(compiler.ValidateScalarExpression(0, &env.environment, u"Beep"), nullptr);
}

TEST(TplCompilerEntryPoints, IsSameScalarExpression) {
  Environment env;
  TTplCompiler withEnvironment(&env.environment);
  // Spaces and a table name in front of a column make no difference, since both texts lead to the
  // same code. The order of the operands does: "1 + FOSZ" counts as different although the sum is
  // equal.
  EXPECT_TRUE(withEnvironment.IsSameScalarExpression(0, u"FOSZ + 1", u"Irat.FOSZ+1"));
  EXPECT_FALSE(withEnvironment.IsSameScalarExpression(0, u"FOSZ + 1", u"1 + FOSZ"));
  // Without an environment only the built-in library is known; columns are then unknown
  // names, not a crash.
  TTplCompiler alone;
  EXPECT_TRUE(alone.IsSameScalarExpression(0, u"1 + 2", u"1+2"));
  EXPECT_FALSE(alone.IsSameScalarExpression(0, u"1 + 2", u"2 + 1"));
  EXPECT_THROW(alone.IsSameScalarExpression(0, u"FOSZ", u"FOSZ"), EVuvCompilerError);
}

TEST(TplCompilerEntryPoints, DataTypesAndParameterLists) {
  // The basic types and the classes are compared by address, so the parser must return the shared
  // type objects and not equal copies. Names are matched without regard to case, as "REAL" shows.
  Environment env;
  TTplCompiler compiler(&env.environment);
  EXPECT_EQ(compiler.ParseDataType(u"integer"), integerType());
  EXPECT_EQ(compiler.ParseDataType(u"REAL"), realType());
  EXPECT_EQ(compiler.ParseDataType(u"date")->ColumnType(), ctDate);
  EXPECT_EQ(compiler.ParseDataType(u"time")->ColumnType(), ctTime);
  EXPECT_EQ(compiler.ParseDataType(u"datetime")->ColumnType(), ctTimeStamp);
  EXPECT_EQ(compiler.ParseDataType(u"boolean"), booleanType());
  EXPECT_EQ(compiler.ParseDataType(u"string[]"), env.lib.library.GetClass(kStringArray));
  // The bounds between the brackets are parsed but don't affect the type: with or without them the
  // result is the array class of the element type. They must be valid all the same, as the case
  // with "x" below shows.
  EXPECT_EQ(compiler.ParseDataType(u"integer[3, 4]"), env.lib.library.GetClass(kIntArray));
  EXPECT_EQ(compiler.ParseDataType(u"Color"), env.lib.color);
  EXPECT_EQ(compiler.ParseDataType(u"Person"), env.lib.library.GetClass(kPerson));
  // Class names are those of the environment's languages (English here).
  EXPECT_THROW(compiler.ParseDataType(u"Basis"), EVuvCompilerError);
  EXPECT_THROW(compiler.ParseDataType(u"nothing"), EVuvCompilerError);
  EXPECT_THROW(compiler.ParseDataType(u"integer x"), EVuvCompilerError);
  EXPECT_THROW(compiler.ParseDataType(u"integer[x]"), EVuvCompilerError);

  // The group "a, b: integer" yields two parameters, so the three groups give four entries. A
  // semicolon only separates groups, which is why one at the end is refused further down, while an
  // empty text is a valid empty list.
  auto list = compiler.ParseParameterList(u"a, b: integer; var c: Person; d: string[]");
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0]->FName, u"a");
  EXPECT_EQ((*list)[1]->FPassType, tppIn);
  EXPECT_EQ((*list)[2]->FPassType, tppInOut);
  EXPECT_EQ((*list)[2]->FDataType, env.lib.library.GetClass(kPerson));
  EXPECT_EQ((*list)[3]->FDataType, env.lib.library.GetClass(kStringArray));
  EXPECT_TRUE(compiler.ParseParameterList(u"")->empty());
  EXPECT_THROW(compiler.ParseParameterList(u"a integer"), EVuvCompilerError);
  EXPECT_THROW(compiler.ParseParameterList(u"a: integer;"), EVuvCompilerError);
}

TEST(TplCompilerEntryPoints, CodeCompletion) {
  Environment env;
  auto other = program(env, {{u"tools.prg", u"procedure Helper;\nendproc;"}});
  TTplCompiler compiler;
  // Line and column count from 1 and mark where a name is being typed. The program other is passed
  // along so that its procedures can be offered; the list is copied into a vector to compare names
  // and order at once.
  auto symbols = [&](const String& source, int line, int column) {
    TStringList list;
    compiler.RetrievePotentialSymbols(source, line, column, TplLanguageSet(tlnEnglish), list, &env.environment,
                                      other.get());
    std::vector<String> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]);
    return names;
  };
  // After "p." the non-static members of p's class, its base's first.
  EXPECT_EQ(symbols(u"procedure P;\nvardef p: Person;\np.Na", 3, 3),
            (std::vector<String>{u"Name", u"Count", u"Add", u"Age", u"Friend", u"Swap"}));
  // Where an enumeration argument is due: its values, the program's procedures and the
  // static members of the default classes.
  EXPECT_EQ(symbols(u"procedure P;\nvardef i: integer;\ni := Pick(Re", 3, 11),
            (std::vector<String>{u"Red", u"Green", u"Blue", u"Helper", u"Max", u"Str", u"Beep", u"Pick", u"Upper",
                                 u"Size", u"Upper"}));
  // Where no member is chosen: engine error 25.
  try {
    // The position lies between "procedure" and the name being declared, where there is nothing to
    // choose from. That is reported as a syntax error and not as an empty list.
    symbols(u"procedure Pr", 1, 10);
    ADD_FAILURE() << "no error";
  } catch (const ETplSyntaxError& e) {
    EXPECT_EQ(rtl::toUtf8(e.Message()),
              "Syntax error in expression \"An dieser Stelle wird keine Elementauswahl angeboten.\"");
  }
  // The compiler is usable afterwards: the breaking position is gone.
  EXPECT_EQ(hex(expression(env, u"1 + 2").code), hex(Asm().i(1).i(2).op(37).bytes()));
}

// Both units declare a variable r, so the result has to respect scope: the r inside Fact must lead
// to the local of lib and not to the one of other.prg.
TEST(TplCompilerEntryPoints, GoToDefinition) {
  Environment env;
  TTplUnitList units{{u"lib.prg", String(), String(),
                      u"procedure Fact(n: integer): integer;\r\n"             // 1
                      u"vardef r: integer;\r\n"                               // 2
                      u"if n <= 1 then r := 1; else r := n * Fact(n - 1); end;\r\n"  // 3
                      u"endproc;\r\n",
                      false},
                     {u"other.prg", String(), String(), u"vardef r: integer;\nprocedure X;\nendproc;", false}};
  TTplCompiler compiler;
  // The three results are shared by all calls below, so a value left from an earlier hit would be
  // visible after a miss.
  String unit;
  int32_t line = 0, column = 0;
  struct Case {
    int line, column;  // of the reference
    int defLine, defColumn;
  };
  const std::vector<Case> cases = {
      {3, 16, 2, 8},   // the first r of line 3
      {3, 38, 1, 11},  // Fact, called inside itself
      {3, 4, 1, 16},   // n
      {3, 43, 1, 16},  // the n of "n - 1"
      {3, 40, 1, 11},  // inside the name Fact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column));
    // The unit is given by its name without the extension, and the result is reported in the same
    // form.
    EXPECT_TRUE(compiler.FindSymbolDefinition(units, String(), &env.environment, u"lib", c.line, c.column, unit, line, column));
    EXPECT_EQ(unit, u"lib");
    EXPECT_EQ(line, c.defLine);
    EXPECT_EQ(column, c.defColumn);
  }
  // A position on no reference, and a unit that is not compiled, find nothing.
  EXPECT_FALSE(compiler.FindSymbolDefinition(units, String(), &env.environment, u"lib", 3, 1, unit, line, column));
  // The loop left "lib" in unit, so an empty value here shows that a miss clears it.
  EXPECT_TRUE(unit.empty());
  EXPECT_FALSE(compiler.FindSymbolDefinition(units, String(), &env.environment, u"none", 3, 16, unit, line, column));
}

// ---- Contract and files --------------------------------------------------------------------

TEST(TplCompilerContract, RegisteredCreatorAndFiles) {
  Environment env;
  // Created through the contract without an environment of its own; the environment is passed with
  // each compile instead.
  std::unique_ptr<TTplCompiler> compiler = storage::createTplCompiler(nullptr);
  ASSERT_NE(compiler, nullptr);
  // Units read from files: as given, then along the search path; the bytes are code page 1250.
  const auto dir = testsupport::freshDir("tplcompiler");
  {
    // The inner block closes both files before they are read. Binary mode keeps the line ends and
    // the single byte of the accented letter exactly as written.
    std::ofstream out(dir / "Calc.prg", std::ios::binary);
    // The byte F5 is the letter ő in code page 1250. Read in another encoding it would become a
    // different character, and the search for its literal in the code would fail.
    out << "procedure P;\r\nIrat.ISZ := '\xF5';\r\nendproc;\r\n";
    std::ofstream job(dir / "List.JOB", std::ios::binary);
    job << "Row\r\n";
  }
  // An empty source makes the compiler read the file. "Calc.prg" has no directory and needs the
  // search path, while the second unit carries its full path and is found as given.
  TTplUnitList units{{u"Calc.prg", String(), String(), String(), false},
                     {rtl::fromUtf8((dir / "List.JOB").string()), String(), String(), String(), false}};
  TTPlProgram p;
  // The search path is a list separated by semicolons. Its first entry doesn't exist, so the
  // search must go on to the next one instead of stopping there.
  storage::compileTplUnits(compiler.get(), units, u"/nonexistent;" + rtl::fromUtf8(dir.string()), &env.environment, &p);
  ASSERT_EQ(p.GetUnitCount(), 2);
  EXPECT_FALSE(units[0].IsJob);
  // The kind is written back into the caller's list, derived from the extension in whatever case
  // it is written.
  EXPECT_TRUE(units[1].IsJob);
  EXPECT_EQ(p.GetUnit(1)->FName, u"List");
  EXPECT_NE(code(p).find(Asm().s(u"ő").bytes()), std::string::npos);
  // A compile error travels through the contract as it is.
  TTplUnitList bad{{u"b.prg", String(), String(), u"procedure;", false}};
  EXPECT_THROW(storage::compileTplUnits(compiler.get(), bad, String(), &env.environment, &p), EVuvCompilerError);
  // A missing file is engine error 1 naming it.
  TTplUnitList missing{{u"Missing.prg", String(), String(), String(), false}};
  try {
    storage::compileTplUnits(compiler.get(), missing, rtl::fromUtf8(dir.string()), &env.environment, &p);
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    // The message repeats the name as it stood in the list, without the directories that were
    // searched.
    EXPECT_EQ(e.Code(), 1);
    EXPECT_EQ(rtl::toUtf8(e.Message()), "Cannot open file \"Missing.prg\"");
  }
}

// ---- Stack balance -------------------------------------------------------------------------

namespace {

// Follows every path through a procedure's code with the number of values each instruction
// leaves on the machine's stack, and fails where two paths meet with different counts, where a
// statement begins on a non-empty stack, or where the procedure returns with values left.
// Member calls on objects, index lists and single-row queries are not modelled (the tests
// below use none).
void checkStackBalance(const TTPlProgram& p, const TTplProcedure& procedure, const TTplLibrary& library) {
  // The stack depth expected at each position reached so far. It is also the record of visited
  // positions: flow queues a position only the first time, so loops in the code don't keep the
  // walk running.
  std::map<std::int32_t, int> depthAt;
  std::vector<std::pair<std::int32_t, int>> work{{procedure.FAddress, 0}};
  // Hands a depth on to a following position. The first arrival fixes the depth and queues the
  // position; a later one only has to agree. A loop whose body left one value behind would come
  // back to its start with 1 instead of 0 and fail here.
  auto flow = [&](std::int32_t at, int depth) {
    auto known = depthAt.find(at);
    if (known == depthAt.end()) {
      depthAt[at] = depth;
      work.emplace_back(at, depth);
    } else {
      EXPECT_EQ(known->second, depth) << "paths meet at " << at << " with different stack depths";
    }
  };
  depthAt[procedure.FAddress] = 0;
  int steps = 0;
  // Each round takes one instruction. The limit is a last stop for damaged code; the walk normally
  // ends when no new position is left.
  while (!work.empty() && ++steps < 100000) {
    auto [at, depth] = work.back();
    work.pop_back();
    std::int32_t pos = at;
    const std::uint16_t pc = p.ExtractPCode(pos);
    // Jumps are relative to the position after their own offset. ExtractLongInt moves pos there,
    // so it has to run before pos is added; hence the separate statement.
    auto jumpTarget = [&] {
      const std::int32_t offset = p.ExtractLongInt(pos);
      return pos + offset;
    };
    switch (pc) {
      // The marker opens each statement, which makes it the place to demand an empty stack. Its
      // unit and line are only skipped.
      case 0xEFEF:
        EXPECT_EQ(depth, 0) << "a statement at " << at << " begins on a stack of " << depth;
        p.ExtractWord(pos);
        p.ExtractLongInt(pos);
        break;
      case 1: {
        TVuvDataValue v;
        TVuvDataType::InitValue(v);
        p.ExtractLiteral(pos, v);
        ++depth;
        break;
      }
      // Reading a variable pushes one value. The second word is the number of indexes, which would
      // be taken off the stack; it must be 0, as index lists are not modelled.
      case 2: case 3: case 4: case 5: case 6: case 7:
        p.ExtractWord(pos);
        EXPECT_EQ(p.ExtractWord(pos), 0);
        ++depth;
        break;
      // An assignment leaves its value on the stack, so the depth stays the same. The 27 that
      // follows it removes the value.
      case 10: p.ExtractWord(pos); p.ExtractWord(pos); p.ExtractWord(pos); break;
      case 11: {
        const std::uint16_t unit = p.ExtractWord(pos);
        const std::uint16_t index = p.ExtractWord(pos);
        // A call takes its arguments and leaves one value, even when the procedure declares no
        // result, which is why a statement such as "Q(1, k);" also ends with a pop. With two
        // parameters the depth changes by 1 - 2 = -1. Unit numbers in the code count from 1 and
        // modules from 0.
        depth += 1 - p.GetModule(unit - 1)->GetProcedure(index)->GetParameterCount();
        break;
      }
      case 12: {
        // A static member takes its arguments and leaves its result in the slot 28 reserved.
        const std::uint16_t classId = p.ExtractWord(pos);
        const std::uint16_t index = p.ExtractWord(pos);
        // For Max(i, 5) the depth goes up by 1 for 28 and by 2 for the arguments, then down by 2
        // here, which leaves the result.
        depth -= library.GetClass(classId)->GetMember(index)->GetParameterCount();
        break;
      }
      case 14: p.ExtractWord(pos); p.ExtractWord(pos); ++depth; break;
      // The word counts the selector and the values, and one result remains. Choice(a, 1, 2, 3)
      // has 4 on the stack and takes off 4 - 1 = 3.
      case 15: depth -= p.ExtractWord(pos) - 1; break;
      // A return has no successor, so continue skips the flow call at the end of the loop. The
      // same goes for the unconditional jump 18.
      case 16:
        EXPECT_EQ(depth, 0) << "the procedure returns at " << at << " with values left";
        continue;
      case 18: flow(jumpTarget(), depth); continue;
      // Both ways out of a conditional jump have lost the tested value, so the target and the next
      // instruction get the same reduced depth.
      case 19: case 20: {
        const std::int32_t target = jumpTarget();
        flow(target, depth - 1);
        --depth;
        break;
      }
      // These keep the tested value on both ways; the 42 or 41 behind the right side later reduces
      // two values to one, so the paths meet at equal depth.
      case 21: case 22: flow(jumpTarget(), depth); break;
      // The word after 23 is the number of tables, followed by one index for each.
      case 23: {
        const std::uint16_t n = p.ExtractWord(pos);
        for (std::uint16_t i = 0; i < n; ++i) p.ExtractWord(pos);
        // The loop's condition is read by the machine, not run.
        for (;;) {
          // The condition has no length or end mark, so the loop goes on while the next
          // instruction is one that can occur in it: a literal, a column, arithmetic or a
          // comparison. The depth isn't touched. A condition with "and", "or" or a variable would
          // need more instructions here.
          const std::uint16_t next = p.PeekPCode(pos);
          if (next == 1) {
            TVuvDataValue v;
            TVuvDataType::InitValue(v);
            p.ExtractPCode(pos);
            p.ExtractLiteral(pos, v);
          } else if (next == 14) {
            p.ExtractPCode(pos);
            p.ExtractWord(pos);
            p.ExtractWord(pos);
          } else if ((next >= 37 && next <= 40) || (next >= 44 && next <= 49)) {
            p.ExtractPCode(pos);
          } else {
            break;
          }
        }
        break;
      }
      case 24: {
        // Steps the loop: the jump that follows leaves it, or is skipped.
        EXPECT_EQ(p.ExtractPCode(pos), 18);
        // The target is where the loop ends. The break afterwards lets the walk go on behind the
        // jump as well, into the loop's body.
        const std::int32_t offset = p.ExtractLongInt(pos);
        flow(pos + offset, depth);
        break;
      }
      case 25: {
        // These two are absolute positions, not offsets as in jumps, and 0 means the part is
        // absent. The handler starts with the depth the try statement had. The second address is
        // only read past, because the walk reaches the finally part through the normal flow.
        const std::int32_t except = p.ExtractLongInt(pos);
        p.ExtractLongInt(pos);
        if (except > 0) flow(except, depth);
        break;
      }
      case 26: break;
      case 27: depth -= p.ExtractWord(pos); break;
      case 28: case 36: ++depth; break;
      case 29: case 43: break;
      case 32: p.ExtractString(pos); break;
      case 37: case 38: case 39: case 40: case 41: case 42:
      case 44: case 45: case 46: case 47: case 48: case 49: --depth; break;
      // An unknown instruction ends the walk of this procedure, since its operands can't be
      // skipped without knowing their size. New instructions have to be added here before the test
      // can use them.
      default: ADD_FAILURE() << "instruction " << pc << " at " << at << " is not modelled"; return;
    }
    // Checked after the instruction took effect, so it catches one that takes more values than
    // there are. Returns and jumps by 18 don't get here.
    EXPECT_GE(depth, 0) << "the stack runs empty at " << at;
    flow(pos, depth);
  }
}

}  // namespace

// The source nests the loops and try statements and mixes them with calls, Choice and and/or
// conditions, because a stray value shows most easily where such paths meet. It keeps to what
// checkStackBalance models: no index lists, no select and no members of objects.
TEST(TplCompilerStackBalance, EveryStatementAndLoopLeavesTheStackAsItFoundIt) {
  Environment env;
  auto p = program(env, {{u"m.prg",
                          u"vardef g: integer;\n"
                          u"procedure Q(x: integer; var y: integer): integer;\nendproc;\n"
                          u"procedure P(a: integer);\nvardef i, k: integer;\n"
                          u"i := a + 1; g := Q(i, k) * 2; Beep; k := Max(i, Choice(a, 1, 2, 3));\n"
                          u"for i := 1 to a do k := k + i; for k := i to 3 do Beep; next; next;\n"
                          u"while i < 3 and (k > 1 or not a = 2) do i := i + 1; end;\n"
                          u"repeat i := i - 1; until i = 0 or k > 2;\n"
                          u"if a > 1 then Beep; else if a < 0 then Beep; end; end;\n"
                          u"for each from Partner where AGE > 1 do Partner.AGE := i; next;\n"
                          u"try Beep; except k := 1; finally k := 2; end;\n"
                          u"try for i := 1 to 2 do try Beep; finally Beep; end; next; except Beep; end;\n"
                          u"update Partner set AGE = i;\n"
                          u"Q(1, k);\n"
                          u"endproc;"}});
  // Each procedure is walked from its own address with an empty stack. Calls between procedures
  // are not followed; they count only by their number of parameters.
  for (int i = 0; i < p->GetModule(0)->GetProcedureCount(); ++i) {
    SCOPED_TRACE(i);
    checkStackBalance(*p, *p->GetModule(0)->GetProcedure(i), env.lib.library);
  }
}
