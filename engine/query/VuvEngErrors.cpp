/*
 * Holds the English message texts for the flat interface's result codes and looks them up by code.
 * The texts sit in one compile-time table that nothing changes at run time, so both functions
 * merely read it and keep no state. EngErrorTable hands the table out whole for callers that walk
 * it in order, while EngErrorText searches it from the front and copies the matching text. The
 * order of rows matters twice: it is the order callers see, and the first row doubles as the
 * answer for a code the table does not hold.
 */
#include "engine/query/VuvEngErrors.h"

namespace {

using namespace flat;

// The array's size is fixed by kEngErrorCount, so a new row needs that constant raised as well.
// One row too many does not compile, but a constant that is too large compiles and leaves rows at
// the end with code 0 and a null Msg. The text of errSqlSyntaxAt has two %d places for row and
// column; EngErrorText returns them unfilled, so the caller has to format them.
constexpr std::array<TEngErrorMsg, kEngErrorCount> kTable{{
    {errUnknown, u"Unknown error"},
    {errNone, u"No error"},
    {errCannotOpenTable, u"Cannot open table"},
    {errOutOfMemory, u"Out of memory"},
    {errCannotOpenModule, u"Cannot open module"},
    {errRecordInvalid, u"Record is invalid"},
    {errInvalidExpression, u"Invalid expression"},
    {errUnknownColumn, u"Unknown table column"},
    {errRecordDoesNotExist, u"The record does not exist"},
    {errWrongPassword, u"Wrong password"},
    {errCannotCreateTable, u"Could not create table"},
    {errInvalidAccess, u"Invalid access"},
    {errIndexDoesNotExist, u"The index does not exist"},
    {errInvalidRelationHandle, u"Invalid relation handle"},
    {errInvalidIndexDefinition, u"Invalid index definition"},
    {errWrongContext, u"Function can not be called in this context"},
    {errCannotDeleteRecord, u"Cannot delete record"},
    {errRestructureFailed, u"Restructuring of table failed"},
    {errNoRecordIdColumn, u"Relation does not have a record id column"},
    {errWrongColumnType, u"Column has not the correct data type"},
    {errCannotWriteRecord, u"Could not write record to table"},
    {errUniqueViolated, u"Record violates unique constraint"},
    {errIndexInUse, u"The index is still in use"},
    {errTableReadOnly, u"The database table is read-only"},
    {errTableNotAccessible, u"Table access not possible at this time"},
    {errIndexNotAvailable, u"Index is not available"},
    {errRecordIsNull, u"Record is null"},
    {errRecordUnchanged, u"Record is unchanged"},
    {errProcedureDoesNotExist, u"The procedure does not exist"},
    {errModuleDoesNotExist, u"The module does not exist"},
    {errProcedureExists, u"The procedure already exists"},
    {errInvalidIdentifier, u"The identifier is not a valid ZuzudEV identifier"},
    {errInvalidSearchCondition, u"Search-condition is invalid"},
    {errRelationAlreadyOpen, u"The relation is already open"},
    {errSqlExecution, u"Error while executing SQL command"},
    {errTableLocked, u"The database table is locked"},
    {errCannotDeleteIndex, u"Cannot delete index"},
    {errCannotCloseRelation, u"Could not close relation"},
    {errInvalidEquateJoin, u"Invalid equate join"},
    {errCannotDeleteTable, u"Could not delete table"},
    {errRelationTableNotFound, u"Relation table (*.rel) not found"},
    {errCannotCreateSession, u"Could not create session"},
    {errFileExistsOrNoAccess, u"File already exists, directory not found or no write access"},
    {errBlobTransferActive, u"There is already a blob/memo transfer active"},
    {errNoBlobTransfer, u"There is no active blob/memo transfer"},
    {errNotInEditMode, u"Record is not in edit mode"},
    {errDatabaseNotFound, u"Database not found"},
    {errSqlSyntaxAt, u"The SQL command has an error at row %d, column %d"},
    {errCannotExecuteSql, u"Cannot execute SQL command"},
    {errCompiler, u"Compiler error"},
    {errProgramExecution, u"Error while executing program"},
    {errTransaction, u"Cannot begin or end the transaction"},
    {errCannotPrepareSql, u"SQL command could not be prepared"},
    {errEngine, u"Error in ZuzudEV Engine"},
    {errInvalidTableHandle, u"The table handle is invalid"},
    {errEngineException,
     u"An error occured in the database engine. Please save your work and re-start the application"},
    {errBufferTooSmall, u"The passed buffer is too small for the data."},
    {errInvalidStatementHandle, u"The statement handle is invalid"},
    {errInvalidSessionHandle, u"The session handle is invalid"},
    {errServerTimeout,
     u"A timeout occured during the server communication. Check whether the server is available and the "
     u"timeout setting is correct"},
    {errNotSupportedByServer, u"This function is not supported by the remote server"},
    {errCommunication, u"A communication error with the remote server has been detected"},
    {errReadingTable, u"Error while reading from table"},
    {errIncompatibleVersions, u"The program versions of ZuzudEV server and client are not compatible"},
    {errUnspecified, u"Unspecified error"},
    {errExportFailed, u"Export failed"},
    {errImportFailed, u"Import failed"},
}};

}  // namespace

// The reference stays valid for the whole run of the program, since the table is a constant of
// this module and not built on demand.
const std::array<TEngErrorMsg, kEngErrorCount>& EngErrorTable() { return kTable; }

String EngErrorText(std::int32_t Error) {
  // Just the low 16 bits count, so a code that was widened without its sign is still found: 65535
  // becomes -1 and gives "Cannot open table".
  const auto code = static_cast<std::int16_t>(Error);
  for (const TEngErrorMsg& e : kTable)
    if (e.Error == code) return e.Msg;
  // A code without a row, such as -4, ends here. The row is taken by position, so errUnknown has
  // to stay the first entry.
  return kTable[0].Msg;
}
