// Install recovery after a real interruption: an apply is killed at a named
// crash point in a forked child, then recovery runs in this process and the
// disk and the records are checked.
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>

#include "install_fixture.h"
#include "zevaved_core/install/completion.h"
#include "zevaved_core/install/snapshot.h"

namespace zevaved_core::install {
namespace {

using testing::kNewSkill;
using testing::kPriorSkill;
using testing::write_file;
namespace fs = std::filesystem;
namespace fault = zevaved_platform::fault;

// How the volume behaves for the apply: which strategy it ends up using.
enum class Volume { Vacant, Exchange, TwoStep, PerFile };

void force(Volume setup) {
  // No atomic exchange on this "volume".
  if (setup == Volume::TwoStep || setup == Volume::PerFile) fault::inject(fault::Point::RenameExchange, EINVAL);
  // The destination cannot be renamed aside: something holds it. The first
  // no-replace rename of an apply is that move.
  if (setup == Volume::PerFile) fault::inject(fault::Point::RenameNoReplace, EBUSY);
}

class Recovery : public testing::InstallTest {
 public:
  // Runs `body` in a child process that dies at `crash_at`; true when it was
  // killed there. The engine is closed around the fork: a connection must
  // never be shared with a child.
  bool killed_at(const std::string& crash_at, const std::function<void(Engine&)>& body) {
    close();
    const pid_t pid = fork();
    if (pid == 0) {
      ::setenv("ZEVAVED_TEST_CRASH_AT", crash_at.c_str(), 1);
      auto child = Engine::open(state_.path());
      if (child) body(*child);
      _exit(0);
    }
    int status = 0;
    const bool waited = waitpid(pid, &status, 0) == pid;
    open();
    return waited && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  bool apply_killed_at(const std::string& crash_at, const std::string& review_id, Volume setup) {
    return killed_at(crash_at, [&](Engine& child) {
      force(setup);
      (void)child.apply_install(review_id);
    });
  }

  std::string reviewed(Volume setup) {
    if (setup != Volume::Vacant) write_folder(destination(), kPriorSkill);
    return review().review_id;
  }

  std::string op_id() { return one("SELECT op_id FROM operations"); }
};

struct CrashCase {
  const char* point;
  Volume setup;
  Phase from;
  Phase to;
  const char* detail;
};

constexpr const char* kUntouched = "rolled back; destination untouched";
constexpr const char* kForwardRename = "completed forward: finished the interrupted rename";
constexpr const char* kAfterSwap = "completed forward: bundle installed, prior version retained";
constexpr const char* kCleanup = "completed cleanup";
constexpr const char* kPerFile = "completed forward: finished the per-file replacement, prior version retained";

// Every phase and strategy of an install, interrupted at each point where
// the disk or the records change.
const CrashCase kMatrix[] = {
    {"apply-intent", Volume::Vacant, Phase::Intent, Phase::RolledBack, kUntouched},
    {"stage-file:2", Volume::Vacant, Phase::Intent, Phase::RolledBack, kUntouched},
    {"apply-staged", Volume::Vacant, Phase::Staged, Phase::RolledBack, kUntouched},
    {"apply-swapping", Volume::Vacant, Phase::Swapping, Phase::Complete, kForwardRename},
    {"swap-fresh-chosen", Volume::Vacant, Phase::Swapping, Phase::Complete, kForwardRename},
    {"swap-fresh-renamed", Volume::Vacant, Phase::Swapping, Phase::Complete, kAfterSwap},
    {"apply-swapped", Volume::Vacant, Phase::Swapped, Phase::Complete, kAfterSwap},
    {"complete-retained", Volume::Vacant, Phase::Retained, Phase::Complete, kCleanup},
    {"complete-cleaned", Volume::Vacant, Phase::Retained, Phase::Complete, kCleanup},

    {"apply-intent", Volume::Exchange, Phase::Intent, Phase::RolledBack, kUntouched},
    {"stage-file:3", Volume::Exchange, Phase::Intent, Phase::RolledBack, kUntouched},
    {"apply-staged", Volume::Exchange, Phase::Staged, Phase::RolledBack, kUntouched},
    {"apply-swapping", Volume::Exchange, Phase::Swapping, Phase::RolledBack, kUntouched},
    {"swap-exchange-chosen", Volume::Exchange, Phase::Swapping, Phase::RolledBack, kUntouched},
    {"swap-exchanged", Volume::Exchange, Phase::Swapping, Phase::Complete, kAfterSwap},
    {"swap-exchange-moved-old", Volume::Exchange, Phase::Swapping, Phase::Complete, kAfterSwap},
    {"apply-swapped", Volume::Exchange, Phase::Swapped, Phase::Complete, kAfterSwap},
    {"complete-moved", Volume::Exchange, Phase::Swapped, Phase::Complete, kAfterSwap},
    {"complete-retained", Volume::Exchange, Phase::Retained, Phase::Complete, kCleanup},
    {"complete-cleaned", Volume::Exchange, Phase::Retained, Phase::Complete, kCleanup},

    {"swap-two-step-chosen", Volume::TwoStep, Phase::Swapping, Phase::RolledBack, kUntouched},
    {"swap-two-step-aside", Volume::TwoStep, Phase::Swapping, Phase::Complete, kForwardRename},
    {"swap-two-step-renamed", Volume::TwoStep, Phase::Swapping, Phase::Complete, kAfterSwap},
    {"apply-swapped", Volume::TwoStep, Phase::Swapped, Phase::Complete, kAfterSwap},

    {"per-file-prepare-chosen", Volume::PerFile, Phase::Swapping, Phase::RolledBack, kUntouched},
    {"per-file-copying:2", Volume::PerFile, Phase::Swapping, Phase::RolledBack, kUntouched},
    {"per-file-chosen", Volume::PerFile, Phase::Swapping, Phase::RolledBack, kUntouched},
    {"per-file-cleared", Volume::PerFile, Phase::Swapping, Phase::Complete, kPerFile},
    {"per-file-put:1", Volume::PerFile, Phase::Swapping, Phase::Complete, kPerFile},
    {"per-file-put:2", Volume::PerFile, Phase::Swapping, Phase::Complete, kPerFile},
    {"apply-swapped", Volume::PerFile, Phase::Swapped, Phase::Complete, kAfterSwap},
};

const char* setup_name(Volume s) {
  switch (s) {
    case Volume::Vacant: return "vacant";
    case Volume::Exchange: return "exchange";
    case Volume::TwoStep: return "two_step";
    case Volume::PerFile: return "per_file";
  }
  return "?";
}

class CrashMatrix : public Recovery, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashMatrix, InterruptionIsSettledAndNothingIsLost) {
  const CrashCase& c = GetParam();
  const std::string review_id = reviewed(c.setup);
  ASSERT_TRUE(apply_killed_at(c.point, review_id, c.setup)) << "the crash point was not reached";

  auto outcomes = engine().recover();
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().text();
  ASSERT_EQ(outcomes->size(), 1u);
  const auto& o = outcomes->front();
  EXPECT_EQ(o.op_id, op_id());
  EXPECT_EQ(phase_text(o.from), phase_text(c.from));
  EXPECT_EQ(phase_text(o.to), phase_text(c.to));
  EXPECT_EQ(o.detail, c.detail);

  const bool replaced = c.setup != Volume::Vacant;
  const std::string prior = digest_of(kPriorSkill);
  const std::string bundle = digest_of(kNewSkill);
  if (c.to == Phase::Complete) {
    EXPECT_EQ(digest(destination()), bundle);
    EXPECT_EQ(one("SELECT state FROM reviews"), "applied");
    if (replaced) {
      // The prior version is kept, whole, where the retained row says.
      const fs::path kept = state_.path() / "recovery" / o.op_id;
      EXPECT_EQ(digest(kept), prior);
      EXPECT_EQ(one("SELECT location FROM retained"), kept.string());
    } else {
      EXPECT_EQ(one("SELECT COUNT(*) FROM retained"), "0");
    }
  } else {
    EXPECT_EQ(digest(destination()), replaced ? prior : "");
    EXPECT_EQ(one("SELECT state FROM reviews"), "open");
  }
  EXPECT_EQ(transaction_folders(), std::vector<std::string>{});

  auto again = engine().recover();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());

  // A rolled-back review stays open and can be applied again.
  if (c.to == Phase::RolledBack) {
    auto applied = engine().apply_install(review_id);
    ASSERT_TRUE(applied.has_value()) << applied.error().text();
    EXPECT_EQ(digest(destination()), bundle);
  }
}

// One test per case, named after its point and volume, so that the cases
// run side by side.
INSTANTIATE_TEST_SUITE_P(Installs, CrashMatrix, ::testing::ValuesIn(kMatrix),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           std::string name = std::string(setup_name(info.param.setup)) + "_" + info.param.point;
                           for (auto& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(Recovery, NothingPendingGivesAnEmptyList) {
  auto outcomes = engine().recover();
  ASSERT_TRUE(outcomes.has_value());
  EXPECT_TRUE(outcomes->empty());
}

TEST_F(Recovery, InterruptedRecoveryCanRunAgain) {
  const std::string review_id = reviewed(Volume::Vacant);
  ASSERT_TRUE(apply_killed_at("swap-fresh-chosen", review_id, Volume::Vacant));
  // Recovery itself dies right after its forward rename.
  ASSERT_TRUE(killed_at("recover-renamed", [](Engine& child) { (void)child.recover(); }));
  auto outcomes = engine().recover();
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().detail, kAfterSwap);
  EXPECT_EQ(outcomes->front().to, Phase::Complete);
  EXPECT_EQ(digest(destination()), digest_of(kNewSkill));
}

// Interruptions whose disk recovery cannot explain: the operation stops for a
// person with a sentence naming where every version is, and nothing is
// removed.
TEST_F(Recovery, UnprovableStatesStopForAPerson) {
  struct Case {
    const char* point;
    Volume setup;
    std::function<void(Recovery&, const fs::path& txn)> disturb;
    std::function<std::string(const fs::path& lib, const fs::path& txn)> detail;
  };
  const Case cases[] = {
      {"swap-two-step-aside", Volume::TwoStep,
       [](Recovery&, const fs::path& txn) { write_file(txn / "old" / "SKILL.md", "edited\n"); },
       [](const fs::path&, const fs::path& txn) {
         return "the destination holds content that is neither the reviewed bundle nor the prior version; all "
                "versions retained in " +
                txn.string();
       }},
      {"per-file-put:1", Volume::PerFile,
       [](Recovery& r, const fs::path&) { write_file(r.destination() / "stray.md", "someone else\n"); },
       [](const fs::path&, const fs::path& txn) {
         return "the destination was changed during a per-file replacement; the prior version is kept in " +
                (txn / "old").string();
       }},
      {"swap-exchanged", Volume::Exchange, [](Recovery&, const fs::path& txn) { fs::remove_all(txn / "new"); },
       [](const fs::path&, const fs::path&) {
         return std::string("bundle installed but the prior version was not found; nothing removed");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    fs::remove_all(destination());
    ASSERT_TRUE(engine().db().exec("DELETE FROM operation_events; DELETE FROM retained; DELETE FROM operations;"));
    const std::string review_id = reviewed(c.setup);
    ASSERT_TRUE(apply_killed_at(c.point, review_id, c.setup));
    const fs::path txn = lib_.path() / (std::string(kTxnPrefix) + op_id());
    c.disturb(*this, txn);
    const std::string before = digest(txn);

    auto outcomes = engine().recover();
    ASSERT_TRUE(outcomes.has_value());
    ASSERT_EQ(outcomes->size(), 1u);
    EXPECT_EQ(outcomes->front().to, Phase::RecoveryRequired);
    EXPECT_EQ(outcomes->front().detail, c.detail(lib_.path(), txn));
    EXPECT_EQ(digest(txn), before) << "recovery must not touch what it cannot explain";
    EXPECT_TRUE(engine().recover()->empty());
    // Until a person resolves it, nothing new may change.
    auto refused = engine().apply_install(review_id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "recovery required: operations need attention before new changes: " +
                                          op_id() + " (recovery_required)");
  }
}

TEST_F(Recovery, FailuresToProveAStateAreRecordedPerOperation) {
  struct Case {
    const char* name;
    std::function<void(Recovery&)> disturb;
    std::string detail_prefix;
  };
  const Case cases[] = {
      {"snapshot missing",
       [](Recovery& r) { fs::remove_all(r.state_.path() / "snapshots" / r.one("SELECT bundle_hash FROM operations")); },
       "recovery could not prove a state: internal error: snapshot "},
      {"root replaced",
       [](Recovery& r) {
         fs::rename(r.lib_.path(), r.lib_.path().string() + ".moved");
         fs::create_directory(r.lib_.path());
       },
       "recovery could not prove a state: review is stale: destination root was replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib_.path().string() + ".moved");
    ASSERT_TRUE(engine().db().exec("DELETE FROM operation_events; DELETE FROM operations;"));
    const std::string review_id = reviewed(Volume::Vacant);
    ASSERT_TRUE(apply_killed_at("apply-staged", review_id, Volume::Vacant));
    c.disturb(*this);
    auto outcomes = engine().recover();
    ASSERT_TRUE(outcomes.has_value());
    ASSERT_EQ(outcomes->size(), 1u);
    EXPECT_EQ(outcomes->front().to, Phase::RecoveryRequired);
    EXPECT_TRUE(outcomes->front().detail.starts_with(c.detail_prefix)) << outcomes->front().detail;
    EXPECT_EQ(one("SELECT detail FROM operations"), outcomes->front().detail);
  }
  fs::remove_all(lib_.path().string() + ".moved");
}

// Completion run on an operation a crash left "swapped".
class Completion : public Recovery {
 protected:
  void SetUp() override {
    Recovery::SetUp();
    review_id_ = reviewed(Volume::Exchange);
    ASSERT_TRUE(apply_killed_at("apply-swapped", review_id_, Volume::Exchange));
    auto ops = load_operations(engine(), "phase = 'swapped'");
    ASSERT_TRUE(ops.has_value() && ops->size() == 1);
    record_ = ops->front();
    auto root = zevaved_platform::Root::open(lib_.path());
    ASSERT_TRUE(root.has_value());
    root_.emplace(std::move(*root));
  }

  std::expected<InstallOutcome, Error> complete() {
    auto bundle = load_snapshot(engine(), record_.bundle_hash);
    EXPECT_TRUE(bundle.has_value());
    return complete_operation(engine(), *root_, record_, *bundle);
  }

  std::string review_id_;
  OpRecord record_;
  std::optional<zevaved_platform::Root> root_;
};

TEST_F(Completion, PriorVersionChangedAfterTheSwapIsNotMoved) {
  const fs::path old = lib_.path() / record_.txn / "old";
  write_file(old / "old.md", "changed by another program\n");
  auto done = complete();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(), "internal error: the prior version is not where the journal expects it");
  EXPECT_EQ(one("SELECT phase FROM operations"), "swapped");
  EXPECT_TRUE(fs::exists(old / "old.md"));
  EXPECT_FALSE(fs::exists(state_.path() / "recovery" / record_.op_id));
}

TEST_F(Completion, RecordsTheBundlesExecutableFlags) {
  // The bundle's flag wins over the mode bits on disk; a file the bundle
  // does not have is not executable.
  fs::permissions(destination() / "scripts/run.sh", fs::perms(0644), fs::perm_options::replace);
  write_file(destination() / "extra.sh", "#!/bin/sh\n");
  fs::permissions(destination() / "extra.sh", fs::perms(0755), fs::perm_options::replace);
  auto done = complete();
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(column("SELECT path || '=' || executable FROM skill_files ORDER BY path"),
            (std::vector<std::string>{"SKILL.md=0", "extra.sh=0", "notes/usage.md=0", "scripts/run.sh=1"}));
  EXPECT_EQ(one("SELECT origin FROM skills"), "installed");
  EXPECT_EQ(one("SELECT bundle_hash FROM skills"), record_.bundle_hash);
  EXPECT_EQ(one("SELECT identity FROM skills"),
            root_->child_identity("demo").value().value().text());
  EXPECT_EQ(done->retained, (state_.path() / "recovery" / record_.op_id).string());
}

// A destination holding a 5,000-deep chain of folders: every step that looks
// at the whole tree enters each folder once, relative to its parent, so the
// opens grow with the depth and not with its square (which took minutes).
class DeepDestination : public Recovery {
 public:
  static constexpr int kDepth = 5'000;
  static constexpr unsigned long kOpens = 20ul * kDepth;

  void TearDown() override {
    fault::reset();
    // The temporary folders' own cleanup goes by path and cannot reach that
    // deep.
    for (const fs::path& dir : {lib_.path(), state_.path() / "recovery"}) {
      auto root = zevaved_platform::Root::open(dir);
      if (!root) continue;
      for (const auto& e : fs::directory_iterator(dir)) (void)root->remove_tree(e.path().filename().native());
    }
  }

  // The prior version, with the chain below "deep".
  void write_deep_destination() {
    write_folder(destination(), kPriorSkill);
    int fd = ::open(destination().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(::mkdirat(fd, i == 0 ? "deep" : "d", 0755), 0);
      int next = ::openat(fd, i == 0 ? "deep" : "d", O_RDONLY | O_DIRECTORY);
      // Halfway down, a link where the walk expects a folder.
      if (plant_link && i == kDepth / 2) {
        ASSERT_EQ(::symlinkat(src_.path().c_str(), next, "link"), 0);
      }
      ::close(fd);
      fd = next;
      ASSERT_GE(fd, 0);
    }
    ::close(fd);
  }

  template <class F>
  unsigned long opens_of(F f) {
    unsigned long opens = 0;
    fault::on(fault::Point::Open, [&] { ++opens; });
    f();
    fault::on(fault::Point::Open, [] {});
    return opens;
  }

  bool plant_link = false;
};

TEST_F(DeepDestination, ReviewApplyAndRecoveryEnterEachFolderOnce) {
  write_deep_destination();
  std::string review_id;
  EXPECT_LE(opens_of([&] { review_id = review().review_id; }), kOpens);
  ASSERT_FALSE(review_id.empty());
  ASSERT_TRUE(apply_killed_at("apply-swapped", review_id, Volume::Exchange));

  std::vector<RecoveryOutcome> outcomes;
  EXPECT_LE(opens_of([&] {
              auto recovered = engine().recover();
              ASSERT_TRUE(recovered.has_value()) << recovered.error().text();
              outcomes = *recovered;
            }),
            kOpens);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].detail, kAfterSwap);
  EXPECT_EQ(digest(destination()), digest_of(kNewSkill));

  // Applied again in this process, over a destination that holds the chain
  // once more.
  {
    auto lib = zevaved_platform::Root::open(lib_.path());
    ASSERT_TRUE(lib.has_value());
    ASSERT_TRUE(lib->remove_tree("demo").has_value());
  }
  write_deep_destination();
  const std::string again = review().review_id;
  EXPECT_LE(opens_of([&] {
              auto applied = engine().apply_install(again);
              EXPECT_TRUE(applied.has_value()) << applied.error().text();
            }),
            kOpens);
  EXPECT_EQ(digest(destination()), digest_of(kNewSkill));
}

TEST_F(DeepDestination, ALinkPlantedMidChainIsStillRefused) {
  plant_link = true;
  write_deep_destination();
  auto made = engine().review_install(install::ReviewSource::folder(source()), lib_.path(), std::nullopt, std::nullopt);
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().text().ends_with("/link is a link, reparse point or special file")) << made.error().text();
  EXPECT_TRUE(made.error().text().find("cannot safely replace the destination: ") != std::string::npos);
}

}  // namespace
}  // namespace zevaved_core::install
