// The option grammar and the routing of command words, tested on the library.
#include <gtest/gtest.h>

#include "test_support.h"
#include "zevaved_cli/commands.h"
#include "zevaved_cli/options.h"

using namespace zevaved_cli;

TEST(OptionGrammar, WordsAndParseErrors) {
  struct Case {
    Args args;
    Args words;         // expected words when the parse succeeds
    std::string error;  // expected message when it fails
  };
  const Case cases[] = {
      // options stand anywhere
      {{"library", "--state", "/s", "scan", "r"}, {"library", "scan", "r"}, ""},
      {{"--json", "validate", "d"}, {"validate", "d"}, ""},
      {{"validate", "d", "--json"}, {"validate", "d"}, ""},
      // a value is taken verbatim, even when it looks like an option
      {{"install", "review", "dir", "--name", "--json"}, {"install", "review", "dir"}, ""},
      {{"--into", "--help", "x"}, {"x"}, ""},
      // help requests go in front, one per occurrence
      {{"library", "list", "--help"}, {"help", "library", "list"}, ""},
      {{"all", "--help"}, {"help", "all"}, ""},
      {{"-h", "x", "--help"}, {"help", "help", "x"}, ""},
      // words that look like options
      {{"-x"}, {"-x"}, ""},
      {{"-"}, {"-"}, ""},
      {{""}, {""}, ""},
      {{"profile", "library-home", "--reset"}, {"profile", "library-home", "--reset"}, ""},
      // value options at the end
      {{"install", "review", "dir", "--into"}, {}, "--into needs a value"},
      {{"--profile"}, {}, "--profile needs a value"},
      {{"events", "--since"}, {}, "--since needs a value"},
      {{"auth", "unlock", "--passphrase-fd"}, {}, "--passphrase-fd needs a value"},
      // "--" ends the options: what follows are words, even options and help
      {{"--"}, {}, ""},
      {{"library", "show", "--", "--json"}, {"library", "show", "--json"}, ""},
      {{"library", "--json", "show", "--", "--help", "--", "-h"}, {"library", "show", "--help", "--", "-h"}, ""},
      {{"library", "show", "--into", "--", "x"}, {"library", "show", "x"}, ""},  // a value, not the end
      {{"--help", "--", "--color"}, {"help", "--color"}, ""},
      // unknown options
      {{"--x", "--", "y"}, {}, "unknown option --x"},
      {{"--color"}, {}, "unknown option --color"},
      {{"--json=1"}, {}, "unknown option --json=1"},
      {{"--reset=x"}, {}, "unknown option --reset=x"},
      {{"--color", "--into"}, {}, "unknown option --color"},  // the first failure wins
      {{"--into", "x", "--version"}, {}, "unknown option --version"},
      // parsed values
      {{"events", "--since", "abc"}, {}, "--since is <session>:<cursor>"},
      {{"auth", "unlock", "--passphrase-fd", "3x"}, {}, "--passphrase-fd takes a number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_options(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << show(c.args) << ": " << parsed.error().text();
      EXPECT_EQ(parsed->words, c.words) << show(c.args);
    } else {
      ASSERT_FALSE(parsed.has_value()) << show(c.args);
      EXPECT_EQ(parsed.error().kind(), zevaved_core::ErrorKind::InvalidInput);
      EXPECT_EQ(parsed.error().message(), c.error) << show(c.args);
    }
  }
}

TEST(OptionGrammar, EveryValueOptionAndFlagIsStored) {
  using Text = std::optional<std::string> Options::*;
  const std::pair<const char*, Text> texts[] = {
      {"--profile-dir", &Options::profile_dir}, {"--library-home", &Options::library_home},
      {"--state", &Options::state},             {"--into", &Options::into},
      {"--name", &Options::name},               {"--to", &Options::to},
      {"--path", &Options::path},               {"--issuer", &Options::issuer},
      {"--app-build", &Options::app_build},     {"--device-name", &Options::device_name},
      {"--agents", &Options::agents},           {"--display-name", &Options::display_name},
      {"--description", &Options::description},
  };
  for (const auto& [option, member] : texts) {
    // given twice, the later value replaces the earlier one
    auto parsed = parse_options({option, "first", "w", option, "second"});
    ASSERT_TRUE(parsed) << option;
    EXPECT_EQ((*parsed).*member, "second") << option;
    EXPECT_EQ(parsed->words, Args{"w"}) << option;
    EXPECT_FALSE((*parse_options({"w"})).*member) << option;
  }
  auto profile = parse_options({"--profile", "a", "--profile", "b"});
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->profile, "b");
  EXPECT_EQ(parse_options({})->profile, "default");

  using Flag = bool Options::*;
  const std::pair<const char*, Flag> flags[] = {
      {"--json", &Options::json},           {"--export", &Options::export_},
      {"--accept-replacement", &Options::accept_replacement},
      {"--schedule", &Options::schedule},   {"--temporary", &Options::temporary},
      {"--publishing", &Options::publishing}, {"--no-browser", &Options::no_browser},
      {"--device-code", &Options::device_code},
  };
  for (const auto& [option, member] : flags) {
    auto parsed = parse_options({"w", option});
    ASSERT_TRUE(parsed) << option;
    EXPECT_TRUE((*parsed).*member) << option;
    EXPECT_FALSE((*parse_options({"w"})).*member) << option;
  }
}

TEST(OptionGrammar, SinceIsSessionAndCursorSplitAtTheLastColon) {
  struct Case { const char* value; std::optional<Since> since; };
  const Case cases[] = {
      {":42", Since{"", 42}},
      {"a:b:7", Since{"a:b", 7}},
      {"s:+7", Since{"s", 7}},
      {"s:18446744073709551615", Since{"s", 18446744073709551615ULL}},
      {"s:18446744073709551616", std::nullopt},
      {"abc:", std::nullopt},
      {"abc", std::nullopt},
      {"s:+", std::nullopt},
      {"s:-7", std::nullopt},
      {"s:++7", std::nullopt},
      {"s: 7", std::nullopt},
      {"s:7x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_options({"events", "--since", c.value});
    if (c.since) {
      ASSERT_TRUE(parsed) << c.value;
      EXPECT_EQ(parsed->since, c.since) << c.value;
    } else {
      ASSERT_FALSE(parsed) << c.value;
      EXPECT_EQ(parsed.error().message(), "--since is <session>:<cursor>");
    }
  }
}

TEST(OptionGrammar, PassphraseFdIsASigned32BitNumber) {
  struct Case { const char* value; std::optional<std::int32_t> fd; };
  const Case cases[] = {
      {"3", 3}, {"+5", 5}, {"-1", -1},  // negative numbers are refused later, not here
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"3x", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"+-3", std::nullopt}, {" 3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_options({"auth", "unlock", "--passphrase-fd", c.value});
    if (c.fd) {
      ASSERT_TRUE(parsed) << c.value;
      EXPECT_EQ(parsed->passphrase_fd, c.fd) << c.value;
    } else {
      ASSERT_FALSE(parsed) << c.value;
      EXPECT_EQ(parsed.error().message(), "--passphrase-fd takes a number");
    }
  }
}

TEST(OptionGrammar, JsonModeSeesEveryArgumentEvenAValue) {
  EXPECT_TRUE(json_mode({"install", "review", "dir", "--name", "--json"}));
  EXPECT_TRUE(json_mode({"--json"}));
  EXPECT_FALSE(json_mode({"--json=1", "--JSON", "-json"}));
  EXPECT_FALSE(json_mode({}));
  // After the end of the options "--json" is a word.
  EXPECT_FALSE(json_mode({"library", "show", "--", "--json"}));
  EXPECT_TRUE(json_mode({"--json", "library", "show", "--", "--json"}));
}

TEST(Routing, EveryCommandOfTheHelpTextsReachesItsHandler) {
  struct Case { Args args; ServedBy served_by; std::string_view command; };
  const auto L = ServedBy::Local, H = ServedBy::Host, P = ServedBy::Profile, N = ServedBy::NoSuchCommand;
  const Case cases[] = {
      // help and version
      {{}, L, "help"},
      {{"help"}, L, "help"},
      {{"help", "me"}, L, "help"},
      {{"help", "all", "x"}, L, "help"},
      {{"help", "help"}, L, "help"},
      {{"-h"}, L, "help"},
      {{"library", "list", "--help"}, L, "help"},  // "help" comes first: not sent to the host
      {{"--json"}, L, "help"},
      {{"help", "all"}, L, "help all"},
      {{"all", "--help"}, L, "help all"},
      {{"version"}, L, "version"},
      // local engine commands
      {{"validate", "d"}, L, "validate"},
      {{"install", "review", "d", "--into", "x", "--state", "s", "--name", "n", "--export"}, L, "install review"},
      {{"install", "apply", "id", "--state", "s"}, L, "install apply"},
      {{"recover", "--state", "s"}, L, "recover"},
      {{"status", "--state", "s"}, L, "status"},
      {{"library", "scan", "r", "--state", "s"}, L, "library scan"},
      {{"library", "adopt", "r", "f", "--state", "s"}, L, "library adopt"},
      {{"library", "rebind", "id", "--state", "s"}, L, "library rebind"},
      {{"library", "set-executable", "r", "f", "p", "on", "--state", "s"}, L, "library set-executable"},
      {{"library", "export", "r", "f", "--to", "t", "--state", "s"}, L, "library export"},
      {{"roots", "list", "--state", "s"}, L, "roots list"},
      {{"roots", "rebind", "id", "--path", "p", "--accept-replacement", "--state", "s"}, L, "roots rebind"},
      {{"doctor", "p"}, L, "doctor"},
      // host-served
      {{"auth", "login", "--device-code", "--no-browser", "--device-name", "n", "--issuer", "u"}, H, "auth"},
      {{"auth", "login", "--publishing"}, H, "auth"},
      {{"auth", "upgrade"}, H, "auth"},
      {{"auth", "status"}, H, "auth"},
      {{"auth", "logout"}, H, "auth"},
      {{"auth", "vault", "passphrase"}, H, "auth"},
      {{"auth", "unlock", "--passphrase-fd", "3"}, H, "auth"},
      {{"auth"}, H, "auth"},
      {{"status"}, H, "status"},
      {{"roots", "add", "d"}, H, "roots add"},
      {{"sync", "once"}, H, "sync"},
      {{"sync", "enroll", "r", "f", "--display-name", "n", "--description", "d"}, H, "sync"},
      {{"sync", "install", "id", "--into", "r", "--name", "f"}, H, "sync"},
      {{"sync", "keep-both", "op", "--into", "r", "--name", "f"}, H, "sync"},
      {{"sync", "recover-device"}, H, "sync"},
      {{"sync", "conflicts"}, H, "sync"},
      {{"sync", "approve-location", "id"}, H, "sync"},
      {{"apply", "token"}, H, "apply"},
      {{"github", "token", "set"}, H, "github token"},
      {{"library", "recovery"}, H, "library recovery"},
      {{"library", "recovery", "run"}, H, "library recovery"},
      {{"library", "recovery", "keep", "j", "p"}, H, "library recovery"},
      {{"library", "list"}, H, "library list"},
      {{"library", "show", "notes"}, H, "library show"},
      {{"groups", "place", "g", "c", "--into", "d", "--agents", "both"}, H, "groups"},
      {{"groups", "list"}, H, "groups"},
      {{"serve", "--temporary", "--app-build", "b", "--library-home", "h"}, H, "serve"},
      {{"rpc", "service.stop", "{}"}, H, "rpc"},
      {{"events", "--since", "s:1", "--schedule"}, H, "events"},
      // the profile command
      {{"profile", "library-home", "d"}, P, "profile library-home"},
      {{"profile", "library-home", "--reset"}, P, "profile library-home"},
      {{"profile", "library-home"}, P, "profile library-home"},
      {{"profile", "library-home", "a", "b"}, P, "profile library-home"},
      // lines that match nothing
      {{"frobnicate"}, N, ""},
      {{"-x"}, N, ""},
      {{"serve", "x"}, N, ""},
      {{"events", "x"}, N, ""},
      {{"status", "x"}, N, ""},
      {{"apply"}, N, ""},
      {{"apply", "a", "b"}, N, ""},
      {{"roots", "add"}, N, ""},
      {{"github", "token"}, N, ""},
      {{"library", "list", "x"}, N, ""},
      {{"library", "show"}, N, ""},
      {{"library"}, N, ""},
      {{"version", "x"}, N, ""},
      {{"validate"}, N, ""},
      {{"doctor", "a", "b"}, N, ""},
      {{"library", "set-executable", "r", "f", "p"}, N, ""},
      {{"profile"}, N, ""},
      {{"profile", "x"}, N, ""},
      {{"roots", "list", "x"}, N, ""},
  };
  for (const auto& c : cases) {
    auto options = parse_options(c.args);
    ASSERT_TRUE(options) << show(c.args);
    auto r = route(*options);
    EXPECT_EQ(r.served_by, c.served_by) << show(c.args);
    EXPECT_EQ(r.command, c.command) << show(c.args);
  }
}

TEST(Routing, NoSuchCommandNamesAllTheWords) {
  auto options = parse_options({"frobnicate", "--into", "x", "a", "", "b"});
  ASSERT_TRUE(options);
  auto result = run_engine_command(*options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), zevaved_core::ErrorKind::InvalidInput);
  EXPECT_EQ(result.error().message(),
            "there is no command \"zevaved frobnicate a  b\". Run `zevaved help` to see what zevaved can do.");
}
