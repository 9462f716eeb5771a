// Statements: parsing into commands, parameters, preparation and execution under locks.

#include <gtest/gtest.h>

#include <functional>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvErrors.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

// A command over a syntax tree that needs no preparation of its own: it reads the table it
// names and answers Count when executed, after calling Probe.
class CountingCommand : public TVuvDmlCommand {
 public:
  // The drop command passed to the base only fills the syntax tree slot and names no table. Count
  // comes back from Execute unchanged, so a negative one such as -19 plays a command that fails.
  CountingCommand(TVuvCatalog* Catalog, TVuvRltnIdx Reads, std::int32_t Count, std::function<void()> Probe = {})
      : TVuvDmlCommand(Catalog, std::make_unique<TVuvSqlDropCommand>(Catalog)),
        FReads(Reads),
        FCount(Count),
        FProbe(std::move(Probe)) {}
  // Only the context is made and 0 reported, so preparing this command opens no table by itself.
  std::int16_t OpenTables() override {
    makeContext();
    return 0;
  }
  std::int32_t Execute() override {
    ++Runs;
    if (FProbe) FProbe();
    return FCount;
  }
  // FReads is added after whatever the base reports; with it the statement learns that this table
  // is read and has to be locked for reading.
  void GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) override {
    TVuvCommand::GetTouchedRelations(Read, Write, Managed);
    Read.Add(FReads);
  }
  // Public, so that a test can read it through a raw pointer after the statement has taken
  // ownership of the command.
  int Runs = 0;

 private:
  TVuvRltnIdx FReads;
  std::int32_t FCount;
  std::function<void()> FProbe;
};

// A data definition command on the table named, answering 0 when executed after Probe.
class ManagingCommand : public TVuvDdlCommand {
 public:
  // GetTouchedRelations is not overridden here, so the table name put into the syntax tree is what
  // ties this command to a table.
  ManagingCommand(TVuvCatalog* Catalog, const String& Table, std::function<void()> Probe)
      : TVuvDdlCommand(Catalog, std::make_unique<TVuvSqlDropCommand>(Catalog)), FProbe(std::move(Probe)) {
    FSqlCommand->SetTableName(Table);
  }
  std::int32_t Execute() override {
    // Called without the check for an empty function that CountingCommand makes, so a Probe must
    // be given.
    FProbe();
    return 0;
  }

 private:
  std::function<void()> FProbe;
};

// Each test starts with an empty statement over the fixture's catalog and fills it either with SQL
// text or with the hand-made commands above.
class StatementTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
  }
  void TearDown() override {
    // The statement was built on the fixture's catalog, so it goes before the fixture is taken
    // down.
    stmt_.reset();
    ExprFixture::TearDown();
  }
  // The tests dereference the result unchecked, so ask only for names that were added before.
  TVuvSqlVariable* param(const String& Name) { return stmt_->Parameters()->FindVariable(Name); }
  // With Size left at 0 the whole text is expected to be taken; -1 asks for a null whatever the
  // text says.
  std::int16_t setText(const String& Name, const char16_t* Text, std::int32_t Size = 0) {
    return stmt_->SetParamValue(Name, Text, Size);
  }
  std::unique_ptr<TVuvStatement> stmt_;
};

}  // namespace

// ---- Text ------------------------------------------------------------------------------------

TEST_F(StatementTest, OneCommandPerStatementOfTheText) {
  ASSERT_EQ(stmt_->SetText(u"SELECT * FROM Adat; DROP TABLE Adat; SELECT N FROM Adat WHERE N > 1"), 0)
      << u8(services_.LastErrorMsg());
  ASSERT_EQ(stmt_->Commands()->CommandCount(), 3);
  // The dynamic type of each command shows that the order of the text is kept: query, drop, query.
  EXPECT_NE(dynamic_cast<VuvStatement::TVuvQuery*>(stmt_->Commands()->GetCommand(0)), nullptr);
  EXPECT_NE(dynamic_cast<TVuvDropCommand*>(stmt_->Commands()->GetCommand(1)), nullptr);
  EXPECT_NE(dynamic_cast<VuvStatement::TVuvQuery*>(stmt_->Commands()->GetCommand(2)), nullptr);
  // A new text replaces the commands.
  ASSERT_EQ(stmt_->SetText(u"DROP TABLE Adat"), 0);
  EXPECT_EQ(stmt_->Commands()->CommandCount(), 1);
}

TEST_F(StatementTest, SyntaxErrorInTheSecondStatementKeepsTheFirstAndRefusesPrepare) {
  ASSERT_EQ(stmt_->SetText(u"DROP TABLE Adat;\nSELECT * FRM Adat"), flat::errSqlSyntaxAt);
  // Rows count through the whole text, not per statement: the line break after the first semicolon
  // puts FRM on row 2.
  EXPECT_EQ(stmt_->LastErrorRow(), 2);
  EXPECT_GT(stmt_->LastErrorCol(), 1);
  EXPECT_NE(services_.LastErrorCode(), 0);
  EXPECT_EQ(stmt_->Commands()->CommandCount(), 1);
  // The command before the error stays listed but is not prepared from a failed text.
  EXPECT_EQ(stmt_->Prepare(), flat::errSqlSyntaxAt);
  EXPECT_FALSE(stmt_->IsPrepared());
  // The next good text prepares again.
  ASSERT_EQ(stmt_->SetText(u"DROP TABLE Adat"), 0);
  EXPECT_EQ(stmt_->Prepare(), 0) << u8(services_.LastErrorMsg());
  EXPECT_TRUE(stmt_->IsPrepared());
}

TEST_F(StatementTest, ExecuteWithoutPrepareTouchesNothing) {
  auto probed = std::make_shared<int>(0);
  // The counter is shared with the probe by value, so it stays valid however long the statement
  // keeps the command.
  auto cmd = std::make_unique<CountingCommand>(catalog_.get(), rltn_, 5, [probed] { ++*probed; });
  stmt_->Commands()->AddCommand(std::move(cmd));
  // An error set beforehand must still be there at the end: the refusal is told by the return
  // value alone and leaves the last error as it was.
  services_.SetLastError(engine::errRecordNotFound);
  EXPECT_EQ(stmt_->Execute(), flat::errSqlExecution);
  EXPECT_EQ(*probed, 0);
  EXPECT_EQ(relation()->CountReadLocks(), 0);
  EXPECT_EQ(services_.LastErrorCode(), engine::errRecordNotFound);
}

// ---- Execution -------------------------------------------------------------------------------

TEST_F(StatementTest, ExecuteSumsTheCommandsAndStopsAtTheFirstFailure) {
  struct Case {
    std::vector<std::int32_t> counts;
    std::int32_t result;
    std::vector<int> runs;
  };
  // A count of 0 is no failure, so 3 + 4 + 0 + 5 gives 12 with all four run. In the last case -19
  // ends the run: the result is the statement's own error, neither -19 nor the 3 summed so far,
  // and the third command has 0 runs.
  const Case cases[] = {
      {{}, 0, {}},
      {{3}, 3, {1}},
      {{3, 4, 0, 5}, 12, {1, 1, 1, 1}},
      {{3, -19, 5}, flat::errCannotExecuteSql, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
    std::vector<CountingCommand*> cmds;
    for (std::int32_t n : c.counts) {
      auto cmd = std::make_unique<CountingCommand>(catalog_.get(), rltn_, n);
      // The pointer is taken before the command is moved away and stays good until stmt_ is
      // replaced in the next round.
      cmds.push_back(cmd.get());
      stmt_->Commands()->AddCommand(std::move(cmd));
    }
    ASSERT_EQ(stmt_->Prepare(), 0) << u8(services_.LastErrorMsg());
    EXPECT_EQ(stmt_->Execute(), c.result) << c.counts.size();
    for (std::size_t i = 0; i < cmds.size(); ++i) EXPECT_EQ(cmds[i]->Runs, c.runs[i]) << i;
    EXPECT_EQ(relation()->CountReadLocks(), 0);
  }
}

TEST_F(StatementTest, ReadLocksAreHeldWhileExecutingAndReleasedAfter) {
  // Starts at -1 so that a probe that never ran fails the check for at least one lock.
  std::int16_t seen = -1;
  stmt_->Commands()->AddCommand(std::make_unique<CountingCommand>(catalog_.get(), rltn_, 2, [&] {
    seen = relation()->CountReadLocks();
  }));
  ASSERT_EQ(stmt_->Prepare(), 0);
  EXPECT_EQ(stmt_->Execute(), 2);
  // At least one, not exactly one: the number of locks taken on the table is left open.
  EXPECT_GE(seen, 1);
  EXPECT_EQ(relation()->CountReadLocks(), 0);
  // Executing again takes and releases them again.
  seen = -1;
  EXPECT_EQ(stmt_->Execute(), 2);
  EXPECT_GE(seen, 1);
  EXPECT_EQ(relation()->CountReadLocks(), 0);
}

TEST_F(StatementTest, TablesThatADefinitionCommandManagesAreNotLocked) {
  // The expected counts are all 0, so starting from -1 proves that both probes really ran.
  std::int16_t readDuringReader = -1, writeDuringDdl = -1, readDuringDdl = -1;
  // This reader alone would have its table locked, as in the test before. Here the second command
  // manages the same table, which lifts the lock for the whole statement, the reader included.
  stmt_->Commands()->AddCommand(std::make_unique<CountingCommand>(catalog_.get(), rltn_, 1, [&] {
    readDuringReader = relation()->CountReadLocks();
  }));
  stmt_->Commands()->AddCommand(std::make_unique<ManagingCommand>(catalog_.get(), u"Adat", [&] {
    readDuringDdl = relation()->CountReadLocks();
    writeDuringDdl = relation()->CountWriteLocks();
  }));
  ASSERT_EQ(stmt_->Prepare(), 0);
  // The sum of 1 from the reader and 0 from the definition command.
  EXPECT_EQ(stmt_->Execute(), 1);
  EXPECT_EQ(readDuringReader, 0);
  EXPECT_EQ(readDuringDdl, 0);
  EXPECT_EQ(writeDuringDdl, 0);
}

TEST_F(StatementTest, DefinitionOnlyTextTakesNoLocksAndReportsTheCommandsFailure) {
  // The missing index is no obstacle to parsing or preparing; it shows only on execution. Execute
  // then gives its general error, while the command's own reason stays in the services' last
  // error.
  ASSERT_EQ(stmt_->SetText(u"DROP INDEX Adat.Nincs"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0) << u8(services_.LastErrorMsg());
  EXPECT_EQ(stmt_->Execute(), flat::errCannotExecuteSql);
  EXPECT_EQ(services_.LastErrorCode(), engine::errIndexNotFoundOrInvalid);
  EXPECT_EQ(relation()->CountReadLocks(), 0);
  EXPECT_EQ(relation()->CountWriteLocks(), 0);
}

TEST_F(StatementTest, AFailedPrepareLeavesNothingPrepared) {
  // Compared again at the end: relations opened by the failed preparation must not stay in the
  // catalog.
  const std::int32_t before = catalog_->RelationCount();
  // The sort column is unknown: the result cannot be built after the tables were opened.
  ASSERT_EQ(stmt_->SetText(u"SELECT * FROM Adat ORDER BY Nincs"), 0);
  EXPECT_LT(stmt_->Prepare(), 0);
  EXPECT_FALSE(stmt_->IsPrepared());
  // Refused with the same code as a statement that was never prepared.
  EXPECT_EQ(stmt_->Execute(), flat::errSqlExecution);
  EXPECT_EQ(catalog_->RelationCount(), before);
}

// ---- Parameters ------------------------------------------------------------------------------

TEST_F(StatementTest, ParameterDeclaredTwiceKeepsTheFirstDeclaration) {
  ASSERT_EQ(stmt_->AddParameter(u"Kezd", ctInteger, 0), 0);
  // The second declaration differs in type and size, so the checks below would notice if it
  // replaced the first or was added beside it.
  EXPECT_EQ(stmt_->AddParameter(u"Kezd", ctString, 10), -71);
  EXPECT_EQ(stmt_->Parameters()->GetCount(), 1);
  EXPECT_EQ(param(u"Kezd")->GetColumnType(), ctInteger);
}

TEST_F(StatementTest, ParameterTypesFollowTheDeclaration) {
  struct Case {
    const char16_t* name;
    std::int8_t type;
    std::int32_t spec;
    std::int16_t column;
  };
  // The declared size can change the kind: ctString stays at 40 but becomes ctMemo at 40000, and
  // ctWideString becomes ctWideMemo at 20000. The other way round, a memo declared with size 0
  // comes out as the plain string type.
  const Case cases[] = {
      {u"u0", 0, 0, 157},           {u"s0", ctString, 0, ctString},     {u"s40", ctString, 40, ctString},
      {u"sBig", ctString, 40000, ctMemo}, {u"m", ctMemo, 0, ctString}, {u"w0", ctWideString, 0, ctWideString},
      {u"wBig", ctWideString, 20000, ctWideMemo}, {u"wm", ctWideMemo, 0, ctWideString}, {u"i", ctInteger, 0, ctInteger},
      {u"d", ctDate, 0, ctDate},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(stmt_->AddParameter(c.name, c.type, c.spec), 0) << u8(c.name);
    EXPECT_EQ(param(c.name)->GetColumnType(), c.column) << u8(c.name);
    // A parameter declared without a type may have no type object until it gets a value, so
    // nullability is checked only where there is one.
    if (param(c.name)->FDataType) {
      EXPECT_TRUE(param(c.name)->FDataType->Nullable()) << u8(c.name);
    }
  }
}

TEST_F(StatementTest, SizeMinusOneMakesANullAlsoWithoutAType) {
  ASSERT_EQ(stmt_->AddParameter(u"p", 0, 0), 0);
  ASSERT_EQ(stmt_->AddParameter(u"n", ctInteger, 0), 0);
  for (const char16_t* name : {u"p", u"n"}) {
    // The text is ignored at size -1; the same "12" at the default size would make the untyped
    // parameter a ctBigInt.
    EXPECT_EQ(setText(name, u"12", -1), 0);
    // Even the untyped parameter needs a type object to hold its null; the assertion also guards
    // the dereference below.
    ASSERT_NE(param(name)->FDataType, nullptr);
    EXPECT_TRUE(param(name)->FDataType->IsNull(param(name)->FValue)) << u8(name);
  }
}

TEST_F(StatementTest, UntypedParameterTakesTheTypeOfItsText) {
  struct Case {
    const char16_t* text;
    std::int16_t column;
  };
  const Case cases[] = {{u"12", ctBigInt}, {u"1.2.2003", ctDate}, {u"abc", ctWideString}};
  for (const Case& c : cases) {
    // A new statement for each text, so that the type taken from the one before cannot influence
    // the next.
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
    ASSERT_EQ(stmt_->AddParameter(u"p", 0, 0), 0);
    ASSERT_EQ(setText(u"p", c.text), 0) << u8(c.text);
    EXPECT_EQ(param(u"p")->GetColumnType(), c.column) << u8(c.text);
  }
  // The statement is still that of the last case, so p already has the wide string type when the
  // text is set again.
  ASSERT_EQ(setText(u"p", u"abc"), 0);
  EXPECT_EQ(u8(param(u"p")->FDataType->GetWideString(param(u"p")->FValue)), "abc");
}

TEST_F(StatementTest, TypedParameterConvertsItsText) {
  ASSERT_EQ(stmt_->AddParameter(u"i", ctInteger, 0), 0);
  ASSERT_EQ(setText(u"i", u"42"), 0);
  EXPECT_EQ(param(u"i")->FDataType->GetInteger(param(u"i")->FValue), 42);
  // A text that is no number: the conversion's own error.
  EXPECT_EQ(setText(u"i", u"x"), flat::errEngine);
  EXPECT_EQ(services_.LastErrorCode(), engine::errInvalidNumber);
}

TEST_F(StatementTest, UnknownParameterNameIsRefusedInBothForms) {
  EXPECT_EQ(setText(u"nincs", u"1"), flat::errInvalidIdentifier);
  EXPECT_EQ(services_.LastErrorCode(), engine::errUnknownIdentifier);
  EXPECT_NE(u8(services_.LastErrorMsg()).find("nincs"), std::string::npos);
  // Cleared so that the check after the second form cannot pass on the error left by the first.
  services_.SetLastError(0);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  const TVuvDataType* t = TVuvDataType::GetDataType(ctInteger, true, 6);
  t->SetInteger(v, 3);
  EXPECT_EQ(stmt_->SetParamValue(u"nincs", v, t), flat::errInvalidIdentifier);
  EXPECT_EQ(services_.LastErrorCode(), engine::errUnknownIdentifier);
  // The value stays the test's own to release, also after a refused call.
  t->DoneValue(v);
}

TEST_F(StatementTest, AParameterSetByValueAgainHoldsExactlyTheLastValue) {
  ASSERT_EQ(stmt_->AddParameter(u"s", ctString, 30), 0);
  const TVuvDataType* text = TVuvDataType::GetDataType(ctString, true, 30, 6);
  const TVuvDataType* number = TVuvDataType::GetDataType(ctInteger, true, 6);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  // Longer, shorter, null and again a value of the same type, then another type and back.
  struct Step {
    const char16_t* Text;  // nullptr: null
    std::int64_t Number;   // used when Text is empty
  };
  // The empty text marks the step that sets the number 17 instead of a string, so the parameter
  // changes from text to integer and back.
  const Step steps[] = {{u"egy hosszabb szöveg", 0}, {u"rövid", 0}, {nullptr, 0}, {u"x", 0}, {u"", 17}, {u"ő", 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Text ? u8(s.Text) : std::string("null"));
    const bool isNumber = s.Text != nullptr && s.Text[0] == 0;
    const TVuvDataType* type = isNumber ? number : text;
    if (s.Text == nullptr) type->SetNull(v);
    else if (isNumber) type->SetInteger(v, s.Number);
    else type->SetWideString(v, s.Text);
    ASSERT_EQ(stmt_->SetParamValue(u"s", v, type), 0);
    TVuvSqlVariable* p = param(u"s");
    // Compared by pointer: the parameter takes the very type object passed in, also when that is
    // an integer type and the declaration said ctString.
    ASSERT_EQ(p->FDataType, type);
    if (s.Text == nullptr) {
      EXPECT_TRUE(p->FDataType->IsNull(p->FValue));
    } else if (isNumber) {
      EXPECT_EQ(p->FDataType->GetInteger(p->FValue), s.Number);
    } else {
      EXPECT_FALSE(p->FDataType->IsNull(p->FValue));
      EXPECT_EQ(p->FDataType->GetWideString(p->FValue), String(s.Text));
    }
    // Released with the type that filled it, then initialised anew, because the next step may fill
    // it under another type.
    type->DoneValue(v);
    TVuvDataType::InitValue(v);
  }
}

TEST_F(StatementTest, ParametersSurviveNewTextAndPreparation) {
  ASSERT_EQ(stmt_->AddParameter(u"k", ctInteger, 0), 0);
  ASSERT_EQ(setText(u"k", u"7"), 0);
  ASSERT_EQ(stmt_->SetText(u"DROP TABLE Adat"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0);
  stmt_->Unprepare();
  EXPECT_EQ(param(u"k")->FDataType->GetInteger(param(u"k")->FValue), 7);
  stmt_->ClearParams();
  // Clearing drops the value but keeps the declaration: k is still found by name, now with column
  // type 0.
  EXPECT_EQ(param(u"k")->FValue.ColumnType, 0);
}
