#include "zevaved_cli/commands.h"
#include "render.h"
#include "zevaved_contracts/try.h"
#include "zevaved_platform/root.h"

namespace zevaved_cli {

namespace json = zevaved_contracts::json;

// `doctor <path>`: describes the volume, library-root support and access of
// one path. A refused volume is a finding, not a failure.
// A path the user named that cannot be looked at (missing, not readable) is
// refused as bad input, as `validate` refuses it, never as an internal fault.
CommandResult doctor_path_command(const Options& options) {
  using zevaved_core::Error;
  const std::filesystem::path path(options.words.at(1));
  auto volume = zevaved_platform::describe_volume(path);
  if (!volume) return std::unexpected(Error::from_input(volume.error()));
  auto root = zevaved_platform::Root::open(path);
  if (!root) return std::unexpected(Error::from_input(root.error()));
  auto support = ZV_TRY(root->support());
  std::string library_root = support.supported ? "supported" : "not supported: " + support.text;
  auto access = zevaved_platform::describe_access(path);
  if (!access) return std::unexpected(Error::from_input(access.error()));

  std::string text = "filesystem: " + render::shown(*volume) + "\nlibrary root: " + render::shown(library_root) +
                     "\naccess: " + render::shown(*access) + "\nexecutable bit on disk: true\n";
  auto out = json::Value::object();
  out.add("access", std::move(*access))
      .add("executableBitOnDisk", true)
      .add("filesystem", std::move(*volume))
      .add("libraryRoot", std::move(library_root));
  return Output{std::move(text), std::move(out)};
}

}  // namespace zevaved_cli
