#pragma once
// What a JSON number's literal says beyond its kind. An integer too large for
// 64 bits is kept as Number::Kind::Real, yet a rule for "a non-negative
// integer" must still count it as one: a size or offset beyond 64 bits is
// over every limit, not absent.
#include <cstdint>
#include <optional>

#include "zevaved_contracts/json.h"

namespace zevaved_contracts::json {

// Whether the literal is an integer, without fraction or exponent, whatever
// its size.
bool is_integer(const Number& number);

// A non-negative integer literal as its value, one above 2^64-1 as 2^64-1 (so
// that a limit check refuses it); nothing for a negative integer, minus zero,
// a fraction or an exponent.
std::optional<std::uint64_t> saturated_u64(const Number& number);

}  // namespace zevaved_contracts::json
