#include "hosted_version.h"

namespace ruroz {

namespace {

constexpr std::string_view independentCopy = "Independent copy";
constexpr std::string_view reviewedFolder = "Reviewed folder";

}  // namespace

CollectionVersionPresentation hostedVersion(const SyncBundle& bundle, std::string id, std::string label,
                                            std::string validation) {
  auto files = CollectionFilePresentation::paired(bundle, std::string(independentCopy), id, std::string(reviewedFolder),
                                                  std::move(validation));
  return {std::move(id), std::move(label), std::move(files), std::string(hostedVersionNotes)};
}

}  // namespace ruroz
