// Reading the host's status, account, sign-in and review replies, and the
// typed calls that fetch them.
#include "ruroz_engine_client/host_records.h"

#include <algorithm>

#include "ruroz_engine_client/engine_client.h"

namespace ruroz {

namespace {

constexpr std::string_view kUnknownSignInState = "unknown sign-in state";
constexpr std::string_view kReviewIncomplete = "the host's review is incomplete";
constexpr double kMaxWaitSeconds = 60;

RecordResult<HostStatus::Host> readHost(const JSONValue& v) {
  RecordReader r(v);
  HostStatus::Host h;
  h.pid = r.integer("pid");
  h.version = r.text("version");
  h.profile = r.text("profile");
  h.issuer = r.optionalText("issuer");
  h.state = r.optionalText("state");
  return r.finish(std::move(h));
}

RecordResult<HostStatus::Local> readLocal(const JSONValue& v) {
  RecordReader r(v);
  HostStatus::Local l;
  l.localId = r.optionalText("localId");
  l.root = r.text("root");
  l.name = r.text("name");
  return r.finish(std::move(l));
}

RecordResult<HostStatus::Skill> readSkill(const JSONValue& v) {
  RecordReader r(v);
  HostStatus::Skill s;
  s.skillId = r.text("skillId");
  s.status = r.text("status");
  s.enabled = r.optionalBoolean("enabled");
  s.local = r.optionalRecord<HostStatus::Local>("local", readLocal);
  s.installedRevisionId = r.optionalText("installedRevisionId");
  s.desiredRevisionId = r.optionalText("desiredRevisionId");
  s.failureCode = r.optionalText("failureCode");
  s.version = r.optionalInteger("version");
  return r.finish(std::move(s));
}

RecordResult<HostStatus::CloudSkill> readCloudSkill(const JSONValue& v) {
  RecordReader r(v);
  HostStatus::CloudSkill c;
  c.skillId = r.text("skillId");
  c.displayName = r.text("displayName");
  c.state = r.text("state");
  c.version = r.integer("version");
  c.currentRevisionId = r.text("currentRevisionId");
  c.restoreUntil = r.optionalText("restoreUntil");
  return r.finish(std::move(c));
}

RecordResult<HostStatus::Operation> readOperation(const JSONValue& v) {
  RecordReader r(v);
  HostStatus::Operation o;
  o.operationId = r.text("operationId");
  o.skillId = r.optionalText("skillId");
  o.kind = r.text("kind");
  o.step = r.integer("step");
  o.steps = r.integer("steps");
  o.uncertain = r.boolean("uncertain");
  o.blocked = r.optionalText("blocked");
  o.bundleHash = r.optionalText("bundleHash");
  return r.finish(std::move(o));
}

RecordResult<HostStatus::Sync> readSync(const JSONValue& v) {
  RecordReader r(v);
  HostStatus::Sync s;
  s.paused = r.boolean("paused");
  s.failureCode = r.optionalText("failureCode");
  s.lastCompletedAt = r.optionalInteger("lastCompletedAt");
  s.nextAttemptAt = r.optionalInteger("nextAttemptAt");
  s.skills = r.list<HostStatus::Skill>("skills", readSkill);
  s.cloud = r.list<HostStatus::CloudSkill>("cloud", readCloudSkill);
  s.pending = r.list<HostStatus::Operation>("pending", readOperation);
  s.retained = r.list<HostStatus::Operation>("retained", readOperation);
  return r.finish(std::move(s));
}

}  // namespace

RecordResult<HostAccountStatus::Identity> HostAccountStatus::Identity::read(const JSONValue& v) {
  RecordReader r(v);
  Identity i;
  i.accountId = r.text("accountId");
  i.displayName = r.text("displayName");
  i.status = r.optionalText("status");
  return r.finish(std::move(i));
}

bool HostAccountStatus::canPublish() const {
  return std::find(scopes.begin(), scopes.end(), "skills:publish") != scopes.end();
}

RecordResult<HostAccountStatus> HostAccountStatus::read(const JSONValue& v) {
  RecordReader r(v);
  HostAccountStatus a;
  a.signedIn = r.boolean("signedIn");
  a.account = r.optionalRecord<Identity>("account", Identity::read);
  a.deviceId = r.optionalText("deviceId");
  a.scopes = r.textList("scopes");
  a.signInRequired = r.boolean("signInRequired");
  a.cleanupUnconfirmed = r.boolean("cleanupUnconfirmed");
  a.vault = r.optionalText("vault");
  a.vaultInitialized = r.optionalBoolean("vaultInitialized");
  a.vaultEmpty = r.optionalBoolean("vaultEmpty");
  a.vaultError = r.optionalText("vaultError");
  return r.finish(std::move(a));
}

RecordResult<HostAuthStatus> HostAuthStatus::read(const JSONValue& v) {
  RecordReader r(v);
  HostAuthStatus s;
  s.account = r.record<HostAccountStatus>("account", HostAccountStatus::read);
  s.deviceRecoveryRequired = r.boolean("deviceRecoveryRequired");
  s.issuer = r.text("issuer");
  s.clientId = r.text("clientId");
  return r.finish(std::move(s));
}

RecordResult<HostLoginAttempt> HostLoginAttempt::read(const JSONValue& v) {
  RecordReader r(v);
  HostLoginAttempt a;
  a.attemptId = r.text("attemptId");
  a.mode = r.text("mode");
  a.authorizationUrl = r.optionalText("authorizationUrl");
  a.verificationUri = r.optionalText("verificationUri");
  a.verificationUriComplete = r.optionalText("verificationUriComplete");
  a.userCode = r.optionalText("userCode");
  a.expiresAt = r.optionalText("expiresAt");
  return r.finish(std::move(a));
}

EngineResult<HostLoginState> HostLoginState::read(const JSONValue& v, std::string_view method) {
  auto state = v["state"].string();
  if (!v.asObject() || !state) return std::unexpected(EngineError::protocolViolation(std::string(kUnknownSignInState)));
  HostLoginState s;
  if (*state == "pending") return s;
  if (*state == "complete") {
    auto account = v["account"].isNull() ? RecordResult<HostAccountStatus::Identity>(std::unexpected(RecordError{}))
                                         : HostAccountStatus::Identity::read(v["account"]);
    if (!account) return std::unexpected(EngineClient::unexpectedShape(method));
    s.kind = Kind::complete;
    s.account = std::move(*account);
    // The host writes the device under "device_id"; "deviceId" is read first.
    s.deviceID = v["deviceId"].string().value_or(v["device_id"].string().value_or(""));
    s.deviceRecoveryRequired = v["deviceRecoveryRequired"].boolean().value_or(false);
    return s;
  }
  if (*state == "failed") {
    s.kind = Kind::failed;
    s.code = v["code"].string().value_or("failed");
    s.message = v["message"].string().value_or("");
    return s;
  }
  return std::unexpected(EngineError::protocolViolation(std::string(kUnknownSignInState)));
}

std::string HostStatus::Local::path() const {
  if (!root.empty() && root.back() == '/') return root + name;
  return root + "/" + name;
}

std::optional<double> HostStatus::Sync::lastCompleted() const {
  if (!lastCompletedAt) return std::nullopt;
  return static_cast<double>(*lastCompletedAt) / 1000.0;
}

RecordResult<HostStatus> HostStatus::read(const JSONValue& v) {
  RecordReader r(v);
  HostStatus s;
  s.host = r.record<Host>("host", readHost);
  s.account = r.record<HostAccountStatus>("account", HostAccountStatus::read);
  s.deviceRecoveryRequired = r.boolean("deviceRecoveryRequired");
  s.running = r.boolean("running");
  s.eventCursor = r.unsignedInteger("eventCursor");
  s.sync = r.record<Sync>("sync", readSync);
  s.offline = r.optionalBoolean("offline");
  return r.finish(std::move(s));
}

RecordResult<HostReview::File> HostReview::File::read(const JSONValue& v) {
  RecordReader r(v);
  File f;
  f.path = r.text("path");
  f.size = r.integer("size");
  f.executable = r.boolean("executable");
  f.sha256 = r.text("sha256");
  return r.finish(std::move(f));
}

std::int64_t HostReview::totalBytes() const {
  std::int64_t total = 0;
  for (const auto& f : files) total += f.size;
  return total;
}

std::vector<std::string> HostReview::notSynced() const {
  std::vector<std::string> out;
  if (const auto* list = raw["ignored"].asArray())
    for (const auto& e : *list)
      if (auto s = e.string()) out.push_back(std::move(*s));
  return out;
}

EngineResult<HostReview> HostReview::read(const JSONValue& v) {
  auto kind = v["kind"].string();
  auto token = v["reviewToken"].string();
  auto expires = v["expiresAt"].integer();
  if (!v.asObject() || !kind || !token || !expires)
    return std::unexpected(EngineError::protocolViolation(std::string(kReviewIncomplete)));
  HostReview review;
  review.kind = std::move(*kind);
  review.token = std::move(*token);
  review.expiresAt = *expires;
  // A broken file list does not fail the review: it reads as empty.
  if (const auto* list = v["files"].asArray()) {
    for (const auto& e : *list) {
      auto f = File::read(e);
      if (!f) {
        review.files.clear();
        break;
      }
      review.files.push_back(std::move(*f));
    }
  }
  review.bundleHash = v["bundleHash"].string();
  review.raw = v;
  return review;
}

EngineResult<std::optional<HostLoginState>> readCancelReply(const JSONValue& result) {
  const auto* object = result.asObject();
  if (!object || object->empty()) return std::optional<HostLoginState>();
  if (result["cancelled"].boolean() == true) return std::optional<HostLoginState>();
  if (!result["result"].isNull()) {
    auto state = HostLoginState::read(result["result"], "auth.login.cancel");
    if (!state) return std::unexpected(state.error());
    return std::optional<HostLoginState>(std::move(*state));
  }
  return std::optional<HostLoginState>();
}

bool readSignOutReply(const JSONValue& result) { return result["serverRevocationConfirmed"].boolean() == true; }

// The typed calls of the engine client.

EngineResult<HostStatus> EngineClient::status(std::stop_token stop) {
  static const std::vector<std::string_view> lists[] = {{"sync", "cloud"}, {"sync", "skills"}};
  auto whole = callEveryPage("status.snapshot", JSONValue::object(), lists, stop);
  if (!whole) return std::unexpected(whole.error());
  auto status = HostStatus::read(*whole);
  if (!status) return std::unexpected(unexpectedShape("status.snapshot"));
  return std::move(*status);
}

EngineResult<HostAuthStatus> EngineClient::authStatus(std::stop_token stop) {
  return call<HostAuthStatus>("auth.status", JSONValue::object(), HostAuthStatus::read, stop);
}

EngineResult<HostLoginAttempt> EngineClient::beginSignIn(std::string_view deviceName, std::string_view grant,
                                                         std::stop_token stop) {
  JSONValue params = JSONValue::object({{"mode", "browser"}, {"deviceName", deviceName}});
  if (grant != "standard") params = JSONValue::object({{"mode", "browser"}, {"deviceName", deviceName}, {"grant", grant}});
  return call<HostLoginAttempt>("auth.login.begin", params, HostLoginAttempt::read, stop);
}

EngineResult<HostLoginState> EngineClient::waitForSignIn(std::string_view attemptId, double seconds,
                                                         std::stop_token stop) {
  auto result = call("auth.login.wait",
                     JSONValue::object({{"attemptId", attemptId}, {"timeoutSeconds", std::min(seconds, kMaxWaitSeconds)}}),
                     stop);
  if (!result) return std::unexpected(result.error());
  return HostLoginState::read(*result, "auth.login.wait");
}

EngineResult<std::optional<HostLoginState>> EngineClient::cancelSignIn(std::string_view attemptId,
                                                                       std::stop_token stop) {
  auto result = call("auth.login.cancel", JSONValue::object({{"attemptId", attemptId}}), stop);
  if (!result) return std::unexpected(result.error());
  return readCancelReply(*result);
}

EngineResult<bool> EngineClient::signOut(std::stop_token stop) {
  auto result = call("auth.logout", JSONValue::object(), stop);
  if (!result) return std::unexpected(result.error());
  return readSignOutReply(*result);
}

EngineResult<HostReview> EngineClient::review(std::string_view method, const JSONValue& params,
                                              std::stop_token stop) {
  auto result = call(method, params, stop);
  if (!result) return std::unexpected(result.error());
  return HostReview::read(*result);
}

EngineResult<JSONValue> EngineClient::apply(const HostReview& review, std::stop_token stop) {
  return call("operation.apply", JSONValue::object({{"reviewToken", review.token}}), stop);
}

}  // namespace ruroz
