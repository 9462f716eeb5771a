// Scalar expressions: functions, simple factors, terms, expressions and value sets; literal
// conversion. The conditions over them are in VuvExpressionCondition.cpp.

#include "engine/query/VuvExpression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <typeinfo>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateUtils.h"

namespace query {

// Names are equal when the collation of names says so, not when their characters are identical.
// mergeTableLists sorts with the same comparison, which is what puts equal names next to each
// other there.
bool sameName(const String& A, const String& B) { return CollateCompareNames(A, B) == 0; }

// Gives a value a new type without converting its content. The old content must be released under
// the type it was made with, so Holder is replaced last. A null Holder means the value holds
// nothing to release, and a null DataType leaves it initialised but untyped.
void changeValueType(TVuvDataValue& Value, const TVuvDataType*& Holder, const TVuvDataType* DataType) {
  if (Holder != nullptr) Holder->DoneValue(Value);
  TVuvDataType::InitValue(Value);
  Holder = DataType;
}

// The union of two comma texts of sorted names without duplicates.
String mergeTableLists(const String& A, const String& B) {
  // With one side empty the other is returned as it stands, neither sorted nor cleared of
  // duplicates. The result is therefore in order only because both inputs are required to be.
  if (A.empty()) return B;
  if (B.empty()) return A;
  std::vector<String> names;
  for (const String* text : {&A, &B}) {
    std::size_t start = 0;
    // The loop runs while start is at most the size, not below it, and stops because the last
    // piece sets start to size + 1. For "A,B" the pieces begin at 0 and 2, and the next start, 4,
    // ends the loop. Empty pieces, as after a trailing comma, are dropped below.
    while (start <= text->size()) {
      std::size_t end = text->find(u',', start);
      if (end == String::npos) end = text->size();
      String n = text->substr(start, end - start);
      if (!n.empty()) names.push_back(n);
      start = end + 1;
    }
  }
  // Sorting brings equal names together, so one comparison with the last kept name is enough to
  // find duplicates. "A,C" and "B,C" give A, B, C, C and then "A,B,C".
  std::sort(names.begin(), names.end(), [](const String& X, const String& Y) { return CollateCompareNames(X, Y) < 0; });
  String result;
  const String* last = nullptr;
  for (const String& n : names) {
    if (last != nullptr && sameName(*last, n)) continue;
    if (!result.empty()) result += u",";
    result += n;
    // The pointer refers into names, which is not changed during this loop and so does not move
    // its elements.
    last = &n;
  }
  return result;
}

// Tells whether a column's bytes in the record can be copied straight into a value's Data.Bytes.
// Types that are not listed take the slower way through a reference and Assign. The size test
// protects the memcpy in TVuvSimpleFactor::DoCalculate from writing past the value's buffer.
bool storedIsValue(const TVuvDataType* Type) {
  switch (Type->ColumnType()) {
    case ctSmallInt:
    case ctByte:
    case ctInteger:
    case ctBigInt:
    case ctDate:
    case ctTimeStamp:
      return static_cast<std::size_t>(Type->DataSize()) <= sizeof(TVuvDataValue::Data.Bytes);
    default: return false;
  }
}

// Enumerations and Booleans do not count as integers here; TextToLiteralValue reads them by rules
// of their own before it asks this function.
bool isIntegerCode(std::int16_t Code) {
  return Code == ctSmallInt || Code == ctByte || Code == ctRecordId || Code == ctLink || Code == ctInteger ||
         Code == ctBigInt;
}
bool isStringCode(std::int16_t Code) {
  return Code == ctChar || Code == ctString || Code == ctMemo || Code == ctWideString || Code == ctWideMemo;
}

// Raises the platform's overflow when the value is an infinite or undefined float; the
// expression turns it into error 43.
void checkFiniteStep(const TVuvDataValue& Value, const TVuvDataType* Type) {
  // The null test has to come before GetDouble, since a null has no number to look at. Types other
  // than ctFloat pass unchecked.
  if (Type->ColumnType() != ctFloat || Type->IsNull(Value)) return;
  const double d = Type->GetDouble(Value);
  // The exception carries no text because a single step does not know the whole expression.
  // TVuvExpression::Calculate catches it and adds the SQL text; a TVuvTerm calculated on its own
  // lets it through as it is.
  if (!std::isfinite(d)) throw EOverflow();
}

}  // namespace query

using query::retypeValue;

// ---- Operators ------------------------------------------------------------------------------

String ComparisonOperatorSqlText(TVuvComparisonOperator Op) {
  // The top bit of the operator is cut off before the choice, so an operator with that bit set has
  // the same text as without it.
  switch (static_cast<TVuvComparisonOperator>(Op & 0x7F)) {
    case tcoIsNull: return u"IS NULL";
    case tcoIsNotNull: return u"IS NOT NULL";
    case tcoEqual: return u"=";
    case tcoUnequal: return u"<>";
    case tcoLess: return u"<";
    case tcoLessOrEqual: return u"<=";
    case tcoGreater: return u">";
    case tcoGreaterOrEqual: return u">=";
    case tcoIn: return u"IN";
    case tcoBetween: return u"BETWEEN";
    case tcoLike: return u"LIKE";
    case tcoHas: return u"HAS";
    case tcoContains: return u"CONTAINS";
    case tcoFullTextRank: return u"FULLTEXTRANK";
    default: return u"<unknown op>";
  }
}

// The template form shares the SQL words except for the two null tests, which have no text of
// their own here and give the same placeholder as an unknown operator.
String ComparisonOperatorTplText(TVuvComparisonOperator Op) {
  const auto op = static_cast<TVuvComparisonOperator>(Op & 0x7F);
  if (op == tcoIsNull || op == tcoIsNotNull) return u"<unknown op>";
  return ComparisonOperatorSqlText(op);
}

// ---- Literal conversion ---------------------------------------------------------------------

namespace {

constexpr std::int16_t kNewestLevel = 6;

// The characters a qualified column name's text has room for beyond its own (see
// TVuvSimpleFactor::SetColumnName): "AliasFor" and a number of up to ten digits, and a few
// more for an alias shorter than its table's name.
constexpr std::size_t kRenamingRoom = 24;

// The type a literal written with ColumnType has before preparation retypes it; nil for codes
// without a plain type.
const TVuvDataType* plainLiteralType(std::int16_t ColumnType, const String& Text) {
  // A failure while the type is requested is turned into nullptr, which callers treat like a code
  // without a plain type: the literal stays untyped until something else gives it a type.
  try {
    switch (ColumnType) {
      case ctNull: return TVuvDataType::GetNullType(kNewestLevel);
      case ctChar:
      case ctString:
      case ctMemo:
        // The type is made just long enough for the text, with a length of at least 1: "abc" asks
        // for length 3, and an empty text for 1 instead of 0.
        return TVuvDataType::GetStringType(ctString, false, std::max<std::int32_t>(1, static_cast<std::int32_t>(Text.size())),
                                           u"", kNewestLevel);
      case ctWideString:
      case ctWideMemo:
        return TVuvDataType::GetStringType(ctWideString, false,
                                           std::max<std::int32_t>(1, static_cast<std::int32_t>(Text.size())), u"",
                                           kNewestLevel);
      // An enumeration value has a meaning only within its own type, which the code alone does not
      // give. The literal waits for a column or another target type.
      case ctEnum: return nullptr;
      case ctBlob:
      case ctBinary: return TVuvDataType::GetBinaryType(ctBlob, false, 0, kNewestLevel);
      default:
        if (ColumnType == 14 || ColumnType == 15 || ColumnType > ctBinary || ColumnType < ctNull) return nullptr;
        return TVuvDataType::GetDataType(ColumnType, false, kNewestLevel);
    }
  } catch (const Exception&) {
    return nullptr;
  }
}

bool sameIgnoringCase(const String& A, const char16_t* B) { return query::sameName(A, B); }

}  // namespace

// Reads a literal's text into Value. DataType is both input and output: it names the wanted type,
// or null to derive one from ColumnType, and on return it is the type Value really has, which can
// differ from the one asked for. The caller must initialise Value beforehand and release it under
// the returned type, also after an exception. Text that does not fit raises EVuvEngine with the
// code of its kind.
void TextToLiteralValue(const String& Text, std::int16_t ColumnType, bool LocalFormats,
                        const TVuvDataType*& DataType, TVuvDataValue& Value) {
  if (DataType == nullptr) DataType = plainLiteralType(ColumnType, Text);
  // Value is left as the caller initialised it and DataType stays null, which ConvertLiteral reads
  // as "not converted".
  if (DataType == nullptr) return;  // nothing is converted
  const std::int16_t code = DataType->ColumnType();
  switch (code) {
    case ctNull: DataType->SetNull(Value); return;
    case ctChar:
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo: {
      // A string type sized to the text, of the target's kind and collation.
      const auto* st = dynamic_cast<const TVuvStringType*>(DataType);
      // The five string kinds are reduced to two: char, string and memo texts become ctString, the
      // wide kinds ctWideString.
      const std::int16_t kind = (code == ctWideString || code == ctWideMemo) ? ctWideString : ctString;
      const String collation = st != nullptr ? st->CollationName() : String();
      const auto len = std::max<std::int32_t>(1, static_cast<std::int32_t>(Text.size()));
      // The target's own type is kept when it is a plain variable-length string with enough room.
      // A text of 25 characters against a type of length 20 gets a new type of length 25, so the
      // literal is held in full; fixed-length and memo targets are replaced whatever their length.
      if (code == ctChar || st == nullptr || st->MaxLength() < len || code == ctMemo || code == ctWideMemo)
        DataType = TVuvDataType::GetStringType(kind, false, len, collation, kNewestLevel);
      DataType->SetWideString(Value, Text);
      return;
    }
    case ctFloat: {
      double d = 0;
      // The fixed format is tried first and the local one only for a text it refuses. A number
      // with a decimal point thus means the same on every machine, even where the comma is the
      // decimal sign.
      bool ok = TryInvariantStrToFloat(Text, d);
      if (!ok && LocalFormats) ok = TryStrToFloat(Text, d, FormatSettings());
      // A text that reads as an infinite or undefined number is refused too, because later steps
      // take such values as a sign of overflow.
      if (!ok || !std::isfinite(d)) throw EVuvEngine(engine::errInvalidNumber, Text);
      DataType->SetDouble(Value, d);
      return;
    }
    case ctBoolean: {
      bool b;
      // Both the German and the English words are accepted, compared as names are. Digits are not:
      // the text "1" raises the type mismatch below.
      if (sameIgnoringCase(Text, u"Ja") || sameIgnoringCase(Text, u"True")) b = true;
      else if (sameIgnoringCase(Text, u"Nein") || sameIgnoringCase(Text, u"False")) b = false;
      else throw EVuvEngine(engine::errTypeMismatch, u"\"" + Text + u"\"->" + DataType->SqlName());
      DataType->SetInteger(Value, b ? 1 : 0);
      return;
    }
    case ctDate: {
      std::int32_t packed = 0;
      bool ok = false;
      // Unlike for floats, the local format goes first here, so that a date whose day and month
      // could be exchanged is read in the local order. The fixed format is the fallback, and the
      // sole way when LocalFormats is off.
      if (LocalFormats) {
        TDateTime dt = 0;
        if (TryStrToDate(Text, dt, FormatSettings())) {
          packed = DateTimeToVuvTimeStamp(dt).Date;
          ok = true;
        }
      }
      // The parser answers 0 for success. A packed date of 0 is refused as well, even when the
      // parser reports no error.
      if (!ok) ok = TextToPackedDate(Text, packed) == 0 && packed != 0;
      if (!ok) throw EVuvEngine(engine::errInvalidDate, Text);
      DataType->SetDate(Value, packed);
      return;
    }
    case ctEnum: {
      std::int64_t n = 0;
      std::int32_t v = 0;
      const auto* et = dynamic_cast<const TVuvEnumType*>(DataType);
      // A whole number from -128 to 127 is taken as the value's number without looking at the
      // names; other text is looked up as a name. "3" gives 3, while "300" is out of that range
      // and is accepted only if the type has a value of that name.
      if (TryTextToInt64(Text, n) && n >= -128 && n <= 127) v = static_cast<std::int32_t>(n);
      else if (et == nullptr || !et->TryFindEnumValue(Text, v)) throw EVuvEngine(engine::errUnknownIdentifier, Text);
      // A number within the byte range can still be outside what the type accepts. The overflow is
      // reported as an unknown identifier, the same error as for an unknown name.
      try {
        DataType->SetInteger(Value, v);
      } catch (const EOverflow&) {
        throw EVuvEngine(engine::errUnknownIdentifier, Text);
      }
      return;
    }
    case ctBlob:
    case ctBinary:
      // An empty text stands for null, so the type is first exchanged for its nullable kind. Other
      // text is stored as its raw UTF-16 bytes, two per character: "ab" makes 4 bytes.
      if (Text.empty()) {
        DataType = DataType->GetNullableType(true);
        DataType->SetNull(Value);
      } else DataType->SetBytes(Value, Text.data(), nullptr, static_cast<std::int32_t>(Text.size() * 2), 0);
      return;
    // No text is parsed for a relation value; whatever is written, the literal is null.
    case ctRelation: DataType->SetNull(Value); return;
    case ctTime: {
      std::int32_t ms = 0;
      bool ok = false;
      if (LocalFormats) {
        TDateTime dt = 0;
        if (TryStrToTime(Text, dt, FormatSettings())) {
          ms = DateTimeToVuvTimeStamp(dt).Time;
          ok = true;
        }
      }
      // An empty text is turned away before the parser sees it. The milliseconds start at 0, which
      // is midnight and would look like a valid time.
      if (!ok) ok = !Text.empty() && TextToTimeMs(Text, ms) == 0;
      if (!ok) throw EVuvEngine(engine::errInvalidTime, Text);
      // The parsers deliver milliseconds while the value is stored in ticks, hence the conversion.
      // LiteralTplText goes the opposite way when it writes the time.
      DataType->SetTime(Value, MsToTicks(ms));
      return;
    }
    case ctTimeStamp: {
      TVuvTimeStamp stamp;
      bool ok = false;
      if (LocalFormats) {
        TDateTime dt = 0;
        if (TryStrToDateTime(Text, dt, FormatSettings())) {
          stamp = DateTimeToVuvTimeStamp(dt);
          ok = true;
        }
      }
      // In the fixed format a time stamp needs a date part: a result whose Date is 0 is refused
      // even if the time could be read.
      if (!ok) ok = !Text.empty() && TextToTimeStamp(Text, stamp) == 0 && stamp.Date != 0;
      if (!ok) throw EVuvEngine(engine::errInvalidTimestamp, Text);
      DataType->SetTimeStamp(Value, stamp);
      return;
    }
    case ctGuid:
      // Whatever the conversion raises is replaced by one engine error that carries the text, so
      // callers such as ConvertLiteral's see the same exception class as for other literals.
      try {
        DataType->ConvertFromString(Value, Text);
      } catch (const Exception&) {
        throw EVuvEngine(engine::errInvalidNumber, Text);
      }
      // A conversion that ends without an exception but leaves a null value also counts as a
      // failure.
      if (Text.empty() || DataType->IsNull(Value)) throw EVuvEngine(engine::errInvalidNumber, Text);
      return;
    default:
      // The text must be a whole number. A fraction raises errInvalidNumber, and
      // TVuvSimpleFactor::Prepare relies on that to keep such a number in its own type. Codes of
      // no kind handled above leave Value as it was.
      if (query::isIntegerCode(code)) {
        std::int64_t n = 0;
        if (!TryTextToInt64(Text, n)) throw EVuvEngine(engine::errInvalidNumber, Text);
        DataType->SetInteger(Value, n);
      }
      return;
  }
}

// ---- Functions ------------------------------------------------------------------------------

TVuvFunction::TVuvFunction() = default;
TVuvFunction::~TVuvFunction() = default;

// The function itself is asked first, because one that is not constant stays so whatever its
// arguments are. With a constant function and no arguments the answer is true.
bool TVuvFunction::IsConstant() const {
  if (!IsConstantFunction()) return false;
  for (const auto& a : FArgumentList)
    if (!a->IsConstant()) return false;
  return true;
}

// The arguments are cloned deeply, so the copy can be prepared and renamed without touching
// Source. The result type is shared, as types are elsewhere in this module. Derived classes call
// this first and then copy their own fields.
void TVuvFunction::CreateCopy(const TVuvFunction& Source) {
  FRaise = Source.FRaise;
  FDecimalChar = Source.FDecimalChar;
  FResultType = Source.FResultType;
  FArgumentList.clear();
  for (const auto& a : Source.FArgumentList) FArgumentList.push_back(a->Clone());
}

// The dynamic classes must match exactly, so a derived function does not equal its base class.
// Arguments are compared by position and their order counts.
bool TVuvFunction::IsSyntacticallyEqual(const TVuvFunction* Func) const {
  if (Func == nullptr || typeid(*Func) != typeid(*this) || Func->ArgumentCount() != ArgumentCount()) return false;
  for (std::int32_t i = 0; i < ArgumentCount(); ++i)
    if (!GetArgument(i)->IsSyntacticallyEqual(Func->GetArgument(i))) return false;
  return true;
}

// Prepares the arguments and then settles those that still have no type, typically a parameter
// used for the first time. In Year(:d) the first pass registers d without a type, ChangeType gives
// its variable the type the function expects, and the second pass copies that type into the
// factor.
void TVuvFunction::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                           const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
  if (set != nullptr && set->Catalog() != nullptr) FDecimalChar = set->Catalog()->DecimalChar();
  for (std::int32_t i = 0; i < ArgumentCount(); ++i) {
    TVuvExpression* arg = GetArgument(i);
    arg->Prepare(Context, Options, OuterReferenceCallback);
    if (arg->DataType() != nullptr) continue;
    const std::int16_t columnType = GetParameterColumnType(i);
    TVuvSimpleFactor* bare = arg->BareFactor();
    // A negative code means that the function cannot say what it expects. The error names the
    // parameter if the argument is one, and otherwise quotes the argument's SQL text.
    if (columnType < 0) {
      const String name = bare != nullptr && bare->IsParam() ? bare->ParameterName() : arg->SqlText();
      throw EVuvEngine(engine::errTypeMismatch, u"Unknown parameter type: \"" + name + u"\"");
    }
    // Only an argument that is a single simple factor can be retyped. For a compound one, the
    // second preparation below is the whole attempt.
    if (bare != nullptr) bare->ChangeType(columnType, Options);
    arg->Prepare(Context, Options, OuterReferenceCallback);
  }
}

String TVuvFunction::InvolvedTables() const {
  String result;
  for (const auto& a : FArgumentList) result = query::mergeTableLists(result, a->InvolvedTables());
  return result;
}

// True also when the aggregation sits deeper, inside an argument, so a plain function around an
// aggregate counts as aggregated.
bool TVuvFunction::IsAggregated() const {
  if (IsAggregation()) return true;
  for (const auto& a : FArgumentList)
    if (a->IsAggregated()) return true;
  return false;
}

void TVuvFunction::AddArgument(std::unique_ptr<TVuvExpression> Argument) { FArgumentList.push_back(std::move(Argument)); }

// The list keeps ownership; the pointer is good as long as the function and its argument list are.
TVuvExpression* TVuvFunction::GetArgument(std::int32_t Index) const {
  if (Index < 0 || Index >= ArgumentCount()) throw EListError(u"List index out of bounds");
  return FArgumentList[static_cast<std::size_t>(Index)].get();
}

// For callers that do not ask which relations were read: the set that DoCalculate fills is thrown
// away.
void TVuvFunction::Calculate(TVuvDataValue& CalcResult) {
  TVuvRltnIdxSet set{};
  DoCalculate(CalcResult, set);
}

void TVuvFunction::ConvertColumnsToOuterRefs() {
  for (auto& a : FArgumentList) a->ConvertColumnsToOuterRefs();
}

void TVuvFunction::ReplaceAlias(const String& Alias, const String& InternalName) {
  for (auto& a : FArgumentList) a->ReplaceAlias(Alias, InternalName);
}

// The visitor gets the function before its arguments. The other nodes in this module keep the same
// order, parent first and then children from left to right.
void TVuvFunction::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  for (auto& a : FArgumentList) a->TraverseDepthFirst(Visitor);
}

// ---- Data-function calls --------------------------------------------------------------------

TRezivUzFunction::TRezivUzFunction(TVuvDataFunc* DataFunc) : FDataFunc(DataFunc) {}
TRezivUzFunction::~TRezivUzFunction() = default;

bool TRezivUzFunction::IsConstant() const {
  for (const auto& a : FArgumentList)
    if (!a->IsConstant()) return false;
  return true;
}

// The answer -1 for an index past the last parameter makes the base class's Prepare report an
// unknown parameter type, but only for an argument that is still untyped.
std::int16_t TRezivUzFunction::GetParameterColumnType(std::int32_t Index) const {
  if (FDataFunc == nullptr || Index < 0 || Index >= FDataFunc->MaxParams()) return -1;
  return FDataFunc->GetParameterColumnType(Index);
}

// Each argument is computed into its own ResultValue, and FArgumentValues already points at those
// places, so nothing is passed on by copying. Prepare must have run before, and the argument list
// must not change in between.
void TRezivUzFunction::DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  const std::size_t n = FArgumentList.size();
  for (std::size_t i = 0; i < n; ++i) {
    TVuvExpression* arg = FArgumentList[i].get();
    arg->CalculateResult(RltnIdxs);
    // The first null argument makes the whole call null and the later arguments are not computed.
    // This keeps the rule of TVuvDataFunc::Calculate that none of its arguments is null.
    if (arg->DataType()->IsNull(arg->ResultValue)) {
      FResultType->SetNull(CalcResult);
      return;
    }
  }
  FDataFunc->Calculate(FArgumentValues, FArgumentTypes, &CalcResult, FResultType);
}

// A call without arguments is written without parentheses, as the bare name. SqlText does the same
// but puts the name in upper case.
String TRezivUzFunction::EasyText() const {
  String s = FDataFunc != nullptr ? FDataFunc->Name() : String();
  if (!FArgumentList.empty()) {
    s += u"(";
    for (std::size_t i = 0; i < FArgumentList.size(); ++i) {
      if (i > 0) s += u", ";
      s += FArgumentList[i]->TplText();
    }
    s += u")";
  }
  return s;
}

// After Prepare the text also shows the arguments that were filled in with defaults, because they
// are then ordinary members of the list.
String TRezivUzFunction::SqlText() const {
  String s = FDataFunc != nullptr ? AnsiUpperCase(FDataFunc->Name()) : String();
  if (!FArgumentList.empty()) {
    s += u"(";
    for (std::size_t i = 0; i < FArgumentList.size(); ++i) {
      if (i > 0) s += u", ";
      s += FArgumentList[i]->SqlText();
    }
    s += u")";
  }
  return s;
}

void TRezivUzFunction::CreateCopy(const TVuvFunction& Source) {
  TVuvFunction::CreateCopy(Source);
  if (const auto* f = dynamic_cast<const TRezivUzFunction*>(&Source)) FDataFunc = f->FDataFunc;
  // Both lists are emptied and not copied, since Source's entries point into Source's own
  // arguments. A copy must therefore be prepared before it is calculated, even if Source already
  // was.
  FArgumentValues.clear();
  FArgumentTypes.clear();
}

std::unique_ptr<TVuvFunction> TRezivUzFunction::Clone() const {
  auto f = std::make_unique<TRezivUzFunction>(FDataFunc);
  f->CreateCopy(*this);
  return f;
}

void TRezivUzFunction::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TVuvFunction::Prepare(Context, Options, OuterReferenceCallback);
  // Omitted trailing arguments are appended as default literals, so that the function receives one
  // value per parameter. ArgumentCount() is the index of the next parameter to fill. A second
  // preparation finds the list complete and adds nothing.
  while (ArgumentCount() < FDataFunc->MaxParams()) {
    auto def = TVuvExpression::CreateDefaultValue(FDataFunc->GetParameterColumnType(ArgumentCount()));
    def->Prepare(Context, Options, OuterReferenceCallback);
    AddArgument(std::move(def));
  }
  // The lists are rebuilt after the defaults were added. The addresses stay valid because each
  // argument is an object of its own on the heap, whatever the argument list does.
  FArgumentValues.clear();
  FArgumentTypes.clear();
  for (const auto& a : FArgumentList) {
    FArgumentValues.push_back(&a->ResultValue);
    FArgumentTypes.push_back(a->DataType());
  }
  // The result type depends on the prepared argument types, so it cannot be found earlier. No
  // result type means that the function does not accept this combination, and the error lists the
  // types in call order.
  FResultType = FDataFunc->CalcResultType(FArgumentTypes);
  if (FResultType == nullptr) {
    String types;
    for (const TVuvDataType* t : FArgumentTypes) types += (types.empty() ? u"" : u", ") + t->SqlName();
    throw EVuvEngine(engine::errTypeMismatch, FDataFunc->Name() + u"(" + types + u")");
  }
}

// ---- Factors --------------------------------------------------------------------------------

TVuvFactor::TVuvFactor() { TVuvDataType::InitValue(FValue); }

// The value is released under FValueType, the type it was last given, and not under FDataType,
// which may have changed since.
TVuvFactor::~TVuvFactor() { query::finishValue(FValue, FValueType); }

// The scratch value is left out: a copy starts with its own empty one.
void TVuvFactor::CreateCopy(const TVuvFactor& Source) {
  FSign = Source.FSign;
  FDataType = Source.FDataType;
}

void TVuvFactor::Calculate(TVuvDataValue& CalcResult) {
  TVuvRltnIdxSet set{};
  DoCalculate(CalcResult, set);
}

// Works in place, with the same value as operand and result. A written plus changes nothing, and
// FDataType must be known when the sign is minus.
void TVuvFactor::ApplySign(TVuvDataValue& Value) {
  if (FSign == sfsMinus) FDataType->CalculateWith(duoMinus, Value, Value, FDataType);
}

void TVuvFactor::SetScratchType(TVuvDataValue& Value, const TVuvDataType*& Holder, const TVuvDataType* DataType) {
  retypeValue(Value, Holder, DataType);
}

TVuvSimpleFactor::TVuvSimpleFactor() { TVuvDataType::InitValue(FLiteralValue); }

TVuvSimpleFactor::~TVuvSimpleFactor() { ClearLiteralValue(); }

// The converted value belongs to FDataType, so this must run before FDataType is changed;
// afterwards the old content would be released under the wrong type. Calling it twice does no
// harm, as the flag is cleared.
void TVuvSimpleFactor::ClearLiteralValue() {
  if (FLiteralConverted && FDataType != nullptr) FDataType->DoneValue(FLiteralValue);
  TVuvDataType::InitValue(FLiteralValue);
  FLiteralConverted = false;
}

// Drops what belongs to the former kind of factor, so that a setter can change the kind without
// leftovers. The kind itself, the names and the variable list stay. Setters call it before they
// touch FDataType, because the literal value is released under the old type.
void TVuvSimpleFactor::ClearKind() {
  ClearLiteralValue();
  FExpression.reset();
  FSqlFunction.reset();
  FVariable = nullptr;
  FAccessor = nullptr;
  FRltnPos = -1;
  FFieldNo = 0;
  FColumnPosition = -1;
  FCopyStored = false;
}

std::unique_ptr<TVuvSimpleFactor> TVuvSimpleFactor::CreateColumnReference(const String& ColumnName) {
  auto f = std::make_unique<TVuvSimpleFactor>();
  f->SetColumnName(ColumnName);
  return f;
}

std::unique_ptr<TVuvSimpleFactor> TVuvSimpleFactor::CreateExpression(std::unique_ptr<TVuvExpression> Expression) {
  auto f = std::make_unique<TVuvSimpleFactor>();
  f->SetExpression(std::move(Expression));
  return f;
}

// The text is merely stored; the conversion waits for Prepare, when the column it is compared with
// may be known. FLiteralColumnType remembers how the literal was written, which SqlText needs for
// the quotes even after the type has changed.
std::unique_ptr<TVuvSimpleFactor> TVuvSimpleFactor::CreateLiteral(const String& Literal, std::int8_t ColumnType) {
  auto f = std::make_unique<TVuvSimpleFactor>();
  f->FType = sftLiteral;
  f->FColumnNameOrLiteral = Literal;
  f->FLiteralSize = static_cast<std::int32_t>(Literal.size());
  f->FLiteralColumnType = ColumnType;
  f->FDataType = plainLiteralType(ColumnType, Literal);
  return f;
}

// Here the value exists already, so the literal is converted from the start and Prepare leaves it
// alone.
std::unique_ptr<TVuvSimpleFactor> TVuvSimpleFactor::CreateLiteral(const TVuvDataValue& DataValue,
                                                                  const TVuvDataType* DataType) {
  auto f = std::make_unique<TVuvSimpleFactor>();
  f->SetLiteralValue(DataValue, DataType);
  return f;
}

std::unique_ptr<TVuvSimpleFactor> TVuvSimpleFactor::CreateParameter(const String& ParameterName) {
  auto f = std::make_unique<TVuvSimpleFactor>();
  f->SetParameterName(ParameterName);
  return f;
}

std::unique_ptr<TVuvSimpleFactor> TVuvSimpleFactor::CreateFunction(std::unique_ptr<TVuvFunction> Function) {
  auto f = std::make_unique<TVuvSimpleFactor>();
  f->SetSqlFunction(std::move(Function));
  return f;
}

void TVuvSimpleFactor::SetColumnName(const String& Value) {
  ClearKind();
  FType = sftColumn;
  // A qualified name is renamed at each preparation to its relation's internal name, mostly a
  // longer one ("AliasFor", the table's name and a number in place of the table's name or
  // alias, see ReplaceAlias): its text takes the room for that at once, and the renaming then
  // moves its characters in place instead of making the text again.
  if (FColumnNameOrLiteral.capacity() < Value.size() + kRenamingRoom && Value.find(u'.') != String::npos)
    FColumnNameOrLiteral.reserve(Value.size() + kRenamingRoom);
  FColumnNameOrLiteral = Value;
  // The type of a column is not known until Prepare has found it in the open relations.
  FDataType = nullptr;
}

void TVuvSimpleFactor::SetExpression(std::unique_ptr<TVuvExpression> Value) {
  ClearKind();
  FType = sftExpression;
  FExpression = std::move(Value);
  FDataType = nullptr;
}

void TVuvSimpleFactor::SetSqlFunction(std::unique_ptr<TVuvFunction> Value) {
  ClearKind();
  FType = sftFunction;
  FSqlFunction = std::move(Value);
  FDataType = nullptr;
}

void TVuvSimpleFactor::SetParameterName(const String& Value) {
  ClearKind();
  FType = sftParameter;
  FParameterName = Value;
  FDataType = nullptr;
}

void TVuvSimpleFactor::SetLiteralValue(const String& Value, const TVuvDataType* DataType) {
  ClearKind();
  FType = sftLiteral;
  FColumnNameOrLiteral = Value;
  FLiteralSize = static_cast<std::int32_t>(Value.size());
  FDataType = DataType;
  // The written kind is set only when none was recorded before, so replacing the text of an
  // existing literal keeps its first spelling.
  if (DataType != nullptr && FLiteralColumnType < 0) FLiteralColumnType = DataType->ColumnType();
}

void TVuvSimpleFactor::SetLiteralValue(const TVuvDataValue& DataValue, const TVuvDataType* DataType) {
  ClearKind();
  FType = sftLiteral;
  FDataType = DataType;
  FLiteralColumnType = DataType->ColumnType();
  // The value is copied into the factor, and the caller still has to release its own;
  // CreateDefaultValue does so. The text made below is for SqlText and LiteralValue, since
  // calculation uses the value.
  DataType->Assign(FLiteralValue, DataValue, DataType);
  FLiteralConverted = true;
  if (DataType->IsNull(DataValue)) FColumnNameOrLiteral = u"NULL";
  else DataType->ConvertToString(DataValue, FColumnNameOrLiteral);
  FLiteralSize = static_cast<std::int32_t>(FColumnNameOrLiteral.size());
}

// Converts the stored text to Target, or to the type of its written kind when Target is null. The
// work is done in a local value and taken over only after success. After a failure the literal is
// unconverted and keeps its former type, so the caller may try again with another target.
void TVuvSimpleFactor::ConvertLiteral(const TVuvDataType* Target, bool LocalFormats) {
  ClearLiteralValue();
  const TVuvDataType* type = Target;
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  try {
    TextToLiteralValue(FColumnNameOrLiteral, Target != nullptr ? Target->ColumnType() : FLiteralColumnType,
                       LocalFormats, type, v);
  } catch (...) {
    // The type variable is used and not Target, because the conversion may have exchanged the type
    // before it failed.
    if (type != nullptr) type->DoneValue(v);
    throw;
  }
  FDataType = type;
  // The content of v passes to the factor by this plain assignment, so v must not be released
  // afterwards.
  FLiteralValue = v;
  FLiteralConverted = type != nullptr;
}

// Gives a literal or a parameter the type its surroundings expect. Other kinds of factor get their
// type from what they refer to and are left as they are, and so is the factor when the code has no
// type.
void TVuvSimpleFactor::ChangeType(std::int16_t ColumnType, TVuvPrepareOptions Options) {
  const TVuvDataType* target = TVuvDataType::GetRezivUZDataType(ColumnType);
  if (target == nullptr) return;
  if (FType == sftLiteral) {
    if (FDataType != nullptr && FDataType->ColumnType() == target->ColumnType()) return;
    // A converted literal is converted from its value, not from its text. The new value is
    // finished first, then the old one is released while FDataType still names the old type, and
    // only then is the type replaced.
    if (FLiteralConverted && FDataType != nullptr) {
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      TVuvDataType::Convert(FLiteralValue, v, FDataType, target, true);
      ClearLiteralValue();
      FLiteralValue = v;
      FLiteralConverted = true;
      FDataType = target;
    } else {
      ConvertLiteral(target, PrepareOptionIn(Options, tpoLocalFormats));
    }
  } else if (FType == sftParameter && FVariables != nullptr) {
    // The type goes to the variable, which is shared by all uses of the name in this list. The
    // factor's own FDataType follows at the next Prepare.
    TVuvSqlVariable* v = FVariables->FindVariable(FParameterName);
    if (v != nullptr) v->SetDataType(target);
  }
}

void TVuvSimpleFactor::AssignValue(const TVuvDataValue& Value, const TVuvDataType* DataType) {
  // A factor that is not bound to a column fails in the same way as a write the accessor rejects
  // with a negative code.
  if (FAccessor == nullptr || FAccessor->PutFieldValue(FFieldNo, Value, DataType) < 0)
    throw EVuvEngine(kNonCriticalError);
}

// The answer 0 means that the factor is bound to no relation.
TVuvRltnIdx TVuvSimpleFactor::RltnIdx() const { return FAccessor != nullptr ? FAccessor->RltnIdx() : 0; }

bool TVuvSimpleFactor::IsAggregated() const {
  if (FType == sftFunction && FSqlFunction) return FSqlFunction->IsAggregated();
  if (FType == sftExpression && FExpression) return FExpression->IsAggregated();
  return false;
}

// Parameters and outer references count as constant because their values do not come from the rows
// of the statement's own relations. A column does not, and neither does an expression or function
// that contains one.
bool TVuvSimpleFactor::IsConstant() const {
  switch (FType) {
    case sftLiteral:
    case sftParameter:
    case sftOuterReference: return true;
    case sftExpression: return FExpression && FExpression->IsConstant();
    case sftFunction: return FSqlFunction && FSqlFunction->IsConstant();
    default: return false;
  }
}

String TVuvSimpleFactor::LiteralValue() const { return FType == sftLiteral ? FColumnNameOrLiteral : String(); }

AnsiString TVuvSimpleFactor::LiteralValueAnsi() const { return rtl::stringToAnsi(LiteralValue()); }

String TVuvSimpleFactor::InvolvedTables() const {
  switch (FType) {
    // The qualifier is the part before the first dot: "Kunde.Name" gives "Kunde". A plain name
    // gives an empty text, as the factor itself does not say which table it belongs to.
    case sftColumn: {
      const std::size_t dot = FColumnNameOrLiteral.find(u'.');
      return dot == String::npos ? String() : FColumnNameOrLiteral.substr(0, dot);
    }
    case sftExpression: return FExpression ? FExpression->InvolvedTables() : String();
    case sftFunction: return FSqlFunction ? FSqlFunction->InvolvedTables() : String();
    default: return String();
  }
}

// Computes the factor for the current record. RltnIdxs collects the relations whose records were
// read, here or further down the tree. Prepare must have bound the factor first, and the sign is
// applied at the end for every kind alike.
void TVuvSimpleFactor::DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  switch (FType) {
    case sftFunction: FSqlFunction->DoCalculate(CalcResult, RltnIdxs); break;
    case sftExpression: FExpression->Calculate(CalcResult, RltnIdxs); break;
    case sftLiteral:
      // A literal is unconverted when Prepare has not run or found no type for it.
      if (!FLiteralConverted) throw EVuvEngine(engine::errNoValue, FColumnNameOrLiteral);
      FDataType->Assign(CalcResult, FLiteralValue, FDataType);
      break;
    case sftColumn: {
      // A position of 0 or more is set by Prepare when the record holds the value in the very type
      // that is wanted. Without a current record buffer the accessor is asked instead, further
      // below.
      if (FColumnPosition >= 0) {
        // The stored bytes are the value: copied from the record without a conversion.
        if (std::uint8_t* record = FAccessor->RecordPtr()) {
          const std::int16_t code = FDataType->ColumnType();
          // The direct copy needs a target that is either untouched or already of this type.
          // Another type could own content that would be overwritten without being released.
          if (FCopyStored && (CalcResult.ColumnType == 0 || CalcResult.ColumnType == code)) {
            // A value of its own (not a reference) of this type takes the bytes as they are.
            CalcResult.ColumnType = code;
            std::memcpy(CalcResult.Data.Bytes, record + FColumnPosition, static_cast<std::size_t>(FDataType->DataSize()));
            IncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
            break;
          }
          // This value is a mere reference to the record's bytes and owns nothing, so it is not
          // released. Assign makes the caller's own copy, which stays valid when the record buffer
          // moves on.
          TVuvDataValue stored;
          TVuvDataType::InitValue(stored);
          FDataType->SetReference(stored, record + FColumnPosition);
          FDataType->Assign(CalcResult, stored, FDataType);
          IncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
          break;
        }
      }
      // The general way, also for long values and for columns whose stored type differs from the
      // value's type. A negative answer is an error code with its sign turned: -43 is raised as
      // error 43.
      const std::int16_t r = FAccessor->GetValue(FFieldNo, CalcResult, FDataType);
      if (r < 0) throw EVuvEngine(static_cast<std::int16_t>(-r), FColumnNameOrLiteral);
      IncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
      break;
    }
    case sftParameter:
    case sftOuterReference: {
      // The name is made only for the error: this runs once per row.
      auto name = [this] {
        return FType == sftParameter ? FParameterName : (FVariable ? FVariable->FName : FColumnNameOrLiteral);
      };
      // A variable to which no value was given is an error and is not read as null.
      if (FVariable == nullptr || TVuvDataType::IsEmpty(FVariable->FValue))
        throw EVuvEngine(engine::errNoValue, u":" + name());
      // The variable may hold another type than the factor was prepared with, so the value is
      // fetched in the factor's type and checked once more.
      FVariable->GetValueAs(CalcResult, FDataType);
      if (TVuvDataType::IsEmpty(CalcResult)) throw EVuvEngine(engine::errNoValue, u":" + name());
      break;
    }
    default: throw EVuvEngine(engine::errNoValue, FColumnNameOrLiteral);
  }
  ApplySign(CalcResult);
}

// Answers 1 for null and 0 for not null by looking at the record's bytes, without computing the
// value. The answer -1 means that it cannot be told this way, and the caller has to calculate the
// factor.
int TVuvSimpleFactor::NullInRecord() const {
  if (FType != sftColumn || FColumnPosition < 0 || FAccessor == nullptr) return -1;
  const std::uint8_t* record = FAccessor->RecordPtr();
  if (record == nullptr) return -1;
  TVuvDataValue stored;
  TVuvDataType::InitValue(stored);
  FDataType->SetReference(stored, const_cast<std::uint8_t*>(record) + FColumnPosition);
  return FDataType->IsNull(stored) ? 1 : 0;
}

namespace {

String signText(TSqlFactorSign Sign) { return Sign == sfsMinus ? u"-" : Sign == sfsPlus ? u"+" : u""; }

// Quotes inside the text are doubled so that it reads back as one literal: it's becomes 'it''s'.
String quoted(const String& Text) { return u"'" + ReplaceAllText(Text, u"'", u"''") + u"'"; }

}  // namespace

String TVuvSimpleFactor::SqlText() const {
  String s = signText(FSign);
  switch (FType) {
    case sftFunction: return s + (FSqlFunction ? FSqlFunction->SqlText() : String());
    case sftExpression: return s + u"(" + (FExpression ? FExpression->SqlText() : String()) + u")";
    case sftLiteral: {
      // The written kind decides the form, not the present type. A quoted '5' that was converted
      // for an integer column is still written with its quotes.
      const std::int16_t written = FLiteralColumnType;
      if (written == ctNull || (FDataType != nullptr && FDataType->ColumnType() == ctNull)) return s + u"NULL";
      switch (written) {
        case ctChar:
        case ctString:
        case ctMemo:
        case ctEnum:
        case ctBlob:
        case ctWideString:
        case ctWideMemo: return s + quoted(FColumnNameOrLiteral);
        // Dates, times and time stamps are written with their keyword in front and the text as it
        // was given, not formatted anew.
        case ctDate: return s + u"DATE'" + FColumnNameOrLiteral + u"'";
        case ctTime: return s + u"TIME'" + FColumnNameOrLiteral + u"'";
        case ctTimeStamp: return s + u"TIMESTAMP'" + FColumnNameOrLiteral + u"'";
        default: return s + FColumnNameOrLiteral;
      }
    }
    case sftColumn: return s + u"[" + FColumnNameOrLiteral + u"]";
    case sftParameter: return s + u":" + FParameterName;
    // Resolving an outer reference clears the column name, so the text then comes from the
    // variable. Before that, the column name is still there.
    case sftOuterReference: return s + (FVariable != nullptr ? FVariable->FName : u"[" + FColumnNameOrLiteral + u"]");
    default: return s;
  }
}

// Writes the literal in the template notation. In contrast to SqlText it goes by the present type
// and formats the value itself, so the same date reads the same however it was typed.
String TVuvSimpleFactor::LiteralTplText() const {
  const TVuvDataType* t = FDataType;
  const std::int16_t code = t != nullptr ? t->ColumnType() : FLiteralColumnType;
  if (code == ctNull) return u"null";
  switch (code) {
    case ctChar:
    case ctString:
    case ctMemo:
    case ctBlob:
    case ctWideString:
    case ctWideMemo:
    case ctGuid: {
      // An empty string stays an empty string, while for the remaining types an empty text is
      // written as null, further below.
      if (FColumnNameOrLiteral.empty()) return u"''";
      return QuoteSqlLiteral(FColumnNameOrLiteral);
    }
    default: break;
  }
  if (FColumnNameOrLiteral.empty()) return u"null";
  // The value, converted with the fixed formats when it is not converted yet.
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  const TVuvDataType* vt = t;
  // A converted literal is read in place; otherwise v takes a temporary conversion with the fixed
  // formats, and vt becomes the type of that conversion.
  const TVuvDataValue* value = FLiteralConverted ? &FLiteralValue : nullptr;
  if (value == nullptr) {
    try {
      TextToLiteralValue(FColumnNameOrLiteral, code, false, vt, v);
      value = vt != nullptr ? &v : nullptr;
    } catch (const Exception&) {
      // A text that cannot be converted gives an empty result here and no error, after the partial
      // value is released.
      if (vt != nullptr) vt->DoneValue(v);
      return String();
    }
  }
  String text;
  if (value == nullptr || vt == nullptr) {
    text = String();
  } else if (vt->IsNull(*value)) {
    text = u"<null>";
  } else if (vt->IsIntegerKind() && code != ctBoolean) {
    text = rtl::fromUtf8(std::to_string(vt->GetInteger(*value)));
  } else {
    switch (code) {
      case ctFloat: text = FloatToInvariantStr(vt->GetDouble(*value)); break;
      case ctBoolean: text = vt->GetInteger(*value) != 0 ? u"True" : u"False"; break;
      case ctDate: text = PackedDateToDotText(vt->GetDate(*value)); break;
      case ctTime: text = MsToFixedText(static_cast<std::int32_t>(TicksToMs(vt->GetTime(*value))), 3); break;
      // Date and time are joined by an underscore, the time with three decimals, so that the stamp
      // is one word without a space.
      case ctTimeStamp: {
        const TVuvTimeStamp s = vt->GetTimeStamp(*value);
        text = PackedDateToDotText(s.Date) + u"_" + MsToFixedText(s.Time, 3);
        break;
      }
      case ctEnum: text = vt->GetWideString(*value); break;
      default: text = String(); break;
    }
  }
  // Only the temporary value is released. The factor's own value, used when the literal was
  // converted, still belongs to the factor.
  if (!FLiteralConverted && vt != nullptr) vt->DoneValue(v);
  return text;
}

String TVuvSimpleFactor::EasyText() const {
  String s = signText(FSign);
  switch (FType) {
    case sftExpression: return s + u"(" + (FExpression ? FExpression->TplText() : String()) + u")";
    case sftFunction: return s + (FSqlFunction ? FSqlFunction->EasyText() : String());
    case sftLiteral: return s + LiteralTplText();
    // A parameter has no template text, not even its sign.
    case sftParameter: return String();
    default: return s + u"${" + FColumnNameOrLiteral + u"}";
  }
}

void TVuvSimpleFactor::CreateCopy(const TVuvFactor& Source) {
  TVuvFactor::CreateCopy(Source);
  // A copy is mostly made of a factor of this very class, told without a cast.
  const auto* f = &typeid(Source) == &typeid(TVuvSimpleFactor) ? static_cast<const TVuvSimpleFactor*>(&Source)
                                                                 : dynamic_cast<const TVuvSimpleFactor*>(&Source);
  // From a factor of another class just the sign and the type have been taken over by the base
  // class.
  if (f == nullptr) return;
  ClearKind();
  FVariables = f->FVariables;
  FType = f->FType;
  FColumnNameOrLiteral = f->FColumnNameOrLiteral;
  FLiteralSize = f->FLiteralSize;
  FLiteralColumnType = f->FLiteralColumnType;
  FDataType = f->FDataType;
  // The value is copied through its type, so that the two literals do not share content that both
  // would release.
  if (f->FLiteralConverted && f->FDataType != nullptr) {
    f->FDataType->Assign(FLiteralValue, f->FLiteralValue, f->FDataType);
    FLiteralConverted = true;
  }
  FParameterName = f->FParameterName;
  // Child trees are cloned, whereas the variable and the accessor below are shared. The copy
  // therefore reads the same records and the same parameter values as its source.
  if (f->FExpression) FExpression = f->FExpression->Clone();
  if (f->FSqlFunction) FSqlFunction = f->FSqlFunction->Clone();
  FVariable = f->FVariable;
  FAccessor = f->FAccessor;
  FRltnPos = f->FRltnPos;
  FFieldNo = f->FFieldNo;
  FColumnPosition = f->FColumnPosition;
  FCopyStored = f->FCopyStored;
  FRefAccessor = f->FRefAccessor;
  FRefFieldNo = f->FRefFieldNo;
}

std::unique_ptr<TVuvFactor> TVuvSimpleFactor::Clone() const {
  auto f = std::make_unique<TVuvSimpleFactor>();
  f->CreateCopy(*this);
  return f;
}

void TVuvSimpleFactor::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FExpression) FExpression->TraverseDepthFirst(Visitor);
  if (FSqlFunction) FSqlFunction->TraverseDepthFirst(Visitor);
}

// Compares what was written: sign, kind, names and child trees. Types and bindings play no part,
// so the answer is the same before and after preparation as long as the names are kept.
bool TVuvSimpleFactor::IsSyntacticallyEqual(const TVuvFactor* Factor) const {
  const auto* f = dynamic_cast<const TVuvSimpleFactor*>(Factor);
  if (f == nullptr || f->FSign != FSign || f->FType != FType) return false;
  if (!query::sameName(f->FColumnNameOrLiteral, FColumnNameOrLiteral)) return false;
  if (!query::sameName(f->FParameterName, FParameterName)) return false;
  if (static_cast<bool>(f->FExpression) != static_cast<bool>(FExpression)) return false;
  if (FExpression && !FExpression->IsSyntacticallyEqual(f->FExpression.get())) return false;
  if (static_cast<bool>(f->FSqlFunction) != static_cast<bool>(FSqlFunction)) return false;
  if (FSqlFunction && !FSqlFunction->IsSyntacticallyEqual(f->FSqlFunction.get())) return false;
  return true;
}

void TVuvSimpleFactor::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FExpression) FExpression->ReplaceAlias(Alias, InternalName);
  if (FSqlFunction) FSqlFunction->ReplaceAlias(Alias, InternalName);
  // Only columns are renamed. An outer reference keeps its name, as it belongs to a query further
  // out.
  if (FType != sftColumn || Alias.empty()) return;
  // The name's first characters are compared with "Alias." under the collation of names; the
  // prefix is made on the stack (a long alias on the heap) and the name is not cut.
  const std::size_t n = Alias.size() + 1;
  // The name must be longer than the alias and its dot, else no column name would be left after
  // them.
  if (FColumnNameOrLiteral.size() <= n) return;
  // Under the built-in collation a character below 128 reads as one mapped character of its
  // own and the first characters are compared first: a name whose first character maps
  // otherwise than the alias's does not begin with it, and is passed over without the
  // comparison (most names of a statement with several tables).
  const auto mapped = [](char16_t c) -> unsigned { return c >= u'a' && c <= u'z' ? c - 32u : c == u'^' ? u' ' : c; };
  if (FColumnNameOrLiteral[0] < 128 && Alias[0] < 128 && mapped(FColumnNameOrLiteral[0]) != mapped(Alias[0])) return;
  // A name that begins with the very characters of the alias and a dot begins with it under
  // any collation: most names are written as their alias is (and an internal name is put in
  // as it is), and are renamed without the comparison.
  if (FColumnNameOrLiteral[n - 1] == u'.' &&
      std::memcmp(FColumnNameOrLiteral.data(), Alias.data(), Alias.size() * sizeof(char16_t)) == 0) {
    // The n - 1 characters before the dot are exchanged. With the alias K and the internal name
    // AliasForKunde1, "K.Name" becomes "AliasForKunde1.Name".
    FColumnNameOrLiteral.replace(0, n - 1, InternalName);
    return;
  }
  char16_t buffer[64];
  String heap;
  char16_t* prefix = buffer;
  // The count includes the dot, so aliases of up to 63 characters fit into the buffer.
  if (n > std::size(buffer)) {
    heap.resize(n);
    prefix = heap.data();
  }
  std::copy(Alias.begin(), Alias.end(), prefix);
  prefix[n - 1] = u'.';
  // The qualifier is replaced in place (the dot and the column name stay): no pieces copied.
  if (CollateCompareW(FColumnNameOrLiteral.data(), static_cast<int>(n), prefix, static_cast<int>(n), 0) == 0)
    FColumnNameOrLiteral.replace(0, n - 1, InternalName);
}

// Tells a literal or parameter what it is compared with or assigned to, so that it can take that
// side's type. The other side must be prepared already, because its accessor or type is read here,
// and this factor's own Prepare must follow.
void TVuvSimpleFactor::SetReferenceExpression(TVuvExpression* Expression) {
  if (FType != sftLiteral && FType != sftParameter) return;
  if (Expression == nullptr) return;
  TVuvSimpleFactor* bare = nullptr;
  // The other side counts as a column only if it is nothing but one simple factor: no sum, no
  // product, no function around it.
  if (Expression->Expression() == nullptr && Expression->Term() != nullptr && Expression->Term()->Term() == nullptr)
    if (TVuvFactor* f = Expression->Term()->Factor(); f != nullptr && &typeid(*f) == &typeid(TVuvSimpleFactor))
      bare = static_cast<TVuvSimpleFactor*>(f);  // the class is final: its own type information tells
  if (bare != nullptr && bare->FType == sftColumn) {
    // Only the column is noted. Prepare looks up its type and converts the literal or retypes the
    // variable then.
    FRefAccessor = bare->FAccessor;
    FRefFieldNo = bare->FFieldNo;
    return;
  }
  if (FType == sftParameter) {
    TVuvSqlVariable* v = FVariables != nullptr ? FVariables->FindVariable(FParameterName) : nullptr;
    // A parameter may always be null: it takes the nullable kind of the expression's type (of
    // COUNT's, say, which is never null), else a null set to it would read as 0.
    if (v != nullptr && Expression->DataType() != nullptr) v->Retype(Expression->DataType()->GetNullableType(true));
  } else if (FDataType == nullptr) {
    // A literal that already has a type keeps it; the calculation then combines the two types.
    FDataType = Expression->DataType();
  }
}

void TVuvSimpleFactor::ConvertColumnsToOuterRefs() {
  if (FExpression) FExpression->ConvertColumnsToOuterRefs();
  if (FSqlFunction) FSqlFunction->ConvertColumnsToOuterRefs();
  if (FType == sftColumn) {
    // The name is kept and no variable is set. The next Prepare sees an outer reference without a
    // variable and resolves it through the callback. The accessor is dropped so that the factor no
    // longer reads the record.
    FType = sftOuterReference;
    FAccessor = nullptr;
    FColumnPosition = -1;
    FCopyStored = false;
  }
}

void TVuvSimpleFactor::ResolveOuterReference(const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TVuvSqlVariable* variable = nullptr;
  // All three must hold: there is a callback, it accepts the name, and it supplies a variable.
  // Otherwise the name is unknown in this query and in those around it.
  if (OuterReferenceCallback && OuterReferenceCallback(FColumnNameOrLiteral, variable) && variable != nullptr) {
    FVariable = variable;
    FDataType = variable->FDataType;
    // The name is cleared after the callback has used it; from here on the variable's own name
    // appears in texts and errors.
    FColumnNameOrLiteral.clear();
    FType = sftOuterReference;
    FAccessor = nullptr;
    FColumnPosition = -1;
    FCopyStored = false;
    return;
  }
  throw EVuvEngine(engine::errUnknownIdentifier, FColumnNameOrLiteral);
}

// Binds the factor to its source and finds its type, by kind. It may run more than once: converted
// literals are left alone, while columns and parameters are looked up again.
void TVuvSimpleFactor::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  switch (FType) {
    case sftFunction:
      FSqlFunction->Prepare(Context, Options, OuterReferenceCallback);
      FDataType = FSqlFunction->DataType();
      break;
    case sftExpression:
      FExpression->Prepare(Context, Options, OuterReferenceCallback);
      FDataType = FExpression->DataType();
      break;
    case sftLiteral: {
      // This also preserves a type that ChangeType or an earlier preparation has given the
      // literal.
      if (FLiteralConverted) break;
      const bool local = PrepareOptionIn(Options, tpoLocalFormats);
      if (FLiteralColumnType == ctNull || (FDataType != nullptr && FDataType->ColumnType() == ctNull)) {
        FDataType = TVuvDataType::GetNullType(kNewestLevel);
        FDataType->SetNull(FLiteralValue);
        FLiteralConverted = true;
        break;
      }
      // The literal is compared with a column, so it is converted to the column's type once here
      // and not for each row. If the type codes agree already, the conversion at the end of this
      // case uses the literal's own type.
      if (FRefAccessor != nullptr) {
        const TVuvDataType* columnType = TVuvDataType::GetVariableType(FRefAccessor->GetDataType(FRefFieldNo));
        if (FDataType == nullptr || FDataType->ColumnType() != columnType->ColumnType()) {
          const bool number = query::isIntegerCode(FLiteralColumnType) || FLiteralColumnType == ctFloat;
          // Only an unquoted number before a numeric column has a second chance. For an integer
          // column and the literal 2.5 the first conversion raises an error and the literal
          // becomes a float; a quoted text that is no number lets the error through.
          if (number && (columnType->IsNumericKind())) {
            // A number written without quotes takes the column's type only when it converts to
            // it; a fraction or an out-of-range value keeps its own type.
            try {
              ConvertLiteral(columnType, local);
            } catch (const EVuvEngine&) {
              ConvertLiteral(plainLiteralType(FLiteralColumnType, FColumnNameOrLiteral), local);
            }
          } else {
            ConvertLiteral(columnType, local);
          }
          break;
        }
      }
      // A literal without a type is converted by its written kind, as ConvertLiteral does for a
      // null target.
      ConvertLiteral(FDataType, local);
      break;
    }
    case sftColumn: {
      TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
      TVuvRltnIdx rltnIdx = 0;
      std::int16_t fieldNo = 0;
      const bool caseSensitive = set != nullptr && set->Catalog() != nullptr && set->Catalog()->Services() != nullptr &&
                                 set->Catalog()->Services()->FCaseSensitive;
      // A plain name is a column of the set's primary relation when that has one of the name,
      // so that a filter or calculation of one table never binds another open table's column.
      TVuvAccessor* primary = set != nullptr ? set->PrimaryAccessor() : nullptr;
      const bool plain = FColumnNameOrLiteral.find(u'.') == String::npos;
      if (primary != nullptr && plain) {
        // FindColumn answers a field number above 0 when it finds the name. Otherwise rltnIdx
        // stays 0 and all open relations are searched below.
        fieldNo = primary->Relation()->FindColumn(FColumnNameOrLiteral, caseSensitive);
        if (fieldNo > 0) rltnIdx = primary->RltnIdx();
      }
      // The search over the set is skipped when the primary relation had the column. A hit also
      // needs an accessor for the relation, else the name is tried as an outer reference.
      if (set != nullptr &&
          (rltnIdx > 0 || set->FindField(FColumnNameOrLiteral, false, caseSensitive, rltnIdx, fieldNo)) &&
          set->GetAccessor(rltnIdx) != nullptr) {
        FAccessor = set->GetAccessor(rltnIdx);
        FRltnPos = static_cast<std::int16_t>(set->RltnPosFromRltnIdx(rltnIdx));
        FFieldNo = fieldNo;
        FDataType = TVuvDataType::GetVariableType(FAccessor->GetDataType(fieldNo));
        const TVuvColumnDef* def = FAccessor->Relation()->GetColumnDef(fieldNo);
        const std::int16_t code = def->DataType->ColumnType();
        const bool longValue = code == ctMemo || code == ctBlob || code == ctWideMemo || code == ctRelation;
        // The direct position is used only if the stored type and the value type are the same
        // object and the value lies in the record itself. Memo, blob and relation columns go
        // through the accessor.
        FColumnPosition = def->DataType == FDataType && !longValue ? def->Position : -1;
        FCopyStored = FColumnPosition >= 0 && query::storedIsValue(FDataType);
      } else {
        // A name that none of the open relations has may belong to an enclosing query. This is how
        // a subquery gets at the outer row, and an inner column of the same name takes precedence.
        ResolveOuterReference(OuterReferenceCallback);
      }
      break;
    }
    case sftParameter: {
      if (FVariables == nullptr) throw EVuvEngine(engine::errUnknownIdentifier, FParameterName);
      TVuvSqlVariable* v = FVariables->FindVariable(FParameterName);
      if (v == nullptr) {
        // The first use of a parameter creates its variable, still without a type. The list takes
        // over the object, so the pointer is fetched again by name.
        FVariables->AddVariable(std::make_unique<TVuvSqlVariable>(FParameterName, nullptr));
        v = FVariables->FindVariable(FParameterName);
      }
      FVariable = v;
      if (FRefAccessor != nullptr) {
        const TVuvDataType* columnType = TVuvDataType::GetVariableType(FRefAccessor->GetDataType(FRefFieldNo));
        // The parameter takes the type of the column it is compared with. A variable that has this
        // type already is left alone, so a repeated preparation does not disturb it.
        if (v->FDataType != columnType) v->Retype(columnType);
      }
      if (v->FDataType != nullptr) FDataType = v->FDataType;
      break;
    }
    case sftOuterReference:
      // A factor that ConvertColumnsToOuterRefs has changed has no variable yet. A resolved one
      // only takes over the variable's type again, which may have changed.
      if (FVariable == nullptr) ResolveOuterReference(OuterReferenceCallback);
      else FDataType = FVariable->FDataType;
      break;
    default: break;
  }
}

void TVuvSimpleFactor::ResetAggregations() {
  if (FSqlFunction) FSqlFunction->ResetAggregations();
  if (FExpression) FExpression->ResetAggregations();
}

void TVuvSimpleFactor::CalcAggregations() {
  if (FSqlFunction) FSqlFunction->CalcAggregations();
  if (FExpression) FExpression->CalcAggregations();
}

// ---- Terms ----------------------------------------------------------------------------------

TVuvTerm::TVuvTerm() { TVuvDataType::InitValue(FValue); }

TVuvTerm::~TVuvTerm() {
  FreeSteps();
  query::finishValue(FValue, FValueType);
}

// The step values must be released under their types before the vector is cleared, because
// clearing it does not release their content.
void TVuvTerm::FreeSteps() {
  for (Step& s : FSteps) query::finishValue(s.Value, s.Type);
  FSteps.clear();
}

std::unique_ptr<TVuvTerm> TVuvTerm::CreateSimple(std::unique_ptr<TVuvFactor> Factor) {
  auto t = std::make_unique<TVuvTerm>();
  t->FFactor = std::move(Factor);
  return t;
}

std::unique_ptr<TVuvTerm> TVuvTerm::Create(std::unique_ptr<TVuvFactor> Factor, TVuvDataBinaryOperator Op,
                                           std::unique_ptr<TVuvTerm> Rest) {
  auto t = CreateSimple(std::move(Factor));
  t->SetTerm(std::move(Rest), Op);
  return t;
}

void TVuvTerm::SetFactor(std::unique_ptr<TVuvFactor> Value) { FFactor = std::move(Value); }

// The operator stands between this node's factor and the rest. Without a rest it is set back to
// multiplication, so that IsSyntacticallyEqual does not trip over an operator that joins nothing.
void TVuvTerm::SetTerm(std::unique_ptr<TVuvTerm> Value, TVuvDataBinaryOperator Op) {
  FTerm = std::move(Value);
  FOperator = FTerm ? Op : dboMultiply;
}

// The term is incomplete afterwards: Prepare and Calculate use the factor without a test, so a new
// one must be set first.
std::unique_ptr<TVuvFactor> TVuvTerm::DetachFactor() { return std::move(FFactor); }

std::unique_ptr<TVuvTerm> TVuvTerm::DetachTerm() {
  FOperator = dboMultiply;
  return std::move(FTerm);
}

bool TVuvTerm::IsAggregated() const {
  return (FFactor && FFactor->IsAggregated()) || (FTerm && FTerm->IsAggregated());
}
bool TVuvTerm::IsColumnName() const { return !FTerm && FFactor && FFactor->IsColumnName(); }
// An absent part does not count against being constant; an empty term is constant.
bool TVuvTerm::IsConstant() const { return (!FFactor || FFactor->IsConstant()) && (!FTerm || FTerm->IsConstant()); }
bool TVuvTerm::IsLiteral() const { return !FTerm && FFactor && FFactor->IsLiteral(); }
String TVuvTerm::InvolvedTables() const {
  return query::mergeTableLists(FFactor ? FFactor->InvolvedTables() : String(),
                                FTerm ? FTerm->InvolvedTables() : String());
}
String TVuvTerm::LiteralValue() const { return IsLiteral() ? FFactor->LiteralValue() : String(); }
AnsiString TVuvTerm::LiteralValueAnsi() const { return IsLiteral() ? FFactor->LiteralValueAnsi() : AnsiString(); }

namespace {

// The two word operators carry spaces of their own, since they would otherwise run into the names
// beside them.
const char16_t* termOperatorSql(TVuvDataBinaryOperator Op) {
  switch (Op) {
    case dboMultiply: return u"*";
    case dboDivide: return u"/";
    case dboDiv: return u" DIV ";
    case dboMod: return u" MOD ";
    default: return u" ? ";
  }
}

const char16_t* termOperatorTpl(TVuvDataBinaryOperator Op) {
  switch (Op) {
    case dboMultiply: return u" * ";
    case dboDivide: return u" / ";
    case dboDiv: return u" div ";
    case dboMod: return u" mod ";
    default: return u" ? ";
  }
}

}  // namespace

// The texts of a chain are appended element by element, so that a long chain is neither a
// deep recursion nor a copy of the rest's text per element.
String TVuvTerm::SqlText() const {
  String s;
  for (const TVuvTerm* n = this; n != nullptr; n = n->FTerm.get()) {
    if (n->FFactor) s += n->FFactor->SqlText();
    if (n->FTerm) s += termOperatorSql(n->FOperator);
  }
  return s;
}

String TVuvTerm::EasyText() const {
  String s;
  for (const TVuvTerm* n = this; n != nullptr; n = n->FTerm.get()) {
    if (n->FFactor) s += n->FFactor->EasyText();
    if (n->FTerm) s += termOperatorTpl(n->FOperator);
  }
  return s;
}

void TVuvTerm::CreateCopy(const TVuvTerm& Source) {
  FFactor = Source.FFactor ? Source.FFactor->Clone() : nullptr;
  FTerm = Source.FTerm ? Source.FTerm->Clone() : nullptr;
  FOperator = Source.FOperator;
  FDataType = Source.FDataType;
  FreeSteps();
  // Of the steps just the types are taken over, each with a fresh value. Copied values would share
  // content that both terms release in the end.
  for (const Step& s : Source.FSteps) {
    FSteps.emplace_back();
    TVuvDataType::InitValue(FSteps.back().Value);
    FSteps.back().Type = s.Type;
  }
  query::retypeValue(FValue, FValueType, Source.FValueType);
}

std::unique_ptr<TVuvTerm> TVuvTerm::Clone() const {
  auto t = std::make_unique<TVuvTerm>();
  t->CreateCopy(*this);
  return t;
}

// The chains must agree element by element and in order, so a * b does not equal b * a. A term
// without a factor equals nothing, not even another such term.
bool TVuvTerm::IsSyntacticallyEqual(const TVuvTerm* Term) const {
  if (Term == nullptr || Term->FOperator != FOperator) return false;
  if (!FFactor || !Term->FFactor || !FFactor->IsSyntacticallyEqual(Term->FFactor.get())) return false;
  if (static_cast<bool>(FTerm) != static_cast<bool>(Term->FTerm)) return false;
  return !FTerm || FTerm->IsSyntacticallyEqual(Term->FTerm.get());
}

void TVuvTerm::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FFactor) FFactor->ReplaceAlias(Alias, InternalName);
  if (FTerm) FTerm->ReplaceAlias(Alias, InternalName);
}

void TVuvTerm::ConvertColumnsToOuterRefs() {
  if (FFactor) FFactor->ConvertColumnsToOuterRefs();
  if (FTerm) FTerm->ConvertColumnsToOuterRefs();
}

void TVuvTerm::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FFactor) FFactor->TraverseDepthFirst(Visitor);
  if (FTerm) FTerm->TraverseDepthFirst(Visitor);
}

void TVuvTerm::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FFactor->Prepare(Context, Options, OuterReferenceCallback);
  // The later elements are prepared here one by one: only the chain's first node is calculated
  // (over the whole chain), so they keep no steps and no type of their own. Preparing each as
  // a chain would make a step list per element, the chain's length squared in all.
  for (TVuvTerm* n = FTerm.get(); n != nullptr; n = n->FTerm.get()) {
    n->FFactor->Prepare(Context, Options, OuterReferenceCallback);
    n->FreeSteps();
    // Each element's scratch value gets the type of its factor, which Calculate later passes on as
    // the type of the right operand.
    query::retypeValue(n->FValue, n->FValueType, n->FFactor->DataType());
    n->FDataType = nullptr;
  }
  FreeSteps();
  const TVuvDataType* type = FFactor->DataType();
  query::retypeValue(FValue, FValueType, type);
  if (FTerm && type != nullptr) {
    // The chain is computed from left to right: each step combines the value so far with the
    // next element by the operator in front of that element.
    const TVuvTerm* prev = this;
    for (const TVuvTerm* n = FTerm.get(); n != nullptr; prev = n, n = n->FTerm.get()) {
      const TVuvDataType* next = n->FFactor->DataType();
      // One untyped element, such as a parameter without a type, leaves the whole chain untyped.
      // The steps are then incomplete, and the term must be prepared again before it can be
      // calculated.
      if (next == nullptr) {
        type = nullptr;
        break;
      }
      // The operator belongs to the node before the element. For a * b / c the first step has the
      // type of a * b and the second the type of that result divided by c: two steps for three
      // elements.
      const TVuvDataType* r = TVuvDataType::GetResultDataType(prev->FOperator, type, next);
      if (r == nullptr) throw EVuvEngine(engine::errTypeMismatch, type->SqlName() + u"->" + next->SqlName());
      type = r;
      FSteps.emplace_back();
      TVuvDataType::InitValue(FSteps.back().Value);
      FSteps.back().Type = r;
    }
  } else if (FTerm) {
    type = nullptr;
  }
  FDataType = type;
}

void TVuvTerm::ResetAggregations() {
  if (FFactor) FFactor->ResetAggregations();
  if (FTerm) FTerm->ResetAggregations();
}

void TVuvTerm::CalcAggregations() {
  if (FFactor) FFactor->CalcAggregations();
  if (FTerm) FTerm->CalcAggregations();
}

void TVuvTerm::Calculate(TVuvDataValue& CalcResult) {
  TVuvRltnIdxSet set{};
  Calculate(CalcResult, set);
}

void TVuvTerm::Calculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  // A single factor writes straight into the caller's value, without scratch values or steps.
  if (!FTerm) {
    FFactor->DoCalculate(CalcResult, RltnIdxs);
    return;
  }
  // Intermediate results live in the nodes themselves and are overwritten by each calculation. One
  // term must therefore not be calculated by two threads at once.
  FFactor->DoCalculate(FValue, RltnIdxs);
  const TVuvDataValue* acc = &FValue;
  const TVuvDataType* accType = FValueType;
  const TVuvTerm* prev = this;
  std::size_t i = 0;
  for (TVuvTerm* n = FTerm.get(); n != nullptr; prev = n, n = n->FTerm.get(), ++i) {
    n->FFactor->DoCalculate(n->FValue, RltnIdxs);
    Step& step = FSteps[i];
    // The last step writes into the caller's value, the earlier ones into their own. For 12 / 4 *
    // 3, FValue holds 12, the first step holds 3, and 9 goes to CalcResult.
    TVuvDataValue& out = n->FTerm ? step.Value : CalcResult;
    TVuvDataType::Calculate(prev->FOperator, *acc, n->FValue, out, accType, n->FValueType, step.Type);
    query::checkFiniteStep(out, step.Type);
    // The result is passed on by its address. That works because FSteps does not grow during the
    // calculation.
    acc = &out;
    accType = step.Type;
  }
}

// ---- Expressions ----------------------------------------------------------------------------

TVuvExpression::TVuvExpression() {
  TVuvDataType::InitValue(FIntermediateValue);
  TVuvDataType::InitValue(ResultValue);
}

TVuvExpression::~TVuvExpression() {
  FreeSteps();
  query::finishValue(FIntermediateValue, FIntermediateType);
  query::finishValue(ResultValue, FResultValueType);
}

void TVuvExpression::FreeSteps() {
  for (Step& s : FSteps) query::finishValue(s.Value, s.Type);
  FSteps.clear();
}

std::unique_ptr<TVuvExpression> TVuvExpression::CreateSimple(std::unique_ptr<TVuvTerm> Term) {
  auto e = std::make_unique<TVuvExpression>();
  e->FTerm = std::move(Term);
  return e;
}

std::unique_ptr<TVuvExpression> TVuvExpression::Create(std::unique_ptr<TVuvTerm> Term, TVuvDataBinaryOperator Op,
                                                       std::unique_ptr<TVuvExpression> Rest) {
  auto e = CreateSimple(std::move(Term));
  e->SetExpression(std::move(Rest), Op);
  return e;
}

std::unique_ptr<TVuvExpression> TVuvExpression::CreateFactor(std::unique_ptr<TVuvFactor> Factor) {
  return CreateSimple(TVuvTerm::CreateSimple(std::move(Factor)));
}

std::unique_ptr<TVuvExpression> TVuvExpression::CreateLiteral(const String& Literal, std::int8_t ColumnType) {
  return CreateFactor(TVuvSimpleFactor::CreateLiteral(Literal, ColumnType));
}

std::unique_ptr<TVuvExpression> TVuvExpression::CreateLiteral(const TVuvDataValue& DataValue,
                                                              const TVuvDataType* DataType) {
  return CreateFactor(TVuvSimpleFactor::CreateLiteral(DataValue, DataType));
}

// Builds the literal for an argument that the call left out. A code without a type gives a NULL
// literal.
std::unique_ptr<TVuvExpression> TVuvExpression::CreateDefaultValue(std::int16_t ColumnType) {
  const TVuvDataType* t = TVuvDataType::GetRezivUZDataType(ColumnType);
  if (t == nullptr) return CreateLiteral(u"NULL", ctNull);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  t->GetDefault(v);
  auto e = CreateLiteral(v, t);
  // The literal has made its own copy, so the local value is released here.
  t->DoneValue(v);
  return e;
}

// Turns plus into minus, and whatever else is set into plus. It is needed because the stored chain
// nests to the right: a - b + c is held as a - (b - c).
void TVuvExpression::InvertOperation() { FOperator = FOperator == dboPlus ? dboMinus : dboPlus; }

void TVuvExpression::SetTerm(std::unique_ptr<TVuvTerm> Value) { FTerm = std::move(Value); }

void TVuvExpression::SetExpression(std::unique_ptr<TVuvExpression> Value, TVuvDataBinaryOperator Op) {
  FExpression = std::move(Value);
  FOperator = FExpression ? Op : dboPlus;
}

std::unique_ptr<TVuvTerm> TVuvExpression::DetachTerm() { return std::move(FTerm); }

std::unique_ptr<TVuvExpression> TVuvExpression::DetachExpression() {
  FOperator = dboPlus;
  return std::move(FExpression);
}

// Gives the factor only when the expression consists of nothing else. The sign is not looked at,
// so -x also answers its factor.
TVuvSimpleFactor* TVuvExpression::BareFactor() const {
  if (FExpression || !FTerm || FTerm->Term() != nullptr) return nullptr;
  // Asked for every assigned value and every side of a comparison: the exact class is
  // compared, which costs less than a cast that searches the class tree.
  TVuvFactor* f = FTerm->Factor();
  return f != nullptr && typeid(*f) == typeid(TVuvSimpleFactor) ? static_cast<TVuvSimpleFactor*>(f) : nullptr;
}

bool TVuvExpression::IsAggregated() const {
  return (FTerm && FTerm->IsAggregated()) || (FExpression && FExpression->IsAggregated());
}
bool TVuvExpression::IsColumnName() const { return !FExpression && FTerm && FTerm->IsColumnName(); }
bool TVuvExpression::IsConstant() const {
  return (!FTerm || FTerm->IsConstant()) && (!FExpression || FExpression->IsConstant());
}
bool TVuvExpression::IsLiteral() const { return !FExpression && FTerm && FTerm->IsLiteral(); }
String TVuvExpression::InvolvedTables() const {
  return query::mergeTableLists(FTerm ? FTerm->InvolvedTables() : String(),
                                FExpression ? FExpression->InvolvedTables() : String());
}
String TVuvExpression::LiteralValue() const { return IsLiteral() ? FTerm->LiteralValue() : String(); }
AnsiString TVuvExpression::LiteralValueAnsi() const { return IsLiteral() ? FTerm->LiteralValueAnsi() : AnsiString(); }

String TVuvExpression::SqlText() const {
  // The chain as written, flat: an element's written operator is the product of the stored
  // operators before it, which the parser turns back into the same stored chain. (Wrapping
  // each rest in parentheses would read back as a parenthesised factor and grow the text by
  // one pair on every round trip.)
  String s = FTerm ? FTerm->SqlText() : String();
  // The sign flips at each stored minus. For the stored a - (b - c) the first minus writes " - b"
  // and the second turns the sign back, giving a - b + c.
  bool negative = false;
  for (const TVuvExpression* node = this; node->FExpression; node = node->FExpression.get()) {
    negative ^= node->FOperator == dboMinus;
    s += negative ? u" - " : u" + ";
    if (node->FExpression->FTerm) s += node->FExpression->FTerm->SqlText();
  }
  return s;
}

// This form shows the stored nesting and does not flatten it: the same chain reads a - (b - (c)).
String TVuvExpression::TplText() const {
  String s = FTerm ? FTerm->EasyText() : String();
  if (FExpression) s += (FOperator == dboMinus ? u" - (" : u" + (") + FExpression->TplText() + u")";
  return s;
}

void TVuvExpression::CreateCopy(const TVuvExpression& Source) {
  FCatalog = Source.FCatalog;
  FTerm = Source.FTerm ? Source.FTerm->Clone() : nullptr;
  FExpression = Source.FExpression ? Source.FExpression->Clone() : nullptr;
  FOperator = Source.FOperator;
  FDataType = Source.FDataType;
  FreeSteps();
  for (const Step& s : Source.FSteps) {
    FSteps.emplace_back();
    TVuvDataType::InitValue(FSteps.back().Value);
    FSteps.back().Type = s.Type;
  }
  // The scratch and result values take over the type and not the content, so the copy starts
  // without a result.
  query::retypeValue(FIntermediateValue, FIntermediateType, Source.FIntermediateType);
  query::retypeValue(ResultValue, FResultValueType, Source.FResultValueType);
}

std::unique_ptr<TVuvExpression> TVuvExpression::Clone() const {
  auto e = std::make_unique<TVuvExpression>();
  e->CreateCopy(*this);
  return e;
}

bool TVuvExpression::IsSyntacticallyEqual(const TVuvExpression* Expression) const {
  if (Expression == nullptr || Expression->FOperator != FOperator) return false;
  if (!FTerm || !Expression->FTerm || !FTerm->IsSyntacticallyEqual(Expression->FTerm.get())) return false;
  if (static_cast<bool>(FExpression) != static_cast<bool>(Expression->FExpression)) return false;
  // The stored chains are compared, so the operators have to match in their stored form and the
  // elements in their order.
  return !FExpression || FExpression->IsSyntacticallyEqual(Expression->FExpression.get());
}

void TVuvExpression::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FTerm) FTerm->ReplaceAlias(Alias, InternalName);
  if (FExpression) FExpression->ReplaceAlias(Alias, InternalName);
}

void TVuvExpression::ConvertColumnsToOuterRefs() {
  if (FTerm) FTerm->ConvertColumnsToOuterRefs();
  if (FExpression) FExpression->ConvertColumnsToOuterRefs();
}

void TVuvExpression::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FTerm) FTerm->TraverseDepthFirst(Visitor);
  if (FExpression) FExpression->TraverseDepthFirst(Visitor);
}

void TVuvExpression::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
  FCatalog = set != nullptr ? set->Catalog() : nullptr;
  FTerm->Prepare(Context, Options, OuterReferenceCallback);
  // The later elements are prepared here one by one: only the chain's first node is calculated
  // (over the whole chain), so they keep no steps and no type of their own. Preparing each as
  // a chain would make a step list per element, the chain's length squared in all.
  for (TVuvExpression* n = FExpression.get(); n != nullptr; n = n->FExpression.get()) {
    n->FCatalog = FCatalog;
    n->FTerm->Prepare(Context, Options, OuterReferenceCallback);
    n->FreeSteps();
    query::retypeValue(n->FIntermediateValue, n->FIntermediateType, n->FTerm->DataType());
    n->FDataType = nullptr;
    // A later element delivers no result of its own, so its ResultValue is emptied and left
    // without a type.
    query::retypeValue(n->ResultValue, n->FResultValueType, nullptr);
  }
  FreeSteps();
  const TVuvDataType* type = FTerm->DataType();
  query::retypeValue(FIntermediateValue, FIntermediateType, type);
  if (FExpression && type != nullptr) {
    // Left to right: an element is added or subtracted by the product of the stored operators
    // before it (the stored chain holds a - b - c as a - (b + c)).
    bool minus = false;
    const TVuvExpression* prev = this;
    for (const TVuvExpression* n = FExpression.get(); n != nullptr; prev = n, n = n->FExpression.get()) {
      const TVuvDataType* next = n->FTerm->DataType();
      // As in a term, one untyped element makes the whole sum untyped. TVuvFunction::Prepare
      // reacts to that by suggesting a type and preparing again.
      if (next == nullptr) {
        type = nullptr;
        break;
      }
      if (prev->FOperator == dboMinus) minus = !minus;
      // The type is asked for with the effective operator, the same one that Calculate will use.
      // Both loops must flip the sign in the same way, else the step types would not fit the
      // steps.
      const TVuvDataType* r = TVuvDataType::GetResultDataType(minus ? dboMinus : dboPlus, type, next);
      if (r == nullptr) throw EVuvEngine(engine::errTypeMismatch, type->SqlName() + u"->" + next->SqlName());
      type = r;
      FSteps.emplace_back();
      TVuvDataType::InitValue(FSteps.back().Value);
      FSteps.back().Type = r;
    }
  } else if (FExpression) {
    type = nullptr;
  }
  FDataType = type;
  // ResultValue is ready for a result of the final type; TRezivUzFunction hands its address on as
  // an argument.
  query::retypeValue(ResultValue, FResultValueType, type);
}

void TVuvExpression::ResetAggregations() {
  if (FTerm) FTerm->ResetAggregations();
  if (FExpression) FExpression->ResetAggregations();
}

void TVuvExpression::CalcAggregations() {
  if (FTerm) FTerm->CalcAggregations();
  if (FExpression) FExpression->CalcAggregations();
}

void TVuvExpression::RaiseOutOfRange() const { throw EVuvEngine(engine::errValueOutOfRange, SqlText()); }

// Does the same test as checkFiniteStep but raises the engine error directly, as it runs after the
// block that translates the platform's overflow.
void TVuvExpression::CheckFinite(const TVuvDataValue& Value, const TVuvDataType* Type) const {
  if (Type->ColumnType() != ctFloat || Type->IsNull(Value)) return;
  if (!std::isfinite(Type->GetDouble(Value))) RaiseOutOfRange();
}

void TVuvExpression::Calculate(TVuvDataValue& CalcResult) {
  TVuvRltnIdxSet set{};
  Calculate(CalcResult, set);
}

// Computes the sum from left to right and turns an overflow further down into an engine error with
// this expression's text. Prepare must have found a type. The intermediate values lie in the
// nodes, so one expression cannot be calculated twice at the same time.
void TVuvExpression::Calculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  try {
    if (!FExpression) {
      FTerm->Calculate(CalcResult, RltnIdxs);
    } else {
      FTerm->Calculate(FIntermediateValue, RltnIdxs);
      const TVuvDataValue* acc = &FIntermediateValue;
      const TVuvDataType* accType = FIntermediateType;
      bool minus = false;
      const TVuvExpression* prev = this;
      std::size_t i = 0;
      for (TVuvExpression* n = FExpression.get(); n != nullptr; prev = n, n = n->FExpression.get(), ++i) {
        n->FTerm->Calculate(n->FIntermediateValue, RltnIdxs);
        // For 10 - 3 - 2 the stored operators are minus and plus: the sign flips once and stays,
        // giving 7 and then 5. For 10 - 3 + 2 they are minus and minus: the second flips it back,
        // giving 7 and then 9.
        if (prev->FOperator == dboMinus) minus = !minus;
        Step& step = FSteps[i];
        // As in a term, only the last step writes into the caller's value, so CalcResult is not
        // touched by the intermediate sums.
        TVuvDataValue& out = n->FExpression ? step.Value : CalcResult;
        TVuvDataType::Calculate(minus ? dboMinus : dboPlus, *acc, n->FIntermediateValue, out, accType,
                                n->FIntermediateType, step.Type);
        query::checkFiniteStep(out, step.Type);
        acc = &out;
        accType = step.Type;
      }
    }
  } catch (const EOverflow&) {
    // Only the platform's overflow is translated. An engine error from a nested expression passes
    // through and keeps its own, narrower text.
    RaiseOutOfRange();
  }
  // This also covers the single term, which takes no step here and whose float may come straight
  // from a column or function.
  CheckFinite(CalcResult, FDataType);
  // An expression has to deliver something, be it null; a value left empty is reported with the
  // expression's text.
  if (TVuvDataType::IsEmpty(CalcResult)) throw EVuvEngine(engine::errNoValue, SqlText());
}

// ---- Value sets -----------------------------------------------------------------------------

TVuvSqlValueSet::TVuvSqlValueSet() = default;
TVuvSqlValueSet::~TVuvSqlValueSet() = default;

// The former expressions are dropped first, and the new ones are deep copies that can be prepared
// apart from Source's.
void TVuvSqlValueSet::CreateCopy(const TVuvSqlValueSet& Source) {
  FExpressions.clear();
  for (const auto& e : Source.FExpressions) FExpressions.push_back(e->Clone());
}

std::unique_ptr<TVuvSqlValueSet> TVuvSqlValueSet::Clone() const {
  auto s = std::make_unique<TVuvSqlValueSet>();
  s->CreateCopy(*this);
  return s;
}

void TVuvSqlValueSet::AddExpression(std::unique_ptr<TVuvExpression> Expression) {
  FExpressions.push_back(std::move(Expression));
}

// The set stays the owner of the expression it returns.
TVuvExpression* TVuvSqlValueSet::GetExpressions(std::int32_t Index) const {
  if (Index < 0 || Index >= ExpressionCount()) throw EListError(u"List index out of bounds");
  return FExpressions[static_cast<std::size_t>(Index)].get();
}

// The SQL form has the parentheses that IN needs, as in (1, 2, 3); EasyText leaves them to the
// caller. An empty set gives "()".
String TVuvSqlValueSet::SqlText() const {
  String s = u"(";
  for (std::size_t i = 0; i < FExpressions.size(); ++i) {
    if (i > 0) s += u", ";
    s += FExpressions[i]->SqlText();
  }
  return s + u")";
}

String TVuvSqlValueSet::EasyText() const {
  String s;
  for (std::size_t i = 0; i < FExpressions.size(); ++i) {
    if (i > 0) s += u", ";
    s += FExpressions[i]->TplText();
  }
  return s;
}

// The elements are prepared independently, so their types may differ from one another; no common
// type is sought here.
void TVuvSqlValueSet::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  for (auto& e : FExpressions) e->Prepare(Context, Options, OuterReferenceCallback);
}

void TVuvSqlValueSet::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  for (auto& e : FExpressions) e->TraverseDepthFirst(Visitor);
}
