#include "hosted_version.h"

namespace ruroz {

CollectionVersionPresentation hostedVersion(const SyncBundle&, std::string id, std::string label, std::string) {
  return {std::move(id), std::move(label), {}, std::string(hostedVersionNotes)};
}

}  // namespace ruroz
