// A table component following a master dataset: the engine's link text between two engine
// tables, and the SQL condition that filters a detail table by the values of a master that
// is no engine table.

#include <cmath>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvDates.h"

namespace client {

namespace {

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

}  // namespace client
