#pragma once
// A minimal client of a profile's host: who answers on its socket, and a
// request to step aside. Neither reports an error: a host that cannot be
// reached or answers badly counts as no host, and a stop request without a
// clear yes counts as refused.
#include <chrono>
#include <cstdint>
#include <optional>

#include "zevaved_host/profile.h"

namespace zevaved_lifecycle::hostrpc {

// The whole exchange of a probe or a stop request, from the greeting to the
// last byte of the reply, is over within this long.
inline constexpr std::chrono::seconds EXCHANGE_LIMIT{5};

struct Probe {
  bool answered = false;  // false: no host
  std::optional<std::uint32_t> pid;
  std::optional<bool> temporary;
  bool operator==(const Probe&) const = default;
};

// Greets the profile's host as the client "service" and reads its welcome.
// The state folder is only examined, never created.
Probe probe(const zevaved_host::Profile& profile);
// Asks the host to stop; true only when it answers that it is stopping. Does
// not wait for the host to exit.
bool request_stop(const zevaved_host::Profile& profile);

}  // namespace zevaved_lifecycle::hostrpc
