// The query component: preparing its statement through the flat statement procedures,
// passing the parameters' values as texts, opening the statement's result table as the
// dataset's table handle, running statements without a result, the detail link to a master,
// and the statement's lines.

#include "engine/client/VuvQuery.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <cstring>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "platform/rtl/DateUtils.h"

namespace client {

EVudavIRAError::EVudavIRAError(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow, std::int32_t ACol,
                               const String& Msg)
    : EDatabaseError(Msg), FVuvError(AVuvError), FReason(AReason), FErrorRow(ARow), FErrorCol(ACol) {}

EVudavIRAError EVudavIRAError::CreateFmt(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow,
                                         std::int32_t ACol, const String& Msg, std::initializer_list<FormatArg> Args) {
  return EVudavIRAError(AVuvError, AReason, ARow, ACol, Format(Msg, Args));
}

// ---- The statement's lines ------------------------------------------------------------------------------

template <class Steps>
void QuerySqlLines::inUpdate(Steps&& S) {
  // The raised count holds back the notices of changes made inside S, so a text of fifty lines
  // calls OnChange once, from EndUpdate.
  BeginUpdate();
  try {
    S();
  } catch (...) {
    // The count is lowered by hand because EndUpdate would report the half-made change.
    --FUpdateCount;
    throw;
  }
  EndUpdate();
}

void QuerySqlLines::EndUpdate() {
  // Brackets nest: with a count of 2 the first EndUpdate only lowers it to 1, the second reaches 0
  // and reports. A call without a matching BeginUpdate does nothing, so the count cannot go below
  // zero.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void QuerySqlLines::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

int QuerySqlLines::Add(const String& S) {
  const int index = TStringList::Add(S);
  Changed();
  return index;
}

void QuerySqlLines::Insert(int Index, const String& S) {
  TStringList::Insert(Index, S);
  Changed();
}

void QuerySqlLines::Delete(int Index) {
  TStringList::Delete(Index);
  Changed();
}

void QuerySqlLines::Clear() {
  // Clearing an empty list reports nothing, so it does not close or unprepare the query.
  if (Count() == 0) return;
  TStringList::Clear();
  Changed();
}

void QuerySqlLines::Put(int Index, const String& S) {
  TStringList::Put(Index, S);
  Changed();
}

void QuerySqlLines::SetText(std::u16string_view Value) {
  inUpdate([&] { TStringList::SetText(Value); });
}

void QuerySqlLines::Assign(const TStringList& Source) {
  if (&Source == this) return;
  inUpdate([&] { TStringList::Assign(Source); });
}

void QuerySqlLines::AddStrings(const TStringList& Strings) {
  inUpdate([&] { TStringList::AddStrings(Strings); });
}

// ---- The detail link --------------------------------------------------------------------------------------

void TQueryDataLink::ActiveChanged() {
  // Whether the master is fit to be read is decided in ReopenForMaster, which leaves this query as
  // it is when the master has closed.
  if (FQuery->Active()) FQuery->ReopenForMaster();
}

void TQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

void TQueryDataLink::RecordChanged(TField* Field) {
  // A null Field stands for a change of the whole record; an edit of a single master field does
  // not reopen the detail.
  if (Field == nullptr && FQuery->Active()) FQuery->ReopenForMaster();
}

TDataSet* TQueryDataLink::GetDetailDataSet() { return FQuery; }

// ---- Every query of the process -------------------------------------------------------------------------

namespace {

struct QueryList {
  std::mutex Lock;
  std::vector<TVuvQuery*> Items;
};

QueryList& queries() {
  // A function-local static is built on first use, so a query constructed during static
  // initialisation already finds the list.
  static QueryList list;
  return list;
}

}  // namespace

void UnprepareQueriesOf(std::int16_t SessHdl) {
  std::vector<TVuvQuery*> found;
  {
    QueryList& list = queries();
    std::lock_guard<std::mutex> guard(list.Lock);
    found = list.Items;
  }
  // The lock covers only the copying above; the engine calls made by UnPrepare run without it. The
  // session compared is the one noted when the statement was made, not the one the query would use
  // now.
  for (TVuvQuery* q : found)
    if (q->FStmtHandle > 0 && q->FStmtSession == SessHdl) q->UnPrepare();
}

// ---- Life --------------------------------------------------------------------------------------------------

TVuvQuery::TVuvQuery(TComponent* AOwner)
    : TVuvDataSet(AOwner),
      FParams(std::make_unique<TParams>(this)),
      FSQL(std::make_unique<QuerySqlLines>()),
      FDataLink(std::make_unique<TQueryDataLink>(this)) {
  FSQL->OnChange = [this](TObject* Sender) { SqlLinesChanged(Sender); };
  QueryList& list = queries();
  std::lock_guard<std::mutex> guard(list.Lock);
  list.Items.push_back(this);
}

// The order matters: closing comes first, while the lines, the link and the parameters still
// exist, and only then does the query leave the process list. Inside a destructor the virtual
// CloseAndUnprepare resolves to this class's version, so an override in a derived class is not
// reached from here.
TVuvQuery::~TVuvQuery() {
  Destroying();
  try {
    CloseAndUnprepare();
  } catch (...) {
    // A query going away cannot report that its statement would not close.
  }
  {
    QueryList& list = queries();
    std::lock_guard<std::mutex> guard(list.Lock);
    list.Items.erase(std::remove(list.Items.begin(), list.Items.end(), this), list.Items.end());
  }
  // The handler captures this and works on FParams and FText, so it is detached before the members
  // are taken down.
  FSQL->OnChange = nullptr;
  FDataLink->SetDataSource(nullptr);
  FDataLink.reset();
  FSQL.reset();
}

// Closing an open prepared query already unprepares it through InternalClose. The second call
// serves a statement prepared while the dataset was closed, and does nothing when no statement is
// left.
void TVuvQuery::CloseAndUnprepare() {
  Close();
  UnPrepare();
}

// ---- Properties ---------------------------------------------------------------------------------------------

TDataSource* TVuvQuery::DataSource() const { return FDataLink != nullptr ? FDataLink->DataSource() : nullptr; }

void TVuvQuery::SetDataSource(TDataSource* Value) {
  if (IsLinkedTo(Value))
    DatabaseErrorFmt(u"DataSource property of query %s refers to a data source that is itself linked to %s",
                     {Name(), Name()});
  TDataSource* old = DataSource();
  // Setting the same source again must not touch the free notifications, which are paired with the
  // link.
  if (old == Value) return;
  if (old != nullptr) old->RemoveFreeNotification(this);
  FDataLink->SetDataSource(Value);
  if (Value != nullptr) Value->FreeNotification(this);
}

void TVuvQuery::Notification(TComponent* AComponent, TOperation Operation) {
  TVuvDataSet::Notification(AComponent, Operation);
  // The link is dropped when its data source is being freed; otherwise DataSource() would go on
  // answering a dead pointer. SetDataSource asked for this notice.
  if (Operation == opRemove && FDataLink != nullptr && AComponent == FDataLink->DataSource())
    FDataLink->SetDataSource(nullptr);
}

void TVuvQuery::SetParams(TParams* Value) {
  if (Value != nullptr) FParams->AssignValues(*Value);
}

void TVuvQuery::SetSQL(const TStringList& Value) {
  if (FSQL->Text() == Value.Text()) return;
  // Closing comes before the lines change, so if it raises, the old statement is still in place.
  CloseAndUnprepare();
  FSQL->Assign(Value);
}

void TVuvQuery::SetSQLW(const String& Value) {
  if (Value == FSQLW) return;
  CloseAndUnprepare();
  FSQLW = Value;
  // Changing the lines runs SqlLinesChanged, which normally copies the joined lines into FSQLW.
  // The flag stops that, so the text to be prepared stays exactly as given even if the list joins
  // its lines with other breaks.
  FSQLWChanging = true;
  try {
    FSQL->SetText(Value);
  } catch (...) {
    FSQLWChanging = false;
    throw;
  }
  FSQLWChanging = false;
}

// Keeps three forms of the statement in step: the lines, FText with its parameters as "?", and
// FSQLW, which is what gets prepared. For "a = :X", FText becomes "a = ?" and FParams holds X.
void TVuvQuery::SqlLinesChanged(TObject* /*Sender*/) {
  const String lines = FSQL->Text();
  if (ComponentState().Contains(csLoading)) {
    // While loading, the text is parsed against a throwaway parameter set, so FParams is left
    // alone and nothing is closed.
    FText = TParams(this).ParseSQL(lines, false);
  } else {
    CloseAndUnprepare();
    if (FParamCheck || ComponentState().Contains(csDesigning)) {
      // The parameters of the new text, with the values the old ones of the same names had.
      TParams list(this);
      FText = list.ParseSQL(lines, true);
      list.AssignValues(*FParams);
      FParams->Clear();
      FParams->Assign(&list);
    } else {
      // With parameter checking off, FParams keeps whatever the caller put there and the text is
      // taken unparsed.
      FText = lines;
    }
    DataEvent(dePropertyChange, 0);
  }
  if (!FSQLWChanging) FSQLW = lines;
}

// ---- Preparing ----------------------------------------------------------------------------------------------

void TVuvQuery::checkText() {
  if (FSQLW.empty()) DatabaseError(u"The SQL statement contains no text", this);
}

// Builds the engine statement in a fixed order: create it, give it the text, declare every
// parameter, then prepare. Values are not sent here; PassParamValues does that before each
// execution.
void TVuvQuery::Prepare() {
  if (FPrepared) UnPrepare();
  AttachDatabase();
  const std::int16_t session = SessionHdl();
  const std::int16_t handle = VuvSessCreateStatement(session);
  // The result is checked before it is stored, so an error code never lands in FStmtHandle.
  CheckEngineResult(handle, session, u"Preparing SQL statement");
  // Stored before the remaining steps so that UnPrepare can delete the statement if one of them
  // fails.
  FStmtHandle = handle;
  FStmtSession = session;
  try {
    std::int32_t r = VuvStmtSetSqlText(FStmtHandle, FSQLW.c_str());
    // The error is raised while the statement still exists, because its handle is passed along;
    // the catch below deletes it afterwards.
    if (r == flat::errSqlSyntaxAt) RaiseSqlError(session, FStmtHandle, FSQLW);
    CheckEngineResult(r, session, u"Preparing SQL statement");
    for (int i = 0; i < FParams->Count(); ++i) {
      TParam* p = FParams->Items(i);
      const std::int16_t type = FieldTypeToColumnType(p->DataType());
      // Stays 0 for types other than text. A text parameter with declared size 20 passes 20; one
      // with no declared size and the value "abc" passes 3.
      std::int32_t size = 0;
      // A text parameter of no declared size is as long as its present value.
      if (type == ctString || type == ctWideString)
        size = p->Size() >= 1 ? p->Size() : static_cast<std::int32_t>(p->AsString().size());
      CheckEngineResult(VuvStmtAddParam(FStmtHandle, p->Name().c_str(), type, size), session,
                        u"Preparing SQL statement");
    }
    // Without a live result a static one; a stable live one is a key set, else a live result.
    const std::int16_t cursorType = !FRequestLive ? 0 : FRequestStable ? 1 : 2;
    // With the defaults, live and not stable, the cursor type is 2. The stable setting has no
    // effect unless a live result is requested.
    r = VuvStmtPrepare(FStmtHandle, cursorType);
    if (r == flat::errSqlSyntaxAt) RaiseSqlError(session, FStmtHandle, FSQLW);
    CheckEngineResult(r, session, u"Preparing SQL statement");
  } catch (...) {
    // A statement that could not be prepared is not kept: it would hold its position.
    UnPrepare();
    throw;
  }
  // Set only after full success. In the catch above it is still false, so UnPrepare skips the
  // unprepare call and just deletes the statement.
  FPrepared = true;
}

// Engine results are not checked here, which lets the method run in catch blocks and in the
// destructor without hiding the first error. It may be called repeatedly, since the flag and the
// handle are reset on the way.
void TVuvQuery::UnPrepare() {
  if (FPrepared) {
    FPrepared = false;
    VuvStmtUnprepare(FStmtHandle);
  }
  if (FStmtHandle > 0) {
    VuvStmtDelete(FStmtHandle);
    FStmtHandle = 0;
  }
}

// ---- Parameter values ----------------------------------------------------------------------------------------

namespace {

// The blob form of a parameter's bytes: a buffer of UTF-16 units whose first unit is 0,
// the bytes following it as they are.
String blobUnits(const std::vector<std::uint8_t>& Bytes) {
  // One unit for the leading zero, then the bytes rounded up to whole units: 3 bytes give 1 + 2 =
  // 3 units, the last byte being zero padding. The exact length travels separately, as 3 + 2 = 5.
  String units(1 + (Bytes.size() + 1) / 2, u'\0');
  if (!Bytes.empty()) std::memcpy(units.data() + 1, Bytes.data(), Bytes.size());
  return units;
}

std::vector<std::uint8_t> wideBytes(const String& Text) {
  std::vector<std::uint8_t> bytes(Text.size() * sizeof(char16_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), Text.data(), bytes.size());
  return bytes;
}

String formatDateTimeValue(const char16_t* Pattern, double Value) {
  // A copy of the current settings with fixed separators, because ":" in a pattern is replaced by
  // the configured time separator and the engine's text must not vary with the user's locale.
  TFormatSettings settings = FormatSettings();
  settings.TimeSeparator = u':';
  settings.DateSeparator = u'.';
  return FormatDateTime(Pattern, Value, settings);
}

}  // namespace

void ParamValueText(const TParam& Param, String& Text, std::int32_t& Size) {
  const TParam* const P = &Param;
  const Variant& value = P->Value();
  // The blob form: its size counts the leading zero unit's two bytes.
  auto blob = [&](const std::vector<std::uint8_t>& Bytes) {
    Text = blobUnits(Bytes);
    Size = static_cast<std::int32_t>(Bytes.size()) + 2;
  };
  auto plain = [&](const String& S) {
    Text = S;
    Size = static_cast<std::int32_t>(S.size());
  };
  // Null is told apart by size alone: an empty string gives the same empty text with size 0, null
  // gives -1.
  if (P->IsNull()) {
    Text.clear();
    Size = -1;
    return;
  }
  // The type of the value held decides the form; the declared parameter type matters only for
  // blobs and for dates and times.
  switch (value.VarType()) {
    case varArray | varByte:
      if (P->DataType() == ftBlob)
        blob(value.AsBytes());
      else
        plain(P->AsString());
      return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varString:
      plain(P->AsString());
      return;
    case varSingle:
    case varDouble:
    case varCurrency:
      // A locale-independent conversion, so 1.5 is passed as "1.5" even where the decimal sign is
      // a comma.
      plain(FloatToInvariantStr(value.AsDouble()));
      return;
    case varDate: {
      const double v = value.AsDateTime();
      // The whole part is the day, the fraction the time. For a plain date-time parameter, 45000
      // gives "15.03.2023", 45000.5 gives "15.3.2023_12:00:00.000" and 0.5 gives "12:00:00.000". A
      // declared ftDate or ftTime wins over this and drops the other part.
      const double whole = std::trunc(v);
      const bool hasTime = v != whole;
      const char16_t* pattern;
      if (P->DataType() == ftTime)
        pattern = u"hh:nn:ss.zzz";
      else if (P->DataType() == ftDate)
        pattern = u"dd.mm.yyyy";
      else if (whole == 0)
        pattern = u"hh:nn:ss.zzz";
      else if (hasTime)
        pattern = u"d.m.yyyy_hh:nn:ss.zzz";
      else
        pattern = u"dd.mm.yyyy";
      plain(formatDateTimeValue(pattern, v));
      return;
    }
    case varOleStr:
      if (P->DataType() == ftBlob)
        blob(wideBytes(value.AsString()));
      else
        plain(value.AsString());
      return;
    case varBoolean:
      plain(value.AsBoolean() ? u"true" : u"false");
      return;
    default:
      DatabaseError(u"Unknown SQL parameter type.");
  }
}

void TVuvQuery::PassParamValues() {
  // A prepared statement can be executed several times, so the values of the previous run are
  // cleared before the new ones are set by name.
  CheckEngineResult(VuvStmtClearParams(FStmtHandle), SessionHdl(), u"Preparing SQL statement");
  for (int i = 0; i < FParams->Count(); ++i) {
    TParam* p = FParams->Items(i);
    String text;
    std::int32_t size = 0;
    ParamValueText(*p, text, size);
    const std::int16_t r = VuvStmtSetParam(FStmtHandle, p->Name().c_str(), text.c_str(), size);
    if (r < 0) {
      // A blob's units are no text to show: its size stands for it.
      const String shown = size >= 0 && p->DataType() == ftBlob ? Format(u"%d bytes", {size}) : text;
      RaiseEngineErrorFmt(SessionHdl(), u"Cannot set parameter \"%s\" to \"%s\"", {p->Name(), shown}, r);
    }
  }
}

void TVuvQuery::TakeParamsFromMaster() {
  TDataSource* source = DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < FParams->Count(); ++i) {
    TParam* p = FParams->Items(i);
    // A bound parameter was given its value explicitly and keeps it.
    if (p->Bound()) continue;
    if (TField* field = master->FindField(p->Name())) {
      p->AssignField(field);
      // AssignField marks the parameter as bound. Unless that is undone, the next master record
      // would be skipped by the test above and the detail would keep showing the rows of the
      // first.
      p->SetBound(false);
    }
  }
}

// ---- Opening and running ---------------------------------------------------------------------------------------

void TVuvQuery::OpenHandle() {
  checkText();
  AttachDatabase();
  // A statement prepared only for this opening is dropped again on every way out, while one the
  // caller prepared is kept.
  const bool wasPrepared = FPrepared;
  if (!wasPrepared) Prepare();
  std::int32_t r;
  try {
    TakeParamsFromMaster();
    PassParamValues();
    r = VuvStmtExecute(FStmtHandle);
    // From here r carries either the error of the execution or the answer of the result table
    // call; both are judged after the cleanup below.
    if (r < 0) {
      FRowsAffected = -1;
    } else {
      FRowsAffected = r;
      r = VuvStmtCreateResultTableHdl(FStmtHandle);
    }
  } catch (...) {
    if (!wasPrepared) UnPrepare();
    throw;
  }
  const std::int16_t session = SessionHdl();
  // Unpreparing comes before the errors are raised, so a temporary statement does not outlive a
  // failed opening. The result table handle in r is still used after its statement is gone.
  if (!wasPrepared) UnPrepare();
  if (r < 0) RaiseEngineError(session, u"Opening ZuzudEV query", r);
  // No result table, as for a statement that only changes data. It has already run by now, and
  // FRowsAffected holds its count.
  if (r == 0) throw ENoResultSet(FSQLW);
  FTableHdl = static_cast<std::int16_t>(r);
}

void TVuvQuery::InternalOpen() {
  TVuvDataSet::InternalOpen();
  // A result that the engine would let change stays read-only unless a live one was asked for.
  if (!FRequestLive) FCanModify = false;
}

void TVuvQuery::InternalClose() {
  // A closed query therefore loses its statement even if Prepare was called explicitly, and the
  // next Open prepares it anew.
  if (FPrepared) UnPrepare();
  TVuvDataSet::InternalClose();
}

void TVuvQuery::ExecSQL() {
  CheckInactive();
  checkText();
  AttachDatabase();
  const bool wasPrepared = FPrepared;
  // Kept in a local because unregistering may clear FDatabase, and finish has to compare the two
  // afterwards.
  TVuvDatabase* db = FDatabase;
  db->RegisterClient(this);
  auto finish = [&] {
    // The statement is deleted while the query is still registered with its database, because
    // unregistering may bring the database down.
    if (!wasPrepared) UnPrepare();
    // An automatic database may free itself here; it then forgets this query itself.
    db->UnRegisterClient(this);
    if (FDatabase == db) forgetDatabase();
  };
  try {
    if (!wasPrepared) Prepare();
    PassParamValues();
    const std::int32_t r = VuvStmtExecute(FStmtHandle);
    FRowsAffected = r < 0 ? -1 : r;
    if (r < 0) RaiseEngineError(SessionHdl(), u"Executing SQL statement", r);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TVuvQuery::ReopenForMaster() {
  DisableControls();
  try {
    TDataSource* source = DataSource();
    TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
    // A master in dsSetKey is having search key values typed in, so its fields do not describe a
    // record to follow.
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    // DisableControls calls are counted, so each path has to undo the one made above, or the
    // attached controls would stay frozen.
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- Data providers --------------------------------------------------------------------------------------------

void TVuvQuery::PSSetParams(TParams* AParams) {
  if (AParams != nullptr) FParams->AssignValues(*AParams);
}

String TVuvQuery::PSGetTableName() {
  // Zero-filled and one unit longer than the limit passed, so a name of 255 units still ends with
  // a zero.
  char16_t name[256] = {};
  const std::int16_t r = VuvTableGetRltnName(FTableHdl, name, 255, false);
  CheckEngineResult(r, SessionHdl(), u"Reading the table name");
  return String(name);
}

std::int32_t TVuvQuery::PSExecuteStatement(const String& ASQL, TParams* AParams) {
  const bool wasActive = Active();
  const String oldSQLW = FSQLW;
  // The parameters are moved aside, not copied: setting the new text clears and refills FParams,
  // which must not touch the query's own set. AParams stays valid even if it is the set
  // PSGetParams handed out.
  std::unique_ptr<TParams> oldParams = std::move(FParams);
  FParams = std::make_unique<TParams>(this);
  auto restore = [&] {
    // The text goes back first, because that rebuilds FParams from the parsed statement; the saved
    // set then replaces the result with its values intact. Reopening comes last, as it needs both.
    SetSQLW(oldSQLW);
    FParams = std::move(oldParams);
    SetActive(wasActive);
  };
  std::int32_t result = 0;
  try {
    // The n-th "?" becomes the parameter ":P<n>".
    String text = ASQL;
    const int given = AParams != nullptr ? AParams->Count() : 0;
    std::size_t from = 0;
    // Numbering starts at 0: with two parameters, "a = ? and b = ?" becomes "a = :P0 and b = :P1".
    // Marks beyond the given count stay as they are.
    for (int n = 0; n < given; ++n) {
      const std::size_t mark = text.find(u'?', from);
      if (mark == String::npos) break;
      const String name = Format(u":P%d", {n});
      text.replace(mark, 1, name);
      // The search resumes behind the inserted name.
      from = mark + name.size();
    }
    SetSQLW(text);
    // Values are paired by position, and the second bound stops the loop when parsing yielded
    // fewer parameters than were given.
    for (int n = 0; n < given && n < FParams->Count(); ++n) {
      TParam* target = FParams->Items(n);
      TParam* source = AParams->Items(n);
      target->SetDataType(source->DataType());
      target->SetParamType(source->ParamType());
      target->SetValue(source->Value());
    }
    ExecSQL();
    // Read before restore, since reopening the query runs its own statement and overwrites
    // FRowsAffected.
    result = FRowsAffected;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return result;
}

}  // namespace client
