#pragma once
// The home of a test process: a temporary folder that stands for HOME (and
// with it the XDG folders) for the whole run, made by the test programs' entries
// before anything else runs. No test reads or writes the real user's home,
// not even through a library that keeps its own settings there (Qt's file
// dialog writes its history to ~/.config/QtProject.conf); a test that needs
// a home of its own still sets one, and puts this one back.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zevaved_testsupport {

class PrivateHome {
 public:
  // Called first in main, while the process has one thread: setenv is safe.
  // The XDG home folders are removed, so that each falls back to its place
  // below HOME, as in a session that sets none (a test that moves HOME moves
  // them too); the runtime folder, which is no part of HOME, gets one of its
  // own inside it, so that no test reaches the user's own host.
  PrivateHome() {
    std::string name = (std::filesystem::temp_directory_path() / "zevaved-test-home-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return;
    home_ = name;
    ::setenv("HOME", home_.c_str(), 1);
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      ::unsetenv(variable);
    const std::filesystem::path runtime = home_ / "run";
    std::error_code ec;
    std::filesystem::create_directory(runtime, ec);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  // Empty when no temporary folder could be made.
  const std::filesystem::path& path() const { return home_; }

 private:
  std::filesystem::path home_;
};

}  // namespace zevaved_testsupport
