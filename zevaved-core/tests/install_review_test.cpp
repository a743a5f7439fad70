// Install review: destination names, the recorded review row, the sources a
// bundle is read from, and every refusal. A review never changes the
// destination.
#include "install_fixture.h"
#include "zevaved_core/install/snapshot.h"

namespace zevaved_core::install {
namespace {

using testing::kNewSkill;
using testing::kPriorSkill;
using testing::write_file;
namespace fs = std::filesystem;

TEST(DestinationName, ReservedAndUnsafeNamesAreRefused) {
  const std::string longest(255, 'a');
  const char* refused[] = {"con", "AUX.md", "lpt9", "COM1.txt", "Nul", ".hidden", "trailing.", "trailing ",
                           "a/b", "a:b", "a\\b", "what?", "star*", "pipe|", "quote\"", "<x>", "tab\there",
                           "del\x7f", "c1\xc2\x85", "bad\xff", ""};
  for (const char* name : refused) {
    auto result = validate_destination_name(name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(result.error().message(), "unsupported destination name " + zevaved_contracts::quote_path(name));
  }
  // Quoted as the bundle refusals quote paths: NUL and other controls as \u{...}.
  auto nul = validate_destination_name(std::string("a\0b\x1b", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), R"(unsupported destination name "a\u{0}b\u{1b}")");
  EXPECT_FALSE(validate_destination_name(longest + "a").has_value());
  const std::string accepted[] = {"com10", "console", "lpt", "com0", "lpt10", "my skill", "skill.v2", "Ümlaut",
                                  longest};
  for (const auto& name : accepted) EXPECT_TRUE(validate_destination_name(name).has_value()) << name;
}

class Review : public testing::InstallTest {};

TEST_F(Review, VacantDestinationIsAFreshInstallAndNothingIsWritten) {
  auto made = engine().review_install(ReviewSource::folder(source()), lib_.path(), std::nullopt, std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_FALSE(made->prior);
  EXPECT_EQ(made->name, "demo");
  EXPECT_EQ(made->destination, destination());
  EXPECT_EQ(made->library_root, lib_.path());
  ASSERT_EQ(made->files.size(), 3u);
  EXPECT_EQ(made->files[2].path, "scripts/run.sh");
  EXPECT_TRUE(made->files[2].executable);
  std::uint64_t bytes = 0;
  for (const auto& f : kNewSkill) bytes += f.contents.size();
  EXPECT_EQ(made->bytes, bytes);
  EXPECT_TRUE(fs::is_empty(lib_.path()));

  EXPECT_EQ(one("SELECT COUNT(*) FROM reviews WHERE prior_digest IS NULL AND prior_identity IS NULL AND "
                "state = 'open' AND expires_at = created_at + 3600 AND root_id IS NOT NULL"),
            "1");
  EXPECT_EQ(one("SELECT expires_at FROM reviews"), std::to_string(made->expires_at));
  EXPECT_EQ(one("SELECT root_path FROM reviews"), lib_.path().string());
  EXPECT_EQ(one("SELECT path FROM roots"), lib_.path().string());
  EXPECT_TRUE(load_snapshot(engine(), made->bundle_hash).has_value());

  // The same bundle again is a second, independent review.
  auto twice = engine().review_install(ReviewSource::folder(source()), lib_.path(), std::nullopt, std::nullopt);
  ASSERT_TRUE(twice.has_value());
  EXPECT_NE(twice->review_id, made->review_id);
  EXPECT_EQ(one("SELECT COUNT(*) FROM reviews"), "2");
}

TEST_F(Review, ExistingFolderIsRecordedAsThePriorVersion) {
  write_folder(destination(), kPriorSkill);
  const std::string before = digest(destination());
  fs::create_directories(src_.path() / "elsewhere");
  auto made = engine().review_install(ReviewSource::folder(source(kNewSkill, "source-name")), lib_.path(),
                                      std::string("demo"), std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  ASSERT_TRUE(made->prior);
  EXPECT_EQ(made->prior->digest, before);
  EXPECT_EQ(made->prior->files, 3u);
  EXPECT_EQ(one("SELECT prior_digest FROM reviews"), before);
  EXPECT_EQ(one("SELECT prior_identity FROM reviews"), made->prior->identity.text());
  EXPECT_EQ(digest(destination()), before);
}

TEST_F(Review, NameComesFromTheCanonicalSourcePath) {
  const fs::path real = source(kNewSkill, "real-skill");
  fs::create_directory_symlink(real, src_.path() / "alias");
  auto made = engine().review_install(ReviewSource::folder(src_.path() / "alias"), lib_.path(), std::nullopt,
                                      std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(made->name, "real-skill");
}

TEST_F(Review, GitCheckoutIsRefusedAfterTheRootIsRecorded) {
  write_folder(destination(), kPriorSkill);
  write_file(destination() / "sub" / ".git" / "HEAD", "ref: refs/heads/main\n");
  auto refused = engine().review_install(ReviewSource::folder(source()), lib_.path(), std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), Reason::GitCheckout);
  EXPECT_EQ(refused.error().message(),
            "demo is a git checkout; update it with git. zevaved never replaces a folder containing .git");
  EXPECT_EQ(one("SELECT COUNT(*) FROM roots"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM reviews"), "0");
}

TEST_F(Review, RefusalsRecordNothing) {
  struct Case {
    const char* name;
    std::function<std::expected<InstallReview, Error>(Review&)> run;
    std::string text;  // the whole error text, or its beginning when it ends in "..."
  };
  const Case cases[] = {
      {"destination is the state directory",
       [](Review& r) {
         return r.engine().review_install(ReviewSource::folder(r.source()), r.state_.path(), std::nullopt,
                                          std::nullopt);
       },
       "invalid input: the destination and the engine state directory must not contain each other"},
      {"destination inside the state directory",
       [](Review& r) {
         return r.engine().review_install(ReviewSource::folder(r.source()), r.state_.path() / "recovery",
                                          std::nullopt, std::nullopt);
       },
       "invalid input: the destination and the engine state directory must not contain each other"},
      {"destination above the state directory",
       [](Review& r) {
         return r.engine().review_install(ReviewSource::folder(r.source()), r.state_.path().parent_path(),
                                          std::nullopt, std::nullopt);
       },
       "invalid input: the destination and the engine state directory must not contain each other"},
      {"no such destination",
       [](Review& r) {
         return r.engine().review_install(ReviewSource::folder(r.source()), r.lib_.path() / "missing",
                                          std::nullopt, std::nullopt);
       },
       "invalid input: destination ..."},
      {"no such source",
       [](Review& r) {
         return r.engine().review_install(ReviewSource::folder(r.src_.path() / "missing"), r.lib_.path(),
                                          std::nullopt, std::nullopt);
       },
       "invalid input: ..."},
      {"reserved name",
       [](Review& r) {
         return r.engine().review_install(ReviewSource::folder(r.source()), r.lib_.path(), std::string("con"),
                                          std::nullopt);
       },
       "invalid input: unsupported destination name \"con\""},
      {"a bundle in memory has no name",
       [](Review& r) {
         auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", "---\nname: x\n---\n", false}});
         return r.engine().review_install(ReviewSource::bundle(*bundle), r.lib_.path(), std::nullopt, std::nullopt);
       },
       "invalid input: cannot derive a destination name; pass --name"},
      {"a file where the folder would go",
       [](Review& r) {
         write_file(r.destination(), "a file\n");
         return r.engine().review_install(ReviewSource::folder(r.source()), r.lib_.path(), std::nullopt,
                                          std::nullopt);
       },
       "unsupported: cannot safely replace the destination: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.run(*this);
    ASSERT_FALSE(result.has_value());
    const std::string text = result.error().text();
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM reviews"), "0");
    fs::remove_all(destination());
  }
  EXPECT_EQ(column("SELECT path FROM roots"), (std::vector<std::string>{lib_.path().string()}));
}

// An export folder: the canonical manifest and "files/<i>" per entry.
class ExportSource : public Review {
 protected:
  void SetUp() override {
    Review::SetUp();
    write_export();
  }
  void write_export() {
    std::vector<zevaved_contracts::BundleFile> files;
    for (const auto& f : kNewSkill) files.push_back({f.path, f.contents, f.executable});
    auto bundle = zevaved_contracts::Bundle::from_files(std::move(files));
    ASSERT_TRUE(bundle.has_value());
    hash_ = bundle->hash();
    dir_ = src_.path() / "export";
    write_file(dir_ / "manifest.json", bundle->manifest().canonical_bytes());
    // Modes are not carried by the files: every one is written 0644.
    for (std::size_t i = 0; i < bundle->contents().size(); ++i)
      write_file(dir_ / "files" / std::to_string(i), bundle->contents()[i]);
  }
  std::expected<InstallReview, Error> review_export() {
    return engine().review_install(ReviewSource::export_folder(dir_), lib_.path(), std::string("demo"),
                                   std::nullopt);
  }
  fs::path dir_;
  std::string hash_;
};

TEST_F(ExportSource, IsReadWithTheManifestsExecutableFlags) {
  auto made = review_export();
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(made->bundle_hash, hash_);
  EXPECT_TRUE(made->files[2].executable);
  EXPECT_TRUE(made->ignored.empty());
  ASSERT_TRUE(engine().apply_install(made->review_id).has_value());
  EXPECT_EQ(fs::status(destination() / "scripts/run.sh").permissions(), fs::perms(0755));
}

TEST_F(ExportSource, WrittenByLibraryExportIsReadBack) {
  auto installed = engine().apply_install(review().review_id);
  ASSERT_TRUE(installed.has_value()) << installed.error().text();
  const fs::path exported = src_.path() / "exported";
  auto bundle = engine().export_(lib_.path(), "demo", exported);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().text();
  testing::TempDir other;
  auto made = engine().review_install(ReviewSource::export_folder(exported), other.path(), std::string("copy"),
                                      std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(made->bundle_hash, installed->bundle_hash);
  EXPECT_EQ(made->destination, other.path() / "copy");
}

TEST_F(ExportSource, DamagedExportsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string reason_start;
    ErrorKind kind = ErrorKind::InvalidInput;
  };
  // A size over its limit is the same refusal, kind written once, as
  // validate gives for it; the other damages are the input's.
  const Case cases[] = {
      {"a file longer than its entry", [](const fs::path& d) { write_file(d / "files/1", "how to use it\nand more\n"); },
       "files/1 exceeds its size limit", ErrorKind::Unsupported},
      {"a file altered", [](const fs::path& d) { write_file(d / "files/1", "HOW TO USE IT\n"); }, ""},
      {"a file missing", [](const fs::path& d) { fs::remove(d / "files/2"); }, "open "},
      {"an oversized manifest", [](const fs::path& d) { write_file(d / "manifest.json", std::string(69'633, ' ')); },
       "manifest.json exceeds its size limit", ErrorKind::Unsupported},
      {"a manifest that is not JSON", [](const fs::path& d) { write_file(d / "manifest.json", "{"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    write_export();
    c.damage(dir_);
    auto refused = review_export();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind);
    EXPECT_TRUE(refused.error().message().starts_with(dir_.string() + ": " + c.reason_start))
        << refused.error().message();
  }
}

}  // namespace
}  // namespace zevaved_core::install
