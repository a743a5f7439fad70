#pragma once
// The check that a text may be given to toml++ (used by toml_reader.h, and
// kept apart from it so that its file does not compile the library).
#include <optional>
#include <string>
#include <string_view>

namespace zevaved_core::toml_reader {

// Why the library may not be given `text`: "{what} at line {n}, column {n}"
// (columns counted in code points, as the library counts them), or nothing.
// The text is valid UTF-8.
std::optional<std::string> toml_text_refusal(std::string_view text);

}  // namespace zevaved_core::toml_reader
