#pragma once
// `zevaved self uninstall`: takes this installation off the computer as far
// as the program can itself (the profile's background service when it is
// this installation's, and on request the program file of a copy no package
// manager owns), and lists what it leaves behind. Without `yes` it only
// plans.
#include <filesystem>
#include <optional>
#include <string>

#include "zevaved_lifecycle/channel.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::uninstall {

struct Options {
  std::optional<std::string> profile = std::nullopt;  // "default" when absent
  std::optional<std::filesystem::path> profile_dir = std::nullopt;
  bool yes = false;
  bool remove_binary = false;
};

inline constexpr std::string_view APP_COPY_TEXT = "this zevaved is part of the desktop app; remove the app instead";

// For the running program with the platform's manager.
cli::Result run(cli::Context& context, const Options& options);
// For a given installation and manager.
cli::Result run(cli::Context& context, service::Manager& manager, const Options& options,
                const channel::Installation& installation);

}  // namespace zevaved_lifecycle::uninstall
