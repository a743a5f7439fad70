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

// --- The GitHub import sheet's helpers ---

// "owner/<name>" on the stand-in with one skill folder, "skills/pdf-tools",
// on its default branch; the commit.
inline const std::string kPdfToolsSkill = "---\nname: pdf-tools\ndescription: Reads PDFs.\nlicense: MIT\n---\n"
                                          "# PDF tools\n\nUse the tools.\n";
inline std::string publishPdfTools(zevaved_testsupport::GitHubStandIn& github, const std::string& name = "tools",
                                   bool isPrivate = false) {
  using zevaved_testsupport::GitHubEntry;
  github.add_repository("owner", name, isPrivate);
  return github.commit("owner", name, "HEAD",
                       {GitHubEntry::file("skills/pdf-tools/SKILL.md", kPdfToolsSkill),
                        GitHubEntry::file("skills/pdf-tools/docs/guide.md", "Read the guide.\n"),
                        GitHubEntry::file("skills/pdf-tools/scripts/run.sh", "#!/bin/sh\necho pdf\n", true),
                        GitHubEntry::file("README.md", "Tools.\n")});
}

// The preview copies ("zevaved-github-…") in a temporary folder.
inline std::vector<fs::path> previewCopies(const fs::path& temporary) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temporary, ec))
    if (entry.path().filename().string().starts_with("zevaved-github-")) out.push_back(entry.path());
  return out;
}

}  // namespace sources_world
