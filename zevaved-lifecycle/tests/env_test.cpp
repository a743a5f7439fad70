#include <gtest/gtest.h>

#include "support.h"
#include "zevaved_host/profile.h"
#include "zevaved_lifecycle/env.h"

namespace zevaved_lifecycle::env {
namespace {

namespace fs = std::filesystem;
using testing::EnvScope;
using testing::user_env;
using Var = std::optional<std::string>;

TEST(UserEnvCurrent, RefusesAnUnusableHomeAndReadsEachVariableByItsRule) {
  {
    for (Var home : {Var(), Var(""), Var("relative/home")}) {
      EnvScope scope{{"HOME", home}};
      auto env = UserEnv::current();
      ASSERT_FALSE(env);
      EXPECT_EQ(env.error().kind(), zevaved_core::ErrorKind::InvalidInput);
      EXPECT_EQ(env.error().message(), "the home folder is not set");
    }
  }
  EnvScope scope{{"HOME", "/home/ann"},          {"PATH", "/a::/b"},
                 {"XDG_STATE_HOME", "rel/state"}, {"XDG_CONFIG_HOME", "/cfg"},
                 {"LOCALAPPDATA", ""},           {"SystemRoot", Var()},
                 {"HTTPS_PROXY", ""},            {"https_proxy", Var()},
                 {"ALL_PROXY", Var()},           {"all_proxy", Var()},
                 {"DBUS_SESSION_BUS_ADDRESS", ""}, {"USER", Var()},
                 {"USERNAME", "ann"}};
  auto env = UserEnv::current();
  ASSERT_TRUE(env);
  EXPECT_EQ(env->home, "/home/ann");
  EXPECT_EQ(env->path, (std::vector<fs::path>{"/a", "", "/b"}));
  EXPECT_FALSE(env->xdg_state_home);  // relative: ignored
  EXPECT_EQ(env->xdg_config_home, fs::path("/cfg"));
  EXPECT_FALSE(env->local_app_data);  // empty: ignored
  EXPECT_TRUE(env->proxy);            // present, even empty
  EXPECT_TRUE(env->session_bus);
  EXPECT_EQ(env->user, "ann");
  EXPECT_TRUE(env->host_profiles);
  EXPECT_EQ(env->platform, Platform::Linux);
  // The relative XDG_STATE_HOME leaves the platform rule on the home folder.
  env->host_profiles = false;
  EXPECT_EQ(env->state_dir("work"), "/home/ann/.local/state/zevaved/work");

  struct Case { Var path; Var http_proxy_only; Var user; Var username; std::size_t entries; bool proxy; Var expected_user; };
  const Case cases[] = {
      {Var(), "http://p", Var(), Var(), 0, false, Var()},  // no PATH; HTTP_PROXY is not consulted
      {"", Var(), "", "bob", 1, false, ""},                // empty PATH: one empty entry; an empty USER counts
  };
  for (const auto& c : cases) {
    EnvScope inner{{"PATH", c.path}, {"HTTPS_PROXY", Var()}, {"HTTP_PROXY", c.http_proxy_only},
                   {"USER", c.user}, {"USERNAME", c.username}};
    auto e = UserEnv::current();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path.size(), c.entries);
    EXPECT_EQ(e->proxy, c.proxy);
    EXPECT_EQ(e->user, c.expected_user);
  }
}

TEST(UserEnvCurrent, TheStateFolderIsTheHostsOwnAndFallsBackForNamesTheHostRefuses) {
  testing::Scratch scratch;
  EnvScope scope{{"HOME", scratch.path.native()}, {"XDG_STATE_HOME", (scratch.path / "st").native()}};
  auto env = UserEnv::current();
  ASSERT_TRUE(env);
  for (const char* name : {"default", "work"})
    EXPECT_EQ(env->state_dir(name), zevaved_host::Profile::for_user(name)->state_dir) << name;
  EXPECT_EQ(env->state_dir("Bad Name"), scratch.path / "st" / "zevaved" / "Bad Name");
  EXPECT_EQ(env->log_dir(), scratch.path / "st" / "zevaved" / "logs");
}

TEST(UserEnvFolders, EachPlatformHasItsOwnStateAndLogFolders) {
  struct Case { Platform platform; std::optional<fs::path> xdg, local; fs::path state, logs; };
  const Case cases[] = {
      {Platform::MacOs, "/x", "/l", "/h/Library/Application Support/zevaved/p", "/h/Library/Logs/zevaved"},
      {Platform::Linux, std::nullopt, "/l", "/h/.local/state/zevaved/p", "/h/.local/state/zevaved/logs"},
      {Platform::Linux, "/x", std::nullopt, "/x/zevaved/p", "/x/zevaved/logs"},
      {Platform::Windows, "/x", std::nullopt, "/h/AppData/Local/zevaved/p", "/h/AppData/Local/zevaved/logs"},
      {Platform::Windows, std::nullopt, "/l", "/l/zevaved/p", "/l/zevaved/logs"},
  };
  for (const auto& c : cases) {
    auto e = user_env(c.platform, "/h");
    e.xdg_state_home = c.xdg;
    e.local_app_data = c.local;
    EXPECT_EQ(e.state_dir("p"), c.state);
    EXPECT_EQ(e.log_dir(), c.logs);
  }
  const auto roots = user_env(Platform::Linux, "/h").agent_roots();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], (std::pair<std::string, fs::path>{"Claude Code", "/h/.claude/skills"}));
  EXPECT_EQ(roots[1], (std::pair<std::string, fs::path>{"Codex", "/h/.codex/skills"}));
  EXPECT_EQ(roots[2], (std::pair<std::string, fs::path>{"Agents", "/h/.agents/skills"}));
}

TEST(UserEnvRedact, ShowsTheHomeAsTildeOnlyAtAComponentBoundary) {
  struct Case { Platform platform; const char* home; const char* path; const char* shown; };
  const Case cases[] = {
      {Platform::MacOs, "/Users/ann", "/Users/ann/Library/Logs", "~/Library/Logs"},
      {Platform::MacOs, "/Users/ann", "/Users/ann", "~"},
      {Platform::MacOs, "/Users/ann", "/Users/anna/x", "/Users/anna/x"},
      {Platform::MacOs, "/Users/ann/", "/Users/ann/Library/Logs", "~/Library/Logs"},
      {Platform::Linux, "/home/ann", "/home/ANN/x", "/home/ANN/x"},
      {Platform::Linux, "/", "/etc/x", "/etc/x"},
      {Platform::Linux, "/home/ann", "/home/ann/\xff", "~/\xEF\xBF\xBD"},
      {Platform::Windows, "C:\\Users\\Ann", "c:\\users\\ann\\AppData\\Local", "~\\AppData\\Local"},
      {Platform::Windows, "C:\\Users\\Ann\\", "C:\\Users\\Anna", "C:\\Users\\Anna"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_env(c.platform, c.home).redact(c.path), c.shown) << c.path;
}

}  // namespace
}  // namespace zevaved_lifecycle::env
