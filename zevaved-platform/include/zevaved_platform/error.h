#pragma once
// The error of every file-system operation that runs through a Root, and the
// helper that turns path bytes into displayable text.
#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/manifest.h"

namespace zevaved_platform {

// Path bytes as UTF-8 text: each invalid sequence becomes U+FFFD. Every path
// shown in a message goes through it.
std::string display_path(std::string_view bytes);
// The same for a path object (a template so that text arguments never find
// two equally good conversions).
template <std::same_as<std::filesystem::path> Path>
std::string display_path(const Path& path) {
  return display_path(std::string_view(path.native()));
}

class Error {
 public:
  enum class Kind { Io, InUse, Unsafe, Unsupported, CrossVolume, Admission };

  // A failed system call of `operation` (a fixed lower-case word such as
  // "open" or "flush directory") on `path` (bytes; shown lossily). EBUSY and
  // ETXTBSY make it InUse, every other number Io.
  static Error io(std::string_view operation, std::string_view path, int os_error);
  // The same for a failure that carries no system number; always Io.
  static Error io_message(std::string_view operation, std::string_view path, std::string message);
  static Error unsafe(std::string description);
  static Error unsupported(std::string description);
  // `description` is normally "<source> -> <destination>".
  static Error cross_volume(std::string description);
  static Error admission(zevaved_contracts::AdmissionError error);

  Kind kind() const { return kind_; }
  // Io and InUse: the operation name, the displayed path, and the system
  // error number (absent for io_message errors).
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  std::optional<int> os_error() const;
  // Unsafe, Unsupported, CrossVolume: the description; Io/InUse: the source text.
  const std::string& description() const { return detail_; }
  // Admission: the refusal; null for every other kind.
  const zevaved_contracts::AdmissionError* admission_error() const {
    return admission_ ? &*admission_ : nullptr;
  }

  // The text users see, such as "open a/b: No such file or directory (os error 2)".
  std::string text() const;

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::string operation_;
  std::string path_;
  int os_error_ = 0;
  std::optional<zevaved_contracts::AdmissionError> admission_;
};

// Operation names that begin the text of every Io and InUse error.
namespace op {
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kStat = "stat";
inline constexpr std::string_view kStatfs = "statfs";
inline constexpr std::string_view kList = "list";
inline constexpr std::string_view kRead = "read";
inline constexpr std::string_view kWrite = "write";
inline constexpr std::string_view kFlush = "flush";
inline constexpr std::string_view kFlushDirectory = "flush directory";
inline constexpr std::string_view kChmod = "chmod";
inline constexpr std::string_view kCreate = "create";
inline constexpr std::string_view kCreateDirectory = "create directory";
inline constexpr std::string_view kRemove = "remove";
inline constexpr std::string_view kRemoveDirectory = "remove directory";
inline constexpr std::string_view kReplace = "replace";
inline constexpr std::string_view kRename = "rename";
inline constexpr std::string_view kMove = "move";
inline constexpr std::string_view kResolve = "resolve";
inline constexpr std::string_view kReadLink = "read link";
inline constexpr std::string_view kCreateLink = "create link";
inline constexpr std::string_view kLock = "lock";
}  // namespace op

}  // namespace zevaved_platform
