#pragma once
// The procedural language's runtime model, shared by its compiler and its p-code machine:
// the value stack, variables, parameters and procedures, the language's classes and objects
// (a class is a data type, so object references travel as ordinary values), arrays, the
// compiled units (modules and report jobs with bands), the library of built-in classes, the
// execution context, the compiler's symbol environment and the named SQL variables.
//
// Names are compared with the engine's case- and accent-blind name comparison.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvQueryServices.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

class TVuvEnumType;
class TTplObject;
class TTplClass;
class TTplArrayClass;
class TVuvAccessorSet;
class TTplValueStack;

// The languages of built-in names; TTplLanguages is a set of them (bit 1 << language).
enum TTplLanguage : std::uint8_t { tlnGerman = 0, tlnEnglish = 1 };
using TTplLanguages = std::uint8_t;
constexpr TTplLanguages TplLanguageSet(TTplLanguage Language) { return TTplLanguages(1u << Language); }
constexpr bool TplLanguageIn(TTplLanguages Set, TTplLanguage Language) { return ((Set >> Language) & 1u) != 0; }

enum TTplPassType : std::uint8_t { tppIn = 0, tppOut = 1, tppInOut = 2 };

// TTplProcedureAttributes is a set of these (bit 1 << attribute).
enum TTplProcedureAttribute : std::uint8_t { cmaProperty = 0, cmaStatic = 1, cmaReadOnly = 2 };
using TTplProcedureAttributes = std::uint8_t;
constexpr TTplProcedureAttributes TplAttributeSet(TTplProcedureAttribute Attribute) {
  return TTplProcedureAttributes(1u << Attribute);
}

enum TTplBandKind : std::uint8_t {
  takPrologue = 0,
  takPageHeader = 1,
  takGroupHeader = 2,
  takData = 3,
  takGroupFooter = 4,
  takPageFooter = 5,
  takEpilogue = 6,
};

namespace query {

// The messages of broken p-code (raised as the platform's Exception, not as engine errors,
// so that a protected block of the program does not catch them).
extern const char16_t* const kUnexpectedEndOfProgram;         // reading an operand past the end
extern const char16_t* const kUnexpectedEndOfProgramReached;  // peeking at a word past the end
extern const char16_t* const kProgramIsDefect;                // an impossible instruction or operand
[[noreturn]] void raiseProgramDefect();

// The column type of class-typed values (a reference value carries it with bit 15 set).
constexpr std::int16_t kClassColumnType = 99;
// Column type 157: what an SQL variable without a type reports.
constexpr std::int16_t kUntypedColumnType = 157;

// Fills the query layer's creators of programs, contexts and environments and its built-in
// library into the storage layer's registration; runs once at engine start-up.
void registerRuntimeModel();

// How every built-in hands back its result: it takes its ArgumentCount arguments off the
// stack and leaves exactly one item in the slot below them (the empty item the caller
// reserved for a static procedure, the object a method was called on): its result, or an
// empty value when it has none. setBuiltInResult takes Value over (the caller no longer
// finishes it).
void setBuiltInResult(TTplValueStack& Stack, std::int32_t ArgumentCount, const TVuvDataType* Type,
                      TVuvDataValue& Value);
void setNoResult(TTplValueStack& Stack, std::int32_t ArgumentCount);
// The object a class-typed item holds: engine error 133 for nil, "Program is defect" for an
// item of another type.
TTplObject* stackObject(TTplValueStack& Stack, std::int32_t Delta);

}  // namespace query

// ---- Value stack ------------------------------------------------------------------------

// One item: a value and the type that reads it.
struct TTplStackItem {
  TVuvDataValue Value;
  const TVuvDataType* DataType;
};

// The machine's stack of values. Items are addressed relative to the top: Delta -1 is the
// topmost. The items live in blocks of 30 that never move, so a value that refers to
// another item (a parameter passed by reference) stays valid while the stack grows.
class TTplValueStack {
 public:
  static constexpr std::int32_t kBlockItems = 30;
  static constexpr std::int32_t kResetItems = 100;

  TTplValueStack();
  ~TTplValueStack();
  TTplValueStack(const TTplValueStack&) = delete;
  TTplValueStack& operator=(const TTplValueStack&) = delete;

  // Pushes an empty value of DataType and answers it.
  TVuvDataValue& Push(const TVuvDataType* DataType) {
    if (FStackTop == FCapacity) Grow();
    TTplStackItem& item = At(FStackTop++);
    item.DataType = DataType;
    TVuvDataType::InitValue(item.Value);
    return item.Value;
  }
  // An all-zero value typed with the shared non-nullable level-6 GUID type.
  void PushEmpty();
  // A value of the language's integer type.
  void PushInteger(std::int64_t Value);
  // A value of the object's class holding the object (an empty value for nil).
  void PushObject(TTplObject* Value);
  // A value that refers to outside data at Ref.
  void PushValueReference(const TVuvDataType* DataType, void* Ref);
  // A value that refers to another value.
  void PushValueReference(TVuvDataValue* DataValuePtr, const TVuvDataType* DataType);
  // Finishes and drops Count items from the top.
  void Pop(std::int32_t Count) {
    if (Count < 0 || Count > FStackTop) query::raiseProgramDefect();
    for (; Count > 0; --Count) Finish(At(--FStackTop));
  }

  // Finishes the item's value and leaves it empty (its type stays).
  void ClearStackItem(std::int32_t Delta);
  const TVuvDataType* GetStackDataType(std::int32_t Delta) const { return Item(Delta).DataType; }
  TVuvDataValue& GetStackDataValue(std::int32_t Delta) { return Item(Delta).Value; }
  void SetStackDataType(std::int32_t Delta, const TVuvDataType* DataType) { Item(Delta).DataType = DataType; }
  // Gives the item (reserved with PushEmpty) a type and answers its emptied value.
  TVuvDataValue& ReplaceEmptyStackItem(std::int32_t Delta, const TVuvDataType* DataType);
  // Finishes every item; count 0. A stack that has grown keeps room for 100 items (the
  // first push of a new stack makes that room).
  void Reset();

  std::int32_t Count() const { return FStackTop; }
  std::int32_t Capacity() const { return FCapacity; }

 private:
  TTplStackItem& At(std::int32_t Index) const {
    return FBlocks[static_cast<std::size_t>(Index / kBlockItems)][Index % kBlockItems];
  }
  // The item at Delta; "Program is defect" for a delta outside the items in use.
  TTplStackItem& Item(std::int32_t Delta) const {
    if (Delta >= 0 || -Delta > FStackTop) query::raiseProgramDefect();
    return At(FStackTop + Delta);
  }
  void Grow();
  // Gives back what the item's value holds and empties it. The numbers, dates and times hold
  // nothing of their own: emptying is all their finishing does.
  static void Finish(TTplStackItem& Item) {
    if (Item.DataType != nullptr && Item.Value.ColumnType != 0 && !holdsNothing(Item.DataType->ColumnType()))
      Item.DataType->DoneValue(Item.Value);
    TVuvDataType::InitValue(Item.Value);
    Item.DataType = nullptr;
  }
  static bool holdsNothing(std::int16_t ColumnType) {
    switch (ColumnType) {
      case ctSmallInt:
      case ctFloat:
      case ctByte:
      case ctBoolean:
      case ctDate:
      case ctRecordId:
      case ctLink:
      case ctTime:
      case ctInteger:
      case ctTimeStamp:
      case ctBigInt: return true;
      default: return false;
    }
  }

  std::vector<std::unique_ptr<TTplStackItem[]>> FBlocks;
  std::int32_t FCapacity = 0;
  std::int32_t FStackTop = 0;
};

// ---- Variables and procedures -----------------------------------------------------------

class TTplVariable : public TObject {
 public:
  // A variable with an empty value.
  TTplVariable(const String& Name, const TVuvDataType* DataType);
  // Finishes the value.
  ~TTplVariable() override;
  TTplVariable(const TTplVariable&) = delete;
  TTplVariable& operator=(const TTplVariable&) = delete;

  String FName;
  std::int32_t FAddress = 0;  // source position of the declaring token
  TVuvDataValue FDataValue;
  const TVuvDataType* FDataType;
};

class TTplParameter : public TTplVariable {
 public:
  TTplParameter(const String& Name, const TVuvDataType* DataType, TTplPassType PassType)
      : TTplVariable(Name, DataType), FPassType(PassType) {}

  TTplPassType FPassType;
  bool FOptional = false;
};

using TTplParameterList = std::vector<std::unique_ptr<TTplParameter>>;

class TTplProcedure : public TObject {
 public:
  // DataType is the result type (nil for none); the parameter and local lists start empty.
  TTplProcedure(std::uint16_t Id, const String& Name, const TVuvDataType* DataType,
                TTplProcedureAttributes Attributes, const String& Description);
  ~TTplProcedure() override;

  int32_t AddLocalVariable(std::unique_ptr<TTplVariable> Variable);
  TTplVariable* GetLocalVariable(std::int32_t Index) const;
  std::int32_t GetLocalVariableCount() const { return static_cast<std::int32_t>(FLocalVariables.size()); }
  // 0-based positions, -1 when none.
  std::int32_t FindLocalVariable(const String& Name) const;
  std::int32_t FindParameter(const String& Name) const;
  TTplParameter* GetParameter(std::int32_t Index) const;
  std::int32_t GetParameterCount() const {
    return FParameters ? static_cast<std::int32_t>(FParameters->size()) : 0;
  }
  int32_t AddParameter(std::unique_ptr<TTplParameter> Parameter);
  // Frees the old list and takes the new one (nil: no list).
  void SetParameters(std::unique_ptr<TTplParameterList> List);
  // Every parameter from that 0-based position on becomes optional.
  void SetMandatoryParamCount(std::int32_t ParamCount);
  // "name: Type; var name: Type" as declared.
  String GetSignature() const;
  // Locals of non-array types get their type's default; a local of an array class without a
  // value gets a new array object, owned by this procedure.
  void InitLocalVariables();
  bool IsStatic() const { return (FAttributes & TplAttributeSet(cmaStatic)) != 0; }

  std::uint16_t FId;
  String FName;
  const TVuvDataType* FResultType;
  TTplProcedureAttributes FAttributes;
  TTplLanguages FLanguages = TplLanguageSet(tlnEnglish);
  std::uint16_t FFirstLevel = 0;
  std::uint16_t FLastLevel = 0;
  std::unique_ptr<TTplParameterList> FParameters;
  String FDescription;
  std::vector<std::unique_ptr<TTplVariable>> FLocalVariables;
  std::int32_t FAddress = 0;  // 1-based p-code position of the first instruction

 private:
  // The array objects InitLocalVariables made.
  std::vector<std::unique_ptr<TTplObject>> FLocalObjects;
};

// A procedure of the library; the built-ins override what they do.
class TTplBuiltInProcedure : public TTplProcedure {
 public:
  using TTplProcedure::TTplProcedure;
  // Does nothing here.
  virtual void ExecuteStatic(TTplContext* Context, TTplClass* TplClass, TTplValueStack& Arguments);
  // The object below the arguments runs the member (its ExecuteProcedure); when it leaves the
  // arguments where they were, they and the object give way to an empty value.
  virtual void ExecuteNonStatic(TTplContext* Context, TTplValueStack& Arguments);
  // The object below the value runs the assignment (its SetObjectProperty); the value is
  // popped, the object stays.
  virtual void ExecuteSetProperty(TTplContext* Context, TTplValueStack& Arguments);
};

// ---- Classes and objects ----------------------------------------------------------------

// A class of the language. It is a data type (column type 99) whose values hold one object
// reference of pointer size and no null byte; a reference value carries 0x8063 and refers to
// the location that holds the object reference. Values never own the object they name.
class TTplClass : public TVuvDataType {
 public:
  TTplClass(const String& EnglishName, const String& GermanName, TTplClass* BaseClass, bool IsDefault);
  ~TTplClass() override;

  virtual std::unique_ptr<TTplObject> CreateObject();
  // Does nothing here; classes of the built-ins run their members.
  virtual void ExecuteProcedure(TTplProcedure* Procedure, TTplValueStack& Arguments);

  // Members, numbered across the base classes: the base's first.
  std::int32_t AddProcedure(std::unique_ptr<TTplProcedure> Procedure);
  std::int32_t GetMemberCount() const;
  TTplProcedure* GetMember(std::int32_t Index) const;
  // The class's own member by 0-based position (nil outside).
  TTplProcedure* GetProcedure(std::int32_t Index) const;
  // The base is searched first, so a same-named member of a derived class is never found.
  std::int32_t FindMember(const String& Name) const;
  // The same among the members visible in one of Languages (a name registered for one
  // language only is invisible in the other).
  std::int32_t FindMember(const String& Name, TTplLanguages Languages) const;

  // ---- Data type ----
  String SqlName() const override { return FEnglishName; }
  String TplName() const override { return FEnglishName; }
  bool MatchesValueType(const TVuvDataValue& Value) const override;
  void GetDefault(TVuvDataValue& Value) const override { SetObject(Value, nullptr); }
  void GetMaximum(TVuvDataValue&) const override {}
  void GetMinimum(TVuvDataValue&) const override {}
  std::int32_t GetSize(const TVuvDataValue&) const override { return FDataSize; }
  void CopyTo(const TVuvDataValue& Value, TVuvDataValue& Other) const override;
  void SetReference(TVuvDataValue& Value, void* Ref) const override;
  void SetReference(TVuvDataValue& Value, const TVuvDataValue& Other, const TVuvDataType* OtherType) const override;
  void DoneValue(TVuvDataValue& Value) const override;
  void Assign(TVuvDataValue& Value, const TVuvDataValue& Other, const TVuvDataType* OtherType) const override;
  bool IsNull(const TVuvDataValue& Value) const override { return GetObject(Value) == nullptr; }
  void SetNull(TVuvDataValue& Value) const override { SetObject(Value, nullptr); }
  void SetObject(TVuvDataValue& Value, void* Object) const override;
  void* GetObject(const TVuvDataValue& Value) const override;

  std::uint16_t FId = 0;
  String FEnglishName;
  String FGermanName;
  bool FIsDefault;
  TTplClass* FBaseClass;
  std::vector<std::unique_ptr<TTplProcedure>> FMembers;
  String FDescription;

 protected:
  const TVuvDataType* GetVariant(bool, std::int16_t) const override { return this; }
};

// The class of arrays of one element type; English and German name are the same text.
class TTplArrayClass : public TTplClass {
 public:
  TTplArrayClass(const String& Name, const TVuvDataType* ElementType);
  std::unique_ptr<TTplObject> CreateObject() override;

  const TVuvDataType* FElementType;
};

class TTplObject : public TObject {
 public:
  explicit TTplObject(TTplClass* MyClass) : FMyClass(MyClass) {}
  // Both do nothing here; the objects of the built-in classes override them.
  virtual void SetObjectProperty(TTplProcedure* Member, TTplValueStack& Arguments);
  virtual void ExecuteProcedure(TTplProcedure* Procedure, TTplValueStack& Arguments);

  TTplClass* FMyClass;
};

// An array: upper bounds per dimension (lower bounds 0), the elements in the stored form of
// the element type, row-major with the last index varying fastest. Index values are read
// from the value stack.
class TTplArrayObject : public TTplObject {
 public:
  // One dimension of upper bound -1: no element.
  explicit TTplArrayObject(TTplArrayClass* ArrayClass);
  // Finishes every element.
  ~TTplArrayObject() override;

  // Member 1 ("Clear"): every element becomes its type's default; the object's item becomes
  // an empty value. Other members do nothing.
  void ExecuteProcedure(TTplProcedure* Procedure, TTplValueStack& Arguments) override;

  std::int32_t GetDimension() const { return static_cast<std::int32_t>(FRanks.size()); }
  std::int32_t GetElementCount() const { return FElementCount; }
  const std::vector<std::int32_t>& Ranks() const { return FRanks; }
  // The new upper bounds are the IndexCount topmost items (the first dimension deepest).
  // A bound below -1 raises engine error 81. Dropped elements are finished, new ones zero.
  void Redim(TTplValueStack& Arguments, std::int32_t IndexCount);
  // The index values are the IndexCount items below the StackOffset topmost ones (the last
  // index nearest the top). Each must lie within its own dimension (engine error 81), and
  // there must be one per dimension.
  std::uint8_t* GetElementPtr(TTplValueStack& Arguments, std::int32_t StackOffset, std::int32_t IndexCount);
  // Assigns the element to Value as a value of the element type.
  void GetElement(TTplValueStack& Arguments, std::int32_t StackOffset, std::int32_t IndexCount,
                  TVuvDataValue& Value);
  // Assigns Value (of DataType) to the element.
  void SetElement(TTplValueStack& Arguments, std::int32_t StackOffset, std::int32_t IndexCount,
                  const TVuvDataValue& Value, const TVuvDataType* DataType);

  const TVuvDataType* ElementType() const { return FElementType; }

 private:
  void FinishElements(std::int64_t From, std::int64_t To);
  TVuvDataValue& Bind(std::uint8_t* Element);

  const TVuvDataType* FElementType;
  std::int32_t FElementSize;
  std::vector<std::int32_t> FRanks;
  std::int32_t FElementCount = 0;
  std::vector<std::uint8_t> FMemory;
  TVuvDataValue FWorkDataValue;
};

// ---- Units ------------------------------------------------------------------------------

class TTplUnit : public TObject {
 public:
  TTplUnit(const String& Name, const String& FilePath) : FName(Name), FFilePath(FilePath) {}
  String FName;      // without directory and extension
  String FFilePath;  // as passed to the compiler
};

class TTplModule : public TTplUnit {
 public:
  using TTplUnit::TTplUnit;
  ~TTplModule() override;

  std::int32_t AddGlobalVariable(std::unique_ptr<TTplVariable> Variable);
  std::int32_t AddProcedure(std::unique_ptr<TTplProcedure> Procedure);
  // 0-based positions, -1 when none.
  std::int32_t FindGlobalVariable(const String& Name) const;
  std::int32_t FindProcedure(const String& Name) const;
  TTplVariable* GetVariable(std::int32_t Index) const;
  TTplProcedure* GetProcedure(std::int32_t Index) const;
  std::int32_t GetVariableCount() const { return static_cast<std::int32_t>(FGlobalVariables.size()); }
  std::int32_t GetProcedureCount() const { return static_cast<std::int32_t>(FProcedures.size()); }

  std::vector<std::unique_ptr<TTplVariable>> FGlobalVariables;
  std::vector<std::unique_ptr<TTplProcedure>> FProcedures;
};

class TTplBand : public TObject {
 public:
  explicit TTplBand(TTplBandKind Kind) : FAreaKind(Kind) {}
  TTplBandKind FAreaKind;
  std::int32_t FAddress = 0;  // p-code position of the band's code
};

class TTplJob : public TTplUnit {
 public:
  using TTplUnit::TTplUnit;
  ~TTplJob() override;

  std::int32_t AddBand(std::unique_ptr<TTplBand> Band);
  TTplBand* GetBand(std::int32_t Index) const;
  std::int32_t GetBandCount() const { return static_cast<std::int32_t>(FBands.size()); }
  // The first band of that kind; nil when none.
  TTplBand* GetFirstBand(TTplBandKind Kind) const;

  std::int32_t FAddress = 0;  // p-code position of the job's head
  std::vector<std::unique_ptr<TTplBand>> FBands;
};

// ---- Library ----------------------------------------------------------------------------

// The library of built-in classes, enumerations and report formatting commands. Class ids,
// enumeration ids and dot-procedure numbers are 1-based positions; a removed class or
// enumeration leaves an empty slot, so that the other ids stay.
class TTplLibrary : public TObject {
 public:
  TTplLibrary();
  ~TTplLibrary() override;
  TTplLibrary(const TTplLibrary&) = delete;
  TTplLibrary& operator=(const TTplLibrary&) = delete;

  // Appends the class, gives it its id and answers the id.
  std::int16_t AddClass(std::unique_ptr<TTplClass> TplClass);
  // Appends a shared enumeration type under Name (shared data types carry no name of their
  // own); answers its id.
  std::int32_t AddEnumeration(const String& Name, const TVuvEnumType* Enumeration);
  std::int32_t AddDotProcedure(std::unique_ptr<TTplBuiltInProcedure> Procedure);

  // Ids by name, 0 when none. FindClass compares the English names when tlnEnglish is in
  // Languages and the German ones when tlnGerman is; FindDotProcedure ignores Languages.
  std::int32_t FindClass(const String& Name, TTplLanguages Languages) const;
  std::int32_t FindEnumeration(const String& Name) const;
  std::int32_t FindDotProcedure(const String& Name, TTplLanguages Languages) const;
  // The last default class, in id order, that has a member of that name visible in one of
  // Languages.
  bool FindStaticDefaultProcedure(const String& Name, std::int32_t& ClassId, std::int32_t& ProcedureIdx,
                                  TTplLanguages Languages) const;

  // By 1-based id (nil outside or for an empty slot).
  TTplClass* GetClass(std::int32_t ClassId) const;
  const TVuvEnumType* GetEnumeration(std::int32_t EnumerationId) const;
  // By 0-based position (nil outside or for an empty slot).
  TTplClass* GetTplClass(std::int32_t Index) const;
  const TVuvEnumType* GetEnumerationByIndex(std::int32_t Index) const;
  TTplBuiltInProcedure* GetDotProcedure(std::int32_t Index) const;
  std::int32_t GetMaxClassId() const { return static_cast<std::int32_t>(FClasses.size()); }
  std::int32_t GetEnumerationCount() const { return static_cast<std::int32_t>(FEnumerations.size()); }
  std::int32_t GetDotProcedureCount() const { return static_cast<std::int32_t>(FDotProcedures.size()); }
  // Member ProcedureIdx of the class with that id; nil when either is unknown.
  TTplProcedure* GetStaticProcedure(std::int32_t ClassId, std::int32_t ProcedureIdx) const;
  // The first array class whose element type is that very type object; nil when none.
  TTplArrayClass* GetArrayClass(const TVuvDataType* DataType) const;
  // Free the class or forget the enumeration of that name; an unknown name does nothing.
  void RemoveClass(const String& EnglishName);
  void RemoveEnumeration(const String& Name);
  // Empties the dot procedures and the classes, not the enumerations.
  void Clear();

 private:
  struct Enumeration {
    String Name;
    const TVuvEnumType* Type;
  };
  std::vector<std::unique_ptr<TTplClass>> FClasses;
  std::vector<Enumeration> FEnumerations;
  std::vector<std::unique_ptr<TTplBuiltInProcedure>> FDotProcedures;
};

// ---- Context ----------------------------------------------------------------------------

// The execution context: the library, the accessor set through which p-code reads and writes
// columns (an object of the table layer, kept opaque), the objects the program made (owned)
// and the object whose members are in scope without a prefix.
class TTplContext : public TObject {
 public:
  TTplContext(TTplLibrary* Library, TObject* Accessors);
  ~TTplContext() override;
  TTplContext(const TTplContext&) = delete;
  TTplContext& operator=(const TTplContext&) = delete;

  // The same library, accessor set and active object, and no objects of its own.
  static std::unique_ptr<TTplContext> CreateCopy(const TTplContext& Source);
  std::unique_ptr<TTplContext> Clone() const { return CreateCopy(*this); }

  // Takes the object over; answers its id (position + 1).
  std::int32_t AddObject(std::unique_ptr<TTplObject> Object);
  // Nil for an id outside 1..count or an empty slot.
  TTplObject* GetObject(std::int32_t ObjectId) const;
  // Leaves an empty slot and hands the object to the caller (nil when there is none).
  std::unique_ptr<TTplObject> RemoveObject(std::int32_t ObjectId);
  std::int32_t GetObjectCount() const { return static_cast<std::int32_t>(FObjects.size()); }

  TTplLibrary* FLibrary;
  TObject* FAccessors;
  TTplObject* FActiveObject = nullptr;

  void SetAccessors(TObject* Accessors) { FAccessors = Accessors; }
  // The accessor set the context carries (nil when it carries none, or another object).
  // Evaluations ask for it on every record: the cast is made once per object carried.
  TVuvAccessorSet* AccessorSet() const {
    if (FAccessors != FCastAccessors) castAccessors();
    return FAccessorSet;
  }
  void SetActiveObject(TTplObject* Value) { FActiveObject = Value; }

 private:
  void castAccessors() const;

  std::vector<std::unique_ptr<TTplObject>> FObjects;
  mutable TObject* FCastAccessors = nullptr;
  mutable TVuvAccessorSet* FAccessorSet = nullptr;
};

// ---- Symbol environment -----------------------------------------------------------------

// The compiler's symbol environment: the library's names and the catalog's tables, columns
// and enumeration constants (through the catalog lookup).
class TTplDbEnvironment : public TObject {
 public:
  TTplDbEnvironment(TTplLibrary* Library, storage::TplCatalogLookup* Catalog);
  ~TTplDbEnvironment() override;

  void Init() {}
  // Primary relation 0, no available relations.
  void Done();
  // Library lookups (0 when none).
  std::int32_t FindClass(const String& Name) const;
  std::int32_t FindEnumeration(const String& Name) const;
  std::int32_t FindDotProcedure(const String& Name) const;
  // The catalog's relation index of a table name; false when there is none.
  bool FindCursor(const String& Name, TVuvRltnIdx& RltnIdx) const;
  // The member's index when it is static, else -1 (also for a name that is no member).
  std::int32_t FindStaticProcedure(std::int32_t ClassId, const String& Name) const;

  // Members are found only when they are visible in one of the environment's languages.
  virtual bool FindStaticDefaultProcedure(const String& Name, std::int32_t& ClassId, std::int32_t& ProcedureIdx);
  // True when the class has a member of that name that is not static.
  virtual bool FindMember(std::int32_t ClassId, const String& Name, std::int32_t& ProcedureIdx);
  virtual bool FindTableColumn(TVuvRltnIdx RltnIdx, const String& Name, std::int32_t& ColumnNo,
                               const TVuvDataType*& ResultType);
  virtual bool FindTableColumn(const String& Name, TVuvRltnIdx& RltnIdx, std::int32_t& ColumnNo,
                               const TVuvDataType*& ResultType);
  virtual bool FindDbEnumValue(const String& Name, std::int32_t& EnumValue);
  // Nil for class id 1 and for ids 2001 to 9999, else the library's.
  virtual TTplProcedure* GetStaticProcedure(std::int32_t ClassId, std::int32_t ProcedureId);

  TTplLibrary* FLibrary;
  TVuvRltnIdx FPrimaryRltnIdx = 0;
  bool FCaseSensitive = false;
  TTplLanguages FLanguages = TplLanguageSet(tlnEnglish);
  storage::TplCatalogLookup* FCatalog;
  // The relations whose columns a text may name; set before each compilation.
  TVuvRltnIdxSet FAvailableRltnIdxs{};
};

// ---- SQL variables ----------------------------------------------------------------------

// A named parameter of an SQL statement.
class TVuvSqlVariable : public TObject {
 public:
  TVuvSqlVariable(const String& Name, const TVuvDataType* DataType);
  ~TVuvSqlVariable() override;
  TVuvSqlVariable(const TVuvSqlVariable&) = delete;
  TVuvSqlVariable& operator=(const TVuvSqlVariable&) = delete;

  // Name and type, an empty value.
  static std::unique_ptr<TVuvSqlVariable> CreateCopy(const TVuvSqlVariable& Source);
  std::unique_ptr<TVuvSqlVariable> Clone() const { return CreateCopy(*this); }

  // Finishes the old value first.
  void SetDataType(const TVuvDataType* DataType);
  // Another type that keeps the value held, converted as an explicit conversion would; a value
  // that does not convert is dropped.
  void Retype(const TVuvDataType* DataType);
  // The value operations need a type: without one they raise engine error 144.
  void SetValue(const TVuvDataValue& Value, const TVuvDataType* DataType);
  void GetValue(TVuvDataValue& Value) const;
  void GetValueAs(TVuvDataValue& Value, const TVuvDataType* DataType) const;
  void AssignValue(const TVuvSqlVariable& Variable);
  void SetNull();
  // Finishes the value.
  void Clear();
  // The type's column type; 157 without a type.
  std::int16_t GetColumnType() const;

  String FName;
  const TVuvDataType* FDataType;
  TVuvDataValue FValue;

 private:
  void CheckTyped() const;
};

class TVuvSqlVariableList : public TObject {
 public:
  TVuvSqlVariableList() = default;
  // Clones every variable.
  static std::unique_ptr<TVuvSqlVariableList> CreateCopy(const TVuvSqlVariableList& Source);

  std::int32_t AddVariable(std::unique_ptr<TVuvSqlVariable> Variable);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(FVariables.size()); }
  TVuvSqlVariable* GetVariable(std::int32_t Index) const;
  // Nil when none.
  TVuvSqlVariable* FindVariable(const String& Name) const;

  std::vector<std::unique_ptr<TVuvSqlVariable>> FVariables;
};

// ---- Calculations and conditions bound to a context ------------------------------------

// A calculation that reads its columns through a context's accessor set and finds its names
// in a symbol environment. Neither is owned. The concrete languages fill in slot 6
// (Calculate into a value) and the preparation with options and variables.
class TVuvContextCalculation : public TVuvCalculation {
 public:
  TVuvContextCalculation(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context)
      : TVuvCalculation(Source), FEnvironment(Environment), FContext(Context) {}
  // Source, environment and context; the copy is unprepared.
  TVuvContextCalculation(const TVuvContextCalculation& Source)
      : TVuvCalculation(Source), FEnvironment(Source.FEnvironment), FContext(Source.FContext) {}

  using TVuvCalculation::Calculate;
  // Calculates over the caller's record buffer: the context's accessor of RltnIdx reads
  // RecBuffer while the calculation runs and gets its own buffer back afterwards, also when
  // the calculation raises.
  void Calculate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer, TVuvDataValue& CalcResult) override;
  // RltnIdx becomes the primary and only available relation.
  void Prepare(TVuvRltnIdx RltnIdx, TVuvPrepareOptions Options) override;
  // Stores the primary and available relations in the environment, then prepares with no
  // variables.
  void Prepare(TVuvRltnIdx PrimaryRltnIdx, const TVuvRltnIdxSet& AvailableRltnIdxs, TVuvPrepareOptions Options);
  // Gives the context the accessor set when it has none yet, then prepares.
  virtual void Prepare(TVuvAccessorSet* Accessors, TVuvPrepareOptions Options, TVuvSqlVariableList* Variables);
  virtual void Prepare(TVuvPrepareOptions Options, TVuvSqlVariableList* Variables) = 0;

  TTplDbEnvironment* Environment() const { return FEnvironment; }
  TTplContext* Context() const { return FContext; }

 protected:
  TTplDbEnvironment* FEnvironment;
  TTplContext* FContext;
};

// A condition bound to an environment and a context, as the calculation above.
class TVuvContextCondition : public TVuvCondition {
 public:
  TVuvContextCondition(const String& Source, TTplDbEnvironment* Environment, TTplContext* Context);
  // A copy uses the same environment and context and owns neither.
  TVuvContextCondition(const TVuvContextCondition& Source);
  ~TVuvContextCondition() override;

  using TVuvCondition::Evaluate;
  // Evaluates over the caller's record buffer, as the calculation's Calculate does.
  bool Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) override;
  // The environment's available relations become AvailableRltnIdxs (the catalog's legal
  // relations when the set is empty); the context's accessor set has PrimaryRltnIdx as its
  // primary relation while the condition is prepared, and its own primary again afterwards.
  void Prepare(const TVuvRltnIdxSet& AvailableRltnIdxs, TVuvRltnIdx PrimaryRltnIdx,
               TVuvPrepareOptions Options) override;
  virtual void Prepare(TVuvPrepareOptions Options) = 0;
  virtual void Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext, TVuvPrepareOptions Options) = 0;

  TTplDbEnvironment* Environment() const { return FEnvironment; }
  TTplContext* Context() const { return FContext; }
  // The condition's own context, made for it alone, and the accessor set the context reads
  // through: both become the condition's context and are freed with it. The set only lends
  // its accessors (a cursor's or the catalog's): it forgets them before it goes.
  void OwnContext(std::unique_ptr<TTplContext> Context, std::unique_ptr<TVuvAccessorSet> Accessors);

 protected:
  // The condition over the record the accessors hold now, for a caller that only wants to
  // know whether it is true (no deciding relations): Evaluate() unless a condition has a
  // cheaper way to the same answer.
  virtual bool IsTrueNow() { return Evaluate(); }
  TTplDbEnvironment* FEnvironment;
  TTplContext* FContext;

 private:
  std::unique_ptr<TVuvAccessorSet> FOwnedAccessors;
  std::unique_ptr<TTplContext> FOwnedContext;
};
