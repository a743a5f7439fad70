// The "Cloud library" tab with 1,000 cloud skills and their states on this
// computer: filling the tab (building it over the session's status and
// showing it), and then redrawing it after a status in which one skill's
// state changed (it was installed), each against filling a plain list widget
// with the same rows' texts; one run of each, and both ratios printed
// (targets: the fill at most 8, the one-skill update at most 0.1).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <cstdio>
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
  benchmark::Shutdown();
  return 0;
}
