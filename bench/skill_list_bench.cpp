// The Skills place's list over 10,000 skills whose names are shared by up to
// three copies: grouping, the list model's reset and the first paint of the
// list, then one search keystroke (filter, regroup, repaint), each against a
// QStringListModel of the same names in a QListView reset and painted the
// same way. One run of each; prints both ratios (target at most 4 each).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStringListModel>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Skills/skill_list.h"
#include "hostless_model.h"
#include "ratio_reporter.h"
#include "ruroz_app_core/library_model.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSkills = 10'000;
const std::string kSearch = "skill 12";
const QSize kListSize(330, 700);

std::vector<ruroz::Skill> skills(const fs::path& home) {
  std::vector<ruroz::Skill> out;
  out.reserve(kSkills);
  for (int n = 0; n < kSkills; ++n) {
    // In every six skills one name has one copy, one two and one three; the
    // copies lie in the shared library, a plugin's cache and Claude's folder.
    constexpr int kNameInBlock[] = {0, 1, 1, 2, 2, 2};
    const int name = n / 6 * 3 + kNameInBlock[n % 6];
    const int copy = n % 3;
    ruroz::Skill s;
    s.file = copy == 0   ? home / ".agents/skills" / ("skill-" + std::to_string(n)) / "SKILL.md"
             : copy == 1 ? home / ".claude/plugins/cache/acme" / ("tool-" + std::to_string(n % 40)) /
                               "1.0/skills/x" / std::to_string(n) / "SKILL.md"
                         : home / ".claude/skills" / ("skill-" + std::to_string(n)) / "SKILL.md";
    s.name = "Skill " + std::to_string(name);
    s.summary = "Does one thing well, number " + std::to_string(n) + ".";
    s.agents = n % 4 == 0 ? std::set<std::string>{} : std::set<std::string>{"Claude", "Codex"};
    s.sources = {"Shared library"};
    s.managed = copy == 1;
    s.locations = {s.file.parent_path()};
    s.availability = ruroz::Availability::available;
    s.scopes = {"User"};
    out.push_back(std::move(s));
  }
  return out;
}

struct World : HostlessModel {
  World() : HostlessModel("/tmp/rzs-") {
    model->setStatusFilter(std::string(ruroz::LibraryModel::allOnDisk));
    library = skills(home);
    for (const auto& skill : library) names << QString::fromStdString(skill.name);
  }

  std::vector<ruroz::Skill> library;
  QStringList names;
};

World& world() {
  static World w;
  return w;
}

// Paints what the view shows now, as a window would.
void paint(QWidget& view) { benchmark::DoNotOptimize(view.grab()); }

void BM_PlainListReset(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    QStringListModel rows;
    QListView view;
    view.resize(kListSize);
    view.setModel(&rows);
    state.ResumeTiming();
    rows.setStringList(world().names);
    paint(view);
  }
}
BENCHMARK(BM_PlainListReset)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GroupedListReset(benchmark::State& state) {
  for (auto _ : state) {
    // The model's own copy of the listing is made before the clock runs: the
    // list starts from the model's change notice.
    state.PauseTiming();
    world().model->setSkills({});
    auto listing = world().library;
    ruroz::GroupedSkillList view(*world().model);
    view.resize(kListSize);
    state.ResumeTiming();
    world().model->setSkills(std::move(listing));
    paint(view);
    if (view.rows()->rowCount() == 0) state.SkipWithError("no rows");
  }
}
BENCHMARK(BM_GroupedListReset)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainKeystroke(benchmark::State& state) {
  QStringListModel rows(world().names);
  QListView view;
  view.resize(kListSize);
  view.setModel(&rows);
  paint(view);
  const QString query = QString::fromStdString(kSearch);
  for (auto _ : state) {
    QStringList shown;
    for (const QString& name : world().names)
      if (name.contains(query, Qt::CaseInsensitive)) shown << name;
    rows.setStringList(shown);
    paint(view);
  }
}
BENCHMARK(BM_PlainKeystroke)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GroupedKeystroke(benchmark::State& state) {
  world().model->setSearch("");
  world().model->setSkills(world().library);
  ruroz::GroupedSkillList view(*world().model);
  view.resize(kListSize);
  paint(view);
  for (auto _ : state) {
    world().model->setSearch(kSearch);
    paint(view);
  }
  world().model->setSearch("");
}
BENCHMARK(BM_GroupedKeystroke)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  world();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("reset and first paint: grouped %.1f ms, plain %.1f ms, ratio %.2f (target <= 4)\n",
              reporter.seconds["BM_GroupedListReset"] * 1e3, reporter.seconds["BM_PlainListReset"] * 1e3,
              reporter.ratio("BM_GroupedListReset", "BM_PlainListReset"));
  std::printf("search keystroke: grouped %.1f ms, plain %.1f ms, ratio %.2f (target <= 4)\n",
              reporter.seconds["BM_GroupedKeystroke"] * 1e3, reporter.seconds["BM_PlainKeystroke"] * 1e3,
              reporter.ratio("BM_GroupedKeystroke", "BM_PlainKeystroke"));
  benchmark::Shutdown();
  world().model.reset();  // before the application object goes
  return 0;
}
