#pragma once
// The procedural language's compiler: a one-pass recursive-descent compiler from source text
// to p-code. It compiles whole programs (modules with global variables and procedures, and
// report jobs with fonts, bands and printed text) and, through its entry points, single
// expressions, conditions and statement blocks for calculated columns, filters, checks and
// search-and-replace. It also answers code completion and go-to-definition.
//
// Every error is raised at the first offence as an EVuvCompilerError carrying the unit name,
// the line, the column and the line's text; nothing is recovered.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/TplProgram.h"
#include "engine/query/TplScanner.h"
#include "engine/storage/VuvQueryServices.h"

// Called for every reference to a procedure or variable during a compilation: the active
// module, the source position of the token, the procedure or variable, and the token's text.
using TTplSymbolReferencedProc =
    std::function<void(TTplModule* Module, std::int32_t Position, TObject* Symbol, const String& Text)>;

class TTplCompiler : public TObject {
 public:
  // A compiler with a scanner of its own; Environment may be nil (the entry points take one).
  explicit TTplCompiler(TTplDbEnvironment* Environment = nullptr);
  ~TTplCompiler() override;
  TTplCompiler(const TTplCompiler&) = delete;
  TTplCompiler& operator=(const TTplCompiler&) = delete;

  // Compiles the units in order into TplProgram (cleared by the caller), appending one module
  // or job per unit. A unit without source text is read from its file, looked up as given and
  // then in the folders of SearchPath (separated by ";"). Sets each record's IsJob.
  void Compile(TTplUnitList& UnitList, const String& SearchPath, TTplDbEnvironment* Environment,
               TTPlProgram* TplProgram);

  // ---- Entry points ----------------------------------------------------------------------
  // One expression, the whole source; Tokens receives exactly its code. With a program the
  // code is compiled behind that program's code (so it may call the procedures of its last
  // module) and cut off again. Answers the expression's type.
  const TVuvDataType* CompileScalarExpression(std::int32_t ClassId, const String& Source,
                                              TTplDbEnvironment* Environment, TTPlProgram* TplProgram,
                                              AnsiString& Tokens, TVuvRltnIdxSet& UsedRltns);
  // A condition into a temporary program; answers its code. Tokens after it are not examined.
  AnsiString CompileBooleanExpression(std::int32_t ClassId, const String& Source, TTplDbEnvironment* Environment,
                                      TVuvPrepareOptions Options, TVuvRltnIdxSet& UsedRltns);
  // A condition from the scanner's current position into TplProgram, within a compilation;
  // the compilation's program, environment, text and active class stay afterwards.
  void CompileBooleanExpression(std::int32_t ClassId, TTplDbEnvironment* Environment, TTPlProgram* TplProgram,
                                TVuvRltnIdxSet& UsedRltns);
  // Statements up to the end of the source into a temporary program; Tokens receives the
  // code. The TplProgram argument is not used.
  void CompileBlock(std::int32_t ClassId, const String& Source, TTplDbEnvironment* Environment,
                    TTPlProgram* TplProgram, AnsiString& Tokens, TVuvRltnIdxSet& UsedRltns);
  // The type of an expression (tokens after it are not examined).
  const TVuvDataType* ValidateScalarExpression(std::int32_t ClassId, TTplDbEnvironment* Environment,
                                               const String& Expression);
  // Whether both texts compile to the same bytes, with the compiler's environment, or with
  // the built-in library alone when it holds none.
  bool IsSameScalarExpression(std::int32_t ClassId, const String& Expression1, const String& Expression2);
  // A type written as in a declaration ("string", "integer[]", a class or enumeration name).
  const TVuvDataType* ParseDataType(const String& SourceCode);
  // A parameter list written as in a procedure head ("a, b: integer; var c: string").
  std::unique_ptr<TTplParameterList> ParseParameterList(const String& SourceCode);

  // ---- Editor services -------------------------------------------------------------------
  // Code completion at (LineNo, CharNo) of Source compiled as a module body: Symbols receives
  // the names that may stand there (enumeration values of an expected enumeration, the
  // procedures of TplProgram's modules, static members of the class and of the default
  // classes; or the non-static members of an object's class). Where no member is chosen,
  // engine error 25 "An dieser Stelle wird keine Elementauswahl angeboten.".
  void RetrievePotentialSymbols(const String& Source, std::int32_t LineNo, std::int32_t CharNo,
                                TTplLanguages Languages, TStringList& Symbols, TTplDbEnvironment* Environment,
                                TTPlProgram* TplProgram);
  // Go-to-definition: the unit, line and column (1-based) where the procedure or variable
  // named at (SymbolLineNo, SymbolCharNo) of unit SymbolUnitName is declared; true when found.
  bool FindSymbolDefinition(TTplUnitList& UnitList, const String& SearchPath, TTplDbEnvironment* Environment,
                            const String& SymbolUnitName, std::int32_t SymbolLineNo, std::int32_t SymbolCharNo,
                            String& DefUnitName, std::int32_t& DefLineNo, std::int32_t& DefCharNo);

  TTplSymbolReferencedProc FOnSymbolReferenced;
  TVuvPrepareOptions FOptions{};

  // The text of the syntax error raised where no member selection is offered.
  static const char16_t* const kNoMemberSelection;

 private:
  // ---- Context ----------------------------------------------------------------------------
  void beginContext(std::int32_t ClassId, TTplDbEnvironment* Environment, TTPlProgram* Program);
  void endContext();
  TTplModule* activeModule() const { return FProgram ? FProgram->GetActiveModule() : nullptr; }
  TTplProcedure* activeProcedure() const;
  TTplClass* activeClass() const;
  TTplLibrary* library() const;

  // ---- Tokens and backtracking ------------------------------------------------------------
  void next();
  void nextOnLine() { FScanner->ReadNextToken(true); }
  TTplTokenType token() const { return FScanner->TokenType(); }
  const String& tokenText() const { return FScanner->TokenString(); }
  void skip(TTplTokenType Type);
  bool isWord(const char16_t* Word) const { return FScanner->IsIdentifier(Word); }
  // After ".", a member's name: an identifier, or a word the language reserves (a cursor's
  // "Next"), which cannot begin an operand there.
  bool isMemberName() const;
  struct Snapshot {
    query::TplScanner::State Scanner;
    std::int32_t CodeSize;
    const TVuvDataType* LastDataType;
    std::int32_t PrevTokenEnd;
  };
  Snapshot take() const;
  void restore(const Snapshot& S);

  // ---- Errors (positioned at the current token) --------------------------------------------
  [[noreturn]] void raiseError(std::int16_t Code, const FormatArgs& Args) const;
  [[noreturn]] void raiseSyntax(const String& Msg) const;
  [[noreturn]] void raiseUnexpected(TTplTokenType Expected) const;
  [[noreturn]] void raiseUnexpected(const String& ExpectedText) const;
  [[noreturn]] void raiseTypeMismatch(const String& Text) const;

  // ---- Units ---------------------------------------------------------------------------------
  String readUnitSource(const TTplSourceUnit& Unit, const String& SearchPath) const;
  void compileModuleBody();
  void compileJob(TTplJob* Job);
  void compileBandBody(bool InHead);
  void compileFontLine();
  void compileSetFont();
  void compileDotCommands();
  void compileOutputFormat();
  void compileProcedure();
  void compileVarDef(bool Global);
  const TVuvDataType* parseType();
  std::unique_ptr<TTplParameterList> parseParameters();

  // ---- Statements --------------------------------------------------------------------------
  bool isStatementEnd() const;
  void compileStatements();
  void compileStatement();
  void emitLineMarker();
  void compileIf();
  void compileWhile();
  void compileRepeat();
  void compileFor();
  void compileForEach();
  void compileTry();
  void compileUpdate();
  void compileSelect();
  // Whether the code between the offsets can run as SQL over Tables (Condition: a condition,
  // else a value); checkBuildable raises error 187 at Start's token when the code since Start
  // cannot.
  bool isBuildable(std::int32_t From, std::int32_t To, const std::vector<TVuvRltnIdx>& Tables, bool Condition) const;
  void checkBuildable(const Snapshot& Start, const std::vector<TVuvRltnIdx>& Tables, bool Condition);
  void compileAssignmentOrExpression();
  // The target at the current token (the prefix code of a member chain already emitted when
  // Chained), ":=", the value, and 10 with the target.
  void compileAssignment(const TVuvDataType* ChainType, bool Chained);
  void skipDo(bool Required);

  // ---- Expressions ---------------------------------------------------------------------------
  void compileCondition();
  void compileAndTerm();
  void compileRelation();
  void compileComparison();
  void compileExpression();
  void compileTerm();
  void compileFactor();
  void compileNumber(const String& Text);
  void compileOperandChain();
  // One operand at the current identifier (resolution steps); FLastDataType is its type.
  void compileOperand();
  // The member call after its name: the arguments, then 12.
  void compileMember(TTplClass* Class, std::int32_t MemberIndex);
  // "." member after an operand of a class type: 29, the arguments, 12.
  void compileMemberAfterDot();
  // An index list after a variable, if any; answers the number of indexes.
  std::uint16_t compileIndexList();
  const TVuvDataType* elementType(const TVuvDataType* Type, std::uint16_t IndexCount) const;
  void compileArguments(TTplProcedure* Procedure);
  void compileArgument(TTplParameter* Parameter);
  void compileChoice();
  void emitVariable(std::uint16_t PCode, std::int32_t Index, std::uint16_t IndexCount);
  void emitInteger(std::int64_t Value);
  void reportSymbol(std::int32_t Position, TObject* Symbol, const String& Text);

  std::unique_ptr<query::TplScanner> FScanner;
  TTPlProgram* FProgram = nullptr;
  TTplDbEnvironment* FEnvironment = nullptr;
  std::int32_t FActiveClassId = 0;
  TVuvRltnIdxSet FUsedRltns{};
  const TVuvDataType* FLastDataType = nullptr;
  bool FInProcedure = false;
  // Nesting depth of statements, conditions and expressions; a text nested deeper than
  // kMaxNesting is refused before the recursion could exhaust the stack.
  std::int32_t FDepth = 0;
  static constexpr std::int32_t kMaxNesting = 400;
  struct Nesting {
    explicit Nesting(TTplCompiler& C);
    ~Nesting() { --Compiler.FDepth; }
    TTplCompiler& Compiler;
  };
  std::int32_t FPrevTokenEnd = 1;  // the source position after the token before the current one
  String FUnitName;                 // the unit name of error messages
  // The environment over the built-in library alone, for calls without an environment.
  std::unique_ptr<TTplDbEnvironment> FLibraryEnvironment;

  // Go-to-definition.
  String FDefinitionUnitGiven;
  String FDefinitionUnitFound;
  std::int32_t FDefinitionPositionGiven = 0;
  std::int32_t FDefinitionPositionFound = 0;
  String FCurrentUnitSource;
  String FDefinitionSource;
  // The source position of each procedure's name (a procedure's address is its code).
  std::unordered_map<const TTplProcedure*, std::int32_t> FProcedurePositions;
};

namespace query {
// Fills the compiler's creator and its hooks in the storage layer's registration (engine
// start-up).
void registerTplCompiler();
}  // namespace query
