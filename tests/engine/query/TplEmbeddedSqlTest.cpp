// Inline UPDATE statements of procedures run as SQL statements whose parameters are the
// procedure's local variables and its call's parameters, read by their bare names.

#include <gtest/gtest.h>

#include "engine/query/TplCompiler.h"
#include "engine/query/TplInterpreter.h"
#include "tests/engine/query/TplInterpreterFixture.h"
#include "tests/engine/query/WriteCommandFixture.h"

using namespace writetest;

namespace {

// Compiles small programs whose procedures contain UPDATE statements, runs them in the interpreter
// and compares the stored rows. SetUp fills Tetel and the wider table Hosszu, then builds the
// environment for compiling and the context for running. A test passes its source to program(),
// hands the result to run(), and gets back an empty string or an error text. The current run
// record is shared global state, pointed at this fixture during a test and cleared afterwards.
class TplEmbeddedSql : public WriteCommandFixture {
 protected:
  void SetUp() override {
    WriteCommandFixture::SetUp();
    tetel_ = makeTetel();
    for (int i = 1; i <= 4; ++i)
      add(tetel_, {{u"Kod", rtl::fromUtf8("k" + std::to_string(i))}, {u"A", rtl::fromUtf8(std::to_string(i))}});
    {
      // The block closes and destroys the table object before the catalog opens the same file by
      // name below.
      TVuvBaseTable t(services());
      t.SetFileName(u"Hosszu.tdbt");
      t.SetLevel(6);
      constexpr std::uint16_t kNullable = 0x20;
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"A", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"B", 16, 0, kNullable, u"", u""), 0);
      // 400 characters leave room for the 300-character string that the first test stores.
      EXPECT_EQ(t.AddColumn(u"SZ", 1, 400, kNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      t.Close();
    }
    hosszu_ = catalog()->OpenTable(u"Hosszu", u"", 15, true, false, false);
    ASSERT_GT(hosszu_, 0) << lastError();
    for (int i = 1; i <= 4; ++i) add(hosszu_, {{u"A", rtl::fromUtf8(std::to_string(i))}, {u"SZ", u"rövid"}});
    environment_ = std::make_unique<TTplDbEnvironment>(&lib_.library, catalog());
    // Taken after Hosszu is opened, so that the compiler can resolve its name too.
    environment_->FAvailableRltnIdxs = catalog()->LegalFiles();
    context_ = std::make_unique<TTplContext>(&lib_.library, catalog()->AccessorSet());
    record_.interpreter = &interpreter_;
    tpltest::currentRecord() = &record_;
  }
  void TearDown() override {
    // The global pointer refers to a member of this fixture, so it is cleared before anything is
    // torn down.
    tpltest::currentRecord() = nullptr;
    interpreter_.Reset();
    WriteCommandFixture::TearDown();
  }
  std::unique_ptr<TTPlProgram> program(const String& Source) {
    auto p = std::make_unique<TTPlProgram>();
    TTplUnitList units{{u"main.prg", String(), String(), Source, false}};
    // Compiling happens here and not in run(), so a compile error leaves as an exception instead
    // of a returned text.
    compiler_.Compile(units, String(), environment_.get(), p.get());
    return p;
  }
  // Runs Main; "" or the error ("E" and the engine error's code).
  String run(TTPlProgram& P) {
    try {
      interpreter_.StartProcedure(u"Main", context_.get(), &P, u"main");
      interpreter_.Run(tdmRun);
    } catch (const EVuvEngine& e) {
      return u"E" + IntToStr(e.Code());
    } catch (const Exception& e) {
      return e.Message();
    }
    return String();
  }

  TVuvRltnIdx tetel_ = 0, hosszu_ = 0;
  tpltest::RunLibrary lib_;
  tpltest::RunRecord record_;
  std::unique_ptr<TTplDbEnvironment> environment_;
  std::unique_ptr<TTplContext> context_;
  TTplInterpreter interpreter_;
  TTplCompiler compiler_;
};

}  // namespace

TEST_F(TplEmbeddedSql, InlineUpdateWithALongLocalChangesExactlyItsRows) {
  // Mark's parameter n is 3, so the row with A = 3 gets B = 3 * 10 = 30. Main's locals s and k
  // change the row with A = 2. Rows 1 and 4 match neither condition and keep NULL in B.
  auto p = program(
      u"procedure Mark(n: integer);\n"
      u"update Hosszu set B = n * 10 where A = n;\n"
      u"endproc;\n"
      u"procedure Main;\n"
      u"vardef s: string;\n"
      u"vardef i, k: integer;\n"
      u"s := '';\n"
      u"for i := 1 to 300 do s := s + 'x'; next;\n"
      u"k := 2;\n"
      u"update Hosszu set SZ = s, B = k where A = k;\n"
      u"Mark(3);\n"
      u"endproc;\n");
  ASSERT_EQ(run(*p), u"") << lastError();
  const std::string longText(300, 'x');
  EXPECT_EQ(rows(hosszu_, 2), (std::vector<std::vector<std::string>>{{"1", "NULL", "rövid"},
                                                                     {"2", "2", longText},
                                                                     {"3", "30", "rövid"},
                                                                     {"4", "NULL", "rövid"}}));
}

TEST_F(TplEmbeddedSql, FailingInlineUpdateRaisesTheSilentErrorWithItsCauseRecorded) {
  // The row with A = 2 holds k2 and is told to take k1, which the first row already has.
  auto p = program(
      u"procedure Main;\n"
      u"update Tetel set Kod = 'k1' where A = 2;\n"
      u"endproc;\n");
  EXPECT_EQ(run(*p), u"E" + IntToStr(kNonCriticalError));
  EXPECT_NE(services()->LastErrorCode(), 0);
  // The exception carries only the general code; the services keep a different, nonzero code that
  // tells the cause.
  EXPECT_NE(services()->LastErrorCode(), kNonCriticalError);
  EXPECT_EQ(rows(tetel_, kKod)[1][0], "k2");
}
