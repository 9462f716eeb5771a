#pragma once
// What the compiler tests compile against: a fake catalog of three tables and a small library
// of built-in classes (a default class, a plain class with a base, static and non-static
// members and properties, an enumeration, array classes and two formatting commands).

#include <map>
#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplProgram.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvValues.h"

namespace tpltest {

inline const TVuvDataType* integerType() { return TVuvDataType::GetRezivUZDataType(ctBigInt); }
inline const TVuvDataType* stringType() { return TVuvDataType::GetRezivUZDataType(ctWideString); }
inline const TVuvDataType* realType() { return TVuvDataType::GetRezivUZDataType(ctFloat); }
inline const TVuvDataType* booleanType() { return TVuvDataType::GetRezivUZDataType(ctBoolean); }

// Tables: Partner (3) with NAME, AGE and KIND (an enumeration column whose constants are
// Customer = 1 and Supplier = 2), Irat (5) with FOSZ, ISZ and x.
class FakeCatalog : public storage::TplCatalogLookup {
 public:
  struct Column {
    String name;
    const TVuvDataType* type;
  };
  std::map<TVuvRltnIdx, std::pair<String, std::vector<Column>>> tables{
      {3,
       {u"Partner",
        {{u"NAME", stringType()},
         {u"AGE", TVuvDataType::GetDataType(ctInteger, true, 4)},
         {u"KIND", TVuvDataType::GetDataType(ctByte, true, 4)}}}},
      {5, {u"Irat", {{u"FOSZ", TVuvDataType::GetDataType(ctInteger, true, 4)}, {u"ISZ", stringType()}, {u"x", realType()}}}},
  };

  TVuvRltnIdx findRelation(const String& TableName) override {
    for (const auto& [idx, table] : tables)
      if (CollateCompareText(table.first, TableName) == 0) return idx;
    return 0;
  }
  int32_t findColumn(TVuvRltnIdx RltnIdx, const String& Name, bool, const TVuvDataType*& ColumnType) override {
    auto t = tables.find(RltnIdx);
    if (t == tables.end()) return -1;
    const auto& columns = t->second.second;
    for (size_t i = 0; i < columns.size(); ++i)
      if (CollateCompareText(columns[i].name, Name) == 0) {
        ColumnType = columns[i].type;
        return static_cast<int32_t>(i) + 1;
      }
    return 0;
  }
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
  int32_t enumValue(const String& Name, const TVuvRltnIdxSet& Available, TVuvRltnIdx Primary) override {
    if (Primary != 3 && !RltnIdxInSet(Available, 3)) return 0;
    if (CollateCompareText(Name, u"Customer") == 0) return 1;
    if (CollateCompareText(Name, u"Supplier") == 0) return 2;
    return 0;
  }
};

// Class ids of the test library.
enum : std::uint16_t { kSystem = 1, kBase = 2, kPerson = 3, kIntArray = 4, kStringArray = 5, kText = 6 };

// The library:
//   1 System (default): static Max(a, b: integer): integer; Str(v: real; digits: integer = opt): string;
//     Beep (no parameters, no result); Pick(c: Color): integer; Upper(s: string): string; Size: integer
//   2 Base: Name (property string), Count (read-only property integer), Add(x: integer): integer
//   3 Person (base Base): Age (property integer), Friend: Person, static Find(name: string): Person,
//     Swap(var a: integer) (non-static)
//   4 integer[], 5 string[] (array classes)
//   6 Text (default): static Upper(s: string): string (the last default class that has it wins)
//   enumeration Color: Red, Green, Blue; formatting commands "pagelength" (1) and "indent" (2)
struct TestLibrary {
  TTplLibrary library;
  const TVuvEnumType* color = TVuvDataType::GetEnumType(true, false, {{u"Red", 0}, {u"Green", 1}, {u"Blue", 2}}, 6);

  TestLibrary() {
    library.AddEnumeration(u"Color", color);
    auto add = [&](TTplClass* cls, const String& name, const String& params, const TVuvDataType* result,
                   TTplProcedureAttributes attributes, int mandatory = -1) {
      auto p = std::make_unique<TTplBuiltInProcedure>(static_cast<std::uint16_t>(cls->FMembers.size() + 1), name, result,
                                                      attributes, String());
      if (!params.empty()) p->SetParameters(parse(params));
      if (mandatory >= 0) p->SetMandatoryParamCount(mandatory);
      cls->AddProcedure(std::move(p));
    };
    const auto statics = TplAttributeSet(cmaStatic);
    const auto property = TplAttributeSet(cmaProperty);
    auto system = std::make_unique<TTplClass>(u"System", u"System", nullptr, true);
    TTplClass* sys = system.get();
    library.AddClass(std::move(system));
    auto base = std::make_unique<TTplClass>(u"Base", u"Basis", nullptr, false);
    TTplClass* b = base.get();
    library.AddClass(std::move(base));
    auto person = std::make_unique<TTplClass>(u"Person", u"Person", b, false);
    TTplClass* p = person.get();
    library.AddClass(std::move(person));
    library.AddClass(std::make_unique<TTplArrayClass>(u"integer[]", integerType()));
    library.AddClass(std::make_unique<TTplArrayClass>(u"string[]", stringType()));
    auto text = std::make_unique<TTplClass>(u"Text", u"Text", nullptr, true);
    TTplClass* t = text.get();
    library.AddClass(std::move(text));

    add(sys, u"Max", u"a, b: integer", integerType(), statics);
    add(sys, u"Str", u"v: real; digits: integer", stringType(), statics, 1);
    add(sys, u"Beep", u"", nullptr, statics);
    add(sys, u"Pick", u"c: Color", integerType(), statics);
    add(sys, u"Upper", u"s: string", stringType(), statics);
    add(sys, u"Size", u"", integerType(), statics);
    add(b, u"Name", u"", stringType(), property);
    add(b, u"Count", u"", integerType(), property | TplAttributeSet(cmaReadOnly));
    add(b, u"Add", u"x: integer", integerType(), 0);
    add(p, u"Age", u"", integerType(), property);
    add(p, u"Friend", u"", p, 0);
    add(p, u"Find", u"name: string", p, statics);
    add(p, u"Swap", u"var a: integer", nullptr, 0);
    add(t, u"Upper", u"s: string", stringType(), statics);

    library.AddDotProcedure(std::make_unique<TTplBuiltInProcedure>(1, u"pagelength", nullptr, statics, String()));
    library.AddDotProcedure(std::make_unique<TTplBuiltInProcedure>(2, u"indent", nullptr, statics, String()));
  }

  // Parameter lists are read from their texts, the way the system library builds them; class
  // and enumeration names resolve in this library.
  std::unique_ptr<TTplParameterList> parse(const String& params) {
    TTplDbEnvironment environment(&library, nullptr);
    TTplCompiler withLibrary(&environment);
    return withLibrary.ParseParameterList(params);
  }
};

// A library and a catalog with an environment over both; Partner and Irat are available.
struct Environment {
  TestLibrary lib;
  FakeCatalog catalog;
  TTplDbEnvironment environment{&lib.library, &catalog};

  Environment() {
    IncludeRltnIdx(environment.FAvailableRltnIdxs, 3);
    IncludeRltnIdx(environment.FAvailableRltnIdxs, 5);
  }
};

}  // namespace tpltest
