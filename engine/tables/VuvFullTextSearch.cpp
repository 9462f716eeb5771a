/*
 * Turns a typed search expression into a list of terms and finds the records that satisfy them
 * all. The parser reads one token ahead and builds either an excluded atom or a list of
 * alternatives per term. The result can then be used in two ways: Evaluate fills a whole record
 * set by combining the sets of the terms, while Reset and FindNext step through hits. Both need
 * Prepare first, which lends the index to the atoms, and the stepping needs Reset after it.
 * Testing a record moves an atom's walking position, so the two uses of an atom must not be mixed.
 */
#include "engine/tables/VuvFullTextSearch.h"

#include "engine/tables/VuvFulltextIndex.h"

// ---- Parser ----------------------------------------------------------------------------------

namespace {
bool IsOperatorChar(char16_t C) { return C == u',' || C == u'+' || C == u'/' || C == u'-'; }
bool IsWildcardChar(char16_t C) { return C == u'*' || C == u'?'; }
}  // namespace

bool TVuvFullTextSearchConditionParser::IsSeparator(char16_t C) const {
  return FSeparators.find(C) != String::npos;
}

void TVuvFullTextSearchConditionParser::SetSearchConditionText(const String& Text) {
  FSearchConditionText = Text;
  FPosition = 0;
  NextToken();
}

// Leaves the next token in FLastTokenString, empty at the end of the text. Operators and wildcards
// are not skipped even when they are listed as separators, since they carry meaning.
void TVuvFullTextSearchConditionParser::NextToken() {
  FLastTokenString.clear();
  const String& T = FSearchConditionText;
  while (FPosition < T.size() && IsSeparator(T[FPosition]) && !IsOperatorChar(T[FPosition]) &&
         !IsWildcardChar(T[FPosition]))
    ++FPosition;
  if (FPosition >= T.size()) return;
  const char16_t C = T[FPosition];
  if (IsOperatorChar(C)) {
    // Both signs for alternatives become "+", so the parser has one case to handle.
    FLastTokenString = C == u'/' ? String(u"+") : String(1, C);
    ++FPosition;
    return;
  }
  // A word ends only at a separator, so an operator inside it splits it just when it is one too:
  // with "-" among the separators e-mail gives three tokens, otherwise one. The first character is
  // always taken, so a token read here is never empty.
  while (FPosition < T.size() && (!IsSeparator(T[FPosition]) || IsWildcardChar(T[FPosition])))
    FLastTokenString.push_back(T[FPosition++]);
}

// Expects the term's first token to be loaded and leaves the first token after the term loaded.
std::unique_ptr<TVuvFullTextTerm> TVuvFullTextSearchConditionParser::ParseTerm() {
  if (FLastTokenString == u"-") {
    NextToken();
    auto Atom = std::make_unique<TVuvFullTextAtom>(FVersion, true, FLastTokenString);
    NextToken();
    return Atom;
  }
  auto List = std::make_unique<TVuvFullTextOrList>();
  if (FLastTokenString == u"+") NextToken();
  List->AddWord(FVersion, FLastTokenString);
  NextToken();
  while (FLastTokenString == u"+") {
    NextToken();
    List->AddWord(FVersion, FLastTokenString);
    NextToken();
  }
  return List;
}

// With space, comma, "+" and "-" as separators, "red+blue, -green" gives two terms: the
// alternatives red and blue, then the excluded green. The comma is optional, as any token that
// does not continue a term starts the next.
std::unique_ptr<TVuvFullTextSearchCondition> TVuvFullTextSearchConditionParser::ParseSearchCondition() {
  auto Condition = std::make_unique<TVuvFullTextSearchCondition>();
  do {
    Condition->AddTerm(ParseTerm());
    if (FLastTokenString == u",") NextToken();
  } while (!FLastTokenString.empty());
  return Condition;
}

// ---- Evaluation ------------------------------------------------------------------------------

void TVuvFullTextAtom::Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) {
  if (FExcluded)
    FullTextResult.Fill();
  else
    FullTextResult.Clear();
  if (!FFulltextIndex) return;
  const std::uint64_t Mask = static_cast<std::uint64_t>(ColumnMask);
  FFulltextIndex->ForEachWordMatching(FWord, [&](std::int32_t Id) {
    FFulltextIndex->ForEachItemOfWord(Id, [&](const TVuvFulltextItem& Item) {
      // ColumnMask selects columns by bits: an item with mask 6 counts for ColumnMask 4 but not
      // for 1.
      if ((Item.Mask & Mask) == 0) return;
      if (FExcluded)
        FullTextResult.RemoveReference(Item.RecordNo);
      else
        FullTextResult.AppendReference(Item.RecordNo, 100);
    });
  });
}

// ---- Walking hits one by one ------------------------------------------------------------------

bool TVuvFullTextAtom::NextWord() {
  // The search goes on from the place held in FCurrentWord and FCurrentRecNo, so these must be
  // cleared to start over, as Reset does.
  FWordId = FFulltextIndex ? FFulltextIndex->FindWord(FWord, FCurrentWord, FCurrentRecNo) : 0;
  FIndexInfo = TVuvFulltextItem{0, FWordId, 0, 0};
  return FWordId != 0;
}

void TVuvFullTextAtom::Reset() {
  FIndexInfo = TVuvFulltextItem{};
  FCurrentWord.clear();
  FCurrentRecNo = 0;
  NextWord();
}

bool TVuvFullTextAtom::FindNext() {
  while (FWordId != 0) {
    TVuvFulltextItem Item;
    // Standing on an item, the tree steps to the next one; before a word's first item it
    // searches for the first item at or after that place.
    const bool Stepped = FIndexInfo.RecordNo != 0
                             ? FFulltextIndex->FindNextItem(FIndexInfo.RecordNo, FIndexInfo.WordId, Item)
                             : FFulltextIndex->FindItem(FIndexInfo.RecordNo, FIndexInfo.WordId, Item);
    // The step may land on an item of another word; that means the current word is used up.
    if (Stepped && Item.WordId == FWordId) {
      FIndexInfo = Item;
      return true;
    }
    NextWord();
  }
  return false;
}

bool TVuvFullTextAtom::TestRecord(std::int32_t RecordNo) {
  // This discards the atom's walking position, so an atom being walked must not be tested.
  Reset();
  bool Found = false;
  while (!Found && FindNext()) Found = FIndexInfo.RecordNo == RecordNo;
  return Found != FExcluded;
}

std::int32_t TVuvFullTextOrList::RecordNo() const {
  return FCurrentWordIdx < FWords.size() ? FWords[FCurrentWordIdx]->RecordNo() : 0;
}

std::int16_t TVuvFullTextOrList::Rank() const {
  return FCurrentWordIdx < FWords.size() ? FWords[FCurrentWordIdx]->Rank() : std::int16_t{0};
}

void TVuvFullTextOrList::Reset() {
  for (auto& W : FWords) W->Reset();
  FCurrentWordIdx = 0;
}

bool TVuvFullTextOrList::FindNext() {
  // The index stays on the atom that found a hit, so the next call continues there.
  for (; FCurrentWordIdx < FWords.size(); ++FCurrentWordIdx)
    if (FWords[FCurrentWordIdx]->FindNext()) return true;
  return false;
}

bool TVuvFullTextOrList::TestRecord(std::int32_t RecordNo) {
  for (auto& W : FWords)
    if (W->TestRecord(RecordNo)) return true;
  return false;
}

void TVuvFullTextSearchCondition::Reset() {
  if (!FTerms.empty()) FTerms.front()->Reset();
}

bool TVuvFullTextSearchCondition::FindNext() {
  if (FTerms.empty()) return false;
  TVuvFullTextTerm& First = *FTerms.front();
  while (First.FindNext()) {
    const std::int32_t RecordNo = First.RecordNo();
    bool All = true;
    // Starts at 1 because testing the first term would restart its walk.
    for (std::size_t I = 1; All && I < FTerms.size(); ++I) All = FTerms[I]->TestRecord(RecordNo);
    if (All) return true;
  }
  return false;
}

bool TVuvFullTextSearchCondition::TestRecord(std::int32_t RecordNo) {
  for (auto& T : FTerms)
    if (!T->TestRecord(RecordNo)) return false;
  return true;
}

std::int32_t TVuvFullTextSearchCondition::GetRecordNo() const {
  return FTerms.empty() ? 0 : FTerms.front()->RecordNo();
}

std::int16_t TVuvFullTextSearchCondition::GetRank() const {
  if (FTerms.empty()) return 0;
  std::int16_t Sum = 0;
  for (const auto& T : FTerms) Sum = static_cast<std::int16_t>(Sum + T->Rank());
  // Integer division: two terms with ranks 0 and 1 give 0.
  return static_cast<std::int16_t>(Sum / static_cast<std::int32_t>(FTerms.size()));
}

void TVuvFullTextOrList::AddWord(std::int16_t Version, const String& Word) {
  FWords.push_back(std::make_unique<TVuvFullTextAtom>(Version, false, Word));
}

void TVuvFullTextOrList::Prepare(TVuvFulltextIndex* FulltextIndex) {
  for (auto& W : FWords) W->Prepare(FulltextIndex);
}

void TVuvFullTextOrList::Unprepare() {
  for (auto& W : FWords) W->Unprepare();
}

void TVuvFullTextOrList::Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) {
  for (std::size_t I = 0; I < FWords.size(); ++I) {
    if (I == 0) {
      // The first atom clears or fills the result itself, so it can write there directly; later
      // ones need a set of their own or they would wipe the earlier hits.
      FWords[I]->Evaluate(ColumnMask, FullTextResult);
      continue;
    }
    TVuvFulltextResult Part(FullTextResult.MaxRecordCount());
    FWords[I]->Evaluate(ColumnMask, Part);
    FullTextResult.OrFTResult(Part);
  }
}

void TVuvFullTextSearchCondition::Prepare(TVuvFulltextIndex* FulltextIndex) {
  for (auto& T : FTerms) T->Prepare(FulltextIndex);
}

void TVuvFullTextSearchCondition::Unprepare() {
  for (auto& T : FTerms) T->Unprepare();
}

void TVuvFullTextSearchCondition::Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) {
  for (std::size_t I = 0; I < FTerms.size(); ++I) {
    if (I == 0) {
      FTerms[I]->Evaluate(ColumnMask, FullTextResult);
      continue;
    }
    TVuvFulltextResult Part(FullTextResult.MaxRecordCount());
    FTerms[I]->Evaluate(ColumnMask, Part);
    // If red+blue gives records 1, 4 and 7 and green occurs in 4, excluding green leaves 1 and 7.
    FullTextResult.AndFTResult(Part);
  }
}
