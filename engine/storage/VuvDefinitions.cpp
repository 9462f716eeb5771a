/*
 * Builds, copies, streams and compares the parts of a table's structure: columns, index
 * definitions and constraints. A column's type and options determine its stored size, and the
 * column list turns those sizes into record positions, so a change of size has to be followed by a
 * recalculation of positions. Index levels refer to columns by 1-based number and repeat their
 * type and size, from which key lengths, textual specifications and a fixed 50-byte vector are
 * derived. Copies clone the expressions they own but share the data type objects. Key and foreign
 * key definitions hold column names and render them either plain or in the "${name}" syntax.
 */
#include "engine/storage/VuvDefinitions.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValueErrors.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazMemory.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlCast.h"

namespace {

// Both limits make the largest text column just fit a 16-bit Size: 32764 characters + 2 length
// bytes + 1 assigned byte = 32767, and 2 * 16382 + 2 + 1 = 32767.
constexpr std::int32_t kMaxAnsiColumnLength = 32764;
constexpr std::int32_t kMaxWideColumnLength = 16382;

// Columns of these types take 4 bytes in the record whatever the length of their content, and the
// code below gives them no assigned byte.
bool isBlobKind(std::int16_t ct) { return ct == ctMemo || ct == ctBlob || ct == ctWideMemo; }

// The data type as a string type, else null; a text column's type is one of the two string
// classes, told by its type information before a cast searches the class tree.
const TVuvStringType* stringTypeOf(const TVuvDataType* Type) {
  return rtl::castByClass<const TVuvStringType>(Type);
}

void writeInt32(TStream& S, std::int32_t V) {
  std::uint8_t b[4];
  ZazMemory::WriteInt32(b, 0, V);
  S.WriteBuffer(b, 4);
}
void writeInt16(TStream& S, std::int16_t V) {
  std::uint8_t b[2];
  ZazMemory::WriteInt16(b, 0, V);
  S.WriteBuffer(b, 2);
}
std::int32_t readInt32(TStream& S) {
  std::uint8_t b[4];
  S.ReadBuffer(b, 4);
  return ZazMemory::ReadInt32(b, 0);
}
std::int16_t readInt16(TStream& S) {
  std::uint8_t b[2];
  S.ReadBuffer(b, 2);
  return ZazMemory::ReadInt16(b, 0);
}
// The stream form is a 32-bit count of characters, then two bytes for each: "AB" takes 4 + 4 = 8
// bytes, an empty text just the 4 bytes of its count.
void writeText(TStream& S, const String& T) {
  writeInt32(S, static_cast<std::int32_t>(T.size()));
  std::vector<std::uint8_t> b(T.size() * 2);
  for (size_t i = 0; i < T.size(); ++i) ZazMemory::WriteInt16(b.data(), static_cast<int>(2 * i), static_cast<std::int16_t>(T[i]));
  if (!b.empty()) S.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}
String readText(TStream& S) {
  std::int32_t n = readInt32(S);
  // Checked before the buffer is allocated, so a damaged count raises a read error instead of
  // asking for a huge block; up to 16,777,216 characters pass.
  if (n < 0 || n > 1 << 24) throw EReadError(u"Stream read error");
  std::vector<std::uint8_t> b(static_cast<size_t>(n) * 2);
  if (n > 0) S.ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
  String T(static_cast<size_t>(n), u'\0');
  for (std::int32_t i = 0; i < n; ++i) T[static_cast<size_t>(i)] = static_cast<std::uint16_t>(ZazMemory::ReadInt16(b.data(), 2 * i));
  return T;
}

// Takes off a single leading "$", so "$$A" becomes "$A".
String stripDollar(const String& S) { return (!S.empty() && S[0] == u'$') ? S.substr(1) : S; }

String joinStripped(const TStringList& L) {
  String r;
  for (int i = 0; i < L.Count(); ++i) {
    if (i > 0) r += u',';
    r += stripDollar(L[i]);
  }
  return r;
}

// Names as items of an index description: "${name}" each, without a "$" or braces they had.
String indexDescriptionList(const TStringList& L) {
  String r;
  for (int i = 0; i < L.Count(); ++i) {
    String name = stripDollar(L[i]);
    // Runs after the "$" is gone, so "Name", "$Name", "{Name}" and "${Name}" all end up as
    // "${Name}". Braces are removed just as a pair; a name with one of them keeps it.
    if (name.size() >= 2 && name.front() == u'{' && name.back() == u'}') name = name.substr(1, name.size() - 2);
    if (i > 0) r += u',';
    r += u"${" + name + u"}";
  }
  return r;
}

}  // namespace

// ---- Named definitions ------------------------------------------------------------------

int TVuvNamedDefs::FindByName(const String& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (CollateCompareNames(GetNamedDef(i)->Name(), Name) == 0) return i;
  return -1;
}

void TVuvNamedDefs::DeleteByName(const String& Name) {
  // Removes the first match alone; a name that is not found leaves the list as it was.
  int i = FindByName(Name);
  if (i >= 0) Delete(i);
}

std::unique_ptr<TVuvNamedDef> TVuvTypeDef::Clone() const {
  return std::make_unique<TVuvTypeDef>(FName, FTypeCode, FSuperTypeCode);
}

// ---- Column definitions -----------------------------------------------------------------

std::int16_t TVuvColumnDef::BaseSize(const TVuvDataType* DataType) {
  // The general rule for the stored size. The text and time classes replace the result in their
  // constructors with a size that also depends on the options.
  if (isBlobKind(DataType->ColumnType())) return 4;
  return static_cast<std::int16_t>(DataType->DataSize());
}

TVuvColumnDef::TVuvColumnDef(const String& AName, const TVuvDataType* ADataType, std::uint32_t AOptions)
    : Name(AName), DataType(ADataType), Options(AOptions) {
  Size = BaseSize(ADataType);
}

TVuvColumnDef::TVuvColumnDef(const TVuvColumnDef& Source)
    : TObject(),
      FCalculation(Source.FCalculation ? Source.FCalculation->Clone() : nullptr),
      Name(Source.Name),
      DataType(Source.DataType),
      Size(Source.Size),
      Options(Source.Options),
      Position(Source.Position),
      BaseRltnIdx(Source.BaseRltnIdx),
      BaseFieldNo(Source.BaseFieldNo) {}

TVuvColumnDef::~TVuvColumnDef() = default;

// Each subclass overrides this with its own class; otherwise a copy made through a base pointer
// would lose the subclass's fields and behaviour.
std::unique_ptr<TVuvColumnDef> TVuvColumnDef::Clone() const { return std::make_unique<TVuvColumnDef>(*this); }

// Exchanges the type for its counterpart at the given table level. From level 6 on, date and
// timestamp columns give up the assigned byte, while coNullable and the other options stay.
void TVuvColumnDef::SetTableLevel(std::int16_t Level) {
  DataType = DataType->GetLevelType(Level);
  if (Level >= 6 && (DataType->ColumnType() == ctDate || DataType->ColumnType() == ctTimeStamp))
    Options &= ~coHasNullByte;
}

void TVuvColumnDef::SaveToStream(TStream& S) const {
  // Identifies the type instance within this process only.
  writeInt32(S, static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(DataType)));
  // From here on the order and widths must match LoadFromStream. Position, the base relation
  // fields and the calculation are not part of the stream form.
  writeText(S, Name);
  writeInt32(S, static_cast<std::int32_t>(Options));
  writeInt16(S, Size);
  SaveExtra(S);
}

// Starts at the name, so the caller has to consume the leading 32-bit type value first. The object
// must already have its data type and be of the class that wrote the data, because LoadExtra reads
// a tail whose layout depends on the class.
void TVuvColumnDef::LoadFromStream(TStream& S) {
  Name = readText(S);
  Options = static_cast<std::uint32_t>(readInt32(S));
  Size = readInt16(S);
  LoadExtra(S);
}

std::unique_ptr<TVuvColumnDef> TVuvColumnDef::CreateColumnDef(const String& Name, const TVuvDataType* DataType,
                                                              std::uint32_t Options) {
  if (!DataType) return nullptr;
  // A column of the null type has no class of its own below, so it is stored as a byte column of
  // the same level.
  if (DataType->ColumnType() == ctNull) DataType = TVuvDataType::GetDataType(ctByte, true, DataType->Level());
  std::int16_t ct = DataType->ColumnType();
  // The bit is set and then taken away again where it does not apply, so the caller's
  // coHasNullByte has no influence: the type alone decides.
  Options |= coHasNullByte;
  if (isBlobKind(ct) || !DataType->HasNullByte()) Options &= ~coHasNullByte;
  switch (ct) {
    case ctChar:
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo: {
      // The collation name comes from the type here; CreateStringColumnDef is the way to give a
      // different one.
      auto st = stringTypeOf(DataType);
      return std::make_unique<TVuvTextColumnDef>(Name, DataType, Options, st ? st->CollationName() : String());
    }
    case ctFloat:
      return std::make_unique<TVuvNumberColumnDef>(Name, DataType, Options);
    case ctTime:
      return std::make_unique<TVuvTimeColumnDef>(Name, DataType, Options);
    case ctLink:
    case ctRelation:
      return std::make_unique<TVuvAdlColumnDef>(Name, DataType, Options);
    // Uses the inherited constructor, which leaves StartValue at 0 and the index specification
    // empty; the constructor that takes an index specification sets StartValue to 1.
    case ctRecordId:
      return std::make_unique<TVuvRecordIdColumnDef>(Name, DataType, Options);
    case ctEnum:
      return std::make_unique<TVuvEnumColumnDef>(Name, DataType, Options);
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctDate:
    case ctBlob:
    case ctInteger:
    case ctTimeStamp:
    case ctBigInt:
    case ctGuid:
      return std::make_unique<TVuvColumnDef>(Name, DataType, Options);
    // Callers must expect null for a type without a column class; TVuvColumnDefs::Add turns it
    // into -1.
    default:
      return nullptr;
  }
}

std::unique_ptr<TVuvColumnDef> TVuvColumnDef::CreateStringColumnDef(const String& Name, const TVuvDataType* DataType,
                                                                    std::uint32_t Options,
                                                                    const String& CollationName) {
  // DataType must not be null here, unlike in CreateColumnDef. As there, the caller's
  // coHasNullByte is overridden by what the type says.
  std::int16_t ct = DataType->ColumnType();
  if (ct == ctMemo || ct == ctWideMemo || !DataType->HasNullByte())
    Options &= ~coHasNullByte;
  else
    Options |= coHasNullByte;
  return std::make_unique<TVuvTextColumnDef>(Name, DataType, Options, CollationName);
}

bool TVuvColumnDef::MayBeNullable(std::int16_t ColumnType, std::int16_t TableLevel) {
  return ColumnTypeMayBeNullable(ColumnType, TableLevel);
}

void TVuvColumnDef::SetNullable(bool Value, std::int16_t TableLevel) {
  // Nullability is chosen first and the table level second, since both steps may lead to a
  // different type object. Size and the option bits below are then derived from the final type.
  DataType = DataType->GetNullableType(Value)->GetLevelType(TableLevel);
  Size = BaseSize(DataType);
  // Both bits are cleared first so that nothing of the former state survives. A nullable memo
  // column then gets coNullable alone, since a blob kind has no assigned byte.
  Options &= ~(coHasNullByte | coNullable);
  if (Value) {
    Options |= coNullable;
    if (!isBlobKind(DataType->ColumnType()) && DataType->HasNullByte()) Options |= coHasNullByte;
  }
}

// Yields one purpose bit or none: a calculation without coCalculated is a default value (1), with
// coCalculated and coOnAppendOnly it is computed on appending (2), with coCalculated alone on
// updating (4). coOnAppendOnly has no effect without coCalculated.
TVuvCalculationPurposes TVuvColumnDef::CalculationPurposes() const {
  if (!FCalculation) return 0;
  if ((Options & coCalculated) == 0) return 1u << clpInitialization;
  return (Options & coOnAppendOnly) ? (1u << clpAppending) : (1u << clpUpdating);
}

// Asks the data type, not the collation name a text column was created with;
// TVuvTextColumnDef::CollationName returns that one. Columns that are not text give an empty name,
// and the two methods below give 0.
String TVuvColumnDef::Collation() const {
  auto st = stringTypeOf(DataType);
  return st ? st->CollationName() : String();
}

std::uint32_t TVuvColumnDef::LocaleId() const {
  auto st = stringTypeOf(DataType);
  return st ? st->LocaleId() : 0;
}

TStrCmpOptions TVuvColumnDef::StrCmpOptions() const {
  auto st = stringTypeOf(DataType);
  return st ? st->StrCmpOptions() : 0;
}

// Text columns.

std::int16_t TVuvTextColumnDef::TextSize(const TVuvDataType* DataType, std::uint32_t Options) {
  // Computed in 32 bits and narrowed at the end. A string of up to 255 characters has one length
  // byte, a longer one has two: 20 characters take 21 bytes, 300 take 302. A wide string has a
  // two-byte length and two bytes per character, so 20 characters take 42. CalcKeyFieldSize relies
  // on this layout.
  std::int32_t size;
  std::int16_t ct = DataType->ColumnType();
  auto st = stringTypeOf(DataType);
  if (isBlobKind(ct))
    size = 4;
  else if (ct == ctChar || !st)
    size = 1;
  else if (ct == ctString)
    size = st->MaxLength() + 1 + (st->MaxLength() >= 256 ? 1 : 0);
  else
    size = 2 * st->MaxLength() + 2;
  // The assigned byte comes on top: the 21 bytes of a 20-character string become 22.
  if (Options & coHasNullByte) ++size;
  return static_cast<std::int16_t>(size);
}

TVuvTextColumnDef::TVuvTextColumnDef(const String& AName, const TVuvDataType* ADataType, std::uint32_t AOptions,
                                     const String& CollationName)
    : TVuvColumnDef(AName, ADataType, AOptions), FCollationName(CollationName) {
  // The length is checked before Size is computed, because a longer text would not fit the 16-bit
  // result of TextSize.
  if (auto st = stringTypeOf(ADataType)) {
    if (ADataType->ColumnType() == ctString && st->MaxLength() > kMaxAnsiColumnLength)
      storage::raiseEngine(engine::errStringLengthOutOfRange, {st->MaxLength(), 1, kMaxAnsiColumnLength});
    if (ADataType->ColumnType() == ctWideString && st->MaxLength() > kMaxWideColumnLength)
      storage::raiseEngine(engine::errStringLengthOutOfRange, {st->MaxLength(), 1, kMaxWideColumnLength});
  }
  // Replaces the size that the base constructor took from BaseSize, which knows nothing of length
  // bytes or options.
  Size = TextSize(ADataType, AOptions);
}

std::unique_ptr<TVuvColumnDef> TVuvTextColumnDef::Clone() const { return std::make_unique<TVuvTextColumnDef>(*this); }

std::int32_t TVuvTextColumnDef::MaxLen() const {
  auto st = stringTypeOf(DataType);
  // A type that is not a string type counts as one character, in line with the size of 1 it gets
  // from TextSize.
  return st ? st->MaxLength() : 1;
}

// Number columns.

std::unique_ptr<TVuvColumnDef> TVuvNumberColumnDef::Clone() const {
  return std::make_unique<TVuvNumberColumnDef>(*this);
}
std::int16_t TVuvNumberColumnDef::Precision() const {
  auto ft = dynamic_cast<const TVuvFloatType*>(DataType);
  return ft ? ft->Precision() : 0;
}
std::int16_t TVuvNumberColumnDef::Scale() const {
  auto ft = dynamic_cast<const TVuvFloatType*>(DataType);
  return ft ? ft->Scale() : 0;
}
// Type objects are shared between columns and their copies, so the scale is not changed in place:
// the column is pointed to another float type with the same nullability and level.
void TVuvNumberColumnDef::SetScale(std::int16_t AScale) {
  DataType = TVuvDataType::GetFloatType(ctFloat, DataType->Nullable(), AScale, DataType->Level());
}
void TVuvNumberColumnDef::SaveExtra(TStream& S) const {
  writeInt32(S, Precision());
  writeInt32(S, Scale());
}
// Passes over the precision and scale, which belong to the data type. Both reads are still needed,
// or whatever follows in the stream would be read 8 bytes too early.
void TVuvNumberColumnDef::LoadExtra(TStream& S) {
  readInt32(S);
  readInt32(S);
}

// Time columns.

std::int16_t TVuvTimeColumnDef::TimeSize(std::int16_t Precision, std::uint32_t Options) {
  // Precision 3 and 4 need four bytes, any other value two; with the assigned byte that makes 5 or
  // 3.
  std::int16_t size = (Precision == 3 || Precision == 4) ? 4 : 2;
  if (Options & coHasNullByte) ++size;
  return size;
}
TVuvTimeColumnDef::TVuvTimeColumnDef(const String& AName, const TVuvDataType* ADataType, std::uint32_t AOptions)
    : TVuvColumnDef(AName, ADataType, AOptions) {
  // Precision can be asked here because the base constructor has already set DataType.
  Size = TimeSize(Precision(), AOptions);
}
std::unique_ptr<TVuvColumnDef> TVuvTimeColumnDef::Clone() const { return std::make_unique<TVuvTimeColumnDef>(*this); }
std::int16_t TVuvTimeColumnDef::Precision() const {
  auto tt = dynamic_cast<const TVuvDateTimeType*>(DataType);
  // The fallback of 2 leads to the two-byte form in TimeSize.
  return tt ? tt->Precision() : 2;
}
void TVuvTimeColumnDef::SaveExtra(TStream& S) const { writeInt16(S, Precision()); }
// Skips the 16-bit precision, which is held by the type; the width must stay the same as in
// SaveExtra.
void TVuvTimeColumnDef::LoadExtra(TStream& S) { readInt16(S); }

// Link and relation columns.

TVuvAdlColumnDef::TVuvAdlColumnDef(const TVuvAdlColumnDef& Source)
    : TVuvColumnDef(Source), LinkedTable(Source.LinkedTable) {}
// The copy constructor takes over the name of the linked table but not the resolved numbers:
// LinkedRltnIdx, RelatedRltnIdx and LinkColumnNo start at 0 again and LinkIndexNo at -1, so they
// have to be determined anew for each copy.
std::unique_ptr<TVuvColumnDef> TVuvAdlColumnDef::Clone() const { return std::make_unique<TVuvAdlColumnDef>(*this); }
void TVuvAdlColumnDef::SaveExtra(TStream& S) const { writeText(S, LinkedTable); }
void TVuvAdlColumnDef::LoadExtra(TStream& S) { LinkedTable = readText(S); }

// Record-id columns.

TVuvRecordIdColumnDef::TVuvRecordIdColumnDef(const String& AName, const TVuvDataType* ADataType,
                                             std::uint32_t AOptions, const String& AIndexSpec)
    : TVuvColumnDef(AName, ADataType, AOptions), StartValue(1), FIndexSpec(AIndexSpec) {}
std::unique_ptr<TVuvColumnDef> TVuvRecordIdColumnDef::Clone() const {
  return std::make_unique<TVuvRecordIdColumnDef>(*this);
}
// The index specification is the whole tail; StartValue does not travel with it.
void TVuvRecordIdColumnDef::SaveExtra(TStream& S) const { writeText(S, FIndexSpec); }
void TVuvRecordIdColumnDef::LoadExtra(TStream& S) { FIndexSpec = readText(S); }

// Enumeration columns.

TVuvEnumColumnDef::TVuvEnumColumnDef(const String& AName, const String& EnumNames, std::uint32_t AOptions,
                                     std::int16_t Level)
    : TVuvColumnDef(AName,
                    TVuvDataType::GetEnumType((AOptions & coNullable) != 0, false, EnumNames, u',', u'"', Level),
                    AOptions) {}
std::unique_ptr<TVuvColumnDef> TVuvEnumColumnDef::Clone() const { return std::make_unique<TVuvEnumColumnDef>(*this); }

// Joins the names in the order of the type's items, without quoting them. A type that is not an
// enumeration gives an empty text.
String TVuvEnumColumnDef::CalcEnumValueList(char16_t Separator) const {
  auto et = dynamic_cast<const TVuvEnumType*>(DataType);
  String r;
  if (!et) return r;
  for (size_t i = 0; i < et->Items().size(); ++i) {
    if (i > 0) r += Separator;
    r += et->Items()[i].Name;
  }
  return r;
}

std::int32_t TVuvEnumColumnDef::GetEnumValue(const String& EnumText) const {
  // A single character with a code from 1 to 15 is taken as the value itself, so the character
  // with code 3 gives 3. The digit "3" has code 51 and is therefore looked up as a name.
  if (EnumText.size() == 1 && EnumText[0] >= 1 && EnumText[0] <= 15) return EnumText[0];
  auto et = dynamic_cast<const TVuvEnumType*>(DataType);
  return et ? et->FindEnumValue(EnumText) : -1;
}

void TVuvEnumColumnDef::SaveExtra(TStream& S) const {
  auto et = dynamic_cast<const TVuvEnumType*>(DataType);
  // A column without an enumeration type writes a count of 0, so that LoadExtra still finds a
  // count to read.
  std::int16_t n = et ? static_cast<std::int16_t>(et->Items().size()) : 0;
  writeInt16(S, n);
  for (std::int16_t i = 0; i < n; ++i) writeText(S, et->Items()[static_cast<size_t>(i)].Name);
}
// Reads the names just to move past them; the items of the column's own type stay as they are.
void TVuvEnumColumnDef::LoadExtra(TStream& S) {
  std::int16_t n = readInt16(S);
  for (std::int16_t i = 0; i < n; ++i) readText(S);
}

// Column lists.

void TVuvColumnDefs::SetPositions(int From) {
  // Each column starts where the one before it ends: sizes 4, 21 and 2 give positions 0, 4 and 25.
  // The positions before From must already be right, since the first one computed here builds on
  // its predecessor.
  for (int i = std::max(From, 0); i < Count(); ++i) {
    TVuvColumnDef* c = FColumns[i];
    c->Position = i == 0 ? 0 : FColumns[i - 1]->Position + FColumns[i - 1]->Size;
  }
}

int TVuvColumnDefs::Add(std::unique_ptr<TVuvColumnDef> ColumnDef) {
  int i = FColumns.Add(std::move(ColumnDef));
  // Existing columns keep their place, so it is enough to start at the new one.
  SetPositions(i);
  return i;
}

int TVuvColumnDefs::Add(const String& Name, const TVuvDataType* DataType, std::uint32_t Options) {
  auto def = TVuvColumnDef::CreateColumnDef(Name, DataType, Options);
  if (!def) return -1;
  return Add(std::move(def));
}

void TVuvColumnDefs::Replace(int Index, std::unique_ptr<TVuvColumnDef> ColumnDef) {
  FColumns.SetItem(Index, std::move(ColumnDef));
  // A replacement of another size shifts every column after it, hence the recalculation up to the
  // end of the list.
  SetPositions(Index);
}

// To be called after a column's Size was changed in place, for example by SetNullable, or after
// Delete, which does not move the columns behind the gap.
void TVuvColumnDefs::ColumnDefChanged() { SetPositions(0); }

// The result is a 0-based list index, whereas the column numbers in index levels start at 1. Of
// several equal names the first one wins.
int TVuvColumnDefs::Find(const String& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (CollateCompareText(FColumns[i]->Name, Name) == 0) return i;
  return -1;
}

TVuvColumnDef* TVuvColumnDefs::FindFirst(std::int16_t ColumnType) const {
  for (int i = 0; i < Count(); ++i)
    if (FColumns[i]->ColumnType() == ColumnType) return FColumns[i];
  return nullptr;
}

std::int32_t TVuvColumnDefs::RecordSize() const {
  // The record ends with its last column, so the list must hold at least one column and its
  // positions must be up to date.
  TVuvColumnDef* last = FColumns.GetItem(Count() - 1);
  return last->Position + last->Size;
}

// ---- Index definitions ------------------------------------------------------------------

TVuvSortLevels::TVuvSortLevels(const TVuvSortLevels& Source) { *this = Source; }

TVuvSortLevels& TVuvSortLevels::operator=(const TVuvSortLevels& Source) {
  // Without this test an assignment to itself would copy the ranges onto themselves.
  if (this == &Source) return *this;
  std::copy(std::begin(Source.FInline), std::end(Source.FInline), std::begin(FInline));
  if (Source.FMore) {
    // A block that is already there is reused; it has the same fixed length of 256 - 16 = 240
    // levels in each object.
    if (!FMore) FMore = std::make_unique<TVuvSortLevel[]>(kMaxSortLevels - kInlineLevels);
    std::copy(Source.FMore.get(), Source.FMore.get() + (kMaxSortLevels - kInlineLevels), FMore.get());
  } else {
    // Dropping the block makes the levels from 16 on read as empty again, as they do in the
    // source.
    FMore.reset();
  }
  return *this;
}

// Index 16 is the first entry of the block. Any access through a non-const definition gets here,
// so even reading such a level allocates the block. Index must be below kMaxSortLevels; it is not
// checked.
TVuvSortLevel& TVuvSortLevels::more(std::size_t Index) {
  if (!FMore) FMore = std::make_unique<TVuvSortLevel[]>(kMaxSortLevels - kInlineLevels);
  return FMore[Index - kInlineLevels];
}

const TVuvSortLevel& TVuvSortLevels::moreOrEmpty(std::size_t Index) const {
  // One shared empty level stands for all those not yet allocated, so a const definition can be
  // read at a high index without allocating.
  static const TVuvSortLevel kEmpty{};
  return FMore ? FMore[Index - kInlineLevels] : kEmpty;
}

TVuvSortDef::TVuvSortDef(const String& Name) : TVuvNamedDef(Name) {}

// Keeps the expression as text without an expression object; Source() falls back on FSource until
// SetCalculation supplies one.
TVuvSortDef::TVuvSortDef(const String& Name, const String& Source, bool Unique, bool Calculated)
    : TVuvNamedDef(Name), FSource(Source), IsUnique(Unique), IsCalculated(Calculated) {}

TVuvSortDef::TVuvSortDef(const String& Name, std::unique_ptr<TVuvCalculation> ACalculation, bool Unique)
    : TVuvNamedDef(Name), IsUnique(Unique), IsCalculated(true), FCalculation(std::move(ACalculation)) {
  // Reads from the member because the parameter was emptied by the move. The text kept here
  // remains available if the expression object is later released.
  if (FCalculation) FSource = FCalculation->Source();
}

TVuvSortDef::TVuvSortDef(const TVuvSortDef& Source)
    : TVuvNamedDef(Source.FName),
      FSource(Source.FSource),
      IsUnique(Source.IsUnique),
      IsVarSize(Source.IsVarSize),
      IsCalculated(Source.IsCalculated),
      LevelCount(Source.LevelCount),
      Items(Source.Items),
      FCalculation(Source.FCalculation ? Source.FCalculation->Clone() : nullptr),
      FSize(Source.FSize) {}

std::unique_ptr<TVuvNamedDef> TVuvSortDef::Clone() const { return std::make_unique<TVuvSortDef>(*this); }
std::unique_ptr<TVuvSortDef> TVuvSortDef::CloneSortDef() const { return std::make_unique<TVuvSortDef>(*this); }

// Level contents, FSource, IsUnique and the name are left alone; with LevelCount at 0 the old
// levels no longer count.
void TVuvSortDef::Clear() {
  LevelCount = 0;
  IsCalculated = false;
  FCalculation.reset();
}

bool SameSortDefs(const TVuvSortDef* A, const TVuvSortDef* B) {
  if (A->IsVarSize != B->IsVarSize || A->IsCalculated != B->IsCalculated || A->IsUnique != B->IsUnique ||
      A->LevelCount != B->LevelCount)
    return false;
  // Calculated definitions are compared by their exact source text, and their level data is not
  // looked at. Names play no part in either case.
  if (A->IsCalculated) return A->Source() == B->Source();
  for (int i = 0; i < A->LevelCount; ++i) {
    const TVuvSortLevel& a = A->Items[i];
    const TVuvSortLevel& b = B->Items[i];
    if (a.ColumnType != b.ColumnType || a.ColumnNo != b.ColumnNo || a.Size != b.Size || a.Descending != b.Descending)
      return false;
  }
  return true;
}

// A strict comparison: the direction of each level must agree, and Reverse is reported as false
// whatever the caller allows.
bool TVuvSortDef::Equals(const TVuvSortDef* IndexDef, bool /*AllowReverse*/, bool& Reverse) const {
  Reverse = false;
  return SameSortDefs(this, IndexDef);
}

// Tells whether the leading levels of this index give the order IndexDef asks for, read backwards
// if Reverse comes back true. Level sizes and uniqueness are not compared.
bool TVuvSortDef::Covers(const TVuvSortDef* IndexDef, bool AllowReverse, bool& Reverse) const {
  Reverse = false;
  if (IsCalculated || IndexDef->IsCalculated) {
    // An expression cannot be matched with columns, so both sides must be calculated, have their
    // expression objects and agree by IsSame.
    return IsCalculated && IndexDef->IsCalculated && FCalculation && IndexDef->FCalculation &&
           FCalculation->IsSame(IndexDef->FCalculation.get());
  }
  // A definition without levels asks for no order and is covered by any index made of columns; one
  // with more levels than this index is not covered.
  if (IndexDef->LevelCount > LevelCount || IndexDef->LevelCount == 0) return IndexDef->LevelCount == 0;
  if (Items[0].ColumnNo != IndexDef->Items[0].ColumnNo) return false;
  if (Items[0].Descending != IndexDef->Items[0].Descending) {
    if (!AllowReverse) return false;
    // The first level settles the reading direction for all the others.
    Reverse = true;
  }
  for (int i = 1; i < IndexDef->LevelCount; ++i) {
    if (Items[i].ColumnNo != IndexDef->Items[i].ColumnNo) return false;
    // With Reverse set, each level must have the opposite direction. An index on A, -B covers -A,
    // B when read backwards, but not -A, -B, because its second level would then run upwards.
    if ((Items[i].Descending != Reverse) != IndexDef->Items[i].Descending) return false;
  }
  return true;
}

String TVuvSortDef::CalcSpecification(const TVuvColumnDefs& ColumnDefs, bool Readable, bool FieldNumbers,
                                      int WithSize, bool Reverse) const {
  if (IsCalculated) {
    String src = Source();
    // The "@" mark is added just for this expression kind, and the table level is taken from the
    // type of the first column.
    if (FCalculation && FCalculation->Kind() == tesRezivUZ && ColumnDefs.Count() > 0 &&
        ColumnDefs[0]->DataType->Level() > 4)
      src = u"@" + src;
    return u"(" + src + u")";
  }
  String r;
  for (int i = 0; i < LevelCount; ++i) {
    const TVuvSortLevel& lv = Items[i];
    if (i > 0) r += u", ";
    // Reverse flips the sign of each level, so a descending level is then written without "-".
    if (lv.Descending != Reverse) r += u'-';
    // Column numbers start at 1, the list at 0. A number outside the list shows as "?", unless
    // field numbers were asked for.
    const bool known = lv.ColumnNo >= 1 && lv.ColumnNo <= ColumnDefs.Count();
    if (FieldNumbers) {
      if (!Readable) r += u'$';
      r += IntToStr(lv.ColumnNo);
    } else if (!known) {
      r += u'?';
    } else if (Readable) {
      r += ColumnDefs[lv.ColumnNo - 1]->Name;
    } else {
      r += u"${" + ColumnDefs[lv.ColumnNo - 1]->Name + u"}";
    }
    bool showSize = WithSize == 2 || (WithSize == 1 && known && lv.Size != ColumnDefs[lv.ColumnNo - 1]->Size);
    // For an unknown column there is no size to compare with, so mode 1 leaves the size out.
    if (showSize) {
      std::int32_t len = lv.Size;
      // The length in characters is wanted, not the stored bytes: a string size of 21 gives 20,
      // and a wide size of 42 gives 42 / 2 - 1 = 20.
      if (lv.ColumnType == ctString)
        len = lv.Size - 1;
      else if (lv.ColumnType == ctWideString)
        len = lv.Size / 2 - 1;
      // Keeps the printed length within three digits: 1200 is shown as 999.
      len = std::clamp(len, 0, 999);
      r += u':' + IntToStr(len);
    }
  }
  return r;
}

// Packs the definition into 50 bytes: ten slots of five bytes, each with a column word, a size
// word and a type byte. A calculated index uses the same space for a marker, its key size, its
// type and its source text.
void TVuvSortDef::GetVectorData(std::uint8_t (&VectorData)[kSortVectorSize]) const {
  std::memset(VectorData, 0, kSortVectorSize);
  if (IsCalculated) {
    // The value -1 in the first word marks a calculated index and is what SetVectorData tests for.
    ZazMemory::WriteInt16(VectorData, 0, -1);
    ZazMemory::WriteInt16(VectorData, 2, Items[0].Size);
    VectorData[4] = Items[0].ColumnType;
    AnsiString src = rtl::stringToAnsi(Source());
    // Six bytes of header leave 50 - 6 = 44 for the text. The limit counts bytes after the
    // conversion to ANSI, and a longer source is cut off.
    if (src.size() > 44) src.resize(44);
    VectorData[5] = static_cast<std::uint8_t>(src.size());
    std::memcpy(VectorData + 6, src.data(), src.size());
    return;
  }
  // Levels after the tenth are not part of the vector.
  int n = std::min<int>(LevelCount, kSortVectorLevels);
  for (int i = 0; i < n; ++i) {
    // The low 15 bits hold the column number and the top bit the direction: column 3 is stored as
    // 0x0003, or as 0x8003 when descending.
    std::uint16_t col = static_cast<std::uint16_t>(Items[i].ColumnNo) & 0x7FFF;
    if (Items[i].Descending) col |= 0x8000;
    ZazMemory::WriteInt16(VectorData, i * 5, static_cast<std::int16_t>(col));
    ZazMemory::WriteInt16(VectorData, i * 5 + 2, Items[i].Size);
    VectorData[i * 5 + 4] = Items[i].ColumnType;
  }
  // The first unused slot has column word 0 from the memset and so ends the list; its type byte
  // carries the uniqueness. Ten levels fill the vector and leave no slot for either.
  if (n < kSortVectorLevels) VectorData[n * 5 + 4] = IsUnique ? 255 : 0;
}

void TVuvSortDef::SetVectorData(const std::uint8_t (&VectorData)[kSortVectorSize],
                                const TVuvCreateIndexCalculationProc& CreateIndexCalculation, std::int16_t Level) {
  // Must come first, so that a former expression does not survive beside the new levels.
  Clear();
  if (ZazMemory::ReadInt16(VectorData, 0) == -1) {
    IsCalculated = true;
    LevelCount = 1;
    Items[0] = TVuvSortLevel{VectorData[4], 0, ZazMemory::ReadInt16(VectorData, 2), false};
    // The stored length is limited to the 44 bytes there are, so a damaged value cannot lead to a
    // read past the vector.
    int len = std::min<int>(VectorData[5], 44);
    String src = rtl::ansiToString(std::string_view(reinterpret_cast<const char*>(VectorData + 6), len));
    FSource = src;
    // Without a factory the definition keeps its source text alone; Covers then answers false for
    // it, as it needs the expression object.
    if (CreateIndexCalculation) FCalculation = CreateIndexCalculation(src, Level);
    return;
  }
  int n = 0;
  while (n < kSortVectorLevels) {
    std::uint16_t word = static_cast<std::uint16_t>(ZazMemory::ReadInt16(VectorData, n * 5));
    // A column number of 0 ends the list, whatever the direction bit says.
    if ((word & 0x7FFF) == 0) break;
    Items[n] = TVuvSortLevel{VectorData[n * 5 + 4], static_cast<std::int16_t>(word & 0x7FFF),
                             ZazMemory::ReadInt16(VectorData, n * 5 + 2), (word & 0x8000) != 0};
    ++n;
  }
  LevelCount = static_cast<std::int16_t>(n);
  // Reads the uniqueness from the slot after the last level. With all ten slots in use IsUnique
  // keeps its former value.
  if (n < kSortVectorLevels) IsUnique = VectorData[n * 5 + 4] == 255;
}

bool SortDefUsesColumn(const TVuvSortDef* IndexDef, std::int16_t ColumnNo) {
  // The level of a calculated index refers to no column, so the answer is false without a look at
  // its expression.
  if (IndexDef->IsCalculated) return false;
  for (int i = 0; i < IndexDef->LevelCount; ++i)
    if (IndexDef->Items[i].ColumnNo == ColumnNo) return true;
  return false;
}

std::int32_t CalcIndexInfoSize(const TVuvSortDef* IndexDef, std::int16_t TableLevel) {
  // Adds up the full level sizes and then the 4 bytes of the record reference: levels of 4 and 21
  // bytes give 29. Below table level 6 a calculated key counts as 256 bytes, which gives 260.
  std::int32_t key = 0;
  if (IndexDef->IsCalculated)
    key = TableLevel >= 6 ? IndexDef->Items[0].Size : 256;
  else
    for (int i = 0; i < IndexDef->LevelCount; ++i) key += IndexDef->Items[i].Size;
  return key + 4;
}

std::int32_t CalcKeyFieldSize(const std::uint8_t* KeyBuffer, const TVuvSortDef* IndexDef, int LevelNo,
                              bool HasNullByte, std::int16_t TableLevel, std::int32_t ColumnSize) {
  const TVuvSortLevel& lv = IndexDef->Items[LevelNo - 1];
  // Just string levels of an index with variable key size can be shorter than declared; the others
  // take their full size.
  if (!IndexDef->IsVarSize || (lv.ColumnType != ctString && lv.ColumnType != ctWideString)) return lv.Size;
  const bool nullFirst = HasNullByte && TableLevel >= 6;
  // From table level 6 on the assigned byte comes first, and a zero there means that no value
  // follows, so the level is a single byte long.
  if (nullFirst && KeyBuffer[0] == 0) return 1;
  const std::uint8_t* p = nullFirst ? KeyBuffer + 1 : KeyBuffer;
  std::int32_t size;
  // The length counts characters, so 3 wide characters take 2 * 3 + 2 = 8 bytes.
  if (lv.ColumnType == ctWideString)
    size = 2 * static_cast<std::uint16_t>(ZazMemory::ReadInt16(p, 0)) + 2;
  else if (ColumnSize <= 256 || (ColumnSize == 257 && HasNullByte))
    size = p[0] + 1;
  else
    size = static_cast<std::uint16_t>(ZazMemory::ReadInt16(p, 0)) + 2;
  // Counts the assigned byte: "abc" with a one-byte length takes 4 bytes, and 5 with it.
  if (HasNullByte) ++size;
  // A damaged length never takes a level beyond its place in the key.
  return std::min<std::int32_t>(size, lv.Size);
}

// Size is that of the whole item as CalcIndexInfoSize returns it. The 4 bytes of the record
// reference are left out and keep their value.
void ClearIndexInfo(PVuvLongIndexInfo Item, std::int32_t Size) {
  if (Size > 4) std::memset(Item->Key, 0, static_cast<size_t>(Size - 4));
}

void CopyIndexInfo(PVuvLongIndexInfo Dest, const TVuvLongIndexInfo* Source, std::int32_t Size) {
  // Size includes the record reference. The two items may overlap, which memmove allows and memcpy
  // would not.
  if (Size > 0) std::memmove(Dest, Source, static_cast<size_t>(Size));
}

// ---- Constraints ------------------------------------------------------------------------

std::unique_ptr<TVuvNamedDef> TVuvCheckDef::Clone() const {
  // The copy gets a condition of its own; a check without a condition stays without one.
  return std::make_unique<TVuvCheckDef>(FName, FCondition ? FCondition->Clone() : nullptr);
}

TVuvCandidateKeyDef::TVuvCandidateKeyDef(const String& Name, const String& Columns, bool IsPrimary)
    : TVuvNamedDef(Name), FIsPrimary(IsPrimary) {
  // Names are stored bare, whatever form they come in: "${A},$B,C" gives A, B and C.
  // ColumnNamesVuv depends on this when it puts the "${" and "}" around them again.
  String item;
  int pos = 1;
  while (NextDelimitedItem(Columns, u',', u'\0', item, pos)) {
    if (!item.empty() && item[0] == u'$') item.erase(0, 1);
    // An opening brace takes the last character away with it, taken to be the closing one; a lone
    // "{" gives an empty name.
    if (!item.empty() && item[0] == u'{') item = item.size() >= 2 ? item.substr(1, item.size() - 2) : String();
    FColumnNames.Add(item);
  }
}

std::unique_ptr<TVuvNamedDef> TVuvCandidateKeyDef::Clone() const {
  // Goes through the text form, which the constructor takes apart again. IndexDef is not copied
  // and is null in the new object.
  return std::make_unique<TVuvCandidateKeyDef>(FName, ColumnNamesVuv(), FIsPrimary);
}

String TVuvCandidateKeyDef::ColumnNamesStr() const { return joinStripped(FColumnNames); }

String TVuvCandidateKeyDef::ColumnNamesVuv() const {
  String r;
  for (int i = 0; i < FColumnNames.Count(); ++i) {
    if (i > 0) r += u',';
    r += u"${" + FColumnNames[i] + u"}";
  }
  return r;
}

void TVuvCandidateKeyDef::GetKeySpec(TVuvKeySpec& KeySpec) const {
  // Clearing the structure first also supplies the closing zeros: at most 40 of the 41 name
  // characters and 255 of the 256 field characters are written afterwards, and longer texts are
  // cut.
  std::memset(&KeySpec, 0, sizeof(KeySpec));
  KeySpec.IsPrimaryKey = FIsPrimary;
  String name = FName.substr(0, 40);
  std::copy(name.begin(), name.end(), KeySpec.Name);
  String fields = ColumnNamesStr().substr(0, 255);
  std::copy(fields.begin(), fields.end(), KeySpec.Fields);
}

TVuvForeignKeyDef::TVuvForeignKeyDef(const String& Name, const String& ColumnNames, const String& ParentTableName,
                                     const String& ParentColumnNames, TVuvReferentialAction UpdateAction,
                                     TVuvReferentialAction DeleteAction)
    : TVuvNamedDef(Name), FParentTableName(ParentTableName), FUpdateAction(UpdateAction), FDeleteAction(DeleteAction) {
  FColumnNames.SetCommaText(ColumnNames);
  FParentColumnNames.SetCommaText(ParentColumnNames);
}

std::unique_ptr<TVuvForeignKeyDef> TVuvForeignKeyDef::CreateStr(const String& Name, const String& ColumnNames,
                                                                const String& ParentTableName,
                                                                const String& ParentColumnNames,
                                                                TVuvReferentialAction UpdateAction,
                                                                TVuvReferentialAction DeleteAction) {
  // Created with empty lists, because the names have to get their "$" one at a time before they
  // are stored.
  auto fk = std::make_unique<TVuvForeignKeyDef>(Name, String(), ParentTableName, String(), UpdateAction, DeleteAction);
  TStringList cols, parents;
  cols.SetCommaText(ColumnNames);
  parents.SetCommaText(ParentColumnNames);
  for (int i = 0; i < cols.Count(); ++i) fk->AddColumnName(u"$" + cols[i]);
  for (int i = 0; i < parents.Count(); ++i) fk->AddParentColumnName(u"$" + parents[i]);
  return fk;
}

std::unique_ptr<TVuvNamedDef> TVuvForeignKeyDef::Clone() const {
  auto fk = std::make_unique<TVuvForeignKeyDef>(FName, String(), FParentTableName, String(), FUpdateAction,
                                                FDeleteAction);
  // Copies the names one by one, just as they are stored, without a detour through comma text. The
  // child and parent index numbers start at -1 again and the parent relation at 0.
  for (int i = 0; i < FColumnNames.Count(); ++i) fk->AddColumnName(FColumnNames[i]);
  for (int i = 0; i < FParentColumnNames.Count(); ++i) fk->AddParentColumnName(FParentColumnNames[i]);
  return fk;
}

// For stored names "$A" and "$B" this gives "A,B", while GetColumnNamesVuv gives "${A},${B}".
// ColumnNamesVuv differs from both: it returns the stored names as comma text, with their "$".
String TVuvForeignKeyDef::ColumnNamesStr() const { return joinStripped(FColumnNames); }
String TVuvForeignKeyDef::GetColumnNamesVuv() const { return indexDescriptionList(FColumnNames); }
String TVuvForeignKeyDef::GetParentColumnNamesVuv() const { return indexDescriptionList(FParentColumnNames); }
String TVuvForeignKeyDef::ParentColumnNamesStr() const { return joinStripped(FParentColumnNames); }
