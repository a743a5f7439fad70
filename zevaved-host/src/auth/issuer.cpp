#include "zevaved_host/issuer.h"

#include <cstdlib>

#include "zevaved_contracts/loopback.h"

namespace zevaved_host::http {

namespace {
constexpr std::string_view kNotHttps = " is not an https origin";

bool origin_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '[' || c == ']';
}
}  // namespace

bool loopback_issuer_allowed() {
  const char* v = std::getenv(std::string(ALLOW_LOOPBACK_ENV).c_str());
  return v && std::string_view(v) == "1";
}

bool is_loopback_origin(std::string_view issuer) { return zevaved_contracts::is_loopback_origin(issuer); }

std::expected<std::string, std::string> validate_issuer(std::string_view issuer, bool allow_loopback) {
  while (issuer.ends_with('/')) issuer.remove_suffix(1);
  constexpr std::string_view scheme = "https://";
  bool ok = issuer.starts_with(scheme) && issuer.size() > scheme.size() &&
            issuer.find("..") == std::string_view::npos;
  if (ok)
    for (char c : issuer.substr(scheme.size())) ok = ok && origin_char(c);
  if (ok || (allow_loopback && is_loopback_origin(issuer))) return std::string(issuer);
  return std::unexpected(std::string(issuer) + std::string(kNotHttps));
}

}  // namespace zevaved_host::http
