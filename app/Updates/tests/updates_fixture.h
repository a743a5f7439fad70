#pragma once
// What the updates views' tests share: the model's world (a private home and
// library, the real `zevaved serve`, scripted prompts, an injected clock)
// with the update checks installed, the GitHub stand-in as the host's GitHub,
// and the Claude stand-in as the only agent tool on the search path (Codex
// is missing).
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "model_world.h"
#include "ruroz_app_core/library_model.h"
#include "update_checks.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/helpers.h"

namespace updates_fixture {

namespace fs = std::filesystem;
using model_world::patience;

using zevaved_testsupport::read_file;
using zevaved_testsupport::write_file;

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
    write_file(sandbox.library / ".agent-standin/claude.json", control.write().value());
  }
};

// --- Updates inbox ---------------------------------------------------------------------------------
// Rows for the inbox made in memory, for a hostless model fed through its
// setters.
namespace inbox_rows {

// A change of one file; `conflict` when both sides changed it.
inline ruroz::FileChange change(const std::string& path, bool conflict = false) {
  ruroz::FileChange c;
  c.path = path;
  c.local = "mine";
  c.upstream = "theirs";
  c.conflict = conflict;
  return c;
}

// A personal skill's row named `name`, its id "/skills/<name>/SKILL.md".
inline ruroz::InboxEntry entry(const std::string& name) {
  ruroz::InboxEntry e;
  e.skill.name = name;
  e.skill.file = "/skills/" + name + "/SKILL.md";
  e.skill.scopes = {"user"};
  e.skill.agents = {"Codex", "Claude"};
  return e;
}

inline ruroz::InboxEntry reviewed(const std::string& name, std::vector<ruroz::FileChange> changes) {
  auto e = entry(name);
  e.review = ruroz::UpdateReview::presenting(std::move(changes), true);
  return e;
}

inline ruroz::InboxEntry cached(const std::string& name, std::int64_t changes, std::int64_t conflicts) {
  auto e = entry(name);
  e.fromHost = true;
  e.cachedChanges = changes;
  e.cachedConflicts = conflicts;
  return e;
}

inline ruroz::InboxEntry failed(const std::string& name, const std::string& error) {
  auto e = entry(name);
  e.error = error;
  return e;
}

inline ruroz::PluginUpdateCheck plugin(const std::string& name, ruroz::PluginUpdateCheck::Status status,
                                       const std::string& scope = "user", bool managed = false) {
  ruroz::PluginUpdateCheck c;
  c.plugin.agent = ruroz::AgentTool::claude;
  c.plugin.name = name;
  c.plugin.selector = name + "@market";
  c.plugin.scope = scope;
  c.plugin.managed = managed;
  c.plugin.installed = true;
  c.plugin.version = "1.0.0";
  c.status = status;
  c.detail = status == ruroz::PluginUpdateCheck::Status::unknown ? "Catalogue could not be read" : "1.0.0 \u2192 1.1.0";
  return c;
}

}  // namespace inbox_rows

}  // namespace updates_fixture

// --- Update checks ---------------------------------------------------------------------------

namespace updates_fixture {

// The repository of the GitHub stand-in that checked skills come from.
inline constexpr const char* kOwner = "octo";
inline constexpr const char* kRepository = "octo/skills";
inline constexpr const char* kRef = "main";

inline std::string skillText(const std::string& name, const std::string& body) {
  return "---\nname: " + name + "\ndescription: The " + name + " skill.\n---\n" + body;
}

// Puts the skills (folder name → SKILL.md body) at the tip of the stand-in's
// branch, each in a folder of that name; the commit.
inline std::string commitSkills(UpdatesWorld& world, const std::vector<std::pair<std::string, std::string>>& bodies) {
  std::vector<zevaved_testsupport::GitHubEntry> entries;
  for (const auto& [folder, body] : bodies)
    entries.push_back(zevaved_testsupport::GitHubEntry::file(folder + "/SKILL.md", skillText(folder, body)));
  return world.github->commit(kOwner, "skills", kRef, entries);
}

// Installs the stand-in's folder as a Claude skill tracking it, through the
// host the world started; the host's refusal, or empty.
inline std::string importFromGitHub(UpdatesWorld& world, const std::string& folder) {
  const ruroz::HostLibrary host(*world.starter);
  const auto source = ruroz::HostLibrary::GitHubSource::fromRepository(kRepository, folder, kRef);
  const auto context = ruroz::HostLibrary::GitHubContext::importing;
  auto review = host.reviewGitHub(source, std::nullopt, true, false);
  if (!review) return ruroz::HostLibrary::gitHubMessage(review.error(), context, {});
  auto installed = host.installGitHub(*review, true, false, std::nullopt);
  return installed ? std::string() : ruroz::HostLibrary::gitHubMessage(installed.error(), context, {});
}

// The Claude tool lists one plugin of the user's installed from the "tools"
// marketplace, and knows no marketplace.
inline void claudeWithPlugin(UpdatesWorld& world) {
  using ruroz::JSONValue;
  const fs::path folder = world.sandbox.library / "plug/formatter";
  write_file(folder / "README.md", "# Formatter\n");
  const std::string catalogue =
      JSONValue::object({{"installed", JSONValue::array({JSONValue::object({{"id", "formatter@tools"},
                                                                            {"version", "1.0"},
                                                                            {"scope", "user"},
                                                                            {"installPath", folder.string()}})})},
                         {"available", JSONValue::array({})}})
          .write()
          .value();
  world.claudeAnswers(JSONValue::object(
      {{"responses", JSONValue::array({
                         JSONValue::object({{"args", JSONValue::array({"plugin", "list"})}, {"stdout", catalogue}}),
                         JSONValue::object({{"args", JSONValue::array({"plugin", "marketplace"})}, {"stdout", "[]"}}),
                     })}}));
}

// Waits until the model runs no full check; false after a minute.
inline bool checked(ruroz::LibraryModel& model) {
  return QTest::qWaitFor([&] { return !model.checkingUpdates(); }, patience);
}

}  // namespace updates_fixture

// ---- The update review ----
#include <optional>
#include <set>

#include "ruroz_native_account/host_library.h"

namespace updates_fixture {

// The skill of this SKILL.md as the model lists it.
inline std::optional<ruroz::Skill> listed(const ruroz::LibraryModel& model, const fs::path& file) {
  for (const auto& skill : model.skills())
    if (skill.file == file) return skill;
  return std::nullopt;
}

// The record the host lists for the skill in `folder`, read beside the model.
inline std::optional<ruroz::HostLibrary::Record> hostRecord(const ruroz::HostLibrary& library, const fs::path& folder) {
  const auto listing = library.list(std::nullopt, {});
  if (listing)
    for (const auto& skill : listing->skills)
      if (skill.folder() == folder) return listing->records.at(skill.file.string());
  return std::nullopt;
}

// Takes every file of `source` into the skill in `folder` once: the source
// is then the one the skill tracks, and its files the baseline.
inline bool track(const ruroz::HostLibrary& library, const fs::path& folder, const ruroz::HostUpdateSource& source) {
  const auto record = hostRecord(library, folder);
  if (!record) return false;
  const auto review = library.reviewUpdate(*record, source);
  if (!review) {
    qWarning("review: %s", ruroz::HostLibrary::updateMessage(review.error(), std::nullopt).c_str());
    return false;
  }
  std::set<std::string> all;
  for (const auto& change : review->update.changes) all.insert(change.path);
  return library.applyUpdate(*review, all, {}).has_value();
}

}  // namespace updates_fixture
