// Printing, exit statuses and the real `zevaved` program end to end.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fstream>
#include <sstream>

#include "test_support.h"
#include "zevaved_cli/commands.h"
#include "zevaved_cli/entry.h"
#include "zevaved_cli/host.h"
#include "zevaved_testsupport/build_paths.h"

using namespace zevaved_cli;
using zevaved_core::Error;
using zevaved_core::ErrorKind;
namespace json = zevaved_contracts::json;

namespace {

const std::string kNoSuchFrobnicate =
    "there is no command \\\"zevaved frobnicate\\\". Run `zevaved help` to see what zevaved can do.";

std::string read_data(const std::string& name) {
  std::ifstream in(std::string(ZEVAVED_TEST_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string expected_short_help() {
  std::string text = read_data("short-help.txt");
  const std::string marker = "@GUIDE_URL@";
  text.replace(text.find(marker), marker.size(), ZEVAVED_GUIDE_URL);
  return text;
}

}  // namespace

// The tests' entry gives the program a home of its own before any test runs,
// the XDG home folders falling back below it and a runtime folder inside it:
// a test that sets no home of its own (and every program it starts) writes
// nothing into the real user's home and reaches no host of theirs.
TEST(TestHome, TheProgramsHomeAndXdgFoldersAreItsOwn) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  const std::string own = home;
  EXPECT_TRUE(own.starts_with((std::filesystem::temp_directory_path() / "zevaved-test-home-").string())) << own;
  passwd entry{};
  passwd* account = nullptr;
  std::vector<char> buffer(16384);
  ASSERT_EQ(::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &account), 0);
  ASSERT_TRUE(account);
  EXPECT_NE(own, std::string(account->pw_dir));
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    EXPECT_EQ(std::getenv(variable), nullptr) << variable;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(runtime);
  EXPECT_EQ(std::string(runtime), own + "/run");
  EXPECT_TRUE(std::filesystem::is_directory(runtime));
}

TEST(Printing, SuccessTextIsWrittenUnchangedAndJsonInsideTheEnvelope) {
  auto result_json = json::Value::object();
  result_json.add("z", 1).add("a", json::Value::object().add("y", true).add("b", nullptr));
  const CommandResult result = Output{"two\nlines", result_json};

  auto text = print_result(result, false);
  EXPECT_EQ(text.out, "two\nlines");  // no line end added
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(print_result(Output{"", json::Value()}, false).out, "");

  auto as_json = print_result(result, true);
  // every object's keys in ascending byte order, one compact line
  EXPECT_EQ(as_json.out, R"({"ok":true,"result":{"a":{"b":null,"y":true},"z":1},"schema":"zevaved.cli.preview.v0"})"
                         "\n");
  EXPECT_EQ(as_json.err, "");
  EXPECT_EQ(as_json.status, 0);
}

TEST(Printing, ErrorsGoToStandardErrorOrIntoOneJsonLine) {
  host::LAST_HOST_ERROR.clear();
  const CommandResult failed = std::unexpected(Error::invalid_input("unknown option --color"));
  auto text = print_result(failed, false);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "zevaved: invalid input: unknown option --color\n");
  EXPECT_EQ(text.status, 2);

  auto as_json = print_result(failed, true);
  EXPECT_EQ(as_json.out,
            R"({"error":{"code":"invalid_input","host":null,"message":"invalid input: unknown option --color"},)"
            R"("ok":false,"schema":"zevaved.cli.preview.v0"})"
            "\n");
  EXPECT_EQ(as_json.err, "");
  EXPECT_EQ(as_json.status, 2);
}

TEST(Printing, JsonErrorCarriesTheLastHostErrorObject) {
  auto host_error = json::Value::object();
  host_error.add("message", "no such skill").add("code", "not_found");
  host::LAST_HOST_ERROR.set(host_error);
  auto printed = print_result(std::unexpected(Error::internal("host: no such skill")), true);
  host::LAST_HOST_ERROR.clear();
  EXPECT_EQ(printed.out,
            R"({"error":{"code":"internal","host":{"code":"not_found","message":"no such skill"},)"
            R"("message":"internal error: host: no such skill"},"ok":false,"schema":"zevaved.cli.preview.v0"})"
            "\n");
  EXPECT_EQ(printed.status, 1);
}

TEST(Printing, SignInCancelledHasItsOwnTextOnlyInTextMode) {
  const CommandResult cancelled = std::unexpected(Error::sign_in_required("sign-in cancelled"));
  auto text = print_result(cancelled, false);
  EXPECT_EQ(text.err, "Sign-in cancelled. Run `zevaved auth login` to try again.\n");
  EXPECT_EQ(text.status, 8);
  auto as_json = print_result(cancelled, true);
  EXPECT_NE(as_json.out.find(R"("code":"sign_in_required")"), std::string::npos);
  EXPECT_NE(as_json.out.find(R"("message":"sign-in required: sign-in cancelled")"), std::string::npos);
  EXPECT_EQ(as_json.status, 8);
  // any other sign-in message prints the ordinary way
  EXPECT_EQ(print_result(std::unexpected(Error::sign_in_required("sign-in cancelled.")), false).err,
            "zevaved: sign-in required: sign-in cancelled.\n");
}

TEST(Printing, ExitStatusFollowsTheKindAlone) {
  struct Case { Error error; int status; const char* code; };
  const Case cases[] = {
      {Error::invalid_input("m"), 2, "invalid_input"},
      {Error::invalid_input("m", zevaved_core::Reason::MissingSkillMd), 2, "invalid_input"},
      {Error::review_stale("m"), 3, "review_stale"},
      {Error::name_taken("m"), 2, "name_taken"},
      {Error::recovery_required("m"), 4, "recovery_required"},
      {Error::busy("m"), 5, "busy"},
      {Error::unsupported("m"), 6, "unsupported"},
      {Error::incompatible_state("m"), 7, "incompatible_state"},
      {Error::sign_in_required("m"), 8, "sign_in_required"},
      {Error::internal("m"), 1, "internal"},
  };
  host::LAST_HOST_ERROR.clear();
  for (const auto& c : cases) {
    auto printed = print_result(std::unexpected(c.error), true);
    EXPECT_EQ(printed.status, c.status) << c.code;
    EXPECT_NE(printed.out.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << printed.out;
  }
}

TEST(Program, HelpTextsMatchByteForByte) {
  const std::string short_text = expected_short_help();
  const std::string full_text = read_data("full-help.txt");
  struct Case { Args args; const std::string* text; };
  const Case cases[] = {
      {{}, &short_text},
      {{"help"}, &short_text},
      {{"help", "me"}, &short_text},
      {{"-h"}, &short_text},
      {{"--help"}, &short_text},
      {{"library", "list", "--help"}, &short_text},
      {{"help", "all"}, &full_text},
      {{"all", "--help"}, &full_text},
  };
  for (const auto& c : cases) {
    auto run = run_zevaved(c.args);
    EXPECT_EQ(run.status, 0) << show(c.args);
    EXPECT_EQ(run.out, *c.text) << show(c.args);
    EXPECT_EQ(run.err, "") << show(c.args);
  }
  EXPECT_EQ(short_help(), short_text);
  EXPECT_EQ(full_help(), full_text);
}

TEST(Program, HelpInJsonModeIsTheUsageInsideTheEnvelope) {
  auto run = run_zevaved({"--json"});
  auto usage = json::Value::object();
  usage.add("usage", expected_short_help());
  auto envelope = json::Value::object();
  envelope.add("ok", true).add("result", usage).add("schema", "zevaved.cli.preview.v0");
  EXPECT_EQ(run.out, json::write(envelope) + "\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Program, VersionInTextAndJson) {
  auto text = run_zevaved({"version"});
  EXPECT_EQ(text.out, "zevaved 0.1.1 (engine preview)\n");
  EXPECT_EQ(text.status, 0);
  auto as_json = run_zevaved({"version", "--json"});
  EXPECT_EQ(as_json.out, R"({"ok":true,"result":{"preview":true,"version":"0.1.1"},"schema":"zevaved.cli.preview.v0"})"
                         "\n");
  EXPECT_EQ(as_json.err, "");
  EXPECT_EQ(as_json.status, 0);
}

// The HTTP and keyring libraries, and the dozens under them, are loaded when
// a command first needs them, not at every start of the program. The
// system's loader lists what a start loads (as `ldd` asks it to).
TEST(Program, StartsWithoutTheNetworkAndKeyringLibraries) {
  ASSERT_EQ(::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1), 0);
  const auto listed = run_zevaved({});
  ::unsetenv("LD_TRACE_LOADED_OBJECTS");
  ASSERT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out << listed.err;
  for (const char* library : {"libcurl", "libsecret", "libgio", "libglib"})
    EXPECT_EQ(listed.out.find(library), std::string::npos) << library << " is loaded at start:\n" << listed.out;
}

TEST(Program, FailuresPrintTheirErrorAndExitByKind) {
  struct Case { Args args; std::string out; std::string err; int status; };
  const std::string json_head = R"({"error":{"code":"invalid_input","host":null,"message":"invalid input: )";
  const std::string json_tail = R"("},"ok":false,"schema":"zevaved.cli.preview.v0"})" "\n";
  const Case cases[] = {
      {{"frobnicate"}, "",
       "zevaved: invalid input: there is no command \"zevaved frobnicate\". Run `zevaved help` to see what zevaved "
       "can do.\n",
       2},
      {{"frobnicate", "--json"}, json_head + kNoSuchFrobnicate + json_tail, "", 2},
      // "--json" taken as the value of --name still turns JSON mode on
      {{"frobnicate", "--name", "--json"}, json_head + kNoSuchFrobnicate + json_tail, "", 2},
      {{"-x"}, "",
       "zevaved: invalid input: there is no command \"zevaved -x\". Run `zevaved help` to see what zevaved can do.\n",
       2},
      {{"--color"}, "", "zevaved: invalid input: unknown option --color\n", 2},
      {{"--color", "--json"}, json_head + "unknown option --color" + json_tail, "", 2},
      // after "--" an option's name is a word
      {{"--", "--color"}, "",
       "zevaved: invalid input: there is no command \"zevaved --color\". Run `zevaved help` to see what zevaved can "
       "do.\n",
       2},
      {{"install", "review", "dir", "--into"}, "", "zevaved: invalid input: --into needs a value\n", 2},
      {{"events", "--since", "s:18446744073709551616"}, "", "zevaved: invalid input: --since is <session>:<cursor>\n",
       2},
      {{"auth", "unlock", "--passphrase-fd", "3x", "--json"}, json_head + "--passphrase-fd takes a number" + json_tail,
       "", 2},
      {{"ok", "\xff\xfe"}, "", "zevaved: invalid input: argument 2 is not valid UTF-8\n", 2},
      {{"\xc0\xaf", "--json"}, json_head + "argument 1 is not valid UTF-8" + json_tail, "", 2},
  };
  for (const auto& c : cases) {
    auto run = run_zevaved(c.args);
    EXPECT_EQ(run.status, c.status) << show(c.args);
    EXPECT_EQ(run.out, c.out) << show(c.args);
    EXPECT_EQ(run.err, c.err) << show(c.args);
  }
}

