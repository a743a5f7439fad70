#pragma once
// The character and device-name rules that every check of a file or folder
// name shares, so that a name accepted for a skill folder is also accepted as
// a path segment on every system the skills travel to.
#include <string_view>

namespace zevaved_core::manage::rules {

// Controls (U+0000-U+001F, U+007F-U+009F) and the characters Windows refuses
// in names: " * / : < > ? \ |
bool refused_character(char32_t cp);

// The part before the first "." is, ignoring ASCII case, a Windows device
// name: con, prn, aux, nul, com1-com9, lpt1-lpt9.
bool reserved_device_stem(std::string_view name);

// Every character decodes as UTF-8 and none is refused.
bool characters_allowed(std::string_view name);

}  // namespace zevaved_core::manage::rules
