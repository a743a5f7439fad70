#include "ruroz_native_account/host_sync_mapping.h"

#include <optional>
#include <utility>

#include "ruroz_engine_client/engine_client.h"
#include "zevaved_core/sync/base64.h"

namespace ruroz {

HostSyncMapping::ChunkReader HostSyncMapping::reviewReader(EngineClient& client, std::string token) {
  return [&client, token = std::move(token)](const std::string& path, std::int64_t offset) {
    return client.call("review.read", JSONValue::object({{"reviewToken", token}, {"path", path}, {"offset", offset}}));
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
