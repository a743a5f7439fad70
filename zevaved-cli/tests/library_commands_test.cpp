// `zevaved roots ...` and `zevaved library ...` on a real state directory and
// a real library folder, through the built program.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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

const std::string kSkill = "---\nname: demo\ndescription: A demo.\n---\nHello.\n";

TEST_F(LibraryCommands, ScanAdoptRenameExportAndRootRebinding) {
  put(lib / "demo" / "SKILL.md", kSkill);
  const auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", kSkill, false}});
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
  EXPECT_EQ(bytes_of(out / "files" / "0"), kSkill);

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
  put(lib / "s" / "SKILL.md", kSkill);
  put(lib / "s" / "run.sh", "echo\n");
  ASSERT_EQ(zv({"library", "adopt", lib.string(), "s"}).status, 0);
  const auto before = zevaved_contracts::Bundle::from_files({{"SKILL.md", kSkill, false}, {"run.sh", "echo\n", false}});
  const auto after = zevaved_contracts::Bundle::from_files({{"SKILL.md", kSkill, false}, {"run.sh", "echo\n", true}});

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

  put(lib / "s" / "SKILL.md", kSkill);
  fs::create_symlink("SKILL.md", lib / "s" / "link");
  auto scan = zv({"library", "scan", lib.string()});
  EXPECT_EQ(scan.out.rfind("- unadopted    s (not portable)\n    not portable: unsafe filesystem state: ", 0), 0u)
      << scan.out;
}

}  // namespace
