#include "zevaved_platform/error.h"

#include <cerrno>
#include <cstring>

#include "text.h"
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_platform {

namespace detail {
std::string os_error_text(int number) {
  const char* desc = ::strerrordesc_np(number);
  std::string text = desc ? desc : "Unknown error " + std::to_string(number);
  return text + " (os error " + std::to_string(number) + ")";
}

}  // namespace detail

std::string display_path(std::string_view bytes) { return zevaved_contracts::utf8_lossy(bytes); }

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
  // The path is often one a caller named: the text shows a bounded part of it.
  switch (kind_) {
    case Kind::Io: return operation_ + " " + zevaved_contracts::echoed(path_) + ": " + detail_;
    case Kind::InUse: return operation_ + " " + zevaved_contracts::echoed(path_) + " is in use: " + detail_;
    case Kind::Unsafe: return "unsafe filesystem state: " + detail_;
    case Kind::Unsupported: return "unsupported: " + detail_;
    case Kind::CrossVolume: return detail_ + " are on different volumes";
    case Kind::Admission: return admission_->text();
  }
  return detail_;
}

}  // namespace zevaved_platform
