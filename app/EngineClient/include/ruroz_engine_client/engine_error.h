#pragma once
// The one error type of the host client: every failure met while finding,
// starting or talking to the host, and every error reply of the host. Each
// value has a stable code, a retry flag and one user text; diagnostic payloads
// never reach the user text (the credential store's refusal of a sign-in, and
// the cause a helper that could not start gave, are no diagnostics: they are
// the cause and the way out).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_value.h"

namespace ruroz {

// Why a running host is not the app's own.
struct HostMismatch {
  // heldElsewhere: a zevaved holds the profile but listens where the app
  // does not look (started with another runtime folder, as over SSH).
  enum class Kind { libraryHome, olderHelper, heldElsewhere };
  Kind kind = Kind::olderHelper;
  std::string expected;  // libraryHome only
  std::string actual;    // libraryHome only

  static HostMismatch libraryHome(std::string expected, std::string actual) {
    return {Kind::libraryHome, std::move(expected), std::move(actual)};
  }
  static HostMismatch olderHelper() { return {}; }
  static HostMismatch heldElsewhere() { return {Kind::heldElsewhere, {}, {}}; }
  bool operator==(const HostMismatch&) const = default;
};

class EngineError {
 public:
  enum class Kind {
    host,
    endpointUnavailable,
    incompatibleHost,
    wrongProfile,
    connectionLost,
    protocolViolation,
    posix,
    hostMismatch,
    hostStartFailed,
    foreignEndpoint,
    connectionClosed,
    timedOut,
    cancelled,
    frameTooLarge,
    unwritableRequest,
    bundledHostMissing,
  };

  static EngineError host(std::string code, std::string message, bool retryable,
                          std::optional<std::string> operationID = std::nullopt, JSONValue data = {});
  static EngineError endpointUnavailable(std::string message);
  static EngineError incompatibleHost(std::vector<std::int64_t> supported);
  static EngineError wrongProfile(std::string profile);
  static EngineError connectionLost(std::string method, bool mayHaveApplied);
  static EngineError protocolViolation(std::string message);
  static EngineError posix(std::string operation, std::int32_t errnoValue);
  static EngineError hostMismatch(HostMismatch mismatch);
  // `detail`: the cause the host gave (its last log line without its
  // program name and error kind), or the app's own when no host could be
  // started (exit code 0); empty when none is known.
  static EngineError hostStartFailed(std::int32_t exitCode, std::string detail);
  // A connection not private to this user (no cause known), or a runtime
  // folder that is not private to this user: `cause`, the folder and why
  // ("/tmp/zevaved-0 belongs to another account (uid 65534)"), and `wayOut`,
  // what the user can do, both from the one check the host makes too.
  static EngineError foreignEndpoint(std::string cause = {}, std::string wayOut = {});
  // A program of another account answers on this user's connection
  // `connection` (shown as the path): its user id and, when known (not 0),
  // its process, with the way on. Nothing of this user's was sent to it.
  static EngineError foreignPeer(std::string connection, std::uint32_t uid, std::int32_t process);
  static EngineError connectionClosed() { return EngineError(Kind::connectionClosed); }
  static EngineError timedOut() { return EngineError(Kind::timedOut); }
  static EngineError cancelled() { return EngineError(Kind::cancelled); }
  static EngineError frameTooLarge() { return EngineError(Kind::frameTooLarge); }
  // A request the JSON writer refused (a number that is not finite), with
  // the writer's cause: nothing was sent, and no connection would take it.
  static EngineError unwritableRequest(std::string cause);
  static EngineError bundledHostMissing() { return EngineError(Kind::bundledHostMissing); }

  Kind kind() const { return kind_; }
  std::string code() const;
  bool retryable() const;
  // The host error's data; null for every other case.
  const JSONValue& data() const;
  bool requiresSignIn() const;
  // The host could not write because the disk or the user's quota is full
  // (its reason "disk_full"): no retry helps until space is freed.
  bool diskFull() const;
  // The connection closed after a change was sent and before its answer
  // came: the host may have made it, wholly or in part (a change of many
  // steps runs as one journal, which recovery undoes). Every flow shows the
  // client's own text for it (userMessage), never its "nothing was changed".
  bool changeMayHaveFinished() const { return kind_ == Kind::connectionLost && flag_; }
  std::string userMessage() const;
  std::string errorDescription() const { return userMessage(); }

  // Payloads; each is meaningful only for the cases named.
  const std::string& hostCode() const { return text_; }           // host, foreignEndpoint (way out)
  const std::string& message() const { return message_; }         // host, endpointUnavailable,
                                                                  // wrongProfile, protocolViolation,
                                                                  // connectionLost (method), posix
                                                                  // (operation), hostStartFailed (detail),
                                                                  // unwritableRequest (the writer's cause),
                                                                  // foreignEndpoint (the folder's or the
                                                                  // peer's cause)
  bool hostRetryable() const { return flag_; }                    // host
  bool mayHaveApplied() const { return flag_; }                   // connectionLost
  const std::optional<std::string>& operationID() const { return operationID_; }  // host
  const std::vector<std::int64_t>& supported() const { return supported_; }     // incompatibleHost
  std::int32_t number() const { return number_; }                 // posix errno, hostStartFailed exit
  const HostMismatch& mismatch() const { return mismatch_; }      // hostMismatch

  // The user text for a host error code, by exact code. The message is not
  // shown, except the credential store's refusal of a sign-in, whose text is
  // written for people and says what to do.
  static std::string hostMessage(std::string_view code, std::string_view message = {});
  static constexpr std::string_view diskFullText =
      "The disk is full (or your disk quota is used up), so nothing was changed. Your skills on this computer are "
      "safe; free some space, then try again.";
  // A busy refusal whose reason is "folder_held": a program other than
  // Zevaved holds the skill's folder, which no wait of Zevaved's ends.
  static constexpr std::string_view folderHeldText =
      "Another program is using this skill\u2019s folder, so nothing was changed. Try again once it\u2019s done.";
  static constexpr std::string_view legacyAppRunning =
      "An older version of the Zevaved app is using this library. Quit it, then try again.";

  bool operator==(const EngineError&) const = default;

 private:
  explicit EngineError(Kind k) : kind_(k) {}
  // A case whose one payload is its message.
  static EngineError withMessage(Kind kind, std::string message);

  Kind kind_;
  std::string text_;
  std::string message_;
  bool flag_ = false;
  std::optional<std::string> operationID_;
  JSONValue data_;
  std::vector<std::int64_t> supported_;
  std::int32_t number_ = 0;
  HostMismatch mismatch_;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

}  // namespace ruroz
