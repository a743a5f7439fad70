#include "Plugins/plugins_view.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Plugins/plugin_details_view.h"
#include "Plugins/plugin_service.h"
#include "Plugins/plugin_wording.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/scrolling_message.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kMargin = 24;
constexpr int kPluginsSpacing = 14;
constexpr int kRowPadding = 10;
constexpr int kSheetPadding = 24;

QLabel* secondaryLine(const QString& text, const char* name, Style::Text style) {
  auto* label = plainLabel(text, name, style);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// The version, the scope and the state word, each only when it says
// something.
QString detailLine(const AgentPlugin& plugin) {
  QStringList parts;
  if (!plugin.version.empty()) parts << qtext(plugin.version);
  if (!plugin.scope.empty()) parts << qtext(plugin.scope);
  parts << qtext(plugin.enabled ? PluginsView::kEnabled : PluginsView::kDisabled);
  return parts.join(qtext(PluginsView::kJoin));
}

// Only the user scope of a plugin the agent does not manage is changed from
// here; every other one belongs to whatever set it up.
bool ownedElsewhere(const AgentPlugin& plugin) { return plugin.managed || plugin.scope != PluginsView::kUserScope; }

}  // namespace

PluginsView::PluginsView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {
  setObjectName("pluginsView");
  setAccessibleName(qtext(kTitle));
  if (embedded_) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  } else {
    setFixedSize(kWidth, kHeight);
  }

  // The page, or the marketplace catalogue in its place while browsing.
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  page_ = new QWidget(this);
  page_->setObjectName("pluginsPage");
  frame->addWidget(page_);
  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kPluginsSpacing);
  column->addWidget(new DialogHeading(qtext(kTitle), qtext(kSymbol), qtext(kSubtitle)));

  auto* note = secondaryLine(qtext(kNote), "pluginsNote", Style::Text::callout);
  note->setWordWrap(true);
  column->addWidget(note);

  // The control row: the agent, the search.
  controls_ = new QWidget;
  controls_->setObjectName("pluginControls");
  auto* controlRow = flushRow(controls_, 12);
  QWidget* picker = segmentedPicker(
      qtext(kAgent), {{qtext(rawValue(AgentTool::claude)), "claude"}, {qtext(rawValue(AgentTool::codex)), "codex"}},
      kPickerWidth, agentButtons_, controls_);
  picker->setObjectName("agentPicker");
  for (std::size_t i = 0; i < agentButtons_.size(); ++i) {
    const AgentTool agent = allAgentTools()[i];
    agentButtons_[i]->setChecked(agent == agent_);
    connect(agentButtons_[i], &QAbstractButton::clicked, this, [this, agent] { setAgent(agent); });
  }
  controlRow->addWidget(picker);
  search_ = new QLineEdit(controls_);
  search_->setObjectName("pluginSearch");
  search_->setPlaceholderText(qtext(kSearch));
  search_->setAccessibleName(qtext(kSearch));
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    query_ = text;
    showRows();
  });
  controlRow->addWidget(search_, 1);
  browseButton_ = new QPushButton(qtext(kBrowse), controls_);
  browseButton_->setObjectName("browsePlugins");
  browseButton_->setDefault(true);
  browseButton_->setAutoDefault(false);
  connect(browseButton_, &QPushButton::clicked, this, &PluginsView::browse);
  controlRow->addWidget(browseButton_);
  column->addWidget(controls_);

  // The list, the busy indicator over its area, or the empty state.
  area_ = new QStackedWidget;
  area_->setObjectName("pluginArea");
  list_ = new QScrollArea;
  list_->setObjectName("pluginList");
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::StyledPanel);
  auto* rowsHolder = new QWidget;
  rows_ = flushColumn(rowsHolder, 0);
  rows_->addStretch(1);
  list_->setWidget(rowsHolder);
  area_->addWidget(list_);

  busyPage_ = new QWidget;
  busyPage_->setObjectName("pluginsBusy");
  auto* busyColumn = new QVBoxLayout(busyPage_);
  busyColumn->setSpacing(8);
  busyColumn->addStretch(1);
  auto* progress = new BusyIndicator(busyPage_);
  progress->setFixedWidth(120);
  busyColumn->addWidget(progress, 0, Qt::AlignHCenter);
  working_ = secondaryLine(QString(), "pluginsWorking", Style::Text::callout);
  busyColumn->addWidget(working_, 0, Qt::AlignHCenter);
  busyColumn->addStretch(1);
  area_->addWidget(busyPage_);
  column->addWidget(area_, 1);

  // Install by name: a disclosure, closed at first.
  installRow_ = new QWidget;
  installRow_->setObjectName("installByNameRow");
  auto* installLayout = flushRow(installRow_, 10);
  installLayout->setContentsMargins(20, 0, 0, 0);
  manualSelector_ = new QLineEdit(installRow_);
  manualSelector_->setObjectName("manualSelector");
  manualSelector_->setPlaceholderText(qtext(kSelectorPlaceholder));
  manualSelector_->setAccessibleName(qtext(kInstallByName));
  installLayout->addWidget(manualSelector_, 1);
  installButton_ = new QPushButton(qtext(kInstallByNameButton), installRow_);
  installButton_->setObjectName("installByNameButton");
  installLayout->addWidget(installButton_);
  disclosure_ = disclosureToggle(qtext(kInstallByName), "installByName", installRow_);
  column->addWidget(disclosure_, 0, Qt::AlignLeft);
  column->addWidget(installRow_);
  connect(manualSelector_, &QLineEdit::textChanged, this, &PluginsView::showControls);
  connect(installButton_, &QPushButton::clicked, this, &PluginsView::installByName);

  // The message: small, monospaced, selectable, scrolling past a few lines.
  QFont fixed = Style::monospacedFont();
  fixed.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  messageArea_ = new ScrollingMessage("pluginsMessage", fixed, kMessageHeight);
  messageArea_->setObjectName("pluginsMessageArea");
  column->addWidget(messageArea_);

  refreshButton_ = new QPushButton(qtext(kRefresh));
  refreshButton_->setObjectName("refresh");
  connect(refreshButton_, &QPushButton::clicked, this, &PluginsView::refresh);
  std::vector<QPushButton*> buttons;
  if (!embedded_) {
    doneButton_ = new QPushButton(qtext(kDone));
    doneButton_->setObjectName("done");
    connect(doneButton_, &QPushButton::clicked, this, &PluginsView::dismiss);
    buttons.push_back(doneButton_);
  }
  column->addWidget(dialogActions(buttons, doneButton_, nullptr, this, refreshButton_));

  connect(&model_, &LibraryModel::checkingUpdatesChanged, this, &PluginsView::showControls);
  connect(&model_, &LibraryModel::updatingPluginChanged, this, &PluginsView::showControls);
  showRows();
}

PluginsView::~PluginsView() = default;

void PluginsView::browse() {
  if (browsing_ || !catalogue_) return;
  QPointer<PluginsView> self(this);
  browsing_ = catalogue_([self] {
    if (!self || !self->browsing_) return;
    // The catalogue's own button asks for this: it goes once its click is over.
    // The focus in it goes back to Browse Plugins…, which opened it, not on
    // to whatever follows in the window as it goes.
    self->page_->show();
    if (QWidget* focus = self->window()->focusWidget(); !focus || self->browsing_->isAncestorOf(focus))
      self->browseButton_->setFocus(Qt::OtherFocusReason);
    self->browsing_->hide();
    self->browsing_->deleteLater();
    self->browsing_ = nullptr;
    self->refresh();
  });
  if (!browsing_) return;
  page_->hide();
  layout()->addWidget(browsing_);
  browsing_->show();
  // Into the catalogue that took the page's place, past its way back: not
  // left to whatever comes first in the window as Browse Plugins… hides.
  focusFirstStop(browsing_, browsing_->findChild<QWidget*>(QStringLiteral("closePane")));
}

std::vector<AgentPlugin> PluginsView::filtered(const std::vector<AgentPlugin>& plugins, const QString& query) {
  std::vector<AgentPlugin> shown;
  for (const auto& plugin : plugins) {
    if (!plugin.installed) continue;
    if (!query.isEmpty() && !qtext(plugin.selector).contains(query, Qt::CaseInsensitive)) continue;
    shown.push_back(plugin);
  }
  return shown;
}

void PluginsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // As a sheet, the window holding the page must not close while it works.
  if (!embedded_ && window() != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
  refresh();
}

bool PluginsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != watchedWindow_ || !busy_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::Close) {
    event->ignore();
    return true;
  }
  // A dialog takes Escape as a rejection even without a button to answer it.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
  return QWidget::eventFilter(watched, event);
}

void PluginsView::setAgent(AgentTool agent) {
  for (std::size_t i = 0; i < agentButtons_.size(); ++i) agentButtons_[i]->setChecked(allAgentTools()[i] == agent);
  if (agent == agent_) return;
  agent_ = agent;
  refresh();
}

void PluginsView::setBusy(bool busy) {
  busy_ = busy;
  showArea();
  showControls();
}

void PluginsView::setMessage(std::optional<std::string> message) {
  message_ = std::move(message);
  messageArea_->setMessage(message_);
}

void PluginsView::setPlugins(std::vector<AgentPlugin> plugins) {
  plugins_ = std::move(plugins);
  showRows();
}

void PluginsView::showRows() {
  while (rows_->count() > 1) {
    QLayoutItem* item = rows_->takeAt(0);
    delete item->widget();
    delete item;
  }
  const auto shown = filtered(plugins_, query_);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) rows_->insertWidget(rows_->count() - 1, divider());
    rows_->insertWidget(rows_->count() - 1, makeRow(shown[i]));
  }
  showArea();
  showControls();
}

QWidget* PluginsView::makeRow(const AgentPlugin& plugin) {
  auto* row = new QWidget;
  row->setObjectName("pluginRow");
  row->setAccessibleName(shownText(plugin.name));
  auto* layout = flushRow(row, 12);
  layout->setContentsMargins(kRowPadding + 2, kRowPadding, kRowPadding + 2, kRowPadding);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* name = new QPushButton(shownText(plugin.name), row);
  name->setObjectName("pluginName");
  name->setFlat(true);
  name->setCursor(Qt::PointingHandCursor);
  name->setFont(Style::font(Style::Text::headline));
  name->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: palette(link); }"));
  connect(name, &QPushButton::clicked, this, [this, plugin] { openDetails(plugin); });
  texts->addWidget(name, 0, Qt::AlignLeft);
  if (!plugin.summary.empty()) {
    auto* summary = secondaryLine(shownText(plugin.summary), "pluginSummary", Style::Text::callout);
    summary->setWordWrap(true);
    summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summary->setMaximumHeight(2 * summary->fontMetrics().lineSpacing());
    summary->setToolTip(plainToolTip(shownText(plugin.summary)));
    texts->addWidget(summary);
  }
  texts->addWidget(
      secondaryLine(qtext(kMarketplace) + qtext(plugin.marketplace()), "pluginMarketplace", Style::Text::caption));
  texts->addWidget(secondaryLine(detailLine(plugin), "pluginDetail", Style::Text::caption));
  layout->addLayout(texts, 1);

  if (ownedElsewhere(plugin)) {
    layout->addWidget(secondaryLine(qtext(kManaged), "pluginManaged", Style::Text::caption), 0, Qt::AlignVCenter);
    return row;
  }
  auto* actions = new QToolButton(row);
  actions->setObjectName("pluginActions");
  actions->setText(qtext(kActions));
  actions->setAccessibleName(qtext(kActions));
  actions->setFixedWidth(kActionsWidth);
  actions->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(actions);
  menu->setObjectName("pluginActionsMenu");
  const PluginAction first = plugin.enabled ? PluginAction::disable : PluginAction::enable;
  for (PluginAction action : {first, PluginAction::update, PluginAction::remove}) {
    QAction* item = menu->addAction(qtext(actionTitle(plugin, action)) + qtext(kItemSuffix));
    item->setObjectName(qtext(hostAction(action)));
    connect(item, &QAction::triggered, this, [this, plugin, action, actions] { ask({plugin, action}, actions); });
  }
  actions->setMenu(menu);
  layout->addWidget(actions, 0, Qt::AlignVCenter);
  return row;
}

void PluginsView::showArea() {
  working_->setText(qtext(kWorkingBefore) + qtext(rawValue(agent_)) + qtext(kWorkingAfter));
  if (busy_) {
    area_->setCurrentWidget(busyPage_);
    return;
  }
  if (!filtered(plugins_, query_).empty()) {
    area_->setCurrentWidget(list_);
    return;
  }
  // The empty state says whether the search or the agent has nothing.
  const bool searching = !query_.isEmpty();
  const QString title = qtext(searching ? kNoMatchTitle : kNoInstalledTitle);
  if (auto* shown = qobject_cast<CenteredEmptyState*>(empty_); !shown || shown->accessibleName() != title) {
    if (empty_) {
      area_->removeWidget(empty_);
      empty_->deleteLater();
    }
    empty_ =
        new CenteredEmptyState(title, qtext(kSymbol), qtext(searching ? kNoMatchDescription : kNoInstalledDescription));
    empty_->setObjectName("pluginsEmpty");
    empty_->setAccessibleName(title);
    area_->addWidget(empty_);
  }
  area_->setCurrentWidget(empty_);
}

void PluginsView::showControls() {
  const bool acting = model_.checkingUpdates() || model_.updatingPlugin();
  controls_->setEnabled(!busy_);
  refreshButton_->setEnabled(!busy_);
  if (doneButton_) doneButton_->setEnabled(!busy_);
  installButton_->setEnabled(!busy_ && !acting && !manualSelector_->text().isEmpty());
  for (auto* actions : list_->findChildren<QToolButton*>("pluginActions")) actions->setEnabled(!busy_ && !acting);
}

void PluginsView::installByName() {
  if (!installButton_->isEnabled()) return;
  // Exactly as typed: the host judges the selector when the action runs.
  AgentPlugin plugin;
  plugin.agent = agent_;
  plugin.selector = manualSelector_->text().toStdString();
  plugin.name = plugin.selector;
  plugin.scope = kUserScope;
  ask({std::move(plugin), PluginAction::install}, installButton_);
}

void PluginsView::ask(Operation operation, QWidget* control) {
  if (confirmation_) return;
  auto* sheet = new QDialog(window());
  confirmation_ = sheet;
  sheet->setObjectName("pluginConfirmation");
  sheet->setWindowTitle(qtext(actionTitle(operation.plugin, operation.action)));
  sheet->setFixedWidth(kConfirmationWidth);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(kSheetPadding, kSheetPadding, kSheetPadding, kSheetPadding);
  column->setSpacing(10);

  auto* title = plainLabel(qtext(actionTitle(operation.plugin, operation.action)) + qtext(kQuestion),
                           "confirmationTitle", Style::font(Style::Text::title2, QFont::DemiBold), sheet);
  title->setWordWrap(true);
  column->addWidget(title);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  lines->addWidget(plainLabel(qtext(kAgentLine) + qtext(rawValue(operation.plugin.agent)) + qtext(kAgentLineEnd),
                              "confirmationAgent", sheet));
  lines->addWidget(
      selectableLine(qtext(kPackageLine) + qtext(operation.plugin.selector), "confirmationPackage", sheet));
  column->addLayout(lines);
  auto* consequenceLine = secondaryLine(qtext(consequence(operation.plugin, operation.action)),
                                        "confirmationConsequence", Style::Text::body);
  consequenceLine->setWordWrap(true);
  column->addWidget(consequenceLine);
  column->addSpacing(6);
  // Whatever height the wrapped lines leave over goes above the buttons.
  column->addStretch(1);

  auto* cancel = new QPushButton(qtext(kCancel), sheet);
  cancel->setObjectName("cancel");
  auto* confirm = new QPushButton(qtext(kConfirm) + qtext(rawValue(operation.action)), sheet);
  confirm->setObjectName("confirm");
  column->addWidget(dialogActions({cancel, confirm}, cancel, confirm, sheet));

  connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  // The sheet closes before the action starts.
  connect(confirm, &QPushButton::clicked, this, [this, sheet, operation, from = QPointer<QWidget>(control)] {
    sheet->accept();
    perform(operation, from);
  });
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  // As tall as the wrapped texts are at the sheet's width.
  if (const int height = sheet->heightForWidth(kConfirmationWidth); height > 0) sheet->setFixedHeight(height);
  sheet->open();
}

void PluginsView::openDetails(const AgentPlugin& plugin) {
  auto* sheet = new PluginDetailsView(model_, plugin, window());
  // The details may have changed the plugin: the list is read again.
  connect(sheet, &QDialog::finished, this, &PluginsView::refresh);
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  sheet->open();
}

void PluginsView::dismiss() {
  if (busy_) return;
  if (auto* dialog = qobject_cast<QDialog*>(window())) {
    dialog->reject();
  } else {
    window()->close();
  }
}

void PluginsView::refresh() {
  setBusy(true);
  setMessage(std::nullopt);
  tasks_.start(runListing(agent_, startListing()));
}

tasks::Task<void> PluginsView::runListing(AgentTool agent, std::int64_t listing) {
  PluginService service(model_);
  auto call = service.list(agent);
  auto listed = co_await call;
  // An older listing, or one of another agent, would show what the user no
  // longer looks at; the latest one ends the busy period.
  if (!applies(listing, agent)) co_return;
  if (listed) {
    setPlugins(std::move(*listed));
  } else {
    setMessage(PluginService::message(listed.error(), agent, HostPlugins::Context::list));
    setPlugins({});
  }
  setBusy(false);
}

void PluginsView::perform(Operation operation, QWidget* control) {
  if (model_.updatingPlugin()) return;
  if (model_.checkingUpdates()) return;
  if (control) outcome_.begin(control);
  model_.setUpdatingPlugin(true);
  setBusy(true);
  setMessage(std::nullopt);
  // The action runs to its end even when the page goes.
  tasks::startOwned(&model_, runAction(this, model_, std::move(operation), agent_));
}

tasks::Task<void> PluginsView::runAction(QPointer<PluginsView> self, LibraryModel& model, Operation operation,
                                         AgentTool agent) {
  PluginService service(model);
  auto call = service.perform(operation.action, operation.plugin);
  auto outcome = co_await call;
  const bool refused = !outcome;
  if (!outcome) {
    if (self)
      self->setMessage(PluginService::message(outcome.error(), operation.plugin.agent, HostPlugins::Context::action));
  } else if (self) {
    self->setMessage(outcome->message);
    const std::int64_t listing = self->startListing();
    auto relist = service.list(agent);
    auto listed = co_await relist;
    if (self && listed) {
      if (self->applies(listing, agent)) self->setPlugins(std::move(*listed));
    } else if (self && self->message_) {
      self->setMessage(*self->message_ + kListNotRefreshed +
                       PluginService::message(listed.error(), agent, HostPlugins::Context::list));
    }
  }
  if (self) {
    self->setBusy(false);
    // The message shown is the action's answer, told once.
    if (self->outcome_.running()) {
      QLabel* line = self->messageArea_->label();
      const QString said = self->message_ ? qtext(*self->message_) : QString();
      if (said.isEmpty())
        self->outcome_.settle(QStringLiteral("the list read again shows the change"));
      else if (refused)
        self->outcome_.refuse(line, said);
      else
        self->outcome_.finish(line, said);
    }
  }
  model.setUpdatingPlugin(false);
  // What the change may have brought or taken away: the library's skills and
  // the update results.
  PluginService::catchUp(model);
}

}  // namespace ruroz
