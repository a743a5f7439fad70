#include "collection_session_adapter.h"

namespace ruroz {

std::string CollectionSessionAdapter::Input::identity() const { return {}; }

CollectionSessionAdapter::CollectionSessionAdapter(PersonalSyncSession& session, QObject* parent)
    : QObject(parent), session_(session) {
  connect(&session_, &PersonalSyncSession::changed, this, &CollectionSessionAdapter::changed);
}

CollectionPresentation CollectionSessionAdapter::presentation() const { return {}; }
void CollectionSessionAdapter::send(const CollectionIntent&) {}
bool CollectionSessionAdapter::valid(const Input&) const { return false; }
void CollectionSessionAdapter::setInput(std::optional<Input> value) {
  input_ = std::move(value);
  emit inputChanged();
  emit changed();
}
void CollectionSessionAdapter::setReturnToAccount(bool value) {
  returnToAccount_ = value;
  emit returnToAccountChanged();
  emit changed();
}
CollectionSummary CollectionSessionAdapter::summary(const GroupCollectionKey& key, const GroupCollection*) const {
  return {key, {}, {}, {}, {}, {}, {}};
}
CollectionActionReview CollectionSessionAdapter::project(const NativeCollectionReview& review) const {
  return CollectionActionReview::project(review, std::nullopt);
}

}  // namespace ruroz
