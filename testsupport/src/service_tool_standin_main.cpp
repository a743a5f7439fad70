// The service managers' command-line tools as tests need them: built as
// `systemctl`, `loginctl` and `kill`, driven by files in $HOME/.service-standin/.
// Each run appends its arguments as one JSON line to <name>.runs there.
//
// <name>.json may hold {"responses": [{"args": [...], ...}], ...}: the first
// response whose "args" begin the run's arguments (after "--user" for
// systemctl) applies. Its "sleepMs" is slept first (a hang); then, when it
// has "exit", its "stdout" and "stderr" are printed and the run ends with
// that status instead of doing anything else.
//
// loginctl does only that; without a response it fails.
//
// kill, given "-TERM" (or another signal name) and process ids, sends that
// signal to each, as the system's command does, after any response.
//
// systemctl answers show-environment, daemon-reload, is-enabled, enable,
// disable, start, stop, reset-failed and show for user units, keeping each
// unit's state in units/<unit>.state. The manager's environment is this
// run's, changed by the control file's "environment" object (a null value
// removes a variable). `start` runs the unit's ExecStart, unquoted as systemd
// does, as a detached child with that environment and its output appended to
// units/<unit>.log; `stop` ends it with SIGTERM. A child that exits without
// being asked to is started again after "restartMs" (default 1000), except
// after status 7, which leaves the unit failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
using Env = std::map<std::string, std::string>;

fs::path g_dir;

void put(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(temporary, path);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::int64_t number_or(const json::Value& object, std::string_view key, std::int64_t fallback) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_number()) return fallback;
  return v->as_number().as_i64().value_or(fallback);
}

void sleep_ms(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

json::Value control(const std::string& name) {
  auto parsed = json::parse(zevaved_testsupport::read_file(g_dir / (name + ".json")));
  return parsed && parsed->is_object() ? std::move(*parsed) : json::Value::object();
}

const json::Value* response(const json::Value& control, const std::vector<std::string>& args) {
  const json::Value* list = control.find("responses");
  if (!list || !list->is_array()) return nullptr;
  for (const auto& r : list->as_array()) {
    const json::Value* want = r.is_object() ? r.find("args") : nullptr;
    if (!want || !want->is_array() || want->as_array().size() > args.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < want->as_array().size() && match; ++i)
      match = want->as_array()[i].is_string() && want->as_array()[i].as_string() == args[i];
    if (match) return &r;
  }
  return nullptr;
}

// Prints a response's texts and gives its status, when it has one.
std::optional<int> answer(const json::Value* r) {
  if (!r) return std::nullopt;
  sleep_ms(number_or(*r, "sleepMs", 0));
  if (!r->find("exit")) return std::nullopt;
  if (const json::Value* t = r->find("stdout"); t && t->is_string()) write_all(1, t->as_string());
  if (const json::Value* t = r->find("stderr"); t && t->is_string()) write_all(2, t->as_string());
  return static_cast<int>(number_or(*r, "exit", 0));
}

// ---------------------------------------------------------------------------
// systemctl

struct Unit {
  bool enabled = false;
  std::string active = "inactive";
  pid_t pid = 0;
  pid_t supervisor = 0;
  bool stopping = false;
};

// Serialises the state changes of every run and supervisor.
struct Lock {
  int fd;
  Lock() : fd(::open((g_dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) { ::flock(fd, LOCK_EX); }
  ~Lock() { ::close(fd); }
};

fs::path state_path(const std::string& unit) { return g_dir / "units" / (unit + ".state"); }

Unit load(const std::string& unit) {
  Unit u;
  auto parsed = json::parse(zevaved_testsupport::read_file(state_path(unit)));
  if (!parsed || !parsed->is_object()) return u;
  if (const json::Value* v = parsed->find("enabled"); v && v->is_bool()) u.enabled = v->as_bool();
  if (const json::Value* v = parsed->find("active"); v && v->is_string()) u.active = v->as_string();
  if (const json::Value* v = parsed->find("stopping"); v && v->is_bool()) u.stopping = v->as_bool();
  u.pid = static_cast<pid_t>(number_or(*parsed, "pid", 0));
  u.supervisor = static_cast<pid_t>(number_or(*parsed, "supervisor", 0));
  return u;
}

void save(const std::string& unit, const Unit& u) {
  json::Value v = json::Value::object();
  v.add("active", u.active)
      .add("enabled", u.enabled)
      .add("pid", static_cast<std::int64_t>(u.pid))
      .add("stopping", u.stopping)
      .add("supervisor", static_cast<std::int64_t>(u.supervisor));
  fs::create_directories(g_dir / "units");
  put(state_path(unit), json::write(v));
}

fs::path unit_file(const std::string& unit) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path base = config && config[0] == '/' ? fs::path(config) : fs::path(std::getenv("HOME")) / ".config";
  return base / "systemd" / "user" / unit;
}

Env manager_environment() {
  Env env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view text = *e;
    const auto eq = text.find('=');
    if (eq != std::string_view::npos) env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  // A user manager has no crash point of a command that called it.
  env.erase("ZEVAVED_TEST_CRASH_AT");
  const json::Value settings = control("systemctl");
  if (const json::Value* extra = settings.find("environment"); extra && extra->is_object()) {
    for (const auto& m : extra->as_object()) {
      if (m.value.is_string()) env[m.key] = m.value.as_string();
      else env.erase(m.key);
    }
  }
  return env;
}

// The elements of the first ExecStart line: quoted ones with backslash
// escapes, bare ones up to white space; "%%" and "$$" stand for one sign.
std::optional<std::vector<std::string>> exec_start(const std::string& unit_text) {
  std::istringstream in(unit_text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("ExecStart=")) continue;
    std::vector<std::string> argv;
    std::size_t i = 10;
    while (true) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size()) break;
      std::string word;
      if (line[i] == '"') {
        ++i;
        bool closed = false;
        for (; i < line.size(); ++i) {
          if (line[i] == '\\' && i + 1 < line.size()) word += line[++i];
          else if (line[i] == '"') { closed = true; ++i; break; }
          else word += line[i];
        }
        if (!closed) return std::nullopt;
      } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
      }
      std::string plain;
      for (std::size_t k = 0; k < word.size(); ++k) {
        plain += word[k];
        if ((word[k] == '%' || word[k] == '$') && k + 1 < word.size() && word[k + 1] == word[k]) ++k;
      }
      argv.push_back(plain);
    }
    if (argv.empty()) return std::nullopt;
    return argv;
  }
  return std::nullopt;
}

pid_t run_child(const std::vector<std::string>& argv, const Env& env, const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::closefrom(3);
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

// The detached process that keeps one unit's ExecStart running.
int supervise(const std::string& unit) {
  const std::int64_t restart_ms = number_or(control("systemctl"), "restartMs", 1000);
  while (true) {
    const auto argv = exec_start(zevaved_testsupport::read_file(unit_file(unit)));
    pid_t child = -1;
    {
      Lock lock;
      Unit u = load(unit);
      if (u.stopping || !argv) {
        u.active = u.stopping ? "inactive" : "failed";
        u.pid = u.supervisor = 0;
        save(unit, u);
        return 0;
      }
      child = run_child(*argv, manager_environment(), g_dir / "units" / (unit + ".log"));
      u.active = "active";
      u.pid = child;
      u.supervisor = ::getpid();
      save(unit, u);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    {
      Lock lock;
      Unit u = load(unit);
      u.pid = 0;
      if (u.stopping || (WIFEXITED(status) && WEXITSTATUS(status) == 7)) {
        u.active = u.stopping ? "inactive" : "failed";
        u.supervisor = 0;
        save(unit, u);
        return 0;
      }
      u.active = "activating";
      save(unit, u);
    }
    for (std::int64_t waited = 0; waited < restart_ms; waited += 20) {
      sleep_ms(20);
      Lock lock;
      if (load(unit).stopping) break;
    }
  }
}

int fail(const std::string& text, int status) {
  write_all(2, text + "\n");
  return status;
}

int start(const std::string& unit, const char* self) {
  if (!fs::exists(unit_file(unit))) return fail("Failed to start " + unit + ": Unit " + unit + " not found.", 5);
  {
    Lock lock;
    Unit u = load(unit);
    if (u.active == "active" || u.active == "activating") return 0;
    u.active = "activating";
    u.stopping = false;
    save(unit, u);
  }
  const pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::closefrom(3);
    ::execl(self, "systemctl", "--supervise", unit.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(first, &status, 0);
  // Like systemd with a simple service: the answer comes once the process runs.
  for (int i = 0; i < 250; ++i) {
    {
      Lock lock;
      const Unit u = load(unit);
      if (u.pid != 0 || (u.active != "activating")) return 0;
    }
    sleep_ms(20);
  }
  return 0;
}

int stop(const std::string& unit) {
  pid_t pid = 0;
  {
    Lock lock;
    Unit u = load(unit);
    if (u.active != "active" && u.active != "activating") return 0;
    u.stopping = true;
    pid = u.pid;
    save(unit, u);
  }
  if (pid > 0) ::kill(pid, SIGTERM);
  for (int i = 0; i < 1000; ++i) {
    {
      Lock lock;
      if (load(unit).active == "inactive") return 0;
    }
    sleep_ms(20);
  }
  Lock lock;
  Unit u = load(unit);
  if (u.pid > 0) ::kill(u.pid, SIGKILL);
  if (u.supervisor > 0) ::kill(u.supervisor, SIGKILL);
  u.active = "inactive";
  u.pid = u.supervisor = 0;
  save(unit, u);
  return 0;
}

int show(const std::string& unit) {
  Lock lock;
  const Unit u = load(unit);
  const bool file = fs::exists(unit_file(unit));
  std::string sub = u.active == "active" ? "running" : u.active == "activating" ? "auto-restart" : u.active == "failed" ? "failed" : "dead";
  std::string out = "LoadState=" + std::string(file ? "loaded" : "not-found") + "\nActiveState=" + u.active +
                    "\nSubState=" + sub + "\nMainPID=" + std::to_string(u.pid) + "\nUnitFileState=" +
                    (file ? (u.enabled ? "enabled" : "disabled") : "") + "\n";
  write_all(1, out);
  return 0;
}

int systemctl(const std::vector<std::string>& all, const char* self) {
  if (all.size() == 2 && all[0] == "--supervise") return supervise(all[1]);
  if (all.empty() || all[0] != "--user") return fail("the stand-in answers only --user", 1);
  const std::vector<std::string> args(all.begin() + 1, all.end());
  const json::Value settings = control("systemctl");
  if (auto status = answer(response(settings, args))) return *status;
  if (args.empty()) return fail("too few arguments", 1);
  const std::string& verb = args[0];
  if (verb == "show-environment") {
    std::string out;
    for (const auto& [k, v] : manager_environment()) out += k + "=" + v + "\n";
    write_all(1, out);
    return 0;
  }
  if (verb == "daemon-reload") return 0;
  if (args.size() < 2) return fail("too few arguments", 1);
  const std::string& unit = args[1];
  const bool file = fs::exists(unit_file(unit));
  if (verb == "is-enabled") {
    if (!file) return fail("Failed to get unit file state for " + unit + ": No such file or directory", 1);
    Lock lock;
    const bool on = load(unit).enabled;
    write_all(1, on ? "enabled\n" : "disabled\n");
    return on ? 0 : 1;
  }
  if (verb == "enable" || verb == "disable") {
    if (!file) return fail("Failed to " + verb + " unit: Unit file " + unit + " does not exist.", 1);
    Lock lock;
    Unit u = load(unit);
    u.enabled = verb == "enable";
    save(unit, u);
    return 0;
  }
  if (verb == "start") return start(unit, self);
  if (verb == "stop") return stop(unit);
  if (verb == "reset-failed") {
    Lock lock;
    Unit u = load(unit);
    if (u.active == "failed") u.active = "inactive";
    save(unit, u);
    return 0;
  }
  if (verb == "show") return show(unit);
  return fail("Unknown command verb " + verb + ".", 1);
}

// ---------------------------------------------------------------------------
// kill

int forward_signal(const std::vector<std::string>& args) {
  static const std::map<std::string, int> kSignals = {
      {"-TERM", SIGTERM}, {"-KILL", SIGKILL}, {"-INT", SIGINT}, {"-HUP", SIGHUP}};
  if (args.size() < 2 || !kSignals.contains(args[0])) return fail("usage: kill -SIGNAL pid...", 2);
  int status = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    char* end = nullptr;
    const long pid = std::strtol(args[i].c_str(), &end, 10);
    if (!end || *end != '\0' || pid <= 0 || ::kill(static_cast<pid_t>(pid), kSignals.at(args[0])) != 0) {
      (void)fail("kill: (" + args[i] + ") - No such process", 1);
      status = 1;
    }
  }
  return status;
}

std::string self_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  if (!home) return 97;
  g_dir = fs::path(home) / ".service-standin";
  std::error_code ec;
  fs::create_directories(g_dir, ec);
  const std::string name = fs::path(argv[0]).filename().string();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool supervisor = args.size() == 2 && args[0] == "--supervise";
  if (!supervisor) {
    json::Value line = json::Value::array();
    for (const auto& a : args) line.push(a);
    std::ofstream out(g_dir / (name + ".runs"), std::ios::binary | std::ios::app);
    out << json::write(line) << "\n";
  }
  if (name == "kill") {
    if (auto status = answer(response(control(name), args))) return *status;
    return forward_signal(args);
  }
  if (name == "loginctl") {
    if (auto status = answer(response(control(name), args))) return *status;
    return fail("Failed to get user: the stand-in was given no answer", 1);
  }
  const std::string self = self_path();
  return systemctl(args, self.c_str());
}
