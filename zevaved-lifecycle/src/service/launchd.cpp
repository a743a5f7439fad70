// The launchd agent.
#include "zevaved_lifecycle/launchd.h"

#include <system_error>

#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/names/text.h"
#include "common.h"

namespace zevaved_lifecycle::service::launchd {

namespace fs = std::filesystem;
namespace text = zevaved_core::manage::text;
using zevaved_core::Error;
using detail::failed;
using detail::replace_all;

namespace {

constexpr std::string_view LAUNCHCTL = "launchctl";
constexpr std::string_view ID = "id";
constexpr std::string_view ID_LABEL = "id -u";
constexpr std::string_view BOOTOUT_LABEL = "launchctl bootout";
constexpr std::string_view LOG_FOLDER_TEXT = "create log folder: ";
constexpr std::string_view ARGUMENTS_KEY = "<key>ProgramArguments</key>";

// Every byte is part of the agent's identity: `query` compares whole files.
constexpr std::string_view TEMPLATE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<!-- Written by `zevaved service install`; remove it with `zevaved service uninstall`.\n"
    "     `zevaved service supervise` runs the host and turns its \"incompatible state\" exit (7)\n"
    "     into a clean exit, so KeepAlive restarts a crash or a busy lease (5) but not that. -->\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n"
    "\t<string>@LABEL@</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "@ARGUMENTS@\t</array>\n"
    "\t<key>RunAtLoad</key>\n"
    "\t<true/>\n"
    "\t<key>KeepAlive</key>\n"
    "\t<dict>\n"
    "\t\t<key>SuccessfulExit</key>\n"
    "\t\t<false/>\n"
    "\t</dict>\n"
    "\t<key>ThrottleInterval</key>\n"
    "\t<integer>10</integer>\n"
    "\t<key>ExitTimeOut</key>\n"
    "\t<integer>30</integer>\n"
    "\t<key>ProcessType</key>\n"
    "\t<string>Background</string>\n"
    "\t<key>LimitLoadToSessionType</key>\n"
    "\t<string>Aqua</string>\n"
    "\t<key>StandardOutPath</key>\n"
    "\t<string>@LOG@</string>\n"
    "\t<key>StandardErrorPath</key>\n"
    "\t<string>@LOG@</string>\n"
    "</dict>\n"
    "</plist>\n";
static_assert(TEMPLATE.size() == 986);

std::string label(const Spec& spec) { return spec.label(env::Platform::MacOs); }

std::string target(std::string_view domain, const Spec& spec) { return std::string(domain) + "/" + label(spec); }

std::string path_text(const fs::path& path) { return zevaved_contracts::utf8_lossy(path.native()); }

std::string xml_unescape(std::string value) {
  replace_all(value, "&lt;", "<");
  replace_all(value, "&gt;", ">");
  replace_all(value, "&quot;", "\"");
  replace_all(value, "&apos;", "'");
  replace_all(value, "&amp;", "&");
  return value;
}

// The first program argument of a property list.
std::optional<std::string> first_argument(std::string_view plist) {
  const auto key = plist.find(ARGUMENTS_KEY);
  if (key == std::string_view::npos) return std::nullopt;
  const auto open = plist.find("<string>", key + ARGUMENTS_KEY.size());
  if (open == std::string_view::npos) return std::nullopt;
  const auto begin = open + std::string_view("<string>").size();
  const auto close = plist.find("</string>", begin);
  if (close == std::string_view::npos) return std::nullopt;
  return xml_unescape(std::string(plist.substr(begin, close - begin)));
}

std::expected<runner::Output, Error> launchctl(cli::Context& context, const std::vector<std::string>& arguments) {
  return detail::run_tool(context.runner, LAUNCHCTL, arguments);
}

}  // namespace

fs::path plist_path(const env::UserEnv& env, const Spec& spec) {
  return env.home / "Library" / "LaunchAgents" / (label(spec) + ".plist");
}

fs::path log_path(const cli::Context& context, const Spec& spec) {
  return context.env.log_dir() / (label(spec) + ".log");
}

std::expected<std::string, Error> domain(runner::Runner& runner) {
  auto output = detail::run_tool(runner, ID, {"-u"});
  if (!output) return std::unexpected(std::move(output).error());
  const std::string_view uid = text::trim(output->stdout_text);
  const bool digits = !uid.empty() && uid.find_first_not_of("0123456789") == std::string_view::npos;
  if (output->status != 0 || !digits) return std::unexpected(failed(ID_LABEL, *output));
  return "gui/" + std::string(uid);
}

std::string xml_escape(std::string_view value) {
  std::string out(value);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  return out;
}

std::string render(const cli::Context& context, const Spec& spec) {
  std::vector<std::string> arguments{path_text(spec.program()), "service", "supervise"};
  for (auto& arg : spec.args()) arguments.push_back(std::move(arg));
  std::string block;
  for (const auto& arg : arguments) block += "\t\t<string>" + xml_escape(arg) + "</string>\n";
  std::string out(TEMPLATE);
  replace_all(out, "@LABEL@", xml_escape(label(spec)));
  replace_all(out, "@ARGUMENTS@", block);
  replace_all(out, "@LOG@", xml_escape(path_text(log_path(context, spec))));
  return out;
}

std::expected<Status, Error> Launchd::query(const Spec& spec) {
  Status status;
  const fs::path path = plist_path(context_.env, spec);
  status.definition = path_text(path);
  auto plist = zevaved_core::manage::ops::read_file(path, true);
  if (plist && zevaved_contracts::valid_utf8(*plist)) {
    status.installed = true;
    status.executable = first_argument(*plist);
    status.current = *plist == render(context_, spec);
  }
  auto gui = domain(context_.runner);
  if (!gui) return std::unexpected(std::move(gui).error());
  auto printed = launchctl(context_, {"print", target(*gui, spec)});
  if (!printed) return std::unexpected(std::move(printed).error());
  if (printed->status != 0) return status;
  status.loaded = true;
  for (std::string_view line : detail::lines(printed->stdout_text)) {
    line = text::trim(line);
    if (line == "state = running") status.running = true;
    if (line.starts_with("pid = ")) status.pid = detail::parse_u32(text::trim(line.substr(6)));
  }
  return status;
}

std::expected<bool, Error> Launchd::install(const Spec& spec) {
  std::error_code error;
  fs::create_directories(context_.env.log_dir(), error);
  if (error) return std::unexpected(Error::internal(std::string(LOG_FOLDER_TEXT) + error.message()));
  return write_if_changed(plist_path(context_.env, spec), render(context_, spec));
}

std::expected<void, Error> Launchd::start(const Spec& spec, const Status& status) {
  auto gui = domain(context_.runner);
  if (!gui) return std::unexpected(std::move(gui).error());
  auto started = status.loaded ? launchctl(context_, {"kickstart", target(*gui, spec)})
                               : launchctl(context_, {"bootstrap", *gui, path_text(plist_path(context_.env, spec))});
  if (!started) return std::unexpected(std::move(started).error());
  if (started->status == 0) return {};
  // An agent limited to graphical sessions cannot be loaded over SSH.
  if (started->stderr_text.find("125") != std::string::npos ||
      text::lower(started->stderr_text).find("domain does not support") != std::string::npos)
    return std::unexpected(Error::unsupported(std::string(DESKTOP_ONLY_TEXT)));
  return std::unexpected(failed(LAUNCHCTL, *started));
}

std::expected<void, Error> Launchd::stop(const Spec& spec, const Status& status) {
  if (!status.loaded) return {};
  auto gui = domain(context_.runner);
  if (!gui) return std::unexpected(std::move(gui).error());
  auto booted = launchctl(context_, {"bootout", target(*gui, spec)});
  if (!booted) return std::unexpected(std::move(booted).error());
  if (booted->status == 0) return {};
  // The agent may have gone by itself: only one still loaded is a failure.
  auto again = query(spec);
  if (!again) return std::unexpected(std::move(again).error());
  if (again->loaded) return std::unexpected(failed(BOOTOUT_LABEL, *booted));
  return {};
}

std::expected<bool, Error> Launchd::remove(const Spec& spec) {
  auto removed = remove_if_present(plist_path(context_.env, spec));
  if (!removed) return removed;
  if (auto log = remove_if_present(log_path(context_, spec)); !log) return log;
  return *removed;
}

}  // namespace zevaved_lifecycle::service::launchd
