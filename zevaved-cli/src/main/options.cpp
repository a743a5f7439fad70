#include <algorithm>
#include <charconv>
#include <string_view>

#include "zevaved_cli/options.h"
#include "zevaved_contracts/try.h"

namespace zevaved_cli {
namespace {

using zevaved_core::Error;

constexpr std::string_view kUnknownOption = "unknown option ";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kNeedsValue = " needs a value";
constexpr std::string_view kSinceForm = "--since is <session>:<cursor>";
constexpr std::string_view kPassphraseFdNumber = "--passphrase-fd takes a number";

using TextOption = std::optional<std::string> Options::*;
using FlagOption = bool Options::*;

struct TextEntry { std::string_view option; TextOption member; };
struct FlagEntry { std::string_view option; FlagOption member; };

constexpr TextEntry kTextOptions[] = {
    {"--profile-dir", &Options::profile_dir},   {"--library-home", &Options::library_home},
    {"--state", &Options::state},               {"--into", &Options::into},
    {"--name", &Options::name},                 {"--to", &Options::to},
    {"--path", &Options::path},                 {"--issuer", &Options::issuer},
    {"--app-build", &Options::app_build},       {"--device-name", &Options::device_name},
    {"--agents", &Options::agents},             {"--display-name", &Options::display_name},
    {"--description", &Options::description},
};

constexpr FlagEntry kFlags[] = {
    {"--json", &Options::json},
    {"--export", &Options::export_},
    {"--accept-replacement", &Options::accept_replacement},
    {"--schedule", &Options::schedule},
    {"--temporary", &Options::temporary},
    {"--publishing", &Options::publishing},
    {"--no-browser", &Options::no_browser},
    {"--device-code", &Options::device_code},
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// <session>:<cursor>, split at the last ':'; the cursor is an unsigned 64-bit
// decimal with at most one leading '+'.
std::expected<Since, Error> parse_since(std::string_view value) {
  auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(Error::invalid_input(std::string(kSinceForm)));
  std::string_view digits = value.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t cursor = 0;
  if (!all_digits(digits)) return std::unexpected(Error::invalid_input(std::string(kSinceForm)));
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cursor);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::unexpected(Error::invalid_input(std::string(kSinceForm)));
  return Since{std::string(value.substr(0, colon)), cursor};
}

// A signed 32-bit decimal with at most one leading '+' or '-'.
std::expected<std::int32_t, Error> parse_descriptor(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!all_digits(value)) return std::unexpected(Error::invalid_input(std::string(kPassphraseFdNumber)));
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), magnitude);
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  if (ec != std::errc() || end != value.data() + value.size() || magnitude > limit)
    return std::unexpected(Error::invalid_input(std::string(kPassphraseFdNumber)));
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

}  // namespace

bool json_mode(const std::vector<std::string>& arguments) {
  // Arguments after the end of the options are words, "--json" among them.
  const auto end = std::find(arguments.begin(), arguments.end(), kEndOfOptions);
  return std::find(arguments.begin(), end, "--json") != end;
}

std::expected<Options, zevaved_core::Error> parse_options(const std::vector<std::string>& arguments) {
  Options options;
  // "help" goes in front of the words collected so far and of those still to
  // come, so `library list --help` still reads as a help request.
  std::size_t helps = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // "--" ends the options: every argument after it is a command word, so
    // that a skill folder named like an option can be named.
    if (arg == kEndOfOptions) {
      options.words.insert(options.words.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           arguments.end());
      break;
    }
    if (arg == "-h" || arg == "--help") {
      ++helps;
      continue;
    }
    if (auto flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                 [&](const FlagEntry& f) { return f.option == arg; });
        flag != std::end(kFlags)) {
      options.*(flag->member) = true;
      continue;
    }
    auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                             [&](const TextEntry& t) { return t.option == arg; });
    const bool value_option = text != std::end(kTextOptions) || arg == "--profile" ||
                              arg == "--since" || arg == "--passphrase-fd";
    if (value_option) {
      // The next argument is the value verbatim, even when it looks like an option.
      if (i + 1 == arguments.size()) {
        std::string message = arg;
        message += kNeedsValue;
        return std::unexpected(Error::invalid_input(std::move(message)));
      }
      const std::string& value = arguments[++i];
      if (text != std::end(kTextOptions)) {
        options.*(text->member) = value;
      } else if (arg == "--profile") {
        options.profile = value;
      } else if (arg == "--since") {
        options.since = ZV_TRY(parse_since(value));
      } else {
        options.passphrase_fd = ZV_TRY(parse_descriptor(value));
      }
      continue;
    }
    if (arg == "--reset") {
      options.words.push_back(arg);
      continue;
    }
    if (arg.size() >= 2 && arg.starts_with("--"))
      return std::unexpected(Error::invalid_input(std::string(kUnknownOption) + arg));
    // "-", "", "-x": command words.
    options.words.push_back(arg);
  }
  options.words.insert(options.words.begin(), helps, "help");
  return options;
}

}  // namespace zevaved_cli
