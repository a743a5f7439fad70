#include "hosted_version.h"

namespace ruroz {

CollectionVersionPresentation hostedVersion(const SyncBundle& bundle, std::string id, std::string label,
                                            std::string validation, HostedFilesOwner owner) {
  auto files = CollectionFilePresentation::paired(bundle, owner.skillID, id, std::string(), std::move(validation));
  return {std::move(id),
          std::move(label),
          std::move(files),
          std::string(hostedVersionNotes),
          std::move(owner.withoutSkillID),
          std::move(owner.withoutInstallName)};
}

}  // namespace ruroz
