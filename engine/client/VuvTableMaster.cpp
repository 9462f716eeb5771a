// A table component following a master dataset: the engine's link text between two engine
// tables, and the SQL condition that filters a detail table by the values of a master that
// is no engine table.

#include <cmath>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvTextUtils.h"
#include "platform/rtl/DateUtils.h"

namespace client {

namespace {

String twoDigits(unsigned Value) { return Format(u"%.2d", {static_cast<int>(Value)}); }

// A date as the SQL scanner reads an unquoted date: "yyyy.mm.dd", whatever the locale.
String dateLiteral(double Value) {
  std::uint16_t y = 0, m = 0, d = 0;
  DecodeDate(Value, y, m, d);
  return Format(u"%.4d", {static_cast<int>(y)}) + u"." + twoDigits(m) + u"." + twoDigits(d);
}

// A time of day as the SQL scanner reads an unquoted time: "hh:mm:ss", with ".zzz" when the
// value has milliseconds.
String timeLiteral(double Value) {
  std::uint16_t h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(Value, h, n, s, ms);
  String text = twoDigits(h) + u":" + twoDigits(n) + u":" + twoDigits(s);
  if (ms != 0) text += u"." + Format(u"%.3d", {static_cast<int>(ms)});
  return text;
}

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
      literal = dateLiteral(MasterField.AsDateTime());
      break;
    case dtTime:
      literal = timeLiteral(MasterField.AsDateTime());
      break;
    case dtDateTime:
      literal = dateLiteral(MasterField.AsDateTime()) + u"_" + timeLiteral(MasterField.AsDateTime());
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
