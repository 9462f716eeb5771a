#pragma once
// Fields and definitions of the dataset framework: field types, field and index
// definitions (collections of named items), the field classes with their native buffer
// formats, and a dataset's list of fields.
//
// Native buffer formats (what a field exchanges with its dataset through GetData and
// SetData):
//   ftString, ftFixedChar, ftGuid  one-byte characters of the system ANSI code page,
//                                  zero-terminated, Size + 1 bytes (a GUID: 38 + 1)
//   ftWideString                   UTF-16 code units, zero-terminated, (Size + 1) * 2 bytes
//   ftSmallint 2 (int16), ftWord 2 (uint16), ftInteger and ftAutoInc 4 (int32),
//   ftLargeint 8 (int64), ftFloat and ftCurrency 8 (double), ftBoolean 2 (int16, 0 or 1)
//   ftDate     int32 day number (0001-01-01 is day 1; 1899-12-30 is day 693594)
//   ftTime     int32 milliseconds since midnight
//   ftDateTime double: day number * 86400000 + milliseconds of the day
//   blob kinds (ftBlob, ftMemo, ftWideMemo, ftGraphic, ...) no buffer: their bytes go
//              through the dataset's blob streams (a wide memo holds UTF-16LE bytes)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/DbCollection.h"
#include "platform/rtl/Classes.h"
#include "platform/db/DbError.h"
#include "platform/db/DbVariant.h"

class TDataSet;
class TField;
class TStream;

enum TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftOleObject, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo
};

// The type's name without the "ft" prefix ("String", "Integer"), as messages show it.
String FieldTypeName(TFieldType Type);
// The blob kinds: values that live outside the record buffer.
bool IsBlobFieldType(TFieldType Type);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = rtl::Set<TFieldAttribute>;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };


// A factory of the field class that a dataset uses for a field type.
using TFieldClass = TField* (*)(TComponent* AOwner);
namespace db {
template <class T>
TField* makeField(TComponent* AOwner) {
  return new T(AOwner);
}
}  // namespace db

// ---------------------------------------------------------------------------------------
// Definition collections

// A collection item with a name (field, index and table definitions).
class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  String ClassName() const override { return u"TNamedItem"; }
  const String& Name() const { return FName; }
  virtual void SetName(const String& Value);
  String GetDisplayName() const override { return FName; }
  void SetDisplayName(const String& Value) override;

 private:
  String FName;
};

// A collection of definitions belonging to a dataset; Updated says whether it matches
// the dataset's current structure.
class TDefCollection : public TOwnedCollection {
 public:
  TDefCollection(TDataSet* ADataSet, TPersistent* AOwner, ItemFactory Factory);
  String ClassName() const override { return u"TDefCollection"; }
  TDataSet* DataSet() const { return FDataSet; }
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // The item named Name (without regard to case), or nullptr.
  TNamedItem* Find(const String& AName) const;
  int IndexOf(const String& AName) const;
  std::vector<String> GetItemNames() const;
  // Runs Method inside an update bracket when the definitions are out of date, then
  // marks them up to date.
  void UpdateDefs(const std::function<void()>& Method);
  TNotifyEvent OnUpdate;

 protected:
  void Update(TCollectionItem* Item) override;
  bool FInternalUpdate = false;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

class TFieldDefs;

// The definition of one column of a dataset.
class TFieldDef : public TNamedItem {
 public:
  explicit TFieldDef(TCollection* ACollection = nullptr) : TNamedItem(ACollection) {}
  String ClassName() const override { return u"TFieldDef"; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  int Size() const { return FSize; }
  void SetSize(int Value);
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value);
  bool Required() const { return FAttributes.Contains(faRequired); }
  void SetRequired(bool Value);
  const TFieldAttributes& Attributes() const { return FAttributes; }
  void SetAttributes(const TFieldAttributes& Value);
  // The column's number in the dataset's records, from 1; 0 until assigned.
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value);
  // A new field of the dataset's field class for this type, with this definition's name,
  // size, required flag and read-only attribute, bound to the dataset.
  TField* CreateField(TComponent* Owner);
  void Assign(TPersistent* Source) override;

 private:
  friend class TDataSet;
  // CreateField's new field before it joins DataSet (the dataset of the definitions).
  TField* newField(TComponent* Owner, TDataSet* DataSet);
  TDataSet* definitionsDataSet() const;

  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  TFieldAttributes FAttributes;
  int FFieldNo = 0;
  bool FInternalCalcField = false;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* ADataSet);
  String ClassName() const override { return u"TFieldDefs"; }
  TFieldDef* Items(int Index) const { return static_cast<TFieldDef*>(TCollection::Items(Index)); }
  TFieldDef* AddFieldDef();
  // A new definition; FieldNo is its position from 1.
  TFieldDef* Add(const String& Name, TFieldType DataType, int Size = 0, bool Required = false);
  TFieldDef* Find(const String& Name) const;
  // Refreshes the definitions from the dataset (its InitFieldDefs) when out of date.
  void Update();
};

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = rtl::Set<TIndexOption>;

class TIndexDef : public TNamedItem {
 public:
  explicit TIndexDef(TCollection* ACollection = nullptr) : TNamedItem(ACollection) {}
  String ClassName() const override { return u"TIndexDef"; }
  // ";"-separated field names of the key.
  const String& Fields() const { return FFields; }
  void SetFields(const String& Value);
  const TIndexOptions& Options() const { return FOptions; }
  void SetOptions(const TIndexOptions& Value);
  const String& DescFields() const { return FDescFields; }
  void SetDescFields(const String& Value);
  const String& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const String& Value);
  // The key expression of an expression index (ixExpression).
  const String& Expression() const { return FExpression; }
  void SetExpression(const String& Value);
  const String& Source() const { return FSource; }
  void SetSource(const String& Value) { FSource = Value; }
  void Assign(TPersistent* Source) override;

 private:
  String FFields, FDescFields, FCaseInsFields, FExpression, FSource;
  TIndexOptions FOptions;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* ADataSet);
  String ClassName() const override { return u"TIndexDefs"; }
  TIndexDef* Items(int Index) const { return static_cast<TIndexDef*>(TCollection::Items(Index)); }
  TIndexDef* AddIndexDef();
  TIndexDef* Add(const String& Name, const String& Fields, const TIndexOptions& Options);
  TIndexDef* Find(const String& Name) const;
  // The index whose key starts with Fields (";"-separated, without regard to case),
  // preferring one whose key is exactly Fields; CaseInsensitive asks for ixCaseInsensitive.
  TIndexDef* GetIndexForFields(const String& Fields, bool CaseInsensitive) const;
  // The same, raising EDatabaseError "No index for fields '%s'" when there is none.
  TIndexDef* FindIndexForFields(const String& Fields) const;
  // Refreshes the definitions from the dataset (its UpdateIndexDefs) when out of date.
  void Update();
};

// A check constraint of a dataset's records: a condition text (CustomConstraint, or the
// one imported from the table's definitions) and the message shown when it fails.
class TCheckConstraint : public TCollectionItem {
 public:
  explicit TCheckConstraint(TCollection* ACollection = nullptr) : TCollectionItem(ACollection) {}
  String ClassName() const override { return u"TCheckConstraint"; }
  String CustomConstraint;
  String ErrorMessage;
  bool FromDictionary = true;
  String ImportedConstraint;
  // The name given with SetDisplayName, else the imported condition, else the custom one.
  String GetDisplayName() const override;
  void SetDisplayName(const String& Value) override;
  void Assign(TPersistent* Source) override;

 private:
  String FDisplayName;
};

class TCheckConstraints : public TOwnedCollection {
 public:
  explicit TCheckConstraints(TPersistent* AOwner);
  String ClassName() const override { return u"TCheckConstraints"; }
  TCheckConstraint* Items(int Index) const { return static_cast<TCheckConstraint*>(TCollection::Items(Index)); }
  TCheckConstraint* Add() override { return static_cast<TCheckConstraint*>(TCollection::Add()); }
};

// ---------------------------------------------------------------------------------------
// Fields

using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TFieldGetTextEvent = std::function<void(TField* Sender, String& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const String& Text)>;

// One column of a dataset as seen by the program: it reads and writes the value of the
// dataset's active record through the dataset (GetData / SetData in the native format
// of its type) and converts it to and from texts, numbers, dates and variants.
class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;
  String ClassName() const override { return u"TField"; }

  TDataSet* DataSet() const { return FDataSet; }
  // Moves the field to another dataset's field list (the dataset must be closed).
  void SetDataSet(TDataSet* ADataSet);
  const String& FieldName() const { return FFieldName; }
  void SetFieldName(const String& Value);
  // DisplayLabel when set, else FieldName.
  String DisplayName() const;
  String DisplayLabel() const { return DisplayName(); }
  void SetDisplayLabel(const String& Value);
  int DisplayWidth() const;
  void SetDisplayWidth(int Value) { FDisplayWidth = Value; }
  TFieldType DataType() const { return FDataType; }
  // Bytes of the native buffer (0 for blob kinds).
  virtual int DataSize() const { return 0; }
  int Size() const { return FSize; }
  virtual void SetSize(int Value);
  // The column number in the dataset's records (from 1); below 1 for calculated and
  // lookup fields.
  int FieldNo() const { return FFieldNo; }
  // Position in the dataset's field list.
  int Index() const;
  void SetIndex(int Value);
  // Calculated and lookup fields: offset of the field's slot in the calculated-field
  // area; blob fields: the blob field's number among the dataset's blob fields.
  int Offset() const { return FOffset; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  void SetCalculated(bool Value) { SetFieldKind(Value ? fkCalculated : fkData); }
  bool Lookup() const { return FFieldKind == fkLookup; }
  void SetLookup(bool Value) { SetFieldKind(Value ? fkLookup : fkData); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  virtual bool IsBlob() const { return false; }
  // The field can be written now: not read-only, a data field (or a field written while
  // calculating), and its dataset can be modified.
  bool CanModify() const;

  // Raw access to the active record's value in the native format; GetData answers
  // whether the field has a value (Buffer may be nullptr to ask only that); SetData
  // with nullptr makes the value null.
  bool GetData(void* Buffer, bool NativeFormat = true) const;
  void SetData(const void* Buffer, bool NativeFormat = true);

  bool IsNull() const { return GetIsNull(); }
  virtual void Clear();

  String AsString() const { return GetAsString(); }
  std::int32_t AsInteger() const { return GetAsInteger(); }
  std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
  double AsFloat() const { return GetAsFloat(); }
  double AsCurrency() const { return GetAsCurrency(); }
  bool AsBoolean() const { return GetAsBoolean(); }
  double AsDateTime() const { return GetAsDateTime(); }
  Variant AsVariant() const { return GetAsVariant(); }
  String AsWideString() const { return GetAsWideString(); }
  std::vector<std::uint8_t> AsBytes() const { return GetAsBytes(); }
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& Value) { SetAsVariant(Value); }

  virtual String GetAsString() const;
  virtual void SetAsString(const String& Value);
  virtual std::int32_t GetAsInteger() const;
  virtual void SetAsInteger(std::int32_t Value);
  virtual std::int64_t GetAsLargeInt() const;
  virtual void SetAsLargeInt(std::int64_t Value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double Value);
  virtual double GetAsCurrency() const { return GetAsFloat(); }
  virtual void SetAsCurrency(double Value) { SetAsFloat(Value); }
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual double GetAsDateTime() const;
  virtual void SetAsDateTime(double Value);
  virtual Variant GetAsVariant() const;
  // A null or unassigned variant clears the field; anything else goes to SetVarValue.
  void SetAsVariant(const Variant& Value);
  virtual String GetAsWideString() const { return GetAsString(); }
  virtual void SetAsWideString(const String& Value) { SetAsString(Value); }
  virtual std::vector<std::uint8_t> GetAsBytes() const;
  virtual void SetAsBytes(const std::vector<std::uint8_t>& Value);

  // The text for editing (OnGetText with DisplayText false) and for display.
  String Text() const;
  String DisplayText() const;
  // Sets the value from an edited text (OnSetText when assigned, else SetText).
  void SetEditText(const String& Value);
  virtual void GetText(String& Text, bool DisplayText) const;
  virtual void SetText(const String& Value) { SetAsString(Value); }

  // Lookup fields: the value of LookupResultField of the LookupDataSet record whose
  // LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* Value);
  const String& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const String& Value) { FKeyFields = Value; }
  const String& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const String& Value) { FLookupKeyFields = Value; }
  const String& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const String& Value) { FLookupResultField = Value; }

  // Runs OnValidate with Buffer as the field's value (GetData answers Buffer meanwhile).
  void Validate(const void* Buffer);
  // Runs OnChange.
  virtual void Change();
  // Asks the data-aware control bound to this field to take the focus.
  void FocusControl();
  // Copies the value of another field (null when Source is nullptr).
  void Assign(TPersistent* Source) override;
  void AssignValue(const Variant& Value) { SetAsVariant(Value); }

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  void SetDataType(TFieldType Value) { FDataType = Value; }
  virtual bool GetIsNull() const;
  virtual void SetVarValue(const Variant& Value);
  // Raises EDatabaseError "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const String& TypeName) const;
  // Raises EDatabaseError "%s is not a valid value for field '%s'. The allowed range is %s to %s".
  [[noreturn]] void RangeError(const String& Value, const String& Min, const String& Max) const;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Asks the dataset whether the field can change now (edit, insert and the like).
  void CheckWritable() const;

 private:
  friend class TDataSet;
  friend class TFields;
  TDataSet* FDataSet = nullptr;
  String FFieldName;
  String FDisplayLabel;
  int FDisplayWidth = 0;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FFieldNo = 0;
  int FOffset = 0;
  TFieldKind FFieldKind = fkData;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FVisible = true;
  TAlignment FAlignment = taLeftJustify;
  TDataSet* FLookupDataSet = nullptr;
  String FKeyFields, FLookupKeyFields, FLookupResultField;
  bool FValidating = false;
  const void* FValueBuffer = nullptr;
};

// One-byte character strings of the system ANSI code page, at most Size characters.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner);
  String ClassName() const override { return u"TStringField"; }
  int DataSize() const override { return Size() + 1; }
  void SetSize(int Value) override;
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(std::int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  double GetAsDateTime() const override;
  void SetAsDateTime(double Value) override;
  Variant GetAsVariant() const override;

 protected:
  void SetVarValue(const Variant& Value) override;
};

// UTF-16 strings of at most Size code units.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* AOwner);
  String ClassName() const override { return u"TWideStringField"; }
  int DataSize() const override { return (Size() + 1) * 2; }
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  String GetAsWideString() const override { return TWideStringField::GetAsString(); }
  void SetAsWideString(const String& Value) override { TWideStringField::SetAsString(Value); }
};

// A GUID as its 38-character text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* AOwner);
  String ClassName() const override { return u"TGuidField"; }
  void SetSize(int Value) override;
  // Accepts a GUID text with or without braces, in any letter case; stores it upper-case
  // with braces. Raises EConvertError "'%s' is not a valid GUID value" otherwise.
  void SetAsString(const String& Value) override;
};

class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* AOwner);
  String ClassName() const override { return u"TNumericField"; }
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* AOwner);
  String ClassName() const override { return u"TIntegerField"; }
  int DataSize() const override { return 4; }
  // A range other than 0..0 limits the values that may be written.
  std::int32_t MinValue = 0;
  std::int32_t MaxValue = 0;
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(std::int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  Variant GetAsVariant() const override;

 protected:
  void SetVarValue(const Variant& Value) override;
  virtual bool readValue(std::int64_t& Value) const;
  virtual void writeValue(std::int64_t Value);
  virtual std::int64_t lowest() const { return INT32_MIN; }
  virtual std::int64_t highest() const { return INT32_MAX; }
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner);
  String ClassName() const override { return u"TSmallintField"; }
  int DataSize() const override { return 2; }

 protected:
  bool readValue(std::int64_t& Value) const override;
  void writeValue(std::int64_t Value) override;
  std::int64_t lowest() const override { return INT16_MIN; }
  std::int64_t highest() const override { return INT16_MAX; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner);
  String ClassName() const override { return u"TWordField"; }
  int DataSize() const override { return 2; }

 protected:
  bool readValue(std::int64_t& Value) const override;
  void writeValue(std::int64_t Value) override;
  std::int64_t lowest() const override { return 0; }
  std::int64_t highest() const override { return UINT16_MAX; }
};

// An automatic number that the dataset assigns.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner);
  String ClassName() const override { return u"TAutoIncField"; }
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* AOwner);
  String ClassName() const override { return u"TLargeintField"; }
  int DataSize() const override { return 8; }
  std::int32_t GetAsInteger() const override;
  Variant GetAsVariant() const override;

 protected:
  void SetVarValue(const Variant& Value) override;
  bool readValue(std::int64_t& Value) const override;
  void writeValue(std::int64_t Value) override;
  std::int64_t lowest() const override { return INT64_MIN; }
  std::int64_t highest() const override { return INT64_MAX; }
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* AOwner);
  String ClassName() const override { return u"TFloatField"; }
  int DataSize() const override { return 8; }
  bool Currency() const { return FCurrency; }
  void SetCurrency(bool Value) { FCurrency = Value; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  // A range other than 0..0 limits the values that may be written.
  double MinValue = 0;
  double MaxValue = 0;
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(std::int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  Variant GetAsVariant() const override;

 protected:
  void SetVarValue(const Variant& Value) override;

 private:
  bool FCurrency = false;
  int FPrecision = 15;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner);
  String ClassName() const override { return u"TCurrencyField"; }
  Variant GetAsVariant() const override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner);
  String ClassName() const override { return u"TBooleanField"; }
  int DataSize() const override { return 2; }
  // "True text;False text"; default "True;False".
  const String& DisplayValues() const { return FDisplayValues; }
  void SetDisplayValues(const String& Value);
  String GetAsString() const override;
  // The true or false text (or a leading part of it), without regard to case; an empty
  // text clears the field; anything else raises "'%s' is not a valid boolean value for field '%s'".
  void SetAsString(const String& Value) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  Variant GetAsVariant() const override;

 protected:
  void SetVarValue(const Variant& Value) override;

 private:
  String FDisplayValues = u"True;False";
  String FTrueText = u"True", FFalseText = u"False";
};

// Date-time kinds: the value is a date-time (days since 1899-12-30).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner);
  String ClassName() const override { return u"TDateTimeField"; }
  int DataSize() const override { return 8; }
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  double GetAsDateTime() const override;
  void SetAsDateTime(double Value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }
  Variant GetAsVariant() const override;

 protected:
  void SetVarValue(const Variant& Value) override;
  virtual String dateTimeText(double Value) const;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner);
  String ClassName() const override { return u"TDateField"; }
  int DataSize() const override { return 4; }

 protected:
  String dateTimeText(double Value) const override;
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner);
  String ClassName() const override { return u"TTimeField"; }
  int DataSize() const override { return 4; }

 protected:
  String dateTimeText(double Value) const override;
};

// Blob kinds: the value lives outside the record buffer and is read and written through
// the dataset's blob streams (CreateBlobStream). Size is the part of the value that the
// dataset keeps in its record, if any.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner);
  String ClassName() const override { return u"TBlobField"; }
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  // The value was written since the record was read (set by the dataset's blob streams).
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  // Memo and blob texts are the bytes in the system ANSI code page.
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  std::vector<std::uint8_t> GetAsBytes() const override;
  void SetAsBytes(const std::vector<std::uint8_t>& Value) override;
  Variant GetAsVariant() const override;
  // Empties the value.
  void Clear() override;
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;

 protected:
  bool GetIsNull() const override;
  void SetVarValue(const Variant& Value) override;

 private:
  bool FModified = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner);
  String ClassName() const override { return u"TMemoField"; }
};

// A memo of UTF-16 text (stored as UTF-16LE bytes, an even number of them).
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* AOwner);
  String ClassName() const override { return u"TWideMemoField"; }
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  String GetAsWideString() const override { return TWideMemoField::GetAsString(); }
  void SetAsWideString(const String& Value) override { TWideMemoField::SetAsString(Value); }
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* AOwner);
  String ClassName() const override { return u"TGraphicField"; }
};

// ---------------------------------------------------------------------------------------
// The dataset's list of fields (not owning: fields belong to their owner component)

class TFields {
 public:
  explicit TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  ~TFields();
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int Count() const { return static_cast<int>(FList.size()); }
  // Raises EListError for an index outside the list.
  TField* Fields(int Index) const {
    if (static_cast<std::size_t>(static_cast<unsigned>(Index)) >= FList.size()) [[unlikely]]
      indexError(Index);
    return FList[static_cast<std::size_t>(Index)];
  }
  TField* operator[](int Index) const { return Fields(Index); }
  int IndexOf(const TField* Field) const;
  void Add(TField* Field);
  void Remove(TField* Field);
  // Destroys every field of the list.
  void Clear();
  TField* FindField(const String& FieldName) const;
  // Raises EDatabaseError "Field '%s' not found".
  TField* FieldByName(const String& FieldName) const;
  TField* FieldByNumber(int FieldNo) const;
  void SetFieldIndex(TField* Field, int Value);
  // A field was renamed: the name index is built again on the next look-up.
  void NameChanged() { FNameIndexValid = false; }
  // Whether a field of the list is a blob field; counted again after the list changed.
  bool HasBlobFields() const {
    if (FBlobFields < 0) countBlobFields();
    return FBlobFields > 0;
  }

 private:
  [[noreturn]] static void indexError(int Index);
  void listChanged() {
    FNameIndexValid = false;
    FBlobFields = -1;
  }
  void countBlobFields() const;
  void buildNameIndex() const;
  // The position of the field spelt exactly FieldName among the guesses (the one after the
  // last found, the last found), or -1.
  std::ptrdiff_t guessed(const String& FieldName) const;
  // FindField past the guesses: the name index, then names without regard to case.
  TField* findSlowly(const String& FieldName) const;

  TDataSet* FDataSet;
  std::vector<TField*> FList;
  // Exact field names to their position in FList, built on the first look-up after the list
  // or a name changed: forms and loops look fields up by name once per value.
  mutable std::unordered_map<String, int> FNameIndex;
  // The names again, one after another in list order (FNameText, each one's start and length
  // in FNameSpans), built with the index: a guess is compared with this compact copy rather
  // than with the name in each field object.
  mutable String FNameText;
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> FNameSpans;
  mutable bool FNameIndexValid = false;
  mutable int FBlobFields = -1;
  // The position of the last field found by name: loops that go through the fields in order
  // find the next one there without hashing the name.
  mutable std::size_t FLastFound = 0;
};
