#include "zevaved_core/sync/base64.h"

#include <array>
#include <cstdint>

namespace zevaved_core::sync::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  encode_to(out, bytes);
  return out;
}

void encode_to(std::string& out, std::string_view bytes) {
  // Sized once and filled by index: partition documents carry large bodies.
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    o[2] = kAlphabet[n >> 6 & 63];
    o[3] = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    if (rest == 2) o[2] = kAlphabet[n >> 6 & 63];
  }
}

// The text is read as whole quads followed by one final group of one to four
// bytes (the last quad when the length is a multiple of four); only that
// final group may hold padding. Refusals name the first offending byte.
std::expected<std::string, std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };

  // A stray last byte (a line feed, say) is reported as itself rather than
  // as a length problem.
  if (rem == 1 && byte(n - 1) != kPad && kTable[byte(n - 1)] == kInvalid)
    return std::unexpected(invalid_symbol(n - 1, byte(n - 1)));

  std::size_t body = n - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t v = kTable[byte(i + k)];
      if (v == kInvalid) return std::unexpected(invalid_symbol(i + k, byte(i + k)));
      acc = acc << 6 | v;
    }
    out.push_back(static_cast<char>(acc >> 16));
    out.push_back(static_cast<char>(acc >> 8));
    out.push_back(static_cast<char>(acc));
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last = 0;
  for (std::size_t k = body; k < n; ++k) {
    unsigned char b = byte(k);
    if (b == kPad) {
      if (k - body < 2) return std::unexpected(invalid_symbol(k, b));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return std::unexpected(invalid_symbol(first_pad, kPad));
    std::uint8_t v = kTable[b];
    if (v == kInvalid) return std::unexpected(invalid_symbol(k, b));
    last = b;
    morsels[count++] = v;
  }
  if (n > 0 && count < 2) return std::unexpected("Invalid input length: " + std::to_string(body + count));
  if ((pads + count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  std::size_t bytes = count * 6 / 8;
  std::uint32_t acc = static_cast<std::uint32_t>(morsels[0]) << 26 | static_cast<std::uint32_t>(morsels[1]) << 20 |
                      static_cast<std::uint32_t>(morsels[2]) << 14 | static_cast<std::uint32_t>(morsels[3]) << 8;
  std::uint32_t unused = bytes == 0 ? ~0u : ~0u >> (bytes * 8);
  if (count > 0 && (acc & unused) != 0)
    return std::unexpected("Invalid last symbol " + std::to_string(last) + ", offset " +
                           std::to_string(body + count - 1) + ".");
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(acc >> (24 - 8 * k)));
  return out;
}

}  // namespace zevaved_core::sync::base64
