#pragma once
// How the value layer raises engine errors: one entry point that takes the error number and
// its arguments (texts or integers), so the value code does not depend on how the engine's
// exception forms its message.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace storage {

class EVuvEngine : public Exception {
 public:
  EVuvEngine(int16_t code, String message) : Exception(std::move(message)), FCode(code) {}
  int16_t Code() const noexcept { return FCode; }

 private:
  int16_t FCode;
};

class EdwPreconditionFailed : public Exception {
 public:
  using Exception::Exception;
};


struct EngineArg {
  EngineArg(const String& s) : isInt(false), text(s) {}
  EngineArg(const char16_t* s) : isInt(false), text(s) {}
  EngineArg(int v) : isInt(true), number(v) {}
  EngineArg(int64_t v) : isInt(true), number(v) {}
  bool isInt;
  int64_t number = 0;
  String text;
};

inline const char16_t* engineTemplate(int16_t code) {
  switch (code) {
    case 43: return u"The value is outside the allowed range: \"%s\"";
    case 44: return u"Type mismatch: %s";
    case 47: return u"\"%s\" does not accept NULL values";
    case 52: return u"Unknown error: %s";
    case 81: return u"Value %s of type %s exceeds the allowed range from %s to %s";
    case 138: return u"Collation \"%s\" does not exist";
    case 178: return u"Division by zero";
    case 189: return u"String type has a length of %d, which is outside the allowed range of %d to %d";
    default: return u"";
  }
}

[[noreturn]] inline void raiseEngine(int16_t code, std::initializer_list<EngineArg> args) {
  String tmpl = engineTemplate(code);
  String out;
  auto it = args.begin();
  bool failed = false;
  for (size_t i = 0; i < tmpl.size() && !failed; ++i) {
    if (tmpl[i] == u'%' && i + 1 < tmpl.size()) {
      char16_t k = tmpl[++i];
      if (k == u'%') {
        out.push_back(u'%');
        continue;
      }
      if (it == args.end() || (k == u'd') != it->isInt) {
        failed = true;
        break;
      }
      if (k == u'd') {
        for (char c : std::to_string(it->number)) out.push_back(static_cast<char16_t>(c));
      } else {
        out += it->text;
      }
      ++it;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  throw EVuvEngine(code, failed ? tmpl : out);
}

[[noreturn]] inline void raisePrecondition(const String& message) {
  throw EdwPreconditionFailed(message);
}

}  // namespace storage
