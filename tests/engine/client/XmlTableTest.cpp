/*
 * Drives TXmlTable from both sides: packets are written to a test folder and then judged by their
 * bytes, by a parse with QXmlStreamReader, or by opening them again without writing mode.
 * writePacket takes the table through the order it is used in here: name, comment and columns
 * first, then SetWriting and Open, then Append, the fields and Post for a row, and Close before
 * the bytes are read back. readPacket turns such bytes into field names, rows and comment, so that
 * a test can compare values after the parser has undone the escaping.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/client/VuvExtTable.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/client/ClientTestFiles.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;
using clienttest::readBytes;

namespace {

String path16(const fs::path& P) { return rtl::fromUtf8(P.string()); }
// A QString holds UTF-16, and size() counts its 16-bit units, so the explicit length keeps text
// whole even with a null character inside.
String fromQt(const QString& S) { return String(reinterpret_cast<const char16_t*>(S.utf16()), static_cast<std::size_t>(S.size())); }

struct Column {
  const char16_t* name;
  int type;
  int width;
};

// Writes the rows into an XML data packet and answers its bytes.
std::string writePacket(const fs::path& File, const std::vector<Column>& Columns,
                        const std::vector<std::vector<String>>& Rows, const String& Comment = String()) {
  TXmlTable t;
  t.SetTableName(path16(File));
  t.Comment = Comment;
  for (const Column& c : Columns) t.AddColumn(c.name, c.type, c.width);
  t.SetWriting(true);
  t.Open();
  for (const auto& row : Rows) {
    t.Append();
    // The index is the column's position in the order of the AddColumn calls; a row shorter than
    // the column list leaves the later fields unset.
    for (std::size_t i = 0; i < row.size(); ++i) t.SetFieldString(static_cast<int>(i), row[i]);
    t.Post();
  }
  t.Close();
  // A name without an extension gets ".xml".
  return readBytes(File.extension().empty() ? fs::path(File.string() + ".xml") : File);
}

TEST(XmlTable, WritesEveryColumnTypeInTheDataPacketForm) {
  const fs::path file = testsupport::testDir("xmltypes_") / "packet.xml";
  const std::vector<Column> columns = {
      {u"Nev", 1, 30},     {u"Cim", 18, 60},   {u"Allapot", 8, 20}, {u"Megj", 7, 0},   {u"WMegj", 19, 0},
      {u"Kicsi", 2, 2},    {u"Bajt", 4, 1},    {u"Azon", 9, 4},     {u"Egesz", 16, 4}, {u"Nagy", 20, 8},
      {u"Kapcs", 10, 4},   {u"Osszeg", 3, 8},  {u"Kesz", 5, 1},     {u"Datum", 6, 4},  {u"Ido", 13, 2},
      {u"Mikor", 17, 8},   {u"Kep", 11, 0},    {u"Betu", 0, 1},     {u"Rel", 12, 0},   {u"Bin", 22, 16},
      {u"Guid", 21, 16},
  };
  const std::vector<String> full = {u"Kovács \"Kata\"", u"Győr, Ő utca", u"Lezárt", u"sor1\r\nsor2", u"ű",
                                    u"-5", u"200", u"17", u"123456", u"9223372036854775807", u"3", u"3,5",
                                    u"True", u"31.12.2014", u"13:45", u"31.12.2014 13:45:10.123", u"x", u"a",
                                    u"r", u"b", u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"};
  // The second row holds only empty strings, except index 12, the column "Kesz" of type 5, which
  // gets "false" in lower case where the first row has "True".
  std::vector<String> empty(full.size());
  empty[12] = u"false";
  std::string bytes = writePacket(file, columns, {full, empty}, u"Iktatókönyv & <export> -- 2014");
  // Every line ends in CR LF.
  std::string lf;
  // Folds each CR LF into one LF for the comparison with the fixture: the CR is turned into an LF
  // and the LF behind it is skipped, so "a\r\nb" becomes "a\nb".
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
      continue;
    }
    if (bytes[i] != '\r') lf += bytes[i];
    else lf += '\n';
  }
  EXPECT_EQ(lf, readBytes(clienttest::fixturePath("every_type.xml")));

  // The reader finds errors only as it advances, so the packet is read to its end first; atEnd()
  // also turns true at an error, which ends the loop.
  QXmlStreamReader xml(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
  while (!xml.atEnd()) xml.readNext();
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

// The rows of a packet as QXmlStreamReader reads them: the FIELD names, then each ROW's
// attributes after RowState.
struct ReadPacket {
  std::vector<String> fieldNames;
  // Each pair is an attribute's name as it stands in the file, still with its _xNNNN_ codes, and
  // its value with the XML escapes already resolved.
  std::vector<std::vector<std::pair<String, String>>> rows;
  String comment;
  bool error = false;
  std::string errorText;
};

ReadPacket readPacket(const std::string& Bytes) {
  ReadPacket out;
  QXmlStreamReader xml(QByteArray(Bytes.data(), static_cast<int>(Bytes.size())));
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isComment()) out.comment = fromQt(xml.text().toString());
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("FIELD")) out.fieldNames.push_back(fromQt(xml.attributes().value("attrname").toString()));
    if (xml.name() == QLatin1String("ROW")) {
      std::vector<std::pair<String, String>> row;
      for (const QXmlStreamAttribute& a : xml.attributes()) {
        // A column that is itself called RowState is not lost here, because its attribute is
        // written as "_x0052_owState".
        if (a.name() == QLatin1String("RowState")) continue;
        row.emplace_back(fromQt(a.name().toString()), fromQt(a.value().toString()));
      }
      out.rows.push_back(row);
    }
  }
  out.error = xml.hasError();
  out.errorText = xml.errorString().toStdString();
  return out;
}

TEST(XmlTable, MarkupInNamesAndValuesStillGivesAWellFormedDocument) {
  const fs::path file = testsupport::testDir("xmlescape_") / "packet";
  ASSERT_FALSE(fs::exists(file.string() + ".xml"));
  const std::vector<Column> columns = {{u"a & <b>", 1, 20}, {u"RowState", 1, 5}, {u"x\"y", 7, 0}, {u"1st", 16, 4}};
  const std::vector<String> values = {u"a & <b>", u"\"q\"", u"tab\there\r\nnew\x01line", u"42"};
  const std::string bytes = writePacket(file, columns, {values}, u"--a-");
  EXPECT_TRUE(fs::exists(file.string() + ".xml"));
  const ReadPacket p = readPacket(bytes);
  ASSERT_FALSE(p.error) << p.errorText << "\n" << bytes;
  ASSERT_EQ(p.fieldNames.size(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(p.fieldNames[i], columns[i].name);
  ASSERT_EQ(p.rows.size(), 1u);
  ASSERT_EQ(p.rows[0].size(), columns.size());
  EXPECT_EQ(p.rows[0][0].second, u"a & <b>");
  EXPECT_EQ(p.rows[0][1].second, u"\"q\"");
  // Tab and line ends survive; a control character no XML document can hold becomes "?".
  EXPECT_EQ(p.rows[0][2].second, u"tab\there\r\nnew?line");
  EXPECT_EQ(p.rows[0][3].second, u"42");
  // Attribute names: characters a name cannot hold are written by their code.
  EXPECT_EQ(p.rows[0][0].first, u"a_x0020__x0026__x0020__x003C_b_x003E_");
  // Every character of "RowState" is allowed in a name, but a row already has an attribute of that
  // name and XML forbids the same one twice in an element. The first letter is therefore coded: R
  // is U+0052.
  EXPECT_EQ(p.rows[0][1].first, u"_x0052_owState");
  EXPECT_EQ(p.rows[0][2].first, u"x_x0022_y");
  EXPECT_EQ(p.rows[0][3].first, u"_x0031_st");
  // XML allows neither two hyphens in a row inside a comment nor a hyphen right before its end, so
  // the leading pair is split by a blank and blanks follow the last one.
  EXPECT_EQ(p.comment, u" - -a-  ");
}

TEST(XmlTable, PostOutsideWritingModeIsRefusedAndReadingReadsNothing) {
  const fs::path dir = testsupport::testDir("xmlread_");
  writePacket(dir / "p.xml", {{u"A", 1, 5}}, {{u"x"}});
  TXmlTable t;
  t.SetTableName(path16(dir / "p"));
  t.AddColumn(u"A", 1, 5);
  t.Open();
  t.First();
  EXPECT_FALSE(t.Eof());  // the position is at the start of a file that has bytes
  EXPECT_EQ(t.Position(), 0);
  EXPECT_GT(t.Size(), 0);
  try {
    t.Post();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Cannot post in non-writing mode");
    EXPECT_EQ(e.ErrorCode(), 0);
  }
  t.Close();
}

}  // namespace
