/*
 * Drives ZipArchive on real files and judges the results from outside, with the unzip program,
 * folder snapshots and a CRC computed here. The usual path is that of a backup: open for writing,
 * add files, close, then open read-only and extract over a folder with older files. Archives that
 * the writer would not produce are assembled by rawZip. Several tests of refused extractions
 * compare the target with its state before the call, so an extraction has to take effect
 * completely or not at all. The unzip program must be on the path.
 */
#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "platform/os/OsError.h"
#include "platform/os/OsFile.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;
using vzip::EZipError;
using vzip::ZipArchive;

namespace {

// A fresh folder for one test.
fs::path freshDir(const std::string& name) { return testsupport::freshDir("zip_" + name); }

// A file that cannot be opened gives an empty string, the same as an empty file, so existence has
// to be checked separately where it matters.
std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the earlier contents. The folder must exist already, and the stream closes on return,
// so the next reader sees all the bytes.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// With both overloads present a bare string literal would be ambiguous, as it converts to a path
// and to a std::string alike; callers wrap it first.
String S(const fs::path& p) { return rtl::fromUtf8(p.string()); }
String S(const std::string& s) { return rtl::fromUtf8(s); }

// Every file below folder (relative name, "/" between folders) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The map sorts by name, so two snapshots compare equal whatever order the file system lists the
  // entries in. Folders are kept with a marker value, so a folder that appears or vanishes shows
  // up as a difference too.
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string rel = fs::relative(e.path(), folder).generic_string();
    m[rel] = e.is_regular_file() ? readBytes(e.path()) : std::string("<dir>");
  }
  return m;
}

// Runs a shell command line of the test (never the code under test) and returns its
// output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  // Error output is merged into the result, so a failed expectation can print what the tool
  // complained about.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The output has been read to its end before this wait, so the command cannot block on a full
  // pipe. A command that did not exit normally yields -1, which no exit status equals.
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Standard CRC-32 worked out bit by bit, separate from the library under test. The term 0u - (c &
// 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is applied without
// a branch. Empty data gives 0.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Builds a ZIP archive of stored entries byte by byte, so that tests can write names and
// checksums that no sound writer produces.
struct RawEntry {
  std::string name, data;
  // Makes rawZip record a checksum that does not match the data, while the entry stays well formed
  // otherwise.
  bool badCrc = false;
};

std::string rawZip(const std::vector<RawEntry>& entries) {
  // ZIP numbers are little-endian. le32 writes the low half first, so 0x04034b50 comes out as the
  // bytes 50 4B 03 04, the "PK" mark of a local header.
  auto le16 = [](std::string& s, unsigned v) { s.push_back(char(v & 0xFF)); s.push_back(char(v >> 8 & 0xFF)); };
  auto le32 = [&](std::string& s, std::uint32_t v) { le16(s, v & 0xFFFF); le16(s, v >> 16); };
  std::string out, central;
  for (const RawEntry& e : entries) {
    // Flipping a single bit is enough for a mismatch. The same value goes into both headers, so
    // they agree with each other and only a check of the data reveals it.
    std::uint32_t crc = crc32(e.data) ^ (e.badCrc ? 0x00010000u : 0u);
    // Taken before anything of this entry is written, because the central directory has to point
    // at the start of the local header.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // Local header of 30 bytes, followed by name and data. The method field is 0, stored, which is
    // why the same size is written as both compressed and uncompressed size.
    le32(out, 0x04034b50); le16(out, 20); le16(out, 0); le16(out, 0); le16(out, 0); le16(out, 0x21);
    le32(out, crc); le32(out, e.data.size()); le32(out, e.data.size());
    le16(out, e.name.size()); le16(out, 0);
    out += e.name + e.data;
    // The central record of the same entry, 46 bytes and the name. It is gathered in its own
    // string because all central records follow the last entry's data; its final field is the
    // local header's offset.
    le32(central, 0x02014b50); le16(central, 20); le16(central, 20); le16(central, 0); le16(central, 0);
    le16(central, 0); le16(central, 0x21); le32(central, crc); le32(central, e.data.size());
    le32(central, e.data.size()); le16(central, e.name.size()); le16(central, 0); le16(central, 0);
    le16(central, 0); le16(central, 0); le32(central, 0); le32(central, offset);
    central += e.name;
  }
  // Must be read before the directory is appended, since the end record stores where the directory
  // begins.
  std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  // End record of 22 bytes without a comment. The entry count appears twice, for this disk and for
  // the whole archive.
  le32(out, 0x06054b50); le16(out, 0); le16(out, 0); le16(out, entries.size()); le16(out, entries.size());
  le32(out, central.size()); le32(out, cdOffset); le16(out, 0);
  return out;
}

// The 25 files of a registry book and the 61 of the fixed tables, as a backup writes them.
std::vector<std::string> backupNames(const std::vector<std::string>& stems) {
  static const char* book[] = {
      "_Ikt!ALSZ.tdbi", "_Ikt!CIM.tdbi", "_Ikt!ELOIR.tdbi", "_Ikt!ELOT.tdbi", "_Ikt!ERKDAT.tdbi",
      "_Ikt!FOSZ.tdbi", "_Ikt!HIDO.tdbi", "_Ikt!HIVSZ.tdbi", "_Ikt!IRLEAD.tdbi", "_Ikt!ISZ.tdbi",
      "_Ikt!KSZO.tdbi", "_Ikt!PARTNER.tdbi", "_Ikt!TOVDAT.tdbi", "_Ikt!UTOT.tdbi", "_Ikt.tdbm",
      "_Ikt.tdbt", "_Ikt_all!FILE.tdbi", "_Ikt_all!ISZ.tdbi", "_Ikt_all.tdbt", "_Ikt_ball!FILE.tdbi",
      "_Ikt_ball!ISZ.tdbi", "_Ikt_ball.tdbb", "_Ikt_ball.tdbt", "_Ikt_tet!ISZ.tdbi", "_Ikt_tet.tdbt"};
  static const char* fixed[] = {
      "Cimtar!NEV.tdbi", "Cimtar.tdbt", "Cimtar_Tmp.tdbt", "Config!A.tdbi", "Config.tdbt",
      "Erkmod!ERKMOD.tdbi", "Erkmod.tdbt", "Exp_tmp.tdbb", "Exp_tmp.tdbt", "Helysz!HELYSZ.tdbi",
      "Helysz.tdbt", "Hinapl!DAT.tdbi", "Hinapl!ISZ.tdbi", "Hinapl!SZOV.tdbi", "Hinapl.tdbm",
      "Hinapl.tdbt", "Ikt_all_tmp!FILE.tdbi", "Ikt_all_tmp.tdbt", "Ikt_ball_tmp!FILE.tdbi",
      "Ikt_ball_tmp.tdbb", "Ikt_ball_tmp.tdbt", "Ikt_tet_tmp!A.tdbi", "Ikt_tet_tmp.tdbt",
      "Iktkonyv!AZ.tdbi", "Iktkonyv!FILEN.tdbi", "Iktkonyv.tdbm", "Iktkonyv.tdbt", "Irany!IRANY.tdbi",
      "Irany.tdbt", "Irjel!IRJEL.tdbi", "Irjel.tdbt", "Irsz!IRSZ.tdbi", "Irsz!TELEP.tdbi", "Irsz.tdbt",
      "Mido!MIDO.tdbi", "Mido.tdbt", "Nevn!DAT.tdbi", "Nevn!NEV.tdbi", "Nevn.tdbt", "Orsz!MEGNEV.tdbi",
      "Orsz.tdbt", "Partner!NEV.tdbi", "Partner.tdbm", "Partner.tdbt", "Partner_uint!NEV.tdbi",
      "Partner_uint.tdbm", "Partner_uint.tdbt", "S_naplo!SDAT.tdbi", "S_naplo.tdbt",
      "Stat_tmp!SZOV.tdbi", "Stat_tmp.tdbt", "Statusz!STATUSZ.tdbi", "Statusz.tdbt", "Tip!TIP.tdbi",
      "Tip.tdbt", "Tovmod!TOVMOD.tdbi", "Tovmod.tdbt", "Uint!UINT.tdbi", "Uint.tdbt", "Utem!UTEM.tdbi",
      "Utem.tdbt"};
  // Every stem gets its own set of book files, and the fixed tables follow once. Two stems give 2
  // * 25 + 61 = 111 names, the count the backup test expects.
  std::vector<std::string> names;
  for (const std::string& stem : stems)
    for (const char* f : book) names.push_back(stem + f);
  for (const char* f : fixed) names.push_back(f);
  return names;
}

// Table-file-like contents: empty files, small and large ones, compressible and random.
std::string contentFor(std::size_t i, std::mt19937& rng) {
  // The index picks the kind of content, so neighbouring files differ in kind. Index 0 is the
  // empty file; index 5 falls in the same case and gives 485 times 'F'.
  switch (i % 5) {
    case 0: return i == 0 ? std::string() : std::string(i * 97, char('A' + i % 26));
    case 1: {
      // Random bytes hardly shrink under deflate, so these files cover data that does not
      // compress.
      std::string s(1000 + i * 311, '\0');
      for (char& c : s) c = static_cast<char>(rng());
      return s;
    }
    case 2: {
      std::string s;
      for (std::size_t k = 0; k < 200 + i; ++k) s += "Iktatott irat " + std::to_string(k) + "; ";
      return s;
    }
    case 3: return std::string(1, static_cast<char>(i));
    default: {
      std::string s(300000, '\0');  // a blob file with pages of zeros and data
      // One random byte at the start of each 4096-byte page, 74 of them in 300000 bytes; the rest
      // stays zero.
      for (std::size_t k = 0; k < s.size(); k += 4096) s[k] = static_cast<char>(rng());
      return s;
    }
  }
}

// Keeps blanks and most special characters from the shell; the path itself must not contain a
// single quote.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(ZipArchive, BackupOfTwoBooksHas111EntriesThatUnzipTestsAndExtractionRestores) {
  fs::path dir = freshDir("backup111");
  fs::path src = dir / "prog";
  fs::create_directories(src);
  std::vector<std::string> names = backupNames({"Bejovo2024", "Kimeno2024"});
  ASSERT_EQ(names.size(), 111u);
  // A fixed seed gives the same contents on every run, so a failure can be repeated.
  std::mt19937 rng(15);
  std::map<std::string, std::string> original;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The contents are kept for the later comparisons. Calling contentFor again would not
    // reproduce them, because the generator has moved on.
    original[names[i]] = contentFor(i, rng);
    writeBytes(src / names[i], original[names[i]]);
  }
  fs::path archive = dir / "mentes.zip";
  writeBytes(archive, "");  // the backup first creates the archive file empty

  ZipArchive zip;
  std::vector<double> written;
  zip.onProgress = [&](double done) { written.push_back(done); };
  zip.open(S(archive), ZipArchive::Mode::ReadWrite);
  for (const std::string& n : names) zip.addFile(S(src / n), S(n));
  zip.close();
  EXPECT_FALSE(zip.isOpen());
  // The progress values must never fall and must end at 1 once close has returned.
  ASSERT_GT(written.size(), 2u);
  EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
  EXPECT_DOUBLE_EQ(written.back(), 1.0);

  auto [test, status] = run("unzip -t " + quote(archive));
  EXPECT_EQ(status, 0) << test;
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  std::size_t oks = 0;
  // Counts the entries that unzip reports as good, so an entry missing from the archive is noticed
  // even though the rest passes.
  for (std::size_t at = test.find("  OK"); at != std::string::npos; at = test.find("  OK", at + 1)) ++oks;
  EXPECT_EQ(oks, 111u);

  auto [listing, listStatus] = run("unzip -Z1 " + quote(archive));
  EXPECT_EQ(listStatus, 0);
  std::string expected;
  for (const std::string& n : names) expected += n + "\n";
  EXPECT_EQ(listing, expected);  // bare names, in the order added

  EXPECT_TRUE(ZipArchive::isValidArchive(S(archive)));
  ZipArchive reader;
  reader.open(S(archive), ZipArchive::Mode::ReadOnly);
  auto entries = reader.entries();
  ASSERT_EQ(entries.size(), 111u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(rtl::toUtf8(entries[i].Name), names[i]);
    // Holds for the first entry as well, although its file is empty.
    EXPECT_TRUE(entries[i].Deflated);
    // Size and checksum are compared with values worked out from the original bytes, not with
    // anything the writer reported.
    EXPECT_EQ(entries[i].Size, original[names[i]].size());
    EXPECT_EQ(entries[i].Crc, crc32(original[names[i]]));
  }

  fs::path restore = dir / "restore";
  fs::create_directories(restore);
  std::vector<double> extracted;
  reader.onProgress = [&](double done) { extracted.push_back(done); };
  reader.extractAll(S(restore));
  EXPECT_EQ(extracted.size(), 112u);  // one step per entry and the end
  EXPECT_TRUE(std::is_sorted(extracted.begin(), extracted.end()));
  EXPECT_DOUBLE_EQ(extracted.back(), 1.0);
  EXPECT_EQ(snapshot(restore), original);  // byte-identical, nothing else (no temporary files)
  reader.close();
}

TEST(ZipArchive, ExtractionReplacesArchivedFilesAndLeavesOthers) {
  fs::path dir = freshDir("replace");
  writeBytes(dir / "Cimtar.tdbt", "new address book");
  fs::path archive = dir / "a.zip";
  {
    ZipArchive zip;
    zip.open(S(archive), ZipArchive::Mode::ReadWrite);  // a missing file becomes a new archive
    zip.addFile(S(dir / "Cimtar.tdbt"), u"Cimtar.tdbt");
    zip.close();
  }
  fs::path prog = dir / "prog";
  fs::create_directories(prog);
  // The old text is longer than the new one, so a replacement that overwrote in place without
  // cutting the file would leave a visible tail.
  writeBytes(prog / "Cimtar.tdbt", "old address book, longer than the new one");
  // This file is not in the archive and has to survive the extraction unchanged.
  writeBytes(prog / "M_naplo.tdbt", "log rows");
  // The mode is set explicitly so that the check at the end compares with a known value and not
  // with whatever a newly created file would get.
  fs::permissions(prog / "Cimtar.tdbt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadOnly);
  // The target is given with a trailing slash here; other tests pass it without one, and both
  // forms must work.
  zip.extractAll(S(prog.string() + "/"));
  std::map<std::string, std::string> expected{{"Cimtar.tdbt", "new address book"}, {"M_naplo.tdbt", "log rows"}};
  EXPECT_EQ(snapshot(prog), expected);
  // A replaced file keeps its permissions.
  EXPECT_EQ(fs::status(prog / "Cimtar.tdbt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ZipArchive, DamagedOrEscapingArchivesAreRefusedAndChangeNothing) {
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
  } cases[] = {
      {"parent", {{"good.txt", "fresh"}, {"../x", "escape"}}},
      {"absolute", {{"good.txt", "fresh"}, {"/etc/x", "escape"}}},
      {"nested parent", {{"good.txt", "fresh"}, {"sub/../../x", "escape"}}},
      {"backslash parent", {{"good.txt", "fresh"}, {"..\\x", "escape"}}},
      {"bad crc", {{"good.txt", "fresh"}, {"bad.txt", "damaged content", true}}},
      {"bad crc first", {{"bad.txt", "damaged content", true}, {"good.txt", "fresh"}}},
  };
  // In most cases the good entry comes before the bad one. Extracting entry by entry would have
  // replaced "old" with "fresh" before reaching the fault, so the unchanged snapshot shows that a
  // late fault also protects the earlier files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path dir = freshDir("refuse");
    fs::path target = dir / "prog";
    fs::create_directories(target);
    writeBytes(target / "good.txt", "old");
    writeBytes(target / "keep.txt", "kept");
    fs::path archive = dir / "bad.zip";
    writeBytes(archive, rawZip(c.entries));
    auto before = snapshot(target);

    ZipArchive zip;
    // Opening succeeds even for these archives, whose structure is intact; the refusal is expected
    // from extractAll.
    zip.open(S(archive), ZipArchive::Mode::ReadOnly);
    EXPECT_THROW(zip.extractAll(S(target)), EZipError);
    EXPECT_EQ(snapshot(target), before);
    // The place where "../x" and "sub/../../x" would land, one level above the target.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(target / "bad.txt"));
  }
}

TEST(ZipArchive, DeflateEntryWithWrongChecksumIsRefused) {
  fs::path dir = freshDir("deflatecrc");
  writeBytes(dir / "Partner.tdbt", std::string(5000, 'p'));
  fs::path archive = dir / "a.zip";
  {
    ZipArchive zip;
    zip.open(S(archive), ZipArchive::Mode::ReadWrite);
    zip.addFile(S(dir / "Partner.tdbt"), u"Partner.tdbt");
    zip.close();
  }
  // Change the checksum in the local header and in the central directory alike, so that
  // the archive's structure stays consistent and only the data check can find the fault.
  std::string bytes = readBytes(archive);
  std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  ASSERT_NE(central, std::string::npos);
  // The checksum starts at byte 14 of the local header and at byte 16 of the central record. XOR
  // with a nonzero mask surely changes the byte, and the same mask keeps the two copies equal.
  bytes[14] ^= 0x5A;
  bytes[central + 16] ^= 0x5A;
  writeBytes(archive, bytes);
  // Confirms with an outside tool that the edit did damage the archive, before the library is
  // asked about it.
  EXPECT_NE(run("unzip -t " + quote(archive)).second, 0);

  fs::path target = dir / "prog";
  fs::create_directories(target);
  writeBytes(target / "Partner.tdbt", "current");
  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadOnly);
  // Written as try and catch because the message is examined too: it has to mention the CRC.
  try {
    zip.extractAll(S(target));
    ADD_FAILURE() << "no error";
  } catch (const EZipError& e) {
    EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
  }
  EXPECT_EQ((snapshot(target)), (std::map<std::string, std::string>{{"Partner.tdbt", "current"}}));
}

TEST(ZipArchive, ValidityCheck) {
  fs::path dir = freshDir("valid");
  writeBytes(dir / "text.zip", "this is not an archive at all, only some text");
  writeBytes(dir / "empty.zip", "");
  writeBytes(dir / "one.zip", rawZip({{"a.txt", "alpha"}}));
  std::string one = readBytes(dir / "one.zip");
  // Cuts 10 of the 22 bytes of the end record, so the archive loses its closing structure while
  // the entry itself is still whole.
  writeBytes(dir / "cut.zip", one.substr(0, one.size() - 10));
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"one.zip", true}, {"text.zip", false}, {"empty.zip", false},
               {"cut.zip", false}, {"missing.zip", false}};
  // isValidArchive and a read-only open must agree on each file: what the check rejects, open
  // refuses with EZipError.
  for (const Case& c : cases) {
    EXPECT_EQ(ZipArchive::isValidArchive(S(dir / c.name)), c.valid) << c.name;
    ZipArchive zip;
    if (c.valid)
      EXPECT_NO_THROW(zip.open(S(dir / c.name), ZipArchive::Mode::ReadOnly));
    else
      EXPECT_THROW(zip.open(S(dir / c.name), ZipArchive::Mode::ReadOnly), EZipError) << c.name;
  }
  try {
    ZipArchive zip;
    zip.open(S(dir / "missing.zip"), ZipArchive::Mode::ReadOnly);
    ADD_FAILURE() << "a missing archive opened";
  } catch (const EZipError& e) {
    // The error code sets a missing file apart from one that exists but is no archive.
    EXPECT_EQ(e.OsError, os::errFileNotFound);
  }
}

TEST(ZipArchive, FailedAddKeepsTheEntriesAddedBefore) {
  fs::path dir = freshDir("failadd");
  writeBytes(dir / "a.tdbt", "first table");
  writeBytes(dir / "b.tdbt", "second table");
  fs::path archive = dir / "a.zip";
  // An empty file is accepted as a new archive in ReadWrite mode, although ValidityCheck has it
  // refused in ReadOnly mode.
  writeBytes(archive, "");
  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadWrite);
  zip.addFile(S(dir / "a.tdbt"), u"a.tdbt");
  zip.addFile(S(dir / "b.tdbt"), u"b.tdbt");
  // The failed add leaves the object open and usable. close must still write a complete directory
  // for the two entries added before.
  EXPECT_THROW(zip.addFile(S(dir / "missing.tdbm"), u"missing.tdbm"), EZipError);
  zip.close();
  auto [listing, status] = run("unzip -Z1 " + quote(archive));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listing, "a.tdbt\nb.tdbt\n");
}

TEST(ZipArchive, ArchiveClosedWithoutEntriesStaysAnEmptyValidFile) {
  fs::path dir = freshDir("emptyclose");
  fs::path archive = dir / "a.zip";
  writeBytes(archive, "");
  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadWrite);
  EXPECT_THROW(zip.addFile(S(dir / "missing.tdbt"), u"missing.tdbt"), EZipError);
  zip.close();
  ASSERT_TRUE(fs::exists(archive));
  // Exactly the 22 bytes of an end record with no entries, which a reader must then open as a
  // valid, empty archive.
  EXPECT_EQ(fs::file_size(archive), 22u);
  ZipArchive reader;
  reader.open(S(archive), ZipArchive::Mode::ReadOnly);
  EXPECT_TRUE(reader.entries().empty());
}

TEST(ZipArchive, EntryNamesAreCheckedWhenAdding) {
  fs::path dir = freshDir("names");
  writeBytes(dir / "a.tdbt", "x");
  ZipArchive zip;
  zip.open(S(dir / "a.zip"), ZipArchive::Mode::ReadWrite);
  // The source file exists in every round, so the entry name alone causes the refusal: empty,
  // absolute, climbing upwards, ending as a folder, or with an empty or dot segment.
  for (const char* bad : {"", "/a.tdbt", "../a.tdbt", "a/../../b", "dir/", "a//b", "./a"})
    EXPECT_THROW(zip.addFile(S(dir / "a.tdbt"), S(std::string(bad))), EZipError) << bad;
  // A Hungarian stem keeps its letters in the archive (UTF-8 names).
  zip.addFile(S(dir / "a.tdbt"), u"\u00dcgyf\u00e9l\u0151_Ikt.tdbt");
  zip.close();
  ZipArchive reader;
  reader.open(S(dir / "a.zip"), ZipArchive::Mode::ReadOnly);
  // One entry shows that none of the refused names left anything behind in the archive.
  ASSERT_EQ(reader.entries().size(), 1u);
  EXPECT_EQ(reader.entries()[0].Name, u"\u00dcgyf\u00e9l\u0151_Ikt.tdbt");
  fs::path out = dir / "out";
  fs::create_directories(out);
  reader.extractAll(S(out));
  // The name on disk is spelled out as UTF-8 bytes, so the check does not depend on the library's
  // own conversion.
  EXPECT_EQ(readBytes(out / fs::u8path("\xc3\x9cgyf\xc3\xa9l\xc5\x91_Ikt.tdbt")), "x");
}

TEST(ZipArchive, NestedEntriesCreateTheirFolders) {
  fs::path dir = freshDir("nested");
  fs::path archive = dir / "n.zip";
  // "docs/" is an entry for a folder. "docs/a" has no entry of its own and must be created from
  // the path of b.txt.
  writeBytes(archive, rawZip({{"docs/", ""}, {"docs/a/b.txt", "deep"}, {"top.txt", "top"}}));
  fs::path out = dir / "out";
  fs::create_directories(out);
  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadOnly);
  zip.extractAll(S(out));
  std::map<std::string, std::string> expected{
      {"docs", "<dir>"}, {"docs/a", "<dir>"}, {"docs/a/b.txt", "deep"}, {"top.txt", "top"}};
  EXPECT_EQ(snapshot(out), expected);

  // A link in the folder may not steer an entry outside it.
  fs::path out2 = dir / "out2";
  fs::create_directories(out2);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out2 / "docs");
  // The archive object is still open from the first extraction and is used a second time with
  // another target.
  EXPECT_THROW(zip.extractAll(S(out2)), EZipError);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// Another process has a file open for reading and writing, sharing it with everyone (as
// the engine opens its tables), until the object ends.
class ForeignOpen {
 public:
  // Returns after the child has tried to open the file, because the parent waits for its one-byte
  // report on the ready pipe. The release pipe then keeps the child alive, and the file open,
  // until the destructor runs.
  explicit ForeignOpen(const fs::path& file) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    FPid = fork();
    if (FPid == 0) {
      close(ready[0]);
      // Needed for the release to work: while the child held its own copy of the write end, its
      // read would not see the end of the pipe.
      close(release[1]);
      int h = os::fileOpen(S(file), os::fmOpenReadWrite | os::fmShareDenyNone);
      char ok = h >= 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char dummy;
      (void)!read(release[0], &dummy, 1);  // until the parent closes its end
      // _exit skips the exit handlers and stream buffers inherited from the test process, which
      // would otherwise run or be printed twice. The open file is released as the process ends.
      _exit(0);
    }
    // Without this the parent would wait forever if the child died before reporting, since its own
    // write end would keep the pipe open.
    close(ready[1]);
    close(release[0]);
    FRelease = release[1];
    char ok = 'n';
    if (read(ready[0], &ok, 1) != 1) ok = 'n';
    close(ready[0]);
    FOpen = ok == 'y';
  }
  // Closing the pipe ends the child's read. Waiting for the child makes sure that its hold on the
  // file is gone before the test goes on, which the retries after each block rely on.
  ~ForeignOpen() {
    close(FRelease);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  // False when the child could not open the file. Tests assert this first, as otherwise a missing
  // sharing error would prove nothing.
  bool isOpen() const { return FOpen; }

 private:
  pid_t FPid = -1;
  // Write end of the release pipe, owned by this object; no data is sent through it, closing it is
  // the signal.
  int FRelease = -1;
  bool FOpen = false;
};

TEST(ZipArchive, FilesOpenInAnotherProcessAreNeitherArchivedNorReplaced) {
  fs::path dir = freshDir("inuse");
  writeBytes(dir / "Iktkonyv.tdbt", "books");
  writeBytes(dir / "Partner.tdbt", "partners");
  fs::path archive = dir / "a.zip";
  {
    ZipArchive zip;
    zip.open(S(archive), ZipArchive::Mode::ReadWrite);
    // Added first, so that in the extraction below a free file precedes the one in use.
    zip.addFile(S(dir / "Iktkonyv.tdbt"), u"Iktkonyv.tdbt");
    {
      ForeignOpen other(dir / "Partner.tdbt");
      ASSERT_TRUE(other.isOpen());
      try {
        zip.addFile(S(dir / "Partner.tdbt"), u"Partner.tdbt");
        ADD_FAILURE() << "a file in use was archived";
      } catch (const EZipError& e) {
        EXPECT_EQ(e.OsError, os::errSharingViolation);
      }
    }
    zip.addFile(S(dir / "Partner.tdbt"), u"Partner.tdbt");  // closed again: it goes in
    zip.close();
  }
  fs::path prog = dir / "prog";
  fs::create_directories(prog);
  writeBytes(prog / "Iktkonyv.tdbt", "books now");
  writeBytes(prog / "Partner.tdbt", "partners now");
  auto before = snapshot(prog);
  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadOnly);
  {
    ForeignOpen other(prog / "Partner.tdbt");
    ASSERT_TRUE(other.isOpen());
    try {
      zip.extractAll(S(prog));
      ADD_FAILURE() << "a file in use was replaced";
    } catch (const EZipError& e) {
      EXPECT_EQ(e.OsError, os::errSharingViolation);
    }
    // Iktkonyv.tdbt comes earlier in the archive and is not in use, yet it must still read "books
    // now": one blocked file holds back the whole extraction.
    EXPECT_EQ(snapshot(prog), before);
  }
  zip.extractAll(S(prog));  // released: now it goes through
  EXPECT_EQ(readBytes(prog / "Partner.tdbt"), "partners");
  EXPECT_EQ(readBytes(prog / "Iktkonyv.tdbt"), "books");
}

TEST(ZipArchive, ReadOnlyTargetRefusesTheExtraction) {
  fs::path dir = freshDir("readonly");
  fs::path archive = dir / "a.zip";
  writeBytes(archive, rawZip({{"a.tdbt", "new a"}, {"b.tdbt", "new b"}}));
  fs::path prog = dir / "prog";
  fs::create_directories(prog);
  writeBytes(prog / "a.tdbt", "old a");
  writeBytes(prog / "b.tdbt", "old b");
  // Renaming a new file over b.tdbt needs write permission on the folder, not on the file, so the
  // system alone would let that through; the refusal has to come from looking at the file's own
  // permissions.
  fs::permissions(prog / "b.tdbt", fs::perms::owner_read);
  auto before = snapshot(prog);
  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadOnly);
  try {
    zip.extractAll(S(prog));
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const EZipError& e) {
    EXPECT_EQ(e.OsError, os::errAccessDenied);
  }
  // a.tdbt is writable and comes first, and still it must keep its old contents.
  EXPECT_EQ(snapshot(prog), before);
}

TEST(ZipArchive, ExistingFileNamedInAnotherCaseIsTheOneReplaced) {
  fs::path dir = freshDir("case");
  fs::path archive = dir / "a.zip";
  writeBytes(archive, rawZip({{"Iktkonyv.tdbt", "restored"}}));
  fs::path prog = dir / "prog";
  fs::create_directories(prog);
  writeBytes(prog / "IKTKONYV.tdbt", "current");
  ZipArchive zip;
  zip.open(S(archive), ZipArchive::Mode::ReadOnly);
  zip.extractAll(S(prog));
  // One file under its existing spelling: a case-sensitive file system would otherwise end up with
  // two files side by side.
  EXPECT_EQ(snapshot(prog), (std::map<std::string, std::string>{{"IKTKONYV.tdbt", "restored"}}));

  // A source named in another case is found as well.
  ZipArchive out;
  out.open(S(dir / "b.zip"), ZipArchive::Mode::ReadWrite);
  out.addFile(S(prog / "iktkonyv.TDBT"), u"Iktkonyv.tdbt");
  out.close();
  // The entry carries the name passed to addFile, not the spelling on disk. The -p option prints
  // just the file's data, so the output can be compared directly.
  EXPECT_EQ(run("unzip -p " + quote(dir / "b.zip") + " Iktkonyv.tdbt").first, "restored");
}

TEST(ZipArchive, ArchiveOfMoreFilesThanOpenDescriptorsAllowed) {
  fs::path dir = freshDir("manyfiles");
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    names.push_back("Konyv" + std::to_string(i) + "_Ikt.tdbt");
    writeBytes(dir / names.back(), "registrations of book " + std::to_string(i));
  }
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // With 64 descriptors for 150 files, an archive that kept each source open until close would run
  // out. Lowering the soft limit alone allows it to be raised again without special rights.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // The outcome is carried out of the try block in a flag, because a fatal assertion inside it
  // would return with the low limit still in force.
  bool closed = false;
  try {
    ZipArchive zip;
    zip.open(S(dir / "many.zip"), ZipArchive::Mode::ReadWrite);
    for (const std::string& n : names) zip.addFile(S(dir / n), S(n));
    zip.close();
    closed = true;
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // Restored before the next assertion and before unzip is started, so neither this test's shell
  // command nor later tests run under the low limit.
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(closed);
  auto [test, status] = run("unzip -t " + quote(dir / "many.zip"));
  EXPECT_EQ(status, 0) << test;
  EXPECT_NE(test.find("No errors detected in compressed data"), std::string::npos);
}

}  // namespace
