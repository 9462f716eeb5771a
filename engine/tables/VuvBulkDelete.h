#pragma once
// Deleting many records of a base table under one write lock: while a batch runs, the table's
// deletes leave its indexes alone and note what each delete would have done to them (the item
// of a deleted record goes; the item of a record moved into a gap takes the gap's number).
// Finish then makes those changes index by index in the index's own order, so that each tree
// is gone through once, from its first changed item to its last, instead of being searched
// from its root for every record at a random place.
//
// The records are deleted in the order and with the moves of deletes one by one: only the
// upkeep of the indexes waits. The caller holds the table's write lock from the start of the
// batch to its end, so no other session sees the indexes in between. A session that dies in
// between leaves its write lock behind as a dead writer's, and the next writer rebuilds every
// index from the records, as after any change cut off half way. An index change that fails in
// Finish has every index rebuilt from the records likewise.
//
// Within the session nothing may search the table's indexes while the batch runs: a batch
// starts only when no listener of the table searches them on hearing of a delete and no
// integrity rule reads or names the table.

#include <cstddef>
#include <cstdint>
#include <vector>

class TVuvBaseTable;
class TVuvCatalog;

class TVuvBulkDelete {
 public:
  // Starts a batch of Table when it can take one (CanStart); Running() tells. Records: how
  // many deletes are to come, about.
  TVuvBulkDelete(TVuvBaseTable* Table, const TVuvCatalog* Catalog, std::size_t Records = 0);
  // A batch still running is finished (its result is lost).
  ~TVuvBulkDelete();
  TVuvBulkDelete(const TVuvBulkDelete&) = delete;
  TVuvBulkDelete& operator=(const TVuvBulkDelete&) = delete;

  bool Running() const { return FTable != nullptr; }
  // Brings the indexes up to the records: 0, or the error of a rebuild that failed.
  std::int16_t Finish();

  // A table of the plain record file or the tree file with indexes, changed under this
  // session's write lock outside a transaction, whose listeners are all accessors that search
  // no index when they hear of a delete (none positioned in an index, none with a handler
  // of deletes), without
  // full-text indexes (kept record by record), calculated indexes (whose items may take more
  // than the record's columns), foreign keys of its own or rules of others naming it.
  static bool CanStart(TVuvBaseTable& Table, const TVuvCatalog* Catalog);
  // The batch of Table running on this thread, or nullptr: its deletes leave the indexes alone
  // and tell it what they did (Deleted).
  static TVuvBulkDelete* Of(const TVuvBaseTable& Table);

  // Record RecNo (Stored as it was) was deleted; with MovedFrom > 0 the record Moved, until then
  // at MovedFrom, took its number.
  void Deleted(std::int32_t RecNo, const std::uint8_t* Stored, std::int32_t MovedFrom, const std::uint8_t* Moved);

 private:
  // A record as it stood in the indexes when the batch started: its number then and where
  // its image lies in FImages.
  struct Original {
    std::int32_t No;
    std::size_t Image;
  };
  std::size_t keepImage(const std::uint8_t* Image);
  // Makes the noted changes in every index; false when one of them failed.
  bool applyToIndexes(TVuvBaseTable& Table);

  TVuvBaseTable* FTable = nullptr;
  std::size_t FRecordSize = 0;
  std::vector<std::uint8_t> FImages;
  // Records gone from the table whose items are still in the indexes.
  std::vector<Original> FGone;
  // A record moved during the batch: the number it has now and where it stood at the start.
  struct Moved {
    std::int32_t Now;
    Original From;
  };
  // Records moved during the batch, by falling number now. The deletes go highest number
  // first and a record moves from the table's last place into the gap: it lands below every
  // record moved before, and only the highest of them (at the last place) can move again. So
  // the records moved form a queue: each new one at its end, the one moved again taken from
  // its head (FMovedHead). A delete out of that order marks the batch broken (FBroken), and
  // Finish builds every index again.
  std::vector<Moved> FMoved;
  std::size_t FMovedHead = 0;
  std::int32_t FLastDeleted = 0;
  bool FBroken = false;
};
