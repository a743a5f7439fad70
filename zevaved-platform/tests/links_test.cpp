// Links, permission bits and bare names below a Root: a final link is never
// followed, and nothing is replaced.
#include <sys/stat.h>

#include "fixture.h"

namespace zvtest {
namespace {

using zevaved_platform::Root;

TEST(RootLinks, CreateReadAndLookWithoutFollowing) {
  TempDir t;
  write(t / "real/f", "x");
  auto root = Root::open(t.path()).value();
  ASSERT_TRUE(root.create_link("l", "real/f"));
  EXPECT_EQ(root.read_link("l").value(), "real/f");
  EXPECT_TRUE(S_ISLNK(root.mode("l").value().value()));
  EXPECT_TRUE(S_ISDIR(root.mode("real").value().value()));
  EXPECT_FALSE(root.mode("none").value().has_value());
  EXPECT_FALSE(root.mode("none/deeper").value().has_value());

  // Never replaces, and a non-link has no content.
  auto again = root.create_link("l", "elsewhere");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_error(), EEXIST);
  EXPECT_EQ(root.read_link("real").error().os_error(), EINVAL);
  EXPECT_EQ(root.read_link("none").error().os_error(), ENOENT);
}

TEST(RootLinks, LongLinkContentIsReadWhole) {
  TempDir t;
  auto root = Root::open(t.path()).value();
  const std::string target(1000, 'a');
  ASSERT_TRUE(root.create_link("l", target));
  EXPECT_EQ(root.read_link("l").value(), target);
}

TEST(RootLinks, SetModeKeepsSpecialBitsAndRefusesLinks) {
  TempDir t;
  write(t / "f", "x");
  fs::create_directory(t / "d");
  ::symlink("f", (t / "l").c_str());
  auto root = Root::open(t.path()).value();
  ASSERT_TRUE(root.set_mode("f", 04750));
  ASSERT_TRUE(root.set_mode("d", 01777));
  EXPECT_EQ(root.mode("f").value().value() & 07777, 04750u);
  EXPECT_EQ(root.mode("d").value().value() & 07777, 01777u);
  EXPECT_FALSE(root.set_mode("l", 0600));
  EXPECT_EQ(root.mode("f").value().value() & 07777, 04750u);
}

TEST(RootLinks, NamesAreSortedAndNotLookedAt) {
  TempDir t;
  write(t / "d/b", "");
  write(t / "d/a", "");
  ::symlink("missing", (t / "d/c").c_str());
  auto root = Root::open(t.path()).value();
  EXPECT_EQ(root.names("d").value(), (std::vector<std::string>{"a", "b", "c"}));
  zevaved_platform::fault::Scope faults;
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::Symlink, EACCES);
  EXPECT_EQ(root.create_link("e", "x").error().os_error(), EACCES);
}

}  // namespace
}  // namespace zvtest
