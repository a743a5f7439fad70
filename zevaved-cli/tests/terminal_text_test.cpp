// Outside text in the terminal: every text command run against a home whose
// folder, skill names and descriptions, roots and journal hold control,
// escape and bidirectional characters (and a cloud service whose groups are
// named so) prints them escaped, on standard output and standard error
// alike; --json keeps them as the same JSON values, with the characters a
// terminal acts on written as \u escapes.
#include <optional>

#include "cloud_harness.h"
#include "json_text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/journal/journal.h"

namespace {

using namespace host_harness;
using json_text::parse;

// BEL, a colour change, a carriage return, a right-to-left override, DEL,
// the one-character CSI, an isolate and the line and paragraph separators;
// and how a text line shows them.
// (inside the text: a name's front matter value drops them at its end, as it
// drops other white space).
const std::string kHostile = "\a\x1b[31m\r\xe2\x80\xa8\xe2\x80\xae\x7f\xc2\x9b\xe2\x80\xa9\xe2\x81\xa6";
const std::string kShown = "\\u{7}\\u{1b}[31m\\r\\u{2028}\\u{202e}\\u{7f}\\u{9b}\\u{2029}\\u{2066}";

// The first character in the text that a terminal would act on or that
// reorders what it shows: a C0 control other than line feed and tab, DEL,
// a C1 control (or a lone byte that a terminal could take for one), the
// bidirectional controls and the line and paragraph separators (which break
// a line where a reader of the output does not expect one); none when there
// is none.
std::optional<std::string> raw_control(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto cp = zevaved_contracts::decode_utf8(text.substr(at));
    const char32_t c = cp ? cp->value : static_cast<unsigned char>(text[at]);
    const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F) ||
                         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
                         c == 0x200F || c == 0x061C || c == 0x2028 || c == 0x2029;
    if (control) return "U+" + std::to_string(static_cast<std::uint32_t>(c)) + " at byte " + std::to_string(at);
    at += cp ? cp->length : 1;
  }
  return std::nullopt;
}

class TerminalText : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    home = root / ("home " + kHostile);
    fs::create_directories(home);
    set_env("HOME", home.string());
    state = home / ".local/state/zevaved/default";
    skill = home / ".agents/skills" / ("notes" + kHostile);
    write(skill / "SKILL.md", "---\nname: evil" + kHostile + "\ndescription: safe" + kHostile + "gpj.exe\n---\nBody\n");
    write(skill / ("file" + kHostile + ".txt"), "x");
    write(root / ("drafts" + kHostile) / "Memo/SKILL.md", "---\nname: memo\ndescription: A memo.\n---\nBody\n");
  }
  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Runs a command; a host it started is stopped in TearDown.
  ::Run zevaved(const Args& args) {
    ::Run run = run_zevaved(args);
    if (auto pid = host_pid()) adopt(*pid);
    return run;
  }
  std::optional<pid_t> host_pid() {
    auto c = zevaved_host::unix::Connection::connect(endpoint());
    if (!c) return std::nullopt;
    auto welcome = zevaved_host::handshake(c->fd(), "cli");
    if (!welcome) return std::nullopt;
    return static_cast<pid_t>(*welcome->find("welcome")->find("hostPid")->as_number().as_i64());
  }
  void stop_host() {
    const auto pid = host_pid();
    if (!pid) return;
    ASSERT_EQ(run_zevaved({"rpc", "service.stop"}).status, 0);
    EXPECT_GE(wait_exit(*pid, 30s), 0);
  }

  struct Case {
    std::string what;
    Args args;
    std::string shows;  // the escaped text that the output holds
  };
  // Each command's output holds the outside text escaped, and no raw
  // control or bidirectional character anywhere.
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const ::Run run = zevaved(c.args);
      EXPECT_EQ(raw_control(run.out), std::nullopt) << run.out;
      EXPECT_EQ(raw_control(run.err), std::nullopt) << run.err;
      EXPECT_NE((run.out + run.err).find(c.shows), std::string::npos) << c.shows << "\n" << run.out << run.err;
    }
  }
  // The result a --json command printed, which carries no raw control.
  json::Value result_of(const Args& args) {
    const ::Run run = zevaved(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(raw_control(run.out), std::nullopt) << run.out;
    const json::Value printed = parse(run.out);
    const json::Value* result = printed.is_object() ? printed.find("result") : nullptr;
    return result ? *result : json::Value();
  }

  fs::path skill;
};

TEST_F(TerminalText, EveryTextCommandEscapesOutsideText) {
  // The listing as the host reports it, exactly.
  const json::Value listed = result_of({"--json", "library", "list"});
  const json::Value* found = nullptr;
  for (const auto& s : listed.find("skills")->as_array())
    if (s.find("folder")->as_string() == skill.string()) found = &s;
  ASSERT_TRUE(found) << json::write(listed);
  EXPECT_EQ(found->find("name")->as_string(), "evil" + kHostile);
  EXPECT_EQ(found->find("summary")->as_string(), "safe" + kHostile + "gpj.exe");
  const std::string id = found->find("id")->as_string();
  EXPECT_EQ(result_of({"--json", "library", "show", id}).find("skill")->find("name")->as_string(), "evil" + kHostile);
  EXPECT_EQ(result_of({"--json", "rpc", "library.list"}).find("libraryHome")->as_string(), home.string());
  const ::Run refused = zevaved({"--json", "library", "show", "none" + kHostile});
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(raw_control(refused.out), std::nullopt) << refused.out;
  EXPECT_NE(parse(refused.out).find("error")->find("message")->as_string().find("none" + kHostile),
            std::string::npos)
      << refused.out;

  const ::Run reviewed = zevaved({"rpc", "review.importFolder",
                                  json::write(parse(R"({"agents":["claude"]})").add(
                                      "path", (root / ("drafts" + kHostile) / "Memo").string()))});
  ASSERT_EQ(reviewed.status, 0) << reviewed.err;
  const std::string token = parse(reviewed.out).find("reviewToken")->as_string();
  const fs::path added = home / ("lib" + kHostile);
  fs::create_directories(added);
  const fs::path engine_state = root / ("engine" + kHostile);

  check({
      {"library list", {"library", "list"}, "evil" + kShown},
      {"library show", {"library", "show", id}, "safe" + kShown + "gpj.exe"},
      {"library show by folder", {"library", "show", "notes" + kHostile}, "file" + kShown + ".txt"},
      {"library show of no skill", {"library", "show", "none" + kHostile}, "none" + kShown},
      {"apply", {"apply", token}, "Installed into " + root.string() + "/home " + kShown + "/.agents/skills/memo\n"},
      {"roots add", {"roots", "add", added.string()}, 
       "Approved library root " + root.string() + "/home " + kShown + "/lib" + kShown + "\n"},
      {"rpc", {"rpc", "library.list"}, R"(evil\u0007\u001b[31m\r\u2028\u202e\u007f\u009b\u2029\u2066)"},
      {"status", {"status"}, "Profile default"},
      {"local library scan", {"library", "scan", skill.parent_path().string(), "--state", engine_state.string()},
       "notes" + kShown},
      {"local status", {"status", "--state", engine_state.string()}, "engine" + kShown},
      {"local install review",
       {"install", "review", (root / ("drafts" + kHostile) / "Memo").string(), "--into", added.string(),
        "--state", engine_state.string()},
       "lib" + kShown},
  });

  // An interrupted change whose title and paths hold the same characters.
  stop_host();
  {
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine) << engine.error().text();
    auto journal = zevaved_core::manage::journal::begin(*engine, "Rename " + kHostile);
    ASSERT_TRUE(journal) << journal.error().text();
    ASSERT_TRUE(zevaved_core::manage::journal::step_create_dir(*engine, *journal, added / ("made" + kHostile)));
  }
  check({
      {"profile library-home", {"profile", "library-home"}, "home " + kShown},
      {"library recovery", {"library", "recovery"}, "Rename " + kShown},
  });
  const json::Value journals = result_of({"--json", "library", "recovery"});
  EXPECT_EQ(journals.find("libraryJournals")->as_array().at(0).find("title")->as_string(), "Rename " + kHostile)
      << json::write(journals);
}

TEST_F(TerminalText, GroupTextFromTheServiceIsEscaped) {
  constexpr const char* kGroup = "5a5a5a5a-0000-4000-8000-000000000001";
  constexpr const char* kCollection = "6b6b6b6b-0000-4000-8000-000000000002";
  const Device member = device("member");
  use(member);
  offer_groups();
  sign_in("login");
  standin->put_group(kGroup, "Team" + kHostile);
  standin->put_collection(kGroup, kCollection, "Writing" + kHostile);
  standin->set_collection_description(kGroup, kCollection, "About" + kHostile);
  check({
      {"groups list", {"groups", "list"}, "Team" + kShown + " (member)\n  Writing" + kShown + ": not received\n"},
      {"groups collections", {"groups", "collections", kGroup}, "Writing" + kShown + " (" + kCollection + ")\n  About" + kShown + "\n"},
      {"groups review of no collection", {"groups", "review", kGroup, "none" + kHostile}, "none" + kShown},
  });
  const json::Value listed = result_of({"--json", "groups", "list"});
  EXPECT_EQ(listed.find("groups")->as_array().at(0).find("group")->find("name")->as_string(), "Team" + kHostile)
      << json::write(listed);
}

}  // namespace
