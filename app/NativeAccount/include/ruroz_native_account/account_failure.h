#pragma once
// The account errors with their fixed user texts, and the one failure type of
// the app's account and library flows: a host client error, a refused sync
// record, an account error or a library error.
#include <string_view>
#include <variant>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/sync/sync_failure.h"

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

using AppFailure = std::variant<EngineError, SyncFailure, AccountFailure, LibraryError>;

template <class T>
using AppResult = std::expected<T, AppFailure>;

}  // namespace ruroz
