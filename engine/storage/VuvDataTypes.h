#pragma once
// Data types and values of the engine.
//
// Every column, expression and variable has a data type: one shared, immutable object per
// column type, nullability, table level and type parameters, kept for the life of the
// process in one list and obtained through the class-level factories. Values are small
// fixed-size records (TVuvDataValue) that mean nothing without their type: callers always
// pass a value together with its type. Values of the fixed-size types hold their stored
// form (the bytes a record field of the type holds, null byte included) inside the record,
// or refer to such bytes in a record buffer without copying them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/VuvDates.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/RtlString.h"

// The compare options of the collations (a set of scoCaseSensitive, scoLigatureSensitive,
// scoAccentSensitive bits).
using TStrCmpOptions = std::uint8_t;

// Column type codes.
enum : int16_t {
  ctNull = -1,
  ctChar = 0,
  ctString = 1,
  ctSmallInt = 2,
  ctFloat = 3,
  ctByte = 4,
  ctBoolean = 5,
  ctDate = 6,
  ctMemo = 7,
  ctEnum = 8,
  ctRecordId = 9,
  ctLink = 10,
  ctBlob = 11,
  ctRelation = 12,
  ctTime = 13,
  ctInteger = 16,
  ctTimeStamp = 17,
  ctWideString = 18,
  ctWideMemo = 19,
  ctBigInt = 20,
  ctGuid = 21,
  ctBinary = 22,
};

// Bit of TVuvDataValue::ColumnType that marks a value referring to bytes held elsewhere.
constexpr uint16_t VuvReferenceBit = 0x8000;

enum TVuvDataUnaryOperator : uint8_t { duoMinus, duoNot, duoInc, duoStringUpper, duoStringLower };
enum TVuvDataBinaryOperator : uint8_t {
  dboPlus,
  dboMinus,
  dboMultiply,
  dboDivide,
  dboDiv,
  dboMod,
  dboAnd,
  dboOr
};

// Results of comparisons.
constexpr int VuvCmpNull = 0;
constexpr int VuvCmpLess = 1;
constexpr int VuvCmpEqual = 2;
constexpr int VuvCmpGreater = 3;

struct TVuvBinaryValue {
  uint8_t* Blob;
  int32_t BlobLength;
  int32_t BlobSize;
};

struct TVuvAnsiBuffer {
  uint8_t* YStr;  // buffer in the stored layout of a string field
  int32_t YSize;  // its capacity in bytes
};

struct TVuvWideBuffer {
  uint8_t* XStr;  // buffer in the stored layout of a wide-string field
  int32_t XSize;  // its capacity in bytes
};

// The value record. ColumnType 0: empty; -1: the null type's value; a code: the value holds
// its data; code | 0x8000: the value refers to stored bytes held elsewhere (DataPtr).
struct TVuvDataValue {
  int16_t ColumnType;
  union alignas(8) {
    void* DataPtr;
    uint8_t Bytes[24];  // the stored form of a fixed-size value, null byte included
    TVuvAnsiBuffer YString;
    TVuvWideBuffer XString;
    TVuvBinaryValue BinaryValue;
    void* ObjectValue;
  } Data;
};

static_assert(sizeof(TVuvDataValue) == 32, "a value is a small fixed-size record");

inline bool IsReferenceValue(const TVuvDataValue& v) {
  return (static_cast<uint16_t>(v.ColumnType) & VuvReferenceBit) != 0;
}

// The code a value holds, without the reference bit.
inline int16_t ValueColumnType(const TVuvDataValue& v) {
  return v.ColumnType == -1 ? int16_t(-1)
                            : static_cast<int16_t>(static_cast<uint16_t>(v.ColumnType) & 0x7FFF);
}

bool ColumnTypeMayBeNullable(int16_t columnType, int16_t level);
bool ColumnTypeHasNullByte(int16_t columnType, int16_t level);

class TVuvDataType;
class TVuvNullType;
class TVuvEnumType;

struct TVuvEnumItem {
  String Name;
  int32_t Value;
};

class TVuvDataType {
 public:
  TVuvDataType(int16_t columnType, bool nullable, int16_t level);
  TVuvDataType(const TVuvDataType&) = delete;
  TVuvDataType& operator=(const TVuvDataType&) = delete;
  virtual ~TVuvDataType();

  int16_t ColumnType() const { return FColumnType; }
  bool Nullable() const { return FNullable; }
  int16_t Level() const { return FLevel; }
  // Stored size of a value (a record field) of this type, null byte included.
  int32_t DataSize() const { return FDataSize; }
  bool HasNullByte() const { return FHasNullByte; }
  virtual String SqlName() const = 0;
  virtual String TplName() const = 0;

  virtual bool MatchesValueType(const TVuvDataValue& value) const;
  virtual const TVuvDataType* GetNullableType(bool nullable) const;
  virtual const TVuvDataType* GetLevelType(int16_t level) const;

  virtual void GetDefault(TVuvDataValue& value) const = 0;
  virtual void GetMaximum(TVuvDataValue& value) const = 0;
  virtual void GetMinimum(TVuvDataValue& value) const = 0;
  virtual int32_t GetSize(const TVuvDataValue& value) const = 0;
  virtual void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const = 0;
  virtual void SetReference(TVuvDataValue& value, void* ref) const = 0;
  virtual void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                            const TVuvDataType* otherType) const = 0;
  virtual void DoneValue(TVuvDataValue& value) const;
  virtual void Assign(TVuvDataValue& value, const TVuvDataValue& other,
                      const TVuvDataType* otherType) const = 0;
  virtual bool IsNull(const TVuvDataValue& value) const = 0;
  virtual void SetNull(TVuvDataValue& value) const = 0;

  virtual void SetInteger(TVuvDataValue& value, int64_t v) const;
  virtual int64_t GetInteger(const TVuvDataValue& value) const;
  virtual void SetDouble(TVuvDataValue& value, double v) const;
  virtual double GetDouble(const TVuvDataValue& value) const;
  virtual void SetGuid(TVuvDataValue& value, const TGUID& v) const;
  virtual TGUID GetGuid(const TVuvDataValue& value) const;
  virtual void SetTime(TVuvDataValue& value, int64_t ticks) const;
  virtual int64_t GetTime(const TVuvDataValue& value) const;
  virtual void SetDate(TVuvDataValue& value, int32_t packedDate) const;
  virtual int32_t GetDate(const TVuvDataValue& value) const;
  virtual void SetTimeStamp(TVuvDataValue& value, const TVuvTimeStamp& v) const;
  virtual TVuvTimeStamp GetTimeStamp(const TVuvDataValue& value) const;
  void SetAnsiString(TVuvDataValue& value, const AnsiString& v) const;
  virtual void SetAnsiString(TVuvDataValue& value, const char* chars, int32_t len) const;
  virtual void SetAnsiStringRef(TVuvDataValue& value, const char* chars) const;
  virtual AnsiString GetAnsiString(const TVuvDataValue& value) const;
  virtual const char* GetPAnsiChar(const TVuvDataValue& value) const;
  void SetWideString(TVuvDataValue& value, const String& v) const;
  virtual void SetWideString(TVuvDataValue& value, const char16_t* chars, int32_t len) const;
  virtual String GetWideString(const TVuvDataValue& value) const;
  virtual void SetObject(TVuvDataValue& value, void* object) const;
  virtual void* GetObject(const TVuvDataValue& value) const;
  virtual void SetBytes(TVuvDataValue& value, const void* value1, const void* value2,
                        int32_t size1, int32_t size2) const;
  virtual std::vector<uint8_t> GetBytes(const TVuvDataValue& value) const;

  // Comparison, conversion, super types and operators.
  virtual bool CanCompareTo(const TVuvDataType* otherType) const;
  virtual int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                        const TVuvDataType* otherType, TStrCmpOptions options) const;
  virtual bool CanConvertTo(const TVuvDataType* otherType, bool explicitly) const;
  virtual bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const;
  virtual void ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                         const TVuvDataType* otherType) const;
  virtual void ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                           const TVuvDataType* otherType) const;
  virtual void ConvertToString(const TVuvDataValue& value, String& text) const;
  virtual void ConvertFromString(TVuvDataValue& value, const String& text) const;
  virtual const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const;
  virtual const TVuvDataType* GetResultDataType(TVuvDataUnaryOperator op) const;
  virtual const TVuvDataType* GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                                    const TVuvDataType* dataType1,
                                                    const TVuvDataType* dataType2) const;
  virtual void CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                             const TVuvDataValue& value2, TVuvDataValue& result,
                             const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                             const TVuvDataType* resultType) const;
  virtual void CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                             const TVuvDataValue& argument,
                             const TVuvDataType* argumentType) const;

  // ---- Class-level factories of the shared list ---------------------------------------
  static const TVuvDataType* GetDataType(int16_t columnType, bool nullable, int16_t level);
  static const TVuvDataType* GetDataType(int16_t columnType, bool nullable, int32_t size,
                                         int16_t level);
  static const TVuvNullType* GetNullType(int16_t level);
  static const TVuvDataType* GetFloatType(int16_t columnType, bool nullable, int16_t scale,
                                          int16_t level);
  static const TVuvDataType* GetDateTimeType(int16_t columnType, bool nullable,
                                             int16_t precision, bool hasNullByte, int16_t level);
  static const TVuvDataType* GetDateTimeType(int16_t columnType, bool nullable,
                                             int16_t precision, int16_t level);
  static const TVuvDataType* GetStringType(int16_t columnType, bool nullable, int32_t maxLength,
                                           const String& collationName, int16_t level);
  static const TVuvDataType* GetApproxStringType(int16_t columnType, bool nullable,
                                                 int32_t maxLength, const String& collationName,
                                                 int16_t level);
  static const TVuvDataType* GetBinaryType(int16_t columnType, bool nullable, int32_t maxSize,
                                           int16_t level);
  static const TVuvEnumType* GetEnumType(bool nullable, bool flags,
                                         const std::vector<TVuvEnumItem>& enumItems,
                                         int16_t level);
  static const TVuvEnumType* GetEnumType(bool nullable, bool flags, const String& enumNames,
                                         char16_t separator, char16_t quote, int16_t level);
  static const TVuvDataType* GetVariableType(const TVuvDataType* dataType);
  static const TVuvDataType* GetRezivUZDataType(int16_t columnType);

  static void InitValue(TVuvDataValue& value) { std::memset(&value, 0, sizeof value); }
  static bool IsEmpty(const TVuvDataValue& value) { return value.ColumnType == 0; }
  void SetNullOrDefault(TVuvDataValue& value) const;

  // ---- Class-level conversion, comparison and arithmetic ------------------------------
  static bool CanConvert(const TVuvDataType* fromDataType, const TVuvDataType* toDataType,
                         bool explicitly);
  static void Convert(const TVuvDataValue& fromValue, TVuvDataValue& toValue,
                      const TVuvDataType* fromDataType, const TVuvDataType* toDataType,
                      bool explicitly);
  static void Convert(TVuvDataValue& value, const TVuvDataType* fromDataType,
                      const TVuvDataType* toDataType, bool explicitly);
  static bool CanCompare(const TVuvDataType* dataType1, const TVuvDataType* dataType2);
  static int Compare(const TVuvDataValue& value1, const TVuvDataValue& value2,
                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                     TStrCmpOptions options);
  static const TVuvDataType* GetSuperType(const TVuvDataType* dataType1,
                                          const TVuvDataType* dataType2);
  static const TVuvDataType* GetResultDataType(TVuvDataBinaryOperator op,
                                               const TVuvDataType* dataType1,
                                               const TVuvDataType* dataType2);
  static void Calculate(TVuvDataBinaryOperator op, const TVuvDataValue& dataValue1,
                        const TVuvDataValue& dataValue2, TVuvDataValue& resultValue,
                        const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                        const TVuvDataType* resultType);

  // Family tests used across the value code.
  bool IsIntegerKind() const;
  bool IsNumericKind() const;  // integer kinds and the float type
  bool IsStringKind() const;   // codes 1, 7, 18, 19
  bool IsDateTimeKind() const;  // codes 6, 13, 17

 protected:
  // The search of the shared list behind GetDataType(code, nullable, level).
  static const TVuvDataType* findDataType(int16_t columnType, bool nullable, int16_t level);
  // The shared type with the same parameters and the given nullability and level.
  virtual const TVuvDataType* GetVariant(bool nullable, int16_t level) const = 0;
  // The start of the stored bytes of a value: the referred bytes or the value's own.
  static uint8_t* StoredBytes(TVuvDataValue& value) {
    return IsReferenceValue(value) ? static_cast<uint8_t*>(value.Data.DataPtr) : value.Data.Bytes;
  }
  static const uint8_t* StoredBytes(const TVuvDataValue& value) {
    return IsReferenceValue(value) ? static_cast<const uint8_t*>(value.Data.DataPtr)
                                   : value.Data.Bytes;
  }
  // Gives an empty value this type's code.
  void ClaimValue(TVuvDataValue& value) const {
    if (value.ColumnType == 0) value.ColumnType = FColumnType;
  }
  [[noreturn]] void RaiseNotNullable() const;
  [[noreturn]] void RaiseTypeMismatch(const TVuvDataType* from, const TVuvDataType* to) const;
  void SetLayout(int32_t dataSize, bool hasNullByte) {
    FDataSize = dataSize;
    FHasNullByte = hasNullByte;
  }

  int16_t FLevel;
  int16_t FColumnType;
  bool FNullable;
  bool FHasNullByte = false;
  int32_t FDataSize = 0;
};

// The type of the null value of expressions.
class TVuvNullType : public TVuvDataType {
 public:
  explicit TVuvNullType(int16_t level);
  String SqlName() const override { return u"<null type>"; }
  String TplName() const override { return u"<null type>"; }
  void GetDefault(TVuvDataValue&) const override {}
  void GetMaximum(TVuvDataValue&) const override {}
  void GetMinimum(TVuvDataValue&) const override {}
  int32_t GetSize(const TVuvDataValue&) const override { return 0; }
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;
  bool IsNull(const TVuvDataValue&) const override { return true; }
  void SetNull(TVuvDataValue& value) const override;
  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertTo(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                 const TVuvDataType* otherType) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;
  const TVuvDataType* GetResultDataType(TVuvDataUnaryOperator op) const override;
  const TVuvDataType* GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                            const TVuvDataType* dataType1,
                                            const TVuvDataType* dataType2) const override;
  void CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                     const TVuvDataValue& value2, TVuvDataValue& result,
                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                     const TVuvDataType* resultType) const override;
  void CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                     const TVuvDataValue& argument, const TVuvDataType* argumentType) const override;

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;
};

// The type of a relation column: no stored data, never null.
class TVuvRelationType : public TVuvDataType {
 public:
  TVuvRelationType(bool nullable, int16_t level);
  String SqlName() const override { return u"Relation"; }
  String TplName() const override { return u"Relation"; }
  void GetDefault(TVuvDataValue&) const override {}
  void GetMaximum(TVuvDataValue&) const override {}
  void GetMinimum(TVuvDataValue&) const override {}
  int32_t GetSize(const TVuvDataValue&) const override { return 0; }
  void CopyTo(const TVuvDataValue&, TVuvDataValue&) const override {}
  void SetReference(TVuvDataValue&, void*) const override {}
  void SetReference(TVuvDataValue&, const TVuvDataValue&, const TVuvDataType*) const override {}
  void Assign(TVuvDataValue&, const TVuvDataValue&, const TVuvDataType*) const override {}
  bool IsNull(const TVuvDataValue&) const override { return false; }
  void SetNull(TVuvDataValue&) const override {}

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;
};
