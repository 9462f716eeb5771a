/*
 * Tests the value stack, the class library with its name lookups, the database environment,
 * arrays, variables, procedures and contexts, and the storage layer's functions that create such
 * objects. Many checks compare type objects by pointer, so integerType() and stringType() must
 * return the same object on each call. FakeCatalog answers the environment's table, column and
 * enumeration lookups from fixed data. ArrayFixture pushes indexes or bounds onto its stack, calls
 * the array and pops them again; a call that throws skips the pop, so the test must reset the
 * stack before going on.
 */
#include "engine/query/TplBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "engine/query/TplProgram.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"

namespace {

// The same object that PushInteger gives its items. A type from GetDataType(ctBigInt, false, 6) is
// a different object, which matters where array classes are looked up by element type.
const TVuvDataType* integerType() { return TVuvDataType::GetRezivUZDataType(ctBigInt); }
const TVuvDataType* stringType() { return TVuvDataType::GetRezivUZDataType(ctWideString); }

// The static flag decides which lookups see the procedure: the environment's FindMember passes
// over static ones, and FindStaticProcedure passes over the others.
std::unique_ptr<TTplProcedure> member(const String& Name, bool Static = false) {
  return std::make_unique<TTplProcedure>(0, Name, nullptr, Static ? TplAttributeSet(cmaStatic) : 0, u"");
}

// The engine error F raises (code and message); code 0 when it raises none.
std::pair<int, String> engineErrorOf(const std::function<void()>& F) {
  // Exceptions that are not EVuvEngine pass through and fail the calling test, so code 0 means
  // that F returned normally.
  try {
    F();
  } catch (const EVuvEngine& e) {
    return {e.Code(), e.Message()};
  }
  return {0, String()};
}

// A catalog of two tables: Partner (3) with NEV and KOD, Irat (5) with an enumeration
// column whose constants are Bejovo = 1 and Kimeno = 2.
class FakeCatalog : public storage::TplCatalogLookup {
 public:
  struct Column {
    String name;
    const TVuvDataType* type;
  };
  // The map is ordered by relation index, so an unqualified field name found in several available
  // tables would resolve to the lowest index.
  std::map<TVuvRltnIdx, std::pair<String, std::vector<Column>>> tables{
      {3, {u"Partner", {{u"NEV", stringType()}, {u"KOD", integerType()}}}},
      {5, {u"Irat", {{u"TIPUS", TVuvDataType::GetDataType(ctByte, true, 6)}}}},
  };
  // One entry for each findColumn call, including those made through findField, so a test can see
  // which case rule the environment passed on.
  std::vector<bool> lastCaseSensitive;

  TVuvRltnIdx findRelation(const String& TableName) override {
    for (const auto& [idx, table] : tables)
      if (CollateCompareText(table.first, TableName) == 0) return idx;
    return 0;
  }
  // Returns the 1-based column number, 0 when the table has no such column and -1 when the
  // relation itself is unknown. ColumnType is written on a hit and otherwise left as it was.
  int32_t findColumn(TVuvRltnIdx RltnIdx, const String& Name, bool CaseSensitive,
                     const TVuvDataType*& ColumnType) override {
    lastCaseSensitive.push_back(CaseSensitive);
    auto t = tables.find(RltnIdx);
    if (t == tables.end()) return -1;
    const auto& columns = t->second.second;
    for (size_t i = 0; i < columns.size(); ++i)
      if (CaseSensitive ? columns[i].name == Name : CollateCompareText(columns[i].name, Name) == 0) {
        ColumnType = columns[i].type;
        return static_cast<int32_t>(i) + 1;
      }
    return 0;
  }
  // A name with a dot is split once: "Irat.tipus" must match the table "Irat" and then the column
  // "tipus". A name without one is tried in each available relation until a column is found, and
  // the outputs for column and relation are set only then.
  bool findField(const String& Name, const TVuvRltnIdxSet& Available, bool CaseSensitive, int32_t& ColumnNo,
                 TVuvRltnIdx& RltnIdx, const TVuvDataType*& ColumnType) override {
    const size_t dot = Name.find(u'.');
    for (const auto& [idx, table] : tables) {
      if (!RltnIdxInSet(Available, idx)) continue;
      if (dot != String::npos && CollateCompareText(table.first, Name.substr(0, dot)) != 0) continue;
      const int32_t column =
          findColumn(idx, dot == String::npos ? Name : Name.substr(dot + 1), CaseSensitive, ColumnType);
      if (column > 0) {
        ColumnNo = column;
        RltnIdx = idx;
        return true;
      }
    }
    return false;
  }
  // The constants belong to relation 5, so they are visible when it is the primary relation or
  // among the available ones; 0 means not found.
  int32_t enumValue(const String& Name, const TVuvRltnIdxSet& Available, TVuvRltnIdx Primary) override {
    if (Primary != 5 && !RltnIdxInSet(Available, 5)) return 0;
    if (CollateCompareText(Name, u"Bejovo") == 0) return 1;
    if (CollateCompareText(Name, u"Kimeno") == 0) return 2;
    return 0;
  }
};

// An array of the language's type T with upper bounds Bounds.
struct ArrayFixture {
  // With no bounds given Redim is not called, which leaves the array in its initial state with no
  // elements.
  explicit ArrayFixture(const TVuvDataType* ElementType, std::vector<int64_t> Bounds = {})
      : arrayClass(u"Array", ElementType), array(&arrayClass) {
    if (!Bounds.empty()) redim(Bounds);
  }
  // Redim reads its bounds from the top of the stack, the last dimension uppermost. If it throws,
  // the bounds stay on the stack.
  void redim(const std::vector<int64_t>& Bounds) {
    for (int64_t b : Bounds) stack.PushInteger(b);
    array.Redim(stack, static_cast<int32_t>(Bounds.size()));
    stack.Pop(static_cast<int32_t>(Bounds.size()));
  }
  // Element position of an index list, from the element addresses.
  int64_t position(const std::vector<int64_t>& Indexes) {
    for (int64_t i : Indexes) stack.PushInteger(i);
    // The 0 is the number of stack items lying above the indexes; get() passes 1 because its
    // result slot is pushed after them.
    uint8_t* at = array.GetElementPtr(stack, 0, static_cast<int32_t>(Indexes.size()));
    stack.Pop(static_cast<int32_t>(Indexes.size()));
    stack.PushInteger(0);
    stack.PushInteger(0);
    uint8_t* first = array.ranks().size() == 2 ? array.GetElementPtr(stack, 0, 2) : at;
    stack.Pop(2);
    return (at - first) / arrayClass.FElementType->DataSize();
  }
  // The value lives outside the stack, so its string has to be finished by hand. The element keeps
  // its own text, which get() still reads afterwards.
  void set(const std::vector<int64_t>& Indexes, const String& Text) {
    for (int64_t i : Indexes) stack.PushInteger(i);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    stringType()->SetWideString(v, Text);
    array.SetElement(stack, 0, static_cast<int32_t>(Indexes.size()), v, stringType());
    stringType()->DoneValue(v);
    stack.Pop(static_cast<int32_t>(Indexes.size()));
  }
  // The element as text; "<null>" for null.
  String get(const std::vector<int64_t>& Indexes) {
    for (int64_t i : Indexes) stack.PushInteger(i);
    // The result slot goes on top of the indexes, with the array's element type, so GetElement can
    // write straight into the stack.
    TVuvDataValue& v = stack.Push(arrayClass.FElementType);
    array.GetElement(stack, 1, static_cast<int32_t>(Indexes.size()), v);
    // The text is copied out before the pop below, because popping finishes the stack's string
    // value.
    String text = arrayClass.FElementType->IsNull(v) ? String(u"<null>") : arrayClass.FElementType->GetWideString(v);
    stack.Pop(static_cast<int32_t>(Indexes.size()) + 1);
    return text;
  }

  // The array keeps a pointer to its class, so the class must be declared first: members are built
  // in this order and destroyed in reverse, which lets the array go before its class.
  TTplArrayClass arrayClass;
  struct Array : TTplArrayObject {
    using TTplArrayObject::TTplArrayObject;
    // Makes the base's Ranks() reachable for position(), which needs the number of dimensions.
    const std::vector<int32_t>& ranks() const { return Ranks(); }
  } array;
  TTplValueStack stack;
};

}  // namespace

// ---- Value stack ------------------------------------------------------------------------

TEST(TplValueStack, PushPopAndDeltas) {
  TTplValueStack stack;
  EXPECT_EQ(stack.Capacity(), 0);  // no room before the first push
  stack.PushInteger(7);
  EXPECT_GE(stack.Capacity(), TTplValueStack::kResetItems);
  // An empty item is a zeroed slot with a Guid type as placeholder. ReplaceEmptyStackItem gives it
  // the real type and returns the slot, so a result can be reserved before its type is known.
  stack.PushEmpty();
  EXPECT_EQ(stack.GetStackDataType(-1), TVuvDataType::GetDataType(ctGuid, false, 6));
  const TVuvDataValue& empty = stack.GetStackDataValue(-1);
  const TVuvDataValue zero{};
  EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
  TVuvDataValue& result = stack.ReplaceEmptyStackItem(-1, stringType());
  stringType()->SetWideString(result, String(u"eredmény"));
  EXPECT_EQ(stack.GetStackDataType(-2), integerType());
  EXPECT_EQ(integerType()->GetInteger(stack.GetStackDataValue(-2)), 7);
  EXPECT_EQ(stringType()->GetWideString(stack.GetStackDataValue(-1)), u"eredmény");
  // Clearing finishes the value but leaves the type entry of the item, so the two are checked
  // separately.
  stack.ClearStackItem(-1);  // the string's buffer is finished
  EXPECT_EQ(stack.GetStackDataValue(-1).ColumnType, 0);
  EXPECT_EQ(stack.GetStackDataType(-1), stringType());
  stack.SetStackDataType(-1, integerType());
  EXPECT_EQ(stack.GetStackDataType(-1), integerType());

  // Deltas count down from the top, with -1 as the top item. With two items on the stack just -1
  // and -2 are valid, so 0, 1 and -3 are refused.
  for (int32_t delta : {0, 1, -3}) EXPECT_THROW(stack.GetStackDataValue(delta), Exception) << delta;
  EXPECT_THROW(stack.Pop(3), Exception);
  EXPECT_THROW(stack.Pop(-1), Exception);
  // Popping both items still works, so the refused pops above removed nothing.
  stack.Pop(2);
  EXPECT_EQ(stack.Count(), 0);
}

TEST(TplValueStack, GrowsWithoutMovingItemsAndFinishesWhatItDrops) {
  TTplValueStack stack;
  TVuvDataValue& first = stack.Push(stringType());
  stringType()->SetWideString(first, String(u"első"));
  // This item holds the address of the first one, so growth must not move items that are already
  // on the stack.
  stack.PushValueReference(&first, stringType());
  for (int i = 0; i < 500; ++i) {
    TVuvDataValue& v = stack.Push(stringType());
    stringType()->SetWideString(v, String(u"érték ") + IntToStr(i));
  }
  // One string, one reference and 500 more strings make 502 items. The first is therefore at -502
  // and the reference at -501.
  EXPECT_GE(stack.Capacity(), 502);
  // The reference to the first item still reads it after the growth.
  EXPECT_EQ(stringType()->GetWideString(stack.GetStackDataValue(-501)), u"első");
  EXPECT_EQ(&stack.GetStackDataValue(-502), &first);
  stack.Pop(250);  // the dropped strings are freed (the leak checker watches)
  EXPECT_EQ(stack.Count(), 252);
  // Reset also gives back room: the capacity falls from at least 502 to below 200 but not under
  // kResetItems.
  stack.Reset();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_GE(stack.Capacity(), TTplValueStack::kResetItems);
  EXPECT_LT(stack.Capacity(), 200);
  // This stack goes out of scope with a string still on it, so its destructor has to finish the
  // value.
  TTplValueStack other;
  other.Push(stringType());
  stringType()->SetWideString(other.GetStackDataValue(-1), String(u"left on the stack"));
}

// ---- Classes, library, environment ------------------------------------------------------

TEST(TplClasses, MembersAreNumberedAcrossThreeLevels) {
  // Numbering starts with the topmost base class: A and B get 0 and 1, C and the second "a" get 2
  // and 3, D gets 4. An index therefore means the same member in a class and in those derived from
  // it.
  TTplClass base(u"Base", u"Basis", nullptr, false);
  base.AddProcedure(member(u"A"));
  base.AddProcedure(member(u"B"));
  TTplClass middle(u"Middle", u"Mitte", &base, false);
  middle.AddProcedure(member(u"C"));
  middle.AddProcedure(member(u"a"));  // same name as the base's: never found
  TTplClass derived(u"Derived", u"Abgeleitet", &middle, false);
  derived.AddProcedure(member(u"D"));

  EXPECT_EQ(derived.GetMemberCount(), 5);
  const char16_t* names[] = {u"A", u"B", u"C", u"a", u"D"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(derived.GetMember(i)->FName, names[i]) << i;
  EXPECT_EQ(derived.GetMember(5), nullptr);
  EXPECT_EQ(derived.GetMember(-1), nullptr);
  struct Case {
    const char16_t* name;
    int32_t index;
  } cases[] = {{u"a", 0}, {u"B", 1}, {u"c", 2}, {u"D", 4}, {u"E", -1}};
  // The search ignores case and returns the lowest number, so "a" finds the base's A at 0 and not
  // the middle class's at 3.
  for (const Case& c : cases) EXPECT_EQ(derived.FindMember(c.name), c.index) << rtl::toUtf8(c.name);
  EXPECT_EQ(middle.FindMember(u"D"), -1);
  // GetProcedure counts the class's own procedures, unlike GetMember, so its 0 is D.
  EXPECT_EQ(derived.GetProcedure(0)->FName, u"D");
  // A class is itself a data type: its value is one object pointer, and a null pointer stands for
  // null, so no null byte is needed.
  EXPECT_EQ(derived.ColumnType(), query::kClassColumnType);
  EXPECT_EQ(derived.DataSize(), static_cast<int32_t>(sizeof(void*)));
  EXPECT_FALSE(derived.HasNullByte());
  EXPECT_EQ(derived.SqlName(), u"Derived");
  EXPECT_EQ(derived.TplName(), u"Derived");
}

TEST(TplClasses, LibraryLookups) {
  TTplLibrary library;
  // The last argument marks a default class, whose static procedures can be found without naming
  // the class. System and Math are both default and both have a Now, which sets up the conflict
  // tested below.
  auto general = std::make_unique<TTplClass>(u"System", u"System", nullptr, true);
  general->AddProcedure(member(u"Now", true));
  general->AddProcedure(member(u"Beep", true));
  auto math = std::make_unique<TTplClass>(u"Math", u"Mathe", nullptr, true);
  math->AddProcedure(member(u"Abs", true));
  math->AddProcedure(member(u"Now", true));
  auto file = std::make_unique<TTplClass>(u"File", u"Datei", nullptr, false);
  file->AddProcedure(member(u"Open"));
  file->AddProcedure(member(u"Exists", true));
  file->AddProcedure(member(u"Abs"));
  EXPECT_EQ(library.AddClass(std::move(general)), 1);
  EXPECT_EQ(library.AddClass(std::move(math)), 2);
  EXPECT_EQ(library.AddClass(std::move(file)), 3);
  EXPECT_EQ(library.GetClass(3)->FId, 3);
  // The raw pointer is kept for the identity check below; the library owns the object from the
  // next line on.
  TTplClass* stringArray = new TTplArrayClass(u"StringArray", stringType());
  EXPECT_EQ(library.AddClass(std::unique_ptr<TTplClass>(stringArray)), 4);
  library.AddClass(std::make_unique<TTplArrayClass>(u"IntArray", integerType()));

  const TTplLanguages english = TplLanguageSet(tlnEnglish), german = TplLanguageSet(tlnGerman);
  // The language set picks which of a class's two names may match: "datei" is found in German but
  // not in English, and with both languages either name would do.
  EXPECT_EQ(library.FindClass(u"datei", german), 3);
  EXPECT_EQ(library.FindClass(u"datei", english), 0);
  EXPECT_EQ(library.FindClass(u"Datei", english | german), 3);
  EXPECT_EQ(library.FindClass(u"file", english), 3);

  // The last default class with the name wins; a class that is not default is skipped.
  int32_t classId = 0, index = -1;
  // Now is in System at 0 and in Math at 1. Math was added later, so the answer is class 2, index
  // 1.
  EXPECT_TRUE(library.FindStaticDefaultProcedure(u"now", classId, index, english));
  EXPECT_EQ(classId, 2);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(library.FindStaticDefaultProcedure(u"Beep", classId, index, english));
  EXPECT_EQ(classId, 1);
  EXPECT_FALSE(library.FindStaticDefaultProcedure(u"Exists", classId, index, english));
  EXPECT_EQ(library.GetStaticProcedure(3, 1)->FName, u"Exists");
  EXPECT_EQ(library.GetStaticProcedure(9, 0), nullptr);

  // Array classes by the identity of the element type object.
  EXPECT_EQ(library.GetArrayClass(stringType()), stringArray);
  // This type has the same column type as the IntArray elements but is another object, so no array
  // class is found.
  EXPECT_EQ(library.GetArrayClass(TVuvDataType::GetDataType(ctBigInt, false, 6)), nullptr);
  EXPECT_EQ(library.GetArrayClass(integerType())->FEnglishName, u"IntArray");

  // Enumerations and dot procedures.
  const TVuvEnumType* colours = TVuvDataType::GetEnumType(false, false, u"Red,Green", u',', u'"', 6);
  EXPECT_EQ(library.AddEnumeration(u"Colour", colours), 1);
  // Two names may share one enumeration type. Each gets its own number, so removing Colour later
  // leaves Size usable.
  EXPECT_EQ(library.AddEnumeration(u"Size", colours), 2);
  EXPECT_EQ(library.FindEnumeration(u"size"), 2);
  EXPECT_EQ(library.GetEnumeration(1), colours);
  EXPECT_EQ(library.AddDotProcedure(std::make_unique<TTplBuiltInProcedure>(1, u"Bold", nullptr, 0, u"")), 1);
  EXPECT_EQ(library.FindDotProcedure(u"BOLD", german), 1);
  EXPECT_EQ(library.FindDotProcedure(u"Italic", english), 0);

  // Removing: unknown names do nothing, known ones leave an empty slot.
  library.RemoveClass(u"Nothing");
  library.RemoveEnumeration(u"Nothing");
  EXPECT_EQ(library.GetMaxClassId(), 5);
  EXPECT_EQ(library.GetEnumeration(1), colours);
  // Numbers of classes and enumerations are never reassigned on removal: File stays 3 and Size
  // stays 2 although the entries before them are gone.
  library.RemoveClass(u"Math");
  library.RemoveEnumeration(u"Colour");
  EXPECT_EQ(library.GetClass(2), nullptr);
  EXPECT_EQ(library.FindClass(u"File", english), 3);
  EXPECT_EQ(library.FindEnumeration(u"Colour"), 0);
  EXPECT_EQ(library.FindEnumeration(u"Size"), 2);
  // With Math removed, the search for Now falls back to System.
  EXPECT_TRUE(library.FindStaticDefaultProcedure(u"Now", classId, index, english));
  EXPECT_EQ(classId, 1);
  // Clear drops the classes and dot procedures but keeps the enumeration slots, including the
  // empty one left by Colour, so the count is still 2.
  library.Clear();
  EXPECT_EQ(library.GetMaxClassId(), 0);
  EXPECT_EQ(library.GetDotProcedureCount(), 0);
  EXPECT_EQ(library.GetEnumerationCount(), 2);
}

TEST(TplClasses, EnvironmentAgainstACatalog) {
  TTplLibrary library;
  auto system = std::make_unique<TTplClass>(u"System", u"System", nullptr, true);
  system->AddProcedure(member(u"Today", true));
  library.AddClass(std::move(system));
  auto file = std::make_unique<TTplClass>(u"File", u"Datei", nullptr, false);
  file->AddProcedure(member(u"Open"));
  file->AddProcedure(member(u"Exists", true));
  library.AddClass(std::move(file));
  FakeCatalog catalog;
  // The environment passes class names on to the library and table names to the catalog. It starts
  // with English alone, so the German name "Datei" is not found.
  TTplDbEnvironment env(&library, &catalog);
  EXPECT_EQ(env.FLanguages, TplLanguageSet(tlnEnglish));
  EXPECT_EQ(env.FindClass(u"File"), 2);
  EXPECT_EQ(env.FindClass(u"Datei"), 0);

  int32_t index = -1, classId = 0;
  EXPECT_TRUE(env.FindMember(2, u"open", index));
  EXPECT_EQ(index, 0);
  // Exists is static, so the member search does not report it; below, the static search finds it
  // and refuses Open in turn.
  EXPECT_FALSE(env.FindMember(2, u"Exists", index));
  EXPECT_FALSE(env.FindMember(7, u"Open", index));
  EXPECT_EQ(env.FindStaticProcedure(2, u"Exists"), 1);
  EXPECT_EQ(env.FindStaticProcedure(2, u"Open"), -1);
  EXPECT_EQ(env.FindStaticProcedure(2, u"Close"), -1);
  EXPECT_TRUE(env.FindStaticDefaultProcedure(u"today", classId, index));
  EXPECT_EQ(classId, 1);
  // The environment returns no procedure for class 1, although the default lookup has just found
  // Today there, and none for numbers that the library does not have.
  EXPECT_EQ(env.GetStaticProcedure(1, 0), nullptr);
  EXPECT_EQ(env.GetStaticProcedure(2001, 0), nullptr);
  EXPECT_EQ(env.GetStaticProcedure(9999, 0), nullptr);
  EXPECT_EQ(env.GetStaticProcedure(2, 1)->FName, u"Exists");

  TVuvRltnIdx rltn = 0;
  EXPECT_TRUE(env.FindCursor(u"partner", rltn));
  EXPECT_EQ(rltn, 3);
  EXPECT_FALSE(env.FindCursor(u"Cimtar", rltn));

  int32_t column = 0;
  const TVuvDataType* type = nullptr;
  // Column numbers start at 1, so KOD, the second column of Partner, is 2.
  EXPECT_TRUE(env.FindTableColumn(3, u"kod", column, type));
  EXPECT_EQ(column, 2);
  EXPECT_EQ(type, integerType());
  // The flag is handed on to the catalog, where "kod" then no longer matches "KOD".
  env.FCaseSensitive = true;
  EXPECT_FALSE(env.FindTableColumn(3, u"kod", column, type));
  EXPECT_EQ(catalog.lastCaseSensitive.back(), true);
  env.FCaseSensitive = false;

  // Searching the available relations only.
  EXPECT_FALSE(env.FindTableColumn(u"NEV", rltn, column, type));
  IncludeRltnIdx(env.FAvailableRltnIdxs, 3);
  IncludeRltnIdx(env.FAvailableRltnIdxs, 5);
  EXPECT_TRUE(env.FindTableColumn(u"Irat.tipus", rltn, column, type));
  EXPECT_EQ(rltn, 5);
  EXPECT_EQ(column, 1);
  int32_t enumValue = 0;
  // The primary relation is still 0 here, so the constant is found through the available set
  // alone.
  EXPECT_TRUE(env.FindDbEnumValue(u"kimeno", enumValue));
  EXPECT_EQ(enumValue, 2);
  EXPECT_FALSE(env.FindDbEnumValue(u"Sehol", enumValue));
  // Done clears the primary relation and the available set, after which the constants are out of
  // reach until one of them names relation 5 again.
  env.Done();
  EXPECT_EQ(env.FPrimaryRltnIdx, 0);
  EXPECT_FALSE(RltnIdxSetNotEmpty(env.FAvailableRltnIdxs));
  EXPECT_FALSE(env.FindDbEnumValue(u"kimeno", enumValue));
  env.FPrimaryRltnIdx = 5;
  EXPECT_TRUE(env.FindDbEnumValue(u"Bejovo", enumValue));
  EXPECT_EQ(enumValue, 1);
}

// ---- Arrays -----------------------------------------------------------------------------

TEST(TplArrays, ElementsAreRowMajorAndEachIndexIsChecked) {
  ArrayFixture f(integerType());
  EXPECT_EQ(f.array.GetDimension(), 1);
  EXPECT_EQ(f.array.GetElementCount(), 0);  // a new array has no element
  // Bounds are inclusive upper bounds counted from 0, so {2, 3} means 3 rows of 4 and 12 elements.
  // The last index runs fastest: {1, 0} is 1 * 4 + 0 = 4 and {2, 3} is 2 * 4 + 3 = 11.
  f.redim({2, 3});
  EXPECT_EQ(f.array.GetElementCount(), 12);
  EXPECT_EQ(f.position({0, 3}), 3);
  EXPECT_EQ(f.position({1, 0}), 4);
  EXPECT_EQ(f.position({2, 3}), 11);

  // {0, 5} would be position 5, inside the 12 elements, yet it is refused because each index is
  // held to its own bound. The last case gives one index for two dimensions, and there the message
  // is about the number of indexes.
  struct Case {
    std::vector<int64_t> indexes;
    const char16_t* message;
  } cases[] = {
      {{0, 5}, u"Value 5 of type Integer exceeds the allowed range from 0 to 3"},
      {{3, 0}, u"Value 3 of type Integer exceeds the allowed range from 0 to 2"},
      {{-1, 0}, u"Value -1 of type Integer exceeds the allowed range from 0 to 2"},
      {{0, 4}, u"Value 4 of type Integer exceeds the allowed range from 0 to 3"},
      {{1}, u"Value 1 of type Integer exceeds the allowed range from 2 to 2"},
  };
  for (const Case& c : cases) {
    auto [code, message] = engineErrorOf([&] { f.position(c.indexes); });
    EXPECT_EQ(code, 81);
    EXPECT_EQ(message, c.message);
    // The failed call skipped the pop in position(), so its indexes are still on the stack and
    // would be left under the next case's.
    f.stack.Reset();
  }
  // -1 is the lowest bound and means an empty dimension. The highest is 2147483646, so that the
  // element count, bound + 1, still fits in 32 bits.
  auto [code, message] = engineErrorOf([&] { f.redim({2, -2}); });
  EXPECT_EQ(code, 81);
  EXPECT_EQ(message, u"Value -2 of type Integer exceeds the allowed range from -1 to 2147483646");
  f.stack.Reset();
  EXPECT_EQ(f.array.GetElementCount(), 12);  // a refused Redim changes nothing
  f.redim({-1});
  EXPECT_EQ(f.array.GetElementCount(), 0);
  // An empty list calls Redim with zero dimensions, unlike the constructor, which skips the call.
  // The product of no sizes is 1.
  f.redim({});
  EXPECT_EQ(f.array.GetElementCount(), 1);  // no dimension: one element
}

TEST(TplArrays, StringArraysShrinkAndGrow) {
  ArrayFixture f(stringType(), {3});
  f.set({0}, u"nulla");
  f.set({3}, u"három");
  EXPECT_EQ(f.get({0}), u"nulla");
  EXPECT_EQ(f.get({3}), u"három");
  EXPECT_EQ(f.get({1}), u"<null>");  // new elements are zeros: null strings
  // Upper bound 1 keeps elements 0 and 1 and drops the rest, including the string at 3.
  f.redim({1});
  EXPECT_EQ(f.array.GetElementCount(), 2);
  EXPECT_EQ(f.get({0}), u"nulla");
  f.redim({4});
  EXPECT_EQ(f.get({0}), u"nulla");
  // Elements 2 to 4 are new after the growth: the string once stored at 3 must not come back.
  for (int64_t i = 2; i <= 4; ++i) EXPECT_EQ(f.get({i}), u"<null>") << i;
  f.set({4}, u"négy");
  EXPECT_EQ(f.get({4}), u"négy");
}

// ---- Values, variables, procedures, context ---------------------------------------------

TEST(TplValues, ClassTypedValuesHoldAReferenceToTheObject) {
  TTplClass cls(u"Thing", u"Ding", nullptr, false);
  TTplObject a(&cls), b(&cls);
  TVuvDataValue x, y;
  TVuvDataType::InitValue(x);
  TVuvDataType::InitValue(y);
  EXPECT_TRUE(cls.IsNull(x));
  cls.SetObject(x, &a);
  // 99 is the column type of class values; while no object has been set the value counts as null.
  EXPECT_EQ(x.ColumnType, 99);
  EXPECT_TRUE(cls.MatchesValueType(x));
  cls.Assign(y, x, &cls);
  EXPECT_EQ(cls.GetObject(y), &a);
  cls.SetNull(x);
  EXPECT_TRUE(cls.IsNull(x));
  EXPECT_EQ(cls.GetObject(y), &a);  // no shared state between values

  // A reference value reads and writes the location it refers to.
  void* slot = &b;
  TVuvDataValue ref;
  TVuvDataType::InitValue(ref);
  cls.SetReference(ref, &slot);
  // 0x63 is 99, and the top bit 0x8000 marks the value as a reference.
  EXPECT_EQ(static_cast<uint16_t>(ref.ColumnType), 0x8063);
  EXPECT_EQ(cls.GetObject(ref), &b);
  // Copying out of a reference gives a plain value with the object it finds there, while copying
  // into one, as below, changes the slot and leaves the reference in place.
  cls.CopyTo(ref, x);
  EXPECT_EQ(cls.GetObject(x), &b);
  EXPECT_EQ(x.ColumnType, 99);
  cls.CopyTo(y, ref);
  EXPECT_EQ(slot, &a);
  cls.SetNull(ref);
  EXPECT_EQ(slot, nullptr);
  slot = &b;
  cls.DoneValue(ref);  // finishing the reference leaves the location alone
  EXPECT_EQ(slot, &b);
  EXPECT_EQ(ref.ColumnType, 0);
  TVuvDataValue toValue;
  TVuvDataType::InitValue(toValue);
  // This form refers to another value instead of a bare pointer, so setting the object through it
  // changes y.
  cls.SetReference(toValue, y, &cls);
  cls.SetObject(toValue, &b);
  EXPECT_EQ(cls.GetObject(y), &b);

  TVuvDataValue n;
  TVuvDataType::InitValue(n);
  integerType()->SetInteger(n, 1);
  // Values of other types are refused, except the null type: the next assignment gives null
  // although n still holds 1, because the type passed decides how the source is read.
  EXPECT_THROW(cls.Assign(x, n, integerType()), EVuvEngine);
  cls.Assign(x, n, TVuvDataType::GetNullType(6));
  EXPECT_TRUE(cls.IsNull(x));

  TTplValueStack stack;
  // The item gets its type from the object's own class.
  stack.PushObject(&a);
  EXPECT_EQ(stack.GetStackDataType(-1), &cls);
  EXPECT_EQ(cls.GetObject(stack.GetStackDataValue(-1)), &a);
}

TEST(TplValues, SqlVariables) {
  TVuvSqlVariable untyped(u"p", nullptr);
  EXPECT_EQ(untyped.GetColumnType(), 157);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  integerType()->SetInteger(v, 12);
  // A variable without a type cannot take a value, since nothing says how to store it; the error
  // names the variable.
  auto [code, message] = engineErrorOf([&] { untyped.SetValue(v, integerType()); });
  EXPECT_EQ(code, 144);
  EXPECT_EQ(message, u"Type of column, parameter or variable \"p\" is not known");

  TVuvSqlVariable text(u"Name", stringType());
  TVuvDataValue twelve;
  TVuvDataType::InitValue(twelve);
  stringType()->SetWideString(twelve, String(u"12"));
  text.SetValue(twelve, stringType());
  // The variable has its own copy of the string, so the source can be finished at once and the
  // read below still gives "12".
  stringType()->DoneValue(twelve);
  EXPECT_EQ(text.GetColumnType(), ctWideString);
  TVuvDataValue out;
  TVuvDataType::InitValue(out);
  text.GetValue(out);
  EXPECT_EQ(stringType()->GetWideString(out), u"12");
  // The value is reused for an integer next, so its string must be finished first.
  stringType()->DoneValue(out);
  text.GetValueAs(out, integerType());
  EXPECT_EQ(integerType()->GetInteger(out), 12);
  TVuvSqlVariable number(u"n", integerType());
  // The source's type differs from the target's, so the text "12" is converted to the number 12 on
  // the way.
  number.AssignValue(text);
  number.GetValue(out);
  EXPECT_EQ(integerType()->GetInteger(out), 12);
  text.SetNull();
  text.GetValue(out);
  EXPECT_TRUE(stringType()->IsNull(out));
  stringType()->DoneValue(out);
  text.SetDataType(integerType());  // the old string is finished
  EXPECT_EQ(text.FValue.ColumnType, 0);

  TVuvSqlVariableList list;
  list.AddVariable(std::make_unique<TVuvSqlVariable>(u"Első", stringType()));
  list.AddVariable(std::make_unique<TVuvSqlVariable>(u"Second", integerType()));
  TVuvDataType::InitValue(v);
  stringType()->SetWideString(v, String(u"x"));
  list.GetVariable(0)->SetValue(v, stringType());
  stringType()->DoneValue(v);
  // The copy takes names and types but not values: "x" was stored in the first variable, and its
  // copy is still unset with column type 0.
  auto copy = TVuvSqlVariableList::CreateCopy(list);
  EXPECT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->FindVariable(u"első")->FDataType, stringType());
  EXPECT_EQ(copy->FindVariable(u"első")->FValue.ColumnType, 0);  // copies have empty values
  EXPECT_EQ(copy->FindVariable(u"Third"), nullptr);
}

TEST(TplValues, ProceduresAndTheirLocals) {
  // Declared before the procedure, whose local variable points to this class, so that it is
  // destroyed after it.
  TTplArrayClass arrayClass(u"Names", stringType());
  TTplProcedure proc(1, u"Run", integerType(), 0, u"");
  auto a = std::make_unique<TTplParameter>(u"a", integerType(), tppIn);
  proc.AddParameter(std::move(a));
  proc.AddParameter(std::make_unique<TTplParameter>(u"b", stringType(), tppInOut));
  proc.AddParameter(std::make_unique<TTplParameter>(u"c", stringType(), tppOut));
  // Input parameters appear without a prefix, while in-out and out parameters are both written as
  // var.
  EXPECT_EQ(proc.GetSignature(), u"a:Integer; var b:String; var c:String");
  // The first parameter stays mandatory and c, at position 2, becomes optional.
  proc.SetMandatoryParamCount(1);
  EXPECT_FALSE(proc.GetParameter(0)->FOptional);
  EXPECT_TRUE(proc.GetParameter(2)->FOptional);
  EXPECT_EQ(proc.FindParameter(u"B"), 1);
  EXPECT_EQ(proc.FindParameter(u"x"), -1);

  proc.AddLocalVariable(std::make_unique<TTplVariable>(u"count", integerType()));
  proc.AddLocalVariable(std::make_unique<TTplVariable>(u"names", &arrayClass));
  // An integer local starts as 0 and not as null, and an array local gets an array object of its
  // class, so code can use both at once.
  proc.InitLocalVariables();
  EXPECT_EQ(proc.FindLocalVariable(u"NAMES"), 1);
  TTplVariable* count = proc.GetLocalVariable(0);
  EXPECT_FALSE(integerType()->IsNull(count->FDataValue));
  EXPECT_EQ(integerType()->GetInteger(count->FDataValue), 0);
  TTplVariable* names = proc.GetLocalVariable(1);
  auto* array = static_cast<TTplArrayObject*>(arrayClass.GetObject(names->FDataValue));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->FMyClass, &arrayClass);
  proc.InitLocalVariables();  // an array already there stays
  EXPECT_EQ(arrayClass.GetObject(names->FDataValue), array);

  proc.SetParameters(nullptr);
  EXPECT_EQ(proc.GetParameterCount(), 0);
  EXPECT_EQ(proc.GetSignature(), u"");
}

TEST(TplValues, ContextObjectsAndCopies) {
  TTplLibrary library;
  TTplClass cls(u"Thing", u"Ding", nullptr, false);
  TObject accessors;
  TTplContext context(&library, &accessors);
  auto first = cls.CreateObject();
  // The pointer is kept because the next line hands the object to the context, which numbers its
  // objects from 1.
  TTplObject* firstPtr = first.get();
  EXPECT_EQ(context.AddObject(std::move(first)), 1);
  EXPECT_EQ(context.AddObject(cls.CreateObject()), 2);
  context.SetActiveObject(firstPtr);
  EXPECT_EQ(context.GetObject(1), firstPtr);
  for (int32_t id : {0, 3, -1}) EXPECT_EQ(context.GetObject(id), nullptr) << id;

  // A clone shares the library, the accessors and the active object but holds no objects, so its
  // active object still belongs to the original context.
  auto copy = context.Clone();
  EXPECT_EQ(copy->FLibrary, &library);
  EXPECT_EQ(copy->FAccessors, &accessors);
  EXPECT_EQ(copy->FActiveObject, firstPtr);
  EXPECT_EQ(copy->GetObjectCount(), 0);

  // Removing the active object also clears the active pointer. The slot stays empty, so object 2
  // keeps its number and a second removal gives nullptr.
  std::unique_ptr<TTplObject> removed = context.RemoveObject(1);
  EXPECT_EQ(removed.get(), firstPtr);  // handed to the caller, who now owns it
  EXPECT_EQ(context.FActiveObject, nullptr);
  EXPECT_EQ(context.GetObject(1), nullptr);
  EXPECT_EQ(context.RemoveObject(1), nullptr);
  EXPECT_EQ(context.RemoveObject(9), nullptr);
  EXPECT_NE(context.GetObject(2), nullptr);
}

TEST(TplRuntime, LowerLayersCreateHoldAndFreeThroughTheRegistration) {
  ASSERT_NE(GetBuiltInLibrary(), nullptr);
  EXPECT_EQ(GetBuiltInLibrary(), GetBuiltInLibrary());
  // The storage layer's functions are used here in place of the constructors: they create, fill
  // and clear query objects, and the checks look at the results directly.
  std::unique_ptr<TTPlProgram> program = storage::createTplProgram();
  program->AppendInt64Value(nullptr, 1, true);
  program->AddUnit(std::make_unique<TTplModule>(u"M", u"M"));
  // Clearing must empty both the code and the list of units, so one of each was added before.
  storage::clearTplProgram(program.get());
  EXPECT_EQ(program->GetSize(), 0);
  EXPECT_EQ(program->GetUnitCount(), 0);
  FakeCatalog catalog;
  std::unique_ptr<TTplDbEnvironment> env = storage::createTplDbEnvironment(GetBuiltInLibrary(), &catalog);
  EXPECT_EQ(env->FCatalog, &catalog);
  storage::setTplAvailableRelations(env.get(), MakeRltnIdxSet(3));
  EXPECT_TRUE(RltnIdxInSet(env->FAvailableRltnIdxs, 3));
  std::unique_ptr<TTplContext> context = storage::createTplContext(GetBuiltInLibrary(), nullptr);
  EXPECT_EQ(context->FLibrary, GetBuiltInLibrary());
}
