/*
 * Turns SQL text with named parameters into text with "?" marks and keeps the matching values as
 * typed variants. ParseSQL builds the list. Values then arrive through SetValue, the typed setters
 * or a field, and are read back by name. Lookups by name end in FindParam, and names joined by ";"
 * pass through GetParamList first. A parameter's FDataType and the type code inside its FValue are
 * separate: SetDataType converts the value, while SetValue leaves a type that is already known
 * alone.
 */
#include "platform/db/DbParams.h"

#include "platform/db/DB.h"

namespace {

// Null, unassigned and arrays of variants give ftUnknown, so a parameter first set to null can
// still take its type from a later value. A byte array has a combined type code that matches no
// case label, hence the test in the default branch.
TFieldType typeOfVariant(const Variant& v) {
  switch (v.VarType()) {
    case varSmallint: case varShortInt: case varByte: return ftSmallint;
    case varWord: return ftWord;
    case varInteger: case varLongWord: return ftInteger;
    case varInt64: return ftLargeint;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varOleStr: return ftWideString;
    case varString: return ftString;
    default: return v.IsByteArray() ? ftBlob : ftUnknown;
  }
}

bool isNameChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_') return true;
  // Accented letters of the Latin scripts (Hungarian parameter names).
  return c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7;
}

}  // namespace

// =======================================================================================
// TParam

void TParam::SetDataType(TFieldType Value) {
  if (FDataType == Value) return;
  FDataType = Value;
  // The new type is already stored here, so a null parameter changes type without any conversion.
  if (IsNull()) return;
  try {
    switch (Value) {
      case ftString: case ftWideString: case ftFixedChar: case ftMemo: case ftFmtMemo: case ftWideMemo:
        FValue = Variant(FValue.AsString());
        break;
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc:
        // Smallint and word values are stored as varInteger as well; only FDataType records the
        // narrower type.
        FValue = Variant(FValue.AsInteger());
        break;
      case ftLargeint:
        FValue = Variant(FValue.AsInt64());
        break;
      case ftFloat:
        FValue = Variant(FValue.AsDouble());
        break;
      case ftCurrency:
        // Going through ten-thousandths keeps an amount that is already currency exact, with no
        // detour through a double.
        FValue = Variant::OfCurrencyUnits(FValue.AsCurrencyUnits());
        break;
      case ftBoolean:
        FValue = Variant(FValue.AsBoolean());
        break;
      case ftDate: case ftTime: case ftDateTime:
        FValue = Variant::OfDate(FValue.AsDateTime());
        break;
      default:
        break;
    }
  } catch (const EConvertError&) {
    // A value that cannot be read as the new type is dropped: the text "abc" becomes null under
    // ftInteger, and the new type stays.
    FValue = Variant::Null();
  }
}

// FBound is left as it was, so a bound parameter still counts as bound after clearing.
void TParam::Clear() { FValue = Variant::Null(); }

void TParam::SetValue(const Variant& Value) {
  // Only an unknown type follows the value. An ftInteger parameter given a text keeps ftInteger
  // and holds the text, which is converted when a getter reads it.
  if (FDataType == ftUnknown) FDataType = typeOfVariant(Value);
  FValue = Value;
  FBound = true;
}

// Writes FDataType directly, because SetDataType would first convert the old value that is about
// to be replaced.
void TParam::setTyped(const Variant& Value, TFieldType Type) {
  FDataType = Type;
  FValue = Value;
  FBound = true;
}

void TParam::AssignFieldValue(TField* Field, const Variant& Value) {
  if (Field == nullptr) return;
  // An auto-increment type describes a table column, so the parameter carries the plain integer
  // type instead.
  FDataType = Field->DataType() == ftAutoInc ? ftInteger : Field->DataType();
  if (FDataType == ftString || FDataType == ftWideString) FSize = Field->Size();
  // Unassigned is stored as null. FBound is not set here, unlike in SetValue.
  FValue = Value.IsEmpty() ? Variant::Null() : Value;
}

void TParam::AssignField(TField* Field) {
  if (Field == nullptr) return;
  bool bound = FBound;
  AssignFieldValue(Field, Field->Value());
  if (FName.empty()) FName = Field->FieldName();
  FBound = bound;
}

// Copies the members directly instead of calling the setters, so the value arrives unconverted and
// FBound matches the source.
void TParam::Assign(TPersistent* Source) {
  if (auto* p = dynamic_cast<TParam*>(Source)) {
    FName = p->FName;
    FDataType = p->FDataType;
    FParamType = p->FParamType;
    FBound = p->FBound;
    FSize = p->FSize;
    Precision = p->Precision;
    NumericScale = p->NumericScale;
    FValue = p->FValue;
    return;
  }
  if (auto* f = dynamic_cast<TField*>(Source)) {
    AssignField(f);
    return;
  }
  TCollectionItem::Assign(Source);
}

// =======================================================================================
// TParams

TParams::TParams(TPersistent* AOwner)
    : TCollection([](TCollection* c) { return std::make_unique<TParam>(c); }), FOwner(AOwner) {}

// Does not check for an existing parameter of that name; with duplicates, FindParam answers the
// first one.
TParam* TParams::CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType) {
  TParam* p = AddParam();
  p->SetName(ParamName);
  p->SetDataType(FldType);
  p->SetParamType(ParamType);
  return p;
}

TParam* TParams::FindParam(const String& Value) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(Items(i)->Name(), Value)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(const String& Value) const {
  TParam* p = FindParam(Value);
  if (p == nullptr) DatabaseErrorFmt(u"Parameter '%s' not found", {Value}, dynamic_cast<TComponent*>(FOwner));
  return p;
}

// Appends to List without clearing it. Blanks around names are trimmed and empty pieces skipped:
// "a; b;" yields a and b, and the last pass, with pos equal to the size, finds only an empty
// piece.
void TParams::GetParamList(std::vector<TParam*>& List, const String& ParamNames) const {
  size_t pos = 0;
  while (pos <= ParamNames.size()) {
    size_t end = ParamNames.find(u';', pos);
    if (end == String::npos) end = ParamNames.size();
    String name = Trim(ParamNames.substr(pos, end - pos));
    if (!name.empty()) List.push_back(ParamByName(name));
    pos = end + 1;
  }
}

// One name gives the bare value, not an array of one. A list without names gives an empty array.
Variant TParams::ParamValues(const String& ParamName) const {
  std::vector<TParam*> list;
  GetParamList(list, ParamName);
  if (list.size() == 1) return list[0]->Value();
  std::vector<Variant> values;
  for (TParam* p : list) values.push_back(p->Value());
  return Variant(std::move(values));
}

void TParams::SetParamValues(const String& ParamName, const Variant& Value) {
  std::vector<TParam*> list;
  GetParamList(list, ParamName);
  if (list.size() == 1) {
    list[0]->SetValue(Value);
    return;
  }
  // Values are matched to names by position and surplus elements are ignored. Too few elements, or
  // a value that is not an array, make Element raise EListError after the earlier parameters have
  // been set.
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(Value.Element(static_cast<int>(i)));
}

void TParams::AssignValues(const TParams& Value) {
  for (int i = 0; i < Value.Count(); ++i) {
    TParam* src = Value.Items(i);
    TParam* dst = FindParam(src->Name());
    if (dst == nullptr) continue;
    // Assign also copies the parameter kind, so the target's own kind is saved and put back. Name
    // spelling and FBound do come from the source.
    TParamType kind = dst->ParamType();
    dst->Assign(src);
    dst->SetParamType(kind);
  }
}

// Compares by position, and names with regard to case, unlike FindParam. Size, Precision and
// NumericScale play no part.
bool TParams::IsEqual(const TParams& Value) const {
  if (Count() != Value.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    TParam* a = Items(i);
    TParam* b = Value.Items(i);
    if (a->Name() != b->Name() || a->DataType() != b->DataType() || a->ParamType() != b->ParamType() ||
        a->Bound() != b->Bound() || a->Value() != b->Value())
      return false;
  }
  return true;
}

void TParams::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TParams*>(Source)) {
    // Without this test, Clear would empty the source before it is copied.
    if (src == this) return;
    BeginUpdate();
    try {
      Clear();
      for (int i = 0; i < src->Count(); ++i) AddParam()->Assign(src->Items(i));
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TCollection::Assign(Source);
}

String TParams::ParseSQL(const String& SQL, bool DoCreate) {
  if (DoCreate) Clear();
  String out;
  out.reserve(SQL.size());
  char16_t quote = 0;  // the quote character of the literal being read
  size_t i = 0;
  while (i < SQL.size()) {
    char16_t c = SQL[i];
    if (quote != 0) {
      out.push_back(c);
      // Until the closing quote everything is copied as it stands, colons included; an unclosed
      // quote therefore makes the rest of the text literal.
      if (c == quote) quote = 0;  // a doubled quote closes and reopens: same result
      ++i;
      continue;
    }
    if (c == u'\'' || c == u'"' || c == u'`') {
      quote = c;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == u':') {
      // Must come before the name is read, so that "a::b" becomes "a:b" and not a parameter b.
      if (i + 1 < SQL.size() && SQL[i + 1] == u':') {
        out.push_back(u':');
        i += 2;
        continue;
      }
      String name;
      size_t j = i + 1;
      if (j < SQL.size() && SQL[j] == u'"') {
        // For :"a b" at index 0 the closing quote is at 5, the name is the three characters from
        // 2, and reading resumes at 6. Without a closing quote the name stays empty and the colon
        // is kept as text.
        size_t close = SQL.find(u'"', j + 1);
        if (close != String::npos) {
          name = SQL.substr(j + 1, close - j - 1);
          j = close + 1;
        }
      } else {
        while (j < SQL.size() && isNameChar(SQL[j])) ++j;
        name = SQL.substr(i + 1, j - i - 1);
      }
      // This also lets ":=" through unchanged.
      if (name.empty()) {  // a lone colon is text
        out.push_back(c);
        ++i;
        continue;
      }
      // Only the first appearance adds a parameter, but each one writes a mark: ":a + :A" becomes
      // "? + ?" with the single parameter a. The marks can thus outnumber the parameters.
      if (DoCreate && FindParam(name) == nullptr) {
        TParam* p = AddParam();
        p->SetName(name);
        p->SetParamType(ptInput);
      }
      out.push_back(u'?');
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}
