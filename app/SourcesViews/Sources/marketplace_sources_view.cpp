#include "Sources/marketplace_sources_view.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "Plugins/plugin_service.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_app_core/user_prompts.h"
#include "ruroz_native_account/host_plugins.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/scrolling_message.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr int kMarketplaceMargin = 20;
constexpr int kMarketplaceSpacing = 12;
constexpr int kPickerWidth = 220;
constexpr int kMarketplaceRowPadding = 8;
constexpr int kMarketplaceSheetPadding = 20;

QString agentName(AgentTool agent) { return qtext(rawValue(agent)); }

QLabel* secondaryLabel(const QString& text, const char* name, Style::Text style) {
  auto* label = plainLabel(text, name, style);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// The page's sheet: it stays while a change runs, whatever asks it to go.
class MarketplaceSheet final : public QDialog {
 public:
  explicit MarketplaceSheet(QWidget* parent) : QDialog(parent) {}
  void setPage(MarketplaceSourcesView* page) { page_ = page; }

  void reject() override {
    if (page_ && page_->operation()) return;
    QDialog::reject();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (page_ && page_->operation()) {
      event->ignore();
      return;
    }
    QDialog::closeEvent(event);
  }

 private:
  QPointer<MarketplaceSourcesView> page_;
};

}  // namespace

MarketplaceSourcesView::MarketplaceSourcesView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {
  setObjectName(QStringLiteral("marketplaceSources"));
  setAccessibleName(qtext(kTitle));
  if (embedded_) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  } else {
    setFixedSize(kWidth, kHeight);
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMarketplaceMargin, kMarketplaceMargin, kMarketplaceMargin, kMarketplaceMargin);
  column->setSpacing(kMarketplaceSpacing);
  column->addWidget(new DialogHeading(qtext(kTitle), qtext(kSymbol), qtext(kSubtitle), this));

  QWidget* picker =
      segmentedPicker(qtext(kSourceType),
                      {{agentName(AgentTool::claude), "claudeSegment"}, {agentName(AgentTool::codex), "codexSegment"}},
                      kPickerWidth, agentButtons_, this);
  picker->setObjectName("sourceType");
  for (std::size_t i = 0; i < agentButtons_.size(); ++i) {
    const AgentTool agent = i == 0 ? AgentTool::claude : AgentTool::codex;
    agentButtons_[i]->setChecked(agent == agent_);
    connect(agentButtons_[i], &QAbstractButton::clicked, this, [this, agent] { setAgent(agent); });
  }
  column->addWidget(picker, 0, Qt::AlignLeft);

  // The marketplaces: the list, its buttons, the note and the add box.
  list_ = new QListWidget(this);
  list_->setObjectName("marketplaceList");
  list_->setAccessibleName(qtext(kTitle));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAlternatingRowColors(false);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    const auto chosen = list_->selectedItems();
    if (chosen.isEmpty()) {
      selectedSource_.reset();
    } else {
      selectedSource_ = chosen.front()->data(Qt::UserRole).toString().toStdString();
    }
    showState();
  });
  column->addWidget(list_, 1);

  auto* buttons = new QWidget(this);
  auto* buttonRow = flushRow(buttons, 4);
  plus_ = new QToolButton(buttons);
  plus_->setObjectName("addMarketplace");
  Symbols::setSymbol(plus_, "plus");
  plus_->setToolTip(qtext(kAddTip));
  plus_->setAccessibleName(qtext(kAddTip));
  connect(plus_, &QToolButton::clicked, this, &MarketplaceSourcesView::toggleAdding);
  minus_ = new QToolButton(buttons);
  minus_->setObjectName("removeMarketplace");
  Symbols::setSymbol(minus_, "minus");
  minus_->setToolTip(qtext(kRemoveTip));
  minus_->setAccessibleName(qtext(kRemoveTip));
  connect(minus_, &QToolButton::clicked, this, &MarketplaceSourcesView::askToRemove);
  buttonRow->addWidget(plus_);
  buttonRow->addWidget(minus_);
  buttonRow->addStretch(1);
  column->addWidget(buttons);

  auto* note = secondaryLabel(qtext(kNote), "marketplaceNote", Style::Text::caption);
  note->setWordWrap(true);
  column->addWidget(note);

  addBox_ = new QGroupBox(qtext(kAddBox), this);
  addBox_->setObjectName("addBox");
  auto* boxColumn = new QVBoxLayout(addBox_);
  boxColumn->setSpacing(8);
  sourceField_ = new QLineEdit(addBox_);
  sourceField_->setObjectName("sourceField");
  sourceField_->setPlaceholderText(qtext(kPlaceholder));
  sourceField_->setAccessibleName(qtext(kAddBox));
  connect(sourceField_, &QLineEdit::textChanged, this, &MarketplaceSourcesView::showState);
  boxColumn->addWidget(sourceField_);
  auto* boxRow = new QHBoxLayout;
  auto* choose = new QPushButton(qtext(kChooseFolder), addBox_);
  choose->setObjectName("chooseFolder");
  connect(choose, &QPushButton::clicked, this, &MarketplaceSourcesView::chooseFolder);
  addButton_ = new QPushButton(addBox_);
  addButton_->setObjectName("addToAgent");
  connect(addButton_, &QPushButton::clicked, this, &MarketplaceSourcesView::askToAdd);
  boxRow->addWidget(choose);
  boxRow->addStretch(1);
  boxRow->addWidget(addButton_);
  boxColumn->addLayout(boxRow);
  addBox_->hide();
  column->addWidget(addBox_);

  progress_ = new QWidget(this);
  progress_->setObjectName("sourcesProgress");
  auto* progressRow = flushRow(progress_, 8);
  auto* bar = new BusyIndicator(progress_);
  bar->setFixedWidth(80);
  progressRow->addWidget(bar);
  progressLabel_ = secondaryLabel(QString(), "sourcesProgressLabel", Style::Text::caption);
  progressRow->addWidget(progressLabel_);
  progressRow->addStretch(1);
  progress_->hide();
  column->addWidget(progress_);

  // The message: small selectable text, scrolling past a few lines.
  messageArea_ = new ScrollingMessage("sourcesMessage", Style::font(Style::Text::caption), kMessageHeight, this);
  messageArea_->setObjectName("sourcesMessageArea");
  column->addWidget(messageArea_);

  reloadButton_ = new QPushButton(qtext(kReloadList));
  reloadButton_->setObjectName("reloadList");
  connect(reloadButton_, &QPushButton::clicked, this, &MarketplaceSourcesView::load);
  std::vector<QPushButton*> footer;
  if (!embedded_) {
    doneButton_ = new QPushButton(qtext(kDone));
    doneButton_->setObjectName("done");
    connect(doneButton_, &QPushButton::clicked, this, &MarketplaceSourcesView::dismiss);
    footer.push_back(doneButton_);
  }
  column->addWidget(dialogActions(footer, doneButton_, nullptr, this, reloadButton_));
  showState();
}

QDialog* MarketplaceSourcesView::sheet(LibraryModel& model, QWidget* window) {
  auto* dialog = new MarketplaceSheet(window);
  dialog->setObjectName("marketplaceSourcesSheet");
  dialog->setWindowTitle(qtext(kTitle));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new MarketplaceSourcesView(model, false, dialog);
  dialog->setPage(page);
  layout->addWidget(page);
  dialog->setFixedSize(kWidth, kHeight);
  connect(page, &MarketplaceSourcesView::doneRequested, dialog, &QDialog::accept);
  return dialog;
}

QString MarketplaceSourcesView::confirmationTitle(const SourceOperation& operation) {
  return qtext(operation.action == MarketplaceAction::remove ? kRemoveTitle : kAddTitle);
}

QString MarketplaceSourcesView::confirmationSubtitle(const SourceOperation& operation) {
  const bool everyScope = operation.agent == AgentTool::claude && operation.action == MarketplaceAction::remove;
  return agentName(operation.agent) + qtext(everyScope ? kAllScopes : kUserLevel);
}

QString MarketplaceSourcesView::consequence(const SourceOperation& operation) {
  return qtext(operation.action == MarketplaceAction::remove ? kRemoveConsequence : kAddConsequence);
}

void MarketplaceSourcesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) load();
}

void MarketplaceSourcesView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && task_) task_->cancel();
}

void MarketplaceSourcesView::load() {
  if (task_) task_->cancel();
  setMessage(std::nullopt);
  const AgentTool agent = agent_;
  setSources({});
  setBusy(true);
  task_ = tasks_.start(runLoad(agent));
}

tasks::Task<void> MarketplaceSourcesView::runLoad(AgentTool agent) {
  PluginService service(model_);
  auto call = service.marketplaces(agent);
  auto listed = co_await call;
  // A load that another one replaced, or that the page gave up on, leaves
  // everything to the one that follows.
  const bool superseded = co_await tasks::cancelled();
  if (superseded) co_return;
  if (listed) {
    setSources(std::move(*listed));
  } else {
    setMessage(PluginService::message(listed.error(), agent, HostPlugins::Context::marketplace));
  }
  setBusy(false);
}

void MarketplaceSourcesView::perform(SourceOperation operation, QWidget* control) {
  if (control) outcome_.begin(control);
  setBusy(true);
  setOperation(true);
  setMessage(std::nullopt);
  // The change runs to its end even when the page goes, and is never
  // cancelled: a stopped request would leave the agent's state unknown.
  tasks::startOwned(&model_, runChange(this, model_, std::move(operation)));
}

tasks::Task<void> MarketplaceSourcesView::runChange(QPointer<MarketplaceSourcesView> self, LibraryModel& model,
                                                    SourceOperation operation) {
  std::optional<AppFailure> failure;
  if (EngineClient* client = model.accountSync().host(); !client) {
    failure = AppFailure(HostUnavailable{});
  } else {
    auto call = tasks::onClientThread(*client, [facade = HostPlugins(*client), operation](std::stop_token) {
      return facade.marketplace(operation.action, operation.agent, operation.value);
    });
    auto reply = co_await call;
    if (!reply) failure = AppFailure(reply.error());
  }
  if (failure) {
    if (self) {
      self->setMessage(PluginService::message(*failure, operation.agent, HostPlugins::Context::marketplace));
      self->setOperation(false);
      self->setBusy(false);
      self->answer(true);
    }
    co_return;
  }

  if (self) self->sourceField_->clear();
  // The change may have added or removed skills that came with plugins.
  model.refresh(std::nullopt, false);
  if (!self) co_return;
  self->setMessage(std::string(kUpdated));
  PluginService service(model);
  auto relist = service.marketplaces(operation.agent);
  auto listed = co_await relist;
  if (!self) co_return;
  if (listed) {
    self->setSources(std::move(*listed));
  } else if (self->message_) {
    self->setMessage(*self->message_ + kNotRefreshed +
                     PluginService::message(listed.error(), operation.agent, HostPlugins::Context::marketplace));
  }
  self->setOperation(false);
  self->setBusy(false);
  self->answer(false);
}

void MarketplaceSourcesView::answer(bool refused) {
  if (!outcome_.running()) return;
  // The message shown is the change's answer, told once.
  const QString said = message_ ? qtext(*message_) : QString();
  if (said.isEmpty())
    outcome_.settle(QStringLiteral("the list read again shows the change"));
  else if (refused)
    outcome_.refuse(messageArea_->label(), said);
  else
    outcome_.finish(messageArea_->label(), said);
}

void MarketplaceSourcesView::setAgent(AgentTool agent) {
  for (std::size_t i = 0; i < agentButtons_.size(); ++i)
    agentButtons_[i]->setChecked((i == 0 ? AgentTool::claude : AgentTool::codex) == agent);
  if (agent == agent_) return;
  agent_ = agent;
  selectedSource_.reset();
  list_->clearSelection();
  adding_ = false;
  // An arrow on the switch chooses first and moves the focus after, and the
  // load below turns the switch off, which takes no focus then: the focus
  // goes to the choice now, from the one it leaves.
  QWidget* focus = window()->focusWidget();
  if (std::ranges::find(agentButtons_, focus) != agentButtons_.end())
    agentButtons_[agent == AgentTool::claude ? 0 : 1]->setFocus(Qt::OtherFocusReason);
  load();
}

void MarketplaceSourcesView::setBusy(bool busy) {
  busy_ = busy;
  showState();
}

void MarketplaceSourcesView::setOperation(bool running) {
  if (operation_ == running) return;
  operation_ = running;
  showState();
  emit operationChanged(running);
}

void MarketplaceSourcesView::setMessage(std::optional<std::string> message) {
  message_ = std::move(message);
  messageArea_->setMessage(message_);
}

void MarketplaceSourcesView::setSources(std::vector<MarketplaceSource> sources) {
  sources_ = std::move(sources);
  const QSignalBlocker quiet(list_);
  list_->clear();
  for (const auto& source : sources_) {
    auto* item = new QListWidgetItem(list_);
    const QString id = qtext(source.id());
    item->setData(Qt::UserRole, id);
    QWidget* row = makeRow(source);
    // Only the height: the row takes the list's width, and its source text
    // gives up characters in the middle rather than widen the list.
    item->setSizeHint(QSize(0, row->sizeHint().height()));
    list_->setItemWidget(item, row);
    // The selection names a source by id, and keeps naming it across loads.
    if (selectedSource_ && *selectedSource_ == source.id()) item->setSelected(true);
  }
  showState();
}

QWidget* MarketplaceSourcesView::makeRow(const MarketplaceSource& source) {
  auto* row = new QWidget;
  row->setObjectName("marketplaceRow");
  row->setAccessibleName(shownText(source.name));
  auto* layout = flushRow(row, 10);
  layout->setContentsMargins(kMarketplaceRowPadding, kMarketplaceRowPadding - 2, kMarketplaceRowPadding, kMarketplaceRowPadding - 2);
  auto* texts = flushColumn(nullptr, 2);
  texts->addWidget(plainLabel(shownText(source.name), "marketplaceName", row));
  auto* where = new MiddleElidedText(row);
  where->setObjectName("marketplaceSource");
  where->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(where, Style::Label::secondary);
  where->setText(qtext(source.source.empty() ? kProvidedByAgent : source.source));
  where->setToolTip(plainToolTip(qtext(source.source)));
  texts->addWidget(where);
  layout->addLayout(texts, 1);

  auto* refresh = new QPushButton(qtext(kRefresh), row);
  refresh->setObjectName("refreshMarketplace");
  refresh->setAccessibleName(qtext(kRefresh) + " " + shownText(source.name));
  refresh->setFlat(true);
  refresh->setProperty("configurable", source.configurable);
  const SourceOperation operation{
      .id = {}, .action = MarketplaceAction::refresh, .agent = source.agent, .value = source.name};
  connect(refresh, &QPushButton::clicked, this, [this, operation, refresh] {
    SourceOperation now = operation;
    now.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    perform(std::move(now), refresh);
  });
  layout->addWidget(refresh, 0, Qt::AlignVCenter);
  return row;
}

const MarketplaceSource* MarketplaceSourcesView::selectedConfigurable() const {
  if (!selectedSource_) return nullptr;
  for (const auto& source : sources_)
    if (source.configurable && source.id() == *selectedSource_) return &source;
  return nullptr;
}

void MarketplaceSourcesView::showState() {
  for (auto* button : agentButtons_) button->setEnabled(!busy_);
  for (auto* refresh : list_->findChildren<QPushButton*>("refreshMarketplace"))
    refresh->setEnabled(!busy_ && refresh->property("configurable").toBool());
  plus_->setEnabled(!busy_);
  minus_->setEnabled(!busy_ && selectedConfigurable());
  addBox_->setVisible(adding_);
  addBox_->setEnabled(!busy_);
  addButton_->setText(qtext(kAddTo) + agentName(agent_) + qtext(kEllipsis));
  addButton_->setEnabled(!sourceField_->text().trimmed().isEmpty());
  progressLabel_->setText(qtext(operation_ ? kUpdating : kLoading));
  progress_->setVisible(busy_);
  reloadButton_->setEnabled(!busy_);
  if (doneButton_) doneButton_->setEnabled(!operation_);
}

void MarketplaceSourcesView::toggleAdding() {
  adding_ = !adding_;
  showState();
  if (adding_) sourceField_->setFocus();
}

void MarketplaceSourcesView::chooseFolder() {
  const auto folder = model_.options().prompts->chooseFolder(kChooseFolder, {}, false);
  if (folder) sourceField_->setText(qtext(folder->string()));
}

void MarketplaceSourcesView::askToAdd() {
  const QString trimmed = sourceField_->text().trimmed();
  if (trimmed.isEmpty()) return;
  ask({.id = {}, .action = MarketplaceAction::add, .agent = agent_, .value = trimmed.toStdString()}, addButton_);
}

void MarketplaceSourcesView::askToRemove() {
  if (!selectedSource_) return;
  for (const auto& source : sources_) {
    if (source.id() != *selectedSource_) continue;
    ask({.id = {}, .action = MarketplaceAction::remove, .agent = source.agent, .value = source.name}, minus_);
    return;
  }
}

void MarketplaceSourcesView::ask(SourceOperation operation, QWidget* control) {
  if (confirmation_) return;
  operation.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  auto* sheet = new QDialog(window());
  confirmation_ = sheet;
  sheet->setObjectName("sourceConfirmation");
  sheet->setWindowTitle(confirmationTitle(operation));
  sheet->setFixedWidth(kConfirmationWidth);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(kMarketplaceSheetPadding, kMarketplaceSheetPadding, kMarketplaceSheetPadding, kMarketplaceSheetPadding);
  column->setSpacing(kMarketplaceSpacing);
  column->addWidget(new DialogHeading(confirmationTitle(operation), qtext(kSymbol), confirmationSubtitle(operation)));
  column->addWidget(selectableLine(qtext(operation.value), "confirmValue", sheet));
  auto* effect = secondaryLabel(consequence(operation), "confirmConsequence", Style::Text::body);
  effect->setWordWrap(true);
  column->addWidget(effect);
  column->addStretch(1);

  auto* cancel = new QPushButton(qtext(kCancel), sheet);
  cancel->setObjectName("cancel");
  const QString verb = qtext(operation.action == MarketplaceAction::remove ? kRemoveFrom : kAddTo);
  auto* confirm = new QPushButton(verb + agentName(operation.agent), sheet);
  confirm->setObjectName("confirm");
  column->addWidget(dialogActions({cancel, confirm}, cancel, confirm, sheet));

  connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  // The sheet closes before the change starts.
  connect(confirm, &QPushButton::clicked, this, [this, sheet, operation, from = QPointer<QWidget>(control)] {
    sheet->accept();
    perform(operation, from);
  });
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  if (const int height = sheet->heightForWidth(kConfirmationWidth); height > 0) sheet->setFixedHeight(height);
  sheet->open();
}

void MarketplaceSourcesView::dismiss() {
  if (operation_) return;
  emit doneRequested();
}

}  // namespace ruroz
