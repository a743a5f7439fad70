#pragma once
// One accepted connection: the host side of the handshake, then requests
// answered one by one in order until the peer goes away, the socket fails or
// the connection turns into an event stream.
#include <chrono>
#include <expected>
#include <memory>

#include "zevaved_contracts/json.h"
#include "zevaved_host/io.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

// A subscribed stream without events sends a heartbeat this often.
inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL{30};
// Writes to a subscribed client that stops reading give up after this.
inline constexpr std::chrono::seconds EVENT_SEND_TIMEOUT{20};
// Test builds may shorten the heartbeat (milliseconds): read only in builds
// with tests (ZEVAVED_FAULT_HOOKS), only where set.
inline constexpr const char* HEARTBEAT_ENV = "ZEVAVED_TEST_HEARTBEAT_MS";
// An internal error in place of a reply whose body, of {} bytes, does not
// fit in one frame.
inline constexpr std::string_view REPLY_TOO_LARGE_TEXT =
    "reply too large for one frame ({} bytes); the method must be paged";

// The connection thread's body. The main loop has already counted the
// connection as open; this gives the count back when it ends.
void serve_loop(std::shared_ptr<Shared> shared, Fd socket);

// The request loop after the welcome. `scheduler_requested` is the
// connection's own `scheduler.set` flag.
std::expected<void, IoError> serve_connection(Shared& shared, FrameReader& reader, int socket,
                                              bool& scheduler_requested);

// The event stream of a connection whose request was `events.subscribe`.
std::expected<void, IoError> stream_events(Shared& shared, int socket, zevaved_contracts::json::Value id,
                                           const zevaved_contracts::json::Value& params);

}  // namespace zevaved_host::service
