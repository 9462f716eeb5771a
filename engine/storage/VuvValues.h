/*
 * Describes how column values are laid out, compared, converted and calculated with, keeping type
 * and value apart: a type object holds the layout (nullability, level, offsets, limits), and each
 * operation is handed the TVuvDataValue it works on. Where two values meet, the second comes with
 * its own type, since the layout needed to read it is found there. CanCompareTo, CanConvertTo and
 * CanConvertFrom answer with a bool, while the conversions and calculations themselves return
 * nothing. ReadStored, ReadStoredDate and CharOf decode stored bytes inline beside the virtual
 * accessors, so a layout change has to reach both. Blobs depart from the rest: they cannot refer
 * to a foreign buffer.
 */
#pragma once
// The value families of fixed stored size: integers (SmallInt, Byte, Boolean, RecordId, Link,
// Integer, BigInt), the float type, enumerations, GUIDs, dates, times and time stamps, the
// one-character type, and the binary type of blobs. Each keeps a value in the stored form
// of a record field of its type (the record codec's layout), so a value may also refer to
// such a field inside a record buffer.

#include <vector>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/ZazMemory.h"

// Adds nothing to its base but the inherited constructors. It puts the integer and float types
// under one parent, so a single class test covers both and leaves out enumerations, dates and the
// other families.
class TVuvNumericType : public TVuvDataType {
 public:
  using TVuvDataType::TVuvDataType;
};

// One class serves all integer column types; what differs between them (width, position, range) is
// held as data in each object, not in subclasses. A further width would also need its own case in
// ReadStored, whose default reads eight bytes.
class TVuvIntegerType : public TVuvNumericType {
 public:
  TVuvIntegerType(int16_t columnType, bool nullable, int16_t level);
  String SqlName() const override;
  // The name is the same for all widths, so it cannot tell a SmallInt from a BigInt; use the
  // column type or the range for that.
  String TplName() const override { return u"Integer"; }
  int64_t MinValue() const { return FMin; }
  int64_t MaxValue() const { return FMax; }
  bool IsBigger(const TVuvIntegerType* integerType) const;

  void GetDefault(TVuvDataValue& value) const override;
  void GetMaximum(TVuvDataValue& value) const override;
  void GetMinimum(TVuvDataValue& value) const override;
  // The value is ignored: a null integer takes up as many bytes as any other, so the size can be
  // taken from the type alone.
  int32_t GetSize(const TVuvDataValue&) const override { return FDataSize; }
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  // otherType describes other, not value. It is needed because width, offset and the way null is
  // marked are fields of the type object, so the bytes of other cannot be read correctly with this
  // type's layout.
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;
  void SetInteger(TVuvDataValue& value, int64_t v) const override;
  int64_t GetInteger(const TVuvDataValue& value) const override;
  // A double holds every integer exactly only up to 2^53. A BigInt of 9007199254740993 has no
  // exact double and becomes 9007199254740992, so large values should be compared through
  // GetInteger.
  double GetDouble(const TVuvDataValue& value) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertTo(const TVuvDataType* otherType, bool explicitly) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                 const TVuvDataType* otherType) const override;
  void ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                   const TVuvDataType* otherType) const override;
  void ConvertToString(const TVuvDataValue& value, String& text) const override;
  void ConvertFromString(TVuvDataValue& value, const String& text) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;
  const TVuvDataType* GetResultDataType(TVuvDataUnaryOperator op) const override;
  const TVuvDataType* GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                            const TVuvDataType* dataType1,
                                            const TVuvDataType* dataType2) const override;
  void CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                     const TVuvDataValue& value2, TVuvDataValue& result,
                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                     const TVuvDataType* resultType) const override;
  // The unary form gets no result type, unlike the binary form above; the type that goes with it
  // is the one GetResultDataType(op) names.
  void CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                     const TVuvDataValue& argument, const TVuvDataType* argumentType) const override;

  // Raises engine error 81 for a value outside [min, max] of this type; the value is given
  // as its decimal text, so results beyond 64 bits are reported exactly.
  [[noreturn]] void RaiseRange(const String& valueText) const;

  // The value held in Bytes, the stored form of a value of this type (a record field), read
  // without a virtual call: false for a null value, else true with the integer in V. The
  // answers are those of IsNull and GetInteger.
  bool ReadStored(const uint8_t* Bytes, int64_t& V) const {
    // One-byte fields are read unsigned and the wider ones signed, so a byte of FF gives 255 while
    // a two-byte FFFF gives -1. Any width other than 1, 2 or 4 is read as eight bytes.
    switch (FWidth) {
      case 1: V = ZazMemory::ReadUInt8(Bytes, FValueOffset); break;
      case 2: V = ZazMemory::ReadInt16(Bytes, FValueOffset); break;
      case 4: V = ZazMemory::ReadInt32(Bytes, FValueOffset); break;
      default: V = ZazMemory::ReadInt64(Bytes, FValueOffset); break;
    }
    // V has been filled before any null test, partly because the next test needs it. It therefore
    // holds whatever the field contains even when the answer is false, and callers must look at
    // the result before using it.
    if (!FNullable) return true;
    // These two column types mark null in the number itself: zero is null and no flag byte is
    // looked at. This holds only for a nullable type; in one that is not nullable, a stored 0 has
    // already been reported as the value 0.
    if (FColumnType == ctRecordId || FColumnType == ctLink) return V != 0;
    // A nullable type without a flag byte has no place to mark null, so its field always counts as
    // holding a value. Without this test the line below would take a byte of the integer for the
    // flag.
    if (!FHasNullByte) return true;
    // A nonzero flag means a value is present, so a field filled with zero bytes reads as null.
    // The flag is the first byte from level 6 on and the last byte below that: with FDataSize 5,
    // level 4 tests Bytes[4] and level 6 tests Bytes[0].
    return Bytes[FLevel >= 6 ? 0 : FDataSize - 1] != 0;
  }

 protected:
  // Both arguments affect the stored layout: ReadStored consults nullability to decide whether
  // null is possible and the level to find the flag. A field written under one variant must not be
  // read through another with a different layout.
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;

 private:
  // Bytes of the integer alone. FDataSize also covers the null byte where there is one, so the two
  // must not be used for each other.
  int32_t FWidth;
  // Start of the integer within the stored field. It cannot be 0 when the null flag takes the
  // first byte, so it depends on the level as well as on the presence of a flag.
  int32_t FValueOffset;
  // Kept in 64 bits for all widths, so a result can be tested against the limits before it is
  // narrowed to the stored width. Both limits belong to the valid range.
  int64_t FMin;
  int64_t FMax;
};

// Holds floating-point columns whose values are exchanged as double. Unlike the integer class it
// offers no inline reader, so null tests and reads go through the virtual IsNull and GetDouble.
class TVuvFloatType : public TVuvNumericType {
 public:
  TVuvFloatType(int16_t columnType, bool nullable, int16_t scale, int16_t level);
  int16_t Precision() const { return FPrecision; }
  int16_t Scale() const { return FScale; }
  // Neither the column type nor the scale shows in this name, so two float types with different
  // scales report the same text.
  String SqlName() const override { return u"DOUBLE"; }
  String TplName() const override { return u"Real"; }

  void GetDefault(TVuvDataValue& value) const override;
  void GetMaximum(TVuvDataValue& value) const override;
  void GetMinimum(TVuvDataValue& value) const override;
  int32_t GetSize(const TVuvDataValue&) const override { return FDataSize; }
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;
  // Integers can be stored here, but GetInteger is not overridden: asking a float value for an
  // integer ends in the base class's version. Use GetDouble to read the value back.
  void SetInteger(TVuvDataValue& value, int64_t v) const override;
  void SetDouble(TVuvDataValue& value, double v) const override;
  double GetDouble(const TVuvDataValue& value) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertTo(const TVuvDataType* otherType, bool explicitly) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                 const TVuvDataType* otherType) const override;
  void ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                   const TVuvDataType* otherType) const override;
  void ConvertToString(const TVuvDataValue& value, String& text) const override;
  void ConvertFromString(TVuvDataValue& value, const String& text) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;
  const TVuvDataType* GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                            const TVuvDataType* dataType1,
                                            const TVuvDataType* dataType2) const override;
  void CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                     const TVuvDataValue& value2, TVuvDataValue& result,
                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                     const TVuvDataType* resultType) const override;
  // The unary calculation is overridden here while GetResultDataType(op) is left to the base
  // class, unlike in the integer type, which overrides both.
  void CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                     const TVuvDataValue& argument, const TVuvDataType* argumentType) const override;

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;

 private:
  // The constructor takes a scale but no precision, so each float type starts with 15, the number
  // of decimal digits a double is sure to preserve.
  int16_t FPrecision = 15;
  int16_t FScale;
  int32_t FValueOffset;
};

// An enumeration is stored in a single byte. That leaves no room for a separate null flag in the
// field, so null has to be expressed by the byte itself, and code that scans records must not look
// for a flag beside it.
class TVuvEnumType : public TVuvDataType {
 public:
  // The items are taken by value and kept in the type's own list, so the caller need not keep its
  // vector alive.
  TVuvEnumType(bool nullable, bool flags, std::vector<TVuvEnumItem> items, int16_t level);
  const String& Name() const { return FName; }
  bool Flags() const { return FFlags; }
  int32_t ItemCount() const { return static_cast<int32_t>(FEnumItems.size()); }
  // Refers to the type's own list and is valid only as long as the type object is; copy it to keep
  // it longer.
  const std::vector<TVuvEnumItem>& Items() const { return FEnumItems; }
  String SqlName() const override { return u"<enumeration>"; }
  String TplName() const override { return u"<enumeration>"; }

  // This and GetEnumValue go by position in the item list, which runs from 0 to ItemCount() - 1.
  // FindEnumName below goes by an item's value instead, so the two int32_t arguments must not be
  // mixed up.
  String GetEnumName(int32_t idx) const;
  int32_t GetEnumValue(int32_t index) const;
  String FindEnumName(int32_t value) const;
  int32_t FindEnumValue(const String& name) const;
  // Reports success apart from the value. FindEnumValue has only its int32_t to return, so a
  // caller that expects unknown names should use this form and read value only after true.
  bool TryFindEnumValue(const String& name, int32_t& value) const;
  bool HasEnumName(const String& name) const;
  bool HasItems(const std::vector<TVuvEnumItem>& items) const;
  // Static, as it works on the text alone and needs no type object. Separator and quote have to be
  // the ones the text was written with, or the names are split in the wrong places.
  static void CalcEnumNames(const String& enumNames, char16_t separator, char16_t quote,
                            std::vector<String>& names);
  static String CalcDefaultEnumNames(int32_t enumCount, char16_t separator, char16_t quote);

  void GetDefault(TVuvDataValue& value) const override;
  void GetMaximum(TVuvDataValue& value) const override;
  void GetMinimum(TVuvDataValue& value) const override;
  // Constant for nullable and other types alike, so making an enumeration nullable does not
  // lengthen its field.
  int32_t GetSize(const TVuvDataValue&) const override { return 1; }
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;
  // The argument has 64 bits, but StoredValue hands back an int8_t, so only numbers from -128 to
  // 127 can be kept and read again unchanged.
  void SetInteger(TVuvDataValue& value, int64_t v) const override;
  int64_t GetInteger(const TVuvDataValue& value) const override;
  String GetWideString(const TVuvDataValue& value) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertTo(const TVuvDataType* otherType, bool explicitly) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                 const TVuvDataType* otherType) const override;
  void ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                   const TVuvDataType* otherType) const override;
  void ConvertToString(const TVuvDataValue& value, String& text) const override;
  void ConvertFromString(TVuvDataValue& value, const String& text) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;

 private:
  // The byte is signed: a stored C8 comes back as -56, not 200. Comparisons and lookups based on
  // this result have to expect negative numbers.
  int8_t StoredValue(const TVuvDataValue& value) const;
  // Begins with the same text that SqlName and TplName return, but those two return a literal of
  // their own, so a change to this field shows only through Name().
  String FName = u"<enumeration>";
  bool FFlags;
  std::vector<TVuvEnumItem> FEnumItems;
};

// Needs no fields beyond those of the base class. Conversions are handled from the receiving side
// only: CanConvertFrom and ConvertFrom are overridden, while CanConvertTo and ConvertTo stay with
// the base.
class TVuvGuidType : public TVuvDataType {
 public:
  TVuvGuidType(bool nullable, int16_t level);
  String SqlName() const override { return u"Guid"; }
  String TplName() const override { return u"Guid"; }

  void GetDefault(TVuvDataValue& value) const override;
  void GetMaximum(TVuvDataValue& value) const override;
  void GetMinimum(TVuvDataValue& value) const override;
  int32_t GetSize(const TVuvDataValue&) const override { return FDataSize; }
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;
  void SetGuid(TVuvDataValue& value, const TGUID& v) const override;
  // Returns a copy, so the result stays valid when the value is changed or the record buffer it
  // refers to is reused.
  TGUID GetGuid(const TVuvDataValue& value) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                   const TVuvDataType* otherType) const override;
  void ConvertToString(const TVuvDataValue& value, String& text) const override;
  void ConvertFromString(TVuvDataValue& value, const String& text) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;
};

// Date (6), Time (13) and TimeStamp (17).
class TVuvDateTimeType : public TVuvDataType {
 public:
  // Whether there is a null byte is passed in here, whereas the other constructors in this header
  // have no such parameter. It has to agree with how the fields were written, since it is part of
  // the stored layout.
  TVuvDateTimeType(int16_t columnType, bool nullable, int16_t precision, bool hasNullByte,
                   int16_t level);
  int16_t Precision() const { return FPrecision; }
  String SqlName() const override;
  String TplName() const override;
  // A date's packed day number held in Bytes, the stored form of a value of this type,
  // read without a virtual call: false for a null date. Only for the date type (code 6);
  // the answers are those of IsNull and GetDate.
  bool ReadStoredDate(const uint8_t* Bytes, int32_t& PackedDate) const {
    // The number is stored through PackedDate even for a null date, which then leaves 0 there.
    PackedDate = ZazMemory::ReadInt32(Bytes, FValueOffset);
    // Zero is the null mark, so no real date may be packed as 0. Neither nullability nor a flag
    // byte is consulted, which makes this simpler than the integer type's ReadStored but also
    // unfit for times and time stamps.
    return PackedDate != 0;
  }

  void GetDefault(TVuvDataValue& value) const override;
  void GetMaximum(TVuvDataValue& value) const override;
  void GetMinimum(TVuvDataValue& value) const override;
  int32_t GetSize(const TVuvDataValue&) const override { return FDataSize; }
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;
  // All three pairs of accessors (time, date, time stamp) exist on each object, because one class
  // serves all three column types. The compiler cannot catch a wrong choice; the caller has to
  // pick the pair by column type.
  void SetTime(TVuvDataValue& value, int64_t ticks) const override;
  int64_t GetTime(const TVuvDataValue& value) const override;
  void SetDate(TVuvDataValue& value, int32_t packedDate) const override;
  int32_t GetDate(const TVuvDataValue& value) const override;
  void SetTimeStamp(TVuvDataValue& value, const TVuvTimeStamp& v) const override;
  TVuvTimeStamp GetTimeStamp(const TVuvDataValue& value) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertTo(const TVuvDataType* otherType, bool explicitly) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                 const TVuvDataType* otherType) const override;
  void ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                   const TVuvDataType* otherType) const override;
  void ConvertToString(const TVuvDataValue& value, String& text) const override;
  void ConvertFromString(TVuvDataValue& value, const String& text) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;
  const TVuvDataType* GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                            const TVuvDataType* dataType1,
                                            const TVuvDataType* dataType2) const override;
  // Only the calculation with two operands is overridden in this class; operators with one operand
  // are left to the base.
  void CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                     const TVuvDataValue& value2, TVuvDataValue& result,
                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                     const TVuvDataType* resultType) const override;

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;

 private:
  int16_t FPrecision;
  // Added to the field's start by ReadStoredDate, so callers pass the address of the whole stored
  // field and not that of the date in it.
  int32_t FValueOffset;
};

// One 8-bit character; its null byte is last at every level.
class TVuvCharType : public TVuvDataType {
 public:
  TVuvCharType(bool nullable, int16_t level);
  String SqlName() const override;
  String TplName() const override { return u"String"; }

  void GetDefault(TVuvDataValue& value) const override;
  void GetMaximum(TVuvDataValue& value) const override;
  void GetMinimum(TVuvDataValue& value) const override;
  // Covers the null byte as well where the type has one, so it must not be used as a character
  // count; the text is a single character.
  int32_t GetSize(const TVuvDataValue&) const override { return FDataSize; }
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;
  using TVuvDataType::SetAnsiString;
  // The using line above keeps the base class's other SetAnsiString overloads callable; this
  // override would otherwise hide them. len may exceed what fits, since the field has only one
  // character byte.
  void SetAnsiString(TVuvDataValue& value, const char* chars, int32_t len) const override;
  AnsiString GetAnsiString(const TVuvDataValue& value) const override;
  const char* GetPAnsiChar(const TVuvDataValue& value) const override;
  using TVuvDataType::SetWideString;
  // The input has 16-bit units but the field keeps 8 bits, so a character without an 8-bit form
  // cannot be read back as it was given.
  void SetWideString(TVuvDataValue& value, const char16_t* chars, int32_t len) const override;
  String GetWideString(const TVuvDataValue& value) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  // Only the question is answered here; ConvertFrom itself is not overridden, so the base class
  // does the work and has to cope with each type accepted here.
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertToString(const TVuvDataValue& value, String& text) const override;
  void ConvertFromString(TVuvDataValue& value, const String& text) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;
  // The character byte of a value that is not null.
  uint8_t CharOf(const TVuvDataValue& value) const { return StoredBytes(value)[0]; }

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;
};

// Blobs (11): the value owns a buffer that only grows.
class TVuvBinaryType : public TVuvDataType {
 public:
  TVuvBinaryType(int16_t columnType, bool nullable, int32_t maxSize, int16_t level);
  int32_t MaxSize() const { return FMaxLength; }
  String SqlName() const override { return u"LONGVARBINARY"; }
  String TplName() const override { return u"Blob"; }

  // Default, maximum and minimum leave the value exactly as it was. A caller that needs a known
  // state has to set one itself, for instance with SetNull.
  void GetDefault(TVuvDataValue&) const override {}
  void GetMaximum(TVuvDataValue&) const override {}
  void GetMinimum(TVuvDataValue&) const override {}
  // The size has to be asked for each value and cannot be remembered per type, unlike in the other
  // families here, whose GetSize ignores its argument.
  int32_t GetSize(const TVuvDataValue& value) const override;
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  // Does nothing, in both forms: a blob owns its buffer and cannot be pointed at a record field.
  // The value silently keeps its earlier content, so bytes have to be brought in with SetBytes or
  // Assign.
  void SetReference(TVuvDataValue&, void*) const override {}
  void SetReference(TVuvDataValue&, const TVuvDataValue&, const TVuvDataType*) const override {}
  // The only DoneValue override in this header, since blobs alone own a buffer. Values of this
  // type have to be passed here at the end of their use.
  void DoneValue(TVuvDataValue& value) const override;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;
  using TVuvDataType::SetAnsiString;
  void SetAnsiStringRef(TVuvDataValue& value, const char* chars) const override;
  AnsiString GetAnsiString(const TVuvDataValue& value) const override;
  // Takes the content in two pieces, size1 belonging to value1 and size2 to value2. Both pointers
  // come before both sizes, which makes the arguments easy to misplace.
  void SetBytes(TVuvDataValue& value, const void* value1, const void* value2, int32_t size1,
                int32_t size2) const override;
  // The returned vector is independent of the value's buffer and stays valid when that buffer
  // grows or is released, at the price of a copy per call.
  std::vector<uint8_t> GetBytes(const TVuvDataValue& value) const override;

  // CompareTo is not overridden along with this, so any comparison allowed here runs in the base
  // class.
  bool CanCompareTo(const TVuvDataType* otherType) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;

 private:
  // A limit for the type, reported by MaxSize(); the length of a particular blob comes from
  // GetSize.
  int32_t FMaxLength;
};
