/*
 * Exercises TVuvServices, mostly through one fresh object per test: its defaults and private
 * directory, the routing of expression texts to a syntax, call backs, the choice of a cipher, and
 * the last-error and log state. Error setters return the negated code, while LastErrorCode keeps
 * the positive one. In the log tests the order of calls matters: the private directory and
 * FStation are set before SetLogLevel opens the log, because both decide which file it is. The
 * file is examined only after a level of zero or below has closed it.
 */
#include "engine/storage/VuvServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/storage/VuvQueryServices.h"
#include "platform/rtl/CodePages.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) { return testsupport::freshDir(name); }

// Binary mode keeps the 8-bit log bytes as they were written. A file that cannot be opened gives
// an empty string, so a missing log shows up as a failed expectation further on.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Splits at line feeds. A final line feed does not add an empty last line, so the size of the
// result equals the number of log lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> r;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) r.push_back(l);
  return r;
}

}  // namespace

TEST(VuvServices, Defaults) {
  TVuvServices s(3);
  EXPECT_EQ(s.SessionHdl(), 3);
  EXPECT_FALSE(s.FCaseSensitive);
  EXPECT_EQ(s.FDecimalChar, u',');
  // The option is a bit mask, so the enumerator serves as a shift count and is not the expected
  // value itself. Turning the flag off clears the whole mask.
  EXPECT_EQ(s.AutoCreateIndexesOption(), 1u << tifoCreate);
  s.FAutoCreateIndexes = false;
  EXPECT_EQ(s.AutoCreateIndexesOption(), 0);
  EXPECT_EQ(s.IsolationLevel(), tilNone);
  EXPECT_EQ(s.DefBlobBlockSize, 512);
  EXPECT_EQ(s.DefIndPageSize, 4096);
  EXPECT_NE(s.FSorter, nullptr);
  EXPECT_EQ(s.DataFileSystem(), nullptr);
  EXPECT_EQ(s.MaximumStringL(3), String(3, char16_t(127)));
}

TEST(VuvServices, PrivateDirGetsATrailingDelimiter) {
  TVuvServices s(1);
  s.SetPrivateDir(u"/work/x");
  EXPECT_EQ(s.PrivateDir(), u"/work/x/");
  // Backslashes are turned into slashes before the delimiter is added, so both path styles end up
  // in one form.
  s.SetPrivateDir(u"\\work\\y");
  EXPECT_EQ(s.PrivateDir(), u"/work/y/");
  // An empty path selects a fallback that must already exist as a directory and still end in a
  // slash, since callers append file names directly.
  s.SetPrivateDir(String());
  ASSERT_FALSE(s.PrivateDir().empty());
  EXPECT_EQ(s.PrivateDir().back(), u'/');
  EXPECT_TRUE(fs::is_directory(rtl::toUtf8(s.PrivateDir())));
}

// At level 6 a leading '@' selects tesRezivUZ and is removed from the source, while a text without
// it becomes tesVudavIRA. At levels 3 and 4 there is no marker: the syntax is tesRezivUZ and an
// '@' stays part of the source, as in "@a+b" at level 4.
TEST(VuvServices, FactoryRouting) {
  TVuvServices s(1);
  struct Case {
    const char16_t* text;
    int16_t level;
    TVuvExpressionSyntax kind;
    const char16_t* source;
  } cases[] = {
      {u"@a+b", 6, tesRezivUZ, u"a+b"}, {u"a+b", 6, tesVudavIRA, u"a+b"}, {u"@a+b", 4, tesRezivUZ, u"@a+b"},
      {u"a+b", 3, tesRezivUZ, u"a+b"},  {u"a+b", 5, tesVudavIRA, u"a+b"},
  };
  for (const auto& c : cases) {
    auto calc = s.CreateCalculation(c.text, c.level);
    EXPECT_EQ(calc->Kind(), c.kind) << rtl::toUtf8(c.text) << c.level;
    EXPECT_EQ(calc->Source(), c.source);
    // The reverse direction must restore the stored text for the same level. For level 6 and
    // tesRezivUZ that means putting the '@' back: source "a+b" gives "@a+b" again.
    EXPECT_EQ(TVuvServices::GetCalculationDef(calc.get(), c.level), c.text);
    auto cond = s.CreateCondition(c.text, c.level);
    EXPECT_EQ(cond->Syntax(), c.kind);
    EXPECT_EQ(cond->Source(), c.source);
    EXPECT_EQ(TVuvServices::GetConditionDef(cond.get(), c.level), c.text);
  }
  auto empty = s.CreateCondition(String(), 6);
  EXPECT_EQ(empty->Syntax(), tesVudavIRA);
  EXPECT_TRUE(empty->Source().empty());
  // Without a query layer the default factories give expressions that refuse to prepare.
  EXPECT_THROW(s.CreateCalculation(u"x", 6)->Prepare(1, 0), EVuvEngine);
  // An installed factory is used.
  int calls = 0;
  // The factory appends "!" so that the result proves which one ran. It captures calls by
  // reference, so the counter has to stay alive as long as the factory can be called.
  s.FOnCreateCalculation = [&](TVuvExpressionSyntax k, const String& src) -> std::unique_ptr<TVuvCalculation> {
    ++calls;
    return std::make_unique<storage::UnavailableCalculation>(k, src + u"!");
  };
  EXPECT_EQ(s.CreateCalculation(u"q", 6)->Source(), u"q!");
  EXPECT_EQ(calls, 1);
}

TEST(VuvServices, CallBacksAndFileSystems) {
  TVuvServices s(1);
  // Without a call back the lookup answers 0. Once one is installed its answer is passed through,
  // and 256 + 5 gives the handle 261 below.
  EXPECT_EQ(s.FindRltnIdx(u"T"), 0);
  s.FOnFindRltnIdx = [](const String& n) { return TVuvRltnIdx(n == u"T" ? 5 : -1); };
  s.FOnCalcRltnHdl = [](TVuvRltnIdx r) { return int16_t(256 + r); };
  EXPECT_EQ(s.FindRltnIdx(u"T"), 5);
  EXPECT_EQ(s.CalcRltnHdl(5), 261);
  EXPECT_EQ(s.DetermineFileSystem(u"/"), nullptr);
  EXPECT_EQ(s.DetermineFileSystem(String()), s.DataFileSystem());
}

TEST(VuvServices, Encryption) {
  struct Case {
    TVuvEncryptionMethod method;
    const char16_t* key;
    int16_t level;
    bool cipher;
    int32_t fastKeyOf;  // 0: not the fast cipher; 1: whole key; 2: text after the last ';'
  } cases[] = {
      {temNone, u"", 6, true, 0},          {temProtection, u"pw", 6, false, 0},
      {temClassic, u"a;b;secret", 3, true, 2}, {temClassic, u"nosemicolon", 3, false, 0},
      {temClassic, u"nosemicolon", 4, true, 1}, {temFastEncrypt, u"k", 6, true, 1},
      {temBlowfish, u"k", 6, true, 0},     {temRijndael, u"k", 6, true, 0},
      {temBlowfish, u"", 6, false, 0},     {temDefault, u"k", 6, false, 0},
  };
  for (const auto& c : cases) {
    // A null result is an ordinary outcome and means that no cipher applies. Classic at level 3
    // takes the key from the text after the last semicolon and yields nothing when there is none;
    // at level 4 the same text is used whole.
    auto e = TVuvServices::CreateEncryption(c.method, c.key, c.level);
    EXPECT_EQ(e != nullptr, c.cipher) << int(c.method) << rtl::toUtf8(c.key);
    if (c.fastKeyOf) {
      // The cast also gives null for a null cipher, so the assertion stops the test before the key
      // is read.
      auto* f = dynamic_cast<TVuvFastEncryption*>(e.get());
      ASSERT_NE(f, nullptr);
      String k = c.key;
      // For "a;b;secret" the last semicolon is at index 3, so substr(4) leaves "secret", which is
      // then hashed.
      EXPECT_EQ(f->Key(), HashPassphrase(c.fastKeyOf == 1 ? k : k.substr(k.rfind(u';') + 1)));
    }
  }
}

TEST(VuvServices, LastErrorProtocol) {
  auto dir = scratch("services_errors");
  TVuvServices s(1);
  s.SetPrivateDir(rtl::fromUtf8(dir.string()));
  s.FStation = 77;
  ASSERT_EQ(s.SetLogLevel(2), 0);
  EXPECT_EQ(s.SetLastError(94, String()), -94);
  EXPECT_EQ(s.LastErrorCode(), 94);
  EXPECT_EQ(s.SetLastError(19, String()), -19);
  EXPECT_EQ(s.LastErrorCode(), 19);
  EXPECT_EQ(s.SetLastError(38, String()), -38);
  String msg38 = s.LastErrorMsg();
  // An unknown code replaces nothing: the earlier error 38 stays with its message, and its negated
  // code is returned. The exception overload keeps to the same rule.
  EXPECT_EQ(s.SetLastError(9999, u"ignored"), -38);
  EXPECT_EQ(s.LastErrorCode(), 38);
  EXPECT_EQ(s.LastErrorMsg(), msg38);
  EXPECT_EQ(s.SetLastError(EVuvEngine(9999)), -38);
  EXPECT_EQ(s.SetLastError(EVuvEngine(1, u"f.dat")), -1);
  EXPECT_EQ(s.LastErrorMsg(), u"Cannot open file \"f.dat\"");
  // A template that does not fit its arguments.
  EXPECT_EQ(s.SetLastError(56, {FormatArg(String(u"a"))}), -56);
  EXPECT_EQ(s.LastErrorMsg(), u"Invalid error message: " + EngineMessage(56));

  // Each tab in the source line becomes exactly one blank, so a column counted in the original
  // line still points at the same character.
  EXPECT_EQ(s.SetLastErrorPos(25, u"a +", 3, u"a\t+", true), -25);
  EXPECT_EQ(s.LastErrorLine(), u"a +");
  EXPECT_EQ(s.LastErrorPos(), 3);
  EXPECT_EQ(s.SetLastErrorMsgPos(41, u"Own text", 7, u"x\ty"), -41);
  EXPECT_EQ(s.LastErrorMsg(), u"Own text");
  EXPECT_EQ(s.LastErrorLine(), u"x y");
  EXPECT_EQ(s.LastErrorPos(), 7);

  // Columns count from 1: in "x := y" the y is character 6, which is the position handed over.
  EVuvCompilerError ce(50, u"Unit1", u"x\t:= y", 4, 6, {FormatArg(String(u"y"))});
  EXPECT_EQ(s.SetLastError(ce), -50);
  EXPECT_EQ(s.LastErrorUnitName(), u"Unit1");
  EXPECT_EQ(s.LastErrorLine(), u"x := y");
  EXPECT_EQ(s.LastErrorLineNo(), 4);
  EXPECT_EQ(s.LastErrorPos(), 6);
  auto exc = s.CreateLastErrorExc();
  ASSERT_NE(exc, nullptr);
  EXPECT_EQ(exc->Code(), 50);
  EXPECT_EQ(exc->Message(), s.LastErrorMsg());

  s.ClearLastError();
  EXPECT_EQ(s.LastErrorCode(), 0);
  EXPECT_TRUE(s.LastErrorMsg().empty());
  EXPECT_TRUE(s.LastErrorLine().empty());
  EXPECT_EQ(s.LastErrorPos(), 0);
  // Clearing resets code, message, line and position but leaves the unit name from the compiler
  // error.
  EXPECT_EQ(s.LastErrorUnitName(), u"Unit1");
  EXPECT_EQ(s.CreateLastErrorExc(), nullptr);
  ASSERT_EQ(s.SetLogLevel(0), 0);

  auto log = lines(readFile(dir / "VuvLog77_01.txt"));
  for (const auto& l : log) ASSERT_GE(l.size(), 34u) << l;  // date-time >= 12, level 2, subsystem 20
  ASSERT_GE(log.size(), 2u);
  // The subsystem is right-aligned in 20 columns, here twelve blanks and "Services", and the
  // message follows without a gap.
  EXPECT_NE(log.front().find(" 1            ServicesZuzudEV log file opened"), std::string::npos) << log.front();
  EXPECT_NE(log.back().find(" 1            ServicesZuzudEV log file closed"), std::string::npos) << log.back();
  // Both errors became the last error, but at log level 2 only 94 reaches the file, and only once.
  int error94 = 0, error19 = 0;
  for (const auto& l : log) {
    if (l.find(" 2            Error 94") != std::string::npos) ++error94;
    if (l.find("Error 19") != std::string::npos) ++error19;
  }
  EXPECT_EQ(error94, 1);
  EXPECT_EQ(error19, 0);
}

TEST(VuvServices, LogLevelsAndRotation) {
  auto dir = scratch("services_log");
  TVuvServices s(1);
  s.SetPrivateDir(rtl::fromUtf8(dir.string()));
  s.FStation = 12345;
  // Five older generations are laid out so that opening the log has to shift them: 01 becomes 02
  // and so on up to 05, and the former fifth one is dropped.
  for (int n = 1; n <= 5; ++n) std::ofstream(dir / ("VuvLog12345_0" + std::to_string(n) + ".txt")) << "gen" << n;
  // Levels are limited to the range 0 to 4, so 9 becomes 4 and the -3 further down becomes 0.
  ASSERT_EQ(s.SetLogLevel(9), 0);
  EXPECT_EQ(s.LogLevel(), 4);
  for (int n = 2; n <= 5; ++n) EXPECT_EQ(readFile(dir / ("VuvLog12345_0" + std::to_string(n) + ".txt")), "gen" + std::to_string(n - 1));
  s.LogMessage(4, u"Test", u"level four");
  // Going from one non-zero level to another keeps the same file open. A new rotation here would
  // move "level four" out of generation 01.
  ASSERT_EQ(s.SetLogLevel(1), 0);
  s.LogMessage(2, u"Test", u"hidden");
  s.LogMessage(1, u"Test", u"ő shown");
  ASSERT_EQ(s.SetLogLevel(-3), 0);
  EXPECT_EQ(s.LogLevel(), 0);
  s.LogMessage(1, u"Test", u"after close");
  std::string text = readFile(dir / "VuvLog12345_01.txt");
  EXPECT_NE(text.find("level four"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find(rtl::stringToAnsi(u" 1                Testő shown")), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
  // The four lines are the opening note, "level four", the shown message and the closing note.
  EXPECT_EQ(lines(text).size(), 4u);

  // A directory that cannot hold the file: error 3 with the file name, the log stays off.
  TVuvServices bad(2);
  // The directories are not created on demand, so opening the log fails.
  bad.SetPrivateDir(rtl::fromUtf8((dir / "missing" / "deeper").string()));
  EXPECT_EQ(bad.SetLogLevel(2), -3);
  EXPECT_EQ(bad.LogLevel(), 0);
  EXPECT_EQ(bad.LastErrorMsg(), u"Error while writing to file \"" + bad.LogFileName(1) + u"\"");
}
