// Search conditions: boolean factors (predicates and parenthesised conditions), their AND and
// OR chains, three-valued evaluation, optimisation, texts and tree edits.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <typeinfo>

#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazMemory.h"
#include "engine/tables/VuvAccessor.h"

namespace query {
bool sameName(const String& A, const String& B);
}  // namespace query

namespace {

// The test is a range check, so it holds only while the enumerators from tcoEqual to
// tcoGreaterOrEqual stay adjacent in their declaration.
bool isComparison(TVuvComparisonOperator Op) { return Op >= tcoEqual && Op <= tcoGreaterOrEqual; }

// How a quick comparison of stored bytes (qckStored) compares, kept in its literal-value slot:
// through the types' own comparison; an 8-bit text column with an 8-bit text literal under the
// column type's collation, read in place; or, for equality with a literal that the built-in
// collation equates only with itself, byte for byte; a float column against a number as the
// float type compares them.
constexpr std::int64_t kStoredValue = 0, kTextUnderCollation = 1, kTextAsBytes = 2, kTextBytesInPlace = 3,
                       kFloatValue = 4;

// The relative tolerance within which two floats of a type of Digits digits are equal, as
// SameDoubleWithin takes it; kept for the usual numbers of digits instead of a power per row.
float floatTolerance(std::int16_t Digits) {
  // Built once, on the first call, and shared by all later ones. The entry at index d is 10 to the
  // power of minus d, so 3 digits give 0.001 and 0 digits give 1.
  static const auto kKept = [] {
    std::array<float, 32> t{};
    for (std::size_t d = 0; d < t.size(); ++d) t[d] = std::pow(10.0f, -static_cast<float>(d));
    return t;
  }();
  // The sign is tested before the cast: a negative number of digits would otherwise become a huge
  // index. Negative numbers and those from 32 up are computed by the power below.
  if (Digits >= 0 && static_cast<std::size_t>(Digits) < kKept.size()) return kKept[static_cast<std::size_t>(Digits)];
  return std::pow(10.0f, -static_cast<float>(Digits));
}

// A side that takes its type from the other side: one literal or one parameter.
TVuvSimpleFactor* bareSide(TVuvExpression* Side) {
  // Null stands for every side that brings its own type, and for a missing side. Prepare relies on
  // this to decide which sides it may prepare first and which must wait for a reference
  // expression. A bare column name also gives null here.
  if (Side == nullptr) return nullptr;
  TVuvSimpleFactor* f = Side->BareFactor();
  return f != nullptr && (f->IsLiteral() || f->IsParam()) ? f : nullptr;
}

bool isNullType(const TVuvDataType* Type) { return Type != nullptr && Type->ColumnType() == ctNull; }

bool isStringType(const TVuvDataType* Type) { return dynamic_cast<const TVuvStringType*>(Type) != nullptr; }

// The truth of a comparison whose order is known (VuvCmpLess, VuvCmpEqual, VuvCmpGreater).
constexpr TVuvTruthValue orderTruth(int Order, TVuvComparisonOperator Op) {
  // The order must be a known one: callers turn VuvCmpNull into an unknown truth before they come
  // here. An operator outside the list gives tvFalse, so a NOT applied afterwards would make it
  // true.
  bool r;
  switch (Op) {
    case tcoEqual:
    case tcoEqualNull: r = Order == VuvCmpEqual; break;
    case tcoUnequal: r = Order != VuvCmpEqual; break;
    case tcoLess: r = Order == VuvCmpLess; break;
    case tcoLessOrEqual: r = Order != VuvCmpGreater; break;
    case tcoGreater: r = Order == VuvCmpGreater; break;
    case tcoGreaterOrEqual: r = Order != VuvCmpLess; break;
    default: r = false; break;
  }
  return r ? tvTrue : tvFalse;
}

template <typename T>
int orderOf(T A, T B) {
  // Two comparisons instead of a subtraction, which could overflow for 64-bit values far apart.
  return A < B ? VuvCmpLess : (A == B ? VuvCmpEqual : VuvCmpGreater);
}

// orderTruth's answers for every operator up to tcoGreaterOrEqual and every order, unknown for
// a null order, without NOT (0) and negated (1): a comparison's truth in one look-up.
constexpr int kTabledOperators = tcoGreaterOrEqual + 1;
// Worked out at compile time and indexed as [negated][operator][order]. For example tcoLess with
// VuvCmpLess gives tvTrue in the plain half and tvFalse in the negated half, so Truth needs
// neither a switch nor a separate negation.
constexpr auto kOrderTruths = [] {
  std::array<std::array<std::array<TVuvTruthValue, 4>, kTabledOperators>, 2> t{};
  for (int negated = 0; negated < 2; ++negated)
    for (int op = 0; op < kTabledOperators; ++op)
      for (int order = VuvCmpNull; order <= VuvCmpGreater; ++order) {
        const TVuvTruthValue r =
            order == VuvCmpNull ? tvUnknown : orderTruth(order, static_cast<TVuvComparisonOperator>(op));
        // The negated half goes through NegateTruthValue rather than swapping true and false by
        // hand, so that the unknown result of a null order follows the same rule as in the general
        // path.
        t[negated][op][order] = negated != 0 ? NegateTruthValue(r) : r;
      }
  return t;
}();
// The orders serve as array indices, and Truth computes one as VuvCmpEqual plus or minus one.
// Other values would make both pick wrong entries without any error, so the build stops here
// instead.
static_assert(VuvCmpNull == 0 && VuvCmpLess == 1 && VuvCmpEqual == 2 && VuvCmpGreater == 3);

// Whether N bytes at A are those at B. A text of 4 to 16 bytes is compared as two words that
// overlap (the first and the last of its bytes), without a call; any other through memcmp.
inline bool sameBytes(const std::uint8_t* A, const char* B, std::size_t N) {
  // For N = 10 the two words cover bytes 0 to 7 and 2 to 9, so every byte is compared at least
  // once and none beyond the text is read. At N = 16 they just meet. Below 8 the second word would
  // start before the text.
  if (N >= 8 && N <= 16) {
    std::uint64_t a0, b0, a1, b1;
    // The copies go through memcpy because a text in a record may lie at any address, and a direct
    // 64-bit load could be misaligned.
    std::memcpy(&a0, A, 8);
    std::memcpy(&b0, B, 8);
    std::memcpy(&a1, A + N - 8, 8);
    std::memcpy(&b1, B + N - 8, 8);
    // Each exclusive-or is zero only for equal words, and the OR of the two is zero only when both
    // are, which leaves a single branch.
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  // The same with 32-bit words: for N = 5 they cover bytes 0 to 3 and 1 to 4.
  if (N >= 4 && N < 8) {
    std::uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, A, 4);
    std::memcpy(&b0, B, 4);
    std::memcpy(&a1, A + N - 4, 4);
    std::memcpy(&b1, B + N - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  // Reached for lengths below 4 and above 16. With N = 0 memcmp gives 0, so two empty texts are
  // equal.
  return std::memcmp(A, B, N) == 0;
}

// The three-valued AND and OR.
TVuvTruthValue and3(TVuvTruthValue A, TVuvTruthValue B) {
  // False wins over unknown: false AND unknown is false, while true AND unknown is unknown.
  // BETWEEN depends on this when one bound is null.
  if (A == tvFalse || B == tvFalse) return tvFalse;
  return A == tvTrue && B == tvTrue ? tvTrue : tvUnknown;
}

}  // namespace

// ---- Boolean factors ------------------------------------------------------------------------

TVuvBooleanFactor::TVuvBooleanFactor() {
  // The scratch values must be initialised before any type is known, because SetScratchTypes and
  // the destructor hand them on even if the factor was never prepared.
  TVuvDataType::InitValue(FLeftValue);
  TVuvDataType::InitValue(FRightValue);
  TVuvDataType::InitValue(FLowerValue);
}

// Each scratch value is finished together with the type recorded beside it. A value and its type
// must therefore change as a pair, which is what SetScratchTypes does.
TVuvBooleanFactor::~TVuvBooleanFactor() {
  query::finishValue(FLeftValue, FLeftType);
  query::finishValue(FRightValue, FRightType);
  query::finishValue(FLowerValue, FLowerType);
}

// A non-null FSearchCondition is what marks a factor as a parenthesised condition. The other
// methods test it before they look at the operator, so tcoNone is not taken for a comparison.
std::unique_ptr<TVuvBooleanFactor> TVuvBooleanFactor::CreateSearchCondition(
    std::unique_ptr<TVuvSearchCondition> SearchCondition, bool IsNot) {
  auto f = std::make_unique<TVuvBooleanFactor>();
  f->FSearchCondition = std::move(SearchCondition);
  f->FIsNot = IsNot;
  f->FComparisonOperator = tcoNone;
  return f;
}

// Right may be null: CreateIn passes none, and the null tests need only the left side.
// EvaluateLogic chooses its branch by whether a right side is there.
std::unique_ptr<TVuvBooleanFactor> TVuvBooleanFactor::CreatePredicate(std::unique_ptr<TVuvExpression> Left,
                                                                      TVuvComparisonOperator Op,
                                                                      std::unique_ptr<TVuvExpression> Right,
                                                                      bool IsNot) {
  auto f = std::make_unique<TVuvBooleanFactor>();
  f->FExpressionLeft = std::move(Left);
  f->FComparisonOperator = Op;
  f->FExpressionRight = std::move(Right);
  f->FIsNot = IsNot;
  return f;
}

// The upper bound becomes the ordinary right side and the lower bound the extra one. For x BETWEEN
// 1 AND 5, FExpressionRight holds 5 and FExpressionRightEx holds 1; texts and evaluation count on
// this arrangement.
std::unique_ptr<TVuvBooleanFactor> TVuvBooleanFactor::CreateBetween(std::unique_ptr<TVuvExpression> Left,
                                                                    std::unique_ptr<TVuvExpression> Lower,
                                                                    std::unique_ptr<TVuvExpression> Upper,
                                                                    bool IsNot) {
  auto f = CreatePredicate(std::move(Left), tcoBetween, std::move(Upper), IsNot);
  f->FExpressionRightEx = std::move(Lower);
  return f;
}

// The right side stays null on purpose: EvaluateLogic looks at FExpressionRight before FValueSet,
// so a factor with both would not reach its list.
std::unique_ptr<TVuvBooleanFactor> TVuvBooleanFactor::CreateIn(std::unique_ptr<TVuvExpression> Left,
                                                               std::unique_ptr<TVuvSqlValueSet> Set, bool IsNot) {
  auto f = CreatePredicate(std::move(Left), tcoIn, nullptr, IsNot);
  f->FValueSet = std::move(Set);
  return f;
}

void TVuvBooleanFactor::SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}
// Replacing a side does not retype the scratch value that goes with it. Prepare has to run again
// before the factor is evaluated, so that the value, the type and the quick comparison match the
// new expression.
void TVuvBooleanFactor::SetExpressionLeft(std::unique_ptr<TVuvExpression> Value) { FExpressionLeft = std::move(Value); }
void TVuvBooleanFactor::SetExpressionRight(std::unique_ptr<TVuvExpression> Value) {
  FExpressionRight = std::move(Value);
}
void TVuvBooleanFactor::SetExpressionRightEx(std::unique_ptr<TVuvExpression> Value) {
  FExpressionRightEx = std::move(Value);
}
void TVuvBooleanFactor::SetValueSet(std::unique_ptr<TVuvSqlValueSet> Value) { FValueSet = std::move(Value); }
// Hands over ownership and leaves the factor without a nested condition. OptimizeUnder uses it to
// lift the condition out before it drops the factor.
std::unique_ptr<TVuvSearchCondition> TVuvBooleanFactor::DetachSearchCondition() { return std::move(FSearchCondition); }

// Only the low seven bits are compared with the operators; the top bit is masked off here and in
// the text and evaluation methods. A parenthesised condition is not full text itself, even if it
// contains such a predicate.
bool TVuvBooleanFactor::IsFullText() const {
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  return !FSearchCondition && (op == tcoContains || op == tcoFullTextRank);
}

String TVuvBooleanFactor::SqlText() const {
  String s = FIsNot ? u"NOT " : u"";
  // The parentheses keep an inner OR together, so that a NOT before them or an AND beside them
  // applies to the whole condition.
  if (FSearchCondition) return s + u"(" + FSearchCondition->SqlText() + u")";
  const String left = FExpressionLeft ? FExpressionLeft->SqlText() : String();
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  switch (op) {
    case tcoIsNull:
    case tcoIsNotNull: return s + left + u" " + ComparisonOperatorSqlText(op);
    case tcoIn: return s + left + u" IN " + (FValueSet ? FValueSet->SqlText() : u"()");
    case tcoBetween:
      return s + left + u" BETWEEN " + (FExpressionRightEx ? FExpressionRightEx->SqlText() : String()) + u" AND " +
             (FExpressionRight ? FExpressionRight->SqlText() : String());
    case tcoEqualNull: {
      // The null-safe comparison in the form that reads back as the same test.
      const String right = FExpressionRight ? FExpressionRight->SqlText() : String();
      // Both sides are written twice. The outer parentheses are needed because the text contains
      // an OR, which would otherwise fall apart when the factor stands in an AND chain or after
      // NOT.
      return s + u"(" + left + u" = " + right + u" OR " + left + u" IS NULL AND " + right + u" IS NULL)";
    }
    case tcoLike: {
      String t = s + left + u" LIKE " + (FExpressionRight ? FExpressionRight->SqlText() : String());
      // A zero character means that no ESCAPE clause was given.
      if (FLikeEscapeChar != 0) {
        const String esc(1, FLikeEscapeChar);
        // An escape character that is itself a quote must be doubled inside the literal, which
        // gives ESCAPE ''''.
        t += u" ESCAPE '" + (FLikeEscapeChar == u'\'' ? String(u"''") : esc) + u"'";
      }
      return t;
    }
    default:
      return s + left + u" " + ComparisonOperatorSqlText(op) + u" " +
             (FExpressionRight ? FExpressionRight->SqlText() : String());
  }
}

// Works like SqlText but builds the procedural text from the sides' TplText. It can raise
// errTypeMismatch, because some comparisons with a parameter have no procedural form.
String TVuvBooleanFactor::EasyText() const {
  String s = FIsNot ? u"NOT " : u"";
  if (FSearchCondition) return s + u"(" + FSearchCondition->EasyText() + u")";
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  // Written as a constant and before the sides are asked for their texts, so the content of the
  // test does not appear in the result.
  if (op == tcoExists) return s + u"Exists(1)";
  const String left = FExpressionLeft ? FExpressionLeft->TplText() : String();
  const String right = FExpressionRight ? FExpressionRight->TplText() : String();
  switch (op) {
    case tcoIn: return s + left + u" in [" + (FValueSet ? FValueSet->EasyText() : String()) + u"]";
    case tcoBetween:
      return s + left + u" VON " + (FExpressionRightEx ? FExpressionRightEx->TplText() : String()) + u" BIS " + right;
    // The pattern's wildcards are translated one by one: Ab%_ comes out as Ab*?.
    case tcoLike: return s + left + u" LIKE " + ReplaceCharInText(ReplaceCharInText(right, u'%', u'*'), u'_', u'?');
    case tcoIsNull: return s + u"IsUndef(" + left + u")";
    case tcoIsNotNull: return s + u"NOT IsUndef (" + left + u")";
    default: break;
  }
  const String opText = ComparisonOperatorTplText(op);
  // An empty text on a ctString side is a real empty string, so it does not count as a missing
  // value. A side without a type does count when its text is empty.
  auto notString = [](const TVuvExpression* E) {
    return E != nullptr && (E->DataType() == nullptr || E->DataType()->ColumnType() != ctString);
  };
  const bool leftEmpty = left.empty() && notString(FExpressionLeft.get());
  const bool rightEmpty = right.empty() && notString(FExpressionRight.get());
  if (leftEmpty || rightEmpty) {
    // A parameter has no procedural text: "=" tests the other side for being empty.
    const String& other = leftEmpty ? right : left;
    // With the parameter on the right, x = :p becomes NOT x and x <> :p becomes x. Other operators
    // cannot be expressed as a test for emptiness and raise below.
    if (op == tcoEqual) return s + u"NOT " + other;
    if (op == tcoUnequal) return s + other;
    if (rightEmpty) throw EVuvEngine(engine::errTypeMismatch, u"NULL " + opText + left);
    throw EVuvEngine(engine::errTypeMismatch, right + u" " + opText + u" NULL");
  }
  return s + left + u" " + opText + u" " + right;
}

// Gives each scratch value the type its side has now, or null for a missing side. It must run
// after every change of the sides or their types, since EvaluateLogic calculates into these values
// and PrepareQuickComparison compares the recorded types by address.
void TVuvBooleanFactor::SetScratchTypes() {
  query::retypeValue(FLeftValue, FLeftType, FExpressionLeft ? FExpressionLeft->DataType() : nullptr);
  query::retypeValue(FRightValue, FRightType, FExpressionRight ? FExpressionRight->DataType() : nullptr);
  query::retypeValue(FLowerValue, FLowerType, FExpressionRightEx ? FExpressionRightEx->DataType() : nullptr);
}

// Compares FLeftValue with the given value, so the left side must have been calculated before.
// BETWEEN calls it once for each bound and IN once for each element.
TVuvTruthValue TVuvBooleanFactor::CompareValues(const TVuvDataValue& Right, const TVuvDataType* RightType,
                                                TVuvComparisonOperator Op) {
  const int c = TVuvDataType::Compare(FLeftValue, Right, FLeftType, RightType, 0);
  // A negative result is no order at all but a failed comparison, and it is raised before it could
  // be read as one.
  if (c < 0) throw EVuvEngine(kNonCriticalError);
  if (c == VuvCmpNull) {
    // For tcoEqualNull a null is an answer: null with null is true, null with 5 is false. Every
    // other operator gives unknown as soon as the order is null.
    if (Op == tcoEqualNull) return FLeftType->IsNull(FLeftValue) && RightType->IsNull(Right) ? tvTrue : tvFalse;
    return tvUnknown;
  }
  return orderTruth(c, Op);
}

// Decides once whether the factor can be answered from the stored record, and keeps what
// QuickTruth and Truth then need per row. Each early return leaves qckNone, which sends the
// evaluation the general way. It must run after SetScratchTypes because it compares FLeftType and
// FRightType with the sides' types.
void TVuvBooleanFactor::PrepareQuickComparison() {
  FQuick = qckNone;
  FQuickColumn = FQuickLiteral = nullptr;
  FQuickLeft = FQuickRight = nullptr;
  // A derived predicate evaluates in its own way; only a plain factor takes the quick path.
  if (typeid(*this) != typeid(TVuvBooleanFactor)) return;
  // Only a factor with exactly a left and a right side qualifies; nested conditions, lists and
  // BETWEEN are left to EvaluateLogic.
  if (FSearchCondition || FValueSet || FExpressionRightEx || !FExpressionLeft || !FExpressionRight) return;
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  // The null-safe comparison answers nulls differently; it keeps the general path.
  if (!isComparison(op) || op == tcoEqualNull) return;
  // The column has to stand on the left: x = 5 can take the quick path, 5 = x stays with the
  // general one.
  TVuvSimpleFactor* column = FExpressionLeft->BareFactor();
  TVuvSimpleFactor* literal = FExpressionRight->BareFactor();
  if (column == nullptr || literal == nullptr || !column->IsColumnName() || !(literal->IsLiteral() || literal->IsParam()))
    return;
  // A sign changes the value of its side, while the quick path compares the stored bytes and the
  // converted literal as they are.
  if (column->Sign() != sfsNone || literal->Sign() != sfsNone) return;
  // Without an accessor and a position that is not negative there is no address in the record to
  // read from.
  if (column->ColumnPosition() < 0 || column->Accessor() == nullptr) return;
  if (literal->IsParam()) {
    // A parameter's value is read at every evaluation (it changes between executions): only
    // an integer or a date compared with a column of its kind.
    const TVuvDataType* columnType = column->DataType();
    const TVuvDataType* paramType = literal->DataType();
    // The types are compared by address, not by kind. QuickTruth later casts FLeftType without a
    // check and must find the very type examined here.
    if (columnType == nullptr || paramType == nullptr || columnType != FLeftType || paramType != FRightType ||
        FExpressionLeft->DataType() != columnType || FExpressionRight->DataType() != paramType)
      return;
    // The dynamic_cast proves that the unchecked cast to TVuvIntegerType in QuickTruth is valid;
    // being of an integer kind alone would not prove it. The date branch does the same with its
    // own type.
    if (columnType->IsIntegerKind() && paramType->IsIntegerKind() && dynamic_cast<const TVuvIntegerType*>(columnType))
      FQuick = qckIntegerParam;
    else if (columnType->ColumnType() == ctDate && paramType->ColumnType() == ctDate &&
             dynamic_cast<const TVuvDateTimeType*>(columnType))
      FQuick = qckDateParam;
    else
      return;
    FQuickColumn = column;
    FQuickLiteral = literal;
    FQuickLeft = FExpressionLeft.get();
    FQuickRight = FExpressionRight.get();
    // FQuickValue and FQuickValueNull are left unset here: QuickTruth fills both at each
    // evaluation for the parameter kinds.
    return;
  }
  // A literal whose value has not been converted offers nothing to compare with.
  if (literal->ConvertedLiteral() == nullptr) return;
  // The scratch values of the general path are of the sides' types; the quick path must
  // compare values of the very same types.
  const TVuvDataType* columnType = column->DataType();
  const TVuvDataType* literalType = literal->DataType();
  if (columnType == nullptr || literalType == nullptr || columnType != FLeftType || literalType != FRightType ||
      FExpressionLeft->DataType() != columnType || FExpressionRight->DataType() != literalType)
    return;
  const TVuvDataValue& value = *literal->ConvertedLiteral();
  // An empty literal is an error: it stays with the general path.
  if (TVuvDataType::IsEmpty(value)) return;
  if (columnType->ColumnType() == ctFloat) {
    // The float type's own comparison (TVuvFloatType::CompareTo) against a number it compares
    // itself with, read in place: nulls, then equality within the type's precision, then the
    // order.
    if (typeid(*columnType) != typeid(TVuvFloatType) || literalType->ColumnType() == -1 ||
        !literalType->IsNumericKind() || !columnType->CanCompareTo(literalType))
      return;
    // qckStored covers several ways of comparing, and FQuickValue tells them apart. For this kind
    // it therefore holds one of the k constants and not the literal's value.
    FQuick = qckStored;
    FQuickValue = kFloatValue;
    FQuickValueNull = literalType->IsNull(value);
  } else if (columnType->IsIntegerKind() && literalType->IsIntegerKind() && dynamic_cast<const TVuvIntegerType*>(columnType)) {
    FQuick = qckInteger;
    FQuickValueNull = literalType->IsNull(value);
    // The 0 for a null literal is a filler. FQuickValueNull is tested before the value is used, so
    // a stored 0 does not equal a null literal.
    FQuickValue = FQuickValueNull ? 0 : literalType->GetInteger(value);
  } else if (columnType->ColumnType() == ctDate && literalType->ColumnType() == ctDate &&
             dynamic_cast<const TVuvDateTimeType*>(columnType)) {
    FQuick = qckDate;
    FQuickValueNull = literalType->IsNull(value);
    // The date is kept as a number and compared as one, so the literal is not converted again for
    // each row.
    FQuickValue = FQuickValueNull ? 0 : literalType->GetDate(value);
  } else if (columnType->ColumnType() == ctString && literalType->ColumnType() == ctString) {
    // Both of the one-byte text kind: the general path compares them under the column type's
    // collation and options (TVuvAnsiStringType::CompareTo).
    FQuick = qckStored;
    // The starting choice for every one-byte text. The conditions below may replace it by a byte
    // comparison, which is right for equality only; less and greater need the collation's order.
    FQuickValue = kTextUnderCollation;
    FQuickValueNull = literalType->IsNull(value);
    const auto* text = TVuvAnsiStringType::Of(columnType);
    std::int32_t n = 0;
    const char* chars = TVuvAnsiStringType::Of(literalType)->Chars(value, n);
    // Byte equality may replace the collation only when no other text collates equal to the
    // literal. A null literal stays with kTextUnderCollation, where QuickTruth answers unknown
    // from FQuickValueNull.
    if (!FQuickValueNull && (op == tcoEqual || op == tcoUnequal) && text->LocaleId() == BuiltInLocaleId &&
        CollateEqualsOnlyItselfA(chars, n, text->StrCmpOptions())) {
      FQuickValue = kTextAsBytes;
      // The column's length and characters read straight from the record, where the type
      // reads them (its length never more than it holds), and the literal's characters kept:
      // no text value made and no call per row but the null test of a nullable column.
      const std::int32_t lengthBytes = text->SizeByteCount();
      // The exact type is required since a derived one could store its text differently. An
      // unlimited text is excluded, and the characters must start late enough to leave room for
      // the length prefix before them.
      if (typeid(*text) == typeid(TVuvAnsiStringType) && !text->IsUnlimited() && text->MaxLength() >= 0 &&
          (lengthBytes == 1 || lengthBytes == 2 || lengthBytes == 4) && text->CharsOffset() >= lengthBytes) {
        FQuickValue = kTextBytesInPlace;
        // Copied into the factor, so that StoredTextOrder works on its own bytes. The lower bound
        // of 0 keeps a negative length from turning into a huge size.
        FQuickText.assign(chars, static_cast<std::size_t>(std::max<std::int32_t>(n, 0)));
        FQuickTextNullable = text->Nullable();
        FQuickTextNullAt = text->NullOffset();
        // The length prefix lies right before the characters.
        FQuickTextLengthAt = text->CharsOffset() - lengthBytes;
        FQuickTextLengthBytes = lengthBytes;
        FQuickTextCharsAt = text->CharsOffset();
        FQuickTextMaxLength = text->MaxLength();
      }
    }
  } else {
    // All remaining pairs of types are compared by their own Compare, with the stored bytes used
    // in place. Only the copying of the column's value is saved.
    FQuick = qckStored;
    FQuickValue = kStoredValue;
  }
  // These pointers own nothing. They are set last and together, and the two expressions serve as a
  // mark: QuickTruth compares them with the present sides to notice that the tree was changed.
  FQuickColumn = column;
  FQuickLiteral = literal;
  FQuickLeft = FExpressionLeft.get();
  FQuickRight = FExpressionRight.get();
}

// Returns false when the quick path cannot answer; Result is then untouched and the caller must
// take the general path. A true return means that Result is final, NOT included.
bool TVuvBooleanFactor::QuickTruth(TVuvTruthValue& Result) {
  // A tree changed since its preparation goes the general way.
  if (FSearchCondition || FExpressionLeft.get() != FQuickLeft || FExpressionRight.get() != FQuickRight) return false;
  TVuvAccessor* accessor = FQuickColumn->Accessor();
  const std::uint8_t* record = accessor->RecordPtr();
  // Without a current record there are no bytes to compare, and the general path decides what the
  // column is worth.
  if (record == nullptr) return false;
  const std::uint8_t* stored = record + FQuickColumn->ColumnPosition();
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  if (FQuick == qckIntegerParam || FQuick == qckDateParam) {
    // The parameter's value as the general path would take it: only a present value of the
    // parameter's own type, which it takes unconverted; anything else goes the general way.
    const TVuvSqlVariable* v = FQuickLiteral->Variable();
    const TVuvDataType* paramType = FRightType;
    // A null parameter is sent to the general path too, so an order computed here can be null only
    // because of the column.
    if (v == nullptr || v->FDataType == nullptr || TVuvDataType::IsEmpty(v->FValue) ||
        v->FDataType->ColumnType() != paramType->ColumnType() || v->FDataType->IsNull(v->FValue))
      return false;
    if (FQuick == qckIntegerParam) {
      if (!v->FDataType->IsIntegerKind()) return false;
      // The field is overwritten at each evaluation, since the parameter may have been given
      // another value in the meantime.
      FQuickValue = v->FDataType->GetInteger(v->FValue);
    } else {
      FQuickValue = v->FDataType->GetDate(v->FValue);
    }
    FQuickValueNull = false;
  }
  int order;
  switch (FQuick) {
    case qckIntegerParam:
    case qckInteger: {
      std::int64_t v;
      // ReadStored reports whether a value is present and puts it into v. When it reports none, v
      // must not be used, so the next line tests the flag first.
      const bool present = static_cast<const TVuvIntegerType*>(FLeftType)->ReadStored(stored, v);
      order = !present || FQuickValueNull ? VuvCmpNull : orderOf(v, FQuickValue);
      break;
    }
    case qckDateParam:
    case qckDate: {
      std::int32_t v;
      const bool present = static_cast<const TVuvDateTimeType*>(FLeftType)->ReadStoredDate(stored, v);
      // The date is read as 32 bits and FQuickValue holds 64, so the comparison names the wider
      // type for both.
      order = !present || FQuickValueNull ? VuvCmpNull : orderOf<std::int64_t>(v, FQuickValue);
      break;
    }
    case qckStored:
      if (FQuickValue == kFloatValue) {
        const TVuvDataValue* literal = FQuickLiteral->ConvertedLiteral();
        if (literal == nullptr) return false;
        TVuvDataValue inPlace;
        TVuvDataType::InitValue(inPlace);
        // The value refers to the record instead of copying it. The cast only satisfies the
        // parameter's type.
        FLeftType->SetReference(inPlace, const_cast<std::uint8_t*>(stored));
        if (FQuickValueNull || FLeftType->IsNull(inPlace)) {
          order = VuvCmpNull;
          break;
        }
        const double a = FLeftType->GetDouble(inPlace), b = FRightType->GetDouble(*literal);
        // A value that is no finite number is left to the general path.
        if (!std::isfinite(a) || !std::isfinite(b)) return false;
        const float tolerance = floatTolerance(static_cast<const TVuvFloatType*>(FLeftType)->Precision());
        // Equal within the tolerance relative to the two magnitudes (SameDoubleWithin).
        const double sum = std::fabs(a) + std::fabs(b);
        // The first test also handles two zeros, for which the division would be 0 by 0. With a
        // tolerance of 0.001, 1000 and 1001 give 1/2001, about 0.0005, and are equal; 1000 and
        // 1003 give about 0.0015 and are not.
        const bool same = sum <= tolerance || std::fabs(a - b) / sum <= tolerance;
        // The tolerance is applied first. Two values that are slightly apart but within it are
        // equal for < and > as well, so neither of these is true for them.
        order = same ? VuvCmpEqual : (a < b ? VuvCmpLess : VuvCmpGreater);
        break;
      }
      // The operator is checked again because it can be set after the preparation. With any other
      // operator the text is compared under the collation further down, which also yields an
      // order.
      if (FQuickValue == kTextBytesInPlace && (op == tcoEqual || op == tcoUnequal)) {
        if (FQuickLiteral->ConvertedLiteral() == nullptr) return false;
        // Equal exactly when the bytes are (only equality is asked).
        order = StoredTextOrder(stored);
        break;
      }
      if (FQuickValue != kStoredValue) {
      const TVuvDataValue* literal = FQuickLiteral->ConvertedLiteral();
      if (literal == nullptr) return false;
      // The stored text as a value referring to it, as the general path reads it.
      const auto* text = static_cast<const TVuvAnsiStringType*>(FLeftType);
      TVuvDataValue inPlace;
      TVuvDataType::InitValue(inPlace);
      // Marks the value as a one-byte text that lives elsewhere, which makes the type follow
      // DataPtr into the record.
      inPlace.ColumnType = static_cast<std::int16_t>(static_cast<std::uint16_t>(ctString) | VuvReferenceBit);
      inPlace.Data.DataPtr = const_cast<std::uint8_t*>(stored);
      // The qualified name calls the base class's null test directly, without a virtual call.
      if (FQuickValueNull || text->TVuvStringType::IsNull(inPlace)) {
        order = VuvCmpNull;
        break;
      }
      std::int32_t n1 = 0, n2 = 0;
      const char* c1 = text->Chars(inPlace, n1);
      const char* c2 = static_cast<const TVuvAnsiStringType*>(FRightType)->Chars(*literal, n2);
      // The lengths are compared before the bytes, so memcmp does not run past the shorter text.
      // VuvCmpLess stands for any difference here, which is enough for = and <>.
      if (FQuickValue == kTextAsBytes && (op == tcoEqual || op == tcoUnequal)) {
        // Equal exactly when the bytes are (only equality is asked).
        order = n1 == n2 && std::memcmp(c1, c2, static_cast<std::size_t>(n1)) == 0 ? VuvCmpEqual : VuvCmpLess;
      } else {
        // Only the sign of the result counts; it is brought to the three known orders that
        // orderTruth expects.
        const int c = CompareLocaleStrA(c1, n1, c2, n2, text->StrCmpOptions(), text->LocaleId());
        order = c < 0 ? VuvCmpLess : (c == 0 ? VuvCmpEqual : VuvCmpGreater);
      }
      break;
      }
      [[fallthrough]];
    default: {
      const TVuvDataValue* literal = FQuickLiteral->ConvertedLiteral();
      if (literal == nullptr) return false;
      TVuvDataValue inPlace;
      TVuvDataType::InitValue(inPlace);
      FLeftType->SetReference(inPlace, const_cast<std::uint8_t*>(stored));
      // Compare receives the stored value by reference and the literal as converted. Its negative
      // error result is raised on the next line, as in CompareValues.
      order = TVuvDataType::Compare(inPlace, *literal, FLeftType, FRightType, 0);
      if (order < 0) throw EVuvEngine(kNonCriticalError);
      break;
    }
  }
  // The order is turned into a truth first and NOT is applied to that truth. Reversing the
  // operator instead would have to treat null separately.
  Result = order == VuvCmpNull ? tvUnknown : orderTruth(order, op);
  if (FIsNot) Result = NegateTruthValue(Result);
  return true;
}

// The quick path for callers that also need the relations involved. RltnIdxs is changed only after
// success, so a refusal leaves it to EvaluateLogic as it was.
bool TVuvBooleanFactor::EvaluateQuick(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) {
  if (!QuickTruth(Result)) return false;
  // The quick comparison reads one column of one relation: that relation decided it.
  ClearRltnIdxSet(RltnIdxs);
  IncludeRltnIdx(RltnIdxs, FQuickColumn->Accessor()->RltnIdx());
  return true;
}

// Compares the stored text with FQuickText and gives VuvCmpNull, VuvCmpEqual, or VuvCmpLess for
// any difference. The result is thus no sort order and may be used for = and <> only. All offsets
// come from PrepareQuickComparison and are valid only for kTextBytesInPlace.
int TVuvBooleanFactor::StoredTextOrder(const std::uint8_t* Stored) const {
  // The null byte read where the type keeps it (TVuvStringType::IsNull).
  if (FQuickTextNullable && Stored[FQuickTextNullAt] == 0) return VuvCmpNull;
  std::int32_t n;
  switch (FQuickTextLengthBytes) {
    case 1: n = ZazMemory::ReadUInt8(Stored, FQuickTextLengthAt); break;
    // Signed lengths are raised to 0 if negative; the one-byte prefix is unsigned and needs no
    // such step.
    case 2: n = std::max<std::int32_t>(ZazMemory::ReadInt16(Stored, FQuickTextLengthAt), 0); break;
    default: n = std::max<std::int32_t>(ZazMemory::ReadInt32(Stored, FQuickTextLengthAt), 0); break;
  }
  // Limits the length to what the column can hold: a prefix of 12 in a column of 10 characters
  // counts as 10, so no byte beyond the column is compared.
  n = std::min(n, FQuickTextMaxLength);
  return static_cast<std::size_t>(n) == FQuickText.size() &&
                 sameBytes(Stored + FQuickTextCharsAt, FQuickText.data(), FQuickText.size())
             ? VuvCmpEqual
             : VuvCmpLess;
}

// A shorter form of QuickTruth for one kind of comparison. The caller must have checked that
// FQuick is qckStored and FQuickValue kTextBytesInPlace; false again means that another path has
// to answer.
bool TVuvBooleanFactor::TextInPlaceTruth(TVuvTruthValue& Result) {
  if (FSearchCondition || FExpressionLeft.get() != FQuickLeft || FExpressionRight.get() != FQuickRight ||
      FQuickLiteral->ConvertedLiteral() == nullptr)
    return false;
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  if (op != tcoEqual && op != tcoUnequal) return false;
  const std::uint8_t* record = FQuickColumn->Accessor()->RecordPtr();
  if (record == nullptr) return false;
  const int order = StoredTextOrder(record + FQuickColumn->ColumnPosition());
  if (order == VuvCmpNull) {
    Result = tvUnknown;
    return true;
  }
  // Both operators in one expression: for different texts the left part is false, which matches
  // tcoUnequal and gives true. Under tcoEqual the same texts give false.
  Result = (order == VuvCmpEqual) == (op == tcoEqual) ? tvTrue : tvFalse;
  if (FIsNot) Result = NegateTruthValue(Result);
  return true;
}

// Gives the truth alone, for callers that do not need to know which relations decided it. Scratch
// is working space for the general path: the quick branches do not touch it, so its content means
// nothing afterwards.
TVuvTruthValue TVuvBooleanFactor::Truth(TVuvRltnIdxSet& Scratch) {
  // An integer column compared with an integer literal, the comparison most filters consist
  // of, is answered here in a few steps: the same checks and the same answer as QuickTruth's,
  // without its frame and its switches over every kind of comparison (the operator's truth
  // by the order, NOT included, read from a table).
  if (FQuick == qckInteger && !FSearchCondition && FExpressionLeft.get() == FQuickLeft &&
      FExpressionRight.get() == FQuickRight) {
    // If there is no current record, control leaves this block and the general path below answers.
    if (const std::uint8_t* record = FQuickColumn->Accessor()->RecordPtr()) {
      std::int64_t v;
      const bool present =
          static_cast<const TVuvIntegerType*>(FLeftType)->ReadStored(record + FQuickColumn->ColumnPosition(), v);
      // Returned before NOT is looked at: the negation of unknown is unknown.
      if (!present || FQuickValueNull) return tvUnknown;
      const int op = FComparisonOperator & 0x7F;
      // A stored 7 against the literal 5 gives 2 + 1 - 0 = 3, which is VuvCmpGreater; a stored 3
      // gives 2 + 0 - 1 = 1, VuvCmpLess.
      const int order = VuvCmpEqual + (v > FQuickValue) - (v < FQuickValue);
      if (op < kTabledOperators) [[likely]]
        return kOrderTruths[FIsNot ? 1 : 0][static_cast<std::size_t>(op)][static_cast<std::size_t>(order)];
      // Operators beyond the table are answered by the function the table was built from.
      const TVuvTruthValue r = orderTruth(order, static_cast<TVuvComparisonOperator>(op));
      return FIsNot ? NegateTruthValue(r) : r;
    }
  }
  // Every other factor out of line, so that the integer comparison above keeps a small frame.
  const auto others = [this, &Scratch]() __attribute__((noinline)) {
    TVuvTruthValue r = tvUnknown;
    // A one-byte text column tested for (in)equality with a literal byte for byte, its length
    // and characters read in place.
    if (FQuick == qckStored && FQuickValue == kTextBytesInPlace && TextInPlaceTruth(r)) return r;
    if (FQuick != qckNone && QuickTruth(r)) return r;
    EvaluateLogic(Scratch, r);
    return r;
  };
  return others();
}

// The general evaluation. It calculates the sides into the scratch values, finds the truth for the
// operator and applies NOT at the end. RltnIdxs starts empty and is passed to each calculation, so
// sides that are skipped do not contribute to it. Prepare must have run, and a predicate needs a
// left side.
void TVuvBooleanFactor::EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) {
  if (FQuick != qckNone && EvaluateQuick(RltnIdxs, Result)) return;
  ClearRltnIdxSet(RltnIdxs);
  if (FSearchCondition) {
    // The inner condition fills both the set and the truth; only the NOT of this factor is left to
    // apply.
    FSearchCondition->EvaluateLogic(RltnIdxs, Result);
    if (FIsNot) Result = NegateTruthValue(Result);
    return;
  }
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  // These predicates have no truth for a single row here, so reaching them raises instead of
  // giving false.
  if (op == tcoContains || op == tcoFullTextRank)
    throw EVuvEngine(engine::errNotSupported, ComparisonOperatorSqlText(op) + u" outside a full-text search");
  FExpressionLeft->Calculate(FLeftValue, RltnIdxs);
  if (FExpressionRight) {
    FExpressionRight->Calculate(FRightValue, RltnIdxs);
    switch (op) {
      case tcoBetween: {
        // The three-valued AND of left <= upper and left >= lower.
        Result = CompareValues(FRightValue, FRightType, tcoLessOrEqual);
        // The upper bound is tested first, and a false ends the test without calculating the lower
        // one. For 7 BETWEEN 1 AND 5, 7 <= 5 is false at once. With a null upper bound the first
        // part is unknown, and 7 >= 10 can still make the whole false.
        if (Result != tvFalse) {
          FExpressionRightEx->Calculate(FLowerValue, RltnIdxs);
          Result = and3(Result, CompareValues(FLowerValue, FLowerType, tcoGreaterOrEqual));
        }
        break;
      }
      case tcoLike: {
        // A null on either side gives false here, not unknown as in a comparison.
        if (FLeftType->IsNull(FLeftValue) || FRightType->IsNull(FRightValue)) {
          Result = tvFalse;
          break;
        }
        // The cast is valid because Prepare refuses a LIKE whose sides are not of a string type.
        const auto* st = static_cast<const TVuvStringType*>(FLeftType);
        Result = st->Matches(FLeftValue, FRightValue, FRightType, u'%', u'_', FLikeEscapeChar) ? tvTrue : tvFalse;
        break;
      }
      case tcoHas: {
        const String left = FLeftType->IsNull(FLeftValue) ? String() : FLeftType->GetWideString(FLeftValue);
        const String right = FRightType->IsNull(FRightValue) ? String() : FRightType->GetWideString(FRightValue);
        // An empty right text would be found in every left one, so it is excluded and gives false;
        // a null counts as an empty text on both sides.
        Result = !right.empty() && left.find(right) != String::npos ? tvTrue : tvFalse;
        break;
      }
      default:
        Result = isComparison(op) ? CompareValues(FRightValue, FRightType, op) : tvFalse;
        break;
    }
  } else if (FValueSet) {
    // True when an element compares true, else unknown when a comparison was unknown.
    Result = tvFalse;
    bool unknown = false;
    // Stops at the first match, so later elements are not calculated. 3 IN (1, NULL, 3) is true
    // despite the null, and 4 IN (1, NULL) is unknown because the null might have been a 4.
    for (std::int32_t i = 0; i < FValueSet->ExpressionCount(); ++i) {
      TVuvExpression* e = FValueSet->GetExpressions(i);
      e->CalculateResult(RltnIdxs);
      const TVuvTruthValue t = CompareValues(e->ResultValue, e->DataType(), tcoEqual);
      if (t == tvTrue) {
        Result = tvTrue;
        break;
      }
      if (t == tvUnknown) unknown = true;
    }
    if (Result != tvTrue && unknown) Result = tvUnknown;
  } else if (op == tcoIsNull) {
    // A null test gives true or false but not unknown, so NOT is its exact opposite.
    Result = FLeftType->IsNull(FLeftValue) ? tvTrue : tvFalse;
  } else if (op == tcoIsNotNull) {
    Result = FLeftType->IsNull(FLeftValue) ? tvFalse : tvTrue;
  } else {
    Result = tvFalse;
  }
  // Applied once, after every branch above. An unknown stays unknown, so a NOT IN over a list with
  // a null does not become true.
  if (FIsNot) Result = NegateTruthValue(Result);
}

bool TVuvBooleanFactor::Evaluate() {
  TVuvRltnIdxSet set{};
  TVuvTruthValue r = tvUnknown;
  EvaluateLogic(set, r);
  // Unknown counts as not fulfilled, like false.
  return r == tvTrue;
}

// Copies the sides deeply. The quick comparison is not taken over since its pointers lead into the
// source's tree; the copy has to be prepared to get its own.
void TVuvBooleanFactor::CreateCopy(const TVuvBooleanFactor& Source) {
  FExpressionRight = Source.FExpressionRight ? Source.FExpressionRight->Clone() : nullptr;
  FExpressionRightEx = Source.FExpressionRightEx ? Source.FExpressionRightEx->Clone() : nullptr;
  FValueSet = Source.FValueSet ? Source.FValueSet->Clone() : nullptr;
  FSearchCondition = Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr;
  FOptions = Source.FOptions;
  FIsNot = Source.FIsNot;
  FComparisonOperator = Source.FComparisonOperator;
  FLikeEscapeChar = Source.FLikeEscapeChar;
  FExpressionLeft = Source.FExpressionLeft ? Source.FExpressionLeft->Clone() : nullptr;
  // Last, because the types are taken from the sides cloned above.
  SetScratchTypes();
}

// Creates a plain factor. A derived predicate needs a Clone of its own, or the copy would lose its
// class and with it its way of evaluating.
std::unique_ptr<TVuvBooleanFactor> TVuvBooleanFactor::Clone() const {
  auto f = std::make_unique<TVuvBooleanFactor>();
  f->CreateCopy(*this);
  return f;
}

// Passes the change on to every part the factor owns, including the elements of an IN list and a
// nested condition. A part left out would keep the old alias.
void TVuvBooleanFactor::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FExpressionRight) FExpressionRight->ReplaceAlias(Alias, InternalName);
  if (FExpressionRightEx) FExpressionRightEx->ReplaceAlias(Alias, InternalName);
  if (FValueSet)
    for (std::int32_t i = 0; i < FValueSet->ExpressionCount(); ++i)
      FValueSet->GetExpressions(i)->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
  if (FExpressionLeft) FExpressionLeft->ReplaceAlias(Alias, InternalName);
}

void TVuvBooleanFactor::ConvertColumnsToOuterRefs() {
  if (FExpressionRight) FExpressionRight->ConvertColumnsToOuterRefs();
  if (FExpressionRightEx) FExpressionRightEx->ConvertColumnsToOuterRefs();
  if (FValueSet)
    for (std::int32_t i = 0; i < FValueSet->ExpressionCount(); ++i) FValueSet->GetExpressions(i)->ConvertColumnsToOuterRefs();
  if (FSearchCondition) FSearchCondition->ConvertColumnsToOuterRefs();
  if (FExpressionLeft) FExpressionLeft->ConvertColumnsToOuterRefs();
}

// The visitor sees the factor before its parts, and the left side comes last.
void TVuvBooleanFactor::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FExpressionRight) FExpressionRight->TraverseDepthFirst(Visitor);
  if (FExpressionRightEx) FExpressionRightEx->TraverseDepthFirst(Visitor);
  if (FValueSet) FValueSet->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
  if (FExpressionLeft) FExpressionLeft->TraverseDepthFirst(Visitor);
}

// Compares the written form, not the meaning: a = b and b = a differ, and so do NOT a = b and a <>
// b. OptimizeUnder therefore tries both pairings of its operands itself.
bool TVuvBooleanFactor::IsSyntacticallyEqual(const TVuvBooleanFactor* Factor) const {
  if (Factor == nullptr || Factor->FIsNot != FIsNot || Factor->FComparisonOperator != FComparisonOperator ||
      Factor->FLikeEscapeChar != FLikeEscapeChar)
    return false;
  auto sameExpr = [](const TVuvExpression* A, const TVuvExpression* B) {
    return A == nullptr ? B == nullptr : A->IsSyntacticallyEqual(B);
  };
  if (!sameExpr(FExpressionLeft.get(), Factor->FExpressionLeft.get()) ||
      !sameExpr(FExpressionRight.get(), Factor->FExpressionRight.get()) ||
      !sameExpr(FExpressionRightEx.get(), Factor->FExpressionRightEx.get()))
    return false;
  if (static_cast<bool>(FSearchCondition) != static_cast<bool>(Factor->FSearchCondition)) return false;
  if (FSearchCondition && !FSearchCondition->IsSyntacticallyEqual(Factor->FSearchCondition.get())) return false;
  if (static_cast<bool>(FValueSet) != static_cast<bool>(Factor->FValueSet)) return false;
  if (FValueSet) {
    if (FValueSet->ExpressionCount() != Factor->FValueSet->ExpressionCount()) return false;
    // The elements must agree in order too: IN (1, 2) is not equal to IN (2, 1).
    for (std::int32_t i = 0; i < FValueSet->ExpressionCount(); ++i)
      if (!sameExpr(FValueSet->GetExpressions(i), Factor->FValueSet->GetExpressions(i))) return false;
  }
  return true;
}

// Gives every side a type and checks that the types fit. Sides with their own type are prepared
// first, bare literals and parameters then take theirs from them, and the checks follow. The
// scratch values and the quick comparison come last because they depend on the final sides.
void TVuvBooleanFactor::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                                const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // Switched off at the start, so that a preparation that raises halfway does not leave an earlier
  // quick comparison in force.
  FQuick = qckNone;
  if (FSearchCondition) {
    FSearchCondition->Prepare(Context, Options, OuterReferenceCallback);
    return;
  }
  FOptions = Options;
  TVuvExpression* left = FExpressionLeft.get();
  TVuvExpression* right = FExpressionRight.get();
  TVuvExpression* lower = FExpressionRightEx.get();
  TVuvSimpleFactor* bareLeft = bareSide(left);
  TVuvSimpleFactor* bareRight = bareSide(right);
  TVuvSimpleFactor* bareLower = bareSide(lower);
  // The sides that stand on their own first.
  if (left && !bareLeft) left->Prepare(Context, Options, OuterReferenceCallback);
  if (right && !bareRight) right->Prepare(Context, Options, OuterReferenceCallback);
  if (lower && !bareLower) lower->Prepare(Context, Options, OuterReferenceCallback);
  const auto op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  const bool textOperator = op == tcoLike || op == tcoHas || op == tcoContains;
  auto requireText = [](TVuvExpression* E) {
    if (E != nullptr && E->DataType() != nullptr && !isStringType(E->DataType()))
      throw EVuvEngine(engine::errTypeMismatch, E->DataType()->SqlName() + u"-> String");
  };
  // A text operator on a typed side that is no text is refused before a literal takes that type.
  if (textOperator) {
    // Only sides that already have a type are checked here; the bare ones have none yet and are
    // checked after their preparation.
    if (!bareLeft) requireText(left);
    if (!bareRight) requireText(right);
  }
  // A literal or parameter takes its type from the other side.
  if (left && !bareLeft) {
    // For x = 5 the literal refers to x, for x BETWEEN 1 AND 5 both bounds do, and in an IN list
    // each bare element does.
    if (bareRight) bareRight->SetReferenceExpression(left);
    if (bareLower) bareLower->SetReferenceExpression(left);
    if (FValueSet)
      for (std::int32_t i = 0; i < FValueSet->ExpressionCount(); ++i)
        if (TVuvSimpleFactor* e = bareSide(FValueSet->GetExpressions(i))) e->SetReferenceExpression(left);
  }
  // The opposite case, as in 5 = x: the typed right side serves the bare left one and a bare lower
  // bound.
  if (right && !bareRight) {
    if (bareLeft) bareLeft->SetReferenceExpression(right);
    if (bareLower) bareLower->SetReferenceExpression(right);
  }
  // The bare sides are prepared only now, after their references are set; earlier there would be
  // no type for them to take.
  if (left && bareLeft) left->Prepare(Context, Options, OuterReferenceCallback);
  if (right && bareRight) right->Prepare(Context, Options, OuterReferenceCallback);
  if (lower && bareLower) lower->Prepare(Context, Options, OuterReferenceCallback);
  if (FValueSet) FValueSet->Prepare(Context, Options, OuterReferenceCallback);

  // A side can still be without a type here, for example if no typed side stood across from it.
  // Later steps use the type without a check, so it raises now.
  auto requireType = [](TVuvExpression* E) {
    if (E != nullptr && E->DataType() == nullptr) throw EVuvEngine(engine::errUnknownColumnType, E->SqlText());
  };
  requireType(left);
  requireType(right);
  requireType(lower);
  if (FValueSet)
    for (std::int32_t i = 0; i < FValueSet->ExpressionCount(); ++i) requireType(FValueSet->GetExpressions(i));

  auto mismatch = [](const TVuvDataType* From, const TVuvDataType* To) {
    throw EVuvEngine(engine::errTypeMismatch, From->SqlName() + u"->" + To->SqlName());
  };
  // Comparable types; a side compared with the NULL literal is refused (IS NULL is the test).
  auto checkComparable = [&](const TVuvExpression* Other) {
    const TVuvDataType* lt = left->DataType();
    const TVuvDataType* rt = Other->DataType();
    if (isNullType(lt) || isNullType(rt) || !TVuvDataType::CanCompare(lt, rt)) mismatch(rt, lt);
  };
  if (textOperator) {
    // The second check covers the sides that have only just received a type.
    requireText(left);
    requireText(right);
  } else if (left) {
    // Each further operand is compared with the left side and not with the others, because
    // evaluation compares just these pairs.
    if (right) checkComparable(right);
    if (lower) checkComparable(lower);
    if (FValueSet)
      for (std::int32_t i = 0; i < FValueSet->ExpressionCount(); ++i) checkComparable(FValueSet->GetExpressions(i));
  }
  // With jokers, = 'Ab*' on a string side is a LIKE on the prefix.
  if (PrepareOptionIn(Options, tpoUseJokers) && op == tcoEqual && left && isStringType(left->DataType()) && bareRight &&
      bareRight->IsLiteral()) {
    const String text = bareRight->ColumnNameOrLiteral();
    if (!text.empty() && text.back() == u'*') {
      String pattern = text;
      // Only the last character is exchanged: x = 'Ab*' becomes x LIKE 'Ab%'. A star elsewhere in
      // the text is left as it is.
      pattern.back() = u'%';
      // A new literal of the kind the text was written with; its converted value is gone.
      const std::int16_t written = bareRight->LiteralColumnType();
      auto fresh = TVuvSimpleFactor::CreateLiteral(
          pattern, static_cast<std::int8_t>(written == ctWideString || written == ctWideMemo ? ctWideString : ctString));
      fresh->SetSign(bareRight->Sign());
      fresh->SetReferenceExpression(left);
      // The new literal replaces the factor that bareRight points to, so its kind and sign are
      // read before this line and the pointer is not used after it.
      right->Term()->SetFactor(std::move(fresh));
      right->Prepare(Context, Options, OuterReferenceCallback);
      FComparisonOperator = tcoLike;
      // An escape character would change how the new pattern is read, so none is left set.
      FLikeEscapeChar = 0;
    }
  }
  // The jokers may have replaced the right side, so the scratch types are taken only now.
  // PrepareQuickComparison then sees tcoLike for such a factor and leaves it to the general path.
  SetScratchTypes();
  PrepareQuickComparison();
}

void TVuvBooleanFactor::Normalize() { NormalizeUnder(false); }

void TVuvBooleanFactor::NormalizeUnder(bool UnderNot) {
  if (!FSearchCondition) return;
  // The inner condition is optimised first, since that can reduce it to the single factor looked
  // for below. It counts as negated if this factor or anything around it has a NOT.
  FSearchCondition->OptimizeUnder(UnderNot || FIsNot);
  TVuvSearchCondition* inner = FSearchCondition.get();
  TVuvBooleanTerm* term = inner->BooleanTerm();
  // Both an OR branch and a second AND factor end the attempt: only a condition of exactly one
  // factor can be merged into this one.
  if (inner->SearchCondition() != nullptr || term == nullptr || term->BooleanTerm() != nullptr) return;
  // A sub-query comparison or a full-text predicate keeps its own node: only its fields would
  // move into this one, and its sub-query would be lost.
  if (term->BooleanFactor() == nullptr || typeid(*term->BooleanFactor()) != typeid(*this)) return;
  // The nested condition is one factor: it takes this factor's place.
  std::unique_ptr<TVuvSearchCondition> keep = std::move(FSearchCondition);
  std::unique_ptr<TVuvBooleanFactor> f = keep->BooleanTerm()->DetachBooleanFactor();
  // Two negations cancel out: NOT (NOT p) becomes p, while a NOT on just one of the two levels
  // remains.
  const bool isNot = FIsNot != f->FIsNot;
  FExpressionRight = std::move(f->FExpressionRight);
  FExpressionRightEx = std::move(f->FExpressionRightEx);
  FValueSet = std::move(f->FValueSet);
  // The inner factor may itself hold a nested condition. The old one was moved to keep before, so
  // this assignment destroys nothing that is still in use.
  FSearchCondition = std::move(f->FSearchCondition);
  FOptions = f->FOptions;
  FIsNot = isNot;
  FComparisonOperator = f->FComparisonOperator;
  FLikeEscapeChar = f->FLikeEscapeChar;
  FExpressionLeft = std::move(f->FExpressionLeft);
  // The factor now has other sides, so the scratch values need their types. The quick comparison
  // is not taken over and is set up by the next Prepare.
  SetScratchTypes();
}

// ---- Boolean terms --------------------------------------------------------------------------

TVuvBooleanTerm::TVuvBooleanTerm() = default;
TVuvBooleanTerm::~TVuvBooleanTerm() = default;

// Terms form a list linked to the right: a AND b AND c is a term of a whose rest is b, whose rest
// is c. A null Term ends the chain.
std::unique_ptr<TVuvBooleanTerm> TVuvBooleanTerm::Create(std::unique_ptr<TVuvBooleanFactor> Factor,
                                                         std::unique_ptr<TVuvBooleanTerm> Term) {
  auto t = std::make_unique<TVuvBooleanTerm>();
  t->FBooleanFactor = std::move(Factor);
  t->FBooleanTerm = std::move(Term);
  return t;
}

std::unique_ptr<TVuvBooleanTerm> TVuvBooleanTerm::CreateSimple(std::unique_ptr<TVuvBooleanFactor> Factor) {
  return Create(std::move(Factor), nullptr);
}

void TVuvBooleanTerm::CreateCopy(const TVuvBooleanTerm& Source) {
  FBooleanFactor = Source.FBooleanFactor ? Source.FBooleanFactor->Clone() : nullptr;
  FBooleanTerm = Source.FBooleanTerm ? Source.FBooleanTerm->Clone() : nullptr;
}

std::unique_ptr<TVuvBooleanTerm> TVuvBooleanTerm::Clone() const {
  auto t = std::make_unique<TVuvBooleanTerm>();
  t->CreateCopy(*this);
  return t;
}

void TVuvBooleanTerm::SetBooleanFactor(std::unique_ptr<TVuvBooleanFactor> Value) { FBooleanFactor = std::move(Value); }
void TVuvBooleanTerm::SetBooleanTerm(std::unique_ptr<TVuvBooleanTerm> Value) { FBooleanTerm = std::move(Value); }
// Detaching leaves an empty slot behind. Evaluation uses the factor without a check, so the term
// must be refilled or dropped before that.
std::unique_ptr<TVuvBooleanFactor> TVuvBooleanTerm::DetachBooleanFactor() { return std::move(FBooleanFactor); }
std::unique_ptr<TVuvBooleanTerm> TVuvBooleanTerm::DetachBooleanTerm() { return std::move(FBooleanTerm); }

String TVuvBooleanTerm::SqlText() const {
  String s = FBooleanFactor ? FBooleanFactor->SqlText() : String();
  // No parentheses are needed between the parts: a factor holding an OR is a nested condition and
  // writes its own.
  if (FBooleanTerm) s += u" AND " + FBooleanTerm->SqlText();
  return s;
}

String TVuvBooleanTerm::EasyText() const {
  String s = FBooleanFactor ? FBooleanFactor->EasyText() : String();
  if (FBooleanTerm) s += u" AND " + FBooleanTerm->EasyText();
  return s;
}

// Removes the factor wherever it stands, nested conditions included. True means that this term has
// become empty and the caller must drop it; false does not tell whether anything was found.
bool TVuvBooleanTerm::DeleteFactor(TVuvBooleanFactor* Factor) {
  if (FBooleanFactor.get() == Factor) {
    if (!FBooleanTerm) {
      FBooleanFactor.reset();
      return true;
    }
    // The next term's content moves up into this one. The rest is held in a local first, because
    // assigning to FBooleanTerm while it still owned that term would destroy the source of the
    // move.
    std::unique_ptr<TVuvBooleanTerm> rest = std::move(FBooleanTerm);
    FBooleanFactor = rest->DetachBooleanFactor();
    FBooleanTerm = rest->DetachBooleanTerm();
    return false;
  }
  // If the deletion empties a nested condition, the factor around it would be a pair of empty
  // parentheses. It is removed in the same way, and its result tells whether this term is now
  // empty too.
  if (FBooleanFactor && FBooleanFactor->SearchCondition() != nullptr &&
      FBooleanFactor->SearchCondition()->DeleteFactor(Factor))
    return DeleteFactor(FBooleanFactor.get());
  if (FBooleanTerm && FBooleanTerm->DeleteFactor(Factor)) FBooleanTerm.reset();
  return false;
}

void TVuvBooleanTerm::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FBooleanFactor) FBooleanFactor->TraverseDepthFirst(Visitor);
  if (FBooleanTerm) FBooleanTerm->TraverseDepthFirst(Visitor);
}

void TVuvBooleanTerm::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  if (FBooleanFactor) FBooleanFactor->Prepare(Context, Options, OuterReferenceCallback);
  if (FBooleanTerm) FBooleanTerm->Prepare(Context, Options, OuterReferenceCallback);
}

void TVuvBooleanTerm::Normalize() {
  // A loop along the chain; each factor normalises its own nested condition.
  for (TVuvBooleanTerm* t = this; t != nullptr; t = t->FBooleanTerm.get())
    if (t->FBooleanFactor) t->FBooleanFactor->Normalize();
}

void TVuvBooleanTerm::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FBooleanFactor) FBooleanFactor->ReplaceAlias(Alias, InternalName);
  if (FBooleanTerm) FBooleanTerm->ReplaceAlias(Alias, InternalName);
}

void TVuvBooleanTerm::ConvertColumnsToOuterRefs() {
  if (FBooleanFactor) FBooleanFactor->ConvertColumnsToOuterRefs();
  if (FBooleanTerm) FBooleanTerm->ConvertColumnsToOuterRefs();
}

// Factors are compared pairwise in their order, so a AND b differs from b AND a. A term without a
// factor equals nothing, not even another empty one.
bool TVuvBooleanTerm::IsSyntacticallyEqual(const TVuvBooleanTerm* Term) const {
  if (Term == nullptr || !FBooleanFactor || !FBooleanFactor->IsSyntacticallyEqual(Term->FBooleanFactor.get()))
    return false;
  if (static_cast<bool>(FBooleanTerm) != static_cast<bool>(Term->FBooleanTerm)) return false;
  return !FBooleanTerm || FBooleanTerm->IsSyntacticallyEqual(Term->FBooleanTerm.get());
}

// The three-valued AND that also records which relations the result rests on. The rest is
// evaluated with a set of its own, so that the two can be either exchanged or united.
void TVuvBooleanTerm::EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) {
  FBooleanFactor->EvaluateLogic(RltnIdxs, Result);
  // A false first factor settles the AND, and the set then names just that factor's relations. An
  // unknown does not, as a later false still wins.
  if (!FBooleanTerm || Result == tvFalse) return;
  TVuvRltnIdxSet rest;
  TVuvTruthValue restResult = tvUnknown;
  FBooleanTerm->EvaluateLogic(rest, restResult);
  // A true rest changes nothing. Otherwise its result is the answer: unknown turns true into
  // unknown, and false overrides both.
  if (restResult != tvTrue) Result = restResult;
  // A false rest decides alone, so only its relations are reported. In the other cases both parts
  // were needed and the sets are joined.
  if (restResult == tvFalse) RltnIdxs = rest;
  else UniteRltnIdxSets(RltnIdxs, rest);
}

// Gives the same truth as EvaluateLogic without the sets, and walks the chain in a loop instead of
// recursing.
TVuvTruthValue TVuvBooleanTerm::Truth(TVuvRltnIdxSet& Scratch) {
  TVuvTruthValue r = FBooleanFactor->Truth(Scratch);
  for (TVuvBooleanTerm* t = FBooleanTerm.get(); t != nullptr && r != tvFalse; t = t->FBooleanTerm.get()) {
    const TVuvTruthValue next = t->FBooleanFactor->Truth(Scratch);
    // Taking over each result that is not true is enough: unknown, true, false ends as false, and
    // unknown, true stays unknown.
    if (next != tvTrue) r = next;
  }
  return r;
}

// ---- Search conditions ----------------------------------------------------------------------

TVuvSearchCondition::TVuvSearchCondition() = default;
TVuvSearchCondition::~TVuvSearchCondition() = default;

// The smallest condition: one AND chain without an OR branch.
std::unique_ptr<TVuvSearchCondition> TVuvSearchCondition::CreateSimple(std::unique_ptr<TVuvBooleanTerm> Term) {
  auto c = std::make_unique<TVuvSearchCondition>();
  c->FBooleanTerm = std::move(Term);
  return c;
}

std::unique_ptr<TVuvSearchCondition> TVuvSearchCondition::CreateFactor(std::unique_ptr<TVuvBooleanFactor> Factor) {
  return CreateSimple(TVuvBooleanTerm::CreateSimple(std::move(Factor)));
}

// Conditions are linked like terms: a OR b OR c is a condition of a whose rest is b OR c. Each
// link holds a whole AND chain, so AND binds tighter than OR by structure.
std::unique_ptr<TVuvSearchCondition> TVuvSearchCondition::Create(std::unique_ptr<TVuvBooleanTerm> Term,
                                                                 std::unique_ptr<TVuvSearchCondition> Rest) {
  auto c = CreateSimple(std::move(Term));
  c->FSearchCondition = std::move(Rest);
  return c;
}

void TVuvSearchCondition::CreateCopy(const TVuvSearchCondition& Source) {
  FBooleanTerm = Source.FBooleanTerm ? Source.FBooleanTerm->Clone() : nullptr;
  FSearchCondition = Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr;
}

std::unique_ptr<TVuvSearchCondition> TVuvSearchCondition::Clone() const {
  auto c = std::make_unique<TVuvSearchCondition>();
  c->CreateCopy(*this);
  return c;
}

void TVuvSearchCondition::SetBooleanTerm(std::unique_ptr<TVuvBooleanTerm> Value) { FBooleanTerm = std::move(Value); }
void TVuvSearchCondition::SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}
// Used when a condition's content moves into another node; the emptied condition is then
// discarded.
std::unique_ptr<TVuvBooleanTerm> TVuvSearchCondition::DetachBooleanTerm() { return std::move(FBooleanTerm); }
std::unique_ptr<TVuvSearchCondition> TVuvSearchCondition::DetachSearchCondition() {
  return std::move(FSearchCondition);
}

String TVuvSearchCondition::SqlText() const {
  String s = FBooleanTerm ? FBooleanTerm->SqlText() : String();
  // AND binds tighter than OR, so the branches can be joined without parentheses and the text
  // keeps the structure of the tree.
  if (FSearchCondition) s += u" OR " + FSearchCondition->SqlText();
  return s;
}

String TVuvSearchCondition::EasyText() const {
  String s = FBooleanTerm ? FBooleanTerm->EasyText() : String();
  if (FSearchCondition) s += u" OR " + FSearchCondition->EasyText();
  return s;
}

// The counterpart for the OR chain: true means that the whole condition is now empty and its owner
// must remove it, as TVuvBooleanTerm::DeleteFactor does with a nested one.
bool TVuvSearchCondition::DeleteFactor(TVuvBooleanFactor* Factor) {
  if (FBooleanTerm && FBooleanTerm->DeleteFactor(Factor)) {
    if (!FSearchCondition) {
      FBooleanTerm.reset();
      return true;
    }
    // The next OR branch takes the place of the emptied term. As in the AND chain, it is moved to
    // a local before its parts are taken.
    std::unique_ptr<TVuvSearchCondition> rest = std::move(FSearchCondition);
    FBooleanTerm = rest->DetachBooleanTerm();
    FSearchCondition = rest->DetachSearchCondition();
    return false;
  }
  if (FSearchCondition && FSearchCondition->DeleteFactor(Factor)) FSearchCondition.reset();
  return false;
}

// Joins two conditions by AND and takes ownership of both. Each is wrapped as a parenthesised
// factor: a OR b joined with c must give (a OR b) AND c, not a OR b AND c. Optimize can later
// resolve parentheses that turn out needless.
std::unique_ptr<TVuvSearchCondition> TVuvSearchCondition::AppendFactor(std::unique_ptr<TVuvSearchCondition> This,
                                                                       std::unique_ptr<TVuvSearchCondition> Other) {
  auto first = TVuvBooleanFactor::CreateSearchCondition(std::move(This), false);
  auto second = TVuvBooleanFactor::CreateSearchCondition(std::move(Other), false);
  return CreateSimple(
      TVuvBooleanTerm::Create(std::move(first), TVuvBooleanTerm::CreateSimple(std::move(second))));
}

void TVuvSearchCondition::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FBooleanTerm) FBooleanTerm->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

// Finds the full-text predicate with the given number, counted in the order of the text and
// through nested conditions. CurrentIndex carries the count across the recursive calls; a caller
// that starts it at 0 numbers the predicates from 0. Null means that there are fewer.
TVuvBooleanFactor* TVuvSearchCondition::GetFullTextSearchCondition(std::int32_t Index, std::int32_t& CurrentIndex) {
  for (TVuvSearchCondition* c = this; c != nullptr; c = c->FSearchCondition.get())
    for (TVuvBooleanTerm* t = c->FBooleanTerm.get(); t != nullptr; t = t->BooleanTerm()) {
      TVuvBooleanFactor* f = t->BooleanFactor();
      if (f == nullptr) continue;
      if (f->SearchCondition() != nullptr) {
        if (TVuvBooleanFactor* found = f->SearchCondition()->GetFullTextSearchCondition(Index, CurrentIndex))
          return found;
      } else if (f->IsFullText()) {
        if (CurrentIndex == Index) return f;
        ++CurrentIndex;
      }
    }
  return nullptr;
}

void TVuvSearchCondition::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FBooleanTerm) FBooleanTerm->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
}

void TVuvSearchCondition::ConvertColumnsToOuterRefs() {
  if (FBooleanTerm) FBooleanTerm->ConvertColumnsToOuterRefs();
  if (FSearchCondition) FSearchCondition->ConvertColumnsToOuterRefs();
}

// The OR branches must agree in their order as well, and a condition without a term equals
// nothing.
bool TVuvSearchCondition::IsSyntacticallyEqual(const TVuvSearchCondition* Condition) const {
  if (Condition == nullptr || !FBooleanTerm || !FBooleanTerm->IsSyntacticallyEqual(Condition->FBooleanTerm.get()))
    return false;
  if (static_cast<bool>(FSearchCondition) != static_cast<bool>(Condition->FSearchCondition)) return false;
  return !FSearchCondition || FSearchCondition->IsSyntacticallyEqual(Condition->FSearchCondition.get());
}

void TVuvSearchCondition::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                                  const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  if (FBooleanTerm) FBooleanTerm->Prepare(Context, Options, OuterReferenceCallback);
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, OuterReferenceCallback);
}

void TVuvSearchCondition::Optimize() { OptimizeUnder(false); }

namespace {

// A single factor: a term of one factor and no rest.
TVuvBooleanFactor* singleFactor(TVuvBooleanTerm* Term) {
  // Null if the term is missing or has further factors, so callers can test both cases with one
  // check.
  return Term != nullptr && Term->BooleanTerm() == nullptr ? Term->BooleanFactor() : nullptr;
}

// The operand of an un-negated IS NULL.
TVuvExpression* isNullOperand(TVuvBooleanFactor* F) {
  // NOT x IS NULL and IS NOT NULL are both refused, because the rewrite in OptimizeUnder holds
  // only for the plain test.
  if (F == nullptr || F->IsNot() || F->SearchCondition() != nullptr || F->ComparisonOperator() != tcoIsNull)
    return nullptr;
  return F->ExpressionLeft();
}

}  // namespace

// Simplifies from the inside out: first the factors, then the OR branches, then a needless outer
// pair of parentheses, and last the pattern for equality that includes nulls. UnderNot tells that
// some enclosing factor negates the result, which forbids the last step.
void TVuvSearchCondition::OptimizeUnder(bool UnderNot) {
  // Each factor of the term; a factor with NOT keeps its nested condition under NOT.
  for (TVuvBooleanTerm* t = FBooleanTerm.get(); t != nullptr; t = t->BooleanTerm()) {
    TVuvBooleanFactor* f = t->BooleanFactor();
    if (f == nullptr) continue;
    if (f->SearchCondition() != nullptr) f->NormalizeUnder(UnderNot);
    else f->Normalize();
  }
  if (FSearchCondition) FSearchCondition->OptimizeUnder(UnderNot);
  // One un-negated parenthesised factor: the nested condition takes its place.
  TVuvBooleanFactor* only = singleFactor(FBooleanTerm.get());
  if (!FSearchCondition && only != nullptr && !only->IsNot() && only->SearchCondition() != nullptr) {
    // The inner condition is taken out before the next line, which destroys the term that owned it
    // together with the factor only points to.
    std::unique_ptr<TVuvSearchCondition> inner = only->DetachSearchCondition();
    FBooleanTerm = inner->DetachBooleanTerm();
    FSearchCondition = inner->DetachSearchCondition();
  }
  // P OR (Q AND R) with P a = b and Q, R the IS NULL tests of a and b: one null-safe test.
  if (UnderNot || !FSearchCondition || FSearchCondition->FSearchCondition) return;
  TVuvBooleanFactor* p = singleFactor(FBooleanTerm.get());
  if (p == nullptr || p->SearchCondition() != nullptr || p->ExpressionRight() == nullptr) return;
  // NOT a <> b is accepted as equality too: it is true for equal values and unknown for nulls,
  // just as a = b is.
  const bool equal = (p->ComparisonOperator() == tcoEqual && !p->IsNot()) ||
                     (p->ComparisonOperator() == tcoUnequal && p->IsNot());
  if (!equal) return;
  TVuvBooleanTerm* qr = FSearchCondition->FBooleanTerm.get();
  if (qr == nullptr) return;
  TVuvBooleanFactor* qf = qr->BooleanFactor();
  // The OR branch may still be the parenthesised (Q AND R).
  if (qf != nullptr && qr->BooleanTerm() == nullptr && !qf->IsNot() && qf->SearchCondition() != nullptr &&
      qf->SearchCondition()->SearchCondition() == nullptr)
    qr = qf->SearchCondition()->BooleanTerm();
  // Exactly two factors are needed; a third one would restrict the branch further and be lost in
  // the rewrite.
  if (qr == nullptr || qr->BooleanTerm() == nullptr || qr->BooleanTerm()->BooleanTerm() != nullptr) return;
  TVuvExpression* q = isNullOperand(qr->BooleanFactor());
  TVuvExpression* r = isNullOperand(qr->BooleanTerm()->BooleanFactor());
  if (q == nullptr || r == nullptr) return;
  TVuvExpression* a = p->ExpressionLeft();
  TVuvExpression* b = p->ExpressionRight();
  // The null tests may come in either order, since they are joined by AND.
  const bool pairs = (a->IsSyntacticallyEqual(q) && b->IsSyntacticallyEqual(r)) ||
                     (a->IsSyntacticallyEqual(r) && b->IsSyntacticallyEqual(q));
  if (!pairs) return;
  // The new test gives false where the old form gave unknown: with a null and b = 1, a = b is
  // unknown and the branch false. A filter drops the row either way, but under NOT false would
  // become true, hence the UnderNot check above.
  p->SetComparisonOperator(tcoEqualNull);
  p->SetIsNot(false);
  // This frees the two IS NULL tests with their operands. The comparison keeps a and b, which
  // belong to its own factor.
  FSearchCondition.reset();
}

bool TVuvSearchCondition::Evaluate() {
  TVuvRltnIdxSet scratch{};
  // With OR branches the full three-valued walk decides, and unknown counts as not fulfilled.
  if (FSearchCondition) return Truth(scratch) == tvTrue;
  // One chain of ANDs, the shape of nearly every filter: true exactly when every factor is.
  // As the walk does, it stops at the first false factor and goes on past an unknown one
  // (a later factor may still be false, or raise).
  bool allTrue = true;
  for (TVuvBooleanTerm* t = FBooleanTerm.get(); t != nullptr; t = t->BooleanTerm()) {
    const TVuvTruthValue v = t->BooleanFactor()->Truth(scratch);
    // A false settles the chain at once. An unknown is only noted, which also makes the result
    // false unless a later factor raises.
    if (v == tvFalse) return false;
    if (v != tvTrue) allTrue = false;
  }
  return allTrue;
}

// The three-valued OR without the relation sets. It needs a term in each branch and stops at the
// first true one.
TVuvTruthValue TVuvSearchCondition::Truth(TVuvRltnIdxSet& Scratch) {
  TVuvTruthValue r = FBooleanTerm->Truth(Scratch);
  for (TVuvSearchCondition* c = FSearchCondition.get(); c != nullptr && r != tvTrue; c = c->FSearchCondition.get()) {
    const TVuvTruthValue next = c->FBooleanTerm->Truth(Scratch);
    // A false branch changes nothing. Reaching this with r false or unknown, an unknown or true
    // branch becomes the result: false, unknown, false ends as unknown.
    if (next != tvFalse) r = next;
  }
  return r;
}

// The variant for callers that also want the relations on which the answer rests; unknown again
// counts as false.
bool TVuvSearchCondition::Evaluate(TVuvRltnIdxSet& RltnIdxs) {
  TVuvTruthValue r = tvUnknown;
  EvaluateLogic(RltnIdxs, r);
  return r == tvTrue;
}

// The mirror image of the AND: true settles the result and false leaves it unchanged. The rest of
// the chain is evaluated by recursion with its own set.
void TVuvSearchCondition::EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) {
  FBooleanTerm->EvaluateLogic(RltnIdxs, Result);
  if (!FSearchCondition || Result == tvTrue) return;
  TVuvRltnIdxSet rest;
  TVuvTruthValue restResult = tvUnknown;
  FSearchCondition->EvaluateLogic(rest, restResult);
  if (restResult != tvFalse) Result = restResult;
  // A true rest decides alone, so the relations of the earlier branch are dropped. If the outcome
  // is false or unknown, every branch had a part in it and the sets are united.
  if (restResult == tvTrue) RltnIdxs = rest;
  else UniteRltnIdxSets(RltnIdxs, rest);
}
