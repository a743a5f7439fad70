#pragma once
// The account's group "Team Alpha" on the cloud stand-in, offered by the
// service with its collection "Core" and a first published release of the
// skills given, for the tests and walks of the group side; and the library
// as they meet it: the agents' folders and one skill of its own,
// field-guide.
#include <QRegularExpression>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace team_group {

inline constexpr const char* kGroup = "5b0c1f5e-7d3a-4c2b-9a1e-3f6d8b2c4e10";
inline constexpr const char* kCollection = "6c1d2a3b-4e5f-4a6b-8c7d-1e2f3a4b5c6d";
inline constexpr const char* kRelease = "7d2e3b4c-5f6a-4b7c-9d8e-2f3a4b5c6d7e";

struct Skill {
  const char* skillID;
  const char* revisionID;
  const char* name;
  const char* description;
  const char* body;
};
inline constexpr Skill kAlpha{"8e3f4c5d-6a7b-4c8d-8e9f-3a4b5c6d7e8f", "a05b6e7f-8c9d-4eaf-a0b1-5c6d7e8f9a01", "alpha",
                              "First of the team.", "Alpha.\n"};
inline constexpr Skill kBeta{"9f4a5d6e-7b8c-4d9e-9fa0-4b5c6d7e8f90", "b16c7f80-9dae-4fb0-b1c2-6d7e8f9a0b12", "beta",
                             "Second of the team.", "Beta.\n"};

// Writes `bytes` as `file`, its folders made first.
inline void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Groups offered, the group and its collection put, and the release of
// `skills` published from their folders written under `sources`: empty
// once published, else why not.
inline std::string offer(zevaved_testsupport::CloudStandIn& cloud, const std::filesystem::path& sources,
                         const std::vector<Skill>& skills) {
  cloud.set_configuration(
      R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
      R"("agentSkillsBaseline":null})");
  cloud.put_group(kGroup, "Team Alpha");
  cloud.put_collection(kGroup, kCollection, "Core");
  std::vector<zevaved_testsupport::CloudStandIn::ReleaseSkill> release;
  for (const Skill& skill : skills) {
    const std::filesystem::path folder = sources / skill.name;
    write(folder / "SKILL.md", std::string("---\nname: ") + skill.name + "\ndescription: " + skill.description +
                                   "\n---\n" + skill.body);
    release.push_back({skill.skillID, skill.revisionID, skill.name, folder, {}, {}});
  }
  const auto published = cloud.publish_folder_release(kGroup, kCollection, kRelease, std::move(release));
  return published ? std::string() : published.error();
}

// Team Alpha offered with its release of alpha and beta (their sources under
// <home>/release-source), the agents' folders made and field-guide written
// into the library: empty once all is in place, else why not.
inline std::string put(ruroz_test::WindowHarness& harness) {
  const std::string published = offer(harness.cloud(), harness.home() / "release-source", {kAlpha, kBeta});
  if (!published.empty()) return published;
  std::filesystem::create_directories(harness.home() / ".claude/skills");
  std::filesystem::create_directories(harness.home() / ".codex");
  harness.writeSkill(".agents/skills", "field-guide", "field-guide", "Guides field work.");
  return {};
}

// Signed in, Core subscribed to and placed under `parent` with its
// agents' links, every request sent, the group's page shown: the state the
// walks of a placed collection start from. Empty, or what did not happen.
inline std::string subscribeAndPlace(ruroz_test::WindowHarness& harness, const std::filesystem::path& parent) {
  using namespace std::chrono_literals;
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  const auto idle = [&] { return !session.busy(); };
  if (const QString failed = harness.signIn(); !failed.isEmpty()) return "signing in: " + failed.toStdString();
  if (!harness.waitFor([&] { return idle() && !session.groups().empty(); }, 60s)) return "the group never came";
  harness.app().model().setPlace(ruroz::AppPlace::group(kGroup));
  const QString row = QStringLiteral("collectionRow-") + kCollection;
  if (!harness.waitFor([&] { return idle() && harness.click(row); }, 60s)) return "Core's row never showed";
  const auto approve = [&] {
    return harness.waitFor([&] { return idle() && harness.shown("approveReview"); }, 60s) &&
           harness.click("consent") && harness.waitFor([&] { return harness.click("approveReview"); }) &&
           harness.waitFor([&] { return idle() && !harness.shown("collectionReview"); }, 60s);
  };
  const auto sent = [&] {
    return harness.waitFor([&] { return harness.trigger("sendPending"); }) &&
           harness.waitFor([&] { return idle() && !harness.shown("collectionsWaiting"); }, 60s);
  };
  if (!harness.waitFor([&] { return idle() && harness.click("reviewSubscription"); }, 60s) || !approve() || !sent())
    return "the subscription was not approved and sent";
  std::filesystem::create_directories(parent);
  if (!harness.waitFor([&] { return idle() && harness.trigger("manageInstallation"); }, 60s) ||
      !harness.waitFor([&] { return harness.shown("collectionInput"); }))
    return "Review Installation… did not open";
  harness.answerNextFolder(parent);
  if (!harness.click("chooseParent") ||
      !harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }) ||
      !harness.click("reviewExactFiles") || !approve())
    return "the installation was not approved";
  if (!harness.waitFor([&] { return harness.texts("installedItem").size() == 2; }, 60s) || !sent())
    return "the collection was not placed";
  return {};
}

// Another device of the signed-in account unsubscribes from Core, as that
// device sends it to the service: empty once the service took it, else why
// not. This computer hears of it with its host's next round.
inline std::string unsubscribeElsewhere(ruroz_test::WindowHarness& harness) {
  auto& cloud = harness.cloud();
  const auto& identity = harness.app().model().accountSync().identity();
  if (!identity) return "not signed in";
  const auto other = cloud.mint({"account:read", "sync:read", "sync:write"}, identity->accountId);
  const std::string subscription = cloud.subscription(kGroup, kCollection).value_or("");
  const QRegularExpressionMatch version =
      QRegularExpression(R"("version":(\d+))").match(QString::fromStdString(subscription));
  if (!version.hasMatch()) return "no subscription: " + subscription;
  const auto answer = cloud.send_as(
      other, "POST", "/api/native/v1/groups/" + std::string(kGroup) + "/collections/" + kCollection + "/unsubscribe",
      "{\"expectedVersion\":" + version.captured(1).toStdString() + "}");
  return answer.status == 200 ? std::string() : std::to_string(answer.status) + " " + answer.body;
}

}  // namespace team_group
