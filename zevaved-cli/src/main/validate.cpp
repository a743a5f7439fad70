#include "zevaved_cli/commands.h"

namespace zevaved_cli {

// `validate <bundle-dir>`: reads the folder as a bundle and reports its hash.
CommandResult validate_command(const Options&) { return std::unexpected(not_available("validate")); }

}  // namespace zevaved_cli
