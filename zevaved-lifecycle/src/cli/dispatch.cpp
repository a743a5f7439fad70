// The installation command line: claim test, option scan and routing.
#include <algorithm>

#include "zevaved_lifecycle/channel.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/doctor.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_lifecycle/supervise.h"
#include "zevaved_lifecycle/uninstall.h"
#include "zevaved_platform/fault.h"

namespace zevaved_lifecycle::cli {

using zevaved_core::Error;

const std::string_view USAGE = R"TEXT(
INSTALLATION:
  zevaved --version
  zevaved doctor [--profile <name>] [--offline] [--include-paths] [--verbose] [--json]
  zevaved service status|install|start|stop|restart|uninstall [--profile <name>] [--profile-dir <dir>] [--json]
  zevaved service enable|disable [--profile <name>] [--json]     install+start / stop+uninstall
  zevaved self uninstall [--yes] [--remove-binary] [--profile <name>] [--profile-dir <dir>] [--json]

The background service is off until you enable it, runs only for your user, and never
selects new content to sync. `service install --take-over` moves a service registered by
another zevaved installation to this one; package-manager hooks use --if-installed and
--if-owned so they never touch a service another installation owns. `doctor` is read only and shows your home
folder as ~ unless you add --include-paths.
)TEXT";

namespace {

constexpr std::string_view JSON_FLAG = "--json";
constexpr std::string_view PROFILE_OPTION = "--profile";
constexpr std::string_view PROFILE_DIR_OPTION = "--profile-dir";
constexpr std::string_view DEFAULT_PROFILE = "default";
constexpr std::string_view NOT_AVAILABLE_SUFFIX = " is not available in this build yet";

std::vector<std::string> without_json(const std::vector<std::string>& arguments) {
  std::vector<std::string> rest;
  std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(rest),
               [](const std::string& a) { return a != JSON_FLAG; });
  return rest;
}

// The positional words: "--profile" and "--profile-dir" swallow the next
// argument whatever it is; any other argument beginning with "-" is skipped.
std::vector<std::string> positional_words(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == PROFILE_OPTION || a == PROFILE_DIR_OPTION) {
      ++i;
    } else if (!a.starts_with("-")) {
      words.push_back(a);
    }
  }
  return words;
}

bool is_version_request(const std::vector<std::string>& rest) {
  return rest.size() == 1 && (rest[0] == "--version" || rest[0] == "-V");
}

Error usage_error() { return Error::invalid_input("usage:" + std::string(USAGE)); }

Result self_uninstall(Context& context, const Options& options) {
  return uninstall::run(context, uninstall::Options{options.profile, options.profile_dir, options.yes,
                                                    options.remove_binary});
}

Result health_report(Context& context, const Options& options) {
  return doctor::run(context, doctor::Options{options.profile, options.profile_dir, options.offline,
                                              options.include_paths, options.verbose});
}

Result route(Context& context, const Options& options) {
  const auto& words = options.words;
  if (words.size() == 2 && words[0] == "service") {
    const auto action = service::Action::parse(words[1]);
    if (!action) return std::unexpected(Error::invalid_input("unknown service command '" + words[1] + "'" + std::string(USAGE)));
    auto installation = channel::current(context.env);
    if (!installation) return std::unexpected(Error::internal("find this program: " + installation.error().message()));
    auto spec = service::Spec::new_(options.profile.value_or(std::string(DEFAULT_PROFILE)),
                                    installation->service_path, options.profile_dir);
    if (!spec) return std::unexpected(std::move(spec).error());
    return service::run(context, *spec, *action,
                       service::Flags{options.take_over, options.if_installed, options.if_owned});
  }
  if (words.size() == 2 && words[0] == "self" && words[1] == "uninstall") return self_uninstall(context, options);
  if (words.size() == 1 && words[0] == "doctor") return health_report(context, options);
  return std::unexpected(usage_error());
}

}  // namespace

bool claims(const std::vector<std::string>& arguments) {
  const auto rest = without_json(arguments);
  if (rest.empty()) return false;
  if (is_version_request(rest)) return true;
  const auto words = positional_words(rest);
  if (words.empty()) return false;
  return words[0] == "self" || words[0] == "service" || (words.size() == 1 && words[0] == "doctor");
}

std::expected<Options, Error> scan_options(const std::vector<std::string>& arguments) {
  Options options;
  struct Switch {
    std::string_view option;
    bool Options::*flag;
  };
  static constexpr Switch kSwitches[] = {
      {"--take-over", &Options::take_over},       {"--if-installed", &Options::if_installed},
      {"--if-owned", &Options::if_owned},         {"--yes", &Options::yes},
      {"--remove-binary", &Options::remove_binary}, {"--offline", &Options::offline},
      {"--include-paths", &Options::include_paths}, {"--verbose", &Options::verbose},
      {"-v", &Options::verbose},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == JSON_FLAG) continue;
    if (a == PROFILE_OPTION || a == PROFILE_DIR_OPTION) {
      if (i + 1 == arguments.size()) return std::unexpected(Error::invalid_input(a + " needs a value"));
      const std::string& value = arguments[++i];
      if (a == PROFILE_OPTION) options.profile = value;
      else options.profile_dir = std::filesystem::path(value);
      continue;
    }
    const auto known = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                     [&](const Switch& s) { return s.option == a; });
    if (known != std::end(kSwitches)) {
      options.*(known->flag) = true;
    } else if (a.starts_with("-")) {
      return std::unexpected(Error::invalid_input("unknown option " + a));
    } else {
      options.words.push_back(a);
    }
  }
  return options;
}

std::optional<Result> dispatch(const std::vector<std::string>& arguments) {
  if (!claims(arguments)) return std::nullopt;
  // Only the first two raw arguments decide this road: the supervisor reads
  // everything after them itself.
  if (arguments.size() >= 2 && arguments[0] == "service" && arguments[1] == "supervise")
    return supervise::run(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
  if (is_version_request(without_json(arguments))) return version_report();
  auto options = scan_options(arguments);
  if (!options) return std::unexpected(std::move(options).error());
  auto env = env::UserEnv::current();
  if (!env) return std::unexpected(std::move(env).error());
  runner::SystemRunner runner;
  Context context{runner, std::move(*env)};
  // Read only in builds with tests: a release build keeps the fixed value.
  if (auto shortened = zevaved_platform::fault::test_milliseconds(WAIT_LIMIT_ENV)) context.wait_limit = *shortened;
  return route(context, *options);
}

Error not_available(std::string_view command) {
  return Error::unsupported("zevaved " + std::string(command) + std::string(NOT_AVAILABLE_SUFFIX));
}

}  // namespace zevaved_lifecycle::cli
