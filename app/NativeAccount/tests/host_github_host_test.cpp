// The GitHub import and connection against a real host that fetches from the
// GitHub stand-in: a verified review and its preview copy, installs that
// apply at once or review again first, a ref moved before the install, and
// the token kept in a Secret Service on a private session bus.
#include <sys/stat.h>

#include <QTest>

#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/private_bus.h"

using ruroz::EngineClient;
using ruroz::HostGitHubReview;
using ruroz::HostLibrary;
using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::GitHubStandIn;
using zevaved_testsupport::PrivateBus;
namespace fs = std::filesystem;

namespace {

const std::string kStandInSkillMD = "---\nname: pdf-tools\ndescription: Reads PDFs.\n---\nUse the tools.\n";
const std::string kToken = "ghp_Zv9abc";

const std::vector<GitHubEntry> kFiles{
    GitHubEntry::file("skills/pdf-tools/SKILL.md", kStandInSkillMD),
    GitHubEntry::file("skills/pdf-tools/scripts/run.sh", "#!/bin/sh\necho pdf\n", true),
    GitHubEntry::file("skills/pdf-tools/docs/guide.md", "Read the guide.\n"),
    GitHubEntry::file("README.md", "Tools.\n"),
};

const auto kDefaultBranchSource = HostLibrary::GitHubSource::fromRepository("owner/tools", "skills/pdf-tools", "");

// Relative path -> (bytes, permission bits) of every file below `folder`, and
// the permission bits of every folder with a trailing "/".
std::map<std::string, std::pair<std::string, unsigned>> tree(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    const std::string relative = fs::relative(e.path(), folder).string();
    if (S_ISDIR(st.st_mode)) out[relative + "/"] = {"", st.st_mode & 07777};
    else out[relative] = {zevaved_testsupport::read_file(e.path()), st.st_mode & 07777};
  }
  return out;
}

// The files below `folder` whose bytes hold `needle`.
std::vector<std::string> filesHolding(const fs::path& folder, const std::string& needle) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && zevaved_testsupport::read_file(it->path()).find(needle) != std::string::npos)
      out.push_back(it->path());
  return out;
}

}  // namespace

class HostGitHubHostTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<GitHubStandIn> github;
  std::optional<PrivateBus> bus;
  std::unique_ptr<EngineClient> client;
  std::string commit;

  HostLibrary start() {
    client = std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    return HostLibrary(*client);
  }

  // A client whose requests are counted by `relay`, on the running host.
  std::unique_ptr<EngineClient> counted(counting_relay::CountingRelay*& relay) {
    auto config = sandbox.configuration(std::nullopt);
    relays.push_back(std::make_unique<counting_relay::CountingRelay>(config.profile.endpoint().value()));
    relay = relays.back().get();
    config.connector = relay->connector();
    return std::make_unique<EngineClient>(std::move(config));
  }
  std::vector<std::unique_ptr<counting_relay::CountingRelay>> relays;

  fs::path installedFolder() const { return sandbox.library / ".agents/skills/pdf-tools"; }

 private slots:
  void init() {
    sandbox.setUp();
    auto started = GitHubStandIn::start();
    QVERIFY2(started, started ? "" : started.error().c_str());
    github = std::move(*started);
    github->add_repository("owner", "tools");
    commit = github->commit("owner", "tools", "HEAD", kFiles);
    sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    sandbox.extraVariables["ZEVAVED_GITHUB_API_URL"] = github->api_origin();
    sandbox.extraVariables["ZEVAVED_GITHUB_RAW_URL"] = github->raw_origin() + "/";
    // No Secret Service unless a test starts one.
    sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.root / "no-bus").string());
  }
  void cleanup() {
    client.reset();
    relays.clear();
    sandbox.tearDown();
    bus.reset();
    github.reset();
  }

  // The review reads back exactly the stand-in's files at its commit, and
  // the preview copy holds them, private and never executable.
  void reviewVerifiedAndCopied() {
    const HostLibrary library = start();
    auto review = library.reviewGitHub(kDefaultBranchSource, std::nullopt, true, false);
    QVERIFY2(review, review ? "" : HostLibrary::gitHubMessage(review.error(), HostLibrary::GitHubContext::importing, {}).c_str());
    QCOMPARE(review->commit, commit);
    QCOMPARE(review->bundle.hash(), *review->review.bundleHash);
    QCOMPARE(review->skillText(), kStandInSkillMD);
    QCOMPARE(review->destinationName(), std::string("pdf-tools"));

    auto copy = HostLibrary::materialize(*review);
    QVERIFY(copy);
    QCOMPARE(copy->filename().string(), std::string("pdf-tools"));
    struct stat st{};
    QCOMPARE(::stat(copy->parent_path().c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t{0700});
    const std::map<std::string, std::pair<std::string, unsigned>> expected{
        {"SKILL.md", {kStandInSkillMD, 0600}},
        {"docs/", {"", 0700}},
        {"docs/guide.md", {"Read the guide.\n", 0600}},
        {"scripts/", {"", 0700}},
        {"scripts/run.sh", {"#!/bin/sh\necho pdf\n", 0600}},
    };
    QCOMPARE(tree(*copy), expected);
    fs::remove_all(copy->parent_path());
    // Nothing installed by a review or a preview.
    QVERIFY(!fs::exists(installedFolder()));
  }

  // The same choice applies the review at once; another agent reviews again
  // (pinned to the commit) first; both install the reviewed files.
  void installAppliesOrReviewsAgain() {
    start();
    counting_relay::CountingRelay* relay = nullptr;
    auto countedClient = counted(relay);
    const HostLibrary library(*countedClient);

    auto review = library.reviewGitHub(kDefaultBranchSource, std::nullopt, true, false);
    QVERIFY(review);
    relay->clear();
    auto installed = library.installGitHub(*review, true, false, std::nullopt);
    QVERIFY(installed && *installed == installedFolder());
    QCOMPARE(relay->methods(), std::vector<std::string>{"operation.apply"});
    QCOMPARE(zevaved_testsupport::read_file(installedFolder() / "docs/guide.md"), std::string("Read the guide.\n"));
    QVERIFY(fs::exists(sandbox.library / ".claude/skills/pdf-tools"));

    auto second = library.reviewGitHub(kDefaultBranchSource, "Papers", true, false);
    QVERIFY(second);
    QCOMPARE(second->destinationName(), std::string("papers"));
    relay->clear();
    auto both = library.installGitHub(*second, true, true, std::nullopt);
    QVERIFY(both && *both == sandbox.library / ".agents/skills/papers");
    const auto sent = relay->methods();
    QCOMPARE(sent.front(), std::string("review.importGitHub"));
    QCOMPARE(sent.back(), std::string("operation.apply"));
    QCOMPARE(std::count(sent.begin(), sent.end(), "review.importGitHub"), 1);
    QCOMPARE(zevaved_testsupport::read_file(**both / "scripts/run.sh"), std::string("#!/bin/sh\necho pdf\n"));
    QVERIFY(fs::exists(sandbox.library / ".claude/skills/papers"));
  }

  // The ref moved to a new commit between the preview and an install that
  // reviews again: nothing is installed.
  void refMovedBeforeInstall() {
    const HostLibrary library = start();
    auto review = library.reviewGitHub(kDefaultBranchSource, std::nullopt, true, false);
    QVERIFY(review);
    auto moved = kFiles;
    moved[2] = GitHubEntry::file("skills/pdf-tools/docs/guide.md", "A newer guide.\n");
    QVERIFY(github->commit("owner", "tools", "HEAD", moved) != commit);
    auto installed = library.installGitHub(*review, true, true, std::nullopt);
    QVERIFY(!installed && std::holds_alternative<ruroz::GitHubSourceChanged>(installed.error()));
    QCOMPARE(HostLibrary::gitHubMessage(installed.error(), HostLibrary::GitHubContext::importing, {}),
             std::string("The files on GitHub are different from the preview. Preview the skill again before adding "
                         "it. Nothing was changed."));
    QVERIFY(!fs::exists(installedFolder()));
    QVERIFY(!fs::exists(sandbox.library / ".claude/skills/pdf-tools"));
  }

  // The token goes to the host, which checks it with GitHub and keeps it in
  // the Secret Service; the app keeps nothing.
  void connectStatusDisconnect() {
    if (!PrivateBus::tools_present()) QSKIP("dbus-run-session or gnome-keyring-daemon is missing");
    bus.emplace(true);
    QVERIFY2(!bus->address().empty(), bus->reason().c_str());
    sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    github->add_token(kToken, "octo");

    const HostLibrary library = start();
    QCOMPARE(library.gitHubAccount().value(), std::optional<std::string>());
    auto refused = library.connectGitHub("ghp_wrong");
    QVERIFY(!refused);
    QCOMPARE(HostLibrary::gitHubMessage(refused.error(), HostLibrary::GitHubContext::connecting, {}),
             std::string("GitHub didn\u2019t accept that token. Create a fine-grained token with Contents: read for "
                         "the repositories you need, then try again. Nothing was stored."));
    QCOMPARE(library.gitHubAccount().value(), std::optional<std::string>());

    QCOMPARE(library.connectGitHub(kToken).value(), std::string("octo"));
    QCOMPARE(library.gitHubAccount().value(), std::optional<std::string>("octo"));
    QCOMPARE(filesHolding(sandbox.root, kToken), std::vector<std::string>{});

    QVERIFY(library.disconnectGitHub());
    QCOMPARE(library.gitHubAccount().value(), std::optional<std::string>());
  }
};

RUROZ_TEST(HostGitHubHostTest)
#include "host_github_host_test.moc"
