#pragma once
// Facts about the file system that holds a path: its size and free space, its label, serial
// number and kind. Linux has no drive letters, so the component is pointed at a path (any file
// or folder on the file system asked about) rather than a letter.
//
// The label is the file system's own label as udev lists it under /dev/disk/by-label; a file
// system without one (or a machine without that folder) is named by its mount point, so a
// linked file still records where it lay.

#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

namespace os {

// The mount that holds a path, as /proc/self/mountinfo lists it.
struct MountFacts {
  bool Found = false;
  std::string MountPoint;  // unescaped ("\040" becomes a blank)
  std::string FsType;
  std::string Source;      // the device or the remote share
};

// The mount whose device number is the path's (stat's st_dev); among several mounts of one
// device (bind mounts) the one with the longest mount point that begins the resolved path.
// MountInfoFile is /proc/self/mountinfo outside tests.
MountFacts mountOf(const std::string& NativePath, const std::string& MountInfoFile = "/proc/self/mountinfo");

// The label under LabelFolder (/dev/disk/by-label outside tests) whose link leads to the mount's
// device: the link's target is that block device, or names the source's device file. Empty when
// none does. Labels are unescaped as udev writes them ("\x20" becomes a blank).
std::string labelOf(const std::string& NativePath, const MountFacts& Mount,
                    const std::string& LabelFolder = "/dev/disk/by-label");

// The label of the file system holding the path, else its mount point; empty when the path
// names nothing.
String volumeNameOf(const String& Path, const std::string& MountInfoFile = "/proc/self/mountinfo",
                    const std::string& LabelFolder = "/dev/disk/by-label");

}  // namespace os

class TDiskInfo : public TComponent {
 public:
  explicit TDiskInfo(TComponent* AOwner = nullptr);
  TDiskInfo(TComponent* AOwner, const String& AName) : TComponent(AOwner, AName) {}
  String ClassName() const override { return u"TDiskInfo"; }

  // The path whose file system is described; writing it reads that file system's facts.
  const String& Drive() const { return FDrive; }
  void SetDrive(const String& Value);

  std::uint32_t SectorsPerCluster() const { return FSectorsPerCluster; }
  std::uint32_t BytesPerSector() const { return FBytesPerSector; }
  std::uint32_t FreeClusters() const { return FFreeClusters; }
  std::uint32_t Clusters() const { return FClusters; }
  // Free and total bytes, kept to their low 32 bits as the component always reported them.
  std::uint32_t DiskFreeSpace() const { return FDiskFreeSpace; }
  std::uint32_t TotalDiskSpace() const { return FTotalDiskSpace; }
  // The kind of file system, asked afresh at every read: "No Type Information", "Root
  // Directory does not exist", "Removable", "Fixed", "Remote", "CDROM" or "RamDisk".
  String DriveType() const;
  const String& VolumeName() const { return FVolumeName; }
  // The file system's id as 8 upper-case hexadecimal digits.
  const String& SerialNumber() const { return FSerialNumber; }
  const String& FileSystemType() const { return FFileSystemType; }

  // Where the mount table and the labels are read (tests point these at fixtures).
  std::string MountInfoFile = "/proc/self/mountinfo";
  std::string LabelFolder = "/dev/disk/by-label";

 private:
  String FDrive;
  std::uint32_t FSectorsPerCluster = 0;
  std::uint32_t FBytesPerSector = 0;
  std::uint32_t FFreeClusters = 0;
  std::uint32_t FClusters = 0;
  std::uint32_t FDiskFreeSpace = 0;
  std::uint32_t FTotalDiskSpace = 0;
  String FVolumeName;
  String FSerialNumber;
  String FFileSystemType;
};
