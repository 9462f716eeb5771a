#pragma once
// The data file of a table: the abstract operations through which the base table creates,
// opens, reads and writes a table's records by record number, and what every kind of data
// file shares: byte access across pages with optional encipherment, the stored counter of
// record ids, the index-name area and the definition block that describes the table's
// columns, keys, checks and foreign keys.
//
// Index-name area (4502 bytes): Int16 count n, then one 90-byte slot per name: Int16 length
// and up to 44 UTF-16 characters. So at most 50 names of at most 44 characters fit; more or
// longer names are refused, never cut.
//
// Definition block at a position P chosen by the concrete file: UInt32 length L (plain),
// then L bytes: the definition stream enciphered with the table's cipher and padded with
// zero bytes so that the block ends on a multiple of 8192 bytes with 8193 to 16384 bytes of
// padding behind the stream. The records begin where the block ends; the padding lets a
// changed definition be rewritten in place.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazCryptor.h"
#include "platform/rtl/Classes.h"

namespace storage {

// Builds a file header in memory: typed values appended in the machine's little-endian order.
class HeaderWriter {
 public:
  void u8(std::uint8_t V) { FBytes.push_back(V); }
  void i16(std::int16_t V) { raw(&V, 2); }
  void u16(std::uint16_t V) { raw(&V, 2); }
  void i32(std::int32_t V) { raw(&V, 4); }
  void u32(std::uint32_t V) { raw(&V, 4); }
  void f64(double V) { raw(&V, 8); }
  void raw(const void* P, std::size_t N) {
    const auto* b = static_cast<const std::uint8_t*>(P);
    FBytes.insert(FBytes.end(), b, b + N);
  }
  // A UInt16 character count followed by the UTF-16 characters.
  void text(const String& S) {
    count(S.size(), 0xFFFF);
    u16(static_cast<std::uint16_t>(S.size()));
    raw(S.data(), S.size() * 2);
  }
  std::size_t size() const { return FBytes.size(); }
  std::vector<std::uint8_t>& bytes() { return FBytes; }
  // False when a text was longer than its count field can say: such a header could not be
  // read back and must not be written.
  bool fits() const { return FFits; }

 protected:
  // Notes a count of N where at most Max fits.
  void count(std::size_t N, std::size_t Max) {
    if (N > Max) FFits = false;
  }

 private:
  std::vector<std::uint8_t> FBytes;
  bool FFits = true;
};

// Reads a file header value after value from a source that the subclass bounds: reading
// past its end raises EVuvEngine 134 (a damaged header) before anything is copied.
class HeaderReader {
 public:
  virtual ~HeaderReader() = default;
  virtual void raw(void* P, std::size_t N) = 0;
  std::uint8_t u8() { return value<std::uint8_t>(); }
  std::int16_t i16() { return value<std::int16_t>(); }
  std::uint16_t u16() { return value<std::uint16_t>(); }
  std::int32_t i32() { return value<std::int32_t>(); }
  double f64() { return value<double>(); }
  // A UInt16 character count followed by the UTF-16 characters.
  String text() { return chars(u16()); }
  String chars(std::size_t N) {
    String s(N, u'\0');
    raw(s.data(), N * 2);
    return s;
  }

 private:
  template <typename T>
  T value() {
    T v;
    raw(&v, sizeof v);
    return v;
  }
};

// Reads a header held in memory.
class MemoryHeaderReader : public HeaderReader {
 public:
  MemoryHeaderReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  void raw(void* P, std::size_t N) override {
    if (N > FSize - FPos) throw EVuvEngine(engine::errUnknownTableVersion);
    std::memcpy(P, FData + FPos, N);
    FPos += N;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

}  // namespace storage

class TVuvDataFile : public TObject {
 public:
  // Record numbers end a walk with this value (the negated "Record not found").
  static constexpr std::int32_t kNoRecord = -engine::errRecordNotFound;
  // Limits of the index-name area and of the stored password.
  static constexpr int kMaxIndexNames = 50;
  static constexpr int kMaxIndexNameLength = 44;
  static constexpr int kIndexNameSlotSize = 90;
  static constexpr int kMaxStoredPasswordLength = 40;
  // The stored definition is valid only for these counts and sizes.
  static constexpr int kMaxColumns = 1000;
  static constexpr int kMaxRecordSize = 32767;

  TVuvDataFile(TVuvServices* Services, std::unique_ptr<TVuvClientStorage> Storage);
  ~TVuvDataFile() override;
  TVuvDataFile(const TVuvDataFile&) = delete;
  TVuvDataFile& operator=(const TVuvDataFile&) = delete;

  // ---- Operations of every kind of data file --------------------------------------------
  virtual bool CanDelete() = 0;
  virtual bool IsOpen() = 0;
  virtual std::int64_t StorageSize() = 0;
  virtual std::int32_t RecordCount() = 0;
  virtual std::int32_t IndexNameAreaOffset() = 0;
  virtual std::int32_t IndexNameAreaSize() { return 4502; }
  virtual std::int32_t RecordCountOffset() = 0;
  virtual std::int32_t NextRecordIdOffset() = 0;
  // Reads the header and fills the lists; header faults raise EVuvEngine and leave every list
  // empty.
  virtual std::int16_t Open(bool ReadOnly, bool Exclusive, ZazCryptor* Cryptor, std::int32_t& Capacity,
                            String& CollationName, TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs,
                            TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs, TVuvNamedDefs* ForeignKeyDefs) = 0;
  // Creates the file and writes the header.
  virtual std::int16_t NewFile(std::int16_t Level, ZazCryptor* Cryptor, std::int32_t Capacity,
                               const String& CollationName, const TVuvNamedDefs* Types,
                               const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                               const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) = 0;
  // Clears the index names, frees the header cursor and closes the storage; 0.
  virtual std::int16_t Close();
  virtual std::int16_t Clear() = 0;
  virtual std::int16_t Truncate() { return 0; }
  // Writes the modified pages; -3 (error 3 recorded) when the page cache fails.
  virtual std::int16_t Flush();
  virtual void Undo();
  virtual void Invalidate() = 0;
  virtual void UpdateDir();
  virtual bool CanAppend() = 0;
  // Record numbers are positive; kNoRecord ends a walk. A file that is not open refuses the
  // walk and every record operation below (and Clear): -2 with error 2 for walking and reading,
  // -3 with error 3 for changing, both naming the file.
  virtual std::int32_t GetFirstRecordNo() = 0;
  virtual std::int32_t GetNextRecordNo(std::int32_t RecNo) = 0;
  virtual std::int32_t GetPrevRecordNo(std::int32_t RecNo) = 0;
  virtual std::int32_t GetLastRecordNo() = 0;
  // Buffers hold one record of RecordSize bytes. Writers may encipher the buffer in place;
  // it holds the plain record again when they return.
  virtual std::int16_t ReadRecord(std::int32_t RecNo, void* Buffer) = 0;
  virtual std::int16_t WriteRecord(std::int32_t RecNo, void* Buffer) = 0;
  virtual std::int32_t InsertRecord(void* RecBuffer) = 0;
  virtual std::int16_t DeleteRecord(std::int32_t RecNo) = 0;
  virtual std::int16_t ReadIndexNames() = 0;
  virtual std::int16_t WriteIndexNames() = 0;
  virtual void DeleteIndexName(TVuvIndexNo IndexNo) = 0;

  // ---- Shared -------------------------------------------------------------------------
  ZazFileSystem* FileSystem() const { return FStorage->FileSystem(); }
  TVuvClientStorage* Storage() const { return FStorage.get(); }
  std::int16_t Level() const { return FLevel; }
  std::uint16_t RecordSize() const { return FRecordSize; }
  std::int32_t NextRecordId() const { return FNextRecordId; }
  TStringList& IndexNames() { return FIndexNames; }

  // The stored counter of record ids.
  std::int32_t ReadNextRecordId();
  void WriteNextRecordId(std::int32_t RecordId);
  // Answers the stored id and stores it plus one. A stored counter below 0 raises EVuvEngine
  // 134 (a damaged header); at 2,147,483,647, the last id, it raises 171 naming the file.
  std::int32_t ObtainNewRecordId();
  // Gives back the most recently taken id: stores RecordId only when the stored value is
  // RecordId + 1; answers 0.
  std::int16_t RevokeRecordId(std::int32_t RecordId);
  std::int16_t SetNextRecordId(std::int32_t RecordId);
  // Whether a stored counter of record ids can be sound: ids run from 0 (a table without
  // record ids) to 2,147,483,647. Opening a file refuses any other with EVuvEngine 134.
  static bool IsValidNextRecordId(std::int32_t RecordId) { return RecordId >= 0; }

  // The length of the definition block behind a definition stream of StreamSize bytes
  // written at Position.
  static std::uint32_t DefinitionBlockLength(std::int64_t Position, std::int64_t StreamSize);

 protected:
  // Copies Length bytes from file position Position into Dest and deciphers them when asked;
  // a failure records error 2 naming the file and answers -2.
  std::int16_t ReadBytes(void* Dest, std::int32_t Length, bool Decipher, std::int64_t Position);
  // Writes Source, enciphered when asked (Source itself stays plain); a failure answers -3
  // without recording an error.
  std::int16_t WriteBytes(void* Source, std::int32_t Length, bool Encipher, std::int64_t Position);
  // Records engine error Code with Args in the session's last error; answers -Code.
  std::int16_t ReportError(std::int16_t Code, std::initializer_list<FormatArg> Args = {});
  // Records and answers a refusal of a record operation on a file that is not open: error 2
  // (reading) or 3 (writing) naming the file.
  std::int16_t reportNotOpen(bool Writing);
  // Creates the file with pages of 4096 bytes and the header cursor: -72 when it exists,
  // -3 when it cannot be created (both recorded).
  std::int16_t CreateNewStorage();
  // The index-name area at IndexNameAreaOffset.
  std::int16_t ReadIndexNameArea();
  std::int16_t WriteIndexNameArea();
  // Writes and reads the definition block at Position and advance Position past it. Header
  // faults raise EVuvEngine (38 wrong marker or password, 134 impossible counts and sizes,
  // 186 a password too long to store, 3 a failed write).
  void WriteTableDefinition(std::int64_t& Position, std::int32_t Capacity, const TVuvNamedDefs* ForeignKeyDefs,
                            const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* CheckDefs,
                            const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* Types,
                            const String& CollationName);
  void ReadTableDefinition(std::int64_t& Position, std::int32_t& Capacity, TVuvNamedDefs* ForeignKeyDefs,
                           TVuvNamedDefs* KeyDefs, TVuvNamedDefs* CheckDefs, TVuvColumnDefs* ColumnDefs,
                           TVuvNamedDefs* Types, String& CollationName);
  // Empties the lists an Open fills: a failed Open leaves no part of a definition behind.
  static void clearDefinitionLists(TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs, TVuvNamedDefs* CheckDefs,
                                   TVuvNamedDefs* KeyDefs, TVuvNamedDefs* ForeignKeyDefs);
  // A column definition of the stored kind; none for a type without definitions.
  static std::unique_ptr<TVuvColumnDef> MakeColumnDef(const String& Name, std::int16_t ColumnType,
                                                      const String& TableCollation, std::int16_t Level,
                                                      const String& Text, std::uint32_t Options,
                                                      std::int16_t ScaleOrPrecision, std::int16_t Size);
  // Appends Def; a link column keeps only the file name of its linked table, without the
  // data-file extension.
  static void AddColumnDef(TVuvColumnDefs& ColumnDefs, std::unique_ptr<TVuvColumnDef> Def);

  TVuvEncryption* Cipher() const { return FCryptor ? FCryptor->Encryption() : nullptr; }

  TVuvServices* FServices;
  std::int16_t FLevel = -1;
  std::unique_ptr<TVuvClientStorage> FStorage;
  std::unique_ptr<TVuvStoragePageSite> FPage;
  ZazCryptor* FCryptor = nullptr;
  TStringList FIndexNames;
  std::int32_t FNextRecordId = 0;
  std::uint16_t FRecordSize = 0;

 private:
  // Holds the enciphered copy of the bytes that WriteBytes writes.
  std::vector<std::uint8_t> FCipherScratch;
};
