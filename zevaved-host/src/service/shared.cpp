#include "zevaved_host/shared.h"

#include "zevaved_host/availability.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/profile.h"

#include <cerrno>
#include <unistd.h>

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

std::atomic<bool> STOP_REQUESTED{false};

void request_stop() noexcept { STOP_REQUESTED.exchange(true); }

Shared::Shared(HostIdentity identity_, std::unique_ptr<SyncEnginePort> sync,
               std::shared_ptr<credentials::Credentials> credentials_, bool user_paused_,
               std::shared_ptr<std::atomic<std::uint64_t>> sync_interruptions_, http::ApiClient api_)
    : identity(std::move(identity_)),
      welcome(protocol::Welcome{identity.app_build, 0, identity.pid, profile::path_text(identity.library_home),
                                identity.profile, identity.session, identity.temporary}),
      credentials(std::move(credentials_)),
      api(std::move(api_)),
      bus(identity.session),
      user_paused(user_paused_),
      sync_interruptions(std::move(sync_interruptions_)),
      last_activity_(MonoClock::now()) {
  state_.sync = std::move(sync);
  state_.inspections.set_clock([this] { return now(); });
  fetch_configuration = configuration_fetch(api);
  scheduler.persistent = !identity.temporary;
}

Shared::Locked Shared::lock_state() {
  std::unique_lock lock(state_mutex_);
  ++state_.takings;
  return Locked(std::move(lock), &state_);
}

std::optional<Shared::Locked> Shared::try_lock_state() {
  auto locked = try_lock_state_to_look();
  if (locked) ++(*locked)->takings;
  return locked;
}

std::optional<Shared::Locked> Shared::try_lock_state_to_look() {
  std::unique_lock lock(state_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Locked(std::move(lock), &state_);
}

void Shared::touch() {
  std::lock_guard lock(activity_mutex_);
  last_activity_ = MonoClock::now();
}

MonoClock::duration Shared::idle_for() const {
  std::lock_guard lock(activity_mutex_);
  const auto now = MonoClock::now();
  return now > last_activity_ ? now - last_activity_ : MonoClock::duration::zero();
}

bool Shared::attempt_pending() {
  std::lock_guard lock(attempts_mutex);
  for (const auto& [id, entry] : attempts)
    if (entry.cell->read().pending()) return true;
  return false;
}

std::shared_ptr<credentials::Coordinator> Shared::coordinator() const {
  return std::dynamic_pointer_cast<credentials::Coordinator>(credentials);
}

void emit_status_changed(Shared& shared, std::initializer_list<std::string_view> domains, std::string_view reason) {
  json::Value list = json::Value::array();
  for (auto d : domains) list.push(d);
  json::Value data = json::Value::object();
  data.add("domains", std::move(list)).add("reason", reason);
  shared.bus.emit(events::STATUS_CHANGED, std::move(data));
}

void emit_auth_changed(Shared& shared, HostState& state) {
  std::string_view account_state = "signedIn";
  if (!shared.credentials->account()) {
    account_state = "signedOut";
  } else if (state.device_recovery_required) {
    account_state = "deviceRecoveryRequired";
  } else if (!state.sync->attached()) {
    account_state = "signInRequired";
  } else if (state.sync->status().failure_code == "sign_in_required") {
    account_state = "signInRequired";
  }
  json::Value data = json::Value::object();
  data.add("state", account_state);
  shared.bus.emit(events::AUTH_CHANGED, std::move(data));
}

void log_raw(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  std::string_view rest = out;
  // The lines are informational: a closed or full standard error must never
  // stop the host.
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void log_line(std::int64_t pid, std::string_view text) {
  log_raw("host " + std::to_string(pid) + ": " + std::string(text));
}

}  // namespace zevaved_host::service
