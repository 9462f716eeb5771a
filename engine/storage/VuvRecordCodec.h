#pragma once
// The record field codec: reads and writes one typed column value inside a record buffer,
// tests and sets its null state. This fixes the byte layout of every column type in the
// data files.
//
// A field is described by the record Buffer, its Offset, its stored Size (null byte
// included), the table Level and whether it carries a null byte (1 assigned, 0 null). From
// level 6 on the null byte is the field's first byte and the value follows; below level 6
// it is the field's last byte. The one-character type keeps it last at every level. Types
// whose null value is the stored value 0 (Date, memo, enumeration, Link, Blob, time stamp,
// wide memo) carry no null byte. All integers are little-endian.

#include <cstdint>
#include <string_view>

#include "engine/storage/VuvDates.h"
#include "engine/storage/ZazMemory.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/RtlString.h"

namespace storage {

// Where the value of a field starts and where its null byte lies.
inline int32_t fieldValueOffset(int32_t offset, int16_t level, bool hasNullByte) {
  return (hasNullByte && level >= 6) ? offset + 1 : offset;
}
inline int32_t fieldNullOffset(int32_t offset, int32_t size, int16_t level) {
  return level >= 6 ? offset : offset + size - 1;
}
inline bool fieldAssigned(const void* buffer, int32_t offset, int32_t size, int16_t level,
                          bool hasNullByte) {
  return !hasNullByte || ZazMemory::ReadUInt8(buffer, fieldNullOffset(offset, size, level)) != 0;
}
inline void writeFieldFlag(void* buffer, int32_t offset, int32_t size, int16_t level,
                           bool hasNullByte, bool isNull) {
  if (hasNullByte)
    ZazMemory::WriteUInt8(buffer, fieldNullOffset(offset, size, level), isNull ? 0 : 1);
}

}  // namespace storage

bool IsFieldNull(const void* Buffer, int16_t ColumnType, int32_t Offset, int32_t Size,
                 bool HasNullByte, int16_t Level);
void SetFieldNull(void* Buffer, int32_t Offset, int32_t Size, int16_t ColumnType,
                  bool HasNullByte, int16_t Level);

// ---- Numbers and GUIDs: null delivers 0 (the zero GUID) and answers false ---------------

#define VUV_NUMBER_FIELD(Name, T, ReadOp, WriteOp)                                                 \
  inline bool Read##Name##Field(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level, \
                                bool HasNullByte, T& Value) {                                    \
    if (!storage::fieldAssigned(Buffer, Offset, Size, Level, HasNullByte)) {                     \
      Value = T{};                                                                               \
      return false;                                                                              \
    }                                                                                            \
    Value = ZazMemory::ReadOp(Buffer, storage::fieldValueOffset(Offset, Level, HasNullByte));      \
    return true;                                                                                 \
  }                                                                                              \
  inline void Write##Name##Field(void* Buffer, int32_t Offset, int32_t Size, int16_t Level,      \
                                 bool HasNullByte, bool IsNull, T Value) {                       \
    storage::writeFieldFlag(Buffer, Offset, Size, Level, HasNullByte, IsNull);                   \
    ZazMemory::WriteOp(Buffer, storage::fieldValueOffset(Offset, Level, HasNullByte),              \
                     (IsNull && !HasNullByte) ? T{} : Value);                                    \
  }

VUV_NUMBER_FIELD(Byte, uint8_t, ReadUInt8, WriteUInt8)
VUV_NUMBER_FIELD(Int16, int16_t, ReadInt16, WriteInt16)
VUV_NUMBER_FIELD(Int32, int32_t, ReadInt32, WriteInt32)
VUV_NUMBER_FIELD(Int64, int64_t, ReadInt64, WriteInt64)
VUV_NUMBER_FIELD(Double, double, ReadDouble, WriteDouble)

#undef VUV_NUMBER_FIELD

bool ReadGuidField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                   bool HasNullByte, TGUID& Value);
void WriteGuidField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level, bool HasNullByte,
                    bool IsNull, const TGUID& Value);

// The enumeration byte: assigned only when the null byte (if any) says so and it is not 0.
inline bool ReadEnumField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                          bool HasNullByte, int8_t& Value) {
  if (!storage::fieldAssigned(Buffer, Offset, Size, Level, HasNullByte)) {
    Value = 0;
    return false;
  }
  Value = ZazMemory::ReadInt8(Buffer, storage::fieldValueOffset(Offset, Level, HasNullByte));
  return Value != 0;
}

// The Link Int32 at Offset, never with a null byte; 0 is null when ZeroIsNull.
inline bool ReadLinkField(const void* Buffer, int32_t Offset, bool ZeroIsNull, int32_t& Value) {
  Value = ZazMemory::ReadInt32(Buffer, Offset);
  return !(ZeroIsNull && Value == 0);
}
inline void WriteLinkField(void* Buffer, int32_t Offset, bool IsNull, int32_t Value) {
  ZazMemory::WriteInt32(Buffer, Offset, IsNull ? 0 : Value);
}

// One character; its null byte is the field's last byte at every level; below level 2 the
// character is stored in the OEM code page.
bool ReadCharField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                   bool HasNullByte, char& Value);
void WriteCharField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level, bool HasNullByte,
                    bool IsNull, char Value);

// Time as ticks of 100 ns: fields of 2 or 3 bytes hold whole minutes (Int16), 4 or 5 bytes
// milliseconds (Int32), 8 or 9 bytes ticks (Int64).
bool ReadTimeField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                   bool HasNullByte, int64_t& Ticks);
void WriteTimeField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level, bool HasNullByte,
                    bool IsNull, int64_t Ticks);

// Date then Time, each Int32; both 0 is null.
bool ReadTimeStampField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                        bool HasNullByte, TVuvTimeStamp& Value);
void WriteTimeStampField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                         bool HasNullByte, bool IsNull, const TVuvTimeStamp& Value);

// ---- Strings ---------------------------------------------------------------------------
// Capacity C = Size - null byte. C = 1: one character (0 = empty). C <= 256: a UInt8 length,
// then the characters. Otherwise an Int16 length, then the characters. Wide strings: an
// Int16 count, then UTF-16 code units. A null field answers false and leaves the output.

bool ReadAnsiStringField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                         bool HasNullByte, AnsiString& Value);
bool ReadAnsiStringFieldRef(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                            bool HasNullByte, const char*& Chars, int32_t& Length);
void WriteAnsiStringField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                          bool HasNullByte, bool IsNull, std::string_view Value);
bool ReadWideStringField(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                         bool HasNullByte, String& Value);
bool ReadWideStringFieldRef(const void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                            bool HasNullByte, const char16_t*& Chars, int32_t& Length);
void WriteWideStringField(void* Buffer, int32_t Offset, int32_t Size, int16_t Level,
                          bool HasNullByte, bool IsNull, std::u16string_view Value);
