#include "engine/storage/VuvHeapDataFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>
#include <typeinfo>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvValues.h"
#include "platform/os/OsFile.h"
#include "platform/rtl/CodePages.h"

namespace {

constexpr std::int32_t kHeapPageSize = 4096;
constexpr int kOldSlotSize = 45;          // index-name slot of levels 2 to 4: short string 44
constexpr int kOldNameLength = 40;        // column name field of levels 2 and 3
constexpr int kOldLinkNameLength2 = 35;   // name with linked table at level 2
constexpr int kEnumValueLength = 20;
constexpr int kMaxEnumValues = 15;        // counts, scales and precisions are read from four bits
constexpr int kPasswordFieldLength = 10;
constexpr int kOldCalculationLength = 255;
constexpr int kVerificationLength = 40;
constexpr int kLevel2Descriptor = 46;
constexpr int kLevel3Descriptor = 54;
constexpr std::int32_t kOldLevelCapacity = 10000000;
constexpr std::uint32_t kOptionsMarker = 0x80;  // level-4 options stored whole
constexpr std::uint32_t coHasRange = 2;

const char16_t* const kFastMarker = u"_gc:oi_";
const char16_t* const kBlowfishMarker = u"_um:wb_";
const char16_t* const kRijndaelMarker = u"_zl:xc_";

// Builds a packed header in memory; adds the short strings and counted texts of the
// packed headers.
class HeaderWriter : public storage::HeaderWriter {
 public:
  // A length byte and Capacity bytes, of which the first length count.
  void shortString(const AnsiString& S, std::size_t Capacity) {
    const std::size_t n = std::min(S.size(), Capacity);
    u8(static_cast<std::uint8_t>(n));
    raw(S.data(), n);
    bytes().insert(bytes().end(), Capacity - n, 0);
  }
  void ansiText(const String& S) {
    const AnsiString a = rtl::stringToAnsi(S);
    count(a.size(), 0x7FFF);
    i16(static_cast<std::int16_t>(a.size()));
    raw(a.data(), a.size());
  }
  void wideText(const String& S) {
    count(S.size(), 0x7FFF);
    i16(static_cast<std::int16_t>(S.size()));
    raw(S.data(), S.size() * 2);
  }
};

// Reads a packed header field after field through a read function; a position past the
// end of the file means a damaged header.
class HeaderReader : public storage::HeaderReader {
 public:
  using ReadFn = std::function<void(void*, std::int32_t, std::int64_t)>;
  HeaderReader(ReadFn Read, std::int64_t Position, std::int64_t FileSize)
      : FRead(std::move(Read)), FPos(Position), FFileSize(FileSize) {}
  void raw(void* P, std::size_t N) override {
    if (N > static_cast<std::size_t>(std::max<std::int64_t>(FFileSize - FPos, 0)))
      throw EVuvEngine(engine::errUnknownTableVersion);
    if (N > 0) FRead(P, static_cast<std::int32_t>(N), FPos);
    FPos += static_cast<std::int64_t>(N);
  }
  AnsiString shortString(std::int32_t Capacity) {
    std::vector<char> b(static_cast<std::size_t>(Capacity) + 1);
    raw(b.data(), b.size());
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(b[0]), static_cast<std::size_t>(Capacity));
    return AnsiString(b.data() + 1, n);
  }
  String ansiText() {
    const std::int16_t n = i16();
    if (n < 0) throw EVuvEngine(engine::errUnknownTableVersion);
    AnsiString a(static_cast<std::size_t>(n), '\0');
    raw(a.data(), a.size());
    return rtl::ansiToString(a);
  }
  String wideText() {
    const std::int16_t n = i16();
    if (n < 0) throw EVuvEngine(engine::errUnknownTableVersion);
    return chars(static_cast<std::size_t>(n));
  }
  std::int64_t position() const { return FPos; }

 private:
  ReadFn FRead;
  std::int64_t FPos;
  std::int64_t FFileSize;
};

// A column descriptor of levels 2 to 4 as read, before the column is built.
struct OldColumn {
  std::int16_t Type = 0;
  String Name;
  String Linked;
  std::uint32_t Options = 0;
  std::int16_t Size = 0;
  std::int16_t Extra = 0;  // scale, precision or number of enumeration values
  String EnumValues;
  String Calculation;
};

bool isLinkKind(std::int16_t ct) { return ct == ctLink || ct == ctRelation; }

// The stored name cut to its leading run of identifier characters and dots, without
// trailing underscores.
String cutOldName(const String& Name) {
  std::size_t n = 0;
  while (n < Name.size() && (IsIdentCharW(Name[n]) || Name[n] == u'.')) ++n;
  while (n > 0 && Name[n - 1] == u'_') --n;
  return Name.substr(0, n);
}

// The old option nibble of a column's options.
std::uint8_t optionNibble(std::uint32_t Options) {
  std::uint8_t n = static_cast<std::uint8_t>(Options & 7);
  if (Options & (coHasNullByte | coUniqueIdInfo)) n |= 8;
  return n;
}

// Options read back from an old option nibble.
std::uint32_t optionsFromNibble(std::uint32_t Nibble, std::int16_t ColumnType, std::int16_t Level) {
  std::uint32_t o = Nibble & 0x0F;
  if (ColumnType == ctRecordId || ColumnType == ctLink) {
    // For these columns the bit marks the record-id information, not a null byte.
    if (o & 8) o = (o & ~8u) | coUniqueIdInfo;
  } else if (o & 8) {
    o |= coNullable;
  }
  if (ColumnTypeMayBeNullable(ColumnType, Level) && !ColumnTypeHasNullByte(ColumnType, Level)) o |= coNullable;
  return o;
}

std::vector<String> enumValues(const TVuvColumnDef* Def) {
  std::vector<String> r;
  if (const auto* et = dynamic_cast<const TVuvEnumType*>(Def->DataType))
    for (const auto& item : et->Items()) r.push_back(item.Name);
  return r;
}

std::int16_t scaleOrPrecision(const TVuvColumnDef* Def) {
  if (const auto* n = dynamic_cast<const TVuvNumberColumnDef*>(Def)) return n->Scale();
  if (const auto* t = dynamic_cast<const TVuvTimeColumnDef*>(Def)) return t->Precision();
  if (Def->ColumnType() == ctEnum) return static_cast<std::int16_t>(enumValues(Def).size());
  return 0;
}

// The type extra of level 2 and 3 descriptors.
std::int16_t oldTypeExtra(const TVuvColumnDef* Def) {
  switch (Def->ColumnType()) {
    case ctFloat:
      return static_cast<std::int16_t>(0xF0 | (scaleOrPrecision(Def) & 0x0F));
    case ctTime:
      return 5;
    case ctEnum:
      return scaleOrPrecision(Def);
    default:
      return 0;
  }
}

String linkedTable(const TVuvColumnDef* Def) {
  const auto* a = dynamic_cast<const TVuvAdlColumnDef*>(Def);
  return a ? a->LinkedTable : String();
}

// The name stored in a level 2 or 3 descriptor: link and relation columns carry their
// linked table in parentheses.
String oldDescriptorName(const TVuvColumnDef* Def) {
  if (isLinkKind(Def->ColumnType())) return Def->Name + u"(" + linkedTable(Def) + u")";
  return Def->Name;
}

int countOf(const TVuvNamedDefs* Defs) { return Defs ? Defs->Count() : 0; }

// The older levels store names and values in the ANSI code page; a text it cannot hold would
// come back with "?" in place of its characters.
bool fitsAnsi(const String& S) { return rtl::ansiToString(rtl::stringToAnsi(S)) == S; }

// The record-id index vector from a key description in field-number or name form:
// levels separated by ",", each an optional "-", a "$n", "${name}" or name, and an
// optional ":length".
bool parseIndexSpec(const String& Spec, const TVuvColumnDefs& Columns, TVuvSortDef& Def) {
  Def.Clear();
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < Spec.size() && Spec[pos] == u' ') ++pos;
  };
  while (true) {
    skipBlanks();
    if (pos >= Spec.size()) break;
    if (Def.LevelCount >= kSortVectorLevels) return false;
    TVuvSortLevel level;
    if (Spec[pos] == u'-') {
      level.Descending = true;
      ++pos;
      skipBlanks();
    }
    int columnNo = 0;
    if (pos < Spec.size() && Spec[pos] == u'$') {
      ++pos;
      if (pos < Spec.size() && Spec[pos] == u'{') {
        const std::size_t end = Spec.find(u'}', pos);
        if (end == String::npos) return false;
        columnNo = Columns.Find(Spec.substr(pos + 1, end - pos - 1)) + 1;
        pos = end + 1;
      } else {
        const std::size_t start = pos;
        while (pos < Spec.size() && Spec[pos] >= u'0' && Spec[pos] <= u'9') columnNo = columnNo * 10 + (Spec[pos++] - u'0');
        if (pos == start) return false;
      }
    } else {
      const std::size_t start = pos;
      while (pos < Spec.size() && Spec[pos] != u',' && Spec[pos] != u':' && Spec[pos] != u' ') ++pos;
      columnNo = Columns.Find(Spec.substr(start, pos - start)) + 1;
    }
    if (columnNo < 1 || columnNo > Columns.Count()) return false;
    const TVuvColumnDef* column = Columns[columnNo - 1];
    level.ColumnNo = static_cast<std::int16_t>(columnNo);
    level.ColumnType = static_cast<std::uint8_t>(column->ColumnType());
    level.Size = column->Size;
    skipBlanks();
    if (pos < Spec.size() && Spec[pos] == u':') {
      ++pos;
      int len = 0;
      const std::size_t start = pos;
      while (pos < Spec.size() && Spec[pos] >= u'0' && Spec[pos] <= u'9') len = len * 10 + (Spec[pos++] - u'0');
      if (pos == start) return false;
      if (level.ColumnType == ctString)
        len += 1;
      else if (level.ColumnType == ctWideString)
        len = (len + 1) * 2;
      level.Size = static_cast<std::int16_t>(len);
    }
    Def.Items[Def.LevelCount++] = level;
    skipBlanks();
    if (pos < Spec.size()) {
      if (Spec[pos] != u',') return false;
      ++pos;
    }
  }
  return true;
}

// The text stored in the password field of levels 2 to 4 for a cryptor.
String passwordFieldText(const ZazCryptor* Cryptor, std::int16_t Level) {
  if (!Cryptor) return String();
  String text;
  switch (Cryptor->EncryptionMethod()) {
    case emProtection:
    case emClassic1:
    case emClassic5:
      text = Cryptor->Password();
      break;
    case emFast:
      text = kFastMarker;
      break;
    case emBlowfish:
      text = kBlowfishMarker;
      break;
    case emRijndael:
      text = kRijndaelMarker;
      break;
    default:
      break;
  }
  if (Level <= 3) text = AnsiUpperCase(text);
  if (text.size() > static_cast<std::size_t>(kPasswordFieldLength)) text.resize(kPasswordFieldLength);
  return text;
}

String verificationText(std::uint16_t RecordSize, std::int16_t ColumnCount) {
  String v(kVerificationLength, u'a');
  for (auto& c : v) c = static_cast<char16_t>(u'a' + Random(26));
  v[7] = static_cast<char16_t>(RecordSize);
  v[31] = static_cast<char16_t>(ColumnCount);
  return v;
}

// ---- The packed header of levels 2 to 4, step by step ------------------------------------
// The writer and the reader below follow the header's order: counts, index names (written by
// the caller), column descriptors, password field, verification text, enumeration values,
// calculations, ranges, constraints and the record-id index.

// Magic, level, collation, counts and capacity.
void writeOldLevelCounts(HeaderWriter& w, std::int16_t level, std::uint16_t recordSize, std::int32_t capacity,
                         const String& collation, std::int16_t columnCount) {
  w.u32(TVuvHeapDataFile::kMagic);
  w.i16(level);
  if (level >= 3) {
    // The built-in collation is stored as an empty field.
    const String stored = LanguageNameToLocale(collation) == 512 ? String() : collation;
    w.shortString(rtl::stringToAnsi(stored), 3);
  }
  w.i32(0);
  w.i16(static_cast<std::int16_t>(recordSize));
  w.i16(columnCount);
  if (level == 4) w.i32(capacity);
}

// The password field and, at level 4, the verification text enciphered with the table's cipher.
void writeOldKeyFields(HeaderWriter& w, std::int16_t level, const ZazCryptor* cryptor, TVuvEncryption* cipher,
                       std::uint16_t recordSize, std::int16_t columnCount) {
  w.shortString(ScrambleAnsiPassword(rtl::stringToAnsi(passwordFieldText(cryptor, level))), kPasswordFieldLength);
  if (level != 4) return;
  const String v = verificationText(recordSize, columnCount);
  std::vector<std::uint8_t> bytes(kVerificationLength * 2);
  std::memcpy(bytes.data(), v.data(), bytes.size());
  if (cipher) cipher->EncryptBlock(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  w.i16(kVerificationLength);
  w.raw(bytes.data(), bytes.size());
}

// The sort vector of the record-id index and the next record id, when the table has one.
void writeOldRecordIdIndex(HeaderWriter& w, const TVuvColumnDefs& columns, std::int32_t nextRecordId) {
  const auto* id = dynamic_cast<const TVuvRecordIdColumnDef*>(columns.FindFirst(ctRecordId));
  if (!id) return;
  TVuvSortDef def;
  parseIndexSpec(id->IndexSpec(), columns, def);
  def.IsUnique = id->UniqueIdInfo();
  std::uint8_t vector[kSortVectorSize];
  def.GetVectorData(vector);
  w.raw(vector, sizeof vector);
  w.i32(nextRecordId);
}

// The descriptor of one column.
void writeOldColumnDescriptor(HeaderWriter& w, std::int16_t level, const TVuvColumnDef* c) {
  const std::int16_t ct = c->ColumnType();
  const std::int16_t storedSize = ct == ctRelation ? 0 : static_cast<std::int16_t>(c->Size - 1);
  if (level == 2) {
    std::uint8_t d[kLevel2Descriptor] = {};
    const AnsiString name = rtl::stringToAnsi(oldDescriptorName(c));
    const std::size_t capacity = isLinkKind(ct) ? kOldLinkNameLength2 : kOldNameLength;
    const std::size_t n = std::min(name.size(), capacity);
    d[2] = static_cast<std::uint8_t>(n);
    std::memcpy(d + 3, name.data(), n);
    d[43] = static_cast<std::uint8_t>(storedSize);
    d[44] = static_cast<std::uint8_t>(oldTypeExtra(c));
    d[45] = static_cast<std::uint8_t>((optionNibble(c->Options) << 4) | (ct & 0x0F));
    w.raw(d, sizeof d);
  } else if (level == 3) {
    std::uint8_t d[kLevel3Descriptor] = {};
    const AnsiString name = rtl::stringToAnsi(oldDescriptorName(c));
    const std::size_t n = std::min<std::size_t>(name.size(), kOldNameLength);
    d[2] = static_cast<std::uint8_t>(n);
    std::memcpy(d + 3, name.data(), n);
    const auto size = static_cast<std::uint16_t>(storedSize);
    const auto extra = static_cast<std::uint16_t>(oldTypeExtra(c));
    std::memcpy(d + 43, &size, 2);
    std::memcpy(d + 45, &extra, 2);
    d[47] = static_cast<std::uint8_t>(ct);
    d[48] = optionNibble(c->Options);
    w.raw(d, sizeof d);
  } else {
    w.ansiText(c->Name);
    w.i16(storedSize);
    w.u8(static_cast<std::uint8_t>(ct));
    w.i32(static_cast<std::int32_t>(c->Options | kOptionsMarker));
    if (isLinkKind(ct))
      w.ansiText(linkedTable(c));
    else if (ct == ctFloat || ct == ctTime || ct == ctEnum)
      w.i16(scaleOrPrecision(c));
  }
}

void writeOldEnumValues(HeaderWriter& w, const TVuvColumnDefs& columns) {
  for (int i = 0; i < columns.Count(); ++i)
    if (columns[i]->ColumnType() == ctEnum)
      for (const String& value : enumValues(columns[i])) w.shortString(rtl::stringToAnsi(value), kEnumValueLength);
}

// Levels 2 and 3: one short string for each calculated column; level 4: a count, then the
// column number and text of each calculation.
void writeOldCalculations(HeaderWriter& w, std::int16_t level, const TVuvColumnDefs& columns) {
  const int columnCount = columns.Count();
  if (level < 4) {
    for (int i = 0; i < columnCount; ++i) {
      const TVuvColumnDef* c = columns[i];
      if ((c->Options & coCalculated) == 0) continue;
      const String src = c->Calculation() ? TVuvServices::GetCalculationDef(c->Calculation(), level) : String();
      w.shortString(rtl::stringToAnsi(src), kOldCalculationLength);
    }
    return;
  }
  std::int16_t count = 0;
  for (int i = 0; i < columnCount; ++i)
    if (columns[i]->Calculation()) ++count;
  w.i16(count);
  for (int i = 0; i < columnCount; ++i) {
    const TVuvColumnDef* c = columns[i];
    if (!c->Calculation()) continue;
    w.i16(static_cast<std::int16_t>(i + 1));
    w.wideText(TVuvServices::GetCalculationDef(c->Calculation(), level));
  }
}

// One range for each column that has one, in column order.
void writeOldRanges(HeaderWriter& w, const TVuvColumnDefs& columns, const TRangeList& ranges) {
  for (int i = 0; i < columns.Count(); ++i) {
    if ((columns[i]->Options & coHasRange) == 0) continue;
    const TRangeBounds* b = ranges.Find(static_cast<std::int16_t>(i + 1));
    w.f64(b ? b->B_von : 0.0);
    w.f64(b ? b->B_bis : 0.0);
  }
}

// Level 4: candidate keys, check constraints and foreign keys, each list after its count.
void writeOldConstraints(HeaderWriter& w, std::int16_t level, const TVuvNamedDefs* KeyDefs,
                         const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* ForeignKeyDefs) {
  w.i16(static_cast<std::int16_t>(countOf(KeyDefs)));
  for (int i = 0; i < countOf(KeyDefs); ++i) {
    const auto* k = dynamic_cast<const TVuvCandidateKeyDef*>(KeyDefs->Items(i));
    w.u8(k->IsPrimaryKey() ? 1 : 0);
    w.ansiText(k->Name());
    w.ansiText(k->ColumnNamesVuv());
  }
  w.i16(static_cast<std::int16_t>(countOf(CheckDefs)));
  for (int i = 0; i < countOf(CheckDefs); ++i) {
    const auto* c = dynamic_cast<const TVuvCheckDef*>(CheckDefs->Items(i));
    w.ansiText(c->Name());
    w.wideText(c->Condition() ? TVuvServices::GetConditionDef(c->Condition(), level) : String());
  }
  w.i16(static_cast<std::int16_t>(countOf(ForeignKeyDefs)));
  for (int i = 0; i < countOf(ForeignKeyDefs); ++i) {
    const auto* f = dynamic_cast<const TVuvForeignKeyDef*>(ForeignKeyDefs->Items(i));
    w.ansiText(f->Name());
    w.ansiText(f->ParentTableName());
    w.wideText(f->ParentColumnNamesVuv());
    w.wideText(f->ColumnNamesVuv());
    w.u8(f->UpdateAction());
    w.u8(f->UpdateAction());
    w.u8(f->DeleteAction());
  }
}

// The fields in front of the index names.
struct OldLevelCounts {
  String Collation;
  std::int32_t RecordCount = 0;
  std::uint16_t RecordSize = 0;
  std::int16_t ColumnCount = 0;
  std::int32_t Capacity = 0;
};

OldLevelCounts readOldLevelCounts(HeaderReader& r, std::int16_t level) {
  OldLevelCounts c;
  c.Collation = level >= 3 ? rtl::ansiToString(r.shortString(3)) : String();
  c.RecordCount = r.i32();
  c.RecordSize = static_cast<std::uint16_t>(r.i16());
  c.ColumnCount = static_cast<std::int16_t>(r.u16() & 0x7FFF);
  c.Capacity = level == 4 ? r.i32() : kOldLevelCapacity;
  if (c.ColumnCount < 1 || c.ColumnCount > TVuvDataFile::kMaxColumns || c.RecordSize == 0 ||
      c.RecordSize > TVuvDataFile::kMaxRecordSize || c.Capacity <= 0 || c.RecordCount < 0)
    throw EVuvEngine(engine::errUnknownTableVersion);
  return c;
}

// One column descriptor; false for a descriptor of the retired types 14 and 15, which is
// passed over.
bool readOldColumnDescriptor(HeaderReader& d, std::int16_t level, OldColumn& c) {
  String stored;
  if (level == 2 || level == 3) {
    std::uint8_t b[kLevel3Descriptor];
    const int n = level == 2 ? kLevel2Descriptor : kLevel3Descriptor;
    d.raw(b, n);
    const std::size_t len = std::min<std::size_t>(b[2], kOldNameLength);
    stored = rtl::ansiToString(std::string_view(reinterpret_cast<const char*>(b + 3), len));
    std::uint32_t nibble = 0;
    if (level == 2) {
      c.Size = static_cast<std::int16_t>(b[43] + 1);
      c.Extra = b[44];
      c.Type = static_cast<std::int16_t>(b[45] & 0x0F);
      nibble = b[45] >> 4;
    } else {
      std::uint16_t size, extra;
      std::memcpy(&size, b + 43, 2);
      std::memcpy(&extra, b + 45, 2);
      c.Size = static_cast<std::int16_t>(size + 1);
      c.Extra = static_cast<std::int16_t>(extra);
      c.Type = b[47];
      nibble = b[48] & 0x0F;
    }
    c.Options = optionsFromNibble(nibble, c.Type, level);
    if (c.Type == ctFloat || c.Type == ctTime || c.Type == ctEnum) c.Extra &= 0x0F;
  } else {
    stored = d.ansiText();
    c.Size = static_cast<std::int16_t>(d.i16() + 1);
    c.Type = d.u8();
    const auto options = static_cast<std::uint32_t>(d.i32());
    // Options written whole carry a marker bit; older ones hold only the nibble.
    c.Options = (options & kOptionsMarker) ? (options & ~kOptionsMarker)
                                           : optionsFromNibble(options & 0x0F, c.Type, level);
    if (isLinkKind(c.Type))
      c.Linked = d.ansiText();
    else if (c.Type == ctFloat || c.Type == ctTime || c.Type == ctEnum)
      c.Extra = static_cast<std::int16_t>(d.i16() & 0x0F);
  }
  if (c.Type == 14 || c.Type == 15) return false;
  if (isLinkKind(c.Type) && level < 4) {
    const std::size_t open = stored.find(u'(');
    const std::size_t close = stored.find(u')', open == String::npos ? 0 : open);
    if (open != String::npos && close != String::npos) c.Linked = stored.substr(open + 1, close - open - 1);
  }
  c.Name = cutOldName(stored);
  if (c.Type == ctTime && (c.Extra < 1 || c.Extra > 4)) c.Extra = 2;
  return true;
}

// ColumnCount descriptors; retired ones are passed over and not counted.
std::vector<OldColumn> readOldColumnDescriptors(HeaderReader& d, std::int16_t level, std::int16_t columnCount) {
  std::vector<OldColumn> columns;
  for (int read = 0; static_cast<int>(columns.size()) < columnCount; ++read) {
    if (read > 2 * TVuvDataFile::kMaxColumns) throw EVuvEngine(engine::errUnknownTableVersion);
    OldColumn c;
    if (!readOldColumnDescriptor(d, level, c)) continue;
    if (c.Name.empty()) c.Name = u"Column" + IntToStr(static_cast<int>(columns.size()) + 1);
    columns.push_back(std::move(c));
  }
  return columns;
}

// The password field and, at level 4, the enciphered verification text.
struct OldKeyFields {
  AnsiString Field;
  std::vector<std::uint8_t> Verification;
};

OldKeyFields readOldKeyFields(HeaderReader& d, std::int16_t level) {
  OldKeyFields k;
  k.Field = ScrambleAnsiPassword(d.shortString(kPasswordFieldLength));
  if (level == 4) {
    if (d.i16() != kVerificationLength) throw EVuvEngine(engine::errInvalidCredentials);
    k.Verification.resize(kVerificationLength * 2);
    d.raw(k.Verification.data(), kVerificationLength * 2);
  }
  return k;
}

void readOldEnumValues(HeaderReader& d, std::vector<OldColumn>& columns) {
  for (OldColumn& c : columns) {
    if (c.Type != ctEnum) continue;
    for (int i = 0; i < c.Extra; ++i) {
      if (i > 0) c.EnumValues += u',';
      c.EnumValues += rtl::ansiToString(d.shortString(kEnumValueLength));
    }
  }
}

void readOldCalculations(HeaderReader& d, std::int16_t level, std::vector<OldColumn>& columns) {
  if (level < 4) {
    for (OldColumn& c : columns)
      if (c.Options & coCalculated) c.Calculation = rtl::ansiToString(d.shortString(kOldCalculationLength));
    return;
  }
  const auto columnCount = static_cast<std::int16_t>(columns.size());
  const std::int16_t n = d.i16();
  if (n < 0 || n > columnCount) throw EVuvEngine(engine::errUnknownTableVersion);
  for (int i = 0; i < n; ++i) {
    const std::int16_t no = d.i16();
    const String text = d.wideText();
    if (no < 1 || no > columnCount) throw EVuvEngine(engine::errUnknownTableVersion);
    columns[static_cast<std::size_t>(no - 1)].Calculation = text;
  }
}

void readOldRanges(HeaderReader& d, const std::vector<OldColumn>& columns, TRangeList& ranges) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if ((columns[i].Options & coHasRange) == 0) continue;
    TRangeBounds b;
    b.B_Nr = static_cast<std::int16_t>(i + 1);
    b.B_von = d.f64();
    b.B_bis = d.f64();
    ranges.Add(b);
  }
}

void readOldConstraints(HeaderReader& d, std::int16_t level, TVuvServices& services, TVuvNamedDefs* KeyDefs,
                        TVuvNamedDefs* CheckDefs, TVuvNamedDefs* ForeignKeyDefs) {
  if (KeyDefs) KeyDefs->Clear();
  const std::int16_t keys = d.i16();
  if (keys < 0) throw EVuvEngine(engine::errUnknownTableVersion);
  for (int i = 0; i < keys; ++i) {
    const bool primary = d.u8() != 0;
    const String name = d.ansiText();
    const String names = d.ansiText();
    if (KeyDefs) KeyDefs->Add(std::make_unique<TVuvCandidateKeyDef>(name, names, primary));
  }
  const std::int16_t checks = d.i16();
  if (checks < 0) throw EVuvEngine(engine::errUnknownTableVersion);
  for (int i = 0; i < checks; ++i) {
    const String name = d.ansiText();
    const String condition = d.wideText();
    if (CheckDefs) CheckDefs->Add(std::make_unique<TVuvCheckDef>(name, services.CreateCondition(condition, level)));
  }
  const std::int16_t foreign = d.i16();
  if (foreign < 0) throw EVuvEngine(engine::errUnknownTableVersion);
  for (int i = 0; i < foreign; ++i) {
    const String name = d.ansiText();
    const String parent = d.ansiText();
    const String parentColumns = d.wideText();
    const String childColumns = d.wideText();
    const auto update = static_cast<TVuvReferentialAction>(d.u8());
    d.u8();  // the update action once more
    const auto del = static_cast<TVuvReferentialAction>(d.u8());
    if (ForeignKeyDefs)
      ForeignKeyDefs->Add(std::make_unique<TVuvForeignKeyDef>(name, childColumns, parent, parentColumns, update, del));
  }
}

// Names that repeat an earlier name get the lowest free "_n".
void renameRepeatedColumns(TVuvColumnDefs& columns) {
  for (int i = 1; i < columns.Count(); ++i) {
    TVuvColumnDef* c = columns[i];
    auto taken = [&](const String& Name) {
      for (int j = 0; j < i; ++j)
        if (CollateCompareNames(columns[j]->Name, Name) == 0) return true;
      return false;
    };
    if (!taken(c->Name)) continue;
    const String base = c->Name;
    for (int n = 2;; ++n) {
      const String suffix = u"_" + IntToStr(n);
      String candidate = base.substr(0, std::min<std::size_t>(base.size(), kOldNameLength - suffix.size())) + suffix;
      if (!taken(candidate)) {
        c->Name = candidate;
        break;
      }
    }
  }
}

}  // namespace

// ---- Value ranges ------------------------------------------------------------------------

void TRangeList::Add(const TRangeBounds& Bounds) {
  auto item = std::make_unique<TRangeListItem>();
  item->RangeBounds = Bounds;
  std::unique_ptr<TRangeListItem>* tail = &FFirst;
  while (*tail) tail = &(*tail)->Next;
  *tail = std::move(item);
}

void TRangeList::Clear() {
  // Unlinks item by item so that a long list is not freed by deep recursion.
  while (FFirst) FFirst = std::move(FFirst->Next);
}

const TRangeBounds* TRangeList::Find(std::int16_t ColumnNo) const {
  for (const TRangeListItem* i = FFirst.get(); i; i = i->Next.get())
    if (i->RangeBounds.B_Nr == ColumnNo) return &i->RangeBounds;
  return nullptr;
}

int TRangeList::Count() const {
  int n = 0;
  for (const TRangeListItem* i = FFirst.get(); i; i = i->Next.get()) ++n;
  return n;
}

// ---- Heap data file ----------------------------------------------------------------------

TVuvHeapDataFile::TVuvHeapDataFile(TVuvServices* Services, std::unique_ptr<TVuvClientStorage> Storage)
    : TVuvDataFile(Services, std::move(Storage)) {}

TVuvHeapDataFile::~TVuvHeapDataFile() = default;

bool TVuvHeapDataFile::IsOpen() { return FStorage && FStorage->IsOpen(); }

std::int64_t TVuvHeapDataFile::StorageSize() {
  return FFileOffset + static_cast<std::int64_t>(FRecordSize) * FFileSize;
}

std::int32_t TVuvHeapDataFile::IndexNameAreaOffset() {
  switch (FLevel) {
    case 2:
      return 14;
    case 3:
      return 18;
    case 4:
      return 22;
    default:
      return 23;
  }
}

std::int32_t TVuvHeapDataFile::IndexNameAreaSize() {
  if (FLevel == 2 || FLevel == 3) return 2 + 15 * kOldSlotSize;
  if (FLevel == 4) return 2 + 50 * kOldSlotSize;
  return 4502;
}

std::int32_t TVuvHeapDataFile::RecordCountOffset() { return FLevel == 2 ? 6 : FLevel == 3 || FLevel == 4 ? 10 : 7; }

std::int32_t TVuvHeapDataFile::NextRecordIdOffset() {
  if (FLevel >= 2 && FLevel <= 4) return static_cast<std::int32_t>(FFileOffset - 4);
  return 15;
}

std::int16_t TVuvHeapDataFile::RecordIdColumnNo(const TVuvColumnDefs* ColumnDefs) const {
  for (int i = 0; ColumnDefs && i < ColumnDefs->Count(); ++i)
    if ((*ColumnDefs)[i]->ColumnType() == ctRecordId) return static_cast<std::int16_t>(i + 1);
  return 0;
}

// ---- Record count ------------------------------------------------------------------------

std::int16_t TVuvHeapDataFile::StoreRecordCount() {
  const std::int32_t count = FFileSize;
  // The count (plain, never enciphered) lies whole on the first page. It goes through the
  // cursor that stays there, so that the file's cursor keeps the page of the records: an
  // append then finds both pages held instead of fetching each of them anew.
  try {
    if (!FCountPage) FCountPage = FStorage->CreatePageSite();
    if (FStorage->PageCount() > 0)
      FCountPage->LoadPage(0);
    else
      FCountPage->InitPage(0);
    FCountPage->CopyFrom(&count, 0, RecordCountOffset(), 4);
  } catch (const Exception&) {
    return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  }
  const std::int64_t end = StorageSize();
  // Setting the page count sets the storage's tiles of the file system, as many as the pages'
  // bytes need: when the storage holds exactly that many already, it would change nothing,
  // and the page manager's lock is not taken for it (nearly every append stays on the last
  // page).
  const auto pages = static_cast<std::int32_t>((end - 1) / FStorage->PageSize() + 1);
  const std::int64_t tile = FStorage->FileSystem()->PageSize();
  if (pages >= 1 && tile > 0 &&
      FStorage->Size() == ((static_cast<std::int64_t>(pages) * FStorage->PageSize() - 1) / tile + 1) * tile)
    return 0;
  try {
    FStorage->SetPageCount(pages);
  } catch (const Exception&) {
    return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  }
  return 0;
}

std::int64_t TVuvHeapDataFile::FileLengthOnDisk() {
  const std::int64_t cached = FStorage->Size();
  ZazFileSystem* fs = FileSystem();
  std::int64_t length = cached;
  // The handle the storage keeps open tells the length of its file: no second opening by
  // name (seven calls of the sharing protocol and a close) for a question of one call.
  std::int32_t own = -1;
  if (FStorage->IsOpen()) {
    TVuvPageManager* cache = FStorage->PageManager();
    std::lock_guard<TVuvCacheLock> lock(cache->CriticalSection());
    if (const TVuvStorage* s = cache->Storage(FStorage->StorageHdl())) own = s->FFileHdl;
  }
  const std::int32_t handle =
      ZazFileSystem::IsValidHandle(own) ? -1 : fs->OpenFile(FStorage->Name(), os::fmOpenRead | os::fmShareDenyNone);
  if (ZazFileSystem::IsValidHandle(own)) {
    try {
      length = fs->GetFileSize(own);
    } catch (const Exception&) {
      length = cached;
    }
  } else if (handle >= 0) {
    try {
      length = fs->GetFileSize(handle);
    } catch (const Exception&) {
      // The size cannot be read: the cached length stands, as when the file cannot be opened.
      length = cached;
    }
    fs->CloseFile(handle);
  } else {
    // A file this session holds exclusively cannot be opened a second time; its directory
    // entry tells the length as well.
    ZazFindFileRec entry;
    if (fs->FindFirstFile(FStorage->Name(), 0, entry) && (entry.Attr & os::faDirectory) == 0) length = entry.Size;
    fs->FindFileClose(entry);
  }
  if (length < 0) length = cached;  // a size that could not be read
  // Pages appended through the cache and not yet written count as well.
  const std::int64_t tile = fs->PageSize();
  if (tile > 0 && cached > (length + tile - 1) / tile * tile) return cached;
  return length;
}

void TVuvHeapDataFile::RepairShortFile(bool ReadOnly) {
  if (FRecordSize == 0) return;
  const std::int64_t length = FileLengthOnDisk();
  if (StorageSize() <= length) return;
  const std::int64_t fit = length > FFileOffset ? (length - FFileOffset) / FRecordSize : 0;
  FFileSize = static_cast<std::int32_t>(fit);
  // A file opened for reading only is left as it is: the lower count lives in memory.
  if (!ReadOnly && StoreRecordCount() < 0) RaiseEngineError(engine::errWriteFile, FStorage->Name());
}

std::int16_t TVuvHeapDataFile::Clear() {
  if (!IsOpen()) return reportNotOpen(true);
  FFileSize = 0;
  return StoreRecordCount();
}

void TVuvHeapDataFile::Invalidate() {
  // A file that is not open has nothing to re-read.
  if (!IsOpen()) return;
  FStorage->Invalidate();
  std::int32_t count = 0;
  if (ReadBytes(&count, 4, false, RecordCountOffset()) == 0) FFileSize = count;
}

// ---- Navigation and records --------------------------------------------------------------

// A closed file keeps its last count; its record numbers are not answered.
std::int32_t TVuvHeapDataFile::GetFirstRecordNo() {
  if (!IsOpen()) return reportNotOpen(false);
  return FFileSize > 0 ? 1 : kNoRecord;
}
std::int32_t TVuvHeapDataFile::GetLastRecordNo() {
  if (!IsOpen()) return reportNotOpen(false);
  return FFileSize > 0 ? FFileSize : kNoRecord;
}
std::int32_t TVuvHeapDataFile::GetNextRecordNo(std::int32_t RecNo) {
  // This class's own test, without the virtual call (a walk's step asks once per record).
  if (!TVuvHeapDataFile::IsOpen()) return reportNotOpen(false);
  return RecNo >= 0 && RecNo < FFileSize ? RecNo + 1 : kNoRecord;
}
std::int32_t TVuvHeapDataFile::GetPrevRecordNo(std::int32_t RecNo) {
  if (!IsOpen()) return reportNotOpen(false);
  return RecNo >= 2 ? RecNo - 1 : kNoRecord;
}

// Inlined into the record read of a walk, which asks it once per record.
[[gnu::always_inline]] inline const std::uint8_t* TVuvHeapDataFile::heldRecordBytes(std::int64_t Position) {
  // A record on the page the file's cursor stands on (the next one of a walk, nearly always)
  // is read from the entry the cursor holds, without positioning it again. The entry was
  // confirmed for that page when the cursor was put there, and a held entry keeps its tile;
  // one made obsolete (the storage closed or its cache dropped) or of another opening of the
  // storage is not used: the general way fetches the page anew.
  TVuvStoragePageSite* page = FPage.get();
  if (page == nullptr || page->PageNo() < 0 || FRecordSize == 0 || Position < 0) return nullptr;
  const TVuvStoragePage* entry = page->StorageTile();
  if (entry == nullptr || entry->FClientHdl == -1 || entry->FStorageHdl != FStorage->StorageHdl()) return nullptr;
  const auto pageSize = static_cast<std::uint32_t>(FStorage->PageSize());
  if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0) return nullptr;
  const auto offset = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Position) & (pageSize - 1));
  if ((Position >> std::countr_zero(pageSize)) != page->PageNo() || offset + FRecordSize > pageSize) return nullptr;
  return page->GetAddress(static_cast<std::int32_t>(offset));
}

std::int16_t TVuvHeapDataFile::ReadRecord(std::int32_t RecNo, void* Buffer) {
  if (!TVuvHeapDataFile::IsOpen()) return reportNotOpen(false);
  if (RecNo < 1 || RecNo > FFileSize) return ReportError(engine::errRecordNotFound);
  const std::int64_t position = FFileOffset + static_cast<std::int64_t>(RecNo - 1) * FRecordSize;
  if (const std::uint8_t* held = heldRecordBytes(position)) {
    std::memcpy(Buffer, held, FRecordSize);
    if (TVuvEncryption* cipher = Cipher()) cipher->DecryptBlock(Buffer, FRecordSize);
    return 0;
  }
  return ReadBytes(Buffer, FRecordSize, true, position);
}

const std::uint8_t* TVuvHeapDataFile::RecordsInPlace(std::int32_t RecNo, std::int32_t& First, std::int32_t& Last) {
  if (RecNo < 1 || RecNo > FFileSize || !IsOpen()) return nullptr;
  // The page holds the records as they are only when the cipher leaves bytes alone (a table
  // without encryption, or one protected by a password only).
  if (const TVuvEncryption* cipher = Cipher(); cipher != nullptr && typeid(*cipher) != typeid(TVuvNoEncryption))
    return nullptr;
  const std::int64_t size = FRecordSize;
  const std::int64_t position = FFileOffset + (RecNo - 1) * size;
  const std::uint8_t* record = heldRecordBytes(position);
  if (record == nullptr) return nullptr;
  // heldRecordBytes answers only for a page size of a power of two.
  const std::int64_t pageSize = FStorage->PageSize();
  const std::int64_t pageStart = position & ~(pageSize - 1);
  const std::int64_t first = std::max<std::int64_t>(1, (pageStart - FFileOffset + size - 1) / size + 1);
  const std::int64_t last = std::min<std::int64_t>(FFileSize, (pageStart + pageSize - size - FFileOffset) / size + 1);
  First = static_cast<std::int32_t>(first);
  Last = static_cast<std::int32_t>(last);
  return record - (RecNo - first) * size;
}

std::int16_t TVuvHeapDataFile::WriteRecord(std::int32_t RecNo, void* Buffer) {
  if (!IsOpen()) return reportNotOpen(true);
  if (RecNo < 1) return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  if (WriteBytes(Buffer, FRecordSize, true, FFileOffset + static_cast<std::int64_t>(RecNo - 1) * FRecordSize) < 0)
    return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  return 0;
}

std::int32_t TVuvHeapDataFile::InsertRecord(void* RecBuffer) {
  if (!IsOpen()) return reportNotOpen(true);
  if (!CanAppend()) return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  const std::int32_t recNo = FFileSize + 1;
  if (std::int16_t r = WriteRecord(recNo, RecBuffer); r < 0) return r;
  FFileSize = recNo;
  if (std::int16_t r = StoreRecordCount(); r < 0) {
    FFileSize = recNo - 1;
    return r;
  }
  return recNo;
}

std::int16_t TVuvHeapDataFile::DeleteRecord(std::int32_t /*RecNo*/) {
  if (!IsOpen()) return reportNotOpen(true);
  if (FFileSize <= 0) return ReportError(engine::errRecordNotFound);
  --FFileSize;
  return StoreRecordCount();
}

// ---- Index names -------------------------------------------------------------------------

std::vector<std::uint8_t> TVuvHeapDataFile::OldIndexNameArea() const {
  HeaderWriter w;
  w.i16(static_cast<std::int16_t>(FIndexNames.Count()));
  for (int i = 0; i < FIndexNames.Count(); ++i) w.shortString(rtl::stringToAnsi(FIndexNames[i]), kOldSlotSize - 1);
  return w.bytes();
}

std::int16_t TVuvHeapDataFile::ReadIndexNames() {
  if (FLevel >= 5) return ReadIndexNameArea();
  FIndexNames.Clear();
  std::vector<std::uint8_t> area(static_cast<std::size_t>(IndexNameAreaSize()));
  if (std::int16_t r = ReadBytes(area.data(), IndexNameAreaSize(), false, IndexNameAreaOffset()); r < 0) return r;
  std::int16_t count;
  std::memcpy(&count, area.data(), 2);
  if (count < 0 || count > MaxOldIndexNames()) return ReportError(engine::errUnknownTableVersion);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* slot = area.data() + 2 + static_cast<std::size_t>(kOldSlotSize) * i;
    const std::size_t n = std::min<std::size_t>(slot[0], kOldSlotSize - 1);
    FIndexNames.Add(rtl::ansiToString(std::string_view(reinterpret_cast<const char*>(slot + 1), n)));
  }
  return 0;
}

std::int16_t TVuvHeapDataFile::WriteIndexNames() {
  if (FLevel >= 5) return WriteIndexNameArea();
  // Names that do not fit the slots are refused whole: a cut name would name another file.
  if (FIndexNames.Count() > MaxOldIndexNames()) return ReportError(engine::errTooManyIndexes);
  for (int i = 0; i < FIndexNames.Count(); ++i)
    if (rtl::stringToAnsi(FIndexNames[i]).size() > static_cast<std::size_t>(kOldSlotSize - 1) ||
        !fitsAnsi(FIndexNames[i]))
      return ReportError(engine::errInvalidTableOrIndexName, {FormatArg(FIndexNames[i])});
  std::vector<std::uint8_t> area = OldIndexNameArea();
  if (WriteBytes(area.data(), static_cast<std::int32_t>(area.size()), false, IndexNameAreaOffset()) < 0)
    return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  return 0;
}

void TVuvHeapDataFile::DeleteIndexName(TVuvIndexNo IndexNo) {
  if (IndexNo >= 1 && IndexNo <= FIndexNames.Count()) FIndexNames.Delete(IndexNo - 1);
}

// ---- Close -------------------------------------------------------------------------------

std::int16_t TVuvHeapDataFile::Close() {
  FBerList.Clear();
  FCountPage.reset();
  return TVuvDataFile::Close();
}

// ---- Creation ----------------------------------------------------------------------------

std::int16_t TVuvHeapDataFile::CheckOldLevelDefinition(std::int16_t Level, ZazCryptor* Cryptor,
                                                       const String& CollationName,
                                                       const TVuvColumnDefs* ColumnDefs,
                                                       const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* KeyDefs,
                                                       const TVuvNamedDefs* ForeignKeyDefs) {
  const String file = FStorage->Name();
  auto refuse = [&](const char16_t* What) {
    return ReportError(engine::errFeatureNotSupportedByLevel, {FormatArg(file), FormatArg(String(What))});
  };
  if (Level >= 3 && !CollationName.empty() && LanguageNameToLocale(CollationName) != 512 &&
      rtl::stringToAnsi(CollationName).size() > 3)
    return refuse(u"Collation");
  if (!ColumnDefs || ColumnDefs->Count() < 1 || ColumnDefs->Count() > kMaxColumns)
    return ReportError(engine::errUnknownTableVersion);
  if (Level < 4 && (countOf(CheckDefs) > 0 || countOf(KeyDefs) > 0 || countOf(ForeignKeyDefs) > 0))
    return refuse(u"Constraints");
  for (int i = 0; i < countOf(ForeignKeyDefs); ++i) {
    const auto* f = dynamic_cast<const TVuvForeignKeyDef*>(ForeignKeyDefs->Items(i));
    if (f && !fitsAnsi(f->ParentTableName()))
      return ReportError(engine::errInvalidTableOrIndexName, {FormatArg(f->ParentTableName())});
  }
  if (Cryptor && Cryptor->EncryptionMethod() == emClassic1 && !Cryptor->CanBeClassic())
    return ReportError(engine::errInvalidPassword);
  if (Cryptor && Cryptor->EncryptionMethod() == emClassic1 && passwordFieldText(Cryptor, Level).empty())
    return ReportError(engine::errInvalidPassword);
  for (int i = 0; i < ColumnDefs->Count(); ++i) {
    const TVuvColumnDef* c = (*ColumnDefs)[i];
    const std::int16_t ct = c->ColumnType();
    if (Level == 2 && ct > 15) return refuse(u"Data type");
    if (c->Name.empty() || cutOldName(c->Name) != c->Name)
      return ReportError(engine::errInvalidTableOrIndexName, {FormatArg(c->Name)});
    const std::size_t nameLength = rtl::stringToAnsi(Level == 4 ? c->Name : oldDescriptorName(c)).size();
    if (Level < 4 && nameLength > static_cast<std::size_t>(Level == 2 && isLinkKind(ct) ? kOldLinkNameLength2
                                                                                          : kOldNameLength))
      return ReportError(engine::errInvalidTableOrIndexName, {FormatArg(c->Name)});
    if (isLinkKind(ct) && !fitsAnsi(linkedTable(c)))
      return ReportError(engine::errInvalidTableOrIndexName, {FormatArg(linkedTable(c))});
    if (Level == 2 && c->Size > 256) return refuse(u"String length");
    if (const auto* t = dynamic_cast<const TVuvTextColumnDef*>(c))
      if (!t->CollationName().empty() && !SameText(t->CollationName(), CollationName)) return refuse(u"Collation");
    if (ct == ctFloat && scaleOrPrecision(c) > 15) return refuse(u"Scale");
    if (ct == ctTime && Level < 4 && scaleOrPrecision(c) > 2) return refuse(u"Time precision");
    if (ct == ctEnum) {
      const auto values = enumValues(c);
      if (values.size() > static_cast<std::size_t>(kMaxEnumValues)) return refuse(u"Enumeration values");
      for (const String& v : values)
        if (rtl::stringToAnsi(v).size() > static_cast<std::size_t>(kEnumValueLength) ||
            v.find(u',') != String::npos || !fitsAnsi(v))
          return refuse(u"Enumeration value");
    }
    if (c->Calculation()) {
      const String src = TVuvServices::GetCalculationDef(c->Calculation(), Level);
      if (Level < 4 && (c->Options & coCalculated) == 0) return refuse(u"Default value");
      if (Level < 4 && rtl::stringToAnsi(src).size() > static_cast<std::size_t>(kOldCalculationLength))
        return refuse(u"Calculation length");
    }
    if (ct == ctRecordId) {
      const auto* id = dynamic_cast<const TVuvRecordIdColumnDef*>(c);
      TVuvSortDef def;
      if (id && !id->IndexSpec().empty() && !parseIndexSpec(id->IndexSpec(), *ColumnDefs, def))
        return refuse(u"Record id index");
    }
  }
  return 0;
}

std::int16_t TVuvHeapDataFile::NewFile(std::int16_t Level, ZazCryptor* Cryptor, std::int32_t Capacity,
                                       const String& CollationName, const TVuvNamedDefs* /*Types*/,
                                       const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                                       const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) {
  const String file = FStorage->Name();
  // The column list is required at every level: the header is written from it.
  if (!ColumnDefs) return ReportError(engine::errUnknownTableVersion);
  // Level 1 files are not written (their layout overlaps the magic).
  if (Level < 2 || Level > 6)
    return ReportError(engine::errFeatureNotSupportedByLevel, {FormatArg(file), FormatArg(String(u"Level"))});
  const ZazEncryptionMethod method = Cryptor ? Cryptor->EncryptionMethod() : emNone;
  if (Level <= 3 && method != emNone && method != emProtection && method != emClassic1)
    return ReportError(engine::errFeatureNotSupportedByLevel,
                       {FormatArg(file), FormatArg(String(u"Strong encryption"))});
  if (Level >= 4 && (method == emClassic1 || method == emClassic5))
    return ReportError(engine::errFeatureNotSupportedByLevel,
                       {FormatArg(file), FormatArg(String(u"Classic encryption"))});
  if (Cryptor && !Cryptor->Encryption() && !Cryptor->Initialize()) return ReportError(engine::errInvalidPassword);
  if (Level <= 4) {
    if (std::int16_t r = CheckOldLevelDefinition(Level, Cryptor, CollationName, ColumnDefs, CheckDefs, KeyDefs,
                                                 ForeignKeyDefs);
        r < 0)
      return r;
  }
  const auto* idColumn = dynamic_cast<const TVuvRecordIdColumnDef*>(ColumnDefs->FindFirst(ctRecordId));
  // A negative start value would be stored as a counter that no open accepts.
  if (idColumn && !IsValidNextRecordId(idColumn->StartValue))
    return ReportError(engine::errValueOutOfRange, {FormatArg(file)});
  if (std::int16_t r = CreateNewStorage(); r < 0) return r;
  FLevel = Level;
  FCryptor = Cryptor;
  FReadOnly = false;
  FFileSize = 0;
  FIndexNames.Clear();
  FNextRecordId = idColumn ? idColumn->StartValue : 0;
  try {
    if (Level >= 5)
      WriteNewLevelHeader(Capacity, CollationName, ColumnDefs, CheckDefs, KeyDefs, ForeignKeyDefs);
    else
      WriteOldLevelHeader(Capacity, CollationName, ColumnDefs, CheckDefs, KeyDefs, ForeignKeyDefs);
    if (StoreRecordCount() < 0) RaiseEngineError(engine::errWriteFile, u"Internal file creation error");
    FStorage->Flush();
  } catch (const Exception& e) {
    const auto* engine = dynamic_cast<const EVuvEngine*>(&e);
    try {
      FStorage->Undo();
    } catch (const EVuvPageManager&) {
      // The file goes all the same: its modified pages are dropped, its size is not needed.
    }
    FCountPage.reset();
    FPage.reset();
    FStorage->Close();
    FileSystem()->DeleteFile(file);
    FLevel = -1;
    if (engine) return FServices->SetLastError(*engine);
    return ReportError(engine::errWriteFile, {FormatArg(file)});
  }
  return 0;
}

void TVuvHeapDataFile::WriteNewLevelHeader(std::int32_t Capacity, const String& CollationName,
                                           const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                                           const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) {
  HeaderWriter w;
  w.u32(kMagic);
  w.i16(FLevel);
  w.u8(EncryptionMethodToVuv(FCryptor ? FCryptor->EncryptionMethod() : emNone));
  w.i32(0);  // record count
  w.i32(0);
  w.i32(FNextRecordId);
  w.i32(0);
  if (WriteBytes(w.bytes().data(), static_cast<std::int32_t>(w.size()), false, 0) < 0)
    RaiseEngineError(engine::errWriteFile, u"Internal file creation error");
  if (WriteIndexNameArea() < 0) RaiseEngineError(engine::errWriteFile, u"Internal file creation error");
  std::int64_t position = kDefinitionBlockPosition;
  // User type definitions are not kept in heap files.
  WriteTableDefinition(position, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, nullptr, CollationName);
  FFileOffset = position;
}

void TVuvHeapDataFile::WriteOldLevelHeader(std::int32_t Capacity, const String& CollationName,
                                           const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                                           const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) {
  const std::int16_t level = FLevel;
  FRecordSize = static_cast<std::uint16_t>(ColumnDefs->RecordSize());
  const auto columnCount = static_cast<std::int16_t>(ColumnDefs->Count());
  HeaderWriter w;
  writeOldLevelCounts(w, level, FRecordSize, Capacity, CollationName, columnCount);
  std::vector<std::uint8_t> area = OldIndexNameArea();
  area.resize(static_cast<std::size_t>(IndexNameAreaSize()), 0);
  w.raw(area.data(), area.size());
  for (int i = 0; i < columnCount; ++i) writeOldColumnDescriptor(w, level, (*ColumnDefs)[i]);
  writeOldKeyFields(w, level, FCryptor, Cipher(), FRecordSize, columnCount);
  writeOldEnumValues(w, *ColumnDefs);
  writeOldCalculations(w, level, *ColumnDefs);
  writeOldRanges(w, *ColumnDefs, FBerList);
  if (level == 4) writeOldConstraints(w, level, KeyDefs, CheckDefs, ForeignKeyDefs);
  writeOldRecordIdIndex(w, *ColumnDefs, FNextRecordId);

  if (!w.fits())
    throw EVuvEngine(engine::errFeatureNotSupportedByLevel,
                     {FormatArg(FStorage->Name()), FormatArg(String(u"Text length"))});
  if (WriteBytes(w.bytes().data(), static_cast<std::int32_t>(w.size()), false, 0) < 0)
    RaiseEngineError(engine::errWriteFile, u"Internal file creation error");
  FFileOffset = static_cast<std::int64_t>(w.size());
}

// ---- Opening -----------------------------------------------------------------------------

std::int16_t TVuvHeapDataFile::Open(bool ReadOnly, bool Exclusive, ZazCryptor* Cryptor, std::int32_t& Capacity,
                                    String& CollationName, TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs,
                                    TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs, TVuvNamedDefs* ForeignKeyDefs) {
  try {
    FStorage->SetPageSize(kHeapPageSize);
    FStorage->Open(ReadOnly, Exclusive);
    FPage = FStorage->CreatePageSite();
    FReadOnly = ReadOnly;
    FCryptor = Cryptor;
    FBerList.Clear();
    std::uint8_t head[6] = {};
    CheckNonCritical(ReadBytes(head, 6, false, 0));
    std::uint32_t magic;
    std::int16_t level;
    std::memcpy(&magic, head, 4);
    std::memcpy(&level, head + 4, 2);
    // Level 1 files (and files of any other kind) are old tables that must be upgraded.
    if (magic != kMagic || level == 1) throw EVuvEngine(engine::errOldTableVersion);
    if (level > 6 || level < 1) throw EVuvEngine(engine::errUnknownTableVersion);
    FLevel = level;
    if (level >= 5)
      OpenNewLevels(Cryptor, Capacity, CollationName, Types, ColumnDefs, CheckDefs, KeyDefs, ForeignKeyDefs);
    else
      OpenOldLevels(Cryptor, Capacity, CollationName, ColumnDefs, CheckDefs, KeyDefs, ForeignKeyDefs);
    RepairShortFile(ReadOnly);
  } catch (...) {
    FBerList.Clear();
    FIndexNames.Clear();
    FCountPage.reset();
    FPage.reset();
    FStorage->Close();
    FLevel = -1;
    clearDefinitionLists(Types, ColumnDefs, CheckDefs, KeyDefs, ForeignKeyDefs);
    throw;
  }
  return 0;
}

void TVuvHeapDataFile::OpenNewLevels(ZazCryptor* Cryptor, std::int32_t& Capacity, String& CollationName,
                                     TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs, TVuvNamedDefs* CheckDefs,
                                     TVuvNamedDefs* KeyDefs, TVuvNamedDefs* ForeignKeyDefs) {
  std::uint8_t head[23 - 6];
  CheckNonCritical(ReadBytes(head, sizeof head, false, 6));
  const ZazEncryptionMethod method = EncryptionMethodFromVuv(head[0]);
  if (Cryptor) {
    Cryptor->Reset();
    Cryptor->SetEncryptionMethod(method);
    if (!Cryptor->Initialize()) throw EVuvEngine(engine::errInvalidCredentials);
  } else if (method != emNone) {
    throw EVuvEngine(engine::errInvalidCredentials);
  }
  std::int32_t count, nextId;
  std::memcpy(&count, head + 1, 4);
  std::memcpy(&nextId, head + 9, 4);
  if (count < 0 || !IsValidNextRecordId(nextId)) throw EVuvEngine(engine::errUnknownTableVersion);
  FFileSize = count;
  FNextRecordId = nextId;
  CheckNonCritical(ReadIndexNameArea());
  std::int64_t position = kDefinitionBlockPosition;
  ReadTableDefinition(position, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, Types, CollationName);
  FFileOffset = position;
}

void TVuvHeapDataFile::OpenOldLevels(ZazCryptor* Cryptor, std::int32_t& Capacity, String& CollationName,
                                     TVuvColumnDefs* ColumnDefs, TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs,
                                     TVuvNamedDefs* ForeignKeyDefs) {
  const std::int16_t level = FLevel;
  auto read = [this](void* P, std::int32_t N, std::int64_t Pos) { CheckNonCritical(ReadBytes(P, N, false, Pos)); };

  // a. Collation, counts, sizes and capacity.
  HeaderReader r(read, 6, FileLengthOnDisk());
  const OldLevelCounts counts = readOldLevelCounts(r, level);
  CollationName = counts.Collation;
  FRecordSize = counts.RecordSize;
  Capacity = counts.Capacity;
  FFileSize = counts.RecordCount;

  // b. Index names, then the column descriptors.
  CheckNonCritical(ReadIndexNames());
  HeaderReader d(read, IndexNameAreaOffset() + IndexNameAreaSize(), FileLengthOnDisk());
  std::vector<OldColumn> columns = readOldColumnDescriptors(d, level, counts.ColumnCount);

  // d. Password field, verification text, enumerations, calculations, ranges, constraints
  // and the record-id index.
  OldKeyFields key = readOldKeyFields(d, level);
  readOldEnumValues(d, columns);
  readOldCalculations(d, level, columns);
  readOldRanges(d, columns, FBerList);
  if (level == 4) readOldConstraints(d, level, *FServices, KeyDefs, CheckDefs, ForeignKeyDefs);
  bool hasRecordId = false;
  for (const OldColumn& c : columns) hasRecordId = hasRecordId || c.Type == ctRecordId;
  std::uint8_t vector[kSortVectorSize] = {};
  FNextRecordId = 0;
  if (hasRecordId) {
    d.raw(vector, kSortVectorSize);
    FNextRecordId = d.i32();
    if (!IsValidNextRecordId(FNextRecordId)) throw EVuvEngine(engine::errUnknownTableVersion);
  }
  FFileOffset = d.position();

  // c. The columns are built and must match the stored count and record size.
  for (const OldColumn& c : columns) {
    const String text = c.Type == ctEnum ? c.EnumValues : c.Linked;
    auto def = MakeColumnDef(c.Name, c.Type, CollationName, level, text, c.Options, c.Extra, c.Size);
    if (!def) throw EVuvEngine(engine::errUnknownTableVersion);
    if (!c.Calculation.empty()) def->SetCalculation(FServices->CreateCalculation(c.Calculation, level));
    AddColumnDef(*ColumnDefs, std::move(def));
  }
  if (ColumnDefs->Count() != counts.ColumnCount || ColumnDefs->RecordSize() != FRecordSize)
    throw EVuvEngine(engine::errUnknownTableVersion);
  if (hasRecordId) {
    auto* id = dynamic_cast<TVuvRecordIdColumnDef*>(ColumnDefs->FindFirst(ctRecordId));
    TVuvSortDef def;
    def.SetVectorData(vector, nullptr, level);
    if (id && def.LevelCount > 0) id->SetIndexSpec(def.CalcSpecification(*ColumnDefs, false, true, 1, false));
  }

  // f. Names that repeat an earlier name get the lowest free "_n".
  renameRepeatedColumns(*ColumnDefs);

  // g. The cipher follows from the password field (a wrong key, like every failure of Open,
  // leaves no column behind).
  checkOldLevelKey(Cryptor, key.Field, key.Verification, counts.ColumnCount);
}

void TVuvHeapDataFile::checkOldLevelKey(ZazCryptor* Cryptor, const AnsiString& field,
                                        std::vector<std::uint8_t>& verification, std::int16_t columnCount) {
  const std::int16_t level = FLevel;
  const String text = rtl::ansiToString(field);
  ZazEncryptionMethod method;
  String expected;
  if (text.empty()) {
    method = emNone;
  } else if (SameText(text, kFastMarker) && level == 4) {
    method = emFast;
  } else if (SameText(text, kBlowfishMarker) && level == 4) {
    method = emBlowfish;
  } else if (SameText(text, kRijndaelMarker) && level == 4) {
    method = emRijndael;
  } else if (level == 4 || !Cryptor || !Cryptor->CanBeClassic()) {
    method = emProtection;
  } else {
    method = emClassic1;
  }
  if (!Cryptor) {
    if (method != emNone) throw EVuvEngine(engine::errInvalidCredentials);
  } else {
    Cryptor->Reset();
    Cryptor->SetEncryptionMethod(method);
    if (method == emProtection || method == emClassic1) {
      auto storedForm = [&] {
        String password;
        try {
          password = Cryptor->Password();
        } catch (const Exception&) {
          throw EVuvEngine(engine::errInvalidCredentials);
        }
        return level <= 3 ? AnsiUpperCase(password) : password;
      };
      String password = storedForm();
      if (password != text && method == emClassic1) {
        // A protection key may hold ";" too: its field then holds the whole key.
        method = emProtection;
        Cryptor->SetEncryptionMethod(method);
        password = storedForm();
      }
      if (password != text) throw EVuvEngine(engine::errInvalidCredentials);
    }
    if (!Cryptor->Initialize()) throw EVuvEngine(engine::errInvalidCredentials);
  }
  if (level == 4) {
    if (TVuvEncryption* cipher = Cipher())
      cipher->DecryptBlock(verification.data(), static_cast<std::int32_t>(verification.size()));
    char16_t c7, c31;
    std::memcpy(&c7, verification.data() + 7 * 2, 2);
    std::memcpy(&c31, verification.data() + 31 * 2, 2);
    if (c7 != FRecordSize || c31 != static_cast<char16_t>(columnCount)) throw EVuvEngine(engine::errInvalidCredentials);
  }
}
