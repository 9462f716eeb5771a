// The dataset's filters and searches: filter properties carried to the table cursor as
// condition texts with a mode word, records located by condition, selections of records.

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"

namespace client {

namespace {

// Mode words of the cursor's condition operations: the low four bits choose the operation,
// the higher ones the comparison.
constexpr std::int16_t kModeStaticFilter = 0x01;
constexpr std::int16_t kModeIncrementalFilter = 0x0F;
constexpr std::int16_t kModeCaseInsensitive = 0x10;
constexpr std::int16_t kModePartial = 0x20;
constexpr std::int16_t kModeFilterProperty = 0x40;

}  // namespace

void TVuvDataSet::SetCursorFilter(const String& FilterText, const String& WordFilter, const TFilterOptions& Options) {
  std::int16_t mode = kModeFilterProperty |
                      (FFilterMethod == tfeIncremental ? kModeIncrementalFilter : kModeStaticFilter);
  if (Options.Contains(foCaseInsensitive)) mode |= kModeCaseInsensitive;
  if (!Options.Contains(foNoPartialCompare)) mode |= kModePartial;
  if (Filtered() && (!FFilterW.empty() || !FWordFilter.empty())) VuvTableActivateFilter(FTableHdl, false);
  const std::int16_t r = VuvTableSetSQLFilter(FTableHdl, FilterText.c_str(), mode, true);
  if (Filtered() && (!FilterText.empty() || !WordFilter.empty())) VuvTableActivateFilter(FTableHdl, true);
  CheckEngineResult(r, SessionHdl(), u"Setting filter");
  FFilterUpdated = true;
}

void TVuvDataSet::ApplyFilterIfNeeded() {
  if (!FFilterUpdated) SetCursorFilter(FFilterW, FWordFilter, FilterOptions());
}

}  // namespace client
