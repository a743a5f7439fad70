#pragma once
// Values of importing a skill folder from GitHub: the preview the import
// sheet and Discover show after the host has reviewed a folder, and GitHub's
// recursive tree listing as read (the records drop the listing's "sha" and
// "url" keys).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/json_record.h"

namespace ruroz::GitHubImport {

struct Preview {
  std::filesystem::path folder;  // a local copy of the previewed folder
  std::string origin;
  std::string text;  // the folder's SKILL.md
  std::int64_t fileCount = 0;
  std::string revision;

  static Preview presenting(std::filesystem::path folder, std::string origin, std::string text,
                            std::int64_t fileCount, std::string revision) {
    return {std::move(folder), std::move(origin), std::move(text), fileCount, std::move(revision)};
  }
};

struct Entry {
  std::string path;
  std::string type;
  std::string mode;
  std::optional<std::int64_t> size;  // files only

  static RecordResult<Entry> read(const JSONValue& value);
  bool operator==(const Entry&) const = default;
};

struct Tree {
  std::vector<Entry> tree;
  bool truncated = false;

  static RecordResult<Tree> read(const JSONValue& value);
  bool operator==(const Tree&) const = default;
};

}  // namespace ruroz::GitHubImport
