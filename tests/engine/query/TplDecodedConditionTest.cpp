// Procedural conditions run from their decoded form and by the interpreter's general path
// give the same answer (or the same error) on every record: random conditions over integer,
// float, 8-bit and wide text and Boolean columns with nulls, overflow and division among
// them. A condition keeps its decoded form only as long as its preparation holds. Text
// functions over text columns (which read the stored characters) answer likewise.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/query/TplDatabase.h"
#include "engine/query/TplDecodedCondition.h"
#include "engine/query/TplInterpreter.h"
#include "engine/tables/VuvBaseTable.h"
#include "tests/engine/query/SqlConditionFixture.h"
#include "tests/engine/query/TplAsm.h"

using namespace sqlcondtest;

namespace {

class DecodedConditions : public SqlConditionFixture {
 protected:
  void SetUp() override {
    SqlConditionFixture::SetUp();
    idx_ = makeTable();
  }

  // What a condition answers on the record: "true", "false" or "error <code>".
  // Record is one of Idx's (0: the table of the fixture).
  std::string answer(TVuvCondition& C, const std::uint8_t* Record, TVuvRltnIdx Idx = 0) {
    try {
      return C.Evaluate(Idx != 0 ? Idx : idx_, Record) ? "true" : "false";
    } catch (const EVuvEngine& E) {
      return "error " + std::to_string(E.Code());
    } catch (const Exception& E) {
      return "exception " + u8(E.Message());
    }
  }

  TVuvRltnIdx idx_ = 0;
};

// Random condition texts over the table's columns.
class ConditionGenerator {
 public:
  explicit ConditionGenerator(unsigned Seed) : rng_(Seed) {}

  String condition(int Depth = 0) {
    const int pick = Depth > 2 ? 0 : roll(10);
    if (pick <= 4) return relation();
    if (pick == 5) return u"not (" + condition(Depth + 1) + u")";
    if (pick == 6) return u"(" + condition(Depth + 1) + u")";
    return condition(Depth + 1) + (pick <= 8 ? u" and " : u" or ") + condition(Depth + 1);
  }

 private:
  int roll(int N) { return std::uniform_int_distribution<int>(0, N - 1)(rng_); }
  String comparison() {
    static const char16_t* const ops[] = {u" = ", u" <> ", u" < ", u" <= ", u" > ", u" >= "};
    return ops[roll(6)];
  }
  String integer(int Depth = 0) {
    const int pick = Depth > 2 ? roll(5) : roll(9);
    switch (pick) {
      case 0: return u"A";
      case 1: return u"B";
      case 2: return u"CTIP";
      case 3: return IntToStr(roll(30) - 8);
      case 4: return u"Azon";
      case 5: return integer(Depth + 1) + u" + " + integer(Depth + 1);
      case 6: return integer(Depth + 1) + u" - " + integer(Depth + 1);
      case 7: return u"(" + integer(Depth + 1) + u") * " + integer(Depth + 1);
      default: {
        // Rarely: overflow or division, which only the general path calculates.
        const int rare = roll(4);
        if (rare == 0) return integer(Depth + 1) + u" * 4000000000 * 4000000000";
        if (rare == 1) return integer(Depth + 1) + u" / " + integer(Depth + 1);
        return integer(Depth + 1) + u" * 3";
      }
    }
  }
  String relation() {
    switch (roll(8)) {
      case 0:
      case 1:
      case 2: return integer() + comparison() + integer();
      case 3: {
        static const char16_t* const texts[] = {u"'alma'", u"'Alma'", u"''", u"'körte'", u"'x'", u"'őz'", u"'OZ'"};
        static const char16_t* const columns[] = {u"NEV", u"TIP", u"W"};
        return String(columns[roll(3)]) + comparison() + texts[roll(7)];
      }
      case 4: {
        static const char16_t* const pairs[] = {u"NEV", u"TIP", u"W"};
        return String(pairs[roll(3)]) + comparison() + pairs[roll(3)];
      }
      case 5: return u"F" + comparison() + (roll(2) == 0 ? u"1.5" : u"A");
      case 6: return u"A" + comparison() + u"2.5";
      default: return u"OK" + comparison() + (roll(2) == 0 ? u"(A > 3)" : u"(B = 1)");
    }
  }

  std::mt19937 rng_;
};

TEST_F(DecodedConditions, AnswerAsTheGeneralPathOnEveryRecord) {
  std::mt19937 rng(20261213);
  auto maybe = [&](const std::u16string& Text) { return rng() % 5 == 0 ? std::u16string() : Text; };
  static const char16_t* const names[] = {u"alma", u"Alma", u"", u"körte", u"x", u"ALMA", u"őz", u"oz"};
  for (int i = 0; i < 30; ++i) {
    Row row{{u"A", maybe(IntToStr(static_cast<int>(rng() % 25) - 5))},
            {u"B", maybe(IntToStr(static_cast<int>(rng() % 25) - 5))},
            {u"CTIP", maybe(IntToStr(static_cast<int>(rng() % 10)))},
            {u"F", maybe(IntToStr(static_cast<int>(rng() % 7)) + u".5")},
            {u"NEV", maybe(names[rng() % 8])},
            {u"TIP", maybe(names[rng() % 8])},
            {u"W", maybe(names[rng() % 8])},
            {u"OK", maybe(rng() % 2 == 0 ? u"true" : u"false")}};
    add(idx_, row);
  }
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  TVuvAccessor* a = accessor(idx_);
  ConditionGenerator generator(7);
  int compared = 0, conditions = 0;
  const std::int64_t decodedBefore = interpreter->DecodedEvaluations();
  for (int c = 0; c < 250; ++c) {
    const String text = generator.condition();
    std::unique_ptr<TVuvCondition> condition = services()->CreateCondition(u"@" + text, 6);
    try {
      prepareFor(*condition, idx_);
    } catch (const EVuvEngine&) {
      continue;  // a text the generator made that does not compile (mixed types)
    }
    ++conditions;
    ASSERT_EQ(relation(idx_)->BeginRead(true), 0);
    for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
      interpreter->SetDecodedRuns(false);
      const std::string general = answer(*condition, a->RecordPtrExc());
      interpreter->SetDecodedRuns(true);
      const std::string decoded = answer(*condition, a->RecordPtrExc());
      ASSERT_EQ(decoded, general) << u8(text) << " on record " << a->RecordNo();
      ++compared;
    }
    relation(idx_)->EndRead();
  }
  EXPECT_GT(conditions, 150);
  EXPECT_GT(compared, 150 * 30);
  // Most of them were answered by the decoded form.
  EXPECT_GT(interpreter->DecodedEvaluations() - decodedBefore, compared / 2);
}

TEST_F(DecodedConditions, TextEqualityDecidedByTheBytesAnswersAsTheCollation) {
  // = and <> of an 8-bit text column with text literals, among them literals whose every
  // character only plain characters equal ('x', 'I-3', '') and literals that accented
  // characters, a sharp s or other cases equal; the column holds those variants.
  static const char16_t* const texts[] = {u"x",      u"X",       u"xx",     u"",       u"I-3",   u"i-3",
                                          u"\u00cd-3", u"\u00ec-3", u"I-33",   u"I-",     u"ss",    u"SS",
                                          u"\u00df",  u"s",       u"a\u00dfb", u"assb",   u"Alma",  u"\u00c1lma",
                                          u"z\u00f5",  u"Z\u00d5",  u"x\u00ff",  u"1-9",    u"y1"};
  for (const char16_t* t : texts) add(idx_, {{u"NEV", t}});
  add(idx_, {{u"A", u"1"}});  // NEV null
  static const char16_t* const literals[] = {u"x", u"X", u"I-3", u"i-3", u"", u"ss", u"s", u"assb", u"alma",
                                             u"1-9", u"y1", u"x\u00ff", u"\u00cd-3"};
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  TVuvAccessor* a = accessor(idx_);
  int equal = 0, compared = 0;
  for (const char16_t* literal : literals) {
    for (const char16_t* op : {u" = ", u" <> "}) {
      const String text = u"NEV" + String(op) + u"'" + literal + u"'";
      std::unique_ptr<TVuvCondition> condition = services()->CreateCondition(u"@" + text, 6);
      prepareFor(*condition, idx_);
      ASSERT_EQ(relation(idx_)->BeginRead(true), 0);
      for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
        interpreter->SetDecodedRuns(false);
        const std::string general = answer(*condition, a->RecordPtrExc());
        interpreter->SetDecodedRuns(true);
        const std::int64_t decodedBefore = interpreter->DecodedEvaluations();
        const std::string decoded = answer(*condition, a->RecordPtrExc());
        ASSERT_EQ(decoded, general) << u8(text) << " on record " << a->RecordNo();
        EXPECT_EQ(interpreter->DecodedEvaluations(), decodedBefore + 1) << u8(text);
        equal += op[1] == u'=' && general == "true";
        ++compared;
      }
      relation(idx_)->EndRead();
    }
  }
  EXPECT_EQ(compared, 13 * 2 * 24);
  // Texts equal to their literal in other bytes were met (cases, accents, the sharp s).
  EXPECT_GT(equal, 13);
}

TEST_F(DecodedConditions, TextFunctionsOfColumnsAnswerAsWithCopiesOfTheirValues) {
  // Length, Upper and Lower read a text column's stored characters, and Upper, Lower and
  // RightStr make their result in a copy of their argument's own: the values are those a
  // run with a step limit gives (every column copied, every result new), ASCII upper case
  // matches an independent mapping, and the records stay as they were.
  // A table of the default collation (the procedural functions take texts of it).
  {
    TVuvBaseTable t(services());
    t.SetFileName(u"Szoveg.tdbt");
    t.SetLevel(6);
    constexpr std::uint16_t kNullable = 0x20;
    ASSERT_EQ(t.AddColumn(u"A", 16, 0, kNullable, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"NEV", 1, 30, kNullable, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"W", 18, 30, kNullable, u"", u""), 0);
    ASSERT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0);
    t.Close();
  }
  const TVuvRltnIdx idx = catalog()->OpenTable(u"Szoveg", u"", 15, true, false, false);
  ASSERT_GT(idx, 0);
  static const char16_t* const names[] = {u"alma7x", u"Korte12Yz", u"", u"\u00e1rv\u00edzt\u0171r\u0151", u"Q"};
  for (const char16_t* n : names) add(idx, {{u"NEV", n}, {u"W", n}});
  add(idx, {{u"A", u"1"}});  // nulls
  static const char16_t* const sources[] = {u"Length(NEV)",          u"Upper(NEV)",           u"Lower(W)",
                                            u"Length(W) + Length(NEV)", u"RightStr(Upper(NEV), 3)", u"RightStr(NEV, 2)",
                                            u"Upper(W)",             u"RightStr(Lower(Upper(NEV)), 20)"};
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  TVuvRelation* r = relation(idx);
  TVuvAccessor* a = accessor(idx);
  auto text = [](const TVuvDataType* T, const TVuvDataValue& V) {
    if (T->IsNull(V)) return std::string("null");
    String s;
    T->ConvertToString(V, s);
    return u8(s);
  };
  int upperChecked = 0;
  for (const char16_t* source : sources) {
    std::unique_ptr<TVuvCalculation> calc = services()->CreateCalculation(u"@" + String(source), 6);
    try {
      calc->Prepare(idx, 0);
    } catch (const Exception& E) {
      ADD_FAILURE() << u8(source) << ": " << u8(E.Message());
      continue;
    }
    const TVuvDataType* type = calc->ResultType();
    ASSERT_NE(type, nullptr) << u8(source);
    ASSERT_EQ(r->BeginRead(true), 0);
    for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
      const std::vector<std::uint8_t> before(a->RecordPtrExc(), a->RecordPtrExc() + r->RecordSize());
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      calc->Calculate(idx, a->RecordPtrExc(), v);
      const std::string read = text(type, v);
      interpreter->SetStepLimit(1000000);
      calc->Calculate(idx, a->RecordPtrExc(), v);
      interpreter->SetStepLimit(0);
      EXPECT_EQ(read, text(type, v)) << u8(source) << " on record " << a->RecordNo();
      type->DoneValue(v);
      EXPECT_EQ(std::vector<std::uint8_t>(a->RecordPtrExc(), a->RecordPtrExc() + r->RecordSize()), before)
          << u8(source);
      if (String(source) == u"Upper(NEV)" && read != "null") {
        std::string stored = read;
        const TVuvDataType* nevType = r->GetColumnDef(2)->DataType;
        TVuvDataValue n;
        TVuvDataType::InitValue(n);
        ASSERT_EQ(a->GetValue(2, n, nevType), 0);
        std::string plain = text(nevType, n);
        nevType->DoneValue(n);
        bool ascii = true;
        for (char& c : plain) {
          ascii = ascii && static_cast<unsigned char>(c) < 128;
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (ascii) {
          EXPECT_EQ(stored, plain);
          ++upperChecked;
        }
      }
    }
    r->EndRead();
  }
  EXPECT_GE(upperChecked, 3);
}

TEST_F(DecodedConditions, APreparedAgainConditionReadsTheTableItWasPreparedFor) {
  // The same text over two tables whose records answer differently: a decoded form kept from
  // the first preparation would read the first table's columns after the second.
  const TVuvRltnIdx other = makeTable({}, u"Masik");
  add(idx_, {{u"A", u"1"}, {u"NEV", u"alma"}, {u"W", u"alma"}});
  add(other, {{u"A", u"9"}, {u"NEV", u"k\u00f6rte"}, {u"W", u"k\u00f6rte"}});
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  std::unique_ptr<TVuvCondition> condition =
      services()->CreateCondition(u"@A > 5 and NEV <> 'alma' and W = 'k\u00f6rte'", 6);
  struct Step {
    TVuvRltnIdx PreparedFor;
    bool Expected;
  };
  const Step steps[] = {{idx_, false}, {other, true}, {idx_, false}};
  for (const Step& step : steps) {
    prepareFor(*condition, step.PreparedFor);
    ASSERT_EQ(relation(step.PreparedFor)->BeginRead(true), 0);
    TVuvAccessor* a = accessor(step.PreparedFor);
    ASSERT_EQ(a->First(), 0);
    const std::int64_t decodedBefore = interpreter->DecodedEvaluations();
    EXPECT_EQ(answer(*condition, a->RecordPtrExc(), step.PreparedFor), step.Expected ? "true" : "false");
    EXPECT_EQ(interpreter->DecodedEvaluations(), decodedBefore + 1);
    interpreter->SetDecodedRuns(false);
    EXPECT_EQ(answer(*condition, a->RecordPtrExc(), step.PreparedFor), step.Expected ? "true" : "false");
    interpreter->SetDecodedRuns(true);
    relation(step.PreparedFor)->EndRead();
  }
}

TEST_F(DecodedConditions, TheBoundFormAnswersAsTheGeneralPath) {
  // Conditions of integers, Booleans and 8-bit texts compared with literals are bound to
  // their column types; on records with nulls and values that overflow, whatever the
  // decoded condition decides (bound or not) is the general path's answer.
  const Row rows[] = {
      {{u"A", u"3"}, {u"B", u"1"}, {u"CTIP", u"2"}, {u"NEV", u"x"}, {u"TIP", u"alma"}},
      {{u"A", u"30"}, {u"B", u"-4"}, {u"CTIP", u"4"}, {u"NEV", u"y1"}, {u"TIP", u"Alma"}},
      {{u"A", u""}, {u"B", u"7"}, {u"CTIP", u"4"}, {u"NEV", u""}, {u"TIP", u"\u00c1lma"}},
      {{u"A", u"5"}, {u"B", u""}, {u"CTIP", u""}, {u"NEV", u"X"}, {u"TIP", u""}},
      {{u"A", u"2147483647"}, {u"B", u"-2147483647"}, {u"CTIP", u"3"}, {u"NEV", u"y2"}, {u"TIP", u"k\u00f6rte"}},
      {{u"A", u"-6"}, {u"B", u"-6"}, {u"CTIP", u"0"}, {u"NEV", u"xx"}, {u"TIP", u"alma"}},
      {{u"A", u"0"}, {u"B", u"4"}, {u"CTIP", u"1"}},
  };
  for (const Row& row : rows) add(idx_, row);
  struct Case {
    const char16_t* Text;
    bool Bound;
  };
  const Case cases[] = {
      {u"A * 2 + B > 10 and NEV <> 'x'", true},
      {u"A - B < 3 or CTIP = 2", true},
      {u"not (A = B) and (TIP = 'alma' or NEV = '')", true},
      {u"A > 0 and TIP = 'k\u00f6rte'", false},  // a literal the bytes do not decide
      {u"not (A = B) and (NEV = 'y1' or NEV = '')", true},
      {u"A * 4000000000 * 4000000000 > 1 or B = 1", true},  // overflow: the decoded form decides
      {u"A + 1 >= B - 2 and not (CTIP <> 4)", true},
      {u"(A > 3) = (B > 3) or (A > 3) <> (CTIP < 2)", true},
      {u"A * CTIP <= 12 or B * B > 20", true},
      {u"A * A * A * A > 1000000000000000000", true},
      {u"F > 1.5 or A = 3", false},  // a float is not bound
      // a column compared with a literal: the bound form's shortest code
      {u"A > 3", true},
      {u"B <> -4", true},
      {u"CTIP <= 2", true},
  };
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  TVuvAccessor* a = accessor(idx_);
  int boundCases = 0;
  for (const Case& c : cases) {
    std::unique_ptr<TVuvCondition> condition = services()->CreateCondition(u"@" + String(c.Text), 6);
    prepareFor(*condition, idx_);
    const auto* tpl = dynamic_cast<TVuvTplCondition*>(condition.get());
    ASSERT_NE(tpl, nullptr);
    query::TplDecodedCondition decoded;
    ASSERT_TRUE(decoded.Decode(tpl->Tokens())) << u8(c.Text);
    ASSERT_EQ(relation(idx_)->BeginRead(true), 0);
    int records = 0, decided = 0;
    for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
      interpreter->SetDecodedRuns(false);
      const std::string general = answer(*condition, a->RecordPtrExc());
      interpreter->SetDecodedRuns(true);
      const query::TplDecodedCondition::Outcome outcome = decoded.Evaluate(catalog()->AccessorSet());
      ++records;
      if (outcome == query::TplDecodedCondition::Outcome::Undecided) continue;
      ++decided;
      EXPECT_EQ(outcome == query::TplDecodedCondition::Outcome::True ? "true" : "false", general)
          << u8(c.Text) << " on record " << a->RecordNo();
    }
    relation(idx_)->EndRead();
    EXPECT_EQ(records, 7);
    EXPECT_EQ(decoded.Bound(), c.Bound) << u8(c.Text);
    if (c.Bound) {
      ++boundCases;
      EXPECT_GT(decoded.BoundEvaluations(), 0) << u8(c.Text);
      EXPECT_GT(decided, 0) << u8(c.Text);
    } else {
      EXPECT_EQ(decoded.BoundEvaluations(), 0) << u8(c.Text);
    }
  }
  EXPECT_EQ(boundCases, 12);
}

TEST_F(DecodedConditions, TheBoundFormCalculatesAnAssignedIntegerAsTheInterpreterDoes) {
  // The expression of a block of one integer assignment is bound as a condition is. On every
  // record the interpreter calculates the expression alone; where the decoded form gives the
  // value to store, it is the interpreter's integer of the same type. A null and an overflow
  // are left to the interpreter.
  const Row rows[] = {
      {{u"A", u"3"}, {u"B", u"1"}, {u"CTIP", u"2"}},
      {{u"A", u""}, {u"B", u"7"}, {u"CTIP", u"4"}},
      {{u"A", u"2147483647"}, {u"B", u"-2147483647"}, {u"CTIP", u""}},
      {{u"A", u"-6"}, {u"B", u""}, {u"CTIP", u"0"}},
      {{u"A", u"40000"}, {u"B", u"4"}, {u"CTIP", u"1"}},
  };
  for (const Row& row : rows) add(idx_, row);
  struct Case {
    const char16_t* Expression;
    bool Bound;
  };
  const Case cases[] = {
      {u"A * 2 + B", true},
      {u"A", true},  // a column alone: its own type, null where it is null
      {u"B - 7", true},
      {u"5", true},
      {u"A * A * A * 4000000000", true},  // overflow on some records
      {u"CTIP * (A - B)", true},
  };
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  TVuvAccessor* a = accessor(idx_);
  // The texts name the table's columns, as search and replace compiles them.
  TTplDbEnvironment* environment = session_->DbEnvironment();
  const TVuvRltnIdxSet available = environment->FAvailableRltnIdxs;
  environment->FAvailableRltnIdxs = MakeRltnIdxSet(idx_);
  for (const Case& c : cases) {
    const std::string label = u8(c.Expression);
    AnsiString block, expression;
    TVuvRltnIdxSet used{};
    session_->Compiler()->CompileBlock(0, u"A := " + String(c.Expression) + u";", session_->DbEnvironment(), nullptr,
                                       block, used);
    session_->Compiler()->CompileScalarExpression(0, c.Expression, session_->DbEnvironment(), nullptr, expression,
                                                  used);
    query::TplDecodedCondition decoded;
    EXPECT_EQ(decoded.DecodeAssignment(block), c.Bound) << label;
    ASSERT_EQ(relation(idx_)->BeginRead(true), 0);
    int decided = 0;
    for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
      // The interpreter's value: its type and integer, null, or its error.
      std::string general;
      interpreter->SetDecodedRuns(false);
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      try {
        const TVuvDataType* type = interpreter->EvaluateScalarExpression(0, expression, session_->Context(), value, nullptr);
        std::int64_t v = 0;
        if (!query::isIntegerCode(type->ColumnType())) general = "not an integer";
        else if (!query::readInteger(type, value, v)) general = "null";
        else general = std::to_string(type->ColumnType()) + ":" + std::to_string(v);
        type->DoneValue(value);
      } catch (const EVuvEngine& e) {
        general = "error " + std::to_string(e.Code());
      }
      interpreter->SetDecodedRuns(true);
      const TVuvDataType* type = nullptr;
      std::int64_t v = 0;
      if (!decoded.EvaluateInteger(catalog()->AccessorSet(), type, v)) continue;
      ++decided;
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(std::to_string(type->ColumnType()) + ":" + std::to_string(v), general)
          << label << " on record " << a->RecordNo();
    }
    relation(idx_)->EndRead();
    EXPECT_EQ(decoded.Bound(), c.Bound) << label;
    if (c.Bound) {
      EXPECT_GT(decided, 0) << label;
      EXPECT_EQ(decoded.BoundEvaluations(), decided) << label;
    } else {
      EXPECT_EQ(decided, 0) << label;
    }
  }
  environment->FAvailableRltnIdxs = available;
}

TEST_F(DecodedConditions, ABoundConditionBindsAgainToAnotherTableAtItsRelationIndex) {
  // The table the condition was bound to is closed and another opened at its relation index,
  // its columns of the same names at other places and of other widths: the bound form reads
  // them where they are now.
  add(idx_, {{u"A", u"3"}, {u"B", u"1"}, {u"NEV", u"y"}});
  std::unique_ptr<TVuvCondition> condition = services()->CreateCondition(u"@A * 2 + B > 10 and NEV <> 'x'", 6);
  prepareFor(*condition, idx_);
  const auto* tpl = dynamic_cast<TVuvTplCondition*>(condition.get());
  ASSERT_NE(tpl, nullptr);
  const AnsiString tokens = tpl->Tokens();
  query::TplDecodedCondition decoded;
  ASSERT_TRUE(decoded.Decode(tokens));
  using Outcome = query::TplDecodedCondition::Outcome;
  ASSERT_EQ(relation(idx_)->BeginRead(true), 0);
  ASSERT_EQ(accessor(idx_)->First(), 0);
  EXPECT_EQ(decoded.Evaluate(catalog()->AccessorSet()), Outcome::False);
  relation(idx_)->EndRead();
  EXPECT_TRUE(decoded.Bound());
  EXPECT_EQ(decoded.BoundEvaluations(), 1);
  condition.reset();
  ASSERT_EQ(catalog()->CloseRelation(idx_, false, true), 0);
  {
    TVuvBaseTable t(services());
    t.SetFileName(u"Masik.tdbt");
    t.SetLevel(6);
    t.SetCollationName(u"Hungarian");
    constexpr std::uint16_t kNullable = 0x20;
    ASSERT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"A", 2, 0, kNullable, u"", u""), 0);   // 16 bits
    ASSERT_EQ(t.AddColumn(u"B", 20, 0, kNullable, u"", u""), 0);  // 64 bits
    ASSERT_EQ(t.AddColumn(u"CTIP", 1, 7, kNullable, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"F", 16, 0, kNullable, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"NEV", 1, 12, kNullable, u"", u""), 0);
    ASSERT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    t.Close();
  }
  ASSERT_EQ(catalog()->OpenTable(u"Masik", u"", 15, true, false, false), idx_) << lastError();
  const Row rows[] = {{{u"A", u"3"}, {u"B", u"1"}, {u"NEV", u"y"}},     {{u"A", u"300"}, {u"B", u"-1"}, {u"NEV", u"y"}},
                      {{u"A", u"300"}, {u"B", u"-1"}, {u"NEV", u"x"}},  {{u"A", u"-2"}, {u"B", u"100000000000"}, {u"NEV", u"z"}},
                      {{u"A", u"7"}, {u"B", u"-3"}, {u"NEV", u""}},     {{u"A", u"1"}, {u"B", u"9"}, {u"CTIP", u"abc"}, {u"NEV", u"q"}}};
  for (const Row& row : rows) add(idx_, row);
  condition = services()->CreateCondition(u"@A * 2 + B > 10 and NEV <> 'x'", 6);
  prepareFor(*condition, idx_);
  tpl = dynamic_cast<TVuvTplCondition*>(condition.get());
  ASSERT_NE(tpl, nullptr);
  ASSERT_EQ(tpl->Tokens(), tokens);  // the same code reads the other table's columns
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  interpreter->SetDecodedRuns(false);
  TVuvAccessor* a = accessor(idx_);
  ASSERT_EQ(relation(idx_)->BeginRead(true), 0);
  int trues = 0, records = 0;
  for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
    const std::string general = answer(*condition, a->RecordPtrExc());
    const Outcome outcome = decoded.Evaluate(catalog()->AccessorSet());
    ASSERT_NE(outcome, Outcome::Undecided) << "record " << a->RecordNo();
    EXPECT_EQ(outcome == Outcome::True ? "true" : "false", general) << "record " << a->RecordNo();
    trues += general == "true";
    ++records;
  }
  relation(idx_)->EndRead();
  interpreter->SetDecodedRuns(true);
  EXPECT_EQ(records, 6);
  EXPECT_EQ(trues, 4);
  EXPECT_TRUE(decoded.Bound());
  EXPECT_EQ(decoded.BoundEvaluations(), 1 + 6);
}

TEST_F(DecodedConditions, CodeOutsideTheDecodedInstructionsIsLeftToTheInterpreter) {
  struct Case {
    const char16_t* Text;
    bool Decoded;
  };
  const Case cases[] = {
      {u"A * 2 + B > 100 and NEV <> 'x'", true},
      {u"not (A = 1) or B >= 2", true},
      {u"A / 2 > 1", false},  // division is not decoded
  };
  for (const Case& c : cases) {
    std::unique_ptr<TVuvCondition> condition = services()->CreateCondition(u"@" + String(c.Text), 6);
    prepareFor(*condition, idx_);
    const auto* tpl = dynamic_cast<TVuvTplCondition*>(condition.get());
    ASSERT_NE(tpl, nullptr);
    query::TplDecodedCondition decoded;
    EXPECT_EQ(decoded.Decode(tpl->Tokens()), c.Decoded) << u8(c.Text);
  }
  // Hand-made code: literals alone are decided without any table; a jump backwards, a jump
  // into the middle of an instruction and code cut short are not decoded.
  using tpltest::Asm;
  using Outcome = query::TplDecodedCondition::Outcome;
  query::TplDecodedCondition decoded;
  ASSERT_TRUE(decoded.Decode(Asm().i(3).i(2).op(query::pcGreater).j(query::pcJumpIfFalse, "end").i(1).i(1)
                                 .op(query::pcEqual).op(query::pcAnd).label("end").bytes()));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::True);
  ASSERT_TRUE(decoded.Decode(Asm().nullInt().i(2).op(query::pcUnequal).bytes()));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::True);
  ASSERT_TRUE(decoded.Decode(Asm().nullInt().bytes()));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::False);
  // A column with no accessor set to read it from: the interpreter decides.
  ASSERT_TRUE(decoded.Decode(Asm().w(query::pcColumn).w(1).w(2).i(1).op(query::pcEqual).bytes()));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::Undecided);
  const std::string backwards = Asm().label("top").i(1).j(query::pcJumpIfTrue, "top").bytes();
  EXPECT_FALSE(decoded.Decode(backwards));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::Undecided);
  std::string intoOperand = Asm().i(1).j(query::pcJumpIfTrue, "end").i(2).op(query::pcAnd).label("end").bytes();
  const std::int32_t inside = 3;  // into the literal that follows the jump
  std::memcpy(intoOperand.data() + 15, &inside, 4);
  EXPECT_FALSE(decoded.Decode(intoOperand));
  const std::string whole = Asm().i(1).i(2).op(query::pcLess).bytes();
  EXPECT_FALSE(decoded.Decode(whole.substr(0, whole.size() - 3)));
  EXPECT_TRUE(decoded.Decode(whole));
  // A literal right before an operation is joined to it: a jump to the literal still pushes
  // it, and a jump to the operation itself keeps the two apart (the path that jumps there
  // has not pushed it).
  const auto viaJump = [](int Condition) {
    return Asm().i(3).i(Condition).j(query::pcJumpIfFalsePop, "lit").i(5).op(query::pcSubtract).label("lit").i(2)
        .op(query::pcGreater).bytes();
  };
  ASSERT_TRUE(decoded.Decode(viaJump(0)));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::True);  // 3 > 2
  ASSERT_TRUE(decoded.Decode(viaJump(1)));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::False);  // 3 - 5 > 2
  ASSERT_TRUE(decoded.Decode(Asm().i(3).i(4).i(0).j(query::pcJumpIfFalsePop, "op").i(1).label("op")
                                 .op(query::pcGreater).bytes()));
  EXPECT_EQ(decoded.Evaluate(nullptr), Outcome::False);  // 3 > 4; joined, 4 > 1 would leave two values
  // More values at once than the decoded form keeps.
  Asm deep;
  for (int i = 0; i < 40; ++i) deep.i(i);
  for (int i = 0; i < 39; ++i) deep.op(query::pcAdd);
  EXPECT_FALSE(decoded.Decode(deep.bytes()));
}

}  // namespace

TEST_F(DecodedConditions, AColumnWithALiteralTakenOnceAnswersAsTheConditionOnEveryRecord) {
  // A comparison of an integer column with a literal, taken from the bound form once, judges
  // each record's stored bytes as the condition itself judges the record: nulls, zero, the
  // ends of the column's range, and each comparison. Other shapes are not taken.
  for (const char16_t* a : {u"0", u"7", u"-7", u"6", u"8", u"2147483647", u"-2147483648"}) add(idx_, {{u"A", a}});
  add(idx_, {{u"B", u"1"}});  // A null
  TVuvRelation* r = relation(idx_);
  TVuvAccessor* reader = accessor(idx_);
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  int judged = 0;
  for (const char16_t* op : {u"=", u"<>", u"<", u"<=", u">", u">="}) {
    for (const char16_t* literal : {u"7", u"-7", u"0"}) {
      const String text = u"A " + String(op) + u" " + literal;
      std::unique_ptr<TVuvCondition> condition = services()->CreateCondition(u"@" + text, 6);
      prepareFor(*condition, idx_);
      auto* procedural = dynamic_cast<TVuvTplCondition*>(condition.get());
      ASSERT_NE(procedural, nullptr);
      query::TplDecodedCondition* decoded = procedural->DecodedForm();
      ASSERT_NE(decoded, nullptr) << u8(text);
      query::TplColumnWithLiteral taken;
      ASSERT_TRUE(decoded->BoundColumnWithLiteral(procedural->Context()->AccessorSet(), taken)) << u8(text);
      ASSERT_EQ(r->BeginRead(true), 0);
      for (std::int16_t s = reader->First(); s == 0; s = reader->Next()) {
        const std::uint8_t* record = reader->RecordPtrExc();
        // The interpreter's answer (the general path).
        interpreter->SetDecodedRuns(false);
        const std::string expected = answer(*condition, record);
        interpreter->SetDecodedRuns(true);
        EXPECT_EQ(taken.Holds(record) ? "true" : "false", expected) << u8(text) << " on record " << reader->RecordNo();
        ++judged;
      }
      r->EndRead();
    }
  }
  EXPECT_EQ(judged, 6 * 3 * 8);
  for (const char16_t* other : {u"A + 1 > 7", u"A > 7 and B < 2", u"A > B"}) {
    std::unique_ptr<TVuvCondition> condition = services()->CreateCondition(u"@" + String(other), 6);
    prepareFor(*condition, idx_);
    auto* procedural = dynamic_cast<TVuvTplCondition*>(condition.get());
    ASSERT_NE(procedural, nullptr);
    query::TplDecodedCondition* decoded = procedural->DecodedForm();
    query::TplColumnWithLiteral taken;
    EXPECT_FALSE(decoded != nullptr && decoded->BoundColumnWithLiteral(procedural->Context()->AccessorSet(), taken))
        << u8(other);
  }
}
