#include <gtest/gtest.h>

#include <unistd.h>

#include "host_standin.h"
#include "support.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_lifecycle/runkey.h"

namespace zevaved_lifecycle::service::runkey {
namespace {

namespace fs = std::filesystem;
using testing::RecordingRunner;
using Call = std::vector<std::string>;
using Calls = std::vector<Call>;
using Args = std::vector<std::string>;

constexpr std::string_view PROGRAM = "C:\\Tools\\zevaved.exe";
constexpr std::string_view CONHOST = "C:\\Windows\\System32\\conhost.exe";

runner::Output ok(std::string out = "") { return runner::Output{std::move(out), "", 0}; }
runner::Output failed(std::string err, int status) { return runner::Output{"", std::move(err), status}; }

Spec spec_of(std::string_view profile, std::string_view program = PROGRAM, std::optional<fs::path> dir = std::nullopt) {
  return *Spec::new_(profile, fs::path(std::string(program)), std::move(dir));
}

// The listing script of this file name, encoded as PowerShell takes it:
// each character's UTF-16 code units, low byte first, then Base64.
std::string encoded_by_hand(std::u16string_view name) {
  const std::u16string script = u"Get-CimInstance Win32_Process -Filter \"Name='" + std::u16string(name) +
                                u"'\" | ForEach-Object { $p = Get-CimInstance Win32_Process -Filter "
                                u"\"ProcessId=$($_.ParentProcessId)\"; \"$($_.ProcessId)`t$($p.CommandLine)`t$($_."
                                u"CommandLine)\" }";
  std::string bytes;
  for (char16_t unit : script) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return zevaved_core::sync::base64::encode(bytes);
}

Call listing_call(std::u16string_view name = u"zevaved.exe") {
  return {"powershell", "-NoProfile", "-NonInteractive", "-EncodedCommand", encoded_by_hand(name)};
}

Call reg_query(std::string name) { return {"reg", "query", std::string(KEY), "/v", std::move(name)}; }

// A listing line of a host that the sign-in entry started for the profile.
std::string host_line(std::uint32_t pid, std::string_view args = "serve --profile work") {
  return std::to_string(pid) + "\t\"" + std::string(CONHOST) + "\" --headless \"" + std::string(PROGRAM) + "\" " +
         std::string(args) + "\t\"" + std::string(PROGRAM) + "\" " + std::string(args) + "\n";
}

struct Fixture {
  Fixture() { context.env.xdg_runtime_dir = (scratch.path / "run").native(); }
  testing::Scratch scratch;
  RecordingRunner runner;
  cli::Context context{runner, testing::user_env(env::Platform::Windows, scratch.path / "home")};
  RunKey manager{context};
  fs::path state() const { return scratch.path / "state"; }
  Spec work() const { return spec_of("work", PROGRAM, state()); }
};

TEST(RunKeyEntry, CommandLineQuotesWhatTheRuntimeReadsBackTheSame) {
  Fixture f;
  struct Case { Spec spec; std::string line; };
  const Case cases[] = {
      {spec_of("default", "C:\\Program Files\\zevaved\\zevaved.exe"),
       "\"C:\\Windows\\System32\\conhost.exe\" --headless \"C:\\Program Files\\zevaved\\zevaved.exe\" serve"},
      {spec_of("work", PROGRAM, fs::path("/srv/state\\")),
       "\"C:\\Windows\\System32\\conhost.exe\" --headless \"C:\\Tools\\zevaved.exe\" serve --profile work "
       "--profile-dir /srv/state\\"},
      {spec_of("work", PROGRAM, fs::path("/srv/my state\\")),
       "\"C:\\Windows\\System32\\conhost.exe\" --headless \"C:\\Tools\\zevaved.exe\" serve --profile work "
       "--profile-dir \"/srv/my state\\\\\""},
      {spec_of("default", PROGRAM, fs::path("/srv/a\\\"b\\c")),
       "\"C:\\Windows\\System32\\conhost.exe\" --headless \"C:\\Tools\\zevaved.exe\" serve "
       "--profile-dir \"/srv/a\\\\\\\"b\\c\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_line(f.context, c.spec), c.line);
    Args expected{std::string(CONHOST), "--headless", c.spec.program().native()};
    for (const auto& arg : c.spec.args()) expected.push_back(arg);
    EXPECT_EQ(split_command_line(c.line), expected) << c.line;
  }
  f.context.env.system_root = fs::path("D:\\WinNT\\");
  EXPECT_EQ(conhost_path(f.context.env), "D:\\WinNT\\System32\\conhost.exe");
}

TEST(RunKeyEntry, SplitsCommandLinesByTheRuntimesRules) {
  struct Case { std::string line; Args args; };
  const Case cases[] = {
      {"", {""}},
      {"   ", {""}},
      {"  prog a  b\t c ", {"prog", "a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" serve", {"C:\\Program Files\\x.exe", "serve"}},
      {"\"C:\\dir\\\" b", {"C:\\dir\\", "b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},
      {"p a\\\\b\\", {"p", "a\\\\b\\"}},
      {"p \"a \"\"b\"\" c\"", {"p", "a \"b\" c"}},
      {"p \"\" x", {"p", "", "x"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"unclosed arg", {"p", "unclosed arg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

TEST(RunKeyEntry, RecognisesTheServicesHostsAndTheirConsoleHost) {
  const Spec plain = spec_of("default");
  const Spec work = spec_of("work", PROGRAM, fs::path("/srv/State"));
  struct RunsCase { Args args; bool plain, work; };
  const RunsCase runs[] = {
      {{"x", "serve"}, true, false},
      {{"x", "serve", "--profile", "work", "--profile-dir", "\\\\?\\/SRV/state\\"}, false, true},
      {{"x", "serve", "--profile", "work"}, false, false},
      {{"x", "serve", "--profile-dir", "/srv/State"}, false, false},
      {{"x", "serve", "--verbose"}, false, false},
      {{"x", "Serve"}, false, false},
      {{"x"}, false, false},
      {{"x", "serve", "--profile"}, false, false},
      {{"x", "serve", "--profile", "a", "--profile", "default"}, true, false},
      {{"x", "serve", "--profile-dir"}, true, false},
  };
  for (const auto& c : runs) {
    EXPECT_EQ(runs_spec(c.args, plain), c.plain) << ::testing::PrintToString(c.args);
    EXPECT_EQ(runs_spec(c.args, work), c.work) << ::testing::PrintToString(c.args);
  }
  struct ParentCase { Args args; bool started; };
  const ParentCase parents[] = {
      {{"C:\\WINDOWS\\System32\\CONHOST.EXE", "--headless", "c:/tools/ZEVAVED.exe", "serve"}, true},
      {{"conhost.exe", "--headless", "\\\\?\\C:\\Tools\\zevaved.exe\\"}, true},
      {{"conhost.exe", "--headless"}, false},
      {{"cmd.exe", "--headless", "C:\\Tools\\zevaved.exe"}, false},
      {{"conhost.exe", "--Headless", "C:\\Tools\\zevaved.exe"}, false},
      {{"conhost.exe", "--headless", "C:\\Other\\zevaved.exe"}, false},
  };
  for (const auto& c : parents)
    EXPECT_EQ(started_by_conhost(c.args, PROGRAM), c.started) << ::testing::PrintToString(c.args);
  EXPECT_TRUE(same_path("\\\\?\\C:\\A\\\\", "c:/a"));
  EXPECT_FALSE(same_path("C:\\a b", "C:\\a  b"));
}

TEST(RunKeyEntry, TheListingScriptIsEncodedAsPowerShellReadsIt) {
  struct Case { std::string program; std::u16string name; };
  const Case cases[] = {
      {"C:\\Tools\\zevaved.exe", u"zevaved.exe"},
      {"C:\\Tools\\zeva ved (2)+_-.exe", u"zeva ved (2)+_-.exe"},
      {"C:\\Tools\\\xC3\xA9t\xC3\xA9.exe", u"\u00E9t\u00E9.exe"},
      {"C:\\Tools\\\xF0\x9D\x92\xB5.exe", u"\U0001D4B5.exe"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.answers[listing_call(c.name)] = ok();
    auto ids = service_processes(f.context, spec_of("default", c.program));
    ASSERT_TRUE(ids) << c.program << ": " << ids.error().text();
    EXPECT_EQ(f.runner.calls, Calls{listing_call(c.name)}) << c.program;
  }
}

TEST(RunKeyEntry, NamesThatCouldRunCodeListNothing) {
  for (const char* program : {"C:\\Tools\\it's.exe", "C:\\Tools\\$(calc).exe", "C:\\Tools\\a`b.exe",
                              "C:\\Tools\\a\"b.exe", "C:\\Tools\\$env:x.exe", "C:\\Tools\\a\xE2\x80\x9C.exe",
                              "C:\\Tools\\", ""}) {
    Fixture f;
    const Spec spec = spec_of("default", program);
    f.runner.answers[reg_query("zevaved-host")] = failed("ERROR: not found", 1);
    auto status = f.manager.query(spec);
    ASSERT_TRUE(status) << program;
    EXPECT_FALSE(status->running || status->loaded) << program;
    EXPECT_EQ(f.runner.calls, Calls{reg_query("zevaved-host")}) << program;
    ASSERT_TRUE(f.manager.stop(spec, *status));
  }
}

TEST(RunKeyEntry, CountsOnlyHostsTheEntryStartedForThisProfile) {
  Fixture f;
  const std::string own = std::to_string(::getpid());
  std::string first = host_line(101);
  first.insert(first.size() - 1, "\r\r");
  const std::string listing =
      first +
      "102\tpowershell.exe\t\"C:\\Tools\\zevaved.exe\" serve --profile work\n" + host_line(103, "serve --profile home") +
      host_line(104, "serve --profile work --verbose") + own + host_line(0).substr(1) +
      " +105 \tC:\\WINDOWS\\system32\\conhost.exe --headless c:/tools/ZEVAVED.EXE serve --profile work\t"
      "c:/tools/zevaved.exe serve --profile work\r\n"
      "x\ta\tb\n106\tonly one tab\n";
  f.runner.answers[listing_call()] = ok(listing);
  auto ids = service_processes(f.context, spec_of("work"));
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::uint32_t>{101, 105}));

  f.runner.answers[listing_call()] = failed("Get-CimInstance : Access denied", 1);
  EXPECT_EQ(service_processes(f.context, spec_of("work")).error().text(),
            "internal error: listing processes failed (exit 1: Get-CimInstance : Access denied)");
  f.runner.answers.erase(listing_call());
  EXPECT_EQ(service_processes(f.context, spec_of("work")).error().text(),
            "unsupported: powershell is not available on this computer");
}

TEST(RunKeyEntry, QueryReadsOnlyThisValueAndItsHosts) {
  Fixture f;
  const Spec spec = spec_of("default");
  const std::string data = command_line(f.context, spec);
  struct Case {
    RecordingRunner::Answer reg;
    std::string listing;
    bool installed, current;
    std::optional<std::string> executable;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {ok("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
          "    zevaved-host-work    REG_SZ    \"C:\\Other\\zevaved.exe\" serve\r\n"
          "    zevaved-host    REG_SZ    " + data + "\r\n\r\n"),
       host_line(7, "serve") + host_line(8, "serve"), true, true, std::string(PROGRAM), 7},
      {ok("    zevaved-host    REG_SZ    \"C:\\x\\conhost.exe\" --headless \"D:\\Old Tools\\zevaved.exe\" serve\n"), "",
       true, false, "D:\\Old Tools\\zevaved.exe", {}},
      {ok("    zevaved-host    REG_SZ    C:\\x\\zevaved.exe serve\n"), "", true, false, std::nullopt, {}},
      {ok("    zevaved-host    REG_EXPAND_SZ    x\n    zevaved-hostx    REG_SZ    y\n"), "", false, false, std::nullopt, {}},
      {failed("ERROR: The system was unable to find the specified registry key or value.", 1), "", false, false,
       std::nullopt, {}},
  };
  for (const auto& c : cases) {
    f.runner.answers[reg_query("zevaved-host")] = c.reg;
    f.runner.answers[listing_call()] = ok(c.listing);
    auto status = f.manager.query(spec);
    ASSERT_TRUE(status);
    const std::string label = c.reg->stdout_text;
    EXPECT_EQ(status->definition, std::string(KEY) + "\\zevaved-host");
    EXPECT_EQ(status->installed, c.installed) << label;
    EXPECT_EQ(status->current, c.current) << label;
    EXPECT_EQ(status->executable, c.executable) << label;
    EXPECT_EQ(status->pid, c.pid) << label;
    EXPECT_EQ(status->running, c.pid.has_value()) << label;
    EXPECT_EQ(status->loaded, c.pid.has_value()) << label;
  }
}

TEST(RunKeyEntry, InstallWritesOnlyAChangedValueWithQuotablePaths) {
  Fixture f;
  const Spec spec = f.work();
  const std::string data = command_line(f.context, spec);
  const Call add{"reg", "add", std::string(KEY), "/v", "zevaved-host-work", "/t", "REG_SZ", "/d", data, "/f"};
  f.runner.answers[listing_call()] = ok();
  f.runner.answers[reg_query("zevaved-host-work")] = ok("    zevaved-host-work    REG_SZ    " + data + "\r\n");
  auto same = f.manager.install(spec);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(f.runner.calls, (Calls{reg_query("zevaved-host-work"), listing_call()}));

  f.runner.calls.clear();
  f.runner.answers[reg_query("zevaved-host-work")] = failed("ERROR: not found", 1);
  f.runner.answers[add] = ok("The operation completed successfully.\r\n");
  auto written = f.manager.install(spec);
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written);
  EXPECT_EQ(f.runner.calls, (Calls{reg_query("zevaved-host-work"), listing_call(), add}));

  f.runner.answers[add] = failed("ERROR: Access is denied.", 1);
  EXPECT_EQ(f.manager.install(spec).error().text(), "internal error: reg add failed (exit 1: ERROR: Access is denied.)");

  // A double quote or control character would end a quoted path early.
  struct Case { std::string program; std::optional<fs::path> root; std::string shown; };
  const Case cases[] = {
      {"C:\\a\"b\\zevaved.exe", std::nullopt, "\"C:\\\\a\\\"b\\\\zevaved.exe\""},
      {"C:\\a\rb\\zevaved.exe", std::nullopt, "\"C:\\\\a\\rb\\\\zevaved.exe\""},
      {std::string(PROGRAM), fs::path("C:\\Win\" /evil"), "\"C:\\\\Win\\\" /evil\\\\System32\\\\conhost.exe\""},
  };
  for (const auto& c : cases) {
    f.runner.calls.clear();
    f.context.env.system_root = c.root;
    auto refused = f.manager.install(spec_of("work", c.program));
    ASSERT_FALSE(refused) << c.program;
    EXPECT_EQ(refused.error().text(),
              "unsupported: this path cannot be written between double quotes into the Run value: " + c.shown);
    EXPECT_TRUE(f.runner.calls.empty());
  }
}

TEST(RunKeyEntry, StartRunsTheConsoleHostDetached) {
  Fixture f;
  ASSERT_TRUE(f.manager.start(f.work(), Status{}));
  EXPECT_EQ(f.runner.calls, (Calls{{std::string(CONHOST), "--headless", std::string(PROGRAM), "serve", "--profile", "work",
                                    "--profile-dir", f.state().native()}}));
}

TEST(RunKeyEntry, StopAsksTheHostFirstAndKillsWhatStays) {
  const Call kill_101{"taskkill", "/PID", "101", "/F"};
  const Call kill_105{"taskkill", "/PID", "105", "/F"};
  struct Case {
    const char* name;
    std::optional<bool> host_agrees;  // nothing: no host answers
    std::uint32_t host_pid;
    std::vector<std::string> listings;  // in turn; the last repeats
    std::map<Call, RecordingRunner::Answer> taskkill;
    Calls kills;
    std::string error;
    int stop_requests;
  };
  const std::string one = host_line(101);
  const std::string two = host_line(101) + host_line(105);
  const Case cases[] = {
      {"nothing runs", true, 101, {""}, {}, {}, "", 0},
      {"stops on request", true, 101, {one, one, ""}, {}, {}, "", 1},
      {"stays after agreeing", true, 101, {one}, {{kill_101, ok()}}, {kill_101}, "", 1},
      {"refuses", false, 101, {one}, {{kill_101, ok()}}, {kill_101}, "", 1},
      {"another pid answers", true, 999, {one}, {{kill_101, ok()}}, {kill_101}, "", 0},
      {"no host answers", std::nullopt, 0, {two}, {{kill_101, ok()}, {kill_105, failed("ERROR: not found", 128)}},
       {kill_101, kill_105}, "", 0},
      {"taskkill fails", std::nullopt, 0, {two}, {{kill_101, failed("ERROR: Access is denied.", 1)}}, {kill_101},
       "internal error: taskkill failed (exit 1: ERROR: Access is denied.)", 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.context.wait_limit = std::chrono::milliseconds(600);
    const Spec spec = spec_of("work");
    std::optional<testing::HostStandIn> host;
    if (c.host_agrees) {
      host.emplace(zevaved_host::Profile{"work", spec.state_dir(f.context.env), f.scratch.path / "run/zevaved"},
                   c.host_pid, *c.host_agrees);
      ASSERT_TRUE(host->bound());
    }
    for (const auto& listing : c.listings) f.runner.series[listing_call()].push_back(ok(listing));
    for (const auto& [call, answer] : c.taskkill) f.runner.answers[call] = answer;
    auto stopped = f.manager.stop(spec, Status{});
    EXPECT_EQ(stopped ? "" : stopped.error().text(), c.error) << c.name;
    Calls kills;
    for (const auto& call : f.runner.calls)
      if (call[0] == "taskkill") kills.push_back(call);
    EXPECT_EQ(kills, c.kills) << c.name;
    if (host) {
      EXPECT_EQ(host->stop_requests(), c.stop_requests) << c.name;
    }
  }
}

TEST(RunKeyEntry, RemoveDeletesAnExistingValue) {
  const Call del{"reg", "delete", std::string(KEY), "/v", "zevaved-host", "/f"};
  struct Case { RecordingRunner::Answer query; std::optional<RecordingRunner::Answer> del; std::string outcome; };
  const Case cases[] = {
      {failed("ERROR: not found", 1), std::nullopt, "false"},
      {ok("    zevaved-host    REG_SZ    x\n"), ok(), "true"},
      {ok("    zevaved-host    REG_SZ    x\n"), failed("ERROR: Access is denied.", 1),
       "internal error: reg delete failed (exit 1: ERROR: Access is denied.)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.answers[reg_query("zevaved-host")] = c.query;
    if (c.del) f.runner.answers[del] = *c.del;
    auto removed = f.manager.remove(spec_of("default"));
    EXPECT_EQ(removed ? (*removed ? "true" : "false") : removed.error().text(), c.outcome);
    EXPECT_EQ(f.runner.calls.size(), c.del ? 2u : 1u);
  }
}

}  // namespace
}  // namespace zevaved_lifecycle::service::runkey
