// The catalog's entry to the full text of the older levels: the field list is made a sorted
// list without duplicates and the stop words are read from their file before the build.

#include "engine/tables/FullTextScanner.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/SysUtils.h"

std::int16_t TVuvCatalog::CreateFullTextIndex(TVuvRltnIdx RltnIdx, const String& RelationFieldName,
                                              const String& Fields, const String& ExtendedCharSet,
                                              std::int16_t MaskFieldNo, std::int32_t Cut, const String& StopWordFile,
                                              std::uint16_t Mode, std::int32_t Step,
                                              const TVuvProgressFunc& ProgressFunc, std::int32_t& SizeRelTable,
                                              std::int32_t& SizeIndexTable, std::int32_t& CountRecordsRead) {
  TStringList fieldNames;
  fieldNames.SetCaseSensitive(false);
  fieldNames.SetDuplicates(dupIgnore);
  fieldNames.SetSorted(true);
  std::size_t start = 0;
  while (start <= Fields.size()) {
    std::size_t end = Fields.find(u',', start);
    if (end == String::npos) end = Fields.size();
    const String name = Trim(Fields.substr(start, end - start));
    if (!name.empty()) fieldNames.Add(name);
    start = end + 1;
  }
  const std::unique_ptr<TStringList> stopWords = ReadStopWordList(StopWordFile);
  return CreateRelationFullTextIndex(Handle(), RltnIdx, RelationFieldName, SizeRelTable, SizeIndexTable,
                                     CountRecordsRead, ProgressFunc, Step, Mode, Cut, stopWords.get(),
                                     ExtendedCharSet, fieldNames, MaskFieldNo);
}
