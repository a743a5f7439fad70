#include "collection_session_adapter.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <variant>

namespace ruroz {

namespace {

constexpr std::string_view inputPrefix(CollectionSessionAdapter::Input::Kind kind) {
  switch (kind) {
    case CollectionSessionAdapter::Input::Kind::installation:
      return "install:";
    case CollectionSessionAdapter::Input::Kind::copy:
      return "copy:";
    case CollectionSessionAdapter::Input::Kind::comparison:
      return "compare:";
  }
  return {};
}

// This computer's record of the collection, if the group status holds one.
const GroupLocalCollection* localRecord(const PersonalSyncSession& session, const GroupCollectionKey& key) {
  const auto& status = session.groupStatus();
  if (!status) return nullptr;
  const auto& collections = status->collections();
  const auto found = std::ranges::find_if(collections, [&](const GroupLocalCollection& l) { return l.key() == key; });
  return found == collections.end() ? nullptr : &*found;
}

// Sync paused by the service's refusal of a request the host's own round
// sent: the status keeps the refusal's code, and nothing else says it. Its
// text, as the host's refusal of the same code reads; none for a pause of
// the person's or a service out of reach or busy, which say themselves.
std::optional<std::string> refusalPausing(const PersonalSyncSession& session) {
  const auto& status = session.status();
  if (!status || !status->paused() || !status->failureCode()) return std::nullopt;
  const std::string& code = *status->failureCode();
  for (std::string_view said : {"offline", "transport_unavailable", "unavailable", "temporarily_unavailable",
                                "rate_limited", "paused"})
    if (code == said) return std::nullopt;
  return userText(AppFailure(EngineError::host(code, "", false, std::nullopt, JSONValue())));
}

}  // namespace

std::string CollectionSessionAdapter::Input::identity() const {
  std::string upper = generation;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::string(inputPrefix(kind)) + key.collectionID() + ":" + upper;
}

CollectionSessionAdapter::CollectionSessionAdapter(PersonalSyncSession& session, QObject* parent)
    : QObject(parent), session_(session) {
  // The connection ends with this object, so a late announcement reaches nothing.
  connect(&session_, &PersonalSyncSession::changed, this, &CollectionSessionAdapter::changed);
}

CollectionPresentation CollectionSessionAdapter::presentation() const {
  using Availability = CollectionPresentation::Availability;
  CollectionPresentation out;

  // Directory collections first (those with canonical ids, repeats kept),
  // then the local records the directory does not list, each key once.
  for (const GroupCollection& collection : session_.groupCollections()) {
    auto key = GroupCollectionKey::create(collection.groupId, collection.collectionId);
    if (!key) continue;
    out.collections.push_back(summary(*key, &collection));
  }
  if (const auto& status = session_.groupStatus()) {
    for (const GroupLocalCollection& local : status->collections()) {
      const bool listed =
          std::ranges::any_of(out.collections, [&](const CollectionSummary& s) { return s.key == local.key(); });
      if (!listed) out.collections.push_back(summary(local.key(), nullptr));
    }
  }

  if (!session_.configuration().enabled() || !session_.groupsAvailable())
    out.availability = Availability::unavailable;
  else if (!session_.identity())
    out.availability = Availability::signedOut;
  else if (session_.offline())
    out.availability = Availability::offline;
  else if ((session_.status() && session_.status()->paused()) || session_.groupsResumeRequired())
    out.availability = Availability::paused;
  else
    out.availability = Availability::ready;

  out.selected = session_.selectedCollection();
  showOutcome(out);
  out.busy = session_.busy();
  if (const auto& review = session_.groupReview()) out.review = project(*review);
  // The list's recovery entries never carry a detail: that is shown only in
  // a recovery review.
  if (const auto& status = session_.groupStatus())
    for (const GroupRecoveryRecord& record : status->recovery())
      out.recovery.push_back(CollectionRecoveryPresentation::make(record, std::nullopt, std::nullopt));
  out.historyAvailable = true;
  return out;
}

void CollectionSessionAdapter::showOutcome(CollectionPresentation& out) const {
  const auto& message = session_.message();
  // A membership changed elsewhere is no request of this computer's that
  // failed: the window tells it where the person is (the sidebar, as the
  // group goes), and the collections show what is left.
  if (message && *message == PersonalSyncSession::groupAccessNotice) return;
  if (!message || *message != PersonalSyncSession::groupApprovalText) {
    out.error = message ? message : refusalPausing(session_);
    return;
  }
  // An approval only says that the action was recorded here; no request has
  // gone yet, so nothing failed. What shows is the request's own state: queued
  // while the host still holds it, refused once the service refused it,
  // nothing once it landed.
  const auto& status = session_.groupStatus();
  if (!status) return;
  for (const GroupOperationStatus& operation : status->operations()) {
    if (operation.blockedReason()) {
      out.error = *operation.blockedReason();
      return;
    }
    out.waiting = true;
  }
  if (!out.waiting) out.error = refusalPausing(session_);
}

void CollectionSessionAdapter::send(const CollectionIntent& intent) {
  using Kind = CollectionIntent::Kind;
  const auto generation = [this] { return session_.groupGeneration(); };
  // The collection intents carry a key; one without does nothing.
  const auto withKey = [&](auto&& act) {
    if (intent.key) act(*intent.key);
  };
  switch (intent.kind) {
    case Kind::select:
      withKey([&](const GroupCollectionKey& key) {
        setInput(std::nullopt);
        session_.selectCollection(key);
      });
      break;
    case Kind::reviewRelease:
      withKey([&](const GroupCollectionKey& key) { session_.reviewGroupRelease(key, false); });
      break;
    case Kind::reviewSubscription:
      withKey([&](const GroupCollectionKey& key) { session_.reviewGroupRelease(key, true); });
      break;
    case Kind::reviewInstallation:
      withKey([&](const GroupCollectionKey& key) { setInput(Input{Input::Kind::installation, key, generation()}); });
      break;
    case Kind::compare:
      withKey([&](const GroupCollectionKey& key) {
        session_.loadCollectionReleases(key);
        setInput(Input{Input::Kind::comparison, key, generation()});
      });
      break;
    case Kind::reviewPersonalCopy:
      withKey([&](const GroupCollectionKey& key) { setInput(Input{Input::Kind::copy, key, generation()}); });
      break;
    case Kind::reviewStop:
      withKey([&](const GroupCollectionKey& key) { session_.reviewGroupStop(key, false); });
      break;
    case Kind::reviewUnsubscribe:
      withKey([&](const GroupCollectionKey& key) { session_.reviewGroupStop(key, true); });
      break;
    case Kind::reviewRecovery:
      session_.reviewGroupRecovery(intent.id);
      break;
    case Kind::approve:
      session_.approveGroupReview(intent.id);
      break;
    case Kind::cancelReview:
      session_.cancelGroupReview(intent.id);
      break;
    case Kind::retry:
      session_.loadGroups();
      break;
    case Kind::signIn:
      setReturnToAccount(true);
      break;
    case Kind::resume:
      session_.resume();
      break;
    case Kind::pause:
      session_.pause();
      break;
  }
}

bool CollectionSessionAdapter::valid(const Input& input) const {
  const auto& selected = session_.selectedCollection();
  return session_.identity() && selected && *selected == input.key && session_.groupGeneration() == input.generation &&
         !session_.busy();
}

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

CollectionSummary CollectionSessionAdapter::summary(const GroupCollectionKey& key,
                                                    const GroupCollection* directory) const {
  CollectionSummary out{key, {}, {}, {}, {}, {}, {}};
  const GroupLocalCollection* local = localRecord(session_, key);
  if (local) out.local = *local;
  const auto& groups = session_.groups();
  const auto group = std::ranges::find_if(groups, [&](const NativeGroup& g) { return g.groupId == key.groupID(); });
  if (group != groups.end()) out.communityName = group->name;
  if (directory) {
    out.name = directory->name;
    out.description = directory->description;
  } else {
    out.description = std::string(CollectionSummary::savedLocalStatus);
  }
  if (const auto& status = session_.groupStatus())
    std::ranges::copy_if(status->operations(), std::back_inserter(out.operations),
                         [&](const GroupOperationStatus& operation) { return operation.key() == key; });
  if (local) {
    const auto& attributions = session_.groupAttributions();
    for (const GroupOwnedEntry& entry : local->entries) {
      const auto owner = attributions.find(entry.entry.skillId);
      if (owner != attributions.end()) out.owners.push_back({entry.entry.installName, owner->second.label()});
    }
  }
  return out;
}

CollectionActionReview CollectionSessionAdapter::project(const NativeCollectionReview& review) const {
  // A stop or unsubscription acts on this computer's placement of the collection.
  std::optional<std::string> destination;
  const auto* stop = std::get_if<NativeCollectionReview::Stop>(&review.content);
  const auto* unsubscribe = std::get_if<NativeCollectionReview::Unsubscribe>(&review.content);
  if (stop || unsubscribe) {
    const GroupLocalCollection* local = localRecord(session_, stop ? stop->key : unsubscribe->key);
    if (local) destination = local->destination;
  }
  // The release this computer has placed, which its version says.
  std::optional<std::string> placed;
  if (const auto key = review.key())
    if (const GroupLocalCollection* local = localRecord(session_, *key)) placed = local->appliedReleaseID;
  return CollectionActionReview::project(review, std::move(destination), placed);
}

}  // namespace ruroz
