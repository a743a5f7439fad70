// The "Cloud library" tab with 1,000 cloud skills and their states on this
// computer: filling the tab (building it over the session's status and
// showing it), and then redrawing it after a status in which one skill's
// state changed (it was installed), each against filling a plain list widget
// with the same rows' texts; one run of each, and both ratios printed
// (targets: the fill at most 8, the one-skill update at most 0.1).
//
// Then both lists of the account page at scale: 5,000 library skills in
// folders on disk, 100 of them synced, the "Cloud library" and "Add from this
// computer" tabs shown, while status refreshes arrive every 100 ms (every
// other one unchanged, the others with one state changed). Printed: the
// longest time the window's thread spent away from its event loop while
// they arrive (target: no frame over 100 ms) and the time per refresh spent
// on the window's thread; beside them the time to fill the page and its
// longest frame as it is first laid out and drawn, before the refreshes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cloud_library.h"
#include "hostless_model.h"
#include "ratio_reporter.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace {

constexpr int kSkills = 1'000;

ruroz::SyncCloudSkill cloudSkill(int n) {
  ruroz::SyncCloudSkill skill;
  skill.skillId = "sk_" + std::to_string(100000 + n);
  skill.owner.kind = "account";
  skill.version = 1 + n % 7;
  skill.metadata.displayName = "Release checklist " + std::to_string(n);
  skill.metadata.description = "Walks through the staging and production steps of release " + std::to_string(n) + ".";
  skill.currentRevisionId = "rev" + std::to_string(7000000 + n);
  skill.state = n % 50 == 0 ? "deleted" : "active";
  skill.updatedAt = "2026-12-01T10:00:00Z";
  return skill;
}

// Every other skill has a state; every third of those is installed here.
// The changed skill, one that was available, has been installed.
ruroz::SyncEngineStatus status(int changed = -1) {
  std::vector<ruroz::SyncCloudSkill> library;
  std::vector<ruroz::SyncSkillState> states;
  for (int n = 0; n < kSkills; ++n) {
    library.push_back(cloudSkill(n));
    if (n % 2 != 0) continue;
    const bool installed = n % 3 == 0 || n == changed;
    states.emplace_back(library.back().skillId, std::nullopt, true, library.back().base(), std::nullopt,
                        installed ? std::optional<std::string>("inst" + std::to_string(n)) : std::nullopt, std::nullopt,
                        installed ? ruroz::SyncSkillStatus::installed : ruroz::SyncSkillStatus::available);
  }
  return {std::nullopt, false, true,         std::move(states), std::move(library),
          {},           {},    std::nullopt, std::nullopt,      std::nullopt};
}

struct World {
  HostlessModel model{"/tmp/rzcl-"};
  std::unique_ptr<ruroz::PersonalSyncSession> session = std::make_unique<ruroz::PersonalSyncSession>(
      ruroz::Library::open(model.home), ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true),
      nullptr, false, [](const QUrl&) { return false; });
};

std::unique_ptr<World> world;
std::unique_ptr<QScrollArea> tab;  // the filled tab, kept for the update

QString rowText(const ruroz::SyncCloudSkill& skill, const ruroz::SyncSkillState* state) {
  return QString::fromStdString(skill.metadata.displayName) + '\n' +
         QString::fromStdString(skill.metadata.description) + '\n' +
         (state ? ruroz::CloudSkillsView::label(state->status) : QString(ruroz::CloudSkillsView::kAvailable)) + '\n' +
         ruroz::CloudSkillsView::kVersion + QString::number(skill.version);
}

void BM_PlainList(benchmark::State& state) {
  const auto filled = status();
  for (auto _ : state) {
    QListWidget list;
    list.resize(720, 800);
    const auto& states = filled.skills();
    std::size_t next = 0;
    for (const auto& skill : filled.cloudLibrary()) {
      const ruroz::SyncSkillState* match = nullptr;
      if (next < states.size() && states[next].cloudID() == skill.skillId) match = &states[next++];
      list.addItem(rowText(skill, match));
    }
    list.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(list.count());
  }
}
BENCHMARK(BM_PlainList)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CloudFill(benchmark::State& state) {
  world = std::make_unique<World>();
  world->session->setStatus(status());
  for (auto _ : state) {
    tab = std::make_unique<QScrollArea>();
    tab->setWidgetResizable(true);
    tab->resize(720, 800);
    tab->setWidget(new ruroz::CloudSkillsView(*world->session, *world->model.model, {}));
    tab->show();
    QCoreApplication::processEvents();
  }
  if (tab->widget()->findChildren<QWidget*>("cloudSkill").size() != kSkills) state.SkipWithError("rows missing");
}
BENCHMARK(BM_CloudFill)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CloudUpdate(benchmark::State& state) {
  if (!tab) {
    state.SkipWithError("the tab was not filled");
    return;
  }
  auto changed = std::optional<ruroz::SyncEngineStatus>(status(kSkills / 2));
  for (auto _ : state) {
    world->session->setStatus(std::move(changed));
    QCoreApplication::processEvents();
  }
  QString changedStatus;
  for (auto* row : tab->widget()->findChildren<QWidget*>("cloudSkill"))
    if (row->property("skillId").toString() == QString::fromStdString(cloudSkill(kSkills / 2).skillId))
      changedStatus = row->findChild<QLabel*>("cloudStatus")->text();
  if (changedStatus != ruroz::CloudSkillsView::label(ruroz::SyncSkillStatus::installed))
    state.SkipWithError("the changed row was not redrawn");
  tab.reset();
  world.reset();
}
BENCHMARK(BM_CloudUpdate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kLibrarySkills = 5'000;
constexpr int kSyncedSkills = 100;
constexpr int kRefreshes = 10;

// The account page's status at scale: every 50th library skill synced; the
// `round`'s odd values change one state (installed, then not).
ruroz::SyncEngineStatus pageStatus(const std::vector<ruroz::Skill>& skills, int round) {
  std::vector<ruroz::SyncCloudSkill> library;
  std::vector<ruroz::SyncSkillState> states;
  for (int n = 0; n < kSyncedSkills; ++n) {
    library.push_back(cloudSkill(n));
    const auto& local = skills[static_cast<std::size_t>(n * (kLibrarySkills / kSyncedSkills))];
    const bool installed = n == 0 ? (round / 2) % 2 == 1 : n % 3 == 0;
    states.emplace_back(library.back().skillId,
                        ruroz::SkillIdentity::fromHost("local-" + std::to_string(n), local.folder().string()), true,
                        library.back().base(), std::nullopt,
                        installed ? std::optional<std::string>("inst" + std::to_string(n)) : std::nullopt, std::nullopt,
                        installed ? ruroz::SyncSkillStatus::installed : ruroz::SyncSkillStatus::available);
  }
  return {std::nullopt, false, true,         std::move(states), std::move(library),
          {},           {},    std::nullopt, std::nullopt,      std::nullopt};
}

constexpr int kSettle = 3'000;  // ms

double pageLongestFrameMs = -1, pageRefreshMs = -1, pageFillMs = -1, pageSettlingMs = -1;

void BM_AccountPageRefreshes(benchmark::State& state) {
  World page;
  std::vector<ruroz::Skill> skills;
  const std::filesystem::path root = page.model.home / ".agents/skills";
  for (int n = 0; n < kLibrarySkills; ++n) {
    ruroz::Skill skill;
    skill.file = root / ("skill-" + std::to_string(10000 + n)) / "SKILL.md";
    std::filesystem::create_directories(skill.folder());
    skill.name = "skill-" + std::to_string(10000 + n);
    skill.summary = "Skill number " + std::to_string(n) + ", which does one thing well.";
    skill.scopes = {"User"};
    skill.stableID = "stable-" + std::to_string(n);
    skills.push_back(std::move(skill));
  }
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    page.model.model->setSkills(skills);
    page.session->setStatus(pageStatus(skills, 0));
    std::vector<std::unique_ptr<QScrollArea>> tabs;
    for (int i = 0; i < 2; ++i) {
      auto tab = std::make_unique<QScrollArea>();
      tab->setWidgetResizable(true);
      tab->resize(720, 800);
      if (i == 0)
        tab->setWidget(new ruroz::CloudSkillsView(*page.session, *page.model.model, {}));
      else
        tab->setWidget(new ruroz::LocalSkillsView(*page.session, *page.model.model, {}));
      tab->show();
      tabs.push_back(std::move(tab));
    }
    QCoreApplication::processEvents();
    pageFillMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    double longest = 0, settling = 0, inRefreshes = 0;
    int round = 0;
    qint64 last = clock.nsecsElapsed();
    QEventLoop loop;
    QTimer frames;
    QTimer refreshes;
    QObject::connect(&frames, &QTimer::timeout, &loop, [&] {
      const qint64 now = clock.nsecsElapsed();
      double& frame = refreshes.isActive() ? longest : settling;
      frame = std::max(frame, static_cast<double>(now - last) / 1e6);
      last = now;
    });
    QObject::connect(&refreshes, &QTimer::timeout, &loop, [&] {
      if (round == kRefreshes) {
        loop.quit();
        return;
      }
      ++round;
      QElapsedTimer took;
      took.start();
      page.session->setStatus(pageStatus(skills, round));
      inRefreshes += static_cast<double>(took.nsecsElapsed()) / 1e6;
    });
    // The refreshes start once the filled page has been laid out and drawn.
    frames.start(1);
    QTimer::singleShot(kSettle, &loop, [&] { refreshes.start(100); });
    loop.exec();
    pageSettlingMs = settling;
    pageLongestFrameMs = longest;
    pageRefreshMs = inRefreshes / kRefreshes;

    // The last round installed the first skill, and every library skill is
    // listed, the synced ones as linked.
    QString firstStatus;
    for (auto* row : tabs[0]->widget()->findChildren<QWidget*>("cloudSkill"))
      if (row->property("skillId").toString() == QString::fromStdString(cloudSkill(0).skillId))
        firstStatus = row->findChild<QLabel*>("cloudStatus")->text();
    const QAbstractItemModel& localRows = *static_cast<ruroz::LocalSkillsView*>(tabs[1]->widget())->rowsView()->model();
    int linked = 0;
    for (int row = 0; row < localRows.rowCount(); ++row)
      linked += localRows.index(row, 0).data(ruroz::LocalSkillsView::linkedRole).toBool();
    if (firstStatus != ruroz::CloudSkillsView::label(ruroz::SyncSkillStatus::installed) ||
        localRows.rowCount() != kLibrarySkills || linked != kSyncedSkills)
      state.SkipWithError("the page does not show the library as it is");
  }
  state.counters["longest_frame_ms"] = pageLongestFrameMs;
  state.counters["refresh_ms"] = pageRefreshMs;
}
BENCHMARK(BM_AccountPageRefreshes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_PlainList") && reporter.seconds.count("BM_CloudFill") &&
      reporter.seconds.count("BM_CloudUpdate")) {
    std::printf("plain list: %.2f ms, tab fill %.2f ms, one-skill update %.2f ms\n",
                reporter.seconds.at("BM_PlainList") * 1e3, reporter.seconds.at("BM_CloudFill") * 1e3,
                reporter.seconds.at("BM_CloudUpdate") * 1e3);
    std::printf("fill ratio %.2f (target <= 8), update ratio %.3f (target <= 0.1)\n",
                reporter.ratio("BM_CloudFill", "BM_PlainList"), reporter.ratio("BM_CloudUpdate", "BM_PlainList"));
  }
  if (pageLongestFrameMs >= 0)
    std::printf(
        "account page, %d library skills and %d synced: filled in %.0f ms, longest frame %.1f ms as it is first "
        "laid out and drawn; while status refreshes arrive the longest frame %.1f ms (target <= 100), %.2f ms per "
        "refresh on the window's thread\n",
        kLibrarySkills, kSyncedSkills, pageFillMs, pageSettlingMs, pageLongestFrameMs, pageRefreshMs);
  benchmark::Shutdown();
  return 0;
}
