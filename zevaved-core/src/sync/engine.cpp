#include "zevaved_core/sync/engine.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/sync/partition_store.h"

namespace zevaved_core::sync {

namespace {

constexpr std::string_view kDeactivateOthers =
    "UPDATE managed_placements SET active = 0, updated_at = ?3\n"
    "                 WHERE active = 1 AND (account_id <> ?1 OR device_id <> ?2)";

bool same_identity(const wire::Account& a, const wire::Account& b) {
  return a.accountID == b.accountID && a.deviceID == b.deviceID;
}

// The skill state of a cloud skill that has no mapping here.
partition::SkillState unmapped(const wire::CloudSkill& skill) {
  partition::SkillState s;
  s.cloudID = skill.skillId;
  s.enabled = false;
  s.base = wire::Base{skill.version, skill.currentRevisionId};
  s.desiredRevisionID = skill.currentRevisionId;
  s.status = skill.state == "active" ? partition::SkillStatus::Available : partition::SkillStatus::CloudDeleted;
  return s;
}

}  // namespace

SyncEngine::SyncEngine(Engine engine, std::string issuer, std::unique_ptr<net::Transport> transport,
                       std::unique_ptr<net::Credentials> credentials, std::unique_ptr<Clock> clock,
                       std::shared_ptr<std::atomic<std::uint64_t>> generation)
    : engine_(std::move(engine)),
      issuer_(std::move(issuer)),
      connection_(std::move(transport), std::move(credentials)),
      clock_(std::move(clock)),
      generation_(std::move(generation)) {}

std::int64_t SyncEngine::clock_seconds() {
  const std::int64_t ms = clock_->now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

void SyncEngine::detach() {
  account_.reset();
  partition_.reset();
}

std::expected<void, SyncError> SyncEngine::attach(const std::optional<wire::Account>& identity) {
  // 1. Leaving an identity retires its group placements; a failure is noted
  // for the next pass, never a reason to refuse the new identity.
  if (account_ && (!identity || !same_identity(*account_, *identity))) {
    if (auto retired = retire_groups(); !retired) {
      const std::string line =
          zevaved_contracts::fill(RETIRING_COLLECTIONS_FAILED_TEXT, {retired.error().code()}) + "\n";
      std::fputs(line.c_str(), stderr);
      group_detach_requires_recovery_ = true;
    }
  }
  // 2-4. Every attach starts from nothing, also for the same identity.
  generation_->fetch_add(1);
  sync_stopped_ = true;
  detach();
  if (!identity) return {};

  // 5-7.
  auto account = wire::Account::create(identity->accountID, identity->deviceID);
  if (!account) return std::unexpected(SyncError::account_mismatch());
  ZV_TRY(engine_.recover());
  auto loaded = ZV_TRY(partition::load(engine_.db(), issuer_, *account));

  // 8-9.
  sync_stopped_ = loaded.authorizationStopped;
  failure_code_ = loaded.authorizationStopped ? std::optional<std::string>("sign_in_required") : std::nullopt;
  next_attempt_at_ = loaded.retryNotBefore;
  retry_count_ = loaded.retryCount;
  account_ = std::move(*account);
  partition_ = std::move(loaded);

  // 10. Placements of any other identity must not stay live on this
  // computer.
  ZV_TRY(engine_.db().run(kDeactivateOthers, account_->accountID, account_->deviceID, clock_seconds()));

  // 11.
  if (auto retired = engine_.retire_group_links(); !retired) group_detach_requires_recovery_ = true;

  // 12. An approved collection whose placement is gone is stopped.
  bool changed = false;
  for (auto& [key, collection] : partition_->groups.collections) {
    if (!collection.approved) continue;
    bool placed = false;
    if (collection.destination) {
      auto active = engine_.inside_active_placement(*collection.destination);
      placed = active && *active;
    }
    if (placed) continue;
    collection.approved = false;
    collection.status = "stopped";
    changed = true;
  }
  // 13. With interrupted library work pending the change stays in memory;
  // the next `begin` reloads the stored document.
  if (changed && require_no_incomplete_journal()) ZV_TRY(persist());
  // 14. An installation that a crash interrupted is finished or forgotten;
  // a failure here leaves the engine attached and repeats at every `begin`.
  return settle_pending_applies();
}

void SyncEngine::sign_out() {
  if (account_ && !retire_groups()) group_detach_requires_recovery_ = true;
  generation_->fetch_add(1);
  failure_code_.reset();
  sync_stopped_ = true;
  detach();
  next_attempt_at_.reset();
}

std::expected<void, SyncError> SyncEngine::begin() {
  if (!account_) return std::unexpected(SyncError::account_required());
  partition_ = ZV_TRY(partition::load(engine_.db(), issuer_, *account_));
  return settle_pending_applies();
}

std::expected<void, SyncError> SyncEngine::persist() {
  if (!partition_ || !account_ || !same_identity(partition_->account, *account_))
    return std::unexpected(SyncError::account_mismatch());
  return partition_->serialize(engine_.db(), document_);
}

std::expected<wire::Account, SyncError> SyncEngine::partition_identity() const {
  if (!account_) return std::unexpected(SyncError::account_required());
  return *account_;
}

StatusSummary SyncEngine::status() const {
  StatusSummary out;
  out.account = account_;
  out.sync_stopped = sync_stopped_;
  out.failure_code = failure_code_;
  out.next_attempt_at = next_attempt_at_;
  if (!partition_) return out;

  std::map<std::string, partition::SkillState> skills = partition_->mappings;
  for (const auto& [id, skill] : partition_->cloud)
    if (!skills.contains(id)) skills.emplace(id, unmapped(skill));
  for (auto& [id, state] : skills) {
    out.skills.push_back(std::move(state));
    auto& shown = out.skills.back();
    // An installed skill whose desired revision moved on is pending here;
    // the stored partition keeps its own word.
    if (shown.status == partition::SkillStatus::Installed && shown.installedRevisionID != shown.desiredRevisionID)
      shown.status = partition::SkillStatus::Pending;
  }
  for (const auto& [id, skill] : partition_->cloud) out.cloud.push_back(skill);
  out.pending = partition_->queue;
  out.retained = partition_->retained;
  out.last_completed_at = partition_->lastCompletedAt;
  return out;
}

std::expected<void, SyncError> SyncEngine::require_no_incomplete_journal() {
  auto open = install::require_no_open_operations(engine_);
  if (!open) return std::unexpected(SyncError::recovery_required(open.error().text()));
  return {};
}

std::expected<void, SyncError> SyncEngine::set_library_home(const std::filesystem::path& home) {
  // A NUL byte would cut the path short where the system reads it.
  if (home.native().find('\0') != std::string::npos) return std::unexpected(SyncError::unsafe_filesystem(std::strerror(EINVAL)));
  char* resolved = ::realpath(home.c_str(), nullptr);
  if (!resolved) return std::unexpected(SyncError::unsafe_filesystem(std::strerror(errno)));
  library_home_ = std::filesystem::path(resolved);
  ::free(resolved);
  // The links stay recorded until a later retirement succeeds.
  if (!engine_.retire_group_links()) group_detach_requires_recovery_ = true;
  return {};
}

partition::SkillState* SyncEngine::mapping(std::string_view cloud_id) {
  if (!partition_) return nullptr;
  auto found = partition_->mappings.find(std::string(cloud_id));
  return found == partition_->mappings.end() ? nullptr : &found->second;
}

void SyncEngine::record_failure(std::string_view cloud_id, std::string_view code, std::string_view detail) {
  partition::SkillState* state = mapping(cloud_id);
  if (!state) return;
  using S = partition::SkillStatus;
  switch (state->status) {
    case S::Pending:
    case S::Installed:
    case S::Failed:
      state->status = S::Failed;
      break;
    case S::Available:
    case S::Stopped:
    case S::RemovedLocally:
    case S::CloudDeleted:
      break;
    case S::Conflict:
    case S::RecoveryRequired:
      if (state->failureCode != "git_checkout" && state->failureCode != "unsupported_entry") return;
      break;
  }
  state->failureCode = std::string(code);
  state->failureDetail = std::string(detail);
}

void SyncEngine::clear_failure(std::string_view cloud_id, std::string_view code) {
  partition::SkillState* state = mapping(cloud_id);
  if (!state || state->failureCode != code) return;
  state->failureCode.reset();
  state->failureDetail.reset();
  if (state->status == partition::SkillStatus::Failed || state->status == partition::SkillStatus::RecoveryRequired)
    state->status = partition::SkillStatus::Installed;
}

}  // namespace zevaved_core::sync
