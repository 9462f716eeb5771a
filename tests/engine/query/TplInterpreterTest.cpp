/*
 * Runs the interpreter on compiled source and on hand-assembled code and compares what it answers,
 * logs and raises. Expressions and conditions go straight into an evaluation, while a procedure is
 * first set up by StartProcedure and then carried on by Run, once to the end or repeatedly from
 * stop to stop. Test programs report through calls such as Note, whose entries gather in the
 * fixture's log in the order they ran, and exceptions become short strings, so order and failure
 * can both be compared as text. Several tests also look at the stacks and the debug state
 * afterwards, since an evaluation or a finished run must leave the interpreter idle.
 */
#include "engine/query/TplInterpreter.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/query/TplAsm.h"
#include "tests/engine/query/TplInterpreterFixture.h"
#include "platform/rtl/RtlString.h"

using namespace tpltest;

namespace {

std::string u8(const String& s) { return rtl::toUtf8(s); }

// What a run raised: "" for nothing, the message of a plain exception, or "E<code>" for an
// engine error.
String outcome(const std::function<void()>& run) {
  try {
    run();
  } catch (const EVuvEngine& e) {
    // The letter in front of the code keeps engine errors apart from plain messages, so one
    // comparison such as with E161 settles both the kind and the code. Exceptions of other types
    // are not caught and fail the test.
    return u"E" + IntToStr(e.Code());
  } catch (const Exception& e) {
    return e.Message();
  }
  return String();
}

// Starts Main of the program's last unit and runs it to the end.
String runMain(RunFixture& f, TTPlProgram& p, const String& units = u"main") {
  // Starting belongs to the guarded part, so a unit or procedure that is not found shows up in the
  // same string as an error of the run.
  return outcome([&] {
    f.interpreter.StartProcedure(u"Main", &f.context, &p, units);
    f.interpreter.Run(tdmRun);
  });
}

}  // namespace

// ---- The machine's stacks --------------------------------------------------------------------

TEST(TplMachine, CallsAndProtectedBlocksGrowPastTheirFirstRoomUpToTheLimit) {
  TTplMachine m;
  // An address outside the range used by the calls below, so that the return from the outermost
  // call can be told from all others.
  m.FCurrentAddress = 7;
  const std::int32_t deep = 2 * TTplMachine::kResetCallRoom + 5;
  // A call saves the current address and goes on at the one given: the first saves 7 and moves to
  // 100, the next saves 100 and moves to 101.
  for (std::int32_t i = 0; i < deep; ++i) m.CallJobBand(nullptr, 100 + i);
  EXPECT_EQ(m.CallDepth(), deep);
  EXPECT_EQ(m.FCurrentAddress, 100 + deep - 1);
  ASSERT_NE(m.GetCall(0), nullptr);
  EXPECT_EQ(m.GetCall(0)->ReturnAddress, 7);
  // This is the first entry beyond the room the stack starts with. It must hold the address its
  // predecessor moved to, and entry 0 must have kept its 7 when the stack grew.
  EXPECT_EQ(m.GetCall(TTplMachine::kResetCallRoom)->ReturnAddress, 100 + TTplMachine::kResetCallRoom - 1);
  // The index equal to the depth is already outside; GetCall answers null there.
  EXPECT_EQ(m.GetCall(deep), nullptr);
  for (std::int32_t i = deep - 1; i >= 0; --i) {
    m.Return();
    // Returning from call 3 leads to 102, where call 2 had moved; returning from call 0 leads to
    // the 7 set at the start.
    ASSERT_EQ(m.FCurrentAddress, i == 0 ? 7 : 100 + i - 1) << i;
  }
  EXPECT_EQ(outcome([&] { m.Return(); }), query::kProgramIsDefect);

  // The except addresses run from 1 upwards, so the address of the active block equals the depth,
  // and leaving one block must bring back the address one lower.
  for (std::int32_t i = 0; i < 3 * TTplMachine::kStackStep + 1; ++i) m.EnterTryBlock(i + 1, i + 2);
  EXPECT_EQ(m.TryDepth(), 3 * TTplMachine::kStackStep + 1);
  EXPECT_EQ(m.GetActiveTry()->ExceptAddress, 3 * TTplMachine::kStackStep + 1);
  m.LeaveTryBlock();
  EXPECT_EQ(m.GetActiveTry()->ExceptAddress, 3 * TTplMachine::kStackStep);

  // The fill below has to start from an empty stack, or the limit would be met before
  // kMaxStackEntries calls.
  m.Reset();
  EXPECT_EQ(m.CallDepth(), 0);
  EXPECT_EQ(m.TryDepth(), 0);
  for (std::int32_t i = 0; i < TTplMachine::kMaxStackEntries; ++i) m.CallJobBand(nullptr, i);
  EXPECT_EQ(outcome([&] { m.CallJobBand(nullptr, 0); }), u"Stack overflow");
  // The refused call leaves nothing behind: the depth stays at the limit.
  EXPECT_EQ(m.CallDepth(), TTplMachine::kMaxStackEntries);
}

// ---- Expressions and conditions --------------------------------------------------------------

TEST(TplInterpreterExpression, ValuesOperatorsAndChoice) {
  RunFixture f;
  struct Case {
    const char16_t* source;
    const char16_t* value;
  };
  // Choice counts its values from 1. An index outside them answers the last one: with the values
  // 10 and 20, both 0 and 5 give 20. Pairs such as 10 - 4 - 3 and 10 - (4 - 3) fix the grouping, 3
  // against 9.
  const Case cases[] = {
      {u"1 + 2 * 3", u"7"},
      {u"(1 + 2) * 3", u"9"},
      {u"10 - 4 - 3", u"3"},
      {u"10 - (4 - 3)", u"9"},
      {u"Choice(0, 10, 20)", u"20"},
      {u"Choice(1, 10, 20)", u"10"},
      {u"Choice(2, 10, 20)", u"20"},
      {u"Choice(5, 10, 20)", u"20"},
      {u"Choice(2, 10, 20, 30)", u"20"},
      {u"Choice(1 + 1, 'a', 'b', 'c')", u"b"},
      {u"'ab' + 'cd'", u"abcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.evaluate(f.expression(c.source)), c.value) << u8(c.source);
  // The interpreter is idle between evaluations.
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
  EXPECT_EQ(f.interpreter.Program(), nullptr);
}

TEST(TplInterpreterExpression, ConditionsWithAndOrNot) {
  RunFixture f;
  struct Case {
    const char16_t* source;
    bool value;
  };
  // The case not (1 < 2) or 1 = 1 fixes that not binds tighter than or: (not true) or true is
  // true, while not (true or true) would be false.
  const Case cases[] = {
      {u"1 < 2", true},          {u"2 < 1", false},         {u"2 <= 2", true},
      {u"3 > 2", true},          {u"2 >= 3", false},        {u"2 = 2", true},
      {u"2 <> 2", false},        {u"'a' < 'b'", true},      {u"1 < 2 and 2 < 3", true},
      {u"1 < 2 and 3 < 2", false}, {u"2 < 1 or 2 < 3", true}, {u"2 < 1 or 3 < 2", false},
      {u"not (2 < 1)", true},    {u"not (1 < 2) or 1 = 1", true}, {u"(10 - 4) = 6 and not (1 = 2)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(f.test(f.condition(c.source)), c.value) << u8(c.source);
}

TEST(TplInterpreterExpression, ComparisonsWithANullAreFalseExceptUnequal) {
  RunFixture f;
  const std::uint16_t words[] = {44, 45, 46, 47, 48, 49};
  for (std::uint16_t w : words) {
    // Word 49 is the unequal comparison. It is true even between two nulls, so a null does not
    // equal another null.
    const bool unequal = w == 49;
    EXPECT_EQ(f.test(Asm().nullInt().i(1).op(w).bytes()), unequal) << w;
    EXPECT_EQ(f.test(Asm().i(1).nullInt().op(w).bytes()), unequal) << w;
    EXPECT_EQ(f.test(Asm().nullInt().nullInt().op(w).bytes()), unequal) << w;
  }
}

TEST(TplInterpreterExpression, ConditionalJumpsPopOrKeepTheirValue) {
  RunFixture f;
  // 19 and 20 jump on true or false and pop the tested value either way.
  auto branch = [&](std::uint16_t jump, bool value) {
    // When the jump is not taken, 10 is pushed and the jump with word 18 skips the 20. A tested
    // value left on the stack would make two values at the end, and the evaluation would raise
    // error 161 instead of answering.
    return f.evaluate(Asm().b(value).j(jump, "t").i(10).j(18, "e").label("t").i(20).label("e").bytes());
  };
  EXPECT_EQ(branch(19, true), u"20");
  EXPECT_EQ(branch(19, false), u"10");
  EXPECT_EQ(branch(20, true), u"10");
  EXPECT_EQ(branch(20, false), u"20");
  // 21 and 22 keep it: jumping leaves the tested value as the result.
  auto keep = [&](std::uint16_t jump, bool value) {
    // Without the jump, pop removes the tested value before 5 is pushed; with it, both steps are
    // skipped. Either way exactly one value reaches the end.
    return f.evaluate(Asm().b(value).j(jump, "end").pop(1).i(5).label("end").bytes());
  };
  const TVuvDataType* type = nullptr;
  EXPECT_EQ(keep(21, false), u"5");
  EXPECT_EQ(keep(22, true), u"5");
  // The jump is taken here, so the type must be Boolean; an integer would mean that the 5 had been
  // pushed after all.
  f.evaluate(Asm().b(true).j(21, "end").pop(1).i(5).label("end").bytes(), nullptr, &type);
  EXPECT_EQ(type, booleanType());
  f.evaluate(Asm().b(false).j(22, "end").pop(1).i(5).label("end").bytes(), nullptr, &type);
  EXPECT_EQ(type, booleanType());
}

TEST(TplInterpreterExpression, ArithmeticErrorsAndValueCounts) {
  RunFixture f;
  // Overflow and division by zero are the data types' engine errors.
  const String overflow = outcome([&] { f.evaluate(f.expression(u"9223372036854775807 + 1")); });
  // Only the letter is compared: it shows that an engine error was raised, without tying the test
  // to the code that the data types choose.
  EXPECT_EQ(overflow.substr(0, 1), u"E") << u8(overflow);
  const String byZero = outcome([&] { f.evaluate(f.expression(u"1 / 0")); });
  EXPECT_EQ(byZero.substr(0, 1), u"E") << u8(byZero);
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
  // Engine error 161: an expression leaving none or two values, a block leaving one.
  EXPECT_EQ(outcome([&] { f.evaluate(Asm().i(1).pop(1).bytes()); }), u"E161");
  EXPECT_EQ(outcome([&] { f.evaluate(Asm().i(1).i(2).bytes()); }), u"E161");
  EXPECT_EQ(outcome([&] { f.test(Asm().bytes()); }), u"E161");
  // A line marker leaves no value, so the literal behind it is the single one too many for a
  // block.
  EXPECT_EQ(outcome([&] { f.interpreter.EvaluateStatements(0, Asm().marker(1, 1).i(1).bytes(), &f.context); }),
            u"E161");
  EXPECT_EQ(outcome([&] { f.interpreter.EvaluateStatements(0, f.block(u"Note(1);"), &f.context); }), u"");
  EXPECT_EQ(f.log(), u"1;");
}

TEST(TplInterpreterExpression, ResultIsConvertedToTheRequestedType) {
  RunFixture f;
  const TVuvDataType* type = nullptr;
  // The type handed back is the one the value was converted to, not the integer type of the sum.
  EXPECT_EQ(f.evaluate(f.expression(u"1 + 2"), stringType(), &type), u"3");
  EXPECT_EQ(type, stringType());
  EXPECT_EQ(f.evaluate(f.expression(u"'42'"), integerType(), &type), u"42");
  EXPECT_EQ(type, integerType());
  TVuvDataValue value;
  // This call gives out the raw value, so the caller initialises it first and afterwards releases
  // it through the type it now has, here the real one.
  TVuvDataType::InitValue(value);
  EXPECT_EQ(f.interpreter.EvaluateScalarExpression(0, f.expression(u"7 * 6"), &f.context, value, realType()), realType());
  EXPECT_DOUBLE_EQ(realType()->GetDouble(value), 42.0);
  realType()->DoneValue(value);
  // Without a requested type the value keeps its own.
  f.evaluate(f.expression(u"7 * 6"), nullptr, &type);
  EXPECT_EQ(type, integerType());
}

// ---- Procedures, calls, recursion, arrays ----------------------------------------------------

TEST(TplInterpreterRun, RecursionSharesLocals) {
  RunFixture f;
  // Rec(3) goes down to Rec(0), and each level runs g := x after its inner call has returned. The
  // outermost assigns last, so with locals of its own g would end at 3. The 7 set before shows
  // that the assignment happened at all.
  auto p = f.program({{u"main.prg",
                       u"vardef g: integer;\n"
                       u"procedure Rec(n: integer);\n"
                       u"vardef x: integer;\n"
                       u"x := n;\n"
                       u"if n > 0 then Rec(n - 1); end;\n"
                       u"g := x;\n"
                       u"endproc;\n"
                       u"procedure Main;\n"
                       u"g := 7;\n"
                       u"Rec(3);\n"
                       u"Note(g);\n"
                       u"endproc;\n"}});
  EXPECT_EQ(runMain(f, *p), u"");
  // Every level copies the one shared x, which the innermost call set to 0.
  EXPECT_EQ(f.log(), u"0;");
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
  EXPECT_EQ(f.interpreter.Program(), nullptr);
  // The arguments of the nested calls are gone from the value stack as well.
  EXPECT_EQ(f.interpreter.Machine()->ValueStack().Count(), 0);
}

// The integer statements of loops (a variable plus, minus or times a variable or a literal
// stored into a variable; a variable compared with one and jumped on) run as one step each;
// every program here answers exactly as when its instructions run one by one, which a step
// limit forces. The first cases run such steps; the others meet every reason to run the
// instructions one by one instead (overflow, a target too narrow, a null, a real, a
// protected block).
TEST(TplInterpreterRun, IntegerStatementsAnswerAsTheirInstructionsOneByOne) {
  struct Case {
    const char16_t* body;
    bool joined;  // whether integer statements are run as one step
  };
  // In the third program a is -7 and b is 3, so it notes -10, -21 and -2, and of the comparisons
  // only 1, 2, 6 and 7. The repeat loop goes through 2, 4 and 6 and stops at 8. The subtraction
  // case ends one below the smallest 64-bit integer, since -(2^63 - 1) - 1 would still fit.
  const Case cases[] = {
      {u"vardef i, s: integer;\nfor i := 1 to 100 do s := s + i; next;\nNote(s); Note(i);", true},
      {u"vardef i, s: integer;\ni := 10;\nwhile i > 0 do s := s * 3 - i; i := i - 1; end;\nNote(s); Note(i);", true},
      {u"vardef a, b, c: integer;\na := -7; b := 3;\nc := a - b; Note(c); c := a * b; Note(c); c := b - 5; Note(c);\n"
       u"if a < b then Note(1); end; if a <= b then Note(2); end; if a = b then Note(3); end;\n"
       u"if a >= b then Note(4); end; if a > b then Note(5); end; if a <> b then Note(6); end;\n"
       u"if b = 3 then Note(7); end; if b <> 3 then Note(8); end; if b >= 4 then Note(9); end;",
       true},
      {u"vardef i: integer;\nrepeat i := i + 2; until i >= 7;\nNote(i);", true},
      // 2^63 - 1 plus one, and 2^62 times two, overflow: the general path raises its error.
      {u"vardef x: integer;\nx := 9223372036854775807;\nNote(1);\nx := x + 1;\nNote(x);", false},
      {u"vardef x: integer;\nx := 4611686018427387904;\nNote(1);\nx := x * 2;\nNote(x);", false},
      {u"vardef x: integer;\nx := -9223372036854775807;\nNote(1);\nx := x - 2;\nNote(x);", false},
      // A Boolean target holds 0 and 1 only.
      {u"vardef i: integer; vardef b: boolean;\ni := 1;\nNote(i);\nb := i + 1;\nNote(i);", false},
      // A real operand, and statements inside a protected block.
      {u"vardef i: integer; vardef r: real;\nr := 2.5; i := 2;\nif i < r then Note(1); end;\nr := r + 1;\nif r > 3 then Note(2); end;", false},
      {u"vardef i, s, x: integer;\ntry\nfor i := 1 to 10 do s := s + i; next;\nx := 9223372036854775807 + s;\n"
       u"except Note(s); end;\nNote(i);",
       false},
  };
  for (const Case& c : cases) {
    const String source = String(u"procedure Main;\n") + c.body + u"\nendproc;\n";
    String joinedLog, joinedOutcome;
    std::int64_t joinedSteps = 0;
    {
      // The first run has no step limit and so may join statements. It gets a fixture of its own,
      // because the log and the counter of joined steps must start empty for the second run.
      RunFixture f;
      auto p = f.program({{u"main.prg", source}});
      joinedOutcome = runMain(f, *p);
      joinedLog = f.log();
      joinedSteps = f.interpreter.IntegerStatements();
    }
    RunFixture f;
    auto p = f.program({{u"main.prg", source}});
    // The limit is far beyond what these short programs execute. It is set for its side effect of
    // running the instructions singly, which the zero counter below confirms.
    f.interpreter.SetStepLimit(1000000000);
    EXPECT_EQ(runMain(f, *p), joinedOutcome) << u8(c.body);
    EXPECT_EQ(f.log(), joinedLog) << u8(c.body);
    EXPECT_EQ(f.interpreter.IntegerStatements(), 0) << u8(c.body);
    // Guards both directions: a program meant for the joined path must use it, and one meant for
    // the general path must not use it even once.
    EXPECT_EQ(joinedSteps > 0, c.joined) << u8(c.body);
    // Each body notes something before it can fail, so two empty logs cannot pass for agreement.
    EXPECT_NE(joinedLog, u"") << u8(c.body);
  }
}

TEST(TplInterpreterRun, ParametersByValueAndByReference) {
  RunFixture f;
  // x goes from 1 to 6, 16 and 26 through the reference, while b is overwritten with 100 in each
  // call and y keeps its 5.
  auto p = f.program({{u"main.prg",
                       u"procedure Inc(var a: integer; b: integer);\n"
                       u"a := a + b;\n"
                       u"b := 100;\n"
                       u"Note(b);\n"
                       u"endproc;\n"
                       u"procedure Main;\n"
                       u"vardef x, y: integer;\n"
                       u"x := 1; y := 5;\n"
                       u"Inc(x, y); Inc(x, 10); Inc(x, 10);\n"
                       u"Note(x); Note(y);\n"
                       u"endproc;\n"}});
  EXPECT_EQ(runMain(f, *p), u"");
  // A parameter passed by value owns its value: assigning it changes neither the caller's
  // variable nor the literal in the code.
  EXPECT_EQ(f.log(), u"100;100;100;26;5;");
}

TEST(TplInterpreterRun, ArrayElementsAndTheirIndexValues) {
  RunFixture f;
  // Resize sets the highest index, not the number of elements: after Resize(a, 4) the loop fills
  // a[0] to a[4]. The sum a[1] + a[2] is 1 + 4, repeated a thousand times between two calls of
  // Depths.
  auto p = f.program({{u"main.prg",
                       u"procedure Fill(n: integer);\n"
                       u"vardef a: integer[];\n"
                       u"Resize(a, n); a[n] := n * 10; Note(a[n]);\n"
                       u"endproc;\n"
                       u"procedure Main;\n"
                       u"vardef a: integer[];\n"
                       u"vardef i, s: integer;\n"
                       u"Resize(a, 4);\n"
                       u"Depths;\n"
                       u"for i := 0 to 4 do a[i] := i * i; next;\n"
                       u"for i := 1 to 1000 do s := a[1] + a[2]; next;\n"
                       u"Depths;\n"
                       u"Note(a[3]); Note(s);\n"
                       u"Fill(2);\n"
                       u"endproc;\n"}});
  EXPECT_EQ(runMain(f, *p), u"");
  // Two entries of Depths, two notes of Main and one of Fill. The size is asserted because the
  // lines below index into the log.
  ASSERT_EQ(f.record.log.size(), 5u) << u8(f.log());
  // The index values are dropped: a thousand reads leave the stack as it was.
  EXPECT_EQ(f.record.log[0], f.record.log[1]);
  EXPECT_EQ(f.record.log[2], u"9");
  EXPECT_EQ(f.record.log[3], u"5");
  // Fill is first reached by a call: its array local exists.
  EXPECT_EQ(f.record.log[4], u"20");
  // An index outside the array is engine error 81.
  auto q = f.program({{u"main.prg",
                       u"procedure Main;\nvardef a: integer[];\nResize(a, 2);\nNote(a[3]);\nendproc;\n"}});
  // The highest index is 2 here, so 3 is the first one outside.
  EXPECT_EQ(runMain(f, *q), u"E81");
}

TEST(TplInterpreterRun, ObjectMembersAndTheActiveObject) {
  RunFixture f;
  TTplClass* counter = f.lib.library.GetClass(kRunCounter);
  auto object = counter->CreateObject();
  // The context is given a plain pointer, so the object has to live as long as the evaluations
  // that use it; the local variable above sees to that.
  f.context.SetActiveObject(object.get());
  // 36 pushes the active object, 29 types it with its class, 12 calls its member.
  const std::string code = Asm().op(36).op(29).i(21).call(12, kRunCounter, 0).bytes();
  EXPECT_EQ(f.evaluate(code), u"42");
  // Without an active object: engine error 133, not a crash.
  f.context.SetActiveObject(nullptr);
  EXPECT_EQ(outcome([&] { f.evaluate(code); }), u"E133");
}

TEST(TplInterpreterRun, EachProcedureSeesTheGlobalsOfItsOwnModule) {
  RunFixture f;
  // Each unit has a single global of its own. Bump, found in lib, calls Add twice and must see
  // total go from 0 to 5 and 7, untouched by the 50 that Main has stored in other.
  auto p = f.program({{u"lib.prg",
                       u"vardef total: integer;\n"
                       u"procedure Add(n: integer);\ntotal := total + n;\nendproc;\n"
                       u"procedure Bump;\nAdd(5); Add(2);\nNote(total);\nendproc;\n"},
                      {u"main.prg",
                       u"vardef other: integer;\n"
                       u"procedure Main;\nother := 50;\nNote(other);\nendproc;\n"}});
  EXPECT_EQ(runMain(f, *p), u"");
  EXPECT_EQ(outcome([&] {
              f.interpreter.StartProcedure(u"Bump", &f.context, p.get(), u"main, lib");
              f.interpreter.Run(tdmRun);
            }),
            u"");
  // Main runs once more after a procedure of the other unit, to show that the change of module
  // does not stick.
  EXPECT_EQ(runMain(f, *p), u"");
  EXPECT_EQ(f.log(), u"50;7;50;");
}

TEST(TplInterpreterRun, StartProcedureMessages) {
  RunFixture f;
  auto p = f.program({{u"lib.prg", u"procedure Helper;\nendproc;\n"},
                      {u"main.prg", u"procedure Main;\nNote(1);\nendproc;\n"}});
  // Only starts the procedure; the program's code runs in the single Run call further down.
  auto start = [&](const String& name, const String& units) {
    return outcome([&] { f.interpreter.StartProcedure(name, &f.context, p.get(), units); });
  };
  EXPECT_EQ(start(u"Main", u"nope"), u"Unit \"nope\" not found.");
  // Units are taken from left to right. lib has no Main, so the search goes on to nope and fails
  // there, although main behind it has the procedure.
  EXPECT_EQ(start(u"Main", u"lib, nope, main"), u"Unit \"nope\" not found.");
  EXPECT_EQ(start(u"Zap", u"lib,main"), u"Procedure \"Zap\" not found.");
  // An empty list names no unit to miss, so the message is about the procedure.
  EXPECT_EQ(start(u"Main", u""), u"Procedure \"Main\" not found.");
  EXPECT_EQ(start(u"Main", u"lib"), u"Procedure \"Main\" not found.");
  // The search ends at the first module that has it; later units are not examined.
  EXPECT_EQ(start(u"Main", u" main , nope"), u"");
  f.interpreter.Run(tdmRun);
  EXPECT_EQ(f.log(), u"1;");
}

// ---- Stepping ---------------------------------------------------------------------------------

namespace {

// The stepping tests compare source line numbers, so moving a statement to another line changes
// the stops they expect.
const char16_t* const kSteps = u"procedure Sub(s: string);\n"  // 1
                               u"Log(s);\n"                    // 2
                               u"endproc;\n"                   // 3
                               u"procedure Main;\n"            // 4
                               u"Note(1);\n"                   // 5
                               u"Sub('abc');\n"                // 6
                               u"Note(3);\n"                   // 7
                               u"endproc;\n";                  // 8

// Runs in the mode until the end; answers the lines it stopped at, each with the log then.
String stops(RunFixture& f, TTPlProgram& p, TTplDebugMode mode) {
  f.interpreter.StartProcedure(u"Main", &f.context, &p, u"main");
  String seen;
  // The bound ends the loop even if the interpreter kept pausing. Tracing through kSteps needs
  // only four stops and one last run to the end.
  for (int guard = 0; guard < 20; ++guard) {
    f.interpreter.Run(mode);
    // Any state but tdsBreaked means that the run is over, and there is no stop left to record.
    if (f.interpreter.DebugState() != tdsBreaked) break;
    std::uint16_t unit = 0;
    std::int32_t line = 0;
    f.interpreter.GetCurrentSourceLocation(unit, line);
    seen += IntToStr(unit) + u":" + IntToStr(line) + u"[" + f.log() + u"] ";
  }
  return seen;
}

}  // namespace

TEST(TplInterpreterDebug, TraceIntoStopsBeforeEveryStatement) {
  RunFixture f;
  auto p = f.program({{u"main.prg", kSteps}});
  EXPECT_EQ(stops(f, *p, tdmTraceInto), u"1:5[] 1:6[1;] 1:2[1;] 1:7[1;abc;] ");
  EXPECT_EQ(f.log(), u"1;abc;3;");
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
  EXPECT_EQ(f.interpreter.DebugMode(), tdmRun);
}

TEST(TplInterpreterDebug, StepOverSkipsTheCallee) {
  RunFixture f;
  auto p = f.program({{u"main.prg", kSteps}});
  EXPECT_EQ(stops(f, *p, tdmStepOver), u"1:5[] 1:6[1;] 1:7[1;abc;] ");
  EXPECT_EQ(f.log(), u"1;abc;3;");
  f.record.log.clear();
  // tdmRun and tdmNone never stop.
  EXPECT_EQ(stops(f, *p, tdmRun), u"");
  EXPECT_EQ(stops(f, *p, tdmNone), u"");
  // The log was emptied once before both runs, so it holds the entries of the two one after the
  // other.
  EXPECT_EQ(f.log(), u"1;abc;3;1;abc;3;");
}

TEST(TplInterpreterDebug, APauseSurvivesAnEvaluation) {
  RunFixture f;
  auto p = f.program({{u"main.prg", kSteps}});
  f.interpreter.StartProcedure(u"Main", &f.context, p.get(), u"main");
  f.interpreter.Run(tdmTraceInto);
  f.interpreter.Run(tdmTraceInto);
  f.interpreter.Run(tdmTraceInto);  // inside Sub: its argument refers into the code
  std::uint16_t unit = 0;
  std::int32_t line = 0;
  f.interpreter.GetCurrentSourceLocation(unit, line);
  ASSERT_EQ(line, 2);
  // The depths are taken during the pause and compared after the evaluations, which push onto and
  // pop from the same machine.
  const std::int32_t depth = f.interpreter.Machine()->CallDepth();
  const std::int32_t values = f.interpreter.Machine()->ValueStack().Count();
  // A long expression evaluated against the paused program: its code goes behind the
  // program's, which must not move the paused run's values.
  String longText(10000, u'x');
  // 10000 times x and one y.
  EXPECT_EQ(f.evaluate(f.expression(u"'" + longText + u"' + 'y'")).size(), 10001u);
  EXPECT_EQ(f.evaluate(f.expression(u"6 * 7")), u"42");
  // The block writes into the same log at once, so its 99 comes before the abc of the paused
  // procedure.
  f.interpreter.EvaluateStatements(0, f.block(u"Note(99);"), &f.context);
  EXPECT_EQ(f.interpreter.DebugState(), tdsBreaked);
  EXPECT_EQ(f.interpreter.Program(), p.get());
  EXPECT_EQ(f.interpreter.Machine()->CallDepth(), depth);
  EXPECT_EQ(f.interpreter.Machine()->ValueStack().Count(), values);
  f.interpreter.GetCurrentSourceLocation(unit, line);
  EXPECT_EQ(line, 2);
  f.interpreter.Run(tdmRun);
  // The abc is logged only now, from the argument passed before the three evaluations: its text
  // has survived them.
  EXPECT_EQ(f.log(), u"1;99;abc;3;");
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
}

TEST(TplInterpreterDebug, ResetEmptiesEveryStack) {
  RunFixture f;
  auto p = f.program({{u"main.prg", kSteps}});
  f.interpreter.StartProcedure(u"Main", &f.context, p.get(), u"main");
  f.interpreter.Run(tdmTraceInto);
  f.interpreter.Run(tdmTraceInto);
  f.interpreter.Run(tdmTraceInto);
  // After the third step the run stands inside Sub, called from Main, so there is more than one
  // call for Reset to drop.
  ASSERT_GT(f.interpreter.Machine()->CallDepth(), 1);
  f.interpreter.Reset();
  EXPECT_EQ(f.interpreter.Machine()->CallDepth(), 0);
  EXPECT_EQ(f.interpreter.Machine()->ValueStack().Count(), 0);
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
  EXPECT_EQ(f.interpreter.Program(), nullptr);
  // Run without a started procedure does nothing.
  f.interpreter.Run(tdmRun);
  // The 1 was noted before the pause. Neither Reset nor the Run after it may carry on with the
  // abandoned procedure.
  EXPECT_EQ(f.log(), u"1;");
}

// ---- Protected blocks ----------------------------------------------------------------------------

TEST(TplInterpreterTry, ExceptFinallyAndWhatGoesOn) {
  struct Case {
    const char16_t* body;
    const char16_t* log;
    const char16_t* outcome;
  };
  // Log and outcome belong together. In the fourth case Note(1) logs 1, Fail(50) skips Note(2) and
  // the finally part logs 3; then the error goes on, so Note(4) is not reached and the run ends
  // with E50.
  const Case cases[] = {
      // The except part runs after an engine error; the statement after the block runs.
      {u"try Note(1); Fail(50); Note(2); except Note(3); end; Note(4);", u"1;3;4;", u""},
      {u"try Note(1); Note(2); except Note(3); end; Note(4);", u"1;2;4;", u""},
      // A finally part runs on every path; an error it ran for goes on afterwards.
      {u"try Note(1); Note(2); finally Note(3); end; Note(4);", u"1;2;3;4;", u""},
      {u"try Note(1); Fail(50); Note(2); finally Note(3); end; Note(4);", u"1;3;", u"E50"},
      {u"try Note(1); Fail(50); except Note(2); finally Note(3); end; Note(4);", u"1;2;3;4;", u""},
      {u"try Note(1); except Note(2); finally Note(3); end; Note(4);", u"1;3;4;", u""},
      // An error in the except part: the finally part runs, then that error goes on.
      {u"try Fail(50); except Note(2); Fail(60); Note(9); finally Note(3); end; Note(4);", u"2;3;", u"E60"},
      {u"try Fail(50); except Note(2); Fail(60); end; Note(4);", u"2;", u"E60"},
      // An error in the finally part replaces the one it ran for.
      {u"try Fail(50); finally Note(3); Fail(70); end;", u"3;", u"E70"},
      // Nested blocks: the inner finally runs, the outer except catches.
      {u"try try Note(1); Fail(50); finally Note(2); end; Note(9); except Note(3); end; Note(4);", u"1;2;3;4;", u""},
      {u"try try Fail(50); except Note(1); end; Fail(51); except Note(2); end;", u"1;2;", u""},
      // Errors of broken code are no engine errors: no except part catches them.
      {u"try Note(1); Defect; except Note(2); end; Note(3);", u"1;", u"Program is defect"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so neither a log nor a leftover block of one case can reach the
    // next.
    RunFixture f;
    auto p = f.program({{u"main.prg", String(u"procedure Main;\n") + c.body + u"\nendproc;\n"}});
    EXPECT_EQ(runMain(f, *p), c.outcome) << u8(c.body);
    EXPECT_EQ(f.log(), c.log) << u8(c.body);
    // A run ended by an exception leaves the interpreter idle.
    EXPECT_EQ(f.interpreter.DebugState(), tdsNone) << u8(c.body);
    EXPECT_EQ(f.interpreter.Program(), nullptr) << u8(c.body);
    EXPECT_EQ(f.interpreter.Machine()->CallDepth(), 0) << u8(c.body);
    EXPECT_EQ(f.interpreter.Machine()->TryDepth(), 0) << u8(c.body);
  }
}

TEST(TplInterpreterTry, ACatchUnwindsCallsAndValuesToTheBlock) {
  RunFixture f;
  auto p = f.program({{u"main.prg",
                       u"procedure Deep(a, b: integer);\nDepths;\nFail(70);\nendproc;\n"
                       u"procedure Mid(n: integer);\nDeep(n, n + 1);\nNote(9);\nendproc;\n"
                       u"procedure Main;\n"
                       u"Depths;\n"
                       u"try\nDepths;\nMid(1);\nexcept\nDepths;\nend;\n"
                       u"Depths;\n"
                       u"Note(2);\n"
                       u"endproc;\n"}});
  EXPECT_EQ(runMain(f, *p), u"");
  // Five calls of Depths and the closing Note(2). The Note(9) in Mid is skipped, because the error
  // leaves Mid as well as Deep.
  ASSERT_EQ(f.record.log.size(), 6u) << u8(f.log());
  // Before, inside the block, two calls deep, in the except part, after.
  EXPECT_EQ(f.record.log[0], u"1/1/0/0");
  // Inside the block only the last number differs from the line before: it counts the open
  // protected blocks.
  EXPECT_EQ(f.record.log[1], u"1/1/0/1");
  // The first number is 3 for Main, Mid and Deep. The second has risen by three, matching the one
  // argument of Mid and the two of Deep.
  EXPECT_EQ(f.record.log[2], u"3/4/0/1");
  // In the except part the calls and arguments are gone, and the block itself no longer counts as
  // open: the last number is back to 0.
  EXPECT_EQ(f.record.log[3], f.record.log[0]);
  EXPECT_EQ(f.record.log[4], f.record.log[0]);
  EXPECT_EQ(f.record.log[5], u"2");
}

TEST(TplInterpreterTry, EngineErrorsOfEvaluationsAreCaughtInStatements) {
  RunFixture f;
  // The two errors that leave an evaluation in ArithmeticErrorsAndValueCounts arise here within a
  // running procedure, where the surrounding try stops them and the next statement goes on.
  auto p = f.program({{u"main.prg",
                       u"procedure Main;\nvardef x: integer;\n"
                       u"try x := 1 / 0; except Note(1); end;\n"
                       u"try x := 9223372036854775807 + 1; except Note(2); end;\n"
                       u"endproc;\n"}});
  EXPECT_EQ(runMain(f, *p), u"");
  EXPECT_EQ(f.log(), u"1;2;");
}

// ---- Printing -------------------------------------------------------------------------------------

TEST(TplInterpreterPrint, FontsTextsAndLineBreaksAreCollected) {
  RunFixture f;
  // Word 30 defines a font from six values: name, face, size, and the flags for bold, italic and
  // underline. It leaves them on the stack, so pop(6) must follow. Word 31 selects a font, and
  // TITLE finds Title, so case does not matter. Word 34 prints a value with a width and takes both
  // off the stack; its operand gives the justification, 3 for right and 0 for left. Word 35 adds
  // the line break.
  const std::string code = Asm()
                               .s(u"Title")
                               .s(u"Arial")
                               .i(14)
                               .i(1)
                               .i(0)
                               .i(1)
                               .op(30)
                               .pop(6)
                               .w(31)
                               .str(u"TITLE")
                               .s(u"Hello")
                               .i(40)
                               .w(34)
                               .w(3)
                               .i(7)
                               .i(0)
                               .w(34)
                               .w(0)
                               .op(35)
                               .bytes();
  String set;
  // Set before the evaluation, since the font is selected while the code runs. It keeps the last
  // selection only.
  f.interpreter.Printout()->FOnSetFont = [&](const String& face, std::int16_t size, bool bold, bool italic,
                                             bool underline) {
    set = face + u"," + IntToStr(size) + (bold ? u",b" : u"") + (italic ? u",i" : u"") + (underline ? u",u" : u"");
  };
  f.interpreter.EvaluateStatements(0, code, &f.context);
  // The collected components can still be read after the evaluation has ended.
  TTplPrintout* out = f.interpreter.Printout();
  ASSERT_EQ(out->GetFontCount(), 1);
  EXPECT_EQ(out->GetFont(0)->FName, u"Title");
  EXPECT_EQ(set, u"Arial,14,b,u");
  ASSERT_EQ(out->GetComponentCount(), 3);
  auto* hello = dynamic_cast<TTplTextComponent*>(out->GetComponent(0));
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->FText, u"Hello");
  EXPECT_EQ(hello->FJustification, tjuRight);
  EXPECT_EQ(hello->FWidth, 40);
  auto* seven = dynamic_cast<TTplTextComponent*>(out->GetComponent(1));
  ASSERT_NE(seven, nullptr);
  // The integer 7 was printed without a conversion in the code; the component holds it as text.
  EXPECT_EQ(seven->FText, u"7");
  EXPECT_EQ(seven->FJustification, tjuLeft);
  EXPECT_NE(dynamic_cast<TTplLineBreakComponent*>(out->GetComponent(2)), nullptr);
  // A font the job never defined: engine error 50.
  EXPECT_EQ(outcome([&] { f.interpreter.EvaluateStatements(0, Asm().w(31).str(u"Body").bytes(), &f.context); }),
            u"E50");
}

// ---- Broken code ------------------------------------------------------------------------------------

TEST(TplInterpreterDefect, BadOperandsShortStacksAndNilObjects) {
  const String defect = query::kProgramIsDefect;
  struct Case {
    const char* name;
    std::string code;
    String outcome;
  };
  // The test hands these bytes straight to the interpreter without calling CheckPCode, so the
  // machine itself must notice each defect. The cases at the end differ: a missing active object,
  // the column access and the for-each raise engine errors, and the cut literal and the endless
  // jump have messages of their own.
  const Case cases[] = {
      {"word 0", Asm().w(0).bytes(), defect},
      {"word 8", Asm().w(8).bytes(), defect},
      {"word 17", Asm().w(17).bytes(), defect},
      {"unknown target", Asm().i(1).assign(99, 0, 0).bytes(), defect},
      {"local without a procedure", Asm().var(2, 0).bytes(), defect},
      {"parameter without a call", Asm().var(4, 0).bytes(), defect},
      {"global without a program", Asm().var(6, 0).bytes(), defect},
      {"call without a program", Asm().call(11, 1, 0).bytes(), defect},
      {"unknown class", Asm().op(28).call(12, 77, 0).bytes(), defect},
      {"unknown member", Asm().op(28).call(12, kRunSystem, 40).bytes(), defect},
      {"member on no object", Asm().op(28).i(1).call(12, kRunCounter, 0).bytes(), defect},
      {"dot procedure 0", Asm().w(13).w(0).bytes(), defect},
      {"unknown dot procedure", Asm().w(13).w(3).bytes(), defect},
      {"add with one item", Asm().i(1).op(37).bytes(), defect},
      {"compare with none", Asm().op(44).bytes(), defect},
      {"choice of one", Asm().i(1).w(15).w(1).bytes(), defect},
      {"choice deeper than the stack", Asm().i(1).i(2).w(15).w(3).bytes(), defect},
      {"pop too many", Asm().i(1).pop(2).bytes(), defect},
      {"return without a call", Asm().op(16).bytes(), defect},
      {"loop step without a loop", Asm().op(24).j(18, "e").label("e").bytes(), defect},
      {"end of block without a block", Asm().op(26).bytes(), defect},
      {"type object of an integer", Asm().i(1).op(29).bytes(), defect},
      {"type object of an empty value", Asm().op(28).op(29).bytes(), defect},
      {"property of no object", Asm().i(1).i(2).assign(8, 0, 0).bytes(), defect},
      {"print with one item", Asm().i(1).w(34).w(0).bytes(), defect},
      {"font with five items", Asm().i(1).i(1).i(1).i(1).i(1).op(30).bytes(), defect},
      {"truncated literal", Asm().w(1).w(20).bytes(), query::kUnexpectedEndOfProgram},
      {"unknown literal type", Asm().w(1).w(99).l(0).bytes(), defect},
      {"no active object", Asm().op(36).bytes(), u"E133"},
      {"column without accessors", Asm().w(14).w(3).w(1).bytes(), u"E14"},
      {"for-each", Asm().w(23).w(1).w(3).bytes(), u"E187"},
      {"step limit", Asm().label("l").j(18, "l").bytes(), query::kStepLimitReached},
  };
  for (const Case& c : cases) {
    RunFixture f;
    // Needed for the last case, a jump onto itself that would never end. The other cases fail
    // within a few instructions.
    f.interpreter.SetStepLimit(10000);
    EXPECT_EQ(outcome([&] { f.interpreter.EvaluateStatements(0, c.code, &f.context); }), c.outcome) << c.name;
    EXPECT_EQ(f.interpreter.DebugState(), tdsNone) << c.name;
    // The interpreter works on afterwards.
    EXPECT_EQ(f.evaluate(f.expression(u"2 + 3")), u"5") << c.name;
  }
}
