/*
 * Translates between typed column values and their bytes inside a record buffer. The functions
 * share no state, so a field reads back correctly only if the reader gets the same Offset, Size,
 * Level and HasNullByte as the writer. Readers settle the null question first and then decode the
 * value; writers other than the character one store the null flag first and then the value. String
 * readers are layered: the Ref variants find the characters in place, and the plain variants copy
 * them out.
 */
#include "engine/storage/VuvRecordCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDataTypes.h"

using storage::fieldAssigned;
using storage::fieldNullOffset;
using storage::fieldValueOffset;
using storage::writeFieldFlag;

bool IsFieldNull(const void* Buffer, int16_t ColumnType, int32_t Offset, int32_t Size,
                 bool HasNullByte, int16_t Level) {
  if (HasNullByte) {
    // The one-character type keeps its null byte last at every level.
    int32_t at = ColumnType == ctChar ? Offset + Size - 1 : fieldNullOffset(Offset, Size, Level);
    return ZazMemory::ReadUInt8(Buffer, at) == 0;
  }
  // Without a null byte, a stored zero is the only sign of null for the types listed here.
  switch (ColumnType) {
    case 6:
    case 7:
    case 10:
    case 11:
    case 19:
      return ZazMemory::ReadInt32(Buffer, Offset) == 0;
    case 8:
      return ZazMemory::ReadUInt8(Buffer, Offset) == 0;
    case 17:
      // Both halves must be zero; a zero in just one of them is still a value.
      return ZazMemory::ReadInt32(Buffer, Offset) == 0 &&
             ZazMemory::ReadInt32(Buffer, Offset + 4) == 0;
    default:
      return false;
  }
}

// With a null byte only that byte changes and the old value bytes stay in the record. Without one,
// the value itself is zeroed for the listed types, and types not listed are left untouched.
void SetFieldNull(void* Buffer, int32_t Offset, int32_t Size, int16_t ColumnType,
                  bool HasNullByte, int16_t Level) {
  if (HasNullByte) {
    int32_t at = ColumnType == ctChar ? Offset + Size - 1 : fieldNullOffset(Offset, Size, Level);
    ZazMemory::WriteUInt8(Buffer, at, 0);
    return;
  }
  switch (ColumnType) {
    case 6:
    case 7:   // memo, blob and wide-memo references are cleared too, so that a null field
    case 9:   // never keeps pointing at a chain of the memo or blob file
    case 10:
    case 11:
    case 19:
      ZazMemory::WriteInt32(Buffer, Offset, 0);
      break;
    case 8:
      ZazMemory::WriteUInt8(Buffer, Offset, 0);
      break;
    case 17:
      ZazMemory::Fill(Buffer, Offset, 8, 0);
      break;
    default:
      break;
  }
}

bool ReadGuidField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                   bool HasNullByte, TGUID& Value) {
  if (!fieldAssigned(Buffer, Offset, Size, Level, HasNullByte)) {
    Value = TGUID{};
    return false;
  }
  Value = ZazMemory::ReadGuid(Buffer, fieldValueOffset(Offset, Level, HasNullByte));
  return true;
}

void WriteGuidField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level, bool HasNullByte,
                    bool IsNull, const TGUID& Value) {
  writeFieldFlag(Buffer, Offset, Size, Level, HasNullByte, IsNull);
  // With a null byte the given value is stored even for a null, since the flag alone decides.
  // Without one, the zero GUID stands in for null.
  ZazMemory::WriteGuid(Buffer, fieldValueOffset(Offset, Level, HasNullByte),
                       (IsNull && !HasNullByte) ? TGUID{} : Value);
}

bool ReadCharField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                   bool HasNullByte, char& Value) {
  // The offset is worked out here because fieldNullOffset would, from level 6 on, point at Offset,
  // which holds the character itself.
  if (HasNullByte && ZazMemory::ReadUInt8(Buffer, Offset + Size - 1) == 0) {
    Value = 0;
    return false;
  }
  uint8_t c = ZazMemory::ReadUInt8(Buffer, Offset);
  if (Level < 2) c = OemToAnsiChar(c);
  Value = static_cast<char>(c);
  return true;
}

void WriteCharField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level, bool HasNullByte,
                    bool IsNull, char Value) {
  uint8_t c = static_cast<uint8_t>(Value);
  // Mirrors the conversion in ReadCharField; both must test the same level, or characters outside
  // ASCII would change on a round trip.
  if (Level < 2) c = AnsiToOemChar(c);
  ZazMemory::WriteUInt8(Buffer, Offset, c);
  if (HasNullByte) ZazMemory::WriteUInt8(Buffer, Offset + Size - 1, IsNull ? 0 : 1);
}

bool ReadTimeField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                   bool HasNullByte, int64_t& Ticks) {
  // Cleared up front, so a null field or a Size not handled below delivers 0 ticks.
  Ticks = 0;
  if (!fieldAssigned(Buffer, Offset, Size, Level, HasNullByte)) return false;
  int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  // Size alone selects the unit. The sizes come in pairs because the odd one, or 3, 5 and 9 bytes,
  // includes the null byte.
  switch (Size) {
    case 2:
    case 3:
      // One minute is 600,000,000 ticks, so a stored 90 gives 54,000,000,000, which needs 64 bits.
      Ticks = static_cast<int64_t>(
          std::nearbyint(ZazMemory::ReadInt16(Buffer, at) * 600000000.0));
      break;
    case 4:
    case 5:
      Ticks = static_cast<int64_t>(ZazMemory::ReadInt32(Buffer, at)) * TicksPerMillisecond;
      break;
    case 8:
    case 9:
      Ticks = ZazMemory::ReadInt64(Buffer, at);
      break;
    default:
      break;
  }
  return true;
}

void WriteTimeField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level, bool HasNullByte,
                    bool IsNull, int64_t Ticks) {
  writeFieldFlag(Buffer, Offset, Size, Level, HasNullByte, IsNull);
  if (IsNull && !HasNullByte) Ticks = 0;
  int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  switch (Size) {
    case 2:
    case 3:
      // Ticks to milliseconds to minutes, truncating: 90 minutes 59 seconds is 54,590,000,000
      // ticks, then 5,459,000 ms, then 90. A full day is 1440 minutes and fits the Int16.
      ZazMemory::WriteInt16(Buffer, at, static_cast<int16_t>(Ticks / 10000 / 60000));
      break;
    case 4:
    case 5:
      // Fractions of a millisecond are dropped. A day is 86,400,000 ms, well within Int32.
      ZazMemory::WriteInt32(Buffer, at, static_cast<int32_t>(Ticks / TicksPerMillisecond));
      break;
    case 8:
    case 9:
      ZazMemory::WriteInt64(Buffer, at, Ticks);
      break;
    default:
      break;
  }
}

bool ReadTimeStampField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                        bool HasNullByte, TVuvTimeStamp& Value) {
  // A null flag leaves Value untouched, unlike the zero pair below, which is delivered and still
  // answers false.
  if (!fieldAssigned(Buffer, Offset, Size, Level, HasNullByte)) return false;
  int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  Value.Date = ZazMemory::ReadInt32(Buffer, at);
  Value.Time = ZazMemory::ReadInt32(Buffer, at + 4);
  return Value.Date != 0 || Value.Time != 0;
}

void WriteTimeStampField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                         bool HasNullByte, bool IsNull, const TVuvTimeStamp& Value) {
  writeFieldFlag(Buffer, Offset, Size, Level, HasNullByte, IsNull);
  int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  // Zeroing both halves makes ReadTimeStampField answer false later, as no flag can record the
  // null.
  if (IsNull && !HasNullByte) {
    ZazMemory::Fill(Buffer, at, 8, 0);
    return;
  }
  ZazMemory::WriteInt32(Buffer, at, Value.Date);
  ZazMemory::WriteInt32(Buffer, at + 4, Value.Time);
}

// ---- Strings ---------------------------------------------------------------------------

bool ReadAnsiStringFieldRef(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                            bool HasNullByte, const char*& Chars, int32_t& Length) {
  // On success Chars points into Buffer, so it is valid only as long as the record bytes stay in
  // place. Length must be used, since no terminator is stored.
  if (!fieldAssigned(Buffer, Offset, Size, Level, HasNullByte)) return false;
  const int32_t capacity = Size - (HasNullByte ? 1 : 0);
  const int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  const char* base = static_cast<const char*>(Buffer);
  if (capacity <= 1) {
    Chars = base + at;
    Length = (capacity == 1 && ZazMemory::ReadUInt8(Buffer, at) != 0) ? 1 : 0;
  } else if (capacity <= 256) {
    Chars = base + at + 1;
    // A damaged length never reaches beyond the field.
    Length = std::min<int32_t>(ZazMemory::ReadUInt8(Buffer, at), capacity - 1);
  } else {
    Chars = base + at + 2;
    // The Int16 is signed, so a negative stored length is raised to 0 as well as an oversized one
    // being cut.
    Length = std::clamp<int32_t>(ZazMemory::ReadInt16(Buffer, at), 0, capacity - 2);
  }
  return true;
}

bool ReadAnsiStringField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                         bool HasNullByte, AnsiString& Value) {
  const char* chars = nullptr;
  int32_t length = 0;
  if (!ReadAnsiStringFieldRef(Buffer, Offset, Size, Level, HasNullByte, chars, length))
    return false;
  Value.assign(chars, static_cast<size_t>(length));
  return true;
}

void WriteAnsiStringField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                          bool HasNullByte, bool IsNull, std::string_view Value) {
  writeFieldFlag(Buffer, Offset, Size, Level, HasNullByte, IsNull);
  const int32_t capacity = Size - (HasNullByte ? 1 : 0);
  const int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  // Limits the size before narrowing, as a larger one could turn negative in an int32_t.
  const int32_t len = static_cast<int32_t>(std::min<size_t>(Value.size(), 0x7FFFFFFF));
  if (capacity <= 0) return;
  if (capacity == 1) {
    ZazMemory::WriteUInt8(Buffer, at, Value.empty() ? 0 : static_cast<uint8_t>(Value[0]));
  } else if (capacity <= 256) {
    // Longer text is silently cut to the field. Bytes after the stored characters keep their
    // former content, so only the length marks the end.
    int32_t n = std::min(len, capacity - 1);
    ZazMemory::WriteUInt8(Buffer, at, static_cast<uint8_t>(n));
    ZazMemory::Copy(Value.data(), 0, Buffer, at + 1, n);
  } else {
    // The 32767 limit keeps the Int16 length positive; a negative one would read back as an empty
    // string.
    int32_t n = std::min({len, capacity - 2, int32_t{32767}});
    ZazMemory::WriteInt16(Buffer, at, static_cast<int16_t>(n));
    ZazMemory::Copy(Value.data(), 0, Buffer, at + 2, n);
  }
}

bool ReadWideStringFieldRef(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                            bool HasNullByte, const char16_t*& Chars, int32_t& Length) {
  if (!fieldAssigned(Buffer, Offset, Size, Level, HasNullByte)) return false;
  // Counts code units, not bytes: Size 43 with a null byte gives (43 - 1 - 2) / 2 = 20.
  const int32_t capacity = (Size - (HasNullByte ? 1 : 0) - 2) / 2;
  const int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  // The code units may lie at an odd address: callers that index them copy them first.
  Chars = reinterpret_cast<const char16_t*>(static_cast<const char*>(Buffer) + at + 2);
  // std::clamp requires an upper bound no lower than the lower one, hence the max for fields too
  // small for any text.
  Length = std::clamp<int32_t>(ZazMemory::ReadInt16(Buffer, at), 0, std::max(capacity, 0));
  return true;
}

bool ReadWideStringField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                         bool HasNullByte, String& Value) {
  const char16_t* chars = nullptr;
  int32_t length = 0;
  if (!ReadWideStringFieldRef(Buffer, Offset, Size, Level, HasNullByte, chars, length))
    return false;
  Value.resize(static_cast<size_t>(length));
  // Copies bytewise, which is valid at any address; from level 6 on the null byte shifts the value
  // by one.
  if (length > 0) std::memcpy(Value.data(), chars, static_cast<size_t>(length) * 2);
  return true;
}

void WriteWideStringField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                          bool HasNullByte, bool IsNull, std::u16string_view Value) {
  writeFieldFlag(Buffer, Offset, Size, Level, HasNullByte, IsNull);
  const int32_t capacity = (Size - (HasNullByte ? 1 : 0) - 2) / 2;
  if (capacity < 0) return;
  const int32_t at = fieldValueOffset(Offset, Level, HasNullByte);
  // Takes the smallest of the text length, the field's capacity and the largest Int16, so the
  // count written always matches the units copied.
  int32_t n = static_cast<int32_t>(std::min<size_t>({Value.size(), size_t(capacity), 32767}));
  ZazMemory::WriteInt16(Buffer, at, static_cast<int16_t>(n));
  // The count n is in code units while Copy takes bytes, so 20 units copy 40 bytes.
  ZazMemory::Copy(Value.data(), 0, Buffer, at + 2, n * 2);
}
