#pragma once
// Turning a cloud reply body into the one record its caller expects: the
// strict gate first (its refusal comes back unchanged), then the strict
// record reader, whose refusal becomes the protocol violation
// "response shape: <message> at line L column C". Nothing else is checked
// here: ids, states and consistency are the caller's.
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_contracts/record.h"
#include "zevaved_core/sync/error.h"

namespace zevaved_core::sync {

// The reply to the request for one revision's manifest.
struct ManifestView {
  zevaved_contracts::json::RawJson manifest;  // the manifest document's exact bytes as sent
  std::string bundleHash;

  static constexpr std::string_view json_name = "ManifestView";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{field("manifest", &ManifestView::manifest), field("bundleHash", &ManifestView::bundleHash)};
  }
  bool operator==(const ManifestView&) const = default;
};

inline constexpr std::string_view kResponseShape = "response shape: ";

// Defined for ManifestView, zevaved_contracts::json::Value and the reply
// records of wire and groups (CloudSkill, Revision, OperationReceipt,
// Upload, Conflict, Accepted, Snapshot, Changes, ErrorEnvelope, Collection, Release,
// Subscription).
template <class T>
std::expected<T, SyncError> decode_response(std::string_view body);

}  // namespace zevaved_core::sync
