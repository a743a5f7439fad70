// The service definition: profile checks, host arguments and names.
#include "zevaved_lifecycle/service.h"

#include <array>

#include "zevaved_contracts/utf8.h"
#include "zevaved_host/profile.h"

namespace zevaved_lifecycle::service {

namespace fs = std::filesystem;
using zevaved_core::Error;

namespace {

constexpr std::string_view DEFAULT_PROFILE = "default";
constexpr std::string_view SERVICE_NAME = "zevaved-host";
constexpr std::string_view PROFILE_DIR_RELATIVE_TEXT = "--profile-dir must be an absolute path";
constexpr std::string_view PROFILE_DIR_CONTROL_TEXT = "--profile-dir must not contain control characters";
constexpr std::size_t MAX_PROFILE_BYTES = 32;

constexpr std::array<std::string_view, 8> kWords = {"install", "start",  "stop",    "restart",
                                                    "uninstall", "enable", "disable", "status"};

bool valid_profile(std::string_view profile) {
  if (profile.empty() || profile.size() > MAX_PROFILE_BYTES || profile.front() == '-') return false;
  for (char c : profile)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::expected<Spec, Error> Spec::new_(std::string_view profile, fs::path program,
                                      std::optional<fs::path> profile_dir) {
  if (!valid_profile(profile))
    return std::unexpected(
        Error::invalid_input("profile '" + std::string(profile) + "' must be 1-32 lowercase letters, digits or '-'"));
  if (profile_dir) {
    const std::string& text = profile_dir->native();
    if (text.empty() || text.front() != '/') return std::unexpected(Error::invalid_input(std::string(PROFILE_DIR_RELATIVE_TEXT)));
    // A line feed here would become a further line of a unit file.
    if (has_control_character(text)) return std::unexpected(Error::invalid_input(std::string(PROFILE_DIR_CONTROL_TEXT)));
  }
  return Spec(std::string(profile), std::move(program), std::move(profile_dir));
}

std::vector<std::string> Spec::args() const {
  std::vector<std::string> args{"serve"};
  if (profile_ != DEFAULT_PROFILE) {
    args.emplace_back("--profile");
    args.push_back(profile_);
  }
  if (profile_dir_) {
    args.emplace_back("--profile-dir");
    args.push_back(zevaved_contracts::utf8_lossy(profile_dir_->native()));
  }
  return args;
}

std::string Spec::label(env::Platform platform) const {
  const bool plain = profile_ == DEFAULT_PROFILE;
  switch (platform) {
    case env::Platform::MacOs:
      return std::string(zevaved_host::profile::APP_ID) + ".host" + (plain ? "" : "." + profile_);
    case env::Platform::Linux:
      return std::string(SERVICE_NAME) + (plain ? "" : "-" + profile_) + ".service";
    case env::Platform::Windows:
      return std::string(SERVICE_NAME) + (plain ? "" : "-" + profile_);
  }
  return std::string(SERVICE_NAME);
}

fs::path Spec::state_dir(const env::UserEnv& env) const {
  return profile_dir_ ? *profile_dir_ : env.state_dir(profile_);
}

std::optional<Action> Action::parse(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i)
    if (word == kWords[i]) return Action(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view Action::word() const { return kWords[value_]; }

}  // namespace zevaved_lifecycle::service
