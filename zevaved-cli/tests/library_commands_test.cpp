// `zevaved roots ...` and `zevaved library ...` on a real state directory and
// a real library folder, through the built program.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "demo_skill.h"
#include "test_support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"

namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

class LibraryCommands : public ::testing::Test {
 protected:
  LibraryCommands() {
    std::string pattern = (fs::temp_directory_path() / "zv-library-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    state = (dir / "state").string();
    lib = dir / "lib";
    fs::create_directory(lib);
  }
  ~LibraryCommands() override { fs::remove_all(dir); }

  ::Run zv(Args args) {
    args.push_back("--state");
    args.push_back(state);
    return run_zevaved(args);
  }

  static void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The "result" member of a successful JSON envelope.
  static json::Value result_of(const ::Run& run) {
    auto parsed = json::parse(run.out);
    EXPECT_TRUE(parsed) << run.out;
    if (!parsed || !parsed->find("result")) return {};
    return *parsed->find("result");
  }

  fs::path dir, lib;
  std::string state;
};

TEST_F(LibraryCommands, ScanAdoptRenameExportAndRootRebinding) {
  put(lib / "demo" / "SKILL.md", kDemoSkill);
  const auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", kDemoSkill, false}});
  ASSERT_TRUE(bundle);
  const std::string hash = bundle->hash();

  EXPECT_EQ(zv({"roots", "list"}).out, "No roots recorded.\n");
  auto scan = zv({"library", "scan", lib.string()});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out, "- unadopted    demo " + hash + "\n");

  auto adopt = zv({"library", "adopt", lib.string(), "demo", "--json"});
  ASSERT_EQ(adopt.status, 0) << adopt.out;
  const json::Value adopted = result_of(adopt);
  ASSERT_TRUE(adopted.find("localId") && adopted.find("localId")->is_string());
  const std::string id = adopted.find("localId")->as_string();
  EXPECT_EQ(adopt.out, R"({"ok":true,"result":{"bundleHash":")" + hash +
                           R"(","detail":null,"files":[{"executable":false,"path":"SKILL.md","source":"disk"}],)"
                           R"("localId":")" + id + R"(","name":"demo","recordedHash":")" + hash +
                           R"(","renamedFrom":null,"state":"present"},"schema":"zevaved.cli.preview.v0"})"
                           "\n");

  fs::rename(lib / "demo", lib / "demo2");
  EXPECT_EQ(zv({"library", "scan", lib.string()}).out, id + " renamed from demo demo2 " + hash + "\n");
  auto scanned_json = result_of(zv({"library", "scan", lib.string(), "--json"}));
  ASSERT_TRUE(scanned_json.find("skills"));
  EXPECT_EQ(scanned_json.find("skills")->as_array().at(0).find("state")->as_string(), "present");

  const fs::path out = dir / "export";
  auto exported = zv({"library", "export", lib.string(), "demo2", "--to", out.string()});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "Exported " + hash + " (1 files) to " + out.string() + "\n");
  EXPECT_EQ(bytes_of(out / "manifest.json"), bundle->manifest().canonical_bytes());
  EXPECT_EQ(bytes_of(out / "files" / "0"), kDemoSkill);

  auto listed = zv({"roots", "list"});
  const std::string root_line = listed.out.substr(0, 36);
  EXPECT_EQ(listed.out, root_line + " ok        " + lib.string() + "\n");
  EXPECT_EQ(zv({"roots", "list", "--json"}).out,
            R"({"ok":true,"result":{"roots":[{"path":")" + lib.string() + R"(","rootId":")" + root_line +
                R"(","status":"ok"}]},"schema":"zevaved.cli.preview.v0"})"
                "\n");

  // The root folder replaced by a copy of itself.
  fs::copy(lib, dir / "copy", fs::copy_options::recursive);
  fs::remove_all(lib);
  fs::rename(dir / "copy", lib);
  EXPECT_EQ(zv({"roots", "list"}).out, root_line + " replaced  " + lib.string() + "\n");
  auto refused = zv({"roots", "rebind", root_line, "--path", lib.string()});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err, "zevaved: review is stale: " + lib.string() +
                             " is a different folder from the one recorded for root " + root_line +
                             " (for example a restored copy). Check it, then add --accept-replacement\n");
  auto rebound = zv({"roots", "rebind", root_line, "--path", lib.string(), "--accept-replacement"});
  EXPECT_EQ(rebound.status, 0) << rebound.err;
  EXPECT_EQ(rebound.out, "root " + root_line + " now bound to the folder at " + lib.string() +
                             "\ndemo2: kept (content matches its record)\n");
  EXPECT_EQ(zv({"roots", "list"}).out, root_line + " ok        " + lib.string() + "\n");
}

TEST_F(LibraryCommands, SetExecutableAndSkillRebind) {
  put(lib / "s" / "SKILL.md", kDemoSkill);
  put(lib / "s" / "run.sh", "echo\n");
  ASSERT_EQ(zv({"library", "adopt", lib.string(), "s"}).status, 0);
  const auto before = zevaved_contracts::Bundle::from_files({{"SKILL.md", kDemoSkill, false}, {"run.sh", "echo\n", false}});
  const auto after = zevaved_contracts::Bundle::from_files({{"SKILL.md", kDemoSkill, false}, {"run.sh", "echo\n", true}});

  auto on = zv({"library", "set-executable", lib.string(), "s", "run.sh", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "run.sh executable on\nbundle hash " + before->hash() + " -> " + after->hash() + "\n");
  auto off = result_of(zv({"library", "set-executable", lib.string(), "s", "run.sh", "off", "--json"}));
  EXPECT_EQ(json::write(off), R"({"bundleHashAfter":")" + before->hash() + R"(","bundleHashBefore":")" +
                                  after->hash() + R"(","executable":false,"path":"run.sh"})");

  ASSERT_EQ(zv({"library", "set-executable", lib.string(), "s", "run.sh", "on"}).status, 0);
  const std::string id = result_of(zv({"library", "scan", lib.string(), "--json"}))
                             .find("skills")->as_array().at(0).find("localId")->as_string();
  auto rebound = zv({"library", "rebind", id});
  EXPECT_EQ(rebound.status, 0) << rebound.err;
  EXPECT_EQ(rebound.out, "Rebound " + id + " present      s " + after->hash() + "\n    run.sh (executable, disk)\n");
}

TEST_F(LibraryCommands, OptionTestsComeBeforeTheEngine) {
  struct Case {
    Args args;
    int status;
    std::string err;
  };
  const std::string no_state = "zevaved: invalid input: --state <dir> is required in this preview (no default profile)\n";
  const Case cases[] = {
      {{"library", "export", "a", "b"}, 2, "zevaved: invalid input: --to <dir> is required\n"},
      {{"roots", "rebind", "r"}, 2, "zevaved: invalid input: --path <dir> is required\n"},
      {{"library", "set-executable", "a", "b", "c", "ON"}, 2, "zevaved: invalid input: expected on or off, not ON\n"},
      {{"library", "scan", "a"}, 2, no_state},
      {{"roots", "list"}, 2, no_state},
      {{"library", "scan"}, 2,
       "zevaved: invalid input: there is no command \"zevaved library scan\". Run `zevaved help` to see what zevaved "
       "can do.\n"},
  };
  for (const auto& c : cases) {
    auto run = run_zevaved(c.args);
    EXPECT_EQ(run.status, c.status) << show(c.args);
    EXPECT_EQ(run.err, c.err) << show(c.args);
    EXPECT_EQ(run.out, "") << show(c.args);
  }
  EXPECT_FALSE(fs::exists(state));
}

TEST_F(LibraryCommands, EmptyAndUnportableReports) {
  auto empty = zv({"library", "scan", lib.string(), "--json"});
  EXPECT_EQ(json::write(result_of(empty)), R"({"skills":[]})");
  EXPECT_EQ(zv({"library", "scan", lib.string()}).out, "No skill folders.\n");

  put(lib / "s" / "SKILL.md", kDemoSkill);
  fs::create_symlink("SKILL.md", lib / "s" / "link");
  auto scan = zv({"library", "scan", lib.string()});
  EXPECT_EQ(scan.out.rfind("- unadopted    s (not portable)\n    not portable: unsafe filesystem state: ", 0), 0u)
      << scan.out;
}

}  // namespace

namespace {

// True when the text holds no byte below 0x20 other than a line end or a tab:
// nothing in it can move the cursor, clear the screen or retitle the window.
bool terminal_safe(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\n' && b != '\t';
  });
}

}  // namespace

TEST_F(LibraryCommands, OutsideNamesReachTheTerminalEscaped) {
  const std::string evil = "evil\x1b]0;owned\x07\x1b[2J";
  const fs::path root = dir / "root\x1b[31m";
  put(root / evil / "SKILL.md", kDemoSkill);
  put(root / evil / "run.sh", "#!/bin/sh\n");
  fs::permissions(root / evil / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  const fs::path into = dir / "into\x1b[2J";
  fs::create_directory(into);

  const std::vector<Args> commands = {
      {"library", "scan", root.string()},
      {"library", "adopt", root.string(), evil},
      {"library", "scan", root.string()},
      {"roots", "list"},
      {"library", "export", root.string(), evil, "--to", (dir / "out\x1b[2J").string()},
      {"library", "set-executable", root.string(), evil, "run\x1b[2J.sh", "on"},
      {"install", "review", (root / evil).string(), "--into", into.string(), "--name", "plain"},
      {"status"},
      {"library", "adopt", root.string(), "gone\x1b[2J"},
      {"roots", "rebind", "no-such-root\x1b[2J", "--path", into.string()},
  };
  for (const auto& args : commands) {
    auto run = zv(args);
    EXPECT_TRUE(terminal_safe(run.out)) << show(args) << run.out;
    EXPECT_TRUE(terminal_safe(run.err)) << show(args) << run.err;
  }
  for (const auto& args : std::vector<Args>{{"validate", (root / evil).string()}, {"doctor", root.string()}}) {
    auto run = run_zevaved(args);
    EXPECT_TRUE(terminal_safe(run.out + run.err)) << show(args) << run.out << run.err;
  }

  // Escaped the way error texts show them; JSON keeps the name as it is.
  auto scan = zv({"library", "scan", root.string()});
  EXPECT_NE(scan.out.find(" evil\\u{1b}]0;owned\\u{7}\\u{1b}[2J "), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("    run.sh (executable, disk)\n"), std::string::npos) << scan.out;
  auto review = zv({"install", "review", (root / evil).string(), "--into", into.string(), "--name", "other"});
  EXPECT_NE(review.out.find("\n  install " + dir.string() + "/into\\u{1b}[2J/other\n"), std::string::npos)
      << review.out;
  auto listed = result_of(zv({"library", "scan", root.string(), "--json"}));
  ASSERT_TRUE(listed.find("skills"));
  EXPECT_EQ(listed.find("skills")->as_array().at(0).find("name")->as_string(), evil);
}

TEST_F(LibraryCommands, FolderNamesAndExportTargetsAreRefusedForWhatTheyAre) {
  put(lib / "demo" / "SKILL.md", kDemoSkill);
  ASSERT_EQ(zv({"library", "scan", lib.string()}).status, 0);
  struct Case {
    Args args;
    std::string err;  // after "zevaved: invalid input: "
  };
  const std::string plain = "the folder name must be a plain name (one folder directly in the root), not ";
  const fs::path missing_parent = dir / "missing" / "parent" / "x";
  const std::vector<Case> cases = {
      {{"library", "adopt", lib.string(), "../x"}, plain + "\"../x\""},
      {{"library", "adopt", lib.string(), "demo/../demo"}, plain + "\"demo/../demo\""},
      {{"library", "adopt", lib.string(), ".."}, plain + "\"..\""},
      {{"library", "export", lib.string(), "", "--to", (dir / "out").string()}, plain + "\"\""},
      {{"library", "export", lib.string(), "demo", "--to", missing_parent.string()},
       missing_parent.string() + ": its parent folder does not exist"},
  };
  for (const auto& c : cases) {
    auto run = zv(c.args);
    EXPECT_EQ(run.status, 2) << show(c.args);
    EXPECT_EQ(run.err, "zevaved: invalid input: " + c.err + "\n") << show(c.args);
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A state database that lost its records, that is no database at all or
// whose pages are damaged, is refused with one category that names the file
// and the ways out (no reinstall mends it), and left as it is: a library
// whose only records are roots and adopted skills is not started afresh.
TEST_F(LibraryCommands, ADamagedStateDatabaseIsRefusedAndLeftAsItIs) {
  // The first page's records overwritten, the file header kept: SQLite reads
  // it as a database whose image is malformed.
  const auto damage_first_page = [](std::string bytes) {
    for (std::size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    return bytes;
  };
  const auto replace_with = [](std::string bytes) { return [bytes](const std::string&) { return bytes; }; };
  const std::string advice =
      "restore the file from a backup, or move the folder aside to start an empty library (nothing was changed)";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;  // the database's bytes made from the sound ones
    int status;
    std::string error;  // after "zevaved: " and before the line end; {file} is the database
  };
  const Case cases[] = {
      {"emptied", replace_with(""), 4,
       "recovery required: the state database {file} holds no records, but its folder was in use before, and the "
       "library's roots, skills, snapshots and journals are recorded only there; " + advice},
      {"not a database", replace_with(std::string(4096, 'x')), 4,
       "recovery required: the state database {file} is damaged (file is not a database); " + advice},
      {"malformed", damage_first_page, 4,
       "recovery required: the state database {file} is damaged (database disk image is malformed); " + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    put(lib / "demo" / "SKILL.md", kDemoSkill);
    ASSERT_EQ(zv({"library", "adopt", lib.string(), "demo"}).status, 0);
    ASSERT_NE(zv({"roots", "list"}).out, "No roots recorded.\n");
    const fs::path file = fs::canonical(state) / "state.sqlite3";
    const std::string damaged = c.damage(bytes_of(file));
    put(file, damaged);
    std::string expected = "zevaved: " + c.error + "\n";
    expected.replace(expected.find("{file}"), 6, file.string());

    for (const Args& command : {Args{"roots", "list"}, Args{"status"}, Args{"library", "scan", lib.string()}}) {
      auto refused = zv(command);
      EXPECT_EQ(refused.status, c.status) << show(command);
      EXPECT_EQ(refused.out, "") << show(command);
      EXPECT_EQ(refused.err, expected) << show(command);
    }
    EXPECT_EQ(bytes_of(file), damaged);
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  }
}
