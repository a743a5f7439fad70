#pragma once
// Completion of an install operation that has put the bundle in place: the
// prior version is kept outside the skill root ("recovery/<op_id>" in the
// state directory, or "<txn>/old" when the state directory lies on another
// volume), the transaction folder goes, the installed skill is recorded and
// the review is marked applied. Every step recognises what an interrupted
// earlier attempt already did, so completion can simply run again.
#include <expected>
#include <vector>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_platform/node_id.h"

namespace zevaved_platform {
class Root;
}

namespace zevaved_core::install {

// From "swapped" or "retained" to "complete"; from any other phase only the
// skill is recorded and the operation completed. `staged`, when given, holds
// the identities of the files staged in this process (manifest order): a
// folder renamed into place keeps them, so the installed folder need not be
// read again for its witnesses.
std::expected<InstallOutcome, Error> complete_operation(Engine& engine, const zevaved_platform::Root& destination,
                                                        OpRecord& record, const zevaved_contracts::Bundle& bundle,
                                                        const std::vector<zevaved_platform::NodeId>* staged = nullptr);

}  // namespace zevaved_core::install
