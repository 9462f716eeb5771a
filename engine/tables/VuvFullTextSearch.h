#pragma once
// Full-text search conditions: an expression as the user types it (words, wildcards,
// alternatives joined by "+" or "/", exclusions with a leading "-", terms separated by spaces
// or ",") parsed into terms that must all hold, and evaluated against one full-text index
// into a result set.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tables/VuvFulltextResult.h"

class TVuvFulltextIndex;

class TVuvFullTextTerm {
 public:
  virtual ~TVuvFullTextTerm() = default;
  virtual void Prepare(TVuvFulltextIndex* FulltextIndex) = 0;
  virtual void Unprepare() = 0;
  virtual void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) = 0;
};

// One word pattern; an excluded atom holds for the records that do not contain it.
class TVuvFullTextAtom : public TVuvFullTextTerm {
 public:
  TVuvFullTextAtom(std::int16_t Version, bool Excluded, const String& Word)
      : FVersion(Version), FExcluded(Excluded), FWord(Word) {}
  void Prepare(TVuvFulltextIndex* FulltextIndex) override { FFulltextIndex = FulltextIndex; }
  void Unprepare() override { FFulltextIndex = nullptr; }
  void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) override;
  bool Excluded() const { return FExcluded; }
  const String& Word() const { return FWord; }

 private:
  std::int16_t FVersion;
  bool FExcluded;
  String FWord;
  TVuvFulltextIndex* FFulltextIndex = nullptr;
};

// Alternatives: at least one atom holds.
class TVuvFullTextOrList : public TVuvFullTextTerm {
 public:
  void AddWord(std::int16_t Version, const String& Word);
  void Prepare(TVuvFulltextIndex* FulltextIndex) override;
  void Unprepare() override;
  void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) override;
  const std::vector<std::unique_ptr<TVuvFullTextAtom>>& Words() const { return FWords; }

 private:
  std::vector<std::unique_ptr<TVuvFullTextAtom>> FWords;
};

// Terms that must all hold.
class TVuvFullTextSearchCondition {
 public:
  void AddTerm(std::unique_ptr<TVuvFullTextTerm> Term) { FTerms.push_back(std::move(Term)); }
  void Prepare(TVuvFulltextIndex* FulltextIndex);
  void Unprepare();
  void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult);
  const std::vector<std::unique_ptr<TVuvFullTextTerm>>& Terms() const { return FTerms; }

 private:
  std::vector<std::unique_ptr<TVuvFullTextTerm>> FTerms;
};

class TVuvFullTextSearchConditionParser {
 public:
  TVuvFullTextSearchConditionParser(std::int16_t Version, const String& Separators)
      : FVersion(Version), FSeparators(Separators) {}
  void SetSearchConditionText(const String& Text);
  std::unique_ptr<TVuvFullTextSearchCondition> ParseSearchCondition();
  std::unique_ptr<TVuvFullTextTerm> ParseTerm();

 private:
  void NextToken();
  bool IsSeparator(char16_t C) const;

  std::int16_t FVersion;
  String FSeparators;
  String FSearchConditionText;
  std::size_t FPosition = 0;  // 0-based index of the next character
  String FLastTokenString;
};
