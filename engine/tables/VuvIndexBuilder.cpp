#include "engine/tables/VuvIndexBuilder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SysUtils.h"

using tables::readAt;
using tables::storedTextFits;

// ---- Index definitions ------------------------------------------------------------------

std::int16_t TVuvIndexBuilder::CalcIndexDefinition(const String& IndexSpecification, bool Unique,
                                                   std::unique_ptr<TVuvSortDef>& IndexDef) {
  IndexDef.reset();
  String spec = Trim(IndexSpecification);
  bool calculated = false;
  if (!spec.empty() && spec.front() == u'(') {
    if (spec.size() < 2 || spec.back() != u')')
      return FRelation.SetLastError(engine::errInvalidIndexText, {IndexSpecification});
    spec = spec.substr(1, spec.size() - 2);
    calculated = true;
  }
  auto def = std::make_unique<TVuvSortDef>(String(), spec, Unique, calculated);
  try {
    const std::int16_t r = CalcIndexDefinition(def.get());
    if (r < 0) return r;
  } catch (const EVuvEngine& e) {
    return FRelation.FServices->SetLastError(e);
  }
  IndexDef = std::move(def);
  return 0;
}

std::int16_t TVuvIndexBuilder::CalcIndexDefinition(TVuvSortDef* IndexDef) {
  const std::int16_t level = FRelation.Level();
  const String source = IndexDef->FSource;
  if (Trim(source).empty()) return FRelation.SetLastError(engine::errInvalidIndexText, {source});
  if (IndexDef->IsCalculated) {
    try {
      std::unique_ptr<TVuvCalculation> calc = FRelation.FServices->CreateCalculation(source, level);
      calc->Prepare(FRelation.FRltnIdx, 0);
      const TVuvDataType* type = FRelation.IndexableType(calc->ResultType(), level);
      if (!type) {
        calc->Unprepare();
        return FRelation.SetLastError(engine::errInvalidIndexText, {source});
      }
      calc->ForceResultType(type);
      IndexDef->LevelCount = 1;
      IndexDef->Items[0] = TVuvSortLevel{static_cast<std::uint8_t>(type->ColumnType()), 0,
                                         static_cast<std::int16_t>(type->DataSize()), false};
      IndexDef->IsVarSize = level >= 6 && (type->ColumnType() == ctString || type->ColumnType() == ctWideString);
      calc->Unprepare();
      IndexDef->SetCalculation(std::move(calc));
      IndexDef->SetSize(CalcIndexInfoSize(IndexDef, level));
    } catch (const EVuvEngine& e) {
      return FRelation.FServices->SetLastError(e);
    }
    return 0;
  }
  std::int16_t result = 0;
  IndexDef->LevelCount = 0;
  IndexDef->IsVarSize = false;
  const int maxLevels = FRelation.GetMaxIndLevelCount(level);
  int pos = 1;
  String item;
  for (;;) {
    const int got = NextNestedItem(source, u',', u"([{'\"", item, pos);
    if (got == 0) break;
    if (got < 0) {
      result = FRelation.SetLastError(engine::errInvalidIndexText, {source});
      break;
    }
    bool descending = false;
    String name = Trim(item);
    if (!name.empty() && name.front() == u'-') {
      descending = true;
      name = Trim(name.substr(1));
    }
    const std::size_t colon = name.rfind(u':');
    if (colon != String::npos) {
      std::int32_t n = 0;
      if (TryStrToInt(name.substr(colon + 1), n)) name.resize(colon);
    }
    // "$Name", "{Name}" and "${Name}" all name a column: the "$" first, then the braces.
    if (!name.empty() && name.front() == u'$') name.erase(0, 1);
    if (!name.empty() && name.front() == u'{') {
      if (name.size() >= 2 && name.back() == u'}') name = name.substr(1, name.size() - 2);
      else name.erase(0, 1);
    }
    if (name.empty()) {
      result = FRelation.SetLastError(engine::errInvalidIndexText, {source});
      continue;
    }
    if (IndexDef->LevelCount >= maxLevels) {
      result = FRelation.SetLastError(engine::errTooManyHierarchyLevels);
      break;
    }
    std::int32_t number = 0;
    std::int16_t col = 0;
    if (TryStrToInt(name, number) && number >= 1 && number <= FRelation.ColumnCount()) col = static_cast<std::int16_t>(number);
    else col = FRelation.FindColumn(name, FRelation.FServices->FCaseSensitive);
    if (col == 0) {
      result = FRelation.SetLastError(engine::errInvalidIndexText, {source});
      continue;
    }
    const TVuvColumnDef* c = FRelation.GetColumnDef(col);
    IndexDef->Items[IndexDef->LevelCount++] =
        TVuvSortLevel{static_cast<std::uint8_t>(c->ColumnType()), col, c->Size, descending};
    if (level >= 6 && (c->ColumnType() == ctString || c->ColumnType() == ctWideString)) IndexDef->IsVarSize = true;
  }
  if (result == 0 && IndexDef->LevelCount == 0) result = FRelation.SetLastError(engine::errInvalidIndexText, {source});
  if (result == 0) IndexDef->SetSize(CalcIndexInfoSize(IndexDef, level));
  return result;
}

bool TVuvIndexBuilder::CheckIndexDefinition(TVuvSortDef* IndexDefinition) {
  const std::int16_t level = FRelation.Level();
  if (IndexDefinition->IsCalculated) {
    const TVuvCalculation* c = IndexDefinition->Calculation();
    const TVuvDataType* t = c ? c->ResultType() : nullptr;
    if (t && (IndexDefinition->Items[0].ColumnType != t->ColumnType() || IndexDefinition->Items[0].Size != t->DataSize())) {
      FRelation.SetLastError(engine::errInvalidIndexText, {IndexDefinition->Name()});
      return false;
    }
  } else {
    if (IndexDefinition->IsVarSize && level < 6) {
      FRelation.SetLastError(engine::errFeatureNotSupportedByLevel, {FRelation.FStdName, u"Variable size"});
      return false;
    }
    for (int i = 0; i < IndexDefinition->LevelCount; ++i) {
      const TVuvSortLevel& lv = IndexDefinition->Items[i];
      // The mask behind the linked record's number in the fast link index of a pair table.
      if (i >= 2 && IndexDefinition->Items[i - 1].ColumnType == kLinkLevelType && FRelation.IsLinkMaskLevel(lv) && lv.Size == 2) continue;
      if (lv.ColumnNo < 1 || lv.ColumnNo > FRelation.ColumnCount()) {
        FRelation.SetLastError(engine::errInvalidIndexText, {u"Level " + IntToStr(i + 1)});
        return false;
      }
      const TVuvColumnDef* c = FRelation.GetColumnDef(lv.ColumnNo);
      const bool link = lv.ColumnType == kLinkLevelType;
      bool ok = link || lv.ColumnType == c->ColumnType();
      ok = ok && (link || FRelation.CanIndexColumnType(c->ColumnType()));
      if (ok) {
        if (link) ok = lv.Size == 4;
        else if (c->ColumnType() != ctString && c->ColumnType() != ctWideString) ok = lv.Size == c->Size;
        else ok = lv.Size > 0 && lv.Size <= c->Size;
      }
      if (!ok) {
        FRelation.SetLastError(engine::errInvalidIndexText, {c->Name});
        return false;
      }
    }
  }
  const std::int32_t size = IndexDefinition->Size();
  if (size <= 4 || size - 4 > FRelation.GetMaxIndSize(level)) {
    FRelation.SetLastError(engine::errIndexDataTooLarge, {CalcIndexSpecification(IndexDefinition, true, false, 0, false)});
    return false;
  }
  // Items are built in buffers of the stored item size: the key the levels make must fit it.
  const TVuvCalculation* calc = IndexDefinition->IsCalculated ? IndexDefinition->Calculation() : nullptr;
  const std::int32_t key = calc && calc->ResultType() ? calc->ResultType()->DataSize() + 4
                                                      : CalcIndexInfoSize(IndexDefinition, level);
  if (key > size) {
    FRelation.SetLastError(engine::errInvalidIndexText, {IndexDefinition->Name()});
    return false;
  }
  return true;
}

String TVuvIndexBuilder::CalcIndexSpecification(const TVuvSortDef* IndexDef, bool Readable, bool FieldNumbers,
                                                int WithSize, bool Reverse) const {
  return IndexDef->CalcSpecification(FRelation.FColumnDefs, Readable, FieldNumbers, WithSize, Reverse);
}

String TVuvIndexBuilder::GetIndexSpecification(TVuvIndexNo IndexNo, bool Readable, bool FieldNumbers, int WithSize,
                                               bool Reverse) {
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return String();
  return CalcIndexSpecification(FRelation.GetIndexFile(IndexNo)->IndexDef(), Readable, FieldNumbers, WithSize, Reverse);
}

// ---- Items -------------------------------------------------------------------------------

std::int32_t TVuvIndexBuilder::CalcIndexInfo(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef,
                                             std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  return IndexDef->IsCalculated ? CalcIndexInfoC(RecBuffer, IndexDef, RecordNo, IndexInfo)
                                : CalcIndexInfoH(RecBuffer, IndexDef, RecordNo, IndexInfo);
}

std::int32_t TVuvIndexBuilder::CalcIndexInfoC(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef,
                                              std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  IndexInfo->DateiVerweis = RecordNo;
  ClearIndexInfo(IndexInfo, IndexDef->Size());
  TVuvCalculation* calc = IndexDef->Calculation();
  if (!calc || !calc->ResultType()) return FRelation.SetLastError(engine::errInvalidIndexText, {IndexDef->Source()});
  const TVuvDataType* type = calc->ResultType();
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  type->SetReference(v, IndexInfo->Key);
  calc->Calculate(FRelation.FRltnIdx, RecBuffer, v);
  type->DoneValue(v);
  if (IndexDef->IsVarSize)
    return CalcKeyFieldSize(IndexInfo->Key, IndexDef, 1, type->HasNullByte(), FRelation.Level(), IndexDef->Items[0].Size);
  return type->DataSize();
}

namespace {

// Count bytes from From to To, with a fixed-size copy for the sizes of fixed-size columns.
inline void copyLevel(std::uint8_t* To, const std::uint8_t* From, std::int32_t Count) {
  switch (Count) {
    case 1: To[0] = From[0]; break;
    case 2: std::memcpy(To, From, 2); break;
    case 4: std::memcpy(To, From, 4); break;
    case 5: std::memcpy(To, From, 5); break;
    case 8: std::memcpy(To, From, 8); break;
    case 9: std::memcpy(To, From, 9); break;
    default: std::memcpy(To, From, static_cast<std::size_t>(Count));
  }
}

}  // namespace

std::int32_t TVuvIndexBuilder::CalcIndexInfoH(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef,
                                              std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo) {
  const std::int16_t level = FRelation.Level();
  IndexInfo->DateiVerweis = RecordNo;
  // A key of fixed-size columns only (numbers, dates, floats and the like: no text, link or
  // link mask) that fits its size is each level's bytes copied from the record, the level's
  // last byte cleared below table level 4 when the column has a null byte, the rest of the
  // key cleared: written so straight away, without clearing the key first and without the
  // text rules of the general way below.
  const int levels = IndexDef->LevelCount;
  const std::int32_t keyRoom = IndexDef->Size() - 4;
  const std::int16_t columns = FRelation.ColumnCount();
  bool fixed = levels >= 1;
  std::int32_t bytes = 0;
  for (int i = 0; i < levels && fixed; ++i) {
    const TVuvSortLevel& lv = IndexDef->Items[i];
    fixed = lv.ColumnNo >= 1 && lv.ColumnNo <= columns && lv.ColumnType != kLinkLevelType &&
            lv.ColumnType != ctString && lv.ColumnType != ctWideString && lv.Size > 0;
    bytes += lv.Size;
  }
  if (fixed && bytes <= keyRoom) {
    std::uint8_t* key = IndexInfo->Key;
    for (int i = 0; i < levels; ++i) {
      const TVuvSortLevel& lv = IndexDef->Items[i];
      copyLevel(key, RecBuffer + FRelation.GetColumnDef(lv.ColumnNo)->Position, lv.Size);
      if (level < 4 && FRelation.keyColumn(lv.ColumnNo).HasNullByte) key[lv.Size - 1] = 0;
      key += lv.Size;
    }
    if (bytes < keyRoom) std::memset(key, 0, static_cast<std::size_t>(keyRoom - bytes));
    return bytes;
  }
  // The general way, level by level, kept out of line: the fixed-size way above then needs
  // no room for its state.
  auto general = [&]() __attribute__((noinline)) -> std::int32_t {
    ClearIndexInfo(IndexInfo, IndexDef->Size());
    std::int32_t pos = 0;
    for (int i = 0; i < IndexDef->LevelCount; ++i) {
      const TVuvSortLevel& lv = IndexDef->Items[i];
      std::uint8_t* key = IndexInfo->Key + pos;
      if (FRelation.IsLinkMaskLevel(lv)) {
        // A pair record carries no mask: its links take mask 0.
        pos += 2;
        continue;
      }
      if (lv.ColumnType == kLinkLevelType) {
        const std::int32_t id = readAt<std::int32_t>(RecBuffer + (lv.ColumnNo == 1 ? 0 : 4));
        std::int32_t recNo = 0;
        auto* adl = dynamic_cast<TVuvAdlColumnDef*>(FRelation.GetColumnDef(lv.ColumnNo));
        if (TVuvRelation* linked = adl ? FRelation.SessionRelation(adl->LinkedRltnIdx) : nullptr) recNo = linked->FindRecordId(id);
        std::memcpy(key, &recNo, 4);
        pos += 4;
        continue;
      }
      const TVuvRelation::KeyColumn& col = FRelation.keyColumn(lv.ColumnNo);
      const TVuvColumnDef* c = FRelation.GetColumnDef(lv.ColumnNo);
      const std::uint8_t* field = RecBuffer + c->Position;
      const bool isString = lv.ColumnType == ctString || lv.ColumnType == ctWideString;
      // A text whose stored length exceeds its column is a damaged record: its key would claim
      // bytes that are not there.
      if (isString && !storedTextFits(field, col.Size, lv.ColumnType, col.Size, col.HasNullByte, level))
        return FRelation.SetLastError(engine::errReadFile, {FRelation.FullName()});
      const bool shortened = isString && lv.Size < col.Size;
      std::int32_t size = lv.Size;
      if (IndexDef->IsVarSize && isString) {
        // Only the actual text: null byte (a null value at level 6 is that byte alone), length, characters.
        size = CalcKeyFieldSize(field, IndexDef, i + 1, col.HasNullByte, level, col.Size);
        size = std::min<std::int32_t>(size, lv.Size);
      }
      std::memcpy(key, field, static_cast<std::size_t>(size));
      if (shortened) {
        const std::int32_t start = (level >= 6 && col.HasNullByte) ? 1 : 0;
        const bool wide = lv.ColumnType == ctWideString;
        const bool wordLength = wide || (col.HasNullByte ? col.Size > 257 : col.Size > 256);
        const std::int32_t prefix = wordLength ? 2 : 1;
        std::int32_t fit = lv.Size - prefix - (col.HasNullByte ? 1 : 0);
        if (wide) fit /= 2;
        fit = std::max(fit, 0);
        if (!(IndexDef->IsVarSize && level >= 6 && col.HasNullByte && field[0] == 0)) {
          if (wordLength) {
            const auto n = readAt<std::uint16_t>(key + start);
            if (n > fit) {
              const auto f = static_cast<std::uint16_t>(fit);
              std::memcpy(key + start, &f, 2);
            }
          } else if (key[start] > fit) {
            key[start] = static_cast<std::uint8_t>(fit);
          }
        }
        if (IndexDef->IsVarSize) size = CalcKeyFieldSize(key, IndexDef, i + 1, col.HasNullByte, level, col.Size);
        // Below level 6 the level's last byte carries the record's trailing null byte.
        if (level < 6 && col.HasNullByte) key[size - 1] = field[col.Size - 1];
      }
      pos += size;
      if (level < 4 && col.HasNullByte) key[size - 1] = 0;
    }
    return pos;
  };
  return general();
}

std::int16_t TVuvIndexBuilder::CalcRecordIdIndexInfo(std::int32_t RecordId, std::int32_t RecordNo,
                                                     PVuvLongIndexInfo IndexInfo) {
  IndexInfo->DateiVerweis = RecordNo;
  std::memcpy(IndexInfo->Key, &RecordId, 4);
  return 0;
}

std::int16_t TVuvIndexBuilder::StringToIndex(TVuvIndexNo IndexNo, const String& Str, std::int32_t RecordNo,
                                             char16_t Separator, PVuvLongIndexInfo IndexInfo) {
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return -engine::errInconsistentIndexDefinition;
  const TVuvSortDef* def = FRelation.GetIndexFile(IndexNo)->IndexDef();
  IndexInfo->DateiVerweis = RecordNo;
  ClearIndexInfo(IndexInfo, def->Size());
  int pos = 1;
  auto nextItem = [&](String& item) { return NextDelimitedItem(Str, Separator, u'"', item, pos); };
  // Puts the value of one level (its text, or the extreme that sorts it first or last) at Place.
  auto fill = [&](const TVuvDataType* type, std::uint8_t* Place, bool Descending) {
    TVuvDataValue ref;
    TVuvDataType::InitValue(ref);
    type->SetReference(ref, Place);
    String item;
    if (nextItem(item)) {
      type->ConvertFromString(ref, item);
    } else {
      const bool maximum = Descending ? RecordNo == 1 : RecordNo == 2147483647;
      TVuvDataValue extreme;
      TVuvDataType::InitValue(extreme);
      if (maximum) type->GetMaximum(extreme);
      else type->GetMinimum(extreme);
      type->Assign(ref, extreme, type);
      type->DoneValue(extreme);
    }
    type->DoneValue(ref);
  };
  try {
    if (def->IsCalculated) {
      const TVuvDataType* type = def->Calculation() ? def->Calculation()->ResultType() : nullptr;
      if (!type) return FRelation.SetLastError(engine::errInvalidIndexText, {def->Source()});
      fill(type, IndexInfo->Key, false);
      return 0;
    }
    // The values are put into a record of this relation and the item computed from it, so
    // that every level lands where the key layout puts it.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(FRelation.RecordSize()), 0);
    for (int i = 0; i < def->LevelCount; ++i) {
      const TVuvSortLevel& lv = def->Items[i];
      if (lv.ColumnType == kLinkLevelType) {
        String item;
        std::int32_t n = 0;
        if (nextItem(item)) TryStrToInt(Trim(item), n);
        std::memcpy(record.data() + (lv.ColumnNo == 1 ? 0 : 4), &n, 4);
        continue;
      }
      if (FRelation.IsLinkMaskLevel(lv)) continue;
      const TVuvColumnDef* c = FRelation.GetColumnDef(lv.ColumnNo);
      fill(c->DataType, record.data() + c->Position, lv.Descending);
    }
    const std::int32_t r = CalcIndexInfoH(record.data(), def, RecordNo, IndexInfo);
    return r < 0 ? static_cast<std::int16_t>(r) : 0;
  } catch (const EVuvEngine& e) {
    return FRelation.FServices->SetLastError(e);
  } catch (const Exception&) {
    return FRelation.SetLastError(engine::errNumberExpected, {Str});
  }
}

std::int16_t TVuvIndexBuilder::CalcRangeInfo(TVuvAccessType AccessType, TVuvIndexNo IndexNo, const String& IndStr,
                                             PVuvLongIndexInfo IndexInfo, char16_t Separator, bool First) {
  if (AccessType == tatIndex) {
    const std::int16_t r = StringToIndex(IndexNo, IndStr, First ? 1 : 2147483647, Separator, IndexInfo);
    return r < 0 ? r : 0;
  }
  std::int32_t n = 0;
  if (!TryStrToInt(Trim(IndStr), n)) return 46;
  IndexInfo->DateiVerweis = n;
  return 0;
}

void TVuvIndexBuilder::CompleteIndexInfo(PVuvLongIndexInfo IndexInfo, TVuvIndexNo IndexNo, std::int16_t LevelCount,
                                         bool Upper) {
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return;
  const TVuvSortDef* def = FRelation.GetIndexFile(IndexNo)->IndexDef();
  if (def->IsCalculated) return;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(FRelation.RecordSize()), 0);
  WriteIndexInfo(IndexNo, IndexInfo, record.data());
  for (int i = LevelCount; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    if (lv.ColumnType == kLinkLevelType || FRelation.IsLinkMaskLevel(lv)) continue;
    const TVuvColumnDef* c = FRelation.GetColumnDef(lv.ColumnNo);
    TVuvDataValue ref, extreme;
    TVuvDataType::InitValue(ref);
    TVuvDataType::InitValue(extreme);
    c->DataType->SetReference(ref, record.data() + c->Position);
    if (Upper == lv.Descending) c->DataType->GetMinimum(extreme);
    else c->DataType->GetMaximum(extreme);
    c->DataType->Assign(ref, extreme, c->DataType);
    c->DataType->DoneValue(extreme);
    c->DataType->DoneValue(ref);
  }
  CalcIndexInfoH(record.data(), def, IndexInfo->DateiVerweis, IndexInfo);
}

void TVuvIndexBuilder::WriteIndexInfo(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::uint8_t* Buffer) {
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return;
  const TVuvSortDef* def = FRelation.GetIndexFile(IndexNo)->IndexDef();
  if (def->IsCalculated) return;
  const std::int16_t level = FRelation.Level();
  std::int32_t pos = 0;
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    if (lv.ColumnType == kLinkLevelType || FRelation.IsLinkMaskLevel(lv)) {
      pos += lv.ColumnType == kLinkLevelType ? 4 : 2;
      continue;
    }
    const TVuvColumnDef* c = FRelation.GetColumnDef(lv.ColumnNo);
    const std::uint8_t* key = IndexInfo->Key + pos;
    const std::int32_t size = CalcKeyFieldSize(key, def, i + 1, c->HasNullByte(), level, c->Size);
    std::uint8_t* field = Buffer + c->Position;
    std::memcpy(field, key, static_cast<std::size_t>(std::min(size, static_cast<std::int32_t>(c->Size))));
    if (lv.ColumnType == ctString || lv.ColumnType == ctWideString) {
      // The key's null byte (leading from level 6, else the level's last byte) says whether
      // the value is there; the field is then written again in its normal form.
      if (c->HasNullByte() && level < 6) field[c->Size - 1] = key[size - 1];
      if (lv.ColumnType == ctString) {
        AnsiString s;
        const bool assigned = FRelation.GetAnsiString(Buffer, lv.ColumnNo, s);
        FRelation.SetAnsiString(Buffer, lv.ColumnNo, s, !assigned);
      } else {
        String s;
        const bool assigned = FRelation.GetWideString(Buffer, lv.ColumnNo, s);
        FRelation.SetWideString(Buffer, lv.ColumnNo, s, !assigned);
      }
    }
    pos += size;
  }
}

void TVuvIndexBuilder::IndString(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo, String& Str) {
  Str.clear();
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return;
  const TVuvSortDef* def = FRelation.GetIndexFile(IndexNo)->IndexDef();
  if (def->IsCalculated) {
    const TVuvDataType* type = def->Calculation() ? def->Calculation()->ResultType() : nullptr;
    if (!type) return;
    auto item = storage::newIndexInfo(def->Size());
    CalcIndexInfoC(RecBuffer, def, 0, item.get());
    const std::int16_t code = type->ColumnType();
    if (code != ctString && code != ctFloat && code != ctWideString) return;
    TVuvDataValue ref;
    TVuvDataType::InitValue(ref);
    type->SetReference(ref, item->Key);
    if (!type->IsNull(ref)) {
      if (code == ctFloat) Str = FloatToInvariantStr(type->GetDouble(ref));
      else Str = type->GetWideString(ref);
    }
    type->DoneValue(ref);
    return;
  }
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    String s;
    if (lv.ColumnType != kLinkLevelType && !FRelation.IsLinkMaskLevel(lv)) {
      FRelation.GetAsStringW(RecBuffer, lv.ColumnNo, s);
      s = TrimLeft(s);
      if (lv.ColumnType == ctString) {
        const int room = lv.Size - 1 - (FRelation.GetHasNullByte(lv.ColumnNo) ? 1 : 0);
        if (room >= 0 && static_cast<int>(s.size()) > room) s.resize(static_cast<std::size_t>(room));
      }
    }
    if (i > 0) Str += u", ";
    Str += s;
  }
}

std::int16_t TVuvIndexBuilder::FindIndexField(std::int16_t FieldNo, TVuvIndexNo IndexNo, std::int32_t& Pos,
                                              const TVuvLongIndexInfo* IndexInfo) {
  Pos = -1;
  TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  if (!f || !FRelation.CheckIndexOpen(IndexNo, true) || !f->IndexDef()) return -1;
  const TVuvSortDef* def = f->IndexDef();
  if (def->IsCalculated) return -1;
  const std::int16_t level = FRelation.Level();
  std::int32_t pos = 0;
  for (int i = 0; i < def->LevelCount; ++i) {
    const TVuvSortLevel& lv = def->Items[i];
    const TVuvColumnDef* c = lv.ColumnNo >= 1 && lv.ColumnNo <= FRelation.ColumnCount() ? FRelation.GetColumnDef(lv.ColumnNo) : nullptr;
    if (lv.ColumnNo == FieldNo && c && lv.ColumnType != kLinkLevelType && lv.Size == c->Size) {
      Pos = pos;
      return static_cast<std::int16_t>(i + 1);
    }
    if (IndexInfo && c && lv.ColumnType != kLinkLevelType)
      pos += CalcKeyFieldSize(IndexInfo->Key + pos, def, i + 1, c->HasNullByte(), level, c->Size);
    else
      pos += lv.Size;
  }
  return -1;
}

bool TVuvIndexBuilder::GetValueFromIndex(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::int16_t FieldNo,
                                         TVuvDataValue& Value) {
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return false;
  const TVuvColumnDef* c = FRelation.GetColumnDef(FieldNo);
  if (FRelation.Level() < 4 && c->HasNullByte()) return false;
  std::int32_t pos = 0;
  if (FindIndexField(FieldNo, IndexNo, pos, IndexInfo) < 0) return false;
  // The value is copied into a field of the column's layout, so that a variable-size key
  // (shorter than the column) is never read beyond its end.
  std::vector<std::uint8_t> field(static_cast<std::size_t>(c->Size), 0);
  const TVuvSortDef* def = FRelation.GetIndexFile(IndexNo)->IndexDef();
  const int levelNo = FindIndexField(FieldNo, IndexNo, pos, IndexInfo);
  const std::int32_t size = CalcKeyFieldSize(IndexInfo->Key + pos, def, levelNo, c->HasNullByte(), FRelation.Level(), c->Size);
  std::memcpy(field.data(), IndexInfo->Key + pos, static_cast<std::size_t>(std::min<std::int32_t>(size, c->Size)));
  TVuvDataValue ref;
  TVuvDataType::InitValue(ref);
  c->DataType->SetReference(ref, field.data());
  c->DataType->Assign(Value, ref, c->DataType);
  c->DataType->DoneValue(ref);
  return true;
}

bool TVuvIndexBuilder::IsSortInfoNull(const std::uint8_t* RecordPtr, const TVuvSortDef* SortDef) {
  const std::int16_t level = FRelation.Level();
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& lv = SortDef->Items[i];
    if (lv.ColumnNo < 1 || lv.ColumnNo > FRelation.ColumnCount()) continue;
    const TVuvColumnDef* c = FRelation.GetColumnDef(lv.ColumnNo);
    if (!IsFieldNull(RecordPtr, c->ColumnType(), c->Position, c->Size, c->HasNullByte(), level)) return false;
  }
  return true;
}

std::int16_t TVuvIndexBuilder::CreateIndex(const String& IndexName, const String& IndexText, bool Unique,
                                           std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  std::unique_ptr<TVuvSortDef> def;
  const std::int16_t r = CalcIndexDefinition(IndexText, Unique, def);
  if (r < 0) return r;
  def->SetName(IndexName);
  return CreateIndex(def.get(), Capacity, ProgFun);
}

std::int16_t TVuvIndexBuilder::CreateIndex(TVuvSortDef* IndexDef, std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  const std::int16_t level = FRelation.Level();
  if (IndexDef->LevelCount > FRelation.GetMaxIndLevelCount(level))
    return FRelation.SetLastError(engine::errTooManyHierarchyLevels, {CalcIndexSpecification(IndexDef, true, false, 0, false)});
  if (IndexDef->Size() - 4 > FRelation.GetMaxIndSize(level))
    return FRelation.SetLastError(engine::errIndexDataTooLarge, {CalcIndexSpecification(IndexDef, true, false, 0, false)});
  return FRelation.NewIndex(IndexDef->Name(), IndexDef, Capacity, ProgFun);
}

std::int16_t TVuvIndexBuilder::CreateTempIndex(std::unique_ptr<TVuvSortDef> IndexDef) {
  std::int16_t r = -engine::errIndexFileExists;
  for (int n = 1; n <= 99; ++n) {
    const String name = FRelation.CalcTempIndexName(n);
    IndexDef->SetName(name);
    r = FRelation.NewIndex(name, IndexDef.get(), FRelation.GetCapacity(), nullptr);
    if (r != -engine::errIndexFileExists && r != -engine::errIndexAlreadyOpen) break;
  }
  return r;
}

// ---- Building an index file ---------------------------------------------------------------

namespace {

// Hands out the items of all records in key order, sorting them in chunks of a limited size.
// The items of a chunk lie side by side in one buffer; the sort moves small entries that carry
// each item's byte prefix (see IndexSortPrefix), so that most comparisons are two integer
// comparisons in the entries themselves and only items with equal prefixes are compared
// field by field.
struct IndexItemSource {
  struct Entry {
    std::uint64_t High = 0, Low = 0;  // the prefix, most significant byte first
    std::uint32_t Offset = 0;         // of the item in Items
    std::uint16_t Size = 0;
    bool Prefixed = false;
  };
  TVuvRelation* Relation = nullptr;
  const TVuvSortDef* Def = nullptr;
  std::int32_t ChunkBytes = 0;
  std::vector<std::uint8_t> Record;
  storage::IndexInfoPtr Item;
  std::vector<std::uint8_t> Items;
  std::vector<Entry> Entries;
  std::size_t Next = 0;
  std::int32_t LastRecNo = 0;
  bool Started = false;
  bool FirstChunk = true;
  bool Ended = false;
  // Whether the items of the chunk follow one another strictly in the index's order, so that
  // the tree takes them without comparing each with the one before (see nextChunk).
  bool Ordered = false;
  std::int32_t Delivered = 0;
  // A unique index built from one chunk is checked on the sorted run: equal keys lie side by
  // side there as in the tree. Repeated tells whether two neighbours shared a key.
  bool CheckUnique = false;
  bool Repeated = false;
  std::int32_t Chunks = 0;

  // The bytes of a prefix that hold the key alone: a one-level prefix whose value fits it
  // whole ends in the record number (its last four bytes), after zero bytes.
  static constexpr int kPrefixKeyBytes = TVuvKeySearch::kSortPrefixBytes - 4;
  static constexpr std::size_t kPrefetchAhead = 8;
  static_assert(kPrefixKeyBytes == 12, "High and the upper half of Low hold the key bytes");

  // Whether two items of the chunk share a key (IsSameIndexKey). Keys that compare equal have
  // equal prefixes: equal numbers the same bytes, texts equal under their collation the same
  // sort key (of a locale) or the same mapped characters (of the built-in collation). So two
  // items whose prefixes differ in their key bytes have different keys without a comparison
  // of their fields; the others are compared field by field.
  bool sameKey(const Entry& X, const Entry& Y) const {
    if (X.Prefixed && Y.Prefixed && (X.High != Y.High || (X.Low >> 32) != (Y.Low >> 32))) return false;
    return Relation->IsSameIndexKey(reinterpret_cast<const TVuvLongIndexInfo*>(Items.data() + X.Offset),
                                    reinterpret_cast<const TVuvLongIndexInfo*>(Items.data() + Y.Offset), Def);
  }

  // The 8 bytes at P read most significant byte first.
  static std::uint64_t bigEndian(const std::uint8_t* P) {
    std::uint64_t v;
    std::memcpy(&v, P, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }

  // Answers whether the item got a sort prefix.
  bool add(std::int32_t Size) {
    // Items start on 4-byte boundaries: the comparison reads the record number as a field.
    const std::size_t at = (Items.size() + 3) & ~std::size_t(3);
    Items.resize(at + static_cast<std::size_t>(Size));
    std::memcpy(Items.data() + at, Item.get(), static_cast<std::size_t>(Size));
    Entry e;
    e.Offset = static_cast<std::uint32_t>(at);
    e.Size = static_cast<std::uint16_t>(Size);
    std::uint8_t prefix[TVuvKeySearch::kSortPrefixBytes];
    if (Relation->IndexSortPrefix(Item.get(), Def, prefix)) {
      e.Prefixed = true;
      e.High = bigEndian(prefix);
      e.Low = bigEndian(prefix + 8);
    }
    Entries.push_back(e);
    return e.Prefixed;
  }

  bool nextChunk() {
    Items.clear();
    Entries.clear();
    Next = 0;
    std::int32_t bytes = 0;
    std::int32_t r = Started ? Relation->GetNextRecordNo(LastRecNo) : Relation->GetFirstRecordNo();
    if (!Started) {
      // The buffers are sized once for the items of the first chunk (at most all records), so
      // that they are not copied over as they grow; later chunks reuse them.
      const std::size_t itemBytes = static_cast<std::size_t>(Def->Size()) + 3;
      const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(Relation->RecordCount(), 0)),
                                                      static_cast<std::size_t>(ChunkBytes) / itemBytes + 1);
      Entries.reserve(count);
      Items.reserve(count * itemBytes);
    }
    Started = true;
    bool allPrefixed = true;
    while (r > 0 && bytes < ChunkBytes) {
      const std::int16_t read = Relation->ReadRecord(r, Record.data());
      if (read > 0) throw EVuvEngine(read, {Relation->Name()});
      const std::int32_t keyLength = Relation->CalcIndexInfo(Record.data(), Def, r, Item.get());
      if (keyLength < 0) throw EVuvEngine(kNonCriticalError);
      const std::int32_t size = Def->IsVarSize ? keyLength + 4 : Def->Size();
      allPrefixed = add(size) && allPrefixed;
      bytes += size;
      LastRecNo = r;
      r = Relation->GetNextRecordNo(r);
    }
    if (Entries.empty()) return false;
    const std::uint8_t* base = Items.data();
    // A merge sort: it stays in bounds whatever the comparison answers.
    std::stable_sort(Entries.begin(), Entries.end(), [this, base](const Entry& X, const Entry& Y) {
      if (X.Prefixed && Y.Prefixed) {
        if (X.High != Y.High) return X.High < Y.High;
        if (X.Low != Y.Low) return X.Low < Y.Low;
      }
      bool unique = false;
      return Relation->IndexLess(base + X.Offset, base + Y.Offset, Def, 0, unique);
    });
    // The first chunk's run ascends strictly in the tree's order: the sort compares as the
    // tree does, equal keys by their record numbers, which differ. That comparison is a strict
    // order unless a floating-point key is not a number; a one-level key that got a prefix
    // everywhere holds no such value (see IndexSortPrefix). Later chunks start over.
    Ordered = FirstChunk && (!mayHoldNotANumber() || (allPrefixed && Def->LevelCount == 1));
    FirstChunk = false;
    ++Chunks;
    return true;
  }

  // Whether a level of the key may hold a floating-point value.
  bool mayHoldNotANumber() const {
    if (Def->IsCalculated) return true;
    for (std::int32_t i = 0; i < Def->LevelCount; ++i)
      if (Def->Items[i].ColumnType == ctFloat) return true;
    return false;
  }

  bool next(PVuvLongIndexInfo Out, std::int32_t& Size, bool& IsOrdered) {
    if (Ended) return false;
    if (Next >= Entries.size() && !nextChunk()) {
      Ended = true;
      return false;
    }
    const Entry& e = Entries[Next++];
    // Sorted entries point all over the chunk: the item a few places on is asked for now, so
    // that it is in the cache when its turn comes.
    if (Next + kPrefetchAhead < Entries.size()) __builtin_prefetch(Items.data() + Entries[Next + kPrefetchAhead].Offset);
    std::memcpy(Out, Items.data() + e.Offset, e.Size);
    // The item before lies beside it in the chunk, which stays whole until the next one.
    if (CheckUnique && Chunks == 1 && !Repeated && Next >= 2 && sameKey(Entries[Next - 2], e)) Repeated = true;
    Size = e.Size;
    IsOrdered = Ordered;
    ++Delivered;
    return Size > 0;
  }
};

}  // namespace

std::int16_t TVuvIndexBuilder::ErzeugeIndexFile(TVuvIndexNo IndexNo, std::int32_t Capacity, bool Repair,
                                                const TVuvProgressFunc& ProgFun) {
  TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  if (!f) return FRelation.SetLastError(engine::errIndexNotFoundOrInvalid, {IntToStr(IndexNo)});
  if (!Repair) {
    if (!f->IndexDef() || !CheckIndexDefinition(f->IndexDef())) return -kNonCriticalError;
    if (Capacity < 1) Capacity = FRelation.GetCapacity();
    const std::int16_t r = f->NewStorage(f->Version(), f->CalcPageSizeForCapacity(std::max(Capacity, 1)));
    if (r < 0) return r;
  } else {
    if (!FRelation.CheckIndexOpen(IndexNo, true)) return -kNonCriticalError;
    const std::int16_t r = f->Clear_Index();
    if (r < 0) return r;
  }
  std::int16_t r = Repair ? FRelation.WaitWrite() : FRelation.WaitRead();
  if (r < 0) {
    if (!Repair) f->Close(false);
    return r;
  }
  TVuvSortDef* def = f->IndexDef();
  if (def->IsCalculated && def->Calculation()) def->Calculation()->Prepare(FRelation.FRltnIdx, 0);
  IndexItemSource source;
  source.Relation = &FRelation;
  source.Def = def;
  source.ChunkBytes = FRelation.FIndexChunkBytes;
  source.Record.assign(static_cast<std::size_t>(std::max(FRelation.RecordSize(), 1)), 0);
  source.Item = storage::newIndexInfo(def->Size());
  source.CheckUnique = f->MustBeUnique();
  // The build of a new index can be given up: a progress answer of 1 stops it with "Operation
  // canceled" and the caller drops the half-built file. A rebuild of an existing index always
  // runs to its end, so that no index is left half filled.
  TVuvProgressFunc progress = ProgFun;
  if (!Repair && ProgFun) {
    progress = [&ProgFun](std::int32_t Achieved, std::int32_t Total) -> std::int16_t {
      if (ProgFun(Achieved, Total) == 1) throw EVuvEngine(engine::errOperationCanceled);
      return 0;
    };
  }
  r = f->BulkInsert(
      &source, FRelation.RecordCount(),
      [](void* Param, PVuvLongIndexInfo Item, std::int32_t& ItemSize, bool& Ordered) {
        return static_cast<IndexItemSource*>(Param)->next(Item, ItemSize, Ordered);
      },
      progress);
  // A key found twice refuses the build (the insertion of a single item refuses it the same
  // way). Items of one chunk were checked as they came; chunks are each sorted alone, so an
  // index of several is checked once it is whole.
  if (r >= 0 && f->MustBeUnique()) {
    if (source.Chunks > 1) r = CheckUniqueItems(IndexNo);
    else if (source.Repeated)
      r = FRelation.SetLastError(engine::errNotUnique,
                                 {FRelation.GetIndexSpecification(IndexNo, true, false, 0, false)});
  }
  const std::int16_t flushed = f->Flush();
  if (r >= 0 && flushed < 0) r = flushed;
  f->Close(true);
  if (Repair) FRelation.EndWrite();
  else FRelation.EndRead();
  return r;
}

std::int16_t TVuvIndexBuilder::CheckUniqueItems(TVuvIndexNo IndexNo) {
  TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  const TVuvSortDef* def = f->IndexDef();
  storage::IndexInfoPtr previous = f->CreateLongIndexInfo();
  storage::IndexInfoPtr item = f->CreateLongIndexInfo();
  bool first = true;
  for (std::int16_t r = f->Erster_Index(item.get()); r == 0; r = f->Naechster_Index(item.get())) {
    if (!first && FRelation.IsSameIndexKey(previous.get(), item.get(), def))
      return FRelation.SetLastError(engine::errNotUnique,
                                    {FRelation.GetIndexSpecification(IndexNo, true, false, 0, false)});
    CopyIndexInfo(previous.get(), item.get(), f->IndSize());
    first = false;
  }
  return 0;
}

// ---- Removing indexes ------------------------------------------------------------------

std::int16_t TVuvIndexBuilder::CheckIndexRemovable(TVuvIndexNo IndexNo) {
  TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  if (!f) return FRelation.SetLastError(engine::errIndexNotFoundOrInvalid, {IntToStr(IndexNo)});
  if (f->IsAutomatic() || (f->Kind() != tikTemporary && (FRelation.FRights & kRightRemoveIndex) == 0))
    return FRelation.SetLastError(engine::errPermissionNotGranted);
  if (FRelation.Active()) {
    bool allowed = true;
    const std::vector<IRelationListener*> listeners = FRelation.FClientAccessors;
    for (IRelationListener* l : listeners) l->CanRemoveIndex(IndexNo, allowed);
    if (!allowed) return FRelation.SetLastError(engine::errIndexInUse);
  }
  return 0;
}

void TVuvIndexBuilder::DropIndex(TVuvIndexNo IndexNo) {
  TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  if (!f) return;
  if (f->IsOpen) {
    try {
      f->Undo();
    } catch (const EVuvPageManager&) {
      // The index goes all the same: its modified pages are dropped, its size is not needed.
    }
    f->Close(false);
  }
  const String fileName = f->FileName();
  ZazFileSystem* fs = FRelation.GetIndexFileSystem(f->Kind());
  FRelation.RemoveInd(IndexNo);
  if (fs && !fileName.empty()) fs->DeleteFile(fileName);
}

bool TVuvIndexBuilder::PurgeUnusedIndexes() {
  auto purgeable = [this](TVuvIndexNo i) {
    TVuvIndexFile* f = FRelation.GetIndexFile(i);
    if (!f) return false;
    if (f->Kind() == tikTemporary) return CheckIndexRemovable(i) == 0;
    return (f->Kind() == tikAdl || f->Kind() == tikConstraint) && f->IsLost;
  };
  bool any = false;
  for (TVuvIndexNo i = FRelation.FirstIndexNo(); i <= FRelation.LastIndexNo() && !any; ++i) any = purgeable(i);
  if (!any) return false;
  if (FRelation.CheckExclusive() < 0) return false;
  for (TVuvIndexNo i = 50; i >= 0; --i) {
    if (!purgeable(i)) continue;
    DropIndex(i);
    FRelation.IndexListChanged(i);
  }
  FRelation.EndExclusive();
  return true;
}
