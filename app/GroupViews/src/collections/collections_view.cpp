#include "collections/collections_view.h"

#include "collections/collection_review_view.h"

namespace ruroz {

CollectionsView::CollectionsView(CollectionPresentation presentation, CollectionSend send, bool showsChrome,
                                 QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)), send_(std::move(send)), showsChrome_(showsChrome) {}
void CollectionsView::setPresentation(CollectionPresentation presentation) { presentation_ = std::move(presentation); }

}  // namespace ruroz
