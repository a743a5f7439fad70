#include <algorithm>

#include "zevaved_cli/commands.h"
#include "zevaved_cli/installation.h"

// Until the installation commands are part of the build, their lines are still
// claimed here, so that they never reach the option grammar (which would
// refuse their own options), and answered as not available. Wiring them means
// replacing offer_to_installation's body with the installation dispatcher,
// whose claim test is the one below.
namespace zevaved_cli {
namespace {

std::vector<std::string> without_json(const std::vector<std::string>& arguments) {
  std::vector<std::string> rest;
  std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(rest),
               [](const std::string& a) { return a != "--json"; });
  return rest;
}

// The positional words: "--profile" and "--profile-dir" swallow the next
// argument whatever it is; any other argument beginning with "-" is skipped.
std::vector<std::string> positional_words(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--profile" || a == "--profile-dir") {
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

}  // namespace

bool installation_claims(const std::vector<std::string>& arguments) {
  const auto rest = without_json(arguments);
  if (rest.empty()) return false;
  if (is_version_request(rest)) return true;
  const auto words = positional_words(rest);
  if (words.empty()) return false;
  return words[0] == "self" || words[0] == "service" || (words.size() == 1 && words[0] == "doctor");
}

std::optional<CommandResult> offer_to_installation(const std::vector<std::string>& arguments) {
  if (!installation_claims(arguments)) return std::nullopt;
  const auto rest = without_json(arguments);
  if (is_version_request(rest)) return std::unexpected(not_available("--version"));
  const auto words = positional_words(rest);
  std::string command = words[0];
  if (words.size() >= 2 && words[0] != "doctor") command += " " + words[1];
  return std::unexpected(not_available(command));
}

}  // namespace zevaved_cli
