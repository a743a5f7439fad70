#pragma once
// A skill's content as it travels between the host and the app: a manifest of
// files (path, size, SHA-256, executable flag) and their bytes in manifest
// order. Admission, the canonical bytes and the bundle hash are the host's own
// bundle contract, so the app's hash equals the host's for the same files.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

struct SyncFileEntry {
  std::string path;  // "/"-separated, inside the skill folder
  std::int64_t size = 0;
  std::string sha256;
  bool executable = false;

  JSONValue toJSONValue() const;
  static RecordResult<SyncFileEntry> read(const JSONValue& value);
  bool operator==(const SyncFileEntry&) const = default;
};

struct SyncManifest {
  static constexpr std::string_view format1 = "zevaved.bundle.v1";

  std::string format;
  std::vector<SyncFileEntry> files;  // ascending by path when admissible

  // The admission checks; every refusal is invalidBundle with a fixed text.
  std::expected<void, SyncFailure> validate() const;
  static std::expected<void, SyncFailure> validatePath(std::string_view path);
  // The canonical form; nothing is checked, so validate first.
  std::string canonicalBytes() const;
  std::string bundleHash() const;
  // SHA-256 as 64 lowercase hexadecimal digits.
  static std::string hash(std::string_view bytes);
  // A manifest the service sent: exactly the keys "format" and "files", each
  // entry exactly its four keys (else protocolViolation), then the strict
  // reading of its bytes and the admission checks.
  static SyncReadResult<SyncManifest> fromWire(const SyncJSON& object);

  JSONValue toJSONValue() const;
  static RecordResult<SyncManifest> read(const JSONValue& value);
  bool operator==(const SyncManifest&) const = default;
};

struct SyncBundle {
  SyncManifest manifest;
  std::vector<std::string> contents;  // one per manifest entry, same order

  // Pairs entries with contents by position (the longer list's rest is
  // dropped), sorts the pairs by path (stable) and checks the result.
  static std::expected<SyncBundle, SyncFailure> fromFiles(std::vector<SyncFileEntry> files,
                                                          std::vector<std::string> contents);

  // The manifest's checks, then each content against its entry.
  std::expected<void, SyncFailure> validate() const;
  std::string hash() const { return manifest.bundleHash(); }

  // Contents are written as base64 texts.
  JSONValue toJSONValue() const;
  static RecordResult<SyncBundle> read(const JSONValue& value);
  bool operator==(const SyncBundle&) const = default;
};

}  // namespace ruroz
