#pragma once
// The procedural language's p-code machine and its interpreter.
//
// A machine holds what a run needs besides the code: the call stack (procedure or report
// band, value-stack count and return position per call), the protected blocks that are open,
// the open record loops and the value stack. The interpreter runs p-code on a machine in
// three ways: it evaluates a compiled expression, condition or statement block (calculations,
// checks, filters, search-and-replace), it starts a procedure of a compiled program and runs
// it, optionally stopping at every statement, and it feeds the printout of report jobs.
//
// P-code may come from outside (clients hand compiled expressions back), so every operand is
// checked before it is used: broken code ends the run with "Program is defect" or "Unexpected
// end of program." and never reads or writes outside the machine's own data.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/TplPrintout.h"
#include "engine/query/TplProgram.h"
#include "engine/storage/VuvQueryServices.h"

class TVuvAccessorSet;

namespace query {
class TplDecodedCondition;
}  // namespace query

enum TTplDebugMode : std::uint8_t { tdmNone = 0, tdmRun = 1, tdmTraceInto = 2, tdmStepOver = 3 };
enum TTplDebugState : std::uint8_t { tdsNone = 0, tdsRunning = 1, tdsBreaked = 2, tdsHalted = 3 };

namespace query {

// The messages of the machine's limits and of a procedure start.
extern const char16_t* const kStackOverflow;              // more than 10000 calls or protected blocks
extern const char16_t* const kTooManyOpenLoops;           // more than 100 open record loops
extern const char16_t* const kUnitNotFound;               // "Unit \"%s\" not found."
extern const char16_t* const kProcedureNotFound;          // "Procedure \"%s\" not found."
extern const char16_t* const kStepLimitReached;           // a run went beyond its step limit
extern const char16_t* const kJobNotFound;                // "Job not found"
extern const char16_t* const kNotAJob;                    // "Not a job"

// An open record loop of a for-each statement: it steps through the rows of its tables and
// reads their columns through its own accessor set.
class TplLoop {
 public:
  virtual ~TplLoop() = default;
  // Moves to the next row that passes the loop's condition; false when there is none.
  virtual bool Next() = 0;
  virtual TVuvAccessorSet* Accessors() const = 0;
};

// The check of p-code from outside: every instruction decodes within the bytes, every
// operand names something that can exist (a literal type, a target kind, a count the stack
// could hold) and every jump lands forward on an instruction of the code or at its end.
// With ExpressionOnly only the instructions an expression or a condition consists of are
// allowed (no calls of the program's procedures, no variables, loops, protected blocks, SQL
// or printing). Answers true when the code passes.
//
// An expression's instructions are also followed on the value stack: every path (jumps only
// go forward) reaches an instruction with the same number of values, every instruction finds
// its operands there, and the code ends with exactly one value. A library call counts the
// member's parameters, so it is allowed only with Library and only for members it has.
bool CheckPCode(const char* Tokens, std::size_t Size, bool ExpressionOnly, const TTplLibrary* Library = nullptr);
inline bool CheckPCode(const AnsiString& Tokens, bool ExpressionOnly, const TTplLibrary* Library = nullptr) {
  return CheckPCode(Tokens.data(), Tokens.size(), ExpressionOnly, Library);
}

// Fills the interpreter's and the machine's creators in the storage layer's registration.
void registerTplInterpreter();

}  // namespace query

class TTplMachine : public TObject {
 public:
  // A call: the procedure (nil for a report band) or the band, the module whose globals the
  // procedure sees, the value-stack count when it was called (its arguments lie just below)
  // and the position to return to.
  struct TCallEntry {
    TTplProcedure* Procedure = nullptr;
    TTplBand* Band = nullptr;
    TTplModule* Module = nullptr;
    std::int32_t ValueStackCount = 0;
    std::int32_t ReturnAddress = 0;
  };
  // What a protected block is doing: running its statements, its except part after a caught
  // error, or its finally part with the error to raise again afterwards.
  enum TTryState : std::uint8_t { ttsBody, ttsExcept, ttsFinally };
  // An open protected block: the call level, the depths of the value stack and of the loops
  // when it was entered (a caught error returns to them), where its statements begin, its
  // except position (0: none) and its end position (after the finally part; 0: none).
  struct TTryEntry {
    std::int32_t CallLevel = 0;
    std::int32_t ValueStackCount = 0;
    std::int32_t LoopCount = 0;
    std::int32_t BodyAddress = 0;
    std::int32_t ExceptAddress = 0;
    std::int32_t EndAddress = 0;
    TTryState State = ttsBody;
    std::exception_ptr Pending;
  };

  static constexpr std::int32_t kStackStep = 10;
  static constexpr std::int32_t kMaxStackEntries = 10000;
  static constexpr std::int32_t kMaxOpenLoops = 100;
  static constexpr std::int32_t kResetCallRoom = 1000;

  TTplMachine();
  ~TTplMachine() override;
  TTplMachine(const TTplMachine&) = delete;
  TTplMachine& operator=(const TTplMachine&) = delete;

  // No calls (the room taken stays), no protected blocks, no loops (each freed), an empty
  // value stack, position 0.
  void Reset();

  // Pushes a call of the procedure that returns to the current position and continues at the
  // procedure's code.
  void CallUserProcedure(TTplProcedure* TplProcedure, TTplModule* Module = nullptr);
  // The same for a report band whose code begins at Address.
  void CallJobBand(TTplBand* Band, std::int32_t Address);
  // Drops the innermost call and continues at its return position; "Program is defect"
  // without a call.
  void Return();
  TTplProcedure* GetActiveProcedure() const;
  TTplModule* GetActiveModule() const;
  std::int32_t CallDepth() const { return FCallStackTop; }
  const TCallEntry* GetCall(std::int32_t Level) const;
  // Parameter ParameterIdx of the innermost call: the argument pushed for it.
  const TVuvDataType* GetParameterDataType(std::int32_t ParameterIdx);
  TVuvDataValue& GetParameterDataValue(std::int32_t ParameterIdx);

  void EnterTryBlock(std::int32_t ExceptAddress, std::int32_t ContinueAddress);
  // Drops the innermost protected block; "Program is defect" when none is open.
  void LeaveTryBlock();
  std::int32_t TryDepth() const { return FTryStackTop; }
  TTryEntry* GetActiveTry() { return FTryStackTop > 0 ? &FTryStack[static_cast<std::size_t>(FTryStackTop - 1)] : nullptr; }

  // Takes the loop over.
  void EnterLoop(std::unique_ptr<query::TplLoop> Loop);
  query::TplLoop* GetActiveLoop() const { return FLoopStackTop > 0 ? FLoopStack[static_cast<std::size_t>(FLoopStackTop - 1)].get() : nullptr; }
  // Frees the innermost loop; "Program is defect" when none is open.
  void LeaveLoop();
  std::int32_t LoopDepth() const { return FLoopStackTop; }

  // Unwinds to the depths a protected block was entered at.
  void UnwindTo(const TTryEntry& Entry);

  void StepBack() { FCurrentAddress -= 2; }

  TTplValueStack& ValueStack() { return *FValueStack; }
  std::int32_t FCurrentAddress = 0;

 private:
  std::vector<TCallEntry> FCallStack;
  std::int32_t FCallStackTop = 0;
  std::vector<TTryEntry> FTryStack;
  std::int32_t FTryStackTop = 0;
  std::vector<std::unique_ptr<query::TplLoop>> FLoopStack;
  std::int32_t FLoopStackTop = 0;
  std::unique_ptr<TTplValueStack> FValueStack;
};

class TTplInterpreter : public TObject {
 public:
  TTplInterpreter();
  ~TTplInterpreter() override;
  TTplInterpreter(const TTplInterpreter&) = delete;
  TTplInterpreter& operator=(const TTplInterpreter&) = delete;

  // Runs a compiled expression within Context and answers its value's type. With a
  // ResultType the value is converted to it when its own type differs. ObjectId plays no
  // part: the object in scope is the context's active object. Engine error 161 unless the
  // code leaves exactly one value.
  const TVuvDataType* EvaluateScalarExpression(std::int32_t ObjectId, const AnsiString& TokenStream,
                                               TTplContext* Context, TVuvDataValue& ResultValue,
                                               const TVuvDataType* ResultType);
  // Runs a compiled condition: true when its value as an integer is not 0. RltnIdxs is not
  // written.
  bool EvaluateBooleanExpression(std::int32_t ObjectId, const AnsiString& TokenStream, TTplContext* Context,
                                 TVuvRltnIdxSet& RltnIdxs);
  // The same with a decoded form the caller keeps, decoded from TokenStream: a condition
  // evaluated on record after record is not looked up among the decoded forms kept here.
  bool EvaluateBooleanExpression(std::int32_t ObjectId, const AnsiString& TokenStream, TTplContext* Context,
                                 TVuvRltnIdxSet& RltnIdxs, query::TplDecodedCondition& Decoded);
  // Runs a compiled statement block; engine error 161 when it leaves a value behind.
  void EvaluateStatements(std::int32_t ObjectId, const AnsiString& TokenStream, TTplContext* Context);
  // The same with a decoded form the caller keeps (DecodeAssignment of TokenStream): a block
  // run on record after record that assigns an integer to an integer column stores the value
  // directly where the decoded form calculates it; everything else runs as above.
  void EvaluateStatements(std::int32_t ObjectId, const AnsiString& TokenStream, TTplContext* Context,
                          query::TplDecodedCondition& Decoded);

  // Makes ProcedureName of the first module in AccessibleUnits (comma separated) that has
  // one the procedure to run; its locals are initialised. "Unit \"%s\" not found." for a
  // listed unit that is no module of the program, "Procedure \"%s\" not found." when no
  // listed module has it.
  void StartProcedure(const String& ProcedureName, TTplContext* Context, TTPlProgram* TplProgram,
                      const String& AccessibleUnits);
  // Runs (or continues) the started procedure. In tdmTraceInto it stops before every
  // statement, in tdmStepOver before every statement not inside a procedure it called; a
  // stopped run keeps its program and machine, and the next Run continues. A finished run
  // or one ended by an exception leaves the interpreter idle.
  void Run(TTplDebugMode DebugMode);
  // Machine reset, idle, no program and no context.
  void Reset();
  // The unit number and line of the last statement reached.
  void GetCurrentSourceLocation(std::uint16_t& UnitId, std::int32_t& LineNo) const;

  TTplDebugState DebugState() const { return FDebugState; }
  TTplDebugMode DebugMode() const { return FDebugMode; }
  TTplMachine* Machine() const { return FMachine.get(); }
  TTplPrintout* Printout() const { return FPrintout.get(); }
  // The program being run (nil when idle).
  TTPlProgram* Program() const { return FProgram; }

  // ---- Report jobs ----
  // Stores the host's five printing callbacks in the interpreter's printout.
  void SetPrintingCallbacks(TTplPrintStringProc PrintStringProc, TTplMeasureStringProc MeasureStringProc,
                            TTplNewPageProc NewPageProc, TTplGetSheetSizeProc GetSheetSizeProc,
                            TTplSetFont SetFontProc);
  // Prints the report job of that name of TplProgram: its head (the fonts), the page footer
  // measured, the prologue band page by page (each full page gets the footer at its bottom,
  // and the next one the page header), and the footer of the last page. Absent bands are
  // skipped; each band leaves the value stack as it found it. "Job not found" and "Not a job"
  // as plain exceptions, engine error 187 when a callback is missing. The bands run in Context
  // (nil: a context over the built-in library of its own). The document is ended and the
  // interpreter idle afterwards, also on failure.
  void PrintJob(const String& JobName, TTPlProgram* TplProgram, TTplContext* Context = nullptr);

  // Ends a run with kStepLimitReached after that many instructions (0: no limit), so that
  // code from outside cannot keep a caller for ever.
  void SetStepLimit(std::int64_t Steps) { FStepLimit = Steps; }

  // Conditions are run from a form decoded once (the last few conditions are kept decoded)
  // where they consist of the instructions it runs; false runs every condition through the
  // general path (tests compare the two). The count of conditions answered so.
  void SetDecodedRuns(bool Value) { FDecodedRuns = Value; }
  std::int64_t DecodedEvaluations() const { return FDecodedEvaluations; }
  // Whether a condition is asked from its decoded form now (decoded runs on, no step limit):
  // a caller that keeps the decoded form asks it itself, counts an answer it decides with
  // CountDecodedEvaluation and runs the code with RunCondition where it does not.
  bool DecodesConditions() const { return FDecodedRuns && FStepLimit == 0; }
  void CountDecodedEvaluation() { ++FDecodedEvaluations; }
  // A condition through the general path: true when its value as an integer is not 0.
  bool RunCondition(const AnsiString& TokenStream, TTplContext* Context) { return runCondition(TokenStream, Context); }
  // The count of integer statements of loops run as one step each (see RunIntegerStatement).
  std::int64_t IntegerStatements() const { return FIntegerStatements; }

 private:
  // The code being run (the caller's program, or the bytes of an evaluation) and the program
  // whose units it calls (nil when it has none).
  struct RunFrame {
    TTPlProgram* Code = nullptr;
    TTPlProgram* Units = nullptr;
    TTplContext* Context = nullptr;
  };
  class EvaluationScope;

  // Runs the evaluation's code from its first instruction on a machine of its own; answers
  // the value count left.
  void RunEvaluation(const AnsiString& TokenStream, TTplContext* Context, EvaluationScope& Scope);
  void DispatchLoop();
  void Execute(std::uint16_t Word);
  // An engine error met the innermost protected block: true when it took the error over.
  bool CatchEngineError(const std::exception_ptr& Error);
  // After an instruction: ends an except or finally part that reached its end.
  void FinishProtectedPart();
  std::int32_t FindFinallyAddress(const TTplMachine::TTryEntry& Entry) const;

  // The instructions.
  // A local variable read by one of the integer statements a counting loop consists of, run
  // as one step (see the definition); false when it is not one: nothing was done.
  bool RunIntegerStatement();
  void PushVariable(std::uint16_t Word);
  void Assign();
  void CallModuleProcedure();
  void CallLibraryMember();
  void CallDotProcedure();
  void PushColumn();
  void Choice();
  void ReturnFromCall();
  void Jump(std::uint16_t Word);
  void BinaryOperator(TVuvDataBinaryOperator Operator);
  void NotOperator();
  void Comparison(std::uint16_t Word);
  void TypeObject();
  // Opens a for-each loop over the tables the instruction names, with the condition built
  // from the code that follows.
  void OpenForEachLoop();
  // Runs an inline SQL statement with the running procedure's variables as its parameters;
  // a failure raises the silent engine error, its cause left as the session's last error.
  void RunSql(const String& Text);
  // Runs a single-row query built from the code that follows: the value of its last row is
  // stored into the target variable, converted to the variable's type; no row leaves the
  // variable as it was.
  void RunSelectInto();
  void DefineFont();
  void Print();
  void LineMarker();
  // Runs a band of the job being printed from Address to its closing return; the value stack
  // is brought back to where it was.
  void RunJobBand(TTplBand* Band, std::int32_t Address);
  // A band printed once (header, footer, head): what does not fit is dropped.
  void PrintOnce(TTplBand* Band, std::int32_t Address);
  void PrintPageFooter(TTplBand* Footer);

  TTplVariable* LocalVariable(std::int32_t Index) const;
  TTplVariable* GlobalVariable(std::int32_t Index) const;
  TVuvAccessorSet* ColumnAccessors(TVuvRltnIdx RltnIdx) const;
  // Makes Context the one the code runs in (its accessor set looked up once).
  void SetContext(TTplContext* Context);
  // The result type of a binary operator, remembered for the pairs of types met last (the
  // data types' own lookup takes a lock).
  const TVuvDataType* ResultTypeOf(TVuvDataBinaryOperator Operator, const TVuvDataType* Type1,
                                   const TVuvDataType* Type2);
  void MarkInitialised(TTplProcedure* Procedure);

  std::unique_ptr<TTplMachine> FMachine;
  // Machines of finished evaluations, reused so that an evaluation per record allocates
  // nothing.
  std::vector<std::unique_ptr<TTplMachine>> FSpareMachines;
  // The bytes of evaluations, reused likewise: one per nesting depth.
  std::vector<std::unique_ptr<TTPlProgram>> FEvaluationPrograms;
  std::int32_t FEvaluationDepth = 0;
  RunFrame FFrame;
  TTPlProgram* FProgram = nullptr;  // the started procedure's program
  TTplContext* FContext = nullptr;
  TVuvAccessorSet* FContextAccessors = nullptr;  // the context's accessor set
  struct ResultTypeEntry {
    TVuvDataBinaryOperator Operator;
    const TVuvDataType* Type1;
    const TVuvDataType* Type2;
    const TVuvDataType* Result;
  };
  static constexpr std::size_t kResultTypeEntries = 8;
  ResultTypeEntry FResultTypes[kResultTypeEntries] = {};
  std::size_t FNextResultType = 0;
  std::unique_ptr<TTplPrintout> FPrintout;
  TTplDebugMode FDebugMode = tdmRun;
  std::int32_t FStepOverStackLevel = 0;
  TTplDebugState FDebugState = tdsNone;
  std::uint16_t FCurrentUnitId = 0;
  std::int32_t FCurrentLineNo = 0;
  std::int64_t FStepLimit = 0;
  std::int64_t FSteps = 0;
  // The procedures whose locals this run has initialised.
  std::vector<TTplProcedure*> FInitialised;
  // Conditions decoded once, by their code; the next entry to reuse.
  static constexpr std::size_t kDecodedConditions = 4;
  std::unique_ptr<query::TplDecodedCondition> FDecoded[kDecodedConditions];
  std::size_t FNextDecoded = 0;
  bool FDecodedRuns = true;
  std::int64_t FDecodedEvaluations = 0;
  std::int64_t FIntegerStatements = 0;
  // The decoded form of a condition's code (decoded now when it is not kept); nil when the
  // code holds instructions the decoded form does not run.
  query::TplDecodedCondition* decodedCondition(const AnsiString& TokenStream);
  // Answers from Decoded where it is certain (and decoded runs are on); else nothing.
  std::optional<bool> evaluateDecoded(query::TplDecodedCondition* Decoded, TTplContext* Context);
  // A condition through the general path.
  bool runCondition(const AnsiString& TokenStream, TTplContext* Context);
};
