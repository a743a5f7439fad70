#include "collections/collection_file_content_view.h"

namespace ruroz {

CollectionFileContentView::CollectionFileContentView(const CollectionFilePresentation& file, QWidget* parent)
    : QWidget(parent) {
  setFile(file);
}
void CollectionFileContentView::setFile(const CollectionFilePresentation&) {}
std::vector<CollectionFileContentView::Range> CollectionFileContentView::pages(std::string_view) { return {}; }
bool CollectionFileContentView::showsAsText(std::string_view) { return false; }
std::optional<std::size_t> CollectionFileContentView::requestedPage(const QString&, std::size_t) {
  return std::nullopt;
}

}  // namespace ruroz
