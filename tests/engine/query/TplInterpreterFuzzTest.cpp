// P-code from outside: the check that the flat interface makes first, random and damaged
// byte strings through the check and every evaluation under a step limit, and the
// allocations of an evaluation per record.

#include <gtest/gtest.h>

#include <random>

#include "engine/query/TplInterpreter.h"
#include "tests/engine/query/CountingAllocator.h"
#include "tests/engine/query/TplAsm.h"
#include "tests/engine/query/TplInterpreterFixture.h"
#include "platform/rtl/RtlString.h"

using namespace tpltest;

namespace {

// The true flag selects the expression rules. The table in BrokenCodeFails shows what they refuse
// beyond the statement rules: code that leaves no value or two, backward jumps, variables.
bool checkExpression(RunFixture& f, const std::string& code) {
  return query::CheckPCode(code, true, &f.lib.library);
}
bool checkStatements(RunFixture& f, const std::string& code) {
  return query::CheckPCode(code, false, &f.lib.library);
}

}  // namespace

TEST(TplInterpreterCheck, CompiledCodePassesItsCheck) {
  RunFixture f;
  for (const char16_t* source : {u"1 + 2 * 3", u"Choice(2, 'a', 'b', 'c')", u"(10 - 4) / 2 - (1 - 2)", u"'x' + 'y'"})
    EXPECT_TRUE(checkExpression(f, f.expression(source))) << rtl::toUtf8(source);
  for (const char16_t* source : {u"1 < 2", u"1 < 2 and not (3 = 4) or 5 > 6", u"not (1 = 1) and (2 = 2 or 3 = 3)"})
    EXPECT_TRUE(checkExpression(f, f.condition(source))) << rtl::toUtf8(source);
  // Statement blocks hold line markers, calls and backward jumps: no expression, but sound
  // statements.
  for (const char16_t* source :
       {u"Note(1);", u"while 1 < 2 do Note(1); end;", u"try Note(1); except Note(2); finally Note(3); end;"}) {
    // One compiled string goes through both checks, so the different answers come from the flag
    // alone.
    const std::string code = f.block(source);
    EXPECT_FALSE(checkExpression(f, code)) << rtl::toUtf8(source);
    EXPECT_TRUE(checkStatements(f, code)) << rtl::toUtf8(source);
  }
}

TEST(TplInterpreterCheck, BrokenCodeFails) {
  RunFixture f;
  struct Case {
    // A row with expression false and statements true holds bytes that decode whole but may still
    // fail when run, such as the operator without operands.
    const char* name;
    std::string code;
    bool expression;
    bool statements;
  };
  const std::string literal = Asm().i(7).bytes();
  // A jump distance counts from the byte behind its four-byte operand. Thus -6 goes back over the
  // operand and the two bytes of word 18 to the jump itself, which is an instruction start; -10
  // lands four bytes earlier, inside the literal; 10 points past the end.
  const Case cases[] = {
      {"one value", Asm().i(1).bytes(), true, true},
      {"kept value carried by a jump", Asm().b(true).j(21, "e").pop(1).b(false).label("e").bytes(), true, true},
      {"no value", Asm().bytes(), false, true},
      {"two values", Asm().i(1).i(2).bytes(), false, true},
      {"operator without operands", Asm().op(37).bytes(), false, true},
      {"choice of one", Asm().i(1).w(15).w(1).bytes(), false, false},
      {"choice deeper than the stack", Asm().i(1).i(2).w(15).w(3).bytes(), false, true},
      {"paths that disagree", Asm().b(true).j(20, "x").i(1).label("x").bytes(), false, true},
      {"truncated literal", literal.substr(0, literal.size() - 1), false, false},
      {"truncated operand", Asm().i(1).w(15).bytes(), false, false},
      {"unknown word", Asm().i(1).w(8).bytes(), false, false},
      {"unknown literal type", Asm().w(1).w(99).l(0).bytes(), false, false},
      {"jump backwards", Asm().label("l").i(1).j(18, "l").bytes(), false, true},
      {"jump into an operand", Asm().i(1).w(18).l(-10).bytes(), false, false},
      {"jump back onto itself", Asm().i(1).w(18).l(-6).bytes(), false, true},
      {"jump beyond the end", Asm().i(1).w(18).l(10).bytes(), false, false},
      {"variable", Asm().var(2, 0).bytes(), false, true},
      {"unknown class", Asm().op(28).call(12, 77, 0).bytes(), false, true},
      {"unknown assignment target", Asm().i(1).assign(99, 0, 0).bytes(), false, false},
      {"column 0", Asm().w(14).w(3).w(0).bytes(), false, false},
      {"block end without its operands", Asm().w(25).l(0).bytes(), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkExpression(f, c.code), c.expression) << c.name;
    EXPECT_EQ(checkStatements(f, c.code), c.statements) << c.name;
  }
}

namespace {

// The words of the instruction set, to make random code that reaches past the first word.
const std::uint16_t kWords[] = {1,  2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23,
                                24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                44, 45, 46, 47, 48, 49, 0xEFEF, 0, 8, 17};

// The explicit length 2 keeps zero bytes, which a conversion from a C string would end at. The
// bytes stand in the host's order.
void putWord(std::string& s, std::uint16_t w) { s.append(reinterpret_cast<const char*>(&w), 2); }

std::string randomCode(std::mt19937& rng) {
  std::string s;
  // 0 to 11 instructions, so an empty string is among the results.
  const int instructions = static_cast<int>(rng() % 12);
  for (int i = 0; i < instructions; ++i) {
    putWord(s, kWords[rng() % std::size(kWords)]);
    const int operand = static_cast<int>(rng() % 4);
    // Three operand bytes in four are 0, 1 or 2, so that operands often look like small counts and
    // indexes; the fourth may be any byte.
    for (int b = 0; b < 2 * operand; ++b) s += static_cast<char>(rng() % 4 == 0 ? rng() : rng() % 3);
  }
  return s;
}

// Takes its string by value, so the seed it starts from stays whole for later rounds.
std::string mutate(std::string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    // For an empty string the position is 0, equal to the size, which insert, erase, resize and
    // substr accept. Only the indexed write in case 0 needs its own guard.
    const std::size_t at = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[at] = static_cast<char>(rng());
        break;
      case 1: s.insert(at, 1 + rng() % 4, static_cast<char>(rng())); break;
      case 2: s.erase(at, 1 + rng() % 6); break;
      case 3: s.resize(at); break;
      case 4: s.insert(at, s.substr(at, rng() % 16)); break;
      default: {
        std::string w;
        putWord(w, kWords[rng() % std::size(kWords)]);
        // The position is rounded down to an even one, 7 to 6, to swap a whole word. At the end
        // fewer than two bytes may be left: in a string of 7 bytes, position 6 has one, and the
        // string grows by one.
        s.replace(at & ~std::size_t{1}, std::min<std::size_t>(2, s.size() - (at & ~std::size_t{1})), w);
        break;
      }
    }
  }
  return s;
}

}  // namespace

TEST(TplInterpreterFuzz, RandomAndDamagedCodeNeverCrashes) {
  RunFixture f;
  // Damaged jumps can form endless loops; the limit ends them with an exception.
  f.interpreter.SetStepLimit(1000);
  TTplClass* counter = f.lib.library.GetClass(kRunCounter);
  auto object = counter->CreateObject();
  std::vector<std::string> seeds;
  for (const char16_t* source : {u"1 + 2 * 3", u"Choice(2, 'a', 'b', 'c')", u"(10 - 4) / 2", u"'x' + 'y'"})
    seeds.push_back(f.expression(source));
  for (const char16_t* source : {u"1 < 2 and not (3 = 4) or 5 > 6", u"'a' < 'b'"}) seeds.push_back(f.condition(source));
  for (const char16_t* source : {u"while 1 < 2 do Note(1); end;", u"try Note(1); except Note(2); finally Note(3); end;",
                                 u"if 1 = 2 then Note(1); else Note(2); end;"})
    seeds.push_back(f.block(source));
  seeds.push_back(Asm().op(36).op(29).i(21).call(12, kRunCounter, 0).bytes());
  auto program = f.program({{u"main.prg",
                             u"vardef g: integer;\nprocedure Sub(n: integer);\nvardef a: integer[];\n"
                             u"g := n;\nendproc;\nprocedure Main;\nvardef x: integer;\n"
                             u"for x := 1 to 3 do Sub(x); next;\ntry Sub(1); finally g := 2; end;\nendproc;\n"}});
  // A copy of the undamaged code, because LoadTokens below replaces the program's own; every
  // damaged program starts from this one.
  const std::string programCode = program->GetTokenStream();

  // The fixed seed lets the same build repeat its cases, so the number printed with a failure
  // leads back to the same bytes.
  std::mt19937 rng(20261213);
  int passed = 0, evaluated = 0;
  for (int i = 0; i < 5000; ++i) {
    // Of the 5000 rounds, 500 damage the program, 1500 take random code and 3000 damage a seed.
    // Round 9 is divisible by 3 too, but the program goes first.
    const bool fromProgram = i % 10 == 9;
    const std::string code = fromProgram ? mutate(programCode, rng)
                             : i % 3 == 0 ? randomCode(rng)
                                          : mutate(seeds[rng() % seeds.size()], rng);
    const bool expression = checkExpression(f, code);
    const bool statements = checkStatements(f, code);
    // The expression check asks everything the statement check asks, and more.
    if (expression) {
      EXPECT_TRUE(statements) << i;
    }
    passed += expression ? 1 : 0;
    f.record.log.clear();
    // Even rounds have an active object, odd ones none. The program rounds end in 9 and so run
    // without one.
    f.context.SetActiveObject(i % 2 == 0 ? object.get() : nullptr);
    // Answers an empty string when the run ends normally. An exception of any other type passes
    // through and fails the test.
    auto attempt = [&](const std::function<void()>& run) {
      try {
        run();
        return String();
      } catch (const EVuvEngine&) {
        return String(u"engine error");
      } catch (const Exception& e) {
        return e.Message();
      }
    };
    if (fromProgram) {
      // Stands outside attempt, so loading damaged bytes must not raise an exception; only the run
      // may.
      program->LoadTokens(code.data(), code.size());
      attempt([&] {
        f.interpreter.StartProcedure(u"Main", &f.context, program.get(), u"main");
        f.interpreter.Run(tdmRun);
      });
      EXPECT_EQ(f.interpreter.DebugState(), tdsNone) << i;
      continue;
    }
    // All three evaluations run whatever the checks answered, so the machine also meets code that
    // they refuse.
    const String scalar = attempt([&] { f.evaluate(code); });
    attempt([&] { f.test(code); });
    attempt([&] { f.interpreter.EvaluateStatements(0, code, &f.context); });
    if (scalar.empty()) ++evaluated;
    // Checked code decodes to its end and cannot loop.
    if (expression) {
      EXPECT_NE(scalar, query::kUnexpectedEndOfProgram) << i;
      EXPECT_NE(scalar, query::kUnexpectedEndOfProgramReached) << i;
      EXPECT_NE(scalar, query::kStepLimitReached) << i;
    }
    EXPECT_EQ(f.interpreter.DebugState(), tdsNone) << i;
    EXPECT_EQ(f.interpreter.Machine()->CallDepth(), 0) << i;
  }
  // The cases reach past the check into the machine.
  EXPECT_GT(passed, 100);
  // Both thresholds keep the test from passing when the generators yield almost nothing but code
  // that fails at once.
  EXPECT_GT(evaluated, 100);
}

TEST(TplInterpreterAllocation, AnIntegerConditionAllocatesNothingAfterTheFirst) {
  RunFixture f;
  const AnsiString code = f.condition(u"(7 * 6 + 1) / 2 > 20 and 3 <> 4 and Choice(2, 5, 6) = 6");
  // The first evaluation may allocate; the count is taken after it.
  ASSERT_TRUE(f.test(code));
  const std::uint64_t before = querytest::allocationCount();
  int passed = 0;
  // The results are summed and compared after the loop, so that nothing but the evaluations runs
  // while allocations are counted.
  for (int i = 0; i < 10000; ++i) passed += f.test(code) ? 1 : 0;
  EXPECT_EQ(querytest::allocationCount() - before, 0u);
  EXPECT_EQ(passed, 10000);
  // The counter itself counts.
  const std::uint64_t probeBefore = querytest::allocationCount();
  // Without this probe a counter that never moves would also give the zero expected above.
  auto probe = std::make_unique<int>(1);
  EXPECT_EQ(querytest::allocationCount() - probeBefore, 1u);
}
