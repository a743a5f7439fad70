#pragma once
// The one error value of the library engine. Every engine operation, and every
// command of the command line, fails with a zevaved_core::Error: a kind that
// tells the caller what class of failure happened (and so what it may do about
// it), an English message that says exactly what went wrong, and, for some
// invalid-input refusals, a fixed reason code that callers can test without
// parsing the message.
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_platform/error.h"

namespace zevaved_core {

// The nine kinds, in their fixed order.
enum class ErrorKind {
  InvalidInput,       // a bad argument, an inadmissible bundle, an unsafe file-system state
  ReviewStale,        // a review no longer matches the state it was made against
  NameTaken,          // a skill or root of that name already exists
  RecoveryRequired,   // an interrupted change must be recovered first
  Busy,               // another process or operation holds what is needed
  Unsupported,        // a volume, folder or entry of a kind the system does not handle
  IncompatibleState,  // state written by a newer program, or otherwise unusable
  SignInRequired,     // the operation needs a signed-in account
  Internal,           // any other failure: I/O, the state database, unexpected data
};

// Reason codes that tell certain refusals apart: invalid-input refusals, and
// the internal error of a disk that is full, which no retry mends. The set is
// closed on purpose: a reason is a fixed word chosen where the error is
// raised, never text built at run time.
enum class Reason {
  MissingSkillMd,    // an update or upstream folder lacks a readable SKILL.md
  NonPortableName,   // a skill name that cannot be placed on every agent's file system
  GitCheckout,       // the skill is a git checkout and must be updated with git
  UnsupportedEntry,  // a skill folder holds an entry the admission rules refuse
  TooLarge,            // a folder exceeds what an update preview may hold
  Link,                // a symbolic link where updates and saves need plain files and folders
  InvalidFrontMatter,  // SKILL.md front matter that does not read
  FileFolderSwap,      // a file on one side where the other has a folder
  Managed,             // the folder belongs to a group collection placement
  Unwritable,          // a skill folder refuses writes (permissions, an immutable entry, a read-only volume)
  UnwritableFile,      // a skill's file refuses to be replaced (immutable) in a folder that takes writes
  DiskFull,            // Internal only: the disk or the user's quota is full (ENOSPC, EDQUOT)
  FolderHeld,          // Busy only: a program other than zevaved holds the skill folder's lock
};

// "invalid input", "review is stale", ... as the text form shows the kind.
std::string_view kind_text(ErrorKind kind);
// "invalid_input", "review_stale", ...: the snake_case code of the kind.
std::string_view kind_code(ErrorKind kind);
// "missing_skill_md", "non_portable_name", "git_checkout", "unsupported_entry",
// "too_large", "link", "invalid_front_matter", "file_folder_swap", "managed",
// "unwritable", "unwritable_file", "disk_full", "folder_held".
std::string_view reason_code(Reason reason);

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // One constructor per alternative. Invalid input has two forms, with and
  // without a reason; both show the same kind text and code.
  static Error invalid_input(std::string message) { return {ErrorKind::InvalidInput, std::move(message)}; }
  static Error invalid_input(std::string message, Reason reason) {
    Error e{ErrorKind::InvalidInput, std::move(message)};
    e.reason_ = reason;
    return e;
  }
  static Error review_stale(std::string message) { return {ErrorKind::ReviewStale, std::move(message)}; }
  static Error name_taken(std::string message) { return {ErrorKind::NameTaken, std::move(message)}; }
  static Error recovery_required(std::string message) { return {ErrorKind::RecoveryRequired, std::move(message)}; }
  static Error busy(std::string message) { return {ErrorKind::Busy, std::move(message)}; }
  static Error busy(std::string message, Reason reason) {
    Error e{ErrorKind::Busy, std::move(message)};
    e.reason_ = reason;
    return e;
  }
  static Error unsupported(std::string message) { return {ErrorKind::Unsupported, std::move(message)}; }
  static Error incompatible_state(std::string message) { return {ErrorKind::IncompatibleState, std::move(message)}; }
  static Error sign_in_required(std::string message) { return {ErrorKind::SignInRequired, std::move(message)}; }
  static Error internal(std::string message) { return {ErrorKind::Internal, std::move(message)}; }
  // A failed system call with the errno it set: Internal with `message`,
  // and the reason DiskFull when the number says the disk or the quota is
  // full, so that a caller can say so instead of asking for a retry.
  static Error system_call(std::string message, int os_error);
  // The same kind and message with `reason`, for a caller that adds to a
  // message and must keep what the error says.
  Error with_message(std::string message) const {
    Error e{kind_, std::move(message)};
    e.reason_ = reason_;
    return e;
  }

  // Conversions from the errors of the layers below belong here, one implicit
  // constructor each, so that ZV_TRY carries a lower layer's error out of an
  // engine function as an engine error:
  //   - from an SQLite failure: Internal, "state database: " + SQLite's own text;
  //     the connection layer (db.h, database_error) returns it already converted.
  //
  // From the file-system layer: the message is the platform error's text,
  // less the "unsupported: " that would repeat the kind; no reason but
  // DiskFull for a call that found the disk or the quota full. Io and
  // CrossVolume are Internal, InUse Busy, Unsafe and Admission InvalidInput,
  // Unsupported Unsupported.
  Error(zevaved_platform::Error platform);  // NOLINT(google-explicit-constructor): ZV_TRY converts through it
  // The same conversion for a failure to read a folder the user named (a
  // bundle to validate or review, a skill to export): a refused system call
  // there is the input's fault, so Io and InUse are InvalidInput; every other
  // kind converts as above, so that one fault gives one kind whichever
  // command meets it. A non-empty `context` (the folder) leads the message as
  // "{context}: ".
  static Error from_input(const zevaved_platform::Error& platform, std::string_view context = {});

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Present only on the invalid-input and busy forms that carry one, and on
  // the internal error of a full disk.
  std::optional<Reason> reason() const { return reason_; }
  std::optional<std::string_view> reason_code() const;

  std::string_view kind_text() const { return zevaved_core::kind_text(kind_); }
  std::string_view code() const { return kind_code(kind_); }
  // The text form: kind text, ": ", message. The reason code is not part of it.
  std::string text() const;

  bool operator==(const Error&) const = default;

 private:
  // The one conversion from the file-system layer behind both forms above.
  static Error converted(const zevaved_platform::Error& platform, bool input, std::string_view context);

  ErrorKind kind_;
  std::string message_;
  std::optional<Reason> reason_;
};

}  // namespace zevaved_core
