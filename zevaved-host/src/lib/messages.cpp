// Messages of the host protocol and the client handshake.
#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/protocol.h"

namespace zevaved_host {

namespace json = zevaved_contracts::json;

namespace protocol {

namespace {

constexpr std::array<std::string_view, 11> kCapabilities = {
    "status", "auth",   "auth.device_code", "auth.browser", "sync",         "review",
    "library", "service.stop", "events", "scheduler", "pause.durable",
};

constexpr std::array<std::string_view, 117> kMethods = {
    "events.subscribe",
    "status.snapshot",
    "service.availability", "service.stop",
    "scheduler.set",
    "auth.status", "auth.login.begin", "auth.login.wait", "auth.login.cancel", "auth.upgrade.begin",
    "auth.logout",
    "vault.select", "vault.reset", "vault.unlock",
    "roots.add", "roots.list",
    "library.scan", "library.adopt", "library.list", "library.read", "library.readFile", "library.save",
    "library.saveFile", "library.revisions", "library.revision.read", "library.create", "library.duplicate",
    "library.rename", "library.remove", "library.removed", "library.restore", "library.agents.set",
    "library.projects", "library.projects.add", "library.projects.forget", "library.move",
    "library.setupHealth", "library.discovery",
    "review.setupRepair", "review.importFolder", "review.importGitHub", "review.update",
    "review.sharedSkillLink", "review.edit", "review.groupPlacement", "review.groupPersonalCopy",
    "review.hostedImport", "review.enroll", "review.install", "review.recoveryCopy", "review.deviceRecovery",
    "review.read",
    "agents.executables", "agents.executable.set",
    "plugins.list", "plugins.action", "plugins.preview", "plugins.updates",
    "marketplaces.list", "marketplaces.action",
    "updates.check", "updates.status",
    "github.token.status", "github.token.set", "github.token.clear",
    "sync.removeLocal", "sync.once", "sync.pause", "sync.resume", "sync.history", "sync.conflicts",
    "sync.resolve", "sync.restore", "sync.rename", "sync.delete", "sync.discard", "sync.stop",
    "sync.approveBinding", "sync.reconcile", "sync.retain", "sync.revision.read",
    "recovery.list", "recovery.run", "recovery.keepCurrent",
    "groups.memberships", "groups.directory", "groups.group", "groups.subscriptions", "groups.status",
    "groups.agents.set", "groups.review", "groups.subscribe", "groups.unsubscribe", "groups.stopLocally",
    "groups.attribution",
    "shares.list", "shares.create", "shares.withdraw",
    "hosted.source", "hosted.draft.get", "hosted.draft.save", "hosted.review", "hosted.publish",
    "hosted.withdraw", "hosted.operations", "hosted.resolve", "hosted.retry", "hosted.settle", "hosted.mine",
    "hosted.address", "hosted.visibility", "hosted.makePrivate",
    "public.discover", "public.current", "public.inspect", "public.inspect.read",
    "operation.apply",
};

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : members) out.add(std::string(key), value);
  return out;
}

bool is_protocol_one(const json::Value* v) {
  return v && v->is_number() && v->as_number().kind == json::Number::Kind::Unsigned &&
         v->as_number().as_u64() == VERSION;
}

}  // namespace

std::span<const std::string_view> capabilities() { return kCapabilities; }
std::span<const std::string_view> method_names() { return kMethods; }

bool is_method_name(std::string_view name) {
  return std::find(kMethods.begin(), kMethods.end(), name) != kMethods.end();
}

json::Value hello(std::string_view client, std::optional<std::string_view> profile,
                  std::optional<std::string_view> client_version) {
  json::Value inner = object({{"client", client}});
  if (client_version) inner.add("clientVersion", *client_version);
  if (profile) inner.add("profile", *profile);
  inner.add("protocol", VERSION);
  return object({{"hello", std::move(inner)}});
}

json::Value incompatible_protocol_refusal() {
  json::Value supported = json::Value::array();
  supported.push(VERSION);
  return object({{"error", object({{"code", INCOMPATIBLE_PROTOCOL}, {"supported", std::move(supported)}})}});
}

json::Value wrong_profile_refusal(std::string_view host_profile) {
  return object({{"error", object({{"code", WRONG_PROFILE}, {"profile", host_profile}})}});
}

std::optional<json::Value> refusal_for_hello(const json::Value& first, std::string_view host_profile) {
  const json::Value* h = first.find("hello");
  const json::Value* version = (h && h->is_object()) ? h->find("protocol") : nullptr;
  if (!is_protocol_one(version)) return incompatible_protocol_refusal();
  if (const json::Value* p = h->find("profile"); p && p->is_string() && p->as_string() != host_profile)
    return wrong_profile_refusal(host_profile);
  return std::nullopt;
}

json::Value welcome(const Welcome& w) {
  json::Value caps = json::Value::array();
  for (auto c : kCapabilities) caps.push(c);
  json::Value inner = object({
      {"appBuild", w.app_build ? json::Value(*w.app_build) : json::Value()},
      {"capabilities", std::move(caps)},
      {"eventCursor", w.event_cursor},
      {"hostPid", w.host_pid},
      {"hostVersion", HOST_VERSION},
      {"libraryHome", w.library_home},
      {"profile", w.profile},
      {"protocol", VERSION},
      {"session", w.session},
      {"temporary", w.temporary},
  });
  return object({{"welcome", std::move(inner)}});
}

WelcomeFrames::WelcomeFrames(const Welcome& w) {
  Welcome at_zero = w;
  at_zero.event_cursor = 0;
  std::string body = json::write_canonical(welcome(at_zero));
  // Unique in the text: within a string every quote is escaped.
  constexpr std::string_view cursor = "\"eventCursor\":0";
  const std::size_t at = body.find(cursor) + cursor.size() - 1;
  after_ = body.substr(at + 1);
  body.resize(at);
  before_ = std::move(body);
}

std::expected<std::string, std::size_t> WelcomeFrames::frame(std::uint64_t event_cursor) const {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, event_cursor).ptr;
  const std::size_t length = before_.size() + static_cast<std::size_t>(end - digits) + after_.size();
  if (length > MAX_FRAME_BYTES) return std::unexpected(length);
  std::string frame;
  frame.reserve(4 + length);
  frame.push_back(static_cast<char>((length >> 24) & 0xFF));
  frame.push_back(static_cast<char>((length >> 16) & 0xFF));
  frame.push_back(static_cast<char>((length >> 8) & 0xFF));
  frame.push_back(static_cast<char>(length & 0xFF));
  frame.append(before_).append(digits, end).append(after_);
  return frame;
}

std::expected<Request, json::Error> Request::from_frame(json::Value frame) {
  Request out{json::Value(), std::string(), json::Value::object()};
  if (!frame.is_object()) return out;
  bool seen_id = false, seen_method = false, seen_params = false;
  const auto first = [](bool& seen) { return !std::exchange(seen, true); };
  for (auto& m : frame.as_object()) {
    if (m.key == "id") {
      if (!first(seen_id)) return std::unexpected(json::duplicate_field(m.key));
      out.id = std::move(m.value);
    } else if (m.key == "method") {
      if (!first(seen_method)) return std::unexpected(json::duplicate_field(m.key));
      out.method = m.value.is_string() ? m.value.as_string() : std::string();
    } else if (m.key == "params") {
      if (!first(seen_params)) return std::unexpected(json::duplicate_field(m.key));
      out.params = std::move(m.value);
    }
  }
  return out;
}

// The envelopes move their payloads in: an initializer list would copy them.
json::Value request(json::Value id, std::string_view method, json::Value params) {
  json::Value out = json::Value::object();
  out.add("id", std::move(id)).add("method", method).add("params", std::move(params));
  return out;
}

json::Value reply_result(json::Value id, json::Value result) {
  json::Value out = json::Value::object();
  out.add("id", std::move(id)).add("result", std::move(result));
  return out;
}

json::Value reply_error(json::Value id, json::Value error) {
  json::Value out = json::Value::object();
  out.add("error", std::move(error)).add("id", std::move(id));
  return out;
}

json::Value bad_frame(std::string_view message) {
  return object({{"error", object({{"code", BAD_FRAME}, {"message", message}})}});
}

json::Value subscribed(std::uint64_t cursor, bool resync, std::string_view session) {
  return object({{"cursor", cursor}, {"resync", resync}, {"session", session}});
}

json::Value event(std::uint64_t cursor, std::string_view name, json::Value data) {
  json::Value out = json::Value::object();
  out.add("cursor", cursor).add("data", std::move(data)).add("event", name);
  return out;
}

}  // namespace protocol

namespace {

template <class Read>
std::expected<json::Value, IoError> greet(int socket, std::string_view client, Read read) {
  if (auto sent = write_frame(socket, protocol::hello(client)); !sent) return std::unexpected(sent.error());
  auto answer = read();
  if (!answer) return std::unexpected(answer.error());
  if (answer->is_object() && answer->find("welcome")) return std::move(*answer);
  return std::unexpected(
      IoError::custom(IoKind::Other, std::string(protocol::HOST_REFUSED) + json::write(*answer)));
}

}  // namespace

std::expected<json::Value, IoError> handshake(int socket, std::string_view client) {
  return greet(socket, client, [socket] { return read_frame(socket); });
}

std::expected<json::Value, IoError> handshake(int socket, std::string_view client, FrameReader& reader,
                                              FrameReader::Deadline deadline) {
  return greet(socket, client, [&] { return reader.next(deadline); });
}

}  // namespace zevaved_host
