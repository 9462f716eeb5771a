#pragma once
// The job procedures of the flat interface (running a procedure of a session's program,
// evaluating compiled expressions and conditions) and the process-wide print adapter whose
// callbacks a host fills for printing report jobs.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/RtlString.h"

// The twelve printing callbacks a host gives the engine: four that control a print run and
// eight that measure and draw. The engine holds them; nothing in it calls them yet.
class TPrintAdapter {
 public:
  // Control: a run and a page begin (answering the host's number), a page ends (with its
  // number), the run ends.
  using TBeginPrintingProc = std::function<std::int32_t()>;
  using TBeginPageProc = std::function<std::int32_t()>;
  using TEndPageProc = std::function<void(std::int32_t Page)>;
  using TEndPrintingProc = std::function<void()>;
  // Measuring and drawing: pairs of integers come back through the references.
  using TGetResolutionProc = std::function<void(std::int32_t& X, std::int32_t& Y)>;
  using TGetPageSizeProc = std::function<void(std::int32_t& Width, std::int32_t& Height)>;
  using TPrintXYProc = std::function<void(std::int32_t X, std::int32_t Y, const String& Text)>;
  using TGetCharSizeProc = std::function<void(std::int32_t& Width, std::int32_t& Height)>;
  using TGetTextSizeProc = std::function<void(const String& Text, std::int32_t& Width, std::int32_t& Height)>;
  using TMoveToProc = std::function<std::int32_t(std::int32_t X, std::int32_t Y)>;
  using TLineToProc = std::function<std::int32_t(std::int32_t X, std::int32_t Y)>;
  using TDrawPictureProc =
      std::function<std::int32_t(const void* Picture, std::int32_t Length, std::int16_t BlobFormat, std::int32_t X1,
                                 std::int32_t Y1, std::int32_t X2, std::int32_t Y2)>;

  void SetPrintCtlProcs(TBeginPrintingProc BeginPrinting, TBeginPageProc BeginPage, TEndPageProc EndPage,
                        TEndPrintingProc EndPrinting);
  void SetPrintProcs(TGetResolutionProc GetResolution, TGetPageSizeProc GetPageSize, TPrintXYProc PrintXY,
                     TGetCharSizeProc GetCharSize, TGetTextSizeProc GetTextSize, TMoveToProc MoveTo,
                     TLineToProc LineTo, TDrawPictureProc DrawPicture);

  TBeginPrintingProc FBeginPrintingProc;
  TBeginPageProc FBeginPageProc;
  TEndPageProc FEndPageProc;
  TEndPrintingProc FEndPrintingProc;
  TGetResolutionProc FGetResolutionProc;
  TGetPageSizeProc FGetPageSizeProc;
  TPrintXYProc FPrintXYProc;
  TGetCharSizeProc FGetCharSizeProc;
  TGetTextSizeProc FGetTextSizeProc;
  TMoveToProc FMoveToProc;
  TLineToProc FLineToProc;
  TDrawPictureProc FDrawPictureProc;
};

namespace flat {

// The process-wide print adapter: none before start-up and after shut-down.
TPrintAdapter* PrintAdapter();
// Start-up and shut-down of the unit, counted: the first start-up creates the adapter, the
// last shut-down frees it.
void InitializeJobs();
void FinalizeJobs();

}  // namespace flat

// Evaluates the compiled expression of a token buffer (TokensSize bytes) on the records the
// table handles' cursors stand on, and writes its value into ResultBuf in the layout of a
// record field of the newest table level (the null byte first; a text, memo included, as a
// string of at least 256 characters with a 16-bit length). ResultType, unless a text type or
// 0, is the type the value is converted to. The column type of the value written; -103 for a
// damaged token buffer or a value that ResultBufSize bytes cannot hold (nothing written); -7
// with the engine's error as the last error; -101; -105.
std::int16_t VuvSessEvaluateExpression(std::int16_t SessHdl, std::int32_t ContextClassId,
                                       const std::vector<std::int16_t>& TableHdls, std::int16_t ResultType,
                                       const std::uint8_t* Tokens, std::int32_t TokensSize, void* ResultBuf,
                                       std::int32_t ResultBufSize);
// Evaluates a compiled condition on the records the table handles' cursors stand on: 0 when
// it holds, 1 when it does not (or its value is unknown); -7 with the engine's error as the
// last error; -103 for a damaged token buffer; -101; -105.
std::int16_t VuvSessEvaluateSelection(std::int16_t SessHdl, std::int32_t ContextClassId,
                                      const std::vector<std::int16_t>& TableHdls, const std::uint8_t* Tokens,
                                      std::int32_t TokensSize);
// Runs a procedure of the session's program (looked up in the AccessibleUnits, comma
// separated) with the context's object ObjectId active: DebugMode 1 runs, 2 traces (stops
// before each statement), any other runs without debugging. The debug state after the run:
// 0 finished, 1 stopped at a statement, 2 halted; -203 still running; -101 for an empty
// handle list (nothing runs); -100 with an engine error as the last error; -105. An unknown
// unit or procedure raises.
std::int16_t VuvSessExecuteProcedure(std::int16_t SessHdl, std::int32_t ObjectId,
                                     const std::vector<std::int16_t>& TableHdls, const char16_t* AccessibleUnits,
                                     const char16_t* ProcedureName, std::int16_t DebugMode);
