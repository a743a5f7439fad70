#include "discovery_view.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "GitHub/github_import_view.h"
#include "GitHub/github_preview.h"
#include "Plugins/plugins_view.h"
#include "Plugins/remote_bundle_view.h"
#include "Sheets/duplicate_review_view.h"
#include "Sources/marketplace_sources_view.h"
#include "Sources/skill_sources_view.h"
#include "community_discovery_view.h"
#include "discovery_rows.h"
#include "hosted_skills_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr double kLargeTitle = 26;
constexpr int kPadding = 24;
constexpr int kSectionPickerWidth = 330;
constexpr int kConfirmationWidth = 420;
constexpr auto kCancel = "Cancel";

QFont largeTitleFont() {
  QFont font = Style::font(Style::Text::title2, QFont::Bold);
  font.setPointSizeF(kLargeTitle);
  return font;
}

QLabel* secondaryLabel(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  auto* label = plainLabel(text, name, style, parent);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// The Discover section a segment's name stands for.
std::optional<DiscoverSection> sectionNamed(const QString& name) {
  for (const DiscoverSection section : DiscoverSection::allCases())
    if (qtext(section.rawValue()).toLower() == name) return section;
  return std::nullopt;
}

}  // namespace

DiscoveryView::DiscoveryView(LibraryModel& model, bool pluginsOnly, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent),
      model_(model),
      pluginsOnly_(pluginsOnly),
      onBack_(std::move(onBack)),
      catalogue_(new DiscoveryModel(this)) {
  setObjectName(pluginsOnly ? "pluginCatalogue" : "discoverPane");
  list_.pluginsOnly = pluginsOnly;
  auto* column = flushColumn(this, 0);
  if (pluginsOnly) {
    catalogueBody_ = repositoryBody(this);
    column->addWidget(catalogueBody_, 1);
  } else {
    column->addWidget(discoverHeader(this));
    sections_ = new QStackedWidget(this);
    sections_->setObjectName("discoverSections");
    communitySection_ = new QWidget(sections_);
    communitySection_->setObjectName("communitySection");
    flushColumn(communitySection_, 0);
    publishedSection_ = new QWidget(sections_);
    publishedSection_->setObjectName("publishedSection");
    flushColumn(publishedSection_, 0);
    catalogueBody_ = repositoryBody(sections_);
    sections_->addWidget(communitySection_);
    sections_->addWidget(publishedSection_);
    sections_->addWidget(catalogueBody_);
    column->addWidget(sections_, 1);
    namePageAfterSegment(sections_, sectionButtons_);
    connect(&model_, &LibraryModel::discoverSectionChanged, this, &DiscoveryView::showSection);
    showSection();
  }

  // The catalogue's publications.
  connect(catalogue_, &DiscoveryModel::entriesChanged, this, &DiscoveryView::entriesPublished);
  connect(catalogue_, &DiscoveryModel::errorsChanged, this, &DiscoveryView::showErrors);
  connect(catalogue_, &DiscoveryModel::refreshingChanged, this, [this] {
    showEnabling();
    showEmptyOverlay();
  });
  connect(catalogue_, &DiscoveryModel::repositorySourcesChanged, this, [this] {
    if (pluginsOnly_ || !bodyShown_) return;
    const auto before = list_.selected;
    list_ = list_.repositoriesChanged(catalogue_->repositorySources(), catalogue_->entries());
    showSourceOptions();
    listChanged(before);
  });

  // The model's requests.
  atDiscover_ = model_.place().kind() == AppPlace::Kind::discover;
  connect(&model_, &LibraryModel::placeChanged, this, [this] {
    const bool atDiscover = model_.place().kind() == AppPlace::Kind::discover;
    if (atDiscover == atDiscover_) return;
    atDiscover_ = atDiscover;
    if (bodyShown_) runAppearance();
  });
  connect(&model_, &LibraryModel::focusSearchChanged, this, [this] {
    if (bodyShown_ && model_.place().kind() == AppPlace::Kind::discover) search_->setFocus(Qt::OtherFocusReason);
  });
  // A copy of the selected skill coming into the library turns its add
  // button into "In Your Library".
  connect(&model_, &LibraryModel::presentationsChanged, this, [this] {
    if (imported() != importedShown_) stateChanged();
  });
  targetPending_ = model_.discoveryTarget().has_value();
  connect(&model_, &LibraryModel::discoveryTargetChanged, this, [this] {
    targetPending_ = model_.discoveryTarget().has_value();
    openTarget();
  });

  showSourceOptions();
  showRows();
  showErrors();
  stateChanged();
}

DiscoveryView::~DiscoveryView() {
  // The children go after this body; what they signal on the way must not
  // reach a pane whose members are gone.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  disconnect(&model_, nullptr, this, nullptr);
  cleanup();
  // The window may change its place again.
  if (installingShown_) model_.setDiscoveryInstalling(false);
}

// --- Layout -----------------------------------------------------------------------------------

QWidget* DiscoveryView::discoverHeader(QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName("discoverHeader");
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(kPadding, 20, kPadding, 0);
  column->setSpacing(12);

  auto* top = flushRow(nullptr, 8);
  auto* title = plainLabel(qtext(kDiscover), "discoverTitle", largeTitleFont(), header);
  title->setAccessibleName(qtext(kDiscover));
  top->addWidget(title, 0, Qt::AlignBottom);
  top->addStretch(1);
  const std::pair<std::string_view, const char*> pages[] = {{"community", "communitySetupsLink"},
                                                            {"edit", "editSetupLink"}};
  for (const auto& [path, name] : pages) {
    auto* link = linkButton(qtext(path == "community" ? kCommunitySetupsLink : kEditSetupLink), name, header);
    link->setFont(Style::font(Style::Text::callout));
    const std::string address = MacBuildEnvironment::current().website(path);
    link->setToolTip(qtext(address));
    connect(link, &QPushButton::clicked, this, [this, address] { model_.options().desktop->openURL(address); });
    top->addWidget(link, 0, Qt::AlignBottom);
  }
  column->addLayout(top);

  auto* intro = secondaryLabel(qtext(kIntro), "discoverIntro", Style::Text::body, header);
  intro->setWordWrap(true);
  column->addWidget(intro);

  std::vector<std::pair<QString, const char*>> items{
      {qtext(kCommunity), "community"}, {qtext(kPublished), "published"}, {qtext(kRepositories), "repositories"}};
  std::vector<QAbstractButton*> buttons;
  sectionPicker_ = segmentedPicker(qtext(kDiscover), items, kSectionPickerWidth, buttons, header);
  sectionPicker_->setObjectName("discoverSection");
  for (QAbstractButton* button : buttons) {
    connect(button, &QAbstractButton::clicked, this, [this, button] {
      if (const auto section = sectionNamed(button->objectName())) model_.setDiscoverSection(*section);
      // The model may refuse; the picker shows what it holds.
      showSection();
    });
  }
  column->addWidget(sectionPicker_, 0, Qt::AlignLeft);
  // The repositories section opens on its heading, a label no Tab stops on:
  // it is heard with the segment that shows it, as the arrows choose it.
  for (QAbstractButton* button : buttons)
    if (sectionNamed(button->objectName()) == DiscoverSection::repositories)
      button->setAccessibleDescription(qtext(kSkillsTitle));
  sectionButtons_ = std::move(buttons);
  return header;
}

QWidget* DiscoveryView::repositoryBody(QWidget* parent) {
  auto* body = new QWidget(parent);
  body->setObjectName("catalogue");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(16);
  column->addWidget(headerRow(body));
  column->addWidget(filterRow(body));
  column->addWidget(errorsGroup(body));
  column->addWidget(splitArea(body), 1);
  paneError_ = errorLine("paneError", body);
  paneError_->setMaximumHeight(3 * paneError_->fontMetrics().lineSpacing());
  column->addWidget(paneError_);
  paneMessage_ = secondaryLabel(QString(), "paneMessage", Style::Text::caption, body);
  paneMessage_->setWordWrap(true);
  paneMessage_->hide();
  column->addWidget(paneMessage_);
  return body;
}

QWidget* DiscoveryView::headerRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("catalogueHeader");
  auto* layout = flushRow(row, 8);
  auto* texts = flushColumn(nullptr, 5);
  auto* title = pluginsOnly_ ? plainLabel(qtext(kPluginsTitle), "catalogueTitle", largeTitleFont(), row)
                             : plainLabel(qtext(kSkillsTitle), "catalogueTitle",
                                          Style::font(Style::Text::title2, QFont::DemiBold), row);
  texts->addWidget(title);
  auto* subtitle = secondaryLabel(qtext(pluginsOnly_ ? kPluginsSubtitle : kSkillsSubtitle), "catalogueSubtitle",
                                  Style::Text::body, row);
  subtitle->setWordWrap(true);
  texts->addWidget(subtitle);
  layout->addLayout(texts, 1);

  sourcesButton_ = new QPushButton(qtext(pluginsOnly_ ? kMarketplaces : kSources), row);
  sourcesButton_->setObjectName("sourcesButton");
  sourcesButton_->setAutoDefault(false);
  Symbols::setSymbol(sourcesButton_, "tray.2");
  connect(sourcesButton_, &QPushButton::clicked, this, &DiscoveryView::showSources);
  layout->addWidget(sourcesButton_, 0, Qt::AlignVCenter);

  if (!pluginsOnly_) {
    importButton_ = new QPushButton(qtext(kImportSkill), row);
    importButton_->setObjectName("importSkill");
    importButton_->setAutoDefault(false);
    importButton_->setToolTip(qtext(kImportHelp));
    Symbols::setSymbol(importButton_, "plus");
    connect(importButton_, &QPushButton::clicked, this, &DiscoveryView::showImport);
    layout->addWidget(importButton_, 0, Qt::AlignVCenter);
  } else {
    backButton_ = new QPushButton(qtext(onBack_ ? kBackToInstalled : kDone), row);
    backButton_->setObjectName("closePane");
    backButton_->setAutoDefault(false);
    connect(backButton_, &QPushButton::clicked, this, &DiscoveryView::back);
    // On the row, which stays enabled: while the button is locked, Escape
    // still ends here and cannot dismiss the sheet the pane is shown in.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), row);
    connect(escape, &QShortcut::activated, backButton_, [this] {
      if (backButton_->isVisible() && backButton_->isEnabled()) backButton_->click();
    });
    layout->addWidget(backButton_, 0, Qt::AlignVCenter);
  }
  return row;
}

QWidget* DiscoveryView::filterRow(QWidget* parent) {
  filterRow_ = new QWidget(parent);
  filterRow_->setObjectName("filterRow");
  auto* layout = flushRow(filterRow_, 8);
  auto* label = plainLabel(qtext(kSource), "sourceLabel", filterRow_);
  layout->addWidget(label, 0, Qt::AlignVCenter);
  sourcePicker_ = new QComboBox(filterRow_);
  sourcePicker_->setObjectName("sourcePicker");
  sourcePicker_->setAccessibleName(qtext(kSource));
  sourcePicker_->setFixedWidth(kSourcePickerWidth);
  label->setBuddy(sourcePicker_);
  connect(sourcePicker_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) setSource(sourcePicker_->itemData(index).toString().toStdString());
  });
  layout->addWidget(sourcePicker_, 0, Qt::AlignVCenter);

  search_ = new QLineEdit(filterRow_);
  search_->setObjectName("catalogueSearch");
  search_->setPlaceholderText(qtext(kSearchPlaceholder));
  search_->setAccessibleName(qtext(kSearchPlaceholder));
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.toStdString() != list_.query) setQuery(text.toStdString());
  });
  layout->addWidget(search_, 1, Qt::AlignVCenter);

  auto* progress = new BusyIndicator(filterRow_);
  progress->setObjectName("catalogueRefreshing");
  progress->setFixedSize(48, 8);
  progress->setAccessibleName(qtext(kRefreshHelp));
  progress->hide();
  refreshing_ = progress;
  layout->addWidget(progress, 0, Qt::AlignVCenter);

  refresh_ = new QToolButton(filterRow_);
  refresh_->setObjectName("refreshCatalogue");
  refresh_->setToolTip(qtext(kRefreshHelp));
  refresh_->setAccessibleName(qtext(kRefreshHelp));
  Symbols::setSymbol(refresh_, "arrow.clockwise");
  connect(refresh_, &QToolButton::clicked, this,
          [this] { tasks_.start(catalogue_->reload(model_, pluginsOnly_, true)); });
  layout->addWidget(refresh_, 0, Qt::AlignVCenter);
  return filterRow_;
}

QWidget* DiscoveryView::errorsGroup(QWidget* parent) {
  errorsGroup_ = new QWidget(parent);
  errorsGroup_->setObjectName("catalogueErrorsGroup");
  auto* column = flushColumn(errorsGroup_, 4);
  auto* scroll = new QScrollArea(errorsGroup_);
  scroll->setObjectName("catalogueErrorScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setMaximumHeight(kErrorsHeight);
  errorsText_ = secondaryLabel(QString(), "catalogueErrorText", Style::Text::caption, scroll);
  errorsText_->setWordWrap(true);
  errorsText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  errorsText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scroll->setWidget(errorsText_);
  errorsToggle_ = disclosureToggle(QString(), "catalogueErrors", scroll, errorsGroup_);
  Style::setLabelColor(errorsToggle_, Style::Label::secondary);
  column->addWidget(errorsToggle_, 0, Qt::AlignLeft);
  column->addWidget(scroll);
  errorsGroup_->hide();
  return errorsGroup_;
}

QWidget* DiscoveryView::splitArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setObjectName("splitArea");
  auto* row = flushRow(area, 0);

  listArea_ = new QWidget(area);
  listArea_->setObjectName("listArea");
  listArea_->setFixedWidth(kListWidth);
  auto* grid = new QGridLayout(listArea_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  auto* listColumn = flushColumn(nullptr, 4);
  rows_ = new DiscoveryRows(pluginsOnly_, this);
  listView_ = new RowListView(listArea_);
  listView_->setObjectName("catalogueList");
  listView_->setAccessibleName(qtext(pluginsOnly_ ? kPluginsTitle : kSkillsTitle));
  listView_->setModel(rows_);
  listView_->setItemDelegate(new DiscoveryRowDelegate(*rows_, listView_));
  listView_->setSelectionMode(QAbstractItemView::SingleSelection);
  listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  listView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listView_->setUniformItemSizes(false);
  connect(listView_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (syncingSelection_ || !current.isValid()) return;
    setSelected(current.data(DiscoveryRows::kIdRole).toString().toStdString());
  });
  listColumn->addWidget(listView_, 1);
  showMore_ = new QPushButton(listArea_);
  showMore_->setObjectName("showMore");
  showMore_->setFlat(true);
  showMore_->setAutoDefault(false);
  connect(showMore_, &QPushButton::clicked, this, &DiscoveryView::showMore);
  showMore_->hide();
  listColumn->addWidget(showMore_, 0, Qt::AlignHCenter);
  grid->addLayout(listColumn, 0, 0);
  row->addWidget(listArea_);

  auto* line = new QFrame(area);
  line->setObjectName("divider");
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  row->addWidget(line);

  auto* holder = new QWidget(area);
  holder->setObjectName("detailColumn");
  detailColumn_ = flushColumn(holder, 0);
  const bool plugins = pluginsOnly_;
  detailEmpty_ =
      new CenteredEmptyState(qtext(plugins ? kChoosePlugin : kFindSkill), plugins ? "shippingbox" : "sparkles",
                             qtext(plugins ? kChoosePluginDescription : kFindSkillDescription), holder);
  detailEmpty_->setObjectName("detailEmpty");
  detailColumn_->addWidget(detailEmpty_);
  detailScroll_ = new QScrollArea(holder);
  detailScroll_->setObjectName("detailScroll");
  detailScroll_->setWidgetResizable(true);
  detailScroll_->setFrameShape(QFrame::NoFrame);
  detailScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A vertical scroll view: the detail takes the column's width.
  detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  detailScroll_->hide();
  detailColumn_->addWidget(detailScroll_);
  row->addWidget(holder, 1);
  return area;
}

// --- Sections and lifecycle -------------------------------------------------------------------

void DiscoveryView::showSection() {
  if (!sections_) return;
  const DiscoverSection section = model_.discoverSection();
  for (QAbstractButton* button : sectionPicker_->findChildren<QAbstractButton*>())
    button->setChecked(sectionNamed(button->objectName()) == section);
  QWidget* page = section == DiscoverSection::community   ? communitySection_
                  : section == DiscoverSection::published ? publishedSection_
                                                          : catalogueBody_;
  if (sections_->currentWidget() == page && (page == catalogueBody_ || sectionView_)) return;
  // The section left takes its view along; the one chosen gets a new one.
  if (sectionView_) sectionView_->deleteLater();
  sectionView_ = nullptr;
  if (page == communitySection_) {
    sectionView_ = new CommunityDiscoveryView(model_, nullptr, communitySection_);
  } else if (page == publishedSection_) {
    sectionView_ = new HostedSkillsView(model_, true, publishedSection_);
  }
  if (sectionView_) page->layout()->addWidget(sectionView_);
  sections_->setCurrentWidget(page);
  bodyVisibilityChanged();
}

void DiscoveryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // A pane shown as a sheet cannot be dismissed while something installs.
  QWidget* enclosing = window();
  if (enclosing != this && enclosing != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = enclosing;
    enclosing->installEventFilter(this);
  }
  bodyVisibilityChanged();
}

void DiscoveryView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  bodyVisibilityChanged();
}

bool DiscoveryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::Close && state_.installing &&
      qobject_cast<QDialog*>(watchedWindow_)) {
    event->ignore();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void DiscoveryView::bodyVisibilityChanged() {
  const bool shown = isVisible() && (pluginsOnly_ || model_.discoverSection() == DiscoverSection::repositories);
  if (shown == bodyShown_) return;
  bodyShown_ = shown;
  if (shown) {
    bodyAppeared();
  } else {
    appearance_.cancel();
    cleanup();
    // Shown again once the hiding is over: a pane hidden as its window
    // closes must not build widgets in the middle of it.
    QMetaObject::invokeMethod(this, &DiscoveryView::stateChanged, Qt::QueuedConnection);
  }
}

void DiscoveryView::bodyAppeared() {
  // The rows as the catalogue holds them now.
  list_ = list_.updateResults(catalogue_->entries());
  showRows();
  runAppearance();
}

void DiscoveryView::runAppearance() {
  appearance_.cancel();
  if (pluginsOnly_) {
    const auto before = list_.selected;
    list_ = list_.appeared(catalogue_->entries());
    showSourceOptions();
    listChanged(before);
    if (catalogue_->entries().empty()) appearance_ = tasks_.start(catalogue_->reload(model_, pluginsOnly_, false));
  } else if (model_.place().kind() == AppPlace::Kind::discover) {
    appearance_ = tasks_.start(catalogue_->reload(model_, pluginsOnly_, false));
  }
}

void DiscoveryView::entriesPublished() {
  if (pluginsOnly_) showSourceOptions();
  if (bodyShown_) {
    list_ = list_.updateResults(catalogue_->entries());
    showRows();
  }
  if (targetPending_) openTarget();
  // The selected entry went, or came back, or changed: its detail follows.
  if (item() != shownItem_) stateChanged();
}

void DiscoveryView::reload() { tasks_.start(catalogue_->reload(model_, pluginsOnly_, false)); }

void DiscoveryView::openTarget() {
  const auto& target = model_.discoveryTarget();
  if (!target || catalogue_->entries().empty()) return;
  const std::string selector = target->plugin + "@" + target->provider;
  for (const DiscoveryEntry& entry : catalogue_->entries()) {
    if (!entry.plugin || entry.plugin->selector != selector || rawValue(entry.plugin->agent) != target->agent) continue;
    targetPending_ = false;
    setSelected(entry.id());
    return;
  }
}

// --- List, filters and selection --------------------------------------------------------------

void DiscoveryView::setQuery(std::string query) {
  const auto before = list_.selected;
  const std::string oldSource = list_.source;
  list_ = list_.withQuery(std::move(query), catalogue_->entries());
  if (search_->text().toStdString() != list_.query) {
    const QSignalBlocker blocker(search_);
    search_->setText(qtext(list_.query));
  }
  if (list_.source != oldSource) showSourceOptions();
  listChanged(before);
}

void DiscoveryView::setSource(std::string source) {
  const auto before = list_.selected;
  list_ = list_.withSource(std::move(source), catalogue_->entries());
  showSourceOptions();
  listChanged(before);
}

void DiscoveryView::setSelected(std::optional<std::string> id) {
  if (id == list_.selected) return;
  list_.selected = std::move(id);
  selectionChanged();
  stateChanged();
}

void DiscoveryView::showMore() {
  list_ = list_.showMore();
  showRows();
}

void DiscoveryView::listChanged(const std::optional<std::string>& before) {
  showRows();
  if (list_.selected != before) {
    selectionChanged();
    stateChanged();
  }
}

void DiscoveryView::selectionChanged() {
  cleanup();
  state_.error.reset();
  state_.message.reset();
  state_.agents = SkillAgentSelection{true, true};
  const auto current = item();
  if (current && current->skill) {
    fetch();
  } else if (current && current->plugin) {
    inspect(*current->plugin);
  }
}

void DiscoveryView::cleanup() {
  task_.cancel();
  state_.loading = false;
  // Dropping the copy removes the preview's temporary folder.
  state_.previewCopy.reset();
  state_.remoteInspection.reset();
  state_.pluginInspection.reset();
  state_.preview.reset();
  state_.hostReview.reset();
  state_.installName.clear();
  state_.nameTaken = false;
  state_.pluginPreview.reset();
  state_.overlaps.clear();
  state_.document.reset();
}

std::optional<DiscoveryEntry> DiscoveryView::item() const {
  return selectedItem(catalogue_->entries(), list_.selected);
}

std::vector<DiscoveryEntry> DiscoveryView::variants() const {
  return ruroz::variants(catalogue_->entries(), list_.selected);
}

bool DiscoveryView::imported() const { return ruroz::imported(item(), model_.presentations()); }

// --- Showing the state ------------------------------------------------------------------------

void DiscoveryView::showSourceOptions() {
  std::vector<std::pair<QString, std::string>> options;
  if (pluginsOnly_) {
    options = {{qtext(kAllSources), std::string(DiscoveryList::kAll)},
               {qtext(kClaudeMarketplaces), std::string(rawValue(AgentTool::claude))},
               {qtext(kCodexMarketplaces), std::string(rawValue(AgentTool::codex))}};
    for (const std::string& source : pluginSources(catalogue_->entries()))
      options.emplace_back(qtext(source).replace(':', QStringLiteral(" \u00b7 ")), source);
  } else {
    options = {{qtext(kRecommended), std::string(DiscoveryList::kRecommended)},
               {qtext(kAllSkills), std::string(DiscoveryList::kAll)}};
    for (const SkillRepository& repository : catalogue_->repositorySources())
      if (repository.enabled) options.emplace_back(qtext(repository.name()), repository.repository);
    options.emplace_back(qtext(kSavedSkills), std::string(DiscoveryList::kSaved));
  }
  const QSignalBlocker blocker(sourcePicker_);
  sourcePicker_->clear();
  int current = -1;
  for (const auto& [label, value] : options) {
    if (value == list_.source) current = sourcePicker_->count();
    sourcePicker_->addItem(label, qtext(value));
  }
  sourcePicker_->setCurrentIndex(current);
}

void DiscoveryView::showRows() {
  {
    // Rebuilding the rows moves the list's current row; that is no choice.
    const QScopedValueRollback<bool> syncing(syncingSelection_, true);
    rows_->setEntries(list_.shownResults());
  }
  if (const auto title = list_.showMoreTitle()) {
    showMore_->setText(qtext(*title));
    showMore_->show();
  } else {
    showMore_->hide();
  }
  showEmptyOverlay();
  syncListSelection();
}

void DiscoveryView::syncListSelection() {
  const QScopedValueRollback<bool> syncing(syncingSelection_, true);
  const auto id = list_.rowSelection(catalogue_->entries());
  const auto row = id ? rows_->row(*id) : std::nullopt;
  if (row) {
    const QModelIndex index = rows_->index(*row);
    if (listView_->currentIndex() != index)
      listView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  } else {
    listView_->selectionModel()->clear();
  }
}

void DiscoveryView::showEmptyOverlay() {
  const bool none = list_.filterEntries(catalogue_->entries()).empty();
  const QString title = qtext(catalogue_->refreshing() ? kLoadingSources : kNoMatches);
  if (!none || title != emptyTitle_) {
    delete empty_;
    empty_ = nullptr;
    emptyTitle_.clear();
  }
  if (none && !empty_) {
    empty_ = new CenteredEmptyState(title, "magnifyingglass", qtext(kNoMatchesDescription), listArea_);
    empty_->setObjectName("catalogueEmpty");
    static_cast<QGridLayout*>(listArea_->layout())->addWidget(empty_, 0, 0);
    emptyTitle_ = title;
    empty_->show();
  }
}

void DiscoveryView::showErrors() {
  const auto& errors = catalogue_->errors();
  errorsGroup_->setVisible(!errors.empty());
  errorsToggle_->setText(qtext(kErrorsBefore) + QString::number(errors.size()) + qtext(kErrorsAfter));
  QStringList texts;
  for (const std::string& error : errors) texts << qtext(error);
  errorsText_->setText(texts.join(QStringLiteral("\n\n")));
}

void DiscoveryView::showEnabling() {
  const bool installing = state_.installing;
  if (sectionPicker_) sectionPicker_->setEnabled(!installing);
  sourcesButton_->setEnabled(!installing);
  if (importButton_) importButton_->setEnabled(!installing);
  if (backButton_) backButton_->setEnabled(!installing);
  filterRow_->setEnabled(!installing);
  listView_->setEnabled(!installing);
  showMore_->setEnabled(!installing);
  refreshing_->setVisible(catalogue_->refreshing());
  refresh_->setEnabled(!catalogue_->refreshing() && !installing);
}

void DiscoveryView::stateChanged() {
  // The window's place stays while something installs.
  if (state_.installing != installingShown_) {
    installingShown_ = state_.installing;
    model_.setDiscoveryInstalling(installingShown_);
  }
  showEnabling();

  syncListSelection();

  // The detail is built again from the state; the old one goes once the
  // event that changed the state (a click in it, say) is over. A control
  // of it that has the focus would hand it to the next in the window (the
  // sidebar) as it goes: the focus waits on the detail's column, and comes
  // to the control at its place in the new detail.
  QString refocus;
  if (QWidget* old = detailScroll_->widget(); old && window()->focusWidget() &&
                                              old->isAncestorOf(window()->focusWidget())) {
    refocus = window()->focusWidget()->objectName();
    detailScroll_->setFocus(Qt::OtherFocusReason);
  }
  while (QLayoutItem* old = detailColumn_->takeAt(0)) delete old;
  if (QWidget* previous = detailScroll_->takeWidget()) {
    previous->hide();
    previous->deleteLater();
  }
  const auto current = item();
  shownItem_ = current;
  importedShown_ = imported();
  detailEmpty_->setVisible(!current);
  detailScroll_->setVisible(current.has_value());
  detailColumn_->addWidget(current ? static_cast<QWidget*>(detailScroll_) : detailEmpty_);
  if (current) {
    auto* content = new QWidget;
    content->setObjectName("detailContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(detail(*current, content));
    column->addStretch(1);
    detailScroll_->setWidget(content);
    // The focus stops on the column to scroll it: it is named after what it shows.
    detailScroll_->setAccessibleName(
        shownText(displayName(current->plugin ? current->plugin->name : current->skill->name)));
    if (!refocus.isEmpty()) focusAfresh(content, refocus);
  }

  // After the focus has come back, so that the line is told after the
  // control; each failure follows a start that emptied it.
  const QString error = state_.error ? qtext(*state_.error) : QString();
  const QString message = state_.message ? qtext(*state_.message) : QString();
  paneError_->setText(error);
  paneError_->setToolTip(plainToolTip(error));
  paneMessage_->setText(message);
  const bool answered = outcome_.running() && !state_.loading && !state_.installing;
  if (answered) {
    // A work button of the detail answered: its refusal or its message,
    // told once where it shows; nothing to tell for a preview that came.
    if (state_.error) {
      outcome_.refuse(paneError_, error);
      previewFailureTold_ = previewFailed_ ? error : QString();
    } else {
      outcome_.finish(paneMessage_, message);
    }
  } else if (previewFailed_ && error == previewFailureTold_) {
    // Shown as a line already told, which its showing does not tell again.
    paneError_->setAccessibleName(error);
  } else if (!error.isEmpty() && error != errorShown_) {
    // Each failure follows a start that emptied the line: the answer to a
    // request made anew.
    notifyAsItChanges(paneError_, error, true);
    previewFailureTold_ = previewFailed_ ? error : QString();
  }
  // A message no button of the pane asked for (none yet) is told as it
  // changes.
  if (!answered && !outcome_.running() && message != messageShown_) notifyAsItChanges(paneMessage_, message);
  errorShown_ = error;
  messageShown_ = message;
  paneError_->setVisible(state_.error.has_value());
  paneMessage_->setVisible(state_.message.has_value());
  showConfirmation();
}

void DiscoveryView::setInstalling(bool installing) {
  state_.installing = installing;
  stateChanged();
}

void DiscoveryView::setError(std::optional<std::string> error) {
  state_.error = std::move(error);
  stateChanged();
}

void DiscoveryView::setMessage(std::optional<std::string> message) {
  state_.message = std::move(message);
  stateChanged();
}

// --- Sheets and dialog ------------------------------------------------------------------------

void DiscoveryView::present(QDialog* sheet, std::function<void()> closed) {
  sheet->setWindowModality(Qt::WindowModal);
  presented_ = sheet;
  connect(sheet, &QDialog::finished, this, [this, sheet, closed = std::move(closed)] {
    if (presented_ == sheet) presented_ = nullptr;
    if (closed) closed();
  });
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  // Closed, it gives the focus back to the control it was opened from, its
  // window the active one again, as every sheet of the window does.
  focusReturnsToOpener(sheet);
  sheet->open();
}

void DiscoveryView::showSources() {
  QDialog* sheet =
      pluginsOnly_ ? MarketplaceSourcesView::sheet(model_, window()) : SkillSourcesView::sheet(model_, window());
  present(sheet, [this] { reload(); });
}

void DiscoveryView::showImport() {
  present(new GitHubImportView(model_, std::nullopt, openSettings_, window()), [this] { reload(); });
}

void DiscoveryView::showInstalled() {
  auto* sheet = new QDialog(window());
  sheet->setObjectName("installedPluginsSheet");
  sheet->setWindowTitle(qtext(PluginsView::kTitle));
  auto* layout = flushColumn(sheet, 0);
  layout->addWidget(new PluginsView(model_, false, sheet));
  present(sheet, [this] { reload(); });
}

void DiscoveryView::showDuplicate(const SkillOverlap& overlap) {
  const auto current = item();
  if (!current || !current->plugin) return;
  QPointer<DiscoveryView> pane(this);
  auto* sheet = new DuplicateReviewView(
      model_, overlap, *current->plugin,
      [pane] {
        if (pane) pane->showInstalled();
      },
      window());
  present(sheet, [this] {
    // The plugin is inspected anew: the review may have changed the library.
    selectionChanged();
    stateChanged();
  });
}

void DiscoveryView::showRemote() {
  const auto current = item();
  if (!current || !current->plugin) return;
  QPointer<DiscoveryView> pane(this);
  auto accept = [pane](PluginInspection inspection, std::string origin) {
    if (pane) pane->acceptRemote(std::move(inspection), std::move(origin));
  };
  present(new RemoteBundleView(*current->plugin, PluginService(model_), std::move(accept), window()), {});
}

void DiscoveryView::acceptRemote(PluginInspection inspection, std::string origin) {
  state_.remoteInspection = RemoteInspection{inspection, std::move(origin)};
  state_.pluginPreview = inspection.preview;
  state_.overlaps = inspection.overlaps;
  state_.document.reset();
  if (!inspection.preview.documents.empty()) state_.document = inspection.preview.documents.front().file.string();
  stateChanged();
}

std::string DiscoveryView::confirmationMessage(const AgentPlugin& plugin, bool overlaps) {
  std::string text;
  if (overlaps) text = std::string(kOverlapWarning) + "\n\n";
  text += std::string(kInstallSentenceBefore) + plugin.selector + std::string(kInstallSentenceFor) +
          std::string(rawValue(plugin.agent)) + std::string(kInstallSentenceAfter);
  return text;
}

void DiscoveryView::confirmInstall() {
  auto* dialog = new QDialog(window());
  dialog->setObjectName("installConfirmation");
  dialog->setWindowTitle(qtext(kInstallPluginTitle));
  dialog->setFixedWidth(kConfirmationWidth);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(12);
  column->addWidget(plainLabel(qtext(kInstallPluginTitle), "confirmationTitle",
                               Style::font(Style::Text::title3, QFont::Bold), dialog));
  auto* message = plainLabel(QString(), "confirmationMessage", dialog);
  message->setWordWrap(true);
  column->addWidget(message);
  auto* installButton = new QPushButton(dialog);
  installButton->setObjectName("confirmInstall");
  auto* cancel = new QPushButton(qtext(kCancel), dialog);
  cancel->setObjectName("cancel");
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(dialog, &QDialog::rejected, this, [this] { outcome_.settle(); });
  connect(installButton, &QPushButton::clicked, this, [this, dialog] {
    const auto current = item();
    dialog->accept();
    if (current && current->plugin) install(*current->plugin);
  });
  column->addWidget(dialogActions({cancel, installButton}, cancel, installButton, dialog));
  confirmation_ = dialog;
  showConfirmation();
  present(dialog, {});
}

void DiscoveryView::showConfirmation() {
  if (!confirmation_) return;
  auto* message = confirmation_->findChild<QLabel*>("confirmationMessage");
  auto* install = confirmation_->findChild<QPushButton*>("confirmInstall");
  const auto current = item();
  // Without a selected plugin only "Cancel" is left.
  const bool plugin = current && current->plugin;
  message->setVisible(plugin);
  install->setVisible(plugin);
  if (!plugin) {
    message->clear();
    return;
  }
  message->setText(qtext(confirmationMessage(*current->plugin, !state_.overlaps.empty())));
  install->setText(qtext(kInstallIn) + qtext(rawValue(current->plugin->agent)));
}

void DiscoveryView::back() {
  if (state_.installing) return;
  if (onBack_) {
    onBack_();
  } else if (auto* dialog = qobject_cast<QDialog*>(window())) {
    dialog->reject();
  } else {
    window()->close();
  }
}

}  // namespace ruroz
