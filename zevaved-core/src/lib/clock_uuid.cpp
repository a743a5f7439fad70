#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "zevaved_core/clock.h"
#include "zevaved_core/uuid.h"

namespace zevaved_core {

namespace {
constexpr const char* kEntropyFailure = "entropy source: ";
}

std::uint64_t unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::expected<std::string, Error> random_uuid() {
  unsigned char bytes[16];
  if (getentropy(bytes, sizeof bytes) != 0) {
    int err = errno;
    return std::unexpected(Error::internal(std::string(kEntropyFailure) + std::strerror(err) +
                                                          " (os error " + std::to_string(err) + ")"));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace zevaved_core
