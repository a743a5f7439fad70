// Profile names, folders, the socket endpoint rule and vault keys.
#include "zevaved_host/profile.h"

#include <unistd.h>

#include "test_support.h"

namespace zevaved_host {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

class ProfileTest : public testing::Sandbox {};

TEST_F(ProfileTest, NamesFollowTheRule) {
  for (const std::string& name : std::vector<std::string>{"a", "0", "-", "a-", "-a", "a--b", std::string(32, 'z')}) {
    auto p = Profile::for_user(name);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->name, name);
  }
  for (const std::string& name : std::vector<std::string>{"", "Default", "a_b", "a b", "caf\xc3\xa9", "a/b"}) {
    auto p = Profile::for_user(name);
    ASSERT_FALSE(p) << name;
    EXPECT_EQ(p.error().kind, IoKind::InvalidInput);
    EXPECT_EQ(p.error().text(), "profile names are lowercase letters, digits and -");
  }
  // Too long is said as such, whatever its letters.
  for (const std::string& name : {std::string(33, 'z'), std::string(40, 'Z')}) {
    auto p = Profile::for_user(name);
    ASSERT_FALSE(p) << name;
    EXPECT_EQ(p.error().kind, IoKind::InvalidInput);
    EXPECT_EQ(p.error().text(), "profile names are at most 32 bytes");
  }
}

// A relative HOME is refused too: it would put the state folder and the
// library home wherever the program happens to run.
TEST_F(ProfileTest, HomeIsRequiredAndAbsolute) {
  struct Case {
    std::optional<std::string> home;
    std::string text;
  };
  const Case cases[] = {
      {"", "no home directory"},
      {std::nullopt, "no home directory"},
      {"home", "no home directory: HOME is not an absolute path: home"},
      {"./h/..", "no home directory: HOME is not an absolute path: ./h/.."},
  };
  for (const auto& c : cases) {
    set_env("HOME", c.home);
    auto p = Profile::for_user("default");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, IoKind::NotFound);
    EXPECT_EQ(p.error().text(), c.text);
    auto lib = profile::default_library_home();
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error(), c.text);
  }
}

TEST_F(ProfileTest, StateFolderFollowsXdgStateHome) {
  EXPECT_EQ(Profile::for_user("work")->state_dir, home / ".local/state/zevaved/work");
  set_env("XDG_STATE_HOME", "relative/state");  // only an absolute value counts
  EXPECT_EQ(Profile::for_user("work")->state_dir, home / ".local/state/zevaved/work");
  set_env("XDG_STATE_HOME", (root / "state").string());
  EXPECT_EQ(Profile::for_user("work")->state_dir, root / "state/zevaved/work");
  EXPECT_EQ(Profile::for_user("work")->runtime_dir, runtime / "zevaved");
}

TEST_F(ProfileTest, RuntimeFolderFallsBackToTmp) {
  const fs::path fallback = "/tmp/zevaved-" + std::to_string(::geteuid());
  const std::string base56 = "/" + std::string(55, 'r');
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  } cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"run/user", fallback},
      {base56, fs::path(base56) / "zevaved"},
      {base56 + "/", fallback},  // 57 bytes with the slash
      {"/" + std::string(54, 'r') + "/", fs::path("/" + std::string(54, 'r') + "/zevaved")},
      {base56 + "x", fallback},
      {"/run/\xff", fallback},
      {"/run/user/0/", "/run/user/0/zevaved"},
  };
  for (const auto& c : cases) {
    set_env("XDG_RUNTIME_DIR", c.xdg);
    EXPECT_EQ(profile::default_runtime_dir(), c.expected) << c.xdg.value_or("<unset>");
  }
}

TEST_F(ProfileTest, EndpointHashesTheExactCanonicalStateFolder) {
  Profile p{"work", root / "state" / "work", runtime / "zevaved"};
  auto endpoint = p.endpoint();
  ASSERT_TRUE(endpoint) << endpoint.error().text();
  // The state folder is created, private.
  EXPECT_EQ(mode_of(p.state_dir), 0700u);
  const std::string canonical = fs::canonical(p.state_dir).string();
  EXPECT_EQ(*endpoint, (runtime / "zevaved").string() + "/work-" +
                           profile::hex16(profile::fnv1a64(canonical)) + ".sock");
  EXPECT_EQ(p.endpoint().value(), *endpoint);

  // The same folder through a link gives the same socket.
  fs::create_directory_symlink(p.state_dir, root / "link");
  Profile linked{"work", root / "link", p.runtime_dir};
  EXPECT_EQ(linked.endpoint().value(), *endpoint);

  // Folders that differ only in letter case are different profiles.
  Profile upper{"work", root / "state" / "WORK", p.runtime_dir};
  ASSERT_TRUE(upper.endpoint());
  EXPECT_NE(upper.endpoint().value(), *endpoint);
}

TEST_F(ProfileTest, LongSocketPathsUseTheShortName) {
  const fs::path state = root / "s";
  const std::string canonical = (fs::create_directories(state), fs::canonical(state).string());
  const std::string first = "work-profile-" + profile::hex16(profile::fnv1a64(canonical)) + ".sock";
  auto runtime_of_length = [&](std::size_t total) {
    // runtime + "/" + first == total bytes
    const std::size_t len = total - 1 - first.size();
    return fs::path("/" + std::string(len - 1, 'r'));
  };
  {
    Profile p{"work-profile", state, runtime_of_length(103)};
    EXPECT_EQ(p.endpoint().value(), (p.runtime_dir / first).string());
    EXPECT_EQ(p.endpoint().value().size(), 103u);
  }
  {
    Profile p{"work-profile", state, runtime_of_length(104)};
    EXPECT_EQ(p.endpoint().value(),
              (p.runtime_dir / ("p-" + profile::hex16(profile::fnv1a64(first)) + ".sock")).string());
  }
  {
    Profile p{"work-profile", state, fs::path("/" + std::string(81, 'r'))};
    auto endpoint = p.endpoint();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().kind, IoKind::InvalidInput);
    EXPECT_EQ(endpoint.error().text(), "runtime directory path is too long for a host socket");
  }
}

TEST_F(ProfileTest, EndpointReportsAStateFolderThatCannotBeMade) {
  testing::write_file(root / "file", "x");
  Profile p{"w", root / "file" / "state", runtime / "zevaved"};
  auto endpoint = p.endpoint();
  ASSERT_FALSE(endpoint);
  // Named: on a home that refuses writes the system's text alone does not say where.
  EXPECT_EQ(endpoint.error().text(), "create directory " + (root / "file" / "state").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(endpoint.error().kind, IoKind::Other);
}

TEST_F(ProfileTest, HashIsFnv1aPrintedWithSixteenDigits) {
  EXPECT_EQ(profile::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(profile::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(profile::hex16(0x0123456789abcdefULL), "0123456789abcdef");
  EXPECT_EQ(profile::hex16(0), "0000000000000000");
}

TEST_F(ProfileTest, VaultKeyIsBareOnlyForTheDefaultStateFolder) {
  auto def = Profile::for_user("default").value();
  fs::create_directories(def.state_dir);
  EXPECT_EQ(profile::vault_key("default", def.state_dir), "default");
  EXPECT_EQ(profile::vault_key("default", def.state_dir.string() + "//"), "default");

  const fs::path other = root / "Other";
  fs::create_directories(other);
  const std::string hashed = "default." + profile::hex16(profile::fnv1a64(fs::canonical(other).string()));
  EXPECT_EQ(profile::vault_key("default", other), hashed);
  // Case is kept: a folder differing only in case gets another key.
  fs::create_directories(root / "other");
  EXPECT_NE(profile::vault_key("default", root / "other"), hashed);
  // A folder that cannot be resolved is hashed as given; a refused name is always hashed.
  EXPECT_EQ(profile::vault_key("x", "/no/such"), "x." + profile::hex16(profile::fnv1a64("/no/such")));
  EXPECT_EQ(profile::vault_key("Bad", def.state_dir),
            "Bad." + profile::hex16(profile::fnv1a64(fs::canonical(def.state_dir).string())));
}

TEST_F(ProfileTest, DefaultLibraryHomeIsTheResolvedHome) {
  fs::create_directory_symlink(home, root / "home-link");
  set_env("HOME", (root / "home-link").string());
  EXPECT_EQ(profile::default_library_home().value(), fs::canonical(home));
  set_env("HOME", (root / "missing").string());
  EXPECT_EQ(profile::default_library_home().error(), "No such file or directory (os error 2)");
}

TEST(ProfilePaths, ComparedComponentByComponent) {
  EXPECT_TRUE(profile::same_path("/a/b", "/a//b/"));
  EXPECT_FALSE(profile::same_path("/a/b", "/a/B"));
  EXPECT_FALSE(profile::same_path("/a/b", "a/b"));
  EXPECT_FALSE(profile::same_path("/a/b/..", "/a"));
}

}  // namespace
}  // namespace zevaved_host
