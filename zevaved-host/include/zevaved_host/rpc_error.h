#pragma once
// RpcError: every failure that leaves the host, with its stable snake_case
// code. The desktop application turns the codes into its own texts, so a code,
// once emitted, is part of the protocol.
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"
#include "zevaved_core/sync/error.h"

namespace zevaved_host::service {

// Every code the host emits (besides the service's own codes, passed through).
namespace code {
inline constexpr std::string_view INVALID_INPUT = "invalid_input";
inline constexpr std::string_view UNKNOWN_METHOD = "unknown_method";
inline constexpr std::string_view BAD_FRAME = "bad_frame";
inline constexpr std::string_view INCOMPATIBLE_PROTOCOL = "incompatible_protocol";
inline constexpr std::string_view WRONG_PROFILE = "wrong_profile";
inline constexpr std::string_view UNSUPPORTED = "unsupported";
inline constexpr std::string_view LEGACY_APP_RUNNING = "legacy_app_running";
inline constexpr std::string_view REVIEW_STALE = "review_stale";
inline constexpr std::string_view NAME_TAKEN = "name_taken";
inline constexpr std::string_view RECOVERY_REQUIRED = "recovery_required";
inline constexpr std::string_view INCOMPATIBLE_STATE = "incompatible_state";
inline constexpr std::string_view INTERNAL = "internal";
inline constexpr std::string_view BUSY = "busy";
inline constexpr std::string_view SIGN_IN_REQUIRED = "sign_in_required";
inline constexpr std::string_view ALREADY_SIGNED_IN = "already_signed_in";
inline constexpr std::string_view ACCOUNT_REQUIRED = "account_required";
inline constexpr std::string_view ACCOUNT_MISMATCH = "account_mismatch";
inline constexpr std::string_view PROTOCOL_VIOLATION = "protocol_violation";
inline constexpr std::string_view LOCAL_CONFLICT = "local_conflict";
inline constexpr std::string_view UNSAFE_FILESYSTEM = "unsafe_filesystem";
inline constexpr std::string_view UNSUPPORTED_ENTRY = "unsupported_entry";
inline constexpr std::string_view INVALID_BUNDLE = "invalid_bundle";
inline constexpr std::string_view GIT_CHECKOUT = "git_checkout";
inline constexpr std::string_view LOCAL_FAILURE = "local_failure";
inline constexpr std::string_view PAUSED = "paused";
inline constexpr std::string_view UNAVAILABLE = "unavailable";
inline constexpr std::string_view TRANSPORT_UNAVAILABLE = "transport_unavailable";
inline constexpr std::string_view RATE_LIMITED = "rate_limited";
inline constexpr std::string_view QUOTA_EXCEEDED = "quota_exceeded";
inline constexpr std::string_view SECURE_STORAGE = "secure_storage";
inline constexpr std::string_view NOT_FOUND = "not_found";
inline constexpr std::string_view FORBIDDEN = "forbidden";
inline constexpr std::string_view UNAUTHORIZED = "unauthorized";
inline constexpr std::string_view TOO_LARGE = "too_large";
inline constexpr std::string_view AGENT_UNAVAILABLE = "agent_unavailable";
inline constexpr std::string_view AGENT_FAILED = "agent_failed";
// Codes that only arrive inside other codes' rewrites.
inline constexpr std::string_view UNTRACKED = "untracked";
}  // namespace code

// Messages of the errors that host-level code builds directly; "{}" marks
// inserted text.
namespace text {
inline constexpr std::string_view FINDINGS_REQUIRED = "findings is required (finding ids)";
inline constexpr std::string_view FINDINGS_NOT_STRINGS = "findings are finding ids (strings)";
inline constexpr std::string_view FOLDER_REFUSED = "{}: {}";
inline constexpr std::string_view PROJECT_FOLDER = "project folder: {}";
inline constexpr std::string_view CANNOT_IMPORT = "this folder cannot be imported: {}";
inline constexpr std::string_view NOT_PUBLIC = "this skill is not public";
inline constexpr std::string_view FINISH_INSPECTION = "finish the inspection first";
inline constexpr std::string_view NAME_REQUIRED = "name is required";
inline constexpr std::string_view NO_SYNCED_FOLDER = "no local folder syncs this skill";
inline constexpr std::string_view NO_SYNCED_FOLDER_HERE = "this skill has no synced folder here";
inline constexpr std::string_view REVIEW_FILE_SIDE = "use local/<path>, upstream/<path> or base/<path>";
inline constexpr std::string_view NO_REVIEW_FILE = "no file {} in this review";
inline constexpr std::string_view NOT_SKILL_FOLDER = "not a skill folder";
inline constexpr std::string_view EXPECTED_VERSION_REQUIRED = "expectedVersion is required";
inline constexpr std::string_view NO_IDENTITY = "no identity";
inline constexpr std::string_view UNKNOWN_ATTEMPT = "unknown sign-in attempt";
inline constexpr std::string_view UNKNOWN_REVIEW = "unknown or expired review";
inline constexpr std::string_view INSPECTION_EXPIRED = "this inspection expired; start a new one";
inline constexpr std::string_view SIGN_IN_FIRST = "sign in first";
inline constexpr std::string_view TOKEN_NOT_STORED = "the GitHub token could not be stored: {}";
inline constexpr std::string_view NOT_A_FOLDER = "{} is not a folder";
inline constexpr std::string_view GITHUB_REJECTED_TOKEN = "GitHub rejected this token.";
}  // namespace text

// Who detected the failure.
inline constexpr std::string_view SOURCE_HOST = "host";
inline constexpr std::string_view SOURCE_SERVICE = "service";

struct RpcError {
  std::string code;
  std::string message;
  std::optional<zevaved_contracts::json::Value> data;  // an object whenever a helper set it
  std::string_view source = SOURCE_HOST;               // always one of the static texts above
  bool retryable = false;

  // Source "host", not retryable, no data.
  RpcError(std::string_view code, std::string message) : code(code), message(std::move(message)) {}
  static RpcError with_message(std::string_view code, std::string message) { return {code, std::move(message)}; }
  // invalid_input with this text: the common refusal of a request's parameters.
  static RpcError invalid_input(std::string_view message);
  // local_failure with the system's text of a failed file-system call that
  // the host made itself (errno `error`).
  static RpcError local_failure(int error);

  // From an engine error: the kind's code, the error's whole text ("busy: ..."),
  // retryable only for busy, data {"reason"} when the error carries one.
  // Implicit, so that handlers propagate engine errors with ZV_TRY.
  RpcError(const zevaved_core::Error& error);
  // From a sync error: its code and text; retryable for busy, unavailable and
  // transport failures; a service refusal keeps the service's own flag, has
  // source "service" and data {"details"} when those are a non-empty object.
  // Implicit for the same reason.
  RpcError(const zevaved_core::sync::SyncError& error);

  // The error with data.reason (or data.sourceKind) set; other members of an
  // object data are kept, a data that is not an object is replaced.
  static RpcError with_reason(RpcError error, std::string_view reason);
  static RpcError with_source_kind(RpcError error, zevaved_contracts::json::Value kind);

  // {"code", "message", "retryable", "source"} and "data" only when present.
  zevaved_contracts::json::Value to_json() const;

  bool operator==(const RpcError&) const = default;
};

// An error as an item of a reply that reports failures beside results:
// {"code", "data" when present, "message"}.
zevaved_contracts::json::Value error_json(const RpcError& error);

// A token check that GitHub refused ("unauthorized") becomes the fixed
// "GitHub rejected this token." without data; anything else passes.
RpcError github_token_check(RpcError error);
// "untracked" becomes invalid_input with exactly {"reason": "no_source"}.
RpcError untracked_source(RpcError error);
// "not_found" from a GitHub source gains data.sourceKind "github".
RpcError github_source_not_found(RpcError error);

}  // namespace zevaved_host::service
