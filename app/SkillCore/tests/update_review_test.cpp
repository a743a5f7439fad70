// Labels of changed files, and the guarded reader of a whole skill folder:
// skipped entries, links, the file and byte limits.
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qtest_main.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/update_review.h"
#include "test_files.h"
#include "zevaved_platform/fault.h"

using ruroz::FileChange;
using ruroz::Library;
using ruroz_test::put;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// A file of `size` bytes that takes no room on disk (it reads as zeros).
void sparse(const fs::path& file, std::uint64_t size) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  QVERIFY(fd >= 0);
  QCOMPARE(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

std::string folderRefusal(const fs::path& folder) {
  auto read = Library::folderContents(folder);
  return read ? std::string("accepted") : read.error().message;
}

}  // namespace

class UpdateReviewTest : public QObject {
  Q_OBJECT

 private slots:
  void summaries() {
    const std::optional<std::string> some = "x", none;
    const struct {
      std::optional<std::string> local, upstream;
      bool conflict;
      std::string_view summary;
    } cases[] = {
        {none, none, true, "Removed upstream"},
        {some, none, true, "Removed upstream"},
        {none, some, true, "New upstream file"},
        {some, some, true, "Both copies changed"},
        {some, some, false, "Updated upstream"},  // with no base either
    };
    for (const auto& c : cases) {
      const FileChange change{"a.md", c.local, c.upstream, c.conflict, std::nullopt};
      QCOMPARE(change.summary(), c.summary);
      QCOMPARE(change.id(), std::string("a.md"));
    }
  }

  void presentingFillsEachSideFromTheChanges() {
    const std::vector<FileChange> changes{
        {"a.md", "old", "new", true, "base"},
        {"b.md", std::nullopt, "added", false, std::nullopt},
        {"a.md", "later", std::nullopt, false, std::nullopt},
    };
    const auto review = ruroz::UpdateReview::presenting(changes, true);
    QCOMPARE(review.changes, changes);
    QVERIFY(review.hasBaseline);
    QCOMPARE(review.local, (Files{{"a.md", "later"}}));
    QCOMPARE(review.upstream, (Files{{"b.md", "added"}}));
  }

  void readsEveryFileButTopLevelMarkers() {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path skill = root / "skill";
    QCOMPARE(Library::folderContents(root).value(), Files{});  // empty folder
    const Files kept = {
        {"SKILL.md", "---\nname: s\n---\n"},
        {".hidden", "h"},
        {"empty.txt", ""},
        {"docs/.git/config", "nested git"},
        {"docs/.virovur-note", "nested marker"},
        {"docs/deep/a.md", "a"},
    };
    for (const auto& [path, bytes] : kept) put(skill / path, bytes);
    put(skill / ".git/HEAD", "ref");
    fs::create_symlink("/etc/passwd", skill / ".git/link");  // never looked at
    put(skill / ".virovur-state", "marker");
    put(skill / ".virovur-folder/x", "marker");
    QCOMPARE(::mkfifo((skill / "docs/pipe").c_str(), 0644), 0);  // neither read nor refused
    QCOMPARE(Library::folderContents(skill).value(), kept);
    // Through a link to the folder, the same.
    fs::create_directory_symlink(skill, root / "via-link");
    QCOMPARE(Library::folderContents(root / "via-link").value(), kept);

    const fs::path gitFile = root / "worktree";
    put(gitFile / ".git", "gitdir: elsewhere");
    put(gitFile / "SKILL.md", "x");
    QCOMPARE(Library::folderContents(gitFile).value(), (Files{{"SKILL.md", "x"}}));

    QCOMPARE(folderRefusal(root / "missing"), std::string(ruroz::kFolderUnreadable));
    QCOMPARE(folderRefusal(gitFile / "SKILL.md"), std::string(ruroz::kFolderUnreadable));
  }

  void anyLinkRefusesTheFolder() {
    const struct {
      const char* link;
      const char* target;
    } cases[] = {
        {"inside.md", "SKILL.md"},
        {"sub/up.md", "../SKILL.md"},
        {"sub", "/tmp"},
        {"dangling", "nowhere"},
        {".virovur", "SKILL.md"},  // only the ".virovur-" prefix is left out
    };
    for (const auto& c : cases) {
      QTemporaryDir dir;
      const fs::path skill = dir.path().toStdString();
      put(skill / "SKILL.md", "x");
      fs::create_directories((skill / c.link).parent_path());
      fs::create_symlink(c.target, skill / c.link);
      QCOMPARE(folderRefusal(skill), std::string(ruroz::kFolderHasLinks));
    }
  }

  void fileCountLimit() {
    QTemporaryDir dir;
    const fs::path skill = dir.path().toStdString();
    for (std::size_t i = 0; i < ruroz::kFolderContentsMaxFiles; ++i)
      put(skill / ("part-" + std::to_string(i % 7)) / ("f" + std::to_string(i)), "");
    QCOMPARE(Library::folderContents(skill).value().size(), ruroz::kFolderContentsMaxFiles);
    put(skill / "one-more", "");
    QCOMPARE(folderRefusal(skill), std::string(ruroz::kFolderTooLarge));
  }

  void byteLimit() {
    QTemporaryDir dir;
    const fs::path skill = dir.path().toStdString();
    put(skill / "SKILL.md", std::string(10, 'x'));
    sparse(skill / "big.bin", ruroz::kFolderContentsMaxBytes - 10);
    auto read = Library::folderContents(skill);
    QVERIFY(read);
    QCOMPARE(read->at("big.bin").size(), ruroz::kFolderContentsMaxBytes - 10);
    put(skill / "SKILL.md", std::string(11, 'x'));
    QCOMPARE(folderRefusal(skill), std::string(ruroz::kFolderTooLarge));
  }

  void oversizedFileRefusedUnread() {
    namespace fault = zevaved_platform::fault;
    fault::Scope scope;
    QTemporaryDir dir;
    const fs::path skill = dir.path().toStdString();
    sparse(skill / "huge.bin", std::uint64_t{4} << 30);
    int reads = 0;
    fault::on(fault::Point::Read, [&] { ++reads; });
    QCOMPARE(folderRefusal(skill), std::string(ruroz::kFolderTooLarge));
    QCOMPARE(reads, 0);
  }
};

RUROZ_TEST(UpdateReviewTest)
#include "update_review_test.moc"
