#pragma once
// The contracts of the query languages that the storage and table layers call: the
// procedural language's scanner, program, compiler, machine, interpreter, execution context
// and symbol environment, and the concrete calculations and conditions of both expression
// languages. The query layer implements them and registers its creators at engine start-up
// (storage::queryLanguages()); the lower layers never link it.
//
// Until a query layer is registered, the calculations and conditions that the session's
// factories hand out raise a clear engine error when they are prepared or evaluated, so that
// every table without calculated columns, checks or filters works without one.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

// The token types of the procedural language's scanner. The catalog tests tptNone,
// tptLeftBracket, tptRightBracket, tptEqual and tptIdentifier; the compiler uses them all.
enum TTplTokenType : std::uint8_t {
  tptNone = 0,  // the end of the text
  tptBreakingSymbol,
  tptLeftParenthesis,
  tptRightParenthesis,
  tptLeftBracket,
  tptRightBracket,
  tptDot,
  tptComma,
  tptSemicolon,
  tptColon,
  tptPlus,
  tptMinus,
  tptAsterisk,
  tptSlash,
  tptOr,
  tptAnd,
  tptNot,
  tptEqual,
  tptLessThan,
  tptLessOrEqual,
  tptGreaterThan,
  tptGreaterOrEqual,
  tptNotEqual,
  tptIdentifier,
  tptUserIdent,
  tptString,
  tptBoolean,
  tptInteger,
  tptReal,
  tptTime,
  tptDate,
  tptDateTime,
  tptTrue,
  tptFalse,
  tptNumericLiteral,
  tptStringLiteral,
  tptConstant,
  tptAssignment,
  tptDllProcedure,
  tptProcedure,
  tptEndProcedure,
  tptVarDef,
  tptVar,
  tptRecord,
  tptEnd,
  tptIf,
  tptThen,
  tptElse,
  tptElseif,
  tptWhile,
  tptRepeat,
  tptUntil,
  tptFor,
  tptTo,
  tptNext,
  tptTry,
  tptExcept,
  tptFinally,
  tptUpdate,
  tptSelect,
  tptDottedIdentifier,
  tptOutputFormat,
  tptNewLine,
  tptText,
  tptRForm,
  tptLForm,
  tptCForm,
  tptPrologue,
  tptHeader,
  tptGroupHeader,
  tptData,
  tptGroupFooter,
  tptFooter,
  tptEpilogue,
  tptFont,
  tptSetFont,
};
constexpr int kTplTokenTypeCount = tptSetFont + 1;

// The procedural language's scanner. Creating one needs the query layer.
class TTPlScanner : public TObject {
 public:
  // A new scanner with no current token; raises error 187 when no query layer is registered.
  static std::unique_ptr<TTPlScanner> Create();

  // Sets the text to scan and the unit name of error messages; rewinds to line 1.
  virtual void Initialize(const String& SourceCode, const String& UnitName) = 0;
  // Makes the next token current, line breaks skipped; tptNone at the end; a malformed token
  // raises EVuvEngine.
  virtual void ReadNextToken() = 0;
  // Raises the unexpected-token error unless the current token has this type.
  virtual void CheckTokenType(TTplTokenType TokenType) = 0;
  virtual TTplTokenType TokenType() const = 0;
  virtual const String& TokenString() const = 0;
  // The 1-based positions in the text of the current token's first character (its quote,
  // brace or "$" included) and of the character after it.
  virtual int32_t TokenSourceStart() const = 0;
  virtual int32_t TokenSourceEnd() const = 0;

  void SkipToken(TTplTokenType TokenType);
  // The token strings from the current one up to (not including) the first of TokenType or
  // the end of the text, each followed by one blank; that token stays current.
  void ReadToToken(TTplTokenType TokenType, String& Text);
  String ReadToToken(TTplTokenType TokenType);

  // 1 to 40 characters: a letter A-Z, a-z or one of "ÄÖÜäöü" first, then such letters,
  // digits, '-', '_' or 'ß'.
  static bool IsValidIdentifier(const String& Text);
  // Text with each identifier equal to Ident1 (case and accents ignored) replaced by Ident2;
  // everything else (literals with their quotes, braces, "$", comments, blanks and line
  // breaks) stays as written. A new name that does not read as one plain identifier is
  // written in braces. A malformed token raises as ReadNextToken does.
  static void ReplaceIdentifier(const String& Text, const String& Ident1, String& Result, const String& Ident2);
};

// The procedural language's runtime objects: the library of built-in classes, a compiled
// program, the compiler's symbol environment and the execution context. Each is one class of
// the query layer (engine/query/TplBase.h, TplProgram.h); here they are only named, so the
// lower layers hold them by pointer, create them through the registered creators
// (storage::createTplProgram and its siblings) and free them through the deleters below,
// which the query layer's units fill when they are linked in.
class TTplLibrary;
class TTPlProgram;
class TTplDbEnvironment;
class TTplContext;
class TTplCompiler;
class TTplMachine;
class TTplInterpreter;

// One source unit handed to the compiler: the file name, the table the unit belongs to (kept
// for the caller, not used by the compiler), the class whose members the unit's code may use
// without a prefix, and the source text (empty: the file is read). Compile sets IsJob. (The
// compiled unit made from it is the query layer's TTplUnit.)
struct TTplSourceUnit {
  String FilePath;
  String PrimaryTable;
  String ActiveClassName;
  String Source;
  bool IsJob = false;
};
using TTplUnitList = std::vector<TTplSourceUnit>;

template <>
struct std::default_delete<TTplCompiler> {
  void operator()(TTplCompiler* Object) const;
};
template <>
struct std::default_delete<TTplMachine> {
  void operator()(TTplMachine* Object) const;
};
template <>
struct std::default_delete<TTplInterpreter> {
  void operator()(TTplInterpreter* Object) const;
};
template <>
struct std::default_delete<TTPlProgram> {
  void operator()(TTPlProgram* Object) const;
};
template <>
struct std::default_delete<TTplDbEnvironment> {
  void operator()(TTplDbEnvironment* Object) const;
};
template <>
struct std::default_delete<TTplContext> {
  void operator()(TTplContext* Object) const;
};

namespace storage {

// What the procedural language's symbol environment asks of a database catalog. The table
// layer's catalog answers it; tests answer it with a fake.
class TplCatalogLookup {
 public:
  virtual ~TplCatalogLookup() = default;
  // The index (1..254) of the open relation of a table name; 0 or less when there is none.
  virtual TVuvRltnIdx findRelation(const String& TableName) = 0;
  // The 1-based number of a column of relation RltnIdx (0 or less when missing) and its type.
  virtual int32_t findColumn(TVuvRltnIdx RltnIdx, const String& Name, bool CaseSensitive,
                             const TVuvDataType*& ColumnType) = 0;
  // A column by name, also written "table.column", among the relations of Available; true
  // when found, with its relation, number and type.
  virtual bool findField(const String& Name, const TVuvRltnIdxSet& Available, bool CaseSensitive,
                         int32_t& ColumnNo, TVuvRltnIdx& RltnIdx, const TVuvDataType*& ColumnType) = 0;
  // The value of an enumeration constant, searched first in the primary relation, then in
  // the enumeration columns of the available relations; 0 or less when none.
  virtual int32_t enumValue(const String& Name, const TVuvRltnIdxSet& Available, TVuvRltnIdx PrimaryRltnIdx) = 0;
};

// The operations of the runtime objects that the lower layers need, filled by the query
// layer's units at static initialisation (plain pointers, so they are set before any object
// of those units can exist).
struct TplRuntimeHooks {
  void (*freeProgram)(TTPlProgram*);
  void (*clearProgram)(TTPlProgram*);
  void (*freeDbEnvironment)(TTplDbEnvironment*);
  void (*setAvailableRelations)(TTplDbEnvironment*, const TVuvRltnIdxSet&);
  void (*freeContext)(TTplContext*);
  void (*freeCompiler)(TTplCompiler*);
  void (*freeMachine)(TTplMachine*);
  void (*freeInterpreter)(TTplInterpreter*);
  void (*compileUnits)(TTplCompiler*, TTplUnitList&, const String&, TTplDbEnvironment*, TTPlProgram*);
};
extern TplRuntimeHooks tplRuntimeHooks;

// New runtime objects through the registered query layer (error 187 without one).
std::unique_ptr<TTPlProgram> createTplProgram();
std::unique_ptr<TTplDbEnvironment> createTplDbEnvironment(TTplLibrary* Library, TplCatalogLookup* Catalog);
std::unique_ptr<TTplContext> createTplContext(TTplLibrary* Library, TObject* Accessors);
// A compiler (Environment may be nil) and the compilation of a unit list into a program; a
// compile error raises EVuvCompilerError.
std::unique_ptr<TTplCompiler> createTplCompiler(TTplDbEnvironment* Environment);
void compileTplUnits(TTplCompiler* Compiler, TTplUnitList& UnitList, const String& SearchPath,
                     TTplDbEnvironment* Environment, TTPlProgram* Program);
// A p-code machine and an interpreter (error 187 without a query layer).
std::unique_ptr<TTplMachine> createTplMachine();
std::unique_ptr<TTplInterpreter> createTplInterpreter();
// Empties a program (code and units).
void clearTplProgram(TTPlProgram* Program);
// The relations whose columns the next compilation may name.
void setTplAvailableRelations(TTplDbEnvironment* Environment, const TVuvRltnIdxSet& RltnIdxs);

}  // namespace storage


// The built-in library; none until a query layer is registered.
TTplLibrary* GetBuiltInLibrary();

// The four concrete expression classes are classes of the query layer (all four in
// engine/query/TplDatabase.h); the lower layers
// make them through the registered creators. Without a query layer they are the unavailable
// ones.
class TVuvTplCalculation;
class TVuvTplCondition;
class TVuvSqlCalculation;
class TVuvSqlCondition;

namespace storage {

// A new procedural calculation or condition over a session's interpreter, compiler, context
// and symbol environment.
std::unique_ptr<TVuvCalculation> createTplCalculation(const String& Source, TTplInterpreter* Interpreter,
                                                      TTplCompiler* Compiler, TTplContext* Context,
                                                      TTplDbEnvironment* Environment);
std::unique_ptr<TVuvCondition> createTplCondition(const String& Source, TTplInterpreter* Interpreter,
                                                  TTplCompiler* Compiler, TTplContext* Context,
                                                  TTplDbEnvironment* Environment);

// A new SQL calculation or condition over a session's context and symbol environment.
std::unique_ptr<TVuvCalculation> createSqlCalculation(const String& Source, TTplContext* Context,
                                                      TTplDbEnvironment* Environment);
std::unique_ptr<TVuvCondition> createSqlCondition(const String& Source, TTplContext* Context,
                                                  TTplDbEnvironment* Environment);

}  // namespace storage

namespace storage {

// The creators a query layer registers. An empty creator means "not available".
struct QueryLanguages {
  std::function<std::unique_ptr<TTPlScanner>()> createScanner;
  std::function<std::unique_ptr<TTPlProgram>()> createProgram;
  std::function<std::unique_ptr<TTplMachine>()> createMachine;
  std::function<std::unique_ptr<TTplCompiler>(TTplDbEnvironment*)> createCompiler;
  std::function<std::unique_ptr<TTplInterpreter>()> createInterpreter;
  std::function<std::unique_ptr<TTplContext>(TTplLibrary*, TObject*)> createContext;
  std::function<std::unique_ptr<TTplDbEnvironment>(TTplLibrary*, TplCatalogLookup*)> createDbEnvironment;
  std::function<TTplLibrary*()> builtInLibrary;
  std::function<std::unique_ptr<TVuvCalculation>(const String&, TTplInterpreter*, TTplCompiler*, TTplContext*,
                                                 TTplDbEnvironment*)>
      createTplCalculation;
  std::function<std::unique_ptr<TVuvCondition>(const String&, TTplInterpreter*, TTplCompiler*, TTplContext*,
                                               TTplDbEnvironment*)>
      createTplCondition;
  std::function<std::unique_ptr<TVuvCalculation>(const String&, TTplContext*, TTplDbEnvironment*)>
      createSqlCalculation;
  std::function<std::unique_ptr<TVuvCondition>(const String&, TTplContext*, TTplDbEnvironment*)> createSqlCondition;
};

// The process-wide registration; the query layer fills it once at start-up.
QueryLanguages& queryLanguages();

// The text of the error raised by expressions while no query layer is registered.
extern const char16_t* const kCalculationsUnavailable;

// A calculation that only keeps its source: preparing or evaluating it raises engine error
// 187 saying that calculations are not available.
class UnavailableCalculation : public TVuvCalculation {
 public:
  UnavailableCalculation(TVuvExpressionSyntax Kind, const String& Source) : TVuvCalculation(Source), FKind(Kind) {}
  TVuvExpressionSyntax Kind() const override { return FKind; }
  std::unique_ptr<TVuvCalculation> Clone() const override;
  void Prepare(TVuvRltnIdx RltnIdx, TVuvPrepareOptions Options) override;
  void Unprepare() override {}
  bool IsSame(const TVuvCalculation* OtherCalculation) const override;
  void Calculate(TVuvDataValue& CalcResult) override;
  void Calculate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer, TVuvDataValue& CalcResult) override;

 private:
  TVuvExpressionSyntax FKind;
};

// The same for conditions; no index serves it.
class UnavailableCondition : public TVuvCondition {
 public:
  UnavailableCondition(TVuvExpressionSyntax Syntax, const String& Source) : TVuvCondition(Source), FSyntax(Syntax) {}
  TVuvExpressionSyntax Syntax() const override { return FSyntax; }
  std::unique_ptr<TVuvCondition> Clone() const override;
  void Prepare(const TVuvRltnIdxSet& AvailableRltnIdxs, TVuvRltnIdx PrimaryRltnIdx,
               TVuvPrepareOptions Options) override;
  void Unprepare() override {}
  bool Evaluate(TVuvRltnIdxSet& RltnIdxs) override;
  bool Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) override;
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx RltnIdx, PVuvLongIndexInfo RangeLowerBound,
                                     PVuvLongIndexInfo RangeUpperBound) override;
  using TVuvCondition::Evaluate;

 private:
  TVuvExpressionSyntax FSyntax;
};

[[noreturn]] void raiseCalculationsUnavailable();

}  // namespace storage
