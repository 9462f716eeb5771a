#pragma once
// The string types: 8-bit text in a code page (`TVuvAnsiStringType`, codes 1 string and
// 7 memo) and UTF-16 text (`TVuvWideStringType`, codes 18 wide string and 19 wide memo).
// A string type carries a maximum length and a collation; a value holds a length prefix and
// the characters in the stored layout of a string field (the null byte first from level 6
// on and for unlimited types, else after the characters), in a buffer the value owns and
// only ever grows, or in the record bytes it refers to.

#include <cstdint>

#include "engine/storage/VuvDataTypes.h"

class TVuvStringType : public TVuvDataType {
 public:
  static constexpr int32_t MaxAnsiLength = 32764;
  static constexpr int32_t MaxWideLength = 16382;
  static constexpr int32_t Unlimited = 0x7FFFFFFF;

  TVuvStringType(int16_t columnType, bool nullable, int32_t maxLength,
                 const String& collationName, int16_t level);

  int32_t MaxLength() const { return FMaxLength; }
  // The MaxLength the type was asked for (0 for unlimited), the key of the shared list.
  int32_t DeclaredLength() const { return FDeclaredLength; }
  const String& CollationName() const { return FCollationName; }
  uint32_t LocaleId() const { return FLocaleId; }
  TStrCmpOptions StrCmpOptions() const { return FStrCmpOptions; }
  int32_t SizeByteCount() const { return FSizeByteCount; }
  bool IsUnlimited() const { return FMaxLength == Unlimited; }
  bool IsWide() const { return FColumnType == 18 || FColumnType == 19; }

  // The MaxLength of a string column of stored size Size.
  static int32_t CalcMaxLength(int16_t columnType, bool nullable, int32_t size, int16_t level);
  static bool IsSupportedCollation(const String& collationName);

  virtual void StoreLength(TVuvDataValue& value, int32_t length) const;
  virtual int32_t GetLength(const TVuvDataValue& value) const;
  // The length of a stored string, never more than the type holds (a damaged length is cut).
  virtual int32_t GetLength(const uint8_t* storedString) const;
  // The length as its prefix states it, for readers that refuse a damaged one themselves.
  int32_t StoredLength(const uint8_t* storedString) const;
  virtual void GetMaximumFill(TVuvDataValue& value) const;
  virtual bool Matches(const TVuvDataValue& value, const TVuvDataValue& pattern,
                       const TVuvDataType* otherType, char16_t multiJoker, char16_t singleJoker,
                       char16_t escape) const = 0;

  String TplName() const override { return u"String"; }
  void GetDefault(TVuvDataValue& value) const override;
  void GetMaximum(TVuvDataValue& value) const override;
  void GetMinimum(TVuvDataValue& value) const override;
  int32_t GetSize(const TVuvDataValue& value) const override;
  void CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const override;
  void SetReference(TVuvDataValue& value, void* ref) const override;
  void SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                    const TVuvDataType* otherType) const override;
  void DoneValue(TVuvDataValue& value) const override;
  bool IsNull(const TVuvDataValue& value) const override;
  void SetNull(TVuvDataValue& value) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  void ConvertToString(const TVuvDataValue& value, String& text) const override;
  void ConvertFromString(TVuvDataValue& value, const String& text) const override;
  const TVuvDataType* GetResultDataType(TVuvDataUnaryOperator op) const override;

  // The stored bytes of a value (its buffer or the referred record bytes); nullptr when the
  // value has no buffer yet.
  const uint8_t* StoredString(const TVuvDataValue& value) const;
  // Where the characters start inside the stored bytes.
  int32_t CharsOffset() const { return FCharsOffset; }
  // Where the null byte lies inside the stored bytes of a nullable type (0 there: null).
  int32_t NullOffset() const { return FNullOffset; }

 protected:
  const TVuvDataType* GetVariant(bool nullable, int16_t level) const override;
  // Makes sure the value can hold `length` characters (an owned buffer grows; a reference
  // is written in place) and answers the start of its stored bytes. Existing characters are
  // kept.
  uint8_t* PrepareBuffer(TVuvDataValue& value, int32_t length) const;
  // Writes length characters (bytes) from chars, the prefix and the null byte 1.
  void StoreChars(TVuvDataValue& value, const void* chars, int32_t length) const;
  void WriteNullByte(uint8_t* stored, bool assigned) const;
  int32_t CharSize() const { return IsWide() ? 2 : 1; }
  // Bytes before the stored layout inside an owned allocation, so that UTF-16 code units
  // of an owned wide buffer are aligned.
  int32_t LeadPad() const { return (IsWide() && FNullFirst) ? 1 : 0; }

  int32_t FMaxLength;
  String FCollationName;
  uint32_t FLocaleId = 0;
  TStrCmpOptions FStrCmpOptions = 0;
  int32_t FDeclaredLength;
  int32_t FSizeByteCount;
  bool FNullFirst;
  int32_t FCharsOffset;
  int32_t FNullOffset;  // offset of the null byte in the stored layout (when nullable)
};

class TVuvAnsiStringType : public TVuvStringType {
 public:
  TVuvAnsiStringType(int16_t columnType, bool nullable, int32_t maxLength,
                     const String& collationName, int16_t level);
  String SqlName() const override;

  using TVuvDataType::SetAnsiString;
  void SetAnsiString(TVuvDataValue& value, const char* chars, int32_t len) const override;
  AnsiString GetAnsiString(const TVuvDataValue& value) const override;
  const char* GetPAnsiChar(const TVuvDataValue& value) const override;
  using TVuvDataType::SetWideString;
  void SetWideString(TVuvDataValue& value, const char16_t* chars, int32_t len) const override;
  String GetWideString(const TVuvDataValue& value) const override;
  // Stores a UTF-16 text converted with the code page of the type's locale.
  void SetAsWideString(TVuvDataValue& value, const String& text) const;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;

  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  void ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                   const TVuvDataType* otherType) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;
  const TVuvDataType* GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                            const TVuvDataType* dataType1,
                                            const TVuvDataType* dataType2) const override;
  void CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                     const TVuvDataValue& value2, TVuvDataValue& result,
                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                     const TVuvDataType* resultType) const override;
  void CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                     const TVuvDataValue& argument, const TVuvDataType* argumentType) const override;
  bool Matches(const TVuvDataValue& value, const TVuvDataValue& pattern,
               const TVuvDataType* otherType, char16_t multiJoker, char16_t singleJoker,
               char16_t escape) const override;

  // The characters of a value (not zero-terminated) and their count.
  const char* Chars(const TVuvDataValue& value, int32_t& length) const;

  // Type as a one-byte string type, or nullptr: every type of the codes ctString and ctMemo
  // is one, so the code answers without a run-time type search (this runs once per value).
  static const TVuvAnsiStringType* Of(const TVuvDataType* type) {
    const int16_t code = type->ColumnType();
    return code == ctString || code == ctMemo ? static_cast<const TVuvAnsiStringType*>(type) : nullptr;
  }
};

class TVuvWideStringType : public TVuvStringType {
 public:
  TVuvWideStringType(int16_t columnType, bool nullable, int32_t maxLength,
                     const String& collationName, int16_t level);
  // A level-1 type.
  TVuvWideStringType(int16_t columnType, bool nullable, int32_t maxLength,
                     const String& collationName);
  String SqlName() const override;

  using TVuvDataType::SetAnsiString;
  void SetAnsiString(TVuvDataValue& value, const char* chars, int32_t len) const override;
  AnsiString GetAnsiString(const TVuvDataValue& value) const override;
  using TVuvDataType::SetWideString;
  void SetWideString(TVuvDataValue& value, const char16_t* chars, int32_t len) const override;
  String GetWideString(const TVuvDataValue& value) const override;
  // The first code unit of a value. An owned buffer is aligned; a value that refers to
  // record bytes may point at an odd address (read such units with memcpy).
  const char16_t* GetCharPtr(const TVuvDataValue& value) const;
  void Assign(TVuvDataValue& value, const TVuvDataValue& other,
              const TVuvDataType* otherType) const override;

  bool CanCompareTo(const TVuvDataType* otherType) const override;
  int CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                const TVuvDataType* otherType, TStrCmpOptions options) const override;
  bool CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const override;
  const TVuvDataType* GetSuperType(const TVuvDataType* otherType) const override;
  const TVuvDataType* GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                            const TVuvDataType* dataType1,
                                            const TVuvDataType* dataType2) const override;
  void CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                     const TVuvDataValue& value2, TVuvDataValue& result,
                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                     const TVuvDataType* resultType) const override;
  void CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                     const TVuvDataValue& argument, const TVuvDataType* argumentType) const override;
  bool Matches(const TVuvDataValue& value, const TVuvDataValue& pattern,
               const TVuvDataType* otherType, char16_t multiJoker, char16_t singleJoker,
               char16_t escape) const override;

  // Type as a UTF-16 string type, or nullptr: every type of the codes ctWideString and
  // ctWideMemo is one (answered from the code, as TVuvAnsiStringType::Of does).
  static const TVuvWideStringType* Of(const TVuvDataType* type) {
    const int16_t code = type->ColumnType();
    return code == ctWideString || code == ctWideMemo ? static_cast<const TVuvWideStringType*>(type) : nullptr;
  }
};
