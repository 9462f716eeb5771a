/*
 * Hands out scanners, runtime objects and expressions by calling creators kept in one process-wide
 * table, with a second table of plain function pointers for work on objects whose classes are only
 * declared by name here. A missing creator has three outcomes: scanners and runtime objects raise
 * at once, the built-in library comes back as null, and expressions become placeholders that raise
 * when prepared or evaluated. Created runtime objects travel in unique_ptr, and their deleters go
 * through the hook table, so a hook must be set before its object is cleared or freed. The scanner
 * helpers work purely on the current token and its source positions, which lets identifiers be
 * replaced without reformatting the text.
 */
#include "engine/storage/VuvQueryServices.h"

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"

namespace storage {

const char16_t* const kCalculationsUnavailable = u"calculations are not available";

// The local static is built on the first call, so a registration made during another unit's static
// initialisation still finds a constructed table.
QueryLanguages& queryLanguages() {
  static QueryLanguages registry;
  return registry;
}

void raiseCalculationsUnavailable() { RaiseEngineError(engine::errNotSupported, kCalculationsUnavailable); }

std::unique_ptr<TVuvCalculation> UnavailableCalculation::Clone() const {
  return std::make_unique<UnavailableCalculation>(FKind, FSource);
}
void UnavailableCalculation::Prepare(TVuvRltnIdx, TVuvPrepareOptions) { raiseCalculationsUnavailable(); }
// A null argument compares as different. The source is compared as text, so "a+b" and "a + b" are
// not the same calculation.
bool UnavailableCalculation::IsSame(const TVuvCalculation* OtherCalculation) const {
  return OtherCalculation && OtherCalculation->Kind() == FKind && OtherCalculation->Source() == FSource;
}
void UnavailableCalculation::Calculate(TVuvDataValue&) { raiseCalculationsUnavailable(); }
void UnavailableCalculation::Calculate(TVuvRltnIdx, const std::uint8_t*, TVuvDataValue&) {
  raiseCalculationsUnavailable();
}

std::unique_ptr<TVuvCondition> UnavailableCondition::Clone() const {
  return std::make_unique<UnavailableCondition>(FSyntax, FSource);
}
void UnavailableCondition::Prepare(const TVuvRltnIdxSet&, TVuvRltnIdx, TVuvPrepareOptions) {
  raiseCalculationsUnavailable();
}
// There is no return statement because the raising function is declared noreturn.
bool UnavailableCondition::Evaluate(TVuvRltnIdxSet&) { raiseCalculationsUnavailable(); }
bool UnavailableCondition::Evaluate(TVuvRltnIdx, const std::uint8_t*) { raiseCalculationsUnavailable(); }
// Returns normally instead of raising, and leaves both bounds as the caller passed them.
TVuvIndexNo UnavailableCondition::FindBestIndexAndBounds(TVuvRltnIdx, PVuvLongIndexInfo, PVuvLongIndexInfo) {
  return -1;
}

}  // namespace storage

using storage::queryLanguages;

// ---- Scanner ----------------------------------------------------------------------------

std::unique_ptr<TTPlScanner> TTPlScanner::Create() {
  // Calling an empty std::function would throw std::bad_function_call, so the test comes first to
  // give callers the engine error instead.
  if (!queryLanguages().createScanner) storage::raiseCalculationsUnavailable();
  return queryLanguages().createScanner();
}

// The check precedes the read, so on a mismatch the unexpected token is still current when the
// error is raised.
void TTPlScanner::SkipToken(TTplTokenType TokenType) {
  CheckTokenType(TokenType);
  ReadNextToken();
}

// Pins the numbers at several points of the enumeration. An enumerator inserted after tptComma,
// for example, would move tptEqual from 17 to 18 and stop the build.
static_assert(tptLeftBracket == 4 && tptRightBracket == 5 && tptEqual == 17 && tptIdentifier == 23 &&
                  tptNumericLiteral == 34 && tptElseif == 48 && tptNewLine == 62 && tptSetFont == 75,
              "token numbers are part of the compiler's and the catalog's vocabulary");

void TTPlScanner::ReadToToken(TTplTokenType Type, String& Text) {
  Text.clear();
  // The tptNone test ends the loop when Type never appears. Reading "a + b ;" up to tptSemicolon
  // gives "a + b " with its trailing blank; if the current token already has the type, the result
  // is empty.
  while (TokenType() != Type && TokenType() != tptNone) {
    Text += TokenString();
    Text += u' ';
    ReadNextToken();
  }
}

String TTPlScanner::ReadToToken(TTplTokenType Type) {
  String text;
  ReadToToken(Type, text);
  return text;
}

namespace {

bool isIdentLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' || c == u'Ü' ||
         c == u'ä' || c == u'ö' || c == u'ü';
}

bool isIdentChar(char16_t c) {
  return isIdentLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'ß';
}

// Whether Name reads back as one identifier without braces.
bool isPlainIdentifier(const String& Name) {
  // The empty test must come first because Name[0] is read next. 'ß' is accepted by isIdentChar
  // but not here, so it cannot begin a name.
  if (Name.empty() || !isIdentLetter(Name[0])) return false;
  for (char16_t c : Name)
    if (!isIdentChar(c)) return false;
  return true;
}

}  // namespace

bool TTPlScanner::IsValidIdentifier(const String& Text) {
  // The length limit applies only here; ReplaceIdentifier calls isPlainIdentifier directly, so
  // length plays no part in its choice of braces.
  return Text.size() <= 40 && isPlainIdentifier(Text);
}

// Copies the text in stretches between matches. With Ident1 "old" and Ident2 "new name", "x +
// $old" has its token at positions 5 to 9, so nameStart becomes 5 after the "$" and nameEnd 8; "x
// + $" is copied, then "{new name}". Result is assigned only at the end, so it keeps its value if
// scanning raises, and it may be the same string as Text.
void TTPlScanner::ReplaceIdentifier(const String& Text, const String& Ident1, String& Result, const String& Ident2) {
  std::unique_ptr<TTPlScanner> scanner = Create();
  scanner->Initialize(Text, String());
  scanner->ReadNextToken();
  String out;
  size_t copied = 0;  // 0-based index of the first character not yet copied
  while (scanner->TokenType() != tptNone) {
    if (scanner->TokenType() == tptIdentifier && CollateCompareText(scanner->TokenString(), Ident1) == 0) {
      // The name's own characters, without a leading "$" or the braces around it.
      size_t nameStart = static_cast<size_t>(scanner->TokenSourceStart() - 1);
      // Subtracting 1 turns the 1-based positions into a 0-based range whose end is exclusive.
      size_t nameEnd = static_cast<size_t>(scanner->TokenSourceEnd() - 1);
      if (nameStart < nameEnd && Text[nameStart] == u'$') ++nameStart;
      bool braced = nameStart < nameEnd && Text[nameStart] == u'{';
      if (braced) {
        ++nameStart;
        --nameEnd;
      }
      out.append(Text, copied, nameStart - copied);
      // In a braced name the opening brace has just been copied and the closing one follows with
      // the next stretch, so adding braces here would double them.
      if (braced || isPlainIdentifier(Ident2)) {
        out += Ident2;
      } else {
        out += u'{';
        out += Ident2;
        out += u'}';
      }
      copied = nameEnd;
    }
    scanner->ReadNextToken();
  }
  // Copies the rest after the last match, or the whole text when nothing matched, since copied is
  // then still 0.
  out.append(Text, copied, String::npos);
  Result = std::move(out);
}

// ---- Program, machine, compiler, interpreter, context, environment ----------------------

namespace {

template <class Creator, class... Args>
auto createOrRaise(const Creator& creator, Args&&... args) {
  // The return type is deduced from the creator, so one template serves every runtime object; an
  // empty creator raises before any argument is forwarded.
  if (!creator) storage::raiseCalculationsUnavailable();
  return creator(std::forward<Args>(args)...);
}

}  // namespace


namespace storage {

// Null pointers are constant-initialised, before any dynamic initialisation, so a hook set by
// another unit at start-up is not overwritten later.
TplRuntimeHooks tplRuntimeHooks{};

std::unique_ptr<TTplMachine> createTplMachine() { return createOrRaise(queryLanguages().createMachine); }
std::unique_ptr<TTplInterpreter> createTplInterpreter() { return createOrRaise(queryLanguages().createInterpreter); }
std::unique_ptr<TTPlProgram> createTplProgram() { return createOrRaise(queryLanguages().createProgram); }
std::unique_ptr<TTplDbEnvironment> createTplDbEnvironment(TTplLibrary* Library, TplCatalogLookup* Catalog) {
  return createOrRaise(queryLanguages().createDbEnvironment, Library, Catalog);
}
std::unique_ptr<TTplContext> createTplContext(TTplLibrary* Library, TObject* Accessors) {
  return createOrRaise(queryLanguages().createContext, Library, Accessors);
}
void clearTplProgram(TTPlProgram* Program) {
  if (Program) tplRuntimeHooks.clearProgram(Program);
}
void setTplAvailableRelations(TTplDbEnvironment* Environment, const TVuvRltnIdxSet& RltnIdxs) {
  if (Environment) tplRuntimeHooks.setAvailableRelations(Environment, RltnIdxs);
}
std::unique_ptr<TTplCompiler> createTplCompiler(TTplDbEnvironment* Environment) {
  return createOrRaise(queryLanguages().createCompiler, Environment);
}
void compileTplUnits(TTplCompiler* Compiler, TTplUnitList& UnitList, const String& SearchPath,
                     TTplDbEnvironment* Environment, TTPlProgram* Program) {
  // A null compiler raises here, whereas clearTplProgram and setTplAvailableRelations ignore a
  // null object. Environment and Program are passed on unchecked.
  if (Compiler == nullptr || tplRuntimeHooks.compileUnits == nullptr) raiseCalculationsUnavailable();
  tplRuntimeHooks.compileUnits(Compiler, UnitList, SearchPath, Environment, Program);
}

}  // namespace storage

// Only the query layer makes these objects, and the unit that makes one sets its hook, so a
// non-nil object always finds its hook.
void std::default_delete<TTPlProgram>::operator()(TTPlProgram* Object) const {
  // The class is incomplete in this unit, so a plain delete could not run its destructor properly;
  // the hook does the freeing where the type is known.
  if (Object) storage::tplRuntimeHooks.freeProgram(Object);
}
void std::default_delete<TTplDbEnvironment>::operator()(TTplDbEnvironment* Object) const {
  if (Object) storage::tplRuntimeHooks.freeDbEnvironment(Object);
}
void std::default_delete<TTplContext>::operator()(TTplContext* Object) const {
  if (Object) storage::tplRuntimeHooks.freeContext(Object);
}
void std::default_delete<TTplMachine>::operator()(TTplMachine* Object) const {
  if (Object) storage::tplRuntimeHooks.freeMachine(Object);
}
void std::default_delete<TTplInterpreter>::operator()(TTplInterpreter* Object) const {
  if (Object) storage::tplRuntimeHooks.freeInterpreter(Object);
}
void std::default_delete<TTplCompiler>::operator()(TTplCompiler* Object) const {
  if (Object) storage::tplRuntimeHooks.freeCompiler(Object);
}

TTplLibrary* GetBuiltInLibrary() {
  // Callers must be ready for null, as this lookup does not raise.
  return queryLanguages().builtInLibrary ? queryLanguages().builtInLibrary() : nullptr;
}

// ---- The four expression classes --------------------------------------------------------

std::unique_ptr<TVuvCalculation> storage::createTplCalculation(const String& Source, TTplInterpreter* Interpreter,
                                                              TTplCompiler* Compiler, TTplContext* Context,
                                                              TTplDbEnvironment* Environment) {
  // The table is consulted on each call, so a creator registered later affects new calculations
  // only; placeholders already handed out stay placeholders. The placeholder keeps just the kind
  // and source, and the other arguments go unused.
  if (queryLanguages().createTplCalculation)
    return queryLanguages().createTplCalculation(Source, Interpreter, Compiler, Context, Environment);
  return std::make_unique<storage::UnavailableCalculation>(tesRezivUZ, Source);
}

std::unique_ptr<TVuvCondition> storage::createTplCondition(const String& Source, TTplInterpreter* Interpreter,
                                                          TTplCompiler* Compiler, TTplContext* Context,
                                                          TTplDbEnvironment* Environment) {
  if (queryLanguages().createTplCondition)
    return queryLanguages().createTplCondition(Source, Interpreter, Compiler, Context, Environment);
  return std::make_unique<storage::UnavailableCondition>(tesRezivUZ, Source);
}

std::unique_ptr<TVuvCalculation> storage::createSqlCalculation(const String& Source, TTplContext* Context,
                                                              TTplDbEnvironment* Environment) {
  if (queryLanguages().createSqlCalculation) return queryLanguages().createSqlCalculation(Source, Context, Environment);
  // The kind tag is what separates this placeholder from a procedural one with identical source,
  // both in Kind and in IsSame.
  return std::make_unique<storage::UnavailableCalculation>(tesVudavIRA, Source);
}

std::unique_ptr<TVuvCondition> storage::createSqlCondition(const String& Source, TTplContext* Context,
                                                          TTplDbEnvironment* Environment) {
  if (queryLanguages().createSqlCondition) return queryLanguages().createSqlCondition(Source, Context, Environment);
  return std::make_unique<storage::UnavailableCondition>(tesVudavIRA, Source);
}
