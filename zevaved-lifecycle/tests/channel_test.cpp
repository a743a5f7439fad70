#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_lifecycle/channel.h"

namespace zevaved_lifecycle::channel {
namespace {

namespace fs = std::filesystem;
using env::Platform;

// A file of the fake tree, with its folders.
fs::path plant(const fs::path& path, const std::string& content = "#!/bin/sh\n") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
  return path;
}

class Channels : public ::testing::Test {
 protected:
  testing::Scratch scratch;
  fs::path root = channel::canonical(scratch.path);
  env::UserEnv linux_env = testing::user_env(Platform::Linux, root / "home");
};

TEST_F(Channels, PackageManagersGiveTheirVersionIndependentPathWhenItExists) {
  const fs::path cellar = plant(root / "brew/Cellar/zevaved/0.1.1/bin/zevaved");
  auto without_link = classify(linux_env, cellar);
  EXPECT_EQ(without_link.channel, Channel::Homebrew);
  EXPECT_EQ(without_link.service_path, cellar);
  fs::create_directories(root / "brew/opt");
  fs::create_directory_symlink(root / "brew/Cellar/zevaved/0.1.1", root / "brew/opt/zevaved");
  auto with_link = classify(linux_env, cellar);
  EXPECT_EQ(with_link.channel, Channel::Homebrew);
  EXPECT_EQ(with_link.service_path, root / "brew/opt/zevaved/bin/zevaved");
  // The lower-cased pattern matches, the link search wants the exact letters.
  const fs::path odd = plant(root / "brew/CELLAR/zevaved/0.1.1/bin/zevaved");
  EXPECT_EQ(classify(linux_env, odd).channel, Channel::Homebrew);
  EXPECT_EQ(classify(linux_env, odd).service_path, odd);

  const fs::path scoop = plant(root / "home/scoop/apps/zevaved/1.2.0/zevaved.exe");
  auto windows = testing::user_env(Platform::Windows, root / "home");
  EXPECT_EQ(classify(windows, scoop).service_path, scoop);
  plant(root / "home/scoop/apps/zevaved/current/zevaved.exe");
  EXPECT_EQ(classify(windows, scoop).channel, Channel::Scoop);
  EXPECT_EQ(classify(windows, scoop).service_path, root / "home/scoop/apps/zevaved/current/zevaved.exe");
  const fs::path suffixed = plant(root / "home/scoop/apps/zevaved-nightly/2/zevaved.exe");
  EXPECT_EQ(classify(windows, suffixed).channel, Channel::Scoop);
  EXPECT_EQ(classify(windows, suffixed).service_path, suffixed);
}

TEST_F(Channels, EveryOtherRuleDecidesByPathAndPlatform) {
  const fs::path listed = plant(root / "dpkg/zevaved.list", "/usr/share/doc/zevaved\n/usr/bin/zevaved\n");
  const fs::path unlisted = plant(root / "dpkg/other.list", "/usr/bin/zevaved-helper\n");
  plant(root / "desk/Ruroz");
  plant(root / "build/CMakeCache.txt", "");
  // The build puts the app beside the program it builds.
  plant(root / "build/zevaved-cli/Ruroz");
  struct Case { Platform platform; fs::path path; fs::path dpkg; Channel::Value channel; };
  const Case cases[] = {
      {Platform::Linux, "/usr/bin/zevaved", listed, Channel::Deb},
      {Platform::Linux, "/usr//bin/./zevaved", listed, Channel::Deb},
      {Platform::Linux, "/usr/bin/zevaved", unlisted, Channel::Manual},
      {Platform::Linux, "/usr/bin/zevaved", root / "missing.list", Channel::Manual},
      {Platform::MacOs, "/usr/bin/zevaved", listed, Channel::Manual},
      {Platform::Linux, root / "home/.local/bin/zevaved", listed, Channel::InstallScript},
      {Platform::MacOs, root / "home/.local/bin/zevaved", listed, Channel::InstallScript},
      {Platform::Windows, root / "home/.local/bin/zevaved", listed, Channel::Manual},
      {Platform::MacOs, "/usr/local/bin/zevaved", listed, Channel::Manual},
      {Platform::MacOs, "/Applications/Foo.APP/Contents/Helpers/zevaved", listed, Channel::MacApp},
      {Platform::Linux, root / "desk/zevaved", listed, Channel::MacApp},
      {Platform::MacOs, root / "desk/zevaved", listed, Channel::Manual},
      {Platform::Linux, "/src/target/release/zevaved", listed, Channel::Development},
      {Platform::Linux, "/src/target/debug/zevaved", listed, Channel::Development},
      {Platform::Linux, "/src/target/x86_64-apple-darwin/release/zevaved", listed, Channel::Development},
      {Platform::Linux, "/src/target/x86_64-apple-darwin/debug/zevaved", listed, Channel::Manual},
      {Platform::Linux, root / "build/zevaved-cli/zevaved", listed, Channel::Development},
      {Platform::MacOs, root / "build/zevaved-cli/zevaved", listed, Channel::Manual},
  };
  for (const auto& c : cases) {
    auto env = testing::user_env(c.platform, root / "home");
    auto found = classify(env, c.path, c.dpkg);
    EXPECT_EQ(found.channel, c.channel) << c.path;
    EXPECT_EQ(found.service_path, c.path) << c.path;
  }
}

TEST_F(Channels, FindAllListsEachCopyOnceFirstPlaceFirstAndFollowsShims) {
  const fs::path real = plant(root / "opt/bin/zevaved");
  fs::create_directories(root / "links");
  fs::create_symlink(real, root / "links/zevaved");
  plant(root / "home/.local/bin/zevaved");
  fs::create_directories(root / "empty");
  linux_env.path = {root / "empty", root / "links", root / "opt/bin", root / "nowhere"};
  auto found = find_all(linux_env, root / "none.list");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, root / "links/zevaved");
  EXPECT_EQ(found[0].second.executable, real);
  EXPECT_EQ(found[1].first, root / "home/.local/bin/zevaved");
  EXPECT_EQ(found[1].second.channel, Channel::InstallScript);

  // A shim names the real copy; the shim's own executable is not listed.
  const fs::path target = plant(root / "home/scoop/apps/zevaved/current/zevaved.exe");
  plant(root / "shims/zevaved.exe", "stub");
  plant(root / "shims/zevaved.shim", "  path = \"" + target.native() + "\"\nargs = x\n");
  auto windows = testing::user_env(Platform::Windows, root / "home");
  windows.path = {root / "shims"};
  auto scoop = find_all(windows);
  ASSERT_EQ(scoop.size(), 1u);
  EXPECT_EQ(scoop[0].first, root / "shims/zevaved.exe");
  EXPECT_EQ(scoop[0].second.executable, target);
  EXPECT_EQ(scoop[0].second.channel, Channel::Scoop);
}

TEST(ChannelTexts, NamesHintsCanonicalFormAndJson) {
  EXPECT_EQ(Channel(Channel::MacApp).name(), "mac-app");
  EXPECT_EQ(Channel(Channel::MacApp).display_name(), "the desktop app");
  EXPECT_EQ(Channel(Channel::Deb).display_name(), "Debian package");
  EXPECT_EQ(Channel(Channel::Manual).remove_hint("~/bin/zevaved"), "delete ~/bin/zevaved");
  EXPECT_EQ(Channel(Channel::Homebrew).remove_hint("x"), "brew uninstall zevaved && brew untap zevaved/tap");
  EXPECT_EQ(Channel(Channel::InstallScript).update_hint(),
            std::string("curl -fsSL ") + ZEVAVED_INSTALL_SCRIPT_URL + " | sh");
  EXPECT_EQ(Channel(Channel::Deb).update_hint(),
            std::string("download the new .deb from ") + ZEVAVED_DOWNLOAD_URL + " and install it with apt");
  EXPECT_EQ(canonical("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(canonical("\\\\?\\UNC\\server\\share"), "\\\\?\\UNC\\server\\share");
  EXPECT_EQ(canonical("/no/such/zevaved"), "/no/such/zevaved");

  auto env = testing::user_env(Platform::Linux, "/home/ann");
  const Installation copy{"/home/ann/.local/bin/zevaved", "/home/ann/.local/bin/zevaved", Channel::InstallScript};
  EXPECT_EQ(zevaved_contracts::json::write(installation_json(env, copy, true)),
            R"({"channel":"install-script","executable":"~/.local/bin/zevaved","servicePath":"~/.local/bin/zevaved"})");
  EXPECT_EQ(zevaved_contracts::json::write(installation_json(env, copy, false)),
            R"({"channel":"install-script","executable":"/home/ann/.local/bin/zevaved","servicePath":"/home/ann/.local/bin/zevaved"})");
}

TEST(ChannelCurrent, IsTheRunningProgram) {
  auto env = testing::user_env(Platform::Linux, "/nonexistent-home");
  auto self = current(env);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->executable, canonical("/proc/self/exe"));
  // The test program sits in a CMake build tree.
  EXPECT_EQ(self->channel, Channel::Development);
}

}  // namespace
}  // namespace zevaved_lifecycle::channel
