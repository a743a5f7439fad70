// Codes, retry flags and user texts of EngineError. The texts are the app's
// own sentences, worded for Linux ("this computer").
#include "ruroz_engine_client/engine_error.h"

#include <array>

namespace ruroz {

namespace {

// The product's download site, fixed at build time.
#ifndef RUROZ_DOWNLOAD_URL
#define RUROZ_DOWNLOAD_URL "https://zevaved.example/download"
#endif
constexpr std::string_view kDownloadSite = RUROZ_DOWNLOAD_URL;

constexpr std::string_view kNotResponding =
    "Zevaved’s background helper isn’t responding. Your skills on this computer are safe. Quit and reopen "
    "Zevaved to try again.";
constexpr std::string_view kIncompatible =
    "Another version of Zevaved is running on this computer and can’t be used by this app. Quit the other "
    "copy (or run `zevaved service stop`), then reopen Zevaved.";
constexpr std::string_view kWrongProfile =
    "Zevaved found a helper for a different environment and stopped. Quit other copies of Zevaved and "
    "reopen it.";
constexpr std::string_view kMayHaveFinished =
    "The connection to Zevaved’s helper was interrupted. The change may have finished; Zevaved is checking "
    "its current state rather than repeating it.";
constexpr std::string_view kNothingChanged =
    "The connection to Zevaved’s helper was interrupted. Nothing was changed. Try again.";
constexpr std::string_view kUnverified =
    "Zevaved’s helper sent an answer this app couldn’t verify, so it stopped safely. Update Zevaved and "
    "try again.";
constexpr std::string_view kOtherLibrary =
    "Zevaved’s helper is already running for a different library. Quit Zevaved and any `zevaved` command "
    "using it (or run `zevaved service restart`), then reopen Zevaved.";
constexpr std::string_view kOlderHelper =
    "An older Zevaved helper is still running. Quit Zevaved (or run `zevaved service restart`), then "
    "reopen it.";
constexpr std::string_view kHeldElsewhere =
    "Another zevaved holds this profile, and Zevaved can’t reach it: it was started from another session, such "
    "as over SSH. Stop that zevaved (`zevaved rpc service.stop` where it runs), then reopen Zevaved.";
constexpr std::string_view kCouldNotStart =
    "Zevaved’s background helper couldn’t start. Your skills on this computer are safe. Try again; if this "
    "keeps happening, download Zevaved again from ";
// The helper said why it could not start (a damaged state database, no home
// folder, a folder it cannot write): a cause no download mends, shown as the
// helper wrote it, with its own way out.
constexpr std::string_view kCouldNotStartBecause = "Zevaved’s background helper couldn’t start: ";
constexpr std::string_view kForeignEndpoint =
    "Zevaved stopped because its helper’s connection isn’t private to your user account. Restart your "
    "computer, then reopen Zevaved.";
// A runtime folder that is not private, or a connection another account's
// program answers: it, the cause and the way out. Either lasts until someone
// acts; no restart mends it.
constexpr std::string_view kForeignConnection = "Zevaved stopped because its helper’s connection ";
constexpr std::string_view kForeignFolder = "folder ";
constexpr std::string_view kForeignWayOut = ". To go on, ";
constexpr std::string_view kForeignEnd = ", then reopen Zevaved.";
constexpr std::string_view kForeignPeer = " is answered by another account’s program (uid ";
// The socket file lies in this user's private folder, so this user may
// remove it even while the other program listens.
constexpr std::string_view kForeignPeerWayOut = "stop that program or remove that file";
constexpr std::string_view kTimedOut = "Zevaved’s helper took too long to answer. Nothing was repeated. Try again.";
constexpr std::string_view kCancelled = "Cancelled.";
// A request this app could not write (the JSON writer's cause in between).
constexpr std::string_view kUnwritable = "Zevaved couldn’t send this request to its helper (";
constexpr std::string_view kUnwritableEnd = "), so nothing was changed.";
constexpr std::string_view kIncomplete =
    "This copy of Zevaved is incomplete: its helper is missing. Download Zevaved again from ";

struct HostRow {
  std::array<std::string_view, 3> codes;  // unused slots are empty
  std::string_view text;
};

// First matching row wins; codes compare exactly.
const std::array<HostRow, 23> kHostRows{{
    {{"sign_in_required", "account_required", "unauthenticated"},
     "Sign in again to reconnect. Your local files and pending changes are preserved."},
    {{"secure_storage"}, "Secure storage could not be updated. Unlock your computer and try again."},
    {{"already_signed_in"}, "This computer is already signed in. Sign out first to use another account."},
    {{"review_stale"},
     "Something changed since you reviewed this, so nothing was applied. Review it again to see the current "
     "files."},
    {{"name_taken"}, "That name is already used there. Choose a different name; nothing was changed."},
    {{"local_conflict", "base_mismatch"},
     "The files changed on this computer or in your account while you were working. Nothing was "
     "overwritten; review the latest version and try again."},
    {{"account_mismatch"},
     "This computer has preserved changes from an earlier sign-in. Review recovery before syncing."},
    // An interrupted library change, not a sign-in: its journal waits for
    // recovery, which Library Setup offers.
    {{"recovery_required"},
     "An earlier library change was interrupted. Finish recovery in Settings → Library Setup first. Nothing "
     "was changed."},
    {{"unsafe_filesystem"},
     "Zevaved can’t safely change files in this folder (it may be on a network, removable or cloud drive). "
     "Choose a folder on this computer’s internal disk."},
    {{"legacy_app_running"}, EngineError::legacyAppRunning},
    {{"busy"}, "Zevaved is finishing another change. Try again in a moment."},
    {{"paused"}, "Sync is paused. Resume it to continue."},
    {{"transport_unavailable", "unavailable", "offline"},
     "Zevaved can’t reach the service right now. Your changes are kept and will sync later."},
    {{"unsupported"},
     "Zevaved can’t do that on this computer (for example, in a folder on a network, removable or cloud "
     "drive). Nothing was changed."},
    {{"incompatible_state"},
     "This computer’s Zevaved data was written by a newer version. Update Zevaved to continue; nothing was "
     "changed."},
    {{"invalid_input", "invalid_request", "invalid_bundle"},
     "Zevaved couldn’t use those files or settings, so nothing was changed. Check the folder and try "
     "again."},
    {{"unknown_method"},
     "This helper doesn’t support that yet. Update Zevaved (or the `zevaved` command-line tool) and try "
     "again."},
    {{"cancelled"}, kCancelled},
    {{"forbidden"},
     "This computer doesn’t have permission for that. Sign in again with the needed permission; everything "
     "else keeps syncing."},
    {{"not_found", "membership_revoked"},
     "That’s no longer available to this account, or access changed. Refresh and try again; files on this "
     "computer stay."},
    {{"quota_exceeded"}, "Cloud storage is full or a limit was reached. Your local files and changes are kept."},
    {{"rate_limited"}, "Zevaved is being asked to do a lot right now. Try again in a few minutes."},
    {{"protocol_violation"},
     "A response from the service couldn’t be verified, so sync stopped safely. Your local files are kept."},
}};
constexpr std::string_view kAnyOther =
    "Something went wrong, so nothing was changed. Your skills on this computer are safe; try again.";

// The host refuses a sign-in it could not keep with "unsupported" and the
// credential store's own text, which names the cause and the way out (no
// Secret Service in this session: use a passphrase vault). That refusal is
// no volume's, so the code's sentence would blame the disk: the store's text
// is shown instead.
constexpr std::string_view kUnsupportedCode = "unsupported";
constexpr std::array<std::string_view, 2> kStoreRefusals{"no secure storage in this session: ",
                                                         "secure storage is unavailable: "};
constexpr std::string_view kStoreRefusedStart = "Zevaved can’t keep a sign-in on this computer: ";
constexpr std::string_view kStoreRefusedEnd = ". Nothing was changed.";

bool isStoreRefusal(std::string_view code, std::string_view message) {
  if (code != kUnsupportedCode) return false;
  for (std::string_view start : kStoreRefusals)
    if (message.starts_with(start) && message.size() > start.size()) return true;
  return false;
}

const JSONValue& nullData() {
  static const JSONValue null;
  return null;
}

}  // namespace

EngineError EngineError::withMessage(Kind kind, std::string message) {
  EngineError e(kind);
  e.message_ = std::move(message);
  return e;
}
EngineError EngineError::host(std::string code, std::string message, bool retryable,
                              std::optional<std::string> operationID, JSONValue data) {
  EngineError e(Kind::host);
  e.text_ = std::move(code);
  e.message_ = std::move(message);
  e.flag_ = retryable;
  e.operationID_ = std::move(operationID);
  e.data_ = std::move(data);
  return e;
}
EngineError EngineError::endpointUnavailable(std::string message) {
  return withMessage(Kind::endpointUnavailable, std::move(message));
}
EngineError EngineError::incompatibleHost(std::vector<std::int64_t> supported) {
  EngineError e(Kind::incompatibleHost);
  e.supported_ = std::move(supported);
  return e;
}
EngineError EngineError::wrongProfile(std::string profile) {
  return withMessage(Kind::wrongProfile, std::move(profile));
}
EngineError EngineError::connectionLost(std::string method, bool mayHaveApplied) {
  EngineError e(Kind::connectionLost);
  e.message_ = std::move(method);
  e.flag_ = mayHaveApplied;
  return e;
}
EngineError EngineError::protocolViolation(std::string message) {
  return withMessage(Kind::protocolViolation, std::move(message));
}
EngineError EngineError::posix(std::string operation, std::int32_t errnoValue) {
  EngineError e(Kind::posix);
  e.message_ = std::move(operation);
  e.number_ = errnoValue;
  return e;
}
EngineError EngineError::hostMismatch(HostMismatch mismatch) {
  EngineError e(Kind::hostMismatch);
  e.mismatch_ = std::move(mismatch);
  return e;
}
EngineError EngineError::foreignEndpoint(std::string cause, std::string wayOut) {
  EngineError e(Kind::foreignEndpoint);
  e.message_ = std::move(cause);
  e.text_ = std::move(wayOut);
  return e;
}
EngineError EngineError::foreignPeer(std::string connection, std::uint32_t uid, std::int32_t process) {
  EngineError e(Kind::foreignEndpoint);
  e.flag_ = true;
  e.message_ = std::move(connection) + std::string(kForeignPeer) + std::to_string(uid) +
               (process > 0 ? ", process " + std::to_string(process) : std::string()) + ")";
  e.text_ = std::string(kForeignPeerWayOut);
  return e;
}
EngineError EngineError::unwritableRequest(std::string cause) {
  return withMessage(Kind::unwritableRequest, std::move(cause));
}
EngineError EngineError::hostStartFailed(std::int32_t exitCode, std::string detail) {
  EngineError e(Kind::hostStartFailed);
  e.number_ = exitCode;
  e.message_ = std::move(detail);
  return e;
}

std::string EngineError::code() const {
  switch (kind_) {
    case Kind::host: return text_;
    case Kind::endpointUnavailable:
    case Kind::posix:
    case Kind::hostStartFailed: return "host_unavailable";
    case Kind::incompatibleHost: return "incompatible_protocol";
    case Kind::wrongProfile: return "wrong_profile";
    case Kind::connectionLost:
    case Kind::connectionClosed: return "connection_lost";
    case Kind::protocolViolation: return "protocol_violation";
    case Kind::hostMismatch: return "host_mismatch";
    case Kind::foreignEndpoint: return "foreign_endpoint";
    case Kind::timedOut: return "timed_out";
    case Kind::cancelled: return "cancelled";
    case Kind::frameTooLarge: return "frame_too_large";
    case Kind::unwritableRequest: return "unwritable_request";
    case Kind::bundledHostMissing: return "bundled_host_missing";
  }
  return "internal";
}

bool EngineError::retryable() const {
  switch (kind_) {
    case Kind::host: return flag_;
    case Kind::endpointUnavailable:
    case Kind::posix:
    case Kind::connectionClosed:
    case Kind::timedOut: return true;
    case Kind::connectionLost: return !flag_;
    default: return false;
  }
}

const JSONValue& EngineError::data() const { return kind_ == Kind::host ? data_ : nullData(); }

bool EngineError::requiresSignIn() const {
  const std::string c = code();
  return c == "sign_in_required" || c == "account_required" || c == "unauthenticated";
}

bool EngineError::diskFull() const {
  return kind_ == Kind::host && data_["reason"].string() == std::optional<std::string>("disk_full");
}

std::string EngineError::userMessage() const {
  switch (kind_) {
    case Kind::host:
      if (diskFull()) return std::string(diskFullText);
      if (data_["reason"].string() == std::optional<std::string>("folder_held")) return std::string(folderHeldText);
      return hostMessage(text_, message_);
    case Kind::endpointUnavailable:
    case Kind::posix:
    case Kind::connectionClosed: return std::string(kNotResponding);
    case Kind::incompatibleHost: return std::string(kIncompatible);
    case Kind::wrongProfile: return std::string(kWrongProfile);
    case Kind::connectionLost: return std::string(flag_ ? kMayHaveFinished : kNothingChanged);
    case Kind::protocolViolation:
    case Kind::frameTooLarge: return std::string(kUnverified);
    case Kind::hostMismatch:
      switch (mismatch_.kind) {
        case HostMismatch::Kind::libraryHome: return std::string(kOtherLibrary);
        case HostMismatch::Kind::olderHelper: return std::string(kOlderHelper);
        case HostMismatch::Kind::heldElsewhere: return std::string(kHeldElsewhere);
      }
      return std::string(kOlderHelper);
    case Kind::hostStartFailed:
      // Exit status 7: the host refused state written by a newer version.
      if (number_ == 7) return hostMessage("incompatible_state");
      if (!message_.empty())
        return std::string(kCouldNotStartBecause) + message_ + (message_.ends_with('.') ? "" : ".");
      return std::string(kCouldNotStart) + std::string(kDownloadSite) + ".";
    case Kind::foreignEndpoint:
      if (message_.empty()) return std::string(kForeignEndpoint);
      return std::string(kForeignConnection) + (flag_ ? "" : std::string(kForeignFolder)) + message_ +
             std::string(kForeignWayOut) + text_ + std::string(kForeignEnd);
    case Kind::timedOut: return std::string(kTimedOut);
    case Kind::cancelled: return std::string(kCancelled);
    case Kind::unwritableRequest: return std::string(kUnwritable) + message_ + std::string(kUnwritableEnd);
    case Kind::bundledHostMissing: return std::string(kIncomplete) + std::string(kDownloadSite) + ".";
  }
  return std::string(kAnyOther);
}

std::string EngineError::hostMessage(std::string_view code, std::string_view message) {
  if (isStoreRefusal(code, message))
    return std::string(kStoreRefusedStart) + std::string(message) + std::string(kStoreRefusedEnd);
  for (const auto& row : kHostRows)
    for (std::string_view c : row.codes)
      if (!c.empty() && c == code) return std::string(row.text);
  return std::string(kAnyOther);
}

}  // namespace ruroz
