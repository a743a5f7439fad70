// The doctor's network check: can this computer reach a host's HTTPS port?
// A name lookup and a plain TCP connection only, so that a proxy or a TLS
// fault does not hide whether the route itself works.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zevaved_host/profile_record.h"
#include "zevaved_lifecycle/doctor.h"

namespace zevaved_lifecycle::doctor {

namespace json = zevaved_contracts::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view REACHABLE_DETAIL = "name lookup and HTTPS port reachable";
constexpr std::string_view LOOKUP_FAILED_DETAIL = "name lookup failed: ";
constexpr std::string_view CONNECT_FAILED_DETAIL = "could not connect to port ";
constexpr std::string_view NO_ADDRESSES_TEXT = "no addresses";
constexpr std::string_view TIMED_OUT_TEXT = "connection timed out";

// "https://name:port/path" -> "name"; a bracketed IPv6 literal keeps its
// brackets off.
std::string host_of(std::string_view origin) {
  if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  origin = origin.substr(0, origin.find_first_of("/?#"));
  if (const auto at = origin.rfind('@'); at != std::string_view::npos) origin.remove_prefix(at + 1);
  if (origin.starts_with('[')) return std::string(origin.substr(1, origin.find(']') - 1));
  return std::string(origin.substr(0, origin.find(':')));
}

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) ::freeaddrinfo(head);
  }
};

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Empty when the connection was made, else why not.
std::string connect_once(const addrinfo& address, std::chrono::milliseconds limit) {
  Socket s;
  s.fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (s.fd < 0) return std::strerror(errno);
  if (::connect(s.fd, address.ai_addr, address.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return std::strerror(errno);
  pollfd waiting{s.fd, POLLOUT, 0};
  int ready = 0;
  const auto deadline = Clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready < 0) return std::strerror(errno);
  if (ready == 0) return std::string(TIMED_OUT_TEXT);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::strerror(errno);
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace

std::string cloud_host() { return host_of(zevaved_host::profile::production_issuer()); }
std::string staging_host() { return host_of(zevaved_host::profile::staging_issuer()); }

json::Value check_host(const Target& target, std::chrono::milliseconds connect_limit) {
  const auto started = Clock::now();
  json::Value entry = json::Value::object();
  auto unreachable = [&](std::string detail) {
    entry.add("detail", std::move(detail)).add("host", target.host).add("reachable", false);
    return entry;
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList addresses;
  const std::string port = std::to_string(target.port);
  if (const int failed = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &addresses.head); failed != 0) {
    const std::string why = failed == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(failed);
    return unreachable(std::string(LOOKUP_FAILED_DETAIL) + why);
  }
  std::string last(NO_ADDRESSES_TEXT);
  std::size_t tried = 0;
  for (const addrinfo* a = addresses.head; a && tried < MAX_ADDRESSES; a = a->ai_next, ++tried) {
    last = connect_once(*a, connect_limit);
    if (!last.empty()) continue;
    const auto elapsed = Clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    entry.add("detail", REACHABLE_DETAIL)
        .add("host", target.host)
        .add("ms", static_cast<std::uint64_t>(ms))
        .add("reachable", true);
    return entry;
  }
  return unreachable(std::string(CONNECT_FAILED_DETAIL) + port + ": " + last);
}

}  // namespace zevaved_lifecycle::doctor
