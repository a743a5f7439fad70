#pragma once
// Reading helpers shared by the facade's files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz::detail {

// "claude" then "codex" for the switches that are on; [] is still sent.
JSONValue agentList(bool claude, bool codex);
// A reply's folder path; absent when the reply names none (an empty path
// would resolve to the working folder).
std::optional<std::filesystem::path> folderFrom(const JSONValue& value);
// The string elements of an array; nothing for any other value.
std::vector<std::string> strings(const JSONValue& value);
Date fromMilliseconds(std::int64_t ms);
Date fromSeconds(std::int64_t seconds);

}  // namespace ruroz::detail
