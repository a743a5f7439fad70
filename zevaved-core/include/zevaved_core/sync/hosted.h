#pragma once
// Queued writes to hosted publications, kept in the partition document
// before they are sent, with everything later learned about each of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::hosted {

namespace json = zevaved_contracts::json;
using wire::ReadResult;

struct Reconciliation {
  std::optional<wire::OperationReceipt> receipt;
  std::optional<json::Value> current;  // the publication's draft as read; objects sorted
  std::string outcome;                 // "applied", "rejected", "not_applied", "unknown"
  static constexpr std::string_view json_name = "Reconciliation";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("receipt", &Reconciliation::receipt),
        field("current", &Reconciliation::current),
        field("outcome", &Reconciliation::outcome),
    };
  }
  bool operator==(const Reconciliation&) const = default;
};

struct HostedOperation {
  std::string id;
  std::string publicationId;
  std::string kind;    // "draft", "review", "publish", "withdraw"
  std::string method;  // "PUT" for drafts, "POST" for the others
  std::string path;    // below the API base path
  std::string body;    // compact JSON text
  std::optional<std::string> sourceHash;
  std::optional<json::Value> draft;  // objects sorted
  std::optional<std::string> sourceManifest;
  bool uncertain = false;
  bool completed = false;
  std::optional<std::string> blocked;
  std::optional<std::uint16_t> responseStatus;
  std::optional<std::string> response;
  std::optional<Reconciliation> reconciled;

  // What settling it found: none before it is settled; "applied",
  // "unknown", "notApplied" (not applied and no reply recorded), or
  // "rejected(<blocked code>)".
  std::optional<std::string> resolution() const;
  // The service's code of a recorded reply outside 2xx.
  std::optional<std::string> response_code() const;
  // The fields an "invalid_request" refusal names, in its order.
  std::vector<std::string> rejected_fields() const;

  static constexpr std::string_view json_name = "HostedOperation";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("id", &HostedOperation::id),
        field("publicationId", &HostedOperation::publicationId),
        field("kind", &HostedOperation::kind),
        field("method", &HostedOperation::method),
        field("path", &HostedOperation::path),
        field("body", &HostedOperation::body),
        field("sourceHash", &HostedOperation::sourceHash),
        field("draft", &HostedOperation::draft),
        field("sourceManifest", &HostedOperation::sourceManifest),
        field("uncertain", &HostedOperation::uncertain).or_default(),
        field("completed", &HostedOperation::completed).or_default(),
        field("blocked", &HostedOperation::blocked).or_default(),
        field("responseStatus", &HostedOperation::responseStatus).or_default(),
        field("response", &HostedOperation::response).or_default(),
        field("reconciled", &HostedOperation::reconciled).or_default(),
    };
  }
  bool operator==(const HostedOperation&) const = default;
};

// The partition's `hosted` member.
struct HostedState {
  std::vector<HostedOperation> operations;

  static ReadResult<HostedState> deserialize(std::string_view text);
  // Appends the member `hosted` (with a leading comma unless `first`).
  void serialize(std::string& out, bool first = false) const;
  static constexpr std::string_view json_name = "HostedState";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("operations", &HostedState::operations).or_default(),
    };
  }
  bool operator==(const HostedState&) const = default;
};

}  // namespace zevaved_core::sync::hosted

// These records' codecs are compiled once, in hosted.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::hosted::Reconciliation>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::hosted::HostedOperation>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::hosted::HostedState>;
