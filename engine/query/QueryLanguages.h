#pragma once
// The one registration of the query layer with the layers below it: the procedural scanner,
// runtime model and compiler, the SQL calculations and conditions, and the built-in data
// functions. Every process that opens a
// database calls it once before it does (engine start-up, the test programs, the table helper,
// the benchmarks); the tables layer then splits link texts, renames columns in texts and asks
// the compiler through it.

namespace query {

// Fills storage::queryLanguages() with every creator of the query layer and registers the data
// functions. Calling it again changes nothing.
void RegisterQueryLanguages();

}  // namespace query
