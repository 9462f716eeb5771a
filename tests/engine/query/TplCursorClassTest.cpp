// The procedural language's database and cursor classes on a real table: walking a cursor
// object with Begin and Next, reading columns, assigning one (which starts an edit), members
// the objects do not know, and database objects that hand out their cursor objects.

#include <gtest/gtest.h>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/TplInterpreter.h"
#include "engine/tables/VuvAccessor.h"
#include "tests/engine/query/CursorFixture.h"

namespace {

using namespace cursortest;

constexpr TTplLanguages kBoth = TplLanguageSet(tlnEnglish) | TplLanguageSet(tlnGerman);

std::unique_ptr<TTplBuiltInProcedure> member(std::uint16_t Id, const String& Name, const TVuvDataType* Result,
                                             TTplProcedureAttributes Attributes = 0) {
  auto p = std::make_unique<TTplBuiltInProcedure>(Id, Name, Result, Attributes, String());
  p->FLanguages = kBoth;
  return p;
}

class TplCursorClassTest : public CursorFixture {
 protected:
  void SetUp() override {
    query::RegisterQueryLanguages();
    CursorFixture::SetUp();
    table_ = makeTable();
    TVuvCursor& c = open(table_);
    for (const auto& [kod, szam] : std::vector<std::pair<std::string, int>>{{"c", 3}, {"a", 1}, {"d", 4}, {"b", 2}})
      ASSERT_EQ(add(c, kod, "nev", szam), 0) << lastError();
    accessor_ = c.Accessor();
    TVuvRelation* relation = session_->Catalog()->GetRelation(table_);
    accessor_->SetAccess(tatIndex, static_cast<TVuvIndexNo>(relation->GetIndexNo(u"ByKod")), false);

    // A cursor class for the table: Begin and Next, and the columns Kod and Szam as properties.
    auto cls = std::make_unique<TTplCursorClass>();
    const auto property = TplAttributeSet(cmaProperty);
    cls->AddProcedure(member(kKod, u"Kod", TVuvDataType::GetRezivUZDataType(ctWideString), property));
    cls->AddProcedure(member(kSzam, u"Szam", TVuvDataType::GetRezivUZDataType(ctBigInt), property));
    cls->AddProcedure(member(50, u"Other", nullptr, property));
    cursorClass_ = cls.get();
    library_.AddClass(std::move(cls));
    auto db = std::make_unique<TTplDatabaseClass>(session_->Catalog(), cursorClass_);
    dbClass_ = db.get();
    library_.AddClass(std::move(db));
    cursor_ = std::make_unique<TTplCursorObject>(cursorClass_, accessor_);
    db_ = dbClass_->CreateObject();
    database_ = dynamic_cast<TTplDatabaseObject*>(db_.get());
    ASSERT_NE(database_, nullptr);
  }
  void TearDown() override {
    db_.reset();
    cursor_.reset();
    CursorFixture::TearDown();
  }

  // Runs an expression with the object in scope (its class active).
  String evaluate(const String& Source, TTplObject* Object, TTplClass* Class) {
    context_.SetActiveObject(Object);
    AnsiString code;
    TVuvRltnIdxSet used{};
    compiler_.CompileScalarExpression(Class->FId, Source, &environment_, nullptr, code, used);
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    const TVuvDataType* type = interpreter_.EvaluateScalarExpression(0, code, &context_, value, nullptr);
    String text = type->IsNull(value) ? String(u"null") : String();
    if (text.empty()) type->ConvertToString(value, text);
    type->DoneValue(value);
    return text;
  }
  void execute(const String& Source, TTplObject* Object, TTplClass* Class) {
    context_.SetActiveObject(Object);
    AnsiString code;
    TVuvRltnIdxSet used{};
    compiler_.CompileBlock(Class->FId, Source, &environment_, nullptr, code, used);
    interpreter_.EvaluateStatements(0, code, &context_);
  }
  // Calls a member on an object as the machine does: the object, then the member's run.
  std::int32_t callLeaves(TTplObject* Object, TTplBuiltInProcedure* Member) {
    TTplValueStack stack;
    stack.PushObject(Object);
    Member->ExecuteNonStatic(&context_, stack);
    return stack.Count();
  }

  TVuvRltnIdx table_ = 0;
  TVuvAccessor* accessor_ = nullptr;
  TTplLibrary library_;
  TTplDbEnvironment environment_{&library_, nullptr};
  TTplContext context_{&library_, nullptr};
  TTplCompiler compiler_{&environment_};
  TTplInterpreter interpreter_;
  TTplCursorClass* cursorClass_ = nullptr;
  TTplDatabaseClass* dbClass_ = nullptr;
  std::unique_ptr<TTplCursorObject> cursor_;
  std::unique_ptr<TTplObject> db_;
  TTplDatabaseObject* database_ = nullptr;

  // The table's member of the database object, then Member.
  String db(const String& Member) { return evaluate(u"Irat." + Member, db_.get(), dbClass_); }
  void withCursor() { database_->AddCursorObject(std::make_unique<TTplCursorObject>(cursorClass_, accessor_)); }
};

}  // namespace

TEST_F(TplCursorClassTest, BeginAndNextVisitEveryRecordInIndexOrder) {
  withCursor();
  EXPECT_EQ(db(u"Begin"), u"0");
  std::vector<String> seen;
  while (db(u"Next") == u"True") seen.push_back(db(u"Kod") + u"=" + db(u"Szam"));
  EXPECT_EQ(seen, (std::vector<String>{u"a=1", u"b=2", u"c=3", u"d=4"}));
  // Past the end Next stays false.
  EXPECT_EQ(db(u"Next"), u"False");
  // Begin starts the walk again; the active cursor object answers its members directly.
  EXPECT_EQ(evaluate(u"Begin", cursor_.get(), cursorClass_), u"0");
  EXPECT_EQ(db(u"Next"), u"True");
  EXPECT_EQ(evaluate(u"Kod", cursor_.get(), cursorClass_), u"a");
}

TEST_F(TplCursorClassTest, AssigningAColumnStartsAnEdit) {
  withCursor();
  db(u"Begin");
  db(u"Next");
  ASSERT_EQ(accessor_->EditState(), esBrowse);
  execute(u"Irat.Szam := 77;", db_.get(), dbClass_);
  EXPECT_EQ(accessor_->EditState(), esEdit);
  EXPECT_EQ(db(u"Szam"), u"77");
  // Posting is the program's business; here the test posts.
  ASSERT_EQ(accessor_->Post(), 0);
  db(u"Begin");
  db(u"Next");
  EXPECT_EQ(db(u"Kod") + db(u"Szam"), u"a77");
  // A property of the active cursor object is assigned the same way.
  execute(u"Szam := 78;", cursor_.get(), cursorClass_);
  EXPECT_EQ(accessor_->EditState(), esEdit);
  accessor_->Cancel();
}

TEST_F(TplCursorClassTest, UnknownMembersDoNothing) {
  withCursor();
  db(u"Begin");
  db(u"Next");
  const std::int32_t other = cursorClass_->FindMember(u"Other", kBoth);
  auto* otherMember = dynamic_cast<TTplBuiltInProcedure*>(cursorClass_->GetMember(other));
  ASSERT_NE(otherMember, nullptr);
  // Reading leaves one empty item; assigning neither edits nor moves.
  EXPECT_EQ(callLeaves(cursor_.get(), otherMember), 1);
  execute(u"Irat.Other := 5;", db_.get(), dbClass_);
  EXPECT_EQ(accessor_->EditState(), esBrowse);
  EXPECT_EQ(db(u"Kod"), u"a");
}

TEST_F(TplCursorClassTest, ObjectsWithoutAccessorOrCursorRaiseAnEngineError) {
  auto bare = cursorClass_->CreateObject();
  try {
    evaluate(u"Begin", bare.get(), cursorClass_);
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errInvalidObjectReference);
  }
  // The database class of the catalog: one member per table, id 100 + relation index.
  ASSERT_EQ(dbClass_->GetMemberCount(), 1);
  EXPECT_EQ(dbClass_->GetMember(0)->FName, u"Irat");
  EXPECT_EQ(dbClass_->GetMember(0)->FId, 100 + table_);
  // No cursor object yet for the table: an engine error, not a read outside the list.
  try {
    db(u"Next");
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errInvalidObjectReference);
  }
  // A member of the general database class carries id 1: it selects no cursor object.
  TTplDatabaseClass general(u"Database", u"Datenbank", nullptr, true);
  general.AddProcedure(member(1, u"Irat", cursorClass_));
  TTplDatabaseObject object(&general);
  object.AddCursorObject(std::make_unique<TTplCursorObject>(cursorClass_, accessor_));
  TTplValueStack stack;
  stack.PushObject(&object);
  try {
    dynamic_cast<TTplBuiltInProcedure*>(general.GetMember(0))->ExecuteNonStatic(&context_, stack);
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errInvalidObjectReference);
  }
}
