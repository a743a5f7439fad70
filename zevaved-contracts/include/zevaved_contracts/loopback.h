#pragma once
// The only origins a test service may have: "http://" and 127.0.0.1,
// localhost or [::1], with an optional port of at most 65535 and nothing
// after it. The host and the app accept a plain-text origin only when it is
// one of these and the loopback switch is on.
#include <string_view>

namespace zevaved_contracts {

bool is_loopback_origin(std::string_view origin);

}  // namespace zevaved_contracts
