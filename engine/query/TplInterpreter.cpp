#include "engine/query/TplInterpreter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/query/TplDecodedCondition.h"
#include "engine/query/TplSystem.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvQueryExecPlan.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"

namespace query {

const char16_t* const kStackOverflow = u"Stack overflow";
const char16_t* const kTooManyOpenLoops = u"Stack overflow: Too many open loops";
const char16_t* const kUnitNotFound = u"Unit \"%s\" not found.";
const char16_t* const kProcedureNotFound = u"Procedure \"%s\" not found.";
const char16_t* const kStepLimitReached = u"The program ran beyond its step limit";
const char16_t* const kJobNotFound = u"Job not found";
const char16_t* const kNotAJob = u"Not a job";

namespace {

// Writes an integer into an integer column of the record an accessor edits, as setting the
// column's value does: within the column's range, in place with its mark of a value that is
// not null. False (nothing written) for any other column or a value out of the range.
bool storeInt32Column(TVuvAccessor* Accessor, std::int16_t Column, std::int64_t Integer) {
  TVuvRelation* relation = Accessor->Relation();
  const TVuvColumnDef* c = relation->GetColumnDef(Column);
  if (c == nullptr || c->ColumnType() != ctInteger || Integer < std::numeric_limits<std::int32_t>::min() ||
      Integer > std::numeric_limits<std::int32_t>::max())
    return false;
  std::uint8_t* record = Accessor->RecordPtr();
  const std::int16_t level = relation->Level();
  const auto v32 = static_cast<std::int32_t>(Integer);
  std::memcpy(record + storage::fieldValueOffset(c->Position, level, c->HasNullByte()), &v32, 4);
  storage::writeFieldFlag(record, c->Position, c->Size, level, c->HasNullByte(), false);
  return true;
}

// Stores an integer into an integer column as setting the column's value does: in place where
// storeInt32Column writes it; any other column, or a value out of the range (which setting the
// value refuses with its message), goes the general way.
std::int16_t setIntegerColumn(TVuvAccessor* Accessor, std::int16_t Column, const TVuvDataValue& Value,
                              const TVuvDataType* Type, std::int64_t Integer) {
  if (storeInt32Column(Accessor, Column, Integer)) return 0;
  return Accessor->SetValue(Column, Value, Type);
}

// The lower layers free machines and interpreters through these.
[[maybe_unused]] const bool hooksSet = [] {
  storage::tplRuntimeHooks.freeMachine = [](TTplMachine* Machine) { delete Machine; };
  storage::tplRuntimeHooks.freeInterpreter = [](TTplInterpreter* Interpreter) { delete Interpreter; };
  return true;
}();

const TVuvDataType* booleanType() {
  static const TVuvDataType* type = TVuvDataType::GetRezivUZDataType(ctBoolean);
  return type;
}

// The language's true and false, made once by the Boolean type: a comparison's result is a
// copy of one of them.
const TVuvDataValue& booleanValue(bool Value) {
  static const auto values = [] {
    std::array<TVuvDataValue, 2> v{};
    TVuvDataType::InitValue(v[0]);
    TVuvDataType::InitValue(v[1]);
    booleanType()->SetInteger(v[0], 0);
    booleanType()->SetInteger(v[1], 1);
    return v;
  }();
  return values[Value ? 1 : 0];
}

[[noreturn]] void raiseInvalidObject() { throw EVuvEngine(engine::errInvalidObjectReference); }

// The class of a class-typed item; nil for any other type.
// Every class of the language, and nothing else, has the class column type.
const TTplClass* classOf(const TVuvDataType* Type) {
  return Type != nullptr && Type->ColumnType() == kClassColumnType ? static_cast<const TTplClass*>(Type) : nullptr;
}

// The object a class-typed item holds; engine error 133 for nil, "Program is defect" for an
// item of another type.
TTplObject* objectAt(TTplValueStack& Stack, std::int32_t Delta) {
  const TTplClass* cls = classOf(Stack.GetStackDataType(Delta));
  if (cls == nullptr) raiseProgramDefect();
  auto* object = static_cast<TTplObject*>(cls->GetObject(Stack.GetStackDataValue(Delta)));
  if (object == nullptr) raiseInvalidObject();
  return object;
}

std::int64_t itemInteger(TTplValueStack& Stack, std::int32_t Delta) {
  const TVuvDataType* type = Stack.GetStackDataType(Delta);
  if (type == nullptr) raiseProgramDefect();
  const TVuvDataValue& value = Stack.GetStackDataValue(Delta);
  if (TVuvDataType::IsEmpty(value) || type->IsNull(value)) return 0;
  return type->GetInteger(value);
}

String itemText(TTplValueStack& Stack, std::int32_t Delta) {
  const TVuvDataType* type = Stack.GetStackDataType(Delta);
  if (type == nullptr) raiseProgramDefect();
  const TVuvDataValue& value = Stack.GetStackDataValue(Delta);
  String text;
  if (!TVuvDataType::IsEmpty(value) && !type->IsNull(value)) type->ConvertToString(value, text);
  return text;
}

// Replaces the Count items below the topmost one by it: the topmost value moves down
// without being copied.
void dropBelowTop(TTplValueStack& Stack, std::int32_t Count) {
  if (Count <= 0) return;
  const TVuvDataType* type = Stack.GetStackDataType(-1);
  TVuvDataValue& top = Stack.GetStackDataValue(-1);
  const TVuvDataValue moved = top;
  TVuvDataType::InitValue(top);
  Stack.Pop(Count + 1);
  Stack.Push(type) = moved;
}

// Pushes a value that owns what Value held (Value is given up).
void pushOwned(TTplValueStack& Stack, const TVuvDataType* Type, const TVuvDataValue& Value) {
  Stack.Push(Type) = Value;
}

// ---- Instruction decoding (the check of outside code and the search of a finally part) --

// What follows a single-row query instruction until its relation word.
struct DecodeState {
  int SelectInto = 0;  // 1 after 33, 2 after its assignment; the pop then carries the word
};

// Reads the operands of Word (its own word already read); false for a word that is no
// instruction. Raises the program's reading errors for operands beyond the bytes.
bool skipOperands(const TTPlProgram& Code, std::uint16_t Word, std::int32_t& Position, DecodeState& State) {
  switch (Word) {
    case pcLiteral: {
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      Code.ExtractLiteral(Position, value);
      return true;
    }
    case pcLocal:
    case pcLocalRef:
    case pcParameter:
    case pcParameterRef:
    case pcGlobal:
    case pcGlobalRef:
    case pcCallModule:
    case pcCallLibrary:
    case pcColumn: Code.ExtractCodePtr(Position, 4); return true;
    case pcAssign:
      Code.ExtractCodePtr(Position, 6);
      if (State.SelectInto == 1) State.SelectInto = 2;
      return true;
    case pcCallDot:
    case pcChoice:
    case pcPrint: Code.ExtractCodePtr(Position, 2); return true;
    case pcPop:
      Code.ExtractCodePtr(Position, 2);
      if (State.SelectInto == 2) {
        Code.ExtractCodePtr(Position, 2);  // the query's relation index
        State.SelectInto = 0;
      }
      return true;
    case pcJump:
    case pcJumpIfTruePop:
    case pcJumpIfFalsePop:
    case pcJumpIfTrue:
    case pcJumpIfFalse: Code.ExtractCodePtr(Position, 4); return true;
    case pcForEach: {
      const std::uint16_t count = Code.ExtractWord(Position);
      Code.ExtractCodePtr(Position, 2 * static_cast<std::int32_t>(count));
      return true;
    }
    case pcTry: Code.ExtractCodePtr(Position, 8); return true;
    case pcSelectFont:
    case pcSql: Code.ExtractString(Position); return true;
    case pcSqlSelectInto: State.SelectInto = 1; return true;
    case pcLineMarker: Code.ExtractCodePtr(Position, 6); return true;
    case pcReturn:
    case pcLoopNext:
    case pcEndTry:
    case pcPushEmpty:
    case pcTypeObject:
    case pcDefineFont:
    case pcNewLine:
    case pcActiveObject:
    case pcAdd:
    case pcSubtract:
    case pcMultiply:
    case pcDivide:
    case pcAnd:
    case pcOr:
    case pcNot:
    case pcEqual:
    case pcLess:
    case pcLessOrEqual:
    case pcGreater:
    case pcGreaterOrEqual:
    case pcUnequal: return true;
    default: return false;
  }
}

bool isExpressionInstruction(std::uint16_t Word) {
  switch (Word) {
    case pcLiteral:
    case pcCallLibrary:
    case pcColumn:
    case pcChoice:
    case pcJump:
    case pcJumpIfTruePop:
    case pcJumpIfFalsePop:
    case pcJumpIfTrue:
    case pcJumpIfFalse:
    case pcPop:
    case pcPushEmpty:
    case pcTypeObject:
    case pcActiveObject:
    case pcAdd:
    case pcSubtract:
    case pcMultiply:
    case pcDivide:
    case pcAnd:
    case pcOr:
    case pcNot:
    case pcEqual:
    case pcLess:
    case pcLessOrEqual:
    case pcGreater:
    case pcGreaterOrEqual:
    case pcUnequal: return true;
    default: return false;
  }
}

bool isJump(std::uint16_t Word) { return Word >= pcJump && Word <= pcJumpIfFalse; }

}  // namespace

bool CheckPCode(const char* Tokens, std::size_t Size, bool ExpressionOnly, const TTplLibrary* Library) {
  if (Size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 8)) return false;
  TTPlProgram code(AnsiString(Tokens, Size));
  const std::int32_t end = static_cast<std::int32_t>(Size) + 1;
  // Each instruction: where it starts, its word, its jump target (0: none), and for the
  // stack check what it needs and what it leaves.
  struct Instruction {
    std::int32_t Start;
    std::uint16_t Word;
    std::int64_t Target;
    std::int32_t Needs;
    std::int32_t Change;
    std::int64_t Target2 = 0;  // a protected block's end position
  };
  std::vector<Instruction> instructions;
  std::vector<std::int32_t> indexOf(static_cast<std::size_t>(end) + 1, -1);
  try {
    DecodeState state;
    std::int32_t position = 1;
    while (position < end) {
      Instruction in{position, 0, 0, 0, 0, 0};
      indexOf[static_cast<std::size_t>(position)] = static_cast<std::int32_t>(instructions.size());
      in.Word = code.ExtractPCode(position);
      if (ExpressionOnly && !isExpressionInstruction(in.Word)) return false;
      std::int32_t read = position;
      if (!skipOperands(code, in.Word, position, state)) return false;
      switch (in.Word) {
        case pcColumn:
          if (code.ExtractWord(read) < 1 || code.ExtractWord(read) < 1) return false;
          in.Change = 1;
          break;
        case pcLiteral:
        case pcPushEmpty:
        case pcActiveObject: in.Change = 1; break;
        case pcAssign: {
          const std::uint16_t kind = code.ExtractWord(read);
          if (kind != atNone && kind != atLocal && kind != atParameter && kind != atGlobal && kind != atProperty &&
              kind != atColumn)
            return false;
          in.Needs = 1;
          break;
        }
        case pcChoice: {
          const std::int32_t count = code.ExtractWord(read);
          if (count < 2) return false;
          in.Needs = count;
          in.Change = 1 - count;
          break;
        }
        case pcCallLibrary: {
          const std::int32_t classId = code.ExtractWord(read);
          const std::int32_t member = code.ExtractWord(read);
          if (ExpressionOnly) {
            // Only members of the library: their arguments and their result slot (or object)
            // must lie on the stack.
            const TTplClass* cls = Library != nullptr ? Library->GetClass(classId) : nullptr;
            const TTplProcedure* procedure = cls != nullptr ? cls->GetMember(member) : nullptr;
            if (procedure == nullptr) return false;
            in.Needs = procedure->GetParameterCount() + 1;
            in.Change = -procedure->GetParameterCount();
          } else if (classId < 1) {
            return false;
          }
          break;
        }
        case pcCallModule:
        case pcCallDot:
          if (code.ExtractWord(read) < 1) return false;
          break;
        case pcPrint:
          if (code.ExtractWord(read) > tjuTab) return false;
          break;
        case pcPop: {
          const std::int32_t count = code.ExtractWord(read);
          in.Needs = count;
          in.Change = -count;
          break;
        }
        case pcTypeObject:
        case pcNot: in.Needs = 1; break;
        case pcTry: {
          const std::int32_t except = code.ExtractLongInt(read);
          const std::int32_t finish = code.ExtractLongInt(read);
          for (std::int64_t target : {std::int64_t(except), std::int64_t(finish)})
            if (target != 0 && (target < 1 || target > end)) return false;
          in.Target = except;
          in.Target2 = finish;
          break;
        }
        default:
          if (in.Word >= pcAdd && in.Word <= pcUnequal) {
            in.Needs = 2;
            in.Change = -1;
          } else if (isJump(in.Word)) {
            const std::int32_t offset = code.ExtractLongInt(read);
            in.Target = static_cast<std::int64_t>(position) + offset;
            if (in.Target < 1 || in.Target > end) return false;
            if (ExpressionOnly && in.Target <= in.Start) return false;
            if (in.Word != pcJump) in.Needs = 1;
            if (in.Word == pcJumpIfTruePop || in.Word == pcJumpIfFalsePop) in.Change = -1;
          }
          break;
      }
      instructions.push_back(in);
    }
    if (state.SelectInto != 0) return false;
  } catch (const Exception&) {
    return false;
  }
  indexOf[static_cast<std::size_t>(end)] = static_cast<std::int32_t>(instructions.size());
  // Jumps and both positions of a protected block land on instructions (or at the end).
  for (const Instruction& in : instructions)
    for (std::int64_t target : {in.Target, in.Target2})
      if (target != 0 && indexOf[static_cast<std::size_t>(target)] < 0) return false;
  if (!ExpressionOnly) return true;
  // The stack: every path (jumps only go forward) reaches each instruction with the same
  // depth, every instruction finds its operands, and the code ends with one value.
  constexpr std::int32_t unknown = -1;
  std::vector<std::int32_t> depthAt(instructions.size() + 1, unknown);
  std::int32_t depth = 0;
  bool reachable = true;
  for (std::size_t i = 0; i <= instructions.size(); ++i) {
    std::int32_t incoming = depthAt[i];
    if (reachable) {
      if (incoming != unknown && incoming != depth) return false;
      incoming = depth;
    }
    if (incoming == unknown) {
      // Code no path reaches: nothing runs it.
      reachable = false;
      continue;
    }
    if (i == instructions.size()) return incoming == 1;
    const Instruction& in = instructions[i];
    if (incoming < in.Needs) return false;
    depth = incoming + in.Change;
    reachable = in.Word != pcJump;
    if (in.Target != 0) {
      const std::size_t target = static_cast<std::size_t>(indexOf[static_cast<std::size_t>(in.Target)]);
      // A conditional jump that keeps its value carries it to the target; one that pops does not.
      const std::int32_t carried = depth;
      if (depthAt[target] != unknown && depthAt[target] != carried) return false;
      depthAt[target] = carried;
    }
  }
  return false;
}

// The position after the 26 that closes the protected block whose statements begin at
// Body: the start of its finally part when it has no except part. 0 when none is found.
std::int32_t findBlockEnd(const TTPlProgram& Code, std::int32_t Body) {
  DecodeState state;
  std::int32_t depth = 0;
  std::int32_t position = Body;
  try {
    while (position >= 1 && position < Code.GetSize()) {
      const std::uint16_t word = Code.ExtractPCode(position);
      if (!skipOperands(Code, word, position, state)) return 0;
      if (word == pcTry) ++depth;
      if (word == pcEndTry && depth-- == 0) return position;
    }
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace query

using query::classOf;
using query::dropBelowTop;
using query::objectAt;
using query::pushOwned;
using query::raiseInvalidObject;
using query::raiseProgramDefect;

// ======================================================================================
// Machine
// ======================================================================================

namespace {

// Room for one more call on a full call stack: the first call makes room for 1000 at once
// (entries of the calls below the innermost stay put while the program's calls stay under
// that depth); past it, 10 more each time.
void growCallStack(std::vector<TTplMachine::TCallEntry>& CallStack) {
  if (CallStack.size() >= static_cast<std::size_t>(TTplMachine::kMaxStackEntries))
    throw Exception(query::kStackOverflow);
  CallStack.resize(CallStack.size() < static_cast<std::size_t>(TTplMachine::kResetCallRoom)
                       ? static_cast<std::size_t>(TTplMachine::kResetCallRoom)
                       : CallStack.size() + TTplMachine::kStackStep);
}

}  // namespace

// The stacks take their room on first use: most machines (a session's, an evaluation's)
// never call a procedure or enter a protected block, and a large first block would cost
// every one of them an allocation and its release.
TTplMachine::TTplMachine() : FValueStack(std::make_unique<TTplValueStack>()) {}

TTplMachine::~TTplMachine() {
  while (FLoopStackTop > 0) LeaveLoop();
}

void TTplMachine::Reset() {
  FCallStackTop = 0;
  for (std::int32_t i = 0; i < FTryStackTop; ++i) FTryStack[static_cast<std::size_t>(i)].Pending = nullptr;
  FTryStackTop = 0;
  while (FLoopStackTop > 0) LeaveLoop();
  FValueStack->Reset();
  FCurrentAddress = 0;
}

void TTplMachine::CallUserProcedure(TTplProcedure* TplProcedure, TTplModule* Module) {
  if (FCallStackTop == static_cast<std::int32_t>(FCallStack.size())) growCallStack(FCallStack);
  TCallEntry& entry = FCallStack[static_cast<std::size_t>(FCallStackTop++)];
  entry.Procedure = TplProcedure;
  entry.Band = nullptr;
  entry.Module = Module;
  entry.ValueStackCount = FValueStack->Count();
  entry.ReturnAddress = FCurrentAddress;
  FCurrentAddress = TplProcedure->FAddress;
}

void TTplMachine::CallJobBand(TTplBand* Band, std::int32_t Address) {
  if (FCallStackTop == static_cast<std::int32_t>(FCallStack.size())) growCallStack(FCallStack);
  TCallEntry& entry = FCallStack[static_cast<std::size_t>(FCallStackTop++)];
  entry.Procedure = nullptr;
  entry.Band = Band;
  entry.Module = nullptr;
  entry.ValueStackCount = FValueStack->Count();
  entry.ReturnAddress = FCurrentAddress;
  FCurrentAddress = Address;
}

void TTplMachine::Return() {
  if (FCallStackTop == 0) raiseProgramDefect();
  FCurrentAddress = FCallStack[static_cast<std::size_t>(--FCallStackTop)].ReturnAddress;
}

const TTplMachine::TCallEntry* TTplMachine::GetCall(std::int32_t Level) const {
  return Level >= 0 && Level < FCallStackTop ? &FCallStack[static_cast<std::size_t>(Level)] : nullptr;
}

TTplProcedure* TTplMachine::GetActiveProcedure() const {
  return FCallStackTop > 0 ? FCallStack[static_cast<std::size_t>(FCallStackTop - 1)].Procedure : nullptr;
}

TTplModule* TTplMachine::GetActiveModule() const {
  return FCallStackTop > 0 ? FCallStack[static_cast<std::size_t>(FCallStackTop - 1)].Module : nullptr;
}

namespace {

// The stack index of a parameter of the innermost call.
std::int32_t parameterIndex(const TTplMachine& Machine, std::int32_t ParameterIdx) {
  const TTplMachine::TCallEntry* call = Machine.GetCall(Machine.CallDepth() - 1);
  if (call == nullptr || call->Procedure == nullptr) raiseProgramDefect();
  const std::int32_t count = call->Procedure->GetParameterCount();
  if (ParameterIdx < 0 || ParameterIdx >= count) raiseProgramDefect();
  const std::int32_t index = call->ValueStackCount - count + ParameterIdx;
  if (index < 0) raiseProgramDefect();
  return index;
}

}  // namespace

const TVuvDataType* TTplMachine::GetParameterDataType(std::int32_t ParameterIdx) {
  const std::int32_t index = parameterIndex(*this, ParameterIdx);
  return FValueStack->GetStackDataType(index - FValueStack->Count());
}

TVuvDataValue& TTplMachine::GetParameterDataValue(std::int32_t ParameterIdx) {
  const std::int32_t index = parameterIndex(*this, ParameterIdx);
  return FValueStack->GetStackDataValue(index - FValueStack->Count());
}

void TTplMachine::EnterTryBlock(std::int32_t ExceptAddress, std::int32_t ContinueAddress) {
  if (FTryStackTop == static_cast<std::int32_t>(FTryStack.size())) {
    if (FTryStackTop >= kMaxStackEntries) throw Exception(query::kStackOverflow);
    FTryStack.resize(FTryStack.size() + kStackStep);
  }
  TTryEntry& entry = FTryStack[static_cast<std::size_t>(FTryStackTop++)];
  entry.CallLevel = FCallStackTop - 1;
  entry.ValueStackCount = FValueStack->Count();
  entry.LoopCount = FLoopStackTop;
  entry.BodyAddress = FCurrentAddress;
  entry.ExceptAddress = ExceptAddress;
  entry.EndAddress = ContinueAddress;
  entry.State = ttsBody;
  entry.Pending = nullptr;
}

void TTplMachine::LeaveTryBlock() {
  if (FTryStackTop == 0) raiseProgramDefect();
  FTryStack[static_cast<std::size_t>(--FTryStackTop)].Pending = nullptr;
}

void TTplMachine::EnterLoop(std::unique_ptr<query::TplLoop> Loop) {
  if (FLoopStackTop >= kMaxOpenLoops) throw Exception(query::kTooManyOpenLoops);
  if (FLoopStackTop == static_cast<std::int32_t>(FLoopStack.size())) FLoopStack.resize(FLoopStack.size() + kStackStep);
  FLoopStack[static_cast<std::size_t>(FLoopStackTop++)] = std::move(Loop);
}

void TTplMachine::LeaveLoop() {
  if (FLoopStackTop == 0) raiseProgramDefect();
  FLoopStack[static_cast<std::size_t>(--FLoopStackTop)].reset();
}

void TTplMachine::UnwindTo(const TTryEntry& Entry) {
  FCallStackTop = std::min(FCallStackTop, Entry.CallLevel + 1);
  while (FLoopStackTop > Entry.LoopCount) LeaveLoop();
  if (FValueStack->Count() > Entry.ValueStackCount) FValueStack->Pop(FValueStack->Count() - Entry.ValueStackCount);
}

// ======================================================================================
// Interpreter
// ======================================================================================

// Sets the interpreter up for one evaluation: a machine of its own, the bytes to run, the
// context; gives everything back afterwards, also when the evaluation fails.
class TTplInterpreter::EvaluationScope {
 public:
  explicit EvaluationScope(TTplInterpreter& Interpreter)
      : I(Interpreter),
        FSavedFrame(I.FFrame),
        FSavedContext(I.FContext),
        FSavedState(I.FDebugState),
        FSavedMode(I.FDebugMode),
        FSavedUnit(I.FCurrentUnitId),
        FSavedLine(I.FCurrentLineNo) {
    // A spare machine was reset when its evaluation ended.
    std::unique_ptr<TTplMachine> machine;
    if (I.FSpareMachines.empty()) {
      machine = std::make_unique<TTplMachine>();
      machine->Reset();
    } else {
      machine = std::move(I.FSpareMachines.back());
      I.FSpareMachines.pop_back();
    }
    FSavedMachine = std::move(I.FMachine);
    I.FMachine = std::move(machine);
    const std::size_t depth = static_cast<std::size_t>(I.FEvaluationDepth++);
    if (I.FEvaluationPrograms.size() <= depth) I.FEvaluationPrograms.push_back(std::make_unique<TTPlProgram>());
    FCode = I.FEvaluationPrograms[depth].get();
  }
  ~EvaluationScope() {
    I.FMachine->Reset();
    I.FSpareMachines.push_back(std::move(I.FMachine));
    I.FMachine = std::move(FSavedMachine);
    I.FFrame = FSavedFrame;
    I.SetContext(FSavedContext);
    I.FDebugState = FSavedState;
    I.FDebugMode = FSavedMode;
    I.FCurrentUnitId = FSavedUnit;
    I.FCurrentLineNo = FSavedLine;
    --I.FEvaluationDepth;
  }
  EvaluationScope(const EvaluationScope&) = delete;
  EvaluationScope& operator=(const EvaluationScope&) = delete;

  TTPlProgram* Code() const { return FCode; }
  const RunFrame& SavedFrame() const { return FSavedFrame; }

 private:
  TTplInterpreter& I;
  RunFrame FSavedFrame;
  TTplContext* FSavedContext;
  TTplDebugState FSavedState;
  TTplDebugMode FSavedMode;
  std::uint16_t FSavedUnit;
  std::int32_t FSavedLine;
  std::unique_ptr<TTplMachine> FSavedMachine;
  TTPlProgram* FCode = nullptr;
};

TTplInterpreter::TTplInterpreter()
    : FMachine(std::make_unique<TTplMachine>()), FPrintout(std::make_unique<TTplPrintout>()) {}

TTplInterpreter::~TTplInterpreter() = default;

void TTplInterpreter::Reset() {
  FMachine->Reset();
  FDebugState = tdsNone;
  FProgram = nullptr;
  SetContext(nullptr);
  FFrame = RunFrame{};
  FInitialised.clear();
}

void TTplInterpreter::GetCurrentSourceLocation(std::uint16_t& UnitId, std::int32_t& LineNo) const {
  UnitId = FCurrentUnitId;
  LineNo = FCurrentLineNo;
}

void TTplInterpreter::RunEvaluation(const AnsiString& TokenStream, TTplContext* Context, EvaluationScope& Scope) {
  TTPlProgram* code = Scope.Code();
  const RunFrame& outer = Scope.SavedFrame();
  std::int32_t start = 1;
  if (outer.Code != nullptr) {
    // The caller's program stays untouched (values of a paused run may refer into its code):
    // the evaluation runs a copy of its bytes with the token stream behind them, calling the
    // program's procedures at their own positions.
    const AnsiString before = outer.Code->GetTokenStream();
    code->LoadTokens(before.data(), before.size());
    start = code->AppendCode(TokenStream) + 1;
  } else {
    code->LoadTokens(TokenStream.data(), TokenStream.size());
  }
  FFrame.Code = code;
  FFrame.Units = outer.Code != nullptr ? outer.Units : nullptr;
  FFrame.Context = Context;
  SetContext(Context);
  FMachine->FCurrentAddress = start;
  FDebugMode = tdmRun;
  FDebugState = tdsRunning;
  if (FEvaluationDepth == 1 && outer.Code == nullptr) FSteps = 0;
  DispatchLoop();
}

const TVuvDataType* TTplInterpreter::EvaluateScalarExpression(std::int32_t, const AnsiString& TokenStream,
                                                              TTplContext* Context, TVuvDataValue& ResultValue,
                                                              const TVuvDataType* ResultType) {
  EvaluationScope scope(*this);
  RunEvaluation(TokenStream, Context, scope);
  TTplValueStack& stack = FMachine->ValueStack();
  if (stack.Count() != 1) throw EVuvEngine(engine::errNoValue);
  const TVuvDataType* type = stack.GetStackDataType(-1);
  const TVuvDataValue& value = stack.GetStackDataValue(-1);
  if (type == nullptr) raiseProgramDefect();
  if (ResultType != nullptr && ResultType != type) {
    TVuvDataType::Convert(value, ResultValue, type, ResultType, true);
    return ResultType;
  }
  type->Assign(ResultValue, value, type);
  return type;
}

query::TplDecodedCondition* TTplInterpreter::decodedCondition(const AnsiString& TokenStream) {
  for (const auto& kept : FDecoded)
    if (kept != nullptr && kept->Code() == TokenStream) return kept->Decoded() ? kept.get() : nullptr;
  std::unique_ptr<query::TplDecodedCondition>& entry = FDecoded[FNextDecoded];
  FNextDecoded = (FNextDecoded + 1) % kDecodedConditions;
  if (entry == nullptr) entry = std::make_unique<query::TplDecodedCondition>();
  return entry->Decode(TokenStream) ? entry.get() : nullptr;
}

std::optional<bool> TTplInterpreter::evaluateDecoded(query::TplDecodedCondition* Decoded, TTplContext* Context) {
  if (Decoded == nullptr || !Decoded->Decoded()) return std::nullopt;
  const query::TplDecodedCondition::Outcome outcome =
      Decoded->Evaluate(Context != nullptr ? Context->AccessorSet() : nullptr);
  if (outcome == query::TplDecodedCondition::Outcome::Undecided) return std::nullopt;
  ++FDecodedEvaluations;
  return outcome == query::TplDecodedCondition::Outcome::True;
}

bool TTplInterpreter::EvaluateBooleanExpression(std::int32_t, const AnsiString& TokenStream, TTplContext* Context,
                                                TVuvRltnIdxSet&) {
  // A step limit counts instructions, which only the general path does.
  if (FDecodedRuns && FStepLimit == 0)
    if (const std::optional<bool> answer = evaluateDecoded(decodedCondition(TokenStream), Context)) return *answer;
  return runCondition(TokenStream, Context);
}

bool TTplInterpreter::EvaluateBooleanExpression(std::int32_t, const AnsiString& TokenStream, TTplContext* Context,
                                                TVuvRltnIdxSet&, query::TplDecodedCondition& Decoded) {
  if (FDecodedRuns && FStepLimit == 0)
    if (const std::optional<bool> answer = evaluateDecoded(&Decoded, Context)) return *answer;
  return runCondition(TokenStream, Context);
}

bool TTplInterpreter::runCondition(const AnsiString& TokenStream, TTplContext* Context) {
  EvaluationScope scope(*this);
  RunEvaluation(TokenStream, Context, scope);
  TTplValueStack& stack = FMachine->ValueStack();
  if (stack.Count() != 1) throw EVuvEngine(engine::errNoValue);
  return query::itemInteger(stack, -1) != 0;
}

void TTplInterpreter::EvaluateStatements(std::int32_t, const AnsiString& TokenStream, TTplContext* Context) {
  EvaluationScope scope(*this);
  RunEvaluation(TokenStream, Context, scope);
  if (FMachine->ValueStack().Count() != 0) throw EVuvEngine(engine::errNoValue);
}

void TTplInterpreter::EvaluateStatements(std::int32_t ObjectId, const AnsiString& TokenStream, TTplContext* Context,
                                         query::TplDecodedCondition& Decoded) {
  // A step limit counts instructions, which only the general path does.
  TVuvAccessorSet* set = Context != nullptr ? Context->AccessorSet() : nullptr;
  if (FDecodedRuns && FStepLimit == 0 && set != nullptr && Decoded.IsAssignment()) {
    TVuvAccessor* accessor = set->GetAccessor(static_cast<TVuvRltnIdx>(Decoded.AssignedRelation()));
    const std::int32_t column = Decoded.AssignedColumn();
    const std::int16_t code =
        accessor != nullptr && column <= accessor->Relation()->ColumnCount()
            ? accessor->Relation()->GetDataType(static_cast<std::int16_t>(column))
            : std::int16_t(0);
    const TVuvDataType* type = nullptr;
    std::int64_t integer = 0;
    if ((code == ctSmallInt || code == ctByte || code == ctInteger || code == ctBigInt) &&
        Decoded.EvaluateInteger(set, type, integer)) {
      // A 64-bit result (what the arithmetic gives) within 32 bits is a value its type takes
      // and no null: an integer column stores it without the value being made first.
      if (type->ColumnType() == ctBigInt && query::storeInt32Column(accessor, static_cast<std::int16_t>(column), integer)) {
        ++FDecodedEvaluations;
        return;
      }
      // The assignment's own step: the value stored as the value stack would have held it. A
      // column that refuses it (out of its range) is left as it was, and the interpreter runs
      // the block and reports the refusal itself.
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      std::int16_t r = -1;
      try {
        type->SetInteger(value, integer);
        if (!type->IsNull(value))
          r = query::setIntegerColumn(accessor, static_cast<std::int16_t>(column), value, type, integer);
      } catch (...) {
        r = -1;
      }
      type->DoneValue(value);
      if (r >= 0) {
        ++FDecodedEvaluations;
        return;
      }
    }
  }
  EvaluateStatements(ObjectId, TokenStream, Context);
}

void TTplInterpreter::StartProcedure(const String& ProcedureName, TTplContext* Context, TTPlProgram* TplProgram,
                                     const String& AccessibleUnits) {
  Reset();
  if (TplProgram == nullptr) throw Exception(Format(query::kProcedureNotFound, {ProcedureName}));
  TTplModule* module = nullptr;
  TTplProcedure* procedure = nullptr;
  String item;
  int position = 1;
  while (procedure == nullptr && NextNestedItem(AccessibleUnits, u',', u"", item, position) == 1) {
    item = Trim(item);
    const std::int32_t unit = TplProgram->FindUnit(item);
    TTplModule* candidate = unit >= 0 ? TplProgram->GetModule(unit) : nullptr;
    if (candidate == nullptr) throw Exception(Format(query::kUnitNotFound, {item}));
    const std::int32_t index = candidate->FindProcedure(ProcedureName);
    if (index >= 0) {
      module = candidate;
      procedure = candidate->GetProcedure(index);
    }
  }
  if (procedure == nullptr) throw Exception(Format(query::kProcedureNotFound, {ProcedureName}));
  SetContext(Context);
  FProgram = TplProgram;
  FFrame = RunFrame{TplProgram, TplProgram, Context};
  MarkInitialised(procedure);
  FMachine->FCurrentAddress = 0;
  FMachine->CallUserProcedure(procedure, module);
}

void TTplInterpreter::Run(TTplDebugMode DebugMode) {
  if (FFrame.Code == nullptr || FEvaluationDepth > 0) return;
  FDebugMode = DebugMode;
  FDebugState = tdsRunning;
  FSteps = 0;
  try {
    DispatchLoop();
  } catch (...) {
    FDebugMode = tdmRun;
    Reset();
    throw;
  }
  FDebugMode = tdmRun;
  if (FDebugState == tdsNone) {
    if (FMachine->ValueStack().Count() > 0) FMachine->ValueStack().Pop(1);
    Reset();
  }
}

void TTplInterpreter::SetContext(TTplContext* Context) {
  if (Context == FContext && (Context == nullptr || Context->FAccessors == static_cast<TObject*>(FContextAccessors)))
    return;
  FContext = Context;
  FContextAccessors = Context != nullptr ? Context->AccessorSet() : nullptr;
}

const TVuvDataType* TTplInterpreter::ResultTypeOf(TVuvDataBinaryOperator Operator, const TVuvDataType* Type1,
                                                  const TVuvDataType* Type2) {
  for (const ResultTypeEntry& e : FResultTypes)
    if (e.Type1 == Type1 && e.Type2 == Type2 && e.Operator == Operator && e.Result != nullptr) return e.Result;
  const TVuvDataType* result = TVuvDataType::GetResultDataType(Operator, Type1, Type2);
  if (result != nullptr) {
    FResultTypes[FNextResultType] = {Operator, Type1, Type2, result};
    FNextResultType = (FNextResultType + 1) % kResultTypeEntries;
  }
  return result;
}

void TTplInterpreter::MarkInitialised(TTplProcedure* Procedure) {
  if (std::find(FInitialised.begin(), FInitialised.end(), Procedure) != FInitialised.end()) return;
  Procedure->InitLocalVariables();
  FInitialised.push_back(Procedure);
}

// ---- Dispatch -----------------------------------------------------------------------------

void TTplInterpreter::DispatchLoop() {
  TTplMachine& m = *FMachine;
  if (FDebugMode == tdmStepOver) FStepOverStackLevel = m.CallDepth();
  const TTPlProgram& code = *FFrame.Code;
  for (;;) {
    try {
      for (;;) {
        if (FDebugState != tdsRunning) return;
        if (m.TryDepth() > 0) FinishProtectedPart();
        if (m.FCurrentAddress < 1 || m.FCurrentAddress >= code.GetSize()) {
          FDebugState = tdsNone;
          return;
        }
        if (FStepLimit > 0 && ++FSteps > FStepLimit) throw Exception(query::kStepLimitReached);
        Execute(code.ExtractPCode(m.FCurrentAddress));
      }
    } catch (const EVuvEngine&) {
      if (!CatchEngineError(std::current_exception())) throw;
    }
  }
}

bool TTplInterpreter::CatchEngineError(const std::exception_ptr& Error) {
  TTplMachine& m = *FMachine;
  for (;;) {
    TTplMachine::TTryEntry* entry = m.GetActiveTry();
    if (entry == nullptr) return false;
    if (entry->State == TTplMachine::ttsFinally) {
      // An error in a finally part replaces the one it was running for.
      m.LeaveTryBlock();
      continue;
    }
    std::int32_t finallyAddress = 0;
    if (entry->State == TTplMachine::ttsBody && entry->ExceptAddress != 0) {
      m.UnwindTo(*entry);
      m.FCurrentAddress = entry->ExceptAddress;
      // The except part runs guarded by the block while a finally part must still follow.
      if (entry->EndAddress != 0)
        entry->State = TTplMachine::ttsExcept;
      else
        m.LeaveTryBlock();
      return true;
    }
    if (entry->EndAddress != 0) finallyAddress = FindFinallyAddress(*entry);
    if (finallyAddress == 0) {
      // Nothing of the block is left to run: the error goes on to the enclosing block.
      m.LeaveTryBlock();
      continue;
    }
    m.UnwindTo(*entry);
    entry->State = TTplMachine::ttsFinally;
    entry->Pending = Error;
    m.FCurrentAddress = finallyAddress;
    return true;
  }
}

std::int32_t TTplInterpreter::FindFinallyAddress(const TTplMachine::TTryEntry& Entry) const {
  const TTPlProgram& code = *FFrame.Code;
  if (Entry.State == TTplMachine::ttsExcept) {
    // The jump over the except part, right before it, lands on the finally part.
    std::int32_t position = Entry.ExceptAddress - 6;
    if (position < 1) return 0;
    try {
      if (code.ExtractPCode(position) != query::pcJump) return 0;
      const std::int32_t offset = code.ExtractLongInt(position);
      const std::int64_t target = static_cast<std::int64_t>(position) + offset;
      return target >= 1 && target <= Entry.EndAddress ? static_cast<std::int32_t>(target) : 0;
    } catch (const Exception&) {
      return 0;
    }
  }
  const std::int32_t target = query::findBlockEnd(code, Entry.BodyAddress);
  return target >= 1 && target <= Entry.EndAddress ? target : 0;
}

void TTplInterpreter::FinishProtectedPart() {
  TTplMachine& m = *FMachine;
  TTplMachine::TTryEntry* entry = m.GetActiveTry();
  if (entry->State == TTplMachine::ttsBody || m.FCurrentAddress != entry->EndAddress ||
      entry->CallLevel != m.CallDepth() - 1)
    return;
  if (entry->State == TTplMachine::ttsExcept) {
    m.LeaveTryBlock();
    return;
  }
  const std::exception_ptr pending = entry->Pending;
  m.LeaveTryBlock();
  std::rethrow_exception(pending);
}

void TTplInterpreter::Execute(std::uint16_t Word) {
  using namespace query;
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const TTPlProgram& code = *FFrame.Code;
  switch (Word) {
    case pcLiteral: {
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      const TVuvDataType* type = code.ExtractLiteral(m.FCurrentAddress, value);
      stack.Push(type) = value;
      break;
    }
    case pcLocal:
    case pcLocalRef:
      if (!RunIntegerStatement()) PushVariable(Word);
      break;
    case pcParameter:
    case pcParameterRef:
    case pcGlobal:
    case pcGlobalRef: PushVariable(Word); break;
    case pcAssign: Assign(); break;
    case pcCallModule: CallModuleProcedure(); break;
    case pcCallLibrary: CallLibraryMember(); break;
    case pcCallDot: CallDotProcedure(); break;
    case pcColumn: PushColumn(); break;
    case pcChoice: Choice(); break;
    case pcReturn: ReturnFromCall(); break;
    case pcJump:
    case pcJumpIfTruePop:
    case pcJumpIfFalsePop:
    case pcJumpIfTrue:
    case pcJumpIfFalse: Jump(Word); break;
    case pcForEach: OpenForEachLoop(); break;
    case pcLoopNext: {
      TplLoop* loop = m.GetActiveLoop();
      if (loop == nullptr) raiseProgramDefect();
      if (loop->Next()) {
        // Skip the jump out of the loop.
        if (code.ExtractPCode(m.FCurrentAddress) != pcJump) raiseProgramDefect();
        code.ExtractLongInt(m.FCurrentAddress);
      } else {
        m.LeaveLoop();
      }
      break;
    }
    case pcTry: {
      const std::int32_t except = code.ExtractLongInt(m.FCurrentAddress);
      const std::int32_t finish = code.ExtractLongInt(m.FCurrentAddress);
      m.EnterTryBlock(except, finish);
      break;
    }
    case pcEndTry: {
      TTplMachine::TTryEntry* entry = m.GetActiveTry();
      if (entry == nullptr || entry->State != TTplMachine::ttsBody) raiseProgramDefect();
      m.LeaveTryBlock();
      break;
    }
    case pcPop: stack.Pop(code.ExtractWord(m.FCurrentAddress)); break;
    case pcPushEmpty: stack.PushEmpty(); break;
    case pcTypeObject: TypeObject(); break;
    case pcDefineFont: DefineFont(); break;
    case pcSelectFont: FPrintout->SetFont(code.ExtractString(m.FCurrentAddress)); break;
    case pcSql: RunSql(code.ExtractString(m.FCurrentAddress)); break;
    case pcSqlSelectInto: RunSelectInto(); break;
    case pcPrint: Print(); break;
    case pcNewLine: FPrintout->AddLineBreakComponent(); break;
    case pcActiveObject: {
      if (FContext == nullptr) raiseProgramDefect();
      if (FContext->FActiveObject == nullptr) raiseInvalidObject();
      stack.PushObject(FContext->FActiveObject);
      break;
    }
    case pcAdd: BinaryOperator(dboPlus); break;
    case pcSubtract: BinaryOperator(dboMinus); break;
    case pcMultiply: BinaryOperator(dboMultiply); break;
    case pcDivide: BinaryOperator(dboDivide); break;
    case pcAnd: BinaryOperator(dboAnd); break;
    case pcOr: BinaryOperator(dboOr); break;
    case pcNot: NotOperator(); break;
    case pcEqual:
    case pcLess:
    case pcLessOrEqual:
    case pcGreater:
    case pcGreaterOrEqual:
    case pcUnequal: Comparison(Word); break;
    case pcLineMarker: LineMarker(); break;
    default: raiseProgramDefect();
  }
}

// ---- Variables ----------------------------------------------------------------------------

TTplVariable* TTplInterpreter::LocalVariable(std::int32_t Index) const {
  TTplProcedure* procedure = FMachine->GetActiveProcedure();
  if (procedure == nullptr) raiseProgramDefect();
  TTplVariable* variable = procedure->GetLocalVariable(Index);
  if (variable == nullptr || variable->FDataType == nullptr) raiseProgramDefect();
  return variable;
}

TTplVariable* TTplInterpreter::GlobalVariable(std::int32_t Index) const {
  // A procedure sees the globals of its own module; code outside every procedure those of
  // the program's last module.
  TTplModule* module = FMachine->GetActiveModule();
  if (module == nullptr && FFrame.Units != nullptr) module = FFrame.Units->GetActiveModule();
  if (module == nullptr) raiseProgramDefect();
  TTplVariable* variable = module->GetVariable(Index);
  if (variable == nullptr || variable->FDataType == nullptr) raiseProgramDefect();
  return variable;
}

namespace {

using query::isIntegerCode;
using query::readInteger;

// a + b, a - b or a * b (any other operator) into r: true when it overflows 64 bits.
bool integerOverflows(TVuvDataBinaryOperator Operator, std::int64_t a, std::int64_t b, std::int64_t& r) {
  switch (Operator) {
    case dboPlus: return __builtin_add_overflow(a, b, &r);
    case dboMinus: return __builtin_sub_overflow(a, b, &r);
    default: return __builtin_mul_overflow(a, b, &r);
  }
}

// +, - and * of two integers whose result is an integer, as the integer type computes them:
// false (nothing done) where the general calculation must answer (nulls, overflow, other
// operators and types), which then gives the same result or raises the same error.
bool calculateIntegers(TVuvDataBinaryOperator Operator, const TVuvDataValue& Value1, const TVuvDataValue& Value2,
                       TVuvDataValue& Result, const TVuvDataType* Type1, const TVuvDataType* Type2,
                       const TVuvDataType* ResultType) {
  if (Operator != dboPlus && Operator != dboMinus && Operator != dboMultiply) return false;
  if (!isIntegerCode(Type1->ColumnType()) || !isIntegerCode(Type2->ColumnType()) ||
      !isIntegerCode(ResultType->ColumnType()))
    return false;
  std::int64_t a, b, r;
  if (!readInteger(Type1, Value1, a) || !readInteger(Type2, Value2, b)) return false;
  if (integerOverflows(Operator, a, b, r)) return false;
  ResultType->SetInteger(Result, r);
  return true;
}

// Values of the integer kinds, the date and the time stamp hold their whole value in their
// own bytes (a copy is all their types' assignment between values of one type does).
bool copiesAsBytes(const TVuvDataType* Type) {
  const std::int16_t code = Type->ColumnType();
  return isIntegerCode(code) || code == ctDate || code == ctTimeStamp;
}

// A variable never given a value holds its type's default from its first use on.
void ensureValue(TTplVariable& Variable) {
  if (TVuvDataType::IsEmpty(Variable.FDataValue)) Variable.FDataType->GetDefault(Variable.FDataValue);
}

// One variable of the running procedure handed to an SQL statement as its parameter.
struct SqlArgument {
  String Name;
  const TVuvDataType* DataType;
  const TVuvDataValue* DataValue;
};

// The member as the built-in procedure it is, nil for another kind. The answer depends only
// on the member's class, so the last class met answers again without searching the class
// tree.
TTplBuiltInProcedure* asBuiltIn(TTplProcedure* Member) {
  if (Member == nullptr) return nullptr;
  thread_local const std::type_info* lastClass = nullptr;
  thread_local bool lastIsBuiltIn = false;
  const std::type_info* cls = &typeid(*Member);
  if (cls != lastClass) {
    lastIsBuiltIn = dynamic_cast<TTplBuiltInProcedure*>(Member) != nullptr;
    lastClass = cls;
  }
  return lastIsBuiltIn ? static_cast<TTplBuiltInProcedure*>(Member) : nullptr;
}

TTplArrayObject* arrayOf(const TVuvDataType* Type, const TVuvDataValue& Value) {
  const auto* arrayClass = dynamic_cast<const TTplArrayClass*>(Type);
  if (arrayClass == nullptr) raiseProgramDefect();
  if (TVuvDataType::IsEmpty(Value)) raiseInvalidObject();
  auto* array = dynamic_cast<TTplArrayObject*>(static_cast<TTplObject*>(arrayClass->GetObject(Value)));
  if (array == nullptr) raiseInvalidObject();
  return array;
}

}  // namespace

namespace {

// Reads the p-code of one instruction without raising: every read checks the bytes as the
// program's own reads do and answers false where they would raise.
struct CodePeek {
  const std::uint8_t* Bytes;
  std::int32_t Size;
  std::int32_t Position;

  bool Word(std::uint16_t& W) {
    if (Position < 1 || static_cast<std::int64_t>(Position) + 1 > Size) return false;
    std::memcpy(&W, Bytes + Position - 1, 2);
    Position += 2;
    return true;
  }
  bool Long(std::int32_t& L) {
    if (Position < 1 || static_cast<std::int64_t>(Position) + 3 > Size) return false;
    std::memcpy(&L, Bytes + Position - 1, 4);
    Position += 4;
    return true;
  }
  // The next instruction's word, where the machine would run it (it starts before the last
  // byte of the code).
  bool Instruction(std::uint16_t& W) { return Position < Size && Word(W); }
};

// A local variable's integer: false unless the variable holds a value of an integer kind
// that is not null.
bool localInteger(TTplProcedure* Procedure, std::int32_t Index, const TVuvDataType*& Type, std::int64_t& V) {
  TTplVariable* variable = Procedure->GetLocalVariable(Index);
  if (variable == nullptr || variable->FDataType == nullptr || TVuvDataType::IsEmpty(variable->FDataValue) ||
      !isIntegerCode(variable->FDataType->ColumnType()))
    return false;
  Type = variable->FDataType;
  return readInteger(Type, variable->FDataValue, V);
}

}  // namespace

// The statements of a counting loop run as one step each (a local variable read as a copy
// or by reference alike):
//   local X; local Y or an integer literal; + - or *; assign to local Z; pop 1   (Z := X op Y)
//   local X; local Y or an integer literal; a comparison; a jump that pops its value
// Each is run only where every one of its instructions would take its integer path (values
// of the integer kinds that are not null, a result of the widest integer type without
// overflow, a target that takes it), so that it leaves the variables, the value stack and
// the position as running them one by one does; anything else (and a run with a step limit
// or inside a protected block, whose end is checked between instructions) answers false
// and the instructions run one by one.
bool TTplInterpreter::RunIntegerStatement() {
  using namespace query;
  TTplMachine& m = *FMachine;
  if (FStepLimit > 0 || m.TryDepth() > 0) return false;
  TTplProcedure* procedure = m.GetActiveProcedure();
  if (procedure == nullptr) return false;
  const TTPlProgram& code = *FFrame.Code;
  CodePeek peek{code.GetCodePtr(1), code.GetSize(), m.FCurrentAddress};
  std::uint16_t index = 0, count = 1;
  const TVuvDataType* type1 = nullptr;
  std::int64_t a = 0;
  if (!peek.Word(index) || !peek.Word(count) || count != 0 || !localInteger(procedure, index, type1, a)) return false;
  std::uint16_t word = 0;
  if (!peek.Instruction(word)) return false;
  const TVuvDataType* type2 = nullptr;
  std::int64_t b = 0;
  if (word == pcLocal || word == pcLocalRef) {
    if (!peek.Word(index) || !peek.Word(count) || count != 0 || !localInteger(procedure, index, type2, b)) return false;
  } else if (word == pcLiteral) {
    std::uint16_t typeCode = 0;
    if (!peek.Word(typeCode)) return false;
    type2 = TTPlProgram::GetLiteralDataType(static_cast<std::int16_t>(typeCode));
    if (type2 == nullptr || !isIntegerCode(type2->ColumnType())) return false;
    const std::int32_t size = type2->DataSize();
    if (size <= 0 || static_cast<std::int64_t>(peek.Position) - 1 + size > peek.Size) return false;
    if (!static_cast<const TVuvIntegerType*>(type2)->ReadStored(peek.Bytes + peek.Position - 1, b)) return false;
    peek.Position += size;
  } else {
    return false;
  }
  std::uint16_t op = 0;
  if (!peek.Instruction(op)) return false;
  switch (op) {
    case pcAdd:
    case pcSubtract:
    case pcMultiply: {
      const TVuvDataBinaryOperator operation = op == pcAdd ? dboPlus : op == pcSubtract ? dboMinus : dboMultiply;
      const TVuvDataType* resultType = ResultTypeOf(operation, type1, type2);
      // Only the widest integer result: a narrower one may refuse the value.
      if (resultType == nullptr || resultType->ColumnType() != ctBigInt) return false;
      std::int64_t r = 0;
      if (integerOverflows(operation, a, b, r)) return false;
      std::uint16_t assign = 0, kind = 0, target = 0, indexes = 1, pop = 0, popped = 0;
      if (!peek.Instruction(assign) || assign != pcAssign || !peek.Word(kind) || kind != atLocal ||
          !peek.Word(target) || !peek.Word(indexes) || indexes != 0 || !peek.Instruction(pop) || pop != pcPop ||
          !peek.Word(popped) || popped != 1)
        return false;
      TTplVariable* variable = procedure->GetLocalVariable(target);
      if (variable == nullptr || variable->FDataType == nullptr || TVuvDataType::IsEmpty(variable->FDataValue) ||
          !isIntegerCode(variable->FDataType->ColumnType()))
        return false;
      const auto* targetType = static_cast<const TVuvIntegerType*>(variable->FDataType);
      if (r < targetType->MinValue() || r > targetType->MaxValue()) return false;
      // The value the operator leaves, stored as the assignment stores it.
      TVuvDataValue result;
      TVuvDataType::InitValue(result);
      resultType->SetInteger(result, r);
      targetType->Assign(variable->FDataValue, result, resultType);
      m.FCurrentAddress = peek.Position;
      ++FIntegerStatements;
      return true;
    }
    case pcEqual:
    case pcLess:
    case pcLessOrEqual:
    case pcGreater:
    case pcGreaterOrEqual:
    case pcUnequal: {
      std::uint16_t jump = 0;
      std::int32_t offset = 0;
      if (!peek.Instruction(jump) || (jump != pcJumpIfTruePop && jump != pcJumpIfFalsePop) || !peek.Long(offset))
        return false;
      bool result;
      switch (op) {
        case pcEqual: result = a == b; break;
        case pcLess: result = a < b; break;
        case pcLessOrEqual: result = a <= b; break;
        case pcGreater: result = a > b; break;
        case pcGreaterOrEqual: result = a >= b; break;
        default: result = a != b; break;
      }
      ++FIntegerStatements;
      if (result != (jump == pcJumpIfTruePop)) {
        m.FCurrentAddress = peek.Position;
        return true;
      }
      const std::int64_t to = static_cast<std::int64_t>(peek.Position) + offset;
      m.FCurrentAddress = to < 1 || to > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(to);
      return true;
    }
    default: return false;
  }
}

void TTplInterpreter::PushVariable(std::uint16_t Word) {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const TTPlProgram& code = *FFrame.Code;
  const std::int32_t index = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t indexCount = code.ExtractWord(m.FCurrentAddress);
  const bool reference = Word == query::pcLocalRef || Word == query::pcParameterRef || Word == query::pcGlobalRef;
  const TVuvDataType* type = nullptr;
  TVuvDataValue* value = nullptr;
  bool isParameter = false;
  if (Word == query::pcParameter || Word == query::pcParameterRef) {
    type = m.GetParameterDataType(index);
    value = &m.GetParameterDataValue(index);
    isParameter = true;
  } else {
    TTplVariable* variable = (Word == query::pcLocal || Word == query::pcLocalRef) ? LocalVariable(index)
                                                                                      : GlobalVariable(index);
    ensureValue(*variable);
    type = variable->FDataType;
    value = &variable->FDataValue;
  }
  if (type == nullptr) raiseProgramDefect();
  if (indexCount == 0) {
    if (!reference) {
      TVuvDataValue& item = stack.Push(type);
      if (TVuvDataType::IsEmpty(*value)) return;
      // A number or date of its own is its bytes: the copy is the assignment.
      if (copiesAsBytes(type) && !IsReferenceValue(*value))
        item = *value;
      else
        type->Assign(item, *value, type);
    } else if (!isParameter && classOf(type) != nullptr) {
      TVuvDataValue& item = stack.Push(type);
      type->Assign(item, *value, type);
    } else {
      stack.PushValueReference(value, type);
    }
    return;
  }
  // An array element: the index values lie on top of the stack and are dropped.
  if (indexCount > stack.Count()) raiseProgramDefect();
  TTplArrayObject* array = arrayOf(type, *value);
  const TVuvDataType* elementType = array->ElementType();
  if (elementType == nullptr) raiseProgramDefect();
  if (reference) {
    std::uint8_t* element = array->GetElementPtr(stack, 0, indexCount);
    stack.Pop(indexCount);
    stack.PushValueReference(elementType, element);
    return;
  }
  TVuvDataValue element;
  TVuvDataType::InitValue(element);
  array->GetElement(stack, 0, indexCount, element);
  stack.Pop(indexCount);
  pushOwned(stack, elementType, element);
}

void TTplInterpreter::Assign() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const TTPlProgram& code = *FFrame.Code;
  const std::uint16_t kind = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t first = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t second = code.ExtractWord(m.FCurrentAddress);
  const TVuvDataType* valueType = stack.GetStackDataType(-1);
  if (valueType == nullptr) raiseProgramDefect();
  const TVuvDataValue& value = stack.GetStackDataValue(-1);
  switch (kind) {
    case query::atNone: return;
    case query::atLocal:
    case query::atParameter:
    case query::atGlobal: {
      const TVuvDataType* targetType = nullptr;
      TVuvDataValue* target = nullptr;
      if (kind == query::atParameter) {
        // A parameter passed by reference refers to the caller's variable: the assignment
        // writes through to it.
        targetType = m.GetParameterDataType(first);
        target = &m.GetParameterDataValue(first);
      } else {
        TTplVariable* variable = kind == query::atLocal ? LocalVariable(first) : GlobalVariable(first);
        ensureValue(*variable);
        targetType = variable->FDataType;
        target = &variable->FDataValue;
      }
      if (targetType == nullptr) raiseProgramDefect();
      if (second == 0) {
        if (TVuvDataType::IsEmpty(value)) raiseProgramDefect();
        targetType->Assign(*target, value, valueType);
        return;
      }
      if (second + 1 > stack.Count()) raiseProgramDefect();
      TTplArrayObject* array = arrayOf(targetType, *target);
      array->SetElement(stack, 1, second, value, valueType);
      dropBelowTop(stack, second);
      return;
    }
    case query::atProperty: {
      TTplObject* object = objectAt(stack, -2);
      TTplClass* cls = object->FMyClass;
      auto* member = cls != nullptr ? dynamic_cast<TTplBuiltInProcedure*>(cls->GetMember(first)) : nullptr;
      if (member == nullptr || (member->FAttributes & TplAttributeSet(cmaProperty)) == 0) raiseProgramDefect();
      member->ExecuteSetProperty(FContext, stack);
      return;
    }
    case query::atColumn: {
      TVuvAccessorSet* set = FContextAccessors;
      TVuvAccessor* accessor = set != nullptr && first >= 1 && first <= MaxRltnIdx
                                   ? set->GetAccessor(static_cast<TVuvRltnIdx>(first))
                                   : nullptr;
      if (accessor == nullptr) throw EVuvEngine(engine::errNotADataField, IntToStr(first) + u"." + IntToStr(second));
      if (second < 1 || second > accessor->Relation()->ColumnCount())
        throw EVuvEngine(engine::errNotADataField, IntToStr(first) + u"." + IntToStr(second));
      const std::int16_t r = accessor->SetValue(static_cast<std::int16_t>(second), value, valueType);
      if (r < 0) throw EVuvEngine(static_cast<std::int16_t>(-r), accessor->Relation()->GetFieldName(static_cast<std::int16_t>(second)));
      return;
    }
    default: raiseProgramDefect();
  }
}

// ---- Calls --------------------------------------------------------------------------------

void TTplInterpreter::CallModuleProcedure() {
  TTplMachine& m = *FMachine;
  const TTPlProgram& code = *FFrame.Code;
  const std::int32_t unit = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t index = code.ExtractWord(m.FCurrentAddress);
  if (FFrame.Units == nullptr) raiseProgramDefect();
  TTplModule* module = FFrame.Units->GetModule(unit - 1);
  TTplProcedure* procedure = module != nullptr ? module->GetProcedure(index) : nullptr;
  if (procedure == nullptr || procedure->FAddress < 1 || procedure->FAddress >= code.GetSize()) raiseProgramDefect();
  if (procedure->GetParameterCount() > m.ValueStack().Count()) raiseProgramDefect();
  // A parameter passed by value owns its value: an argument that refers to a literal of the
  // code (or to anything else) is copied, so that assigning the parameter never writes there.
  TTplValueStack& stack = m.ValueStack();
  const std::int32_t parameters = procedure->GetParameterCount();
  for (std::int32_t i = 0; i < parameters; ++i) {
    const TTplParameter* parameter = procedure->GetParameter(i);
    const std::int32_t delta = i - parameters;
    const TVuvDataType* type = stack.GetStackDataType(delta);
    TVuvDataValue& value = stack.GetStackDataValue(delta);
    if (parameter->FPassType != tppIn || type == nullptr || !IsReferenceValue(value) || classOf(type) != nullptr)
      continue;
    TVuvDataValue copy;
    TVuvDataType::InitValue(copy);
    type->Assign(copy, value, type);
    stack.ClearStackItem(delta);
    stack.GetStackDataValue(delta) = copy;
  }
  // A procedure first reached by a call gets its locals initialised now; a recursive call
  // shares them.
  MarkInitialised(procedure);
  m.CallUserProcedure(procedure, module);
}

void TTplInterpreter::CallLibraryMember() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const TTPlProgram& code = *FFrame.Code;
  const std::int32_t classId = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t index = code.ExtractWord(m.FCurrentAddress);
  TTplLibrary* library = FContext != nullptr ? FContext->FLibrary : nullptr;
  TTplClass* cls = library != nullptr ? library->GetClass(classId) : nullptr;
  TTplBuiltInProcedure* member = cls != nullptr ? asBuiltIn(cls->GetMember(index)) : nullptr;
  if (member == nullptr) raiseProgramDefect();
  const std::int32_t arguments = member->GetParameterCount();
  if (member->IsStatic()) {
    if (stack.Count() < 1) raiseProgramDefect();
    member->ExecuteStatic(FContext, cls, stack);
    return;
  }
  // The object lies below the arguments.
  if (arguments + 1 > stack.Count()) raiseProgramDefect();
  objectAt(stack, -(arguments + 1));
  member->ExecuteNonStatic(FContext, stack);
}

void TTplInterpreter::CallDotProcedure() {
  TTplMachine& m = *FMachine;
  const std::int32_t number = FFrame.Code->ExtractWord(m.FCurrentAddress);
  TTplLibrary* library = FContext != nullptr ? FContext->FLibrary : nullptr;
  TTplBuiltInProcedure* procedure = library != nullptr && number >= 1 ? library->GetDotProcedure(number - 1) : nullptr;
  if (procedure == nullptr) raiseProgramDefect();
  procedure->ExecuteStatic(FContext, nullptr, m.ValueStack());
}

void TTplInterpreter::ReturnFromCall() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const TTplMachine::TCallEntry* call = m.GetCall(m.CallDepth() - 1);
  if (call == nullptr) raiseProgramDefect();
  const std::int32_t parameters = call->Procedure != nullptr ? call->Procedure->GetParameterCount() : 0;
  if (stack.Count() > call->ValueStackCount) stack.Pop(stack.Count() - call->ValueStackCount);
  stack.Pop(parameters);
  stack.PushEmpty();
  m.Return();
}

// ---- Record loops -------------------------------------------------------------------------

namespace query {
namespace {

// One node of the condition builder: an arithmetic expression or a condition.
struct BuiltNode {
  std::unique_ptr<TVuvExpression> Expression;
  std::unique_ptr<TVuvSearchCondition> Condition;
  bool Leaf = false;  // a literal or a column: an operand that needs no parentheses
};

[[noreturn]] void raiseUnbuildable() {
  RaiseEngineError(engine::errNotSupported, u"this condition of a record loop or query");
}

// Turns the p-code of a loop's or a query's condition into an SQL search condition. It takes
// literals, columns, + - * /, the comparisons and and, or, not (skipping the short-circuit
// jumps); compound operands become parenthesised factors, so the tree keeps the code's
// grouping. It stops before the first other instruction.
class ConditionBuilder {
 public:
  ConditionBuilder(const TTPlProgram& Code, TVuvCatalog* Catalog) : FCode(Code), FCatalog(Catalog) {}

  void Build(std::int32_t& Position) {
    for (;;) {
      if (Position < 1 || Position >= FCode.GetSize()) return;
      const std::int32_t at = Position;
      const std::uint16_t word = FCode.ExtractPCode(Position);
      switch (word) {
        case pcLiteral: {
          TVuvDataValue value;
          TVuvDataType::InitValue(value);
          const TVuvDataType* type = FCode.ExtractLiteral(Position, value);
          pushExpression(TVuvExpression::CreateLiteral(value, type), true);
          break;
        }
        case pcColumn: {
          const std::int32_t rltnIdx = FCode.ExtractWord(Position);
          const std::int32_t column = FCode.ExtractWord(Position);
          TVuvRelation* relation =
              FCatalog != nullptr && IsValidRltnIdx(rltnIdx) ? FCatalog->GetRelation(static_cast<TVuvRltnIdx>(rltnIdx)) : nullptr;
          if (relation == nullptr || column < 1 || column > relation->ColumnCount())
            throw EVuvEngine(engine::errNotADataField, IntToStr(rltnIdx) + u"." + IntToStr(column));
          const String name = relation->StdName() + u"." + relation->GetFieldName(static_cast<std::int16_t>(column));
          pushExpression(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(name)), true);
          break;
        }
        case pcAdd:
        case pcSubtract: {
          auto upper = popFactor();
          auto lower = popFactor();
          pushExpression(TVuvExpression::Create(TVuvTerm::CreateSimple(std::move(lower)),
                                                word == pcAdd ? dboPlus : dboMinus,
                                                TVuvExpression::CreateFactor(std::move(upper))),
                         false);
          break;
        }
        case pcMultiply:
        case pcDivide: {
          auto upper = popFactor();
          auto lower = popFactor();
          pushExpression(TVuvExpression::CreateSimple(TVuvTerm::Create(std::move(lower),
                                                                       word == pcMultiply ? dboMultiply : dboDivide,
                                                                       TVuvTerm::CreateSimple(std::move(upper)))),
                         false);
          break;
        }
        case pcEqual:
        case pcLess:
        case pcLessOrEqual:
        case pcGreater:
        case pcGreaterOrEqual:
        case pcUnequal: {
          static const TVuvComparisonOperator operators[] = {tcoEqual,   tcoLess,           tcoLessOrEqual,
                                                             tcoGreater, tcoGreaterOrEqual, tcoUnequal};
          auto upper = popExpression();
          auto lower = popExpression();
          pushCondition(TVuvSearchCondition::CreateFactor(TVuvBooleanFactor::CreatePredicate(
              std::move(lower), operators[word - pcEqual], std::move(upper))));
          break;
        }
        case pcJumpIfTrue:
        case pcJumpIfFalse: FCode.ExtractLongInt(Position); break;
        case pcAnd: {
          auto upper = popCondition();
          auto lower = popCondition();
          pushCondition(TVuvSearchCondition::AppendFactor(std::move(lower), std::move(upper)));
          break;
        }
        case pcOr: {
          auto upper = popCondition();
          auto lower = popCondition();
          pushCondition(TVuvSearchCondition::Create(
              TVuvBooleanTerm::CreateSimple(TVuvBooleanFactor::CreateSearchCondition(std::move(lower), false)),
              TVuvSearchCondition::CreateFactor(TVuvBooleanFactor::CreateSearchCondition(std::move(upper), false))));
          break;
        }
        case pcNot:
          pushCondition(TVuvSearchCondition::CreateFactor(TVuvBooleanFactor::CreateSearchCondition(popCondition(), true)));
          break;
        default: Position = at; return;
      }
    }
  }

  // The built value of a query: exactly one expression, else refused.
  std::unique_ptr<TVuvExpression> TakeExpression() {
    if (FStack.size() != 1 || !FStack.back().Expression) raiseUnbuildable();
    return std::move(FStack.back().Expression);
  }

  // The built condition; nil when nothing was built (no where part). Anything but one
  // condition is refused.
  std::unique_ptr<TVuvSearchCondition> TakeCondition() {
    if (FStack.empty()) return nullptr;
    if (FStack.size() != 1 || !FStack.back().Condition) raiseUnbuildable();
    return std::move(FStack.back().Condition);
  }

 private:
  void push(BuiltNode Node) {
    if (FStack.size() >= kMaxBuilderNodes) throw EVuvEngine(engine::errExpressionTooComplex);
    FStack.push_back(std::move(Node));
  }
  void pushExpression(std::unique_ptr<TVuvExpression> Expression, bool Leaf) {
    BuiltNode node;
    node.Expression = std::move(Expression);
    node.Leaf = Leaf;
    push(std::move(node));
  }
  void pushCondition(std::unique_ptr<TVuvSearchCondition> Condition) {
    BuiltNode node;
    node.Condition = std::move(Condition);
    push(std::move(node));
  }
  BuiltNode pop() {
    if (FStack.empty()) raiseUnbuildable();
    BuiltNode node = std::move(FStack.back());
    FStack.pop_back();
    return node;
  }
  std::unique_ptr<TVuvExpression> popExpression() {
    BuiltNode node = pop();
    if (!node.Expression) raiseUnbuildable();
    return std::move(node.Expression);
  }
  // An operand of + - * /: a compound one in parentheses.
  std::unique_ptr<TVuvFactor> popFactor() {
    BuiltNode node = pop();
    if (!node.Expression) raiseUnbuildable();
    if (node.Leaf) {
      TVuvTerm* term = node.Expression->Term();
      if (term != nullptr && term->Term() == nullptr && node.Expression->Expression() == nullptr)
        return term->DetachFactor();
    }
    return TVuvSimpleFactor::CreateExpression(std::move(node.Expression));
  }
  std::unique_ptr<TVuvSearchCondition> popCondition() {
    BuiltNode node = pop();
    if (!node.Condition) raiseUnbuildable();
    return std::move(node.Condition);
  }

  static constexpr std::size_t kMaxBuilderNodes = 100;
  const TTPlProgram& FCode;
  TVuvCatalog* FCatalog;
  std::vector<BuiltNode> FStack;
};

// A for-each loop: an accessor of its own per table, a plan that cross-joins them and the
// built condition, prepared against a context over the loop's accessors.
class ForEachLoop : public TplLoop {
 public:
  ForEachLoop(TVuvCatalog* Catalog, TTplLibrary* Library) {
    FAccessors = std::make_unique<TVuvAccessorSet>(Catalog, false);
    FContext = std::make_unique<TTplContext>(Library, FAccessors.get());
    FPlan = std::make_unique<TVuvQueryExecutionPlan>(Catalog);
  }
  ~ForEachLoop() override {
    FPlan.reset();
    FCondition.reset();
  }
  bool Next() override {
    if (FPlan->FindNext()) return true;
    if (FPlan->LastFindResult() == tqfError) throw EVuvEngine(kNonCriticalError);
    return false;
  }
  TVuvAccessorSet* Accessors() const override { return FAccessors.get(); }

  std::unique_ptr<TVuvAccessorSet> FAccessors;
  std::unique_ptr<TTplContext> FContext;
  std::unique_ptr<TVuvSearchCondition> FCondition;
  std::unique_ptr<TVuvQueryExecutionPlan> FPlan;
};

}  // namespace
}  // namespace query

void TTplInterpreter::OpenForEachLoop() {
  TTplMachine& m = *FMachine;
  const TTPlProgram& code = *FFrame.Code;
  const std::int32_t count = code.ExtractWord(m.FCurrentAddress);
  std::vector<TVuvRltnIdx> tables;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t rltnIdx = code.ExtractWord(m.FCurrentAddress);
    if (!IsValidRltnIdx(rltnIdx)) raiseProgramDefect();
    tables.push_back(static_cast<TVuvRltnIdx>(rltnIdx));
  }
  if (tables.empty()) raiseProgramDefect();
  TVuvAccessorSet* contextSet = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  TVuvCatalog* catalog = contextSet != nullptr ? contextSet->Catalog() : nullptr;
  if (catalog == nullptr) RaiseEngineError(engine::errNotSupported, u"record loops without a database");
  auto loop = std::make_unique<query::ForEachLoop>(catalog, FContext->FLibrary);
  for (TVuvRltnIdx rltnIdx : tables) {
    TVuvRelation* relation = catalog->GetRelation(rltnIdx);
    if (relation == nullptr) throw EVuvEngine(engine::errNotADataField, IntToStr(rltnIdx));
    loop->FAccessors->AddAccessor(std::make_unique<TVuvAccessor>(relation, u"ForEachFrom"));
  }
  loop->FPlan->BeginBuild(loop->FAccessors.get());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    loop->FPlan->AddRelation(tables[i]);
    if (i > 0) loop->FPlan->AddOperator(tjtCrossJoin, nullptr);
  }
  loop->FPlan->EndBuild();
  query::ConditionBuilder builder(code, catalog);
  builder.Build(m.FCurrentAddress);
  // The loop's code follows: whatever the builder could not take is refused, never run.
  std::int32_t next = m.FCurrentAddress;
  if (code.ExtractPCode(next) != query::pcLoopNext) query::raiseUnbuildable();
  loop->FCondition = builder.TakeCondition();
  if (loop->FCondition) {
    loop->FCondition->Prepare(loop->FContext.get(), 0);
    loop->FCondition->Optimize();
    loop->FPlan->SetSearchCondition(loop->FCondition.get());
  }
  loop->FPlan->Initialize();
  loop->FPlan->Reset();
  m.EnterLoop(std::move(loop));
}

// ---- Values -------------------------------------------------------------------------------

TVuvAccessorSet* TTplInterpreter::ColumnAccessors(TVuvRltnIdx RltnIdx) const {
  // Inside a record loop its own accessors read the loop's tables; other tables are read as
  // the context stands.
  if (query::TplLoop* loop = FMachine->GetActiveLoop()) {
    TVuvAccessorSet* set = loop->Accessors();
    if (set != nullptr && set->GetAccessor(RltnIdx) != nullptr) return set;
  }
  return FContextAccessors;
}

namespace {

// Whether the instruction at Position calls a text function of the system class that takes
// a text column's value as its one argument and reads it at once.
bool readByTextFunction(const TTplContext* Context, const TTPlProgram& Code, std::int32_t Position,
                        std::int16_t ColumnType) {
  if (ColumnType != ctString && ColumnType != ctWideString) return false;
  TTplLibrary* library = Context != nullptr ? Context->FLibrary : nullptr;
  if (library == nullptr) return false;
  CodePeek peek{Code.GetCodePtr(1), Code.GetSize(), Position};
  std::uint16_t word = 0, classId = 0, index = 0;
  if (!peek.Instruction(word) || word != query::pcCallLibrary || !peek.Word(classId) || !peek.Word(index)) return false;
  TTplClass* cls = library->GetClass(classId);
  TTplProcedure* member = cls != nullptr ? cls->GetMember(index) : nullptr;
  // Length, Upper and Lower read their argument and make a value of their own from it.
  return member != nullptr && typeid(*member) == typeid(TTplSystemProcedure) && member->IsStatic() &&
         member->GetParameterCount() == 1 && (member->FId == 201 || member->FId == 202 || member->FId == 206);
}

}  // namespace

void TTplInterpreter::PushColumn() {
  TTplMachine& m = *FMachine;
  const TTPlProgram& code = *FFrame.Code;
  const std::int32_t rltnIdx = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t column = code.ExtractWord(m.FCurrentAddress);
  TVuvAccessorSet* set = rltnIdx >= 1 && rltnIdx <= MaxRltnIdx ? ColumnAccessors(static_cast<TVuvRltnIdx>(rltnIdx)) : nullptr;
  TVuvAccessor* accessor = set != nullptr ? set->GetAccessor(static_cast<TVuvRltnIdx>(rltnIdx)) : nullptr;
  if (accessor == nullptr || column < 1 || column > accessor->Relation()->ColumnCount())
    throw EVuvEngine(engine::errNotADataField, IntToStr(rltnIdx) + u"." + IntToStr(column));
  const std::int16_t field = static_cast<std::int16_t>(column);
  const TVuvColumnDef* def = accessor->Relation()->GetColumnDef(field);
  const TVuvDataType* type = def->DataType;
  if (query::storedIsValue(type)) {
    // The stored bytes are the value: copied from the record as they are.
    if (const std::uint8_t* record = accessor->RecordPtr()) {
      TVuvDataValue& item = m.ValueStack().Push(type);
      item.ColumnType = type->ColumnType();
      std::memcpy(item.Data.Bytes, record + def->Position, static_cast<std::size_t>(type->DataSize()));
      return;
    }
  }
  if (FStepLimit == 0 && readByTextFunction(FContext, code, m.FCurrentAddress, type->ColumnType())) {
    // Its one argument is read by a text function of the system class right away: the
    // function reads the stored characters themselves instead of a copy made for it (a run
    // with a step limit, which tests compare with, copies it as every other column).
    if (const std::uint8_t* record = accessor->RecordPtr()) {
      TVuvDataValue& item = m.ValueStack().Push(type);
      type->SetReference(item, const_cast<std::uint8_t*>(record + def->Position));
      return;
    }
  }
  TVuvDataValue& item = m.ValueStack().Push(type);
  const std::int16_t r = accessor->GetValue(field, item, type);
  if (r < 0) throw EVuvEngine(static_cast<std::int16_t>(-r), accessor->Relation()->GetFieldName(field));
}

void TTplInterpreter::Choice() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const std::int32_t count = FFrame.Code->ExtractWord(m.FCurrentAddress);
  if (count < 2 || count > stack.Count()) raiseProgramDefect();
  const std::int64_t selector = query::itemInteger(stack, -count);
  const std::int32_t choices = count - 1;
  const std::int32_t pick = selector >= 1 && selector <= choices ? static_cast<std::int32_t>(selector) : choices;
  // Choice k lies at depth count - k.
  const std::int32_t pickedDelta = -(count - pick);
  const TVuvDataType* pickedType = stack.GetStackDataType(pickedDelta);
  TVuvDataValue& picked = stack.GetStackDataValue(pickedDelta);
  stack.ClearStackItem(-count);
  stack.GetStackDataValue(-count) = picked;
  stack.SetStackDataType(-count, pickedType);
  TVuvDataType::InitValue(picked);
  stack.Pop(choices);
}

void TTplInterpreter::Jump(std::uint16_t Word) {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const std::int32_t offset = FFrame.Code->ExtractLongInt(m.FCurrentAddress);
  bool jump = true;
  if (Word != query::pcJump) {
    const bool value = query::itemInteger(stack, -1) != 0;
    jump = (Word == query::pcJumpIfTruePop || Word == query::pcJumpIfTrue) ? value : !value;
    if (Word == query::pcJumpIfTruePop || Word == query::pcJumpIfFalsePop) stack.Pop(1);
  }
  if (!jump) return;
  const std::int64_t target = static_cast<std::int64_t>(m.FCurrentAddress) + offset;
  // A target outside the code ends the run.
  m.FCurrentAddress = target < 1 || target > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(target);
}

void TTplInterpreter::BinaryOperator(TVuvDataBinaryOperator Operator) {
  TTplValueStack& stack = FMachine->ValueStack();
  const TVuvDataType* type1 = stack.GetStackDataType(-2);
  const TVuvDataType* type2 = stack.GetStackDataType(-1);
  if (type1 == nullptr || type2 == nullptr) raiseProgramDefect();
  const TVuvDataValue& value1 = stack.GetStackDataValue(-2);
  const TVuvDataValue& value2 = stack.GetStackDataValue(-1);
  if (TVuvDataType::IsEmpty(value1) || TVuvDataType::IsEmpty(value2))
    throw EVuvEngine(engine::errTypeMismatch, type1->TplName() + u"->" + type2->TplName());
  const TVuvDataType* resultType = ResultTypeOf(Operator, type1, type2);
  if (resultType == nullptr) throw EVuvEngine(engine::errTypeMismatch, type1->TplName() + u"->" + type2->TplName());
  TVuvDataValue result;
  TVuvDataType::InitValue(result);
  try {
    if (!calculateIntegers(Operator, value1, value2, result, type1, type2, resultType))
      TVuvDataType::Calculate(Operator, value1, value2, result, type1, type2, resultType);
  } catch (...) {
    if (!TVuvDataType::IsEmpty(result)) resultType->DoneValue(result);
    throw;
  }
  stack.Pop(2);
  pushOwned(stack, resultType, result);
}

void TTplInterpreter::NotOperator() {
  TTplValueStack& stack = FMachine->ValueStack();
  const TVuvDataType* type = stack.GetStackDataType(-1);
  if (type == nullptr) raiseProgramDefect();
  const TVuvDataValue& value = stack.GetStackDataValue(-1);
  if (type->ColumnType() == ctBoolean && !TVuvDataType::IsEmpty(value)) {
    // The language's not of a Boolean is the logical one (the integer kinds negate bitwise);
    // a null stays null.
    const bool isNull = type->IsNull(value);
    const bool result = !isNull && type->GetInteger(value) == 0;
    stack.Pop(1);
    const TVuvDataType* boolean = query::booleanType();
    TVuvDataValue& item = stack.Push(boolean);
    if (isNull)
      boolean->SetNull(item);
    else
      boolean->SetInteger(item, result ? 1 : 0);
    return;
  }
  const TVuvDataType* resultType = type->GetResultDataType(duoNot);
  if (resultType == nullptr && type->IsIntegerKind()) resultType = type;
  if (resultType == nullptr || TVuvDataType::IsEmpty(value))
    throw EVuvEngine(engine::errOperatorNotAllowed, type->TplName());
  TVuvDataValue result;
  TVuvDataType::InitValue(result);
  try {
    resultType->CalculateWith(duoNot, result, value, type);
  } catch (...) {
    if (!TVuvDataType::IsEmpty(result)) resultType->DoneValue(result);
    throw;
  }
  stack.Pop(1);
  pushOwned(stack, resultType, result);
}

void TTplInterpreter::Comparison(std::uint16_t Word) {
  TTplValueStack& stack = FMachine->ValueStack();
  const TVuvDataType* type1 = stack.GetStackDataType(-2);
  const TVuvDataType* type2 = stack.GetStackDataType(-1);
  if (type1 == nullptr || type2 == nullptr) raiseProgramDefect();
  const TVuvDataValue& value1 = stack.GetStackDataValue(-2);
  const TVuvDataValue& value2 = stack.GetStackDataValue(-1);
  // An empty value (a procedure's result slot) has no order, like a null.
  int order = VuvCmpNull;
  if (!TVuvDataType::IsEmpty(value1) && !TVuvDataType::IsEmpty(value2)) {
    if (isIntegerCode(type1->ColumnType()) && isIntegerCode(type2->ColumnType())) {
      // Two integers order as the integer type orders them, read without a virtual call.
      std::int64_t a, b;
      if (readInteger(type1, value1, a) && readInteger(type2, value2, b))
        order = a < b ? VuvCmpLess : (a == b ? VuvCmpEqual : VuvCmpGreater);
    } else {
      order = TVuvDataType::Compare(value1, value2, type1, type2, 0);
    }
  }
  bool result = false;
  switch (Word) {
    case query::pcEqual: result = order == VuvCmpEqual; break;
    case query::pcLess: result = order == VuvCmpLess; break;
    case query::pcLessOrEqual: result = order == VuvCmpLess || order == VuvCmpEqual; break;
    case query::pcGreater: result = order == VuvCmpGreater; break;
    case query::pcGreaterOrEqual: result = order == VuvCmpGreater || order == VuvCmpEqual; break;
    default: result = order != VuvCmpEqual; break;
  }
  stack.Pop(2);
  stack.Push(query::booleanType()) = query::booleanValue(result);
}

void TTplInterpreter::TypeObject() {
  TTplValueStack& stack = FMachine->ValueStack();
  TTplObject* object = query::objectAt(stack, -1);
  stack.Pop(1);
  stack.PushObject(object);
}

// ---- Printing -----------------------------------------------------------------------------

void TTplInterpreter::DefineFont() {
  // The six items stay: the compiled definition pops them itself.
  TTplValueStack& stack = FMachine->ValueStack();
  if (stack.Count() < 6) raiseProgramDefect();
  const std::int64_t size = query::itemInteger(stack, -4);
  FPrintout->AddFont(std::make_unique<TTplFont>(
      query::itemText(stack, -6), query::itemText(stack, -5),
      static_cast<std::int16_t>(std::clamp<std::int64_t>(size, std::numeric_limits<std::int16_t>::min(),
                                                         std::numeric_limits<std::int16_t>::max())),
      query::itemInteger(stack, -3) != 0, query::itemInteger(stack, -2) != 0, query::itemInteger(stack, -1) != 0));
}

void TTplInterpreter::Print() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const std::uint16_t justification = FFrame.Code->ExtractWord(m.FCurrentAddress);
  if (justification > tjuTab || stack.Count() < 2) raiseProgramDefect();
  const std::int64_t width = query::itemInteger(stack, -1);
  FPrintout->AddTextComponent(
      query::itemText(stack, -2), static_cast<TTplJustification>(justification),
      static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 0, std::numeric_limits<std::int32_t>::max())), 0, 0);
  stack.Pop(2);
}

void TTplInterpreter::LineMarker() {
  TTplMachine& m = *FMachine;
  const TTPlProgram& code = *FFrame.Code;
  FCurrentUnitId = code.ExtractWord(m.FCurrentAddress);
  FCurrentLineNo = code.ExtractLongInt(m.FCurrentAddress);
  if (FDebugMode == tdmTraceInto || (FDebugMode == tdmStepOver && m.CallDepth() <= FStepOverStackLevel))
    FDebugState = tdsBreaked;
}

// ---- Report jobs ----------------------------------------------------------------------------

void TTplInterpreter::SetPrintingCallbacks(TTplPrintStringProc PrintStringProc,
                                           TTplMeasureStringProc MeasureStringProc, TTplNewPageProc NewPageProc,
                                           TTplGetSheetSizeProc GetSheetSizeProc, TTplSetFont SetFontProc) {
  FPrintout->FOnPrintString = std::move(PrintStringProc);
  FPrintout->FOnMeasureString = std::move(MeasureStringProc);
  FPrintout->FOnNewPage = std::move(NewPageProc);
  FPrintout->FOnGetSheetSize = std::move(GetSheetSizeProc);
  FPrintout->FOnSetFont = std::move(SetFontProc);
}

void TTplInterpreter::RunJobBand(TTplBand* Band, std::int32_t Address) {
  TTplMachine& m = *FMachine;
  const std::int32_t values = m.ValueStack().Count();
  m.FCurrentAddress = 0;
  m.CallJobBand(Band, Address);
  FDebugMode = tdmRun;
  FDebugState = tdsRunning;
  DispatchLoop();
  if (m.CallDepth() != 0) raiseProgramDefect();
  if (m.ValueStack().Count() > values) m.ValueStack().Pop(m.ValueStack().Count() - values);
}

void TTplInterpreter::PrintOnce(TTplBand* Band, std::int32_t Address) {
  TTplPrintout& p = *FPrintout;
  const std::int32_t previous = p.FirstActiveComponent();
  p.StartBand();
  const std::int32_t start = p.FirstActiveComponent();
  RunJobBand(Band, Address);
  p.EndBand();
  p.DiscardBand(start, previous);
}

void TTplInterpreter::PrintPageFooter(TTplBand* Footer) {
  if (Footer == nullptr) return;
  FPrintout->StartFooter();
  PrintOnce(Footer, Footer->FAddress);
  FPrintout->EndFooter();
}

void TTplInterpreter::PrintJob(const String& JobName, TTPlProgram* TplProgram, TTplContext* Context) {
  const std::int32_t unit = TplProgram != nullptr ? TplProgram->FindUnit(JobName) : -1;
  if (unit < 0) throw Exception(query::kJobNotFound);
  auto* job = dynamic_cast<TTplJob*>(TplProgram->GetUnit(unit));
  if (job == nullptr) throw Exception(query::kNotAJob);
  TTplPrintout& p = *FPrintout;
  if (!p.FOnPrintString || !p.FOnMeasureString || !p.FOnNewPage || !p.FOnGetSheetSize || !p.FOnSetFont)
    throw EVuvEngine(engine::errNotSupported, u"Printing without the host's callbacks");
  Reset();
  std::unique_ptr<TTplContext> own;
  if (Context == nullptr) {
    own = std::make_unique<TTplContext>(GetBuiltInLibrary(), nullptr);
    Context = own.get();
  }
  // The document is ended, the printout no longer current and the interpreter idle afterwards,
  // also when a band fails.
  struct JobScope {
    TTplInterpreter& Interpreter;
    TTplPrintout* Previous = query::currentPrintout();
    ~JobScope() {
      Interpreter.FPrintout->EndMeasuring();
      Interpreter.FPrintout->EndDocument();
      query::setCurrentPrintout(Previous);
      Interpreter.Reset();
    }
  } scope{*this};
  query::setCurrentPrintout(&p);
  FProgram = TplProgram;
  FFrame = RunFrame{TplProgram, TplProgram, Context};
  SetContext(Context);
  p.StartDocument();
  // The head defines the fonts.
  PrintOnce(nullptr, job->FAddress);
  // The footer's height is measured first, so that the pages keep room for it.
  TTplBand* footer = job->GetFirstBand(takPageFooter);
  if (footer != nullptr) {
    p.StartMeasuring();
    const std::int32_t top = p.FCurrentY;
    PrintOnce(footer, footer->FAddress);
    const std::int32_t height = std::max(p.FCurrentY - top, 0);
    p.EndMeasuring();
    p.FFooterHeight = height;
  }
  TTplBand* header = job->GetFirstBand(takPageHeader);
  if (TTplBand* prologue = job->GetFirstBand(takPrologue)) {
    p.StartBand();
    RunJobBand(prologue, prologue->FAddress);
    while (!p.EndBand()) {
      PrintPageFooter(footer);
      p.NewPage();
      if (header != nullptr) PrintOnce(header, header->FAddress);
      p.MarkFreshPage();
    }
  }
  PrintPageFooter(footer);
}

namespace query {

void registerTplInterpreter() {
  storage::QueryLanguages& q = storage::queryLanguages();
  q.createMachine = [] { return std::unique_ptr<TTplMachine>(new TTplMachine()); };
  q.createInterpreter = [] { return std::unique_ptr<TTplInterpreter>(new TTplInterpreter()); };
}

}  // namespace query

void TTplInterpreter::RunSql(const String& Text) {
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  TVuvCatalog* catalog = set != nullptr ? set->Catalog() : nullptr;
  if (catalog == nullptr) RaiseEngineError(engine::errNotSupported, u"SQL statements without a database");
  // The active procedure's local variables, then its call's parameters; objects and arrays
  // are no values a statement can read.
  std::vector<SqlArgument> arguments;
  TTplMachine& m = *FMachine;
  if (TTplProcedure* procedure = m.GetActiveProcedure()) {
    for (std::int32_t i = 0; i < procedure->GetLocalVariableCount(); ++i) {
      TTplVariable* v = procedure->GetLocalVariable(i);
      if (v == nullptr || v->FDataType == nullptr || dynamic_cast<const TTplClass*>(v->FDataType) != nullptr) continue;
      ensureValue(*v);
      arguments.push_back({v->FName, v->FDataType, &v->FDataValue});
    }
    for (std::int32_t i = 0; i < procedure->GetParameterCount(); ++i) {
      const TVuvDataType* type = m.GetParameterDataType(i);
      if (type == nullptr || dynamic_cast<const TTplClass*>(type) != nullptr) continue;
      arguments.push_back({procedure->GetParameter(i)->FName, type, &m.GetParameterDataValue(i)});
    }
  }
  TVuvStatement statement(catalog);
  for (const SqlArgument& a : arguments)
    statement.AddParameter(a.Name, static_cast<std::int8_t>(a.DataType->ColumnType()), 0);
  // The values carry their own types into the preparation, so a text longer than a declared
  // parameter's default length keeps its length.
  auto bind = [&] {
    for (const SqlArgument& a : arguments) statement.SetParamValue(a.Name, *a.DataValue, a.DataType);
  };
  bind();
  if (statement.SetText(Text) < 0 || statement.Prepare() < 0) throw EVuvEngine(kNonCriticalError);
  bind();
  const std::int32_t result = statement.Execute();
  statement.Unprepare();
  if (result < 0) throw EVuvEngine(kNonCriticalError);
}

void TTplInterpreter::RunSelectInto() {
  TTplMachine& m = *FMachine;
  const TTPlProgram& code = *FFrame.Code;
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  TVuvCatalog* catalog = set != nullptr ? set->Catalog() : nullptr;
  if (catalog == nullptr) RaiseEngineError(engine::errNotSupported, u"SQL queries without a database");
  // The selected value, then the assignment that names the target, the pop that follows it
  // and the queried table.
  query::ConditionBuilder selected(code, catalog);
  selected.Build(m.FCurrentAddress);
  std::unique_ptr<TVuvExpression> value = selected.TakeExpression();
  if (code.ExtractPCode(m.FCurrentAddress) != query::pcAssign) query::raiseUnbuildable();
  const std::uint16_t kind = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t index = code.ExtractWord(m.FCurrentAddress);
  const std::int32_t indexCount = code.ExtractWord(m.FCurrentAddress);
  if (code.ExtractPCode(m.FCurrentAddress) != query::pcPop) raiseProgramDefect();
  code.ExtractWord(m.FCurrentAddress);
  const std::int32_t rltnIdx = code.ExtractWord(m.FCurrentAddress);
  if (kind != query::atNone && kind != query::atLocal && kind != query::atParameter && kind != query::atGlobal)
    query::raiseUnbuildable();
  if (indexCount != 0) query::raiseUnbuildable();
  TVuvRelation* relation = IsValidRltnIdx(rltnIdx) ? catalog->GetRelation(static_cast<TVuvRltnIdx>(rltnIdx)) : nullptr;
  if (relation == nullptr) throw EVuvEngine(engine::errNotADataField, IntToStr(rltnIdx));
  query::ConditionBuilder where(code, catalog);
  where.Build(m.FCurrentAddress);
  std::unique_ptr<TVuvSearchCondition> condition = where.TakeCondition();

  // SELECT value FROM table [WHERE condition], run as a statement.
  auto select = std::make_unique<TVuvSqlSelectExpression>(catalog);
  select->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(std::move(value)));
  select->AddTableReference(std::make_unique<TVuvSqlTableReference>(relation->StdName()));
  select->SetSearchCondition(std::move(condition));
  auto query = std::make_unique<TVuvSqlQuery>(catalog, TVuvSqlTableExpression::CreatePrimitive(std::move(select)));
  TVuvStatement statement(catalog);
  struct Unprepared {
    TVuvStatement& Statement;
    ~Unprepared() {
      if (Statement.IsPrepared()) Statement.Unprepare();
    }
  } unprepared{statement};
  if (statement.SetSqlCommand(std::move(query)) < 0 || statement.Prepare() < 0 || statement.Execute() < 0)
    throw EVuvEngine(kNonCriticalError);
  TVuvRelation* result = catalog->GetRelation(statement.ResultRltnIdx());
  if (result == nullptr || result->ColumnCount() < 1) throw EVuvEngine(kNonCriticalError);
  // The last row's value; none found leaves the target as it is.
  const TVuvDataType* type = TVuvDataType::GetVariableType(result->GetColumnDef(1)->DataType);
  TVuvDataValue row;
  TVuvDataType::InitValue(row);
  struct Held {
    TVuvRelation* Relation;
    const TVuvDataType* Type;
    TVuvDataValue& Value;
    bool Reading = false;
    ~Held() {
      if (Reading) Relation->EndRead();
      Type->DoneValue(Value);
    }
  } held{result, type, row};
  if (result->BeginRead(true) < 0) throw EVuvEngine(kNonCriticalError);
  held.Reading = true;
  bool found = false;
  {
    TVuvAccessor reader(result, u"SelectInto");
    const std::int16_t r = reader.Last();
    if (r != -engine::errRecordNotFound) {
      if (r < 0) throw EVuvEngine(kNonCriticalError);
      const std::int16_t g = reader.GetValue(1, row, type);
      if (g < 0) throw EVuvEngine(static_cast<std::int16_t>(-g), result->GetFieldName(1));
      found = true;
    }
  }
  result->EndRead();
  held.Reading = false;
  if (!found || kind == query::atNone) return;
  const TVuvDataType* targetType = nullptr;
  TVuvDataValue* target = nullptr;
  if (kind == query::atParameter) {
    // A parameter passed by reference writes through to the caller's variable.
    targetType = m.GetParameterDataType(index);
    target = &m.GetParameterDataValue(index);
  } else {
    TTplVariable* variable = kind == query::atLocal ? LocalVariable(index) : GlobalVariable(index);
    ensureValue(*variable);
    targetType = variable->FDataType;
    target = &variable->FDataValue;
  }
  if (targetType == nullptr || classOf(targetType) != nullptr) raiseProgramDefect();
  TVuvDataValue converted;
  TVuvDataType::InitValue(converted);
  try {
    TVuvDataType::Convert(row, converted, type, targetType, false);
    targetType->Assign(*target, converted, targetType);
  } catch (...) {
    targetType->DoneValue(converted);
    throw;
  }
  targetType->DoneValue(converted);
}
