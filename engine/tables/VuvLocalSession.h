#pragma once
// The in-process session's own pieces that do not need an open catalog: the station number
// each session draws, the process-wide user-break hook that the user interface installs, and
// the folder side of a directory database (its control file, creating the folder, removing
// the database's own files and nothing else of the folder).

#include <cstdint>
#include <functional>

#include <memory>

#include "engine/storage/VuvQueryServices.h"
#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

class TStringList;

namespace tables {

// A station number from 1 to 2147483646. The generator behind it is seeded from the
// operating system's entropy source the first time a process draws (a forked child seeds
// its own), so two workstations never walk the same sequence; it is independent of the
// run-time library's Random, which tests seed.
std::uint32_t drawStationNumber();

// The question long-running operations poll: "has the user asked to stop?". The user
// interface installs a process-wide callback; without one the answer is always no.
using UserBreakHook = std::function<bool()>;
// Installs Hook (an empty function removes it) and returns the one installed before.
UserBreakHook setUserBreakHook(UserBreakHook Hook);
// The installed hook's answer; false without a hook.
bool userBreakRequested();

// The 58 characters of a directory database's control file (no line break).
extern const char kControlFileText[];
// The control file of a directory database: inside Folder, named like the folder with the
// folder name's extension replaced by ".tdbd" (added when the name has none).
String controlFilePath(const String& Folder);
// Writes the control file when it is missing; an existing one is left unchanged. True when
// the file exists afterwards.
bool ensureControlFile(const String& Folder);
// 0 when the folder exists or could be made (parents included), else -54 (nothing recorded).
std::int16_t createDatabaseFolder(const String& Folder);
// A new, empty container FileName (its folder made when missing): 0, or -54 (nothing
// recorded) when a file or folder of that name exists or it cannot be made.
std::int16_t createContainer(const String& FileName);
// Deletes the files that belong to the database in Folder and nothing else: the files of
// its tables (TableFiles, as the tables name them; absolute or relative to Folder) and the
// control file. Files that do not exist are skipped. The folder itself stays. True when
// every existing file could be deleted.
bool deleteDatabaseFiles(const String& Folder, const TStringList& TableFiles);

}  // namespace tables

// The in-process session: owns the session context, the catalog and the procedural
// language's objects, and opens, creates and deletes directory databases. The language's
// objects come from the creators the query layer registered; one that is not registered is
// left out, and whatever needs it raises engine error 187 naming it.
class TVuvLocalSession : public TVuvSession {
 public:
  TVuvLocalSession() = default;
  ~TVuvLocalSession() override;
  TVuvLocalSession(const TVuvLocalSession&) = delete;
  TVuvLocalSession& operator=(const TVuvLocalSession&) = delete;

  bool GetIsOpen() override { return FServices && FServices->DataFileSystem() != nullptr; }
  std::int16_t Initialize(std::int16_t SessionHdl) override;
  void Uninitialize() override;

  // Opens the database named by the catalog's Location: a directory, or the control file in
  // it, or a single-file container (its tables inside it, their lock files beside it); a
  // name without extension that is neither names "<name>.tdbd". A name with an extension
  // that is none of these, or a container that cannot be opened, gives -37. The container is
  // shared by every session of the process that opens it (registered with the page
  // manager); one a session wants for itself alone, or one held exclusively, gives -130.
  std::int16_t OpenDb();
  std::int16_t CloseDb();
  void CloseServices();
  // A directory database: 0 when the folder exists or was made, else -54. A single-file one
  // (".tdbd" added to a name without extension): 0 when a new container was made, -54 when
  // the name exists or cannot be made. A managed one also gets its table registry; a registry
  // that cannot be made is reported (its error) and everything made for it is removed again
  // (the whole container, or the registry's files in the folder).
  std::int16_t CreateDatabase(TVuvDatabaseType DatabaseType, const String& DatabaseName,
                              TVuvManagementLevel ManagementLevel, TVuvEncryptionMethod EncryptionMethod,
                              const String& Key);
  // Deletes the database's tables with their files and its control file; every other file of
  // the folder, and the folder, stay. A single-file database is deleted with its container.
  std::int16_t DeleteDatabase(const String& DatabasePath, const String& Key);
  std::unique_ptr<TVuvCalculation> CalculationFactory(TVuvExpressionSyntax Kind, const String& Source);
  std::unique_ptr<TVuvCondition> ConditionFactory(TVuvExpressionSyntax Kind, const String& Source);
  void CompileProgram(TTplUnitList& UnitList, const String& SearchPath, const String& OutputFile);
  // True when CtrlU is set or the installed user-break hook asks to stop.
  bool UserBreak();

  std::int16_t Handle() const { return FHandle; }
  TVuvServices* Services() const { return FServices.get(); }
  TVuvCatalog* Catalog() const { return FCatalog.get(); }
  TTplContext* Context() const { return FDbContext.get(); }
  TTplDbEnvironment* DbEnvironment() const { return FDbEnvironment.get(); }
  TTplCompiler* Compiler() const { return FCompiler.get(); }
  TTplInterpreter* Interpreter() const { return FInterpreter.get(); }
  TTPlProgram* TplProgram() const { return FProgram.get(); }
  TTplMachine* Machine() const { return FMachine.get(); }

  bool StopPrg = false;
  bool CtrlU = false;
  bool MustBreak = true;

 private:
  std::int16_t OpenSingleFileDb(const String& Location);
  std::int16_t FHandle = 0;
  std::unique_ptr<TVuvServices> FServices;
  std::unique_ptr<TVuvCatalog> FCatalog;
  std::unique_ptr<TTplContext> FDbContext;
  std::unique_ptr<TTplDbEnvironment> FDbEnvironment;
  std::unique_ptr<TTplCompiler> FCompiler;
  std::unique_ptr<TTplInterpreter> FInterpreter;
  std::unique_ptr<TTPlProgram> FProgram;
  std::unique_ptr<TTplMachine> FMachine;
};

// The local session of a handle; nil for a free handle. A session of another class raises
// the platform's invalid-cast error.
TVuvLocalSession* GetLocalSession(std::int16_t SessHdl);
