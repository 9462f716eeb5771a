#include "engine/tables/VuvFulltextIndex.h"

#include <algorithm>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazMemory.h"
#include "engine/tables/VuvFullTextSearch.h"
#include "platform/rtl/CodePages.h"

namespace {

constexpr char16_t kNoBreakSpace = 0x00A0;

bool IsControlSeparator(char16_t C) { return (C >= 0x0001 && C <= 0x001F) || C == kNoBreakSpace; }

String ControlSeparators() {
  String S;
  for (char16_t C = 1; C <= 0x1F; ++C) S.push_back(C);
  S.push_back(kNoBreakSpace);
  return S;
}

int CompareWords(const String& A, const String& B, std::uint32_t LocaleId, TStrCmpOptions Options) {
  return CompareLocaleStrW(A.data(), static_cast<int>(A.size()), B.data(), static_cast<int>(B.size()), Options,
                           LocaleId);
}

}  // namespace

// ---- Item layout -------------------------------------------------------------------------

TVuvFulltextItemLayout FulltextItemLayout(std::int16_t TableLevel, int ColumnCount) {
  if (TableLevel < 6) return {2, 0};
  if (ColumnCount <= 8) return {1, 1};
  if (ColumnCount <= 16) return {2, 2};
  if (ColumnCount <= 32) return {2, 4};
  return {2, 8};
}

void PackFulltextItem(const TVuvFulltextItemLayout& Layout, std::int16_t TableLevel, const TVuvFulltextItem& Item,
                      std::uint8_t* Dest) {
  ZazMemory::WriteInt32(Dest, 0, Item.RecordNo);
  ZazMemory::WriteInt32(Dest, 4, Item.WordId);
  if (Layout.CountSize == 1) {
    Dest[8] = static_cast<std::uint8_t>(std::clamp(Item.Count, 0, 255));
  } else if (TableLevel < 6) {
    ZazMemory::WriteInt16(Dest, 8, static_cast<std::int16_t>(Item.Count));
  } else {
    ZazMemory::WriteInt16(Dest, 8, static_cast<std::int16_t>(std::clamp(Item.Count, 0, 32767)));
  }
  for (int i = 0; i < Layout.MaskSize; ++i)
    Dest[8 + Layout.CountSize + i] = static_cast<std::uint8_t>(Item.Mask >> (8 * i));
}

TVuvFulltextItem UnpackFulltextItem(const TVuvFulltextItemLayout& Layout, std::int16_t TableLevel,
                                    const std::uint8_t* Src) {
  TVuvFulltextItem Item;
  Item.RecordNo = ZazMemory::ReadInt32(Src, 0);
  Item.WordId = ZazMemory::ReadInt32(Src, 4);
  Item.Count = Layout.CountSize == 1 ? Src[8] : ZazMemory::ReadInt16(Src, 8);
  if (TableLevel < 6) {
    Item.Count = std::min(Item.Count, 255);
    Item.Mask = ~std::uint64_t{0};
  } else {
    for (int i = 0; i < Layout.MaskSize; ++i)
      Item.Mask |= std::uint64_t{Src[8 + Layout.CountSize + i]} << (8 * i);
  }
  return Item;
}

// ---- Separators and words ------------------------------------------------------------------

String DefaultFulltextSeparators(std::int16_t TableLevel) {
  if (TableLevel < 6)
    return u" \t\n\r\u00B0^!\"\u00A7$%&/\\()[]{}=\u00B4`+-~'#,.;:@|";
  return ControlSeparators() +
         u" \u00B0^!?'\"\u00AB\u00BB\u201E\u201C\u201A\u2018\u00A7$%&/\\()[]{}<>=\u00B4`+-*~#,.;:@|";
}

std::vector<String> SplitFulltextWords(const String& Text, const String& Separators) {
  std::vector<String> Words;
  std::size_t Pos = 0;
  const std::size_t N = Text.size();
  while (Pos < N) {
    while (Pos < N && Separators.find(Text[Pos]) != String::npos) ++Pos;
    if (Pos >= N) break;
    std::size_t End = Pos;
    while (End < N && Separators.find(Text[End]) == String::npos) ++End;
    Words.push_back(Text.substr(Pos, End - Pos));
    Pos = End + 1;
  }
  return Words;
}

// ---- Memory dictionary -----------------------------------------------------------------------

TVuvMemoryDictionary::TVuvMemoryDictionary(std::uint32_t LocaleId, TStrCmpOptions Options)
    : FLocaleId(LocaleId), FOptions(Options), FWords(Less{LocaleId, Options}) {}

bool TVuvMemoryDictionary::Less::operator()(const Key& A, const Key& B) const {
  const int C = CompareWords(A.Word, B.Word, LocaleId, Options);
  if (C != 0) return C < 0;
  return A.Id < B.Id;
}

std::int32_t TVuvMemoryDictionary::Lookup(const String& Word) {
  auto It = FWords.lower_bound(Key{Word, 0});
  if (It != FWords.end() && CompareWords(It->first.Word, Word, FLocaleId, FOptions) == 0) return It->first.Id;
  return 0;
}

std::int32_t TVuvMemoryDictionary::Append(const String& Word) {
  const std::int32_t Id = FNextId++;
  FWords.emplace(Key{Word, Id}, true);
  return Id;
}

bool TVuvMemoryDictionary::NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterId,
                                          String& Word, std::int32_t& Id) {
  auto It = After.empty() && AfterId == 0 ? FWords.lower_bound(Key{Prefix, 0})
                                          : FWords.upper_bound(Key{After, AfterId});
  if (It == FWords.end()) return false;
  // The prefix followed by U+0000 sorts after every word that begins with the prefix.
  String Bound = Prefix;
  Bound.push_back(u'\0');
  if (!Prefix.empty() && CompareWords(It->first.Word, Bound, FLocaleId, FOptions) >= 0) return false;
  Word = It->first.Word;
  Id = It->first.Id;
  return true;
}

// ---- Keyword buffer --------------------------------------------------------------------------

TKeywordBuffer::TKeywordBuffer(std::uint32_t LocaleId, TStrCmpOptions Options) : FKeywords(Less{LocaleId, Options}) {
  FReferenceList.reserve(1000);
}

bool TKeywordBuffer::Less::operator()(const String& A, const String& B) const {
  const int Common = static_cast<int>(std::min(A.size(), B.size()));
  const int C = CompareLocaleStrW(A.data(), Common, B.data(), Common, Options, LocaleId);
  if (C != 0) return C < 0;
  return A.size() < B.size();
}

void TKeywordBuffer::SetCollation(std::uint32_t LocaleId, TStrCmpOptions Options) {
  FKeywords = std::map<String, std::int32_t, Less>(Less{LocaleId, Options});
  FReferenceList.clear();
}

void TKeywordBuffer::Clear() {
  FKeywords.clear();
  FReferenceList.clear();
}

void TKeywordBuffer::ForEachWord(
    const std::function<void(const String& Word, std::int32_t LastReference)>& Visit) const {
  for (const auto& [Word, Last] : FKeywords) Visit(Word, Last);
}

void TKeywordBuffer::ChangeWordFrequencyW(const String& Word, std::int32_t RecordNo, std::int64_t ColumnMask,
                                          std::int16_t ColumnNo, std::int16_t Delta) {
  auto [It, Inserted] = FKeywords.try_emplace(Word, -1);
  std::int32_t& Last = It->second;
  if (Last >= 0 && FReferenceList[Last].RecordNo == RecordNo) {
    TVuvFulltextReference& E = FReferenceList[Last];
    E.Count = static_cast<std::int16_t>(std::clamp(E.Count + Delta, -32768, 32767));
    if (Delta < 0) {
      if (E.LastColumnNo == ColumnNo) {
        E.LastColumnCount = static_cast<std::int16_t>(E.LastColumnCount + Delta);
      } else {
        E.LastColumnNo = ColumnNo;
        E.LastColumnCount = Delta;
        E.ChangedMask |= ColumnMask;
        E.PresentMask &= ~ColumnMask;
      }
    } else {
      if (E.LastColumnNo == ColumnNo) {
        E.LastColumnCount = static_cast<std::int16_t>(E.LastColumnCount + Delta);
        if (E.LastColumnCount == 0) {
          E.ChangedMask &= ~ColumnMask;
          E.PresentMask &= ~ColumnMask;
          return;
        }
      } else {
        E.LastColumnNo = ColumnNo;
        E.LastColumnCount = Delta;
      }
      E.ChangedMask |= ColumnMask;
      E.PresentMask |= ColumnMask;
    }
    return;
  }
  TVuvFulltextReference E;
  E.RecordNo = RecordNo;
  E.Count = Delta;
  E.LastColumnCount = Delta;
  E.LastColumnNo = ColumnNo;
  E.ChangedMask = ColumnMask;
  E.PresentMask = Delta >= 0 ? ColumnMask : 0;
  E.PrevIndex = Last;
  FReferenceList.push_back(E);
  Last = static_cast<std::int32_t>(FReferenceList.size() - 1);
}

// ---- Index -----------------------------------------------------------------------------------

TVuvFulltextIndex::TVuvFulltextIndex(const String& Name, std::int16_t TableLevel)
    : FName(Name),
      FTableLevel(TableLevel),
      FLayout(FulltextItemLayout(TableLevel, 0)),
      FSeparators(DefaultFulltextSeparators(TableLevel)),
      FKeywordBuffer(BuiltInLocaleId, 0) {}

void TVuvFulltextIndex::SetDictionary(IVuvFulltextDictionary* Dictionary) {
  FDictionary = Dictionary;
  FKeywordBuffer.SetCollation(Dictionary->LocaleId(), Dictionary->CompareOptions());
}

void TVuvFulltextIndex::SetColumns(const TVuvColumnNoList& Columns) {
  if (Columns.size() > 64) throw EVuvEngine(engine::errFeatureNotSupportedByLevel, {FName, String(u"Full-text > 64 columns")});
  FColumns = Columns;
  FLayout = FulltextItemLayout(FTableLevel, ColumnCount());
  std::int16_t Highest = 0;
  for (std::int16_t C : FColumns) Highest = std::max(Highest, C);
  FColumnMap.assign(static_cast<std::size_t>(std::max<std::int16_t>(Highest, 0)), 0);
  for (std::size_t J = 0; J < FColumns.size(); ++J)
    if (FColumns[J] >= 1) FColumnMap[FColumns[J] - 1] = std::int64_t{1} << J;
}

bool TVuvFulltextIndex::IncludesColumn(std::int16_t ColumnNo) const {
  return ColumnNo >= 1 && static_cast<std::size_t>(ColumnNo) <= FColumnMap.size() && FColumnMap[ColumnNo - 1] != 0;
}

std::int64_t TVuvFulltextIndex::CalcColumnMask(const TVuvColumnNoList& ColumnNos) const {
  if (ColumnNos.empty()) return -1;
  std::int64_t Mask = 0;
  for (std::int16_t C : ColumnNos)
    if (IncludesColumn(C)) Mask |= FColumnMap[C - 1];
  return Mask;
}

String TVuvFulltextIndex::Separators() const {
  const String Controls = ControlSeparators();
  if (FSeparators.compare(0, Controls.size(), Controls) == 0) return FSeparators.substr(Controls.size());
  String Rest;
  for (char16_t C : FSeparators)
    if (!IsControlSeparator(C)) Rest.push_back(C);
  return Rest;
}

void TVuvFulltextIndex::SetSeparators(const String& Value) {
  if (FTableLevel < 6) throw EVuvEngine(engine::errFeatureNotSupportedByLevel, {FName, String(u"Configurable separators")});
  String S = ControlSeparators();
  for (char16_t C : Value)
    if (!IsControlSeparator(C)) S.push_back(C);
  FSeparators = S;
}

void TVuvFulltextIndex::CollectText(const TVuvBlobData& Entry, std::int32_t RecordNo, std::int16_t Delta) {
  const std::int16_t Column = static_cast<std::int16_t>(Entry.FieldNo);
  if (!IncludesColumn(Column)) return;
  const std::int64_t Bit = FColumnMap[Column - 1];
  const std::uint32_t Locale = FDictionary ? FDictionary->LocaleId() : BuiltInLocaleId;
  auto Count = [&](const String& Text) {
    for (const String& W : SplitFulltextWords(Text, FSeparators))
      FKeywordBuffer.ChangeWordFrequencyW(ExpandLigaturesW(W.data(), static_cast<int>(W.size()), Locale), RecordNo,
                                          Bit, Column, Delta);
  };
  if (!Entry.AnsiData.empty()) Count(rtl::ansiToString(Entry.AnsiData));
  if (!Entry.WideData.empty()) Count(Entry.WideData);
}

void TVuvFulltextIndex::InsertStrings(const TVuvBlobDataList& Strings, std::int32_t RecordNo) {
  for (const TVuvBlobData& E : Strings) CollectText(E, RecordNo, +1);
}

void TVuvFulltextIndex::RemoveStrings(const TVuvBlobDataList& Strings, std::int32_t RecordNo) {
  for (const TVuvBlobData& E : Strings) CollectText(E, RecordNo, -1);
}

void TVuvFulltextIndex::UpdateStrings(const TVuvBlobDataList& OrigStrings, const TVuvBlobDataList& NewStrings,
                                      std::int32_t RecordNo) {
  std::int32_t Highest = 0;
  for (const auto& E : OrigStrings) Highest = std::max(Highest, E.FieldNo);
  for (const auto& E : NewStrings) Highest = std::max(Highest, E.FieldNo);
  auto Pass = [&](const TVuvBlobDataList& List, std::int16_t Delta) {
    for (std::int32_t C = 1; C <= Highest; ++C) {
      if (!IncludesColumn(static_cast<std::int16_t>(C))) continue;
      auto It = std::find_if(List.begin(), List.end(), [C](const TVuvBlobData& E) { return E.FieldNo == C; });
      if (It != List.end()) CollectText(*It, RecordNo, Delta);
    }
  };
  // Removals first, so a word that stays in a column leaves no change behind.
  Pass(OrigStrings, -1);
  Pass(NewStrings, +1);
}

std::int16_t TVuvFulltextIndex::ApplyScan() {
  std::int16_t Result = 0;
  if (FKeywordBuffer.NodeCount() == 0) return 0;
  if (!FDictionary) {
    FKeywordBuffer.Reset();
    throw EVuvEngine(9999);
  }
  const auto& Refs = FKeywordBuffer.References();
  std::vector<std::uint8_t> Packed(static_cast<std::size_t>(FLayout.ItemSize()));
  FKeywordBuffer.ForEachWord([&](const String& Word, std::int32_t Last) {
    std::int32_t Id = FDictionary->Lookup(Word);
    if (Id == 0) {
      if (!FAutoInsert) return;  // not indexed
      Id = FDictionary->Append(Word);
      if (Id <= 0) {
        // The word could not be added: its occurrences are left out rather than written
        // under an id that is not its own.
        if (Result == 0) Result = static_cast<std::int16_t>(Id < 0 ? Id : -9999);
        return;
      }
    }
    for (std::int32_t R = Last; R >= 0; R = Refs[R].PrevIndex) {
      const TVuvFulltextReference& E = Refs[R];
      if (E.ChangedMask == 0) continue;
      const auto Key = std::make_pair(Id, E.RecordNo);
      std::int32_t OldCount = 0;
      std::uint64_t OldMask = 0;
      if (auto It = FItems.find(Key); It != FItems.end()) {
        const TVuvFulltextItem Old = UnpackFulltextItem(FLayout, FTableLevel, It->second.data());
        OldCount = Old.Count;
        OldMask = Old.Mask;
        FItems.erase(It);
      }
      const std::int32_t NewCount = OldCount + E.Count;
      if (NewCount <= 0) continue;
      const std::uint64_t Changed = static_cast<std::uint64_t>(E.ChangedMask);
      const std::uint64_t NewMask = (OldMask & ~Changed) | (static_cast<std::uint64_t>(E.PresentMask) & Changed);
      PackFulltextItem(FLayout, FTableLevel, {E.RecordNo, Id, NewCount, NewMask}, Packed.data());
      FItems.emplace(Key, Packed);
    }
  });
  FKeywordBuffer.Reset();
  return Result;
}

std::int32_t TVuvFulltextIndex::Refresh(
    std::int32_t RecordCount, const std::function<bool(std::int32_t RecNo, TVuvBlobDataList& Texts)>& ReadTexts,
    bool ClearDictionary) {
  if (ClearDictionary && FDictionary) FDictionary->Clear();
  Clear();
  StartScan();
  std::int32_t Batches = 0;
  TVuvBlobDataList Texts;
  for (std::int32_t R = 1; R <= RecordCount; ++R) {
    Texts.clear();
    if (!ReadTexts(R, Texts)) continue;
    InsertStrings(Texts, R);
    if (GetCurrentWordCount() > kBatchWords) {
      if (const std::int16_t Rc = ApplyScan(); Rc < 0) return Rc;
      ++Batches;
    }
  }
  if (GetCurrentWordCount() > 0) {
    if (const std::int16_t Rc = ApplyScan(); Rc < 0) return Rc;
    ++Batches;
  }
  return Batches;
}

std::vector<TVuvFulltextItem> TVuvFulltextIndex::Items() const {
  std::vector<TVuvFulltextItem> V;
  V.reserve(FItems.size());
  for (const auto& [Key, Bytes] : FItems) V.push_back(UnpackFulltextItem(FLayout, FTableLevel, Bytes.data()));
  return V;
}

std::vector<TVuvFulltextItem> TVuvFulltextIndex::ItemsOfWord(std::int32_t WordId) const {
  std::vector<TVuvFulltextItem> V;
  for (auto It = FItems.lower_bound({WordId, INT32_MIN}); It != FItems.end() && It->first.first == WordId; ++It)
    V.push_back(UnpackFulltextItem(FLayout, FTableLevel, It->second.data()));
  return V;
}

std::vector<std::uint8_t> TVuvFulltextIndex::PackedItem(std::int32_t RecordNo, std::int32_t WordId) const {
  auto It = FItems.find({WordId, RecordNo});
  return It == FItems.end() ? std::vector<std::uint8_t>{} : It->second;
}

std::int32_t TVuvFulltextIndex::FindWord(const String& Pattern, String& Word, std::int32_t& RecNo) {
  if (!FDictionary || Pattern.empty()) return 0;
  const std::size_t Wild = Pattern.find_first_of(u"*?");
  const String Prefix = Pattern.substr(0, Wild);
  String Found;
  std::int32_t Id = 0;
  while (FDictionary->NextWithPrefix(Prefix, Word, RecNo, Found, Id)) {
    Word = Found;
    RecNo = Id;
    if (MatchWildcardW(Found.data(), static_cast<int>(Found.size()), Pattern.data(), static_cast<int>(Pattern.size()),
                       0, u'*', u'?', FDictionary->CompareOptions(), FDictionary->LocaleId()))
      return Id;
  }
  return 0;
}

void TVuvFulltextIndex::Search(const String& SearchExpression, std::int64_t ColumnMask,
                               TVuvFulltextResult& FulltextResult) {
  TVuvFullTextSearchConditionParser Parser(FTableLevel, FSeparators);
  const std::uint32_t Locale = FDictionary ? FDictionary->LocaleId() : BuiltInLocaleId;
  Parser.SetSearchConditionText(
      ExpandLigaturesW(SearchExpression.data(), static_cast<int>(SearchExpression.size()), Locale));
  std::unique_ptr<TVuvFullTextSearchCondition> Condition = Parser.ParseSearchCondition();
  Condition->Prepare(this);
  Condition->Evaluate(ColumnMask, FulltextResult);
  Condition->Unprepare();
}

void TVuvFulltextIndex::Search(const String& SearchExpression, std::int64_t ColumnMask, std::int32_t MaxRecordCount,
                               std::vector<std::int32_t>& Bookmarks) {
  TVuvFulltextResult Result(MaxRecordCount);
  Search(SearchExpression, ColumnMask, Result);
  for (std::int32_t R = 1; R <= MaxRecordCount; ++R)
    if (Result.IsIncluded(R)) Bookmarks.push_back(R);
}
