#pragma once
// The home of a test process: a temporary folder that stands for HOME and
// the XDG folders for the whole run, made by the test programs' entries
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
  PrivateHome() {
    std::string name = (std::filesystem::temp_directory_path() / "zevaved-test-home-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return;
    home_ = name;
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"}, {"XDG_RUNTIME_DIR", "run"},
    };
    ::setenv("HOME", home_.c_str(), 1);
    for (const auto& [variable, folder] : folders) {
      const std::filesystem::path path = home_ / folder;
      std::error_code ec;
      std::filesystem::create_directories(path, ec);
      ::chmod(path.c_str(), 0700);
      ::setenv(variable, path.c_str(), 1);
    }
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
