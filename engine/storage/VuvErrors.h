#pragma once
// The engine's error vocabulary: error numbers 1 to 190 with their message templates, the
// engine exception that carries a number, the compile error that also carries a source
// position, and the helpers that turn negative result codes into exceptions.
//
// Results of engine operations are 16-bit: zero or positive on success, the negated error
// number on failure. 9999 marks an error that was already recorded in the session context:
// handlers pass it on without touching the recorded error.

#include <cstdint>
#include <initializer_list>

#include "platform/rtl/SysUtils.h"

// The number of slots of the message table (error numbers 1 to 190).
constexpr int16_t kEngineMessageCount = 190;
// The error that was recorded already and only travels upwards.
constexpr int16_t kNonCriticalError = 9999;

// Stores Text as the template of error number Number (1 to 190; others are ignored).
void SetEngineMessage(int16_t Number, const String& Text);
// Fills the table with every template; runs once at start-up (also on first use).
void LoadEngineMessages();
// The template of error number Number; empty for a number without a text or outside 1..190.
const String& EngineMessage(int16_t Number);
// The template of Code formatted with Args; false (and Message = the raw template) when the
// template cannot be formatted with these arguments.
bool FormatEngineMessage(int16_t Code, std::initializer_list<FormatArg> Args, String& Message);
bool FormatEngineMessage(int16_t Code, const FormatArgs& Args, String& Message);

// The fixed text of the exception with number 9999.
extern const char16_t* const kNonCriticalMessage;

// The engine's exception: an error number and the text formed from its template.
class EVuvEngine : public Exception {
 public:
  // The message of Code formatted with the one text argument ADescription.
  explicit EVuvEngine(int16_t ACode, const String& ADescription = String());
  // The message of Code formatted with Args; when formatting fails the message is the
  // template itself. Code 9999 gives the fixed non-critical text.
  EVuvEngine(int16_t ACode, std::initializer_list<FormatArg> Args);
  EVuvEngine(int16_t ACode, const FormatArgs& Args);
  // An exception with the final text AMessage, without looking at the table.
  static EVuvEngine CreateMsg(int16_t ACode, const String& AMessage);

  int16_t Code() const { return FCode; }

 protected:
  struct MessageTag {};
  EVuvEngine(int16_t ACode, const String& AMessage, MessageTag);

  int16_t FCode;
};

// A compile error of the procedural language with the position where it was found.
class EVuvCompilerError : public EVuvEngine {
 public:
  EVuvCompilerError(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                    std::initializer_list<FormatArg> Args);
  EVuvCompilerError(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                    const FormatArgs& Args);

  const String& ErrorUnitName() const { return FErrorUnitName; }
  const String& ErrorLine() const { return FErrorLine; }
  int32_t ErrorLineNo() const { return FErrorLineNo; }
  int32_t ErrorCharNo() const { return FErrorCharNo; }

 private:
  String FErrorUnitName;
  String FErrorLine;
  int32_t FErrorLineNo;
  int32_t FErrorCharNo;
};

// Raises EVuvEngine (Code, Description).
[[noreturn]] void RaiseEngineError(int16_t Code, const String& Description = String());
// Raises EVuvEngine with number -Result and Args when Result is negative; else answers Result.
int16_t CheckErrorResult(int16_t Result, std::initializer_list<FormatArg> Args = {});
int16_t CheckErrorResult(int16_t Result, const FormatArgs& Args);
// Raises EVuvEngine 9999 when Result is negative (the error is recorded already); else
// answers Result.
int16_t CheckNonCritical(int16_t Result);
// Value when negative, else 0.
inline int32_t ErrorCodeOf(int32_t Value) { return Value < 0 ? Value : 0; }
