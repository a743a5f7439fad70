#include "connections_view.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_plugins.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_native_account/system_account_browser.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

namespace {

constexpr int kMargin = 24;
constexpr int kConnectionsSpacing = 20;
constexpr int kSectionSpacing = 10;
constexpr int kNameWidth = 55;
constexpr int kConnectionsProgressWidth = 80;

constexpr auto kChooseStart = "Choose the installed ";
constexpr auto kChooseEnd = " CLI executable.";

QLabel* connectionCaption(const char* text, const char* name) {
  auto* label = plainLabel(qtext(text), name, Style::font(Style::Text::caption));
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

QPushButton* connectionButton(const char* text, const QString& name, const QString& accessibleName) {
  auto* push = new QPushButton(qtext(text));
  push->setObjectName(name);
  push->setAccessibleName(accessibleName);
  // Return in the token field must never press a button, the settings
  // window's own included.
  push->setAutoDefault(false);
  push->setDefault(false);
  return push;
}

// The name an agent goes by on this screen and in its prompts.
QString agentName(AgentTool agent) { return qtext(rawValue(agent)); }

std::map<AgentTool, ConnectionsView::HostExecutable> presented(const HostPlugins::Executables& reply) {
  std::map<AgentTool, ConnectionsView::HostExecutable> out;
  for (const auto& [agent, executable] : reply) out[agent] = {executable.path, executable.overridden};
  return out;
}

}  // namespace

ConnectionsView::ConnectionsView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {
  setObjectName("connectionsView");
  setAccessibleName(qtext(kTitle));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kConnectionsSpacing);

  auto* heading =
      new DialogHeading(qtext(kTitle), QStringLiteral("person.crop.circle.badge.checkmark"), qtext(kSubtitle));
  heading->setObjectName("connectionsHeading");
  column->addWidget(heading);

  // GitHub.
  auto* gitHub = new QGroupBox(QStringLiteral("GitHub"));
  gitHub->setObjectName("gitHubSection");
  auto* gitHubRows = new QVBoxLayout(gitHub);
  gitHubRows->setSpacing(kSectionSpacing);

  status_ = new QLabel(qtext(kPublicOnly));
  status_->setObjectName("gitHubStatus");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  gitHubRows->addWidget(status_);

  tokenField_ = new QLineEdit;
  tokenField_->setObjectName("tokenField");
  tokenField_->setAccessibleName(qtext(kTokenPlaceholder));
  tokenField_->setPlaceholderText(qtext(kTokenPlaceholder));
  tokenField_->setEchoMode(QLineEdit::Password);
  gitHubRows->addWidget(tokenField_);

  gitHubRows->addWidget(connectionCaption(kTokenGuidance, "tokenGuidance"));

  connect_ = connectionButton(kConnect, QStringLiteral("connectGitHub"), qtext(kConnect));
  disconnect_ = connectionButton(kDisconnect, QStringLiteral("disconnectGitHub"), qtext(kDisconnect));
  auto* actions = new QHBoxLayout;
  actions->addWidget(connect_);
  actions->addWidget(disconnect_);
  actions->addStretch(1);
  gitHubRows->addLayout(actions);

  auto* link = connectionButton(kCreateToken, QStringLiteral("createTokenLink"), qtext(kCreateToken));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setToolTip(qtext(kCreateTokenAddress));
  link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
  gitHubRows->addWidget(link, 0, Qt::AlignLeft);
  column->addWidget(gitHub);

  // The agents' tools.
  auto* agents = new QGroupBox(QStringLiteral("Agent CLIs"));
  agents->setObjectName("agentSection");
  auto* agentRows = new QVBoxLayout(agents);
  agentRows->setSpacing(kSectionSpacing);
  QFont monospaced = Style::monospacedFont();
  monospaced.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  for (AgentTool agent : allAgentTools()) {
    const QString name = agentName(agent);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(name);
    label->setObjectName("agentName" + name);
    label->setFixedWidth(kNameWidth);
    row->addWidget(label);

    auto* location = new MiddleElidedText;
    location->setObjectName("executable" + name);
    location->setFont(monospaced);
    location->setText(executablePath(agent));
    locations_[agent] = location;
    // The location takes the free width and gives it up to the buttons.
    row->addWidget(location, 1);

    auto* choose = connectionButton(kChoose, "choose" + name, qtext(kChoose) + QLatin1Char(' ') + name);
    auto* automatic = connectionButton(kAuto, "auto" + name, qtext(kAuto) + QLatin1Char(' ') + name);
    row->addWidget(choose);
    row->addWidget(automatic);
    for (QPushButton* button : {choose, automatic}) {
      button->setAccessibleDescription(location->text());
      locationButtons_.emplace(agent, button);
    }
    agentRows->addLayout(row);

    QObject::connect(choose, &QPushButton::clicked, this, [this, agent] { this->choose(agent); });
    QObject::connect(automatic, &QPushButton::clicked, this, [this, agent, automatic] {
      if (!model_.accountSync().hostPlugins()) return;
      locationOutcome(agent).begin(automatic);
      setHostExecutable(agent, std::nullopt);
    });
  }
  agentRows->addWidget(connectionCaption(kAgentGuidance, "agentGuidance"));
  column->addWidget(agents);

  progress_ = new QWidget;
  progress_->setObjectName("verifyingProgress");
  auto* progressRow = new QHBoxLayout(progress_);
  progressRow->setContentsMargins(0, 0, 0, 0);
  auto* bar = new BusyIndicator;
  bar->setObjectName("verifyingBar");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(kConnectionsProgressWidth);
  bar->setAccessibleName(qtext(kVerifying));
  progressRow->addWidget(bar);
  auto* verifying = new QLabel(qtext(kVerifying));
  verifying->setObjectName("verifyingLabel");
  verifying->setTextFormat(Qt::PlainText);
  progressRow->addWidget(verifying);
  progressRow->addStretch(1);
  progress_->hide();
  column->addWidget(progress_);

  messageLine_ = new QLabel;
  messageLine_->setObjectName("connectionsMessage");
  messageLine_->setTextFormat(Qt::PlainText);
  messageLine_->setWordWrap(true);
  messageLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  messageLine_->setFont(Style::font(Style::Text::caption));
  messageLine_->hide();
  column->addWidget(messageLine_);

  column->addStretch(1);

  QObject::connect(tokenField_, &QLineEdit::textChanged, this, [this] { updateButtons(); });
  QObject::connect(connect_, &QPushButton::clicked, this, [this] { connectGitHub(); });
  QObject::connect(disconnect_, &QPushButton::clicked, this, [this] { disconnectGitHub(); });
  QObject::connect(link, &QPushButton::clicked, this,
                   [] { SystemAccountBrowser::openInDefaultBrowser(QUrl(QString::fromLatin1(kCreateTokenAddress))); });
  updateButtons();
}

QString ConnectionsView::executablePath(AgentTool agent) const {
  const auto found = hostExecutables_.find(agent);
  if (found == hostExecutables_.end()) return qtext(kChecking);
  if (!found->second.path) return qtext(kNotFound);
  QString text = qtext(*found->second.path);
  if (found->second.overridden) text += qtext(kChosen);
  return text;
}

// --- Showing --------------------------------------------------------------------------

void ConnectionsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the task bar is no new visit.
  if (event->spontaneous()) return;
  loadAccount();
  loadHostExecutables();
}

void ConnectionsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  accountLoad_.cancel();
  executablesLoad_.cancel();
}

void ConnectionsView::keyPressEvent(QKeyEvent* event) {
  // Return in the token field starts nothing: a token goes to the host only
  // by a deliberate "Connect GitHub", and the key must not reach a dialog
  // that would press its default button. Return on a button presses that
  // button, as Space does, and no other.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (button && isAncestorOf(button) && button->isVisible() && button->isEnabled()) button->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ConnectionsView::loadAccount() {
  accountLoad_.cancel();
  auto library = model_.accountSync().hostLibrary();
  if (!library) return;
  accountLoad_ = tasks_.start(runAccount(*library));
}

tasks::Task<void> ConnectionsView::runAccount(HostLibrary library) {
  auto call = tasks::onClientThread(library.client(), [library](std::stop_token) { return library.gitHubAccount(); });
  auto account = co_await call;
  // A showing that ended, or was replaced by a later one, changes nothing.
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return;
  if (!account) {
    setMessage(std::string(kReadFailed) + HostLibrary::gitHubMessage(AppFailure(account.error()),
                                                                     HostLibrary::GitHubContext::importing,
                                                                     model_.now()));
    co_return;
  }
  setHostLogin(account->value_or(std::string()));
}

void ConnectionsView::loadHostExecutables() {
  executablesLoad_.cancel();
  auto plugins = model_.accountSync().hostPlugins();
  if (!plugins) return;
  executablesLoad_ = tasks_.start(runExecutables(*plugins));
}

tasks::Task<void> ConnectionsView::runExecutables(HostPlugins plugins) {
  auto call = tasks::onClientThread(plugins.client(), [plugins](std::stop_token) { return plugins.executables(); });
  auto executables = co_await call;
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return;
  if (!executables) {
    setMessage(HostPlugins::message(AppFailure(executables.error()), std::nullopt, HostPlugins::Context::executable));
    co_return;
  }
  setHostExecutables(presented(*executables));
}

// --- GitHub ---------------------------------------------------------------------------

void ConnectionsView::connectGitHub() {
  if (busy_ || tokenField_->text().isEmpty()) return;
  auto library = model_.accountSync().hostLibrary();
  if (!library) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  setMessage(std::nullopt);
  outcome_.begin(connect_);
  setBusy(true);
  // As typed: a token is never trimmed or otherwise changed.
  tasks_.start(runConnect(*library, tokenField_->text().toStdString()));
}

tasks::Task<void> ConnectionsView::runConnect(HostLibrary library, std::string token) {
  auto call = tasks::onClientThread(library.client(),
                                    [library, token](std::stop_token) { return library.connectGitHub(token); });
  auto login = co_await call;
  // The field is emptied whatever the host answered: the token is typed
  // again, never kept.
  tokenField_->clear();
  if (login) {
    setHostLogin(*login);
    setMessage(std::string(kConnected));
  } else {
    setMessage(
        HostLibrary::gitHubMessage(AppFailure(login.error()), HostLibrary::GitHubContext::connecting, model_.now()),
        true);
  }
  setBusy(false);
}

void ConnectionsView::disconnectGitHub() {
  if (busy_) return;
  auto library = model_.accountSync().hostLibrary();
  if (!library) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  setMessage(std::nullopt);
  outcome_.begin(disconnect_);
  setBusy(true);
  tasks_.start(runDisconnect(*library));
}

tasks::Task<void> ConnectionsView::runDisconnect(HostLibrary library) {
  auto call =
      tasks::onClientThread(library.client(), [library](std::stop_token) { return library.disconnectGitHub(); });
  auto cleared = co_await call;
  if (cleared) {
    setHostLogin(std::string());
    setMessage(std::string(kRemoved));
  } else {
    setMessage(
        HostLibrary::gitHubMessage(AppFailure(cleared.error()), HostLibrary::GitHubContext::importing, model_.now()),
        true);
  }
  setBusy(false);
}

// --- The agents' tools ----------------------------------------------------------------

void ConnectionsView::choose(AgentTool agent) {
  // Without a host nothing could store the choice, so nobody is asked for one.
  if (!model_.accountSync().hostPlugins()) return;
  const std::string prompt = kChooseStart + std::string(rawValue(agent)) + kChooseEnd;
  const auto chosen = model_.options().prompts->chooseFile(prompt);
  if (!chosen) return;
  if (auto* button = findChild<QPushButton*>("choose" + agentName(agent))) locationOutcome(agent).begin(button);
  setHostExecutable(agent, chosen->string());
}

ActionOutcome& ConnectionsView::locationOutcome(AgentTool agent) {
  auto& outcome = locationOutcomes_[agent];
  if (!outcome) outcome = std::make_unique<ActionOutcome>(this);
  return *outcome;
}

void ConnectionsView::setHostExecutable(AgentTool agent, std::optional<std::string> path) {
  auto plugins = model_.accountSync().hostPlugins();
  if (!plugins) return;
  // No guard: overlapping changes each send their own, and the last reply
  // to arrive shows every agent's location.
  tasks_.start(runSetExecutable(*plugins, agent, std::move(path)));
}

tasks::Task<void> ConnectionsView::runSetExecutable(HostPlugins plugins, AgentTool agent,
                                                    std::optional<std::string> path) {
  auto call = tasks::onClientThread(
      plugins.client(), [plugins, agent, path](std::stop_token) { return plugins.setExecutable(agent, path); });
  auto executables = co_await call;
  if (!executables) {
    setMessage(HostPlugins::message(AppFailure(executables.error()), agent, HostPlugins::Context::executable), true,
               &locationOutcome(agent));
    co_return;
  }
  setHostExecutables(presented(*executables));
  // An earlier refusal no longer holds; GitHub's answer, while awaited, is
  // the line's to give.
  if (!outcome_.running()) setMessage(std::nullopt);
  // The location the choice gave, told where the focus stays, on the button
  // pressed (whose name says the agent); its line keeps the whole location
  // as its name.
  if (const auto location = locations_.find(agent); location != locations_.end())
    locationOutcome(agent).finish(location->second, executablePath(agent));
}

// --- View state -----------------------------------------------------------------------

void ConnectionsView::setBusy(bool busy) {
  busy_ = busy;
  progress_->setVisible(busy);
  updateButtons();
}

void ConnectionsView::setMessage(std::optional<std::string> message, bool refused, ActionOutcome* by) {
  message_ = std::move(message);
  // Shown and told as it comes, wherever the focus is: the answer to the
  // button pressed, which keeps the focus.
  const QString text = message_ ? qtext(*message_) : QString();
  ActionOutcome& outcome = by ? *by : outcome_;
  if (refused)
    outcome.refuse(messageLine_, text);
  else
    outcome.finish(messageLine_, text);
}

void ConnectionsView::setHostLogin(std::string login) {
  hostLogin_ = std::move(login);
  status_->setText(hostLogin_.empty() ? qtext(kPublicOnly) : qtext(kConnectedAs) + qtext(hostLogin_));
}

void ConnectionsView::setHostExecutables(std::map<AgentTool, HostExecutable> executables) {
  hostExecutables_ = std::move(executables);
  for (const auto& [agent, location] : locations_) location->setText(executablePath(agent));
  // The agent's line tells the new location of the button pressed.
  for (const auto& [agent, button] : locationButtons_) describeAsTold(button, executablePath(agent));
}

void ConnectionsView::updateButtons() {
  connect_->setEnabled(!busy_ && !tokenField_->text().isEmpty());
  disconnect_->setEnabled(!busy_);
}

}  // namespace ruroz
