#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support.h"
#include "zevaved_lifecycle/owner.h"

namespace zevaved_lifecycle::owner {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

const Owner kOwner{"development", "/opt/a \"q\"\\b/zevaved\t", "zevaved-host.service", "0.1.1"};

TEST(OwnerRecord, WritesTheFixedBytesAndReadsThemBack) {
  testing::Scratch scratch;
  const fs::path state = scratch.path / "new/state";
  ASSERT_TRUE(owner::write(state, kOwner));
  EXPECT_EQ(testing::read_text(state / FILE_NAME),
            "{\n"
            "  \"channel\": \"development\",\n"
            "  \"executable\": \"/opt/a \\\"q\\\"\\\\b/zevaved\\t\",\n"
            "  \"recordedBy\": \"0.1.1\",\n"
            "  \"schema\": 1,\n"
            "  \"service\": \"zevaved-host.service\"\n"
            "}\n");
  EXPECT_EQ(owner::read(state), kOwner);
  EXPECT_EQ(mode_of(state), 0700u);  // a folder made here is private

  // The same record again leaves the file alone, modification time included.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (state / FILE_NAME).c_str(), old_times, 0), 0);
  ASSERT_TRUE(owner::write(state, kOwner));
  struct stat st{};
  ASSERT_EQ(::stat((state / FILE_NAME).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  ASSERT_TRUE(owner::remove(state));
  ASSERT_TRUE(owner::remove(state));  // already gone: fine
  EXPECT_FALSE(fs::exists(state / FILE_NAME));
  EXPECT_TRUE(fs::is_directory(state));
}

TEST(OwnerRecord, AnExistingFolderKeepsItsMode) {
  testing::Scratch scratch;
  const fs::path state = scratch.path / "state";
  fs::create_directory(state);
  ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
  ASSERT_TRUE(owner::write(state, kOwner));
  EXPECT_EQ(mode_of(state), 0755u);
}

TEST(OwnerRecord, ReadsAnythingButAnExactRecordAsNone) {
  testing::Scratch scratch;
  const std::string keys = R"("channel":"c","executable":"/e","recordedBy":"v","service":"s")";
  // Inside the record's own object: 127 more levels make 128, 128 make 129.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case { std::string text; bool record; };
  const Case cases[] = {
      {"{" + keys + R"(,"schema":1})", true},
      {" \n{" + keys + R"(,"schema":1,"later":{"x":[1]}} )", true},  // extra keys are ignored
      {"{" + keys + R"(,"schema":2,"schema":1})", true},              // the last repeat counts
      {"{" + keys + R"(,"schema":1,"schema":2})", false},
      {"{" + keys + R"(,"schema":2})", false},
      {"{" + keys + R"(,"schema":"1"})", false},
      {"{" + keys + R"(,"schema":1.0})", false},
      {"{" + keys + R"(,"schema":-1})", false},
      {"{" + keys + "}", false},
      {R"({"channel":"c","executable":"/e","recordedBy":1,"service":"s","schema":1})", false},
      {R"({"channel":"c","executable":"/e","service":"s","schema":1})", false},
      {"[{" + keys + R"(,"schema":1}])", false},  // a whole record, but inside an array
      {"", false},
      {"{" + keys + R"(,"schema":1)", false},
      {"{" + keys + R"(,"schema":1} x)", false},
      {"{" + keys + R"(,"schema":1,"deep":)" + nested(127) + "}", true},
      {"{" + keys + R"(,"schema":1,"deep":)" + nested(128) + "}", false},
  };
  for (const auto& c : cases) {
    put(scratch.path / FILE_NAME, c.text);
    EXPECT_EQ(owner::read(scratch.path).has_value(), c.record) << c.text.substr(0, 120);
  }
  fs::remove(scratch.path / FILE_NAME);
  EXPECT_FALSE(owner::read(scratch.path));                // missing
  fs::create_directory(scratch.path / FILE_NAME);  // a folder in its place
  EXPECT_FALSE(owner::read(scratch.path));
}

}  // namespace
}  // namespace zevaved_lifecycle::owner
