// The system library of the procedural language: what is registered (every member with its
// languages, id, result, parameters and help text), which names each language sees, and what
// the system procedures compute.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <optional>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/TplSystem.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvQueryServices.h"
#include "engine/storage/VuvValues.h"
#include "engine/query/VuvSqlCommand.h"

namespace {

// Language sets combine with |, so one registration under EG can serve both languages. A member
// whose name differs between them has two rows with the same id instead, one for E and one for G.
constexpr TTplLanguages E = TplLanguageSet(tlnEnglish);
constexpr TTplLanguages G = TplLanguageSet(tlnGerman);
constexpr TTplLanguages EG = E | G;

TTplLibrary& library() {
  // Every test reaches the library through this function, so it is filled whichever test runs
  // first. Calling it again must not add a further registration:
  // StartUpTwiceRegistersOnceAndShutDownFreesAll counts on exactly one being held when it starts.
  query::RegisterQueryLanguages();
  return *GetBuiltInLibrary();
}

// One expected member. The id means something only together with the class, as Database and File
// both have an id 1, and the language variants of a procedure share it: File 1 is IsEndOfFile in
// English and IstDateiEnde in German.
struct MemberRow {
  String Class;
  std::uint16_t Id;
  String Name;
  TTplLanguages Languages;
  bool Static;
  String Result;  // the result type's procedural name, "" for none
  // In the form that compactSignature builds, for example Str:String; Count:Integer for RightStr,
  // and empty when there are no parameters.
  String Signature;
  String Help;
};

// Every member of the library, class by class in registration order.
const MemberRow kMembers[] = {
    {u"Cursor", 100, u"Begin", EG, false, u"", u"", u""},
    {u"Cursor", 101, u"Next", EG, false, u"Boolean", u"", u""},
    {u"Database", 1, u"ReadRec", E, true, u"", u"Cur:Cursor; RecNo:Integer", u"Reads the given record"},
    {u"File", 1, u"IsEndOfFile", E, false, u"Boolean", u"", u"Returns true when the current file position is at its end."},
    {u"File", 1, u"IstDateiEnde", G, false, u"Boolean", u"", u"Returns true when the current file position is at its end."},
    {u"File", 2, u"ReadLine", E, false, u"String", u"", u"Reads a text line from the file."},
    {u"File", 2, u"ZeileLesen", G, false, u"String", u"", u"Reads a text line from the file."},
    {u"File", 3, u"ReadChar", E, false, u"String", u"", u"Reads a character from the file."},
    {u"File", 3, u"ZeichenLesen", G, false, u"String", u"", u"Reads a character from the file."},
    {u"File", 4, u"WriteString", E, false, u"", u"Str:String", u"Writes a string to the file."},
    {u"File", 4, u"StringSchreiben", G, false, u"", u"Str:String", u"Writes a string to the file."},
    {u"File", 5, u"WriteLine", E, false, u"", u"Line:String", u"Writes a text line to the file."},
    {u"File", 5, u"ZeileSchreiben", G, false, u"", u"Zeile:String", u"Writes a text line to the file."},
    {u"File", 6, u"Close", E, false, u"", u"", u"Closes the file."},
    {u"File", 6, u"Schließen", G, false, u"", u"", u"Closes the file."},
    {u"System", 18, u"Str", EG, true, u"String", u"Value:Real", u"Converts the number to a string."},
    {u"System", 17, u"Seite", G, true, u"String", u"", u"Indicates the current document page as a string."},
    {u"System", 20, u"Zeile", G, true, u"String", u"", u"Indicates the current document line as a string."},
    {u"System", 11, u"Heute", G, true, u"String", u"", u"Indicates the current date as a string."},
    {u"System", 12, u"Jetzt", G, true, u"String", u"", u"Indicates the current time of day as a string."},
    {u"System", 19, u"Today", EG, true, u"Date", u"", u"Indicates the current date."},
    {u"System", 15, u"Now", EG, true, u"Time", u"", u"Indicates the current time of day."},
    {u"System", 21, u"Month", E, true, u"Integer", u"ADate:Date", u"Extracts the month out of a date."},
    {u"System", 23, u"CombineDateTime", E, true, u"DateTime", u"ADate:Date; ATime:Time",
     u"Calculates the time stamp defined by a date and a time."},
    {u"System", 1, u"Abs", EG, true, u"Real", u"Value:Real", u"Removes the sign from a number."},
    {u"System", 2, u"Sin", EG, true, u"Real", u"Value:Real", u"Returns the sine of the argument in radians"},
    {u"System", 3, u"Cos", EG, true, u"Real", u"Value:Real", u"Returns the cosine of a number."},
    {u"System", 4, u"ArcTan", EG, true, u"Real", u"Value:Real", u"Returns the arc tangent of the number."},
    {u"System", 6, u"Sqrt", EG, true, u"Real", u"Value:Real", u"Returns the square root of the argument"},
    {u"System", 5, u"Log", EG, true, u"Real", u"Value:Real", u"Returns the natural log of the value."},
    {u"System", 7, u"Int", EG, true, u"Real", u"Value:Real", u"Returns the integral part of the value."},
    {u"System", 8, u"Frac", EG, true, u"Real", u"Value:Real", u"Returns the fractional part of X."},
    {u"System", 9, u"Floor", EG, true, u"Real", u"Value:Real",
     u"Returns the greatest integral number less or equal to the argument."},
    {u"System", 10, u"Ceil", EG, true, u"Real", u"Value:Real",
     u"Returns the least integral number greater or equal to the argument."},
    {u"System", 22, u"Round", EG, true, u"Real", u"Value:Real; Digits:Integer",
     u"Rounds the value to the indicated number of digits."},
    {u"System", 50, u"DB", EG, true, u"Database", u"", u"Returns a reference to the default database."},
    {u"String", 201, u"Length", E, true, u"Integer", u"Str:String", u"Returns the number of characters in the string."},
    {u"String", 201, u"Länge", G, true, u"Integer", u"Str:String", u"Returns the number of characters in the string."},
    {u"String", 202, u"Upper", E, true, u"String", u"Str:String", u"Returns the string in upper case."},
    {u"String", 202, u"Groß", G, true, u"String", u"Str:String", u"Returns the string in upper case."},
    {u"String", 203, u"Exchange", E, true, u"String", u"S:String; Old:String; New:String",
     u"Replaces all occurences of Old in S by New."},
    {u"String", 204, u"FillStr", E, true, u"String", u"Str:String; FillStr:String; Length:Integer",
     u"Returns S filled up to length Length with Fill."},
    {u"String", 205, u"HexStr", E, true, u"String", u"Value:Integer; Digits:Integer",
     u"Returns the hexadecimal representation of a number."},
    {u"String", 206, u"Lower", E, true, u"String", u"Str:String", u"Returns the string in lowercase."},
    {u"String", 206, u"Klein", G, true, u"String", u"Str:String", u"Returns the string in lowercase."},
    {u"String", 207, u"LTrim", E, true, u"String", u"Str:String", u"Returns the string without leading blanks."},
    {u"String", 208, u"RightStr", E, true, u"String", u"Str:String; Count:Integer", u"Returns the right part of the string."},
    {u"IO", 101, u"OpenFile", E, true, u"File", u"FilePath:String; Type:FileType; Access:FileAccess",
     u"Opens a file and returns the file object."},
    {u"IO", 101, u"DateiÖffnen", G, true, u"File", u"DateiPfad:String; Typ:DateiTyp; Zugriff:DateiZugriff",
     u"Opens a file and returns the file object."},
    {u"IO", 102, u"CreateFile", E, true, u"File", u"FilePath:String; Type:FileType",
     u"Create a file and returns the file object."},
    {u"IO", 102, u"DateiErstellen", G, true, u"File", u"DateiPfad:String; Typ:DateiTyp",
     u"Create a file and returns the file object."},
    {u"IO", 109, u"CreateDirectory", E, true, u"File", u"FilePath:String",
     u"Creates a new directory including parent directories."},
    {u"IO", 109, u"VerzeichnisErstellen", G, true, u"File", u"DateiPfad:String",
     u"Creates a new directory including parent directories."},
    {u"IO", 107, u"EraseFile", E, true, u"", u"FilePath:String", u"Deletes a file."},
    {u"IO", 107, u"DateiLöschen", G, true, u"", u"DateiPfad:String", u"Deletes a file."},
    {u"IO", 108, u"EraseDirectory", E, true, u"", u"DirPath:String; WithContent:Boolean",
     u"Deletes a directory including all its content."},
    {u"IO", 108, u"VerzeichnisLöschen", G, true, u"", u"VerzeichnisPfad:String; MitInhalt:Boolean",
     u"Deletes a directory including all its content."},
    {u"IO", 105, u"FileExists", E, true, u"Boolean", u"FilePath:String",
     u"Returns true if a file with the given name exists."},
    {u"IO", 105, u"ExistiertDatei", G, true, u"Boolean", u"DateiPfad:String",
     u"Returns true if a file with the given name exists."},
    {u"IO", 106, u"DirectoryExists", E, true, u"Boolean", u"FilePath:String",
     u"Returns true if a directory with the given name exists."},
    {u"IO", 106, u"ExistiertVerzeichnis", G, true, u"Boolean", u"DateiPfad:String",
     u"Returns true if a directory with the given name exists."},
    {u"__StringArray", 1, u"Clear", EG, false, u"", u"", u"Sets all elements of the array to their default value."},
};

// A type by the name a declaration gives it: the language's types, the library's classes and
// enumerations.
String typeName(const TVuvDataType* Type) {
  if (Type == nullptr) return String();
  const std::pair<std::int16_t, const char16_t*> types[] = {
      {ctBoolean, u"Boolean"}, {ctBigInt, u"Integer"}, {ctWideString, u"String"}, {ctFloat, u"Real"},
      {ctDate, u"Date"},       {ctTime, u"Time"},      {ctTimeStamp, u"DateTime"}};
  for (const auto& [columnType, name] : types)
    if (Type == TVuvDataType::GetRezivUZDataType(columnType)) return name;
  // A class goes by its English name whatever the language, which is why the row of DateiÖffnen
  // has File as its result.
  if (const auto* c = dynamic_cast<const TTplClass*>(Type)) return c->FEnglishName;
  TTplLibrary& lib = *GetBuiltInLibrary();
  // Enumerations, unlike classes, exist once per language as separate types, so German rows say
  // DateiTyp and DateiZugriff. FindEnumeration gives the number that GetEnumeration takes.
  for (const char16_t* name : {u"FileType", u"DateiTyp", u"FileAccess", u"DateiZugriff"})
    if (lib.GetEnumeration(lib.FindEnumeration(name)) == Type) return name;
  // No row holds a question mark, so a type outside these lists shows up as a mismatch.
  return u"?";
}

// The signature as "name:type" pairs.
String compactSignature(const TTplProcedure& P) {
  String s;
  for (std::int32_t i = 0; i < P.GetParameterCount(); ++i) {
    const TTplParameter* p = P.GetParameter(i);
    if (i > 0) s += u"; ";
    s += p->FName + u":" + typeName(p->FDataType);
  }
  return s;
}

// Class ids start at 1 and are what GetClass takes. Looking them up by name keeps the tests below
// independent of the registration order.
std::int32_t classId(const String& Name) { return library().FindClass(Name, EG); }

}  // namespace

TEST(TplSystemRegistration, ClassesEnumerationsAndPrintOptionsInOrder) {
  TTplLibrary& lib = library();
  const struct {
    String English;
    String German;
    // The later tests call Today, Length and FileExists without a class name, and their classes
    // System, String and IO are among the default ones. Object, Cursor, File and the array classes
    // are not.
    bool Default;
  } classes[] = {{u"Object", u"Objekt", false},       {u"Cursor", u"Kursor", false},
                 {u"Database", u"Datenbank", true},   {u"File", u"Datei", false},
                 {u"System", u"System", true},        {u"String", u"String", true},
                 {u"IO", u"IO", true},                {u"__IntegerArray", u"__IntegerArray", false},
                 {u"__StringArray", u"__StringArray", false}, {u"__RealArray", u"__RealArray", false},
                 {u"__TimeArray", u"__TimeArray", false},     {u"__DateArray", u"__DateArray", false},
                 {u"__DateTimeArray", u"__DateTimeArray", false}};
  ASSERT_EQ(lib.GetMaxClassId(), static_cast<std::int32_t>(std::size(classes)));
  for (std::size_t i = 0; i < std::size(classes); ++i) {
    SCOPED_TRACE(rtl::toUtf8(classes[i].English));
    const TTplClass* c = lib.GetClass(static_cast<std::int32_t>(i) + 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->FEnglishName, classes[i].English);
    EXPECT_EQ(c->FGermanName, classes[i].German);
    EXPECT_EQ(c->FIsDefault, classes[i].Default);
  }
  EXPECT_NE(dynamic_cast<TTplCursorClass*>(lib.GetClass(2)), nullptr);
  EXPECT_NE(dynamic_cast<TTplDatabaseClass*>(lib.GetClass(3)), nullptr);
  // The array classes hold elements of the language's types.
  const std::int16_t elements[] = {ctBigInt, ctWideString, ctFloat, ctTime, ctDate, ctTimeStamp};
  for (std::size_t i = 0; i < std::size(elements); ++i) {
    // Seven classes come before the arrays, so the array ids run from 8 for __IntegerArray to 13
    // for __DateTimeArray. The elements have to be listed in that order, with time before date.
    auto* a = dynamic_cast<TTplArrayClass*>(lib.GetClass(static_cast<std::int32_t>(i) + 8));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FElementType, TVuvDataType::GetRezivUZDataType(elements[i]));
  }

  // Enumerations, English and German, with their values.
  const struct {
    const char16_t* Name;
    std::vector<std::pair<const char16_t*, std::int32_t>> Values;
  } enums[] = {{u"FileType", {{u"Oem", 1}, {u"Ansi", 2}, {u"Unicode", 3}, {u"Binary", 4}}},
               {u"DateiTyp", {{u"Oem", 1}, {u"Ansi", 2}, {u"Unicode", 3}, {u"Binär", 4}}},
               {u"FileAccess", {{u"Read", 0}, {u"Write", 1}, {u"ReadWrite", 2}}},
               {u"DateiZugriff", {{u"Lesen", 0}, {u"Schreiben", 1}, {u"LesenSchreiben", 2}}}};
  for (std::size_t i = 0; i < std::size(enums); ++i) {
    SCOPED_TRACE(rtl::toUtf8(enums[i].Name));
    // Numbers start at 1 and follow the table. A result of 0 means that no enumeration has the
    // name, as the checks after the last shut-down expect.
    EXPECT_EQ(lib.FindEnumeration(enums[i].Name), static_cast<std::int32_t>(i) + 1);
    const TVuvEnumType* type = lib.GetEnumeration(static_cast<std::int32_t>(i) + 1);
    ASSERT_NE(type, nullptr);
    for (const auto& [name, value] : enums[i].Values) {
      // Starts at -1 because 0 is a real value, that of Read and Lesen, and would hide a lookup
      // that sets nothing.
      std::int32_t found = -1;
      EXPECT_TRUE(type->TryFindEnumValue(name, found)) << rtl::toUtf8(name);
      EXPECT_EQ(found, value) << rtl::toUtf8(name);
    }
  }

  // Print options: number, name, languages and help text.
  const struct {
    std::uint16_t Id;
    String Name;
    TTplLanguages Languages;
    String Help;
  } options[] = {{1, u"PO", G, u"Defines the size of the left margin."},
                 {1, u"ML", E, u"Defines the size of the left margin."},
                 {2, u"MT", EG, u"Defines the size of the top margin."},
                 {3, u"MR", EG, u"Defines the size of the right margin."},
                 {4, u"MB", EG, u"Defines the size of the bottom margin."}};
  ASSERT_EQ(lib.GetDotProcedureCount(), 5);
  for (std::size_t i = 0; i < std::size(options); ++i) {
    const TTplBuiltInProcedure* p = lib.GetDotProcedure(static_cast<std::int32_t>(i));
    EXPECT_EQ(p->FId, options[i].Id);
    EXPECT_EQ(p->FName, options[i].Name);
    EXPECT_EQ(p->FLanguages, options[i].Languages);
    EXPECT_EQ(p->FDescription, options[i].Help);
    EXPECT_NE(dynamic_cast<const TTplDotProcedure*>(p), nullptr);
    // GetDotProcedure counts from 0 but FindDotProcedure answers from 1, hence the + 1. The lookup
    // passes E for each row, and PO is expected to be found all the same, although it is
    // registered for German alone.
    EXPECT_EQ(lib.FindDotProcedure(options[i].Name, E), static_cast<std::int32_t>(i) + 1);
  }
}

TEST(TplSystemRegistration, EveryMemberRow) {
  TTplLibrary& lib = library();
  // Each class's members in order, exactly the rows of the table.
  std::size_t row = 0;
  // row runs on across the classes, so the members have to follow each other exactly as in
  // kMembers. A class without rows, such as Object or __IntegerArray, must have no members, or its
  // name would not fit the next row.
  for (std::int32_t id = 1; id <= lib.GetMaxClassId(); ++id) {
    const TTplClass* c = lib.GetClass(id);
    for (std::int32_t m = 0; m < c->GetMemberCount(); ++m, ++row) {
      // Stops the test before the table is read past its end when there are more members than
      // rows. The check after the loops covers the opposite case, rows left over.
      ASSERT_LT(row, std::size(kMembers)) << "an extra member " << rtl::toUtf8(c->GetMember(m)->FName);
      const MemberRow& r = kMembers[row];
      const TTplProcedure* p = c->GetMember(m);
      SCOPED_TRACE(rtl::toUtf8(String(r.Class) + u"." + r.Name));
      EXPECT_EQ(c->FEnglishName, r.Class);
      EXPECT_EQ(p->FId, r.Id);
      EXPECT_EQ(p->FName, r.Name);
      EXPECT_EQ(p->FLanguages, r.Languages);
      EXPECT_EQ(p->IsStatic(), r.Static);
      EXPECT_EQ(typeName(p->FResultType), r.Result);
      EXPECT_EQ(compactSignature(*p), r.Signature);
      EXPECT_EQ(p->FDescription, r.Help);
      const auto* builtIn = dynamic_cast<const TTplBuiltInProcedure*>(p);
      ASSERT_NE(builtIn, nullptr);
      // Begin and Next of Cursor have no help text and are left out of the level checks.
      if (!r.Help.empty()) {
        EXPECT_EQ(p->FFirstLevel, 1);
        EXPECT_EQ(p->FLastLevel, 9999);
      }
      const String cls = r.Class;
      if (cls == u"File") {
        EXPECT_NE(dynamic_cast<const TTplFileProcedure*>(p), nullptr);
      }
      if (cls == u"System" || cls == u"String" || cls == u"IO") {
        EXPECT_NE(dynamic_cast<const TTplSystemProcedure*>(p), nullptr);
      }
    }
  }
  EXPECT_EQ(row, std::size(kMembers));
  // The enumeration parameters are the library's English and German enumerations.
  const TTplProcedure* open = lib.GetClass(classId(u"IO"))->GetMember(0);
  EXPECT_EQ(open->GetParameter(1)->FDataType, lib.GetEnumeration(lib.FindEnumeration(u"FileType")));
  EXPECT_EQ(open->GetParameter(2)->FDataType, lib.GetEnumeration(lib.FindEnumeration(u"FileAccess")));
  // Member 1 of IO is the German variant of member 0. Its parameters have the German enumerations,
  // but its result is the same File class.
  const TTplProcedure* oeffnen = lib.GetClass(classId(u"IO"))->GetMember(1);
  EXPECT_EQ(oeffnen->GetParameter(1)->FDataType, lib.GetEnumeration(lib.FindEnumeration(u"DateiTyp")));
  EXPECT_EQ(oeffnen->FResultType, lib.GetClass(classId(u"File")));
  // Index 20 is DB, the last of the 21 System rows. A member registered in front of it shifts the
  // index.
  EXPECT_EQ(lib.GetClass(classId(u"System"))->GetMember(20)->FResultType, lib.GetClass(classId(u"Database")));
}

namespace {

// Compiles an expression against the system library in one language.
std::optional<String> compileError(TTplLanguages Languages, const String& Source) {
  TTplDbEnvironment environment(&library(), nullptr);
  // Has to be set before compiling, since it decides which names the compiler finds.
  environment.FLanguages = Languages;
  TTplCompiler compiler(&environment);
  AnsiString code;
  TVuvRltnIdxSet used{};
  try {
    // The expression is compiled but not run, and its code is thrown away. That is why Seite
    // passes here, although running it outside a report job is an error in
    // FailuresOfTheSystemProcedures.
    compiler.CompileScalarExpression(0, Source, &environment, nullptr, code, used);
  } catch (const Exception& e) {
    return e.Message();
  }
  return std::nullopt;
}

}  // namespace

// Month(Today) fails in German because of Month, which is registered for English alone, while
// Today is known in both languages. Names that come as a pair, such as Length and Länge, exclude
// each other, whereas Abs and Str are registered under EG and compile either way.
TEST(TplSystemRegistration, EachLanguageSeesItsOwnNames) {
  const struct {
    TTplLanguages Languages;
    const char16_t* Source;
    bool Compiles;
  } cases[] = {
      {G, u"Heute", true},          {G, u"Today", true},          {G, u"Abs(-1)", true},
      {G, u"Month(Today)", false},  {G, u"Länge('abc')", true},   {G, u"Length('abc')", false},
      {G, u"Seite", true},          {E, u"Month(Today)", true},   {E, u"Today", true},
      {E, u"Abs(-1)", true},        {E, u"Seite", false},         {E, u"Heute", false},
      {E, u"Length('abc')", true},  {E, u"Länge('abc')", false},  {E, u"Str(2)", true},
      {G, u"Str(2)", true},         {E, u"FileExists('x')", true}, {G, u"ExistiertDatei('x')", true}, {G, u"FileExists('x')", false},
  };
  for (const auto& c : cases) {
    const std::optional<String> error = compileError(c.Languages, c.Source);
    EXPECT_EQ(!error.has_value(), c.Compiles)
        << rtl::toUtf8(c.Source) << (c.Languages == G ? " (German) " : " (English) ") << (error ? rtl::toUtf8(*error) : "");
  }
}

TEST(TplSystemRegistration, StartUpTwiceRegistersOnceAndShutDownFreesAll) {
  TTplLibrary& lib = library();
  const std::int32_t classes = lib.GetMaxClassId();
  TTplClass* system = lib.GetClass(classId(u"System"));
  // Registrations are counted. One is held on entry and this call makes two, without adding
  // classes or replacing the existing objects. The first shut-down below lowers the count to one
  // and leaves everything in place, and the second reaches zero and empties the library.
  RegisterSystemLibrary();
  EXPECT_EQ(lib.GetMaxClassId(), classes);
  EXPECT_EQ(lib.GetClass(classId(u"System")), system);
  UnregisterSystemLibrary();
  EXPECT_EQ(lib.GetMaxClassId(), classes);

  // The last shut-down empties the library; the next start-up fills it again.
  UnregisterSystemLibrary();
  // The library object itself stays usable, but class pointers taken earlier, such as system, must
  // not be used from here on.
  EXPECT_EQ(lib.GetMaxClassId(), 0);
  EXPECT_EQ(lib.GetDotProcedureCount(), 0);
  EXPECT_EQ(lib.FindEnumeration(u"FileType"), 0);
  EXPECT_EQ(lib.FindEnumeration(u"DateiZugriff"), 0);
  // Also leaves one registration behind again, so that tests running later in the same process
  // find a filled library.
  RegisterSystemLibrary();
  EXPECT_EQ(lib.GetMaxClassId(), classes);
  EXPECT_NE(lib.FindEnumeration(u"FileType"), 0);
  EXPECT_EQ(lib.GetDotProcedureCount(), 5);
}

namespace {

// 2026-03-07 14:05:09.250 as the system library's clock.
const TDateTime kFixedNow = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 250);

// Compiles and runs expressions with the clock stopped. The order of the members matters: they are
// constructed as declared, and compiler takes the address of environment, whose own initialiser is
// the first to ask for the library.
struct SystemFixture : ::testing::Test {
  TTplDbEnvironment environment{&library(), nullptr};
  TTplContext context{&library(), nullptr};
  TTplCompiler compiler{&environment};
  TTplInterpreter interpreter;

  // The clock is set by a free function and would outlast the fixture, so the destructor takes the
  // setting away. Otherwise later tests would still see the fixed time.
  SystemFixture() { query::setSystemClock([] { return kFixedNow; }); }
  ~SystemFixture() override { query::setSystemClock(nullptr); }

  // The expression's value as text ("null" for a null).
  String evaluate(const String& Source, TTplLanguages Languages = E) {
    // Set on each call, because the environment would otherwise keep the language of the previous
    // expression.
    environment.FLanguages = Languages;
    AnsiString code;
    TVuvRltnIdxSet used{};
    compiler.CompileScalarExpression(0, Source, &environment, nullptr, code, used);
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    // The type of the result is known only from this call, and it is needed to read, convert and
    // release the value.
    const TVuvDataType* type = interpreter.EvaluateScalarExpression(0, code, &context, value, nullptr);
    String text = type->IsNull(value) ? String(u"null") : String();
    if (text.empty()) type->ConvertToString(value, text);
    type->DoneValue(value);
    return text;
  }
};

}  // namespace

TEST_F(SystemFixture, SystemProceduresAtAFixedNow) {
  const struct {
    // Round moves halves away from zero, 2.5 to 3 and -2.5 to -3, and negative digits round in
    // front of the point, 1234.5 to 1200. Int cuts towards zero, -2.7 to -2, where Floor goes
    // down, -2.5 to -3. HexStr pads to the given width but does not cut: 4660 is 1234 in
    // hexadecimal and keeps its 4 digits though 1 is asked for.
    const char16_t* Source;
    TTplLanguages Languages;
    // FillStr with the two-character filler xy has 5 places to fill behind ab, and the length must
    // still be exactly 7. RightStr gives the whole text when asked for more than there is and an
    // empty one for a negative count. Exchange goes by case, so x does not match X.
    const char16_t* Expected;
  } cases[] = {
      {u"Heute", G, u"2026.03.07."},
      {u"Month(Today)", E, u"3"},
      {u"Month(CombineDateTime(Today, Now))", E, u"3"},
      {u"Str(Abs(-2.5) * 4)", E, u"10"},
      {u"FillStr('ab', 'x', 5)", E, u"abxxx"},
      {u"Length(FillStr('ab', 'xy', 7))", E, u"7"},
      {u"Round(2.345, 2)", E, u"2.35"},
      {u"Round(2.5, 0)", E, u"3"},
      {u"Round(-2.5, 0)", E, u"-3"},
      {u"Round(1234.5, -2)", E, u"1200"},
      {u"Int(-2.7)", E, u"-2"},
      {u"Frac(2.25)", E, u"0.25"},
      {u"Floor(-2.5)", E, u"-3"},
      {u"Ceil(-2.5)", E, u"-2"},
      {u"Sqrt(6.25)", E, u"2.5"},
      {u"Sin(0) + Cos(0) + ArcTan(0) + Log(1)", E, u"1"},
      {u"Length('árvíztűrő')", E, u"9"},
      {u"Länge('abc')", G, u"3"},
      {u"Upper('árvíz')", E, u"ÁRVÍZ"},
      {u"Klein('ÁRVÍZ')", G, u"árvíz"},
      {u"Str(2.4)", E, u"2"},
      {u"Exchange('aXbXX', 'X', 'yz')", E, u"ayzbyzyz"},
      {u"Exchange('aXb', 'x', 'y')", E, u"aXb"},
      {u"HexStr(255, 4)", E, u"00FF"},
      {u"HexStr(4660, 1)", E, u"1234"},
      {u"LTrim('  a b ')", E, u"a b "},
      {u"RightStr('abcdef', 3)", E, u"def"},
      {u"RightStr('ab', 5)", E, u"ab"},
      {u"RightStr('ab', -1)", E, u""},
      {u"FileExists('')", E, u"False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Source));
    try {
      EXPECT_EQ(evaluate(c.Source, c.Languages), String(c.Expected));
    } catch (const Exception& e) {
      ADD_FAILURE() << rtl::toUtf8(e.Message());
    }
  }
  // The time of day, as a value and as the text of precision 2.
  EXPECT_EQ(evaluate(u"Jetzt", G), TimeMsToText(((14 * 60 + 5) * 60 + 9) * 1000 + 250, 2));
  // Two separate evaluations can be compared because the fixture stops the clock. Now is
  // registered for both languages, so both calls compile.
  EXPECT_EQ(evaluate(u"Now"), evaluate(u"Now", G));
}

TEST_F(SystemFixture, FailuresOfTheSystemProcedures) {
  const struct {
    const char16_t* Source;
    TTplLanguages Languages;
    std::int16_t Code;
    // A part that the message has to contain. It tells the missing database from the missing
    // report job, which share the code errNotSupported.
    const char16_t* InMessage;
  } cases[] = {
      {u"Sqrt(-1)", E, engine::errValueOutOfRange, u"\"Sqrt\""},
      {u"DB", E, engine::errNotSupported, u"default database"},
      {u"Seite", G, engine::errNotSupported, u"outside a running report job"},
      {u"Zeile", G, engine::errNotSupported, u"outside a running report job"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Source));
    try {
      evaluate(c.Source, c.Languages);
      ADD_FAILURE() << "no error";
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), c.Code);
      EXPECT_NE(e.Message().find(c.InMessage), String::npos) << rtl::toUtf8(e.Message());
    }
  }
}

TEST_F(SystemFixture, ANullArgumentGivesANullResult) {
  // Month of a null date, called as the machine calls it: the reserved slot, the argument.
  TTplClass* system = library().GetClass(classId(u"System"));
  // FindMember gives the index that GetMember takes, which is not the member's id: Month has the
  // id 21 but is the eighth member of System.
  const std::int32_t month = system->FindMember(u"Month", E);
  auto* procedure = dynamic_cast<TTplBuiltInProcedure*>(system->GetMember(month));
  ASSERT_NE(procedure, nullptr);
  TTplValueStack stack;
  stack.PushInteger(7);  // something below the call stays untouched
  // A static call expects a reserved slot below its arguments and leaves its result there. The
  // stack goes from three entries, the 7, the slot and the date, to two, the 7 and the result.
  stack.PushEmpty();
  const TVuvDataType* date = TVuvDataType::GetRezivUZDataType(ctDate);
  date->SetNull(stack.Push(date));
  procedure->ExecuteStatic(&context, system, stack);
  ASSERT_EQ(stack.Count(), 2);
  // A null result still has its declared type, so the type can be asked whether the value is null.
  // Index -1 is the top of the stack and -2 the entry below it.
  EXPECT_EQ(stack.GetStackDataType(-1), procedure->FResultType);
  EXPECT_TRUE(stack.GetStackDataType(-1)->IsNull(stack.GetStackDataValue(-1)));
  EXPECT_EQ(stack.GetStackDataType(-2)->GetInteger(stack.GetStackDataValue(-2)), 7);
}

TEST_F(SystemFixture, RoundAgreesWithTheSqlRoundEverywhere) {
  // Random values of many magnitudes, exact halves and decimal texts that lie just beside a
  // half in binary (1.005, 2.345): the system procedure answers exactly what SQL's ROUND does.
  TTplClass* system = library().GetClass(classId(u"System"));
  auto* round = dynamic_cast<TTplBuiltInProcedure*>(system->GetMember(system->FindMember(u"Round", E)));
  ASSERT_NE(round, nullptr);
  const TVuvDataType* real = TVuvDataType::GetRezivUZDataType(ctFloat);
  // Each call gets its own stack, filled in the order result slot, value, digits. The call removes
  // the arguments, so one entry, the result, must be left.
  auto viaProcedure = [&](double X, std::int64_t Digits) {
    TTplValueStack stack;
    stack.PushEmpty();
    real->SetDouble(stack.Push(real), X);
    stack.PushInteger(Digits);
    round->ExecuteStatic(&context, system, stack);
    EXPECT_EQ(stack.Count(), 1);
    return stack.GetStackDataType(-1)->GetDouble(stack.GetStackDataValue(-1));
  };
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  // The factors run from 1e-8 to 1e12 and the digits from -3 to 8, so rounding in front of the
  // point is covered as well.
  std::uniform_int_distribution<int> exponent(-8, 12), digits(-3, 8), whole(0, 99999);
  std::vector<std::pair<double, std::int64_t>> cases = {{2.345, 2}, {1.005, 2}, {2.5, 0}, {-2.5, 0}, {0.125, 2},
                                                        {-0.125, 2}, {1e300, 2}, {-1e-300, 3}, {0.0, 4}};
  for (int i = 0; i < 4000; ++i) {
    const int d = digits(random);
    cases.emplace_back(mantissa(random) * std::pow(10.0, exponent(random)), d);
    // A decimal with one more digit than kept, ending in 5: a tie in decimal.
    const int kept = std::max(d, 0);
    // Builds the tie as text because it has to be one in decimal notation. With 2 digits kept and
    // 17 drawn this gives 17.335, and with a negative d, where kept is 0, it gives 17.5. strtod
    // then picks the nearest double, which may lie a little above or below the half.
    cases.emplace_back(std::strtod((std::to_string(whole(random)) + "." + std::string(static_cast<std::size_t>(kept), '3') + "5").c_str(), nullptr), kept);
  }
  for (const auto& [x, d] : cases) {
    const double expected = query::roundDecimal(x, d);
    const double got = viaProcedure(x, d);
    // Compares without a tolerance, since both functions have to make the same choice at a half.
    // The fatal form stops at the first of the 8009 pairs that differs.
    ASSERT_EQ(got, expected) << x << " to " << d;
  }
}

TEST_F(SystemFixture, ClearSetsEveryElementOfAStringArrayToItsDefault) {
  TTplLibrary& lib = library();
  auto* cls = dynamic_cast<TTplArrayClass*>(lib.GetClass(classId(u"__StringArray")));
  ASSERT_NE(cls, nullptr);
  // The class can be found by its element type as well as by its name, and both ways must lead to
  // the same object.
  EXPECT_EQ(lib.GetArrayClass(TVuvDataType::GetRezivUZDataType(ctWideString)), cls);
  auto object = cls->CreateObject();
  // array only borrows the instance that object owns. object is declared before the stack and so
  // outlives it, also while the stack refers to the array.
  auto* array = dynamic_cast<TTplArrayObject*>(object.get());
  ASSERT_NE(array, nullptr);
  TTplValueStack stack;
  // Redim reads the upper bound from the stack and leaves it there, so the test pops it. A bound
  // of 2 gives the indexes 0 to 2, three elements.
  stack.PushInteger(2);
  array->Redim(stack, 1);
  stack.Pop(1);
  const TVuvDataType* text = TVuvDataType::GetRezivUZDataType(ctWideString);
  for (std::int64_t i = 0; i <= 2; ++i) {
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    const String s = u"elem" + IntToStr(i);
    text->SetWideString(v, s.data(), static_cast<std::int32_t>(s.size()));
    stack.PushInteger(i);
    // The element must not depend on v after this call, as v is released right below. The index
    // stays on the stack and is popped by the caller.
    array->SetElement(stack, 0, 1, v, text);
    stack.Pop(1);
    text->DoneValue(v);
  }
  // Called as the machine calls a method: the object, then the member.
  auto* clear = dynamic_cast<TTplBuiltInProcedure*>(cls->GetMember(cls->FindMember(u"Clear", E)));
  ASSERT_NE(clear, nullptr);
  // The object takes the place that the reserved slot has in a static call. Clear has no result,
  // so one empty entry is left where the object was.
  stack.PushObject(array);
  clear->ExecuteNonStatic(&context, stack);
  ASSERT_EQ(stack.Count(), 1);
  EXPECT_TRUE(TVuvDataType::IsEmpty(stack.GetStackDataValue(-1)));
  stack.Pop(1);
  TVuvDataValue fresh;
  TVuvDataType::InitValue(fresh);
  // The expected value is asked from the type instead of being written down, so the test holds
  // whatever the default of a string is.
  text->GetDefault(fresh);
  for (std::int64_t i = 0; i <= 2; ++i) {
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    stack.PushInteger(i);
    array->GetElement(stack, 0, 1, v);
    stack.Pop(1);
    EXPECT_EQ(TVuvDataType::Compare(v, fresh, text, text, TStrCmpOptions{}), VuvCmpEqual) << i;
    EXPECT_EQ(text->GetWideString(v), text->GetWideString(fresh));
    text->DoneValue(v);
  }
  text->DoneValue(fresh);
  // Clear resets the contents and keeps the size, so the bound of 2 still gives three elements.
  EXPECT_EQ(array->GetElementCount(), 3);
}
