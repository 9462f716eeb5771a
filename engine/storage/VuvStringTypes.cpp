/*
 * Implements the narrow and wide text column types: how a text lies in memory, and how it is
 * assigned, converted, compared, joined and matched. The base class computes the layout once in
 * its constructor (null byte, length field, characters), and the other methods read and write
 * through those offsets. A value either owns a heap buffer or refers to foreign memory of the same
 * layout, such as a record. Writes pass through PrepareBuffer, which supplies the storage, and
 * mostly through StoreChars, which cuts the text to the maximum. The two subclasses add the
 * character width and the code page conversions.
 */
#include "engine/storage/VuvStringTypes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvValueErrors.h"
#include "engine/storage/ZazMemory.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void raiseText(const char16_t* text) { throw Exception(text); }

// The UTF-16 text of a string value without copying when it can be read in place; otherwise
// (an ANSI value, or code units at an odd address) it is converted into scratch.
const char16_t* wideTextOf(const TVuvDataType* type, const TVuvDataValue& value, int32_t& length,
                           String& scratch) {
  if (auto* wide = TVuvWideStringType::Of(type)) {
    const char16_t* p = wide->GetCharPtr(value);
    length = wide->GetLength(value);
    if (p == nullptr) {
      length = 0;
      return u"";
    }
    // Characters start at FCharsOffset, which is 3 with a leading null byte and a 2-byte length,
    // so a referred text can begin at an odd address. Such code units are copied bytewise instead
    // of being read through a misaligned pointer.
    if ((reinterpret_cast<uintptr_t>(p) & 1) == 0) return p;
    scratch.resize(static_cast<size_t>(length));
    std::memcpy(scratch.data(), p, static_cast<size_t>(length) * 2);
    return scratch.data();
  }
  scratch = type->GetWideString(value);
  length = static_cast<int32_t>(scratch.size());
  return scratch.data();
}

// Reduces a comparison result of whatever magnitude to the three ordering codes.
int toCmp(int r) { return r < 0 ? VuvCmpLess : (r == 0 ? VuvCmpEqual : VuvCmpGreater); }

}  // namespace

// ---- TVuvStringType ----------------------------------------------------------------------

TVuvStringType::TVuvStringType(int16_t columnType, bool nullable, int32_t maxLength,
                               const String& collationName, int16_t level)
    : TVuvDataType(columnType, nullable, level), FDeclaredLength(maxLength) {
  // A declared length of 0 passes the check and is turned into Unlimited below. Memo types are not
  // checked, since their declared length is ignored.
  if (columnType == ctString && (maxLength > MaxAnsiLength || maxLength < 0))
    storage::raiseEngine(engine::errStringLengthOutOfRange, {maxLength, 1, MaxAnsiLength});
  if (columnType == ctWideString && (maxLength > MaxWideLength || maxLength < 0))
    storage::raiseEngine(engine::errStringLengthOutOfRange, {maxLength, 1, MaxWideLength});
  FMaxLength = (columnType == ctMemo || columnType == ctWideMemo || maxLength == 0) ? Unlimited : maxLength;
  FCollationName = collationName;
  if (!ParseCollationName(collationName, FLocaleId, FStrCmpOptions))
    storage::raiseEngine(engine::errCollationNotFound, {collationName});
  // The length field is as narrow as the maximum permits: a narrow string of up to 255 characters
  // gets one byte, a wide string of the same length gets two. FMaxLength must be settled before
  // this point, and the offsets below build on the result.
  if (FMaxLength > 65535) FSizeByteCount = 4;
  else if (columnType == ctString && FMaxLength < 256) FSizeByteCount = 1;
  else FSizeByteCount = 2;
  // Decides where the null byte lies. An unlimited text has no fixed end to put it behind, so
  // there it leads at whatever level.
  FNullFirst = nullable && (level >= 6 || FMaxLength == Unlimited);
  FCharsOffset = (FNullFirst ? 1 : 0) + FSizeByteCount;
  const int32_t cs = (columnType == ctWideString || columnType == ctWideMemo) ? 2 : 1;
  if (FMaxLength == Unlimited) {
    FNullOffset = 0;
    // A memo column holds a 4-byte reference to its text in the record.
    SetLayout((columnType == ctMemo || columnType == ctWideMemo) ? 4 : FCharsOffset, nullable);
  } else {
    // A trailing null byte lies behind the room for the longest text, not behind the current one.
    // Example: a nullable wide string of 10 characters at level 5 has its length at 0, characters
    // at 2, null byte at 2 + 20 = 22 and a size of 23. At level 6 the null byte is at 0, the
    // length at 1 and the characters at 3, again 23 bytes.
    FNullOffset = FNullFirst ? 0 : FCharsOffset + FMaxLength * cs;
    SetLayout((nullable ? 1 : 0) + FSizeByteCount + FMaxLength * cs, nullable);
  }
}

// Passes the declared length rather than FMaxLength, so that a declared 0 goes through the
// constructor as 0 and becomes Unlimited again.
const TVuvDataType* TVuvStringType::GetVariant(bool nullable, int16_t level) const {
  return GetStringType(FColumnType, nullable, FDeclaredLength, FCollationName, level);
}

// Reverses the size calculation of the constructor for limited strings. A nullable wide column of
// 23 bytes gives s = 22 and 22 / 2 - 1 = 10 characters. For narrow strings s = 256 means one
// length byte and 255 characters, while s = 258 means two length bytes and 256 characters.
int32_t TVuvStringType::CalcMaxLength(int16_t columnType, bool nullable, int32_t size, int16_t) {
  int32_t s = size - (nullable ? 1 : 0);
  if (columnType == ctWideString) return s / 2 - 1;
  return s <= 256 ? s - 1 : s - 2;
}

bool TVuvStringType::IsSupportedCollation(const String& collationName) {
  uint32_t locale;
  TStrCmpOptions options;
  return ParseCollationName(collationName, locale, options);
}

// Finds the start of the stored layout, whether the value owns it or refers to it. Null means that
// there is no storage yet, which the readers here treat as length 0.
const uint8_t* TVuvStringType::StoredString(const TVuvDataValue& value) const {
  if (IsEmpty(value)) return nullptr;
  if (IsReferenceValue(value)) return static_cast<const uint8_t*>(value.Data.DataPtr);
  return value.Data.YString.YStr;
}

// Reads the raw length field, which follows the null byte when that one leads. A negative number
// in a 2-byte or 4-byte field counts as 0, so no caller computes with a negative size.
int32_t TVuvStringType::StoredLength(const uint8_t* storedString) const {
  if (storedString == nullptr) return 0;
  const int32_t at = FNullFirst ? 1 : 0;
  switch (FSizeByteCount) {
    case 1: return ZazMemory::ReadUInt8(storedString, at);
    case 2: return std::max<int32_t>(ZazMemory::ReadInt16(storedString, at), 0);
    default: return std::max<int32_t>(ZazMemory::ReadInt32(storedString, at), 0);
  }
}

int32_t TVuvStringType::GetLength(const uint8_t* storedString) const {
  // A damaged length (a value referring into a record read from a file) never reaches beyond
  // the characters the type holds.
  const int32_t length = StoredLength(storedString);
  return FMaxLength == Unlimited ? length : std::min(length, FMaxLength);
}

int32_t TVuvStringType::GetLength(const TVuvDataValue& value) const {
  return GetLength(StoredString(value));
}

// Writes the length without checking it, so callers must have cut it to the type's range and
// prepared the buffer. On a reference this changes the memory referred to.
void TVuvStringType::StoreLength(TVuvDataValue& value, int32_t length) const {
  uint8_t* s = const_cast<uint8_t*>(StoredString(value));
  if (s == nullptr) return;
  const int32_t at = FNullFirst ? 1 : 0;
  switch (FSizeByteCount) {
    case 1: ZazMemory::WriteUInt8(s, at, static_cast<uint8_t>(length)); break;
    case 2: ZazMemory::WriteInt16(s, at, static_cast<int16_t>(length)); break;
    default: ZazMemory::WriteInt32(s, at, length); break;
  }
}

// With a trailing null byte this writes at the far end of the layout, so the storage must have its
// full width even for a short text.
void TVuvStringType::WriteNullByte(uint8_t* stored, bool assigned) const {
  if (FNullable) stored[FNullOffset] = assigned ? 1 : 0;
}

// Returns writable storage for a text of the given length, keeping the present contents. A
// reference is answered with the memory it points to, which is neither checked nor enlarged, so
// later writes land there.
uint8_t* TVuvStringType::PrepareBuffer(TVuvDataValue& value, int32_t length) const {
  ClaimValue(value);
  if (IsReferenceValue(value)) return static_cast<uint8_t*>(value.Data.DataPtr);
  TVuvAnsiBuffer& b = value.Data.YString;
  const int32_t cs = CharSize();
  // A limited type gets room for its maximum at once, because its null byte may lie behind that.
  // An unlimited type starts with at least 80 characters, so short texts can grow without a new
  // allocation.
  int32_t capacityChars = FMaxLength;
  if (IsUnlimited()) capacityChars = std::max(length, 80);
  // Summed in 64 bits, so that a huge wide text is caught by the check below instead of wrapping
  // around.
  const int64_t needed = static_cast<int64_t>(FCharsOffset) + static_cast<int64_t>(capacityChars) * cs +
                         ((FNullable && !FNullFirst) ? 1 : 0);
  if (needed > 0x7FFFFFF0) throw std::bad_alloc();
  if (b.YStr != nullptr && (IsUnlimited() ? needed <= b.YSize : true) && b.YSize >= needed)
    return b.YStr;
  // Grow (never shrink), keeping what the buffer held.
  const int32_t pad = LeadPad();
  int32_t newSize = static_cast<int32_t>(needed);
  // Growing by half keeps repeated appends from reallocating at each step: a buffer of 200 bytes
  // that needs 210 becomes 300.
  if (IsUnlimited() && b.YSize > 0) newSize = std::max<int32_t>(newSize, b.YSize + b.YSize / 2);
  // Zeroed memory matters: a fresh buffer reads as length 0 and, in a nullable type, as null until
  // WriteNullByte marks it assigned. The pad lies before the address kept in YStr, so freeing has
  // to step back by LeadPad.
  uint8_t* raw = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(newSize + pad), 1));
  if (raw == nullptr) throw std::bad_alloc();
  uint8_t* fresh = raw + pad;
  if (b.YStr != nullptr) {
    std::memcpy(fresh, b.YStr, static_cast<size_t>(std::min(b.YSize, newSize)));
    std::free(b.YStr - pad);
  }
  b.YStr = fresh;
  b.YSize = newSize;
  return fresh;
}

// The one path by which texts of either width get into a value: cuts the length to the maximum
// without an error, stores the characters and marks the value as not null. A null chars is allowed
// when length is 0, which is how the empty text is written. No terminator is added.
void TVuvStringType::StoreChars(TVuvDataValue& value, const void* chars, int32_t length) const {
  length = std::clamp(length, 0, FMaxLength);
  const int32_t cs = CharSize();
  // The characters may come from this value's own buffer: keep them safe across a regrowth.
  const uint8_t* old = StoredString(value);
  // For a reference the length of the memory is not known here; the type's record size stands in
  // for it.
  const int32_t extent = IsReferenceValue(value) ? FDataSize : value.Data.YString.YSize;
  const bool inside = old != nullptr && chars != nullptr &&
                      static_cast<const uint8_t*>(chars) >= old &&
                      static_cast<const uint8_t*>(chars) < old + extent;
  std::basic_string<uint8_t> saved;
  if (inside) {
    saved.assign(static_cast<const uint8_t*>(chars), static_cast<size_t>(length) * cs);
    chars = saved.data();
  }
  uint8_t* s = PrepareBuffer(value, length);
  if (length > 0) std::memmove(s + FCharsOffset, chars, static_cast<size_t>(length) * cs);
  StoreLength(value, length);
  WriteNullByte(s, true);
}

// Appends one zero character when there is room, and leaves a text of full length alone. "ab" in a
// string of 10 becomes three characters long; the empty text that GetMaximum starts from becomes a
// single zero character.
void TVuvStringType::GetMaximumFill(TVuvDataValue& value) const {
  const int32_t n = GetLength(value);
  if (n >= FMaxLength) return;
  uint8_t* s = PrepareBuffer(value, n + 1);
  std::memset(s + FCharsOffset + n * CharSize(), 0, static_cast<size_t>(CharSize()));
  StoreLength(value, n + 1);
  WriteNullByte(s, true);
}

void TVuvStringType::GetDefault(TVuvDataValue& value) const { StoreChars(value, nullptr, 0); }

void TVuvStringType::GetMaximum(TVuvDataValue& value) const {
  StoreChars(value, nullptr, 0);
  GetMaximumFill(value);
}

void TVuvStringType::GetMinimum(TVuvDataValue& value) const {
  // Null is the lowest value from level 4 on; below that, and in types that are not nullable, it
  // is the empty text.
  if (FNullable && FLevel >= 4) SetNull(value);
  else StoreChars(value, nullptr, 0);
}

// Counts the bytes in use, not the reserved width: "abc" in a nullable wide string of 10
// characters takes 1 + 2 + 6 = 9 bytes, against a full layout of 23.
int32_t TVuvStringType::GetSize(const TVuvDataValue& value) const {
  return (FNullable ? 1 : 0) + FSizeByteCount + GetLength(value) * CharSize();
}

// A reference is copied as a reference: both values then point to the same memory, which must
// outlive them. An owned text is copied by Assign into storage of its own.
void TVuvStringType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  if (IsReferenceValue(value)) {
    if (!IsReferenceValue(other) && ValueColumnType(other) == FColumnType) DoneValue(other);
    other.ColumnType = value.ColumnType;
    other.Data.DataPtr = value.Data.DataPtr;
    return;
  }
  // A value of another column type is initialised without freeing what it held, so the caller must
  // have released it through its own type.
  if (ValueColumnType(other) != FColumnType) InitValue(other);
  Assign(other, value, this);
}

// Releases an owned buffer first, then stores the pointer with the reference bit set. The value
// does not own the memory behind it, and DoneValue will not free it.
void TVuvStringType::SetReference(TVuvDataValue& value, void* ref) const {
  DoneValue(value);
  value.ColumnType = static_cast<int16_t>(static_cast<uint16_t>(FColumnType) | VuvReferenceBit);
  value.Data.DataPtr = ref;
}

void TVuvStringType::SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                                  const TVuvDataType* otherType) const {
  // The caller must pass a string type of the same layout, since the cast is unchecked and this
  // type will read the memory with its own offsets.
  const uint8_t* target = static_cast<const TVuvStringType*>(otherType)->StoredString(other);
  // Referring a value to itself would free its buffer and keep a pointer to it, so nothing is
  // done.
  if (&value == &other) return;
  SetReference(value, const_cast<uint8_t*>(target));
}

// Frees an owned buffer, stepping back over the pad to the address calloc returned. References,
// and values of another column type, are reset without freeing anything.
void TVuvStringType::DoneValue(TVuvDataValue& value) const {
  if (ValueColumnType(value) == FColumnType && !IsReferenceValue(value) &&
      value.Data.YString.YStr != nullptr)
    std::free(value.Data.YString.YStr - LeadPad());
  InitValue(value);
}

// A nullable value without storage counts as null; a type that is not nullable has no nulls, even
// where storage is absent.
bool TVuvStringType::IsNull(const TVuvDataValue& value) const {
  if (!FNullable) return false;
  const uint8_t* s = StoredString(value);
  return s == nullptr || s[FNullOffset] == 0;
}

// Marks the value null through its null byte and leaves old characters and their length in place.
// GetLength may therefore still answer the old length, so ask IsNull first.
void TVuvStringType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) RaiseNotNullable();
  uint8_t* s = PrepareBuffer(value, 0);
  // Turns a negative stored length, which reads as 0, into a real 0. Referred memory has just its
  // null byte changed.
  if (!IsReferenceValue(value) && GetLength(s) == 0) StoreLength(value, 0);
  WriteNullByte(s, false);
}

// The narrow type must refuse 18 and 19 here, because its CompareTo casts the other type to
// TVuvAnsiStringType unchecked. The wide type accepts them all, as it converts narrow texts before
// comparing.
bool TVuvStringType::CanCompareTo(const TVuvDataType* otherType) const {
  const int16_t o = otherType->ColumnType();
  if (IsWide()) return o == 1 || o == 7 || o == 18 || o == 19;
  return o == 1 || o == 7;
}

// Null and the empty text both come out empty, so null does not survive a round trip:
// ConvertFromString turns the empty text into an empty value that is not null.
void TVuvStringType::ConvertToString(const TVuvDataValue& value, String& text) const {
  text = IsNull(value) ? String() : GetWideString(value);
}

void TVuvStringType::ConvertFromString(TVuvDataValue& value, const String& text) const {
  SetWideString(value, text);
}

const TVuvDataType* TVuvStringType::GetResultDataType(TVuvDataUnaryOperator op) const {
  return (op == duoStringUpper || op == duoStringLower) ? this : nullptr;
}

// ---- TVuvAnsiStringType --------------------------------------------------------------------

TVuvAnsiStringType::TVuvAnsiStringType(int16_t columnType, bool nullable, int32_t maxLength,
                                       const String& collationName, int16_t level)
    : TVuvStringType(columnType, nullable, maxLength, collationName, level) {}

String TVuvAnsiStringType::SqlName() const {
  if (FColumnType == ctMemo) return u"LONGVARCHAR";
  if (FCollationName.empty()) return Format(u"VARCHAR(%d)", {FMaxLength});
  return Format(u"VARCHAR(%d) COLLATE %s", {FMaxLength, FCollationName});
}

// The pointer leads into the value's storage and holds until the value is changed or released.
// Without storage it is an empty literal, so callers need no null check.
const char* TVuvAnsiStringType::Chars(const TVuvDataValue& value, int32_t& length) const {
  const uint8_t* s = StoredString(value);
  length = GetLength(s);
  return s == nullptr ? "" : reinterpret_cast<const char*>(s + FCharsOffset);
}

void TVuvAnsiStringType::SetAnsiString(TVuvDataValue& value, const char* chars, int32_t len) const {
  StoreChars(value, chars, len);
}

AnsiString TVuvAnsiStringType::GetAnsiString(const TVuvDataValue& value) const {
  int32_t n;
  const char* c = Chars(value, n);
  return AnsiString(c, static_cast<size_t>(n));
}

// Callers need GetLength as well: no terminator is stored, and a trailing null byte directly
// follows a text of full length.
const char* TVuvAnsiStringType::GetPAnsiChar(const TVuvDataValue& value) const {
  int32_t n;
  return Chars(value, n);
}

// Converts without naming a code page, unlike SetAsWideString. The maximum applies to the
// converted bytes, so a character that takes two bytes uses up two of the column's places.
void TVuvAnsiStringType::SetWideString(TVuvDataValue& value, const char16_t* chars,
                                       int32_t len) const {
  const AnsiString a = rtl::stringToAnsi(std::u16string_view(chars, static_cast<size_t>(std::max(len, 0))));
  StoreChars(value, a.data(), static_cast<int32_t>(a.size()));
}

String TVuvAnsiStringType::GetWideString(const TVuvDataValue& value) const {
  int32_t n;
  const char* c = Chars(value, n);
  return rtl::ansiToString(std::string_view(c, static_cast<size_t>(n)));
}

void TVuvAnsiStringType::SetAsWideString(TVuvDataValue& value, const String& text) const {
  // Takes the code page from the collation's locale; 0 means that none was found, and the ANSI
  // default steps in.
  const unsigned cp = AnsiCodePageOfLocale(FLocaleId);
  const AnsiString a = rtl::stringToAnsi(text, cp == 0 ? rtl::cpAnsi : cp);
  StoreChars(value, a.data(), static_cast<int32_t>(a.size()));
}

void TVuvAnsiStringType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                                const TVuvDataType* otherType) const {
  // The order of the checks matters: a value without content releases the target, while a null one
  // needs SetNull, which raises an error if this type is not nullable.
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  // Narrow to narrow copies the bytes unconverted, even when the two locales differ. Assigning a
  // value to itself works too, because StoreChars saves characters that lie in the target's
  // buffer.
  if (auto* ansi = TVuvAnsiStringType::Of(otherType)) {
    int32_t n;
    const char* c = ansi->Chars(other, n);
    return StoreChars(value, c, n);
  }
  SetAnsiString(value, otherType->GetAnsiString(other));
}

// A null on either side, or on both, gives VuvCmpNull instead of an order. The locale is this
// type's own, and its comparison options are added to the caller's, so the other type's collation
// has no say.
int TVuvAnsiStringType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                                  const TVuvDataType* otherType, TStrCmpOptions options) const {
  if (IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  int32_t n1, n2;
  const char* c1 = Chars(value, n1);
  const char* c2 = static_cast<const TVuvAnsiStringType*>(otherType)->Chars(other, n2);
  return toCmp(CompareLocaleStrA(c1, n1, c2, n2, options | FStrCmpOptions, FLocaleId));
}

// Between narrow strings an implicit conversion needs the same locale; an explicit one does not.
// Whatever is not accepted here is left to the base class.
bool TVuvAnsiStringType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  const int16_t o = otherType->ColumnType();
  if (o == 1 || o == 7) {
    if (explicitly) return true;
    if (static_cast<const TVuvStringType*>(otherType)->LocaleId() == FLocaleId) return true;
  }
  return TVuvDataType::CanConvertFrom(otherType, explicitly);
}

void TVuvAnsiStringType::ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                                     const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == -1 || otherType->IsNull(other)) return SetNullOrDefault(value);
  if (!otherType->IsStringKind()) return TVuvDataType::ConvertFrom(value, other, otherType);
  // Source and target are one value whose storage still has otherType's layout. The new text is
  // built in a temporary, the old storage is released by the type that made it, and the
  // temporary's buffer moves over; temp must therefore not be released afterwards.
  if (&value == &other) {
    TVuvDataValue temp;
    InitValue(temp);
    Assign(temp, other, otherType);
    otherType->DoneValue(value);
    value = temp;  // takes over the temporary's buffer
    return;
  }
  Assign(value, other, otherType);
}

// Picks the operand with the larger maximum, this type on a tie, and makes it nullable if either
// side is. A nullable string of 10 and a string of 20 that is not nullable give a nullable string
// of 20.
const TVuvDataType* TVuvAnsiStringType::GetSuperType(const TVuvDataType* otherType) const {
  const int16_t o = otherType->ColumnType();
  if (o != 1 && o != 7) return nullptr;
  auto* other = static_cast<const TVuvStringType*>(otherType);
  const TVuvDataType* chosen = other->MaxLength() > FMaxLength ? otherType : this;
  return chosen->GetNullableType(FNullable || otherType->Nullable());
}

const TVuvDataType* TVuvAnsiStringType::GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                                              const TVuvDataType* dataType1,
                                                              const TVuvDataType* dataType2) const {
  if (op != dboPlus) return nullptr;
  const int16_t c1 = dataType1->ColumnType(), c2 = dataType2->ColumnType();
  if ((c1 != 1 && c1 != 7) || (c2 != 1 && c2 != 7)) return nullptr;
  const bool nullable = dataType1->Nullable() || dataType2->Nullable();
  // Joining with a type 7 operand gives type 7 again, where the length 0 stands for unlimited.
  // Otherwise the maxima add up, 20 and 30 giving 50, with MaxAnsiLength as the ceiling. The
  // collation is taken from this type, not from the operands.
  if (c1 == 7 || c2 == 7) return GetStringType(7, nullable, 0, FCollationName, FLevel);
  const int64_t sum = static_cast<int64_t>(static_cast<const TVuvStringType*>(dataType1)->MaxLength()) +
                      static_cast<const TVuvStringType*>(dataType2)->MaxLength();
  return GetStringType(1, nullable, static_cast<int32_t>(std::min<int64_t>(sum, MaxAnsiLength)),
                       FCollationName, FLevel);
}

void TVuvAnsiStringType::CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                                       const TVuvDataValue& value2, TVuvDataValue& result,
                                       const TVuvDataType* dataType1,
                                       const TVuvDataType* dataType2,
                                       const TVuvDataType* resultType) const {
  if (op != dboPlus) raiseText(u"Cannot perform the operation on this data type.");
  // One null operand makes the whole result null, so resultType must be nullable for such input.
  if (dataType1->IsNull(value1) || dataType2->IsNull(value2)) return resultType->SetNull(result);
  // The joined text is cut to the result type's maximum by its setter.
  AnsiString joined = dataType1->GetAnsiString(value1);
  joined += dataType2->GetAnsiString(value2);
  resultType->SetAnsiString(result, joined);
}

void TVuvAnsiStringType::CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                                       const TVuvDataValue& argument,
                                       const TVuvDataType* argumentType) const {
  if (op != duoStringUpper && op != duoStringLower)
    raiseText(u"Cannot perform the operation on this data type.");
  // Drops a reference so that the result does not overwrite the memory it refers to. If result is
  // also the argument it is left alone, because its text has yet to be read.
  if (IsReferenceValue(result) && &result != &argument) DoneValue(result);
  if (argumentType->IsNull(argument)) return SetNull(result);
  const AnsiString src = argumentType->GetAnsiString(argument);
  auto map = op == duoStringUpper ? UpperCaseLocaleA : LowerCaseLocaleA;
  // The first call, without a target, asks for the length needed, as case mapping may change it;
  // the second one fills dest. An empty text skips both calls.
  const int n = src.empty() ? 0 : map(nullptr, 0, src.data(), static_cast<int>(src.size()), FLocaleId);
  AnsiString dest(static_cast<size_t>(n), '\0');
  if (n > 0) map(dest.data(), n, src.data(), static_cast<int>(src.size()), FLocaleId);
  SetAnsiString(result, dest);
}

bool TVuvAnsiStringType::Matches(const TVuvDataValue& value, const TVuvDataValue& pattern,
                                 const TVuvDataType* otherType, char16_t multiJoker,
                                 char16_t singleJoker, char16_t escape) const {
  // Null matches no pattern, and a null pattern matches nothing.
  if (IsNull(value) || otherType->IsNull(pattern)) return false;
  int32_t n;
  const char* c = Chars(value, n);
  const AnsiString p = otherType->GetAnsiString(pattern);
  auto narrow = [](char16_t ch) { return static_cast<char>(rtl::wideCharToAnsi(ch)); };
  // The jokers and the escape character are narrowed to fit the narrow text; one given as 0 is
  // handed on as 0. Matching follows this type's comparison options and locale.
  return MatchWildcardA(c, n, p.data(), static_cast<int>(p.size()), escape ? narrow(escape) : '\0',
                        multiJoker ? narrow(multiJoker) : '\0', singleJoker ? narrow(singleJoker) : '\0',
                        FStrCmpOptions, FLocaleId);
}

// ---- TVuvWideStringType --------------------------------------------------------------------

TVuvWideStringType::TVuvWideStringType(int16_t columnType, bool nullable, int32_t maxLength,
                                       const String& collationName, int16_t level)
    : TVuvStringType(columnType, nullable, maxLength, collationName, level) {}

// Fixes the level at 1, so a limited nullable column has its null byte at the end and GetMinimum
// gives the empty text instead of null.
TVuvWideStringType::TVuvWideStringType(int16_t columnType, bool nullable, int32_t maxLength,
                                       const String& collationName)
    : TVuvStringType(columnType, nullable, maxLength, collationName, 1) {}

String TVuvWideStringType::SqlName() const {
  if (FColumnType == ctWideMemo) return u"LONGVARWCHAR";
  return Format(u"VARWCHAR(%d)", {FMaxLength});
}

// May return null, or an odd address for a referred text; wideTextOf handles both cases for the
// methods here.
const char16_t* TVuvWideStringType::GetCharPtr(const TVuvDataValue& value) const {
  const uint8_t* s = StoredString(value);
  return s == nullptr ? nullptr : reinterpret_cast<const char16_t*>(s + FCharsOffset);
}

void TVuvWideStringType::SetWideString(TVuvDataValue& value, const char16_t* chars,
                                       int32_t len) const {
  StoreChars(value, chars, len);
}

String TVuvWideStringType::GetWideString(const TVuvDataValue& value) const {
  const uint8_t* s = StoredString(value);
  const int32_t n = GetLength(s);
  String out(static_cast<size_t>(n), u'\0');
  // Copied as bytes, so an odd source address does not matter.
  if (n > 0) std::memcpy(out.data(), s + FCharsOffset, static_cast<size_t>(n) * 2);
  return out;
}

void TVuvWideStringType::SetAnsiString(TVuvDataValue& value, const char* chars, int32_t len) const {
  const String w = rtl::ansiToString(std::string_view(chars, static_cast<size_t>(std::max(len, 0))));
  StoreChars(value, w.data(), static_cast<int32_t>(w.size()));
}

AnsiString TVuvWideStringType::GetAnsiString(const TVuvDataValue& value) const {
  return rtl::stringToAnsi(GetWideString(value));
}

void TVuvWideStringType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                                const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  if (auto* wide = TVuvWideStringType::Of(otherType)) {
    const uint8_t* s = wide->StoredString(other);
    // Copied byte for byte, so an odd address of referred code units does no harm.
    return StoreChars(value, s == nullptr ? nullptr : s + wide->CharsOffset(), wide->GetLength(s));
  }
  SetWideString(value, otherType->GetWideString(other));
}

bool TVuvWideStringType::CanCompareTo(const TVuvDataType* otherType) const {
  return TVuvStringType::CanCompareTo(otherType);
}

int TVuvWideStringType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                                  const TVuvDataType* otherType, TStrCmpOptions options) const {
  if (IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  String scratch1, scratch2;
  int32_t n1, n2;
  // A narrow operand is converted to UTF-16 first, so the mixed comparison runs on wide texts
  // under this type's locale. The scratch strings have to live until the comparison is done.
  const char16_t* c1 = wideTextOf(this, value, n1, scratch1);
  const char16_t* c2 = wideTextOf(otherType, other, n2, scratch2);
  return toCmp(CompareLocaleStrW(c1, n1, c2, n2, options | FStrCmpOptions, FLocaleId));
}

bool TVuvWideStringType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  // The width does not matter here: a narrow string of the same locale converts implicitly as
  // well.
  if (otherType->IsStringKind() &&
      (explicitly || static_cast<const TVuvStringType*>(otherType)->LocaleId() == FLocaleId))
    return true;
  return TVuvDataType::CanConvertFrom(otherType, explicitly);
}

const TVuvDataType* TVuvWideStringType::GetSuperType(const TVuvDataType* otherType) const {
  if (!otherType->IsStringKind()) return nullptr;
  auto* other = static_cast<const TVuvStringType*>(otherType);
  const TVuvDataType* chosen = other->MaxLength() > FMaxLength ? otherType : this;
  return chosen->GetNullableType(FNullable || otherType->Nullable());
}

const TVuvDataType* TVuvWideStringType::GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                                              const TVuvDataType* dataType1,
                                                              const TVuvDataType* dataType2) const {
  if (op != dboPlus || !dataType1->IsStringKind() || !dataType2->IsStringKind()) return nullptr;
  const int16_t c1 = dataType1->ColumnType(), c2 = dataType2->ColumnType();
  const bool nullable = dataType1->Nullable() || dataType2->Nullable();
  // The result is wide even if both operands are narrow: one memo operand of either width gives
  // type 19, other pairs give type 18. Maxima are added in characters, so a narrow 20 and a wide
  // 30 give 50, up to MaxWideLength.
  if (c1 == 7 || c1 == 19 || c2 == 7 || c2 == 19)
    return GetStringType(19, nullable, 0, FCollationName, FLevel);
  const int64_t sum = static_cast<int64_t>(static_cast<const TVuvStringType*>(dataType1)->MaxLength()) +
                      static_cast<const TVuvStringType*>(dataType2)->MaxLength();
  return GetStringType(18, nullable, static_cast<int32_t>(std::min<int64_t>(sum, MaxWideLength)),
                       FCollationName, FLevel);
}

void TVuvWideStringType::CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                                       const TVuvDataValue& value2, TVuvDataValue& result,
                                       const TVuvDataType* dataType1,
                                       const TVuvDataType* dataType2,
                                       const TVuvDataType* resultType) const {
  if (op != dboPlus) raiseText(u"Cannot perform the operation on this data type.");
  if (dataType1->IsNull(value1) || dataType2->IsNull(value2)) return resultType->SetNull(result);
  // The joined text is cut to the result type's maximum by its setter.
  String joined = dataType1->GetWideString(value1);
  joined += dataType2->GetWideString(value2);
  resultType->SetWideString(result, joined);
}

void TVuvWideStringType::CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                                       const TVuvDataValue& argument,
                                       const TVuvDataType* argumentType) const {
  if (op != duoStringUpper && op != duoStringLower)
    raiseText(u"Cannot perform the operation on this data type.");
  // As in the narrow type, a referring result is detached before it is written, unless it is the
  // argument still to be read.
  if (IsReferenceValue(result) && &result != &argument) DoneValue(result);
  if (argumentType->IsNull(argument)) return SetNull(result);
  const String src = argumentType->GetWideString(argument);
  auto map = op == duoStringUpper ? UpperCaseLocaleW : LowerCaseLocaleW;
  // Measures first and maps second, so dest has the exact length; SetWideString then cuts it to
  // the column's maximum.
  const int n = src.empty() ? 0 : map(nullptr, 0, src.data(), static_cast<int>(src.size()), FLocaleId);
  String dest(static_cast<size_t>(n), u'\0');
  if (n > 0) map(dest.data(), n, src.data(), static_cast<int>(src.size()), FLocaleId);
  SetWideString(result, dest);
}

bool TVuvWideStringType::Matches(const TVuvDataValue& value, const TVuvDataValue& pattern,
                                 const TVuvDataType* otherType, char16_t multiJoker,
                                 char16_t singleJoker, char16_t escape) const {
  if (IsNull(value) || otherType->IsNull(pattern)) return false;
  String scratch1, scratch2;
  int32_t n1, n2;
  const char16_t* c1 = wideTextOf(this, value, n1, scratch1);
  // A narrow pattern is widened into scratch, and the jokers and escape character, being UTF-16
  // already, go through unchanged.
  const char16_t* c2 = wideTextOf(otherType, pattern, n2, scratch2);
  return MatchWildcardW(c1, n1, c2, n2, escape, multiJoker, singleJoker, FStrCmpOptions, FLocaleId);
}
