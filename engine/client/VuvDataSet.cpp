// Component errors: turning negative results of the flat interface into exceptions with the
// session's last error; the thread's progress dataset and the progress callbacks; the texts
// of index keys.

#include "engine/client/VuvDataSet.h"

#include <algorithm>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvQuery.h"
#include "engine/storage/VuvTextUtils.h"

namespace client {

namespace {

// Texts the exceptions take from the interface are cut at this length.
constexpr std::int32_t kMaxText = 255;

String interfaceText(std::int32_t Code) {
  char16_t text[kMaxText + 1];
  VuvGetErrorMsg(Code, text, kMaxText);
  return String(text);
}

// Code 0 stands for "nothing recorded"; RaiseEngineError tests for it before it uses Message.
struct LastError {
  std::int16_t Code = 0;
  String Message;
};

LastError lastError(std::int16_t SessHdl) {
  LastError e;
  char16_t text[kMaxText + 1] = {};
  // A failed query yields an empty LastError, dropping anything already written to e.Code, so the
  // caller still reports its own error code instead of a half-read one.
  if (VuvSessGetLastError(SessHdl, e.Code, text, kMaxText) != 0) return LastError{};
  e.Message = text;
  return e;
}

// The interface's own failures (handles, sessions, communication, versions): the session's
// last error has nothing to say about them.
bool isInterfaceError(std::int32_t Code) {
  // A code left out of this list is reported together with the session's last error, which may
  // belong to an earlier, unrelated call.
  switch (Code) {
    case flat::errInvalidTableHandle:
    case flat::errEngineException:
    case flat::errInvalidStatementHandle:
    case flat::errInvalidSessionHandle:
    case flat::errServerTimeout:
    case flat::errNotSupportedByServer:
    case flat::errCommunication:
    case flat::errUnspecified:
      return true;
    default:
      return false;
  }
}

// One pointer per thread, not owning: whoever sets it has to reset it before the dataset is
// destroyed.
thread_local TVuvDataSet* tProgressDataSet = nullptr;

std::int16_t reportProgress(TVuvDataSet* DataSet, std::int32_t Position, std::int32_t Total) {
  if (DataSet == nullptr || !DataSet->OnProgress) return 0;
  // Widened before multiplying: 30,000,000 x 100 does not fit in 32 bits. A Total of 0 or below
  // counts as finished.
  const std::int64_t percent = Total <= 0 ? 100 : static_cast<std::int64_t>(Position) * 100 / Total;
  bool stop = false;
  // A Position beyond Total can exceed 100 percent. The clamp keeps the cast from wrapping: 300
  // percent arrives as 255, not as 44.
  DataSet->OnProgress(DataSet, static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 255)), stop);
  return stop ? 1 : 0;
}

}  // namespace

// ---- Exceptions ----------------------------------------------------------------------------------------------

EZuzudEVError::EZuzudEVError(std::int16_t AVuvError, std::int16_t AReason, const String& Msg)
    : EDatabaseError(Msg), FVuvError(AVuvError), FReason(AReason) {}

// Msg is formatted even when Args is empty, so a "%" in it is read as a placeholder, unlike the
// context in RaiseEngineErrorFmt.
EZuzudEVError EZuzudEVError::CreateFmt(std::int16_t AVuvError, std::int16_t AReason, const String& Msg,
                                       std::initializer_list<FormatArg> Args) {
  return EZuzudEVError(AVuvError, AReason, Format(Msg, Args));
}

EZuzudEVExpressionError::EZuzudEVExpressionError(std::int16_t AVuvError, std::int16_t AReason,
                                                 const String& Expression, const String& ErrorLine,
                                                 const String& ErrorReason, const String& Msg)
    : EZuzudEVError(AVuvError, AReason, Msg),
      FExpression(Expression),
      FErrorLine(ErrorLine),
      FErrorReason(ErrorReason) {}

// ---- Raising ---------------------------------------------------------------------------------------------------

void CheckEngineResult(std::int32_t Code, std::int16_t SessHdl, const String& Context,
                       std::initializer_list<FormatArg> Args) {
  if (Code < 0) RaiseEngineErrorFmt(SessHdl, Context, Args, Code);
}

void RaiseEngineErrorFmt(std::int16_t SessHdl, const String& Context, std::initializer_list<FormatArg> Args,
                         std::int32_t Code) {
  // Without arguments the context is taken as it is (a "%" in it is no placeholder).
  RaiseEngineError(SessHdl, Args.size() == 0 ? Context : Format(Context, Args), Code);
}

void RaiseEngineError(std::int16_t SessHdl, const String& Context, std::int32_t Code) {
  const String text = interfaceText(Code);
  // Thrown as the base class: a handler for EZuzudEVError does not catch these, one for
  // EDatabaseError catches both kinds.
  if (isInterfaceError(Code)) throw EDatabaseError(Format(u"%s: %s", {Context, text}));
  const LastError last = lastError(SessHdl);
  const auto vuvError = static_cast<std::int16_t>(Code);
  if (last.Code == 0) throw EZuzudEVError(vuvError, 0, Format(u"%s: %s", {Context, text}));
  // For the general engine error the session's message replaces the interface text; for other
  // codes both are shown, the interface text first.
  if (Code == flat::errEngine) throw EZuzudEVError(vuvError, last.Code, Format(u"%s: %s", {Context, last.Message}));
  throw EZuzudEVError(vuvError, last.Code, Format(u"%s: %s. %s", {Context, text, last.Message}));
}

void RaiseExpressionError(std::int16_t SessHdl, const String& Expression, std::int32_t Code) {
  const String text = interfaceText(Code);
  char16_t lineBuffer[kMaxText + 1] = {};
  // With position 5 in a line of 12 characters the first 5 are kept. A negative position, or one
  // at or past the end, keeps the whole line.
  const std::int16_t pos = VuvSessGetLastErrorPos(SessHdl, lineBuffer, kMaxText);
  String line(lineBuffer);
  // The line up to and including the position of the error.
  if (pos >= 0 && static_cast<std::size_t>(pos) < line.size()) line.resize(static_cast<std::size_t>(pos));
  const LastError last = lastError(SessHdl);
  throw EZuzudEVExpressionError(static_cast<std::int16_t>(Code), last.Code, Expression, line, last.Message,
                                Format(u"%s\r\n%s\r\nHinter\r\n%s\r\n%s", {text, Expression, line, last.Message}));
}

// The position is read from the statement, so StmtHdl must still be open here.
void RaiseSqlError(std::int16_t SessHdl, std::int16_t StmtHdl, const String& SqlText) {
  std::int32_t row = 0, col = 0;
  VuvStmtGetErrorPos(StmtHdl, row, col);
  raiseSqlErrorAt(SessHdl, row, col, SqlText);
}

void raiseSqlErrorAt(std::int16_t SessHdl, std::int32_t Row, std::int32_t Col, const String& SqlText) {
  // The interface's text for this code is itself the format pattern that takes Row and Col.
  const String text = Format(interfaceText(flat::errSqlSyntaxAt), {Row, Col});
  const LastError last = lastError(SessHdl);
  // From the start of line Row to column Col of that line (the line's end when the column
  // lies beyond it).
  String part;
  const int start = LineColumnToPos(SqlText, Row, 1);
  if (start > 0) {
    // Both start and end count from 1, and end stands one past the last character taken. For
    // "SELECT a", a line feed and "FROM b" with Row 2, Col 4, start is 10 and end stops at 14,
    // giving "FROM". The test against n comes first in the loop because it guards the character
    // access.
    int end = start;
    const int n = static_cast<int>(SqlText.size());
    while (end <= n && end - start < Col && SqlText[end - 1] != u'\r' && SqlText[end - 1] != u'\n') ++end;
    part = SqlText.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start));
  }
  throw EVudavIRAError(flat::errSqlSyntaxAt, last.Code, Row, Col,
                       Format(u"%s: \r\n%s\r\n%s.", {text, part, last.Message}));
}

// ---- Progress -------------------------------------------------------------------------------------------------

void SetProgressDataSet(TVuvDataSet* DataSet) { tProgressDataSet = DataSet; }

TVuvDataSet* ProgressDataSet() { return tProgressDataSet; }

// This signature carries no dataset, so the engine has to call it on the thread that called
// SetProgressDataSet; on another thread it finds that thread's own pointer, and with none set it
// answers 0.
std::int16_t ThreadProgressCallback(std::int32_t Position, std::int32_t Total) {
  return reportProgress(tProgressDataSet, Position, Total);
}

// The argument must have been a TVuvDataSet pointer when it became void*: the cast back adjusts
// nothing for another class.
std::int16_t DataSetProgressCallback(std::int32_t Position, std::int32_t Total, void* DataSet) {
  return reportProgress(static_cast<TVuvDataSet*>(DataSet), Position, Total);
}

// ---- Texts of index keys -------------------------------------------------------------------------------------

String FieldListToCommaText(const String& Text) {
  // A leading bracket marks an expression, whose own semicolons must not be replaced. The empty
  // test has to precede front().
  if (Text.empty() || Text.front() == u'(') return Text;
  TStringList items;
  SplitToStringList(Text, u';', 0, items);
  return JoinStringList(items, u',', 0);
}

String IndexFieldsToSpec(const String& Fields, const TIndexOptions& Options, const String& DescFields) {
  // An expression index has no field list to match, so DescFields is ignored.
  if (Options.Contains(ixExpression)) return u"(" + Fields + u")";
  TStringList names, descNames;
  SplitToStringList(Fields, u';', u'"', names);
  SplitToStringList(DescFields, u';', 0, descNames);
  String spec;
  for (int i = 0; i < names.Count(); ++i) {
    // Key order follows Fields; DescFields only adds the minus sign. Names match whole and without
    // regard to case: "Name;City" with "CITY" gives "${Name},-${City}". A descending name that is
    // not in Fields has no effect.
    const String braced = u"{" + names[i] + u"}";
    bool descending = false;
    for (int j = 0; j < descNames.Count() && !descending; ++j)
      descending = AnsiSameText(braced, u"{" + descNames[j] + u"}");
    if (i > 0) spec += u',';
    spec += (descending ? u"-$" : u"$") + braced;
  }
  return spec;
}

}  // namespace client
