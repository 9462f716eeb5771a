/*
 * Turns numeric engine codes into readable messages and throws them as exceptions. A constant list
 * of templates is copied once into a table indexed by number. The format helpers and the exception
 * constructors then read a template from that table and fill in the caller's arguments. Results
 * below zero are treated as negated codes, which the checking helpers at the end convert into
 * exceptions while passing other results through. Loading has to finish before the first lookup,
 * so it is triggered both by a start-up initializer and by the lookup itself.
 */
#include "engine/storage/VuvErrors.h"

#include <array>
#include <mutex>

namespace {

// One template of the constant list. Rows are stored by their own number, so their order and gaps
// don't matter: 14 is followed by 16, and slot 15 simply keeps its default String. If a number
// appeared twice, the later row would win.
struct MessageRow {
  int16_t number;
  // Points at a string literal, which lives as long as the program. The placeholders are filled in
  // the order of the arguments, so rewording a template must keep their number, order and kind.
  // Number 56, for example, takes the expected item first and the found one second, while 189
  // takes three integers.
  const char16_t* text;
};

// The engine's messages by number, character for character; numbers without a row have an
// empty text.
constexpr MessageRow kMessages[] = {
      {1, u"Cannot open file \"%s\""},
      {2, u"Error while reading from file \"%s\""},
      {3, u"Error while writing to file \"%s\""},
      {4, u"Cannot insert into index \"%s\""},
      {5, u"Cannot delete from index \"%s\""},
      {6, u"No suitable index found for \"%s\""},
      {7, u"The search-condition is invalid: %s"},
      {8, u"Import error"},
      {9, u"Error in output format"},
      {10, u"Error while closing file \"%s\""},
      {11, u"Index data too large: %s"},
      {12, u"Error while opening index \"%s\""},
      {13, u"Index \"%s\" does not match table"},
      {14, u"\"%s\" is not a data field"},
      {16, u"Cannot link tables in different databases"},
      {18, u"Invalid text file handle"},
      {19, u"Record not found"},
      {20, u"Module \"%s\" not found. (If this is a call to ExcecMacro, please replace it with a direct call, since ExecMacro is not recommended. Read the online-help on ExecMacro)"},
      {22, u"Index file \"%s\" already exists"},
      {23, u"Index \"%s\" already open"},
      {25, u"Syntax error in expression \"%s\""},
      {26, u"Invalid file name"},
      {28, u"Inconsistent definition for index \"%s\""},
      {29, u"Wrong program file version"},
      {30, u"Records must be unique with respect to \"%s\""},
      {31, u"Cannot open memo file \"%s\""},
      {32, u"Memo and blob fields not allowed"},
      {33, u"Error while writing to memo file"},
      {34, u"Permission to perform this operation not granted"},
      {35, u"A table named \"%s\" is already open"},
      {36, u"Index \"%s\" was not found or is invalid"},
      {37, u"File not found or access denied: \"%s\""},
      {38, u"The supplied user credentials are invalid"},
      {41, u"Expression not complete"},
      {42, u"Operator not allowed for operand: %s"},
      {43, u"The value is outside the allowed range: \"%s\""},
      {44, u"Type mismatch: %s"},
      {45, u"The character \"%s\" is not allowed here"},
      {46, u"\"%s\" is not a valid number"},
      {47, u"\"%s\" does not accept NULL values"},
      {48, u"Logical operand missing"},
      {49, u"Parameter \"%s\" has an invalid value"},
      {50, u"Unknown identifier \"%s\""},
      {51, u"Array variable expected"},
      {52, u"Unknown error: %s"},
      {53, u"Too many variables"},
      {54, u"'=' missing"},
      {55, u"Number expected"},
      {56, u"\"%s\" expected but \"%s\" found"},
      {57, u"The number of columns given does not fit"},
      {58, u"\"%s\" is not a valid table or index name. (These identifiers must be valid file names without extension.)"},
      {59, u"Number of columns exceeds 1000 or total record size larger than 32 KB"},
      {60, u"The expression is too long or contains too many nested levels"},
      {61, u"Hierarchical index has too many levels (maximum is 10 for table level 1-4 and 256 from table level 5 on)"},
      {64, u"Table \"%s\" has no record id column"},
      {65, u"Table not found for L(NAME) or R(NAME)"},
      {66, u"Right for restructuring the table \"%s\" is missing"},
      {67, u"Number of indexes per table exceeds the maximum"},
      {68, u"Selection is empty"},
      {69, u"Missing formula"},
      {70, u"Invalid range constraint"},
      {71, u"Duplicate identifier \"%s\""},
      {72, u"File or directory \"%s\" already exists"},
      {73, u"Table may have up to 9 indexed link fields"},
      {74, u"Up to 15 digits allowed"},
      {75, u"Expressions and statements must must not exceed 255 characters"},
      {76, u"More than one auto increment field"},
      {77, u"Not enough place holders"},
      {78, u"Too many place holders"},
      {79, u"Not enough space on page"},
      {80, u"More than one standard indexes"},
      {81, u"Value %s of type %s exceeds the allowed range from %s to %s"},
      {82, u"The command \"%s\" must not be used here"},
      {83, u"Data field not found: %s"},
      {84, u"No standard index defined"},
      {85, u"Definition missing"},
      {86, u"Report bands have to follow the sequence prologue, header, footer, group, data, epilogue and the module type (report, letter, class) must be found in the first line"},
      {87, u"Invalid access"},
      {88, u"Table \"%s\" not found"},
      {89, u"Variable expected"},
      {90, u"Error while writing to index"},
      {91, u"Error while reading from index \"%s\""},
      {92, u"End of subreport not found"},
      {93, u"Keyword not allowed in current area"},
      {94, u"Cannot open more than 255 tables per session"},
      {95, u"Index \"%s\" is corrupt and must be deleted"},
      {97, u"The block \"%s\" is not terminated correctly"},
      {98, u"Invalid index specification \"%s\""},
      {99, u"Not enough memory"},
      {101, u"Local procedures not permitted"},
      {102, u"\"endproc\" expected"},
      {103, u"Table \"%s\" is still in use by this or another application"},
      {104, u"Table is locked by another session"},
      {105, u"Record is being edited by another user"},
      {106, u"Error in login"},
      {107, u"Invalid connection id"},
      {108, u"Timeout"},
      {109, u"Unknown network error"},
      {110, u"Locking error"},
      {111, u"Cannot open blob storage of table \"%s\""},
      {112, u"Memo storage of tables \"%s\" is damaged. Try to repair the table"},
      {113, u"Blob storage of table \"%s\" is damaged. Try to repair the table"},
      {114, u"Operation canceled"},
      {115, u"No write access to file \"%s\""},
      {116, u"Index is in use"},
      {117, u"\"%s\" uses a feature that is not supported by tables of this level: %s"},
      {118, u"The external procedure \"%s\" has either thrown an exception or the dllproc declaration is incorrect"},
      {119, u"External procedure not found: %s"},
      {120, u"Cannot inititialize ODBC"},
      {121, u"Cannot open ODBC data source"},
      {122, u"Error in SQL query"},
      {123, u"Exception: %s"},
      {124, u"Old version of table file. Please repair/upgrade with a current version of RiradAV Ovuzid and try again"},
      {125, u"Cannot assign to constant"},
      {126, u"This procedures needs an object, for which it can be executed"},
      {127, u"Array to large (up to 16 MB allowed)"},
      {128, u"Full-text search condition contains an error"},
      {129, u"The version of the dBase file is unknown"},
      {130, u"The file is in use by another user"},
      {132, u"Unknown class \"%s\""},
      {133, u"Invalid object reference"},
      {134, u"Table is of an unknown version (level > 6) or table file header is corrupt"},
      {135, u"%s"},
      {136, u"\"%s\" is not a method or property of class \"%s\""},
      {137, u"\"%s\" is not a valid date"},
      {138, u"Collation \"%s\" does not exist"},
      {139, u"The argument of an aggregate must be a numeric expression"},
      {140, u"\"%s\" is not a valid time"},
      {141, u"Permission denied to create file \"%s\""},
      {142, u"Permission denied to read file %s"},
      {143, u"Field size of field \"%s\" is zero"},
      {144, u"Type of column, parameter or variable \"%s\" is not known"},
      {145, u"Indication for AutoInc field \"%s\" undefined"},
      {146, u"The join \"%s\" contains an incompatible field pair"},
      {147, u"All tables within one session must use the same language driver"},
      {149, u"Permission denied to create an index"},
      {150, u"The value list contains more items the the column list"},
      {151, u"Equate join has exactly one table on each side of the ="},
      {152, u"DBase III files unable to hold this data structure"},
      {153, u"External table error: %s"},
      {154, u"Relation table for \"%s\" could not be opened"},
      {155, u"At least one file could not be deleted (\"%s\")"},
      {156, u"Memo/blob storage of table \"%s\" exceeds maximum size"},
      {157, u"AutoInc field must not be modified"},
      {158, u"\"%s\" is not a valid timestamp"},
      {159, u"LanguageDriver \"%s\" not supported by operating system"},
      {160, u"Write permission for table %s is missing"},
      {161, u"The expression does not evaluate to a value"},
      {162, u"The data field \"%s\" is not of the required type"},
      {164, u"\"%s\" is not a known type for variables and parameters"},
      {165, u"Error in OLE function call: %s"},
      {166, u"Module uses indirectly itself"},
      {167, u"The record violates a constraint: \"%s\""},
      {168, u"Blob field expected"},
      {169, u"Memo field expected"},
      {170, u"There are locks on table \"%s\""},
      {171, u"The maximimum capacity for \"%s\" is reached"},
      {172, u"The GROUP BY clause must list all aggregated SELECT elements but no non-aggregated SELECT element. \"%s\" does not satisfy this rule"},
      {173, u"\"%s\" is not a valid identifier (maximum length is 40 and column names for level 3 and below may not contain spaces or other special characters)"},
      {174, u"The identifier \"%s\" is ambigous. Please prefix field names by the table and add a dollar sign ($) to differentiate between fields and variables or procedures"},
      {175, u"The table \"%s\" is still accessed by this session"},
      {176, u"\"%s\" is not a valid index name. Index names must be valid ZuzudEV identifiers and must not start with \"sys\" or \"tmpIdx\""},
      {177, u"Not enough arguments given for procedure call"},
      {178, u"Division by zero"},
      {179, u"No row could be found in the parent table for integrity rule \"%s\""},
      {180, u"The operation violates integrity rule \"%s\""},
      {181, u"The record ist not in edit mode (call NewRec or ModfiyRec)"},
      {182, u"The cursor is not positioned on a valid record"},
      {183, u"There is already a transaction running"},
      {184, u"Parent table \"%s\" could not be found or opened"},
      {185, u"The locking file \"%s\" is either invalid or is not compatible with this application. Delete it and try again"},
      {186, u"The password is invalid (too short, too long or misses the numeric code part for classic encryption)"},
      {187, u"This feature is not supported: %s"},
      {188, u"Items in the ORDER BY clause must refer to the columns of the result table"},
      {189, u"String type has a length of %d, which is outside the allowed range of %d to %d"},
      {190, u"Ungültige Relationstabelle"},
};

// Holds message n in slot n - 1, so number 1 is in slot 0 and number 190 in slot 189. Being a
// local static, the array is built on the first call. This lets initializers in other source files
// use it, whatever order they run in.
std::array<String, kEngineMessageCount>& table() {
  static std::array<String, kEngineMessageCount> messages;
  return messages;
}

// std::once_flag has a constexpr constructor, so the flag is ready before any dynamic initializer
// runs, including one elsewhere that asks for a message early.
std::once_flag gLoaded;

// Runs the load once, even when several threads arrive together; the others wait until the table
// is filled. The loader must not come back here, through EngineMessage for instance, because
// entering call_once again on the same flag from inside its own callback would deadlock. If the
// load throws, the flag stays unset and the next call tries again.
void ensureLoaded() { std::call_once(gLoaded, [] { LoadEngineMessages(); }); }

// Loaded when the program starts, before any engine object exists; afterwards nothing
// writes the table, so it is read without a lock.
const bool gLoadedAtStartUp = (ensureLoaded(), true);

// Builds the text for a code and reports whether the arguments could be applied. The message is
// assigned in both cases, so a caller that ignores the result still has something to show.
bool formatMessage(int16_t code, const FormatArg* args, size_t count, String& message) {
  const String& tmpl = EngineMessage(code);
  if (rtl::tryFormat(tmpl, args, count, FormatSettings(), message)) return true;
  // On failure the raw template replaces whatever the attempt left in the output, so the text
  // reads with its placeholders unfilled, such as: Table "%s" not found.
  message = tmpl;
  return false;
}

// Supplies the text for the exception constructors. It drops the success flag on purpose of having
// a message in any case: arguments that don't fit a template give the raw template instead of a
// second error while the first is being raised.
String messageFor(int16_t code, const FormatArg* args, size_t count) {
  // This code has a fixed text outside the table, so it is handled before the lookup and its
  // arguments are ignored.
  if (code == kNonCriticalError) return kNonCriticalMessage;
  String message;
  formatMessage(code, args, count, message);
  return message;
}

}  // namespace

// Used as it stands by messageFor and never passed through the formatter. FormatEngineMessage does
// not substitute it; that path reads only the table.
const char16_t* const kNonCriticalMessage =
    u"Non-critical internal ZuzudEV exception (This exception is not visible outside the debugger and can "
    u"safely be ignored in the development environment).";

// Replaces the text of one number; numbers outside 1 to kEngineMessageCount are ignored. It writes
// to the table directly without calling ensureLoaded, because the loader calls it while the
// once-only load is still running.
void SetEngineMessage(int16_t Number, const String& Text) {
  if (Number >= 1 && Number <= kEngineMessageCount) table()[Number - 1] = Text;
}

// Copies every row into its slot, overwriting what is there. Numbers without a row are left
// untouched, so running it again would not clear a text set for such a number.
void LoadEngineMessages() {
  for (const auto& row : kMessages) SetEngineMessage(row.number, row.text);
}

// Returns a reference to the stored template, not a copy, with its placeholders still in place.
// The reference stays valid while the program runs, but it shows the new text if the slot is set
// again.
const String& EngineMessage(int16_t Number) {
  // Out-of-range numbers need an object that outlives the call, since the function returns a
  // reference.
  static const String empty;
  // Covers callers that run during static initialization, before the start-up initializer of this
  // source file has had its turn. Later calls find the flag set and go straight on.
  ensureLoaded();
  (void)gLoadedAtStartUp;
  // The check must come before the subtraction is used as an index: 0 would give -1, and
  // std::array does not check its operator[].
  if (Number < 1 || Number > kEngineMessageCount) return empty;
  return table()[Number - 1];
}

// Formats without throwing an engine exception. False means that Message holds the unformatted
// template.
bool FormatEngineMessage(int16_t Code, std::initializer_list<FormatArg> Args, String& Message) {
  return formatMessage(Code, Args.begin(), Args.size(), Message);
}

// Same result for arguments collected at run time; both overloads hand a pointer and a count to
// formatMessage.
bool FormatEngineMessage(int16_t Code, const FormatArgs& Args, String& Message) {
  return formatMessage(Code, Args.data(), Args.size(), Message);
}

// ---------------------------------------------------------------------------------------
// EVuvEngine

EVuvEngine::EVuvEngine(int16_t ACode, const String& ADescription) : EVuvEngine(ACode, {FormatArg(ADescription)}) {}

// The base class is constructed before FCode, so the text is built from the parameter ACode and
// not from the member, which has no value yet at that point. The constructor taking a single
// description also ends up here, with that description as the only argument.
EVuvEngine::EVuvEngine(int16_t ACode, std::initializer_list<FormatArg> Args)
    : Exception(messageFor(ACode, Args.begin(), Args.size())), FCode(ACode) {}

// Takes arguments gathered in a container, with the same order of construction as the overload for
// a braced list.
EVuvEngine::EVuvEngine(int16_t ACode, const FormatArgs& Args)
    : Exception(messageFor(ACode, Args.data(), Args.size())), FCode(ACode) {}

// Takes finished text, with no table lookup and no formatting. The tag parameter keeps this
// constructor apart from the one with a code and a description, which would otherwise have the
// same signature and would treat the text as a placeholder value.
EVuvEngine::EVuvEngine(int16_t ACode, const String& AMessage, MessageTag) : Exception(AMessage), FCode(ACode) {}

// Creates the exception but does not throw it; the caller has to do that. Use it when the text is
// already complete and the code should still travel with it.
EVuvEngine EVuvEngine::CreateMsg(int16_t ACode, const String& AMessage) {
  return EVuvEngine(ACode, AMessage, MessageTag{});
}

// The message comes from the code and the arguments alone. Unit name, source line and position are
// kept in fields and do not appear in the text, so a handler that wants to show the place must
// read them separately.
EVuvCompilerError::EVuvCompilerError(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo,
                                     int32_t CharNo, std::initializer_list<FormatArg> Args)
    : EVuvEngine(Code, Args), FErrorUnitName(UnitName), FErrorLine(Line), FErrorLineNo(LineNo), FErrorCharNo(CharNo) {}

EVuvCompilerError::EVuvCompilerError(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo,
                                     int32_t CharNo, const FormatArgs& Args)
    : EVuvEngine(Code, Args), FErrorUnitName(UnitName), FErrorLine(Line), FErrorLineNo(LineNo), FErrorCharNo(CharNo) {}

// ---------------------------------------------------------------------------------------
// Raising helpers

void RaiseEngineError(int16_t Code, const String& Description) { throw EVuvEngine(Code, Description); }

// Passes zero and positive results through unchanged, so a call can be wrapped where its value is
// used. A negative result is a negated message number: -88 with a table name as argument throws
// code 88, whose template reports that this table was not found.
int16_t CheckErrorResult(int16_t Result, std::initializer_list<FormatArg> Args) {
  // Negation promotes the value to int, and the cast brings it back to the type of the code
  // parameter.
  if (Result < 0) throw EVuvEngine(static_cast<int16_t>(-Result), Args);
  return Result;
}

int16_t CheckErrorResult(int16_t Result, const FormatArgs& Args) {
  if (Result < 0) throw EVuvEngine(static_cast<int16_t>(-Result), Args);
  return Result;
}

// Throws the same code for every negative result, so the original number is lost; use
// CheckErrorResult where the handler needs it. Zero and positive results are returned unchanged.
int16_t CheckNonCritical(int16_t Result) {
  // The empty braces stand for no arguments, which is enough because messageFor returns the fixed
  // text for this code.
  if (Result < 0) throw EVuvEngine(kNonCriticalError, {});
  return Result;
}
