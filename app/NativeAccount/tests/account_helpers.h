#pragma once
// Small helpers the account tests share: host values from text and back,
// dates from seconds, whole files written and read, and an environment
// variable set for a test's lifetime.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/skill.h"
#include "test_environment.h"

namespace account_helpers {

inline ruroz::JSONValue json(const std::string& text) { return ruroz::JSONValue::parse(text).value(); }

inline std::string written(const ruroz::JSONValue& v) { return v.write().value_or("?"); }

inline ruroz::Date seconds(std::int64_t s) { return ruroz::Date{std::chrono::seconds(s)}; }

// The UTF-8 byte order mark.
inline const std::string kMark = "\xEF\xBB\xBF";

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

using ruroz_test::ScopedVariable;

}  // namespace account_helpers
