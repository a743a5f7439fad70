#pragma once
// The account errors with their fixed user texts, and the one failure type of
// the app's account and library flows: a host client error, a refused sync
// record, an account error, a library error, a failure of the GitHub and
// update roads, or an error body of the cloud service.
#include <string>
#include <string_view>
#include <variant>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/json_record.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

enum class AccountFailure {
  unavailable,
  invalidResponse,
  invalidCallback,
  cancelled,
  signInRequired,
  secureStorage,
  signOutNotProtected,
  signOutRemovalIncomplete,
  groupDirectoryLimit,
  upgradeNotApplied,
};

std::string_view userText(AccountFailure failure);

// The GitHub road's own failures: the files read back from the host do not
// verify against its review, or the source moved on since the preview.
struct GitHubReviewIncomplete {
  bool operator==(const GitHubReviewIncomplete&) const = default;
};
struct GitHubSourceChanged {
  bool operator==(const GitHubSourceChanged&) const = default;
};
// An update review too close to its expiry to be applied.
struct UpdateReviewExpired {
  bool operator==(const UpdateReviewExpired&) const = default;
};

// A task that was asked to stop and gave up.
struct TaskCancelled {
  bool operator==(const TaskCancelled&) const = default;
};
// The host's error code says that the account's access to a group changed.
struct GroupAccessChanged {
  std::string code;
  bool operator==(const GroupAccessChanged&) const = default;
};
// A collection release asked for is no longer available.
struct ReleaseUnavailable {
  bool operator==(const ReleaseUnavailable&) const = default;
};

// The service offers no public skills now.
struct PublicSkillsUnavailable {
  static constexpr std::string_view text =
      "Public skills aren\u2019t available from this service right now. Your library works as usual.";
  bool operator==(const PublicSkillsUnavailable&) const = default;
};

// A library action found no host client to send its request to.
struct HostUnavailable {
  static constexpr std::string_view text =
      "Zevaved\u2019s helper couldn\u2019t start, so nothing was changed. Quit and reopen Zevaved; if this keeps "
      "happening, reinstall it.";
  bool operator==(const HostUnavailable&) const = default;
};

using AppFailure = std::variant<EngineError, SyncFailure, AccountFailure, LibraryError, GitHubReviewIncomplete,
                                GitHubSourceChanged, UpdateReviewExpired, SyncRemoteError, TaskCancelled,
                                GroupAccessChanged, ReleaseUnavailable, RecordError, PublicSkillsUnavailable,
                                HostUnavailable>;

// A narrower failure (a variant of some of AppFailure's alternatives) as an
// AppFailure.
template <class... Failures>
AppFailure toAppFailure(const std::variant<Failures...>& failure) {
  return std::visit([](const auto& f) { return AppFailure(f); }, failure);
}

// The failure's own description, as an alert shows it: a library error's
// sentence as it stands, the fixed texts of the app's own failures, and the
// account session's wording for the rest.
std::string userText(const AppFailure& failure);

template <class T>
using AppResult = std::expected<T, AppFailure>;

// The success of an action, as one object: `co_return succeeded;` copies it,
// where a temporary would set off g++ 12's false uninitialised-use warning
// inside coroutines.
inline const AppResult<void> succeeded{};

}  // namespace ruroz
