#include "zevaved_cli/commands.h"

// The local commands that work on an engine state directory (--state).
namespace zevaved_cli {

CommandResult status_command(const Options&) { return std::unexpected(not_available("status --state")); }
CommandResult recover_command(const Options&) { return std::unexpected(not_available("recover")); }
CommandResult roots_list_command(const Options&) { return std::unexpected(not_available("roots list")); }
CommandResult roots_rebind_command(const Options&) { return std::unexpected(not_available("roots rebind")); }
CommandResult install_review_command(const Options&) { return std::unexpected(not_available("install review")); }
CommandResult install_apply_command(const Options&) { return std::unexpected(not_available("install apply")); }
CommandResult library_scan_command(const Options&) { return std::unexpected(not_available("library scan")); }
CommandResult library_rebind_command(const Options&) { return std::unexpected(not_available("library rebind")); }
CommandResult library_adopt_command(const Options&) { return std::unexpected(not_available("library adopt")); }
CommandResult library_export_command(const Options&) { return std::unexpected(not_available("library export")); }
CommandResult library_set_executable_command(const Options&) {
  return std::unexpected(not_available("library set-executable"));
}

}  // namespace zevaved_cli
