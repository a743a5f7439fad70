#pragma once
// Which file-system object stood at each path of a placed group tree, so that
// the object found there later can be told from a replacement. An instance
// text is "device:inode:birth seconds:birth nanoseconds:type bits" in
// decimal: permission changes keep it, replacing the object or changing its
// kind does not. Content is described elsewhere, by bundle hashes.
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"

struct statx;

namespace ruroz {

class GroupTreeWitness {
 public:
  // Relative "/"-separated path -> instance text; the first component names a
  // top-level entry of the tree.
  using Items = std::map<std::string, std::string>;

  GroupTreeWitness() = default;
  explicit GroupTreeWitness(Items items) : items_(std::move(items)) {}

  const Items& items() const { return items_; }

  // The object at the location itself (a final link is described, not
  // followed). Any failure to look is unsafeFilesystem.
  static std::expected<std::string, SyncFailure> instance(const std::filesystem::path& at);
  // The text of a stat result; a birth time the file system did not report
  // is written as 0:0.
  static std::string instance(const struct ::statx& record);
  // A stored text with its last field cut to the type bits (two ":" in a row
  // count as one); anything but five fields ending in a 32-bit number is
  // recoveryRequired.
  static std::expected<std::string, SyncFailure> instance(std::string_view text);

  // Each path's last instance field: its type bits.
  std::map<std::string, std::string> modes() const;
  // Without the items under the named top-level entries. Names are given in
  // lower case; only the paths' first components are lower-cased to compare.
  GroupTreeWitness excluding(const std::set<std::string>& names) const;

  // {"items": {path: text}}; reading checks the JSON types only.
  JSONValue toJSONValue() const;
  static RecordResult<GroupTreeWitness> read(const JSONValue& value);
  bool operator==(const GroupTreeWitness&) const = default;

 private:
  Items items_;
};

}  // namespace ruroz
