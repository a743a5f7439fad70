#pragma once
// Helpers shared by the library's source files.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"
#include "zevaved_core/library/library.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::library::detail {

// "<folder or name>" + this: a folder that was there is gone.
inline constexpr std::string_view kDisappeared = " disappeared";

// Root::open on a path the caller named; a failure is the input's, its
// message "{}: {}" with the path as given and the platform error's text.
inline std::expected<zevaved_platform::Root, Error> open_root_as_given(const std::filesystem::path& path) {
  auto root = zevaved_platform::Root::open(path);
  if (!root) return std::unexpected(Error::from_input(root.error(), zevaved_platform::display_path(path)));
  return std::move(*root);
}

// A skill folder named on the command line or over RPC is one folder directly
// in its root: an empty name would stand for the root itself, and a name with
// a separator or a dot name for some other place. Refused before the disk is
// looked at, so that the message says what is wrong with the name.
inline std::expected<void, Error> require_plain_folder(std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
  if (plain) return {};
  return std::unexpected(Error::invalid_input("the folder name must be a plain name (one folder directly in the root), not " +
                                              zevaved_contracts::quote_path(name)));
}

// Adopts unrecorded skill folders of one root: the root is opened once and
// bound when the first folder proves to be a skill folder, so a batch (a
// listing meeting thousands of new folders) pays for that once. Each
// adoption is one transaction, a savepoint inside the caller's batch.
class Adoption {
 public:
  // What adopting one folder finds on disk, taken before anything is
  // written: whether it is a skill folder, its witness and its content's
  // hash. The failures keep the place they have in an adoption: a refusal
  // comes before the root is bound, a failure after the folder was found
  // unrecorded.
  struct Look {
    std::string name;
    std::optional<Error> refused;
    std::optional<Error> failed;
    SkillReport report;
    SkillWitness witness;
  };

  // The caller has checked that no install operation is open.
  static std::expected<Adoption, Error> begin(Engine& engine, const std::filesystem::path& path);
  std::expected<SkillReport, Error> adopt(std::string_view name);
  // The disk part of adopting `name`; it writes nothing and touches no
  // database, so that the looks of many folders may run side by side.
  Look look(std::string_view name) const;
  // Records what `look` found, checking the database first.
  std::expected<SkillReport, Error> record(Look look);

 private:
  Adoption(Engine& engine, zevaved_platform::Root root) : engine_(&engine), root_(std::move(root)) {}
  Engine* engine_;
  zevaved_platform::Root root_;
  std::optional<std::string> root_id_;
};

// One report per (file, flag) pair, in scan order.
std::vector<FileReport> file_reports(std::span<const zevaved_platform::ScannedFile> files,
                                     std::span<const ExecutableFlag> flags);

// The system's text for an error number, as file errors show it.
std::string system_text(int number);

}  // namespace zevaved_core::library::detail
