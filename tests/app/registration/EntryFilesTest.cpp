// Registry-number texts, file types by extension, the facts of a linked file from a read-only
// look at it, and the refusal of names and folders longer than the book's rows hold.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/registration/EntryFiles.h"
#include "app/registration/RegistryNumbers.h"
#include "platform/os/DiskInfo.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;

String u16(const fs::path& Path) { return rtl::fromUtf8(Path.string()); }

// The main and sub numbers are zero-padded to seven digits, and an empty prefix or suffix still
// keeps its hyphen: ("", 5, 3, "") gives "-0000005-0000003-". The longest case has 5+1+7+1+7+1+5 =
// 27 characters.
TEST(RegistryNumbers, SevenDigitPartsBetweenPrefixAndSuffix) {
  struct Case {
    const char16_t* Prefix;
    std::int64_t Main, Sub;
    const char16_t* Suffix;
    const char16_t* Text;
  };
  const Case cases[] = {
      {u"IK", 1, 1, u"24", u"IK-0000001-0000001-24"},
      {u"IK", 123456, 1, u"24", u"IK-0123456-0000001-24"},
      {u"IK", 1234567, 12, u"24", u"IK-1234567-0000012-24"},
      {u"AB", 12, 1, u"", u"AB-0000012-0000001-"},
      {u"", 5, 3, u"", u"-0000005-0000003-"},
      {u"ABCDE", 9999999, 9999999, u"FGHIJ", u"ABCDE-9999999-9999999-FGHIJ"},  // 27 characters
  };
  for (const Case& c : cases) EXPECT_EQ(RegistryNumberText(c.Prefix, c.Main, c.Sub, c.Suffix), c.Text);
  EXPECT_EQ(RegistryNumberText(u"ABCDE", 9999999, 9999999, u"FGHIJ").size(), 27u);
  // 10000000 is the first number with eight digits, one above the 9999999 that still fits. The
  // messages have to quote the refused number.
  EXPECT_NE(MainNumberTooLargeMessage(10000000).find(u"10000000"), String::npos);
  EXPECT_NE(SubNumberTooLargeMessage(10000000).find(u"10000000"), String::npos);
}

TEST(EntryFiles, FileTypeByExtension) {
  struct Case {
    const char16_t* Name;
    const char16_t* Type;
  };
  // Case is ignored ("report.Doc", "b.PPT"), and only the last extension counts, so
  // "archive.tar.gz" is judged by "gz". A dot in a folder name does not count: "/x.doc/plain" has
  // no extension and falls to "Egyéb", as does the unlisted "jpeg".
  const Case cases[] = {
      {u"report.Doc", u"MS Word"},   {u"a.xls", u"MS Excel"},        {u"b.PPT", u"MS PowerPoint"},
      {u"c.pdf", u"Adobe Acrobat"},  {u"page.html", u"HTML"},        {u"page.htm", u"HTML"},
      {u"d.rtf", u"Rich Text"},      {u"e.txt", u"TEXT"},            {u"f.jpg", u"Jpeg kép"},
      {u"g.bmp", u"Bmp kép"},        {u"h.tif", u"Tif kép"},         {u"i.msg", u"Üzenet"},
      {u"photo.jpeg", u"Egyéb"},     {u"README", u"Egyéb"},          {u"archive.tar.gz", u"Egyéb"},
      {u"/x.doc/plain", u"Egyéb"},   {u"/x/level.Pdf", u"Adobe Acrobat"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTypeByExtension(c.Name), c.Type) << rtl::toUtf8(c.Name);
}

TEST(EntryFiles, FactsOfALinkedFileComeFromAReadOnlyLook) {
  const fs::path dir = testsupport::testDir("files");
  const fs::path file = dir / "level.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(1234, 'x');
  }
  // 2024.03.05 10:20:30 local time as the last change.
  tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 30;
  // -1 lets mktime work out whether daylight saving applies, so the local hour is right in
  // whichever time zone the test runs.
  local.tm_isdst = -1;
  // utimensat takes the access time first and the modification time second; the second is the one
  // Modified is checked against.
  const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);  // read-only: opening it for writing would fail
  const TLinkedFileFacts facts = ReadLinkedFileFacts(u16(file));
  EXPECT_EQ(facts.FileName, u"level.pdf");
  EXPECT_EQ(facts.Folder, u16(dir));
  EXPECT_EQ(facts.FileType, u"Adobe Acrobat");
  EXPECT_EQ(facts.Size, 1234);
  EXPECT_EQ(facts.Modified, u"2024.03.05");
  String volume = os::volumeNameOf(u16(file));
  // The facts carry at most 25 characters of the volume name, so the expected text is cut the same
  // way before comparing.
  if (volume.size() > 25) volume.resize(25);
  EXPECT_EQ(facts.VolumeName, volume);
  EXPECT_FALSE(facts.VolumeName.empty());
  EXPECT_THROW(ReadLinkedFileFacts(u16(dir / "missing.doc")), EInOutError);
}

TEST(EntryFiles, SizeOfASparseThreeGigabyteFileIsExact) {
  const fs::path file = testsupport::testDir("files") / "big.bin";
  // 3 GiB + 7 = 3221225479 is above the signed 32-bit maximum of 2147483647, and the odd 7 bytes
  // show up a size that was rounded. The LL keeps the multiplication itself in 64 bits.
  const std::int64_t size = 3LL * 1024 * 1024 * 1024 + 7;
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so the test needs no three gigabytes of disk.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  EXPECT_EQ(ReadLinkedFileFacts(u16(file)).Size, size);
}

TEST(EntryFiles, NamesAndFoldersLongerThanTheRowsAreRefused) {
  // The leading slash counts: 1 + 59 = 60 and 1 + 60 = 61 characters. The names are 26 + 4 = 30
  // and 27 + 4 = 31, so each pair lies on both sides of its limit.
  const String folder60 = u"/" + String(59, u'f');
  const String folder61 = u"/" + String(60, u'f');
  const String name30 = String(26, u'n') + u".doc";
  const String name31 = String(27, u'n') + u".doc";
  // An empty text means the file is accepted; both limits are inclusive.
  EXPECT_EQ(LinkedFileTooLongMessage(folder60 + u"/" + name30), u"");
  const String longName = LinkedFileTooLongMessage(folder60 + u"/" + name31);
  EXPECT_NE(longName.find(name31), String::npos);
  EXPECT_NE(longName.find(u"30 karakter"), String::npos);
  const String longFolder = LinkedFileTooLongMessage(folder61 + u"/" + name30);
  EXPECT_NE(longFolder.find(name30), String::npos);
  EXPECT_NE(longFolder.find(u"60 karakter"), String::npos);
  EXPECT_EQ(LinkedFileTooLongMessage(u"/" + name30), u"");
}

}  // namespace
