#pragma once
// Standard padded Base64 (RFC 4648 alphabet) with a strict decoder: only the
// exact text the encoder produces is accepted. Padding is required, and a
// final symbol that carries bits beyond the encoded bytes is refused, so that
// every byte sequence has one stored form.
#include <expected>
#include <string>
#include <string_view>

namespace zevaved_core::sync::base64 {

std::string encode(std::string_view bytes);
// Appends the encoding to `out` (large bodies are written in place).
void encode_to(std::string& out, std::string_view bytes);

// The decoded bytes, or the refusal's text:
//   "Invalid symbol <byte>, offset <index>."
//   "Invalid input length: <length>"
//   "Invalid last symbol <byte>, offset <index>."
//   "Invalid padding"
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace zevaved_core::sync::base64
