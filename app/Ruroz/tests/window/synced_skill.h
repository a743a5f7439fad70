#pragma once
// Steps the window tests of synced skills share: a fixture skill synced
// through the app's own host, and a skill chosen in the Skills place.
#include <QString>
#include <chrono>
#include <filesystem>

#include "account_fixture.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "window_harness.h"

namespace synced_skill {

// Enrols the skill of this SKILL.md through the app's host under these names,
// then syncs until the app's session lists it in the cloud library; empty,
// or what did not happen.
inline QString sync(ruroz_test::WindowHarness& harness, const std::filesystem::path& skillFile,
                    const ruroz::SyncMetadata& metadata) {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  ruroz::Skill skill;
  skill.file = skillFile;
  ruroz::EngineClient client(session.host()->configuration());
  if (account_fixture::SignedIn::enrolOn(client, skill, metadata).empty()) return "the enrolment failed";
  const bool listed = harness.waitFor(
      [&] {
        if (!session.busy()) session.sync(ruroz::SyncTrigger::foreground);
        return session.status() && !session.status()->cloudLibrary().empty();
      },
      std::chrono::seconds(60));
  return listed ? QString() : QStringLiteral("the cloud library did not list the skill");
}

// Shows the Skills place and selects the skill of this SKILL.md once it is
// listed; false when it is not.
inline bool select(ruroz_test::WindowHarness& harness, const std::filesystem::path& skillFile) {
  auto& model = harness.app().model();
  if (!harness.clickRow("sidebarList", QString(ruroz::AppSidebar::skillsTag))) return false;
  return harness.waitFor([&] {
    for (const auto& s : model.skills())
      if (s.file == skillFile) {
        model.select(s.id());
        return true;
      }
    return false;
  });
}

}  // namespace synced_skill
