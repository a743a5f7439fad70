// No operation of a Root reaches outside its folder through a link: every
// operation is run through links planted inside the root that point outside,
// and the outside folder must come through unread and unchanged.
#include "fixture.h"

using namespace zvtest;
using zevaved_platform::RenameMode;
using zevaved_platform::Root;
namespace fault = zevaved_platform::fault;

TEST(RootEscape, NoOperationLeavesTheRootThroughALink) {
  TempDir t, outside;
  write(outside / "secret.txt", "secret");
  write(outside / "dir/SKILL.md", "outside skill");
  fs::create_directory(outside / "empty");
  fs::create_directory(t / "root");
  fs::create_directory_symlink(outside.path(), t / "root/out");         // a link to a folder outside
  fs::create_symlink(outside / "secret.txt", t / "root/secret-link");   // a link to a file outside
  fs::create_directory_symlink("../../" + outside.path().filename().string(), t / "root/rel");  // relative
  write(t / "root/local", "mine");
  Root root = open_root(t / "root");
  const auto before = snapshot(outside.path());
  auto* r = &root;

  struct Case {
    std::string what;
    std::function<zevaved_platform::Result<void>()> run;
  };
  auto v = [](auto result) -> zevaved_platform::Result<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"kind", [&] { return v(r->kind("out/secret.txt")); }},
      {"list", [&] { return v(r->list("out")); }},
      {"list rel", [&] { return v(r->list("rel/dir")); }},
      {"child_identity", [&] { return v(r->child_identity("out/dir")); }},
      {"existing_spelling", [&] { return v(r->existing_spelling("out/dir")); }},
      {"create_dir", [&] { return r->create_dir("out/new"); }},
      {"remove_dir", [&] { return r->remove_dir("out/empty"); }},
      {"write_file through", [&] { return r->write_file("out/new.txt", "x", false); }},
      {"write_file onto link", [&] { return r->write_file("secret-link", "x", false); }},
      {"replace_file into", [&] { return r->replace_file("local", "out/secret.txt"); }},
      {"replace_file onto link", [&] { return r->replace_file("local", "secret-link"); }},
      {"replace_file from", [&] { return r->replace_file("out/secret.txt", "stolen"); }},
      {"rename out", [&] { return r->rename("local", "out/local", RenameMode::NoReplace); }},
      {"rename in", [&] { return r->rename("out/secret.txt", "stolen", RenameMode::NoReplace); }},
      {"exchange", [&] { return r->rename("local", "rel/secret.txt", RenameMode::Exchange); }},
      {"move_to", [&] { return r->move_to("out/secret.txt", *r, "stolen"); }},
      {"remove_file", [&] { return r->remove_file("out/secret.txt"); }},
      {"remove_tree", [&] { return r->remove_tree("out/dir"); }},
      {"remove_tree rel", [&] { return r->remove_tree("rel/dir"); }},
      {"set_executable through", [&] { return r->set_executable("out/secret.txt", true); }},
      {"set_executable on link", [&] { return r->set_executable("secret-link", true); }},
      {"sync_dir", [&] { return r->sync_dir("out"); }},
      {"read_file through", [&] { return v(r->read_file("out/secret.txt", 100)); }},
      {"read_file link", [&] { return v(r->read_file("secret-link", 100)); }},
      {"walk", [&] { return v(r->walk("out")); }},
      {"walk root", [&] { return v(r->walk("")); }},
      {"scan", [&] { return v(r->scan("out")); }},
      {"scan root", [&] { return v(r->scan_all("")); }},
      {"bundle", [&] { return v(r->read_bundle_reporting("out")); }},
      {"fingerprint", [&] { return v(r->fingerprint("out")); }},
      {"fingerprint root", [&] { return v(r->fingerprint("")); }},
  };
  for (const auto& c : cases) {
    auto result = c.run();
    ASSERT_FALSE(result) << c.what << " succeeded";
    // Onto a link, creating refuses as for any existing entry; everywhere
    // else the link itself is the refusal.
    const std::string expected = c.what == "write_file onto link" ? "create secret-link: File exists"
                                                                   : "unsafe filesystem state: ";
    EXPECT_TRUE(result.error().text().starts_with(expected)) << c.what << ": " << result.error().text();
    EXPECT_EQ(snapshot(outside.path()), before) << c.what;
    EXPECT_FALSE(fs::exists(t / "root/stolen")) << c.what;
  }

  // Removing the links themselves touches only the links.
  EXPECT_EQ(outcome(root.remove_tree("out")), "ok");
  EXPECT_EQ(outcome(root.remove_file("secret-link")), "ok");
  EXPECT_EQ(outcome(root.remove_tree("rel")), "ok");
  EXPECT_EQ(snapshot(outside.path()), before);
}
