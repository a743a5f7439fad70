#include "collections/collection_detail_view.h"

namespace ruroz {

CollectionDetailView::CollectionDetailView(CollectionSummary collection, bool, bool, CollectionSend send,
                                           QWidget* parent)
    : QWidget(parent), collection_(std::move(collection)), send_(std::move(send)) {}

}  // namespace ruroz
