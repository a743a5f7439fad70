#pragma once
#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"

namespace zevaved_core {

// A fault of the JSON reader or writer as a core error: Internal, the fault's
// own description, then " at line {} column {}" when it has a position.
Error json_error(const zevaved_contracts::json::Error& error);

}  // namespace zevaved_core
