// `zevaved self uninstall`: the plan, and with "--yes" the service and then
// the program file, in that order, so that a failure at the program leaves
// the service removed and nothing else half done.
#include "zevaved_lifecycle/uninstall.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_lifecycle/doctor.h"

namespace zevaved_lifecycle::uninstall {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace text = zevaved_core::manage::text;
using channel::Channel;
using zevaved_core::Error;

namespace {

constexpr std::string_view DEFAULT_PROFILE = "default";
constexpr std::string_view STOP_SERVICE_PLANNED = "Stop and remove the background service ({})";
constexpr std::string_view STOPPED_SERVICE_DONE = "Stopped and removed the background service";
constexpr std::string_view OTHER_SERVICE_KEPT = "The background service, which belongs to another installation ({})";
constexpr std::string_view SIGN_OUT_NEXT =
    "If you signed in, run `zevaved auth logout` first so this computer is signed out and its credentials are removed";
constexpr std::string_view DELETE_PLANNED = "Delete {}";
constexpr std::string_view MOVED_DONE = "Moved the program to {}; delete it after this window closes";
constexpr std::string_view DELETED_DONE = "Deleted {}";
constexpr std::string_view REMOVE_PROGRAM_NEXT = "Remove the program: {}";
constexpr std::string_view SKILLS_KEPT = "{} skills in {}: untouched";
constexpr std::string_view MANAGED_KEPT = "Every skill folder zevaved managed stays where it is, with its current contents";
constexpr std::string_view STATE_KEPT =
    "Local records, reviews and recovery copies in {}. Reinstalling picks up where you left off. To remove them too, "
    "check `zevaved recover --state {}` reports nothing, then delete that folder";
constexpr std::string_view LOGS_KEPT = "Logs in {}";
constexpr std::string_view ACCOUNT_KEPT = "Your synced skills in your {} account";
constexpr std::string_view DONE_HEADER = "Uninstalled zevaved from this computer.";
constexpr std::string_view PLAN_HEADER = "zevaved self uninstall would:";
constexpr std::string_view NOTHING_PLANNED = "  (nothing to remove automatically)";
constexpr std::string_view GO_AHEAD = "Run `zevaved self uninstall --yes{}` to go ahead.";
constexpr std::string_view BINARY_PLACEHOLDER = " [--remove-binary]";
constexpr std::string_view OLD_EXTENSION = "exe.old";

bool own_copy(Channel channel) { return channel == Channel::InstallScript || channel == Channel::Manual; }

json::Value strings(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push(item);
  return out;
}

// The service counts as this installation's unless its definition names an
// existing program that is neither its service path nor the copy itself.
bool owns_service(const env::UserEnv& env, const service::Status& status, const channel::Installation& installation) {
  if (!status.executable) return true;
  const fs::path program(*status.executable);
  if (!service::program_exists(program)) return true;
  return service::program_key(env.platform, program) == service::program_key(env.platform, installation.service_path) ||
         service::same_program(env.platform, program, installation.executable);
}

}  // namespace

cli::Result run(cli::Context& context, const Options& options) {
  auto installation = channel::current(context.env);
  if (!installation) return std::unexpected(Error::internal("find this program: " + installation.error().message()));
  return run(context, *service::manager_for(context), options, *installation);
}

cli::Result run(cli::Context& context, service::Manager& manager, const Options& options,
                const channel::Installation& installation) {
  const auto& env = context.env;
  if (installation.channel == Channel::MacApp) return std::unexpected(Error::unsupported(std::string(APP_COPY_TEXT)));
  auto spec = service::Spec::new_(options.profile.value_or(std::string(DEFAULT_PROFILE)), installation.service_path,
                                  options.profile_dir);
  if (!spec) return std::unexpected(std::move(spec).error());
  auto status = manager.query(*spec);
  if (!status) return std::unexpected(std::move(status).error());

  std::vector<std::string> planned, done, kept, next;
  if (status->installed) {
    if (owns_service(env, *status, installation)) {
      planned.push_back(text::fill(STOP_SERVICE_PLANNED, {manager.mechanism()}));
      if (options.yes) {
        auto disabled = service::run(context, manager, *spec, service::Action::Disable, service::Flags{});
        if (!disabled) return std::unexpected(std::move(disabled).error());
        done.emplace_back(STOPPED_SERVICE_DONE);
      }
    } else {
      kept.push_back(text::fill(OTHER_SERVICE_KEPT, {env.redact(fs::path(*status->executable))}));
    }
  }

  next.emplace_back(SIGN_OUT_NEXT);
  const fs::path& program = installation.executable;
  if (own_copy(installation.channel) && options.remove_binary) {
    planned.push_back(text::fill(DELETE_PLANNED, {env.redact(program)}));
    if (options.yes) {
      // Shown in full: the user may need to find the file again.
      const std::string full = zevaved_contracts::utf8_lossy(program.native());
      if (env.platform == env::Platform::Windows) {
        fs::path aside = program;
        aside.replace_extension(OLD_EXTENSION);
        if (std::rename(program.c_str(), aside.c_str()) != 0)
          return std::unexpected(Error::internal("move " + full + " aside: " + std::strerror(errno)));
        done.push_back(text::fill(MOVED_DONE, {zevaved_contracts::utf8_lossy(aside.native())}));
      } else {
        if (::unlink(program.c_str()) != 0)
          return std::unexpected(Error::internal("delete " + full + ": " + std::strerror(errno)));
        done.push_back(text::fill(DELETED_DONE, {full}));
      }
    }
  } else {
    next.push_back(text::fill(REMOVE_PROGRAM_NEXT, {installation.channel.remove_hint(env.redact(program))}));
  }

  for (const auto& [agent, folder] : env.agent_roots())
    if (service::folder_exists(folder)) kept.push_back(text::fill(SKILLS_KEPT, {agent, env.redact(folder)}));
  kept.emplace_back(MANAGED_KEPT);
  const fs::path state = spec->state_dir(env);
  if (service::program_exists(state)) kept.push_back(text::fill(STATE_KEPT, {env.redact(state), env.redact(state)}));
  if (service::program_exists(env.log_dir())) kept.push_back(text::fill(LOGS_KEPT, {env.redact(env.log_dir())}));
  kept.push_back(text::fill(ACCOUNT_KEPT, {doctor::cloud_host()}));

  cli::Report report;
  auto line = [&](std::string_view piece) { report.text += json::display_text(piece) + "\n"; };
  if (options.yes) {
    line(DONE_HEADER);
    for (const auto& item : done) line("  done: " + item);
  } else {
    line(PLAN_HEADER);
    for (const auto& item : planned) line("  - " + item);
    if (planned.empty()) line(NOTHING_PLANNED);
  }
  line("Kept:");
  for (const auto& item : kept) line("  - " + item);
  line("To finish:");
  for (const auto& item : next) line("  - " + item);
  if (!options.yes) {
    const bool hint = !own_copy(installation.channel);
    line(text::fill(GO_AHEAD, {!hint && !options.remove_binary ? BINARY_PLACEHOLDER : ""}));
  }
  report.json = json::Value::object();
  report.json.add("channel", installation.channel.name())
      .add("done", strings(done))
      .add("dryRun", !options.yes)
      .add("kept", strings(kept))
      .add("next", strings(next))
      .add("planned", strings(planned));
  return report;
}

}  // namespace zevaved_lifecycle::uninstall
