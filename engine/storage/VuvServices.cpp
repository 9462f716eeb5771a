#include "engine/storage/VuvServices.h"

#include <cstdlib>

#include "engine/storage/VuvQueryServices.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateUtils.h"

namespace {

// Swaps one character for one, so a recorded error position still points at the same character of
// the line.
String tabsToBlanks(String S) {
  for (auto& c : S)
    if (c == u'\t') c = u' ';
  return S;
}

}  // namespace

// The sorter keeps a plain pointer to the stack, so FStack must stay declared before FSorter in
// the class: members are initialised in declaration order.
TVuvServices::TVuvServices(std::int16_t SessionHdl)
    : FSessionHdl(SessionHdl),
      FStack(std::make_unique<TVuvStack>()),
      FSorter(std::make_unique<TVuvSorter>(FStack.get())),
      FOnCreateCalculation([](TVuvExpressionSyntax Kind, const String& Source) -> std::unique_ptr<TVuvCalculation> {
        return std::make_unique<storage::UnavailableCalculation>(Kind, Source);
      }),
      FOnCreateCondition([](TVuvExpressionSyntax Kind, const String& Source) -> std::unique_ptr<TVuvCondition> {
        return std::make_unique<storage::UnavailableCondition>(Kind, Source);
      }) {}

// The order matters: the sorter goes before the stack, because its destructor may still pop from
// it. A shared data file system is only forgotten here, not freed.
TVuvServices::~TVuvServices() {
  FDataFileSystem = nullptr;
  FOwnedDataFileSystem.reset();
  FLockFileSystem.reset();
  try {
    SetLogLevel(0);
  } catch (...) {
    // A failing last log line must not escape a destructor.
  }
  // Still open only when writing the closing line threw: SetLogLevel then left before its own
  // fclose. Otherwise FLogFile is already null.
  if (FLogFile) std::fclose(FLogFile);
  FSorter.reset();
  FStack.reset();
}

void TVuvServices::SetPrivateDir(const String& Value) {
  String dir = Value;
  if (dir.empty()) {
    // An unset and an empty TMPDIR both lead to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    dir = rtl::fromUtf8(tmp && *tmp ? tmp : "/tmp");
  }
  for (auto& c : dir)
    if (c == u'\\') c = u'/';
  FPrivateDir = IncludeTrailingPathDelimiter(dir);
}

TVuvIndexFindOptions TVuvServices::AutoCreateIndexesOption() const {
  return FAutoCreateIndexes ? static_cast<TVuvIndexFindOptions>(1u << tifoCreate) : 0;
}

ZazFileSystem* TVuvServices::DetermineFileSystem(const String& Directory) const {
  String d = Directory;
  // Drops a single trailing delimiter before the test, so "sub/" selects the OS file system, while
  // a lone "/" counts as no directory.
  if (!d.empty() && (d.back() == u'/' || d.back() == u'\\')) d.pop_back();
  return d.empty() ? FDataFileSystem : FOSFileSystem;
}

// Without an installed call-back the answer is 0, as in CalcRltnHdl.
TVuvRltnIdx TVuvServices::FindRltnIdx(const String& TableName) const {
  return FOnFindRltnIdx ? FOnFindRltnIdx(TableName) : TVuvRltnIdx(0);
}

std::int16_t TVuvServices::CalcRltnHdl(TVuvRltnIdx RltnIdx) const {
  return FOnCalcRltnHdl ? FOnCalcRltnHdl(RltnIdx) : std::int16_t(0);
}

std::unique_ptr<TVuvCalculation> TVuvServices::CreateCalculation(TVuvExpressionSyntax Kind,
                                                                 const String& Source) const {
  // Called unchecked because the constructor has set a factory; installing an empty function would
  // make this throw std::bad_function_call.
  return FOnCreateCalculation(Kind, Source);
}

std::unique_ptr<TVuvCondition> TVuvServices::CreateCondition(TVuvExpressionSyntax Kind, const String& Source) const {
  return FOnCreateCondition(Kind, Source);
}

std::unique_ptr<TVuvCalculation> TVuvServices::CreateCalculation(const String& Source, std::int16_t TableLevel) const {
  // Up to level 4 a leading "@" is not a marker and stays in the source. Above, "@x" becomes "x"
  // in tesRezivUZ and "x" alone becomes tesVudavIRA.
  if (TableLevel <= 4) return CreateCalculation(tesRezivUZ, Source);
  if (!Source.empty() && Source[0] == u'@') return CreateCalculation(tesRezivUZ, Source.substr(1));
  return CreateCalculation(tesVudavIRA, Source);
}

std::unique_ptr<TVuvCondition> TVuvServices::CreateCondition(const String& Source, std::int16_t TableLevel) const {
  if (TableLevel <= 4) return CreateCondition(tesRezivUZ, Source);
  if (!Source.empty() && Source[0] == u'@') return CreateCondition(tesRezivUZ, Source.substr(1));
  return CreateCondition(tesVudavIRA, Source);
}

// The reverse of CreateCalculation: it puts the "@" back, so that the stored text selects the same
// syntax when read at the same level. Calculation must not be null.
String TVuvServices::GetCalculationDef(const TVuvCalculation* Calculation, std::int16_t TableLevel) {
  if (TableLevel <= 4 || Calculation->Kind() != tesRezivUZ) return Calculation->Source();
  return u"@" + Calculation->Source();
}

String TVuvServices::GetConditionDef(const TVuvCondition* Condition, std::int16_t TableLevel) {
  if (TableLevel <= 4 || Condition->Syntax() != tesRezivUZ) return Condition->Source();
  return u"@" + Condition->Source();
}

std::unique_ptr<TVuvEncryption> TVuvServices::CreateEncryption(TVuvEncryptionMethod EncryptionMethod,
                                                                const String& Key, std::int16_t Level) {
  // Tested before the key, since a table without encryption needs none.
  if (EncryptionMethod == temNone) return std::make_unique<TVuvNoEncryption>();
  if (Key.empty()) return nullptr;
  switch (EncryptionMethod) {
    case temClassic: {
      if (Level >= 4) return std::make_unique<TVuvFastEncryption>(HashPassphrase(Key));
      // The last ";" counts: from "a;b;c" only "c" is hashed. From level 4 on the whole key is.
      size_t p = Key.rfind(u';');
      // Without ";" there is no classic key: no cipher, so the caller refuses the table
      // rather than store plaintext where a cipher was asked for.
      if (p == String::npos) return nullptr;
      return std::make_unique<TVuvFastEncryption>(HashPassphrase(Key.substr(p + 1)));
    }
    case temFastEncrypt:
      return std::make_unique<TVuvFastEncryption>(HashPassphrase(Key));
    case temBlowfish:
      return std::make_unique<TVuvBlowfishEncryption>(Key);
    case temRijndael:
      return std::make_unique<TVuvRijndaelEncryption>(Key);
    default:
      return nullptr;
  }
}

// Len units of code 127; zero or a negative Len gives an empty string.
String TVuvServices::MaximumStringL(int Len) { return String(static_cast<size_t>(Len > 0 ? Len : 0), char16_t(127)); }
String TVuvServices::MaximumStringW(int Len, bool) { return MaximumStringL(Len); }

// ---- Last error ---------------------------------------------------------------------------

std::int16_t TVuvServices::Record(std::int16_t Code, const String& Message) {
  // kNonCriticalError refers to the error already recorded: after code 5 it answers -5 and leaves
  // code and message untouched.
  if (Code == kNonCriticalError) return static_cast<std::int16_t>(-FLastErrorCode);
  FLastErrorCode = Code;
  FLastErrorMsg = Message;
  // Stored before it is logged, so the error is kept even if LogMessage throws. A record not found
  // is recorded but not logged.
  if (Code != engine::errRecordNotFound) LogMessage(2, u"Error " + IntToStr(Code), Message);
  return static_cast<std::int16_t>(-FLastErrorCode);
}

std::int16_t TVuvServices::SetLastError(std::int16_t Code, const String& Description) {
  return SetLastError(Code, {FormatArg(Description)});
}

std::int16_t TVuvServices::SetLastError(std::int16_t Code, std::initializer_list<FormatArg> Args) {
  if (Code == kNonCriticalError) return Record(Code, String());
  String msg;
  // When the arguments do not fit the message, its unformatted text is recorded, so the code never
  // goes without a message.
  if (!FormatEngineMessage(Code, Args, msg)) msg = u"Invalid error message: " + EngineMessage(Code);
  return Record(Code, msg);
}

std::int16_t TVuvServices::SetLastError(std::int16_t Code, const FormatArgs& Args) {
  if (Code == kNonCriticalError) return Record(Code, String());
  String msg;
  if (!FormatEngineMessage(Code, Args, msg)) msg = u"Invalid error message: " + EngineMessage(Code);
  return Record(Code, msg);
}

std::int16_t TVuvServices::SetLastError(const EVuvEngine& Exc) {
  // Must be tested first: the general path below would lose the unit, line and position that a
  // compiler error carries.
  if (auto* ce = dynamic_cast<const EVuvCompilerError*>(&Exc)) return SetLastCompilerError(*ce);
  return Record(Exc.Code(), Exc.Message());
}

std::int16_t TVuvServices::SetLastCompilerError(const EVuvCompilerError& Exc) {
  std::int16_t r = Record(Exc.Code(), Exc.Message());
  // The earlier error stays the last one, so its position must stay too.
  if (Exc.Code() == kNonCriticalError) return r;
  FLastErrorUnitName = Exc.ErrorUnitName();
  FLastErrorLine = tabsToBlanks(Exc.ErrorLine());
  FLastErrorLineNo = static_cast<std::uint16_t>(Exc.ErrorLineNo());
  FLastErrorPos = static_cast<std::uint16_t>(Exc.ErrorCharNo());
  return r;
}

void TVuvServices::SetErrorLine(const String& Expression, int Position) {
  FLastErrorLine = tabsToBlanks(Expression);
  FLastErrorPos = static_cast<std::uint16_t>(Position);
}

std::int16_t TVuvServices::SetLastErrorPos(std::int16_t Code, const String& Description, int Position,
                                           const String& Expression, bool /*Overwrite*/) {
  std::int16_t r = SetLastError(Code, Description);
  SetErrorLine(Expression, Position);
  return r;
}

std::int16_t TVuvServices::SetLastErrorMsgPos(std::int16_t Code, const String& Msg, int Position,
                                              const String& Expression) {
  // Msg is taken as finished text; SetLastErrorPos instead inserts its description into the
  // engine's message.
  std::int16_t r = Record(Code, Msg);
  SetErrorLine(Expression, Position);
  return r;
}

void TVuvServices::ClearLastError() {
  FLastErrorCode = 0;
  FLastErrorMsg.clear();
  FLastErrorLine.clear();
  FLastErrorPos = 0;
}

std::unique_ptr<EVuvEngine> TVuvServices::CreateLastErrorExc() const {
  // Null when no error is recorded; the recorded error is not cleared.
  if (FLastErrorCode <= 0) return nullptr;
  return std::make_unique<EVuvEngine>(EVuvEngine::CreateMsg(FLastErrorCode, FLastErrorMsg));
}

// ---- Session log ----------------------------------------------------------------------------

String TVuvServices::LogFileName(int N) const {
  // Station 7 and N 2 give "VuvLog7_02.txt" behind the private directory, which already ends in
  // its delimiter.
  return FPrivateDir + Format(u"VuvLog%d_%.2d.txt", {static_cast<std::int64_t>(FStation), N});
}

std::int16_t TVuvServices::SetLogLevel(int Value) {
  if (FLogLevel == 0 && Value > 0) {
    // Runs from the oldest down so that each new name is free: 5 is deleted, 4 becomes 5, and
    // finally 1 becomes 2, leaving 1 for the new log.
    for (int n = 5; n >= 1; --n) {
      String name = LogFileName(n);
      if (!FileExists(name)) continue;
      if (n == 5)
        DeleteFile(name);
      else
        RenameFile(name, LogFileName(n + 1));
    }
    String name = LogFileName(1);
    FLogFile = std::fopen(rtl::toUtf8(name).c_str(), "wb");
    // The level is still 0 here, so recording this error does not try to log it, and a later call
    // can try again.
    if (!FLogFile) return SetLastError(engine::errWriteFile, name);
    // Set before the opening line, which LogMessage would otherwise drop. Values above 4 count as
    // 4.
    FLogLevel = static_cast<std::int16_t>(Value > 4 ? 4 : Value);
    LogMessage(1, u"Services", u"ZuzudEV log file opened");
    return 0;
  }
  if (FLogLevel > 0 && Value <= 0) {
    // Written while level and file are still set, for the same reason.
    LogMessage(1, u"Services", u"ZuzudEV log file closed");
    std::fclose(FLogFile);
    FLogFile = nullptr;
    FLogLevel = 0;
    return 0;
  }
  // A change between positive levels keeps the same file, without shifting generations.
  if (FLogLevel > 0) FLogLevel = static_cast<std::int16_t>(Value > 4 ? 4 : Value);
  return 0;
}

void TVuvServices::LogMessage(int Level, const String& SubSystem, const String& MsgText) {
  // Messages above the current level are dropped: errors, logged at level 2, do not appear at log
  // level 1.
  if (FLogLevel <= 0 || FLogLevel < Level || !FLogFile) return;
  String line = Format(u"%12s%2d%20s", {DateTimeToStr(Now()), Level, SubSystem}) + MsgText + u"\n";
  AnsiString bytes = rtl::stringToAnsi(line);
  // Flushed after each line, so that lines already logged outlive a crash of the process. A failed
  // write throws, also out of callers that record an error.
  if (std::fwrite(bytes.data(), 1, bytes.size(), FLogFile) != bytes.size() || std::fflush(FLogFile) != 0)
    throw EInOutError(u"I/O error writing the session log", 29);
}
