// The two file operations that the service definitions and the owner record
// share.
#include <cerrno>
#include <system_error>
#include <unistd.h>

#include "zevaved_core/names/ops.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_platform/error.h"

namespace zevaved_lifecycle::service {

namespace fs = std::filesystem;
namespace ops = zevaved_core::manage::ops;
using zevaved_core::Error;

namespace {

constexpr std::string_view NO_PARENT_TEXT = "definition path has no parent";

std::string shown(const fs::path& path) { return zevaved_platform::display_path(path); }

}  // namespace

std::expected<bool, Error> write_if_changed(const fs::path& path, std::string_view bytes) {
  // A link is not read through: it is replaced below like any stale file.
  if (auto old = ops::read_file(path, false); old && *old == bytes) return false;
  if (path.parent_path().empty()) return std::unexpected(Error::internal(std::string(NO_PARENT_TEXT)));
  auto written = ops::write_atomic_steps(path, bytes, REPLACE_KILL_POINT);
  if (written) return true;
  const auto& failure = written.error();
  switch (failure.step) {
    case ops::WriteStep::NoParent:
      return std::unexpected(Error::internal(std::string(NO_PARENT_TEXT)));
    case ops::WriteStep::CreateFolder:
      return std::unexpected(Error::internal("create " + shown(failure.where) + ": " + failure.system_text));
    case ops::WriteStep::WriteTemporary:
      return std::unexpected(Error::internal("write " + shown(failure.where) + ": " + failure.system_text));
    case ops::WriteStep::Replace:
      break;
  }
  return std::unexpected(Error::internal("replace " + shown(path) + ": " + failure.system_text));
}

std::expected<bool, Error> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  const int error = errno;
  if (error == ENOENT) return false;
  return std::unexpected(
      Error::internal("remove " + shown(path) + ": " + std::error_code(error, std::generic_category()).message()));
}

}  // namespace zevaved_lifecycle::service
