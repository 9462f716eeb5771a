// A table component following a master dataset: the engine's link text between two engine
// tables, and the SQL condition that filters a detail table by the values of a master that
// is no engine table.

#include <array>
#include <cmath>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvDates.h"
#include "platform/rtl/RtlCast.h"

namespace client {

namespace {

// The description of the index named IndexName of relation RltnHdl into Desc, with its
// terminating zero: empty when there is none.
void indexSortOrderInto(std::int16_t RltnHdl, const String& IndexName, std::array<char16_t, 512>& Desc) {
  Desc[0] = u'\0';
  if (IndexName.empty() || RltnHdl <= 0) return;
  if (VuvRltnGetIndexDesc(RltnHdl, IndexName.c_str(), Desc.data(), 511, false, true) < 0) Desc[0] = u'\0';
}

// Dates and times are written as typed literals in the engine's own text of the value, which
// the engine reads back with the same settings whatever the user's locale.
TVuvTimeStamp stampOf(double Value) { return DateTimeToVuvTimeStamp(Value); }

}  // namespace

String SqlColumnName(const String& Name) {
  if (TSqlParser::IsPlainName(Name)) return Name;
  return u"\"" + ReplaceAllText(Name, u"\"", u"\"\"") + u"\"";
}

String SqlStringLiteral(const String& Text) { return u"'" + ReplaceAllText(Text, u"'", u"''") + u"'"; }

String DetailCondition(const String& DetailColumn, TVuvDataType DetailType, TField& MasterField) {
  const String column = SqlColumnName(DetailColumn);
  if (MasterField.IsNull()) return column + u" IS NULL";
  String literal;
  switch (DetailType) {
    case dtString:
    case dtWideString:
    case dtMemo:
    case dtWideMemo:
    case dtEnum:
    case dtLink:
    case dtGuid:
      literal = SqlStringLiteral(MasterField.AsString());
      break;
    case dtInteger:
    case dtSmallInt:
    case dtByte:
    case dtAutoInc:
    case dtLargeInt:
      literal = IntToStr(MasterField.AsLargeInt());
      break;
    case dtFloat: {
      const double v = MasterField.AsFloat();
      if (!std::isfinite(v)) DatabaseError(u"Cannot use this field type for master-detail relationship");
      literal = FloatToInvariantStr(v);
      break;
    }
    case dtBoolean:
      literal = MasterField.AsBoolean() ? u"TRUE" : u"FALSE";
      break;
    case dtDate:
      literal = u"DATE " + SqlStringLiteral(PackedDateToText(stampOf(MasterField.AsDateTime()).Date));
      break;
    case dtTime:
      literal = u"TIME " + SqlStringLiteral(TimeMsToText(stampOf(MasterField.AsDateTime()).Time, 3));
      break;
    case dtDateTime:
      literal = u"TIMESTAMP " + SqlStringLiteral(TimeStampToText(stampOf(MasterField.AsDateTime()), 3));
      break;
    default:
      DatabaseError(u"Cannot use this field type for master-detail relationship");
  }
  return column + u" = " + literal;
}

String MasterLinkText(const String& DetailStem, const String& DetailColumns, const String& MasterStem,
                      const String& MasterColumns) {
  auto columns = [](const String& List) {
    TStringList items;
    SplitToStringList(List, u';', u'"', items);
    String out;
    for (int i = 0; i < items.Count(); ++i) {
      if (!out.empty()) out += u',';
      out += u"$" + items[i];
    }
    return out;
  };
  return u"$" + DetailStem + u"[" + columns(DetailColumns) + u"]=$" + MasterStem + u"[" + columns(MasterColumns) + u"]";
}

String TableFileStem(const String& FileName) {
  String name = ExtractFileName(ReplaceCharInText(FileName, u'\\', u'/'));
  // A table of level 6 keeps its records in a ".tdbt" file, an older one in a ".dat" file.
  const String ext = ExtractFileExt(name);
  if (SameText(ext, u".dat") || SameText(ext, u".tdbt")) name.resize(name.size() - ext.size());
  return name;
}

// ---- The table component's master link ----------------------------------------------------------------------

void TVuvTable::SetMasterSource(TDataSource* Value) {
  if (Value != nullptr && (IsLinkedTo(Value) || Value->IsLinkedTo(this)))
    DatabaseError(u"Circular datalinks are not allowed");
  if (FMasterSource != nullptr) FMasterSource->RemoveFreeNotification(this);
  FMasterSource = Value;
  if (Value != nullptr) Value->FreeNotification(this);
  if (Value == nullptr || FRltnHdl > 0) SetupMasterLink();
}

String TVuvTable::MasterFields() const {
  if (Active()) return FMasterLink->IsAdlLink() ? String() : FMasterLink->FieldNames();
  return FMasterFields;
}

void TVuvTable::SetMasterFields(const String& Value) {
  FMasterFields = Value;
  FMasterLink->SetFieldNames(Value);
}

void TVuvTable::SetDetailFields(const String& Value) {
  if (Value == FDetailFields) return;
  FDetailFields = Value;
  if (FTableHdl > 0) SetupMasterLink();
}

void TVuvTable::SetupMasterLink() {
  if (FMasterSource == nullptr) {
    FMasterLink->SetIsAdlLink(false);
    FMasterLink->SetDataSource(nullptr);
    return;
  }
  auto* master = dynamic_cast<TVuvTable*>(FMasterSource->DataSet());
  if (master != nullptr && FMasterFields.empty() && FRltnHdl > 0 && master->FRltnHdl > 0) {
    std::vector<char16_t> parent(512, 0), child(512, 0);
    if (VuvRltnGetMasterLink(FRltnHdl, master->FRltnHdl, parent.data(), child.data(), 511, 511) > 0) {
      String names;
      for (int i = 0; i < master->FieldCount(); ++i) {
        if (!names.empty()) names += u';';
        names += master->Fields().Fields(i)->FieldName();
      }
      FMasterLink->SetIsAdlLink(true);
      FMasterLink->SetDataSource(FMasterSource);
      FMasterLink->SetFieldNames(names);
      return;
    }
  }
  FMasterLink->SetIsAdlLink(false);
  FMasterLink->SetDataSource(FMasterSource);
  FMasterLink->SetFieldNames(FMasterFields);
}

std::int16_t TVuvTable::autoIncColumnOf(TVuvTable& Table, String& Name) {
  Name.clear();
  const std::int16_t rltn = VuvSessFindRltnHdl(Table.SessionHdl(), Table.FTableName.c_str());
  if (rltn <= 0) return 0;
  const std::int16_t h = VuvTableCreate(rltn, u"FindAutoInc_Temp");
  if (h <= 0) return 0;
  std::int16_t found = 0;
  const std::int16_t n = VuvTableGetNumFields(h);
  for (std::int16_t no = 1; no <= n && found == 0; ++no) {
    if ((VuvTableGetDataType(h, no) & 0x7F) != 9) continue;
    TVuvFieldSpec spec{};
    if (VuvTableGetFieldSpec(h, no, spec) >= 0) Name = spec.Name;
    found = no;
  }
  VuvTableDelete(h);
  return found;
}

String TVuvTable::MasterLinkTextFor(TVuvTable& Master) {
  const String d = TableFileStem(TableFileName());
  const String m = TableFileStem(Master.TableFileName());
  auto linkKind = [](TVuvFieldDefs& Defs, const String& Column, const String& Target) -> TVuvDataType {
    TVuvFieldDef* def = Defs.Find(Column);
    if (def == nullptr) return dtUnknown;
    const TVuvDataType type = def->DataTypeVuv();
    if ((type == dtLink || type == dtRelation) && SameText(TableFileStem(def->Specification()), Target)) return type;
    return dtUnknown;
  };
  String auto_;
  if (!FMasterFields.empty()) {
    String detail = FDetailFields;
    if (detail.empty()) {
      switch (linkKind(Master.FieldDefsVuv(), FMasterFields, d)) {
        case dtLink:
          autoIncColumnOf(*this, auto_);
          detail = auto_;
          break;
        case dtRelation:
          break;
        default:
          detail = FMasterFields;
          break;
      }
    }
    return MasterLinkText(d, detail, m, FMasterFields);
  }
  if (!FDetailFields.empty() && linkKind(FieldDefsVuv(), FDetailFields, m) == dtLink) {
    autoIncColumnOf(Master, auto_);
    return MasterLinkText(d, FDetailFields, m, auto_);
  }
  return String();
}

const String& TVuvTable::knownIndexSortOrder() {
  // A detail following its master gives the engine its index's description at every move: it
  // is read again only when the relation's definitions changed (a new serial) or it is asked
  // of another relation or index.
  const std::uint64_t serial = FTableHdl > 0 ? VuvTableGetDefinitionSerial(FTableHdl) : 0;
  SortOrderCache& known = FSortOrder;
  if (serial != 0 && known.Serial == serial && known.RltnHdl == FRltnHdl && known.IndexName == FIndexName)
    return known.Text;
  std::array<char16_t, 512> desc;
  indexSortOrderInto(FRltnHdl, FIndexName, desc);
  known.Text = desc.data();
  // A description that could not be read is asked for again next time.
  known.Serial = desc[0] != u'\0' ? serial : 0;
  known.RltnHdl = FRltnHdl;
  known.IndexName = FIndexName;
  return known.Text;
}

bool TVuvTable::ApplyMasterLink() {
  TDataSet* master = FMasterLink->DataSet();
  if (master == nullptr || !master->Active()) return false;
  master->UpdateCursorPos();
  bool linked = false;
  // Asked at every move of the master: the answer follows from the master's class.
  if (auto* table = rtl::castByClass<TVuvTable>(master)) {
    const std::int32_t recNo = table->RecordNo();
    // Updating the master's cursor position above put its engine cursor on the record; a
    // record being edited or inserted is written into the cursor first.
    if (IsEditState(table->State()) && table->GetActiveRecBuf() != nullptr)
      VuvTableSetRecord(table->Handle(), table->GetActiveRecBuf(), table->RecordSize());
    // The text follows from both tables' structures and the field names alone: it is worked
    // out again only when either table was opened anew or the names changed.
    LinkTextCache& known = FLinkText;
    if (known.OwnSerial == 0 || known.OwnSerial != FOpenSerial || known.Master != table || known.MasterSerial != table->FOpenSerial ||
        known.MasterFields != FMasterFields || known.DetailFields != FDetailFields) {
      known.OwnSerial = 0;
      known.Text = MasterLinkTextFor(*table);
      known.Master = table;
      known.MasterSerial = table->FOpenSerial;
      known.MasterFields = FMasterFields;
      known.DetailFields = FDetailFields;
      known.OwnSerial = FOpenSerial;
    }
    const String& text = known.Text;
    const String& sort = knownIndexSortOrder();
    const std::int16_t r = VuvTableLink(FTableHdl, table->Handle(), recNo, text.c_str(), sort.c_str());
    // The failure's message is made only for a failure.
    if (r < 0) CheckEngineResult(r, SessionHdl(), u"Linking to master table:" + text);
    linked = true;
  } else {
    if (FMasterFields.empty()) DatabaseError(u"You need to define a value for MasterFields");
    const String detailList = FDetailFields.empty() ? FMasterFields : FDetailFields;
    TStringList masterNames, detailNames;
    SplitToStringList(FMasterFields, u';', u'"', masterNames);
    SplitToStringList(detailList, u';', u'"', detailNames);
    String condition;
    for (int i = 0; i < masterNames.Count() && i < detailNames.Count(); ++i) {
      TField* masterField = master->FieldByName(masterNames[i]);
      TVuvFieldDef* def = FieldDefsVuv().Find(detailNames[i]);
      const TVuvDataType type = def != nullptr ? def->DataTypeVuv() : dtUnknown;
      if (!condition.empty()) condition += u" and ";
      condition += DetailCondition(detailNames[i], type, *masterField);
    }
    CheckEngineResult(VuvTableSetSQLFilter(FTableHdl, condition.c_str(), 1, true), SessionHdl(),
                      u"Opening ZuzudEV detail table %s", {FTableName});
    CheckEngineResult(VuvTableActivateFilter(FTableHdl, true), SessionHdl(), u"Opening ZuzudEV detail table %s",
                      {FTableName});
    VuvTableSetSortOrder(FTableHdl, knownIndexSortOrder().c_str());
  }
  if (FTableHdl < 1) RaiseEngineErrorFmt(SessionHdl(), u"Opening ZuzudEV detail table %s", {FTableName}, FTableHdl);
  return linked;
}

void TVuvTable::MasterChanged() {
  CheckBrowseMode();
  const std::int32_t recNo = RecordNo();
  // The engine's link leaves its cursor on the record it stood on when that record belongs to
  // the new master, and on another record or none otherwise. A cursor of this process that
  // stood on the detail's record before the link tells by where it stands after it whether
  // the record stayed, without the record being looked for again; any other is asked to go to
  // the record.
  const bool stoodOnRecord = recNo > 0 && flat::ClassifyTableHdl(FTableHdl) == flat::THandleKind::Local &&
                             VuvTableGetRecNo(FTableHdl) == recNo;
  const bool linked = ApplyMasterLink();
  const bool kept = recNo > 0 && (linked && stoodOnRecord ? VuvTableGetRecNo(FTableHdl) == recNo
                                                          : VuvTableSetRecNo(FTableHdl, recNo) > 0);
  if (kept)
    Resync(TResyncMode());
  else
    First();
}

void TVuvTable::MasterDisabled() {
  forgetCompiledCondition();
  forgetKeyFields();
  VuvTableDelete(FTableHdl);
  FTableHdl = 0;
  OpenHandle();
  ApplyOrder();
  First();
}

void TVuvTable::InternalInsert() {
  TDataSet* master = FMasterLink->DataSet();
  const bool linked = master != nullptr && master->Active() && FMasterSource != nullptr;
  auto* engineMaster = linked ? dynamic_cast<TVuvDataSet*>(master) : nullptr;
  if (engineMaster != nullptr) {
    const std::int32_t recNo = engineMaster->RecordNo();
    if (recNo > 0) VuvTableSetRecNo(engineMaster->Handle(), recNo);
    if (TRecordBuffer b = engineMaster->GetActiveRecBuf())
      VuvTableSetRecord(engineMaster->Handle(), b, engineMaster->RecordSize());
  }
  TVuvDataSet::InternalInsert();
  // The new record takes the master's values of the named fields. The engine's append on a
  // linked cursor leaves the link's columns empty, so this holds for engine masters too; a
  // link of the engine's own model (no fields named) is left to the engine.
  if (!linked || FMasterFields.empty()) return;
  TStringList masterNames, detailNames;
  SplitToStringList(FMasterFields, u';', u'"', masterNames);
  SplitToStringList(FDetailFields.empty() ? FMasterFields : FDetailFields, u';', u'"', detailNames);
  // The dataset enters the insert state only after this; the fields write the new record's
  // buffer meanwhile.
  const TDataSetState saved = SetTempState(dsInsert);
  for (int i = 0; i < masterNames.Count() && i < detailNames.Count(); ++i) {
    try {
      FieldByName(detailNames[i])->SetAsVariant(master->FieldByName(masterNames[i])->AsVariant());
    } catch (const Exception&) {
      // A value the detail field cannot take is left out.
    }
  }
  RestoreState(saved);
}

}  // namespace client
