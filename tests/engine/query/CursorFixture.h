#pragma once
// A folder database with one document table for the table-cursor tests: a record id (first
// column "_XXX" for a tree data file, "Azon" for a heap file), a unique code, a name, a
// number, a memo, a blob and a wide memo; unique index "ByKod" on the code, "BySzam" on the
// number and the two-level "ByNevSzam" on name and number. Conditions are test conditions
// that judge a record buffer with a predicate.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/VuvCursor.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"
#include "tests/support/TestWorkDir.h"

namespace cursortest {

constexpr std::int16_t kId = 1, kKod = 2, kNev = 3, kSzam = 4, kJegyzet = 5, kAdat = 6, kSzoveg = 7;

// A condition that judges a record buffer of one relation with a predicate. It remembers the
// prepare options it was given and can be told to refuse preparing.
class TestCondition : public TVuvContextCondition {
 public:
  using Predicate = std::function<bool(TVuvRelation&, const std::uint8_t*)>;
  TestCondition(TVuvRelation* Relation, Predicate P, bool RefusePrepare = false)
      : TVuvContextCondition(u"test", nullptr, nullptr),
        FRelation(Relation),
        FPredicate(std::move(P)),
        FRefuse(RefusePrepare) {}
  TVuvExpressionSyntax Syntax() const override { return tesVudavIRA; }
  std::unique_ptr<TVuvCondition> Clone() const override {
    return std::make_unique<TestCondition>(FRelation, FPredicate, FRefuse);
  }
  void Prepare(const TVuvRltnIdxSet&, TVuvRltnIdx, TVuvPrepareOptions Options) override {
    if (FRefuse) RaiseEngineError(engine::errExpressionSyntax, u"test");
    PreparedOptions = Options;
    FPrepared = true;
  }
  void Prepare(TVuvPrepareOptions Options) override { Prepare({}, 0, Options); }
  void Prepare(TTplDbEnvironment*, TTplContext*, TVuvPrepareOptions Options) override { Prepare({}, 0, Options); }
  void Unprepare() override { FPrepared = false; }
  bool Evaluate(TVuvRltnIdxSet&) override { RaiseEngineError(engine::errNoValue); }
  bool Evaluate(TVuvRltnIdx, const std::uint8_t* RecBuffer) override {
    if (!FPrepared) RaiseEngineError(engine::errNoValue);
    ++Evaluations;
    return FPredicate(*FRelation, RecBuffer);
  }
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx, PVuvLongIndexInfo, PVuvLongIndexInfo) override { return -1; }
  using TVuvCondition::Evaluate;

  TVuvPrepareOptions PreparedOptions = 0;
  int Evaluations = 0;

 private:
  TVuvRelation* FRelation;
  Predicate FPredicate;
  bool FRefuse;
  bool FPrepared = false;
};

inline std::string kodOf(TVuvRelation& R, const std::uint8_t* Rec) {
  AnsiString s;
  R.GetAnsiString(Rec, kKod, s);
  return s;
}

inline std::int32_t szamOf(TVuvRelation& R, const std::uint8_t* Rec) {
  std::int32_t v = 0;
  return R.GetInt32(Rec, kSzam, v) ? v : -1;
}

class CursorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    ASSERT_EQ(session_->Initialize(handle_), 0);
    db_ = testsupport::testDir("cur_") / "Iktato";
    ASSERT_EQ(session_->CreateDatabase(dbtDbDirectory, String(db_.u16string()), tmlUnmanaged, temNone, u""), 0);
    session_->Catalog()->SetLocation(String(db_.u16string()));
    ASSERT_EQ(session_->OpenDb(), 0);
  }
  void TearDown() override {
    cursors_.clear();
    session_->CloseDb();
    SessionList().DeleteSession(handle_);
  }

  TVuvServices* services() const { return session_->Services(); }
  std::string lastError() const { return rtl::toUtf8(services()->LastErrorMsg()); }

  // Makes and opens the table; Tree chooses a tree data file (record numbers are ids).
  TVuvRltnIdx makeTable(const String& Name = u"Irat", bool Tree = false) {
    {
      TVuvBaseTable t(services());
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      EXPECT_EQ(t.AddColumn(Tree ? u"_XXX" : u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Kod", 1, 10, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Jegyzet", 7, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Adat", 11, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Szoveg", 19, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByKod", u"Kod", true, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"BySzam", u"Szam", false, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByNevSzam", u"Nev, Szam", false, 0, nullptr), 0) << lastError();
      t.Close();
    }
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  }

  TVuvCursor& open(TVuvRltnIdx Idx) {
    cursors_.push_back(std::make_unique<TVuvCursor>(static_cast<std::int16_t>(cursors_.size() + 1), session_, Idx,
                                                    u"teszt"));
    EXPECT_EQ(cursors_.back()->Open(), 0) << lastError();
    return *cursors_.back();
  }

  // Appends a row through the cursor; the cursor's result of AppendConfirm.
  static std::int16_t add(TVuvCursor& C, const std::string& Kod, const std::string& Nev, int Szam) {
    std::int16_t r = C.Append();
    if (r == 0) r = C.SetFieldAsString(nullptr, u"Kod", Kod);
    if (r == 0) r = C.SetFieldAsString(nullptr, u"Nev", Nev);
    if (r == 0) r = C.SetFieldAsString(nullptr, u"Szam", std::to_string(Szam));
    if (r != 0) {
      C.AppendCancel();
      return r;
    }
    return C.AppendConfirm();
  }

  static std::string kod(TVuvCursor& C) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(C.GetRecordSize()));
    EXPECT_EQ(C.GetRecord(rec.data()), 0);
    return kodOf(*C.Relation(), rec.data());
  }

  // The codes of the records the cursor shows, from First on.
  static std::vector<std::string> walk(TVuvCursor& C) {
    std::vector<std::string> out;
    for (std::int16_t r = C.First(); r == 1 || r == 0; r = C.Next()) out.push_back(kod(C));
    return out;
  }
  static std::vector<std::string> walkBack(TVuvCursor& C) {
    std::vector<std::string> out;
    for (std::int16_t r = C.Last(); r == 1 || r == 0; r = C.MoveBy(-1)) out.push_back(kod(C));
    return out;
  }

  std::unique_ptr<TestCondition> where(TVuvRltnIdx Idx, TestCondition::Predicate P) {
    return std::make_unique<TestCondition>(session_->Catalog()->GetRelation(Idx), std::move(P));
  }
  std::unique_ptr<TestCondition> szamAtLeast(TVuvRltnIdx Idx, int N) {
    return where(Idx, [N](TVuvRelation& R, const std::uint8_t* B) { return szamOf(R, B) >= N; });
  }
  std::unique_ptr<TestCondition> szamBelow(TVuvRltnIdx Idx, int N) {
    return where(Idx, [N](TVuvRelation& R, const std::uint8_t* B) { return szamOf(R, B) < N && szamOf(R, B) >= 0; });
  }

  std::filesystem::path db_;
  std::int16_t handle_ = 0;
  TVuvLocalSession* session_ = nullptr;
  std::vector<std::unique_ptr<TVuvCursor>> cursors_;
};

}  // namespace cursortest
