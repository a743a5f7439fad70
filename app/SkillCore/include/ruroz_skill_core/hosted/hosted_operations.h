#pragma once
// One request to the service's publication interface (save a draft, ask for
// the publication review, publish, withdraw), kept with the account it was
// made for, the draft and source it was made from, the service's answer and
// the settling of a refusal; and the checks a stored operation must pass
// before it is trusted again. A check that fails is recoveryRequired (the
// operation needs recovery) or protocolViolation (a stored JSON object of the
// wrong shape); failures of the readers called are passed on unchanged.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/hosted/hosted_drafts.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

struct HostedOperation;

// How the app shows a settled refusal.
struct HostedOperationResolution {
  enum class Kind { rejected, applied, notApplied, unknown };
  Kind kind = Kind::unknown;
  std::string reason;  // rejected only

  static HostedOperationResolution rejected(std::string reason) { return {Kind::rejected, std::move(reason)}; }
  static HostedOperationResolution of(Kind kind) { return {kind, {}}; }
  bool operator==(const HostedOperationResolution& other) const {
    return kind == other.kind && (kind != Kind::rejected || reason == other.reason);
  }
};

// The settled state of a refused operation: the service's receipt, the
// publication's current draft and the outcome ("applied", "not_applied",
// "unknown" or "rejected"), each possibly absent.
struct HostedRejectionReconciliation {
  std::optional<SyncOperationReceipt> receipt;
  std::optional<HostedDraft> current;
  std::optional<std::string> outcome;

  // Whether the settling agrees with the operation; every refusal is
  // recoveryRequired except a current draft that does not read.
  std::expected<void, SyncReadError> validate(const HostedOperation& operation) const;

  // Absent fields are left out.
  JSONValue toJSONValue() const;
  static RecordResult<HostedRejectionReconciliation> read(const JSONValue& value);
  bool operator==(const HostedRejectionReconciliation& other) const;
};

struct HostedOperation {
  enum class Kind { draft, review, publish, withdraw };
  static std::string_view name(Kind kind);
  // Exactly one of the four names; anything else is none.
  static std::optional<Kind> kindFrom(std::string_view name);

  static constexpr std::size_t maxBody = 32768;
  static constexpr std::size_t maxResponse = 131072;

  std::string id;
  SyncAccount account;
  std::string publicationID;
  Kind kind = Kind::draft;
  std::string method;
  std::string path;  // below the service's API base
  std::string body;  // JSON bytes
  std::optional<std::string> sourceHash;
  std::optional<HostedDraft> draft;
  std::optional<SyncManifest> sourceManifest = std::nullopt;
  std::optional<HostedRejectionReconciliation> reconciledRejection = std::nullopt;
  bool uncertain = false;
  bool completed = false;
  std::optional<std::string> blocked = std::nullopt;  // the service's error code of a refusal
  std::optional<std::int64_t> responseStatus = std::nullopt;
  std::optional<std::string> response = std::nullopt;  // the stored answer's bytes

  // From host values: no request, source or stored answer. A resolution
  // becomes a reconciliation without receipt or current draft; a rejected
  // one carries its reason in `blocked`.
  static HostedOperation presenting(std::string id, SyncAccount account, std::string publicationID, Kind kind,
                                    bool uncertain, bool completed, std::optional<std::string> blocked,
                                    std::optional<HostedOperationResolution> resolution);
  // Records the status of the stored answer (none clears it); the answer's
  // bytes stay.
  void presentResponse(std::optional<std::int64_t> status) { responseStatus = status; }

  bool rejectionReconciled() const { return reconciledRejection.has_value(); }
  std::optional<HostedOperationResolution> resolution() const;
  // 200 for a draft or withdrawal, 201 for a review or publication.
  std::int64_t expectedStatus() const;
  // A refusal that stands: 400 to 499 except 401 and 403.
  static bool terminalStatus(std::int64_t status);
  static bool operationID(std::string_view text);
  // The fields an "invalid_request" answer names, in order; empty for any
  // other answer or none.
  std::vector<std::string> rejectedFields() const;

  // Whether the stored operation can be trusted under `account`.
  std::expected<void, SyncReadError> validate(const SyncAccount& account) const;
  // The request body against the kind's members and rules.
  std::expected<void, SyncReadError> validateBody(const SyncJSON& body) const;
  // A success answer against the request and draft it answers.
  std::expected<void, SyncReadError> validateSuccess(const SyncJSON& answer) const;
  // A refusal's answer and status read into the service's error, or refused.
  SyncReadResult<SyncRemoteError> rejection(const SyncJSON& answer, std::optional<std::int64_t> status) const;

  // "body" and "response" as Base64; absent optionals left out; "uncertain"
  // and "completed" required.
  JSONValue toJSONValue() const;
  static RecordResult<HostedOperation> read(const JSONValue& value);
  bool operator==(const HostedOperation& other) const;
};

}  // namespace ruroz
