// Shared helpers of the installation tests.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "zevaved_contracts/json.h"
#include "zevaved_lifecycle/env.h"
#include "zevaved_lifecycle/runner.h"

namespace zevaved_lifecycle::testing {

// A private folder for one test, removed afterwards.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zevaved-lifecycle-XXXXXX").string();
    path = std::filesystem::path(::mkdtemp(pattern.data()));
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path path;
};

// A whole file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets (or with nothing, unsets) environment variables for one scope and puts
// the old values back afterwards.
class EnvScope {
 public:
  EnvScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first.c_str(), it->second);
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Ends what the systemctl stand-in still runs: each unit's supervisor and
// process, as its state files in `control`/units name them.
inline void kill_standin_units(const std::filesystem::path& control) {
  namespace json = zevaved_contracts::json;
  std::error_code ec;
  if (!std::filesystem::exists(control / "units", ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(control / "units", ec)) {
    if (entry.path().extension() != ".state") continue;
    auto value = json::parse(read_text(entry.path()));
    if (!value) continue;
    for (const char* key : {"supervisor", "pid"})
      if (const json::Value* pid = value->find(key); pid && pid->is_number() && pid->as_number().as_i64() > 0)
        ::kill(static_cast<pid_t>(*pid->as_number().as_i64()), SIGKILL);
  }
}

// A user environment of one platform with only a home folder.
inline env::UserEnv user_env(env::Platform platform, std::filesystem::path home) {
  env::UserEnv e;
  e.home = std::move(home);
  e.platform = platform;
  return e;
}

// A runner that answers each argument vector (program first) from a table
// and logs every call; a vector it has no answer for did not start (ENOENT).
class RecordingRunner final : public runner::Runner {
 public:
  using Answer = std::expected<runner::Output, std::error_code>;
  std::map<std::vector<std::string>, Answer> answers;
  // Answers given in turn, before `answers`; the last one repeats.
  std::map<std::vector<std::string>, std::vector<Answer>> series;
  std::vector<std::vector<std::string>> calls;
  std::uint32_t next_pid = 4242;

  std::expected<runner::Output, std::error_code> run(std::string_view program,
                                                     const std::vector<std::string>& arguments) override {
    auto call = command(program, arguments);
    calls.push_back(call);
    if (auto it = series.find(call); it != series.end() && !it->second.empty()) {
      Answer answer = it->second.front();
      if (it->second.size() > 1) it->second.erase(it->second.begin());
      return answer;
    }
    if (auto it = answers.find(call); it != answers.end()) return it->second;
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::expected<std::uint32_t, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                               const std::vector<std::string>& arguments) override {
    calls.push_back(command(program.native(), arguments));
    return next_pid;
  }

 private:
  static std::vector<std::string> command(std::string_view program, const std::vector<std::string>& arguments) {
    std::vector<std::string> call{std::string(program)};
    call.insert(call.end(), arguments.begin(), arguments.end());
    return call;
  }
};

}  // namespace zevaved_lifecycle::testing
