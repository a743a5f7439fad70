#pragma once
// The library the views' tests look at, written straight to disk before the
// host lists it: "Deploy" three times (the shared library, a project and a
// plugin's cache), a project-only skill, a skill only in Claude's own folder
// and a skill built into Codex.
#include <filesystem>

#include "model_world.h"

namespace library_fixture {

namespace fs = std::filesystem;

struct Paths {
  fs::path project;        // a project folder with its own skills
  fs::path deploy;         // the shared library's Deploy
  fs::path projectDeploy;  // the project's Deploy
  fs::path pluginDeploy;   // Deploy in the Alpha plugin's cache (Claude)
  fs::path projectOnly;    // a skill only the project has
  fs::path claudeOnly;     // a skill only in Claude's own skills folder
  fs::path builtIn;        // a skill built into Codex
};

inline Paths write(model_world::World& world) {
  using model_world::World;
  const fs::path home = world.sandbox.library;
  Paths paths;
  paths.project = home / "projects/app";
  paths.deploy = World::writeSkill(home / ".agents/skills", "deploy", "Deploy", "Ships the app.");
  paths.projectDeploy =
      World::writeSkill(paths.project / ".agents/skills", "deploy", "Deploy", "Ships this project.");
  paths.pluginDeploy = World::writeSkill(home / ".claude/plugins/cache/acme/alpha/1.2.0/skills", "deploy", "Deploy",
                                         "Ships with the Alpha plugin.");
  paths.projectOnly =
      World::writeSkill(paths.project / ".agents/skills", "project-notes", "Project Notes", "Notes for this project.");
  paths.claudeOnly = World::writeSkill(home / ".claude/skills", "claude-only", "Claude Only", "Only Claude has it.");
  paths.builtIn =
      World::writeSkill(home / ".codex/skills/.system", "builtin-helper", "Builtin Helper", "Comes with Codex.");
  return paths;
}

}  // namespace library_fixture
