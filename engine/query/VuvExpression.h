#pragma once
// The trees by which SQL texts represent scalar expressions and search conditions: filters,
// WHERE, HAVING, ON and CHECK conditions, calculated columns, defaults and select-list
// elements. A tree is built (by the parser or by hand), prepared once against a context (column
// names bound to an accessor and a column number, parameters to variables, every node typed,
// literals converted), and then evaluated any number of times, once per candidate row.
//
// Chains are stored right-recursively: a node holds its first element, the operator and the
// rest of the chain. Additive chains are stored with the operator after a minus inverted
// (a - b - c as a - (b + c)); evaluation walks every chain from left to right, so that
// 8 / 4 / 2 is 1 and 1e20 - 1e20 + 1 is 1.
//
// Conditions are three-valued (true, false, unknown); only true selects a row. Evaluation
// also reports the set of relations whose columns decided the result.
//
// Every node owns its children; Clone makes a deep copy. A prepared tree belongs to one
// statement and one thread at a time. Each node keeps the scratch values of its operands, so
// that evaluation allocates nothing once every buffer has grown to its size.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/VuvDataFuncs.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvBlockPool.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/ZazObjectWithInterfaces.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

class TVuvAccessor;
class TVuvCatalog;
class TVuvExpression;
class TVuvTerm;
class TVuvFactor;
class TVuvSimpleFactor;
class TVuvFunction;
class TVuvSqlValueSet;
class TVuvBooleanFactor;
class TVuvBooleanTerm;
class TVuvSearchCondition;

// A written sign in front of a simple factor.
enum TSqlFactorSign : std::uint8_t { sfsNone, sfsMinus, sfsPlus };

enum TVuvSimpleFactorType : std::uint8_t {
  sftUnknown = 0,
  sftFunction = 1,
  sftExpression = 2,  // a parenthesised sub-expression
  sftLiteral = 3,
  sftColumn = 4,
  sftParameter = 5,
  sftOuterReference = 6,  // a column of an enclosing query, read through a variable
};

// The three-valued result of a condition (one byte): only true selects a row.
enum TVuvTruthValue : std::uint8_t { tvTrue = 0, tvFalse = 1, tvUnknown = 2 };

// True and false swap, unknown stays.
constexpr TVuvTruthValue NegateTruthValue(TVuvTruthValue Value) {
  return Value == tvTrue ? tvFalse : Value == tvFalse ? tvTrue : tvUnknown;
}

constexpr bool PrepareOptionIn(TVuvPrepareOptions Options, TVuvPrepareOption Option) {
  return ((Options >> Option) & 1u) != 0;
}
constexpr TVuvPrepareOptions PrepareOptionSet(TVuvPrepareOption Option) {
  return TVuvPrepareOptions(1u << Option);
}

// Asked at preparation for a column name that no relation of the context has: true (and the
// variable that stands for it) when the name is a column of an enclosing query.
using TCheckForOuterReferenceEvent = std::function<bool(const String& ColumnName, TVuvSqlVariable*& Variable)>;

// The operator's text: the SQL spelling ("<unknown op>" for those without one), the top bit of
// the byte masked off. The procedural texts are the same except that IS NULL and IS NOT NULL
// have none there.
String ComparisonOperatorSqlText(TVuvComparisonOperator Op);
String ComparisonOperatorTplText(TVuvComparisonOperator Op);

namespace query {
// Whether every stored form of a column of Type is a value of Type as it is, so that copying
// a record field's bytes into a value is the same as assigning the field's value: the
// integers whose range is all their width holds, the date and the time stamp (at most 24 bytes).
bool storedIsValue(const TVuvDataType* Type);
// Gives Value the type DataType, finishing it with its old type (Holder) first. Every node
// of an expression retypes and finishes its values at each preparation and destruction, and
// mostly the type stays: that test is made in place, the change out of line.
void changeValueType(TVuvDataValue& Value, const TVuvDataType*& Holder, const TVuvDataType* DataType);
inline void retypeValue(TVuvDataValue& Value, const TVuvDataType*& Holder, const TVuvDataType* DataType) {
  if (Holder != DataType) changeValueType(Value, Holder, DataType);
}
// Finishes Value with its type and leaves it without one.
inline void finishValue(TVuvDataValue& Value, const TVuvDataType*& Holder) { retypeValue(Value, Holder, nullptr); }
}  // namespace query

// Literal text to value. DataType is the target type; when it is nil it becomes the plain type
// of ColumnType (a string type sized to the text for the string codes), not nullable, at the
// newest table level. LocalFormats reads numbers, dates and times in the process's local
// formats as well. Value must be an initialised value; it is finished with its old type by the
// caller. Raises the engine's conversion errors (44, 46, 50, 137, 140, 158).
void TextToLiteralValue(const String& Text, std::int16_t ColumnType, bool LocalFormats,
                        const TVuvDataType*& DataType, TVuvDataValue& Value);

// ---- Visitor ------------------------------------------------------------------------------

// Visits every node of a tree: TraverseDepthFirst calls PerformOperation with the node itself
// and then descends into its children in field order; the answer does not stop the descent.
class TVuvSyntaxNodeVisitor : public TObject {
 public:
  virtual bool PerformOperation(TObject* Node) = 0;
};

// ---- Functions ----------------------------------------------------------------------------

// A function call below a simple factor: SQL functions, aggregates, CAST, built-in data
// functions. The node owns its arguments.
class TVuvFunction : public TObject {
 public:
  TVuvFunction();
  ~TVuvFunction() override;
  TVuvFunction(const TVuvFunction&) = delete;
  TVuvFunction& operator=(const TVuvFunction&) = delete;

  // Whether the function itself allows constant folding (true here).
  virtual bool IsConstantFunction() const { return true; }
  // IsConstantFunction and every argument constant.
  virtual bool IsConstant() const;
  virtual bool IsAggregation() const { return false; }
  // The column type an untyped argument at Index gets; negative when there is none.
  virtual std::int16_t GetParameterColumnType(std::int32_t Index) const = 0;
  // The value into CalcResult (a value of DataType), the relations read added to RltnIdxs.
  virtual void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) = 0;
  virtual String EasyText() const = 0;
  virtual String SqlText() const = 0;
  // Copies the base's fields and a deep copy of Source's arguments (the old ones are freed).
  virtual void CreateCopy(const TVuvFunction& Source);
  virtual std::unique_ptr<TVuvFunction> Clone() const = 0;
  // Same class, same number of arguments, pairwise equal.
  virtual bool IsSyntacticallyEqual(const TVuvFunction* Func) const;
  // Stores the session's decimal character and prepares every argument; an argument still
  // without a type takes GetParameterColumnType of its position (error 44 when there is none)
  // and is prepared again.
  virtual void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  virtual void ResetAggregations() = 0;
  virtual void CalcAggregations() = 0;

  // The qualifiers of the column names below, sorted, comma-separated.
  String InvolvedTables() const;
  const TVuvDataType* DataType() const { return FResultType; }
  // An aggregation here or below.
  bool IsAggregated() const;
  std::int32_t ArgumentCount() const { return static_cast<std::int32_t>(FArgumentList.size()); }
  void AddArgument(std::unique_ptr<TVuvExpression> Argument);
  TVuvExpression* GetArgument(std::int32_t Index) const;
  // DoCalculate with a fresh empty relation set.
  void Calculate(TVuvDataValue& CalcResult);
  void ConvertColumnsToOuterRefs();
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  bool Raise() const { return FRaise; }
  void SetRaise(bool Value) { FRaise = Value; }
  char16_t DecimalChar() const { return FDecimalChar; }

 protected:
  bool FRaise = false;
  char16_t FDecimalChar = u'.';
  std::vector<std::unique_ptr<TVuvExpression>> FArgumentList;
  const TVuvDataType* FResultType = nullptr;
};

// A call of a built-in data function (Year, LeftStr, MakeDate ...) inside SQL. The data
// function belongs to the process-wide registry.
class TRezivUzFunction : public TVuvFunction {
 public:
  explicit TRezivUzFunction(TVuvDataFunc* DataFunc);
  ~TRezivUzFunction() override;

  bool IsConstant() const override;
  std::int16_t GetParameterColumnType(std::int32_t Index) const override;
  // Arguments in order; the first null one makes the result null (the rest are not read).
  void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) override;
  // The name as registered, then the arguments' procedural texts in parentheses.
  String EasyText() const override;
  // The name upper-cased, then the arguments' SQL texts in parentheses.
  String SqlText() const override;
  void CreateCopy(const TVuvFunction& Source) override;
  std::unique_ptr<TVuvFunction> Clone() const override;
  // The base's preparation, then default arguments up to the function's parameter count and
  // the result type.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override {}
  void CalcAggregations() override {}

  TVuvDataFunc* DataFunc() const { return FDataFunc; }

 private:
  TVuvDataFunc* FDataFunc;
  // Built at preparation so that a call allocates nothing.
  std::vector<const TVuvDataValue*> FArgumentValues;
  std::vector<const TVuvDataType*> FArgumentTypes;
};

// ---- Factors ------------------------------------------------------------------------------

// One element of a term: a simple factor, or the CASE node.
class TVuvFactor : public TObject {
 public:
  // Nodes are made and freed by the dozen at every parse and preparation.
  VUV_POOLED_BLOCKS
  TVuvFactor();
  ~TVuvFactor() override;
  TVuvFactor(const TVuvFactor&) = delete;
  TVuvFactor& operator=(const TVuvFactor&) = delete;

  virtual bool IsAggregated() const = 0;
  virtual bool IsColumnName() const = 0;
  virtual bool IsConstant() const = 0;
  virtual bool IsFunction() const = 0;
  virtual bool IsParam() const = 0;
  virtual bool IsCaseOperation() const = 0;
  virtual bool IsLiteral() const = 0;
  virtual bool IsOuterReference() const { return false; }
  virtual String LiteralValue() const = 0;
  virtual AnsiString LiteralValueAnsi() const = 0;
  virtual String InvolvedTables() const = 0;
  // The value into CalcResult (a value of DataType), the relations read added to RltnIdxs.
  virtual void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) = 0;
  virtual String EasyText() const = 0;
  virtual String SqlText() const = 0;
  // Sign and type of Source.
  virtual void CreateCopy(const TVuvFactor& Source);
  virtual std::unique_ptr<TVuvFactor> Clone() const = 0;
  virtual void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) = 0;
  virtual bool IsSyntacticallyEqual(const TVuvFactor* Factor) const = 0;
  virtual void ReplaceAlias(const String& Alias, const String& InternalName) = 0;
  virtual void SetReferenceExpression(TVuvExpression*) {}
  virtual void ConvertColumnsToOuterRefs() {}
  virtual void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback) = 0;
  virtual void ResetAggregations() {}
  virtual void CalcAggregations() {}

  TSqlFactorSign Sign() const { return FSign; }
  void SetSign(TSqlFactorSign Value) { FSign = Value; }
  const TVuvDataType* DataType() const { return FDataType; }
  // DoCalculate with a fresh empty relation set.
  void Calculate(TVuvDataValue& CalcResult);

 protected:
  // Applies the written sign to a computed value in place.
  void ApplySign(TVuvDataValue& Value);
  // Gives FValue the type DataType (finishing it with its old type first).
  void SetScratchType(TVuvDataValue& Value, const TVuvDataType*& Holder, const TVuvDataType* DataType);

  TSqlFactorSign FSign = sfsNone;
  const TVuvDataType* FDataType = nullptr;
  TVuvDataValue FValue;  // scratch

 private:
  const TVuvDataType* FValueType = nullptr;  // the type FValue holds
  friend class TVuvTerm;
  friend class TVuvExpression;
};

class TVuvSimpleFactor final : public TVuvFactor {
 public:
  // Type sftUnknown.
  TVuvSimpleFactor();
  ~TVuvSimpleFactor() override;
  static std::unique_ptr<TVuvSimpleFactor> CreateColumnReference(const String& ColumnName);
  static std::unique_ptr<TVuvSimpleFactor> CreateExpression(std::unique_ptr<TVuvExpression> Expression);
  // Keeps the text; the type is, for the string codes 1 and 18, a string type sized to the
  // text, else the plain type of ColumnType (not nullable, newest level); the value is
  // converted at preparation.
  static std::unique_ptr<TVuvSimpleFactor> CreateLiteral(const String& Literal, std::int8_t ColumnType);
  // A copy of the value; the text is "NULL" for a null value, else the value's text.
  static std::unique_ptr<TVuvSimpleFactor> CreateLiteral(const TVuvDataValue& DataValue,
                                                         const TVuvDataType* DataType);
  static std::unique_ptr<TVuvSimpleFactor> CreateParameter(const String& ParameterName);
  static std::unique_ptr<TVuvSimpleFactor> CreateFunction(std::unique_ptr<TVuvFunction> Function);

  bool IsAggregated() const override;
  bool IsColumnName() const override { return FType == sftColumn; }
  bool IsConstant() const override;
  bool IsFunction() const override { return FType == sftFunction; }
  bool IsParam() const override { return FType == sftParameter; }
  bool IsCaseOperation() const override { return false; }
  bool IsLiteral() const override { return FType == sftLiteral; }
  bool IsOuterReference() const override { return FType == sftOuterReference; }
  String LiteralValue() const override;
  AnsiString LiteralValueAnsi() const override;
  String InvolvedTables() const override;
  void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) override;
  String EasyText() const override;
  String SqlText() const override;
  void CreateCopy(const TVuvFactor& Source) override;
  std::unique_ptr<TVuvFactor> Clone() const override;
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  bool IsSyntacticallyEqual(const TVuvFactor* Factor) const override;
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  void SetReferenceExpression(TVuvExpression* Expression) override;
  void ConvertColumnsToOuterRefs() override;
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override;
  void CalcAggregations() override;

  // Setters that also switch the kind.
  void SetColumnName(const String& Value);
  void SetExpression(std::unique_ptr<TVuvExpression> Value);
  void SetSqlFunction(std::unique_ptr<TVuvFunction> Value);
  void SetParameterName(const String& Value);
  // Keeps the text and drops any converted value (the next preparation converts again).
  void SetLiteralValue(const String& Value, const TVuvDataType* DataType);
  // As the second CreateLiteral.
  void SetLiteralValue(const TVuvDataValue& DataValue, const TVuvDataType* DataType);
  // The statement's variable list (not owned), before preparation.
  void SetVariables(TVuvSqlVariableList* Variables) { FVariables = Variables; }
  // A literal converted to, or a parameter's variable typed with, the procedural type of
  // ColumnType; other factors stay as they are.
  void ChangeType(std::int16_t ColumnType, TVuvPrepareOptions Options);
  // Writes Value into the referenced column of the current record; 9999 when that fails.
  void AssignValue(const TVuvDataValue& Value, const TVuvDataType* DataType);
  // Whether the referenced column is null in its accessor's current record (1) or not (0),
  // read in place without making the value; -1 when the column is not read in place (not a
  // column, or one whose value is calculated or long): calculate the factor then.
  int NullInRecord() const;

  TVuvSimpleFactorType FactorType() const { return FType; }
  const String& ColumnNameOrLiteral() const { return FColumnNameOrLiteral; }
  const String& ParameterName() const { return FParameterName; }
  TVuvFunction* SqlFunction() const { return FSqlFunction.get(); }
  TVuvExpression* Expression() const { return FExpression.get(); }
  TVuvAccessor* Accessor() const { return FAccessor; }
  TVuvRltnIdx RltnIdx() const;
  std::int16_t RltnPos() const { return FRltnPos; }
  std::int16_t FieldNo() const { return FFieldNo; }
  TVuvSqlVariable* Variable() const { return FVariable; }
  TVuvSqlVariableList* Variables() const { return FVariables; }
  // The converted literal (nil while not converted).
  const TVuvDataValue* ConvertedLiteral() const { return FLiteralConverted ? &FLiteralValue : nullptr; }
  // The column type the literal was written with (1 or 18 for quoted text).
  std::int16_t LiteralColumnType() const { return FLiteralColumnType; }
  // Where the column's stored bytes lie in a record when they are read in place (the
  // column's type is the factor's); -1 when the value is read through the accessor.
  std::int32_t ColumnPosition() const { return FColumnPosition; }

 private:
  void ClearLiteralValue();
  void ConvertLiteral(const TVuvDataType* Target, bool LocalFormats);
  void ResolveOuterReference(const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void ClearKind();
  String LiteralTplText() const;

  TVuvSqlVariableList* FVariables = nullptr;
  TVuvSimpleFactorType FType = sftUnknown;
  String FColumnNameOrLiteral;
  std::int32_t FLiteralSize = 0;
  TVuvDataValue FLiteralValue;
  bool FLiteralConverted = false;
  std::int16_t FLiteralColumnType = -1;
  String FParameterName;
  std::unique_ptr<TVuvExpression> FExpression;
  std::unique_ptr<TVuvFunction> FSqlFunction;
  TVuvSqlVariable* FVariable = nullptr;
  TVuvAccessor* FAccessor = nullptr;
  std::int16_t FRltnPos = -1;
  std::int16_t FFieldNo = 0;
  // Where the column's stored bytes lie in a record when they are read as they are (the
  // column's type is the factor's); -1 otherwise.
  std::int32_t FColumnPosition = -1;
  // The stored form is the value's own form and copying it is the whole assignment
  // (fixed-size numbers and dates whose every stored value is one of the type's values).
  bool FCopyStored = false;
  // The bare column handed over by SetReferenceExpression.
  TVuvAccessor* FRefAccessor = nullptr;
  std::int16_t FRefFieldNo = 0;
};

// ---- Chains -------------------------------------------------------------------------------

// Factors joined by *, /, DIV and MOD.
class TVuvTerm : public TObject {
 public:
  // Nodes are made and freed by the dozen at every parse and preparation.
  VUV_POOLED_BLOCKS
  TVuvTerm();
  ~TVuvTerm() override;
  TVuvTerm(const TVuvTerm&) = delete;
  TVuvTerm& operator=(const TVuvTerm&) = delete;
  static std::unique_ptr<TVuvTerm> CreateSimple(std::unique_ptr<TVuvFactor> Factor);
  // Factor, then Op and the rest of the chain.
  static std::unique_ptr<TVuvTerm> Create(std::unique_ptr<TVuvFactor> Factor, TVuvDataBinaryOperator Op,
                                          std::unique_ptr<TVuvTerm> Rest);

  TVuvFactor* Factor() const { return FFactor.get(); }
  TVuvTerm* Term() const { return FTerm.get(); }
  TVuvDataBinaryOperator Op() const { return FOperator; }
  void SetFactor(std::unique_ptr<TVuvFactor> Value);
  // The rest of the chain and the operator before it (nil rest: dboMultiply).
  void SetTerm(std::unique_ptr<TVuvTerm> Value, TVuvDataBinaryOperator Op);
  std::unique_ptr<TVuvFactor> DetachFactor();
  std::unique_ptr<TVuvTerm> DetachTerm();

  bool IsAggregated() const;
  bool IsColumnName() const;
  bool IsConstant() const;
  bool IsLiteral() const;
  String InvolvedTables() const;
  const TVuvDataType* DataType() const { return FDataType; }
  String SqlText() const;
  String EasyText() const;
  String LiteralValue() const;
  AnsiString LiteralValueAnsi() const;

  void CreateCopy(const TVuvTerm& Source);
  std::unique_ptr<TVuvTerm> Clone() const;
  bool IsSyntacticallyEqual(const TVuvTerm* Term) const;
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void ConvertColumnsToOuterRefs();
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void ResetAggregations();
  void CalcAggregations();
  void Calculate(TVuvDataValue& CalcResult);
  void Calculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs);

 private:
  // One element after the first: the type and value of the chain up to and including it.
  struct Step {
    const TVuvDataType* Type = nullptr;
    TVuvDataValue Value;
  };
  void FreeSteps();

  std::unique_ptr<TVuvFactor> FFactor;
  std::unique_ptr<TVuvTerm> FTerm;
  TVuvDataBinaryOperator FOperator = dboMultiply;
  const TVuvDataType* FDataType = nullptr;
  TVuvDataValue FValue;  // this node's factor's value as an element of a chain
  const TVuvDataType* FValueType = nullptr;
  std::vector<Step> FSteps;  // the chain from this node, left to right
  friend class TVuvExpression;
};

// Terms joined by + and -.
class TVuvExpression : public TObject {
 public:
  // Nodes are made and freed by the dozen at every parse and preparation.
  VUV_POOLED_BLOCKS
  TVuvExpression();
  ~TVuvExpression() override;
  TVuvExpression(const TVuvExpression&) = delete;
  TVuvExpression& operator=(const TVuvExpression&) = delete;
  static std::unique_ptr<TVuvExpression> CreateSimple(std::unique_ptr<TVuvTerm> Term);
  // Term, then Op and the rest of the chain, stored as given (no inversion).
  static std::unique_ptr<TVuvExpression> Create(std::unique_ptr<TVuvTerm> Term, TVuvDataBinaryOperator Op,
                                                std::unique_ptr<TVuvExpression> Rest);
  // One term of one simple factor.
  static std::unique_ptr<TVuvExpression> CreateFactor(std::unique_ptr<TVuvFactor> Factor);
  static std::unique_ptr<TVuvExpression> CreateLiteral(const String& Literal, std::int8_t ColumnType);
  static std::unique_ptr<TVuvExpression> CreateLiteral(const TVuvDataValue& DataValue, const TVuvDataType* DataType);
  // A literal holding the default value of the procedural type of ColumnType.
  static std::unique_ptr<TVuvExpression> CreateDefaultValue(std::int16_t ColumnType);

  // Swaps dboPlus and dboMinus of this node only.
  void InvertOperation();

  TVuvTerm* Term() const { return FTerm.get(); }
  TVuvExpression* Expression() const { return FExpression.get(); }
  TVuvDataBinaryOperator BinaryOperator() const { return FOperator; }
  void SetTerm(std::unique_ptr<TVuvTerm> Value);
  // The rest of the chain and the operator before it (nil rest: dboPlus).
  void SetExpression(std::unique_ptr<TVuvExpression> Value, TVuvDataBinaryOperator Op);
  std::unique_ptr<TVuvTerm> DetachTerm();
  std::unique_ptr<TVuvExpression> DetachExpression();
  // The single simple factor of a one-term, one-factor expression; nil otherwise.
  TVuvSimpleFactor* BareFactor() const;
  TVuvCatalog* Catalog() const { return FCatalog; }

  bool IsAggregated() const;
  bool IsColumnName() const;
  bool IsConstant() const;
  bool IsLiteral() const;
  String InvolvedTables() const;
  String SqlText() const;
  String TplText() const;
  String EasyText() const { return TplText(); }
  const TVuvDataType* DataType() const { return FDataType; }
  String LiteralValue() const;
  AnsiString LiteralValueAnsi() const;

  virtual void CreateCopy(const TVuvExpression& Source);
  std::unique_ptr<TVuvExpression> Clone() const;
  bool IsSyntacticallyEqual(const TVuvExpression* Expression) const;
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void ConvertColumnsToOuterRefs();
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  // Prepares the chain; afterwards ResultValue is a value of DataType.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback = {});
  void ResetAggregations();
  void CalcAggregations();
  // The value into CalcResult, an initialised value of DataType owned by the caller.
  void Calculate(TVuvDataValue& CalcResult);
  void Calculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs);
  // Calculate into ResultValue.
  void CalculateResult(TVuvRltnIdxSet& RltnIdxs) { Calculate(ResultValue, RltnIdxs); }

  // A scratch value of DataType that owners (value sets, function nodes) evaluate into.
  TVuvDataValue ResultValue;

 private:
  struct Step {
    const TVuvDataType* Type = nullptr;
    TVuvDataValue Value;
  };
  void FreeSteps();
  [[noreturn]] void RaiseOutOfRange() const;
  void CheckFinite(const TVuvDataValue& Value, const TVuvDataType* Type) const;

  TVuvDataValue FIntermediateValue;  // this node's term's value as an element of a chain
  const TVuvDataType* FIntermediateType = nullptr;
  TVuvCatalog* FCatalog = nullptr;
  std::unique_ptr<TVuvTerm> FTerm;
  std::unique_ptr<TVuvExpression> FExpression;
  TVuvDataBinaryOperator FOperator = dboPlus;
  const TVuvDataType* FDataType = nullptr;
  const TVuvDataType* FResultValueType = nullptr;
  std::vector<Step> FSteps;  // the chain from this node, left to right
};

// The list of an IN predicate.
class TVuvSqlValueSet : public TObject {
 public:
  TVuvSqlValueSet();
  ~TVuvSqlValueSet() override;
  virtual void CreateCopy(const TVuvSqlValueSet& Source);
  std::unique_ptr<TVuvSqlValueSet> Clone() const;

  std::int32_t ExpressionCount() const { return static_cast<std::int32_t>(FExpressions.size()); }
  void AddExpression(std::unique_ptr<TVuvExpression> Expression);
  TVuvExpression* GetExpressions(std::int32_t Index) const;
  // "(", the elements' SQL texts joined by ", ", ")".
  String SqlText() const;
  // The elements' procedural texts joined by ", ".
  String EasyText() const;
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback = {});
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);

 private:
  std::vector<std::unique_ptr<TVuvExpression>> FExpressions;
};

// ---- Conditions ---------------------------------------------------------------------------

// NOT, then a parenthesised search condition or one predicate over expressions.
class TVuvBooleanFactor : public TObject {
 public:
  // Nodes are made and freed by the dozen at every parse and preparation.
  VUV_POOLED_BLOCKS
  // No NOT, operator tcoEqual, no parts.
  TVuvBooleanFactor();
  ~TVuvBooleanFactor() override;
  TVuvBooleanFactor(const TVuvBooleanFactor&) = delete;
  TVuvBooleanFactor& operator=(const TVuvBooleanFactor&) = delete;
  static std::unique_ptr<TVuvBooleanFactor> CreateSearchCondition(std::unique_ptr<TVuvSearchCondition> SearchCondition,
                                                                  bool IsNot);
  // Left Op Right (Right nil for IS NULL and IS NOT NULL).
  static std::unique_ptr<TVuvBooleanFactor> CreatePredicate(std::unique_ptr<TVuvExpression> Left,
                                                            TVuvComparisonOperator Op,
                                                            std::unique_ptr<TVuvExpression> Right, bool IsNot = false);
  // Left BETWEEN Lower AND Upper.
  static std::unique_ptr<TVuvBooleanFactor> CreateBetween(std::unique_ptr<TVuvExpression> Left,
                                                          std::unique_ptr<TVuvExpression> Lower,
                                                          std::unique_ptr<TVuvExpression> Upper, bool IsNot = false);
  // Left IN (Set).
  static std::unique_ptr<TVuvBooleanFactor> CreateIn(std::unique_ptr<TVuvExpression> Left,
                                                     std::unique_ptr<TVuvSqlValueSet> Set, bool IsNot = false);

  virtual String EasyText() const;
  virtual String SqlText() const;
  // The three-valued result; the relation set is cleared first and then names the relations
  // that decided it.
  virtual void EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result);
  virtual void CreateCopy(const TVuvBooleanFactor& Source);
  virtual std::unique_ptr<TVuvBooleanFactor> Clone() const;
  virtual void ReplaceAlias(const String& Alias, const String& InternalName);
  virtual void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback = {});
  // A parenthesised factor optimises its condition; one whose condition is a single factor
  // takes that factor's place (NOT flags combined).
  virtual void Normalize();

  // True only for truth value true.
  bool Evaluate();
  // The three-valued result as EvaluateLogic gives it, for callers that do not ask which
  // relations decided it (Scratch is working space, its contents undefined afterwards).
  TVuvTruthValue Truth(TVuvRltnIdxSet& Scratch);
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  bool IsSyntacticallyEqual(const TVuvBooleanFactor* Factor) const;
  void ConvertColumnsToOuterRefs();

  bool IsNot() const { return FIsNot; }
  void SetIsNot(bool Value) { FIsNot = Value; }
  bool IsFullText() const;
  TVuvSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  TVuvExpression* ExpressionLeft() const { return FExpressionLeft.get(); }
  TVuvExpression* ExpressionRight() const { return FExpressionRight.get(); }
  TVuvExpression* ExpressionRightEx() const { return FExpressionRightEx.get(); }
  TVuvSqlValueSet* ValueSet() const { return FValueSet.get(); }
  TVuvComparisonOperator ComparisonOperator() const { return FComparisonOperator; }
  char16_t LikeEscapeChar() const { return FLikeEscapeChar; }
  TVuvPrepareOptions Options() const { return FOptions; }
  void SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value);
  void SetExpressionLeft(std::unique_ptr<TVuvExpression> Value);
  void SetExpressionRight(std::unique_ptr<TVuvExpression> Value);
  void SetExpressionRightEx(std::unique_ptr<TVuvExpression> Value);
  void SetValueSet(std::unique_ptr<TVuvSqlValueSet> Value);
  void SetComparisonOperator(TVuvComparisonOperator Value) { FComparisonOperator = Value; }
  void SetLikeEscapeChar(char16_t Value) { FLikeEscapeChar = Value; }
  std::unique_ptr<TVuvSearchCondition> DetachSearchCondition();

 protected:
  // The comparison of the left value with Right (of RightType) as Op: true, false or unknown.
  TVuvTruthValue CompareValues(const TVuvDataValue& Right, const TVuvDataType* RightType, TVuvComparisonOperator Op);
  std::unique_ptr<TVuvExpression> FExpressionRight;
  std::unique_ptr<TVuvExpression> FExpressionRightEx;  // the lower bound of BETWEEN
  std::unique_ptr<TVuvSqlValueSet> FValueSet;
  std::unique_ptr<TVuvSearchCondition> FSearchCondition;
  TVuvDataValue FLeftValue;
  TVuvDataValue FRightValue;
  TVuvPrepareOptions FOptions = 0;
  bool FIsNot = false;
  TVuvComparisonOperator FComparisonOperator = tcoEqual;
  char16_t FLikeEscapeChar = 0;
  std::unique_ptr<TVuvExpression> FExpressionLeft;
  // The scratch values take the types of the prepared sides.
  void SetScratchTypes();

 private:
  // Normalize, with UnderNot telling whether a NOT stands above this factor.
  void NormalizeUnder(bool UnderNot);
  // A comparison of a column of the current record with a literal reads the column's stored
  // bytes in place and compares them with the literal's value, without the expression
  // chains and copies of the general path; the answers are the general path's. Chosen at
  // preparation; qckNone leaves every evaluation to the general path.
  // A parameter on the right (qckIntegerParam, qckDateParam) is read at every evaluation.
  enum TQuickComparison : std::uint8_t { qckNone, qckStored, qckInteger, qckDate, qckIntegerParam, qckDateParam };
  void PrepareQuickComparison();
  // False when the quick comparison does not apply to this row (the general path then runs).
  bool EvaluateQuick(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result);
  // The same without naming the deciding relation.
  bool QuickTruth(TVuvTruthValue& Result);
  // The byte-for-byte (in)equality of a one-byte text column with the literal (FQuickText):
  // false when it does not apply to this row.
  bool TextInPlaceTruth(TVuvTruthValue& Result);
  // The column's stored text against FQuickText: VuvCmpNull, VuvCmpEqual or (different)
  // VuvCmpLess.
  int StoredTextOrder(const std::uint8_t* Stored) const;
  TQuickComparison FQuick = qckNone;
  TVuvSimpleFactor* FQuickColumn = nullptr;
  TVuvSimpleFactor* FQuickLiteral = nullptr;
  const TVuvExpression* FQuickLeft = nullptr;   // the sides the choice was made for
  const TVuvExpression* FQuickRight = nullptr;
  std::int64_t FQuickValue = 0;  // the literal as an integer or packed date
  bool FQuickValueNull = false;
  // A one-byte text column compared byte for byte with a literal: the literal's characters,
  // whether the column holds nulls and where its stored bytes keep the null byte, their
  // length prefix (of 1, 2 or 4 bytes) and their characters, and the longest length.
  AnsiString FQuickText;
  bool FQuickTextNullable = false;
  std::int32_t FQuickTextNullAt = 0;
  std::int32_t FQuickTextLengthAt = 0;
  std::int32_t FQuickTextLengthBytes = 0;
  std::int32_t FQuickTextCharsAt = 0;
  std::int32_t FQuickTextMaxLength = 0;
  const TVuvDataType* FLeftType = nullptr;   // the type FLeftValue holds
  const TVuvDataType* FRightType = nullptr;  // the type FRightValue holds
  TVuvDataValue FLowerValue;                 // the lower bound of BETWEEN
  const TVuvDataType* FLowerType = nullptr;
  friend class TVuvBooleanTerm;
  friend class TVuvSearchCondition;
};

// Boolean factors joined by AND.
class TVuvBooleanTerm : public TObject {
 public:
  // Nodes are made and freed by the dozen at every parse and preparation.
  VUV_POOLED_BLOCKS
  TVuvBooleanTerm();
  ~TVuvBooleanTerm() override;
  TVuvBooleanTerm(const TVuvBooleanTerm&) = delete;
  TVuvBooleanTerm& operator=(const TVuvBooleanTerm&) = delete;
  static std::unique_ptr<TVuvBooleanTerm> Create(std::unique_ptr<TVuvBooleanFactor> Factor,
                                                 std::unique_ptr<TVuvBooleanTerm> Term);
  static std::unique_ptr<TVuvBooleanTerm> CreateSimple(std::unique_ptr<TVuvBooleanFactor> Factor);

  virtual void CreateCopy(const TVuvBooleanTerm& Source);
  virtual std::unique_ptr<TVuvBooleanTerm> Clone() const;

  TVuvBooleanFactor* BooleanFactor() const { return FBooleanFactor.get(); }
  TVuvBooleanTerm* BooleanTerm() const { return FBooleanTerm.get(); }
  void SetBooleanFactor(std::unique_ptr<TVuvBooleanFactor> Value);
  void SetBooleanTerm(std::unique_ptr<TVuvBooleanTerm> Value);
  std::unique_ptr<TVuvBooleanFactor> DetachBooleanFactor();
  std::unique_ptr<TVuvBooleanTerm> DetachBooleanTerm();
  String SqlText() const;
  String EasyText() const;

  // Frees Factor where the term holds it; true when the term became empty.
  bool DeleteFactor(TVuvBooleanFactor* Factor);
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback = {});
  void Normalize();
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void ConvertColumnsToOuterRefs();
  bool IsSyntacticallyEqual(const TVuvBooleanTerm* Term) const;
  // Three-valued AND, stopping at the first false factor.
  void EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result);
  // The same truth value without the deciding relations (Scratch as for the factor's Truth).
  TVuvTruthValue Truth(TVuvRltnIdxSet& Scratch);

 private:
  std::unique_ptr<TVuvBooleanFactor> FBooleanFactor;
  std::unique_ptr<TVuvBooleanTerm> FBooleanTerm;
};

// Boolean terms joined by OR.
class TVuvSearchCondition : public ZazObjectWithInterfaces {
 public:
  TVuvSearchCondition();
  ~TVuvSearchCondition() override;
  TVuvSearchCondition(const TVuvSearchCondition&) = delete;
  TVuvSearchCondition& operator=(const TVuvSearchCondition&) = delete;
  static std::unique_ptr<TVuvSearchCondition> CreateSimple(std::unique_ptr<TVuvBooleanTerm> Term);
  // One factor as a whole condition.
  static std::unique_ptr<TVuvSearchCondition> CreateFactor(std::unique_ptr<TVuvBooleanFactor> Factor);
  // Term OR Rest.
  static std::unique_ptr<TVuvSearchCondition> Create(std::unique_ptr<TVuvBooleanTerm> Term,
                                                     std::unique_ptr<TVuvSearchCondition> Rest);

  virtual void CreateCopy(const TVuvSearchCondition& Source);
  virtual std::unique_ptr<TVuvSearchCondition> Clone() const;

  TVuvBooleanTerm* BooleanTerm() const { return FBooleanTerm.get(); }
  TVuvSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetBooleanTerm(std::unique_ptr<TVuvBooleanTerm> Value);
  void SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value);
  std::unique_ptr<TVuvBooleanTerm> DetachBooleanTerm();
  std::unique_ptr<TVuvSearchCondition> DetachSearchCondition();
  String SqlText() const;
  String EasyText() const;

  // Frees Factor where the condition holds it; true when the condition became empty.
  bool DeleteFactor(TVuvBooleanFactor* Factor);
  // A new condition: one term of two un-negated parenthesised factors owning this condition
  // and Other (AND).
  static std::unique_ptr<TVuvSearchCondition> AppendFactor(std::unique_ptr<TVuvSearchCondition> This,
                                                           std::unique_ptr<TVuvSearchCondition> Other);
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  // The full-text factor numbered Index in depth-first order, counting on from CurrentIndex;
  // nil when there are fewer.
  TVuvBooleanFactor* GetFullTextSearchCondition(std::int32_t Index, std::int32_t& CurrentIndex);
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void ConvertColumnsToOuterRefs();
  bool IsSyntacticallyEqual(const TVuvSearchCondition* Condition) const;
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback = {});
  // Restructures the tree only: removes needless parentheses, double negation, and turns
  // a = b OR (a IS NULL AND b IS NULL) into one null-safe comparison where no NOT is above it.
  void Optimize();
  // True exactly when the truth value is true.
  bool Evaluate();
  bool Evaluate(TVuvRltnIdxSet& RltnIdxs);
  // Three-valued OR, stopping at the first true term.
  void EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result);
  // The same truth value without the deciding relations (Scratch as for the factor's Truth).
  TVuvTruthValue Truth(TVuvRltnIdxSet& Scratch);

 private:
  void OptimizeUnder(bool UnderNot);
  std::unique_ptr<TVuvBooleanTerm> FBooleanTerm;
  std::unique_ptr<TVuvSearchCondition> FSearchCondition;
  friend class TVuvBooleanFactor;
};
