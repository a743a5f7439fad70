#pragma once
// What the account views' tests share: this computer's real host signed in to
// the cloud stand-in, the session the views observe with every request it
// sends counted on its way, a synced fixture skill, and another computer of
// the same account where a case needs one.
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "counting_relay.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "session_tasks.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace account_fixture {

namespace fs = std::filesystem;
using zevaved_testsupport::CloudStandIn;

constexpr int patience = 60000;

class SignedIn {
 public:
  real_host::Sandbox sandbox;
  std::unique_ptr<CloudStandIn> cloud;
  std::unique_ptr<ruroz::EngineClient> host;   // this computer's own client, beside the session's
  std::unique_ptr<ruroz::EngineClient> other;  // the other computer's, once otherDevice() ran
  std::unique_ptr<counting_relay::CountingRelay> relay;
  std::unique_ptr<ruroz::PersonalSyncSession> session;
  std::string accountID;

  void setUp() { sandbox.setUp(); }
  void tearDown() {
    session.reset();
    relay.reset();
    host.reset();
    other.reset();
    cloud.reset();
    sandbox.tearDown();
  }

  // Starts the stand-in and this computer's host, signs it in and opens the
  // session over the relay with its first status read; empty, or what failed.
  std::string start() {
    auto started = CloudStandIn::start();
    if (!started) return "cloud stand-in: " + started.error();
    cloud = std::move(*started);
    sandbox.useCloud(cloud->origin());
    host = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(host->connect());
    if (std::string failed = sandbox.signIn(*host); !failed.empty()) return failed;
    auto snapshot = host->call("status.snapshot", ruroz::JSONValue::object());
    if (!snapshot) return "status.snapshot: " + snapshot.error().message();
    accountID = (*snapshot)["sync"]["attached"]["accountID"].string().value_or("");

    auto configuration = host->configuration();
    relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
    configuration.connector = relay->connector();
    session = session_tasks::session(std::make_unique<ruroz::EngineClient>(std::move(configuration)), sandbox.library);
    session->setAvailable(true);
    return refresh();
  }

  // One status refresh of the session; empty, or what failed.
  std::string refresh() {
    const auto refreshed = session_tasks::finish(*session, session->refreshHostStatus());
    if (!refreshed) return "the status refresh did not end";
    if (!refreshed->has_value()) return "status refresh: " + ruroz::PersonalSyncSession::reportText(refreshed->error());
    return "";
  }

  // Writes a skill into the library's shared folder: its SKILL.md and any
  // further files (path, bytes, executable); the skill as the views know it.
  ruroz::Skill writeSkill(const std::string& folder, const std::string& description,
                          const std::vector<std::tuple<std::string, std::string, bool>>& files = {}) {
    return writeSkillIn(sandbox.library, folder, description, files);
  }

  // The same in the given library (another computer's).
  static ruroz::Skill writeSkillIn(const fs::path& library, const std::string& folder, const std::string& description,
                                   const std::vector<std::tuple<std::string, std::string, bool>>& files = {}) {
    const fs::path root = library / ".agents/skills" / folder;
    write(root / "SKILL.md",
          "---\nname: " + folder + "\ndescription: " + description + "\n---\nBody of " + folder + ".\n");
    for (const auto& [path, bytes, executable] : files) write(root / path, bytes, executable);
    ruroz::Skill skill;
    skill.file = root / "SKILL.md";
    skill.name = folder;
    skill.summary = description;
    return skill;
  }

  // Enrols a written skill through this computer's host (reviewed, applied
  // and synced once); its cloud skill id, or empty.
  std::string enrol(const ruroz::Skill& skill) { return enrolOn(*host, skill); }

  // The same through the given computer's host (this one's or another's),
  // with the names and provenance given, if any.
  static std::string enrolOn(ruroz::EngineClient& device, const ruroz::Skill& skill,
                             const std::optional<ruroz::SyncMetadata>& metadata = std::nullopt) {
    const ruroz::HostLibrary library(device);
    auto listing = library.list(std::nullopt, {});
    if (!listing) return "";
    std::optional<std::string> localID;
    for (const auto& s : listing->skills)
      if (s.folder() == skill.file.parent_path()) localID = s.stableID;
    if (!localID) return "";
    ruroz::JSONValue::Object params;
    if (metadata) params = *ruroz::PersonalSyncSession::metadataParams(*metadata).asObject();
    params["localId"] = *localID;
    auto review = device.review("review.enroll", ruroz::JSONValue(std::move(params)));
    if (!review) return "";
    auto enrolled = device.apply(*review);
    if (!enrolled) return "";
    if (!device.call("sync.once", ruroz::JSONValue::object())) return "";
    return (*enrolled)["skillId"].string().value_or("");
  }

  // The cloud skill of that id in the session's status; none before the
  // session's status lists it.
  std::optional<ruroz::SyncCloudSkill> cloudSkill(const std::string& skillID) const {
    if (!session->status()) return std::nullopt;
    for (const auto& c : session->status()->cloudLibrary())
      if (c.skillId == skillID) return c;
    return std::nullopt;
  }

  // Another computer of the account, with its own library; null when it did
  // not start or sign in.
  ruroz::EngineClient* otherDevice(const fs::path& library) {
    cloud->set_browser_decision(CloudStandIn::BrowserDecision::Approve, accountID);
    other = sandbox.otherDevice(cloud->origin(), library);
    return other.get();
  }

  // How many requests of this method the session sent since the relay's
  // log was last cleared.
  long count(const std::string& method) {
    const auto methods = relay->methods();
    return std::ranges::count(methods, method);
  }

  // Starts a session action and waits until it (and its status refresh)
  // ended.
  bool act(const std::function<void()>& action) {
    action();
    return QTest::qWaitFor([&] { return !session->busy(); }, patience);
  }

  static void write(const fs::path& file, std::string_view bytes, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644));
  }
};

}  // namespace account_fixture
