#pragma once
// A private sandbox per test: HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR point
// into a fresh temporary folder, so no test touches the real user's folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_testsupport/helpers.h"

namespace zevaved_host::testing {

class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets (or with none, unsets) a variable until the test ends.
  void set_env(const std::string& name, std::optional<std::string> value);

  // The folder the sandbox is made in; a test sets it before SetUp.
  std::filesystem::path parent = "/tmp";
  std::filesystem::path root;     // short, under `parent`
  std::filesystem::path home;     // $HOME, exists
  std::filesystem::path runtime;  // $XDG_RUNTIME_DIR/zevaved's parent, exists

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A folder in memory (/dev/shm) where the machine has a writable one, else
// /tmp: for a sandbox of a very large tree. A disk that discards the blocks of
// every removed file took longer to remove 100,000 entries than the test
// that laid them out took to run.
std::filesystem::path memory_folder();

using zevaved_testsupport::read_file;
void write_file(const std::filesystem::path& path, const std::string& bytes);
unsigned mode_of(const std::filesystem::path& path);
// A loopback port that nothing listens on.
int closed_port();

// A method's answer as a client reads it: written and read back, since an
// answer may hold text written ahead (a listing's pages).
std::expected<zevaved_contracts::json::Value, service::RpcError> as_read(
    std::expected<zevaved_contracts::json::Value, service::RpcError> answer);

using zevaved_testsupport::eventually;

// A finished run of an outside program: its exit status (-1 when it could not
// be started, was killed, or outlived its limit) and what it printed.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a program found on PATH with `input` on its standard input; a run
// past `limit` is killed.
ToolRun run_tool(const std::vector<std::string>& argv, std::string_view input = {},
                 std::chrono::seconds limit = std::chrono::seconds(30));
// Whether an executable of that name is on PATH.
bool on_path(std::string_view program);

}  // namespace zevaved_host::testing
