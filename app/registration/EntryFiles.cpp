/*
 * Turns the path of a picked file into what the registration tables record about it.
 * ReadLinkedFileFacts looks at the file once with stat and fills a TLinkedFileFacts, taking the
 * type text from FileTypeByExtension and the folder from folderOf. It cuts the date and the volume
 * label but not the name or folder, so a caller that must respect the book's widths asks
 * LinkedFileTooLongMessage beforehand. Both go through folderOf, so the length that is checked is
 * the length that gets stored.
 */
#include "app/registration/EntryFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/os/DiskInfo.h"
#include "platform/os/OsPath.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

String RegistrationFileFilter() {
  return
      u"Minden fájl|*.*|MS Word fájlok|*.doc|MS Excel fájlok|*.xls|MS PowerPoint fájlok|*.ppt|Adobe Acrobat "
      u"fájlok|*.pdf|HTML fájlok|*.htm;*.html|Rich Text fájlok|*.rtf|TEXT fájlok|*.txt|Kép fájlok|*.jpg;*.bmp;*.tif|"
      u"Üzenet fájlok|*.msg";
}

namespace {

struct TypeOfExtension {
  const char16_t* Extension;
  const char16_t* Type;
};

// Extensions stand here in upper case because the lookup upper-cases the file's extension and
// compares the whole text; that is why .HTM and .HTML each need a row.
constexpr TypeOfExtension kTypes[] = {
    {u".DOC", u"MS Word"},      {u".XLS", u"MS Excel"}, {u".PPT", u"MS PowerPoint"}, {u".PDF", u"Adobe Acrobat"},
    {u".HTM", u"HTML"},         {u".HTML", u"HTML"},    {u".RTF", u"Rich Text"},     {u".TXT", u"TEXT"},
    {u".JPG", u"Jpeg kép"},     {u".BMP", u"Bmp kép"},  {u".TIF", u"Tif kép"},       {u".MSG", u"Üzenet"},
};

// The folder part of a path without its trailing separator; the root keeps its "/".
String folderOf(const String& Path) {
  String folder = ExtractFileDir(Path);
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  // For a file directly under the root, such as "/a.doc", an empty folder text would lose the fact
  // that the path was absolute.
  if (folder.empty() && !Path.empty() && (Path.front() == u'/' || Path.front() == u'\\')) folder = u"/";
  return folder;
}

String cut(const String& Text, int Width) {
  return Text.size() > static_cast<size_t>(Width) ? Text.substr(0, static_cast<size_t>(Width)) : Text;
}

}  // namespace

String FileTypeByExtension(const String& FileName) {
  const String extension = AnsiUpperCase(ExtractFileExt(FileName));
  for (const TypeOfExtension& t : kTypes)
    if (extension == t.Extension) return t.Type;
  return u"Egyéb";
}

TLinkedFileFacts ReadLinkedFileFacts(const String& Path) {
  struct stat st;
  // stat follows a symbolic link, so size and date are the target's while the name stays the
  // link's.
  if (::stat(os::nativePath(Path).c_str(), &st) != 0)
    throw EInOutError(u"Cannot read the file " + Path + u": " + rtl::fromUtf8(std::strerror(errno)));
  TLinkedFileFacts facts;
  facts.FileName = ExtractFileName(Path);
  facts.Folder = folderOf(Path);
  facts.FileType = FileTypeByExtension(facts.FileName);
  facts.Size = static_cast<std::int64_t>(st.st_size);
  const time_t seconds = st.st_mtim.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0: 124 and 2 become March 2024. A leap second (60)
  // is lowered to 59, since EncodeTime takes seconds up to 59.
  const TDateTime modified = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
                             EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, 0);
  facts.Modified = cut(cut(DateTimeToStr(modified), 10), kModifiedTextWidth);
  facts.VolumeName = cut(os::volumeNameOf(Path), kVolumeNameWidth);
  return facts;
}

String LinkedFileTooLongMessage(const String& Path) {
  const String name = ExtractFileName(Path);
  // Exactly 30 characters still fit and 31 are refused. The name is tested first, so a file
  // failing both tests is reported for its name.
  if (name.size() > static_cast<size_t>(kLinkedFileNameWidth))
    return u"A(z) \"" + name + u"\" fájl neve hosszabb 30 karakternél, nem vehető fel !!!";
  const String folder = folderOf(Path);
  if (folder.size() > static_cast<size_t>(kLinkedFileFolderWidth))
    return u"A(z) \"" + name + u"\" fájl elérési útja (" + folder +
           u") hosszabb 60 karakternél, nem vehető fel !!!";
  return {};
}
