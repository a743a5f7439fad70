// The library window's model opening a generated library from a real
// `zevaved serve`, from the refresh to every skill shown in its list (the
// time until every text is in too is printed beside it),
// against `zevaved library list --json` on the same home: libraries of 1,000
// and 10,000 skills, each in a private HOME. A warm open is a new model over
// the host that already listed the library; a first open starts the host on
// a home never listed, which adopts every folder. Prints the ratios (targets:
// each open at most twice the listing; 10,000 at most 12 times 1,000), and
// what an idle minute after a warm open of 10,000 costs the model and its
// host. Each open also gives the longest time the model's thread spent away
// from its event loop (target: no step over 100 ms, as no frame of the
// window may take longer).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "generated_home.h"
#include "ratio_reporter.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/engine_client.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace {

namespace fs = std::filesystem;

// A generated home, opened by the library window's model.
struct Home : GeneratedHome {
  using GeneratedHome::GeneratedHome;

  // What one open took: seconds from a new model's refresh until it shows
  // every skill in its list (each with its name, as the list shows it), and
  // until it also holds every skill's text; negative when it did not.
  struct Open {
    double shown = -1;
    double whole = -1;
    // The longest time the model's thread was away from its event loop
    // during the open: the longest a window over it would not draw a frame.
    double longestStep = 0;
  };

  // One open by a new model, the host started by the model's client when
  // none runs; `keep`, when given, takes the model after it.
  Open openModel(std::unique_ptr<ruroz::LibraryModel>* keep = nullptr) const {
    enter();
    ruroz::EngineClient::Configuration config(*ruroz::HostProfile::forUser("default", home.string()));
    config.launcher = ruroz::HostLauncher(ZEVAVED_BINARY, {"--library-home", home.string()}, {}, std::nullopt);
    config.expectedLibraryHome = home.string();
    ruroz::LibraryModel::Options options;
    options.arguments = {"Ruroz", "--library-home", home.string()};
    options.home = home;
    options.configFolder = home / ".config";
    options.dataFolder = home / ".local/share";
    options.sessionFactory = [config](const ruroz::Library& library) {
      return std::make_unique<ruroz::PersonalSyncSession>(
          library, ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true),
          std::make_unique<ruroz::EngineClient>(config), false, [](const QUrl&) { return false; });
    };
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto model = std::make_unique<ruroz::LibraryModel>(std::move(options));
    std::optional<Clock::time_point> shown;
    QObject::connect(model.get(), &ruroz::LibraryModel::skillsChanged, model.get(), [&] {
      if (!shown && static_cast<int>(model->skills().size()) == skills &&
          std::ranges::none_of(model->skills(), [](const ruroz::Skill& s) { return s.name.empty(); }))
        shown = Clock::now();
    });
    model->refresh();
    QEventLoop loop;
    QTimer poll;
    auto lastPoll = Clock::now();
    double longestStep = std::chrono::duration<double>(lastPoll - start).count();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      const auto now = Clock::now();
      longestStep = std::max(longestStep, std::chrono::duration<double>(now - lastPoll).count());
      lastPoll = now;
      if (!model->scanInFlight()) loop.quit();
    });
    poll.start(1);
    loop.exec();
    const std::chrono::duration<double> took = Clock::now() - start;
    const bool whole = static_cast<int>(model->skills().size()) == skills &&
                       std::ranges::all_of(model->skills(), [](const ruroz::Skill& s) { return !s.body.empty(); });
    Open open;
    if (shown) open.shown = std::chrono::duration<double>(*shown - start).count();
    if (whole) open.whole = took.count();
    open.longestStep = longestStep;
    if (keep) *keep = std::move(model);
    return open;
  }

};

std::map<int, std::unique_ptr<Home>>& homes() {
  static std::map<int, std::unique_ptr<Home>> made;
  return made;
}

// The warm home of `skills` skills, listed once by the command line first.
Home& warm(int skills) {
  auto& home = homes()[skills];
  if (!home) {
    home = std::make_unique<Home>(skills, "warm");
    if (home->listJson() < 0) std::fprintf(stderr, "the first listing of %d skills failed\n", skills);
  }
  return *home;
}

void timeOpen(benchmark::State& state, int skills) {
  Home& home = warm(skills);
  double whole = 0;
  double longestStep = 0;
  for (auto _ : state) {
    const Home::Open open = home.openModel();
    if (open.shown < 0 || open.whole < 0) {
      state.SkipWithError("the model did not show every skill and read every text");
      return;
    }
    state.SetIterationTime(open.shown);
    whole += open.whole;
    longestStep = std::max(longestStep, open.longestStep);
  }
  // Until every text is in too, which the list does not wait for.
  state.counters["whole_s"] = benchmark::Counter(whole, benchmark::Counter::kAvgIterations);
  // The longest step of the model's thread in any open (target: 0.1 s).
  state.counters["step_ms"] = benchmark::Counter(1000 * longestStep);
}

void timeList(benchmark::State& state, int skills) {
  Home& home = warm(skills);
  for (auto _ : state) {
    const double took = home.listJson();
    if (took < 0) {
      state.SkipWithError("library list --json failed");
      return;
    }
    state.SetIterationTime(took);
  }
}

void BM_AppOpen1000(benchmark::State& state) { timeOpen(state, 1000); }
void BM_ListJson1000(benchmark::State& state) { timeList(state, 1000); }
void BM_AppOpen10000(benchmark::State& state) { timeOpen(state, 10000); }
void BM_ListJson10000(benchmark::State& state) { timeList(state, 10000); }
BENCHMARK(BM_AppOpen1000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJson1000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppOpen10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJson10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// An idle minute after a warm open: the window's tick every 4 s refreshes
// when the model says an idle refresh is due, nothing changes in the
// library. Prints the share of one core the model (this process) and its
// host spent (target: under 1% each).
void idleMinute(int skills) {
  Home& home = warm(skills);
  std::unique_ptr<ruroz::LibraryModel> model;
  const bool opened = home.openModel(&model).whole >= 0;
  const auto host = home.hostProcess();
  if (!opened || !host) {
    std::printf("idle minute with %d skills: the open failed\n", skills);
    return;
  }
  using Clock = std::chrono::steady_clock;
  const double app = processorSeconds(::getpid());
  const double served = processorSeconds(*host);
  const auto start = Clock::now();
  int refreshes = 0;
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (Clock::now() - start >= std::chrono::seconds(60)) {
      loop.quit();
      return;
    }
    if (!model->scanInFlight() && model->idleRefreshDue()) {
      model->refresh(std::nullopt, true);
      ++refreshes;
    }
  });
  tick.start(4000);
  loop.exec();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("idle minute with %d skills: %d refreshes, the model %.2f%% and the host %.2f%% of a core "
              "(target < 1%% each)\n",
              skills, refreshes, 100 * (processorSeconds(::getpid()) - app) / seconds,
              100 * (processorSeconds(*host) - served) / seconds);
}

// One first open against one first listing, each on a home never listed.
void firstOpen(int skills) {
  Home::Open opened;
  double listed = 0;
  {
    Home home(skills, "first-app");
    opened = home.openModel();
  }
  {
    Home home(skills, "first-cli");
    listed = home.listJson();
  }
  if (opened.shown <= 0 || opened.whole <= 0 || listed <= 0) {
    std::printf("first open of %d skills: a run failed\n", skills);
    return;
  }
  std::printf(
      "first open of %d skills: model %.3f s (every text in at %.3f s), library list --json %.3f s, ratio %.2f "
      "(target <= 2); the model's longest step %.0f ms (target <= 100)\n",
      skills, opened.shown, opened.whole, listed, opened.shown / listed, 1000 * opened.longestStep);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nwarm open of 1,000 skills / library list --json: %.2f (target <= 2)\n",
              reporter.ratio("BM_AppOpen1000", "BM_ListJson1000"));
  std::printf("warm open of 10,000 skills / library list --json: %.2f (target <= 2)\n",
              reporter.ratio("BM_AppOpen10000", "BM_ListJson10000"));
  std::printf("warm open of 10,000 skills / of 1,000: %.2f (target <= 12)\n",
              reporter.ratio("BM_AppOpen10000", "BM_AppOpen1000"));
  idleMinute(10000);
  homes().clear();
  firstOpen(1000);
  firstOpen(10000);
  benchmark::Shutdown();
  return 0;
}
