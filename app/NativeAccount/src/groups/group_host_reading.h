#pragma once
// How the group and sharing actions read members of host replies: a list
// that is absent or no list counts as empty, or (where the list must read
// whole) fails; a directory reader's refusal becomes the action's failure;
// memberships pass the strict reader; shares are shown newest first.
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/group_session_types.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz::group_reading {

inline const JSONValue::Array& listOrEmpty(const JSONValue& value) {
  static const JSONValue::Array none;
  const auto* elements = value.asArray();
  return elements ? *elements : none;
}

// Every element by its plain form; the first that does not read fails the
// list, and so does a member that is no list.
template <class T>
AppResult<std::vector<T>> decodeList(const JSONValue& list) {
  const auto* elements = list.asArray();
  if (!elements) return std::unexpected(AppFailure(RecordError{"(not a list)"}));
  std::vector<T> out;
  out.reserve(elements->size());
  for (const auto& e : *elements) {
    auto read = T::read(e);
    if (!read) return std::unexpected(AppFailure(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// A stored revision's files: the listing, then each file window by window,
// every request on the calling (client) thread.
inline AppResult<SyncBundle> readRevision(EngineClient& client, const std::string& skillID,
                                          const std::string& revisionID, const std::stop_token& stop) {
  auto listed = client.call("sync.revision.read",
                            JSONValue::object({{"skillId", skillID}, {"revisionId", revisionID}}), stop);
  if (!listed) return std::unexpected(AppFailure(listed.error()));
  auto files = decodeList<HostReview::File>((*listed)["files"]);
  if (!files) return std::unexpected(files.error());
  return HostSyncMapping::bundle(*files, HostSyncMapping::revisionReader(client, skillID, revisionID, stop));
}

// Says in the app's log which directory record was refused and why: a
// refusal names no detail to the user, so this is where it can be found.
inline void logRefusal(std::string_view record, const GroupDirectoryFailure& failure) {
  const auto* refusal = std::get_if<GroupRecordRefusal>(&failure);
  const std::string why = refusal ? refusal->text()
                                  : std::string(record) + ": member " + std::get<RecordError>(failure).path +
                                        " is missing or has the wrong JSON type";
  qWarning("Refused a record of the service's group directory, %s", why.c_str());
}

// A refused directory record as the action's failure, logged first: out of
// rule it is invalidResponse, with a mistyped member the JSON reader's error.
inline AppFailure failure(std::string_view record, const GroupDirectoryFailure& failure) {
  logRefusal(record, failure);
  if (const auto* refusal = std::get_if<GroupRecordRefusal>(&failure)) return AppFailure(refusal->failure());
  return AppFailure(std::get<RecordError>(failure));
}

inline std::unexpected<AppFailure> invalidResponse() {
  return std::unexpected(AppFailure(AccountFailure::invalidResponse));
}

// The most groups an account's membership list may name.
inline constexpr std::size_t membershipLimit = 50;

// One membership element through the strict reader, for the account's id.
inline GroupDirectoryResult<NativeMembership> membership(const JSONValue& value, const std::string& account) {
  auto json = PersonalSyncSession::syncJSON(value);
  if (!json) return std::unexpected(GroupDirectoryFailure(json.error()));
  return NativeMembership::strict(*json, account);
}

// Shares newest first by their creation time as text; equal times keep the
// order they were fetched in.
inline void newestFirst(std::vector<GroupShare>& shares) {
  std::ranges::stable_sort(shares, [](const GroupShare& a, const GroupShare& b) {
    return record_rules::plainLess(b.createdAt, a.createdAt);
  });
}

}  // namespace ruroz::group_reading
