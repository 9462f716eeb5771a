/*
 * Pins down which names count as identifiers, and what the calculation, condition and template
 * factories do when no query layer is present. In that state calculations and conditions can still
 * be built and inspected, but preparing or evaluating them throws. The last test uses the
 * expression classes from testexpr instead: they look up columns by relation number in Prepare,
 * then work directly on record bytes.
 */
#include "engine/storage/VuvQueryServices.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "tests/engine/storage/TestExpressions.h"

// A name starts with a letter, though not with ß, and may continue with digits, underscore or
// hyphen. The length limit is inclusive: 40 characters pass and 41 fail.
TEST(VuvQueryServices, IsValidIdentifier) {
  struct Case {
    String text;
    bool valid;
  } cases[] = {
      {u"Name", true},          {u"a", true},           {u"Ügyfél_2", false},  // 'é' is not allowed
      {u"Ügyfel_2", true},      {u"x-y", true},         {u"Straße", true},
      {u"2abc", false},         {u"_a", false},         {u"", false},
      {String(40, u'a'), true}, {String(41, u'a'), false}, {u"a b", false},
      {u"ßa", false},           {u"äÖü", true},          {u"a$", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TTPlScanner::IsValidIdentifier(c.text), c.valid) << rtl::toUtf8(c.text);
}

TEST(VuvQueryServices, WithoutQueryLayerExpressionsSayCalculationsAreNotAvailable) {
  auto calc = storage::createSqlCalculation(u"a+b", nullptr, nullptr);
  EXPECT_EQ(calc->Kind(), tesVudavIRA);
  EXPECT_EQ(calc->Source(), u"a+b");
  auto tplCalc = storage::createTplCalculation(u"a+b", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(tplCalc->Kind(), tesRezivUZ);
  EXPECT_TRUE(tplCalc->IsSame(tplCalc->Clone().get()));
  EXPECT_FALSE(tplCalc->IsSame(calc.get()));
  // A plain EXPECT_THROW would not reach the code and message, so the exception is caught by hand;
  // FAIL() covers the case where Prepare returns normally.
  try {
    calc->Prepare(1, 0);
    FAIL();
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 187);
    EXPECT_EQ(e.Message(), u"This feature is not supported: calculations are not available");
  }
  auto cond = storage::createSqlCondition(u"a > 1", nullptr, nullptr);
  EXPECT_EQ(cond->Syntax(), tesVudavIRA);
  EXPECT_THROW(cond->Prepare(TVuvRltnIdxSet{}, 1, 0), EVuvEngine);
  EXPECT_THROW(cond->Evaluate(), EVuvEngine);
  // The index search does not throw like Prepare and Evaluate; it answers -1, so a caller can ask
  // before anything is prepared.
  EXPECT_EQ(cond->FindBestIndexAndBounds(1, nullptr, nullptr), -1);
  EXPECT_EQ(storage::createTplCondition(u"x", nullptr, nullptr, nullptr, nullptr)->Syntax(), tesRezivUZ);
  EXPECT_THROW(TTPlScanner::Create(), EVuvEngine);
  EXPECT_THROW(storage::createTplProgram(), EVuvEngine);
  EXPECT_THROW(storage::createTplContext(nullptr, nullptr), EVuvEngine);
  EXPECT_THROW(storage::createTplDbEnvironment(nullptr, nullptr), EVuvEngine);
  EXPECT_EQ(GetBuiltInLibrary(), nullptr);
}

TEST(VuvQueryServices, TestFactoryCopiesAColumnAndComparesWithALiteral) {
  TVuvColumnDefs defs;
  defs.Add(u"Qty", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
  defs.Add(u"Town", TVuvDataType::GetStringType(ctString, true, 20, u"", 6), coNullable);
  // Only relation 3 has columns. The lambda holds defs by reference, so defs must outlive the
  // calculation and conditions below.
  testexpr::ColumnsOf columns = [&](TVuvRltnIdx r) { return r == 3 ? &defs : nullptr; };
  std::vector<uint8_t> rec(static_cast<size_t>(defs.RecordSize()));
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  // The value is bound to the column's bytes first, so the following set call writes straight into
  // rec.
  defs[0]->DataType->SetReference(v, rec.data() + defs[0]->Position);
  defs[0]->DataType->SetInteger(v, 7);
  TVuvDataType::InitValue(v);
  defs[1]->DataType->SetReference(v, rec.data() + defs[1]->Position);
  defs[1]->DataType->SetWideString(v, String(u"Pécs"));

  testexpr::CopyColumnCalculation calc(tesVudavIRA, u"Town", columns);
  calc.Prepare(3, 0);
  EXPECT_EQ(calc.ResultType(), defs[1]->DataType);
  std::vector<uint8_t> key(static_cast<size_t>(defs[1]->Size));
  TVuvDataValue k;
  TVuvDataType::InitValue(k);
  calc.ResultType()->SetReference(k, key.data());
  calc.Calculate(3, rec.data(), k);
  // Town is the last column, so its bytes run to the end of the record. Both buffers start zeroed,
  // so the unused tail of the string matches as well.
  EXPECT_EQ(std::vector<uint8_t>(rec.begin() + defs[1]->Position, rec.end()), key);
  EXPECT_THROW(testexpr::CopyColumnCalculation(tesVudavIRA, u"Nope", columns).Prepare(3, 0), EVuvEngine);

  struct Case {
    const char16_t* source;
    bool result;
  } cases[] = {{u"Qty = 7", true},  {u"Qty <> 7", false}, {u"Qty >= 8", false},
               {u"Qty < 8", true},   {u"Town = 'PÉCS'", true}, {u"Town > 'Zala'", false}};
  for (const auto& c : cases) {
    testexpr::CompareColumnCondition cond(tesVudavIRA, c.source, columns);
    cond.Prepare(TVuvRltnIdxSet{}, 3, 0);
    EXPECT_EQ(cond.Evaluate(3, rec.data()), c.result) << rtl::toUtf8(c.source);
  }
}
