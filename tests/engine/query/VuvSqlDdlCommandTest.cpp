// The data-definition commands of the syntax tree: column definitions and checks turned into
// engine definitions at each table level, the ALTER TABLE entries, index specifications, and a
// table made by the catalog from a CREATE TABLE tree.

#include <gtest/gtest.h>

#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvQueryServices.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

// Size and Param matter only to some types: Size is the length of a text column, Param the index
// text of an AUTOINC or the table name of a LINK or RELATION. Other types keep the defaults.
std::unique_ptr<TVuvSqlColumnDefinition> column(const String& Name, TVuvSqlType Type, bool MayBeNull,
                                                std::int32_t Size = 0, const String& Param = String()) {
  auto d = std::make_unique<TVuvSqlColumnDefinition>(Name, Type);
  d->SetMayBeNull(MayBeNull);
  d->SetSize(Size);
  d->SetStringParam(Param);
  return d;
}

// a + b, as the parser builds it.
std::unique_ptr<TVuvExpression> sum(const String& A, const String& B) { return chain(list(col(A), col(B)), {dboPlus}); }

// EXISTS (SELECT x FROM U).
std::unique_ptr<TVuvBooleanFactor> existsIn(const String& Table) {
  // Built from the inside out: the select becomes a primitive table expression, that a query, and
  // the query the operand of the comparison. EXISTS needs no left operand, so none is set.
  auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
  s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(col(u"x")));
  s->AddTableReference(std::make_unique<TVuvSqlTableReference>(Table));
  auto c = std::make_unique<TVuvSqlSubQueryComparison>();
  c->SetComparisonOperator(tcoExists);
  c->SetSubQuery(std::make_unique<TVuvSqlQuery>(nullptr, TVuvSqlTableExpression::CreatePrimitive(std::move(s))));
  return c;
}

// Session services with the engine's own expression holders (no query layer registered):
// they keep the syntax and the text they were made from, which is what the tests read.
struct Services {
  TVuvServices services{1};
};

}  // namespace

// ---- Column definitions --------------------------------------------------------------------

struct ColumnCase {
  // The SQL a reader would write for the row. It is only printed on failure and not parsed; the
  // definition is built from the fields that follow.
  const char* what;
  TVuvSqlType type;
  bool mayBeNull;
  // Used twice: as the size given to the definition and, for text columns, as the MaxLen expected
  // back.
  std::int32_t size;
  const char16_t* param;
  std::uint32_t options;       // the option bits the definition asks for (without the null byte)
  std::int16_t columnType;     // the engine column type
  // Compared only when the column made is a counter, and linkedTable only when it is a link or
  // relation. The other rows leave them empty.
  const char* indexSpec;       // a counter's index specification
  const char* linkedTable;     // a link's table
};

class SqlColumnDefinitionRows : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(SqlColumnDefinitionRows, MakeTheEngineColumn) {
  const ColumnCase& c = GetParam();
  Services s;
  auto d = column(u"c", c.type, c.mayBeNull, c.size, c.param);
  auto def = d->CreateColumnDef(&s.services);
  ASSERT_NE(def, nullptr) << c.what;
  EXPECT_EQ(rtl::toUtf8(def->Name), "c");
  EXPECT_EQ(def->ColumnType(), c.columnType) << c.what;
  // The mask limits the comparison to these three bits, so other options may be set without
  // failing the row. For a counter, being allowed to be null shows as coUniqueIdInfo and not as
  // coNullable: that is how UNIQUE is carried.
  EXPECT_EQ(def->Options & (coCalculated | coNullable | coUniqueIdInfo), c.options) << c.what;
  // The data type keeps the flag as given, even for a UNIQUE counter whose options lack
  // coNullable.
  EXPECT_EQ(def->DataType->Nullable(), c.mayBeNull) << c.what;
  // The index text is rewritten on the way: "[Ev]-[Szam]" in the definition becomes "{Ev}-{Szam}"
  // in the engine column.
  if (auto* id = dynamic_cast<TVuvRecordIdColumnDef*>(def.get())) {
    EXPECT_EQ(u8(id->IndexSpec()), c.indexSpec) << c.what;
  }
  if (auto* link = dynamic_cast<TVuvAdlColumnDef*>(def.get())) {
    EXPECT_EQ(u8(link->LinkedTable), c.linkedTable) << c.what;
  }
  if (auto* text = dynamic_cast<TVuvTextColumnDef*>(def.get())) {
    EXPECT_EQ(text->MaxLen(), c.size) << c.what;
  }
  // No expression was set on the definition, so the column must have neither a calculation nor a
  // default.
  EXPECT_EQ(def->Calculation(), nullptr);
}

// Rows are named by their index because GoogleTest accepts only letters, digits and underscores in
// such names, and the SQL in the first field has brackets and blanks.
INSTANTIATE_TEST_SUITE_P(
    Rows, SqlColumnDefinitionRows,
    ::testing::Values(
        ColumnCase{"VARCHAR(20)", sqlVarChar, true, 20, u"", coNullable, ctString, "", ""},
        ColumnCase{"VARCHAR(20) NOT NULL", sqlVarChar, false, 20, u"", 0, ctString, "", ""},
        ColumnCase{"WVARCHAR(12)", sqlVarWChar, true, 12, u"", coNullable, ctWideString, "", ""},
        ColumnCase{"AUTOINC('[Name]') UNIQUE", sqlAutoInc, true, 0, u"[Name]", coUniqueIdInfo, ctRecordId, "{Name}", ""},
        ColumnCase{"AUTOINC('[Ev]-[Szam]') UNIQUE", sqlAutoInc, true, 0, u"[Ev]-[Szam]", coUniqueIdInfo, ctRecordId,
                   "{Ev}-{Szam}", ""},
        ColumnCase{"AUTOINC", sqlAutoInc, false, 0, u"", 0, ctRecordId, "", ""},
        ColumnCase{"INTEGER", sqlInteger, true, 0, u"", coNullable, ctInteger, "", ""},
        ColumnCase{"DOUBLE NOT NULL", sqlDouble, false, 0, u"", 0, ctFloat, "", ""},
        ColumnCase{"LINK('Partner')", sqlLink, true, 0, u"Partner", coNullable, ctLink, "", "Partner"},
        ColumnCase{"RELATION('Partner')", sqlRelation, false, 0, u"Partner", 0, ctRelation, "", "Partner"}),
    [](const ::testing::TestParamInfo<ColumnCase>& Info) { return "Row" + std::to_string(Info.index); });

// The type sqlNone marks an entry that only brings a new name. CreateColumnDef answers null for it
// instead of raising, so a caller has to test the result before using it.
TEST(SqlColumnDefinition, ARenamingEntryHasNoEngineColumn) {
  Services s;
  TVuvSqlColumnDefinition rename(u"w", sqlNone);
  EXPECT_EQ(rename.GetDataType(), nullptr);
  EXPECT_EQ(rename.CreateColumnDef(&s.services), nullptr);
}

TEST(SqlColumnDefinition, CalculationAndDefaultFollowTheTablesLevel) {
  Services s;
  // c INTEGER SET a + b
  auto calculated = column(u"c", sqlInteger, true);
  // SET and DEFAULT share the one expression slot, and this flag tells them apart.
  calculated->SetExpression(sum(u"a", u"b"));
  calculated->SetExpressionIsDefault(false);
  // d INTEGER DEFAULT 0
  auto byDefault = column(u"d", sqlInteger, true);
  // The flag is left alone here: an expression counts as a default unless told otherwise.
  byDefault->SetExpression(num(u"0"));

  struct Case {
    std::int16_t level;
    TVuvExpressionSyntax syntax;
  };
  // The border lies between 4 and 5: from 5 up the SQL text is stored, up to 4 the procedural one.
  // Both definitions are used at each level in turn, so making a column must leave the tree as it
  // was.
  for (const Case& c : {Case{6, tesVudavIRA}, Case{5, tesVudavIRA}, Case{4, tesRezivUZ}, Case{1, tesRezivUZ}}) {
    SCOPED_TRACE(c.level);
    auto calc = calculated->CreateColumnDef(&s.services, c.level);
    ASSERT_NE(calc->Calculation(), nullptr);
    EXPECT_EQ(calc->Options & coCalculated, coCalculated);
    EXPECT_EQ(calc->Calculation()->Kind(), c.syntax);
    // The engine column stores text and not the tree, so the level decides which printer writes
    // it.
    EXPECT_EQ(u8(calc->CalculationSource()), c.syntax == tesVudavIRA ? u8(calculated->Expression()->SqlText())
                                                                    : u8(calculated->Expression()->EasyText()));

    auto def = byDefault->CreateColumnDef(&s.services, c.level);
    ASSERT_NE(def->Calculation(), nullptr);
    // A default also sits in Calculation(); only the missing coCalculated bit says that the column
    // is not a calculated one.
    EXPECT_EQ(def->Options & coCalculated, 0u);
    EXPECT_EQ(def->Calculation()->Kind(), c.syntax);
    EXPECT_EQ(u8(def->CalculationSource()), "0");
  }
  // The two texts really differ: the procedural one names columns its own way.
  EXPECT_NE(calculated->Expression()->SqlText(), calculated->Expression()->EasyText());
}

TEST(SqlColumnDefinition, AtAProceduralLevelWhatTheLanguageCannotSayIsRefused) {
  Services s;
  TVuvSqlVariableList variables;
  auto d = column(u"p", sqlInteger, true);
  // A parameter has no procedural form, so at level 4 no source text can be written for this
  // default.
  d->SetExpression(param(u"limit", &variables));
  std::string message;
  EXPECT_EQ(engineError([&] { d->CreateColumnDef(&s.services, 4); }, &message), engine::errFeatureNotSupportedByLevel);
  // The message has to name the column, since a command may define many.
  EXPECT_NE(message.find("\"p\""), std::string::npos) << message;
  // Above level 4 the SQL text is kept.
  EXPECT_EQ(engineError([&] { d->CreateColumnDef(&s.services, 6); }), 0);
}

// Here the procedural text can be written, but its compiler rejects it. The caller must still see
// the error about the level and not the compiler's syntax error.
TEST(SqlColumnDefinition, AProceduralTextTheCompilerRefusesIsRefusedForTheLevel) {
  Services s;
  String seen;
  // Takes the place of the engine's own maker of calculations: it raises for the procedural kind
  // and answers a plain holder for SQL.
  s.services.SetOnCreateCalculation([&](TVuvExpressionSyntax Kind, const String& Source) -> std::unique_ptr<TVuvCalculation> {
    // Noted before the throw, so that the text can be checked after a refusal too.
    seen = Source;
    if (Kind == tesRezivUZ)
      throw EVuvCompilerError(engine::errExpressionSyntax, u"Calculation", Source, 1, 1, {String(u"unexpected")});
    return std::make_unique<storage::UnavailableCalculation>(Kind, Source);
  });
  auto d = column(u"c", sqlInteger, true);
  d->SetExpression(sum(u"a", u"b"));
  d->SetExpressionIsDefault(false);
  EXPECT_EQ(engineError([&] { d->CreateColumnDef(&s.services, 3); }), engine::errFeatureNotSupportedByLevel);
  EXPECT_EQ(u8(seen), u8(d->Expression()->EasyText()));
  EXPECT_EQ(engineError([&] { d->CreateColumnDef(&s.services, 6); }), 0);
  // At level 6 the same definition reaches the hook as SQL text, which shows that the earlier
  // refusal left it usable.
  EXPECT_EQ(u8(seen), u8(d->Expression()->SqlText()));
}

// ---- Fixed texts and index commands ------------------------------------------------------------

TEST(SqlDdlCommand, TextsAreFixed) {
  // The table name and the column are filled in to show that they do not get into the text. None
  // of these commands needs a catalog to be built or printed.
  TVuvSqlCreateTableCommand create(nullptr);
  create.SetTableName(u"T");
  create.AddColumnDefinition(column(u"a", sqlInteger, true));
  TVuvSqlAlterTableCommand alter(nullptr);
  TVuvSqlCreateIndexCommand index(nullptr);
  TVuvSqlCreateFulltextIndexCommand fulltext(nullptr);
  TVuvSqlUpdateIndexCommand update(nullptr);
  TVuvSqlDropCommand drop(nullptr);
  const std::pair<const TVuvSqlCommand*, const char*> rows[] = {
      {&create, "CREATE TABLE..."},     {&alter, "ALTER TABLE..."},   {&index, "CREATE INDEX..."},
      {&fulltext, "CREATE FULLTEXT INDEX..."}, {&update, "UPDATE INDEX..."}, {&drop, "DROP..."}};
  for (const auto& [command, text] : rows) EXPECT_EQ(u8(command->SqlText()), text);
  // Unlike the fixed text, the table list does depend on the command, and puts the name in double
  // quotes.
  EXPECT_EQ(u8(create.TableList()), "\"T\"");
}

// The zeros of ALTER TABLE stand for clauses that were not written, whereas CREATE TABLE starts
// from usable values, level 6 and a capacity of 1000000.
TEST(SqlDdlCommand, Defaults) {
  TVuvSqlCreateTableCommand create(nullptr);
  EXPECT_EQ(create.Level(), 6);
  EXPECT_EQ(create.Capacity(), 1000000);
  EXPECT_EQ(create.ColumnCount(), 0);
  TVuvSqlAlterTableCommand alter(nullptr);
  EXPECT_EQ(alter.Level(), 0);
  EXPECT_EQ(alter.Capacity(), 0);
  EXPECT_EQ(alter.EncryptionMethod(), temNone);
  EXPECT_FALSE(alter.EncryptionGiven());
  TVuvSqlCreateFulltextIndexCommand fulltext(nullptr);
  EXPECT_EQ(fulltext.FieldNames().Count(), 0);
  EXPECT_TRUE(fulltext.Separators().empty());
  TVuvSqlDropCommand drop(nullptr);
  // DROP has no separate switch: it concerns an index as soon as an index name is set.
  EXPECT_FALSE(drop.ForIndex());
  drop.SetIndexName(u"ix");
  EXPECT_TRUE(drop.ForIndex());
}

TEST(SqlDdlCommand, AlterRecordsWhetherEncryptionWasWritten) {
  // ALTER TABLE T ENCRYPTION NONE is another statement than ALTER TABLE T: only the first
  // takes an encrypted table's cipher away.
  TVuvSqlAlterTableCommand silent(nullptr);
  TVuvSqlAlterTableCommand none(nullptr);
  // Sets the value the command already has, but marks the clause as given. The method alone cannot
  // tell the two statements apart, so code that applies an ALTER has to ask EncryptionGiven()
  // first.
  none.SetEncryptionMethod(temNone);
  EXPECT_EQ(silent.EncryptionMethod(), none.EncryptionMethod());
  EXPECT_FALSE(silent.EncryptionGiven());
  EXPECT_TRUE(none.EncryptionGiven());
}

// Items are joined by a comma without a blank, and a descending one has its minus sign before the
// brace. The braces let names with blanks or accented letters through unchanged, and an empty list
// gives an empty text.
TEST(SqlDdlCommand, IndexSpecificationOfCreateIndex) {
  struct Case {
    std::vector<std::pair<const char16_t*, bool>> items;  // column, ascending
    const char* expected;
  };
  const Case cases[] = {{{{u"a", true}, {u"b", false}}, "{a},-{b}"},
                        {{{u"a", true}}, "{a}"},
                        {{{u"Iktatószám", false}}, "-{Iktatószám}"},
                        {{{u"x y", true}, {u"z", true}, {u"w", false}}, "{x y},{z},-{w}"},
                        {{}, ""}};
  for (const Case& c : cases) {
    // A new command for each case, because AddSortSpecification appends to what is already there.
    TVuvSqlCreateIndexCommand index(nullptr);
    for (const auto& [name, asc] : c.items) index.AddSortSpecification(std::make_unique<TVuvSqlSortSpecification>(name, asc));
    EXPECT_EQ(u8(index.VuvIndexExpression()), c.expected);
  }
  // A query's sort list writes the same items in another form.
  TVuvSqlSortSpecificationList list;
  // The same two columns as in the first case above come out as "${a}, -${b}" here and as
  // "{a},-{b}" there, so the two texts cannot stand in for each other.
  list.Add(std::make_unique<TVuvSqlSortSpecification>(u"a", true));
  list.Add(std::make_unique<TVuvSqlSortSpecification>(u"b", false));
  EXPECT_EQ(u8(list.GetVuvText()), "${a}, -${b}");
}

TEST(SqlDdlCommand, AlterTableEntriesRunParallel) {
  // ALTER TABLE T ADD x INTEGER, DROP y, RENAME z TO w, MODIFY v SMALLINT
  TVuvSqlAlterTableCommand alter(nullptr);
  // Names and definitions are two lists matched by index, so each entry must add to both, with an
  // empty name or a null definition where it has nothing to say. Leaving one out would pair all
  // later entries wrongly.
  alter.AddColumnName(u"");
  alter.AddColumnDefinition(column(u"x", sqlInteger, true));
  alter.AddColumnName(u"y");
  // A null definition marks a DROP; the entry at index 1 has only its old name.
  alter.AddColumnDefinition(nullptr);
  alter.AddColumnName(u"z");
  // Old name z with a definition of type sqlNone is a RENAME: w is the new name and no type is
  // changed.
  alter.AddColumnDefinition(column(u"w", sqlNone, false));
  alter.AddColumnName(u"v");
  alter.AddColumnDefinition(column(u"v", sqlSmallInt, true));
  // Constraints to delete are kept in a list of their own, so the number of column entries stays
  // at four.
  alter.AddConstraintNameToDelete(u"Check1");

  struct Entry {
    const char* oldName;
    bool hasDefinition;
    const char* newName;
    TVuvSqlType newType;
  };
  const Entry expected[] = {
      {"", true, "x", sqlInteger}, {"y", false, "", sqlNone}, {"z", true, "w", sqlNone}, {"v", true, "v", sqlSmallInt}};
  // Fatal on purpose: the loop below reads four entries by index.
  ASSERT_EQ(alter.ColumnDefinitionCount(), 4);
  Services s;
  for (std::int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u8(alter.GetOldColumnName(i)), expected[i].oldName);
    EXPECT_EQ(alter.GetColumnDefinition(i) != nullptr, expected[i].hasDefinition);
    // For the dropped column, which has no definition to ask, the new name is empty and the new
    // type sqlNone.
    EXPECT_EQ(u8(alter.GetNewColumnName(i)), expected[i].newName);
    EXPECT_EQ(alter.GetNewColumnType(i), expected[i].newType);
    // Only additions and changes make engine columns.
    auto def = alter.CreateColumnDef(i, &s.services, 6);
    // A null result therefore covers both DROP and RENAME; GetColumnDefinition tells which of the
    // two it was.
    EXPECT_EQ(def != nullptr, expected[i].newType != sqlNone);
  }
  ASSERT_EQ(alter.DeletedConstraintCount(), 1);
  EXPECT_EQ(u8(alter.GetDeletedConstraintName(0)), "Check1");
  // Index 4 is one past the end and -1 one before the start. Both must raise instead of reading
  // outside the lists; engineError reports this as -1.
  EXPECT_EQ(engineError([&] { alter.GetOldColumnName(4); }), -1);
  EXPECT_EQ(engineError([&] { alter.GetColumnDefinition(-1); }), -1);
}

// ---- Checks against a real catalog -----------------------------------------------------------

class SqlDdlCatalogTest : public ExprFixture {};

// The checks of CREATE TABLE follow the same border as column expressions: SQL from level 5 up,
// procedural text up to level 4.
TEST_F(SqlDdlCatalogTest, CheckFollowsTheCommandsLevel) {
  auto make = [](const String& Name) {
    auto check = std::make_unique<TVuvSqlCheckConstraint>(nullptr, Name);
    check->SetSearchCondition(cond(cmp(col(u"N"), tcoGreaterOrEqual, num(u"0"))));
    return check;
  };
  struct Case {
    std::int16_t level;
    TVuvExpressionSyntax syntax;
  };
  for (const Case& c : {Case{6, tesVudavIRA}, Case{5, tesVudavIRA}, Case{4, tesRezivUZ}, Case{1, tesRezivUZ}}) {
    SCOPED_TRACE(c.level);
    TVuvSqlCreateTableCommand create(catalog_.get());
    // The level is set before the checks are converted, since CreateCheckDef(i) takes no level of
    // its own and goes by the command's.
    create.SetLevel(c.level);
    create.AddCheck(make(u"NemNegativ"));
    create.AddCheck(make(u""));
    ASSERT_EQ(create.CheckCount(), 2);
    auto named = create.CreateCheckDef(0);
    EXPECT_EQ(u8(named->Name()), "NemNegativ");
    ASSERT_NE(named->Condition(), nullptr);
    EXPECT_EQ(named->Condition()->Syntax(), c.syntax);
    const TVuvSearchCondition* tree = create.GetCheck(0)->SearchCondition();
    // The stored source must match the printer of the chosen syntax exactly, as the definition
    // carries the condition as text.
    EXPECT_EQ(u8(named->Condition()->Source()), u8(c.syntax == tesVudavIRA ? tree->SqlText() : tree->EasyText()));
    EXPECT_TRUE(create.CreateCheckDef(1)->Name().empty());
  }
}

// The second argument of CreateCheckDef is the level the table has now. It counts only while the
// command's own level is 0, that is, not given.
TEST_F(SqlDdlCatalogTest, AlterCheckFollowsTheGivenLevelElseTheTables) {
  auto check = std::make_unique<TVuvSqlCheckConstraint>(nullptr, u"C");
  check->SetSearchCondition(cond(cmp(col(u"N"), tcoLess, num(u"10"))));
  TVuvSqlAlterTableCommand alter(catalog_.get());
  alter.AddCheck(std::move(check));
  // No LEVEL: the table's own level decides.
  EXPECT_EQ(alter.CreateCheckDef(0, 4)->Condition()->Syntax(), tesRezivUZ);
  EXPECT_EQ(alter.CreateCheckDef(0, 6)->Condition()->Syntax(), tesVudavIRA);
  // LEVEL 6 on a level-4 table: the table becomes level 6 and keeps SQL checks.
  alter.SetLevel(6);
  // The table's level is still passed as 4, yet the SQL form comes out: the level the table will
  // have decides, not the one it has.
  EXPECT_EQ(alter.CreateCheckDef(0, 4)->Condition()->Syntax(), tesVudavIRA);
  alter.SetLevel(3);
  // The same rule downwards: a level 6 table taken to level 3 needs its checks in the procedural
  // form.
  EXPECT_EQ(alter.CreateCheckDef(0, 6)->Condition()->Syntax(), tesRezivUZ);
}

TEST_F(SqlDdlCatalogTest, ASubQueryCheckHasNoProceduralForm) {
  TVuvSqlCreateTableCommand create(catalog_.get());
  auto check = std::make_unique<TVuvSqlCheckConstraint>(nullptr, u"Van");
  check->SetSearchCondition(cond(existsIn(u"Adat")));
  create.AddCheck(std::move(check));
  auto unnamed = std::make_unique<TVuvSqlCheckConstraint>(nullptr, u"");
  // The first factor could be written procedurally by itself. One sub-query among the factors is
  // enough to have the whole check refused.
  unnamed->SetSearchCondition(all(factors(cmp(col(u"N"), tcoEqual, num(u"1")), existsIn(u"Adat"))));
  create.AddCheck(std::move(unnamed));
  // Set after the checks were added, which is fine because the level is read only when a check is
  // converted.
  create.SetLevel(4);
  std::string message;
  EXPECT_EQ(engineError([&] { create.CreateCheckDef(0); }, &message), engine::errFeatureNotSupportedByLevel);
  // A named check is reported by its name together with its condition; one without a name can only
  // be shown by its text, hence "CHECK (" further down.
  EXPECT_NE(message.find("\"Van\""), std::string::npos) << message;
  EXPECT_NE(message.find("EXISTS (SELECT"), std::string::npos) << message;
  EXPECT_EQ(engineError([&] { create.CreateCheckDef(1); }, &message), engine::errFeatureNotSupportedByLevel);
  EXPECT_NE(message.find("CHECK ("), std::string::npos) << message;
  create.SetLevel(6);
  // The check refused at level 4 goes through once the level is 6, so the refusal depends on the
  // level and leaves the tree intact.
  EXPECT_EQ(engineError([&] { create.CreateCheckDef(0); }), 0);
}

TEST_F(SqlDdlCatalogTest, TheCatalogMakesTheTableOfACreateTableTree) {
  // CREATE TABLE Partner (Az AUTOINC('[Nev]') UNIQUE, Nev VARCHAR(20) NOT NULL, Kor INTEGER,
  //                       Cim WVARCHAR(40), Adat LINK('Adat'), PRIMARY KEY (Nev))
  TVuvSqlCreateTableCommand create(catalog_.get());
  create.SetTableName(u"Partner");
  // True in the third place stands for UNIQUE on this counter, not for a column that may be null;
  // the expected list below has Az as not nullable.
  create.AddColumnDefinition(column(u"Az", sqlAutoInc, true, 0, u"[Nev]"));
  create.AddColumnDefinition(column(u"Nev", sqlVarChar, false, 20));
  create.AddColumnDefinition(column(u"Kor", sqlInteger, true));
  create.AddColumnDefinition(column(u"Cim", sqlVarWChar, true, 40));
  create.AddColumnDefinition(column(u"Adat", sqlLink, true, 0, u"Adat"));
  create.AddCandidateKey(std::make_unique<TVuvCandidateKeyDef>(u"PK", u"Nev", true));
  ASSERT_EQ(create.ColumnCount(), 5);
  ASSERT_EQ(create.CandidateKeyCount(), 1);

  TVuvColumnDefs columns;
  // None of the five columns has a SET or DEFAULT expression, so no calculation text has to be
  // made for them.
  for (std::int32_t i = 0; i < create.ColumnCount(); ++i) columns.Add(create.CreateColumnDef(i, &services_));
  const String path = rtl::fromUtf8((dir_ / "Partner").string());
  // The remaining settings come from the command's accessors, so the defaults not written in the
  // statement, such as level 6, reach the catalog too. 0 means success; a failure stops the test
  // and prints the last message of the services.
  ASSERT_EQ(catalog_->CreateTable(path, create.Language(), create.SecurityLevel(), create.Key(), create.Level(),
                                  create.Capacity(), columns, &create.CandidateKeys(), nullptr, &create.ForeignKeys(),
                                  nullptr, rfmAll),
            0)
      << u8(services_.LastErrorMsg());

  // The checks below read the definitions of the relation the catalog opens, not the list built
  // above. A positive index means the table is open.
  const TVuvRltnIdx idx = catalog_->OpenTable(path, u"", 15, true, false, false);
  ASSERT_GT(idx, 0) << u8(services_.LastErrorMsg());
  TVuvRelation* r = catalog_->GetRelation(idx);
  // Fatal, because the loop and the casts below index columns 0 to 4 directly.
  ASSERT_EQ(r->ColumnDefs().Count(), 5);
  struct Expected {
    const char* name;
    std::int16_t type;
    bool nullable;
  };
  const Expected expected[] = {{"Az", ctRecordId, false},
                               {"Nev", ctString, false},
                               {"Kor", ctInteger, true},
                               {"Cim", ctWideString, true},
                               {"Adat", ctLink, true}};
  for (int i = 0; i < 5; ++i) {
    const TVuvColumnDef* d = r->ColumnDefs()[i];
    EXPECT_EQ(u8(d->Name), expected[i].name);
    EXPECT_EQ(d->ColumnType(), expected[i].type) << expected[i].name;
    EXPECT_EQ(d->Nullable(), expected[i].nullable) << expected[i].name;
  }
  const auto* id = dynamic_cast<const TVuvRecordIdColumnDef*>(r->ColumnDefs()[0]);
  ASSERT_NE(id, nullptr);
  // The index text "[Nev]" given to the counter comes back in the engine's braces, after the way
  // through the table.
  EXPECT_EQ(u8(id->IndexSpec()), "{Nev}");
  // This is where UNIQUE has gone, Nullable() being false for the same column.
  EXPECT_TRUE(id->UniqueIdInfo());
  const auto* link = dynamic_cast<const TVuvAdlColumnDef*>(r->ColumnDefs()[4]);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(u8(link->LinkedTable), "Adat");
  // The length 20 of the VARCHAR must survive as well. The column at index 1 was found to be
  // ctString in the loop above.
  EXPECT_EQ(dynamic_cast<const TVuvTextColumnDef*>(r->ColumnDefs()[1])->MaxLen(), 20);
}
