// Every scan of a skill's folder sees the skill's files alone: the temporary
// that a save killed half way leaves beside SKILL.md changes no listing or
// fingerprint, goes into no bundle and is not copied, while a file of the
// user's whose name only looks like one counts as the file it is.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kill_points.h"
#include "library_fixture.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_contracts::sha256_hex;

std::string doc(const std::string& description) {
  return "---\nname: s\ndescription: " + description + "\n---\nBody\n";
}

// A result as text: what the scan gave, or why it refused.
template <class T, class E, class F>
std::string shown(const std::expected<T, E>& result, F show) {
  return result ? show(*result) : "refused: " + result.error().text();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += part + "\n";
  return out;
}

// Every entry below the folder, hidden ones included, as relative paths.
std::string entries_below(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(entry.path(), folder).string());
  std::sort(out.begin(), out.end());
  return joined(out);
}

class SkillScans : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    write_file(skill / "SKILL.md", doc("first"));
    write_file(skill / "docs" / "notes.md", "notes\n");
    id = adopt(lib, "s");
  }

  static std::string bundle_view(const zevaved_platform::BundleReport& report) {
    return report.bundle.manifest().canonical_bytes() + "\nignored:\n" + joined(report.ignored);
  }

  const fs::path skill = lib / "s";
  const fs::path home = dir / "home";
  std::string id;
  int copies = 0;
};

TEST_F(SkillScans, AKilledSavesTemporaryIsInNoScanOfTheSkill) {
  struct Scan {
    const char* name;
    std::function<std::string()> view;
  };
  const Scan scans[] = {
      // What the journal compares to tell that a tree changed since.
      {"change listing",
       [&] { return shown(manage::journal::tree_listing(skill), [](const std::string& listing) { return listing; }); }},
      {"tree fingerprint",
       [&] {
         auto root = zevaved_platform::Root::open(lib);
         return shown(root->fingerprint("s"), [](const auto& fp) {
           return fp->digest + " " + std::to_string(fp->files) + " " + std::to_string(fp->bytes) + " " +
                  joined(fp->ignored);
         });
       }},
      {"tree walk",
       [&] {
         auto root = zevaved_platform::Root::open(lib);
         return shown(root->walk("s"), [](const auto& entries) {
           std::vector<std::string> paths;
           for (const auto& e : entries) paths.push_back(e.path);
           return joined(paths);
         });
       }},
      // The bundle sync uploads, a share sends and an export writes.
      {"skill's bundle", [&] { return shown(eng().current_bundle_reporting(lib, "s"), bundle_view); }},
      // The bundle of a folder, as a personal copy or a review reads it.
      {"folder's bundle", [&] { return shown(zevaved_platform::read_bundle_dir_reporting(skill), bundle_view); }},
      {"skill view",
       [&] {
         return shown(eng().read_skill(skill),
                      [](const json::Value& view) { return json::write(*view.find("files")); });
       }},
      {"duplicate",
       [&] {
         manage::NewSkill copy{manage::origin::Folder{skill}, "copy " + std::to_string(++copies), std::nullopt, id,
                               std::nullopt, manage::Agents{true, true}};
         return shown(eng().install_skill(home, std::move(copy)),
                      [](const manage::InstalledSkill& made) { return entries_below(made.folder); });
       }},
  };
  std::vector<std::string> clean;
  for (const auto& scan : scans) clean.push_back(scan.view());

  // Saves killed with their new bytes written beside a supporting file and
  // beside SKILL.md, right before the replace: what they wrote stays there
  // under its temporary name. (A save first clears the skill's folder and
  // its own file's of killed saves' temporaries, so the subfolder's is made
  // first.)
  ASSERT_TRUE(interrupted_at("skill-save-replace", [&] {
    return eng().save_skill_file(id, "docs/notes.md", "unsaved notes\n", sha256_hex("notes\n")).has_value();
  }));
  ASSERT_TRUE(interrupted_at("skill-save-replace", [&] {
    return eng().save_skill(id, doc("unsaved"), sha256_hex(doc("first"))).has_value();
  }));
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(skill))
    if (entry.path().filename().string().starts_with(".zevaved-")) left.push_back(read_bytes(entry.path()));
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left, (std::vector<std::string>{doc("unsaved"), "unsaved notes\n"}));

  for (std::size_t i = 0; i < std::size(scans); ++i) EXPECT_EQ(scans[i].view(), clean[i]) << scans[i].name;

  // A file of the user's named much like a temporary is one of the skill's:
  // each scan counts it, or refuses it as a bundle refuses any hidden file.
  write_file(skill / ".zevaved-notes.tmp", "the user's");
  for (std::size_t i = 0; i < std::size(scans); ++i) EXPECT_NE(scans[i].view(), clean[i]) << scans[i].name;
}

}  // namespace
}  // namespace zevaved_core::testing
