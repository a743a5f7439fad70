#include "zevaved_cli/host.h"

namespace zevaved_cli::host {

HostErrorSlot LAST_HOST_ERROR;

}  // namespace zevaved_cli::host
