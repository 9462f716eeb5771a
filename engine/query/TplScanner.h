#pragma once
// The procedural language's scanner: cuts a unit, expression or condition into tokens for the
// compiler, reads the text parts of report jobs line by line, keeps line and column for error
// messages and builds the language's syntax errors. It implements the scanner contract that
// the storage and table layers see (engine/storage/VuvQueryServices.h); registerTplScanner()
// hands its creator to them.
//
// Also here: how a literal text becomes a typed value (ParseTplLiteral), shared by the
// compiler, the SQL parser and statement parameters.

#include <cstdint>
#include <vector>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvQueryServices.h"

// A token that is not the one the grammar expects here (engine error 56).
class ETplUnexpectedToken : public EVuvCompilerError {
 public:
  ETplUnexpectedToken(const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                      const String& FoundText, const String& ExpectedText);
};

// A syntax error whose message is formatted from Msg and Args (engine error 25).
class ETplSyntaxError : public EVuvCompilerError {
 public:
  ETplSyntaxError(const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo, const String& Msg,
                  const FormatArgs& Args);
};

// A name that is no method or property of a class (engine error Code, normally 136).
class ETplMemberExpected : public EVuvCompilerError {
 public:
  ETplMemberExpected(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                     bool IsStatic, int16_t ClassId, const FormatArgs& Args);

  bool FStatic;     // a static member was expected
  int16_t FClassId;
  // Set by the compiler when the member was expected as an argument of that type.
  const TVuvDataType* FExpectedDataType = nullptr;
};

namespace query {

// The concrete scanner. Line breaks are CR LF, CR alone or LF alone in both reading modes.
class TplScanner final : public TTPlScanner {
 public:
  TplScanner();

  // ---- The contract --------------------------------------------------------------------
  void Initialize(const String& SourceCode, const String& UnitName) override;
  void ReadNextToken() override { ReadNextToken(false); }
  void CheckTokenType(TTplTokenType TokenType) override;
  TTplTokenType TokenType() const override { return FCurrentTokenType; }
  const String& TokenString() const override { return FCurrentTokenString; }
  int32_t TokenSourceStart() const override { return FTokenStart; }
  int32_t TokenSourceEnd() const override { return FSourcePos; }

  // ---- Reading -------------------------------------------------------------------------
  // The next token; with LineBreakIsToken a line break is the token tptNewLine, else line
  // breaks are skipped like blanks.
  void ReadNextToken(bool LineBreakIsToken);
  // The next token of a report job's text part.
  void ReadNextFormat();
  // A tptText token of the characters up to Ch or the end of the line, neither included; the
  // position stays on Ch.
  void ReadToChar(char16_t Ch);
  // Moves to the end of the line and past all line-break characters that follow.
  void ReadToNewLine();
  void SkipIdentifier(const String& Identifier);
  void SkipFormat(TTplTokenType TokenType);
  bool IsIdentifier(const String& Identifier) const;
  // The position of the current token's first character.
  int32_t GetCurrentTokenPosition() const { return FTokenStart; }
  // The current token as a 64-bit integer: it must be an integer literal, else error 56.
  int64_t GetCurrentInteger();

  // Saved states: position, token type and token text (and the line and column with them).
  void SaveState();
  void RestoreState();
  void ClearState();
  // Moves back to the start of the current token, so that it is read again.
  void StepBack();
  // A token that ends after this line and column comes as tptBreakingSymbol; line 0 switches
  // it off.
  void SetBreakingSymbol(int32_t LineNo, int32_t CharNo);

  // ---- Errors (unit name, current line and column and the line's text filled in) -------
  ETplSyntaxError CreateSyntaxError(const String& Msg, const FormatArgs& Args) const;
  ETplUnexpectedToken CreateUnexpectedTokenException(const String& ExpectedIdentifier) const;
  ETplUnexpectedToken CreateUnexpectedTokenException(const String& StringFound, TTplTokenType ExpectedTokenType) const;
  [[noreturn]] void UnexpectedToken(const String& StringFound, TTplTokenType ExpectedTokenType) const;
  [[noreturn]] void MemberExpected(const String& ClassName, bool IsStatic, int16_t ClassId) const;

  // The text naming a token type in messages: "End of input", "Identifier", "Number",
  // "String", the first statement keyword of the type, else empty.
  static String TokenTypeText(TTplTokenType TokenType);
  static String MakeValidIdentifier(const String& Text);

  // ---- State -------------------------------------------------------------------------
  const String& SourceCode() const { return FSourceCode; }
  int32_t SourcePos() const { return FSourcePos; }
  int32_t SourceLineNo() const { return FSourceLineNo; }
  int32_t SourceCharNo() const { return FSourceCharNo; }
  bool CurrentIsNewLine() const { return FCurrentIsNewLine; }
  // The text of the line that holds the scan position, without its line break.
  String CurrentLine() const;

 // A scanner state: position, line and column, and the current token.
  struct State {
    int32_t SourcePos, TokenStart, LineNo, CharNo, LineStart;
    TTplTokenType TokenType;
    String TokenString;
  };
  // The current state, and going back to one taken from the same text (the compiler keeps
  // these for its backtracking, so a failed try always finds its own state).
  State GetState() const {
    return {FSourcePos, FTokenStart, FSourceLineNo, FSourceCharNo, FLineStart, FCurrentTokenType, FCurrentTokenString};
  }
  void SetState(const State& S);
  // Moves the scan position back to Position (not after the current position), so that
  // reading goes on from there; the line count follows.
  void StepBackTo(int32_t Position);

 private:

  bool atEnd() const { return FSourcePos > static_cast<int32_t>(FSourceCode.size()); }
  char16_t at(int32_t pos) const {  // the character at a 1-based position, 0 outside the text
    return pos >= 1 && pos <= static_cast<int32_t>(FSourceCode.size()) ? FSourceCode[static_cast<size_t>(pos - 1)]
                                                                       : u'\0';
  }
  char16_t cur() const { return at(FSourcePos); }
  // Consumes one line break (CR LF, CR or LF) at the position and counts the line.
  void consumeLineBreak();
  void beginToken();
  void finishToken(TTplTokenType type);
  void readIdentifier();
  void readString(char16_t quote);
  [[noreturn]] void raiseUnexpectedChar(const String& found, TTplTokenType expected);

  String FSourceCode;
  String FSourceUnitName;
  int32_t FSourcePos = 1;
  int32_t FSourceLineNo = 1;
  int32_t FSourceCharNo = 1;
  int32_t FLineStart = 1;   // position of the first character of the scan position's line
  int32_t FTokenStart = 1;  // position of the current token's first character
  String FCurrentTokenString;
  TTplTokenType FCurrentTokenType = tptNone;
  bool FCurrentIsNewLine = false;
  int32_t FBreakingSymbolLineNo = 0;
  int32_t FBreakingSymbolCharNo = 0;
  std::vector<State> FStateStack;
};

// Registers the scanner's creator with the storage layer's contract (engine start-up).
void registerTplScanner();

}  // namespace query

// The value of a literal text and its type (the procedural language's types): a time stamp
// with "_", a date with two dots, a time with ":", true/false, a 64-bit integer or a float.
// Raises 158 for a date or time that does not read, 41 for three or more dots, 46 for
// anything else. Value is made empty and then filled; DataType is the value's type.
void ParseTplLiteral(const String& Text, TVuvDataValue& Value, const TVuvDataType*& DataType);
