// The Connections screen: a token accepted or refused by the GitHub stand-in
// through the real host and the connection read back on the next showing;
// the agents' tools found on the search path, chosen and left to the host;
// the screen without a host; Return in the token field; the link to GitHub;
// and, over a scripted host, the replies a real host rarely gives: failed
// reads, an agent left out, a login-less connect, and replies that arrive
// after the screen went away.
#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "account_view_helpers.h"
#include "connections_view.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/components.h"
#include "screenshot.h"
#include "scripted_host.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/private_bus.h"

using account_helpers::button;
using model_world::World;
using ruroz::AgentTool;
using ruroz::ConnectionsView;
using ruroz::JSONValue;
using scripted_host::ScriptedHost;
using zevaved_testsupport::GitHubStandIn;
using zevaved_testsupport::PrivateBus;
namespace fs = std::filesystem;

namespace {

const std::string kToken = "ghp_Zv9abc";
const QString kRefused =
    "GitHub didn\u2019t accept that token. Create a fine-grained token with Contents: read for the repositories you "
    "need, then try again. Nothing was stored.";
const QString kNotExecutable = "That isn\u2019t an executable Claude CLI. Choose the agent\u2019s command-line tool.";
const QString kChecking = "Checking\u2026";
const char* const kLongPath = "/opt/tools/agents/anthropic/claude-code/versions/2.1.14/node_modules/.bin/claude";

QLineEdit* tokenField(const QWidget& view) { return view.findChild<QLineEdit*>("tokenField"); }
QString status(const QWidget& view) { return view.findChild<QLabel*>("gitHubStatus")->text(); }

// The message under the form; empty while none is shown.
QString message(const QWidget& view) {
  auto* line = view.findChild<QLabel*>("connectionsMessage");
  return line->isVisibleTo(&view) ? line->text() : QString();
}

using ruroz_test::toldBy;

bool verifying(const QWidget& view) { return view.findChild<QWidget*>("verifyingProgress")->isVisibleTo(&view); }

// The location texts of the Claude and Codex rows, as shown.
QStringList locations(const ConnectionsView& view) {
  QStringList out;
  for (const char* name : {"executableClaude", "executableCodex"}) {
    auto* location = view.findChild<ruroz::MiddleElidedText*>(name);
    // Elided on screen, whole for a screen reader and in the tooltip.
    if (location->accessibleName() != location->text() || location->toolTip() != location->text()) return {};
    out << location->text();
  }
  // What the rows show is what the screen reports.
  if (out != QStringList{view.executablePath(AgentTool::claude), view.executablePath(AgentTool::codex)}) return {};
  return out;
}

void type(QWidget& view, const QString& token) {
  tokenField(view)->clear();
  QTest::keyClicks(tokenField(view), token);
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class ConnectionsTest : public QObject {
  Q_OBJECT

  World world;
  std::unique_ptr<GitHubStandIn> github;
  std::optional<PrivateBus> bus;
  std::unique_ptr<ScriptedHost> scripted;  // outlives the model's client
  std::atomic<bool> holding{false};        // the scripted host keeps its replies back meanwhile
  std::unique_ptr<ConnectionsView> view;

  ConnectionsView& show(ruroz::LibraryModel& model) {
    view = std::make_unique<ConnectionsView>(model, true);
    view->resize(620, 640);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) qWarning("the Connections screen was not exposed");
    return *view;
  }

  // A model over a scripted host that answers from its table, or with the
  // refusal set for a method, holding every reply back while `holding` is set.
  std::map<std::string, JSONValue> refusals;  // set before the model
  ruroz::LibraryModel& scriptedModel() {
    scripted = std::make_unique<ScriptedHost>([this](const std::string& method, const JSONValue&) {
      while (holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto refusal = refusals.find(method);
      return refusal == refusals.end() ? JSONValue() : refusal->second;
    });
    return world.makeModel(scripted->newClient());
  }

  // The GitHub stand-in accepting kToken for "octo", and the host started
  // with it and a Secret Service on a private bus; empty, or what is missing.
  std::string gitHubHost() {
    if (!PrivateBus::tools_present()) return "dbus-run-session or gnome-keyring-daemon is missing";
    auto started = GitHubStandIn::start();
    if (!started) return started.error();
    github = std::move(*started);
    github->add_token(kToken, "octo");
    bus.emplace(true);
    if (bus->address().empty()) return bus->reason();
    world.sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    world.sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    world.sandbox.extraVariables["ZEVAVED_GITHUB_API_URL"] = github->api_origin();
    world.sandbox.extraVariables["ZEVAVED_GITHUB_RAW_URL"] = github->raw_origin() + "/";
    if (!world.startHost()) return "the host did not start";
    world.makeModel();
    return {};
  }

 private:
  // The agent stand-in's Claude alone on the search path, from `bin`; what
  // it gives back is a file that is no tool, for a refused choice.
  fs::path claudeAloneOnThePath(const fs::path& bin) {
    fs::create_directories(bin);
    fs::create_symlink(fs::path(ZEVAVED_AGENT_STANDIN_DIR) / "claude", bin / "claude");
    world.sandbox.setEnv("PATH", bin.string());
    const fs::path notExecutable = world.sandbox.root / "notes.txt";
    std::ofstream(notExecutable) << "not a tool\n";
    return notExecutable;
  }

 private slots:
  void init() {
    world.setUp();
    // No Secret Service unless a test starts one.
    world.sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (world.sandbox.root / "no-bus").string());
  }
  void cleanup() {
    holding = false;
    view.reset();
    world.tearDown();
    scripted.reset();
    refusals.clear();
    bus.reset();
    github.reset();
  }

  // Refused tokens and the accepted one each leave the field empty; the
  // connection is read back by the next showing and removed at once.
  void gitHubThroughTheHost() {
    if (const std::string missing = gitHubHost(); !missing.empty()) QSKIP(missing.c_str());
    ConnectionsView& screen = show(*world.model);
    QTRY_COMPARE_WITH_TIMEOUT(world.count("github.token.status"), 1L, model_world::patience);
    QCOMPARE(status(screen), QString("Public repositories work without signing in."));

    struct Case {
      const char* token;
      QString status;
      QString message;
    };
    const Case cases[] = {
        {"   ", "Public repositories work without signing in.", kRefused},
        {"ghp_wrong", "Public repositories work without signing in.", kRefused},
        {kToken.c_str(), "Connected as octo",
         "Connected. Private GitHub imports and upstream update checks now use this account."},
    };
    for (const Case& c : cases) {
      type(screen, c.token);
      QVERIFY2(button(screen, "connectGitHub")->isEnabled(), c.token);
      button(screen, "connectGitHub")->click();
      QVERIFY2(verifying(screen), c.token);
      QVERIFY2(!button(screen, "connectGitHub")->isEnabled() && !button(screen, "disconnectGitHub")->isEnabled(),
               c.token);
      QTRY_VERIFY_WITH_TIMEOUT(!verifying(screen), model_world::patience);
      QCOMPARE(message(screen), c.message);
      QCOMPARE(status(screen), c.status);
      QCOMPARE(tokenField(screen)->text(), QString());
      QVERIFY2(!button(screen, "connectGitHub")->isEnabled(), c.token);
    }
    shot(screen, "ConnectionsTest", "connected");
    // The app wrote the token nowhere: not in its settings, not in a log.
    for (const auto& entry : fs::recursive_directory_iterator(world.sandbox.root))
      if (entry.is_regular_file())
        QVERIFY2(readAll(entry.path()).find(kToken) == std::string::npos, entry.path().c_str());

    // The next showing reads the connection from the host.
    show(*world.model);
    QTRY_COMPARE_WITH_TIMEOUT(status(*view), QString("Connected as octo"), model_world::patience);
    QCOMPARE(message(*view), QString());

    button(*view, "disconnectGitHub")->click();
    QVERIFY(verifying(*view));
    QTRY_COMPARE_WITH_TIMEOUT(message(*view), QString("GitHub connection removed."), model_world::patience);
    QCOMPARE(status(*view), QString("Public repositories work without signing in."));
    QVERIFY(!verifying(*view) && button(*view, "disconnectGitHub")->isEnabled());
  }

  // Claude found on the search path and no Codex; a refused choice keeps
  // the locations, a good one is marked as chosen, Auto drops it and a
  // cancelled choice changes nothing.
  void agentToolsThroughTheHost() {
    const fs::path bin = world.sandbox.root / "bin";
    const fs::path notExecutable = claudeAloneOnThePath(bin);
    const std::string claude = (bin / "claude").string();
    QVERIFY(world.startHost());
    world.makeModel();

    ConnectionsView& screen = show(*world.model);
    QTRY_COMPARE_WITH_TIMEOUT(locations(screen), (QStringList{QString::fromStdString(claude), "Not found"}),
                              model_world::patience);

    struct Step {
      const char* button;
      std::optional<fs::path> file;  // what the user picks; none cancels
      QStringList locations;
      QString message;
    };
    const QString found = QString::fromStdString(claude);
    const Step steps[] = {
        {"chooseClaude", notExecutable, {found, "Not found"}, kNotExecutable},
        {"chooseCodex", std::nullopt, {found, "Not found"}, kNotExecutable},
        {"chooseCodex", bin / "claude", {found, found + " (chosen)"}, ""},
        {"autoCodex", std::nullopt, {found, "Not found"}, ""},
    };
    std::vector<std::string> asked;
    for (const Step& step : steps) {
      const long sets = world.count("agents.executable.set");
      if (QByteArray(step.button).startsWith("choose")) {
        world.prompts->files.push_back(step.file);
        asked.push_back(QByteArray(step.button).endsWith("Claude") ? "Choose the installed Claude CLI executable."
                                                                   : "Choose the installed Codex CLI executable.");
      }
      button(screen, step.button)->click();
      QCOMPARE(world.prompts->fileRequests, asked);
      const bool sent = step.file || QByteArray(step.button).startsWith("auto");
      QTRY_COMPARE_WITH_TIMEOUT(world.count("agents.executable.set"), sets + (sent ? 1 : 0), model_world::patience);
      QTRY_COMPARE_WITH_TIMEOUT(message(screen), step.message, model_world::patience);
      QTRY_COMPARE_WITH_TIMEOUT(locations(screen), step.locations, model_world::patience);
      if (step.message == kNotExecutable) shot(screen, "ConnectionsTest", "refused-tool");
    }
  }

  // Auto and Choose… end as every work button does: off while the host
  // stores the choice (pressed again it would send twice), the location it
  // gave told once on its line, the focus kept on the button; a refusal told
  // on the message line and heard on the button until it is pressed again.
  void aToolChoiceEndsAsEveryWorkButtonDoes() {
    const fs::path bin = world.sandbox.root / "bin";
    const fs::path notExecutable = claudeAloneOnThePath(bin);
    QVERIFY(world.startHost());
    world.makeModel();
    ConnectionsView& screen = show(*world.model);
    screen.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    const QString found = QString::fromStdString((bin / "claude").string());
    QTRY_COMPARE_WITH_TIMEOUT(locations(screen), (QStringList{found, "Not found"}), model_world::patience);
    struct Step {
      const char* button;
      std::optional<fs::path> file;  // what the user picks for Choose…
      const char* line;
      QString told;
    };
    const Step steps[] = {
        {"chooseCodex", bin / "claude", "executableCodex", found + " (chosen)"},
        {"chooseClaude", notExecutable, "connectionsMessage", kNotExecutable},
        {"autoCodex", std::nullopt, "executableCodex", "Not found"},
        {"autoClaude", std::nullopt, "executableClaude", found},
    };
    for (const Step& step : steps) {
      if (step.file) world.prompts->files.push_back(step.file);
      QPushButton* pressed = button(screen, step.button);
      pressed->setFocus(Qt::TabFocusReason);
      QTest::keyClick(pressed, Qt::Key_Space);
      QVERIFY2(!pressed->isEnabled(), step.button);
      const QString expected = "told: " + step.told;
      QVERIFY2(QTest::qWaitFor([&] { return pressed->isEnabled() && toldBy(screen, step.line) == expected; },
                               model_world::patience),
               qPrintable(QString(step.button) + ": " + toldBy(screen, step.line)));
      QCOMPARE(screen.focusWidget(), pressed);
      if (QByteArray(step.line) == "connectionsMessage") QCOMPARE(pressed->accessibleDescription(), kNotExecutable);
      else QVERIFY2(message(screen).isEmpty(), step.button);
    }
  }

  // Without a host client the GitHub buttons report the missing host and
  // change nothing; the loads and the tools' buttons do nothing at all.
  void withoutAHost() {
    auto& model = world.makeModel(World::Host::none);
    ConnectionsView& screen = show(model);
    world.prompts->files.push_back(world.sandbox.root / "claude");
    button(screen, "chooseClaude")->click();
    button(screen, "autoCodex")->click();
    QTest::qWait(50);
    QCOMPARE(world.prompts->fileRequests, std::vector<std::string>{});
    QCOMPARE(locations(screen), (QStringList{kChecking, kChecking}));
    QCOMPARE(model.hostFailures(), std::int64_t(0));

    type(screen, kToken.c_str());
    const char* actions[] = {"connectGitHub", "disconnectGitHub"};
    for (std::size_t i = 0; i < std::size(actions); ++i) {
      button(screen, actions[i])->click();
      QCOMPARE(model.hostFailures(), std::int64_t(i + 1));
      QVERIFY(model.hostNeedsReinstall());
      QCOMPARE(tokenField(screen)->text(), QString::fromStdString(kToken));
      QCOMPARE(message(screen), QString());
      QVERIFY(!verifying(screen));
      QVERIFY(button(screen, "connectGitHub")->isEnabled());
    }
    QCOMPARE(status(screen), QString("Public repositories work without signing in."));
  }

  // Return in the token field presses nothing, not even a dialog's default
  // button; the link opens GitHub's page for a new fine-grained token.
  void returnAndLink() {
    world.sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    auto& model = world.makeModel(World::Host::none);
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* screen = new ConnectionsView(model, true);
    column->addWidget(screen);
    auto* ok = new QPushButton("OK");
    ok->setDefault(true);
    column->addWidget(ok);
    int pressed = 0;
    connect(ok, &QPushButton::clicked, &dialog, [&pressed] { ++pressed; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    type(*screen, kToken.c_str());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(tokenField(*screen), key);
    QCOMPARE(pressed, 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(model.hostFailures(), std::int64_t(0));
    QCOMPARE(tokenField(*screen)->text(), QString::fromStdString(kToken));

    button(*screen, "createTokenLink")->click();
    QTRY_COMPARE_WITH_TIMEOUT(readAll(world.sandbox.home / ".opener-standin/runs"),
                              std::string("[\"https://github.com/settings/personal-access-tokens/new\"]\n"), 10000);
  }

  // What each showing's reads make of the host's replies.
  void readsOnShowing() {
    struct Case {
      const char* name;
      JSONValue account;      // the result of github.token.status, or its refusal
      JSONValue executables;  // the result of agents.executables, or its refusal
      QString status;
      QStringList locations;
      QString message;
    };
    const Case cases[] = {
        {"a login and Codex left out",
         JSONValue::object({{"stored", true}, {"login", "octo"}}),
         JSONValue::object({{"claude", JSONValue::object({{"path", kLongPath}, {"overridden", true}})}}),
         "Connected as octo",
         {QString(kLongPath) + " (chosen)", "Not found"},
         ""},
        {"the account unreadable",
         scripted_host::errorReply("unavailable"),
         JSONValue::object({{"codex", JSONValue::object({{"path", "/usr/bin/codex"}})}}),
         "Public repositories work without signing in.",
         {"Not found", "/usr/bin/codex"},
         "Couldn\u2019t read the GitHub connection. GitHub couldn\u2019t be reached. Check your connection and try "
         "again. Nothing was changed."},
        {"the locations unreadable",
         JSONValue::object({{"stored", false}, {"login", "octo"}}),
         scripted_host::errorReply("busy"),
         "Public repositories work without signing in.",
         {kChecking, kChecking},
         "Zevaved is finishing another change. Try again in a moment."},
    };
    for (const Case& c : cases) {
      cleanup();
      init();
      auto& model = scriptedModel();
      for (const auto& [method, reply] :
           {std::pair{"github.token.status", c.account}, std::pair{"agents.executables", c.executables}}) {
        if (reply.asObject()->contains("error"))
          refusals[method] = reply;
        else
          scripted->results[method] = reply;
      }
      ConnectionsView& screen = show(model);
      QTRY_VERIFY2_WITH_TIMEOUT(locations(screen) == c.locations, c.name, model_world::patience);
      QTRY_VERIFY2_WITH_TIMEOUT(message(screen) == c.message, c.name, model_world::patience);
      QTRY_VERIFY2_WITH_TIMEOUT(status(screen) == c.status, c.name, model_world::patience);
      shot(screen, "ConnectionsTest", QString("reads-") + QString::number(&c - cases));
    }
  }

  // Both rows read "Checking…" until a reply comes; a screen hidden before
  // its reads return keeps nothing of them, and the next showing reads again.
  void repliesAfterHidingAreDropped() {
    auto& model = scriptedModel();
    scripted->results["github.token.status"] = JSONValue::object({{"stored", true}, {"login", "octo"}});
    holding = true;
    ConnectionsView& screen = show(model);
    QTRY_COMPARE_WITH_TIMEOUT(scripted->methods().size(), std::size_t(2), model_world::patience);
    QCOMPARE(locations(screen), (QStringList{kChecking, kChecking}));
    screen.hide();
    holding = false;
    QTest::qWait(300);
    QCOMPARE(status(screen), QString("Public repositories work without signing in."));
    QCOMPARE(locations(screen), (QStringList{kChecking, kChecking}));

    screen.show();
    QTRY_COMPARE_WITH_TIMEOUT(status(screen), QString("Connected as octo"), model_world::patience);
    QCOMPARE(locations(screen), (QStringList{"Not found", "Not found"}));
    QCOMPARE(scripted->methods().size(), std::size_t(4));
  }

  // While a connect runs only the GitHub buttons wait; the token goes as
  // typed, and a connect without a login leaves the status line as it was.
  // A failed disconnect keeps the account shown.
  void connectAndDisconnectReplies() {
    refusals["github.token.clear"] = scripted_host::errorReply("secure_storage");
    auto& model = scriptedModel();
    scripted->results["github.token.status"] = JSONValue::object({{"stored", true}, {"login", "octo"}});
    ConnectionsView& screen = show(model);
    QTRY_COMPARE_WITH_TIMEOUT(status(screen), QString("Connected as octo"), model_world::patience);

    holding = true;
    type(screen, " tok en ");
    button(screen, "connectGitHub")->click();
    QVERIFY(verifying(screen));
    QVERIFY(!button(screen, "connectGitHub")->isEnabled() && !button(screen, "disconnectGitHub")->isEnabled());
    for (const char* name : {"chooseClaude", "autoCodex"}) QVERIFY(button(screen, name)->isEnabled());
    QVERIFY(tokenField(screen)->isEnabled());
    shot(screen, "ConnectionsTest", "verifying");
    holding = false;
    QTRY_VERIFY_WITH_TIMEOUT(!verifying(screen), model_world::patience);
    QCOMPARE(message(screen), QString("Connected. Private GitHub imports and upstream update checks now use this "
                                      "account."));
    QCOMPARE(status(screen), QString("Public repositories work without signing in."));
    QCOMPARE(tokenField(screen)->text(), QString());
    const auto requests = scripted->requests();
    const auto sent =
        std::ranges::find(requests, std::string("github.token.set"), [](const auto& r) { return r.first; });
    QVERIFY(sent != requests.end());
    QCOMPARE(sent->second["token"].string(), std::optional<std::string>(" tok en "));

    show(model);
    QTRY_COMPARE_WITH_TIMEOUT(status(*view), QString("Connected as octo"), model_world::patience);
    button(*view, "disconnectGitHub")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!verifying(*view), model_world::patience);
    QCOMPARE(message(*view), QString("This computer\u2019s secure storage couldn\u2019t be used for the GitHub "
                                     "connection. Unlock your computer and try again. Nothing was changed."));
    QCOMPARE(status(*view), QString("Connected as octo"));
  }
};

RUROZ_TEST(ConnectionsTest)
#include "connections_test.moc"
