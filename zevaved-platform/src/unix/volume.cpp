// The volume verdict of a Root and the path diagnostics of `doctor`.
#include "volume.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "../lib/text.h"
#include "walk.h"

namespace zevaved_platform {

namespace {
// The access text of a path that is a link: its target's bits, or why the
// target could not be read.
constexpr std::string_view kOfLinkTarget = " (the path is a link; this is its target's)";
constexpr std::string_view kLinkUnreadable = "the path is a link whose target cannot be read: ";
}  // namespace

namespace detail {

namespace {

enum class Class { Local, Network, Other };

struct FsType {
  std::uint64_t magic;
  const char* name;
  Class cls;
};

// statfs f_type values (linux/magic.h and the file systems' own headers).
constexpr FsType kTypes[] = {
    {0xEF53, "ext4", Class::Local},          // ext2, ext3 and ext4 share it
    {0x9123683E, "btrfs", Class::Local},
    {0x58465342, "xfs", Class::Local},
    {0xF2F52010, "f2fs", Class::Local},
    {0x01021994, "tmpfs", Class::Local},
    {0x794C7630, "overlay", Class::Local},
    {0x2FC12FC1, "zfs", Class::Local},
    {0xCA451A4E, "bcachefs", Class::Local},
    {0x6969, "nfs", Class::Network},
    {0x517B, "smb", Class::Network},
    {0xFF534D42, "cifs", Class::Network},
    {0xFE534D42, "smb2", Class::Network},
    {0x01021997, "9p", Class::Network},
    {0x00C36400, "ceph", Class::Network},
    {0x5346414F, "afs", Class::Network},
    {0x6B414653, "afs", Class::Network},
    {0x65735546, "fuse", Class::Network},
    {0x73757245, "coda", Class::Network},
    {0x564C, "ncp", Class::Network},
    {0x0BD00BD0, "lustre", Class::Network},
    {0x47504653, "gpfs", Class::Network},
    {0x4D44, "vfat", Class::Other},
    {0x2011BAB0, "exfat", Class::Other},
    {0x5346544E, "ntfs", Class::Other},
    {0x7366746E, "ntfs3", Class::Other},
    {0x9660, "iso9660", Class::Other},
    {0x15013346, "udf", Class::Other},
    {0x73717368, "squashfs", Class::Other},
    {0x858458F6, "ramfs", Class::Other},
    {0x9FA0, "proc", Class::Other},
    {0x62656572, "sysfs", Class::Other},
};

const FsType* find_type(std::uint64_t magic) {
  for (const auto& t : kTypes)
    if (t.magic == magic) return &t;
  return nullptr;
}

// The file-system type of the mount whose device is `device`, from the
// process's mount table ("fuse.sshfs", "nfs4", "ext3" and the like).
std::string mount_table_type(std::uint64_t device) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - type source super
    std::size_t a = line.find(' ');
    std::size_t b = a == line.npos ? a : line.find(' ', a + 1);
    std::size_t c = b == line.npos ? b : line.find(' ', b + 1);
    if (c == line.npos || line.compare(b + 1, c - b - 1, want) != 0) continue;
    std::size_t dash = line.find(" - ");
    if (dash == line.npos) continue;
    std::size_t start = dash + 3, end = line.find(' ', start);
    return line.substr(start, end == line.npos ? line.npos : end - start);
  }
  return {};
}

std::string read_word(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

// Whether the block device behind `device` is removable media: a disk that
// says so, or one attached over USB.
bool removable_device(std::uint64_t device) {
  if (major(device) == 0) return false;  // no block device (tmpfs, overlay, btrfs subvolumes)
  std::string link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(link.c_str(), nullptr), &std::free);
  if (!real) return false;
  std::string dir = real.get();
  if (::access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.rfind('/'));
  return read_word(dir + "/removable") == "1" || dir.find("/usb") != std::string::npos;
}

}  // namespace

bool is_network_type(std::uint64_t f_type) {
  const FsType* t = find_type(f_type);
  return t && t->cls == Class::Network;
}

std::string type_name(std::uint64_t f_type, std::uint64_t device) {
  std::string name = mount_table_type(device);
  if (!name.empty()) return name;
  if (const FsType* t = find_type(f_type)) return t->name;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(f_type));
  return hex;
}

Support volume_verdict(const VolumeFacts& facts) {
  const FsType* t = find_type(facts.f_type);
  if (!t || t->cls != Class::Local) return Support{false, facts.name + std::string(kTypeRefused)};
  if (facts.removable) return Support{false, std::string(kNetworkOrRemovable)};
  if (facts.path.find("/Library/CloudStorage/") != std::string::npos ||
      facts.path.find("/Library/Mobile Documents/") != std::string::npos)
    return Support{false, std::string(kCloudFolder)};
  return Support{true, facts.name};
}

}  // namespace detail

Result<Support> Root::support() const {
  // The open descriptor, not the path: the verdict is about the folder this
  // Root holds even if something was renamed into its path since.
  struct statfs st {};
  if (sys::fstatfs(fd_, st) != 0) return std::unexpected(Error::io(op::kStatfs, path_.native(), errno));
  auto f_type = static_cast<std::uint64_t>(static_cast<unsigned long>(st.f_type)) & 0xFFFFFFFFu;
  detail::VolumeFacts facts{f_type, detail::type_name(f_type, identity_.device),
                            detail::removable_device(identity_.device), path_.native()};
  return detail::volume_verdict(facts);
}

Result<std::string> describe_access(const std::filesystem::path& path) {
  const std::string& p = path.native();
  if (p.find('\0') != std::string::npos) return std::unexpected(Error::io_message(op::kStat, p, std::string(detail::kNulInPath)));
  struct stat st {};
  if (sys::fail(fault::Point::Stat) || ::lstat(p.c_str(), &st) != 0) return std::unexpected(Error::io(op::kStat, p, errno));
  auto octal = [](const struct stat& s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(s.st_mode & 07777));
    return std::string(buf);
  };
  if (!S_ISLNK(st.st_mode)) return octal(st);
  // A link's own bits (always 777 here) say nothing about who may use what
  // it names, and the volume beside them is its target's: show the target's.
  struct stat target {};
  if (::stat(p.c_str(), &target) != 0) return std::string(kLinkUnreadable) + detail::os_error_text(errno);
  return octal(target) + std::string(kOfLinkTarget);
}

Result<std::string> describe_volume(const std::filesystem::path& path) {
  const std::string& p = path.native();
  if (p.find('\0') != std::string::npos)
    return std::unexpected(Error::io_message(op::kStatfs, p, std::string(detail::kNulInPath)));
  struct statfs st {};
  if (sys::statfs(p.c_str(), st) != 0) return std::unexpected(Error::io(op::kStatfs, p, errno));
  auto f_type = static_cast<std::uint64_t>(static_cast<unsigned long>(st.f_type)) & 0xFFFFFFFFu;
  // statfs follows links; so does the stat that finds the device's name.
  struct stat node {};
  std::uint64_t device = ::stat(p.c_str(), &node) == 0 ? node.st_dev : 0;
  return detail::type_name(f_type, device) + " (local=" + (detail::is_network_type(f_type) ? "false" : "true") + ")";
}

}  // namespace zevaved_platform
