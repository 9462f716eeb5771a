// The typed access of a relation to the columns of its record buffers: column metadata,
// typed getters and setters, memos and blobs, record ids, values, texts and the generic access.

#include "engine/tables/VuvRelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlCast.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SysUtils.h"

using tables::readAt;

// ---- Column metadata ----------------------------------------------------------------------

void TVuvRelation::GetFieldSpec(std::int16_t FieldNo, TVuvFieldSpec& FieldSpec) {
  ConvertColumnDefToFieldSpec(FieldNo, GetColumnDef(FieldNo), Level(), FieldSpec);
}

// Starts from an emptied spec, copies what all columns share, and then lets the column type decide
// what Param and SelectOrLink carry. Param becomes a maximum length, a scale or a precision;
// SelectOrLink becomes a collation, a list of enum names, an index specification or a linked
// table. FieldSpec must therefore be read together with FldType. ColumnDef is not just read: its
// Options change at the end.
void TVuvRelation::ConvertColumnDefToFieldSpec(std::int16_t FieldNo, TVuvColumnDef* ColumnDef,
                                               std::int16_t TableLevel, TVuvFieldSpec& FieldSpec) {
  FieldSpec = TVuvFieldSpec{};
  FieldSpec.No = FieldNo;
  // Takes at most 40 characters of the name; a shorter name is copied whole.
  FieldSpec.Name.assign(ColumnDef->Name, 0, 40);
  FieldSpec.FldType = ColumnDef->ColumnType();
  // The spec keeps the low 8 option bits only. They are copied before bit 0x02 is cleared below,
  // so the spec still shows that bit if it was set.
  FieldSpec.Options = static_cast<std::uint8_t>(ColumnDef->Options);
  FieldSpec.InternalPosition = static_cast<std::int16_t>(ColumnDef->Position);
  FieldSpec.InternalSize = ColumnDef->Size;
  // A text column's definition and type are of the text column class and one of the two
  // string type classes: told by their type information before a cast searches.
  auto collation = [&] {
    // For a column that is not a text column the result is an empty string, so the cases below can
    // call this without a check of their own.
    auto* t = rtl::castByClass<TVuvTextColumnDef>(ColumnDef);
    return t ? ColumnDef->Collation() : String();
  };
  switch (ColumnDef->ColumnType()) {
    case ctChar:
      // A single character column is reported as a string of length 1, so a reader of the spec
      // never meets ctChar.
      FieldSpec.FldType = ctString;
      FieldSpec.Param = 1;
      break;
    case ctString:
    case ctWideString:
      if (auto* st = rtl::castByClass<const TVuvStringType>(ColumnDef->DataType))
        FieldSpec.Param = st->MaxLength();
      FieldSpec.SelectOrLink = collation();
      break;
    case ctFloat:
      if (auto* ft = dynamic_cast<const TVuvFloatType*>(ColumnDef->DataType)) FieldSpec.Param = ft->Scale();
      break;
    case ctMemo:
    case ctWideMemo:
      FieldSpec.Param = 0;
      FieldSpec.SelectOrLink = collation();
      break;
    case ctEnum:
      if (auto* e = dynamic_cast<TVuvEnumColumnDef*>(ColumnDef)) FieldSpec.SelectOrLink = e->CalcEnumValueList(u',');
      break;
    case ctRecordId:
      // Param is fixed at 1 here and does not come from the column definition.
      FieldSpec.Param = 1;
      if (auto* r = dynamic_cast<TVuvRecordIdColumnDef*>(ColumnDef)) FieldSpec.SelectOrLink = r->IndexSpec();
      break;
    case ctLink:
    case ctRelation:
      if (auto* a = dynamic_cast<TVuvAdlColumnDef*>(ColumnDef)) FieldSpec.SelectOrLink = a->LinkedTable;
      break;
    case ctTime:
      if (auto* t = dynamic_cast<TVuvTimeColumnDef*>(ColumnDef)) FieldSpec.Param = t->Precision();
      break;
    default: break;
  }
  if (TVuvCalculation* c = ColumnDef->Calculation()) {
    // The @ mark is put in front only when both conditions hold: level 5 or higher and a
    // calculation of kind tesRezivUZ. Other calculations deliver their bare source.
    FieldSpec.RangeOrFormula = (TableLevel >= 5 && c->Kind() == tesRezivUZ ? u"@" : u"") + c->Source();
    // The limit of 255 counts the mark too: a source of 255 characters with the mark makes 256,
    // and its last character is dropped.
    if (FieldSpec.RangeOrFormula.size() > 255) FieldSpec.RangeOrFormula.resize(255);
  }
  // The cut is made by length alone, so a long list of enum names can end in the middle of a name.
  if (FieldSpec.SelectOrLink.size() > 2000) FieldSpec.SelectOrLink.resize(2000);
  // Clears the bit in the column definition itself, not in the spec. A second call for the same
  // column reports the bit as clear unless something has set it again in between.
  ColumnDef->Options &= ~std::uint32_t(0x02);
}

// Enum values count from 1, because a stored 0 means null. With three items, the values 1 to 3
// give a name, while 0, 4 and negative values give an empty string, as does a column that is not
// an enum.
String TVuvRelation::GetEnumString(std::int16_t FieldNo, std::int32_t Value) const {
  auto* e = dynamic_cast<const TVuvEnumType*>(GetColumnDef(FieldNo)->DataType);
  if (!e || Value < 1 || Value > e->ItemCount()) return String();
  return e->FindEnumName(Value);
}

// A column without an enum type gives 0, the same number that stands for null in a stored enum.
std::int32_t TVuvRelation::GetEnumValue(std::int16_t FieldNo, const String& Str) const {
  auto* e = dynamic_cast<const TVuvEnumType*>(GetColumnDef(FieldNo)->DataType);
  return e ? e->FindEnumValue(Str) : 0;
}

// Any column that is neither a link nor a relation gives an empty name, so callers can ask without
// testing the type first.
String TVuvRelation::GetLinkedTableName(std::int16_t FieldNo) const {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  if (c->ColumnType() != ctLink && c->ColumnType() != ctRelation) return String();
  auto* a = dynamic_cast<const TVuvAdlColumnDef*>(c);
  return a ? a->LinkedTable : String();
}

// ---- Typed access -------------------------------------------------------------------------

namespace {

// Types whose stored value 0 stands for null and that carry no null byte.
bool zeroIsNull(std::int16_t Type) {
  // GetUInt8 and GetInt32 use this to report a zero as not assigned. A zero in a ctByte or
  // ctInteger column is an ordinary value and must stay out of this list.
  return Type == ctDate || Type == ctMemo || Type == ctEnum || Type == ctBlob || Type == ctWideMemo ||
         Type == ctLink;
}

}  // namespace

// Works only inside a method with a parameter called FieldNo, and declares the variable c that the
// rest of the method uses.
#define VUV_FIELD(c) const TVuvColumnDef* c = GetColumnDef(FieldNo)
// Expands to four arguments in the order the codec functions take them: position, size, table
// level and null byte. It calls Level(), so it can be used only in members of the relation.
#define VUV_CODEC(c) c->Position, c->Size, Level(), c->HasNullByte()

// Any byte other than 0 reads as true. A caller that must tell false from null has to look at the
// result, not at Value.
bool TVuvRelation::GetBoolean(const std::uint8_t* Buffer, std::int16_t FieldNo, bool& Value) {
  VUV_FIELD(c);
  std::uint8_t b = 0;
  const bool assigned = ReadByteField(Buffer, VUV_CODEC(c), b);
  Value = b != 0;
  return assigned;
}

// In this and the following setters, Undefined is handed to the codec along with the value.
// Callers that store null still pass a neutral value such as 0.
void TVuvRelation::SetBoolean(std::uint8_t* Buffer, std::int16_t FieldNo, bool Value, bool Undefined) {
  VUV_FIELD(c);
  WriteByteField(Buffer, VUV_CODEC(c), Undefined, Value ? 1 : 0);
}

// For an enum, a stored 0 gives the result false even when the codec reports the field as
// assigned; Value still holds the 0.
bool TVuvRelation::GetUInt8(const std::uint8_t* Buffer, std::int16_t FieldNo, std::uint8_t& Value) {
  VUV_FIELD(c);
  const bool assigned = ReadByteField(Buffer, VUV_CODEC(c), Value);
  return assigned && !(zeroIsNull(c->ColumnType()) && Value == 0);
}

void TVuvRelation::SetUInt8(std::uint8_t* Buffer, std::int16_t FieldNo, std::uint8_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteByteField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetInt16(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int16_t& Value) {
  VUV_FIELD(c);
  return ReadInt16Field(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetInt16(std::uint8_t* Buffer, std::int16_t FieldNo, std::int16_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteInt16Field(Buffer, VUV_CODEC(c), Undefined, Value);
}

// Also serves dates, where a stored 0 means no date and gives the result false. An integer column
// with a stored 0 gives true.
bool TVuvRelation::GetInt32(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& Value) {
  VUV_FIELD(c);
  const bool assigned = ReadInt32Field(Buffer, VUV_CODEC(c), Value);
  return assigned && !(zeroIsNull(c->ColumnType()) && Value == 0);
}

void TVuvRelation::SetInt32(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteInt32Field(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetInt64(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t& Value) {
  VUV_FIELD(c);
  return ReadInt64Field(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetInt64(std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteInt64Field(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetDouble(const std::uint8_t* Buffer, std::int16_t FieldNo, double& Value) {
  VUV_FIELD(c);
  return ReadDoubleField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetDouble(std::uint8_t* Buffer, std::int16_t FieldNo, double Value, bool Undefined) {
  VUV_FIELD(c);
  WriteDoubleField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetTicks(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t& Value) {
  VUV_FIELD(c);
  return ReadTimeField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetTicks(std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteTimeField(Buffer, VUV_CODEC(c), Undefined, Value);
}

bool TVuvRelation::GetTimeStamp(const std::uint8_t* Buffer, std::int16_t FieldNo, TVuvTimeStamp& Value) {
  VUV_FIELD(c);
  return ReadTimeStampField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetTimeStamp(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvTimeStamp& Value,
                                bool Undefined) {
  VUV_FIELD(c);
  WriteTimeStampField(Buffer, VUV_CODEC(c), Undefined, Value);
}

// The link codec takes neither size nor level, so VUV_CODEC is not used for links, here or in
// SetLink.
bool TVuvRelation::GetLink(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& Value) {
  VUV_FIELD(c);
  return ReadLinkField(Buffer, c->Position, c->HasNullByte(), Value);
}

void TVuvRelation::SetLink(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t Value, bool Undefined) {
  VUV_FIELD(c);
  WriteLinkField(Buffer, c->Position, Undefined, Value);
}

bool TVuvRelation::GetGuid(const std::uint8_t* Buffer, std::int16_t FieldNo, TGUID& Value) {
  VUV_FIELD(c);
  return ReadGuidField(Buffer, VUV_CODEC(c), Value);
}

void TVuvRelation::SetGuid(std::uint8_t* Buffer, std::int16_t FieldNo, const TGUID& Value, bool Undefined) {
  VUV_FIELD(c);
  WriteGuidField(Buffer, VUV_CODEC(c), Undefined, Value);
}

// In a ctChar column, a character with code 0 gives an empty text, yet the result still says
// assigned if the codec did. Empty text and null are thus two different answers.
bool TVuvRelation::GetAnsiString(const std::uint8_t* Buffer, std::int16_t FieldNo, AnsiString& Value) {
  VUV_FIELD(c);
  if (c->ColumnType() == ctChar) {
    char ch = 0;
    const bool assigned = ReadCharField(Buffer, VUV_CODEC(c), ch);
    Value = assigned && ch != 0 ? AnsiString(1, ch) : AnsiString();
    return assigned;
  }
  Value.clear();
  return ReadAnsiStringField(Buffer, VUV_CODEC(c), Value);
}

// A ctChar column takes the first character of Value and ignores the rest. An empty Value is
// stored as a blank, since the column has no way to hold zero characters.
void TVuvRelation::SetAnsiString(std::uint8_t* Buffer, std::int16_t FieldNo, const AnsiString& Value,
                                 bool Undefined) {
  VUV_FIELD(c);
  if (c->ColumnType() == ctChar)
    WriteCharField(Buffer, VUV_CODEC(c), Undefined, Value.empty() ? ' ' : Value[0]);
  else
    WriteAnsiStringField(Buffer, VUV_CODEC(c), Undefined, Value);
}

// Decodes the field in place: an optional null byte, a 16-bit character count, then the UTF-16
// characters. Value is filled from the buffer even when the field turns out to be null, so the
// result must be checked before Value is used.
bool TVuvRelation::GetWideString(const std::uint8_t* Buffer, std::int16_t FieldNo, String& Value) {
  VUV_FIELD(c);
  const std::int16_t level = Level();
  const std::int32_t start = storage::fieldValueOffset(c->Position, level, c->HasNullByte());
  // The room for characters is the column size less the null byte and the two count bytes. A size
  // of 43 with a null byte gives (43 - 1 - 2) / 2 = 20 characters.
  const std::int32_t capacity = (c->Size - (c->HasNullByte() ? 1 : 0) - 2) / 2;
  std::int32_t n = readAt<std::uint16_t>(Buffer + start);
  // A stored count beyond the capacity is cut, which keeps the copy inside this column. The inner
  // max keeps the upper limit at 0 or more, as std::clamp requires the limits in order.
  n = std::clamp(n, 0, std::max(capacity, 0));
  Value.resize(static_cast<std::size_t>(n));
  if (n > 0) std::memcpy(Value.data(), Buffer + start + 2, static_cast<std::size_t>(n) * 2);
  // Without a null byte the field counts as assigned, even when its text is empty.
  return !c->HasNullByte() || storage::fieldAssigned(Buffer, c->Position, c->Size, level, true);
}

void TVuvRelation::SetWideString(std::uint8_t* Buffer, std::int16_t FieldNo, const String& Value, bool Undefined) {
  VUV_FIELD(c);
  WriteWideStringField(Buffer, VUV_CODEC(c), Undefined, Value);
}

// ---- Block indexes, memos and blobs ---------------------------------------------------------

std::int32_t TVuvRelation::GetBlockIdx(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& BlockIdx) {
  // The index is read at the column position itself, with no offset for a null byte, since these
  // columns carry none. The result is the number of bytes read, not a status.
  BlockIdx = readAt<std::int32_t>(Buffer + GetColumnDef(FieldNo)->Position);
  return 4;
}

std::int32_t TVuvRelation::SetBlockIdx(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t BlockIdx) {
  // Writes to the same place GetBlockIdx reads. Only the reference in the record changes; the
  // stored data behind the old index is not touched here.
  std::memcpy(Buffer + GetColumnDef(FieldNo)->Position, &BlockIdx, 4);
  return 0;
}

// Passes the index on even when it is 0, so the overload by index settles the length of an empty
// memo. GetBlobLength answers 0 itself in that case.
std::int32_t TVuvRelation::GetMemoLength(const std::uint8_t* ARecordPtr, std::int16_t FieldNo) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  return GetMemoLength(FieldNo, idx);
}

std::int16_t TVuvRelation::ReadMemoString(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, AnsiString& MemoStr,
                                          std::int32_t MaxLen, bool SupressCrLf) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  MemoStr.clear();
  // An index of 0 or below means there is no memo: the text stays empty and the result is 0, which
  // callers take as success.
  if (idx <= 0) return 0;
  return ReadMemoString(FieldNo, idx, MaxLen, SupressCrLf, MemoStr);
}

// In the blob methods an index of 0 means no blob and is answered without going to the stored
// data. Any other index goes to the overload that works by index.
std::int32_t TVuvRelation::GetBlobLength(const std::uint8_t* ARecordPtr, std::int16_t FieldNo) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  return idx == 0 ? 0 : GetBlobLength(FieldNo, idx);
}

std::int16_t TVuvRelation::GetBlobType(const std::uint8_t* ARecordPtr, std::int16_t FieldNo) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  return idx == 0 ? 0 : GetBlobType(FieldNo, idx);
}

std::int16_t TVuvRelation::ReadBlobData(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, AnsiString& BlobData) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  BlobData.clear();
  return idx == 0 ? 0 : ReadBlobData(FieldNo, idx, BlobData);
}

// Stops at negative indexes as well as at 0, as ReadMemoString does. GetValue uses this method for
// wide memos.
std::int16_t TVuvRelation::ReadBlobDataWide(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, String& BlobData) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  BlobData.clear();
  return idx <= 0 ? 0 : ReadBlobDataWide(FieldNo, idx, BlobData);
}

// ---- Record ids -------------------------------------------------------------------------

std::int32_t TVuvRelation::GetRecordId(const std::uint8_t* Buffer, std::int32_t& RecordId) {
  // Without a record id column the result is -1 and RecordId gets the lowest 32-bit value, which
  // SetRecordId would store as null. Otherwise the result is 4, the bytes read.
  if (FRecordIdFieldNo <= 0) {
    RecordId = std::numeric_limits<std::int32_t>::min();
    return -1;
  }
  RecordId = readAt<std::int32_t>(Buffer + GetColumnDef(FRecordIdFieldNo)->Position);
  return 4;
}

std::int32_t TVuvRelation::SetRecordId(std::uint8_t* Buffer, std::int32_t RecordId) {
  if (FRecordIdFieldNo <= 0) return -1;
  // Ids start at 1: 0 or a negative id is written with the null mark.
  SetInt32(Buffer, FRecordIdFieldNo, RecordId, RecordId < 1);
  return 0;
}

// Reads the record into the relation's own record buffer, whose former content is lost. The id
// comes back as the result, and failures come back as negative codes.
std::int32_t TVuvRelation::ReadRecordId(std::int32_t RecordNo) {
  if (FRecordIdFieldNo <= 0) return -engine::errNoRecordIdColumn;
  // If the wait fails, no read was begun, so EndRead must not be called. Once it succeeds, the
  // code below reaches EndRead whether or not the record could be read.
  std::int16_t r = WaitRead();
  if (r < 0) return r;
  std::int32_t id = 0;
  r = ReadRecord(RecordNo, RecBuffer());
  if (r == 0) GetRecordId(RecBuffer(), id);
  EndRead();
  // A positive code from ReadRecord is negated, since it would otherwise look like an id: code 5
  // is returned as -5. Codes that are negative already pass unchanged.
  return r == 0 ? id : (r > 0 ? -r : r);
}

// ---- Values ------------------------------------------------------------------------------

namespace {

// The type names used in messages, by column type code.
String typeNameOf(std::int16_t Type) {
  // The position in the table is the type code, so the order must follow the codes. Codes 14 and
  // 15 have empty names, and a code outside 0 to 21 gives an empty string.
  static const char16_t* const names[] = {u"Char",     u"String", u"Int16", u"Float",    u"Byte",     u"Boolean",
                                          u"Date",     u"Memo",   u"Enum",  u"RecordId", u"Link",     u"Blob",
                                          u"Relation", u"Time",   u"",      u"",         u"LongInt",  u"DateTime",
                                          u"WideString", u"WideMemo", u"Int64", u"Guid"};
  return Type >= 0 && Type <= 21 ? String(names[Type]) : String();
}

// The bounds of whole-number column types; false for the other types.
bool integerBounds(std::int16_t Type, std::int64_t& Min, std::int64_t& Max) {
  // When the result is false, Min and Max keep what the caller put there. storeValue also uses the
  // result to choose its path: true means the value is fetched as a 64-bit integer and checked.
  switch (Type) {
    case ctSmallInt: Min = -32768, Max = 32767; return true;
    case ctByte:
    case ctBoolean:
    case ctEnum: Min = 0, Max = 255; return true;
    case ctMemo:
    case ctBlob: Min = 0, Max = 2147483647; return true;
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case 25: Min = -2147483648LL, Max = 2147483647; return true;
    // The bounds are those of the 64-bit integer itself, so the range check in storeValue cannot
    // fail for this type.
    case ctBigInt: Min = std::numeric_limits<std::int64_t>::min(), Max = std::numeric_limits<std::int64_t>::max(); return true;
    default: return false;
  }
}

}  // namespace

TVuvRelation* TVuvRelation::SessionRelation(TVuvRltnIdx RltnIdx) const {
  // Indexes start at 1; anything lower gives a null pointer, which callers must be ready for.
  if (RltnIdx <= 0) return nullptr;
  return RelationList().GetSessionRelation(FServices->SessionHdl(), RltnIdx);
}

// The common last step of SetValue and PutValue. A null goes out first, then the whole-number
// types share one range check, and the rest are written by the typed setter of the column.
// DataType describes Value, not the column, and its getters do the conversion. The result is 0 or
// the code of the error that was set.
std::int16_t TVuvRelation::storeValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& Value,
                                      const TVuvDataType* DataType) {
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t type = c->ColumnType();
  if (DataType->ColumnType() == ctNull || DataType->IsNull(Value)) {
    SetFieldNull(Buffer, c->Position, c->Size, type, c->HasNullByte(), Level());
    return 0;
  }
  std::int64_t lo = 0, hi = 0;
  if (integerBounds(type, lo, hi)) {
    const std::int64_t v = DataType->GetInteger(Value);
    // The check comes before any write, so a refused value leaves the buffer as it was. For a
    // ctByte column, 300 is above 255 and gives the range error, with the value, the type name and
    // both bounds in the message.
    if (v < lo || v > hi)
      return SetLastError(engine::errValueExceedsRange, {IntToStr(v), typeNameOf(type), IntToStr(lo), IntToStr(hi)});
    switch (type) {
      case ctSmallInt: SetInt16(Buffer, FieldNo, static_cast<std::int16_t>(v), false); break;
      case ctByte:
      case ctBoolean:
      case ctEnum: SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), false); break;
      case ctBigInt: SetInt64(Buffer, FieldNo, v, false); break;
      case ctLink: SetLink(Buffer, FieldNo, static_cast<std::int32_t>(v), false); break;
      default: {
        // Block indexes, record ids and integers are written without null mark.
        const auto v32 = static_cast<std::int32_t>(v);
        // The four bytes go behind the null byte if there is one; the flag is then written as a
        // separate step, because no typed setter is involved that would do both.
        std::memcpy(Buffer + storage::fieldValueOffset(c->Position, Level(), c->HasNullByte()), &v32, 4);
        storage::writeFieldFlag(Buffer, c->Position, c->Size, Level(), c->HasNullByte(), false);
      }
    }
    return 0;
  }
  switch (type) {
    case ctChar:
      if (DataType->IsStringKind()) {
        const AnsiString s = DataType->GetAnsiString(Value);
        SetAnsiString(Buffer, FieldNo, s, false);
      } else {
        // A value that is not a string has no character to offer, so the column becomes null and
        // the result is still 0.
        SetFieldNull(Buffer, c->Position, c->Size, type, c->HasNullByte(), Level());
      }
      break;
    case ctString: SetAnsiString(Buffer, FieldNo, DataType->GetAnsiString(Value), false); break;
    case ctWideString: SetWideString(Buffer, FieldNo, DataType->GetWideString(Value), false); break;
    case ctFloat: SetDouble(Buffer, FieldNo, DataType->GetDouble(Value), false); break;
    // A packed date is a 32-bit number in the record, so the integer setter writes it.
    case ctDate: SetInt32(Buffer, FieldNo, DataType->GetDate(Value), false); break;
    case ctTime: SetTicks(Buffer, FieldNo, DataType->GetTime(Value), false); break;
    case ctTimeStamp: SetTimeStamp(Buffer, FieldNo, DataType->GetTimeStamp(Value), false); break;
    case ctGuid:
      if (DataType->IsStringKind()) {
        // A text is parsed by the guid type of the column, not by the type of the value. The
        // parsed value g has to be initialised before and released after use; if it is null after
        // parsing, the column becomes null.
        TVuvDataValue g;
        TVuvDataType::InitValue(g);
        c->DataType->ConvertFromString(g, DataType->GetWideString(Value));
        SetGuid(Buffer, FieldNo, c->DataType->GetGuid(g), c->DataType->IsNull(g));
        c->DataType->DoneValue(g);
      } else {
        SetGuid(Buffer, FieldNo, DataType->GetGuid(Value), false);
      }
      break;
    default: break;
  }
  return 0;
}

// Brings the column into a value of its own type first and then converts that into the type the
// caller asked for. Short columns are taken directly from the record buffer, while long ones are
// first fetched through their block index. The result is 0 or an error code.
std::int16_t TVuvRelation::GetValue(const std::uint8_t* Buffer, std::int16_t FieldNo, TVuvDataValue& Value,
                                    const TVuvDataType* DataType) {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t type = c->ColumnType();
  // The record holds only the block reference of a long column: its value is the stored data,
  // read as text (a blob's bytes as 8-bit text) and converted from there.
  const bool isLong = type == ctMemo || type == ctBlob || type == ctWideMemo;
  const TVuvDataType* fromType =
      isLong ? TVuvDataType::GetStringType(type == ctWideMemo ? ctWideMemo : ctMemo, true, 0, u"ZuzudEV", Level())
             : c->DataType;
  TVuvDataValue from;
  TVuvDataType::InitValue(from);
  std::int16_t result = 0;
  if (!isLong) {
    // The type gets a pointer into the record buffer, starting at the null byte if there is one.
    // The const_cast is needed because SetReference takes a pointer that is not const.
    fromType->SetReference(from, const_cast<std::uint8_t*>(Buffer) + c->Position);
  } else if (type == ctWideMemo) {
    String data;
    result = ReadBlobDataWide(Buffer, FieldNo, data);
    if (result >= 0) fromType->SetWideString(from, data);
  } else {
    AnsiString data;
    result = type == ctMemo ? ReadMemoString(Buffer, FieldNo, data, -1, false) : ReadBlobData(Buffer, FieldNo, data);
    if (result >= 0) fromType->SetAnsiString(from, data);
  }
  if (result >= 0) {
    // The readers of long columns may return a positive number on success; it is replaced by 0 so
    // that callers see one success code.
    result = 0;
    try {
      TVuvDataType::Convert(from, Value, fromType, DataType, true);
    } catch (const EVuvEngine& e) {
      // An engine error during the conversion becomes the last error of the session and a result
      // code, so it does not leave this method as an exception.
      result = FServices->SetLastError(e);
    }
  }
  // Reached after a failed read and after a failed conversion too, since from was initialised in
  // either case.
  fromType->DoneValue(from);
  return result;
}

std::int16_t TVuvRelation::SetValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& Value,
                                    const TVuvDataType* DataType) {
  // Neither the nullability of the column nor the fit of the two types is checked here, which is
  // the difference from PutValue.
  return storeValue(Buffer, FieldNo, Value, DataType);
}

// The checked way to set a column. A null must be allowed by the column; links and relations have
// their own ways, which accept text; long columns are passed over. A null or a value of the
// column's own type goes straight to storeValue, an enum text is looked up by name, and anything
// else is converted to the column type before storeValue checks its range.
std::int16_t TVuvRelation::PutValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& DataValue,
                                    const TVuvDataType* DataType) {
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t type = c->ColumnType();
  const bool isNull = DataType->ColumnType() == ctNull || DataType->IsNull(DataValue);
  if (isNull && !c->Nullable()) return SetLastError(engine::errNullNotAccepted, {c->Name});
  try {
    switch (type) {
      case ctLink: {
        if (isNull) {
          SetLink(Buffer, FieldNo, 0, true);
        } else if (DataType->IsStringKind()) {
          const String text = DataType->GetWideString(DataValue);
          const std::int32_t r = SetLinkFromText(Buffer, FieldNo, &text);
          // Only a negative result is a failure. A positive one is not passed on, and the caller
          // gets 0 for success.
          if (r < 0) return static_cast<std::int16_t>(r);
        } else if (DataType->ColumnType() == ctFloat) {
          // Rounds instead of cutting off the fraction; in the default rounding mode halves go to
          // the even number, so 2.5 gives link 2 and 3.5 gives link 4.
          SetLink(Buffer, FieldNo, static_cast<std::int32_t>(std::nearbyint(DataType->GetDouble(DataValue))), false);
        } else {
          SetLink(Buffer, FieldNo, static_cast<std::int32_t>(DataType->GetInteger(DataValue)), false);
        }
        return 0;
      }
      // The record holds just the block reference of these columns, so nothing is written and the
      // result is 0. Code that sets their contents must use another way.
      case ctMemo:
      case ctBlob:
      case ctWideMemo: return 0;
      case ctRelation: {
        // The null pointer stands for null and keeps it apart from an empty text.
        if (isNull) return SetRelationFromText(Buffer, FieldNo, nullptr);
        const String text = DataType->GetWideString(DataValue);
        return SetRelationFromText(Buffer, FieldNo, &text);
      }
      default: break;
    }
    // Nothing needs converting here. A null must take this way, because the enum and conversion
    // steps below expect a real value.
    if (isNull || DataType->ColumnType() == type) return storeValue(Buffer, FieldNo, DataValue, DataType);
    if (type == ctEnum && DataType->IsStringKind()) {
      const String text = DataType->GetWideString(DataValue);
      // An empty text is not null by its type, so it passed the check at the top. For an enum it
      // means null all the same, and the nullability has to be tested again.
      if (text.empty()) {
        if (!c->Nullable()) return SetLastError(engine::errNullNotAccepted, {c->Name});
        SetUInt8(Buffer, FieldNo, 0, true);
        return 0;
      }
      auto* e = dynamic_cast<const TVuvEnumType*>(c->DataType);
      std::int32_t v = 0;
      if (!e || !e->TryFindEnumValue(text, v)) return SetLastError(engine::errUnknownIdentifier, {text});
      SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), false);
      return 0;
    }
    TVuvDataValue converted;
    TVuvDataType::InitValue(converted);
    // The handlers of this inner block release converted before they return, which the outer
    // handler could not do. A failed conversion is reported as a type mismatch that names both
    // types, the source first and then the column type.
    try {
      c->DataType->ConvertFrom(converted, DataValue, DataType);
    } catch (const EVuvEngine& e) {
      // A value out of the column's range keeps its own error.
      c->DataType->DoneValue(converted);
      if (e.Code() == engine::errValueExceedsRange) return FServices->SetLastError(e);
      return SetLastError(engine::errTypeMismatch, {DataType->SqlName() + u"->" + c->DataType->SqlName()});
    } catch (const Exception&) {
      c->DataType->DoneValue(converted);
      return SetLastError(engine::errTypeMismatch, {DataType->SqlName() + u"->" + c->DataType->SqlName()});
    }
    const std::int16_t r = storeValue(Buffer, FieldNo, converted, c->DataType);
    c->DataType->DoneValue(converted);
    return r;
  } catch (const EVuvEngine& e) {
    // Catches engine errors raised outside the conversion, for instance by a getter of DataType in
    // the link case.
    return FServices->SetLastError(e);
  }
}

std::int16_t TVuvRelation::CopyField(const std::uint8_t*, const TVuvColumnDef*, std::int16_t, std::uint8_t*,
                                     std::int16_t) {
  return 0;
}

bool TVuvRelation::RecordFieldsEqual(const std::uint8_t* RecordPtr1, const std::uint8_t* RecordPtr2) {
  // Column numbers run from 1 to ColumnCount(). Each pair is compared according to its type and
  // locale, not as raw bytes, and the first difference ends the loop. For a long column the
  // comparison is given the place of the block reference, not the stored contents. A relation
  // without columns gives true.
  for (std::int16_t i = 1; i <= ColumnCount(); ++i) {
    const TVuvColumnDef* c = GetColumnDef(i);
    std::int32_t s1 = c->Size, s2 = c->Size;
    if (CompareFields(RecordPtr1 + c->Position, RecordPtr2 + c->Position, c->ColumnType(), s1, s2, c->Size,
                      c->HasNullByte(), c->LocaleId(), 0) != 0)
      return false;
  }
  return true;
}

// ---- Texts -----------------------------------------------------------------------------

std::int16_t TVuvRelation::GetAsStringA(const std::uint8_t* Buffer, std::int16_t FieldNo, AnsiString& S) {
  // Reads through the typed getters and turns the value into 8-bit text. The result is 1 for a
  // value and 0 for null; S is emptied first, so a null leaves it empty.
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  S.clear();
  bool assigned = false;
  switch (c->ColumnType()) {
    case ctChar:
    case ctString: assigned = GetAnsiString(Buffer, FieldNo, S); break;
    case ctSmallInt: {
      std::int16_t v;
      // The assignment inside the condition is intended: it keeps the null state for the result
      // and formats v only when the getter has delivered a value.
      if ((assigned = GetInt16(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctByte: {
      std::uint8_t v;
      if ((assigned = GetUInt8(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctRecordId:
    case ctInteger: {
      std::int32_t v;
      if ((assigned = GetInt32(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctLink: {
      std::int32_t v;
      if ((assigned = GetLink(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctBigInt: {
      std::int64_t v;
      if ((assigned = GetInt64(Buffer, FieldNo, v))) S = rtl::toUtf8(IntToStr(v));
      break;
    }
    case ctFloat: {
      double v;
      if ((assigned = GetDouble(Buffer, FieldNo, v))) {
        auto* ft = dynamic_cast<const TVuvFloatType*>(c->DataType);
        S = FloatToAnsiDecimals(ft ? ft->Scale() : 0, v);
      }
      break;
    }
    case ctBoolean: {
      bool v;
      if ((assigned = GetBoolean(Buffer, FieldNo, v))) S = v ? "True" : "False";
      break;
    }
    case ctDate: {
      std::int32_t v;
      // GetInt32 reports a zero date as not assigned, so it gives an empty text and the result 0.
      if ((assigned = GetInt32(Buffer, FieldNo, v))) S = rtl::toUtf8(PackedDateToDotText(v));
      break;
    }
    case ctMemo:
    case ctWideMemo:
    case ctBlob: {
      std::int32_t idx = 0;
      GetBlockIdx(Buffer, FieldNo, idx);
      // Long columns give a fixed word instead of their contents. Here assigned stays false, and
      // the text alone decides the result: index 7 gives Memo and 1, index 0 gives an empty text
      // and 0.
      if (idx != 0) S = c->ColumnType() == ctBlob ? "Blob" : "Memo";
      break;
    }
    case ctEnum: {
      std::uint8_t v;
      if ((assigned = GetUInt8(Buffer, FieldNo, v))) S = rtl::stringToAnsi(GetEnumString(FieldNo, v));
      break;
    }
    case ctTime: {
      std::int64_t t;
      if ((assigned = GetTicks(Buffer, FieldNo, t))) S = rtl::toUtf8(TicksToText(4, t));
      break;
    }
    case ctTimeStamp: {
      TVuvTimeStamp t;
      if ((assigned = GetTimeStamp(Buffer, FieldNo, t))) S = rtl::stringToAnsi(TimeStampToText(t, 4));
      break;
    }
    case ctWideString: {
      String w;
      if ((assigned = GetWideString(Buffer, FieldNo, w))) S = rtl::stringToAnsi(w);
      break;
    }
    case ctGuid: {
      String w;
      // Guids are formatted by the wide version, which handles them itself. That version comes
      // back here only for memos, blobs and relations, so the two methods cannot call each other
      // without end. A type moved from one side to the other must keep this split.
      if ((assigned = GetAsStringW(Buffer, FieldNo, w) == 1)) S = rtl::stringToAnsi(w);
      break;
    }
    default: break;
  }
  // The second condition is there for the long columns, which never set assigned.
  return (assigned || !S.empty()) ? 1 : 0;
}

std::int16_t TVuvRelation::GetAsStringW(const std::uint8_t* Buffer, std::int16_t FieldNo, String& S) {
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  S.clear();
  switch (c->ColumnType()) {
    case ctMemo:
    case ctWideMemo:
    case ctBlob:
    case ctRelation: {
      AnsiString a;
      // These types have no text of their own in the record, so the 8-bit version supplies the
      // fixed words and the result is passed on unchanged.
      const std::int16_t r = GetAsStringA(Buffer, FieldNo, a);
      S = rtl::ansiToString(a);
      return r;
    }
    default: break;
  }
  TVuvDataValue ref;
  TVuvDataType::InitValue(ref);
  c->DataType->SetReference(ref, const_cast<std::uint8_t*>(Buffer) + c->Position);
  std::int16_t result = 0;
  // A null leaves S empty and the result 0. An empty but assigned text gives the result 1, so the
  // result is what tells them apart.
  if (!c->DataType->IsNull(ref)) {
    c->DataType->ConvertToString(ref, S);
    result = 1;
  }
  c->DataType->DoneValue(ref);
  return result;
}

namespace {

[[noreturn]] void raiseNotDateTime(const AnsiString& Text) {
  throw EConvertError(Format(u"%s is not a valid date time", {rtl::ansiToString(Text)}));
}

// The text as a whole number: rounded to the nearest integer, halves to even, and clamped
// to +-2147483647.
std::int64_t roundedNumber(const AnsiString& Text) {
  double d = 0;
  // NaN must be refused before the clamp and the cast: it passes through std::clamp, and casting
  // it to an integer is undefined.
  if (!TryInvariantStrToFloatA(Text, d) || std::isnan(d)) throw EConvertError(u"not a number");
  d = std::nearbyint(d);
  // The clamp comes before the cast, so infinities and huge numbers fit. For an integer column the
  // text 3000000000 is stored as 2147483647, while for a smallint column 70000 stays 70000 and
  // fails the range check of the caller.
  return static_cast<std::int64_t>(std::clamp(d, -2147483647.0, 2147483647.0));
}

}  // namespace

// Parses S according to the column type and writes the field with the typed setters. A null
// pointer or Undefined makes the field null without parsing. An empty text also means null for
// dates, enums, time stamps and guids, but goes to the parser for the other number types and for
// times. Failures to parse are thrown inside the method and become one error code at its end.
std::int16_t TVuvRelation::SetAsStringA(std::uint8_t* Buffer, std::int16_t FieldNo, const char* S, bool Undefined) {
  TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t type = c->ColumnType();
  const bool none = S == nullptr;
  // A std::string must not be built from a null pointer, so the null case is told apart here and
  // kept in none.
  const AnsiString text = none ? AnsiString() : AnsiString(S);
  try {
    switch (type) {
      case ctChar:
      case ctString: SetAnsiString(Buffer, FieldNo, text, none || Undefined); break;
      case ctSmallInt:
      case ctByte: {
        // Nulls are handled before parsing, since an empty text would not parse as a number.
        if (none || Undefined) {
          if (type == ctSmallInt) SetInt16(Buffer, FieldNo, 0, true);
          else SetUInt8(Buffer, FieldNo, 0, true);
          break;
        }
        const std::int64_t v = roundedNumber(text);
        // The number is rounded before it is compared, so 255.4 becomes 255 and fits a byte, while
        // 255.6 becomes 256 and is refused.
        const std::int64_t lo = type == ctSmallInt ? -32768 : 0, hi = type == ctSmallInt ? 32767 : 255;
        if (v < lo || v > hi)
          return SetLastError(engine::errValueExceedsRange,
                              {IntToStr(v), typeNameOf(type), IntToStr(lo), IntToStr(hi)});
        if (type == ctSmallInt) SetInt16(Buffer, FieldNo, static_cast<std::int16_t>(v), false);
        else SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), false);
        break;
      }
      case ctFloat: {
        double d = 0;
        if (!none && !Undefined && !TryInvariantStrToFloatA(text, d)) throw EConvertError(u"not a number");
        SetDouble(Buffer, FieldNo, d, none || Undefined);
        break;
      }
      // Just the exact spellings Ja and True count as true. Any other text, including true in
      // lower case, is stored as false without an error.
      case ctBoolean: SetBoolean(Buffer, FieldNo, text == "Ja" || text == "True", none || Undefined); break;
      case ctDate: {
        std::int32_t date = 0;
        if (!none && !Undefined && !text.empty()) {
          TVuvTimeStamp ts;
          if (TextToTimeStamp(rtl::ansiToString(text), ts) != 0) raiseNotDateTime(text);
          date = ts.Date;
          // A time part above 43200000 moves the date to the next day; exactly 43200000 keeps it.
          // The step goes through a day count and back, so that the ends of months and years carry
          // over.
          if (ts.Time > 43200000) date = DaysToPackedDate(PackedDateToDays(date) + 1);
        }
        // A date of 0, left from a null or empty text, is written as null.
        SetInt32(Buffer, FieldNo, date, date == 0);
        break;
      }
      case ctEnum: {
        std::int32_t v = 0;
        if (!none && !Undefined && !text.empty()) {
          const auto code = static_cast<unsigned char>(text[0]);
          // One character with a code of 0 to 15 or 255 is the enum value itself, not a name: a
          // character with code 3 stores 3. The digit 3 has code 51 and is therefore looked up as
          // a name.
          if (text.size() == 1 && (code <= 15 || code == 255)) {
            v = code;
          } else {
            auto* e = dynamic_cast<const TVuvEnumType*>(c->DataType);
            if (!e || !e->TryFindEnumValue(rtl::ansiToString(text), v))
              throw EConvertError(Format(u"%s is not a valid enumeration value", {rtl::ansiToString(text)}));
          }
        }
        // A value of 0 is written as null, in line with the rule that a stored 0 in an enum means
        // null.
        SetUInt8(Buffer, FieldNo, static_cast<std::uint8_t>(v), v == 0);
        break;
      }
      case ctRecordId:
      case ctInteger:
        // The cast to 32 bits cannot overflow, because roundedNumber has limited the number to
        // that range.
        SetInt32(Buffer, FieldNo, none || Undefined ? 0 : static_cast<std::int32_t>(roundedNumber(text)), none || Undefined);
        break;
      case ctLink:
        SetLink(Buffer, FieldNo, none || Undefined ? 0 : static_cast<std::int32_t>(roundedNumber(text)), none || Undefined);
        break;
      case ctTime: {
        std::int32_t ms = 0;
        if (!none && !Undefined && TextToTimeMs(rtl::ansiToString(text), ms) != 0) raiseNotDateTime(text);
        // The widening to 64 bits is done before the multiplication, so the product is not formed
        // in 32 bits.
        SetTicks(Buffer, FieldNo, static_cast<std::int64_t>(ms) * TicksPerMillisecond, none || Undefined);
        break;
      }
      case ctTimeStamp: {
        TVuvTimeStamp ts;
        // ts is left as constructed when there is nothing to parse; the setter below then gets the
        // null mark.
        if (!none && !Undefined && !text.empty() && TextToTimeStamp(rtl::ansiToString(text), ts) != 0)
          raiseNotDateTime(text);
        SetTimeStamp(Buffer, FieldNo, ts, none || Undefined || text.empty());
        break;
      }
      case ctWideString: {
        const String w = rtl::ansiToString(text);
        // SetAsStringW writes this type itself and sends the other types here, so the call does
        // not come back. A null pointer is passed as such to keep null apart from an empty text.
        return SetAsStringW(Buffer, FieldNo, none ? nullptr : w.c_str(), Undefined);
      }
      case ctBigInt: {
        std::int64_t v = 0;
        // Parsed as an integer and not through roundedNumber, whose limit of 2147483647 would
        // spoil larger values.
        if (!none && !Undefined && !TryStrToInt64(rtl::ansiToString(text), v)) throw EConvertError(u"not a number");
        SetInt64(Buffer, FieldNo, v, none || Undefined);
        break;
      }
      case ctGuid: {
        TVuvDataValue g;
        TVuvDataType::InitValue(g);
        if (!none && !Undefined && !text.empty()) c->DataType->ConvertFromString(g, rtl::ansiToString(text));
        // The setter gets an empty guid in the null case, so that g is not asked for a guid it was
        // never given.
        const bool isNull = none || Undefined || text.empty();
        SetGuid(Buffer, FieldNo, isNull ? TGUID{} : c->DataType->GetGuid(g), isNull);
        c->DataType->DoneValue(g);
        break;
      }
      default: break;
    }
  } catch (const std::exception&) {
    // All parse failures end in this one code; the text and the type name in the message tell them
    // apart. The range error above returns directly and keeps its own code.
    return SetLastError(engine::errNumberExpected, {rtl::ansiToString(text) + u" -> " + typeNameOf(type)});
  }
  return 0;
}

// Stores wide string columns directly and passes every other type to SetAsStringA as 8-bit text,
// so the parsing rules exist in one place.
std::int16_t TVuvRelation::SetAsStringW(std::uint8_t* Buffer, std::int16_t FieldNo, const char16_t* S, bool Undefined) {
  const std::int16_t type = GetColumnDef(FieldNo)->ColumnType();
  if (type == ctWideString) {
    try {
      SetWideString(Buffer, FieldNo, S ? String(S) : String(), S == nullptr || Undefined);
    } catch (const std::exception&) {
      return SetLastError(engine::errNumberExpected, {(S ? String(S) : String()) + u" -> " + typeNameOf(type)});
    }
    return 0;
  }
  // The null pointer must arrive as one: SetAsStringA writes null for it, whereas an empty text
  // can be a value or a parse error. The cast picks the overload for a character pointer.
  if (S == nullptr) return SetAsStringA(Buffer, FieldNo, static_cast<const char*>(nullptr), Undefined);
  return SetAsStringA(Buffer, FieldNo, rtl::stringToAnsi(S), Undefined);
}

// ---- Generic access ------------------------------------------------------------------------

namespace {

// Delivers a field in the generic forms; every writer checks the room it needs.
class GenericOut {
 public:
  // Keeps the caller's pointer without owning the memory. Length is the full size in bytes, from
  // which the writers below work out their room.
  GenericOut(void* Buffer, std::int32_t Length) : FBuf(static_cast<std::uint8_t*>(Buffer)), FLen(Length) {}
  // All or nothing: if the n bytes do not fit, the buffer stays untouched and the error is
  // returned. The text writers shorten instead.
  std::int16_t bytes(const void* p, std::int32_t n) {
    if (FLen < n) return -engine::errNotADataField;
    std::memcpy(FBuf, p, static_cast<std::size_t>(n));
    return 0;
  }
  template <typename T>
  std::int16_t value(T v) {
    // The size of T decides the room needed, so the casts at the calls matter: an std::int32_t
    // needs 4 bytes, a double 8.
    return bytes(&v, sizeof v);
  }
  // A zero-terminated 8-bit text of at most Length - 1 characters.
  std::int16_t pchar(const AnsiString& s) {
    if (FLen < 1) return -engine::errNotADataField;
    // One byte is kept for the ending zero. With a length of 5, the text 12345 is written as 1234
    // and the zero.
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(FLen - 1));
    std::memcpy(FBuf, s.data(), n);
    FBuf[n] = 0;
    return 0;
  }
  // A length byte and at most Length - 1 (and 255) characters.
  std::int16_t shortString(const AnsiString& s) {
    if (FLen < 2) return -engine::errNotADataField;
    // The count must fit its single byte as well as the buffer. With a length of 3, True is
    // written as the count 2 followed by Tr.
    const std::size_t n = std::min<std::size_t>({s.size(), static_cast<std::size_t>(FLen - 1), 255});
    FBuf[0] = static_cast<std::uint8_t>(n);
    std::memcpy(FBuf + 1, s.data(), n);
    return 0;
  }
  // Zero-terminated UTF-16 of at most Length / 2 - 2 characters.
  std::int16_t wide(const String& s) {
    // A length of 10 gives 10 / 2 - 2 = 3 characters, which take 8 bytes with the ending zero. A
    // length of 4 leaves room for the zero alone, and anything below 4 is refused.
    const std::int32_t room = FLen / 2 - 2;
    if (room < 0) return -engine::errNotADataField;
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(room));
    std::memcpy(FBuf, s.data(), n * 2);
    const char16_t zero = 0;
    std::memcpy(FBuf + n * 2, &zero, 2);
    return 0;
  }
  // A 16-bit count and at most Length / 2 - 2 characters.
  std::int16_t wordWide(const String& s) {
    const std::int32_t room = FLen / 2 - 2;
    if (room < 0) return -engine::errNotADataField;
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), static_cast<std::size_t>(room)));
    // The count is in characters, not bytes, and tells how many were really written after any
    // shortening. No ending zero follows.
    std::memcpy(FBuf, &n, 2);
    std::memcpy(FBuf + 2, s.data(), std::size_t(n) * 2);
    return 0;
  }

 private:
  std::uint8_t* FBuf;
  std::int32_t FLen;
};

}  // namespace

std::int16_t TVuvRelation::GetRecordField(const std::uint8_t* ARecordPtr, std::int16_t FieldNo,
                                          std::int16_t GenericType, void* Buffer, std::int32_t BufferLength,
                                          std::int16_t& Indicator) {
  // Delivers one column in the form GenericType asks for: native, a number or a text. The column
  // type picks the case, the form picks the writer of GenericOut. A pair without a writer leaves r
  // at its starting error.
  const TVuvColumnDef* c = GetColumnDef(FieldNo);
  const std::int16_t level = Level();
  const std::int16_t type = c->ColumnType();
  // Points behind the null byte. The link and the long columns do not use it and read at the
  // column position instead.
  const std::uint8_t* value = ARecordPtr + storage::fieldValueOffset(c->Position, level, c->HasNullByte());
  // This is a first answer from the null byte alone. Columns without one start as not null, and
  // some cases below correct that from the value they find.
  bool isNull = c->HasNullByte() && !storage::fieldAssigned(ARecordPtr, c->Position, c->Size, level, true);
  GenericOut out(Buffer, BufferLength);
  constexpr std::int16_t kNoForm = -engine::errNotADataField;
  std::int16_t r = kNoForm;
  const std::int16_t g = GenericType;
  // Called just for gftPChar and gftShortString; any form other than gftPChar would come out as a
  // short string.
  auto decimal = [&](std::int64_t v) -> std::int16_t {
    const AnsiString s = rtl::toUtf8(IntToStr(v));
    return g == gftPChar ? out.pchar(s) : out.shortString(s);
  };
  auto text = [&](const AnsiString& s) -> std::int16_t { return g == gftPChar ? out.pchar(s) : out.shortString(s); };
  switch (type) {
    case ctChar: {
      char ch = 0;
      ReadCharField(ARecordPtr, c->Position, c->Size, level, c->HasNullByte(), ch);
      const auto code = static_cast<unsigned char>(ch);
      // A form up to gftDouble that is neither native nor gftInt32 is delivered as a double, so
      // this line depends on the order of the gft constants.
      if (g <= gftDouble) r = g == gftNative ? out.value(code) : g == gftInt32 ? out.value(std::int32_t(code)) : out.value(double(code));
      else if (g == gftPChar) r = out.pchar(code ? AnsiString(1, ch) : AnsiString());
      else if (g == gftShortString) r = out.shortString(code ? AnsiString(1, ch) : AnsiString());
      else if (g == gftWideChar) {
        if (code == 0) isNull = true;
        r = out.wide(code ? String(1, rtl::ansiCharToWide(code)) : String());
      }
      break;
    }
    case ctString: {
      AnsiString s;
      ReadAnsiStringField(ARecordPtr, c->Position, c->Size, level, c->HasNullByte(), s);
      // The smaller of the two lengths is copied, so a short buffer receives the start of the
      // stored bytes instead of an error.
      if (g == gftNative) r = out.bytes(value, std::min(BufferLength, c->Size - (c->HasNullByte() ? 1 : 0)));
      else if (g == gftPChar || g == gftShortString) r = text(s);
      break;
    }
    case ctSmallInt:
    case ctByte: {
      const std::int64_t v = type == ctSmallInt ? readAt<std::int16_t>(value) : value[0];
      if (g == gftNative) r = type == ctSmallInt ? out.value(std::int16_t(v)) : out.value(std::uint8_t(v));
      else if (g == gftInt32) r = out.value(std::int32_t(v));
      else if (g == gftDouble) r = out.value(double(v));
      else if (g == gftPChar || g == gftShortString) r = decimal(v);
      break;
    }
    case ctFloat: {
      const double v = readAt<double>(value);
      auto* ft = dynamic_cast<const TVuvFloatType*>(c->DataType);
      if (g == gftNative || g == gftDouble) r = out.value(v);
      else if (g == gftPChar) r = out.pchar(FloatToAnsiDecimals(15, v));
      else if (g == gftShortString) r = out.shortString(FloatToAnsiDecimals(ft ? ft->Scale() : 0, v));
      break;
    }
    case ctBoolean: {
      const std::uint8_t v = value[0];
      if (g == gftNative) r = out.value(v);
      else if (g == gftInt32) r = out.value(std::int32_t(v));
      else if (g == gftDouble) r = out.value(double(v));
      else if (g == gftPChar || g == gftShortString) r = text(v ? "True" : "False");
      break;
    }
    case ctDate: {
      const std::int32_t d = readAt<std::int32_t>(value);
      if (g == gftNative || g == gftInt32) r = out.value(d);
      else if (g == gftDouble) {
        // A zero date has no day to convert, so it is delivered as 0.0 and reported as null.
        if (d == 0) {
          isNull = true;
          r = out.value(0.0);
        } else {
          std::int32_t y, m, day;
          DecodePackedDate(d, y, m, day);
          // A stored date that is no calendar day, such as 30 February, is refused. The month is
          // tested first, so DaysInMonth is never called with a month outside 1 to 12.
          if (m < 1 || m > 12 || day < 1 || day > DaysInMonth(y, m))
            r = -engine::errNotADataField;
          else r = out.value(VuvTimeStampToDateTime(TVuvTimeStamp{d, 0}));
        }
      } else if (g == gftPChar || g == gftShortString) r = text(rtl::toUtf8(PackedDateToDotText(d)));
      break;
    }
    case ctMemo:
    case ctWideMemo:
    case ctBlob: {
      const std::int32_t idx = readAt<std::int32_t>(ARecordPtr + c->Position);
      // The block index alone decides about null here and overrides the answer from the null byte.
      isNull = idx == 0;
      if (g == gftNative || g == gftInt32) r = out.value(idx);
      else if (g == gftPChar || g == gftShortString) {
        // The spelling tells the two states apart: (Blob) for an empty column, (BLOB) for one with
        // stored data. An empty memo gives an empty text.
        if (type == ctBlob) r = text(idx == 0 ? "(Blob)" : "(BLOB)");
        else r = text(idx == 0 ? "" : "Memo");
      }
      break;
    }
    case ctEnum: {
      const std::uint8_t v = value[0];
      if (g == gftNative) r = out.value(v);
      else if (g == gftInt32) r = out.value(std::int32_t(v));
      else if (g == gftPChar || g == gftShortString) r = text(rtl::stringToAnsi(GetEnumString(FieldNo, v)));
      break;
    }
    case ctRecordId: {
      const std::int32_t v = readAt<std::int32_t>(value);
      if (g == gftNative || g == gftInt32) r = out.value(v);
      else if (g == gftDouble) r = out.value(double(v));
      else if (g == gftShortString) r = decimal(v);
      break;
    }
    case ctLink:
    case ctInteger: {
      // A link is read at the column position itself, an integer behind its null byte.
      const std::int32_t v = readAt<std::int32_t>(type == ctLink ? ARecordPtr + c->Position : value);
      if (g == gftNative || g == gftInt32) r = out.value(v);
      else if (g == gftPChar || g == gftShortString) r = decimal(v);
      break;
    }
    case ctRelation:
      // The native form succeeds without writing anything to the buffer.
      if (g == gftNative) r = 0;
      else if (g == gftPChar || g == gftShortString) r = text("");
      else if (g == gftWideChar) r = out.wide(String());
      break;
    case ctTime: {
      std::int64_t ticks = 0;
      // The codec decides about null here, which replaces the first answer from the null byte.
      isNull = !ReadTimeField(ARecordPtr, c->Position, c->Size, level, c->HasNullByte(), ticks);
      if (g == gftNative) r = out.bytes(value, std::min(BufferLength, c->Size - (c->HasNullByte() ? 1 : 0)));
      else if (g == gftInt32) r = out.value(static_cast<std::int32_t>(ticks / TicksPerMillisecond));
      else if (g == gftDouble) r = out.value(static_cast<double>(ticks) / static_cast<double>(TicksPerDay));
      else if (g == gftPChar || g == gftShortString) r = text(rtl::toUtf8(TicksToText(4, ticks)));
      break;
    }
    case ctTimeStamp: {
      // The record holds the date in the first four bytes and the time in the next four.
      TVuvTimeStamp ts{readAt<std::int32_t>(value), readAt<std::int32_t>(value + 4)};
      if (g == gftNative) r = out.bytes(value, 8);
      else if (g == gftDouble) {
        // Date 0 means there is no time stamp, so the double form delivers 0.0 and reports null;
        // the text form delivers an empty text.
        if (ts.Date == 0) isNull = true;
        r = out.value(ts.Date == 0 ? 0.0 : VuvTimeStampToDateTime(ts));
      } else if (g == gftPChar || g == gftShortString)
        r = text(ts.Date == 0 ? AnsiString() : rtl::stringToAnsi(TimeStampToText(ts, 2)));
      break;
    }
    case ctWideString: {
      String w;
      GetWideString(ARecordPtr, FieldNo, w);
      // The native form carries a count in front, the gftWideChar form ends with a zero. Both
      // shorten a text that does not fit.
      if (g == gftNative) r = out.wordWide(w);
      else if (g == gftPChar || g == gftShortString) r = text(rtl::stringToAnsi(w));
      else if (g == gftWideChar) r = out.wide(w);
      break;
    }
    case ctBigInt: {
      const std::int64_t v = readAt<std::int64_t>(value);
      if (g == gftNative || g == gftInt64) r = out.value(v);
      else if (g == gftInt32) r = out.value(static_cast<std::int32_t>(v));
      else if (g == gftPChar || g == gftShortString) r = decimal(v);
      break;
    }
    case ctGuid: {
      String w;
      // The text is made only for a field that holds a value; for a null, w stays empty and the
      // text forms deliver an empty text.
      if (!isNull) GetAsStringW(ARecordPtr, FieldNo, w);
      if (g == gftNative) r = out.bytes(value, 16);
      else if (g == gftPChar || g == gftShortString) r = text(rtl::stringToAnsi(w));
      else if (g == gftWideChar) r = out.wordWide(w);
      break;
    }
    default: break;
  }
  // Indicator is set to 0 for null and 1 for a value, but only on success. After an error it keeps
  // what the caller had in it, so the result must be checked first.
  if (r == 0) Indicator = isNull ? 0 : 1;
  return r;
}
