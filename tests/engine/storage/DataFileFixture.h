#pragma once
// Shared set-up of the data-file tests: a scratch directory with an operating-system file
// system that can be told to fail reads or writes, a page cache, a session context whose
// factories give the test expressions, and table definitions with every column kind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "engine/storage/VuvDataFile.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "tests/engine/storage/TestExpressions.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/FaultFileSystem.h"

namespace datafiletest {

namespace fs = std::filesystem;

struct CipherCase {
  const char* label;
  ZazEncryptionMethod method;
  const char16_t* key;
};

// A table level with a cipher and its key.
struct LevelCipherCase {
  std::int16_t level;
  ZazEncryptionMethod method;
  const char16_t* key;
};

// Every list a table definition has.
struct Definition {
  std::int32_t capacity = 0;
  String collation;
  TVuvNamedDefs types, checks, keys, foreignKeys;
  TVuvColumnDefs columns;
};

// Engine error raised by Action, 0 when it raises none.
inline std::int16_t engineCode(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EVuvEngine& e) {
    return e.Code();
  }
  return 0;
}

inline std::unique_ptr<ZazCryptor> makeCryptor(ZazEncryptionMethod Method, const String& Key) {
  auto c = std::make_unique<ZazCryptor>();
  c->SetEncryptionMethod(Method);
  c->SetKey(Key);
  EXPECT_TRUE(c->Initialize());
  return c;
}

class DataFileTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("df_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    manager_.RegisterClient(1, 16 * 1024);
    services_.FOnCreateCalculation = [this](TVuvExpressionSyntax Kind, const String& Source) {
      ++calculationsMade_;
      return std::unique_ptr<TVuvCalculation>(std::make_unique<testexpr::CopyColumnCalculation>(Kind, Source, nullptr));
    };
    services_.FOnCreateCondition = [](TVuvExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TVuvCondition>(std::make_unique<testexpr::CompareColumnCondition>(Kind, Source, nullptr));
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<TVuvClientStorage> storage(const String& Name) {
    auto s = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
    s->SetName(Name);
    return s;
  }
  fs::path path(const std::string& Name) const { return dir_ / Name; }

  // Creates a data file from every list of D.
  static std::int16_t create(TVuvDataFile& F, std::int16_t Level, ZazCryptor* Cryptor, Definition& D) {
    return F.NewFile(Level, Cryptor, D.capacity, D.collation, &D.types, &D.columns, &D.checks, &D.keys,
                     &D.foreignKeys);
  }
  // Creates a data file of Columns alone: capacity 10, the built-in collation, no other list.
  static std::int16_t create(TVuvDataFile& F, std::int16_t Level, ZazCryptor* Cryptor, const TVuvColumnDefs& Columns) {
    return F.NewFile(Level, Cryptor, 10, u"ZuzudEV", nullptr, &Columns, nullptr, nullptr, nullptr);
  }
  // Opens a data file into the lists of D.
  static std::int16_t open(TVuvDataFile& F, ZazCryptor* Cryptor, Definition& D, bool ReadOnly = false,
                           bool Exclusive = false) {
    return F.Open(ReadOnly, Exclusive, Cryptor, D.capacity, D.collation, &D.types, &D.columns, &D.checks, &D.keys,
                  &D.foreignKeys);
  }

  fs::path dir_;
  testsupport::FaultFileSystem fsys_;
  TVuvPageManager manager_;
  TVuvServices services_{1};
  int calculationsMade_ = 0;
};

// Appends a column of Type to Defs and answers it.
inline TVuvColumnDef* addColumn(TVuvColumnDefs& Defs, const String& Name, const TVuvDataType* Type,
                                std::uint32_t Options) {
  auto def = TVuvColumnDef::CreateColumnDef(Name, Type, Options);
  TVuvColumnDef* raw = def.get();
  Defs.Add(std::move(def));
  return raw;
}

// Appends a copy of every column of From to To.
inline void addClones(TVuvColumnDefs& To, const TVuvColumnDefs& From) {
  for (int i = 0; i < From.Count(); ++i) To.Add(From[i]->Clone());
}

// Appends the record-id column "_XXX" indexed on itself, with its unique-id information.
inline TVuvRecordIdColumnDef* addRecordIdColumn(TVuvColumnDefs& Defs, std::int16_t Level) {
  auto* id = static_cast<TVuvRecordIdColumnDef*>(
      addColumn(Defs, u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, Level), 0));
  id->SetIndexSpec(u"$1");
  id->SetUniqueIdInfo(true);
  return id;
}

// Columns of every kind a level-6 table may hold, the first the record id.
// String columns without a collation of their own take the table's collation.
inline std::unique_ptr<TVuvColumnDefs> everyColumnKind(std::int16_t Level, const String& TableCollation = u"ZuzudEV") {
  auto d = std::make_unique<TVuvColumnDefs>();
  auto add = [&](const String& Name, const TVuvDataType* Type, std::uint32_t Options) {
    return addColumn(*d, Name, Type, Options);
  };
  addRecordIdColumn(*d, Level);
  add(u"Jel", TVuvDataType::GetDataType(ctChar, true, Level), coNullable);
  d->Add(TVuvColumnDef::CreateStringColumnDef(u"Név", TVuvDataType::GetStringType(ctString, true, 40, TableCollation, Level),
                                              coNullable, String()));
  d->Add(TVuvColumnDef::CreateStringColumnDef(
      u"Város", TVuvDataType::GetStringType(ctString, false, 300, u"Hungarian_CI_AI", Level), 0, u"Hungarian_CI_AI"));
  add(u"Ár", TVuvDataType::GetFloatType(ctFloat, true, 2, Level), coNullable);
  add(u"Kor", TVuvDataType::GetDataType(ctByte, true, Level), coNullable);
  add(u"Kész", TVuvDataType::GetDataType(ctBoolean, true, Level), coNullable);
  add(u"Kelt", TVuvDataType::GetDateTimeType(ctDate, true, 0, Level), coNullable);
  d->Add(TVuvColumnDef::CreateStringColumnDef(u"Megjegyzés", TVuvDataType::GetStringType(ctMemo, true, 0, TableCollation, Level),
                                              coNullable, String()));
  d->Add(std::make_unique<TVuvEnumColumnDef>(u"Szín", u"Piros,Zöld,Kék", coNullable, Level));
  auto* link = static_cast<TVuvAdlColumnDef*>(add(u"Rendelés", TVuvDataType::GetDataType(ctLink, true, Level), coNullable));
  link->LinkedTable = u"Orders";
  add(u"Kép", TVuvDataType::GetDataType(ctBlob, true, Level), coNullable);
  auto* rel = static_cast<TVuvAdlColumnDef*>(add(u"Tételek", TVuvDataType::GetDataType(ctRelation, false, Level), 0));
  rel->LinkedTable = u"Items";
  add(u"Idő", TVuvDataType::GetDateTimeType(ctTime, true, 3, Level), coNullable);
  add(u"Db", TVuvDataType::GetDataType(ctInteger, true, Level), coNullable);
  add(u"Rögzítve", TVuvDataType::GetDateTimeType(ctTimeStamp, true, 0, Level), coNullable);
  d->Add(TVuvColumnDef::CreateStringColumnDef(
      u"Cím", TVuvDataType::GetStringType(ctWideString, true, 60, TableCollation, Level), coNullable, String()));
  d->Add(TVuvColumnDef::CreateStringColumnDef(
      u"Leírás", TVuvDataType::GetStringType(ctWideMemo, true, 0, TableCollation, Level), coNullable, String()));
  add(u"Nagy", TVuvDataType::GetDataType(ctBigInt, true, Level), coNullable);
  add(u"Azonosító", TVuvDataType::GetDataType(ctGuid, true, Level), coNullable);
  add(u"Kicsi", TVuvDataType::GetDataType(ctSmallInt, false, Level), 0);
  auto* calc = add(u"Másolat", TVuvDataType::GetDataType(ctInteger, true, Level), coNullable | coCalculated);
  calc->SetCalculation(std::make_unique<testexpr::CopyColumnCalculation>(tesRezivUZ, u"Db", nullptr));
  return d;
}

// Read-back columns equal the written ones: kind, name, options, size, place, data type
// details, calculation, collation, linked table, enumeration values and record-id index.
// SameDataTypes: each column also has the very shared data type it was written with.
inline void expectSameColumns(const TVuvColumnDefs& Expected, const TVuvColumnDefs& Actual, bool SameDataTypes) {
  ASSERT_EQ(Actual.Count(), Expected.Count());
  for (int i = 0; i < Expected.Count(); ++i) {
    const TVuvColumnDef* a = Expected[i];
    const TVuvColumnDef* b = Actual[i];
    SCOPED_TRACE(rtl::toUtf8(a->Name));
    EXPECT_EQ(b->Name, a->Name);
    EXPECT_EQ(b->ColumnType(), a->ColumnType());
    if (SameDataTypes) {
      EXPECT_EQ(b->DataType, a->DataType);  // the same kind, size, scale and collation
    }
    EXPECT_EQ(b->DataType->Nullable(), a->DataType->Nullable());
    EXPECT_EQ(b->Options, a->Options);
    EXPECT_EQ(b->Size, a->Size);
    EXPECT_EQ(b->Position, a->Position);
    EXPECT_EQ(typeid(*b), typeid(*a));
    EXPECT_EQ(b->CalculationSource(), a->CalculationSource());
    if (a->Calculation()) {
      ASSERT_NE(b->Calculation(), nullptr);
      EXPECT_EQ(b->Calculation()->Kind(), a->Calculation()->Kind());
    }
    if (auto* t = dynamic_cast<const TVuvTextColumnDef*>(a)) {
      EXPECT_EQ(static_cast<const TVuvTextColumnDef*>(b)->MaxLen(), t->MaxLen());
      EXPECT_EQ(static_cast<const TVuvTextColumnDef*>(b)->CollationName(), t->CollationName());
    }
    if (auto* n = dynamic_cast<const TVuvNumberColumnDef*>(a)) {
      EXPECT_EQ(static_cast<const TVuvNumberColumnDef*>(b)->Scale(), n->Scale());
    }
    if (auto* t = dynamic_cast<const TVuvTimeColumnDef*>(a)) {
      EXPECT_EQ(static_cast<const TVuvTimeColumnDef*>(b)->Precision(), t->Precision());
    }
    if (auto* l = dynamic_cast<const TVuvAdlColumnDef*>(a)) {
      EXPECT_EQ(static_cast<const TVuvAdlColumnDef*>(b)->LinkedTable, l->LinkedTable);
    }
    if (auto* e = dynamic_cast<const TVuvEnumColumnDef*>(a)) {
      EXPECT_EQ(static_cast<const TVuvEnumColumnDef*>(b)->CalcEnumValueList(u','), e->CalcEnumValueList(u','));
    }
    if (auto* r = dynamic_cast<const TVuvRecordIdColumnDef*>(a)) {
      EXPECT_EQ(static_cast<const TVuvRecordIdColumnDef*>(b)->IndexSpec(), r->IndexSpec());
      EXPECT_EQ(static_cast<const TVuvRecordIdColumnDef*>(b)->UniqueIdInfo(), r->UniqueIdInfo());
    }
  }
}

// Read-back keys, checks and foreign keys equal the written ones. Tables below level 5 know
// a single expression syntax, so the checks' syntax is compared only when SameSyntax.
inline void expectSameConstraints(const Definition& Expected, const Definition& Actual, bool SameSyntax = true) {
  ASSERT_EQ(Actual.keys.Count(), Expected.keys.Count());
  for (int i = 0; i < Expected.keys.Count(); ++i) {
    auto* a = static_cast<TVuvCandidateKeyDef*>(Expected.keys.Items(i));
    auto* b = static_cast<TVuvCandidateKeyDef*>(Actual.keys.Items(i));
    EXPECT_EQ(b->Name(), a->Name());
    EXPECT_EQ(b->IsPrimaryKey(), a->IsPrimaryKey());
    EXPECT_EQ(b->ColumnNamesStr(), a->ColumnNamesStr());
  }
  ASSERT_EQ(Actual.checks.Count(), Expected.checks.Count());
  for (int i = 0; i < Expected.checks.Count(); ++i) {
    auto* a = static_cast<TVuvCheckDef*>(Expected.checks.Items(i));
    auto* b = static_cast<TVuvCheckDef*>(Actual.checks.Items(i));
    EXPECT_EQ(b->Name(), a->Name());
    ASSERT_NE(b->Condition(), nullptr);
    EXPECT_EQ(b->Condition()->Source(), a->Condition()->Source());
    if (SameSyntax) {
      EXPECT_EQ(b->Condition()->Syntax(), a->Condition()->Syntax());
    }
  }
  ASSERT_EQ(Actual.foreignKeys.Count(), Expected.foreignKeys.Count());
  for (int i = 0; i < Expected.foreignKeys.Count(); ++i) {
    auto* a = static_cast<TVuvForeignKeyDef*>(Expected.foreignKeys.Items(i));
    auto* b = static_cast<TVuvForeignKeyDef*>(Actual.foreignKeys.Items(i));
    EXPECT_EQ(b->Name(), a->Name());
    EXPECT_EQ(b->ColumnNamesStr(), a->ColumnNamesStr());
    EXPECT_EQ(b->ParentTableName(), a->ParentTableName());
    EXPECT_EQ(b->ParentColumnNamesStr(), a->ParentColumnNamesStr());
    EXPECT_EQ(b->UpdateAction(), a->UpdateAction());
    EXPECT_EQ(b->DeleteAction(), a->DeleteAction());
  }
}

}  // namespace datafiletest
