#pragma once
// The identity witness of a file-system node: tells whether a folder or file
// on disk is still the node recorded earlier, even when its path is unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevaved_platform {

struct BirthTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const BirthTime&) const = default;
};

struct NodeId {
  std::uint64_t device = 0;
  unsigned __int128 inode = 0;
  // Absent when the file system does not report a birth time.
  std::optional<BirthTime> created;
  // On Linux the inode generation number, read from a descriptor of the node
  // itself where the file system reports one: it changes when an inode
  // number is reused, which birth times from a coarse clock cannot show.
  // Absent for symbolic links and on file systems without generations.
  std::optional<std::uint64_t> extra;

  // All four fields equal. Meant for two live readings; a stored witness is
  // compared with witness_matches.
  bool operator==(const NodeId&) const = default;

  // "device:inode:seconds.nanoseconds:extra", hexadecimal device, inode and
  // extra, "-" for an absent field; the form stored in the state database.
  std::string text() const;
  // Reads a text form back; nothing when it is not a valid witness. More
  // lenient than text(): "+", upper-case digits, leading zeros, short
  // nanoseconds.
  static std::optional<NodeId> parse(std::string_view text);
};

// A stored witness against a live one. Device, inode and birth time must be
// equal. A stored extra that is present must equal the live one (a live
// reading without one does not match it); a stored extra that is absent
// matches whatever the live reading has, so that witnesses written before
// generations were read still match their unchanged nodes. A text that does
// not parse never matches.
bool witness_matches(std::string_view stored, const NodeId& live);

}  // namespace zevaved_platform
