// Build-time values of the cloud environment and the library's location.
#include "ruroz_skill_core/build_environment.h"

#include <array>

#include "ruroz_engine_client/host_profile.h"

namespace ruroz {

namespace {

constexpr std::array kAllEnvironments{MacBuildEnvironment(MacBuildEnvironment::production),
                                      MacBuildEnvironment(MacBuildEnvironment::staging)};

}  // namespace

std::optional<MacBuildEnvironment> MacBuildEnvironment::fromRawValue(std::string_view raw) {
  for (auto e : kAllEnvironments)
    if (e.rawValue() == raw) return e;
  return std::nullopt;
}

std::span<const MacBuildEnvironment> MacBuildEnvironment::allCases() { return kAllEnvironments; }

MacBuildEnvironment MacBuildEnvironment::current() { return production; }

std::string_view MacBuildEnvironment::rawValue() const { return case_ == production ? "production" : "staging"; }

std::string MacBuildEnvironment::origin() const {
  return case_ == production ? RUROZ_PRODUCTION_ORIGIN : RUROZ_STAGING_ORIGIN;
}

std::string MacBuildEnvironment::host() const {
  std::string h = origin().substr(std::string_view("https://").size());
  if (auto colon = h.find(':'); colon != std::string::npos) h.resize(colon);
  return h;
}

std::string MacBuildEnvironment::displayName() const { return case_ == production ? "zevaved" : "zevaved Staging"; }

std::string MacBuildEnvironment::website(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  return origin() + "/" + std::string(path);
}

std::string MacBuildEnvironment::accountKeychainService() const {
  return std::string(kApplicationIdentifier) +
         (case_ == production ? ".mac.native-account.v1" : ".mac.staging.native-account.v1");
}

std::string MacBuildEnvironment::gitHubKeychainService() const {
  return std::string(kApplicationIdentifier) + (case_ == production ? ".virovur.github" : ".mac.staging.github");
}

bool MacBuildEnvironment::serviceEnabled(const JSONValue& info) const {
  const std::string environment = info["NativeEnvironment"].string().value_or("production");
  if (environment != rawValue()) return false;
  return info["NativeServiceEnabled"].boolean().value_or(false);
}

JSONValue MacBuildEnvironment::buildInfo() {
  JSONValue::Object info{{"NativeEnvironment", RUROZ_NATIVE_ENVIRONMENT},
                         {"NativeServiceEnabled", bool(RUROZ_NATIVE_SERVICE_ENABLED)},
                         {"CFBundleShortVersionString", RUROZ_APP_VERSION}};
  // A build without a build number has no entry, as a bundle without one.
  if (constexpr std::string_view build = RUROZ_BUILD_NUMBER; !build.empty()) info.emplace("CFBundleVersion", build);
  return JSONValue(std::move(info));
}

std::optional<SeparateLibraryNotice> MacBuildEnvironment::separateLibraryNotice(
    const std::optional<std::filesystem::path>& explicitHome) const {
  if (case_ == production || explicitHome) return std::nullopt;
  return SeparateLibraryNotice{
      "Staging test library",
      "This build uses its own skills folder, separate from your real Claude and Codex skills.",
      "This staging build uses its own skills folder, so skills from your real Claude and Codex folders do not "
      "appear here."};
}

Library MacBuildEnvironment::library(const std::filesystem::path& userHome,
                                     const std::optional<std::filesystem::path>& explicitHome,
                                     const std::filesystem::path& configFolder,
                                     const std::filesystem::path& dataFolder) const {
  if (case_ == staging) {
    const auto base = dataFolder / "zevaved Staging";
    return Library::open(explicitHome.value_or(base / "Home"), base / "Support");
  }
  if (explicitHome) return Library::open(*explicitHome);
  return Library::open(userHome, std::nullopt, configFolder);
}

}  // namespace ruroz
