#pragma once
// When two names are "the same name", and which skill-relative paths can be
// written on every supported system. Pure functions, safe on any thread.
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_core::manage::updates {

// The comparison key of a name or skill-relative path: Unicode NFC, then the
// default full lower-case mapping of the whole text. Names whose keys are equal
// collide (README.md and readme.MD; é composed and decomposed). No folding
// beyond lower-casing: ß stays ß, the ligature ﬁ stays ﬁ.
std::string fold(std::string_view name);

// True when the skill-relative path ("/"-separated segments) is at most 1024
// bytes and every segment is 1-255 bytes, not "." or "..", does not end in a
// space or ".", holds no control character nor any of " * : < > ? \ |, and
// does not have a Windows device name as its stem.
bool portable_path(std::string_view path);
// One segment of such a path, whatever the path's length.
bool portable_name(std::string_view name);

inline constexpr std::string_view kNotPortableSuffix =
    " is not a portable file path inside a skill; it is not updated";

// Succeeds when portable_path accepts the path; otherwise invalid input with
// the reason "non_portable_name" and the path, in debug notation, followed by
// kNotPortableSuffix.
std::expected<void, Error> require_portable(std::string_view path);

}  // namespace zevaved_core::manage::updates
