#pragma once
// What the bundle inspector writes for a file's executable bit, in its file
// list and in its change list alike.
#include <string_view>

namespace ruroz {

inline constexpr std::string_view kBundleExecutableYes = "yes";
inline constexpr std::string_view kBundleExecutableNo = "no";

}  // namespace ruroz
