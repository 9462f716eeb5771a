// Random and damaged sources through the compiler: every run either compiles or raises an
// engine error (compile errors included); anything else, or a crash under the sanitizers,
// fails. A failing run prints its seed and text.

#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "engine/query/TplCompiler.h"
#include "tests/engine/query/TplCompilerFixture.h"
#include "platform/rtl/RtlString.h"

using namespace tpltest;

namespace {

// Entry 0 is also compiled unchanged as the base program before the fuzz loop, outside its try
// blocks, so an edit that stops it compiling fails the whole test. The names used here come from
// the test library and the fake catalog. The kind of call is drawn separately from the text, so an
// expression is also tried as a block, a type or a parameter list.
const std::vector<String> kValid = {
    u"vardef g: integer;\r\nvardef names: string[];\r\n"
    u"procedure Fact(n: integer): integer;\r\nvardef r, i: integer;\r\nvardef a: integer[];\r\nvardef p: Person;\r\n"
    u"if n <= 1 then r := 1; else r := n * Fact(n - 1); end;\r\n"
    u"for i := 1 to n do a[i] := i * 2; next;\r\n"
    u"while i > 0 do i := i - 1; end;\r\nrepeat Beep; until i = 0 or not (r < 2);\r\n"
    u"try p.Friend.Name := Str(1.5); except Beep; finally Beep; end;\r\n"
    u"for each from Partner, Irat where AGE > FOSZ do g := g + Choice(i, 1, 2); next;\r\n"
    u"update Partner set AGE = AGE + 1 where NAME = 'x';\r\nselect r := AGE from Partner where KIND = Customer;\r\n"
    u"endproc;\r\nprocedure Swap(var a, b: integer; c: string);\r\nendproc;\r\n",
    u"Max(FOSZ, 2) * (1.5 + Size) - Pick(Color.Green)",
    u"(AGE > 1 and NAME <> 'a') or not Irat.ISZ = \"b\"",
    u"Find('Bob').Friend.Add(Age) + Count",
    u"Beep;\nPartner.AGE := 1;\nif 1 < 2 then Beep; end;",
    u"a, b: integer; var c: Person; d: string[]",
    u"integer[3, 4]",
};
// Mutated for every seed with seed % 3 == 2, so a third of the seeds start from this text. Its
// pagelength and indent are the two dot procedures the test library registers.
const String kJob = u".font Title = Arial, 14, bold, u\r\nHead $Size\r\n.prologue\r\n$(Size RJust 5 'x' : 3 Size)\r\n"
                    u".pagelength 60, indent 2\r\n.data\r\n.setfont Title\r\nRow $$1 $Partner.NAME\r\n.footer\r\n.epilogue\r\n";
// Used both by randomText and for insertions in mutate. Names known to the fixture are mixed in so
// that random text can get past name lookup; the last pieces add a control character, a lone
// surrogate and letters outside ASCII.
const std::vector<String> kPieces = {u"(", u")", u"[", u"]", u".", u",", u";", u":=", u":", u"+", u"-", u"*", u"/",
                                     u"=", u"<", u"<=", u"<>", u"#", u"'", u"\"", u"$", u"$(", u"..", u"\r\n", u"\n",
                                     u"procedure", u"endproc", u"vardef", u"if", u"then", u"else", u"elseif", u"end",
                                     u"while", u"do", u"repeat", u"until", u"for", u"each", u"from", u"where", u"to",
                                     u"next", u"try", u"except", u"finally", u"update", u"set", u"select", u"var",
                                     u"integer", u"string", u"Person", u"Color", u"Choice", u"Max", u"Str", u"Beep",
                                     u"Age", u"Friend", u"Partner", u"NAME", u"FOSZ", u"Customer", u"1", u"2.5",
                                     u"1.2.2003", u"12:30", u"x", u"{a b}", u".data", u".font", u".prologue", u"RJust",
                                     u"not", u"and", u"or", u"true", u"\x0001", u"\xD800", u"ß", u"ő"};

// Joins 0 to 40 items, so the empty text occurs too. About one item in four is a raw code unit
// from 0 to 0x17F, which includes NUL.
String randomText(std::mt19937& rng) {
  String s;
  const int n = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int i = 0; i < n; ++i) {
    if (rng() % 4 == 0) s += static_cast<char16_t>(rng() % 0x180);
    else s += kPieces[rng() % kPieces.size()];
    // Without a space neighbours fuse into new tokens: ":" then "=" gives ":=", and "1" then "2.5"
    // gives "12.5".
    if (rng() % 2) s += u' ';
  }
  return s;
}

// Applies one to six edits to a copy and stops early once nothing is left, because a position is
// drawn modulo the size.
String mutate(String s, std::mt19937& rng) {
  const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const size_t at = rng() % s.size();
    switch (rng() % 4) {
      // Removes 1 to 8 characters, clipped at the end of the text.
      case 0: s.erase(at, std::min<size_t>(s.size() - at, rng() % 8 + 1)); break;
      case 1: s.insert(at, kPieces[rng() % kPieces.size()]); break;
      case 2: s[at] = static_cast<char16_t>(rng() % 0x100); break;
      // Cuts the tail off; position 0 leaves an empty text and ends the loop.
      default: s = s.substr(0, at); break;
    }
  }
  return s;
}

}  // namespace

TEST(TplCompilerFuzz, RandomAndDamagedSourcesRaiseOnlyEngineErrors) {
  Environment env;
  // Outlives the block below and is shared by the runs of kinds 1 and 7.
  auto base = std::make_unique<TTPlProgram>();
  {
    TTplUnitList units{{u"base.prg", String(), String(), kValid[0], false}};
    TTplCompiler compiler;
    compiler.Compile(units, String(), &env.environment, base.get());
  }
  // One compiler serves all 3000 runs on purpose: state left behind by a refused text would show
  // up in the check that ends each run.
  TTplCompiler compiler;
  int compiled = 0, refused = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    // A fresh generator per seed makes each run independent of the others, so a reported seed can
    // be rerun alone.
    std::mt19937 rng(seed);
    String text = seed % 3 == 0 ? randomText(rng) : mutate(seed % 3 == 1 ? kValid[rng() % kValid.size()] : kJob, rng);
    // Seeds 500, 1000 and so on to 3000 get 2500 to 5000 opening parentheses instead of the text
    // just made.
    if (seed % 500 == 0) text = String(2000 + seed, u'(') + u"1";  // far too deep
    const int kind = static_cast<int>(rng() % 9);
    try {
      TVuvRltnIdxSet used{};
      AnsiString tokens;
      switch (kind) {
        case 0: {
          TTPlProgram p;
          TTplUnitList units{{u"m.prg", String(), u"Person", text, false}, {u"r.job", String(), String(), text, false}};
          try {
            compiler.Compile(units, String(), &env.environment, &p);
          } catch (const EVuvEngine&) {
            // The same text served as both units above, so one that is good only as a job gets a
            // second chance here, with a new program. An engine error from this attempt reaches
            // the outer handler, and the run counts as refused once.
            TTplUnitList job{{u"r.job", String(), String(), text, false}};
            TTPlProgram q;
            compiler.Compile(job, String(), &env.environment, &q);
          }
          break;
        }
        case 1: compiler.CompileScalarExpression(static_cast<int>(rng() % 4), text, &env.environment, base.get(), tokens, used); break;
        case 2: compiler.CompileBooleanExpression(static_cast<int>(rng() % 4), text, &env.environment, {}, used); break;
        case 3: compiler.CompileBlock(static_cast<int>(rng() % 4), text, &env.environment, nullptr, tokens, used); break;
        case 4: compiler.ValidateScalarExpression(kPerson, &env.environment, text); break;
        case 5: compiler.ParseDataType(text); break;
        case 6: compiler.ParseParameterList(text); break;
        case 7: {
          // The two numbers drawn below ignore the text, so they need not fit its length.
          TStringList symbols;
          compiler.RetrievePotentialSymbols(text, static_cast<int>(rng() % 12), static_cast<int>(rng() % 40),
                                            TplLanguageSet(tlnEnglish), symbols, &env.environment, base.get());
          break;
        }
        default: {
          TTplUnitList units{{u"m.prg", String(), String(), text, false}};
          String unit;
          int32_t line = 0, column = 0;
          compiler.FindSymbolDefinition(units, String(), &env.environment, u"m", static_cast<int>(rng() % 12),
                                        static_cast<int>(rng() % 40), unit, line, column);
        }
      }
      // Counts every call that returned without throwing; what the call found or returned is not
      // looked at.
      ++compiled;
    } catch (const EVuvEngine&) {
      ++refused;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << seed << " kind " << kind << ": " << e.what() << "\n" << rtl::toUtf8(text);
    } catch (...) {
      ADD_FAILURE() << "seed " << seed << " kind " << kind << ": unknown exception\n" << rtl::toUtf8(text);
    }
    // Whatever happened, the compiler is ready for the next text.
    AnsiString tokens;
    TVuvRltnIdxSet used{};
    // Runs after failures as well, and the assertion ends the test at the first wrong answer.
    // Types are compared by pointer.
    ASSERT_EQ(compiler.CompileScalarExpression(0, u"1 + 2", &env.environment, nullptr, tokens, used), integerType());
  }
  std::cout << compiled << " compiled, " << refused << " refused\n";
  // A run that ended in any other exception raised neither counter, so the sum falls below 3000.
  EXPECT_EQ(compiled + refused, 3000);
  // The two floors keep the test meaningful: if nearly all texts were refused, or nearly all
  // accepted, one of the paths would hardly be exercised.
  EXPECT_GT(compiled, 100);
  EXPECT_GT(refused, 100);
}
