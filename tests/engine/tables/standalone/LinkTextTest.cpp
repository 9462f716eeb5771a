// Link texts are read by the table layer alone: this program links no query layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/TestWorkDir.h"

namespace {

TEST(LinkText, SplitsNamesAndSpecifications) {
  struct Case {
    const char16_t* text;
    const char16_t *leftTable, *leftSpec, *rightTable, *rightSpec;
  } cases[] = {
      {u"A[x, y]=B[u, v]", u"A", u"x , y ", u"B", u"u , v "},
      // Blanks and line breaks (CR LF too) only separate tokens.
      {u"  A [ x ] =\r\n B\t[y]  ", u"A", u"x ", u"B", u"y "},
      // Names in braces hold any text on one line; "$" marks a name too.
      {u"{Iktató könyv}[{Tárgy szó},x]=$Partner[{Név}]", u"Iktató könyv", u"Tárgy szó , x ", u"Partner", u"Név "},
      // Words that the procedural language keeps for itself still name tables here.
      {u"Date[Record]=End[x]", u"Date", u"Record ", u"End", u"x "},
      // Literals lose their quotes (a doubled quote is one), numbers and two-character symbols stay whole.
      {u"A[(x + \"a\"\"b\")]=B['c', 12.30, y<=z]", u"A", u"( x + a\"b ) ", u"B", u"c , 12.30 , y <= z "},
      // A comment runs to the end of its line; text after the right side is not examined.
      {u"A[x] .. the left side\n=B[y] whatever ] [", u"A", u"x ", u"B", u"y "},
      {u"A[]=B[y]", u"A", u"", u"B", u"y "},
  };
  TVuvServices services{1};
  TVuvCatalog catalog(&services);
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.text));
    String lt, ls, rt, rs;
    ASSERT_EQ(catalog.SplitLink(c.text, lt, rt, ls, rs), 0) << rtl::toUtf8(services.LastErrorMsg());
    EXPECT_EQ(lt, c.leftTable);
    EXPECT_EQ(ls, c.leftSpec);
    EXPECT_EQ(rt, c.rightTable);
    EXPECT_EQ(rs, c.rightSpec);
  }
}

TEST(LinkText, WrongTextsRecordTheTokenOutOfPlace) {
  struct Case {
    const char16_t* text;
    std::int16_t code;
    const char16_t* message;
  } cases[] = {
      {u"", engine::errExpected, u"\"Identifier\" expected but \"\" found"},
      {u"[x]=B[u]", engine::errExpected, u"\"Identifier\" expected but \"[\" found"},
      {u"A x]=B[u]", engine::errExpected, u"\"[\" expected but \"x\" found"},
      {u"A[x=B[u]", engine::errExpected, u"\"=\" expected but \"\" found"},
      {u"A[x]B[u]", engine::errExpected, u"\"=\" expected but \"B\" found"},
      {u"A[x]=B[u", engine::errExpected, u"\"]\" expected but \"\" found"},
      {u"A[x]=7[u]", engine::errExpected, u"\"Identifier\" expected but \"7\" found"},
      // Outside braces a name holds only the language's letters.
      {u"Határidő[x]=B[u]", engine::errExpected, u"\"Identifier\" expected but \"á\" found"},
      {u"A[x]=B@[u]", engine::errExpected, u"\"Identifier\" expected but \"@\" found"},
      {u"{A[x]=B[u]", engine::errExpected, u"\"}\" expected but \"EOL\" found"},
      {u"A[x]=B[\"u]", engine::errExpressionSyntax, u"Syntax error in expression \"Unterminated string\""},
  };
  TVuvServices services{1};
  TVuvCatalog catalog(&services);
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.text));
    services.ClearLastError();
    String lt, ls, rt, rs;
    EXPECT_EQ(catalog.SplitLink(c.text, lt, rt, ls, rs), -c.code);
    EXPECT_EQ(services.LastErrorCode(), c.code);
    EXPECT_EQ(services.LastErrorMsg(), c.message);
  }
}

// A text read again gives its parts as the first reading did, among more texts than are kept
// between readings, and a wrong text raises its error at every reading.
TEST(LinkText, TextsReadAgainGiveTheSameParts) {
  TVuvServices services{1};
  TVuvCatalog catalog(&services);
  auto text = [](int I) {
    return u"T" + rtl::fromUtf8(std::to_string(I)) + u"[a" + rtl::fromUtf8(std::to_string(I)) + u"]=M[{b " +
           rtl::fromUtf8(std::to_string(I * 7)) + u"}]";
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; i += round + 1) {
      SCOPED_TRACE(i);
      String lt, ls, rt, rs;
      ASSERT_EQ(catalog.SplitLink(text(i), lt, rt, ls, rs), 0) << rtl::toUtf8(services.LastErrorMsg());
      EXPECT_EQ(lt, u"T" + rtl::fromUtf8(std::to_string(i)));
      EXPECT_EQ(ls, u"a" + rtl::fromUtf8(std::to_string(i)) + u" ");
      EXPECT_EQ(rt, u"M");
      EXPECT_EQ(rs, u"b " + rtl::fromUtf8(std::to_string(i * 7)) + u" ");
    }
    for (int again = 0; again < 2; ++again) {
      services.ClearLastError();
      String lt, ls, rt, rs;
      EXPECT_EQ(catalog.SplitLink(u"A[x]=B[u", lt, rt, ls, rs), -engine::errExpected);
      EXPECT_EQ(services.LastErrorCode(), engine::errExpected);
    }
  }
}

// Two tables of a folder database are linked through their link model with no query layer.
TEST(LinkText, StaticLinksWorkWithoutTheQueryLayer) {
  const std::filesystem::path dir = testsupport::testDir("standalone_link_");
  ZazOSFileSystem files;
  TVuvServices services{1};
  testsupport::useFolderDatabase(services, dir, &files);
  testsupport::createTable(services, &files, dir / "A.tdbt", 6, {{u"x", ctInteger, 0, u""}, {u"y", ctString, 20, u""}});
  testsupport::createTable(services, &files, dir / "B.tdbt", 6, {{u"u", ctInteger, 0, u""}, {u"s", ctString, 20, u""}});
  auto catalog = std::make_unique<TVuvCatalog>(&services);
  catalog->Open();
  ASSERT_GT(catalog->TryOpenTable(u"A", u"", 15, true, false), 0) << rtl::toUtf8(services.LastErrorMsg());
  ASSERT_GT(catalog->TryOpenTable(u"B", u"", 15, true, false), 0) << rtl::toUtf8(services.LastErrorMsg());
  TVuvAdlModel& model = *catalog->AdlModel();
  EXPECT_EQ(model.SetStaticLink(u"A[x, y]=B[u, s]", false), 0) << rtl::toUtf8(services.LastErrorMsg());
  EXPECT_EQ(model.StaticLinkCount(), 1);
  EXPECT_EQ(model.SetStaticLink(u"A[x]=Nincs[u]", false), -engine::errTableNotFound);
  EXPECT_EQ(model.StaticLinkCount(), 1);
  catalog->Close();
}

}  // namespace
