#pragma once
// What the sources views' tests share: the model's world (a private home and
// library, the real `zevaved serve` through a counting relay, scripted
// prompts, an injected clock) with the GitHub stand-in as the host's GitHub
// and the Claude and Codex stand-ins as the agent tools on the search path.
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "model_world.h"
#include "ruroz_app_core/library_model.h"
#include "zevaved_testsupport/github_standin.h"

namespace sources_world {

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

class SourcesWorld : public model_world::World {
 public:
  std::unique_ptr<zevaved_testsupport::GitHubStandIn> github;

  // The sandbox with the GitHub stand-in running and both agent tools on the
  // search path (`codex` too unless `withCodex` is false); call before
  // startHost().
  bool setUpWorld(bool withCodex = true) {
    setUp();
    auto started = zevaved_testsupport::GitHubStandIn::start();
    if (!started) return false;
    github = std::move(*started);
    sandbox.extraVariables["ZEVAVED_GITHUB_API_URL"] = github->api_origin();
    sandbox.extraVariables["ZEVAVED_GITHUB_RAW_URL"] = github->raw_origin() + "/";
    const fs::path bin = sandbox.root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(ZEVAVED_CLAUDE_STANDIN, bin / "claude");
    if (withCodex) fs::create_symlink(ZEVAVED_CODEX_STANDIN, bin / "codex");
    sandbox.setEnv("PATH", bin.string());
    return true;
  }
  void tearDownWorld() {
    tearDown();
    github.reset();
  }

  // A tool's scripted answers (the stand-in's control file), for "claude"
  // or "codex".
  void toolAnswers(const std::string& tool, const ruroz::JSONValue& control) {
    writeFile(sandbox.library / (".agent-standin/" + tool + ".json"), control.write().value());
  }
};

// --- A plugin's details and the opening of a cached skill's plugin ---------------------------

// One installed Claude plugin as the tool lists it.
inline ruroz::JSONValue claudeInstalled(const std::string& id, const std::string& scope, const fs::path& folder,
                                        const std::string& version = "1.0", bool enabled = true) {
  ruroz::JSONValue::Object entry{{"id", id}, {"scope", scope}, {"version", version}, {"enabled", enabled}};
  if (!folder.empty()) entry["installPath"] = folder.string();
  return entry;
}

// The Claude tool lists `installed` (nothing to install) and answers every
// other run as the `others` responses say (matched by argument prefix), else
// quietly.
inline void claudeLists(SourcesWorld& world, ruroz::JSONValue::Array installed, ruroz::JSONValue::Array others = {}) {
  const std::string catalogue = ruroz::JSONValue(ruroz::JSONValue::Object{{"installed", std::move(installed)},
                                                                         {"available", ruroz::JSONValue::Array{}}})
                                    .write()
                                    .value();
  ruroz::JSONValue::Array responses{ruroz::JSONValue::object(
      {{"args", ruroz::JSONValue::array({"plugin", "list"})}, {"stdout", catalogue}})};
  for (auto& other : others) responses.push_back(std::move(other));
  world.toolAnswers("claude", ruroz::JSONValue(ruroz::JSONValue::Object{{"responses", std::move(responses)}}));
}

}  // namespace sources_world
