// Indexing a 500-skill repository on the GitHub stand-in against fetching the
// same 500 raw files six at a time with plain Qt requests and no parsing.
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "ruroz_skill_core/community/repository_skill_index.h"
#include "zevaved_testsupport/github_standin.h"

namespace {

using zevaved_testsupport::GitHubEntry;

constexpr int kSkills = 500;
std::unique_ptr<zevaved_testsupport::GitHubStandIn> g_github;
std::string g_commit;

void make_fixture() {
  g_github = zevaved_testsupport::GitHubStandIn::start().value();
  std::vector<GitHubEntry> entries;
  for (int i = 0; i < kSkills; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    entries.push_back(GitHubEntry::file("skills/" + name + "/SKILL.md",
                                        "---\nname: " + name + "\ndescription: Does thing " + std::to_string(i) +
                                            "\nlicense: MIT\n---\n" + std::string(2000, 'x') + "\n"));
  }
  g_github->add_repository("bench", "skills");
  g_commit = g_github->commit("bench", "skills", "main", std::move(entries));
  ::setenv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1", 1);
  ::setenv("ZEVAVED_GITHUB_API_URL", g_github->api_origin().c_str(), 1);
  ::setenv("ZEVAVED_GITHUB_RAW_URL", g_github->raw_origin().c_str(), 1);
}

void Index_Fetch(benchmark::State& state) {
  const auto source = ruroz::SkillRepository::from("bench/skills", true).value();
  for (auto _ : state) {
    auto index = ruroz::RepositorySkillIndex::fetch(source);
    if (!index || index->skills.size() != kSkills) {
      state.SkipWithError(index ? "wrong skill count" : index.error().message.c_str());
      break;
    }
  }
}

void Plain_Downloads(benchmark::State& state) {
  const QString base = QString::fromStdString(g_github->raw_origin() + "/bench/skills/" + g_commit + "/skills/skill-");
  for (auto _ : state) {
    QNetworkAccessManager manager;
    QEventLoop loop;
    int next = 0, running = 0, failed = 0;
    std::function<void()> start = [&] {
      while (running < 6 && next < kSkills) {
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(base + QString::number(next++) + "/SKILL.md")));
        ++running;
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
          if (reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty()) ++failed;
          reply->deleteLater();
          --running;
          if (next < kSkills)
            start();
          else if (running == 0)
            loop.quit();
        });
      }
    };
    start();
    loop.exec();
    if (failed) {
      state.SkipWithError("a plain download failed");
      break;
    }
  }
}

BENCHMARK(Index_Fetch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Plain_Downloads)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  make_fixture();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nrepository index ratio (index fetch / plain downloads): %.2f (target at most 1.3)\n",
              reporter.ratio("Index_Fetch", "Plain_Downloads"));
  g_github.reset();
  benchmark::Shutdown();
  return 0;
}
