#pragma once
// Statements: SQL text parsed into executable commands that run against one open catalog.
// A statement owns its named parameters and a list of commands; each parsed syntax-tree
// command is wrapped in one command object. Its life has three stages: the text is set
// (parsed), the commands are prepared (sub-queries split into sub-commands, tables opened and
// set up, execution initialised), and executed under the table locks they need.
//
// Results are 16-bit codes: 0 or a positive count for success; a negative code is either a
// negated engine error code (recorded as the session's last error) or one of the flat codes.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/RtlString.h"

class TVuvCatalog;
class TVuvAccessorSet;
class TVuvAccessor;
class TVuvBookmarkList;
class TVuvBaseTable;
class TVuvColumnDefs;
struct TVuvTransferVector;
class TVuvRelation;
class TVuvDataType;
class TVuvCommand;
class TVuvAccessor;
class TVuvResultSet;
class TVuvColumnOrigin;
class TVuvColumnDef;
class TVuvSortDef;

enum TVuvCursorType : std::uint8_t { tctUnspecified = 0, tctStatic = 1, tctFirehouse = 2, tctKeySet = 3, tctLiveResult = 4 };

// The kind of result a query produces.
enum TVuvQueryType : std::uint8_t { tqtDirect = 0, tqtUnion = 1, tqtIntersect = 2, tqtSimple = 3, tqtGrouping = 4 };

// The relations a statement's commands read, write or manage themselves. Commands append an
// index at Count unless it is listed already; a reader stops at the first negative entry and
// skips zero entries.
struct TVuvTouchedList {
  TVuvRltnIdxVector Items{};
  std::int16_t Count = 0;
  TVuvTouchedList() { Items[0] = -1; }
  void Add(TVuvRltnIdx RltnIdx);
  bool Contains(TVuvRltnIdx RltnIdx) const;
};

class TVuvCommandList {
 public:
  TVuvCommandList() = default;
  ~TVuvCommandList();
  TVuvCommandList(const TVuvCommandList&) = delete;
  TVuvCommandList& operator=(const TVuvCommandList&) = delete;

  // Wraps the syntax command in the command class its node asks for; a node of any other
  // class gets no command (and is freed).
  void AddSqlCommand(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlCommand> SqlCommand);
  // Appends a ready command.
  void AddCommand(std::unique_ptr<TVuvCommand> Command);
  void Clear();

  // These three stop at the first negative result and return it; else the last command's
  // result (0 for an empty list).
  std::int16_t SplitCommands();
  std::int16_t SetupTables(TVuvSqlVariableList* Parameters);
  std::int16_t InitExecution();
  void UpdateParameterValues(TVuvSqlVariableList* Parameters);
  void GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed);
  // Runs the commands in order; a query whose syntax tree is correlated is skipped (it runs
  // when its outer command recalculates it). The first negative result ends the loop;
  // otherwise the sum of the results.
  std::int32_t Execute();
  // Every command's outer values, its sub-commands' too, count as unread: each correlated
  // sub-query runs again for the first value it meets in the next execution (its tables may
  // have changed since the last one read them).
  void ForgetOuterValues();
  void Unprepare();
  // Each command's syntax tree, then its sub-commands' list, depth first.
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);

  TVuvCommand* GetCommand(std::int32_t Index) const { return FCommands[static_cast<std::size_t>(Index)].get(); }
  std::int32_t CommandCount() const { return static_cast<std::int32_t>(FCommands.size()); }

 private:
  std::vector<std::unique_ptr<TVuvCommand>> FCommands;
};

// One executable command over a syntax-tree command.
class TVuvCommand : public TObject {
 public:
  TVuvCommand(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlCommand> SqlCommand);
  ~TVuvCommand() override;
  TVuvCommand(const TVuvCommand&) = delete;
  TVuvCommand& operator=(const TVuvCommand&) = delete;

  virtual TTplContext* GetContext() { return FContext.get(); }
  virtual TVuvAccessorSet* GetAccessorSet();
  // Moves sub-queries out of the syntax tree into sub-commands.
  virtual std::int16_t SplitCommands() { return 0; }
  // Puts the result-table names of the sub-commands where the split sub-queries stood.
  virtual void ReplaceSplitTableNames() {}
  // Asked by the syntax tree while it is prepared, when a sub-query reads a column of an
  // enclosing query.
  virtual bool CheckOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable);
  virtual std::int16_t PrepareResult(TVuvSqlVariableList* /*Parameters*/) { return 0; }
  virtual std::int16_t OpenTables() = 0;
  virtual std::int16_t InitExecution();
  virtual void UpdateParameterValues(TVuvSqlVariableList* Parameters);
  virtual std::int32_t Execute();
  virtual void Unprepare();
  virtual void GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed);

  // The per-command preparation: sub-commands first, then renaming, tables, nodes and result.
  std::int16_t SetupTables(TVuvSqlVariableList* Parameters);
  // Makes the sub-query a sub-command of Parent's command (numbered from 0 in order added).
  void AddSubCommand(std::unique_ptr<TVuvSqlQuery> SubQuery, TVuvSqlCommand* Parent);
  // Gives every simple factor of the tree the parameter list as its variables.
  void InitNodes(TVuvSqlVariableList* Parameters);
  // Runs the full-text searches of the condition's predicates before the command runs.
  std::int16_t EvaluateFulltextPredicates(TVuvSearchCondition* Condition);
  std::int32_t SubCommandCount() const { return FSubCommands ? FSubCommands->CommandCount() : 0; }
  // The standard name of the result relation of sub-command Index (a query command).
  String GetSubResultName(std::int32_t Index) const;

  TVuvCatalog* Catalog() const { return FCatalog; }
  TVuvSqlCommand* SqlCommand() const { return FSqlCommand.get(); }
  TVuvCommandList* SubCommands() const { return FSubCommands.get(); }
  const TVuvRltnIdxSet& UsedRelations() const { return FUsedRelations; }

 protected:
  // Records the exception as the session's last error; the negated code.
  std::int16_t recordError(const EVuvEngine& E);
  std::int16_t recordError(std::int16_t Code, const String& Text);
  // Builds an empty context over a new accessor set of the catalog.
  void makeContext();
  // Condition walks: sub-query comparisons in order become sub-commands, or get the result
  // names of the sub-commands from Counter on.
  void splitCondition(TVuvSearchCondition* Condition);
  void renameCondition(TVuvSearchCondition* Condition, std::int32_t& Counter);
  // The quantified comparisons of the condition compare their left value with the rows of
  // their sub-result (see TVuvSqlSubQueryComparison::SetComparesRows).
  static void compareWithRows(TVuvSearchCondition* Condition);
  // Whether the condition holds a sub-query comparison whose sub-query a split would take.
  static bool conditionHoldsSubQuery(TVuvSearchCondition* Condition);
  // Copies whose sub-query comparisons hold copies of their sub-queries of their own (the
  // copies of a comparison share its sub-query otherwise).
  static std::unique_ptr<TVuvSearchCondition> writtenCopy(TVuvSearchCondition* Condition);
  static std::unique_ptr<TVuvSqlQuery> writtenCopy(TVuvSqlQuery* Query);

  TVuvCatalog* FCatalog;
  std::unique_ptr<TVuvSqlCommand> FSqlCommand;
  std::unique_ptr<TVuvCommandList> FSubCommands;
  TVuvRltnIdxSet FUsedRelations{};
  std::unique_ptr<TVuvAccessorSet> FAccessors;  // the context's accessor set
  std::unique_ptr<TTplContext> FContext;
  TVuvSqlVariableList* FParameters = nullptr;  // the statement's, as InitNodes handed them on
};

class TVuvDmlCommand : public TVuvCommand {
 public:
  using TVuvCommand::TVuvCommand;
};

// A data definition command works on its table itself: the catalog and the base table take
// the locks they need, so the statement locks nothing for it. (VuvStatementDdl.cpp)
class TVuvDdlCommand : public TVuvCommand {
 public:
  using TVuvCommand::TVuvCommand;
  // An empty context; no table is opened here.
  std::int16_t OpenTables() override;
  // The sub-commands' relations, then the command's table into the managed list.
  void GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) override;

 protected:
  // The empty context, then the command's table opened writable (no key, rights 15): a
  // negative result of the opening, else 0.
  std::int16_t openTargetTable(bool WithRelTables);
  // The command's table when it is open as a base table; none otherwise.
  TVuvBaseTable* targetBaseTable() const;
};

// A command that changes the records of one table, its target: the table is opened writable and
// read and written through the first accessor of the command's context. No transaction is
// started: records changed before a failure stay changed.
class TVuvWriteCommand : public TVuvDmlCommand {
 public:
  using TVuvDmlCommand::TVuvDmlCommand;
  // Opens the target writable (its result when below 1) and builds the context over one
  // accessor on it.
  std::int16_t OpenTables() override;
  // A name that no column of the target has is the statement parameter of that name, when
  // there is one: a procedure's inline UPDATE reads its variables by their bare names.
  bool CheckOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable) override;
  // Runs the sub-commands; an engine error there gives its negated code.
  std::int32_t Execute() override;
  // The relation of the command's table goes into the write list.
  void GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) override;

 protected:
  // The target's accessor in the context, or nil when the target is no longer open.
  TVuvAccessor* targetAccessor() const;
  // Records the exception (a silent one keeps the error recorded before it): the negated code.
  std::int16_t recordWriteError(const EVuvEngine& E);
  // The records that satisfy the condition, read through the target accessor's best access
  // for it, before any of them is changed. A sub-query that reads the target's columns is run
  // again for each record whose values it reads differ from the last record's.
  std::unique_ptr<TVuvBookmarkList> selectRecords(TVuvSearchCondition* Condition);
  // WHERE's sub-query comparisons become sub-commands (the first WhereSubCommands ones);
  // its quantified comparisons compare with the sub-result's rows.
  void splitWhere(TVuvSearchCondition* Where);
  std::int32_t FWhereSubCommands = 0;
};

class TVuvInsertCommand : public TVuvWriteCommand {
 public:
  using TVuvWriteCommand::TVuvWriteCommand;
  TVuvSqlInsertCommand* SqlInsertCommand() const;
  // The source query becomes a sub-command read as a key set.
  std::int16_t SplitCommands() override;
  void ReplaceSplitTableNames() override;
  // The values must fit the columns (error 57, -64); without a column list the target's
  // first columns are listed, one per value.
  std::int16_t OpenTables() override;
  // 1 for the record appended, or the number of records copied from the source query.
  std::int32_t Execute() override;

 private:
  // Appends the source query's rows to the target through a cursor on its result: the number
  // copied, -10 with error 50 for a listed column the target lacks.
  std::int32_t copyFromSource(TVuvAccessor* Target);
};

class TVuvUpdateCommand : public TVuvWriteCommand {
 public:
  using TVuvWriteCommand::TVuvWriteCommand;
  TVuvSqlUpdateCommand* SqlUpdateCommand() const;
  // WHERE's sub-query comparisons, then every SET sub-query, become sub-commands.
  std::int16_t SplitCommands() override;
  void ReplaceSplitTableNames() override;
  std::int16_t OpenTables() override;
  // The records to change are fixed before the first change; the number changed.
  std::int32_t Execute() override;
  // The condition and the SET sub-queries as written come back.
  void Unprepare() override;

 private:
  // A split moves the sub-queries into sub-commands that Unprepare destroys, and preparing
  // rewrites what stays (quantified comparisons, result names in their places): copies as
  // written are kept at the split and put back at Unprepare, so the command can be prepared
  // again. A command without sub-queries keeps nothing.
  void restoreWrittenTree();
  std::unique_ptr<TVuvSearchCondition> FWrittenCondition;
  std::vector<std::unique_ptr<TVuvSqlQuery>> FWrittenSubQueries;  // by SET item; nil for a value
};

class TVuvDeleteCommand : public TVuvWriteCommand {
 public:
  using TVuvWriteCommand::TVuvWriteCommand;
  TVuvSqlDeleteCommand* SqlDeleteCommand() const;
  // WHERE's sub-query comparisons become sub-commands.
  std::int16_t SplitCommands() override;
  void ReplaceSplitTableNames() override;
  // Without WHERE the table is emptied at once; with it the matching records are fixed, then
  // deleted. The number deleted; a record left undeleted makes the command fail.
  std::int32_t Execute() override;
  // The condition as written comes back (kept at the split, as UPDATE keeps it).
  void Unprepare() override;

 private:
  void restoreWrittenTree();
  std::unique_ptr<TVuvSearchCondition> FWrittenCondition;
};

// CREATE TABLE, CREATE INDEX and CREATE FULLTEXTINDEX.
class TVuvCreateCommand : public TVuvDdlCommand {
 public:
  using TVuvDdlCommand::TVuvDdlCommand;
  // CREATE INDEX opens its table writable with the relation tables; the others open nothing.
  std::int16_t OpenTables() override;
  // CREATE TABLE: 0, or -14 when the table cannot be made (the cause is the last error).
  // CREATE [FULLTEXT] INDEX: 0, -50 (error 50) when the table is not open, or the base
  // table's negative result.
  std::int32_t Execute() override;

 private:
  std::int32_t executeCreateTable(TVuvSqlCreateTableCommand* Node);
  std::int32_t executeCreateIndex(TVuvSqlCreateIndexCommand* Node);
  std::int32_t executeCreateFulltextIndex(TVuvSqlCreateFulltextIndexCommand* Node);
  // The table the index goes on, opened as at preparation; none after recording error 50.
  TVuvBaseTable* indexTable();
};

// ALTER TABLE: the table is restructured by the catalog from copies of its definitions with
// the node's changes applied.
class TVuvAlterTableCommand : public TVuvDdlCommand {
 public:
  using TVuvDdlCommand::TVuvDdlCommand;
  TVuvSqlAlterTableCommand* SqlAlterTableCommand() const;
  std::int16_t OpenTables() override;
  // -1 when the table is not open as a base table, -60 (error 14) for a column entry that
  // names no column, else the catalog's result.
  std::int32_t Execute() override;
  // The table's columns with the node's column entries applied in order, and the map that
  // sends each remaining old column (numbered from 1) to its new place: 0, or -60 after
  // recording error 14 for an entry whose old name matches no current column. TableLevel is
  // the level the new columns follow when the node gives none.
  std::int16_t BuildColumns(TVuvBaseTable* Table, std::int16_t TableLevel, TVuvColumnDefs& Columns,
                            TVuvTransferVector& Transfer);
};

// UPDATE [FULLTEXT] INDEX name | * ON table.
class TVuvUpdateIndexCommand : public TVuvDdlCommand {
 public:
  using TVuvDdlCommand::TVuvDdlCommand;
  TVuvSqlUpdateIndexCommand* SqlUpdateIndexCommand() const;
  // The table opened writable, without its relation tables.
  std::int16_t OpenTables() override;
  // -1 (error 88) when the table is not open as a base table, -16 (error 36) for an index
  // that is not there, -60 when a rebuild or refresh fails.
  std::int32_t Execute() override;
};

// DROP TABLE name, DROP INDEX name ON table.
class TVuvDropCommand : public TVuvDdlCommand {
 public:
  using TVuvDdlCommand::TVuvDdlCommand;
  TVuvSqlDropCommand* SqlDropCommand() const;
  std::int16_t OpenTables() override;
  // -1 when the table is not open as a base table; DROP TABLE: the catalog's result;
  // DROP INDEX: 0, -16 (error 36) for a name that is no index, -60 when the deletion fails.
  std::int32_t Execute() override;
};

namespace VuvStatement {

// Keeps a relation counted as used while it holds it: it stands among the relation's listeners
// as an accessor does, so that the catalog does not take the relation for unused and close it
// under its holder. It reads nothing, so no notification of the relation concerns it.
class TVuvRelationHold final : public IRelationListener {
 public:
  TVuvRelationHold() = default;
  ~TVuvRelationHold() override { Release(); }
  TVuvRelationHold(const TVuvRelationHold&) = delete;
  TVuvRelationHold& operator=(const TVuvRelationHold&) = delete;

  // Holds Relation (letting go of one held before) under Tag, a text that outlives the hold.
  void Hold(TVuvRelation* Relation, const String& Tag);
  void Release();
  bool Holds() const { return FRelation != nullptr; }

  String GetTag() override { return FTag != nullptr ? *FTag : String(); }
  void RecordDeleted(std::int32_t, std::int32_t) override {}
  void RecordChanged(std::int32_t) override {}
  void RelationChanged() override {}
  void RelationEmptied() override {}
  void CanRemoveIndex(TVuvIndexNo, bool&) override {}
  void IndexRemoved(TVuvIndexNo) override {}
  bool IsEditing(std::int32_t) override { return false; }

 private:
  TVuvRelation* FRelation = nullptr;
  const String* FTag = nullptr;
};

// The command that runs one SQL query: a SELECT, a bare table reference or a set operation.
class TVuvQuery : public TVuvDmlCommand {
 public:
  // Installs the query's recalculation event: it executes the command again and raises
  // "Error in statement recalculation" when that fails.
  TVuvQuery(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlCommand> SqlCommand);
  ~TVuvQuery() override;

  TVuvSqlQuery* SqlQuery() const;
  bool IsUnion() const;
  bool IsExcept() const;
  bool IsIntersect() const;
  bool IsSelect() const;
  bool IsTableReference() const;

  // WHERE's sub-query comparisons, then HAVING's, become sub-commands; then the sub-commands
  // split themselves.
  std::int16_t SplitCommands() override;
  // The "SplitQuery" places of the table expression, then WHERE's and HAVING's comparisons,
  // in split order.
  void ReplaceSplitTableNames() override;
  bool CheckOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable) override;
  // Opens every table named under an alias relation of its own and builds the context.
  std::int16_t OpenTables() override;
  // Builds the result relation: a result set over the query's tables for a selection, a
  // result set or a relation of its own over the table for a table reference.
  std::int16_t PrepareResult(TVuvSqlVariableList* Parameters) override;
  // The base step, then the execution plan of the selection.
  std::int16_t InitExecution() override;
  // The result's copies of the parameters take their current values.
  void UpdateParameterValues(TVuvSqlVariableList* Parameters) override;
  // Refills the result from the tables and the current parameter values.
  std::int32_t Execute() override;
  // The context's accessor set; without one, the result's.
  TVuvAccessorSet* GetAccessorSet() override;
  void Unprepare() override;
  // A query that is not correlated reads every relation it opened.
  void GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) override;

  TVuvRelation* ResultSet() const { return FResultSet; }
  TVuvRelation* IntermediateResultSet() const { return FIntermediateResultSet; }
  TVuvCursorType RequestedCursorType() const { return FRequestedCursorType; }
  void SetRequestedCursorType(TVuvCursorType Value) { FRequestedCursorType = Value; }
  bool IsLive() const { return FIsLive; }
  TVuvQueryType QueryType() const { return FQueryType; }
  TVuvRltnIdx ResultRltnIdx() const;
  std::int8_t LiveResultIndexNo() const { return FLiveResultIndexNo; }
  // The most groups a grouping query over rows that do not arrive group after group adds up
  // in memory while it reads them; with more (or 0) the selection is kept and sorted first.
  static constexpr std::int32_t kMemoryGroupLimit = 50000;
  void SetMemoryGroupLimit(std::int32_t Value) { FMemoryGroupLimit = Value; }
  // The most distinct rows a UNION keeps in memory to drop repeats; beyond them its result
  // gets a unique index that refuses them.
  static constexpr std::int32_t kMemorySetRowLimit = 2000000;
  void SetMemorySetRowLimit(std::int32_t Value) { FMemorySetRowLimit = Value; }

 private:
  // Opens the table under an alias relation; the alias's index, or the failure (0 or less).
  TVuvRltnIdx openTable(const String& Name);
  std::int16_t openReference(TVuvSqlSelectExpression* Select, TVuvSqlTableReference* Reference);
  // Replaces T.* by the columns of T and * by the columns of every relation of the context.
  std::int16_t expandSelectList();
  void closeAliases();
  TVuvSqlSelectExpression* selectExpression() const;
  std::int16_t prepareSelection(TVuvSqlSelectExpression* Select, TVuvSqlVariableList* Parameters);
  std::int16_t prepareTableReference();
  // A split moves parts of the tree into sub-commands that Unprepare destroys, and preparing
  // rewrites what stays (names, quantified comparisons): a copy of the table expression as
  // written, with sub-queries of its own, is kept at the split and put back at Unprepare, so
  // the query can be prepared again.
  void keepWrittenTree();
  void restoreWrittenTree();
  // Set operations (VuvStatementSetOp.cpp): every operand that is more than a plain table
  // becomes a sub-command whose result takes its place.
  std::int16_t splitSetOperation();
  void renameSetOperands();
  std::int16_t openSetOperands();
  // The result table of the mapped columns and its indexes (EXCEPT and INTERSECT also a table
  // for looking rows of the right operand up).
  std::int16_t prepareSetOperation();
  std::int32_t executeSetOperation();
  // Appends the rows of From to To through the column map; repeats To's unique index refuses
  // are skipped, and so are the repeats that Seen (when given) finds in memory. 0 or the
  // negative code of the first other refusal.
  struct TSeenRows;
  std::int32_t copySetRows(TVuvRelation* From, const TVuvTransferVector& Map, TVuvRelation* To,
                           TSeenRows* Seen = nullptr);
  // UNION's key kept in memory instead of a unique index: only where every key column holds
  // a fixed-size number or date, whose stored bytes are equal exactly when the values are.
  bool keyFoundByBytes(TVuvRelation* Result, const TVuvSortDef* Def) const;
  // A unique definition over the relation's indexable columns, the ORDER BY items first when
  // WithOrder; 187 rather than a key cut to 256 levels.
  std::int16_t uniqueSetKey(TVuvRelation* Result, bool WithOrder, std::unique_ptr<TVuvSortDef>& Def);
  // Every plain element must be listed in GROUP BY (by its text) and every GROUP BY
  // expression must be a plain element; the positions of those elements ("$1, $2").
  std::int16_t checkGrouping(TVuvSqlSelectExpression* Select, String& GroupPositions);
  // One column per select element (calculated mode: none for an aggregate), named uniquely.
  std::int16_t makeColumnDefs(TVuvSqlSelectExpression* Select, bool Calculated, TVuvSqlVariableList* Variables,
                              std::vector<std::unique_ptr<TVuvColumnDef>>& Defs,
                              std::vector<std::unique_ptr<TVuvColumnOrigin>>& Origins);
  // Frees a result that could not be built (taking the accessor set back); the negated last error.
  std::int16_t releaseResult(std::unique_ptr<TVuvResultSet> Result);
  // The ORDER BY list as an index definition on the result. With the selection whose elements
  // are the result's columns (a grouping or DISTINCT query), an item naming one of its plain
  // columns ("T.c") is that element's column.
  std::int16_t sortDefinitionFromOrder(TVuvRelation* Result, std::unique_ptr<TVuvSortDef>& Def,
                                       TVuvSqlSelectExpression* Select = nullptr);
  // The result column an ORDER BY item names: by the selection's plain column (when given),
  // by name ("T.c" only with the result's own name as T), else by number; 0 when none.
  std::int16_t orderItemColumn(TVuvRelation* Result, const String& Item, TVuvSqlSelectExpression* Select);
  // Join order and index ranges of the selection's plan, handed to the result.
  void buildPlan(TVuvSqlSelectExpression* Select, TVuvResultSet* Result);
  std::int32_t runSelection(TVuvRelation* Relation);
  void freeResults();
  // Grouping queries (VuvStatementGroup.cpp): the sorted selection and the table of groups.
  std::int16_t prepareGrouping(TVuvSqlSelectExpression* Select, TVuvSqlVariableList* Parameters,
                               const String& GroupPositions);
  // Streams the aggregation where it can, else sorts the selection first.
  std::int32_t executeGrouping();
  // The answer of executeStreamedAggregation when the rows cannot be streamed.
  static constexpr std::int32_t kNotStreamed = 1;
  // Empties the table of groups and finds (or makes) its order index: 0 or -60.
  std::int32_t openGroupTable(TVuvSqlSelectExpression* Select, std::unique_ptr<TVuvSortDef>& Key, TVuvIndexNo& OrderIndex);
  // One pass over the plan's rows as they are found, without keeping them: without grouping
  // columns (one group); where the plan reads one table through an index over the grouping
  // columns (groups arrive one after another); otherwise with every group's running values in
  // memory, written in the groups' order after the last row. kNotStreamed when the rows cannot
  // be read so (found out while reading, when they do not come group after group or the
  // groups are too many: the table of groups is then empty again); otherwise as
  // executeAggregation.
  std::int32_t executeStreamedAggregation(TVuvSqlSelectExpression* Select);
  // The table whose rows the streamed aggregation may read from its index's entries alone
  // (key-only reading turned on), or nil: a one-table plan through an index that holds every
  // column the selection, WHERE and the aggregates read, and no sub-query.
  TVuvAccessor* keyOnlyReader(TVuvSqlSelectExpression* Select, TVuvResultSet* Source);
  // One pass over the sorted selection: a row per group (one row without GROUP BY even over
  // no rows); 0, -31 when the selection cannot be read, -60 when a step or a group's row fails.
  std::int32_t executeAggregation(TVuvSqlSelectExpression* Select);
  // Every selected row through the result's unique index: repeats are dropped.
  std::int32_t executeDistinct(TVuvSqlSelectExpression* Select);
  // Appends one result row from the current rows (HAVING false: cancelled): 1 posted, 0
  // cancelled, or the negative code of the refusal.
  std::int16_t emitGroupRow(TVuvSqlSelectExpression* Select, TVuvAccessor& Target);
  // Deletes every row after the first Count in the order of the index.
  std::int32_t keepFirstRows(TVuvRelation* Result, TVuvIndexNo OrderIndex, std::int32_t Count);

  TVuvQueryType FQueryType = tqtDirect;
  TVuvCursorType FRequestedCursorType = tctLiveResult;
  bool FIsLive = false;
  TVuvRelation* FIntermediateResultSet = nullptr;
  std::unique_ptr<TVuvAccessor> FIntermediateAccessor;
  TVuvRelation* FResultSet = nullptr;
  TVuvRelationHold FResultHold;
  std::int8_t FLiveResultIndexNo = -1;
  String FGroupPositions;
  std::int32_t FMemoryGroupLimit = kMemoryGroupLimit;
  // A result set is not the catalog's (it has no default accessor there): a second hold
  // keeps the catalog from counting a held one as unused and closing it under this command
  // when another command of the statement lets its own relations go.
  TVuvRelationHold FResultGuard;
  TVuvRelationHold FIntermediateGuard;
  std::unique_ptr<TVuvSqlTableExpression> FWrittenTree;  // the table expression as written, while split
  TVuvIndexNo FSetOpKeyIndex = -1;  // the look-up table's index of EXCEPT and INTERSECT
  // UNION's unique key while its repeats are found in memory (no unique index on the result).
  std::unique_ptr<TVuvSortDef> FSetOpMemoryKey;
  std::int32_t FMemorySetRowLimit = kMemorySetRowLimit;
  // The memory of those repeats (the kept keys and their hash slots), kept from one execution
  // to the next: a statement executed again neither grows nor rehashes it anew.
  std::vector<std::uint8_t> FSeenKeys;
  std::vector<std::uint32_t> FSeenSlots;
};

// The name a column of a temporary result table takes for a result column's name: a table
// holds names of 8-bit characters only, so ő, ű, Ő and Ű (the Hungarian letters beyond them)
// become ö, ü, Ö and Ü, which name comparisons take as the same letters, and any other such
// character "_".
String TemporaryColumnName(const String& Name);

// The text of an expression of the selection, and a column name, as the statement wrote them:
// where the preparation put a table's internal name (its alias relation's) before a column,
// the alias or table name written stands again. Result columns are named by these texts, and
// messages name columns so.
String WrittenText(const TVuvSqlSelectExpression* Select, const TVuvExpression* Expression);
String WrittenName(const TVuvSqlSelectExpression* Select, const String& Name);

}  // namespace VuvStatement

class TVuvStatement : public TObject {
 public:
  explicit TVuvStatement(TVuvCatalog* Catalog);
  ~TVuvStatement() override;
  TVuvStatement(const TVuvStatement&) = delete;
  TVuvStatement& operator=(const TVuvStatement&) = delete;

  // Parses the text into commands (one per statement): 0, or -59 on a syntax error (row and
  // column kept, the error recorded; the commands before it stay listed, but Prepare answers
  // -59 until the next text). The parameters take their own types again (see FOwnTypes).
  std::int16_t SetText(const String& Text);
  // One command for an already built syntax tree; the parameters as for SetText.
  std::int16_t SetSqlCommand(std::unique_ptr<TVuvSqlCommand> SqlCommand);
  std::int16_t SetCompat(std::int16_t Compat) {
    FCompat = Compat;
    return 0;
  }

  // Declares a parameter; -71 for a name declared already.
  std::int16_t AddParameter(const String& ParamName, std::int8_t ParamType, std::int32_t ParamSpec);
  // Clears every parameter's value.
  void ClearParams();
  // A value from text (ParamSize -1: null); -43 for an unknown name or a text that does not
  // convert, -100 when the conversion raised an engine error.
  std::int16_t SetParamValue(const String& Name, const char16_t* ParamValue, std::int32_t ParamSize);
  // A ready value with its type; -43 for an unknown name.
  std::int16_t SetParamValue(const String& Name, const TVuvDataValue& DataValue, const TVuvDataType* DataType);

  std::int16_t Prepare();
  bool IsPrepared() const { return FPrepared; }
  void Unprepare();
  // Rows affected, or a negative code: -46 unprepared, -47 a lock not taken, -60 a command
  // failed.
  std::int32_t Execute();

  TVuvCatalog* Catalog() const { return FCatalog; }
  TVuvCursorType RequestedCursorType() const { return FRequestedCursorType; }
  void SetRequestedCursorType(TVuvCursorType Value) { FRequestedCursorType = Value; }
  std::int32_t LastErrorRow() const { return FLastErrorRow; }
  std::int32_t LastErrorCol() const { return FLastErrorCol; }
  const TVuvRltnIdxSet& InvolvedRelations() const { return FRltnSet; }
  TVuvRltnIdx ResultRltnIdx() const;
  std::int8_t ResultIndexNo() const;
  TVuvSqlVariableList* Parameters() const { return FParameters.get(); }
  TVuvCommandList* Commands() const { return FCommands.get(); }

 private:
  TVuvCatalog* FCatalog;
  TVuvCursorType FRequestedCursorType = tctUnspecified;
  std::int16_t FCompat = 0;
  std::unique_ptr<TVuvSqlVariableList> FParameters;
  std::unique_ptr<TVuvCommandList> FCommands;
  std::int32_t FLastErrorRow = 0;
  std::int32_t FLastErrorCol = 0;
  bool FPrepared = false;
  bool FTextFailed = false;  // the last SetText met a syntax error
  TVuvRltnIdxSet FRltnSet{};
  // Each parameter's own type, which a preparation's types never replace: its declaration's,
  // or the type of the last ready value set, or for an untyped parameter the type of the last
  // text set (FromText: a text set while no preparation stands gives it that text's type). A
  // preparation gives a parameter the type of what the statement compares or assigns it to; a
  // new text puts every parameter back to its own type (the value held converted), so that
  // neither the values set for it nor its preparation read the types of the text before.
  struct TOwnType {
    const TVuvSqlVariable* Variable;
    const TVuvDataType* Type;
    bool FromText;
  };
  std::vector<TOwnType> FOwnTypes;
  TOwnType& ownType(const TVuvSqlVariable* Variable);
  void restoreOwnTypes();
};
