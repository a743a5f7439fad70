// The session's public hosted skills: pages, an inspection and an import
// through a real host over the cloud stand-in's public catalogue, and (from
// a scripted host) answers a real host never sends: releases and reviews
// that do not match what was asked.
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "account_helpers.h"
#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::AccountFailure;
using ruroz::AppFailure;
using ruroz::AppResult;
using ruroz::HostedSkillLink;
using ruroz::HostInspectionStep;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncBundle;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::PublicFile;
using zevaved_testsupport::PublicRelease;
using zevaved_testsupport::Reply;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

using session_tasks::finish;
using session_tasks::session;

using account_helpers::readFile;
using session_helpers::result;
using session_helpers::without;

namespace {

constexpr const char* kPublicOffered =
    "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"hosted_publication\"],"
    "\"limits\":{},\"agentSkillsBaseline\":null}";
constexpr const char* kPublicOff =
    "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\"],\"limits\":{},"
    "\"agentSkillsBaseline\":null}";

const std::string kPub = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";
const std::string kRel = "0b0b0b0b-0b0b-4b0b-9b0b-0b0b0b0b0b0b";
const std::string kOther = "0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c";
const std::string kPdfSkillMd = "---\nname: pdf\ndescription: Reads PDFs\n---\nUse it.\n";
const std::string kRun = "#!/bin/sh\nexit 0\n";

const AppFailure kInvalid = AccountFailure::invalidResponse;

PublicRelease publicRelease(const std::string& publication = kPub, const std::string& release = kRel,
                            std::vector<PublicFile> files = {}) {
  PublicRelease r;
  r.publication_id = publication;
  r.release_id = release;
  r.publisher = "Ann";
  r.files = files.empty() ? std::vector<PublicFile>{{"SKILL.md", kPdfSkillMd, false, std::nullopt},
                                                    {"bin/run", kRun, true, std::nullopt}}
                          : std::move(files);
  return r;
}

HostedSkillLink linkOf(const std::string& publication = kPub, const std::string& release = kRel) {
  return *HostedSkillLink::make(publication, release);
}

JSONValue parsed(const std::string& text) { return *JSONValue::parse(text); }

SyncBundle releaseBundle(const PublicRelease& r) {
  std::vector<ruroz::SyncFileEntry> entries;
  std::vector<std::string> contents;
  for (const auto& f : r.files) {
    entries.push_back(
        {f.path, static_cast<std::int64_t>(f.contents.size()), ruroz::SyncManifest::hash(f.contents), f.executable});
    contents.push_back(f.contents);
  }
  return *SyncBundle::fromFiles(std::move(entries), std::move(contents));
}

// The manifest's files in the form of a host's file list.
JSONValue filesOf(const SyncBundle& bundle) {
  JSONValue::Array out;
  for (const auto& f : bundle.manifest.files)
    out.push_back(JSONValue::object(
        {{"path", f.path}, {"size", f.size}, {"executable", f.executable}, {"sha256", f.sha256}}));
  return JSONValue(std::move(out));
}

JSONValue withMember(JSONValue base, const std::string& key, JSONValue value) {
  JSONValue::Object o = *base.asObject();
  o[key] = std::move(value);
  return JSONValue(std::move(o));
}

// A complete inspection of the release as a host reports it.
JSONValue completeInspection(const PublicRelease& r) {
  const SyncBundle bundle = releaseBundle(r);
  return JSONValue::object({{"inspectionId", "inspection-1"},
                            {"complete", true},
                            {"verifiedFiles", static_cast<int>(r.files.size())},
                            {"totalFiles", static_cast<int>(r.files.size())},
                            {"retryNotBefore", nullptr},
                            {"release", parsed(CloudStandIn::release_json(r))},
                            {"files", filesOf(bundle)},
                            {"bundleHash", bundle.hash()},
                            {"validation", JSONValue::object({{"conforming", true}})}});
}

// One whole file as text, as a host answers a first read of a UTF-8 file.
JSONValue chunkOf(const PublicRelease& r, const JSONValue& params) {
  for (const auto& f : r.files)
    if (params["path"].string() == f.path) return JSONValue::object({{"text", f.contents}, {"complete", true}});
  return scripted_host::errorReply("not_found");
}

std::string failureOf(const AppFailure& error) { return PersonalSyncSession::reportText(error); }

// The same kind of failure with the same text.
bool same(const AppFailure& a, const AppFailure& b) { return a.index() == b.index() && failureOf(a) == failureOf(b); }

template <class T>
bool failedWith(const std::optional<AppResult<T>>& outcome, const AppFailure& expected) {
  return outcome && !outcome->has_value() && same(outcome->error(), expected);
}

std::string utc(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

bool executable(const fs::path& file) {
  return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

}  // namespace

class SessionPublicTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<CloudStandIn> cloud;
  std::unique_ptr<ruroz::EngineClient> starter;
  std::vector<std::unique_ptr<counting_relay::CountingRelay>> relays;

  // A session on a real host over the stand-in configured so, its library
  // the host's and its requests counted by `relay`.
  std::unique_ptr<PersonalSyncSession> realSession(const char* configuration,
                                                   counting_relay::CountingRelay*& relay) {
    cloud->set_configuration(configuration);
    sandbox.useCloud(cloud->origin());
    starter = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(starter->connect());
    auto config = sandbox.configuration(std::nullopt);
    relays.push_back(std::make_unique<counting_relay::CountingRelay>(config.profile.endpoint().value()));
    relay = relays.back().get();
    config.connector = relay->connector();
    return session(std::make_unique<ruroz::EngineClient>(std::move(config)), sandbox.library);
  }

  bool catalogueAsked() const {
    for (const auto& r : cloud->requests())
      if (r.path.find("/public/skills") != std::string::npos) return true;
    return false;
  }

 private slots:
  void init() {
    sandbox.setUp();
    auto started = CloudStandIn::start();
    QVERIFY2(started, started ? "" : started.error().c_str());
    cloud = std::move(*started);
  }
  void cleanup() {
    starter.reset();
    sandbox.tearDown();
    relays.clear();
    cloud.reset();
  }

  void withoutAHostNothingIsSent() {
    auto s = session(nullptr, sandbox.library);
    const AppFailure missing = ruroz::EngineError::bundledHostMissing();
    QVERIFY(failedWith(finish(*s, s->discoverPublic(std::nullopt)), missing));
    QVERIFY(failedWith(finish(*s, s->inspectPublic(linkOf(), std::nullopt)), missing));
    QVERIFY(failedWith(finish(*s, s->importPublic("inspection-1", releaseBundle(publicRelease()), "pdf")), missing));
    QVERIFY(!fs::exists(sandbox.library / ".agents"));
  }

  void theCatalogueIsReadPageByPage() {
    counting_relay::CountingRelay* relay = nullptr;
    auto s = realSession(kPublicOffered, relay);
    // 26 publications: a full page of 24, then the last two.
    std::vector<std::string> published;
    for (int n = 0; n < 26; ++n) {
      char id[37];
      std::snprintf(id, sizeof id, "0a0a0a%02x-0a0a-4a0a-8a0a-0a0a0a0a0a0a", n);
      published.push_back(id);
      cloud->publish(publicRelease(id, kRel));
    }

    auto first = finish(*s, s->discoverPublic(std::nullopt));
    QVERIFY(first && first->has_value());
    QCOMPARE((*first)->items.size(), std::size_t{24});
    QVERIFY((*first)->next && !(*first)->retryNotBefore);
    auto last = finish(*s, s->discoverPublic((*first)->next));
    QVERIFY(last && last->has_value());
    QCOMPARE((*last)->items.size(), std::size_t{2});
    QVERIFY(!(*last)->next && !(*last)->retryNotBefore);
    std::vector<std::string> listed;
    for (const auto* page : {&**first, &**last})
      for (const auto& r : page->items) listed.push_back(r.publicationId);
    QCOMPARE(listed, published);
    QCOMPARE((*last)->items.back().bundleHash, CloudStandIn::bundle_hash(publicRelease(published.back(), kRel)));
    QCOMPARE((*last)->items.back().publisher.displayName, std::string("Ann"));
    // Availability is asked again for every page.
    QCOMPARE(relay->methods(), (std::vector<std::string>{"service.availability", "public.discover",
                                                         "service.availability", "public.discover"}));

    // A paused catalogue: no items, the same cursor again, and the time to
    // ask it at.
    cloud->add_fault("GET", "/api/native/v1/public/skills", 1,
                     Fault::answer(Reply{503, "application/json", {{"Retry-After", "9"}}, "{}"}));
    const auto asked = Clock::now();
    auto paused = finish(*s, s->discoverPublic((*first)->next));
    QVERIFY(paused && paused->has_value());
    QVERIFY((*paused)->items.empty());
    QCOMPARE((*paused)->next, (*first)->next);
    QVERIFY((*paused)->retryNotBefore);
    QVERIFY(*(*paused)->retryNotBefore >= std::chrono::floor<std::chrono::seconds>(asked) + std::chrono::seconds(9));
    QVERIFY(*(*paused)->retryNotBefore <= asked + std::chrono::seconds(12));
  }

  void withoutHostedPublicationTheCatalogueIsNotAsked() {
    counting_relay::CountingRelay* relay = nullptr;
    auto s = realSession(kPublicOff, relay);
    cloud->publish(publicRelease());
    for (const auto& cursor : {std::optional<std::string>(), std::optional<std::string>("cursor_1")}) {
      auto page = finish(*s, s->discoverPublic(cursor));
      QVERIFY(failedWith(page, ruroz::PublicSkillsUnavailable{}));
      QCOMPARE(failureOf(page->error()),
               std::string("Public skills aren\u2019t available from this service right now. Your library works as "
                           "usual."));
    }
    QCOMPARE(relay->methods(), (std::vector<std::string>{"service.availability", "service.availability"}));
    QVERIFY(!catalogueAsked());
  }

  void aReleaseIsInspectedAndImportedIntoTheLibrary() {
    counting_relay::CountingRelay* relay = nullptr;
    auto s = realSession(kPublicOffered, relay);
    const PublicRelease release = publicRelease(kPub, kRel,
                                                {{"SKILL.md", kPdfSkillMd, false, std::nullopt},
                                                 {"bin/run", kRun, true, std::nullopt},
                                                 {"data.bin", std::string("\0\1\2\xff", 4), false, std::nullopt}});
    cloud->publish(release);

    auto step = finish(*s, s->inspectPublic(linkOf(), std::nullopt));
    QVERIFY(step);
    QVERIFY2(step->has_value(), step->has_value() ? "" : failureOf(step->error()).c_str());
    QCOMPARE((*step)->verifiedFiles, std::int64_t{3});
    QCOMPARE((*step)->totalFiles, std::optional<std::int64_t>(3));
    QVERIFY(!(*step)->retryNotBefore);
    QVERIFY((*step)->inspection);
    const ruroz::HostedInspection& inspection = *(*step)->inspection;
    QCOMPARE(inspection.release.bundleHash, CloudStandIn::bundle_hash(release));
    QCOMPARE(inspection.bundle.hash(), CloudStandIn::bundle_hash(release));
    QCOMPARE(inspection.bundle, releaseBundle(release));
    QCOMPARE(relay->methods(), (std::vector<std::string>{"public.inspect", "public.inspect.read",
                                                         "public.inspect.read", "public.inspect.read"}));

    relay->clear();
    auto placed = finish(*s, s->importPublic((*step)->inspectionID, inspection.bundle, "pdf"));
    QVERIFY(placed);
    QVERIFY2(placed->has_value(), placed->has_value() ? "" : failureOf(placed->error()).c_str());
    const fs::path folder = sandbox.library / ".agents/skills/pdf";
    QCOMPARE(**placed, folder);
    QCOMPARE(relay->methods(), (std::vector<std::string>{"roots.add", "review.hostedImport", "operation.apply"}));
    for (const auto& f : release.files) QCOMPARE(readFile(folder / f.path), f.contents);
    QVERIFY(executable(folder / "bin/run") && !executable(folder / "data.bin"));

    auto listing = s->hostLibrary()->list(std::nullopt, {});
    QVERIFY(listing);
    QVERIFY(std::ranges::any_of(listing->skills, [&](const ruroz::Skill& k) {
      return k.file == folder / "SKILL.md" && k.name == "pdf";
    }));
  }

  void aLongInspectionWaitsForItsRetryTime() {
    counting_relay::CountingRelay* relay = nullptr;
    auto s = realSession(kPublicOffered, relay);
    // More files than one call of the host may fetch: it pauses part way.
    std::vector<PublicFile> files{{"SKILL.md", kPdfSkillMd, false, std::nullopt}};
    for (int n = 0; n < 61; ++n) files.push_back({"notes/" + std::to_string(n) + ".md", "note\n", false, std::nullopt});
    cloud->publish(publicRelease(kPub, kRel, std::move(files)));

    const auto asked = Clock::now();
    auto step = finish(*s, s->inspectPublic(linkOf(), std::nullopt));
    QVERIFY(step && step->has_value());
    QVERIFY(!(*step)->inspection);
    QCOMPARE((*step)->totalFiles, std::optional<std::int64_t>(62));
    QVERIFY((*step)->verifiedFiles > 0 && (*step)->verifiedFiles < 62);
    QVERIFY((*step)->retryNotBefore && *(*step)->retryNotBefore > asked + std::chrono::seconds(30));

    // Continued before that time: the same progress, still without files.
    auto again = finish(*s, s->inspectPublic(linkOf(), (*step)->inspectionID));
    QVERIFY(again && again->has_value());
    QCOMPARE((*again)->inspectionID, (*step)->inspectionID);
    QCOMPARE((*again)->verifiedFiles, (*step)->verifiedFiles);
    QVERIFY(!(*again)->inspection);
    QCOMPARE(relay->methods(), (std::vector<std::string>{"public.inspect", "public.inspect"}));
  }

  // A service that cannot be reached (stopped, so its port is closed; a name
  // that does not resolve; a connection closed without an answer) is the
  // host's transport failure, which the app words as an unreachable service;
  // only a real answer that fails its checks (a portal's web page) is a
  // response that could not be verified.
  void whatAnInspectionMeetsOffTheNetworkIsNamed_data() {
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("code");
    QTest::newRow("service stopped") << "stopped" << "transport_unavailable";
    QTest::newRow("name not resolved") << "unresolved" << "transport_unavailable";
    QTest::newRow("closed without an answer") << "dropped" << "transport_unavailable";
    QTest::newRow("a web page for an answer") << "portal" << "protocol_violation";
  }
  void whatAnInspectionMeetsOffTheNetworkIsNamed() {
    QFETCH(QString, network);
    QFETCH(QString, code);
    counting_relay::CountingRelay* relay = nullptr;
    auto s = realSession(kPublicOffered, relay);
    cloud->publish(publicRelease());
    const std::string release = "/api/native/v1/public/skills/" + kPub + "/releases/" + kRel;
    if (network == "stopped") {
      cloud.reset();
    } else if (network == "unresolved") {
      starter.reset();
      sandbox.tearDown();
      sandbox.setUp();
      sandbox.useCloud("https://zevaved.invalid");
      s = session(std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher())), sandbox.library);
    } else if (network == "dropped") {
      cloud->add_fault("GET", release, 1, Fault::drop());
    } else {
      cloud->add_fault("GET", release, 1,
                       Fault::answer(Reply{200, "text/html", {}, "<html><body>Sign in to the Wi-Fi</body></html>"}));
    }
    auto step = finish(*s, s->inspectPublic(linkOf(), std::nullopt));
    QVERIFY(step && !step->has_value());
    const auto* engine = std::get_if<ruroz::EngineError>(&step->error());
    QVERIFY2(engine, failureOf(step->error()).c_str());
    QCOMPARE(QString::fromStdString(engine->code()), code);
  }

  void aPageTakesOnlyWhatReads() {
    const JSONValue item = parsed(CloudStandIn::release_json(publicRelease()));
    struct Case {
      const char* name;
      JSONValue availability;
      JSONValue page;
      std::optional<AppFailure> failure;  // none: the page reads
    };
    const Case cases[] = {
        {"no publicDiscovery", JSONValue::object({{"hosted", true}}), JSONValue::object(),
         ruroz::PublicSkillsUnavailable{}},
        {"publicDiscovery not a Boolean", JSONValue::object({{"publicDiscovery", "true"}}), JSONValue::object(),
         ruroz::PublicSkillsUnavailable{}},
        {"the last page with a retry time", JSONValue::object({{"publicDiscovery", true}}),
         JSONValue::object({{"items", JSONValue::array({item})}, {"retryNotBefore", 1700000000}}), std::nullopt},
        {"items not a list", JSONValue::object({{"publicDiscovery", true}}),
         JSONValue::object({{"items", "none"}, {"nextCursor", 7}, {"retryNotBefore", 1.5}}), std::nullopt},
    };
    for (const Case& c : cases) {
      scripted_host::ScriptedHost host;
      host.results["service.availability"] = c.availability;
      host.results["public.discover"] = c.page;
      auto s = session(host.newClient(), sandbox.library);
      auto page = finish(*s, s->discoverPublic("cursor_1"));
      QVERIFY2(page, c.name);
      if (c.failure) {
        QVERIFY2(failedWith(page, *c.failure), c.name);
        QCOMPARE(host.methods(), std::vector<std::string>{"service.availability"});
        continue;
      }
      QVERIFY2(page->has_value(), c.name);
      QVERIFY2(!(*page)->next, c.name);
      QCOMPARE(host.requests().back().second, JSONValue::object({{"cursor", "cursor_1"}}));
      if ((*page)->retryNotBefore) QCOMPARE(utc(*(*page)->retryNotBefore), std::string("2023-11-14 22:13:20"));
      QCOMPARE((*page)->items.size(), (*page)->retryNotBefore ? std::size_t{1} : std::size_t{0});
    }

    // One release that does not read loses the whole page.
    scripted_host::ScriptedHost host;
    host.results["service.availability"] = JSONValue::object({{"publicDiscovery", true}});
    host.results["public.discover"] =
        JSONValue::object({{"items", JSONValue::array({item, without(item, "publisher")})}, {"nextCursor", "n"}});
    auto s = session(host.newClient(), sandbox.library);
    auto page = finish(*s, s->discoverPublic(std::nullopt));
    QVERIFY(page && !page->has_value());
    QVERIFY(!std::holds_alternative<AccountFailure>(page->error()));
    QCOMPARE(host.requests().back().second, JSONValue::object());
  }

  void anInspectionStepReportsProgress() {
    struct Case {
      const char* name;
      JSONValue reply;
      std::int64_t verified;
      std::optional<std::int64_t> total;
      std::optional<std::string> retry;
    };
    const Case cases[] = {
        {"no counts", JSONValue::object({{"inspectionId", "inspection-1"}}), 0, std::nullopt, std::nullopt},
        {"counts and a retry time",
         JSONValue::object({{"inspectionId", "inspection-1"},
                            {"verifiedFiles", 2},
                            {"totalFiles", 5},
                            {"retryNotBefore", 1700000000},
                            {"complete", false}}),
         2, 5, "2023-11-14 22:13:20"},
        {"complete not a Boolean",
         JSONValue::object({{"inspectionId", "inspection-1"}, {"verifiedFiles", 2.5}, {"complete", "true"}}), 0,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
      scripted_host::ScriptedHost host;
      host.results["public.inspect"] = c.reply;
      auto s = session(host.newClient(), sandbox.library);
      auto step = finish(*s, s->inspectPublic(linkOf(), std::nullopt));
      QVERIFY2(step && step->has_value(), c.name);
      QCOMPARE((*step)->inspectionID, std::string("inspection-1"));
      QCOMPARE((*step)->verifiedFiles, c.verified);
      QCOMPARE((*step)->totalFiles, c.total);
      QCOMPARE((*step)->retryNotBefore ? std::optional<std::string>(utc(*(*step)->retryNotBefore)) : std::nullopt,
               c.retry);
      QVERIFY2(!(*step)->inspection, c.name);
      QCOMPARE(host.requests(), (std::vector<std::pair<std::string, JSONValue>>{
                                    {"public.inspect", JSONValue::object({{"publicationId", kPub},
                                                                          {"releaseId", kRel}})}}));
    }
  }

  void aCompleteInspectionMustBeTheReleaseAskedFor() {
    const PublicRelease release = publicRelease();
    const JSONValue complete = completeInspection(release);
    const PublicRelease otherFiles =
        publicRelease(kPub, kRel, {{"SKILL.md", kPdfSkillMd + "More.\n", false, std::nullopt}});
    struct Case {
      const char* name;
      JSONValue reply;
      std::optional<AppFailure> failure;  // none: the inspection holds; a non-account failure: the reader's
      bool readerError = false;
    };
    const Case cases[] = {
        {"the release asked for", complete, std::nullopt},
        {"no inspection id", without(complete, "inspectionId"), kInvalid},
        {"a release of another publication",
         withMember(complete, "release", parsed(CloudStandIn::release_json(publicRelease(kOther, kRel)))), kInvalid},
        {"another release of the publication",
         withMember(complete, "release", parsed(CloudStandIn::release_json(publicRelease(kPub, kOther)))), kInvalid},
        {"no bundleHash", without(complete, "bundleHash"), kInvalid},
        {"a bundleHash of other files", withMember(complete, "bundleHash", CloudStandIn::bundle_hash(otherFiles)),
         kInvalid},
        {"a release of other files", withMember(complete, "release", parsed(CloudStandIn::release_json(otherFiles))),
         kInvalid},
        {"a release that does not read", withMember(complete, "release", JSONValue::object({{"publicationId", kPub}})),
         std::nullopt, true},
        {"files that do not decode",
         withMember(complete, "files", JSONValue::array({JSONValue::object({{"path", "x"}})})), std::nullopt, true},
        {"a listed size the bytes do not have",
         withMember(complete, "files",
                    JSONValue::array(
                        {(*complete["files"].asArray())[0], withMember((*complete["files"].asArray())[1], "size", 3)})),
         std::nullopt, true},
    };
    for (const Case& c : cases) {
      scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) {
        if (method == "public.inspect") return result(c.reply);
        if (method == "public.inspect.read") return result(chunkOf(release, params));
        return JSONValue();
      });
      auto s = session(host.newClient(), sandbox.library);
      auto step = finish(*s, s->inspectPublic(linkOf(), "inspection-1"));
      QVERIFY2(step, c.name);
      QCOMPARE(host.requests().front(), (std::pair<std::string, JSONValue>{
                                            "public.inspect", JSONValue::object({{"inspectionId", "inspection-1"}})}));
      if (c.readerError) {
        QVERIFY2(!step->has_value() && !std::holds_alternative<AccountFailure>(step->error()), c.name);
      } else if (c.failure) {
        QVERIFY2(failedWith(step, *c.failure), c.name);
      } else {
        QVERIFY2(step->has_value() && (*step)->inspection, c.name);
        QCOMPARE((*step)->inspection->bundle, releaseBundle(release));
        QCOMPARE((*step)->inspection->validation.data(), std::string("{\"conforming\":true}"));
        // Each file read from offset 0 with the inspection's id, in order.
        const auto requests = host.requests();
        QCOMPARE(requests.size(), std::size_t{3});
        QCOMPARE(requests[1].second, JSONValue::object({{"inspectionId", "inspection-1"},
                                                        {"path", "SKILL.md"},
                                                        {"offset", 0}}));
        QCOMPARE(requests[2].second["path"], JSONValue("bin/run"));
      }
    }
  }

  void anImportIsAppliedOnlyAsInspected() {
    const fs::path home = sandbox.library;
    const fs::path skills = home / ".agents/skills";
    fs::create_directories(skills);
    fs::create_directory_symlink(skills, home / "linked");
    const SyncBundle inspected = releaseBundle(publicRelease());
    const JSONValue files = filesOf(inspected);
    const JSONValue review = JSONValue::object({{"kind", "hostedImport"},
                                                {"reviewToken", "review-token"},
                                                {"expiresAt", 4000000000.0},
                                                {"bundleHash", inspected.hash()},
                                                {"destination", (skills / "pdf").string()},
                                                {"files", files}});
    const JSONValue skill = (*files.asArray())[0], run = (*files.asArray())[1];
    struct Case {
      const char* name;
      JSONValue review;
      JSONValue applied;
      std::optional<fs::path> placed;  // none: refused, nothing applied
    };
    const Case cases[] = {
        {"the inspected files", review, JSONValue::object({{"destination", "/placed/pdf"}}), fs::path("/placed/pdf")},
        {"an apply answer without a destination", review, JSONValue::object({{"installed", "x"}}), skills / "pdf"},
        {"the destination through a linked parent", withMember(review, "destination", (home / "linked/pdf").string()),
         JSONValue::object(), skills / "pdf"},
        {"another destination", withMember(review, "destination", (skills / "pdf2").string()), JSONValue::object(), {}},
        {"no destination", without(review, "destination"), JSONValue::object(), {}},
        {"no bundleHash", without(review, "bundleHash"), JSONValue::object(), {}},
        {"another bundleHash", withMember(review, "bundleHash", std::string(64, 'a')), JSONValue::object(), {}},
        {"the files in another order", withMember(review, "files", JSONValue::array({run, skill})), JSONValue::object(),
         {}},
        {"a file fewer", withMember(review, "files", JSONValue::array({skill})), JSONValue::object(), {}},
        {"another file hash",
         withMember(review, "files", JSONValue::array({skill, withMember(run, "sha256", std::string(64, 'b'))})),
         JSONValue::object(), {}},
        {"another executable flag",
         withMember(review, "files", JSONValue::array({skill, withMember(run, "executable", false)})),
         JSONValue::object(), {}},
    };
    for (const Case& c : cases) {
      scripted_host::ScriptedHost host;
      host.results["review.hostedImport"] = c.review;
      host.results["operation.apply"] = c.applied;
      auto s = session(host.newClient(), home);
      auto placed = finish(*s, s->importPublic("inspection-1", inspected, "pdf"));
      QVERIFY2(placed, c.name);
      const auto requests = host.requests();
      QVERIFY2(requests.size() >= 2, c.name);
      QCOMPARE(requests[0], (std::pair<std::string, JSONValue>{
                                "roots.add", JSONValue::object({{"path", skills.string()}, {"create", true}})}));
      QCOMPARE(requests[1], (std::pair<std::string, JSONValue>{
                                "review.hostedImport", JSONValue::object({{"inspectionId", "inspection-1"},
                                                                          {"root", skills.string()},
                                                                          {"name", "pdf"}})}));
      if (!c.placed) {
        QVERIFY2(failedWith(placed, kInvalid), c.name);
        QCOMPARE(requests.size(), std::size_t{2});
        continue;
      }
      QVERIFY2(placed->has_value(), c.name);
      QCOMPARE(**placed, *c.placed);
      QCOMPARE(requests.size(), std::size_t{3});
      QCOMPARE(requests[2], (std::pair<std::string, JSONValue>{
                                "operation.apply", JSONValue::object({{"reviewToken", "review-token"}})}));
    }

    // A review the reader refuses is its error; nothing is applied.
    scripted_host::ScriptedHost host;
    host.results["review.hostedImport"] = without(review, "reviewToken");
    auto s = session(host.newClient(), home);
    auto placed = finish(*s, s->importPublic("inspection-1", inspected, "pdf"));
    QVERIFY(placed && !placed->has_value());
    QVERIFY(std::holds_alternative<ruroz::EngineError>(placed->error()));
    QCOMPARE(std::get<ruroz::EngineError>(placed->error()),
             ruroz::EngineError::protocolViolation("the host's review is incomplete"));
    QCOMPARE(host.methods(), (std::vector<std::string>{"roots.add", "review.hostedImport"}));
  }

  void aCancelledImportAppliesNothing() {
    const SyncBundle inspected = releaseBundle(publicRelease());
    std::atomic<bool> answer{false};
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      if (method != "review.hostedImport") return JSONValue();
      while (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return result(JSONValue::object({{"kind", "hostedImport"},
                                       {"reviewToken", "review-token"},
                                       {"expiresAt", 4000000000.0},
                                       {"bundleHash", inspected.hash()},
                                       {"destination", (sandbox.library / ".agents/skills/pdf").string()},
                                       {"files", filesOf(inspected)}}));
    });
    auto s = session(host.newClient(), sandbox.library);
    std::optional<AppResult<fs::path>> placed;
    ruroz::tasks::TaskScope scope(s.get());
    auto handle = scope.start(session_tasks::keep(s->importPublic("inspection-1", inspected, "pdf"), &placed));
    QTRY_VERIFY_WITH_TIMEOUT(host.methods().size() == 2, 10000);
    handle.cancel();
    answer = true;
    QTRY_VERIFY_WITH_TIMEOUT(handle.finished(), 10000);
    QVERIFY(placed && !placed->has_value());
    QTest::qWait(300);
    QCOMPARE(host.methods(), (std::vector<std::string>{"roots.add", "review.hostedImport"}));
  }
};

RUROZ_TEST(SessionPublicTest)
#include "session_public_test.moc"
