#pragma once
// Filling an empty base table in bulk: while a fill runs, the table's appends leave its
// indexes alone (no unique probe, no item per record), and Finish builds each index once from
// all the records (sorted, its pages filled in order).
//
// The caller holds the table's write lock from the start of the fill to its end, so no other
// session sees records whose items are missing. A session that dies in between leaves its
// write lock behind as a dead writer's, and the next writer rebuilds every index from the
// records, as after any change cut off half way.
//
// A fill ends as a fill record by record would: a unique key found twice refuses the record
// that came second, so the records from the first refused one on are taken away again and
// the error names the index that refused it.

#include <cstdint>

class TVuvBaseTable;

class TVuvBulkFill {
 public:
  // Starts a fill of Table when it can take one (CanStart); Running() tells.
  explicit TVuvBulkFill(TVuvBaseTable* Table);
  // A fill still running is finished (its result is lost).
  ~TVuvBulkFill();
  TVuvBulkFill(const TVuvBulkFill&) = delete;
  TVuvBulkFill& operator=(const TVuvBulkFill&) = delete;

  bool Running() const { return FTable != nullptr; }
  // Builds the indexes; 0, or the error of the first refused record (the records from it on
  // are gone again) or of a build that failed. With GiveIdsBack the record ids the records
  // from the refused one on took are given back, last first (as a cancelled append gives its
  // id back); else the caller sets the counter as its record by record path leaves it.
  std::int16_t Finish(bool GiveIdsBack = true);

  // An empty table of the plain record file with indexes, changed under this session's write
  // lock outside a transaction, without full-text indexes (kept record by record) and without
  // foreign keys (whose checks may search the table's own indexes while it fills).
  static bool CanStart(TVuvBaseTable& Table);
  // True while a fill of Table runs on this thread: its appends skip the index upkeep.
  static bool Filling(const TVuvBaseTable& Table);

 private:
  TVuvBaseTable* FTable = nullptr;
};
