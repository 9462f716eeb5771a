#pragma once
// The query component: one SQL statement of the engine run through the flat statement
// procedures and, for a statement that gives rows, its result table presented as a dataset.
// Beside it its exceptions (an SQL text that could not be prepared, with the row and column
// of the error; a statement that gave no result set where one was needed), the detail link
// to a master data source, and the statement's lines, whose changes re-read the parameters.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "engine/client/VuvDataSet.h"
#include "platform/db/DB.h"
#include "platform/db/DbError.h"
#include "platform/db/DbParams.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace client {

class EVudavIRAError : public EDatabaseError {
 public:
  EVudavIRAError(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow, std::int32_t ACol,
                 const String& Msg);
  // Msg formatted with Args.
  static EVudavIRAError CreateFmt(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow, std::int32_t ACol,
                                  const String& Msg, std::initializer_list<FormatArg> Args);
  std::int16_t VuvError() const { return FVuvError; }
  std::int16_t Reason() const { return FReason; }
  std::int32_t ErrorRow() const { return FErrorRow; }
  std::int32_t ErrorCol() const { return FErrorCol; }

 private:
  std::int16_t FVuvError;
  std::int16_t FReason;
  std::int32_t FErrorRow;
  std::int32_t FErrorCol;
};

class ENoResultSet : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The lines of a query's statement: a string list that tells OnChange after every change
// made through it (once for a whole update bracket, when its outermost EndUpdate closes it).
// The changing operations hide the plain list's, so changes reach OnChange only when made
// through this class (as the query's SQL() hands it out).
class QuerySqlLines : public TStringList {
 public:
  QuerySqlLines() = default;
  QuerySqlLines(const QuerySqlLines&) = delete;
  QuerySqlLines& operator=(const QuerySqlLines&) = delete;

  std::function<void(TObject* Sender)> OnChange;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  int Add(const String& S);
  void Append(const String& S) { Add(S); }
  void Insert(int Index, const String& S);
  void Delete(int Index);
  void Clear();
  void Put(int Index, const String& S);
  void SetText(std::u16string_view Value);
  void Assign(const TStringList& Source);
  void AddStrings(const TStringList& Strings);

 private:
  void Changed();
  // Runs Steps inside an update bracket (closed without telling anyone when a step raises).
  template <class Steps>
  void inUpdate(Steps&& S);

  int FUpdateCount = 0;
};

class TVuvQuery;

// The detail link of a query to its master data source: a scroll, a change of the master's
// record or its opening reopens the query, which takes its unbound parameters from the
// master's fields of the same names.
class TQueryDataLink : public TDetailDataLink {
 public:
  explicit TQueryDataLink(TVuvQuery* AQuery) : FQuery(AQuery) {}
  String ClassName() const override { return u"TQueryDataLink"; }

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;
  TDataSet* GetDetailDataSet() override;

 private:
  TVuvQuery* FQuery;
};

// The query component (not the SQL layer's SELECT command of the same name).
class TVuvQuery : public TVuvDataSet {
 public:
  explicit TVuvQuery(TComponent* AOwner = nullptr);
  ~TVuvQuery() override;
  String ClassName() const override { return u"TVuvQuery"; }

  // --- The statement
  void Prepare();
  void UnPrepare();
  // Runs the statement without opening a result; RowsAffected tells what it changed.
  void ExecSQL();
  TParam* ParamByName(const String& Value) { return FParams->ParamByName(Value); }

  // --- Properties
  TDataSource* DataSource() const;
  // Refused when the data source leads back to this query.
  void SetDataSource(TDataSource* Value);
  bool Local() const { return FLocal; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  bool RequestStable() const { return FRequestStable; }
  void SetRequestStable(bool Value) { FRequestStable = Value; }
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool Value) { FUniDirectional = Value; }
  TParams& Params() { return *FParams; }
  // Copies the values of the parameters of Value that have the names of this query's.
  void SetParams(TParams* Value);
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool Prepared() const { return FPrepared; }
  std::int32_t RowsAffected() const { return FRowsAffected; }
  QuerySqlLines& SQL() { return *FSQL; }
  // Takes Value's lines when their text differs from the present one.
  void SetSQL(const TStringList& Value);
  // The statement as the parameter parser gives it (parameters as "?").
  const String& Text() const { return FText; }
  // The statement as one text: the text that is prepared.
  const String& SQLW() const { return FSQLW; }
  void SetSQLW(const String& Value);
  std::int16_t StmtHandle() const { return FStmtHandle; }

  // --- Data providers
  // Runs ASQL, whose parameters are "?" marks taking the values of AParams in order;
  // answers the rows affected. The query's text, parameters and state are kept.
  std::int32_t PSExecuteStatement(const String& ASQL, TParams* AParams);
  TParams* PSGetParams() { return FParams.get(); }
  void PSSetParams(TParams* AParams);
  // The relation name of the open result.
  String PSGetTableName();
  bool PSIsSQLBased() const { return true; }
  bool PSIsSQLSupported() const { return true; }

  TDataSource* GetDataSource() const override { return DataSource(); }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void InternalClose() override;
  void InternalOpen() override;
  void OpenHandle() override;
  // Closes the dataset, then unprepares the statement.
  virtual void CloseAndUnprepare();

 private:
  friend class TQueryDataLink;
  friend void UnprepareQueriesOf(std::int16_t SessHdl);
  // Closes and opens the query again for its master's present record.
  void ReopenForMaster();
  void SqlLinesChanged(TObject* Sender);
  // Every unbound parameter takes the value of the master's field of the same name.
  void TakeParamsFromMaster();
  void PassParamValues();
  // Raises "The SQL statement contains no text" for an empty statement.
  void checkText();

  bool FLocal = true;
  bool FRequestLive = true;
  bool FRequestStable = false;
  bool FUniDirectional = false;
  std::unique_ptr<TParams> FParams;
  std::int16_t FStmtHandle = 0;
  std::unique_ptr<QuerySqlLines> FSQL;
  String FSQLW;
  String FText;
  std::unique_ptr<TQueryDataLink> FDataLink;
  bool FParamCheck = true;
  bool FPrepared = false;
  bool FSQLWChanging = false;
  std::int32_t FRowsAffected = 0;
  // The session the statement was made in.
  std::int16_t FStmtSession = 0;
};

// The text and size that carry a parameter's value to its statement: null as an empty text
// of size -1; numbers with "." for decimals; dates "dd.mm.yyyy", times "hh:nn:ss.zzz", both
// "d.m.yyyy_hh:nn:ss.zzz"; Booleans "true" / "false"; a blob parameter's bytes after one
// zero unit (size: their count plus 2). Any other value raises "Unknown SQL parameter type.".
void ParamValueText(const TParam& Param, String& Text, std::int32_t& Size);

// Unprepares every query whose statement was made in the session: its database is
// disconnecting, the session's statements go with it and their handles will be given out
// again.
void UnprepareQueriesOf(std::int16_t SessHdl);

}  // namespace client
