#include "ruroz_native_account/host_sync_mapping.h"

#include <optional>
#include <utility>

#include "ruroz_engine_client/engine_client.h"
#include "zevaved_core/sync/base64.h"

namespace ruroz {

namespace {

constexpr std::string_view kCloudFallbackName = "Skill";

JSONValue integerOrZero(const JSONValue& value) { return JSONValue(value.integer().value_or(0)); }

// Milliseconds since 1970 as a date, fractions of a second kept.
std::optional<Date> instant(const JSONValue& value) {
  const auto milliseconds = value.integer();
  if (!milliseconds) return std::nullopt;
  return Date(std::chrono::milliseconds(*milliseconds));
}

// The path of a skill folder: its root and name joined by one "/".
std::string skillFolderPath(const std::string& root, const std::string& name) {
  return root.ends_with('/') ? root + name : root + "/" + name;
}

// An object built member by member, each value moved in: an initializer
// list would copy every value (and every nested object) once more, and the
// mappings build one object per element of lists of thousands.
class Members {
 public:
  Members& with(std::string_view key, JSONValue value) {
    members_.insert_or_assign(std::string(key), std::move(value));
    return *this;
  }
  JSONValue object() { return JSONValue(std::move(members_)); }

 private:
  JSONValue::Object members_;
};

template <class T>
SyncReadResult<std::vector<T>> mapped(const JSONValue& list, RecordResult<T> (*map)(const JSONValue&)) {
  std::vector<T> out;
  const auto* elements = list.asArray();
  if (!elements) return out;
  out.reserve(elements->size());
  for (const auto& element : *elements) {
    auto record = map(element);
    if (!record) return std::unexpected(SyncReadError(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

SyncReadResult<HostSnapshot> HostSyncMapping::snapshot(const JSONValue& value) {
  const JSONValue& sync = value["sync"];
  std::optional<SyncAccount> account;
  if (const JSONValue& attached = sync["attached"]; attached.asObject()) {
    auto checked = SyncAccount::create(attached["accountID"].string().value_or(""),
                                       attached["deviceID"].string().value_or(""));
    if (!checked) return std::unexpected(SyncReadError(checked.error()));
    account = std::move(*checked);
  }
  auto skills = mapped(sync["skills"], &HostSyncMapping::skill);
  if (!skills) return std::unexpected(skills.error());
  auto cloud = mapped(sync["cloud"], &HostSyncMapping::cloudSkill);
  if (!cloud) return std::unexpected(cloud.error());
  auto pending = mapped(sync["pending"], &HostSyncMapping::operation);
  if (!pending) return std::unexpected(pending.error());
  auto retained = mapped(sync["retained"], &HostSyncMapping::operation);
  if (!retained) return std::unexpected(retained.error());

  const JSONValue& accountValue = value["account"];
  std::optional<NativeAccountIdentity> identity;
  if (accountValue["signedIn"].boolean() == true) {
    const JSONValue& signedIn = accountValue["account"];
    if (auto id = signedIn["accountId"].string())
      identity = NativeAccountIdentity{std::move(*id), signedIn["displayName"].string().value_or(""),
                                       signedIn["status"].string().value_or("active")};
  }
  std::vector<std::string> scopes;
  if (const auto* list = accountValue["scopes"].asArray())
    for (const auto& scope : *list)
      if (auto text = scope.string()) scopes.push_back(std::move(*text));

  return HostSnapshot{
      .status = SyncEngineStatus::presenting(std::move(account), sync["paused"].boolean().value_or(false),
                                             value["running"].boolean().value_or(false), std::move(*skills),
                                             std::move(*cloud), std::move(*pending), std::move(*retained),
                                             instant(sync["lastCompletedAt"]), sync["failureCode"].string(),
                                             instant(sync["nextAttemptAt"])),
      .identity = std::move(identity),
      .scopes = std::move(scopes),
      .signInRequired = accountValue["signInRequired"].boolean().value_or(false),
      .cleanupUnconfirmed = accountValue["cleanupUnconfirmed"].boolean().value_or(false),
      .deviceRecoveryRequired = value["deviceRecoveryRequired"].boolean().value_or(false),
      .offline = value["offline"].boolean().value_or(false),
      .groupDetachRequiresRecovery = value["groupDetachRequiresRecovery"].boolean().value_or(false),
      .session = value["session"].string(),
  };
}

RecordResult<SyncSkillState> HostSyncMapping::skill(const JSONValue& value) {
  const JSONValue& local = value["local"];
  JSONValue localIdentity;
  const auto root = local["root"].string();
  const auto name = local["name"].string();
  if (root && name)
    localIdentity = Members()
                        .with("schemaVersion", 1)
                        .with("id", local["localId"].string().value_or(""))
                        .with("path", skillFolderPath(*root, *name))
                        .with("folderInstance", "")
                        .with("archived", false)
                        .object();
  return SyncSkillState::read(
      Members()
          .with("cloudID", value["skillId"])
          .with("localIdentity", std::move(localIdentity))
          .with("enabled", value["enabled"].boolean().value_or(true))
          .with("base", Members()
                            .with("version", integerOrZero(value["version"]))
                            .with("revisionId", value["installedRevisionId"])
                            .object())
          .with("installedRevisionID", value["installedRevisionId"])
          .with("desiredRevisionID", value["desiredRevisionId"])
          .with("status", value["status"])
          .with("failureCode", value["failureCode"])
          .with("failureDetail", value["failureDetail"])
          .object());
}

RecordResult<SyncCloudSkill> HostSyncMapping::cloudSkill(const JSONValue& value) {
  const std::string fallback = value["displayName"].string().value_or(
      value["metadata"]["displayName"].string().value_or(std::string(kCloudFallbackName)));
  const JSONValue& owner = value["owner"];
  return SyncCloudSkill::read(
      Members()
          .with("skillId", value["skillId"])
          .with("owner", owner.asObject() ? owner : Members().with("kind", "account").object())
          .with("version", value["version"])
          .with("metadata", metadata(value["metadata"], fallback))
          .with("currentRevisionId", value["currentRevisionId"])
          .with("state", value["state"])
          .with("deletedAt", value["deletedAt"])
          .with("restoreUntil", value["restoreUntil"])
          .with("updatedAt", value["updatedAt"].string().value_or(""))
          .object());
}

RecordResult<SyncPendingOperation> HostSyncMapping::operation(const JSONValue& value) {
  const JSONValue& base = value["expectedBase"];
  JSONValue::Object o{
      {"id", value["operationId"]},
      {"skillID", value["skillId"]},
      {"kind", value["kind"]},
      {"base", JSONValue::object({{"version", integerOrZero(base["version"])}, {"revisionId", base["revisionId"]}})},
      {"bundleHash", value["bundleHash"]},
      // The host's own "keys" are its business; the app's record starts empty.
      {"keys", JSONValue::array()},
      {"step", integerOrZero(value["step"])},
      {"uncertain", value["uncertain"].boolean().value_or(false)},
      {"blocked", value["blocked"]},
  };
  if (value["metadata"].asObject()) o.emplace("metadata", metadata(value["metadata"], kCloudFallbackName));
  return SyncPendingOperation::read(JSONValue(std::move(o)));
}

JSONValue HostSyncMapping::metadata(const JSONValue& value, std::string_view fallbackName) {
  const bool object = value.asObject() != nullptr;
  const JSONValue& provenance = value["provenance"];
  return Members()
      .with("displayName", object ? value["displayName"].string().value_or(std::string(fallbackName))
                                  : std::string(fallbackName))
      .with("description", object ? value["description"].string().value_or("") : std::string())
      .with("provenance", object && provenance.asObject() ? provenance : JSONValue::object())
      .object();
}

HostSyncMapping::ChunkReader HostSyncMapping::reviewReader(EngineClient& client, std::string token,
                                                          std::stop_token stop) {
  return [&client, token = std::move(token), stop](const std::string& path, std::int64_t offset) {
    return client.call("review.read", JSONValue::object({{"reviewToken", token}, {"path", path}, {"offset", offset}}),
                       stop);
  };
}

HostSyncMapping::ChunkReader HostSyncMapping::revisionReader(EngineClient& client, std::string skillID,
                                                            std::string revisionID, std::stop_token stop) {
  return [&client, skillID = std::move(skillID), revisionID = std::move(revisionID), stop](const std::string& path,
                                                                                           std::int64_t offset) {
    return client.call(
        "sync.revision.read",
        JSONValue::object({{"skillId", skillID}, {"revisionId", revisionID}, {"path", path}, {"offset", offset}}),
        stop);
  };
}

EngineResult<std::string> HostSyncMapping::readFile(const std::string& path, std::int64_t size,
                                                    const ChunkReader& read) {
  std::string content;
  for (;;) {
    auto reply = read(path, static_cast<std::int64_t>(content.size()));
    if (!reply) return std::unexpected(reply.error());
    const std::size_t before = content.size();
    // A text is the whole file read at once; base64 windows append.
    auto decoded = [&]() -> std::optional<std::string> {
      auto encoded = (*reply)["base64"].string();
      if (!encoded) return std::nullopt;
      auto bytes = zevaved_core::sync::base64::decode(*encoded);
      return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
    };
    if (auto text = (*reply)["text"].string()) {
      content = std::move(*text);
    } else if (auto bytes = decoded()) {
      content += *bytes;
    } else {
      if (size == 0) return content;
      return std::unexpected(EngineError::protocolViolation(std::string(noContent)));
    }
    if (size >= 0 && content.size() > static_cast<std::uint64_t>(size))
      return std::unexpected(EngineError::protocolViolation(std::string(pastSize)));
    const bool unfinished = (*reply)["complete"].boolean() == false && std::cmp_less(content.size(), size);
    if (!unfinished) return content;
    if (content.size() <= before) return std::unexpected(EngineError::protocolViolation(std::string(noProgress)));
  }
}

AppResult<SyncBundle> HostSyncMapping::bundle(const std::vector<HostReview::File>& files, const ChunkReader& read) {
  std::vector<SyncFileEntry> entries;
  std::vector<std::string> contents;
  entries.reserve(files.size());
  contents.reserve(files.size());
  for (const auto& file : files) {
    auto content = readFile(file.path, file.size, read);
    if (!content) return std::unexpected(content.error());
    entries.push_back({file.path, file.size, file.sha256, file.executable});
    contents.push_back(std::move(*content));
  }
  auto built = SyncBundle::fromFiles(std::move(entries), std::move(contents));
  if (!built) return std::unexpected(built.error());
  return std::move(*built);
}

}  // namespace ruroz
