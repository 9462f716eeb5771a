/*
 * Implements the runtime model of the procedural language: a stack of typed values, the
 * procedures, classes, objects and arrays that work on it, the library and symbol environment that
 * resolve names, and SQL variables, calculations and conditions. A call on an object finds it
 * beneath the arguments and leaves one item in their place, the result or an empty one. Class
 * values hold bare object pointers; a procedure owns the arrays of its local variables, and a
 * context owns the objects added to it. Calculations and conditions lend a record buffer to the
 * context's accessor while they run.
 */
#include "engine/query/TplBase.h"

#include <cstring>
#include <limits>
#include <new>

#include "engine/query/TplProgram.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"

namespace query {

const char16_t* const kUnexpectedEndOfProgram = u"Unexpected end of program.";
const char16_t* const kUnexpectedEndOfProgramReached = u"Unexpected end of program reached..";
const char16_t* const kProgramIsDefect = u"Program is defect";

void raiseProgramDefect() { throw Exception(kProgramIsDefect); }

// Needs the arguments on top of the stack and one more item beneath them, whose slot becomes the
// result. With 5 items and 2 arguments, the pop leaves 3 and the third one takes the result.
void setBuiltInResult(TTplValueStack& Stack, std::int32_t ArgumentCount, const TVuvDataType* Type,
                      TVuvDataValue& Value) {
  if (ArgumentCount < 0 || ArgumentCount + 1 > Stack.Count() || Type == nullptr) raiseProgramDefect();
  Stack.Pop(ArgumentCount);
  // The item takes Value over as it stands, including anything it points to. The reset that
  // follows keeps the caller from finishing the same content a second time.
  Stack.ReplaceEmptyStackItem(-1, Type) = Value;
  TVuvDataType::InitValue(Value);
}

// Ends at the same depth as setBuiltInResult, so callers can count on one item either way: 5 items
// with 2 arguments shrink to 2, and the empty item makes 3.
void setNoResult(TTplValueStack& Stack, std::int32_t ArgumentCount) {
  if (ArgumentCount < 0 || ArgumentCount + 1 > Stack.Count()) raiseProgramDefect();
  Stack.Pop(ArgumentCount + 1);
  Stack.PushEmpty();
}

// Delta counts from the top, -1 being the last item pushed. An untyped item or one that is not of
// a class is a program defect, while a class item holding no object is an engine error, since
// class values may be null.
TTplObject* stackObject(TTplValueStack& Stack, std::int32_t Delta) {
  const auto* cls = dynamic_cast<const TTplClass*>(Stack.GetStackDataType(Delta));
  if (cls == nullptr) raiseProgramDefect();
  auto* object = static_cast<TTplObject*>(cls->GetObject(Stack.GetStackDataValue(Delta)));
  if (object == nullptr) throw EVuvEngine(engine::errInvalidObjectReference);
  return object;
}

namespace {

bool sameName(const String& A, const String& B) { return CollateCompareText(A, B) == 0; }

// Engine error 81: Value of type "Integer" outside Low .. High.
[[noreturn]] void raiseRange(std::int64_t Value, std::int64_t Low, std::int64_t High) {
  throw EVuvEngine(engine::errValueExceedsRange, {IntToStr(Value), String(u"Integer"), IntToStr(Low), IntToStr(High)});
}

// The language's integer type.
const TVuvDataType* integerType() {
  static const TVuvDataType* type = TVuvDataType::GetRezivUZDataType(ctBigInt);
  return type;
}

// The value of an item read as an integer; "Program is defect" for an untyped item.
std::int64_t stackInteger(TTplValueStack& Stack, std::int32_t Delta) {
  const TVuvDataType* type = Stack.GetStackDataType(Delta);
  if (type == nullptr) raiseProgramDefect();
  return type->GetInteger(Stack.GetStackDataValue(Delta));
}

// One library for the whole process, built on the first call and shared by everyone who gets it
// through storage::queryLanguages().
TTplLibrary& builtInLibrary() {
  static TTplLibrary library;
  return library;
}

// The lower layers free and use environments and contexts through these.
[[maybe_unused]] const bool hooksSet = [] {
  storage::TplRuntimeHooks& h = storage::tplRuntimeHooks;
  h.freeDbEnvironment = [](TTplDbEnvironment* Environment) { delete Environment; };
  h.setAvailableRelations = [](TTplDbEnvironment* Environment, const TVuvRltnIdxSet& RltnIdxs) {
    Environment->FAvailableRltnIdxs = RltnIdxs;
  };
  h.freeContext = [](TTplContext* Context) { delete Context; };
  return true;
}();

}  // namespace

// Each of the three create functions returns a new object that the caller owns. builtInLibrary
// only lends the shared library, which the caller must not delete.
void registerRuntimeModel() {
  storage::QueryLanguages& q = storage::queryLanguages();
  q.createProgram = [] { return std::make_unique<TTPlProgram>(); };
  q.createContext = [](TTplLibrary* Library, TObject* Accessors) {
    return std::make_unique<TTplContext>(Library, Accessors);
  };
  q.createDbEnvironment = [](TTplLibrary* Library, storage::TplCatalogLookup* Catalog) {
    return std::make_unique<TTplDbEnvironment>(Library, Catalog);
  };
  q.builtInLibrary = [] { return &builtInLibrary(); };
}

}  // namespace query

using query::raiseProgramDefect;
using query::sameName;

// ---- Value stack ------------------------------------------------------------------------

// No room until the first push: a machine that never runs a value (a session's) takes none.
TTplValueStack::TTplValueStack() = default;

TTplValueStack::~TTplValueStack() {
  for (std::int32_t i = 0; i < FStackTop; ++i) Finish(At(i));
}

// Adds whole blocks instead of enlarging one array, so items already on the stack keep their
// address and references to them survive later pushes.
void TTplValueStack::Grow() {
  // The first growth makes room for 100 items at once, later ones one block each.
  if (FBlocks.empty()) FBlocks.reserve((kResetItems + kBlockItems - 1) / kBlockItems);
  // Runs at least once, so a larger stack gains one block, while an empty one goes on until
  // kResetItems fit. Blocks of 32 and a minimum of 100, for instance, would give 4 blocks with
  // room for 128.
  do {
    FBlocks.push_back(std::make_unique<TTplStackItem[]>(kBlockItems));
    FCapacity += kBlockItems;
  } while (FCapacity < kResetItems);
}

void TTplValueStack::PushEmpty() {
  static const TVuvDataType* emptyType = TVuvDataType::GetDataType(ctGuid, false, 6);
  Push(emptyType);
}

void TTplValueStack::PushInteger(std::int64_t Value) {
  const TVuvDataType* type = query::integerType();
  type->SetInteger(Push(type), Value);
}

// The item is typed with the object's own class and holds only the pointer, so the object must
// outlive the item. A null object, or one without a class, becomes an empty item.
void TTplValueStack::PushObject(TTplObject* Value) {
  if (Value == nullptr || Value->FMyClass == nullptr) {
    PushEmpty();
    return;
  }
  Value->FMyClass->SetObject(Push(Value->FMyClass), Value);
}

void TTplValueStack::PushValueReference(const TVuvDataType* DataType, void* Ref) {
  DataType->SetReference(Push(DataType), Ref);
}

// The value referred to may itself be an item of this stack, because growing never moves existing
// items.
void TTplValueStack::PushValueReference(TVuvDataValue* DataValuePtr, const TVuvDataType* DataType) {
  DataType->SetReference(Push(DataType), *DataValuePtr, DataType);
}

// Empties the value but leaves the item on the stack with its type. A ColumnType of 0 marks a
// value that was never filled, so there is nothing to finish.
void TTplValueStack::ClearStackItem(std::int32_t Delta) {
  TTplStackItem& item = Item(Delta);
  if (item.DataType != nullptr && item.Value.ColumnType != 0) item.DataType->DoneValue(item.Value);
  TVuvDataType::InitValue(item.Value);
}

// The old value has to be finished while its own type is still in place. The caller then fills the
// returned value to suit DataType.
TVuvDataValue& TTplValueStack::ReplaceEmptyStackItem(std::int32_t Delta, const TVuvDataType* DataType) {
  TTplStackItem& item = Item(Delta);
  Finish(item);
  item.DataType = DataType;
  return item.Value;
}

// Finishes the items and gives back the blocks beyond those of the first growth, so one deep run
// does not keep its memory. A stack that never grew stays without blocks.
void TTplValueStack::Reset() {
  for (std::int32_t i = 0; i < FStackTop; ++i) Finish(At(i));
  FStackTop = 0;
  const std::size_t keep = (kResetItems + kBlockItems - 1) / kBlockItems;
  if (FBlocks.size() > keep) {
    FBlocks.resize(keep);
    FCapacity = static_cast<std::int32_t>(keep) * kBlockItems;
  }
}

// ---- Variables and procedures -----------------------------------------------------------

TTplVariable::TTplVariable(const String& Name, const TVuvDataType* DataType) : FName(Name), FDataType(DataType) {
  TVuvDataType::InitValue(FDataValue);
}

TTplVariable::~TTplVariable() {
  if (FDataType != nullptr && FDataValue.ColumnType != 0) FDataType->DoneValue(FDataValue);
}

TTplProcedure::TTplProcedure(std::uint16_t Id, const String& Name, const TVuvDataType* DataType,
                             TTplProcedureAttributes Attributes, const String& Description)
    : FId(Id),
      FName(Name),
      FResultType(DataType),
      FAttributes(Attributes),
      FParameters(std::make_unique<TTplParameterList>()),
      FDescription(Description) {}

// Locals first: their values may hold the arrays the procedure owns.
TTplProcedure::~TTplProcedure() {
  FLocalVariables.clear();
  FLocalObjects.clear();
}

std::int32_t TTplProcedure::AddLocalVariable(std::unique_ptr<TTplVariable> Variable) {
  FLocalVariables.push_back(std::move(Variable));
  return GetLocalVariableCount() - 1;
}

TTplVariable* TTplProcedure::GetLocalVariable(std::int32_t Index) const {
  return Index >= 0 && Index < GetLocalVariableCount() ? FLocalVariables[static_cast<std::size_t>(Index)].get()
                                                       : nullptr;
}

std::int32_t TTplProcedure::FindLocalVariable(const String& Name) const {
  for (std::int32_t i = 0; i < GetLocalVariableCount(); ++i)
    if (sameName(FLocalVariables[static_cast<std::size_t>(i)]->FName, Name)) return i;
  return -1;
}

std::int32_t TTplProcedure::FindParameter(const String& Name) const {
  for (std::int32_t i = 0; i < GetParameterCount(); ++i)
    if (sameName((*FParameters)[static_cast<std::size_t>(i)]->FName, Name)) return i;
  return -1;
}

TTplParameter* TTplProcedure::GetParameter(std::int32_t Index) const {
  return Index >= 0 && Index < GetParameterCount() ? (*FParameters)[static_cast<std::size_t>(Index)].get()
                                                   : nullptr;
}

std::int32_t TTplProcedure::AddParameter(std::unique_ptr<TTplParameter> Parameter) {
  if (!FParameters) FParameters = std::make_unique<TTplParameterList>();
  FParameters->push_back(std::move(Parameter));
  return GetParameterCount() - 1;
}

// Takes ownership and destroys the former list, so parameters fetched from that list through
// GetParameter no longer exist.
void TTplProcedure::SetParameters(std::unique_ptr<TTplParameterList> List) { FParameters = std::move(List); }

// Marks only parameters already added, so it has to come after them. With 3 parameters and a count
// of 1, indexes 1 and 2 become optional. A negative count acts as 0, and parameters before the
// limit keep the flag they had.
void TTplProcedure::SetMandatoryParamCount(std::int32_t ParamCount) {
  for (std::int32_t i = std::max(ParamCount, 0); i < GetParameterCount(); ++i)
    (*FParameters)[static_cast<std::size_t>(i)]->FOptional = true;
}

// Builds a text such as "var A:T1; B:T2", where var marks parameters passed as out or in-out. A
// parameter without a type ends at its colon.
String TTplProcedure::GetSignature() const {
  String result;
  for (std::int32_t i = 0; i < GetParameterCount(); ++i) {
    const TTplParameter* p = GetParameter(i);
    if (i > 0) result += u"; ";
    if (p->FPassType == tppOut || p->FPassType == tppInOut) result += u"var ";
    result += p->FName;
    result += u':';
    if (p->FDataType != nullptr) result += p->FDataType->TplName();
  }
  return result;
}

// Prepares the locals for a run. Plain ones go back to the default of their type each time,
// whereas an array is created only if the variable has none and otherwise keeps its content.
void TTplProcedure::InitLocalVariables() {
  for (const auto& v : FLocalVariables) {
    if (v->FDataType == nullptr) continue;
    if (auto* arrayClass = dynamic_cast<const TTplArrayClass*>(v->FDataType)) {
      if (arrayClass->GetObject(v->FDataValue) != nullptr) continue;
      std::unique_ptr<TTplObject> array = const_cast<TTplArrayClass*>(arrayClass)->CreateObject();
      // The variable gets only the pointer, and the procedure's list keeps the object. This has to
      // precede the move, which leaves the local pointer null.
      arrayClass->SetObject(v->FDataValue, array.get());
      FLocalObjects.push_back(std::move(array));
    } else {
      v->FDataType->GetDefault(v->FDataValue);
    }
  }
}

void TTplBuiltInProcedure::ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack&) {}

// Expects the object beneath the arguments and leaves exactly one item in their place. With 5
// items and 2 parameters, the object is at -3 and the depth must end at 3.
void TTplBuiltInProcedure::ExecuteNonStatic(TTplContext*, TTplValueStack& Arguments) {
  const std::int32_t count = GetParameterCount();
  if (count + 1 > Arguments.Count()) raiseProgramDefect();
  TTplObject* object = query::stackObject(Arguments, -(count + 1));
  const std::int32_t resultDepth = Arguments.Count() - count;
  object->ExecuteProcedure(this, Arguments);
  if (Arguments.Count() < resultDepth) raiseProgramDefect();
  // Items left over mean that the call stored no result. If all 5 are still there, setNoResult
  // receives 2, drops both arguments and the object, and pushes an empty item, which makes 3.
  if (Arguments.Count() > resultDepth) query::setNoResult(Arguments, Arguments.Count() - resultDepth);
}

// The new value is on top with the object directly below it. Only the value is popped afterwards,
// so the object stays on the stack for the caller.
void TTplBuiltInProcedure::ExecuteSetProperty(TTplContext*, TTplValueStack& Arguments) {
  if (Arguments.Count() < 2) raiseProgramDefect();
  TTplObject* object = query::stackObject(Arguments, -2);
  object->SetObjectProperty(this, Arguments);
  Arguments.Pop(1);
}

// ---- Classes ----------------------------------------------------------------------------

TTplClass::TTplClass(const String& EnglishName, const String& GermanName, TTplClass* BaseClass, bool IsDefault)
    : TVuvDataType(query::kClassColumnType, true, 6),
      FEnglishName(EnglishName),
      FGermanName(GermanName),
      FIsDefault(IsDefault),
      FBaseClass(BaseClass) {
  SetLayout(static_cast<std::int32_t>(sizeof(void*)), false);
}

TTplClass::~TTplClass() = default;

std::unique_ptr<TTplObject> TTplClass::CreateObject() { return std::make_unique<TTplObject>(this); }

void TTplClass::ExecuteProcedure(TTplProcedure*, TTplValueStack&) {}

// The returned index counts only this class's own members, as GetProcedure does. GetMember and
// FindMember number the base members first, so with 3 of those, own index 0 is member 3.
std::int32_t TTplClass::AddProcedure(std::unique_ptr<TTplProcedure> Procedure) {
  FMembers.push_back(std::move(Procedure));
  return static_cast<std::int32_t>(FMembers.size()) - 1;
}

std::int32_t TTplClass::GetMemberCount() const {
  return static_cast<std::int32_t>(FMembers.size()) + (FBaseClass ? FBaseClass->GetMemberCount() : 0);
}

TTplProcedure* TTplClass::GetMember(std::int32_t Index) const {
  const std::int32_t baseCount = FBaseClass ? FBaseClass->GetMemberCount() : 0;
  if (Index < baseCount) return Index >= 0 ? FBaseClass->GetMember(Index) : nullptr;
  return GetProcedure(Index - baseCount);
}

TTplProcedure* TTplClass::GetProcedure(std::int32_t Index) const {
  return Index >= 0 && Index < static_cast<std::int32_t>(FMembers.size())
             ? FMembers[static_cast<std::size_t>(Index)].get()
             : nullptr;
}

// Searches the base class first, so its member wins over one of the same name here. The result is
// a number for GetMember, or -1 when the name is unknown.
std::int32_t TTplClass::FindMember(const String& Name) const {
  std::int32_t baseCount = 0;
  if (FBaseClass) {
    const std::int32_t found = FBaseClass->FindMember(Name);
    if (found >= 0) return found;
    baseCount = FBaseClass->GetMemberCount();
  }
  for (std::size_t i = 0; i < FMembers.size(); ++i)
    if (sameName(FMembers[i]->FName, Name)) return static_cast<std::int32_t>(i) + baseCount;
  return -1;
}

// Keeps the same order and numbering, but a member counts only if it shares at least one language
// bit with Languages.
std::int32_t TTplClass::FindMember(const String& Name, TTplLanguages Languages) const {
  std::int32_t baseCount = 0;
  if (FBaseClass) {
    const std::int32_t found = FBaseClass->FindMember(Name, Languages);
    if (found >= 0) return found;
    baseCount = FBaseClass->GetMemberCount();
  }
  for (std::size_t i = 0; i < FMembers.size(); ++i)
    if ((FMembers[i]->FLanguages & Languages) != 0 && sameName(FMembers[i]->FName, Name))
      return static_cast<std::int32_t>(i) + baseCount;
  return -1;
}

bool TTplClass::MatchesValueType(const TVuvDataValue& Value) const {
  return ValueColumnType(Value) == query::kClassColumnType;
}

// Follows a reference one step to the location that holds the pointer. That location is raw
// memory, such as an array element, so memcpy avoids relying on its alignment or type. A value
// that is neither a reference nor of a class gives null.
void* TTplClass::GetObject(const TVuvDataValue& Value) const {
  if (IsReferenceValue(Value)) {
    void* object = nullptr;
    if (Value.Data.DataPtr != nullptr) std::memcpy(&object, Value.Data.DataPtr, sizeof object);
    return object;
  }
  return Value.ColumnType == query::kClassColumnType ? Value.Data.ObjectValue : nullptr;
}

// Writes through a reference, so the variable or element behind it changes and the value stays a
// reference. Value must be initialised beforehand, because its present content decides which way
// is taken.
void TTplClass::SetObject(TVuvDataValue& Value, void* Object) const {
  if (IsReferenceValue(Value)) {
    if (Value.Data.DataPtr != nullptr) std::memcpy(Value.Data.DataPtr, &Object, sizeof Object);
    return;
  }
  Value.ColumnType = query::kClassColumnType;
  Value.Data.ObjectValue = Object;
}

void TTplClass::CopyTo(const TVuvDataValue& Value, TVuvDataValue& Other) const { SetObject(Other, GetObject(Value)); }

void TTplClass::SetReference(TVuvDataValue& Value, void* Ref) const {
  Value.ColumnType = static_cast<std::int16_t>(query::kClassColumnType | VuvReferenceBit);
  Value.Data.DataPtr = Ref;
}

void TTplClass::SetReference(TVuvDataValue& Value, const TVuvDataValue& Other, const TVuvDataType*) const {
  if (&Value == &Other) return;
  // A reference to a reference takes over the final location, so no chains build up and GetObject
  // has a single step to follow.
  void* location = IsReferenceValue(Other) ? Other.Data.DataPtr
                                           : const_cast<void**>(&Other.Data.ObjectValue);
  SetReference(Value, location);
}

// A value never owns its object, and finishing a value that refers to a location (a
// variable, an array element, another stack item) must not clear what that location holds:
// it only forgets the reference.
void TTplClass::DoneValue(TVuvDataValue& Value) const { InitValue(Value); }

// A missing type or an empty or null source clears the target instead of failing. Otherwise only
// the pointer is copied, and both values share the object.
void TTplClass::Assign(TVuvDataValue& Value, const TVuvDataValue& Other, const TVuvDataType* OtherType) const {
  if (OtherType == nullptr || OtherType->ColumnType() == ctNull || Other.ColumnType == 0) {
    SetObject(Value, nullptr);
    return;
  }
  if (OtherType->ColumnType() != query::kClassColumnType) RaiseTypeMismatch(OtherType, this);
  SetObject(Value, OtherType->GetObject(Other));
}

TTplArrayClass::TTplArrayClass(const String& Name, const TVuvDataType* ElementType)
    : TTplClass(Name, Name, nullptr, false), FElementType(ElementType) {}

std::unique_ptr<TTplObject> TTplArrayClass::CreateObject() { return std::make_unique<TTplArrayObject>(this); }

// ---- Objects and arrays -----------------------------------------------------------------

void TTplObject::SetObjectProperty(TTplProcedure*, TTplValueStack&) {}
void TTplObject::ExecuteProcedure(TTplProcedure*, TTplValueStack&) {}

// A new array has one dimension with the upper bound -1, so no index is valid before a Redim.
// Without an element type the element size is 0 and no element is ever bound.
TTplArrayObject::TTplArrayObject(TTplArrayClass* ArrayClass)
    : TTplObject(ArrayClass),
      FElementType(ArrayClass->FElementType),
      FElementSize(ArrayClass->FElementType ? ArrayClass->FElementType->DataSize() : 0),
      FRanks{-1} {
  TVuvDataType::InitValue(FWorkDataValue);
}

TTplArrayObject::~TTplArrayObject() { FinishElements(0, FElementCount); }

// Handles only the procedure with id 1, which puts the elements back to the default of their type
// and keeps the bounds. For other ids the stack stays untouched, and ExecuteNonStatic supplies the
// empty result.
void TTplArrayObject::ExecuteProcedure(TTplProcedure* Procedure, TTplValueStack& Arguments) {
  if (Procedure == nullptr || Procedure->FId != 1) return;
  if (FElementType != nullptr && FElementSize > 0) {
    TVuvDataValue empty;
    TVuvDataType::InitValue(empty);
    FElementType->GetDefault(empty);
    for (std::int64_t k = 0; k < FElementCount; ++k)
      FElementType->Assign(Bind(FMemory.data() + k * FElementSize), empty, FElementType);
    FElementType->DoneValue(empty);
    TVuvDataType::InitValue(FWorkDataValue);
  }
  query::setNoResult(Arguments, Procedure->GetParameterCount());
}

// Elements are reached through one shared work value, so a result is good only until the next Bind
// and two elements cannot be bound at once. The former reference is merely forgotten; finishing it
// could release content of the element it refers to.
TVuvDataValue& TTplArrayObject::Bind(std::uint8_t* Element) {
  TVuvDataType::InitValue(FWorkDataValue);
  FElementType->SetReference(FWorkDataValue, Element);
  return FWorkDataValue;
}

void TTplArrayObject::FinishElements(std::int64_t From, std::int64_t To) {
  if (FElementType == nullptr || FElementSize == 0) return;
  for (std::int64_t k = From; k < To; ++k)
    FElementType->DoneValue(Bind(FMemory.data() + k * FElementSize));
  TVuvDataType::InitValue(FWorkDataValue);
}

// Reads IndexCount upper bounds from the top of the stack, the first dimension deepest, and leaves
// them there. Bounds 2 and 3 give 3 * 4 = 12 elements. A bound of -1 makes a dimension empty, and
// no bounds at all give a single element.
void TTplArrayObject::Redim(TTplValueStack& Arguments, std::int32_t IndexCount) {
  if (IndexCount < 0 || IndexCount > Arguments.Count()) raiseProgramDefect();
  constexpr std::int64_t maxBound = std::numeric_limits<std::int32_t>::max() - 1;
  constexpr std::int64_t maxBytes = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t> ranks(static_cast<std::size_t>(IndexCount));
  std::int64_t count = 1;
  bool tooLarge = false;
  for (std::int32_t i = 0; i < IndexCount; ++i) {
    const std::int64_t bound = query::stackInteger(Arguments, i - IndexCount);
    if (bound < -1 || bound > maxBound) query::raiseRange(bound, -1, maxBound);
    ranks[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(bound);
    // Dividing tests the product before it is formed: with 100000 elements so far and a factor of
    // 100000, the limit 2147483647 / 100000 = 21474 is exceeded. A count of 0 cannot be a divisor
    // and is left out.
    if (count != 0 && (bound + 1) > maxBytes / count) tooLarge = true;
    count *= bound + 1;
    // One empty dimension makes the whole array empty, however large the others are, so an excess
    // found earlier no longer matters.
    if (count == 0) tooLarge = false;
  }
  // Size 0 counts as one byte, so the number of elements stays within 32 bits for the cast below
  // even without an element type. Until here the array is unchanged.
  if (tooLarge || count * std::max<std::int64_t>(FElementSize, 1) > maxBytes) throw std::bad_alloc();
  // Elements that fall away are finished while their memory still exists.
  if (count < FElementCount) FinishElements(count, FElementCount);
  FRanks = std::move(ranks);
  // Elements keep their flat position, not their indexes: when the bounds change from 1, 1 to 1,
  // 2, the element at position 2 turns from (1, 0) into (0, 2).
  FMemory.resize(static_cast<std::size_t>(count * FElementSize));
  FElementCount = static_cast<std::int32_t>(count);
  // The resize may have moved the memory, so a reference left in the work value could point to the
  // old place.
  TVuvDataType::InitValue(FWorkDataValue);
}

// StackOffset is the number of items above the indexes: with an offset of 1 and 2 indexes, they
// are read at -3 and -2. The stack stays as it is, and the pointer holds only until the next
// Redim.
std::uint8_t* TTplArrayObject::GetElementPtr(TTplValueStack& Arguments, std::int32_t StackOffset,
                                             std::int32_t IndexCount) {
  if (StackOffset < 0 || IndexCount < 0 || static_cast<std::int64_t>(StackOffset) + IndexCount > Arguments.Count())
    raiseProgramDefect();
  const std::int32_t dims = GetDimension();
  if (IndexCount != dims) query::raiseRange(IndexCount, dims, dims);
  std::int64_t position = 0;
  for (std::int32_t d = 0; d < dims; ++d) {
    const std::int64_t index = query::stackInteger(Arguments, -(StackOffset + IndexCount - d));
    const std::int32_t upper = FRanks[static_cast<std::size_t>(d)];
    if (index < 0 || index > upper) query::raiseRange(index, 0, upper);
    // The last index runs fastest. With upper bounds 2 and 3, indexes 1 and 2 give 0 * 3 + 1 = 1,
    // then 1 * 4 + 2 = 6.
    position = position * (static_cast<std::int64_t>(upper) + 1) + index;
  }
  return FMemory.data() + position * FElementSize;
}

void TTplArrayObject::GetElement(TTplValueStack& Arguments, std::int32_t StackOffset, std::int32_t IndexCount,
                                 TVuvDataValue& Value) {
  std::uint8_t* element = GetElementPtr(Arguments, StackOffset, IndexCount);
  if (FElementType == nullptr) raiseProgramDefect();
  FElementType->Assign(Value, Bind(element), FElementType);
}

// DataType describes Value, and the element type's Assign has to reconcile the two. Value must not
// be the array's own work value, which Bind resets first.
void TTplArrayObject::SetElement(TTplValueStack& Arguments, std::int32_t StackOffset, std::int32_t IndexCount,
                                 const TVuvDataValue& Value, const TVuvDataType* DataType) {
  std::uint8_t* element = GetElementPtr(Arguments, StackOffset, IndexCount);
  if (FElementType == nullptr) raiseProgramDefect();
  FElementType->Assign(Bind(element), Value, DataType);
}

// ---- Units ------------------------------------------------------------------------------

namespace {

// Takes an index from 0. Lists whose ids start at 1 pass id - 1, so the id 0 for "not found"
// becomes -1 and yields null, as does an emptied slot.
template <class T>
T* itemAt(const std::vector<std::unique_ptr<T>>& List, std::int32_t Index) {
  return Index >= 0 && Index < static_cast<std::int32_t>(List.size()) ? List[static_cast<std::size_t>(Index)].get()
                                                                      : nullptr;
}

template <class T>
std::int32_t findByName(const std::vector<std::unique_ptr<T>>& List, const String& Name) {
  for (std::size_t i = 0; i < List.size(); ++i)
    if (List[i] && sameName(List[i]->FName, Name)) return static_cast<std::int32_t>(i);
  return -1;
}

template <class T>
std::int32_t append(std::vector<std::unique_ptr<T>>& List, std::unique_ptr<T> Item) {
  List.push_back(std::move(Item));
  return static_cast<std::int32_t>(List.size()) - 1;
}

}  // namespace

// Procedures first: their locals may refer to global values.
TTplModule::~TTplModule() {
  FProcedures.clear();
  FGlobalVariables.clear();
}

std::int32_t TTplModule::AddGlobalVariable(std::unique_ptr<TTplVariable> Variable) {
  return append(FGlobalVariables, std::move(Variable));
}
std::int32_t TTplModule::AddProcedure(std::unique_ptr<TTplProcedure> Procedure) {
  return append(FProcedures, std::move(Procedure));
}
std::int32_t TTplModule::FindGlobalVariable(const String& Name) const { return findByName(FGlobalVariables, Name); }
std::int32_t TTplModule::FindProcedure(const String& Name) const { return findByName(FProcedures, Name); }
TTplVariable* TTplModule::GetVariable(std::int32_t Index) const { return itemAt(FGlobalVariables, Index); }
TTplProcedure* TTplModule::GetProcedure(std::int32_t Index) const { return itemAt(FProcedures, Index); }

TTplJob::~TTplJob() = default;

std::int32_t TTplJob::AddBand(std::unique_ptr<TTplBand> Band) { return append(FBands, std::move(Band)); }
TTplBand* TTplJob::GetBand(std::int32_t Index) const { return itemAt(FBands, Index); }
TTplBand* TTplJob::GetFirstBand(TTplBandKind Kind) const {
  for (const auto& band : FBands)
    if (band->FAreaKind == Kind) return band.get();
  return nullptr;
}

// ---- Library ----------------------------------------------------------------------------

TTplLibrary::TTplLibrary() = default;

// Dot procedures and classes may refer to the classes, so they go first, in reverse order.
TTplLibrary::~TTplLibrary() {
  FDotProcedures.clear();
  while (!FClasses.empty()) FClasses.pop_back();
}

// The id is the position in FClasses plus one, so 0 is free to mean "no class". A null class is
// accepted and still takes up an id.
std::int16_t TTplLibrary::AddClass(std::unique_ptr<TTplClass> TplClass) {
  TTplClass* added = TplClass.get();
  FClasses.push_back(std::move(TplClass));
  const auto id = static_cast<std::int16_t>(FClasses.size());
  if (added) added->FId = static_cast<std::uint16_t>(id);
  return id;
}

std::int32_t TTplLibrary::AddEnumeration(const String& Name, const TVuvEnumType* Enumeration) {
  FEnumerations.push_back({Name, Enumeration});
  return GetEnumerationCount();
}

// Returns an id from 1, whereas GetDotProcedure takes an index from 0: id 3 is index 2.
std::int32_t TTplLibrary::AddDotProcedure(std::unique_ptr<TTplBuiltInProcedure> Procedure) {
  return append(FDotProcedures, std::move(Procedure)) + 1;
}

std::int32_t TTplLibrary::FindClass(const String& Name, TTplLanguages Languages) const {
  const bool english = TplLanguageIn(Languages, tlnEnglish);
  const bool german = TplLanguageIn(Languages, tlnGerman);
  for (std::size_t i = 0; i < FClasses.size(); ++i) {
    const TTplClass* c = FClasses[i].get();
    if (c && ((english && sameName(c->FEnglishName, Name)) || (german && sameName(c->FGermanName, Name))))
      return static_cast<std::int32_t>(i) + 1;
  }
  return 0;
}

std::int32_t TTplLibrary::FindEnumeration(const String& Name) const {
  for (std::size_t i = 0; i < FEnumerations.size(); ++i)
    if (FEnumerations[i].Type && sameName(FEnumerations[i].Name, Name)) return static_cast<std::int32_t>(i) + 1;
  return 0;
}

std::int32_t TTplLibrary::FindDotProcedure(const String& Name, TTplLanguages) const {
  return findByName(FDotProcedures, Name) + 1;
}

// Does not stop at the first hit, so the default class added last wins: if classes 2 and 5 both
// have the name, ClassId becomes 5. Without a hit both output parameters keep their values.
bool TTplLibrary::FindStaticDefaultProcedure(const String& Name, std::int32_t& ClassId, std::int32_t& ProcedureIdx,
                                             TTplLanguages Languages) const {
  bool found = false;
  for (std::size_t i = 0; i < FClasses.size(); ++i) {
    const TTplClass* c = FClasses[i].get();
    if (c == nullptr || !c->FIsDefault) continue;
    const std::int32_t member = c->FindMember(Name, Languages);
    if (member < 0) continue;
    ClassId = static_cast<std::int32_t>(i) + 1;
    ProcedureIdx = member;
    found = true;
  }
  return found;
}

TTplClass* TTplLibrary::GetClass(std::int32_t ClassId) const { return itemAt(FClasses, ClassId - 1); }

const TVuvEnumType* TTplLibrary::GetEnumeration(std::int32_t EnumerationId) const {
  return GetEnumerationByIndex(EnumerationId - 1);
}

TTplClass* TTplLibrary::GetTplClass(std::int32_t Index) const { return itemAt(FClasses, Index); }

const TVuvEnumType* TTplLibrary::GetEnumerationByIndex(std::int32_t Index) const {
  return Index >= 0 && Index < GetEnumerationCount() ? FEnumerations[static_cast<std::size_t>(Index)].Type : nullptr;
}

TTplBuiltInProcedure* TTplLibrary::GetDotProcedure(std::int32_t Index) const { return itemAt(FDotProcedures, Index); }

TTplProcedure* TTplLibrary::GetStaticProcedure(std::int32_t ClassId, std::int32_t ProcedureIdx) const {
  const TTplClass* c = GetClass(ClassId);
  return c ? c->GetMember(ProcedureIdx) : nullptr;
}

// Element types are compared by address, so a separate type object with equal properties does not
// match.
TTplArrayClass* TTplLibrary::GetArrayClass(const TVuvDataType* DataType) const {
  for (const auto& c : FClasses) {
    auto* arrayClass = dynamic_cast<TTplArrayClass*>(c.get());
    if (arrayClass && arrayClass->FElementType == DataType) return arrayClass;
  }
  return nullptr;
}

// Destroys the class but keeps its slot, so later classes retain their ids: after id 2 is removed,
// GetClass(2) returns null and GetClass(3) still works. No other class may go on using the removed
// one, for instance as its base.
void TTplLibrary::RemoveClass(const String& EnglishName) {
  const std::int32_t id = FindClass(EnglishName, TplLanguageSet(tlnEnglish));
  if (id > 0) FClasses[static_cast<std::size_t>(id - 1)].reset();
}

void TTplLibrary::RemoveEnumeration(const String& Name) {
  const std::int32_t id = FindEnumeration(Name);
  if (id > 0) FEnumerations[static_cast<std::size_t>(id - 1)] = Enumeration{String(), nullptr};
}

// Drops the classes from last to first, so a class goes before the earlier ones it may refer to.
// Enumerations stay registered, while new classes get ids from 1 again.
void TTplLibrary::Clear() {
  FDotProcedures.clear();
  while (!FClasses.empty()) FClasses.pop_back();
}

// ---- Context ----------------------------------------------------------------------------

TTplContext::TTplContext(TTplLibrary* Library, TObject* Accessors) : FLibrary(Library), FAccessors(Accessors) {}

// Keeps the result of the cast together with the object it was made for. Accessors that are not an
// accessor set leave FAccessorSet null.
void TTplContext::castAccessors() const {
  FAccessorSet = dynamic_cast<TVuvAccessorSet*>(FAccessors);
  FCastAccessors = FAccessors;
}

TTplContext::~TTplContext() = default;

// The copy shares library, accessors and active object but starts with an empty object list.
// Objects in the source's list remain owned there, so the source must live as long as the copy
// uses one as its active object.
std::unique_ptr<TTplContext> TTplContext::CreateCopy(const TTplContext& Source) {
  auto copy = std::make_unique<TTplContext>(Source.FLibrary, Source.FAccessors);
  copy->FActiveObject = Source.FActiveObject;
  return copy;
}

std::int32_t TTplContext::AddObject(std::unique_ptr<TTplObject> Object) { return append(FObjects, std::move(Object)) + 1; }

TTplObject* TTplContext::GetObject(std::int32_t ObjectId) const { return itemAt(FObjects, ObjectId - 1); }

// Hands the object to the caller and leaves an empty slot, so the other ids stay valid. The
// context forgets it as active object, since it no longer controls how long the object lives.
std::unique_ptr<TTplObject> TTplContext::RemoveObject(std::int32_t ObjectId) {
  if (ObjectId < 1 || ObjectId > GetObjectCount()) return nullptr;
  std::unique_ptr<TTplObject> object = std::move(FObjects[static_cast<std::size_t>(ObjectId - 1)]);
  if (FActiveObject == object.get()) FActiveObject = nullptr;
  return object;
}

// ---- Symbol environment -----------------------------------------------------------------

TTplDbEnvironment::TTplDbEnvironment(TTplLibrary* Library, storage::TplCatalogLookup* Catalog)
    : FLibrary(Library), FCatalog(Catalog) {}

TTplDbEnvironment::~TTplDbEnvironment() = default;

void TTplDbEnvironment::Done() {
  FPrimaryRltnIdx = 0;
  ClearRltnIdxSet(FAvailableRltnIdxs);
}

std::int32_t TTplDbEnvironment::FindClass(const String& Name) const {
  return FLibrary ? FLibrary->FindClass(Name, FLanguages) : 0;
}

std::int32_t TTplDbEnvironment::FindEnumeration(const String& Name) const {
  return FLibrary ? FLibrary->FindEnumeration(Name) : 0;
}

std::int32_t TTplDbEnvironment::FindDotProcedure(const String& Name) const {
  return FLibrary ? FLibrary->FindDotProcedure(Name, FLanguages) : 0;
}

bool TTplDbEnvironment::FindCursor(const String& Name, TVuvRltnIdx& RltnIdx) const {
  if (FCatalog == nullptr) return false;
  const TVuvRltnIdx found = FCatalog->findRelation(Name);
  if (found < 1) return false;
  RltnIdx = found;
  return true;
}

// Returns a member number for GetMember, or -1. The first member of that name decides: if it is
// not static, the search does not go on.
std::int32_t TTplDbEnvironment::FindStaticProcedure(std::int32_t ClassId, const String& Name) const {
  const TTplClass* c = FLibrary ? FLibrary->GetClass(ClassId) : nullptr;
  if (c == nullptr) return -1;
  const std::int32_t index = c->FindMember(Name, FLanguages);
  if (index < 0 || !c->GetMember(index)->IsStatic()) return -1;
  return index;
}

bool TTplDbEnvironment::FindStaticDefaultProcedure(const String& Name, std::int32_t& ClassId,
                                                   std::int32_t& ProcedureIdx) {
  return FLibrary && FLibrary->FindStaticDefaultProcedure(Name, ClassId, ProcedureIdx, FLanguages);
}

bool TTplDbEnvironment::FindMember(std::int32_t ClassId, const String& Name, std::int32_t& ProcedureIdx) {
  const TTplClass* c = FLibrary ? FLibrary->GetClass(ClassId) : nullptr;
  if (c == nullptr) return false;
  const std::int32_t index = c->FindMember(Name, FLanguages);
  if (index < 0 || c->GetMember(index)->IsStatic()) return false;
  ProcedureIdx = index;
  return true;
}

bool TTplDbEnvironment::FindTableColumn(TVuvRltnIdx RltnIdx, const String& Name, std::int32_t& ColumnNo,
                                        const TVuvDataType*& ResultType) {
  if (FCatalog == nullptr) return false;
  const TVuvDataType* type = nullptr;
  const std::int32_t column = FCatalog->findColumn(RltnIdx, Name, FCaseSensitive, type);
  if (column < 1) return false;
  ColumnNo = column;
  ResultType = type;
  return true;
}

bool TTplDbEnvironment::FindTableColumn(const String& Name, TVuvRltnIdx& RltnIdx, std::int32_t& ColumnNo,
                                        const TVuvDataType*& ResultType) {
  return FCatalog && FCatalog->findField(Name, FAvailableRltnIdxs, FCaseSensitive, ColumnNo, RltnIdx, ResultType);
}

// Only values above 0 count as found. In all other cases EnumValue stays untouched.
bool TTplDbEnvironment::FindDbEnumValue(const String& Name, std::int32_t& EnumValue) {
  if (FCatalog == nullptr) return false;
  const std::int32_t value = FCatalog->enumValue(Name, FAvailableRltnIdxs, FPrimaryRltnIdx);
  if (value <= 0) return false;
  EnumValue = value;
  return true;
}

// Class ids 1 and 2001 to 9999 give null before the library is asked, even if it has a class at
// such an id. ProcedureId is used as a member number.
TTplProcedure* TTplDbEnvironment::GetStaticProcedure(std::int32_t ClassId, std::int32_t ProcedureId) {
  if (ClassId == 1 || (ClassId >= 2001 && ClassId <= 9999) || FLibrary == nullptr) return nullptr;
  return FLibrary->GetStaticProcedure(ClassId, ProcedureId);
}

// ---- SQL variables ----------------------------------------------------------------------

TVuvSqlVariable::TVuvSqlVariable(const String& Name, const TVuvDataType* DataType) : FName(Name), FDataType(DataType) {
  TVuvDataType::InitValue(FValue);
}

TVuvSqlVariable::~TVuvSqlVariable() { Clear(); }

// Takes over name and type only; the copy starts without a value.
std::unique_ptr<TVuvSqlVariable> TVuvSqlVariable::CreateCopy(const TVuvSqlVariable& Source) {
  return std::make_unique<TVuvSqlVariable>(Source.FName, Source.FDataType);
}

void TVuvSqlVariable::CheckTyped() const {
  if (FDataType == nullptr) throw EVuvEngine(engine::errUnknownColumnType, FName);
}

void TVuvSqlVariable::SetDataType(const TVuvDataType* DataType) {
  Clear();
  FDataType = DataType;
}

// Keeps the value if it can be converted to the new type. The conversion goes into a temporary
// first, because SetDataType clears the variable.
void TVuvSqlVariable::Retype(const TVuvDataType* DataType) {
  TVuvDataValue held;
  TVuvDataType::InitValue(held);
  bool keep = FDataType != nullptr && DataType != nullptr && !TVuvDataType::IsEmpty(FValue);
  if (keep) {
    try {
      GetValueAs(held, DataType);
    } catch (const EVuvEngine&) {
      // A failed conversion is no error here: the variable takes the new type and ends up empty.
      // Exceptions of other kinds still reach the caller.
      keep = false;
    }
  }
  SetDataType(DataType);
  if (keep && !TVuvDataType::IsEmpty(held)) SetValue(held, DataType);
  if (DataType != nullptr) DataType->DoneValue(held);
}

void TVuvSqlVariable::SetValue(const TVuvDataValue& Value, const TVuvDataType* DataType) {
  CheckTyped();
  FDataType->Assign(FValue, Value, DataType);
}

void TVuvSqlVariable::GetValue(TVuvDataValue& Value) const {
  CheckTyped();
  FDataType->CopyTo(FValue, Value);
}

// Statement parameters are converted the way an explicit conversion would do it: the caller
// chose the target type.
void TVuvSqlVariable::GetValueAs(TVuvDataValue& Value, const TVuvDataType* DataType) const {
  CheckTyped();
  TVuvDataType::Convert(FValue, Value, FDataType, DataType, true);
}

void TVuvSqlVariable::AssignValue(const TVuvSqlVariable& Variable) {
  CheckTyped();
  Variable.CheckTyped();
  TVuvDataType::Convert(Variable.FValue, FValue, Variable.FDataType, FDataType, true);
}

// Stores a null of the variable's type, whereas Clear goes back to a value that was never filled.
void TVuvSqlVariable::SetNull() {
  CheckTyped();
  FDataType->SetNull(FValue);
}

void TVuvSqlVariable::Clear() {
  if (FDataType != nullptr && FValue.ColumnType != 0) FDataType->DoneValue(FValue);
  TVuvDataType::InitValue(FValue);
}

std::int16_t TVuvSqlVariable::GetColumnType() const {
  return FDataType ? FDataType->ColumnType() : query::kUntypedColumnType;
}

// Keeps the order, so an index means the same variable in both lists.
std::unique_ptr<TVuvSqlVariableList> TVuvSqlVariableList::CreateCopy(const TVuvSqlVariableList& Source) {
  auto copy = std::make_unique<TVuvSqlVariableList>();
  for (const auto& v : Source.FVariables) copy->AddVariable(v->Clone());
  return copy;
}

std::int32_t TVuvSqlVariableList::AddVariable(std::unique_ptr<TVuvSqlVariable> Variable) {
  return append(FVariables, std::move(Variable));
}

TVuvSqlVariable* TVuvSqlVariableList::GetVariable(std::int32_t Index) const { return itemAt(FVariables, Index); }

TVuvSqlVariable* TVuvSqlVariableList::FindVariable(const String& Name) const {
  return itemAt(FVariables, findByName(FVariables, Name));
}

// ---- Calculations and conditions bound to a context ------------------------------------

namespace {

// The context's accessor of RltnIdx reads the caller's buffer for as long as this lives.
class SwitchedRecBuffer {
 public:
  // Throws before anything is switched if the context, relation, buffer or accessor is missing.
  // The destructor does not run after that, so it can rely on FAccessor being set.
  SwitchedRecBuffer(TTplContext* Context, TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) {
    TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
    FAccessor = RltnIdx > 0 && RecBuffer != nullptr && set != nullptr ? set->GetAccessor(RltnIdx) : nullptr;
    if (FAccessor == nullptr) throw EVuvEngine(kNonCriticalError, String(u"no record to calculate on"));
    // The accessor only reads the lent buffer while it is switched.
    FFormer = FAccessor->SwitchRecBuffer(const_cast<std::uint8_t*>(RecBuffer));
  }
  ~SwitchedRecBuffer() { FAccessor->UnswitchRecBuffer(FFormer); }
  SwitchedRecBuffer(const SwitchedRecBuffer&) = delete;
  SwitchedRecBuffer& operator=(const SwitchedRecBuffer&) = delete;

 private:
  TVuvAccessor* FAccessor = nullptr;
  std::uint8_t* FFormer = nullptr;
};

// The catalog behind an environment or a context (nil when neither has one).
TVuvCatalog* catalogOf(TTplDbEnvironment* Environment, TTplContext* Context) {
  if (Environment != nullptr)
    if (auto* c = dynamic_cast<TVuvCatalog*>(Environment->FCatalog)) return c;
  TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
  return set != nullptr ? set->Catalog() : nullptr;
}

}  // namespace

void TVuvContextCalculation::Calculate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer,
                                       TVuvDataValue& CalcResult) {
  // Has to be a named local, so that the buffer stays switched until the calculation returns or
  // throws.
  SwitchedRecBuffer switched(FContext, RltnIdx, RecBuffer);
  Calculate(CalcResult);
}

void TVuvContextCalculation::Prepare(TVuvRltnIdx RltnIdx, TVuvPrepareOptions Options) {
  Prepare(RltnIdx, MakeRltnIdxSet(RltnIdx), Options);
}

void TVuvContextCalculation::Prepare(TVuvRltnIdx PrimaryRltnIdx, const TVuvRltnIdxSet& AvailableRltnIdxs,
                                     TVuvPrepareOptions Options) {
  if (FEnvironment != nullptr) {
    FEnvironment->FPrimaryRltnIdx = PrimaryRltnIdx;
    FEnvironment->FAvailableRltnIdxs = AvailableRltnIdxs;
  }
  Prepare(Options, nullptr);
}

void TVuvContextCalculation::Prepare(TVuvAccessorSet* Accessors, TVuvPrepareOptions Options,
                                     TVuvSqlVariableList* Variables) {
  // Accessors the context already has are kept; the given ones only fill a gap.
  if (FContext != nullptr && FContext->FAccessors == nullptr) FContext->SetAccessors(Accessors);
  Prepare(Options, Variables);
}

TVuvContextCondition::TVuvContextCondition(const String& Source, TTplDbEnvironment* Environment,
                                           TTplContext* Context)
    : TVuvCondition(Source), FEnvironment(Environment), FContext(Context) {}

// The copy uses the same environment and context but owns neither. If the source owns its context
// through OwnContext, it must live as long as the copy uses that context.
TVuvContextCondition::TVuvContextCondition(const TVuvContextCondition& Source)
    : TVuvCondition(Source), FEnvironment(Source.FEnvironment), FContext(Source.FContext) {}

TVuvContextCondition::~TVuvContextCondition() {
  // The context goes before the set it reads through; the set's accessors are only lent.
  FOwnedContext.reset();
  if (FOwnedAccessors) FOwnedAccessors->ForgetAll();
}

// Replaces the context before the set, so the old context is gone before the set it reads through
// is destroyed. The old set first forgets its accessors, as in the destructor.
void TVuvContextCondition::OwnContext(std::unique_ptr<TTplContext> Context, std::unique_ptr<TVuvAccessorSet> Accessors) {
  if (FOwnedAccessors) FOwnedAccessors->ForgetAll();
  FOwnedContext = std::move(Context);
  FOwnedAccessors = std::move(Accessors);
  FContext = FOwnedContext.get();
}

bool TVuvContextCondition::Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) {
  SwitchedRecBuffer switched(FContext, RltnIdx, RecBuffer);
  return IsTrueNow();
}

// Puts the relations into the environment before the final Prepare needs them; an empty set stands
// for the catalog's legal files, if there is a catalog. They remain there afterwards, whereas the
// accessor set's primary relation changes only for the duration of the call.
void TVuvContextCondition::Prepare(const TVuvRltnIdxSet& AvailableRltnIdxs, TVuvRltnIdx PrimaryRltnIdx,
                                   TVuvPrepareOptions Options) {
  if (FEnvironment != nullptr) {
    if (!RltnIdxSetNotEmpty(AvailableRltnIdxs)) {
      TVuvCatalog* catalog = catalogOf(FEnvironment, FContext);
      FEnvironment->FAvailableRltnIdxs = catalog != nullptr ? catalog->LegalFiles() : TVuvRltnIdxSet{};
    } else {
      FEnvironment->FAvailableRltnIdxs = AvailableRltnIdxs;
    }
  }
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  if (set == nullptr) {
    Prepare(Options);
    return;
  }
  // The set's own primary relation comes back on every path.
  struct RestorePrimary {
    TVuvAccessorSet* Set;
    TVuvRltnIdx Former;
    // Runs on an exception from Prepare as well.
    ~RestorePrimary() { Set->SetPrimaryRltnIdx(Former); }
  } restore{set, set->PrimaryRltnIdx()};
  set->SetPrimaryRltnIdx(PrimaryRltnIdx);
  Prepare(Options);
}
