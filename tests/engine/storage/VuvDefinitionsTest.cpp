/*
 * Checks the column, sort, index-key, enumeration and key definitions against fixed sizes, texts
 * and byte layouts. Small helpers build string types and sort definitions, and a stub calculation
 * stands in wherever a definition is computed from an expression, so no expression is ever
 * evaluated. The tests share no objects; each builds its definitions, puts them through a
 * calculation, a clone or a save and load, and compares the outcome with literal values. Many of
 * those literals describe stored bytes, so a change that alters them also alters how existing data
 * is read.
 */
#include "engine/storage/VuvDefinitions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/VuvBlockPool.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {

// A minimal calculation of the procedural or SQL syntax: only its source and kind matter here.
class SourceCalc : public TVuvCalculation {
 public:
  SourceCalc(const String& Source, TVuvExpressionSyntax Kind) : TVuvCalculation(Source), FKind(Kind) {}
  TVuvExpressionSyntax Kind() const override { return FKind; }
  // Builds a separate object from the stored source and kind, which lets a test tell a deep copy
  // (different pointer, same source) from a shared one.
  std::unique_ptr<TVuvCalculation> Clone() const override { return std::make_unique<SourceCalc>(FSource, FKind); }
  void Prepare(TVuvRltnIdx, TVuvPrepareOptions) override {}
  void Unprepare() override {}
  bool IsSame(const TVuvCalculation* Other) const override {
    // Two calculations are the same when kind and source text both match; Other is dereferenced
    // unchecked, so it must not be null.
    return Other->Kind() == FKind && Other->Source() == FSource;
  }
  // Both overloads leave the value untouched, since the definitions under test only look at the
  // source and kind.
  void Calculate(TVuvDataValue&) override {}
  void Calculate(TVuvRltnIdx, const std::uint8_t*, TVuvDataValue&) override {}

 private:
  TVuvExpressionSyntax FKind;
};

const TVuvDataType* str(int16_t ct, bool nullable, int32_t len, int16_t level = 6) {
  // The last argument is the level that decides format details in several tests, such as the @
  // prefix and the place of the assigned byte. It is unrelated to the levels of a sort definition.
  return TVuvDataType::GetStringType(ct, nullable, len, u"", level);
}

TVuvSortLevel lvl(int16_t col, bool desc, int16_t size = 4, uint8_t type = ctInteger) {
  return TVuvSortLevel{type, col, size, desc};
}

std::unique_ptr<TVuvSortDef> sortDef(std::initializer_list<TVuvSortLevel> levels, bool unique = false) {
  auto d = std::make_unique<TVuvSortDef>(u"idx");
  // Items does not maintain LevelCount, so each level is stored at the current count and the count
  // is then advanced.
  for (const auto& l : levels) d->Items[d->LevelCount++] = l;
  d->IsUnique = unique;
  return d;
}

}  // namespace

// A string takes its length prefix plus its characters: one prefix byte up to 255 characters, two
// from 256 on, hence 255 gives 256 but 256 gives 258. A wide string takes two prefix bytes and two
// bytes per character, so 10 gives 22. Nullable adds one byte; 16382 nullable wide characters give
// 2 x 16382 + 2 + 1 = 32767, the largest value an int16_t size can hold.
TEST(VuvDefinitions, TextColumnSizes) {
  struct Case {
    int16_t ct;
    bool nullable;
    int32_t len;
    int16_t size;
  } cases[] = {
      {ctString, false, 255, 256}, {ctString, false, 256, 258},     {ctString, true, 255, 257},
      {ctString, true, 256, 259},  {ctWideString, false, 10, 22},   {ctWideString, true, 16382, 32767},
  };
  for (const auto& c : cases) {
    // Nullability is stated twice, in the data type and in the options, and the two are kept in
    // step here.
    auto def = TVuvColumnDef::CreateColumnDef(u"S", str(c.ct, c.nullable, c.len), c.nullable ? coNullable : 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Size, c.size) << c.ct << " " << c.len << " " << c.nullable;
    EXPECT_EQ(def->HasNullByte(), c.nullable);
    EXPECT_NE(dynamic_cast<TVuvTextColumnDef*>(def.get()), nullptr);
  }
}

TEST(VuvDefinitions, OverlongWideStringRaises189) {
  try {
    // One character past the limit would need 2 x 16383 + 2 = 32768 bytes, which no longer fits a
    // signed 16-bit size. The column is not nullable, so the limit does not depend on the null
    // byte.
    TVuvTextColumnDef def(u"W", str(ctWideString, false, 16383), 0);
    FAIL() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 189);
    EXPECT_EQ(e.Message(), u"String type has a length of 16383, which is outside the allowed range of 1 to 16382");
  }
}

TEST(VuvDefinitions, FactoryClassesAndOptions) {
  // A type without a column class makes the factory return null instead of raising, so callers
  // have to check the result.
  EXPECT_EQ(TVuvColumnDef::CreateColumnDef(u"x", TVuvDataType::GetDataType(14, false, 6), 0), nullptr);
  // The null type has no column type of its own: the factory turns it into a nullable byte column,
  // even though no nullable option is passed.
  auto nullCol = TVuvColumnDef::CreateColumnDef(u"n", TVuvDataType::GetNullType(6), 0);
  ASSERT_NE(nullCol, nullptr);
  EXPECT_EQ(nullCol->ColumnType(), ctByte);
  EXPECT_TRUE(nullCol->DataType->Nullable());
  // A nullable memo column still has no null byte; its size stays at 4.
  auto memo = TVuvColumnDef::CreateColumnDef(u"m", TVuvDataType::GetDataType(ctMemo, true, 6), coNullable);
  EXPECT_EQ(memo->Size, 4);
  EXPECT_FALSE(memo->HasNullByte());
  auto rid = TVuvColumnDef::CreateColumnDef(u"r", TVuvDataType::GetDataType(ctRecordId, false, 6), 0);
  auto* r = dynamic_cast<TVuvRecordIdColumnDef*>(rid.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->StartValue, 0);
  EXPECT_TRUE(r->IndexSpec().empty());
  auto fl = TVuvColumnDef::CreateColumnDef(u"f", TVuvDataType::GetFloatType(ctFloat, true, 2, 6), coNullable);
  auto* num = dynamic_cast<TVuvNumberColumnDef*>(fl.get());
  ASSERT_NE(num, nullptr);
  EXPECT_EQ(num->Scale(), 2);
  // Changing the scale must not lose the other properties of the data type, so nullability is
  // checked again afterwards.
  num->SetScale(4);
  EXPECT_EQ(num->Scale(), 4);
  EXPECT_TRUE(num->DataType->Nullable());
}

// The purposes form a bit mask with one bit per purpose. Without a calculation it is 0. With one,
// the options choose the bit: no option means initialization, coCalculated means updating, and
// adding coOnAppendOnly turns updating into appending.
TEST(VuvDefinitions, CalculationPurposes) {
  TVuvColumnDef c(u"c", TVuvDataType::GetDataType(ctInteger, false, 6), 0);
  EXPECT_EQ(c.CalculationPurposes(), 0);
  c.SetCalculation(std::make_unique<SourceCalc>(u"a+1", tesVudavIRA));
  EXPECT_EQ(c.CalculationSource(), u"a+1");
  EXPECT_EQ(c.CalculationPurposes(), 1u << clpInitialization);
  c.Options = coCalculated;
  EXPECT_EQ(c.CalculationPurposes(), 1u << clpUpdating);
  c.Options = coCalculated | coOnAppendOnly;
  EXPECT_EQ(c.CalculationPurposes(), 1u << clpAppending);
  auto copy = c.Clone();
  ASSERT_NE(copy->Calculation(), nullptr);
  // The clone must own its own calculation; sharing the pointer would leave two owners of one
  // object.
  EXPECT_NE(copy->Calculation(), c.Calculation());
  EXPECT_EQ(copy->CalculationSource(), u"a+1");
}

TEST(VuvDefinitions, ColumnPositions) {
  TVuvColumnDefs defs;
  for (int16_t size : {4, 11, 8}) {
    auto c = std::make_unique<TVuvColumnDef>(u"c" + IntToStr(size), TVuvDataType::GetDataType(ctInteger, false, 6), 0);
    // The size is overwritten before the column is added, because the positions checked below are
    // derived from it: 0, then 0 + 4 = 4, then 4 + 11 = 15, with a record size of 15 + 8 = 23.
    c->Size = size;
    defs.Add(std::move(c));
  }
  EXPECT_EQ(defs[0]->Position, 0);
  EXPECT_EQ(defs[1]->Position, 4);
  EXPECT_EQ(defs[2]->Position, 15);
  EXPECT_EQ(defs.RecordSize(), 23);
  // The lookup ignores case, returns a zero-based index, and gives -1 for an unknown name.
  EXPECT_EQ(defs.Find(u"C11"), 1);
  EXPECT_EQ(defs.Find(u"nope"), -1);
  defs.Delete(1);
  // After the deletion the offsets are derived anew: the 8-byte column moves from 15 to 4 and the
  // record shrinks to 12.
  defs.ColumnDefChanged();
  EXPECT_EQ(defs[0]->Position, 0);
  EXPECT_EQ(defs[1]->Position, 4);
  EXPECT_EQ(defs.RecordSize(), 12);
}

TEST(VuvDefinitions, CalcSpecification) {
  TVuvColumnDefs defs;
  const char16_t* names[] = {u"Id", u"Name", u"X", u"Y", u"Town"};
  for (auto n : names) defs.Add(n, str(ctString, false, 20), 0);
  // Column numbers in sort levels start at 1, so 2 is Name and 5 is Town. Name's 21 bytes are the
  // full size of a 20-character string column, while Town's 11 bytes cover only 10 characters.
  auto d = sortDef({lvl(2, false, 21, ctString), lvl(5, true, 11, ctString)});
  struct Case {
    bool readable, numbers;
    // With 0 no lengths are written, with 1 only those shorter than the column (Town:10), and with
    // 2 the full ones too (Name:20). The length shown is the level size less its prefix byte, 11 -
    // 1 = 10.
    int withSize;
    // Reversing flips the direction of every level, so the minus sign moves from Town to Name.
    bool reverse;
    const char16_t* text;
  } cases[] = {
      {true, false, 0, false, u"Name, -Town"},
      {false, true, 0, false, u"$2, -$5"},
      {true, true, 0, false, u"2, -5"},
      {false, false, 0, false, u"${Name}, -${Town}"},
      {true, false, 0, true, u"-Name, Town"},
      {true, false, 1, false, u"Name, -Town:10"},
      {true, false, 2, false, u"Name:20, -Town:10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d->CalcSpecification(defs, c.readable, c.numbers, c.withSize, c.reverse), c.text) << rtl::toUtf8(c.text);
  // Column 9 lies beyond the five columns, and the text then shows a question mark instead of
  // failing.
  auto unknown = sortDef({lvl(9, false)});
  EXPECT_EQ(unknown->CalcSpecification(defs, true, false, 0, false), u"?");

  // A calculated definition is written as its source in parentheses. Only the tesRezivUZ syntax
  // gets the @ prefix, and only with columns of level 6: against the level 4 column below, the
  // same calculation is written without it.
  TVuvSortDef calc(u"c", std::make_unique<SourceCalc>(u"Name+Town", tesRezivUZ), false);
  EXPECT_EQ(calc.CalcSpecification(defs, true, false, 0, false), u"(@Name+Town)");
  TVuvSortDef sql(u"c", std::make_unique<SourceCalc>(u"Name||Town", tesVudavIRA), false);
  EXPECT_EQ(sql.CalcSpecification(defs, true, false, 0, false), u"(Name||Town)");
  TVuvColumnDefs old;
  old.Add(u"Name", str(ctString, false, 20, 4), 0);
  EXPECT_EQ(calc.CalcSpecification(old, true, false, 0, false), u"(Name+Town)");
}

TEST(VuvDefinitions, VectorFormRoundTrips) {
  struct Case {
    std::unique_ptr<TVuvSortDef> def;
  };
  std::vector<std::unique_ptr<TVuvSortDef>> cases;
  cases.push_back(sortDef({lvl(1, false, 4, ctInteger), lvl(3, true, 21, ctString)}, true));
  cases.push_back(sortDef({lvl(2, true, 8, ctBigInt)}, false));
  {
    // Ten levels fill the vector completely, leaving no room for the terminator entry.
    auto ten = sortDef({});
    for (int i = 0; i < 10; ++i) ten->Items[ten->LevelCount++] = lvl(static_cast<int16_t>(i + 1), i % 2 == 1);
    cases.push_back(std::move(ten));
  }
  for (const auto& d : cases) {
    uint8_t v[kSortVectorSize];
    d->GetVectorData(v);
    TVuvSortDef back;
    // No calculation factory is needed here, because none of these definitions is calculated.
    back.SetVectorData(v, nullptr, 6);
    ASSERT_EQ(back.LevelCount, d->LevelCount);
    // Uniqueness is kept in the terminator entry, so it cannot be read back from a vector with ten
    // levels.
    if (d->LevelCount < 10) {
      EXPECT_EQ(back.IsUnique, d->IsUnique);
    }
    for (int i = 0; i < d->LevelCount; ++i) {
      EXPECT_EQ(back.Items[i].ColumnNo, d->Items[i].ColumnNo);
      EXPECT_EQ(back.Items[i].Size, d->Items[i].Size);
      EXPECT_EQ(back.Items[i].ColumnType, d->Items[i].ColumnType);
      EXPECT_EQ(back.Items[i].Descending, d->Items[i].Descending);
    }
  }
  // The unique two-level layout byte by byte: two entries, the terminator, seven zero entries.
  uint8_t v[kSortVectorSize];
  cases[0]->GetVectorData(v);
  // Each entry is five bytes: column number, low byte first, with 0x80 in its high byte for
  // descending; size, low byte first; then the column type. So 3, 0x80, 21, 0 is column 3,
  // descending, 21 bytes. The 255 in the type byte of the terminator marks the definition as
  // unique.
  const uint8_t head[] = {1, 0, 4, 0, ctInteger, 3, 0x80, 21, 0, ctString, 0, 0, 0, 0, 255};
  EXPECT_EQ(std::memcmp(v, head, sizeof head), 0);
  for (int i = 15; i < kSortVectorSize; ++i) EXPECT_EQ(v[i], 0) << i;

  // A calculated definition keeps size, type and source, and asks the factory for its calculation.
  TVuvSortDef calc(u"c", std::make_unique<SourceCalc>(u"Név+Város", tesRezivUZ), false);
  calc.Items[0] = lvl(0, false, 42, ctString);
  calc.GetVectorData(v);
  // Two 0xFF bytes where the first column number would stand mark a calculated definition.
  EXPECT_EQ(v[0], 0xFF);
  EXPECT_EQ(v[1], 0xFF);
  TVuvSortDef back;
  int16_t askedLevel = 0;
  back.SetVectorData(
      v,
      [&](const String& src, int16_t level) {
        // Records the level handed to the factory, to show that the last argument of SetVectorData
        // reaches it unchanged.
        askedLevel = level;
        return std::make_unique<SourceCalc>(src, tesRezivUZ);
      },
      3);
  EXPECT_TRUE(back.IsCalculated);
  EXPECT_EQ(back.LevelCount, 1);
  EXPECT_EQ(back.Items[0].Size, 42);
  EXPECT_EQ(back.Items[0].ColumnType, ctString);
  ASSERT_NE(back.Calculation(), nullptr);
  EXPECT_EQ(back.Calculation()->Source(), u"Név+Város");
  EXPECT_EQ(askedLevel, 3);
}

TEST(VuvDefinitions, CoversAndEquals) {
  auto ab = sortDef({lvl(1, false), lvl(2, false)});
  struct Case {
    std::unique_ptr<TVuvSortDef> request;
    bool allowReverse, covers, reverse;
  };
  std::vector<Case> cases;
  // A request is covered when its levels are the leading levels of the index. Column 1 alone is
  // covered; column 2 alone, or a third level, is not.
  cases.push_back({sortDef({lvl(1, false)}), false, true, false});
  cases.push_back({sortDef({lvl(1, true), lvl(2, true)}), true, true, true});
  cases.push_back({sortDef({lvl(1, true), lvl(2, true)}), false, false, false});
  // The first level settles the direction and the others must follow it. Column 1 descending with
  // column 2 ascending can be read from the index neither forwards nor backwards.
  cases.push_back({sortDef({lvl(1, true), lvl(2, false)}), true, false, true});
  cases.push_back({sortDef({lvl(2, false)}), true, false, false});
  cases.push_back({sortDef({lvl(1, false), lvl(2, false), lvl(3, false)}), true, false, false});
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so the check passes only if Covers really sets
    // it. The value is compared only for covered requests.
    bool reverse = !c.reverse;
    EXPECT_EQ(ab->Covers(c.request.get(), c.allowReverse, reverse), c.covers);
    if (c.covers) {
      EXPECT_EQ(reverse, c.reverse);
    }
  }
  bool reverse = true;
  EXPECT_TRUE(ab->Equals(ab->CloneSortDef().get(), true, reverse));
  EXPECT_FALSE(reverse);
  auto other = ab->CloneSortDef();
  // A differing level size is enough to make two definitions unequal, even with the same columns
  // and directions.
  other->Items[1].Size = 8;
  EXPECT_FALSE(ab->Equals(other.get(), false, reverse));
  other = ab->CloneSortDef();
  other->IsUnique = true;
  EXPECT_FALSE(SameSortDefs(ab.get(), other.get()));

  // Calculated definitions are compared by their calculation and not by name: a and b match, while
  // y+x differs from x+y because the sources are compared as text. A calculated definition does
  // not cover a column-based one, and it counts as using no column.
  TVuvSortDef c1(u"a", std::make_unique<SourceCalc>(u"x+y", tesVudavIRA), false);
  TVuvSortDef c2(u"b", std::make_unique<SourceCalc>(u"x+y", tesVudavIRA), false);
  TVuvSortDef c3(u"c", std::make_unique<SourceCalc>(u"y+x", tesVudavIRA), false);
  EXPECT_TRUE(c1.Covers(&c2, false, reverse));
  EXPECT_FALSE(c1.Covers(&c3, false, reverse));
  EXPECT_FALSE(c1.Covers(ab.get(), true, reverse));
  EXPECT_TRUE(c1.Equals(&c2, false, reverse));
  EXPECT_FALSE(c1.Equals(&c3, false, reverse));
  EXPECT_TRUE(SortDefUsesColumn(ab.get(), 2));
  EXPECT_FALSE(SortDefUsesColumn(ab.get(), 3));
  EXPECT_FALSE(SortDefUsesColumn(&c1, 1));
}

TEST(VuvDefinitions, SortLevelsPastTheFirstOnesKeepTheirValuesThroughCopies) {
  // Every level, 0 to 255, is empty until set; set ones read back, also in a clone, at both
  // sides of the levels a definition holds in itself and at the last one.
  auto def = std::make_unique<TVuvSortDef>(u"wide");
  // Reading through a const reference keeps these checks to const access, so looking at an unset
  // level cannot go through the writable path.
  const TVuvSortDef& read = *def;
  for (const int i : {0, 15, 16, 17, 100, kMaxSortLevels - 1}) {
    const TVuvSortLevel& l = read.Items[static_cast<std::size_t>(i)];
    EXPECT_EQ(l.ColumnType, 0) << i;
    EXPECT_EQ(l.ColumnNo, 0) << i;
    EXPECT_EQ(l.Size, 0) << i;
    EXPECT_FALSE(l.Descending) << i;
  }
  // A definition of only its first levels copies as one: the later ones of the copy are empty.
  for (int i = 0; i < 3; ++i) def->Items[i] = lvl(static_cast<int16_t>(i + 1), i == 1, static_cast<int16_t>(2 * i + 2));
  // The count is set by hand, as filling Items does not change it.
  def->LevelCount = 3;
  // This copy has to be taken while only three levels are set, because def is filled up below and
  // the copy serves again at the end as the short source.
  auto few = def->CloneSortDef();
  EXPECT_TRUE(SameSortDefs(def.get(), few.get()));
  EXPECT_EQ(static_cast<const TVuvSortDef&>(*few).Items[200].ColumnNo, 0);
  // All 256 levels set, each different, then cloned: the clone reads every one back and is
  // the same definition; a change to the clone's later level leaves the original's alone.
  for (int i = 0; i < kMaxSortLevels; ++i)
    def->Items[i] = lvl(static_cast<int16_t>(i + 1), i % 3 == 0, static_cast<int16_t>(i % 7 + 1),
                        static_cast<uint8_t>(i % 2 == 0 ? ctInteger : ctString));
  def->LevelCount = kMaxSortLevels;
  auto copy = def->CloneSortDef();
  const TVuvSortDef& copied = *copy;
  for (int i = 0; i < kMaxSortLevels; ++i) {
    const TVuvSortLevel& l = copied.Items[static_cast<std::size_t>(i)];
    ASSERT_EQ(l.ColumnNo, i + 1) << i;
    ASSERT_EQ(l.Descending, i % 3 == 0) << i;
    ASSERT_EQ(l.Size, i % 7 + 1) << i;
    ASSERT_EQ(l.ColumnType, i % 2 == 0 ? ctInteger : ctString) << i;
  }
  EXPECT_TRUE(SameSortDefs(def.get(), copy.get()));
  copy->Items[kMaxSortLevels - 1].Descending = !copy->Items[kMaxSortLevels - 1].Descending;
  EXPECT_FALSE(SameSortDefs(def.get(), copy.get()));
  EXPECT_EQ(def->Items[kMaxSortLevels - 1].Descending, (kMaxSortLevels - 1) % 3 == 0);
  // The levels assigned from a definition of few levels leave none of the later ones behind.
  TVuvSortLevels levels = def->Items;
  // The long list is confirmed to be in place first; otherwise the empty level 150 after the next
  // assignment would prove nothing.
  EXPECT_EQ(static_cast<const TVuvSortLevels&>(levels)[150].ColumnNo, 151);
  levels = few->Items;
  EXPECT_EQ(static_cast<const TVuvSortLevels&>(levels)[150].ColumnNo, 0);
  EXPECT_EQ(static_cast<const TVuvSortLevels&>(levels)[2].ColumnNo, 3);
}

TEST(VuvDefinitions, ColumnAndIndexDefinitionsReuseTheBlocksOfFreedOnes) {
  // A definition freed leaves its block with the thread; the next definition of its size takes
  // that block again (the blocks kept before are taken out for the check and given back).
  using storage::TBlockPool;
  auto check = [](auto Make, std::size_t Size, const char* What) {
    // Blocks of this size left by earlier work would blur the counts, so the thread's list is
    // emptied first; after that, one freed definition must leave exactly one block.
    std::vector<void*> before;
    while (TBlockPool::KeptFor(Size) > 0) before.push_back(TBlockPool::Take(Size));
    auto first = Make();
    ASSERT_NE(first, nullptr) << What;
    // The address must be noted before the reset, which empties the pointer.
    const void* block = first.get();
    first.reset();
    // Size has to be that of the class actually created. The object is freed through a base
    // pointer, and its block must still return to the list for the derived size.
    EXPECT_EQ(TBlockPool::KeptFor(Size), 1) << What;
    auto second = Make();
    EXPECT_EQ(static_cast<const void*>(second.get()), block) << What;
    EXPECT_EQ(TBlockPool::KeptFor(Size), 0) << What;
    second.reset();
    for (void* b : before) TBlockPool::Give(b, Size);
  };
  // Column definitions of several classes, made and freed through the base class.
  check([] { return TVuvColumnDef::CreateColumnDef(u"s", str(ctString, false, 30), 0); }, sizeof(TVuvTextColumnDef),
        "text");
  check([] { return TVuvColumnDef::CreateColumnDef(u"l", TVuvDataType::GetDataType(ctLink, false, 6), 0); },
        sizeof(TVuvAdlColumnDef), "link");
  check([] { return TVuvColumnDef::CreateColumnDef(u"i", TVuvDataType::GetDataType(ctInteger, false, 6), 0); },
        sizeof(TVuvColumnDef), "integer");
  // An index definition, made directly and as a clone (of a definition that stays).
  check([] { return sortDef({lvl(1, false), lvl(2, true)}); }, sizeof(TVuvSortDef), "index");
  // Lives outside the lambda so that only the clone is made and freed during the check.
  const auto source = sortDef({lvl(3, false)});
  check([&source] { return source->CloneSortDef(); }, sizeof(TVuvSortDef), "index clone");
}

TEST(VuvDefinitions, IndexInfoSizes) {
  auto d = sortDef({lvl(1, false, 4), lvl(2, false, 21, ctString)});
  // The 4-byte record reference comes before the key: 4 + 4 + 21 = 29.
  EXPECT_EQ(CalcIndexInfoSize(d.get(), 6), 29);
  TVuvSortDef calc(u"c", std::make_unique<SourceCalc>(u"x", tesVudavIRA), false);
  calc.Items[0].Size = 12;
  // At level 6 the size of the calculated level counts, 4 + 12 = 16. At level 5 the result is 260,
  // whatever size the level states.
  EXPECT_EQ(CalcIndexInfoSize(&calc, 6), 16);
  EXPECT_EQ(CalcIndexInfoSize(&calc, 5), 260);
}

TEST(VuvDefinitions, CalcKeyFieldSizeAtLevel6) {
  auto d = sortDef({lvl(1, false, 259, ctString), lvl(2, false, 42, ctWideString), lvl(3, false, 21, ctString),
                    lvl(4, false, 4, ctInteger)});
  // Only with this flag is the length read from the key itself; the end of the test shows the
  // result without it.
  d->IsVarSize = true;
  struct Case {
    std::vector<uint8_t> key;
    int level;
    // Says whether columnSize includes an assigned byte. That byte is set aside before the width
    // of the length prefix is chosen: 257 leaves 256, which is a one-byte prefix and 255
    // characters, whereas 258 without it needs two prefix bytes.
    bool hasNull;
    int32_t columnSize;
    int32_t size;
  } cases[] = {
      {{1, 3, 0, 'a', 'b', 'c'}, 1, true, 259, 6},        // 16-bit length 3 + 2 + assigned byte
      {{0}, 1, true, 259, 1},                             // null: the assigned byte alone
      {{3, 0, 'a', 'b', 'c'}, 1, false, 258, 5},          // no assigned byte
      {{1, 2, 0, 'a', 0, 'b', 0}, 2, true, 43, 7},        // wide: 2 x 2 + 2 + 1
      {{1, 2, 'a', 'b'}, 3, true, 22, 4},                 // one length byte
      {{1, 2, 'a', 'b'}, 3, true, 257, 4},                // 257 with an assigned byte: one length byte
      {{9, 9, 9, 9}, 4, true, 5, 4},                      // fixed-size level
  };
  // The integer level yields 4, the size stored in the sort level, although the column size passed
  // is 5.
  for (const auto& c : cases)
    EXPECT_EQ(CalcKeyFieldSize(c.key.data(), d.get(), c.level, c.hasNull, 6, c.columnSize), c.size) << c.level;
  // Below level 6 the assigned byte follows the value, so a 0 first byte is a length.
  const uint8_t oldKey[] = {0, 1};
  // The length 0 takes one byte and the assigned byte after it another, so the field is 2 bytes
  // long. Read by the level 6 rule, the same key would be a null of 1 byte.
  EXPECT_EQ(CalcKeyFieldSize(oldKey, d.get(), 3, true, 5, 22), 2);
  d->IsVarSize = false;
  // Without variable sizes the full 259 bytes count, even though the leading 0 would otherwise
  // mean a null of 1 byte.
  EXPECT_EQ(CalcKeyFieldSize(oldKey, d.get(), 1, true, 6, 259), 259);
}

TEST(VuvDefinitions, IndexInfoClearAndCopy) {
  auto a = std::make_unique<TVuvLongIndexInfo>();
  auto b = std::make_unique<TVuvLongIndexInfo>();
  a->DateiVerweis = 7;
  std::memset(a->Key, 0xAB, 16);
  // The size includes the 4-byte reference, so 12 clears only the first 8 key bytes. The reference
  // keeps its value, and Key[8] is the first byte left alone.
  ClearIndexInfo(a.get(), 12);
  EXPECT_EQ(a->DateiVerweis, 7);
  EXPECT_EQ(a->Key[7], 0);
  EXPECT_EQ(a->Key[8], 0xAB);
  // Unlike clearing, copying takes the reference along with the key bytes.
  CopyIndexInfo(b.get(), a.get(), 12);
  EXPECT_EQ(b->DateiVerweis, 7);
  EXPECT_EQ(std::memcmp(a.get(), b.get(), 12), 0);
}

TEST(VuvDefinitions, ColumnStreamRoundTrips) {
  auto enumDef = std::make_unique<TVuvEnumColumnDef>(u"E", u"piros,zöld,kék", coNullable, 6);
  auto link = TVuvColumnDef::CreateColumnDef(u"L", TVuvDataType::GetDataType(ctLink, false, 6), 0);
  static_cast<TVuvAdlColumnDef*>(link.get())->LinkedTable = u"Ügyfelek";
  auto rid = std::make_unique<TVuvRecordIdColumnDef>(u"R", TVuvDataType::GetDataType(ctRecordId, false, 6), 64,
                                                    u"${Id}");
  std::vector<std::unique_ptr<TVuvColumnDef>> cases;
  cases.push_back(TVuvColumnDef::CreateColumnDef(u"Név", str(ctString, true, 40), coNullable));
  cases.push_back(TVuvColumnDef::CreateColumnDef(u"W", str(ctWideString, false, 10), 0));
  cases.push_back(TVuvColumnDef::CreateColumnDef(u"F", TVuvDataType::GetFloatType(ctFloat, true, 2, 6), coNullable));
  cases.push_back(TVuvColumnDef::CreateColumnDef(u"T", TVuvDataType::GetDateTimeType(ctTime, true, 3, 6), coNullable));
  cases.push_back(TVuvColumnDef::CreateColumnDef(u"I", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable));
  cases.push_back(std::move(enumDef));
  cases.push_back(std::move(link));
  cases.push_back(std::move(rid));
  for (const auto& def : cases) {
    ASSERT_NE(def, nullptr);
    TMemoryStream s;
    def->SaveToStream(s);
    s.SetPosition(0);
    // The reader re-creates the class with the same type, consumes the type word, then loads.
    auto back = def->Clone();
    // The clone starts out equal to the original, so the fields are wiped first; otherwise the
    // comparisons below would pass even if loading did nothing.
    back->Name.clear();
    back->Options = 0;
    back->Size = 0;
    if (auto* a = dynamic_cast<TVuvAdlColumnDef*>(back.get())) a->LinkedTable.clear();
    if (auto* r = dynamic_cast<TVuvRecordIdColumnDef*>(back.get())) r->SetIndexSpec(String());
    uint8_t typeWord[4];
    // LoadFromStream expects the type word to be consumed already. Leaving it in place would shift
    // every later field by four bytes.
    s.ReadBuffer(typeWord, 4);
    back->LoadFromStream(s);
    // Ending exactly at the end of the stream shows that loading reads as many bytes as saving
    // wrote, which matters when definitions follow one another.
    EXPECT_EQ(s.Position(), s.GetSize()) << rtl::toUtf8(def->Name);
    EXPECT_EQ(back->Name, def->Name);
    EXPECT_EQ(back->Options, def->Options);
    EXPECT_EQ(back->Size, def->Size);
    if (auto* a = dynamic_cast<TVuvAdlColumnDef*>(back.get())) {
      EXPECT_EQ(a->LinkedTable, u"Ügyfelek");
    }
    if (auto* r = dynamic_cast<TVuvRecordIdColumnDef*>(back.get())) {
      EXPECT_EQ(r->IndexSpec(), u"${Id}");
      // Loading has to restore the identifier details as well as the specification text they
      // belong to.
      EXPECT_TRUE(r->UniqueIdInfo());
    }
  }
}

TEST(VuvDefinitions, EnumColumn) {
  TVuvEnumColumnDef e(u"E", u"piros,zöld,kék", 0, 6);
  EXPECT_EQ(e.CalcEnumValueList(u';'), u"piros;zöld;kék");
  // A one-character string whose character code is the value's number is accepted like the name.
  // Numbering starts at 1, so zöld, the second value, equals character 2.
  EXPECT_EQ(e.GetEnumValue(String(1, char16_t(3))), 3);
  EXPECT_EQ(e.GetEnumValue(u"zöld"), e.GetEnumValue(String(1, char16_t(2))));
}

TEST(VuvDefinitions, CandidateKeysFromCommaText) {
  struct Case {
    const char16_t* columns;
    const char16_t* str;
    const char16_t* vuv;
  } cases[] = {
      {u"A,B", u"A,B", u"${A},${B}"},
      {u"$A,${Hosszú név}", u"A,Hosszú név", u"${A},${Hosszú név}"},
      {u"{X}", u"X", u"${X}"},
  };
  for (const auto& c : cases) {
    // Column names may come plain, with a dollar sign, in braces or with both. They are stored
    // bare and written back either as plain names or uniformly as ${...}, so {X} gives X and ${X}.
    TVuvCandidateKeyDef k(u"pk", c.columns, true);
    EXPECT_EQ(k.ColumnNamesStr(), c.str);
    EXPECT_EQ(k.ColumnNamesVuv(), c.vuv);
    auto clone = k.Clone();
    EXPECT_EQ(static_cast<TVuvCandidateKeyDef*>(clone.get())->ColumnNamesStr(), c.str);
  }
  // The key record holds at most 40 characters of the name, so the 50-character name arrives cut
  // off rather than rejected.
  TVuvCandidateKeyDef longKey(String(50, u'K'), u"A", false);
  TVuvKeySpec spec;
  longKey.GetKeySpec(spec);
  EXPECT_FALSE(spec.IsPrimaryKey);
  EXPECT_EQ(String(spec.Name), String(40, u'K'));
  EXPECT_EQ(String(spec.Fields), u"A");
}

TEST(VuvDefinitions, ForeignKeysAndNamedLists) {
  // The two lists use different notations: comma text, where quotes protect the blank in B C, and
  // dollar names separated by a blank. ColumnNamesVuv returns the text as given, while
  // ParentColumnNamesStr turns $X $Y into X,Y.
  TVuvForeignKeyDef fk(u"fk", u"A,\"B C\"", u"Parent", u"$X $Y", traCascade, traSetNull);
  EXPECT_EQ(fk.ColumnCount(), 2);
  EXPECT_EQ(fk.GetColumnName(1), u"B C");
  EXPECT_EQ(fk.ColumnNamesVuv(), u"A,\"B C\"");
  EXPECT_EQ(fk.ParentColumnNamesStr(), u"X,Y");
  auto str = TVuvForeignKeyDef::CreateStr(u"fk2", u"A,B", u"P", u"X,Y", traNone, traCascade);
  // CreateStr takes plain names but stores them with a dollar sign, so a single name reads $A,
  // while the Str list drops the sign again.
  EXPECT_EQ(str->GetColumnName(0), u"$A");
  EXPECT_EQ(str->ColumnNamesStr(), u"A,B");
  TVuvNamedDefs list;
  list.Add(fk.Clone());
  list.Add(std::make_unique<TVuvTypeDef>(u"Típus", 1, 2));
  // Names match regardless of case and accents, so TIPUS finds Típus.
  EXPECT_EQ(list.FindByName(u"TIPUS"), 1);
  // The cast is valid only because the foreign key was added first and so stands at index 0.
  auto* copy = static_cast<TVuvForeignKeyDef*>(list.GetNamedDef(0));
  EXPECT_EQ(copy->ParentTableName(), u"Parent");
  EXPECT_EQ(copy->UpdateAction(), traCascade);
  EXPECT_EQ(copy->DeleteAction(), traSetNull);
  list.DeleteByName(u"FK");
  EXPECT_EQ(list.Count(), 1);
  // Deleting an unknown name leaves the list unchanged and raises nothing.
  list.DeleteByName(u"missing");
  EXPECT_EQ(list.Count(), 1);
}

TEST(VuvDefinitions, IndexItemReadAsLinkIndexItem) {
  auto item = std::make_unique<TVuvLongIndexInfo>();
  // The item is 14 bytes long: the 4-byte reference, two 4-byte numbers and a 2-byte mask. It is
  // cleared only once, so each case also overwrites the values of the one before.
  std::memset(item.get(), 0, 4 + 10);
  struct Case {
    std::int32_t adlRecNo, adlNr, recNr;
    std::uint16_t mask;
  } cases[] = {{1, 2, 3, 4}, {0x7FFFFFFF, -1, 0x01020304, 0xFFFF}, {-5, 0, 70000, 0x8001}};
  for (const Case& c : cases) {
    item->SetAdlRecNo(c.adlRecNo);
    item->SetADL_Nr(c.adlNr);
    item->SetRec_Nr(c.recNr);
    item->SetMask(c.mask);
    EXPECT_EQ(item->AdlRecNo(), c.adlRecNo);
    // The link record number has no storage of its own; it is the record reference at the start of
    // the item.
    EXPECT_EQ(item->DateiVerweis, c.adlRecNo);
    EXPECT_EQ(item->ADL_Nr(), c.adlNr);
    EXPECT_EQ(item->Rec_Nr(), c.recNr);
    EXPECT_EQ(item->Mask(), c.mask);
    // The fields lie little-endian one after the other behind the record reference.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.get());
    EXPECT_EQ(bytes[4], static_cast<std::uint8_t>(c.adlNr));
    // For 0x01020304 byte 8 is 4 and byte 11 is 1. These offsets are fixed by the stored layout,
    // so a reordered field would fail here even though the getters still agreed with the setters.
    EXPECT_EQ(bytes[8], static_cast<std::uint8_t>(c.recNr));
    EXPECT_EQ(bytes[11], static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.recNr) >> 24));
    EXPECT_EQ(bytes[12], static_cast<std::uint8_t>(c.mask));
    EXPECT_EQ(bytes[13], static_cast<std::uint8_t>(c.mask >> 8));
  }
}

TEST(VuvDefinitions, ForeignKeyColumnListsInTheIndexDescriptionSyntax) {
  TVuvForeignKeyDef fk(u"FK", String(), u"Partner", String(), traCascade, traNone);
  // Names added one by one lose their dollar sign or braces, and GetColumnNamesVuv then wraps each
  // as ${...}, unlike a list passed to the constructor, which ColumnNamesVuv returns as written.
  for (const char16_t* n : {u"Kod", u"$Ev", u"{Hosszu nev}"}) fk.AddColumnName(n);
  fk.AddParentColumnName(u"Azon");
  EXPECT_EQ(fk.GetColumnNamesVuv(), u"${Kod},${Ev},${Hosszu nev}");
  EXPECT_EQ(fk.GetParentColumnNamesVuv(), u"${Azon}");
  // Without columns the result is an empty text, not an empty pair of braces.
  EXPECT_EQ(TVuvForeignKeyDef(u"", String(), u"P", String(), traNone, traNone).GetColumnNamesVuv(), u"");
}
