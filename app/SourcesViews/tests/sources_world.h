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
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/helpers.h"

namespace sources_world {

namespace fs = std::filesystem;
using model_world::patience;

using zevaved_testsupport::read_file;
using zevaved_testsupport::write_file;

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
    write_file(sandbox.library / (".agent-standin/" + tool + ".json"), control.write().value());
  }
};

// --- The Plugins place -------------------------------------------------------------------------
namespace plugins_place {

// A tool's control that prints `listing` for "plugin list" (after `sleepMs`),
// answers "plugin <action>" with `action` (exit code and pause), and prints
// an empty marketplace list.
inline ruroz::JSONValue listingControl(const std::string& listing, int sleepMs = 0, int actionExit = 0,
                                       int actionSleepMs = 0) {
  using ruroz::JSONValue;
  return JSONValue::object(
      {{"responses",
        JSONValue::array({
            JSONValue::object(
                {{"args", JSONValue::array({"plugin", "list"})}, {"stdout", listing}, {"sleepMs", sleepMs}}),
            JSONValue::object({{"args", JSONValue::array({"plugin", "marketplace"})}, {"stdout", "[]"}}),
            JSONValue::object({{"args", JSONValue::array({"plugin"})},
                               {"stdout", "{}"},
                               {"exit", actionExit},
                               {"sleepMs", actionSleepMs}}),
        })}});
}

// Replaces a tool's answers while it may be running: a run reads either the
// old control file or the new one, never half of one.
inline void replaceToolAnswers(SourcesWorld& world, const std::string& tool, const ruroz::JSONValue& control) {
  const fs::path file = world.sandbox.library / (".agent-standin/" + tool + ".json");
  write_file(file.string() + ".new", control.write().value());
  fs::rename(file.string() + ".new", file);
}

// The arguments of every run of a tool so far, joined by spaces, in order.
inline std::vector<std::string> toolRuns(const SourcesWorld& world, const std::string& tool) {
  std::vector<std::string> out;
  std::ifstream in(world.sandbox.library / (".agent-standin/" + tool + ".runs"));
  for (std::string line; std::getline(in, line);) {
    const auto run = ruroz::JSONValue::parse(line);
    std::string args;
    if (const auto* list = run ? (*run)["args"].asArray() : nullptr)
      for (const auto& a : *list) args += (args.empty() ? "" : " ") + a.string().value_or("?");
    out.push_back(args);
  }
  return out;
}

// When each finished run of a tool ended (steady clock, milliseconds), with
// its arguments, in the order they ended.
inline std::vector<std::pair<std::string, std::int64_t>> toolEnds(const SourcesWorld& world, const std::string& tool) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  std::ifstream in(world.sandbox.library / (".agent-standin/" + tool + ".times"));
  for (std::string line; std::getline(in, line);) {
    const auto run = ruroz::JSONValue::parse(line);
    if (!run) continue;
    std::string args;
    if (const auto* list = (*run)["args"].asArray())
      for (const auto& a : *list) args += (args.empty() ? "" : " ") + a.string().value_or("?");
    out.emplace_back(args, (*run)["end"].integer().value_or(0));
  }
  return out;
}

}  // namespace plugins_place

// --- The GitHub import sheet's helpers ---

// "owner/<name>" on the stand-in with one skill folder, "skills/pdf-tools",
// on its default branch; the commit.
inline const std::string kPdfToolsSkill =
    "---\nname: pdf-tools\ndescription: Reads PDFs.\nlicense: MIT\n---\n"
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
  ruroz::JSONValue::Array responses{
      ruroz::JSONValue::object({{"args", ruroz::JSONValue::array({"plugin", "list"})}, {"stdout", catalogue}})};
  for (auto& other : others) responses.push_back(std::move(other));
  world.toolAnswers("claude", ruroz::JSONValue(ruroz::JSONValue::Object{{"responses", std::move(responses)}}));
}


// --- Marketplace sources ---------------------------------------------------------------------
namespace marketplace_sources {

// One marketplace as the agents' tools list it: a source given as "repo"
// (none when empty), managed by the agent or not.
inline ruroz::JSONValue marketplace(const std::string& name, const std::string& repo, bool managed = false) {
  ruroz::JSONValue::Object entry{{"name", name}};
  if (!repo.empty()) entry["repo"] = repo;
  if (managed) entry["managed"] = true;
  return entry;
}

// A tool's control that prints `listing` for "plugin marketplace list" (after
// `listSleepMs`; with `listExit` other than 0 it complains on stderr and
// exits so instead), and answers every other marketplace command with "{}"
// after `changeSleepMs` and with `changeExit`.
inline ruroz::JSONValue marketplaceControl(ruroz::JSONValue::Array listing, int listExit = 0, int changeSleepMs = 0,
                                           int changeExit = 0, int listSleepMs = 0) {
  using ruroz::JSONValue;
  JSONValue::Object list{{"args", JSONValue::array({"plugin", "marketplace", "list"})}, {"sleepMs", listSleepMs}};
  if (listExit != 0) {
    list["stderr"] = "marketplace list unavailable";
    list["exit"] = listExit;
  } else {
    list["stdout"] = JSONValue(std::move(listing)).write().value();
  }
  JSONValue::Object change{{"args", JSONValue::array({"plugin", "marketplace"})},
                           {"stdout", "{}"},
                           {"sleepMs", changeSleepMs},
                           {"exit", changeExit}};
  if (changeExit != 0) change["stderr"] = "marketplace change refused";
  JSONValue::Array responses{JSONValue(std::move(list)), JSONValue(std::move(change))};
  return JSONValue::object({{"responses", JSONValue(std::move(responses))}});
}

}  // namespace marketplace_sources


// --- Remote bundle ---------------------------------------------------------------------------
namespace remote_bundle {

inline const std::string kLintSkill = "---\nname: lint\ndescription: Checks code.\n---\nRun the linter.\n";

// "owner/plugins" on the stand-in with one Claude plugin bundle in
// "tools/lint" (a manifest and one skill) and a file outside it, both on the
// default branch and on "main"; the commit of "main".
inline std::string publishLintBundle(zevaved_testsupport::GitHubStandIn& github) {
  using zevaved_testsupport::GitHubEntry;
  github.add_repository("owner", "plugins");
  const std::vector<GitHubEntry> entries{
      GitHubEntry::file("tools/lint/.claude-plugin/plugin.json", R"({"name":"lint"})"),
      GitHubEntry::file("tools/lint/skills/lint/SKILL.md", kLintSkill), GitHubEntry::file("elsewhere.md", "x")};
  github.commit("owner", "plugins", "HEAD", entries);
  return github.commit("owner", "plugins", "main", entries);
}

}  // namespace remote_bundle

}  // namespace sources_world
