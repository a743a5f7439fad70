#include "zevaved_testsupport/cloud_standin.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "account_service.h"
#include "certificate.h"
#include "cloud_collections.h"
#include "cloud_community.h"
#include "cloud_directory.h"
#include "cloud_groups.h"
#include "cloud_publications.h"
#include "cloud_shares.h"
#include "cloud_writes.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/remote_error.h"
#include "zevaved_platform/root.h"

namespace zevaved_testsupport {

namespace json = zevaved_contracts::json;

namespace detail {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The query's value for a name, from "a=1&b=2" (no percent-decoding: the
// catalogue's values never need it).
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string transfer_text(std::string bytes, BrokenTransfer how) {
  using B = BrokenTransfer;
  if (how == B::OtherBytes)
    for (char& c : bytes) c = static_cast<char>(c ^ 1);
  if (how == B::OneByteMore) bytes += '\n';
  std::string text = zevaved_core::sync::base64::encode(bytes);
  if (how == B::Unpadded) text.erase(text.find_last_not_of('=') + 1);
  if (how == B::LineBreak) text.insert(text.size() / 8 * 4, "\n");
  if (how == B::StrayBits && text.ends_with('=')) {
    // The symbol before the padding carries bits past the last byte, all
    // zero in the canonical form; setting the lowest one keeps the text the
    // same length and alphabet.
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char& last = text[text.find_last_not_of('=')];
    last = kAlphabet[kAlphabet.find(last) | 1];
  }
  return text;
}

}  // namespace detail

using detail::query_value;
using detail::split_path;

namespace {

constexpr std::string_view kControlPrefix = "/_standin/";
constexpr std::string_view kConfigurationPath = "/api/native/v1/configuration";
constexpr std::string_view kAppcastPath = "/appcast.xml";
constexpr const char* kJson = "application/json";
constexpr std::size_t kWorkers = 32;

constexpr std::string_view kDefaultConfiguration =
    R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync"],"limits":{},"agentSkillsBaseline":null})";

// The HTTP library files the connection's addresses among the headers.
bool added_by_library(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Closes the server's side of one connection without a reply. The HTTP
// library hides its sockets, so the socket is found among the process's
// descriptors by its two ports; it is shut down, not closed, because the
// library still owns the descriptor.
void shut_connection(int local_port, int peer_port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (port_of(local) == local_port && port_of(peer) == peer_port) ::shutdown(fd, SHUT_RDWR);
  }
}

void write_reply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.content_type.empty())
    res.set_content(reply.body, reply.content_type.c_str());
  else
    res.body = reply.body;
}

json::Value request_json(const LoggedRequest& r) {
  json::Value headers = json::Value::array();
  for (const auto& [name, value] : r.headers) {
    json::Value pair = json::Value::array();
    pair.push(name);
    pair.push(value);
    headers.push(std::move(pair));
  }
  json::Value out = json::Value::object();
  out.add("method", r.method);
  out.add("path", r.path);
  out.add("query", r.query);
  out.add("headers", std::move(headers));
  out.add("body", r.body);
  out.add("peerPort", static_cast<std::int64_t>(r.peer_port));
  return out;
}

// --- Public catalogue model -----------------------------------------------------

constexpr std::string_view kPublicPrefix = "/api/native/v1/public/skills";
constexpr std::string_view kCursorPrefix = "cursor_";
constexpr std::size_t kCursorDigits = 25;
constexpr std::string_view kConformingValidation =
    R"({"baseline":"agent-skills-2026-10-24-69ef37e9","status":"conforming","issues":[]})";

std::vector<PublicFile> sorted_files(const PublicRelease& release) {
  std::vector<PublicFile> files = release.files;
  std::ranges::sort(files, {}, &PublicFile::path);
  return files;
}

// The manifest document in its canonical form, built here rather than by
// the bundle rules so that the catalogue can serve manifests they refuse.
std::string manifest_json(const PublicRelease& release) {
  std::string out = R"({"format":"zevaved.bundle.v1","files":[)";
  bool first = true;
  for (const auto& f : sorted_files(release)) {
    if (!first) out += ',';
    first = false;
    out += R"({"path":)";
    json::write_string(out, f.path);
    out += R"(,"size":)" + std::to_string(f.contents.size()) + R"(,"sha256":")" +
           zevaved_contracts::sha256_hex(f.contents) + R"(","executable":)" + (f.executable ? "true" : "false") + "}";
  }
  return out + "]}";
}

std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}



constexpr std::string_view kApiBase = "/api/native/v1";
constexpr std::string_view kOperationsPrefix = "/api/native/v1/operations/";
constexpr std::string_view kSkillsPrefix = "/api/native/v1/skills/";
constexpr std::string_view kChangesPath = "/api/native/v1/sync/changes";
constexpr std::string_view kSnapshotPath = "/api/native/v1/sync/snapshot";
constexpr std::string_view kFeedListing = "feed";
constexpr std::string_view kSnapshotListing = "snap";

// The metadata of every skill and revision record made here.
json::Value skill_metadata() {
  json::Value metadata = json::Value::object();
  metadata.add("displayName", "Skill").add("description", "").add("provenance", json::Value::object());
  return metadata;
}

bool is_write(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A handled keyed write: its receipt and the reply it got.
struct KeptWrite {
  std::string method;
  std::string path;
  Reply reply;
  std::string completed_at;
  bool response_available = true;
};

struct PendingFault {
  std::string method;
  std::string path;
  int remaining = 0;
  Fault fault;
};

// --- Stored revisions ----------------------------------------------------------

// The maker an OtherAccount fault names.
constexpr std::string_view kOtherAccount = "0e0e0e0e-0e0e-4e0e-8e0e-0e0e0e0e0e0e";

// A revision's record as the service sends it.
std::string revision_record(const std::string& skill_id, const std::string& revision_id,
                            const std::string& account_id, const std::string& bundle_hash, std::string_view state) {
  json::Value out = json::Value::object();
  out.add("revisionId", revision_id)
      .add("skillId", skill_id)
      .add("baseRevisionId", json::Value())
      .add("bundleHash", bundle_hash)
      .add("createdAt", "2026-12-01T00:00:00Z")
      .add("createdByAccountId", account_id)
      .add("metadata", skill_metadata())
      .add("state", std::string(state))
      .add("restoredFromRevisionId", json::Value());
  return json::write(out);
}

// A revision seeded from a folder, with the fault its reads meet.
struct SeededRevision {
  std::string account_id;
  std::vector<zevaved_contracts::FileEntry> entries;  // in manifest order
  std::vector<std::string> contents;                  // one per entry
  CloudStandIn::RevisionFault fault = CloudStandIn::RevisionFault::None;
  std::size_t fault_file = 0;
  std::string record;  // the record served; empty: an accepted revision without base

  // The manifest as served: a WrongDigest fault changes one entry's digest.
  zevaved_contracts::Manifest manifest() const {
    auto served = entries;
    if (fault == CloudStandIn::RevisionFault::WrongDigest && fault_file < served.size())
      served[fault_file].sha256 = zevaved_contracts::sha256_hex(contents[fault_file] + "another");
    return zevaved_contracts::Manifest::from_entries(std::move(served)).value();
  }

  // The Base64 text of file n as served.
  std::string data(std::size_t n) const {
    using F = CloudStandIn::RevisionFault;
    using B = detail::BrokenTransfer;
    B how = B::None;
    if (n == fault_file && fault == F::OtherBytes) how = B::OtherBytes;
    if (n == fault_file && fault == F::WrongSize) how = B::OneByteMore;
    if (n == fault_file && fault == F::UnpaddedBase64) how = B::Unpadded;
    if (n == fault_file && fault == F::LineBreak) how = B::LineBreak;
    return detail::transfer_text(contents[n], how);
  }
};

}  // namespace

struct CloudStandIn::Impl final : detail::CloudLibrary {
  std::unique_ptr<httplib::Server> server;
  detail::Certificate certificate;
  bool tls = false;
  int port = 0;
  std::thread listener;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::string configuration;
  std::vector<LoggedRequest> log;
  std::vector<PendingFault> faults;
  std::optional<Fault> every_request_fault;
  // Publication id -> its releases in publishing order (the last is current).
  std::map<std::string, std::vector<PublicRelease>> publications;
  // Hold faults: requests waiting now, and releases so far.
  std::size_t holding = 0;
  std::uint64_t releases = 0;
  detail::AccountService accounts;
  std::map<std::string, KeptWrite> writes;         // by idempotency key
  std::map<std::string, std::string> cloud_skills;  // skill id -> record JSON
  // Skill id -> the records of its "revisions" and "conflicts" listings.
  std::map<std::string, std::map<std::string, std::vector<std::string>>> listings;
  std::size_t page_size = 100;
  // (skill id, revision id) -> a revision seeded from a folder.
  std::map<std::pair<std::string, std::string>, SeededRevision> revisions;

  // The change feed's events as JSON, and the snapshot and cursor state.
  std::vector<std::string> events;
  std::size_t sync_page_size = 100;
  unsigned cursor_epoch = 0;
  unsigned snapshot_number = 1;
  bool repeat_cursor = false;
  // The writes, and whether receipts of a new upload name the path with the
  // creating device's query.
  detail::CloudWrites cloud_writes;
  bool upload_receipt_names_device = false;
  detail::CloudPublications cloud_publications;
  detail::CloudGroups cloud_groups;
  // Callbacks run once while the next request of a method and path is in
  // flight, before it is handled.
  std::vector<std::tuple<std::string, std::string, std::function<void()>>> during;
  detail::CloudShares cloud_shares;
  detail::CloudCollections cloud_collections;
  detail::CloudDirectory cloud_directory;
  detail::CloudCommunity cloud_community;
  // The app's release feed; none: 404.
  std::optional<Reply> appcast;

  std::string origin() const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port); }

  // --- What the writes change -------------------------------------------
  std::optional<std::string> skill_record(const std::string& skill_id) override {
    std::lock_guard lock(mutex);
    auto found = cloud_skills.find(skill_id);
    return found == cloud_skills.end() ? std::nullopt : std::optional(found->second);
  }
  void store_skill(const std::string& skill_id, std::string record_json) override {
    std::lock_guard lock(mutex);
    cloud_skills[skill_id] = std::move(record_json);
  }
  void append_event(std::string kind, std::string entity_id, std::int64_t version) override {
    push_event(std::move(kind), std::move(entity_id), std::nullopt, version);
  }
  void append_group_event(std::string kind, std::string entity_id, std::string group_id,
                          std::optional<std::int64_t> version) override {
    push_event(std::move(kind), std::move(entity_id), std::move(group_id), version);
  }
  void push_event(std::string kind, std::string entity_id, std::optional<std::string> group_id,
                  std::optional<std::int64_t> version) {
    std::lock_guard lock(mutex);
    json::Value event = json::Value::object();
    event.add("sequence", std::to_string(events.size() + 1))
        .add("kind", std::move(kind))
        .add("entityId", std::move(entity_id))
        .add("groupId", group_id ? json::Value(std::move(*group_id)) : json::Value())
        .add("version", version ? json::Value(*version) : json::Value());
    events.push_back(json::write(event));
  }
  std::optional<detail::StoredBundle> revision_bundle(const std::string& skill_id,
                                                      const std::string& revision_id) override {
    std::lock_guard lock(mutex);
    auto found = revisions.find({skill_id, revision_id});
    if (found == revisions.end()) return std::nullopt;
    return detail::StoredBundle{found->second.entries, found->second.contents};
  }
  void store_revision(const std::string& skill_id, const std::string& revision_id, std::string record_json,
                      detail::StoredBundle bundle) override {
    std::lock_guard lock(mutex);
    listings[skill_id]["revisions"].push_back(record_json);
    SeededRevision stored;
    stored.entries = std::move(bundle.entries);
    stored.contents = std::move(bundle.contents);
    stored.record = std::move(record_json);
    revisions.insert_or_assign({skill_id, revision_id}, std::move(stored));
  }
  void list_conflict(const std::string& skill_id, std::string record_json) override {
    std::lock_guard lock(mutex);
    auto& listed = listings[skill_id]["conflicts"];
    const auto id_of = [](const std::string& record) {
      auto value = json::parse(record);
      const json::Value* id = value && value->is_object() ? value->find("conflictId") : nullptr;
      return id && id->is_string() ? id->as_string() : std::string();
    };
    const std::string id = id_of(record_json);
    auto same = std::ranges::find_if(listed, [&](const std::string& record) { return id_of(record) == id; });
    if (same != listed.end()) *same = std::move(record_json);
    else listed.push_back(std::move(record_json));
  }

  std::optional<Fault> take_fault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto& f : faults) {
      if (f.remaining > 0 && f.method == method && f.path == path) {
        --f.remaining;
        return f.fault;
      }
    }
    return every_request_fault;
  }

  std::optional<std::function<void()>> take_during(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto found = std::ranges::find_if(during, [&](const auto& d) { return std::get<0>(d) == method && std::get<1>(d) == path; });
    if (found == during.end()) return std::nullopt;
    auto callback = std::move(std::get<2>(*found));
    during.erase(found);
    return callback;
  }

  // Waits out a delay; a stopping stand-in ends it early.
  void wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    stopping_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  // Waits for the next `release`; a stopping stand-in ends it early.
  void hold() {
    std::unique_lock lock(mutex);
    const std::uint64_t seen = releases;
    ++holding;
    stopping_cv.wait(lock, [&] { return stopping || releases != seen; });
    --holding;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged;
    logged.method = req.method;
    const std::string target = req.target.empty() ? req.path : req.target;
    const auto question = target.find('?');
    logged.path = target.substr(0, question);
    if (question != std::string::npos) logged.query = target.substr(question + 1);
    logged.target = target;
    for (const auto& [name, value] : req.headers)
      if (!added_by_library(name)) logged.headers.emplace_back(name, value);
    logged.body = req.body;
    logged.peer_port = req.remote_port;
    logged.received = std::chrono::steady_clock::now();

    if (logged.path.starts_with(kControlPrefix)) return control(logged, res);
    {
      std::lock_guard lock(mutex);
      log.push_back(logged);
    }

    if (auto callback = take_during(logged.method, logged.path)) (*callback)();
    auto fault = take_fault(logged.method, logged.path);
    if (fault && fault->kind == Fault::Kind::Delay) wait(fault->delay);
    if (fault && fault->kind == Fault::Kind::DropBeforeHandling) return shut_connection(port, req.remote_port);
    if (fault && fault->kind == Fault::Kind::Answer) return write_reply(fault->reply, res);
    if (fault && fault->kind == Fault::Kind::HoldBeforeHandling) hold();
    if (!replay(logged, res)) {
      endpoint(logged, res);
      keep(logged, res);
    }
    if (fault && fault->kind == Fault::Kind::HoldAfterHandling) hold();
    if (fault && fault->kind == Fault::Kind::DropAfterHandling) shut_connection(port, req.remote_port);
  }

  void endpoint(const LoggedRequest& r, httplib::Response& res) {
    // The browser's page carries no protocol header.
    if (r.method == "GET" && r.path == "/native/authorize") return write_reply(accounts.authorize_page(r), res);
    // Nor is the app's release feed.
    if (r.method == "GET" && r.path == kAppcastPath) {
      std::lock_guard lock(mutex);
      return write_reply(appcast.value_or(Reply{404, "text/plain", {}, "not found"}), res);
    }
    // Neither are the community catalogue's public reads.
    if (auto reply = cloud_community.answer(r, origin())) return write_reply(*reply, res);
    if (r.header("X-Zevaved-Protocol") != "1") {
      res.status = 400;
      res.set_content(error_envelope("invalid_request", "X-Zevaved-Protocol: 1 is required"), kJson);
      return;
    }
    if (r.method == "GET" && r.path == kConfigurationPath) {
      std::lock_guard lock(mutex);
      res.set_content(configuration, kJson);
      return;
    }
    if (r.method == "GET" && r.path.starts_with(kPublicPrefix) && public_route(r, res)) return;
    if (r.method == "GET" && (r.path.starts_with(kOperationsPrefix) || r.path.starts_with(kSkillsPrefix))) {
      if (!accounts.authorized(r)) return write_reply(detail::AccountService::unauthorized(), res);
      if (r.path.starts_with(kOperationsPrefix)) return write_reply(receipt(r.path.substr(kOperationsPrefix.size())), res);
      std::lock_guard lock(mutex);
      if (auto read = revision_read(r)) return write_reply(*read, res);
      if (auto page = listing_page(r)) return write_reply(*page, res);
      const std::string skill_id = r.path.substr(kSkillsPrefix.size());
      auto skill = cloud_skills.find(skill_id);
      if (skill == cloud_skills.end() || foreign(skill_id, caller(r)))
        return write_reply(refusal(404, "not_found", "no such skill"), res);
      res.set_content(skill->second, kJson);
      return;
    }
    if (r.method == "GET" && (r.path == kChangesPath || r.path == kSnapshotPath)) {
      if (!accounts.authorized(r)) return write_reply(detail::AccountService::unauthorized(), res);
      std::lock_guard lock(mutex);
      return write_reply(r.path == kChangesPath ? changes_page(r, caller(r)) : snapshot_page(r, caller(r)), res);
    }
    if (auto refused = cloud_directory.refusal(r)) return write_reply(*refused, res);
    if (detail::CloudDirectory::serves(r)) {
      const auto identity = accounts.identity(r);
      if (!identity) return write_reply(detail::AccountService::unauthorized(), res);
      if (auto reply = cloud_directory.answer(r, identity->first)) return write_reply(*reply, res);
    }
    if (detail::CloudPublications::serves(r)) {
      if (!accounts.identity(r)) return write_reply(detail::AccountService::unauthorized(), res);
      if (auto reply = cloud_publications.answer(r, *this, origin())) return write_reply(*reply, res);
    }
    if (detail::CloudGroups::serves(r)) {
      const auto identity = accounts.identity(r);
      if (!identity) return write_reply(detail::AccountService::unauthorized(), res);
      if (auto reply = cloud_groups.answer(r, identity->first, identity->second, *this)) return write_reply(*reply, res);
    }
    // Before the shares: releases published from folders are answered
    // here, the shares' own releases and their attribution there.
    if (detail::CloudCollections::serves(r)) {
      if (!accounts.identity(r)) return write_reply(detail::AccountService::unauthorized(), res);
      if (auto reply = cloud_collections.answer(r)) return write_reply(*reply, res);
    }
    if (detail::CloudShares::serves(r)) {
      const auto identity = accounts.identity(r);
      if (!identity) return write_reply(detail::AccountService::unauthorized(), res);
      const std::string origin = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
      if (auto reply = cloud_shares.answer(r, identity->first, origin, *this)) return write_reply(*reply, res);
    }
    if (detail::CloudWrites::serves(r)) {
      const auto identity = accounts.identity(r);
      if (!identity) return write_reply(detail::AccountService::unauthorized(), res);
      if (auto reply = cloud_writes.answer(r, identity->first, *this)) return write_reply(*reply, res);
    }
    if (auto reply = accounts.answer(r)) return write_reply(*reply, res);
    res.status = 404;
    res.set_content(error_envelope("not_found", "no such endpoint"), kJson);
  }

  // A seeded revision's record, manifest or file; none for any other path.
  // Called locked.
  std::optional<Reply> revision_read(const LoggedRequest& r) const {
    using F = CloudStandIn::RevisionFault;
    const auto parts = split_path(std::string_view(r.path).substr(kSkillsPrefix.size()));
    if (parts.size() < 3 || parts.size() > 5 || parts[1] != "revisions") return std::nullopt;
    auto found = revisions.find({std::string(parts[0]), std::string(parts[2])});
    if (found == revisions.end()) return refusal(404, "not_found", "no such revision");
    const SeededRevision& seeded = found->second;
    const zevaved_contracts::Manifest manifest = seeded.manifest();
    if (parts.size() == 3 && !seeded.record.empty() && seeded.fault == F::None)
      return Reply{200, kJson, {}, seeded.record};
    if (parts.size() == 3) {
      std::string hash = manifest.bundle_hash();
      if (seeded.fault == F::RecordHashDiffers) hash = zevaved_contracts::sha256_hex(hash);
      const std::string maker = seeded.fault == F::OtherAccount ? std::string(kOtherAccount) : seeded.account_id;
      return Reply{200, kJson, {},
                   revision_record(std::string(parts[0]), std::string(parts[2]), maker, hash,
                                   seeded.fault == F::Rejected ? "rejected" : "accepted")};
    }
    if (parts.size() == 4 && parts[3] == "manifest")
      return Reply{200, kJson, {},
                   R"({"manifest":)" + manifest.canonical_bytes() + R"(,"bundleHash":")" + manifest.bundle_hash() +
                       R"(","validation":)" + std::string(kConformingValidation) + "}"};
    std::size_t n = 0;
    const std::string_view index = parts.size() == 5 && parts[3] == "files" ? parts[4] : std::string_view();
    const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
    if (index.empty() || ec != std::errc{} || end != index.data() + index.size() || n >= seeded.contents.size())
      return refusal(404, "not_found", "no such file");
    return Reply{200, kJson, {}, R"({"dataBase64":)" + json_text(seeded.data(n)) + "}"};
  }

  // A page of a skill's revisions or conflicts; none for any other path.
  // The cursor is the position of the page's first record. Called locked.
  std::optional<Reply> listing_page(const LoggedRequest& r) {
    const auto parts = split_path(std::string_view(r.path).substr(kSkillsPrefix.size()));
    if (parts.size() != 2 || (parts[1] != "revisions" && parts[1] != "conflicts")) return std::nullopt;
    auto skill = listings.find(std::string(parts[0]));
    if (skill == listings.end()) return refusal(404, "not_found", "no such skill");
    const auto& records = skill->second[std::string(parts[1])];
    std::size_t start = 0;
    if (const auto cursor = query_value(r.query, "cursor")) {
      const auto [end, ec] = std::from_chars(cursor->data(), cursor->data() + cursor->size(), start);
      if (ec != std::errc{} || end != cursor->data() + cursor->size() || start > records.size())
        return refusal(400, "invalid_cursor", "no such cursor");
    }
    const std::size_t stop = std::min(records.size(), start + page_size);
    std::string body = "{\"items\":[";
    for (std::size_t i = start; i < stop; ++i) body += (i == start ? "" : ",") + records[i];
    body += "],\"nextCursor\":";
    body += stop < records.size() ? "\"" + std::to_string(stop) + "\"" : "null";
    body += "}";
    return Reply{200, std::string(kJson), {}, std::move(body)};
  }

  // Cursors name their listing, the epoch they were handed out in and a
  // position.
  std::string cursor(std::string_view listing, std::size_t position) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.4s%04u%028zu", listing.data(), cursor_epoch, position);
    return text;
  }

  // The position of the query's cursor, or the refusal. Called locked.
  std::expected<std::size_t, Reply> position(const LoggedRequest& r, std::string_view listing,
                                             std::size_t limit) const {
    const auto text = query_value(r.query, "cursor");
    if (!text) return std::unexpected(refusal(400, "invalid_request", "cursor is required"));
    unsigned epoch = 0;
    std::size_t at = 0;
    const bool parsed = text->size() == 36 && text->starts_with(listing.substr(0, 4)) &&
                        std::from_chars(text->data() + 4, text->data() + 8, epoch).ptr == text->data() + 8 &&
                        std::from_chars(text->data() + 8, text->data() + 36, at).ptr == text->data() + 36;
    if (!parsed || at > limit) return std::unexpected(refusal(400, "invalid_cursor", "no such cursor"));
    if (epoch != cursor_epoch) return std::unexpected(refusal(410, "cursor_expired", "the cursor expired"));
    return at;
  }

  // The next cursor of a page, or the one it was asked with after
  // `repeat_next_cursor`.
  std::string next_cursor(const LoggedRequest& r, std::string fresh) {
    if (!std::exchange(repeat_cursor, false)) return fresh;
    return query_value(r.query, "cursor").value_or(fresh);
  }

  // The signed-in account of a request; empty when none.
  std::string caller(const LoggedRequest& r) const {
    const auto identity = accounts.identity(r);
    return identity ? identity->first : std::string();
  }
  // Whether the skill is a personal skill of another account than this one:
  // each account's library, and its changes, are its own. Called locked.
  bool foreign(const std::string& skill_id, const std::string& account_id) const {
    auto skill = cloud_skills.find(skill_id);
    if (skill == cloud_skills.end()) return false;
    const auto record = json::parse(skill->second);
    const json::Value* owner = record && record->is_object() ? record->find("owner") : nullptr;
    const json::Value* owned_by = owner && owner->is_object() ? owner->find("accountId") : nullptr;
    return owned_by && owned_by->is_string() && owned_by->as_string() != account_id;
  }

  // A page of the feed from the cursor's position; the events of other
  // accounts' skills are left out, so the sequences seen may skip.
  Reply changes_page(const LoggedRequest& r, const std::string& account_id) {
    const auto start = position(r, kFeedListing, events.size());
    if (!start) return start.error();
    const std::size_t stop = std::min(events.size(), *start + sync_page_size);
    std::string body = "{\"events\":[";
    bool first = true;
    for (std::size_t i = *start; i < stop; ++i) {
      const auto event = json::parse(events[i]);
      if (event && foreign(detail::body_text(*event, "entityId"), account_id)) continue;
      body += (first ? "" : ",") + events[i];
      first = false;
    }
    const bool more = stop < events.size();
    body += "],\"nextCursor\":" + json_text(next_cursor(r, cursor(kFeedListing, stop))) +
            ",\"hasMore\":" + (more ? "true" : "false") + ",\"cursorExpiresAt\":\"2027-01-01T00:00:00Z\"}";
    return {200, kJson, {}, std::move(body)};
  }

  // A page of the account's own skills, in id order.
  Reply snapshot_page(const LoggedRequest& r, const std::string& account_id) {
    std::vector<const std::string*> own;
    for (const auto& [id, record] : cloud_skills)
      if (!foreign(id, account_id)) own.push_back(&record);
    std::size_t start = 0;
    if (!r.query.empty()) {
      const auto at = position(r, kSnapshotListing, own.size());
      if (!at) return at.error();
      start = *at;
    }
    const std::size_t stop = std::min(own.size(), start + sync_page_size);
    char id[40];
    std::snprintf(id, sizeof id, "5a5a5a5a-0000-4000-8000-%012u", snapshot_number);
    std::string body = "{\"snapshotId\":" + json_text(id) + ",\"skills\":[";
    for (std::size_t i = start; i < stop; ++i) body += (i == start ? "" : ",") + *own[i];
    const bool last = stop == own.size();
    const std::string next = last ? "null" : json_text(next_cursor(r, cursor(kSnapshotListing, stop)));
    const std::string change = last ? json_text(cursor(kFeedListing, events.size())) : "null";
    // The account's memberships come with the first page.
    std::string memberships;
    if (start == 0)
      for (const auto& m : cloud_directory.memberships(account_id))
        memberships += (memberships.empty() ? "" : ",") + json::write(m);
    body += "],\"memberships\":[" + memberships + "],\"subscriptions\":[],\"nextPageCursor\":" + next +
            ",\"changeCursor\":" + change +
            ",\"expiresAt\":\"2027-01-01T00:00:00Z\"}";
    return {200, kJson, {}, std::move(body)};
  }

  static std::optional<std::string> write_key(const LoggedRequest& r) {
    if (!is_write(r.method) || r.path.starts_with(std::string(kApiBase) + "/auth/")) return std::nullopt;
    return r.header("Idempotency-Key");
  }

  // A repeated key gets the reply its first write got.
  bool replay(const LoggedRequest& r, httplib::Response& res) {
    const auto key = write_key(r);
    if (!key) return false;
    std::lock_guard lock(mutex);
    auto kept = writes.find(*key);
    if (kept == writes.end()) return false;
    write_reply(kept->second.reply, res);
    return true;
  }

  void keep(const LoggedRequest& r, const httplib::Response& res) {
    const auto key = write_key(r);
    // A write refused for its token never reached the operation.
    if (!key || res.status == 401) return;
    Reply reply{res.status, res.get_header_value("Content-Type"), {}, res.body};
    // A new upload's receipt may name the creating device in its path.
    std::string path = r.query.empty() ? r.path : r.path + "?" + r.query;
    const auto identity = accounts.identity(r);
    std::lock_guard lock(mutex);
    if (upload_receipt_names_device && r.path == std::string(kApiBase) + "/uploads" && r.query.empty() && identity)
      path += "?creatorDeviceId=" + identity->second;
    // A group write's receipt names the account's or the device's change.
    if (identity)
      if (auto group_path = detail::CloudGroups::receipt_path(r, identity->first, identity->second))
        path = std::move(*group_path);
    writes.try_emplace(*key, KeptWrite{r.method, std::move(path), std::move(reply), utc_now()});
  }

  Reply receipt(const std::string& key) {
    std::lock_guard lock(mutex);
    auto kept = writes.find(key);
    if (kept == writes.end()) return refusal(404, "not_found", "no operation with this key");
    json::Value out = json::Value::object();
    out.add("operationId", key)
        .add("method", kept->second.method)
        .add("path", kept->second.path)
        .add("status", static_cast<std::int64_t>(kept->second.reply.status))
        .add("completedAt", kept->second.completed_at)
        .add("responseAvailable", kept->second.response_available);
    return {200, kJson, {}, json::write(out)};
  }

  // The catalogue's routes; false for a path they do not serve.
  bool public_route(const LoggedRequest& r, httplib::Response& res) {
    const std::string_view rest = std::string_view(r.path).substr(kPublicPrefix.size());
    std::lock_guard lock(mutex);
    if (rest.empty()) {
      res.set_content(page(r.query), kJson);
      return true;
    }
    const auto parts = split_path(rest.substr(1));
    if (!rest.starts_with('/') || parts.empty()) return false;
    const auto publication = publications.find(std::string(parts[0]));
    if (publication == publications.end()) return false;
    if (parts.size() == 1) {
      res.set_content(release_json(publication->second.back()), kJson);
      return true;
    }
    if (parts.size() < 3 || parts[1] != "releases") return false;
    const auto found = std::ranges::find(publication->second, parts[2], &PublicRelease::release_id);
    if (found == publication->second.end()) return false;
    const PublicRelease& release = *found;
    if (parts.size() == 3) {
      res.set_content(release_json(release), kJson);
    } else if (parts.size() == 4 && parts[3] == "manifest") {
      res.set_content(R"({"manifest":)" + manifest_json(release) + R"(,"bundleHash":")" + bundle_hash(release) +
                          R"(","validation":)" +
                          (release.validation.empty() ? std::string(kConformingValidation) : release.validation) + "}",
                      kJson);
    } else if (parts.size() == 5 && parts[3] == "files") {
      const auto files = sorted_files(release);
      std::size_t n = 0;
      try {
        n = std::stoul(std::string(parts[4]));
      } catch (...) {
        return false;
      }
      if (n >= files.size()) return false;
      const PublicFile& file = files[n];
      res.set_content(R"({"path":)" + json_text(file.path) + R"(,"dataBase64":)" +
                          json_text(file.data_base64 ? *file.data_base64 : zevaved_core::sync::base64::encode(file.contents)) +
                          "}",
                      kJson);
    } else {
      return false;
    }
    return true;
  }

  // A page of current releases in publication id order; the mutex is held.
  std::string page(std::string_view query) const {
    std::size_t offset = 0, limit = 24;
    if (auto cursor = query_value(query, "cursor"); cursor && cursor->starts_with(kCursorPrefix))
      offset = std::stoul(cursor->substr(kCursorPrefix.size()));
    if (auto asked = query_value(query, "limit")) limit = std::stoul(*asked);
    std::string items;
    std::size_t index = 0;
    for (const auto& [id, releases] : publications) {
      if (index >= offset && index < offset + limit) items += (items.empty() ? "" : ",") + release_json(releases.back());
      ++index;
    }
    std::string next = "null";
    if (offset + limit < publications.size()) {
      std::string digits = std::to_string(offset + limit);
      next = "\"" + std::string(kCursorPrefix) + std::string(kCursorDigits - digits.size(), '0') + digits + "\"";
    }
    return R"({"items":[)" + items + R"(],"nextCursor":)" + next + "}";
  }

  void control(const LoggedRequest& r, httplib::Response& res) {
    if (auto reply = cloud_directory.control(r)) return write_reply(*reply, res);
    const std::string_view what = std::string_view(r.path).substr(kControlPrefix.size());
    if (what == "requests" && r.method == "GET") {
      json::Value all = json::Value::array();
      for (const auto& each : requests()) all.push(request_json(each));
      res.set_content(json::write(all), kJson);
    } else if (what == "requests" && r.method == "DELETE") {
      std::lock_guard lock(mutex);
      log.clear();
      res.status = 204;
    } else if (what == "configuration" && r.method == "PUT") {
      std::lock_guard lock(mutex);
      configuration = r.body;
      res.status = 204;
    } else if (what == "faults" && r.method == "POST") {
      auto parsed = json::parse(r.body);
      auto fault = Fault::from_json(r.body);
      const json::Value* method = parsed ? parsed->find("method") : nullptr;
      const json::Value* path = parsed ? parsed->find("path") : nullptr;
      const json::Value* count = parsed ? parsed->find("count") : nullptr;
      if (!fault || !method || !method->is_string() || !path || !path->is_string()) {
        res.status = 400;
        res.set_content(error_envelope("invalid_request", fault ? "method and path are required" : fault.error()), kJson);
        return;
      }
      int times = 1;
      if (count && count->is_number())
        if (auto n = count->as_number().as_i64(); n) times = static_cast<int>(*n);
      std::lock_guard lock(mutex);
      faults.push_back({method->as_string(), path->as_string(), times, std::move(*fault)});
      res.status = 204;
    } else {
      res.status = 404;
      res.set_content(error_envelope("not_found", "no such control endpoint"), kJson);
    }
  }

  std::vector<LoggedRequest> requests() const {
    std::lock_guard lock(mutex);
    return log;
  }
};

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (zevaved_contracts::ascii_iequals(n, name)) return v;
  return std::nullopt;
}

Fault Fault::drop(bool after_handling) {
  Fault f;
  f.kind = after_handling ? Kind::DropAfterHandling : Kind::DropBeforeHandling;
  return f;
}

Fault Fault::answer(Reply reply) {
  Fault f;
  f.kind = Kind::Answer;
  f.reply = std::move(reply);
  return f;
}

Fault Fault::redirect(std::string location) {
  return answer({302, kJson, {{"Location", std::move(location)}}, R"({"moved":true})"});
}

Fault Fault::body_of_size(std::size_t bytes) {
  // A JSON string padded to the size asked for.
  std::string body = bytes >= 2 ? "\"" + std::string(bytes - 2, 'a') + "\"" : std::string(bytes, '1');
  return answer({200, kJson, {}, std::move(body)});
}

Fault Fault::retry_after(int status, int seconds) {
  return answer({status, kJson, {{"Retry-After", std::to_string(seconds)}},
                 CloudStandIn::error_envelope("rate_limited", "slow down", true, seconds)});
}

Fault Fault::hold(bool after_handling) {
  Fault f;
  f.kind = after_handling ? Kind::HoldAfterHandling : Kind::HoldBeforeHandling;
  return f;
}

Fault Fault::delay_by(std::chrono::milliseconds delay) {
  Fault f;
  f.kind = Kind::Delay;
  f.delay = delay;
  return f;
}

std::expected<Fault, std::string> Fault::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::unexpected("a fault is a JSON object");
  auto text_of = [&](std::string_view key, std::string fallback) {
    const json::Value* v = value->find(key);
    return v && v->is_string() ? v->as_string() : fallback;
  };
  auto int_of = [&](std::string_view key, std::int64_t fallback) {
    const json::Value* v = value->find(key);
    if (!v || !v->is_number()) return fallback;
    auto n = v->as_number().as_i64();
    return n ? *n : fallback;
  };
  const std::string kind = text_of("kind", "");
  if (kind == "drop") return drop(false);
  if (kind == "drop-after") return drop(true);
  if (kind == "delay") return delay_by(std::chrono::milliseconds(int_of("delayMs", 0)));
  if (kind != "answer") return std::unexpected("unknown fault kind");
  Reply reply;
  reply.status = static_cast<int>(int_of("status", 200));
  reply.content_type = text_of("contentType", kJson);
  reply.body = text_of("body", "");
  if (const json::Value* headers = value->find("headers"); headers && headers->is_array())
    for (const auto& pair : headers->as_array())
      if (pair.is_array() && pair.as_array().size() == 2 && pair.as_array()[0].is_string() &&
          pair.as_array()[1].is_string())
        reply.headers.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
  return answer(std::move(reply));
}

std::string CloudStandIn::error_envelope(std::string_view code, std::string_view message, bool retryable,
                                         std::optional<std::int64_t> retry_after_seconds,
                                         std::string_view details_json) {
  zevaved_core::sync::wire::RemoteError error;
  error.code = std::string(code);
  error.message = std::string(message);
  error.requestId = "standin-request";
  error.retryable = retryable;
  error.retryAfterSeconds = retry_after_seconds;
  if (!details_json.empty()) {
    auto details = json::parse(details_json);
    if (details) error.details = std::move(*details);
  }
  return "{\"error\":" + error.serialize() + "}";
}

Reply CloudStandIn::refusal(int status, std::string_view code, std::string_view message, bool retryable,
                            std::optional<std::int64_t> retry_after_seconds, std::string_view details_json) {
  return {status, kJson, {}, error_envelope(code, message, retryable, retry_after_seconds, details_json)};
}

Reply CloudStandIn::conflict(Conflict kind, std::string_view candidate_revision_id, std::string_view conflict_id) {
  if (kind == Conflict::BaseMismatch)
    return refusal(409, "base_mismatch", "the skill changed since this edit's base",
                   false, std::nullopt, R"({"candidateRevisionId":null,"conflictId":null})");
  json::Value details = json::Value::object();
  details.add("candidateRevisionId", std::string(candidate_revision_id)).add("conflictId", std::string(conflict_id));
  const bool deleted = kind == Conflict::SkillDeleted;
  return refusal(409, deleted ? "skill_deleted" : "revision_conflict",
                 deleted ? "the skill was deleted" : "another revision became current", false, std::nullopt,
                 json::write(details));
}

bool CloudStandIn::set_response_available(const std::string& key, bool available) {
  std::lock_guard lock(impl_->mutex);
  auto kept = impl_->writes.find(key);
  if (kept == impl_->writes.end()) return false;
  kept->second.response_available = available;
  return true;
}

void CloudStandIn::set_upload_receipt_form(bool names_device) {
  std::lock_guard lock(impl_->mutex);
  impl_->upload_receipt_names_device = names_device;
}

std::optional<std::string> CloudStandIn::cloud_skill(const std::string& skill_id) const {
  return impl_->skill_record(skill_id);
}

std::vector<std::string> CloudStandIn::revision_records(const std::string& skill_id) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->listings.find(skill_id);
  if (found == impl_->listings.end()) return {};
  auto records = found->second.find("revisions");
  return records == found->second.end() ? std::vector<std::string>{} : records->second;
}

std::size_t CloudStandIn::event_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->events.size();
}

std::expected<std::string, std::string> CloudStandIn::upload_elsewhere(const std::string& skill_id,
                                                                       const std::string& revision_id,
                                                                       const std::filesystem::path& folder) {
  auto bundle = zevaved_platform::read_bundle_dir(folder);
  if (!bundle) return std::unexpected(bundle.error().text());
  detail::StoredBundle stored{bundle->manifest().entries(), bundle->contents()};
  auto record = impl_->cloud_writes.upload_elsewhere(skill_id, revision_id, std::move(stored), *impl_);
  if (!record) return std::unexpected("no active personal skill " + skill_id);
  return *record;
}

std::vector<std::string> CloudStandIn::open_conflicts(const std::string& skill_id) const {
  return impl_->cloud_writes.open_conflicts(skill_id);
}

bool CloudStandIn::resolve_conflict_elsewhere(const std::string& conflict_id, const std::string& new_revision_id) {
  return impl_->cloud_writes.settle_elsewhere(conflict_id, new_revision_id, *impl_);
}

bool CloudStandIn::discard_conflict_elsewhere(const std::string& conflict_id) {
  return impl_->cloud_writes.settle_elsewhere(conflict_id, std::nullopt, *impl_);
}

void CloudStandIn::put_cloud_skill(const std::string& skill_id, std::string record_json) {
  std::lock_guard lock(impl_->mutex);
  impl_->cloud_skills[skill_id] = std::move(record_json);
}

void CloudStandIn::add_revision(const std::string& skill_id, std::string record_json) {
  std::lock_guard lock(impl_->mutex);
  impl_->listings[skill_id]["revisions"].push_back(std::move(record_json));
}

void CloudStandIn::add_conflict(const std::string& skill_id, std::string record_json) {
  std::lock_guard lock(impl_->mutex);
  impl_->listings[skill_id]["conflicts"].push_back(std::move(record_json));
}

void CloudStandIn::set_page_size(std::size_t items) {
  std::lock_guard lock(impl_->mutex);
  impl_->page_size = std::max<std::size_t>(items, 1);
}

void CloudStandIn::add_event(std::string kind, std::string entity_id, std::optional<std::string> group_id,
                             std::optional<std::int64_t> version) {
  impl_->push_event(std::move(kind), std::move(entity_id), std::move(group_id), version);
}

// --- Groups ------------------------------------------------------------------------

void CloudStandIn::put_subscription(const std::string& account_id, const std::string& group_id,
                                    const std::string& collection_id, const std::string& release_id,
                                    std::int64_t version) {
  impl_->cloud_groups.put_subscription(account_id, group_id, collection_id, release_id, version);
}
bool CloudStandIn::move_desired_release(const std::string& group_id, const std::string& collection_id,
                                        const std::string& release_id) {
  return impl_->cloud_groups.move_desired_release(group_id, collection_id, release_id, *impl_);
}
bool CloudStandIn::jump_subscription_version(const std::string& group_id, const std::string& collection_id,
                                             std::int64_t by) {
  return impl_->cloud_groups.jump_version(group_id, collection_id, by);
}
void CloudStandIn::revoke_membership(const std::string& group_id) {
  impl_->cloud_groups.revoke_membership(group_id, *impl_);
}
void CloudStandIn::remove_member(const std::string& group_id) {
  impl_->cloud_directory.leave(group_id);
  impl_->cloud_groups.end_subscriptions(group_id);
  impl_->cloud_groups.revoke_membership(group_id, *impl_);
}
void CloudStandIn::put_rollout(const std::string& account_id, const std::string& device_id,
                               const std::string& collection_id, std::int64_t version,
                               const std::string& desired_release_id) {
  impl_->cloud_groups.put_rollout(account_id, device_id, collection_id, version, desired_release_id);
}
std::optional<std::string> CloudStandIn::subscription(const std::string& group_id,
                                                      const std::string& collection_id) const {
  return impl_->cloud_groups.subscription(group_id, collection_id);
}
std::optional<std::string> CloudStandIn::rollout(const std::string& device_id, const std::string& collection_id) const {
  return impl_->cloud_groups.rollout(device_id, collection_id);
}
std::size_t CloudStandIn::group_writes(const std::string& group_id, const std::string& collection_id) const {
  return impl_->cloud_groups.applied(group_id, collection_id);
}
void CloudStandIn::set_group_page_fault(GroupPageFault fault) {
  impl_->cloud_groups.set_page_fault(fault);
  impl_->cloud_directory.set_page_fault(fault);
}
void CloudStandIn::set_group_page_size(std::size_t items) {
  impl_->cloud_groups.set_page_size(items);
  impl_->cloud_directory.set_page_size(items);
}

void CloudStandIn::put_group(const std::string& group_id, const std::string& name, const std::string& visibility) {
  impl_->cloud_directory.put_group(group_id, name, visibility);
}
void CloudStandIn::put_public_group(const std::string& group_id, const std::string& name) {
  impl_->cloud_directory.put_group(group_id, name, "public", false);
}
void CloudStandIn::set_member_role(const std::string& group_id, const std::string& role) {
  impl_->cloud_directory.set_member_role(group_id, role);
}
void CloudStandIn::set_collection_description(const std::string& group_id, const std::string& collection_id,
                                              const std::string& description) {
  impl_->cloud_directory.set_collection_description(group_id, collection_id, description);
}
void CloudStandIn::put_collection(const std::string& group_id, const std::string& collection_id,
                                  const std::string& name) {
  impl_->cloud_directory.put_collection(group_id, collection_id, name);
}
void CloudStandIn::put_community_setup(CommunitySetupSeed setup) { impl_->cloud_community.put_setup(std::move(setup)); }
void CloudStandIn::add_directory_item(DirectoryItemSeed item) { impl_->cloud_community.add_directory_item(std::move(item)); }
void CloudStandIn::set_community_page_size(std::size_t setups) { impl_->cloud_community.set_setup_page_size(setups); }
std::string CloudStandIn::community_setup_json(const std::string& origin, const CommunitySetupSeed& setup) {
  return detail::community_setup_json(origin, setup);
}
void CloudStandIn::put_group_records(const std::string& group_json, const std::string& membership_json,
                                     const std::vector<std::string>& collection_jsons) {
  auto group = json::parse(group_json);
  auto membership = json::parse(membership_json);
  if (!group || !membership) return;
  std::vector<json::Value> collections;
  for (const auto& text : collection_jsons) {
    auto item = json::parse(text);
    if (!item) return;
    const json::Value* version = item->find("version");
    const std::string current = detail::body_text(*item, "currentReleaseId");
    impl_->cloud_collections.put_collection(detail::body_text(*item, "groupId"),
                                            detail::body_text(*item, "collectionId"),
                                            version && version->is_number() ? version->as_number().as_i64().value_or(0) : 0,
                                            current.empty() ? std::nullopt : std::optional(current));
    collections.push_back(std::move(*item));
  }
  impl_->cloud_directory.put_group_records(std::move(*group), std::move(*membership), std::move(collections));
}
void CloudStandIn::pad_groups(std::size_t items) { impl_->cloud_directory.pad_groups(items); }
void CloudStandIn::set_group_detail_fault(GroupDetailFault fault) { impl_->cloud_directory.set_detail_fault(fault); }
void CloudStandIn::refuse_group_calls(bool refused) { impl_->cloud_directory.refuse_groups(refused); }
void CloudStandIn::during(std::string method, std::string path, std::function<void()> callback) {
  std::lock_guard lock(impl_->mutex);
  impl_->during.emplace_back(std::move(method), std::move(path), std::move(callback));
}

std::string CloudStandIn::change_cursor(std::size_t position) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cursor(kFeedListing, position);
}

std::string CloudStandIn::snapshot_cursor(std::size_t position) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cursor(kSnapshotListing, position);
}

void CloudStandIn::set_sync_page_size(std::size_t items) {
  std::lock_guard lock(impl_->mutex);
  impl_->sync_page_size = std::max<std::size_t>(items, 1);
}

void CloudStandIn::expire_cursors() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->cursor_epoch;
}

void CloudStandIn::repeat_next_cursor() {
  std::lock_guard lock(impl_->mutex);
  impl_->repeat_cursor = true;
}

void CloudStandIn::change_snapshot_id() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->snapshot_number;
}

std::string CloudStandIn::revision_json(const std::string& skill_id, const std::string& revision_id,
                                        const std::string& account_id) {
  return revision_record(skill_id, revision_id, account_id, "sha256:" + std::string(64, '0'), "accepted");
}

std::string CloudStandIn::conflict_json(const std::string& skill_id, const std::string& conflict_id,
                                        const std::string& candidate_revision_id) {
  json::Value out = json::Value::object();
  out.add("conflictId", conflict_id)
      .add("skillId", skill_id)
      .add("candidateRevisionId", candidate_revision_id)
      .add("baseRevisionId", json::Value())
      .add("observedVersion", std::int64_t{1})
      .add("createdAt", "2026-12-01T00:00:00Z")
      .add("retainUntil", "2027-01-01T00:00:00Z")
      .add("status", "open");
  return json::write(out);
}

std::string CloudStandIn::cloud_skill_json(const std::string& skill_id, const std::string& account_id,
                                           const std::string& revision_id, std::int64_t version) {
  json::Value owner = json::Value::object();
  owner.add("kind", "account").add("accountId", account_id).add("groupId", json::Value());
  json::Value out = json::Value::object();
  out.add("skillId", skill_id)
      .add("owner", std::move(owner))
      .add("version", version)
      .add("metadata", skill_metadata())
      .add("currentRevisionId", revision_id)
      .add("state", "active")
      .add("deletedAt", json::Value())
      .add("restoreUntil", json::Value())
      .add("updatedAt", "2026-12-01T00:00:00Z");
  return json::write(out);
}

// --- Stored revisions ----------------------------------------------------------

std::expected<std::string, std::string> CloudStandIn::seed_revision(const std::string& skill_id,
                                                                    const std::string& revision_id,
                                                                    const std::string& account_id,
                                                                    const std::filesystem::path& folder) {
  auto bundle = zevaved_platform::read_bundle_dir(folder);
  if (!bundle) return std::unexpected(bundle.error().text());
  SeededRevision seeded;
  seeded.account_id = account_id;
  seeded.entries = bundle->manifest().entries();
  seeded.contents = bundle->contents();
  const std::string hash = bundle->hash();
  std::lock_guard lock(impl_->mutex);
  impl_->revisions.insert_or_assign({skill_id, revision_id}, std::move(seeded));
  impl_->listings[skill_id]["revisions"].push_back(revision_record(skill_id, revision_id, account_id, hash, "accepted"));
  return hash;
}

void CloudStandIn::set_revision_fault(const std::string& skill_id, const std::string& revision_id, RevisionFault fault,
                                      std::size_t file) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->revisions.find({skill_id, revision_id});
  if (found == impl_->revisions.end()) return;
  found->second.fault = fault;
  found->second.fault_file = file;
}

// --- Hosted publications ----------------------------------------------------------

std::optional<std::string> CloudStandIn::publication_draft(const std::string& publication_id) const {
  return impl_->cloud_publications.draft(publication_id);
}

std::size_t CloudStandIn::publication_writes(const std::string& publication_id) const {
  return impl_->cloud_publications.applied(publication_id);
}

bool CloudStandIn::change_draft_elsewhere(const std::string& publication_id, const std::string& title) {
  return impl_->cloud_publications.change_elsewhere(publication_id, title);
}

void CloudStandIn::set_publication_owner(std::string display_name, std::optional<std::string> profile_url) {
  impl_->cloud_publications.set_owner(std::move(display_name), std::move(profile_url));
}

void CloudStandIn::set_release_publisher(std::optional<std::string> display_name) {
  impl_->cloud_publications.set_release_publisher(std::move(display_name));
}

void CloudStandIn::refuse_next_publication_write(Reply reply) {
  impl_->cloud_publications.refuse_next(std::move(reply));
}

void CloudStandIn::set_address_fault(AddressFault fault) { impl_->cloud_publications.set_address_fault(fault); }

void CloudStandIn::pad_publication_list(std::size_t items) { impl_->cloud_publications.pad_list(items); }

CloudStandIn::CloudStandIn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<CloudStandIn>, std::string> CloudStandIn::start(StandInOptions options) {
  // A client that goes away while a reply is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->tls = options.tls;
  impl->configuration = options.configuration.empty() ? std::string(kDefaultConfiguration) : options.configuration;
  if (options.tls) {
    auto certificate = detail::make_self_signed();
    if (!certificate) return std::unexpected(certificate.error());
    impl->certificate = std::move(*certificate);
    impl->server = std::make_unique<httplib::SSLServer>(impl->certificate.cert.get(), impl->certificate.key.get());
  } else {
    impl->server = std::make_unique<httplib::Server>();
  }
  if (!impl->server->is_valid()) return std::unexpected("the stand-in server could not be set up");
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  Impl* raw = impl.get();
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); };
  impl->server->Get(".*", handler);
  impl->server->Post(".*", handler);
  impl->server->Put(".*", handler);
  impl->server->Patch(".*", handler);
  impl->server->Delete(".*", handler);

  if (options.port == 0) {
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
  } else if (impl->server->bind_to_port("127.0.0.1", options.port)) {
    impl->port = options.port;
  } else {
    impl->port = -1;
  }
  if (impl->port <= 0) return std::unexpected("the stand-in could not listen on 127.0.0.1");
  impl->accounts.set_audience(std::string(options.tls ? "https" : "http") + "://127.0.0.1:" +
                              std::to_string(impl->port) + "/api/native/v1");
  impl->listener = std::thread([raw] { raw->server->listen_after_bind(); });
  // A stop asked for before the loop runs would be lost, and the stand-in
  // would never end.
  while (!impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<CloudStandIn>(new CloudStandIn(std::move(impl)));
}

CloudStandIn::~CloudStandIn() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

std::string CloudStandIn::origin() const { return impl_->origin(); }

std::uint16_t CloudStandIn::port() const { return static_cast<std::uint16_t>(impl_->port); }

const std::string& CloudStandIn::certificate_pem() const { return impl_->certificate.pem; }

void CloudStandIn::set_configuration(std::string document) {
  std::lock_guard lock(impl_->mutex);
  impl_->configuration = std::move(document);
}

void CloudStandIn::set_appcast(std::string body, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->appcast = Reply{status, "application/rss+xml", {}, std::move(body)};
}

void CloudStandIn::add_fault(std::string method, std::string path, int count, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back({std::move(method), std::move(path), count, std::move(fault)});
}

void CloudStandIn::set_every_request_fault(std::optional<Fault> fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->every_request_fault = std::move(fault);
}

void CloudStandIn::publish(PublicRelease release) {
  std::lock_guard lock(impl_->mutex);
  auto& releases = impl_->publications[release.publication_id];
  std::erase_if(releases, [&](const PublicRelease& r) { return r.release_id == release.release_id; });
  releases.push_back(std::move(release));
}

std::string CloudStandIn::release_json(const PublicRelease& r) {
  return R"({"publicationId":)" + json_text(r.publication_id) + R"(,"releaseId":)" + json_text(r.release_id) +
         R"(,"title":)" + json_text(r.title) + R"(,"summary":)" + json_text(r.summary) + R"(,"license":)" +
         json_text(r.license) + R"(,"sourceCredit":null,"publisher":{"displayName":)" + json_text(r.publisher) +
         R"(,"profileUrl":)" + (r.profile_url ? json_text(*r.profile_url) : std::string("null")) + R"(},"bundleHash":")" +
         bundle_hash(r) + R"(","publishedAt":)" + json_text(r.published_at) + (r.extra.empty() ? "" : "," + r.extra) +
         "}";
}

std::string CloudStandIn::bundle_hash(const PublicRelease& release) {
  return zevaved_contracts::sha256_hex(manifest_json(release));
}

std::vector<LoggedRequest> CloudStandIn::requests() const { return impl_->requests(); }

void CloudStandIn::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// --- Hold faults, accounts, token sets and device sessions -------------------

std::size_t CloudStandIn::held() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->holding;
}

void CloudStandIn::release() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->stopping_cv.notify_all();
}

CloudStandIn::Minted CloudStandIn::mint(std::vector<std::string> scopes, std::string account_id) {
  return impl_->accounts.mint(std::move(scopes), std::move(account_id));
}

Reply CloudStandIn::send_as(const Minted& device, const std::string& method, const std::string& target,
                            const std::string& body) {
  static std::atomic<std::uint64_t> sent{0};
  httplib::Headers headers{{"Authorization", "Bearer " + device.access_token}, {"X-Zevaved-Protocol", "1"}};
  if (method != "GET")
    headers.emplace("Idempotency-Key", "another-device-" + device.device_id + "-" + std::to_string(++sent));
  const auto answer = [&](auto& client) -> Reply {
    httplib::Result result = client.send([&] {
      httplib::Request request;
      request.method = method;
      request.path = target;
      request.headers = headers;
      request.body = body;
      if (!body.empty()) request.set_header("Content-Type", kJson);
      return request;
    }());
    if (!result) return Reply{0, "text/plain", {}, "no answer: " + httplib::to_string(result.error())};
    return Reply{result->status, result->get_header_value("Content-Type"), {}, result->body};
  };
  if (impl_->tls) {
    httplib::SSLClient client("127.0.0.1", impl_->port);
    client.enable_server_certificate_verification(false);
    return answer(client);
  }
  httplib::Client client("127.0.0.1", impl_->port);
  return answer(client);
}

void CloudStandIn::set_account_status(const std::string& account_id, std::string status) {
  impl_->accounts.set_account_status(account_id, std::move(status));
}

void CloudStandIn::expire_access_token(const std::string& access_token) { impl_->accounts.expire(access_token); }

void CloudStandIn::rotate_wrongly(WrongRotation how) { impl_->accounts.rotate_wrongly(how); }

void CloudStandIn::set_browser_decision(BrowserDecision decision, std::string account_id) {
  impl_->accounts.set_browser_decision(decision, std::move(account_id));
}

bool CloudStandIn::decide_device(const std::string& user_code, DeviceDecision decision, std::string account_id) {
  return impl_->accounts.decide_device(user_code, decision, std::move(account_id));
}

bool CloudStandIn::session_ended(const std::string& device_id) const { return impl_->accounts.ended(device_id); }

void CloudStandIn::set_share_fault(ShareFault fault) { impl_->cloud_shares.set_fault(fault); }

void CloudStandIn::set_sharer(std::string display_name, std::optional<std::string> handle) {
  impl_->cloud_shares.set_sharer(std::move(display_name), std::move(handle));
}

std::optional<std::string> CloudStandIn::group_share(const std::string& share_id) const {
  return impl_->cloud_shares.share(share_id);
}

std::size_t CloudStandIn::group_share_count(const std::string& group_id) const {
  return impl_->cloud_shares.share_count(group_id);
}

bool CloudStandIn::offer_share_update(const std::string& share_id, const std::string& source_revision_id) {
  return impl_->cloud_shares.offer_update(share_id, source_revision_id);
}

bool CloudStandIn::make_share_live(const std::string& share_id, const std::string& collection_id,
                                   const std::string& release_id, std::int64_t sequence) {
  return impl_->cloud_shares.make_live(share_id, collection_id, release_id, sequence);
}

std::optional<std::string> CloudStandIn::publish_collection_release(const std::string& group_id,
                                                                    const std::string& collection_id,
                                                                    const std::string& release_id,
                                                                    const std::vector<std::string>& share_ids,
                                                                    const std::vector<std::string>& group_skill_ids) {
  auto record = impl_->cloud_shares.publish_release(group_id, collection_id, release_id, share_ids, group_skill_ids);
  if (!record) return record;
  // The group copies' bytes are served like those of any other release.
  const auto parsed = json::parse(*record);
  std::vector<detail::CloudCollections::Copy> copies;
  for (const auto& entry : parsed->find("entries")->as_array()) {
    const std::string skill = detail::body_text(entry, "skillId"), revision = detail::body_text(entry, "revisionId");
    if (auto bundle = impl_->revision_bundle(skill, revision))
      copies.push_back({skill, revision, detail::body_text(entry, "installName"), std::move(*bundle)});
  }
  impl_->cloud_collections.publish_copies(group_id, collection_id, release_id,
                                          *detail::body_integer(*parsed, "sequence"), std::move(copies));
  released(group_id, collection_id, release_id, *record);
  return record;
}

bool CloudStandIn::accept_share_update(const std::string& share_id) {
  return impl_->cloud_shares.accept_update(share_id, *impl_);
}

bool CloudStandIn::set_share_created_at(const std::string& share_id, std::string created_at) {
  return impl_->cloud_shares.set_created_at(share_id, std::move(created_at));
}

void CloudStandIn::released(const std::string& group_id, const std::string& collection_id,
                            const std::string& release_id, const std::string& record) {
  impl_->cloud_directory.put_release(group_id, collection_id, record);
  if (const auto held = impl_->cloud_groups.subscription(group_id, collection_id)) {
    const auto subscription = json::parse(*held);
    if (subscription && detail::body_text(*subscription, "desiredReleaseId") != release_id)
      impl_->cloud_groups.move_desired_release(group_id, collection_id, release_id, *impl_);
  }
}

// --- Collections and their releases ----------------------------------------------

std::expected<std::string, std::string> CloudStandIn::publish_folder_release(const std::string& group_id,
                                                                           const std::string& collection_id,
                                                                           const std::string& release_id,
                                                                           std::vector<ReleaseSkill> skills) {
  auto record = impl_->cloud_collections.publish(group_id, collection_id, release_id, std::move(skills));
  if (!record) return record;
  released(group_id, collection_id, release_id, *record);
  return record;
}

std::expected<void, std::string> CloudStandIn::publish_release_record(
    const std::string& release_json, const std::map<std::string, std::filesystem::path>& folders) {
  auto record = json::parse(release_json);
  if (!record) return std::unexpected(record.error().text());
  if (auto published = impl_->cloud_collections.publish_record(*record, folders); !published) return published;
  released(detail::body_text(*record, "groupId"), detail::body_text(*record, "collectionId"),
           detail::body_text(*record, "releaseId"), release_json);
  return {};
}

bool CloudStandIn::set_release_fault(const std::string& release_id, ReleaseFault fault, const std::string& skill_id,
                                     std::size_t file) {
  return impl_->cloud_collections.set_fault(release_id, fault, skill_id, file);
}

}  // namespace zevaved_testsupport
