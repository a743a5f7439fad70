// `zevaved install review|apply` and `zevaved recover` end to end: the real
// program on real folders, killed in the middle of an apply where a test
// needs an interruption.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& p, const std::string& bytes, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
}

// The word after `prefix` at the start of `text`, up to the line's end.
std::string after(const std::string& text, const std::string& prefix) {
  if (!text.starts_with(prefix)) return {};
  return text.substr(prefix.size(), text.find('\n') - prefix.size());
}

class InstallCommands : public ::testing::Test {
 protected:
  InstallCommands() {
    state = (scratch.path / "state").string();
    lib = scratch.path / "lib";
    fs::create_directory(lib);
    src = scratch.path / "src" / "demo";
    put_file(src / "SKILL.md", "---\nname: demo\n---\nBody.\n");
    put_file(src / "scripts" / "run.sh", "#!/bin/sh\n", true);
    put_file(src / ".DS_Store", "finder\n");
  }

  ::Run zv(Args args) {
    args.push_back("--state");
    args.push_back(state);
    return run_zevaved(args);
  }
  ::Run review() { return zv({"install", "review", src.string(), "--into", lib.string()}); }
  // An apply killed at a crash point of test builds.
  ::Run apply_killed_at(const std::string& point, const std::string& review_id) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", point.c_str(), 1);
    auto run = zv({"install", "apply", review_id});
    ::unsetenv("ZEVAVED_TEST_CRASH_AT");
    return run;
  }
  std::string txn_folder() {
    for (const auto& e : fs::directory_iterator(lib))
      if (e.path().filename().string().starts_with(".zevaved-txn-")) return e.path().filename().string();
    return {};
  }

  Scratch scratch;
  std::string state;
  fs::path lib, src;
};

TEST_F(InstallCommands, ReviewThenApplyOnceOnly) {
  auto reviewed = review();
  ASSERT_EQ(reviewed.status, 0) << reviewed.err;
  const std::string id = after(reviewed.out, "Review ");
  ASSERT_EQ(id.size(), 36u) << reviewed.out;
  const std::string hash = reviewed.out.substr(reviewed.out.find("  bundle ") + 9, 64);
  EXPECT_EQ(reviewed.out, "Review " + id + "\n  install " + (lib / "demo").string() + "\n  bundle " + hash +
                              " (2 files, 35 bytes)\n    SKILL.md\n    scripts/run.sh (executable)\n"
                              "  not installed: .DS_Store\n"
                              "Apply with: zevaved install apply " + id + " --state <dir>\n");
  EXPECT_TRUE(fs::is_empty(lib)) << "a review changes nothing at the destination";

  auto applied = zv({"install", "apply", id});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "Installed " + hash + " into " + (lib / "demo").string() + "\n");
  EXPECT_TRUE(fs::exists(lib / "demo" / "scripts" / "run.sh"));
  EXPECT_FALSE(fs::exists(lib / "demo" / ".DS_Store"));

  auto again = zv({"install", "apply", id});
  EXPECT_EQ(again.status, 3);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "zevaved: review is stale: review " + id + " is applied\n");
}

TEST_F(InstallCommands, ReplacementInJson) {
  ASSERT_EQ(zv({"install", "apply", after(review().out, "Review ")}).status, 0);
  put_file(src / "SKILL.md", "---\nname: demo\n---\nNew body.\n");
  auto reviewed = zv({"install", "review", src.string(), "--into", lib.string(), "--json"});
  ASSERT_EQ(reviewed.status, 0) << reviewed.err;
  EXPECT_NE(reviewed.out.find(R"("action":"replace")"), std::string::npos) << reviewed.out;
  EXPECT_NE(reviewed.out.find(R"("prior":{"bytes":35,"digest":")"), std::string::npos) << reviewed.out;
  EXPECT_NE(reviewed.out.find(R"("ignored":[".DS_Store"])"), std::string::npos) << reviewed.out;
  EXPECT_NE(reviewed.out.find(R"({"executable":true,"path":"scripts/run.sh","sha256":")"), std::string::npos)
      << reviewed.out;
  const auto at = reviewed.out.find(R"("reviewId":")");
  ASSERT_NE(at, std::string::npos);
  const std::string id = reviewed.out.substr(at + 12, 36);

  auto applied = zv({"install", "apply", id, "--json"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  const auto op_at = applied.out.find(R"("operationId":")");
  ASSERT_NE(op_at, std::string::npos) << applied.out;
  const std::string op = applied.out.substr(op_at + 15, 36);
  const std::string kept = (fs::path(state) / "recovery" / op).string();
  EXPECT_NE(applied.out.find(R"("retained":")" + kept + "\""), std::string::npos) << applied.out;
  EXPECT_TRUE(fs::exists(fs::path(kept) / "SKILL.md"));
}

TEST_F(InstallCommands, IntoIsRequiredBeforeAnythingElse) {
  auto run = run_zevaved({"install", "review", src.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zevaved: invalid input: --into <dir> is required\n");
}

TEST_F(InstallCommands, KilledApplyIsSettledByRecover) {
  ASSERT_EQ(zv({"install", "apply", after(review().out, "Review ")}).status, 0);
  put_file(src / "SKILL.md", "---\nname: demo\n---\nNew body.\n");
  const std::string id = after(review().out, "Review ");
  auto killed = apply_killed_at("swap-exchanged", id);
  EXPECT_EQ(killed.status, -1) << "the apply must die at its crash point";
  const std::string op = txn_folder().substr(13);
  ASSERT_EQ(op.size(), 36u);

  auto recovered = zv({"recover"});
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_EQ(recovered.out,
            op + ": swapping -> complete (completed forward: bundle installed, prior version retained)\n");
  EXPECT_TRUE(fs::exists(fs::path(state) / "recovery" / op / "SKILL.md"));
  EXPECT_EQ(txn_folder(), "");

  auto again = zv({"recover"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Nothing to recover.\n");
  auto as_json = zv({"recover", "--json"});
  EXPECT_EQ(as_json.out,
            R"({"ok":true,"result":{"recovered":[],"recoveryRequired":[]},"schema":"zevaved.cli.preview.v0"})"
            "\n");
}

TEST_F(InstallCommands, RecoverThatNeedsAPersonFails) {
  ASSERT_EQ(zv({"install", "apply", after(review().out, "Review ")}).status, 0);
  put_file(src / "SKILL.md", "---\nname: demo\n---\nNew body.\n");
  auto killed = apply_killed_at("swap-exchanged", after(review().out, "Review "));
  EXPECT_EQ(killed.status, -1);
  const std::string txn = txn_folder();
  const std::string op = txn.substr(13);
  // The prior version that the exchange put aside disappears.
  fs::remove_all(lib / txn / "new");

  auto recovered = zv({"recover"});
  EXPECT_EQ(recovered.status, 4);
  EXPECT_EQ(recovered.out, "");
  const std::string detail = "bundle installed but the prior version was not found; nothing removed";
  EXPECT_EQ(recovered.err, op + ": swapping -> recovery_required (" + detail + ")\nneeds attention " + op + ": " +
                               detail + "\nzevaved: recovery required: 1 operation(s) need a person to resolve\n");
  auto again = zv({"recover"});
  EXPECT_EQ(again.status, 4);
  EXPECT_EQ(again.err, "needs attention " + op + ": " + detail +
                           "\nzevaved: recovery required: 1 operation(s) need a person to resolve\n");
}

}  // namespace
