#include "zevaved_cli/commands.h"
#include "zevaved_cli/host.h"

namespace zevaved_cli::host {

namespace {

// The families whose second word names the command ("auth login", "sync once").
bool two_word_family(const std::string& first) {
  return first == "auth" || first == "sync" || first == "groups" || first == "library" ||
         first == "github" || first == "roots";
}

}  // namespace

CommandResult run_host_command(const std::vector<std::string>& words, const Options&) {
  std::string command = words.empty() ? std::string() : words[0];
  if (words.size() >= 2 && two_word_family(words[0])) command += " " + words[1];
  return std::unexpected(not_available(command));
}

}  // namespace zevaved_cli::host
