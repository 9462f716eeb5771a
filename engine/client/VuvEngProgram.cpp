// The tokenizing procedures of the flat interface: a procedural-language expression or
// condition compiled for a session into a caller's token buffer (a 32-bit length n, then the
// n bytes of p-code), and the helpers that read such a buffer back.

#include <cstring>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvRemSess.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"

using namespace flat;

namespace {

constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;
constexpr std::int32_t kLengthBytes = 4;

// The local session of a handle with an open database: nullptr, and Answer set to the code
// to return, otherwise.
TVuvLocalSession* openLocalSession(std::int16_t SessHdl, std::int16_t& Answer) {
  switch (ClassifySessHdl(SessHdl)) {
    case THandleKind::Invalid:
      Answer = errInvalidSessionHandle;
      return nullptr;
    case THandleKind::Remote:
      Answer = kRemoteAnswer;
      return nullptr;
    case THandleKind::Local:
      break;
  }
  if (!IsValidSessionHdl(SessHdl)) {
    Answer = errInvalidSessionHandle;
    return nullptr;
  }
  return GetLocalSession(SessHdl);
}

// Gives the session's symbol environment the relations of the table handles (the first one's
// relation primary), or every relation the catalog may open when there are none: false when
// a handle names no local table.
bool setRelations(TVuvLocalSession& Session, const std::vector<std::int16_t>& TableHdls) {
  TTplDbEnvironment* environment = Session.DbEnvironment();
  TVuvRltnIdxSet available{};
  TVuvRltnIdx primary = 0;
  for (std::int16_t h : TableHdls) {
    if (ClassifyTableHdl(h) != THandleKind::Local) return false;
    const TVuvRltnIdx idx = TableCursors(h)->RltnIdx();
    if (primary == 0) primary = idx;
    IncludeRltnIdx(available, idx);
  }
  if (TableHdls.empty()) available = Session.Catalog()->LegalFiles();
  environment->FPrimaryRltnIdx = primary;
  environment->FAvailableRltnIdxs = available;
  return true;
}

// The session's compiler and environment, or engine error 187 when the procedural language is
// not registered.
void requireCompiler(TVuvLocalSession& Session) {
  if (Session.Compiler() == nullptr || Session.DbEnvironment() == nullptr)
    throw EVuvEngine(engine::errNotSupported, u"the procedural language's compiler");
}

// Writes Code into the token buffer when it holds its length and bytes: false otherwise
// (nothing written).
bool fillTokens(std::uint8_t* Tokens, std::int32_t Size, const AnsiString& Code) {
  if (Tokens == nullptr || Size < kLengthBytes || Code.size() > static_cast<std::size_t>(Size - kLengthBytes))
    return false;
  const auto n = static_cast<std::int32_t>(Code.size());
  std::memcpy(Tokens, &n, kLengthBytes);
  std::memcpy(Tokens + kLengthBytes, Code.data(), Code.size());
  return true;
}

}  // namespace

namespace flat {

bool ReadTokens(const std::uint8_t* Tokens, std::int32_t Size, AnsiString& Code) {
  if (Tokens == nullptr || Size < kLengthBytes) return false;
  std::int32_t n = 0;
  std::memcpy(&n, Tokens, kLengthBytes);
  if (n < 0 || n > Size - kLengthBytes) return false;
  Code.assign(reinterpret_cast<const char*>(Tokens) + kLengthBytes, static_cast<std::size_t>(n));
  return true;
}

}  // namespace flat

std::int16_t VuvSessTokenize(std::int16_t SessHdl, std::int32_t ContextClassId,
                             const std::vector<std::int16_t>& TableHdls, std::uint8_t* Tokens,
                             const char16_t* Source, std::int32_t Size) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl))
    return remote->VuvSessTokenize(SessHdl, static_cast<std::int16_t>(ContextClassId), TableHdls, Source, Tokens, Size);
  std::int16_t answer = 0;
  TVuvLocalSession* session = openLocalSession(SessHdl, answer);
  if (session == nullptr) return answer;
  TVuvServices* services = session->Services();
  services->ClearLastError();
  if (!setRelations(*session, TableHdls)) return errInvalidTableHandle;
  try {
    requireCompiler(*session);
    AnsiString code;
    TVuvRltnIdxSet used{};
    const TVuvDataType* type = session->Compiler()->CompileScalarExpression(
        ContextClassId, ArgText(Source), session->DbEnvironment(), session->TplProgram(), code, used);
    if (!fillTokens(Tokens, Size, code)) return errBufferTooSmall;
    return type->ColumnType();
  } catch (const EVuvEngine& E) {
    services->SetLastError(E);
    return errInvalidExpression;
  }
}

std::int16_t VuvSessTokenizeSelection(std::int16_t SessionHdl, const std::vector<std::int16_t>& TableHdls,
                                      std::int32_t ContextClassId, std::uint8_t* Tokens, const char16_t* Source,
                                      std::int32_t BufferSize) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessionHdl))
    return remote->VuvSessTokenizeSelection(SessionHdl, static_cast<std::int32_t>(TableHdls.size()), TableHdls.data(),
                                            static_cast<std::int16_t>(ContextClassId), Source, Tokens, BufferSize);
  std::int16_t answer = 0;
  TVuvLocalSession* session = openLocalSession(SessionHdl, answer);
  if (session == nullptr) return answer;
  if (ArgText(Source).empty()) {
    // An empty condition: an empty token buffer (no code).
    if (!fillTokens(Tokens, BufferSize, AnsiString()) && Tokens != nullptr && BufferSize > 0) Tokens[0] = 0;
    return 0;
  }
  TVuvServices* services = session->Services();
  services->ClearLastError();
  if (!setRelations(*session, TableHdls)) return errInvalidTableHandle;
  try {
    requireCompiler(*session);
    TVuvRltnIdxSet used{};
    const AnsiString code = session->Compiler()->CompileBooleanExpression(
        ContextClassId, ArgText(Source), session->DbEnvironment(), TVuvPrepareOptions{}, used);
    return fillTokens(Tokens, BufferSize, code) ? 0 : errBufferTooSmall;
  } catch (const EVuvEngine& E) {
    services->SetLastError(E);
    return errEngine;
  }
}

void VuvSessLoadProgram(std::int16_t, const char16_t*) {}

void VuvSessSetContextClass(std::int16_t, std::int32_t) {}

void VuvSessAddModule(std::int16_t, const char16_t*) {}
