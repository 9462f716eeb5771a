/*
 * Holds a growing byte string of p-code and the compiled units that belong to it. Appending asks
 * Reserve for room behind the bytes in use, writes there and only then raises FSize, so the length
 * of FCode is mere capacity and FSize alone says what is program. Reading and patching take
 * 1-based positions and check them against FSize before a byte is touched. GetLiteralDataType ties
 * a type code to the type that lays out a literal's value, for writing as for reading. Saved sizes
 * let a caller drop code appended since.
 */
#include "engine/query/TplProgram.h"

#include <array>
#include <limits>
#include <new>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {

// The lower layers free and clear programs through these.
[[maybe_unused]] const bool hooksSet = [] {
  // The lambda runs during static initialization, so the hooks are set without a set-up call; the
  // bool only gives it something to initialize.
  storage::tplRuntimeHooks.freeProgram = [](TTPlProgram* Program) { delete Program; };
  storage::tplRuntimeHooks.clearProgram = [](TTPlProgram* Program) { Program->Clear(); };
  return true;
}();

// Operands follow one another without padding and may lie at odd addresses, so they are copied
// bytewise instead of stored through a cast pointer.
void writeBytes(std::uint8_t* At, const void* Value, std::size_t Count) { std::memcpy(At, Value, Count); }

}  // namespace

TTPlProgram::TTPlProgram() : FSizeDelta(query::kProgramSizeDelta) {}

TTPlProgram::TTPlProgram(const AnsiString& Tokens)
    : FSizeDelta(0), FCode(Tokens), FSize(static_cast<std::int32_t>(Tokens.size())) {
  // FSize was already narrowed in the initializer list; throwing here means no object with a
  // truncated size ever comes to exist.
  if (Tokens.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
}

TTPlProgram::~TTPlProgram() = default;

void TTPlProgram::LoadTokens(const char* Tokens, std::size_t Size) {
  // Checked before anything changes, so a refused byte string leaves the loaded one in place.
  if (Size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
  FCode.assign(Tokens, Size);
  FSize = static_cast<std::int32_t>(Size);
  FSizeDelta = 0;
}

// The growth step and the saved sizes stay; RestoreState limits an old saved size to the size it
// then finds.
void TTPlProgram::Clear() {
  FSize = 0;
  FCode.clear();
  // clear() alone would keep the allocation.
  FCode.shrink_to_fit();
  FUnits.clear();
}

void TTPlProgram::RaiseEnd() { throw Exception(query::kUnexpectedEndOfProgram); }

// FSize is left alone: the caller writes at the returned address and then adds Count itself. The
// address holds only until the next growth, which may move the buffer.
std::uint8_t* TTPlProgram::Reserve(std::int64_t Count) {
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  // Added in 64 bits, so a size near the 32-bit limit cannot wrap and slip past the check.
  const std::int64_t needed = static_cast<std::int64_t>(FSize) + Count;
  if (Count < 0 || needed > limit) throw std::bad_alloc();
  const std::int64_t capacity = static_cast<std::int64_t>(FCode.size());
  if (needed > capacity) {
    std::int64_t grown = needed;
    if (FSizeDelta > 0) {
      // Rounds the missing bytes up to whole steps: capacity 0, needed 5000 and step 4096 give
      // 9095 / 4096 = 2 steps, so 8192.
      grown = capacity + (needed - capacity + FSizeDelta - 1) / FSizeDelta * FSizeDelta;
      // Near the limit the rounded size may not fit although the needed one does; then the buffer
      // grows by just what is needed.
      if (grown > limit) grown = needed;
    }
    FCode.resize(static_cast<std::size_t>(grown));
  }
  return reinterpret_cast<std::uint8_t*>(FCode.data()) + FSize;
}

// ---- Appending --------------------------------------------------------------------------

void TTPlProgram::AppendWord(std::uint16_t Value) {
  writeBytes(Reserve(2), &Value, 2);
  FSize += 2;
}

void TTPlProgram::AppendLongInt(std::int32_t Value) {
  writeBytes(Reserve(4), &Value, 4);
  FSize += 4;
}

void TTPlProgram::AppendTypeCode(std::int16_t TypeCode) { AppendWord(static_cast<std::uint16_t>(TypeCode)); }

// "ab" takes 8 bytes: the count 2 in four bytes, then two characters of two bytes. Reserve refuses
// totals beyond 32 bits, so the narrowing casts after it lose nothing.
void TTPlProgram::AppendString(const String& Value) {
  const std::int64_t bytes = static_cast<std::int64_t>(Value.size()) * 2;
  std::uint8_t* at = Reserve(4 + bytes);
  const auto length = static_cast<std::int32_t>(Value.size());
  writeBytes(at, &length, 4);
  if (bytes > 0) writeBytes(at + 4, Value.data(), static_cast<std::size_t>(bytes));
  FSize += static_cast<std::int32_t>(4 + bytes);
}

std::int32_t TTPlProgram::AppendCode(const AnsiString& Code) {
  const std::int32_t offset = FSize;
  std::uint8_t* at = Reserve(static_cast<std::int64_t>(Code.size()));
  if (!Code.empty()) writeBytes(at, Code.data(), Code.size());
  FSize += static_cast<std::int32_t>(Code.size());
  return offset;
}

void TTPlProgram::AppendLiteral(std::int16_t TypeCode, const TVuvDataType* LiteralType, const TVuvDataValue& Value,
                                const TVuvDataType* DataType) {
  // The value is first copied into a value of its own: it may refer into this very buffer,
  // which the growth below may move.
  TVuvDataValue copy;
  TVuvDataType::InitValue(copy);
  try {
    // Converts from DataType to the literal type first, because the room to reserve depends on the
    // converted value.
    LiteralType->Assign(copy, Value, DataType);
    const std::int32_t size = LiteralType->GetSize(copy);
    std::uint8_t* at = Reserve(4 + static_cast<std::int64_t>(size));
    const std::uint16_t word = query::pcLiteral;
    writeBytes(at, &word, 2);
    writeBytes(at + 2, &TypeCode, 2);
    // CutCode leaves old bytes behind the size; clearing them keeps such remains out of parts of
    // the value that the assignment does not write.
    std::memset(at + 4, 0, static_cast<std::size_t>(size));
    TVuvDataValue target;
    TVuvDataType::InitValue(target);
    // The target refers to the buffer, so the assignment below writes the stored form straight
    // into the code.
    LiteralType->SetReference(target, at + 4);
    LiteralType->Assign(target, copy, LiteralType);
    // Raised last: if the assignment throws, the half-written literal lies behind the size and is
    // not part of the program.
    FSize += 4 + size;
  } catch (...) {
    LiteralType->DoneValue(copy);
    throw;
  }
  LiteralType->DoneValue(copy);
}

void TTPlProgram::AppendLiteralValue(const TVuvDataType* DataType, const TVuvDataValue& DataValue) {
  // A missing type is looked up as the null column type.
  const std::int16_t code = DataType ? DataType->ColumnType() : std::int16_t(ctNull);
  const TVuvDataType* literalType = GetLiteralDataType(code);
  if (literalType == nullptr)
    throw EVuvEngine(engine::errNotSupported,
                     String(u"literal of type ") + (DataType ? DataType->TplName() : String(u"<none>")));
  AppendLiteral(code, literalType, DataValue, DataType);
}

void TTPlProgram::AppendInt64Value(const TVuvDataType*, std::int64_t Value, bool Assigned) {
  std::uint8_t* at = Reserve(query::kInt64LiteralSize);
  const std::uint16_t head[2] = {query::pcLiteral, static_cast<std::uint16_t>(ctBigInt)};
  writeBytes(at, head, 4);
  at[4] = Assigned ? 1 : 0;
  // A null literal stores zero whatever Value holds, so its bytes are the same each time.
  const std::int64_t stored = Assigned ? Value : 0;
  writeBytes(at + 5, &stored, 8);
  FSize += query::kInt64LiteralSize;
}

void TTPlProgram::AppendStringLiteral(const TVuvDataType*, const String& Value, bool Assigned) {
  const TVuvDataType* literalType = GetLiteralDataType(ctWideString);
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  try {
    if (Assigned) literalType->SetWideString(value, Value);
    else literalType->SetNull(value);
    AppendLiteral(ctWideString, literalType, value, literalType);
  } catch (...) {
    literalType->DoneValue(value);
    throw;
  }
  literalType->DoneValue(value);
}

std::int32_t TTPlProgram::AppendJump(std::uint16_t PCode, std::int32_t Target) {
  AppendWord(PCode);
  // After the instruction word FSize is the 0-based offset of the operand, hence the 1. With size
  // 10 and target 31 the operand lies at 13 to 16 and holds 31 - 17 = 14. The position goes back
  // to the caller for a later UpdateJump.
  const std::int32_t operand = FSize + 1;
  AppendLongInt(static_cast<std::int32_t>(static_cast<std::int64_t>(Target) - (operand + 4)));
  return operand;
}

// ---- Patching ---------------------------------------------------------------------------

void TTPlProgram::Patch(std::int32_t Address, const void* Value, std::int32_t Count) {
  // Patching never extends the program; it overwrites bytes that FSize already covers.
  CheckRead(Address, Count);
  writeBytes(reinterpret_cast<std::uint8_t*>(FCode.data()) + Address - 1, Value, static_cast<std::size_t>(Count));
}

void TTPlProgram::ReplacePCode(std::int32_t& Position, std::uint16_t PCode) {
  Patch(Position, &PCode, 2);
  Position += 2;
}

void TTPlProgram::ReplaceWord(std::int32_t Address, std::uint16_t Value) { Patch(Address, &Value, 2); }

void TTPlProgram::SetLongInt(std::int32_t Address, std::int32_t Value) { Patch(Address, &Value, 4); }

void TTPlProgram::UpdateJump(std::int32_t Address, std::int32_t TargetAddress) {
  SetLongInt(Address, static_cast<std::int32_t>(static_cast<std::int64_t>(TargetAddress) - Address - 4));
}

// Address is a count of bytes to keep, not a 1-based position. The capacity stays, so the next
// append reuses the room.
void TTPlProgram::CutCode(std::int32_t Address) {
  if (Address < 0 || Address > FSize) RaiseEnd();
  FSize = Address;
}

// ---- Reading ----------------------------------------------------------------------------

std::uint16_t TTPlProgram::PeekPCode(std::int32_t Position) const {
  // Both bytes must be in use: with size 10 the last valid position is 9.
  if (Position < 1 || static_cast<std::int64_t>(Position) + 1 > FSize)
    throw Exception(query::kUnexpectedEndOfProgramReached);
  std::uint16_t value;
  std::memcpy(&value, Bytes() + Position - 1, 2);
  return value;
}

String TTPlProgram::ExtractString(std::int32_t& Position) const {
  const std::int32_t length = ExtractLongInt(Position);
  if (length < 0) query::raiseProgramDefect();
  // Checked before the string is allocated, so a huge count in a short program raises instead of
  // claiming memory. Position has by then moved past the count.
  CheckRead(Position, static_cast<std::int64_t>(length) * 2);
  String text(static_cast<std::size_t>(length), u'\0');
  if (length > 0) std::memcpy(text.data(), Bytes() + Position - 1, static_cast<std::size_t>(length) * 2);
  Position += length * 2;
  return text;
}

const TVuvDataType* TTPlProgram::GetLiteralDataType(std::int16_t TypeCode) {
  // Built once, on the first call, and shared from then on; a code without a usable type keeps a
  // null slot.
  static const std::array<const TVuvDataType*, 23> types = [] {
    std::array<const TVuvDataType*, 23> t{};
    for (std::int16_t code = 0; code < static_cast<std::int16_t>(t.size()); ++code) {
      const TVuvDataType* type = TVuvDataType::GetRezivUZDataType(code);
      if (type == nullptr || dynamic_cast<const TVuvBinaryType*>(type) != nullptr) continue;
      const auto* stringType = dynamic_cast<const TVuvStringType*>(type);
      // ExtractLiteral needs either a fixed size or a length prefix bounded by a maximum, so types
      // offering neither get no slot.
      if (stringType ? stringType->IsUnlimited() : type->DataSize() <= 0) continue;
      t[static_cast<std::size_t>(code)] = type;
    }
    return t;
  }();
  return TypeCode >= 0 && TypeCode < static_cast<std::int16_t>(types.size())
             ? types[static_cast<std::size_t>(TypeCode)]
             : nullptr;
}

void TTPlProgram::ExtractLiteral(std::int32_t& Position, const TVuvDataType* DataType, TVuvDataValue& DataValue) const {
  if (DataType == nullptr) query::raiseProgramDefect();
  std::int64_t size = DataType->DataSize();
  // The string kinds (codes 1, 7, 18, 19) are the string types; the others have a fixed size.
  if (DataType->IsStringKind()) {
    const auto* stringType = static_cast<const TVuvStringType*>(DataType);
    // The length prefix must lie within the code before it is read.
    CheckRead(Position, stringType->CharsOffset());
    const std::int32_t length = stringType->StoredLength(Bytes() + (Position - 1));
    if (length > stringType->MaxLength()) query::raiseProgramDefect();
    // A nullable wide string of 3 characters with a two-byte prefix takes 1 + 2 + 6 = 9 bytes.
    size = (DataType->Nullable() ? 1 : 0) + stringType->SizeByteCount() +
           static_cast<std::int64_t>(length) * (stringType->IsWide() ? 2 : 1);
  }
  CheckRead(Position, size);
  // Nothing is copied: the value points into the buffer and goes stale once that grows or is
  // replaced.
  DataType->SetReference(DataValue, const_cast<std::uint8_t*>(Bytes()) + (Position - 1));
  Position += static_cast<std::int32_t>(size);
}

const TVuvDataType* TTPlProgram::ExtractLiteral(std::int32_t& Position, TVuvDataValue& DataValue) const {
  const TVuvDataType* type = GetLiteralDataType(ExtractLiteralType(Position));
  if (type == nullptr) query::raiseProgramDefect();
  ExtractLiteral(Position, type, DataValue);
  return type;
}

const std::uint8_t* TTPlProgram::ExtractCodePtr(std::int32_t& Position, std::int32_t Size) const {
  if (Size < 0) query::raiseProgramDefect();
  CheckRead(Position, Size);
  const std::uint8_t* at = Bytes() + Position - 1;
  Position += Size;
  return at;
}

const std::uint8_t* TTPlProgram::GetCodePtr(std::int32_t Address) const {
  // One past the last byte is accepted so that the end of the code can serve as a bound; no
  // program byte lies there.
  if (Address < 1 || Address > FSize + 1) RaiseEnd();
  return Bytes() + Address - 1;
}

// ---- State ------------------------------------------------------------------------------

void TTPlProgram::RestoreState() {
  if (FStateStack.empty()) throw EListError(u"Stack is empty");
  // The program may have been cut below the saved size meanwhile, and cut bytes must not return:
  // saved 40 with size 25 stays 25.
  FSize = std::min(FStateStack.back(), FSize);
  FStateStack.pop_back();
}

// Keeps the code appended since the matching SaveState and drops only the innermost entry.
void TTPlProgram::ClearState() {
  if (FStateStack.empty()) throw EListError(u"Stack is empty");
  FStateStack.pop_back();
}

// ---- Units ------------------------------------------------------------------------------

std::int32_t TTPlProgram::AddUnit(std::unique_ptr<TTplUnit> Unit) {
  FUnits.push_back(std::move(Unit));
  // The index is 0-based, one less than the unit number in instructions.
  return GetUnitCount() - 1;
}

TTplUnit* TTPlProgram::GetUnit(std::int32_t Index) const {
  return Index >= 0 && Index < GetUnitCount() ? FUnits[static_cast<std::size_t>(Index)].get() : nullptr;
}

TTplModule* TTPlProgram::GetModule(std::int32_t Index) const { return dynamic_cast<TTplModule*>(GetUnit(Index)); }

// Goes through the units in compile order, so the first of several equal names wins.
std::int32_t TTPlProgram::FindUnit(const String& Name) const {
  for (std::int32_t i = 0; i < GetUnitCount(); ++i)
    if (FUnits[static_cast<std::size_t>(i)] && CollateCompareText(FUnits[static_cast<std::size_t>(i)]->FName, Name) == 0)
      return i;
  return -1;
}

TTplModule* TTPlProgram::GetActiveModule() const { return dynamic_cast<TTplModule*>(GetActiveUnit()); }

TTplJob* TTPlProgram::GetActiveJob() const { return dynamic_cast<TTplJob*>(GetActiveUnit()); }

// The last unit and its last procedure count as active, so this changes as soon as another unit is
// added.
TTplProcedure* TTPlProgram::GetActiveProcedure() const {
  const TTplModule* module = GetActiveModule();
  return module && !module->FProcedures.empty() ? module->FProcedures.back().get() : nullptr;
}

TTplBand* TTPlProgram::GetActiveArea() const {
  const TTplJob* job = GetActiveJob();
  return job && !job->FBands.empty() ? job->FBands.back().get() : nullptr;
}
