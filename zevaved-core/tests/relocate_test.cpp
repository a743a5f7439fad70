#include "zevaved_core/setup/relocate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "setup_fixture.h"
#include "zevaved_core/journal/journal.h"

namespace zevaved_core::testing {
namespace {

namespace journal = manage::journal;

class RelocateTest : public SetupTest {
 protected:
  // A recorded skill at `<root>/lib/foo`.
  std::string recorded_skill() {
    skill(root / "lib/foo");
    auto id = eng().local_id_for_folder(root / "lib/foo");
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return id.value_or("");
  }

  std::vector<std::string> root_paths() {
    std::vector<std::string> out;
    auto stmt = eng().db().prepare("SELECT path FROM roots ORDER BY path").value();
    while (stmt.step().value_or(false)) out.push_back(stmt.column_text(0));
    return out;
  }

  static std::vector<std::string> step_tags(const journal::Journal& j) {
    std::vector<std::string> tags;
    for (const auto& s : j.record.steps) tags.emplace_back(journal::step_tag(s));
    return tags;
  }
};

TEST_F(RelocateTest, IntoANewParentAndBackAgain) {
  const std::string id = recorded_skill();
  const auto roots_before = root_paths();
  auto j = journal::begin(eng(), "Move skill").value();
  const fs::path to = root / "new/parent/foo";
  ASSERT_TRUE(manage::relocate_skill(eng(), j, id, root / "lib/foo", to));
  EXPECT_TRUE(fs::exists(to / "SKILL.md"));
  EXPECT_EQ(eng().skill_dir(id).value(), to);
  EXPECT_EQ(root_paths().size(), roots_before.size() + 1);
  EXPECT_EQ(step_tags(j), (std::vector<std::string>{"createDir", "createDir", "rename", "db", "db"}));

  const Error stopped = journal::rollback(eng(), std::move(j), Error::internal("stopped"));
  EXPECT_EQ(stopped, Error::internal("stopped"));
  EXPECT_TRUE(fs::exists(root / "lib/foo/SKILL.md"));
  EXPECT_FALSE(fs::exists(root / "new"));
  EXPECT_EQ(eng().skill_dir(id).value(), root / "lib/foo");
  EXPECT_EQ(root_paths(), roots_before);
}

TEST_F(RelocateTest, IntoARegisteredRootAddsNoRoot) {
  const std::string id = recorded_skill();
  skill(root / "other/bar");
  ASSERT_TRUE(eng().local_id_for_folder(root / "other/bar").has_value());
  const auto roots_before = root_paths();
  auto j = journal::begin(eng(), "Move skill").value();
  ASSERT_TRUE(manage::relocate_skill(eng(), j, id, root / "lib/foo", root / "other/foo"));
  EXPECT_EQ(step_tags(j), (std::vector<std::string>{"rename", "db"}));
  ASSERT_TRUE(journal::finish(eng(), std::move(j)));
  EXPECT_EQ(eng().skill_dir(id).value(), root / "other/foo");
  EXPECT_EQ(root_paths(), roots_before);
}

TEST_F(RelocateTest, RefusalsLeaveTheSkillWhereItWas) {
  const std::string id = recorded_skill();
  struct Case {
    fs::path to;
    Error error;
  } cases[] = {
      {"/", Error::invalid_input("a skill folder needs a parent")},
      {root / "new/bad\xff", Error::invalid_input("invalid folder name")},
      {root / "lib/foo", Error::name_taken((root / "lib/foo").string() + " already exists; choose a different name")},
  };
  for (const auto& c : cases) {
    auto j = journal::begin(eng(), "Move skill").value();
    const auto moved = manage::relocate_skill(eng(), j, id, root / "lib/foo", c.to);
    ASSERT_FALSE(moved.has_value()) << c.to;
    EXPECT_EQ(journal::rollback(eng(), std::move(j), moved.error()), c.error);
    EXPECT_EQ(eng().skill_dir(id).value(), root / "lib/foo");
    EXPECT_TRUE(fs::exists(root / "lib/foo/SKILL.md"));
  }
}

TEST_F(RelocateTest, AcrossVolumesFailsAtTheRename) {
  struct stat here{}, shm{};
  if (::stat(root.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second volume";
  char pattern[] = "/dev/shm/zevaved-relocate-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path other = pattern;
  const std::string id = recorded_skill();
  auto j = journal::begin(eng(), "Move skill").value();
  const auto moved = manage::relocate_skill(eng(), j, id, root / "lib/foo", other / "foo");
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().message().ends_with(" (both must be on one volume)")) << moved.error().text();
  (void)journal::rollback(eng(), std::move(j), moved.error());
  EXPECT_EQ(eng().skill_dir(id).value(), root / "lib/foo");
  EXPECT_TRUE(fs::exists(root / "lib/foo/SKILL.md"));
  fs::remove_all(other);
}

}  // namespace
}  // namespace zevaved_core::testing
