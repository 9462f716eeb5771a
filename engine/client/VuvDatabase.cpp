// The database component: one session of the flat interface with its settings, the tables
// it opens for its datasets, the database-wide operations, and the process-wide list by
// which datasets find their database by name.

#include <algorithm>
#include <mutex>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvQuery.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"

namespace client {

namespace {

// ---- The process-wide list -----------------------------------------------------------------------

// Guards the list's existence and the start-up count (the list's own lock guards its items).
std::mutex gListGuard;
// Made by whichever comes first, InitializeDatabaseList or the first component, and deleted once
// neither needs it. Null in between, so users of DatabaseList must expect null.
TVuvDatabaseList* gList = nullptr;
// InitializeDatabaseList calls not yet matched by FinalizeDatabaseList. While it is above zero, an
// empty list stays alive.
int gStartCount = 0;

// Frees the list when nobody started it and no component is left in it. Called under the guard.
void freeListIfUnused() {
  // Both removal of a component and finalization call this, because either may be the last to let
  // go of the list.
  if (gList != nullptr && gStartCount == 0 && gList->Count() == 0) {
    delete gList;
    gList = nullptr;
  }
}

void addToList(TVuvDatabase* Database) {
  std::lock_guard<std::mutex> g(gListGuard);
  // A component may be constructed before InitializeDatabaseList has run, so the list is made on
  // demand.
  if (gList == nullptr) gList = new TVuvDatabaseList();
  // The components belong to their owners; the list only refers to them and must not delete them.
  gList->SetOwnsObjects(false);
  gList->Add(Database);
}

void removeFromList(TVuvDatabase* Database) {
  std::lock_guard<std::mutex> g(gListGuard);
  if (gList == nullptr) return;
  // Extract takes the entry out without deleting it. The component is already inside its
  // destructor here, so a second delete would be fatal.
  gList->Extract(Database);
  freeListIfUnused();
}

// Holds the list's lock for a walk; no list, no walk.
class ListWalk {
 public:
  ListWalk() : FList(DatabaseList()) {
    if (FList != nullptr) FList->Acquire();
  }
  ~ListWalk() {
    if (FList != nullptr) FList->Release();
  }
  // A copy would release the list's lock a second time in its destructor.
  ListWalk(const ListWalk&) = delete;
  ListWalk& operator=(const ListWalk&) = delete;
  // Answers 0 without a list, which keeps loops bounded by Count from reaching Item; Item itself
  // does not test for null.
  int Count() const { return FList != nullptr ? FList->Count() : 0; }
  TVuvDatabase* Item(int Index) const { return FList->GetItem(Index); }

 private:
  TVuvDatabaseList* FList;
};

// Longest password, in characters, that SessionPasswordCallback hands to the engine; a smaller
// engine buffer lowers it further.
constexpr std::int32_t kKeyLength = 80;
// Text length GetTableNames makes room for on its first try; a longer answer costs a second call.
constexpr std::int32_t kTableNamesLength = 4095;
const char16_t* const kDisconnected = u"Cannot perform this action on a disconnected database";

String withoutTrailingSeparator(const String& Value) {
  // Takes off one separator at most, and the size test keeps a lone "/" from becoming empty:
  // "data/" gives "data", "/" stays "/".
  if (Value.size() > 1 && (Value.back() == u'\\' || Value.back() == u'/')) return Value.substr(0, Value.size() - 1);
  return Value;
}

// The folder part of a table name, its separator included ("" for a bare name).
String directoryOf(const String& TableName) {
  // Either slash counts, and the last one decides: "sub/orders" gives "sub/". InternalOpenTable
  // puts the result in front of linked table names.
  const std::size_t slash = TableName.find_last_of(u"/\\");
  return slash == String::npos ? String() : TableName.substr(0, slash + 1);
}

// ---- Tables opened together ------------------------------------------------------------------------

// A link column (10) or a relation column (12): the field types whose descriptions name the
// table they lead to.
bool isLinkFieldType(std::int16_t FldType) { return FldType == 10 || FldType == 12; }

// The table names the link and relation columns of an open relation of a session of this
// process lead to, in column order, as the columns' field descriptions give them (the same
// descriptions a cursor on the relation gives, taken from the relation itself); false, with
// nothing added, for a relation handle of a remote session or one that names no relation.
bool localLinkTargets(std::int16_t RltnHdl, std::vector<String>& Targets) {
  if (flat::ClassifyRltnHdl(RltnHdl) != flat::THandleKind::Local) return false;
  TVuvLocalSession* session = GetLocalSession(TRelationList::GetSessionHandle(RltnHdl));
  if (session == nullptr || session->Catalog() == nullptr) return false;
  TVuvRelation* relation = session->Catalog()->GetRelation(TRelationList::GetRltnIdx(RltnHdl));
  // Up to here every failure leaves Targets untouched, so the caller can fall back to a probe
  // cursor and fill the same vector.
  if (relation == nullptr) return false;
  const std::int16_t n = relation->ColumnCount();
  // Columns are numbered from 1, so the last one is n itself.
  for (std::int16_t f = 1; f <= n; ++f) {
    TVuvColumnDef* column = relation->GetColumnDef(f);
    // Only a link or relation column's description names a table (its field type is its
    // column type); the others need not be described. Describing a column clears its
    // transient option 2, as it is cleared here for the ones not described.
    if (!isLinkFieldType(column->ColumnType())) {
      column->Options &= ~std::uint32_t(0x02);
      continue;
    }
    TVuvFieldSpec spec{};
    relation->GetFieldSpec(f, spec);
    if (isLinkFieldType(spec.FldType)) Targets.push_back(spec.SelectOrLink);
  }
  return true;
}

}  // namespace

TVuvDatabaseList* DatabaseList() {
  std::lock_guard<std::mutex> g(gListGuard);
  return gList;
}

void InitializeDatabaseList() {
  std::lock_guard<std::mutex> g(gListGuard);
  // Every call counts, but only the first may build the list, and only if an early component has
  // not built it already.
  if (gStartCount++ == 0 && gList == nullptr) {
    gList = new TVuvDatabaseList();
    gList->SetOwnsObjects(false);
  }
}

void FinalizeDatabaseList() {
  std::lock_guard<std::mutex> g(gListGuard);
  // A surplus call stops at zero. A negative count would never equal zero in freeListIfUnused, and
  // the list would then outlive its last component.
  if (gStartCount > 0) --gStartCount;
  freeListIfUnused();
}

// ---- Table definitions -----------------------------------------------------------------------------

void TVuvBaseTableDef::SetUseEditLocks(bool Value) {
  if (Value == FUseEditLocks) return;
  FUseEditLocks = Value;
  // While connected the change goes to the open table at once; otherwise it is only stored, and
  // DoConnect applies it after opening the table.
  auto* defs = dynamic_cast<TVuvBaseTableDefs*>(Collection());
  if (defs != nullptr && defs->Database() != nullptr && defs->Database()->Connected())
    defs->Database()->SetTableEditLocks(Name(), Value);
}

void TVuvBaseTableDef::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TVuvBaseTableDef*>(Source)) {
    SetName(other->Name());
    FUseEditLocks = other->FUseEditLocks;
    return;
  }
  TNamedItem::Assign(Source);
}

TVuvBaseTableDefs::TVuvBaseTableDefs(TVuvDatabase* ADatabase)
    : TOwnedCollection(ADatabase,
                       [](TCollection* C) -> std::unique_ptr<TCollectionItem> {
                         return std::make_unique<TVuvBaseTableDef>(C);
                       }),
      FDatabase(ADatabase) {}

TVuvBaseTableDef* TVuvBaseTableDefs::AddTableDef(const String& Name) {
  // The cast holds because the factory given to the collection's constructor makes nothing but
  // TVuvBaseTableDef items.
  auto* def = static_cast<TVuvBaseTableDef*>(Add());
  def->SetName(Name);
  return def;
}

// Compares without regard to case and returns the first match, or -1. AddTableDef does not refuse
// a name already present, so of two equal names only the earlier is found.
int TVuvBaseTableDefs::IndexOf(const String& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(Items(i)->Name(), Name)) return i;
  return -1;
}

TVuvBaseTableDef* TVuvBaseTableDefs::Find(const String& Name) const {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : Items(i);
}

// ---- Life ------------------------------------------------------------------------------------------------

TVuvDatabase::TVuvDatabase(TComponent* AOwner)
    : TCustomConnection(AOwner), FTableDefs(std::make_unique<TVuvBaseTableDefs>(this)) {
  // From here on other databases' name checks and the engine's callbacks can find this component;
  // the destructor takes it out again.
  addToList(this);
}

TVuvDatabase::~TVuvDatabase() {
  Destroying();
  try {
    if (Connected()) DoDisconnect();
  } catch (...) {
    // A database going away cannot report that its session would not close.
  }
  // Datasets that are still attached lose their pointer back, so that none reaches a destroyed
  // database later. The loop runs over a copy, independent of FAttached itself.
  for (TVuvDataSet* ds : std::vector<TVuvDataSet*>(FAttached)) ds->FDatabase = nullptr;
  FAttached.clear();
  // Comes after the disconnect, so a callback the engine makes while the session closes can still
  // find the component in the list.
  removeFromList(this);
}

void TVuvDatabase::SetName(const String& NewName) {
  TCustomConnection::SetName(NewName);
  // The component's name serves as the database name only while none is set; later renames leave
  // the database name alone.
  if (FDatabaseName.empty()) FDatabaseName = NewName;
}

void TVuvDatabase::Loaded() {
  TCustomConnection::Loaded();
  // Names are handed out once loading is complete, when the datasets streamed in beside this
  // component exist to receive them.
  if (FAutoDatabaseName) UpdateDataSetNames();
}

void TVuvDatabase::checkConnected() {
  if (!Connected()) DatabaseError(kDisconnected);
}

// ---- Property setters --------------------------------------------------------------------------------

void TVuvDatabase::SetDatabaseName(const String& Value) {
  if (Connected()) DatabaseError(u"Cannot change the database name when connected");
  FDatabaseName = Value;
  // With automatic names the given value is only the stem: with number 2, "Main" becomes "Main_2"
  // and is passed on to the owner's datasets.
  if (FAutoDatabaseName) MakeUniqueDatabaseName();
}

void TVuvDatabase::SetLocation(const String& Value) {
  if (Connected()) DatabaseError(u"Cannot change location while database is open");
  FLocation = withoutTrailingSeparator(Value);
}

void TVuvDatabase::SetPrivateDir(const String& Value) {
  // DoConnect hands the directory to the session once, among the network parameters, so a change
  // on an open connection would have no effect.
  if (Connected()) DatabaseError(u"Cannot change private directory while database is open");
  FPrivateDir = Value;
}

void TVuvDatabase::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  // Exclusive use is an attribute passed when the database is opened, so the connection has to be
  // closed for the new value to count at the next one.
  Close();
  FExclusive = Value;
}

void TVuvDatabase::SetReadOnly(bool Value) {
  Close();
  FReadOnly = Value;
}

void TVuvDatabase::SetSharedReadOnly(bool Value) {
  if (Value == FSharedReadOnly) return;
  Close();
  FSharedReadOnly = Value;
}

// Decides what CreateDatabase makes. On connecting, DoConnect overwrites it with the type the
// engine actually finds.
void TVuvDatabase::SetDatabaseType(TVuvDatabaseType Value) {
  if (Value == FDatabaseType) return;
  Close();
  FDatabaseType = Value;
}

// The engine takes these four settings in one call, so changing one sends them all. While
// disconnected nothing is sent; DoConnect passes the stored values on.
void TVuvDatabase::applySettings() {
  if (Connected())
    CheckEngineResult(VuvSessSetSettings(FSessionHdl, FCaseSensitive, FCaretSwitch, FAutoCreateIndexes,
                                         FLockingTimeout),
                      FSessionHdl, u"Setting session properties");
}

void TVuvDatabase::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  applySettings();
}

void TVuvDatabase::SetCaretSwitch(bool Value) {
  if (Value == FCaretSwitch) return;
  FCaretSwitch = Value;
  applySettings();
}

void TVuvDatabase::SetAutoCreateIndexes(bool Value) {
  if (Value == FAutoCreateIndexes) return;
  FAutoCreateIndexes = Value;
  applySettings();
}

// The engine call takes both sizes together, so this setter and SetBlobBlockSize each resend the
// other's stored value. While disconnected the value waits for DoConnect.
void TVuvDatabase::SetIndexPageSize(std::int32_t Value) {
  FIndexPageSize = Value;
  if (Connected())
    CheckEngineResult(VuvSessSetSystemSettings(FSessionHdl, FIndexPageSize, FBlobBlockSize), FSessionHdl,
                      u"Setting session properties");
}

void TVuvDatabase::SetBlobBlockSize(std::int32_t Value) {
  FBlobBlockSize = Value;
  if (Connected())
    CheckEngineResult(VuvSessSetSystemSettings(FSessionHdl, FIndexPageSize, FBlobBlockSize), FSessionHdl,
                      u"Setting session properties");
}

// Stored at full width but narrowed to 16 bits for the engine, here and in DoConnect.
void TVuvDatabase::SetLogLevel(std::int32_t Value) {
  FLogLevel = Value;
  if (Connected())
    CheckEngineResult(VuvSessSetLogLevel(FSessionHdl, static_cast<std::int16_t>(Value)), FSessionHdl,
                      u"Setting session properties");
}

// ---- Automatic names ---------------------------------------------------------------------------------

void TVuvDatabase::SetAutoDatabaseName(bool Value) {
  if (Value == FAutoDatabaseName) return;
  // Switching off keeps the last generated name; the suffix is not removed.
  if (!Value) {
    FAutoDatabaseName = false;
    return;
  }
  if (Connected()) DatabaseError(u"Cannot change the database name when connected");
  // UpdateDataSetNames gives this database's name to every dataset of the owner. A second database
  // on the same owner would lose its datasets to this one, so that case is refused.
  if (Owner() != nullptr)
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
      TComponent* c = Owner()->Components(i);
      if (c != this && dynamic_cast<TVuvDatabase*>(c) != nullptr)
        DatabaseError(u"Cannot enable AutoSessionName property with more than one session on a form or data-module");
    }
  FSessionNumber = 0;
  {
    // The number becomes one more than the highest among the other databases: with others at 0 and
    // 3 it ends at 4, and with no others it stays 0. The inner block releases the list's lock
    // before the datasets are renamed.
    ListWalk walk;
    for (int i = 0; i < walk.Count(); ++i) {
      TVuvDatabase* other = walk.Item(i);
      if (other != this && other->FSessionNumber >= FSessionNumber) FSessionNumber = other->FSessionNumber + 1;
    }
  }
  MakeUniqueDatabaseName();
  FAutoDatabaseName = true;
}

void TVuvDatabase::MakeUniqueDatabaseName() {
  // Writes the field directly, since SetDatabaseName would call back here when automatic names are
  // on. The suffix is added to the current name, so a second call on "Main_0" would give
  // "Main_0_0"; callers run it once per new stem.
  FDatabaseName = Format(u"%s_%d", {FDatabaseName, FSessionNumber});
  UpdateDataSetNames();
}

void TVuvDatabase::UpdateDataSetNames() {
  // Datasets are found as siblings under the same owner; without an owner there are none to
  // rename.
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i)
    if (auto* ds = dynamic_cast<TVuvDataSet*>(Owner()->Components(i)))
      if (!AnsiSameText(ds->DatabaseName(), FDatabaseName)) ds->SetDatabaseName(FDatabaseName);
}

// ---- Connecting ----------------------------------------------------------------------------------------

void TVuvDatabase::DoConnect() {
  TCustomConnection::DoConnect();
  {
    // The block ends the walk, and with it the list's lock, before the slower work of opening a
    // session begins.
    ListWalk walk;
    for (int i = 0; i < walk.Count(); ++i) {
      TVuvDatabase* other = walk.Item(i);
      // Only connected databases clash: several may carry the same name as long as one at a time
      // is open. The comparison is exact, case included.
      if (other != this && other->FDatabaseName == FDatabaseName && other->Connected())
        DatabaseErrorFmt(u"Duplicate database name: \"%s\"", {Name()});
    }
  }
  const std::int16_t session = VuvCreateSession(FLocation.c_str());
  // A session that could not be made leaves the component without one: a negative answer is
  // never kept as the handle that later calls would use.
  if (session <= 0) RaiseEngineErrorFmt(-1, u"Connecting to database \"%s\"", {FLocation}, session);
  FSessionHdl = session;
  try {
    // The session's defaults are read first and written back with a few fields replaced, so the
    // fields not touched here keep the engine's values.
    TVuvNetParams params{};
    CheckEngineResult(VuvSessGetDefaultNetParams(FSessionHdl, params), FSessionHdl, u"Connecting to database \"%s\"",
                      {FLocation});
    params.NetDirs[0] = 0;
    flat::CopyText(FPrivateDir, params.PrivateDir, 255);
    flat::CopyText(FConnectionName, params.StationName, 40);
    FConnectionId = params.StationNo;
    // Zero means the session's default, which is then stored in the property. Later connections
    // therefore send that value explicitly.
    if (FServerTimeout != 0)
      params.ServerTimeout = FServerTimeout;
    else
      FServerTimeout = params.ServerTimeout;
    CheckEngineResult(VuvSessSetNetParams(FSessionHdl, params), FSessionHdl, u"Connecting to database \"%s\"",
                      {FLocation});
    // Installed before the database is opened, so that password requests from then on reach
    // OnPassword. The callback finds this component through FSessionHdl, which is why the handle
    // is stored first.
    VuvSessSetPasswordCallback(FSessionHdl, &TVuvDatabase::SessionPasswordCallback);
    VuvSessSetSystemSettings(FSessionHdl, FIndexPageSize, FBlobBlockSize);
    // Each setting is one bit: read-only with secure flushing gives 1 | 4 = 5.
    std::int16_t attributes = 0;
    if (FReadOnly) attributes |= 1;
    if (FExclusive) attributes |= 2;
    if (FFlushMode == tfmSecure) attributes |= 4;
    if (FSharedReadOnly) attributes |= 8;
    std::int16_t r =
        VuvSessOpenDb(FSessionHdl, FLocation.c_str(), FUserName.c_str(), FPassword.c_str(), FCacheSize, attributes);
    // A shared, writable open that finds no database is tried once more as read-only and
    // exclusive, so attributes of 4 become 7. If that works, both properties are switched on and
    // stay on after disconnecting. If it fails, the second error is the one reported.
    if (r == flat::errDatabaseNotFound && !FReadOnly && !FExclusive) {
      const std::int16_t again = VuvSessOpenDb(FSessionHdl, FLocation.c_str(), FUserName.c_str(), FPassword.c_str(),
                                               FCacheSize, static_cast<std::int16_t>(attributes | 3));
      if (again == 0) {
        FReadOnly = true;
        FExclusive = true;
      }
      r = again;
    }
    if (r != 0) RaiseEngineErrorFmt(FSessionHdl, u"Opening database \"%s\"", {FLocation}, r);
  } catch (...) {
    // A failed open must leave neither a session in the engine nor a stale handle in the
    // component, which later calls would take for a live one.
    VuvSessDelete(FSessionHdl);
    FSessionHdl = 0;
    throw;
  }
  TVuvDatabaseInfo info{};
  // If the engine gives no answer, the two properties keep their previous values and connecting
  // goes on.
  if (VuvSessGetDbInfo(FSessionHdl, info) == 0) {
    FManagementLevel = static_cast<TVuvManagementLevel>(info.ManagementLevel & 0xFF);
    FEncryptionMethod = static_cast<TVuvEncryptionMethod>(info.EncryptionMethod & 0xFF);
  }
  VuvSessSetSettings(FSessionHdl, FCaseSensitive, FCaretSwitch, FAutoCreateIndexes, FLockingTimeout);
  VuvSessSetLogLevel(FSessionHdl, static_cast<std::int16_t>(FLogLevel));
  FDatabaseType = VuvSessIsSingleFile(FSessionHdl) == 1 ? dbtSingleFile : dbtDirectory;
  // The defined tables are opened with all four rights, which CalcOpenRights turns into 0xF8FF,
  // plus 0x100 for an exclusive database and 0x200 for secure flushing.
  TVuvAccessRights all;
  all.Include(tarAppend);
  all.Include(tarEdit);
  all.Include(tarDelete);
  all.Include(tarIndex);
  for (int i = 0; i < FTableDefs->Count(); ++i) {
    TVuvBaseTableDef* def = FTableDefs->Items(i);
    InternalOpenTable(def->Name(), String(), false, CalcOpenRights(false, all, tfmDefault));
    // Edit locks are set on the open relation, looked up by name, so this has to follow the
    // opening.
    SetTableEditLocks(def->Name(), def->UseEditLocks());
  }
}

void TVuvDatabase::DoDisconnect() {
  // Datasets go first because their cursors live in the session. The order after that is queries,
  // database, session, each step needing the session handle to be still valid.
  CloseDataSets();
  if (FSessionHdl > 0) {
    // Closing the session deletes its statements; prepared queries let go of theirs first.
    UnprepareQueriesOf(FSessionHdl);
    VuvSessCloseDb(FSessionHdl);
    VuvSessDelete(FSessionHdl);
  }
  FSessionHdl = 0;
  TCustomConnection::DoDisconnect();
}

void TVuvDatabase::RegisterClient(TObject* Client, TConnectChangeEvent Event) {
  TCustomConnection::RegisterClient(Client, std::move(Event));
}

void TVuvDatabase::UnRegisterClient(TObject* Client) {
  TCustomConnection::UnRegisterClient(Client);
  // An automatic database lives as long as its datasets do.
  if (FAutomatic && DataSetCount() == 0) delete this;
}

void TVuvDatabase::CloseDataSets() {
  // Closing a dataset may detach it, or others, and shorten the list. Walking backwards and
  // testing the index again keeps each access in range.
  for (int i = DataSetCount() - 1; i >= 0; --i)
    if (i < DataSetCount()) DataSets(i)->Close();
}

// ---- Tables ----------------------------------------------------------------------------------------------

std::uint16_t TVuvDatabase::CalcOpenRights(bool AExclusive, const TVuvAccessRights& AccessRights,
                                           TVuvFlushMode AFlushMode) const {
  // The base bits are set in every result; the arguments only add to them. Append and edit alone
  // give 0xF8F0 | 1 | 2 = 0xF8F3.
  std::uint16_t rights = 0xF8F0;
  if (AccessRights.Contains(tarAppend)) rights |= 1;
  if (AccessRights.Contains(tarEdit)) rights |= 2;
  if (AccessRights.Contains(tarDelete)) rights |= 4;
  if (AccessRights.Contains(tarIndex)) rights |= 8;
  if (AExclusive || FExclusive) rights |= 0x100;
  // tfmDefault defers to the database's own flush mode; another explicit mode overrides it, even
  // when the database is set to secure.
  if (AFlushMode == tfmSecure || (AFlushMode == tfmDefault && FFlushMode == tfmSecure)) rights |= 0x200;
  return rights;
}

std::int16_t TVuvDatabase::InternalOpenTable(const String& TableName, const String& Key, bool Force,
                                             std::uint16_t Rights) {
  // A table that is already open is reused as it is: Key, Force and Rights then have no effect,
  // and its linked tables are not visited again.
  std::int16_t r = VuvSessFindRltnHdl(FSessionHdl, TableName.c_str());
  if (r <= 0) {
    String key = Key;
    for (;;) {
      r = VuvSessOpenTable(FSessionHdl, TableName.c_str(), key.c_str(), Rights, true, Force);
      // Tables kept open without need are closed to free memory, then one more attempt is made.
      // Its result is final, whatever it is.
      if (r == flat::errOutOfMemory) {
        CloseCachedTables();
        r = VuvSessOpenTable(FSessionHdl, TableName.c_str(), key.c_str(), Rights, true, Force);
        break;
      }
      // A wrong password asks OnPassword, starting from an empty key each time, until the table
      // opens, another error appears or the handler declines. Without a handler retry stays false
      // and the error goes back to the caller.
      if (r != flat::errWrongPassword) break;
      key.clear();
      bool retry = false;
      if (OnPassword) OnPassword(this, TableName, key, retry);
      if (!retry) break;
    }
    if (r <= 0) return r;
    // The tables its link and relation columns lead to are opened with it. A relation of a
    // session of this process gives its columns' descriptions itself; one of a remote
    // session through a cursor made for the purpose.
    std::vector<String> targets;
    if (!localLinkTargets(r, targets)) {
      const std::int16_t probe = VuvTableCreate(r, u"CheckRelationOpen_Temp");
      // If no probe cursor can be made, no targets are collected and the table still counts as
      // opened. A field whose description cannot be read is skipped in the same way.
      if (probe > 0) {
        const std::int16_t n = VuvTableGetNumFields(probe);
        for (std::int16_t f = 1; f <= n; ++f) {
          TVuvFieldSpec spec{};
          if (VuvTableGetFieldSpec(probe, f, spec) < 0) continue;
          if (isLinkFieldType(spec.FldType)) targets.push_back(spec.SelectOrLink);
        }
        VuvTableDelete(probe);
      }
    }
    // Linked names are taken relative to the folder of the table that holds the link: "sub/orders"
    // with a link to "customers" opens "sub/customers".
    const String dir = directoryOf(TableName);
    for (const String& target : targets) {
      if (target.empty()) continue;
      const String linked = dir + target;
      // The lookup also ends circular links: when two tables lead to each other, the first is
      // already open by the time the second refers back to it. A linked table that fails to open
      // does not change r, and the key passed on is the caller's, not one entered through
      // OnPassword.
      if (VuvSessFindRltnHdl(FSessionHdl, linked.c_str()) <= 0) InternalOpenTable(linked, Key, Force, Rights);
    }
  }
  return r;
}

std::int16_t TVuvDatabase::OpenTable(const String& TableName, const String& Key, bool AExclusive,
                                     const TVuvAccessRights& AccessRights, TVuvFlushMode AFlushMode) {
  checkConnected();
  const std::int16_t r = InternalOpenTable(TableName, Key, false, CalcOpenRights(AExclusive, AccessRights, AFlushMode));
  if (r < 0) RaiseEngineErrorFmt(FSessionHdl, u"Opening table \"%s\"", {TableName}, r);
  return r;
}

void TVuvDatabase::SetTableEditLocks(const String& TableName, bool UseEditLocks) {
  checkConnected();
  const std::int16_t rltn = VuvSessFindRltnHdl(FSessionHdl, TableName.c_str());
  CheckEngineResult(rltn, FSessionHdl, u"Setting table properties");
  VuvRltnActivateEditLocks(rltn, UseEditLocks);
}

void TVuvDatabase::AddTable(const String& TableName) {
  CheckEngineResult(VuvSessAddTable(FSessionHdl, TableName.c_str()), FSessionHdl, u"Adding table");
}

void TVuvDatabase::RemoveTable(const String& TableName) {
  CheckEngineResult(VuvSessRemoveTable(FSessionHdl, TableName.c_str()), FSessionHdl, u"Removing table");
}

void TVuvDatabase::CloseCachedTables() {
  checkConnected();
  CheckEngineResult(VuvSessCloseUnneededTables(FSessionHdl), FSessionHdl, u"Closing tables");
}

void TVuvDatabase::RefreshDataSets() {
  checkConnected();
  VuvSessRegisterModifications(FSessionHdl);
  for (int i = 0; i < DataSetCount(); ++i) {
    auto* ds = dynamic_cast<TVuvDataSet*>(DataSets(i));
    // Only browsing datasets are refreshed, since a resync during an edit or insert would disturb
    // the record being worked on.
    if (ds == nullptr || !ds->Active() || ds->State() != dsBrowse) continue;
    // Only a positive answer moves the dataset to the cursor's position and rereads its rows; on
    // zero or an error it stays as it is.
    if (VuvTableRefresh(ds->Handle(), true) > 0) {
      ds->UpdateCursorPos();
      ds->Resync(TResyncMode());
    }
  }
}

void TVuvDatabase::GetTableNames(TStringList& List, bool SystemTables) {
  List.Clear();
  // A request for system tables yields an empty list without connecting.
  if (SystemTables) return;
  const bool wasConnected = Connected();
  // A closed database is opened just for this call. Both the normal path and the catch block close
  // it again, so the caller finds the connection as it left it.
  if (!wasConnected) DoConnect();
  String text;
  try {
    // One character more than the length told to the engine, for the terminator.
    std::vector<char16_t> buffer(kTableNamesLength + 1);
    std::int32_t length = VuvSessGetTableNames(FSessionHdl, buffer.data(), kTableNamesLength);
    CheckEngineResult(length, FSessionHdl, u"Getting table names");
    // Names that did not fit are asked for again with room for all of them.
    if (length > kTableNamesLength) {
      buffer.assign(static_cast<std::size_t>(length) + 1, 0);
      length = VuvSessGetTableNames(FSessionHdl, buffer.data(), length);
      CheckEngineResult(length, FSessionHdl, u"Getting table names");
    }
    text = buffer.data();
  } catch (...) {
    if (!wasConnected) DoDisconnect();
    throw;
  }
  if (!wasConnected) DoDisconnect();
  // The engine separates names with semicolons while SetCommaText splits at commas: "a;b" becomes
  // "a,b" and gives two entries.
  std::replace(text.begin(), text.end(), u';', u',');
  List.SetCommaText(text);
}

std::unique_ptr<TStringList> TVuvDatabase::CreateTableNameList() {
  auto list = std::make_unique<TStringList>();
  GetTableNames(*list, false);
  return list;
}

// ---- The database as a whole ---------------------------------------------------------------------------

void TVuvDatabase::withCallSession(const std::function<void()>& Work) {
  // Runs Work with a temporary session for operations that need no open database. The handle goes
  // through FSessionHdl, where Work expects it, and is cleared on both ways out. Callers must
  // first make sure that the component is disconnected, or the handle of its live session would be
  // overwritten.
  const std::int16_t session = VuvCreateSession(FLocation.c_str());
  if (session <= 0) RaiseEngineErrorFmt(session, u"Establishing session \"%s\"", {FLocation}, session);
  FSessionHdl = session;
  try {
    Work();
  } catch (...) {
    VuvSessDelete(session);
    FSessionHdl = 0;
    throw;
  }
  VuvSessDelete(session);
  FSessionHdl = 0;
}

// Takes type, management level, encryption method and password from the properties as they stand.
// An earlier connection may have replaced the first three with those of the database it opened.
void TVuvDatabase::CreateDatabase() {
  if (Connected()) DatabaseError(u"Cannot change the database name when connected");
  withCallSession([this] {
    CheckEngineResult(VuvSessCreateDatabase(FSessionHdl, static_cast<std::int16_t>(FDatabaseType), FLocation.c_str(),
                                            static_cast<std::int16_t>(FManagementLevel),
                                            static_cast<std::int16_t>(FEncryptionMethod), FPassword.c_str()),
                      FSessionHdl, u"Creating database \"%s\"", {FLocation});
  });
}

void TVuvDatabase::DeleteDatabase() {
  if (Connected()) DatabaseError(u"Cannot change the database name when connected");
  withCallSession([this] {
    CheckEngineResult(VuvSessDeleteDatabase(FSessionHdl, FLocation.c_str(), FPassword.c_str()), FSessionHdl,
                      u"Deleting database \"%s\"", {FLocation});
  });
}

void TVuvDatabase::Compress() {
  checkConnected();
  CheckEngineResult(VuvSessCompressDatabase(FSessionHdl), FSessionHdl, u"Compressing database");
}

void TVuvDatabase::Backup(const String& TargetLocation, TVuvDatabaseType ADatabaseType) {
  CheckEngineResult(VuvSessBackupDatabase(FSessionHdl, static_cast<std::int16_t>(ADatabaseType), TargetLocation.c_str()),
                    FSessionHdl, u"Backing up database %s", {FLocation});
}

void TVuvDatabase::StartTransaction() {
  checkConnected();
  CheckEngineResult(VuvSessBeginTransaction(FSessionHdl), FSessionHdl, u"Starting transaction");
}

void TVuvDatabase::Commit() {
  checkConnected();
  CheckEngineResult(VuvSessEndTransaction(FSessionHdl), FSessionHdl, u"Committing transaction");
}

void TVuvDatabase::Rollback() {
  checkConnected();
  CheckEngineResult(VuvSessCancelTransaction(FSessionHdl), FSessionHdl, u"Rolling-back transaction");
}

bool TVuvDatabase::InTransaction() {
  // A disconnected database answers false rather than raising an error, unlike the three
  // transaction calls above.
  if (!Connected()) return false;
  const std::int16_t level = VuvSessGetIsolationLevel(FSessionHdl);
  CheckEngineResult(level, FSessionHdl, u"Checking transaction state");
  return level > 0;
}

std::int32_t TVuvDatabase::Execute(const String& SQL, TParams* Params) {
  TVuvQuery query(nullptr);
  // The temporary query is tied to this database by name only, so the name must lead to this
  // component in the process-wide list.
  query.SetDatabaseName(FDatabaseName);
  query.SetSQLW(SQL);
  if (Params != nullptr)
    query.SetParams(Params);
  else
    query.Params().Clear();
  query.ExecSQL();
  return query.RowsAffected();
}

// Appends "name=text" lines without clearing the list, so descriptions of several components can
// be gathered in one.
void TVuvDatabase::GetPropertyDescriptions(TStringList* PropDescr) {
  if (PropDescr == nullptr) return;
  static const char16_t* const kLines[] = {
      u"TVuvDataBase.AutoDatabaseName=X", u"TVuvDataBase.Connected=X",
      u"TVuvDataBase.DatabaseName=Name der Datenbank", u"TVuvDataBase.Location=X",
      u"TVuvDataBase.PrivateDir=X",       u"TVuvDataBase.Exclusive=X",
      u"TVuvDataBase.ReadOnly=X",         u"TVuvDataBase.DatabaseType=X",
      u"TVuvDataBase.FlushMode=X",        u"TVuvDataBase.IndexPageSize=X",
      u"TVuvDataBase.BlobBlockSize=X",    u"TVuvDataBase.AfterConnect=X",
      u"TVuvDataBase.BeforeConnect=X",    u"TVuvDataBase.AfterDisconnect=X",
      u"TVuvDataBase.BeforeDisconnect=X", u"TVuvDataBase.OnPassword=X"};
  for (const char16_t* line : kLines) PropDescr->Add(line);
}

// ---- The engine's callbacks -------------------------------------------------------------------------------

std::int16_t TVuvDatabase::SessionPasswordCallback(std::int16_t SessHdl, const String& TableName, char16_t* KeyBuffer,
                                                   std::int32_t KeySize) {
  // The engine passes only a session handle, so the component is looked up in the process-wide
  // list. The answer is 0 when a password is supplied and 1 when there is none. The list's lock
  // stays held while the OnPassword handler runs.
  ListWalk walk;
  for (int i = 0; i < walk.Count(); ++i) {
    TVuvDatabase* db = walk.Item(i);
    if (db->FSessionHdl != SessHdl) continue;
    if (!db->OnPassword) return 1;
    String key;
    bool retry = false;
    // The sender is null here, whereas InternalOpenTable passes the database, so a handler must
    // not rely on it.
    db->OnPassword(nullptr, TableName, key, retry);
    if (!retry) return 1;
    // One place is kept for the terminator: a buffer of 41 characters takes at most 40 of the key,
    // and a large one takes 80.
    if (KeyBuffer != nullptr && KeySize > 0)
      flat::CopyText(key, KeyBuffer, std::min<std::int32_t>(kKeyLength, KeySize - 1));
    return 0;
  }
  return 1;
}

void TVuvDatabase::TableChangeCallback(std::int16_t SessHdl, std::int16_t TableHdl, std::int32_t DeletedRecordNo,
                                       std::int32_t MovedRecordNo) {
  // Finds the component by session handle, then the dataset by its cursor handle, and passes both
  // record numbers on unchanged. A change for a cursor that no dataset holds is ignored.
  ListWalk walk;
  for (int i = 0; i < walk.Count(); ++i) {
    TVuvDatabase* db = walk.Item(i);
    if (db->FSessionHdl != SessHdl) continue;
    for (int d = 0; d < db->DataSetCount(); ++d) {
      auto* ds = dynamic_cast<TVuvDataSet*>(db->DataSets(d));
      if (ds != nullptr && ds->Handle() == TableHdl) {
        ds->TableChanged(DeletedRecordNo, MovedRecordNo);
        // Leaves only the loop over this database's datasets, as a cursor handle belongs to one
        // dataset; the walk over the databases goes on.
        break;
      }
    }
  }
}

}  // namespace client
