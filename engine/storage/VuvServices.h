#pragma once
// The session context: the settings, file systems, byte stack and sorter of one session, its
// last error with the position where it was found, the factories through which the table
// layer obtains calculations, conditions and ciphers, two call-backs into the session's
// relation list, and the session log "VuvLog<station>_<nn>.txt" with its five generations.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvSorter.h"
#include "engine/storage/VuvStack.h"
#include "engine/storage/ZazCryptor.h"
#include "engine/storage/ZazFileSystem.h"

enum TVuvIsolationLevel : std::uint8_t { tilNone, tilDirtyRead, tilReadCommited, tilRepeatableRead };
enum TVuvDatabaseType : std::uint8_t { dbtDbDirectory, dbtSingleFile };

using TVuvFindRltnIdxEvent = std::function<TVuvRltnIdx(const String& TableName)>;
using TVuvCalcRltnHdlEvent = std::function<std::int16_t(TVuvRltnIdx RltnIdx)>;
using TVuvCalculationFactoryProc =
    std::function<std::unique_ptr<TVuvCalculation>(TVuvExpressionSyntax Kind, const String& Source)>;
using TVuvConditionFactoryProc =
    std::function<std::unique_ptr<TVuvCondition>(TVuvExpressionSyntax Kind, const String& Source)>;
// Asks the application for a table password: it writes the password, ended by a 0 unit,
// into Key, a buffer of KeySize UTF-16 units, and answers 0; any other answer gives up.
using TVuvPasswordCallback =
    std::function<std::int16_t(std::int16_t SessHdl, const String& TableName, char16_t* Key, std::int32_t KeySize)>;

class TVuvServices : public TObject {
 public:
  explicit TVuvServices(std::int16_t SessionHdl);
  ~TVuvServices() override;
  TVuvServices(const TVuvServices&) = delete;
  TVuvServices& operator=(const TVuvServices&) = delete;

  void SetDatabaseType(TVuvDatabaseType Value) { FDataBaseType = Value; }
  TVuvDatabaseType DatabaseType() const { return FDataBaseType; }
  // A data file system this session owns (it is freed with the context or the next setting).
  void SetDataFileSystem(std::unique_ptr<ZazFileSystem> Value) {
    FOwnedDataFileSystem = std::move(Value);
    FDataFileSystem = FOwnedDataFileSystem.get();
  }
  // A data file system someone else owns: the page manager's registered container, which
  // every session of the process on that container shares.
  void SetSharedDataFileSystem(ZazFileSystem* Value) {
    FOwnedDataFileSystem.reset();
    FDataFileSystem = Value;
  }
  bool OwnsDataFileSystem() const { return FOwnedDataFileSystem != nullptr; }
  void SetLockFileSystem(std::unique_ptr<ZazFileSystem> Value) { FLockFileSystem = std::move(Value); }
  void SetOSFileSystem(ZazFileSystem* Value) { FOSFileSystem = Value; }
  ZazFileSystem* DataFileSystem() const { return FDataFileSystem; }
  ZazFileSystem* LockFileSystem() const { return FLockFileSystem.get(); }
  ZazFileSystem* OSFileSystem() const { return FOSFileSystem; }
  void SetIsolationLevel(TVuvIsolationLevel Value) { FIsolationLevel = Value; }
  TVuvIsolationLevel IsolationLevel() const { return FIsolationLevel; }

  std::int16_t SessionHdl() const { return FSessionHdl; }
  // The station number identifying this session in lock files, and the station or connection
  // name written into them.
  std::uint32_t StationId() const { return FStation; }
  void SetStationId(std::uint32_t Value) { FStation = Value; }
  const String& StationName() const { return FIDName; }
  void SetStationName(const String& Value) { FIDName = Value; }
  // How long record edit locks are tried, in milliseconds.
  std::int32_t LockingTimeout() const { return FLockingTimeout; }
  void SetLockingTimeout(std::int32_t Value) { FLockingTimeout = Value; }
  const TVuvFindRltnIdxEvent& OnFindRltnIdx() const { return FOnFindRltnIdx; }
  void SetOnFindRltnIdx(TVuvFindRltnIdxEvent Value) { FOnFindRltnIdx = std::move(Value); }
  const TVuvCalcRltnHdlEvent& OnCalcRltnHdl() const { return FOnCalcRltnHdl; }
  void SetOnCalcRltnHdl(TVuvCalcRltnHdlEvent Value) { FOnCalcRltnHdl = std::move(Value); }
  const TVuvCalculationFactoryProc& OnCreateCalculation() const { return FOnCreateCalculation; }
  void SetOnCreateCalculation(TVuvCalculationFactoryProc Value) { FOnCreateCalculation = std::move(Value); }
  const TVuvConditionFactoryProc& OnCreateCondition() const { return FOnCreateCondition; }
  void SetOnCreateCondition(TVuvConditionFactoryProc Value) { FOnCreateCondition = std::move(Value); }
  const String& PrivateDir() const { return FPrivateDir; }
  // An empty value gives the temporary directory; a trailing delimiter is added.
  void SetPrivateDir(const String& Value);
  TVuvIndexFindOptions AutoCreateIndexesOption() const;
  // The OS file system for a table named with a directory, the data file system without one.
  ZazFileSystem* DetermineFileSystem(const String& Directory) const;

  TVuvRltnIdx FindRltnIdx(const String& TableName) const;
  std::int16_t CalcRltnHdl(TVuvRltnIdx RltnIdx) const;

  std::unique_ptr<TVuvCalculation> CreateCalculation(TVuvExpressionSyntax Kind, const String& Source) const;
  std::unique_ptr<TVuvCondition> CreateCondition(TVuvExpressionSyntax Kind, const String& Source) const;
  // Up to level 4 the procedural language; above, "@" selects it (and is dropped), else SQL.
  std::unique_ptr<TVuvCalculation> CreateCalculation(const String& Source, std::int16_t TableLevel) const;
  std::unique_ptr<TVuvCondition> CreateCondition(const String& Source, std::int16_t TableLevel) const;
  static String GetCalculationDef(const TVuvCalculation* Calculation, std::int16_t TableLevel);
  static String GetConditionDef(const TVuvCondition* Condition, std::int16_t TableLevel);

  // The cipher of a table; none where no cipher can be made (the caller refuses the table).
  static std::unique_ptr<TVuvEncryption> CreateEncryption(TVuvEncryptionMethod EncryptionMethod, const String& Key,
                                                          std::int16_t Level);
  static String MaximumStringL(int Len);
  static String MaximumStringW(int Len, bool Unicode);

  // The last error. Each recording form answers the negated code (the earlier one for 9999).
  std::int16_t SetLastError(std::int16_t Code, const String& Description = String());
  std::int16_t SetLastError(std::int16_t Code, std::initializer_list<FormatArg> Args);
  std::int16_t SetLastError(std::int16_t Code, const FormatArgs& Args);
  std::int16_t SetLastError(const EVuvEngine& Exc);
  std::int16_t SetLastCompilerError(const EVuvCompilerError& Exc);
  std::int16_t SetLastErrorPos(std::int16_t Code, const String& Description, int Position, const String& Expression,
                               bool Overwrite);
  std::int16_t SetLastErrorMsgPos(std::int16_t Code, const String& Msg, int Position, const String& Expression);
  void ClearLastError();
  std::unique_ptr<EVuvEngine> CreateLastErrorExc() const;

  std::int16_t LastErrorCode() const { return FLastErrorCode; }
  const String& LastErrorMsg() const { return FLastErrorMsg; }
  const String& LastErrorUnitName() const { return FLastErrorUnitName; }
  const String& LastErrorLine() const { return FLastErrorLine; }
  std::uint16_t LastErrorLineNo() const { return FLastErrorLineNo; }
  std::uint16_t LastErrorPos() const { return FLastErrorPos; }

  // 0, or a negative engine error when the log file cannot be created.
  std::int16_t SetLogLevel(int Value);
  std::int16_t LogLevel() const { return FLogLevel; }
  void LogMessage(int Level, const String& SubSystem, const String& MsgText);
  // The file name of log generation N (1 to 5) of this station.
  String LogFileName(int N) const;

  std::int16_t FSessionHdl;
  bool FCaseSensitive = false;
  char16_t FDecimalChar = u',';
  bool FAutoCreateIndexes = true;
  String FPrivateDir;
  std::uint32_t FStation = 0;
  String FIDName;
  String FGetCD;
  String FNetDrv;
  TVuvIsolationLevel FIsolationLevel = tilNone;
  std::unique_ptr<TVuvStack> FStack;
  std::unique_ptr<TVuvSorter> FSorter;
  TVuvDatabaseType FDataBaseType = dbtDbDirectory;
  std::unique_ptr<ZazFileSystem> FOwnedDataFileSystem;
  ZazFileSystem* FDataFileSystem = nullptr;
  std::unique_ptr<ZazFileSystem> FLockFileSystem;
  ZazFileSystem* FOSFileSystem = nullptr;
  std::int16_t FLastErrorCode = 0;
  String FLastErrorMsg;
  String FLastErrorUnitName;
  String FLastErrorLine;
  std::uint16_t FLastErrorLineNo = 0;
  std::uint16_t FLastErrorPos = 0;
  bool FDoRead = true;
  std::int32_t FLockingTimeout = 0;
  std::FILE* FLogFile = nullptr;
  std::int16_t FLogLevel = 0;
  TVuvFindRltnIdxEvent FOnFindRltnIdx;
  TVuvCalcRltnHdlEvent FOnCalcRltnHdl;
  // Until the session installs its own, the factories give expressions that report that
  // calculations are not available.
  TVuvCalculationFactoryProc FOnCreateCalculation;
  TVuvConditionFactoryProc FOnCreateCondition;
  TVuvPasswordCallback FPasswordCallback;
  std::int32_t DefBlobBlockSize = 512;
  std::int32_t DefIndPageSize = 4096;

 private:
  std::int16_t Record(std::int16_t Code, const String& Message);
  void SetErrorLine(const String& Expression, int Position);
};
