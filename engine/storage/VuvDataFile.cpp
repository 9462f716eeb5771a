/*
 * Keeps a table's data file on a paged storage: the record-id counter, the list of index names and
 * the block that describes the table's columns, keys and checks. Their bytes pass through
 * ReadBytes and WriteBytes, which cut a range at page boundaries and share one page cursor, FPage.
 * The definition block is a plain length followed by an enciphered stream without field tags, so
 * its writer and its reader must walk the same fields in the same order, with FLevel deciding the
 * password form and whether type definitions are present. Byte and index-name operations answer 0
 * or an error code, while a failure in the definition block is raised as an exception.
 */
#include "engine/storage/VuvDataFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <vector>

#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/ZazCryptor.h"
#include "engine/storage/VuvValues.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SyncObjs.h"

namespace {

// Given to newly made files only; reading and writing ask the storage for its page size.
constexpr std::int32_t kDataFilePageSize = 4096;
constexpr int kMarkerLength = 40;

// The column types whose text in MakeColumnDef is a collation name.
bool isStringKind(std::int16_t ct) { return ct == ctString || ct == ctMemo || ct == ctWideString || ct == ctWideMemo; }

// The marker that opens every definition stream: random lower-case letters with "t", "d"
// and "b" at positions 7, 24 and 37.
String makeMarker() {
  // ReadTableDefinition checks the length and the three fixed letters only, so the other 37
  // characters may be anything.
  String m(kMarkerLength, u'a');
  for (auto& c : m) c = static_cast<char16_t>(u'a' + Random(26));
  m[7] = u't';
  m[24] = u'd';
  m[37] = u'b';
  return m;
}

// The stored password field: the scrambled password padded with zero characters to 40.
// Below level 6 the password is taken in the ANSI code page and scrambled byte by byte.
String storedPassword(const String& Password, std::int16_t Level) {
  String s;
  if (Level >= 6) {
    s = ScramblePassword(Password);
  } else {
    // The step through unsigned char keeps a byte of 128 or more from being sign-extended where
    // char is signed: 0xE9 becomes U+00E9 and not U+FFE9. passwordFromField takes the byte back
    // from the low half of the character.
    for (char c : ScrambleAnsiPassword(rtl::stringToAnsi(Password))) s += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  s.resize(TVuvDataFile::kMaxStoredPasswordLength, u'\0');
  return s;
}

// Reverses storedPassword: the padding is cut at the first zero character and the same scrambling
// is applied once more, which relies on that scrambling being its own inverse.
String passwordFromField(String Field, std::int16_t Level) {
  const auto end = Field.find(u'\0');
  if (end != String::npos) Field.resize(end);
  if (Level >= 6) return ScramblePassword(Field);
  AnsiString bytes;
  for (char16_t c : Field) bytes += static_cast<char>(c & 0xFF);
  return rtl::ansiToString(ScrambleAnsiPassword(bytes));
}

// Answers nullptr both for a missing list and for a table without a record-id column; the writer
// then stores an empty index specification.
const TVuvRecordIdColumnDef* recordIdColumn(const TVuvColumnDefs* Defs) {
  return Defs ? dynamic_cast<const TVuvRecordIdColumnDef*>(Defs->FindFirst(ctRecordId)) : nullptr;
}

// A null list counts as an empty one, so the writer stores the count 0 for it.
int countOf(const TVuvNamedDefs* Defs) { return Defs ? Defs->Count() : 0; }

bool hasExtension(const String& Name, const char16_t* Ext) {
  // The size test below has to come before the subtraction, which would wrap around for a name
  // shorter than the extension.
  const std::size_t n = std::char_traits<char16_t>::length(Ext);
  return Name.size() >= n && SameText(std::u16string_view(Name).substr(Name.size() - n), Ext);
}

}  // namespace

// Takes over the storage but makes no page cursor yet: CreateNewStorage or the first read or write
// does that.
TVuvDataFile::TVuvDataFile(TVuvServices* Services, std::unique_ptr<TVuvClientStorage> Storage)
    : FServices(Services), FStorage(std::move(Storage)) {}

TVuvDataFile::~TVuvDataFile() {
  // The cursor was made by the storage and is released before the storage closes. After an earlier
  // Close this closes the storage a second time, which its Close has to accept.
  FPage.reset();
  if (FStorage) FStorage->Close();
}

std::int16_t TVuvDataFile::Close() {
  // The storage object itself stays, only closed, so its name can still be used in error reports.
  FIndexNames.Clear();
  FPage.reset();
  FStorage->Close();
  return 0;
}

// Only page-manager errors become an error code here; any other exception passes on to the caller.
std::int16_t TVuvDataFile::Flush() {
  try {
    FStorage->Flush();
  } catch (const EVuvPageManager&) {
    return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  }
  return 0;
}

void TVuvDataFile::Undo() { FStorage->Undo(); }
void TVuvDataFile::UpdateDir() { FStorage->UpdateDir(); }

// ---- Record ids ------------------------------------------------------------------------

std::int32_t TVuvDataFile::ReadNextRecordId() {
  std::int32_t id = 0;
  // The counter is stored plain, so it is read and written without the cipher.
  CheckNonCritical(ReadBytes(&id, 4, false, NextRecordIdOffset()));
  return id;
}

void TVuvDataFile::WriteNextRecordId(std::int32_t RecordId) {
  if (WriteBytes(&RecordId, 4, false, NextRecordIdOffset()) < 0)
    RaiseEngineError(engine::errWriteFile, FStorage->Name());
}

// The counter holds the id to be handed out next: a stored 7 gives id 7 and leaves 8. Reading and
// storing are two steps with no lock taken here, so the caller has to keep other sessions out
// between them.
std::int32_t TVuvDataFile::ObtainNewRecordId() {
  const std::int32_t id = ReadNextRecordId();
  // A negative counter is a damaged header; the largest id has no successor to store.
  if (!IsValidNextRecordId(id)) throw EVuvEngine(engine::errUnknownTableVersion);
  if (id == std::numeric_limits<std::int32_t>::max()) RaiseEngineError(engine::errCapacityReached, FStorage->Name());
  WriteNextRecordId(id + 1);
  return id;
}

// Takes back only the id handed out last: id 7 is revoked while the counter is still 8, which then
// returns to 7. If a further id has been given since, nothing changes, and the answer is 0 all the
// same. The first test keeps RecordId + 1 from overflowing.
std::int16_t TVuvDataFile::RevokeRecordId(std::int32_t RecordId) {
  if (RecordId < std::numeric_limits<std::int32_t>::max() && ReadNextRecordId() == RecordId + 1)
    WriteNextRecordId(RecordId);
  return 0;
}

// Changes the member only; the counter in the file is left to WriteNextRecordId.
std::int16_t TVuvDataFile::SetNextRecordId(std::int32_t RecordId) {
  FNextRecordId = RecordId;
  return 0;
}

// ---- Bytes across pages ----------------------------------------------------------------

namespace {

// Cuts Length bytes from file position Position into the pieces that lie on one page each
// and hands every piece to Piece (page, offset in the page, bytes done before it, size).
template <typename Piece>
void eachPagePiece(std::int32_t PageSize, std::int64_t Position, std::int32_t Length, Piece&& piece) {
  // With pages of 4096 bytes, 100 bytes from position 4050 become 46 bytes at offset 4050 of page
  // 0 and 54 bytes at offset 0 of page 1. A Length of 0 or less yields no piece.
  std::int32_t done = 0;
  while (done < Length) {
    const std::int64_t pos = Position + done;
    const auto page = static_cast<std::int32_t>(pos / PageSize);
    const auto offset = static_cast<std::int32_t>(pos % PageSize);
    const std::int32_t n = std::min(Length - done, PageSize - offset);
    piece(page, offset, done, n);
    done += n;
  }
}

// Reads Length bytes from Position piece by piece, each piece on one page (the page cursor is
// made first where there is none); false when a page could not be read. Kept out of line, so
// that the read of one page stays short.
[[gnu::noinline]] bool readPieces(TVuvClientStorage& Storage, std::unique_ptr<TVuvStoragePageSite>& Page, void* Dest,
                                  std::int32_t Length, std::int64_t Position) {
  try {
    if (!Page) Page = Storage.CreatePageSite();
    auto* d = static_cast<std::uint8_t*>(Dest);
    eachPagePiece(Storage.PageSize(), Position, Length,
                  [&](std::int32_t PageNo, std::int32_t Offset, std::int32_t Done, std::int32_t N) {
                    Page->LoadPage(PageNo);
                    Page->CopyTo(Offset, d, Done, N);
                  });
  } catch (const Exception&) {
    // Pieces copied before the failing page stay in Dest, so its content must not be used after
    // false.
    return false;
  }
  return true;
}

// Copies Length bytes at Offset of page PageNo; false when the page could not be read.
bool readOnePage(TVuvStoragePageSite& Page, std::int32_t PageNo, std::int32_t Offset, void* Dest,
                 std::int32_t Length) {
  // Needs an existing cursor; ReadBytes goes to readPieces while there is none.
  try {
    Page.LoadPage(PageNo);
    Page.CopyTo(Offset, Dest, 0, Length);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::int16_t TVuvDataFile::ReadBytes(void* Dest, std::int32_t Length, bool Decipher, std::int64_t Position) {
  // Bytes that lie on one page (a record read while walking, nearly always) take one
  // positioning on the page the cursor may already hold and one copy, the page found by a
  // shift, since the page size is a power of two; bytes across a page boundary go piece by
  // piece.
  const auto pageSize = static_cast<std::uint32_t>(FStorage->PageSize());
  // For a power of two the mask gives the remainder: position 10000 with pages of 4096 bytes is
  // offset 1808, and the shift by 12 below gives page 2.
  const auto offset = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Position) & (pageSize - 1));
  // A missing cursor, a negative position, an empty range or a page size that is no power of two
  // goes to readPieces, which divides instead of shifting. The last test lets a range end exactly
  // at the page's end: 96 bytes at offset 4000 of a 4096-byte page still fit, 97 do not.
  const bool onePage = FPage != nullptr && Position >= 0 && Length > 0 && pageSize != 0 &&
                       (pageSize & (pageSize - 1)) == 0 && offset + static_cast<std::uint32_t>(Length) <= pageSize;
  const bool read = onePage ? readOnePage(*FPage, static_cast<std::int32_t>(Position >> std::countr_zero(pageSize)),
                                          static_cast<std::int32_t>(offset), Dest, Length)
                            : readPieces(*FStorage, FPage, Dest, Length, Position);
  if (!read) return ReportError(engine::errReadFile, {FormatArg(FStorage->Name())});
  // The range is deciphered in place as one block once all its pieces are in, because WriteBytes
  // enciphers the whole range before cutting it into pages. Deciphering each piece by itself would
  // split that block.
  if (Decipher && Length > 0)
    if (TVuvEncryption* cipher = Cipher()) cipher->DecryptBlock(Dest, Length);
  return 0;
}

std::int16_t TVuvDataFile::WriteBytes(void* Source, std::int32_t Length, bool Encipher, std::int64_t Position) {
  // The ciphertext is made in a copy, so that the caller's bytes stay plain without a
  // second pass of the cipher to restore them.
  // The cipher of a table without encryption leaves the bytes as they are: they go to the
  // page without the copy.
  const auto* s = static_cast<const std::uint8_t*>(Source);
  TVuvEncryption* cipher = Encipher && Length > 0 ? Cipher() : nullptr;
  // The types are compared exactly, so a class derived from TVuvNoEncryption would take the way
  // through the copy.
  if (cipher != nullptr && typeid(*cipher) != typeid(TVuvNoEncryption)) {
    // The scratch buffer is a member, so its memory serves later calls too; s points into it until
    // the last piece is on its page, and nothing may resize it before then.
    FCipherScratch.assign(s, s + Length);
    cipher->EncryptBlock(FCipherScratch.data(), Length);
    s = FCipherScratch.data();
  }
  std::int16_t result = 0;
  try {
    if (!FPage) FPage = FStorage->CreatePageSite();
    eachPagePiece(FStorage->PageSize(), Position, Length,
                  [&](std::int32_t Page, std::int32_t Offset, std::int32_t Done, std::int32_t N) {
                    // A page that exists is loaded first, since the piece may cover only part of
                    // it and the other bytes must survive; a page at or past the count has nothing
                    // to load and is begun with InitPage.
                    if (Page < FStorage->PageCount())
                      FPage->LoadPage(Page);
                    else
                      FPage->InitPage(Page);
                    FPage->CopyFrom(s, Done, Offset, N);
                  });
  } catch (const Exception&) {
    // Unlike ReadBytes this reports nothing to the services; the callers here see the negative
    // code and report or raise the error themselves.
    result = -engine::errWriteFile;
  }
  return result;
}

std::int16_t TVuvDataFile::ReportError(std::int16_t Code, std::initializer_list<FormatArg> Args) {
  return FServices->SetLastError(Code, Args);
}

// Each list may be null and is then passed over.
void TVuvDataFile::clearDefinitionLists(TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs,
                                        TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs,
                                        TVuvNamedDefs* ForeignKeyDefs) {
  for (TVuvNamedDefs* l : {Types, CheckDefs, KeyDefs, ForeignKeyDefs})
    if (l) l->Clear();
  if (ColumnDefs) ColumnDefs->Clear();
}

std::int16_t TVuvDataFile::reportNotOpen(bool Writing) {
  return ReportError(Writing ? 3 : 2, {FormatArg(FStorage->Name())});
}

std::int16_t TVuvDataFile::CreateNewStorage() {
  const String name = FStorage->Name();
  // A file already there is refused and left untouched.
  if (FStorage->FileSystem()->FileExists(name)) return ReportError(engine::errAlreadyExists, {FormatArg(name)});
  try {
    // The page size is set before the storage is made, so the new file starts with it. The cursor
    // is made at once, which lets the first ReadBytes take its one-page path.
    FStorage->SetPageSize(kDataFilePageSize);
    FStorage->NewStorage();
    FPage = FStorage->CreatePageSite();
  } catch (const Exception&) {
    return ReportError(engine::errWriteFile, {FormatArg(name)});
  }
  return 0;
}

// ---- Index-name area -------------------------------------------------------------------

std::int16_t TVuvDataFile::ReadIndexNameArea() {
  // The area is a 16-bit count followed by slots of fixed size, each a 16-bit length and that many
  // 16-bit characters. The list is emptied first, so after a failure it holds only the names read
  // before the bad slot, or none.
  FIndexNames.Clear();
  const std::int32_t size = IndexNameAreaSize();
  // The read fills the whole area: it is not cleared before.
  const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
  if (std::int16_t r = ReadBytes(area.get(), size, false, IndexNameAreaOffset()); r < 0) return r;
  std::int16_t count;
  std::memcpy(&count, area.get(), 2);
  // The count steers the walk over the area, so it is checked before the first slot is looked at.
  if (count < 0 || count > kMaxIndexNames) return ReportError(engine::errUnknownTableVersion);
  for (int i = 0; i < count; ++i) {
    const std::size_t slot = 2 + static_cast<std::size_t>(kIndexNameSlotSize) * static_cast<std::size_t>(i);
    std::int16_t len;
    std::memcpy(&len, area.get() + slot, 2);
    // The length is checked before it sizes the string and the copy; a negative one would turn
    // into a huge size.
    if (len < 0 || len > kMaxIndexNameLength) return ReportError(engine::errUnknownTableVersion);
    String name(static_cast<std::size_t>(len), u'\0');
    std::memcpy(name.data(), area.get() + slot + 2, static_cast<std::size_t>(len) * 2);
    FIndexNames.Add(name);
  }
  return 0;
}

std::int16_t TVuvDataFile::WriteIndexNameArea() {
  const int count = FIndexNames.Count();
  // Names that do not fit the area are refused whole: a cut name would name another file.
  if (count > kMaxIndexNames) return ReportError(engine::errTooManyIndexes);
  // All names are checked before the first byte is written, so a refused list leaves the stored
  // area as it was.
  for (int i = 0; i < count; ++i)
    if (FIndexNames[i].size() > static_cast<std::size_t>(kMaxIndexNameLength))
      return ReportError(engine::errInvalidTableOrIndexName, {FormatArg(FIndexNames[i])});
  const std::int64_t at = IndexNameAreaOffset();
  auto n = static_cast<std::int16_t>(count);
  bool ok = WriteBytes(&n, 2, false, at) == 0;
  for (int i = 0; ok && i < count; ++i) {
    const String& name = FIndexNames[i];
    // Only the used part of a slot is written. Older bytes behind the name, and slots past the
    // count, stay in the file, and ReadIndexNameArea passes them over because it goes by the count
    // and the lengths.
    std::vector<std::uint8_t> slot(2 + name.size() * 2);
    const auto len = static_cast<std::int16_t>(name.size());
    std::memcpy(slot.data(), &len, 2);
    std::memcpy(slot.data() + 2, name.data(), name.size() * 2);
    ok = WriteBytes(slot.data(), static_cast<std::int32_t>(slot.size()), false,
                    at + 2 + static_cast<std::int64_t>(kIndexNameSlotSize) * i) == 0;
  }
  if (!ok) return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  return 0;
}

// ---- Definition block ------------------------------------------------------------------

std::uint32_t TVuvDataFile::DefinitionBlockLength(std::int64_t Position, std::int64_t StreamSize) {
  // The integer division puts the end of the block on a multiple of 8192 in the file, more than
  // 8192 and at most 16384 bytes behind the end of the stream. Position 100 with 5000 stream bytes
  // gives 21488 / 8192 = 2, so the block ends at 16384 and its length is 16280.
  return static_cast<std::uint32_t>((Position + 4 + StreamSize + 16384) / 8192 * 8192 - Position - 4);
}

// Builds the whole stream in memory before any of it goes to the file. Position comes in as the
// start of the block and leaves as the first byte behind it, padding included. ColumnDefs must be
// given, while the other lists may be null.
void TVuvDataFile::WriteTableDefinition(std::int64_t& Position, std::int32_t Capacity,
                                        const TVuvNamedDefs* ForeignKeyDefs, const TVuvNamedDefs* KeyDefs,
                                        const TVuvNamedDefs* CheckDefs, const TVuvColumnDefs* ColumnDefs,
                                        const TVuvNamedDefs* Types, const String& CollationName) {
  const String password = FCryptor ? FCryptor->Password() : String();
  // A longer password is refused because storedPassword would cut it to the field, and the
  // comparison when reading would then fail even for the right password.
  if (password.size() > static_cast<std::size_t>(kMaxStoredPasswordLength))
    throw EVuvEngine(engine::errInvalidPassword);
  storage::HeaderWriter w;
  w.text(makeMarker());
  w.text(storedPassword(password, FLevel));
  w.text(CollationName);
  w.i32(Capacity);
  // ReadTableDefinition reads this value, and the 16-bit zero below, and drops both; leaving one
  // out would shift every later field.
  w.i32(0);
  // The record size comes from the columns, so writing a definition also sets the size this object
  // works with.
  FRecordSize = static_cast<std::uint16_t>(ColumnDefs->RecordSize());
  w.u16(FRecordSize);
  w.u16(0);
  const TVuvRecordIdColumnDef* idColumn = recordIdColumn(ColumnDefs);
  const String spec = idColumn ? idColumn->IndexSpec() : String();
  w.text(spec);
  // The flag byte exists only behind a specification that is not empty, and the reader makes the
  // same test. A missing record-id column gives an empty one, so idColumn is never followed when
  // it is null.
  if (!spec.empty()) w.u8(idColumn->UniqueIdInfo() ? 1 : 0);
  // Below level 6 not even a count is stored, whatever Types holds.
  if (FLevel >= 6) {
    w.i16(static_cast<std::int16_t>(countOf(Types)));
    for (int i = 0; i < countOf(Types); ++i) {
      const auto* t = dynamic_cast<const TVuvTypeDef*>(Types->Items(i));
      w.text(t->Name());
      w.i16(t->TypeCode());
      w.i16(t->SuperTypeCode());
    }
  }
  w.i16(static_cast<std::int16_t>(ColumnDefs->Count()));
  for (int i = 0; i < ColumnDefs->Count(); ++i) {
    const TVuvColumnDef* c = (*ColumnDefs)[i];
    const std::int16_t ct = c->ColumnType();
    w.u8(static_cast<std::uint8_t>(ct));
    w.text(c->Name);
    w.i32(static_cast<std::int32_t>(c->Options));
    w.i16(c->Size);
    w.text(c->Calculation() ? TVuvServices::GetCalculationDef(c->Calculation(), FLevel) : String());
    // What follows the common fields depends on the column type. A case added or changed here
    // needs its counterpart in the reader's switch, or all fields behind it are misread.
    switch (ct) {
      case ctString:
      case ctWideString: {
        const auto* t = dynamic_cast<const TVuvTextColumnDef*>(c);
        w.text(t ? t->CollationName() : String());
        w.i16(static_cast<std::int16_t>(t ? t->MaxLen() : 0));
        break;
      }
      case ctMemo:
      case ctWideMemo: {
        const auto* t = dynamic_cast<const TVuvTextColumnDef*>(c);
        w.text(t ? t->CollationName() : String());
        break;
      }
      case ctFloat: {
        const auto* n = dynamic_cast<const TVuvNumberColumnDef*>(c);
        w.u8(static_cast<std::uint8_t>(n ? n->Scale() : 0));
        break;
      }
      case ctEnum: {
        const auto* e = dynamic_cast<const TVuvEnumColumnDef*>(c);
        // The values travel as one comma-separated text, which MakeColumnDef hands to the
        // enumeration column as it is.
        w.text(e ? e->CalcEnumValueList(u',') : String());
        break;
      }
      case ctLink:
      case ctRelation: {
        const auto* a = dynamic_cast<const TVuvAdlColumnDef*>(c);
        w.text(a ? a->LinkedTable : String());
        break;
      }
      case ctTime: {
        const auto* t = dynamic_cast<const TVuvTimeColumnDef*>(c);
        w.u8(static_cast<std::uint8_t>(t ? t->Precision() : 2));
        break;
      }
      default:
        break;
    }
  }
  w.i16(static_cast<std::int16_t>(countOf(KeyDefs)));
  for (int i = 0; i < countOf(KeyDefs); ++i) {
    const auto* k = dynamic_cast<const TVuvCandidateKeyDef*>(KeyDefs->Items(i));
    w.u8(k->IsPrimaryKey() ? 1 : 0);
    w.text(k->Name());
    w.text(k->ColumnNamesVuv());
  }
  w.i16(static_cast<std::int16_t>(countOf(CheckDefs)));
  for (int i = 0; i < countOf(CheckDefs); ++i) {
    const auto* c = dynamic_cast<const TVuvCheckDef*>(CheckDefs->Items(i));
    w.text(c->Name());
    w.text(c->Condition() ? TVuvServices::GetConditionDef(c->Condition(), FLevel) : String());
    // Fills a third text that the reader takes and drops.
    w.text(String());
  }
  w.i16(static_cast<std::int16_t>(countOf(ForeignKeyDefs)));
  for (int i = 0; i < countOf(ForeignKeyDefs); ++i) {
    const auto* f = dynamic_cast<const TVuvForeignKeyDef*>(ForeignKeyDefs->Items(i));
    w.text(f->Name());
    w.text(f->ColumnNamesVuv());
    w.text(f->ParentTableName());
    w.text(f->ParentColumnNamesVuv());
    w.u8(f->UpdateAction());
    w.u8(f->DeleteAction());
  }

  // The test stands before the first write, so a refused definition leaves the stored block
  // unchanged.
  if (!w.fits())
    throw EVuvEngine(engine::errFeatureNotSupportedByLevel,
                     {FormatArg(FStorage->Name()), FormatArg(String(u"Text length"))});
  auto& stream = w.bytes();
  // The stored length counts the padded stream, not the fields alone. It is written plain because
  // the reader needs it before it can decipher, and the zero padding is enciphered with the rest,
  // as one block.
  std::uint32_t length = DefinitionBlockLength(Position, static_cast<std::int64_t>(stream.size()));
  stream.resize(length, 0);
  if (WriteBytes(&length, 4, false, Position) < 0 ||
      WriteBytes(stream.data(), static_cast<std::int32_t>(length), true, Position + 4) < 0)
    RaiseEngineError(engine::errWriteFile, FStorage->Name());
  Position += 4 + static_cast<std::int64_t>(length);
}

// ColumnDefs must be given; any other list may be null, and its fields are still read so that the
// later ones line up. KeyDefs is emptied here, but the remaining lists are only added to, so they
// have to come in empty. An exception part way leaves them partly filled.
void TVuvDataFile::ReadTableDefinition(std::int64_t& Position, std::int32_t& Capacity,
                                       TVuvNamedDefs* ForeignKeyDefs, TVuvNamedDefs* KeyDefs,
                                       TVuvNamedDefs* CheckDefs, TVuvColumnDefs* ColumnDefs, TVuvNamedDefs* Types,
                                       String& CollationName) {
  std::uint32_t length = 0;
  CheckNonCritical(ReadBytes(&length, 4, false, Position));
  // A length that runs past the end of the file cannot be a block of ours.
  if (Position + 4 + static_cast<std::int64_t>(length) > FStorage->Size() || length > 0x7FFFFFFF)
    throw EVuvEngine(engine::errUnknownTableVersion);
  // The read fills the whole block: it is not cleared before.
  const auto stream = std::make_unique_for_overwrite<std::uint8_t[]>(length);
  // The test above keeps the length within 31 bits, so the cast to the signed length of ReadBytes
  // changes nothing.
  CheckNonCritical(ReadBytes(stream.get(), static_cast<std::int32_t>(length), true, Position + 4));
  storage::MemoryHeaderReader r(stream.get(), length);

  // Marker and password: any fault here is a wrong key (a wrong cipher gives garbage).
  try {
    const std::uint16_t markerLength = r.u16();
    if (markerLength != kMarkerLength) throw EVuvEngine(engine::errInvalidCredentials);
    const String marker = r.chars(kMarkerLength);
    if (marker[7] != u't' || marker[24] != u'd' || marker[37] != u'b') throw EVuvEngine(engine::errInvalidCredentials);
    const String field = r.text();
    // Without a cryptor the expected password is empty, so a table stored with a password is
    // refused.
    const String expected = FCryptor ? FCryptor->Password() : String();
    if (passwordFromField(field, FLevel) != expected) throw EVuvEngine(engine::errInvalidCredentials);
  } catch (const EVuvEngine& e) {
    // Another engine error raised inside this part, such as one from reading the fields, is
    // replaced, so that the caller meets a single code for a wrong key.
    if (e.Code() != engine::errInvalidCredentials) throw EVuvEngine(engine::errInvalidCredentials);
    throw;
  }

  CollationName = r.text();
  Capacity = r.i32();
  r.i32();
  FRecordSize = r.u16();
  r.u16();
  const String spec = r.text();
  const bool uniqueIdInfo = spec.empty() ? false : r.u8() != 0;
  if (FLevel >= 6) {
    const std::int16_t typeCount = r.i16();
    if (typeCount < 0) throw EVuvEngine(engine::errUnknownTableVersion);
    for (int i = 0; i < typeCount; ++i) {
      const String name = r.text();
      const std::int16_t code = r.i16();
      const std::int16_t superCode = r.i16();
      if (Types) Types->Add(std::make_unique<TVuvTypeDef>(name, code, superCode));
    }
  }
  const std::int16_t columnCount = r.i16();
  // The limits are tested before the first column is made: 1 to kMaxColumns columns, a record size
  // from 1 to kMaxRecordSize and a positive capacity.
  if (columnCount < 1 || columnCount > kMaxColumns || FRecordSize == 0 || FRecordSize > kMaxRecordSize ||
      Capacity <= 0)
    throw EVuvEngine(engine::errUnknownTableVersion);

  for (int i = 0; i < columnCount; ++i) {
    const auto ct = static_cast<std::int16_t>(r.u8());
    const String name = r.text();
    const auto options = static_cast<std::uint32_t>(r.i32());
    const std::int16_t size = r.i16();
    const String calculation = r.text();
    // Holds the type's own text: a collation name for text columns, the value list for an
    // enumeration, the target table for a link or relation. Types without one leave it empty.
    String text;
    std::int16_t scaleOrPrecision = 0;
    switch (ct) {
      case ctString:
      case ctWideString:
        text = r.text();
        r.i16();  // the maximum length follows from the size
        break;
      case ctMemo:
      case ctWideMemo:
      case ctEnum:
      case ctLink:
      case ctRelation:
        text = r.text();
        break;
      case ctFloat:
      case ctTime:
        scaleOrPrecision = r.u8();
        break;
      default:
        break;
    }
    auto def = MakeColumnDef(name, ct, CollationName, FLevel, text, options, scaleOrPrecision, size);
    if (!def) throw EVuvEngine(engine::errUnknownTableVersion);
    // This has to come before the definition is moved into the list, which leaves def empty.
    if (!calculation.empty()) def->SetCalculation(FServices->CreateCalculation(calculation, FLevel));
    AddColumnDef(*ColumnDefs, std::move(def));
  }
  // The record size worked out from the columns must equal the stored one, otherwise records would
  // be read at wrong offsets. The count also shows that ColumnDefs was empty on entry, as columns
  // left in it would make the sum too high.
  if (ColumnDefs->Count() != columnCount || ColumnDefs->RecordSize() != FRecordSize)
    throw EVuvEngine(engine::errUnknownTableVersion);
  if (!spec.empty()) {
    // The cast only takes back the const that recordIdColumn adds; the column belongs to the
    // caller's changeable list. A specification without a record-id column contradicts itself and
    // is refused.
    auto* idColumn = const_cast<TVuvRecordIdColumnDef*>(recordIdColumn(ColumnDefs));
    if (!idColumn) throw EVuvEngine(engine::errUnknownTableVersion);
    idColumn->SetIndexSpec(spec);
    idColumn->SetUniqueIdInfo(uniqueIdInfo);
  }

  if (KeyDefs) KeyDefs->Clear();
  const std::int16_t keyCount = r.i16();
  for (int i = 0; i < keyCount; ++i) {
    const bool primary = r.u8() != 0;
    const String name = r.text();
    const String columns = r.text();
    if (KeyDefs) KeyDefs->Add(std::make_unique<TVuvCandidateKeyDef>(name, columns, primary));
  }
  const std::int16_t checkCount = r.i16();
  for (int i = 0; i < checkCount; ++i) {
    const String name = r.text();
    const String condition = r.text();
    r.text();
    // The condition is built from its text only when the caller wants the checks.
    if (CheckDefs)
      CheckDefs->Add(std::make_unique<TVuvCheckDef>(name, FServices->CreateCondition(condition, FLevel)));
  }
  const std::int16_t foreignCount = r.i16();
  for (int i = 0; i < foreignCount; ++i) {
    const String name = r.text();
    const String columns = r.text();
    const String parent = r.text();
    const String parentColumns = r.text();
    const auto update = static_cast<TVuvReferentialAction>(r.u8());
    const auto del = static_cast<TVuvReferentialAction>(r.u8());
    if (ForeignKeyDefs)
      ForeignKeyDefs->Add(std::make_unique<TVuvForeignKeyDef>(name, columns, parent, parentColumns, update, del));
  }
  // Steps over the whole block with its padding, however many bytes the fields took.
  Position += 4 + static_cast<std::int64_t>(length);
}

// Text changes its meaning with ColumnType, and ScaleOrPrecision counts for numbers and times
// only. The answer may be null, which ReadTableDefinition takes for an unknown table version.
std::unique_ptr<TVuvColumnDef> TVuvDataFile::MakeColumnDef(const String& Name, std::int16_t ColumnType,
                                                           const String& TableCollation, std::int16_t Level,
                                                           const String& Text, std::uint32_t Options,
                                                           std::int16_t ScaleOrPrecision, std::int16_t Size) {
  const bool nullable = (Options & coNullable) != 0;
  std::unique_ptr<TVuvColumnDef> def;
  if (isStringKind(ColumnType)) {
    // Memos get the maximum length 0; for the other text columns it is worked out from the stored
    // size, the level and whether the column is nullable.
    const std::int32_t maxLength = ColumnType == ctMemo || ColumnType == ctWideMemo
                                       ? 0
                                       : TVuvStringType::CalcMaxLength(ColumnType, nullable, Size, Level);
    const TVuvDataType* type =
        TVuvDataType::GetStringType(ColumnType, nullable, maxLength, Text.empty() ? TableCollation : Text, Level);
    def = TVuvColumnDef::CreateStringColumnDef(Name, type, Options, Text);
  } else if (ColumnType == ctFloat) {
    def = TVuvColumnDef::CreateColumnDef(Name, TVuvDataType::GetFloatType(ctFloat, nullable, ScaleOrPrecision, Level),
                                         Options);
  } else if (ColumnType == ctDate || ColumnType == ctTime || ColumnType == ctTimeStamp) {
    // Only ctTime brings a precision from the stored block; for ctDate and ctTimeStamp the reader
    // passes 0.
    const TVuvDataType* type = TVuvDataType::GetDateTimeType(ColumnType, nullable, ScaleOrPrecision,
                                                             (Options & coHasNullByte) != 0, Level);
    def = TVuvColumnDef::CreateColumnDef(Name, type, Options);
  } else if (ColumnType == ctEnum) {
    def = std::make_unique<TVuvEnumColumnDef>(Name, Text, Options, Level);
  } else {
    def = TVuvColumnDef::CreateColumnDef(Name, TVuvDataType::GetDataType(ColumnType, nullable, Level), Options);
  }
  // Link and relation columns leave the last branch without their target table, so it is set here.
  // The cast of a null def gives null, so a failed creation passes through.
  if (auto* adl = dynamic_cast<TVuvAdlColumnDef*>(def.get())) adl->LinkedTable = Text;
  return def;
}

void TVuvDataFile::AddColumnDef(TVuvColumnDefs& ColumnDefs, std::unique_ptr<TVuvColumnDef> Def) {
  // Only links are shortened, a relation keeps its text. The folder goes first, then one
  // extension: "Orders.tdbt" and "Orders.dat" both become "Orders", while "Orders.dat.tdbt"
  // becomes "Orders.dat". The text "@" stands as it is.
  if (Def->ColumnType() == ctLink) {
    auto* adl = dynamic_cast<TVuvAdlColumnDef*>(Def.get());
    if (adl && adl->LinkedTable != u"@") {
      String name = ExtractFileName(adl->LinkedTable);
      if (hasExtension(name, u".tdbt"))
        name.resize(name.size() - 5);
      else if (hasExtension(name, u".dat"))
        name.resize(name.size() - 4);
      adl->LinkedTable = name;
    }
  }
  ColumnDefs.Add(std::move(Def));
}
