// The agents' command-line tools as tests need them: built as `claude` and
// `codex`, and driven by the control file $HOME/.agent-standin/<name>.json.
// Each run reads the control file, appends what it was given (arguments,
// folder, environment, open descriptors) as one JSON line to
// $HOME/.agent-standin/<name>.runs, then does what the control file says:
//
//   {"responses": [{"args": ["plugin", "list"], ...}], ...}
//
// The first response whose "args" begin the run's arguments applies, else the
// top-level object. A run that ends by itself also appends its arguments and
// its start and end (steady clock, milliseconds) as one JSON line to
// $HOME/.agent-standin/<name>.times. Its members, carried out in this order:
//   "files": {"relative/path": "text"}   written below the working folder
//   "background": {"sleepMs": n, "pidFile": "/abs"}  a child that stays in the
//                                        process group, holding both pipes
//   "stderr", "stdout": "text"           printed
//   "stderrBytes", "stdoutBytes": n      n bytes of 'x' printed
//   "sleepMs": n                         then sleeps
//   "exit": n                            exit code (default 0)
#include <dirent.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_testsupport/helpers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

std::int64_t number_or(const json::Value& object, std::string_view key, std::int64_t fallback) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_number()) return fallback;
  return v->as_number().as_i64().value_or(fallback);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_filler(int fd, std::int64_t count) {
  const std::string block(64 * 1024, 'x');
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(block.size())));
    write_all(fd, std::string_view(block).substr(0, n));
    count -= static_cast<std::int64_t>(n);
  }
}

void sleep_ms(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

json::Value open_descriptors() {
  json::Value out = json::Value::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    json::Value item = json::Value::object();
    item.add("fd", fd).add("target", n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string());
    out.push(std::move(item));
  }
  ::closedir(dir);
  return out;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

json::Value arguments(int argc, char** argv) {
  json::Value args = json::Value::array();
  for (int i = 1; i < argc; ++i) args.push(std::string(argv[i]));
  return args;
}

void record(const fs::path& runs, int argc, char** argv) {
  json::Value line = json::Value::object();
  json::Value args = arguments(argc, argv);
  json::Value env = json::Value::object();
  for (char** e = environ; e && *e; ++e) {
    const std::string_view text = *e;
    const auto eq = text.find('=');
    env.add(std::string(text.substr(0, eq)), std::string(eq == std::string_view::npos ? "" : text.substr(eq + 1)));
  }
  std::error_code ec;
  line.add("program", std::string(argv[0]))
      .add("args", std::move(args))
      .add("cwd", fs::current_path(ec).string())
      .add("env", std::move(env))
      .add("fds", open_descriptors());
  std::ofstream out(runs, std::ios::binary | std::ios::app);
  out << json::write(line) << "\n";
}

// The response for these arguments: the first whose "args" begin them.
const json::Value& response(const json::Value& control, int argc, char** argv) {
  const json::Value* list = control.find("responses");
  if (!list || !list->is_array()) return control;
  for (const auto& r : list->as_array()) {
    const json::Value* want = r.is_object() ? r.find("args") : nullptr;
    if (!want || !want->is_array()) continue;
    const auto& words = want->as_array();
    if (static_cast<int>(words.size()) > argc - 1) continue;
    bool match = true;
    for (std::size_t i = 0; i < words.size() && match; ++i)
      match = words[i].is_string() && words[i].as_string() == argv[i + 1];
    if (match) return r;
  }
  return control;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t started = steady_ms();
  const char* home = std::getenv("HOME");
  if (!home) return 97;
  const fs::path dir = fs::path(home) / ".agent-standin";
  const std::string name = fs::path(argv[0]).filename().string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The control file is read before the run is recorded: a test that sees
  // the run may then change the file for the runs that follow, and this run
  // still does what it was told.
  json::Value control = json::Value::object();
  if (fs::exists(dir / (name + ".json"))) {
    auto parsed = json::parse(zevaved_testsupport::read_file(dir / (name + ".json")));
    if (!parsed || !parsed->is_object()) {
      record(dir / (name + ".runs"), argc, argv);
      return 98;
    }
    control = std::move(*parsed);
  }
  record(dir / (name + ".runs"), argc, argv);
  const json::Value& act = response(control, argc, argv);

  if (const json::Value* files = act.find("files"); files && files->is_object()) {
    for (const auto& m : files->as_object()) {
      fs::create_directories(fs::path(m.key).parent_path(), ec);
      std::ofstream out(m.key, std::ios::binary | std::ios::trunc);
      if (m.value.is_string()) out << m.value.as_string();
    }
  }
  if (const json::Value* bg = act.find("background"); bg && bg->is_object()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      sleep_ms(number_or(*bg, "sleepMs", 60'000));
      ::_exit(0);
    }
    // Written by the tool itself, so that the file is there before it exits.
    if (const json::Value* file = bg->find("pidFile"); pid > 0 && file && file->is_string()) {
      std::ofstream out(file->as_string(), std::ios::trunc);
      out << pid << "\n";
    }
  }
  if (const json::Value* text = act.find("stderr"); text && text->is_string()) write_all(2, text->as_string());
  write_filler(2, number_or(act, "stderrBytes", 0));
  if (const json::Value* text = act.find("stdout"); text && text->is_string()) write_all(1, text->as_string());
  write_filler(1, number_or(act, "stdoutBytes", 0));
  sleep_ms(number_or(act, "sleepMs", 0));
  {
    json::Value line = json::Value::object();
    line.add("args", arguments(argc, argv)).add("start", started).add("end", steady_ms());
    std::ofstream out(dir / (name + ".times"), std::ios::binary | std::ios::app);
    out << json::write(line) << "\n";
  }
  return static_cast<int>(number_or(act, "exit", 0));
}
