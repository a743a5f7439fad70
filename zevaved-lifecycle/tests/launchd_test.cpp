#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "zevaved_lifecycle/launchd.h"
#include "zevaved_testsupport/build_paths.h"

namespace zevaved_lifecycle::service::launchd {
namespace {

namespace fs = std::filesystem;
using testing::RecordingRunner;
using Call = std::vector<std::string>;
using Calls = std::vector<Call>;

constexpr std::string_view GOLDEN_HOME = "/Users/ann";
const Call ID_CALL{"id", "-u"};

runner::Output ok(std::string out = "") { return runner::Output{std::move(out), "", 0}; }
runner::Output failed(std::string err, int status) { return runner::Output{"", std::move(err), status}; }

Call launchctl(std::initializer_list<std::string> words) {
  Call call{"launchctl"};
  call.insert(call.end(), words);
  return call;
}

// A golden property list with its home folder moved.
std::string golden(std::string_view name, std::string_view home = GOLDEN_HOME) {
  std::string text = testing::read_text(fs::path(ZEVAVED_TEST_SOURCE_DIR) / "tests/golden" / name);
  for (auto at = text.find(GOLDEN_HOME); at != std::string::npos; at = text.find(GOLDEN_HOME, at + home.size()))
    text.replace(at, GOLDEN_HOME.size(), home);
  return text;
}

struct Fixture {
  explicit Fixture(fs::path home_dir = {}) {
    if (home_dir.empty()) home_dir = scratch.path / "home";
    context.env = testing::user_env(env::Platform::MacOs, home_dir);
    runner.answers[ID_CALL] = ok("501\n");
  }
  testing::Scratch scratch;
  RecordingRunner runner;
  cli::Context context{runner, {}};
  Launchd manager{context};
  std::string home() const { return context.env.home.native(); }
};

Status loaded(bool yes) {
  Status status;
  status.loaded = status.running = yes;
  return status;
}

Spec spec_of(std::string_view profile, const fs::path& program, std::optional<fs::path> dir = std::nullopt) {
  return *Spec::new_(profile, program, std::move(dir));
}

struct GoldenCase {
  const char* file;
  std::string profile;
  std::string program;  // below the home folder's placeholder "@"
  std::optional<std::string> dir;
};

const GoldenCase kGolden[] = {
    {"default.plist", "default", "/Applications/Ruroz.app/Contents/Helpers/zevaved", std::nullopt},
    {"work.plist", "work", "@/R&D <tools> \"v2\"/zevaved", "@/State & <1> \"q\""},
};

std::string at_home(std::string text, std::string_view home) {
  if (text.starts_with('@')) text.replace(0, 1, home);
  return text;
}

Spec golden_spec(const GoldenCase& c, std::string_view home) {
  return spec_of(c.profile, at_home(c.program, home),
                 c.dir ? std::optional<fs::path>(at_home(*c.dir, home)) : std::nullopt);
}

TEST(LaunchdAgent, RendersTheGoldenPropertyLists) {
  Fixture f{fs::path(GOLDEN_HOME)};
  for (const auto& c : kGolden) EXPECT_EQ(render(f.context, golden_spec(c, GOLDEN_HOME)), golden(c.file)) << c.file;
  EXPECT_EQ(plist_path(f.context.env, golden_spec(kGolden[1], GOLDEN_HOME)),
            "/Users/ann/Library/LaunchAgents/zevaved.host.work.plist");
}

TEST(LaunchdAgent, QueryReadsTheGoldenFilesBackAndInstallLeavesThemAlone) {
  for (const auto& c : kGolden) {
    Fixture f;
    const Spec spec = golden_spec(c, f.home());
    const fs::path path = plist_path(f.context.env, spec);
    const std::string label = spec.label(env::Platform::MacOs);
    f.runner.answers[launchctl({"print", "gui/501/" + label})] = failed("Could not find service", 113);
    ASSERT_TRUE(write_if_changed(path, golden(c.file, f.home())));
    auto status = f.manager.query(spec);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(status->installed && status->current) << c.file;
    EXPECT_FALSE(status->loaded || status->running || status->pid) << c.file;
    EXPECT_EQ(status->executable, spec.program().native()) << c.file;
    EXPECT_EQ(status->definition, path.native());

    auto same = f.manager.install(spec);
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same) << c.file;
    EXPECT_TRUE(fs::is_directory(f.context.env.log_dir()));
    // Any other byte makes the file out of date, and install rewrites it.
    ASSERT_TRUE(write_if_changed(path, golden(c.file, f.home()) + "\n"));
    EXPECT_FALSE(f.manager.query(spec)->current);
    auto rewritten = f.manager.install(spec);
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(*rewritten);
    EXPECT_EQ(testing::read_text(path), golden(c.file, f.home()));
  }
}

TEST(LaunchdAgent, XmlEscapingAndTheProgramReadBack) {
  EXPECT_EQ(xml_escape("a&<b>\"c\"'&amp;"), "a&amp;&lt;b&gt;&quot;c&quot;'&amp;amp;");
  struct Case { std::string plist; std::optional<std::string> program; };
  const Case cases[] = {
      {"<key>ProgramArguments</key><array><string>/a&amp;lt;&apos;b</string>", "/a&lt;'b"},
      {"<string>/first</string><key>ProgramArguments</key>\n<array>\n<string>/second</string>", "/second"},
      {"<key>Program</key><string>/p</string>", std::nullopt},
      {"<key>ProgramArguments</key><array></array>", std::nullopt},
      {"<key>ProgramArguments</key><array><string>/p", std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Spec spec = spec_of("default", "/p");
    f.runner.answers[launchctl({"print", "gui/501/zevaved.host"})] = failed("", 113);
    ASSERT_TRUE(write_if_changed(plist_path(f.context.env, spec), c.plist));
    auto status = f.manager.query(spec);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->executable, c.program) << c.plist;
    EXPECT_TRUE(status->installed && !status->current);
  }
}

TEST(LaunchdAgent, QueryReadsStateAndPidFromPrint) {
  struct Case {
    RecordingRunner::Answer print;
    bool loaded, running;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {ok("gui/501/zevaved.host = {\n\tstate = running\n\tpid = 812\n}\n"), true, true, 812},
      {ok("  state = running  \r\n\tpid = +77\r\n"), true, true, 77},
      {ok("state = running (spawned)\npid = 5\npid = twelve\n"), true, false, {}},
      {ok("state = waiting\npid = 4294967296\n"), true, false, {}},
      {ok(""), true, false, {}},
      {failed("Could not find service \"zevaved.host\" in domain for user gui: 501", 113), false, false, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.answers[launchctl({"print", "gui/501/zevaved.host"})] = c.print;
    auto status = f.manager.query(spec_of("default", "/p"));
    ASSERT_TRUE(status);
    const std::string label = c.print->stdout_text + c.print->stderr_text;
    EXPECT_FALSE(status->installed) << label;
    EXPECT_EQ(status->loaded, c.loaded) << label;
    EXPECT_EQ(status->running, c.running) << label;
    EXPECT_EQ(status->pid, c.pid) << label;
    EXPECT_FALSE(status->detail);
  }
}

TEST(LaunchdAgent, TheDomainComesFromIdU) {
  struct Case { std::optional<RecordingRunner::Answer> id; std::string domain; };
  const Case cases[] = {
      {ok(" 501 \n\n"), "gui/501"},
      {ok("0"), "gui/0"},
      {ok(""), "internal error: id -u failed (exit 0: no output)"},
      {ok("50a\n"), "internal error: id -u failed (exit 0: 50a)"},
      {ok("-501"), "internal error: id -u failed (exit 0: -501)"},
      {failed("id: cannot find name for user ID", 1), "internal error: id -u failed (exit 1: id: cannot find name for user ID)"},
      {std::nullopt, "unsupported: id is not available on this computer"},
  };
  for (const auto& c : cases) {
    RecordingRunner runner;
    if (c.id) runner.answers[ID_CALL] = *c.id;
    auto got = domain(runner);
    EXPECT_EQ(got ? *got : got.error().text(), c.domain);
  }
}

TEST(LaunchdAgent, StartBootstrapsOrKickstartsAndExplainsADesktoplessSession) {
  Fixture f;
  const Spec spec = spec_of("work", "/p");
  const std::string plist = plist_path(f.context.env, spec).native();
  const Call bootstrap = launchctl({"bootstrap", "gui/501", plist});
  const Call kickstart = launchctl({"kickstart", "gui/501/zevaved.host.work"});
  struct Case {
    bool loaded;
    RecordingRunner::Answer answer;
    Call call;
    std::string error;
  };
  const Case cases[] = {
      {false, ok(), bootstrap, ""},
      {true, ok(), kickstart, ""},
      {false, failed("Bootstrap failed: 125: Domain does not support specified action", 125), bootstrap,
       "unsupported: " + std::string(DESKTOP_ONLY_TEXT)},
      {true, failed("Could not kickstart: DOMAIN DOES NOT SUPPORT it", 1), kickstart,
       "unsupported: " + std::string(DESKTOP_ONLY_TEXT)},
      {false, failed("Bootstrap failed: 5: Input/output error", 5), bootstrap,
       "internal error: launchctl failed (exit 5: Bootstrap failed: 5: Input/output error)"},
  };
  for (const auto& c : cases) {
    f.runner.calls.clear();
    f.runner.answers[c.call] = c.answer;
    auto started = f.manager.start(spec, loaded(c.loaded));
    EXPECT_EQ(f.runner.calls, (Calls{ID_CALL, c.call}));
    EXPECT_EQ(started ? "" : started.error().text(), c.error);
  }
}

TEST(LaunchdAgent, StopBootsOutOnlyALoadedAgent) {
  const Call print = launchctl({"print", "gui/501/zevaved.host"});
  const Call bootout = launchctl({"bootout", "gui/501/zevaved.host"});
  struct Case {
    const char* name;
    bool loaded;
    std::optional<RecordingRunner::Answer> bootout;
    std::optional<RecordingRunner::Answer> print_after;
    Calls calls;
    std::string error;
  };
  const Case cases[] = {
      {"not loaded", false, std::nullopt, std::nullopt, {}, ""},
      {"booted out", true, ok(), std::nullopt, {ID_CALL, bootout}, ""},
      {"gone by itself", true, failed("Boot-out failed: 3: No such process", 3), failed("", 113),
       {ID_CALL, bootout, ID_CALL, print}, ""},
      {"still loaded", true, failed("Boot-out failed: 5: Input/output error", 5), ok("state = running\n"),
       {ID_CALL, bootout, ID_CALL, print},
       "internal error: launchctl bootout failed (exit 5: Boot-out failed: 5: Input/output error)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.bootout) f.runner.answers[bootout] = *c.bootout;
    if (c.print_after) f.runner.answers[print] = *c.print_after;
    auto stopped = f.manager.stop(spec_of("default", "/p"), loaded(c.loaded));
    EXPECT_EQ(f.runner.calls, c.calls) << c.name;
    EXPECT_EQ(stopped ? "" : stopped.error().text(), c.error) << c.name;
  }
}

TEST(LaunchdAgent, RemoveDeletesThePropertyListAndTheLog) {
  struct Case { bool plist, log; bool removed; };
  for (const Case c : {Case{false, false, false}, Case{true, true, true}, Case{false, true, false}, Case{true, false, true}}) {
    Fixture f;
    const Spec spec = spec_of("default", "/p");
    if (c.plist) {
      ASSERT_TRUE(write_if_changed(plist_path(f.context.env, spec), "x"));
    }
    if (c.log) {
      ASSERT_TRUE(write_if_changed(log_path(f.context, spec), "log"));
    }
    auto removed = f.manager.remove(spec);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, c.removed);
    EXPECT_FALSE(fs::exists(plist_path(f.context.env, spec)));
    EXPECT_FALSE(fs::exists(log_path(f.context, spec)));
    EXPECT_EQ(log_path(f.context, spec), f.context.env.home / "Library/Logs/zevaved/zevaved.host.log");
    EXPECT_TRUE(f.runner.calls.empty());
  }
}

}  // namespace
}  // namespace zevaved_lifecycle::service::launchd
