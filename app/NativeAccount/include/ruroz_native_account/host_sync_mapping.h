#pragma once
// Host replies turned into the app's sync records: the status snapshot, its
// skill states, cloud skills and operations, skill metadata; and the files of
// a host review or stored revision, fetched window by window through a chunk
// reader and assembled into a checked bundle. Each record mapper renames the
// host's keys and hands the object to the record's own reader, so a host
// value passes exactly the checks the record makes. All pure.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ruroz_engine_client/host_records.h"
#include "ruroz_native_account/account_configuration.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_json.h"
#include "ruroz_skill_core/sync/sync_state.h"

namespace ruroz {

class EngineClient;

// One "status.snapshot" reply as the session applies it.
struct HostSnapshot {
  SyncEngineStatus status;
  std::optional<NativeAccountIdentity> identity;  // none: signed out
  std::vector<std::string> scopes;
  bool signInRequired = false;
  bool cleanupUnconfirmed = false;
  bool deviceRecoveryRequired = false;
  bool offline = false;
  bool groupDetachRequiresRecovery = false;
  std::optional<std::string> session;
};

struct HostSyncMapping {
  // The whole reply's result. Missing members take their defaults; an
  // attached account that fails its check, or a skill, cloud skill or
  // operation its record refuses, fails the whole mapping, so nothing of a
  // snapshot that does not map is ever applied. Members other than the ones
  // read (a page cursor among them) are ignored.
  static SyncReadResult<HostSnapshot> snapshot(const JSONValue& value);
  // One element of "sync" / "skills".
  static RecordResult<SyncSkillState> skill(const JSONValue& value);
  // One element of "sync" / "cloud".
  static RecordResult<SyncCloudSkill> cloudSkill(const JSONValue& value);
  // One element of "sync" / "pending" or "sync" / "retained".
  static RecordResult<SyncPendingOperation> operation(const JSONValue& value);
  // Always an object of "displayName", "description" and "provenance".
  static JSONValue metadata(const JSONValue& value, std::string_view fallbackName);

  // One chunk request (path, byte offset) -> the host's reply; it binds the
  // review or revision being read.
  using ChunkReader = std::function<EngineResult<JSONValue>(const std::string& path, std::int64_t offset)>;

  static constexpr std::string_view noContent = "the host sent a file chunk without content";
  static constexpr std::string_view noProgress = "the host sent a file chunk that did not advance the file";
  static constexpr std::string_view pastSize = "the host sent more bytes than the file holds";

  // The file's bytes. A reply that neither advances an unfinished file nor
  // stays within `size` is a protocol violation, so a host cannot keep the
  // read looping or growing.
  // Reads a stored review's files: one "review.read" per chunk.
  // A stop request ends the read in flight.
  static ChunkReader reviewReader(EngineClient& client, std::string token, std::stop_token stop = {});
  // Reads a stored revision's files: one "sync.revision.read" per chunk.
  static ChunkReader revisionReader(EngineClient& client, std::string skillID, std::string revisionID,
                                    std::stop_token stop = {});
  static EngineResult<std::string> readFile(const std::string& path, std::int64_t size, const ChunkReader& read);
  // The files one after another in list order, then the checked bundle.
  static AppResult<SyncBundle> bundle(const std::vector<HostReview::File>& files, const ChunkReader& read);
};

}  // namespace ruroz
