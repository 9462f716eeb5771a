// The file-system facts of a path: the mount that holds it (from a mount table), its label
// (from a folder of label links), else its mount point, and the component's figures.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/DiskInfo.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;

std::string deviceOf(const fs::path& Path) {
  struct stat st;
  EXPECT_EQ(::stat(Path.c_str(), &st), 0);
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// A mount table naming Folder's device twice: at "/" and at a longer mount point that begins
// Folder's path, with a blank escaped in it, as the kernel writes it.
void writeMountTable(const fs::path& File, const fs::path& Folder, const std::string& Source) {
  const std::string dev = deviceOf(Folder);
  const std::string canonical = fs::canonical(Folder).string();
  // The mount point is Folder's parent; a blank in it is written "\040".
  std::string point = fs::path(canonical).parent_path().string();
  std::string escaped;
  for (char c : point) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
  std::ofstream out(File);
  out << "21 1 0:99 / /proc rw,nosuid shared:1 - proc proc rw\n";
  out << "22 1 " << dev << " / / rw,relatime shared:2 - ext4 /dev/other rw\n";
  out << "23 22 " << dev << " / " << escaped << " rw,relatime shared:3 - ext4 " << Source << " rw\n";
}

TEST(DiskInfo, TheMountWithTheLongestPointThatBeginsThePathHoldsIt) {
  const fs::path dir = testsupport::testDir("disk") / "with blank" / "files";
  fs::create_directories(dir);
  const fs::path table = dir.parent_path().parent_path() / "mountinfo";
  writeMountTable(table, dir, "/dev/sdz7");
  const os::MountFacts mount = os::mountOf(dir.string(), table.string());
  ASSERT_TRUE(mount.Found);
  EXPECT_EQ(mount.MountPoint, fs::canonical(dir).parent_path().string());
  EXPECT_EQ(mount.FsType, "ext4");
  EXPECT_EQ(mount.Source, "/dev/sdz7");
  EXPECT_FALSE(os::mountOf((dir / "missing").string(), table.string()).Found);
}

TEST(DiskInfo, VolumeNameIsTheLabelLeadingToTheSourceElseTheMountPoint) {
  const fs::path root = testsupport::testDir("disk");
  const fs::path dir = root / "data";
  fs::create_directories(dir);
  const fs::path table = root / "mountinfo";
  writeMountTable(table, dir, "/dev/sdz7");
  const fs::path labels = root / "by-label";
  fs::create_directories(labels);
  fs::create_symlink("../../sdz1", labels / "OTHER");
  const String mountPoint = rtl::fromUtf8(fs::canonical(dir).parent_path().string());
  // No label leads to sdz7: the mount point names the file system.
  EXPECT_EQ(os::volumeNameOf(rtl::fromUtf8(dir.string()), table.string(), labels.string()), mountPoint);
  // udev writes a blank of a label as "\x20".
  fs::create_symlink("../../sdz7", labels / "IRATTAR\\x20A");
  EXPECT_EQ(os::volumeNameOf(rtl::fromUtf8(dir.string()), table.string(), labels.string()), u"IRATTAR A");
  // A missing label folder leaves the mount point.
  EXPECT_EQ(os::volumeNameOf(rtl::fromUtf8(dir.string()), table.string(), (root / "none").string()), mountPoint);
  EXPECT_EQ(os::volumeNameOf(rtl::fromUtf8((dir / "missing").string()), table.string(), labels.string()), u"");
}

TEST(DiskInfo, WritingDriveReadsTheFileSystemsFigures) {
  const fs::path dir = testsupport::testDir("disk");
  const fs::path table = dir / "mountinfo";
  writeMountTable(table, dir, "/dev/sdz7");
  TDiskInfo info;
  info.MountInfoFile = table.string();
  info.LabelFolder = (dir / "no-labels").string();
  info.SetDrive(rtl::fromUtf8(dir.string()));
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir.c_str(), &vfs), 0);
  EXPECT_EQ(info.Drive(), rtl::fromUtf8(dir.string()));
  EXPECT_GT(info.BytesPerSector(), 0u);
  EXPECT_GT(info.SectorsPerCluster(), 0u);
  EXPECT_GT(info.Clusters(), 0u);
  EXPECT_LE(info.FreeClusters(), info.Clusters());
  // The products keep their low 32 bits.
  EXPECT_EQ(info.TotalDiskSpace(),
            static_cast<std::uint32_t>(info.Clusters() * info.BytesPerSector() * info.SectorsPerCluster()));
  EXPECT_EQ(info.DiskFreeSpace(),
            static_cast<std::uint32_t>(info.FreeClusters() * info.BytesPerSector() * info.SectorsPerCluster()));
  EXPECT_EQ(info.FileSystemType(), u"ext4");
  EXPECT_EQ(info.SerialNumber().size(), 8u);
  EXPECT_EQ(info.VolumeName(), rtl::fromUtf8(fs::canonical(dir).parent_path().string()));
  EXPECT_EQ(info.DriveType(), u"Fixed");
  // A path that names nothing keeps the figures and has no root.
  info.SetDrive(rtl::fromUtf8((dir / "missing").string()));
  EXPECT_EQ(info.DriveType(), u"Root Directory does not exist");
  EXPECT_EQ(info.VolumeName(), u"");
}

TEST(DiskInfo, TheKindFollowsTheFileSystemType) {
  const fs::path dir = testsupport::testDir("disk");
  struct Case {
    const char* Type;
    const char16_t* Kind;
  };
  const Case cases[] = {{"nfs4", u"Remote"}, {"cifs", u"Remote"}, {"iso9660", u"CDROM"}, {"tmpfs", u"RamDisk"}};
  for (const Case& c : cases) {
    const fs::path table = dir / "mountinfo";
    {
      std::ofstream out(table);
      out << "30 1 " << deviceOf(dir) << " / / rw - " << c.Type << " server:/share rw\n";
    }
    TDiskInfo info;
    info.MountInfoFile = table.string();
    info.LabelFolder = (dir / "no-labels").string();
    info.SetDrive(rtl::fromUtf8(dir.string()));
    EXPECT_EQ(info.DriveType(), c.Kind) << c.Type;
    EXPECT_EQ(info.VolumeName(), u"/") << c.Type;
  }
  TDiskInfo none;
  none.MountInfoFile = (dir / "no-table").string();
  none.SetDrive(rtl::fromUtf8(dir.string()));
  EXPECT_EQ(none.DriveType(), u"No Type Information");
}

}  // namespace
