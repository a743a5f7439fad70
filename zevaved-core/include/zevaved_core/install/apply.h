#pragma once
// The steps of applying a reviewed install (Engine::apply_install): opening
// and re-checking the destination against the review, staging the bundle in
// the transaction folder and swapping it into the destination's place.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install {

// Writes the bundle into "<txn>/new", flushes it and proves it by digest.
// With `identities`, that receives each staged file's identity in manifest
// order.
std::expected<void, Error> stage_bundle(const zevaved_platform::Root& destination, const OpRecord& record,
                                        const zevaved_contracts::Bundle& bundle,
                                        std::vector<zevaved_platform::NodeId>* identities = nullptr);

// Puts "<txn>/new" in the destination's place by the first strategy the
// volume allows ("fresh", "exchange", "two_step", then per file); on success
// the operation is "swapped".
std::expected<void, Error> swap_into_place(Engine& engine, const zevaved_platform::Root& destination,
                                           OpRecord& record, const zevaved_contracts::Bundle& bundle);

// The root a review names, refused as stale unless it is the same folder at
// the same path.
std::expected<zevaved_platform::Root, Error> open_review_root(std::string_view root_path,
                                                              std::string_view root_identity);

// Whether the destination still is what the review saw: nothing when nothing
// was there, or the same folder node with the same tree digest.
bool destination_unchanged(const std::optional<zevaved_platform::TreeFingerprint>& current,
                           const std::optional<std::string>& prior_digest,
                           const std::optional<std::string>& prior_identity);

// Fingerprints the destination again: refuses a git checkout, else answers
// destination_unchanged.
std::expected<bool, Error> recheck_destination(const zevaved_platform::Root& destination, std::string_view name,
                                               const std::optional<std::string>& prior_digest,
                                               const std::optional<std::string>& prior_identity);

}  // namespace zevaved_core::install
