// Host group values turned into the app's records and checked: a local
// collection, a pending operation's blocked text, a service refusal, a
// reviewed release read file by file through the host, and the bundle hash
// of a placed folder on disk.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "group_host_reading.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_platform/root.h"

namespace ruroz {

namespace {

namespace contracts = zevaved_contracts;
namespace platform = zevaved_platform;

using group_reading::invalidResponse;

// The reviewed skill's identity: skill, revision and folder name together.
std::string identityText(const GroupReleaseEntry& e) { return e.skillId + "/" + e.revisionId + "/" + e.installName; }

AppResult<GroupReleaseReview> readReleaseReview(const JSONValue& reply, const GroupCollectionKey& key,
                                                const SyncAccount& account, EngineClient& host,
                                                const std::stop_token& stop) {
  auto release = GroupRelease::read(reply["release"]);
  if (!release) return std::unexpected(AppFailure(release.error()));
  auto token = reply["reviewToken"].string();
  if (!token) return invalidResponse();
  if (auto group = reply["groupId"].string(); group && *group != key.groupID()) return invalidResponse();
  if (auto collection = reply["collectionId"].string(); collection && *collection != key.collectionID())
    return invalidResponse();
  if (auto valid = release->validatePresented(key); !valid) return std::unexpected(AppFailure(valid.error()));

  const auto read = HostSyncMapping::reviewReader(host, *token, stop);
  std::vector<GroupReviewedSkill> skills;
  static const JSONValue::Array none;
  const auto* listed = reply["skills"].asArray();
  for (const JSONValue& s : listed ? *listed : none) {
    auto entry = GroupReleaseEntry::read(JSONValue::object(
        {{"skillId", s["skillId"]}, {"revisionId", s["revisionId"]}, {"installName", s["installName"]}}));
    if (!entry) return std::unexpected(AppFailure(entry.error()));
    std::vector<HostReview::File> files;
    const auto* fileList = s["files"].asArray();
    if (!fileList) return std::unexpected(AppFailure(RecordError{"files"}));
    for (const JSONValue& f : *fileList) {
      auto file = HostReview::File::read(f);
      if (!file) return std::unexpected(AppFailure(RecordError{"files[]." + file.error().path}));
      files.push_back(std::move(*file));
    }
    const std::string prefix = entry->installName + "/";
    auto bundle = HostSyncMapping::bundle(
        files, [&](const std::string& path, std::int64_t offset) { return read(prefix + path, offset); });
    if (!bundle) return std::unexpected(bundle.error());
    if (s["bundleHash"].string() != std::optional<std::string>(bundle->hash())) return invalidResponse();
    auto validation = PersonalSyncSession::syncJSON(s["validation"]);
    if (!validation) return std::unexpected(AppFailure(validation.error()));
    skills.push_back(GroupReviewedSkill::presenting(std::move(*entry), std::move(*bundle), std::move(*validation)));
  }

  std::set<std::string> released, reviewed;
  for (const auto& e : release->entries) released.insert(identityText(e));
  for (const auto& s : skills) reviewed.insert(identityText(s.entry()));
  if (released != reviewed || skills.size() != release->entries.size()) return invalidResponse();
  return GroupReleaseReview::presenting(account, key, std::move(*release), std::move(skills));
}

// A regular file found below the hashed folder, by its own metadata.
struct FoundFile {
  std::vector<std::string> folder;  // entry names from the root
  std::string name;
  std::string path;  // "/"-separated from the root
  std::uint64_t size = 0;
};

}  // namespace

const std::set<std::string, std::less<>>& PersonalSyncSession::groupAccessCodes() {
  static const std::set<std::string, std::less<>> codes{"not_found", "membership_revoked", "forbidden",
                                                        "visibility_changed"};
  return codes;
}

JSONValue PersonalSyncSession::owned(const JSONValue& entry, bool witness) {
  JSONValue::Object o{
      {"entry", JSONValue::object({{"skillId", entry["skillId"]},
                                   {"revisionId", entry["revisionId"]},
                                   {"installName", entry["installName"]}})},
      {"path", entry["path"]},
      {"bundleHash", entry["bundleHash"]},
  };
  // The host keeps no witness of its own entries: the app's record gets an
  // empty one.
  if (witness) o["witness"] = JSONValue::object({{"items", JSONValue::object()}});
  return JSONValue(std::move(o));
}

RecordResult<GroupLocalCollection> PersonalSyncSession::collection(const JSONValue& value) {
  const JSONValue& key = value["key"];
  auto reshaped = [](const JSONValue& list, bool witness) {
    JSONValue::Array out;
    if (const auto* elements = list.asArray())
      for (const auto& e : *elements) out.push_back(owned(e, witness));
    return JSONValue(std::move(out));
  };
  JSONValue::Object o{
      {"key", JSONValue::object({{"groupID", key["groupId"]}, {"collectionID", key["collectionId"]}})},
      {"subscription", value["subscription"]},
      {"destination", value["destination"]},
      // The host's status carries no agent folders here.
      {"agents", JSONValue::array()},
      {"approved", value["approved"].boolean().value_or(false)},
      {"appliedReleaseID", value["appliedReleaseId"]},
      {"status", value["status"].string().value_or(std::string(GroupLocalCollection::pendingStatus))},
      {"failureCode", value["failureCode"]},
      {"rolloutVersion", value["rolloutVersion"].integer().value_or(0)},
      {"entries", reshaped(value["entries"], true)},
      {"detached", reshaped(value["unmanaged"], false)},
  };
  return GroupLocalCollection::read(JSONValue(std::move(o)));
}

std::optional<std::string> PersonalSyncSession::blockedText(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  const std::string& c = *code;
  if (groupAccessCodes().contains(c)) return "Waiting: your access to this group changed. Refresh your groups.";
  if (c == "base_mismatch" || c == "review_stale")
    return "Waiting: the collection changed since you reviewed it. Review it again.";
  if (c == "rate_limited") return "Waiting: the service asked zevaved to slow down. It will retry.";
  if (c == "transport_unavailable" || c == "unavailable" || c == "offline")
    return "Waiting to reach the service. It will retry.";
  return "Waiting: the service couldn\u2019t accept this yet. It will retry.";
}

RecordResult<SyncJSON> PersonalSyncSession::syncJSON(const JSONValue& value) {
  auto text = value.write();
  if (!text) return std::unexpected(RecordError{text.error()});
  return SyncJSON::fromText(*text);
}

SyncRemoteError PersonalSyncSession::remote(const std::string& code, const std::string& message,
                                            const JSONValue& data) {
  const JSONValue details = data["details"].asObject() ? data["details"] : data.asObject() ? data : JSONValue::object();
  auto read = SyncRemoteError::read(JSONValue::object({{"code", code},
                                                       {"message", message},
                                                       {"requestId", ""},
                                                       {"retryable", false},
                                                       {"retryAfterSeconds", nullptr},
                                                       {"details", details}}));
  if (read) return std::move(*read);
  // Details the strict value cannot carry lose the whole refusal.
  SyncRemoteError unavailable;
  unavailable.code = "unavailable";
  unavailable.details = SyncJSON(SyncJSON::Object{});
  return unavailable;
}

PersonalSyncSession::Task<AppResult<GroupReleaseReview>> PersonalSyncSession::hostReleaseReview(JSONValue reply,
                                                                                                GroupCollectionKey key,
                                                                                                SyncAccount account,
                                                                                                EngineClient& host) {
  // Every file is read window by window while the GUI thread stays free.
  // The work is a named value: g++ 12 destroys a capturing temporary of a
  // co_await expression twice.
  std::function<AppResult<GroupReleaseReview>(std::stop_token)> work =
      [reply = std::move(reply), key = std::move(key), account = std::move(account),
       client = &host](std::stop_token stop) { return readReleaseReview(reply, key, account, *client, stop); };
  AppResult<GroupReleaseReview> review = co_await tasks::onClientThread(host, std::move(work));
  co_return review;
}

std::expected<std::string, SyncFailure> PersonalSyncSession::folderHash(const std::filesystem::path& folder) {
  const auto conflict = std::unexpected(SyncFailure::of(SyncFailure::Kind::localConflict));
  const auto unsafe = std::unexpected(SyncFailure::of(SyncFailure::Kind::unsafeFilesystem));
  auto root = platform::Root::open(folder);
  if (!root) return unsafe;

  // Sizes first, from each entry's own metadata: a folder past the bundle's
  // limits is refused before any byte is read.
  std::vector<FoundFile> files;
  std::uint64_t total = 0;
  std::size_t folders = 0;
  std::vector<std::vector<std::string>> pending{{}};
  while (!pending.empty()) {
    std::vector<std::string> names = std::move(pending.back());
    pending.pop_back();
    auto open = root->open_folder(names);
    if (!open) return conflict;
    auto listed = open->names();
    if (!listed) return conflict;
    std::string prefix;
    for (const auto& n : names) prefix += n + "/";
    for (const auto& name : *listed) {
      auto stat = open->stat(name);
      if (!stat) return conflict;
      if (S_ISDIR(stat->mode)) {
        if (++folders > platform::kMaxScanDirectories) return conflict;
        auto child = names;
        child.push_back(name);
        pending.push_back(std::move(child));
        continue;
      }
      if (!S_ISREG(stat->mode)) return unsafe;
      // A write's temporary (a killed save's) is no file of the skill; a
      // file of the user's that only bears such a name is one.
      if (open->holds_own_temporary(name)) continue;
      if (files.size() == contracts::kMaxFiles || stat->size > contracts::kMaxFileBytes ||
          total + stat->size > contracts::kMaxTotalBytes)
        return conflict;
      total += stat->size;
      files.push_back({names, name, prefix + name, stat->size});
    }
  }

  // The manifest lists paths in byte order; its check refuses anything else.
  std::stable_sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  SyncManifest manifest{std::string(SyncManifest::format1), {}};
  std::optional<platform::OpenFolder> open;
  const std::vector<std::string>* openNames = nullptr;
  for (const auto& f : files) {
    if (!openNames || *openNames != f.folder) {
      auto opened = root->open_folder(f.folder);
      if (!opened) return conflict;
      open.emplace(std::move(*opened));
      openNames = &f.folder;
    }
    // Hashed as it streams; a file that changed size since it was listed
    // (or became something else) is a changed folder.
    auto digest = open->hash_file(f.name, f.size);
    if (!digest || digest->size != f.size) return conflict;
    manifest.files.push_back(
        {f.path, static_cast<std::int64_t>(f.size), std::move(digest->sha256), digest->executable});
  }
  if (auto valid = manifest.validate(); !valid) return std::unexpected(valid.error());
  return manifest.bundleHash();
}

std::expected<void, SyncFailure> PersonalSyncSession::verifyPlaced(const std::vector<GroupOwnedEntry>& entries) {
  for (const auto& e : entries) {
    auto hash = folderHash(e.path);
    if (!hash || *hash != e.bundleHash) return std::unexpected(SyncFailure::of(SyncFailure::Kind::localConflict));
  }
  return {};
}

}  // namespace ruroz
