// The background service bridge: the service command run as a child, its answer read into a state.
#include "ruroz_native_account/background_sync_service.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "ruroz_engine_client/host_launcher.h"
#include "zevaved_platform/process.h"

namespace ruroz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoAnswer = "the background service tool gave no answer";
constexpr std::string_view kDefaultProfile = "default";

// The channel the `zevaved` that ships with the app records for itself.
constexpr std::string_view kAppChannel = "mac-app";
// The app's own executable: a `zevaved` in the same folder came with a copy
// of the app, as the installation channels decide.
constexpr std::string_view kAppExecutable = "Ruroz";

// Who set the service up, in the words of the settings screen's sentence.
constexpr std::string_view kHomebrew = "Homebrew";
constexpr std::string_view kAnotherApp = "another copy of the Zevaved app";
constexpr std::string_view kCommandLineTool = "the Zevaved command-line tool";

// The service report writes paths inside the home folder with a leading "~".
std::string homeExpanded(const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) return path;
  return QDir::homePath().toStdString() + path.substr(1);
}

// A path that cannot be resolved (gone, unreadable) is compared as written.
std::string linksResolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

bool besideTheApp(const std::string& program) {
  const fs::path path(homeExpanded(program));
  if (!path.is_absolute()) return false;
  std::error_code ec;
  return fs::is_regular_file(path.parent_path() / kAppExecutable, ec);
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

}  // namespace

BackgroundSyncService::BackgroundSyncService(fs::path helper, std::string profile,
                                             std::vector<std::string> extraArguments)
    : helper_(std::move(helper)), profile_(std::move(profile)), extraArguments_(std::move(extraArguments)) {}

std::optional<BackgroundSyncService> BackgroundSyncService::forApp() {
  const std::string folder = QCoreApplication::applicationDirPath().toStdString();
  if (folder.empty()) return std::nullopt;
  return forApp(folder);
}

std::optional<BackgroundSyncService> BackgroundSyncService::forApp(const std::string& appFolder) {
  auto helper = HostLauncher::bundled(appFolder);
  if (!helper) return std::nullopt;
  return BackgroundSyncService(std::move(*helper), std::string(kDefaultProfile), {});
}

tasks::Task<EngineResult<BackgroundSyncService::State>> BackgroundSyncService::status() const {
  return run(*this, "status");
}

tasks::Task<EngineResult<BackgroundSyncService::State>> BackgroundSyncService::enable() const {
  return run(*this, "enable");
}

tasks::Task<EngineResult<BackgroundSyncService::State>> BackgroundSyncService::disable() const {
  return run(*this, "disable");
}

tasks::Task<EngineResult<BackgroundSyncService::State>> BackgroundSyncService::run(BackgroundSyncService service,
                                                                                   std::string command) {
  // Resolving links and looking at folders is file work too, so the whole
  // answer is read where the child was waited for.
  auto work = tasks::onWorkerThread(
      [service = std::move(service), command = std::move(command)](std::stop_token) -> EngineResult<State> {
        auto result = service.invoke(command);
        if (!result) return std::unexpected(std::move(result).error());
        return service.state(*result);
      });
  auto answer = co_await work;
  co_return answer;
}

std::vector<std::string> BackgroundSyncService::arguments(const std::string& command) const {
  std::vector<std::string> argv{"service", command, "--profile", profile_, "--json"};
  argv.insert(argv.end(), extraArguments_.begin(), extraArguments_.end());
  return argv;
}

EngineResult<JSONValue> BackgroundSyncService::invoke(const std::string& command) const {
  std::vector<std::string> argv{helper_.string()};
  for (auto& argument : arguments(command)) argv.push_back(std::move(argument));
  const auto output = zevaved_platform::process::read_output(helper_, argv, watchdog_);
  if (!output) return std::unexpected(EngineError::posix("posix_spawn", output.error()));
  const auto answer = JSONValue::parse(*output);
  if (!answer) return std::unexpected(EngineError::protocolViolation(std::string(kNoAnswer)));
  if ((*answer)["ok"].boolean() == std::optional<bool>(true)) return (*answer)["result"];
  const JSONValue& error = (*answer)["error"];
  return std::unexpected(
      EngineError::host(error["code"].string().value_or("internal"), error["message"].string().value_or(""), false));
}

BackgroundSyncService::State BackgroundSyncService::state(const JSONValue& result) const {
  State state;
  state.installed = result["installed"].boolean().value_or(false);
  state.running = result["running"].boolean().value_or(false);
  if (!state.installed) return state;
  const auto executable = result["executable"].string();
  const auto channel = result["owner"]["channel"].string();
  if (channel == kAppChannel) state.ownedByThisApp = !executable || sameProgram(*executable);
  else if (!channel) state.ownedByThisApp = executable && sameProgram(*executable);
  if (!state.ownedByThisApp) state.otherOwner = describe(channel, executable);
  return state;
}

bool BackgroundSyncService::sameProgram(const std::string& executable) const {
  return linksResolved(homeExpanded(executable)) == linksResolved(helper_.string());
}

std::string BackgroundSyncService::describe(const std::optional<std::string>& channel,
                                            const std::optional<std::string>& executable) {
  if (channel) {
    if (*channel == "homebrew") return std::string(kHomebrew);
    if (*channel == kAppChannel) return std::string(kAnotherApp);
    if (*channel == "install-script" || *channel == "manual") return std::string(kCommandLineTool);
    return *channel;
  }
  const std::string path = executable.value_or("");
  if (contains(path, "/Cellar/") || contains(path, "/homebrew/opt/")) return std::string(kHomebrew);
  if (besideTheApp(path)) return std::string(kAnotherApp);
  return std::string(kCommandLineTool);
}

}  // namespace ruroz
