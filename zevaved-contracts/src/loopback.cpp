#include "zevaved_contracts/loopback.h"

namespace zevaved_contracts {

bool is_loopback_origin(std::string_view origin) {
  constexpr std::string_view scheme = "http://";
  if (!origin.starts_with(scheme)) return false;
  const std::string_view rest = origin.substr(scheme.size());
  for (std::string_view host : {std::string_view("127.0.0.1"), std::string_view("localhost"),
                                std::string_view("[::1]")}) {
    if (!rest.starts_with(host)) continue;
    const std::string_view tail = rest.substr(host.size());
    if (tail.empty()) return true;
    if (tail.front() != ':') return false;
    const std::string_view port = tail.substr(1);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
  }
  return false;
}

}  // namespace zevaved_contracts
