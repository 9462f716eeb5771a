// The query component's exceptions.

#include "engine/client/VuvQuery.h"

namespace client {

EVudavIRAError::EVudavIRAError(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow, std::int32_t ACol,
                               const String& Msg)
    : EDatabaseError(Msg), FVuvError(AVuvError), FReason(AReason), FErrorRow(ARow), FErrorCol(ACol) {}

EVudavIRAError EVudavIRAError::CreateFmt(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow,
                                         std::int32_t ACol, const String& Msg, std::initializer_list<FormatArg> Args) {
  return EVudavIRAError(AVuvError, AReason, ARow, ACol, Format(Msg, Args));
}

}  // namespace client
