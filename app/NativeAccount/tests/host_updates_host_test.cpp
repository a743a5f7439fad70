// Skill updates against a real host: a folder source edited on both sides,
// with a renamed file and one larger than a read window, reviewed, verified
// and applied byte for byte; a spent token and a review about to expire; and
// checks of a GitHub-backed skill while GitHub rate-limits.
#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <fstream>
#include <random>

#include "account_helpers.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "zevaved_testsupport/github_standin.h"

using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::FileChange;
using ruroz::HostLibrary;
using ruroz::HostUpdateReview;
using ruroz::MergedFiles;
using Source = HostLibrary::UpdateSource;
using zevaved_testsupport::read_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using account_helpers::kMark;
using account_helpers::writeFile;

namespace {

std::string randomBytes(std::size_t n) {
  std::mt19937 generator(47);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

std::string describeError(const EngineError& e) { return e.code() + " " + e.message(); }
std::string describeError(const ruroz::AppFailure& f) {
  if (const auto* e = std::get_if<EngineError>(&f)) return describeError(*e);
  return "failed with index " + std::to_string(f.index());
}

template <class T, class E>
std::string updateFailure(const std::expected<T, E>& r) {
  return r ? "" : describeError(r.error());
}

#define EXPECT_OK(r) QVERIFY2((r).has_value(), updateFailure(r).c_str())

}  // namespace

class HostUpdatesHostTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<EngineClient> client;

  HostLibrary start() {
    client = std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    return HostLibrary(*client);
  }

  // The listing's record of the skill in `folder`.
  static HostLibrary::Record record(const HostLibrary& library, const fs::path& folder) {
    const auto listing = library.list(std::nullopt, {});
    if (listing)
      for (const auto& s : listing->skills)
        if (s.folder() == folder) return listing->records.at(s.file.string());
    return {};
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() {
    client.reset();
    sandbox.tearDown();
  }

  void updateFromFolder() {
    const HostLibrary library = start();
    auto created = library.create("Notes", "Takes notes.", true, false, std::nullopt);
    EXPECT_OK(created);
    const fs::path skill = **created;
    const fs::path upstream = sandbox.root / "upstream";
    const std::string guide = kMark + "# Guide\nline one\nline two\n";
    for (const fs::path& folder : {skill, upstream}) {
      writeFile(folder / "Guide.md", guide);
      writeFile(folder / "notes.txt", "a\nb\nc\n");
    }
    writeFile(upstream / "SKILL.md", read_file(skill / "SKILL.md"));
    writeFile(upstream / "extra.md", "extra\n");

    // The first update from the folder leaves its files as the baseline.
    auto first = library.reviewUpdate(record(library, skill), Source::folder(upstream));
    EXPECT_OK(first);
    QVERIFY(!first->update.hasBaseline);
    QCOMPARE(first->update.changes,
             (std::vector<FileChange>{{"extra.md", std::nullopt, "extra\n", true, std::nullopt}}));
    auto applied = library.applyUpdate(*first, {"extra.md"}, {});
    EXPECT_OK(applied);
    QCOMPARE(*applied, std::vector<std::string>{"extra.md"});

    // Both sides edit notes.txt; upstream renames Guide.md and adds a file
    // larger than one read window.
    writeFile(skill / "notes.txt", "A\nb\nc\n");
    writeFile(upstream / "notes.txt", "a\nb\nC\n");
    fs::remove(upstream / "Guide.md");
    const std::string renamed = kMark + "# Guide\nline one\nline two\nline three\n";
    writeFile(upstream / "guide.md", renamed);
    const std::string big = randomBytes(700'000);
    writeFile(upstream / "big.bin", big);

    const auto review = library.reviewUpdate(record(library, skill), std::nullopt);
    EXPECT_OK(review);
    QVERIFY(review->update.hasBaseline);
    QCOMPARE(review->update.changes, (std::vector<FileChange>{
                                         {"big.bin", std::nullopt, big, false, std::nullopt},
                                         {"guide.md", guide, renamed, false, guide},
                                         {"notes.txt", "A\nb\nc\n", "a\nb\nC\n", true, "a\nb\nc\n"},
                                     }));
    QCOMPARE(review->binary, std::set<std::string>{"big.bin"});
    QCOMPARE(review->sides.at("guide.md"),
             (HostUpdateReview::Sides{HostLibrary::digest(guide), HostLibrary::digest(renamed)}));
    QCOMPARE(review->sides.at("big.bin"), (HostUpdateReview::Sides{std::nullopt, HostLibrary::digest(big)}));

    // One upstream file and one merged text; the merge drops the mark, the
    // apply puts it back.
    const std::string merged = "# Guide\nline one\nline two\nline three\nmine\n";
    applied = library.applyUpdate(*review, {"big.bin", "guide.md"}, {{"guide.md", merged}});
    EXPECT_OK(applied);
    QCOMPARE(std::set<std::string>(applied->begin(), applied->end()), (std::set<std::string>{"big.bin", "guide.md"}));
    QCOMPARE(read_file(skill / "big.bin"), big);
    QCOMPARE(read_file(skill / "guide.md"), kMark + merged);
    QVERIFY(!fs::exists(skill / "Guide.md"));
    QCOMPARE(read_file(skill / "notes.txt"), std::string("A\nb\nc\n"));

    // The token is spent.
    const auto again = library.applyUpdate(*review, {"notes.txt"}, {});
    QVERIFY(!again);
    QCOMPARE(std::get<EngineError>(again.error()).code(), std::string("review_stale"));
    QCOMPARE(HostLibrary::updateMessage(again.error(), std::nullopt),
             std::string("This skill changed on your computer after the comparison, so nothing was applied. It has "
                         "been compared again; check the changes and apply."));

    // Upstream moves on. Two reviews of an unchanged skill carry merged
    // texts over; a review refused near its expiry is still good later, so
    // nothing was sent.
    writeFile(upstream / "notes.txt", "a\nb\nC\nd\n");
    const auto third = library.reviewUpdate(record(library, skill), std::nullopt);
    const auto fourth = library.reviewUpdate(record(library, skill), std::nullopt);
    EXPECT_OK(third);
    EXPECT_OK(fourth);
    const MergedFiles notes{{"notes.txt", "A\nb\nC\nd\n"}};
    QCOMPARE(fourth->carrying(notes, *third), notes);
    const ruroz::Date expiry{std::chrono::seconds(third->review.expiresAt)};
    const auto expired = library.applyUpdate(*third, {}, notes, expiry - 1s);
    QVERIFY(!expired && std::holds_alternative<ruroz::UpdateReviewExpired>(expired.error()));
    QCOMPARE(read_file(skill / "notes.txt"), std::string("A\nb\nc\n"));
    applied = library.applyUpdate(*third, {}, notes);
    EXPECT_OK(applied);
    QCOMPARE(*applied, std::vector<std::string>{"notes.txt"});
    QCOMPARE(read_file(skill / "notes.txt"), std::string("A\nb\nC\nd\n"));
  }

  void rateLimitedChecks() {
    auto started = zevaved_testsupport::GitHubStandIn::start();
    QVERIFY(started.has_value());
    auto github = std::move(*started);
    github->add_repository("octo", "skills");
    const std::string commit = github->commit(
        "octo", "skills", "main",
        {zevaved_testsupport::GitHubEntry::file("pdf/SKILL.md", "---\nname: pdf\ndescription: Reads PDFs.\n---\n"
                                                                "# PDF\nRead the whole file first.\n")});
    sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    sandbox.extraVariables["ZEVAVED_GITHUB_API_URL"] = github->api_origin();
    sandbox.extraVariables["ZEVAVED_GITHUB_RAW_URL"] = github->raw_origin() + "/";
    const HostLibrary library = start();
    auto created = library.create("PDF", "Reads PDFs.", true, false, std::nullopt);
    EXPECT_OK(created);
    const auto skill = record(library, **created);

    // Taking the GitHub folder once makes it the skill's tracked source.
    const auto review = library.reviewUpdate(skill, Source::github("octo/skills", "pdf", "main"));
    EXPECT_OK(review);
    QCOMPARE(review->upstreamCommit, std::optional(commit));
    std::set<std::string> all;
    for (const auto& change : review->update.changes) all.insert(change.path);
    const auto tracked = library.applyUpdate(*review, all, {});
    EXPECT_OK(tracked);
    auto check = library.checkUpdates(std::nullopt);
    EXPECT_OK(check);
    QCOMPARE(check->skills.size(), std::size_t(1));
    QCOMPARE(check->skills[0].failure, std::nullopt);
    QCOMPARE(check->skills[0].changedFiles, std::int64_t(0));

    // GitHub refuses for ten minutes; the next check does not ask it again.
    github->add_fault("/repos/octo/skills/commits/main", 1, zevaved_testsupport::Fault::retry_after(429, 600));
    const auto before = std::chrono::system_clock::now();
    for (int round = 0; round < 2; ++round) {
      github->clear_log();
      check = library.checkUpdates(std::nullopt);
      EXPECT_OK(check);
      QCOMPARE(check->skills.size(), std::size_t(1));
      const auto& finding = check->skills[0];
      QCOMPARE(finding.sourceKind, std::optional<std::string>("github"));
      QVERIFY(finding.failure && finding.failure->code() == "rate_limited");
      const auto retry = finding.retryNotBefore();
      QVERIFY(retry && *retry >= before + 590s && *retry <= std::chrono::system_clock::now() + 610s);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry->time_since_epoch()).count();
      const QString time = QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).time(), QLocale::ShortFormat);
      QCOMPARE(finding.error(), std::optional<std::string>("GitHub is limiting requests. Try again after " +
                                                           time.toStdString() + ". Nothing was changed."));
      QCOMPARE(github->api_requests().size(), std::size_t(round == 0 ? 1 : 0));
    }
  }
};

RUROZ_TEST(HostUpdatesHostTest)
#include "host_updates_host_test.moc"
#undef EXPECT_OK
