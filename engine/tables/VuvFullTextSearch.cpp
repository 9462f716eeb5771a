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

void TVuvFullTextSearchConditionParser::NextToken() {
  FLastTokenString.clear();
  const String& T = FSearchConditionText;
  while (FPosition < T.size() && IsSeparator(T[FPosition]) && !IsOperatorChar(T[FPosition]) &&
         !IsWildcardChar(T[FPosition]))
    ++FPosition;
  if (FPosition >= T.size()) return;
  const char16_t C = T[FPosition];
  if (IsOperatorChar(C)) {
    FLastTokenString = C == u'/' ? String(u"+") : String(1, C);
    ++FPosition;
    return;
  }
  while (FPosition < T.size() && (!IsSeparator(T[FPosition]) || IsWildcardChar(T[FPosition])))
    FLastTokenString.push_back(T[FPosition++]);
}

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
  String Word;
  std::int32_t Pos = 0;
  for (std::int32_t Id = FFulltextIndex->FindWord(FWord, Word, Pos); Id != 0;
       Id = FFulltextIndex->FindWord(FWord, Word, Pos)) {
    FFulltextIndex->ForEachItemOfWord(Id, [&](const TVuvFulltextItem& Item) {
      if ((Item.Mask & Mask) == 0) return;
      if (FExcluded)
        FullTextResult.RemoveReference(Item.RecordNo);
      else
        FullTextResult.AppendReference(Item.RecordNo, 100);
    });
  }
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
    FullTextResult.AndFTResult(Part);
  }
}
