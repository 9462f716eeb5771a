// The SQL parser's statements: the command each text builds, or the error (code, message, row,
// column) it raises.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvDefinitions.h"
#include "tests/engine/query/SqlParseDump.h"

using sqltest::dump;
using sqltest::u8;

namespace {

// One parser walks the whole text: ParseFirstStatement starts it and ParseNextStatement goes on
// until it returns null. The vector owns the commands, so the raw pointers that tests take from it
// last only as long as it does. An error in a later statement leaves by exception, and the
// commands built before it are lost.
std::vector<std::unique_ptr<TVuvSqlCommand>> parseAll(const String& Text) {
  TSqlParser p;
  p.SetStatementText(Text);
  std::vector<std::unique_ptr<TVuvSqlCommand>> out;
  // Moving c into the vector empties it, but the step expression assigns the next command before
  // the condition is tested again, so the loop stops only on a null from the parser.
  for (auto c = p.ParseFirstStatement(nullptr); c; c = p.ParseNextStatement(nullptr)) out.push_back(std::move(c));
  return out;
}

// The commands' texts joined by " | ", or the error.
std::string outcome(const String& Text) {
  try {
    std::string s;
    // The range-for keeps the returned vector alive for the whole loop, so c stays valid. The
    // separator goes in front of each text but the first, which turns two commands into "DELETE
    // FROM T | SELECT * FROM T".
    for (const auto& c : parseAll(Text)) s += (s.empty() ? "" : " | ") + u8(c->SqlText());
    return s;
  } catch (const EVuvCompilerError& e) {
    // The position is written as line:character, both counted from 1: the comma in "SELECT *, a
    // FROM T" is the ninth character and gives "@1:9".
    return "error " + std::to_string(e.Code()) + " " + u8(e.Message()) + " @" + std::to_string(e.ErrorLineNo()) +
           ":" + std::to_string(e.ErrorCharNo());
  }
}

// Returns a borrowed pointer into Commands, which dangles once the vector is assigned again. The
// size check doesn't stop the test, so an empty vector has to be handled here. A command of
// another class gives null as well, through dynamic_cast.
template <class T>
T* only(std::vector<std::unique_ptr<TVuvSqlCommand>>& Commands) {
  EXPECT_EQ(Commands.size(), 1u);
  return Commands.empty() ? nullptr : dynamic_cast<T*>(Commands[0].get());
}

}  // namespace

// SqlText writes a normal form rather than the input: column names get brackets, AS before an
// alias goes, JOIN becomes INNER JOIN, LEFT JOIN becomes LEFT OUTER JOIN, and ASC is left out.
// DROP, UPDATE INDEX and CREATE INDEX give only a short stub, so those rows show that the text is
// accepted, and the tests below look at the contents. An error at the end of the text points one
// past the last character: the 27 characters of "SELECT a FROM A FULL JOIN B" give column 28.
TEST(SqlStatements, Table) {
  // The input is UTF-16, as the parser takes it. The expected side is UTF-8, as outcome returns
  // it.
  struct Row {
    const char16_t* text;
    const char* expected;
  } rows[] = {
      {u"SELECT F, COUNT(F) as CF FROM T GROUP BY F", "SELECT [F], COUNT([F]) CF FROM T GROUP BY [F]"},
      {u"SELECT * FROM T WHERE (F >= :Kezd) AND (F <= :Zar) GROUP BY F",
       "SELECT * FROM T WHERE ([F] >= :Kezd) AND ([F] <= :Zar) GROUP BY [F]"},
      {u"SELECT *, a FROM T", "error 56 \"FROM\" expected but \",\" found @1:9"},
      {u"SELECT a FROM T;;", "error 56 \"SELECT\" expected but \";\" found @1:17"},
      {u"SELECT a FROM T;", "SELECT [a] FROM T"},
      {u"INSERT INTO T (a, b) VALUES (1, 2, 3)",
       "error 150 The value list contains more items the the column list @1:36"},
      {u"INSERT INTO T VALUES (1, 2, 3)", "INSERT INTO T VALUES(1, 2, 3)"},
      {u"INSERT INTO T (a, b) VALUES (1)", "INSERT INTO T ([a], [b]) VALUES(1)"},
      {u"INSERT INTO T (a + 1) VALUES (1)",
       "error 56 \"<name of table, index, column etc.>\" expected but \"a\" found @1:16"},
      {u"INSERT INTO T a", "error 56 \"(\" expected but \"a\" found @1:15"},
      {u"INSERT INTO T (a) a", "error 56 \"VALUES\" expected but \"a\" found @1:19"},
      {u"UPDATE T SET a = (b + 1)", "error 56 \"SELECT\" expected but \"b\" found @1:19"},
      {u"UPDATE T SET a = b + 1, c = 'x' WHERE d = 1", "UPDATE T SET [a] = [b] + 1, [c] = 'x' WHERE [d] = 1"},
      {u"DELETE FROM T; SELECT * FROM T", "DELETE FROM T | SELECT * FROM T"},
      {u"SELECT a FROM A JOIN B ON A.x = B.x UNION SELECT a FROM C",
       "SELECT [a] FROM A INNER JOIN B\n\rON ([A.x] = [B.x]) UNION SELECT [a] FROM C"},
      {u"SELECT a FROM A CROSS JOIN B LEFT JOIN C ON c = 1",
       "SELECT [a] FROM A CROSS JOIN B LEFT OUTER JOIN C\n\rON ([c] = 1)"},
      {u"SELECT a FROM (A RIGHT OUTER JOIN B ON x = y)", "SELECT [a] FROM A RIGHT OUTER JOIN B\n\rON ([x] = [y])"},
      {u"SELECT a FROM (A JOIN B ON x = y", "error 56 \")\" expected but \"<end of statement>\" found @1:33"},
      {u"SELECT a FROM A FULL JOIN B", "error 56 \"ON\" expected but \"<end of statement>\" found @1:28"},
      {u"SELECT T.*, a.b AS x.y FROM T t1, U", "SELECT T.*, [a.b] [x.y] FROM T t1, U"},
      {u"SELECT a AS x. FROM T", "error 56 \"<identifier>\" expected but \"FROM\" found @1:16"},
      {u"SELECT TOP 5 DISTINCT a FROM T ORDER BY a DESC, 2 ASC", "SELECT TOP 5 DISTINCT [a] FROM T ORDER BY [a] DESC, 2"},
      {u"SELECT a FROM T WHERE a = 1 HAVING COUNT(*) > 1", "SELECT [a] FROM T WHERE [a] = 1 HAVING COUNT(*) > 1"},
      {u"TABLE T UNION ALL CORRESPONDING BY (a, T.b) TABLE U", "TABLE T UNION ALL CORRESPONDING BY (a, b) TABLE U"},
      {u"TABLE T INTERSECT TABLE U EXCEPT TABLE V", "TABLE T INTERSECT TABLE U EXCEPT TABLE V"},
      {u"(TABLE T)", "(TABLE T) "},
      {u"FROM T", "error 56 \"SELECT\" expected but \"FROM\" found @1:1"},
      {u"", "error 56 \"SELECT\" expected but \"<end of statement>\" found @1:1"},
      {u"DROP INDEX T.ix", "DROP..."},
      {u"DROP FULLTEXTINDEX T.ix", "DROP..."},
      {u"DROP TABLE T", "DROP..."},
      {u"DROP VIEW T", "error 56 \"TABLE\" expected but \"VIEW\" found @1:6"},
      {u"UPDATE INDEX T.*", "UPDATE INDEX..."},
      {u"CREATE UNIQUE INDEX ix ON T (a DESC, b)", "CREATE INDEX..."},
      {u"CREATE UNIQUE TABLE T ()", "error 56 \"INDEX\" expected but \"TABLE\" found @1:15"},
      {u"CREATE VIEW V", "error 56 \"TABLE\" expected but \"VIEW\" found @1:8"},
      {u"ALTER INDEX T", "error 56 \"TABLE\" expected but \"INDEX\" found @1:7"},
      {u"CREATE TABLE T ENCRYPTION Blowfish (a INTEGER)", "error 56 \"PASSWORD\" expected but \"(\" found @1:36"},
      {u"CREATE TABLE T PASSWORD 'x' (a INTEGER)", "error 56 \"ENCRYPTION\" expected but \"(\" found @1:29"},
      {u"CREATE TABLE T ENCRYPTION Zipper PASSWORD 'x' ()", "error 50 Unknown identifier \"Zipper\" @1:27"},
      {u"CREATE TABLE T ENCRYPTION 5 ()", "error 56 \"<string>\" expected but \"5\" found @1:27"},
      {u"CREATE TABLE T LEVEL 1.5 ()", "error 25 Syntax error in expression \"1.5\" @1:22"},
      {u"CREATE TABLE T LEVEL 99999999999 ()", "error 25 Syntax error in expression \"99999999999\" @1:22"},
      {u"CREATE TABLE T (CONSTRAINT c a INTEGER)", "error 56 \"PRIMARY\" expected but \"a\" found @1:30"},
      {u"CREATE TABLE T (1)", "error 56 \"<identifier>\" expected but \"1\" found @1:17"},
      {u"CREATE TABLE T (a INTEGER b INTEGER)", "error 56 \")\" expected but \"b\" found @1:27"},
      {u"CREATE TABLE T (FOREIGN KEY (a) REFERENCES P ON INSERT CASCADE)",
       "error 56 \"DELETE\" expected but \"INSERT\" found @1:49"},
      {u"CREATE TABLE T (FOREIGN KEY (a) REFERENCES P ON DELETE RESTRICT)",
       "error 56 \"CASCADE\" expected but \"RESTRICT\" found @1:56"},
      {u"CREATE TABLE T (FOREIGN KEY (a) REFERENCES P ON DELETE NO)",
       "error 56 \"ACTION\" expected but \")\" found @1:58"},
      {u"CREATE TABLE T (PRIMARY KEY ('a'))", "error 56 \"<identifier>\" expected but \"a\" found @1:30"},
  };
  // The comparison doesn't end the test, so every row runs, and the statement is printed to tell
  // which one failed.
  for (const auto& r : rows) EXPECT_EQ(outcome(r.text), r.expected) << u8(r.text);
}

// Looks at the objects behind the text. The one vector is filled again for each statement, which
// destroys the previous trees, so the pointers have to be fetched anew after each parse.
TEST(SqlStatements, SelectTreesHoldTheirParts) {
  auto commands = parseAll(u"SELECT F, COUNT(F) as CF FROM T GROUP BY F");
  auto* q = only<TVuvSqlQuery>(commands);
  ASSERT_NE(q, nullptr);
  // SingleSelect leads to the SELECT inside the table expression. It is checked for null before
  // its lists are read.
  TVuvSqlSelectExpression* s = q->TableExpression()->SingleSelect();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->SelectElementCount(), 2);
  // Labels run parallel to the select elements: F has no alias and keeps an empty label at 0,
  // while COUNT(F) has "CF" at 1.
  EXPECT_EQ(u8(s->LabelList()[0]), "");
  EXPECT_EQ(u8(s->LabelList()[1]), "CF");
  ASSERT_EQ(s->TableReferenceList().Count(), 1);
  // A table written without an alias answers with its own name.
  EXPECT_EQ(u8(s->TableReferenceList().GetItem(0)->TableAlias()), "T");
  EXPECT_EQ(s->GroupByExpressionCount(), 1);
  // A ".*" after a name is a qualified asterisk, a name alone an expression.
  commands = parseAll(u"SELECT T.*, T.a FROM T");
  s = only<TVuvSqlQuery>(commands)->TableExpression()->SingleSelect();
  EXPECT_TRUE(s->GetSelectElement(0)->IsQualifiedAsterisk());
  // The qualifier and the column make one column node, "T.a", not two nested ones.
  EXPECT_EQ(dump(s->GetSelectElement(1)->ScalarExpression()), "col:T.a");
  // Joins nest to the left: A JOIN B ON c1 LEFT JOIN C ON c2 is ((A, B), C).
  commands = parseAll(u"SELECT * FROM A JOIN B ON A.x = B.x LEFT JOIN C ON B.y = C.y");
  s = only<TVuvSqlQuery>(commands)->TableExpression()->SingleSelect();
  // The whole chain of joins is a single entry of the table list. Its root is the join written
  // last, so the LEFT JOIN is met first and the INNER JOIN lies under its Left side.
  TVuvSqlTableReference* j = s->TableReferenceList().GetItem(0);
  ASSERT_TRUE(j->IsJoinedTable());
  EXPECT_EQ(j->JoinType(), tjtLeftOuterJoin);
  ASSERT_TRUE(j->Left()->IsJoinedTable());
  EXPECT_EQ(j->Left()->JoinType(), tjtInnerJoin);
  EXPECT_EQ(u8(j->Right()->TableName()), "C");
  // Set operations nest to the right; INTERSECT binds tighter.
  commands = parseAll(u"TABLE A UNION TABLE B EXCEPT ALL TABLE C INTERSECT TABLE D");
  // The text groups as A UNION (B EXCEPT ALL (C INTERSECT D)). Each node keeps the operator that
  // follows its own first table and holds the rest in TableExpression.
  TVuvSqlTableExpression* e = only<TVuvSqlQuery>(commands)->TableExpression();
  EXPECT_TRUE(e->IsUnion());
  ASSERT_NE(e->TableExpression(), nullptr);
  // EXCEPT is the node that has a right side but is no union. ALL is kept on this same node, not
  // on the UNION above it.
  EXPECT_FALSE(e->TableExpression()->IsUnion());
  EXPECT_TRUE(e->TableExpression()->WithDuplicates());
  // The innermost expression has no UNION or EXCEPT left. Its term holds a further term, and that
  // is how C INTERSECT D shows in the tree.
  EXPECT_NE(e->TableExpression()->TableExpression()->TableTerm()->TableTerm(), nullptr);
}

// Checks the alternatives inside UPDATE and INSERT: a subquery or an expression for each
// assignment, and a query or a value list as the source of the rows.
TEST(SqlStatements, WriteCommandsHoldTheirParts) {
  auto commands = parseAll(u"UPDATE T SET a = (SELECT MAX(b) FROM U), c = c + 1 WHERE d IS NULL");
  auto* u = only<TVuvSqlUpdateCommand>(commands);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->ColumnCount(), 2);
  // For each column one of the two is set and the other is null. An opening parenthesis right
  // after "=" is taken as the start of a subquery, which is why "SET a = (b + 1)" in the table
  // above fails with "SELECT" expected.
  EXPECT_NE(u->GetSubQuery(0), nullptr);
  EXPECT_EQ(u->GetExpression(0), nullptr);
  EXPECT_EQ(u->GetSubQuery(1), nullptr);
  EXPECT_EQ(dump(u->GetExpression(1)), "{col:c + lit20:1}");
  EXPECT_EQ(dump(u->SearchCondition()), "ISNULL(col:d)");
  commands = parseAll(u"INSERT INTO T (a) VALUES SELECT b FROM U ORDER BY b");
  auto* i = only<TVuvSqlInsertCommand>(commands);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(i->SourceQuery(), nullptr);
  // The ORDER BY at the end belongs to the source query, not to the INSERT.
  EXPECT_EQ(i->SourceQuery()->SortOrder().Count(), 1);
  // After a column list, VALUES followed by neither leaves the command without values.
  commands = parseAll(u"INSERT INTO T (a) VALUES");
  i = only<TVuvSqlInsertCommand>(commands);
  EXPECT_EQ(i->ValueCount(), 0);
  EXPECT_EQ(i->SourceQuery(), nullptr);
}

// One statement carries the table options, columns, keys, a foreign key and a check, to show that
// each element lands in its own list.
TEST(SqlStatements, DataDefinition) {
  // The last element is followed by a comma and then the closing parenthesis, so this also shows
  // that a trailing comma is accepted. The method is given as a string here, while the ALTER test
  // below writes it as a bare word.
  auto commands = parseAll(
      u"CREATE TABLE \"Irat\" LEVEL 4 COLLATE Hungarian ENCRYPTION 'aes' PASSWORD 'titok' (\n"
      u"  Szam INTEGER NOT NULL, Targy VARCHAR(40) COLLATE Hungarian,\n"
      u"  Ossz DOUBLE SET Ar * Db,\n"
      u"  CONSTRAINT pk PRIMARY KEY (Szam), UNIQUE (Targy, \"Szam\"),\n"
      u"  CONSTRAINT fk FOREIGN KEY (Partner) REFERENCES Partner (Kod) ON DELETE CASCADE ON UPDATE NO ACTION,\n"
      u"  CHECK (Szam > 0),\n"
      u")");
  auto* c = only<TVuvSqlCreateTableCommand>(commands);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(u8(c->TableName()), "Irat");
  EXPECT_EQ(c->Level(), 4);
  EXPECT_EQ(u8(c->Language()), "Hungarian");
  // The string 'aes' is mapped to temRijndael.
  EXPECT_EQ(c->SecurityLevel(), temRijndael);
  EXPECT_EQ(u8(c->Key()), "titok");
  // Constraints stand in the same parentheses as the columns but don't count as columns.
  ASSERT_EQ(c->ColumnCount(), 3);
  EXPECT_EQ(c->GetColumnDefinition(1)->Size(), 40);
  // Ossz has its expression after SET, which the definition keeps apart from a default value.
  EXPECT_FALSE(c->GetColumnDefinition(2)->ExpressionIsDefault());
  // PRIMARY KEY and UNIQUE share one list in the order written, and IsPrimaryKey tells them apart.
  ASSERT_EQ(c->CandidateKeyCount(), 2);
  auto* pk = static_cast<TVuvCandidateKeyDef*>(c->CandidateKeys().Items(0));
  EXPECT_EQ(u8(pk->Name()), "pk");
  EXPECT_TRUE(pk->IsPrimaryKey());
  ASSERT_EQ(pk->ColumnCount(), 1);
  EXPECT_EQ(u8(pk->GetColumnName(0)), "Szam");
  auto* uk = static_cast<TVuvCandidateKeyDef*>(c->CandidateKeys().Items(1));
  EXPECT_FALSE(uk->IsPrimaryKey());
  EXPECT_EQ(uk->ColumnCount(), 2);
  ASSERT_EQ(c->ForeignKeyCount(), 1);
  auto* fk = static_cast<TVuvForeignKeyDef*>(c->ForeignKeys().Items(0));
  // Child and parent columns are parallel lists, here Partner to Kod. Partner isn't among the
  // three columns defined above, so the parser accepts a key without looking its columns up.
  EXPECT_EQ(u8(fk->GetColumnName(0)), "Partner");
  EXPECT_EQ(u8(fk->GetParentColumnName(0)), "Kod");
  EXPECT_EQ(fk->DeleteAction(), traCascade);
  // NO ACTION is stored as traNone.
  EXPECT_EQ(fk->UpdateAction(), traNone);
  ASSERT_EQ(c->CheckCount(), 1);
  EXPECT_EQ(dump(c->GetCheck(0)->SearchCondition()), "GT(col:Szam, lit20:0)");
  // An empty list is a table without elements.
  commands = parseAll(u"CREATE TABLE T ()");
  c = only<TVuvSqlCreateTableCommand>(commands);
  EXPECT_EQ(c->ColumnCount(), 0);
  // These are the values a CREATE TABLE gets when LEVEL and ENCRYPTION aren't written.
  EXPECT_EQ(c->Level(), 6);
  EXPECT_EQ(c->SecurityLevel(), temDefault);
}

// Each column change takes one index across the old names, new names, definitions and types, so
// these lists must be read with the same index. Constraint changes go to lists of their own: the
// seven actions below give four column changes, one dropped constraint, one check and one key.
TEST(SqlStatements, AlterTableRecordsItsChangesInParallelAndWhetherEncryptionWasWritten) {
  // Commas between the actions are optional: none stands before RENAME or before the last ADD.
  auto commands = parseAll(
      u"ALTER TABLE Irat ADD COLUMN Megj VARCHAR(20), DROP Regi, DROP CONSTRAINT ck, MODIFY Szam BIGINT "
      u"RENAME COLUMN Targy TO Cim, ADD CONSTRAINT ck2 CHECK (Szam > 1) ADD UNIQUE (Cim)");
  auto* a = only<TVuvSqlAlterTableCommand>(commands);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(u8(a->TableName()), "Irat");
  EXPECT_FALSE(a->EncryptionGiven());
  // Zero means that LEVEL wasn't written. CREATE TABLE reports 6 in that case, so the two commands
  // can't be read alike.
  EXPECT_EQ(a->Level(), 0);
  ASSERT_EQ(a->ColumnDefinitionCount(), 4);
  // The filled slots tell the kind of change: an added column has no old name, a dropped one no
  // definition, a modified one its new type, and a renamed one both names with type sqlNone.
  EXPECT_EQ(u8(a->GetOldColumnName(0)), "");
  EXPECT_EQ(u8(a->GetNewColumnName(0)), "Megj");
  EXPECT_EQ(u8(a->GetOldColumnName(1)), "Regi");
  EXPECT_EQ(a->GetColumnDefinition(1), nullptr);
  EXPECT_EQ(u8(a->GetOldColumnName(2)), "Szam");
  EXPECT_EQ(a->GetNewColumnType(2), sqlBigInt);
  EXPECT_EQ(u8(a->GetOldColumnName(3)), "Targy");
  EXPECT_EQ(u8(a->GetNewColumnName(3)), "Cim");
  EXPECT_EQ(a->GetNewColumnType(3), sqlNone);
  ASSERT_EQ(a->DeletedConstraintCount(), 1);
  EXPECT_EQ(u8(a->GetDeletedConstraintName(0)), "ck");
  EXPECT_EQ(a->CheckConstraintCount(), 1);
  EXPECT_EQ(a->CandidateKeys().Count(), 1);
  // ENCRYPTION written, even as None, is recorded; LEVEL too.
  commands = parseAll(u"ALTER TABLE Irat LEVEL 6 ENCRYPTION None");
  a = only<TVuvSqlAlterTableCommand>(commands);
  // EncryptionGiven is what separates a written "ENCRYPTION None" from a statement that doesn't
  // mention encryption.
  EXPECT_TRUE(a->EncryptionGiven());
  EXPECT_EQ(a->EncryptionMethod(), temNone);
  EXPECT_EQ(a->Level(), 6);
  commands = parseAll(u"ALTER TABLE Irat ENCRYPTION Blowfish PASSWORD 'x'");
  a = only<TVuvSqlAlterTableCommand>(commands);
  EXPECT_TRUE(a->EncryptionGiven());
  EXPECT_EQ(a->EncryptionMethod(), temBlowfish);
  EXPECT_EQ(outcome(u"ALTER TABLE Irat PASSWORD 'x'"), "error 56 \"ENCRYPTION\" expected but \"<end of statement>\" found @1:30");
  EXPECT_EQ(outcome(u"ALTER TABLE Irat ADD 5"), "error 56 \"<identifier>\" expected but \"5\" found @1:22");
  // A token that starts no action ends the list; the statement must end there.
  EXPECT_EQ(outcome(u"ALTER TABLE Irat DROP a SELECT"), "error 56 \"<end of statement>\" expected but \"SELECT\" found @1:25");
}

// Index commands have little to show in their SqlText, so their fields are checked directly.
TEST(SqlStatements, IndexCommands) {
  // No comma stands between "a DESC" and b, yet the list still gives three columns.
  auto commands = parseAll(u"CREATE UNIQUE INDEX ix ON T (a DESC b, \"c\")");
  auto* i = only<TVuvSqlCreateIndexCommand>(commands);
  ASSERT_NE(i, nullptr);
  EXPECT_TRUE(i->Unique());
  EXPECT_EQ(u8(i->IndexName()), "ix");
  EXPECT_EQ(u8(i->TableName()), "T");
  // Each column is put in braces, joined by commas, with a minus in front of a descending one.
  EXPECT_EQ(u8(i->VuvIndexExpression()), "-{a},{b},{c}");
  // CREATE and UPDATE after the dictionary name are two separate flags, and both may be given. The
  // separator string keeps its leading space.
  commands = parseAll(u"CREATE FULLTEXTINDEX fx ON T (a, b) DICTIONARY Szotar CREATE UPDATE separators ' ,.'");
  auto* f = only<TVuvSqlCreateFulltextIndexCommand>(commands);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FieldNames().Count(), 2);
  EXPECT_EQ(u8(f->DictionaryName()), "Szotar");
  EXPECT_TRUE(f->CreateDictionary());
  EXPECT_TRUE(f->UpdateDictionary());
  EXPECT_EQ(u8(f->Separators()), " ,.");
  commands = parseAll(u"UPDATE FULLTEXTINDEX T.fx; UPDATE INDEX T.*; DROP INDEX T.ix; DROP TABLE T");
  // Stops the test on a wrong count, since the four commands are reached by index below.
  ASSERT_EQ(commands.size(), 4u);
  auto* u1 = dynamic_cast<TVuvSqlUpdateIndexCommand*>(commands[0].get());
  ASSERT_NE(u1, nullptr);
  // Ordinary and full-text indexes share one command class and differ by this flag.
  EXPECT_TRUE(u1->IsFulltext());
  EXPECT_EQ(u8(u1->IndexName()), "fx");
  auto* u2 = dynamic_cast<TVuvSqlUpdateIndexCommand*>(commands[1].get());
  ASSERT_NE(u2, nullptr);
  // The asterisk is kept as the index name as it stands, not expanded.
  EXPECT_EQ(u8(u2->IndexName()), "*");
  auto* d1 = dynamic_cast<TVuvSqlDropCommand*>(commands[2].get());
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(u8(d1->IndexName()), "ix");
  auto* d2 = dynamic_cast<TVuvSqlDropCommand*>(commands[3].get());
  ASSERT_NE(d2, nullptr);
  // DROP INDEX and DROP TABLE build the same class, and ForIndex tells which was written.
  EXPECT_FALSE(d2->ForIndex());
  EXPECT_EQ(u8(d2->TableName()), "T");
}

// Each CR LF pair counts as one line break, so the error falls in row 3. The second "=" is the
// eleventh character of that line.
TEST(SqlStatements, ErrorsInLaterLinesCarryTheirRowAndLine) {
  TSqlParser p;
  p.SetStatementText(u"SELECT a\r\nFROM T\r\nWHERE a = = 1");
  try {
    p.ParseFirstStatement(nullptr);
    // Reached only if the parser accepts the text. Without it a missing exception would let the
    // test pass.
    ADD_FAILURE() << "no error";
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.Code(), 56);
    EXPECT_EQ(e.ErrorLineNo(), 3);
    EXPECT_EQ(e.ErrorCharNo(), 11);
    // Only the line at fault is given, without its line break.
    EXPECT_EQ(u8(e.ErrorLine()), "WHERE a = = 1");
    EXPECT_EQ(u8(e.ErrorUnitName()), "SQL command");
  }
}
