#pragma once
// What the model's tests share: a private HOME and library, the real
// `zevaved serve` for that library with every request of the model's session
// counted on its way, scripted prompts, an injected clock, and fixture
// skills written straight to disk.
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting_relay.h"
#include "real_host.h"
#include "ruroz_app_core/library_model.h"
#include "scripted_prompts.h"

namespace model_world {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int patience = 60000;

class World {
 public:
  enum class Host { real, none };

  real_host::Sandbox sandbox;
  std::unique_ptr<ruroz::EngineClient> starter;  // started the host; sets up fixtures beside the model
  std::unique_ptr<counting_relay::CountingRelay> relay;
  std::shared_ptr<ruroz_test::ScriptedPrompts> prompts;
  ruroz::Date clock = ruroz::fromReferenceSeconds(800'000'000);  // what the model's clock answers
  std::unique_ptr<ruroz::LibraryModel> model;

  void setUp() {
    sandbox.setUp();
    prompts = std::make_shared<ruroz_test::ScriptedPrompts>();
  }
  void tearDown() {
    model.reset();
    relay.reset();
    starter.reset();
    sandbox.tearDown();
  }

  // The model's support folder for the sandbox's library.
  fs::path support() const { return sandbox.library / ".config/Ruroz"; }

  // Starts the real host for the sandbox's library; false when it did not answer.
  bool startHost() {
    starter = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    auto welcome = starter->connect();
    sandbox.track(welcome);
    return welcome.has_value();
  }

  // Options with the library home on the command line, the scripted prompts
  // and the clock above; the session's client goes through the relay to the
  // host started by startHost(), or there is no client at all.
  // A session over `client` (none: no host client) that opens no browser.
  static std::unique_ptr<ruroz::PersonalSyncSession> session(const ruroz::Library& library,
                                                             std::unique_ptr<ruroz::EngineClient> client) {
    return std::make_unique<ruroz::PersonalSyncSession>(
        library, ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true), std::move(client), false,
        [](const QUrl&) { return false; });
  }

  ruroz::LibraryModel::Options options(Host host = Host::real) {
    ruroz::LibraryModel::Options o;
    o.arguments = {"Ruroz", "--library-home", sandbox.library.string()};
    o.home = sandbox.home;
    o.configFolder = sandbox.root / "config";
    o.dataFolder = sandbox.root / "data";
    o.prompts = prompts;
    o.clock = [this] { return clock; };
    if (host == Host::real) {
      auto configuration = sandbox.configuration(std::nullopt);
      relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
      configuration.connector = relay->connector();
      o.sessionFactory = [configuration](const ruroz::Library& library) {
        return session(library, std::make_unique<ruroz::EngineClient>(configuration));
      };
    } else {
      o.sessionFactory = [](const ruroz::Library& library) { return session(library, nullptr); };
    }
    return o;
  }

  ruroz::LibraryModel& makeModel(Host host = Host::real) {
    model = std::make_unique<ruroz::LibraryModel>(options(host));
    return *model;
  }

  // How many requests of this method the model's session sent since the
  // relay's log was last cleared.
  long count(const std::string& method) {
    const auto methods = relay->methods();
    return std::ranges::count(methods, method);
  }

  // Waits until no refresh runs; false after a minute.
  bool settle() {
    return QTest::qWaitFor([&] { return !model->scanInFlight(); }, patience);
  }

  // A refresh as the user asks for it, waited out.
  bool refreshed(std::optional<std::string> select = std::nullopt, bool automatic = false) {
    model->refresh(std::move(select), automatic);
    return settle();
  }

  // Writes <root>/<folder>/SKILL.md with a front matter of the name and
  // description (each left out when empty) and the body; the SKILL.md path.
  static fs::path writeSkill(const fs::path& root, const std::string& folder, const std::string& name,
                             const std::string& description, const std::string& body = "Body.\n") {
    fs::create_directories(root / folder);
    std::string text = "---\n";
    if (!name.empty()) text += "name: " + name + "\n";
    if (!description.empty()) text += "description: " + description + "\n";
    text += "---\n" + body;
    std::ofstream(root / folder / "SKILL.md", std::ios::binary) << text;
    return root / folder / "SKILL.md";
  }

  // The user's shared skill folder of the sandbox's library.
  fs::path userSkills() const { return sandbox.library / ".agents/skills"; }

  // A model whose session talks over `client` (a scripted host's, for replies
  // a real host never sends) instead of the real host. The client goes with
  // the model, so the model must go before that host does.
  ruroz::LibraryModel& makeModel(std::unique_ptr<ruroz::EngineClient> client) {
    auto o = options(Host::none);
    auto held = std::make_shared<std::unique_ptr<ruroz::EngineClient>>(std::move(client));
    o.sessionFactory = [held](const ruroz::Library& library) { return session(library, std::move(*held)); };
    model = std::make_unique<ruroz::LibraryModel>(std::move(o));
    return *model;
  }

  // Stops every host started so far; the model's session then finds no host
  // to connect to until startHost() runs again.
  void stopHost() {
    for (pid_t pid : sandbox.pids) real_host::Sandbox::stop(pid);
    sandbox.pids.clear();
    // The relay closes the client's side of each connection a moment after
    // the host's side; a call in between would meet a connection that looks
    // open.
    if (relay && !relay->waitUntilEveryConnectionEnded(std::chrono::seconds(5)))
      qWarning("model world: a connection to a stopped host is still relayed");
  }

  // Options whose session talks to another host (a scripted one, say) through
  // a client of this configuration; that host must outlive the model.
  ruroz::LibraryModel::Options options(ruroz::EngineClient::Configuration client) {
    auto o = options(Host::none);
    o.sessionFactory = [client](const ruroz::Library& library) {
      return session(library, std::make_unique<ruroz::EngineClient>(client));
    };
    return o;
  }
};

}  // namespace model_world
