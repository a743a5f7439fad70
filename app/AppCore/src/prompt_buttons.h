#pragma once
// Button titles the model's prompts share.
#include <string_view>

namespace ruroz {

inline constexpr std::string_view kCancel = "Cancel";

}  // namespace ruroz
