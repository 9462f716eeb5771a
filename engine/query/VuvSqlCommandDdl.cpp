// The data-definition commands of the SQL syntax tree (CREATE TABLE, ALTER TABLE, CREATE
// INDEX, CREATE FULLTEXT INDEX, UPDATE INDEX, DROP), their check constraints, and the
// translation of column definitions and checks into the engine's definition objects.

#include "engine/query/VuvSqlCommand.h"

#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvCatalog.h"

namespace {

// Tables of levels 1 to 4 keep calculations and checks in the procedural language.
bool isProceduralLevel(std::int16_t Level) { return Level >= 1 && Level <= 4; }

// Finds the first node that the procedural language has no text for: a sub-query, a
// full-text search or a statement parameter.
class TProceduralFormVisitor : public TVuvSyntaxNodeVisitor {
 public:
  // The shown traversals of commands and table references ignore this result and go on to the next
  // node, so stopping a walk cannot be left to the returned value.
  bool PerformOperation(TObject* Node) override {
    // Keeps the first hit: without this test a later sub-query or parameter would replace the node
    // that the error message is to quote.
    if (FFound != nullptr) return false;
    if (auto* c = dynamic_cast<TVuvSqlSubQueryComparison*>(Node)) FFound = c;
    else if (auto* p = dynamic_cast<TVuvSqlFulltextPredicate*>(Node)) FFound = p;
    else if (auto* f = dynamic_cast<TVuvFactor*>(Node); f != nullptr && f->IsParam()) FFound = f;
    return FFound == nullptr;
  }
  // Sub-query comparisons and full-text predicates are both boolean factors, so the first cast
  // serves the two of them and the second serves parameters. The text is empty when nothing was
  // found.
  String FoundText() const {
    if (auto* b = dynamic_cast<TVuvBooleanFactor*>(FFound)) return b->SqlText();
    if (auto* f = dynamic_cast<TVuvFactor*>(FFound)) return f->SqlText();
    return String();
  }
  // Points into the visited tree without owning it, so the text must be read while that tree still
  // stands.
  TObject* FFound = nullptr;
};

// ESqlCommand 117 naming Owner when the tree holds a node without a procedural text.
template <class Tree>
void checkProceduralForm(Tree* Node, const String& Owner) {
  TProceduralFormVisitor v;
  // This walk has to come before EasyText is asked for: a sub-query comparison does not answer
  // EasyText with its own condition, and the compiler would be handed that other text.
  Node->TraverseDepthFirst(&v);
  if (v.FFound != nullptr) throw ESqlCommand(engine::errFeatureNotSupportedByLevel, {Owner, v.FoundText()});
}

// The factory's object for Source; at a procedural level a text the procedural compiler
// refuses is refused as a feature of that level.
template <class Make>
auto makeChecked(bool Procedural, const String& Owner, Make&& MakeIt) {
  // Outside the procedural levels nothing is translated: an exception from the factory reaches the
  // caller as it was thrown. At a procedural level only EVuvCompilerError is turned into
  // ESqlCommand.
  if (!Procedural) return MakeIt();
  try {
    return MakeIt();
  } catch (const EVuvCompilerError& e) {
    throw ESqlCommand(engine::errFeatureNotSupportedByLevel, {Owner, e.Message()});
  }
}

// Gives a session's services or throws, never null; CreateCheckDef of a constraint relies on this,
// as it uses the pointer untested.
TVuvServices* servicesOf(TVuvCatalog* Catalog) {
  if (Catalog == nullptr || Catalog->Services() == nullptr)
    throw ESqlCommand(engine::errNotSupported, {String(u"check constraint without a session")});
  return Catalog->Services();
}

// The list keeps ownership of the item returned. With three items the indexes 0 to 2 are valid,
// while -1 and 3 raise EListError.
template <class T>
T* itemAt(const std::vector<std::unique_ptr<T>>& List, std::int32_t Index) {
  if (Index < 0 || Index >= static_cast<std::int32_t>(List.size())) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return List[static_cast<std::size_t>(Index)].get();
}

}  // namespace

// ---- Column definition to engine column ------------------------------------------------------

std::unique_ptr<TVuvColumnDef> TVuvSqlColumnDefinition::CreateColumnDef(TVuvServices* Services,
                                                                         std::int16_t TableLevel) const {
  const TVuvDataType* type = GetDataType();
  // A null result means that no engine column could be made, here for want of a data type and
  // below when the factory gives none. Callers have to test for it.
  if (type == nullptr) return nullptr;
  std::uint32_t options = 0;
  // An auto-increment column that may be null gets coUniqueIdInfo in place of coNullable, never
  // both.
  if (FMayBeNull) options |= FSqlType == sqlAutoInc ? coUniqueIdInfo : coNullable;
  // A default and a calculation are both stored through SetCalculation below; of the options set
  // here, coCalculated is the one that tells them apart.
  if (FExpression && !FExpressionIsDefault) options |= coCalculated;
  std::unique_ptr<TVuvColumnDef> column = TVuvColumnDef::CreateColumnDef(FColumnName, type, options);
  if (!column) return nullptr;
  if (FSqlType == sqlAutoInc) {
    if (auto* id = dynamic_cast<TVuvRecordIdColumnDef*>(column.get())) {
      // Works on a copy, since the definition is const and may be translated again. Names in
      // brackets become names in braces: "[Name],[No]" is passed on as "{Name},{No}".
      String spec = FStringParam;
      for (char16_t& c : spec) {
        if (c == u'[') c = u'{';
        else if (c == u']') c = u'}';
      }
      id->SetIndexSpec(spec);
    }
  } else if (FSqlType == sqlLink || FSqlType == sqlRelation) {
    // The same FStringParam that holds the index specification of an auto-increment column holds
    // the linked table's name for these two types.
    if (auto* link = dynamic_cast<TVuvAdlColumnDef*>(column.get())) link->LinkedTable = FStringParam;
  }
  if (FExpression) {
    const bool procedural = isProceduralLevel(TableLevel);
    // Tested before the services, so an expression the level cannot hold is reported as such even
    // without a session. Services may be null as long as the column has no expression.
    if (procedural) checkProceduralForm(FExpression.get(), FColumnName);
    if (Services == nullptr)
      throw ESqlCommand(engine::errNotSupported, {String(u"calculated column without a session")});
    // The table level picks both the language and the text: level 4 compiles EasyText as
    // tesRezivUZ, level 5 or 0 compiles SqlText as tesVudavIRA. The lambda runs inside this call,
    // so its captures by reference stay valid.
    column->SetCalculation(makeChecked(procedural, FColumnName, [&] {
      return procedural ? Services->CreateCalculation(tesRezivUZ, FExpression->EasyText())
                        : Services->CreateCalculation(tesVudavIRA, FExpression->SqlText());
    }));
  }
  return column;
}

// ---- Check constraints ---------------------------------------------------------------------------

TVuvSqlCheckConstraint::TVuvSqlCheckConstraint(TVuvCatalog*, const String& Name) : FName(Name) {}
TVuvSqlCheckConstraint::~TVuvSqlCheckConstraint() = default;

// Services must not be null when there is a search condition. Without one the result is still a
// check definition, with the name and a null condition.
std::unique_ptr<TVuvCheckDef> TVuvSqlCheckConstraint::CreateCheckDef(TVuvServices* Services,
                                                                      std::int16_t TableLevel) const {
  std::unique_ptr<TVuvCondition> condition;
  if (FSearchCondition) {
    const bool procedural = isProceduralLevel(TableLevel);
    // An unnamed check is called by its own text in errors, such as "CHECK (A > 0)". The
    // definition made below still gets the empty name.
    const String owner = FName.empty() ? u"CHECK (" + FSearchCondition->SqlText() + u")" : FName;
    if (procedural) checkProceduralForm(FSearchCondition.get(), owner);
    condition = makeChecked(procedural, owner, [&] {
      return procedural ? Services->CreateCondition(tesRezivUZ, FSearchCondition->EasyText())
                        : Services->CreateCondition(tesVudavIRA, FSearchCondition->SqlText());
    });
  }
  return std::make_unique<TVuvCheckDef>(FName, std::move(condition));
}

// ---- CREATE TABLE ------------------------------------------------------------------------------

TVuvSqlCreateTableCommand::TVuvSqlCreateTableCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
TVuvSqlCreateTableCommand::~TVuvSqlCreateTableCommand() = default;

// Takes ownership; the order of the calls fixes the index under which CreateColumnDef later finds
// each definition.
void TVuvSqlCreateTableCommand::AddColumnDefinition(std::unique_ptr<TVuvSqlColumnDefinition> ColumnDefinition) {
  FColumnDefinitions.push_back(std::move(ColumnDefinition));
}

void TVuvSqlCreateTableCommand::AddCheck(std::unique_ptr<TVuvSqlCheckConstraint> Check) {
  FCheckConstraints.push_back(std::move(Check));
}

TVuvSqlColumnDefinition* TVuvSqlCreateTableCommand::GetColumnDefinition(std::int32_t Index) const {
  return itemAt(FColumnDefinitions, Index);
}

TVuvSqlCheckConstraint* TVuvSqlCreateTableCommand::GetCheck(std::int32_t Index) const {
  return itemAt(FCheckConstraints, Index);
}

std::unique_ptr<TVuvColumnDef> TVuvSqlCreateTableCommand::CreateColumnDef(std::int32_t Index,
                                                                           TVuvServices* Services) const {
  // The level is the command's own FLevel, as no table exists yet to supply one; it decides the
  // language of a calculation or default.
  return GetColumnDefinition(Index)->CreateColumnDef(Services, FLevel);
}

std::unique_ptr<TVuvCheckDef> TVuvSqlCreateTableCommand::CreateCheckDef(std::int32_t Index) const {
  // A session is demanded even for a check without a condition, because servicesOf throws before
  // the constraint is looked at.
  return GetCheck(Index)->CreateCheckDef(servicesOf(FCatalog), FLevel);
}

// ---- ALTER TABLE -------------------------------------------------------------------------------

TVuvSqlAlterTableCommand::TVuvSqlAlterTableCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
TVuvSqlAlterTableCommand::~TVuvSqlAlterTableCommand() = default;

void TVuvSqlAlterTableCommand::AddColumnDefinition(std::unique_ptr<TVuvSqlColumnDefinition> ColumnDefinition) {
  // Nothing here links a definition to an old name: its position in the list alone pairs it with
  // its entry.
  FColumnDefinitions.push_back(std::move(ColumnDefinition));
}

void TVuvSqlAlterTableCommand::AddCheck(std::unique_ptr<TVuvSqlCheckConstraint> Check) {
  FCheckConstraints.push_back(std::move(Check));
}

TVuvSqlColumnDefinition* TVuvSqlAlterTableCommand::GetColumnDefinition(std::int32_t Index) const {
  // The definitions run parallel to the old names; an entry added without one has none.
  if (Index < 0 || Index >= ColumnDefinitionCount()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  // With a count of 3 and two definitions held, index 1 gives a definition, index 2 gives null and
  // index 3 has already thrown.
  return Index < static_cast<std::int32_t>(FColumnDefinitions.size())
             ? FColumnDefinitions[static_cast<std::size_t>(Index)].get()
             : nullptr;
}

// An entry without a definition gives an empty name, and GetNewColumnType gives sqlNone for it; an
// index out of range throws in both.
String TVuvSqlAlterTableCommand::GetNewColumnName(std::int32_t Index) const {
  const TVuvSqlColumnDefinition* d = GetColumnDefinition(Index);
  return d != nullptr ? d->ColumnName() : String();
}

TVuvSqlType TVuvSqlAlterTableCommand::GetNewColumnType(std::int32_t Index) const {
  const TVuvSqlColumnDefinition* d = GetColumnDefinition(Index);
  return d != nullptr ? d->SqlType() : sqlNone;
}

TVuvSqlCheckConstraint* TVuvSqlAlterTableCommand::GetCheck(std::int32_t Index) const {
  return itemAt(FCheckConstraints, Index);
}

std::unique_ptr<TVuvColumnDef> TVuvSqlAlterTableCommand::CreateColumnDef(std::int32_t Index, TVuvServices* Services,
                                                                          std::int16_t TableLevel) const {
  const TVuvSqlColumnDefinition* d = GetColumnDefinition(Index);
  // Null can mean an entry without a definition or a definition that yields no engine column. The
  // caller's table level goes through EffectiveLevel before it decides the language.
  return d != nullptr ? d->CreateColumnDef(Services, EffectiveLevel(TableLevel)) : nullptr;
}

std::unique_ptr<TVuvCheckDef> TVuvSqlAlterTableCommand::CreateCheckDef(std::int32_t Index,
                                                                        std::int16_t TableLevel) const {
  return GetCheck(Index)->CreateCheckDef(servicesOf(FCatalog), EffectiveLevel(TableLevel));
}

// ---- Index commands and DROP -------------------------------------------------------------------

TVuvSqlCreateIndexCommand::~TVuvSqlCreateIndexCommand() = default;

// Builds the engine's index text from the sort items in order: Name ascending and Date descending
// give "{Name},-{Date}". The minus stands outside the braces, no blank follows the comma, and an
// empty list gives an empty text.
String TVuvSqlCreateIndexCommand::VuvIndexExpression() const {
  String s;
  for (std::int32_t i = 0; i < FSortSpecifications.Count(); ++i) {
    const TVuvSqlSortSpecification* item = FSortSpecifications.GetItem(i);
    if (i > 0) s += u",";
    if (!item->Asc()) s += u"-";
    s += u"{" + item->ColumnNameOrIdx() + u"}";
  }
  return s;
}

TVuvSqlCreateFulltextIndexCommand::~TVuvSqlCreateFulltextIndexCommand() = default;
TVuvSqlUpdateIndexCommand::~TVuvSqlUpdateIndexCommand() = default;
TVuvSqlDropCommand::~TVuvSqlDropCommand() = default;
