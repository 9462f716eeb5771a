/*
 * Turns rows of field texts into three external file formats, separated text, an XML data packet
 * and dBase files, and reads text and dBase rows back. Text and XML go through one buffered
 * stream, while dBase files and their memo files are read and written at computed offsets through
 * the engine's file system. A writer must have its columns before Open, because Open already
 * writes them; after that Append blanks the row in memory, SetFieldString fills it and Post sends
 * it out. A reader is opened without a current record: First loads one, Next the following one,
 * and Eof turns true only when a load finds nothing more. Close reports write errors that
 * destruction would swallow, and for XML it also writes the closing tags.
 */
#include "engine/client/VuvExtTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/CodePages.h"

using namespace client;

// ---- Buffered file ------------------------------------------------------------------------------

namespace client {

// A platform file stream read and written through a buffer of its own, so that the text
// formats, which go byte by byte, make one system call per 64 KB.
class BufferedFile {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  BufferedFile(const String& Name, std::uint16_t Mode) : FStream(Name, Mode) {}
  // Written data still buffered goes out quietly (Flush reports a failure).
  ~BufferedFile() {
    // An exception leaving a destructor would end the program, so a failed write is swallowed
    // here. Owners that must know of it call Flush before they let the object go.
    try {
      Flush();
    } catch (const Exception&) {
    }
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // The next byte, or -1 at the end of the file.
  int ReadByte() {
    if (FReadPos == FReadLen && !Fill()) return -1;
    // The byte goes out unsigned, so 0xFF comes back as 255 and cannot be mistaken for the -1 that
    // marks the end.
    return static_cast<unsigned char>(FIn[FReadPos++]);
  }
  // Empties the read buffer along with the seek. With FReadLen at zero the next Fill adds nothing
  // to FReadStart, so positions count from 0 again.
  void Rewind() {
    FStream.Seek(0, soFromBeginning);
    FReadStart = 0;
    FReadPos = FReadLen = 0;
  }
  // The offset of the next byte ReadByte will return. The stream's own position is no use here, as
  // it runs up to a whole buffer ahead.
  std::int64_t ReadPosition() const { return FReadStart + static_cast<std::int64_t>(FReadPos); }

  void Write(const char* Data, std::size_t Count) {
    FOut.append(Data, Count);
    if (FOut.size() >= kBufferSize) Flush();
  }
  void Write(const std::string& Data) { Write(Data.data(), Data.size()); }
  // Raises EWriteError when the file takes fewer bytes; the buffer is dropped either way.
  void Flush() {
    if (FOut.empty()) return;
    std::string data;
    // The buffer is emptied before the write is tried. If the write raises, a later Flush or the
    // destructor then finds nothing and cannot send the same bytes a second time.
    data.swap(FOut);
    FStream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  }
  // Bytes still waiting in FOut count as written, here and in Size, so both figures move with each
  // Write and not in jumps of a buffer.
  std::int64_t WritePosition() { return FStream.Position() + static_cast<std::int64_t>(FOut.size()); }
  std::int64_t Size() { return FStream.Size() + static_cast<std::int64_t>(FOut.size()); }

 private:
  bool Fill() {
    // The read buffer is allocated on the first read, so a file that is only written never has
    // one.
    if (FIn.empty()) FIn.resize(kBufferSize);
    // Moves the start on by the block just used up: after a full first block it is 65536. At the
    // end of the file FReadLen stays zero, so calling again leaves the position where it is.
    FReadStart += static_cast<std::int64_t>(FReadLen);
    FReadPos = FReadLen = 0;
    const std::int64_t n = FStream.Read(FIn.data(), static_cast<std::int64_t>(FIn.size()));
    if (n <= 0) return false;
    FReadLen = static_cast<std::size_t>(n);
    return true;
  }

  TFileStream FStream;
  std::vector<char> FIn;
  // Index in FIn of the next byte to hand out; equal to FReadLen when the block is used up.
  std::size_t FReadPos = 0;
  std::size_t FReadLen = 0;
  // File offset of FIn[0].
  std::int64_t FReadStart = 0;
  // Bytes accepted by Write but not yet given to the stream; a single large Write can take it past
  // kBufferSize before it is flushed.
  std::string FOut;
};

}  // namespace client

namespace {

unsigned codePageOf(TVuvCharSet CharSet) { return CharSet == tcsOem ? rtl::cpOem : rtl::cpAnsi; }

[[noreturn]] void listIndexError(int Index) {
  throw EListError(Format(u"List index out of bounds (%d)", {Index}));
}

// Count characters from the 1-based Index, clamped to the text.
String copyText(const String& S, int Index, int Count) {
  // The range is checked first because substr raises when its start lies beyond the text. A date
  // text that is empty or too short therefore gives empty parts, not an error.
  if (Index < 1 || Count <= 0 || static_cast<std::size_t>(Index) > S.size()) return String();
  return S.substr(static_cast<std::size_t>(Index - 1), static_cast<std::size_t>(Count));
}
// The same 1-based, clamped cut on code page bytes: from "31.12.2024", index 7 and count 4 give
// "2024".
AnsiString copyBytes(const AnsiString& S, int Index, int Count) {
  if (Index < 1 || Count <= 0 || static_cast<std::size_t>(Index) > S.size()) return AnsiString();
  return S.substr(static_cast<std::size_t>(Index - 1), static_cast<std::size_t>(Count));
}

// Bytes up to the blank removed at both ends.
void trimBytes(const char*& P, int& Len) {
  // Compared as unsigned, since letters from 0x80 up would be negative in a signed char and be
  // trimmed as blanks. Everything from 0 to 0x20 goes, zero bytes included.
  while (Len > 0 && static_cast<unsigned char>(P[0]) <= ' ') {
    ++P;
    --Len;
  }
  while (Len > 0 && static_cast<unsigned char>(P[Len - 1]) <= ' ') --Len;
}

// Put together from single bytes, so the result depends neither on the machine's byte order nor on
// alignment. The shifts are done unsigned and converted last: FF FF FF FF gives -1.
std::int32_t readLE32(const std::uint8_t* P) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
                                   (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24));
}
std::uint16_t readLE16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] | (P[1] << 8)); }
std::uint32_t readBE32(const std::uint8_t* P) {
  return (static_cast<std::uint32_t>(P[0]) << 24) | (static_cast<std::uint32_t>(P[1]) << 16) |
         (static_cast<std::uint32_t>(P[2]) << 8) | static_cast<std::uint32_t>(P[3]);
}
// The counterpart of readLE32: 300 is stored as 2C 01 00 00.
void writeLE32(std::uint8_t* P, std::int32_t Value) {
  const auto v = static_cast<std::uint32_t>(Value);
  P[0] = static_cast<std::uint8_t>(v);
  P[1] = static_cast<std::uint8_t>(v >> 8);
  P[2] = static_cast<std::uint8_t>(v >> 16);
  P[3] = static_cast<std::uint8_t>(v >> 24);
}
void writeLE16(std::uint8_t* P, std::uint16_t Value) {
  P[0] = static_cast<std::uint8_t>(Value);
  P[1] = static_cast<std::uint8_t>(Value >> 8);
}

// ---- XML text ----

// A text for an attribute value: the markup characters as entities, tab and line ends as
// character references (so they survive attribute-value normalisation), and characters that
// an XML 1.0 document cannot hold at all (other control characters, U+FFFE, U+FFFF, halves
// of surrogate pairs standing alone) as "?".
String xmlEscape(const String& S) {
  String out;
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    const char16_t c = S[i];
    switch (c) {
      // These continue statements go on with the next character of the loop, past the tests below
      // the switch. Tab and line ends are therefore already dealt with when everything else under
      // 0x20 becomes "?".
      case u'&': out += u"&amp;"; continue;
      case u'<': out += u"&lt;"; continue;
      case u'>': out += u"&gt;"; continue;
      case u'"': out += u"&quot;"; continue;
      case u'\t': out += u"&#9;"; continue;
      case u'\n': out += u"&#10;"; continue;
      case u'\r': out += u"&#13;"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      out += u'?';
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      // A complete surrogate pair is copied as a whole, and the index steps over its second half;
      // otherwise the next round would take that half for one standing alone.
      if (i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF) {
        out += c;
        out += S[++i];
      } else {
        out += u'?';
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      out += u'?';
    } else {
      out += c;
    }
  }
  return out;
}

// Narrower than XML itself, which also allows many letters above U+02FF. A character refused here
// is not lost, as xmlName writes it by its code. The two excluded values are the multiplication
// and division signs, which XML does not allow in names either.
bool isXmlNameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
         (c >= 0xC0 && c <= 0x2FF && c != 0xD7 && c != 0xF7);
}
bool isXmlNameChar(char16_t c) {
  return isXmlNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// A column name as an XML attribute name: every character a name cannot hold there (and an
// "_" that begins "_x") becomes "_xHHHH_" with its code in hexadecimal, so that distinct
// column names stay distinct; the name RowState, which the row element uses itself, has its
// first letter written so as well.
String xmlName(const String& Name) {
  String out;
  auto encode = [&out](char16_t c) { out += Format(u"_x%.4X_", {static_cast<int>(c)}); };
  for (std::size_t i = 0; i < Name.size(); ++i) {
    const char16_t c = Name[i];
    // The first character has the stricter rule, as a digit may stand in a name but not begin it:
    // "2nd" becomes "_x0032_nd", while "Unit Price" becomes "Unit_x0020_Price".
    const bool fits = i == 0 ? isXmlNameStart(c) : isXmlNameChar(c);
    // The underscore of a literal "_x" is encoded as well: "a_x" becomes "a_x005F_x". Without
    // this, a column really named "a_x0020_b" would get the same attribute as "a b".
    if (!fits || (c == u'_' && i + 1 < Name.size() && Name[i + 1] == u'x')) {
      encode(c);
    } else {
      out += c;
    }
  }
  if (out.empty()) out = u"_";
  // Two attributes of one name would make the row element ill-formed, so this column is written as
  // "_x0052_owState".
  if (out == u"RowState") {
    out.clear();
    encode(u'R');
    out += u"owState";
  }
  return out;
}

// The fieldtype attribute's text of a column type (the width of strings follows it).
String xmlFieldType(int Type, int Width) {
  // The caller puts this text between the quotes of the fieldtype attribute. A result with a quote
  // inside closes that attribute and opens a second one, which the caller's quote then closes:
  // width 30 gives fieldtype="string" WIDTH="30".
  switch (Type) {
    case kTypeString:
    case kTypeWideString: return u"string\" WIDTH=\"" + IntToStr(Width);
    case kTypeEnum: return u"string\" WIDTH=\"40";
    case kTypeMemo:
    case kTypeWideMemo: return u"bin.hex\" SUBTYPE=\"Text";
    case kTypeSmallInt:
    case kTypeByte: return u"i2";
    case kTypeRecordId:
    case kTypeInteger:
    case kTypeLink: return u"i4";
    case kTypeBigInt: return u"i8";
    case kTypeFloat: return u"r8";
    case kTypeBoolean: return u"boolean";
    case kTypeDate: return u"date";
    case kTypeTime: return u"time";
    case kTypeTimeStamp: return u"dateTime";
    case kTypeBlob: return u"bin.hex\" SUBTYPE=\"Binary";
    default: return String();
  }
}

// A value in the data packet's form for its column type (escaped by the caller).
String xmlValue(int Type, const String& V) {
  switch (Type) {
    case kTypeString:
    case kTypeWideString:
    case kTypeEnum:
    case kTypeMemo:
    case kTypeWideMemo:
    case kTypeSmallInt:
    case kTypeByte:
    case kTypeRecordId:
    case kTypeInteger:
    case kTypeBigInt: return V;
    case kTypeFloat: {
      // A decimal comma becomes a point, so "12,5" is written as "12.5".
      String out = V;
      for (char16_t& c : out)
        if (c == u',') c = u'.';
      return out;
    }
    // Only the first letter counts, and only as a capital T. Any other text, an empty one
    // included, is written as FALSE.
    case kTypeBoolean: return !V.empty() && V[0] == u'T' ? u"TRUE" : u"FALSE";
    // Expects day, month and year as "31.12.2024" and gives "20241231". An empty date stays empty,
    // because copyText returns nothing for positions outside the text.
    case kTypeDate: return copyText(V, 7, 4) + copyText(V, 4, 2) + copyText(V, 1, 2);
    // An empty (null) time or time stamp stays empty rather than becoming ":00000" or "T".
    case kTypeTime: return V.empty() ? V : V + u":00000";
    case kTypeTimeStamp:
      if (V.empty()) return V;
      // "31.12.2024 10:15:30.250" becomes "20241231T10:15:30250": the time is taken from position
      // 12 and the milliseconds from position 21, without the character between them.
      return copyText(V, 7, 4) + copyText(V, 4, 2) + copyText(V, 1, 2) + u"T" + copyText(V, 12, 8) +
             copyText(V, 21, 3);
    default: return String();
  }
}

// A comment's text: the HTML entities of the characters that have them, and no "--", which
// an XML comment cannot hold.
String xmlComment(const String& Comment) {
  String out = EncodeHtmlEntities(Comment, String());
  // The blank goes between the two hyphens and the search resumes at the first of them, so longer
  // runs are broken up too: "---" ends as "- - -". A hyphen at the very end gets a blank after it,
  // since it could join the closing mark.
  for (std::size_t p = out.find(u"--"); p != String::npos; p = out.find(u"--", p)) out.insert(p + 1, u" ");
  if (!out.empty() && out.back() == u'-') out += u' ';
  return out;
}

}  // namespace

// ---- TFileTable ---------------------------------------------------------------------------------

int TFileTable::GetColumnType(int Index) {
  // Types, widths and names are separate lists. Opening a text file for reading fills only the
  // names, so an index that is valid for a name can still be refused here.
  if (Index < 0 || static_cast<std::size_t>(Index) >= FColumnTypes.size()) listIndexError(Index);
  return FColumnTypes[static_cast<std::size_t>(Index)];
}

int TFileTable::GetColumnWidth(int Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FColumnWidths.size()) listIndexError(Index);
  return FColumnWidths[static_cast<std::size_t>(Index)];
}

// The row grows to reach the index, so a field may be set beyond the known columns; only a
// negative index is refused.
void TFileTable::SetFieldString(int ColumnIdx, const String& Str) {
  if (ColumnIdx < 0) listIndexError(ColumnIdx);
  while (FFieldStrings.Count() <= ColumnIdx) FFieldStrings.Add(String());
  FFieldStrings.Put(ColumnIdx, Str);
}

// Only clears the row in memory. Nothing reaches the file before Post.
void TFileTable::Append() {
  if (!FWriting) throw ETable(u"Must be in writing mode to append", 0);
  FillFieldStrings();
  for (int i = 0; i < ColumnCount(); ++i) FFieldStrings.Put(i, String());
}

// The three lists are parallel and must grow together, as a column's index is used in each of
// them.
void TFileTable::AddColumn(const String& Name, int DataType, int Width) {
  FColumnNames.Add(Name);
  FColumnTypes.push_back(DataType);
  FColumnWidths.push_back(Width);
}

// Pads a short row with empty texts, so every column has a field to read even when the line in the
// file had fewer. A row that is longer than the columns is not cut.
void TFileTable::FillFieldStrings() {
  while (FFieldStrings.Count() < ColumnCount()) FFieldStrings.Add(String());
}

// ---- TTextFileParser ----------------------------------------------------------------------------

TTextFileParser::TTextFileParser(int Mode) : FMode(Mode) {}

// Defined here and not in the header because destroying the file object needs the full definition
// of BufferedFile, which exists only in this source file.
TTextFileParser::~TTextFileParser() = default;

void TTextFileParser::SetSeparator(char Value) {
  // Zero is the value of NextChar at the end of the input, so a zero separator could not be told
  // from the end.
  if (Value == 0) throw ETextFileParser(u"Null-character is not allowed as a separator");
  FSeparator = Value;
}

void TTextFileParser::Open() {
  // The former file is released before the new one is opened. Reopening the same name would
  // otherwise meet the parser's own exclusive lock.
  FFile.reset();
  if (FMode == 0) {
    FFile = std::make_unique<BufferedFile>(FFileName, fmOpenRead | fmShareExclusive);
    // Loads the one character of look-ahead. All reading below expects NextChar to hold the first
    // character not yet consumed.
    ReadChar();
  } else {
    FFile = std::make_unique<BufferedFile>(FFileName, fmCreate);
  }
  Error = 0;
}

void TTextFileParser::Close() {
  // The file is moved into a local variable first, so it is closed and the parser counts as closed
  // even when the flush raises. The explicit flush is needed because the file's destructor would
  // hide a write error.
  std::unique_ptr<BufferedFile> file = std::move(FFile);
  NextChar = 0;
  if (file && FMode != 0) file->Flush();
}

void TTextFileParser::Flush() {
  if (FFile && FMode != 0) FFile->Flush();
}

// Clears an end-of-file state as well, and loads the look-ahead again from the first byte.
void TTextFileParser::Rewind() {
  if (!FFile) return;
  FFile->Rewind();
  ReadChar();
  Error = 0;
}

std::int64_t TTextFileParser::GetFilePos() {
  if (!FFile) return 0;
  // When reading, the look-ahead character already counts as read, so the position is 1 right
  // after opening a file that is not empty.
  return FMode == 0 ? FFile->ReadPosition() : FFile->WritePosition();
}

std::int64_t TTextFileParser::GetFileSize() { return FFile ? FFile->Size() : 0; }

void TTextFileParser::ReadChar() {
  const int b = FFile ? FFile->ReadByte() : -1;
  // Zero is kept for the end of the input. A zero byte inside the file is turned into a blank so
  // that it does not end the reading early.
  NextChar = b < 0 ? 0 : (b == 0 ? ' ' : static_cast<unsigned char>(b));
}

String TTextFileParser::ToText(const AnsiString& Bytes) const { return rtl::ansiToString(Bytes, codePageOf(FCharSet)); }

// Stops at the character that ends the field without consuming it; ReadOneLine looks at it to tell
// a further field from the end of the line.
void TTextFileParser::ReadField(AnsiString& Field) {
  Field.clear();
  const auto sep = static_cast<unsigned char>(FSeparator);
  const auto quote = static_cast<unsigned char>(FQuote);
  auto endsField = [&](unsigned char c) { return c == 0 || c == sep || c == '\r' || c == '\n'; };
  // A quote counts only as the very first character of a field. After a leading blank the field is
  // read as an unquoted one and its quotes stay in the text.
  if (quote != 0 && NextChar == quote) {
    ReadChar();
    // Everything up to the closing quote belongs to the field; a doubled quote is one quote.
    while (NextChar != 0) {
      if (NextChar == quote) {
        ReadChar();
        // The character after a quote decides: a second quote is added once and reading goes on,
        // anything else means the first one closed the field. Thus "a ""b""" in the file is read
        // as a "b". Separators and line ends before the closing quote belong to the text, and so
        // do blanks, as only unquoted fields are trimmed.
        if (NextChar != quote) break;
      }
      Field += static_cast<char>(NextChar);
      ReadChar();
    }
    // Whatever follows the closing quote up to the end of the field is dropped.
    while (!endsField(NextChar)) ReadChar();
    return;
  }
  while (!endsField(NextChar)) {
    Field += static_cast<char>(NextChar);
    ReadChar();
  }
  const char* p = Field.data();
  int len = static_cast<int>(Field.size());
  trimBytes(p, len);
  // p points into Field itself; the new string is built completely before the assignment replaces
  // the old one.
  Field = AnsiString(p, static_cast<std::size_t>(len));
}

// Gives 0 for a line read, 1 when nothing was left and -1 when an exception stopped it. The result
// also stays in Error, which the text table's Eof asks for.
int TTextFileParser::ReadOneLine(TStringList& Fields) {
  Fields.Clear();
  try {
    // Line ends before a line (blank lines at the start of the file) are skipped like those after it.
    while (NextChar == '\r' || NextChar == '\n') ReadChar();
    if (NextChar == 0) {
      Error = 1;
      return Error;
    }
    AnsiString field;
    ReadField(field);
    Fields.Add(ToText(field));
    // A separator always announces another field, so "a;b;" with ";" as separator gives three
    // fields, the last one empty.
    while (NextChar != 0 && NextChar == static_cast<unsigned char>(FSeparator)) {
      ReadChar();
      ReadField(field);
      Fields.Add(ToText(field));
    }
    while (NextChar == '\r' || NextChar == '\n') ReadChar();
    // Still 0 when this was the last line of the file. The end is reported by the next call, so
    // the caller gets to see the last record before the table ends.
    Error = 0;
  } catch (const Exception&) {
    Error = -1;
  }
  return Error;
}

void TTextFileParser::WriteOneLine(const TStringList& Fields) {
  if (!FFile || FMode == 0) throw ETextFileParser(u"The text file is not open for writing.");
  const unsigned cp = codePageOf(FCharSet);
  FLine.clear();
  for (int i = 0; i < Fields.Count(); ++i) {
    if (i > 0) FLine += FSeparator;
    const AnsiString v = rtl::stringToAnsi(Fields[i], cp);
    // An empty text leaves nothing between its separators, not even a pair of quotes.
    if (v.empty()) continue;
    if (FQuote == 0) {
      FLine += v;
      continue;
    }
    FLine += FQuote;
    for (char c : v) {
      // A quote inside the text is doubled, the form ReadField turns back into one: with the
      // double quote set, 5" is written as "5""".
      if (c == FQuote) FLine += FQuote;
      FLine += c;
    }
    FLine += FQuote;
  }
  FLine += "\r\n";
  FFile->Write(FLine);
}

// ---- TPlainTextTable ----------------------------------------------------------------------------

TPlainTextTable::~TPlainTextTable() = default;

std::int64_t TPlainTextTable::Size() { return FParser ? FParser->GetFileSize() : 0; }
std::int64_t TPlainTextTable::Position() { return FParser ? FParser->GetFilePos() : 0; }

void TPlainTextTable::Open() {
  String name = FTableName;
  if (ExtractFileExt(name).empty()) name += u".txt";
  // The parser tells only zero from non-zero: 0 reads, any other mode creates the file.
  auto parser = std::make_unique<TTextFileParser>(FWriting ? 65280 : 0);
  parser->SetFileName(name);
  parser->SetQuote(FQuote);
  parser->SetSeparator(FSeparator);
  parser->SetCharSet(FCharSet);
  parser->Open();
  // The parser is handed over only once its file is open, so a failure above leaves FParser as it
  // was.
  FParser = std::move(parser);
  FFieldStrings.Clear();
  if (!FWriting) {
    // The columns come from the first line: its fields are their names, or count them.
    TStringList first;
    // This uses up the first line even when it holds data. That is why First goes back to the
    // start of the file and does not read on from here.
    FParser->ReadOneLine(first);
    FColumnNames.Clear();
    FColumnTypes.clear();
    FColumnWidths.clear();
    for (int i = 0; i < first.Count(); ++i) FColumnNames.Add(FColumnRow ? first[i] : Format(u"Column%d", {i + 1}));
    FillFieldStrings();
    return;
  }
  if (FColumnRow) {
    for (int i = 0; i < ColumnCount(); ++i) SetFieldString(i, FColumnNames[i]);
    // The names go out through the ordinary Post, so they are quoted and converted just like the
    // fields of a record.
    Post();
  }
}

void TPlainTextTable::Close() {
  std::unique_ptr<TTextFileParser> parser = std::move(FParser);
  if (parser) parser->Close();
}

void TPlainTextTable::ReadRecord() {
  if (!FParser) return;
  // At the end of the file this empties the row and sets the parser's end state. The fill after it
  // gives each column an empty text, so fields can still be asked for.
  FParser->ReadOneLine(FFieldStrings);
  FillFieldStrings();
}

void TPlainTextTable::First() {
  if (!FParser) return;
  FParser->Rewind();
  // The line of names is read and dropped. In a file that holds nothing else, the ReadRecord below
  // finds the end and Eof is true at once.
  if (FColumnRow) {
    TStringList header;
    FParser->ReadOneLine(header);
  }
  ReadRecord();
}

void TPlainTextTable::Next() { ReadRecord(); }

void TPlainTextTable::Post() {
  if (!FWriting || !FParser) throw ETable(u"Cannot post in non-writing mode", 0);
  // The row is not cleared after writing. Without an Append in between, the next record keeps
  // every field that is not set again.
  FParser->WriteOneLine(FFieldStrings);
}

void TPlainTextTable::Flush() {
  if (FWriting && FParser) FParser->Flush();
}

bool TPlainTextTable::Eof() { return !FParser || FParser->GetError() == 1; }

// ---- TXmlTable ----------------------------------------------------------------------------------

TXmlTable::TXmlTable() = default;
TXmlTable::~TXmlTable() = default;

std::int64_t TXmlTable::Size() { return FFile ? FFile->Size() : 0; }
std::int64_t TXmlTable::Position() {
  if (!FFile) return 0;
  return FWriting ? FFile->WritePosition() : FFile->ReadPosition();
}

bool TXmlTable::Eof() { return !FFile || Position() >= Size(); }

// Always UTF-8, to agree with the encoding stated in the XML declaration that Open writes. The
// line goes to the buffer, so a write error may show only in a later call.
void TXmlTable::WriteLine(const String& Line) {
  FFile->Write(rtl::toUtf8(Line));
  FFile->Write("\r\n", 2);
}

void TXmlTable::Open() {
  String name = FTableName;
  if (ExtractFileExt(name).empty()) name += u".xml";
  FFile.reset();
  FFile = std::make_unique<BufferedFile>(name, FWriting ? fmCreate : (fmOpenRead | fmShareExclusive));
  FillFieldStrings();
  if (!FWriting) return;
  WriteLine(u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  if (!Comment.empty()) WriteLine(Format(u"<!-- %s -->", {xmlComment(Comment)}));
  WriteLine(u"<DATAPACKET Version=\"2.0\">");
  WriteLine(u"  <METADATA>");
  WriteLine(u"    <FIELDS>");
  for (int i = 0; i < ColumnCount(); ++i) {
    const int type = GetColumnType(i);
    // GUID columns are left out of the packet. Post skips them by the same test, and the two must
    // stay alike, or rows would carry attributes that the metadata does not declare.
    if (type == kTypeGuid) continue;
    WriteLine(u"      <FIELD attrname=\"" + xmlEscape(FColumnNames[i]) + u"\" fieldtype=\"" +
              xmlFieldType(type, GetColumnWidth(i)) + u"\" />");
  }
  WriteLine(u"    </FIELDS>");
  WriteLine(u"  </METADATA>");
  WriteLine(u"  <ROWDATA>");
}

void TXmlTable::Post() {
  if (!FWriting || !FFile) throw ETable(u"Cannot post in non-writing mode", 0);
  FillFieldStrings();
  // The text starts with its last quote still open. Each column first closes the quote before it
  // and leaves its own open, and the end of the row closes the last one, so a row without columns
  // comes out well-formed too.
  String line = u"    <ROW RowState=\"4";
  for (int i = 0; i < ColumnCount(); ++i) {
    const int type = GetColumnType(i);
    if (type == kTypeGuid) continue;
    line += u"\" ";
    line += xmlName(FColumnNames[i]);
    line += u"=\"";
    // The value is converted first and escaped afterwards, so the escapes are not touched by the
    // cutting and replacing in xmlValue.
    line += xmlEscape(xmlValue(type, FFieldStrings[i]));
  }
  line += u"\" />";
  WriteLine(line);
}

void TXmlTable::Close() {
  if (!FFile) return;
  if (FWriting) {
    try {
      WriteLine(u"  </ROWDATA>");
      WriteLine(u"</DATAPACKET>");
      FFile->Flush();
    } catch (const Exception&) {
      // Dropping the file before passing the error on makes a second Close do nothing, where it
      // would otherwise write the closing tags again.
      FFile.reset();
      throw;
    }
  }
  FFile.reset();
}

// ---- TDBaseTable --------------------------------------------------------------------------------

namespace {

// Stands for more than an unknown version byte: it is also the code for a structure too large to
// create and for fields that do not fit the record.
constexpr std::int16_t kUnsupportedDbf = 200;
constexpr int kMaxTextWidth = 254;
constexpr std::int32_t kDbtBlockSize = 512;
constexpr std::int32_t kFptBlockSize = 64;

const char16_t* const kCannotCreate = u"Cannot create dBase file \"%s\".";
const char16_t* const kCannotOpen = u"Cannot open dBase file \"%s\".";
const char16_t* const kSetFailed = u"Error while setting dBase field value.";
const char16_t* const kAppendFailed = u"Error while appending to dBase file.";
const char16_t* const kReadFailed = u"Error while reading dBase file.";

// 0x03 is a table without memos, 0x83 one with dBase III memos, 0x8B one with dBase IV memos and
// 0xF5 one with FoxPro memos.
bool isAcceptedVersion(std::uint8_t Version) {
  return Version == 0x03 || Version == 0x83 || Version == 0x8B || Version == 0xF5;
}

// "[+-]digits": written as it is (without "+" and leading zeros), so that no digit of a
// large integer is lost to a double.
bool wholeNumberText(const AnsiString& Text, AnsiString& Digits) {
  std::size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) <= ' ') --e;
  bool negative = false;
  // The sign is taken off and put back only for a value other than zero: " -007 " gives "-7", and
  // "-0" gives "0". A sign alone or a text such as "1.5" is refused, and the caller then goes by
  // floating point.
  if (b < e && (Text[b] == '+' || Text[b] == '-')) negative = Text[b++] == '-';
  if (b == e) return false;
  for (std::size_t i = b; i < e; ++i)
    if (Text[i] < '0' || Text[i] > '9') return false;
  while (e - b > 1 && Text[b] == '0') ++b;
  Digits = Text.substr(b, e - b);
  if (negative && Digits != "0") Digits.insert(Digits.begin(), '-');
  return true;
}

}  // namespace

TDBaseTable::TDBaseTable(ZazFileSystem* FileSystem) : FFileSystem(FileSystem) {}

TDBaseTable::~TDBaseTable() { CloseFiles(); }

void TDBaseTable::SetTableName(const String& Value) {
  FTableName = ExtractFileExt(Value).empty() ? Value + u".dbf" : Value;
  FDBaseFile.FileName = FTableName;
}

String TDBaseTable::ToText(const AnsiString& Bytes) const { return rtl::ansiToString(Bytes, codePageOf(FCharSet)); }
AnsiString TDBaseTable::ToBytes(const String& Text) const { return rtl::stringToAnsi(Text, codePageOf(FCharSet)); }

// Builds header and column list in memory only; opening for writing puts them into the file, so
// this has to run first. A ColumnCount of zero, or one above the relation's own, takes all
// columns.
void TDBaseTable::CopyVuvStructure(TVuvRelation* Relation, int ColumnCount) {
  TDBaseFile& f = FDBaseFile;
  int count = Relation->ColumnCount();
  if (ColumnCount > 0 && ColumnCount <= count) count = ColumnCount;
  f.Struktur = TDbfHeader();
  f.Struktur.Version = 3;
  for (int i = 1; i <= count; ++i) {
    const std::int16_t type = Relation->GetDataType(static_cast<std::int16_t>(i));
    // One memo column is enough to set the high bit, giving 0x83. OpenForWriting goes by that bit
    // when it creates the memo file.
    if (type == kTypeMemo || type == kTypeWideMemo) f.Struktur.Version |= 0x80;
  }
  f.Struktur.Jahr = 90;
  f.Struktur.Monat = 6;
  f.Struktur.Tag = 26;
  f.Struktur.Anzahl = 0;
  // Starts at 1 because each dBase record begins with one byte for the deletion mark.
  std::int32_t recSize = 1;
  f.Labels.clear();
  for (int i = 1; i <= count; ++i) {
    const TVuvColumnDef* def = Relation->GetColumnDef(static_cast<std::int16_t>(i));
    TDbfColumnDefinition d;
    AnsiString name = TransliterateUmlauts(rtl::stringToAnsi(def->Name, rtl::cpAnsi));
    // Cut only after the umlauts are replaced, since the replacement can make the name longer. The
    // label has 11 bytes, which leaves one for the closing zero.
    if (name.size() > 10) name.resize(10);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::memcpy(d.LabelString, name.data(), name.size());
    int width = 0, decimals = 0;
    char typ = 0;
    switch (def->ColumnType()) {
      case kTypeChar: typ = 'C', width = 1; break;
      case kTypeString:
      case kTypeWideString: {
        const auto* st = dynamic_cast<const TVuvStringType*>(def->DataType);
        typ = 'C', width = st ? st->MaxLength() : 1;
        break;
      }
      // The widths of whole numbers fit the longest value with its sign: "-32768" has 6
      // characters, "-2147483648" has 11 and "-9223372036854775808" has 20.
      case kTypeSmallInt: typ = 'N', width = 6; break;
      case kTypeFloat: {
        const auto* ft = dynamic_cast<const TVuvFloatType*>(def->DataType);
        // Two characters more than the precision leave room for sign and decimal point, up to 15
        // in all: precision 10 gives width 12, precision 18 gives 15.
        typ = 'N', width = std::min(ft ? ft->Precision() + 2 : 15, 15), decimals = ft ? ft->Scale() : 0;
        break;
      }
      case kTypeByte: typ = 'N', width = 3; break;
      case kTypeBoolean: typ = 'L', width = 1; break;
      case kTypeDate:
      // A time stamp keeps only its day, as a dBase date holds 8 digits and no time.
      case kTypeTimeStamp: typ = 'D', width = 8; break;
      case kTypeMemo:
      case kTypeWideMemo: typ = 'M', width = 10; break;
      case kTypeEnum: typ = 'C', width = 40; break;
      case kTypeRecordId:
      case kTypeLink: typ = 'N', width = 10; break;
      case kTypeBlob: typ = 'C', width = 9; break;
      case kTypeRelation: typ = 'C', width = 255; break;
      case kTypeTime: typ = 'C', width = 5; break;
      case kTypeInteger: typ = 'N', width = 11; break;
      case kTypeBigInt: typ = 'N', width = 20; break;
      case kTypeGuid: typ = 'C', width = 38; break;
      default: break;
    }
    // The width is one byte: longer text columns are written 254 wide.
    if (typ == 'C') width = std::clamp(width, 1, kMaxTextWidth);
    d.Typ = typ;
    d.Len = static_cast<std::uint8_t>(width);
    d.Dezimal = static_cast<std::uint8_t>(std::clamp(decimals, 0, 255));
    d.RecOfs = recSize;
    recSize += width;
    f.Labels.push_back(d);
  }
  // Record size and header size are 16-bit values in the file. With 2046 columns the header takes
  // 32 * 2046 + 33 = 65505 bytes; one column more would need 65537.
  if (recSize > 65535 || count > 2046) {
    f.Labels.clear();
    throw ETable(kCannotCreate, {FDBaseFile.FileName}, kUnsupportedDbf);
  }
  f.Struktur.RecSize = static_cast<std::uint16_t>(recSize);
  f.DBFRec = static_cast<std::uint16_t>(count);
  // 32 bytes of header, 32 for each column and one end mark: three columns put the first record at
  // offset 129.
  f.Struktur.Offset = static_cast<std::uint16_t>(32 * count + 33);
}

void TDBaseTable::Open() {
  CloseFiles();
  FDBaseFile.FileName = FTableName;
  if (FWriting) {
    OpenForWriting();
  } else {
    OpenForReading();
  }
}

// Leaves the column list and the record buffer alone. Open calls this first, and a structure
// prepared by CopyVuvStructure has to survive that.
void TDBaseTable::CloseFiles() {
  TDBaseFile& f = FDBaseFile;
  if (f.m_f) {
    f.m_f->Close();
    f.m_f.reset();
  }
  if (f.MemoFile >= 0) FFileSystem->CloseFile(f.MemoFile);
  f.MemoFile = -1;
  f.MemoOffen = false;
}

void TDBaseTable::OpenForWriting() {
  TDBaseFile& f = FDBaseFile;
  // Both files are closed before the exception leaves, so a failed Open holds no handle. File
  // system results are negative on failure and are passed in with the sign turned.
  auto fail = [&](std::int16_t Code) {
    CloseFiles();
    throw ETable(kCannotCreate, {f.FileName}, Code);
  };
  f.m_f = std::make_unique<ZazFileSystemVuvStream>(*FFileSystem);
  std::int16_t r = f.m_f->Rewrite(f.FileName, fmOpenReadWrite | fmShareExclusive, lfrUserAndGroup);
  if (r < 0) fail(static_cast<std::int16_t>(-r));

  std::uint8_t header[32] = {};
  header[0] = f.Struktur.Version;
  header[1] = f.Struktur.Jahr;
  header[2] = f.Struktur.Monat;
  header[3] = f.Struktur.Tag;
  writeLE32(header + 4, f.Struktur.Anzahl);
  writeLE16(header + 8, f.Struktur.Offset);
  writeLE16(header + 10, f.Struktur.RecSize);
  writeLE16(header + 12, f.Struktur.RecZahl);
  r = f.m_f->WriteNBytes(0, 32, header, false);
  if (r < 0) fail(static_cast<std::int16_t>(-r));

  if (f.Struktur.Version > 128) {
    const String memoName = ChangeFileExt(f.FileName, u".dbt");
    const std::int32_t created = FFileSystem->CreateFile(memoName);
    if (!ZazFileSystem::IsValidHandle(created)) fail(3);
    FFileSystem->CloseFile(created);
    f.MemoFile = FFileSystem->OpenFile(memoName, fmOpenReadWrite | fmShareExclusive);
    if (!ZazFileSystem::IsValidHandle(f.MemoFile)) {
      // Reset first, so that CloseFiles does not try to close a handle that was never valid.
      f.MemoFile = -1;
      fail(1);
    }
    f.MemoOffen = true;
    f.IsDBT = true;
    f.MemoBlockSize = kDbtBlockSize;
    // Block 0 is the memo file's own header and begins with the number of the next free block, so
    // the first memo goes to block 1.
    f.CurrentMemoBlockNo = 1;
    std::uint8_t block[kDbtBlockSize] = {};
    writeLE32(block, f.CurrentMemoBlockNo);
    if (FFileSystem->FileWrite(f.MemoFile, 0, block, kDbtBlockSize) != kDbtBlockSize) fail(3);
  }

  std::vector<std::uint8_t> descriptors(f.Labels.size() * 32 + 2, 0);
  for (std::size_t k = 0; k < f.Labels.size(); ++k) {
    const TDbfColumnDefinition& d = f.Labels[k];
    std::uint8_t* p = descriptors.data() + 32 * k;
    std::memcpy(p, d.LabelString, 11);
    p[11] = static_cast<std::uint8_t>(d.Typ);
    writeLE32(p + 12, d.RecOfs);
    p[16] = d.Len;
    p[17] = d.Dezimal;
  }
  // The header's end mark and the end-of-file mark of a table without records.
  descriptors[descriptors.size() - 2] = 0x0D;
  descriptors[descriptors.size() - 1] = 0x1A;
  // Written from offset 32, the first mark becomes the last byte of the header. The second lands
  // exactly where the first record will start, and the first Post overwrites it.
  r = f.m_f->WriteNBytes(32, static_cast<std::int32_t>(descriptors.size()), descriptors.data(), false);
  if (r < 0) fail(static_cast<std::int16_t>(-r));

  FFieldPos.clear();
  // Offset 0 of the record is the deletion mark, so the first field starts at 1.
  int pos = 1;
  for (const TDbfColumnDefinition& d : f.Labels) {
    FFieldPos.push_back(pos);
    pos += d.Len;
  }
  // The record and the end-of-file mark after it, written together by Post.
  f.E.assign(static_cast<std::size_t>(f.Struktur.RecSize) + 1, ' ');
  f.E.back() = 0x1A;
  FRecordNo = 0;
  FEof = true;
}

void TDBaseTable::OpenForReading() {
  TDBaseFile& f = FDBaseFile;
  auto fail = [&](std::int16_t Code) {
    CloseFiles();
    f.Labels.clear();
    throw ETable(kCannotOpen, {f.FileName}, Code);
  };
  f.m_f = std::make_unique<ZazFileSystemVuvStream>(*FFileSystem);
  std::int16_t r = f.m_f->Reset(f.FileName, fmOpenRead | fmShareDenyWrite);
  if (r < 0) fail(static_cast<std::int16_t>(-r));
  std::uint8_t header[12];
  r = f.m_f->ReadNBytes(0, 12, header, false);
  if (r < 0) fail(static_cast<std::int16_t>(-r));
  f.Struktur = TDbfHeader();
  f.Struktur.Version = header[0];
  f.Struktur.Jahr = header[1];
  f.Struktur.Monat = header[2];
  f.Struktur.Tag = header[3];
  f.Struktur.Anzahl = readLE32(header + 4);
  f.Struktur.Offset = readLE16(header + 8);
  f.Struktur.RecSize = readLE16(header + 10);
  if (!isAcceptedVersion(f.Struktur.Version)) fail(kUnsupportedDbf);

  // The division drops the end mark: a header size of 129 gives (129 - 32) / 32 = 3 columns. A
  // size below 32 gives none.
  const int stated = f.Struktur.Offset >= 32 ? (f.Struktur.Offset - 32) / 32 : 0;
  std::vector<std::uint8_t> descriptors(static_cast<std::size_t>(stated) * 32);
  if (stated > 0) {
    r = f.m_f->ReadNBytes(32, static_cast<std::int32_t>(descriptors.size()), descriptors.data(), false);
    if (r < 0) fail(static_cast<std::int16_t>(-r));
  }
  f.Labels.clear();
  FFieldPos.clear();
  int pos = 1;
  for (int k = 0; k < stated; ++k) {
    const std::uint8_t* p = descriptors.data() + 32 * k;
    if (p[0] == 0x0D) break;  // the header ends before the size it states
    TDbfColumnDefinition d;
    std::memcpy(d.LabelString, p, 11);
    d.Typ = static_cast<char>(p[11]);
    d.Len = p[16];
    d.Dezimal = p[17];
    // Counted from the widths, not taken from the offset stored in the descriptor, so it agrees
    // with FFieldPos by construction.
    d.RecOfs = pos;
    FFieldPos.push_back(pos);
    pos += d.Len;
    f.Labels.push_back(d);
  }
  // Fields that run past the record would be read from outside it: such a file is damaged.
  if (pos > f.Struktur.RecSize) fail(kUnsupportedDbf);
  f.Struktur.RecZahl = static_cast<std::uint16_t>(f.Labels.size());
  f.E.assign(static_cast<std::size_t>(f.Struktur.RecSize) + 1, ' ');
  for (const TDbfColumnDefinition& d : f.Labels) {
    // The columns decide, not the version byte: without a memo column no memo file is looked for,
    // and with one a missing memo file makes the whole Open fail.
    if (d.Typ == 'M') {
      OpenMemoFile();
      break;
    }
  }
  FRecordNo = 0;
  FEof = true;
}

void TDBaseTable::OpenMemoFile() {
  TDBaseFile& f = FDBaseFile;
  f.MemoOffen = true;
  // Last three characters replaced: ".dbt" before ".fpt", in either case (file names keep
  // their case here, so the upper-case name alone misses a memo file written in lower case).
  const String stem = f.FileName.size() >= 3 ? f.FileName.substr(0, f.FileName.size() - 3) : String();
  static const char16_t* const kExtensions[] = {u"dbt", u"DBT", u"fpt", u"FPT"};
  // The first name that opens is used, so a ".dbt" file wins when both kinds are present.
  for (const char16_t* ext : kExtensions) {
    const std::int32_t h = FFileSystem->OpenFile(stem + ext, fmOpenRead | fmShareDenyWrite);
    if (!ZazFileSystem::IsValidHandle(h)) continue;
    f.MemoFile = h;
    f.IsDBT = ext[0] == u'd' || ext[0] == u'D';
    f.MemoBlockSize = kDbtBlockSize;
    if (!f.IsDBT) {
      // The block size stands big-endian at offset 6 of the memo file's header.
      std::uint8_t head[8];
      f.MemoBlockSize = kFptBlockSize;
      if (FFileSystem->FileRead(h, 0, head, 8) == 8) {
        // The bytes 00 40 give 64. A header that is too short or states zero leaves the default
        // set above.
        const int size = (head[6] << 8) | head[7];
        if (size > 0) f.MemoBlockSize = size;
      }
    }
    return;
  }
  CloseFiles();
  f.Labels.clear();
  throw ETable(kCannotOpen, {f.FileName}, 1);
}

// Collects the text block by block until the stored length is used up, a zero or 0x1A byte turns
// up, or the file ends.
String TDBaseTable::ReadMemo(std::int32_t BlockNo) {
  const TDBaseFile& f = FDBaseFile;
  // Block 0 is the file's header and never a memo. A blank or unreadable number in the record
  // arrives here as 0 and gives an empty text.
  if (BlockNo <= 0 || f.MemoFile < 0) return String();
  const bool dBase4 = (f.Struktur.Version & 0x7F) == 0x0B;
  // FoxPro memos always carry a header of 8 bytes, ".dbt" memos only in dBase IV tables, whose
  // version 0x8B leaves 0x0B without the memo bit.
  bool withHeader = !f.IsDBT || dBase4;
  std::int64_t pos = static_cast<std::int64_t>(BlockNo) * f.MemoBlockSize;
  std::int64_t remaining = -1;  // no stored length
  AnsiString text;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(f.MemoBlockSize));
  for (bool first = true;; first = false) {
    const std::int32_t got = FFileSystem->FileRead(f.MemoFile, pos, block.data(), f.MemoBlockSize);
    if (got <= 0) break;
    int start = 0;
    if (first && withHeader) {
      if (got < 8) break;
      if (f.IsDBT) {
        // A dBase IV memo block begins FF FF 08 00 and a length that counts these 8 bytes.
        withHeader = block[0] == 0xFF && block[1] == 0xFF && block[2] == 0x08 && block[3] == 0x00;
        // A stored length of 108 means 100 bytes of text, and one below 8 counts as empty. If the
        // signature is missing, the block is read as plain text from its first byte.
        if (withHeader) remaining = std::max<std::int64_t>(readLE32(block.data() + 4) - 8, 0);
      } else {
        // A FoxPro memo block begins with its type and its length, big-endian.
        remaining = readBE32(block.data() + 4);
      }
      if (withHeader) start = 8;
    }
    for (int k = start; k < got; ++k) {
      const std::uint8_t c = block[static_cast<std::size_t>(k)];
      // Tested before the byte is added, so a length of zero gives no text at all. With -1, no
      // stored length, only the two end bytes or the end of the file stop the loop.
      if (remaining == 0 || c == 0 || c == 0x1A) return ToText(text);
      text += static_cast<char>(c);
      if (remaining > 0) --remaining;
    }
    if (got < f.MemoBlockSize) break;
    pos += got;
  }
  return ToText(text);
}

std::int32_t TDBaseTable::WriteMemo(const AnsiString& Text) {
  TDBaseFile& f = FDBaseFile;
  if (f.MemoFile < 0) throw ETable(kSetFailed, 1);
  // The text and at least one end mark: a text filling its last block exactly would
  // otherwise run on into the next memo.
  const std::int32_t first = f.CurrentMemoBlockNo;
  // 511 bytes take one block and 512 take two, the second holding nothing but end marks.
  const auto blocks = static_cast<std::int32_t>(Text.size() / kDbtBlockSize + 1);
  std::string data(static_cast<std::size_t>(blocks) * kDbtBlockSize, '\x1A');
  std::memcpy(data.data(), Text.data(), Text.size());
  const auto size = static_cast<std::int32_t>(data.size());
  if (FFileSystem->FileWrite(f.MemoFile, static_cast<std::int64_t>(first) * kDbtBlockSize, data.data(), size) != size)
    throw ETable(kSetFailed, 3);
  // Moved on only after the text is written, so a memo that failed leaves its blocks to the next
  // one. The number in the file's header is then brought up to date after each memo.
  f.CurrentMemoBlockNo = first + blocks;
  std::uint8_t next[4];
  writeLE32(next, f.CurrentMemoBlockNo);
  if (FFileSystem->FileWrite(f.MemoFile, 0, next, 4) != 4) throw ETable(kSetFailed, 3);
  return first;
}

void TDBaseTable::ReadRecord() {
  TDBaseFile& f = FDBaseFile;
  // Set before anything is tried, so an early return or an exception leaves the table at its end
  // and GetFieldString does not hand out a stale record.
  FEof = true;
  if (!f.m_f || FRecordNo < 1) return;
  const std::int32_t recSize = f.Struktur.RecSize;
  // Records count from 1: with a header of 129 bytes and records of 50, record 3 starts at 229.
  // The product is 64-bit, as record number times size can pass 2 GB.
  const std::int64_t pos = f.Struktur.Offset + static_cast<std::int64_t>(FRecordNo - 1) * recSize;
  const std::int16_t r = f.m_f->ReadNBytes(pos, recSize, f.E.data(), false);
  if (r == 0) {
    FEof = false;
    return;
  }
  // Past the end of the file the table ends; a record that is there but cannot be read is
  // a failure, never a quiet end.
  const std::int64_t size = f.m_f->Size();
  // The file's size decides where the table ends, not the record count in the header.
  if (size >= 0 && pos + recSize > size) return;
  throw ETable(kReadFailed, static_cast<std::int16_t>(r < 0 ? -r : 2));
}

void TDBaseTable::First() {
  FRecordNo = 1;
  ReadRecord();
}

void TDBaseTable::Next() {
  ++FRecordNo;
  ReadRecord();
}

std::int64_t TDBaseTable::Size() { return FDBaseFile.m_f ? FDBaseFile.m_f->Size() : 0; }

String TDBaseTable::GetColumnName(int Index) {
  if (Index < 0 || Index >= ColumnCount()) listIndexError(Index);
  const char* label = FDBaseFile.Labels[static_cast<std::size_t>(Index)].LabelString;
  // strnlen, because a name that fills all 11 bytes has no closing zero. Names are read as ANSI
  // whatever the table's character set, the way CopyVuvStructure writes them.
  return rtl::ansiToString(AnsiString(label, strnlen(label, 11)), rtl::cpAnsi);
}

int TDBaseTable::GetColumnType(int) { throw Exception(u"TDBaseTable.GetColumnType is not implemented."); }
int TDBaseTable::GetColumnWidth(int) { throw Exception(u"TDBaseTable.GetColumnWidth is not implemented."); }

String TDBaseTable::GetFieldString(int ColumnIdx) {
  const TDBaseFile& f = FDBaseFile;
  if (ColumnIdx < 0 || ColumnIdx >= ColumnCount() || FEof) return String();
  const TDbfColumnDefinition& d = f.Labels[static_cast<std::size_t>(ColumnIdx)];
  const char* p = reinterpret_cast<const char*>(f.E.data()) + FFieldPos[static_cast<std::size_t>(ColumnIdx)];
  int len = d.Len;
  switch (d.Typ) {
    case 'C':
    case 'F':
    case 'N':
      trimBytes(p, len);
      return ToText(AnsiString(p, static_cast<std::size_t>(len)));
    case 'D': {
      const AnsiString s(p, static_cast<std::size_t>(len));
      // A blank date is an empty field; without this test it would come out as blanks with two
      // dots between them.
      if (s.find_first_not_of(' ') == AnsiString::npos) return String();
      return ToText(copyBytes(s, 7, 2) + "." + copyBytes(s, 5, 2) + "." + copyBytes(s, 1, 4));
    }
    case 'L':
      // T or Y ("yes"), J ("ja"), in either case.
      return len > 0 && p[0] != 0 && std::strchr("TtYyJj", p[0]) != nullptr ? u"True" : u"False";
    case 'M': {
      trimBytes(p, len);
      std::int32_t block = 0;
      for (int i = 0; i < len; ++i) {
        // The limit is tested before multiplying: 214748363 * 10 + 9 = 2147483639 still fits 32
        // bits. A larger number or a character that is no digit gives block 0, which ReadMemo
        // answers with an empty text.
        if (p[i] < '0' || p[i] > '9' || block > 214748363) {
          block = 0;
          break;
        }
        block = block * 10 + (p[i] - '0');
      }
      return ReadMemo(block);
    }
    default: return String();
  }
}

// Changes only the record in memory, which Post writes later. A memo is the exception: its text
// goes to the memo file at once, and the record keeps just the block number.
void TDBaseTable::SetFieldString(int ColumnIdx, const String& Str) {
  TDBaseFile& f = FDBaseFile;
  if (ColumnIdx < 0 || ColumnIdx >= ColumnCount() || f.E.empty()) throw ETable(kSetFailed, 0);
  const TDbfColumnDefinition& d = f.Labels[static_cast<std::size_t>(ColumnIdx)];
  const AnsiString v = ToBytes(Str);
  AnsiString field;
  bool rightAligned = false;
  switch (d.Typ) {
    case 'C':
      // Text above 254 bytes is refused, while text that is only longer than its own column is cut
      // to the width at the end of this method.
      if (v.size() > static_cast<std::size_t>(kMaxTextWidth)) throw ETable(kSetFailed, 0);
      field = v;
      break;
    case 'D':
      // Takes the first ten characters, so "31.12.2024 10:15" is stored as "20241231".
      if (!v.empty()) field = copyBytes(v, 7, 4) + copyBytes(v, 4, 2) + copyBytes(v, 1, 2);
      break;
    case 'L':
      field = !v.empty() && v[0] != 0 && std::strchr("TtJj", v[0]) != nullptr ? "T" : "F";
      break;
    case 'N': {
      rightAligned = true;
      if (v.find_first_not_of(" \t\r\n") == AnsiString::npos) break;
      // Digits are copied directly only for columns without decimals. In a column with two
      // decimals even "5" goes through the floating point branch, to be written with its decimals.
      if (d.Dezimal == 0 && wholeNumberText(v, field)) {
        // written digit for digit
      } else {
        const double x = InvariantStrToFloat(Str);
        if (!std::isfinite(x)) throw ETable(kSetFailed, 0);
        field = FloatToAnsiDecimals(d.Dezimal, x);
      }
      // A number that is too wide raises an error, because cutting it as text is cut would store a
      // different value.
      if (field.size() > d.Len) throw ETable(kSetFailed, 0);
      break;
    }
    case 'M':
      rightAligned = true;
      // An empty memo stores no block: blanks, which read back as no text.
      if (!v.empty()) field = std::to_string(WriteMemo(v));
      break;
    default: return;
  }
  char* p = reinterpret_cast<char*>(f.E.data()) + FFieldPos[static_cast<std::size_t>(ColumnIdx)];
  const std::size_t len = d.Len;
  std::memset(p, ' ', len);
  const std::size_t n = std::min(field.size(), len);
  // Numbers and block numbers end at the right edge: "42" in a field of width 6 becomes four
  // blanks and 42. Text and dates start at the left.
  std::memcpy(rightAligned ? p + (len - n) : p, field.data(), n);
}

// Byte 0 turns blank as well, which marks the record as not deleted. The last byte of the buffer
// is left alone, as it holds the end-of-file mark that Post writes along.
void TDBaseTable::Append() {
  if (!FWriting || FDBaseFile.E.empty()) throw ETable(u"Must be in writing mode to append", 0);
  // A new record starts blank: a field left unset is empty, not the previous record's.
  std::memset(FDBaseFile.E.data(), ' ', FDBaseFile.E.size() - 1);
}

void TDBaseTable::Post() {
  TDBaseFile& f = FDBaseFile;
  if (!FWriting || !f.m_f || f.E.empty()) throw ETable(u"Cannot post in non-writing mode", 0);
  const std::int32_t n = f.Struktur.Anzahl + 1;
  // The new record starts where the old end-of-file mark stands and overwrites it; the buffer is
  // one byte longer than a record and brings the mark again.
  const std::int64_t pos = f.Struktur.Offset + static_cast<std::int64_t>(n - 1) * f.Struktur.RecSize;
  // The record with the end-of-file mark after it, then the count; the count moves on only
  // when both are written, so a failed post is written again at the same place.
  std::int16_t r = f.m_f->WriteNBytes(pos, static_cast<std::int32_t>(f.E.size()), f.E.data(), false);
  if (r < 0) throw ETable(kAppendFailed, static_cast<std::int16_t>(-r));
  std::uint8_t count[4];
  writeLE32(count, n);
  // Offset 4 of the header holds the number of records.
  r = f.m_f->WriteNBytes(4, 4, count, false);
  if (r < 0) throw ETable(kAppendFailed, static_cast<std::int16_t>(-r));
  f.Struktur.Anzahl = n;
}

// Unlike CloseFiles, this also forgets the columns, so a further table needs CopyVuvStructure
// again before it is written. The empty record buffer makes SetFieldString, Append and Post refuse
// until the next Open.
void TDBaseTable::Close() {
  CloseFiles();
  FDBaseFile.Labels.clear();
  FDBaseFile.E.clear();
  FFieldPos.clear();
  FRecordNo = 0;
  FEof = true;
}
