#pragma once
// What the session's tests against the cloud stand-in share: the ids of the
// account, its devices, groups and skill, the texts they compare, a session
// fed with a signed-in status, host values edited member by member, and the
// operations that hold a session busy.
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "counting_relay.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace session_helpers {

using namespace std::chrono_literals;

inline constexpr const char* kAccount = "a1a1a1a1-0000-4000-8000-000000000001";
inline constexpr const char* kDevice = "d1d1d1d1-0000-4000-8000-000000000001";
inline constexpr const char* kOtherDevice = "d2d2d2d2-0000-4000-8000-000000000002";
inline constexpr const char* kGroupA = "aaaaaaaa-0000-4000-8000-00000000000a";
inline constexpr const char* kGroupB = "bbbbbbbb-0000-4000-8000-00000000000b";
inline constexpr const char* kGroupC = "cccccccc-0000-4000-8000-00000000000c";
inline constexpr const char* kSkill = "f0f0f0f0-0000-4000-8000-000000000001";
// The skill's first revision, kRevision or kRevision1, and its second.
inline constexpr const char* kRevision = "f1f1f1f1-0000-4000-8000-000000000001";
inline constexpr const char* kRevision1 = kRevision;
inline constexpr const char* kRevision2 = "f1f1f1f1-0000-4000-8000-000000000002";

inline const std::string kHostUnreachable =
    "Zevaved can\u2019t reach the service right now. Your changes are kept and will sync later.";
inline const std::string kLocalConflict =
    "The reviewed files changed. Both versions are preserved. Review them again before choosing.";

inline std::string text(ruroz::AccountFailure failure) { return std::string(ruroz::userText(failure)); }

inline ruroz::SyncAccount account(const char* accountID = kAccount, const char* deviceID = kDevice) {
  return *ruroz::SyncAccount::create(accountID, deviceID);
}

inline ruroz::SyncEngineStatus statusFor(std::optional<ruroz::SyncAccount> attached, bool paused = false) {
  return ruroz::SyncEngineStatus::presenting(std::move(attached), paused, false, {}, {}, {}, {}, std::nullopt,
                                             std::nullopt, std::nullopt);
}

// A signed-in snapshot of this account and device, for the closing status
// refresh of an action.
inline ruroz::JSONValue signedInSnapshot() {
  using ruroz::JSONValue;
  return JSONValue::object(
      {{"account", JSONValue::object({{"signedIn", true}, {"account", JSONValue::object({{"accountId", kAccount}})}})},
       {"sync",
        JSONValue::object({{"attached", JSONValue::object({{"accountID", kAccount}, {"deviceID", kDevice}})}})}});
}

// Starts a user action and waits until it (and its status refresh) ended.
inline bool act(ruroz::PersonalSyncSession& s, const std::function<void()>& action) {
  action();
  return QTest::qWaitFor([&] { return !s.busy(); }, 60000);
}

// A host value with these members set.
inline ruroz::JSONValue with(ruroz::JSONValue base,
                             std::initializer_list<std::pair<std::string, ruroz::JSONValue>> members) {
  ruroz::JSONValue::Object o = *base.asObject();
  for (const auto& [k, v] : members) o[k] = v;
  return ruroz::JSONValue(std::move(o));
}

inline ruroz::JSONValue without(ruroz::JSONValue base, const std::string& key) {
  ruroz::JSONValue::Object o = *base.asObject();
  o.erase(key);
  return ruroz::JSONValue(std::move(o));
}

inline ruroz::JSONValue result(ruroz::JSONValue value) {
  return ruroz::JSONValue::object({{"result", std::move(value)}});
}

inline std::size_t count(const std::vector<std::string>& methods, std::string_view method) {
  return static_cast<std::size_t>(std::ranges::count(methods, method));
}

// The bundle hash of these files (path, bytes, executable).
inline std::string bundleHash(const std::vector<std::tuple<std::string, std::string, bool>>& files) {
  std::vector<ruroz::SyncFileEntry> entries;
  std::vector<std::string> contents;
  for (const auto& [path, bytes, executable] : files) {
    entries.push_back({path, static_cast<std::int64_t>(bytes.size()), ruroz::SyncManifest::hash(bytes), executable});
    contents.push_back(bytes);
  }
  return ruroz::SyncBundle::fromFiles(std::move(entries), std::move(contents))->hash();
}

// An operation that holds the session until released.
inline ruroz::PersonalSyncSession::Task<ruroz::AppResult<void>> holdUntil(std::shared_ptr<bool> released) {
  while (!*released) {
    // Stored first: g++ 12 miscompiles an await inside a condition.
    const bool waited = co_await ruroz::tasks::delay(20ms);
    if (!waited) break;
  }
  co_return ruroz::succeeded;
}

// An operation that holds the session busy until it is cancelled.
inline ruroz::tasks::Task<ruroz::AppResult<void>> waitLong() {
  (void)co_await ruroz::tasks::delay(60s);
  co_return ruroz::succeeded;
}

// A real host signed in with the publishing grant and one skill synced; the
// session talks to it through a relay that counts its requests.
struct Road {
  std::unique_ptr<ruroz::EngineClient> enroller;
  std::unique_ptr<counting_relay::CountingRelay> relay;
  std::unique_ptr<ruroz::PersonalSyncSession> session;
  ruroz::SyncCloudSkill skill;
};

}  // namespace session_helpers
