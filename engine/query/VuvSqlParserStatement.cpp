// The SQL parser's statement rules: which statements the dialect has, their clauses in order,
// and the syntax-tree command each builds. A statement ends at ";" or at the end of the text,
// so one text may hold several statements.

#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvErrors.h"

std::unique_ptr<TVuvSqlCommand> TSqlParser::ParseFirstStatement(TVuvCatalog* Catalog) {
  InitParsing(Catalog);
  return parseStatement();
}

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
    default: command = parseQuery(); break;
  }
  if (FLastTokenType == sqltSemicolon) NextToken();
  else CheckToken(sqltEndOfStatement);
  return command;
}

// ---- Queries ------------------------------------------------------------------------------

std::unique_ptr<TVuvSqlQuery> TSqlParser::parseQuery() {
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
  auto e = std::make_unique<TVuvSqlTableExpression>(parseTableTerm());
  if (FLastTokenType != sqltUnion && FLastTokenType != sqltExcept) return e;
  NestingGuard nesting(*this);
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
      e->AddCorrespondingFields();
      parseCorrespondingColumns(*e->CorrespondingFields());
    }
  }
  e->SetTableExpression(parseTableExpression(), isUnion);
  return e;
}

std::unique_ptr<TVuvSqlTableTerm> TSqlParser::parseTableTerm() {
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
  if (FLastTokenType == sqltAsterisk) {
    s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>());
    NextToken();
  } else {
    for (;;) {
      std::unique_ptr<TVuvSqlSelectElement> element;
      if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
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
  if (FLastTokenType == sqltHaving) {
    NextToken();
    s->SetHavingCondition(parseSearchCondition());
  }
  return s;
}

// Name {"." (identifier | quoted name | string)}, joined with the dots.
String TSqlParser::parseLabel() {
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
    reference = parseTableReference();
    ExpectToken(sqltRightParenthesis);
  } else {
    reference = std::make_unique<TVuvSqlTableReference>(parseTableName());
    if (FLastTokenType == sqltAs) NextToken();
    if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference || FLastTokenType == sqltString)
      reference->SetTableAlias(parseLabel());
  }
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
    NestingGuard nesting(*this);
    auto right = parseTableReference();
    std::unique_ptr<TVuvSearchCondition> condition;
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
  String column = FLastTokenString;
  NextToken();
  if (FLastTokenType == sqltDot) {
    NextToken();
    if (FLastTokenType == sqltEndOfStatement) RaiseUnexpectedToken(sqltIdentifier);
    column += u"." + FLastTokenString;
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
  c->SetTableName(parseTableName());
  if (FLastTokenType == sqltWhere) {
    NextToken();
    c->SetSearchCondition(parseSearchCondition());
  }
  return c;
}

std::unique_ptr<TVuvExpression> TSqlParser::parseColumnName() {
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
      if (hasColumns && c->ValueCount() >= c->ColumnCount()) raiseError(engine::errTooManyValues, FLastTokenString);
      c->AddValue(parseExpression());
      if (FLastTokenType != sqltComma) break;
      NextToken();
    }
    ExpectToken(sqltRightParenthesis);
  };
  auto sourceQuery = [&] {
    NestingGuard nesting(*this);
    c->SetSourceQuery(parseQuery());
  };
  if (FLastTokenType == sqltValues) {
    NextToken();
    if (FLastTokenType == sqltLeftParenthesis) valueList();
    else if (FLastTokenType == sqltSelect || FLastTokenType == sqltTable) sourceQuery();
    else if (!hasColumns) RaiseUnexpectedToken(sqltLeftParenthesis);
  } else if (FLastTokenType == sqltSelect || FLastTokenType == sqltTable) {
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
  // The data-definition commands have no syntax tree yet.
  raiseError(engine::errNotSupported, FLastTokenString);
}
