#pragma once
// The check of a service origin (issuer) before anything is sent to it.
#include <expected>
#include <string>
#include <string_view>

namespace zevaved_host::http {

// The environment variable that lets a loopback test issuer through.
inline constexpr std::string_view ALLOW_LOOPBACK_ENV = "ZEVAVED_ALLOW_LOOPBACK_ISSUER";

// True only while ZEVAVED_ALLOW_LOOPBACK_ISSUER is exactly "1".
bool loopback_issuer_allowed();

// "http://" + 127.0.0.1, localhost or [::1], optionally ":" and a port, and nothing else.
bool is_loopback_origin(std::string_view issuer);

// Trailing "/" removed, the text must be an https origin (or, when
// allow_loopback is set, a loopback origin). Returns the checked text or
// "{} is not an https origin".
std::expected<std::string, std::string> validate_issuer(std::string_view issuer, bool allow_loopback);

}  // namespace zevaved_host::http
