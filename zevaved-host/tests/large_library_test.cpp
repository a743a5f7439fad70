// Every method whose reply lists what a library holds, against a library of
// 50,000 skills: each reply fits in one frame, and its pages together hold
// every item once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <set>

#include "host_fixture.h"
#include "zevaved_host/protocol.h"

namespace zevaved_host::service::large_library_test {
namespace {

using namespace testing_host;

constexpr std::size_t kSkills = 50000;
// Every this many skills, Claude's folder holds a link to it that leads
// nowhere: a finding of the setup check each.
constexpr std::size_t kBrokenEvery = 10;
constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

class LargeLibrary : public HostFixture {
 protected:
  void SetUp() override {
    parent = zevaved_host::testing::memory_folder();
    HostFixture::SetUp();
  }

  fs::path library() const { return home / ".agents/skills"; }

  // The skill folders, their SKILL.md files and the broken links, written
  // with plain calls: the library is laid out in well under a second.
  void lay_out() {
    fs::create_directories(library());
    fs::create_directories(home / ".claude/skills");
    for (std::size_t i = 0; i < kSkills; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "s-%05zu", i);
      const fs::path folder = library() / name;
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
      const std::string text = std::string("---\nname: ") + name + "\ndescription: Skill " + name + ".\n---\n";
      const int fd = ::open((folder / "SKILL.md").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
      if (i % kBrokenEvery == 0) {
        ASSERT_EQ(::symlink((folder.string() + "-old").c_str(), (home / ".claude/skills" / name).c_str()), 0);
      }
    }
  }
};

// The texts naming the items of the list at `path`, page after page: the
// member `key` of each, or the item itself when `key` is empty.
std::vector<std::string> items(const std::vector<json::Value>& pages, const std::vector<std::string_view>& path,
                               std::string_view key) {
  std::vector<std::string> out;
  for (const auto& page : pages) {
    const json::Value* at = &page;
    for (const auto step : path) at = at && at->is_object() ? at->find(step) : nullptr;
    if (!at || !at->is_array()) continue;
    for (const auto& item : at->as_array()) {
      const json::Value* named = key.empty() ? &item : item.find(key);
      out.push_back(named && named->is_string() ? named->as_string() : json::write(item));
    }
  }
  return out;
}

TEST_F(LargeLibrary, EveryListingReplyFitsOneFrame) {
  lay_out();
  const std::string root = json::write(json::Value(library().string()));
  struct Case {
    std::string method;
    std::string params;
    std::vector<std::string_view> list;  // the keys down to the list; empty: the reply itself
    std::string key;                     // what names an item
    std::size_t count;                   // how many items all pages hold
  } cases[] = {
      {"library.list", "{}", {"skills"}, "id", kSkills},
      {"library.scan", R"({"root":)" + root + "}", {"skills"}, "name", kSkills},
      {"library.setupHealth", "{}", {"findings"}, "id", kSkills / kBrokenEvery},
      {"library.discovery", "{}", {"issues"}, "", kAnyCount},
      {"library.removed", "{}", {"items"}, "removedId", 0},
      {"library.projects", "{}", {"projects"}, "", 0},
      {"status.snapshot", "{}", {"sync", "skills"}, "skillId", 0},
      {"updates.check", "{}", {"skills"}, "id", 0},
      {"updates.status", "{}", {"skills"}, "id", 0},
      {"roots.list", "{}", {}, "path", 1},
      {"recovery.list", "{}", {"operations"}, "", 0},
  };
  for (const auto& c : cases) {
    const auto pages = every_page(*shared, c.method, *json::parse(c.params));
    ASSERT_FALSE(pages.empty()) << c.method;
    for (const auto& page : pages) {
      // The page as the connection frames it, with the largest request id.
      json::Value envelope = json::Value::object();
      envelope.add("id", std::numeric_limits<std::uint64_t>::max()).add("result", page);
      EXPECT_LE(json::write(envelope).size(), protocol::MAX_FRAME_BYTES) << c.method;
    }
    const auto named = items(pages, c.list, c.key);
    if (c.count != kAnyCount) {
      EXPECT_EQ(named.size(), c.count) << c.method;
    }
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()).size(), named.size()) << c.method;
  }
}

}  // namespace
}  // namespace zevaved_host::service::large_library_test
