#pragma once
// The sync engine as the host drives it: the operations that attaching the
// account, sync cycles and the status snapshot need. The host holds exactly
// one, behind the shared-state lock; it owns the library engine.
//
// `cloud_sync` (cloud_sync.h) puts the cloud sync engine behind it; the host
// tests of the scheduler and status put a fake there.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/partition.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_host::service {

using Trigger = zevaved_core::sync::Trigger;
// "manual" or "scheduled".
std::string_view trigger_text(Trigger trigger);

// One reading of the engine's state.
struct SyncStatus {
  std::optional<std::int64_t> last_completed_at;  // ms since the epoch
  std::optional<std::int64_t> next_attempt_at;    // ms since the epoch
  std::optional<std::string> failure_code;
  bool stopped = false;
  std::optional<zevaved_core::sync::wire::Account> attached;
  std::vector<zevaved_core::sync::partition::SkillState> skills;
  std::vector<zevaved_core::sync::wire::CloudSkill> cloud;
  std::vector<zevaved_core::sync::partition::PendingOperation> queue;
  std::vector<zevaved_core::sync::partition::PendingOperation> retained;
};

class SyncEnginePort {
 public:
  virtual ~SyncEnginePort() = default;

  // The library engine this sync engine works on.
  virtual zevaved_core::Engine& engine() = 0;
  // The service origin the engine talks to.
  virtual const std::string& issuer() const = 0;

  virtual std::expected<void, zevaved_core::sync::SyncError> set_library_home(const std::filesystem::path& home) = 0;
  // Binds (or with none, unbinds) the engine to an account and device.
  // "account_mismatch" when the local sync data belongs to another one.
  virtual std::expected<void, zevaved_core::sync::SyncError> attach(
      const std::optional<zevaved_core::sync::wire::Account>& account) = 0;
  virtual std::optional<zevaved_core::sync::wire::Account> attached() const = 0;
  // Signing out: forgets the loaded account state and retires the group
  // placements; the engine is left detached.
  virtual void sign_out() = 0;
  // An account is attached, its partition is loaded and not stopped for
  // authorization.
  virtual bool partition_usable() const = 0;
  // One sync pass.
  virtual std::expected<void, zevaved_core::sync::SyncError> synchronize(Trigger trigger) = 0;
  virtual SyncStatus status() = 0;

  // Whether the service offers groups, as the host last learned it. Turning
  // it from true to false moves the engine's generation, so that group work
  // in flight ends with paused.
  virtual void set_groups_available(bool available) = 0;
  // A stopped engine runs no cycle.
  virtual bool stopped() const = 0;
  virtual void set_stopped(bool stopped) = 0;
  // Leaving a group first needs a device recovery: set by a sync pass whose
  // retirement of the group links failed, cleared once a recovery retired
  // them.
  virtual bool group_detach_requires_recovery() const = 0;
  virtual void clear_group_detach_recovery() = 0;
};

inline constexpr std::string_view SYNC_NOT_AVAILABLE_TEXT = "cloud sync is not available in this build yet";

}  // namespace zevaved_host::service
