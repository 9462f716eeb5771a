#pragma once
// How the value layer raises its errors: engine errors with their numbers and arguments,
// and the failed precondition of the engine's checks (EdwPreconditionFailed).

#include <cstdint>
#include <initializer_list>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace storage {

[[noreturn]] inline void raiseEngine(int16_t code, std::initializer_list<FormatArg> args) {
  throw EVuvEngine(code, args);
}

[[noreturn]] inline void raisePrecondition(const String& message) {
  CheckPrecondition(false, message);
  throw EdwPreconditionFailed(message);  // not reached: CheckPrecondition raised
}

}  // namespace storage
