#pragma once
// The link model of a catalog: how the open relations belong together. Starting from a primary
// relation, every other open relation gets a parent and a kind of link: a join declared as a
// static link ("Left[spec]=Right[spec]"), a link column of the relation pointing to its parent
// (or the pair table of a relation column of its parent), or a link column of the parent
// pointing to the relation. The query layer builds its navigation and key ranges from it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "platform/rtl/RtlString.h"

class TVuvCatalog;
class TVuvRelation;

// One static link. Appended is set for links added through AppendStaticLink, which a release
// back to a mark removes; links set otherwise are never released.
struct TStaticLink {
  bool Untested = true;
  bool Appended = false;
  TVuvRltnIdx LeftRltnIdx = 0;
  TVuvRltnIdx RightRltnIdx = 0;
  std::unique_ptr<TVuvSortDef> LeftIndexDef;
  std::unique_ptr<TVuvSortDef> RightIndexDef;
};

enum TVuvAdlLinkType : std::uint8_t { ltNone = 0, ltJoin = 1, ltLink = 2, ltBackLink = 3 };

// Whether a column of Type may be paired in a static link with a column of Other.
bool IsLinkCompatible(std::int16_t Type, std::int16_t Other);
// Compatible in both directions.
bool AreLinkCompatible(std::int16_t Type1, std::int16_t Type2);

class TVuvAdlModel : public TObject {
 public:
  static constexpr int kMaxStaticLinks = 254;

  explicit TVuvAdlModel(TVuvCatalog* Catalog);
  ~TVuvAdlModel() override;
  TVuvAdlModel(const TVuvAdlModel&) = delete;
  TVuvAdlModel& operator=(const TVuvAdlModel&) = delete;

  // ---- Static links -----------------------------------------------------------------------
  // Parses and checks a link text; unless Test is set, adds it and recomputes the tree.
  // 0, or the negated code of the recorded error (99 when 254 links exist, 146 for
  // incompatible or uneven level pairs); a failed link changes nothing.
  std::int16_t SetStaticLink(const String& StaticLink, bool Test);
  // The same, the link counted as appended for MarkStaticLinks and ReleaseLinks.
  std::int16_t AppendStaticLink(const String& StaticLink);
  // The number of appended links not yet released: the mark to release back to.
  std::int32_t MarkStaticLinks() const { return FAppender; }
  // Removes the appended links above mark M (the latest first); other links stay.
  void ReleaseLinks(std::int32_t M);
  void RemoveTemporaryStaticLinks();
  void ClearStaticLinks();
  // Removes every link touching the relation and recomputes the tree.
  void DeleteStaticLinks(TVuvRltnIdx RltnIdx);
  // Removes every link whose relations are no longer registered (no recomputation).
  void RemoveDeadStaticLinks();
  // Link Index (1-based); none outside 1 to StaticLinkCount.
  const TStaticLink* GetStaticLink(int Index) const;
  // "$Left[spec]=$Right[spec]"; empty outside 1 to StaticLinkCount.
  String GetStaticLinkStr(int Index) const;
  int StaticLinkCount() const { return FLastLink; }

  // ---- The tree ---------------------------------------------------------------------------
  std::int16_t SetPrimaryRltnIdx(TVuvRltnIdx RltnIdx);
  std::int16_t SetOuterRelations(const TVuvRltnIdxSet& OuterRelations);
  TVuvRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  const TVuvRltnIdxSet& OuterRelations() const { return FShowFiles; }
  const TVuvRltnIdxSet& ActiveRelations() const { return FActiveRelations; }
  std::int16_t Recalc();

  TVuvRltnIdx GetParentRltnIdx(TVuvRltnIdx RltnIdx) const;
  TVuvAdlLinkType GetLinkType(TVuvRltnIdx RltnIdx) const;
  std::int16_t GetLinkData(TVuvRltnIdx RltnIdx) const;

  // The index of the relation by which it is reached from its parent: the join side's index,
  // the link column's index, 0 for a back link, -1 when not linked.
  TVuvIndexNo GetOwnLinkIndexNo(TVuvRltnIdx RltnIdx);
  std::unique_ptr<TVuvSortDef> GetOwnLinkIndexVector(TVuvRltnIdx RltnIdx);
  std::unique_ptr<TVuvSortDef> GetParentLinkIndexVector(TVuvRltnIdx RltnIdx);
  // 1 with the index description in the out parameter, 0 when ParentRltnIdx is not the parent, -95 (nothing recorded)
  // when the relation's own link index cannot be opened.
  std::int16_t GetChildIndexDesc(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx, String& ChildIndexSpec);
  std::int16_t GetParentIndexDesc(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx, String& ParentIndexSpec);
  // 0 with " Child[spec]= Parent[spec]", or as above.
  std::int16_t GetEquateJoinStr(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx, String& EquateJoinStr);

  // A number the model takes anew at every change of its links, primary or outer relations or
  // tree (drawn from one sequence for all models, so no two states of any models share it): an
  // unchanged number means an unchanged model.
  std::uint64_t ChangeStamp() const { return FChangeStamp; }

 private:
  struct Entry {
    TVuvRltnIdx ParentRltnIdx = 0;
    TVuvAdlLinkType LinkType = ltNone;
    std::int16_t LinkData = 0;
  };
  struct Pass;

  const Entry* entry(TVuvRltnIdx RltnIdx) const;
  void removeLink(int Index);
  // The relation's own link index checked open: 0 when fine, -95 when it cannot be opened,
  // 1 when ParentRltnIdx is not the parent.
  std::int16_t checkDesc(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx);
  void changed();

  TVuvCatalog* FCatalog;
  TVuvRltnIdx FPrimaryRltnIdx = 0;
  TVuvRltnIdxSet FShowFiles{};
  std::vector<std::unique_ptr<TStaticLink>> FStaticLinks;  // in the order they were set
  int FLastLink = 0;
  int FAppender = 0;
  int FMarker = 0;
  std::vector<Entry> FModel;  // entry n - 1 describes relation index n
  TVuvRltnIdxSet FActiveRelations{};
  std::uint64_t FChangeStamp = 0;
};
