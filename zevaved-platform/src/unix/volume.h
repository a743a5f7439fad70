#pragma once
// Which volumes may hold library roots and state folders.
#include <cstdint>
#include <string>

#include "zevaved_platform/root.h"

namespace zevaved_platform::detail {

inline constexpr std::string_view kTypeRefused =
    " volumes are not supported (ext2/3/4, btrfs, xfs, f2fs, tmpfs, overlay, zfs and bcachefs only)";
inline constexpr std::string_view kNetworkOrRemovable = "network and removable volumes are not supported";
inline constexpr std::string_view kCloudFolder =
    "cloud storage folders can hold placeholder files and are not supported";

struct VolumeFacts {
  std::uint64_t f_type = 0;  // statfs magic
  std::string name;          // the file-system type name shown to users
  bool removable = false;
  std::string path;          // the folder's canonical path
};

// The verdict from what statfs and the device say; no system call.
Support volume_verdict(const VolumeFacts& facts);
// Network and FUSE file systems.
bool is_network_type(std::uint64_t f_type);
// The type's name: the mount table's word for the device, else a known
// magic's name, else the magic in hexadecimal.
std::string type_name(std::uint64_t f_type, std::uint64_t device);

}  // namespace zevaved_platform::detail
