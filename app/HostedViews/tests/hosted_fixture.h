#pragma once
// What the hosted views' tests share: the library model over a real host
// signed in to the cloud stand-in (with or without the publishing grant),
// one skill synced to the account's cloud library, the stand-in's public
// catalogue, and waits for the session's actions.
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_world.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace hosted_fixture {

namespace fs = std::filesystem;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::PublicFile;
using zevaved_testsupport::PublicRelease;

inline constexpr int patience = 60000;

// The service's configuration with hosted publication offered, or without.
inline constexpr const char* kHostedOffered =
    "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"hosted_publication\"],"
    "\"limits\":{},\"agentSkillsBaseline\":null}";
inline constexpr const char* kHostedOff =
    "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\"],\"limits\":{},"
    "\"agentSkillsBaseline\":null}";

// Fixed ids of public releases.
inline constexpr const char* kPublication = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";
inline constexpr const char* kRelease = "0b0b0b0b-0b0b-4b0b-9b0b-0b0b0b0b0b0b";

// A public release with a SKILL.md and an executable script (or the files
// given).
inline PublicRelease publicRelease(std::string title = "My Great Skill!", std::string publication = kPublication,
                                   std::string release = kRelease, std::vector<PublicFile> files = {}) {
  PublicRelease r;
  r.publication_id = std::move(publication);
  r.release_id = std::move(release);
  r.title = std::move(title);
  r.summary = "Reads PDFs.";
  r.publisher = "Ann";
  r.files = files.empty()
                ? std::vector<PublicFile>{{"SKILL.md", "---\nname: pdf\ndescription: Reads PDFs\n---\nUse it.\n", false,
                                           std::nullopt},
                                          {"bin/run", "#!/bin/sh\nexit 0\n", true, std::nullopt}}
                : std::move(files);
  return r;
}

class HostedWorld : public model_world::World {
 public:
  struct Start {
    std::string grant = "publishing";  // the sign-in's grant: "publishing" or "standard"
    bool hostedOffered = true;         // the service offers hosted publication
    bool syncSkill = true;             // "Shared Notes" is created and synced
  };

  std::unique_ptr<CloudStandIn> cloud;
  fs::path skillFolder;  // the synced skill's folder, once synced
  std::string skillID;   // its cloud id

  void tearDown() {
    World::tearDown();
    cloud.reset();
  }

  // Starts the stand-in, the host signed in with the grant, the synced skill
  // when asked, and the model whose session has started and read its first
  // status; empty, or what failed.
  std::string start(const Start& how) {
    auto started = CloudStandIn::start();
    if (!started) return "cloud stand-in: " + started.error();
    cloud = std::move(*started);
    cloud->set_configuration(how.hostedOffered ? kHostedOffered : kHostedOff);
    sandbox.useCloud(cloud->origin());
    if (!startHost()) return "the host did not start";
    if (std::string failed = sandbox.signIn(*starter, how.grant); !failed.empty()) return failed;
    if (how.syncSkill) {
      if (std::string failed = syncSkill(); !failed.empty()) return failed;
    }
    makeModel();
    ruroz::PersonalSyncSession& s = session();
    s.start();
    const bool ready =
        QTest::qWaitFor([&] { return !s.busy() && s.status() && s.hostedAvailable() == how.hostedOffered; }, patience);
    if (!ready) return "the session did not read its first status: " + s.message().value_or("no message");
    if (!refreshed(std::nullopt, true)) return "the first listing did not end";
    return "";
  }
  std::string start() { return start(Start{}); }

  ruroz::PersonalSyncSession& session() { return model->accountSync(); }

  // The synced skill in the session's cloud library.
  std::optional<ruroz::SyncCloudSkill> cloudSkill() {
    if (!session().status()) return std::nullopt;
    for (const auto& c : session().status()->cloudLibrary())
      if (c.skillId == skillID) return c;
    return std::nullopt;
  }

  // Starts a session action and waits until it (and its status refresh)
  // ended.
  bool act(const std::function<void()>& action) {
    action();
    return QTest::qWaitFor([&] { return !session().busy(); }, patience);
  }

 private:
  // "Shared Notes" made through the host, enrolled, applied and synced.
  std::string syncSkill() {
    const ruroz::HostLibrary library(*starter);
    auto created = library.create("Shared Notes", "Takes notes.", true, false, std::nullopt);
    if (!created || !*created) return "the skill was not created";
    skillFolder = **created;
    auto listing = library.list(std::nullopt, {});
    if (!listing) return "the library was not listed";
    std::optional<std::string> localID;
    for (const auto& s : listing->skills)
      if (s.folder() == skillFolder) localID = s.stableID;
    if (!localID) return "the skill was not listed";
    auto review = starter->review("review.enroll", ruroz::JSONValue::object({{"localId", *localID}}));
    if (!review) return "review.enroll: " + review.error().message();
    auto enrolled = starter->apply(*review);
    if (!enrolled) return "the enrolment failed: " + enrolled.error().message();
    if (!starter->call("sync.once", ruroz::JSONValue::object())) return "sync.once failed";
    skillID = (*enrolled)["skillId"].string().value_or("");
    return skillID.empty() ? "the enrolment gave no skill id" : "";
  }
};

// --- The release review -------------------------------------------------------
// Host answers for a scripted host standing in for one that inspected and
// installs a public release: what a real host sends, so that a test can
// change one thing in it.
namespace release_review {

using ruroz::JSONValue;

// The bundle of the release's files, as an inspection delivers it.
inline ruroz::SyncBundle bundleOf(const PublicRelease& r) {
  std::vector<ruroz::SyncFileEntry> entries;
  std::vector<std::string> contents;
  for (const auto& f : r.files) {
    entries.push_back(
        {f.path, static_cast<std::int64_t>(f.contents.size()), ruroz::SyncManifest::hash(f.contents), f.executable});
    contents.push_back(f.contents);
  }
  return *ruroz::SyncBundle::fromFiles(std::move(entries), std::move(contents));
}

// The bundle's files as a host lists them.
inline JSONValue filesOf(const ruroz::SyncBundle& bundle) {
  JSONValue::Array out;
  for (const auto& f : bundle.manifest.files)
    out.push_back(
        JSONValue::object({{"path", f.path}, {"size", f.size}, {"executable", f.executable}, {"sha256", f.sha256}}));
  return JSONValue(std::move(out));
}

// A step of "public.inspect" that completes the inspection of the release.
inline JSONValue completeStep(const PublicRelease& r, const std::string& inspectionID = "inspection-1") {
  const ruroz::SyncBundle bundle = bundleOf(r);
  return JSONValue::object({{"inspectionId", inspectionID},
                            {"complete", true},
                            {"verifiedFiles", static_cast<int>(r.files.size())},
                            {"totalFiles", static_cast<int>(r.files.size())},
                            {"release", *JSONValue::parse(CloudStandIn::release_json(r))},
                            {"files", filesOf(bundle)},
                            {"bundleHash", bundle.hash()},
                            {"validation", JSONValue::object({{"conforming", true}})}});
}

// The answer to "public.inspect.read": the whole file named, as text.
inline JSONValue fileRead(const PublicRelease& r, const JSONValue& params) {
  for (const auto& f : r.files)
    if (params["path"].string() == f.path) return JSONValue::object({{"text", f.contents}, {"complete", true}});
  return JSONValue::object();
}

// The install review of "review.hostedImport" for the release placed at
// `destination`.
inline JSONValue importReview(const PublicRelease& r, const fs::path& destination) {
  const ruroz::SyncBundle bundle = bundleOf(r);
  return JSONValue::object({{"kind", "hostedImport"},
                            {"reviewToken", "review-token"},
                            {"expiresAt", 4000000000.0},
                            {"bundleHash", bundle.hash()},
                            {"destination", destination.string()},
                            {"files", filesOf(bundle)}});
}

inline JSONValue result(JSONValue value) { return JSONValue::object({{"result", std::move(value)}}); }

}  // namespace release_review

}  // namespace hosted_fixture

// --- The published releases list ----------------------------------------------
// Catalogue pages a real host never sends (repeated cursors, more releases
// than the list holds, a publication twice, a pause), from a scripted host.
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "scripted_host.h"

namespace hosted_fixture {

// The n-th publication and release id of a made-up catalogue.
inline std::string publicationNumber(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0a0a-4a0a-8a0a-0a0a0a0a0a0a", n);
  return id;
}
inline std::string releaseNumber(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0b0b-4b0b-9b0b-0b0b0b0b0b0b", n);
  return id;
}

// Releases `first` to `first + count - 1` as the host lists them, each of
// its own publication and titled "Skill <n>".
inline ruroz::JSONValue releaseItems(int first, int count) {
  ruroz::JSONValue::Array items;
  for (int n = first; n < first + count; ++n)
    items.push_back(*ruroz::JSONValue::parse(CloudStandIn::release_json(
        publicRelease("Skill " + std::to_string(n), publicationNumber(n), releaseNumber(n)))));
  return ruroz::JSONValue(std::move(items));
}

// The same items followed by more.
inline ruroz::JSONValue joined(ruroz::JSONValue items, const ruroz::JSONValue& more) {
  ruroz::JSONValue::Array all = *items.asArray();
  for (const auto& item : *more.asArray()) all.push_back(item);
  return ruroz::JSONValue(std::move(all));
}

// Seconds since 1970 of today's local time at hour:minute.
inline std::int64_t localTimeToday(int hour, int minute) {
  return QDateTime(QDate::currentDate(), QTime(hour, minute)).toSecsSinceEpoch();
}

// One answer to "public.discover".
struct CataloguePage {
  ruroz::JSONValue items = ruroz::JSONValue(ruroz::JSONValue::Array{});
  std::optional<std::string> next;
  std::optional<std::int64_t> retryNotBefore;

  ruroz::JSONValue result() const {
    return ruroz::JSONValue::object(
        {{"items", items},
         {"nextCursor", next ? ruroz::JSONValue(*next) : ruroz::JSONValue()},
         {"retryNotBefore", retryNotBefore ? ruroz::JSONValue(*retryNotBefore) : ruroz::JSONValue()}});
  }
};

// A host that offers public discovery and answers each page by the cursor
// asked ("" for the first page; "not_found" for a cursor it never gave), or
// with the error code it was told to fail with.
// While held, each page is chosen when asked and sent once released.
class ScriptedCatalogue {
 public:
  ScriptedCatalogue() = default;
  ~ScriptedCatalogue() { release(); }

  void setPage(const std::string& cursor, CataloguePage page) {
    std::lock_guard guard(lock_);
    pages_[cursor] = std::move(page);
  }
  void failWith(std::string code) {
    std::lock_guard guard(lock_);
    failure_ = std::move(code);
  }
  void hold() {
    std::lock_guard guard(lock_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard guard(lock_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Pages asked so far, answered or held.
  int asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }
  // The cursor of each page request, in order ("" for none).
  std::vector<std::string> cursors() {
    std::vector<std::string> out;
    for (const auto& [method, params] : host_.requests())
      if (method == "public.discover") out.push_back(params["cursor"].string().value_or(""));
    return out;
  }
  // A client for a model's session; the model must go before this host.
  std::unique_ptr<ruroz::EngineClient> client() { return host_.newClient(); }

 private:
  ruroz::JSONValue answer(const std::string& method, const ruroz::JSONValue& params) {
    if (method == "service.availability")
      return ruroz::JSONValue::object({{"result", ruroz::JSONValue::object({{"publicDiscovery", true}})}});
    if (method != "public.discover") return ruroz::JSONValue();
    std::unique_lock guard(lock_);
    ++asked_;
    const auto page = pages_.find(params["cursor"].string().value_or(""));
    ruroz::JSONValue reply = failure_              ? scripted_host::errorReply(*failure_)
                             : page == pages_.end() ? scripted_host::errorReply("not_found")
                                                    : ruroz::JSONValue::object({{"result", page->second.result()}});
    // Within the client's request timeout.
    released_.wait_for(guard, std::chrono::seconds(4), [this] { return !held_; });
    return reply;
  }

  std::mutex lock_;
  std::condition_variable released_;
  std::map<std::string, CataloguePage> pages_;
  bool held_ = false;
  int asked_ = 0;
  std::optional<std::string> failure_;
  // Last: its threads answer from the members above.
  scripted_host::ScriptedHost host_{[this](const std::string& m, const ruroz::JSONValue& p) { return answer(m, p); }};
};

// A model over the real host started by startHost() (requests counted by the
// relay) whose build has the hosted service switched off.
inline ruroz::LibraryModel& makeServiceOffModel(model_world::World& world) {
  auto configuration = world.sandbox.configuration(std::nullopt);
  world.relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
  configuration.connector = world.relay->connector();
  auto options = world.options(model_world::World::Host::none);
  options.sessionFactory = [configuration](const ruroz::Library& library) {
    return std::make_unique<ruroz::PersonalSyncSession>(
        library, ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, false),
        std::make_unique<ruroz::EngineClient>(configuration), false, [](const QUrl&) { return false; });
  };
  world.model = std::make_unique<ruroz::LibraryModel>(std::move(options));
  return *world.model;
}

}  // namespace hosted_fixture
