#pragma once
// The one option grammar shared by every command of the command line
// (installation commands excepted: they read their own options).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevaved_core/error.h"

namespace zevaved_cli {

// `--since <session>:<cursor>` of `events`.
struct Since {
  std::string session;
  std::uint64_t cursor = 0;
  bool operator==(const Since&) const = default;
};

// The parsed command line handed to every command.
struct Options {
  // Arguments that are not options, in order: the command words and operands.
  std::vector<std::string> words;
  std::string profile = "default";
  std::optional<std::string> into, state, name, to, path, profile_dir, issuer, library_home,
      app_build, device_name, agents, display_name, description;
  std::optional<Since> since;
  // Only parsed here; a descriptor below 3 is refused by the passphrase reader.
  std::optional<std::int32_t> passphrase_fd;
  bool json = false;
  bool accept_replacement = false;
  bool export_ = false;  // `--export` (`export` is a C++ keyword)
  bool schedule = false;
  bool publishing = false;
  bool device_code = false;
  bool no_browser = false;
  bool temporary = false;
};

// Reads the arguments left to right; options may stand anywhere. Every parse
// failure is an invalid-input error.
std::expected<Options, zevaved_core::Error> parse_options(const std::vector<std::string>& arguments);

// JSON mode: some argument is exactly "--json", wherever it stands, even as
// the value of another option.
bool json_mode(const std::vector<std::string>& arguments);

}  // namespace zevaved_cli
