/*
 * Keeps one shared, immutable-by-pointer object for each distinct column type of a process and
 * supplies the default behaviour that concrete types override. The factories search a
 * mutex-guarded list and add what is not there; types named by code, nullability and level alone
 * are then answered from a lock-free table. The class-level Convert, Compare, GetResultDataType
 * and Calculate take two types, ask the first whether it can do the work and turn to the second
 * when it declines. Because equal types are the same object, pointer equality serves as type
 * equality. The null and relation types at the end are concrete types built on this base.
 */
#include "engine/storage/VuvDataTypes.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValueErrors.h"
#include "engine/storage/VuvValues.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Raises a plain Exception with a message, while errors with an engine code go through
// storage::raiseEngine. The noreturn mark lets the value-returning accessors below end in this
// call without a return statement.
[[noreturn]] void raiseText(const char16_t* text) { throw Exception(text); }

// The process-wide list of shared types. Types are created on first use and live until the
// process ends; a mutex keeps two threads from creating the same type twice.
struct SharedTypes {
  // Held for the whole search and the append that may follow, so that no other thread can add the
  // same type between the two.
  std::mutex lock;
  // Held through unique_ptr so that growing the vector moves the pointers and not the types: the
  // raw addresses already handed out stay valid.
  std::vector<std::unique_ptr<TVuvDataType>> list;
};

// The first call creates the list; the language guarantees that a function-local static is
// initialised once even when several threads arrive together.
SharedTypes& sharedTypes() {
  static SharedTypes* types = new SharedTypes();  // never destroyed: types outlive every user
  return *types;
}

// Returns the first type of the list for which match holds, else appends the type made by
// make (which may raise, leaving the list unchanged).
template <typename T, typename Match, typename Make>
const T* findOrAdd(Match match, Make make) {
  // Both match and make run while the lock is held, and std::mutex is not recursive. A type's
  // constructor or a match must therefore not ask for a shared type itself, or the thread would
  // block on its own lock.
  SharedTypes& types = sharedTypes();
  std::lock_guard<std::mutex> guard(types.lock);
  for (const auto& t : types.list) {
    if (auto* typed = dynamic_cast<const T*>(t.get()); typed != nullptr && match(*typed))
      return typed;
  }
  std::unique_ptr<T> created = make();
  // Taken before the move into the list, which leaves created empty.
  const T* result = created.get();
  types.list.push_back(std::move(created));
  return result;
}

// findOrAdd for a match that holds only for types of column type Code (every match below
// but the null type's begins with sameBase of its code): the entries of other codes are
// passed over by their code before any cast (the list holds every length and collation of
// every string type a process met, and table openings ask for theirs per column).
template <typename T, typename Match, typename Make>
const T* findOrAddOfCode(int16_t Code, Match match, Make make) {
  SharedTypes& types = sharedTypes();
  std::lock_guard<std::mutex> guard(types.lock);
  for (const auto& t : types.list) {
    if (t->ColumnType() != Code) continue;
    if (auto* typed = dynamic_cast<const T*>(t.get()); typed != nullptr && match(*typed)) return typed;
  }
  // Reached when no entry of this code matched. If the constructor raises, the guard releases the
  // lock and nothing has been appended.
  std::unique_ptr<T> created = make();
  const T* result = created.get();
  types.list.push_back(std::move(created));
  return result;
}

// The types that a code, a nullability and a level name alone, once found: operators ask for
// their result types on every calculation, and the list's lock and search would cost more than
// the calculation itself. Shared types never go away, so a slot once filled stays right.
constexpr int kQuickCodes = 23;   // codes 0 to 22
constexpr int kQuickLevels = 16;  // levels 0 to 15
// Indexed by code, nullability and level. Static storage starts at zero, so a null slot means that
// no type has been stored there yet, and the caller must then search the list.
std::atomic<const TVuvDataType*> quickTypes[kQuickCodes][2][kQuickLevels];

// Answers null for a key outside the table, which callers take as "search the list instead". Code
// 4, nullable, level 6 gives quickTypes[4][1][6]; the null type's code -1 and a level of 16 give
// no slot.
std::atomic<const TVuvDataType*>* quickSlot(int16_t columnType, bool nullable, int16_t level) {
  if (columnType < 0 || columnType >= kQuickCodes || level < 0 || level >= kQuickLevels) return nullptr;
  return &quickTypes[columnType][nullable ? 1 : 0][level];
}

// The part of a type's identity that the shared types built on it have in common. Level belongs to
// it, so the same column type at levels 4 and 6 is two objects; types with more parameters add
// their own comparisons.
bool sameBase(const TVuvDataType& t, int16_t columnType, bool nullable, int16_t level) {
  return t.ColumnType() == columnType && t.Nullable() == nullable && t.Level() == level;
}

bool isIntegerCode(int16_t c) {
  return c == 2 || c == 4 || c == 5 || c == 9 || c == 10 || c == 16 || c == 20;
}

}  // namespace

// From level 4 on, the record id is the one code that refuses null. Below level 4, ctChar,
// ctString and ctWideString refuse it too: ctString answers false at level 3 and true at level 4.
bool ColumnTypeMayBeNullable(int16_t columnType, int16_t level) {
  if (columnType == ctRecordId) return false;
  if (level >= 4) return true;
  return columnType != ctChar && columnType != ctString && columnType != ctWideString;
}

// The listed codes carry no null byte at any level, even where the column may be null. For other
// codes the answer follows ColumnTypeMayBeNullable, so "nullable" and "has a null byte" are
// separate questions.
bool ColumnTypeHasNullByte(int16_t columnType, int16_t level) {
  switch (columnType) {
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 17:
    case 19:
      return false;
    default:
      return ColumnTypeMayBeNullable(columnType, level);
  }
}

// ---- TVuvDataType: fields and base behaviour -------------------------------------------

TVuvDataType::TVuvDataType(int16_t columnType, bool nullable, int16_t level)
    : FLevel(level), FColumnType(columnType), FNullable(nullable) {}

TVuvDataType::~TVuvDataType() = default;

bool TVuvDataType::IsIntegerKind() const { return isIntegerCode(FColumnType); }
bool TVuvDataType::IsNumericKind() const { return FColumnType == ctFloat || IsIntegerKind(); }
bool TVuvDataType::IsStringKind() const {
  return FColumnType == ctString || FColumnType == ctMemo || FColumnType == ctWideString || FColumnType == ctWideMemo;
}
bool TVuvDataType::IsDateTimeKind() const {
  return FColumnType == ctDate || FColumnType == ctTime || FColumnType == ctTimeStamp;
}

// Compares codes alone: length, scale, collation and level of the type play no part.
bool TVuvDataType::MatchesValueType(const TVuvDataValue& value) const {
  return ValueColumnType(value) == FColumnType;
}

// Answers this object itself when nothing changes, which spares a lookup. Otherwise the virtual
// GetVariant finds the shared type that differs in nullability and keeps the level.
const TVuvDataType* TVuvDataType::GetNullableType(bool nullable) const {
  return nullable == FNullable ? this : GetVariant(nullable, FLevel);
}

const TVuvDataType* TVuvDataType::GetLevelType(int16_t level) const {
  return level == FLevel ? this : GetVariant(FNullable, level);
}

void TVuvDataType::DoneValue(TVuvDataValue& value) const { InitValue(value); }

// How conversions store a null: a nullable type takes it, and a type that is not nullable gets its
// default value instead of an error.
void TVuvDataType::SetNullOrDefault(TVuvDataValue& value) const {
  if (FNullable) SetNull(value);
  else GetDefault(value);
}

void TVuvDataType::RaiseNotNullable() const { storage::raiseEngine(engine::errNullNotAccepted, {SqlName()}); }

// Names the direction of the failed conversion in the error argument, as in "A->B" for source type
// A and target type B.
void TVuvDataType::RaiseTypeMismatch(const TVuvDataType* from, const TVuvDataType* to) const {
  storage::raiseEngine(engine::errTypeMismatch, {from->TplName() + u"->" + to->TplName()});
}

// The typed accessors from here to GetBytes refuse by default; a concrete type overrides those
// that suit its values. Callers thus reach a value through its type without a cast, and an
// unsuitable accessor raises instead of misreading the bytes.
void TVuvDataType::SetInteger(TVuvDataValue&, int64_t) const { raiseText(u"Cannot assign integer."); }
int64_t TVuvDataType::GetInteger(const TVuvDataValue&) const { raiseText(u"Is not an integer."); }
void TVuvDataType::SetDouble(TVuvDataValue&, double) const { raiseText(u"Cannot assign double."); }
// Raises the engine's type mismatch with this type's name, unlike most accessors around it, which
// raise a plain Exception.
double TVuvDataType::GetDouble(const TVuvDataValue&) const {
  storage::raiseEngine(engine::errTypeMismatch, {TplName() + u"->Double"});
}
void TVuvDataType::SetGuid(TVuvDataValue&, const TGUID&) const { raiseText(u"Cannot assign GUID."); }
TGUID TVuvDataType::GetGuid(const TVuvDataValue&) const { raiseText(u"Is not a GUID."); }
void TVuvDataType::SetTime(TVuvDataValue&, int64_t) const { raiseText(u"Cannot assign time."); }
int64_t TVuvDataType::GetTime(const TVuvDataValue&) const { raiseText(u"Is not a time."); }
void TVuvDataType::SetDate(TVuvDataValue&, int32_t) const { raiseText(u"Cannot assign date."); }
int32_t TVuvDataType::GetDate(const TVuvDataValue&) const { raiseText(u"Is not a date."); }
void TVuvDataType::SetTimeStamp(TVuvDataValue&, const TVuvTimeStamp&) const {
  raiseText(u"Cannot assign time stamp.");
}
TVuvTimeStamp TVuvDataType::GetTimeStamp(const TVuvDataValue&) const {
  storage::raiseEngine(engine::errTypeMismatch, {SqlName() + u"->" + u"DateTime"});
}
// Forwards to the overload with pointer and length, so a type that overrides that one serves both
// forms.
void TVuvDataType::SetAnsiString(TVuvDataValue& value, const AnsiString& v) const {
  SetAnsiString(value, v.data(), static_cast<int32_t>(v.size()));
}
void TVuvDataType::SetAnsiString(TVuvDataValue&, const char*, int32_t) const {
  raiseText(u"Cannot assign ANSI string.");
}
void TVuvDataType::SetAnsiStringRef(TVuvDataValue&, const char*) const {
  raiseText(u"Cannot assign ANSI string reference.");
}
AnsiString TVuvDataType::GetAnsiString(const TVuvDataValue&) const {
  raiseText(u"Is not an ANSI string.");
}
const char* TVuvDataType::GetPAnsiChar(const TVuvDataValue&) const {
  raiseText(u"Is not an ANSI string.");
}
// Forwards like SetAnsiString; the length passed on counts UTF-16 units, not bytes.
void TVuvDataType::SetWideString(TVuvDataValue& value, const String& v) const {
  SetWideString(value, v.data(), static_cast<int32_t>(v.size()));
}
void TVuvDataType::SetWideString(TVuvDataValue&, const char16_t*, int32_t) const {
  raiseText(u"Cannot assign Unicode string.");
}
String TVuvDataType::GetWideString(const TVuvDataValue&) const { raiseText(u"Is not a wide string."); }
void TVuvDataType::SetObject(TVuvDataValue&, void*) const { raiseText(u"Cannot assign object."); }
void* TVuvDataType::GetObject(const TVuvDataValue&) const { raiseText(u"Is not a class."); }
void TVuvDataType::SetBytes(TVuvDataValue&, const void*, const void*, int32_t, int32_t) const {
  raiseText(u"Cannot assign bytes.");
}
std::vector<uint8_t> TVuvDataType::GetBytes(const TVuvDataValue&) const {
  raiseText(u"Is not a binary.");
}

// Accepts partners of the same code, although the base CompareTo raises. A type that keeps this
// answer has to override CompareTo.
bool TVuvDataType::CanCompareTo(const TVuvDataType* otherType) const {
  return otherType->ColumnType() == FColumnType;
}

int TVuvDataType::CompareTo(const TVuvDataValue&, const TVuvDataValue&, const TVuvDataType*,
                            TStrCmpOptions) const {
  raiseText(u"Cannot compare these types");
}

// Nothing converts to the null type, whose code is -1. Identity is tested by address, which works
// because types are shared; the same code with another level or length is not "this". Beyond
// identity, the base grants conversion to a string kind, and only when asked for explicitly.
bool TVuvDataType::CanConvertTo(const TVuvDataType* otherType, bool explicitly) const {
  if (otherType->ColumnType() == -1) return false;
  if (otherType == this) return true;
  return explicitly && otherType->IsStringKind();
}

// Mirrors CanConvertTo except for the null type, which is a valid source when this type can hold
// null.
bool TVuvDataType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  if (otherType->ColumnType() == -1) return FNullable;
  if (otherType == this) return true;
  return explicitly && otherType->IsStringKind();
}

// The tests run from the most specific case down. Null comes first because no accessor may read
// it; a null integer going into a type that is not nullable yields that type's default. Equal
// codes are assigned directly, integers pass through int64 and strings are parsed by
// ConvertFromString. Any other source is a mismatch.
void TVuvDataType::ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                               const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == -1 || otherType->IsNull(other)) {
    SetNullOrDefault(value);
  } else if (otherType->ColumnType() == FColumnType) {
    Assign(value, other, otherType);
  } else if (otherType->IsIntegerKind()) {
    // A target type that does not override SetInteger raises here, so the branch grants nothing to
    // types without integer support.
    SetInteger(value, otherType->GetInteger(other));
  } else if (otherType->IsStringKind()) {
    ConvertFromString(value, otherType->GetWideString(other));
  } else {
    RaiseTypeMismatch(otherType, this);
  }
}

// The counterpart of ConvertFrom, seen from the source type. It knows null, equal codes and string
// targets only: a type that also converts to numbers or dates must override it, or the pair ends
// in a mismatch.
void TVuvDataType::ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                             const TVuvDataType* otherType) const {
  if (IsNull(value)) {
    otherType->SetNullOrDefault(other);
  } else if (otherType->ColumnType() == FColumnType) {
    otherType->Assign(other, value, this);
  } else if (otherType->IsStringKind()) {
    String text;
    // The text is built first and then stored through the target's own setter, so that the target
    // type decides how to hold it.
    ConvertToString(value, text);
    otherType->SetWideString(other, text);
  } else {
    RaiseTypeMismatch(this, otherType);
  }
}

// The base CanConvertTo permits explicit conversion to strings, so a type that relies on it must
// override this method; otherwise the permitted conversion raises here.
void TVuvDataType::ConvertToString(const TVuvDataValue&, String&) const {
  storage::raiseEngine(engine::errUnknown, {u"Cannot convert to string"});
}

void TVuvDataType::ConvertFromString(TVuvDataValue&, const String&) const {
  storage::raiseEngine(engine::errTypeMismatch, {u"String->" + TplName()});
}

// Null means "no answer from this side", not an error: the class-level function of the same name
// then asks the other type.
const TVuvDataType* TVuvDataType::GetSuperType(const TVuvDataType*) const { return nullptr; }
const TVuvDataType* TVuvDataType::GetResultDataType(TVuvDataUnaryOperator) const { return nullptr; }
const TVuvDataType* TVuvDataType::GetResultDataTypeWith(TVuvDataBinaryOperator,
                                                        const TVuvDataType*,
                                                        const TVuvDataType*) const {
  return nullptr;
}

// The refusal for types that offer no arithmetic. A type that answers a result type in
// GetResultDataTypeWith must override this, since Calculate picks the calculating type by that
// answer.
void TVuvDataType::CalculateWith(TVuvDataBinaryOperator, const TVuvDataValue&,
                                 const TVuvDataValue&, TVuvDataValue&, const TVuvDataType*,
                                 const TVuvDataType*, const TVuvDataType*) const {
  raiseText(u"Cannot perform the operation on this data type.");
}

void TVuvDataType::CalculateWith(TVuvDataUnaryOperator, TVuvDataValue&, const TVuvDataValue&,
                                 const TVuvDataType*) const {
  raiseText(u"Cannot perform the operation on this data type.");
}

// ---- Class-level conversion, comparison and arithmetic ---------------------------------

bool TVuvDataType::CanConvert(const TVuvDataType* fromDataType, const TVuvDataType* toDataType,
                              bool explicitly) {
  // One consenting side is enough, so a new type can declare its conversions in both directions
  // without changes to the existing types.
  return fromDataType->CanConvertTo(toDataType, explicitly) ||
         toDataType->CanConvertFrom(fromDataType, explicitly);
}

void TVuvDataType::Convert(const TVuvDataValue& fromValue, TVuvDataValue& toValue,
                           const TVuvDataType* fromDataType, const TVuvDataType* toDataType,
                           bool explicitly) {
  // The source type converts when it accepts the pair in either direction, so that a
  // conversion that the source type declares (a time stamp into an integer) is carried out.
  if (fromDataType->CanConvertFrom(toDataType, explicitly) ||
      fromDataType->CanConvertTo(toDataType, explicitly)) {
    fromDataType->ConvertTo(fromValue, toValue, toDataType);
  } else if (toDataType->CanConvertFrom(fromDataType, explicitly)) {
    // Reached when the source type refuses the pair both ways; the target type then reads the
    // source value through the source type's accessors.
    toDataType->ConvertFrom(toValue, fromValue, fromDataType);
  } else {
    storage::raiseEngine(engine::errTypeMismatch, {fromDataType->TplName() + u"->" + toDataType->TplName()});
  }
}

// Converts in place. The result is built in temp because the conversion still reads value while it
// writes. If it raises, temp is released, the exception goes on and value keeps its old contents
// under its old type.
void TVuvDataType::Convert(TVuvDataValue& value, const TVuvDataType* fromDataType,
                           const TVuvDataType* toDataType, bool explicitly) {
  TVuvDataValue temp;
  InitValue(temp);
  try {
    Convert(value, temp, fromDataType, toDataType, explicitly);
  } catch (...) {
    toDataType->DoneValue(temp);
    throw;
  }
  // The old contents are released by the type that wrote them, and only after the conversion has
  // succeeded. Once CopyTo has run, value must be handled with toDataType.
  fromDataType->DoneValue(value);
  toDataType->CopyTo(temp, value);
  // CopyTo of an owned buffer copies it, or, for a reference, shares the referred bytes.
  toDataType->DoneValue(temp);
}

bool TVuvDataType::CanCompare(const TVuvDataType* dataType1, const TVuvDataType* dataType2) {
  return dataType1->CanCompareTo(dataType2) || dataType2->CanCompareTo(dataType1);
}

// When the first type declines, the second is called without being asked, and its base CompareTo
// raises. Callers should therefore check CanCompare beforehand.
int TVuvDataType::Compare(const TVuvDataValue& value1, const TVuvDataValue& value2,
                          const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                          TStrCmpOptions options) {
  if (dataType1->CanCompareTo(dataType2))
    return dataType1->CompareTo(value1, value2, dataType2, options);
  // The operands are swapped for this call, so the result is mirrored around 2: 1 becomes 3, 3
  // becomes 1 and 2 stays 2. Results of 0 or below have no direction and pass unchanged.
  int r = dataType2->CompareTo(value2, value1, dataType1, options);
  return r > 0 ? 4 - r : r;
}

// Finds a type that can hold values of both. A null type adds nothing but nullability: with an
// integer type it gives the nullable integer type, and two null types give a null type. Otherwise
// each side is asked in turn, and null means that there is no common type.
const TVuvDataType* TVuvDataType::GetSuperType(const TVuvDataType* dataType1,
                                               const TVuvDataType* dataType2) {
  if (dataType1->ColumnType() == -1) return dataType2->GetNullableType(true);
  if (dataType2->ColumnType() == -1) return dataType1->GetNullableType(true);
  const TVuvDataType* t = dataType1->GetSuperType(dataType2);
  return t != nullptr ? t : dataType2->GetSuperType(dataType1);
}

// Both types get the operands in their original order, so a type asked second must not assume that
// it is the left operand.
const TVuvDataType* TVuvDataType::GetResultDataType(TVuvDataBinaryOperator op,
                                                    const TVuvDataType* dataType1,
                                                    const TVuvDataType* dataType2) {
  const TVuvDataType* t = dataType1->GetResultDataTypeWith(op, dataType1, dataType2);
  return t != nullptr ? t : dataType2->GetResultDataTypeWith(op, dataType1, dataType2);
}

void TVuvDataType::Calculate(TVuvDataBinaryOperator op, const TVuvDataValue& dataValue1,
                             const TVuvDataValue& dataValue2, TVuvDataValue& resultValue,
                             const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                             const TVuvDataType* resultType) {
  // Repeats the question of GetResultDataType, so the type that named the result type is the one
  // that calculates. The operands are never swapped, which matters for subtraction and division.
  // The caller supplies resultType, which should come from GetResultDataType for the same operator
  // and types.
  if (dataType1->GetResultDataTypeWith(op, dataType1, dataType2) != nullptr) {
    dataType1->CalculateWith(op, dataValue1, dataValue2, resultValue, dataType1, dataType2,
                             resultType);
  } else if (dataType2->GetResultDataTypeWith(op, dataType1, dataType2) != nullptr) {
    dataType2->CalculateWith(op, dataValue1, dataValue2, resultValue, dataType1, dataType2,
                             resultType);
  } else {
    raiseText(u"Cannot perform this operation on these data types.");
  }
}

// ---- Factories -------------------------------------------------------------------------

const TVuvDataType* TVuvDataType::GetDataType(int16_t columnType, bool nullable, int16_t level) {
  std::atomic<const TVuvDataType*>* slot = quickSlot(columnType, nullable, level);
  if (slot != nullptr) {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the fully constructed type behind it.
    if (const TVuvDataType* known = slot->load(std::memory_order_acquire)) return known;
  }
  const TVuvDataType* found = findDataType(columnType, nullable, level);
  // Two threads may both miss and store, which is harmless because the locked search gives both
  // the same object. A null result is not stored, so codes without a type are looked up again on
  // each call.
  if (slot != nullptr && found != nullptr) slot->store(found, std::memory_order_release);
  return found;
}

// The slow path behind GetDataType. It fills in fixed parameters for types that need more than a
// code: scale 0 for the float, precision 4 for dates and times, length 0 for memos.
const TVuvDataType* TVuvDataType::findDataType(int16_t columnType, bool nullable, int16_t level) {
  switch (columnType) {
    case -1:
      return GetNullType(level);
    case 0:
      return findOrAddOfCode<TVuvCharType>(
          0, [&](const TVuvCharType& t) { return sameBase(t, 0, nullable, level); },
          [&] { return std::make_unique<TVuvCharType>(nullable, level); });
    case 2:
    case 4:
    case 5:
    case 9:
    case 10:
    case 16:
    case 20:
      return findOrAddOfCode<TVuvIntegerType>(
          columnType, [&](const TVuvIntegerType& t) { return sameBase(t, columnType, nullable, level); },
          [&] { return std::make_unique<TVuvIntegerType>(columnType, nullable, level); });
    case 3:
      return GetFloatType(3, nullable, 0, level);
    case 6:
    case 13:
    case 17:
      return GetDateTimeType(columnType, nullable, 4, level);
    case 7:
    case 19:
      return GetStringType(columnType, nullable, 0, String(), level);
    // GetBinaryType accepts ctBlob alone, so code 22 comes back as null.
    case 11:
    case 22:
      return GetBinaryType(columnType, nullable, 0, level);
    case 12:
      return findOrAddOfCode<TVuvRelationType>(
          12, [&](const TVuvRelationType& t) { return sameBase(t, 12, nullable, level); },
          [&] { return std::make_unique<TVuvRelationType>(nullable, level); });
    case 21:
      return findOrAddOfCode<TVuvGuidType>(
          21, [&](const TVuvGuidType& t) { return sameBase(t, 21, nullable, level); },
          [&] { return std::make_unique<TVuvGuidType>(nullable, level); });
    default:
      return nullptr;  // 1, 8 and 18 need parameters; 14, 15 and unknown codes have no type
  }
}

// Size matters for ctString and ctWideString, where CalcMaxLength turns it into the declared
// length. For other codes it is ignored, and ctFloat, for example, gives the same object for any
// size.
const TVuvDataType* TVuvDataType::GetDataType(int16_t columnType, bool nullable, int32_t size,
                                              int16_t level) {
  if (columnType == ctString || columnType == ctWideString)
    return GetStringType(columnType, nullable,
                         TVuvStringType::CalcMaxLength(columnType, nullable, size, level),
                         String(), level);
  return GetDataType(columnType, nullable, level);
}

// Code -1 lies outside the quick table, so each call takes the lock and walks the list. There is
// one null type per level.
const TVuvNullType* TVuvDataType::GetNullType(int16_t level) {
  return findOrAdd<TVuvNullType>([&](const TVuvNullType& t) { return t.Level() == level; },
                                 [&] { return std::make_unique<TVuvNullType>(level); });
}

const TVuvDataType* TVuvDataType::GetFloatType(int16_t columnType, bool nullable, int16_t scale,
                                               int16_t level) {
  if (columnType != ctFloat) return nullptr;
  // Scale 0 is the type that the code alone names (the result of a division among others).
  std::atomic<const TVuvDataType*>* slot = scale == 0 ? quickSlot(columnType, nullable, level) : nullptr;
  // This is the same slot that GetDataType uses for the code. Both may fill it, because
  // findDataType also asks for scale 0 and so reaches the same object.
  if (slot != nullptr) {
    if (const TVuvDataType* known = slot->load(std::memory_order_acquire)) return known;
  }
  const TVuvDataType* found = findOrAddOfCode<TVuvFloatType>(
      columnType,
      [&](const TVuvFloatType& t) {
        return sameBase(t, columnType, nullable, level) && t.Scale() == scale;
      },
      [&] { return std::make_unique<TVuvFloatType>(columnType, nullable, scale, level); });
  if (slot != nullptr) slot->store(found, std::memory_order_release);
  return found;
}

// Precision and the null byte are part of the identity: two types that differ in either one are
// separate objects.
const TVuvDataType* TVuvDataType::GetDateTimeType(int16_t columnType, bool nullable,
                                                  int16_t precision, bool hasNullByte,
                                                  int16_t level) {
  if (columnType != ctDate && columnType != ctTime && columnType != ctTimeStamp) return nullptr;
  return findOrAddOfCode<TVuvDateTimeType>(
      columnType,
      [&](const TVuvDateTimeType& t) {
        return sameBase(t, columnType, nullable, level) && t.Precision() == precision &&
               t.HasNullByte() == hasNullByte;
      },
      [&] {
        return std::make_unique<TVuvDateTimeType>(columnType, nullable, precision, hasNullByte,
                                                  level);
      });
}

const TVuvDataType* TVuvDataType::GetDateTimeType(int16_t columnType, bool nullable,
                                                  int16_t precision, int16_t level) {
  // Without an explicit choice, a null byte is assumed for a nullable ctTime and for no other date
  // or time type.
  return GetDateTimeType(columnType, nullable, precision, nullable && columnType == ctTime, level);
}

const TVuvDataType* TVuvDataType::GetStringType(int16_t columnType, bool nullable,
                                                int32_t maxLength, const String& collationName,
                                                int16_t level) {
  switch (columnType) {
    case 1:
    case 7:
      return findOrAddOfCode<TVuvAnsiStringType>(
          columnType,
          [&](const TVuvAnsiStringType& t) {
            // A memo's length is left out of the match. Asking for ctMemo with length 0 and later
            // with 100 gives the one object created with 0, while ctString gives two objects.
            return sameBase(t, columnType, nullable, level) &&
                   (columnType == ctMemo || t.DeclaredLength() == maxLength) &&
                   t.CollationName() == collationName;
          },
          [&] {
            return std::make_unique<TVuvAnsiStringType>(columnType, nullable, maxLength,
                                                        collationName, level);
          });
    case 18:
    case 19:
      return findOrAddOfCode<TVuvWideStringType>(
          columnType,
          [&](const TVuvWideStringType& t) {
            return sameBase(t, columnType, nullable, level) &&
                   (columnType == ctWideMemo || t.DeclaredLength() == maxLength) &&
                   t.CollationName() == collationName;
          },
          [&] {
            return std::make_unique<TVuvWideStringType>(columnType, nullable, maxLength,
                                                        collationName, level);
          });
    default:
      return nullptr;
  }
}

// Rounds the length up to a coarse step: 7 gives 10, 37 gives (36 / 10 + 1) * 10 = 40, 250 gives
// 300 and 1001 gives 2000, while 100 stays 100. Above 10000 the largest length for the code is
// taken. Shared types are not freed, so limiting the lengths to 29 steps keeps calculated strings
// from filling the list with a type per length.
const TVuvDataType* TVuvDataType::GetApproxStringType(int16_t columnType, bool nullable,
                                                      int32_t maxLength,
                                                      const String& collationName,
                                                      int16_t level) {
  const int32_t n = maxLength;
  int32_t len;
  if (n <= 10) len = 10;
  else if (n <= 100) len = ((n - 1) / 10 + 1) * 10;
  else if (n <= 1000) len = ((n - 1) / 100 + 1) * 100;
  else if (n <= 10000) len = ((n - 1) / 1000 + 1) * 1000;
  else len = columnType == ctString ? 32764 : 16382;
  if (columnType != ctString && len > 16382) len = 16382;
  return GetStringType(columnType, nullable, len, collationName, level);
}

const TVuvDataType* TVuvDataType::GetBinaryType(int16_t columnType, bool nullable,
                                                int32_t maxSize, int16_t level) {
  if (columnType != ctBlob) return nullptr;  // code 22 has no shared type
  (void)maxSize;                         // the blob type keeps no size limit in its key
  // The size argument has no effect: requests with different sizes share one type per nullability
  // and level.
  return findOrAddOfCode<TVuvBinaryType>(
      11, [&](const TVuvBinaryType& t) { return sameBase(t, 11, nullable, level); },
      [&] { return std::make_unique<TVuvBinaryType>(11, nullable, 0, level); });
}

const TVuvEnumType* TVuvDataType::GetEnumType(bool nullable, bool flags,
                                              const std::vector<TVuvEnumItem>& enumItems,
                                              int16_t level) {
  return findOrAddOfCode<TVuvEnumType>(
      8,
      [&](const TVuvEnumType& t) {
        // The item counts are compared before the loop, which indexes both lists by the same
        // position.
        if (!sameBase(t, 8, nullable, level) || t.Flags() != flags ||
            t.Items().size() != enumItems.size())
          return false;
        for (size_t i = 0; i < enumItems.size(); ++i) {
          // Items must agree in name, value and order; the same names in another order make a
          // different type.
          if (t.Items()[i].Name != enumItems[i].Name || t.Items()[i].Value != enumItems[i].Value)
            return false;
        }
        return true;
      },
      [&] { return std::make_unique<TVuvEnumType>(nullable, flags, enumItems, level); });
}

const TVuvEnumType* TVuvDataType::GetEnumType(bool nullable, bool flags, const String& enumNames,
                                              char16_t separator, char16_t quote,
                                              int16_t level) {
  std::vector<String> names;
  TVuvEnumType::CalcEnumNames(enumNames, separator, quote, names);
  std::vector<TVuvEnumItem> items;
  items.reserve(names.size());
  // Values are numbered from 1 in the order of the names, so three names get 1, 2 and 3. The flags
  // argument does not change this numbering.
  int32_t value = 1;
  for (auto& n : names) items.push_back({std::move(n), value++});
  return GetEnumType(nullable, flags, items, level);
}

// Turns a memo type into the string type of the same character kind with declared length 0,
// keeping nullability, collation and level. Other types come back unchanged.
const TVuvDataType* TVuvDataType::GetVariableType(const TVuvDataType* dataType) {
  if (dataType->ColumnType() == ctMemo || dataType->ColumnType() == ctWideMemo) {
    // The cast rests on memo codes being built by GetStringType, which creates string types for
    // them.
    auto* s = static_cast<const TVuvStringType*>(dataType);
    return GetStringType(dataType->ColumnType() == ctMemo ? 1 : 18, dataType->Nullable(), 0,
                         s->CollationName(), dataType->Level());
  }
  return dataType;
}

// Maps a code to a type at level 6. Integer codes 2, 4, 16 and 20 all widen to code 20, and
// strings get length 16382. Results are nullable except for code 8, which becomes a code 4 type
// that is not. Codes not listed, such as 7 and 19, give null, which the caller must handle.
const TVuvDataType* TVuvDataType::GetRezivUZDataType(int16_t columnType) {
  switch (columnType) {
    case 1:
    case 18:
      return GetStringType(columnType, true, 16382, String(), 6);
    case 2:
    case 4:
    case 16:
    case 20:
      return GetDataType(20, true, 6);
    case 3:
    case 5:
    case 6:
    case 11:
    case 13:
    case 17:
      return GetDataType(columnType, true, 6);
    case 8:
      return GetDataType(4, false, 6);
    default:
      return nullptr;
  }
}

// ---- The null type ---------------------------------------------------------------------

TVuvNullType::TVuvNullType(int16_t level) : TVuvDataType(-1, true, level) { SetLayout(0, false); }

// Ignores the requested nullability, so even GetNullableType(false) on a null type gives a type
// that accepts null.
const TVuvDataType* TVuvNullType::GetVariant(bool, int16_t level) const {
  return GetNullType(level);
}

void TVuvNullType::CopyTo(const TVuvDataValue&, TVuvDataValue& other) const {
  // The other value becomes the null value.
  InitValue(other);
  other.ColumnType = -1;
}

void TVuvNullType::SetReference(TVuvDataValue&, void*) const {
  raiseText(u"Null type cannot be a reference.");
}

void TVuvNullType::SetReference(TVuvDataValue&, const TVuvDataValue&, const TVuvDataType*) const {
  raiseText(u"Null type cannot be a reference.");
}

// Marks the value as null by its code alone; the source value and its type are not looked at.
void TVuvNullType::Assign(TVuvDataValue& value, const TVuvDataValue&, const TVuvDataType*) const {
  value.ColumnType = -1;
}

void TVuvNullType::SetNull(TVuvDataValue& value) const { value.ColumnType = -1; }

// The null value compares with anything and gives "null".
bool TVuvNullType::CanCompareTo(const TVuvDataType*) const { return true; }

int TVuvNullType::CompareTo(const TVuvDataValue&, const TVuvDataValue&, const TVuvDataType*,
                            TStrCmpOptions) const {
  // Two nulls also compare as VuvCmpNull and not as equal, whatever the options.
  return VuvCmpNull;
}

// Converting null needs no explicit request, but the target must be nullable.
bool TVuvNullType::CanConvertTo(const TVuvDataType* otherType, bool) const {
  return otherType->Nullable();
}

void TVuvNullType::ConvertTo(const TVuvDataValue&, TVuvDataValue& other,
                             const TVuvDataType* otherType) const {
  otherType->SetNullOrDefault(other);
}

const TVuvDataType* TVuvNullType::GetSuperType(const TVuvDataType* otherType) const {
  return otherType->GetNullableType(true);
}

// A unary operator on null gives null again, so the null type is its own result type.
const TVuvDataType* TVuvNullType::GetResultDataType(TVuvDataUnaryOperator) const { return this; }

const TVuvDataType* TVuvNullType::GetResultDataTypeWith(TVuvDataBinaryOperator,
                                                        const TVuvDataType*,
                                                        const TVuvDataType*) const {
  // A null type asked first settles the result type for every binary operator, whatever the other
  // operand is.
  return this;
}

void TVuvNullType::CalculateWith(TVuvDataBinaryOperator, const TVuvDataValue&,
                                 const TVuvDataValue&, TVuvDataValue& result, const TVuvDataType*,
                                 const TVuvDataType*, const TVuvDataType* resultType) const {
  // The null is written through resultType and not through this type, because the caller chose how
  // the result is represented. A result type that cannot hold null decides in its own SetNull what
  // happens.
  resultType->SetNull(result);
}

void TVuvNullType::CalculateWith(TVuvDataUnaryOperator, TVuvDataValue& result,
                                 const TVuvDataValue&, const TVuvDataType*) const {
  SetNull(result);
}

// ---- The relation type -----------------------------------------------------------------

TVuvRelationType::TVuvRelationType(bool nullable, int16_t level)
    : TVuvDataType(12, nullable, level) {
  SetLayout(0, false);
}

// Goes through GetDataType, so repeated requests are answered from the quick table for levels 0 to
// 15.
const TVuvDataType* TVuvRelationType::GetVariant(bool nullable, int16_t level) const {
  return GetDataType(12, nullable, level);
}
