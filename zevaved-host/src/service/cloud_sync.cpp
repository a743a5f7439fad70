#include "zevaved_host/cloud_sync.h"

namespace zevaved_host::service {

namespace sync = zevaved_core::sync;

std::string_view trigger_text(Trigger trigger) { return trigger == Trigger::Manual ? "manual" : "scheduled"; }

namespace {

class CloudSync final : public SyncEnginePort {
 public:
  CloudSync(zevaved_core::Engine engine, std::string issuer, std::unique_ptr<sync::net::Transport> transport,
            std::unique_ptr<sync::net::Credentials> credentials,
            std::shared_ptr<std::atomic<std::uint64_t>> interruptions)
      : sync_(std::move(engine), std::move(issuer), std::move(transport), std::move(credentials),
              std::make_unique<sync::SystemClock>(), std::move(interruptions)) {}

  zevaved_core::Engine& engine() override { return sync_.engine(); }
  const std::string& issuer() const override { return sync_.issuer(); }

  std::expected<void, sync::SyncError> set_library_home(const std::filesystem::path& home) override {
    return sync_.set_library_home(home);
  }
  std::expected<void, sync::SyncError> attach(const std::optional<sync::wire::Account>& account) override {
    return sync_.attach(account);
  }
  std::optional<sync::wire::Account> attached() const override { return sync_.account(); }
  void sign_out() override { sync_.sign_out(); }
  bool partition_usable() const override {
    return sync_.account() && sync_.partition() && !sync_.partition()->authorizationStopped;
  }

  std::expected<void, sync::SyncError> synchronize(Trigger trigger) override { return sync_.synchronize(trigger); }

  SyncStatus status() override {
    sync::StatusSummary summary = sync_.status();
    SyncStatus out;
    out.last_completed_at = summary.last_completed_at;
    out.next_attempt_at = summary.next_attempt_at;
    out.failure_code = std::move(summary.failure_code);
    out.stopped = summary.sync_stopped;
    out.attached = std::move(summary.account);
    out.skills = std::move(summary.skills);
    out.cloud = std::move(summary.cloud);
    out.queue = std::move(summary.pending);
    out.retained = std::move(summary.retained);
    return out;
  }

  void set_groups_available(bool available) override { sync_.set_groups_available(available); }
  bool stopped() const override { return sync_.sync_stopped(); }
  void set_stopped(bool stopped) override { sync_.set_sync_stopped(stopped); }
  bool group_detach_requires_recovery() const override { return sync_.group_detach_requires_recovery(); }
  void clear_group_detach_recovery() override { sync_.set_group_detach_requires_recovery(false); }

  sync::SyncEngine& engine_itself() { return sync_; }

 private:
  sync::SyncEngine sync_;
};

}  // namespace

std::unique_ptr<SyncEnginePort> cloud_sync(zevaved_core::Engine engine, std::string issuer,
                                           std::unique_ptr<sync::net::Transport> transport,
                                           std::unique_ptr<sync::net::Credentials> credentials,
                                           std::shared_ptr<std::atomic<std::uint64_t>> interruptions) {
  return std::make_unique<CloudSync>(std::move(engine), std::move(issuer), std::move(transport),
                                     std::move(credentials), std::move(interruptions));
}

sync::SyncEngine* sync_engine(SyncEnginePort& port) {
  auto* cloud = dynamic_cast<CloudSync*>(&port);
  return cloud ? &cloud->engine_itself() : nullptr;
}

std::expected<sync::SyncEngine*, sync::SyncError> require_sync_engine(SyncEnginePort& port) {
  sync::SyncEngine* engine = sync_engine(port);
  if (!engine) return std::unexpected(sync::SyncError::unavailable(std::string(SYNC_NOT_AVAILABLE_TEXT)));
  return engine;
}

}  // namespace zevaved_host::service
