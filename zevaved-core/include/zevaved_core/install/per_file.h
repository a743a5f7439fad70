#pragma once
// Per-file replacement: the fallback that puts a bundle into a destination
// folder that cannot be renamed aside because something holds it. The prior
// version is first copied into the transaction folder and proven by digest;
// then every file of the destination is rewritten, added or removed in place,
// each put there by one atomic rename, so that a reader of the folder sees
// either the old or the new file, never a partial one. A failure part-way puts
// the prior files back the same way.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"
#include "zevaved_core/install/operation.h"

namespace zevaved_platform {
class Root;
}

namespace zevaved_core::install {

// Largest file read when the prior version is copied aside or read back.
inline constexpr std::uint64_t kPriorFileLimit = 268'435'456;

// One file a folder must hold.
struct Want {
  std::string path;  // relative, "/"-separated
  std::string contents;
  bool executable = false;
  bool operator==(const Want&) const = default;
};

// One Want per manifest entry, in manifest order.
std::vector<Want> bundle_wants(const zevaved_contracts::Bundle& bundle);

// One Want for every regular file under `dir`, in walk order.
std::expected<std::vector<Want>, Error> read_wants(const zevaved_platform::Root& root, std::string_view dir);

// True when `path` is a regular file with exactly the wanted bytes and
// executable flag. A file larger than the wanted contents is false.
std::expected<bool, Error> file_matches(const zevaved_platform::Root& root, std::string_view path, const Want& want);

// Makes `dir` hold exactly the wanted files, through "<txn>/put-<i>"
// temporaries. Stops at the first failure and undoes nothing.
std::expected<void, Error> replace_files(const zevaved_platform::Root& root, std::string_view dir,
                                         std::string_view txn, std::span<const Want> wants);

// Puts the copy in "<txn>/old" back into the destination and proves the
// result equals the prior version.
std::expected<void, Error> restore_prior_files(const zevaved_platform::Root& root, const OpRecord& record);

// The per-file strategies, from "swapping": on success the operation is
// "swapped"; on failure it is rolled back or left for a person.
std::expected<void, Error> replace_per_file(Engine& engine, const zevaved_platform::Root& destination,
                                            OpRecord& record, const zevaved_contracts::Bundle& bundle);

// Proves that the destination now holds the bundle and records "swapped";
// otherwise records "recovery_required" and fails.
std::expected<void, Error> finish_per_file(Engine& engine, const zevaved_platform::Root& destination,
                                           OpRecord& record, const zevaved_contracts::Bundle& bundle);

}  // namespace zevaved_core::install
