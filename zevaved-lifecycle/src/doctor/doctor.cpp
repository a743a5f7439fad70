// `zevaved doctor`: the checks in order, each adding its lines, problems and
// notes, then the summary and the JSON value. Everything here only reads.
#include "zevaved_lifecycle/doctor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_contracts/version.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/names/text.h"
#include "zevaved_core/state_database.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/vault.h"
#include "zevaved_lifecycle/channel.h"
#include "zevaved_lifecycle/owner.h"
#include "zevaved_lifecycle/systemd.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_lifecycle::doctor {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace text = zevaved_core::manage::text;
using env::Platform;
using zevaved_core::Error;

namespace {

constexpr std::string_view DEFAULT_PROFILE = "default";
constexpr std::string_view OS_RELEASE = "/etc/os-release";
constexpr std::string_view PRETTY_NAME = "PRETTY_NAME=";

constexpr std::string_view SYSTEM_LINE = "zevaved {} (preview) on {}";
constexpr std::string_view THIS_PROGRAM_LINE = "This program: {} ({})";
constexpr std::string_view ALSO_INSTALLED_LINE = "  also installed: {} ({})";
constexpr std::string_view COPIES_PROBLEM =
    "{} copies of zevaved are installed. Keep one, so updates and the background service use the same program";
constexpr std::string_view PATH_RUNS_OTHER_PROBLEM = "`zevaved` in your PATH runs {}, not this program";
constexpr std::string_view NOT_IN_PATH_NOTE = "This program's folder is not in your PATH";
constexpr std::string_view UPDATE_NOTE = "To update: {}";
constexpr std::string_view PROFILE_LINE = "  Profile: {}, state {}{}";
constexpr std::string_view NOT_CREATED_YET = " (not created yet)";
constexpr std::string_view HOST_LINE = "  Host: {}";
constexpr std::string_view SYNC_ON_LINE = "Background sync: on";
constexpr std::string_view SYNC_STOPPED_LINE =
    "Background sync: set up but not running; start it with `zevaved service start`";
constexpr std::string_view SYNC_OFF_LINE = "Background sync: off; turn it on with `zevaved service enable`";
constexpr std::string_view SERVICE_LINE = "  Service: {} ({}){}";
constexpr std::string_view SERVICE_OFF_LINE = "  Service: off ({})";
constexpr std::string_view PROGRAM_GONE_PROBLEM =
    "The background service runs {}, which no longer exists. Run `zevaved service install`";
constexpr std::string_view OTHER_INSTALLATION_NOTE =
    "The background service belongs to another installation ({}); manage it from there";
constexpr std::string_view OTHER_VERSION_PROBLEM =
    "The background service definition is from another version. Run `zevaved service install`";
constexpr std::string_view LINGER_ON_NOTE = "Lingering is on: the host keeps running after you log out";
constexpr std::string_view LINGER_OFF_NOTE =
    "The host stops when you log out. On a server, an administrator can keep it running with `loginctl "
    "enable-linger <user>`";
constexpr std::string_view OTHER_REGISTRATION_PROBLEM =
    "Another background registration ({}) may also start a zevaved host. Only one host runs per profile; turn one off";
constexpr std::string_view HOMEBREW_LABEL = "homebrew.mxcl.zevaved";
constexpr std::string_view OUTSIDE_HOST_NOTE =
    "A host is running for this profile outside the background service (a terminal, the app or a one-off command)";
constexpr std::string_view STATE_VOLUME_LINE = "  State folder volume: {}";
constexpr std::string_view STATE_DATABASE_FILE = "state.sqlite3";
constexpr std::string_view STATE_DATABASE_LINE = "  State database: {}";
constexpr std::string_view STATE_DATABASE_OK = "ok";
constexpr std::string_view NOT_REGULAR_TAIL = " is not a regular file, so no host can open it";
constexpr std::string_view SUPPORTED_DETAIL = "supported as a library root";
constexpr std::string_view NO_SKILL_FOLDERS_LINE =
    "Skill folders: none yet (Claude Code and Codex create them when you add skills)";
constexpr std::string_view SKILL_FOLDER_LINE = "  {}: {} ({})";
constexpr std::string_view SKILL_VOLUME_PROBLEM = "{} skills are on a volume zevaved cannot manage safely: {}";
constexpr std::string_view SIGN_IN_LINE = "Sign-in is kept in: {}";
constexpr std::string_view NOT_CHECKED_TEXT = ": not checked (--offline)";
constexpr std::string_view UNREACHABLE_PROBLEM = " is not reachable from here";
constexpr std::string_view PROXY_REMARK = "; a proxy is configured, which this direct check does not use";
constexpr std::string_view HOME_HINT = "Your home folder is shown as ~. Add --include-paths to show full paths.";
constexpr std::string_view VERBOSE_HINT = "Add --verbose for the technical details.";

struct Vault {
  std::string_view expected;
  std::string_view note;
};

// A keyring item nobody stores: looking it up asks the session whether a
// Secret Service answers, without reading any secret of the user's.
constexpr std::string_view KEYRING_PROBE_ITEM = "zevaved.doctor.probe";

// Whether the keyring answers in this session; a locked one answers too.
bool keyring_answers() {
  zevaved_host::vault::secret_service::Keyring probe{std::string(KEYRING_PROBE_ITEM), std::string(KEYRING_PROBE_ITEM)};
  auto looked_up = probe.load();
  return looked_up || looked_up.error().kind != zevaved_host::credentials::VaultError::Kind::Absent;
}

// The store the host selects for this profile in this session, as its
// account status names it: the passphrase vault when the profile chose it,
// else the session keyring, which is no store at all where no Secret Service
// answers.
Vault vault_of(const env::UserEnv& env, std::string_view profile, const fs::path& state) {
  switch (env.platform) {
    case Platform::MacOs: return {"macOS Keychain", "the login Keychain, available in a desktop login session"};
    case Platform::Windows: return {"Windows Credential Manager", "per user, protected by your Windows sign-in"};
    case Platform::Linux: break;
  }
  if (!zevaved_host::vault::for_profile(profile, state)->is_platform())
    return {"passphrase vault", "chosen for this profile; it locks after each reboot until `zevaved auth unlock`"};
  if (!env.session_bus)
    return {"passphrase vault",
            "no desktop session bus here, so headless sign-in uses a passphrase vault that locks after each reboot"};
  if (keyring_answers()) return {"Secret Service", "uses your desktop keyring when it is unlocked"};
  return {"no secure storage in this session", zevaved_host::vault::secret_service::ABSENT_TEXT};
}

// The report as it is written: lines, problems and notes in check order.
class Writer {
 public:
  Writer(const cli::Context& context, const Options& options) : env_(context.env), options_(options) {}

  void line(std::string_view text) { text_ += std::string(text) + "\n"; }
  void verbose(std::string_view text) {
    if (options_.verbose) line(text);
  }
  void problem(std::string text) { problems_.push_back(std::move(text)); }
  void note(std::string text) { notes_.push_back(std::move(text)); }

  // A path as the report shows it: the home as "~" unless full paths were
  // asked for; never invalid UTF-8.
  std::string shown(const fs::path& path) const {
    return options_.include_paths ? zevaved_contracts::utf8_lossy(path.native()) : env_.redact(path);
  }
  // The same for a text line: no control character reaches the terminal.
  std::string shown_line(const fs::path& path) const { return json::display_text(shown(path)); }

  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<std::string>& notes() const { return notes_; }

  std::string finish() {
    line("");
    if (problems_.empty()) {
      line("No problems found.");
    } else {
      line("Needs attention:");
      for (const auto& p : problems_) line("  - " + json::display_text(p));
    }
    for (const auto& n : notes_) line("Note: " + json::display_text(n));
    if (!options_.include_paths) line(HOME_HINT);
    if (!options_.verbose) line(VERBOSE_HINT);
    return std::move(text_);
  }

 private:
  const env::UserEnv& env_;
  const Options& options_;
  std::string text_;
  std::vector<std::string> problems_;
  std::vector<std::string> notes_;
};

// The processor part of the build's target triple ("x86_64").
std::string architecture() {
  const std::string triple = cli::version_report().json.find("target")->as_string();
  return triple.substr(0, triple.find('-'));
}

std::string trimmed_output(runner::Runner& runner, std::string_view program, const std::vector<std::string>& args) {
  auto output = runner.run(program, args);
  if (!output || output->status != 0) return {};
  return std::string(text::trim(output->stdout_text));
}

std::string linux_name() {
  auto file = zevaved_core::manage::ops::read_file(fs::path(OS_RELEASE), true);
  if (!file) return "Linux";
  std::string_view rest = *file;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(PRETTY_NAME)) continue;
    line.remove_prefix(PRETTY_NAME.size());
    while (line.starts_with('"')) line.remove_prefix(1);
    while (line.ends_with('"')) line.remove_suffix(1);
    return zevaved_contracts::utf8_lossy(line);
  }
  return "Linux";
}

std::string system_description(cli::Context& context) {
  std::string name;
  switch (context.env.platform) {
    case Platform::MacOs: {
      std::string version = trimmed_output(context.runner, "sw_vers", {"-productVersion"});
      return "macOS " + (version.empty() ? std::string("unknown") : version) + " (" + architecture() + ")";
    }
    case Platform::Windows:
      name = trimmed_output(context.runner, "cmd", {"/c", "ver"});
      if (name.empty()) name = "Windows";
      break;
    case Platform::Linux:
      name = linux_name();
      break;
  }
  return name + " (" + architecture() + ")";
}

// Replaces the value of an object's member.
void set_member(json::Value& object, std::string_view key, json::Value value) {
  for (auto& member : object.as_object())
    if (member.key == key) member.value = std::move(value);
}

std::string text_or(const json::Value& object, std::string_view key, std::string_view fallback) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}

// LaunchAgents names that could start another host of this program.
std::vector<std::string> other_registrations(const env::UserEnv& env, const service::Spec& spec) {
  std::vector<std::string> names;
  if (env.platform != Platform::MacOs) return names;
  const std::string app(zevaved_host::profile::APP_ID);
  const std::string own = spec.label(Platform::MacOs);
  std::error_code error;
  fs::directory_iterator listing(env.home / "Library" / "LaunchAgents", error);
  if (error) return names;
  for (const auto& entry : listing) {
    const std::string file = entry.path().filename().native();
    if (!zevaved_contracts::valid_utf8(file) || !file.ends_with(".plist")) continue;
    const std::string name = file.substr(0, file.size() - 6);
    if (name == own) continue;
    if ((name.starts_with(app + ".") && !name.starts_with(app + ".host.")) || name == HOMEBREW_LABEL)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Target> network_targets() {
  std::vector<Target> targets{{cloud_host(), HTTPS_PORT}, {staging_host(), HTTPS_PORT}};
  // Test builds only: both checks on loopback ports, never another host.
  const char* ports = zevaved_platform::fault::test_variable(NETWORK_PORTS_ENV);
  if (!ports) return targets;
  std::string_view rest = ports;
  for (auto& target : targets) {
    const std::string_view word = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), word.size() + 1));
    std::uint16_t port = 0;
    std::from_chars(word.data(), word.data() + word.size(), port);
    target = Target{"127.0.0.1", port};
  }
  return targets;
}

}  // namespace

json::Value volume_json(const fs::path& folder) {
  auto volume = zevaved_platform::describe_volume(folder);
  std::string detail;
  bool supported = false;
  if (auto root = zevaved_platform::Root::open(folder); !root) {
    detail = "could not check: " + root.error().text();
  } else if (auto support = root->support(); !support) {
    detail = "could not check: " + support.error().text();
  } else if (support->supported) {
    supported = true;
    detail = SUPPORTED_DETAIL;
  } else {
    detail = "not supported: " + support->text;
  }
  json::Value out = json::Value::object();
  out.add("detail", detail)
      .add("supported", supported)
      .add("volume", volume ? *volume : "unknown (" + volume.error().text() + ")");
  return out;
}

cli::Result run(cli::Context& context, const Options& options) {
  return run(context, *service::manager_for(context), options);
}

cli::Result run(cli::Context& context, service::Manager& manager, const Options& options) {
  const auto& env = context.env;
  Writer out(context, options);
  const auto version = cli::version_report();

  // 1. The system.
  const std::string system = system_description(context);
  out.line(text::fill(SYSTEM_LINE, {zevaved_contracts::kVersion, json::display_text(system)}));
  out.verbose("  " + version.text.substr(0, version.text.size() - 1));

  // 2. This copy.
  auto self = channel::current(env);
  if (!self) return std::unexpected(Error::internal("find this program: " + self.error().message()));
  out.line(text::fill(THIS_PROGRAM_LINE, {out.shown_line(self->executable), self->channel.display_name()}));

  // 3. Other copies.
  const auto copies = channel::find_all(env);
  json::Value others = json::Value::array();
  std::size_t other_count = 0;
  for (const auto& [found_at, copy] : copies) {
    if (copy.executable == self->executable) continue;
    ++other_count;
    out.line(text::fill(ALSO_INSTALLED_LINE, {out.shown_line(found_at), copy.channel.display_name()}));
    json::Value entry = channel::installation_json(env, copy, !options.include_paths);
    entry.add("foundAt", out.shown(found_at));
    others.push(std::move(entry));
  }
  if (other_count > 0) out.problem(text::fill(COPIES_PROBLEM, {std::to_string(other_count + 1)}));
  if (!copies.empty() && copies.front().second.executable != self->executable)
    out.problem(text::fill(PATH_RUNS_OTHER_PROBLEM, {out.shown(copies.front().first)}));
  if (copies.empty() && !env.path.empty()) out.note(std::string(NOT_IN_PATH_NOTE));
  out.note(text::fill(UPDATE_NOTE, {self->channel.update_hint()}));

  // 4. The profile.
  const std::string profile = options.profile.value_or(std::string(DEFAULT_PROFILE));
  auto spec = service::Spec::new_(profile, self->service_path, options.profile_dir);
  if (!spec) return std::unexpected(std::move(spec).error());
  const fs::path state = spec->state_dir(env);
  const bool state_exists = service::program_exists(state);
  const bool host = service::host_running(state);
  out.verbose(text::fill(PROFILE_LINE, {profile, out.shown_line(state), state_exists ? "" : NOT_CREATED_YET}));
  out.verbose(text::fill(HOST_LINE, {host ? "running" : "not running"}));

  // 5. The background service.
  auto status = manager.query(*spec);
  if (!status) return std::unexpected(std::move(status).error());
  json::Value service_json = service::status_json(context, manager, *spec, *status, host);
  if (options.include_paths) {
    set_member(service_json, "definition",
               status->installed ? json::Value(zevaved_contracts::utf8_lossy(status->definition)) : json::Value());
    set_member(service_json, "executable",
               status->executable ? json::Value(zevaved_contracts::utf8_lossy(*status->executable)) : json::Value());
  }
  if (status->installed) {
    out.line(status->running ? SYNC_ON_LINE : SYNC_STOPPED_LINE);
    const std::string runs = status->executable ? ", runs " + out.shown_line(fs::path(*status->executable)) : "";
    out.verbose(text::fill(SERVICE_LINE, {status->running ? "running" : "installed, not running", manager.mechanism(),
                                          runs}));
    if (status->executable) {
      const fs::path program(*status->executable);
      if (!service::program_exists(program)) {
        out.problem(text::fill(PROGRAM_GONE_PROBLEM, {out.shown(program)}));
      } else if (!service::same_program(env.platform, program, self->service_path)) {
        const auto owner = channel::classify(env, channel::canonical(program));
        out.note(text::fill(OTHER_INSTALLATION_NOTE, {owner.channel.display_name()}));
      }
      if (!status->current &&
          service::program_key(env.platform, program) == service::program_key(env.platform, self->service_path))
        out.problem(std::string(OTHER_VERSION_PROBLEM));
    }
  } else {
    out.line(SYNC_OFF_LINE);
    out.verbose(text::fill(SERVICE_OFF_LINE, {manager.mechanism()}));
  }
  if (status->detail) out.line("  " + json::display_text(*status->detail));

  // 6. Lingering.
  if (env.platform == Platform::Linux && status->installed && env.user) {
    switch (service::systemd::linger(context.runner, *env.user)) {
      case service::systemd::Linger::Yes: out.note(std::string(LINGER_ON_NOTE)); break;
      case service::systemd::Linger::No: out.note(std::string(LINGER_OFF_NOTE)); break;
      case service::systemd::Linger::Unknown: break;
    }
  }

  // 7. Other registrations.
  const auto registrations = other_registrations(env, *spec);
  json::Value registrations_json = json::Value::array();
  for (const auto& name : registrations) {
    out.problem(text::fill(OTHER_REGISTRATION_PROBLEM, {name}));
    registrations_json.push(name);
  }

  // 8. The owner.
  json::Value owner_json = nullptr;
  if (auto record = owner::read(state)) {
    owner_json = json::Value::object();
    owner_json.add("channel", record->channel)
        .add("executable", out.shown(fs::path(record->executable)))
        .add("service", record->service);
  }

  // 9. A host outside the service.
  if (host && !status->running) out.note(std::string(OUTSIDE_HOST_NOTE));

  // 10. The state folder's volume: that of its nearest existing folder.
  json::Value state_volume = nullptr;
  for (fs::path at = state;; at = at.parent_path()) {
    if (service::folder_exists(at)) {
      state_volume = volume_json(at);
      out.verbose(text::fill(STATE_VOLUME_LINE, {json::display_text(text_or(state_volume, "volume", "unknown"))}));
      break;
    }
    if (at.parent_path() == at || at.parent_path().empty()) break;
  }

  // The state database, checked as the host's open would refuse it: a
  // damaged one keeps every host of the profile from starting.
  json::Value database_json = nullptr;
  // Only a regular file is opened: SQLite would block on a pipe put there.
  const fs::path database = state / STATE_DATABASE_FILE;
  struct stat database_stat {};
  if (::lstat(database.c_str(), &database_stat) == 0) {
    auto checked = S_ISREG(database_stat.st_mode)
                       ? zevaved_core::check_state_database(database.native())
                       : std::unexpected(Error::recovery_required("the state database " +
                                                                  zevaved_contracts::utf8_lossy(database.native()) +
                                                                  std::string(NOT_REGULAR_TAIL)));
    std::string detail(STATE_DATABASE_OK);
    if (!checked) {
      detail = checked.error().message();
      // The path as the report shows every other one.
      const std::string full = zevaved_contracts::utf8_lossy(database.native());
      if (auto at = detail.find(full); at != std::string::npos) detail.replace(at, full.size(), out.shown(database));
      if (!detail.empty()) detail[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(detail[0])));
      out.problem(detail);
    }
    out.verbose(text::fill(STATE_DATABASE_LINE, {json::display_text(checked ? detail : "damaged")}));
    database_json = json::Value::object();
    database_json.add("detail", detail).add("ok", checked.has_value());
  }

  // 12. Skill folders.
  json::Value roots_json = json::Value::array();
  std::vector<std::pair<std::string, fs::path>> roots;
  for (auto& root : env.agent_roots())
    if (service::folder_exists(root.second)) roots.push_back(std::move(root));
  if (roots.empty()) {
    out.line(NO_SKILL_FOLDERS_LINE);
  } else {
    out.line("Skill folders:");
    for (const auto& [agent, folder] : roots) {
      json::Value volume = volume_json(folder);
      const json::Value* supported = volume.find("supported");
      const bool ok = supported && supported->is_bool() && supported->as_bool();
      const std::string detail = text_or(volume, "detail", "?");
      const std::string shown_agent = agent == "Agents" ? "Shared library" : agent;
      out.line(text::fill(SKILL_FOLDER_LINE, {shown_agent, out.shown_line(folder),
                                              ok ? "ready" : "zevaved cannot use it: " + json::display_text(detail)}));
      out.verbose("    " + json::display_text(text_or(volume, "volume", "?")) + ", " + json::display_text(detail));
      if (!ok) out.problem(text::fill(SKILL_VOLUME_PROBLEM, {agent, detail}));
      json::Value entry = json::Value::object();
      entry.add("agent", agent).add("filesystem", std::move(volume)).add("path", out.shown(folder));
      roots_json.push(std::move(entry));
    }
  }

  // 13. The credential store.
  const Vault vault = vault_of(env, profile, state);
  out.line(text::fill(SIGN_IN_LINE, {vault.expected}));
  out.verbose("  " + std::string(vault.note));

  // 14. The network.
  json::Value network = json::Value::array();
  const auto targets = network_targets();
  const std::string& cloud = targets.front().host;
  if (options.offline) {
    out.line("Connection to " + cloud + std::string(NOT_CHECKED_TEXT));
  } else {
    for (const auto& target : targets) network.push(check_host(target));
    const json::Value& first = network.as_array().front();
    const bool reachable = first.find("reachable")->as_bool();
    out.line("Connection to " + cloud + ": " + (reachable ? "OK" : "not reachable"));
    for (const auto& entry : network.as_array()) {
      const json::Value* ms = entry.find("ms");
      const std::string how = entry.find("reachable")->as_bool() && ms
                                  ? "reachable (" + ms->as_number().text + " ms)"
                                  : text_or(entry, "detail", "unreachable");
      out.verbose("  Network: " + text_or(entry, "host", "") + " " + json::display_text(how));
    }
    if (!reachable)
      out.problem(cloud + std::string(UNREACHABLE_PROBLEM) + (env.proxy ? std::string(PROXY_REMARK) : std::string()));
  }

  // 16. The JSON value; its members are sorted once at the end.
  json::Value filesystem = json::Value::object();
  filesystem.add("agentRoots", std::move(roots_json)).add("state", std::move(state_volume));
  json::Value vault_json = json::Value::object();
  vault_json.add("expected", vault.expected).add("note", vault.note);
  json::Value problems = json::Value::array();
  for (const auto& p : out.problems()) problems.push(p);
  json::Value notes = json::Value::array();
  for (const auto& n : out.notes()) notes.push(n);
  json::Value value = json::Value::object();
  value.add("commit", *version.json.find("commit"))
      .add("filesystem", std::move(filesystem))
      .add("hostRunning", host)
      .add("network", std::move(network))
      .add("notes", std::move(notes))
      .add("otherInstallations", std::move(others))
      .add("otherRegistrations", std::move(registrations_json))
      .add("owner", std::move(owner_json))
      .add("preview", true)
      .add("problems", std::move(problems))
      .add("profile", profile)
      .add("program", channel::installation_json(env, *self, !options.include_paths))
      .add("redacted", !options.include_paths)
      .add("service", std::move(service_json))
      .add("stateDatabase", std::move(database_json))
      .add("stateDir", out.shown(state))
      .add("stateExists", state_exists)
      .add("system", system)
      .add("target", *version.json.find("target"))
      .add("vault", std::move(vault_json))
      .add("version", zevaved_contracts::kVersion);

  cli::Report report;
  report.text = out.finish();
  report.json = json::canonical(value);
  return report;
}

}  // namespace zevaved_lifecycle::doctor
