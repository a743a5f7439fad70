// The published releases list filling itself with the whole public catalogue
// (1,000 releases, in the pages the host gives: 24 releases a page, so 42
// pages) from one real host over the cloud stand-in, against the same pages
// read bare through the session plus a plain list widget filled with the
// 1,000 titles; one run each.
// Prints the ratio list / (bare pages + plain list) (target: at most 1.5).
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosted_skills_view.h"
#include "ratio_reporter.h"
#include "real_host.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "session_finish.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace {

using session_finish::finish;

using ruroz::PersonalSyncSession;
using zevaved_testsupport::CloudStandIn;

constexpr int kReleases = 1000;

std::string numbered(const char* form, int n) {
  char id[37];
  std::snprintf(id, sizeof id, form, n);
  return id;
}

// The stand-in publishing the catalogue, a host over it and the app's model
// whose session talks to that host.
struct World {
  std::unique_ptr<CloudStandIn> cloud;
  real_host::Sandbox sandbox;
  std::unique_ptr<ruroz::EngineClient> starter;  // started the host
  std::unique_ptr<ruroz::LibraryModel> model;
  std::vector<QString> titles;
  bool ready = false;

  World() {
    auto started = CloudStandIn::start();
    if (!started) return;
    cloud = std::move(*started);
    cloud->set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"hosted_publication\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    for (int n = 0; n < kReleases; ++n) {
      zevaved_testsupport::PublicRelease release;
      release.publication_id = numbered("%08x-0a0a-4a0a-8a0a-0a0a0a0a0a0a", n);
      release.release_id = numbered("%08x-0b0b-4b0b-9b0b-0b0b0b0b0b0b", n);
      release.title = "Release checklist " + std::to_string(n);
      release.summary = "Walks through the staging checks before a release is tagged.";
      release.publisher = "Ann";
      release.files = {{"SKILL.md", "---\nname: checklist\ndescription: Checks.\n---\nRun the checks.\n", false, {}}};
      titles.push_back(QString::fromStdString(release.title));
      cloud->publish(std::move(release));
    }

    sandbox.setUp();
    sandbox.useCloud(cloud->origin());
    starter = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(starter->connect());
    const auto client = sandbox.configuration(std::nullopt);
    ruroz::LibraryModel::Options options;
    options.arguments = {"Ruroz", "--library-home", sandbox.library.string()};
    options.home = sandbox.home;
    options.configFolder = sandbox.root / "config";
    options.dataFolder = sandbox.root / "data";
    options.sessionFactory = [client](const ruroz::Library& library) {
      return std::make_unique<PersonalSyncSession>(
          library, ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true),
          std::make_unique<ruroz::EngineClient>(client), false, [](const QUrl&) { return false; });
    };
    model = std::make_unique<ruroz::LibraryModel>(std::move(options));
    ready = true;
  }
  ~World() {
    model.reset();
    starter.reset();
    sandbox.tearDown();
  }
};

World* g_world = nullptr;

// Every page through the session, as the list asks for them; the releases
// read, or -1 when a page failed or the host asked to wait.
int readBare() {
  PersonalSyncSession& session = g_world->model->accountSync();
  std::optional<std::string> cursor;
  int read = 0;
  do {
    auto page = finish(session, session.discoverPublic(cursor));
    if (!page || !page->has_value() || (*page)->retryNotBefore) return -1;
    read += static_cast<int>((*page)->items.size());
    cursor = (*page)->next;
  } while (cursor);
  return read;
}

// What a run filled, let go of after the timed run: taking a thousand rows
// down is not listing them.
std::unique_ptr<QWidget> g_filled;

int fillPlainList() {
  auto list = std::make_unique<QListWidget>();
  list->resize(760, 640);
  list->show();
  for (const QString& title : g_world->titles) list->addItem(title);
  QCoreApplication::processEvents();
  const int count = list->count();
  g_filled = std::move(list);
  return count;
}

// The list shown, then "Load More" pressed until the host has no further
// page; the rows listed, or -1 when a page was refused.
int fillView() {
  auto window = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(window.get());
  auto* view = new ruroz::HostedSkillsView(*g_world->model, true);
  column->addWidget(view);
  window->resize(760, 640);
  window->show();
  auto* loadMore = view->findChild<QAbstractButton*>("loadMore");
  for (;;) {
    while (view->loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (view->error()) return -1;
    if (!view->cursor()) break;
    loadMore->click();
  }
  QCoreApplication::processEvents();
  const int count = static_cast<int>(view->findChildren<QAbstractButton*>("release").size());
  g_filled = std::move(window);
  return count;
}

void BarePages(benchmark::State& state) {
  for (auto _ : state)
    if (readBare() != kReleases) return state.SkipWithError("the catalogue was not read whole");
}

void PlainList(benchmark::State& state) {
  for (auto _ : state)
    if (fillPlainList() != kReleases) return state.SkipWithError("the list was not filled");
  g_filled.reset();
}

void ReleasesList(benchmark::State& state) {
  for (auto _ : state)
    if (fillView() != kReleases) return state.SkipWithError("the view did not list the catalogue");
  g_filled.reset();
}

BENCHMARK(BarePages)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PlainList)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReleasesList)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  World world;
  if (!world.ready) {
    std::fprintf(stderr, "the stand-in, the host or the model could not be set up\n");
    return 1;
  }
  g_world = &world;
  // Each road once untimed: the host's first reads of the catalogue and the
  // toolkit's first fonts and polish are neither side's work.
  const bool listed = readBare() == kReleases && fillPlainList() == kReleases && fillView() == kReleases;
  g_filled.reset();
  if (!listed) {
    std::fprintf(stderr, "the catalogue could not be listed\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& s = reporter.seconds;
  if (s.count("BarePages") && s.count("PlainList") && s.count("ReleasesList")) {
    const double base = s.at("BarePages") + s.at("PlainList");
    std::printf("\nlist %.2f ms / (bare pages %.2f ms + plain list %.2f ms): %.2f (target <= 1.5)\n",
                s.at("ReleasesList") * 1e3, s.at("BarePages") * 1e3, s.at("PlainList") * 1e3,
                s.at("ReleasesList") / base);
  }
  g_world = nullptr;
  benchmark::Shutdown();
  return 0;
}
