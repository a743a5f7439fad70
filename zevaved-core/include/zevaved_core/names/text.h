#pragma once
// Unicode helpers of the skill operations and their callers. ICU stays behind this header:
// callers see only UTF-8 strings and code points. (UTF-8 decoding and the
// lossy conversion are the shared ones of zevaved_contracts/utf8.h.)
#include <initializer_list>
#include <string>
#include <string_view>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_core::manage::text {

// Unicode Normalization Form C. The input must be valid UTF-8.
std::string nfc(std::string_view utf8);

// The default full lower-case mapping of the whole text (root locale), so a
// capital sigma at the end of a word becomes the final form. Valid UTF-8 in.
std::string lower(std::string_view utf8);

// Alphabetic, or of a numeric general category (Nd, Nl, No).
bool alphanumeric(char32_t cp);

// The Unicode White_Space property.
bool white_space(char32_t cp);

// The text without the Unicode white space (the White_Space property) at
// either end. Bytes that are not UTF-8 count as text, never as space.
std::string_view trim(std::string_view utf8);

// The template with each "{}", in order, replaced by the next argument.
using zevaved_contracts::fill;

}  // namespace zevaved_core::manage::text
