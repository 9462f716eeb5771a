#pragma once
// Parameters of SQL statements and stored procedures: a collection of named, typed
// values, and the parser that finds the ":name" parameters of an SQL text.

#include <vector>

#include "platform/db/DbCollection.h"
#include "platform/db/DbFields.h"
#include "platform/db/DbVariant.h"

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParams;

class TParam : public TCollectionItem {
 public:
  explicit TParam(TCollection* ACollection = nullptr) : TCollectionItem(ACollection) {}
  String ClassName() const override { return u"TParam"; }

  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  String GetDisplayName() const override { return FName.empty() ? TCollectionItem::GetDisplayName() : FName; }
  TFieldType DataType() const { return FDataType; }
  // Changing the type converts the current value to the new type where it can.
  void SetDataType(TFieldType Value);
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  // A value was given (by a setter or by AssignField); a master's value fills only
  // parameters that are not bound.
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  int Size() const { return FSize; }
  void SetSize(int Value) { FSize = Value; }
  int Precision = 0;
  int NumericScale = 0;

  bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
  // Null, keeping the type.
  void Clear();
  const Variant& Value() const { return FValue; }
  // Stores the value; an unknown type becomes the variant's (string, integer, float,
  // currency, date-time, Boolean, large integer, blob for a byte array).
  void SetValue(const Variant& Value);

  // Each setter stores the value and the type named after it.
  String AsString() const { return FValue.AsString(); }
  void SetAsString(const String& Value) { setTyped(Variant(Value), ftString); }
  String AsWideString() const { return FValue.AsString(); }
  void SetAsWideString(const String& Value) { setTyped(Variant(Value), ftWideString); }
  String AsMemo() const { return FValue.AsString(); }
  void SetAsMemo(const String& Value) { setTyped(Variant(Value), ftMemo); }
  std::int32_t AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
  void SetAsInteger(std::int32_t Value) { setTyped(Variant(Value), ftInteger); }
  std::int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(std::int32_t Value) { setTyped(Variant::OfInteger(Value, varSmallint), ftSmallint); }
  std::int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(std::int32_t Value) { setTyped(Variant::OfInteger(Value, varWord), ftWord); }
  std::int64_t AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
  void SetAsLargeInt(std::int64_t Value) { setTyped(Variant(Value), ftLargeint); }
  double AsFloat() const { return IsNull() ? 0 : FValue.AsDouble(); }
  void SetAsFloat(double Value) { setTyped(Variant(Value), ftFloat); }
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double Value) { setTyped(Variant::OfCurrency(Value), ftCurrency); }
  bool AsBoolean() const { return !IsNull() && FValue.AsBoolean(); }
  void SetAsBoolean(bool Value) { setTyped(Variant(Value), ftBoolean); }
  double AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }
  void SetAsDateTime(double Value) { setTyped(Variant::OfDate(Value), ftDateTime); }
  double AsDate() const { return AsDateTime(); }
  void SetAsDate(double Value) { setTyped(Variant::OfDate(Value), ftDate); }
  double AsTime() const { return AsDateTime(); }
  void SetAsTime(double Value) { setTyped(Variant::OfDate(Value), ftTime); }
  std::vector<std::uint8_t> AsBlob() const { return FValue.AsBytes(); }
  void SetAsBlob(const std::vector<std::uint8_t>& Value) { setTyped(Variant(Value), ftBlob); }
  String Text() const { return AsString(); }
  void SetText(const String& Value) { SetValue(Variant(Value)); }

  // Type and value of a field (and its name when this parameter has none); Bound stays
  // as it was. AssignFieldValue takes the field's type and a given value.
  void AssignField(TField* Field);
  void AssignFieldValue(TField* Field, const Variant& Value);
  // Copies another parameter (name, types, size, value, bound) or a field.
  void Assign(TPersistent* Source) override;

 private:
  void setTyped(const Variant& Value, TFieldType Type);

  String FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  bool FBound = false;
  int FSize = 0;
  Variant FValue;
};

class TParams : public TCollection {
 public:
  explicit TParams(TPersistent* AOwner = nullptr);
  String ClassName() const override { return u"TParams"; }
  TParam* Items(int Index) const { return static_cast<TParam*>(TCollection::Items(Index)); }
  TParam* AddParam() { return static_cast<TParam*>(TCollection::Add()); }
  TParam* CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType);
  // The parameter of that name (without regard to case), or nullptr.
  TParam* FindParam(const String& Value) const;
  // Raises EDatabaseError "Parameter '%s' not found".
  TParam* ParamByName(const String& Value) const;
  void GetParamList(std::vector<TParam*>& List, const String& ParamNames) const;
  // Values of ";"-separated parameters (an array for several).
  Variant ParamValues(const String& ParamName) const;
  void SetParamValues(const String& ParamName, const Variant& Value);
  // Takes the types and values of the parameters of Value that have the same names.
  void AssignValues(const TParams& Value);
  bool IsEqual(const TParams& Value) const;
  void Assign(TPersistent* Source) override;

  // Finds the parameters of an SQL text: ":name" outside quoted texts ('...', "..." and
  // `...`), where the name is a run of letters, digits and "_" or a double-quoted name
  // (":"a b""); "::" stands for one colon. Answers the text with each parameter replaced
  // by "?" and "::" by ":". With DoCreate the collection is cleared and gets one
  // parameter per distinct name (without regard to case), in the order of first
  // appearance, each of unknown type and input kind.
  String ParseSQL(const String& SQL, bool DoCreate);

 protected:
  TPersistent* GetOwner() override { return FOwner; }

 private:
  TPersistent* FOwner;
};
