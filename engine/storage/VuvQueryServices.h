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

// The process-wide library of built-in functions, classes and enumerations.
class TTplLibrary : public TObject {};

class TTPlProgram : public TObject {
 public:
  static std::unique_ptr<TTPlProgram> Create();
  virtual void Clear() = 0;
};

class TTplMachine : public TObject {
 public:
  static std::unique_ptr<TTplMachine> Create();
};

// The compiler's symbol environment over the library and a catalog (an opaque object of the
// table layer here).
class TTplDbEnvironment : public TObject {
 public:
  static std::unique_ptr<TTplDbEnvironment> Create(TTplLibrary* Library, TObject* Catalog);
  // The relation indexes a compilation may use; set before each compile.
  TVuvRltnIdxSet FAvailableRltnIdxs{};
};

class TTplCompiler : public TObject {
 public:
  static std::unique_ptr<TTplCompiler> Create(TTplDbEnvironment* Environment);
  // Compiles the units of UnitList (looked up along SearchPath) into Program; a compile
  // error raises EVuvCompilerError.
  virtual void Compile(const TStringList& UnitList, const String& SearchPath, TTPlProgram* Program,
                       TTplDbEnvironment* Environment) = 0;
};

class TTplInterpreter : public TObject {
 public:
  static std::unique_ptr<TTplInterpreter> Create();
};

// The execution context over the library and an accessor set (an opaque object of the table
// layer here).
class TTplContext : public TObject {
 public:
  static std::unique_ptr<TTplContext> Create(TTplLibrary* Library, TObject* Accessors);
};

// The built-in library; none until a query layer is registered.
TTplLibrary* GetBuiltInLibrary();

// The four concrete expression classes. Without a query layer they are the unavailable ones.
struct TVuvTplCalculation {
  static std::unique_ptr<TVuvCalculation> Create(const String& Source, TTplInterpreter* Interpreter,
                                                 TTplCompiler* Compiler, TTplContext* Context,
                                                 TTplDbEnvironment* Environment);
};
struct TVuvTplCondition {
  static std::unique_ptr<TVuvCondition> Create(const String& Source, TTplInterpreter* Interpreter,
                                               TTplCompiler* Compiler, TTplContext* Context,
                                               TTplDbEnvironment* Environment);
};
struct TVuvSqlCalculation {
  static std::unique_ptr<TVuvCalculation> Create(const String& Source, TTplContext* Context,
                                                 TTplDbEnvironment* Environment);
};
struct TVuvSqlCondition {
  static std::unique_ptr<TVuvCondition> Create(const String& Source, TTplContext* Context,
                                               TTplDbEnvironment* Environment);
};

namespace storage {

// The creators a query layer registers. An empty creator means "not available".
struct QueryLanguages {
  std::function<std::unique_ptr<TTPlScanner>()> createScanner;
  std::function<std::unique_ptr<TTPlProgram>()> createProgram;
  std::function<std::unique_ptr<TTplMachine>()> createMachine;
  std::function<std::unique_ptr<TTplCompiler>(TTplDbEnvironment*)> createCompiler;
  std::function<std::unique_ptr<TTplInterpreter>()> createInterpreter;
  std::function<std::unique_ptr<TTplContext>(TTplLibrary*, TObject*)> createContext;
  std::function<std::unique_ptr<TTplDbEnvironment>(TTplLibrary*, TObject*)> createDbEnvironment;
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
