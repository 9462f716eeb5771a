/*
 * Finds out which file system holds a path and describes it by size, serial number, type, label
 * and kind. The mount is found by matching the device number from stat against the mount table;
 * its source then helps to find the label, and its mount point stands in when there is no label.
 * SetDrive reads and stores these facts once, while DriveType asks the system again at each call.
 * Both read MountInfoFile, and SetDrive also LabelFolder, so those have to be set beforehand.
 */
#include "platform/os/DiskInfo.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/os/OsPath.h"

namespace os {

namespace {

namespace fs = std::filesystem;

// Mount table fields escape blanks, tabs, new lines and backslashes as "\ooo".
std::string unescapeOctal(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    // "My\040Disk" becomes "My Disk": octal 040 is 32, a blank. A backslash without three octal
    // digits after it is copied unchanged.
    if (Text[i] == '\\' && i + 3 < Text.size()) {
      const std::string digits = Text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += Text[i];
  }
  return out;
}

// udev escapes unsafe characters of labels as "\xHH".
std::string unescapeHex(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\\' && i + 3 < Text.size() && Text[i + 1] == 'x') {
      const std::string digits = Text.substr(i + 2, 2);
      if (digits.size() == 2 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 16));
        // Three more characters are skipped here and the loop's own step makes four, the length of
        // "\x20". Each escape yields one byte, so a character of several bytes is put together
        // from several escapes.
        i += 3;
        continue;
      }
    }
    out += Text[i];
  }
  return out;
}

bool beginsPath(const std::string& Path, const std::string& Mount) {
  // The root needs its own case: in "/home" the character after "/" is "h", which the test below
  // would refuse.
  if (Mount == "/") return true;
  if (Path.compare(0, Mount.size(), Mount) != 0) return false;
  // The match must end at a folder boundary, so "/mnt/a" begins "/mnt/a/x" but not "/mnt/ab".
  return Path.size() == Mount.size() || Path[Mount.size()] == '/';
}

}  // namespace

MountFacts mountOf(const std::string& NativePath, const std::string& MountInfoFile) {
  MountFacts best;
  struct stat st;
  if (::stat(NativePath.c_str(), &st) != 0) return best;
  std::error_code ec;
  // Links are resolved first, because the mount table lists real paths.
  const std::string resolved = fs::weakly_canonical(fs::absolute(NativePath, ec), ec).string();
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream in(MountInfoFile);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, options;
    if (!(fields >> id >> parent >> numbers >> root >> point >> options)) continue;
    if (numbers != device) continue;
    std::string word;
    // The number of optional fields varies from line to line, so the type and source can only be
    // found after the lone "-".
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    const std::string mountPoint = unescapeOctal(point);
    const bool fits = beginsPath(resolved, mountPoint);
    // A mount that begins the path beats one that does not; among those the longest wins.
    const bool bestFits = best.Found && beginsPath(resolved, best.MountPoint);
    // With "/" and "/data" on one device, the path "/data/x" fits both and "/data" wins by length.
    // When none fits, the longest is still taken, as the device number already matches; of equal
    // lengths the earlier line stays.
    if (!best.Found || (fits && !bestFits) || (fits == bestFits && mountPoint.size() > best.MountPoint.size())) {
      best.Found = true;
      best.MountPoint = mountPoint;
      best.FsType = type;
      best.Source = unescapeOctal(source);
    }
  }
  return best;
}

std::string labelOf(const std::string& NativePath, const MountFacts& Mount, const std::string& LabelFolder) {
  struct stat st;
  if (::stat(NativePath.c_str(), &st) != 0) return {};
  std::error_code ec;
  fs::directory_iterator it(LabelFolder, ec);
  if (ec) return {};
  const std::string sourceName = Mount.Found ? fs::path(Mount.Source).filename().string() : std::string();
  for (const fs::directory_entry& entry : it) {
    struct stat target;
    // stat follows the link, so st_rdev is the number of the device it leads to, while st_dev is
    // the device the path lies on.
    if (::stat(entry.path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) && target.st_rdev == st.st_dev)
      return unescapeHex(entry.path().filename().string());
    // Otherwise names are compared: a link to "../../sda1" matches the source "/dev/sda1" by
    // "sda1". Entries that are not links set ec and are passed over.
    const fs::path link = fs::read_symlink(entry.path(), ec);
    if (!ec && !sourceName.empty() && link.filename().string() == sourceName)
      return unescapeHex(entry.path().filename().string());
  }
  return {};
}

String volumeNameOf(const String& Path, const std::string& MountInfoFile, const std::string& LabelFolder) {
  const std::string native = nativePath(Path);
  const MountFacts mount = mountOf(native, MountInfoFile);
  const std::string label = labelOf(native, mount, LabelFolder);
  if (!label.empty()) return rtl::fromUtf8(label);
  return mount.Found ? rtl::fromUtf8(mount.MountPoint) : String();
}

}  // namespace os

TDiskInfo::TDiskInfo(TComponent* AOwner) : TComponent(AOwner) {}

void TDiskInfo::SetDrive(const String& Value) {
  FDrive = Value;
  const std::string native = os::nativePath(Value);
  struct statvfs vfs;
  if (::statvfs(native.c_str(), &vfs) == 0) {
    // One cluster is one block of the file system, one sector its fragment size.
    const std::uint64_t fragment = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // Blocks are counted in fragments. With f_bsize 4096 and a fragment of 1024, a cluster has 4
    // sectors, and 1000000 blocks make 250000 clusters.
    const std::uint64_t perCluster = fragment != 0 && vfs.f_bsize >= fragment ? vfs.f_bsize / fragment : 1;
    FBytesPerSector = static_cast<std::uint32_t>(fragment);
    FSectorsPerCluster = static_cast<std::uint32_t>(perCluster);
    const std::uint64_t clusterBytes = fragment * perCluster;
    const std::uint64_t total = static_cast<std::uint64_t>(vfs.f_blocks) * fragment;
    // f_bavail counts what ordinary users may still fill, without the blocks reserved for the
    // superuser.
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * fragment;
    FClusters = static_cast<std::uint32_t>(clusterBytes != 0 ? total / clusterBytes : 0);
    FFreeClusters = static_cast<std::uint32_t>(clusterBytes != 0 ? free / clusterBytes : 0);
    // The product is taken in 32 bits and wraps: 5 GiB free is reported as 1 GiB.
    FDiskFreeSpace = FFreeClusters * FBytesPerSector * FSectorsPerCluster;
    FTotalDiskSpace = FClusters * FBytesPerSector * FSectorsPerCluster;
    char serial[16];
    // Only the low 32 bits of the id are kept, padded with zeros: 1A2B becomes "00001A2B".
    std::snprintf(serial, sizeof serial, "%08lX", static_cast<unsigned long>(vfs.f_fsid & 0xFFFFFFFFu));
    FSerialNumber = rtl::fromUtf8(serial);
  } else {
    FSerialNumber.clear();
  }
  const os::MountFacts mount = os::mountOf(native, MountInfoFile);
  FFileSystemType = mount.Found ? rtl::fromUtf8(mount.FsType) : String();
  FVolumeName = os::volumeNameOf(Value, MountInfoFile, LabelFolder);
}

String TDiskInfo::DriveType() const {
  const std::string native = os::nativePath(FDrive);
  struct stat st;
  if (FDrive.empty() || ::stat(native.c_str(), &st) != 0) return u"Root Directory does not exist";
  const os::MountFacts mount = os::mountOf(native, MountInfoFile);
  if (!mount.Found) return u"No Type Information";
  const std::string& t = mount.FsType;
  if (t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "9p" || t == "fuse.sshfs" ||
      t == "afs" || t == "ceph" || t == "glusterfs")
    return u"Remote";
  // Decided by file system type before the removable flag is read, so such a disc is reported as
  // "CDROM" whatever its drive says.
  if (t == "iso9660" || t == "udf") return u"CDROM";
  if (t == "tmpfs" || t == "ramfs") return u"RamDisk";
  // A block device whose disk the kernel marks removable.
  const std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::error_code ec;
  std::filesystem::path device = std::filesystem::canonical(sys, ec);
  if (!ec) {
    // A partition's folder has no "removable" file, but the disk's folder above it does. For sda1
    // the first round finds nothing and the second reads the flag of sda.
    for (int up = 0; up < 2 && !device.empty(); ++up, device = device.parent_path()) {
      std::ifstream removable(device / "removable");
      int flag = 0;
      if (removable >> flag) return flag != 0 ? u"Removable" : u"Fixed";
    }
  }
  // Local file systems without a block device of their own (overlays, bind mounts of one).
  return u"Fixed";
}
