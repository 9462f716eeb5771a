// The structure of an engine table as the table component sees it: the flat records that
// create and restructure a table, built from the component's definitions (fields, indexes,
// checks, foreign keys), and the definitions read back from an open table.

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvTextUtils.h"

namespace client {

// Carries table definitions both ways between the component's collections and the engine's
// fixed-size records. Going out, BuildStructureRecords gathers fields, primary and unique keys,
// checks and foreign keys into one set, which CreateTable and AlterTable hand over in a single
// engine call; CreateTable then adds the remaining indexes one by one. Coming back,
// ReadDefinitions refills the collections from the open relation. The operations share the
// component's relation and cursor handles, which AlterTable renews by closing and reopening, so
// they must be read afresh after it. For word filters, level 4 divides tables with their own
// full-text indexes from older ones that need a linked keyword table.
const char16_t* const kCorruptDefinition = u"CORRUPT: DELETE AND RECREATE";

TVuvStructureRecords::TVuvStructureRecords() : TableInfo(std::make_unique<TVuvTableInfo>()) { *TableInfo = TVuvTableInfo{}; }
TVuvStructureRecords::~TVuvStructureRecords() = default;

namespace {

// The array size is deduced from the record's member, so the limit follows the declaration. One
// unit is held back for the terminator: a 45-unit member takes at most 44 units of text.
template <std::size_t N>
void putText(const String& Text, char16_t (&Buffer)[N]) {
  flat::CopyText(Text, Buffer, static_cast<std::int32_t>(N - 1));
}

// A ";" list as a "," list.
String semicolonsToCommas(const String& Text) { return ReplaceCharInText(Text, u';', u','); }
String commasToSemicolons(const String& Text) { return ReplaceCharInText(Text, u',', u';'); }

// An auto-increment column's display specification ("$1;$2") as the engine's "," list.
String autoIncSpecToEngine(const String& Spec) {
  // The keyword table's "Keyword;RecordId", for instance, reaches the engine as
  // "Keyword,RecordId".
  TStringList items;
  SplitToStringList(Spec, u';', 0, items);
  return JoinStringList(items, u',', 0);
}

// The length test comes first, so a name shorter than the prefix is simply no match.
bool startsWithNoCase(const String& Text, const String& Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

}  // namespace

// ---- Flat records ------------------------------------------------------------------------------------------

TVuvFieldSpec FieldDefToFieldSpec(TVuvFieldDef& Def, std::int32_t TableLevel) {
  // The record is filled in three steps: the column type, the option bits common to the types,
  // then what the single type needs. Options are gathered in a local variable because the type
  // cases below add bits of their own.
  TVuvFieldSpec spec;
  spec.No = Def.InitialFieldNo();
  spec.Name = Def.Name();
  const TVuvDataType type = Def.DataTypeVuv();
  const std::int16_t column = DataTypeToColumnType(type);
  // Column types run from 0 to 21. Anything outside that range is refused here, before it can
  // reach a record.
  if (column < 0 || column > 21)
    DatabaseErrorFmt(u"Data type of field %s is not available with ZuzudEV tables.", {Def.Name()});
  spec.FldType = column;
  const bool required = Def.Required();
  std::uint8_t options = 0;
  // Only a field that is not required can get the may-be-empty bit, and some column types go
  // without it even then. Below level 4 these are 1, 9 and 18; from level 4 on only 9 is left. An
  // optional field of column type 18 therefore lacks the bit at level 3 and has it at level 4.
  if (!required) {
    const bool mayBeEmpty = TableLevel < 4 ? (column != 1 && column != 9 && column != 18) : column != 9;
    if (mayBeEmpty) options |= TVuvFieldDef::kOptionMayBeEmpty;
  }
  // The formula travels in the same member that AdaptFormulasToLevel later rewrites, and the
  // calculated bit is what that function selects fields by.
  if (Def.InternalCalcField()) {
    options |= TVuvFieldDef::kOptionCalculated;
    spec.RangeOrFormula = Def.CalcExpression();
  }
  switch (type) {
    case dtString:
    case dtWideString:
      spec.Param = Def.Size();
      spec.SelectOrLink = Def.Specification();
      break;
    case dtMemo:
    case dtWideMemo:
      spec.SelectOrLink = Def.Specification();
      break;
    // An enumeration without its values cannot be described to the engine, so it is refused
    // instead of being sent with an empty list.
    case dtEnum:
      if (Def.Specification().empty())
        DatabaseError(u"Enumeration field must specify enumeration values in Specification property.");
      spec.SelectOrLink = Def.Specification();
      break;
    case dtAutoInc:
      spec.SelectOrLink = autoIncSpecToEngine(Def.Specification());
      spec.Param = 1;
      if (Def.IsSpecial()) options |= TVuvFieldDef::kOptionSpecial;
      break;
    case dtLink:
    case dtRelation:
      if (Def.Specification().empty())
        DatabaseError(u"Link and relation fields must specify linked table in Specification property.");
      spec.SelectOrLink = Def.Specification();
      // A required link or relation is marked by this bit. It never meets the may-be-empty bit,
      // which is set only when the field is not required.
      if (required) options |= TVuvFieldDef::kOptionNullByte;
      if (Def.IsSpecial()) options |= TVuvFieldDef::kOptionSpecial;
      break;
    case dtFloat:
    case dtDateTime:
      spec.Param = Def.Precision();
      break;
    default:
      break;
  }
  // Stored after the switch, since the auto-increment, link and relation cases may still have
  // added bits.
  spec.Options = options;
  return spec;
}

// Fills the records from the collections, keeping the collections' order. Each list is cleared
// first, so the same Records object can be filled again without entries piling up. Texts are
// copied into fixed buffers, each bounded by its own member's size.
void BuildStructureRecords(TVuvStructureRecords& Records, const String& TableName, std::int32_t TableLevel,
                           const String& Collation, TVuvEncryptionMethod EncryptionMethod, std::int32_t Capacity,
                           TVuvFieldDefs& FieldDefs, TIndexDefs& IndexDefs, TCheckConstraints& Checks,
                           TVuvForeignKeyDefs& ForeignKeys) {
  TVuvTableInfo& info = *Records.TableInfo;
  // Starts from an empty record, so members not set below hold no values from an earlier use.
  info = TVuvTableInfo{};
  putText(TableName, info.FileName);
  info.Level = static_cast<std::int16_t>(TableLevel);
  putText(Collation, info.Language);
  info.EncryptionMethod = EncryptionMethod;
  info.Capacity = Capacity;

  Records.Fields.clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) Records.Fields.push_back(FieldDefToFieldSpec(*FieldDefs.Items(i), TableLevel));

  Records.Keys.clear();
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    TIndexDef* def = IndexDefs.Items(i);
    const bool primary = def->Options().Contains(ixPrimary);
    // Only primary and unique indexes are part of the structure itself. The others are skipped
    // here and, for a new table, created by CreateTable once the table exists.
    if (!primary && !def->Options().Contains(ixUnique)) continue;
    TVuvKeySpec key{};
    key.IsPrimaryKey = primary;
    putText(def->Name(), key.Name);
    const bool expression = def->Options().Contains(ixExpression);
    // An expression index may keep its text in Expression alone. When Fields is filled it wins,
    // even for an expression index; CreateTable makes the same choice for the indexes it adds.
    const String fields = expression && def->Fields().empty() ? def->Expression() : def->Fields();
    putText(IndexFieldsToSpec(fields, def->Options(), def->DescFields()), key.Fields);
    Records.Keys.push_back(key);
  }

  Records.Checks.clear();
  for (int i = 0; i < Checks.Count(); ++i) {
    TCheckConstraint* check = Checks.Items(i);
    TVuvCheckSpec spec{};
    putText(check->GetDisplayName(), spec.Name);
    putText(check->ImportedConstraint, spec.SearchCondition);
    Records.Checks.push_back(spec);
  }

  Records.IntegrityRules.clear();
  for (int i = 0; i < ForeignKeys.Count(); ++i) {
    TVuvForeignKeyDef* key = ForeignKeys.GetIntegrityRule(i);
    TVuvIntegrityRuleSpec spec{};
    putText(key->Name(), spec.Name);
    putText(key->ParentTableName, spec.MasterTable);
    // The component separates field names with ";" and the engine with ",", so "CustNo;OrderNo"
    // goes out as "CustNo,OrderNo". ReadForeignKeyDefs turns the lists back.
    putText(semicolonsToCommas(key->ParentFields), spec.MasterIndexSpec);
    putText(semicolonsToCommas(key->ChildFields), spec.IndexSpec);
    spec.InsertAction = 0;
    spec.UpdateAction = static_cast<std::int16_t>(key->UpdateAction);
    spec.DeleteAction = static_cast<std::int16_t>(key->DeleteAction);
    Records.IntegrityRules.push_back(spec);
  }
}

// Tells which indexes CreateTable must build in a second step. Primary and unique ones went in
// with the keys. Names with the extensions .ID, .INR and .IN1 to .IN9, and names beginning with
// "sys_", are left out as well, whatever their case.
bool IsIndexAddedAfterCreation(const TIndexDef& Def) {
  if (Def.Options().Contains(ixPrimary) || Def.Options().Contains(ixUnique)) return false;
  const String ext = UpperCase(ExtractFileExt(Def.Name()));
  if (ext == u".ID" || ext == u".INR") return false;
  // "orders.in3" gives ".IN3" and is left out, while "orders.ind" gives ".IND", whose last
  // character is no digit from 1 to 9, and is built.
  if (ext.size() == 4 && ext.substr(0, 3) == u".IN" && ext[3] >= u'1' && ext[3] <= u'9') return false;
  return !startsWithNoCase(Def.Name(), u"sys_");
}

// Formulas of calculated fields carry a leading "@" in tables up to level 4 being raised above it,
// and lose it on the way down. Going from 4 to 5 turns "A+B" into "@A+B", and 5 to 4 turns "@A+B"
// into "A+B". A change that stays on one side, such as 3 to 4, touches nothing.
void AdaptFormulasToLevel(std::vector<TVuvFieldSpec>& Fields, std::int32_t OldLevel, std::int32_t NewLevel,
                          const String& TableName) {
  const bool down = OldLevel > 4 && NewLevel <= 4;
  const bool up = OldLevel <= 4 && NewLevel > 4;
  if (!down && !up) return;
  // Every formula is checked before any is changed, so a refusal leaves them all as they were.
  for (const TVuvFieldSpec& f : Fields) {
    if ((f.Options & TVuvFieldDef::kOptionCalculated) == 0) continue;
    if (down && (f.RangeOrFormula.empty() || f.RangeOrFormula[0] != u'@'))
      DatabaseErrorFmt(String(u"Altering table %s") +
                           u": Expression for calculated field \"%s\" can not be translated to RezivUZ. " +
                           u"Translate it manually, prefix it with \"@\" and try again",
                       {TableName, f.Name});
    // The marker takes one more character, so 254 is the longest formula that still fits into 255
    // once marked.
    if (up && f.RangeOrFormula.size() > 254)
      DatabaseErrorFmt(String(u"Altering table %s") +
                           u": Expression for calculated field \"%s\" is too long to add the necessary \"@\" marker. " +
                           u"Make it one character shorter",
                       {TableName, f.Name});
  }
  for (TVuvFieldSpec& f : Fields) {
    if ((f.Options & TVuvFieldDef::kOptionCalculated) == 0) continue;
    if (down)
      f.RangeOrFormula.erase(0, 1);
    else
      f.RangeOrFormula.insert(0, u"@");
  }
}

// ---- Definitions read back ---------------------------------------------------------------------------------

void ReadIndexDefs(std::int16_t SessHdl, std::int16_t RltnHdl, TIndexDefs& IndexDefs) {
  // Rebuilds the collection from the engine's comma-separated list of names, asking for each
  // index's description in turn. The old entries are gone before the first engine call, so an
  // error while reading the names leaves the collection empty.
  IndexDefs.Clear();
  // The engine is told 1023 units for a buffer of 1024 zeros, so the last unit stays zero and the
  // text is always terminated.
  std::vector<char16_t> names(1024, 0);
  CheckEngineResult(VuvRltnGetIndexNames(RltnHdl, names.data(), 1023), SessHdl, u"Reading index names");
  TStringList list;
  SplitToStringList(String(names.data()), u',', 0, list);
  std::vector<char16_t> desc(1024, 0);
  for (int i = 0; i < list.Count(); ++i) {
    const String name = list[i];
    if (name.empty()) continue;
    TIndexDef* def = IndexDefs.AddIndexDef();
    def->SetName(name);
    // One buffer serves all indexes. It is cleared before each call so that a short description is
    // not followed by the rest of a longer one.
    std::fill(desc.begin(), desc.end(), 0);
    const std::int16_t kind = VuvRltnGetIndexDesc(RltnHdl, name.c_str(), desc.data(), 1023, true, true);
    // A damaged index does not stop the reading. It stays in the list under its name, with a
    // notice as its expression and no options, so that the user can see it and delete it.
    if (kind < 0) {
      def->SetExpression(kCorruptDefinition);
      continue;
    }
    TIndexOptions options;
    // Kind 2 is the primary index, which counts as unique too; kind 1 is unique only. Any other
    // value from 0 up leaves both options out.
    if (kind == 2) {
      options.Include(ixPrimary);
      options.Include(ixUnique);
    } else if (kind == 1) {
      options.Include(ixUnique);
    }
    const String text = desc.data();
    // A description in brackets is an expression, and the outer pair is taken off: "(UPPER(Name))"
    // becomes "UPPER(Name)". If the closing bracket is absent, only the opening one is dropped.
    if (!text.empty() && text.front() == u'(') {
      options.Include(ixExpression);
      def->SetExpression(text.substr(1, text.size() >= 2 && text.back() == u')' ? text.size() - 2 : text.size() - 1));
    } else if (!text.empty()) {
      TStringList parts;
      SplitToStringList(text, u',', u'{', parts);
      String fields, descFields;
      for (int k = 0; k < parts.Count(); ++k) {
        // Each part may carry "-" in front for descending order and a key length behind.
        // "-Name:20,City" thus yields the fields "Name;City" and the descending fields "Name".
        String part = parts[k];
        const bool descending = !part.empty() && part.front() == u'-';
        if (descending) part.erase(0, 1);
        // The description gives each level's key length after a ":"; the definition names
        // only the field.
        const std::size_t colon = part.rfind(u':');
        std::int32_t length = 0;
        // The part is cut at its last colon only if a whole number follows; otherwise the colon is
        // taken as belonging to the name and the part stays as it is.
        if (colon != String::npos && TryStrToInt(part.substr(colon + 1), length)) part.resize(colon);
        if (!fields.empty()) fields += u';';
        fields += part;
        if (descending) {
          if (!descFields.empty()) descFields += u';';
          descFields += part;
        }
      }
      def->SetFields(fields);
      def->SetDescFields(descFields);
    }
    def->SetOptions(options);
  }
}

// Works in two ways by table level. Below 4 only names can be had, and each definition gets a
// fixed notice in place of its fields. From 4 on, the full specification of each index is read.
void ReadFulltextIndexDefs(std::int16_t SessHdl, std::int16_t RltnHdl, std::int32_t TableLevel,
                           TVuvFulltextIndexDefs& Defs) {
  Defs.Clear();
  if (TableLevel < 4) {
    std::vector<char16_t> names(1024, 0);
    CheckEngineResult(VuvRltnFullTextIndexGetIndexNames(RltnHdl, names.data(), 1023), SessHdl,
                      u"Reading full-text index names");
    // The names lie one after another, each ended by a zero, and an empty name ends the list: "A",
    // 0, "B", 0, 0 gives A and B. The step of size plus one passes over the zero. The buffer's
    // untouched last unit makes sure that the walk ends.
    const char16_t* p = names.data();
    while (*p != 0) {
      const String name(p);
      TVuvFulltextIndexDef* def = Defs.Add();
      def->SetName(name);
      def->Fields = u"DEPRECATED NON-MAINTAINED v1 FULL-TEXT INDEX";
      p += name.size() + 1;
    }
    return;
  }
  // The count doubles as the result code, so it is checked for an error before it is used as a
  // loop limit. The indexes are numbered from 1.
  const std::int16_t count = VuvRltnGetFullTextIndexCount(RltnHdl);
  CheckEngineResult(count, SessHdl, u"Reading full-text indexes");
  for (std::int16_t i = 1; i <= count; ++i) {
    auto spec = std::make_unique<TVuvFullTextIndexSpec>();
    *spec = TVuvFullTextIndexSpec{};
    const std::int16_t r = VuvRltnGetFulltextIndexSpec(RltnHdl, i, *spec);
    TVuvFulltextIndexDef* def = Defs.Add();
    def->SetName(flat::FixedText(spec->Name));
    // As with ordinary indexes, one that cannot be read is kept with the notice in place of its
    // fields, and reading goes on with the next.
    if (r < 0) {
      def->Fields = kCorruptDefinition;
      continue;
    }
    def->Fields = commasToSemicolons(flat::FixedText(spec->Fields));
    def->Separators = flat::FixedText(spec->Separators);
    def->Dictionary = flat::FixedText(spec->Dictionary);
  }
}

void ReadCheckConstraints(std::int16_t SessHdl, std::int16_t RltnHdl, TCheckConstraints& Checks) {
  Checks.Clear();
  const std::int16_t count = VuvRltnGetCheckCount(RltnHdl);
  CheckEngineResult(count, SessHdl, u"Reading check constraints");
  // Checks are numbered from 0, unlike full-text indexes and foreign keys, which are numbered from
  // 1.
  for (std::int16_t i = 0; i < count; ++i) {
    TVuvCheckSpec spec{};
    // An error here ends the reading with an exception, leaving in the collection the constraints
    // already added.
    CheckEngineResult(VuvRltnGetCheckSpec(RltnHdl, i, spec), SessHdl, u"Reading check constraints");
    TCheckConstraint* check = Checks.Add();
    check->SetDisplayName(flat::FixedText(spec.Name));
    check->ImportedConstraint = flat::FixedText(spec.SearchCondition);
  }
}

void ReadForeignKeyDefs(std::int16_t SessHdl, std::int16_t RltnHdl, TVuvForeignKeyDefs& ForeignKeys) {
  ForeignKeys.Clear();
  const std::int16_t count = VuvRltnGetIntegrityRuleCount(RltnHdl);
  CheckEngineResult(count, SessHdl, u"Reading foreign keys");
  for (std::int16_t i = 1; i <= count; ++i) {
    TVuvIntegrityRuleSpec spec{};
    CheckEngineResult(VuvRltnGetIntegrityRuleSpec(RltnHdl, i, spec), SessHdl, u"Reading foreign keys");
    TVuvForeignKeyDef* key = ForeignKeys.Add();
    key->SetName(flat::FixedText(spec.Name));
    key->ParentTableName = flat::FixedText(spec.MasterTable);
    key->ParentFields = commasToSemicolons(flat::FixedText(spec.MasterIndexSpec));
    key->ChildFields = commasToSemicolons(flat::FixedText(spec.IndexSpec));
    // Only the two lowest bits are taken as the action, so the cast gets a value from 0 to 3
    // whatever else the number holds: 6 would give 2.
    key->UpdateAction = static_cast<TVuvForeignKeyAction>(spec.UpdateAction & 3);
    key->DeleteAction = static_cast<TVuvForeignKeyAction>(spec.DeleteAction & 3);
  }
}

// ---- The table component's structural operations -----------------------------------------------------------

namespace {

// An index name without a ".ind" or ".tdbi" extension.
String withoutIndexExtension(const String& Name) {
  // Only these two extensions are cut off. "ByName.ind" becomes "ByName", but a name such as "a.b"
  // keeps its dot and all that follows.
  const String ext = ExtractFileExt(Name);
  if (SameText(ext, u".ind") || SameText(ext, u".tdbi")) return Name.substr(0, Name.size() - ext.size());
  return Name;
}

// The component is the thread's progress dataset while it lives.
class ProgressScope {
 public:
  // The previous dataset is saved before the new one is set, so scopes can be nested: an inner
  // operation puts back the outer one's dataset when it ends, also when it ends by an exception.
  explicit ProgressScope(TVuvDataSet* DataSet) : FSaved(ProgressDataSet()) { SetProgressDataSet(DataSet); }
  ~ProgressScope() { SetProgressDataSet(FSaved); }
  // A copy would restore the saved dataset a second time, possibly in the middle of another
  // operation, so copying is ruled out.
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  TVuvDataSet* FSaved;
};

TVuvAccessRights allRights() {
  TVuvAccessRights r;
  for (auto a : {tarAppend, tarEdit, tarDelete, tarIndex}) r.Include(a);
  return r;
}

// The callback is given no dataset of its own. Each engine call here that uses it runs inside a
// ProgressScope, which names the component for the thread.
TVuvProgressFunc threadProgress() { return [](std::int32_t P, std::int32_t T) { return ThreadProgressCallback(P, T); }; }

}  // namespace

void TVuvTable::buildStructureRecords(TVuvStructureRecords& Records) {
  BuildStructureRecords(Records, FTableName, TableLevel(), FCollation, FEncryptionMethod, FCapacity, FieldDefsVuv(),
                        *FIndexDefs, Constraints(), ForeignKeyDefs());
}

// Runs Work on an open table and leaves the table as it was found: one opened here is closed
// again, one the caller had open stays open. Work can therefore rely on the component's handles,
// but must not keep them for later.
void TVuvTable::withOpenTable(const std::function<void()>& Work) {
  const bool wasActive = Active();
  if (!wasActive) Open();
  try {
    Work();
  } catch (...) {
    // The table is closed before the error is passed on, so a failed operation does not leave a
    // table open that the caller had closed.
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

// Creates the table in one engine call with its keys, checks and foreign keys, then opens it by a
// handle of its own to add the other indexes. The component itself stays closed throughout. An
// error while adding an index is raised with the table already created, and nothing here removes
// it.
void TVuvTable::CreateTable() {
  CheckInactive();
  TVuvDatabase* db = Database();
  TVuvStructureRecords r;
  buildStructureRecords(r);
  const std::int16_t session = db->Handle();
  // The engine receives bare pointers into the vectors of r, each with its count. The records must
  // therefore stay alive and unchanged until the call returns.
  const std::int16_t created =
      VuvSessCreateTable(session, *r.TableInfo, FPassword.c_str(), static_cast<std::int16_t>(r.Fields.size()),
                         r.Fields.data(), static_cast<std::int16_t>(r.Keys.size()), r.Keys.data(),
                         static_cast<std::int16_t>(r.Checks.size()), r.Checks.data(),
                         static_cast<std::int16_t>(r.IntegrityRules.size()), r.IntegrityRules.data());
  CheckEngineResult(created, session, u"Creating table \"%s\"", {FTableName});
  // Without any index definition there is nothing to add, so the table is not opened at all.
  if (FIndexDefs->Count() == 0 && FFulltextIndexDefs->Count() == 0) return;
  const std::int16_t rltn = db->InternalOpenTable(FTableName, FPassword, false,
                                                  db->CalcOpenRights(FExclusive, allRights(), FFlushMode));
  CheckEngineResult(rltn, session, u"Opening table \"%s\"", {FTableName});
  try {
    ProgressScope progress(this);
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
      TIndexDef* def = FIndexDefs->Items(i);
      // Unique and primary indexes were created with the table a moment ago, so building them
      // again is avoided here.
      if (!IsIndexAddedAfterCreation(*def)) continue;
      createIndexOn(rltn, def->Name(), def->Options().Contains(ixExpression) && def->Fields().empty() ? def->Expression() : def->Fields(),
                    def->Options(), def->DescFields());
    }
    for (int i = 0; i < FFulltextIndexDefs->Count(); ++i) {
      TVuvFulltextIndexDef* def = FFulltextIndexDefs->GetFulltextIndexDef(i);
      const String fields = ReplaceCharInText(def->Fields, u';', u',');
      CheckEngineResult(VuvRltnCreateFullTextIndex2(rltn, def->Name().c_str(), fields.c_str(), def->Dictionary.c_str(),
                                                    def->Separators.c_str(), DataSetProgressCallback, this),
                        session, u"Creating full-text index %s", {def->Name()});
    }
  } catch (...) {
    // The handle belongs to this method and not to the component, so it has to be closed on both
    // ways out.
    VuvRltnClose(rltn);
    throw;
  }
  VuvRltnClose(rltn);
}

// Works on the handle it is given, so that CreateTable can use its private one and AddIndex the
// component's. The extension is dropped for the engine, while an error message shows the name as
// the caller wrote it.
void TVuvTable::createIndexOn(std::int16_t Rltn, const String& Name, const String& Fields, const TIndexOptions& Options,
                              const String& DescFields) {
  const String name = withoutIndexExtension(Name);
  const String desc = IndexFieldsToSpec(Fields, Options, DescFields);
  const std::int16_t r =
      VuvRltnCreateIndex(Rltn, name.c_str(), desc.c_str(), Options.Contains(ixUnique), FCapacity, threadProgress());
  CheckEngineResult(r, SessionHdl(), u"Creating index \"%s\"", {Name});
}

void TVuvTable::AddIndex(const String& Name, const String& Fields, const TIndexOptions& Options,
                         const String& DescFields) {
  FieldDefs().Update();
  withOpenTable([&] {
    ProgressScope progress(this);
    createIndexOn(FRltnHdl, Name, Fields, Options, DescFields);
  });
  // Reached only after success. It marks the definitions as out of date, since the collection does
  // not know of the new index yet.
  FIndexDefs->SetUpdated(false);
}

void TVuvTable::DeleteIndex(const String& Name) {
  withOpenTable([&] {
    const String name = withoutIndexExtension(Name);
    CheckEngineResult(VuvRltnDeleteIndex(FRltnHdl, name.c_str()), SessionHdl(), u"Deleting index \"%s\"", {Name});
  });
  FIndexDefs->SetUpdated(false);
}

void TVuvTable::UpdateIndex(const String& Name) {
  CheckActive();
  ProgressScope progress(this);
  CheckEngineResult(VuvRltnRefreshIndex(FRltnHdl, Name.c_str(), threadProgress()), SessionHdl(), u"Updating index %s",
                    {Name});
}

// Restructures the open table to match the component's present definitions. The records are built
// first, because closing and opening the table afterwards reads the definitions anew. The
// component gets new handles, so a value of FRltnHdl or FTableHdl taken before the call must not
// be used after it.
void TVuvTable::AlterTable() {
  CheckActive();
  TVuvStructureRecords r;
  buildStructureRecords(r);
  TVuvTableInfo present{};
  CheckEngineResult(VuvRltnGetTableInfo(FRltnHdl, present), SessionHdl(), u"Altering table %s", {FTableName});
  // Compares the level the table has now with the level wanted. This stands before the cursor is
  // given up, so a formula that cannot be adapted raises its error while the table is still open
  // and unchanged.
  AdaptFormulasToLevel(r.Fields, present.Level, TableLevel(), FTableName);
  const std::int16_t session = SessionHdl();
  forgetCompiledCondition();
  forgetKeyFields();
  // The cursor is deleted before the relation is restructured, and the member is set to zero so
  // that it no longer names a deleted cursor.
  VuvTableDelete(FTableHdl);
  FTableHdl = 0;
  std::exception_ptr failure;
  {
    ProgressScope progress(this);
    const std::int16_t code = VuvRltnRestructure(
        FRltnHdl, *r.TableInfo, FPassword.c_str(), static_cast<std::int16_t>(r.Fields.size()), r.Fields.data(),
        static_cast<std::int16_t>(r.Keys.size()), r.Keys.data(), static_cast<std::int16_t>(r.Checks.size()),
        r.Checks.data(), static_cast<std::int16_t>(r.IntegrityRules.size()), r.IntegrityRules.data(), threadProgress());
    // The error is made at once: reopening below records errors of its own in the session.
    if (code < 0) {
      // Raising and catching at once turns the code and the session's present error details into
      // an exception object, which can wait until the table is open again.
      try {
        RaiseEngineErrorFmt(session, u"Altering table %s", {FTableName}, code);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  // The table is opened again whether or not the restructuring succeeded; its error, when it
  // failed, is the one the caller sees.
  try {
    Close();
    Open();
  } catch (...) {
    // If the restructuring failed, an error on reopening is dropped in favour of the first one. If
    // it succeeded, the reopening error is the only one and goes to the caller.
    if (!failure) throw;
  }
  if (failure) std::rethrow_exception(failure);
}

void TVuvTable::RepairTable() {
  CheckActive();
  // Repairing is a restructuring with the component's own definitions, so any change made to them
  // since the table was opened takes effect as well.
  AlterTable();
}

void TVuvTable::DeleteTable() {
  CheckInactive();
  TVuvDatabase* db = Database();
  // Tables the session no longer needs are closed first, as one still held open could stand in the
  // way of the deletion.
  VuvSessCloseUnneededTables(db->Handle());
  CheckEngineResult(VuvSessDeleteTable(db->Handle(), FTableName.c_str(), FPassword.c_str()), db->Handle(),
                    u"Deleting table \"%s\"", {FTableName});
}

void TVuvTable::RenameTable(const String& NewTableName) {
  CheckInactive();
  // Both kinds of slash are refused before the engine is called, so the new name can only be a
  // plain name and not a path.
  if (NewTableName.find(u'/') != String::npos || NewTableName.find(u'\\') != String::npos)
    DatabaseError(u"Renaming a table cannot move it. Omit directory");
  TVuvDatabase* db = Database();
  CheckEngineResult(VuvSessRenameTable(db->Handle(), FTableName.c_str(), NewTableName.c_str(), FPassword.c_str()),
                    db->Handle(), u"Renaming table %s", {FTableName});
  // The component takes the new name only once the engine has accepted it; after an error it still
  // refers to the old table.
  FTableName = NewTableName;
}

// ---- Full-text indexes -------------------------------------------------------------------------------------

void TVuvTable::AddFulltextIndex2(const String& Name, const String& Fields, const String& Dictionary,
                                  const String& AdditionalSeparators) {
  withOpenTable([&] {
    const String fields = ReplaceCharInText(Fields, u';', u',');
    CheckEngineResult(VuvRltnCreateFullTextIndex2(FRltnHdl, Name.c_str(), fields.c_str(), Dictionary.c_str(),
                                                  AdditionalSeparators.c_str(), DataSetProgressCallback, this),
                      SessionHdl(), u"Creating full-text index %s", {Name});
  });
  FFulltextIndexDefs->SetUpdated(false);
}

namespace {

// The table name without a ".dat" or ".tdbt" extension, as written.
String tableNameWithoutExtension(const String& Name) {
  // Serves both to form a keyword table's name and to compare names: "Books.dat" gives "Books",
  // from which AddFulltextIndex makes "Books_Keywords".
  const String ext = ExtractFileExt(Name);
  if (SameText(ext, u".dat") || SameText(ext, u".tdbt")) return Name.substr(0, Name.size() - ext.size());
  return Name;
}

}  // namespace

// Builds a full-text index that lives in a keyword table. If the relation column is missing, the
// keyword table and the column are created first; then the words are filled in by
// UpdateFulltextIndex. The whole runs inside withOpenTable, so a table that was closed is closed
// again at the end.
void TVuvTable::AddFulltextIndex(const String& Fields, const String& RelationField,
                                 const String& CounterIndexFileName, std::int32_t Limit) {
  withOpenTable([&] {
    // A negative number is an error and is raised, 0 means that there is no such column yet, and a
    // positive number is an existing column whose keyword table is used again.
    const std::int16_t no = VuvTableGetFieldNo(FTableHdl, RelationField.c_str());
    CheckEngineResult(no, SessionHdl(), u"Adding full-text index");
    String keywordName;
    if (no == 0) {
      // The keyword table: the word, its number of records and its number. The record id is
      // ordered by the word, so that the id index is the word index searches read.
      keywordName = tableNameWithoutExtension(FTableName) + u"_Keywords";
      TVuvTable keywords(nullptr);
      keywords.SetDatabaseName(DatabaseName());
      keywords.SetTableName(keywordName);
      keywords.SetTableLevel(TableLevel());
      keywords.SetCollation(FCollation);
      keywords.FieldDefsVuv().Add(u"Keyword", dtString, 40, true);
      keywords.FieldDefsVuv().Add(u"Frequency", dtSmallInt, 0);
      keywords.FieldDefsVuv().Add(u"RecordId", dtAutoInc, 0, true)->SetSpecification(u"Keyword;RecordId");
      // The keyword table has to exist before the relation column that names it is added to this
      // table.
      keywords.CreateTable();
      TVuvFieldDef* relation = FieldDefsVuv().Add(RelationField, dtRelation, 0);
      relation->SetSpecification(keywordName);
      // This closes and reopens the table. The code that follows reads the handles from the
      // members again, which by then are the new ones.
      AlterTable();
    } else if (TVuvFieldDef* relation = FieldDefsVuv().Find(RelationField)) {
      keywordName = relation->Specification();
    }
    // A keyword table component assigned by the caller is used as it is. It must be open already,
    // which UpdateFulltextIndex checks.
    if (FFullTextTable != nullptr) {
      UpdateFulltextIndex(Fields, RelationField, CounterIndexFileName, Limit);
      return;
    }
    // Without a keyword table component of the caller's, one serves for the build.
    TVuvTable keywords(nullptr);
    keywords.SetDatabaseName(DatabaseName());
    keywords.SetTableName(keywordName);
    keywords.Open();
    // The member now points to a local object. It must be set back to null on every way out, or it
    // would point to a destroyed table once this block ends.
    FFullTextTable = &keywords;
    try {
      UpdateFulltextIndex(Fields, RelationField, CounterIndexFileName, Limit);
    } catch (...) {
      FFullTextTable = nullptr;
      throw;
    }
    FFullTextTable = nullptr;
  });
  FFulltextIndexDefs->SetUpdated(false);
}

// Fills a definition record and has the engine build the word index from it. The record starts out
// zeroed, so members not set here stay empty.
void TVuvTable::UpdateFulltextIndex(const String& Fields, const String& RelationField,
                                    const String& CounterIndexFileName, std::int32_t Limit) {
  CheckActive();
  if (FFullTextTable == nullptr || !FFullTextTable->Active())
    DatabaseError(u"FullTextTable must be assigned and open to create full-text index");
  TVuvFullTextDefinition def{};
  const String keywordName = FFullTextTable->ShortName();
  flat::CopyText(keywordName, def.IndexTable, 44);
  flat::CopyText(RelationField, def.Relation, 40);
  // Each field named with "$" in front and ended by a 0 unit.
  String list;
  TStringList items;
  // Either separator is accepted between field names, and blanks around them are trimmed below, so
  // "Title; Body" and "Title,Body" mean the same.
  SplitToStringList(ReplaceCharInText(Fields, u';', u','), u',', 0, items);
  for (int i = 0; i < items.Count(); ++i) {
    const String item = Trim(items[i]);
    if (item.empty()) continue;
    // "Title; Body" becomes "$Title", 0, "$Body", 0. An item that is only "$" is passed on without
    // a second sign.
    list += item == u"$" ? item : u"$" + item;
    list += u'\0';
  }
  // The last unit of the zeroed member is never written, so the list is closed by a zero even at
  // full length. A list longer than the room is cut at that point.
  const std::size_t room = std::size(def.FieldList) - 1;
  std::copy_n(list.begin(), std::min(list.size(), room), def.FieldList);
  flat::CopyText(u"_0123456789", def.ExtendedCharSet, 255);
  flat::CopyText(CounterIndexFileName, def.ContraIndex, 255);
  def.ContraIndexIsAnsi = true;
  def.MaxReference = Limit;
  def.WorkStep = 1000;
  def.UseExistingIndexTable = false;
  def.IncludeNewWords = true;
  {
    ProgressScope progress(this);
    CheckEngineResult(VuvRltnCreateFullTextIndex(FRltnHdl, def, threadProgress()), SessionHdl(),
                      u"Creating full text index %s", {keywordName});
  }
  // Both components are refreshed, because the build concerns the records of this table as well as
  // those of the keyword table.
  Refresh();
  FFullTextTable->Refresh();
}

void TVuvTable::UpdateFulltextIndex(const String& Name) {
  CheckActive();
  CheckEngineResult(VuvRltnRefreshFullTextIndex(FRltnHdl, Name.c_str(), DataSetProgressCallback, this), SessionHdl(),
                    u"Updating full text index %s", {Name});
  Refresh();
}

// What Name means depends on the level: below 4 it is the relation column, which goes together
// with its keyword table; from 4 on it is the index's own name.
void TVuvTable::DeleteFulltextIndex(const String& Name) {
  CheckActive();
  if (TableLevel() < 4) {
    // An older full-text index is the relation column that links the keyword table.
    TVuvFieldDef* def = FieldDefsVuv().Find(Name);
    if (def == nullptr) DatabaseErrorFmt(u"Field %s not found", {Name});
    if (def->DataTypeVuv() != dtRelation) DatabaseErrorFmt(u"Field %s is not a relation field", {Name});
    // The name is copied now, because the definition it comes from is deleted two steps further on
    // while the name is still needed to delete the table.
    const String keywordName = def->Specification();
    // The table gives the column up first: a keyword table still linked is in use.
    FieldDefsVuv().Delete(def->Index());
    AlterTable();
    // If the caller's component has this very keyword table open, it is closed so that the table
    // can be deleted. The comparison ignores case and the component's file extension.
    if (FFullTextTable != nullptr && SameText(tableNameWithoutExtension(FFullTextTable->TableName()), keywordName))
      FFullTextTable->Close();
    TVuvDatabase* db = Database();
    VuvSessCloseUnneededTables(db->Handle());
    CheckEngineResult(VuvSessDeleteTable(db->Handle(), keywordName.c_str(), FPassword.c_str()), db->Handle(),
                      u"Deleting table \"%s\"", {keywordName});
    FFulltextIndexDefs->SetUpdated(false);
    return;
  }
  CheckEngineResult(VuvRltnDeleteFulltextIndex(FRltnHdl, Name.c_str()), SessionHdl(), u"Deleting full-text index %s",
                    {Name});
  FFulltextIndexDefs->SetUpdated(false);
}

// ---- Word filter ---------------------------------------------------------------------------------------------

void TVuvTable::SetCursorWordFilter(const String& FilterText, const String& WordFilter) {
  if (TableLevel() >= 4) {
    // The table's own full-text index: the words alone, or the words within the condition.
    CheckEngineResult(VuvTableSetWordFilter(FTableHdl, FFulltextIndexName.c_str(), WordFilter.c_str(),
                                            static_cast<std::int16_t>(FilterText.empty() ? 1 : 6)),
                      SessionHdl(), u"Setting word filter");
    return;
  }
  // Older tables keep their words in a keyword table linked to this one by a relation column.
  std::int16_t keyword = 0;
  String keywordName;
  if (FFullTextTable != nullptr) {
    // An assigned component is the only source considered: if it is closed, the handle stays 0 and
    // the error below is raised. Only without one is the first full-text definition's name looked
    // up among the session's tables.
    if (FFullTextTable->Active()) {
      keyword = FFullTextTable->RltnHdl();
      keywordName = FFullTextTable->ShortName();
    }
  } else if (FFulltextIndexDefs->Count() > 0) {
    keywordName = FFulltextIndexDefs->GetFulltextIndexDef(0)->Name();
    keyword = VuvSessFindRltnHdl(SessionHdl(), keywordName.c_str());
  }
  if (keyword <= 0) DatabaseError(u"Keyword table must be defined and active for keyword filtering");
  char16_t names[1024] = {};
  // No relation column leading to the keyword table is as much a failure as an error.
  if (VuvRltnFullTextIndexGetRelationNames(FRltnHdl, keyword, names, 1023) < 0 || names[0] == u'\0')
    DatabaseError(u"The full text table is not linked via a relation field or its first column is not alphanumeric");
  String relationColumn(names);
  // Several columns may lead to the same keyword table. Only the first is used, so "Topic,Author"
  // becomes "Topic".
  if (const std::size_t comma = relationColumn.find(u','); comma != String::npos) relationColumn.resize(comma);
  char16_t relationTable[45] = {};
  VuvRltnGetRelationTableName(FRltnHdl, relationColumn.c_str(), relationTable, 44);
  TVuvFullTextSearch search{};
  flat::CopyText(keywordName, search.IndexTable, 44);
  flat::CopyText(String(relationTable), search.RelationList, 255);
  flat::CopyText(WordFilter, search.Expression, 255);
  flat::CopyText(u"_0123456789", search.ExtendedCharSet, 255);
  search.Mask = 0;
  // The words are combined with the condition when there is one, which is what the flag says: 1
  // with a condition, 0 for the words alone.
  CheckEngineResult(VuvTableMarkFullText(FTableHdl, search, static_cast<std::uint16_t>(FilterText.empty() ? 0 : 1), {}),
                    SessionHdl(), u"Setting filter");
}

// ---- Definitions read back ---------------------------------------------------------------------------------

void TVuvTable::ReadDefinitions() {
  forgetKeyFields();
  const std::int16_t session = SessionHdl();
  FIndexDefs->SetUpdated(false);
  FIndexDefs->UpdateDefs([&] { ReadIndexDefs(session, FRltnHdl, *FIndexDefs); });
  FFulltextIndexDefs->SetUpdated(false);
  FFulltextIndexDefs->UpdateDefs([&] { ReadFulltextIndexDefs(session, FRltnHdl, TableLevel(), *FFulltextIndexDefs); });
  ReadCheckConstraints(session, FRltnHdl, Constraints());
  ForeignKeyDefs().SetUpdated(false);
  ForeignKeyDefs().UpdateDefs([&] { ReadForeignKeyDefs(session, FRltnHdl, ForeignKeyDefs()); });
}

// An open table is read in place, and only its indexes. A closed one is opened for the purpose and
// then closed again, so the caller finds it closed as before.
void TVuvTable::UpdateIndexDefs() {
  forgetKeyFields();
  if (Active()) {
    FIndexDefs->UpdateDefs([&] { ReadIndexDefs(SessionHdl(), FRltnHdl, *FIndexDefs); });
    return;
  }
  // Opening reads every definition.
  Open();
  Close();
}

}  // namespace client
