#include "engine/tables/VuvLocalSession.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <exception>
#include <random>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/storage/ZazUtils.h"
#include "platform/os/OsFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace tables {

namespace {

// 64 bits from the kernel's entropy pool; the clock and the process id only stand in when
// the pool cannot be read at all.
std::uint64_t entropySeed() {
  std::uint64_t seed = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&seed);
  std::size_t got = 0;
  while (got < sizeof(seed)) {
    ssize_t n = getrandom(bytes + got, sizeof(seed) - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof(seed)) {
    std::random_device device;
    seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    seed ^= static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    seed ^= static_cast<std::uint64_t>(getpid()) << 17;
  }
  return seed;
}

struct StationGenerator {
  std::mutex lock;
  pid_t seededBy = 0;
  std::mt19937_64 engine;
};

StationGenerator& stationGenerator() {
  static StationGenerator generator;
  return generator;
}

std::mutex& hookLock() {
  static std::mutex lock;
  return lock;
}

UserBreakHook& installedHook() {
  static UserBreakHook hook;
  return hook;
}

// Whether a hook is installed, set under the hook's lock: the question asked before every
// record of a long walk answers without the lock and without a copy of the hook when none is.
std::atomic<bool>& hookInstalled() {
  static std::atomic<bool> installed{false};
  return installed;
}

}  // namespace

std::uint32_t drawStationNumber() {
  StationGenerator& g = stationGenerator();
  std::lock_guard<std::mutex> guard(g.lock);
  // A forked child inherits its parent's generator state; it seeds its own so that the two
  // processes do not hand out the same numbers.
  pid_t self = getpid();
  if (g.seededBy != self) {
    g.engine.seed(entropySeed());
    g.seededBy = self;
  }
  std::uniform_int_distribution<std::uint32_t> numbers(1, 2147483646u);
  return numbers(g.engine);
}

UserBreakHook setUserBreakHook(UserBreakHook Hook) {
  std::lock_guard<std::mutex> guard(hookLock());
  UserBreakHook previous = std::move(installedHook());
  installedHook() = std::move(Hook);
  hookInstalled().store(static_cast<bool>(installedHook()), std::memory_order_release);
  return previous;
}

bool userBreakRequested() {
  if (!hookInstalled().load(std::memory_order_acquire)) return false;
  UserBreakHook hook;
  {
    std::lock_guard<std::mutex> guard(hookLock());
    hook = installedHook();
  }
  // Called outside the lock: the hook may itself install or remove hooks.
  return hook ? hook() : false;
}

const char kControlFileText[] = "ZuzudEV database control file for directory-based database";

String controlFilePath(const String& Folder) {
  String folder = Folder;
  for (auto& c : folder) {
    if (c == u'\\') c = u'/';
  }
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  String name = ExtractFileName(folder);
  return ExpandPathRelativeTo(folder, ChangeFileExt(name, u".tdbd"));
}

bool ensureControlFile(const String& Folder) {
  String path = controlFilePath(Folder);
  if (IsExistingFile(path)) return true;
  int handle = os::fileCreate(path);
  if (handle < 0) return false;
  const auto length = static_cast<std::int64_t>(std::strlen(kControlFileText));
  bool written = os::fileWrite(handle, 0, kControlFileText, length) == length;
  os::fileClose(handle);
  if (!written) os::deleteFile(path);
  return written;
}

std::int16_t createDatabaseFolder(const String& Folder) {
  if (IsExistingDirectory(Folder) || ForcePathExists(Folder)) return 0;
  // The session answers a database it cannot make with this number and records nothing.
  return -static_cast<std::int16_t>(engine::errEqualsMissing);
}

std::int16_t createContainer(const String& FileName) {
  const auto missing = -static_cast<std::int16_t>(engine::errEqualsMissing);
  if (IsExistingFile(FileName) || IsExistingDirectory(FileName)) return missing;
  const String folder = ExtractDirectory(FileName);
  if (!folder.empty() && !IsExistingDirectory(folder) && !ForcePathExists(folder)) return missing;
  try {
    ZazCompoundFileIntf container(FileName);
    container.SetPageSize(kCompoundTileSize);
    container.NewFile();
  } catch (const Exception&) {
    if (IsExistingFile(FileName)) os::deleteFile(FileName);
    return missing;
  }
  return 0;
}

bool deleteDatabaseFiles(const String& Folder, const TStringList& TableFiles) {
  bool allDeleted = true;
  auto deleteOne = [&](const String& path) {
    if (!IsExistingFile(path)) return;
    if (!os::deleteFile(path)) allDeleted = false;
  };
  for (int i = 0; i < TableFiles.Count(); ++i) deleteOne(ExpandPathRelativeTo(Folder, TableFiles[i]));
  deleteOne(controlFilePath(Folder));
  return allDeleted;
}

}  // namespace tables

using tables::controlFilePath;

namespace {

[[noreturn]] void raiseMissing(const char16_t* Object) { throw EVuvEngine(engine::errNotSupported, {String(Object)}); }

// Creates one table of the registry of a managed database.
struct RegistryColumn {
  const char16_t* name;
  std::int8_t type;
  std::int32_t size;
  std::uint16_t options;
};

std::int16_t createRegistryTable(TVuvServices* Services, const String& Path, std::int32_t Capacity,
                                 std::initializer_list<RegistryColumn> Columns, TVuvEncryptionMethod Method,
                                 const String& Key, TStringList& Made) {
  TVuvBaseTable t(Services);
  t.SetFileName(Path);
  t.SetLevel(6);
  t.SetCapacity(Capacity);
  if (Method != temDefault) {
    t.SetEncryptionMethod(Method);
    t.SetKey(Key);
  }
  for (const RegistryColumn& c : Columns) {
    const std::int16_t r = t.AddColumn(c.name, c.type, c.size, c.options, u"", u"");
    if (r < 0) return r;
  }
  std::int16_t r = t.NewFile(Services->DataFileSystem(), nullptr, nullptr, nullptr);
  t.GetFileNames(Made);
  t.Close();
  return r;
}

}  // namespace

TVuvLocalSession::~TVuvLocalSession() {
  try {
    if (FServices) Uninitialize();
  } catch (...) {
    // A destructor cannot report (closing the last share of a container may raise): the
    // session's objects are gone either way.
  }
}

std::int16_t TVuvLocalSession::Initialize(std::int16_t SessionHdl) {
  FConnectionId = -1;
  FHandle = SessionHdl;
  FServices = std::make_unique<TVuvServices>(SessionHdl);
  FServices->SetOnFindRltnIdx([this](const String& Name) { return FCatalog ? FCatalog->FindRltnIdx(Name) : 0; });
  FServices->SetOnCalcRltnHdl([this](TVuvRltnIdx Idx) { return FCatalog ? FCatalog->CalcRltnHdl(Idx) : 0; });
  FServices->SetOnCreateCalculation(
      [this](TVuvExpressionSyntax Kind, const String& Source) { return CalculationFactory(Kind, Source); });
  FServices->SetOnCreateCondition(
      [this](TVuvExpressionSyntax Kind, const String& Source) { return ConditionFactory(Kind, Source); });
  while (FServices->StationId() == 0) FServices->SetStationId(tables::drawStationNumber());
  FServices->SetStationName(UIntToStr(FServices->StationId()));
  FConnectionId = static_cast<std::int32_t>(FServices->StationId());
  FServices->SetLogLevel(0);
  // The language's objects the query layer offers; the others stay out until it offers them.
  const storage::QueryLanguages& q = storage::queryLanguages();
  if (q.createProgram) FProgram = storage::createTplProgram();
  if (q.createMachine) FMachine = storage::createTplMachine();
  if (q.createCompiler) FCompiler = storage::createTplCompiler(nullptr);
  if (q.createInterpreter) FInterpreter = storage::createTplInterpreter();
  FCatalog = std::make_unique<TVuvCatalog>(FServices.get());
  return 0;
}

void TVuvLocalSession::Uninitialize() {
  // A container that cannot be closed cleanly is raised once the session is taken apart.
  std::exception_ptr failure;
  try {
    CloseDb();
  } catch (...) {
    failure = std::current_exception();
  }
  FInterpreter.reset();
  FCompiler.reset();
  FProgram.reset();
  FMachine.reset();
  FCatalog.reset();
  FServices.reset();
  if (failure) std::rethrow_exception(failure);
}

std::int16_t TVuvLocalSession::OpenDb() {
  // The location is made absolute once, here: every table, lock file and log below takes its
  // path from it, and the current folder may change while the database is open.
  String location = FCatalog->Location();
  if (!location.empty()) location = ExpandFileName(location);
  if (!location.empty() && IsExistingFile(location) && ZazCompoundFileIntf::IsCompoundFile(location))
    return OpenSingleFileDb(location);
  if (!location.empty() && IsExistingFile(location)) {
    // A directory database may be named by its control file.
    location = ExtractDirectory(location);
  } else if (!location.empty() && !IsExistingDirectory(location)) {
    if (!ExtractFileExt(ExtractFileName(location)).empty())
      return FServices->SetLastError(engine::errFileNotFoundOrAccessDenied, {location});
    // A name without extension that is nothing yet names a single-file database.
    return OpenSingleFileDb(location + u".tdbd");
  }
  if (location.empty()) location = GetCurrentDir();
  while (location.size() > 1 && location.back() == u'/') location.pop_back();
  FCatalog->SetLocation(location);
  const String base = location == u"/" ? location : location + u"/";
  ZazFileSystem* os = GetPageManager()->GetFileSystem(location);
  if (!os) {
    auto made = std::make_unique<ZazOSFileSystem>();
    made->SetBaseDirectory(base);
    GetPageManager()->AddFileSystem(location, std::move(made));
    os = GetPageManager()->GetFileSystem(location);
  }
  FServices->SetOSFileSystem(os);
  auto data = std::make_unique<ZazOSFileSystem>();
  data->SetBaseDirectory(base);
  auto locks = std::make_unique<ZazOSFileSystem>();
  locks->SetBaseDirectory(base);
  FServices->SetDatabaseType(dbtDbDirectory);
  FServices->SetDataFileSystem(std::move(data));
  FServices->SetLockFileSystem(std::move(locks));
  tables::ensureControlFile(location);  // a folder that cannot take it still opens
  const storage::QueryLanguages& q = storage::queryLanguages();
  if (q.createDbEnvironment && q.builtInLibrary)
    FDbEnvironment = storage::createTplDbEnvironment(GetBuiltInLibrary(), FCatalog.get());
  if (q.createContext && q.builtInLibrary)
    FDbContext = storage::createTplContext(GetBuiltInLibrary(), FCatalog->AccessorSet());
  FCatalog->Open();
  return 0;
}

std::int16_t TVuvLocalSession::OpenSingleFileDb(const String& Name) {
  // The tables live in the container; their lock files stay operating-system files beside it.
  // The container is opened once per process and registered with the page manager under its
  // full path (so that two spellings of one container meet): every session of the process on
  // it shares that file system, and so the page cache's storages of its files.
  const String Location = ExpandFileName(Name);
  const String folder = ExtractDirectory(Location);
  const String base = folder == u"/" ? folder : folder + u"/";
  TVuvPageManager* manager = GetPageManager();
  ZazFileSystem* registered = manager->GetFileSystem(Location);
  std::unique_ptr<ZazCompoundFileIntf> own;
  bool inherited = false;
  if (registered) {
    auto* container = dynamic_cast<ZazCompoundFileIntf*>(registered);
    if (container && container->Impl() && container->Impl()->FProcessId != ::getpid()) {
      // Registered by the process this one was forked from: that object is not ours to use,
      // so this session opens the container on its own.
      manager->ReleaseFileSystem(registered);
      registered = nullptr;
      inherited = true;
      own = std::make_unique<ZazCompoundFileIntf>(Location);
    } else if (FCatalog->Exclusive() || (container && container->Exclusive())) {
      // Exclusive use of a container another session of the process has open, or a share of
      // one that session holds exclusively, is refused.
      manager->ReleaseFileSystem(registered);
      return FServices->SetLastError(engine::errFileInUse, {Location});
    }
  } else {
    own = std::make_unique<ZazCompoundFileIntf>(Location);
  }
  if (own) {
    own->SetReadOnly(FCatalog->ReadOnly());
    own->SetExclusive(FCatalog->Exclusive());
    try {
      own->Open();
    } catch (const Exception&) {
      return FServices->SetLastError(engine::errFileNotFoundOrAccessDenied, {Location});
    }
  }
  FCatalog->SetLocation(Location);
  ZazFileSystem* os = manager->GetFileSystem(folder);
  if (!os) {
    auto made = std::make_unique<ZazOSFileSystem>();
    made->SetBaseDirectory(base);
    manager->AddFileSystem(folder, std::move(made));
    os = manager->GetFileSystem(folder);
  }
  FServices->SetOSFileSystem(os);
  if (own && !inherited) {
    // Should a session of another thread have registered the container meanwhile, this
    // one's interface is dropped and that one shared.
    manager->AddFileSystem(Location, std::move(own));
    registered = manager->GetFileSystem(Location);
  }
  auto locks = std::make_unique<ZazOSFileSystem>();
  locks->SetBaseDirectory(base);
  FServices->SetDatabaseType(dbtSingleFile);
  if (registered)
    FServices->SetSharedDataFileSystem(registered);
  else
    FServices->SetDataFileSystem(std::move(own));
  FServices->SetLockFileSystem(std::move(locks));
  const storage::QueryLanguages& q = storage::queryLanguages();
  if (q.createDbEnvironment && q.builtInLibrary)
    FDbEnvironment = storage::createTplDbEnvironment(GetBuiltInLibrary(), FCatalog.get());
  if (q.createContext && q.builtInLibrary)
    FDbContext = storage::createTplContext(GetBuiltInLibrary(), FCatalog->AccessorSet());
  FCatalog->Open();
  return 0;
}

void TVuvLocalSession::CloseServices() {
  if (!FServices) return;
  // A container whose last session leaves is closed (its tiles committed); a failure there
  // is raised once everything else of the session is released too.
  std::exception_ptr failure;
  if (ZazFileSystem* data = FServices->DataFileSystem()) {
    const bool shared = !FServices->OwnsDataFileSystem() && FServices->DatabaseType() == dbtSingleFile;
    try {
      if (shared) {
        FServices->SetSharedDataFileSystem(nullptr);
        GetPageManager()->ReleaseFileSystem(data);
      } else {
        data->Close();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    FServices->SetDataFileSystem(nullptr);
  }
  if (ZazFileSystem* locks = FServices->LockFileSystem()) locks->Close();
  FServices->SetLockFileSystem(nullptr);
  if (ZazFileSystem* os = FServices->OSFileSystem()) {
    GetPageManager()->ReleaseFileSystem(os);
    FServices->SetOSFileSystem(nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

std::int16_t TVuvLocalSession::CloseDb() {
  FDbContext.reset();
  FDbEnvironment.reset();
  if (FCatalog) FCatalog->Close();
  CloseServices();
  return 0;
}

std::int16_t TVuvLocalSession::CreateDatabase(TVuvDatabaseType DatabaseType, const String& DatabaseName,
                                              TVuvManagementLevel ManagementLevel,
                                              TVuvEncryptionMethod EncryptionMethod, const String& Key) {
  if (GetIsOpen()) throw Exception(u"Session must not be open to create a new database.");
  String name = DatabaseName;
  std::int16_t result = 0;
  if (DatabaseType == dbtSingleFile) {
    for (auto& c : name)
      if (c == u'\\') c = u'/';
    if (ExtractFileExt(ExtractFileName(name)).empty()) name += u".tdbd";
    result = tables::createContainer(name);
  } else {
    result = tables::createDatabaseFolder(name);
  }
  if (result != 0 || ManagementLevel != tmlManaged) return result;
  FCatalog->SetLocation(name);
  result = OpenDb();
  if (result < 0) {
    if (DatabaseType == dbtSingleFile) os::deleteFile(name);
    return result;
  }
  TStringList made;
  result = createRegistryTable(FServices.get(), u"sys_UserTables.tdbt", 1000,
                               {{u"Name", 18, 44, 0}, {u"FileName", 18, 255, 0}, {u"Key", 18, 40, 16}},
                               EncryptionMethod, Key, made);
  if (result >= 0)
    result = createRegistryTable(FServices.get(), u"sys_UserColumns.tdbt", 10000,
                                 {{u"Table", 18, 44, 0},
                                  {u"Name", 18, 40, 0},
                                  {u"DataType", 2, 0, 0},
                                  {u"Param", 16, 0, 0},
                                  {u"SelectOfLink", 18, 128, 0},
                                  {u"RangeOrFormula", 18, 128, 0},
                                  {u"Default", 18, 128, 0}},
                                 EncryptionMethod, Key, made);
  const String location = FCatalog->Location();
  CloseDb();
  if (result < 0) {
    // No half-made registry stays behind: the next open would take the database for managed.
    // A container was made by this call, so it goes whole; in a folder only what was made.
    const std::int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    if (DatabaseType == dbtSingleFile)
      os::deleteFile(location);
    else
      tables::deleteDatabaseFiles(location, made);
    // The recorded message comes back word for word (not formatted again as an argument).
    FServices->SetLastErrorMsgPos(code, message, 0, String());
    return result;
  }
  return 0;
}

std::int16_t TVuvLocalSession::DeleteDatabase(const String& DatabasePath, const String& Key) {
  FCatalog->SetLocation(DatabasePath);
  FCatalog->SetKey(Key);
  FCatalog->SetExclusive(true);
  FCatalog->SetReadOnly(false);
  FCatalog->SetDeepFlush(false);
  std::int16_t result = OpenDb();
  if (result < 0) return result;
  FCatalog->OpenAllTables();
  TStringList files;
  for (TVuvRltnIdx idx = ::MaxRltnIdx; idx >= MinRltnIdx; --idx) {
    auto* table = dynamic_cast<TVuvBaseTable*>(FCatalog->GetRelation(idx));
    if (table) table->GetFileNames(files);
  }
  for (TVuvRltnIdx idx = ::MaxRltnIdx; idx >= MinRltnIdx; --idx)
    if (FCatalog->GetRelation(idx)) {
      const std::int16_t r = FCatalog->CloseRelation(idx, true, true);
      if (r < 0) result = r;
    }
  const String location = FCatalog->Location();
  const bool singleFile = FServices->DatabaseType() == dbtSingleFile;
  CloseDb();
  // A single-file database goes with its container; a folder keeps what is not the database's.
  if (result >= 0 && !(singleFile ? os::deleteFile(location) : tables::deleteDatabaseFiles(location, files)))
    result = FServices->SetLastError(engine::errDeleteFailed, {location});
  return result;
}

std::unique_ptr<TVuvCalculation> TVuvLocalSession::CalculationFactory(TVuvExpressionSyntax Kind,
                                                                      const String& Source) {
  if (Kind == tesRezivUZ)
    return storage::createTplCalculation(Source, FInterpreter.get(), FCompiler.get(), FDbContext.get(),
                                      FDbEnvironment.get());
  if (Kind == tesVudavIRA) return storage::createSqlCalculation(Source, FDbContext.get(), FDbEnvironment.get());
  return nullptr;
}

std::unique_ptr<TVuvCondition> TVuvLocalSession::ConditionFactory(TVuvExpressionSyntax Kind, const String& Source) {
  if (Kind == tesRezivUZ)
    return storage::createTplCondition(Source, FInterpreter.get(), FCompiler.get(), FDbContext.get(),
                                    FDbEnvironment.get());
  if (Kind == tesVudavIRA) return storage::createSqlCondition(Source, FDbContext.get(), FDbEnvironment.get());
  return nullptr;
}

void TVuvLocalSession::CompileProgram(TTplUnitList& UnitList, const String& SearchPath, const String&) {
  if (!FProgram) raiseMissing(u"the procedural language's program");
  if (!FCompiler) raiseMissing(u"the procedural language's compiler");
  if (!FDbEnvironment) raiseMissing(u"the procedural language's symbol environment");
  storage::clearTplProgram(FProgram.get());
  storage::setTplAvailableRelations(FDbEnvironment.get(), FCatalog->LegalFiles());
  storage::compileTplUnits(FCompiler.get(), UnitList, SearchPath, FDbEnvironment.get(), FProgram.get());
}

bool TVuvLocalSession::UserBreak() { return CtrlU || tables::userBreakRequested(); }

TVuvLocalSession* GetLocalSession(std::int16_t SessHdl) {
  TVuvSession* session = GetSessionOfHdl(SessHdl);
  if (!session) return nullptr;
  auto* local = dynamic_cast<TVuvLocalSession*>(session);
  if (!local) throw Exception(u"Invalid class typecast");
  return local;
}
