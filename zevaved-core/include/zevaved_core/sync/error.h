#pragma once
// The one error of the sync engine, its transport and credentials interfaces
// and the host's cloud client. Every value has a stable snake_case code that
// callers branch on and that crosses the RPC boundary, and an English text.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"
#include "zevaved_core/sync/remote_error.h"

namespace zevaved_core::sync {

class SyncError {
 public:
  // In declaration order.
  enum class Kind {
    InvalidBundle,
    UnsupportedEntry,
    UnsafeFilesystem,
    RecoveryRequired,
    AccountRequired,
    AccountMismatch,
    Busy,
    Paused,
    SignInRequired,
    Protocol,
    LocalConflict,
    Unavailable,
    Remote,
    Transport,
    Local,
  };

  static SyncError invalid_bundle(std::string message) { return {Kind::InvalidBundle, std::move(message)}; }
  static SyncError unsupported_entry(std::string message) { return {Kind::UnsupportedEntry, std::move(message)}; }
  static SyncError unsafe_filesystem(std::string message) { return {Kind::UnsafeFilesystem, std::move(message)}; }
  static SyncError recovery_required(std::string message) { return {Kind::RecoveryRequired, std::move(message)}; }
  static SyncError account_required() { return {Kind::AccountRequired, {}}; }
  static SyncError account_mismatch() { return {Kind::AccountMismatch, {}}; }
  static SyncError busy() { return {Kind::Busy, {}}; }
  static SyncError paused() { return {Kind::Paused, {}}; }
  static SyncError sign_in_required() { return {Kind::SignInRequired, {}}; }
  static SyncError protocol(std::string message) { return {Kind::Protocol, std::move(message)}; }
  static SyncError local_conflict(std::string message) { return {Kind::LocalConflict, std::move(message)}; }
  static SyncError unavailable(std::string message) { return {Kind::Unavailable, std::move(message)}; }
  static SyncError remote(wire::RemoteError error) { return SyncError(std::move(error)); }
  static SyncError transport(std::string message) { return {Kind::Transport, std::move(message)}; }

  // An engine error travels inside a sync error unchanged, so engine calls
  // propagate out of sync code with ZV_TRY.
  SyncError(Error error) : kind_(Kind::Local), payload_(std::move(error)) {}

  Kind kind() const { return kind_; }
  // The message of the kinds that carry one; empty for the others.
  const std::string& message() const;
  // The service's record, for Remote only.
  const wire::RemoteError* remote_error() const { return std::get_if<wire::RemoteError>(&payload_); }
  // The engine error, for Local only.
  const Error* local_error() const { return std::get_if<Error>(&payload_); }

  // The stable code: "protocol_violation", the service's own code for
  // Remote, and for Local a code chosen by the engine error's kind.
  std::string code() const;
  // The English text people see.
  std::string text() const;

  bool operator==(const SyncError&) const = default;

 private:
  SyncError(Kind kind, std::string message) : kind_(kind), payload_(std::move(message)) {}
  explicit SyncError(wire::RemoteError error) : kind_(Kind::Remote), payload_(std::move(error)) {}

  Kind kind_;
  std::variant<std::string, wire::RemoteError, Error> payload_;
};

// A downloaded bundle that cannot be admitted: "invalid bundle: <the
// admission error's text>".
SyncError invalid_bundle_error(const zevaved_contracts::AdmissionError& error);
// A file's content in a reply that is not valid Base64.
SyncError invalid_base64_error();

// Whether a sync pass should schedule another attempt rather than record a
// lasting failure. `needs_snapshot` is the loaded partition's flag.
bool is_retryable(bool partition_loaded, bool needs_snapshot, const SyncError& error);

// Whether the service answered "later" (503 or 429 with Retry-After, as
// send_checked accepts only): it did nothing with the request.
bool service_asked_later(const SyncError& error);

}  // namespace zevaved_core::sync
