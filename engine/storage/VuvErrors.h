#pragma once
// The engine's error vocabulary: error numbers 1 to 190 with their message templates, the
// engine exception that carries a number, the compile error that also carries a source
// position, and the helpers that turn negative result codes into exceptions.
//
// Results of engine operations are 16-bit: zero or positive on success, the negated error
// number on failure. 9999 marks an error that was already recorded in the session context:
// handlers pass it on without touching the recorded error.

#include <cstdint>
#include <initializer_list>

#include "platform/rtl/SysUtils.h"

// The number of slots of the message table (error numbers 1 to 190).
constexpr int16_t kEngineMessageCount = 190;
// The error that was recorded already and only travels upwards.
constexpr int16_t kNonCriticalError = 9999;

// The engine's error numbers by name, one per message of the table (the number is the
// message's number). Code raises and returns these names, never the bare numbers.
namespace engine {

enum ErrorCode : int16_t {
  errCannotOpenFile = 1,  // Cannot open file "%s"
  errReadFile = 2,  // Error while reading from file "%s"
  errWriteFile = 3,  // Error while writing to file "%s"
  errIndexInsert = 4,  // Cannot insert into index "%s"
  errIndexDelete = 5,  // Cannot delete from index "%s"
  errNoSuitableIndex = 6,  // No suitable index found for "%s"
  errInvalidSearchCondition = 7,  // The search-condition is invalid: %s
  errImport = 8,  // Import error
  errOutputFormat = 9,  // Error in output format
  errCloseFile = 10,  // Error while closing file "%s"
  errIndexDataTooLarge = 11,  // Index data too large: %s
  errOpenIndex = 12,  // Error while opening index "%s"
  errIndexDoesNotMatchTable = 13,  // Index "%s" does not match table
  errNotADataField = 14,  // "%s" is not a data field
  errLinkAcrossDatabases = 16,  // Cannot link tables in different databases
  errInvalidTextFileHandle = 18,  // Invalid text file handle
  errRecordNotFound = 19,  // Record not found
  errModuleNotFound = 20,  // Module "%s" not found. (If this is a call to ExcecMacro, plea...
  errIndexFileExists = 22,  // Index file "%s" already exists
  errIndexAlreadyOpen = 23,  // Index "%s" already open
  errExpressionSyntax = 25,  // Syntax error in expression "%s"
  errInvalidFileName = 26,  // Invalid file name
  errInconsistentIndexDefinition = 28,  // Inconsistent definition for index "%s"
  errWrongProgramFileVersion = 29,  // Wrong program file version
  errNotUnique = 30,  // Records must be unique with respect to "%s"
  errCannotOpenMemoFile = 31,  // Cannot open memo file "%s"
  errMemoAndBlobNotAllowed = 32,  // Memo and blob fields not allowed
  errWriteMemoFile = 33,  // Error while writing to memo file
  errPermissionNotGranted = 34,  // Permission to perform this operation not granted
  errTableAlreadyOpen = 35,  // A table named "%s" is already open
  errIndexNotFoundOrInvalid = 36,  // Index "%s" was not found or is invalid
  errFileNotFoundOrAccessDenied = 37,  // File not found or access denied: "%s"
  errInvalidCredentials = 38,  // The supplied user credentials are invalid
  errExpressionNotComplete = 41,  // Expression not complete
  errOperatorNotAllowed = 42,  // Operator not allowed for operand: %s
  errValueOutOfRange = 43,  // The value is outside the allowed range: "%s"
  errTypeMismatch = 44,  // Type mismatch: %s
  errCharacterNotAllowed = 45,  // The character "%s" is not allowed here
  errInvalidNumber = 46,  // "%s" is not a valid number
  errNullNotAccepted = 47,  // "%s" does not accept NULL values
  errLogicalOperandMissing = 48,  // Logical operand missing
  errInvalidParameterValue = 49,  // Parameter "%s" has an invalid value
  errUnknownIdentifier = 50,  // Unknown identifier "%s"
  errArrayVariableExpected = 51,  // Array variable expected
  errUnknown = 52,  // Unknown error: %s
  errTooManyVariables = 53,  // Too many variables
  errEqualsMissing = 54,  // '=' missing
  errNumberExpected = 55,  // Number expected
  errExpected = 56,  // "%s" expected but "%s" found
  errColumnCountMismatch = 57,  // The number of columns given does not fit
  errInvalidTableOrIndexName = 58,  // "%s" is not a valid table or index name. (These identifiers m...
  errRecordTooLarge = 59,  // Number of columns exceeds 1000 or total record size larger th...
  errExpressionTooComplex = 60,  // The expression is too long or contains too many nested levels
  errTooManyHierarchyLevels = 61,  // Hierarchical index has too many levels (maximum is 10 for tab...
  errNoRecordIdColumn = 64,  // Table "%s" has no record id column
  errLinkTableNotFound = 65,  // Table not found for L(NAME) or R(NAME)
  errRestructureRightMissing = 66,  // Right for restructuring the table "%s" is missing
  errTooManyIndexes = 67,  // Number of indexes per table exceeds the maximum
  errSelectionEmpty = 68,  // Selection is empty
  errMissingFormula = 69,  // Missing formula
  errInvalidRangeConstraint = 70,  // Invalid range constraint
  errDuplicateIdentifier = 71,  // Duplicate identifier "%s"
  errAlreadyExists = 72,  // File or directory "%s" already exists
  errTooManyIndexedLinkFields = 73,  // Table may have up to 9 indexed link fields
  errTooManyDigits = 74,  // Up to 15 digits allowed
  errExpressionTooLong = 75,  // Expressions and statements must must not exceed 255 characters
  errMoreThanOneAutoInc = 76,  // More than one auto increment field
  errNotEnoughPlaceHolders = 77,  // Not enough place holders
  errTooManyPlaceHolders = 78,  // Too many place holders
  errNotEnoughSpaceOnPage = 79,  // Not enough space on page
  errMoreThanOneStandardIndex = 80,  // More than one standard indexes
  errValueExceedsRange = 81,  // Value %s of type %s exceeds the allowed range from %s to %s
  errCommandNotAllowedHere = 82,  // The command "%s" must not be used here
  errDataFieldNotFound = 83,  // Data field not found: %s
  errNoStandardIndex = 84,  // No standard index defined
  errDefinitionMissing = 85,  // Definition missing
  errReportBandOrder = 86,  // Report bands have to follow the sequence prologue, header, fo...
  errInvalidAccess = 87,  // Invalid access
  errTableNotFound = 88,  // Table "%s" not found
  errVariableExpected = 89,  // Variable expected
  errWriteIndex = 90,  // Error while writing to index
  errReadIndex = 91,  // Error while reading from index "%s"
  errSubreportEndNotFound = 92,  // End of subreport not found
  errKeywordNotAllowed = 93,  // Keyword not allowed in current area
  errTooManyTables = 94,  // Cannot open more than 255 tables per session
  errIndexCorrupt = 95,  // Index "%s" is corrupt and must be deleted
  errBlockNotTerminated = 97,  // The block "%s" is not terminated correctly
  errInvalidIndexText = 98,  // an index text that cannot be read (its message names the text)
  errNotEnoughMemory = 99,  // Not enough memory
  errLocalProceduresNotPermitted = 101,  // Local procedures not permitted
  errEndprocExpected = 102,  // "endproc" expected
  errTableInUse = 103,  // Table "%s" is still in use by this or another application
  errTableLocked = 104,  // Table is locked by another session
  errRecordBeingEdited = 105,  // Record is being edited by another user
  errLogin = 106,  // Error in login
  errInvalidConnectionId = 107,  // Invalid connection id
  errTimeout = 108,  // Timeout
  errUnknownNetwork = 109,  // Unknown network error
  errLocking = 110,  // Locking error
  errCannotOpenBlobStorage = 111,  // Cannot open blob storage of table "%s"
  errMemoStorageDamaged = 112,  // Memo storage of tables "%s" is damaged. Try to repair the table
  errBlobStorageDamaged = 113,  // Blob storage of table "%s" is damaged. Try to repair the table
  errOperationCanceled = 114,  // Operation canceled
  errNoWriteAccess = 115,  // No write access to file "%s"
  errIndexInUse = 116,  // Index is in use
  errFeatureNotSupportedByLevel = 117,  // "%s" uses a feature that is not supported by tables of this l...
  errExternalProcedureFailed = 118,  // The external procedure "%s" has either thrown an exception or...
  errExternalProcedureNotFound = 119,  // External procedure not found: %s
  errOdbcInit = 120,  // Cannot inititialize ODBC
  errOdbcDataSource = 121,  // Cannot open ODBC data source
  errSqlQuery = 122,  // Error in SQL query
  errException = 123,  // Exception: %s
  errOldTableVersion = 124,  // Old version of table file. Please repair/upgrade with a curre...
  errAssignToConstant = 125,  // Cannot assign to constant
  errObjectNeeded = 126,  // This procedures needs an object, for which it can be executed
  errArrayTooLarge = 127,  // Array to large (up to 16 MB allowed)
  errFullTextCondition = 128,  // Full-text search condition contains an error
  errUnknownDBaseVersion = 129,  // The version of the dBase file is unknown
  errFileInUse = 130,  // The file is in use by another user
  errUnknownClass = 132,  // Unknown class "%s"
  errInvalidObjectReference = 133,  // Invalid object reference
  errUnknownTableVersion = 134,  // Table is of an unknown version (level > 6) or table file head...
  errText = 135,  // %s
  errNotAMethodOrProperty = 136,  // "%s" is not a method or property of class "%s"
  errInvalidDate = 137,  // "%s" is not a valid date
  errCollationNotFound = 138,  // Collation "%s" does not exist
  errAggregateNotNumeric = 139,  // The argument of an aggregate must be a numeric expression
  errInvalidTime = 140,  // "%s" is not a valid time
  errCreateFileDenied = 141,  // Permission denied to create file "%s"
  errReadFileDenied = 142,  // Permission denied to read file %s
  errFieldSizeZero = 143,  // Field size of field "%s" is zero
  errUnknownColumnType = 144,  // Type of column, parameter or variable "%s" is not known
  errAutoIncUndefined = 145,  // Indication for AutoInc field "%s" undefined
  errIncompatibleJoinFields = 146,  // The join "%s" contains an incompatible field pair
  errLanguageDriverMismatch = 147,  // All tables within one session must use the same language driver
  errCreateIndexDenied = 149,  // Permission denied to create an index
  errTooManyValues = 150,  // The value list contains more items the the column list
  errEquateJoinSides = 151,  // Equate join has exactly one table on each side of the =
  errDBaseStructure = 152,  // DBase III files unable to hold this data structure
  errExternalTable = 153,  // External table error: %s
  errRelationTableNotOpened = 154,  // Relation table for "%s" could not be opened
  errDeleteFailed = 155,  // At least one file could not be deleted ("%s")
  errBlobStorageTooLarge = 156,  // Memo/blob storage of table "%s" exceeds maximum size
  errAutoIncModified = 157,  // AutoInc field must not be modified
  errInvalidTimestamp = 158,  // "%s" is not a valid timestamp
  errLanguageDriverNotSupported = 159,  // LanguageDriver "%s" not supported by operating system
  errWritePermissionMissing = 160,  // Write permission for table %s is missing
  errNoValue = 161,  // The expression does not evaluate to a value
  errDataFieldWrongType = 162,  // The data field "%s" is not of the required type
  errUnknownVariableType = 164,  // "%s" is not a known type for variables and parameters
  errOleCall = 165,  // Error in OLE function call: %s
  errModuleUsesItself = 166,  // Module uses indirectly itself
  errConstraintViolated = 167,  // The record violates a constraint: "%s"
  errBlobFieldExpected = 168,  // Blob field expected
  errMemoFieldExpected = 169,  // Memo field expected
  errTableHasLocks = 170,  // There are locks on table "%s"
  errCapacityReached = 171,  // The maximimum capacity for "%s" is reached
  errGroupByMismatch = 172,  // The GROUP BY clause must list all aggregated SELECT elements ...
  errInvalidIdentifier = 173,  // "%s" is not a valid identifier (maximum length is 40 and colu...
  errAmbiguousIdentifier = 174,  // The identifier "%s" is ambigous. Please prefix field names by...
  errTableStillAccessed = 175,  // The table "%s" is still accessed by this session
  errInvalidIndexName = 176,  // "%s" is not a valid index name. Index names must be valid Zuz...
  errNotEnoughArguments = 177,  // Not enough arguments given for procedure call
  errDivisionByZero = 178,  // Division by zero
  errNoParentRow = 179,  // No row could be found in the parent table for integrity rule ...
  errIntegrityViolated = 180,  // The operation violates integrity rule "%s"
  errNotInEditMode = 181,  // The record ist not in edit mode (call NewRec or ModfiyRec)
  errNoCurrentRecord = 182,  // The cursor is not positioned on a valid record
  errTransactionRunning = 183,  // There is already a transaction running
  errParentTableNotFound = 184,  // Parent table "%s" could not be found or opened
  errInvalidLockFile = 185,  // The locking file "%s" is either invalid or is not compatible ...
  errInvalidPassword = 186,  // The password is invalid (too short, too long or misses the nu...
  errNotSupported = 187,  // This feature is not supported: %s
  errOrderByColumn = 188,  // Items in the ORDER BY clause must refer to the columns of the...
  errStringLengthOutOfRange = 189,  // String type has a length of %d, which is outside the allowed ...
  errInvalidRelationTable = 190,  // Ungültige Relationstabelle
};

}  // namespace engine

// Stores Text as the template of error number Number (1 to 190; others are ignored).
void SetEngineMessage(int16_t Number, const String& Text);
// Fills the table with every template; runs once at start-up (also on first use).
void LoadEngineMessages();
// The template of error number Number; empty for a number without a text or outside 1..190.
const String& EngineMessage(int16_t Number);
// The template of Code formatted with Args; false (and Message = the raw template) when the
// template cannot be formatted with these arguments.
bool FormatEngineMessage(int16_t Code, std::initializer_list<FormatArg> Args, String& Message);
bool FormatEngineMessage(int16_t Code, const FormatArgs& Args, String& Message);

// The fixed text of the exception with number 9999.
extern const char16_t* const kNonCriticalMessage;

// The engine's exception: an error number and the text formed from its template.
class EVuvEngine : public Exception {
 public:
  // The message of Code formatted with the one text argument ADescription.
  explicit EVuvEngine(int16_t ACode, const String& ADescription = String());
  // The message of Code formatted with Args; when formatting fails the message is the
  // template itself. Code 9999 gives the fixed non-critical text.
  EVuvEngine(int16_t ACode, std::initializer_list<FormatArg> Args);
  EVuvEngine(int16_t ACode, const FormatArgs& Args);
  // An exception with the final text AMessage, without looking at the table.
  static EVuvEngine CreateMsg(int16_t ACode, const String& AMessage);

  int16_t Code() const { return FCode; }

 protected:
  struct MessageTag {};
  EVuvEngine(int16_t ACode, const String& AMessage, MessageTag);

  int16_t FCode;
};

// A compile error of the procedural language with the position where it was found.
class EVuvCompilerError : public EVuvEngine {
 public:
  EVuvCompilerError(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                    std::initializer_list<FormatArg> Args);
  EVuvCompilerError(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                    const FormatArgs& Args);

  const String& ErrorUnitName() const { return FErrorUnitName; }
  const String& ErrorLine() const { return FErrorLine; }
  int32_t ErrorLineNo() const { return FErrorLineNo; }
  int32_t ErrorCharNo() const { return FErrorCharNo; }

 private:
  String FErrorUnitName;
  String FErrorLine;
  int32_t FErrorLineNo;
  int32_t FErrorCharNo;
};

// Raises EVuvEngine (Code, Description).
[[noreturn]] void RaiseEngineError(int16_t Code, const String& Description = String());
// Raises EVuvEngine with number -Result and Args when Result is negative; else answers Result.
int16_t CheckErrorResult(int16_t Result, std::initializer_list<FormatArg> Args = {});
int16_t CheckErrorResult(int16_t Result, const FormatArgs& Args);
// Raises EVuvEngine 9999 when Result is negative (the error is recorded already); else
// answers Result.
int16_t CheckNonCritical(int16_t Result);
// Value when negative, else 0.
inline int32_t ErrorCodeOf(int32_t Value) { return Value < 0 ? Value : 0; }
