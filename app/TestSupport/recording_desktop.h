#pragma once
// The desktop, recorded: every address it is asked to open and every file it
// is asked to reveal, nothing started.
#include <filesystem>
#include <string>
#include <vector>

#include "ruroz_app_core/user_prompts.h"

namespace ruroz_test {

class RecordingDesktop final : public ruroz::Desktop {
 public:
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;

  bool openURL(const std::string& address) override {
    opened.push_back(address);
    return true;
  }
  bool reveal(const std::filesystem::path& file) override {
    revealed.push_back(file);
    return true;
  }
};

}  // namespace ruroz_test
