// The review of an exact hosted release: the inspection and its pause, the
// review, the install with its agents, and the install failures; against a
// real host over the cloud stand-in, and a scripted host for answers the
// stand-in cannot produce.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "collections/collection_exact_value.h"
#include "collections/collection_version_view.h"
#include "hosted_fixture.h"
#include "hosted_release_view.h"
#include "hosted_view_parts.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "scripted_host.h"

using hosted_parts::enabled;
using hosted_parts::part;
using hosted_parts::q;
using hosted_parts::shows;
using namespace hosted_fixture;
using namespace std::chrono_literals;
using ruroz::HostedReleaseView;
using ruroz::JSONValue;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;
namespace rr = hosted_fixture::release_review;

namespace {

using Clock = std::chrono::system_clock;

QString text(const QWidget& root, const char* name) {
  if (auto* value = part<ruroz::CollectionExactValue>(root, name)) return value->value();
  if (auto* label = part<QLabel>(root, name)) return label->text();
  if (auto* field = part<QLineEdit>(root, name)) return field->text();
  if (auto* button = part<QAbstractButton>(root, name)) return button->text();
  return QStringLiteral("<none>");
}
bool checked(const QWidget& root, const char* name) {
  auto* box = part<QCheckBox>(root, name);
  return box && box->isChecked();
}
void click(const QWidget& root, const char* name) {
  auto* button = part<QAbstractButton>(root, name);
  QVERIFY2(button, name);
  QVERIFY2(button->isVisibleTo(&root) && button->isEnabled(), name);
  button->click();
}

QString localTime(Clock::time_point t) {
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(
                                std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()),
                            QLocale::ShortFormat);
}

ruroz::HostedSkillLink linkOf(const char* publication = kPublication, const char* release = kRelease) {
  return *ruroz::HostedSkillLink::make(publication, release);
}

// The sheet shown for the link, once its first step ended (false when it
// did not).
std::unique_ptr<HostedReleaseView> opened(ruroz::LibraryModel& model, const ruroz::HostedSkillLink& link) {
  auto view = std::make_unique<HostedReleaseView>(model, link);
  view->resize(HostedReleaseView::kMinimumWidth, HostedReleaseView::kMinimumHeight);
  view->show();
  return view;
}
bool settled(const HostedReleaseView& view) {
  return QTest::qWaitFor([&] { return !shows(view, "progress"); }, patience);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The path of the public release's record on the stand-in, which the host
// reads again right before an import.
std::string releasePath() {
  return std::string("/api/native/v1/public/skills/") + kPublication + "/releases/" + kRelease;
}

// The host methods of an install and what follows it.
const std::vector<std::string> kInstallMethods{"roots.add", "review.hostedImport", "operation.apply", "library.list",
                                               "library.agents.set"};

// The methods sent that are among `wanted`, in order: the session's own
// status reads come and go beside them.
std::vector<std::string> sentAmong(const std::vector<std::string>& methods, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& m : methods)
    if (std::ranges::find(wanted, m) != wanted.end()) out.push_back(m);
  return out;
}

// The params of every "public.inspect" sent, in order.
std::vector<JSONValue> inspections(const std::vector<std::pair<std::string, JSONValue>>& requests) {
  std::vector<JSONValue> out;
  for (const auto& [method, params] : requests)
    if (method == "public.inspect") out.push_back(params);
  return out;
}

// A scripted host's answers, which a test changes as it goes; read on the
// host's threads.
struct Script {
  std::mutex lock;
  scripted_host::ScriptedHost::Answer answer;

  JSONValue operator()(const std::string& method, const JSONValue& params) {
    scripted_host::ScriptedHost::Answer current;
    {
      const std::lock_guard<std::mutex> held(lock);
      current = answer;
    }
    return current ? current(method, params) : JSONValue();
  }
  void set(scripted_host::ScriptedHost::Answer next) {
    const std::lock_guard<std::mutex> held(lock);
    answer = std::move(next);
  }
};

// What a host that inspects and installs the release answers: the complete
// inspection, its files, the install review for the name asked for under
// `skills`, and the apply.
JSONValue installingHost(const PublicRelease& r, const fs::path& skills, const std::string& method,
                         const JSONValue& params) {
  if (method == "public.inspect") return rr::result(rr::completeStep(r));
  if (method == "public.inspect.read") return rr::result(rr::fileRead(r, params));
  if (method == "review.hostedImport")
    return rr::result(rr::importReview(r, skills / params["name"].string().value_or("")));
  return JSONValue();
}

}  // namespace

// What both classes work with: the world over the real host, and a scripted
// host for answers the real one never gives.
struct ReleaseWorld {
  Script script;
  HostedWorld world;
  std::unique_ptr<scripted_host::ScriptedHost> host;

  // A model whose session talks to a scripted host answering from `script`.
  ruroz::LibraryModel& scriptedModel() {
    host = std::make_unique<scripted_host::ScriptedHost>(
        [this](const std::string& method, const JSONValue& params) { return script(method, params); });
    return world.makeModel(host->newClient());
  }
  void setUp() { world.setUp(); }
  void tearDown() {
    world.tearDown();
    host.reset();
    script.set(nullptr);
  }
};

// The inspection and the review before anything is installed.
class ReleaseReviewTest : public QObject, ReleaseWorld {
  Q_OBJECT

 private slots:
  void init() { setUp(); }
  void cleanup() { tearDown(); }

  // The complete release with its facts, files and the destination, and an
  // install gated by the acknowledgement, the name and an agent, with any
  // edit taking the acknowledgement back.
  void theReviewShowsTheReleaseAndGatesInstall() {
    const std::string failed = world.start(HostedWorld::Start{.syncSkill = false});
    QVERIFY2(failed.empty(), failed.c_str());
    PublicRelease release = publicRelease("My Great Skill!");
    release.profile_url = "https://example.com/ann";
    world.cloud->publish(release);
    world.relay->clear();

    auto view = opened(*world.model, linkOf());
    QVERIFY(settled(*view));
    QVERIFY2(shows(*view, "review"), qPrintable(text(*view, "reviewError")));
    QCOMPARE(text(*view, "linkAddress"), q(linkOf().url()));
    QCOMPARE(text(*view, "releaseTitle"), q("My Great Skill!"));
    QCOMPARE(text(*view, "releaseSummary"), q("Reads PDFs."));
    QCOMPARE(text(*view, "publisher"), q("Ann"));
    QCOMPARE(text(*view, "publisherProfile"), q("https://example.com/ann"));
    QCOMPARE(text(*view, "license"), q("MIT"));
    QCOMPARE(text(*view, "sourceCredit"), q("Not supplied"));
    QCOMPARE(text(*view, "bundleHash"), q(CloudStandIn::bundle_hash(release)));
    auto* files = part<ruroz::CollectionVersionView>(*view, "releaseFiles");
    QVERIFY(files);
    QCOMPARE(files->version().files.size(), std::size_t{2});
    QCOMPARE(files->version().id, std::string(kRelease));
    QCOMPARE(files->version().label, std::string("Complete immutable public release"));
    QCOMPARE(files->version().files[1].path, std::string("bin/run"));
    QVERIFY(files->version().files[1].executable);
    // An independent copy has no skill ID, and its folder is named here.
    QCOMPARE(part<ruroz::CollectionExactValue>(*files, "fileSkillID")->value(),
             q("None: this installs an independent copy, not a synced skill."));
    QCOMPARE(part<ruroz::CollectionExactValue>(*files, "fileInstallName")->value(),
             q("The \u201cLocal folder name\u201d chosen below."));
    QCOMPARE(text(*view, "folderName"), q("my-great-skill"));
    const QString skills = q((world.sandbox.library / ".agents/skills").string());
    QCOMPARE(text(*view, "destination"), "Destination: " + skills + "/my-great-skill");
    QVERIFY(!shows(*view, "pausedLine") && !shows(*view, "reviewError") && !shows(*view, "startNewReview"));
    QVERIFY(!shows(*view, "installRetryLine"));
    // Only the inspection went to the host: nothing was installed.
    QCOMPARE(sentAmong(world.relay->methods(), kInstallMethods), std::vector<std::string>{});
    QVERIFY(!fs::exists(world.userSkills() / "my-great-skill"));
    shot(*view, "ReleaseReviewTest", "review");

    // Both agents off: acknowledged or not, no install.
    QVERIFY(!enabled(*view, "install"));
    click(*view, "acknowledged");
    QVERIFY(checked(*view, "acknowledged"));
    QVERIFY(!enabled(*view, "install"));
    // Choosing an agent needs a new acknowledgement.
    click(*view, "claude");
    QVERIFY(!checked(*view, "acknowledged"));
    QVERIFY(!enabled(*view, "install"));
    click(*view, "acknowledged");
    QVERIFY(enabled(*view, "install"));
    // So does any edit of the name, which the destination follows as typed.
    auto* name = part<QLineEdit>(*view, "folderName");
    name->setFocus();
    name->end(false);
    QTest::keyClicks(name, " 2");
    QVERIFY(!checked(*view, "acknowledged"));
    QVERIFY(!enabled(*view, "install"));
    QCOMPARE(text(*view, "destination"), "Destination: " + skills + "/my-great-skill 2");
    // An empty name installs nothing.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    click(*view, "acknowledged");
    QVERIFY(!enabled(*view, "install"));
    QTest::keyClicks(name, "notes");
    click(*view, "acknowledged");
    QVERIFY(enabled(*view, "install"));
    click(*view, "codex");
    QVERIFY(!checked(*view, "acknowledged"));
    click(*view, "acknowledged");
    auto* scroll = part<QScrollArea>(*view, "reviewScroll");
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    shot(*view, "ReleaseReviewTest", "reviewEnd");
    click(*view, "claude");
    QVERIFY(!checked(*view, "acknowledged"));
    QVERIFY(checked(*view, "codex") && !checked(*view, "claude"));
  }

  // The default folder name is the title's slug; one without letters or
  // digits leaves it empty, and Install waits for a typed name.
  void theFolderNameDefaultsToTheTitlesSlug() {
    ruroz::LibraryModel& model = scriptedModel();
    const fs::path skills = world.userSkills();
    const struct {
      const char* title;
      const char* name;
    } cases[] = {
        {"My Great Skill!", "my-great-skill"},
        {"\xC3\x9C"
         "ber Notes",
         "\xC3\xBC"
         "ber-notes"},
        {"!!! ???", ""},
    };
    for (const auto& c : cases) {
      const PublicRelease release = publicRelease(c.title);
      script.set([release, skills](const std::string& method, const JSONValue& params) {
        return installingHost(release, skills, method, params);
      });
      auto view = opened(model, linkOf());
      QVERIFY2(settled(*view) && shows(*view, "review"), c.title);
      QCOMPARE(text(*view, "folderName"), q(c.name));
      click(*view, "claude");
      click(*view, "acknowledged");
      QCOMPARE(enabled(*view, "install"), *c.name != '\0');
    }
  }

  // A long release pauses part way; Resume waits for the time the host gave
  // and then continues the same inspection.
  void aPausedInspectionResumesWithItsID() {
    const std::string failed = world.start(HostedWorld::Start{.syncSkill = false});
    QVERIFY2(failed.empty(), failed.c_str());
    std::vector<PublicFile> files{{"SKILL.md", "---\nname: notes\ndescription: Notes\n---\nUse it.\n", false, {}}};
    for (int n = 0; n < 61; ++n) files.push_back({"notes/" + std::to_string(n) + ".md", "note\n", false, {}});
    world.cloud->publish(publicRelease("Long Notes", kPublication, kRelease, std::move(files)));
    world.relay->clear();

    auto view = opened(*world.model, linkOf());
    QVERIFY(settled(*view));
    QVERIFY2(shows(*view, "pausedLine"), qPrintable(text(*view, "reviewError")));
    const QString paused = text(*view, "pausedLine");
    const QRegularExpression line(QStringLiteral("^(\\d+) of 62 files verified\\. Downloads paused until (.+)\\.$"));
    const auto match = line.match(paused);
    QVERIFY2(match.hasMatch(), qPrintable(paused));
    QVERIFY(match.captured(1).toInt() > 0 && match.captured(1).toInt() < 62);
    QVERIFY(!shows(*view, "review") && !shows(*view, "reviewError"));
    // The model's clock stands before the pause time.
    QVERIFY(shows(*view, "resumeDownloads"));
    QVERIFY(!enabled(*view, "resumeDownloads"));
    shot(*view, "ReleaseReviewTest", "paused");
    QCOMPARE(inspections(world.relay->requests()),
             std::vector<JSONValue>{JSONValue::object({{"publicationId", kPublication}, {"releaseId", kRelease}})});

    // Past the pause time the button enables itself within a second.
    world.relay->clear();
    world.clock = Clock::now() + 10min;
    QTRY_VERIFY_WITH_TIMEOUT(enabled(*view, "resumeDownloads"), 3000);
    click(*view, "resumeDownloads");
    QVERIFY(settled(*view));
    const auto resumed = inspections(world.relay->requests());
    QCOMPARE(resumed.size(), std::size_t{1});
    const auto* members = resumed[0].asObject();
    QVERIFY(members && members->size() == 1 && resumed[0]["inspectionId"].string());
    // The host knew the id: still the same inspection, paused again.
    QVERIFY2(!shows(*view, "reviewError"), qPrintable(text(*view, "reviewError")));
    QVERIFY(line.match(text(*view, "pausedLine")).hasMatch());
  }

  // Resume sends the held inspection's id; a step that does not verify
  // drops it and offers a fresh review, which sends none.
  void aFailedStepOffersAFreshReview() {
    ruroz::LibraryModel& model = scriptedModel();
    const PublicRelease release = publicRelease();
    const auto pauseUntil = Clock::time_point(std::chrono::seconds(1'900'000'000));
    std::atomic<int> steps{0};
    script.set([&, release](const std::string& method, const JSONValue& params) -> JSONValue {
      if (method == "public.inspect.read") return rr::result(rr::fileRead(release, params));
      if (method != "public.inspect") return JSONValue();
      switch (steps++) {
        case 0:
          return rr::result(JSONValue::object(
              {{"inspectionId", "inspection-1"}, {"verifiedFiles", 3}, {"retryNotBefore", 1'900'000'000}}));
        case 1:
          // Files other than the release's.
          return rr::result([&] {
            JSONValue::Object o = *rr::completeStep(release).asObject();
            o["bundleHash"] = std::string(64, 'a');
            return JSONValue(std::move(o));
          }());
        default:
          return rr::result(rr::completeStep(release, "inspection-2"));
      }
    });

    auto view = opened(model, linkOf());
    QVERIFY(settled(*view));
    QCOMPARE(text(*view, "pausedLine"),
             "3 of unknown files verified. Downloads paused until " + localTime(pauseUntil) + ".");
    QVERIFY(!enabled(*view, "resumeDownloads"));
    world.clock = pauseUntil + 1s;
    QTRY_VERIFY_WITH_TIMEOUT(enabled(*view, "resumeDownloads"), 3000);
    click(*view, "resumeDownloads");
    QVERIFY(settled(*view));
    QCOMPARE(text(*view, "reviewError"), q("The service response could not be verified. Sync has stopped safely."));
    QVERIFY(shows(*view, "reviewError") && shows(*view, "startNewReview"));
    QVERIFY(!shows(*view, "pausedLine") && !shows(*view, "review"));

    click(*view, "startNewReview");
    QVERIFY(settled(*view));
    QVERIFY(shows(*view, "review"));
    QVERIFY(!shows(*view, "reviewError") && !shows(*view, "startNewReview"));
    const auto inspected = inspections(host->requests());
    const JSONValue fresh = JSONValue::object({{"publicationId", kPublication}, {"releaseId", kRelease}});
    QCOMPARE(inspected, (std::vector<JSONValue>{fresh, JSONValue::object({{"inspectionId", "inspection-1"}}), fresh}));
  }

  // While a step runs only Cancel (and Escape) closes the sheet; a reply
  // arriving after that changes nothing.
  void closingWhileLoadingDropsTheLateReply() {
    ruroz::LibraryModel& model = scriptedModel();
    const PublicRelease release = publicRelease();
    auto answer = std::make_shared<std::atomic<bool>>(false);
    script.set([release, answer](const std::string& method, const JSONValue& params) -> JSONValue {
      if (method == "public.inspect.read") return rr::result(rr::fileRead(release, params));
      if (method != "public.inspect") return JSONValue();
      for (int waited = 0; !*answer && waited < 2000; ++waited) std::this_thread::sleep_for(5ms);
      return rr::result(rr::completeStep(release));
    });

    auto view = opened(model, linkOf());
    QTRY_VERIFY_WITH_TIMEOUT(host->methods().size() == 1, 10000);
    QVERIFY(shows(*view, "progress"));
    view->reject();
    QVERIFY(!view->close());
    QVERIFY(view->isVisible());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(!view->isVisible());
    QCOMPARE(view->result(), int(QDialog::Rejected));

    *answer = true;
    QTest::qWait(500);
    QVERIFY(!view->isVisible());
    QVERIFY(!shows(*view, "review") && !shows(*view, "reviewError") && !shows(*view, "progress"));
  }

  // Hosted skills off in this build: the notice and no host call.
  // Offline: the review says that the service cannot be reached, and offers
  // a fresh review for when it can.
  void anUnreachableServiceIsSaidSo() {
    ruroz::LibraryModel& model = scriptedModel();
    script.set([](const std::string& method, const JSONValue&) -> JSONValue {
      if (method != "public.inspect") return JSONValue();
      // As the host answers when the service's name does not resolve.
      return JSONValue::object({{"error", JSONValue::object({{"code", "transport_unavailable"},
                                                             {"message", "network: host not found"},
                                                             {"retryable", true},
                                                             {"source", "host"}})}});
    });
    auto view = opened(model, linkOf());
    QVERIFY(settled(*view));
    QCOMPARE(text(*view, "reviewError"), q("Zevaved can\u2019t reach the service right now."));
    QVERIFY(shows(*view, "startNewReview") && !shows(*view, "review"));
  }

  void aDisabledServiceSendsNothing() {
    host = std::make_unique<scripted_host::ScriptedHost>();
    auto options = world.options(model_world::World::Host::none);
    auto client = std::make_shared<std::unique_ptr<ruroz::EngineClient>>(host->newClient());
    options.sessionFactory = [client](const ruroz::Library& library) {
      return std::make_unique<ruroz::PersonalSyncSession>(
          library, ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, false), std::move(*client),
          false, [](const QUrl&) { return false; });
    };
    world.model = std::make_unique<ruroz::LibraryModel>(std::move(options));

    auto view = opened(*world.model, linkOf());
    QTest::qWait(300);
    QVERIFY(shows(*view, "unavailable"));
    for (const char* name : {"progress", "pausedLine", "review", "reviewError", "startNewReview"})
      QVERIFY2(!shows(*view, name), name);
    QCOMPARE(text(*view, "linkAddress"), q(linkOf().url()));
    QCOMPARE(host->methods(), std::vector<std::string>{});
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(!view->isVisible());
  }
};

// Installing the reviewed release, and what each failure leaves.
class ReleaseInstallTest : public QObject, ReleaseWorld {
  Q_OBJECT

  // A shown review with Claude chosen and the acknowledgement ticked.
  static bool ready(HostedReleaseView& view) {
    if (!settled(view) || !shows(view, "review")) return false;
    part<QCheckBox>(view, "claude")->setChecked(true);
    part<QCheckBox>(view, "acknowledged")->setChecked(true);
    return enabled(view, "install");
  }

 private slots:
  void init() { setUp(); }
  void cleanup() { tearDown(); }

  // The copy lands under ~/.agents/skills with the agent chosen, selected in
  // the library, and the sheet closes.
  void anInstallGivesTheChosenAgentsAndSelectsTheCopy() {
    const std::string failed = world.start(HostedWorld::Start{.syncSkill = false});
    QVERIFY2(failed.empty(), failed.c_str());
    const PublicRelease release = publicRelease();
    world.cloud->publish(release);

    auto view = opened(*world.model, linkOf());
    QVERIFY(ready(*view));
    world.relay->clear();
    click(*view, "install");
    QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), patience);
    QCOMPARE(view->result(), int(QDialog::Accepted));

    const fs::path folder = world.userSkills() / "my-great-skill";
    for (const auto& f : release.files) QCOMPARE(readFile(folder / f.path), f.contents);
    const auto methods = sentAmong(world.relay->methods(), kInstallMethods);
    QVERIFY(methods.size() >= 4);
    QCOMPARE(std::vector<std::string>(methods.begin(), methods.begin() + 4),
             (std::vector<std::string>{"roots.add", "review.hostedImport", "operation.apply", "library.list"}));
    auto listing = ruroz::HostLibrary(*world.starter).list(std::nullopt, {});
    QVERIFY(listing);
    const auto copy = std::ranges::find_if(listing->skills, [&](const auto& s) { return s.folder() == folder; });
    QVERIFY(copy != listing->skills.end());
    QCOMPARE(copy->agents, std::set<std::string>{"Claude"});
    QVERIFY(world.settle());
    QCOMPARE(world.model->selection(), std::optional<std::string>((folder / "SKILL.md").string()));
  }

  // What the real host's refusals leave: a folder of that name, a quota, a
  // wait with its time, and a release gone.
  void installFailuresKeepOrDropTheReview() {
    const std::string failed = world.start(HostedWorld::Start{.syncSkill = false});
    QVERIFY2(failed.empty(), failed.c_str());
    world.cloud->publish(publicRelease());
    auto view = opened(*world.model, linkOf());
    QVERIFY(ready(*view));

    // A folder of that name: the clash text, the acknowledgement taken back.
    fs::create_directories(world.userSkills() / "my-great-skill");
    click(*view, "install");
    QVERIFY(settled(*view));
    QCOMPARE(text(*view, "reviewError"),
             q("A skill named \u201cmy-great-skill\u201d is already in your library. Choose another name."));
    QVERIFY(shows(*view, "reviewError") && shows(*view, "review"));
    QVERIFY(!checked(*view, "acknowledged") && !enabled(*view, "install"));
    shot(*view, "ReleaseInstallTest", "installFailure");
    fs::remove(world.userSkills() / "my-great-skill");

    // The service at its limit: the text, and Install at once again.
    click(*view, "acknowledged");
    world.cloud->add_fault(
        "GET", releasePath(), 1,
        Fault::answer(
            Reply{429, "application/json", {}, CloudStandIn::error_envelope("quota", "full", false, std::nullopt)}));
    click(*view, "install");
    QVERIFY(settled(*view));
    QCOMPARE(text(*view, "reviewError"),
             q("The service is at a capacity limit right now. Try again later; nothing was installed."));
    QVERIFY(checked(*view, "acknowledged") && enabled(*view, "install"));

    // A rate limit: no error, the time to try again, Install disabled until
    // then, the acknowledgement and the name kept.
    world.cloud->add_fault("GET", releasePath(), 1, Fault::retry_after(429, 9));
    const auto asked = Clock::now();
    click(*view, "install");
    QVERIFY(settled(*view));
    QVERIFY(!shows(*view, "reviewError"));
    QVERIFY(shows(*view, "installRetryLine"));
    const QString wait = text(*view, "installRetryLine");
    const QString expected = "Availability check paused until " + localTime(asked + 9s) +
                             ". Your exact review is retained; installation has not started.";
    const QString later = "Availability check paused until " + localTime(asked + 10s) +
                          ". Your exact review is retained; installation has not started.";
    QVERIFY2(wait == expected || wait == later, qPrintable(wait));
    QVERIFY(checked(*view, "acknowledged") && !enabled(*view, "install"));
    QCOMPARE(text(*view, "folderName"), q("my-great-skill"));
    world.clock = Clock::now() + 1min;
    QTRY_VERIFY_WITH_TIMEOUT(enabled(*view, "install"), 3000);

    // The release gone: the review goes with it, a fresh one is offered.
    world.cloud->add_fault("GET", releasePath(), 1, Fault::answer(Reply{404, "application/json", {}, "{}"}));
    click(*view, "install");
    QVERIFY(settled(*view));
    QCOMPARE(text(*view, "reviewError"),
             q("This release was withdrawn by its publisher, so it can\u2019t be installed. Nothing was changed."));
    QVERIFY(!shows(*view, "review") && shows(*view, "startNewReview"));
    QVERIFY(!fs::exists(world.userSkills() / "my-great-skill"));
  }

  // A review the host no longer holds: the expired text, the review gone.
  void anExpiredReviewIsDropped() {
    world.sandbox.extraVariables["ZEVAVED_TEST_REVIEW_LIFETIME_MS"] = "1";
    const std::string failed = world.start(HostedWorld::Start{.syncSkill = false});
    QVERIFY2(failed.empty(), failed.c_str());
    world.cloud->publish(publicRelease());
    auto view = opened(*world.model, linkOf());
    QVERIFY(ready(*view));
    click(*view, "install");
    QVERIFY(settled(*view));
    QCOMPARE(text(*view, "reviewError"), q("This review expired. Start a new exact release review to install it."));
    QVERIFY(!shows(*view, "review") && shows(*view, "startNewReview"));
    QVERIFY(!fs::exists(world.userSkills() / "my-great-skill"));
  }

  // Answers only a scripted host gives: the other clash code (`local_conflict`), a wait
  // without a time, an install review unlike the files shown, and another
  // refusal.
  void otherFailuresFollowTheTable() {
    ruroz::LibraryModel& model = scriptedModel();
    const PublicRelease release = publicRelease();
    const fs::path skills = world.userSkills();
    const JSONValue review = rr::importReview(release, skills / "my-great-skill");
    const QString waitLine = "Availability check paused until " + localTime(world.clock + 60s) +
                             ". Your exact review is retained; installation has not started.";
    const struct {
      const char* name;
      JSONValue reply;  // to "review.hostedImport"
      QString error;    // empty: none shown
      bool acknowledged;
      QString wait;  // empty: no wait line
    } cases[] = {
        {"local_conflict",
         scripted_host::errorReply("local_conflict"),
         q("A skill named \u201cmy-great-skill\u201d is already in your library. Choose another name."),
         false,
         {}},
        {"a wait without a time", scripted_host::errorReply("rate_limited"), {}, true, waitLine},
        {"another bundle",
         rr::result([&] {
           JSONValue::Object o = *review.asObject();
           o["bundleHash"] = std::string(64, 'b');
           return JSONValue(std::move(o));
         }()),
         q(HostedReleaseView::mismatchText),
         false,
         {}},
        {"another refusal",
         scripted_host::errorReply("invalid_input"),
         q(ruroz::EngineError::host("invalid_input", "refused", false).userMessage()),
         true,
         {}},
    };
    for (const auto& c : cases) {
      const JSONValue reply = c.reply;
      script.set([release, skills, reply](const std::string& method, const JSONValue& params) {
        if (method == "review.hostedImport") return reply;
        return installingHost(release, skills, method, params);
      });
      auto view = opened(model, linkOf());
      QVERIFY2(ready(*view), c.name);
      click(*view, "install");
      QVERIFY2(settled(*view), c.name);
      QVERIFY2(shows(*view, "review"), c.name);
      QCOMPARE(shows(*view, "reviewError"), !c.error.isEmpty());
      if (!c.error.isEmpty()) QCOMPARE(text(*view, "reviewError"), c.error);
      QCOMPARE(checked(*view, "acknowledged"), c.acknowledged);
      QCOMPARE(shows(*view, "installRetryLine"), !c.wait.isEmpty());
      if (!c.wait.isEmpty()) {
        QCOMPARE(text(*view, "installRetryLine"), c.wait);
        QVERIFY2(!enabled(*view, "install"), c.name);
      }
      QCOMPARE(model.selection(), std::optional<std::string>());
      QVERIFY2(view->isVisible(), c.name);
    }
    // Nothing was applied.
    QVERIFY(std::ranges::count(host->methods(), "operation.apply") == 0);
  }

  // Cancel while the import runs: whatever the host answers later, no agent
  // is set, nothing is reloaded and no error is shown.
  void closingBeforeTheImportReturnsChangesNothing() {
    ruroz::LibraryModel& model = scriptedModel();
    const PublicRelease release = publicRelease();
    const fs::path skills = world.userSkills();
    auto answer = std::make_shared<std::atomic<bool>>(false);
    script.set([release, skills, answer](const std::string& method, const JSONValue& params) {
      if (method == "review.hostedImport")
        for (int waited = 0; !*answer && waited < 2000; ++waited) std::this_thread::sleep_for(5ms);
      return installingHost(release, skills, method, params);
    });
    auto view = opened(model, linkOf());
    QVERIFY(ready(*view));
    click(*view, "install");
    QTRY_VERIFY_WITH_TIMEOUT(std::ranges::count(host->methods(), "review.hostedImport") == 1, 10000);
    QVERIFY(shows(*view, "progress"));
    click(*view, "cancel");
    QVERIFY(!view->isVisible());
    QCOMPARE(view->result(), int(QDialog::Rejected));

    *answer = true;
    QTest::qWait(500);
    QCOMPARE(sentAmong(host->methods(), {"library.list", "library.agents.set"}), std::vector<std::string>{});
    QVERIFY(!shows(*view, "reviewError") && !shows(*view, "review"));
    QCOMPARE(model.selection(), std::optional<std::string>());
  }

  // A copy the listing does not show keeps the host's agents, and the library
  // is still reloaded with the sheet closed.
  void aCopyMissingFromTheListingStillCloses() {
    ruroz::LibraryModel& model = scriptedModel();
    const PublicRelease release = publicRelease();
    const fs::path skills = world.userSkills();
    script.set([release, skills](const std::string& method, const JSONValue& params) {
      if (method == "operation.apply")
        return rr::result(JSONValue::object({{"destination", (skills / "my-great-skill").string()}}));
      return installingHost(release, skills, method, params);
    });
    auto view = opened(model, linkOf());
    QVERIFY(ready(*view));
    click(*view, "install");
    QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), patience);
    QCOMPARE(view->result(), int(QDialog::Accepted));
    QVERIFY(world.settle());
    const auto methods = host->methods();
    // The view's listing, then the model's.
    QCOMPARE(std::ranges::count(methods, "library.list"), 2);
    QCOMPARE(std::ranges::count(methods, "library.agents.set"), 0);
  }
};

RUROZ_TEST(ReleaseReviewTest)
RUROZ_TEST(ReleaseInstallTest)
#include "release_review_test.moc"
