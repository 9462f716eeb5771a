#pragma once
// How the value layer raises its errors: engine errors with their numbers and arguments,
// and the failed precondition of the engine's checks.

#include <cstdint>
#include <initializer_list>

#include "engine/storage/VuvErrors.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace storage {

// A precondition of an engine operation does not hold.
class EdwPreconditionFailed : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] inline void raiseEngine(int16_t code, std::initializer_list<FormatArg> args) {
  throw EVuvEngine(code, args);
}

[[noreturn]] inline void raisePrecondition(const String& message) {
  throw EdwPreconditionFailed(message);
}

}  // namespace storage
