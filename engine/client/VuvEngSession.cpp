// The session and database procedures of the flat interface: creating and deleting sessions,
// their identity and settings, opening, creating and deleting databases, transactions, the
// last error, and the tables of the open database.

#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvRemSess.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"

using namespace flat;

namespace {

// No remote session can be created in this build; a remote handle answers this.
constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;

// Runs Work on the local session of the handle: -105 for an invalid handle (and, with
// MustBeOpen, for a session without an open database), the remote answer for a remote one.
// An engine error Work raises is stored as the session's last error and answered with -100.
template <class Work>
auto withSession(std::int16_t SessHdl, bool MustBeOpen, Work&& W) -> decltype(W(std::declval<TVuvLocalSession&>())) {
  // One look-up of the handle's session answers what classifying the handle, checking that
  // its session is open and taking the local session would each look up again.
  TVuvSession* found = GetSessionOfHdl(SessHdl);
  // The checks run in a fixed order: no session at all, then a session that is not local, then one
  // without an open database. A remote handle therefore gets the remote answer even when
  // MustBeOpen is set, because its open state is not asked here.
  if (found == nullptr) return errInvalidSessionHandle;
  auto* local = dynamic_cast<TVuvLocalSession*>(found);
  if (local == nullptr) return kRemoteAnswer;
  if (MustBeOpen && !local->IsOpen()) return errInvalidSessionHandle;
  TVuvLocalSession& session = *local;
  // Only EVuvEngine is caught. Any other exception W lets out passes through to the caller of the
  // flat function, so work that can raise other kinds must handle them itself, as addTable does.
  try {
    return W(session);
  } catch (const EVuvEngine& E) {
    // The error is stored before -100 is returned, so that VuvSessGetLastError can give the
    // details behind that general answer.
    session.Services()->SetLastError(E);
    return errEngine;
  }
}

// As withSession, with the remote session's own work for a remote handle (Remote), all from
// one look-up of the handle's session: what a call that first asks for the remote session and
// then runs withSession answers, without looking the handle up for each question.
template <class Work, class RemoteWork>
auto withLocalOrRemote(std::int16_t SessHdl, bool MustBeOpen, Work&& W, RemoteWork&& Remote)
    -> decltype(W(std::declval<TVuvLocalSession&>())) {
  TVuvSession* found = GetSessionOfHdl(SessHdl);
  if (found == nullptr) return errInvalidSessionHandle;
  auto* local = dynamic_cast<TVuvLocalSession*>(found);
  if (local == nullptr) {
    // Remote runs outside the try block below, and before the MustBeOpen test. The remote session
    // thus decides for itself what a closed database means, and an exception it raises is not
    // turned into -100.
    if (auto* remote = dynamic_cast<TVuvRemoteSession*>(found)) return Remote(*remote);
    return kRemoteAnswer;
  }
  // From here on the rules are those of withSession: a closed session answers -105 when MustBeOpen
  // is set, and an engine error is stored and answered with -100.
  if (MustBeOpen && !local->IsOpen()) return errInvalidSessionHandle;
  try {
    return W(*local);
  } catch (const EVuvEngine& E) {
    local->Services()->SetLastError(E);
    return errEngine;
  }
}

// Deletes every table handle whose cursor belongs to the session.
void deleteTableHandlesOf(std::int16_t SessHdl) {
  // Table handles are the numbers 1 to kMaxTableCursors, shared by all sessions, so the whole
  // range is scanned and the owner compared. Each handle is looked up afresh, so deleting one does
  // not disturb the scan. Unused handles give null and are skipped.
  for (std::int16_t h = 1; h <= kMaxTableCursors; ++h) {
    TVuvCursor* cursor = TableCursors(h);
    if (cursor != nullptr && cursor->Session()->Handle() == SessHdl) VuvTableDelete(h);
  }
}

// Opens a table through the catalog and maps its answer: the relation handle, -2 (no free
// relation index), -12 (wrong key), -1 (any other failure), -102 after any exception.
std::int16_t addTable(TVuvLocalSession& Session, const String& Name, const String& Key, std::uint16_t Rights,
                      bool Force) {
  // Exceptions caught here do not reach the handler in withSession. An exception while opening a
  // table is therefore answered with -102 and its message stored as the last error, where other
  // calls would answer -100.
  try {
    const TVuvRltnIdx idx = Session.Catalog()->AddTable(Name, Key, Rights, Force);
    // The two specific codes must be tested before the general one. Both are negative, so idx <= 0
    // placed first would turn a wrong key into -1 as well.
    if (idx == -94) return errOutOfMemory;
    if (idx == -38) return errWrongPassword;
    if (idx <= 0) return errCannotOpenTable;
    // The catalog's index counts within one session. CalcRltnHdl combines it with the session's
    // handle, and TRelationList::GetRltnIdx takes the index out again, as VuvSessCheckTable does.
    return TRelationList::CalcRltnHdl(Session.Handle(), idx);
  } catch (const Exception& E) {
    Session.Services()->SetLastError(engine::errException, {E.Message()});
    return errEngineException;
  } catch (const std::exception& E) {
    Session.Services()->SetLastError(engine::errException, {rtl::fromUtf8(E.what())});
    return errEngineException;
  }
}

// A table name as an item of the comma text: in double quotes when it holds a blank or a comma.
String quotedName(const String& Name) {
  // A name with neither blank nor comma is returned unchanged, even if it contains a double quote.
  // Quoting and doubling happen together or not at all.
  if (Name.find_first_of(u" ,") == String::npos) return Name;
  String out = u"\"";
  for (char16_t c : Name) {
    // A quote inside a quoted name is doubled so that it does not read as the closing one: a "b"
    // becomes "a ""b""".
    if (c == u'"') out += u'"';
    out += c;
  }
  return out + u"\"";
}

// The names of a column list ("A, $B, {C D}") without their "$" and braces, blanks trimmed.
void addColumnNames(const String& List, const std::function<void(const String&)>& Add) {
  String item;
  int pos = 1;
  while (NextDelimitedItem(List, u',', u'\0', item, pos)) {
    // The order of the steps matters. Blanks go first so that "$" is found at the front, and "$"
    // goes before the braces are looked at: " $B" gives B, "{C D}" gives C D, and "${C D}" gives C
    // D too.
    item = Trim(item);
    if (!item.empty() && item[0] == u'$') item.erase(0, 1);
    // The size test keeps front() and back() away from an empty item, which a lone "$" leaves
    // behind. "{}" becomes empty here and is dropped by the next test.
    if (item.size() >= 2 && item.front() == u'{' && item.back() == u'}') item = item.substr(1, item.size() - 2);
    if (!item.empty()) Add(item);
  }
}

TVuvReferentialAction referentialAction(std::int16_t Value) {
  // A number outside traNone to traCascade becomes traNone, so the cast sees just values in that
  // range. The test relies on these two being the lowest and highest actions; a new action must
  // lie between them or the bounds must move.
  return Value >= traNone && Value <= traCascade ? static_cast<TVuvReferentialAction>(Value) : traNone;
}

}  // namespace

namespace flat {

// Appends to Keys and keeps what is already there. A null Specs or a count of zero or less adds
// nothing, whatever the other argument says.
void AddKeyDefs(TVuvNamedDefs& Keys, std::int16_t Count, const TVuvKeySpec* Specs) {
  for (int i = 0; i < Count && Specs != nullptr; ++i)
    Keys.Add(std::make_unique<TVuvCandidateKeyDef>(FixedText(Specs[i].Name), FixedText(Specs[i].Fields),
                                                   Specs[i].IsPrimaryKey));
}

// Builds one definition per spec and hands its ownership to ForeignKeys. As in AddKeyDefs, a null
// array or a count of zero or less adds nothing.
void AddForeignKeyDefs(TVuvNamedDefs& ForeignKeys, std::int16_t Count, const TVuvIntegrityRuleSpec* Specs) {
  for (int i = 0; i < Count && Specs != nullptr; ++i) {
    const TVuvIntegrityRuleSpec& spec = Specs[i];
    auto fk = std::make_unique<TVuvForeignKeyDef>(FixedText(spec.Name), String(), FixedText(spec.MasterTable), String(),
                                                  referentialAction(spec.UpdateAction),
                                                  referentialAction(spec.DeleteAction));
    // IndexSpec gives the columns of the table itself and MasterIndexSpec those of the parent
    // table. Both lists are read from left to right and keep their order. The two are not compared
    // here, so lists of different lengths are passed on as they are.
    addColumnNames(FixedText(spec.IndexSpec), [&](const String& N) { fk->AddColumnName(N); });
    addColumnNames(FixedText(spec.MasterIndexSpec), [&](const String& N) { fk->AddParentColumnName(N); });
    ForeignKeys.Add(std::move(fk));
  }
}

// Returns null for a type that has no column definition here, and the caller must test for it.
// Services is used just for a spec with a RangeOrFormula; the other specs do not touch it.
std::unique_ptr<TVuvColumnDef> FieldSpecToColumnDef(const TVuvFieldSpec& Spec, std::int16_t Level,
                                                   const String& Language, TVuvServices* Services) {
  const std::int16_t type = Spec.FldType;
  std::uint32_t options = Spec.Options;
  // Read from the caller's options before any case changes them. The data type and the column
  // definition both carry the nullable property, so a case that changes one must change the other
  // as well.
  const bool nullable = (options & coNullable) != 0;
  std::unique_ptr<TVuvColumnDef> def;
  switch (type) {
    case ctString:
    case ctWideString:
    case ctMemo:
    case ctWideMemo: {
      // The four text types share one path. Memos are asked for with length 0 in place of
      // Spec.Param, so a length given for a memo has no effect.
      const bool memo = type == ctMemo || type == ctWideMemo;
      // The column's own collation wins over the table's language, which fills in when
      // SelectOrLink is empty. The column definition below still receives SelectOrLink itself, so
      // a column without its own collation keeps an empty one there.
      const String collation = Spec.SelectOrLink.empty() ? Language : Spec.SelectOrLink;
      const TVuvDataType* dataType =
          TVuvDataType::GetStringType(type, nullable, memo ? 0 : Spec.Param, collation, Level);
      def = TVuvColumnDef::CreateStringColumnDef(Spec.Name, dataType, options, Spec.SelectOrLink);
      break;
    }
    case ctFloat:
      def = TVuvColumnDef::CreateColumnDef(
          Spec.Name, TVuvDataType::GetFloatType(ctFloat, nullable, static_cast<std::int16_t>(Spec.Param), Level),
          options);
      break;
    case ctTime:
      def = TVuvColumnDef::CreateColumnDef(
          Spec.Name, TVuvDataType::GetDateTimeType(ctTime, nullable, static_cast<std::int16_t>(Spec.Param), Level),
          options);
      break;
    // For an enum SelectOrLink carries neither a collation nor a table; it is handed to the enum
    // definition as it stands. The meaning of that field depends on the column type throughout
    // this switch.
    case ctEnum:
      def = std::make_unique<TVuvEnumColumnDef>(Spec.Name, Spec.SelectOrLink, options, Level);
      break;
    case ctRecordId: {
      // A record id is never null.
      options &= ~coNullable;
      def = TVuvColumnDef::CreateColumnDef(Spec.Name, TVuvDataType::GetDataType(ctRecordId, false, Level), options);
      // CreateColumnDef returns the general column type, so the cast is needed to reach
      // SetIndexSpec. If the definition is of another class, the index specification is left out
      // without an error.
      if (auto* id = dynamic_cast<TVuvRecordIdColumnDef*>(def.get())) id->SetIndexSpec(Spec.SelectOrLink);
      break;
    }
    case ctLink:
    case ctRelation:
      def = TVuvColumnDef::CreateColumnDef(Spec.Name, TVuvDataType::GetDataType(type, nullable, Level), options);
      if (auto* link = dynamic_cast<TVuvAdlColumnDef*>(def.get())) link->LinkedTable = Spec.SelectOrLink;
      break;
    default:
      // Types with a case of their own do not get this far, so the test decides just about the
      // rest. What passes needs no more than its type, nullability and level.
      if (type <= ctChar || type == 14 || type == 15 || type > ctGuid) return nullptr;
      def = TVuvColumnDef::CreateColumnDef(Spec.Name, TVuvDataType::GetDataType(type, nullable, Level), options);
      break;
  }
  // Any column type can be calculated, so this follows the switch. The text is turned into a
  // calculation at the table's level, and an engine error raised by that leaves this function with
  // the half-built definition freed.
  if (def && !Spec.RangeOrFormula.empty()) def->SetCalculation(Services->CreateCalculation(Spec.RangeOrFormula, Level));
  return def;
}

}  // namespace flat

// ---- Sessions and settings ----------------------------------------------------------------

std::int16_t VuvCreateSession(const char16_t* Location) {
  // A location naming a server ("Data@Srv1") is served by that server.
  const String location = ArgText(Location);
  std::unique_ptr<TVuvSession> session;
  if (IsRemoteLocation(location))
    session = std::make_unique<TVuvRemoteSession>(location);
  else
    session = std::make_unique<TVuvLocalSession>();
  // Taken before AddSession, because the list empties the unique_ptr when it takes the session
  // over. From then on the list owns it and raw is merely borrowed.
  TVuvSession* raw = session.get();
  const std::int16_t handle = SessionList().AddSession(session);
  // A session the list could not take stays with us and is freed here.
  if (handle <= 0) return errCannotCreateSession;
  // Initialize needs the handle, and the handle exists only once the session is in the list. That
  // is why a failure afterwards has to remove the session again.
  const std::int16_t r = raw->Initialize(handle);
  if (r < 0) {
    // The caller gets no handle for a session that could not start, so its position is
    // given back here: otherwise every failed attempt would keep a place in the list.
    SessionList().DeleteSession(handle);
    return r;
  }
  return handle;
}

std::int16_t VuvSessDelete(std::int16_t SessHdl) {
  // Stops an unknown handle before anything is deleted. The cleanup below has no check of its own
  // for the whole handle.
  if (ClassifySessHdl(SessHdl) == THandleKind::Invalid) return errInvalidSessionHandle;
  // Stays 0 for a local session and for a remote one that is not open. Otherwise it carries the
  // server's answer, so a negative result does not mean that the session still exists on this
  // side.
  std::int16_t r = 0;
  // The server closes its session first; the local side goes whatever it answered.
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl); remote != nullptr && remote->IsOpen())
    r = remote->VuvSessDelete(SessHdl);
  // The session's statements and cursors refer to its catalog, which goes with it.
  DeleteStatementsOf(SessHdl);
  // The scan reads the session of each cursor to compare handles, so it must run while the session
  // still exists. Moving it behind DeleteSession would make it follow pointers to a freed session.
  deleteTableHandlesOf(SessHdl);
  SessionList().DeleteSession(SessHdl);
  return r;
}

std::int16_t VuvSessSetNetParams(std::int16_t SessHdl, const TVuvNetParams& NetParams) {
  // Most calls below share this shape: a remote session answers for itself, and everything else
  // goes to withSession. An invalid handle has no remote session, so it falls through and gets
  // -105 there.
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessSetNetParams(SessHdl, NetParams);
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    TVuvServices* services = S.Services();
    services->SetStationId(NetParams.StationNo);
    // The station number also becomes the session's connection id, so both must be set together.
    S.SetConnectionId(static_cast<std::int32_t>(NetParams.StationNo));
    services->SetStationName(ArgText(NetParams.StationName));
    const String privateDir = ArgText(NetParams.PrivateDir);
    services->SetPrivateDir(privateDir);
    // An empty folder name is stored but no folder is made. The overload with the error code is
    // needed: a filesystem_error would not be caught by withSession and would leave the flat
    // interface.
    if (!privateDir.empty()) {
      // A private folder that cannot be made is not an error here: the first file the
      // session writes there reports it.
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(privateDir), ec);
    }
    return 0;
  });
}

std::int16_t VuvSessGetDefaultNetParams(std::int16_t SessHdl, TVuvNetParams& NetParams) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessGetDefaultNetParams(SessHdl, NetParams);
  // The values below do not depend on the session, so for a local one just the handle is checked.
  // No database has to be open, and nothing in the session changes; the caller passes the
  // structure to VuvSessSetNetParams to put it into effect.
  if (ClassifySessHdl(SessHdl) == THandleKind::Invalid) return errInvalidSessionHandle;
  CopyText(u"AUTO", NetParams.NetDirs, 255);
  CopyText(String(), NetParams.PrivateDir, 255);
  CopyText(u"Undefined", NetParams.StationName, 40);
  CopyText(String(), NetParams.ReadOnlyDirs, 255);
  // Drawn anew at each call, so two calls can give different numbers. The bound is the largest
  // value of a signed 32-bit integer, the type to which VuvSessSetNetParams casts the station
  // number.
  NetParams.StationNo = static_cast<std::uint32_t>(Random(2147483647));
  NetParams.ServerTimeout = 20000;
  return 0;
}

std::int16_t VuvSessSetSettings(std::int16_t SessHdl, bool CaseSensitive, bool CaretSwitch,
                                bool AutoCreateIndexes, std::int32_t LockingTimeout) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessSetSettings(SessHdl, CaseSensitive, CaretSwitch, AutoCreateIndexes, LockingTimeout);
  // These settings belong to the session's services, not to a database, so they can be made before
  // one is opened.
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    S.Services()->FCaseSensitive = CaseSensitive;
    S.Services()->FAutoCreateIndexes = AutoCreateIndexes;
    S.Services()->SetLockingTimeout(LockingTimeout);
    return 0;
  });
}

std::int16_t VuvSessSetSystemSettings(std::int16_t SessHdl, std::int32_t IndPageSize, std::int32_t BlobBlockSize) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessSetSystemSettings(SessHdl, IndPageSize, BlobBlockSize);
  // Unlike VuvSessSetSettings, this needs an open database. Without one the answer is -105 and
  // both defaults keep their old values.
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    S.Services()->DefIndPageSize = IndPageSize;
    S.Services()->DefBlobBlockSize = BlobBlockSize;
    return 0;
  });
}

std::int16_t VuvSessSetLogLevel(std::int16_t SessHdl, std::int16_t Value) {
  // The server keeps its own log: a remote session accepts the level and sends nothing.
  if (RemoteOfSessHdl(SessHdl) != nullptr) return 0;
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    S.Services()->SetLogLevel(Value);
    return 0;
  });
}

std::int16_t VuvSessSetPasswordCallback(std::int16_t SessHdl, TVuvPasswordCallback Callback) {
  // The server asks for no passwords: a remote session accepts the callback and ignores it.
  if (RemoteOfSessHdl(SessHdl) != nullptr) return 0;
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    // Callback is this function's own copy, so it can be moved into the services. An empty one
    // replaces, and so removes, a callback set earlier.
    S.Services()->FPasswordCallback = std::move(Callback);
    return 0;
  });
}

std::int16_t VuvSessGetIsolationLevel(std::int16_t SessHdl) {
  // There is no branch for a remote session here, so a remote handle gets the general remote
  // answer from withSession.
  return withSession(SessHdl, true,
                     [](TVuvLocalSession& S) -> std::int16_t { return S.Services()->IsolationLevel(); });
}

std::int16_t VuvSessGetLastError(std::int16_t SessHdl, std::int16_t& ErrCode, char16_t* ErrMsg, std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessGetLastError(SessHdl, ErrCode, ErrMsg, MaxLen);
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    // The sign is turned round on the way out: a stored code of 38 reaches the caller as -38. For
    // an invalid handle neither ErrCode nor ErrMsg is written, so the result must be tested before
    // they are read.
    ErrCode = static_cast<std::int16_t>(-S.Services()->LastErrorCode());
    CopyText(S.Services()->LastErrorMsg(), ErrMsg, MaxLen);
    return 0;
  });
}

std::int16_t VuvSessGetLastErrorPos(std::int16_t SessHdl, char16_t* ErrMsg, std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessGetLastErrorPos(SessHdl, ErrMsg, MaxLen);
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    // Works on a copy, so the stored line keeps its tabs. Each tab becomes exactly one blank,
    // which leaves the length unchanged and the returned position pointing at the same character.
    String line = S.Services()->LastErrorLine();
    for (char16_t& c : line)
      if (c == u'\t') c = u' ';
    CopyText(line, ErrMsg, MaxLen);
    return static_cast<std::int16_t>(S.Services()->LastErrorPos());
  });
}

// ---- Databases and transactions -------------------------------------------------------------

std::int16_t VuvSessOpenDb(std::int16_t SessHdl, const char16_t* Location, const char16_t* UserName,
                           const char16_t* Password, std::int32_t CacheSize, std::int16_t Attributes) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessOpenDb(SessHdl, Location, UserName, Password, CacheSize, Attributes);
  // The database need not be open, since this call opens it. The settings go to the catalog before
  // OpenDb, which runs with them in place.
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    TVuvCatalog* catalog = S.Catalog();
    catalog->SetLocation(ArgText(Location));
    catalog->SetKey(ArgText(Password));
    // Attributes is a set of bits that can be combined: 5 is 1 + 4 and opens read-only with deep
    // flush. A bit that is not set switches its option off, so nothing is left over from an
    // earlier opening.
    catalog->SetReadOnly((Attributes & 1) != 0);
    catalog->SetExclusive((Attributes & 2) != 0);
    catalog->SetDeepFlush((Attributes & 4) != 0);
    catalog->SetSharedReadOnly((Attributes & 8) != 0);
    catalog->SetCacheSize(CacheSize);
    const std::int16_t r = S.OpenDb();
    if (r == 0) return 0;
    // Two engine codes are joined into one answer here. Any other result but 0, a positive one
    // included, becomes errCannotCreateSession.
    if (r == -37 || r == -38) return errDatabaseNotFound;
    return errCannotCreateSession;
  });
}

std::int16_t VuvSessCloseDb(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessCloseDb(SessHdl);
  // MustBeOpen is false, so closing a session that has no open database is not refused with -105;
  // the cleanup simply runs again.
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    // The session's statements go first, then its table handles.
    DeleteStatementsOf(SessHdl);
    // Both deletions come before CloseDb, because statements and cursors refer to the catalog and
    // must not outlive its open tables.
    deleteTableHandlesOf(SessHdl);
    S.CloseDb();
    return 0;
  });
}

std::int16_t VuvSessCreateDatabase(std::int16_t SessHdl, std::int16_t DbType, const char16_t* DbName,
                                   std::int16_t ManagementLevel, std::int16_t SecurityLevel, const char16_t* Key) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessCreateDatabase(SessHdl, DbType, DbName, ManagementLevel, SecurityLevel, Key);
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    // This inner handler comes before the one in withSession. The error is stored just the same,
    // but the caller gets errFileExistsOrNoAccess and not the general -100.
    try {
      // DbType 1 means a single file and any other number a directory; likewise a ManagementLevel
      // other than 1 means unmanaged. A result the session returns without an exception is passed
      // on unchanged.
      return S.CreateDatabase(DbType == 1 ? dbtSingleFile : dbtDbDirectory, ArgText(DbName),
                              ManagementLevel == 1 ? tmlManaged : tmlUnmanaged,
                              static_cast<TVuvEncryptionMethod>(SecurityLevel), ArgText(Key));
    } catch (const EVuvEngine& E) {
      S.Services()->SetLastError(E);
      return errFileExistsOrNoAccess;
    }
  });
}

std::int16_t VuvSessDeleteDatabase(std::int16_t SessHdl, const char16_t* DbName, const char16_t* Key) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessDeleteDatabase(SessHdl, DbName, Key);
  return withSession(SessHdl, false, [&](TVuvLocalSession& S) -> std::int16_t {
    // A negative result becomes errCannotDeleteTable, while an engine error raised on the way is
    // answered with -100 by withSession.
    return S.DeleteDatabase(ArgText(DbName), ArgText(Key)) < 0 ? errCannotDeleteTable : 0;
  });
}

std::int16_t VuvSessBackupDatabase(std::int16_t SessHdl, std::int16_t DbType, const char16_t* BackupPath) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessBackupDatabase(SessHdl, DbType, BackupPath);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    // No result is looked at, so a failed backup shows itself to the caller through an engine
    // error, which withSession turns into -100.
    S.Catalog()->BackupDatabase(DbType == 1 ? dbtSingleFile : dbtDbDirectory, ArgText(BackupPath));
    return 0;
  });
}

std::int16_t VuvSessCompressDatabase(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessCompressDatabase(SessHdl);
  return withSession(SessHdl, true, [](TVuvLocalSession& S) { return S.Catalog()->CompressDatabase(); });
}

std::int16_t VuvSessGetDbInfo(std::int16_t SessHdl, TVuvDatabaseInfo& DbInfo) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessGetDbInfo(SessHdl, DbInfo);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    // DbInfo is filled only on this path; with a negative answer for a local session it keeps what
    // the caller had in it.
    DbInfo.ManagementLevel = S.Catalog()->DbManagementLevel();
    DbInfo.EncryptionMethod = S.Catalog()->DbEncryptionMethod();
    return 0;
  });
}

std::int16_t VuvSessIsSingleFile(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessIsSingleFile(SessHdl);
  return withSession(SessHdl, true,
                     [](TVuvLocalSession& S) -> std::int16_t { return S.Catalog()->IsSingleFile() ? 1 : 0; });
}

std::int16_t VuvSessBeginTransaction(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessBeginTransaction(SessHdl);
  return withSession(SessHdl, true, [](TVuvLocalSession& S) -> std::int16_t {
    return S.Catalog()->BeginTransaction() < 0 ? errTransaction : 0;
  });
}

std::int16_t VuvSessEndTransaction(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessEndTransaction(SessHdl);
  return withSession(SessHdl, true, [](TVuvLocalSession& S) -> std::int16_t {
    // EndTransaction serves this call and VuvSessCancelTransaction alike, and the flag tells them
    // apart: true here, false there. A negative result is reported as errTransaction in both.
    return S.Catalog()->EndTransaction(true) < 0 ? errTransaction : 0;
  });
}

std::int16_t VuvSessCancelTransaction(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessCancelTransaction(SessHdl);
  return withSession(SessHdl, true, [](TVuvLocalSession& S) -> std::int16_t {
    return S.Catalog()->EndTransaction(false) < 0 ? errTransaction : 0;
  });
}

std::int16_t VuvSessRegisterModifications(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessRegisterModifications(SessHdl);
  return withSession(SessHdl, true, [](TVuvLocalSession& S) -> std::int16_t {
    std::int16_t changed = 0;
    // The loop does not stop at the first change. CheckUpdate is called for every relation the
    // catalog returns, and leaving early would skip the later ones. The answer is 1 if at least
    // one had changed, otherwise 0.
    for (TVuvRltnIdx idx = 1; idx <= 254; ++idx) {
      TVuvRelation* relation = S.Catalog()->GetRelation(idx);
      if (relation != nullptr && relation->CheckUpdate() > 0) changed = 1;
    }
    return changed;
  });
}

// ---- Tables of the database -----------------------------------------------------------------

std::int16_t VuvSessAddTable(std::int16_t SessHdl, const char16_t* TablePath) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessAddTable(SessHdl, TablePath);
  return withSession(SessHdl, true,
                     [&](TVuvLocalSession& S) { return addTable(S, ArgText(TablePath), String(), 15, false); });
}

std::int16_t VuvSessOpenTable(std::int16_t SessHdl, const char16_t* TableName, const char16_t* Key,
                              std::uint16_t Rights, bool WithRelTables, bool Force) {
  // Exclusive use is asked for with the bit 0x100 in Rights. Rights of 0x10F on a single-file
  // database that is not opened exclusively end with -100 and a stored error; on a directory
  // database they go on to addTable with the bit still set.
  return withLocalOrRemote(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    const String name = ArgText(TableName);
    // A single-file container cannot give one table to one user alone: exclusive use of a
    // table needs the whole database opened exclusively there.
    if ((Rights & 0x100) != 0 && !S.Catalog()->Exclusive() && S.Catalog()->IsSingleFile()) {
      S.Services()->SetLastError(engine::errFeatureNotSupportedByLevel, {name, String(u"Exlusive")});
      return errEngine;
    }
    return addTable(S, name, ArgText(Key), Rights, Force);
  }, [&](TVuvRemoteSession& R) { return R.VuvSessOpenTable(SessHdl, TableName, Key, Rights, WithRelTables, Force); });
}

std::int16_t VuvSessFindRltnHdl(std::int16_t SessHdl, const char16_t* Name) {
  return withLocalOrRemote(
      SessHdl, true,
      [&](TVuvLocalSession& S) -> std::int16_t {
        const TVuvRltnIdx idx = S.Catalog()->FindRltnIdx(ArgText(Name));
        // Only a positive index is turned into a handle. Zero or a negative code is returned as it
        // is, so callers must test for a result greater than 0.
        return idx > 0 ? TRelationList::CalcRltnHdl(S.Handle(), idx) : static_cast<std::int16_t>(idx);
      },
      [&](TVuvRemoteSession& R) { return R.VuvSessFindRltnHdl(SessHdl, Name); });
}

std::int16_t VuvSessExistsTable(std::int16_t SessHdl, const char16_t* TableName) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessExistsTable(SessHdl, TableName);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    // Errors are negative, so a caller must compare with 1 or test for more than 0; a plain test
    // for non-zero would take a failure for an existing table.
    return S.Catalog()->ExistsTable(ArgText(TableName)) ? 1 : 0;
  });
}

std::int32_t VuvSessGetTableNames(std::int16_t SessHdl, char16_t* TableNames, std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessGetTableNames(SessHdl, TableNames, MaxLen);
  if (ClassifySessHdl(SessHdl) == THandleKind::Remote) return kRemoteAnswer;
  if (ClassifySessHdl(SessHdl) != THandleKind::Local || !IsValidSessionHdl(SessHdl)) return errInvalidSessionHandle;
  TVuvLocalSession& S = *GetLocalSession(SessHdl);
  TStringList names;
  try {
    S.Catalog()->GetTableNames(names);
  } catch (const EVuvEngine& E) {
    S.Services()->SetLastError(E);
    return errEngine;
  }
  String text;
  // Commas are placed between the names only, so an empty database gives an empty text and the
  // answer 0.
  for (int i = 0; i < names.Count(); ++i) {
    if (i > 0) text += u',';
    text += quotedName(names[i]);
  }
  // With MaxLen 0 nothing is written and TableNames is not touched, so a caller can ask for the
  // length first. The buffer gets semicolons as separators: tables A and B C give A;"B C".
  if (MaxLen > 0) {
    String copy = text;
    for (char16_t& c : copy)
      if (c == u',') c = u';';
    CopyText(copy, TableNames, MaxLen);
  }
  // This is the length of the full list, without a terminator, even when MaxLen was too small for
  // it. Exchanging one separator for another does not change it, so it fits the text in the
  // buffer: 7 for A;"B C".
  return static_cast<std::int32_t>(text.size());
}

std::int16_t VuvSessRemoveTable(std::int16_t SessHdl, const char16_t* TableName) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessRemoveTable(SessHdl, TableName);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    return S.Catalog()->RemoveTable(ArgText(TableName)) < 0 ? errEngine : 0;
  });
}

std::int16_t VuvSessRenameTable(std::int16_t SessHdl, const char16_t* OldTableName, const char16_t* NewTableName,
                                const char16_t* Key) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessRenameTable(SessHdl, OldTableName, NewTableName, Key);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    const std::int16_t r = S.Catalog()->RenameTable(ArgText(OldTableName), ArgText(NewTableName), ArgText(Key));
    // A result of 0 or more is passed on unchanged, where VuvSessRemoveTable answers 0 for each
    // success.
    return r < 0 ? errEngine : r;
  });
}

std::int16_t VuvSessDeleteTable(std::int16_t SessHdl, const char16_t* APathName, const char16_t* AKey) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessDeleteTable(SessHdl, APathName, AKey);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    const std::int16_t r = S.Catalog()->DeleteTable(ArgText(APathName), ArgText(AKey), rfmAll, {});
    // A wrong key is kept apart from the other failures, so that a caller can ask for the password
    // again.
    if (r >= 0) return 0;
    return r == -38 ? errWrongPassword : errCannotDeleteTable;
  });
}

std::int16_t VuvSessCloseUnneededTables(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessCloseUnneededTables(SessHdl);
  return withSession(SessHdl, true, [](TVuvLocalSession& S) -> std::int16_t {
    S.Catalog()->CloseUnneededTables(false, false);
    return 0;
  });
}

std::int16_t VuvSessCreateTable(std::int16_t SessHdl, const TVuvTableInfo& TableInfo, const char16_t* Password,
                                std::int16_t AFieldCount, const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount,
                                const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
                                const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
                                const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessCreateTable(SessHdl, TableInfo, Password, AFieldCount, AFieldSpecs, AKeyCount, AKeySpecs, ACheckCount, ACheckSpecs, AIntegrityRuleCount, AIntegrityRuleSpecs);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    TVuvServices* services = S.Services();
    TVuvCatalog* catalog = S.Catalog();
    const String fileName = FixedText(TableInfo.FileName);
    const String language = FixedText(TableInfo.Language);
    const std::int16_t level = TableInfo.Level;
    // The definition lists live in this scope and are freed on every path.
    TVuvColumnDefs columns;
    TVuvNamedDefs keys, checks, foreignKeys;
    std::int16_t r = 0;
    // Covers both building the definitions and creating the table, since a bad check or formula
    // can raise an engine error before any table exists. Errors raised after this block go to
    // withSession and are answered with -100, although the table has been created by then.
    try {
      for (int i = 0; i < AFieldCount && AFieldSpecs != nullptr; ++i) {
        std::unique_ptr<TVuvColumnDef> def = FieldSpecToColumnDef(AFieldSpecs[i], level, language, services);
        // A spec whose type has no definition gives null and is passed over; the columns after it
        // are still added.
        if (def) columns.Add(std::move(def));
      }
      AddKeyDefs(keys, AKeyCount, AKeySpecs);
      for (int i = 0; i < ACheckCount && ACheckSpecs != nullptr; ++i)
        checks.Add(std::make_unique<TVuvCheckDef>(
            FixedText(ACheckSpecs[i].Name), services->CreateCondition(FixedText(ACheckSpecs[i].SearchCondition), level)));
      AddForeignKeyDefs(foreignKeys, AIntegrityRuleCount, AIntegrityRuleSpecs);
      r = catalog->CreateTable(fileName, language, TableInfo.EncryptionMethod, ArgText(Password), level,
                               TableInfo.Capacity, columns, &keys, &checks, &foreignKeys, nullptr, rfmList);
    } catch (const EVuvEngine& E) {
      services->SetLastError(E);
      return errCannotCreateTable;
    }
    // CreateTable can also fail without an exception. This test keeps the opening below from
    // running for a table that was not made.
    if (r < 0) return errCannotCreateTable;
    // Opened once and closed again, so that what the first open settles is done now.
    const String key = TableInfo.EncryptionMethod != temDefault ? ArgText(Password) : catalog->Key();
    // The table is opened by its name without the extension. Its key is the given password, or the
    // database's own key when the table uses the default encryption. If the opening fails, the
    // answer is still 0, because the table itself was created.
    const TVuvRltnIdx idx = catalog->AddTable(ChangeFileExt(fileName, u""), key, 15, false);
    if (idx > 0) catalog->TryCloseRelation(idx, true, true);
    return 0;
  });
}

std::int16_t VuvSessCheckTable(std::int16_t SessHdl, std::int16_t RltnHdl, const TVuvProgressFunc& ProgFun) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessCheckTable(SessHdl, RltnHdl, ProgFun);
  return withSession(SessHdl, true, [&](TVuvLocalSession& S) -> std::int16_t {
    // A handle of 0 or less is passed to CheckTable as index 0, without asking for an index.
    const TVuvRltnIdx checked = RltnHdl > 0 ? TRelationList::GetRltnIdx(RltnHdl) : 0;
    const std::int16_t results = S.Catalog()->CheckTable(checked, ProgFun);
    // A positive result is the index of a relation that holds the findings. Zero counts as a
    // failure here, because there would be no relation to show.
    if (results <= 0) return errEngine;
    // The caller gets a table handle on the findings, not a count of errors. The index is first
    // turned into a relation handle, which is what VuvTableCreate takes.
    return VuvTableCreate(TRelationList::CalcRltnHdl(S.Handle(), results), u"CheckDatabase_Result");
  });
}
