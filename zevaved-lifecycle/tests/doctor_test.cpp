// `zevaved doctor`: the real program in a temporary home with the service
// tools' stand-ins first on PATH, and the checks that need a fault or
// another platform in process.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/engine.h"
#include "zevaved_lifecycle/doctor.h"
#include "zevaved_lifecycle/hostrpc.h"
#include "zevaved_lifecycle/launchd.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/private_bus.h"

namespace zevaved_lifecycle::doctor {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace fault = zevaved_platform::fault;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

bool contains(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

std::string architecture() {
  const std::string_view triple = ZEVAVED_TARGET_TRIPLE;
  return std::string(triple.substr(0, triple.find('-')));
}

// This machine's PRETTY_NAME, read the plain way.
std::string pretty_name() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "Linux";
}

std::string joined(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Every path below `root`, except the service tools' own control folder.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".service-standin") {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(it->path().native());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DoctorProgram : public ::testing::Test {
 public:
  testing::Scratch scratch;
  fs::path home = scratch.path / "home";
  fs::path state = home / ".local/state/zevaved/default";
  fs::path unit = home / ".config/systemd/user/zevaved-host.service";
  fs::path control = home / ".service-standin";
  std::string program = fs::canonical(ZEVAVED_BINARY).native();
  std::optional<testing::EnvScope> env;
  runner::SystemRunner runner;
  std::vector<std::uint32_t> hand_started;

  void SetUp() override {
    fs::create_directories(control);
    use_path("");
  }
  void TearDown() override {
    for (auto pid : hand_started) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // The stand-ins first, then `before` (folders ending with ":"), then the system's.
  void use_path(const std::string& before) {
    env.reset();
    env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
        {"HOME", home.native()},
        {"USER", "ann"},
        {"XDG_STATE_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (scratch.path / "run").native()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"HTTPS_PROXY", std::nullopt},
        {"https_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},
        {NETWORK_PORTS_ENV, std::nullopt},
        {"PATH", before + std::string(ZEVAVED_SERVICE_TOOLS_DIR) + ":/usr/bin:/bin"}});
  }
  runner::Output doctor(Args args) {
    args.insert(args.begin(), "doctor");
    auto run = runner.run(ZEVAVED_BINARY, args);
    EXPECT_TRUE(run);
    EXPECT_EQ(run ? run->status : -2, 0) << (run ? run->stderr_text : "");
    return run ? *run : runner::Output{};
  }
  json::Value doctor_json(Args args) {
    args.push_back("--json");
    auto run = doctor(args);
    auto value = json::parse(run.stdout_text);
    const json::Value* result = value ? value->find("result") : nullptr;
    EXPECT_TRUE(result) << run.stdout_text;
    return result ? *result : json::Value();
  }
  void write_unit(const std::string& program_path) {
    fs::create_directories(unit.parent_path());
    std::ofstream(unit) << "[Service]\nExecStart=\"" << program_path << "\" \"serve\"\n";
  }
};

TEST_F(DoctorProgram, TheDefaultReportLineByLine) {
  const std::string system = "zevaved 0.1.1 (preview) on " + pretty_name() + " (" + architecture() + ")";
  const auto before = tree(home);
  auto plain = doctor({"--offline"});
  EXPECT_EQ(plain.stdout_text, joined({
                                   system,
                                   "This program: " + program + " (development build)",
                                   "Background sync: off; turn it on with `zevaved service enable`",
                                   "Skill folders: none yet (Claude Code and Codex create them when you add skills)",
                                   "Sign-in is kept in: passphrase vault",
                                   "Connection to zevaved.example: not checked (--offline)",
                                   "",
                                   "No problems found.",
                                   "Note: This program's folder is not in your PATH",
                                   "Note: To update: rebuild it",
                                   "Your home folder is shown as ~. Add --include-paths to show full paths.",
                                   "Add --verbose for the technical details.",
                               }));
  // Read only: no state folder, no lock file, nothing else in the home.
  EXPECT_EQ(tree(home), before);

  testing::EnvScope bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  auto detailed = doctor({"--offline", "--verbose", "--include-paths"});
  EXPECT_EQ(detailed.stdout_text,
            joined({
                system,
                "  zevaved 0.1.1 (" + std::string(ZEVAVED_TARGET_TRIPLE) + ", commit " +
                    std::string(ZEVAVED_COMMIT).substr(0, 12) + ", preview)",
                "This program: " + program + " (development build)",
                "  Profile: default, state " + state.native() + " (not created yet)",
                "  Host: not running",
                "Background sync: off; turn it on with `zevaved service enable`",
                "  Service: off (systemd user unit)",
                "  State folder volume: " + *zevaved_platform::describe_volume(home),
                "Skill folders: none yet (Claude Code and Codex create them when you add skills)",
                // A bus, but no Secret Service on it: the keyring the
                // profile selects is no store at all, as `status` says.
                "Sign-in is kept in: no secure storage in this session",
                "  no Secret Service answers here; use `zevaved auth vault passphrase`",
                "Connection to zevaved.example: not checked (--offline)",
                "",
                "No problems found.",
                "Note: This program's folder is not in your PATH",
                "Note: To update: rebuild it",
            }));
  EXPECT_EQ(tree(home), before);
}

// The sign-in line names the store the host selects for this profile in this
// session, not the one the platform would usually offer.
TEST_F(DoctorProgram, SignInNamesTheStoreThisSessionSelects) {
  zevaved_testsupport::PrivateBus keyring(true);
  if (keyring.address().empty()) GTEST_SKIP() << keyring.reason();
  struct Case {
    const char* name;
    std::optional<std::string> bus;
    const char* record;  // profile.json, or none
    std::string expected, note;
  };
  const Case cases[] = {
      {"a keyring answers", keyring.address(), nullptr, "Secret Service",
       "uses your desktop keyring when it is unlocked"},
      {"no Secret Service on the bus", "unix:path=" + (scratch.path / "no-bus").native(), nullptr,
       "no secure storage in this session", "no Secret Service answers here; use `zevaved auth vault passphrase`"},
      {"the profile chose the passphrase vault", keyring.address(),
       R"({"issuer": "https://zevaved.example", "vault": "passphrase"})", "passphrase vault",
       "chosen for this profile; it locks after each reboot until `zevaved auth unlock`"},
      {"no bus", std::nullopt, nullptr, "passphrase vault",
       "no desktop session bus here, so headless sign-in uses a passphrase vault that locks after each reboot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    if (c.record) {
      fs::create_directories(state);
      std::ofstream(state / "profile.json") << c.record;
    }
    testing::EnvScope bus{{"DBUS_SESSION_BUS_ADDRESS", c.bus}};
    auto run = doctor({"--offline", "--verbose"});
    EXPECT_TRUE(contains(run.stdout_text, "\nSign-in is kept in: " + c.expected + "\n  " + c.note + "\n"))
        << run.stdout_text;
    const json::Value report = doctor_json({"--offline"});
    EXPECT_EQ(report.find("vault")->find("expected")->as_string(), c.expected);
  }
}

TEST_F(DoctorProgram, TheJsonValueHasItsMembersInByteOrder) {
  const json::Value report = doctor_json({"--offline"});
  ASSERT_TRUE(report.is_object());
  Lines keys;
  for (const auto& member : report.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (Lines{"commit", "filesystem", "hostRunning", "network", "notes", "otherInstallations",
                         "otherRegistrations", "owner", "preview", "problems", "profile", "program", "redacted",
                         "service", "stateDatabase", "stateDir", "stateExists", "system", "target", "vault",
                         "version"}));
  // No state folder yet: no database to check.
  EXPECT_EQ(json::write(*report.find("stateDatabase")), "null");
  EXPECT_EQ(json::write(*report.find("network")), "[]");
  EXPECT_EQ(json::write(*report.find("redacted")), "true");
  EXPECT_EQ(json::write(*report.find("stateExists")), "false");
  EXPECT_EQ(report.find("stateDir")->as_string(), "~/.local/state/zevaved/default");
  EXPECT_EQ(json::write(*report.find("owner")), "null");
  EXPECT_EQ(json::write(*report.find("vault")),
            R"({"expected":"passphrase vault","note":"no desktop session bus here, so headless sign-in uses a )"
            R"(passphrase vault that locks after each reboot"})");
  const json::Value* fs_value = report.find("filesystem");
  EXPECT_EQ(json::write(*fs_value->find("agentRoots")), "[]");
  EXPECT_EQ(json::write(*fs_value->find("state")), json::write(volume_json(home)));
  EXPECT_EQ(json::write(*report.find("service")->find("installed")), "false");
  EXPECT_EQ(report.find("version")->as_string(), "0.1.1");
}

// One situation per fixture: what it sets up, and lines the report must and
// must not hold.
struct Situation {
  const char* name;
  std::function<void(DoctorProgram&)> setup;
  Lines present;
  Lines absent;
};

TEST_F(DoctorProgram, EachSituationGivesItsLinesProblemsAndNotes) {
  // Fixed at the start; each situation gets a new home below it.
  const fs::path base = scratch.path;
  const std::string copies = (base / "copies").native();
  const std::string other = (base / "other/zevaved").native();
  const Situation situations[] = {
      {"two other copies on PATH",
       [&](DoctorProgram& t) {
         for (const char* d : {"a", "b"}) {
           fs::create_directories(base / "copies" / d);
           std::ofstream(base / "copies" / d / "zevaved") << "copy";
         }
         t.use_path(copies + "/a:" + copies + "/b:");
       },
       {"  also installed: " + copies + "/a/zevaved (manual copy)\n  also installed: " + copies +
            "/b/zevaved (manual copy)\n",
        "  - 3 copies of zevaved are installed. Keep one, so updates and the background service use the same program\n",
        "  - `zevaved` in your PATH runs " + copies + "/a/zevaved, not this program\n"},
       {"Note: This program's folder is not in your PATH"}},
      {"a service of another existing copy",
       [&](DoctorProgram& t) {
         fs::create_directories(base / "other");
         std::ofstream(other) << "copy";
         t.write_unit(other);
       },
       {"Background sync: set up but not running; start it with `zevaved service start`\n",
        "  not enabled at login (unit file state: disabled)\n",
        "Note: The background service belongs to another installation (manual copy); manage it from there\n"},
       {"Needs attention:"}},
      {"a deleted program",
       [&](DoctorProgram& t) { t.write_unit("/nonexistent/zevaved"); },
       {"  - The background service runs /nonexistent/zevaved, which no longer exists. Run `zevaved service install`\n"},
       {"belongs to another installation", "from another version"}},
      {"a stale definition of this copy",
       [&](DoctorProgram& t) { t.write_unit(t.program); },
       {"  - The background service definition is from another version. Run `zevaved service install`\n"},
       {"belongs to another installation", "Lingering", "The host stops when you log out"}},
      {"lingering on",
       [&](DoctorProgram& t) {
         t.write_unit(t.program);
         std::ofstream(t.control / "loginctl.json")
             << R"({"responses":[{"args":["show-user","ann","--property=Linger"],"exit":0,"stdout":"Linger=yes\n"}]})";
       },
       {"Note: Lingering is on: the host keeps running after you log out\n"},
       {}},
      {"lingering off",
       [&](DoctorProgram& t) {
         t.write_unit(t.program);
         std::ofstream(t.control / "loginctl.json")
             << R"({"responses":[{"args":["show-user","ann"],"exit":0,"stdout":"Linger=no\n"}]})";
       },
       {"Note: The host stops when you log out. On a server, an administrator can keep it running with `loginctl "
        "enable-linger <user>`\n"},
       {"Lingering is on"}},
      {"a skill folder linked into /sys, and the shared folder",
       [&](DoctorProgram& t) {
         fs::create_directories(t.home / ".claude");
         fs::create_directory_symlink("/sys/kernel", t.home / ".claude/skills");
         fs::create_directories(t.home / ".agents/skills");
       },
       {"Skill folders:\n  Claude Code: ~/.claude/skills (zevaved cannot use it: not supported: sysfs volumes are not "
        "supported",
        "  Shared library: ~/.agents/skills (ready)\n",
        "  - Claude Code skills are on a volume zevaved cannot manage safely: not supported: sysfs volumes are not "
        "supported"},
       {"Codex:", "Agents:"}},
  };
  for (const auto& s : situations) {
    home = base / "homes" / s.name;
    state = home / ".local/state/zevaved/default";
    unit = home / ".config/systemd/user/zevaved-host.service";
    control = home / ".service-standin";
    fs::create_directories(control);
    use_path("");
    s.setup(*this);
    const std::string text = doctor({"--offline"}).stdout_text;
    for (const auto& piece : s.present) EXPECT_TRUE(contains(text, piece)) << s.name << " lacks: " << piece << "\n" << text;
    for (const auto& piece : s.absent) EXPECT_FALSE(contains(text, piece)) << s.name << " has: " << piece << "\n" << text;
  }
}

TEST_F(DoctorProgram, AHostStartedByHandIsNoted) {
  auto pid = runner.spawn_detached(ZEVAVED_BINARY, {"serve"});
  ASSERT_TRUE(pid);
  hand_started.push_back(*pid);
  const zevaved_host::Profile profile{"default", state, scratch.path / "run/zevaved"};
  ASSERT_TRUE(zevaved_testsupport::eventually([&] { return hostrpc::probe(profile).answered; },
                                              std::chrono::seconds(60)));
  const json::Value report = doctor_json({"--offline"});
  EXPECT_EQ(json::write(*report.find("hostRunning")), "true");
  EXPECT_EQ(json::write(*report.find("stateExists")), "true");
  // The database the host has open is read beside it.
  EXPECT_EQ(json::write(*report.find("stateDatabase")), R"({"detail":"ok","ok":true})");
  EXPECT_TRUE(contains(json::write(*report.find("notes")),
                       "A host is running for this profile outside the background service (a terminal, the app or a "
                       "one-off command)"));
}

// A state database that the host would refuse is a problem named as the host
// names it, with the ways out; the check reads only (the file and the folder
// are left as they were), and a sound one is "ok".
TEST_F(DoctorProgram, AStateDatabaseTheHostWouldRefuseIsAProblem) {
  const std::string advice =
      "restore the file from a backup, or move the folder aside to start an empty library (nothing was changed)";
  const std::string shown = "~/.local/state/zevaved/default/state.sqlite3";
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;  // the sound file's bytes to the case's
    std::string detail;                              // "" for a sound one
  };
  const Case cases[] = {
      {"sound", [](std::string bytes) { return bytes; }, ""},
      {"not a database", [](std::string) { return std::string(4096, 'x'); },
       "The state database " + shown + " is damaged (file is not a database); " + advice},
      {"malformed",
       [](std::string bytes) {
         for (std::size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         return bytes;
       },
       "The state database " + shown + " is damaged (database disk image is malformed); " + advice},
      {"emptied", [](std::string) { return std::string(); },
       "The state database " + shown + " holds no records, but its folder was in use before, and the library's "
       "roots, skills, snapshots and journals are recorded only there; " + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    ASSERT_TRUE(zevaved_core::Engine::open(state));  // made and closed: its log checkpointed away
    const fs::path file = state / "state.sqlite3";
    const std::string bytes = c.damage(zevaved_testsupport::read_file(file));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const auto before = tree(state);

    const std::string text = doctor({"--offline", "--verbose"}).stdout_text;
    const json::Value report = doctor_json({"--offline"});
    const json::Value* database = report.find("stateDatabase");
    ASSERT_TRUE(database);
    if (c.detail.empty()) {
      EXPECT_TRUE(contains(text, "  State database: ok\n")) << text;
      EXPECT_TRUE(contains(text, "No problems found.")) << text;
      EXPECT_EQ(json::write(*database), R"({"detail":"ok","ok":true})");
    } else {
      EXPECT_TRUE(contains(text, "  State database: damaged\n")) << text;
      EXPECT_TRUE(contains(text, "Needs attention:\n  - " + c.detail + "\n")) << text;
      EXPECT_EQ(database->find("detail")->as_string(), c.detail);
      EXPECT_EQ(json::write(*database->find("ok")), "false");
      EXPECT_TRUE(contains(json::write(*report.find("problems")), c.detail));
    }
    EXPECT_EQ(tree(state), before);
    EXPECT_EQ(zevaved_testsupport::read_file(file), bytes);
  }
}

// A loopback TCP port: listening, or closed again at once.
struct LoopbackPort {
  explicit LoopbackPort(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    if (listen) ::listen(fd, 4);
    else ::close(std::exchange(fd, -1));
  }
  ~LoopbackPort() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint16_t port = 0;
};

TEST_F(DoctorProgram, TheNetworkCheckReportsEachHostOnLoopback) {
  LoopbackPort open(true), closed(false);
  const std::string ports = std::to_string(open.port) + "," + std::to_string(closed.port);
  testing::EnvScope test{{NETWORK_PORTS_ENV, ports}};
  auto verbose = doctor({"--verbose"});
  EXPECT_TRUE(contains(verbose.stdout_text, "Connection to 127.0.0.1: OK\n  Network: 127.0.0.1 reachable (")) << verbose.stdout_text;
  EXPECT_TRUE(contains(verbose.stdout_text, "  Network: 127.0.0.1 could not connect to port " +
                                                std::to_string(closed.port) + ": Connection refused\n"));
  EXPECT_TRUE(contains(verbose.stdout_text, "No problems found.\n"));  // the staging host makes none

  const std::string reversed = std::to_string(closed.port) + "," + std::to_string(open.port);
  testing::EnvScope proxy{{NETWORK_PORTS_ENV, reversed}, {"HTTPS_PROXY", "http://proxy.invalid:3128"}};
  const json::Value report = doctor_json({});
  const std::string network = json::write(*report.find("network"));
  EXPECT_TRUE(network.starts_with(R"([{"detail":"could not connect to port )" + std::to_string(closed.port) +
                                  R"(: Connection refused","host":"127.0.0.1","reachable":false},)"
                                  R"({"detail":"name lookup and HTTPS port reachable","host":"127.0.0.1","ms":)"))
      << network;
  EXPECT_EQ(json::write(*report.find("problems")),
            R"(["127.0.0.1 is not reachable from here; a proxy is configured, which this direct check does not use"])");
}

TEST(DoctorNetwork, AnUnknownNameGivesTheLookupFailure) {
  const json::Value entry = check_host({"zevaved-doctor-test.invalid", 443});
  EXPECT_EQ(json::write(*entry.find("reachable")), "false");
  EXPECT_TRUE(entry.find("detail")->as_string().starts_with("name lookup failed: ")) << json::write(entry);
  EXPECT_FALSE(entry.find("ms"));
}

TEST(DoctorVolume, AFailingStatfsIsReportedInsideTheVolumeObject) {
  testing::Scratch scratch;
  fault::Scope faults;
  fault::inject(fault::Point::Statfs, EIO, 0, 2);
  const json::Value volume = volume_json(scratch.path);
  const std::string error = "statfs " + scratch.path.native() + ": Input/output error (os error 5)";
  EXPECT_EQ(json::write(volume), json::write(json::Value(json::Object{
                                     {"detail", json::Value("could not check: " + error)},
                                     {"supported", json::Value(false)},
                                     {"volume", json::Value("unknown (" + error + ")")},
                                 })));
}

TEST(DoctorMac, DescribesTheSystemAndCountsOtherLaunchAgents) {
  testing::Scratch scratch;
  testing::RecordingRunner runner;
  cli::Context context{runner, testing::user_env(env::Platform::MacOs, scratch.path / "home")};
  runner.answers[{"sw_vers", "-productVersion"}] = runner::Output{" 14.5\n", "", 0};
  runner.answers[{"id", "-u"}] = runner::Output{"501\n", "", 0};
  runner.answers[{"launchctl", "print", "gui/501/zevaved.host"}] = runner::Output{"", "Could not find service", 113};
  const fs::path agents = context.env.home / "Library/LaunchAgents";
  fs::create_directories(agents);
  for (const char* name : {"zevaved.sync.plist", "zevaved.host.plist", "zevaved.host.work.plist", "com.other.plist",
                           "homebrew.mxcl.zevaved.plist", "zevaved.agent.plist", "zevaved.notes.txt"})
    std::ofstream(agents / name) << "x";

  service::launchd::Launchd manager(context);
  auto report = run(context, manager, Options{.offline = true});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->text.starts_with("zevaved 0.1.1 (preview) on macOS 14.5 (" + architecture() + ")\n"));
  EXPECT_TRUE(contains(report->text, "Sign-in is kept in: macOS Keychain\n"));
  EXPECT_EQ(json::write(*report->json.find("otherRegistrations")),
            R"(["homebrew.mxcl.zevaved","zevaved.agent","zevaved.sync"])");
  EXPECT_TRUE(contains(report->text,
                       "  - Another background registration (homebrew.mxcl.zevaved) may also start a zevaved host. Only "
                       "one host runs per profile; turn one off\n  - Another background registration (zevaved.agent)"));
  EXPECT_EQ(report->json.find("system")->as_string(), "macOS 14.5 (" + architecture() + ")");

  runner.answers[{"sw_vers", "-productVersion"}] = runner::Output{"", "", 1};
  auto unknown = run(context, manager, Options{.offline = true});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->text.starts_with("zevaved 0.1.1 (preview) on macOS unknown (" + architecture() + ")\n"));
}

TEST(DoctorErrors, AnInvalidProfileEndsTheRunWithoutAReport) {
  testing::Scratch scratch;
  testing::RecordingRunner runner;
  cli::Context context{runner, testing::user_env(env::Platform::Linux, scratch.path)};
  auto report = run(context, Options{.profile = "Bad"});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), zevaved_core::ErrorKind::InvalidInput);
  EXPECT_TRUE(runner.calls.empty() || runner.calls.front().front() != "systemctl");
}

}  // namespace
}  // namespace zevaved_lifecycle::doctor
