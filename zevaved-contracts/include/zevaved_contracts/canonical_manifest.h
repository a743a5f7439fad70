#pragma once
// The canonical "zevaved.bundle.v1" bytes of file entries as given, admitted
// or not: the same bytes an admitted Manifest writes. For readers that hold
// entries which have not been (or could not be) admitted.
#include <span>
#include <string>

#include "zevaved_contracts/manifest.h"

namespace zevaved_contracts {

std::string canonical_bytes(std::span<const FileEntry> entries);

}  // namespace zevaved_contracts
