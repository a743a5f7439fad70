#pragma once
// What the updates views' tests share: the model's world (a private home and
// library, the real `zevaved serve`, scripted prompts, an injected clock)
// with the update checks installed, the GitHub stand-in as the host's GitHub,
// and the Claude stand-in as the only agent tool on the search path (Codex
// is missing).
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "model_world.h"
#include "ruroz_app_core/library_model.h"
#include "update_checks.h"
#include "zevaved_testsupport/github_standin.h"

namespace updates_fixture {

namespace fs = std::filesystem;
using model_world::patience;

inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdatesWorld : public model_world::World {
 public:
  std::unique_ptr<zevaved_testsupport::GitHubStandIn> github;

  // The sandbox, with the GitHub stand-in running and the Claude stand-in as
  // the only agent tool; call before startHost().
  bool setUpWorld() {
    setUp();
    auto started = zevaved_testsupport::GitHubStandIn::start();
    if (!started) return false;
    github = std::move(*started);
    sandbox.extraVariables["ZEVAVED_GITHUB_API_URL"] = github->api_origin();
    sandbox.extraVariables["ZEVAVED_GITHUB_RAW_URL"] = github->raw_origin() + "/";
    const fs::path bin = sandbox.root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(ZEVAVED_CLAUDE_STANDIN, bin / "claude");
    sandbox.setEnv("PATH", bin.string());
    return true;
  }
  void tearDownWorld() {
    tearDown();
    github.reset();
  }

  // A model over the real host with the update checks installed.
  ruroz::LibraryModel& makeCheckedModel(Host host = Host::real) {
    auto& m = makeModel(host);
    ruroz::UpdateChecks::install(m);
    return m;
  }

  // The Claude tool's scripted answers (the stand-in's control file).
  void claudeAnswers(const ruroz::JSONValue& control) {
    writeFile(sandbox.library / ".agent-standin/claude.json", control.write().value());
  }
};

}  // namespace updates_fixture
