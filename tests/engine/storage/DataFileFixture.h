#pragma once
// Shared set-up of the data-file tests: a scratch directory with an operating-system file
// system that can be told to fail reads or writes, a page cache, a session context whose
// factories give the test expressions, and table definitions with every column kind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/storage/VuvDataFile.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "tests/engine/storage/TestExpressions.h"

namespace datafiletest {

namespace fs = std::filesystem;

// Operating-system files whose reads or writes fail while a switch is set.
class FailingFileSystem : public ZazOSFileSystem {
 public:
  bool FailReads = false;
  bool FailWrites = false;
  std::int32_t FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) override {
    if (FailReads) return -1;
    return ZazOSFileSystem::FileRead(Handle, Pos, Data, Count);
  }
  std::int32_t FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) override {
    if (FailWrites) return -1;
    return ZazOSFileSystem::FileWrite(Handle, Pos, Data, Count);
  }
};

struct CipherCase {
  const char* label;
  ZazEncryptionMethod method;
  const char16_t* key;
};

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
    const char* work = std::getenv("VELORIN_TEST_WORK");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string("df_") + info->test_suite_name() + "_" + info->name();
    for (char& c : leaf)
      if (c == '/') c = '_';
    dir_ = fs::path(work ? work : fs::temp_directory_path().string()) / leaf;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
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

  fs::path dir_;
  FailingFileSystem fsys_;
  TVuvPageManager manager_;
  TVuvServices services_{1};
  int calculationsMade_ = 0;
};

// Columns of every kind a level-6 table may hold, the first the record id.
// String columns without a collation of their own take the table's collation.
inline std::unique_ptr<TVuvColumnDefs> everyColumnKind(std::int16_t Level, const String& TableCollation = u"ZuzudEV") {
  auto d = std::make_unique<TVuvColumnDefs>();
  auto add = [&](const String& Name, const TVuvDataType* Type, std::uint32_t Options) {
    auto def = TVuvColumnDef::CreateColumnDef(Name, Type, Options);
    TVuvColumnDef* raw = def.get();
    d->Add(std::move(def));
    return raw;
  };
  auto* id = static_cast<TVuvRecordIdColumnDef*>(add(u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, Level), 0));
  id->SetIndexSpec(u"$1");
  id->SetUniqueIdInfo(true);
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

}  // namespace datafiletest
