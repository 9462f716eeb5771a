#include "engine/tables/VuvFulltextIndex.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/storage/VuvCollationKeys.h"
#include "engine/storage/VuvCollationPlain.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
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

// The built-in collation's value of character C where it reads as one value and leaves no
// state behind (below 128 by the plain weights, above 255 by its code); 0 for the others (an
// accented letter or a sharp s of 128 to 255), which the collation itself must read.
unsigned PlainValueW(char16_t C, bool CaseSensitive) {
  if (C < 128) return BuiltInPlainWeight(C, CaseSensitive);
  return C > 255 ? C : 0;
}

// The order of collected words: under the collation over the common length, the shorter word
// first when that part is equal.
bool KeywordLess(std::u16string_view A, std::u16string_view B, std::uint32_t LocaleId, TStrCmpOptions Options) {
  const int Common = static_cast<int>(std::min(A.size(), B.size()));
  if (LocaleId == BuiltInLocaleId) {
    // Under the built-in collation the characters before the first place where the words
    // differ are read alike in both and leave no state behind: the words are equal over the
    // common length when they do not differ there, and otherwise the two characters at that
    // place decide when each reads as one value and the values differ (as the collation's
    // step by step reading would decide). A word part ending in a zero character is left to
    // the collation.
    const int P = FirstDifference(A.data(), B.data(), Common);
    if (P == Common) return A.size() < B.size();
    if (A[static_cast<std::size_t>(Common) - 1] != 0 && B[static_cast<std::size_t>(Common) - 1] != 0) {
      const bool CaseSensitive = (Options & scoCaseSensitive) != 0;
      const unsigned VA = PlainValueW(A[static_cast<std::size_t>(P)], CaseSensitive);
      const unsigned VB = PlainValueW(B[static_cast<std::size_t>(P)], CaseSensitive);
      if (VA != 0 && VB != 0 && VA != VB) return VA < VB;
    }
  }
  const int C = CompareLocaleStrW(A.data(), Common, B.data(), Common, Options, LocaleId);
  if (C != 0) return C < 0;
  return A.size() < B.size();
}

// An item a refill keeps until its end, in 12 bytes: its occurrences (a reference entry's
// count, at most 32,767) and the number of its column mask in the refill's list of masks.
struct TKeptItem {
  std::int32_t RecordNo;
  std::int32_t WordId;
  std::uint16_t Count;
  std::uint16_t MaskNo;
};

// Item order: word id, then record number.
bool ItemOrderLess(const TKeptItem& A, const TKeptItem& B) {
  return A.WordId != B.WordId ? A.WordId < B.WordId : A.RecordNo < B.RecordNo;
}

// Puts the items [First, Last) in item order. Items that come in record order (a refill scans
// its records in ascending order) are distributed by the bytes of their word ids, the lowest
// byte first, each pass keeping the order of the one before, through Scratch (kept for the
// next call); any other run is sorted.
void SortItemRun(TKeptItem* First, TKeptItem* Last, std::vector<TKeptItem>& Scratch) {
  const auto N = static_cast<std::size_t>(Last - First);
  if (N < 2) return;
  bool InRecordOrder = true;
  std::int32_t MinId = First->WordId, MaxId = MinId;
  for (std::size_t I = 1; I < N; ++I) {
    InRecordOrder = InRecordOrder && First[I].RecordNo >= First[I - 1].RecordNo;
    MinId = std::min(MinId, First[I].WordId);
    MaxId = std::max(MaxId, First[I].WordId);
  }
  if (!InRecordOrder) {
    std::sort(First, Last, ItemOrderLess);
    return;
  }
  if (Scratch.size() < N) Scratch.resize(N);
  const std::uint32_t Base = static_cast<std::uint32_t>(MinId);
  const std::uint32_t Spread = static_cast<std::uint32_t>(MaxId) - Base;
  TKeptItem* From = First;
  TKeptItem* To = Scratch.data();
  for (int Shift = 0; Shift < 32 && (Spread >> Shift) != 0; Shift += 8) {
    auto Digit = [Base, Shift](const TKeptItem& It) {
      return ((static_cast<std::uint32_t>(It.WordId) - Base) >> Shift) & 0xFFu;
    };
    std::size_t Start[257] = {};
    for (std::size_t I = 0; I < N; ++I) ++Start[Digit(From[I]) + 1];
    for (int D = 1; D <= 256; ++D) Start[D] += Start[D - 1];
    for (std::size_t I = 0; I < N; ++I) To[Start[Digit(From[I])]++] = From[I];
    std::swap(From, To);
  }
  if (From != First) std::copy(From, From + N, First);
}

// Walks runs of items, each in item order (the runs [0, Ends[0]), [Ends[0], Ends[1]), ... of
// Items), in item order: the run of the smallest next item gives it, and keeps giving while its
// next item is not above the others' (without a heap step).
class TItemRunMerge {
 public:
  TItemRunMerge(const std::vector<TKeptItem>& Items, const std::vector<std::size_t>& Ends) : FItems(Items) {
    std::size_t Begin = 0;
    for (const std::size_t End : Ends) {
      if (End > Begin) FHeap.push_back({Begin, End});
      Begin = End;
    }
    std::make_heap(FHeap.begin(), FHeap.end(), Above{&FItems});
  }
  // The next item in item order, nullptr after the last.
  const TKeptItem* Next() {
    if (FCurrent.At < FCurrent.End && (FHeap.empty() || !Above{&FItems}(FCurrent, FHeap.front())))
      return &FItems[FCurrent.At++];
    if (FCurrent.At < FCurrent.End) {
      FHeap.push_back(FCurrent);
      std::push_heap(FHeap.begin(), FHeap.end(), Above{&FItems});
    }
    if (FHeap.empty()) return nullptr;
    std::pop_heap(FHeap.begin(), FHeap.end(), Above{&FItems});
    FCurrent = FHeap.back();
    FHeap.pop_back();
    return &FItems[FCurrent.At++];
  }

 private:
  struct Run {
    std::size_t At = 0, End = 0;
  };
  // The heap keeps the run of the smallest next item on top.
  struct Above {
    const std::vector<TKeptItem>* Items;
    bool operator()(const Run& A, const Run& B) const { return ItemOrderLess((*Items)[B.At], (*Items)[A.At]); }
  };
  const std::vector<TKeptItem>& FItems;
  std::vector<Run> FHeap;
  Run FCurrent;
};

// Counts a change of a word in a record into the word's reference entries (Last: the index of
// its newest entry in Refs, -1 for none): the entry of the same record takes it, else a new
// entry is chained in front.
void ChangeReference(std::vector<TVuvFulltextReference>& Refs, std::int32_t& Last, std::int32_t RecordNo,
                     std::int64_t ColumnMask, std::int16_t ColumnNo, std::int16_t Delta) {
  if (Last >= 0 && Refs[Last].RecordNo == RecordNo) {
    TVuvFulltextReference& E = Refs[Last];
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
  Refs.push_back(E);
  Last = static_cast<std::int32_t>(Refs.size() - 1);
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

std::int32_t TVuvMemoryDictionary::NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterPos,
                                                  String& Word, std::int32_t& Pos) {
  auto It = After.empty() && AfterPos == 0 ? FWords.lower_bound(Key{Prefix, 0})
                                           : FWords.upper_bound(Key{After, AfterPos});
  if (It == FWords.end()) return 0;
  // The prefix followed by U+0000 sorts after every word that begins with the prefix.
  String Bound = Prefix;
  Bound.push_back(u'\0');
  if (!Prefix.empty() && CompareWords(It->first.Word, Bound, FLocaleId, FOptions) >= 0) return 0;
  Word = It->first.Word;
  Pos = It->first.Id;
  return It->first.Id;
}

void IVuvFulltextDictionary::ForEachWithPrefix(const String& Prefix,
                                               const std::function<bool(std::int32_t Id, const String& Word)>& Visit) {
  String After, Found;
  std::int32_t AfterPos = 0, Pos = 0;
  for (std::int32_t Id = NextWithPrefix(Prefix, After, AfterPos, Found, Pos); Id != 0;
       Id = NextWithPrefix(Prefix, After, AfterPos, Found, Pos)) {
    After = Found;
    AfterPos = Pos;
    if (!Visit(Id, Found)) return;
  }
}

// ---- Dictionary table --------------------------------------------------------------------------

TVuvTableDictionary::TVuvTableDictionary(std::unique_ptr<TVuvAccessor> Accessor)
    : FAccessor(std::move(Accessor)), FRelation(FAccessor->Relation()) {
  if (FRelation->ColumnCount() < 1) throw Exception(u"Full-text index needs index on keyword column in dictionary table");
  const TVuvColumnDef* Column = FRelation->GetColumnDef(1);
  FWordIndexNo = FRelation->FindIndex(Column->Name, 1u << tifoNoReverse);
  if (FWordIndexNo < 0 || FWordIndexNo >= kNativeSortNo)
    throw Exception(u"Full-text index needs index on keyword column in dictionary table");
  if (!FRelation->HasAuto()) throw EVuvEngine(engine::errNoRecordIdColumn, FRelation->StdName());
  FWide = Column->ColumnType() == ctWideString;
  if (const auto* T = dynamic_cast<const TVuvStringType*>(Column->DataType)) FMaxLength = T->MaxLength();
  FLocaleId = Column->LocaleId();
  FOptions = Column->StrCmpOptions();
  FRecord.assign(static_cast<std::size_t>(std::max(FRelation->RecordSize(), 1)), 0);
}

TVuvTableDictionary::~TVuvTableDictionary() {
  if (FApplying) EndApply();
}

void TVuvTableDictionary::BeginApply() {
  if (FRelation->WaitWrite() < 0) throw EVuvEngine(kNonCriticalError);
  if (!FRelation->CheckIndexOpen(FWordIndexNo, true)) {
    FRelation->EndWrite();
    throw EVuvEngine(kNonCriticalError);
  }
  FApplying = true;
}

void TVuvTableDictionary::EndApply() {
  if (!FApplying) return;
  FApplying = false;
  FRelation->EndWrite();
}

String TVuvTableDictionary::Truncated(const String& Word) const {
  if (FMaxLength > 0 && static_cast<std::int32_t>(Word.size()) > FMaxLength)
    return Word.substr(0, static_cast<std::size_t>(FMaxLength));
  return Word;
}

void TVuvTableDictionary::SetKeyword(std::uint8_t* Buffer, const String& Word) {
  if (FWide)
    FRelation->SetWideString(Buffer, 1, Truncated(Word), false);
  else
    FRelation->SetAnsiString(Buffer, 1, rtl::stringToAnsi(Truncated(Word)), false);
}

String TVuvTableDictionary::Keyword(const std::uint8_t* Buffer) {
  if (FWide) {
    String W;
    FRelation->GetWideString(Buffer, 1, W);
    return W;
  }
  AnsiString A;
  FRelation->GetAnsiString(Buffer, 1, A);
  return rtl::ansiToString(A);
}

std::int32_t TVuvTableDictionary::Locate(const String& Word) {
  // The B-tree of an empty index answers a search with a failure: nothing can be found there.
  if (FRelation->CheckIndexOpen(FWordIndexNo, true) && FRelation->GetIndexFile(FWordIndexNo)->ItemCount() == 0) return 0;
  std::fill(FRecord.begin(), FRecord.end(), 0);
  SetKeyword(FRecord.data(), Word);
  const std::int32_t No = FRelation->LocateRecord(FRecord.data(), FWordIndexNo);
  if (No < 0) throw EVuvEngine(kNonCriticalError);
  return No;
}

std::int32_t TVuvTableDictionary::Lookup(const String& Word) {
  const std::int32_t No = Locate(Word);
  return No > 0 ? FRelation->ReadRecordId(No) : 0;
}

std::int32_t TVuvTableDictionary::Append(const String& Word) {
  std::int16_t R = FAccessor->Append();
  if (R >= 0) R = FAccessor->SetAsStringW(1, Truncated(Word), false);
  if (R >= 0) R = FAccessor->Post();
  if (R < 0) {
    FAccessor->Cancel();
    return R;
  }
  std::int32_t Id = 0;
  R = FAccessor->GetRecordId(Id);
  if (R < 0) return R;
  return Id > 0 ? Id : -kNonCriticalError;
}

std::int32_t TVuvTableDictionary::NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterPos,
                                                 String& Word, std::int32_t& Pos) {
  // The search resumes after the previous hit: at (After, its record number + 1).
  std::int32_t Found = 0;
  WalkWithPrefix(Prefix, After.empty() && AfterPos == 0 ? Prefix : After, AfterPos > 0 ? AfterPos + 1 : 1,
                 [&](std::int32_t Id, const String& W, std::int32_t No) {
                   Word = W;
                   Pos = No;
                   Found = Id;
                   return false;
                 });
  return Found;
}

void TVuvTableDictionary::ForEachWithPrefix(const String& Prefix,
                                            const std::function<bool(std::int32_t Id, const String& Word)>& Visit) {
  WalkWithPrefix(Prefix, Prefix, 1,
                 [&](std::int32_t Id, const String& W, std::int32_t) { return Id != 0 && Visit(Id, W); });
}

void TVuvTableDictionary::WalkWithPrefix(
    const String& Prefix, const String& Start, std::int32_t StartPos,
    const std::function<bool(std::int32_t Id, const String& Word, std::int32_t Pos)>& Visit) {
  const bool Locked = !FApplying;
  if (Locked && FRelation->WaitRead() < 0) throw EVuvEngine(kNonCriticalError);
  struct ReadLock {
    TVuvRelation* Relation;
    bool Held;
    ~ReadLock() {
      if (Held) Relation->EndRead();
    }
  } Guard{FRelation, Locked};
  FRelation->CheckIndexOpen(FWordIndexNo);
  TVuvIndexFile* File = FRelation->GetIndexFile(FWordIndexNo);
  std::fill(FRecord.begin(), FRecord.end(), 0);
  SetKeyword(FRecord.data(), Start);
  auto Key = File->CreateLongIndexInfo();
  if (FRelation->CalcIndexInfo(FRecord.data(), File->IndexDef(), StartPos, Key.get()) < 0)
    throw EVuvEngine(kNonCriticalError);
  String Bound = Truncated(Prefix);
  Bound.push_back(u'\0');
  auto Own = File->CreateLongIndexInfo();
  for (std::int16_t R = File->Suche_Index(Key.get()); R == 0; R = File->Naechster_Index(Key.get())) {
    const std::int32_t No = Key->DateiVerweis;
    if (FRelation->ReadRecord(No, FRecord.data()) != 0) throw EVuvEngine(kNonCriticalError);
    // A step to the next item goes where a new search behind this record's word would: a
    // record whose word is not the item's (a damaged record or index) would send a search
    // back to this item for ever.
    bool Unique = true;
    if (FRelation->CalcIndexInfo(FRecord.data(), File->IndexDef(), No, Own.get()) < 0 ||
        FRelation->IndexLess(Own.get(), Key.get(), File->IndexDef(), 0, Unique) ||
        FRelation->IndexLess(Key.get(), Own.get(), File->IndexDef(), 0, Unique))
      throw EVuvEngine(engine::errIndexCorrupt, {File->Name()});
    const String W = Keyword(FRecord.data());
    if (!Prefix.empty() && CompareWords(W, Bound, FLocaleId, FOptions) >= 0) return;
    std::int32_t Id = 0;
    FRelation->GetRecordId(FRecord.data(), Id);
    if (!Visit(Id, W, No)) return;
  }
}

std::int16_t TVuvTableDictionary::Clear() {
  const std::int32_t R = FRelation->ClearDat();
  return R < 0 ? static_cast<std::int16_t>(R) : std::int16_t{0};
}

// ---- Keyword buffer --------------------------------------------------------------------------

TKeywordBuffer::TKeywordBuffer(std::uint32_t LocaleId, TStrCmpOptions Options) : FKeywords(Less{LocaleId, Options}) {
  FReferenceList.reserve(1000);
}

bool TKeywordBuffer::Less::operator()(const String& A, const String& B) const {
  return KeywordLess(A, B, LocaleId, Options);
}

void TKeywordBuffer::SetCollation(std::uint32_t LocaleId, TStrCmpOptions Options) {
  FKeywords = std::map<String, std::int32_t, Less>(Less{LocaleId, Options});
  FSeen.clear();
  FReferenceList.clear();
}

void TKeywordBuffer::Clear() {
  FKeywords.clear();
  FSeen.clear();
  FReferenceList.clear();
}

void TKeywordBuffer::ForEachWord(
    const std::function<void(const String& Word, std::int32_t LastReference)>& Visit) const {
  for (const auto& [Word, Last] : FKeywords) Visit(Word, Last);
}

void TKeywordBuffer::ChangeWordFrequencyW(const String& Word, std::int32_t RecordNo, std::int64_t ColumnMask,
                                          std::int16_t ColumnNo, std::int16_t Delta) {
  std::int32_t* LastOfWord = nullptr;
  if (const auto Seen = FSeen.find(Word); Seen != FSeen.end()) {
    LastOfWord = Seen->second;
  } else {
    // Spellings the collation counts as one word share the entry.
    LastOfWord = &FKeywords.try_emplace(Word, -1).first->second;
    FSeen.emplace(Word, LastOfWord);
  }
  ChangeReference(FReferenceList, *LastOfWord, RecordNo, ColumnMask, ColumnNo, Delta);
}

// ---- Index -----------------------------------------------------------------------------------

namespace {

// Items are ordered by word id, then by record number (signed comparisons).
bool ItemLess(const void* X, const void* Y, const void*, const void*, bool&) {
  const auto* A = static_cast<const std::uint8_t*>(X);
  const auto* B = static_cast<const std::uint8_t*>(Y);
  const std::int32_t WA = ZazMemory::ReadInt32(A, 4), WB = ZazMemory::ReadInt32(B, 4);
  if (WA != WB) return WA < WB;
  return ZazMemory::ReadInt32(A, 0) < ZazMemory::ReadInt32(B, 0);
}

// Runs a step on the index's file: engine errors pass, any other exception (the page cache's)
// becomes the engine error Code naming the file.
template <typename Step>
auto EngineErrorsOnly(const String& FileName, engine::ErrorCode Code, Step&& S) -> decltype(S()) {
  try {
    return S();
  } catch (const EVuvEngine&) {
    throw;
  } catch (const Exception&) {
    throw EVuvEngine(Code, {FileName});
  }
}

// The tree of a full-text index file. The B-tree raises plain exceptions from its walks and
// page-cache exceptions from its pages; out of here only engine errors go, naming the file: 91
// for reading, 90 for writing. A step to the next (or previous) item that does not move on in
// item order finds a damaged node: error 95, so that no walk can turn back and run forever.
class TFulltextTree : public TVuvBTree {
 public:
  TFulltextTree(TVuvClientStorage* Storage, std::uint16_t AVersion, const String& FileName)
      : TVuvBTree(Storage, AVersion, 6, &ItemLess), FFileName(FileName) {}

  std::int16_t FindFirst(void* Item, std::int32_t MaxSize) override {
    return guard(engine::errReadIndex, [&] { return TVuvBTree::FindFirst(Item, MaxSize); });
  }
  std::int16_t FindLast(void* Item, std::int32_t MaxSize) override {
    return guard(engine::errReadIndex, [&] { return TVuvBTree::FindLast(Item, MaxSize); });
  }
  std::int16_t FindNext(const void* Item, void* SuccItem, std::int32_t SuccSize) override {
    const std::int16_t r = guard(engine::errReadIndex, [&] { return TVuvBTree::FindNext(Item, SuccItem, SuccSize); });
    bool equal = false;
    if (r == 0 && !ItemLess(Item, SuccItem, nullptr, nullptr, equal)) corrupt();
    return r;
  }
  std::int16_t FindPrev(const void* Item, void* PrevItem, std::int32_t PrevSize) override {
    const std::int16_t r = guard(engine::errReadIndex, [&] { return TVuvBTree::FindPrev(Item, PrevItem, PrevSize); });
    bool equal = false;
    if (r == 0 && !ItemLess(PrevItem, Item, nullptr, nullptr, equal)) corrupt();
    return r;
  }
  std::int16_t Find(const void* Item, void* FoundItem, std::int32_t FoundSize) override {
    const std::int16_t r = guard(engine::errReadIndex, [&] { return TVuvBTree::Find(Item, FoundItem, FoundSize); });
    bool equal = false;
    // The item found is the first at or after the one searched for.
    if (r == 0 && ItemLess(FoundItem, Item, nullptr, nullptr, equal)) corrupt();
    return r;
  }
  void Insert(const void* Item, std::int32_t ItemSize) override {
    guard(engine::errWriteIndex, [&] {
      TVuvBTree::Insert(Item, ItemSize);
      return 0;
    });
  }
  bool Delete(const void* Item) override {
    return guard(engine::errWriteIndex, [&] { return TVuvBTree::Delete(Item); });
  }
  void Clear() override {
    guard(engine::errWriteIndex, [&] {
      TVuvBTree::Clear();
      return 0;
    });
  }
  void Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) override {
    guard(engine::errReadIndex, [&] {
      TVuvBTree::Check(AItemCount, WrongSortCount);
      return 0;
    });
  }
  void Preload() override {
    guard(engine::errReadIndex, [&] {
      TVuvBTree::Preload();
      return 0;
    });
  }

 private:
  template <typename Step>
  auto guard(engine::ErrorCode Code, Step&& S) -> decltype(S()) {
    return EngineErrorsOnly(FFileName, Code, std::forward<Step>(S));
  }
  [[noreturn]] void corrupt() { throw EVuvEngine(engine::errIndexCorrupt, {FFileName}); }

  String FFileName;
};

}  // namespace

// The words of a refill that keeps its items. Every spelling met is sorted into its word (the
// spellings the collation counts as one) once per refill, not once per apply; an apply takes
// the words met since the last one. A word stands in an apply for its first spelling met since
// the last one, and finds its id as that spelling did in an earlier apply of the refill, else
// through the dictionary, in keyword order.
struct TVuvFulltextIndex::TRefillWords {
  // A spelling: its characters in Characters, and the id an earlier apply of the refill found for it
  // (0 when none).
  struct Spelling {
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
    std::int32_t Id = 0;
  };
  // A place of the spellings' open-addressed hash table: the spelling's hash, length and
  // characters (to compare without another look-up) and its word.
  struct Slot {
    std::uint32_t Hash = 0;
    std::uint32_t Length = 0;
    std::uint32_t Offset = 0;
    std::int32_t Spelling = -1;
    std::int32_t Word = -1;
  };
  struct Word {
    // The apply this word was last met in; Last, First (a spelling) and Id are that apply's
    // (Id 0: the word is left out).
    std::uint32_t Apply = 0;
    std::int32_t Last = -1;
    std::int32_t First = -1;
    std::int32_t Id = 0;
  };
  // Spellings by their characters in the order of collected words.
  struct Less {
    const TRefillWords* Words;
    bool operator()(std::int32_t A, std::int32_t B) const {
      return KeywordLess(Words->Text(A), Words->Text(B), Words->LocaleId, Words->Options);
    }
  };

  TRefillWords(std::uint32_t Locale, TStrCmpOptions CompareOptions)
      : LocaleId(Locale), Options(CompareOptions), Keyed(true), WordOf(Less{this}), Slots(4096) {}
  TRefillWords(const TRefillWords&) = delete;
  TRefillWords& operator=(const TRefillWords&) = delete;

  std::u16string_view Text(std::int32_t S) const {
    const Spelling& P = Spellings[static_cast<std::size_t>(S)];
    return std::u16string_view(Characters.data() + P.Offset, P.Length);
  }
  void NextApply() {
    Met.clear();
    References.clear();
    WordOfReference.clear();
    ++Apply;
  }
  void ForgetIds() {
    for (Spelling& S : Spellings) S.Id = 0;
  }
  // One occurrence (Delta) of the word Text in column ColumnNo (bit ColumnMask) of RecordNo.
  void Collect(std::u16string_view Text, std::int32_t RecordNo, std::int64_t ColumnMask, std::int16_t ColumnNo,
               std::int16_t Delta) {
    const std::uint32_t Hash = HashOf(Text);
    Slot* P = &Find(Text, Hash);
    if (P->Spelling < 0) P = &Add(Text, Hash);
    const std::int32_t WordNo = P->Word;
    Word& W = Words[static_cast<std::size_t>(WordNo)];
    if (W.Apply != Apply) {
      W.Apply = Apply;
      W.Last = -1;
      W.First = P->Spelling;
      Met.push_back(WordNo);
    }
    ChangeReference(References, W.Last, RecordNo, ColumnMask, ColumnNo, Delta);
    if (References.size() > WordOfReference.size()) WordOfReference.push_back(WordNo);
  }
  // A hash of the characters, four at a time (the tables live in memory only).
  static std::uint32_t HashOf(std::u16string_view W) {
    constexpr std::uint64_t kMul = 0xFF51AFD7ED558CCDull;
    std::uint64_t H = 0x9E3779B97F4A7C15ull ^ W.size();
    const char16_t* P = W.data();
    std::size_t N = W.size();
    for (; N >= 4; P += 4, N -= 4) {
      std::uint64_t V;
      std::memcpy(&V, P, 8);
      H = (H ^ V) * kMul;
      H ^= H >> 32;
    }
    if (N > 0) {
      std::uint64_t V = 0;
      std::memcpy(&V, P, N * 2);
      H = (H ^ V) * kMul;
      H ^= H >> 32;
    }
    H *= 0xC4CEB9FE1A85EC53ull;
    H ^= H >> 29;
    return static_cast<std::uint32_t>(H ^ (H >> 32));
  }
  // The place of Word: its spelling's, or the empty place where it goes.
  Slot& Find(std::u16string_view W, std::uint32_t Hash) {
    const std::size_t Mask = Slots.size() - 1;
    for (std::size_t I = Hash & Mask;; I = (I + 1) & Mask) {
      Slot& P = Slots[I];
      if (P.Spelling < 0) return P;
      if (P.Hash == Hash && P.Length == W.size() &&
          std::char_traits<char16_t>::compare(Characters.data() + P.Offset, W.data(), W.size()) == 0)
        return P;
    }
  }
  // The word of a spelling met for the first time in this refill (the collation's: spellings
  // it counts as one share it).
  Slot& Add(std::u16string_view W, std::uint32_t Hash) {
    if ((Spellings.size() + 1) * 2 > Slots.size()) Grow();
    Slot& P = Find(W, Hash);
    const auto S = static_cast<std::int32_t>(Spellings.size());
    Spellings.push_back({static_cast<std::uint32_t>(Characters.size()), static_cast<std::uint32_t>(W.size()), 0});
    Characters.append(W);
    P = {Hash, static_cast<std::uint32_t>(W.size()), Spellings.back().Offset, S, WordOfSpelling(S)};
    return P;
  }
  // The word of the new spelling S: found by its collation key (with its length: words of
  // one key but different lengths are different words) while the collation gives keys,
  // else by the comparison.
  std::int32_t WordOfSpelling(std::int32_t S) {
    const std::u16string_view W = Text(S);
    const auto Count = static_cast<std::int32_t>(Words.size());
    if (Keyed && CollationEqualityKeyW(W.data(), static_cast<int>(W.size()), Options, LocaleId, Key)) {
      Key.push_back(static_cast<char16_t>(W.size() & 0xFFFF));
      Key.push_back(static_cast<char16_t>(W.size() >> 16));
      const std::int32_t Found = WordOfKey(Key, Count);
      if (Found == Count) NewWord(S);
      return Found;
    }
    if (Keyed) {
      // A spelling without a key: from now on every spelling is sorted in by the comparison,
      // the words met so far by their first spellings.
      Keyed = false;
      for (std::int32_t I = 0; I < Count; ++I) WordOf.emplace(FirstSpelling[static_cast<std::size_t>(I)], I);
      KeySlots.clear();
      KeyCharacters.clear();
      KeyCount = 0;
    }
    const auto [At, New] = WordOf.try_emplace(S, Count);
    if (New) NewWord(S);
    return At->second;
  }
  // The word of collation key K, or Count (the next word), entered for K when K is new.
  std::int32_t WordOfKey(std::u16string_view K, std::int32_t Count) {
    if ((KeyCount + 1) * 2 > KeySlots.size()) GrowKeys();
    const std::uint32_t Hash = HashOf(K);
    const std::size_t Mask = KeySlots.size() - 1;
    for (std::size_t I = Hash & Mask;; I = (I + 1) & Mask) {
      KeySlot& P = KeySlots[I];
      if (P.Word < 0) {
        P = {Hash, static_cast<std::uint32_t>(KeyCharacters.size()), static_cast<std::uint32_t>(K.size()), Count};
        KeyCharacters.append(K);
        ++KeyCount;
        return Count;
      }
      if (P.Hash == Hash && P.Length == K.size() &&
          std::char_traits<char16_t>::compare(KeyCharacters.data() + P.Offset, K.data(), K.size()) == 0)
        return P.Word;
    }
  }
  void GrowKeys() {
    Regrow(KeySlots, 4096, [](const KeySlot& P) { return P.Word >= 0; });
  }
  void NewWord(std::int32_t S) {
    Words.emplace_back();
    FirstSpelling.push_back(S);
  }
  void Grow() {
    Regrow(Slots, 0, [](const Slot& P) { return P.Spelling >= 0; });
  }
  // Doubles an open-addressed table (to at least MinSize slots, a power of two) and puts each
  // slot in use into its new place by its hash.
  template <typename SlotType, typename InUse>
  static void Regrow(std::vector<SlotType>& Table, std::size_t MinSize, InUse Used) {
    std::vector<SlotType> Old(std::max<std::size_t>(Table.size() * 2, MinSize));
    Old.swap(Table);
    const std::size_t Mask = Table.size() - 1;
    for (const SlotType& P : Old) {
      if (!Used(P)) continue;
      std::size_t I = P.Hash & Mask;
      while (Used(Table[I])) I = (I + 1) & Mask;
      Table[I] = P;
    }
  }

  std::uint32_t LocaleId;
  TStrCmpOptions Options;
  std::u16string Characters;
  std::vector<Spelling> Spellings;
  // Whether the words are found by their collation keys (WordOfKey) or by the comparison
  // (WordOf, by the first spelling met of each).
  bool Keyed;
  // The words by collation key: an open-addressed table of the keys (their characters in
  // KeyCharacters) and the word of each.
  struct KeySlot {
    std::uint32_t Hash = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
    std::int32_t Word = -1;
  };
  std::vector<KeySlot> KeySlots;
  std::size_t KeyCount = 0;
  std::u16string KeyCharacters;
  std::u16string Key;
  std::map<std::int32_t, std::int32_t, Less> WordOf;
  // The first spelling met of each word.
  std::vector<std::int32_t> FirstSpelling;
  std::vector<Slot> Slots;
  std::vector<Word> Words;
  // The words met since the last apply, in the order they were first met.
  std::vector<std::int32_t> Met;
  std::vector<TVuvFulltextReference> References;
  // The word of each reference entry: the items are made in one pass over the entries.
  std::vector<std::int32_t> WordOfReference;
  std::uint32_t Apply = 1;
  // The kept items: runs in item order, one per apply (the end of each), the scratch space
  // their ordering reuses, and the column masks they refer to.
  std::vector<TKeptItem> Kept;
  std::vector<std::size_t> RunEnds;
  std::vector<TKeptItem> Scratch;
  std::vector<std::uint64_t> Masks;
  std::unordered_map<std::uint64_t, std::uint16_t> MaskNos;
  // The number of Mask in Masks (entered when new); false when the list is full.
  bool MaskNoOf(std::uint64_t Mask, std::uint16_t& No) {
    if (!Masks.empty() && Masks[LastMaskNo] == Mask) {
      No = LastMaskNo;
      return true;
    }
    if (const auto It = MaskNos.find(Mask); It != MaskNos.end()) {
      No = It->second;
    } else {
      if (Masks.size() > 0xFFFF) return false;
      No = static_cast<std::uint16_t>(Masks.size());
      Masks.push_back(Mask);
      MaskNos.emplace(Mask, No);
    }
    LastMaskNo = No;
    return true;
  }
  void ForgetKept() {
    Kept.clear();
    RunEnds.clear();
    Masks.clear();
    MaskNos.clear();
    LastMaskNo = 0;
  }
  // Takes over the kept items of Other (the words of a refill whose dictionary changed).
  void TakeKept(TRefillWords& Other) {
    Kept.swap(Other.Kept);
    RunEnds.swap(Other.RunEnds);
    Masks.swap(Other.Masks);
    MaskNos.swap(Other.MaskNos);
    LastMaskNo = Other.LastMaskNo;
    Wide = Other.Wide;
  }
  std::uint16_t LastMaskNo = 0;
  // Whether the items are kept whole (in the index's list) for want of mask numbers.
  bool Wide = false;
};

TVuvFulltextIndex::TVuvFulltextIndex(const String& Name, std::unique_ptr<TVuvClientStorage> Storage,
                                     std::int16_t TableLevel)
    : FName(Name),
      FTableLevel(TableLevel),
      FStorage(std::move(Storage)),
      FLayout(FulltextItemLayout(TableLevel, 0)),
      FSeparators(DefaultFulltextSeparators(TableLevel)),
      FKeywordBuffer(BuiltInLocaleId, 0) {}

TVuvFulltextIndex::TVuvFulltextIndex(const String& Name, std::int16_t TableLevel)
    : TVuvFulltextIndex(Name, nullptr, TableLevel) {}

TVuvFulltextIndex::~TVuvFulltextIndex() {
  try {
    Close();
  } catch (...) {
    // Nothing may leave a destructor; the storage closes with its own.
  }
}

void TVuvFulltextIndex::SetDictionary(IVuvFulltextDictionary* Dictionary) {
  FDictionary = Dictionary;
  FWideDictionary = true;
  FKeywordBuffer.SetCollation(Dictionary->LocaleId(), Dictionary->CompareOptions());
  if (FRefillWords) {
    auto Words = std::make_unique<TRefillWords>(Dictionary->LocaleId(), Dictionary->CompareOptions());
    Words->TakeKept(*FRefillWords);
    FRefillWords = std::move(Words);
  }
}

void TVuvFulltextIndex::SetDictionaryAccessor(std::unique_ptr<TVuvAccessor> Accessor) {
  auto Table = std::make_unique<TVuvTableDictionary>(std::move(Accessor));
  SetDictionary(Table.get());
  FWideDictionary = Table->Wide();
  FTableDictionary = std::move(Table);
}

// ---- The file --------------------------------------------------------------------------------

std::unique_ptr<TVuvBTree> TVuvFulltextIndex::MakeTree() {
  auto T = std::make_unique<TFulltextTree>(FStorage.get(), TreeVersion(), FFileName);
  T->SetItemSize(static_cast<std::uint16_t>(FLayout.ItemSize()));
  return T;
}

TVuvBTree& TVuvFulltextIndex::Tree() {
  if (!FIsOpen || !FTree) throw EVuvEngine(engine::errReadIndex, {FFileName});
  return *FTree;
}

void TVuvFulltextIndex::CheckTreeError() {
  if (FTree && FTree->TreeError() != 0) throw EVuvEngine(engine::errReadIndex, {FFileName});
}

void TVuvFulltextIndex::WriteHeader() {
  std::vector<std::uint8_t> B;
  auto Put16 = [&B](std::int32_t V) {
    B.push_back(static_cast<std::uint8_t>(V & 0xFF));
    B.push_back(static_cast<std::uint8_t>((V >> 8) & 0xFF));
  };
  Put16(ColumnCount());
  for (std::int16_t C : FColumns) Put16(C);
  if (FTableLevel >= 6) {
    Put16(static_cast<std::int32_t>(FSeparators.size()));
    for (char16_t C : FSeparators) Put16(C);
  }
  const AnsiString Dict = rtl::stringToAnsi(FDictionaryName);
  Put16(static_cast<std::int32_t>(Dict.size()));
  B.insert(B.end(), Dict.begin(), Dict.end());
  Put16(FAutoInsert ? 1 : 0);
  const std::int32_t At = 6 + FTree->HeaderSize();
  if (At + static_cast<std::int32_t>(B.size()) > FStorage->PageSize())
    throw EVuvEngine(engine::errWriteFile, {FFileName});
  FTree->WriteUserData(0, B.data(), static_cast<std::int32_t>(B.size()));
}

void TVuvFulltextIndex::ReadHeader() {
  const std::int32_t At = 6 + FTree->HeaderSize();
  const std::int32_t Avail = FStorage->PageSize() - At;
  if (Avail < 2) throw EVuvEngine(engine::errReadFile, {FFileName});
  std::vector<std::uint8_t> B(static_cast<std::size_t>(Avail));
  FTree->ReadUserData(0, B.data(), Avail);
  std::int32_t Pos = 0;
  auto Get16 = [&]() -> std::int32_t {
    if (Pos + 2 > Avail) throw EVuvEngine(engine::errReadFile, {FFileName});
    const std::int32_t V = static_cast<std::uint16_t>(ZazMemory::ReadInt16(B.data(), Pos));
    Pos += 2;
    return V;
  };
  const std::int32_t N = Get16();
  if (N > 64) throw EVuvEngine(engine::errReadFile, {FFileName});
  TVuvColumnNoList Columns;
  for (std::int32_t I = 0; I < N; ++I) Columns.push_back(static_cast<std::int16_t>(Get16()));
  SetColumns(Columns);
  if (FTableLevel >= 6) {
    const std::int32_t K = Get16();
    String Seps;
    for (std::int32_t I = 0; I < K; ++I) Seps.push_back(static_cast<char16_t>(Get16()));
    // The control separators always lead the set: a list without them (an empty one too) is
    // no list this index could have written.
    const String Controls = ControlSeparators();
    if (Seps.compare(0, Controls.size(), Controls) != 0) throw EVuvEngine(engine::errReadFile, {FFileName});
    FSeparators = Seps;
  } else {
    FSeparators = DefaultFulltextSeparators(FTableLevel);
  }
  FSeparatorBits.clear();
  const std::int32_t M = Get16();
  if (Pos + M > Avail) throw EVuvEngine(engine::errReadFile, {FFileName});
  FDictionaryName = rtl::ansiToString(AnsiString(reinterpret_cast<const char*>(B.data()) + Pos, static_cast<std::size_t>(M)));
  Pos += M;
  FAutoInsert = (Get16() & 1) != 0;
  // The items must have the size the columns give them.
  std::uint8_t KeySize[2];
  FPageSite->CopyTo(6 + 4, KeySize, 0, 2);
  if (ZazMemory::ReadInt16(KeySize, 0) != FLayout.ItemSize()) throw EVuvEngine(engine::errReadFile, {FFileName});
}

void TVuvFulltextIndex::ReleaseFile() {
  FIsOpen = false;
  if (FTree) {
    FTree->Close();
    FTree.reset();
  }
  if (FPageSite) {
    FPageSite->UnloadPage();
    FPageSite.reset();
  }
  if (FStorage && FStorage->IsOpen()) FStorage->Close();
}

void TVuvFulltextIndex::NewFile() {
  if (!FStorage) throw EVuvEngine(engine::errWriteFile, {FFileName});
  ReleaseFile();
  try {
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(kPageSize);
    FStorage->NewStorage();
    FPageSite = FStorage->CreatePageSite();
    FPageSite->InitPage(0);
    FPageSite->WriteInt32(0, static_cast<std::int32_t>(kMagic));
    FPageSite->WriteInt16(4, FTableLevel);
    FLayout = FulltextItemLayout(FTableLevel, ColumnCount());
    FTree = MakeTree();
    FTree->New(kPageSize, nullptr);
    if (FTree->TreeError() != 0) throw EVuvEngine(engine::errWriteFile, {FFileName});
    WriteHeader();
    BuildColumnMap();
    FTree->Flush();
    if (FTree->TreeError() != 0) throw EVuvEngine(engine::errWriteFile, {FFileName});
    FIsOpen = true;
  } catch (const EVuvEngine&) {
    UndoNewFile();
    throw;
  } catch (const Exception&) {
    UndoNewFile();
    throw EVuvEngine(engine::errWriteFile, {FFileName});
  }
}

void TVuvFulltextIndex::UndoNewFile() {
  // The creation failed already and reports that; the file is let go even when its undo
  // fails.
  try {
    if (FStorage->IsOpen()) FStorage->Undo();
  } catch (...) {
  }
  try {
    ReleaseFile();
  } catch (...) {
  }
}

void TVuvFulltextIndex::Open() {
  ReleaseFile();
  try {
    if (!FStorage) throw EVuvEngine(engine::errReadFile, {FFileName});
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(kPageSize);
    FStorage->Open(FReadOnly, FExclusive);
    FPageSite = FStorage->CreatePageSite();
    FPageSite->LoadPage(0);
    // The magic is not checked: files of every level carry the same one.
    FTableLevel = FPageSite->ReadInt16(4);
    if (FTableLevel < 1 || FTableLevel > 6) throw EVuvEngine(engine::errReadFile, {FFileName});
    FLayout = FulltextItemLayout(FTableLevel, 0);
    FTree = std::make_unique<TFulltextTree>(FStorage.get(), TreeVersion(), FFileName);
    FTree->Open(nullptr);
    if (FTree->TreeError() != 0) throw EVuvEngine(engine::errReadFile, {FFileName});
    FPageSite->LoadPage(0);
    ReadHeader();
    BuildColumnMap();
    FWideDictionary = false;
    if (FTableDictionary) FWideDictionary = FTableDictionary->Wide();
    FIsOpen = true;
  } catch (const Exception&) {
    try {
      ReleaseFile();
    } catch (...) {
    }
    throw EVuvEngine(engine::errInconsistentIndexDefinition, {FFileName});
  }
}

void TVuvFulltextIndex::Close() {
  if (!FTree && !FPageSite && !(FStorage && FStorage->IsOpen())) {
    FIsOpen = false;
    return;
  }
  EngineErrorsOnly(FFileName, engine::errCloseFile, [this] {
    ReleaseFile();
    return 0;
  });
}

void TVuvFulltextIndex::Flush() {
  if (!FIsOpen || FReadOnly || !FTree || !FPageSite) return;
  EngineErrorsOnly(FFileName, engine::errWriteFile, [this] {
    FPageSite->LoadPage(0);
    WriteHeader();
    FTree->Flush();
    return 0;
  });
  if (FTree->TreeError() != 0) throw EVuvEngine(engine::errWriteFile, {FFileName});
}

void TVuvFulltextIndex::Preload() { Tree().Preload(); }
void TVuvFulltextIndex::Undo() {
  if (FTree) EngineErrorsOnly(FFileName, engine::errWriteFile, [this] {
      FTree->Undo();
      return 0;
    });
}
void TVuvFulltextIndex::Update() {
  EngineErrorsOnly(FFileName, engine::errReadFile, [this] {
    if (FPageSite) FPageSite->UnloadPage();
    if (FTree) FTree->Update();
    return 0;
  });
}
void TVuvFulltextIndex::UpdateDir() {
  if (FTree) EngineErrorsOnly(FFileName, engine::errWriteFile, [this] {
      FTree->UpdateDir();
      return 0;
    });
}
void TVuvFulltextIndex::Clear() {
  FRefillIds.clear();
  if (FRefillWords) FRefillWords->ForgetIds();
  Tree().Clear();
}

std::int16_t TVuvFulltextIndex::ClearDictionary() {
  FRefillIds.clear();
  if (FRefillWords) FRefillWords->ForgetIds();
  return FDictionary ? FDictionary->Clear() : std::int16_t{0};
}

void TVuvFulltextIndex::CheckTree(std::int32_t& ItemCount, std::int32_t& WrongSortCount) {
  Tree().Check(ItemCount, WrongSortCount);
}

void TVuvFulltextIndex::BuildColumnMap() {
  std::int16_t Highest = 0;
  for (std::int16_t C : FColumns) Highest = std::max(Highest, C);
  FColumnMap.assign(static_cast<std::size_t>(std::max<std::int16_t>(Highest, 0)), 0);
  for (std::size_t J = 0; J < FColumns.size(); ++J)
    if (FColumns[J] >= 1) FColumnMap[FColumns[J] - 1] = std::int64_t{1} << J;
}

void TVuvFulltextIndex::SetColumns(const TVuvColumnNoList& Columns) {
  if (Columns.size() > 64) throw EVuvEngine(engine::errFeatureNotSupportedByLevel, {FName, String(u"Full-text > 64 columns")});
  FColumns = Columns;
  FLayout = FulltextItemLayout(FTableLevel, ColumnCount());
  BuildColumnMap();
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
  FSeparatorBits.clear();
}

void TVuvFulltextIndex::CollectText(const TVuvBlobData& Entry, std::int32_t RecordNo, std::int16_t Delta) {
  const std::int16_t Column = static_cast<std::int16_t>(Entry.FieldNo);
  if (!IncludesColumn(Column)) return;
  const std::int64_t Bit = FColumnMap[Column - 1];
  const std::uint32_t Locale = FDictionary ? FDictionary->LocaleId() : BuiltInLocaleId;
  // Every change of the separators empties the bits: they are made again for the new set.
  if (FSeparatorBits.empty()) {
    // One bit per UTF-16 code unit, so that splitting tests a character in constant time.
    FSeparatorBits.assign(65536 / 64, 0);
    for (char16_t C : FSeparators) FSeparatorBits[C >> 6] |= std::uint64_t{1} << (C & 63);
    FSeparatorBitsOf = FSeparators;
  }
  auto IsSeparator = [this](char16_t C) { return (FSeparatorBits[C >> 6] >> (C & 63)) & 1; };
  const bool Refill = FKeepRefill && FRefillWords;
  String Word;
  auto Count = [&](const String& Text) {
    const std::size_t N = Text.size();
    std::size_t Pos = 0;
    while (Pos < N) {
      while (Pos < N && IsSeparator(Text[Pos])) ++Pos;
      if (Pos >= N) break;
      std::size_t End = Pos;
      while (End < N && !IsSeparator(Text[End])) ++End;
      if (Refill && Locale == BuiltInLocaleId) {
        // The word as it stands in the text: nothing to expand, so nothing is copied.
        FRefillWords->Collect(std::u16string_view(Text).substr(Pos, End - Pos), RecordNo, Bit, Column, Delta);
        Pos = End + 1;
        continue;
      }
      Word.assign(Text, Pos, End - Pos);
      if (Locale != BuiltInLocaleId) Word = ExpandLigaturesW(Word.data(), static_cast<int>(Word.size()), Locale);
      if (Refill)
        CollectRefillWord(Word, RecordNo, Bit, Column, Delta);
      else
        FKeywordBuffer.ChangeWordFrequencyW(Word, RecordNo, Bit, Column, Delta);
      Pos = End + 1;
    }
  };
  if (!Entry.AnsiData.empty()) Count(rtl::ansiToString(Entry.AnsiData));
  if (!Entry.WideData.empty()) Count(Entry.WideData);
}

void TVuvFulltextIndex::CollectRefillWord(const String& Word, std::int32_t RecordNo, std::int64_t ColumnMask,
                                          std::int16_t ColumnNo, std::int16_t Delta) {
  FRefillWords->Collect(Word, RecordNo, ColumnMask, ColumnNo, Delta);
}

void TVuvFulltextIndex::StartScan() {
  FKeywordBuffer.Reset();
  if (FRefillWords) FRefillWords->NextApply();
}

std::int32_t TVuvFulltextIndex::GetCurrentWordCount() const {
  if (FKeepRefill && FRefillWords) return static_cast<std::int32_t>(FRefillWords->Met.size());
  return FKeywordBuffer.NodeCount();
}

void TVuvFulltextIndex::InsertStrings(const TVuvBlobDataList& Strings, std::int32_t RecordNo) {
  if (FKeepRefill) ++FRefillRecordsSeen;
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

std::int16_t TVuvFulltextIndex::ApplyScan(bool NewItemsOnly) {
  std::int16_t Result = 0;
  if (GetCurrentWordCount() == 0) return 0;
  if (!FDictionary) {
    StartScan();
    throw EVuvEngine(kNonCriticalError);
  }
  TVuvBTree& T = Tree();
  try {
    FDictionary->BeginApply();
  } catch (...) {
    StartScan();
    throw;
  }
  struct ApplyEnd {
    IVuvFulltextDictionary* Dictionary;
    TVuvFulltextIndex& Index;
    ~ApplyEnd() {
      Dictionary->EndApply();
      Index.StartScan();
    }
  } End{FDictionary, *this};
  if (FKeepRefill && FRefillWords) return ApplyRefillWords(Result);
  const auto& Refs = FKeywordBuffer.References();
  const std::size_t Size = static_cast<std::size_t>(FLayout.ItemSize());
  std::vector<std::uint8_t> Probe(Size), Found(Size), Packed(Size);
  if (NewItemsOnly) return ApplyNewItems(Result);
  FRefillIds.clear();
  FKeywordBuffer.ForEachWord([&](const String& Word, std::int32_t Last) {
    std::int32_t Id = FDictionary->Lookup(Word);
    if (Id == 0) {
      if (!FAutoInsert) return;  // not indexed
      Id = FDictionary->Append(Word);
      if (Id <= 0) {
        // The word could not be added: its occurrences are left out rather than written
        // under an id that is not its own.
        if (Result == 0) Result = static_cast<std::int16_t>(Id < 0 ? Id : -kNonCriticalError);
        return;
      }
    }
    for (std::int32_t R = Last; R >= 0; R = Refs[R].PrevIndex) {
      const TVuvFulltextReference& E = Refs[R];
      if (E.ChangedMask == 0) continue;
      std::fill(Probe.begin(), Probe.end(), 0);
      ZazMemory::WriteInt32(Probe.data(), 0, E.RecordNo);
      ZazMemory::WriteInt32(Probe.data(), 4, Id);
      std::int32_t OldCount = 0;
      std::uint64_t OldMask = 0;
      const std::int16_t F = NewItemsOnly ? std::int16_t{1} : T.Find(Probe.data(), Found.data(), static_cast<std::int32_t>(Size));
      CheckTreeError();
      if (F == 0 && ZazMemory::ReadInt32(Found.data(), 0) == E.RecordNo && ZazMemory::ReadInt32(Found.data(), 4) == Id) {
        const TVuvFulltextItem Old = UnpackFulltextItem(FLayout, FTableLevel, Found.data());
        OldCount = Old.Count;
        OldMask = Old.Mask;
        T.Delete(Found.data());
      }
      const std::int32_t NewCount = OldCount + E.Count;
      if (NewCount <= 0) continue;
      const std::uint64_t Changed = static_cast<std::uint64_t>(E.ChangedMask);
      const std::uint64_t NewMask = (OldMask & ~Changed) | (static_cast<std::uint64_t>(E.PresentMask) & Changed);
      PackFulltextItem(FLayout, FTableLevel, {E.RecordNo, Id, NewCount, NewMask}, Packed.data());
      T.Insert(Packed.data(), static_cast<std::int32_t>(Size));
      if (NewItemsOnly && !T.InsertStored()) {
        // Two words of the buffer that the keyword column cuts to one keyword share an item:
        // the occurrences are added up.
        if (T.Find(Probe.data(), Found.data(), static_cast<std::int32_t>(Size)) != 0) continue;
        const TVuvFulltextItem Old = UnpackFulltextItem(FLayout, FTableLevel, Found.data());
        T.Delete(Found.data());
        PackFulltextItem(FLayout, FTableLevel, {E.RecordNo, Id, Old.Count + E.Count, Old.Mask | NewMask}, Packed.data());
        T.Insert(Packed.data(), static_cast<std::int32_t>(Size));
      }
    }
  });
  return Result;
}

// The items of a refill's batch: every word's dictionary id (each word looked up once per
// refill), the items built in memory, sorted in item order and inserted in that order. Two
// words that the keyword column cuts to one keyword share an item: their occurrences add up.
std::int16_t TVuvFulltextIndex::ApplyNewItems(std::int16_t Result) {
  const auto& Refs = FKeywordBuffer.References();
  std::vector<TVuvFulltextItem> Batch;
  Batch.reserve(Refs.size());
  FKeywordBuffer.ForEachWord([&](const String& Word, std::int32_t Last) {
    std::int32_t Id = 0;
    if (const auto Known = FRefillIds.find(Word); Known != FRefillIds.end()) {
      Id = Known->second;
    } else {
      Id = FDictionary->Lookup(Word);
      if (Id == 0) {
        if (!FAutoInsert) return;  // not indexed
        Id = FDictionary->Append(Word);
        if (Id <= 0) {
          // The word could not be added: its occurrences are left out rather than written
          // under an id that is not its own.
          if (Result == 0) Result = static_cast<std::int16_t>(Id < 0 ? Id : -kNonCriticalError);
          return;
        }
      }
      FRefillIds.emplace(Word, Id);
    }
    for (std::int32_t R = Last; R >= 0; R = Refs[R].PrevIndex) {
      const TVuvFulltextReference& E = Refs[R];
      if (E.ChangedMask == 0 || E.Count <= 0) continue;
      const std::uint64_t Changed = static_cast<std::uint64_t>(E.ChangedMask);
      Batch.push_back({E.RecordNo, Id, E.Count, static_cast<std::uint64_t>(E.PresentMask) & Changed});
    }
  });
  if (FKeepRefill) {
    FRefillItems.insert(FRefillItems.end(), Batch.begin(), Batch.end());
    if (FRefillItems.size() > kRefillItemLimit) WriteKeptItems();
    return Result;
  }
  std::sort(Batch.begin(), Batch.end(), [](const TVuvFulltextItem& A, const TVuvFulltextItem& B) {
    return A.WordId != B.WordId ? A.WordId < B.WordId : A.RecordNo < B.RecordNo;
  });
  TVuvBTree& T = Tree();
  const std::size_t Size = static_cast<std::size_t>(FLayout.ItemSize());
  std::vector<std::uint8_t> Probe(Size), Found(Size), Packed(Size);
  for (std::size_t I = 0; I < Batch.size();) {
    TVuvFulltextItem Item = Batch[I];
    for (++I; I < Batch.size() && Batch[I].WordId == Item.WordId && Batch[I].RecordNo == Item.RecordNo; ++I) {
      Item.Count += Batch[I].Count;
      Item.Mask |= Batch[I].Mask;
    }
    PackFulltextItem(FLayout, FTableLevel, Item, Packed.data());
    T.Insert(Packed.data(), static_cast<std::int32_t>(Size));
    CheckTreeError();
    if (!T.InsertStored()) {
      // An item of the record is stored already (an earlier apply of this refill): the
      // occurrences are added up.
      std::fill(Probe.begin(), Probe.end(), 0);
      ZazMemory::WriteInt32(Probe.data(), 0, Item.RecordNo);
      ZazMemory::WriteInt32(Probe.data(), 4, Item.WordId);
      if (T.Find(Probe.data(), Found.data(), static_cast<std::int32_t>(Size)) != 0) continue;
      const TVuvFulltextItem Old = UnpackFulltextItem(FLayout, FTableLevel, Found.data());
      T.Delete(Found.data());
      PackFulltextItem(FLayout, FTableLevel, {Item.RecordNo, Item.WordId, Old.Count + Item.Count, Old.Mask | Item.Mask},
                       Packed.data());
      T.Insert(Packed.data(), static_cast<std::int32_t>(Size));
    }
  }
  return Result;
}

// The words met since the last apply of a refill that keeps its items: the ids of the words
// whose spelling found one in an earlier apply are known; the others are looked up (and
// appended) in keyword order, as an apply of the keyword buffer does. Their items join the
// kept ones.
std::int16_t TVuvFulltextIndex::ApplyRefillWords(std::int16_t Result) {
  TRefillWords& R = *FRefillWords;
  const auto& Refs = R.References;
  // The kept list is sized from the items per record so far, for all the records, with room
  // to spare: room never written costs no memory, while moving the list to a larger one
  // writes every item again into memory not yet used.
  if (FRefillRecordCount > 0 && FRefillRecordsSeen > 0) {
    const double PerRecord =
        static_cast<double>(R.Kept.size() + Refs.size()) / static_cast<double>(FRefillRecordsSeen);
    const auto Expected = static_cast<std::size_t>(PerRecord * FRefillRecordCount * 1.05) + 1024;
    const std::size_t Limit = kRefillItemLimit + Refs.size() + 1;
    if (R.Kept.capacity() < std::min(Expected, Limit)) R.Kept.reserve(std::min(Expected / 2 * 3, Limit));
  }
  std::vector<TRefillWords::Word*> Unknown;
  for (const std::int32_t No : R.Met) {
    TRefillWords::Word& W = R.Words[static_cast<std::size_t>(No)];
    W.Id = R.Spellings[static_cast<std::size_t>(W.First)].Id;
    if (W.Id == 0) Unknown.push_back(&W);
  }
  std::sort(Unknown.begin(), Unknown.end(), [&](const TRefillWords::Word* A, const TRefillWords::Word* B) {
    return KeywordLess(R.Text(A->First), R.Text(B->First), R.LocaleId, R.Options);
  });
  for (TRefillWords::Word* W : Unknown) {
    const String Text(R.Text(W->First));
    std::int32_t Id = FDictionary->Lookup(Text);
    if (Id == 0) {
      if (!FAutoInsert) continue;  // not indexed
      Id = FDictionary->Append(Text);
      if (Id <= 0) {
        // The word could not be added: its occurrences are left out rather than written
        // under an id that is not its own.
        if (Result == 0) Result = static_cast<std::int16_t>(Id < 0 ? Id : -kNonCriticalError);
        continue;
      }
    }
    R.Spellings[static_cast<std::size_t>(W->First)].Id = Id;
    W->Id = Id;
  }
  // Every word's id is known (or the word left out): the items, entry after entry.
  for (std::size_t I = 0; I < Refs.size(); ++I) {
    const TVuvFulltextReference& E = Refs[I];
    if (E.ChangedMask == 0 || E.Count <= 0) continue;
    const std::int32_t Id = R.Words[static_cast<std::size_t>(R.WordOfReference[I])].Id;
    if (Id == 0) continue;
    const std::uint64_t Mask = static_cast<std::uint64_t>(E.PresentMask) & static_cast<std::uint64_t>(E.ChangedMask);
    std::uint16_t MaskNo = 0;
    if (!R.Wide && !R.MaskNoOf(Mask, MaskNo)) {
      // More masks than the kept items can number (an index of more than 16 columns): the
      // refill keeps its items whole from now on, in one list sorted at the end.
      for (const TKeptItem& K : R.Kept) FRefillItems.push_back({K.RecordNo, K.WordId, K.Count, R.Masks[K.MaskNo]});
      R.ForgetKept();
      R.Wide = true;
    }
    if (R.Wide)
      FRefillItems.push_back({E.RecordNo, Id, E.Count, Mask});
    else
      R.Kept.push_back({E.RecordNo, Id, static_cast<std::uint16_t>(E.Count), MaskNo});
  }
  // This apply's items are put in item order now, while they are few; the end merges the runs.
  const std::size_t RunStart = R.RunEnds.empty() ? 0 : R.RunEnds.back();
  SortItemRun(R.Kept.data() + RunStart, R.Kept.data() + R.Kept.size(), R.Scratch);
  if (!R.Kept.empty()) R.RunEnds.push_back(R.Kept.size());
  if (R.Kept.size() + FRefillItems.size() > kRefillItemLimit) WriteKeptItems();
  return Result;
}

void TVuvFulltextIndex::KeepRefillItems(bool On, std::int32_t RecordCount) {
  FRefillItems.clear();
  FRefillItems.shrink_to_fit();
  FKeepRefill = On;
  FRefillRecordCount = On ? RecordCount : 0;
  FRefillRecordsSeen = 0;
  FRefillWords.reset();
  if (On)
    FRefillWords = FDictionary ? std::make_unique<TRefillWords>(FDictionary->LocaleId(), FDictionary->CompareOptions())
                               : std::make_unique<TRefillWords>(BuiltInLocaleId, 0);
}

std::int16_t TVuvFulltextIndex::WriteRefillItems() {
  std::int16_t Result = 0;
  try {
    WriteKeptItems();
  } catch (const EVuvEngine& E) {
    Result = static_cast<std::int16_t>(-E.Code());
  }
  KeepRefillItems(false);
  return Result;
}

void TVuvFulltextIndex::WriteKeptItems() {
  TVuvBTree& T = Tree();
  const std::size_t Size = static_cast<std::size_t>(FLayout.ItemSize());
  std::vector<std::uint8_t> Packed(Size);
  // Every item goes in once, the occurrences of one word in one record added up. An empty
  // tree takes them page by page; one that holds items (an earlier write of this refill)
  // takes them one by one, and none of its records comes again.
  const auto Write = [&](auto&& NextItem) {
    TVuvFulltextItem Item;
    const TVuvBulkItemSource Next = [&](const void*& At, std::int32_t& ItemSize) {
      if (!NextItem(Item)) return false;
      PackFulltextItem(FLayout, FTableLevel, Item, Packed.data());
      At = Packed.data();
      ItemSize = static_cast<std::int32_t>(Size);
      return true;
    };
    EngineErrorsOnly(FFileName, engine::errWriteIndex, [&] {
      T.BulkInsert(Next);
      return 0;
    });
    CheckTreeError();
  };
  if (FRefillWords && !FRefillWords->Kept.empty()) {
    // The refill's items: runs in item order (an unfinished apply's items a run of their own).
    TRefillWords& R = *FRefillWords;
    if (R.RunEnds.empty() || R.RunEnds.back() != R.Kept.size()) {
      const std::size_t RunStart = R.RunEnds.empty() ? 0 : R.RunEnds.back();
      SortItemRun(R.Kept.data() + RunStart, R.Kept.data() + R.Kept.size(), R.Scratch);
      R.RunEnds.push_back(R.Kept.size());
    }
    TItemRunMerge Merge(R.Kept, R.RunEnds);
    const TKeptItem* Pending = Merge.Next();
    Write([&](TVuvFulltextItem& Item) {
      if (!Pending) return false;
      Item = {Pending->RecordNo, Pending->WordId, Pending->Count, R.Masks[Pending->MaskNo]};
      for (Pending = Merge.Next(); Pending && Pending->WordId == Item.WordId && Pending->RecordNo == Item.RecordNo;
           Pending = Merge.Next()) {
        Item.Count += Pending->Count;
        Item.Mask |= R.Masks[Pending->MaskNo];
      }
      return true;
    });
    R.ForgetKept();
  }
  if (!FRefillItems.empty()) {
    // Items kept whole.
    std::vector<TVuvFulltextItem>& Items = FRefillItems;
    std::sort(Items.begin(), Items.end(), [](const TVuvFulltextItem& A, const TVuvFulltextItem& B) {
      return A.WordId != B.WordId ? A.WordId < B.WordId : A.RecordNo < B.RecordNo;
    });
    std::size_t I = 0;
    Write([&](TVuvFulltextItem& Item) {
      if (I >= Items.size()) return false;
      Item = Items[I];
      for (++I; I < Items.size() && Items[I].WordId == Item.WordId && Items[I].RecordNo == Item.RecordNo; ++I) {
        Item.Count += Items[I].Count;
        Item.Mask |= Items[I].Mask;
      }
      return true;
    });
    Items.clear();
  }
}

std::int32_t TVuvFulltextIndex::Refresh(
    std::int32_t RecordCount, const std::function<bool(std::int32_t RecNo, TVuvBlobDataList& Texts)>& ReadTexts,
    bool ClearDictionary) {
  if (ClearDictionary && FDictionary) {
    if (const std::int16_t Rc = FDictionary->Clear(); Rc < 0) return Rc;
  }
  Clear();
  StartScan();
  KeepRefillItems(true, RecordCount);
  struct Forget {
    TVuvFulltextIndex& Index;
    ~Forget() { Index.KeepRefillItems(false); }
  } forget{*this};
  std::int32_t Batches = 0;
  TVuvBlobDataList Texts;
  for (std::int32_t R = 1; R <= RecordCount; ++R) {
    Texts.clear();
    if (!ReadTexts(R, Texts)) continue;
    InsertStrings(Texts, R);
    if (GetCurrentWordCount() > kBatchWords) {
      if (const std::int16_t Rc = ApplyScan(true); Rc < 0) return Rc;
      ++Batches;
    }
  }
  if (GetCurrentWordCount() > 0) {
    if (const std::int16_t Rc = ApplyScan(true); Rc < 0) return Rc;
    ++Batches;
  }
  if (const std::int16_t Rc = WriteRefillItems(); Rc < 0) return Rc;
  Flush();
  return Batches;
}

// ---- Items -----------------------------------------------------------------------------------

std::int32_t TVuvFulltextIndex::ItemCount() { return static_cast<std::int32_t>(Items().size()); }

std::vector<TVuvFulltextItem> TVuvFulltextIndex::Items() {
  std::vector<TVuvFulltextItem> V;
  TVuvBTree& T = Tree();
  const std::int32_t Size = FLayout.ItemSize();
  std::vector<std::uint8_t> A(static_cast<std::size_t>(Size)), B(static_cast<std::size_t>(Size));
  // Each step moves on in item order (the tree refuses one that does not), and no walk takes
  // more steps than the file has room for items.
  const std::int64_t Room = std::max<std::int64_t>(T.ItemCount(), 0);
  for (std::int16_t R = T.FindFirst(A.data(), Size); R == 0; R = T.FindNext(A.data(), B.data(), Size), A.swap(B)) {
    if (static_cast<std::int64_t>(V.size()) >= Room) throw EVuvEngine(engine::errIndexCorrupt, {FFileName});
    V.push_back(UnpackFulltextItem(FLayout, FTableLevel, A.data()));
  }
  CheckTreeError();
  return V;
}

void TVuvFulltextIndex::ForEachItemOfWord(std::int32_t WordId,
                                          const std::function<void(const TVuvFulltextItem&)>& Visit) {
  TVuvBTree& T = Tree();
  const std::int32_t Size = FLayout.ItemSize();
  std::vector<std::uint8_t> A(static_cast<std::size_t>(Size), 0), B(static_cast<std::size_t>(Size));
  ZazMemory::WriteInt32(A.data(), 4, WordId);
  std::int16_t R = T.Find(A.data(), B.data(), Size);
  const std::int64_t Room = std::max<std::int64_t>(T.ItemCount(), 0);
  std::int64_t Steps = 0;
  while (R == 0 && ZazMemory::ReadInt32(B.data(), 4) == WordId) {
    if (++Steps > Room) throw EVuvEngine(engine::errIndexCorrupt, {FFileName});
    Visit(UnpackFulltextItem(FLayout, FTableLevel, B.data()));
    A.swap(B);
    R = T.FindNext(A.data(), B.data(), Size);
  }
  CheckTreeError();
}

std::vector<TVuvFulltextItem> TVuvFulltextIndex::ItemsOfWord(std::int32_t WordId) {
  std::vector<TVuvFulltextItem> V;
  ForEachItemOfWord(WordId, [&V](const TVuvFulltextItem& I) { V.push_back(I); });
  return V;
}

bool TVuvFulltextIndex::FindItem(std::int32_t RecordNo, std::int32_t WordId, TVuvFulltextItem& Found) {
  TVuvBTree& T = Tree();
  const std::int32_t Size = FLayout.ItemSize();
  std::vector<std::uint8_t> A(static_cast<std::size_t>(Size), 0), B(static_cast<std::size_t>(Size));
  ZazMemory::WriteInt32(A.data(), 0, RecordNo);
  ZazMemory::WriteInt32(A.data(), 4, WordId);
  const bool Ok = T.Find(A.data(), B.data(), Size) == 0;
  CheckTreeError();
  if (Ok) Found = UnpackFulltextItem(FLayout, FTableLevel, B.data());
  return Ok;
}

bool TVuvFulltextIndex::FindNextItem(std::int32_t RecordNo, std::int32_t WordId, TVuvFulltextItem& Next) {
  TVuvBTree& T = Tree();
  const std::int32_t Size = FLayout.ItemSize();
  std::vector<std::uint8_t> A(static_cast<std::size_t>(Size), 0), B(static_cast<std::size_t>(Size));
  ZazMemory::WriteInt32(A.data(), 0, RecordNo);
  ZazMemory::WriteInt32(A.data(), 4, WordId);
  const bool Ok = T.FindNext(A.data(), B.data(), Size) == 0;
  CheckTreeError();
  if (Ok) Next = UnpackFulltextItem(FLayout, FTableLevel, B.data());
  return Ok;
}

std::vector<std::uint8_t> TVuvFulltextIndex::PackedItem(std::int32_t RecordNo, std::int32_t WordId) {
  TVuvBTree& T = Tree();
  const std::int32_t Size = FLayout.ItemSize();
  std::vector<std::uint8_t> A(static_cast<std::size_t>(Size), 0), B(static_cast<std::size_t>(Size));
  ZazMemory::WriteInt32(A.data(), 0, RecordNo);
  ZazMemory::WriteInt32(A.data(), 4, WordId);
  if (T.Find(A.data(), B.data(), Size) == 0 && ZazMemory::ReadInt32(B.data(), 0) == RecordNo &&
      ZazMemory::ReadInt32(B.data(), 4) == WordId)
    return B;
  CheckTreeError();
  return {};
}

std::int32_t TVuvFulltextIndex::FindWord(const String& Pattern, String& Word, std::int32_t& RecNo) {
  if (!FDictionary || Pattern.empty()) return 0;
  const std::size_t Wild = Pattern.find_first_of(u"*?");
  const String Prefix = Pattern.substr(0, Wild);
  String Found;
  std::int32_t Pos = 0;
  for (std::int32_t Id = FDictionary->NextWithPrefix(Prefix, Word, RecNo, Found, Pos); Id != 0;
       Id = FDictionary->NextWithPrefix(Prefix, Word, RecNo, Found, Pos)) {
    Word = Found;
    RecNo = Pos;
    if (MatchWildcardW(Found.data(), static_cast<int>(Found.size()), Pattern.data(), static_cast<int>(Pattern.size()),
                       0, u'*', u'?', FDictionary->CompareOptions(), FDictionary->LocaleId()))
      return Id;
  }
  return 0;
}

void TVuvFulltextIndex::ForEachWordMatching(const String& Pattern, const std::function<void(std::int32_t Id)>& Visit) {
  if (!FDictionary || Pattern.empty()) return;
  const std::size_t Wild = Pattern.find_first_of(u"*?");
  const String Prefix = Pattern.substr(0, Wild);
  // The ids are gathered first, so that the dictionary is free again while Visit runs.
  std::vector<std::int32_t> Ids;
  FDictionary->ForEachWithPrefix(Prefix, [&](std::int32_t Id, const String& Word) {
    if (MatchWildcardW(Word.data(), static_cast<int>(Word.size()), Pattern.data(), static_cast<int>(Pattern.size()), 0,
                       u'*', u'?', FDictionary->CompareOptions(), FDictionary->LocaleId()))
      Ids.push_back(Id);
    return true;
  });
  for (const std::int32_t Id : Ids) Visit(Id);
}

std::unique_ptr<TVuvFullTextSearchCondition> TVuvFulltextIndex::ParseCondition(const String& SearchExpression) const {
  TVuvFullTextSearchConditionParser Parser(FTableLevel, FSeparators);
  const std::uint32_t Locale = FDictionary ? FDictionary->LocaleId() : BuiltInLocaleId;
  Parser.SetSearchConditionText(
      ExpandLigaturesW(SearchExpression.data(), static_cast<int>(SearchExpression.size()), Locale));
  return Parser.ParseSearchCondition();
}

void TVuvFulltextIndex::Search(const String& SearchExpression, std::int64_t ColumnMask,
                               TVuvFulltextResult& FulltextResult) {
  std::unique_ptr<TVuvFullTextSearchCondition> Condition = ParseCondition(SearchExpression);
  Condition->Prepare(this);
  Condition->Evaluate(ColumnMask, FulltextResult);
  Condition->Unprepare();
}

void TVuvFulltextIndex::Search(const String& SearchExpression, std::int64_t ColumnMask, std::int32_t MaxRecordCount,
                               std::vector<std::int32_t>& Bookmarks, std::vector<std::int16_t>* RelevanceList) {
  TVuvFulltextResult Result(MaxRecordCount);
  Search(SearchExpression, ColumnMask, Result);
  // Ranks come from the walk of the condition: the rank it reports when it first stands on a
  // record. A hit the walk does not reach (the column mask narrows the result, never widens
  // it, so this is only a condition that starts with an excluded term) ranks as one atom does.
  std::map<std::int32_t, std::int16_t> Ranks;
  if (RelevanceList) {
    std::unique_ptr<TVuvFullTextSearchCondition> Condition = ParseCondition(SearchExpression);
    Condition->Prepare(this);
    Condition->Reset();
    while (Condition->FindNext()) Ranks.emplace(Condition->GetRecordNo(), Condition->GetRank());
    Condition->Unprepare();
  }
  for (std::int32_t R = 1; R <= MaxRecordCount; ++R) {
    if (!Result.IsIncluded(R)) continue;
    Bookmarks.push_back(R);
    if (RelevanceList) {
      const auto Found = Ranks.find(R);
      RelevanceList->push_back(Found != Ranks.end() ? Found->second : std::int16_t{1});
    }
  }
}
