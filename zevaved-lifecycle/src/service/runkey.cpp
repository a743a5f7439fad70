// The Windows sign-in entry.
#include "zevaved_lifecycle/runkey.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_lifecycle/hostrpc.h"
#include "common.h"

namespace zevaved_lifecycle::service::runkey {

namespace text = zevaved_core::manage::text;
using zevaved_core::Error;
using Clock = std::chrono::steady_clock;
using detail::failed;

namespace {

constexpr std::string_view REG = "reg";
constexpr std::string_view POWERSHELL = "powershell";
constexpr std::string_view TASKKILL = "taskkill";
constexpr std::string_view HEADLESS = "--headless";
constexpr std::string_view DEFAULT_SYSTEM_ROOT = "C:\\Windows";
constexpr std::string_view REG_SZ = "REG_SZ";
constexpr std::string_view ADD_LABEL = "reg add";
constexpr std::string_view DELETE_LABEL = "reg delete";
constexpr std::string_view LISTING_LABEL = "listing processes";
constexpr std::string_view START_TEXT = "start the host: ";
// The value quotes both paths as they are: a double quote would end the
// quoted path early and a control character breaks the value.
constexpr std::string_view UNQUOTABLE_TEXT = "this path cannot be written between double quotes into the Run value: ";
constexpr auto POLL = std::chrono::milliseconds(200);
// taskkill's answer for a process that ended before it could be killed.
constexpr int TASKKILL_GONE = 128;

constexpr std::string_view SCRIPT_HEAD = "Get-CimInstance Win32_Process -Filter \"Name='";
constexpr std::string_view SCRIPT_TAIL =
    "'\" | ForEach-Object { $p = Get-CimInstance Win32_Process -Filter \"ProcessId=$($_.ParentProcessId)\"; "
    "\"$($_.ProcessId)`t$($p.CommandLine)`t$($_.CommandLine)\" }";
static_assert(SCRIPT_HEAD.size() == 45 && SCRIPT_TAIL.size() == 157);

std::string value_name(const Spec& spec) { return spec.label(env::Platform::Windows); }

std::string program_text(const Spec& spec) { return zevaved_contracts::utf8_lossy(spec.program().native()); }

// The last component of a Windows path; empty when it ends in a separator.
std::string_view file_name(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The C runtime reads this back as the one argument.
std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

bool quotable(std::string_view path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || byte < 0x20 || byte == 0x7F;
  });
}

// Inside a double-quoted PowerShell string only plain text may stand: "$"
// and the backquote would run code, and the WQL filter around it is
// single-quoted.
bool plain_name(std::string_view name) {
  if (name.empty() || !zevaved_contracts::valid_utf8(name)) return false;
  while (!name.empty()) {
    const auto cp = zevaved_contracts::decode_utf8(name);
    if (!cp) return false;
    const bool plain = text::alphanumeric(cp->value) || std::u32string_view(U" ._-()+").find(cp->value) != std::u32string_view::npos;
    if (!plain) return false;
    name.remove_prefix(cp->length);
  }
  return true;
}

std::expected<runner::Output, Error> run(cli::Context& context, std::string_view program,
                                         const std::vector<std::string>& arguments) {
  return detail::run_tool(context.runner, program, arguments);
}

std::vector<std::string> query_arguments(const Spec& spec) { return {"query", std::string(KEY), "/v", value_name(spec)}; }

}  // namespace

std::string conhost_path(const env::UserEnv& env) {
  std::string root = env.system_root ? zevaved_contracts::utf8_lossy(env.system_root->native())
                                     : std::string(DEFAULT_SYSTEM_ROOT);
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root + "\\System32\\conhost.exe";
}

std::string command_line(const cli::Context& context, const Spec& spec) {
  std::string out = "\"" + conhost_path(context.env) + "\" " + std::string(HEADLESS) + " \"" + program_text(spec) + "\"";
  for (const auto& arg : spec.args()) out += " " + quote_argument(arg);
  return out;
}

std::optional<std::string> listing_script(std::string_view name) {
  if (!plain_name(name)) return std::nullopt;
  return std::string(SCRIPT_HEAD) + std::string(name) + std::string(SCRIPT_TAIL);
}

std::string encode_script(std::string_view script) {
  std::string units;
  auto put = [&](char32_t unit) {
    units += static_cast<char>(unit & 0xFF);
    units += static_cast<char>((unit >> 8) & 0xFF);
  };
  const std::string valid = zevaved_contracts::utf8_lossy(script);
  for (std::string_view rest = valid; !rest.empty();) {
    const auto cp = zevaved_contracts::decode_utf8(rest);
    const char32_t value = cp ? cp->value : zevaved_contracts::kReplacementCharacter;
    rest.remove_prefix(cp ? cp->length : 1);
    if (value > 0xFFFF) {
      put(0xD800 + ((value - 0x10000) >> 10));
      put(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      put(value);
    }
  }
  return zevaved_core::sync::base64::encode(units);
}

std::expected<std::vector<std::uint32_t>, Error> service_processes(cli::Context& context, const Spec& spec) {
  const std::string program = program_text(spec);
  const auto script = listing_script(file_name(program));
  if (!script) return std::vector<std::uint32_t>{};
  auto listed = run(context, POWERSHELL, {"-NoProfile", "-NonInteractive", "-EncodedCommand", encode_script(*script)});
  if (!listed) return std::unexpected(std::move(listed).error());
  if (listed->status != 0) return std::unexpected(failed(LISTING_LABEL, *listed));
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::vector<std::uint32_t> ids;
  for (std::string_view line : detail::lines(listed->stdout_text)) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    const auto first = line.find('\t');
    if (first == std::string_view::npos) continue;
    const auto id = detail::parse_u32(text::trim(line.substr(0, first)));
    const std::string_view rest = line.substr(first + 1);
    const auto second = rest.find('\t');
    if (!id || second == std::string_view::npos || *id == own) continue;
    if (!runs_spec(split_command_line(rest.substr(second + 1)), spec)) continue;
    if (!started_by_conhost(split_command_line(rest.substr(0, second)), program)) continue;
    ids.push_back(*id);
  }
  return ids;
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::size_t i = 0;
  auto blank = [&](std::size_t at) { return at < line.size() && (line[at] == ' ' || line[at] == '\t'); };
  while (blank(i)) ++i;
  // The program: up to the next quote when quoted, with no escapes; else up
  // to white space.
  std::string program;
  if (i < line.size() && line[i] == '"') {
    const auto close = line.find('"', i + 1);
    program = std::string(line.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !blank(i)) program += line[i++];
  }
  std::vector<std::string> args{std::move(program)};
  while (true) {
    while (blank(i)) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoting = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t run = 0;
        while (i + run < line.size() && line[i + run] == '\\') ++run;
        if (i + run < line.size() && line[i + run] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            i += run + 1;
          } else {
            i += run;  // the quote switches quoting below
          }
        } else {
          arg.append(run, '\\');
          i += run;
        }
        continue;
      }
      if (c == '"') {
        if (quoting && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoting = !quoting;
          ++i;
        }
        continue;
      }
      if (!quoting && blank(i)) break;
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool runs_spec(const std::vector<std::string>& arguments, const Spec& spec) {
  if (arguments.size() < 2 || arguments[1] != "serve") return false;
  std::string profile = "default";
  std::optional<std::string> folder;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const bool last = i + 1 == arguments.size();
    if (arguments[i] == "--profile") {
      profile = last ? "" : arguments[++i];
    } else if (arguments[i] == "--profile-dir") {
      folder = last ? std::nullopt : std::optional<std::string>(arguments[++i]);
    } else {
      return false;
    }
  }
  if (profile != spec.profile()) return false;
  if (!folder || !spec.profile_dir()) return !folder && !spec.profile_dir();
  return same_path(*folder, zevaved_contracts::utf8_lossy(spec.profile_dir()->native()));
}

bool started_by_conhost(const std::vector<std::string>& arguments, std::string_view program) {
  if (arguments.size() < 3 || !text::lower(zevaved_contracts::utf8_lossy(arguments[0])).ends_with("conhost.exe"))
    return false;
  return arguments[1] == HEADLESS && same_path(arguments[2], program);
}

bool same_path(std::string_view a, std::string_view b) { return windows_path_key(a) == windows_path_key(b); }

std::expected<Status, Error> RunKey::query(const Spec& spec) {
  Status status;
  const std::string name = value_name(spec);
  status.definition = std::string(KEY) + "\\" + name;
  auto queried = run(context_, REG, query_arguments(spec));
  if (!queried) return std::unexpected(std::move(queried).error());
  if (queried->status == 0) {
    for (std::string_view line : detail::lines(queried->stdout_text)) {
      line = text::trim(line);
      if (!line.starts_with(name)) continue;
      std::string_view rest = line.substr(name.size());
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      if (!rest.starts_with(REG_SZ)) continue;
      const std::string data(text::trim(rest.substr(REG_SZ.size())));
      status.installed = true;
      const auto args = split_command_line(data);
      const auto headless = std::find(args.begin(), args.end(), HEADLESS);
      if (headless != args.end() && headless + 1 != args.end()) status.executable = *(headless + 1);
      status.current = data == command_line(context_, spec);
      break;
    }
  }
  auto ids = service_processes(context_, spec);
  if (!ids) return std::unexpected(std::move(ids).error());
  if (!ids->empty()) status.pid = ids->front();
  status.loaded = status.running = !ids->empty();
  return status;
}

std::expected<bool, Error> RunKey::install(const Spec& spec) {
  for (const std::string& path : {conhost_path(context_.env), program_text(spec)}) {
    if (!quotable(path))
      return std::unexpected(Error::unsupported(std::string(UNQUOTABLE_TEXT) + zevaved_contracts::json::debug_quote(path)));
  }
  auto status = query(spec);
  if (!status) return std::unexpected(std::move(status).error());
  if (status->current) return false;
  auto added = run(context_, REG,
                   {"add", std::string(KEY), "/v", value_name(spec), "/t", "REG_SZ", "/d", command_line(context_, spec), "/f"});
  if (!added) return std::unexpected(std::move(added).error());
  if (added->status != 0) return std::unexpected(failed(ADD_LABEL, *added));
  return true;
}

std::expected<void, Error> RunKey::start(const Spec& spec, const Status&) {
  std::vector<std::string> arguments{std::string(HEADLESS), program_text(spec)};
  for (auto& arg : spec.args()) arguments.push_back(std::move(arg));
  auto started = context_.runner.spawn_detached(conhost_path(context_.env), arguments);
  if (!started) return std::unexpected(Error::internal(std::string(START_TEXT) + started.error().message()));
  return {};
}

std::expected<void, Error> RunKey::stop(const Spec& spec, const Status&) {
  auto listed = service_processes(context_, spec);
  if (!listed) return std::unexpected(std::move(listed).error());
  if (listed->empty()) return {};
  const auto profile = detail::host_profile(context_, spec);
  const auto answer = hostrpc::probe(profile);
  const bool ours = answer.answered && answer.pid && std::ranges::find(*listed, *answer.pid) != listed->end();
  if (ours && hostrpc::request_stop(profile)) {
    const auto deadline = Clock::now() + context_.wait_limit;
    while (true) {
      if (auto again = service_processes(context_, spec); again && again->empty()) return {};
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(POLL);
    }
  }
  auto remaining = service_processes(context_, spec);
  if (!remaining) return std::unexpected(std::move(remaining).error());
  for (std::uint32_t id : *remaining) {
    auto killed = run(context_, TASKKILL, {"/PID", std::to_string(id), "/F"});
    if (!killed) return std::unexpected(std::move(killed).error());
    if (killed->status != 0 && killed->status != TASKKILL_GONE) return std::unexpected(failed(TASKKILL, *killed));
  }
  return {};
}

std::expected<bool, Error> RunKey::remove(const Spec& spec) {
  auto queried = run(context_, REG, query_arguments(spec));
  if (!queried) return std::unexpected(std::move(queried).error());
  if (queried->status != 0) return false;
  auto deleted = run(context_, REG, {"delete", std::string(KEY), "/v", value_name(spec), "/f"});
  if (!deleted) return std::unexpected(std::move(deleted).error());
  if (deleted->status != 0) return std::unexpected(failed(DELETE_LABEL, *deleted));
  return true;
}

}  // namespace zevaved_lifecycle::service::runkey
