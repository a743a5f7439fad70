#pragma once
// `zevaved doctor`: a read-only health report of one installation and one
// profile (copies of the program, the background service, volumes, the
// credential store and the cloud service's reachability). It writes no file,
// starts no host and changes no service.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::doctor {

struct Options {
  std::optional<std::string> profile = std::nullopt;  // "default" when absent
  std::optional<std::filesystem::path> profile_dir = std::nullopt;
  bool offline = false;
  bool include_paths = false;
  bool verbose = false;
};

// The report, whether or not it found problems. Errors: the profile's
// `Spec`, "find this program: ..." and the manager's query.
cli::Result run(cli::Context& context, const Options& options);
// The same with a given manager.
cli::Result run(cli::Context& context, service::Manager& manager, const Options& options);

// {"detail", "supported", "volume"} for an existing folder: its volume and
// whether it may hold a library root. Never fails.
zevaved_contracts::json::Value volume_json(const std::filesystem::path& folder);

// The host names of the cloud service and of its staging service.
std::string cloud_host();
std::string staging_host();

inline constexpr std::uint16_t HTTPS_PORT = 443;
inline constexpr std::size_t MAX_ADDRESSES = 4;
// Test builds may point both network checks at loopback ports:
// "<port>,<port>" for the cloud service and its staging service.
inline constexpr const char* NETWORK_PORTS_ENV = "ZEVAVED_TEST_DOCTOR_PORTS";

struct Target {
  std::string host;
  std::uint16_t port = HTTPS_PORT;
};

// {"detail", "host", "ms" (when reachable), "reachable"}: a name lookup and
// a plain TCP connection (no proxy, no TLS), at most MAX_ADDRESSES
// addresses, each given `connect_limit`.
zevaved_contracts::json::Value check_host(const Target& target,
                                          std::chrono::milliseconds connect_limit = std::chrono::seconds(5));

}  // namespace zevaved_lifecycle::doctor
