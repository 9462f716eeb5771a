// The SQL parser's statement rules: which statements the dialect has, their clauses in order,
// and the syntax-tree command each builds. A statement ends at ";" or at the end of the text,
// so one text may hold several statements.

#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"

// Turns SQL text into command trees by recursive descent with one current token. The rules share
// the scanner state: FLastTokenType and FLastTokenString describe the current token, a rule starts
// with its first token already current, and it leaves the first token after its own text current.
// parseStatement picks a rule by the leading keyword, and the rules call each other downwards,
// from query to table expression, term, primitive and select, filling a command object that the
// caller receives. ParseFirstStatement must come first because it sets up the scan;
// ParseNextStatement carries on from where the previous call stopped.
std::unique_ptr<TVuvSqlCommand> TSqlParser::ParseFirstStatement(TVuvCatalog* Catalog) {
  InitParsing(Catalog);
  return parseStatement();
}

// Only the catalog is replaced here; the position in the text is kept. For "DELETE FROM a; DELETE
// FROM b;" the first call stops on the second DELETE, this call consumes the last ";" and reaches
// the end, and a further call returns null. Null therefore means that no statement is left, while
// bad syntax raises an error.
std::unique_ptr<TVuvSqlCommand> TSqlParser::ParseNextStatement(TVuvCatalog* Catalog) {
  FCatalog = Catalog;
  if (FLastTokenType == sqltEndOfStatement) return nullptr;
  return parseStatement();
}

std::unique_ptr<TVuvSqlCommand> TSqlParser::parseStatement() {
  std::unique_ptr<TVuvSqlCommand> command;
  switch (FLastTokenType) {
    case sqltDelete: command = parseDelete(); break;
    case sqltInsert: command = parseInsert(); break;
    case sqltUpdate: {
      // UPDATE begins two different statements, so the token after it has to be read before a rule
      // can be chosen. The state is restored in both cases because parseUpdate and
      // parseUpdateIndex each skip the UPDATE keyword themselves.
      const ScanState start = saveState();
      NextToken();
      const bool index = FLastTokenType == sqltIndex || FLastTokenType == sqltFulltextIndex;
      restoreState(start);
      command = index ? parseDefinition() : parseUpdate();
      break;
    }
    case sqltAlter:
    case sqltCreate:
    case sqltDrop: command = parseDefinition(); break;
    // Queries have no single leading keyword: they can begin with SELECT, TABLE or "(". Any other
    // unknown start also lands here and is rejected in parseTablePrimitive.
    default: command = parseQuery(); break;
  }
  // Stepping over ";" leaves the next statement's first token current, which ParseNextStatement
  // relies on. Without a ";" the text must be finished, so leftover words that a rule did not
  // consume are caught here; several rules simply stop at the first token they do not know and
  // depend on this check.
  if (FLastTokenType == sqltSemicolon) NextToken();
  else CheckToken(sqltEndOfStatement);
  return command;
}

// ---- Queries ------------------------------------------------------------------------------

std::unique_ptr<TVuvSqlQuery> TSqlParser::parseQuery() {
  // ORDER BY is read only after the whole table expression, so in "SELECT a FROM t UNION SELECT a
  // FROM u ORDER BY a" it sorts the union and not the second SELECT. A parenthesised table
  // expression does not pass through this method and so cannot carry its own ORDER BY.
  auto query = std::make_unique<TVuvSqlQuery>(FCatalog, parseTableExpression());
  if (FLastTokenType == sqltOrder) {
    NextToken();
    ExpectToken(sqltBy);
    query->SortOrder().Add(parseSortSpecification());
    while (FLastTokenType == sqltComma) {
      NextToken();
      query->SortOrder().Add(parseSortSpecification());
    }
  }
  return query;
}

// TableTerm [(UNION | EXCEPT) [ALL] [CORRESPONDING [BY columns]] TableExpression].
std::unique_ptr<TVuvSqlTableExpression> TSqlParser::parseTableExpression() {
  // Operands are table terms, and parseTableTerm has already taken any INTERSECT, so INTERSECT
  // binds tighter: "A UNION B INTERSECT C" becomes A UNION (B INTERSECT C).
  auto e = std::make_unique<TVuvSqlTableExpression>(parseTableTerm());
  if (FLastTokenType != sqltUnion && FLastTokenType != sqltExcept) return e;
  // Made only once a set operator is seen, and alive until the method returns, so it spans the
  // recursive call for the right operand.
  NestingGuard nesting(*this);
  // Remembered now because the following NextToken replaces the token that tells UNION from
  // EXCEPT, while the tree needs the answer only at the end.
  const bool isUnion = FLastTokenType == sqltUnion;
  NextToken();
  if (FLastTokenType == sqltAll) {
    e->SetWithDuplicates(true);
    NextToken();
  }
  if (FLastTokenType == sqltCorresponding) {
    NextToken();
    if (FLastTokenType == sqltBy) {
      NextToken();
      // The field list has to be added first, since the next line dereferences it.
      e->AddCorrespondingFields();
      parseCorrespondingColumns(*e->CorrespondingFields());
    }
  }
  // The right operand is a full table expression, so chains nest to the right: "A UNION B UNION C"
  // is stored as A with the operand (B UNION C).
  e->SetTableExpression(parseTableExpression(), isUnion);
  return e;
}

std::unique_ptr<TVuvSqlTableTerm> TSqlParser::parseTableTerm() {
  // Works like parseTableExpression one level down: the operands are primitives, the only operator
  // is INTERSECT, and the recursion again nests to the right.
  auto t = std::make_unique<TVuvSqlTableTerm>(parseTablePrimitive());
  if (FLastTokenType != sqltIntersect) return t;
  NestingGuard nesting(*this);
  NextToken();
  if (FLastTokenType == sqltAll) {
    t->SetWithDuplicates(true);
    NextToken();
  }
  if (FLastTokenType == sqltCorresponding) {
    NextToken();
    if (FLastTokenType == sqltBy) {
      NextToken();
      t->AddCorrespondingFields();
      parseCorrespondingColumns(*t->CorrespondingFields());
    }
  }
  t->SetTableTerm(parseTableTerm());
  return t;
}

// "(" Name ["." any token] {"," Name ["." any token]} ")": of a qualified entry only the part
// after the dot is kept.
void TSqlParser::parseCorrespondingColumns(TStringList& Columns) {
  // The list cannot be empty, and a trailing comma is refused, because a name is checked at the
  // start of every pass.
  ExpectToken(sqltLeftParenthesis);
  for (;;) {
    CheckName();
    String name = FLastTokenString;
    NextToken();
    if (FLastTokenType == sqltDot) {
      NextToken();
      name = FLastTokenString;
      NextToken();
    }
    Columns.Add(name);
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  ExpectToken(sqltRightParenthesis);
}

std::unique_ptr<TVuvSqlTablePrimitive> TSqlParser::parseTablePrimitive() {
  switch (FLastTokenType) {
    case sqltLeftParenthesis: {
      NestingGuard nesting(*this);
      NextToken();
      // The parentheses hold a complete table expression, which is how a UNION can become an
      // operand of INTERSECT. The recursion also accepts doubled parentheses such as "((SELECT a
      // FROM t))".
      auto p = std::make_unique<TVuvSqlTableSimplePrimitive>();
      p->SetTableExpression(parseTableExpression());
      ExpectToken(sqltRightParenthesis);
      return p;
    }
    case sqltTable: {
      NextToken();
      auto p = std::make_unique<TVuvSqlTableSimplePrimitive>(FLastTokenString);
      NextToken();
      return p;
    }
    case sqltSelect: return parseSelectExpression();
    default: RaiseUnexpectedToken(sqltSelect);
  }
}

std::unique_ptr<TVuvSqlSelectExpression> TSqlParser::parseSelectExpression() {
  auto s = std::make_unique<TVuvSqlSelectExpression>(FCatalog);
  // Skips SELECT, which parseTablePrimitive has only looked at. The clauses that follow are tested
  // in one fixed order, so a clause written out of turn is not recognised here and fails in
  // whichever caller checks the next token.
  NextToken();
  if (FLastTokenType == sqltTop) {
    NextToken();
    CheckToken(sqltNumber);
    s->SetTopCount(tokenInteger());
    NextToken();
  }
  if (FLastTokenType == sqltDistinct) {
    s->SetDistinct(true);
    NextToken();
  }
  // A bare "*" stands alone: FROM must follow it, so "SELECT *, a" is refused. The qualified form
  // "t.*" is an ordinary list element and may be mixed with others, as in "SELECT t.*, a".
  if (FLastTokenType == sqltAsterisk) {
    s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>());
    NextToken();
  } else {
    for (;;) {
      std::unique_ptr<TVuvSqlSelectElement> element;
      if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
        // Looks ahead for "name.*", which parseExpression is not asked to handle. For "t.a" the
        // scan reads "t", "." and "a", finds no asterisk, and goes back to "t" so that
        // parseExpression sees the whole name. Leaving out the restore would lose the start of
        // every expression that begins with a name.
        const ScanState start = saveState();
        const String table = FLastTokenString;
        NextToken();
        if (FLastTokenType == sqltDot) {
          NextToken();
          if (FLastTokenType == sqltAsterisk) {
            element = std::make_unique<TVuvSqlSelectElement>(table);
            NextToken();
          }
        }
        if (!element) restoreState(start);
      }
      if (!element) element = std::make_unique<TVuvSqlSelectElement>(parseExpression());
      String label;
      if (FLastTokenType == sqltAs) {
        NextToken();
        label = parseLabel();
      } else if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
        label = parseLabel();
      }
      // The label is tied to the element by address. The address must be taken before the move,
      // because the unique_ptr is null afterwards, and it is useful only while the select
      // expression keeps that same element object.
      const TVuvSqlSelectElement* added = element.get();
      s->AddSelectElement(std::move(element));
      if (!label.empty()) s->AddLabelForSelectElement(label, added);
      if (FLastTokenType != sqltComma) break;
      NextToken();
    }
  }
  ExpectToken(sqltFrom);
  s->AddTableReference(parseTableReference());
  while (FLastTokenType == sqltComma) {
    NextToken();
    s->AddTableReference(parseTableReference());
  }
  if (FLastTokenType == sqltWhere) {
    NextToken();
    s->SetSearchCondition(parseSearchCondition());
  }
  if (FLastTokenType == sqltGroup) {
    NextToken();
    ExpectToken(sqltBy);
    s->AddGroupByExpression(parseExpression());
    while (FLastTokenType == sqltComma) {
      NextToken();
      s->AddGroupByExpression(parseExpression());
    }
  }
  // Tested independently of GROUP BY, so the grammar accepts HAVING without grouping.
  if (FLastTokenType == sqltHaving) {
    NextToken();
    s->SetHavingCondition(parseSearchCondition());
  }
  return s;
}

// Name {"." (identifier | quoted name | string)}, joined with the dots.
String TSqlParser::parseLabel() {
  // The first part must pass CheckName, whereas later parts may also be strings. "a.b.c" is
  // returned as one text with its dots, not as separate parts.
  CheckName();
  String label = FLastTokenString;
  NextToken();
  while (FLastTokenType == sqltDot) {
    NextToken();
    if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference && FLastTokenType != sqltString)
      RaiseUnexpectedToken(sqltIdentifier);
    label += u"." + FLastTokenString;
    NextToken();
  }
  return label;
}

String TSqlParser::parseTableName() {
  // Takes one token and leaves a following dot unread. parseUpdateIndex and parseDrop depend on
  // this, since they read the "." and the index name after the table themselves.
  if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference && FLastTokenType != sqltString)
    RaiseUnexpectedToken(sqltIdentifier);
  String name = FLastTokenString;
  NextToken();
  return name;
}

std::unique_ptr<TVuvSqlTableReference> TSqlParser::parseTableReference() {
  std::unique_ptr<TVuvSqlTableReference> reference;
  if (FLastTokenType == sqltLeftParenthesis) {
    NestingGuard nesting(*this);
    NextToken();
    // Parentheses group joins: in "(a JOIN b ON x) JOIN c ON y" the inner call consumes the first
    // join, and the loop below attaches c to the result.
    reference = parseTableReference();
    ExpectToken(sqltRightParenthesis);
  } else {
    reference = std::make_unique<TVuvSqlTableReference>(parseTableName());
    if (FLastTokenType == sqltAs) NextToken();
    if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference || FLastTokenType == sqltString)
      reference->SetTableAlias(parseLabel());
  }
  // Each pass wraps what has been read so far as the left side of a new join. "a JOIN b ON x JOIN
  // c ON y" becomes (a JOIN b) JOIN c, because the call for b returns at ON, which is no join
  // keyword.
  for (;;) {
    TVuvJoinType join;
    switch (FLastTokenType) {
      case sqltCross:
        NextToken();
        ExpectToken(sqltJoin);
        join = tjtCrossJoin;
        break;
      case sqltFull:
      case sqltLeft:
      case sqltRight:
        // The kind must be fixed before NextToken replaces the keyword. The word OUTER is optional
        // and changes nothing.
        join = FLastTokenType == sqltFull ? tjtFullOuterJoin : FLastTokenType == sqltLeft ? tjtLeftOuterJoin
                                                                                           : tjtRightOuterJoin;
        NextToken();
        if (FLastTokenType == sqltOuter) NextToken();
        ExpectToken(sqltJoin);
        break;
      case sqltInner:
        NextToken();
        ExpectToken(sqltJoin);
        join = tjtInnerJoin;
        break;
      case sqltJoin:
        NextToken();
        join = tjtInnerJoin;
        break;
      default: return reference;
    }
    // Scoped to one pass of the loop, so it is released before the next join of a flat chain and
    // accumulates only when joins nest.
    NestingGuard nesting(*this);
    // This call takes every join it can before it returns. "a JOIN b JOIN c ON y ON x" therefore
    // gives b JOIN c ON y as the right side, and the outer join gets ON x. With no ON to stop it,
    // "a CROSS JOIN b CROSS JOIN c" groups as a with (b CROSS JOIN c).
    auto right = parseTableReference();
    std::unique_ptr<TVuvSearchCondition> condition;
    // A cross join takes no ON and passes a null condition to CreateJoin; for the other kinds ON
    // is mandatory.
    if (join != tjtCrossJoin) {
      ExpectToken(sqltOn);
      condition = parseSearchCondition();
      condition->Optimize();
    }
    reference = TVuvSqlTableReference::CreateJoin(std::move(reference), join, std::move(right), std::move(condition));
  }
}

// Any token: a column name or a 1-based column number, ["." any token], then DESC or ASC.
std::unique_ptr<TVuvSqlSortSpecification> TSqlParser::parseSortSpecification() {
  if (FLastTokenType == sqltEndOfStatement) RaiseUnexpectedToken(sqltIdentifier);
  // The name is put together in a text kept for the thread; the sort item takes its copy.
  thread_local String column;
  // Assigning, not appending, matters here: the text outlives the call and still holds the
  // previous sort item. "t.a DESC" ends up as column "t.a" with asc false, and "2" as the column
  // text "2".
  column.assign(FLastTokenString);
  NextToken();
  if (FLastTokenType == sqltDot) {
    NextToken();
    if (FLastTokenType == sqltEndOfStatement) RaiseUnexpectedToken(sqltIdentifier);
    column.append(1, u'.').append(FLastTokenString);
    NextToken();
  }
  bool asc = true;
  if (FLastTokenType == sqltDesc) {
    asc = false;
    NextToken();
  }
  if (FLastTokenType == sqltAsc) NextToken();
  return std::make_unique<TVuvSqlSortSpecification>(column, asc);
}

// ---- DELETE, INSERT, UPDATE ---------------------------------------------------------------

std::unique_ptr<TVuvSqlCommand> TSqlParser::parseDelete() {
  NextToken();
  ExpectToken(sqltFrom);
  auto c = std::make_unique<TVuvSqlDeleteCommand>(FCatalog);
  // With no WHERE the command is returned without a search condition having been set.
  c->SetTableName(parseTableName());
  if (FLastTokenType == sqltWhere) {
    NextToken();
    c->SetSearchCondition(parseSearchCondition());
  }
  return c;
}

std::unique_ptr<TVuvExpression> TSqlParser::parseColumnName() {
  // A column may be qualified, so it is read with the general expression parser and then checked.
  // On a mismatch such as "a + 1" the scan goes back first, so the error is raised with "a"
  // current and not the token after the expression. parseUpdate also needs parseExpression to stop
  // before "=", because it expects that token next.
  const ScanState start = saveState();
  auto column = parseExpression();
  if (!column->IsColumnName()) {
    restoreState(start);
    RaiseUnexpectedToken(sqltReference);
  }
  return column;
}

std::unique_ptr<TVuvSqlCommand> TSqlParser::parseInsert() {
  NextToken();
  ExpectToken(sqltInto);
  auto c = std::make_unique<TVuvSqlInsertCommand>(FCatalog);
  c->SetTableName(parseTableName());
  // Tells later steps whether a column list was written. It sets the limit on the number of values
  // and selects which token the error below names as expected.
  bool hasColumns = false;
  if (FLastTokenType == sqltLeftParenthesis) {
    hasColumns = true;
    NextToken();
    c->AddColumn(parseColumnName());
    while (FLastTokenType == sqltComma) {
      NextToken();
      c->AddColumn(parseColumnName());
    }
    ExpectToken(sqltRightParenthesis);
  }
  auto valueList = [&] {
    NestingGuard nesting(*this);
    ExpectToken(sqltLeftParenthesis);
    for (;;) {
      // Checked before the value is parsed, so the error carries the surplus value's first token.
      // For "(a, b) VALUES (1, 2, 3)" two values are stored when 3 is reached, 2 >= 2 holds, and
      // the error names "3". Without a column list no limit is applied here.
      if (hasColumns && c->ValueCount() >= c->ColumnCount()) raiseError(engine::errTooManyValues, FLastTokenString);
      c->AddValue(parseExpression());
      if (FLastTokenType != sqltComma) break;
      NextToken();
    }
    ExpectToken(sqltRightParenthesis);
  };
  auto sourceQuery = [&] {
    NestingGuard nesting(*this);
    // Goes through parseQuery, so a source query may have its own ORDER BY.
    c->SetSourceQuery(parseQuery());
  };
  if (FLastTokenType == sqltValues) {
    NextToken();
    if (FLastTokenType == sqltLeftParenthesis) valueList();
    else if (FLastTokenType == sqltSelect || FLastTokenType == sqltTable) sourceQuery();
    else if (!hasColumns) RaiseUnexpectedToken(sqltLeftParenthesis);
  } else if (FLastTokenType == sqltSelect || FLastTokenType == sqltTable) {
    // VALUES is optional before a query. A query in parentheses is not taken as a source: after
    // the table name "(" opens the column list, and after VALUES it opens the value list.
    sourceQuery();
  } else {
    RaiseUnexpectedToken(hasColumns ? sqltValues : sqltLeftParenthesis);
  }
  return c;
}

std::unique_ptr<TVuvSqlCommand> TSqlParser::parseUpdate() {
  NextToken();
  auto c = std::make_unique<TVuvSqlUpdateCommand>(FCatalog);
  c->SetTableName(parseTableName());
  ExpectToken(sqltSet);
  for (;;) {
    // Each pass adds one column and then one value, either a sub-query or an expression, so
    // columns and values correspond by their order of arrival.
    c->AddColumn(parseColumnName());
    ExpectToken(sqltEqual);
    if (FLastTokenType == sqltLeftParenthesis) {
      // A value that begins with "(" is always a sub-query.
      NestingGuard nesting(*this);
      NextToken();
      c->AddSubQuery(parseQuery());
      ExpectToken(sqltRightParenthesis);
    } else {
      c->AddExpression(parseExpression());
    }
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  if (FLastTokenType == sqltWhere) {
    NextToken();
    c->SetSearchCondition(parseSearchCondition());
  }
  return c;
}

// ---- Data definition ----------------------------------------------------------------------

std::unique_ptr<TVuvSqlCommand> TSqlParser::parseDefinition() {
  // The rules called from here skip their own leading keyword, so that token must still be current
  // when they start. This is why TABLE and, after UNIQUE, INDEX are only checked and not consumed.
  switch (FLastTokenType) {
    case sqltAlter:
      NextToken();
      CheckToken(sqltTable);
      return parseAlterTable();
    case sqltCreate:
      NextToken();
      switch (FLastTokenType) {
        case sqltFulltextIndex: return parseCreateFulltextIndex();
        case sqltIndex: return parseCreateIndex(false);
        case sqltTable: return parseCreateTable();
        case sqltUnique:
          NextToken();
          CheckToken(sqltIndex);
          return parseCreateIndex(true);
        default: RaiseUnexpectedToken(sqltTable);
      }
    case sqltDrop: return parseDrop();
    // parseStatement sends only ALTER, CREATE, DROP and the index form of UPDATE here, so the
    // remaining token is UPDATE.
    default: return parseUpdateIndex();
  }
}

// Collects the options shared by CREATE TABLE and ALTER TABLE. The "given" flags are separate from
// the values because level 0 and temNone can be asked for explicitly, and ALTER TABLE must tell
// that apart from an option that was left out.
struct TSqlParser::TableOptions {
  bool levelGiven = false;
  std::int16_t level = 0;
  bool encryptionGiven = false;
  TVuvEncryptionMethod encryption = temNone;
  bool passwordGiven = false;
  String password;
  String collation;
};

namespace {

struct EncryptionName {
  const char16_t* name;
  TVuvEncryptionMethod method;
};
// Maps the names accepted after ENCRYPTION to methods. AES and Rijndael are two names for the same
// method.
constexpr EncryptionName kEncryptions[] = {
    {u"Default", temDefault},   {u"None", temNone},           {u"Protection", temProtection},
    {u"Classic", temClassic},   {u"Fast", temFastEncrypt},    {u"Blowfish", temBlowfish},
    {u"AES", temRijndael},      {u"Rijndael", temRijndael},
};

}  // namespace

// Any number of LEVEL, ENCRYPTION, PASSWORD and COLLATE in any order; then an encryption that
// needs a password must have one, and a password needs such an encryption.
void TSqlParser::parseTableOptions(TableOptions& Options) {
  // Inside the switch, "continue" goes on to the next option, while the default "break" leaves
  // only the switch and reaches the "break" that ends the loop. An option given twice keeps its
  // last value.
  for (;;) {
    switch (FLastTokenType) {
      case sqltLevel: {
        NextToken();
        CheckToken(sqltNumber);
        const int32_t level = tokenInteger();
        // The range is tested on the 32-bit value, before it is narrowed to the 16-bit field;
        // 32768 would no longer be recognisable as too large after the cast.
        if (level < 0 || level > 32767) RaiseSyntaxError();
        Options.levelGiven = true;
        Options.level = static_cast<std::int16_t>(level);
        NextToken();
        continue;
      }
      case sqltEncryption: {
        NextToken();
        if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltString) RaiseUnexpectedToken(sqltString);
        bool found = false;
        for (const auto& e : kEncryptions)
          if (CollateCompareNames(FLastTokenString, e.name) == 0) {
            Options.encryption = e.method;
            found = true;
            break;
          }
        if (!found) RaiseUnknownIdentifier(FLastTokenString);
        Options.encryptionGiven = true;
        NextToken();
        continue;
      }
      case sqltPassword:
        NextToken();
        CheckToken(sqltString);
        Options.passwordGiven = true;
        Options.password = FLastTokenString;
        NextToken();
        continue;
      case sqltCollate:
        NextToken();
        CheckToken(sqltIdentifier);
        Options.collation = FLastTokenString;
        NextToken();
        continue;
      default: break;
    }
    break;
  }
  // Checked after the loop because PASSWORD may come before ENCRYPTION. "ENCRYPTION AES" alone
  // raises an error asking for PASSWORD, and a password alone raises one asking for ENCRYPTION,
  // since both starting values, temDefault and temNone, need none.
  const bool needsPassword = Options.encryption != temDefault && Options.encryption != temNone;
  if (needsPassword && !Options.passwordGiven) RaiseUnexpectedToken(sqltPassword);
  if (!needsPassword && Options.passwordGiven) RaiseUnexpectedToken(sqltEncryption);
}

// Result of parseTableConstraint, which fills exactly one of the three pointers. The callers test
// each one and move it into their command.
struct TSqlParser::TableConstraint {
  std::unique_ptr<TVuvCandidateKeyDef> key;
  std::unique_ptr<TVuvForeignKeyDef> foreignKey;
  std::unique_ptr<TVuvSqlCheckConstraint> check;
};

void TSqlParser::parseConstraintColumns(TStringList& Columns) {
  ExpectToken(sqltLeftParenthesis);
  for (;;) {
    // Plain and quoted names are accepted, strings are not. At least one column is required, and
    // names are not qualified.
    if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference) RaiseUnexpectedToken(sqltIdentifier);
    Columns.Add(FLastTokenString);
    NextToken();
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  ExpectToken(sqltRightParenthesis);
}

// PRIMARY KEY (columns), UNIQUE (columns), FOREIGN KEY (columns) REFERENCES parent [(columns)]
// {ON DELETE | UPDATE CASCADE | NO ACTION}, or CHECK (condition).
void TSqlParser::parseTableConstraint(const String& Name, TableConstraint& Constraint) {
  switch (FLastTokenType) {
    case sqltPrimary:
    case sqltUnique: {
      const bool primary = FLastTokenType == sqltPrimary;
      NextToken();
      // KEY belongs to PRIMARY only; UNIQUE is followed directly by its column list.
      if (primary) ExpectToken(sqltKey);
      TStringList columns;
      parseConstraintColumns(columns);
      Constraint.key = std::make_unique<TVuvCandidateKeyDef>(Name, String(), primary);
      for (int i = 0; i < columns.Count(); ++i) Constraint.key->AddColumnName(columns[i]);
      return;
    }
    case sqltForeign: {
      NextToken();
      ExpectToken(sqltKey);
      TStringList columns;
      parseConstraintColumns(columns);
      ExpectToken(sqltReferences);
      if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference) RaiseUnexpectedToken(sqltIdentifier);
      const String parent = FLastTokenString;
      NextToken();
      // Stays empty when REFERENCES names only the table, and the key definition then receives no
      // parent column names.
      TStringList parentColumns;
      if (FLastTokenType == sqltLeftParenthesis) parseConstraintColumns(parentColumns);
      TVuvReferentialAction onDelete = traNone, onUpdate = traNone;
      // The two clauses may come in either order, and a repeated one overwrites the earlier
      // action. Omitting a clause and writing NO ACTION both give traNone.
      while (FLastTokenType == sqltOn) {
        NextToken();
        if (FLastTokenType != sqltDelete && FLastTokenType != sqltUpdate) RaiseUnexpectedToken(sqltDelete);
        // Bound before NextToken, because the current DELETE or UPDATE token decides which
        // variable the action goes to.
        TVuvReferentialAction& action = FLastTokenType == sqltDelete ? onDelete : onUpdate;
        NextToken();
        if (FLastTokenType == sqltCascade) {
          action = traCascade;
          NextToken();
        } else if (FLastTokenType == sqltNo) {
          NextToken();
          ExpectToken(sqltAction);
          action = traNone;
        } else {
          RaiseUnexpectedToken(sqltCascade);
        }
      }
      // The update action is passed before the delete action, the reverse of their declaration
      // above. Both have the same type, so the compiler would not notice a swap.
      Constraint.foreignKey = std::make_unique<TVuvForeignKeyDef>(Name, String(), parent, String(), onUpdate, onDelete);
      for (int i = 0; i < columns.Count(); ++i) Constraint.foreignKey->AddColumnName(columns[i]);
      for (int i = 0; i < parentColumns.Count(); ++i) Constraint.foreignKey->AddParentColumnName(parentColumns[i]);
      return;
    }
    case sqltCheck: {
      NextToken();
      NestingGuard nesting(*this);
      ExpectToken(sqltLeftParenthesis);
      Constraint.check = std::make_unique<TVuvSqlCheckConstraint>(FCatalog, Name);
      Constraint.check->SetSearchCondition(parseSearchCondition());
      ExpectToken(sqltRightParenthesis);
      return;
    }
    default: RaiseUnexpectedToken(sqltPrimary);
  }
}

// CREATE TABLE name options "(" [element {"," element}] [","] ")".
std::unique_ptr<TVuvSqlCommand> TSqlParser::parseCreateTable() {
  NextToken();
  auto c = std::make_unique<TVuvSqlCreateTableCommand>(FCatalog);
  c->SetTableName(parseTableName());
  TableOptions options;
  // CREATE starts from temDefault in place of the structure's temNone, so a table created without
  // ENCRYPTION gets the default method and not an explicit "none".
  options.encryption = temDefault;
  parseTableOptions(options);
  // Level 6 applies when LEVEL is absent; an explicit "LEVEL 0" is kept as 0.
  c->SetLevel(options.levelGiven ? options.level : 6);
  c->SetSecurityLevel(options.encryption);
  c->SetKey(options.password);
  c->SetLanguage(options.collation);
  ExpectToken(sqltLeftParenthesis);
  // Testing for ")" at the top of each pass is what permits a trailing comma, as in "(a
  // INTEGER,)". It also lets an empty list through.
  while (FLastTokenType != sqltRightParenthesis) {
    String name;
    bool named = false;
    if (FLastTokenType == sqltConstraint) {
      NextToken();
      if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference) RaiseUnexpectedToken(sqltIdentifier);
      name = FLastTokenString;
      named = true;
      NextToken();
    }
    if (FLastTokenType == sqltCheck || FLastTokenType == sqltForeign || FLastTokenType == sqltPrimary ||
        FLastTokenType == sqltUnique) {
      TableConstraint constraint;
      parseTableConstraint(name, constraint);
      if (constraint.key) c->AddCandidateKey(std::move(constraint.key));
      if (constraint.foreignKey) c->AddForeignKey(std::move(constraint.foreignKey));
      if (constraint.check) c->AddCheck(std::move(constraint.check));
    } else if (!named && (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference)) {
      c->AddColumnDefinition(ParseColumnDefinition());
    } else {
      RaiseUnexpectedToken(named ? sqltPrimary : sqltIdentifier);
    }
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  ExpectToken(sqltRightParenthesis);
  return c;
}

// ALTER TABLE name options {action [","]}; the list ends at a token that starts no action.
std::unique_ptr<TVuvSqlCommand> TSqlParser::parseAlterTable() {
  NextToken();
  auto c = std::make_unique<TVuvSqlAlterTableCommand>(FCatalog);
  if (FLastTokenType == sqltEndOfStatement) RaiseUnexpectedToken(sqltIdentifier);
  c->SetTableName(FLastTokenString);
  NextToken();
  TableOptions options;
  parseTableOptions(options);
  // Level and encryption reach the command only if they were written, whereas password and
  // collation are passed on in either case.
  if (options.levelGiven) c->SetLevel(options.level);
  if (options.encryptionGiven) c->SetEncryptionMethod(options.encryption);
  c->SetKey(options.password);
  c->SetLanguage(options.collation);
  auto skipColumn = [&] {
    if (FLastTokenType == sqltColumn) NextToken();
  };
  // Column changes are recorded as two parallel lists, a name and a definition per action, and
  // each branch must add to both to keep them in step. ADD stores an empty name with a definition,
  // DROP a name with a null definition, MODIFY the column's own name with its new definition, and
  // RENAME the old name with a definition that holds only the new name and type sqlNone.
  for (;;) {
    switch (FLastTokenType) {
      case sqltAdd: {
        NextToken();
        String name;
        if (FLastTokenType == sqltConstraint) {
          NextToken();
          if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference) RaiseUnexpectedToken(sqltIdentifier);
          name = FLastTokenString;
          NextToken();
        }
        skipColumn();
        if (FLastTokenType == sqltCheck || FLastTokenType == sqltForeign || FLastTokenType == sqltPrimary ||
            FLastTokenType == sqltUnique) {
          TableConstraint constraint;
          parseTableConstraint(name, constraint);
          if (constraint.key) c->AddCandidateKey(std::move(constraint.key));
          if (constraint.foreignKey) c->AddForeignKey(std::move(constraint.foreignKey));
          if (constraint.check) c->AddCheck(std::move(constraint.check));
        } else if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
          auto d = ParseColumnDefinition();
          c->AddColumnName(String());
          c->AddColumnDefinition(std::move(d));
        } else {
          RaiseUnexpectedToken(sqltIdentifier);
        }
        break;
      }
      case sqltDrop:
        NextToken();
        if (FLastTokenType == sqltConstraint) {
          NextToken();
          if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference) RaiseUnexpectedToken(sqltIdentifier);
          // Constraints to drop have a list of their own and add nothing to the column pairs.
          c->AddConstraintNameToDelete(FLastTokenString);
          NextToken();
        } else {
          skipColumn();
          CheckName();
          c->AddColumnName(FLastTokenString);
          c->AddColumnDefinition(nullptr);
          NextToken();
        }
        break;
      case sqltModify: {
        NextToken();
        skipColumn();
        auto d = ParseColumnDefinition();
        // The name must be read before the next line moves the definition away.
        c->AddColumnName(d->ColumnName());
        c->AddColumnDefinition(std::move(d));
        break;
      }
      case sqltRename: {
        NextToken();
        skipColumn();
        CheckName();
        const String oldName = FLastTokenString;
        NextToken();
        ExpectToken(sqltTo);
        CheckName();
        c->AddColumnName(oldName);
        c->AddColumnDefinition(std::make_unique<TVuvSqlColumnDefinition>(FLastTokenString, sqlNone));
        NextToken();
        break;
      }
      // An unknown word simply ends the list here; parseStatement then rejects it unless it is ";"
      // or the end of the text.
      default: return c;
    }
    // The comma between actions is optional, so "ADD a INTEGER DROP b" and "ADD a INTEGER, DROP b"
    // are read alike.
    if (FLastTokenType == sqltComma) NextToken();
  }
}

// CREATE [UNIQUE] INDEX name ON table "(" {sort specification [","]} ")".
std::unique_ptr<TVuvSqlCommand> TSqlParser::parseCreateIndex(bool Unique) {
  // Skips INDEX; for a unique index parseDefinition has already passed UNIQUE, so both forms start
  // at the same token.
  NextToken();
  auto c = std::make_unique<TVuvSqlCreateIndexCommand>(FCatalog);
  c->SetUnique(Unique);
  CheckName();
  c->SetIndexName(FLastTokenString);
  NextToken();
  ExpectToken(sqltOn);
  CheckName();
  c->SetTableName(FLastTokenString);
  NextToken();
  ExpectToken(sqltLeftParenthesis);
  // Unlike in ORDER BY, an item must begin with a name or a string. A column number ends the loop
  // and then fails the check for ")".
  while (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference || FLastTokenType == sqltString) {
    c->AddSortSpecification(parseSortSpecification());
    if (FLastTokenType == sqltComma) NextToken();
  }
  ExpectToken(sqltRightParenthesis);
  return c;
}

// CREATE FULLTEXTINDEX name ON table "(" [identifier {"," identifier}] ")" DICTIONARY identifier
// [CREATE] [UPDATE] [separators string].
std::unique_ptr<TVuvSqlCommand> TSqlParser::parseCreateFulltextIndex() {
  NextToken();
  auto c = std::make_unique<TVuvSqlCreateFulltextIndexCommand>(FCatalog);
  CheckName();
  c->SetIndexName(FLastTokenString);
  NextToken();
  ExpectToken(sqltOn);
  CheckName();
  c->SetTableName(FLastTokenString);
  NextToken();
  ExpectToken(sqltLeftParenthesis);
  // Only a plain identifier opens the list; a quoted name falls through to the check for ")" and
  // is refused there.
  if (FLastTokenType == sqltIdentifier) {
    for (;;) {
      CheckToken(sqltIdentifier);
      c->FieldNames().Add(FLastTokenString);
      NextToken();
      if (FLastTokenType != sqltComma) break;
      NextToken();
    }
  }
  ExpectToken(sqltRightParenthesis);
  ExpectToken(sqltDictionary);
  CheckToken(sqltIdentifier);
  c->SetDictionaryName(FLastTokenString);
  NextToken();
  // The optional parts have a fixed order. In "UPDATE CREATE" the second word is left unread, and
  // parseStatement rejects it.
  if (FLastTokenType == sqltCreate) {
    c->SetCreateDictionary(true);
    NextToken();
  }
  if (FLastTokenType == sqltUpdate) {
    c->SetUpdateDictionary(true);
    NextToken();
  }
  // "separators" is not a token type of its own: it arrives as an identifier and is recognised by
  // comparing its text.
  if (FLastTokenType == sqltIdentifier && CollateCompareNames(FLastTokenString, u"separators") == 0) {
    NextToken();
    CheckToken(sqltString);
    c->SetSeparators(FLastTokenString);
    NextToken();
  }
  return c;
}

// UPDATE (INDEX | FULLTEXTINDEX) table "." (name | "*").
std::unique_ptr<TVuvSqlCommand> TSqlParser::parseUpdateIndex() {
  NextToken();
  auto c = std::make_unique<TVuvSqlUpdateIndexCommand>(FCatalog);
  // Must be read before the next NextToken, since the current token is all that separates the two
  // kinds of index.
  c->SetIsFulltext(FLastTokenType == sqltFulltextIndex);
  NextToken();
  c->SetTableName(parseTableName());
  ExpectToken(sqltDot);
  if (FLastTokenType == sqltAsterisk) {
    // The asterisk is stored as the index name itself, so code that handles this command has to
    // treat "*" specially.
    c->SetIndexName(u"*");
  } else {
    CheckName();
    c->SetIndexName(FLastTokenString);
  }
  NextToken();
  return c;
}

// DROP (INDEX | FULLTEXTINDEX) table "." name, or DROP TABLE table.
std::unique_ptr<TVuvSqlCommand> TSqlParser::parseDrop() {
  NextToken();
  auto c = std::make_unique<TVuvSqlDropCommand>(FCatalog);
  // INDEX and FULLTEXTINDEX take the same path, and the command does not record which was written.
  // A DROP TABLE command is recognisable by having had no index name set.
  if (FLastTokenType == sqltIndex || FLastTokenType == sqltFulltextIndex) {
    NextToken();
    c->SetTableName(parseTableName());
    ExpectToken(sqltDot);
    CheckName();
    c->SetIndexName(FLastTokenString);
    NextToken();
    return c;
  }
  CheckToken(sqltTable);
  NextToken();
  c->SetTableName(parseTableName());
  return c;
}
