#pragma once
// Small helpers shared by the install steps.
#include <filesystem>
#include <string>
#include <string_view>

#include "zevaved_core/install/operation.h"
#include "zevaved_platform/error.h"

namespace zevaved_core::install {

// Why a step refuses a destination that is no longer as its review saw it.
inline constexpr std::string_view kChangedAfterReview = "the destination changed after it was reviewed";

// Two relative paths joined by "/"; the empty path names the folder itself.
inline std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  out += '/';
  out += b;
  return out;
}

// "<txn>/new" and "<txn>/old".
inline std::string new_path(const OpRecord& record) { return record.txn + "/new"; }
inline std::string old_path(const OpRecord& record) { return record.txn + "/old"; }

// True when `path` is `base` or lies below it, compared component by
// component (so "/a/bc" is not below "/a/b").
inline bool path_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto it = path.begin();
  for (const auto& part : base) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// Abandons the operation with `detail`, then gives the error to report: the
// step's own, or the abandon's when the abandon itself failed.
inline Error abandoned(Engine& engine, const zevaved_platform::Root& root, OpRecord& record, std::string_view detail,
                       Error error) {
  if (auto done = abandon_operation(engine, root, record, detail); !done) return done.error();
  return error;
}

}  // namespace zevaved_core::install
