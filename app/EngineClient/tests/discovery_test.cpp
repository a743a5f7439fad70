// The endpoint, the launcher and discovery against the real `zevaved serve`.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "foreign_listener.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_engine_client/engine_client.h"
#include "zevaved_testsupport/helpers.h"

using namespace real_host;
using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::HostLauncher;
using ruroz::HostMismatch;
using ruroz::HostProfile;
using ruroz::JSONValue;

namespace {

std::string padded(const fs::path& base, std::size_t bytes) {
  std::string p = base.string() + "/";
  while (p.size() < bytes) p += "d";
  return p.substr(0, bytes);
}

std::vector<std::string> cmdline(pid_t pid) {
  std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < raw.size()) {
    auto j = raw.find('\0', i);
    out.push_back(raw.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Where a test run again as another user finds its home, runtime folder and
// host program.
constexpr const char* kAsUserHome = "RUROZ_TEST_AS_USER_HOME";
constexpr const char* kAsUserRun = "RUROZ_TEST_AS_USER_RUN";
constexpr const char* kAsUserHost = "RUROZ_TEST_AS_USER_HOST";

}  // namespace

class DiscoveryTest : public QObject {
  Q_OBJECT
  Sandbox sandbox;

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void profileNames() {
    for (const std::string& name : std::vector<std::string>{"default", "staging", "a", "a-1", std::string(32, 'z')}) QVERIFY(HostProfile::valid(name));
    for (const std::string& name : std::vector<std::string>{"", std::string(33, 'z'), "Default", "my_profile", "dev.1", "caf\xc3\xa9"})
      QVERIFY(!HostProfile::valid(name));
    QCOMPARE(HostProfile::fnv1a(""), 0xcbf29ce484222325ULL);
    QVERIFY(HostProfile::forUser("Bad", "/h").error() == EngineError::endpointUnavailable("invalid profile name"));
  }

  // The app's endpoint is where a real temporary host listens.
  void endpointIsWhereTheHostListens() {
    struct Case {
      std::string label;
      std::optional<std::string> runtime;  // XDG_RUNTIME_DIR
      std::optional<std::string> state;    // XDG_STATE_HOME
      std::string profile;
      std::string expectedFolder;          // of the socket
      bool shortName;
    };
    const std::string fallback = "/tmp/zevaved-" + std::to_string(::geteuid());
    const fs::path r = sandbox.root;
    fs::create_directories(r / "real-state");
    fs::create_directory_symlink(r / "real-state", r / "linked-state");
    const std::string longState = padded(r / "s", 200);
    const std::string runtime56 = padded(r / "rt", 56);
    const std::string runtime57 = padded(r / "rt", 57);
    for (const auto& dir : {runtime56, runtime57}) {
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::owner_all);
    }
    const Case cases[] = {
        {"short runtime", (r / "run").string(), std::nullopt, "default", (r / "run/zevaved").string(), false},
        {"runtime unset", std::nullopt, std::nullopt, "default", fallback, false},
        {"runtime 57 bytes", runtime57, std::nullopt, "default", fallback, false},
        {"runtime 56 bytes, long name", runtime56, std::nullopt, std::string(32, 'n'), runtime56 + "/zevaved", true},
        {"long state path", (r / "run").string(), longState, "default", (r / "run/zevaved").string(), false},
        {"linked state", (r / "run").string(), (r / "linked-state").string(), "default",
         (r / "run/zevaved").string(), false},
    };
    for (const auto& c : cases) {
      sandbox.setEnv("XDG_RUNTIME_DIR", c.runtime);
      sandbox.setEnv("XDG_STATE_HOME", c.state);
      auto profile = HostProfile::forUser(c.profile, sandbox.home.string());
      QVERIFY(profile);
      auto endpoint = profile->endpoint();
      QVERIFY2(endpoint, c.label.c_str());
      QCOMPARE(fs::path(*endpoint).parent_path().string(), c.expectedFolder);
      QCOMPARE(fs::path(*endpoint).filename().string().starts_with("p-"), c.shortName);
      QVERIFY(endpoint->size() < 104);
      EngineClient::Configuration config{*profile};
      // A profile other than the default names its service origin on first use.
      config.launcher = HostLauncher(ZEVAVED_BINARY, {"--issuer", "https://zevaved.example"}, sandbox.hostVariables(),
                                     std::nullopt);
      config.startTimeout = 20;
      EngineClient client(config);
      auto welcome = client.connect();
      sandbox.track(welcome);
      QVERIFY2(welcome, (c.label + ": " + (welcome ? "" : welcome.error().message())).c_str());
      QCOMPARE(welcome->profile, c.profile);
      QVERIFY(fs::exists(*endpoint));
      for (pid_t pid : sandbox.pids) Sandbox::stop(pid);
      sandbox.pids.clear();
    }
  }

  void coldStart() {
    auto config = sandbox.configuration(sandbox.launcher("2.0-aaaa"));
    EngineClient client(config);
    auto snapshot = client.call("status.snapshot", JSONValue::object());
    if (client.welcome()) sandbox.pids.insert(static_cast<pid_t>(client.welcome()->hostPID));
    QVERIFY2(snapshot, snapshot ? "" : snapshot.error().message().c_str());
    const auto welcome = *client.welcome();
    QVERIFY(welcome.temporary);
    QCOMPARE(welcome.appBuild, std::optional<std::string>("2.0-aaaa"));
    QCOMPARE(welcome.libraryHome, std::optional<std::string>(sandbox.library.string()));
    QCOMPARE((*snapshot)["host"]["pid"].integer(), welcome.hostPID);
    const std::vector<std::string> expected{ZEVAVED_BINARY, "serve",     "--temporary",  "--profile",
                                            "default",      "--app-build", "2.0-aaaa", "--library-home",
                                            sandbox.library.string()};
    QVERIFY(cmdline(static_cast<pid_t>(welcome.hostPID)) == expected);
    QVERIFY(!HostLauncher::leaseIsFree(config.profile));
  }

  void olderHostIsReplacedNewerOneOfAnotherLibraryRefused() {
    // An older build of the app's host for the same library: stopped once, replaced.
    const auto profile = sandbox.configuration(std::nullopt).profile;
    auto old = sandbox.launcher("1.0-old").start(profile);
    QVERIFY(old);
    sandbox.pids.insert((*old)->pid());
    // The discovery's deadline is for stopping the old host, not for its
    // start: a busy machine can take most of it to bring a host up.
    const auto endpoint = profile.endpoint();
    QVERIFY(endpoint);
    QVERIFY(eventually([&] { return ruroz::HostSocket::connect(*endpoint).has_value(); }, 60s));
    EngineClient client(sandbox.configuration(sandbox.launcher("1.1-new")));
    auto welcome = client.connect();
    sandbox.track(welcome);
    QVERIFY2(welcome, welcome ? "" : (welcome.error().code() + ": " + welcome.error().message()).c_str());
    QCOMPARE(welcome->appBuild, std::optional<std::string>("1.1-new"));
    QVERIFY(eventually([&] { return (*old)->exitCode().has_value(); }, 10s));
    for (pid_t pid : sandbox.pids) Sandbox::stop(pid);
    sandbox.pids.clear();

    // A newer build serving another library (another profile, so that no
    // earlier library is pinned): refused and left running.
    const fs::path other = sandbox.root / "other";
    fs::create_directories(other);
    auto config = sandbox.configuration(sandbox.launcher("1.1-new"));
    config.profile = *HostProfile::forUser("newer", sandbox.home.string());
    auto newer = HostLauncher(ZEVAVED_BINARY, {"--library-home", other.string(), "--issuer", "https://zevaved.example"},
                              sandbox.hostVariables(), "9.0-newer")
                     .start(config.profile);
    QVERIFY(newer);
    sandbox.pids.insert((*newer)->pid());
    const auto newerEndpoint = config.profile.endpoint();
    QVERIFY(newerEndpoint);
    QVERIFY(eventually([&] { return ruroz::HostSocket::connect(*newerEndpoint).has_value(); }, 60s));
    EngineClient refused(config);
    auto error = refused.connect();
    QVERIFY(!error);
    QVERIFY2(error.error() == EngineError::hostMismatch(HostMismatch::libraryHome(sandbox.library.string(), other.string())),
             error.error().code().c_str());
    QVERIFY(alive((*newer)->pid()));
    QVERIFY(!(*newer)->exitCode());
  }

  void profilePinnedToAnotherLibrary() {
    // Serve the profile once for another library, which pins it there.
    const fs::path other = sandbox.root / "other";
    fs::create_directories(other);
    {
      auto config = sandbox.configuration(sandbox.launcher("1.0-a", other));
      config.expectedLibraryHome = other.string();
      EngineClient pinning(config);
      auto welcome = pinning.connect();
      sandbox.track(welcome);
      QVERIFY2(welcome, welcome ? "" : welcome.error().message().c_str());
      for (pid_t pid : sandbox.pids) Sandbox::stop(pid);
      sandbox.pids.clear();
    }
    EngineClient client(sandbox.configuration(sandbox.launcher("1.0-a")));
    auto error = client.connect();
    QVERIFY(!error);
    QVERIFY2(error.error().kind() == EngineError::Kind::hostMismatch, error.error().code().c_str());
    QCOMPARE(error.error().mismatch().expected, sandbox.library.string());
    QVERIFY(error.error().mismatch().actual.find("manages the library home") != std::string::npos);
    const std::string log = read_file(client.configuration().profile.logPath());
    std::size_t lines = 0;
    for (std::size_t at = log.find("manages the library home"); at != std::string::npos;
         at = log.find("manages the library home", at + 1))
      ++lines;
    QCOMPARE(lines, std::size_t{2});  // launched twice
  }

  void twoDiscoveriesStartOneHost() {
    auto config = sandbox.configuration(sandbox.launcher());
    std::optional<ruroz::EngineResult<ruroz::HostWelcome>> a, b;
    {
      EngineClient first(config), second(config);
      std::jthread ta([&] { a = first.connect(); });
      std::jthread tb([&] { b = second.connect(); });
    }
    sandbox.track(*a);
    sandbox.track(*b);
    QVERIFY(*a && *b);
    QCOMPARE((*a)->hostPID, (*b)->hostPID);
    QCOMPARE((*a)->session, (*b)->session);
    // Only one was started: none exited finding the profile taken.
    const std::string log = read_file(config.profile.logPath());
    QVERIFY2(log.find("another zevaved host is running") == std::string::npos, log.c_str());
  }

  void killedHostIsReplacedAndObserversToldOnce() {
    EngineClient client(sandbox.configuration(sandbox.launcher()));
    std::atomic<int> told{0};
    client.observeSessions([&](const ruroz::HostWelcome&) { ++told; });
    auto first = client.connect();
    sandbox.track(first);
    QVERIFY(first);
    Sandbox::stop(static_cast<pid_t>(first->hostPID));
    auto snapshot = client.call("status.snapshot", JSONValue::object());
    QVERIFY2(snapshot, snapshot ? "" : snapshot.error().message().c_str());
    sandbox.track(*client.welcome());
    QVERIFY(client.welcome()->session != first->session);
    QCOMPARE(told.load(), 1);
    QVERIFY(client.call("status.snapshot", JSONValue::object()));
    QCOMPARE(told.load(), 1);
  }

  // A host stopped while it holds a write: the client says so within a few
  // seconds and goes on waiting; once the host runs again the write's reply
  // comes back, once, and the host answers again.
  void aStoppedHostIsToldAndItsWriteLandsOnce() {
    auto config = sandbox.configuration(sandbox.launcher());
    config.unansweredAfter = 1;
    config.probeLimit = 1;
    EngineClient client(config);
    std::mutex lock;
    std::vector<bool> heard;
    client.observeAnswering([&](bool answering) {
      std::lock_guard guard(lock);
      heard.push_back(answering);
    });
    auto welcome = client.connect();
    sandbox.track(welcome);
    QVERIFY(welcome);
    const auto pid = static_cast<pid_t>(welcome->hostPID);
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    std::optional<ruroz::EngineResult<JSONValue>> created;
    std::jthread call([&] {
      created = client.call("library.create", JSONValue::object({{"name", "stuck"},
                                                                 {"description", "Made while the host was stopped."},
                                                                 {"agents", JSONValue(JSONValue::Array{JSONValue("claude")})}}));
    });
    const auto silent = [&] {
      std::lock_guard guard(lock);
      return heard == std::vector<bool>{false};
    };
    QVERIFY(eventually(silent, 10s));
    QVERIFY(!client.answering());
    QVERIFY(!created);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    call.join();
    QVERIFY(created);
    QVERIFY2(*created, created->has_value() ? "" : (created->error().code() + ": " + created->error().message()).c_str());
    QVERIFY(client.answering());
    {
      std::lock_guard guard(lock);
      QVERIFY(heard == (std::vector<bool>{false, true}));
    }
    const fs::path folder = (**created)["folder"].string().value_or("");
    QVERIFY(fs::exists(folder / "SKILL.md"));
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(folder.parent_path())) folders += entry.is_directory() ? 1 : 0;
    QCOMPARE(folders, std::size_t{1});
  }

  void launchedHostGetsOnlyWhatItShould() {
    const fs::path record = sandbox.root / "record.txt";
    sandbox.extraVariables["RECORD_FILE"] = record.string();
    sandbox.setEnv("DYLD_LIBRARY_PATH", "/nowhere");
    sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
    auto config = sandbox.configuration(sandbox.launcher("1.0-x", std::nullopt, RUROZ_RECORDING_HOST));
    config.startTimeout = 10;
    EngineClient client(config);
    auto error = client.connect();
    QVERIFY(!error);
    QVERIFY2(error.error() == EngineError::hostStartFailed(1, "recording host: giving up"),
             error.error().message().c_str());
    const std::string text = read_file(record);
    std::size_t starts = 0;
    for (auto at = text.find("start\n"); at != std::string::npos; at = text.find("start\n", at + 1)) ++starts;
    QCOMPARE(starts, std::size_t{2});
    QVERIFY(text.find("fd 0\nfd 1\nfd 2\n") != std::string::npos);
    QVERIFY(text.find("fd 3") == std::string::npos);
    QVERIFY(text.find("cwd " + config.profile.stateDirectory + "\n") != std::string::npos);
    QVERIFY(text.find("leader yes") != std::string::npos);
    QVERIFY(text.find("env DBUS_SESSION_BUS_ADDRESS=unix:path=/nowhere") != std::string::npos);
    QVERIFY(text.find("env HOME=" + sandbox.home.string()) != std::string::npos);
    QVERIFY(text.find("DYLD_LIBRARY_PATH") == std::string::npos);
    QVERIFY(text.find("arg --app-build\narg 1.0-x\n") != std::string::npos);
    struct stat st {};
    QVERIFY(::stat(config.profile.stateDirectory.c_str(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
  }

  // A home inside a folder that others may enter but not list (mode 0711,
  // as above the homes of a shared machine): the app's launcher starts its
  // host there, with its runtime folder, socket and state, and the host lists
  // the skills. Root passes every mode, so this test runs itself again as an
  // unprivileged user (nobody's ids), and that run does the work.
  void startsAndListsInAHomeInsideAFolderOthersMayEnterButNotList() {
    if (const auto home = ruroz_test::variable(kAsUserHome)) {
      sandbox.setEnv("HOME", *home);
      sandbox.setEnv("XDG_RUNTIME_DIR", ruroz_test::variable(kAsUserRun));
      sandbox.setEnv("XDG_CONFIG_HOME", *home + "/.config");
      auto profile = HostProfile::forUser("default", *home);
      QVERIFY(profile);
      EngineClient::Configuration config{*profile};
      config.launcher = HostLauncher(*ruroz_test::variable(kAsUserHost), {"--library-home", *home},
                                     sandbox.hostVariables(), "1.0-test");
      config.expectedLibraryHome = *home;
      config.startTimeout = 20;
      config.requestTimeout = 60;
      EngineClient client(config);
      auto listed = client.call("library.list", JSONValue::object());
      if (client.welcome()) sandbox.pids.insert(static_cast<pid_t>(client.welcome()->hostPID));
      QVERIFY2(listed, listed ? "" : listed.error().message().c_str());
      const auto* skills = (*listed)["skills"].asArray();
      QVERIFY(skills && skills->size() == 1);
      QCOMPARE((*skills)[0]["name"].string(), std::optional<std::string>("notes"));
      return;
    }
    if (::geteuid() != 0) QSKIP("needs root, to lay out a home for another user inside a folder that user may not list");
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    const QString setpriv = "/usr/bin/setpriv";
    QVERIFY2(fs::exists(setpriv.toStdString()), "scripts/setup.sh installs util-linux, which holds setpriv");
    const fs::path shared = sandbox.root / "shared", home = shared / "home", run = shared / "run", bin = shared / "bin";
    fs::create_directories(home / ".agents/skills/notes");
    std::ofstream(home / ".agents/skills/notes/SKILL.md") << "---\nname: notes\ndescription: Notes.\n---\nHello.\n";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    for (const fs::path& mine : {home, run}) {
      QCOMPARE(::lchown(mine.c_str(), kUser, kGroup), 0);
      for (const auto& entry : fs::recursive_directory_iterator(mine))
        QCOMPARE(::lchown(entry.path().c_str(), kUser, kGroup), 0);
    }
    // The programs are copied into the folder, so that the user may run them
    // wherever the build tree lies.
    fs::create_directories(bin);
    const fs::path self = bin / "tests", host = bin / "zevaved";
    fs::copy_file(QCoreApplication::applicationFilePath().toStdString(), self);
    fs::copy_file(ZEVAVED_BINARY, host);
    for (const fs::path& program : {self, host}) fs::permissions(program, fs::perms(0755));
    for (const fs::path& folder : {sandbox.root, shared}) fs::permissions(folder, fs::perms(0711));

    QProcess inner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kAsUserHome, QString::fromStdString(home.string()));
    environment.insert(kAsUserRun, QString::fromStdString(run.string()));
    environment.insert(kAsUserHost, QString::fromStdString(host.string()));
    inner.setProcessEnvironment(environment);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(setpriv, {"--reuid=" + QString::number(kUser), "--regid=" + QString::number(kGroup), "--clear-groups",
                          "--", QString::fromStdString(self.string()), "DiscoveryTest",
                          "startsAndListsInAHomeInsideAFolderOthersMayEnterButNotList"});
    QVERIFY(inner.waitForFinished(120000));
    const QByteArray said = inner.readAll();
    QVERIFY2(inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0, said.constData());
  }

  // A zevaved that holds the profile but listens in another runtime folder
  // (started from another session, as over SSH) is named as such: it is no
  // helper that stopped responding, and no second one is started.
  void aProfileHeldFromAnotherRuntimeFolderIsNamed() {
    const fs::path elsewhere = sandbox.root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    sandbox.extraVariables["XDG_RUNTIME_DIR"] = elsewhere.string();
    const auto profile = sandbox.configuration(std::nullopt).profile;
    auto other = sandbox.launcher().start(profile);
    sandbox.extraVariables.erase("XDG_RUNTIME_DIR");
    QVERIFY(other);
    sandbox.pids.insert((*other)->pid());
    QVERIFY(eventually([&] { return fs::exists(elsewhere / "zevaved"); }, 60s));
    QVERIFY(!HostLauncher::leaseIsFree(profile));

    auto config = sandbox.configuration(sandbox.launcher());
    config.startTimeout = 1;
    EngineClient client(config);
    auto error = client.connect();
    QVERIFY(!error);
    QVERIFY2(error.error() == EngineError::hostMismatch(HostMismatch::heldElsewhere()), error.error().code().c_str());
    QCOMPARE(error.error().userMessage(),
             std::string("Another zevaved holds this profile, and Zevaved can\u2019t reach it: it was started from "
                         "another session, such as over SSH. Stop that zevaved (`zevaved rpc service.stop` where "
                         "it runs), then reopen Zevaved."));
    QVERIFY(alive((*other)->pid()));
    const std::string log = read_file(profile.logPath());
    QVERIFY2(log.find("another zevaved host is running") == std::string::npos, log.c_str());
  }

  // A host that cannot start says why in its log; the app shows that cause
  // with the host's own way out, at once and not as a helper that does not
  // answer. No download mends any of these, so none is offered.
  void aHostThatCannotStartIsShownWithItsCause() {
    const auto profile = sandbox.configuration(std::nullopt).profile;
    const fs::path state = profile.stateDirectory;
    {
      EngineClient first(sandbox.configuration(sandbox.launcher()));
      auto welcome = first.connect();
      sandbox.track(welcome);
      QVERIFY2(welcome, welcome ? "" : welcome.error().message().c_str());
      for (pid_t pid : sandbox.pids) Sandbox::stop(pid);
      sandbox.pids.clear();
    }
    const std::string database = (fs::canonical(state) / "state.sqlite3").string();
    // The sound state is the file and its log: the records may still be in
    // the log alone.
    const std::string sound = read_file(database);
    const std::optional<std::string> soundLog =
        fs::exists(database + "-wal") ? std::optional(read_file(database + "-wal")) : std::nullopt;
    const std::string endpoint = *profile.endpoint();
    const std::string advice =
        "restore the file from a backup, or move the folder aside to start an empty library (nothing was changed)";
    const auto writeDatabase = [&](const std::string& bytes) {
      fs::remove(database + "-wal");
      fs::remove(database + "-shm");
      std::ofstream(database, std::ios::binary | std::ios::trunc) << bytes;
    };
    const auto restoreSound = [&] {
      writeDatabase(sound);
      if (soundLog) std::ofstream(database + "-wal", std::ios::binary | std::ios::trunc) << *soundLog;
    };
    struct Case {
      const char* name;
      std::function<void()> damage;
      std::function<void()> mend;
      std::string cause;
    };
    const Case cases[] = {
        {"not a database", [&] { writeDatabase(std::string(4096, 'x')); }, restoreSound,
         "the state database " + database + " is damaged (file is not a database); " + advice},
        {"emptied", [&] { writeDatabase(""); }, restoreSound,
         "the state database " + database + " holds no records, but its folder was in use before, and the library's "
         "roots, skills, snapshots and journals are recorded only there; " + advice},
        {"a file at the socket path", [&] {
           fs::remove(endpoint);  // the stopped host's socket
           std::ofstream(endpoint) << "keep";
         }, [&] { fs::remove(endpoint); },
         "endpoint path is not a socket: " + endpoint},
    };
    for (const auto& c : cases) {
      c.damage();
      auto config = sandbox.configuration(sandbox.launcher());
      config.startTimeout = 20;
      EngineClient client(config);
      const auto began = std::chrono::steady_clock::now();
      auto error = client.connect();
      sandbox.track(error);
      QVERIFY2(!error, c.name);
      QVERIFY2(std::chrono::steady_clock::now() - began < 15s, c.name);
      QVERIFY2(error.error().kind() == EngineError::Kind::hostStartFailed, c.name);
      QCOMPARE(error.error().message(), c.cause);
      QCOMPARE(error.error().userMessage(), "Zevaved\u2019s background helper couldn\u2019t start: " + c.cause +
                                                ".");
      c.mend();
    }
  }

  // A state folder that cannot be made (here below a file, as on a volume
  // that refuses writes), or whose log cannot be written, names the folder
  // and why, before any host starts.
  void aStateFolderThatCannotBeMadeIsNamed() {
    std::ofstream(sandbox.root / "file") << "x";
    sandbox.setEnv("XDG_STATE_HOME", (sandbox.root / "file" / "state").string());
    auto config = sandbox.configuration(sandbox.launcher());
    EngineClient client(config);
    auto error = client.connect();
    QVERIFY(!error);
    QCOMPARE(error.error().userMessage(),
             "Zevaved\u2019s background helper couldn\u2019t start: its folder " + config.profile.stateDirectory +
                 " can\u2019t be written (Not a directory).");

    sandbox.setEnv("XDG_STATE_HOME", (sandbox.root / "state").string());
    auto logless = sandbox.configuration(sandbox.launcher());
    fs::create_directories(logless.profile.logPath());
    EngineClient unlogged(logless);
    auto refused = unlogged.connect();
    sandbox.track(refused);
    QVERIFY(!refused);
    QCOMPARE(refused.error().userMessage(),
             "Zevaved\u2019s background helper couldn\u2019t start: its folder " + logless.profile.stateDirectory +
                 " can\u2019t be written (Is a directory).");
  }

  // The socket's folder and the process at its other end are checked before
  // a word is sent. A folder that is not private to this user (open to
  // others, a link, another account's, made first) is named with its cause
  // and the way out, the check the host makes too; it lasts, so it is no
  // retry, and no helper is started in it. A peer of another user is never
  // talked to.
  void aSocketFolderOrPeerNotOfThisUserIsRefused() {
    const auto config = sandbox.configuration(sandbox.launcher());
    const fs::path runtime = config.profile.runtimeDirectory;
    const fs::path priv = sandbox.root / "private";
    fs::create_directories(priv);
    fs::permissions(priv, fs::perms::owner_all, fs::perm_options::replace);
    constexpr uid_t kNobody = 65534;
    const std::string setVariable = "set XDG_RUNTIME_DIR to a private folder of your own";
    struct Case {
      std::string name;
      std::function<void()> plant;
      std::string cause;
      std::string wayOut;
    };
    std::vector<Case> cases = {
        {"open to others",
         [&] {
           fs::create_directories(runtime);
           fs::permissions(runtime, fs::perms(0755), fs::perm_options::replace);
         },
         runtime.string() + " is open to other accounts (mode 0755)", "make it private (chmod 700), or " + setVariable},
        {"a link to a private folder", [&] { fs::create_directory_symlink(priv, runtime); },
         runtime.string() + " is a symbolic link", "remove it, or " + setVariable},
    };
    if (::geteuid() == 0)
      cases.push_back({"another account's, open to all",
                       [&] {
                         fs::create_directories(runtime);
                         fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
                         QCOMPARE(::chown(runtime.c_str(), kNobody, kNobody), 0);
                       },
                       runtime.string() + " belongs to another account (uid 65534)", setVariable});
    for (const Case& c : cases) {
      fs::remove_all(runtime);
      c.plant();
      const EngineError expected = EngineError::foreignEndpoint(c.cause, c.wayOut);
      auto socket = ruroz::HostSocket::connect((runtime / "default.sock").string());
      QVERIFY2(!socket && socket.error() == expected, c.name.c_str());
      auto attempt = config;
      attempt.startTimeout = 5;
      EngineClient client(attempt);
      auto connected = client.connect();
      sandbox.track(connected);
      QVERIFY2(!connected, c.name.c_str());
      QVERIFY2(connected.error() == expected, (c.name + ": " + connected.error().userMessage()).c_str());
      QVERIFY(!connected.error().retryable());
      QCOMPARE(connected.error().userMessage(), "Zevaved stopped because its helper\u2019s connection folder " +
                                                    c.cause + ". To go on, " + c.wayOut + ", then reopen Zevaved.");
      QVERIFY2(!fs::exists(fs::symlink_status(config.profile.logPath())), c.name.c_str());
    }
    fs::remove_all(runtime);

    if (::geteuid() != 0) QSKIP("needs root to serve as another user");
    // A socket served by another user in this user's private folder: the
    // peer's credentials are taken when it listens.
    QVERIFY(ruroz::createPrivateDirectory(runtime.string()));
    const std::string endpoint = config.profile.endpoint().value();
    foreign_listener::ForeignListener server(endpoint, kNobody);
    auto socket = ruroz::HostSocket::connect(endpoint);
    auto attempt = config;
    attempt.startTimeout = 5;
    EngineClient client(attempt);
    auto connected = client.connect();
    sandbox.track(connected);
    const pid_t process = server.pid();
    server.stop();
    QVERIFY(server.listening());
    // Named with the connection, the account and the process that answers
    // there, and the way on; it lasts, so it is no retry.
    QVERIFY(!socket);
    QCOMPARE(socket.error().userMessage(), "Zevaved stopped because its helper\u2019s connection " + endpoint +
                                               " is answered by another account\u2019s program (uid 65534, process " +
                                               std::to_string(process) +
                                               "). To go on, stop that program or remove that file, then reopen "
                                               "Zevaved.");
    QCOMPARE(socket.error().code(), "foreign_endpoint");
    QVERIFY(!socket.error().retryable());
    QVERIFY(!connected && connected.error() == socket.error());
    QVERIFY(!fs::exists(fs::symlink_status(config.profile.logPath())));
  }

  // The helper's log and lease are the state folder's own files, yet
  // anything may be put in their place: a pipe or a link there is named as
  // the helper's cause at once, never waited on nor written through.
  void aLogOrLeaseThatIsNoRegularFileIsNamedNotWaitedOn() {
    const auto config = sandbox.configuration(sandbox.launcher());
    fs::create_directories(config.profile.stateDirectory);
    fs::permissions(config.profile.stateDirectory, fs::perms::owner_all, fs::perm_options::replace);
    const std::string special = "a special file (a pipe, socket or device), not ";
    struct Case {
      std::string file;
      std::function<void(const fs::path&)> plant;
      std::string cause;
    };
    const Case cases[] = {
        {config.profile.logPath(), [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); },
         "its log " + config.profile.logPath() + ": " + special + "written"},
        {config.profile.logPath(), [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
         "its log " + config.profile.logPath() + ": a symbolic link, not followed"},
        {config.profile.lockPath(), [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); },
         "host lease: " + config.profile.lockPath() + ": " + special + "opened"},
    };
    for (const Case& c : cases) {
      fs::remove(c.file);  // the lease file an earlier start made
      c.plant(c.file);
      auto run = zevaved_testsupport::unless_held_by(c.file, [&] {
        auto attempt = config;
        attempt.startTimeout = 20;
        EngineClient client(attempt);
        auto connected = client.connect();
        sandbox.track(connected);
        return connected ? std::string("connected") : connected.error().message();
      });
      QVERIFY2(run, c.cause.c_str());
      QVERIFY2(*run == c.cause, (*run + "\n is not \n" + c.cause).c_str());
      fs::remove(c.file);
    }
  }

  void noLauncherNoHost() {
    auto config = sandbox.configuration(std::nullopt);
    config.startTimeout = 0.3;
    EngineClient client(config);
    auto error = client.connect();
    QVERIFY(!error);
    QCOMPARE(error.error().message(), "no host answered for profile default (host_unavailable); see " +
                                          config.profile.logPath());
  }

  void launcherPieces() {
    const std::pair<std::pair<std::string, std::string>, std::optional<int>> cases[] = {
        {{"1.4.2-x", "1.10-y"}, -1}, {{"2.0-x", "1.99-y"}, 1},        {{"1.4-x", "1.4.0-y"}, std::nullopt},
        {{"1.4", "1.4-y"}, std::nullopt}, {{"1.a-x", "1.0-y"}, std::nullopt},
    };
    for (const auto& [pair, expected] : cases) QCOMPARE(HostLauncher::compareBuilds(pair.first, pair.second), expected);
    auto app = HostLauncher::forApp(ZEVAVED_BINARY, std::nullopt, {}, {});
    QVERIFY(app.appBuild()->starts_with("0-"));
    QCOMPARE(app.appBuild()->size(), std::size_t{34});
    QVERIFY(!HostLauncher(sandbox.root.string() + "/missing", {}, {}, std::nullopt).appBuild());
    QVERIFY(!HostLauncher::forApp(sandbox.root.string() + "/missing", "1", {}, {}).appBuild());
    // bundled: a regular executable named zevaved in the folder, nothing else.
    QVERIFY(!HostLauncher::bundled(sandbox.root.string()));
    fs::create_directory(sandbox.root / "zevaved");
    QVERIFY(!HostLauncher::bundled(sandbox.root.string()));
    fs::remove(sandbox.root / "zevaved");
    std::ofstream(sandbox.root / "zevaved") << "#!/bin/sh\n";
    QVERIFY(!HostLauncher::bundled(sandbox.root.string()));
    fs::permissions(sandbox.root / "zevaved", fs::perms::owner_all);
    QCOMPARE(HostLauncher::bundled(sandbox.root.string()), std::optional<std::string>((sandbox.root / "zevaved").string()));
    auto missing = HostLauncher(sandbox.root.string() + "/missing", {}, {}, std::nullopt)
                       .start(sandbox.configuration(std::nullopt).profile);
    QVERIFY(missing.error() == EngineError::bundledHostMissing());
  }

  void identityVerdicts() {
    auto config = sandbox.configuration(sandbox.launcher("1.4-app"));
    fs::create_directory_symlink(sandbox.library, sandbox.root / "link");
    auto welcome = [](std::optional<std::string> build, std::optional<std::string> home) {
      ruroz::HostWelcome w;
      w.appBuild = std::move(build);
      w.libraryHome = std::move(home);
      return w;
    };
    using V = EngineClient::Identity::Verdict;
    const std::string lib = sandbox.library.string(), other = (sandbox.root / "other").string();
    const std::tuple<ruroz::HostWelcome, V, std::optional<HostMismatch>> cases[] = {
        {welcome("1.4-host", lib), V::ours, std::nullopt},
        {welcome("1.3-host", lib), V::replace, HostMismatch::olderHelper()},
        {welcome(std::nullopt, (sandbox.root / "link").string()), V::ours, std::nullopt},
        {welcome(std::nullopt, other), V::refuse, HostMismatch::libraryHome(lib, other)},
        {welcome("2.0-host", other), V::refuse, HostMismatch::libraryHome(lib, other)},
        {welcome("1.0-host", other), V::replace, HostMismatch::libraryHome(lib, other)},
    };
    for (const auto& [w, verdict, mismatch] : cases) {
      const auto id = EngineClient::identity(w, config);
      QVERIFY(id.verdict == verdict);
      QVERIFY(id.mismatch == mismatch);
    }
  }
};

RUROZ_TEST(DiscoveryTest)
#include "discovery_test.moc"
#include "zevaved_testsupport/build_paths.h"
