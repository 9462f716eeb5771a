// The dataset's expression services: an expression of the procedural language calculated on
// the active record, a condition decided on it, and column values replaced by expressions in
// every record of the table that satisfies a condition.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvJobs.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvStringTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/CodePages.h"

namespace client {

namespace {

// Compiled code of an expression and of a condition, and the value an expression writes.
constexpr std::int32_t kExpressionTokensSize = 512;
constexpr std::int32_t kConditionTokensSize = 1024;
constexpr std::int32_t kValueBufferSize = 8192;
// The table level whose record layout a value buffer has: the null byte in front.
constexpr std::int16_t kValueLevel = 6;
// The platform's day number of 1899-12-30, the day 0 of a date-time.
constexpr std::int32_t kDateDelta = 693594;

String guidText(const TGUID& G) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3, G.D4[0],
                G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
  return rtl::ansiToString(text);
}

// The engine type a value buffer holding a value of column type ColumnType is read with: the
// evaluation writes a text as a string of at least 256 characters (a 16-bit length), so the
// widest string type reads every one of them.
const ::TVuvDataType* bufferType(std::int16_t ColumnType) {
  switch (ColumnType) {
    case ctString:
      return ::TVuvDataType::GetStringType(ctString, true, TVuvStringType::MaxAnsiLength, String(), kValueLevel);
    case ctWideString:
      return ::TVuvDataType::GetStringType(ctWideString, true, TVuvStringType::MaxWideLength, String(), kValueLevel);
    default:
      return ::TVuvDataType::GetDataType(ColumnType, true, kValueLevel);
  }
}

// The variant of the value in Buffer, written by the evaluation as column type ColumnType.
Variant decodeValue(std::int16_t ColumnType, void* Buffer) {
  const ::TVuvDataType* type = bufferType(ColumnType);
  if (type == nullptr) return Variant();
  TVuvDataValue value;
  ::TVuvDataType::InitValue(value);
  type->SetReference(value, Buffer);
  if (type->IsNull(value)) return Variant::Null();
  switch (ColumnType) {
    case ctChar:
    case ctString:
      // 8-bit texts are in the system ANSI code page.
      return Variant(rtl::ansiToString(type->GetAnsiString(value)));
    case ctWideString:
      return Variant(type->GetWideString(value));
    case ctSmallInt:
      return Variant::OfInteger(type->GetInteger(value), varSmallint);
    case ctByte:
      return Variant::OfInteger(type->GetInteger(value), varByte);
    case ctBoolean:
      return Variant(type->GetInteger(value) != 0);
    case ctInteger:
    case ctRecordId:
      return Variant::OfInteger(type->GetInteger(value), varInteger);
    case ctBigInt:
      return Variant(static_cast<std::int64_t>(type->GetInteger(value)));
    case ctFloat:
      return Variant(type->GetDouble(value));
    case ctDate: {
      const std::int32_t packed = type->GetDate(value);
      if (packed <= 0) return Variant::Null();
      return Variant::OfDate(EngineDaysToSysDays(PackedDateToDays(packed)) - kDateDelta);
    }
    case ctTime:
      // A time of day as a date-time of day 0.
      return Variant::OfDate(static_cast<double>(type->GetTime(value)) / static_cast<double>(TicksPerDay));
    case ctTimeStamp:
      return Variant::OfDate(VuvTimeStampToDateTime(type->GetTimeStamp(value)));
    case ctGuid:
      return Variant(guidText(type->GetGuid(value)));
    default:
      return Variant();
  }
}

// The next item of a comma-separated list of expressions from Pos on; Pos moves past the
// comma that ends it, and More tells whether there was one. Commas inside single or double
// quotes belong to the item.
String NextExpression(const String& Text, std::size_t& Pos, bool& More) {
  const std::size_t start = Pos;
  char16_t quote = 0;
  for (; Pos < Text.size(); ++Pos) {
    const char16_t c = Text[Pos];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == u',') {
      break;
    }
  }
  String item = Text.substr(start, Pos - start);
  More = Pos < Text.size();
  if (More) ++Pos;
  return item;
}

}  // namespace

std::vector<String> SplitExpressions(const String& Text) {
  std::vector<String> items;
  if (Text.empty()) return items;
  std::size_t pos = 0;
  bool more = true;
  while (more) items.push_back(NextExpression(Text, pos, more));
  return items;
}

Variant CalcExpressionValue(std::int16_t Session, const std::vector<std::int16_t>& Tables, std::int32_t ContextClassId,
                            const String& Expression) {
  if (ContextClassId > 0) VuvSessSetContextClass(Session, ContextClassId);
  std::uint8_t tokens[kExpressionTokensSize];
  const std::int16_t type = VuvSessTokenize(Session, ContextClassId, Tables, tokens, Expression.c_str(),
                                            kExpressionTokensSize);
  if (type < 0) RaiseExpressionError(Session, Expression, type);
  std::vector<std::uint8_t> value(kValueBufferSize);
  const std::int16_t resultType = VuvSessEvaluateExpression(Session, ContextClassId, Tables, type, tokens,
                                                            kExpressionTokensSize, value.data(), kValueBufferSize);
  if (resultType < 0) RaiseExpressionError(Session, Expression, resultType);
  return decodeValue(resultType, value.data());
}

Variant TVuvDataSet::CalcExpression(const String& Expression) {
  CheckActive();
  // The handle's cursor stands on the record the expression is calculated for.
  if (State() == dsBrowse && !IsEmpty()) InternalSetToRecord(ActiveBuffer());
  return CalcExpressionValue(SessionHdl(), {FTableHdl}, 0, Expression);
}

void TVuvDataSet::forgetCompiledCondition() {
  FCompiledCondition.Text.clear();
  FCompiledCondition.Session = 0;
  FCompiledCondition.Table = 0;
  FCompiledCondition.Tokens.clear();
  FCompiledCondition.Tables.clear();
}

bool TVuvDataSet::IsConditionValid(const String& Condition) {
  CheckActive();
  static const String context = u"Evaluating condition '%s'";
  CompiledCondition& compiled = FCompiledCondition;
  // The same condition asked again on the same handle reuses its code: compiling depends
  // only on the text and the table the handle has open.
  if (compiled.Tokens.empty() || compiled.Table != FTableHdl || compiled.Session != SessionHdl() ||
      compiled.Text != Condition) {
    forgetCompiledCondition();
    std::vector<std::uint8_t> tokens(kConditionTokensSize);
    const std::int16_t r =
        VuvSessTokenizeSelection(SessionHdl(), {FTableHdl}, 0, tokens.data(), Condition.c_str(), kConditionTokensSize);
    if (r != 0) RaiseEngineErrorFmt(SessionHdl(), context, {Condition}, flat::errInvalidSearchCondition);
    compiled.Tokens = std::move(tokens);
    compiled.Text = Condition;
    compiled.Session = SessionHdl();
    compiled.Table = FTableHdl;
    compiled.Tables = {FTableHdl};
  }
  if (State() == dsBrowse && !IsEmpty()) InternalSetToRecord(ActiveBuffer());
  const std::int16_t answer =
      VuvSessEvaluateSelection(SessionHdl(), 0, compiled.Tables, compiled.Tokens.data(), kConditionTokensSize);
  if (answer < 0) RaiseEngineErrorFmt(SessionHdl(), context, {Condition}, flat::errInvalidSearchCondition);
  return answer == 0;
}

std::int32_t TVuvDataSet::Replace(const String& Filter, const String& Fields, const String& Expressions) {
  CheckActive();
  TStringList fields;
  fields.SetCommaText(Fields);
  const std::vector<String> expressions = SplitExpressions(Expressions);
  if (static_cast<std::size_t>(fields.Count()) != expressions.size())
    DatabaseError(u"Number of fields differs from number of expressions");
  String assignments;
  for (std::size_t i = 0; i < expressions.size(); ++i)
    assignments += fields.Get(static_cast<int>(i)) + u":=" + expressions[i] + u";";

  struct Finish {
    TVuvDataSet* DataSet;
    ~Finish() {
      SetProgressDataSet(nullptr);
      // The buffers show the values the replacement wrote.
      try {
        DataSet->Resync(TResyncMode());
      } catch (...) {
      }
    }
  };
  std::int32_t changed = 0;
  {
    Finish finish{this};
    CheckEngineResult(VuvTableCheckReplacement(FTableHdl, assignments.c_str()), SessionHdl(),
                      u"Checking replacement expression %s", {assignments});
    std::uint8_t tokens[kConditionTokensSize];
    CheckEngineResult(VuvSessTokenizeSelection(SessionHdl(), {FTableHdl}, 0, tokens, Filter.c_str(),
                                               kConditionTokensSize),
                      SessionHdl(), u"Checking filter expression %s", {Filter});
    SetProgressDataSet(this);
    changed = VuvTableReplace(FTableHdl, Filter.c_str(), assignments.c_str(), ThreadProgressCallback, false);
    CheckEngineResult(changed, SessionHdl(), u"Replacing %s", {assignments});
  }
  return changed;
}

}  // namespace client
