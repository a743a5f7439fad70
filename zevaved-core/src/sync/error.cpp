#include "zevaved_core/sync/error.h"

namespace zevaved_core::sync {

namespace {

// Texts of the kinds without a message, and the prefixes of those with one.
constexpr std::string_view kInvalidBundle = "invalid bundle: ";
constexpr std::string_view kUnsafeFilesystem = "unsafe filesystem: ";
constexpr std::string_view kRecoveryRequired = "recovery required: ";
constexpr std::string_view kAccountRequired = "sign in to use sync";
constexpr std::string_view kAccountMismatch = "this belongs to a different account or device";
constexpr std::string_view kBusy = "sync is busy; try again";
constexpr std::string_view kPaused = "sync is paused";
constexpr std::string_view kSignInRequired = "sign in again to reconnect; local files and pending changes are kept";
constexpr std::string_view kProtocol = "the service response could not be verified: ";
constexpr std::string_view kLocalConflict = "local conflict: ";
constexpr std::string_view kUnavailable = "temporarily unavailable: ";
constexpr std::string_view kTransport = "network: ";

std::string join(std::string_view prefix, const std::string& message) {
  std::string out(prefix);
  out += message;
  return out;
}

// The code of an engine error carried inside a sync error.
std::string_view local_code(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::InvalidInput:
      return e.reason() == Reason::GitCheckout ? "git_checkout" : "local_failure";
    case ErrorKind::ReviewStale: return "local_conflict";
    case ErrorKind::RecoveryRequired: return "recovery_required";
    case ErrorKind::Busy: return "busy";
    default: return "local_failure";
  }
}

}  // namespace

SyncError invalid_bundle_error(const zevaved_contracts::AdmissionError& error) {
  return SyncError::invalid_bundle(error.text());
}

SyncError invalid_base64_error() { return SyncError::invalid_bundle("invalid base64"); }

const std::string& SyncError::message() const {
  static const std::string kEmpty;
  if (const auto* m = std::get_if<std::string>(&payload_)) return *m;
  return kEmpty;
}

std::string SyncError::code() const {
  switch (kind_) {
    case Kind::InvalidBundle: return "invalid_bundle";
    case Kind::UnsupportedEntry: return "unsupported_entry";
    case Kind::UnsafeFilesystem: return "unsafe_filesystem";
    case Kind::RecoveryRequired: return "recovery_required";
    case Kind::AccountRequired: return "account_required";
    case Kind::AccountMismatch: return "account_mismatch";
    case Kind::Busy: return "busy";
    case Kind::Paused: return "paused";
    case Kind::SignInRequired: return "sign_in_required";
    case Kind::Protocol: return "protocol_violation";
    case Kind::LocalConflict: return "local_conflict";
    case Kind::Unavailable: return "unavailable";
    case Kind::Remote: return remote_error()->code;
    case Kind::Transport: return "transport_unavailable";
    case Kind::Local: return std::string(local_code(*local_error()));
  }
  return {};
}

std::string SyncError::text() const {
  switch (kind_) {
    case Kind::InvalidBundle: return join(kInvalidBundle, message());
    case Kind::UnsupportedEntry: return message();
    case Kind::UnsafeFilesystem: return join(kUnsafeFilesystem, message());
    case Kind::RecoveryRequired: return join(kRecoveryRequired, message());
    case Kind::AccountRequired: return std::string(kAccountRequired);
    case Kind::AccountMismatch: return std::string(kAccountMismatch);
    case Kind::Busy: return std::string(kBusy);
    case Kind::Paused: return std::string(kPaused);
    case Kind::SignInRequired: return std::string(kSignInRequired);
    case Kind::Protocol: return join(kProtocol, message());
    case Kind::LocalConflict: return join(kLocalConflict, message());
    case Kind::Unavailable: return join(kUnavailable, message());
    case Kind::Remote: {
      const auto& r = *remote_error();
      return r.message + " (" + r.code + ")";
    }
    case Kind::Transport: return join(kTransport, message());
    case Kind::Local: return local_error()->text();
  }
  return {};
}

bool is_retryable(bool partition_loaded, bool needs_snapshot, const SyncError& error) {
  switch (error.kind()) {
    case SyncError::Kind::Busy:
    case SyncError::Kind::Unavailable:
    case SyncError::Kind::Transport: return true;
    case SyncError::Kind::Local: return error.local_error()->kind() == ErrorKind::Busy;
    case SyncError::Kind::Remote: {
      const auto& r = *error.remote_error();
      if (r.code == "rate_limited" || r.code == "temporarily_unavailable") return service_asked_later(error);
      if (r.code == "cursor_expired") return partition_loaded && needs_snapshot;
      return false;
    }
    default: return false;
  }
}

bool service_asked_later(const SyncError& error) {
  const wire::RemoteError* remote = error.remote_error();
  return remote && remote->retryable && (remote->code == "rate_limited" || remote->code == "temporarily_unavailable");
}

}  // namespace zevaved_core::sync
