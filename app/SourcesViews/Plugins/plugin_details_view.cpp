#include "Plugins/plugin_details_view.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Plugins/plugin_wording.h"
#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/action_outcome.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr int kPadding = 24;
constexpr int kSpacing = 12;
constexpr std::string_view kSymbol = "shippingbox";
constexpr std::string_view kUninstalled = "Uninstalled";
constexpr std::string_view kNotInstalled = "Not installed";
constexpr std::string_view kEnabled = "Enabled";
constexpr std::string_view kDisabled = "Disabled";
constexpr std::string_view kVersion = "Version ";
constexpr std::string_view kActions = "Actions";
constexpr std::string_view kDone = "Done";
constexpr std::string_view kCancel = "Cancel";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kMarketplace = "Marketplace";
constexpr std::string_view kScope = "Scope";
constexpr std::string_view kReportedLocation = "Reported location";
constexpr std::string_view kBundledWith = "Bundled with ";
constexpr std::string_view kReadOnly = " \u00B7 Read only";
constexpr std::string_view kSkills = "Skills";
constexpr std::string_view kComponentSeparator = " \u00B7 ";
constexpr std::string_view kScopeSuffix = " scope";
constexpr std::string_view kWarningSymbol = "exclamationmark.triangle";

QLabel* smallLabel(const QString& text, const char* objectName, bool secondary = true) {
  auto* label = plainLabel(text, objectName, Style::Text::caption);
  label->setWordWrap(true);
  if (secondary) Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

QWidget* progressRow(std::string_view text, const char* objectName) {
  auto* row = new QWidget;
  row->setObjectName(objectName);
  auto* layout = flushRow(row, 8);
  auto* bar = new BusyIndicator;
  bar->setFixedWidth(120);
  bar->setAccessibleName(qtext(text));
  layout->addWidget(bar);
  layout->addWidget(smallLabel(qtext(text), "progressText"));
  layout->addStretch(1);
  return row;
}

std::string stateWord(const AgentPlugin& plugin, bool removed) {
  if (removed) return std::string(kUninstalled);
  if (!plugin.installed) return std::string(kNotInstalled);
  return std::string(plugin.enabled ? kEnabled : kDisabled);
}

bool ownerManaged(const AgentPlugin& plugin) { return plugin.managed || plugin.scope != "user"; }

std::string packageKey(const AgentPlugin& plugin) { return plugin.localPath + plugin.version; }

}  // namespace

QWidget* snapshotIncompleteNote(const PluginInspection& inspection, QWidget* parent) {
  auto* note = new QWidget(parent);
  note->setObjectName("snapshotNote");
  auto* column = flushColumn(note, 4);
  auto* warning = new QWidget;
  auto* row = flushRow(warning, 6);
  auto* symbol = new QLabel;
  symbol->setPixmap(Symbols::pixmap(kWarningSymbol, 12, Brand::attention(note->palette()), note->devicePixelRatioF()));
  row->addWidget(symbol, 0, Qt::AlignTop);
  auto* text = smallLabel(qtext(PluginDetailsView::kSnapshotWarning), "snapshotWarning", false);
  Style::setTextColor(text, Brand::attention);
  row->addWidget(text, 1);
  column->addWidget(warning);
  auto lines = SnapshotIncompleteNote::items(inspection.snapshotSkipped);
  if (!lines.empty()) {
    if (lines.size() > PluginDetailsView::kNoteLines) lines.resize(PluginDetailsView::kNoteLines);
    QStringList shown;
    for (const auto& line : lines) shown << qtext(line);
    QFont fixed = Style::monospacedFont();
    fixed.setPointSizeF(Style::font(Style::Text::caption).pointSizeF() - 1);
    auto* items = plainLabel(shown.join(QLatin1Char('\n')), "snapshotItems", fixed);
    items->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Style::setLabelColor(items, Style::Label::secondary);
    column->addWidget(items);
  }
  return note;
}

std::string PluginDetailsView::scopeLine(const AgentPlugin& plugin) {
  return std::string(rawValue(plugin.agent)) + std::string(kComponentSeparator) +
         capitalisedWords(plugin.scope) + std::string(kScopeSuffix);
}

PluginDetailsView::PluginDetailsView(LibraryModel& model, AgentPlugin initial, QWidget* parent)
    : QDialog(parent), model_(model), initial_(std::move(initial)) {
  setObjectName("pluginDetails");
  setWindowTitle(shownText(initial_.name));
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  headingHolder_ = new QVBoxLayout;
  headingHolder_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(headingHolder_);

  auto* stateRow = new QWidget;
  stateRow->setObjectName("pluginStateRow");
  auto* stateLayout = flushRow(stateRow, 10);
  auto* badge = new AgentBadge(initial_.agent, true);
  badge->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(badge, Style::Label::secondary);
  stateLayout->addWidget(badge);
  state_ = smallLabel(QString(), "pluginState");
  state_->setWordWrap(false);
  stateLayout->addWidget(state_);
  version_ = smallLabel(QString(), "pluginVersion");
  version_->setWordWrap(false);
  stateLayout->addWidget(version_);
  stateLayout->addStretch(1);
  column->addWidget(stateRow);

  auto* owns = plainLabel(qtext(kOwns), "pluginOwns");
  owns->setWordWrap(true);
  Style::setLabelColor(owns, Style::Label::secondary);
  column->addWidget(owns);

  loadingRow_ = progressRow(kReading, "loadingPackage");
  column->addWidget(loadingRow_);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("pluginScroll");
  // No stop of its own: the sheet opens on its first control, not on a
  // filler a screen reader names with nothing.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* contentColumn = flushColumn(content, kSpacing);
  packageColumn_ = flushColumn(nullptr, kSpacing);
  contentColumn->addLayout(packageColumn_);

  // The installation details: a disclosure, closed at first.
  auto* details = new QWidget;
  details->setObjectName("installationValues");
  auto* detailsColumn = flushColumn(details, 4);
  detailsColumn->setContentsMargins(20, 0, 0, 0);
  auto valueRow = [&](std::string_view title, const char* objectName, QLabel*& value) {
    auto* row = new QWidget;
    auto* layout = flushRow(row, 8);
    auto* name = smallLabel(qtext(title), "detailTitle");
    name->setWordWrap(false);
    name->setFixedWidth(110);
    layout->addWidget(name, 0, Qt::AlignTop);
    value = smallLabel(QString(), objectName, false);
    layout->addWidget(value, 1);
    detailsColumn->addWidget(row);
    return row;
  };
  valueRow(kMarketplace, "detailMarketplace", marketplace_);
  valueRow(kScope, "detailScope", scope_);
  locationRow_ = valueRow(kReportedLocation, "detailLocation", location_);
  location_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  contentColumn->addWidget(disclosureToggle(qtext(kInstallationDetails), "installationDetails", details), 0,
                           Qt::AlignLeft);
  contentColumn->addWidget(details);
  contentColumn->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  messageLine_ = smallLabel(QString(), "pluginMessage", false);
  messageLine_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(messageLine_);

  applyingRow_ = progressRow(kApplying, "applyingChange");
  column->addWidget(applyingRow_);

  // The bottom row: the owner's scope or the actions, then "Done".
  auto* leading = new QWidget;
  auto* leadingRow = flushRow(leading, 8);
  ownerScope_ = smallLabel(QString(), "ownerScope");
  leadingRow->addWidget(ownerScope_);
  actions_ = new QToolButton;
  actions_->setObjectName("pluginActions");
  actions_->setText(qtext(kActions));
  actions_->setAccessibleName(qtext(kActions));
  actions_->setPopupMode(QToolButton::InstantPopup);
  actions_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  actions_->setMenu(new QMenu(actions_));
  actions_->menu()->setObjectName("pluginActionsMenu");
  leadingRow->addWidget(actions_);
  done_ = new QPushButton(qtext(kDone));
  done_->setObjectName("done");
  column->addWidget(dialogActions({done_}, done_, nullptr, nullptr, leading));
  connect(done_, &QPushButton::clicked, this, &PluginDetailsView::reject);

  connect(&model_, &LibraryModel::updatingPluginChanged, this, &PluginDetailsView::render);
  connect(&model_, &LibraryModel::checkingUpdatesChanged, this, &PluginDetailsView::render);
  render();
  renderPackage();
}

PluginDetailsView::~PluginDetailsView() = default;

const AgentPlugin& PluginDetailsView::shown() const { return current_ ? *current_ : initial_; }

void PluginDetailsView::render() {
  const AgentPlugin& plugin = shown();
  const bool updating = model_.updatingPlugin();

  const std::string subtitle = scopeLine(plugin);
  if (!heading_ || headingText_ != plugin.name + "\n" + subtitle) {
    delete heading_;
    heading_ = new DialogHeading(shownText(plugin.name), qtext(kSymbol), qtext(subtitle));
    heading_->setObjectName("pluginHeading");
    headingHolder_->addWidget(heading_);
    headingText_ = plugin.name + "\n" + subtitle;
  }
  state_->setText(qtext(stateWord(plugin, removed_)));
  version_->setText(qtext(std::string(kVersion) + plugin.version));
  version_->setVisible(!plugin.version.empty());
  loadingRow_->setVisible(loading_);

  marketplace_->setText(qtext(plugin.marketplace()));
  scope_->setText(qtext(plugin.scope));
  location_->setText(qtext(plugin.localPath));
  locationRow_->setVisible(!plugin.localPath.empty());

  messageLine_->setText(message_ ? qtext(*message_) : QString());
  messageLine_->setVisible(message_.has_value());
  applyingRow_->setVisible(updating);

  const bool managed = ownerManaged(plugin);
  ownerScope_->setText(qtext(std::string(kOwnerScopeBefore) + plugin.scope + std::string(kOwnerScopeAfter)));
  ownerScope_->setVisible(managed);
  actions_->setVisible(!managed && !removed_);
  actions_->setEnabled(!updating && !model_.checkingUpdates());
  std::vector<PluginAction> items;
  if (plugin.installed)
    items = {PluginAction::update, plugin.enabled ? PluginAction::disable : PluginAction::enable, PluginAction::remove};
  else
    items = {PluginAction::install};
  QMenu* menu = actions_->menu();
  QStringList wanted;
  for (PluginAction action : items) wanted << qtext(actionTitle(plugin, action) + std::string(kEllipsis));
  QStringList present;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) present << action->text();
  if (present != wanted) {
    menu->clear();
    for (PluginAction action : items) {
      if (action == PluginAction::remove) menu->addSeparator();
      QAction* item = menu->addAction(qtext(actionTitle(plugin, action) + std::string(kEllipsis)));
      item->setObjectName(qtext(hostAction(action)));
      connect(item, &QAction::triggered, this, [this, action] { confirm(action); });
    }
  }
  done_->setEnabled(!updating);
}

void PluginDetailsView::renderPackage() {
  delete package_;
  package_ = nullptr;
  if (!preview_) return;
  package_ = new QWidget;
  auto* column = flushColumn(package_, kSpacing);
  packageColumn_->addWidget(package_);

  auto* included = new QGroupBox(package_);
  included->setObjectName("includedSkills");
  auto* box = new QVBoxLayout(included);
  box->setSpacing(8);
  box->addWidget(plainLabel(qtext(kIncluded), "includedHeading", Style::Text::headline));
  const auto skills = preview_->includedSkills();
  if (skills.empty()) {
    auto* none = plainLabel(qtext(kNoSkills), "noIncludedSkills");
    none->setWordWrap(true);
    Style::setLabelColor(none, Style::Label::secondary);
    box->addWidget(none);
  }
  for (const IncludedPluginSkill& skill : skills) {
    auto* row = new QPushButton;
    row->setObjectName("includedSkill");
    row->setFlat(true);
    row->setAccessibleName(shownText(skill.name));
    row->setToolTip(plainToolTip(qtext(skill.document.title)));
    auto* layout = flushRow(row, 10);
    layout->setContentsMargins(6, 4, 6, 4);
    auto* symbol = new QLabel;
    symbol->setPixmap(Symbols::icon("doc.text").pixmap(16, 16));
    layout->addWidget(symbol);
    auto* texts = flushColumn(nullptr, 2);
    auto* name = plainLabel(shownText(skill.name), "includedName", Style::font(Style::Text::body, QFont::Medium));
    texts->addWidget(name);
    auto* summary = smallLabel(shownText(skill.summary), "includedSummary");
    summary->setMaximumHeight(2 * summary->fontMetrics().lineSpacing());
    texts->addWidget(summary);
    layout->addLayout(texts, 1);
    auto* chevron = new QLabel;
    chevron->setPixmap(Symbols::icon("chevron.right").pixmap(12, 12));
    layout->addWidget(chevron);
    // Clicks go to the row; texts take the window's colours, not the button's.
    for (QLabel* label : {symbol, name, summary, chevron}) {
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      label->setForegroundRole(QPalette::WindowText);
    }
    row->setMinimumHeight(name->sizeHint().height() + 2 * summary->fontMetrics().lineSpacing() + 12);
    const PluginDocument document = skill.document;
    connect(row, &QPushButton::clicked, this, [this, document] { openDocument(document); });
    box->addWidget(row);
  }
  box->addWidget(smallLabel(qtext(kReadableOnly), "readableOnly"));
  if (inspection_ && !inspection_->snapshotComplete) box->addWidget(snapshotIncompleteNote(*inspection_));
  column->addWidget(included);

  QStringList others;
  for (const auto& component : preview_->components)
    if (component != kSkills) others << qtext(component);
  if (!others.isEmpty()) {
    auto* group = new QGroupBox(qtext(kOtherComponents), package_);
    group->setObjectName("otherComponents");
    auto* groupColumn = new QVBoxLayout(group);
    auto* list = plainLabel(others.join(qtext(kComponentSeparator)), "otherComponentList");
    list->setWordWrap(true);
    groupColumn->addWidget(list);
    groupColumn->addWidget(smallLabel(qtext(kOtherNote), "otherComponentsNote"));
    column->addWidget(group);
  }
  // Built after the sheet showed: shown now rather than at the next turn of
  // the event loop.
  package_->show();
}

void PluginDetailsView::loadIfKeyChanged() {
  const std::string key = packageKey(shown());
  if (loadedKey_ == key) return;
  loadedKey_ = key;
  loadTask_.cancel();
  loadTask_ = tasks_.start(load(shown()));
}

tasks::Task<void> PluginDetailsView::load(AgentPlugin plugin) {
  loading_ = true;
  render();
  PluginService service(model_);
  auto call = service.inspect(plugin);
  auto inspected = co_await call;
  if (inspected) {
    const bool stopped = co_await tasks::cancelled();
    if (stopped) co_return;
    preview_ = inspected->preview;
    inspection_ = std::move(*inspected);
    loading_ = false;
    renderPackage();
  } else {
    // A failed read always reports, even after a newer read began.
    message_ = PluginService::message(inspected.error(), plugin.agent, HostPlugins::Context::preview);
    loading_ = false;
  }
  render();
}

void PluginDetailsView::confirm(PluginAction action) {
  if (confirmation_) return;
  const AgentPlugin& plugin = shown();
  auto* sheet = new QDialog(this);
  confirmation_ = sheet;
  sheet->setObjectName("pluginConfirmation");
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(qtext(actionTitle(plugin, action)));
  sheet->setFixedWidth(kConfirmationWidth);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  QFont large = Style::font(Style::Text::title2);
  large.setBold(true);
  auto* title = plainLabel(qtext(actionTitle(plugin, action) + "?"), "confirmationTitle", large);
  title->setWordWrap(true);
  column->addWidget(title);
  auto* scope = plainLabel(qtext(scopeLine(plugin)), "confirmationScope");
  Style::setLabelColor(scope, Style::Label::secondary);
  column->addWidget(scope);
  auto* consequenceText = plainLabel(qtext(consequence(plugin, action)), "confirmationConsequence");
  consequenceText->setWordWrap(true);
  column->addWidget(consequenceText);
  auto* cancel = new QPushButton(qtext(kCancel));
  cancel->setObjectName("cancel");
  auto* go = new QPushButton(qtext(rawValue(action)));
  go->setObjectName("confirm");
  column->addWidget(dialogActions({go}, cancel, go, nullptr, cancel));
  connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  connect(sheet, &QDialog::finished, this, [this] { confirmation_ = nullptr; });
  connect(go, &QPushButton::clicked, this, [this, sheet, action] {
    sheet->accept();
    perform(action);
  });
  sheet->open();
}

void PluginDetailsView::openDocument(const PluginDocument& document) {
  auto* viewer = new QDialog(this);
  viewer->setObjectName("pluginDocument");
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->setWindowModality(Qt::WindowModal);
  viewer->setWindowTitle(qtext(document.title));
  viewer->setFixedSize(kViewerWidth, kViewerHeight);
  auto* column = new QVBoxLayout(viewer);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  auto* title = plainLabel(qtext(document.title), "documentTitle", Style::Text::headline);
  title->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(
      smallLabel(qtext(std::string(kBundledWith) + shown().name + std::string(kReadOnly)), "documentSource"));
  auto* text = new QPlainTextEdit;
  text->setObjectName("documentText");
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFont(Style::monospacedFont());
  text->setPlainText(qtext(document.text));
  column->addWidget(text, 1);
  auto* done = new QPushButton(qtext(kDone));
  done->setObjectName("done");
  column->addWidget(dialogActions({done}, done, nullptr));
  connect(done, &QPushButton::clicked, viewer, &QDialog::reject);
  viewer->open();
}

void PluginDetailsView::perform(PluginAction action) {
  if (model_.updatingPlugin()) return;
  if (model_.checkingUpdates()) return;
  if (!model_.permitNavigation()) return;
  model_.setUpdatingPlugin(true);
  // Begun on the actions button, which the confirmation was asked from.
  outcome_.begin(actions_);
  // The action runs to its end even when the sheet goes.
  tasks::startOwned(&model_, runAction(this, model_, action, shown()));
}

tasks::Task<void> PluginDetailsView::runAction(QPointer<PluginDetailsView> self, LibraryModel& model,
                                               PluginAction action, AgentPlugin plugin) {
  PluginService service(model);
  auto performing = service.perform(action, plugin);
  auto outcome = co_await performing;
  if (outcome) {
    if (self) {
      self->removed_ = action == PluginAction::remove;
      self->message_ =
          std::string(rawValue(action)) + std::string(kCompletedFor) + scopeLine(plugin) + std::string(kRestart);
      self->render();
    }
    auto listing = service.list(plugin.agent);
    auto listed = co_await listing;
    if (self) {
      if (listed) {
        const auto found = std::ranges::find(*listed, plugin.id(), &AgentPlugin::id);
        self->current_ = found == listed->end() ? std::nullopt : std::optional(*found);
      } else if (self->message_) {
        *self->message_ += std::string(kListNotRefreshed) +
                           PluginService::message(listed.error(), plugin.agent, HostPlugins::Context::list);
      }
    }
  } else if (self) {
    self->message_ = PluginService::message(outcome.error(), plugin.agent, HostPlugins::Context::action);
  }

  // The library and the update results catch up whatever happened.
  model.setUpdatingPlugin(false);
  PluginService::catchUp(model);
  if (self) {
    self->render();
    self->loadIfKeyChanged();
    // The message drawn is the action's answer, told once.
    if (self->message_) {
      if (outcome)
        self->outcome_.finish(self->messageLine_, qtext(*self->message_));
      else
        self->outcome_.refuse(self->messageLine_, qtext(*self->message_));
    }
  }
}

void PluginDetailsView::reject() {
  if (model_.updatingPlugin()) return;
  QDialog::reject();
}

void PluginDetailsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  loadIfKeyChanged();
}

void PluginDetailsView::closeEvent(QCloseEvent* event) {
  if (model_.updatingPlugin()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void PluginDetailsView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && model_.updatingPlugin()) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ruroz
