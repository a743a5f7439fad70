#include <gtest/gtest.h>

#include "support.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service {
namespace {

namespace fs = std::filesystem;
using env::Platform;

constexpr const char* PROFILE_TEXT = "' must be 1-32 lowercase letters, digits or '-'";

TEST(SpecNew, ChecksTheProfileThenTheFolder) {
  const std::string b32(32, 'a');
  struct Case { std::string profile; std::optional<fs::path> dir; std::string error; };
  const Case cases[] = {
      {b32, std::nullopt, ""},
      {b32 + "a", std::nullopt, "profile '" + b32 + "a" + PROFILE_TEXT},
      {"", std::nullopt, std::string("profile '") + PROFILE_TEXT},
      {"work-", std::nullopt, ""},
      {"a--b", std::nullopt, ""},
      {"-work", std::nullopt, std::string("profile '-work") + PROFILE_TEXT},
      {"Work", std::nullopt, std::string("profile 'Work") + PROFILE_TEXT},
      {"my work", std::nullopt, std::string("profile 'my work") + PROFILE_TEXT},
      {"my_work", std::nullopt, std::string("profile 'my_work") + PROFILE_TEXT},
      {"Bad", fs::path("rel"), std::string("profile 'Bad") + PROFILE_TEXT},  // the profile comes first
      {"work", fs::path("rel/dir"), "--profile-dir must be an absolute path"},
      {"work", fs::path(""), "--profile-dir must be an absolute path"},
      {"work", fs::path("/does/not/exist"), ""},
      {"work", fs::path("/a\nExecStart=/bin/evil"), "--profile-dir must not contain control characters"},
      {"work", fs::path("/a\tb"), "--profile-dir must not contain control characters"},
      {"work", fs::path("/a\x7f"), "--profile-dir must not contain control characters"},
      {"work", fs::path("/caf\xc3\xa9 folder"), ""},
  };
  for (const auto& c : cases) {
    auto spec = Spec::new_(c.profile, "/usr/bin/zevaved", c.dir);
    if (c.error.empty()) {
      EXPECT_TRUE(spec) << c.profile;
    } else {
      ASSERT_FALSE(spec) << c.profile;
      EXPECT_EQ(spec.error().kind(), zevaved_core::ErrorKind::InvalidInput);
      EXPECT_EQ(spec.error().message(), c.error);
    }
  }
}

TEST(SpecNames, ArgumentsLabelsAndStateFolderFollowTheProfile) {
  struct Case {
    const char* profile;
    std::optional<fs::path> dir;
    std::vector<std::string> args;
    const char* mac;
    const char* linux;
    const char* windows;
  };
  const Case cases[] = {
      {"default", std::nullopt, {"serve"}, "zevaved.host", "zevaved-host.service", "zevaved-host"},
      {"work", std::nullopt, {"serve", "--profile", "work"}, "zevaved.host.work", "zevaved-host-work.service",
       "zevaved-host-work"},
      {"default", fs::path("/tmp/p\xff"), {"serve", "--profile-dir", "/tmp/p\xEF\xBF\xBD"}, "zevaved.host",
       "zevaved-host.service", "zevaved-host"},
  };
  auto env = testing::user_env(Platform::Linux, "/h");
  for (const auto& c : cases) {
    auto spec = Spec::new_(c.profile, "/bin/zevaved", c.dir);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->args(), c.args);
    EXPECT_EQ(spec->label(Platform::MacOs), c.mac);
    EXPECT_EQ(spec->label(Platform::Linux), c.linux);
    EXPECT_EQ(spec->label(Platform::Windows), c.windows);
    EXPECT_EQ(spec->state_dir(env), c.dir ? *c.dir : env.state_dir(c.profile));
  }
}

TEST(ActionParse, TakesExactlyTheEightWords) {
  const char* words[] = {"install", "start", "stop", "restart", "uninstall", "enable", "disable", "status"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    auto action = Action::parse(words[i]);
    ASSERT_TRUE(action);
    EXPECT_EQ(static_cast<std::size_t>(action->value()), i);
    EXPECT_EQ(action->word(), words[i]);
  }
  for (const char* word : {"Status", "", "statuS", "status ", "supervise"}) EXPECT_FALSE(Action::parse(word)) << word;
}

}  // namespace
}  // namespace zevaved_lifecycle::service
