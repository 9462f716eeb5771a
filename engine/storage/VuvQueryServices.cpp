#include "engine/storage/VuvQueryServices.h"

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"

namespace storage {

const char16_t* const kCalculationsUnavailable = u"calculations are not available";

QueryLanguages& queryLanguages() {
  static QueryLanguages registry;
  return registry;
}

void raiseCalculationsUnavailable() { RaiseEngineError(187, kCalculationsUnavailable); }

std::unique_ptr<TVuvCalculation> UnavailableCalculation::Clone() const {
  return std::make_unique<UnavailableCalculation>(FKind, FSource);
}
void UnavailableCalculation::Prepare(TVuvRltnIdx, TVuvPrepareOptions) { raiseCalculationsUnavailable(); }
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
bool UnavailableCondition::Evaluate(TVuvRltnIdxSet&) { raiseCalculationsUnavailable(); }
bool UnavailableCondition::Evaluate(TVuvRltnIdx, const std::uint8_t*) { raiseCalculationsUnavailable(); }
TVuvIndexNo UnavailableCondition::FindBestIndexAndBounds(TVuvRltnIdx, PVuvLongIndexInfo, PVuvLongIndexInfo) {
  return -1;
}

}  // namespace storage

using storage::queryLanguages;

// ---- Scanner ----------------------------------------------------------------------------

std::unique_ptr<TTPlScanner> TTPlScanner::Create() {
  if (!queryLanguages().createScanner) storage::raiseCalculationsUnavailable();
  return queryLanguages().createScanner();
}

void TTPlScanner::SkipToken(TTplTokenType TokenType) {
  CheckTokenType(TokenType);
  ReadNextToken();
}

void TTPlScanner::ReadToToken(TTplTokenType Type, String& Text) {
  Text.clear();
  while (TokenType() != Type && TokenType() != tptNone) {
    Text += TokenString();
    Text += u' ';
    ReadNextToken();
  }
}

namespace {

bool isIdentLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' || c == u'Ü' ||
         c == u'ä' || c == u'ö' || c == u'ü';
}

}  // namespace

bool TTPlScanner::IsValidIdentifier(const String& Text) {
  if (Text.empty() || Text.size() > 40 || !isIdentLetter(Text[0])) return false;
  for (size_t i = 1; i < Text.size(); ++i) {
    char16_t c = Text[i];
    if (!isIdentLetter(c) && !(c >= u'0' && c <= u'9') && c != u'-' && c != u'_' && c != u'ß') return false;
  }
  return true;
}

void TTPlScanner::ReplaceIdentifier(const String& Text, const String& Ident1, String& Result, const String& Ident2) {
  std::unique_ptr<TTPlScanner> scanner = Create();
  scanner->Initialize(Text, String());
  scanner->ReadNextToken();
  Result.clear();
  bool first = true;
  while (scanner->TokenType() != tptNone) {
    if (!first) Result += u' ';
    first = false;
    if (scanner->TokenType() == tptIdentifier && CollateCompareText(scanner->TokenString(), Ident1) == 0)
      Result += Ident2;
    else
      Result += scanner->TokenString();
    scanner->ReadNextToken();
  }
}

// ---- Program, machine, compiler, interpreter, context, environment ----------------------

namespace {

template <class Creator, class... Args>
auto createOrRaise(const Creator& creator, Args&&... args) {
  if (!creator) storage::raiseCalculationsUnavailable();
  return creator(std::forward<Args>(args)...);
}

}  // namespace

std::unique_ptr<TTPlProgram> TTPlProgram::Create() { return createOrRaise(queryLanguages().createProgram); }
std::unique_ptr<TTplMachine> TTplMachine::Create() { return createOrRaise(queryLanguages().createMachine); }
std::unique_ptr<TTplDbEnvironment> TTplDbEnvironment::Create(TTplLibrary* Library, TObject* Catalog) {
  return createOrRaise(queryLanguages().createDbEnvironment, Library, Catalog);
}
std::unique_ptr<TTplCompiler> TTplCompiler::Create(TTplDbEnvironment* Environment) {
  return createOrRaise(queryLanguages().createCompiler, Environment);
}
std::unique_ptr<TTplInterpreter> TTplInterpreter::Create() { return createOrRaise(queryLanguages().createInterpreter); }
std::unique_ptr<TTplContext> TTplContext::Create(TTplLibrary* Library, TObject* Accessors) {
  return createOrRaise(queryLanguages().createContext, Library, Accessors);
}

TTplLibrary* GetBuiltInLibrary() {
  return queryLanguages().builtInLibrary ? queryLanguages().builtInLibrary() : nullptr;
}

// ---- The four expression classes --------------------------------------------------------

std::unique_ptr<TVuvCalculation> TVuvTplCalculation::Create(const String& Source, TTplInterpreter* Interpreter,
                                                            TTplCompiler* Compiler, TTplContext* Context,
                                                            TTplDbEnvironment* Environment) {
  if (queryLanguages().createTplCalculation)
    return queryLanguages().createTplCalculation(Source, Interpreter, Compiler, Context, Environment);
  return std::make_unique<storage::UnavailableCalculation>(tesRezivUZ, Source);
}

std::unique_ptr<TVuvCondition> TVuvTplCondition::Create(const String& Source, TTplInterpreter* Interpreter,
                                                        TTplCompiler* Compiler, TTplContext* Context,
                                                        TTplDbEnvironment* Environment) {
  if (queryLanguages().createTplCondition)
    return queryLanguages().createTplCondition(Source, Interpreter, Compiler, Context, Environment);
  return std::make_unique<storage::UnavailableCondition>(tesRezivUZ, Source);
}

std::unique_ptr<TVuvCalculation> TVuvSqlCalculation::Create(const String& Source, TTplContext* Context,
                                                            TTplDbEnvironment* Environment) {
  if (queryLanguages().createSqlCalculation) return queryLanguages().createSqlCalculation(Source, Context, Environment);
  return std::make_unique<storage::UnavailableCalculation>(tesVudavIRA, Source);
}

std::unique_ptr<TVuvCondition> TVuvSqlCondition::Create(const String& Source, TTplContext* Context,
                                                        TTplDbEnvironment* Environment) {
  if (queryLanguages().createSqlCondition) return queryLanguages().createSqlCondition(Source, Context, Environment);
  return std::make_unique<storage::UnavailableCondition>(tesVudavIRA, Source);
}
