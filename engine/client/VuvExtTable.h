#pragma once
// External tables: foreign table files that the engine's export writes and its import reads,
// one record at a time, every value travelling as text.
//
// TExternalTable is the interface; TPlainTextTable (delimited text with an optional header
// row), TXmlTable (XML data packets, written only) and TDBaseTable (dBase tables with memo
// files) implement it here, the engine's own tables in VuvExtVuv.h.
//
// Text of every kind is exchanged through a code page: the system ANSI code page 1250, or the
// OEM code page 852 where the table's character set says tcsOem. A character the code page
// lacks is written as "?".

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/VuvStream.h"
#include "engine/storage/ZazFileSystem.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

class TVuvRelation;

namespace client {
class BufferedFile;
}

// Character set of a text or dBase file.
enum TVuvCharSet : std::uint8_t { tcsAnsi, tcsOem };

// The kind of file a batch move or a dataset's save writes or reads: a dBase table, delimited
// text, an XML data packet or another table of the engine.
enum TVuvTableFormat : std::uint8_t { tffDBase, tffSDF, tffMyBase, tffVuv };

// The failure of an external table; ErrorCode is an engine code or a file system's code
// (positive), 0 where the failure has none.
class ETable : public Exception {
 public:
  ETable(const String& Msg, std::int16_t ErrorCode) : Exception(Msg), FErrorCode(ErrorCode) {}
  ETable(const String& Msg, std::initializer_list<FormatArg> Args, std::int16_t ErrorCode)
      : Exception(Format(Msg, Args)), FErrorCode(ErrorCode) {}
  std::int16_t ErrorCode() const { return FErrorCode; }

  std::int16_t FErrorCode;
};

// The failure of the delimited-text parser.
class ETextFileParser : public Exception {
 public:
  using Exception::Exception;
};

// Engine column type codes as external tables report and take them.
namespace client {
constexpr int kTypeChar = 0, kTypeString = 1, kTypeSmallInt = 2, kTypeFloat = 3, kTypeByte = 4, kTypeBoolean = 5,
              kTypeDate = 6, kTypeMemo = 7, kTypeEnum = 8, kTypeRecordId = 9, kTypeLink = 10, kTypeBlob = 11,
              kTypeRelation = 12, kTypeTime = 13, kTypeInteger = 16, kTypeTimeStamp = 17, kTypeWideString = 18,
              kTypeWideMemo = 19, kTypeBigInt = 20, kTypeGuid = 21, kTypeBinary = 22;
}  // namespace client

// A table read or written record by record. Column indexes are 0-based.
class TExternalTable : public TObject {
 public:
  const String& TableName() const { return FTableName; }
  // Stores the file or table name.
  virtual void SetTableName(const String& Value) { FTableName = Value; }
  bool Writing() const { return FWriting; }
  void SetWriting(bool Value) { FWriting = Value; }

  virtual int ColumnCount() = 0;
  virtual String GetColumnName(int Index) = 0;
  virtual int GetColumnType(int Index) = 0;
  virtual int GetColumnWidth(int Index) = 0;
  // The table's size and the reading position, for progress.
  virtual std::int64_t Size() = 0;
  virtual std::int64_t Position() = 0;
  virtual String GetFieldString(int ColumnIdx) = 0;
  virtual void SetFieldString(int ColumnIdx, const String& Str) = 0;
  // Opens for reading, or for writing when Writing is set.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Append() = 0;
  virtual void Post() = 0;
  // Pushes written data out.
  virtual void Flush() = 0;
  virtual bool Eof() = 0;
  // Declares a column before a table is opened for writing.
  virtual void AddColumn(const String& Name, int DataType, int Width) = 0;

 protected:
  String FTableName;
  bool FWriting = false;
};

// The common part of the text and XML tables: columns and the current record as lists.
class TFileTable : public TExternalTable {
 public:
  int ColumnCount() override { return FColumnNames.Count(); }
  String GetColumnName(int Index) override { return FColumnNames[Index]; }
  int GetColumnType(int Index) override;
  int GetColumnWidth(int Index) override;
  String GetFieldString(int ColumnIdx) override { return FFieldStrings[ColumnIdx]; }
  // Adds empty values until the column exists, then stores the value.
  void SetFieldString(int ColumnIdx, const String& Str) override;
  // Empties the values of every column; raises ETable outside writing mode.
  void Append() override;
  void AddColumn(const String& Name, int DataType, int Width) override;

 protected:
  // Adds empty values until there is one per column.
  void FillFieldStrings();

  TStringList FColumnNames;
  std::vector<int> FColumnTypes;
  std::vector<int> FColumnWidths;
  TStringList FFieldStrings;
};

// Reads and writes the lines of a delimited text file, one field per list item.
class TTextFileParser : public TObject {
 public:
  // Mode 0 reads; any other mode creates (or empties) the file and writes.
  explicit TTextFileParser(int Mode);
  // Closes an open file (written data that cannot be written any more is lost quietly;
  // Close reports it).
  ~TTextFileParser() override;
  TTextFileParser(const TTextFileParser&) = delete;
  TTextFileParser& operator=(const TTextFileParser&) = delete;

  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  char Separator() const { return FSeparator; }
  // Raises ETextFileParser for the zero byte.
  void SetSeparator(char Value);
  // The quote byte; 0 for none.
  char Quote() const { return FQuote; }
  void SetQuote(char Value) { FQuote = Value; }
  TVuvCharSet CharSet() const { return FCharSet; }
  void SetCharSet(TVuvCharSet Value) { FCharSet = Value; }

  // Opens the file (the platform's file-stream errors when it cannot); reading reads the
  // first byte ahead.
  void Open();
  // Writes out what is buffered (raising EWriteError when it cannot) and frees the file.
  void Close();
  bool IsOpen() const { return FFile != nullptr; }
  // Reads one line into Fields: 0 a line was read, 1 the end of the file (nothing read),
  // -1 the line could not be read (Fields holds what was read). Also kept in GetError.
  int ReadOneLine(TStringList& Fields);
  // Writes Fields as one line ending in CR LF.
  void WriteOneLine(const TStringList& Fields);
  // Writes out what is buffered.
  void Flush();
  // Back to the start of the file, the first byte read ahead.
  void Rewind();
  int GetError() const { return Error; }
  std::int64_t GetFilePos();
  std::int64_t GetFileSize();

 private:
  void ReadChar();
  void ReadField(AnsiString& Field);
  String ToText(const AnsiString& Bytes) const;

  String FFileName;
  std::unique_ptr<client::BufferedFile> FFile;
  char FSeparator = ';';
  char FQuote = 0;
  TVuvCharSet FCharSet = tcsAnsi;
  // The byte read ahead; 0 at the end of the file (a zero byte in the file reads as a blank).
  unsigned char NextChar = 0;
  int Error = 0;
  int FMode;
  // Scratch of WriteOneLine.
  AnsiString FLine;
};

// A delimited text file: fields separated by Separator, optionally quoted, the first line
// optionally holding the column names.
class TPlainTextTable : public TFileTable {
 public:
  TPlainTextTable() = default;
  ~TPlainTextTable() override;
  TPlainTextTable(const TPlainTextTable&) = delete;
  TPlainTextTable& operator=(const TPlainTextTable&) = delete;

  TVuvCharSet CharSet() const { return FCharSet; }
  void SetCharSet(TVuvCharSet Value) { FCharSet = Value; }
  bool ColumnRow() const { return FColumnRow; }
  void SetColumnRow(bool Value) { FColumnRow = Value; }
  char Quote() const { return FQuote; }
  void SetQuote(char Value) { FQuote = Value; }
  char Separator() const { return FSeparator; }
  void SetSeparator(char Value) { FSeparator = Value; }

  std::int64_t Size() override;
  std::int64_t Position() override;
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Post() override;
  void Flush() override;
  bool Eof() override;

 private:
  void ReadRecord();

  std::unique_ptr<TTextFileParser> FParser;
  TVuvCharSet FCharSet = tcsAnsi;
  bool FColumnRow = false;
  char FQuote = 0;
  char FSeparator = ';';
};

// An XML data packet, written only: opening it for reading reads nothing.
class TXmlTable : public TFileTable {
 public:
  TXmlTable();
  ~TXmlTable() override;
  TXmlTable(const TXmlTable&) = delete;
  TXmlTable& operator=(const TXmlTable&) = delete;

  // Written as an XML comment after the declaration when not empty.
  String Comment;

  std::int64_t Size() override;
  std::int64_t Position() override;
  void Open() override;
  void Close() override;
  void First() override {}
  void Next() override {}
  void Post() override;
  void Flush() override {}
  bool Eof() override;

 private:
  void WriteLine(const String& Line);

  std::unique_ptr<client::BufferedFile> FFile;
};

// ---- dBase tables ---------------------------------------------------------------------------

// The 32-byte header of a ".dbf" file (little-endian in the file).
struct TDbfHeader {
  std::uint8_t Version = 0;
  std::uint8_t Jahr = 0;  // year - 1900 of the last update
  std::uint8_t Monat = 0;
  std::uint8_t Tag = 0;
  std::int32_t Anzahl = 0;    // records
  std::uint16_t Offset = 0;   // header size: where record 1 starts
  std::uint16_t RecSize = 0;  // bytes per record, the deletion flag included
  std::uint16_t RecZahl = 0;
};

// One column: the first 32 bytes are its descriptor in the file.
struct TDbfColumnDefinition {
  char LabelString[11] = {};
  char Typ = 0;
  std::int32_t RecOfs = 0;  // position of the field in the record
  std::uint8_t Len = 0;
  std::uint8_t Dezimal = 0;
};

// The file format state of one dBase table.
struct TDBaseFile {
  String FileName;
  std::unique_ptr<ZazFileSystemVuvStream> m_f;
  std::int32_t MemoFile = -1;  // handle on the table's file system
  bool MemoOffen = false;
  bool IsDBT = true;
  std::int32_t CurrentMemoBlockNo = 0;
  std::int32_t MemoBlockSize = 512;
  std::uint16_t DBFRec = 0;
  TDbfHeader Struktur;
  std::vector<TDbfColumnDefinition> Labels;
  std::vector<std::uint8_t> E;
};

// A dBase table with its memo file. Writing makes a dBase III file (version 3, or 0x83 with
// a ".dbt" memo file) from an engine relation's columns; reading takes dBase III, dBase IV
// and FoxPro files with ".dbt" or ".fpt" memo files.
class TDBaseTable : public TExternalTable {
 public:
  explicit TDBaseTable(ZazFileSystem* FileSystem);
  ~TDBaseTable() override;
  TDBaseTable(const TDBaseTable&) = delete;
  TDBaseTable& operator=(const TDBaseTable&) = delete;

  // Adds ".dbf" to a name without an extension.
  void SetTableName(const String& Value) override;
  TVuvCharSet CharSet() const { return FCharSet; }
  void SetCharSet(TVuvCharSet Value) { FCharSet = Value; }
  // The columns to write, from the first ColumnCount columns of Relation (all of them when
  // ColumnCount is 0 or less or larger than the relation's count). Precedes Open.
  void CopyVuvStructure(TVuvRelation* Relation, int ColumnCount);

  int ColumnCount() override { return static_cast<int>(FDBaseFile.Labels.size()); }
  String GetColumnName(int Index) override;
  int GetColumnType(int Index) override;
  int GetColumnWidth(int Index) override;
  std::int64_t Size() override;
  std::int64_t Position() override { return Size(); }
  String GetFieldString(int ColumnIdx) override;
  void SetFieldString(int ColumnIdx, const String& Str) override;
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Append() override;
  void Post() override;
  void Flush() override {}
  bool Eof() override { return FEof; }
  void AddColumn(const String&, int, int) override {}

  // The file format state (for inspection).
  const TDBaseFile& DBaseFile() const { return FDBaseFile; }

 private:
  void OpenForWriting();
  void OpenForReading();
  void OpenMemoFile();
  void ReadRecord();
  String ReadMemo(std::int32_t BlockNo);
  std::int32_t WriteMemo(const AnsiString& Text);
  String ToText(const AnsiString& Bytes) const;
  AnsiString ToBytes(const String& Text) const;
  void CloseFiles();

  ZazFileSystem* FFileSystem;
  TDBaseFile FDBaseFile;
  std::int32_t FRecordNo = 0;
  bool FEof = true;
  TVuvCharSet FCharSet = tcsAnsi;
  // Field positions in the record, summed from the widths.
  std::vector<int> FFieldPos;
};
