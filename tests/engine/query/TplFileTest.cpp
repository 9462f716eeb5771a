// File objects of the procedural language: the bytes they write and read back in each kind,
// line ends, reading past the end, closed objects, memory files and the folder operations,
// through the objects themselves and through programs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplFile.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/TplSystem.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvQueryServices.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// Checks file objects by comparing the exact bytes on disk with what the objects write and read,
// first by direct calls and then through compiled programs. library() registers the query
// languages and returns the built-in library; fileClass() goes through it, so creating a file
// object in a test also makes sure of the registration. Disk tests work in a fresh folder of their
// own, while the memory file RamText is shared by the whole process, so tests that change it put
// it back. errorOf() turns an engine exception into its code, and ProgramFixture compiles and runs
// source text against the same library.
TTplLibrary& library() {
  query::RegisterQueryLanguages();
  return *GetBuiltInLibrary();
}

TTplClass* fileClass() { return library().GetClass(library().FindClass(u"File", TplLanguageSet(tlnEnglish))); }

String str(const fs::path& P) { return rtl::fromUtf8(P.string()); }

// The engine error code an action raises, 0 for none.
template <class F>
std::int16_t errorOf(F Action) {
  // Only engine errors become a code; another exception type passes through and fails the test.
  try {
    Action();
  } catch (const EVuvEngine& e) {
    return e.Code();
  }
  return 0;
}

std::vector<String> readLines(TTplFileObject& File) {
  // The end is tested before the read, so an empty file gives an empty list and a closing line end
  // adds no extra empty line.
  std::vector<String> lines;
  while (!File.IsEndOfFile()) lines.push_back(File.ReadLine());
  return lines;
}

}  // namespace

TEST(TplFile, UnicodeLinesEndWithCrLfAndReadBackWithoutThem) {
  const fs::path path = testsupport::freshDir("tplfile-unicode") / "u.txt";
  {
    // The object lives in a block so that it is destroyed, and its output complete, before the
    // bytes are compared.
    auto f = TTplFileObject::CreateFile(fileClass(), str(path), tfkUnicode);
    EXPECT_TRUE(f->IsEndOfFile());
    f->WriteLine(u"ő1");
    // An empty string adds no bytes, whereas WriteLine with an empty text still writes a line end.
    f->WriteString(String());
    f->WriteLine(u"");
    f->WriteString(u"z");
  }
  // Two bytes per character, low byte first: 4 for the first text, 4 for its line end, 4 for the
  // empty line and 2 for z make 14. The length is given because the zero bytes would otherwise end
  // the literal early.
  EXPECT_EQ(testsupport::fileBytes(path), std::string("\x51\x01\x31\x00\x0d\x00\x0a\x00\x0d\x00\x0a\x00\x7a\x00", 14));
  auto f = TTplFileObject::OpenFile(fileClass(), str(path), tfkUnicode, fmOpenRead);
  EXPECT_EQ(readLines(*f), (std::vector<String>{u"ő1", u"", u"z"}));
  EXPECT_EQ(errorOf([&] { f->ReadChar(); }), engine::errReadFile);
}

TEST(TplFile, EightBitLinesEndedByLfCrLfOrALoneCr) {
  const fs::path path = testsupport::freshDir("tplfile-ansi") / "a.txt";
  // A CR directly followed by LF counts as one line end, and a CR followed by anything else ends a
  // line by itself. So "a\r\rb" has an empty line in the middle, and in "a\n\r\nb" the LF ends the
  // first line and the CR LF pair ends an empty second one. A CR as the last byte, as in "ab\r",
  // must not wait for a further byte or add a line.
  const struct {
    const char* Bytes;
    std::vector<String> Lines;
  } cases[] = {
      {"a\nbc\n\nd", {u"a", u"bc", u"", u"d"}},
      {"a\r\nb\r\n", {u"a", u"b"}},
      {"a\rb\rc", {u"a", u"b", u"c"}},
      {"a\r\rb", {u"a", u"", u"b"}},
      {"ab\r", {u"ab"}},
      {"a\n\r\nb", {u"a", u"", u"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    testsupport::writeFileBytes(path, c.Bytes);
    auto f = TTplFileObject::OpenFile(fileClass(), str(path), tfkAnsi, fmOpenRead);
    EXPECT_EQ(readLines(*f), c.Lines);
    EXPECT_TRUE(f->IsEndOfFile());
    // At the end ReadLine returns an empty string without raising, unlike ReadChar, so callers
    // need IsEndOfFile to tell the end from an empty line.
    EXPECT_EQ(f->ReadLine(), u"");
  }
}

TEST(TplFile, AnsiAndOemBytesBothWays) {
  const fs::path dir = testsupport::freshDir("tplfile-codepages");
  // The second letter has the same byte in both kinds; only the first one, f5 against 8b, shows
  // that the right conversion was used.
  const struct {
    TTplFileKind Kind;
    const char* Bytes;
  } cases[] = {{tfkAnsi, "\xf5\xfb"}, {tfkOem, "\x8b\xfb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Kind));
    const fs::path path = dir / "cp.txt";
    {
      auto f = TTplFileObject::CreateFile(fileClass(), str(path), c.Kind);
      f->WriteString(u"őű");
    }
    EXPECT_EQ(testsupport::fileBytes(path), c.Bytes);
    auto f = TTplFileObject::OpenFile(fileClass(), str(path), c.Kind, fmOpenRead);
    EXPECT_EQ(f->ReadChar(), u'ő');
    EXPECT_EQ(f->ReadChar(), u'ű');
    EXPECT_TRUE(f->IsEndOfFile());
    EXPECT_EQ(errorOf([&] { f->ReadChar(); }), engine::errReadFile);
  }
  // Half a character at the end of a Unicode file is a read error too.
  testsupport::writeFileBytes(dir / "odd.txt", "a");
  // The file holds a single byte, while a character of this kind takes two.
  auto odd = TTplFileObject::OpenFile(fileClass(), str(dir / "odd.txt"), tfkUnicode, fmOpenRead);
  EXPECT_EQ(errorOf([&] { odd->ReadChar(); }), engine::errReadFile);
}

TEST(TplFile, LongFilesReadThroughTheBufferAndWritesAfterReadsLandInPlace) {
  const fs::path path = testsupport::freshDir("tplfile-long") / "long.txt";
  std::string bytes;
  // Numbers of one to four digits plus CR LF add up to 30 + 360 + 4500 + 12000 = 16890 bytes.
  for (int i = 0; i < 3000; ++i) bytes += std::to_string(i) + "\r\n";
  testsupport::writeFileBytes(path, bytes);
  auto f = TTplFileObject::OpenFile(fileClass(), str(path), tfkAnsi, fmOpenReadWrite);
  const std::vector<String> lines = readLines(*f);
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(lines[2999], u"2999");
  // A write after reading part of the file goes where the reading stopped.
  auto g = TTplFileObject::OpenFile(fileClass(), str(path), tfkAnsi, fmOpenReadWrite);
  EXPECT_EQ(g->ReadLine(), u"0");
  // The first line took three bytes, so X must replace the "1" at offset 3, however far the object
  // has read ahead. The line end after it stays, which gives "0\r\nX\r\n".
  g->WriteString(u"X");
  // Destroying the object finishes its output before the file is compared.
  g.reset();
  EXPECT_EQ(testsupport::fileBytes(path).substr(0, 6), "0\r\nX\r\n");
}

TEST(TplFile, ClosedObjectsAndMemoryFiles) {
  const fs::path path = testsupport::freshDir("tplfile-close") / "c.txt";
  auto f = TTplFileObject::CreateFile(fileClass(), str(path), tfkAnsi);
  f->WriteLine(u"x");
  f->Close();
  EXPECT_TRUE(f->IsClosed());
  // On a closed object even ReadLine and IsEndOfFile raise, so the empty result that ReadLine
  // gives at the end of an open file cannot hide a closed one.
  EXPECT_EQ(errorOf([&] { f->ReadLine(); }), engine::errReadFile);
  EXPECT_EQ(errorOf([&] { f->IsEndOfFile(); }), engine::errReadFile);
  EXPECT_EQ(errorOf([&] { f->WriteString(u"y"); }), engine::errWriteFile);
  EXPECT_EQ(testsupport::fileBytes(path), "x\r\n");

  // "RamText" exists from start-up on; closing an object on it keeps it registered.
  library();
  // The name is found regardless of case: it is registered as RamText.
  TMemoryStream* ram = TTplFileObject::FindMemoryFile(u"ramtext");
  ASSERT_NE(ram, nullptr);
  // The stream outlives single tests, so content left by an earlier one is dropped before the size
  // is checked.
  ram->SetSize(0);
  auto m = TTplFileObject::OpenMemoryFile(fileClass(), u"RamText", tfkUnicode, fmOpenReadWrite);
  m->WriteLine(u"memo");
  m->Close();
  EXPECT_EQ(TTplFileObject::FindMemoryFile(u"RamText"), ram);
  // "memo" and its line end are 6 characters of 2 bytes each, hence 12.
  EXPECT_EQ(ram->Size(), 12);
  EXPECT_EQ(errorOf([&] { m->WriteString(u"z"); }), engine::errWriteFile);
  auto again = TTplFileObject::OpenMemoryFile(fileClass(), u"RamText", tfkUnicode, fmOpenRead);
  // Writing left the shared stream at its end, so it is rewound before the second object reads.
  ram->SetPosition(0);
  EXPECT_EQ(again->ReadLine(), u"memo");
  EXPECT_TRUE(again->IsEndOfFile());
  ram->SetSize(0);
  // An object on a memory file nobody registered reads and writes nothing.
  auto unknown = TTplFileObject::OpenMemoryFile(fileClass(), u"Nowhere", tfkAnsi, fmOpenRead);
  // Opening under an unknown name succeeds; the error comes with the first read or write.
  EXPECT_EQ(errorOf([&] { unknown->ReadChar(); }), engine::errReadFile);
  EXPECT_EQ(errorOf([&] { unknown->WriteLine(u"a"); }), engine::errWriteFile);
}

TEST(TplFile, MemoryFilesLiveFromFirstStartUpToLastShutDown) {
  library();
  ASSERT_NE(TTplFileObject::FindMemoryFile(u"RamText"), nullptr);
  // Registrations are counted. library() accounts for one and this call makes two, so the first
  // unregistering leaves RamText in place and the second removes it.
  query::registerTplFiles();
  query::unregisterTplFiles();
  EXPECT_NE(TTplFileObject::FindMemoryFile(u"RamText"), nullptr);
  query::unregisterTplFiles();
  EXPECT_EQ(TTplFileObject::FindMemoryFile(u"RamText"), nullptr);
  // Restores the registration, because other tests in this process expect RamText to exist.
  query::registerTplFiles();
  EXPECT_NE(TTplFileObject::FindMemoryFile(u"RamText"), nullptr);
}

TEST(TplFile, FolderOperations) {
  const fs::path dir = testsupport::freshDir("tplfile-folders");
  const fs::path deep = dir / "a" / "b" / "c";
  // One call creates all three missing levels.
  EXPECT_TRUE(TTplFileObject::CreateDirectory(str(deep)));
  EXPECT_TRUE(TTplFileObject::DirectoryExists(str(deep)));
  EXPECT_FALSE(TTplFileObject::FileExists(str(deep)));
  testsupport::writeFileBytes(deep / "f.txt", "x");
  testsupport::writeFileBytes(deep / ".hidden", "x");
  EXPECT_TRUE(TTplFileObject::FileExists(str(deep / "f.txt")));
  // A folder that is not empty stays without WithContent.
  EXPECT_FALSE(TTplFileObject::EraseDirectory(str(dir / "a"), false));
  EXPECT_TRUE(fs::exists(deep / "f.txt"));
  EXPECT_TRUE(TTplFileObject::EraseFile(str(deep / "f.txt")));
  // Erasing a file that no longer exists reports false and does not raise.
  EXPECT_FALSE(TTplFileObject::EraseFile(str(deep / "f.txt")));
  // Recursively: every entry, hidden ones too.
  EXPECT_TRUE(TTplFileObject::EraseDirectory(str(dir / "a"), true));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_FALSE(TTplFileObject::EraseDirectory(str(dir / "a"), true));
  // An empty folder goes without WithContent; "\" separates too.
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(TTplFileObject::EraseDirectory(str(dir) + u"\\empty", false));
}

TEST(TplFile, EraseDirectoryRefusesDangerousPaths) {
  const fs::path dir = testsupport::freshDir("tplfile-refused");
  fs::create_directories(dir / "inner" / "deeper");
  testsupport::writeFileBytes(dir / "inner" / "keep.txt", "x");
  // The current folder belongs to the whole process, so it is saved here and restored before the
  // final checks.
  const fs::path old = fs::current_path();
  // Standing in the deepest folder makes "inner" a parent of the current one, so the relative and
  // the absolute cases name the same folders.
  fs::current_path(dir / "inner" / "deeper");
  const struct {
    String Path;
    const char* Why;
  } cases[] = {
      {u"", "empty"},
      {u"   ", "blank"},
      {u"/", "the root"},
      {u".", "the current folder"},
      {u"..", "a parent of the current folder"},
      {str(dir / "inner"), "a parent by its absolute path"},
      {str(dir / "inner" / "deeper"), "the current folder by its absolute path"},
      {str(dir / "inner" / "keep.txt"), "a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    // WithContent is true, so a refusal here comes from the path itself and not from the folder
    // being full.
    EXPECT_FALSE(TTplFileObject::EraseDirectory(c.Path, true));
  }
  fs::current_path(old);
  EXPECT_TRUE(fs::exists(dir / "inner" / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir / "inner" / "deeper"));
}

TEST(TplFile, ARecursiveEraseRemovesLinksNeverTheirTargets) {
  const fs::path dir = testsupport::freshDir("tplfile-links");
  fs::create_directories(dir / "outside");
  testsupport::writeFileBytes(dir / "outside" / "precious.txt", "keep");
  fs::create_directories(dir / "victim" / "sub");
  // One link to a folder lies a level down and one to a file lies at the top, so the recursion
  // meets both kinds.
  fs::create_directory_symlink(dir / "outside", dir / "victim" / "sub" / "link");
  fs::create_symlink(dir / "outside" / "precious.txt", dir / "victim" / "filelink");
  // A link itself is no folder to erase.
  EXPECT_FALSE(TTplFileObject::EraseDirectory(str(dir / "victim" / "sub" / "link"), true));
  EXPECT_TRUE(TTplFileObject::EraseDirectory(str(dir / "victim"), true));
  EXPECT_FALSE(fs::exists(dir / "victim"));
  // Following either link would have deleted or changed this file; only the link entries may go.
  EXPECT_EQ(testsupport::fileBytes(dir / "outside" / "precious.txt"), "keep");
}

namespace {

// Runs procedure Main of a program against the system library.
struct ProgramFixture {
  // No catalog is given, so programs run here work without tables. The environment is declared
  // before the compiler, which takes its address during construction.
  TTplDbEnvironment environment{&library(), nullptr};
  TTplContext context{&library(), nullptr};
  TTplCompiler compiler{&environment};
  TTplInterpreter interpreter;

  void run(const String& Source) {
    auto program = std::make_unique<TTPlProgram>();
    TTplUnitList units{{u"main.prg", String(), String(), Source, false}};
    compiler.Compile(units, String(), &environment, program.get());
    // The program is owned by this function and is freed only after Run has returned. Errors are
    // not caught, so they reach the test.
    interpreter.StartProcedure(u"Main", &context, program.get(), u"main");
    interpreter.Run(tdmRun);
  }
  String evaluate(const String& Source) {
    AnsiString code;
    TVuvRltnIdxSet used{};
    compiler.CompileScalarExpression(0, Source, &environment, nullptr, code, used);
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    // The evaluation returns the type of its result, and that type must then be used to test,
    // convert and release the value.
    const TVuvDataType* type = interpreter.EvaluateScalarExpression(0, code, &context, value, nullptr);
    String text;
    // A null result leaves the text empty, so callers cannot tell it from an empty string.
    if (!type->IsNull(value)) type->ConvertToString(value, text);
    type->DoneValue(value);
    return text;
  }
};

}  // namespace

TEST(TplFile, ProgramsWriteReadAndManageFiles) {
  const fs::path dir = testsupport::freshDir("tplfile-program");
  const String d = str(dir);
  ProgramFixture f;
  f.run(u"procedure Main;\n"
        u"vardef f: File;\n"
        u"CreateDirectory('" + d + u"/out/sub');\n"
        u"f := CreateFile('" + d + u"/out/sub/t.txt', FileType.Ansi);\n"
        u"f.WriteLine('első');\n"
        u"f.WriteString('ű');\n"
        u"f.Close;\n"
        u"f := CreateFile('" + d + u"/gone.txt', FileType.Unicode);\n"
        u"f.Close;\n"
        u"EraseFile('" + d + u"/gone.txt');\n"
        u"endproc;\n");
  // The accented letter of the first line is stored as f5, then come CR LF and fb, with no line
  // end after WriteString.
  EXPECT_EQ(testsupport::fileBytes(dir / "out" / "sub" / "t.txt"), "els\xf5\r\n\xfb");
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  // The expression opens the file anew in each evaluation, so ReadChar returns the first letter
  // although ReadLine ran before it.
  const String open = u"OpenFile('" + d + u"/out/sub/t.txt', FileType.Ansi, FileAccess.Read)";
  EXPECT_EQ(f.evaluate(open + u".ReadLine"), u"első");
  EXPECT_EQ(f.evaluate(open + u".ReadChar"), u"e");
  EXPECT_EQ(f.evaluate(open + u".IsEndOfFile"), u"False");
  EXPECT_EQ(f.evaluate(u"FileExists('" + d + u"/out/sub/t.txt')"), u"True");
  // The path exists but is a file, so it does not count as a folder.
  EXPECT_EQ(f.evaluate(u"DirectoryExists('" + d + u"/out/sub/t.txt')"), u"False");
  EXPECT_EQ(f.evaluate(u"DirectoryExists('" + d + u"/out')"), u"True");
  // Without WithContent a full folder stays; with it, it goes.
  f.run(u"procedure Main;\nEraseDirectory('" + d + u"/out', false);\nendproc;\n");
  EXPECT_TRUE(fs::exists(dir / "out" / "sub" / "t.txt"));
  f.run(u"procedure Main;\nEraseDirectory('" + d + u"/out', true);\nendproc;\n");
  EXPECT_FALSE(fs::exists(dir / "out"));

  // Reading past the end reaches the program as engine error 2; a file that cannot be
  // opened as the stream's error.
  testsupport::writeFileBytes(dir / "empty.txt", "");
  // An empty file opens normally, so it is ReadChar that fails here, while in the next check the
  // opening itself fails and ReadChar is not reached.
  EXPECT_THROW(f.evaluate(u"OpenFile('" + d + u"/empty.txt', FileType.Oem, FileAccess.Read).ReadChar"), EVuvEngine);
  EXPECT_THROW(f.evaluate(u"OpenFile('" + d + u"/none.txt', FileType.Oem, FileAccess.Read).ReadChar"), EFOpenError);
}
