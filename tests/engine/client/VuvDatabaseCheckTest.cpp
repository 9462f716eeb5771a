// The database component's check: the engine's result table opened in a table component,
// progress reported to the checked table, and the refusal of a disconnected database.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "tests/engine/client/ComponentFixture.h"

using namespace comptest;
using client::TVuvDatabase;

namespace {

std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

class DatabaseCheck : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Irat.tdbt", {{u"Azon", ctRecordId, 1}, {u"Targy", ctString, 30, u"", 0x20}});
    // The check's result table is made in the private folder.
    privateDir_ = dir_.parent_path() / "sajat";
    std::filesystem::create_directories(privateDir_);
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->SetPrivateDir(u16(privateDir_));
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  std::unique_ptr<client::TVuvTable> table(const String& Name) {
    auto t = std::make_unique<client::TVuvTable>(nullptr);
    t->SetDatabaseName(u"Iktato");
    if (!Name.empty()) t->SetTableName(Name);
    return t;
  }

  std::filesystem::path privateDir_;
  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(DatabaseCheck, TheResultTableOpensOnWhatTheCheckFound) {
  auto irat = table(u"Irat");
  irat->Open();
  for (int i = 0; i < 3; ++i) {
    irat->Append();
    irat->FieldByName(u"Targy")->SetAsString(u"tárgy " + IntToStr(i));
    irat->Post();
  }
  int progress = 0;
  irat->OnProgress = [&](TObject* Sender, std::uint8_t, bool&) {
    EXPECT_EQ(Sender, irat.get());
    ++progress;
  };
  auto result = table(u"");
  db_->Check(irat.get(), result.get());
  EXPECT_GT(progress, 0);
  ASSERT_TRUE(result->Active());
  const std::string name = rtl::toUtf8(result->TableName());
  EXPECT_NE(name.find("CheckResults_"), std::string::npos) << name;
  EXPECT_EQ(name.rfind(rtl::toUtf8(u16(privateDir_)), 0), 0u) << name;
  EXPECT_NE(result->FindField(u"TableName"), nullptr);
  EXPECT_NE(result->FindField(u"Description"), nullptr);
  EXPECT_EQ(client::ProgressDataSet(), nullptr);
  // A check of the whole database closes the result table first and opens the new one.
  db_->Check(nullptr, result.get());
  ASSERT_TRUE(result->Active());
  EXPECT_NE(rtl::toUtf8(result->TableName()), name);
  result->Close();
  db_->Close();
  const std::string closed = message([&] { db_->Check(nullptr, result.get()); });
  EXPECT_EQ(closed.rfind("Checking database", 0), 0u) << closed;
  EXPECT_FALSE(result->Active());
}

}  // namespace
