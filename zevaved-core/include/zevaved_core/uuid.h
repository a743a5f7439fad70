#pragma once
#include <expected>
#include <string>

#include "zevaved_core/error.h"

namespace zevaved_core {

// A random version-4 UUID from 16 bytes of the system's entropy source, as 36
// lowercase hyphenated characters. Fails (Internal) only when the entropy
// source does: an identifier must never come from a weaker source.
std::expected<std::string, Error> random_uuid();

}  // namespace zevaved_core
