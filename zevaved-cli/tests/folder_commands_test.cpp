// `validate <bundle-dir>` and `doctor <path>` through the real program.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

#include "demo_skill.h"
#include "test_support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_testsupport/build_paths.h"

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

class Folder {
 public:
  Folder() {
    std::string tmpl = "/tmp/zv-cli-XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path_); }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The "result" member of a successful JSON envelope.
json::Value result_of(const Run& run) {
  auto parsed = json::parse(run.out);
  EXPECT_TRUE(parsed) << run.out;
  if (!parsed || !parsed->find("result")) return {};
  return *parsed->find("result");
}

}  // namespace

TEST(Validate, GoodFolderPrintsItsHashAndWhatWasLeftOut) {
  Folder f;
  put(f / "SKILL.md", kDemoSkill);
  put(f / "scripts/run.sh", "#!/bin/sh\n");
  fs::permissions(f / "scripts/run.sh", fs::perms(0755));
  auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", kDemoSkill, false}, {"scripts/run.sh", "#!/bin/sh\n", true}});
  ASSERT_TRUE(bundle);
  const std::string bytes = std::to_string(kDemoSkill.size() + 10);

  auto run = run_zevaved({"validate", f.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "valid zevaved.bundle.v1: 2 files, " + bytes + " bytes\nbundle hash " + bundle->hash() + "\n");

  put(f / ".git/HEAD", "ref");
  put(f / "._SKILL.md", "x");
  run = run_zevaved({"validate", f.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("not part of the bundle: ._SKILL.md, .git\n")) << run.out;

  auto result = result_of(run_zevaved({"validate", f.path(), "--json"}));
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result.find("bundleHash")->as_string(), bundle->hash());
  EXPECT_EQ(result.find("bytes")->as_number().text, bytes);
  EXPECT_EQ(result.find("files")->as_number().text, "2");
  EXPECT_EQ(result.find("canonical")->as_string(), bundle->manifest().canonical_bytes());
  EXPECT_EQ(json::write(*result.find("ignored")), R"(["._SKILL.md",".git"])");

  run = run_zevaved({"validate", std::string(ZEVAVED_TEST_SOURCE_DIR) + "/../samples/hello-skill"});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Validate, RefusedFoldersGiveTheirTextAndExitStatus) {
  struct Case {
    const char* what;
    std::function<void(const Folder&)> make;
    int status;
    std::string err;  // after "zevaved: "
  };
  const std::vector<Case> cases = {
      {"credential file", [](const Folder& f) { put(f / ".env", "KEY=1"); }, 2,
       "invalid input: unsupported path \".env\" (Syntax)"},
      {"link", [](const Folder& f) { fs::create_symlink("/etc/hostname", f / "notes.md"); }, 2,
       "invalid input: unsafe filesystem state: notes.md is a link, reparse point or special file"},
      {"file over 4 MiB", [](const Folder& f) { put(f / "big.bin", std::string(4 * 1024 * 1024 + 1, 'x')); }, 6,
       "unsupported: big.bin exceeds its size limit"},
      // The folder's own listing comes before its subfolders'.
      {"a link in a subfolder and a FIFO beside it",
       [](const Folder& f) {
         fs::create_directory(f / "a");
         fs::create_symlink("/etc/hostname", f / "a/l");
         ASSERT_EQ(::mkfifo((f / "b").c_str(), 0600), 0);
       },
       2, "invalid input: unsafe filesystem state: b is a link, reparse point or special file"},
      {"no SKILL.md", [](const Folder& f) { fs::rename(f / "SKILL.md", f / "readme.md"); }, 2,
       "invalid input: a bundle must contain a root SKILL.md"},
      // The refusal names the file, its bytes that are no UTF-8 replaced.
      {"name not UTF-8", [](const Folder& f) { put(f / "docs/caf\xE9.md", "x"); }, 2,
       "invalid input: unsafe filesystem state: non-UTF-8 name in \"docs/\": \"caf\xEF\xBF\xBD.md\""},
  };
  for (const auto& c : cases) {
    Folder f;
    put(f / "SKILL.md", kDemoSkill);
    c.make(f);
    auto run = run_zevaved({"validate", f.path()});
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.err, "zevaved: " + c.err + "\n") << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
  // A folder the system cannot open is the user's input, not an internal fault.
  Folder f;
  auto run = run_zevaved({"validate", (f / "missing").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zevaved: invalid input: resolve " + (f / "missing").string() +
                         ": No such file or directory (os error 2)\n");
}

TEST(DoctorPath, ReportsTheVolumeVerdictEvenWhenRefused) {
  Folder f;
  fs::permissions(f.path(), fs::perms(0750));
  auto run = run_zevaved({"doctor", f.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("filesystem: ")) << run.out;
  EXPECT_NE(run.out.find(" (local=true)\nlibrary root: supported\naccess: 750\nexecutable bit on disk: true\n"),
            std::string::npos)
      << run.out;

  run = run_zevaved({"doctor", "/proc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("filesystem: proc (local=true)\nlibrary root: not supported: proc volumes are not supported ("),
            std::string::npos)
      << run.out;

  auto result = result_of(run_zevaved({"--json", "doctor", "/proc"}));
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result.find("filesystem")->as_string(), "proc (local=true)");
  EXPECT_TRUE(result.find("libraryRoot")->as_string().starts_with("not supported: proc volumes"));
  EXPECT_TRUE(result.find("executableBitOnDisk")->as_bool());
  EXPECT_EQ(result.find("access")->as_string(), "555");

  // A missing path is refused as validate refuses it: bad input, not a fault.
  run = run_zevaved({"doctor", (f / "missing").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zevaved: invalid input: statfs " + (f / "missing").string() +
                         ": No such file or directory (os error 2)\n");

  // Through a link, the access is the target's, as the file system is.
  fs::create_directory(f / "target");
  fs::permissions(f / "target", fs::perms(0700), fs::perm_options::replace);
  fs::create_directory_symlink(f / "target", f / "link");
  run = run_zevaved({"doctor", (f / "link").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\naccess: 700 (the path is a link; this is its target's)\n"), std::string::npos) << run.out;
}

// The same fault in a skill folder is refused with one kind, written once,
// and one exit status, whichever command reads the folder.
TEST(OneFault, OneRefusalFromValidateReviewAndExport) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    int status;
    std::string kind;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"link", [](const fs::path& d) { fs::create_symlink("/etc/hostname", d / "notes.md"); }, 2, "invalid input",
       "unsafe filesystem state: notes.md is a link, reparse point or special file"},
      {"file over its limit",
       [](const fs::path& d) {
         // Sparse: the size is what is refused, nothing is written.
         put(d / "blob.bin", "");
         fs::resize_file(d / "blob.bin", 200ull * 1024 * 1024);
       },
       6, "unsupported", "blob.bin exceeds its size limit"},
      {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0); }, 2, "invalid input",
       "pipe is a link, reparse point or special file"},
  };
  for (const auto& c : cases) {
    Folder f;
    const fs::path skill = f / "lib/demo";
    put(skill / "SKILL.md", kDemoSkill);
    const std::string state = (f / "state").string();
    fs::create_directory(f / "into");
    ASSERT_EQ(run_zevaved({"library", "scan", (f / "lib").string(), "--state", state}).status, 0);
    c.make(skill);
    const std::vector<Args> commands = {
        {"validate", skill.string()},
        {"install", "review", skill.string(), "--into", (f / "into").string(), "--state", state},
        {"library", "export", (f / "lib").string(), "demo", "--to", (f / "out").string(), "--state", state},
    };
    for (const auto& args : commands) {
      auto run = run_zevaved(args);
      EXPECT_EQ(run.status, c.status) << c.what << show(args) << run.err;
      EXPECT_TRUE(run.err.starts_with("zevaved: " + c.kind + ": ")) << c.what << show(args) << run.err;
      EXPECT_TRUE(run.err.ends_with(c.fault + "\n")) << c.what << show(args) << run.err;
      const std::string kind_word = c.kind + ": ";
      EXPECT_EQ(run.err.find(kind_word, kind_word.size()), std::string::npos) << c.what << show(args) << run.err;
    }
  }
}
