#include "zevaved_cli/commands.h"

namespace zevaved_cli {

// `profile library-home <dir>` and `profile library-home --reset` (the third
// word, if any, is the argument; further words are ignored).
CommandResult profile_library_home_command(const Options&) {
  return std::unexpected(not_available("profile library-home"));
}

}  // namespace zevaved_cli
