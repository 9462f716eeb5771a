#pragma once
// The query component's exceptions: an SQL text that could not be prepared (with the row and
// column of the error) and a statement that gave no result set where one was needed.

#include <cstdint>
#include <initializer_list>

#include "platform/db/DbError.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace client {

class EVudavIRAError : public EDatabaseError {
 public:
  EVudavIRAError(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow, std::int32_t ACol,
                 const String& Msg);
  // Msg formatted with Args.
  static EVudavIRAError CreateFmt(std::int16_t AVuvError, std::int16_t AReason, std::int32_t ARow, std::int32_t ACol,
                                  const String& Msg, std::initializer_list<FormatArg> Args);
  std::int16_t VuvError() const { return FVuvError; }
  std::int16_t Reason() const { return FReason; }
  std::int32_t ErrorRow() const { return FErrorRow; }
  std::int32_t ErrorCol() const { return FErrorCol; }

 private:
  std::int16_t FVuvError;
  std::int16_t FReason;
  std::int32_t FErrorRow;
  std::int32_t FErrorCol;
};

class ENoResultSet : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

}  // namespace client
