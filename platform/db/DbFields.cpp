/*
 * Implements the definitions that describe a dataset's fields and indexes, the field objects that
 * convert values, and the list that finds fields by name. A definition asks its dataset for a
 * field class, fills in the new field and attaches it while the dataset is inactive. Typed getters
 * and setters of a field convert between program types and the raw buffer that GetData and SetData
 * exchange with the dataset; blob fields use streams instead. Definition changes travel through
 * the collection's Update to the dataset, and TFields keeps a name index that must follow changes
 * of the list and of names.
 */
#include "platform/db/DbFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/db/DB.h"
#include "platform/rtl/RtlCast.h"

namespace {

// Strips spaces and tabs only, not line breaks. In a blank text b runs up to e, so the result is
// empty.
String trimmed(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.substr(b, e - b);
}

std::vector<String> splitFields(const String& s) {
  std::vector<String> r;
  size_t pos = 0;
  // Empty parts are dropped, so "Name; City;" gives Name and City. The last part has no semicolon:
  // end becomes the size, and pos = size + 1 ends the loop.
  while (pos <= s.size()) {
    size_t end = s.find(u';', pos);
    if (end == String::npos) end = s.size();
    String part = trimmed(s.substr(pos, end - pos));
    if (!part.empty()) r.push_back(part);
    pos = end + 1;
  }
  return r;
}

}  // namespace

String FieldTypeName(TFieldType Type) {
  // The table is indexed by the enumerator's value, so its order must follow TFieldType. A value
  // outside the table gives "Unknown" instead of reading past it.
  static const char16_t* const names[] = {
      u"Unknown", u"String", u"Smallint", u"Integer", u"Word", u"Boolean", u"Float", u"Currency", u"BCD",
      u"Date", u"Time", u"DateTime", u"Bytes", u"VarBytes", u"AutoInc", u"Blob", u"Memo", u"Graphic",
      u"FmtMemo", u"ParadoxOle", u"OleObject", u"TypedBinary", u"Cursor", u"FixedChar", u"WideString",
      u"Largeint", u"ADT", u"Array", u"Reference", u"DataSet", u"OraBlob", u"OraClob", u"Variant",
      u"Interface", u"IDispatch", u"Guid", u"TimeStamp", u"FMTBcd", u"FixedWideChar", u"WideMemo"};
  int i = static_cast<int>(Type);
  if (i < 0 || i >= static_cast<int>(sizeof names / sizeof names[0])) return u"Unknown";
  return names[i];
}

// TFieldDef::newField uses this list to decide whether a field takes over the definition's size.
bool IsBlobFieldType(TFieldType Type) {
  switch (Type) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftOleObject:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// =======================================================================================
// Definition collections

void TNamedItem::SetName(const String& Value) {
  // The comparison is exact, so a change of case alone goes on; the duplicate search below ignores
  // case but allows the item itself.
  if (FName == Value) return;
  // Definitions mostly lie in field definitions, told by their type information first.
  if (auto* defs = rtl::castByClass<TDefCollection>(Collection())) {
    TNamedItem* other = defs->Find(Value);
    if (other != nullptr && other != this && !Value.empty())
      DatabaseErrorFmt(u"Duplicate name '%s' in %s", {Value, defs->ClassName()});
  }
  FName = Value;
  Changed(false);
}

void TNamedItem::SetDisplayName(const String& Value) { SetName(Value); }

TDefCollection::TDefCollection(TDataSet* ADataSet, TPersistent* AOwner, ItemFactory Factory)
    : TOwnedCollection(AOwner, std::move(Factory)), FDataSet(ADataSet) {}

TNamedItem* TDefCollection::Find(const String& AName) const {
  for (int i = 0; i < Count(); ++i) {
    // The cast holds as long as the collection's factory and the callers of AddItem supply
    // TNamedItem objects; nothing checks it here.
    auto* item = static_cast<TNamedItem*>(TCollection::Items(i));
    if (AnsiSameText(item->Name(), AName)) return item;
  }
  return nullptr;
}

int TDefCollection::IndexOf(const String& AName) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(static_cast<TNamedItem*>(TCollection::Items(i))->Name(), AName)) return i;
  return -1;
}

std::vector<String> TDefCollection::GetItemNames() const {
  std::vector<String> r;
  for (int i = 0; i < Count(); ++i) r.push_back(static_cast<TNamedItem*>(TCollection::Items(i))->Name());
  return r;
}

void TDefCollection::UpdateDefs(const std::function<void()>& Method) {
  // Once filled, the definitions are not read again until a change from outside clears FUpdated in
  // Update.
  if (FUpdated) return;
  FInternalUpdate = true;
  BeginUpdate();
  try {
    Method();
  } catch (...) {
    EndUpdate();
    FInternalUpdate = false;
    throw;
  }
  // EndUpdate must come before FInternalUpdate is cleared: it calls Update, which would otherwise
  // take the filling for an outside change and report it to the dataset.
  EndUpdate();
  FInternalUpdate = false;
  // Reached only when Method succeeded, so a failed filling is tried again at the next call.
  FUpdated = true;
}

void TDefCollection::Update(TCollectionItem*) {
  // Changes made by UpdateDefs itself neither mark the definitions as out of date nor reach the
  // dataset. OnUpdate hears of both kinds.
  if (!FInternalUpdate) {
    FUpdated = false;
    // A dataset being destroyed is left alone, since its definitions may still change while it is
    // torn down.
    if (FDataSet != nullptr && !FDataSet->ComponentState().Contains(csDestroying)) FDataSet->DefChanged(this);
  }
  if (OnUpdate) OnUpdate(this);
}

// --- TFieldDef ------------------------------------------------------------------------------

void TFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  // 38 is the length of the text TGuidField stores: 32 hexadecimal digits, 4 hyphens and 2 braces.
  // A size set before is kept.
  if (Value == ftGuid && FSize == 0) FSize = 38;
  Changed(false);
}

void TFieldDef::SetSize(int Value) {
  FSize = Value;
  Changed(false);
}

void TFieldDef::SetPrecision(int Value) {
  FPrecision = Value;
  Changed(false);
}

void TFieldDef::SetRequired(bool Value) {
  if (Value)
    FAttributes.Include(faRequired);
  else
    FAttributes.Exclude(faRequired);
  Changed(false);
}

void TFieldDef::SetAttributes(const TFieldAttributes& Value) {
  FAttributes = Value;
  Changed(false);
}

void TFieldDef::SetInternalCalcField(bool Value) {
  FInternalCalcField = Value;
  Changed(false);
}

TDataSet* TFieldDef::definitionsDataSet() const {
  auto* defs = rtl::castByClass<TFieldDefs>(Collection());
  TDataSet* ds = defs != nullptr ? defs->DataSet() : nullptr;
  // A definition outside a TFieldDefs, or in one made without a dataset, cannot create fields,
  // because the dataset chooses the field class.
  if (ds == nullptr) DatabaseError(u"Field definition without dataset");
  return ds;
}

TField* TFieldDef::CreateField(TComponent* Owner) {
  TDataSet* ds = definitionsDataSet();
  // The field is filled in before it is attached, so its setters do not yet consult the dataset.
  // SetDataSet then checks for a duplicate name and an inactive dataset.
  TField* f = newField(Owner, ds);
  try {
    f->SetDataSet(ds);
  } catch (...) {
    // Deleting the field also takes it off its owner's list, through the destructor of TComponent,
    // so a failure leaves nothing behind.
    delete f;
    throw;
  }
  return f;
}

TField* TFieldDef::newField(TComponent* Owner, TDataSet* ds) {
  TFieldClass make = ds->GetFieldClass(FDataType);
  if (make == nullptr)
    DatabaseErrorFmt(u"Field '%s' is of an unknown type", {Name()}, ds);
  TField* f = make(Owner);
  try {
    // The type of the field actually made decides, not FDataType, since the dataset chooses the
    // class. Other types keep the size they were constructed with.
    if (f->DataType() == ftString || f->DataType() == ftWideString || f->DataType() == ftGuid ||
        f->DataType() == ftFixedChar || IsBlobFieldType(f->DataType()))
      f->SetSize(FSize);
    // A precision of 0 means not given and leaves the float field's own default in place.
    if (FPrecision > 0)
      if (auto* ff = dynamic_cast<TFloatField*>(f)) ff->SetPrecision(FPrecision);
    f->SetFieldName(Name());
    f->SetRequired(Required());
    f->SetReadOnly(FAttributes.Contains(faReadonly));
    if (FInternalCalcField) f->SetFieldKind(fkInternalCalc);
  } catch (...) {
    delete f;
    throw;
  }
  return f;
}

void TFieldDef::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TFieldDef*>(Source);
  if (src == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  if (Collection() != nullptr) Collection()->BeginUpdate();
  SetName(src->Name());
  FDataType = src->FDataType;
  FSize = src->FSize;
  FPrecision = src->FPrecision;
  FAttributes = src->FAttributes;
  FInternalCalcField = src->FInternalCalcField;
  if (Collection() != nullptr) Collection()->EndUpdate();
}

TFieldDefs::TFieldDefs(TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet, [](TCollection* c) { return std::make_unique<TFieldDef>(c); }) {}

TFieldDef* TFieldDefs::AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }

TFieldDef* TFieldDefs::Add(const String& Name, TFieldType DataType, int Size, bool Required) {
  // Refused before anything is added, so this error needs no undoing.
  if (Name.empty()) DatabaseError(u"Field name missing", DataSet());
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetName(Name);
    def->SetDataType(DataType);
    // SetDataType has just given a GUID its size of 38; passing on a Size of 0 would overwrite it.
    if (Size != 0 || DataType != ftGuid) def->SetSize(Size);
    def->SetRequired(Required);
    // The new definition is already counted, so field numbers start at 1: the third definition
    // gets 3.
    def->SetFieldNo(Count());
  } catch (...) {
    // A definition that failed halfway, for example over a duplicate name, is taken out again,
    // still inside the bracket.
    if (def != nullptr) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::Find(const String& Name) const { return static_cast<TFieldDef*>(TDefCollection::Find(Name)); }

void TFieldDefs::Update() {
  TDataSet* ds = DataSet();
  // InitFieldDefs runs inside UpdateDefs, so the definitions it adds cause no DefChanged, and a
  // second call does nothing while they are up to date.
  if (ds != nullptr) UpdateDefs([ds] { ds->InitFieldDefs(); });
}

// --- TIndexDef ------------------------------------------------------------------------------

void TIndexDef::SetFields(const String& Value) {
  FFields = Value;
  Changed(false);
}

void TIndexDef::SetOptions(const TIndexOptions& Value) {
  FOptions = Value;
  Changed(false);
}

void TIndexDef::SetDescFields(const String& Value) {
  FDescFields = Value;
  Changed(false);
}

void TIndexDef::SetCaseInsFields(const String& Value) {
  FCaseInsFields = Value;
  Changed(false);
}

void TIndexDef::SetExpression(const String& Value) {
  FExpression = Value;
  Changed(false);
}

void TIndexDef::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TIndexDef*>(Source);
  if (src == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  if (Collection() != nullptr) Collection()->BeginUpdate();
  SetName(src->Name());
  FFields = src->FFields;
  FOptions = src->FOptions;
  FDescFields = src->FDescFields;
  FCaseInsFields = src->FCaseInsFields;
  FExpression = src->FExpression;
  FSource = src->FSource;
  if (Collection() != nullptr) Collection()->EndUpdate();
}

TIndexDefs::TIndexDefs(TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet, [](TCollection* c) { return std::make_unique<TIndexDef>(c); }) {}

TIndexDef* TIndexDefs::AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }

TIndexDef* TIndexDefs::Add(const String& Name, const String& Fields, const TIndexOptions& Options) {
  BeginUpdate();
  TIndexDef* def = nullptr;
  try {
    def = AddIndexDef();
    def->SetName(Name);
    // With ixExpression the Fields argument is the index expression itself and is not stored as a
    // field list.
    if (Options.Contains(ixExpression))
      def->SetExpression(Fields);
    else
      def->SetFields(Fields);
    def->SetOptions(Options);
  } catch (...) {
    if (def != nullptr) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::Find(const String& Name) const { return static_cast<TIndexDef*>(TDefCollection::Find(Name)); }

// Looks for an index whose leading fields are the wanted ones, in that order. An exact match wins
// at once; otherwise the first longer index is returned, or nullptr. For "Name", an index on
// "Name;City" is remembered as partial, and a later index on "Name" alone is preferred; an index
// on "City;Name" does not match.
TIndexDef* TIndexDefs::GetIndexForFields(const String& Fields, bool CaseInsensitive) const {
  std::vector<String> want = splitFields(Fields);
  TIndexDef* partial = nullptr;
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    if (def->Options().Contains(ixExpression)) continue;
    // This filter works one way: a search with CaseInsensitive false also accepts indexes that
    // ignore case.
    if (CaseInsensitive && !def->Options().Contains(ixCaseInsensitive)) continue;
    std::vector<String> have = splitFields(def->Fields());
    if (have.size() < want.size()) continue;
    bool match = true;
    for (size_t k = 0; k < want.size() && match; ++k) match = AnsiSameText(have[k], want[k]);
    if (!match) continue;
    if (have.size() == want.size()) return def;
    if (partial == nullptr) partial = def;
  }
  return partial;
}

// The variant for callers that cannot go on without an index: it raises an error where
// GetIndexForFields returns nullptr.
TIndexDef* TIndexDefs::FindIndexForFields(const String& Fields) const {
  TIndexDef* def = GetIndexForFields(Fields, false);
  if (def == nullptr) DatabaseErrorFmt(u"No index for fields '%s'", {Fields}, DataSet());
  return def;
}

void TIndexDefs::Update() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  UpdateDefs([ds] { ds->UpdateIndexDefs(); });
}

// --- Check constraints ----------------------------------------------------------------------

String TCheckConstraint::GetDisplayName() const {
  // The first text that is not empty wins: the name given, then the imported constraint, then the
  // custom one, and last the class name.
  if (!FDisplayName.empty()) return FDisplayName;
  if (!ImportedConstraint.empty()) return ImportedConstraint;
  if (!CustomConstraint.empty()) return CustomConstraint;
  return TCollectionItem::GetDisplayName();
}

void TCheckConstraint::SetDisplayName(const String& Value) {
  FDisplayName = Value;
  Changed(false);
}

void TCheckConstraint::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TCheckConstraint*>(Source);
  if (src == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  // The members are written directly, so the collection hears of one change at the end and not of
  // one for each property.
  CustomConstraint = src->CustomConstraint;
  ErrorMessage = src->ErrorMessage;
  FromDictionary = src->FromDictionary;
  ImportedConstraint = src->ImportedConstraint;
  FDisplayName = src->FDisplayName;
  Changed(false);
}

TCheckConstraints::TCheckConstraints(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* c) { return std::make_unique<TCheckConstraint>(c); }) {}

// =======================================================================================
// TField

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() {
  Destroying();
  // The dataset's list holds a plain pointer to this field, so the field must leave it before its
  // memory goes. TFields::Clear sets FDataSet to null beforehand, which skips this step.
  if (FDataSet != nullptr) FDataSet->FFields.Remove(this);
  FDataSet = nullptr;
}

void TField::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  // The checks on both datasets and the name come before the first change, so a refusal leaves the
  // field where it was.
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  if (ADataSet != nullptr) {
    ADataSet->CheckInactive();
    if (!FFieldName.empty() && ADataSet->FindField(FFieldName) != nullptr)
      DatabaseErrorFmt(u"Duplicate field name '%s'", {FFieldName}, ADataSet);
  }
  if (FDataSet != nullptr) FDataSet->FFields.Remove(this);
  FDataSet = nullptr;
  // FDataSet is set by TFields::Add, not here; the list and the pointer change together.
  if (ADataSet != nullptr) ADataSet->FFields.Add(this);
}

void TField::SetFieldName(const String& Value) {
  if (FDataSet != nullptr && !Value.empty()) {
    TField* other = FDataSet->FindField(Value);
    if (other != nullptr && other != this) DatabaseErrorFmt(u"Duplicate field name '%s'", {Value}, FDataSet);
  }
  FFieldName = Value;
  // The list holds copies of the names for its lookups and has to learn that one changed.
  if (FDataSet != nullptr) FDataSet->FFields.NameChanged();
}

String TField::DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }

void TField::SetDisplayLabel(const String& Value) {
  // A label equal to the field name is stored as empty, so DisplayName keeps following the field
  // name if that changes later.
  FDisplayLabel = Value == FFieldName ? String() : Value;
  if (FDataSet != nullptr) FDataSet->DataEvent(deLayoutChange, 0);
}

int TField::DisplayWidth() const {
  // A width set by hand wins. The integer defaults fit the longest values: -32768 takes 6
  // characters, -2147483648 takes 11 and -9223372036854775808 takes 20.
  if (FDisplayWidth > 0) return FDisplayWidth;
  switch (FDataType) {
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar: case ftGuid:
      return FSize;
    case ftSmallint: case ftWord: return 6;
    case ftInteger: case ftAutoInc: return 11;
    case ftLargeint: return 20;
    case ftFloat: case ftCurrency: return 10;
    case ftBoolean: return 5;
    case ftDate: return 11;
    case ftTime: return 8;
    case ftDateTime: return 20;
    default: return 10;
  }
}

void TField::SetSize(int Value) {
  // The size belongs to the layout of the record buffer, so it may change only while the dataset
  // is inactive.
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  FSize = Value;
}

int TField::Index() const { return FDataSet != nullptr ? FDataSet->FFields.IndexOf(this) : -1; }

void TField::SetIndex(int Value) {
  if (FDataSet != nullptr) FDataSet->FFields.SetFieldIndex(this, Value);
}

void TField::SetFieldKind(TFieldKind Value) {
  if (FFieldKind == Value) return;
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  FFieldKind = Value;
}

void TField::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  if (FDataSet != nullptr) FDataSet->DataEvent(deLayoutChange, 0);
}

void TField::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  if (FDataSet != nullptr) FDataSet->DataEvent(deLayoutChange, 0);
}

bool TField::CanModify() const {
  if (FReadOnly || FDataSet == nullptr) return false;
  // Fields that are neither data nor internally calculated can be written only while the dataset
  // is computing calculated fields, whatever the dataset's own CanModify says.
  if (FFieldKind != fkData && FFieldKind != fkInternalCalc) return FDataSet->State() == dsCalcFields;
  return FDataSet->CanModify();
}

bool TField::GetData(void* Buffer, bool NativeFormat) const {
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  // While OnValidate runs, the field reads the value about to be stored instead of the one in the
  // record, so a handler can use the usual getters. A null FValueBuffer means that the new value
  // is null.
  if (FValidating) {
    if (FValueBuffer == nullptr) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, FValueBuffer, static_cast<size_t>(DataSize()));
    return true;
  }
  // The result tells whether there is a value. With a null Buffer nothing is copied, which is how
  // GetIsNull asks.
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  FDataSet->SetFieldData(this, Buffer, NativeFormat);
}

void TField::CheckWritable() const {
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
}

bool TField::GetIsNull() const { return !GetData(nullptr); }

// A null buffer stands for the null value throughout SetData.
void TField::Clear() { SetData(nullptr); }

// The base accessors below end here, so a field class supports just the conversions it overrides.
void TField::AccessError(const String& TypeName) const {
  DatabaseErrorFmt(u"Cannot access field '%s' as type %s", {DisplayName(), TypeName});
}

void TField::RangeError(const String& Value, const String& Min, const String& Max) const {
  DatabaseErrorFmt(u"%s is not a valid value for field '%s'. The allowed range is %s to %s",
                   {Value, DisplayName(), Min, Max});
}

String TField::GetAsString() const { AccessError(u"String"); }
void TField::SetAsString(const String&) { AccessError(u"String"); }
std::int32_t TField::GetAsInteger() const { AccessError(u"Integer"); }
void TField::SetAsInteger(std::int32_t) { AccessError(u"Integer"); }
std::int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
void TField::SetAsLargeInt(std::int64_t Value) {
  // The default goes through the 32-bit setter, so a value such as 3000000000 is refused instead
  // of being cut.
  if (Value < INT32_MIN || Value > INT32_MAX) AccessError(u"LargeInt");
  SetAsInteger(static_cast<std::int32_t>(Value));
}
double TField::GetAsFloat() const { AccessError(u"Float"); }
void TField::SetAsFloat(double) { AccessError(u"Float"); }
bool TField::GetAsBoolean() const { AccessError(u"Boolean"); }
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
double TField::GetAsDateTime() const { AccessError(u"DateTime"); }
void TField::SetAsDateTime(double) { AccessError(u"DateTime"); }
Variant TField::GetAsVariant() const { AccessError(u"Variant"); }
std::vector<std::uint8_t> TField::GetAsBytes() const {
  // The raw bytes are those of the stored form, DataSize of them. A null value and a size of 0
  // both give an empty vector.
  std::vector<std::uint8_t> r(static_cast<size_t>(DataSize()));
  if (r.empty() || !GetData(r.data())) return {};
  return r;
}
void TField::SetAsBytes(const std::vector<std::uint8_t>& Value) {
  // SetData takes no length, so the vector must have exactly DataSize bytes.
  if (Value.size() != static_cast<size_t>(DataSize())) AccessError(u"Bytes");
  SetData(Value.data());
}

void TField::SetAsVariant(const Variant& Value) {
  // Both the null and the empty variant clear the field, so SetVarValue in the derived classes
  // gets actual values.
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetVarValue(Value);
}

void TField::SetVarValue(const Variant&) { AccessError(u"Variant"); }

String TField::Text() const {
  String t;
  // A handler replaces the standard text entirely. The last argument is false for the text to edit
  // and true for the text to display.
  if (OnGetText)
    OnGetText(const_cast<TField*>(this), t, false);
  else
    GetText(t, false);
  return t;
}

String TField::DisplayText() const {
  String t;
  if (OnGetText)
    OnGetText(const_cast<TField*>(this), t, true);
  else
    GetText(t, true);
  return t;
}

void TField::SetEditText(const String& Value) {
  if (OnSetText)
    OnSetText(this, Value);
  else
    SetText(Value);
}

void TField::GetText(String& Text, bool) const { Text = GetAsString(); }

void TField::SetLookupDataSet(TDataSet* Value) {
  if (FLookupDataSet == Value) return;
  // The old link is dropped before the new one is made. The free notification lets Notification
  // null the pointer if the lookup dataset is destroyed first.
  if (FLookupDataSet != nullptr) RemoveFreeNotification(FLookupDataSet);
  FLookupDataSet = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  // From here until the flag is cleared, GetData answers from Buffer. Both exits reset flag and
  // pointer, because Buffer is the caller's and a later read must go to the record again.
  FValidating = true;
  FValueBuffer = Buffer;
  try {
    OnValidate(this);
  } catch (...) {
    FValidating = false;
    FValueBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValueBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::FocusControl() {
  if (FDataSet == nullptr) return;
  TField* self = this;
  // The event gets the address of a local pointer to this field, so that address is valid only
  // during the call.
  FDataSet->DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(&self));
}

void TField::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    // Assigning null clears the value. Assigning a field copies its value alone, not its name,
    // size or other properties.
    Clear();
    return;
  }
  if (auto* f = dynamic_cast<TField*>(Source)) {
    SetAsVariant(f->Value());
    return;
  }
  TComponent::Assign(Source);
}

// --- TStringField ---------------------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  // The call goes to TField directly, as the length check of the override is not needed for a
  // fixed 20.
  TField::SetSize(20);
}

void TStringField::SetSize(int Value) {
  if (Value < 1) DatabaseErrorFmt(u"Invalid field size %s for field '%s'", {IntToStr(Value), DisplayName()});
  TField::SetSize(Value);
}

// Short values (the usual case) go through a buffer on the stack.
namespace {
constexpr size_t kStackValue = 256;
}  // namespace

String TStringField::GetAsString() const {
  // One more byte than Size leaves room for the terminating zero. At Size 255 the 256 bytes still
  // fit on the stack; Size 256 goes to the heap.
  size_t n = static_cast<size_t>(Size()) + 1;
  char stackBuf[kStackValue];
  std::vector<char> heap;
  char* buf = stackBuf;
  if (n > kStackValue) {
    heap.resize(n);
    buf = heap.data();
  }
  std::memset(buf, 0, n);
  if (!GetData(buf)) return String();
  // The last byte is forced to zero, so strlen stops inside the buffer even if the dataset filled
  // it completely.
  buf[n - 1] = '\0';
  return rtl::ansiToString(std::string_view(buf, std::strlen(buf)));
}

void TStringField::SetAsString(const String& Value) {
  // The dataset may take the text directly; when it reports that it did, no buffer is built.
  if (TDataSet* ds = DataSet(); ds != nullptr && ds->SetFieldText(this, Value)) return;
  size_t n = static_cast<size_t>(Size()) + 1;
  char stackBuf[kStackValue];
  std::vector<char> heap;
  char* buf = stackBuf;
  if (n > kStackValue) {
    heap.resize(n);
    buf = heap.data();
  }
  std::memset(buf, 0, n);
  // Converted straight into the value buffer: the conversion writes one byte per character,
  // so stopping at Size bytes cuts the text where converting all of it and cutting would.
  rtl::wideToAnsiBuffer(Value.data(), Value.size(), buf, n - 1);
  // An empty text goes out as an empty buffer, not as a null pointer, so this setter does not ask
  // for null.
  SetData(buf);
}

// Numbers and dates are parsed from the text at each read, so text that does not parse fails here
// and not when it was stored.
std::int32_t TStringField::GetAsInteger() const { return Variant(GetAsString()).AsInteger(); }
void TStringField::SetAsInteger(std::int32_t Value) { SetAsString(IntToStr(Value)); }
std::int64_t TStringField::GetAsLargeInt() const { return StrToInt64(GetAsString()); }
void TStringField::SetAsLargeInt(std::int64_t Value) { SetAsString(IntToStr(Value)); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
void TStringField::SetAsFloat(double Value) { SetAsString(FloatToStr(Value)); }

bool TStringField::GetAsBoolean() const {
  String s = GetAsString();
  // Only the first letter counts: "yes" and "True" are true, while "1", "no" and an empty or null
  // value are false.
  return !s.empty() && (s[0] == u'T' || s[0] == u't' || s[0] == u'Y' || s[0] == u'y');
}

void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? u"True" : u"False"); }
double TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTime(double Value) { SetAsString(DateTimeToStr(Value)); }

Variant TStringField::GetAsVariant() const {
  // GetAsString gives an empty text for null too, so the two can be told apart only by asking
  // first.
  if (IsNull()) return Variant::Null();
  return Variant::OfString(GetAsString());
}

void TStringField::SetVarValue(const Variant& Value) { SetAsString(Value.AsString()); }

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) { SetDataType(ftWideString); }

String TWideStringField::GetAsString() const {
  // The same scheme as in TStringField, but counted in 16-bit units: n is Size characters and a
  // terminator, so the stack buffer takes twice the bytes.
  size_t n = static_cast<size_t>(Size()) + 1;
  char16_t stackBuf[kStackValue];
  std::vector<char16_t> heap;
  char16_t* buf = stackBuf;
  if (n > kStackValue) {
    heap.resize(n);
    buf = heap.data();
  }
  std::fill(buf, buf + n, u'\0');
  if (!GetData(buf)) return String();
  buf[n - 1] = u'\0';
  return String(buf);
}

void TWideStringField::SetAsString(const String& Value) {
  size_t n = static_cast<size_t>(Size()) + 1;
  char16_t stackBuf[kStackValue];
  std::vector<char16_t> heap;
  char16_t* buf = stackBuf;
  if (n > kStackValue) {
    heap.resize(n);
    buf = heap.data();
  }
  std::fill(buf, buf + n, u'\0');
  // Longer text is cut at Size units; the filled buffer already holds the terminator after it.
  size_t len = std::min(Value.size(), n - 1);
  std::copy(Value.begin(), Value.begin() + static_cast<std::ptrdiff_t>(len), buf);
  SetData(buf);
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftGuid);
  TStringField::SetSize(38);
}

void TGuidField::SetSize(int Value) {
  // Less than 38 characters could not hold the braced form that SetAsString writes.
  if (Value < 38) DatabaseErrorFmt(u"Invalid field size %s for field '%s'", {IntToStr(Value), DisplayName()});
  TStringField::SetSize(Value);
}

// Accepts a GUID with or without braces and with blanks around it, and stores one form: braces and
// capital letters. Texts that differ only in these points thus become equal in the database.
void TGuidField::SetAsString(const String& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  String hex;
  String v = trimmed(Value);
  bool braces = v.size() == 38 && v.front() == u'{' && v.back() == u'}';
  // Dropping the braces leaves 36 characters, so both spellings go through the same check.
  if (braces) v = v.substr(1, 36);
  bool ok = v.size() == 36;
  for (size_t i = 0; ok && i < v.size(); ++i) {
    char16_t c = v[i];
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      ok = c == u'-';
    else
      ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  }
  if (!ok) throw EConvertError(Format(u"'%s' is not a valid GUID value", {Value}));
  TStringField::SetAsString(u"{" + AnsiUpperCase(v) + u"}");
}

// --- Integer kinds --------------------------------------------------------------------------

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) { SetAlignment(taRightJustify); }

TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftInteger); }

// The integer fields differ in their stored width. Each reads and writes its own width through
// readValue and writeValue, while the conversions and range checks here work on 64 bits.
bool TIntegerField::readValue(std::int64_t& Value) const {
  std::int32_t v = 0;
  if (!GetData(&v)) return false;
  Value = v;
  return true;
}

void TIntegerField::writeValue(std::int64_t Value) {
  // The narrowing relies on SetAsLargeInt having checked the value against lowest and highest;
  // this method checks nothing itself.
  std::int32_t v = static_cast<std::int32_t>(Value);
  SetData(&v);
}

String TIntegerField::GetAsString() const {
  std::int64_t v;
  return readValue(v) ? IntToStr(v) : String();
}

void TIntegerField::SetAsString(const String& Value) {
  // Blank text means null, not 0.
  if (trimmed(Value).empty()) {
    Clear();
    return;
  }
  std::int64_t v;
  try {
    v = StrToInt64(Value);
  } catch (const EConvertError&) {
    // The parser's error is replaced by one that quotes the text as entered. Range errors arise
    // later, in SetAsLargeInt, and pass unchanged.
    throw EConvertError(Format(u"'%s' is not a valid integer value", {Value}));
  }
  SetAsLargeInt(v);
}

std::int32_t TIntegerField::GetAsInteger() const {
  std::int64_t v;
  // Null reads as 0 in the numeric getters; callers that must tell them apart use IsNull or the
  // variant.
  if (!readValue(v)) return 0;
  if (v < INT32_MIN || v > INT32_MAX) AccessError(u"Integer");
  return static_cast<std::int32_t>(v);
}

void TIntegerField::SetAsInteger(std::int32_t Value) { SetAsLargeInt(Value); }

std::int64_t TIntegerField::GetAsLargeInt() const {
  std::int64_t v;
  return readValue(v) ? v : 0;
}

void TIntegerField::SetAsLargeInt(std::int64_t Value) {
  std::int64_t lo = lowest(), hi = highest();
  // Two zeros mean that no limits are set. As soon as one differs from 0 both apply: -5 and 0
  // allow -5 to 0. Limits can narrow the range of the type but not widen it, because the larger
  // lower bound and the smaller upper bound are taken.
  if (MinValue != 0 || MaxValue != 0) {
    lo = std::max<std::int64_t>(lo, MinValue);
    hi = std::min<std::int64_t>(hi, MaxValue);
  }
  if (Value < lo || Value > hi) RangeError(IntToStr(Value), IntToStr(lo), IntToStr(hi));
  writeValue(Value);
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegerField::SetAsFloat(double Value) {
  // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  double r = std::nearbyint(Value);
  // The negated form also catches NaN, for which each comparison is false. 9.2e18 lies just inside
  // the 64-bit range, so the cast below is defined.
  if (!(r >= -9.2e18 && r <= 9.2e18)) RangeError(FloatToStr(Value), IntToStr(lowest()), IntToStr(highest()));
  SetAsLargeInt(static_cast<std::int64_t>(r));
}

Variant TIntegerField::GetAsVariant() const {
  std::int64_t v;
  if (!readValue(v)) return Variant::Null();
  // The variant is 32 bits wide, enough for the narrower kinds; TLargeintField overrides this to
  // keep its full value.
  return Variant(static_cast<int>(v));
}

void TIntegerField::SetVarValue(const Variant& Value) {
  // Text goes through the parser with its own error message; other variants are converted to 64
  // bits and then range-checked.
  if (Value.IsStr())
    SetAsString(Value.AsString());
  else
    SetAsLargeInt(Value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftSmallint); }

bool TSmallintField::readValue(std::int64_t& Value) const {
  std::int16_t v = 0;
  if (!GetData(&v)) return false;
  Value = v;
  return true;
}

void TSmallintField::writeValue(std::int64_t Value) {
  // Safe to narrow only after the range check in SetAsLargeInt.
  std::int16_t v = static_cast<std::int16_t>(Value);
  SetData(&v);
}

TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftWord); }

bool TWordField::readValue(std::int64_t& Value) const {
  std::uint16_t v = 0;
  if (!GetData(&v)) return false;
  Value = v;
  return true;
}

void TWordField::writeValue(std::int64_t Value) {
  // The unsigned type matters for the upper half: 40000 read back through a signed 16-bit value
  // would be -25536.
  std::uint16_t v = static_cast<std::uint16_t>(Value);
  SetData(&v);
}

TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftAutoInc); }

TLargeintField::TLargeintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftLargeint); }

bool TLargeintField::readValue(std::int64_t& Value) const {
  std::int64_t v = 0;
  if (!GetData(&v)) return false;
  Value = v;
  return true;
}

void TLargeintField::writeValue(std::int64_t Value) { SetData(&Value); }

std::int32_t TLargeintField::GetAsInteger() const { return TIntegerField::GetAsInteger(); }

Variant TLargeintField::GetAsVariant() const {
  std::int64_t v;
  if (!readValue(v)) return Variant::Null();
  // Unlike the base version this keeps all 64 bits, so 5000000000 survives the trip through a
  // variant.
  return Variant(v);
}

void TLargeintField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsString(Value.AsString());
  else
    SetAsLargeInt(Value.AsInt64());
}

// --- Floats ---------------------------------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }

String TFloatField::GetAsString() const {
  double v;
  return GetData(&v) ? FloatToStr(v) : String();
}

void TFloatField::SetAsString(const String& Value) {
  if (trimmed(Value).empty()) {
    Clear();
    return;
  }
  SetAsFloat(StrToFloat(Value));
}

std::int32_t TFloatField::GetAsInteger() const {
  double v = GetAsFloat();
  double r = std::nearbyint(v);
  // Rounding comes before the check, so 2147483647.4 is still accepted as 2147483647. NaN fails
  // the comparisons and is refused.
  if (!(r >= INT32_MIN && r <= INT32_MAX)) AccessError(u"Integer");
  return static_cast<std::int32_t>(r);
}

void TFloatField::SetAsInteger(std::int32_t Value) { SetAsFloat(Value); }

std::int64_t TFloatField::GetAsLargeInt() const {
  double r = std::nearbyint(GetAsFloat());
  // The bound lies slightly inside the 64-bit range, which keeps the cast below defined.
  if (!(r >= -9.2e18 && r <= 9.2e18)) AccessError(u"LargeInt");
  return static_cast<std::int64_t>(r);
}

void TFloatField::SetAsLargeInt(std::int64_t Value) { SetAsFloat(static_cast<double>(Value)); }

double TFloatField::GetAsFloat() const {
  double v;
  return GetData(&v) ? v : 0.0;
}

void TFloatField::SetAsFloat(double Value) {
  // As with integers, two zeros switch the limits off; otherwise both ends are included.
  if ((MinValue != 0 || MaxValue != 0) && (Value < MinValue || Value > MaxValue))
    RangeError(FloatToStr(Value), FloatToStr(MinValue), FloatToStr(MaxValue));
  SetData(&Value);
}

Variant TFloatField::GetAsVariant() const {
  double v;
  if (!GetData(&v)) return Variant::Null();
  return Variant(v);
}

void TFloatField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsString(Value.AsString());
  else
    SetAsFloat(Value.AsDouble());
}

TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}

Variant TCurrencyField::GetAsVariant() const {
  double v;
  if (!GetData(&v)) return Variant::Null();
  // The value is stored as a double like other floats; only the variant marks it as currency.
  return Variant::OfCurrency(v);
}

// --- Booleans -------------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

void TBooleanField::SetDisplayValues(const String& Value) {
  // Splits "Yes;No" at position 3 into Yes and No. Without a semicolon the false text is empty, so
  // false then shows as an empty text.
  size_t p = Value.find(u';');
  String t = p == String::npos ? Value : Value.substr(0, p);
  String f = p == String::npos ? String() : Value.substr(p + 1);
  FDisplayValues = Value;
  FTrueText = t;
  FFalseText = f;
  // The displayed texts changed but no value did, so the controls are told to lay out again.
  if (DataSet() != nullptr) DataSet()->DataEvent(deLayoutChange, 0);
}

String TBooleanField::GetAsString() const {
  std::int16_t v;
  if (!GetData(&v)) return String();
  // Booleans are stored in 16 bits, and any value other than 0 counts as true.
  return v != 0 ? FTrueText : FFalseText;
}

void TBooleanField::SetAsString(const String& Value) {
  String t = trimmed(Value);
  if (t.empty()) {
    Clear();
    return;
  }
  // A beginning of the word is enough, in either case: "y" matches Yes. An empty display text
  // matches nothing.
  auto prefixOf = [&t](const String& full) { return !full.empty() && t.size() <= full.size() && AnsiSameText(full.substr(0, t.size()), t); };
  // The true text is tried first and wins when both fit: with "Open;Over" the entry "o" gives
  // true.
  if (prefixOf(FTrueText))
    SetAsBoolean(true);
  else if (prefixOf(FFalseText))
    SetAsBoolean(false);
  else
    DatabaseErrorFmt(u"'%s' is not a valid boolean value for field '%s'", {Value, DisplayName()});
}

bool TBooleanField::GetAsBoolean() const {
  std::int16_t v;
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
  std::int16_t v = Value ? 1 : 0;
  SetData(&v);
}

Variant TBooleanField::GetAsVariant() const {
  std::int16_t v;
  if (!GetData(&v)) return Variant::Null();
  return Variant(v != 0);
}

void TBooleanField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsString(Value.AsString());
  else
    SetAsBoolean(Value.AsBoolean());
}

// --- Date-times -----------------------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftDateTime); }

double TDateTimeField::GetAsDateTime() const {
  // The stored form depends on the type: a date is a 32-bit day number, a time is 32-bit
  // milliseconds since midnight, and a date with time is a double counting milliseconds. Reader
  // and writer must agree on this.
  switch (DataType()) {
    case ftDate: {
      std::int32_t d;
      if (!GetData(&d)) return 0;
      return db::timeStampToDateTime({0, d});
    }
    case ftTime: {
      std::int32_t t;
      if (!GetData(&t)) return 0;
      // The result is a fraction of a day: 21600000 milliseconds, six hours, give 0.25.
      return static_cast<double>(t) / MSecsPerDay;
    }
    default: {
      double ms;
      if (!GetData(&ms)) return 0;
      return db::timeStampToDateTime(db::mSecsToTimeStamp(ms));
    }
  }
}

void TDateTimeField::SetAsDateTime(double Value) {
  db::TimeStamp ts = db::dateTimeToTimeStamp(Value);
  switch (DataType()) {
    case ftDate: {
      // Day numbers start at 1, so 0 or less lies before the first valid date. The time case has
      // no such check, because it stores only the part within the day.
      if (ts.Date <= 0) RangeError(FloatToStr(Value), u"0001.01.01.", u"9999.12.31.");
      std::int32_t d = ts.Date;
      SetData(&d);
      break;
    }
    case ftTime: {
      std::int32_t t = ts.Time;
      SetData(&t);
      break;
    }
    default: {
      if (ts.Date <= 0) RangeError(FloatToStr(Value), u"0001.01.01.", u"9999.12.31.");
      double ms = db::timeStampToMSecs(ts);
      SetData(&ms);
      break;
    }
  }
}

String TDateTimeField::dateTimeText(double Value) const { return DateTimeToStr(Value); }

String TDateTimeField::GetAsString() const {
  // GetAsDateTime gives 0 for null, which would otherwise be shown as a real date or time.
  if (IsNull()) return String();
  return dateTimeText(GetAsDateTime());
}

void TDateTimeField::SetAsString(const String& Value) {
  // Blank text clears the field instead of being passed to the date parser.
  if (trimmed(Value).empty()) {
    Clear();
    return;
  }
  SetAsDateTime(StrToDateTime(Value));
}

Variant TDateTimeField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant::OfDate(GetAsDateTime());
}

void TDateTimeField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsString(Value.AsString());
  else
    SetAsDateTime(Value.AsDateTime());
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }

// GetAsString is shared with the base class; this method supplies just the form of the text, here
// without the time.
String TDateField::dateTimeText(double Value) const { return DateToStr(Value); }

TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

String TTimeField::dateTimeText(double Value) const { return TimeToStr(Value); }

// --- Blobs ----------------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }

std::vector<std::uint8_t> TBlobField::GetAsBytes() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  std::vector<std::uint8_t> r;
  // Without a stream to read, the blob counts as empty and no error is raised.
  if (!s) return r;
  r.resize(static_cast<size_t>(s->Size()));
  s->SetPosition(0);
  // An empty vector may have no storage to point at, so the read is skipped.
  if (!r.empty()) s->ReadBuffer(r.data(), static_cast<int64_t>(r.size()));
  return r;
}

void TBlobField::SetAsBytes(const std::vector<std::uint8_t>& Value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  if (!s) DatabaseErrorFmt(u"Field '%s' cannot be modified", {DisplayName()});
  // The stream is closed when the method returns. For an empty value it is opened and nothing is
  // written, which is what Clear relies on.
  if (!Value.empty()) s->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

String TBlobField::GetAsString() const {
  std::vector<std::uint8_t> b = GetAsBytes();
  // The bytes are taken as text in the ANSI encoding; the length comes from the vector, so zero
  // bytes inside do not end the text.
  return rtl::ansiToString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void TBlobField::SetAsString(const String& Value) {
  AnsiString a = rtl::stringToAnsi(Value);
  SetAsBytes(std::vector<std::uint8_t>(a.begin(), a.end()));
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& Value) {
  // Byte arrays are stored as they are; other values are first turned into text and then encoded.
  if (Value.IsByteArray())
    SetAsBytes(Value.Bytes());
  else
    SetAsString(Value.AsString());
}

void TBlobField::Clear() { SetAsBytes({}); }

bool TBlobField::GetIsNull() const {
  // For a modified blob the length of its current contents decides; otherwise the dataset's answer
  // for the record is used.
  if (FModified) {
    std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return !s || s->Size() == 0;
  }
  return TField::GetIsNull();
}

void TBlobField::LoadFromStream(TStream& Stream) {
  // A missing dataset and a refused write stream both leave s null and end in the same error.
  std::unique_ptr<TStream> s = DataSet() != nullptr ? DataSet()->CreateBlobStream(this, bmWrite) : nullptr;
  if (!s) DatabaseErrorFmt(u"Field '%s' cannot be modified", {DisplayName()});
  // Loading starts at the beginning of the stream, wherever the caller left its position.
  Stream.SetPosition(0);
  s->CopyFrom(Stream, 0);
}

void TBlobField::SaveToStream(TStream& Stream) const {
  std::vector<std::uint8_t> b = GetAsBytes();
  if (!b.empty()) Stream.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void TBlobField::LoadFromFile(const String& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TBlobField::SaveToFile(const String& FileName) const {
  // The file is created before the blob is read, so a blob that fails to read still leaves a file
  // behind.
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftMemo); }

TWideMemoField::TWideMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftWideMemo); }

String TWideMemoField::GetAsString() const {
  std::vector<std::uint8_t> b = GetAsBytes();
  String r;
  r.reserve(b.size() / 2);
  // Each pair of bytes makes one unit, low byte first: 0x51, 0x01 gives 0x0151. The condition i +
  // 1 < size leaves out an odd last byte.
  for (size_t i = 0; i + 1 < b.size(); i += 2) r.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
  return r;
}

void TWideMemoField::SetAsString(const String& Value) {
  std::vector<std::uint8_t> b;
  b.reserve(Value.size() * 2);
  for (char16_t c : Value) {
    // The order written here, low byte and then high byte, is the one GetAsString expects,
    // whatever the machine's own byte order.
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  SetAsBytes(b);
}

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftGraphic); }

// =======================================================================================
// TFields

TFields::~TFields() { Clear(); }

void TFields::indexError(int Index) { rtl::raiseListIndexError(Index); }

int TFields::IndexOf(const TField* Field) const {
  auto it = std::find(FList.begin(), FList.end(), Field);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TFields::Add(TField* Field) {
  // A field added at the end extends a name index that is up to date, as building it again
  // would (the first of two names spelt alike keeps the entry): a dataset creating its fields
  // one by one checks each new name against the ones before it without building the index
  // again for every field.
  const bool indexed = FNameIndexValid;
  // The index's validity was saved before this call, since the list change cancels it. It is
  // declared valid again only after map, spans and text have all taken in the new name.
  listChanged();
  // A dataset mostly has a few fields: room for eight at once spares a growth per doubling.
  if (FList.capacity() == 0) FList.reserve(8);
  FList.push_back(Field);
  Field->FDataSet = FDataSet;
  if (indexed) {
    const String& name = Field->FieldName();
    FNameIndex.emplace(name, static_cast<int>(FList.size() - 1));
    if (FNameSpans.capacity() == 0) FNameSpans.reserve(8);
    // The span is recorded before the name is appended, so its start is the old end of the text.
    // After ID and Name the text is "IDName" and the spans are (0, 2) and (2, 4).
    FNameSpans.emplace_back(static_cast<std::uint32_t>(FNameText.size()), static_cast<std::uint32_t>(name.size()));
    FNameText += name;
    FNameIndexValid = true;
  }
}

// Only detaches the field; it still exists and stays with its owner. Positions behind it shift, so
// the name index is given up.
void TFields::Remove(TField* Field) {
  listChanged();
  FList.erase(std::remove(FList.begin(), FList.end(), Field), FList.end());
  Field->FDataSet = nullptr;
}

void TFields::Clear() {
  listChanged();
  while (!FList.empty()) {
    TField* f = FList.back();
    FList.pop_back();
    // With FDataSet null the field's destructor does not call Remove on the list that is being
    // emptied here.
    f->FDataSet = nullptr;
    delete f;
  }
}

void TFields::countBlobFields() const {
  // The count is stored in the object from a const method, so that it can be computed when asked
  // for.
  FBlobFields = static_cast<int>(std::count_if(FList.begin(), FList.end(), [](const TField* f) { return f->IsBlob(); }));
}

void TFields::buildNameIndex() const {
  // Map, text and spans are built in the same pass and in list order, so that entry i of the spans
  // describes field i. A repeated name does not replace the map entry of the first.
  FNameIndex.clear();
  FNameText.clear();
  FNameSpans.clear();
  for (std::size_t i = 0; i < FList.size(); ++i) {
    const String& name = FList[i]->FieldName();
    FNameIndex.emplace(name, static_cast<int>(i));
    FNameSpans.emplace_back(static_cast<std::uint32_t>(FNameText.size()), static_cast<std::uint32_t>(name.size()));
    FNameText += name;
  }
  FNameIndexValid = true;
}

namespace {

// Whether N code units at A and B are equal: compared eight bytes at a time, the last eight
// (or four, or two) bytes read where they end, overlapping the ones before.
[[gnu::always_inline]] inline bool sameUnits(const char16_t* A, const char16_t* B, std::size_t N) {
  const auto* a = reinterpret_cast<const unsigned char*>(A);
  const auto* b = reinterpret_cast<const unsigned char*>(B);
  const std::size_t bytes = N * sizeof(char16_t);
  // Copying through memcpy reads from an address of any alignment without undefined behaviour.
  const auto load8 = [](const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto load4 = [](const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (bytes >= 8) {
    // With 11 units, 22 bytes, the loop compares from 0 and 8, and the final read covers 14 to 21,
    // overlapping two bytes. Stopping at i + 8 < bytes leaves the last block to that read.
    for (std::size_t i = 0; i + 8 < bytes; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + bytes - 8) == load8(b + bytes - 8);
  }
  // Two overlapping reads cover 4 to 7 bytes: with 3 units they take bytes 0 to 3 and 2 to 5.
  if (bytes >= 4) return load4(a) == load4(b) && load4(a + bytes - 4) == load4(b + bytes - 4);
  // What remains is one unit or none; two empty names are equal.
  return bytes == 0 || A[0] == B[0];
}

}  // namespace

[[gnu::always_inline]] inline std::ptrdiff_t TFields::guessed(const String& FieldName) const {
  // Reads FNameSpans and FNameText, so it may be called only while the index is valid. It returns
  // a position in FList or -1, where -1 means merely that the guess failed.
  const std::size_t count = FNameSpans.size();
  const std::size_t n = FieldName.size();
  const char16_t* const text = FNameText.data();
  // The candidate is the next field when its name has the length asked for, else the last one
  // found; only the one candidate's units are compared, in one place.
  std::size_t k = FLastFound + 1 < count ? FLastFound + 1 : 0;
  // Comparing lengths first rejects most wrong candidates without touching the text. If the next
  // field has the right length but other letters, the last one found is not tried as well; the map
  // handles that case.
  if (k >= count || FNameSpans[k].second != n) {
    k = FLastFound;
    if (k >= count || FNameSpans[k].second != n) return -1;
  }
  if (!sameUnits(text + FNameSpans[k].first, FieldName.data(), n)) return -1;
  // A hit moves the starting point, so reading fields in list order succeeds at the first guess
  // each time. Even this const lookup therefore changes the object.
  FLastFound = k;
  return static_cast<std::ptrdiff_t>(k);
}

TField* TFields::FindField(const String& FieldName) const {
  // No two fields of a dataset have names equal without regard to case, so a name spelt
  // exactly as given is the one match, found through the name index; the comparison without
  // regard to case is the slow path. The field after the last one found and the last one
  // found are tried first (fields gone through in order, a name asked again), against the
  // compact copy of the names made with the index.
  if (FNameIndexValid) [[likely]] {
    // An exact spelling is required here; a name in another case fails the guess and goes on to
    // findSlowly.
    const std::ptrdiff_t guess = guessed(FieldName);
    if (guess >= 0) [[likely]]
      return FList[static_cast<std::size_t>(guess)];
  }
  return findSlowly(FieldName);
}

TField* TFields::findSlowly(const String& FieldName) const {
  // Builds the index on first use after a change and then repeats the guess, which the caller had
  // to skip while the index was invalid.
  if (!FNameIndexValid) {
    buildNameIndex();
    const std::ptrdiff_t guess = guessed(FieldName);
    if (guess >= 0) return FList[static_cast<std::size_t>(guess)];
  }
  const auto hit = FNameIndex.find(FieldName);
  if (hit != FNameIndex.end()) {
    // Remembering the position lets the next lookup guess the field after this one.
    FLastFound = static_cast<std::size_t>(hit->second);
    return FList[FLastFound];
  }
  // Reached when no field has the exact spelling, for example when "customerid" is asked for and
  // the field is CustomerID. This walks the list and leaves FLastFound alone, so such lookups cost
  // the same each time.
  for (TField* f : FList)
    if (AnsiSameText(f->FieldName(), FieldName)) return f;
  return nullptr;
}

namespace {
// Kept out of line and marked cold, so that building the message adds nothing to the path of a
// lookup that succeeds.
[[noreturn, gnu::noinline, gnu::cold]] void fieldNotFound(const String& FieldName, TDataSet* DataSet) {
  DatabaseErrorFmt(u"Field '%s' not found", {FieldName}, DataSet);
}
}  // namespace

TField* TFields::FieldByName(const String& FieldName) const {
  // The guess from FindField is repeated here instead of calling it, which saves a call on the
  // common path.
  if (FNameIndexValid) [[likely]] {
    const std::ptrdiff_t guess = guessed(FieldName);
    if (guess >= 0) [[likely]]
      return FList[static_cast<std::size_t>(guess)];
  }
  // Past the guesses: FindField's slow path, or the error. Kept apart and reached by a jump,
  // so that a guess that hits runs without a frame of its own.
  return [](const TFields* Self, const String& Name) __attribute__((noinline)) {
    // The lambda captures nothing and gets the list and the name as arguments, so it needs no
    // closure object in the caller's frame.
    TField* f = Self->findSlowly(Name);
    if (f == nullptr) [[unlikely]]
      fieldNotFound(Name, Self->FDataSet);
    return f;
  }(this, FieldName);
}

TField* TFields::FieldByNumber(int FieldNo) const {
  // Field numbers are not indexed; the first field with the number is returned, or nullptr.
  for (TField* f : FList)
    if (f->FieldNo() == FieldNo) return f;
  return nullptr;
}

void TFields::SetFieldIndex(TField* Field, int Value) {
  int cur = IndexOf(Field);
  // A field that is not in this list is ignored, without an event.
  if (cur < 0) return;
  if (Value < 0) Value = 0;
  // The position is limited to the list and means the final place: with A, B, C, D, moving D to 1
  // leaves A, B, C and inserts before B, giving A, D, B, C.
  if (Value >= Count()) Value = Count() - 1;
  listChanged();
  FList.erase(FList.begin() + cur);
  FList.insert(FList.begin() + Value, Field);
  // The event comes after the list is complete again, so listeners see the new order.
  if (FDataSet != nullptr) FDataSet->DataEvent(deFieldListChange, 0);
}
