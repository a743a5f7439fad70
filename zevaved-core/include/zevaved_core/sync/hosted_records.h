#pragma once
// The strict readers of the records the service sends about hosted
// publications (drafts, releases, attributions, validation blocks) and the
// small validators they share. Pure functions over parsed JSON values: every
// reader returns a fresh object with exactly its listed keys, in ascending
// byte order, and refuses anything else with one protocol violation naming
// the record.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/error.h"

namespace zevaved_core::sync::hosted {

// The conformance profile the service validates skill bundles against.
inline constexpr std::string_view VALIDATION_BASELINE = "agent-skills-2026-10-24-69ef37e9";

// Keys that never appear in a public record, at any depth.
inline constexpr std::string_view PRIVATE_KEYS[] = {
    "email", "login", "skillId", "deviceId", "accountId", "revisionId", "sourceSkillId", "sourceRevisionId",
};

// The owner's working draft: the ten draft keys copied; else "draft".
std::expected<zevaved_contracts::json::Value, SyncError> read_draft(const zevaved_contracts::json::Value& value);
// One published release: the nine release keys copied, "publisher" reduced
// by read_attribution; else "release" (or the attribution's refusal).
std::expected<zevaved_contracts::json::Value, SyncError> read_release(const zevaved_contracts::json::Value& value);
// {"displayName", "profileUrl"}; else "attribution".
std::expected<zevaved_contracts::json::Value, SyncError> read_attribution(const zevaved_contracts::json::Value& value);
// Accepts a validation block against VALIDATION_BASELINE; else "validation".
std::expected<void, SyncError> read_validation(const zevaved_contracts::json::Value& value);

// The service's record of a publication review, as read against the draft
// under review. Owned by the caller.
struct ReviewDescriptor {
  std::string reviewId;
  std::string contentHash;
  std::string expiresAt;
  zevaved_contracts::json::Value disclosure;        // as received
  zevaved_contracts::json::Value ownerAttribution;  // as read_attribution returns it
};

// Checks the descriptor against the draft (as read_draft returns it) and,
// when given, the manifest to be published: its file count and total size.
// Every refusal is recovery_required "review descriptor".
std::expected<ReviewDescriptor, SyncError> read_review_descriptor(const zevaved_contracts::json::Value& descriptor,
                                                                  const zevaved_contracts::json::Value& draft,
                                                                  const zevaved_contracts::Manifest* manifest);

// Lengths in characters: title 1-100, summary 0-1024, license 1-500, a given
// source credit 1-2048.
bool valid_metadata(std::string_view title, std::string_view summary, std::string_view license,
                    std::optional<std::string_view> source_credit);
// Exactly YYYY-MM-DDTHH:MM:SSZ with fields in range (second 60 allowed).
bool valid_date(std::string_view text);
// 32 to 2048 bytes of A-Z, a-z, 0-9, "-" and "_".
bool valid_cursor(std::string_view text);
// No private key within `limit` levels; anything at depth `limit` or deeper
// is not.
bool is_public(const zevaved_contracts::json::Value& value, std::size_t depth, std::size_t limit = 32);
// Whether UTF-8 text the JSON reader checked holds `low` to `high`
// characters (Unicode scalar values).
bool length_within(std::string_view text, std::size_t low, std::size_t high);
// The protocol violation with this message.
SyncError protocol_violation(std::string_view message);

}  // namespace zevaved_core::sync::hosted
