// The procedural entry points of the flat interface: expressions and conditions compiled into
// token buffers, evaluated on the records table handles stand on, and procedures of the
// session's program run with their debug states.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvJobs.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplInterpreter.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/tables/VuvLocalSession.h"
#include "tests/engine/client/FlatFixture.h"

using namespace flattest;

namespace {

// Nonzero fill byte: a buffer filled with it and compared afterwards shows whether a refused call
// wrote anything.
constexpr std::uint8_t kUntouched = 0xAB;

// Each test starts with an open table handle over two records, "a" with Szam 21 and "b" with Szam
// 5; the expected values below are worked out from these numbers.
class FlatPrograms : public FlatFixture {
 protected:
  void SetUp() override {
    FlatFixture::SetUp();
    rltn_ = makeTable();
    hdl_ = VuvTableCreate(rltn_, u"programs");
    // A failure here leaves SetUp at once, and TearDown then has no positive handle to delete.
    ASSERT_GT(hdl_, 0) << lastError();
    ASSERT_EQ(add(hdl_, "a", "Alma", 21), 0) << lastError();
    ASSERT_EQ(add(hdl_, "b", "Korte", 5), 0) << lastError();
  }
  void TearDown() override {
    // The handle goes before the base fixture takes down what it was opened on.
    if (hdl_ > 0) VuvTableDelete(hdl_);
    FlatFixture::TearDown();
  }

  // Positions the cursor on the record with the code.
  void standOn(const std::string& Kod) {
    // Answers 0 and 1 both keep the walk going; any other answer ends it. On a match the cursor
    // simply stays where it is.
    for (std::int32_t r = VuvTableFirst(hdl_); r == 0 || r == 1; r = VuvTableMoveBy(hdl_, 1))
      if (kod(hdl_) == Kod) return;
    // This failure does not stop the test, so later checks may then fail merely because the cursor
    // stands elsewhere.
    ADD_FAILURE() << "no record " << Kod;
  }

  // The expression's p-code through a large buffer: its type's code, the buffer filled.
  std::int16_t tokenize(const String& Source, std::vector<std::uint8_t>& Tokens,
                        const std::vector<std::int16_t>& Hdls) {
    // The buffer is replaced on every call, so a vector can be reused and codeLength then
    // describes the latest expression.
    Tokens.assign(4096, 0);
    return VuvSessTokenize(sess_, 0, Hdls, Tokens.data(), Source.c_str(), static_cast<std::int32_t>(Tokens.size()));
  }
  // The buffer starts with a four-byte length that counts only the code behind it, so n bytes of
  // code need n + 4 bytes. The vector must hold at least those four bytes.
  static std::int32_t codeLength(const std::vector<std::uint8_t>& Tokens) {
    std::int32_t n = 0;
    std::memcpy(&n, Tokens.data(), 4);
    return n;
  }

  // Evaluates the expression on the record the cursor stands on: its value as text ("null"
  // for a null) and the answer.
  std::string evaluate(const String& Source, std::int16_t& Answer) {
    // Works in two steps: the type answered by the compilation must be handed to the evaluation
    // together with the tokens. The result depends on the cursor, so callers use standOn first.
    std::vector<std::uint8_t> tokens;
    const std::int16_t type = tokenize(Source, tokens, {hdl_});
    EXPECT_GT(type, 0) << lastError();
    std::vector<std::uint8_t> buffer(8192, 0);
    Answer = VuvSessEvaluateExpression(sess_, 0, {hdl_}, type, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                                       buffer.data(), static_cast<std::int32_t>(buffer.size()));
    // On a refusal the text is empty and the error code is in Answer. An empty text value looks
    // the same, so only Answer tells the two apart.
    if (Answer <= 0) return std::string();
    return valueText(Answer, buffer.data());
  }

  // A value buffer's value as text: the null byte in front, as a record of the newest layout;
  // a text read through the largest string type.
  static std::string valueText(std::int16_t Type, std::uint8_t* Buffer) {
    // Builds a type that matches how the value was laid out. String types also need a length, and
    // the maximum is taken because the caller knows only the type code, not the length of the
    // text.
    const TVuvDataType* t =
        Type == ctString     ? TVuvDataType::GetStringType(Type, true, TVuvStringType::MaxAnsiLength, String(), 6)
        : Type == ctWideString ? TVuvDataType::GetStringType(Type, true, TVuvStringType::MaxWideLength, String(), 6)
                               : TVuvDataType::GetDataType(Type, true, 6);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    t->SetReference(v, Buffer);
    // Null is asked for before the conversion, so that it comes back as a word of its own and not
    // as some converted value.
    if (t->IsNull(v)) return "null";
    String text;
    t->ConvertToString(v, text);
    return rtl::toUtf8(text);
  }

  std::int16_t rltn_ = 0;
  // Stays 0 until SetUp has opened the table, which is what TearDown goes by.
  std::int16_t hdl_ = 0;
};

}  // namespace

TEST_F(FlatPrograms, TokenizeAnswersTheColumnTypeAndFillsTheBufferOnlyWhenItFits) {
  std::vector<std::uint8_t> tokens;
  EXPECT_EQ(tokenize(u"Nev", tokens, {hdl_}), ctString);
  EXPECT_EQ(tokenize(u"Szam", tokens, {hdl_}), ctInteger);
  // Integer arithmetic gives a big integer, text concatenation a wide string.
  EXPECT_EQ(tokenize(u"Nev + '!'", tokens, {hdl_}), ctWideString);
  EXPECT_EQ(tokenize(u"Szam * 2", tokens, {hdl_}), ctBigInt) << lastError();
  // Belongs to "Szam * 2", the last expression compiled into tokens; the two buffers below are
  // sized from it.
  const std::int32_t n = codeLength(tokens);
  // Must stop the test on failure: a negative length would turn into a huge vector size below.
  ASSERT_GT(n, 0);
  // A buffer two bytes short of the length and the code: refused, not a byte written.
  std::vector<std::uint8_t> small(static_cast<std::size_t>(n + 2), kUntouched);
  EXPECT_EQ(VuvSessTokenize(sess_, 0, {hdl_}, small.data(), u"Szam * 2", n + 2), flat::errBufferTooSmall);
  EXPECT_EQ(small, std::vector<std::uint8_t>(static_cast<std::size_t>(n + 2), kUntouched));
  // Exactly large enough: the same code.
  std::vector<std::uint8_t> exact(static_cast<std::size_t>(n + 4), kUntouched);
  EXPECT_EQ(VuvSessTokenize(sess_, 0, {hdl_}, exact.data(), u"Szam * 2", n + 4), ctBigInt);
  // Compares the length prefix and the code, n + 4 bytes in all; the rest of the large buffer is
  // left out.
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), tokens.begin()));
}

TEST_F(FlatPrograms, TokenizeRefusesBadHandlesAndReportsCompilerErrors) {
  std::vector<std::uint8_t> tokens(512, kUntouched);
  // One unknown handle is enough to refuse the whole list, even beside a good one.
  EXPECT_EQ(VuvSessTokenize(sess_, 0, {hdl_, 200}, tokens.data(), u"Szam", 512), flat::errInvalidTableHandle);
  EXPECT_EQ(VuvSessTokenize(77, 0, {hdl_}, tokens.data(), u"Szam", 512), flat::errInvalidSessionHandle);
  // "Nincs" is no column of the table, so the compiler fails and its message must carry that name.
  EXPECT_EQ(VuvSessTokenize(sess_, 0, {hdl_}, tokens.data(), u"Szam + Nincs", 512), flat::errInvalidExpression);
  std::int16_t code = 0;
  char16_t msg[256];
  // Read straight after the failed compilation, because the session reports its latest error.
  ASSERT_EQ(VuvSessGetLastError(sess_, code, msg, 255), 0);
  EXPECT_NE(code, 0);
  EXPECT_NE(rtl::toUtf8(msg).find("Nincs"), std::string::npos) << rtl::toUtf8(msg);
  char16_t line[256];
  EXPECT_GT(VuvSessGetLastErrorPos(sess_, line, 255), 0);
  // Checked before the successful call below, which does write into this buffer.
  EXPECT_EQ(tokens, std::vector<std::uint8_t>(512, kUntouched));
  // Without handles every table of the catalog may be named.
  EXPECT_EQ(VuvSessTokenize(sess_, 0, {}, tokens.data(), u"Irat.Szam + 1", 512), ctBigInt) << lastError();
}

// For conditions, success is answered with 0 and not with a type code, so the length prefix is
// what shows that code was produced.
TEST_F(FlatPrograms, TokenizeSelectionOfConditions) {
  std::vector<std::uint8_t> tokens(64, kUntouched);
  EXPECT_EQ(VuvSessTokenizeSelection(sess_, {hdl_}, 0, tokens.data(), u"", 64), 0);
  // The buffer was filled with a nonzero byte, so a length of 0 proves that the empty condition
  // wrote its prefix.
  EXPECT_EQ(codeLength(tokens), 0);
  // A condition that breaks off is answered with errEngine, whereas the expression call above
  // answers errInvalidExpression.
  EXPECT_EQ(VuvSessTokenizeSelection(sess_, {hdl_}, 0, tokens.data(), u"Szam >", 64), flat::errEngine);
  EXPECT_EQ(VuvSessTokenizeSelection(sess_, {-1}, 0, tokens.data(), u"Szam > 1", 64), flat::errInvalidTableHandle);
  // Six bytes hold the length prefix but leave only two for the code.
  std::vector<std::uint8_t> tiny(6, kUntouched);
  EXPECT_EQ(VuvSessTokenizeSelection(sess_, {hdl_}, 0, tiny.data(), u"Szam > 1", 6), flat::errBufferTooSmall);
  EXPECT_EQ(tiny, std::vector<std::uint8_t>(6, kUntouched));
  EXPECT_EQ(VuvSessTokenizeSelection(sess_, {hdl_}, 0, tokens.data(), u"Szam > 1", 64), 0) << lastError();
  EXPECT_GT(codeLength(tokens), 0);
}

TEST_F(FlatPrograms, EvaluateExpressionWritesTheValueOfTheCurrentRecord) {
  struct Case {
    const char16_t* Source;
    const char* Kod;
    std::int16_t Type;
    // A null pointer means that only the answered type is checked.
    const char* Text;
  };
  // The same source is run on different records to show that the value follows the cursor: 21 * 2
  // gives 42 on "a", 5 * 2 gives 10 on "b".
  const Case cases[] = {
      {u"Szam * 2", "a", ctBigInt, "42"},
      {u"Szam * 2", "b", ctBigInt, "10"},
      {u"Szam", "a", ctInteger, "21"},
      {u"Nev", "a", ctString, "Alma"},
      {u"Nev + '!'", "b", ctWideString, "Korte!"},
      {u"FillStr('', 'x', 300)", "b", ctWideString, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Source) + " on " + c.Kod);
    standOn(c.Kod);
    std::int16_t answer = 0;
    const std::string text = evaluate(c.Source, answer);
    EXPECT_EQ(answer, c.Type) << lastError();
    if (c.Text != nullptr) {
      EXPECT_EQ(text, c.Text);
    }
  }
}

TEST_F(FlatPrograms, EvaluateExpressionRefusesValuesAndTokenBuffersThatDoNotFit) {
  standOn("a");
  std::vector<std::uint8_t> tokens;
  // Compiling succeeds, since the 9000 characters come into being only at evaluation; they exceed
  // 8192 bytes even at one byte each.
  const std::int16_t type = tokenize(u"FillStr('', 'x', 9000)", tokens, {hdl_});
  ASSERT_EQ(type, ctWideString) << lastError();
  // The 16 bytes beyond the stated size would reveal a write past the end.
  std::vector<std::uint8_t> buffer(8192 + 16, kUntouched);
  EXPECT_EQ(VuvSessEvaluateExpression(sess_, 0, {hdl_}, type, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                                      buffer.data(), 8192),
            flat::errBufferTooSmall);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(8192 + 16, kUntouched));
  // An integer needs more than two bytes.
  ASSERT_EQ(tokenize(u"Szam", tokens, {hdl_}), ctInteger);
  EXPECT_EQ(VuvSessEvaluateExpression(sess_, 0, {hdl_}, ctInteger, tokens.data(), 4096, buffer.data(), 2),
            flat::errBufferTooSmall);
  // Damaged length prefixes: negative, and longer than the buffer.
  const std::int32_t n = codeLength(tokens);
  // With 4096 bytes and a four-byte prefix, the longest possible code is 4092 bytes. So 4093 is
  // one too many, and n + 4097 exceeds the whole buffer.
  for (const std::int32_t bad : {-1, -100000, n + 4097, 4093}) {
    SCOPED_TRACE(bad);
    // Each round damages a fresh copy, so the good tokens stay intact.
    std::vector<std::uint8_t> damaged = tokens;
    std::memcpy(damaged.data(), &bad, 4);
    EXPECT_EQ(VuvSessEvaluateExpression(sess_, 0, {hdl_}, ctInteger, damaged.data(), 4096, buffer.data(), 8192),
              flat::errBufferTooSmall);
    // The tokens were compiled as an expression, yet the selection call gives the same answer: the
    // bad length is refused.
    EXPECT_EQ(VuvSessEvaluateSelection(sess_, 0, {hdl_}, damaged.data(), 4096), flat::errBufferTooSmall);
  }
}

TEST_F(FlatPrograms, EvaluateSelectionDecidesOnTheCurrentRecord) {
  std::vector<std::uint8_t> tokens(1024, 0);
  ASSERT_EQ(VuvSessTokenizeSelection(sess_, {hdl_}, 0, tokens.data(), u"Szam > 10", 1024), 0) << lastError();
  // Here 0 means the condition holds and 1 that it does not: 21 > 10 gives 0, 5 > 10 gives 1.
  // Going back to "a" shows that the same tokens can be reused and keep nothing from the previous
  // record.
  const std::pair<const char*, std::int16_t> records[] = {{"a", 0}, {"b", 1}, {"a", 0}};
  for (const auto& [kod, expected] : records) {
    standOn(kod);
    EXPECT_EQ(VuvSessEvaluateSelection(sess_, 0, {hdl_}, tokens.data(), 1024), expected) << kod;
  }
  // A null value decides nothing: the condition does not hold.
  ASSERT_EQ(add(hdl_, "c", "Szilva", 0), 0);
  // The null is set in the raw record: open the edit, fetch the bytes, change the field, hand the
  // bytes back, confirm. The steps depend on this order.
  ASSERT_EQ(VuvTableEdit(hdl_), 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
  ASSERT_EQ(VuvTableGetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  // The empty text is what makes the field null; add had stored 0.
  TableCursors(hdl_)->Relation()->SetAsStringA(rec.data(), kSzam, "", true);
  ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  ASSERT_EQ(VuvTableEditConfirm(hdl_), 0) << lastError();
  standOn("c");
  EXPECT_EQ(VuvSessEvaluateSelection(sess_, 0, {hdl_}, tokens.data(), 1024), 1);
  // An engine error while evaluating: -7 with the error recorded.
  ASSERT_EQ(VuvSessTokenizeSelection(sess_, {hdl_}, 0, tokens.data(), u"Szam / 0 > 1", 1024), 0) << lastError();
  standOn("a");
  EXPECT_EQ(VuvSessEvaluateSelection(sess_, 0, {hdl_}, tokens.data(), 1024), flat::errInvalidExpression);
  std::int16_t code = 0;
  char16_t msg[256];
  ASSERT_EQ(VuvSessGetLastError(sess_, code, msg, 255), 0);
  EXPECT_NE(code, 0);
}

// Each procedure passes its own number to Mark, which stores it in record "b", so Szam of "b"
// tells which procedure has really run.
TEST_F(FlatPrograms, ExecuteProcedureRunsWithItsDebugStates) {
  TVuvLocalSession* s = session();
  TTplUnitList units{{u"main.prg", String(), String(),
                      u"procedure Mark(n: integer);\n"
                      u"update Irat set Szam = n where Kod = 'b';\n"
                      u"endproc;\n"
                      u"procedure Main;\nMark(10);\nendproc;\n"
                      u"procedure Second;\nMark(20);\nendproc;\n"
                      u"procedure Third;\nMark(30);\nendproc;\n",
                      false}};
  // The environment is filled in before Compile, which receives it and must resolve the table Irat
  // named in the source.
  s->DbEnvironment()->FPrimaryRltnIdx = 0;
  s->DbEnvironment()->FAvailableRltnIdxs = s->Catalog()->LegalFiles();
  // Compiles into the session's own program, where the calls below find the procedures under the
  // unit name "main", without the extension.
  s->Compiler()->Compile(units, String(), s->DbEnvironment(), s->TplProgram());
  // Looks the record up and reads it anew on each call, so a change made by a procedure is seen.
  auto szamOfB = [&] {
    standOn("b");
    std::int16_t answer = 0;
    return evaluate(u"Szam", answer);
  };
  // No table handles: refused before anything runs.
  EXPECT_EQ(VuvSessExecuteProcedure(sess_, 0, {}, u"main", u"Main", 0), flat::errInvalidTableHandle);
  EXPECT_EQ(szamOfB(), "5");
  // Run to the end, in mode 1 and without debugging.
  EXPECT_EQ(VuvSessExecuteProcedure(sess_, 0, {hdl_}, u"main", u"Main", 1), 0) << lastError();
  EXPECT_EQ(szamOfB(), "10");
  EXPECT_EQ(VuvSessExecuteProcedure(sess_, 0, {hdl_}, u"main", u"Second", 7), 0) << lastError();
  EXPECT_EQ(szamOfB(), "20");
  // Traced: the run stops before its first statement.
  EXPECT_EQ(VuvSessExecuteProcedure(sess_, 0, {hdl_}, u"main", u"Third", 2), 1) << lastError();
  EXPECT_EQ(szamOfB(), "20");
  // Drops the halted run before the next procedure is started.
  s->Interpreter()->Reset();
  // An unknown procedure comes out as a C++ exception, unlike the bad handles, which are answered
  // with a code.
  EXPECT_THROW(VuvSessExecuteProcedure(sess_, 0, {hdl_}, u"main", u"Nincs", 0), Exception);
  EXPECT_EQ(VuvSessExecuteProcedure(99, 0, {hdl_}, u"main", u"Main", 0), flat::errInvalidSessionHandle);
}

// Needs no session or table: callbacks are stored in the adapter and then called directly through
// its members. Their results differ, so a callback stored in the wrong place would show.
TEST(PrintAdapter, HoldsTheCallbacksItIsGiven) {
  TPrintAdapter* adapter = flat::PrintAdapter();
  ASSERT_NE(adapter, nullptr);
  // Logs the calls in order; the callbacks that only return measures or positions do not write to
  // it.
  std::vector<std::string> calls;
  adapter->SetPrintCtlProcs([&] { calls.push_back("begin"); return 1; }, [&] { calls.push_back("page"); return 2; },
                            [&](std::int32_t p) { calls.push_back("end page " + std::to_string(p)); },
                            [&] { calls.push_back("end"); });
  adapter->SetPrintProcs([](std::int32_t& x, std::int32_t& y) { x = 600; y = 300; },
                         [](std::int32_t& w, std::int32_t& h) { w = 210; h = 297; },
                         [&](std::int32_t x, std::int32_t y, const String& t) {
                           calls.push_back(std::to_string(x) + "," + std::to_string(y) + " " + rtl::toUtf8(t));
                         },
                         [](std::int32_t& w, std::int32_t& h) { w = 7; h = 12; },
                         [](const String& t, std::int32_t& w, std::int32_t& h) {
                           // Seven units per character, so "abc" measures 3 * 7 = 21 wide.
                           w = static_cast<std::int32_t>(t.size()) * 7;
                           h = 12;
                         },
                         [](std::int32_t x, std::int32_t) { return x; }, [](std::int32_t, std::int32_t y) { return y; },
                         [](const void*, std::int32_t length, std::int16_t, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t) { return length; });
  EXPECT_EQ(adapter->FBeginPrintingProc(), 1);
  EXPECT_EQ(adapter->FBeginPageProc(), 2);
  adapter->FPrintXYProc(10, 20, u"Iktató");
  adapter->FEndPageProc(2);
  adapter->FEndPrintingProc();
  std::int32_t a = 0, b = 0;
  adapter->FGetResolutionProc(a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(600, 300));
  adapter->FGetPageSizeProc(a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(210, 297));
  adapter->FGetTextSizeProc(u"abc", a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(21, 12));
  adapter->FGetCharSizeProc(a, b);
  EXPECT_EQ(a, 7);
  // Moving returns x and drawing a line returns y, so the same point (3, 4) tells the two
  // callbacks apart.
  EXPECT_EQ(adapter->FMoveToProc(3, 4), 3);
  EXPECT_EQ(adapter->FLineToProc(3, 4), 4);
  EXPECT_EQ(adapter->FDrawPictureProc("xyz", 3, 1, 0, 0, 1, 1), 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"begin", "page", "10,20 Iktató", "end page 2", "end"}));
  // Several callbacks hold the local list by reference, so they are taken out of the adapter
  // before the list goes out of scope.
  adapter->SetPrintCtlProcs(nullptr, nullptr, nullptr, nullptr);
  adapter->SetPrintProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
