// profile.json: its written and read forms, atomic writes, and the pins.
#include "zevaved_host/profile_record.h"

#include <chrono>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "test_support.h"
#include "zevaved_host/issuer.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

namespace zevaved_host::profile {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

class ProfileRecordTest : public testing::Sandbox {
 protected:
  Profile make(const std::string& name) { return Profile::for_user(name).value(); }
};

TEST_F(ProfileRecordTest, WrittenFormIsByteExact) {
  EXPECT_EQ((ProfileConfig{"https://a.example", std::nullopt, std::nullopt}.to_json()),
            "{\n  \"issuer\": \"https://a.example\"\n}");
  EXPECT_EQ((ProfileConfig{"https://a.example", "passphrase", "/home/\"q\"/caf\xc3\xa9"}.to_json()),
            "{\n  \"issuer\": \"https://a.example\",\n  \"vault\": \"passphrase\",\n"
            "  \"libraryHome\": \"/home/\\\"q\\\"/caf\xc3\xa9\"\n}");
  EXPECT_EQ((ProfileConfig{"https://a.example", std::nullopt, "/l"}.to_json()),
            "{\n  \"issuer\": \"https://a.example\",\n  \"libraryHome\": \"/l\"\n}");
}

TEST_F(ProfileRecordTest, ReadFormIgnoresUnknownKeysAndRefusesBadShapes) {
  auto ok = ProfileConfig::parse(R"({"other": 1, "issuer": "https://a", "vault": null, "more": [1]})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, (ProfileConfig{"https://a", std::nullopt, std::nullopt}));
  EXPECT_EQ(ProfileConfig::parse(R"({"issuer":"i","vault":"passphrase","libraryHome":"/l"})").value(),
            (ProfileConfig{"i", "passphrase", "/l"}));

  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"issuer": "a", "issuer": "b"})", "duplicate field `issuer` at line 1 column 24"},
      {R"({"issuer": "a", "vault": "x", "vault": null})", "duplicate field `vault` at line 1 column 37"},
      {"{\n  \"vault\": \"passphrase\"\n}", "missing field `issuer` at line 3 column 1"},
      {R"({"issuer": 5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"issuer": "a", "libraryHome": true})", "invalid type: boolean `true`, expected a string at line 1 column 35"},
      {R"("text")", "invalid type: string \"text\", expected struct ProfileConfig at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = ProfileConfig::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
  EXPECT_EQ(ProfileConfig::parse("{\"issuer\": \"a\"} x").error().text(), "trailing characters at line 1 column 17");
}

TEST_F(ProfileRecordTest, MissingRecordReadsAsNone) {
  auto r = read_json(root / "profile.json");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST_F(ProfileRecordTest, ReaderRetriesARecordMidWrite) {
  const fs::path path = root / "profile.json";
  write_file(path, "{\"issuer\": \"htt");
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_file(path, "{\"issuer\": \"https://a\"}");
  });
  auto r = read_json(path);
  finisher.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->issuer, "https://a");
}

TEST_F(ProfileRecordTest, UnparsableRecordFailsAfterTwoSeconds) {
  const fs::path path = root / "profile.json";
  write_file(path, "");
  const auto start = std::chrono::steady_clock::now();
  auto r = read_json(path);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), path.string() + ": EOF while parsing a value at line 1 column 1");
}

TEST_F(ProfileRecordTest, UnreadableRecordNamesThePath) {
  fs::create_directories(root / "profile.json");  // a folder cannot be read as a record
  auto r = read_json(root / "profile.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (root / "profile.json").string() + ": Is a directory (os error 21)");
}

// The record, planted as each kind of the shared table, is read only as a
// regular file within its limit, each read bounded; a link to nothing is no
// record, as a missing one.
TEST_F(ProfileRecordTest, ARecordThatIsNoRegularFileWithinItsLimitIsNamedUnread) {
  const fs::path path = root / "profile.json";
  const std::string io = ::geteuid() == 0 ? "Input/output error (os error 5)" : "Permission denied (os error 13)";
  const std::map<std::string, std::string> expected{
      {"a pipe", "a special file (a pipe, socket or device), not read"},
      {"a link to /dev/zero", "a special file (a pipe, socket or device), not read"},
      {"a folder", "Is a directory (os error 21)"},
      {"a link to nothing", ""},
      {"an unreadable file", io},
      {"a file over the limit", "larger than 1 MB, not read"},
  };
  for (const zevaved_testsupport::OutsideKind& kind : zevaved_testsupport::outside_kinds(1'000'000)) {
    SCOPED_TRACE(kind.name);
    kind.plant(path);
    auto read = zevaved_testsupport::unless_held_by(path, [&] { return read_json_once(path); });
    ASSERT_TRUE(read) << "the record's read waited on the pipe";
    const std::string& why = expected.at(kind.name);
    if (why.empty()) {
      ASSERT_TRUE(*read) << read->error();
      EXPECT_FALSE(read->value().has_value());
    } else {
      ASSERT_FALSE(*read);
      EXPECT_EQ(read->error(), path.string() + ": " + why);
    }
    zevaved_testsupport::unplant(path);
  }
}

TEST_F(ProfileRecordTest, WritesReplaceAtomicallyAndCleanOldTemporaries) {
  const fs::path target = root / "profile.json";
  const fs::path old_temp = root / "profile.json.1-0000000000000000.tmp";
  const fs::path young_temp = root / "profile.json.2-0000000000000000.tmp";
  const fs::path unrelated = root / "other.json.3-0000000000000000.tmp";
  for (const auto& p : {old_temp, young_temp, unrelated}) write_file(p, "x");
  auto age = [](const fs::path& p, int seconds) {
    struct utimbuf t;
    t.actime = t.modtime = ::time(nullptr) - seconds;
    ::utime(p.c_str(), &t);
  };
  age(old_temp, 120);
  age(young_temp, 10);
  age(unrelated, 120);

  ASSERT_TRUE(write_json(target, "first"));
  ASSERT_TRUE(write_json(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_FALSE(fs::exists(old_temp));
  EXPECT_TRUE(fs::exists(young_temp));
  EXPECT_TRUE(fs::exists(unrelated));

  auto temp = write_temp_file(target, "bytes");
  ASSERT_TRUE(temp);
  const std::string name = temp->filename().string();
  const std::string prefix = "profile.json." + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(name.starts_with(prefix)) << name;
  EXPECT_EQ(name.size(), prefix.size() + 16 + 4);
  EXPECT_EQ(read_file(*temp), "bytes");
}

TEST_F(ProfileRecordTest, FailedWriteKeepsThePreviousRecord) {
  const fs::path dir = root / "locked";
  fs::create_directories(dir);
  ASSERT_TRUE(write_json(dir / "profile.json", "old"));
  fs::create_directories(dir / "profile.json.d");
  // Renaming a file over a folder fails: the record stays, the temporary goes.
  auto r = write_json(dir / "profile.json.d", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (dir / "profile.json.d").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "profile.json"), "old");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(ProfileRecordTest, FailedFlushLeavesNothingHalfWritten) {
  zevaved_platform::fault::Scope faults;
  const fs::path target = root / "profile.json";
  ASSERT_TRUE(write_json(target, "old"));
  for (auto point : {zevaved_platform::fault::Point::Fsync, zevaved_platform::fault::Point::Write}) {
    zevaved_platform::fault::inject(point, EIO);
    EXPECT_EQ(write_json(target, "new").error(), target.string() + ": Input/output error (os error 5)");
    EXPECT_EQ(read_file(target), "old");
  }
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::Fsync, EIO);
  EXPECT_EQ(create_exclusive(root / "fresh.json", "x").error(),
            (root / "fresh.json").string() + ": Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(root / "fresh.json"));
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, 3u);  // home, run, profile.json: no temporary left
}

TEST_F(ProfileRecordTest, ExclusiveCreationHappensOnce) {
  const fs::path target = root / "profile.json";
  EXPECT_EQ(create_exclusive(target, "one").value(), true);
  EXPECT_EQ(create_exclusive(target, "two").value(), false);
  EXPECT_EQ(read_file(target), "one");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, 3u);  // home, run, profile.json: no temporary left
}

TEST_F(ProfileRecordTest, WellKnownProfilesPinTheirOrigins) {
  auto def = make("default");
  EXPECT_EQ(resolve_issuer(def, std::nullopt).value(), ZEVAVED_DEFAULT_ISSUER);
  EXPECT_EQ(read_file(record_path(def)), std::string("{\n  \"issuer\": \"") + ZEVAVED_DEFAULT_ISSUER + "\"\n}");
  EXPECT_EQ(mode_of(def.state_dir), 0700u);
  // Parents made on the way are private too.
  EXPECT_EQ(mode_of(def.state_dir.parent_path()), 0700u);

  EXPECT_EQ(resolve_issuer(make("staging"), std::nullopt).value(), ZEVAVED_STAGING_ISSUER);

  // A state folder whose mode cannot be set is reported as the file-system
  // layer reports a failed chmod, and nothing is pinned.
  {
    zevaved_platform::fault::Scope faults;
    zevaved_platform::fault::inject(zevaved_platform::fault::Point::Chmod, EPERM);
    auto p = make("blocked");
    EXPECT_EQ(resolve_issuer(p, "https://a.example").error(),
              "chmod " + p.state_dir.string() + ": Operation not permitted (os error 1)");
    EXPECT_FALSE(fs::exists(record_path(p)));
  }

  auto other = make("work");
  auto refused = resolve_issuer(other, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "profile work needs --issuer the first time it is used");
  EXPECT_FALSE(fs::exists(other.state_dir));
}

TEST_F(ProfileRecordTest, GivenIssuerIsCheckedAndPinned) {
  auto p = make("work");
  EXPECT_EQ(resolve_issuer(p, "http://a.example").error(), "http://a.example is not an https origin");
  EXPECT_EQ(resolve_issuer(p, "http://127.0.0.1:8080/").error(), "http://127.0.0.1:8080 is not an https origin");
  EXPECT_FALSE(fs::exists(p.state_dir));

  EXPECT_EQ(resolve_issuer(p, "https://a.example//").value(), "https://a.example");
  EXPECT_EQ(read_file(record_path(p)), "{\n  \"issuer\": \"https://a.example\"\n}");
  EXPECT_EQ(resolve_issuer(p, "https://a.example/").value(), "https://a.example");
  EXPECT_EQ(resolve_issuer(p, std::nullopt).value(), "https://a.example");
  EXPECT_EQ(resolve_issuer(p, "https://b.example").error(),
            "profile work is pinned to https://a.example; use another --profile for https://b.example");
}

TEST_F(ProfileRecordTest, LoopbackIssuersNeedTheTestSwitch) {
  auto p = make("test");
  set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
  EXPECT_EQ(resolve_issuer(p, "http://127.0.0.1:8080").value(), "http://127.0.0.1:8080");
  EXPECT_EQ(resolve_issuer(p, std::nullopt).value(), "http://127.0.0.1:8080");
  for (std::optional<std::string> off : {std::optional<std::string>(), std::optional<std::string>("true")}) {
    set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", off);
    EXPECT_EQ(resolve_issuer(p, std::nullopt).error(),
              "profile test uses an isolated test issuer; set ZEVAVED_ALLOW_LOOPBACK_ISSUER=1");
  }
}

TEST_F(ProfileRecordTest, ConcurrentPinningCreatesTheRecordOnce) {
  auto p = make("race");
  constexpr int kProcesses = 6;
  pid_t children[kProcesses];
  for (int i = 0; i < kProcesses; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      const std::string mine = "https://" + std::to_string(i) + ".example";
      auto r = resolve_issuer(p, mine);
      // 0: won or agreed; 1: refused with the pinned message; 2: anything else.
      if (r) ::_exit(*r == mine ? 0 : 2);
      ::_exit(r.error().starts_with("profile race is pinned to https://") ? 1 : 2);
    }
  }
  int won = 0, refused = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    (WEXITSTATUS(status) == 0 ? won : refused)++;
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, kProcesses - 1);
  EXPECT_TRUE(ProfileConfig::parse(read_file(record_path(p))).has_value());
}

TEST_F(ProfileRecordTest, LibraryHomeIsPinnedOnFirstUse) {
  auto p = make("work");
  EXPECT_EQ(resolve_library_home(p, std::nullopt).error().text, record_path(p).string() + ": not found");
  EXPECT_TRUE(resolve_library_home(p, std::nullopt).error().record);
  ASSERT_TRUE(resolve_issuer(p, "https://a.example"));

  // Nothing given, nothing stored: the resolved home, not stored.
  EXPECT_EQ(resolve_library_home(p, std::nullopt).value(), fs::canonical(home));
  EXPECT_EQ(read_file(record_path(p)), "{\n  \"issuer\": \"https://a.example\"\n}");

  EXPECT_EQ(resolve_library_home(p, fs::path("lib")).error().text, "--library-home must be an absolute path");
  EXPECT_EQ(resolve_library_home(p, root / "missing").error().text,
            (root / "missing").string() + ": No such file or directory (os error 2)");

  const fs::path lib = root / "lib";
  fs::create_directories(lib);
  fs::create_directory_symlink(lib, root / "lib-link");
  EXPECT_EQ(resolve_library_home(p, root / "lib-link").value(), fs::canonical(lib));
  EXPECT_EQ(read_file(record_path(p)), "{\n  \"issuer\": \"https://a.example\",\n  \"libraryHome\": \"" +
                                           fs::canonical(lib).string() + "\"\n}");
  // The same folder by another road is accepted; the stored one is the answer.
  EXPECT_EQ(resolve_library_home(p, root / "home" / ".." / "lib-link").value(), fs::canonical(lib));
  EXPECT_EQ(resolve_library_home(p, std::nullopt).value(), fs::canonical(lib));

  EXPECT_FALSE(resolve_library_home(p, home).error().record);
  EXPECT_EQ(resolve_library_home(p, home).error().text,
            "profile work manages the library home " + fs::canonical(lib).string() + ", not " +
                fs::canonical(home).string() +
                "; change it with `zevaved profile library-home <dir>` or use another --profile");
}

TEST_F(ProfileRecordTest, LibraryHomeAndVaultCanBeChanged) {
  auto p = make("work");
  EXPECT_EQ(set_library_home(p, std::nullopt).error(), record_path(p).string() + ": not found");
  EXPECT_EQ(set_vault(p, "passphrase").error(), record_path(p).string() + ": not found");
  ASSERT_TRUE(resolve_issuer(p, "https://a.example"));

  EXPECT_EQ(set_library_home(p, fs::path("rel")).error(), "the library home must be an absolute path");
  EXPECT_EQ(set_library_home(p, root).value(), fs::canonical(root));
  ASSERT_TRUE(set_vault(p, "passphrase"));
  EXPECT_EQ(read_file(record_path(p)), "{\n  \"issuer\": \"https://a.example\",\n  \"vault\": \"passphrase\",\n"
                                       "  \"libraryHome\": \"" + fs::canonical(root).string() + "\"\n}");
  EXPECT_EQ(set_library_home(p, std::nullopt).value(), fs::canonical(home));
  ASSERT_TRUE(set_vault(p, std::nullopt));
  EXPECT_EQ(read_file(record_path(p)), "{\n  \"issuer\": \"https://a.example\"\n}");
}

TEST(IssuerCheck, AcceptsHttpsOriginsAndOnlyAllowedLoopback) {
  struct Case {
    std::string issuer;
    bool allow_loopback;
    std::optional<std::string> accepted;
  } cases[] = {
      {"https://a.example", false, "https://a.example"},
      {"https://a.example:8443///", false, "https://a.example:8443"},
      {"https://[2001:db8::1]:443", false, "https://[2001:db8::1]:443"},
      {"https://", false, std::nullopt},
      {"https://a..example", false, std::nullopt},
      {"https://a.example/path", false, std::nullopt},
      {"https://user@a.example", false, std::nullopt},
      {"HTTPS://a.example", false, std::nullopt},
      {"http://a.example", true, std::nullopt},
      {"http://localhost", false, std::nullopt},
      {"http://localhost", true, "http://localhost"},
      {"http://127.0.0.1:8080/", true, "http://127.0.0.1:8080"},
      {"http://[::1]:1", true, "http://[::1]:1"},
      {"http://127.0.0.1:", true, std::nullopt},
      {"http://127.0.0.1:65536", true, std::nullopt},
      {"http://localhost.evil.example", true, std::nullopt},
      {"http://127.0.0.2", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = http::validate_issuer(c.issuer, c.allow_loopback);
    if (c.accepted) {
      EXPECT_EQ(r.value_or("<refused>"), *c.accepted) << c.issuer;
    } else {
      std::string trimmed = c.issuer;
      while (trimmed.ends_with('/')) trimmed.pop_back();
      EXPECT_EQ(r.error(), trimmed + " is not an https origin") << c.issuer;
    }
  }
}

}  // namespace
}  // namespace zevaved_host::profile
