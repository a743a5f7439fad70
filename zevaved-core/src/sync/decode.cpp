#include "zevaved_core/sync/decode.h"

#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/strict_json.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync {

namespace json = zevaved_contracts::json;

template <class T>
std::expected<T, SyncError> decode_response(std::string_view body) {
  // The gate's refusal is already the protocol violation, worded for replies.
  if (auto gate = wire::check_strict(body); !gate) return std::unexpected(std::move(gate).error());
  auto record = json::read<T>(body);
  if (!record) return std::unexpected(SyncError::protocol(std::string(kResponseShape) + record.error().text()));
  return std::move(*record);
}

template std::expected<ManifestView, SyncError> decode_response<ManifestView>(std::string_view);
template std::expected<json::Value, SyncError> decode_response<json::Value>(std::string_view);
template std::expected<wire::CloudSkill, SyncError> decode_response<wire::CloudSkill>(std::string_view);
template std::expected<wire::Revision, SyncError> decode_response<wire::Revision>(std::string_view);
template std::expected<wire::OperationReceipt, SyncError> decode_response<wire::OperationReceipt>(std::string_view);
template std::expected<wire::Conflict, SyncError> decode_response<wire::Conflict>(std::string_view);
template std::expected<wire::Accepted, SyncError> decode_response<wire::Accepted>(std::string_view);
template std::expected<wire::Upload, SyncError> decode_response<wire::Upload>(std::string_view);
template std::expected<wire::Snapshot, SyncError> decode_response<wire::Snapshot>(std::string_view);
template std::expected<wire::Changes, SyncError> decode_response<wire::Changes>(std::string_view);
template std::expected<wire::ErrorEnvelope, SyncError> decode_response<wire::ErrorEnvelope>(std::string_view);
template std::expected<groups::Collection, SyncError> decode_response<groups::Collection>(std::string_view);
template std::expected<groups::Release, SyncError> decode_response<groups::Release>(std::string_view);
template std::expected<groups::Subscription, SyncError> decode_response<groups::Subscription>(std::string_view);
template std::expected<groups::Rollout, SyncError> decode_response<groups::Rollout>(std::string_view);

}  // namespace zevaved_core::sync
