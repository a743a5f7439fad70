// The bundle inspector's change list of two bundles of 200 text files of
// 1,500 lines each, about one line in thirty-three changed in every file,
// against the system's recursive diff run as a process over the same two
// folders on disk; one run of each, and the ratio printed (target at most
// 1.5).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "bundle_inspector.h"
#include "ratio_reporter.h"

namespace {

constexpr int kFiles = 200;
constexpr int kLines = 1'500;
// Every 33rd line of a file changes, about 3 %.
constexpr int kChangeEvery = 33;

// A skill's reference file: numbered steps of prose and commands.
std::string lineOf(int file, int n, bool changed) {
  const std::string k = std::to_string(file) + "." + std::to_string(n);
  switch (n % 4) {
    case 0:
      return "## Step " + k + (changed ? ": check the staging deploy again" : ": check the staging deploy");
    case 1:
      return "Run `make release STAGE=" + k + "` and wait for the dashboards" + (changed ? " to settle." : ".");
    case 2:
      return changed ? "- Ask the on-call engineer " + k + " to confirm" : "- Post the go-ahead for stage " + k;
    default:
      return "> Never skip stage " + k + (changed ? "; the later ones rely on its tags." : ".");
  }
}

std::string pathOf(int file) {
  char name[32];
  std::snprintf(name, sizeof name, "references/step-%03d.md", file);
  return name;
}

struct Bundles {
  ruroz::SyncBundle reviewed;
  ruroz::SyncBundle current;
  std::size_t changedLines = 0;
};

void add(ruroz::SyncBundle& bundle, std::string path, std::string bytes) {
  const QByteArray sha = QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                  QCryptographicHash::Sha256)
                             .toHex();
  bundle.manifest.files.push_back({std::move(path), static_cast<std::int64_t>(bytes.size()), sha.toStdString(), false});
  bundle.contents.push_back(std::move(bytes));
}

// The current bundle, and the reviewed one with every file edited.
const Bundles& bundles() {
  static const Bundles both = [] {
    Bundles out;
    for (int f = 0; f < kFiles; ++f) {
      std::string before, after;
      for (int n = 0; n < kLines; ++n) {
        const bool changed = (n + f) % kChangeEvery == 0;
        out.changedLines += changed;
        before += lineOf(f, n, false) + "\n";
        after += lineOf(f, n, changed) + "\n";
      }
      add(out.current, pathOf(f), std::move(before));
      add(out.reviewed, pathOf(f), std::move(after));
    }
    return out;
  }();
  return both;
}

void write(const QString& root, const ruroz::SyncBundle& bundle) {
  for (std::size_t i = 0; i < bundle.contents.size(); ++i) {
    const QString path = root + "/" + QString::fromStdString(bundle.manifest.files[i].path);
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream(path.toStdString(), std::ios::binary) << bundle.contents[i];
  }
}

void BM_SystemDiff(benchmark::State& state) {
  QTemporaryDir folder;
  const QString current = folder.path() + "/current", reviewed = folder.path() + "/reviewed";
  write(current, bundles().current);
  write(reviewed, bundles().reviewed);
  for (auto _ : state) {
    QProcess diff;
    diff.start(QStringLiteral("/usr/bin/diff"), {QStringLiteral("-r"), current, reviewed});
    diff.waitForFinished(-1);
    const QByteArray out = diff.readAllStandardOutput();
    benchmark::DoNotOptimize(out.size());
    if (diff.exitCode() != 1) state.SkipWithError("diff found no difference");
  }
}
BENCHMARK(BM_SystemDiff)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChangeList(benchmark::State& state) {
  std::vector<ruroz::BundleInspector::Change> changes;
  for (auto _ : state) {
    changes = ruroz::BundleInspector::changes(bundles().reviewed, bundles().current);
    benchmark::DoNotOptimize(changes.data());
  }
  std::size_t entries = 0;
  for (const auto& change : changes)
    entries += static_cast<std::size_t>(std::count(change.lines.begin(), change.lines.end(), '\n')) + 1;
  // Each changed line is one removal and one insertion.
  if (changes.size() != kFiles || entries != 2 * bundles().changedLines) state.SkipWithError("unexpected changes");
}
BENCHMARK(BM_ChangeList)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  bundles();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_ChangeList") && reporter.seconds.count("BM_SystemDiff"))
    std::printf("change list: %.2f ms, diff -r %.2f ms, ratio %.2f (target <= 1.5)\n",
                reporter.seconds.at("BM_ChangeList") * 1e3, reporter.seconds.at("BM_SystemDiff") * 1e3,
                reporter.ratio("BM_ChangeList", "BM_SystemDiff"));
  benchmark::Shutdown();
  return 0;
}
