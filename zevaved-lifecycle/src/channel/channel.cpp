// Installation channels: classifying a copy of the program and finding every
// copy of it.
#include "zevaved_lifecycle/channel.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_host/profile.h"

namespace zevaved_lifecycle::channel {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using env::Platform;
using env::UserEnv;

namespace {

struct Texts {
  std::string_view name;
  std::string_view display;
};

constexpr std::array<Texts, 7> kTexts = {{
    {"homebrew", "Homebrew"},
    {"scoop", "Scoop"},
    {"deb", "Debian package"},
    {"install-script", "install script"},
    // The copy shipped beside the desktop app; the app compares the name.
    {"mac-app", "the desktop app"},
    {"development", "development build"},
    {"manual", "manual copy"},
}};

constexpr std::string_view PROGRAM = "zevaved";
constexpr std::string_view PROGRAM_EXE = "zevaved.exe";
// The desktop app's own executable; a copy beside it came with the app.
constexpr std::string_view DESKTOP_APP = "Ruroz";
// The file a CMake build folder holds at its top.
constexpr std::string_view CMAKE_CACHE = "CMakeCache.txt";
constexpr std::string_view DEB_PATH = "/usr/bin/zevaved";

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string text_of(const fs::path& path) { return zevaved_contracts::utf8_lossy(path.native()); }

// Lower-cased, with "\" read as "/": the text the channel patterns match.
std::string test_text(const fs::path& path) {
  std::string text = text_of(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return ascii_lower(std::move(text));
}

std::vector<std::string> components(const UserEnv& env, const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string_view rest = part.native();
    if (env.platform != Platform::Windows) {
      out.emplace_back(rest);
      continue;
    }
    while (true) {
      const auto slash = rest.find('\\');
      if (!rest.substr(0, slash).empty()) out.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return out;
}

fs::path joined(const std::vector<std::string>& parts) {
  fs::path out;
  for (const auto& p : parts) out /= p;
  return out;
}

// The last index of a component that `matches`, or nothing.
template <typename Match>
std::optional<std::size_t> last_component(const std::vector<std::string>& parts, Match matches) {
  for (std::size_t i = parts.size(); i-- > 0;)
    if (matches(parts[i])) return i;
  return std::nullopt;
}

// Cellar/zevaved/<version>/rest -> opt/zevaved/rest, when that link exists.
fs::path homebrew_service_path(const UserEnv& env, const fs::path& path) {
  const auto parts = components(env, path);
  const auto cellar = last_component(parts, [](const std::string& c) { return c == "Cellar"; });
  if (!cellar || *cellar + 2 >= parts.size() || parts[*cellar + 1] != PROGRAM) return path;
  std::vector<std::string> link(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(*cellar));
  link.emplace_back("opt");
  link.emplace_back(PROGRAM);
  link.insert(link.end(), parts.begin() + static_cast<std::ptrdiff_t>(*cellar + 3), parts.end());
  const fs::path candidate = joined(link);
  return present(candidate) ? candidate : path;
}

// apps/zevaved/<version>/rest -> apps/zevaved/current/rest, when that exists.
fs::path scoop_service_path(const UserEnv& env, const fs::path& path) {
  const auto parts = components(env, path);
  const auto apps =
      last_component(parts, [](const std::string& c) { return zevaved_contracts::ascii_iequals(c, "apps"); });
  if (!apps || *apps + 2 >= parts.size() || !zevaved_contracts::ascii_iequals(parts[*apps + 1], PROGRAM))
    return path;
  std::vector<std::string> link(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(*apps + 2));
  link.emplace_back("current");
  link.insert(link.end(), parts.begin() + static_cast<std::ptrdiff_t>(*apps + 3), parts.end());
  const fs::path candidate = joined(link);
  return present(candidate) ? candidate : path;
}

// Some folder above the copy is the top of a CMake build.
bool below_cmake_build(const fs::path& path) {
  fs::path folder = path.parent_path();
  while (!folder.empty()) {
    if (present(folder / CMAKE_CACHE)) return true;
    const fs::path up = folder.parent_path();
    if (up == folder) break;
    folder = up;
  }
  return false;
}

bool listed_by_dpkg(const fs::path& path, const fs::path& dpkg_list) {
  auto list = zevaved_core::manage::ops::read_file(dpkg_list, true);
  if (!list) return false;
  std::string_view rest = *list;
  const std::string wanted = path.native();
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Component by component, as the host compares paths, and "." components
// make no difference either.
bool same_place(const fs::path& a, const fs::path& b) {
  auto without_dots = [](const fs::path& p) {
    fs::path out;
    for (const auto& part : p)
      if (part != ".") out /= part;
    return out;
  };
  return zevaved_host::profile::same_path(without_dots(a), without_dots(b));
}

bool same_copy(const UserEnv& env, const fs::path& a, const fs::path& b) {
  if (env.platform != Platform::Windows) return same_place(a, b);
  return test_text(a) == test_text(b);
}

// The file a Scoop shim beside the candidate points at, else the candidate.
fs::path shim_target(const fs::path& candidate) {
  fs::path shim = candidate;
  shim.replace_extension("shim");
  auto text = zevaved_core::manage::ops::read_file(shim, true);
  if (!text) return channel::canonical(candidate);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with("path")) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) break;
    std::string_view value = line.substr(eq + 1);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return channel::canonical(fs::path(std::string(value)));
  }
  return channel::canonical(candidate);
}

}  // namespace

std::string_view Channel::name() const { return kTexts[value_].name; }

std::string_view Channel::display_name() const { return kTexts[value_].display; }

std::string Channel::remove_hint(std::string_view path) const {
  switch (value_) {
    case Homebrew: return "brew uninstall zevaved && brew untap zevaved/tap";
    case Scoop: return "scoop uninstall zevaved && scoop bucket rm zevaved";
    case Deb: return "sudo apt remove zevaved";
    case MacApp: return "the CLI inside the desktop app is removed with the app";
    case InstallScript:
    case Development:
    case Manual: break;
  }
  return "delete " + std::string(path);
}

std::string Channel::update_hint() const {
  switch (value_) {
    case Homebrew: return "brew upgrade zevaved";
    case Scoop: return "scoop update zevaved";
    case Deb: return std::string("download the new .deb from ") + ZEVAVED_DOWNLOAD_URL + " and install it with apt";
    case InstallScript: return std::string("curl -fsSL ") + ZEVAVED_INSTALL_SCRIPT_URL + " | sh";
    case MacApp: return "update the desktop app";
    case Development: return "rebuild it";
    case Manual: break;
  }
  return std::string("download the new release from ") + ZEVAVED_DOWNLOAD_URL + " and replace this file";
}

fs::path canonical(const fs::path& path) {
  fs::path resolved = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  const std::string& text = resolved.native();
  constexpr std::string_view verbatim = "\\\\?\\";
  if (text.starts_with(verbatim) && text.size() >= verbatim.size() + 2 && text[verbatim.size() + 1] == ':')
    return fs::path(text.substr(verbatim.size()));
  return resolved;
}

Installation classify(const UserEnv& env, const fs::path& path, const fs::path& dpkg_list) {
  const std::string test = test_text(path);
  auto has = [&](std::string_view piece) { return test.find(piece) != std::string::npos; };
  const bool linux_rules = env.platform == Platform::Linux;
  if (has("/cellar/zevaved/")) return {path, homebrew_service_path(env, path), Channel::Homebrew};
  if (has("/scoop/apps/zevaved/") || has("/scoop/apps/zevaved-"))
    return {path, scoop_service_path(env, path), Channel::Scoop};
  if (has(".app/contents/")) return {path, path, Channel::MacApp};
  // A build folder holds a development build even where the build puts the
  // desktop app beside it; an installed copy beside the app is the app's.
  if (has("/target/debug/") || has("/target/release/") || (has("/target/") && has("/release/")) ||
      (linux_rules && below_cmake_build(path)))
    return {path, path, Channel::Development};
  if (linux_rules && regular_file(path.parent_path() / DESKTOP_APP)) return {path, path, Channel::MacApp};
  if (env.platform == Platform::Windows) return {path, path, Channel::Manual};
  if (linux_rules && same_place(path, fs::path(DEB_PATH)) && listed_by_dpkg(fs::path(DEB_PATH), dpkg_list))
    return {path, path, Channel::Deb};
  if (same_place(path.parent_path(), env.home / ".local" / "bin"))
    return {path, path, Channel::InstallScript};
  return {path, path, Channel::Manual};
}

std::expected<fs::path, std::error_code> own_path() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (static_cast<std::size_t>(n) >= buffer.size())
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  buffer.resize(static_cast<std::size_t>(n));
  return fs::path(buffer);
}

std::expected<Installation, std::error_code> current(const UserEnv& env) {
  auto path = own_path();
  if (!path) return std::unexpected(path.error());
  return classify(env, channel::canonical(*path));
}

std::vector<std::pair<fs::path, Installation>> find_all(const UserEnv& env, const fs::path& dpkg_list) {
  const std::string_view file = env.platform == Platform::Windows ? PROGRAM_EXE : PROGRAM;
  std::vector<fs::path> candidates;
  for (const auto& entry : env.path) candidates.push_back(entry.empty() ? fs::path(file) : entry / file);
  switch (env.platform) {
    case Platform::MacOs:
      candidates.emplace_back("/opt/homebrew/opt/zevaved/bin/zevaved");
      candidates.emplace_back("/usr/local/opt/zevaved/bin/zevaved");
      candidates.push_back(env.home / ".local" / "bin" / PROGRAM);
      break;
    case Platform::Linux:
      candidates.emplace_back(DEB_PATH);
      candidates.emplace_back("/home/linuxbrew/.linuxbrew/opt/zevaved/bin/zevaved");
      candidates.push_back(env.home / ".local" / "bin" / PROGRAM);
      break;
    case Platform::Windows:
      candidates.push_back(env.home / "scoop" / "apps" / PROGRAM / "current" / PROGRAM_EXE);
      break;
  }
  std::vector<std::pair<fs::path, Installation>> found;
  for (const auto& candidate : candidates) {
    if (!regular_file(candidate)) continue;
    const fs::path target = shim_target(candidate);
    const bool seen = std::any_of(found.begin(), found.end(),
                                  [&](const auto& kept) { return same_copy(env, kept.second.executable, target); });
    if (seen) continue;
    found.emplace_back(candidate, classify(env, target, dpkg_list));
  }
  return found;
}

json::Value installation_json(const UserEnv& env, const Installation& installation, bool redact) {
  auto shown = [&](const fs::path& p) { return redact ? env.redact(p) : text_of(p); };
  auto value = json::Value::object();
  value.add("channel", installation.channel.name())
      .add("executable", shown(installation.executable))
      .add("servicePath", shown(installation.service_path));
  return value;
}

}  // namespace zevaved_lifecycle::channel
