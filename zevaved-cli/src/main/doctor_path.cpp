#include "zevaved_cli/commands.h"

namespace zevaved_cli {

// `doctor <path>`: describes the volume, library-root support and access of one path.
CommandResult doctor_path_command(const Options&) { return std::unexpected(not_available("doctor <path>")); }

}  // namespace zevaved_cli
