#pragma once
// A GitHub stand-in per test and the host's GitHub client pointed at it the
// way the host finds it: through the loopback environment variables.
#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"
#include "zevaved_host/github.h"
#include "zevaved_testsupport/github_standin.h"

namespace zevaved_host::testing {

class GitHubTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    auto started = zevaved_testsupport::GitHubStandIn::start();
    ASSERT_TRUE(started) << started.error();
    github = std::move(*started);
    set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    set_env("ZEVAVED_GITHUB_API_URL", github->api_origin());
    set_env("ZEVAVED_GITHUB_RAW_URL", github->raw_origin() + "/");
    set_env("ZEVAVED_TEST_GITHUB_TIMEOUT_MS", std::nullopt);
    zevaved_host::github::detail::clear_cache();
    zevaved_host::github::detail::set_cache_clock(nullptr);
  }
  void TearDown() override {
    zevaved_host::github::detail::clear_cache();
    zevaved_host::github::detail::set_cache_clock(nullptr);
    github.reset();
    Sandbox::TearDown();
  }

  zevaved_host::github::GitHub client() const { return zevaved_host::github::GitHub::create(); }

  std::unique_ptr<zevaved_testsupport::GitHubStandIn> github;
};

// "<code>: <message>" of an error.
inline std::string describe(const zevaved_host::service::RpcError& e) { return e.code + ": " + e.message; }

}  // namespace zevaved_host::testing
