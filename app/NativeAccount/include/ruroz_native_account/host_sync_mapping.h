#pragma once
// Files of a host review or stored revision, fetched window by window through
// a chunk reader and assembled into a checked bundle.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ruroz_engine_client/host_records.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/sync/sync_bundle.h"

namespace ruroz {

class EngineClient;

struct HostSyncMapping {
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
  static ChunkReader reviewReader(EngineClient& client, std::string token);
  static EngineResult<std::string> readFile(const std::string& path, std::int64_t size, const ChunkReader& read);
  // The files one after another in list order, then the checked bundle.
  static AppResult<SyncBundle> bundle(const std::vector<HostReview::File>& files, const ChunkReader& read);
};

}  // namespace ruroz
