// Applying reviewed installs: the strategies and their recorded history,
// the refusals before anything is recorded, and the failures after.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "install_fixture.h"
#include "zevaved_core/clock.h"

namespace zevaved_core::install {
namespace {

using testing::kNewSkill;
using testing::kPriorSkill;
using testing::write_file;
namespace fs = std::filesystem;
namespace fault = zevaved_platform::fault;

class Apply : public testing::InstallTest {
 protected:
  std::vector<std::string> events() {
    return column("SELECT phase || COALESCE(' ' || detail, '') FROM operation_events ORDER BY seq");
  }
  std::vector<std::string> strategy_events() {
    return column("SELECT detail FROM operation_events WHERE detail LIKE 'strategy %' ORDER BY seq");
  }
};

TEST_F(Apply, FreshInstallRecordsEveryPhase) {
  auto reviewed = review();
  auto outcome = engine().apply_install(reviewed.review_id);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();

  EXPECT_EQ(events(), (std::vector<std::string>{"intent", "staged", "swapping", "swapping strategy fresh", "swapped",
                                                "retained", "complete"}));
  EXPECT_EQ(one("SELECT detail FROM operations"), "strategy fresh");
  EXPECT_EQ(one("SELECT COUNT(*) FROM retained"), "0");
  EXPECT_FALSE(outcome->retained);
  EXPECT_EQ(outcome->destination, destination());
  EXPECT_EQ(outcome->bundle_hash, reviewed.bundle_hash);
  EXPECT_EQ(digest(destination()), digest_of(kNewSkill));
  EXPECT_TRUE(fs::status(destination() / "scripts/run.sh").permissions() == fs::perms(0755));
  EXPECT_TRUE(transaction_folders().empty());
  EXPECT_EQ(one("SELECT state FROM reviews"), "applied");
  EXPECT_EQ(one("SELECT name || ' ' || origin || ' ' || bundle_hash FROM skills"),
            "demo installed " + reviewed.bundle_hash);
}

// Replacements take the first strategy the volume allows; the prior version
// always ends in the state directory and the history names every strategy
// tried.
TEST_F(Apply, ReplacementStrategiesKeepThePriorVersion) {
  struct Case {
    const char* name;
    bool exchange_unsupported;
    bool destination_in_use;
    std::vector<std::string> strategies;
  };
  const Case cases[] = {
      {"exchange", false, false, {"strategy exchange"}},
      {"two renames", true, false, {"strategy exchange", "strategy two_step"}},
      {"file by file",
       true,
       true,
       {"strategy exchange", "strategy two_step", "strategy per_file_prepare", "strategy per_file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_folder(destination(), kPriorSkill);
    const std::string prior = digest(destination());
    auto reviewed = review();
    ASSERT_TRUE(reviewed.prior.has_value());
    fault::reset();
    if (c.exchange_unsupported) fault::inject(fault::Point::RenameExchange, EINVAL);
    if (c.destination_in_use) fault::inject(fault::Point::RenameNoReplace, EBUSY);
    auto outcome = engine().apply_install(reviewed.review_id);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();

    const fs::path kept = state_.path() / "recovery" / outcome->op_id;
    EXPECT_EQ(digest(destination()), digest_of(kNewSkill));
    EXPECT_EQ(digest(kept), prior);
    EXPECT_EQ(outcome->retained, kept.string());
    EXPECT_EQ(one("SELECT location FROM retained WHERE op_id = '" + outcome->op_id + "'"), kept.string());
    EXPECT_EQ(column("SELECT detail FROM operation_events WHERE detail LIKE 'strategy %' AND op_id = '" +
                     outcome->op_id + "' ORDER BY seq"),
              c.strategies);
    EXPECT_TRUE(transaction_folders().empty());
  }
}

TEST_F(Apply, AppliedOrExpiredReviewsAreStale) {
  auto reviewed = review();
  const std::string id = reviewed.review_id;
  ASSERT_TRUE(engine().apply_install(id).has_value());
  auto again = engine().apply_install(id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "review is stale: review " + id + " is applied");

  auto unknown = engine().apply_install("nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "invalid input: unknown review nope");

  fs::remove_all(destination());
  auto late = review();
  const auto now = static_cast<std::int64_t>(unix_seconds());
  ASSERT_TRUE(engine().db().run("UPDATE reviews SET expires_at = ?1 WHERE review_id = ?2", now - 1, late.review_id));
  auto expired = engine().apply_install(late.review_id);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().text(), "review is stale: review " + late.review_id + " expired; review again");

  // Still good during the second expires_at itself (retried if the clock
  // ticks over in between).
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto second = static_cast<std::int64_t>(unix_seconds());
    ASSERT_TRUE(engine().db().run("UPDATE reviews SET expires_at = ?1 WHERE review_id = ?2", second, late.review_id));
    auto applied = engine().apply_install(late.review_id);
    if (static_cast<std::int64_t>(unix_seconds()) != second) {
      if (applied) break;
      continue;
    }
    ASSERT_TRUE(applied.has_value()) << applied.error().text();
    break;
  }
}

TEST_F(Apply, DestinationChangedSinceTheReviewIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool prior;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"created", false, [](const fs::path& d) { write_folder(d, kPriorSkill); }},
      {"file edited", true, [](const fs::path& d) { write_file(d / "old.md", "edited\n"); }},
      {"executable bit", true,
       [](const fs::path& d) { fs::permissions(d / "old.md", fs::perms(0755), fs::perm_options::replace); }},
      {"replaced by a copy", true,
       [](const fs::path& d) {
         fs::rename(d, d.string() + ".was");
         write_folder(d, kPriorSkill);
         fs::remove_all(d.string() + ".was");
       }},
      {"removed", true, [](const fs::path& d) { fs::remove_all(d); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(destination());
    if (c.prior) write_folder(destination(), kPriorSkill);
    auto reviewed = review();
    c.change(destination());
    const std::string before = digest(destination());
    auto refused = engine().apply_install(reviewed.review_id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "review is stale: the destination changed after it was reviewed");
    EXPECT_EQ(one("SELECT COUNT(*) FROM operations"), "0");
    EXPECT_EQ(digest(destination()), before);
    EXPECT_TRUE(transaction_folders().empty());
  }
}

TEST_F(Apply, MovedRootIsStale) {
  auto reviewed = review();
  fs::rename(lib_.path(), lib_.path().string() + ".moved");
  fs::create_directory(lib_.path());
  auto refused = engine().apply_install(reviewed.review_id);
  fs::remove_all(lib_.path().string() + ".moved");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "review is stale: the destination folder was moved or replaced");
}

// A staged file changed behind the apply's back once written, before the
// staged tree is read back for its check.
fs::path g_changed_root;
int g_staged_files = 0;
void change_last_staged_file(std::string_view moment) {
  if (moment != "stage-file" || ++g_staged_files != static_cast<int>(kNewSkill.size())) return;
  for (const auto& entry : fs::directory_iterator(g_changed_root))
    if (entry.path().filename().string().starts_with(".zevaved-txn-"))
      std::ofstream(entry.path() / "new/SKILL.md", std::ios::app) << "changed";
}

TEST_F(Apply, StagingFailureRollsBackAndKeepsTheReviewOpen) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;  // empty: the write's own error
  };
  const Case cases[] = {
      // Staging writes the first file of the apply.
      {"write fails", [] { fault::inject(fault::Point::Write, EIO); }, ""},
      {"staged copy changed",
       [this] {
         g_changed_root = lib_.path();
         g_staged_files = 0;
         fault::on_crash_point(&change_last_staged_file);
       },
       "internal error: staged tree does not match the reviewed bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reviewed = review();
    c.arrange();
    auto failed = engine().apply_install(reviewed.review_id);
    fault::on_crash_point(nullptr);
    fault::reset();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Internal);
    if (!c.text.empty()) EXPECT_EQ(failed.error().text(), c.text);
    EXPECT_EQ(one("SELECT phase FROM operations ORDER BY rowid DESC LIMIT 1"), "rolled_back");
    EXPECT_EQ(one("SELECT detail FROM operations ORDER BY rowid DESC LIMIT 1"),
              "staging failed: " + failed.error().text());
    EXPECT_TRUE(transaction_folders().empty());
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_EQ(one("SELECT state FROM reviews WHERE review_id = '" + reviewed.review_id + "'"), "open");
    ASSERT_TRUE(engine().apply_install(reviewed.review_id).has_value());
    fs::remove_all(destination());
  }
}

TEST_F(Apply, BusyDestinationIsExplained) {
  auto reviewed = review();
  fault::inject(fault::Point::RenameNoReplace, EBUSY);
  auto failed = engine().apply_install(reviewed.review_id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Busy);
  EXPECT_TRUE(failed.error().message().starts_with(
      destination().string() +
      " is in use by another program; nothing was changed. Close it (or wait) and apply the same review again. (rename "))
      << failed.error().message();
  EXPECT_TRUE(one("SELECT detail FROM operations").starts_with("install rename failed: rename "));
  EXPECT_EQ(one("SELECT phase FROM operations"), "rolled_back");
}

TEST_F(Apply, RenameOfTheExchangedPriorVersionFailingLeavesWorkForRecovery) {
  write_folder(destination(), kPriorSkill);
  const std::string prior = digest(destination());
  auto reviewed = review();
  // The exchange itself succeeds; the rename that follows it does not.
  fault::inject(fault::Point::RenameNoReplace, EIO);
  auto failed = engine().apply_install(reviewed.review_id);
  ASSERT_FALSE(failed.has_value());
  const std::string op = one("SELECT op_id FROM operations");
  const fs::path txn = lib_.path() / (std::string(kTxnPrefix) + op);
  EXPECT_EQ(one("SELECT phase FROM operations"), "swapping");
  EXPECT_EQ(digest(destination()), digest_of(kNewSkill));
  EXPECT_EQ(digest(txn / "new"), prior);

  fault::reset();
  auto outcomes = engine().recover();
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().detail, "completed forward: bundle installed, prior version retained");
  EXPECT_EQ(digest(state_.path() / "recovery" / op), prior);
}

TEST_F(Apply, FailedSwapsThatCannotProveThePriorStateRemoveNothing) {
  write_folder(destination(), kPriorSkill);
  const std::string prior = digest(destination());
  auto reviewed = review();
  // The second rename of two steps fails, and so does putting the prior
  // version back.
  fault::inject(fault::Point::RenameExchange, EINVAL);
  fault::inject(fault::Point::RenameNoReplace, EIO, 1, 2);
  auto failed = engine().apply_install(reviewed.review_id);
  ASSERT_FALSE(failed.has_value());
  const std::string op = one("SELECT op_id FROM operations");
  const fs::path txn = lib_.path() / (std::string(kTxnPrefix) + op);
  EXPECT_EQ(failed.error().kind(), ErrorKind::RecoveryRequired);
  EXPECT_TRUE(failed.error().message().starts_with("bundle rename failed (internal error: rename "))
      << failed.error().message();
  EXPECT_TRUE(failed.error().message().ends_with("); both versions are retained in " + txn.string()));
  EXPECT_EQ(one("SELECT detail FROM operations"), failed.error().message());
  EXPECT_EQ(one("SELECT phase FROM operations"), "recovery_required");
  EXPECT_EQ(digest(txn / "old"), prior);
  EXPECT_EQ(digest(txn / "new"), digest_of(kNewSkill));

  // An exchange that fails outright while something lies in <txn>/old: the
  // roll-back cannot prove the prior state and keeps everything.
  ASSERT_TRUE(engine().db().exec("UPDATE operations SET phase = 'rolled_back'"));
  fault::reset();
  write_folder(destination(), kPriorSkill);
  auto second = review();
  fault::inject(fault::Point::RenameExchange, EIO);
  fault::on(fault::Point::RenameExchange, [this, op] {
    for (const auto& t : transaction_folders())
      if (t.find(op) == std::string::npos) fs::create_directory(lib_.path() / t / "old");
  });
  failed = engine().apply_install(second.review_id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(one("SELECT phase FROM operations WHERE op_id != '" + op + "'"), "recovery_required");
  EXPECT_EQ(one("SELECT detail FROM operations WHERE op_id != '" + op + "'"),
            "exchange failed: " + failed.error().message() + "; prior version not provably in place, nothing removed");
  EXPECT_EQ(transaction_folders().size(), 2u);
  EXPECT_EQ(digest(destination()), prior);
}

TEST_F(Apply, StateDirectoryOnAnotherVolumeKeepsThePriorVersionBesideTheDestination) {
  const fs::path shm = "/dev/shm";
  std::error_code ec;
  if (!fs::is_directory(shm, ec) || fs::status(shm).type() != fs::file_type::directory)
    GTEST_SKIP() << "no second volume";
  struct stat a{}, b{};
  ::stat(shm.c_str(), &a);
  ::stat(lib_.path().c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same volume";
  std::string pattern = (shm / "zevaved-state-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path state = pattern;
  close();
  {
    auto other = Engine::open(state);
    ASSERT_TRUE(other.has_value()) << other.error().text();
    engine_.emplace(std::move(*other));
  }
  write_folder(destination(), kPriorSkill);
  const std::string prior = digest(destination());
  auto reviewed = review();
  auto outcome = engine().apply_install(reviewed.review_id);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  const fs::path kept = lib_.path() / (std::string(kTxnPrefix) + outcome->op_id) / "old";
  EXPECT_EQ(outcome->retained, kept.string());
  EXPECT_EQ(digest(kept), prior);
  EXPECT_EQ(one("SELECT location FROM retained"), kept.string());
  EXPECT_EQ(one("SELECT phase FROM operations"), "complete");
  close();
  fs::remove_all(state);
}

}  // namespace
}  // namespace zevaved_core::install
