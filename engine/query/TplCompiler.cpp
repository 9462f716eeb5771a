/*
 * Compiles module and report-job sources, single expressions, conditions and statement blocks
 * straight into stack code in a TTPlProgram, in one pass and without a syntax tree. Statement and
 * expression methods start at the current token and stop at the first token they do not use, while
 * FLastDataType hands the type of the last operand upwards. Where one token does not decide,
 * take() and restore() roll back scanner and code together. Entry points enclose their work in
 * beginContext and endContext, on errors too. Code positions are 1-based; instruction codes and
 * word operands take two bytes, jump targets four.
 */
#include "engine/query/TplCompiler.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

using query::pcLiteral;

// Text of the syntax error that RetrievePotentialSymbols raises when the cursor stands where
// something other than a name or member is expected.
const char16_t* const TTplCompiler::kNoMemberSelection = u"An dieser Stelle wird keine Elementauswahl angeboten.";

namespace {

// Compares by collation and not by character code, so the job extension, unit names, font
// attributes and the word Choice all follow the same rule of equality.
bool sameText(const String& A, const String& B) { return CollateCompareText(A, B) == 0; }

const TVuvDataType* integerType() { return TVuvDataType::GetRezivUZDataType(ctBigInt); }
const TVuvDataType* booleanType() { return TVuvDataType::GetRezivUZDataType(ctBoolean); }
const TVuvDataType* wideStringType() { return TVuvDataType::GetRezivUZDataType(ctWideString); }

// Stands in wherever no library is at hand, so library() can return a pointer that its callers use
// without a null test. Being a local static, it is built on the first call and then shared by all
// compilers.
TTplLibrary& emptyLibrary() {
  static TTplLibrary library;
  return library;
}

// Yields nullptr for a null type as well as for a type that is no class, so one test in the caller
// covers both an operand without a value and one without members.
TTplClass* asClass(const TVuvDataType* Type) { return const_cast<TTplClass*>(dynamic_cast<const TTplClass*>(Type)); }

// An expression without a value has a null type and counts as not integer; the index and Choice
// tests then end in a type mismatch instead of a null access.
bool isIntegerType(const TVuvDataType* Type) { return Type != nullptr && Type->IsIntegerKind(); }

// The type of a binary operation; nil when an operand has no value or the pair has none.
const TVuvDataType* resultType(TVuvDataBinaryOperator Op, const TVuvDataType* Left, const TVuvDataType* Right) {
  if (Left == nullptr || Right == nullptr) return nullptr;
  return TVuvDataType::GetResultDataType(Op, Left, Right);
}

// 1-based line and column of a 1-based position (CR LF, CR and LF end lines).
void positionToLineColumn(const String& Text, std::int32_t Position, std::int32_t& Line, std::int32_t& Column) {
  Line = 1;
  std::int32_t lineStart = 1;
  // The loop also stops at the end of the text, so a position past the end is counted from the
  // start of the last line.
  for (std::int32_t p = 1; p < Position && p <= static_cast<std::int32_t>(Text.size()); ++p) {
    const char16_t c = Text[static_cast<std::size_t>(p - 1)];
    if (c == u'\n' || (c == u'\r' && (p >= static_cast<std::int32_t>(Text.size()) || Text[static_cast<std::size_t>(p)] != u'\n'))) {
      ++Line;
      lineStart = p + 1;
    }
  }
  Column = Position - lineStart + 1;
}

// Returns the extension with its dot, or an empty string. A dot in a directory name does not
// count: "jobs.v2/list" has its last dot before its last slash and gives nothing, while
// "v2/list.job" gives ".job".
String fileExtension(const String& Path) {
  const std::size_t slash = Path.find_last_of(u"/\\");
  const std::size_t dot = Path.find_last_of(u'.');
  if (dot == String::npos || (slash != String::npos && dot < slash)) return String();
  return Path.substr(dot);
}

// The variable exists for the side effect of its initialiser: during static initialisation it
// stores into the storage hooks how a compiler is deleted and how units are compiled. The value
// itself is not read.
[[maybe_unused]] const bool hooksSet = [] {
  storage::TplRuntimeHooks& h = storage::tplRuntimeHooks;
  h.freeCompiler = [](TTplCompiler* Compiler) { delete Compiler; };
  h.compileUnits = [](TTplCompiler* Compiler, TTplUnitList& UnitList, const String& SearchPath,
                      TTplDbEnvironment* Environment, TTPlProgram* Program) {
    Compiler->Compile(UnitList, SearchPath, Environment, Program);
  };
  return true;
}();

}  // namespace

namespace query {

// Unlike the hooks above, this registration needs an explicit call, made before anything asks the
// query languages for a compiler. Each use of the factory gives a new compiler that the caller
// owns.
void registerTplCompiler() {
  storage::queryLanguages().createCompiler = [](TTplDbEnvironment* Environment) {
    return std::make_unique<TTplCompiler>(Environment);
  };
}

}  // namespace query

// ---- Life and context --------------------------------------------------------------------

TTplCompiler::TTplCompiler(TTplDbEnvironment* Environment)
    : FScanner(std::make_unique<query::TplScanner>()), FEnvironment(Environment) {}

TTplCompiler::~TTplCompiler() = default;

TTplCompiler::Nesting::Nesting(TTplCompiler& C) : Compiler(C) {
  // A constructor that throws gets no destructor call, so the count is taken back here before
  // raising. Otherwise a failed trial in compileRelation would leave the depth one too high for
  // the rest of the compilation.
  if (++Compiler.FDepth > kMaxNesting) {
    --Compiler.FDepth;
    Compiler.raiseSyntax(u"Too deeply nested");
  }
}

// Sets up everything a compilation reads from the object apart from the scanner's text, which the
// entry points load afterwards. Must be paired with endContext on every way out.
void TTplCompiler::beginContext(std::int32_t ClassId, TTplDbEnvironment* Environment, TTPlProgram* Program) {
  if (Environment == nullptr) {
    // Without an environment, names are resolved against the built-in library alone, or against
    // the empty one if there is none. The substitute is owned by the compiler and lives until the
    // next such call replaces it.
    TTplLibrary* lib = GetBuiltInLibrary();
    FLibraryEnvironment = std::make_unique<TTplDbEnvironment>(lib ? lib : &emptyLibrary(), nullptr);
    Environment = FLibraryEnvironment.get();
  }
  FEnvironment = Environment;
  FProgram = Program;
  FActiveClassId = ClassId;
  FLastDataType = nullptr;
  FInProcedure = false;
  FDepth = 0;
  FUnitName.clear();
  ClearRltnIdxSet(FUsedRltns);
}

// Drops the borrowed program and environment pointers, which need not outlive the call that passed
// them. Errors must be raised before this, since it also clears the unit name and scanner position
// that raiseError reports.
void TTplCompiler::endContext() {
  FProgram = nullptr;
  FEnvironment = nullptr;
  FActiveClassId = 0;
  FLastDataType = nullptr;
  FInProcedure = false;
  FUnitName.clear();
  FScanner->Initialize(String(), String());
}

// FInProcedure guards the lookup: between two procedures the program may still hold the previous
// one, whose locals must not be visible to a global declaration.
TTplProcedure* TTplCompiler::activeProcedure() const {
  return FInProcedure && FProgram ? FProgram->GetActiveProcedure() : nullptr;
}

TTplLibrary* TTplCompiler::library() const {
  return FEnvironment && FEnvironment->FLibrary ? FEnvironment->FLibrary : &emptyLibrary();
}

// Class ids start at 1; 0 means that no class is active, and then unqualified names are not looked
// up as members.
TTplClass* TTplCompiler::activeClass() const { return FActiveClassId > 0 ? library()->GetClass(FActiveClassId) : nullptr; }

// ---- Tokens and errors -------------------------------------------------------------------

void TTplCompiler::next() {
  // Noted before reading on, because compileOutputFormat has to step back to the end of an operand
  // after its look-ahead token has already been read.
  FPrevTokenEnd = FScanner->TokenSourceEnd();
  FScanner->ReadNextToken(false);
}

// Both tests and consumes, so an error is reported at the offending token and not at the one after
// it.
void TTplCompiler::skip(TTplTokenType Type) {
  if (token() != Type) raiseUnexpected(Type);
  next();
}

// Holds all that a trial may change: scanner state, code size, last type and previous token end.
// Works without a program too, as in ParseDataType; the code size is then 0.
TTplCompiler::Snapshot TTplCompiler::take() const {
  return {FScanner->GetState(), FProgram ? FProgram->GetSize() : 0, FLastDataType, FPrevTokenEnd};
}

// Cuts off the code appended since the snapshot. Calls already made to FOnSymbolReferenced are not
// taken back, so a receiver may get the same reference twice.
void TTplCompiler::restore(const Snapshot& S) {
  FScanner->SetState(S.Scanner);
  if (FProgram) FProgram->CutCode(S.CodeSize);
  FLastDataType = S.LastDataType;
  FPrevTokenEnd = S.PrevTokenEnd;
}

// Reports the place where the scanner stands now. Callers that want to point at an earlier token
// set the scanner back first, as checkBuildable and compileSelect do.
void TTplCompiler::raiseError(std::int16_t Code, const FormatArgs& Args) const {
  throw EVuvCompilerError(Code, FUnitName, FScanner->CurrentLine(), FScanner->SourceLineNo(), FScanner->SourceCharNo(),
                          Args);
}

void TTplCompiler::raiseSyntax(const String& Msg) const { throw FScanner->CreateSyntaxError(Msg, {}); }

void TTplCompiler::raiseUnexpected(TTplTokenType Expected) const {
  throw FScanner->CreateUnexpectedTokenException(tokenText(), Expected);
}

void TTplCompiler::raiseUnexpected(const String& ExpectedText) const {
  throw FScanner->CreateUnexpectedTokenException(ExpectedText);
}

// Text names the two types, mostly as "found->wanted", and is the single argument of the message.
void TTplCompiler::raiseTypeMismatch(const String& Text) const { raiseError(engine::errTypeMismatch, {Text}); }

// ---- Whole programs ----------------------------------------------------------------------

String TTplCompiler::readUnitSource(const TTplSourceUnit& Unit, const String& SearchPath) const {
  // Text held in the unit wins over the file on disk, so a source that has not been saved can be
  // compiled. An empty text means that the file is to be read.
  if (!Unit.Source.empty()) return Unit.Source;
  String path = Unit.FilePath;
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  // The path is tried as given first. Only a relative path that does not exist that way is looked
  // for in the search directories; a path beginning with a slash is not.
  if (!FileExists(path) && !path.empty() && path[0] != u'/') {
    std::size_t from = 0;
    // Walks the entries between semicolons. For "a;b" from goes 0, 2, 4 and the loop ends because
    // 4 exceeds the length 3. Empty entries are skipped, and the first directory that has the file
    // wins.
    while (from <= SearchPath.size()) {
      std::size_t end = SearchPath.find(u';', from);
      if (end == String::npos) end = SearchPath.size();
      String dir = SearchPath.substr(from, end - from);
      for (char16_t& c : dir)
        if (c == u'\\') c = u'/';
      if (!dir.empty()) {
        String candidate = dir.back() == u'/' ? dir + path : dir + u"/" + path;
        if (FileExists(candidate)) {
          path = candidate;
          break;
        }
      }
      from = end + 1;
    }
  }
  // Read in binary mode so that line ends arrive unchanged; the scanner and the position helpers
  // count CR and LF themselves.
  std::ifstream in(rtl::toUtf8(path), std::ios::binary);
  // Also reached when no search directory had the file. The message names the path as the unit
  // gave it, not the last candidate tried.
  if (!in) throw EVuvEngine(engine::errCannotOpenFile, Unit.FilePath);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return rtl::ansiToString(bytes);
}

void TTplCompiler::Compile(TTplUnitList& UnitList, const String& SearchPath, TTplDbEnvironment* Environment,
                           TTPlProgram* TplProgram) {
  beginContext(0, Environment, TplProgram);
  // FindSymbolDefinition empties the table itself before calling, so only an ordinary compilation
  // clears it here. The keys are procedures of one program and mean nothing in the next.
  if (FDefinitionUnitGiven.empty()) FProcedurePositions.clear();
  try {
    // Tested inside the try block so that the context begun above is ended on this way out as
    // well.
    if (TplProgram == nullptr) RaiseEngineError(engine::errNotSupported, u"compiling without a program");
    for (TTplSourceUnit& unit : UnitList) {
      const String source = readUnitSource(unit, SearchPath);
      // The file extension alone decides between job and module, and the result is written back
      // into the caller's unit list.
      unit.IsJob = sameText(fileExtension(unit.FilePath), u".job");
      const String name = ExtractFileBaseName(unit.FilePath);
      FUnitName = unit.FilePath;
      FCurrentUnitSource = source;
      // Kept before the unit is scanned, because the callback of FindSymbolDefinition needs this
      // text to turn line and column into a position while the unit is still being compiled.
      if (!FDefinitionUnitGiven.empty() && sameText(name, FDefinitionUnitGiven)) FDefinitionSource = source;
      FScanner->Initialize(source, unit.FilePath);
      // Per-unit state starts afresh for each unit: no token read yet, no open procedure, no
      // operand.
      FPrevTokenEnd = 1;
      FInProcedure = false;
      FLastDataType = nullptr;
      if (unit.IsJob) {
        auto job = std::make_unique<TTplJob>(name, unit.FilePath);
        // The raw pointer is taken before ownership moves to the program and stays valid, as the
        // program holds the job from then on.
        TTplJob* j = job.get();
        FProgram->AddUnit(std::move(job));
        FActiveClassId = 0;
        compileJob(j);
      } else {
        FProgram->AddUnit(std::make_unique<TTplModule>(name, unit.FilePath));
        // A module can name a class whose members its procedures use without a qualifier; an empty
        // name means none. Jobs are compiled without one.
        FActiveClassId = unit.ActiveClassName.empty() ? 0 : FEnvironment->FindClass(unit.ActiveClassName);
        compileModuleBody();
      }
    }
  } catch (...) {
    endContext();
    throw;
  }
  endContext();
}

// Reads declarations up to the end of the text. A procedure or variable can be used only below its
// declaration, because it enters the module when it is reached and there is no second pass.
void TTplCompiler::compileModuleBody() {
  next();
  while (token() != tptNone) {
    if (token() == tptProcedure) compileProcedure();
    else if (token() == tptVarDef) compileVarDef(true);
    else raiseUnexpected(tptProcedure);
  }
}

// Global tells where the declaration stands: true from compileModuleBody, false for a statement
// inside a procedure.
void TTplCompiler::compileVarDef(bool Global) {
  TTplModule* module = activeModule();
  TTplProcedure* procedure = activeProcedure();
  // Declarations need a module (globals) or a procedure (locals) to receive them; a block
  // compiled on its own has neither.
  if ((Global && module == nullptr) || (!Global && procedure == nullptr))
    raiseSyntax(u"Variables can only be declared in a module or a procedure.");
  next();
  // The names are collected first because their type follows them. "a, b: T;" creates two
  // variables that share one type pointer, each with the position of its own name.
  std::vector<std::pair<String, std::int32_t>> names;
  for (;;) {
    if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
    names.emplace_back(tokenText(), FScanner->TokenSourceStart());
    next();
    if (token() != tptComma) break;
    next();
  }
  skip(tptColon);
  const TVuvDataType* type = parseType();
  skip(tptSemicolon);
  for (auto& [name, position] : names) {
    auto variable = std::make_unique<TTplVariable>(name, type);
    // FAddress holds the place of the name in the source text here, not a code address;
    // FindSymbolDefinition returns it as the place of declaration.
    variable->FAddress = position;
    if (Global) module->AddGlobalVariable(std::move(variable));
    else procedure->AddLocalVariable(std::move(variable));
  }
}

// Returns a type that is not null, or raises, and leaves the token after the type current. Used
// for variables, parameters and procedure results alike.
const TVuvDataType* TTplCompiler::parseType() {
  const TVuvDataType* type = nullptr;
  switch (token()) {
    case tptString: type = wideStringType(); break;
    case tptBoolean: type = booleanType(); break;
    case tptInteger: type = integerType(); break;
    case tptReal: type = TVuvDataType::GetRezivUZDataType(ctFloat); break;
    case tptTime: type = TVuvDataType::GetRezivUZDataType(ctTime); break;
    case tptDate: type = TVuvDataType::GetRezivUZDataType(ctDate); break;
    case tptDateTime: type = TVuvDataType::GetRezivUZDataType(ctTimeStamp); break;
    case tptIdentifier: {
      // An enumeration hides a class of the same name, because it is looked up first.
      if (std::int32_t id = FEnvironment->FindEnumeration(tokenText()); id > 0) type = library()->GetEnumeration(id);
      else if (std::int32_t cid = FEnvironment->FindClass(tokenText()); cid > 0) type = library()->GetClass(cid);
      break;
    }
    default: break;
  }
  // The error names the string type as the expected token, standing for all type words.
  if (type == nullptr) raiseUnexpected(tptString);
  next();
  if (token() == tptLeftBracket) {
    next();
    if (token() != tptRightBracket) {
      for (;;) {
        // The bounds are read but do not enter the type: "T[3, 4]", "T[5]" and "T[]" all give the
        // array class for T. The number of dimensions is therefore not checked against later
        // indexes.
        FScanner->GetCurrentInteger();
        next();
        if (token() != tptComma) break;
        next();
      }
    }
    if (token() != tptRightBracket) raiseUnexpected(tptRightBracket);
    TTplArrayClass* array = library()->GetArrayClass(type);
    // A variable must have a type: without an array class of that element type the
    // declaration cannot be kept.
    if (array == nullptr) raiseSyntax(Format(u"No array class for the type %s", {type->TplName()}));
    type = array;
    next();
  }
  return type;
}

// Needs at least one parameter; callers deal with an empty list themselves. The closing
// parenthesis is left for the caller to test, as ParseParameterList has none.
std::unique_ptr<TTplParameterList> TTplCompiler::parseParameters() {
  auto list = std::make_unique<TTplParameterList>();
  for (;;) {
    // The pass type belongs to a group of names and starts again as by value after each semicolon.
    // In "var a, b: T; c: T" both a and b are passed by reference and c by value.
    TTplPassType pass = tppIn;
    if (token() == tptVar) {
      pass = tppInOut;
      next();
    }
    std::vector<std::pair<String, std::int32_t>> names;
    for (;;) {
      if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
      names.emplace_back(tokenText(), FScanner->TokenSourceStart());
      next();
      if (token() != tptComma) break;
      next();
    }
    skip(tptColon);
    const TVuvDataType* type = parseType();
    for (auto& [name, position] : names) {
      auto parameter = std::make_unique<TTplParameter>(name, type, pass);
      parameter->FAddress = position;
      list->push_back(std::move(parameter));
    }
    if (token() != tptSemicolon) break;
    next();
  }
  return list;
}

// Compiles the heading and body of one procedure. The procedure is added to the module before its
// body is read, so it can call itself, and it can call those declared above it.
void TTplCompiler::compileProcedure() {
  TTplModule* module = activeModule();
  next();
  if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
  const String name = tokenText();
  const std::int32_t namePosition = FScanner->TokenSourceStart();
  next();
  // Stays null when the heading has no parentheses. Empty parentheses are refused, since
  // parseParameters asks for a name at once.
  std::unique_ptr<TTplParameterList> parameters;
  if (token() == tptLeftParenthesis) {
    next();
    parameters = parseParameters();
    skip(tptRightParenthesis);
  }
  const TVuvDataType* result = nullptr;
  if (token() == tptColon) {
    next();
    result = parseType();
  }
  if (token() == tptSemicolon) next();
  auto procedure = std::make_unique<TTplProcedure>(static_cast<std::uint16_t>(module->GetProcedureCount() + 1), name,
                                                   result, TTplProcedureAttributes(0), String());
  procedure->SetParameters(std::move(parameters));
  // The code address of the first instruction, taken before any of the body is compiled. The end
  // of the code so far plus one is where the next append lands.
  procedure->FAddress = FProgram->GetSize() + 1;
  // The procedure's FAddress is taken by its code address, so the source position of the name is
  // kept in this table instead. The key stays valid after the move below, as only ownership
  // changes.
  FProcedurePositions[procedure.get()] = namePosition;
  module->AddProcedure(std::move(procedure));
  // From here activeProcedure() finds the new procedure, which makes its parameters and locals
  // visible. An error in the body leaves this set, and endContext resets it.
  FInProcedure = true;
  compileStatements();
  if (token() != tptEndProcedure) raiseUnexpected(tptEndProcedure);
  // Ends the body whether or not control can reach it, so that execution does not run on into the
  // code of the next procedure.
  FProgram->AppendPCode(query::pcReturn);
  FInProcedure = false;
  next();  // the token after "endproc" (normally ";") is taken without a test
  next();
}

// ---- Report jobs ---------------------------------------------------------------------------

namespace {

// Ties the word that opens a band to the kind of band it creates.
struct BandWord {
  TTplTokenType Token;
  TTplBandKind Kind;
};
// The order is part of the grammar: compileJob searches this table forwards only. A new band must
// be put at the place where it may appear in a report.
constexpr BandWord kBandOrder[] = {{tptPrologue, takPrologue},
                                   {tptHeader, takPageHeader},
                                   {tptData, takData},
                                   {tptFooter, takPageFooter},
                                   {tptEpilogue, takEpilogue}};

bool isBandWord(TTplTokenType Type) {
  for (const BandWord& b : kBandOrder)
    if (b.Token == Type) return true;
  return false;
}

}  // namespace

// A job is a head, followed by bands. Each part gets its own code, ending in pcReturn, and its own
// address: the head's is kept in the job, the others in their bands.
void TTplCompiler::compileJob(TTplJob* Job) {
  Job->FAddress = FProgram->GetSize() + 1;
  // Report text is not read with next(): ReadNextFormat delivers plain text, line ends and format
  // items as tokens, and next() takes over inside an item.
  FScanner->ReadNextFormat();
  compileBandBody(true);
  // Index of the first band that may still come. Bands can be left out but neither repeated nor
  // put in another order: after the data band (index 2) it is 3, so a header (index 1) is no
  // longer found and raises an error.
  std::size_t nextBand = 0;
  while (token() != tptNone) {
    std::size_t k = nextBand;
    while (k < std::size(kBandOrder) && kBandOrder[k].Token != token()) ++k;
    if (k == std::size(kBandOrder)) raiseUnexpected(tptPrologue);
    // The rest of the line with the band word belongs to neither band and is passed over before
    // the body is read.
    FScanner->ReadToNewLine();
    auto band = std::make_unique<TTplBand>(kBandOrder[k].Kind);
    band->FAddress = FProgram->GetSize() + 1;
    Job->AddBand(std::move(band));
    FScanner->ReadNextFormat();
    compileBandBody(false);
    nextBand = k + 1;
  }
}

// Compiles report lines up to the next band word or the end of the text. InHead is true for the
// part before the first band, the only place where fonts may be defined.
void TTplCompiler::compileBandBody(bool InHead) {
  for (;;) {
    const TTplTokenType type = token();
    if (type == tptNone || isBandWord(type)) break;
    switch (type) {
      case tptText:
        // Printed items share one form: the value, then the width on the stack, then pcPrint with
        // the justification as an operand word. Plain text uses width 0 and the default
        // justification, as does an item without a format.
        FProgram->AppendStringLiteral(nullptr, tokenText(), true);
        emitInteger(0);
        FProgram->AppendPCode(query::pcPrint);
        FProgram->AppendWord(query::pjDefault);
        FScanner->ReadNextFormat();
        break;
      case tptNewLine:
        FProgram->AppendPCode(query::pcNewLine);
        FScanner->ReadNextFormat();
        break;
      case tptOutputFormat: compileOutputFormat(); break;
      case tptFont:
        if (!InHead) raiseSyntax(u"Font muss vor dem Prolog kommen.");
        compileFontLine();
        break;
      case tptSetFont: compileSetFont(); break;
      case tptDottedIdentifier: compileDotCommands(); break;
      default: raiseUnexpected(tptOutputFormat);
    }
  }
  // Written for an empty part as well, so each band address leads to code that ends.
  FProgram->AppendPCode(query::pcReturn);
}

// Handles two forms: a parenthesised row of expressions, each with an optional justification and
// width, and a single operand without parentheses. Both hand back to report reading at the end.
void TTplCompiler::compileOutputFormat() {
  next();
  if (token() == tptLeftParenthesis) {
    next();
    while (token() != tptRightParenthesis) {
      // Without this test a missing closing parenthesis would surface as a complaint about a
      // missing operand at the end of the text.
      if (token() == tptNone) raiseUnexpected(tptRightParenthesis);
      compileExpression();
      std::uint16_t justification = query::pjDefault;
      std::int64_t width = 0;
      bool formatted = true;
      // The sign after the expression selects the justification, and a numeric width must follow
      // it. Items need no separator: whatever follows the width begins the next expression.
      switch (token()) {
        case tptColon: justification = query::pjDefault; break;
        case tptRForm: justification = query::pjRight; break;
        case tptLForm: justification = query::pjLeft; break;
        case tptCForm: justification = query::pjCentre; break;
        default: formatted = false;
      }
      if (formatted) {
        next();
        if (token() != tptNumericLiteral) raiseSyntax(u"WrongType");
        // A number that is no integer gets the same message as something that is no number at all.
        try {
          width = FScanner->GetCurrentInteger();
        } catch (const EVuvEngine&) {
          raiseSyntax(u"WrongType");
        }
        next();
      }
      emitInteger(width);
      FProgram->AppendPCode(query::pcPrint);
      FProgram->AppendWord(justification);
    }
    // Report reading goes on right after the ")".
    FScanner->ReadNextFormat();
    return;
  }
  if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
  // Compiles one operand and not a chain of members, so a full stop after a variable stays report
  // text. Reaching a member takes the parenthesised form.
  compileOperand();
  emitInteger(0);
  FProgram->AppendPCode(query::pcPrint);
  FProgram->AppendWord(query::pjDefault);
  // The operand's look-ahead token is given back: report reading goes on after the operand.
  FScanner->StepBackTo(FPrevTokenEnd);
  FScanner->ReadNextFormat();
}

// Reads "name = face, size, attributes" from one line; the size and the attributes may be missing.
// All tokens are taken with nextOnLine so that the line end is seen as the end of the definition.
void TTplCompiler::compileFontLine() {
  nextOnLine();
  if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
  const String name = tokenText();
  nextOnLine();
  if (token() != tptEqual) raiseUnexpected(tptEqual);
  // The face is taken as one piece up to the comma, because a font name can consist of several
  // words that ordinary tokens would split.
  FScanner->ReadToChar(u',');
  const String face = tokenText();
  // Size used when the line ends after the face.
  std::int64_t size = 10;
  bool bold = false, italic = false, underline = false;
  nextOnLine();
  if (token() == tptComma) {
    nextOnLine();
    size = FScanner->GetCurrentInteger();
    nextOnLine();
    // Attributes can come in any order and be repeated. A word that matches none of them is passed
    // over without effect.
    while (token() == tptComma) {
      nextOnLine();
      if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
      const String& a = tokenText();
      if (sameText(a, u"u") || sameText(a, u"underline")) underline = true;
      else if (sameText(a, u"k") || sameText(a, u"i") || sameText(a, u"italic")) italic = true;
      else if (sameText(a, u"f") || sameText(a, u"b") || sameText(a, u"bold")) bold = true;
      nextOnLine();
    }
  }
  if (token() != tptNewLine && token() != tptNone) raiseUnexpected(tptNewLine);
  // The six values are pushed in the order name, face, size, bold, italic, underline, and
  // pcDefineFont takes them from the stack in that form. A change here has to be matched by the
  // pop count below.
  FProgram->AppendStringLiteral(nullptr, name, true);
  FProgram->AppendStringLiteral(nullptr, face, true);
  emitInteger(size);
  emitInteger(bold ? 1 : 0);
  emitInteger(italic ? 1 : 0);
  emitInteger(underline ? 1 : 0);
  FProgram->AppendPCode(query::pcDefineFont);
  // The six items of the font definition are not needed afterwards.
  FProgram->AppendPCode(query::pcPop);
  FProgram->AppendWord(6);
  FScanner->ReadNextFormat();
}

// Here the font name is an operand inside the code and not a value on the stack, so nothing has to
// be popped. Whether a font of that name was defined is not tested at this point.
void TTplCompiler::compileSetFont() {
  nextOnLine();
  if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
  FProgram->AppendPCode(query::pcSelectFont);
  FProgram->AppendString(tokenText());
  nextOnLine();
  if (token() != tptNewLine && token() != tptNone) raiseUnexpected(tptNewLine);
  FScanner->ReadNextFormat();
}

// Several commands can share a line, separated by commas, each with exactly one integer argument.
// The first arrives as a dotted identifier; after a comma a plain identifier is asked for.
void TTplCompiler::compileDotCommands() {
  for (;;) {
    const String command = tokenText();
    // Numbers start at 1; zero or less means that the environment has no such command. The name is
    // copied above because the next token would replace it before an error could quote it.
    const std::int32_t number = FEnvironment->FindDotProcedure(command);
    if (number <= 0) raiseError(engine::errUnknownIdentifier, {command});
    nextOnLine();
    const std::int64_t argument = FScanner->GetCurrentInteger();
    emitInteger(argument);
    FProgram->AppendPCode(query::pcCallDot);
    FProgram->AppendWord(static_cast<std::uint16_t>(number));
    nextOnLine();
    if (token() != tptComma) break;
    nextOnLine();
    if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
  }
  if (token() != tptNewLine && token() != tptNone) raiseUnexpected(tptNewLine);
  FScanner->ReadNextFormat();
}

// ---- Statements ----------------------------------------------------------------------------

bool TTplCompiler::isStatementEnd() const {
  // These words end a statement list wherever they appear. The list does not judge them: the
  // caller tests for the one it needs, so a stray word is reported there. tptNone is included, or
  // an unclosed block would be read without end.
  switch (token()) {
    case tptNone:
    case tptEnd:
    case tptElse:
    case tptElseif:
    case tptUntil:
    case tptNext:
    case tptExcept:
    case tptFinally:
    case tptEndProcedure: return true;
    default: return false;
  }
}

void TTplCompiler::compileStatements() {
  while (!isStatementEnd()) compileStatement();
}

void TTplCompiler::emitLineMarker() {
  // Lets code be traced back to a unit and source line. The number of units added so far is also
  // the 1-based number of the unit being compiled, which is always the last one.
  FProgram->AppendPCode(query::pcLineMarker);
  FProgram->AppendWord(static_cast<std::uint16_t>(FProgram->GetUnitCount()));
  FProgram->AppendLongInt(FScanner->SourceLineNo());
}

// Compiles one statement with its semicolon, preceded by a line marker. The nesting guard counts
// statements inside statements, so deep nesting ends in a syntax error instead of exhausting the
// call stack.
void TTplCompiler::compileStatement() {
  const Nesting nesting(*this);
  // A type left over from the previous statement would make compileOperand take the first name for
  // a later operand and skip the members of the active class.
  FLastDataType = nullptr;
  emitLineMarker();
  switch (token()) {
    case tptVarDef: compileVarDef(false); break;
    case tptIf: compileIf(); break;
    case tptWhile: compileWhile(); break;
    case tptRepeat: compileRepeat(); break;
    case tptFor: compileFor(); break;
    case tptTry: compileTry(); break;
    case tptUpdate: compileUpdate(); break;
    case tptSelect: compileSelect(); break;
    default: compileAssignmentOrExpression(); break;
  }
}

// In a while or counting loop "do" may be left out if the body starts on a new line. A record loop
// requires it, because its condition is optional and "do" marks where the heading ends.
void TTplCompiler::skipDo(bool Required) {
  if (isWord(u"do")) next();
  else if (Required || !FScanner->CurrentIsNewLine()) raiseUnexpected(String(u"do"));
}

void TTplCompiler::compileIf() {
  next();
  compileCondition();
  skip(tptThen);
  // The target is not known yet, so 0 is written and UpdateJump fills it in later. If the
  // condition ends at size 20, the six-byte jump takes 21 to 26; with a 30-byte body and no else
  // part, the target becomes 57.
  const std::int32_t toElse = FProgram->AppendJump(query::pcJumpIfFalsePop, 0);
  compileStatements();
  if (token() == tptElse) {
    // Appended before the first jump is resolved, as it belongs to the then part. In the same
    // example it takes 57 to 62, and a false condition goes to 63, the start of the else part.
    const std::int32_t toEnd = FProgram->AppendJump(query::pcJump, 0);
    FProgram->UpdateJump(toElse, FProgram->GetSize() + 1);
    next();
    compileStatements();
    FProgram->UpdateJump(toEnd, FProgram->GetSize() + 1);
  } else {
    FProgram->UpdateJump(toElse, FProgram->GetSize() + 1);
  }
  skip(tptEnd);
  skip(tptSemicolon);
}

void TTplCompiler::compileWhile() {
  next();
  // Taken before the condition so that each pass evaluates it again. The line marker of the loop
  // statement lies in front of this position and is not run again.
  const std::int32_t start = FProgram->GetSize() + 1;
  compileCondition();
  skipDo(false);
  // This form of jump removes the tested value. A jump that kept it would leave one more value on
  // the stack with each pass.
  const std::int32_t toEnd = FProgram->AppendJump(query::pcJumpIfFalsePop, 0);
  compileStatements();
  FProgram->AppendJump(query::pcJump, start);
  FProgram->UpdateJump(toEnd, FProgram->GetSize() + 1);
  skip(tptEnd);
  skip(tptSemicolon);
}

void TTplCompiler::compileRepeat() {
  next();
  // The body comes before the condition and so runs at least once; a false condition jumps back
  // here.
  const std::int32_t start = FProgram->GetSize() + 1;
  compileStatements();
  skip(tptUntil);
  TVuvRltnIdxSet used{};
  // The unit's own class stays in scope for the condition and after it.
  CompileBooleanExpression(FActiveClassId, FEnvironment, FProgram, used);
  FProgram->AppendJump(query::pcJumpIfFalsePop, start);
  skip(tptSemicolon);
}

void TTplCompiler::compileFor() {
  next();
  // "each" is not reserved: it may also be the name of a loop variable, as in "for each := 1 to
  // 3". Only a following "from" makes this a record loop.
  if (isWord(u"each")) {
    const Snapshot s = take();
    next();
    const bool forEach = isWord(u"from");
    // Taken back in both cases, since compileForEach as well as the code below expects "each" to
    // be the current token.
    restore(s);
    if (forEach) {
      compileForEach();
      return;
    }
  }
  if (token() != tptIdentifier) raiseUnexpected(tptIdentifier);
  TTplProcedure* procedure = activeProcedure();
  // Outside a procedure there are no locals, so a counting loop in a block compiled on its own is
  // refused by the test that follows.
  const std::int32_t index = procedure ? procedure->FindLocalVariable(tokenText()) : -1;
  if (index < 0) raiseSyntax(u"For variable must be a local integer variable.");
  reportSymbol(FScanner->TokenSourceStart(), procedure->GetLocalVariable(index), tokenText());
  next();
  skip(tptAssignment);
  compileExpression();
  FProgram->AppendPCode(query::pcAssign);
  FProgram->AppendWord(query::atLocal);
  FProgram->AppendWord(static_cast<std::uint16_t>(index));
  FProgram->AppendWord(0);
  // An assignment leaves its value on the stack. Here nobody uses it, so it is removed.
  FProgram->AppendPCode(query::pcPop);
  FProgram->AppendWord(1);
  skip(tptTo);
  // Each pass starts with the comparison of variable and limit. "for i := 1 to 3" runs for 1, 2
  // and 3 and leaves with i at 4; "for i := 5 to 3" does not run at all.
  const std::int32_t loopStart = FProgram->GetSize() + 1;
  emitVariable(query::pcLocal, index, 0);
  compileExpression();  // the limit, evaluated before every pass
  FProgram->AppendPCode(query::pcGreater);
  const std::int32_t toEnd = FProgram->AppendJump(query::pcJumpIfTruePop, 0);
  skipDo(false);
  compileStatements();
  // The step is always 1 and is added to the variable's current value, so an assignment to it
  // within the body affects the number of passes.
  emitVariable(query::pcLocal, index, 0);
  emitInteger(1);
  FProgram->AppendPCode(query::pcAdd);
  FProgram->AppendPCode(query::pcAssign);
  FProgram->AppendWord(query::atLocal);
  FProgram->AppendWord(static_cast<std::uint16_t>(index));
  FProgram->AppendWord(0);
  // The stored value stays on the stack after 10: each pass removes it again.
  FProgram->AppendPCode(query::pcPop);
  FProgram->AppendWord(1);
  FProgram->AppendJump(query::pcJump, loopStart);
  FProgram->UpdateJump(toEnd, FProgram->GetSize() + 1);
  skip(tptNext);
  skip(tptSemicolon);
}

void TTplCompiler::compileForEach() {
  next();  // "from"
  next();
  // The names are resolved while reading, but the number of tables has to precede them in the
  // code. They are therefore collected first.
  std::vector<TVuvRltnIdx> tables;
  for (;;) {
    TVuvRltnIdx rltnIdx = 0;
    if (token() != tptIdentifier || !FEnvironment->FindCursor(tokenText(), rltnIdx)) raiseSyntax(u"Table name expected");
    tables.push_back(rltnIdx);
    next();
    if (token() != tptComma) break;
    next();
  }
  FProgram->AppendPCode(query::pcForEach);
  FProgram->AppendWord(static_cast<std::uint16_t>(tables.size()));
  for (TVuvRltnIdx r : tables) FProgram->AppendWord(static_cast<std::uint16_t>(r));
  if (isWord(u"where")) {
    next();
    // Taken after "where", so it marks the first token of the condition for the error position and
    // the start of its code for the check.
    const Snapshot condition = take();
    compileCondition();
    checkBuildable(condition, tables, true);
  }
  const std::int32_t loopStart = FProgram->GetSize() + 1;
  // The jump directly after pcLoopNext is the way out of the loop, and the body begins behind it.
  // The two instructions must stay adjacent and in this order.
  FProgram->AppendPCode(query::pcLoopNext);
  const std::int32_t toEnd = FProgram->AppendJump(query::pcJump, 0);
  skipDo(true);
  compileStatements();
  FProgram->AppendJump(query::pcJump, loopStart);
  FProgram->UpdateJump(toEnd, FProgram->GetSize() + 1);
  skip(tptNext);
  skip(tptSemicolon);
}

// A record loop's or a query's condition runs as SQL: only literals, columns of its own
// tables, + - * /, the comparisons and and, or, not can be turned into SQL. Code from
// From to To (0-based offsets) is checked word by word.
bool TTplCompiler::isBuildable(std::int32_t From, std::int32_t To, const std::vector<TVuvRltnIdx>& Tables,
                               bool Condition) const {
  // The Extract calls move position past what they read, so each instruction must take exactly its
  // own operands. With From 20, a pcColumn at 21 has its table at 23, its column at 25 and the
  // next instruction at 27.
  std::int32_t position = From + 1;
  while (position < To + 1) {
    const std::uint16_t word = FProgram->ExtractPCode(position);
    switch (word) {
      case query::pcLiteral: {
        TVuvDataValue value;
        TVuvDataType::InitValue(value);
        FProgram->ExtractLiteral(position, value);
        break;
      }
      case query::pcColumn: {
        const TVuvRltnIdx rltnIdx = static_cast<TVuvRltnIdx>(FProgram->ExtractWord(position));
        FProgram->ExtractWord(position);
        // A column of any other relation is refused, as the query reads only from the given
        // tables.
        if (std::find(Tables.begin(), Tables.end(), rltnIdx) == Tables.end()) return false;
        break;
      }
      case query::pcAdd:
      case query::pcSubtract:
      case query::pcMultiply:
      case query::pcDivide: break;
      case query::pcJumpIfTrue:
      case query::pcJumpIfFalse:
        // These jumps come from the short evaluation of and and or. They occur in conditions but
        // have no place in a selected value.
        if (!Condition) return false;
        FProgram->ExtractLongInt(position);
        break;
      default:
        // Testing by range relies on the boolean and comparison codes lying together between pcAnd
        // and pcUnequal and having no operand words. A code added inside that range would be
        // accepted here as well.
        if (!Condition || word < query::pcAnd || word > query::pcUnequal) return false;
        break;
    }
  }
  return true;
}

void TTplCompiler::checkBuildable(const Snapshot& Start, const std::vector<TVuvRltnIdx>& Tables, bool Condition) {
  if (isBuildable(Start.CodeSize, FProgram->GetSize(), Tables, Condition)) return;
  // The scanner is by now past the condition. Setting it back makes the error point at the
  // condition's first token.
  FScanner->SetState(Start.Scanner);
  raiseError(engine::errNotSupported, {String(u"this condition of a record loop or query")});
}

// Needs an except part, a finally part or both, in that order. pcTry carries two addresses that
// are written as 0 and filled in once the parts have been compiled.
void TTplCompiler::compileTry() {
  next();
  FProgram->AppendPCode(query::pcTry);
  const std::int32_t exceptOperand = FProgram->GetSize() + 1;
  FProgram->AppendLongInt(0);
  const std::int32_t endOperand = FProgram->GetSize() + 1;
  FProgram->AppendLongInt(0);
  compileStatements();
  // Closes the protected range before either handler part, so an error raised inside a handler is
  // not one of the statements covered by this pcTry.
  FProgram->AppendPCode(query::pcEndTry);
  bool handled = false;
  if (token() == tptExcept) {
    handled = true;
    next();
    // When the protected statements finish normally, this jump leads over the except part. With a
    // finally part it lands at the beginning of that.
    const std::int32_t overExcept = FProgram->AppendJump(query::pcJump, 0);
    FProgram->SetLongInt(exceptOperand, FProgram->GetSize() + 1);
    compileStatements();
    FProgram->UpdateJump(overExcept, FProgram->GetSize() + 1);
  }
  if (token() == tptFinally) {
    handled = true;
    next();
    compileStatements();
    // The position after the finally statements. It stays 0 without a finally part, just as the
    // first operand stays 0 without an except part.
    FProgram->SetLongInt(endOperand, FProgram->GetSize() + 1);
  }
  if (!handled) raiseUnexpected(tptExcept);
  skip(tptEnd);
  skip(tptSemicolon);
}

// Parses the statement to check it, then passes on its source text as SQL. Table, columns and
// expressions must therefore compile here, although none of their code is kept.
void TTplCompiler::compileUpdate() {
  const std::int32_t start = FScanner->TokenSourceStart();
  // The line marker was appended before this point and survives the cut below.
  const std::int32_t mark = FProgram->GetSize();
  next();
  TVuvRltnIdx rltnIdx = 0;
  if (token() != tptIdentifier || !FEnvironment->FindCursor(tokenText(), rltnIdx)) raiseUnexpected(tptIdentifier);
  next();
  if (!isWord(u"set")) raiseUnexpected(tptIdentifier);
  next();
  for (;;) {
    std::int32_t column = 0;
    const TVuvDataType* type = nullptr;
    if (token() != tptIdentifier || !FEnvironment->FindTableColumn(rltnIdx, tokenText(), column, type))
      raiseUnexpected(tptIdentifier);
    next();
    skip(tptEqual);
    compileExpression();
    if (token() != tptComma) break;
    next();
  }
  if (isWord(u"where")) {
    next();
    compileCondition();
  }
  if (token() != tptSemicolon) raiseUnexpected(tptSemicolon);
  const std::int32_t end = FScanner->TokenSourceEnd();
  FProgram->CutCode(mark);  // the expressions were compiled only to check them
  FProgram->AppendPCode(query::pcSql);
  // Source positions are 1-based and substr counts from 0, hence the - 1. The end position was
  // taken while the semicolon was still the current token.
  FProgram->AppendString(FScanner->SourceCode().substr(static_cast<std::size_t>(start - 1),
                                                       static_cast<std::size_t>(end - start)));
  next();
}

// Compiles "select variable := value from table where condition". The variable and value come
// first in the text and in the code, so the value can be checked only after the table has been
// read.
void TTplCompiler::compileSelect() {
  next();
  FProgram->AppendPCode(query::pcSqlSelectInto);
  std::vector<std::pair<Snapshot, std::int32_t>> selected;  // the assignment and where its value ends
  for (;;) {
    FLastDataType = nullptr;
    // The query's value is stored into a variable: a local or a parameter of the procedure,
    // or a global of its module.
    TTplProcedure* procedure = activeProcedure();
    TTplModule* module = activeModule();
    const bool variable = token() == tptIdentifier && procedure != nullptr &&
                          (procedure->FindLocalVariable(tokenText()) >= 0 || procedure->FindParameter(tokenText()) >= 0 ||
                           (module != nullptr && module->FindGlobalVariable(tokenText()) >= 0));
    if (!variable) raiseUnexpected(tptIdentifier);
    // Remembers where the assignment starts, both for error positions and as the start offset of
    // the value's code.
    const Snapshot assignment = take();
    compileAssignment(nullptr, false);
    {
      // A whole variable only: an array element's index would be code before the value,
      // which the query cannot run.
      std::int32_t at = FProgram->GetSize() - 5;  // the assignment's kind, index and index count
      const std::uint16_t kind = FProgram->ExtractWord(at);
      at += 2;
      const std::uint16_t indexCount = FProgram->ExtractWord(at);
      // The kind is tested although the name was found above: a writable property of the active
      // class takes precedence over a global variable in compileAssignment.
      if ((kind != query::atLocal && kind != query::atParameter && kind != query::atGlobal) || indexCount != 0) {
        FScanner->SetState(assignment.Scanner);
        raiseError(engine::errNotSupported, {String(u"a query into an array element")});
      }
    }
    // Eight bytes, the assignment code and its three words, follow the value, so this is the
    // 0-based offset at which the value's code ends. At size 40 it is 32.
    selected.push_back({assignment, FProgram->GetSize() - 8});
    FProgram->AppendPCode(query::pcPop);
    FProgram->AppendWord(1);
    if (token() != tptComma) break;
    // The query's row gives one value, into one variable.
    next();
    raiseError(engine::errNotSupported, {String(u"a query into several variables")});
  }
  if (!isWord(u"from")) raiseUnexpected(String(u"from"));
  next();
  TVuvRltnIdx rltnIdx = 0;
  if (token() != tptIdentifier || !FEnvironment->FindCursor(tokenText(), rltnIdx)) raiseUnexpected(String(u"Table"));
  FProgram->AppendWord(static_cast<std::uint16_t>(rltnIdx));
  next();
  const std::vector<TVuvRltnIdx> tables{rltnIdx};
  // The selected value: the query computes it from the table's columns and literals.
  {
    const Snapshot& start = selected.front().first;
    if (!isBuildable(start.CodeSize, selected.front().second, tables, false)) {
      // Point at the value, after the variable and ":=".
      FScanner->SetState(start.Scanner);
      // The target is known to be a whole variable by now, so exactly two tokens, its name and the
      // assignment sign, lie before the value.
      next();
      next();
      raiseError(engine::errNotSupported, {String(u"this value of a query")});
    }
  }
  if (isWord(u"where")) {
    next();
    const Snapshot condition = take();
    compileCondition();
    checkBuildable(condition, tables, true);
  }
  // The query's code ends with a jump to the next instruction: it runs as nothing and marks
  // where the condition ends, which the code that follows (an until condition) could not.
  FProgram->AppendJump(query::pcJump, FProgram->GetSize() + 7);
  skip(tptSemicolon);
}

// Distinguishes an assignment from a call or expression, which begin alike. In "a.b.c := 1" the
// operand a and the member b are compiled for good, c is tried and taken back, and the value is
// stored into c of the object a.b.
void TTplCompiler::compileAssignmentOrExpression() {
  const Snapshot statementStart = take();
  bool assignment = false;
  bool chained = false;
  const TVuvDataType* chainType = nullptr;
  if (token() == tptIdentifier) {
    // Is the leading operand chain followed by ":="? Each operand is tried and taken back;
    // when a "." follows it is compiled for good and the test goes on with the member.
    Snapshot s = take();
    // This trial shows which token follows the operand. Arguments and indexes can be of any
    // length, so looking at a fixed number of tokens would not do.
    compileOperand();
    TTplTokenType after = token();
    restore(s);
    if (after == tptAssignment) {
      assignment = true;
    } else if (after == tptDot) {
      compileOperand();
      for (;;) {
        chainType = FLastDataType;
        TTplClass* cls = asClass(chainType);
        if (cls == nullptr)
          raiseTypeMismatch((chainType ? chainType->SqlName() : String()) + u"->class");
        next();
        std::int32_t index = -1;
        if (!isMemberName() || !FEnvironment->FindMember(cls->FId, tokenText(), index))
          FScanner->MemberExpected(cls->FEnglishName, false, static_cast<std::int16_t>(cls->FId));
        // Taken after the name has been accepted but before pcTypeObject, so that on a store the
        // object is on the stack without the code that only a call of the member needs.
        s = take();
        FProgram->AppendPCode(query::pcTypeObject);
        compileMember(cls, index);
        after = token();
        if (after == tptAssignment) {
          restore(s);
          assignment = true;
          chained = true;
          break;
        }
        // With a further dot the member's code stays and its result type becomes the class for the
        // next round. Anything else means that this is no assignment.
        if (after != tptDot) break;
      }
    }
  }
  if (assignment) {
    compileAssignment(chainType, chained);
  } else {
    // Everything tried so far is dropped and the statement compiled again as a whole, since the
    // chain may be only the beginning of a larger expression.
    restore(statementStart);
    compileExpression();
  }
  skip(tptSemicolon);
  // An assignment leaves its stored value on the stack just as an expression leaves its result.
  // Removing it keeps the stack level from one statement to the next.
  FProgram->AppendPCode(query::pcPop);
  FProgram->AppendWord(1);
}

// Emits whatever the target needs on the stack, then the value, then pcAssign with a kind and two
// words. The caller removes the value that remains. With Chained the object is already on the
// stack and ChainType is its class.
void TTplCompiler::compileAssignment(const TVuvDataType* ChainType, bool Chained) {
  const String name = tokenText();
  const std::int32_t position = FScanner->TokenSourceStart();
  // The meaning of the two words depends on the kind: variable index and number of array indexes,
  // member index and 0, or relation and column.
  std::uint16_t kind = query::atNone, word1 = 0xFFFF, word2 = 0;
  if (Chained) {
    TTplClass* cls = asClass(ChainType);
    if (cls == nullptr) raiseSyntax(u"Assignment expected");
    std::int32_t index = -1;
    if (!FEnvironment->FindMember(cls->FId, name, index))
      FScanner->MemberExpected(cls->FEnglishName, false, static_cast<std::int16_t>(cls->FId));
    next();
    kind = query::atProperty;
    word1 = static_cast<std::uint16_t>(index);
  } else {
    TTplProcedure* procedure = activeProcedure();
    TTplModule* module = activeModule();
    TTplClass* cls = activeClass();
    std::int32_t index = -1;
    TVuvRltnIdx rltnIdx = 0;
    std::int32_t column = 0;
    const TVuvDataType* columnType = nullptr;
    if (procedure && (index = procedure->FindLocalVariable(name)) >= 0) {
      reportSymbol(position, procedure->GetLocalVariable(index), name);
      next();
      kind = query::atLocal;
      word1 = static_cast<std::uint16_t>(index);
      // The index expressions are compiled before the value and so lie below it on the stack. The
      // count tells pcAssign how many there are.
      word2 = compileIndexList();
    } else if (procedure && (index = procedure->FindParameter(name)) >= 0) {
      reportSymbol(position, procedure->GetParameter(index), name);
      next();
      kind = query::atParameter;
      word1 = static_cast<std::uint16_t>(index);
      word2 = compileIndexList();
    } else if (cls && (index = cls->FindMember(name)) >= 0 &&
               (cls->GetMember(index)->FAttributes & TplAttributeSet(cmaProperty)) != 0 &&
               (cls->GetMember(index)->FAttributes & TplAttributeSet(cmaReadOnly)) == 0) {
      // Only a writable property gets here; a method or read-only property falls through to the
      // global variables and columns. The active object is pushed first, matching the order of a
      // chained store.
      FProgram->AppendPCode(query::pcActiveObject);
      next();
      kind = query::atProperty;
      word1 = static_cast<std::uint16_t>(index);
    } else if (module && (index = module->FindGlobalVariable(name)) >= 0) {
      reportSymbol(position, module->GetVariable(index), name);
      next();
      kind = query::atGlobal;
      word1 = static_cast<std::uint16_t>(index);
      word2 = compileIndexList();
    } else {
      bool found = false;
      if (FEnvironment->FindCursor(name, rltnIdx)) {
        // A table name counts only together with a column after a dot. If the pair is incomplete,
        // the scanner goes back to the table name.
        const Snapshot s = take();
        next();
        if (token() == tptDot) {
          next();
          if (token() == tptIdentifier && FEnvironment->FindTableColumn(rltnIdx, tokenText(), column, columnType)) {
            next();
            found = true;
          }
        }
        if (!found) restore(s);
      } else if (FEnvironment->FindTableColumn(name, rltnIdx, column, columnType)) {
        next();
        found = true;
      }
      if (found) {
        kind = query::atColumn;
        word1 = static_cast<std::uint16_t>(rltnIdx);
        word2 = static_cast<std::uint16_t>(column);
      } else {
        // Nothing to store into: the operand is compiled only to pass over it.
        const std::int32_t mark = FProgram->GetSize();
        compileOperand();
        FProgram->CutCode(mark);
      }
    }
  }
  if (token() != tptAssignment) raiseSyntax(u"Assignment expected");
  next();
  compileExpression();
  FProgram->AppendPCode(query::pcAssign);
  FProgram->AppendWord(kind);
  FProgram->AppendWord(word1);
  FProgram->AppendWord(word2);
}

// ---- Expressions and conditions ----------------------------------------------------------

void TTplCompiler::compileCondition() {
  // Or binds weakest, then and, then not. The recursion is to the right, so every further "or"
  // counts towards the nesting limit.
  const Nesting nesting(*this);
  compileAndTerm();
  if (token() == tptOr) {
    next();
    // Unlike the forms that pop, this jump keeps the left value as the result when it is true. The
    // target lies behind pcOr, which needs both values on the stack and must not run if the right
    // side was skipped.
    const std::int32_t toEnd = FProgram->AppendJump(query::pcJumpIfTrue, 0);
    compileCondition();
    FProgram->AppendPCode(query::pcOr);
    FProgram->UpdateJump(toEnd, FProgram->GetSize() + 1);
  }
}

void TTplCompiler::compileAndTerm() {
  const Nesting nesting(*this);
  compileRelation();
  if (token() == tptAnd) {
    next();
    // The mirror image of the jump for or: a false left side is already the result, so the right
    // side and pcAnd are both passed over.
    const std::int32_t toEnd = FProgram->AppendJump(query::pcJumpIfFalse, 0);
    compileAndTerm();
    FProgram->AppendPCode(query::pcAnd);
    FProgram->UpdateJump(toEnd, FProgram->GetSize() + 1);
  }
}

void TTplCompiler::compileRelation() {
  // Not applies to the whole relation: in "not a = b" the comparison is compiled first and pcNot
  // follows it.
  bool negated = false;
  if (token() == tptNot) {
    negated = true;
    next();
  }
  bool done = false;
  if (token() == tptLeftParenthesis) {
    // First tried as a parenthesised condition; when that fails, as a comparison whose left
    // side begins with "(".
    const Snapshot s = take();
    // "(a = 1)" succeeds as a condition. "(a + b) * 2 = c" fails at the closing parenthesis, where
    // a comparison sign is expected, and is read again as a comparison.
    try {
      next();
      compileCondition();
      skip(tptRightParenthesis);
      done = true;
    } catch (const EVuvEngine&) {
      // Drops the code of the failed trial too. If the second reading also fails, it is that error
      // the user sees, not the first one.
      restore(s);
    }
  }
  if (!done) compileComparison();
  if (negated) FProgram->AppendPCode(query::pcNot);
  FLastDataType = booleanType();
}

void TTplCompiler::compileComparison() {
  // A comparison operator is required, so a boolean value on its own is no condition and has to be
  // written as "x = true". The types of both sides are not compared here.
  compileExpression();
  std::uint16_t op = 0;
  switch (token()) {
    case tptEqual: op = query::pcEqual; break;
    case tptLessThan: op = query::pcLess; break;
    case tptLessOrEqual: op = query::pcLessOrEqual; break;
    case tptGreaterThan: op = query::pcGreater; break;
    case tptGreaterOrEqual: op = query::pcGreaterOrEqual; break;
    case tptNotEqual: op = query::pcUnequal; break;
    default: raiseUnexpected(tptEqual);
  }
  next();
  compileExpression();
  FProgram->AppendPCode(op);
}

void TTplCompiler::compileExpression() {
  const Nesting nesting(*this);
  // Each expression starts with no operand compiled: its first name may be a member of the
  // active class.
  FLastDataType = nullptr;
  // Terms are joined from left to right: "8 - 3 - 2" subtracts 3 and then 2, giving 3.
  compileTerm();
  while (token() == tptPlus || token() == tptMinus) {
    const bool plus = token() == tptPlus;
    // Kept aside because compiling the right side overwrites FLastDataType. A pair without a
    // result type raises no error here; the null type is noticed where a value is required, as in
    // compileArgument.
    const TVuvDataType* left = FLastDataType;
    next();
    compileTerm();
    FProgram->AppendPCode(plus ? query::pcAdd : query::pcSubtract);
    FLastDataType = resultType(plus ? dboPlus : dboMinus, left, FLastDataType);
  }
}

void TTplCompiler::compileTerm() {
  compileFactor();
  while (token() == tptAsterisk || token() == tptSlash) {
    const bool times = token() == tptAsterisk;
    const TVuvDataType* left = FLastDataType;
    next();
    compileFactor();
    FProgram->AppendPCode(times ? query::pcMultiply : query::pcDivide);
    FLastDataType = resultType(times ? dboMultiply : dboDivide, left, FLastDataType);
  }
}

// Text may begin with a minus sign. The literal parser chooses the type, which becomes the type of
// the operand.
void TTplCompiler::compileNumber(const String& Text) {
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  const TVuvDataType* type = nullptr;
  try {
    ParseTplLiteral(Text, value, type);
  } catch (const EVuvEngine& e) {
    // The parser knows nothing of the source position, so its error is raised again with the unit
    // and line of the current token.
    raiseError(e.Code(), {Text});
  }
  try {
    FProgram->AppendLiteralValue(type, value);
  } catch (...) {
    // The value may own memory that only its type can release, so this is done on the failure path
    // as well as on the normal one.
    type->DoneValue(value);
    throw;
  }
  type->DoneValue(value);
  FLastDataType = type;
}

void TTplCompiler::emitInteger(std::int64_t Value) { FProgram->AppendInt64Value(integerType(), Value, true); }

void TTplCompiler::compileFactor() {
  switch (token()) {
    case tptLeftParenthesis:
      next();
      compileExpression();
      if (token() != tptRightParenthesis) raiseUnexpected(tptRightParenthesis);
      next();
      return;
    case tptPlus:
    case tptMinus: {
      const String sign = tokenText();
      next();
      if (token() != tptNumericLiteral) raiseUnexpected(String(u"Number"));
      // A minus sign becomes part of the literal and a plus sign is dropped. A sign is accepted
      // only directly before a number; "-x" has to be written as "0 - x".
      compileNumber(sign == u"-" ? sign + tokenText() : tokenText());
      next();
      return;
    }
    case tptTrue:
    case tptFalse: {
      const TVuvDataType* type = booleanType();
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      type->SetInteger(value, token() == tptTrue ? 1 : 0);
      FProgram->AppendLiteralValue(type, value);
      type->DoneValue(value);
      FLastDataType = type;
      next();
      return;
    }
    case tptNumericLiteral:
      compileNumber(tokenText());
      next();
      return;
    case tptStringLiteral:
      FProgram->AppendStringLiteral(wideStringType(), tokenText(), true);
      FLastDataType = wideStringType();
      next();
      return;
    case tptIdentifier: compileOperandChain(); return;
    default: {
      // Nothing here can start an operand. The error carries the active class, from which
      // RetrievePotentialSymbols builds its proposals.
      TTplClass* cls = activeClass();
      FScanner->MemberExpected(cls ? cls->FEnglishName : String(u"[Unknown]"), true,
                               static_cast<std::int16_t>(FActiveClassId));
    }
  }
}

void TTplCompiler::compileOperandChain() {
  compileOperand();
  while (token() == tptDot) compileMemberAfterDot();
}

void TTplCompiler::compileMemberAfterDot() {
  // The type of what stands before the dot decides which members exist. A call without a result
  // has a null type and ends in the mismatch below.
  TTplClass* cls = asClass(FLastDataType);
  if (cls == nullptr) raiseTypeMismatch((FLastDataType ? FLastDataType->SqlName() : String()) + u"->class");
  next();
  std::int32_t index = -1;
  if (!isMemberName() || !FEnvironment->FindMember(cls->FId, tokenText(), index))
    FScanner->MemberExpected(cls->FEnglishName, false, static_cast<std::int16_t>(cls->FId));
  // The object is already on the stack from the operand before the dot; the arguments follow above
  // it and the call comes last.
  FProgram->AppendPCode(query::pcTypeObject);
  compileMember(cls, index);
}

// After a dot a member may be spelled like a reserved word, such as a type name, which the scanner
// does not deliver as an identifier. Tokens made up only of the letters A to Z are therefore
// accepted too, but literals are not.
bool TTplCompiler::isMemberName() const {
  if (token() == tptIdentifier) return true;
  if (token() == tptStringLiteral || token() == tptNumericLiteral) return false;
  const String& text = tokenText();
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  });
}

void TTplCompiler::compileMember(TTplClass* Class, std::int32_t MemberIndex) {
  TTplProcedure* member = Class->GetMember(MemberIndex);
  // Moves past the member's name, so compileArguments finds either the opening parenthesis or
  // whatever follows the member.
  next();
  compileArguments(member);
  FProgram->AppendPCode(query::pcCallLibrary);
  FProgram->AppendWord(Class->FId);
  FProgram->AppendWord(static_cast<std::uint16_t>(MemberIndex));
  FLastDataType = member->FResultType;
}

void TTplCompiler::emitVariable(std::uint16_t PCode, std::int32_t Index, std::uint16_t IndexCount) {
  FProgram->AppendPCode(PCode);
  FProgram->AppendWord(static_cast<std::uint16_t>(Index));
  FProgram->AppendWord(IndexCount);
}

void TTplCompiler::reportSymbol(std::int32_t Position, TObject* Symbol, const String& Text) {
  // The handler is optional. It receives the position of the name as written, taken before the
  // scanner moved on.
  if (FOnSymbolReferenced) FOnSymbolReferenced(activeModule(), Position, Symbol, Text);
}

// Returns 0 and emits nothing when no bracket follows; "[i, 2]" pushes two values and returns 2.
// It overwrites FLastDataType, so callers set the operand's type afterwards.
std::uint16_t TTplCompiler::compileIndexList() {
  if (token() != tptLeftBracket) return 0;
  next();
  std::uint16_t count = 0;
  for (;;) {
    compileExpression();
    if (!isIntegerType(FLastDataType))
      raiseTypeMismatch((FLastDataType ? FLastDataType->TplName() : String()) + u"->" + integerType()->TplName());
    ++count;
    if (token() != tptComma) break;
    next();
  }
  skip(tptRightBracket);
  return count;
}

const TVuvDataType* TTplCompiler::elementType(const TVuvDataType* Type, std::uint16_t IndexCount) const {
  // Without indexes the operand keeps the whole variable's type. With them it has the element
  // type, whatever their number, since the array class does not record dimensions.
  if (IndexCount == 0) return Type;
  const auto* array = dynamic_cast<const TTplArrayClass*>(Type);
  // Indexes after a variable that holds no array would address nothing at run time.
  if (array == nullptr) raiseTypeMismatch((Type ? Type->TplName() : String()) + u"->array");
  return array->FElementType;
}

// Resolves one name in the fixed order numbered below; the first match wins, so a parameter hides
// a global variable, and that hides a column. Changing the order changes the meaning of existing
// sources.
void TTplCompiler::compileOperand() {
  // Copied because the token text changes with the next read, while the name is still needed for
  // the later lookups.
  const String name = tokenText();
  const std::int32_t position = FScanner->TokenSourceStart();
  TTplProcedure* procedure = activeProcedure();
  TTplModule* module = activeModule();
  std::int32_t index = -1;

  // 1, 2: a parameter or a local variable of the active procedure (by reference).
  if (procedure && (index = procedure->FindParameter(name)) >= 0) {
    TTplParameter* parameter = procedure->GetParameter(index);
    reportSymbol(position, parameter, name);
    next();
    const std::uint16_t count = compileIndexList();
    // Emitted after the index expressions, which therefore lie on the stack when the variable is
    // addressed. compileArgument may turn this instruction into its copying form later.
    emitVariable(query::pcParameterRef, index, count);
    FLastDataType = elementType(parameter->FDataType, count);
    return;
  }
  if (procedure && (index = procedure->FindLocalVariable(name)) >= 0) {
    TTplVariable* variable = procedure->GetLocalVariable(index);
    reportSymbol(position, variable, name);
    next();
    const std::uint16_t count = compileIndexList();
    emitVariable(query::pcLocalRef, index, count);
    FLastDataType = elementType(variable->FDataType, count);
    return;
  }
  // 3: a non-static member of the active class, before any operand of the expression.
  if (FLastDataType == nullptr && FActiveClassId > 0 && FEnvironment->FindMember(FActiveClassId, name, index)) {
    if (TTplClass* cls = activeClass()) {
      FProgram->AppendPCode(query::pcActiveObject);
      FProgram->AppendPCode(query::pcTypeObject);
      compileMember(cls, index);
      return;
    }
  }
  // 4: a global variable of the active module (a copy).
  if (module && (index = module->FindGlobalVariable(name)) >= 0) {
    TTplVariable* variable = module->GetVariable(index);
    reportSymbol(position, variable, name);
    next();
    const std::uint16_t count = compileIndexList();
    emitVariable(query::pcGlobal, index, count);
    FLastDataType = elementType(variable->FDataType, count);
    return;
  }
  // 5: a procedure of the active module.
  if (module && (index = module->FindProcedure(name)) >= 0) {
    TTplProcedure* called = module->GetProcedure(index);
    reportSymbol(position, called, name);
    next();
    compileArguments(called);
    FProgram->AppendPCode(query::pcCallModule);
    // The called procedure is in the unit being compiled, and that is the last one added, so the
    // unit count is its number.
    FProgram->AppendWord(static_cast<std::uint16_t>(FProgram->GetUnitCount()));
    FProgram->AppendWord(static_cast<std::uint16_t>(index));
    FLastDataType = called->FResultType;
    return;
  }
  // 6: a static member of the active class or of a default class; else "Choice".
  {
    std::int32_t classId = 0;
    if (FActiveClassId > 0 && (index = FEnvironment->FindStaticProcedure(FActiveClassId, name)) >= 0)
      classId = FActiveClassId;
    else if (!FEnvironment->FindStaticDefaultProcedure(name, classId, index))
      classId = 0;
    TTplClass* cls = classId > 0 ? library()->GetClass(classId) : nullptr;
    if (cls && index >= 0 && index < cls->GetMemberCount()) {
      TTplProcedure* member = cls->GetMember(index);
      // A static call has no object. The empty value takes its place below the arguments, so
      // pcCallLibrary finds the same stack layout as for a member of an object.
      FProgram->AppendPCode(query::pcPushEmpty);
      next();
      compileArguments(member);
      FProgram->AppendPCode(query::pcCallLibrary);
      FProgram->AppendWord(static_cast<std::uint16_t>(classId));
      FProgram->AppendWord(static_cast<std::uint16_t>(index));
      FLastDataType = member->FResultType;
      return;
    }
    // Tested after the static members, so a library function named Choice takes precedence over
    // the built-in form.
    if (sameText(name, u"Choice")) {
      compileChoice();
      return;
    }
  }
  // 7: a table column, "table.column" or a column of the available relations.
  {
    TVuvRltnIdx rltnIdx = 0;
    std::int32_t column = 0;
    const TVuvDataType* columnType = nullptr;
    bool found = false;
    if (FEnvironment->FindCursor(name, rltnIdx)) {
      const Snapshot s = take();
      next();
      if (token() == tptDot) {
        next();
        if (token() == tptIdentifier && FEnvironment->FindTableColumn(rltnIdx, tokenText(), column, columnType)) {
          next();
          found = true;
        }
      }
      // Going back to the name allows the two remaining cases to try it, as a table may share its
      // name with an enumeration.
      if (!found) restore(s);
    } else if (FEnvironment->FindTableColumn(name, rltnIdx, column, columnType)) {
      next();
      found = true;
    }
    if (found) {
      FProgram->AppendPCode(query::pcColumn);
      FProgram->AppendWord(static_cast<std::uint16_t>(rltnIdx));
      FProgram->AppendWord(static_cast<std::uint16_t>(column));
      FLastDataType = columnType;
      return;
    }
  }
  // 8: an enumeration value of the catalog.
  {
    std::int32_t value = 0;
    if (FEnvironment->FindDbEnumValue(name, value)) {
      emitInteger(value);
      FLastDataType = integerType();
      next();
      return;
    }
  }
  // 9: "enumeration.value" of the library.
  if (std::int32_t id = FEnvironment->FindEnumeration(name); id > 0) {
    const Snapshot s = take();
    next();
    if (token() == tptDot) {
      next();
      const TVuvEnumType* enumeration = library()->GetEnumeration(id);
      std::int32_t value = 0;
      if (token() != tptIdentifier || enumeration == nullptr || !enumeration->TryFindEnumValue(tokenText(), value))
        raiseUnexpected(tptIdentifier);
      emitInteger(value);
      // The code holds a plain integer, but the operand's type is the enumeration, which the
      // conversion check for arguments then uses.
      FLastDataType = enumeration;
      next();
      return;
    }
    restore(s);
  }
  raiseUnexpected(tptIdentifier);
}

// Pushes exactly one value for each declared parameter, so the callee's stack layout does not
// depend on how many arguments were written.
void TTplCompiler::compileArguments(TTplProcedure* Procedure) {
  const std::int32_t count = Procedure->GetParameterCount();
  // Returns without looking at the token: a procedure without parameters is called without
  // parentheses. If any are declared, the parentheses are required, even when all parameters are
  // optional.
  if (count == 0) return;
  if (token() != tptLeftParenthesis) raiseUnexpected(tptLeftParenthesis);
  next();
  std::int32_t given = 0;
  if (token() != tptRightParenthesis) {
    for (;;) {
      compileArgument(Procedure->GetParameter(given));
      ++given;
      if (token() != tptComma) break;
      // Tested before the next round, which would otherwise ask for a parameter past the last one.
      if (given >= count) raiseUnexpected(tptRightParenthesis);
      next();
    }
  }
  // With three parameters and one argument given, the second and third are filled in here. Each
  // must be optional; its default is pushed as a literal, or an empty value if its type has no
  // literal form.
  for (; given < count; ++given) {
    TTplParameter* parameter = Procedure->GetParameter(given);
    if (!parameter->FOptional) raiseSyntax(u"Not enough parameters");
    const TVuvDataType* type = parameter->FDataType;
    if (type && TTPlProgram::GetLiteralDataType(type->ColumnType())) {
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      type->GetDefault(value);
      try {
        FProgram->AppendLiteralValue(type, value);
      } catch (...) {
        type->DoneValue(value);
        throw;
      }
      type->DoneValue(value);
    } else {
      FProgram->AppendPCode(query::pcPushEmpty);
    }
  }
  skip(tptRightParenthesis);
}

void TTplCompiler::compileArgument(TTplParameter* Parameter) {
  const std::int32_t mark = FProgram->GetSize();
  try {
    compileExpression();
  } catch (ETplMemberExpected& e) {
    // Added on the way out for RetrievePotentialSymbols, which offers the values of an enumeration
    // when the parameter has such a type.
    e.FExpectedDataType = Parameter->FDataType;
    throw;
  }
  // A plain variable passed by value is pushed as a copy.
  if (Parameter->FPassType == tppIn && FProgram->GetSize() - mark == 6) {
    // Six bytes are one instruction with two words: a variable without indexes. With mark 40 it
    // starts at 41. Subtracting 1 relies on each copying code being numbered directly before its
    // reference code.
    std::int32_t at = mark + 1;
    const std::uint16_t pc = FProgram->PeekPCode(at);
    if (pc == query::pcLocalRef || pc == query::pcParameterRef || pc == query::pcGlobalRef)
      FProgram->ReplacePCode(at, static_cast<std::uint16_t>(pc - 1));
  }
  const TVuvDataType* type = FLastDataType;
  // Catches calls of procedures without a result and operators that have no result type for their
  // operands.
  if (type == nullptr) raiseError(engine::errNoValue, {});
  if (Parameter->FDataType && !TVuvDataType::CanConvert(type, Parameter->FDataType, false))
    raiseTypeMismatch(type->TplName() + u"->" + Parameter->FDataType->TplName());
}

// Compiles Choice(selector, value, ...) with an integer selector and at least one value. All
// values are pushed, so each of them is evaluated whichever one is chosen.
void TTplCompiler::compileChoice() {
  next();
  skip(tptLeftParenthesis);
  compileExpression();
  if (!isIntegerType(FLastDataType)) raiseTypeMismatch(u"Integer");
  skip(tptComma);
  compileExpression();
  const TVuvDataType* result = FLastDataType;
  std::uint16_t count = 1;
  while (token() == tptComma) {
    next();
    compileExpression();
    const TVuvDataType* value = FLastDataType;
    // The common type widens as values are read: it stays if the new value converts to it, and
    // otherwise becomes the new value's type if the conversion works the other way round.
    if (value && result && TVuvDataType::CanConvert(value, result, false)) {
    } else if (value && result && TVuvDataType::CanConvert(result, value, false)) {
      result = value;
    } else {
      raiseTypeMismatch(u"Choice");
    }
    ++count;
  }
  skip(tptRightParenthesis);
  FProgram->AppendPCode(query::pcChoice);
  // The operand counts the selector as well: with three values it is 4.
  FProgram->AppendWord(static_cast<std::uint16_t>(count + 1));
  FLastDataType = result;
}

// ---- Entry points --------------------------------------------------------------------------

const TVuvDataType* TTplCompiler::CompileScalarExpression(std::int32_t ClassId, const String& Source,
                                                          TTplDbEnvironment* Environment, TTPlProgram* TplProgram,
                                                          AnsiString& Tokens, TVuvRltnIdxSet&) {
  // Tokens receives only the code of this expression. A program passed in serves as workspace and
  // is cut back to its former size on success and on failure; without one a temporary is used.
  std::unique_ptr<TTPlProgram> temporary;
  if (TplProgram == nullptr) {
    temporary = std::make_unique<TTPlProgram>();
    TplProgram = temporary.get();
  }
  const std::int32_t mark = TplProgram->GetSize();
  beginContext(ClassId, Environment, TplProgram);
  const TVuvDataType* type = nullptr;
  try {
    FScanner->Initialize(Source, String());
    FPrevTokenEnd = 1;
    next();
    compileExpression();
    if (token() != tptNone) raiseUnexpected(tptNone);
    type = FLastDataType;
    // mark is the old size and so also the 0-based offset of the first new byte. Must be copied
    // out before the cut below.
    Tokens = TplProgram->GetTokenStream().substr(static_cast<std::size_t>(mark));
  } catch (...) {
    TplProgram->CutCode(mark);
    endContext();
    throw;
  }
  TplProgram->CutCode(mark);
  endContext();
  return type;
}

AnsiString TTplCompiler::CompileBooleanExpression(std::int32_t ClassId, const String& Source,
                                                  TTplDbEnvironment* Environment, TVuvPrepareOptions,
                                                  TVuvRltnIdxSet&) {
  // The condition gets a program of its own, so the returned code starts at position 1 and its
  // jump targets are relative to that.
  TTPlProgram program;
  beginContext(ClassId, Environment, &program);
  try {
    FScanner->Initialize(Source, String());
    FPrevTokenEnd = 1;
    next();
    compileCondition();
  } catch (...) {
    endContext();
    throw;
  }
  endContext();
  return program.GetTokenStream();
}

void TTplCompiler::CompileBooleanExpression(std::int32_t ClassId, TTplDbEnvironment* Environment,
                                            TTPlProgram* TplProgram, TVuvRltnIdxSet&) {
  // This form works in the middle of a running compilation, as in compileRepeat: it reads on from
  // the current token, appends to the program and calls neither beginContext nor endContext. The
  // class is put back afterwards, but an environment or program passed in stays set.
  const std::int32_t savedClassId = FActiveClassId;
  if (Environment) FEnvironment = Environment;
  if (TplProgram) FProgram = TplProgram;
  FActiveClassId = ClassId;
  try {
    compileCondition();
  } catch (...) {
    FActiveClassId = savedClassId;
    throw;
  }
  FActiveClassId = savedClassId;
}

void TTplCompiler::CompileBlock(std::int32_t ClassId, const String& Source, TTplDbEnvironment* Environment,
                                TTPlProgram*, AnsiString& Tokens, TVuvRltnIdxSet&) {
  // The block is compiled on its own, without a unit or procedure, so it can neither declare
  // variables nor use a counting loop. Tokens is written only when the whole text has been
  // accepted.
  TTPlProgram program;
  beginContext(ClassId, Environment, &program);
  try {
    FScanner->Initialize(Source, String());
    FPrevTokenEnd = 1;
    next();
    compileStatements();
    if (token() != tptNone) raiseUnexpected(tptNone);
    Tokens = program.GetTokenStream();
  } catch (...) {
    endContext();
    throw;
  }
  endContext();
}

const TVuvDataType* TTplCompiler::ValidateScalarExpression(std::int32_t ClassId, TTplDbEnvironment* Environment,
                                                           const String& Expression) {
  // The code goes into a program that is discarded; only the type is of interest. A null result
  // means that the expression compiled but yields no value.
  TTPlProgram program;
  beginContext(ClassId, Environment, &program);
  const TVuvDataType* type = nullptr;
  try {
    FScanner->Initialize(Expression, String());
    FPrevTokenEnd = 1;
    next();
    compileExpression();
    type = FLastDataType;
  } catch (...) {
    endContext();
    throw;
  }
  endContext();
  return type;
}

bool TTplCompiler::IsSameScalarExpression(std::int32_t ClassId, const String& Expression1, const String& Expression2) {
  // Compiled by a compiler of its own, so that a compilation this compiler is in stays
  // untouched; without an environment held, against the built-in library alone.
  TTplCompiler other(nullptr);
  AnsiString code1, code2;
  TVuvRltnIdxSet used{};
  // Each expression is compiled into a new temporary program, so both codes start at the same
  // position. "a+1" and "a + 1" are the same, but "1 + a" is different, because the order of the
  // instructions differs. An expression that does not compile raises its error.
  other.CompileScalarExpression(ClassId, Expression1, FEnvironment, nullptr, code1, used);
  other.CompileScalarExpression(ClassId, Expression2, FEnvironment, nullptr, code2, used);
  return code1 == code2;
}

const TVuvDataType* TTplCompiler::ParseDataType(const String& SourceCode) {
  TTplCompiler other(nullptr);
  // Parsing a type appends no code, so no program is needed. The separate compiler keeps this
  // one's scanner and context as they are.
  other.beginContext(0, FEnvironment, nullptr);
  const TVuvDataType* type = nullptr;
  try {
    other.FScanner->Initialize(SourceCode, String());
    other.next();
    type = other.parseType();
    if (other.token() != tptNone) other.raiseUnexpected(tptNone);
  } catch (...) {
    other.endContext();
    throw;
  }
  other.endContext();
  return type;
}

std::unique_ptr<TTplParameterList> TTplCompiler::ParseParameterList(const String& SourceCode) {
  TTplCompiler other(nullptr);
  other.beginContext(0, FEnvironment, nullptr);
  std::unique_ptr<TTplParameterList> list;
  try {
    other.FScanner->Initialize(SourceCode, String());
    other.next();
    // An empty text is a valid, empty list, which parseParameters would refuse. The text is
    // expected without the surrounding parentheses.
    list = other.token() == tptNone ? std::make_unique<TTplParameterList>() : other.parseParameters();
    if (other.token() != tptNone) other.raiseUnexpected(tptNone);
  } catch (...) {
    other.endContext();
    throw;
  }
  other.endContext();
  return list;
}

// ---- Editor services -----------------------------------------------------------------------

void TTplCompiler::RetrievePotentialSymbols(const String& Source, std::int32_t LineNo, std::int32_t CharNo,
                                            TTplLanguages Languages, TStringList& Symbols,
                                            TTplDbEnvironment* Environment, TTPlProgram* TplProgram) {
  // The proposals come from a compilation that is stopped on purpose: the breaking symbol at the
  // cursor provokes an error there, and that error tells what could have been written. The scratch
  // program needs a module, as declarations are entered into the active one.
  TTPlProgram scratch;
  scratch.AddUnit(std::make_unique<TTplModule>(String(), String()));
  beginContext(0, Environment, &scratch);
  auto finish = [this] {
    // Switched off on every way out, or the scanner would stop the next compilation at the same
    // place.
    FScanner->SetBreakingSymbol(0, 0);
    endContext();
  };
  try {
    FScanner->Initialize(Source, String());
    FScanner->SetBreakingSymbol(LineNo, CharNo);
    FPrevTokenEnd = 1;
    compileModuleBody();
  } catch (const ETplMemberExpected& e) {
    // Fetched before finish() runs, since endContext clears the environment and library() would
    // then give the empty library.
    TTplLibrary* lib = library();
    auto addMembers = [&](const TTplClass* cls, bool statics) {
      for (std::int32_t i = 0; i < cls->GetMemberCount(); ++i) {
        const TTplProcedure* member = cls->GetMember(i);
        // Languages is a set of bits; a member is offered if it belongs to at least one of the
        // languages asked for.
        if (member && member->IsStatic() == statics && (member->FLanguages & Languages) != 0) Symbols.Add(member->FName);
      }
    };
    // Static means that a new operand could start at the cursor. The proposals are then
    // enumeration values, module procedures and static members; after a dot they are the
    // non-static members of the class alone.
    if (e.FStatic) {
      if (const auto* enumeration = dynamic_cast<const TVuvEnumType*>(e.FExpectedDataType))
        for (const TVuvEnumItem& item : enumeration->Items()) Symbols.Add(item.Name);
      // The procedures come from the caller's program and not from the scratch one, which holds
      // only what stands before the cursor. Units without a module are passed over.
      if (TplProgram)
        for (std::int32_t u = 0; u < TplProgram->GetUnitCount(); ++u)
          if (TTplModule* module = TplProgram->GetModule(u))
            for (std::int32_t p = 0; p < module->GetProcedureCount(); ++p) Symbols.Add(module->GetProcedure(p)->FName);
      if (e.FClassId > 0)
        if (const TTplClass* cls = lib->GetClass(e.FClassId)) addMembers(cls, true);
      for (std::int32_t id = 1; id <= lib->GetMaxClassId(); ++id)
        if (const TTplClass* cls = lib->GetClass(id); cls && cls->FIsDefault) addMembers(cls, true);
    } else if (e.FClassId > 0) {
      if (const TTplClass* cls = lib->GetClass(e.FClassId)) addMembers(cls, false);
    }
  } catch (const ETplUnexpectedToken& e) {
    // Keeps the position of the original error but replaces its message. Built before finish(),
    // and thrown after the context has been cleaned up.
    const ETplSyntaxError error(e.ErrorUnitName(), e.ErrorLine(), e.ErrorLineNo(), e.ErrorCharNo(),
                                kNoMemberSelection, {});
    finish();
    throw error;
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

bool TTplCompiler::FindSymbolDefinition(TTplUnitList& UnitList, const String& SearchPath,
                                        TTplDbEnvironment* Environment, const String& SymbolUnitName,
                                        std::int32_t SymbolLineNo, std::int32_t SymbolCharNo, String& DefUnitName,
                                        std::int32_t& DefLineNo, std::int32_t& DefCharNo) {
  DefUnitName.clear();
  DefLineNo = 0;
  DefCharNo = 0;
  // Setting this name makes Compile keep the text of the unit and leave the table of procedure
  // positions alone.
  FDefinitionUnitGiven = SymbolUnitName;
  FDefinitionUnitFound.clear();
  FDefinitionPositionFound = 0;
  FDefinitionSource.clear();
  FProcedurePositions.clear();
  // The position asked for, in the symbol unit's text (known once that unit is read).
  std::int32_t given = -1;
  // The new handler refers to local variables of this call, so the previous one has to be put back
  // on every way out.
  TTplSymbolReferencedProc saved = std::move(FOnSymbolReferenced);
  FOnSymbolReferenced = [&](TTplModule* Module, std::int32_t Position, TObject* Symbol, const String& Text) {
    if (Module == nullptr || !sameText(Module->FName, FDefinitionUnitGiven)) return;
    // Worked out at the first reference reported from the unit, when Compile has already stored
    // its text; -1 means not known yet.
    if (given < 0) given = LineColumnToPos(FDefinitionSource, SymbolLineNo, SymbolCharNo);
    FDefinitionPositionGiven = given;
    // Passes only if the position asked for lies within the name: "total" at 10 covers 10 to 14.
    // Trials can report the same reference twice, which just finds the same declaration again.
    if (given < 1 || Position > given || Position + static_cast<std::int32_t>(Text.size()) <= given) return;
    std::int32_t found = 0;
    if (auto* procedure = dynamic_cast<TTplProcedure*>(Symbol)) {
      // Procedures are looked up in the table because their FAddress is a code address. For
      // variables FAddress is the source position itself.
      auto at = FProcedurePositions.find(procedure);
      if (at != FProcedurePositions.end()) found = at->second;
    } else if (auto* variable = dynamic_cast<TTplVariable*>(Symbol)) {
      found = variable->FAddress;
    }
    if (found > 0) {
      FDefinitionUnitFound = Module->FName;
      FDefinitionPositionFound = found;
    }
  };
  TTPlProgram scratch;
  try {
    Compile(UnitList, SearchPath, Environment, &scratch);
  } catch (const EVuvEngine&) {
    // A unit that fails after the symbol still tells where the symbol is declared.
  } catch (...) {
    FOnSymbolReferenced = std::move(saved);
    FDefinitionUnitGiven.clear();
    throw;
  }
  FOnSymbolReferenced = std::move(saved);
  // Cleared so that later calls of Compile behave as ordinary compilations again.
  FDefinitionUnitGiven.clear();
  if (FDefinitionUnitFound.empty()) return false;
  DefUnitName = FDefinitionUnitFound;
  // The stored text is the right one for the declaration too, because reported symbols are looked
  // up in the active module and its procedure, the same unit as the reference.
  positionToLineColumn(FDefinitionSource, FDefinitionPositionFound, DefLineNo, DefCharNo);
  return true;
}
