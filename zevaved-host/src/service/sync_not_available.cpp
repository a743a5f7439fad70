#include "zevaved_host/sync_port.h"

namespace zevaved_host::service {

namespace sync = zevaved_core::sync;

std::string_view trigger_text(Trigger trigger) { return trigger == Trigger::Manual ? "manual" : "scheduled"; }

namespace {

class SyncNotAvailable final : public SyncEnginePort {
 public:
  SyncNotAvailable(zevaved_core::Engine engine, std::string issuer,
                   std::shared_ptr<std::atomic<std::uint64_t>> interruptions)
      : engine_(std::move(engine)), issuer_(std::move(issuer)), interruptions_(std::move(interruptions)) {}

  zevaved_core::Engine& engine() override { return engine_; }
  const std::string& issuer() const override { return issuer_; }

  std::expected<void, sync::SyncError> set_library_home(const std::filesystem::path&) override { return {}; }

  std::expected<void, sync::SyncError> attach(const std::optional<sync::wire::Account>& account) override {
    attached_ = account;
    return {};
  }
  std::optional<sync::wire::Account> attached() const override { return attached_; }
  void sign_out() override { attached_.reset(); }
  bool partition_usable() const override { return false; }

  std::expected<void, sync::SyncError> synchronize(Trigger) override {
    auto failure = sync::SyncError::unavailable(std::string(SYNC_NOT_AVAILABLE_TEXT));
    last_failure_ = failure.code();
    return std::unexpected(std::move(failure));
  }

  SyncStatus status() override {
    SyncStatus out;
    out.failure_code = last_failure_;
    out.stopped = stopped_;
    out.attached = attached_;
    return out;
  }

  bool stopped() const override { return stopped_; }
  void set_stopped(bool stopped) override { stopped_ = stopped; }
  // Without sync no pass retires group links, so the flag is never set.
  bool group_detach_requires_recovery() const override { return false; }
  void clear_group_detach_recovery() override {}

 private:
  zevaved_core::Engine engine_;
  std::string issuer_;
  std::shared_ptr<std::atomic<std::uint64_t>> interruptions_;
  std::optional<sync::wire::Account> attached_;
  std::optional<std::string> last_failure_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<SyncEnginePort> sync_not_available(zevaved_core::Engine engine, std::string issuer,
                                                   std::shared_ptr<std::atomic<std::uint64_t>> interruptions) {
  return std::make_unique<SyncNotAvailable>(std::move(engine), std::move(issuer), std::move(interruptions));
}

}  // namespace zevaved_host::service
