#pragma once
// Failures of the app's sync records and checks. Only a refused bundle
// carries a text (one of the bundle check's fixed reasons); the session turns
// every case into the sentence the user sees. Never sent to the host.
#include <string>

namespace ruroz {

struct SyncFailure {
  enum class Kind {
    invalidBundle,
    unsafeFilesystem,
    recoveryRequired,
    accountRequired,
    accountMismatch,
    busy,
    paused,
    signInRequired,
    protocolViolation,
    localConflict,
    unavailable,
  };
  Kind kind = Kind::invalidBundle;
  std::string text;  // invalidBundle only

  static SyncFailure invalidBundle(std::string text) { return {Kind::invalidBundle, std::move(text)}; }
  static SyncFailure of(Kind kind) { return {kind, {}}; }
  static SyncFailure protocolViolation() { return of(Kind::protocolViolation); }

  // The same case, and for invalidBundle the same reason.
  bool operator==(const SyncFailure& other) const {
    return kind == other.kind && (kind != Kind::invalidBundle || text == other.text);
  }
};

}  // namespace ruroz
