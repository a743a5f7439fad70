#pragma once
// The installation-owner record: which copy of the program registered a
// profile's background service. Every copy and version reads and writes the
// same file, so its bytes are fixed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_lifecycle::owner {

inline constexpr std::string_view FILE_NAME = "installation-owner.json";

struct Owner {
  std::string channel;
  std::string executable;
  std::string service;
  std::string recorded_by;
  bool operator==(const Owner&) const = default;
};

// The file's exact bytes: five keys in byte order, two-space indentation,
// one line feed at the end.
std::string render(const Owner& owner);

// Stores the record in the state folder, only when its bytes change. A
// missing folder is created and set to 0700; an existing one keeps its mode.
std::expected<void, zevaved_core::Error> write(const std::filesystem::path& state_dir, const Owner& owner);
// The record, or nothing when the file is missing, unreadable or not exactly
// a record of schema 1. Never fails.
std::optional<Owner> read(const std::filesystem::path& state_dir);
// Deletes the record; a missing file is fine. The folder stays.
std::expected<void, zevaved_core::Error> remove(const std::filesystem::path& state_dir);

}  // namespace zevaved_lifecycle::owner
