#pragma once
// A registry book's own four tables: their schema, the drawing of the file stem that names
// them, their creation, and opening them in the four registration table components.

#include <filesystem>
#include <functional>
#include <vector>

#include "app/shell/AppSchema.h"
#include "engine/client/VuvDataSet.h"

// One of a book's tables: the stem + Suffix names it.
struct TBookTable {
  const char16_t* Suffix;
  std::vector<TAppField> Fields;
  std::vector<const char16_t*> Indexes;  // each over the field of the same name, not unique
};

// The four tables in the order they are created: registrations "_Ikt", items "_Ikt_tet",
// linked files "_Ikt_all", stored files "_Ikt_ball".
const std::vector<TBookTable>& BookTables();

// The 50 letters a stem is drawn from, in the table's order.
extern const char16_t kStemLetters[51];

// A stem drawn at random: 11 letters of kStemLetters, "_", a number 0..998 without leading
// zeros. The process-wide random source is seeded once from the kernel before the first draw,
// so workstations never draw one sequence.
String DrawBookStem();

// Whether Folder holds the data file of any of the stem's four tables (names compared without
// regard to case, as the engine opens them).
bool AnyBookFileExists(const std::filesystem::path& Folder, const String& Stem);

// Whether Folder holds the data files of all four tables.
bool AllBookFilesExist(const std::filesystem::path& Folder, const String& Stem);

// Draws stems until one is found that RowHasStem denies and whose table files Folder lacks.
String DrawFreeBookStem(const std::function<bool(const String& Stem)>& RowHasStem,
                        const std::filesystem::path& Folder);

// Creates the four tables of Stem in the database named DatabaseName, each through a fresh
// table component: Hungarian collation, fields in order, then its indexes. A table that fails
// is reported to OnError with the exception's message and the next one is still made.
void CreateBookTables(const String& DatabaseName, const String& Stem,
                      const std::function<void(const String& Message)>& OnError);

// Closes the four registration components, names them after Stem's tables, selects index
// ISZ in all four and opens them again in this order.
void OpenBookTables(client::TVuvTable& Ikt, client::TVuvTable& IktAll, client::TVuvTable& IktBall,
                    client::TVuvTable& IktTet, const String& Stem);

// The check every registration operation runs first: finds the book in use (the main
// window's v_iktkonyv) in Iktkonyv by index AZ, after re-reading it. A missing book or a
// closed one is refused with its message (false); otherwise the book table stands on the
// book's row, from which the caller reads ELOT, UTOT and UTFOSZ.
bool RequireOpenRegistryBook();

// Hands the creation, closing and choosing forms TForm26, TForm27 and TForm29 to the main
// window's commands.
void RegisterRegistryBookForms();
