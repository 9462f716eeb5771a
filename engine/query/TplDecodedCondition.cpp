// A compiled condition decoded once into typed operations (see the header).

#include "engine/query/TplDecodedCondition.h"

#include <cstring>
#include <limits>
#include <optional>

#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/CodePages.h"

namespace query {

namespace {

const TVuvDataType* booleanType() {
  static const TVuvDataType* type = TVuvDataType::GetRezivUZDataType(ctBoolean);
  return type;
}

bool isJumpWord(std::uint16_t Word) { return Word >= pcJump && Word <= pcJumpIfFalse; }

// The bound form's + - * of two integers that are not null: false on an overflow (the decoded
// form and the interpreter take it from there).
inline bool boundArithmetic(std::uint16_t Word, std::int64_t X, std::int64_t Y, std::int64_t& R) {
  switch (Word) {
    case pcAdd: return !__builtin_add_overflow(X, Y, &R);
    case pcSubtract: return !__builtin_sub_overflow(X, Y, &R);
    default: return !__builtin_mul_overflow(X, Y, &R);
  }
}

// The bound form's comparison of two integers (a null has no order).
inline bool boundCompare(std::uint16_t Word, bool XNull, std::int64_t X, bool YNull, std::int64_t Y) {
  int order = VuvCmpNull;
  if (!XNull && !YNull) order = X < Y ? VuvCmpLess : (X == Y ? VuvCmpEqual : VuvCmpGreater);
  switch (Word) {
    case pcEqual: return order == VuvCmpEqual;
    case pcLess: return order == VuvCmpLess;
    case pcLessOrEqual: return order == VuvCmpLess || order == VuvCmpEqual;
    case pcGreater: return order == VuvCmpGreater;
    case pcGreaterOrEqual: return order == VuvCmpGreater || order == VuvCmpEqual;
    default: return order != VuvCmpEqual;
  }
}

// A UTF-16 text W compared with an 8-bit text A as the UTF-16 type compares them (it is the
// one of the two that can compare with the other): A read as UTF-16 through the ANSI code
// page, as its type's GetWideString reads it, then both under W's collation and options. The
// 8-bit text is converted into a buffer on the stack instead of a new string. False (Order
// untouched) where that does not apply: a text longer than the buffer, or UTF-16 units at an
// odd address, which the type copies first.
bool compareWideWithAnsi(const TVuvDataType* WType, const TVuvDataValue& W, const TVuvDataType* AType,
                         const TVuvDataValue& A, int& Order) {
  const TVuvWideStringType* wide = TVuvWideStringType::Of(WType);
  const TVuvAnsiStringType* ansi = TVuvAnsiStringType::Of(AType);
  if (wide == nullptr || ansi == nullptr || WType->ColumnType() != ctWideString || AType->ColumnType() != ctString)
    return false;
  if (wide->IsNull(W) || ansi->IsNull(A)) {
    Order = VuvCmpNull;
    return true;
  }
  const char16_t* w = wide->GetCharPtr(W);
  std::int32_t nw = wide->GetLength(W);
  constexpr std::int32_t kBuffer = 128;
  char16_t aligned[kBuffer];
  if (w == nullptr) {
    w = u"";
    nw = 0;
  } else if ((reinterpret_cast<std::uintptr_t>(w) & 1) != 0) {
    // A literal of the code may lie at an odd address: its units are copied first.
    if (nw < 0 || nw > kBuffer) return false;
    std::memcpy(aligned, static_cast<const void*>(w), static_cast<std::size_t>(nw) * sizeof(char16_t));
    w = aligned;
  }
  std::int32_t na = 0;
  const char* a = ansi->Chars(A, na);
  if (na > kBuffer) return false;
  char16_t buffer[kBuffer];
  rtl::ansiToWideBuffer(a, static_cast<std::size_t>(na), buffer, kBuffer);
  const int c = CompareLocaleStrW(w, nw, buffer, na, wide->StrCmpOptions(), wide->LocaleId());
  Order = c < 0 ? VuvCmpLess : (c == 0 ? VuvCmpEqual : VuvCmpGreater);
  return true;
}

// Whether a UTF-16 text literal decides = and <> with an 8-bit text byte by byte, as
// compareWideWithAnsi compares them (the 8-bit text read as UTF-16 through the ANSI code page,
// one unit per byte, both under the literal's collation and options): the literal is not
// null, of the built-in collation, at most 128 characters, each below 127 and not one that
// a sharp s reads as; and every byte that compares equal to one of its characters is below
// 128. Each position then compares alone (no accent, no expansion takes part), so a text
// equals the literal exactly when it is as long and each byte is one of those equal to the
// literal's character there. Equal receives them per character.
bool textDecidedByBytes(const TVuvDataType* Type, const TVuvDataValue& Value,
                        std::vector<std::array<std::uint64_t, 2>>& Equal) {
  const TVuvWideStringType* wide = TVuvWideStringType::Of(Type);
  if (wide == nullptr || Type->ColumnType() != ctWideString || TVuvDataType::IsEmpty(Value) || wide->IsNull(Value) ||
      wide->LocaleId() != BuiltInLocaleId)
    return false;
  const TStrCmpOptions options = wide->StrCmpOptions();
  const char16_t* w = wide->GetCharPtr(Value);
  const std::int32_t n = w == nullptr ? 0 : wide->GetLength(Value);
  if (n < 0 || n > 128) return false;
  // Every byte as the comparison reads it.
  char16_t asWide[256];
  for (int d = 0; d < 256; ++d) {
    const char byte = static_cast<char>(d);
    if (rtl::ansiToWideBuffer(&byte, 1, &asWide[d], 1) != 1) return false;
  }
  const char16_t sharpS[1] = {u'\u00DF'}, doubleS[2] = {u's', u's'};
  const bool sharpSIsTwo = CollateCompareW(sharpS, 1, doubleS, 2, options) == 0;
  Equal.assign(static_cast<std::size_t>(n), {0, 0});
  for (std::int32_t i = 0; i < n; ++i) {
    char16_t c;
    std::memcpy(&c, reinterpret_cast<const char*>(w) + static_cast<std::size_t>(i) * sizeof(char16_t), sizeof c);
    if (c == 0 || c >= 127) return false;
    if (sharpSIsTwo && CollateCompareW(&c, 1, doubleS, 1, options) == 0) return false;
    for (int d = 0; d < 256; ++d) {
      if (CollateCompareW(&asWide[d], 1, &c, 1, options) != 0) continue;
      if (d >= 128) return false;
      Equal[static_cast<std::size_t>(i)][static_cast<std::size_t>(d >> 6)] |= std::uint64_t{1} << (d & 63);
    }
  }
  return true;
}

// How many values an instruction takes from the value stack and leaves on it.
void stackEffect(std::uint16_t Word, int& Takes, int& Leaves) {
  switch (Word) {
    case pcLiteral:
    case pcColumn: Takes = 0; Leaves = 1; break;
    case pcNot: Takes = 1; Leaves = 1; break;
    case pcJump: Takes = 0; Leaves = 0; break;
    case pcJumpIfTrue:
    case pcJumpIfFalse: Takes = 1; Leaves = 1; break;
    case pcJumpIfTruePop:
    case pcJumpIfFalsePop: Takes = 1; Leaves = 0; break;
    default: Takes = 2; Leaves = 1; break;  // the binary operators and comparisons
  }
}

// The arithmetic, logical and comparison operators the decoded form runs.
bool isPlainOperator(std::uint16_t Word) {
  switch (Word) {
    case pcAdd:
    case pcSubtract:
    case pcMultiply:
    case pcAnd:
    case pcOr:
    case pcNot:
    case pcEqual:
    case pcLess:
    case pcLessOrEqual:
    case pcGreater:
    case pcGreaterOrEqual:
    case pcUnequal: return true;
    default: return false;
  }
}

// The operations that may take a literal pushed right before them as their right operand: the
// arithmetic and comparison operators (not the logical ones).
bool takesLiteral(std::uint16_t Word) {
  return isPlainOperator(Word) && Word != pcAnd && Word != pcOr && Word != pcNot;
}

// Moves Depth by the operation's effect on the stack: false when the stack holds too few
// values for it or would grow past MaxSlots.
bool fitsStack(std::uint16_t Word, int& Depth, int MaxSlots) {
  int takes = 0, leaves = 0;
  stackEffect(Word, takes, leaves);
  if (Depth < takes) return false;
  Depth += leaves - takes;
  return Depth <= MaxSlots;
}

}  // namespace

bool TplDecodedCondition::Decode(const AnsiString& Code) { return decodeWith(Code, &TplDecodedCondition::decode); }

bool TplDecodedCondition::decodeWith(const AnsiString& Code, bool (TplDecodedCondition::*Reader)(const AnsiString&)) {
  FCode = Code;
  FOps.clear();
  FBound.clear();
  FBoundRelations.clear();
  FBind = BindState::Unbound;
  FBindFailures = 0;
  FAssignRelation = 0;
  FAssignColumn = 0;
  try {
    FDecoded = (this->*Reader)(Code);
  } catch (...) {
    // Reading the code failed: the interpreter reports it.
    FDecoded = false;
  }
  if (!FDecoded) {
    FOps.clear();
    FAssignRelation = 0;
    FAssignColumn = 0;
  }
  return FDecoded;
}

bool TplDecodedCondition::decode(const AnsiString& Code) {
  FProgram.LoadTokens(Code.data(), Code.size());
  const std::int32_t size = FProgram.GetSize();
  std::vector<std::int32_t> starts;  // the position of each operation
  std::vector<std::int64_t> targets;  // the target position of each jump (else 0)
  int depth = 0;
  std::int32_t pos = 1;
  // The interpreter runs instructions starting before the last byte.
  while (pos < size) {
    Op o;
    starts.push_back(pos);
    o.Word = FProgram.ExtractPCode(pos);
    std::int64_t target = 0;
    switch (o.Word) {
      case pcLiteral:
      case pcColumn:
        if (!decodeOperand(o, pos)) return false;
        break;
      case pcJump:
      case pcJumpIfTruePop:
      case pcJumpIfFalsePop:
      case pcJumpIfTrue:
      case pcJumpIfFalse: {
        const std::int32_t offset = FProgram.ExtractLongInt(pos);
        target = static_cast<std::int64_t>(pos) + offset;
        // Only forward jumps, so that every decoded condition ends.
        if (target <= starts.back()) return false;
        break;
      }
      default:
        if (!isPlainOperator(o.Word)) return false;
    }
    if (!fitsStack(o.Word, depth, kMaxSlots)) return false;
    targets.push_back(target);
    FOps.push_back(o);
  }
  // Jump targets as operation indexes: the end of the code, or the start of an operation.
  for (std::size_t i = 0; i < FOps.size(); ++i) {
    if (!isJumpWord(FOps[i].Word)) continue;
    const std::int64_t target = targets[i];
    if (target >= size) {
      FOps[i].A = static_cast<std::int32_t>(FOps.size());
      continue;
    }
    std::size_t j = i + 1;
    while (j < starts.size() && starts[j] < target) ++j;
    if (j == starts.size() || starts[j] != target) return false;
    FOps[i].A = static_cast<std::int32_t>(j);
  }
  fuseLiterals();
  return true;
}

bool TplDecodedCondition::decodeOperand(Op& O, std::int32_t& Pos) {
  if (O.Word == pcColumn) {
    O.A = FProgram.ExtractWord(Pos);
    O.B = FProgram.ExtractWord(Pos);
    return O.A >= 1 && O.A <= MaxRltnIdx && O.B >= 1;
  }
  O.Type = FProgram.ExtractLiteral(Pos, O.Value);
  if (O.Type == nullptr) return false;
  if (isIntegerCode(O.Type->ColumnType())) {
    O.IsInt = true;
    O.Null = !readInteger(O.Type, O.Value, O.Int);
  }
  O.BytesDecide = textDecidedByBytes(O.Type, O.Value, O.EqualBytes);
  if (!O.BytesDecide) O.EqualBytes.clear();
  return true;
}

bool TplDecodedCondition::DecodeAssignment(const AnsiString& Code) {
  return decodeWith(Code, &TplDecodedCondition::decodeAssignment);
}

bool TplDecodedCondition::decodeAssignment(const AnsiString& Code) {
  FProgram.LoadTokens(Code.data(), Code.size());
  const std::int32_t size = FProgram.GetSize();
  int depth = 0;
  bool assigned = false, popped = false;
  std::int32_t pos = 1;
  while (pos < size) {
    if (popped) return false;  // a second statement
    const std::uint16_t word = FProgram.ExtractPCode(pos);
    if (assigned) {
      // Only the removal of the assigned value follows the assignment.
      if (word != pcPop || FProgram.ExtractWord(pos) != 1) return false;
      popped = true;
      continue;
    }
    Op o;
    o.Word = word;
    switch (word) {
      case pcLineMarker:
        // The unit and line of a statement: the evaluation gives back the ones it found.
        FProgram.ExtractWord(pos);
        FProgram.ExtractLongInt(pos);
        continue;
      case pcAssign: {
        const std::uint16_t kind = FProgram.ExtractWord(pos);
        const std::int32_t relation = FProgram.ExtractWord(pos);
        const std::int32_t column = FProgram.ExtractWord(pos);
        if (kind != atColumn || depth != 1 || relation < 1 || relation > MaxRltnIdx || column < 1) return false;
        FAssignRelation = relation;
        FAssignColumn = column;
        assigned = true;
        continue;
      }
      case pcLiteral:
      case pcColumn:
        if (!decodeOperand(o, pos)) return false;
        break;
      default:
        if (!isPlainOperator(o.Word)) return false;  // jumps among them
    }
    if (!fitsStack(o.Word, depth, kMaxSlots)) return false;
    FOps.push_back(o);
  }
  if (!popped || FOps.empty()) return false;
  fuseLiterals();
  return true;
}

void TplDecodedCondition::fuseLiterals() {
  const std::size_t count = FOps.size();
  std::vector<bool> landing(count + 1, false);
  for (const Op& o : FOps)
    if (isJumpWord(o.Word)) landing[static_cast<std::size_t>(o.A)] = true;
  // A literal followed by an arithmetic operator or a comparison becomes that operation's
  // right operand, unless a jump lands on the operation between them (a jump to the literal
  // lands on the joined operation, which pushes the literal first).
  std::vector<std::int32_t> index(count + 1, 0);
  std::vector<Op> fused;
  fused.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    index[i] = static_cast<std::int32_t>(fused.size());
    const Op& o = FOps[i];
    if (o.Word == pcLiteral && i + 1 < count && !landing[i + 1] && takesLiteral(FOps[i + 1].Word)) {
      Op joined = FOps[i + 1];
      joined.Immediate = true;
      joined.Type = o.Type;
      joined.Value = o.Value;
      joined.IsInt = o.IsInt;
      joined.Null = o.Null;
      joined.Int = o.Int;
      joined.BytesDecide = o.BytesDecide;
      joined.EqualBytes = o.EqualBytes;
      fused.push_back(joined);
      ++i;
      index[i] = index[i - 1];
      continue;
    }
    fused.push_back(o);
  }
  index[count] = static_cast<std::int32_t>(fused.size());
  for (Op& o : fused)
    if (isJumpWord(o.Word)) o.A = index[static_cast<std::size_t>(o.A)];
  FOps = std::move(fused);
}

void TplDecodedCondition::materialize(Slot& S) {
  if (S.HasValue) return;
  TVuvDataType::InitValue(S.Value);
  if (S.Null)
    S.Type->SetNull(S.Value);
  else
    S.Type->SetInteger(S.Value, S.Int);
  S.HasValue = true;
}

void TplDecodedCondition::release(Slot* Slots, int Count) {
  for (int i = 0; i < Count; ++i)
    if (Slots[i].Owned) Slots[i].Type->DoneValue(Slots[i].Value);
}

const TVuvDataType* TplDecodedCondition::resultType(Op& O, std::int32_t Operator, const TVuvDataType* Type1,
                                                    const TVuvDataType* Type2) {
  if (O.Result == nullptr || O.Type1 != Type1 || O.Type2 != Type2) {
    O.Result = TVuvDataType::GetResultDataType(static_cast<TVuvDataBinaryOperator>(Operator), Type1, Type2);
    O.Type1 = Type1;
    O.Type2 = Type2;
  }
  return O.Result;
}

TplDecodedCondition::Outcome TplDecodedCondition::Evaluate(TVuvAccessorSet* Accessors) {
  // An assignment is no condition: EvaluateInteger calculates it.
  if (!FDecoded || FAssignColumn > 0) return Outcome::Undecided;
  const BoundOutcome outcome = evaluateBound(Accessors, nullptr);
  if (outcome == BoundOutcome::True) return Outcome::True;
  if (outcome == BoundOutcome::False) return Outcome::False;
  return evaluateDecoded(Accessors);
}

TplDecodedCondition::BoundOutcome TplDecodedCondition::evaluateBound(TVuvAccessorSet* Accessors,
                                                                     std::int64_t* Value) {
  // A stale binding binds again once; code that cannot be bound a few times runs from the
  // decoded form from then on.
  for (int attempt = 0; attempt < 2 && FBind != BindState::Unbindable; ++attempt) {
    if (!ensureBound(Accessors)) break;
    BoundOutcome outcome;
    try {
      outcome = FColumnWithLiteral ? runColumnWithLiteral(Accessors, Value) : runBound(Accessors, Value);
    } catch (...) {
      // The decoded form (and after it the interpreter) runs it again.
      outcome = BoundOutcome::Undecided;
    }
    if (outcome == BoundOutcome::Stale) {
      FBind = BindState::Unbound;
      continue;
    }
    if (outcome == BoundOutcome::Undecided) break;
    ++FBoundEvaluations;
    return outcome;
  }
  return BoundOutcome::Undecided;
}

bool TplDecodedCondition::bind(TVuvAccessorSet* Accessors) {
  FBound.clear();
  FBoundRelations.clear();
  FColumnWithLiteral = false;
  // The kind and type of each value on the stack, known before any record is read.
  struct Value {
    bool Text;  // an 8-bit text read in place; else an integer kind
    const TVuvDataType* Type;
    bool operator==(const Value&) const = default;
  };
  using Stack = std::vector<Value>;
  const std::size_t count = FOps.size();
  // The stack at the start of each operation (and at the end) as the jumps to it leave it.
  std::vector<std::optional<Stack>> landing(count + 1);
  std::vector<std::int32_t> first(count + 1, 0);  // each decoded operation's first bound one
  Stack stack;
  bool live = true;  // the previous operation continues into this one
  auto jumpTo = [&](std::int32_t Target, const Stack& S) {
    std::optional<Stack>& l = landing[static_cast<std::size_t>(Target)];
    if (!l) l = S;
    return *l == S;
  };
  auto pop = [&](Value& V) {
    if (stack.empty()) return false;
    V = stack.back();
    stack.pop_back();
    return true;
  };
  for (std::size_t i = 0; i <= count; ++i) {
    if (landing[i]) {
      if (!live) stack = *landing[i];
      else if (*landing[i] != stack) return false;  // paths meet with values of other types
      live = true;
    }
    first[i] = static_cast<std::int32_t>(FBound.size());
    if (i == count) break;
    if (!live) return false;  // no path reaches the operation
    const Op& o = FOps[i];
    BoundOp b;
    b.Word = o.Word;
    // The literal joined to the operation: an integer is its right operand; a text only
    // where the bytes decide = and <>.
    Value literal{false, o.Type};
    if (o.Immediate) {
      if (stack.size() >= static_cast<std::size_t>(kMaxSlots)) return false;
      if (o.IsInt) {
        b.Imm = true;
        b.Int = o.Int;
        b.Null = o.Null;
      } else if (!(o.BytesDecide && (o.Word == pcEqual || o.Word == pcUnequal))) {
        return false;
      }
    }
    Value x{}, y{};
    switch (o.Word) {
      case pcLiteral:
        if (!o.IsInt) return false;
        b.K = BoundOp::Kind::IntLiteral;
        b.Int = o.Int;
        b.Null = o.Null;
        stack.push_back({false, o.Type});
        break;
      case pcColumn: {
        TVuvAccessor* accessor = Accessors != nullptr ? Accessors->GetAccessor(static_cast<TVuvRltnIdx>(o.A)) : nullptr;
        if (accessor == nullptr) return false;
        const TVuvRelation* relation = accessor->Relation();
        if (o.B > relation->ColumnCount()) return false;
        const TVuvColumnDef* def = relation->GetColumnDef(static_cast<std::int16_t>(o.B));
        const TVuvDataType* type = def->DataType;
        std::size_t rel = 0;
        while (rel < FBoundRelations.size() && FBoundRelations[rel].Idx != o.A) ++rel;
        if (rel == FBoundRelations.size()) {
          if (rel == static_cast<std::size_t>(kMaxBoundRelations)) return false;
          FBoundRelations.push_back({static_cast<TVuvRltnIdx>(o.A), relation});
        }
        b.Rel = static_cast<std::int32_t>(rel);
        b.Field = static_cast<std::int16_t>(o.B);
        b.Def = def;
        b.ColumnType = type;
        b.Position = def->Position;
        const std::int16_t code = type->ColumnType();
        if (storedIsValue(type) && isIntegerCode(code)) {
          b.K = BoundOp::Kind::IntColumn;
          b.IntType = static_cast<const TVuvIntegerType*>(type);
          stack.push_back({false, type});
        } else if (code == ctString && TVuvAnsiStringType::Of(type) != nullptr) {
          b.K = BoundOp::Kind::TextColumn;
          b.TextType = TVuvAnsiStringType::Of(type);
          stack.push_back({true, type});
        } else {
          return false;
        }
        break;
      }
      case pcAdd:
      case pcSubtract:
      case pcMultiply: {
        if (o.Immediate) y = literal;
        else if (!pop(y)) return false;
        if (!pop(x) || x.Text || y.Text) return false;
        const TVuvDataBinaryOperator op = o.Word == pcAdd ? dboPlus : o.Word == pcSubtract ? dboMinus : dboMultiply;
        const TVuvDataType* result = TVuvDataType::GetResultDataType(op, x.Type, y.Type);
        if (result == nullptr || result->ColumnType() != ctBigInt) return false;
        b.K = BoundOp::Kind::Arithmetic;
        stack.push_back({false, result});
        break;
      }
      case pcAnd:
      case pcOr: {
        if (!pop(y) || !pop(x) || x.Text || y.Text || x.Type->ColumnType() != ctBoolean ||
            y.Type->ColumnType() != ctBoolean)
          return false;
        const TVuvDataType* result =
            TVuvDataType::GetResultDataType(o.Word == pcAnd ? dboAnd : dboOr, x.Type, y.Type);
        if (result == nullptr || result->ColumnType() != ctBoolean) return false;
        b.K = BoundOp::Kind::Logic;
        stack.push_back({false, result});
        break;
      }
      case pcNot:
        if (!pop(x) || x.Text || x.Type->ColumnType() != ctBoolean) return false;
        b.K = BoundOp::Kind::Not;
        stack.push_back({false, booleanType()});
        break;
      case pcEqual:
      case pcLess:
      case pcLessOrEqual:
      case pcGreater:
      case pcGreaterOrEqual:
      case pcUnequal:
        if (o.Immediate && !o.IsInt) {
          // An 8-bit text against a literal the bytes decide.
          if (!pop(x) || !x.Text) return false;
          b.K = BoundOp::Kind::TextEqual;
          b.Equal = o.EqualBytes.data();
          b.EqualCount = static_cast<std::int32_t>(o.EqualBytes.size());
        } else {
          if (o.Immediate) y = literal;
          else if (!pop(y)) return false;
          if (!pop(x) || x.Text || y.Text) return false;
          b.K = BoundOp::Kind::IntCompare;
        }
        stack.push_back({false, booleanType()});
        break;
      case pcJump:
        b.K = BoundOp::Kind::Jump;
        b.Target = o.A;
        if (!jumpTo(o.A, stack)) return false;
        live = false;
        break;
      default:
        // The conditional jumps read an integer.
        if (stack.empty() || stack.back().Text) return false;
        b.K = BoundOp::Kind::JumpIf;
        b.Target = o.A;
        b.Pop = o.Word == pcJumpIfTruePop || o.Word == pcJumpIfFalsePop;
        b.OnTrue = o.Word == pcJumpIfTruePop || o.Word == pcJumpIfTrue;
        if (b.Pop) stack.pop_back();
        if (!jumpTo(o.A, stack)) return false;
        break;
    }
    FBound.push_back(b);
  }
  if (!live || stack.size() != 1 || stack.back().Text) return false;
  FBoundType = stack.back().Type;
  for (BoundOp& b : FBound)
    if (b.K == BoundOp::Kind::Jump || b.K == BoundOp::Kind::JumpIf) b.Target = first[static_cast<std::size_t>(b.Target)];
  FColumnWithLiteral = FBound.size() == 2 && FBound[0].K == BoundOp::Kind::IntColumn && FBound[1].Imm &&
                       (FBound[1].K == BoundOp::Kind::IntCompare || FBound[1].K == BoundOp::Kind::Arithmetic);
  return true;
}

bool TplDecodedCondition::ensureBound(TVuvAccessorSet* Accessors) {
  if (FBind == BindState::Bound) return true;
  if (FBind == BindState::Unbindable) return false;
  bool bound = false;
  try {
    bound = bind(Accessors);
  } catch (...) {
    bound = false;
  }
  if (!bound) {
    FBound.clear();
    FBoundRelations.clear();
    FBind = ++FBindFailures >= kBindAttempts ? BindState::Unbindable : BindState::Unbound;
    return false;
  }
  FBind = BindState::Bound;
  return true;
}

bool TplDecodedCondition::BoundColumnWithLiteral(TVuvAccessorSet* Accessors, TplColumnWithLiteral& Out) {
  if (!FDecoded || !ensureBound(Accessors) || !FColumnWithLiteral) return false;
  const BoundOp& c = FBound[0];
  const BoundOp& o = FBound[1];
  // A condition compares, an assignment calculates.
  if ((o.K == BoundOp::Kind::Arithmetic) != (FAssignColumn > 0)) return false;
  // What runColumnWithLiteral checks on every record, checked here once.
  const BoundRelation& bound = FBoundRelations[static_cast<std::size_t>(c.Rel)];
  TVuvAccessor* accessor = Accessors != nullptr ? Accessors->GetAccessor(bound.Idx) : nullptr;
  if (accessor == nullptr || accessor->Relation() != bound.Relation) return false;
  const TVuvRelation* relation = bound.Relation;
  if (c.Field > relation->ColumnCount() || relation->GetColumnDef(c.Field) != c.Def || c.Def->DataType != c.ColumnType)
    return false;
  Out = {bound.Idx, c.IntType, c.Position, o.Word, o.Null, o.Int, FBoundType};
  return true;
}

bool TplColumnWithLiteral::Holds(const std::uint8_t* Record) const {
  std::int64_t x = 0;
  const bool null = !Type->ReadStored(Record + Position, x);
  return boundCompare(Word, null, x, LiteralNull, Literal);
}

bool TplColumnWithLiteral::Calculate(const std::uint8_t* Record, std::int64_t& Value) const {
  std::int64_t x = 0;
  if (!Type->ReadStored(Record + Position, x) || LiteralNull) return false;
  return boundArithmetic(Word, x, Literal, Value);
}

TplDecodedCondition::BoundOutcome TplDecodedCondition::runColumnWithLiteral(TVuvAccessorSet* Accessors,
                                                                            std::int64_t* Result) {
  // runBound's steps for its two operations, without the value stack and the dispatch.
  const BoundOp& c = FBound[0];
  const BoundOp& o = FBound[1];
  const BoundRelation& bound = FBoundRelations[static_cast<std::size_t>(c.Rel)];
  TVuvAccessor* accessor = Accessors != nullptr ? Accessors->GetAccessor(bound.Idx) : nullptr;
  if (accessor == nullptr) return BoundOutcome::Undecided;
  if (accessor->Relation() != bound.Relation) return BoundOutcome::Stale;
  const TVuvRelation* relation = bound.Relation;
  if (c.Field > relation->ColumnCount() || relation->GetColumnDef(c.Field) != c.Def || c.Def->DataType != c.ColumnType)
    return BoundOutcome::Stale;
  const std::uint8_t* record = accessor->RecordPtr();
  if (record == nullptr) return BoundOutcome::Undecided;
  std::int64_t x = 0;
  const bool null = !c.IntType->ReadStored(record + c.Position, x);
  std::int64_t value;
  if (o.K == BoundOp::Kind::Arithmetic) {
    if (null || o.Null || !boundArithmetic(o.Word, x, o.Int, value)) return BoundOutcome::Undecided;
  } else {
    value = boundCompare(o.Word, null, x, o.Null, o.Int) ? 1 : 0;
  }
  if (Result != nullptr) {
    *Result = value;
    return BoundOutcome::True;
  }
  return value != 0 ? BoundOutcome::True : BoundOutcome::False;
}

TplDecodedCondition::BoundOutcome TplDecodedCondition::runBound(TVuvAccessorSet* Accessors, std::int64_t* Result) {
  struct Value {
    std::int64_t Int;
    const char* Text;
    std::int32_t Length;
    bool Null;
  };
  Value values[kMaxSlots];
  int n = 0;
  // Each relation's accessor and record, read at its first column (as the decoded form
  // reads them there).
  TVuvAccessor* accessors[kMaxBoundRelations] = {};
  const std::uint8_t* records[kMaxBoundRelations] = {};
  const BoundOp* ops = FBound.data();
  const auto count = static_cast<std::int32_t>(FBound.size());
  std::int32_t pc = 0;
  while (pc < count) {
    const BoundOp& b = ops[pc++];
    switch (b.K) {
      case BoundOp::Kind::IntColumn:
      case BoundOp::Kind::TextColumn: {
        const BoundRelation& bound = FBoundRelations[static_cast<std::size_t>(b.Rel)];
        TVuvAccessor*& accessor = accessors[b.Rel];
        if (accessor == nullptr) {
          accessor = Accessors != nullptr ? Accessors->GetAccessor(bound.Idx) : nullptr;
          if (accessor == nullptr) return BoundOutcome::Undecided;
          if (accessor->Relation() != bound.Relation) return BoundOutcome::Stale;
        }
        const TVuvRelation* relation = bound.Relation;
        if (b.Field > relation->ColumnCount() || relation->GetColumnDef(b.Field) != b.Def ||
            b.Def->DataType != b.ColumnType)
          return BoundOutcome::Stale;
        const std::uint8_t*& record = records[b.Rel];
        if (record == nullptr) {
          record = accessor->RecordPtr();
          if (record == nullptr) return BoundOutcome::Undecided;
        }
        Value& v = values[n++];
        if (b.K == BoundOp::Kind::IntColumn) {
          v.Null = !b.IntType->ReadStored(record + b.Position, v.Int);
        } else {
          // The text refers to its stored characters, as the decoded form reads it.
          TVuvDataValue text;
          TVuvDataType::InitValue(text);
          b.TextType->SetReference(text, const_cast<std::uint8_t*>(record + b.Position));
          v.Null = b.TextType->IsNull(text);
          v.Length = 0;
          v.Text = v.Null ? nullptr : b.TextType->Chars(text, v.Length);
        }
        break;
      }
      case BoundOp::Kind::IntLiteral: values[n++] = Value{b.Int, nullptr, 0, b.Null}; break;
      case BoundOp::Kind::Arithmetic: {
        const Value y = b.Imm ? Value{b.Int, nullptr, 0, b.Null} : values[--n];
        Value& x = values[n - 1];
        std::int64_t r;
        if (x.Null || y.Null || !boundArithmetic(b.Word, x.Int, y.Int, r)) return BoundOutcome::Undecided;
        x.Int = r;
        break;
      }
      case BoundOp::Kind::Logic: {
        const Value y = values[--n];
        Value& x = values[n - 1];
        if (x.Null || y.Null || (x.Int | y.Int) > 1 || x.Int < 0 || y.Int < 0) return BoundOutcome::Undecided;
        x.Int = b.Word == pcAnd ? (x.Int & y.Int) : (x.Int | y.Int);
        break;
      }
      case BoundOp::Kind::Not: {
        Value& x = values[n - 1];
        if (x.Null) return BoundOutcome::Undecided;
        x.Int = x.Int == 0 ? 1 : 0;
        break;
      }
      case BoundOp::Kind::IntCompare: {
        const Value y = b.Imm ? Value{b.Int, nullptr, 0, b.Null} : values[--n];
        Value& x = values[n - 1];
        const bool result = boundCompare(b.Word, x.Null, x.Int, y.Null, y.Int);
        x = Value{result ? 1 : 0, nullptr, 0, false};
        break;
      }
      case BoundOp::Kind::TextEqual: {
        Value& x = values[n - 1];
        bool equal = false;
        if (!x.Null) {
          // A longer text is compared by its collation, which the decoded form does.
          if (x.Length > 128) return BoundOutcome::Undecided;
          equal = x.Length == b.EqualCount;
          for (std::int32_t k = 0; equal && k < x.Length; ++k) {
            const auto byte = static_cast<unsigned char>(x.Text[k]);
            equal = byte < 128 && ((b.Equal[k][byte >> 6] >> (byte & 63)) & 1) != 0;
          }
        }
        // A null has no order: it is unequal to the literal and not equal to it.
        const bool result = b.Word == pcEqual ? equal : !equal;
        x = Value{result ? 1 : 0, nullptr, 0, false};
        break;
      }
      case BoundOp::Kind::Jump: pc = b.Target; break;
      case BoundOp::Kind::JumpIf: {
        const Value& top = values[n - 1];
        const bool value = !top.Null && top.Int != 0;
        if (b.Pop) --n;
        if (value == b.OnTrue) pc = b.Target;
        break;
      }
    }
  }
  if (Result != nullptr) {
    // A value to store: an integer that is not null.
    if (values[0].Null) return BoundOutcome::Undecided;
    *Result = values[0].Int;
    return BoundOutcome::True;
  }
  return !values[0].Null && values[0].Int != 0 ? BoundOutcome::True : BoundOutcome::False;
}

TplDecodedCondition::Outcome TplDecodedCondition::evaluateDecoded(TVuvAccessorSet* Accessors) {
  if (!FDecoded || FAssignColumn > 0) return Outcome::Undecided;
  return run(Accessors, nullptr, nullptr);
}

bool TplDecodedCondition::EvaluateInteger(TVuvAccessorSet* Accessors, const TVuvDataType*& Type,
                                          std::int64_t& Value) {
  if (!IsAssignment()) return false;
  // The bound form first; the decoded form where it cannot decide (a null, an overflow).
  std::int64_t bound = 0;
  if (evaluateBound(Accessors, &bound) == BoundOutcome::True) {
    Type = FBoundType;
    Value = bound;
    return true;
  }
  return run(Accessors, &Type, &Value) == Outcome::True;
}

TplDecodedCondition::Outcome TplDecodedCondition::run(TVuvAccessorSet* Accessors, const TVuvDataType** Type,
                                                      std::int64_t* Value) {
  Slot slots[kMaxSlots];
  int n = 0;
  // Gives the two topmost values back and leaves room for the result in their place.
  auto pop2 = [&] {
    release(slots + n - 2, 2);
    n -= 2;
  };
  // Pushes the operation's literal.
  auto pushLiteral = [&](const Op& O) {
    Slot& s = slots[n++];
    s.Type = O.Type;
    s.Owned = false;
    s.IsInt = O.IsInt;
    if (O.IsInt) {
      // Its value is made only when an operation needs it.
      s.HasValue = false;
      s.Null = O.Null;
      s.Int = O.Int;
    } else {
      s.HasValue = true;
      s.Value = O.Value;
    }
  };
  auto steps = [&]() -> Outcome {
    const auto count = static_cast<std::int32_t>(FOps.size());
    std::int32_t pc = 0;
    while (pc < count) {
      Op& o = FOps[static_cast<std::size_t>(pc++)];
      if (o.Immediate) {
        // The literal joined to the operation comes first, as its own instruction did.
        if (n == kMaxSlots) return Outcome::Undecided;
        pushLiteral(o);
      }
      switch (o.Word) {
        case pcLiteral: {
          if (n == kMaxSlots) return Outcome::Undecided;
          pushLiteral(o);
          break;
        }
        case pcColumn: {
          if (n == kMaxSlots || Accessors == nullptr) return Outcome::Undecided;
          TVuvAccessor* accessor = Accessors->GetAccessor(static_cast<TVuvRltnIdx>(o.A));
          if (accessor == nullptr) return Outcome::Undecided;
          TVuvRelation* relation = accessor->Relation();
          if (o.B > relation->ColumnCount()) return Outcome::Undecided;
          const auto field = static_cast<std::int16_t>(o.B);
          const TVuvColumnDef* def = relation->GetColumnDef(field);
          if (o.Relation != relation || o.Def != def || o.ColumnType != def->DataType) {
            o.Relation = relation;
            o.Def = def;
            o.ColumnType = def->DataType;
            o.Position = def->Position;
            o.Stored = storedIsValue(def->DataType);
            o.IntColumn = isIntegerCode(def->DataType->ColumnType());
            const std::int16_t code = def->DataType->ColumnType();
            o.InPlace = code == ctString || code == ctWideString;
          }
          const TVuvDataType* type = o.ColumnType;
          Slot& s = slots[n];
          const std::uint8_t* record = o.Stored || o.InPlace ? accessor->RecordPtr() : nullptr;
          if (record != nullptr && o.Stored && o.IntColumn) {
            // An integer stored as its value: read in place (its value is made only when an
            // operation needs it).
            s.Type = type;
            s.HasValue = false;
            s.Owned = false;
            s.IsInt = true;
            s.Null = !static_cast<const TVuvIntegerType*>(type)->ReadStored(record + o.Position, s.Int);
            ++n;
            break;
          }
          s = Slot{type, {}, true, false, false, false, 0};
          TVuvDataType::InitValue(s.Value);
          if (record != nullptr && o.Stored) {
            // The stored bytes are the value, as the interpreter copies them.
            s.Value.ColumnType = type->ColumnType();
            std::memcpy(s.Value.Data.Bytes, record + o.Position, static_cast<std::size_t>(type->DataSize()));
          } else if (record != nullptr) {
            // A text refers to its stored characters, which is what reading the column copies
            // (the relation reads it through such a reference); the operations here only
            // compare it.
            type->SetReference(s.Value, const_cast<std::uint8_t*>(record + o.Position));
          } else {
            s.Owned = true;
            ++n;
            if (accessor->GetValue(field, s.Value, type) < 0) return Outcome::Undecided;
            --n;
          }
          if (o.IntColumn) {
            s.IsInt = true;
            s.Null = !readInteger(type, s.Value, s.Int);
          }
          ++n;
          break;
        }
        case pcAdd:
        case pcSubtract:
        case pcMultiply: {
          if (n < 2) return Outcome::Undecided;
          Slot& x = slots[n - 2];
          Slot& y = slots[n - 1];
          if (!x.IsInt || !y.IsInt || x.Null || y.Null) return Outcome::Undecided;
          const TVuvDataBinaryOperator op =
              o.Word == pcAdd ? dboPlus : o.Word == pcSubtract ? dboMinus : dboMultiply;
          const TVuvDataType* result = resultType(o, op, x.Type, y.Type);
          // Only the widest integer result is kept here: a narrower one may refuse the value.
          if (result == nullptr || result->ColumnType() != ctBigInt) return Outcome::Undecided;
          std::int64_t r;
          bool overflow;
          switch (op) {
            case dboPlus: overflow = __builtin_add_overflow(x.Int, y.Int, &r); break;
            case dboMinus: overflow = __builtin_sub_overflow(x.Int, y.Int, &r); break;
            default: overflow = __builtin_mul_overflow(x.Int, y.Int, &r); break;
          }
          if (overflow) return Outcome::Undecided;
          pop2();
          slots[n++] = Slot{result, {}, false, false, true, false, r};
          break;
        }
        case pcAnd:
        case pcOr: {
          if (n < 2) return Outcome::Undecided;
          Slot& x = slots[n - 2];
          Slot& y = slots[n - 1];
          if (!x.IsInt || !y.IsInt || x.Null || y.Null || x.Type->ColumnType() != ctBoolean ||
              y.Type->ColumnType() != ctBoolean || (x.Int | y.Int) > 1 || x.Int < 0 || y.Int < 0)
            return Outcome::Undecided;
          const TVuvDataType* result = resultType(o, o.Word == pcAnd ? dboAnd : dboOr, x.Type, y.Type);
          if (result == nullptr || result->ColumnType() != ctBoolean) return Outcome::Undecided;
          const std::int64_t r = o.Word == pcAnd ? (x.Int & y.Int) : (x.Int | y.Int);
          pop2();
          slots[n++] = Slot{result, {}, false, false, true, false, r};
          break;
        }
        case pcNot: {
          if (n < 1) return Outcome::Undecided;
          Slot& x = slots[n - 1];
          // The logical not of a Boolean that is not null; anything else as the interpreter does.
          if (!x.IsInt || x.Null || x.Type->ColumnType() != ctBoolean) return Outcome::Undecided;
          const std::int64_t r = x.Int == 0 ? 1 : 0;
          release(&x, 1);
          x = Slot{booleanType(), {}, false, false, true, false, r};
          break;
        }
        case pcEqual:
        case pcLess:
        case pcLessOrEqual:
        case pcGreater:
        case pcGreaterOrEqual:
        case pcUnequal: {
          if (n < 2) return Outcome::Undecided;
          Slot& x = slots[n - 2];
          Slot& y = slots[n - 1];
          int order = VuvCmpNull;
          const TVuvAnsiStringType* bytesText =
              o.Immediate && o.BytesDecide && (o.Word == pcEqual || o.Word == pcUnequal) && x.HasValue &&
                      x.Type->ColumnType() == ctString && !TVuvDataType::IsEmpty(x.Value)
                  ? TVuvAnsiStringType::Of(x.Type)
                  : nullptr;
          const bool textNull = bytesText != nullptr && bytesText->IsNull(x.Value);
          std::int32_t na = 0;
          const char* a = bytesText != nullptr && !textNull ? bytesText->Chars(x.Value, na) : nullptr;
          if (bytesText != nullptr && (textNull || na <= 128)) {
            // An 8-bit text against a literal that only its own characters equal: the bytes
            // decide (a null has no order).
            if (!textNull) {
              bool equal = static_cast<std::size_t>(na) == o.EqualBytes.size();
              for (std::int32_t k = 0; equal && k < na; ++k) {
                const auto byte = static_cast<unsigned char>(a[k]);
                equal = byte < 128 && ((o.EqualBytes[static_cast<std::size_t>(k)][byte >> 6] >> (byte & 63)) & 1) != 0;
              }
              order = equal ? VuvCmpEqual : VuvCmpLess;
            }
          } else if (x.IsInt && y.IsInt) {
            if (!x.Null && !y.Null) order = x.Int < y.Int ? VuvCmpLess : (x.Int == y.Int ? VuvCmpEqual : VuvCmpGreater);
          } else {
            materialize(x);
            materialize(y);
            if (!TVuvDataType::IsEmpty(x.Value) && !TVuvDataType::IsEmpty(y.Value)) {
              // A column of 8-bit text against a UTF-16 literal (or the other way round) as
              // TVuvDataType::Compare would have the UTF-16 type compare them; the order
              // comes back turned when the 8-bit text is on the left.
              if (compareWideWithAnsi(y.Type, y.Value, x.Type, x.Value, order))
                order = order > 0 ? 4 - order : order;
              else if (!compareWideWithAnsi(x.Type, x.Value, y.Type, y.Value, order))
                order = TVuvDataType::Compare(x.Value, y.Value, x.Type, y.Type, 0);
            }
          }
          bool result;
          switch (o.Word) {
            case pcEqual: result = order == VuvCmpEqual; break;
            case pcLess: result = order == VuvCmpLess; break;
            case pcLessOrEqual: result = order == VuvCmpLess || order == VuvCmpEqual; break;
            case pcGreater: result = order == VuvCmpGreater; break;
            case pcGreaterOrEqual: result = order == VuvCmpGreater || order == VuvCmpEqual; break;
            default: result = order != VuvCmpEqual; break;
          }
          pop2();
          slots[n++] = Slot{booleanType(), {}, false, false, true, false, result ? 1 : 0};
          break;
        }
        case pcJump: pc = o.A; break;
        default: {
          // The conditional jumps read the topmost value as an integer (null as 0).
          if (n < 1 || !slots[n - 1].IsInt) return Outcome::Undecided;
          const bool value = !slots[n - 1].Null && slots[n - 1].Int != 0;
          const bool onTrue = o.Word == pcJumpIfTruePop || o.Word == pcJumpIfTrue;
          if (o.Word == pcJumpIfTruePop || o.Word == pcJumpIfFalsePop) {
            release(slots + n - 1, 1);
            --n;
          }
          if (value == onTrue) pc = o.A;
          break;
        }
      }
    }
    if (n != 1 || !slots[0].IsInt) return Outcome::Undecided;
    if (Type != nullptr) {
      // A value to store: an integer that is not null.
      if (slots[0].Null) return Outcome::Undecided;
      *Type = slots[0].Type;
      *Value = slots[0].Int;
      return Outcome::True;
    }
    return !slots[0].Null && slots[0].Int != 0 ? Outcome::True : Outcome::False;
  };
  Outcome outcome;
  try {
    outcome = steps();
  } catch (...) {
    // The interpreter runs the code again and reports the error itself.
    outcome = Outcome::Undecided;
  }
  release(slots, n);
  return outcome;
}

}  // namespace query
