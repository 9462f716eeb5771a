#pragma once
// A compiled condition of the procedural language decoded once into typed operations, so
// that a condition evaluated on record after record (filters, checks, search and replace)
// does not decode its p-code, look up its literals and columns or go through the machine's
// value stack each time.
//
// Only the instructions most conditions consist of are decoded: literals, columns, + - *,
// comparisons, and, or, not and forward jumps. Code holding anything else is not decoded and
// the interpreter runs it as it is. A decoded condition answers only where its answer is
// certainly the interpreter's (integers, comparisons of any types through the types' own
// comparison, Booleans that are not null); for everything else (a null in arithmetic, an
// overflow, a value that is not an integer where a truth value is needed, an error) it stays
// undecided and the interpreter runs the code, giving the same value or raising the same
// error.
//
// At its first evaluation the decoded condition is also bound to the types of the columns it
// reads (when every value in it is an integer, a Boolean or an 8-bit text compared with a
// literal the bytes decide): the types of all values are then known before a record is read,
// so the bound form keeps bare integers, reads each relation's record once and decides each
// operation without looking at types. It runs first; a column whose relation or definition
// is no longer the one bound to binds again, and wherever the bound form cannot decide (a
// null or an overflow in arithmetic, a long text) the decoded form runs as before. The
// expression of an assignment is bound likewise.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/query/TplProgram.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvValues.h"

class TVuvAccessorSet;
class TVuvAnsiStringType;
class TVuvColumnDef;
class TVuvIntegerType;
class TVuvRelation;

namespace query {

// The integer kinds are all of the integer type's class, so their values can be read
// without a virtual call (the interpreter and the decoded conditions both read them so).
inline bool isIntegerCode(std::int16_t Code) {
  return Code == ctSmallInt || Code == ctByte || Code == ctBoolean || Code == ctRecordId || Code == ctLink ||
         Code == ctInteger || Code == ctBigInt;
}
// False for a null value, else true with the integer in V.
inline bool readInteger(const TVuvDataType* Type, const TVuvDataValue& Value, std::int64_t& V) {
  const std::uint8_t* bytes =
      IsReferenceValue(Value) ? static_cast<const std::uint8_t*>(Value.Data.DataPtr) : Value.Data.Bytes;
  return static_cast<const TVuvIntegerType*>(Type)->ReadStored(bytes, V);
}

// An integer column of one relation with a literal, as the bound form keeps them: a comparison
// (a condition) or + - * (the expression of an assignment). Taken from the bound form by a
// caller that works through many records of that relation while the relation and its
// definition stay as they are (a walk under the table's lock), so that each record is not
// checked against the binding again.
struct TplColumnWithLiteral {
  TVuvRltnIdx Relation = 0;
  const TVuvIntegerType* Type = nullptr;
  std::int32_t Position = 0;
  std::uint16_t Word = 0;
  bool LiteralNull = false;
  std::int64_t Literal = 0;
  const TVuvDataType* ResultType = nullptr;  // the type of the value the bound form leaves
  // The comparison on a record's stored bytes (a null has no order).
  bool Holds(const std::uint8_t* Record) const;
  // The arithmetic on a record's stored bytes: false where the bound form leaves the value to
  // the decoded form (a null, an overflow), else true with the integer in Value.
  bool Calculate(const std::uint8_t* Record, std::int64_t& Value) const;
};

class TplDecodedCondition {
 public:
  enum class Outcome : std::uint8_t { False, True, Undecided };

  TplDecodedCondition() = default;
  TplDecodedCondition(const TplDecodedCondition&) = delete;
  TplDecodedCondition& operator=(const TplDecodedCondition&) = delete;

  // Decodes Code (replacing what was decoded before): false when it holds an instruction the
  // decoded form does not run, a jump that does not land forward on an instruction, or more
  // values at once than it keeps.
  bool Decode(const AnsiString& Code);
  // The code last decoded (also when it could not be decoded).
  const AnsiString& Code() const { return FCode; }
  bool Decoded() const { return FDecoded; }
  // The condition on the records the accessors stand on.
  Outcome Evaluate(TVuvAccessorSet* Accessors);
  // Evaluations the bound form decided (for tests: which form answered).
  std::int64_t BoundEvaluations() const { return FBoundEvaluations; }
  // Whether the bound form is in use (bound to the types met last).
  bool Bound() const { return FBind == BindState::Bound; }

  // Decodes Code as a block of one statement that assigns an expression of the decoded
  // instructions (no jumps) to a column: line markers, the expression, the assignment and the
  // removal of its value. False for any other code.
  bool DecodeAssignment(const AnsiString& Code);
  bool IsAssignment() const { return FDecoded && FAssignColumn > 0; }
  std::int32_t AssignedRelation() const { return FAssignRelation; }
  std::int32_t AssignedColumn() const { return FAssignColumn; }
  // The value an assignment stores, calculated on the records the accessors stand on: true
  // with its type and integer when it is an integer that is not null and certainly the
  // interpreter's; false when the interpreter must run the code.
  bool EvaluateInteger(TVuvAccessorSet* Accessors, const TVuvDataType*& Type, std::int64_t& Value);
  // The bound form where it is one integer column with a literal: a comparison for a
  // condition, + - * for an assignment; bound first where it is not. False for any other
  // code, or where the column's relation or definition is not the one bound to.
  bool BoundColumnWithLiteral(TVuvAccessorSet* Accessors, TplColumnWithLiteral& Out);

 private:
  struct Op {
    std::uint16_t Word = 0;
    std::int32_t A = 0;   // relation index; jump target (an operation index)
    std::int32_t B = 0;   // column number
    // A literal: its type and value (referring into FProgram), read as an integer when it
    // is of an integer kind. An operation with Immediate set pushes its literal first (the
    // literal instruction right before it, joined to it when decoded).
    const TVuvDataType* Type = nullptr;
    TVuvDataValue Value{};
    bool IsInt = false;
    bool Null = false;
    std::int64_t Int = 0;
    // A UTF-16 text literal that = and <> decide with an 8-bit text byte by byte: per
    // character of the literal, the bytes (all below 128) that compare equal to it under
    // its collation, and no byte that reads as more or fewer characters.
    bool BytesDecide = false;
    std::vector<std::array<std::uint64_t, 2>> EqualBytes;
    // The result type of an operator, remembered for the operand types met last.
    const TVuvDataType* Type1 = nullptr;
    const TVuvDataType* Type2 = nullptr;
    const TVuvDataType* Result = nullptr;
    // A column: what its relation's definition says, remembered for the relation and the
    // definition met last (both are looked up on every evaluation and compared).
    const void* Relation = nullptr;
    const void* Def = nullptr;
    const TVuvDataType* ColumnType = nullptr;
    std::int32_t Position = 0;
    bool Stored = false;     // the stored bytes are the value
    bool IntColumn = false;  // of an integer kind
    bool InPlace = false;    // a text read where it is stored (not a long column)
    bool Immediate = false;
  };
  // One value: its type and value as the machine's value stack holds it, and for the integer
  // kinds the integer read from it.
  struct Slot {
    const TVuvDataType* Type;
    TVuvDataValue Value;
    bool HasValue;  // Value holds the value (an integer result may have only Int)
    bool Owned;     // Value must be given back to its type
    bool IsInt;
    bool Null;
    std::int64_t Int;
  };
  static constexpr int kMaxSlots = 32;

  // An operation of the bound form. The values it works on are bare integers (a null flag
  // beside) or 8-bit texts read where they are stored.
  struct BoundOp {
    enum class Kind : std::uint8_t {
      IntColumn,   // an integer stored as its value
      TextColumn,  // an 8-bit text read in place
      IntLiteral,
      Arithmetic,  // + - * with a 64-bit integer result
      Logic,       // and, or of Booleans
      Not,
      IntCompare,
      TextEqual,   // = or <> of a text with a literal the bytes decide
      Jump,
      JumpIf,
    };
    Kind K = Kind::Jump;
    std::uint16_t Word = 0;
    bool Imm = false;   // the right operand is the literal here (Int, Null)
    bool Null = false;
    bool Pop = false;     // a conditional jump that takes its value
    bool OnTrue = false;  // a conditional jump taken on true
    std::int16_t Field = 0;
    std::int32_t Rel = 0;     // the relation's entry in FBoundRelations
    std::int32_t Target = 0;  // a jump's target (an index of FBound)
    std::int32_t Position = 0;
    std::int64_t Int = 0;
    const TVuvColumnDef* Def = nullptr;
    const TVuvDataType* ColumnType = nullptr;
    const TVuvIntegerType* IntType = nullptr;
    const TVuvAnsiStringType* TextType = nullptr;
    const std::array<std::uint64_t, 2>* Equal = nullptr;  // per character: the bytes equal to it
    std::int32_t EqualCount = 0;
  };
  struct BoundRelation {
    TVuvRltnIdx Idx;
    const TVuvRelation* Relation;
  };
  enum class BindState : std::uint8_t { Unbound, Bound, Unbindable };
  // The result of a bound run: Stale when a column's relation or definition is not the one
  // bound to.
  enum class BoundOutcome : std::uint8_t { False, True, Undecided, Stale };
  static constexpr int kMaxBoundRelations = 4;
  static constexpr int kBindAttempts = 3;

  // Forgets what was decoded and bound, then reads Code with Reader: false when the code is
  // not one the decoded form takes (nothing is kept then).
  bool decodeWith(const AnsiString& Code, bool (TplDecodedCondition::*Reader)(const AnsiString&));
  bool decode(const AnsiString& Code);
  // Binds the decoded operations to the types of the columns the accessors' relations have:
  // false (nothing bound) where a value's type is not one the bound form keeps.
  bool bind(TVuvAccessorSet* Accessors);
  // Binds where the form is not bound yet: whether it is bound (counting a failed binding).
  bool ensureBound(TVuvAccessorSet* Accessors);
  // Runs the bound form, binding it first where it is not bound (or bound to what is no
  // longer there): Undecided where it cannot decide. With Value set, the value left is asked
  // for: True with its integer in Value when it is not null.
  BoundOutcome evaluateBound(TVuvAccessorSet* Accessors, std::int64_t* Value);
  BoundOutcome runBound(TVuvAccessorSet* Accessors, std::int64_t* Result);
  // runBound for bound code of an integer column and an operation with a literal (a
  // comparison or + - *), the shape most conditions and assignments of one column have.
  BoundOutcome runColumnWithLiteral(TVuvAccessorSet* Accessors, std::int64_t* Result);
  Outcome evaluateDecoded(TVuvAccessorSet* Accessors);
  bool decodeAssignment(const AnsiString& Code);
  // Reads the operand of a literal or column instruction (O.Word) at Pos into O: false when the
  // operand is not one the decoded form takes.
  bool decodeOperand(Op& O, std::int32_t& Pos);
  // Runs the operations: a condition's answer; with Type set, the value left (True when it is
  // an integer that is not null, its type and integer in Type and Value).
  Outcome run(TVuvAccessorSet* Accessors, const TVuvDataType** Type, std::int64_t* Value);
  // Joins each literal to the operation right after it that takes it as its right operand.
  void fuseLiterals();
  // Fills Slot's Value from its integer when an operation needs the value itself.
  static void materialize(Slot& S);
  void release(Slot* Slots, int Count);
  const TVuvDataType* resultType(Op& O, std::int32_t Operator, const TVuvDataType* Type1, const TVuvDataType* Type2);

  AnsiString FCode;
  bool FDecoded = false;
  // The column an assignment stores into (0: the code is a condition).
  std::int32_t FAssignRelation = 0;
  std::int32_t FAssignColumn = 0;
  TTPlProgram FProgram;
  std::vector<Op> FOps;
  BindState FBind = BindState::Unbound;
  int FBindFailures = 0;
  std::vector<BoundOp> FBound;
  std::vector<BoundRelation> FBoundRelations;
  const TVuvDataType* FBoundType = nullptr;  // the type of the value the bound form leaves
  bool FColumnWithLiteral = false;            // FBound is a column and an operation with a literal
  std::int64_t FBoundEvaluations = 0;
};

}  // namespace query
