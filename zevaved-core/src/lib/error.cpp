#include "zevaved_core/error.h"
#include "zevaved_core/error_text.h"

#include <cerrno>
#include <iterator>

namespace zevaved_core {

namespace {

struct KindNames {
  std::string_view text;
  std::string_view code;
};

// Indexed by ErrorKind, in its declaration order.
constexpr KindNames kKinds[] = {
    {"invalid input", "invalid_input"},
    {"review is stale", "review_stale"},
    {"name taken", "name_taken"},
    {"recovery required", "recovery_required"},
    {"busy", "busy"},
    {"unsupported", "unsupported"},
    {"incompatible state", "incompatible_state"},
    {"sign-in required", "sign_in_required"},
    {"internal error", "internal"},
};
static_assert(std::size(kKinds) == static_cast<std::size_t>(ErrorKind::Internal) + 1);

}  // namespace

std::string_view kind_text(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)].text; }

std::string_view kind_code(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)].code; }

std::string_view reason_code(Reason reason) {
  switch (reason) {
    case Reason::MissingSkillMd: return "missing_skill_md";
    case Reason::NonPortableName: return "non_portable_name";
    case Reason::GitCheckout: return "git_checkout";
    case Reason::UnsupportedEntry: return "unsupported_entry";
    case Reason::TooLarge: return "too_large";
    case Reason::Link: return "link";
    case Reason::InvalidFrontMatter: return "invalid_front_matter";
    case Reason::FileFolderSwap: return "file_folder_swap";
    case Reason::Managed: return "managed";
    case Reason::Unwritable: return "unwritable";
    case Reason::UnwritableFile: return "unwritable_file";
    case Reason::DiskFull: return "disk_full";
    case Reason::FolderHeld: return "folder_held";
  }
  return "unsupported_entry";
}

std::optional<TextForm> read_text_form(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const std::string_view label = kKinds[i].text;
    if (text.size() > label.size() + 1 && text.starts_with(label) && text.substr(label.size(), 2) == ": ")
      return TextForm{static_cast<ErrorKind>(i), text.substr(label.size() + 2)};
  }
  return std::nullopt;
}

namespace {
ErrorKind platform_kind(zevaved_platform::Error::Kind kind) {
  using P = zevaved_platform::Error::Kind;
  switch (kind) {
    case P::InUse: return ErrorKind::Busy;
    case P::Unsafe:
    case P::Admission: return ErrorKind::InvalidInput;
    case P::Unsupported: return ErrorKind::Unsupported;
    case P::Io:
    case P::CrossVolume: return ErrorKind::Internal;
  }
  return ErrorKind::Internal;
}

bool disk_full(std::optional<int> os_error) { return os_error == ENOSPC || os_error == EDQUOT; }
}  // namespace

Error Error::system_call(std::string message, int os_error) {
  Error e = internal(std::move(message));
  if (disk_full(os_error)) e.reason_ = Reason::DiskFull;
  return e;
}

Error Error::converted(const zevaved_platform::Error& platform, bool input, std::string_view context) {
  using P = zevaved_platform::Error::Kind;
  const bool refused_call = platform.kind() == P::Io || platform.kind() == P::InUse;
  // A full disk is no fault of the input, whatever was being read or written.
  const bool full = disk_full(platform.os_error());
  const ErrorKind kind = full                   ? ErrorKind::Internal
                         : input && refused_call ? ErrorKind::InvalidInput
                                                 : platform_kind(platform.kind());
  // The kind's own text is printed in front of the message; the platform's
  // "unsupported: " would say it twice.
  std::string message = platform.kind() == P::Unsupported ? platform.description() : platform.text();
  if (!context.empty()) message = std::string(context) + ": " + message;
  Error e(kind, std::move(message));
  if (full) e.reason_ = Reason::DiskFull;
  return e;
}

Error::Error(zevaved_platform::Error platform) : Error(converted(platform, false, {})) {}

Error Error::from_input(const zevaved_platform::Error& platform, std::string_view context) {
  return converted(platform, true, context);
}

std::optional<std::string_view> Error::reason_code() const {
  if (!reason_) return std::nullopt;
  return zevaved_core::reason_code(*reason_);
}

std::string Error::text() const {
  std::string out(kind_text());
  out += ": ";
  out += message_;
  return out;
}

}  // namespace zevaved_core
