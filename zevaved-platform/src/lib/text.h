#pragma once
#include <string>
#include <string_view>

namespace zevaved_platform::detail {

// A system error as users see it: "No such file or directory (os error 2)".
std::string os_error_text(int number);
// The source of an error about a path that no system call can take.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

}  // namespace zevaved_platform::detail
