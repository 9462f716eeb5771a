#pragma once
// The dataset framework's exception and the helpers that raise it.

#include <initializer_list>

#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

class TComponent;

// Every refusal of the dataset framework and of the datasets built on it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EDatabaseError with Message; with a Component that has a name the message is
// prefixed by that name and ": ", so that the user sees which dataset refused.
[[noreturn]] void DatabaseError(const String& Message, const TComponent* Component = nullptr);
// The same with Message formatted with Args (the run-time layer's Format).
[[noreturn]] void DatabaseErrorFmt(const String& Message, std::initializer_list<FormatArg> Args,
                                   const TComponent* Component = nullptr);
