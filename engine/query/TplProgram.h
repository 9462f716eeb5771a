#pragma once
// P-code: the byte string that the procedural language compiles to and its machine runs,
// kept together with the compiled units. The byte string is also stored (a calculation
// keeps it) and exchanged (clients hand compiled expressions back), so its encoding is fixed:
//
// - positions are 1-based byte positions; every recorded address is such a position;
// - an instruction word and a word operand are 16 bits, a long operand a signed 32-bit
//   integer, both little-endian;
// - a string operand is a 32-bit character count and that many UTF-16LE code units;
// - a literal is a 16-bit column type code and the value in the stored form of the type that
//   reads it back (the level-6 types of the language: null byte first, then the value);
// - a jump operand is the target position minus the position after the operand.
//
// Byte strings from outside are untrusted: every read checks its operand against the bytes
// in use and raises "Unexpected end of program." (or "Program is defect" for an operand no
// program can hold) instead of reading outside the buffer.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "platform/rtl/Classes.h"

static_assert(std::endian::native == std::endian::little, "p-code operands are copied as little-endian");

namespace query {

// Instruction words.
enum PCode : std::uint16_t {
  pcLiteral = 1,            // literal: pushes its value (referring into the code)
  pcLocal = 2,              // word index, word index count: a copy of a local variable
  pcLocalRef = 3,           // the same by reference
  pcParameter = 4,          // word index, word index count: a copy of a parameter
  pcParameterRef = 5,       // the same by reference
  pcGlobal = 6,             // word index, word index count: a copy of a global variable
  pcGlobalRef = 7,          // the same by reference
  pcAssign = 10,            // word target kind, word, word: stores the topmost value
  pcCallModule = 11,        // word unit number, word procedure index
  pcCallLibrary = 12,       // word class id, word member index
  pcCallDot = 13,           // word dot-procedure number
  pcColumn = 14,            // word relation index, word column number
  pcChoice = 15,            // word count
  pcReturn = 16,
  pcJump = 18,              // long offset
  pcJumpIfTruePop = 19,     // long offset
  pcJumpIfFalsePop = 20,    // long offset
  pcJumpIfTrue = 21,        // long offset, keeps the value
  pcJumpIfFalse = 22,       // long offset, keeps the value
  pcForEach = 23,           // word table count, the relation indexes, the condition
  pcLoopNext = 24,
  pcTry = 25,               // long except position, long end position
  pcEndTry = 26,
  pcPop = 27,               // word count
  pcPushEmpty = 28,
  pcTypeObject = 29,
  pcDefineFont = 30,
  pcSelectFont = 31,        // string font name
  pcSql = 32,               // string SQL text
  pcSqlSelectInto = 33,
  pcPrint = 34,             // word justification
  pcNewLine = 35,
  pcActiveObject = 36,
  pcAdd = 37,
  pcSubtract = 38,
  pcMultiply = 39,
  pcDivide = 40,
  pcAnd = 41,
  pcOr = 42,
  pcNot = 43,
  pcEqual = 44,
  pcLess = 45,
  pcLessOrEqual = 46,
  pcGreater = 47,
  pcGreaterOrEqual = 48,
  pcUnequal = 49,
  pcLineMarker = 0xEFEF,    // word unit number, long line number
};

// Targets of pcAssign.
enum AssignTarget : std::uint16_t {
  atNone = 0,       // index -1: the value is not stored
  atLocal = 2,      // index, index count
  atParameter = 4,  // index, index count
  atGlobal = 6,     // index, index count
  atProperty = 8,   // member index, index count
  atColumn = 14,    // relation index, column number
};

// Justifications of pcPrint.
enum PrintJustification : std::uint16_t {
  pjDefault = 0,
  pjLeft = 1,
  pjCentre = 2,
  pjRight = 3,
};

// The growth step of a program made empty.
constexpr std::int32_t kProgramSizeDelta = 4096;
// The byte length of an integer literal: word, type code, assigned byte, 8 value bytes.
constexpr std::int32_t kInt64LiteralSize = 13;

}  // namespace query

// A compiled program: the p-code byte string and the compiled units in compile order (the
// unit number instructions carry is the 1-based position).
class TTPlProgram : public TObject {
 public:
  // An empty program that grows in steps of 4096 bytes, with an empty unit list.
  TTPlProgram();
  // A program around a byte string from outside: size = its length, growth step 0.
  explicit TTPlProgram(const AnsiString& Tokens);
  ~TTPlProgram() override;
  TTPlProgram(const TTPlProgram&) = delete;
  // Makes the program hold exactly these bytes, read only (growth step 0); the units stay.
  // The buffer is reused, so a program that runs one byte string after another allocates
  // only when a longer one comes.
  void LoadTokens(const char* Tokens, std::size_t Size);
  TTPlProgram& operator=(const TTPlProgram&) = delete;

  // Size 0, buffer emptied, all units freed.
  void Clear();

  // ---- Appending: each makes room first (a program of growth step 0 grows as needed) ----
  void AppendPCode(std::uint16_t PCode) { AppendWord(PCode); }
  void AppendWord(std::uint16_t Value);
  void AppendLongInt(std::int32_t Value);
  void AppendTypeCode(std::int16_t TypeCode);
  // The string operand: a 32-bit character count and the UTF-16LE characters.
  void AppendString(const String& Value);
  // Appends the bytes; answers the 0-based offset where they begin (the size before).
  std::int32_t AppendCode(const AnsiString& Code);
  // Instruction 1, the type's column type, the value in the stored form of the type that
  // reads the literal back. A type no literal can have raises engine error 187.
  void AppendLiteralValue(const TVuvDataType* DataType, const TVuvDataValue& DataValue);
  // Instruction 1, type code 20, the assigned byte and 8 value bytes.
  void AppendInt64Value(const TVuvDataType* DataType, std::int64_t Value, bool Assigned);
  // Instruction 1, type code 18, the wide string, or null when not Assigned.
  void AppendStringLiteral(const TVuvDataType* DataType, const String& Value, bool Assigned);
  // The instruction and its offset to the 1-based Target; answers the operand's position.
  std::int32_t AppendJump(std::uint16_t PCode, std::int32_t Target);

  // ---- Patching bytes in use ----
  // Writes the word at Position and advances it by 2.
  void ReplacePCode(std::int32_t& Position, std::uint16_t PCode);
  void ReplaceWord(std::int32_t Address, std::uint16_t Value);
  void SetLongInt(std::int32_t Address, std::int32_t Value);
  // Writes TargetAddress - Address - 4 at the operand position Address.
  void UpdateJump(std::int32_t Address, std::int32_t TargetAddress);
  // The size becomes Address (0 .. size).
  void CutCode(std::int32_t Address);

  // ---- Reading ----
  // "Unexpected end of program reached.." when fewer than 2 bytes remain.
  std::uint16_t PeekPCode(std::int32_t Position) const;
  // The others raise "Unexpected end of program." for an operand past the bytes in use.
  std::uint16_t ExtractPCode(std::int32_t& Position) const { return ExtractWord(Position); }
  std::uint16_t ExtractWord(std::int32_t& Position) const {
    CheckRead(Position, 2);
    std::uint16_t value;
    std::memcpy(&value, Bytes() + Position - 1, 2);
    Position += 2;
    return value;
  }
  std::int32_t ExtractLongInt(std::int32_t& Position) const {
    CheckRead(Position, 4);
    std::int32_t value;
    std::memcpy(&value, Bytes() + Position - 1, 4);
    Position += 4;
    return value;
  }
  std::int16_t ExtractLiteralType(std::int32_t& Position) const {
    return static_cast<std::int16_t>(ExtractWord(Position));
  }
  // A negative character count is "Program is defect".
  String ExtractString(std::int32_t& Position) const;
  // Makes DataValue refer to the literal's bytes read with DataType (a literal type; nil or
  // another type is "Program is defect") and advances past them.
  void ExtractLiteral(std::int32_t& Position, const TVuvDataType* DataType, TVuvDataValue& DataValue) const;
  // Reads a literal's type code and its value; answers the type that reads it. A code that
  // no literal has is "Program is defect".
  const TVuvDataType* ExtractLiteral(std::int32_t& Position, TVuvDataValue& DataValue) const;
  // The address of Size bytes at Position; advances by Size.
  const std::uint8_t* ExtractCodePtr(std::int32_t& Position, std::int32_t Size) const;
  void RetractPCode(std::int32_t& Position) const { Position -= 2; }
  // The address of the byte at Address (1 .. size; size + 1 is the end of the code).
  const std::uint8_t* GetCodePtr(std::int32_t Address) const;

  // The type that reads a literal of TypeCode back (the language's type of that column type,
  // a string type or one of fixed size); nil when no literal has that code.
  static const TVuvDataType* GetLiteralDataType(std::int16_t TypeCode);

  // ---- The compiler's backtracking ----
  void SaveState() { FStateStack.push_back(FSize); }
  // The size becomes the saved one and the entry is dropped.
  void RestoreState();
  void ClearState();

  // A copy of exactly the bytes in use.
  AnsiString GetTokenStream() const { return FCode.substr(0, static_cast<std::size_t>(FSize)); }
  std::int32_t GetSize() const { return FSize; }
  std::int32_t GetCapacity() const { return static_cast<std::int32_t>(FCode.size()); }
  std::int32_t GetSizeDelta() const { return FSizeDelta; }

  // Neither stores nor loads anything: a program has no persistent form of its own.
  void Save(TStream*) {}
  void Load(TStream*) {}

  // ---- Units (owned) ----
  std::int32_t AddUnit(std::unique_ptr<TTplUnit> Unit);
  TTplUnit* GetUnit(std::int32_t Index) const;
  // The unit as a module; nil when it is none.
  TTplModule* GetModule(std::int32_t Index) const;
  std::int32_t GetUnitCount() const { return static_cast<std::int32_t>(FUnits.size()); }
  // 0-based position; -1 when none.
  std::int32_t FindUnit(const String& Name) const;
  // The last unit, as a unit, module or job (nil when it is not one).
  TTplUnit* GetActiveUnit() const { return FUnits.empty() ? nullptr : FUnits.back().get(); }
  TTplModule* GetActiveModule() const;
  TTplJob* GetActiveJob() const;
  // The active module's last procedure; nil when there is none.
  TTplProcedure* GetActiveProcedure() const;
  // The active job's last band; nil when it has none.
  TTplBand* GetActiveArea() const;

 private:
  // Makes room for Count more bytes after the bytes in use; answers where they go.
  std::uint8_t* Reserve(std::int64_t Count);
  // Raises unless Count bytes lie at the 1-based Position within the bytes in use.
  void CheckRead(std::int32_t Position, std::int64_t Count) const {
    if (Position < 1 || Count < 0 || static_cast<std::int64_t>(Position) - 1 + Count > FSize) RaiseEnd();
  }
  [[noreturn]] static void RaiseEnd();
  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(FCode.data()); }
  void Patch(std::int32_t Address, const void* Value, std::int32_t Count);
  // Writes a literal of TypeCode whose value LiteralType writes from Value (of DataType).
  void AppendLiteral(std::int16_t TypeCode, const TVuvDataType* LiteralType, const TVuvDataValue& Value,
                     const TVuvDataType* DataType);

  std::int32_t FSizeDelta;
  AnsiString FCode;  // its length is the capacity
  std::int32_t FSize = 0;
  std::vector<std::unique_ptr<TTplUnit>> FUnits;
  std::vector<std::int32_t> FStateStack;
};
