// The job procedures of the flat interface and the process-wide print adapter: running a
// procedure of a session's program, and evaluating a compiled expression or condition on the
// records the table handles stand on.

#include "engine/client/VuvJobs.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"

using namespace flat;

void TPrintAdapter::SetPrintCtlProcs(TBeginPrintingProc BeginPrinting, TBeginPageProc BeginPage,
                                     TEndPageProc EndPage, TEndPrintingProc EndPrinting) {
  FBeginPrintingProc = std::move(BeginPrinting);
  FBeginPageProc = std::move(BeginPage);
  FEndPageProc = std::move(EndPage);
  FEndPrintingProc = std::move(EndPrinting);
}

void TPrintAdapter::SetPrintProcs(TGetResolutionProc GetResolution, TGetPageSizeProc GetPageSize,
                                  TPrintXYProc PrintXY, TGetCharSizeProc GetCharSize, TGetTextSizeProc GetTextSize,
                                  TMoveToProc MoveTo, TLineToProc LineTo, TDrawPictureProc DrawPicture) {
  FGetResolutionProc = std::move(GetResolution);
  FGetPageSizeProc = std::move(GetPageSize);
  FPrintXYProc = std::move(PrintXY);
  FGetCharSizeProc = std::move(GetCharSize);
  FGetTextSizeProc = std::move(GetTextSize);
  FMoveToProc = std::move(MoveTo);
  FLineToProc = std::move(LineTo);
  FDrawPictureProc = std::move(DrawPicture);
}

namespace {

constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;
// The table level whose record layout a value buffer has: the null byte in front.
constexpr std::int16_t kValueLevel = 6;

std::mutex gJobsLock;
std::int32_t gJobsCount = 0;
std::unique_ptr<TPrintAdapter> gPrintAdapter;

// Runs Work on the local session of the handle with an open database: -105 for an invalid
// handle or one without a database, the remote answer for a remote one. An engine error Work
// raises is stored as the session's last error and answered with EngineAnswer.
template <class Work>
std::int16_t withOpenSession(std::int16_t SessHdl, std::int16_t EngineAnswer, Work&& W) {
  // One look into the session list classifies the handle and gives the session.
  TVuvSession* any = GetSessionOfHdl(SessHdl);
  if (any == nullptr) return errInvalidSessionHandle;
  auto* local = dynamic_cast<TVuvLocalSession*>(any);
  if (local == nullptr) return kRemoteAnswer;
  if (!IsValidSessionHdl(SessHdl)) return errInvalidSessionHandle;
  TVuvLocalSession& session = *local;
  try {
    return W(session);
  } catch (const EVuvEngine& E) {
    session.Services()->SetLastError(E);
    return EngineAnswer;
  }
}

// The session's database context standing on the records of the table handles' cursors: the
// catalog's default accessors take each cursor's position. False when a handle names no local
// table.
bool standOnRecords(TVuvLocalSession& Session, const std::vector<std::int16_t>& TableHdls) {
  for (std::int16_t h : TableHdls)
    if (ClassifyTableHdl(h) != THandleKind::Local) return false;
  for (std::int16_t h : TableHdls) TableCursors(h)->RestoreTable(Session.Catalog()->AccessorSet());
  return true;
}

void requireInterpreter(TVuvLocalSession& Session) {
  if (Session.Interpreter() == nullptr || Session.Context() == nullptr)
    throw EVuvEngine(engine::errNotSupported, u"the procedural language's interpreter");
}

// The type a value of Type is written as into a value buffer: a memo as its text; a text as a
// string column of its own length, at least 256 characters (so its length always takes 16
// bits, and a reader of the largest string type reads it back). None, with TooLarge set, for
// a text longer than any string column.
const TVuvDataType* storedType(const TVuvDataValue& Value, const TVuvDataType* Type, bool& TooLarge) {
  TooLarge = false;
  std::int16_t code = Type->ColumnType();
  if (code == ctMemo) code = ctString;
  if (code == ctWideMemo) code = ctWideString;
  if (code != ctString && code != ctWideString) return TVuvDataType::GetDataType(code, true, kValueLevel);
  const bool wide = code == ctWideString;
  const std::size_t length =
      Type->IsNull(Value) ? 0 : wide ? Type->GetWideString(Value).size() : Type->GetAnsiString(Value).size();
  const std::size_t longest = wide ? TVuvStringType::MaxWideLength : TVuvStringType::MaxAnsiLength;
  if (length > longest) {
    TooLarge = true;
    return nullptr;
  }
  const auto maxLength = static_cast<std::int32_t>(std::max<std::size_t>(length, wide ? 1 : 256));
  return TVuvDataType::GetStringType(code, true, maxLength, String(), kValueLevel);
}

}  // namespace

namespace flat {

TPrintAdapter* PrintAdapter() {
  std::lock_guard<std::mutex> guard(gJobsLock);
  return gPrintAdapter.get();
}

void InitializeJobs() {
  std::lock_guard<std::mutex> guard(gJobsLock);
  if (gJobsCount++ == 0) gPrintAdapter = std::make_unique<TPrintAdapter>();
}

void FinalizeJobs() {
  std::lock_guard<std::mutex> guard(gJobsLock);
  if (gJobsCount == 0 || --gJobsCount > 0) return;
  gPrintAdapter.reset();
}

}  // namespace flat

std::int16_t VuvSessEvaluateExpression(std::int16_t SessHdl, std::int32_t ContextClassId,
                                       const std::vector<std::int16_t>& TableHdls, std::int16_t ResultType,
                                       const std::uint8_t* Tokens, std::int32_t TokensSize, void* ResultBuf,
                                       std::int32_t ResultBufSize) {
  return withOpenSession(SessHdl, errInvalidExpression, [&](TVuvLocalSession& S) -> std::int16_t {
    AnsiString code;
    if (!ReadTokens(Tokens, TokensSize, code) || ResultBuf == nullptr) return errBufferTooSmall;
    if (!standOnRecords(S, TableHdls)) return errInvalidTableHandle;
    requireInterpreter(S);
    // The value in a form of its own first: only a value that fits is written.
    // A text keeps its own length; other types are converted to the type asked for.
    const bool text = ResultType == ctString || ResultType == ctWideString || ResultType == ctMemo ||
                      ResultType == ctWideMemo;
    const TVuvDataType* wanted = ResultType > 0 && !text ? TVuvDataType::GetDataType(ResultType, true, kValueLevel) : nullptr;
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    const TVuvDataType* type = S.Interpreter()->EvaluateScalarExpression(ContextClassId, code, S.Context(), value, wanted);
    bool tooLarge = false;
    const TVuvDataType* stored = storedType(value, type, tooLarge);
    if (stored == nullptr || stored->DataSize() > ResultBufSize) {
      type->DoneValue(value);
      if (stored == nullptr && !tooLarge) {
        S.Services()->SetLastError(engine::errNotSupported, type->SqlName());
        return errInvalidExpression;
      }
      return errBufferTooSmall;
    }
    TVuvDataValue target;
    TVuvDataType::InitValue(target);
    stored->SetReference(target, ResultBuf);
    if (type->IsNull(value))
      stored->SetNull(target);
    else
      stored->Assign(target, value, type);
    type->DoneValue(value);
    return stored->ColumnType();
  });
}

std::int16_t VuvSessEvaluateSelection(std::int16_t SessHdl, std::int32_t ContextClassId,
                                      const std::vector<std::int16_t>& TableHdls, const std::uint8_t* Tokens,
                                      std::int32_t TokensSize) {
  return withOpenSession(SessHdl, errInvalidExpression, [&](TVuvLocalSession& S) -> std::int16_t {
    AnsiString code;
    if (!ReadTokens(Tokens, TokensSize, code)) return errBufferTooSmall;
    if (!standOnRecords(S, TableHdls)) return errInvalidTableHandle;
    requireInterpreter(S);
    TVuvRltnIdxSet read{};
    return S.Interpreter()->EvaluateBooleanExpression(ContextClassId, code, S.Context(), read) ? 0 : 1;
  });
}

std::int16_t VuvSessExecuteProcedure(std::int16_t SessHdl, std::int32_t ObjectId,
                                     const std::vector<std::int16_t>& TableHdls, const char16_t* AccessibleUnits,
                                     const char16_t* ProcedureName, std::int16_t DebugMode) {
  return withOpenSession(SessHdl, errEngine, [&](TVuvLocalSession& S) -> std::int16_t {
    if (TableHdls.empty()) return errInvalidTableHandle;
    requireInterpreter(S);
    TTplContext* context = S.Context();
    context->SetActiveObject(context->GetObject(ObjectId));
    TTplInterpreter* interpreter = S.Interpreter();
    interpreter->StartProcedure(ArgText(ProcedureName), context, S.TplProgram(), ArgText(AccessibleUnits));
    interpreter->Run(DebugMode == 1 ? tdmRun : DebugMode == 2 ? tdmTraceInto : tdmNone);
    switch (interpreter->DebugState()) {
      case tdsNone:
        return 0;
      case tdsBreaked:
        return 1;
      case tdsHalted:
        return 2;
      default:
        return errUnspecified;
    }
  });
}
