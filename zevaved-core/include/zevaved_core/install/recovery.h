#pragma once
// What install recovery (Engine::recover) did with one interrupted operation.
#include <string>

#include "zevaved_core/install/operation.h"

namespace zevaved_core::install {

struct RecoveryOutcome {
  std::string op_id;
  std::string detail;  // what recovery did, or why it stopped
  Phase from = Phase::Intent;
  Phase to = Phase::Intent;
  bool operator==(const RecoveryOutcome&) const = default;
};

}  // namespace zevaved_core::install
