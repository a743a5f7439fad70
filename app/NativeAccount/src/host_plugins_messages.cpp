// The user texts of plugin failures: the first matching row by error code,
// the data's reason and what the user was doing; the host's own message is
// never shown.
#include <chrono>

#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_plugins.h"

namespace ruroz {

namespace {

constexpr std::string_view kNotFinished = "Zevaved couldn\u2019t finish that. Try again.";
constexpr std::string_view kPartial =
    "The plugin was updated, but Zevaved couldn\u2019t keep it turned off, so it\u2019s now enabled. Disable it again "
    "if you don\u2019t want it on.";
constexpr std::string_view kToolMissing =
    "\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import \u2192 Agent CLIs.";
constexpr std::string_view kMarketplaceGone =
    "That marketplace isn\u2019t listed any more. Refresh and try again. Nothing was changed.";
constexpr std::string_view kNoLocalCopy =
    "This plugin has no copy on this computer to preview yet. Install it, or use Preview Bundle from GitHub.";
constexpr std::string_view kUnsafePreview =
    "This plugin can\u2019t be previewed safely from its files. Nothing was changed.";
constexpr std::string_view kMarketplaceRefused =
    "Zevaved won\u2019t pass that to the agent. Use owner/repository, an HTTPS or SSH Git URL, or a local folder to "
    "add; a plain marketplace name to refresh or remove. Nothing was changed.";
constexpr std::string_view kPluginRefused =
    "Zevaved won\u2019t pass that to the agent: only user-level plugins with plain names can be changed here. Nothing "
    "was changed.";
constexpr std::string_view kPluginBusy = "Zevaved is finishing another change. Try again in a moment.";
constexpr std::string_view kPluginStale =
    "The agent\u2019s settings changed while Zevaved was saving them, so nothing was changed. Try again.";
constexpr std::string_view kLocalFailure =
    "Zevaved couldn\u2019t prepare this computer\u2019s agent folders, so nothing was passed to the agent. Try again.";
constexpr std::string_view kOther =
    "Zevaved couldn\u2019t finish that. Refresh to see where things stand, then try again.";

std::string gitHub(const AppFailure& error) {
  return HostLibrary::gitHubMessage(error, HostLibrary::GitHubContext::importing, std::chrono::system_clock::now());
}

}  // namespace

std::string HostPlugins::message(const AppFailure& error, std::optional<AgentTool> agent, Context context) {
  const auto* engine = std::get_if<EngineError>(&error);
  if (!engine) return std::string(kNotFinished);
  const std::string display = agent ? std::string(rawValue(*agent)) : "";
  const std::string Name = agent ? display : "The agent";
  const std::string name = agent ? display : "the agent";
  const std::string code = engine->code();
  const auto reason = engine->data()["reason"].string();

  if (code == "legacy_app_running") return std::string(EngineError::legacyAppRunning);
  if (engine->diskFull()) return std::string(EngineError::diskFullText);
  // A plugin change whose answer was lost may have been made.
  if (engine->changeMayHaveFinished()) return engine->userMessage();
  if (reason == "partial") return std::string(kPartial);
  if (context == Context::github) return gitHub(error);
  if (code == "agent_unavailable") return (agent ? display : "This agent") + std::string(kToolMissing);
  if (code == "agent_failed")
    return Name + " couldn\u2019t complete that. Check that " + name +
           " is signed in, then try again. It may have changed some files; Refresh to see where things stand.";
  if (code == "unavailable" || code == "transport_unavailable" || code == "offline")
    return Name +
           " didn\u2019t finish in time or couldn\u2019t be reached. Check your connection, then Refresh to see where "
           "things stand.";
  if (code == "not_found") {
    if (context == Context::marketplace) return std::string(kMarketplaceGone);
    if (context == Context::preview && reason == "no_local_copy") return std::string(kNoLocalCopy);
    if (context == Context::preview)
      return "This plugin isn\u2019t listed by " + name + " any more. Refresh and try again.";
    return "That plugin isn\u2019t listed by " + name + " any more. Refresh and try again. Nothing was changed.";
  }
  if (code == "invalid_input") {
    if (context == Context::preview) return std::string(kUnsafePreview);
    if (context == Context::executable)
      return "That isn\u2019t an executable " + (agent ? display : "agent") +
             " CLI. Choose the agent\u2019s command-line tool.";
    if (context == Context::marketplace) return std::string(kMarketplaceRefused);
    return std::string(kPluginRefused);
  }
  if (code == "unauthorized" || code == "rate_limited" || code == "forbidden") return gitHub(error);
  if (code == "busy") return std::string(kPluginBusy);
  // An interrupted library change holds every change until it is undone.
  if (code == "recovery_required") return EngineError::hostMessage(code);
  if (code == "review_stale") return std::string(kPluginStale);
  if (code == "local_failure") return std::string(kLocalFailure);
  return std::string(kOther);
}

}  // namespace ruroz
