#include "zevaved_platform/error.h"

#include <cerrno>
#include <cstring>

#include "text.h"

namespace zevaved_platform {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or, when it is
// ill-formed, minus the length of its maximal valid prefix (at least 1), which
// one U+FFFD replaces.
long sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return -static_cast<long>(i);
    unsigned char x = b(i);
    bool ok = i == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    if (!ok) return -static_cast<long>(i);
  }
  return static_cast<long>(len);
}

}  // namespace

namespace detail {
std::string os_error_text(int number) {
  const char* desc = ::strerrordesc_np(number);
  std::string text = desc ? desc : "Unknown error " + std::to_string(number);
  return text + " (os error " + std::to_string(number) + ")";
}

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = sequence(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace detail

std::string display_path(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    long n = sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

Error Error::io(std::string_view operation, std::string_view path, int os_error) {
  Error e(os_error == EBUSY || os_error == ETXTBSY ? Kind::InUse : Kind::Io, detail::os_error_text(os_error));
  e.operation_ = operation;
  e.path_ = display_path(path);
  e.os_error_ = os_error;
  return e;
}

Error Error::io_message(std::string_view operation, std::string_view path, std::string message) {
  Error e(Kind::Io, std::move(message));
  e.operation_ = operation;
  e.path_ = display_path(path);
  return e;
}

Error Error::unsafe(std::string description) { return Error(Kind::Unsafe, std::move(description)); }

Error Error::unsupported(std::string description) {
  return Error(Kind::Unsupported, std::move(description));
}

Error Error::cross_volume(std::string description) {
  return Error(Kind::CrossVolume, std::move(description));
}

Error Error::admission(zevaved_contracts::AdmissionError error) {
  Error e(Kind::Admission, {});
  e.admission_ = std::move(error);
  return e;
}

std::optional<int> Error::os_error() const {
  if (os_error_ == 0) return std::nullopt;
  return os_error_;
}

std::string Error::text() const {
  switch (kind_) {
    case Kind::Io: return operation_ + " " + path_ + ": " + detail_;
    case Kind::InUse: return operation_ + " " + path_ + " is in use: " + detail_;
    case Kind::Unsafe: return "unsafe filesystem state: " + detail_;
    case Kind::Unsupported: return "unsupported: " + detail_;
    case Kind::CrossVolume: return detail_ + " are on different volumes";
    case Kind::Admission: return admission_->text();
  }
  return detail_;
}

}  // namespace zevaved_platform
