#include <gtest/gtest.h>

#include "support.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/version.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_testsupport/build_paths.h"

namespace zevaved_lifecycle::cli {
namespace {

namespace json = zevaved_contracts::json;
using Args = std::vector<std::string>;
using Var = std::optional<std::string>;

std::string show(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

TEST(Claims, TakesOnlyTheInstallationLines) {
  struct Case { Args args; bool claimed; };
  const Case cases[] = {
      {{}, false},
      {{"--json"}, false},
      {{"--json", "--json"}, false},
      {{"--version"}, true},
      {{"-V", "--json", "--json"}, true},
      {{"--version", "x"}, false},
      {{"doctor"}, true},
      {{"doctor", "--offline", "--json"}, true},
      {{"doctor", "p"}, false},
      {{"--profile", "n", "doctor"}, true},
      {{"--profile", "doctor"}, false},  // "doctor" is the profile's name
      {{"service"}, true},
      {{"--profile-dir", "d", "service", "status"}, true},
      {{"service", "supervise", "serve"}, true},
      {{"self", "uninstall", "--yes"}, true},
      {{"-x", "self"}, true},
      {{"", "service"}, false},  // the empty argument is the first word
      {{"help", "service"}, false},
      {{"version"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(claims(c.args), c.claimed) << show(c.args);
}

TEST(ScanOptions, ReadsEveryOptionWithEveryCommand) {
  auto all = scan_options({"--take-over", "w1", "--if-installed", "--if-owned", "--yes", "--json", "--remove-binary",
                           "--offline", "--include-paths", "-v", "--profile", "a", "--profile", "-b",
                           "--profile-dir", "/d", "", "w2"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->words, (Args{"w1", "", "w2"}));
  EXPECT_EQ(all->profile, "-b");  // the later value, taken verbatim
  EXPECT_EQ(all->profile_dir, std::filesystem::path("/d"));
  for (bool flag : {all->take_over, all->if_installed, all->if_owned, all->yes, all->remove_binary, all->offline,
                    all->include_paths, all->verbose})
    EXPECT_TRUE(flag);
  auto none = scan_options({"doctor"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->profile || none->profile_dir || none->verbose || none->yes);

  struct Case { Args args; const char* message; };
  const Case errors[] = {
      {{"service", "status", "--help"}, "unknown option --help"},
      {{"-h"}, "unknown option -h"},
      {{"doctor", "--version"}, "unknown option --version"},
      {{"--color", "--profile"}, "unknown option --color"},  // the first fault wins
      {{"service", "status", "--profile"}, "--profile needs a value"},
      {{"--profile-dir"}, "--profile-dir needs a value"},
  };
  for (const auto& c : errors) {
    auto scanned = scan_options(c.args);
    ASSERT_FALSE(scanned) << show(c.args);
    EXPECT_EQ(scanned.error().kind(), zevaved_core::ErrorKind::InvalidInput);
    EXPECT_EQ(scanned.error().message(), c.message);
  }
}

TEST(VersionReport, NamesTheVersionTargetAndCommit) {
  const std::string commit = ZEVAVED_COMMIT;
  ASSERT_EQ(commit.size(), 40u);
  const auto report = version_report();
  EXPECT_EQ(report.text, std::string("zevaved ") + std::string(zevaved_contracts::kVersion) + " (" +
                             ZEVAVED_TARGET_TRIPLE + ", commit " + commit.substr(0, 12) + ", preview)\n");
  EXPECT_EQ(json::write(report.json), R"({"commit":")" + commit + R"(","preview":true,"target":")" +
                                          ZEVAVED_TARGET_TRIPLE + R"(","version":")" +
                                          std::string(zevaved_contracts::kVersion) + R"("})");
}

// What the front end prints for an error in JSON mode.
std::string json_error(std::string_view code, const std::string& message) {
  auto body = json::Value::object();
  body.add("code", code).add("host", json::Value()).add("message", message);
  auto envelope = json::Value::object();
  envelope.add("error", std::move(body)).add("ok", false).add("schema", "zevaved.cli.preview.v0");
  return json::write(json::canonical(envelope)) + "\n";
}

TEST(Program, AnswersTheInstallationLinesInOrderOfTheirChecks) {
  testing::Scratch scratch;
  // The service tools' stand-ins come first: no case reaches the machine's
  // own user manager.
  const char* path = ::getenv("PATH");
  testing::EnvScope env{{"HOME", scratch.path.native()},
                        {"XDG_STATE_HOME", Var()},
                        {"XDG_CONFIG_HOME", Var()},
                        {"PATH", std::string(ZEVAVED_SERVICE_TOOLS_DIR) + ":" + (path ? path : "/usr/bin:/bin")}};
  const std::string usage(USAGE);
  const std::string invalid = "zevaved: invalid input: ";
  const std::string profile_text = "' must be 1-32 lowercase letters, digits or '-'";
  const std::string version = version_report().text;
  struct Case { Var home; Args args; int status; std::string out; std::string err; };
  const Case cases[] = {
      {Var(), {"--version"}, 0, version, ""},
      {"", {"-V", "--json", "--json"}, 0,
       R"({"ok":true,"result":)" + json::write(version_report().json) + R"(,"schema":"zevaved.cli.preview.v0"})" "\n",
       ""},
      {Var(), {"service"}, 2, "", invalid + "usage:" + usage + "\n"},
      {Var(), {"self"}, 2, "", invalid + "usage:" + usage + "\n"},
      {Var(), {"self", "uninstall", "now"}, 2, "", invalid + "usage:" + usage + "\n"},
      {Var(), {"service", "Status"}, 2, "", invalid + "unknown service command 'Status'" + usage + "\n"},
      {Var(), {"service", ""}, 2, "", invalid + "unknown service command ''" + usage + "\n"},
      {Var(), {"service", "status", "--help"}, 2, "", invalid + "unknown option --help\n"},
      {Var(), {"service", "status", "--profile"}, 2, "", invalid + "--profile needs a value\n"},
      {Var(), {"service", "status", "--profile", "--json"}, 2,
       json_error("invalid_input", "invalid input: profile '--json" + profile_text), ""},
      {Var(), {"service", "status", "--profile", "Bad"}, 2, "", invalid + "profile 'Bad" + profile_text + "\n"},
      {Var(), {"service", "Bad", "--profile", "Bad"}, 2, "", invalid + "unknown service command 'Bad'" + usage + "\n"},
      {Var(), {"service", "status", "--profile-dir", "rel"}, 2, "", invalid + "--profile-dir must be an absolute path\n"},
      {Var(), {"service", "status", "--profile-dir", "/x\ny"}, 2, "",
       invalid + "--profile-dir must not contain control characters\n"},
      {"", {"doctor"}, 2, "", invalid + "the home folder is not set\n"},
      {"relative", {"service", "Status"}, 2, "", invalid + "the home folder is not set\n"},
      {"", {"service", "status", "--bogus"}, 2, "", invalid + "unknown option --bogus\n"},
      {Var(), {"--json", "service", "supervise", "serve"}, 2, json_error("invalid_input", "invalid input: usage:" + usage), ""},
      {Var(), {"service", "supervise"}, 2, "",
       invalid + "usage: zevaved service supervise serve [--profile <p>] [--profile-dir <dir>]\n"},
      {Var(), {"service", "supervise", "status"}, 2, "",
       invalid + "usage: zevaved service supervise serve [--profile <p>] [--profile-dir <dir>]\n"},
      {Var(), {"service", "supervise", "serve", "--verbose"}, 2, "", invalid + "unknown argument --verbose\n"},
      {"", {"service", "supervise", "serve"}, 2, "", invalid + "the home folder is not set\n"},
      {Var(), {"service", "status"}, 0, "Background service: off (systemd user unit zevaved-host.service)\n", ""},
      {Var(), {"--profile", "N", "doctor", "--offline"}, 2, "", invalid + "profile 'N" + profile_text + "\n"},
      {Var(), {"self", "uninstall", "--profile", "N", "--json"}, 2,
       json_error("invalid_input", "invalid input: profile 'N" + profile_text), ""},
      {Var(), {"--version", "x"}, 2, "", invalid + "unknown option --version\n"},  // the front end's grammar
  };
  runner::SystemRunner runner;
  for (const auto& c : cases) {
    testing::EnvScope home{{"HOME", c.home ? c.home : std::optional<std::string>(scratch.path.native())}};
    auto run = runner.run(ZEVAVED_BINARY, c.args);
    ASSERT_TRUE(run) << show(c.args);
    EXPECT_EQ(run->status, c.status) << show(c.args);
    EXPECT_EQ(run->stdout_text, c.out) << show(c.args);
    EXPECT_EQ(run->stderr_text, c.err) << show(c.args);
  }
}

TEST(Dispatch, LeavesOtherListsToTheFrontEnd) {
  for (const Args& args : {Args{}, Args{"--json"}, Args{"doctor", "p"}, Args{"--profile", "doctor"}, Args{"version"}})
    EXPECT_FALSE(dispatch(args)) << show(args);
  auto version = dispatch({"--json", "--version"});
  ASSERT_TRUE(version && *version);
  EXPECT_EQ((*version)->text, version_report().text);
}

}  // namespace
}  // namespace zevaved_lifecycle::cli
