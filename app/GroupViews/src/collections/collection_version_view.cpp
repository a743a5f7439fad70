#include "collections/collection_version_view.h"

namespace ruroz {

CollectionFileInspector::CollectionFileInspector(const CollectionFilePresentation& file, QWidget* parent)
    : QWidget(parent) {
  setFile(file);
}
void CollectionFileInspector::setFile(const CollectionFilePresentation&) {}

CollectionVersionView::CollectionVersionView(CollectionVersionPresentation version, int pageSize, QWidget* parent)
    : QWidget(parent), version_(std::move(version)), pageSize_(pageSize) {}
void CollectionVersionView::setVersion(CollectionVersionPresentation version) { version_ = std::move(version); }
std::size_t CollectionVersionView::selectedIndex() const { return 0; }
std::optional<std::size_t> CollectionVersionView::requestedIndex(const QString&, std::size_t) { return std::nullopt; }
void CollectionVersionView::select(std::ptrdiff_t) {}
void CollectionVersionView::redraw() {}

}  // namespace ruroz
