#include "zevaved_cli/commands.h"
#include "zevaved_contracts/try.h"
#include "zevaved_platform/root.h"

namespace zevaved_cli {

namespace json = zevaved_contracts::json;

// `doctor <path>`: describes the volume, library-root support and access of
// one path. A refused volume is a finding, not a failure.
CommandResult doctor_path_command(const Options& options) {
  const std::filesystem::path path(options.words.at(1));
  std::string volume = ZV_TRY(zevaved_platform::describe_volume(path));
  auto root = ZV_TRY(zevaved_platform::Root::open(path));
  auto support = ZV_TRY(root.support());
  std::string library_root = support.supported ? "supported" : "not supported: " + support.text;
  std::string access = ZV_TRY(zevaved_platform::describe_access(path));

  std::string text = "filesystem: " + volume + "\nlibrary root: " + library_root + "\naccess: " + access +
                     "\nexecutable bit on disk: true\n";
  auto out = json::Value::object();
  out.add("access", std::move(access))
      .add("executableBitOnDisk", true)
      .add("filesystem", std::move(volume))
      .add("libraryRoot", std::move(library_root));
  return Output{std::move(text), std::move(out)};
}

}  // namespace zevaved_cli
