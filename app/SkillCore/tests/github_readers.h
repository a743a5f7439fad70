#pragma once
// The GitHub stand-in, with the app's GitHub readers pointed at it for as
// long as it lives.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_environment.h"
#include "zevaved_testsupport/github_standin.h"

namespace ruroz_test {

class GitHubReaders {
 public:
  static std::unique_ptr<GitHubReaders> start() {
    auto github = zevaved_testsupport::GitHubStandIn::start();
    if (!github) return nullptr;
    return std::unique_ptr<GitHubReaders>(new GitHubReaders(std::move(*github)));
  }
  ~GitHubReaders() {
    environment_.restore();
  }

  zevaved_testsupport::GitHubStandIn& stand_in() { return *github_; }

 private:
  explicit GitHubReaders(std::unique_ptr<zevaved_testsupport::GitHubStandIn> github) : github_(std::move(github)) {
    set("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    set("ZEVAVED_GITHUB_API_URL", github_->api_origin());
    set("ZEVAVED_GITHUB_RAW_URL", github_->raw_origin());
  }
  void set(const std::string& name, const std::string& value) { environment_.set(name, value); }

  std::unique_ptr<zevaved_testsupport::GitHubStandIn> github_;
  ruroz_test::EnvironmentChanges environment_;
};

}  // namespace ruroz_test
