// The database component's procedural program: loading has no effect, and a procedure of the
// session's program runs on the tables of the open datasets.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/tables/VuvLocalSession.h"
#include "tests/engine/client/ComponentFixture.h"

using namespace comptest;
using client::TVuvDatabase;

namespace {

// Returns the text of the Exception that Action raises, in UTF-8. A call that unexpectedly
// succeeds gives "no exception", so it fails the comparison in the test instead of passing
// unnoticed.
std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

class DatabaseProgram : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Irat.tdbt", {{u"Azon", ctRecordId, 1}, {u"Szam", ctInteger, 0, u"", 0x20}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
    ds_ = std::make_unique<TableDataSet>();
    ds_->SetName(u"Irat");
    // The dataset finds its database by this name, so it has to equal the one given to db_.
    ds_->SetDatabaseName(u"Iktato");
    ds_->TableName = u"Irat";
    ds_->Open();
    // The single record starts with Szam 1, so the 42 written by the procedure is a visible
    // change.
    ds_->Append();
    ds_->FieldByName(u"Szam")->SetAsInteger(1);
    ds_->Post();
  }
  void TearDown() override {
    // The dataset goes first, while the database it is open through still exists.
    ds_.reset();
    db_.reset();
  }

  // Compiles a program of one module into the database's session.
  void compile(const String& Source) {
    // The handle leads to the session only while db_ is connected; it is 0 otherwise.
    TVuvLocalSession* s = GetLocalSession(db_->Handle());
    TTplUnitList units{{u"tarolt.prg", String(), String(), Source, false}};
    s->DbEnvironment()->FPrimaryRltnIdx = 0;
    s->DbEnvironment()->FAvailableRltnIdxs = s->Catalog()->LegalFiles();
    s->Compiler()->Compile(units, String(), s->DbEnvironment(), s->TplProgram());
  }
  // The procedure writes the table without going through ds_, so the dataset is refreshed before
  // the only record is read.
  std::int32_t szam() {
    ds_->Refresh();
    ds_->First();
    return ds_->FieldByName(u"Szam")->AsInteger();
  }

  std::unique_ptr<TVuvDatabase> db_;
  std::unique_ptr<TableDataSet> ds_;
};

TEST_F(DatabaseProgram, LoadingAProgramHasNoEffectAndRaisesNothing) {
  db_->LoadProgram(u"Nincs");
  TVuvDatabase idle(nullptr, u"Idle");
  idle.LoadProgram(u"Nincs");
  EXPECT_EQ(GetLocalSession(db_->Handle())->TplProgram()->GetUnitCount(), 0);
}

TEST_F(DatabaseProgram, ExecuteProcedureRunsOnTheOpenDatasetsTables) {
  compile(u"procedure Jelol;\nupdate Irat set Szam = 42;\nendproc;\n");
  // Both elements hold a value beforehand, a number and a text, so finding them empty afterwards
  // proves that the call cleared them.
  Variant out(std::vector<Variant>{Variant(1), Variant(u"x")});
  db_->ExecuteProcedure(u"Jelol", Variant(), out);
  EXPECT_EQ(szam(), 42);
  // The output parameters come back emptied.
  ASSERT_EQ(out.ArrayLength(), 2);
  EXPECT_TRUE(out.Element(0).IsEmpty());
  EXPECT_TRUE(out.Element(1).IsEmpty());

  const std::string missing = message([&] { db_->ExecuteProcedure(u"Nincs", Variant(), out); });
  EXPECT_NE(missing.find("Procedure \"Nincs\" not found."), std::string::npos) << missing;
  // Without an open dataset there is no table to hand over: the engine refuses.
  ds_->Close();
  const std::string noTables = message([&] { db_->ExecuteProcedure(u"Jelol", Variant(), out); });
  // rfind with position 0 matches only at the start of the text, so this checks the message's
  // beginning and leaves the rest open.
  EXPECT_EQ(noTables.rfind("Executing procedure \"Jelol\"", 0), 0u) << noTables;
  db_->Close();
  const std::string closed = message([&] { db_->ExecuteProcedure(u"Jelol", Variant(), out); });
  EXPECT_NE(closed.find("Cannot perform this action on a disconnected database"), std::string::npos) << closed;
}

}  // namespace
