#pragma once
// The result codes of the flat handle interface and their texts: every code a named
// constant, and the table of (code, text) pairs in the order in which they are registered.
// Table cursors, statements and the flat procedures answer these codes; a code below zero
// is an error, and its text is found here.

#include <array>
#include <cstdint>

#include "platform/rtl/RtlString.h"

namespace flat {

constexpr std::int16_t errUnknown = 1;
constexpr std::int16_t errNone = 0;
constexpr std::int16_t errCannotOpenTable = -1;
constexpr std::int16_t errOutOfMemory = -2;
constexpr std::int16_t errCannotOpenModule = -3;
constexpr std::int16_t errRecordInvalid = -5;
constexpr std::int16_t errInvalidExpression = -7;
constexpr std::int16_t errUnknownColumn = -10;
constexpr std::int16_t errRecordDoesNotExist = -11;
constexpr std::int16_t errWrongPassword = -12;
constexpr std::int16_t errCannotCreateTable = -14;
constexpr std::int16_t errInvalidAccess = -15;
constexpr std::int16_t errIndexDoesNotExist = -16;
constexpr std::int16_t errInvalidRelationHandle = -17;
constexpr std::int16_t errInvalidIndexDefinition = -18;
constexpr std::int16_t errWrongContext = -19;
constexpr std::int16_t errCannotDeleteRecord = -20;
constexpr std::int16_t errRestructureFailed = -21;
constexpr std::int16_t errNoRecordIdColumn = -22;
constexpr std::int16_t errWrongColumnType = -23;
constexpr std::int16_t errCannotWriteRecord = -25;
constexpr std::int16_t errUniqueViolated = -26;
constexpr std::int16_t errIndexInUse = -27;
constexpr std::int16_t errTableReadOnly = -30;
constexpr std::int16_t errTableNotAccessible = -31;
constexpr std::int16_t errIndexNotAvailable = -32;
constexpr std::int16_t errRecordIsNull = -33;
constexpr std::int16_t errRecordUnchanged = -38;
constexpr std::int16_t errProcedureDoesNotExist = -40;
constexpr std::int16_t errModuleDoesNotExist = -41;
constexpr std::int16_t errProcedureExists = -42;
constexpr std::int16_t errInvalidIdentifier = -43;
constexpr std::int16_t errInvalidSearchCondition = -44;
constexpr std::int16_t errRelationAlreadyOpen = -45;
constexpr std::int16_t errSqlExecution = -46;
constexpr std::int16_t errTableLocked = -47;
constexpr std::int16_t errCannotDeleteIndex = -48;
constexpr std::int16_t errCannotCloseRelation = -49;
constexpr std::int16_t errInvalidEquateJoin = -50;
constexpr std::int16_t errCannotDeleteTable = -51;
constexpr std::int16_t errRelationTableNotFound = -52;
constexpr std::int16_t errCannotCreateSession = -53;
constexpr std::int16_t errFileExistsOrNoAccess = -54;
constexpr std::int16_t errBlobTransferActive = -55;
constexpr std::int16_t errNoBlobTransfer = -56;
constexpr std::int16_t errNotInEditMode = -57;
constexpr std::int16_t errDatabaseNotFound = -58;
constexpr std::int16_t errSqlSyntaxAt = -59;
constexpr std::int16_t errCannotExecuteSql = -60;
constexpr std::int16_t errCompiler = -61;
constexpr std::int16_t errProgramExecution = -62;
constexpr std::int16_t errTransaction = -63;
constexpr std::int16_t errCannotPrepareSql = -64;
constexpr std::int16_t errEngine = -100;
constexpr std::int16_t errInvalidTableHandle = -101;
constexpr std::int16_t errEngineException = -102;
constexpr std::int16_t errBufferTooSmall = -103;
constexpr std::int16_t errInvalidStatementHandle = -104;
constexpr std::int16_t errInvalidSessionHandle = -105;
constexpr std::int16_t errServerTimeout = -106;
constexpr std::int16_t errNotSupportedByServer = -107;
constexpr std::int16_t errCommunication = -108;
constexpr std::int16_t errReadingTable = -201;
constexpr std::int16_t errIncompatibleVersions = -202;
constexpr std::int16_t errUnspecified = -203;
constexpr std::int16_t errExportFailed = -204;
constexpr std::int16_t errImportFailed = -205;

}  // namespace flat

// One entry of the error table.
struct TEngErrorMsg {
  std::int16_t Error;
  const char16_t* Msg;
};

constexpr int kEngErrorCount = 67;

// The error table in registration order; the first entry is "Unknown error".
const std::array<TEngErrorMsg, kEngErrorCount>& EngErrorTable();

// The text of the first entry whose code equals Error taken as a 16-bit value; the first
// entry's text ("Unknown error") when none does.
String EngErrorText(std::int32_t Error);
