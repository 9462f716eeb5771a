/*
 * Drives TDBaseTable against real files in a work folder and checks the bytes written, the texts
 * read back and the errors raised. A writing test builds a relation of engine columns, copies its
 * structure into the table, turns writing on and opens, then appends, sets and posts record by
 * record; reading opens the same name without the writing flag and walks it. The expected error
 * codes tell the causes apart: 1 for a missing table file, 2 for a failed read, 3 for a failed
 * create or write, 200 for a refused header.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvExtTable.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/client/ClientTestFiles.h"
#include "tests/support/TestRelation.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;
using clienttest::hexDump;
using clienttest::hexFixture;
using clienttest::readBytes;
using clienttest::writeBytes;

namespace {

String path16(const fs::path& P) { return rtl::fromUtf8(P.string()); }

std::unique_ptr<TVuvColumnDef> stringColumn(const String& Name, int Type, int MaxLength) {
  return TVuvColumnDef::CreateStringColumnDef(Name, TVuvDataType::GetStringType(static_cast<std::int16_t>(Type), false,
                                                                                MaxLength, u"", 6),
                                              0, u"");
}

// The engine columns of the written fixture: NAME string(30), AMOUNT float of scale 2, BORN
// date, NOTE memo.
void addFixtureColumns(tabletest::TestRelation& R) {
  // In the file these become C 30, N 15 with 2 decimals, D 8 and M 10. With the deletion flag in
  // front, a record takes 1 + 30 + 15 + 8 + 10 = 64 bytes, the number the size checks below rely
  // on.
  R.addColumn(stringColumn(u"Name", 1, 30));
  R.addColumn(u"Amount", TVuvDataType::GetFloatType(3, false, 2, 6));
  R.addColumn(u"Born", TVuvDataType::GetDataType(6, false, 6));
  R.addColumn(u"Note", TVuvDataType::GetDataType(7, false, 6));
}

// GoogleTest builds a new fixture object for each test, so services_ and files_ start fresh and an
// injected fault does not carry over into the next test.
class DBaseTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("dbf_");
    // Table names such as "written" are resolved against this folder, which is why the tests find
    // the same files under dir_.
    files_.SetBaseDirectory(path16(dir_) + u"/");
  }

  // Writes Rows (texts of the four fixture columns) into Name.
  void writeFixtureTable(const String& Name, const std::vector<std::vector<String>>& Rows) {
    tabletest::TestRelation r(&services_, 6);
    addFixtureColumns(r);
    TDBaseTable t(&files_);
    t.SetTableName(Name);
    // Structure and writing flag have to be in place before Open, because in writing mode Open
    // creates the file and writes a header that already holds the field list and the record size.
    t.CopyVuvStructure(&r, 0);
    t.SetWriting(true);
    t.Open();
    for (const auto& row : Rows) {
      t.Append();
      // A row may be shorter than the column list: {"Nagy"} sets the name alone and leaves the
      // other three fields as Append made them, which is blank.
      for (std::size_t i = 0; i < row.size(); ++i) t.SetFieldString(static_cast<int>(i), row[i]);
      t.Post();
    }
    t.Close();
  }

  // Every record's values, read through a dBase table.
  std::vector<std::vector<String>> readAll(const String& Name, TVuvCharSet CharSet = tcsAnsi) {
    // Name may come without an extension; the table adds ".dbf" itself. Writing is not turned on,
    // so Open reads the columns from the file's header.
    TDBaseTable t(&files_);
    t.SetTableName(Name);
    t.SetCharSet(CharSet);
    t.Open();
    std::vector<std::vector<String>> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<String> row;
      // The column count comes from the opened file, so this helper also serves files whose
      // columns differ from the fixture's four.
      for (int i = 0; i < t.ColumnCount(); ++i) row.push_back(t.GetFieldString(i));
      out.push_back(row);
    }
    t.Close();
    return out;
  }

  // 600 characters are more than one 512-byte memo block holds, so a memo with this text has to
  // run on into a second block.
  const String kMemo600 = [] {
    String s;
    for (int i = 0; i < 60; ++i) s += u"0123456789";
    return s;
  }();

  fs::path dir_;
  TVuvServices services_{1};
  // Passes calls on to real files until a test adds a fault for an operation and a file name;
  // clearFaults brings normal behaviour back.
  testsupport::FaultFileSystem files_;
};

TEST_F(DBaseTableTest, WritesTheTableAndItsMemoFileByteForByte) {
  // The three rows cover a memo longer than one block, a record with its name alone set, and a
  // short memo that has to start after the long one.
  writeFixtureTable(u"written", {{u"Kovács Ödön", u"1234.5", u"07.03.2015", kMemo600},
                                 {u"Nagy"},
                                 {u"Szabó", u"-0.25", u"31.12.1999", u"rövid"}});
  const std::string dbf = readBytes(dir_ / "written.dbf");
  const std::string dbt = readBytes(dir_ / "written.dbt");
  EXPECT_EQ(dbf, hexFixture("written.dbf.hex")) << hexDump(dbf);
  EXPECT_EQ(dbt, hexFixture("written.dbt.hex")) << hexDump(dbt);
  // Stops the test before the header bytes up to index 11 are read from a string that may be too
  // short.
  ASSERT_GE(dbf.size(), 12u);
  EXPECT_EQ(static_cast<unsigned char>(dbf[0]), 0x83);
  // Header size and record size are stored low byte first. The header takes 32 bytes, 32 more for
  // each of the 4 fields and 1 end mark: 32 + 128 + 1 = 161.
  EXPECT_EQ(static_cast<unsigned char>(dbf[8]) | (static_cast<unsigned char>(dbf[9]) << 8), 161);
  EXPECT_EQ(static_cast<unsigned char>(dbf[10]) | (static_cast<unsigned char>(dbf[11]) << 8), 64);

  // And it reads back as written; the empty memo reads empty.
  const auto rows = readAll(u"written");
  ASSERT_EQ(rows.size(), 3u);
  // The amount went in as "1234.5" and comes back as "1234.50", because the field is stored with
  // the two decimals of its column.
  EXPECT_EQ(rows[0], (std::vector<String>{u"Kovács Ödön", u"1234.50", u"07.03.2015", kMemo600}));
  EXPECT_EQ(rows[1], (std::vector<String>{u"Nagy", u"", u"", u""}));
  EXPECT_EQ(rows[2], (std::vector<String>{u"Szabó", u"-0.25", u"31.12.1999", u"rövid"}));
}

TEST_F(DBaseTableTest, AnEmptyTableEndsWithTheHeaderMarkAndTheEndMark) {
  writeFixtureTable(u"empty.dbf", {});
  const std::string dbf = readBytes(dir_ / "empty.dbf");
  ASSERT_EQ(dbf.size(), 161u + 1u);
  // The three bytes from 159 on are the last byte of the fourth field's description, the 0x0D that
  // closes the header at 160 and the 0x1A that closes the file at 161.
  EXPECT_EQ(dbf.substr(159), std::string("\x00\x0D\x1A", 3));
  // The memo file exists even without memos: one 512-byte header block whose first four bytes, low
  // byte first, give the next free block, here 1.
  EXPECT_EQ(readBytes(dir_ / "empty.dbt"), std::string("\x01\x00\x00\x00", 4) + std::string(508, '\0'));
  EXPECT_TRUE(readAll(u"empty").empty());
}

TEST_F(DBaseTableTest, AMemoFillingItsBlocksExactlyStillEndsBeforeTheNextMemo) {
  // A text of exactly one block leaves no room for its end mark. If the writer left the mark out,
  // a reader would run on into the memo that follows.
  const String full(512, u'x');
  writeFixtureTable(u"exact", {{u"a", u"", u"", full}, {u"b", u"", u"", u"next"}});
  const std::string dbt = readBytes(dir_ / "exact.dbt");
  // 512 bytes of text take block 1 and an end mark block 2; the next memo starts at block 3.
  ASSERT_EQ(dbt.size(), 4u * 512u);
  // Block 0 is the header and blocks 1 to 3 are in use, so the next free block is 4.
  EXPECT_EQ(dbt.substr(0, 4), std::string("\x04\x00\x00\x00", 4));
  EXPECT_EQ(dbt.substr(1024, 512), std::string(512, '\x1A'));
  EXPECT_EQ(dbt.substr(1536, 4), "next");
  const auto rows = readAll(u"exact");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][3], full);
  EXPECT_EQ(rows[1][3], u"next");
}

struct StructureCase {
  int type;
  char dbaseType;
  int width;
  int decimals;
};

TEST_F(DBaseTableTest, ColumnTypesBecomeDBaseTypesAndWidths) {
  // Type 22 expects a zero type and a zero width: a binary column still gets a label but takes no
  // bytes, so it adds nothing to the record size.
  const StructureCase cases[] = {
      {0, 'C', 1, 0},  {1, 'C', 30, 0},  {2, 'N', 6, 0},   {3, 'N', 15, 3},  {4, 'N', 3, 0},  {5, 'L', 1, 0},
      {6, 'D', 8, 0},  {7, 'M', 10, 0},  {8, 'C', 40, 0},  {9, 'N', 10, 0},  {10, 'N', 10, 0}, {11, 'C', 9, 0},
      {12, 'C', 254, 0}, {13, 'C', 5, 0}, {16, 'N', 11, 0}, {17, 'D', 8, 0},  {18, 'C', 254, 0}, {19, 'M', 10, 0},
      {20, 'N', 20, 0}, {21, 'C', 38, 0}, {22, 0, 0, 0},
  };
  tabletest::TestRelation r(&services_, 6);
  // The column definition is given the address of this type, so the type is static and outlives
  // the relation that holds the column.
  static const TVuvBinaryType binary(22, false, 16, 6);
  for (const StructureCase& c : cases) {
    const String name = u"C" + IntToStr(c.type);
    // The types named here need a length, a scale or a value list of their own; the others are
    // made from the type number alone.
    switch (c.type) {
      case 1: r.addColumn(stringColumn(name, 1, 30)); break;
      case 18: r.addColumn(stringColumn(name, 18, 300)); break;  // longer than a dBase width can say
      case 3: r.addColumn(name, TVuvDataType::GetFloatType(3, false, 3, 6)); break;
      case 8: r.addColumn(name, TVuvDataType::GetEnumType(false, false, u"egy,kettő", u',', u'"', 6)); break;
      case 13: r.addColumn(name, TVuvDataType::GetDateTimeType(13, false, 2, 6)); break;
      case 17: r.addColumn(name, TVuvDataType::GetDateTimeType(17, false, 4, 6)); break;
      case 22: r.addColumn(std::make_unique<TVuvColumnDef>(name, &binary, 0)); break;
      default: r.addColumn(name, TVuvDataType::GetDataType(static_cast<std::int16_t>(c.type), false, 6)); break;
    }
  }
  // The comparison below pairs label i with case i, so it holds only if every case added exactly
  // one column.
  ASSERT_EQ(r.ColumnCount(), static_cast<int>(std::size(cases)));
  TDBaseTable t(&files_);
  // A count of 0 copies all columns; a positive count, as in the second call below, copies that
  // many from the front.
  t.CopyVuvStructure(&r, 0);
  const TDBaseFile& f = t.DBaseFile();
  ASSERT_EQ(f.Labels.size(), std::size(cases));
  // Byte 0 of a record is the deletion flag, so the first field starts at 1 and each later one
  // where the widths before it end.
  int pos = 1;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const StructureCase& c = cases[i];
    const TDbfColumnDefinition& d = f.Labels[i];
    EXPECT_EQ(d.Typ, c.dbaseType) << "type " << c.type;
    EXPECT_EQ(d.Len, c.width) << "type " << c.type;
    EXPECT_EQ(d.Dezimal, c.decimals) << "type " << c.type;
    EXPECT_EQ(d.RecOfs, pos) << "type " << c.type;
    EXPECT_EQ(std::string(d.LabelString), "C" + std::to_string(c.type));
    pos += c.width;
  }
  EXPECT_EQ(f.Struktur.Version, 0x83);
  EXPECT_EQ(f.Struktur.RecSize, pos);
  // With 21 columns this is 32 * 21 + 33 = 705.
  EXPECT_EQ(f.Struktur.Offset, 32 * std::size(cases) + 33);
  EXPECT_EQ(f.DBFRec, std::size(cases));

  // The first two columns only: no memo, version 3.
  t.CopyVuvStructure(&r, 2);
  EXPECT_EQ(t.DBaseFile().Labels.size(), 2u);
  EXPECT_EQ(t.DBaseFile().Struktur.Version, 3);
  // Deletion flag, C 1 and C 30 make 32 bytes. Since the memo columns are among those left out,
  // the version drops from 0x83 to 3.
  EXPECT_EQ(t.DBaseFile().Struktur.RecSize, 1 + 1 + 30);
  EXPECT_EQ(t.DBaseFile().Struktur.Offset, 32 * 2 + 33);
}

TEST_F(DBaseTableTest, ColumnNamesAreTransliteratedCutAndUpperCased) {
  tabletest::TestRelation r(&services_, 6);
  // Umlauts are spelled out and hyphens dropped before the name is cut to ten bytes. "Größe-Wert"
  // has ten characters but turns into "GROESSEWERT", eleven, and so loses its T.
  for (const char16_t* name : {u"Größe-Wert", u"iktatószám", u"Übergabe_datum_lang", u"a-b"})
    r.addColumn(name, TVuvDataType::GetDataType(16, false, 6));
  TDBaseTable t(&files_);
  t.CopyVuvStructure(&r, 0);
  const auto& labels = t.DBaseFile().Labels;
  ASSERT_EQ(labels.size(), 4u);
  // Eleven bytes each, zero-padded; only a to z are upper-cased (o-acute stays, in 1250).
  EXPECT_EQ(std::string(labels[0].LabelString, 11), std::string("GROESSEWER\0", 11));
  EXPECT_EQ(std::string(labels[1].LabelString, 11), std::string("IKTAT\xF3SZ\xE1M\0", 11));
  EXPECT_EQ(std::string(labels[2].LabelString, 11), std::string("UEBERGABE_\0", 11));
  EXPECT_EQ(std::string(labels[3].LabelString, 11), std::string("AB\0\0\0\0\0\0\0\0\0", 11));
}

TEST_F(DBaseTableTest, ReadsDBaseFourAndFoxProTablesWithTheirMemoFiles) {
  writeBytes(dir_ / "dbase4.dbf", hexFixture("dbase4.dbf.hex"));
  writeBytes(dir_ / "dbase4.dbt", hexFixture("dbase4.dbt.hex"));
  writeBytes(dir_ / "foxpro.dbf", hexFixture("foxpro.dbf.hex"));
  // The upper-case extension is deliberate: the table has to find this memo file on a file system
  // that tells upper and lower case apart.
  writeBytes(dir_ / "foxpro.FPT", hexFixture("foxpro.fpt.hex"));

  TDBaseTable t(&files_);
  t.SetTableName(u"dbase4");
  t.Open();
  ASSERT_EQ(t.ColumnCount(), 3);
  EXPECT_EQ(t.GetColumnName(0), u"ID");
  EXPECT_EQ(t.GetColumnName(1), u"ACTIVE");
  EXPECT_EQ(t.GetColumnName(2), u"MEMO");
  t.Close();
  // The deleted second record is read like a live one; the memo's stored length ends its text.
  EXPECT_EQ(readAll(u"dbase4"), (std::vector<std::vector<String>>{{u"42", u"True", u"Szép napot"},
                                                                    {u"7", u"False", u"abc"}}));
  EXPECT_EQ(readAll(u"foxpro.dbf"), (std::vector<std::vector<String>>{{u"Alpha", u"Hello, world"}, {u"Beta", u""}}));
}

TEST_F(DBaseTableTest, AMemoFileIsFoundWhateverTheCaseOfItsExtension) {
  writeFixtureTable(u"Case.dbf", {{u"x", u"1", u"01.01.2001", u"memo text"}});
  for (const char* ext : {"DBT", "Dbt", "dbt"}) {
    const fs::path memo = dir_ / (std::string("Case.") + ext);
    // Each pass renames the memo file left by the pass before. If the iterator meets the renamed
    // file again, it is renamed to itself, which changes nothing.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().stem() == "Case" && e.path().extension() != ".dbf") fs::rename(e.path(), memo);
    const auto rows = readAll(u"Case.dbf");
    ASSERT_EQ(rows.size(), 1u) << ext;
    EXPECT_EQ(rows[0][3], u"memo text") << ext;
  }
  // The table's header still announces a memo file, so without one Open fails as a whole instead
  // of giving empty memos; the message names the .dbf file.
  fs::remove(dir_ / "Case.dbt");
  TDBaseTable t(&files_);
  t.SetTableName(u"Case.dbf");
  try {
    t.Open();
    // FAIL records the failure and returns from the test; it does not throw, so the catch below
    // cannot hide it.
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Cannot open dBase file \"Case.dbf\".");
    EXPECT_GT(e.ErrorCode(), 0);
  }
}

TEST_F(DBaseTableTest, AFoxProMemoLongerThanSixteenBitsIsReadWhole) {
  std::string dbf = hexFixture("foxpro.dbf.hex");
  std::string fpt = hexFixture("foxpro.fpt.hex");
  const std::string text(70000, 'm');
  // Keeps the 512-byte header and drops the old memos. The new memo then begins at byte 512, where
  // the first record's block number has to lead.
  fpt.resize(512);
  // 70000 is 0x00011170. A reader that kept 16 bits of the length would get 0x1170 and return 4464
  // characters.
  fpt += std::string("\x00\x00\x00\x01\x00\x01\x11\x70", 8) + text;  // type 1, length 70000 big-endian
  writeBytes(dir_ / "big.dbf", dbf);
  writeBytes(dir_ / "big.fpt", fpt);
  const auto rows = readAll(u"big.dbf");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].size(), text.size());
}

TEST_F(DBaseTableTest, LogicalValuesAndCodePages) {
  tabletest::TestRelation r(&services_, 6);
  r.addColumn(u"Flag", TVuvDataType::GetDataType(5, false, 6));
  r.addColumn(stringColumn(u"Text", 1, 10));
  TDBaseTable w(&files_);
  w.SetTableName(u"logic");
  w.SetCharSet(tcsOem);
  w.CopyVuvStructure(&r, 0);
  w.SetWriting(true);
  w.Open();
  for (const char16_t* v : {u"True", u"ja", u"False", u"", u"yes"}) {
    w.Append();
    w.SetFieldString(0, v);
    w.SetFieldString(1, u"őű");
    w.Post();
  }
  w.Close();
  const std::string dbf = readBytes(dir_ / "logic.dbf");
  // Written: T, T, F, F, F ("yes" is not one of the letters the writer takes); the text in 852.
  const std::size_t first = 32 * 2 + 33;
  const char* expected[] = {"T", "T", "F", "F", "F"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(dbf.substr(first + i * 12 + 1, 1), expected[i]) << i;
    EXPECT_EQ(dbf.substr(first + i * 12 + 2, 2), "\x8B\xFB") << i;
  }
  // Read: T, J and Y (either case) are true.
  std::string changed = dbf;
  // Patches the flags of the first three records at bytes 98, 110 and 122. The '?' replaces the F
  // of the third and has to read as false as well.
  changed[first + 1] = 'y';
  changed[first + 12 + 1] = 'j';
  changed[first + 24 + 1] = '?';
  writeBytes(dir_ / "logic.dbf", changed);
  const auto rows = readAll(u"logic", tcsOem);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<String>{u"True", u"őű"}));
  EXPECT_EQ(rows[1][0], u"True");
  EXPECT_EQ(rows[2][0], u"False");
  // 0x8B is ő in 852 but ‹ in 1250, while 0xFB is ű in both, so just the first character changes.
  EXPECT_EQ(readAll(u"logic", tcsAnsi)[0][1], u"‹ű");  // the same bytes read as 1250
}

TEST_F(DBaseTableTest, AnUnknownVersionIsRefusedWithCode200) {
  std::string dbf = hexFixture("foxpro.dbf.hex");
  dbf[0] = '\x30';
  writeBytes(dir_ / "vfp.dbf", dbf);
  TDBaseTable t(&files_);
  t.SetTableName(u"vfp");
  try {
    t.Open();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Cannot open dBase file \"vfp.dbf\".");
    EXPECT_EQ(e.ErrorCode(), 200);
  }
  // A refused file leaves nothing half read behind: the table shows no columns and stands at its
  // end.
  EXPECT_EQ(t.ColumnCount(), 0);
  EXPECT_TRUE(t.Eof());
}

TEST_F(DBaseTableTest, AStructureThatRunsPastTheRecordIsRefused) {
  std::string dbf = hexFixture("foxpro.dbf.hex");
  // Byte 10 is the low byte of the 16-bit record size.
  dbf[10] = 5;  // record size 5, but the fields take 20 bytes
  writeBytes(dir_ / "short.dbf", dbf);
  // The memo file is supplied so that its absence cannot be the reason for the refusal.
  writeBytes(dir_ / "short.fpt", hexFixture("foxpro.fpt.hex"));
  TDBaseTable t(&files_);
  t.SetTableName(u"short");
  try {
    t.Open();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.ErrorCode(), 200);
  }
}

TEST_F(DBaseTableTest, AMissingFileCannotBeOpened) {
  TDBaseTable t(&files_);
  t.SetTableName(u"none");
  try {
    t.Open();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Cannot open dBase file \"none.dbf\".");
    // Code 1 keeps a missing file apart from one that is there but refused with 200.
    EXPECT_EQ(e.ErrorCode(), 1);
  }
}

TEST_F(DBaseTableTest, ValuesThatDoNotFitTheirFieldRaise) {
  tabletest::TestRelation r(&services_, 6);
  r.addColumn(stringColumn(u"Long", 18, 400));
  r.addColumn(u"Small", TVuvDataType::GetDataType(2, false, 6));
  r.addColumn(u"Big", TVuvDataType::GetDataType(20, false, 6));
  r.addColumn(u"Real", TVuvDataType::GetFloatType(3, false, 2, 6));
  TDBaseTable t(&files_);
  t.SetTableName(u"fit");
  t.CopyVuvStructure(&r, 0);
  t.SetWriting(true);
  t.Open();
  t.Append();
  // Catches ETable alone. A text that is no number raises EConvertError instead, so "abc" is
  // checked on its own below.
  auto refused = [&t](int Column, const String& Value) {
    try {
      t.SetFieldString(Column, Value);
      ADD_FAILURE() << "no exception for " << rtl::toUtf8(Value);
    } catch (const ETable& e) {
      EXPECT_EQ(e.Message(), u"Error while setting dBase field value.");
    }
  };
  // Each value is too long for its field: 255 characters for 254, 7 for 6 and 21 for 20. 1e16 has
  // 17 digits before its decimals, for a field of 15.
  refused(0, String(255, u'x'));
  refused(1, u"1234567");
  refused(2, u"123456789012345678901");
  refused(3, u"1e16");
  EXPECT_THROW(t.SetFieldString(3, u"abc"), EConvertError);
  // What fits is written whole: 254 characters, every digit of a large integer.
  t.SetFieldString(0, String(254, u'y'));
  // These fill their fields to the last place: 6, 20 and 15 characters. The refused attempts above
  // leave the appended record usable, so it can still be set and posted.
  t.SetFieldString(1, u"-32768");
  t.SetFieldString(2, u"-9223372036854775807");
  t.SetFieldString(3, u"123456789012.25");
  t.Post();
  t.Close();
  const auto rows = readAll(u"fit");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<String>{String(254, u'y'), u"-32768", u"-9223372036854775807", u"123456789012.25"}));
}

TEST_F(DBaseTableTest, AppendStartsABlankRecord) {
  // The second row sets no field and the third sets four empty texts. Both have to read back
  // empty, with nothing left over from the first record.
  writeFixtureTable(u"blank", {{u"first", u"1", u"02.02.2002", u"m1"}, {}, {u"", u"", u"", u""}});
  const auto rows = readAll(u"blank");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<String>{u"", u"", u"", u""}));
  EXPECT_EQ(rows[2], (std::vector<String>{u"", u"", u"", u""}));
}

TEST_F(DBaseTableTest, ColumnTypeAndWidthAreNotImplemented) {
  TDBaseTable t(&files_);
  try {
    // The column index does not matter here: the table is not open, and the call raises a plain
    // Exception before any file is involved.
    t.GetColumnType(0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TDBaseTable.GetColumnType is not implemented.");
  }
  try {
    t.GetColumnWidth(0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TDBaseTable.GetColumnWidth is not implemented.");
  }
}

TEST_F(DBaseTableTest, AFailedPostIsReportedAndWrittenAgainAtTheSamePlace) {
  tabletest::TestRelation r(&services_, 6);
  addFixtureColumns(r);
  TDBaseTable t(&files_);
  t.SetTableName(u"faulty");
  t.CopyVuvStructure(&r, 0);
  t.SetWriting(true);
  t.Open();
  t.Append();
  t.SetFieldString(0, u"one");
  t.Post();
  t.Append();
  t.SetFieldString(0, u"two");
  // The record "two" stays pending after the failed post, so Post can be called again without a
  // new Append or new values.
  files_.addFault(testsupport::FaultOp::Write).onFile(u"faulty.dbf");
  try {
    t.Post();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Error while appending to dBase file.");
    EXPECT_EQ(e.ErrorCode(), 3);
  }
  // The count write fails too: the record is there, the count is not, and the next post
  // writes over it.
  files_.addFault(testsupport::FaultOp::Write, 2).onFile(u"faulty.dbf");
  EXPECT_THROW(t.Post(), ETable);
  files_.clearFaults();
  t.Post();
  // A memo that cannot be written is a field that cannot be set.
  t.Append();
  files_.addFault(testsupport::FaultOp::Write).onFile(u"faulty.dbt");
  try {
    // A memo goes to its file while the field is being set, not at Post, so a failing memo write
    // shows up here and with the message for field values.
    t.SetFieldString(3, u"memo");
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Error while setting dBase field value.");
    EXPECT_EQ(e.ErrorCode(), 3);
  }
  files_.clearFaults();
  t.SetFieldString(0, u"three");
  t.SetFieldString(3, u"memo");
  t.Post();
  t.Close();
  const auto rows = readAll(u"faulty");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], u"one");
  EXPECT_EQ(rows[1][0], u"two");
  EXPECT_EQ(rows[2][0], u"three");
  EXPECT_EQ(rows[2][3], u"memo");
  const std::string dbf = readBytes(dir_ / "faulty.dbf");
  EXPECT_EQ(dbf[4], 3);
  // Three records make 161 + 192 + 1 = 354 bytes. A repeated post that had added a record instead
  // of writing over it would give 418.
  EXPECT_EQ(dbf.size(), 161u + 3u * 64u + 1u);
}

TEST_F(DBaseTableTest, ATableThatCannotBeCreatedRaises) {
  tabletest::TestRelation r(&services_, 6);
  addFixtureColumns(r);
  TDBaseTable t(&files_);
  t.SetTableName(u"nofolder/x.dbf");
  t.CopyVuvStructure(&r, 0);
  t.SetWriting(true);
  try {
    t.Open();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Cannot create dBase file \"nofolder/x.dbf\".");
    // A missing folder gives 3, the code of a failed write, and not the 1 of a missing table
    // opened for reading.
    EXPECT_EQ(e.ErrorCode(), 3);
  }
  // A failing header write.
  t.SetTableName(u"hdr");
  t.CopyVuvStructure(&r, 0);
  files_.addFault(testsupport::FaultOp::Write).onFile(u"hdr.dbf");
  EXPECT_THROW(t.Open(), ETable);
}

TEST_F(DBaseTableTest, ARecordThatCannotBeReadIsAFailureNotTheEnd) {
  writeFixtureTable(u"unread", {{u"a"}, {u"b"}, {u"c"}});
  TDBaseTable t(&files_);
  t.SetTableName(u"unread");
  t.Open();
  t.First();
  ASSERT_FALSE(t.Eof());
  // The first record is already loaded, so the fault strikes the read of "b".
  files_.addFault(testsupport::FaultOp::Read).onFile(u"unread.dbf");
  try {
    t.Next();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Error while reading dBase file.");
    EXPECT_EQ(e.ErrorCode(), 2);
  }
  files_.clearFaults();
  t.Next();
  EXPECT_FALSE(t.Eof());
  // The failed Next had already moved on, so the following one gives "c" and "b" is skipped.
  EXPECT_EQ(t.GetFieldString(0), u"c");
  t.Next();
  EXPECT_TRUE(t.Eof());
  // For a dBase table size and position count bytes, end mark included, and at the end the two are
  // equal.
  EXPECT_EQ(t.Size(), static_cast<std::int64_t>(161 + 3 * 64 + 1));
  EXPECT_EQ(t.Position(), t.Size());
}

}  // namespace
