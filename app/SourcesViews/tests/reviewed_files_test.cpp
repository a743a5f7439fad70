// The list of the files a GitHub review brings in: collapsed at first, the
// bundle's paths in manifest order with executables marked, the paths the
// host left out, and a long list scrolling inside its most height.
#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "GitHub/host_reviewed_files.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "sources_view_helpers.h"

using ruroz::HostGitHubReview;
using ruroz::HostReviewedFiles;
using ruroz::JSONValue;
using ruroz::SyncFileEntry;
using sources_helpers::child;

namespace {

// A review of these files, in this manifest order (not sorted), whose host
// left out `ignored`.
HostGitHubReview reviewOf(const std::vector<std::pair<std::string, bool>>& files,
                          const std::vector<std::string>& ignored) {
  HostGitHubReview review;
  for (const auto& [path, executable] : files) {
    SyncFileEntry entry;
    entry.path = path;
    entry.executable = executable;
    review.bundle.manifest.files.push_back(entry);
    review.bundle.contents.emplace_back();
  }
  JSONValue::Array paths;
  for (const std::string& path : ignored) paths.emplace_back(path);
  review.review.raw = JSONValue::object({{"ignored", JSONValue(std::move(paths))}});
  return review;
}

}  // namespace

class ReviewedFilesTest : public QObject {
  Q_OBJECT

 private slots:
  // Collapsed under its count; opened, one line per file in manifest order,
  // only executables marked, and the left-out paths in the host's order.
  void listsTheReviewedFiles() {
    struct Case {
      const char* name;
      std::vector<std::string> ignored;
      const char* notSynced;  // null: no line
    };
    const Case cases[] = {
        {"nothing ignored", {}, nullptr},
        {"two ignored", {"node_modules/x.js", ".DS_Store"}, "Not synced: node_modules/x.js, .DS_Store"},
    };
    for (const Case& c : cases) {
      HostReviewedFiles view(
          reviewOf({{"SKILL.md", false}, {"docs/guide.md", false}, {"scripts/run.sh", true}}, c.ignored));
      view.resize(500, view.sizeHint().height());
      view.show();
      auto* toggle = child<QAbstractButton>(view, "reviewedFilesToggle");
      QVERIFY2(toggle, c.name);
      QCOMPARE(toggle->text(), QString("3 included files"));
      auto* list = child<QLabel>(view, "reviewedFiles");
      QVERIFY2(list && !list->isVisible(), c.name);

      toggle->click();
      QVERIFY2(list->isVisible(), c.name);
      QCOMPARE(list->text(), QString("SKILL.md\ndocs/guide.md\nscripts/run.sh  (executable)"));
      QVERIFY(list->textInteractionFlags() & Qt::TextSelectableByMouse);
      auto* note = child<QLabel>(view, "notSynced");
      if (c.notSynced) {
        QVERIFY2(note && note->isVisible(), c.name);
        QCOMPARE(note->text(), QString(c.notSynced));
      } else {
        QVERIFY2(!note, c.name);
      }
      view.resize(500, view.sizeHint().height());
      QVERIFY2(!child<QScrollArea>(view, "reviewedFilesScroll")->verticalScrollBar()->isVisible(), c.name);
      shot(view, "ReviewedFilesTest", c.notSynced ? "open-with-ignored" : "open");
    }
  }

  // A list taller than its most height scrolls inside it.
  void longListScrolls() {
    std::vector<std::pair<std::string, bool>> files;
    for (int i = 0; i < 30; ++i) files.emplace_back("references/file-" + std::to_string(i) + ".md", false);
    HostReviewedFiles view(reviewOf(files, {}));
    view.show();
    child<QAbstractButton>(view, "reviewedFilesToggle")->click();
    view.resize(500, view.sizeHint().height());
    auto* scroll = child<QScrollArea>(view, "reviewedFilesScroll");
    QVERIFY(scroll);
    QCOMPARE(scroll->height(), HostReviewedFiles::kMaximumListHeight);
    QVERIFY(child<QLabel>(view, "reviewedFiles")->height() > HostReviewedFiles::kMaximumListHeight);
    QVERIFY(scroll->verticalScrollBar()->isVisible() && scroll->verticalScrollBar()->maximum() > 0);
    shot(view, "ReviewedFilesTest", "long");
  }
};

RUROZ_TEST(ReviewedFilesTest)
#include "reviewed_files_test.moc"
