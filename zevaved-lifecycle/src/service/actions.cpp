// The service actions: install, start, stop and removal, combined by
// `service::run` and ended by the status report.
#include <sys/stat.h>

#include <thread>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_contracts/version.h"
#include "zevaved_core/names/text.h"
#include "zevaved_lifecycle/channel.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/hostrpc.h"
#include "zevaved_lifecycle/launchd.h"
#include "zevaved_lifecycle/owner.h"
#include "zevaved_lifecycle/runkey.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_lifecycle/systemd.h"
#include "common.h"

namespace zevaved_lifecycle::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace text = zevaved_core::manage::text;
using zevaved_core::Error;
using Clock = std::chrono::steady_clock;
using detail::host_profile;

namespace {

constexpr auto POLL = std::chrono::milliseconds(200);
constexpr auto RELEASE_WAIT = std::chrono::seconds(5);

constexpr std::string_view FOREIGN_NOTE = "The background service belongs to another installation ({}); leaving it alone.";
constexpr std::string_view NOTHING_INSTALLED_NOTE = "No background service is installed; nothing to do.";
constexpr std::string_view STOPPED_NOTE = "Stopped the background host.";
constexpr std::string_view LEFT_ALONE_NOTE = "{} zevaved host{}, not started by the background service, is still running; it was left alone.";
constexpr std::string_view ALREADY_RUNNING_NOTE = "The background host is already running.";
constexpr std::string_view HANDED_OVER_NOTE = "The temporary host{} handed over to the background service.";
constexpr std::string_view OTHER_HOST_WINDOWS_NOTE =
    "Another zevaved host{}, not started by the background service, is running; leaving it alone. The service starts "
    "at your next sign-in, or run `zevaved service start` after that host exits.";
constexpr std::string_view OTHER_HOST_NOTE =
    "Another zevaved host{}, not started by the background service, is running; leaving it alone. The background "
    "service starts as soon as it exits.";
constexpr std::string_view STARTED_NOTE = "Started the background host.";
constexpr std::string_view MOVED_NOTE = "Moved the background service from {} to this installation.";
constexpr std::string_view REPLACED_NOTE = "Replaced a registration for {}, which no longer exists.";
constexpr std::string_view DEVELOPMENT_NOTE = "Note: this is a development build; the service will run it from its build folder.";
constexpr std::string_view INSTALLED_NOTE = "Installed the {} registration; it starts when you log in.";
constexpr std::string_view KEEPS_SETTINGS_NOTE = "The running host keeps its old settings until `zevaved service restart`.";
constexpr std::string_view ALREADY_INSTALLED_NOTE = "The background service was already installed.";
constexpr std::string_view REMOVED_NOTE = "Removed the {} registration.";
constexpr std::string_view NONE_INSTALLED_NOTE = "No background service was installed.";

constexpr std::string_view SHUTTING_DOWN_TEXT = "the background host is still shutting down; try again in a moment";
constexpr std::string_view NO_HAND_OVER_TEXT = "the temporary zevaved host{} did not hand over; try again in a moment";
constexpr std::string_view NOT_INSTALLED_TEXT = "no background service is installed; run `zevaved service enable`";
constexpr std::string_view PROGRAM_GONE_TEXT =
    "the background service runs {}, which no longer exists; run `zevaved service install` to repair it";
constexpr std::string_view DID_NOT_START_TEXT =
    "the background host did not start, so the service was stopped again; run `{} {}` in a terminal to see why";
constexpr std::string_view TRANSIENT_TEXT =
    "this copy of zevaved runs from {}; move zevaved to Applications first, open it from there, and turn on "
    "background sync again";
constexpr std::string_view OWNED_ELSEWHERE_TEXT =
    "the background service already runs {} (installed by {}). Manage it from that installation, or run `zevaved "
    "service install --take-over` to move it to this one";
// A line feed would add directives to a unit file or keys to a property list;
// a path that is not UTF-8 would be written lossily and start nothing.
constexpr std::string_view UNWRITABLE_PROGRAM_TEXT = "this program's path cannot be written into a service definition: ";

std::string pid_part(const hostrpc::Probe& probe) {
  return probe.pid ? " (pid " + std::to_string(*probe.pid) + ")" : "";
}

bool active(const cli::Context& context, const Status& status) {
  return status.running || (context.env.platform == env::Platform::MacOs && status.loaded);
}

// The installed definition names an existing program that is not this one.
std::optional<fs::path> foreign_program(const cli::Context& context, const Spec& spec, const Status& status) {
  if (!status.executable) return std::nullopt;
  const fs::path program(*status.executable);
  if (!program_exists(program) || same_program(context.env.platform, program, spec.program())) return std::nullopt;
  return program;
}

bool writable_program(const fs::path& program) {
  const std::string& bytes = program.native();
  if (!zevaved_contracts::valid_utf8(bytes)) return false;
  for (unsigned char c : bytes)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

void sleep_poll() { std::this_thread::sleep_for(POLL); }

std::expected<void, Error> removal(cli::Context& context, Manager& manager, const Spec& spec, bool stopped,
                                   Notes& notes, bool& changed) {
  auto removed = manager.remove(spec);
  if (!removed) return std::unexpected(std::move(removed).error());
  if (*removed) {
    notes.push_back(text::fill(REMOVED_NOTE, {manager.mechanism()}));
    changed = true;
  }
  const fs::path state = spec.state_dir(context.env);
  if (auto record = owner::read(state); record && record_matches(spec, context.env.platform, *record)) {
    if (auto gone = owner::remove(state); !gone) return gone;
  }
  if (!stopped && !*removed) notes.emplace_back(NONE_INSTALLED_NOTE);
  return {};
}

std::expected<cli::Report, Error> report(cli::Context& context, Manager& manager, const Spec& spec,
                                         const Notes& notes, bool changed) {
  auto status = manager.query(spec);
  if (!status) return std::unexpected(std::move(status).error());
  const bool running_host = host_running(spec.state_dir(context.env));
  cli::Report out;
  for (const auto& note : notes) out.text += note + "\n";
  out.text += status_text(context, manager, spec, *status, running_host);
  out.json = json::Value::object();
  out.json.add("changed", changed);
  json::Value members = status_json(context, manager, spec, *status, running_host);
  for (auto& member : members.as_object())
    out.json.add(std::move(member.key), std::move(member.value));
  return out;
}

}  // namespace

std::unique_ptr<Manager> manager_for(cli::Context& context) {
  switch (context.env.platform) {
    case env::Platform::MacOs:
      return std::make_unique<launchd::Launchd>(context);
    case env::Platform::Windows:
      return std::make_unique<runkey::RunKey>(context);
    case env::Platform::Linux:
      break;
  }
  return std::make_unique<systemd::Systemd>(context);
}

std::expected<cli::Report, Error> run(cli::Context& context, const Spec& spec, Action action, Flags flags) {
  return run(context, *manager_for(context), spec, action, flags);
}

std::expected<cli::Report, Error> run(cli::Context& context, Manager& manager, const Spec& spec, Action action,
                                      Flags flags) {
  auto first = manager.query(spec);
  if (!first) return std::unexpected(std::move(first).error());
  Notes notes;
  bool changed = false;
  const auto foreign = foreign_program(context, spec, *first);
  const bool guarded = action == Action::Start || action == Action::Stop || action == Action::Restart ||
                       action == Action::Uninstall || action == Action::Disable;
  if (flags.if_owned && guarded && foreign) {
    notes.push_back(text::fill(FOREIGN_NOTE, {json::display_text(context.env.redact(*foreign))}));
    return report(context, manager, spec, notes, false);
  }
  auto step = [&](std::expected<bool, Error> done) -> std::expected<void, Error> {
    if (!done) return std::unexpected(std::move(done).error());
    changed = changed || *done;
    return {};
  };
  std::expected<void, Error> outcome;
  switch (action.value()) {
    case Action::Status:
      break;
    case Action::Install:
      outcome = step(install_action(context, manager, spec, *first, flags, notes));
      break;
    case Action::Start:
    case Action::Restart:
      if (flags.if_installed && !first->installed) {
        notes.emplace_back(NOTHING_INSTALLED_NOTE);
        break;
      }
      if (action == Action::Restart) outcome = step(stop_action(context, manager, spec, notes));
      if (outcome) outcome = step(start_action(context, manager, spec, notes));
      break;
    case Action::Stop:
      outcome = step(stop_action(context, manager, spec, notes));
      break;
    case Action::Enable:
      outcome = step(install_action(context, manager, spec, *first, flags, notes));
      if (outcome) outcome = step(start_action(context, manager, spec, notes));
      break;
    case Action::Uninstall:
    case Action::Disable: {
      auto stopped = stop_action(context, manager, spec, notes);
      if (!stopped) return std::unexpected(std::move(stopped).error());
      changed = *stopped;
      outcome = removal(context, manager, spec, *stopped, notes, changed);
      break;
    }
  }
  if (!outcome) return std::unexpected(std::move(outcome).error());
  return report(context, manager, spec, notes, changed);
}

std::expected<bool, Error> stop_action(cli::Context& context, Manager& manager, const Spec& spec, Notes& notes) {
  auto status = manager.query(spec);
  if (!status) return std::unexpected(std::move(status).error());
  const fs::path state = spec.state_dir(context.env);
  bool changed = false;
  if (active(context, *status)) {
    if (auto stopped = manager.stop(spec, *status); !stopped) return std::unexpected(std::move(stopped).error());
    const auto deadline = Clock::now() + context.wait_limit;
    while (true) {
      auto now = manager.query(spec);
      if (now && !active(context, *now)) break;
      if (Clock::now() >= deadline) return std::unexpected(Error::busy(std::string(SHUTTING_DOWN_TEXT)));
      sleep_poll();
    }
    const auto released = Clock::now() + std::min<Clock::duration>(RELEASE_WAIT, context.wait_limit);
    while (host_running(state) && Clock::now() < released) sleep_poll();
    notes.emplace_back(STOPPED_NOTE);
    changed = true;
  }
  if (host_running(state)) {
    const auto probe = hostrpc::probe(host_profile(context, spec));
    const std::string_view who = probe.answered && probe.temporary == true ? "A temporary" : "Another";
    notes.push_back(text::fill(LEFT_ALONE_NOTE, {who, pid_part(probe)}));
  }
  return changed;
}

std::expected<bool, Error> start_action(cli::Context& context, Manager& manager, const Spec& spec, Notes& notes) {
  auto status = manager.query(spec);
  if (!status) return std::unexpected(std::move(status).error());
  if (!status->installed) return std::unexpected(Error::invalid_input(std::string(NOT_INSTALLED_TEXT)));
  if (status->executable && !program_exists(*status->executable))
    return std::unexpected(
        Error::invalid_input(text::fill(PROGRAM_GONE_TEXT, {context.env.redact(fs::path(*status->executable))})));
  if (status->running) {
    notes.emplace_back(ALREADY_RUNNING_NOTE);
    return false;
  }
  const fs::path state = spec.state_dir(context.env);
  if (host_running(state)) {
    const auto profile = host_profile(context, spec);
    const auto probe = hostrpc::probe(profile);
    if (probe.answered && probe.temporary == true) {
      if (!hostrpc::request_stop(profile) || !wait_released(context.wait_limit, state))
        return std::unexpected(Error::busy(text::fill(NO_HAND_OVER_TEXT, {pid_part(probe)})));
      notes.push_back(text::fill(HANDED_OVER_NOTE, {pid_part(probe)}));
    } else if (context.env.platform == env::Platform::Windows) {
      notes.push_back(text::fill(OTHER_HOST_WINDOWS_NOTE, {pid_part(probe)}));
      return false;
    } else {
      if (auto started = manager.start(spec, *status); !started) return std::unexpected(std::move(started).error());
      notes.push_back(text::fill(OTHER_HOST_NOTE, {pid_part(probe)}));
      return true;
    }
  }
  if (auto started = manager.start(spec, *status); !started) return std::unexpected(std::move(started).error());
  const auto deadline = Clock::now() + context.wait_limit;
  while (true) {
    if (host_running(state)) {
      auto now = manager.query(spec);
      if (now && now->running) {
        notes.emplace_back(STARTED_NOTE);
        return true;
      }
    }
    if (Clock::now() >= deadline) {
      if (auto last = manager.query(spec)) (void)manager.stop(spec, *last);
      return std::unexpected(Error::internal(
          text::fill(DID_NOT_START_TEXT, {context.env.redact(spec.program()), joined(spec.args())})));
    }
    sleep_poll();
  }
}

std::expected<bool, Error> install_action(cli::Context& context, Manager& manager, const Spec& spec,
                                          const Status& first, Flags flags, Notes& notes) {
  const auto& env = context.env;
  const auto installation = channel::classify(env, spec.program());
  if (installation.channel == channel::Channel::MacApp) {
    if (auto place = transient_location(spec.program()))
      return std::unexpected(Error::unsupported(text::fill(TRANSIENT_TEXT, {*place})));
  }
  if (!writable_program(spec.program()))
    return std::unexpected(
        Error::unsupported(std::string(UNWRITABLE_PROGRAM_TEXT) + json::debug_quote(spec.program().native())));
  if (first.executable && !same_program(env.platform, fs::path(*first.executable), spec.program())) {
    const fs::path old(*first.executable);
    if (!program_exists(old)) {
      notes.push_back(text::fill(REPLACED_NOTE, {json::display_text(env.redact(old))}));
    } else if (!flags.take_over) {
      const auto owner = channel::classify(env, channel::canonical(old));
      return std::unexpected(
          Error::review_stale(text::fill(OWNED_ELSEWHERE_TEXT, {env.redact(old), owner.channel.display_name()})));
    } else {
      notes.push_back(text::fill(MOVED_NOTE, {json::display_text(env.redact(old))}));
      if (first.running) {
        if (auto stopped = manager.stop(spec, first); !stopped) return std::unexpected(std::move(stopped).error());
      }
    }
  }
  if (installation.channel == channel::Channel::Development) notes.emplace_back(DEVELOPMENT_NOTE);
  auto installed = manager.install(spec);
  if (!installed) return installed;
  owner::Owner record{std::string(installation.channel.name()), spec.program().native(), spec.label(env.platform),
                      std::string(zevaved_contracts::kVersion)};
  if (auto written = owner::write(spec.state_dir(env), record); !written)
    return std::unexpected(std::move(written).error());
  if (*installed) {
    notes.push_back(text::fill(INSTALLED_NOTE, {manager.mechanism()}));
    if (first.running) notes.emplace_back(KEEPS_SETTINGS_NOTE);
  } else {
    notes.emplace_back(ALREADY_INSTALLED_NOTE);
  }
  return *installed;
}

bool wait_released(std::chrono::milliseconds wait_limit, const fs::path& state_dir) {
  const auto deadline = Clock::now() + wait_limit;
  while (true) {
    if (!host_running(state_dir)) return true;
    if (Clock::now() >= deadline) return false;
    sleep_poll();
  }
}

std::optional<std::string> transient_location(const fs::path& path) {
  const std::string text = zevaved_contracts::utf8_lossy(path.native());
  if (text.find("/AppTranslocation/") != std::string::npos)
    return "a temporary translocated location (macOS App Translocation)";
  if (text.starts_with("/Volumes/")) return "a mounted disk image or external volume";
  if (text.starts_with("/private/var/folders/") || text.starts_with("/var/folders/")) return "a temporary folder";
  return std::nullopt;
}

bool record_matches(const Spec& spec, env::Platform platform, const owner::Owner& record) {
  return record.service == spec.label(platform);
}

}  // namespace zevaved_lifecycle::service
