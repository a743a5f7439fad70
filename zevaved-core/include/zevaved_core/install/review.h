#pragma once
// Install review: what an install will do, recorded as an open review row
// that apply carries out and nothing else. A review changes nothing at the
// destination.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install {

// Seconds a review stays good after it was made.
inline constexpr std::int64_t kReviewLifetime = 3600;

// Where the bundle of a review comes from.
struct ReviewSource {
  struct Folder {
    std::filesystem::path path;  // a skill folder
  };
  struct Export {
    std::filesystem::path path;  // a folder written by library export
  };
  std::variant<Folder, Export, zevaved_contracts::Bundle> form;

  static ReviewSource folder(std::filesystem::path path) { return {Folder{std::move(path)}}; }
  static ReviewSource export_folder(std::filesystem::path path) { return {Export{std::move(path)}}; }
  static ReviewSource bundle(zevaved_contracts::Bundle bundle) { return {std::move(bundle)}; }
};

// The planned change, for the person to confirm.
struct InstallReview {
  // The folder now at the destination; present makes this a replacement.
  std::optional<zevaved_platform::TreeFingerprint> prior;
  std::string review_id;
  std::string bundle_hash;
  std::filesystem::path destination;  // library_root / name
  std::filesystem::path library_root;
  std::string name;
  std::vector<zevaved_contracts::FileEntry> files;  // manifest order
  std::vector<std::string> ignored;                 // left out of a skill folder
  std::uint64_t bytes = 0;
  std::int64_t expires_at = 0;
};

// Nothing when `name` may be created as a destination folder, else
// InvalidInput "unsupported destination name {}".
std::expected<void, Error> validate_destination_name(std::string_view name);

// A folder holding ".git" anywhere is never replaced: InvalidInput with the
// reason git_checkout.
std::expected<void, Error> refuse_git_checkout(const std::optional<zevaved_platform::TreeFingerprint>& prior,
                                               std::string_view name);

}  // namespace zevaved_core::install
