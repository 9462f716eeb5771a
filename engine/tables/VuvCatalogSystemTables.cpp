// The catalog's virtual system tables: eight temporary tables, filled on opening, that describe
// the tables, columns, constraints and indexes of an unmanaged database.

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "platform/rtl/SysUtils.h"

// ---- The virtual system tables ---------------------------------------------------------------

namespace {

// Column options of the system tables, passed to the column definitions as they are.
constexpr std::uint32_t kKeyOptions = 16;
// The coNullable bit is tested again in SystemColumns: it makes the data type nullable as well as
// the column definition. The fillers below call SystemRow::null just for columns declared with
// these options, so a column that is to take null needs them too.
constexpr std::uint32_t kNullableOptions = coNullable | coHasNullByte;

// Builds the columns of a system table.
class SystemColumns {
 public:
  // Each call appends one column, so the order of the chained calls fixes the column numbers,
  // counted from 1, that the fillers later hand to SystemRow. Moving or inserting a call means
  // renumbering the matching filler.
  SystemColumns& wide(const String& Name, std::int32_t Length, std::uint32_t Options = 0) {
    const TVuvDataType* type = TVuvDataType::GetStringType(ctWideString, (Options & coNullable) != 0, Length, String(), 6);
    FColumns.Add(TVuvColumnDef::CreateStringColumnDef(Name, type, Options, String()));
    return *this;
  }
  // Takes a column type code such as ctSmallInt. As in wide(), the type's nullability is derived
  // from Options, so type and definition cannot disagree.
  SystemColumns& plain(const String& Name, std::int16_t Type, std::uint32_t Options = 0) {
    FColumns.Add(Name, TVuvDataType::GetDataType(Type, (Options & coNullable) != 0, 6), Options);
    return *this;
  }
  // Names is a comma-separated list whose order matters: SystemRow::choice stores the 1-based
  // position of a name, so reordering the list changes what the stored numbers mean.
  SystemColumns& enumeration(const String& Name, const String& Names) {
    FColumns.Add(std::make_unique<TVuvEnumColumnDef>(Name, Names, 0, 6));
    return *this;
  }
  const TVuvColumnDefs& defs() const { return FColumns; }

 private:
  TVuvColumnDefs FColumns;
};

// One row of a system table being written through an accessor: values by column number.
class SystemRow {
 public:
  // Appends the new record at once, so each SystemRow must be finished with post(). The result of
  // Append is kept in FResult; once that is negative, the setters do nothing and post() reports
  // it, which lets callers chain without checking each step.
  explicit SystemRow(TVuvAccessor* Target) : FTarget(Target), FRelation(Target->Relation()) {
    FResult = Target->Append();
  }
  SystemRow& text(std::int16_t No, const String& Value) {
    if (FResult >= 0) {
      // A failed write replaces FResult, so the first error is the one that survives to post(),
      // and the values after it are not attempted.
      const std::int16_t r = FTarget->SetAsStringW(No, Value, false);
      if (r < 0) FResult = r;
    }
    return *this;
  }
  SystemRow& null(std::int16_t No) {
    if (FResult >= 0) {
      // Goes the same way as text(), but with the last argument true and an empty string as
      // filler; text() with an empty string passes false and so writes an empty value, not null.
      const std::int16_t r = FTarget->SetAsStringW(No, String(), true);
      if (r < 0) FResult = r;
    }
    return *this;
  }
  SystemRow& smallInt(std::int16_t No, std::int32_t Value) {
    // Writes straight into the accessor's record buffer and yields no result to check, unlike
    // text(). The cast keeps the low 16 bits, so Value has to fit a signed 16-bit number.
    if (FResult >= 0) FRelation->SetInt16(FTarget->RecordPtr(), No, static_cast<std::int16_t>(Value), false);
    return *this;
  }
  SystemRow& byte(std::int16_t No, std::int32_t Value) {
    // Value has to lie in 0 to 255, since the cast keeps just the low byte.
    if (FResult >= 0) FRelation->SetUInt8(FTarget->RecordPtr(), No, static_cast<std::uint8_t>(Value), false);
    return *this;
  }
  SystemRow& boolean(std::int16_t No, bool Value) {
    if (FResult >= 0) FRelation->SetBoolean(FTarget->RecordPtr(), No, Value, false);
    return *this;
  }
  // An enumeration's value from 1; 0 leaves it empty.
  SystemRow& choice(std::int16_t No, std::int32_t Value) {
    // The stored byte is the position in the enumeration's name list: with
    // PrimaryKey,Unique,ForeignKey,Check a 3 stands for ForeignKey. For 0 nothing is written and
    // the column stays as Append left it.
    if (FResult >= 0 && Value > 0) FRelation->SetUInt8(FTarget->RecordPtr(), No, static_cast<std::uint8_t>(Value), false);
    return *this;
  }
  // Ends the row: posts it if every earlier step succeeded, otherwise, or when posting itself
  // fails, cancels the pending record so that the accessor is free for the next row. A negative
  // return is the first error met, and the fillers use it to stop.
  std::int16_t post() {
    if (FResult >= 0) FResult = FTarget->Post();
    if (FResult < 0) FTarget->Cancel();
    return FResult;
  }

 private:
  TVuvAccessor* FTarget;
  TVuvRelation* FRelation;
  std::int16_t FResult = 0;
};

// The table's file name, relative to the database folder when it lies in it.
String systemFileName(TVuvRelation* Table, const String& Location) {
  // Relations that are not base tables have no file name to ask for, so their full name takes its
  // place.
  auto* base = dynamic_cast<TVuvBaseTable*>(Table);
  String name = base ? base->FileName() : Table->FullName();
  // The trailing delimiter keeps a folder from matching a longer sibling: with location C:\Data,
  // the file C:\Data\Orders.dat becomes Orders.dat, while C:\Database\Orders.dat stays whole.
  const String folder = IncludeTrailingPathDelimiter(Location);
  // The empty-location test comes first because the folder is then no real prefix. The size test
  // is strict, so at least one character is left after the cut.
  if (!Location.empty() && name.size() > folder.size() && SameText(name.substr(0, folder.size()), folder))
    name = name.substr(folder.size());
  return name;
}

// The index definition of an index of the table, opening the index on demand; none when it
// cannot be opened.
const TVuvSortDef* indexDefOf(TVuvRelation* Table, TVuvIndexNo No) {
  // The pointer belongs to the index file, so it must not be deleted here or by callers. A result
  // other than null also proves that GetIndexFile(No) found a file, which is why callers then use
  // that file's name without a further test.
  TVuvIndexFile* f = Table->GetIndexFile(No);
  if (!f || !Table->CheckIndexOpen(No, false)) return nullptr;
  return f->IndexDef();
}

// Column numbers run from 1 to ColumnCount(). A number outside that range, such as 0, gives an
// empty name, so index items can be passed in unchecked.
String columnName(TVuvRelation* Table, std::int16_t No) {
  return No >= 1 && No <= Table->ColumnCount() ? Table->GetFieldName(No) : String();
}

// Precision of a column in sys_UserColumns: maximum length, scale or time precision; -1 none.
std::int32_t columnPrecision(const TVuvColumnDef* Column) {
  switch (Column->ColumnType()) {
    case ctString:
    case ctWideString:
      // If the definition is not of the class expected for its type code, the cast gives null and
      // the function falls through to -1 instead of failing.
      if (auto* t = dynamic_cast<const TVuvTextColumnDef*>(Column)) return t->MaxLen();
      break;
    case ctFloat:
      if (auto* n = dynamic_cast<const TVuvNumberColumnDef*>(Column)) return n->Scale();
      break;
    case 13:
      if (auto* t = dynamic_cast<const TVuvTimeColumnDef*>(Column)) return t->Precision();
      break;
    default:
      break;
  }
  // The negative value is needed as the mark for none because 0 is a real answer: a float column
  // with scale 0 is stored as 0, and just a negative result becomes null in the Precision column.
  return -1;
}

// What sys_UserColumns says further of a column: its collation, enumeration names, the index
// text of a record-id column or the linked table; whether there is such a text.
bool columnDetail(const TVuvColumnDef* Column, String& Text) {
  switch (Column->ColumnType()) {
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      // A collation set on the column itself wins; the name from the text definition is used when
      // that is empty. The result is true even if both are empty, so such a column shows an empty
      // text and not null.
      Text = Column->Collation();
      if (Text.empty())
        if (auto* t = dynamic_cast<const TVuvTextColumnDef*>(Column)) Text = t->CollationName();
      return true;
    case ctEnum:
      if (auto* e = dynamic_cast<const TVuvEnumColumnDef*>(Column)) {
        // The comma passed here separates the names in the same way as the lists given to
        // SystemColumns::enumeration.
        Text = e->CalcEnumValueList(u',');
        return true;
      }
      break;
    case ctRecordId:
      if (auto* r = dynamic_cast<const TVuvRecordIdColumnDef*>(Column)) {
        Text = r->IndexSpec();
        return true;
      }
      break;
    case ctLink:
    case ctRelation:
      if (auto* a = dynamic_cast<const TVuvAdlColumnDef*>(Column)) {
        Text = a->LinkedTable;
        return true;
      }
      break;
    default:
      break;
  }
  // Reached by types without a detail and by definitions whose cast failed. Text is then
  // unchanged, and the caller writes null to Specification.
  return false;
}

// Creates the temporary table and runs the filler over the user tables. The result is the relation
// index of the open table when positive; otherwise it is the code of the step that failed, so
// callers can pass it on as it is.
TVuvRltnIdx buildSystemTable(TVuvCatalog* Catalog, const String& Name, const SystemColumns& Columns,
                             const TVuvCatalog::TVuvSystemTableFiller& Filler) {
  const TVuvRltnIdx idx = Catalog->CreateAndOpenTempTable(Name, Columns.defs());
  if (idx <= 0) return idx;
  const std::int16_t r = Catalog->FillSystemTable(idx, Filler);
  if (r < 0) {
    // A table that was filled only in part is closed before the error is returned, so the caller
    // never receives an index to incomplete data.
    Catalog->CloseRelation(idx, false, true);
    return r;
  }
  return idx;
}

}  // namespace

// Empties the target, opens the database's tables, calls Filler once for each that opened, then
// closes them again. Filler adds any number of rows through the accessor and returns a negative
// code to stop the run. Because the target is cleared first, filling the same relation again does
// not double its rows.
std::int16_t TVuvCatalog::FillSystemTable(TVuvRltnIdx Relation, const TVuvSystemTableFiller& Filler) {
  TVuvRelation* target = GetRelation(Relation);
  if (!target) return FServices->SetLastError(engine::errTableNotFound, {IntToStr(Relation)});
  const std::int32_t cleared = target->ClearDat();
  if (cleared < 0) return static_cast<std::int16_t>(cleared);
  TVuvAccessor accessor(target, target->StdName() + u"_Temp");
  TStringList names;
  try {
    // Listing the names may throw, while callers of this method expect codes; the exception is
    // turned into the last error and its code.
    GetTableNames(names);
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  }
  // Every table is opened before any is described, and a table that would not open is tried
  // once more afterwards: a table opens only while the tables its foreign keys name are open.
  const TVuvRltnIdxSet before = GetCurrentRltnSet();
  // The set of open relations was taken just before this, ahead of the first opening and after the
  // target was created. Both the target and tables the user already had open are therefore outside
  // what CloseRegisteredSince closes. Entries start at 0, meaning not open yet.
  std::vector<TVuvRltnIdx> tables(static_cast<std::size_t>(names.Count()), 0);
  // With Orders naming Customers in a foreign key and standing first in the list, Orders may fail
  // in pass 0, Customers then opens, and pass 1 opens Orders. Tables that already have a positive
  // index are not tried again, and system tables are left out so that they do not describe
  // themselves.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < names.Count(); ++i)
      if (tables[static_cast<std::size_t>(i)] <= 0 && !IsSystemTableName(names[i]))
        tables[static_cast<std::size_t>(i)] = TryOpenTable(names[i], String(), 0, false, false);
  std::int16_t result = 0;
  // A table that failed in both passes has no positive index; it gets no rows and does not make
  // the whole fill fail. A negative result from the filler ends the loop.
  for (std::size_t i = 0; i < tables.size() && result >= 0; ++i)
    if (TVuvRelation* table = tables[i] > 0 ? GetRelation(tables[i]) : nullptr) result = Filler(&accessor, table);
  // The tables opened here are closed again.
  CloseRegisteredSince(before);
  // The error is returned only after the tables have been closed, so a failed fill does not leave
  // them open.
  if (result < 0) return result;
  accessor.First();
  return 0;
}

// Looks the name up in a fixed list and calls the member function beside it. Each call builds and
// fills a new temporary table, so the contents show the database as it was at that moment. A new
// system table needs an entry here besides its builder.
TVuvRltnIdx TVuvCatalog::OpenSystemTable(const String& Name) {
  using Open = TVuvRltnIdx (TVuvCatalog::*)();
  static const std::pair<const char16_t*, Open> kBuilders[] = {
      {u"sys_UserTables", &TVuvCatalog::OpenUserTablesTable},
      {u"sys_UserColumns", &TVuvCatalog::OpenUserColumnsTable},
      {u"sys_UserTableConstraints", &TVuvCatalog::OpenUserTableConstraintsTable},
      {u"sys_UserKeyColumns", &TVuvCatalog::OpenUserKeyColumnsTable},
      {u"sys_UserCheckConstraints", &TVuvCatalog::OpenUserCheckConstraintsTable},
      {u"sys_UserReferentialConstraints", &TVuvCatalog::OpenUserReferentialConstraintsTable},
      {u"sys_UserIndexes", &TVuvCatalog::OpenUserIndexesTable},
      {u"sys_UserIndexColumns", &TVuvCatalog::OpenUserIndexColumnsTable},
  };
  // Names are compared by the collation routine, as index names are further down, and not by plain
  // string equality.
  for (const auto& [name, open] : kBuilders)
    if (CollateCompareNames(Name, name) == 0) return (this->*open)();
  // An unknown name is reported like a missing file, with the name as the argument of the message.
  return FServices->SetLastError(engine::errFileNotFoundOrAccessDenied, {Name});
}

// One row for each table. The filler captures this because it needs FLocation to shorten file
// names; it runs only inside this call, so the pointer stays valid.
TVuvRltnIdx TVuvCatalog::OpenUserTablesTable() {
  SystemColumns columns;
  columns.wide(u"TableName", 40).wide(u"FileName", 255).wide(u"Key", 40, kKeyOptions);
  return buildSystemTable(this, u"sys_UserTables", columns, [this](TVuvAccessor* Target, TVuvRelation* Table) {
    auto* base = dynamic_cast<TVuvBaseTable*>(Table);
    // The calls are chained on a temporary object, which lives until post() has returned its code
    // at the end of the statement.
    return SystemRow(Target)
        .text(1, Table->StdName())
        .text(2, systemFileName(Table, FLocation))
        .text(3, base ? base->Key() : String())
        .post();
  });
}

// One row for each column, in column order. Expression, Precision and Specification may be null,
// and the filler sets each of them explicitly, either to a value or to null.
TVuvRltnIdx TVuvCatalog::OpenUserColumnsTable() {
  SystemColumns columns;
  columns.wide(u"TableName", 40)
      .wide(u"ColumnName", 40)
      .plain(u"Ordinal", ctSmallInt)
      .plain(u"DataType", ctByte)
      .plain(u"Nullable", ctBoolean)
      .plain(u"Precision", ctSmallInt, kNullableOptions)
      .plain(u"ExpressionType", ctByte)
      .wide(u"Expression", 255, kNullableOptions)
      .wide(u"Specification", 255, kNullableOptions);
  return buildSystemTable(this, u"sys_UserColumns", columns, [](TVuvAccessor* Target, TVuvRelation* Table) {
    for (std::int16_t no = 1; no <= Table->ColumnCount(); ++no) {
      const TVuvColumnDef* column = Table->GetColumnDef(no);
      // The row has a name here, unlike in most other fillers, because several values depend on
      // conditions and cannot be written in one chain.
      SystemRow row(Target);
      row.text(1, Table->StdName())
          .text(2, column->Name)
          .smallInt(3, no)
          .byte(4, column->ColumnType())
          .boolean(5, column->Nullable());
      const std::int32_t precision = columnPrecision(column);
      if (precision >= 0)
        row.smallInt(6, precision);
      else
        row.null(6);
      // ExpressionType and Expression belong together: both are written for a column with a
      // calculation. Without one, Expression is set to null and ExpressionType, which is not
      // nullable, is not written.
      if (column->Calculation()) {
        row.byte(7, column->CalculationPurposes()).text(8, column->CalculationSource());
      } else {
        row.null(8);
      }
      String spec;
      if (columnDetail(column, spec))
        row.text(9, spec);
      else
        row.null(9);
      const std::int16_t r = row.post();
      if (r < 0) return r;
    }
    // The cast is required: a lambda without a declared return type must return the same type
    // everywhere, and a bare 0 would be an int beside the 16-bit r.
    return std::int16_t(0);
  });
}

// Gathers constraints from three sources: unique indexes, check constraints and foreign keys. The
// loops share r, so an error in one keeps the later ones from running.
TVuvRltnIdx TVuvCatalog::OpenUserTableConstraintsTable() {
  SystemColumns columns;
  columns.wide(u"ConstraintName", 40).wide(u"TableName", 40).enumeration(u"ConstraintType",
                                                                         u"PrimaryKey,Unique,ForeignKey,Check");
  return buildSystemTable(this, u"sys_UserTableConstraints", columns, [](TVuvAccessor* Target, TVuvRelation* Table) {
    std::int16_t r = 0;
    for (TVuvIndexNo n = Table->FirstIndexNo(); n <= Table->LastIndexNo() && r >= 0; ++n) {
      const TVuvSortDef* def = indexDefOf(Table, n);
      // Only unique indexes over plain columns count as key constraints. An index that cannot be
      // opened has no definition to test and is passed over without an error.
      if (!def || !def->IsUnique || def->IsCalculated) continue;
      const String name = Table->GetIndexFile(n)->Name();
      r = SystemRow(Target)
              .text(1, name)
              .text(2, Table->StdName())
              .choice(3, CollateCompareNames(name, u"sys_Primary") == 0 ? 1 : 2)
              .post();
    }
    for (int i = 0; i < Table->ConstraintCount() && r >= 0; ++i)
      r = SystemRow(Target).text(1, Table->GetConstraint(i)->Name()).text(2, Table->StdName()).choice(3, 4).post();
    for (int i = 0; i < Table->IntegrityRuleCount() && r >= 0; ++i)
      r = SystemRow(Target).text(1, Table->GetIntegrityRule(i)->Name()).text(2, Table->StdName()).choice(3, 3).post();
    return r;
  });
}

// One row for each column of each key, so a unique index over two columns yields two rows with the
// same IndexName.
TVuvRltnIdx TVuvCatalog::OpenUserKeyColumnsTable() {
  SystemColumns columns;
  columns.wide(u"TableName", 40).wide(u"IndexName", 40).wide(u"ColumnName", 40).plain(u"Ordinal", ctSmallInt);
  return buildSystemTable(this, u"sys_UserKeyColumns", columns, [](TVuvAccessor* Target, TVuvRelation* Table) {
    std::int16_t r = 0;
    // The record id is a key without an index of its own in the loop below, so it gets a row under
    // the fixed name sys_Inr.
    if (Table->HasRecordId()) {
      const std::int16_t no = Table->RecordIdFieldNo();
      r = SystemRow(Target).text(1, Table->StdName()).text(2, u"sys_Inr").text(3, columnName(Table, no)).smallInt(4, no).post();
    }
    for (TVuvIndexNo n = Table->FirstIndexNo(); n <= Table->LastIndexNo() && r >= 0; ++n) {
      const TVuvSortDef* def = indexDefOf(Table, n);
      // This is the same test as in sys_UserTableConstraints, so the index names in both tables
      // match. Change the two together.
      if (!def || !def->IsUnique || def->IsCalculated) continue;
      const String name = Table->GetIndexFile(n)->Name();
      for (int l = 0; l < def->LevelCount && r >= 0; ++l) {
        const std::int16_t no = def->Items[l].ColumnNo;
        r = SystemRow(Target).text(1, Table->StdName()).text(2, name).text(3, columnName(Table, no)).smallInt(4, no).post();
      }
    }
    return r;
  });
}

TVuvRltnIdx TVuvCatalog::OpenUserCheckConstraintsTable() {
  SystemColumns columns;
  columns.wide(u"TableName", 40).wide(u"ConstraintName", 40).wide(u"CheckClause", 1000);
  return buildSystemTable(this, u"sys_UserCheckConstraints", columns, [](TVuvAccessor* Target, TVuvRelation* Table) {
    std::int16_t r = 0;
    for (int i = 0; i < Table->ConstraintCount() && r >= 0; ++i) {
      TVuvCheckDef* check = Table->GetConstraint(i);
      // A check without a condition object still gets its row, with an empty clause.
      r = SystemRow(Target)
              .text(1, Table->StdName())
              .text(2, check->Name())
              .text(3, check->Condition() ? check->Condition()->Source() : String())
              .post();
    }
    return r;
  });
}

TVuvRltnIdx TVuvCatalog::OpenUserReferentialConstraintsTable() {
  SystemColumns columns;
  columns.wide(u"TableName", 40)
      .wide(u"ConstraintName", 40)
      .wide(u"ReferencedTableName", 40)
      .wide(u"UniqueConstraintName", 40)
      .enumeration(u"UpdateRule", u"NoAction,Cascade")
      .enumeration(u"DeleteRule", u"NoAction,Cascade");
  // Translates the action into the position in NoAction,Cascade: traNone gives 1 and traCascade 2.
  // Any other action gives 0, for which choice() writes nothing.
  auto rule = [](TVuvReferentialAction Action) { return Action == traNone ? 1 : Action == traCascade ? 2 : 0; };
  return buildSystemTable(this, u"sys_UserReferentialConstraints", columns,
                          [rule](TVuvAccessor* Target, TVuvRelation* Table) {
                            std::int16_t r = 0;
                            for (int i = 0; i < Table->IntegrityRuleCount() && r >= 0; ++i) {
                              TVuvForeignKeyDef* fk = Table->GetIntegrityRule(i);
                              // The referenced key is always entered as sys_Primary, the name by
                              // which sys_UserTableConstraints recognises a primary key.
                              r = SystemRow(Target)
                                      .text(1, Table->StdName())
                                      .text(2, fk->Name())
                                      .text(3, fk->ParentTableName())
                                      .text(4, u"sys_Primary")
                                      .choice(5, rule(fk->UpdateAction()))
                                      .choice(6, rule(fk->DeleteAction()))
                                      .post();
                            }
                            return r;
                          });
}

TVuvRltnIdx TVuvCatalog::OpenUserIndexesTable() {
  SystemColumns columns;
  columns.wide(u"TableName", 40)
      .wide(u"IndexName", 40)
      .enumeration(u"IndexKind", u"Hierarchical,Calculated")
      .plain(u"IsUnique", ctBoolean);
  return buildSystemTable(this, u"sys_UserIndexes", columns, [](TVuvAccessor* Target, TVuvRelation* Table) {
    std::int16_t r = 0;
    for (TVuvIndexNo n = Table->FirstIndexNo(); n <= Table->LastIndexNo() && r >= 0; ++n) {
      TVuvIndexFile* f = Table->GetIndexFile(n);
      // Index numbers may have gaps, so a number without a file is skipped.
      if (!f) continue;
      const TVuvSortDef* def = indexDefOf(Table, n);
      // Unlike the constraint tables, this one also lists an index that cannot be opened. Its kind
      // is then entered as 1, Hierarchical, and its uniqueness is taken from the index file
      // instead of the definition.
      r = SystemRow(Target)
              .text(1, Table->StdName())
              .text(2, f->Name())
              .choice(3, def && def->IsCalculated ? 2 : 1)
              .boolean(4, def ? def->IsUnique : f->Unique())
              .post();
    }
    auto* base = dynamic_cast<TVuvBaseTable*>(Table);
    // Full-text indexes are counted from 1 and exist only on base tables; testing base in the loop
    // condition keeps other relations out.
    for (std::int16_t i = 1; base && i <= base->FullTextIndexCount() && r >= 0; ++i)
      if (base->CheckFullTextIndexOpen(i))
        r = SystemRow(Target)
                .text(1, Table->StdName())
                .text(2, base->GetFullTextIndex(i)->Name())
                .choice(3, 3)
                .boolean(4, false)
                .post();
    return r;
  });
}

// One row for each column of each index whose definition can be read, first the ordinary indexes
// and then the full-text ones.
TVuvRltnIdx TVuvCatalog::OpenUserIndexColumnsTable() {
  SystemColumns columns;
  columns.wide(u"TableName", 40)
      .wide(u"IndexName", 40)
      .wide(u"ColumnName", 40)
      .plain(u"Ordinal", ctSmallInt)
      .enumeration(u"SortDirection", u"Ascending,Descending");
  return buildSystemTable(this, u"sys_UserIndexColumns", columns, [](TVuvAccessor* Target, TVuvRelation* Table) {
    std::int16_t r = 0;
    for (TVuvIndexNo n = Table->FirstIndexNo(); n <= Table->LastIndexNo() && r >= 0; ++n) {
      const TVuvSortDef* def = indexDefOf(Table, n);
      if (!def || def->IsCalculated) continue;
      const String name = Table->GetIndexFile(n)->Name();
      // Levels are counted from 0 but Ordinal from 1, so the first column of an index has Ordinal
      // 1. Descending gives 2 and ascending 1, following the order of the names in SortDirection.
      for (int l = 0; l < def->LevelCount && r >= 0; ++l)
        r = SystemRow(Target)
                .text(1, Table->StdName())
                .text(2, name)
                .text(3, columnName(Table, def->Items[l].ColumnNo))
                .smallInt(4, l + 1)
                .choice(5, def->Items[l].Descending ? 2 : 1)
                .post();
    }
    auto* base = dynamic_cast<TVuvBaseTable*>(Table);
    for (std::int16_t i = 1; base && i <= base->FullTextIndexCount() && r >= 0; ++i) {
      if (!base->CheckFullTextIndexOpen(i)) continue;
      TVuvFulltextIndex* ft = base->GetFullTextIndex(i);
      // The entries of Columns() are table column numbers, which columnName turns into names.
      // SortDirection is not written for these rows.
      for (int c = 0; c < ft->ColumnCount() && r >= 0; ++c)
        r = SystemRow(Target)
                .text(1, Table->StdName())
                .text(2, ft->Name())
                .text(3, columnName(Table, ft->Columns()[static_cast<std::size_t>(c)]))
                .smallInt(4, c + 1)
                .post();
    }
    return r;
  });
}
