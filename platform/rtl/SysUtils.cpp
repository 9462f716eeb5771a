#include "platform/rtl/SysUtils.h"

#include <utility>

Exception::Exception(String message) : FMessage(std::move(message)), FUtf8(rtl::toUtf8(FMessage)) {}

Exception::~Exception() = default;

void Exception::SetMessage(String message) {
  FMessage = std::move(message);
  FUtf8 = rtl::toUtf8(FMessage);
}

void Abort() { throw EAbort(u"Operation aborted"); }
