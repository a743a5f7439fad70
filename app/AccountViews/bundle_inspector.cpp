#include "bundle_inspector.h"

#include <QShowEvent>

namespace ruroz {

BundleInspector::BundleInspector(SyncBundle bundle, std::optional<SyncBundle> comparison, QWidget* parent)
    : QWidget(parent), bundle_(std::move(bundle)), comparison_(std::move(comparison)) {
  setObjectName("bundleInspector");
}

void BundleInspector::setBundles(SyncBundle bundle, std::optional<SyncBundle> comparison) {
  bundle_ = std::move(bundle);
  comparison_ = std::move(comparison);
}

void BundleInspector::setMode(Mode mode) { mode_ = mode; }

void BundleInspector::setSelected(std::optional<std::string> path) { selected_ = std::move(path); }

void BundleInspector::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

}  // namespace ruroz
