#include "zevaved_cli/installation.h"

#include "zevaved_lifecycle/cli.h"

namespace zevaved_cli {

std::optional<CommandResult> offer_to_installation(const std::vector<std::string>& arguments) {
  auto answer = zevaved_lifecycle::cli::dispatch(arguments);
  if (!answer) return std::nullopt;
  if (!*answer) return std::unexpected(std::move(*answer).error());
  return Output{std::move((*answer)->text), std::move((*answer)->json)};
}

}  // namespace zevaved_cli
