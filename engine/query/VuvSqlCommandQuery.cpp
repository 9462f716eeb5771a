// The query tree of the SQL syntax tree: commands, table expressions, select expressions,
// table references, sort specifications, the sub-query comparison and the full-text predicate.

#include "engine/query/VuvSqlCommand.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/storage/VuvCollation.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/RtlCast.h"

using rtl::castByClass;

namespace {

// A name as an item of a list text: in quotes, a quote inside doubled, so that the comma text
// reads the very name back.
String quotedListItem(const String& Name) {
  String item = u"\"";
  for (char16_t c : Name) {
    if (c == u'"') item.push_back(u'"');
    item.push_back(c);
  }
  item.push_back(u'"');
  return item;
}

// A name as SQL reads it back: bare when it is a plain identifier, else in brackets.
String sqlName(const String& Name) {
  if (TSqlParser::IsPlainName(Name)) return Name;
  return u"[" + Name + u"]";
}

// The names of a list text made only of quoted names ("T","U"), none of which holds a quote
// or a zero character, into Out; false for any other text. Such a text reads as a comma text
// would read it: every name between its quotes, as it stands.
bool readQuotedNames(const String& List, std::vector<String>& Out) {
  const std::size_t n = List.size();
  std::size_t i = 0;
  while (i < n && List[i] == u'"') {
    const std::size_t close = List.find(u'"', i + 1);
    if (close == String::npos) return false;
    if (std::char_traits<char16_t>::find(List.data() + i + 1, close - i - 1, u'\0') != nullptr) return false;
    Out.emplace_back(List, i + 1, close - i - 1);
    i = close + 1;
    if (i == n) return true;
    if (List[i] != u',' || i + 1 == n) return false;
    ++i;
  }
  return false;
}

// The names of a list text ("T","U") without their quotes.
std::vector<String> splitNameList(const String& List) {
  std::vector<String> out;
  // The lists of table names and aliases are made of quoted names: read directly. A name
  // holding a quote (or any other text) is read as a comma text.
  if (readQuotedNames(List, out)) return out;
  out.clear();
  TStringList l;
  l.SetCommaText(List);
  for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
  return out;
}

// Whether a name stands in a list text of quoted names as it is: with no quote and no zero
// character inside, the text reads back into the very name.
bool plainListName(const String& Name) {
  for (char16_t c : Name)
    if (c == u'"' || c == u'\0') return false;
  return true;
}

// The aliases of a reference's tables (the alias, else the table name) and their internal
// names, left to right: what its alias and internal name lists read back into. False when a
// name would not read back as it is (the lists are then read as texts).
bool collectAliasPairs(const TVuvSqlTableReference* Reference, std::vector<String>& Aliases,
                       std::vector<String>& Internals) {
  if (Reference->IsJoinedTable())
    return collectAliasPairs(Reference->Left(), Aliases, Internals) &&
           collectAliasPairs(Reference->Right(), Aliases, Internals);
  const String& alias = Reference->TableAlias().empty() ? Reference->TableName() : Reference->TableAlias();
  String internal = Reference->InternalName();
  if (!plainListName(alias) || !plainListName(internal)) return false;
  Aliases.push_back(alias);
  Internals.push_back(std::move(internal));
  return true;
}

// The pairs of every reference of the list, in order; false as above, and for an empty list.
bool collectAliasPairs(const TVuvSqlTableReferenceList& References, std::vector<String>& Aliases,
                       std::vector<String>& Internals) {
  if (References.Count() == 0) return false;
  // Mostly a table per reference: the lists take their room at once.
  Aliases.reserve(Aliases.size() + static_cast<std::size_t>(References.Count()));
  Internals.reserve(Internals.size() + static_cast<std::size_t>(References.Count()));
  for (std::int32_t i = 0; i < References.Count(); ++i)
    if (!collectAliasPairs(References.GetItem(i), Aliases, Internals)) return false;
  return true;
}

String joinLists(const String& A, const String& B) {
  if (A.empty()) return B;
  if (B.empty()) return A;
  return A + u"," + B;
}

// " ALL", " CORRESPONDING [BY (a, b)]" of a set operation.
String setOperationText(bool All, const TStringList* Corresponding) {
  String s;
  if (All) s += u" ALL";
  if (Corresponding != nullptr) {
    s += u" CORRESPONDING";
    if (Corresponding->Count() > 0) {
      s += u" BY (";
      for (int i = 0; i < Corresponding->Count(); ++i) {
        if (i > 0) s += u", ";
        s += sqlName((*Corresponding)[i]);
      }
      s += u")";
    }
  }
  return s;
}

std::unique_ptr<TStringList> copyStrings(const TStringList* Source) {
  if (Source == nullptr) return nullptr;
  auto l = std::make_unique<TStringList>();
  l->AddStrings(*Source);
  return l;
}

bool isNumber(const String& S) {
  if (S.empty()) return false;
  for (char16_t c : S)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Applies (alias, internal name) to every search condition it meets.
class TAliasVisitor : public TVuvSyntaxNodeVisitor {
 public:
  TAliasVisitor(const String& Alias, const String& InternalName) : FAlias(Alias), FInternalName(InternalName) {}
  bool PerformOperation(TObject* Node) override {
    if (auto* c = dynamic_cast<TVuvSearchCondition*>(Node)) c->ReplaceAlias(FAlias, FInternalName);
    return true;
  }

 private:
  String FAlias, FInternalName;
};

// Reports whether any factor it meets reads a column of an enclosing command.
class TCorrelationVisitor : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvFactor*>(Node); f != nullptr && f->IsOuterReference()) FFound = true;
    return FFound;
  }
  bool FFound = false;
};

}  // namespace

// ---- TVuvSqlCommand ------------------------------------------------------------------------

TVuvSqlCommand::TVuvSqlCommand(TVuvCatalog* Catalog) : FCatalog(Catalog) {}
TVuvSqlCommand::~TVuvSqlCommand() = default;

String TVuvSqlCommand::TableList() const { return quotedListItem(FTableName); }
String TVuvSqlCommand::AliasList() const { return u"\"\""; }

bool TVuvSqlCommand::ContainsTable(const String& Name) const {
  return TVuvCatalog::IsTableNameEqual(Name, FTableName);
}

void TVuvSqlCommand::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) { Visitor->PerformOperation(this); }

bool TVuvSqlCommand::CheckForOuterReference(TVuvSqlQuery*, const String&, TVuvSqlVariable*&) { return false; }

void TVuvSqlCommand::PreparePhase1(TTplContext*, TVuvPrepareOptions, const TCheckForOuterReferenceEvent&) {}

void TVuvSqlCommand::PreparePhase2(TTplContext*, TVuvPrepareOptions, const TCheckForOuterReferenceEvent&) {
  FIsPrepared = true;
}

void TVuvSqlCommand::GetVuvColumnType(const String& ColumnName, std::int16_t& ColumnType) const {
  if (FCatalog == nullptr) return;
  const auto dot = ColumnName.find(u'.');
  const String table = dot == String::npos ? String() : ColumnName.substr(0, dot);
  const String column = dot == String::npos ? ColumnName : ColumnName.substr(dot + 1);
  for (const String& t : splitNameList(TableList())) {
    if (!table.empty() && !TVuvCatalog::IsTableNameEqual(table, t)) continue;
    TVuvRelation* r = FCatalog->FindRelation(t);
    if (r == nullptr) continue;
    const std::int16_t no = r->FindColumn(column, false);
    if (no > 0) {
      ColumnType = r->GetDataType(no);
      return;
    }
  }
}

bool TVuvSqlCommand::AddOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable) {
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  if (set == nullptr) return false;
  TVuvRltnIdx rltn = 0;
  std::int16_t fieldNo = 0;
  auto ref = std::make_unique<TSqlOuterReference>();
  ref->FSubQuery = Source;
  if (set->FindField(ColumnName, false, false, rltn, fieldNo) && set->GetAccessor(rltn) != nullptr) {
    ref->FRltnIdx = rltn;
    ref->FFieldNo = fieldNo;
    ref->FVariable = std::make_unique<TVuvSqlVariable>(
        ColumnName, TVuvDataType::GetVariableType(set->GetAccessor(rltn)->GetDataType(fieldNo)));
  } else {
    // A column of a command further out: this command, itself a sub-query, reads it as an
    // outer reference of its own and passes the value on to Source row by row.
    auto* self = dynamic_cast<TVuvSqlQuery*>(this);
    TVuvSqlCommand* parent = self != nullptr ? self->ParentCommand() : nullptr;
    TVuvSqlVariable* outer = nullptr;
    if (parent == nullptr || !parent->CheckForOuterReference(self, ColumnName, outer) || outer == nullptr) return false;
    ref->FOuterVariable = outer;
    ref->FVariable = std::make_unique<TVuvSqlVariable>(ColumnName, outer->FDataType);
  }
  Variable = ref->FVariable.get();
  FOuterReferences.push_back(std::move(ref));
  return true;
}

namespace {

// Takes the outer value for the reference's variable; a changed value (or the first) marks the
// sub-query that reads it for recalculation.
void noteOuterValue(TSqlOuterReference& Ref, const TVuvDataValue& Current) {
  TVuvSqlVariable& v = *Ref.FVariable;
  const bool wasNull = v.FDataType->IsNull(v.FValue);
  const bool isNull = v.FDataType->IsNull(Current);
  const bool changed = !Ref.FHasValue || wasNull != isNull ||
                       (!isNull && TVuvDataType::Compare(v.FValue, Current, v.FDataType, v.FDataType, {}) != VuvCmpEqual);
  if (!changed) return;
  v.SetValue(Current, v.FDataType);
  Ref.FHasValue = true;
  if (Ref.FSubQuery != nullptr) Ref.FSubQuery->OuterReferenceModified();
}

}  // namespace

void TVuvSqlCommand::UpdateOuterReferences() {
  // Asked for every row a plan reaches: a command without outer references answers at once.
  if (FOuterReferences.empty()) return;
  TVuvAccessorSet* set = FContext != nullptr ? FContext->AccessorSet() : nullptr;
  if (set == nullptr) return;
  for (auto& ref : FOuterReferences) {
    if (ref->FOuterVariable != nullptr) {
      noteOuterValue(*ref, ref->FOuterVariable->FValue);
      continue;
    }
    TVuvAccessor* a = set->GetAccessor(ref->FRltnIdx);
    if (a == nullptr) continue;
    const TVuvDataType* type = ref->FVariable->FDataType;
    TVuvDataValue current;
    TVuvDataType::InitValue(current);
    a->GetValue(ref->FFieldNo, current, type);
    noteOuterValue(*ref, current);
    type->DoneValue(current);
  }
}

void TVuvSqlCommand::ForgetOuterValues() {
  for (auto& ref : FOuterReferences) ref->FHasValue = false;
}

// ---- Sort specifications ---------------------------------------------------------------------

void TVuvSqlSortSpecification::CreateCopy(const TVuvSqlSortSpecification& Source) {
  FColumnNameOrIdx = Source.FColumnNameOrIdx;
  FAsc = Source.FAsc;
}

std::unique_ptr<TVuvSqlSortSpecification> TVuvSqlSortSpecification::Clone() const {
  auto c = std::make_unique<TVuvSqlSortSpecification>();
  c->CreateCopy(*this);
  return c;
}

String TVuvSqlSortSpecification::SqlText() const {
  String s = isNumber(FColumnNameOrIdx) ? FColumnNameOrIdx : u"[" + FColumnNameOrIdx + u"]";
  if (!FAsc) s += u" DESC";
  return s;
}

String TVuvSqlSortSpecification::EasyText() const {
  return String(FAsc ? u"" : u"-") + u"${" + FColumnNameOrIdx + u"}";
}

void TVuvSqlSortSpecificationList::DeleteAt(std::int32_t Index) {
  FSortSpecifications.erase(FSortSpecifications.begin() + Index);
}

std::unique_ptr<TVuvSqlSortSpecification> TVuvSqlSortSpecificationList::RemoveAt(std::int32_t Index) {
  auto item = std::move(FSortSpecifications[static_cast<std::size_t>(Index)]);
  FSortSpecifications.erase(FSortSpecifications.begin() + Index);
  return item;
}

TVuvSqlSortSpecification* TVuvSqlSortSpecificationList::GetItem(std::int32_t Index) const {
  return FSortSpecifications[static_cast<std::size_t>(Index)].get();
}

String TVuvSqlSortSpecificationList::GetSqlText() const {
  String s;
  for (std::size_t i = 0; i < FSortSpecifications.size(); ++i)
    s += (i > 0 ? u", " : u"") + FSortSpecifications[i]->SqlText();
  return s;
}

String TVuvSqlSortSpecificationList::GetVuvText() const {
  String s;
  // Each item's text ("-" when descending, then "${name}") is appended in place, as its
  // EasyText reads, without the pieces made for it.
  for (std::size_t i = 0; i < FSortSpecifications.size(); ++i) {
    const TVuvSqlSortSpecification& item = *FSortSpecifications[i];
    if (i > 0) s.append(u", ");
    if (!item.Asc()) s.push_back(u'-');
    s.append(u"${");
    s.append(item.ColumnNameOrIdx());
    s.push_back(u'}');
  }
  return s;
}

void TVuvSqlSortSpecificationList::CreateCopy(const TVuvSqlSortSpecificationList& Source) {
  FSortSpecifications.clear();
  for (const auto& s : Source.FSortSpecifications) FSortSpecifications.push_back(s->Clone());
}

// ---- Table references ------------------------------------------------------------------------

TVuvSqlTableReference::TVuvSqlTableReference(const String& TableName)
    : FTableAlias(TableName), FTableName(TableName) {}
TVuvSqlTableReference::~TVuvSqlTableReference() = default;

std::unique_ptr<TVuvSqlTableReference> TVuvSqlTableReference::CreateJoin(
    std::unique_ptr<TVuvSqlTableReference> Left, TVuvJoinType JoinType, std::unique_ptr<TVuvSqlTableReference> Right,
    std::unique_ptr<TVuvSearchCondition> Condition) {
  auto r = std::make_unique<TVuvSqlTableReference>();
  r->FIsJoinedTable = true;
  r->FJoinType = JoinType;
  r->FLeft = std::move(Left);
  r->FRight = std::move(Right);
  r->FSearchCondition = std::move(Condition);
  return r;
}

void TVuvSqlTableReference::CreateCopy(const TVuvSqlTableReference& Source) {
  FIsJoinedTable = Source.FIsJoinedTable;
  FTableAlias = Source.FTableAlias;
  FInternalName = Source.FInternalName;
  FTableName = Source.FTableName;
  FJoinType = Source.FJoinType;
  FLeft = Source.FLeft ? Source.FLeft->Clone() : nullptr;
  FRight = Source.FRight ? Source.FRight->Clone() : nullptr;
  FSearchCondition = Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr;
}

std::unique_ptr<TVuvSqlTableReference> TVuvSqlTableReference::Clone() const {
  auto c = std::make_unique<TVuvSqlTableReference>();
  c->CreateCopy(*this);
  return c;
}

void TVuvSqlTableReference::Swap() {
  std::swap(FLeft, FRight);
  if (FJoinType == tjtLeftOuterJoin)
    FJoinType = tjtRightOuterJoin;
  else if (FJoinType == tjtRightOuterJoin)
    FJoinType = tjtLeftOuterJoin;
}

bool TVuvSqlTableReference::ContainsTableName(const String& Name) const {
  if (FIsJoinedTable)
    return (FLeft && FLeft->ContainsTableName(Name)) || (FRight && FRight->ContainsTableName(Name));
  return TVuvCatalog::IsTableNameEqual(Name, FTableName) || TVuvCatalog::IsTableNameEqual(Name, InternalName()) ||
         TVuvCatalog::IsTableNameEqual(Name, FTableAlias);
}

String TVuvSqlTableReference::TableList() const {
  if (FIsJoinedTable) return joinLists(FLeft->TableList(), FRight->TableList());
  return quotedListItem(FTableName);
}

String TVuvSqlTableReference::TableAliasList() const {
  if (FIsJoinedTable) return joinLists(FLeft->TableAliasList(), FRight->TableAliasList());
  return quotedListItem(FTableAlias.empty() ? FTableName : FTableAlias);
}

String TVuvSqlTableReference::InternalNameList() const {
  if (FIsJoinedTable) return joinLists(FLeft->InternalNameList(), FRight->InternalNameList());
  return quotedListItem(InternalName());
}

String TVuvSqlTableReference::SqlText() const {
  if (!FIsJoinedTable) {
    String s = sqlName(FTableName);
    if (!FTableAlias.empty() && FTableAlias != FTableName) s += u" " + sqlName(FTableAlias);
    return s;
  }
  static const char16_t* const kWords[] = {u"JOIN", u"CROSS JOIN", u"INNER JOIN", u"LEFT OUTER JOIN",
                                           u"RIGHT OUTER JOIN", u"FULL OUTER JOIN"};
  String s = FLeft->SqlText() + u" " + kWords[FJoinType] + u" " + FRight->SqlText();
  if (FJoinType != tjtCrossJoin && FSearchCondition) s += u"\n\rON (" + FSearchCondition->SqlText() + u")";
  return s;
}

void TVuvSqlTableReference::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options) {
  if (!FIsJoinedTable) return;
  FLeft->PreparePhase1(Context, Options);
  FRight->PreparePhase1(Context, Options);
}

void TVuvSqlTableReference::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options) {
  if (!FIsJoinedTable) return;
  FLeft->PreparePhase2(Context, Options);
  FRight->PreparePhase2(Context, Options);
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options);
}

void TVuvSqlTableReference::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (!FIsJoinedTable) return;
  FLeft->ReplaceAlias(Alias, InternalName);
  FRight->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
}

void TVuvSqlTableReference::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (!FIsJoinedTable) return;
  FLeft->TraverseDepthFirst(Visitor);
  FRight->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

void TVuvSqlTableReference::Optimize() {
  if (!FIsJoinedTable) return;
  FLeft->Optimize();
  FRight->Optimize();
  if (FSearchCondition) FSearchCondition->Optimize();
}

TVuvSqlTableReference* TVuvSqlTableReferenceList::GetItem(std::int32_t Index) const {
  return FTableReferences[static_cast<std::size_t>(Index)].get();
}

String TVuvSqlTableReferenceList::TableList() const {
  String s;
  for (const auto& r : FTableReferences) s = joinLists(s, r->TableList());
  return s;
}

String TVuvSqlTableReferenceList::AliasList() const {
  String s;
  for (const auto& r : FTableReferences) s = joinLists(s, r->TableAliasList());
  return s;
}

String TVuvSqlTableReferenceList::InternalNameList() const {
  String s;
  for (const auto& r : FTableReferences) s = joinLists(s, r->InternalNameList());
  return s;
}

void TVuvSqlTableReferenceList::CreateCopy(const TVuvSqlTableReferenceList& Source) {
  FTableReferences.clear();
  for (const auto& r : Source.FTableReferences) FTableReferences.push_back(r->Clone());
}

// ---- Select elements -------------------------------------------------------------------------

TVuvSqlSelectElement::~TVuvSqlSelectElement() = default;

void TVuvSqlSelectElement::CreateCopy(const TVuvSqlSelectElement& Source) {
  FTableName = Source.FTableName;
  FScalarExpression = Source.FScalarExpression ? Source.FScalarExpression->Clone() : nullptr;
}

std::unique_ptr<TVuvSqlSelectElement> TVuvSqlSelectElement::Clone() const {
  auto c = std::make_unique<TVuvSqlSelectElement>();
  c->CreateCopy(*this);
  return c;
}

String TVuvSqlSelectElement::SqlText() const {
  if (FScalarExpression) return FScalarExpression->SqlText();
  if (!FTableName.empty()) return sqlName(FTableName) + u".*";
  return u"*";
}

void TVuvSqlSelectElement::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FScalarExpression)
    FScalarExpression->ReplaceAlias(Alias, InternalName);
  else if (FTableName == Alias)
    FTableName = InternalName;
}

// ---- Primitives ------------------------------------------------------------------------------

TVuvSqlTablePrimitive::~TVuvSqlTablePrimitive() = default;

TVuvSqlTableSimplePrimitive::~TVuvSqlTableSimplePrimitive() = default;

String TVuvSqlTableSimplePrimitive::TableList() const {
  return FTableName.empty() ? String() : quotedListItem(FTableName);
}
String TVuvSqlTableSimplePrimitive::AliasList() const { return quotedListItem(AliasName()); }
String TVuvSqlTableSimplePrimitive::InternalNameList() const { return quotedListItem(InternalName()); }

String TVuvSqlTableSimplePrimitive::SqlText() const {
  if (!FTableName.empty()) {
    String s = u"TABLE " + sqlName(FTableName);
    if (!FAliasName.empty() && FAliasName != FTableName) s = u"SELECT * FROM " + sqlName(FTableName) + u" " + sqlName(FAliasName);
    return s;
  }
  return u"(" + (FTableExpression ? FTableExpression->SqlText() : String()) + u") ";
}

void TVuvSqlTableSimplePrimitive::CreateCopy(const TVuvSqlTablePrimitive& Source) {
  TVuvSqlTablePrimitive::CreateCopy(Source);
  const auto& s = static_cast<const TVuvSqlTableSimplePrimitive&>(Source);
  FTableName = s.FTableName;
  FAliasName = s.FAliasName;
  FTableExpression = s.FTableExpression ? s.FTableExpression->Clone() : nullptr;
}

std::unique_ptr<TVuvSqlTablePrimitive> TVuvSqlTableSimplePrimitive::Clone() const {
  auto c = std::make_unique<TVuvSqlTableSimplePrimitive>();
  c->CreateCopy(*this);
  return c;
}

void TVuvSqlTableSimplePrimitive::Optimize() {
  if (FTableExpression) FTableExpression->Optimize();
}

void TVuvSqlTableSimplePrimitive::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

void TVuvSqlTableSimplePrimitive::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                                                const TCheckForOuterReferenceEvent& Callback) {
  if (FTableExpression) FTableExpression->PreparePhase1(Context, Options, Callback);
}

void TVuvSqlTableSimplePrimitive::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                                const TCheckForOuterReferenceEvent& Callback) {
  if (FTableExpression) FTableExpression->PreparePhase2(Context, Options, Callback);
}

void TVuvSqlTableSimplePrimitive::ReplaceAliases() {
  if (FTableExpression) FTableExpression->ReplaceAliases();
}

void TVuvSqlTableSimplePrimitive::SetTableExpression(std::unique_ptr<TVuvSqlTableExpression> Value) {
  FTableExpression = std::move(Value);
}

std::unique_ptr<TVuvSqlTableExpression> TVuvSqlTableSimplePrimitive::ReplaceTableExpression(const String& TableName) {
  FTableName = TableName;
  return std::move(FTableExpression);
}

std::unique_ptr<TVuvSqlTableExpression> TVuvSqlTableSimplePrimitive::DetachTableExpression() {
  return std::move(FTableExpression);
}

// ---- Select expressions ----------------------------------------------------------------------

TVuvSqlSelectExpression::TVuvSqlSelectExpression(TVuvCatalog* Catalog) : FCatalog(Catalog) {}
TVuvSqlSelectExpression::~TVuvSqlSelectExpression() = default;

String TVuvSqlSelectExpression::SqlText() const {
  // TOP before DISTINCT, the order in which the parser reads them back.
  String s = u"SELECT ";
  if (FTopCount > 0) s += u"TOP " + IntToStr(FTopCount) + u" ";
  if (FDistinct) s += u"DISTINCT ";
  for (std::size_t i = 0; i < FSelectElements.size(); ++i) {
    if (i > 0) s += u", ";
    s += FSelectElements[i]->SqlText();
    const String& label = FLabelList[static_cast<int>(i)];
    if (!label.empty()) s += u" " + sqlName(label);
  }
  s += u" FROM ";
  for (std::int32_t i = 0; i < FTableReferences.Count(); ++i) {
    if (i > 0) s += u", ";
    s += FTableReferences.GetItem(i)->SqlText();
  }
  if (FSearchCondition) s += u" WHERE " + FSearchCondition->SqlText();
  if (!FGroupByExpressions.empty()) {
    s += u" GROUP BY ";
    for (std::size_t i = 0; i < FGroupByExpressions.size(); ++i)
      s += (i > 0 ? u", " : u"") + FGroupByExpressions[i]->SqlText();
  }
  if (FHavingCondition) s += u" HAVING " + FHavingCondition->SqlText();
  return s;
}

void TVuvSqlSelectExpression::CreateCopy(const TVuvSqlTablePrimitive& Source) {
  TVuvSqlTablePrimitive::CreateCopy(Source);
  const auto& s = static_cast<const TVuvSqlSelectExpression&>(Source);
  FCatalog = s.FCatalog;
  FSelectElements.clear();
  for (const auto& e : s.FSelectElements) FSelectElements.push_back(e->Clone());
  FLabelList.Clear();
  FLabelList.AddStrings(s.FLabelList);
  FTableReferences.CreateCopy(s.FTableReferences);
  FSearchCondition = s.FSearchCondition ? s.FSearchCondition->Clone() : nullptr;
  FGroupByExpressions.clear();
  for (const auto& e : s.FGroupByExpressions) FGroupByExpressions.push_back(e->Clone());
  FGroupByRasterBegin = s.FGroupByRasterBegin ? s.FGroupByRasterBegin->Clone() : nullptr;
  FGroupByRasterEnd = s.FGroupByRasterEnd ? s.FGroupByRasterEnd->Clone() : nullptr;
  FGroupByRasterStep = s.FGroupByRasterStep ? s.FGroupByRasterStep->Clone() : nullptr;
  FHavingCondition = s.FHavingCondition ? s.FHavingCondition->Clone() : nullptr;
  FDistinct = s.FDistinct;
  FVirtualRelations = s.FVirtualRelations;
  FTopCount = s.FTopCount;
}

std::unique_ptr<TVuvSqlTablePrimitive> TVuvSqlSelectExpression::Clone() const {
  auto c = std::make_unique<TVuvSqlSelectExpression>(FCatalog);
  c->CreateCopy(*this);
  return c;
}

void TVuvSqlSelectExpression::Optimize() {
  for (std::int32_t i = 0; i < FTableReferences.Count(); ++i) FTableReferences.GetItem(i)->Optimize();
  if (FSearchCondition) FSearchCondition->Optimize();
  if (FHavingCondition) FHavingCondition->Optimize();
}

void TVuvSqlSelectExpression::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  for (auto& e : FSelectElements)
    if (e->ScalarExpression()) e->ScalarExpression()->TraverseDepthFirst(Visitor);
  for (std::int32_t i = 0; i < FTableReferences.Count(); ++i) FTableReferences.GetItem(i)->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
  for (auto& e : FGroupByExpressions) e->TraverseDepthFirst(Visitor);
  if (FHavingCondition) FHavingCondition->TraverseDepthFirst(Visitor);
}

void TVuvSqlSelectExpression::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                                            const TCheckForOuterReferenceEvent&) {
  for (auto& e : FSelectElements) {
    TVuvExpression* x = e->ScalarExpression();
    if (x == nullptr) continue;
    x->Prepare(Context, Options);
    if (x->DataType() == nullptr) throw ESqlCommand(engine::errUnknownColumnType, {e->SqlText()});
  }
  for (std::int32_t i = 0; i < FTableReferences.Count(); ++i) FTableReferences.GetItem(i)->PreparePhase1(Context, Options);
}

void TVuvSqlSelectExpression::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                            const TCheckForOuterReferenceEvent& Callback) {
  for (std::int32_t i = 0; i < FTableReferences.Count(); ++i) FTableReferences.GetItem(i)->PreparePhase2(Context, Options);
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, Callback);
  if (FHavingCondition) FHavingCondition->Prepare(Context, Options, Callback);
}

namespace {

// The built-in collation's reading of a character below 128 when case does not count: "a" to
// "z" as "A" to "Z", "^" as a blank, every other character as itself.
unsigned collatedAscii(unsigned c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  return c == '^' ? unsigned{' '} : c;
}

// Whether a column name that begins with Name and a dot begins with Alias and a dot under the
// collation of names, as a column factor tests its name against an alias. When Alias is the
// longer, the test would reach past the dot into the rest: taken as alike, undecided.
bool startsLikeAlias(const String& Name, const String& Alias) {
  const std::size_t n = Alias.size() + 1;
  if (n > Name.size() + 1) return true;
  // Under the built-in collation a character below 128 reads as one mapped character of its
  // own and the first characters are compared first: two such first characters that map
  // apart tell the names apart without the comparison.
  if (!Name.empty() && !Alias.empty() && Name[0] < 128 && Alias[0] < 128 &&
      collatedAscii(Name[0]) != collatedAscii(Alias[0]))
    return false;
  char16_t small[2][64];
  String large[2];
  char16_t* a = small[0];
  char16_t* b = small[1];
  if (n > std::size(small[0])) {
    large[0].resize(n);
    large[1].resize(n);
    a = large[0].data();
    b = large[1].data();
  }
  std::copy(Alias.begin(), Alias.end(), a);
  a[n - 1] = u'.';
  std::copy(Name.begin(), Name.begin() + static_cast<std::ptrdiff_t>(std::min(n, Name.size())), b);
  if (n > Name.size()) b[n - 1] = u'.';
  return CollateCompareW(b, static_cast<int>(n), a, static_cast<int>(n), 0) == 0;
}

}  // namespace

void TVuvSqlSelectExpression::NoteAliasesReplaced() {
  ForgetAliasesReplaced();
  // The second round reads the pairs from the references when they read back from the list
  // texts unchanged; other pairs may differ from the first round's.
  if (!collectAliasPairs(FTableReferences, FNotedAliases, FNotedInternals)) {
    ForgetAliasesReplaced();
    return;
  }
  FAliasPairsNoted = true;
  // An asterisk brings new column names in after the first round (a qualified one by its
  // table's own name): the second round is then needed.
  for (const auto& e : FSelectElements)
    if (!e->IsScalarExpression()) return;
  // After the first round a name is either as written (no alias matched it in the first
  // round, none will in the second) or an internal name, a dot and the rest. Such a name
  // stays only when no alias (of a pair that renames) reads as the start of an internal name.
  for (std::size_t k = 0; k < FNotedAliases.size(); ++k) {
    if (FNotedAliases[k] == FNotedInternals[k]) continue;
    for (const String& internal : FNotedInternals)
      if (startsLikeAlias(internal, FNotedAliases[k])) return;
  }
  FAliasesReplaced = true;
}

void TVuvSqlSelectExpression::ForgetAliasesReplaced() {
  FAliasesReplaced = false;
  FAliasPairsNoted = false;
  FNotedAliases.clear();
  FNotedInternals.clear();
}

bool TVuvSqlSelectExpression::NotedAliasPairs(const std::vector<String>*& Aliases,
                                              const std::vector<String>*& Internals) const {
  if (!FAliasPairsNoted) return false;
  Aliases = &FNotedAliases;
  Internals = &FNotedInternals;
  return true;
}

void TVuvSqlSelectExpression::ReplaceAliases() {
  if (FAliasesReplaced) {
    FAliasesReplaced = false;
    return;
  }
  std::vector<String> aliases, internals;
  for (std::int32_t i = 0; i < FTableReferences.Count(); ++i) {
    TVuvSqlTableReference* r = FTableReferences.GetItem(i);
    aliases.clear();
    internals.clear();
    // The names are taken from the reference itself; its list texts are made and read only
    // when a name would not read back from them as it is.
    if (!collectAliasPairs(r, aliases, internals)) {
      aliases = splitNameList(r->TableAliasList());
      internals = splitNameList(r->InternalNameList());
    }
    for (std::size_t k = 0; k < aliases.size() && k < internals.size(); ++k) ReplaceAlias(aliases[k], internals[k]);
  }
}

void TVuvSqlSelectExpression::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (Alias == InternalName) return;
  for (std::int32_t i = 0; i < FTableReferences.Count(); ++i) FTableReferences.GetItem(i)->ReplaceAlias(Alias, InternalName);
  for (auto& e : FSelectElements) e->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
  for (auto& e : FGroupByExpressions) e->ReplaceAlias(Alias, InternalName);
  if (FGroupByRasterBegin) FGroupByRasterBegin->ReplaceAlias(Alias, InternalName);
  if (FGroupByRasterEnd) FGroupByRasterEnd->ReplaceAlias(Alias, InternalName);
  if (FGroupByRasterStep) FGroupByRasterStep->ReplaceAlias(Alias, InternalName);
  if (FHavingCondition) FHavingCondition->ReplaceAlias(Alias, InternalName);
}

void TVuvSqlSelectExpression::AddSelectElement(std::unique_ptr<TVuvSqlSelectElement> Element) {
  // Most selections name a few columns: the list takes room for them at the first.
  if (FSelectElements.capacity() == 0) FSelectElements.reserve(4);
  FSelectElements.push_back(std::move(Element));
  FLabelList.Add(String());
}

void TVuvSqlSelectExpression::AddLabelForSelectElement(const String& Label, const TVuvSqlSelectElement* Element) {
  for (std::size_t i = 0; i < FSelectElements.size(); ++i)
    if (FSelectElements[i].get() == Element) FLabelList.Put(static_cast<int>(i), Label);
}

std::unique_ptr<TVuvSqlSelectElement> TVuvSqlSelectExpression::RemoveSelectElement(std::int32_t Index) {
  auto e = std::move(FSelectElements[static_cast<std::size_t>(Index)]);
  FSelectElements.erase(FSelectElements.begin() + Index);
  FLabelList.Delete(Index);
  return e;
}

TVuvSqlSelectElement* TVuvSqlSelectExpression::GetSelectElement(std::int32_t Index) const {
  return FSelectElements[static_cast<std::size_t>(Index)].get();
}

void TVuvSqlSelectExpression::AddGroupByExpression(std::unique_ptr<TVuvExpression> Expression) {
  FGroupByExpressions.push_back(std::move(Expression));
}

TVuvExpression* TVuvSqlSelectExpression::GetGroupByExpression(std::int32_t Index) const {
  return FGroupByExpressions[static_cast<std::size_t>(Index)].get();
}

bool TVuvSqlSelectExpression::IsAggregated() const {
  if (!FGroupByExpressions.empty()) return true;
  for (const auto& e : FSelectElements)
    if (e->ScalarExpression() && e->ScalarExpression()->IsAggregated()) return true;
  return FHavingCondition != nullptr;
}

void TVuvSqlSelectExpression::GetVuvColumnType(const String& ColumnName, std::int16_t& ColumnType) const {
  if (FCatalog == nullptr) return;
  const auto dot = ColumnName.find(u'.');
  const String table = dot == String::npos ? String() : ColumnName.substr(0, dot);
  const String column = dot == String::npos ? ColumnName : ColumnName.substr(dot + 1);
  for (const String& t : splitNameList(TableList())) {
    if (!table.empty() && !TVuvCatalog::IsTableNameEqual(table, t)) continue;
    TVuvRelation* r = FCatalog->FindRelation(t);
    if (r == nullptr) continue;
    const std::int16_t no = r->FindColumn(column, false);
    if (no > 0) {
      ColumnType = r->GetDataType(no);
      return;
    }
  }
}

// ---- Table terms and expressions -------------------------------------------------------------

TVuvSqlTableTerm::~TVuvSqlTableTerm() = default;

void TVuvSqlTableTerm::CreateCopy(const TVuvSqlTableTerm& Source) {
  FTablePrimitive = Source.FTablePrimitive ? Source.FTablePrimitive->Clone() : nullptr;
  FTableTerm = Source.FTableTerm ? Source.FTableTerm->Clone() : nullptr;
  FAll = Source.FAll;
  FCorrespondingFields = copyStrings(Source.FCorrespondingFields.get());
}

std::unique_ptr<TVuvSqlTableTerm> TVuvSqlTableTerm::Clone() const {
  auto c = std::make_unique<TVuvSqlTableTerm>();
  c->CreateCopy(*this);
  return c;
}

std::unique_ptr<TVuvSqlTablePrimitive> TVuvSqlTableTerm::ReplaceTablePrimitive(
    std::unique_ptr<TVuvSqlTablePrimitive> Primitive) {
  std::swap(FTablePrimitive, Primitive);
  return Primitive;
}

std::unique_ptr<TVuvSqlTableTerm> TVuvSqlTableTerm::ReplaceTableTerm(std::unique_ptr<TVuvSqlTableTerm> Term) {
  std::swap(FTableTerm, Term);
  return Term;
}

bool TVuvSqlTableTerm::IsTrivial() const { return !FTableTerm && FTablePrimitive && FTablePrimitive->IsTrivial(); }

String TVuvSqlTableTerm::SqlText() const {
  String s = FTablePrimitive ? FTablePrimitive->SqlText() : String();
  if (FTableTerm) s += u" INTERSECT" + setOperationText(FAll, FCorrespondingFields.get()) + u" " + FTableTerm->SqlText();
  return s;
}

String TVuvSqlTableTerm::TableList() const {
  String s = FTablePrimitive ? FTablePrimitive->TableList() : String();
  return FTableTerm ? joinLists(s, FTableTerm->TableList()) : s;
}
String TVuvSqlTableTerm::AliasList() const {
  String s = FTablePrimitive ? FTablePrimitive->AliasList() : String();
  return FTableTerm ? joinLists(s, FTableTerm->AliasList()) : s;
}
String TVuvSqlTableTerm::InternalNameList() const {
  String s = FTablePrimitive ? FTablePrimitive->InternalNameList() : String();
  return FTableTerm ? joinLists(s, FTableTerm->InternalNameList()) : s;
}

void TVuvSqlTableTerm::Optimize() {
  // SELECT * FROM T [A] becomes TABLE T with the alias.
  if (auto* sel = castByClass<TVuvSqlSelectExpression>(FTablePrimitive.get())) {
    const auto& refs = sel->TableReferenceList();
    if (!sel->IsDistinct() && sel->TopCount() == 0 && sel->SelectElementCount() == 1 &&
        sel->GetSelectElement(0)->IsUnqualifiedAsterisk() && refs.Count() == 1 &&
        !refs.GetItem(0)->IsJoinedTable() && !sel->SearchCondition() && sel->GroupByExpressionCount() == 0 &&
        !sel->HavingCondition()) {
      const TVuvSqlTableReference* r = refs.GetItem(0);
      auto p = std::make_unique<TVuvSqlTableSimplePrimitive>(r->TableName());
      if (r->TableAlias() != r->TableName()) p->SetAliasName(r->TableAlias());
      FTablePrimitive = std::move(p);
    }
  }
  if (FTablePrimitive) FTablePrimitive->Optimize();
  if (FTableTerm) FTableTerm->Optimize();
}

void TVuvSqlTableTerm::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  if (FTablePrimitive) FTablePrimitive->TraverseDepthFirst(Visitor);
  if (FTableTerm) FTableTerm->TraverseDepthFirst(Visitor);
}

void TVuvSqlTableTerm::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                                     const TCheckForOuterReferenceEvent& Callback) {
  if (FTablePrimitive) FTablePrimitive->PreparePhase1(Context, Options, Callback);
  if (FTableTerm) FTableTerm->PreparePhase1(Context, Options, Callback);
}

void TVuvSqlTableTerm::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                     const TCheckForOuterReferenceEvent& Callback) {
  if (FTablePrimitive) FTablePrimitive->PreparePhase2(Context, Options, Callback);
  if (FTableTerm) FTableTerm->PreparePhase2(Context, Options, Callback);
}

void TVuvSqlTableTerm::ReplaceAliases() {
  if (FTablePrimitive) FTablePrimitive->ReplaceAliases();
  if (FTableTerm) FTableTerm->ReplaceAliases();
}

TVuvSqlTableExpression::~TVuvSqlTableExpression() = default;

std::unique_ptr<TVuvSqlTableExpression> TVuvSqlTableExpression::CreatePrimitive(
    std::unique_ptr<TVuvSqlTablePrimitive> Primitive) {
  return std::make_unique<TVuvSqlTableExpression>(std::make_unique<TVuvSqlTableTerm>(std::move(Primitive)));
}

void TVuvSqlTableExpression::CreateCopy(const TVuvSqlTableExpression& Source) {
  FTableTerm = Source.FTableTerm ? Source.FTableTerm->Clone() : nullptr;
  FTableExpression = Source.FTableExpression ? Source.FTableExpression->Clone() : nullptr;
  FIsUnion = Source.FIsUnion;
  FAll = Source.FAll;
  FCorrespondingFields = copyStrings(Source.FCorrespondingFields.get());
}

std::unique_ptr<TVuvSqlTableExpression> TVuvSqlTableExpression::Clone() const {
  auto c = std::make_unique<TVuvSqlTableExpression>();
  c->CreateCopy(*this);
  return c;
}

void TVuvSqlTableExpression::SetTableExpression(std::unique_ptr<TVuvSqlTableExpression> Value, bool IsUnion) {
  FTableExpression = std::move(Value);
  FIsUnion = IsUnion;
}

std::unique_ptr<TVuvSqlTableExpression> TVuvSqlTableExpression::ReplaceTableExpression(
    std::unique_ptr<TVuvSqlTableExpression> Expression) {
  std::swap(FTableExpression, Expression);
  return Expression;
}

std::unique_ptr<TVuvSqlTableTerm> TVuvSqlTableExpression::ReplaceTableTerm(std::unique_ptr<TVuvSqlTableTerm> Term) {
  std::swap(FTableTerm, Term);
  return Term;
}

String TVuvSqlTableExpression::TableList() const {
  String s = FTableTerm ? FTableTerm->TableList() : String();
  return FTableExpression ? joinLists(s, FTableExpression->TableList()) : s;
}
String TVuvSqlTableExpression::AliasList() const {
  String s = FTableTerm ? FTableTerm->AliasList() : String();
  return FTableExpression ? joinLists(s, FTableExpression->AliasList()) : s;
}
String TVuvSqlTableExpression::InternalNameList() const {
  String s = FTableTerm ? FTableTerm->InternalNameList() : String();
  return FTableExpression ? joinLists(s, FTableExpression->InternalNameList()) : s;
}

bool TVuvSqlTableExpression::IsTrivial() const { return !FTableExpression && FTableTerm && FTableTerm->IsTrivial(); }

TVuvSqlSelectExpression* TVuvSqlTableExpression::SingleSelect() const {
  if (FTableExpression || !FTableTerm || FTableTerm->TableTerm()) return nullptr;
  return castByClass<TVuvSqlSelectExpression>(FTableTerm->TablePrimitive());
}

bool TVuvSqlTableExpression::IsSelect() const { return SingleSelect() != nullptr; }

String TVuvSqlTableExpression::SqlText() const {
  String s = FTableTerm ? FTableTerm->SqlText() : String();
  if (FTableExpression)
    s += String(FIsUnion ? u" UNION" : u" EXCEPT") + setOperationText(FAll, FCorrespondingFields.get()) + u" " +
         FTableExpression->SqlText();
  return s;
}

void TVuvSqlTableExpression::Optimize() {
  // A lone parenthesised table expression is pulled up into this one.
  if (!FTableExpression && FTableTerm && !FTableTerm->TableTerm()) {
    auto* p = castByClass<TVuvSqlTableSimplePrimitive>(FTableTerm->TablePrimitive());
    if (p != nullptr && p->TableName().empty() && p->TableExpression() != nullptr) {
      std::unique_ptr<TVuvSqlTableExpression> inner = p->DetachTableExpression();
      FTableTerm = std::move(inner->FTableTerm);
      FTableExpression = std::move(inner->FTableExpression);
      FIsUnion = inner->FIsUnion;
      FAll = inner->FAll;
      FCorrespondingFields = std::move(inner->FCorrespondingFields);
      Optimize();
      return;
    }
  }
  if (FTableTerm) FTableTerm->Optimize();
  if (FTableExpression) FTableExpression->Optimize();
}

void TVuvSqlTableExpression::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  if (FTableTerm) FTableTerm->TraverseDepthFirst(Visitor);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

void TVuvSqlTableExpression::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                                           const TCheckForOuterReferenceEvent& Callback) {
  if (FTableTerm) FTableTerm->PreparePhase1(Context, Options, Callback);
  if (FTableExpression) FTableExpression->PreparePhase1(Context, Options, Callback);
}

void TVuvSqlTableExpression::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                           const TCheckForOuterReferenceEvent& Callback) {
  if (FTableTerm) FTableTerm->PreparePhase2(Context, Options, Callback);
  if (FTableExpression) FTableExpression->PreparePhase2(Context, Options, Callback);
}

void TVuvSqlTableExpression::ReplaceAliases() {
  if (FTableTerm) FTableTerm->ReplaceAliases();
  if (FTableExpression) FTableExpression->ReplaceAliases();
}

// ---- Queries ---------------------------------------------------------------------------------

TVuvSqlQuery::TVuvSqlQuery(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlTableExpression> TableExpression,
                           TVuvSqlCommand* ParentCommand)
    : TVuvSqlCommand(Catalog), FParentCommand(ParentCommand), FTableExpression(std::move(TableExpression)) {}
TVuvSqlQuery::~TVuvSqlQuery() = default;

String TVuvSqlQuery::TableList() const { return FTableExpression ? FTableExpression->TableList() : String(); }
String TVuvSqlQuery::AliasList() const { return FTableExpression ? FTableExpression->AliasList() : String(); }

String TVuvSqlQuery::SqlText() const {
  String s = FTableExpression ? FTableExpression->SqlText() : String();
  if (FSortSpecificationList.Count() > 0) s += u" ORDER BY " + FSortSpecificationList.GetSqlText();
  return s;
}

bool TVuvSqlQuery::ContainsTable(const String& Name) const {
  TVuvSqlSelectExpression* sel = FTableExpression ? FTableExpression->SingleSelect() : nullptr;
  if (sel == nullptr) return false;
  for (std::int32_t i = 0; i < sel->TableReferenceList().Count(); ++i)
    if (sel->TableReferenceList().GetItem(i)->ContainsTableName(Name)) return true;
  return false;
}

void TVuvSqlQuery::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

bool TVuvSqlQuery::CheckForOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable) {
  return AddOuterReference(Source, ColumnName, Variable);
}

void TVuvSqlQuery::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                                 const TCheckForOuterReferenceEvent& Callback) {
  TVuvSqlCommand::PreparePhase1(Context, Options, Callback);
  ReplaceAliases();
  if (FTableExpression) FTableExpression->PreparePhase1(Context, Options, Callback);
}

void TVuvSqlQuery::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                 const TCheckForOuterReferenceEvent& Callback) {
  FContext = Context;
  if (FTableExpression) FTableExpression->PreparePhase2(Context, Options, Callback);
  TVuvSqlCommand::PreparePhase2(Context, Options, Callback);
  FMustRecalc = true;
}

void TVuvSqlQuery::Optimize() {
  TVuvSqlCommand::Optimize();
  if (FTableExpression) FTableExpression->Optimize();
}

std::unique_ptr<TVuvSqlQuery> TVuvSqlQuery::Clone() const {
  auto q = std::make_unique<TVuvSqlQuery>(FCatalog, FTableExpression ? FTableExpression->Clone() : nullptr,
                                          FParentCommand);
  q->FSortSpecificationList.CreateCopy(FSortSpecificationList);
  q->FTableName = FTableName;
  return q;
}

namespace {

// Whether a sort column names a column of Alias: it goes on past "Alias." and begins with it
// under the collation of names, as a column factor's name is tested.
bool namesColumnOf(const String& Column, const String& Alias) {
  return Column.size() > Alias.size() + 1 && startsLikeAlias(Column, Alias);
}

}  // namespace

void TVuvSqlQuery::ReplaceAliases() {
  if (!FTableExpression) return;
  FTableExpression->ReplaceAliases();
  // Only the sort specifications are left to rename.
  if (FSortSpecificationList.Count() == 0) return;
  std::vector<String> ownAliases, ownInternals;
  // A single select's lists are those of its references: their names are taken directly
  // when they would read back from the list texts as they are.
  // The pairs noted while the tables were opened are those the references give now: they are
  // read where the select keeps them (its lists keep their room for the next opening) and
  // forgotten after.
  TVuvSqlSelectExpression* single = FTableExpression->SingleSelect();
  const std::vector<String>* pairedAliases = &ownAliases;
  const std::vector<String>* pairedInternals = &ownInternals;
  const bool takenNoted = single != nullptr && single->NotedAliasPairs(pairedAliases, pairedInternals);
  if (!takenNoted && (single == nullptr || !collectAliasPairs(single->TableReferenceList(), ownAliases, ownInternals))) {
    ownAliases = splitNameList(FTableExpression->AliasList());
    ownInternals = splitNameList(FTableExpression->InternalNameList());
  }
  const std::vector<String>& aliases = *pairedAliases;
  const std::vector<String>& internals = *pairedInternals;
  for (std::size_t k = 0; k < aliases.size() && k < internals.size(); ++k) {
    if (aliases[k] == internals[k]) continue;
    for (std::int32_t i = 0; i < FSortSpecificationList.Count(); ++i) {
      TVuvSqlSortSpecification* s = FSortSpecificationList.GetItem(i);
      if (namesColumnOf(s->ColumnNameOrIdx(), aliases[k])) {
        // The internal name, the dot and the column, put together in a text kept for the
        // thread (the sort item takes its copy): every preparation of an ordered statement
        // renames its order.
        const String& column = s->ColumnNameOrIdx();
        thread_local String renamed;
        renamed.assign(internals[k]).append(1, u'.').append(column, aliases[k].size() + 1, String::npos);
        s->SetColumnNameOrIdx(renamed);
      }
    }
  }
  if (takenNoted) single->ForgetAliasesReplaced();
}

bool TVuvSqlQuery::IsCorrelated() {
  // A query that passes an outer value on to its own sub-queries depends on it as well.
  for (const auto& ref : FOuterReferences)
    if (ref->FOuterVariable != nullptr) return true;
  TCorrelationVisitor v;
  TraverseDepthFirst(&v);
  return v.FFound;
}

void TVuvSqlQuery::Recalc() {
  if (FOnRecalc) FOnRecalc();
  MarkCalculated();
}

// ---- Sub-query comparisons -------------------------------------------------------------------

TVuvSqlSubQueryComparison::TVuvSqlSubQueryComparison() = default;
TVuvSqlSubQueryComparison::~TVuvSqlSubQueryComparison() = default;

void TVuvSqlSubQueryComparison::SetSubQuery(std::unique_ptr<TVuvSqlQuery> Value) {
  FSubQuery = std::make_shared<SubQueryHolder>();
  FSubQuery->Query = Value.get();
  FSubQuery->Owned = std::move(Value);
}

std::unique_ptr<TVuvSqlQuery> TVuvSqlSubQueryComparison::ReleaseSubQuery() {
  return FSubQuery ? std::move(FSubQuery->Owned) : nullptr;
}

void TVuvSqlSubQueryComparison::ReplaceSubSelect(TVuvCatalog* Catalog, const String& TableName) {
  FSubResultSet = Catalog->FindRelation(TableName);
}

String TVuvSqlSubQueryComparison::EasyText() const { return u"NOT YET IMPLEMENTED"; }

String TVuvSqlSubQueryComparison::SqlText() const {
  const TVuvSqlQuery* q = SubQuery();
  const String sub = q != nullptr && q->TableExpression() ? q->TableExpression()->SqlText() : String();
  String s = FIsNot ? u"NOT " : u"";
  switch (FComparisonOperator) {
    case tcoExists: return s + u"EXISTS (" + sub + u")";
    case tcoIn: return s + (FExpressionLeft ? FExpressionLeft->SqlText() : String()) + u" IN (" + sub + u")";
    default:
      if (FIsScalar)
        return s + (FExpressionLeft ? FExpressionLeft->SqlText() : String()) + u" " +
               ComparisonOperatorSqlText(FComparisonOperator) + u" (" + sub + u")";
      return s + (FExpressionLeft ? FExpressionLeft->SqlText() : String()) + u" " +
             ComparisonOperatorSqlText(FComparisonOperator) + (FIsAll ? u" ALL (" : u" ANY (") + sub + u")";
  }
}

void TVuvSqlSubQueryComparison::CreateCopy(const TVuvBooleanFactor& Source) {
  TVuvBooleanFactor::CreateCopy(Source);
  if (const auto* s = dynamic_cast<const TVuvSqlSubQueryComparison*>(&Source)) {
    FIsAll = s->FIsAll;
    FIsScalar = s->FIsScalar;
    FComparesRows = s->FComparesRows;
    FSubQuery = s->FSubQuery;
    FSubResultSet = s->FSubResultSet;
    FSubResultSetIndexNo = s->FSubResultSetIndexNo;
    FSortedResult = s->FSortedResult;
  }
}

std::unique_ptr<TVuvBooleanFactor> TVuvSqlSubQueryComparison::Clone() const {
  auto c = std::make_unique<TVuvSqlSubQueryComparison>();
  c->CreateCopy(*this);
  return c;
}

void TVuvSqlSubQueryComparison::ReplaceAlias(const String& Alias, const String& InternalName) {
  TVuvBooleanFactor::ReplaceAlias(Alias, InternalName);
  if (TVuvSqlQuery* q = SubQuery()) {
    TAliasVisitor v(Alias, InternalName);
    q->TraverseDepthFirst(&v);
  }
}

void TVuvSqlSubQueryComparison::Normalize() {
  TVuvBooleanFactor::Normalize();
  TVuvSqlQuery* q = SubQuery();
  if (q == nullptr) return;
  q->Optimize();
  if (FComparisonOperator == tcoEqual && !FIsAll && !FIsScalar) FComparisonOperator = tcoIn;
  if (FComparisonOperator == tcoIn) {
    if (q->SortOrder().Count() > 0) {
      TVuvSqlSelectExpression* sel = q->TableExpression() ? q->TableExpression()->SingleSelect() : nullptr;
      if (sel != nullptr && sel->TopCount() > 0) throw ESqlCommand(engine::errNotSupported, {String(u"TOP in sub-query")});
      q->SortOrder().Clear();
    }
    q->SortOrder().Add(std::make_unique<TVuvSqlSortSpecification>(u"1", true));
  }
}

void TVuvSqlSubQueryComparison::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                                        const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // Only a statement runs a sub-query: a condition outside one has no rows to read.
  if (FSubResultSet == nullptr || SubQuery() == nullptr)
    throw ESqlCommand(engine::errNotSupported, {String(u"sub-query outside a statement")});
  FOptions = Options;
  FCorrelated = -1;
  if (FExpressionLeft) FExpressionLeft->Prepare(Context, Options, OuterReferenceCallback);
  FSubResultSetIndexNo = -1;
  if (FComparisonOperator == tcoExists) return;
  // The left side meets the sub-query's first column as it would meet a column of that type
  // in a comparison: types that do not compare are refused here, before any row is read.
  if (FExpressionLeft && FSubResultSet->ColumnDefs().Count() >= 1) {
    const TVuvDataType* left = FExpressionLeft->DataType();
    const TVuvDataType* column = FSubResultSet->GetColumnDef(1)->DataType;
    if (left != nullptr && left->ColumnType() != ctNull && column != nullptr && !TVuvDataType::CanCompare(left, column))
      throw EVuvEngine(engine::errTypeMismatch, column->SqlName() + u"->" + left->SqlName());
  }
  if (FComparisonOperator == tcoIn) {
    // IN is answered by look-ups through an index over the result set's first column.
    TVuvRelation* r = FSubResultSet;
    if (r->ColumnDefs().Count() < 1) throw ESqlCommand(engine::errNotSupported, {SqlText()});
    TVuvSortDef def(u"IN Sort Order", u"{" + r->GetFieldName(1) + u"}", false, false);
    TVuvServices* services = FSubQuery && FSubQuery->Query && FSubQuery->Query->Catalog()
                                 ? FSubQuery->Query->Catalog()->Services()
                                 : nullptr;
    auto raiseLast = [&] {
      if (services != nullptr && services->LastErrorCode() != 0) throw *services->CreateLastErrorExc();
      throw ESqlCommand(engine::errNoSuitableIndex, {SqlText()});
    };
    if (r->CalcIndexDefinition(&def) < 0) raiseLast();
    FSubResultSetIndexNo = r->FindIndex(&def, static_cast<TVuvIndexFindOptions>((1u << tifoCreate) | (1u << tifoNoReverse)));
    if (FSubResultSetIndexNo < 0) raiseLast();
    // A sub-result that is a query's result set sorts its rows instead of keeping an index:
    // its answer is the reading by position, searched by its sort definition.
    FSortedResult = FSubResultSetIndexNo >= kNativeSortNo;
    const TVuvSortDef* keyDef = nullptr;
    std::size_t keySize = 0;
    if (FSortedResult) {
      keyDef = r->GetNativeSortDef();
      if (keyDef == nullptr || keyDef->LevelCount < 1) raiseLast();
      keySize = static_cast<std::size_t>(std::max<std::int32_t>(CalcIndexInfoSize(keyDef, r->Level()), 0)) +
                sizeof(TVuvLongIndexInfo);
    } else {
      r->CheckIndexOpen(static_cast<TVuvIndexNo>(FSubResultSetIndexNo), true);
      const TVuvIndexFile* index = r->GetIndexFile(static_cast<TVuvIndexNo>(FSubResultSetIndexNo));
      if (index == nullptr || index->IndexDef() == nullptr) raiseLast();
      keySize = static_cast<std::size_t>(std::max<std::int32_t>(index->IndSize(), 0)) + sizeof(TVuvLongIndexInfo);
    }
    FLookupRecord.assign(static_cast<std::size_t>(r->RecordSize()), 0);
    FSearchInfo.assign(keySize, 0);
    FFoundInfo.assign(keySize, 0);
    // Only the first column of the look-up record changes from one look-up to the next. A
    // result set's record starts empty (its own InitRecord would move its tables' accessors).
    if (!FSortedResult && r->InitRecord(FLookupRecord.data(), false) < 0) raiseLast();
    FNullCheckedAtCount = -1;
    return;
  }
  if (FComparesRows || FIsScalar) {
    if (FSubResultSet->ColumnDefs().Count() < 1 || !FExpressionLeft) throw ESqlCommand(engine::errNotSupported, {SqlText()});
    SetScratchTypes();
    return;
  }
  // A quantified comparison becomes EXISTS over the sub-select, correlated with the left side.
  TVuvSqlSelectExpression* sel = SubQuery()->TableExpression() ? SubQuery()->TableExpression()->SingleSelect() : nullptr;
  if (sel == nullptr || sel->SelectElementCount() == 0 || !sel->GetSelectElement(0)->IsScalarExpression())
    throw ESqlCommand(engine::errNotSupported, {SqlText()});
  auto left = sel->GetSelectElement(0)->ScalarExpression()->Clone();
  std::unique_ptr<TVuvExpression> right = std::move(FExpressionLeft);
  right->ConvertColumnsToOuterRefs();
  TVuvComparisonOperator op = MirroredComparison(FComparisonOperator);
  if (FIsAll) {
    op = NegatedComparison(op);
    FIsNot = !FIsNot;
  }
  auto condition = TVuvSearchCondition::CreateFactor(TVuvBooleanFactor::CreatePredicate(std::move(left), op, std::move(right)));
  FComparisonOperator = tcoExists;
  const bool onHaving = sel->IsAggregated() || sel->IsDistinct();
  std::unique_ptr<TVuvSearchCondition> old = onHaving ? sel->ExtractHavingCondition() : sel->ExtractSearchCondition();
  if (old) condition = TVuvSearchCondition::AppendFactor(std::move(condition), std::move(old));
  if (onHaving)
    sel->SetHavingCondition(std::move(condition));
  else
    sel->SetSearchCondition(std::move(condition));
}

namespace {

// A value of one type, given back with the scope.
struct ScratchValue {
  explicit ScratchValue(const TVuvDataType* T) : Type(T) { TVuvDataType::InitValue(Value); }
  ~ScratchValue() { Type->DoneValue(Value); }
  ScratchValue(const ScratchValue&) = delete;
  ScratchValue& operator=(const ScratchValue&) = delete;
  const TVuvDataType* Type;
  TVuvDataValue Value;
};

}  // namespace

bool TVuvSqlSubQueryComparison::SubResultHolds(const TVuvDataValue* Value, const TVuvDataType* Type) {
  TVuvRelation* r = FSubResultSet;
  std::uint8_t* record = FLookupRecord.data();
  std::int16_t status;
  if (Value != nullptr) {
    const TVuvDataType* columnType = r->GetColumnDef(1)->DataType;
    if (Type->ColumnType() == columnType->ColumnType()) {
      status = r->SetValue(record, 1, *Value, Type);
    } else {
      // A value of another type that compares with the column's (a float against whole
      // numbers, a date against time stamps) is looked up as the column's value it converts to.
      ScratchValue converted(columnType);
      try {
        columnType->ConvertFrom(converted.Value, *Value, Type);
      } catch (const EVuvEngine& e) {
        if (e.Code() != engine::errValueExceedsRange && e.Code() != engine::errValueOutOfRange) throw;
        return false;
      }
      status = r->SetValue(record, 1, converted.Value, columnType);
    }
    // A number beyond what the column holds is none of its values (and the refusal no error).
    if (status == -engine::errValueExceedsRange || status == -engine::errValueOutOfRange) {
      const TVuvSqlQuery* q = SubQuery();
      if (q != nullptr && q->Catalog() != nullptr) q->Catalog()->Services()->ClearLastError();
      return false;
    }
    // Nor is a value that the column holds only in part (a longer text cut to the column's
    // length, 2.5 made a whole number, a time stamp made a date): the stored value, read
    // back, must still equal it, compared from the left side as "left = column" compares.
    if (status >= 0 && Type != columnType) {
      ScratchValue stored(TVuvDataType::GetVariableType(columnType));
      if (r->GetValue(record, 1, stored.Value, stored.Type) < 0 ||
          TVuvDataType::Compare(*Value, stored.Value, Type, stored.Type, 0) != VuvCmpEqual)
        return false;
    }
  } else {
    const TVuvDataType* columnType = r->GetColumnDef(1)->DataType;
    // A column that takes no nulls holds none (its type refuses to make one).
    if (!columnType->Nullable()) return false;
    TVuvDataValue null;
    TVuvDataType::InitValue(null);
    columnType->SetNull(null);
    status = r->SetValue(record, 1, null, columnType);
    columnType->DoneValue(null);  // a null text still holds its buffer
  }
  if (status < 0) throw ESqlCommand(static_cast<std::int16_t>(-status), {SqlText()});
  const TVuvSortDef* keyDef = nullptr;
  if (FSortedResult) {
    keyDef = r->GetNativeSortDef();
  } else {
    const TVuvIndexNo no = static_cast<TVuvIndexNo>(FSubResultSetIndexNo);
    r->CheckIndexOpen(no, true);
    const TVuvIndexFile* index = r->GetIndexFile(no);
    keyDef = index != nullptr ? index->IndexDef() : nullptr;
  }
  auto* search = reinterpret_cast<PVuvLongIndexInfo>(FSearchInfo.data());
  if (keyDef == nullptr || r->CalcIndexInfo(record, keyDef, 0, search) < 0)
    throw ESqlCommand(engine::errNoSuitableIndex, {SqlText()});
  if (Value != nullptr && !FSortedResult) {
    const int held = keySetHolds(search);
    if (held >= 0) return held == 1;
  }
  status = r->FindSortInfo(FSubResultSetIndexNo, search, reinterpret_cast<PVuvLongIndexInfo>(FFoundInfo.data()));
  if (status < 0) throw ESqlCommand(static_cast<std::int16_t>(-status), {SqlText()});
  // A table's index answers 3 for an equal key, a result set's sorted rows 2.
  return status == (FSortedResult ? 2 : 3);
}

namespace {

constexpr std::uint64_t kFree = ~std::uint64_t{0};
// The class of null keys: outside every class of a value.
constexpr std::uint64_t kNullClass = std::uint64_t{1} << 40;

// How an index of one 32-bit integer level (a number, date, record id or link) takes two keys
// for equal, by the null byte of its column and the table's level: 0 no null byte (the values
// equal); 6 a leading null byte, 4 a trailing one (two nulls equal, a null equals no value,
// two values by the value); 1 a trailing byte that decides after the value. -1 for any other
// key (searched in the index).
int fourByteKeyRule(TVuvRelation* R, const TVuvSortDef* Def, std::int32_t& Size) {
  if (Def == nullptr || Def->IsCalculated || Def->LevelCount != 1) return -1;
  const TVuvSortLevel& lv = Def->Items[0];
  const std::int16_t type = lv.ColumnType;
  if (type != ctInteger && type != ctDate && type != ctRecordId && type != ctLink) return -1;
  if (lv.ColumnNo < 1 || lv.ColumnNo > R->ColumnDefs().Count()) return -1;
  Size = lv.Size;
  if (!R->ColumnDefs()[lv.ColumnNo - 1]->HasNullByte()) return Size >= 4 ? 0 : -1;
  if (Size < 5) return -1;
  const std::int16_t level = R->Level();
  return level >= 6 ? 6 : level >= 4 ? 4 : 1;
}

// The class of a key under that rule: two keys are equal in the index's order exactly when
// their classes are.
std::uint64_t fourByteKeyClass(int Rule, const std::uint8_t* Key, std::int32_t Size) {
  auto value = [](const std::uint8_t* P) {
    std::uint32_t v;
    std::memcpy(&v, P, sizeof v);
    return std::uint64_t{v};
  };
  switch (Rule) {
    case 0: return value(Key);
    case 6: return Key[0] == 0 ? kNullClass : value(Key + 1);
    case 4: return Key[Size - 1] == 0 ? kNullClass : value(Key);
    default: return (value(Key) << 8) | Key[Size - 1];
  }
}

std::size_t keySlot(std::uint64_t Class, std::uint32_t Shift) {
  return static_cast<std::size_t>((Class * 0x9E3779B97F4A7C15ull) >> Shift);
}

}  // namespace

bool TVuvSqlSubQueryComparison::fillKeySet(int Rule, std::int32_t FourByteSize, std::uint64_t Lock,
                                           std::uint64_t Tree) {
  FKeySet = {};
  TVuvRelation* r = FSubResultSet;
  const TVuvIndexNo no = static_cast<TVuvIndexNo>(FSubResultSetIndexNo);
  std::vector<std::uint64_t> classes;
  auto* item = reinterpret_cast<PVuvLongIndexInfo>(FFoundInfo.data());
  std::int16_t step = r->FindFirstIndexInfo(no, item);
  for (; step == 0; step = r->FindNextIndexInfo(no, item))
    if (item->DateiVerweis != 0) classes.push_back(fourByteKeyClass(Rule, item->Key, FourByteSize));
  // 1 is the end of the index; anything else leaves the look-ups to the index.
  if (step != 1) return false;
  std::uint32_t bits = 4;
  while ((std::size_t{1} << bits) < classes.size() * 2) ++bits;
  FKeySet.Slots.assign(std::size_t{1} << bits, kFree);
  FKeySet.Shift = 64 - bits;
  const std::size_t mask = FKeySet.Slots.size() - 1;
  for (const std::uint64_t c : classes) {
    std::size_t i = keySlot(c, FKeySet.Shift);
    while (FKeySet.Slots[i] != kFree && FKeySet.Slots[i] != c) i = (i + 1) & mask;
    FKeySet.Slots[i] = c;
  }
  FKeySet.Lock = Lock;
  FKeySet.Tree = Tree;
  FKeySet.Rule = Rule;
  return true;
}

int TVuvSqlSubQueryComparison::keySetHolds(const TVuvLongIndexInfo* Search) {
  TVuvRelation* r = FSubResultSet;
  const TVuvIndexNo no = static_cast<TVuvIndexNo>(FSubResultSetIndexNo);
  const TVuvIndexFile* index = r->GetIndexFile(no);
  std::int32_t size = 0;
  const int rule = fourByteKeyRule(r, index != nullptr ? index->IndexDef() : nullptr, size);
  if (rule < 0) return -1;
  // Only under a read lock held around the evaluations, and only while the index is as the
  // set read it: another session's change comes with a new lock epoch, this session's own
  // with a new change stamp of the index.
  const TVuvRelation::TIndexRunStamp stamp = r->IndexRunStamp(no);
  if (stamp.Lock == 0) return -1;
  if (stamp.Lock != FKeySet.Lock || stamp.Tree != FKeySet.Tree || rule != FKeySet.Rule) {
    if (!fillKeySet(rule, size, stamp.Lock, stamp.Tree) || !(r->IndexRunStamp(no) == stamp)) {
      FKeySet = {};
      return -1;
    }
  }
  const std::uint64_t c = fourByteKeyClass(rule, Search->Key, size);
  const std::size_t mask = FKeySet.Slots.size() - 1;
  for (std::size_t i = keySlot(c, FKeySet.Shift);; i = (i + 1) & mask) {
    if (FKeySet.Slots[i] == c) return 1;
    if (FKeySet.Slots[i] == kFree) return 0;
  }
}

TVuvTruthValue TVuvSqlSubQueryComparison::CompareWithRows(TVuvRltnIdxSet& RltnIdxs) {
  const TVuvComparisonOperator op = static_cast<TVuvComparisonOperator>(FComparisonOperator & 0x7F);
  // ALL is false once a row compares false, ANY true once a row compares true; else a row
  // that compared unknown (a null on either side) leaves the answer unknown; else ALL is true
  // and ANY false, as they are over no rows at all.
  const TVuvTruthValue decisive = FIsAll ? tvFalse : tvTrue;
  TVuvTruthValue result = FIsAll ? tvTrue : tvFalse;
  if (FSubResultSet == nullptr || FSubResultSet->RecordCount() == 0) return result;
  TVuvRltnIdxSet used{};
  FExpressionLeft->Calculate(FLeftValue, used);
  UniteRltnIdxSets(RltnIdxs, used);
  TVuvAccessor reader(FSubResultSet, u"SubQueryComparison");
  const TVuvDataType* type = TVuvDataType::GetVariableType(FSubResultSet->GetColumnDef(1)->DataType);
  ScratchValue scratch(type);
  TVuvDataValue& value = scratch.Value;
  bool unknown = false;
  std::int16_t status = reader.First();
  for (; status == 0; status = reader.Next()) {
    const std::int16_t r = reader.GetValue(1, value, type);
    if (r < 0) throw ESqlCommand(static_cast<std::int16_t>(-r), {SqlText()});
    const TVuvTruthValue t = CompareValues(value, type, op);
    if (t == decisive) return decisive;
    unknown = unknown || t == tvUnknown;
  }
  if (status < 0 && status != -engine::errRecordNotFound) throw ESqlCommand(static_cast<std::int16_t>(-status), {SqlText()});
  return unknown ? tvUnknown : result;
}

void TVuvSqlSubQueryComparison::EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) {
  ClearRltnIdxSet(RltnIdxs);
  TVuvSqlQuery* q = SubQuery();
  if (q != nullptr && q->MustRecalc()) {
    q->Recalc();
    FNullCheckedAtCount = -1;
  }
  if (FComparisonOperator == tcoIn && FSubResultSetIndexNo >= 0 && FExpressionLeft) {
    const std::int32_t count = FSubResultSet->RecordCount();
    if (count == 0) {
      Result = tvFalse;
    } else {
      TVuvRltnIdxSet used{};
      FExpressionLeft->CalculateResult(used);
      UniteRltnIdxSets(RltnIdxs, used);
      const TVuvDataType* t = FExpressionLeft->DataType();
      if (t == nullptr || t->IsNull(FExpressionLeft->ResultValue))
        Result = tvUnknown;
      else if (SubResultHolds(&FExpressionLeft->ResultValue, t))
        Result = tvTrue;
      else {
        const std::uint32_t calculation = q != nullptr ? q->Calculations() : 0;
        if (FNullCheckedAtCount != count || FNullCheckedAtCalculation != calculation) {
          FHoldsNull = SubResultHolds(nullptr, nullptr);
          FNullCheckedAtCount = count;
          FNullCheckedAtCalculation = calculation;
        }
        Result = FHoldsNull ? tvUnknown : tvFalse;
      }
    }
  } else if (FIsScalar) {
    // One row compares as a plain comparison (ANY and ALL answer alike over one row).
    const std::int32_t count = FSubResultSet != nullptr ? FSubResultSet->RecordCount() : 0;
    if (count > 1) throw ESqlCommand(engine::errInvalidSearchCondition, {SqlText()});
    Result = count == 0 ? tvUnknown : CompareWithRows(RltnIdxs);
  } else if (FComparesRows && FComparisonOperator != tcoExists && FComparisonOperator != tcoIn) {
    Result = CompareWithRows(RltnIdxs);
  } else {
    Result = FSubResultSet != nullptr && FSubResultSet->RecordCount() > 0 ? tvTrue : tvFalse;
  }
  // The answer depends on the left side's relations; a sub-query that reads the enclosing
  // query's columns may depend on any of them, so a join moves only its innermost relation.
  if (q != nullptr) {
    if (FCorrelated < 0) FCorrelated = q->IsCorrelated() ? 1 : 0;
    if (FCorrelated > 0) FillRltnIdxSet(RltnIdxs);
  }
  if (FIsNot) Result = NegateTruthValue(Result);
}

// ---- Full-text predicate -------------------------------------------------------------------

TVuvSqlFulltextPredicate::TVuvSqlFulltextPredicate() { FComparisonOperator = tcoContains; }
TVuvSqlFulltextPredicate::~TVuvSqlFulltextPredicate() = default;

void TVuvSqlFulltextPredicate::AddSearchColumn(const String& TableName, const String& ColumnName) {
  FFullTextTable = TableName;
  FSearchColumnNames.Add(ColumnName);
}

TVuvRltnIdx TVuvSqlFulltextPredicate::RltnIdx() const { return FAccessor != nullptr ? FAccessor->RltnIdx() : 0; }

String TVuvSqlFulltextPredicate::SqlText() const {
  String s = FIsNot ? u"NOT " : u"";
  s += u"CONTAINS(" + (FExpressionLeft ? FExpressionLeft->SqlText() : String()) + u" IN ";
  const String table = FFullTextTable.empty() ? String() : sqlName(FFullTextTable) + u".";
  if (FSearchColumnNames.Count() == 0) s += table + u"*";
  for (int i = 0; i < FSearchColumnNames.Count(); ++i) {
    if (i > 0) s += u", ";
    s += table + (FSearchColumnNames[i].empty() ? String(u"*") : sqlName(FSearchColumnNames[i]));
  }
  return s + u")";
}

void TVuvSqlFulltextPredicate::CreateCopy(const TVuvBooleanFactor& Source) {
  TVuvBooleanFactor::CreateCopy(Source);
  if (const auto* f = dynamic_cast<const TVuvSqlFulltextPredicate*>(&Source)) {
    FFullTextTable = f->FFullTextTable;
    FSearchColumnNames.Clear();
    FSearchColumnNames.AddStrings(f->FSearchColumnNames);
    FAccessor = f->FAccessor;
    FSearchColumns = f->FSearchColumns;
    FFulltextResult = f->FFulltextResult ? f->FFulltextResult->Clone() : nullptr;
  }
}

std::unique_ptr<TVuvBooleanFactor> TVuvSqlFulltextPredicate::Clone() const {
  auto c = std::make_unique<TVuvSqlFulltextPredicate>();
  c->CreateCopy(*this);
  return c;
}

void TVuvSqlFulltextPredicate::ReplaceAlias(const String& Alias, const String& InternalName) {
  TVuvBooleanFactor::ReplaceAlias(Alias, InternalName);
  if (!Alias.empty() && !FFullTextTable.empty() && CollateCompareNames(FFullTextTable, Alias) == 0)
    FFullTextTable = InternalName;
}

void TVuvSqlFulltextPredicate::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                                       const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FOptions = Options;
  if (FExpressionLeft) FExpressionLeft->Prepare(Context, Options, OuterReferenceCallback);
  TVuvAccessorSet* accessors = Context != nullptr ? Context->AccessorSet() : nullptr;
  FAccessor = nullptr;
  if (accessors != nullptr) {
    if (FFullTextTable.empty()) {
      FAccessor = accessors->PrimaryAccessor();
    } else {
      const TVuvRltnIdx idx = accessors->Catalog() != nullptr ? accessors->Catalog()->FindRltnIdx(FFullTextTable) : 0;
      FAccessor = idx > 0 ? accessors->GetAccessor(idx) : nullptr;
    }
  }
  if (FAccessor == nullptr) throw EVuvEngine(engine::errUnknownIdentifier, FFullTextTable);
  TVuvRelation* relation = FAccessor->Relation();
  // Record numbers of a tree-organised table are record ids with gaps: the result must hold
  // every number up to the last one, not only as many as there are records.
  const std::int32_t size = std::max<std::int32_t>({relation->GetLastRecordNo(), relation->RecordCount(), 0});
  FAccessor->AddFullTextResult(std::make_unique<TVuvFulltextResult>(size));
  FSearchColumns.clear();
  const bool allColumns = FSearchColumnNames.Count() == 0 ||
                          (FSearchColumnNames.Count() == 1 && FSearchColumnNames[0].empty());
  if (!allColumns) {
    for (int i = 0; i < FSearchColumnNames.Count(); ++i) {
      const std::int16_t no = relation->FindColumn(FSearchColumnNames[i], false);
      if (no < 1) throw EVuvEngine(engine::errUnknownIdentifier, FSearchColumnNames[i]);
      FSearchColumns.push_back(no);
    }
  }
  FFulltextResult = std::make_unique<TVuvFulltextResult>(size);
}

String TVuvSqlFulltextPredicate::FulltextExpression() {
  if (!FExpressionLeft) return String();
  TVuvRltnIdxSet used{};
  FExpressionLeft->CalculateResult(used);
  const TVuvDataType* t = FExpressionLeft->DataType();
  String s;
  if (t != nullptr && !t->IsNull(FExpressionLeft->ResultValue)) t->ConvertToString(FExpressionLeft->ResultValue, s);
  return s;
}

void TVuvSqlFulltextPredicate::EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) {
  ClearRltnIdxSet(RltnIdxs);
  if (FAccessor == nullptr || !FFulltextResult) throw EVuvEngine(engine::errUnknownIdentifier, FFullTextTable);
  IncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
  Result = FFulltextResult->IsIncluded(FAccessor->RecordNo()) ? tvTrue : tvFalse;
  if (FIsNot) Result = NegateTruthValue(Result);
}
