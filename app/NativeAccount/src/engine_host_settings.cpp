#include "ruroz_native_account/engine_host_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "ruroz_engine_client/engine_client.h"

extern char** environ;

namespace ruroz::EngineHostSettings {

namespace {

// The variables through which tests point a host at their stand-ins; a
// build never sets them, so the host the app starts sees them only in tests.
bool reachesStandIns(std::string_view name) {
  return name == "ZEVAVED_ALLOW_LOOPBACK_ISSUER" || name == "ZEVAVED_GITHUB_API_URL" ||
         name == "ZEVAVED_GITHUB_RAW_URL" || name.starts_with("ZEVAVED_TEST_");
}

std::map<std::string, std::string> standInVariables() {
  std::map<std::string, std::string> copied;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos && reachesStandIns(entry.substr(0, eq)))
      copied.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return copied;
}

std::string executableFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

}  // namespace

std::string profileName(MacBuildEnvironment environment) {
  return environment == MacBuildEnvironment::staging ? "staging" : "default";
}

std::optional<std::string> buildNumber(const JSONValue& info) { return info["CFBundleVersion"].string(); }

std::unique_ptr<EngineClient> client(const Library& library, MacBuildEnvironment environment) {
  return client(library, environment, executableFolder(), MacBuildEnvironment::buildInfo());
}

std::unique_ptr<EngineClient> client(const Library& library, MacBuildEnvironment environment,
                                     const std::string& appFolder, const JSONValue& info) {
  const std::string version = info["CFBundleShortVersionString"].string().value_or("dev");
  const auto program = HostLauncher::bundled(appFolder);
  if (!program) return nullptr;
  // HOME itself: Qt's home path stands "/" in for a missing one.
  const char* userHome = std::getenv("HOME");
  auto profile = HostProfile::forUser(profileName(environment), userHome ? userHome : "");
  if (!profile && profile.error().kind() == EngineError::Kind::hostStartFailed) {
    // No helper can start here: a client whose every connection is refused
    // with that cause, so that the window says why.
    auto named = HostProfile::at(profileName(environment), "/nonexistent");
    if (!named) return nullptr;
    EngineClient::Configuration configuration(std::move(*named));
    configuration.connector = [refusal = profile.error()]() -> EngineResult<std::shared_ptr<HostSocket>> {
      return std::unexpected(refusal);
    };
    return std::make_unique<EngineClient>(std::move(configuration));
  }
  if (!profile) return nullptr;
  const std::string home = library.home().string();
  auto launcher = HostLauncher::forApp(*program, buildNumber(info), {"--library-home", home}, standInVariables());
  EngineClient::Configuration configuration(std::move(*profile), std::move(launcher), "mac-app", version, 15, 900);
  configuration.expectedLibraryHome = home;
  return std::make_unique<EngineClient>(std::move(configuration));
}

}  // namespace ruroz::EngineHostSettings
