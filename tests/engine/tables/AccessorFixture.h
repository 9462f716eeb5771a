#pragma once
// A real table for the accessor tests: a level-6 table with a record id (first column "_XXX"
// for a tree data file, "Azon" for a heap file), a unique code, a name, a number, a memo, a
// blob and a wide memo; unique index "ByKod" on the code and index "BySzam" on the number.
// Conditions come from the session's factory, which builds the test conditions that compare
// one column with a literal.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"
#include "tests/engine/storage/TestExpressions.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TableMaker.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/IdleLocks.h"

namespace acctest {

constexpr std::int16_t kId = 1, kKod = 2, kNev = 3, kSzam = 4, kJegyzet = 5, kAdat = 6, kSzoveg = 7;

inline std::string kodOf(int I) {
  char b[16];
  std::snprintf(b, sizeof b, "K%05d", I);
  return b;
}

class AccessorFixture : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("acc_");
    GetPageManager()->RegisterClient(1, 4096);
    services_.SetOSFileSystem(&files_);
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"Teszt");
    services_.SetOnCreateCondition([this](TVuvExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TVuvCondition>(std::make_unique<testexpr::CompareColumnCondition>(
          Kind, Source, [this](TVuvRltnIdx) -> const TVuvColumnDefs* { return table_ ? &table_->ColumnDefs() : nullptr; }));
    });
  }
  void TearDown() override {
    table_.reset();
    GetPageManager()->UnregisterClient(1, 4096);
  }

  bool tree() const { return GetParam(); }
  String path(const std::string& Name) const { return rtl::fromUtf8((dir_ / Name).string()); }

  void makeTable(const std::string& Name = "Tabla.tdbt", bool Tree = false) {
    ASSERT_NO_FATAL_FAILURE(testsupport::createTable(services_, &files_, dir_ / Name, 6,
                                                     {{Tree ? u"_XXX" : u"Azon", ctRecordId, 1},
                                                      {u"Kod", ctString, 10},
                                                      {u"Nev", ctString, 30},
                                                      {u"Szam", ctInteger},
                                                      {u"Jegyzet", ctMemo},
                                                      {u"Adat", ctBlob},
                                                      {u"Szoveg", ctWideMemo}},
                                                     {{u"ByKod", u"Kod", true}, {u"BySzam", u"Szam"}}));
    table_ = openTable(Name);
  }
  std::unique_ptr<TVuvBaseTable> openTable(const std::string& Name, std::uint16_t Rights = 0x0F) {
    auto t = std::make_unique<TVuvBaseTable>(&services_);
    t->SetFileName(path(Name));
    t->SetRights(Rights);
    std::int16_t r = t->Open(false);
    if (r >= 0) r = t->Setup(false);
    EXPECT_GE(r, 0) << rtl::toUtf8(services_.LastErrorMsg());
    return t;
  }
  // Appends records 1..N with code K<i>, name "Nev <i>" and number Szam(i); their record numbers.
  template <typename SzamOf>
  std::vector<std::int32_t> fill(int N, SzamOf Szam, int From = 1) {
    std::vector<std::int32_t> nos;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
    for (int i = From; i < From + N; ++i) {
      EXPECT_EQ(table_->InitRecord(rec.data(), true), 0);
      table_->SetAsStringA(rec.data(), kKod, kodOf(i), false);
      table_->SetAsStringA(rec.data(), kNev, "Nev " + std::to_string(i), false);
      table_->SetInt32(rec.data(), kSzam, Szam(i), false);
      TVuvBlobDataList blobs;
      const std::int32_t n = table_->AppendRecord(rec.data(), blobs);
      EXPECT_GT(n, 0) << rtl::toUtf8(services_.LastErrorMsg());
      nos.push_back(n);
    }
    return nos;
  }
  TVuvIndexNo index(const char16_t* Name) { return static_cast<TVuvIndexNo>(table_->GetIndexNo(Name)); }
  // A prepared condition from the session's factory.
  std::unique_ptr<TVuvCondition> condition(const String& Source) {
    auto c = services_.CreateCondition(tesVudavIRA, Source);
    c->Prepare(TVuvRltnIdxSet{}, table_->RltnIdx(), 0);
    return c;
  }
  static std::int32_t szam(TVuvAccessor& A) {
    std::int32_t v = 0;
    A.ReadInt32(kSzam, v);
    return v;
  }
  static std::string kod(TVuvAccessor& A) {
    AnsiString s;
    A.GetAsString(kKod, s);
    return s;
  }
  // The numbers of the records reached by stepping from BoT until the end.
  static std::vector<std::int32_t> walk(TVuvAccessor& A, bool Forward = true) {
    std::vector<std::int32_t> v;
    A.ToBoT();
    for (std::int16_t r = Forward ? A.Next() : A.Prior(); r == 0; r = Forward ? A.Next() : A.Prior())
      v.push_back(szam(A));
    return v;
  }
  // Lowers the idle table locks as the unlock thread would, so that another process may write.
  void lowerLocks() { testsupport::lowerIdleLocks(*table_); }

  std::filesystem::path dir_;
  testsupport::FaultFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvBaseTable> table_;
};

}  // namespace acctest
