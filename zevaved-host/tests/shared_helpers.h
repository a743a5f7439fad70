#pragma once
// Small helpers that several test files of the host use alike.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/error.h"

namespace zevaved_host::shared_helpers {

// The JSON value of a text a test wrote; the test fails when it does not parse.
inline zevaved_contracts::json::Value parse(const std::string& text) {
  auto v = zevaved_contracts::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : zevaved_contracts::json::Value();
}

// Writes a file, making its folder first.
inline void put(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  testing::write_file(path, bytes);
}

// What a sync call came to: "ok", or the error's code and text.
template <class T>
std::string outcome(const std::expected<T, zevaved_core::sync::SyncError>& r) {
  return r ? std::string("ok") : r.error().code() + " " + r.error().text();
}

// The same, with the code and the text colon-separated: "<code>: <text>".
template <class T>
std::string coded_outcome(const std::expected<T, zevaved_core::sync::SyncError>& result) {
  return result ? "ok" : result.error().code() + ": " + result.error().text();
}

}  // namespace zevaved_host::shared_helpers
