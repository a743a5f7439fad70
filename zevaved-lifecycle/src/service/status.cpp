// The service report and the small tests the service commands share.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zevaved_platform/outside_file.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/lease.h"
#include "zevaved_host/profile.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/owner.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view VERBATIM_PREFIX = "\\\\?\\";
constexpr std::string_view MISSING_PROGRAM_TEXT = " (missing: run `zevaved service install` to repair)";
constexpr std::string_view OTHER_VERSION_TEXT =
    "  definition is from another version: run `zevaved service install` to update it\n";

std::string profile_part(const Spec& spec) {
  return spec.profile() == zevaved_host::profile::DEFAULT_PROFILE ? "" : " (profile " + spec.profile() + ")";
}

// A path in a text line: the home as "~", no control character reaching the
// terminal.
std::string shown(const env::UserEnv& env, const fs::path& path) {
  return zevaved_contracts::json::display_text(env.redact(path));
}

std::string_view without_verbatim_prefixes(std::string_view text) {
  while (text.starts_with(VERBATIM_PREFIX)) text.remove_prefix(VERBATIM_PREFIX.size());
  return text;
}

}  // namespace

bool program_exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool folder_exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool host_running(const fs::path& state_dir) {
  const fs::path lock = state_dir / zevaved_host::HostLease::FILE_NAME;
  // Without blocking and only as a regular file: a pipe in the lock's place
  // would hold the open, and is no lease anyone holds.
  auto opened = zevaved_platform::open_outside_file(lock, O_RDONLY);
  if (!opened) return false;
  const int fd = *opened;
  bool held = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::flock(fd, LOCK_UN);
  else held = errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::string program_key(env::Platform platform, const fs::path& path) {
  auto real = zevaved_host::profile::real_path(path);
  const std::string text = zevaved_contracts::utf8_lossy((real ? *real : path).native());
  if (platform != env::Platform::Windows) return text;
  return zevaved_core::manage::text::lower(without_verbatim_prefixes(text));
}

bool same_program(env::Platform platform, const fs::path& a, const fs::path& b) {
  return program_key(platform, a) == program_key(platform, b);
}

std::string windows_path_key(std::string_view path) {
  std::string text(without_verbatim_prefixes(path));
  for (char& c : text)
    if (c == '/') c = '\\';
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return zevaved_core::manage::text::lower(zevaved_contracts::utf8_lossy(text));
}

json::Value status_json(const cli::Context& context, const Manager& manager, const Spec& spec, const Status& status,
                        bool running_host) {
  const auto& env = context.env;
  json::Value owner = nullptr;
  if (auto record = owner::read(spec.state_dir(env))) {
    owner = json::Value::object();
    owner.add("channel", record->channel)
        .add("executable", env.redact(fs::path(record->executable)))
        .add("recordedBy", record->recorded_by)
        .add("service", record->service);
  }
  json::Value out = json::Value::object();
  out.add("current", status.current)
      .add("definition", status.installed ? json::Value(env.redact(fs::path(status.definition))) : json::Value())
      .add("detail", status.detail ? json::Value(*status.detail) : json::Value())
      .add("executable", status.executable ? json::Value(env.redact(fs::path(*status.executable))) : json::Value())
      .add("executablePresent", status.executable ? json::Value(program_exists(*status.executable)) : json::Value())
      .add("hostRunning", running_host)
      .add("installed", status.installed)
      .add("label", spec.label(env.platform))
      .add("manager", manager.mechanism())
      .add("owner", std::move(owner))
      .add("pid", status.pid ? json::Value(std::uint64_t{*status.pid}) : json::Value())
      .add("profile", spec.profile())
      .add("running", status.running);
  return out;
}

std::string status_text(const cli::Context& context, const Manager& manager, const Spec& spec, const Status& status,
                        bool running_host) {
  const auto& env = context.env;
  std::string out = "Background service" + profile_part(spec) + ": ";
  if (status.installed) {
    if (status.running) out += "running" + (status.pid ? ", pid " + std::to_string(*status.pid) : std::string());
    else if (running_host) out += "installed; a host started another way is running";
    else out += "installed, not running";
    out += "\n  " + std::string(manager.mechanism()) + ": " + shown(env, fs::path(status.definition)) + "\n";
    if (status.executable) {
      out += "  runs: " + shown(env, fs::path(*status.executable));
      if (!program_exists(*status.executable)) out += MISSING_PROGRAM_TEXT;
      out += "\n";
    }
    if (!status.current) out += OTHER_VERSION_TEXT;
  } else {
    out += "off (" + std::string(manager.mechanism()) + " " + spec.label(env.platform) + ")\n";
  }
  if (status.detail) out += "  " + zevaved_contracts::json::display_text(*status.detail) + "\n";
  return out;
}

}  // namespace zevaved_lifecycle::service
