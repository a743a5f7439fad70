#pragma once
// The one host client the app talks through: the `zevaved` installed beside
// the app's executable, serving the profile of the build environment for the
// library the app works on.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class EngineClient;

namespace EngineHostSettings {

// "staging" for the staging environment, "default" for production.
std::string profileName(MacBuildEnvironment environment);
// The information dictionary's "CFBundleVersion" when it is text.
std::optional<std::string> buildNumber(const JSONValue& info = MacBuildEnvironment::buildInfo());
// The client for the host program in the app executable's folder; none when
// that folder holds no executable `zevaved` or the profile cannot be made.
std::unique_ptr<EngineClient> client(const Library& library, MacBuildEnvironment environment);
// The same for a given app folder and information dictionary.
std::unique_ptr<EngineClient> client(const Library& library, MacBuildEnvironment environment,
                                     const std::string& appFolder, const JSONValue& info);

}  // namespace EngineHostSettings

}  // namespace ruroz
