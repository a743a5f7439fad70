#pragma once
// The host process: the body of `zevaved serve`, the long-running per-profile
// host that owns the profile's engine, sync engine, credentials and socket.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zevaved_host/credentials.h"
#include "zevaved_host/lease.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::service {

struct ServeOptions {
  Profile profile;
  std::string issuer;
  // Whether a plain-text loopback origin is acceptable as issuer.
  bool allow_loopback_issuer = false;
  std::filesystem::path library_home;  // absolute
  std::optional<std::string> app_build;
  // Present exactly for a temporary host, which exits when idle this long.
  std::optional<std::chrono::nanoseconds> idle_timeout;
  std::shared_ptr<credentials::Vault> vault;
};

// Most connections served at once; further clients wait in the backlog.
inline constexpr std::uint64_t MAX_CONNECTIONS = 64;
// A temporary host whose passphrase vault is unlocked waits at least this long.
inline constexpr std::chrono::seconds UNLOCKED_IDLE_TIMEOUT{900};
// Engine work gets this long to finish when the host stops.
inline constexpr std::chrono::seconds STOP_GRACE{10};
// Each accepted connection's receive time-out, once it has been welcomed.
inline constexpr std::chrono::seconds CONNECTION_RECEIVE_TIMEOUT{900};
// A connection must have sent its whole hello this soon after it was
// accepted, or it is closed unanswered: silent connections must not hold the
// MAX_CONNECTIONS slots against every other client of the user.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{10};

// Memory that requests freed stays with the allocator for the next ones while
// they keep coming, and goes back to the system once no request came for
// this long. A client opening a library reads the texts in batches after the
// listing, then asks for the discovery summary and an update check (each
// lists the library again): memory handed back between them would only be
// faulted in again by the next.
inline constexpr std::chrono::seconds QUIET_BEFORE_GIVING_BACK{1};

// When that is, turn by turn of the accept loop.
class FreedMemory {
 public:
  // One turn, `idle` after the host's last activity: calls `give_back` on the
  // first turn of a quiet spell that follows activity, and again on the next
  // turns while it returns false (it could not give the memory back yet).
  void turn(std::chrono::nanoseconds idle, const std::function<bool()>& give_back);

 private:
  bool due_ = false;  // activity since the memory last went back
};

// Log texts ("host <pid>: " comes first).
inline constexpr std::string_view IDLE_EXITING_TEXT = "idle, exiting";
inline constexpr std::string_view STOPPING_TEXT = "stopping";
inline constexpr std::string_view STATE_FOLDER_REMOVED_TEXT = "state folder removed, stopping";
inline constexpr std::string_view WORK_DID_NOT_STOP_TEXT = "engine work did not stop within {}s, exiting";

// Runs the host until it stops: on a stop signal, `service.stop`, the loss of
// its lease (the state folder removed) or, for a temporary host, idleness.
// Returns nothing after an orderly stop, or the text of the failure that
// ended it (start-up, socket or accept). On return the socket file is removed
// and the lease released.
std::expected<void, std::string> run(ServeOptions options, HostLease lease);

// The handler of SIGTERM, SIGINT and SIGHUP: sets the stop flag, nothing else.
void on_stop_signal(int) noexcept;
// Installs it for the three signals and ignores SIGPIPE.
void install_stop_signals();

}  // namespace zevaved_host::service
