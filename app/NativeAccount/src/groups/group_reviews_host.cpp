// The group reviews through the host: a release before following it, a
// subscription, a placement on this computer, two releases side by side and
// a personal copy of a placed skill; and the approval that echoes the host's
// review token. Each review is checked against what was asked and what this
// computer holds, and becomes the session's group review in one step, after
// its last check.
#include <algorithm>
#include <functional>
#include <type_traits>

#include "group_host_reading.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

using group_reading::invalidResponse;
using group_reading::listOrEmpty;

JSONValue keyParams(const GroupCollectionKey& key) {
  return JSONValue::object({{"groupId", key.groupID()}, {"collectionId", key.collectionID()}});
}

JSONValue with(JSONValue params, std::string key, JSONValue value) {
  auto members = *params.asObject();
  members[std::move(key)] = std::move(value);
  return JSONValue(std::move(members));
}

template <class Record>
bool sameCollection(const Record& record, const GroupCollectionKey& key) {
  return record.groupId == key.groupID() && record.collectionId == key.collectionID();
}

const GroupLocalCollection* localCollection(const std::optional<GroupSyncStatus>& status,
                                            const GroupCollectionKey& key) {
  if (!status) return nullptr;
  for (const auto& collection : status->collections())
    if (collection.key() == key) return &collection;
  return nullptr;
}

}  // namespace

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewGroupRelease(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account, GroupCollectionKey key,
    bool subscription) {
  std::int64_t expectedVersion = 0;
  if (subscription) {
    auto followed = co_await tasks::hostCall(host, "groups.subscriptions", JSONValue::object());
    if (!followed) co_return std::unexpected(AppFailure(followed.error()));
    auto subscriptions = group_reading::decodeList<GroupSubscription>((*followed)["subscriptions"]);
    if (!subscriptions) co_return std::unexpected(subscriptions.error());
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
    // A collection not followed yet is subscribed to expecting no version.
    const auto found =
        std::ranges::find_if(*subscriptions, [&](const GroupSubscription& s) { return sameCollection(s, key); });
    if (found != subscriptions->end()) expectedVersion = found->version;
    setGroupSubscriptions(std::move(*subscriptions));
  }
  auto reply = co_await tasks::hostCall(host, "groups.review", keyParams(key));
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  auto review = co_await hostReleaseReview(*reply, key, account, host);
  if (!review) co_return std::unexpected(review.error());
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  NativeCollectionReview::Content content = NativeCollectionReview::Release{std::move(*review)};
  if (subscription)
    content = NativeCollectionReview::Subscription{
        std::move(std::get<NativeCollectionReview::Release>(content).review), expectedVersion};
  setGroupReview(NativeCollectionReview{record_rules::newID(), std::move(content), std::move(generation),
                                        std::move(account), (*reply)["reviewToken"].string(), std::nullopt});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewGroupInstallation(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account, GroupCollectionKey key,
    std::filesystem::path destination, std::optional<std::vector<std::string>> agents) {
  JSONValue params = with(keyParams(key), "destination", destination.string());
  if (agents) {
    JSONValue::Array names(agents->begin(), agents->end());
    params = with(std::move(params), "connect", JSONValue(std::move(names)));
  }
  auto reply = co_await tasks::hostCall(host, "review.groupPlacement", std::move(params));
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  auto review = co_await hostReleaseReview(*reply, key, account, host);
  if (!review) co_return std::unexpected(review.error());

  // Read after the reply: the state as it is now.
  std::optional<GroupSubscription> subscription;
  const auto followed =
      std::ranges::find_if(groupSubscriptions_, [&](const GroupSubscription& s) { return sameCollection(s, key); });
  if (followed != groupSubscriptions_.end()) subscription = *followed;
  const GroupLocalCollection* local = localCollection(groupStatus_, key);
  if (!subscription && local) subscription = local->subscription;
  if (!subscription) co_return invalidResponse();
  std::optional<GroupLocalCollection> previous;
  if (local) previous = *local;

  const JSONValue& placement = *reply;
  const bool update = placement["update"].boolean().value_or(false);
  if (update) {
    // Every folder placed before must still be what was placed; hashing
    // reads files, so it runs off the GUI thread.
    // The work is a named value: g++ 12 destroys a capturing temporary of a
    // co_await expression twice.
    std::function<std::expected<void, SyncFailure>(std::stop_token)> verify =
        [placed = previous ? previous->entries : std::vector<GroupOwnedEntry>{}](std::stop_token) {
          return verifyPlaced(placed);
        };
    auto verified = co_await tasks::onClientThread(host, std::move(verify));
    if (!verified) co_return std::unexpected(AppFailure(verified.error()));
  }

  HostPlacement where;
  where.destination = placement["destination"].string().value_or(destination.string());
  where.update = update;
  if (const auto* install = placement["install"].asArray()) {
    for (const auto& name : *install)
      if (auto text = name.string()) where.install.push_back(std::move(*text));
  } else {
    for (const auto& skill : review->skills()) where.install.push_back(skill.entry().installName);
  }
  for (const auto& kept : listOrEmpty(placement["unmanaged"]))
    if (auto name = kept["installName"].string()) where.unmanaged.push_back(std::move(*name));
  if (update && previous) where.previousDestination = previous->destination;
  where.connectsClaude = placement["connect"]["claude"].boolean().value_or(false);
  where.connectsCodex = placement["connect"]["codex"].boolean().value_or(false);

  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  auto installation = GroupInstallationReview::presenting(std::move(*review), std::move(*subscription),
                                                          std::filesystem::path(where.destination));
  setGroupReview(NativeCollectionReview{record_rules::newID(),
                                        NativeCollectionReview::Installation{std::move(installation)},
                                        std::move(generation), std::move(account), placement["reviewToken"].string(),
                                        std::move(where)});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostCompareGroupReleases(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account, GroupCollectionKey key,
    std::string first, std::string second) {
  std::vector<GroupReleaseReview> reviews;
  const std::string asked[] = {std::move(first), std::move(second)};
  for (const std::string& releaseID : asked) {
    auto reply = co_await tasks::hostCall(host, "groups.review", with(keyParams(key), "releaseId", releaseID));
    if (!reply) {
      // The service no longer shows a release one of whose skills was withdrawn.
      if (reply.error().code() == "not_found") co_return std::unexpected(AppFailure(ReleaseUnavailable{}));
      co_return std::unexpected(AppFailure(reply.error()));
    }
    auto review = co_await hostReleaseReview(*reply, key, account, host);
    if (!review) co_return std::unexpected(review.error());
    if (review->release().releaseId != releaseID) co_return invalidResponse();
    reviews.push_back(std::move(*review));
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  }
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  NativeCollectionReview::Comparison both{std::move(reviews[0]), std::move(reviews[1])};
  setGroupReview(NativeCollectionReview{record_rules::newID(), std::move(both), std::move(generation),
                                        std::move(account), std::nullopt, std::nullopt});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewGroupPersonalCopy(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account, GroupCollectionKey key,
    std::string skillID, std::string name) {
  JSONValue params = with(with(keyParams(key), "skillId", skillID), "name", name);
  auto reply = co_await tasks::hostCall(host, "review.groupPersonalCopy", std::move(params));
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  auto hostReview = HostReview::read(*reply);
  if (!hostReview) co_return std::unexpected(AppFailure(hostReview.error()));
  const JSONValue& copy = *reply;
  if (copy["groupId"].string() != key.groupID() || copy["collectionId"].string() != key.collectionID() ||
      copy["skillId"].string() != skillID || !hostReview->bundleHash)
    co_return invalidResponse();

  std::function<AppResult<SyncBundle>(std::stop_token)> read =
      [client = &host, files = hostReview->files, token = hostReview->token](std::stop_token stop) {
        return HostSyncMapping::bundle(files, HostSyncMapping::reviewReader(*client, token, stop));
      };
  auto bundle = co_await tasks::onClientThread(host, std::move(read));
  if (!bundle) co_return std::unexpected(bundle.error());
  if (bundle->hash() != *hostReview->bundleHash) co_return invalidResponse();

  // The copy is made of a skill placed here: the collection's own entry.
  const GroupLocalCollection* local = localCollection(groupStatus_, key);
  if (!local) co_return invalidResponse();
  const auto owned = std::ranges::find_if(
      local->entries, [&](const GroupOwnedEntry& e) { return e.entry.skillId == skillID; });
  if (owned == local->entries.end()) co_return invalidResponse();
  auto entry = GroupReleaseEntry::read(JSONValue::object({
      {"skillId", skillID},
      {"revisionId", copy["revisionId"].string().value_or(owned->entry.revisionId)},
      {"installName", owned->entry.installName},
  }));
  if (!entry) co_return std::unexpected(AppFailure(entry.error()));
  std::string destinationName = copy["destination"].string().value_or(name);
  const bool locallyModified = copy["locallyModified"].boolean().value_or(false);
  std::filesystem::path source(copy["source"].string().value_or(owned->path));

  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  auto personalCopy =
      GroupPersonalCopyReview::presenting(account, std::move(key), std::move(*entry), std::move(*bundle),
                                          std::move(destinationName), locallyModified, std::move(source));
  setGroupReview(NativeCollectionReview{record_rules::newID(),
                                        NativeCollectionReview::PersonalCopy{std::move(personalCopy)},
                                        std::move(generation), std::move(account), hostReview->token, std::nullopt});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostApproveGroupReview(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account,
    NativeCollectionReview review) {
  struct Request {
    std::string method;
    JSONValue params;
    bool needsToken = false;
  };
  using R = NativeCollectionReview;
  const std::optional<std::string>& token = review.hostToken;
  auto tokenParams = [&](std::initializer_list<std::pair<std::string, JSONValue>> more) {
    JSONValue params = JSONValue::object({{"reviewToken", token.value_or("")}});
    for (const auto& [k, v] : more) params = with(std::move(params), k, v);
    return params;
  };
  std::optional<Request> request = std::visit(
      [&](const auto& content) -> std::optional<Request> {
        using C = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<C, R::Subscription>)
          return Request{"groups.subscribe", tokenParams({{"expectedVersion", content.expectedVersion}}), true};
        else if constexpr (std::is_same_v<C, R::Installation> || std::is_same_v<C, R::PersonalCopy>)
          return Request{"operation.apply", tokenParams({}), true};
        // A stop or an unsubscription names only the collection, never a token.
        else if constexpr (std::is_same_v<C, R::Stop>)
          return Request{"groups.stopLocally", keyParams(content.key)};
        else if constexpr (std::is_same_v<C, R::Unsubscribe>)
          return Request{"groups.unsubscribe", keyParams(content.key)};
        else
          return std::nullopt;
      },
      review.content);
  // Nothing carries out a review that is only to be read.
  if (!request) co_return std::unexpected(AppFailure(EngineError::host("unknown_method", "", false)));
  if (request->needsToken && !token) co_return invalidResponse();
  auto reply = co_await tasks::hostCall(host, std::move(request->method), std::move(request->params));
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  setMessage(std::string(groupApprovalText));
  co_return succeeded;
}

}  // namespace ruroz
