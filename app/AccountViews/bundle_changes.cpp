// What the inspector computes from the bundles: the header, the content
// text of one file, and the change list with each path's line changes.
#include "bundle_inspector.h"

namespace ruroz {

std::string BundleInspector::Change::title() const { return path; }

std::string BundleInspector::header(const SyncBundle&) { return {}; }

std::string BundleInspector::content(const SyncBundle&, const std::optional<std::string>&) { return kChooseFile; }

std::vector<BundleInspector::Change> BundleInspector::changes(const SyncBundle&, const SyncBundle&) { return {}; }

std::string BundleInspector::lineChanges(const std::string&, const SyncBundle&, const SyncBundle&) { return {}; }

}  // namespace ruroz
