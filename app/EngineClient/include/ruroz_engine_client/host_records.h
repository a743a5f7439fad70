#pragma once
// Typed records of the host's replies: the status snapshot, the account and
// sign-in state, and reviews. Read strictly (json_record.h) unless a record
// says otherwise; a reply that does not read is
// protocolViolation "the host's answer to <method> has an unexpected shape".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"

namespace ruroz {

struct HostAccountStatus {
  struct Identity {
    std::string accountId;
    std::string displayName;
    std::optional<std::string> status;
    static RecordResult<Identity> read(const JSONValue& value);
    bool operator==(const Identity&) const = default;
  };
  bool signedIn = false;
  std::optional<Identity> account;
  std::optional<std::string> deviceId;
  std::vector<std::string> scopes;
  bool signInRequired = false;
  bool cleanupUnconfirmed = false;
  std::optional<std::string> vault;
  std::optional<bool> vaultInitialized;
  std::optional<bool> vaultEmpty;
  std::optional<std::string> vaultError;

  // The sign-in grants publishing ("skills:publish", exact).
  bool canPublish() const;
  static RecordResult<HostAccountStatus> read(const JSONValue& value);
  bool operator==(const HostAccountStatus&) const = default;
};

struct HostAuthStatus {
  HostAccountStatus account;
  bool deviceRecoveryRequired = false;
  std::string issuer;
  std::string clientId;
  static RecordResult<HostAuthStatus> read(const JSONValue& value);
  bool operator==(const HostAuthStatus&) const = default;
};

struct HostLoginAttempt {
  std::string attemptId;
  std::string mode;
  std::optional<std::string> authorizationUrl;
  std::optional<std::string> verificationUri;
  std::optional<std::string> verificationUriComplete;
  std::optional<std::string> userCode;
  std::optional<std::string> expiresAt;  // as the service gave it, never parsed
  static RecordResult<HostLoginAttempt> read(const JSONValue& value);
  bool operator==(const HostLoginAttempt&) const = default;
};

struct HostLoginState {
  enum class Kind { pending, complete, failed };
  Kind kind = Kind::pending;
  HostAccountStatus::Identity account;  // complete
  std::string deviceID;                 // complete
  bool deviceRecoveryRequired = false;  // complete
  std::string code;                     // failed
  std::string message;                  // failed

  // `method` names the call in the error of a complete state whose account
  // does not read.
  static EngineResult<HostLoginState> read(const JSONValue& value, std::string_view method);
  bool operator==(const HostLoginState&) const = default;
};

struct HostStatus {
  struct Host {
    std::int64_t pid = 0;
    std::string version;
    std::string profile;
    std::optional<std::string> issuer;
    std::optional<std::string> state;
    bool operator==(const Host&) const = default;
  };
  struct Local {
    std::optional<std::string> localId;
    std::string root;
    std::string name;
    // root joined with name by a single separator.
    std::string path() const;
    bool operator==(const Local&) const = default;
  };
  struct Skill {
    std::string skillId;
    std::string status;
    std::optional<bool> enabled;
    std::optional<Local> local;
    std::optional<std::string> installedRevisionId;
    std::optional<std::string> desiredRevisionId;
    std::optional<std::string> failureCode;
    std::optional<std::int64_t> version;
    bool operator==(const Skill&) const = default;
  };
  struct CloudSkill {
    std::string skillId;
    std::string displayName;
    std::string state;
    std::int64_t version = 0;
    std::string currentRevisionId;
    std::optional<std::string> restoreUntil;
    bool operator==(const CloudSkill&) const = default;
  };
  struct Operation {
    std::string operationId;
    std::optional<std::string> skillId;
    std::string kind;
    std::int64_t step = 0;
    std::int64_t steps = 0;
    bool uncertain = false;
    std::optional<std::string> blocked;
    std::optional<std::string> bundleHash;
    bool operator==(const Operation&) const = default;
  };
  struct Sync {
    bool paused = false;
    std::optional<std::string> failureCode;
    std::optional<std::int64_t> lastCompletedAt;  // ms since 1970
    std::optional<std::int64_t> nextAttemptAt;    // ms since 1970
    std::vector<Skill> skills;
    std::vector<CloudSkill> cloud;
    std::vector<Operation> pending;
    std::vector<Operation> retained;
    // Seconds since 1970, fraction kept.
    std::optional<double> lastCompleted() const;
    bool operator==(const Sync&) const = default;
  };

  Host host;
  HostAccountStatus account;
  bool deviceRecoveryRequired = false;
  bool running = false;
  std::uint64_t eventCursor = 0;
  Sync sync;
  std::optional<bool> offline;

  static RecordResult<HostStatus> read(const JSONValue& value);
  bool operator==(const HostStatus&) const = default;
};

struct HostReview {
  struct File {
    std::string path;
    std::int64_t size = 0;
    bool executable = false;
    std::string sha256;
    static RecordResult<File> read(const JSONValue& value);
    bool operator==(const File&) const = default;
  };
  std::string kind;
  std::string token;
  std::int64_t expiresAt = 0;  // seconds since 1970
  std::vector<File> files;     // empty when the list is missing or does not read
  std::optional<std::string> bundleHash;
  JSONValue raw;

  std::int64_t totalBytes() const;
  // The text elements of raw's `ignored` list: paths left out of the bundle.
  std::vector<std::string> notSynced() const;

  // protocolViolation "the host's review is incomplete" without a usable
  // kind, reviewToken or expiresAt.
  static EngineResult<HostReview> read(const JSONValue& value);
  bool operator==(const HostReview&) const = default;
};

// Reading the cancel reply: a state only when the attempt had already ended.
EngineResult<std::optional<HostLoginState>> readCancelReply(const JSONValue& result);
// Reading the sign-out reply: whether the service confirmed the revocation.
bool readSignOutReply(const JSONValue& result);

}  // namespace ruroz
