#pragma once
// One of the app's small JSON files in its support folder. A missing file
// reads as nothing and nothing is written; a file that does not decode is
// moved aside as "<name>.damaged-<UTC time>" before the error is raised, so
// that the next save never writes over it unseen; a save makes the folder,
// writes a flushed temporary file, renames it over the old one and flushes
// the folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

class AppFile {
 public:
  // Why the bytes do not decode, or nothing when they do.
  using Check = std::function<std::optional<std::string>(std::string_view bytes)>;

  AppFile(std::filesystem::path folder, std::string name, Check check)
      : folder_(std::move(folder)), name_(std::move(name)), check_(std::move(check)) {}

  std::filesystem::path path() const { return folder_ / name_; }
  // The file's bytes once they decode, or nothing when there is no file.
  std::expected<std::optional<std::string>, LibraryError> load() const;
  // Replaces the file; a damaged file still in place is moved aside first,
  // and the save is refused when it cannot be.
  std::expected<void, LibraryError> save(std::string_view bytes) const;

 private:
  std::filesystem::path folder_;
  std::string name_;
  Check check_;
};

}  // namespace ruroz
