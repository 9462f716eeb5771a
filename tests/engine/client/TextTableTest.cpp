/*
 * Checks reading and writing of separated text files at two levels: a parser that splits raw bytes
 * into lines and fields, and a table that shows such a file as columns and records. The parser
 * cases are data, holding input bytes, settings and expected lines, and one parameterized test
 * runs them. The table tests either put bytes on disk and read them through the table, or append
 * records through a shared helper and compare the resulting bytes. Settings are made before Open,
 * and so is the switch to writing mode.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/client/VuvExtTable.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/client/ClientTestFiles.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;
using clienttest::readBytes;
using clienttest::writeBytes;

namespace {

String path16(const fs::path& P) { return rtl::fromUtf8(P.string()); }

// Copies the fields out, since the read loop hands the same list to the parser again for the next
// line.
std::vector<String> items(const TStringList& L) {
  std::vector<String> out;
  for (int i = 0; i < L.Count(); ++i) out.push_back(L[i]);
  return out;
}

// Renders lines as one string, so a failed comparison prints readable text: {{a, b}, {c}} becomes
// "[a|b][c]". No lines give an empty string, while one line without fields would give "[]".
std::string utf8(const std::vector<std::vector<String>>& Lines) {
  std::string s;
  for (const auto& line : Lines) {
    s += "[";
    for (std::size_t i = 0; i < line.size(); ++i) s += (i ? "|" : "") + rtl::toUtf8(line[i]);
    s += "]";
  }
  return s;
}

// The input is a std::string, not a char pointer, so that a case can carry zero bytes by giving
// its length. A quote of 0 turns quoting off.
struct ParseCase {
  const char* name;
  std::string bytes;
  char separator;
  char quote;
  TVuvCharSet charSet;
  std::vector<std::vector<String>> lines;
};

class ParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserCases, ReadsTheLinesOfAFile) {
  const ParseCase& c = GetParam();
  const fs::path file = testsupport::testDir("parse_") / "in.txt";
  writeBytes(file, c.bytes);
  TTextFileParser parser(0);
  parser.SetFileName(path16(file));
  parser.SetSeparator(c.separator);
  parser.SetQuote(c.quote);
  parser.SetCharSet(c.charSet);
  parser.Open();
  std::vector<std::vector<String>> got;
  TStringList fields;
  int result = 0;
  while ((result = parser.ReadOneLine(fields)) == 0) got.push_back(items(fields));
  // Any nonzero result ends the loop, so this check tells the normal end of the file, 1, from
  // another code. The list must come back empty rather than still holding the last line.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(parser.GetError(), 1);
  EXPECT_EQ(fields.Count(), 0);
  EXPECT_EQ(utf8(got), utf8(c.lines));
  EXPECT_EQ(parser.GetFilePos(), parser.GetFileSize());
  parser.Close();
}

// Blanks around an unquoted value are trimmed, blanks inside quotes stay, and a doubled quote
// stands for one. In ZeroByteReadsAsBlank the explicit length 7 keeps the zero bytes: a zero
// between a and b reads as a blank, and the blanks around c are then trimmed away. A blank line
// yields no line at all, but empty fields between separators are kept.
const ParseCase kParseCases[] = {
    {"QuotesDoubledQuotesAndTrimming", "a;\"b;\"\"c\"\"\";  d  \r\n", ';', '"', tcsAnsi, {{u"a", u"b;\"c\"", u"d"}}},
    {"TextAfterClosingQuoteDropped", "\"ab\"cd ;e\r\n\"x\"  ;\"y\"z", ';', '"', tcsAnsi, {{u"ab", u"e"}, {u"x", u"y"}}},
    {"QuotedSeparatorsAndLineEnds", "\"a,b\r\nc\",\" d \"\r\n", ',', '"', tcsAnsi, {{u"a,b\r\nc", u" d "}}},
    {"CrLfLfAndCrAlike", "a;b\r\nc;d\ne;f\rg;h", ';', '"', tcsAnsi, {{u"a", u"b"}, {u"c", u"d"}, {u"e", u"f"}, {u"g", u"h"}}},
    {"BlankLinesSkipped", "\r\n\na\r\n\r\n\n\rb;c\r\n\r\n", ';', '"', tcsAnsi, {{u"a"}, {u"b", u"c"}}},
    {"ZeroByteReadsAsBlank", std::string("a\0b;\0c\0", 7), ';', '"', tcsAnsi, {{u"a b", u"c"}}},
    {"FileEndsInsideQuotes", "x;\"abc;d\r\n", ';', '"', tcsAnsi, {{u"x", u"abc;d\r\n"}}},
    {"EmptyFieldsKept", ";;\"\";x\r\n", ';', '"', tcsAnsi, {{u"", u"", u"", u"x"}}},
    {"NoQuoteByte", "\"a\";b\r\n", ';', 0, tcsAnsi, {{u"\"a\"", u"b"}}},
    {"AnsiCodePage1250", "\xF5r\xFB;\xC1rv\xEDzt\xFBr\xF5\r\n", ';', '"', tcsAnsi, {{u"őrű", u"Árvíztűrő"}}},
    {"OemCodePage852", "\x8Br\xFB;\xB5rv\xA1zt\xFBr\x8B\r\n", ';', '"', tcsOem, {{u"őrű", u"Árvíztűrő"}}},
    {"EmptyFile", "", ';', '"', tcsAnsi, {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, ParserCases, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& I) { return std::string(I.param.name); });

TEST(TextFileParser, RefusesTheZeroSeparator) {
  TTextFileParser parser(0);
  try {
    parser.SetSeparator(0);
    FAIL() << "no exception";
  } catch (const ETextFileParser& e) {
    EXPECT_EQ(e.Message(), u"Null-character is not allowed as a separator");
  }
  EXPECT_EQ(parser.Separator(), ';');

  TPlainTextTable table;
  table.SetTableName(path16(testsupport::testDir("zerosep_") / "t"));
  // The table takes the zero without complaint; the parser's exception type comes out of Open, and
  // no file may be left behind.
  table.SetSeparator(0);
  table.SetWriting(true);
  EXPECT_THROW(table.Open(), ETextFileParser);
  EXPECT_FALSE(fs::exists(testsupport::testDir("zerosep_") / "t.txt"));
}

// Writes one record per row through a text table and answers the file's bytes.
std::string writeTable(const fs::path& Dir, const std::vector<String>& Columns, const std::vector<std::vector<String>>& Rows,
                       char Separator, char Quote, bool ColumnRow, TVuvCharSet CharSet) {
  TPlainTextTable t;
  // The name has no extension; the table adds ".txt", which the read at the end relies on.
  t.SetTableName(path16(Dir / "out"));
  t.SetSeparator(Separator);
  t.SetQuote(Quote);
  t.SetColumnRow(ColumnRow);
  t.SetCharSet(CharSet);
  for (const String& c : Columns) t.AddColumn(c, 1, 40);
  t.SetWriting(true);
  t.Open();
  for (const auto& row : Rows) {
    t.Append();
    for (std::size_t i = 0; i < row.size(); ++i) t.SetFieldString(static_cast<int>(i), row[i]);
    t.Post();
  }
  t.Close();
  return readBytes(Dir / "out.txt");
}

TEST(PlainTextTable, WritesQuotedValuesEmptyValuesAndDoubledQuotes) {
  const fs::path dir = testsupport::testDir("write_");
  EXPECT_EQ(writeTable(dir, {u"A", u"B", u"C"}, {{u"abc", u"", u"5\"6"}}, ',', '"', false, tcsAnsi),
            "\"abc\",,\"5\"\"6\"\r\n");
  // Without a quote byte values are written as they are.
  EXPECT_EQ(writeTable(dir, {u"A", u"B"}, {{u"a;b", u"5\"6"}}, ';', 0, false, tcsAnsi), "a;b;5\"6\r\n");
}

TEST(PlainTextTable, WritesAHeaderRowFirst) {
  const fs::path dir = testsupport::testDir("header_");
  EXPECT_EQ(writeTable(dir, {u"Név", u"Összeg"}, {{u"x", u"1"}, {u"y", u""}}, ';', '"', true, tcsAnsi),
            "\"N\xE9v\";\"\xD6sszeg\"\r\n\"x\";\"1\"\r\n\"y\";\r\n");
}

TEST(PlainTextTable, WritesThroughTheCodePageOfItsCharacterSet) {
  // These writes share one out.txt, so each match also shows that writing starts the file afresh.
  const fs::path dir = testsupport::testDir("charset_");
  // ő and ű survive in both code pages; the euro sign, which 852 lacks, becomes "?".
  EXPECT_EQ(writeTable(dir, {u"A"}, {{u"őű€"}}, ';', 0, false, tcsAnsi), "\xF5\xFB\x80\r\n");
  EXPECT_EQ(writeTable(dir, {u"A"}, {{u"őű€"}}, ';', 0, false, tcsOem), "\x8B\xFB?\r\n");
  EXPECT_EQ(writeTable(dir, {u"Ő"}, {}, ';', '"', true, tcsOem), "\"\x8A\"\r\n");
}

TEST(PlainTextTable, ReadsColumnsFromTheFirstLineOrNumbersThem) {
  const fs::path dir = testsupport::testDir("read_");
  writeBytes(dir / "data.txt", "1;2;3;4\r\n5;6\r\n\r\n7;8;9;10;11\r\n");
  TPlainTextTable t;
  t.SetTableName(path16(dir / "data"));
  t.Open();
  // The first line sets the column count, here 4, and without a column row it is still read as the
  // first record.
  ASSERT_EQ(t.ColumnCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.GetColumnName(i), Format(u"Column%d", {i + 1}));
  t.First();
  ASSERT_FALSE(t.Eof());
  EXPECT_EQ(t.GetFieldString(0), u"1");
  EXPECT_EQ(t.GetFieldString(3), u"4");
  t.Next();
  ASSERT_FALSE(t.Eof());
  // A short line is filled up with empty values.
  EXPECT_EQ(t.GetFieldString(1), u"6");
  EXPECT_EQ(t.GetFieldString(3), u"");
  t.Next();
  ASSERT_FALSE(t.Eof());
  // The blank line was skipped. This line has five values, and the fifth can be read although the
  // table has four columns.
  EXPECT_EQ(t.GetFieldString(3), u"10");
  EXPECT_EQ(t.GetFieldString(4), u"11");
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.Position(), t.Size());
  // First starts again.
  t.First();
  EXPECT_EQ(t.GetFieldString(0), u"1");
  t.Close();

  // An extension already given is not added twice. With a column row the first line supplies the
  // names, so "3" names the third column and records begin at the second line.
  TPlainTextTable h;
  h.SetTableName(path16(dir / "data.txt"));
  h.SetColumnRow(true);
  h.Open();
  ASSERT_EQ(h.ColumnCount(), 4);
  EXPECT_EQ(h.GetColumnName(2), u"3");
  h.First();
  EXPECT_EQ(h.GetFieldString(0), u"5");
  h.Close();
}

TEST(PlainTextTable, AppendOutsideWritingModeIsRefused) {
  const fs::path dir = testsupport::testDir("mode_");
  writeBytes(dir / "a.txt", "x\r\n");
  TPlainTextTable t;
  t.SetTableName(path16(dir / "a"));
  t.Open();
  try {
    t.Append();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Must be in writing mode to append");
    EXPECT_EQ(e.ErrorCode(), 0);
  }
}

TEST(PlainTextTable, AFileItWroteReadsBackExactly) {
  const fs::path dir = testsupport::testDir("roundtrip_");
  const std::vector<String> columns = {u"Iktatószám", u"Tárgy; megjegyzés", u"\"Idézet\""};
  const std::vector<std::vector<String>> rows = {
      {u"2014/1", u"a;b\r\nc", u"5\"6 \"7\""},
      {u"", u"  kezdő és záró szóköz  ", u"őű ŐŰ"},
      {u"x", u"", u""},
  };
  // Both passes write the same file; the Eof check after three records would fail if the second
  // pass added to the first.
  for (TVuvCharSet cs : {tcsAnsi, tcsOem}) {
    writeTable(dir, columns, rows, ';', '"', true, cs);
    TPlainTextTable t;
    t.SetTableName(path16(dir / "out.txt"));
    t.SetColumnRow(true);
    t.SetQuote('"');
    t.SetCharSet(cs);
    t.Open();
    ASSERT_EQ(t.ColumnCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.GetColumnName(i), columns[static_cast<std::size_t>(i)]);
    t.First();
    for (const auto& row : rows) {
      ASSERT_FALSE(t.Eof());
      for (int i = 0; i < 3; ++i) EXPECT_EQ(t.GetFieldString(i), row[static_cast<std::size_t>(i)]) << i;
      t.Next();
    }
    EXPECT_TRUE(t.Eof());
    t.Close();
  }
}

TEST(PlainTextTable, AMissingFileRaisesThePlatformError) {
  TPlainTextTable t;
  t.SetTableName(path16(testsupport::testDir("missing_") / "none"));
  EXPECT_THROW(t.Open(), EFOpenError);
  // A table whose opening failed reports Eof, so a loop over it ends at once.
  EXPECT_TRUE(t.Eof());
}

}  // namespace
