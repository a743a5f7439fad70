#pragma once
// What the tests of the background service share: the service managers'
// stand-ins first on PATH, copies of the app that run the built `zevaved` as
// themselves, and ending what the systemctl stand-in still runs.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "real_host.h"
#include "ruroz_engine_client/json_value.h"
#include "zevaved_testsupport/build_paths.h"

namespace service_tools {

namespace fs = std::filesystem;

// The stand-ins of systemctl, loginctl and kill answer before the system's.
inline void useStandIns(real_host::Sandbox& sandbox) {
  const char* path = std::getenv("PATH");
  sandbox.setEnv("PATH", std::string(ZEVAVED_SERVICE_TOOLS_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
  sandbox.setEnv("ZEVAVED_TEST_SERVICE_WAIT_MS", std::nullopt);
  sandbox.setEnv("ZEVAVED_TEST_CRASH_AT", std::nullopt);
}

inline void writeExecutable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), 0755);
}

// The built program at `path`: a hard link, so that it runs as itself from
// there and the installation channels classify it by that place.
inline void placeProgram(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::error_code ec;
  fs::create_hard_link(ZEVAVED_BINARY, path, ec);
  if (ec) fs::copy_file(ZEVAVED_BINARY, path);
}

// A copy of the app: `zevaved` beside a `Ruroz` executable.
inline void placeApp(const fs::path& folder) {
  placeProgram(folder / "zevaved");
  writeExecutable(folder / "Ruroz", "#!/bin/sh\nexit 0\n");
}

// Ends what the systemctl stand-in still runs, as its unit states name it.
inline void stopUnits(const fs::path& home) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home / ".service-standin/units", ec)) {
    if (entry.path().extension() != ".state") continue;
    const auto state = ruroz::JSONValue::parse(real_host::read_file(entry.path()));
    if (!state) continue;
    for (const char* key : {"supervisor", "pid"})
      if (auto pid = (*state)[key].integer(); pid && *pid > 0) ::kill(static_cast<pid_t>(*pid), SIGKILL);
  }
}

}  // namespace service_tools
