// The plugin body of the Discover detail, the inspection that fills it when a
// plugin is selected, and the install of a plugin into its agent.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "Detail/markdown_view.h"
#include "Plugins/plugin_details_view.h"
#include "Plugins/plugin_wording.h"
#include "brand.h"
#include "discovery_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr int kSpacing = 14;
constexpr int kIncludedHeight = 125;
constexpr int kOverlapsHeight = 120;
constexpr int kDocumentHeight = 360;
constexpr int kEmptyHeight = 240;
constexpr int kSummaryLines = 4;
constexpr int kJSONPointSize = 12;
constexpr int kRowSymbol = 14;
constexpr int kValueTitleWidth = 110;

constexpr std::string_view kScopeSuffix = " scope";
constexpr std::string_view kVersionPrefix = "Version ";
constexpr std::string_view kOwnership =
    "This plugin owns its bundled skills and components. Updating it leaves personal copies unchanged.";
constexpr std::string_view kSnapshotPrefix = "GitHub snapshot \u00b7 ";
constexpr std::string_view kUnknownCommit = "unknown commit";
constexpr std::string_view kCompleteSymbol = "checkmark.seal";
constexpr std::string_view kIncompleteSymbol = "exclamationmark.triangle";
constexpr std::string_view kUserSupplied = "User-supplied preview source. The marketplace may install different files.";
constexpr std::string_view kPreviewRemote = "Preview GitHub Bundle\u2026";
constexpr std::string_view kPackageContains = "Package contains: ";
constexpr std::string_view kJoin = " \u00b7 ";
constexpr std::string_view kViewSource = "View source \u2197";
constexpr std::string_view kPackageDetails = "Package details";
constexpr std::string_view kMarketplace = "Marketplace";
constexpr std::string_view kAgentCatalogue = "Agent catalogue";
constexpr std::string_view kStatus = "Status";
constexpr std::string_view kInstalledEnabled = "Installed \u00b7 enabled";
constexpr std::string_view kInstalledDisabled = "Installed \u00b7 disabled";
constexpr std::string_view kAvailable = "Available";
constexpr std::string_view kScope = "Scope";
constexpr std::string_view kVersion = "Version";
constexpr std::string_view kIncludedBefore = "Included Skills \u00b7 ";
constexpr std::string_view kIncludedAfter = " verified locally";
constexpr std::string_view kIncludedNote =
    "Based on readable local skill files; additional package contents may exist.";
constexpr std::string_view kIncludedUnavailable =
    "Included skills aren\u2019t available to inspect locally. Overlap has not been checked.";
constexpr std::string_view kDocumentSymbol = "doc.text";
constexpr std::string_view kShownDocumentSymbol = "doc.text.fill";
constexpr std::string_view kOverlapSymbol = "square.on.square";
constexpr std::string_view kOverlapHelp = "A same-name skill is in your shared library";
constexpr std::string_view kOverlapsAfter = " included skills also have names in your shared library";
constexpr std::string_view kIdentical = "Matching instructions \u00b7 supporting files may differ";
constexpr std::string_view kDifferent = "Same name \u00b7 instructions differ";
constexpr std::string_view kCompare = "Compare\u2026";
constexpr std::string_view kOverlapsNote =
    "Nothing is removed automatically. Review both copies before changing your library.";
constexpr std::string_view kInstructions = "Instructions";
constexpr std::string_view kPersonalCopy = "Make a Personal Copy\u2026";
constexpr std::string_view kRawExtension = ".json";
constexpr std::string_view kReadingFiles = "Reading local files\u2026";
constexpr std::string_view kExplore = "Explore this plugin";
constexpr std::string_view kEmptySymbol = "shippingbox";
constexpr std::string_view kInstallWithBefore = "Install with ";
constexpr std::string_view kInstallWithAfter =
    " to make its tools available. Instructions appear here when local files are available.";
constexpr std::string_view kManaged =
    "This package is managed or restricted. Manage it in its owning agent or workspace.";
constexpr std::string_view kTargetsBefore = "Plugin installation targets ";
constexpr std::string_view kTargetsAfter = " only. Restart the agent after installation.";
constexpr std::string_view kPluginInstalledIn = "Installed in ";
constexpr std::string_view kRestartAgent = ". Restart that agent; it may ask you to connect an account.";

QLabel* pluginSecondaryLabel(std::string_view text, const char* objectName, bool wraps = true) {
  auto* label = plainLabel(qtext(text), objectName);
  label->setWordWrap(wraps);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

void makeSelectable(QLabel* label) {
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// A vertical list that scrolls once its rows are taller than `maximum`.
QScrollArea* scrollingList(QWidget* rows, const char* objectName, int maximum) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(objectName);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidget(rows);
  scroll->setFixedHeight(std::min(maximum, rows->sizeHint().height()));
  return scroll;
}

std::string statusText(const AgentPlugin& plugin) {
  if (!plugin.installed) return std::string(kAvailable);
  return std::string(plugin.enabled ? kInstalledEnabled : kInstalledDisabled);
}

// Whether the shared library has a skill of the included skill's name.
bool overlapping(const std::vector<SkillOverlap>& overlaps, const IncludedPluginSkill& skill) {
  return std::ranges::any_of(overlaps, [&](const SkillOverlap& o) { return o.included.id() == skill.id(); });
}

std::optional<std::string> firstDocument(const PluginPreview& preview) {
  if (preview.documents.empty()) return std::nullopt;
  return preview.documents.front().id();
}

}  // namespace

void DiscoveryView::inspect(const AgentPlugin& plugin) {
  state_.loading = true;
  task_ = tasks_.start(runInspection(plugin, list_.selected));
}

tasks::Task<void> DiscoveryView::runInspection(AgentPlugin plugin, std::optional<std::string> captured) {
  PluginService service(model_);
  auto call = service.inspect(plugin);
  auto inspected = co_await call;
  const bool stopped = co_await tasks::cancelled();
  const bool current = list_.selected == captured;
  if (inspected) {
    // A newer selection or a reset owns the state now.
    if (stopped || !current) co_return;
    state_.pluginPreview = inspected->preview;
    state_.overlaps = inspected->overlaps;
    state_.document = firstDocument(inspected->preview);
    state_.pluginInspection = std::move(*inspected);
  } else if (!stopped) {
    setError(PluginService::message(inspected.error(), plugin.agent, HostPlugins::Context::preview));
  }
  if (current) state_.loading = false;
  stateChanged();
}

QWidget* DiscoveryView::pluginDetail(const AgentPlugin& plugin, QWidget* parent) {
  auto* body = new QWidget(parent);
  body->setObjectName("pluginBody");
  auto* column = flushColumn(body, kSpacing);
  const std::string agent(rawValue(plugin.agent));
  const std::string scope = capitalisedWords(plugin.scope);
  const DiscoverySelection& s = state_;

  // 1. Agent, scope and version.
  auto* facts = new QWidget;
  facts->setObjectName("pluginFacts");
  auto* factsRow = flushRow(facts, 10);
  factsRow->addWidget(new AgentBadge(plugin.agent, true), 0, Qt::AlignVCenter);
  factsRow->addWidget(pluginSecondaryLabel(scope + std::string(kScopeSuffix), "pluginScope", false), 0, Qt::AlignVCenter);
  if (!plugin.version.empty())
    factsRow->addWidget(pluginSecondaryLabel(std::string(kVersionPrefix) + plugin.version, "pluginVersion", false), 0,
                        Qt::AlignVCenter);
  factsRow->addStretch(1);
  column->addWidget(facts);

  // 2. Who owns the bundled skills.
  column->addWidget(pluginSecondaryLabel(kOwnership, "pluginOwnership"));

  // 3. The snapshot: a bundle read from GitHub, or an incomplete local one.
  if (s.remoteInspection) {
    const PluginInspection& remote = s.remoteInspection->inspection;
    auto* snapshot = new QWidget;
    snapshot->setObjectName("pluginSnapshot");
    auto* snapshotColumn = flushColumn(snapshot, 4);
    auto* label = new QWidget;
    label->setObjectName("snapshotLabel");
    auto* labelRow = flushRow(label, 6);
    auto* symbol = new SymbolView(remote.snapshotComplete ? kCompleteSymbol : kIncompleteSymbol, kRowSymbol,
                                  Style::label(Style::Label::primary));
    symbol->setObjectName("snapshotSymbol");
    labelRow->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* title = plainLabel(qtext(std::string(kSnapshotPrefix) + remote.commit.value_or(std::string(kUnknownCommit))),
                             "snapshotTitle");
    makeSelectable(title);
    labelRow->addWidget(title, 1);
    snapshotColumn->addWidget(label);
    auto* origin = selectableLine(qtext(s.remoteInspection->origin), "snapshotOrigin");
    snapshotColumn->addWidget(origin);
    if (!remote.snapshotComplete) snapshotColumn->addWidget(snapshotIncompleteNote(remote));
    snapshotColumn->addWidget(pluginSecondaryLabel(kUserSupplied, "snapshotSource"));
    column->addWidget(snapshot);
  } else if (s.pluginInspection && !s.pluginInspection->snapshotComplete) {
    column->addWidget(snapshotIncompleteNote(*s.pluginInspection));
  }

  // 4. The bundle as published on GitHub.
  auto* remote = new QPushButton(qtext(kPreviewRemote));
  remote->setObjectName("previewRemote");
  remote->setAutoDefault(false);
  remote->setEnabled(!s.installing && !s.loading);
  connect(remote, &QPushButton::clicked, this, &DiscoveryView::showRemote);
  column->addWidget(remote, 0, Qt::AlignLeft);

  // 5.–7. Components, summary and source.
  if (s.pluginPreview && !s.pluginPreview->components.empty()) {
    std::string parts;
    for (const auto& component : s.pluginPreview->components)
      parts += (parts.empty() ? "" : std::string(kJoin)) + component;
    column->addWidget(pluginSecondaryLabel(std::string(kPackageContains) + parts, "pluginComponents"));
  }
  if (!plugin.summary.empty()) {
    auto* summary = pluginSecondaryLabel(plugin.summary, "pluginSummary");
    makeSelectable(summary);
    summary->setMaximumHeight(kSummaryLines * summary->fontMetrics().lineSpacing());
    column->addWidget(summary);
  }
  if (const auto source = sourceURL(plugin.sourceDescription)) {
    auto* link = linkButton(qtext(kViewSource), "viewSource", body);
    link->setToolTip(plainToolTip(source->toString()));
    connect(link, &QPushButton::clicked, this,
            [this, address = source->toString().toStdString()] { model_.options().desktop->openURL(address); });
    column->addWidget(link, 0, Qt::AlignLeft);
  }

  // 8. Package details, closed at first every time the detail is drawn.
  auto* values = new QWidget;
  values->setObjectName("packageValues");
  auto* valuesColumn = flushColumn(values, 8);
  auto valueRow = [&](std::string_view title, const std::string& value, const char* objectName) {
    auto* row = new QWidget;
    auto* layout = flushRow(row, 8);
    auto* name = pluginSecondaryLabel(title, "packageLabel", false);
    name->setFixedWidth(kValueTitleWidth);
    layout->addWidget(name, 0, Qt::AlignTop);
    auto* text = plainLabel(qtext(value), objectName);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    valuesColumn->addWidget(row);
  };
  const std::string marketplace = plugin.marketplace();
  valueRow(kMarketplace, marketplace.empty() ? std::string(kAgentCatalogue) : marketplace, "packageMarketplace");
  valueRow(kStatus, statusText(plugin), "packageStatus");
  if (plugin.installed) valueRow(kScope, scope, "packageScope");
  if (!plugin.version.empty()) valueRow(kVersion, plugin.version, "packageVersion");
  if (!plugin.sourceDescription.empty())
    valuesColumn->addWidget(selectableLine(qtext(plugin.sourceDescription), "packageSource"));
  auto* details = disclosureToggle(qtext(kPackageDetails), "packageDetails", values);
  Style::setLabelColor(details, Style::Label::secondary);
  column->addWidget(details, 0, Qt::AlignLeft);
  column->addWidget(values);

  // 9. The included skills, each a way to its instructions.
  const std::vector<IncludedPluginSkill> included =
      s.pluginPreview ? s.pluginPreview->includedSkills() : std::vector<IncludedPluginSkill>{};
  if (!included.empty()) {
    auto* rows = new QWidget;
    rows->setObjectName("includedRows");
    auto* rowsColumn = flushColumn(rows, 2);
    for (const IncludedPluginSkill& skill : included) {
      const std::string path = skill.document.id();
      auto* row = new QPushButton;
      row->setObjectName("includedSkill");
      row->setFlat(true);
      row->setAutoDefault(false);
      row->setToolTip(plainToolTip(shownText(skill.summary)));
      row->setAccessibleName(shownText(displayName(skill.name)));
      auto* layout = flushRow(row, 6);
      layout->setContentsMargins(4, 2, 4, 2);
      auto* symbol = new SymbolView(s.document == path ? kShownDocumentSymbol : kDocumentSymbol, kRowSymbol,
                                    Style::label(Style::Label::secondary));
      symbol->setObjectName("includedSymbol");
      layout->addWidget(symbol);
      auto* name = plainLabel(shownText(displayName(skill.name)), "includedName");
      layout->addWidget(name);
      layout->addStretch(1);
      for (QWidget* part : std::initializer_list<QWidget*>{symbol, name})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
      if (overlapping(s.overlaps, skill)) {
        auto* mark = new SymbolView(kOverlapSymbol, kRowSymbol, Brand::attention);
        mark->setObjectName("includedOverlap");
        mark->setToolTip(qtext(kOverlapHelp));
        layout->addWidget(mark);
      }
      row->setMinimumHeight(name->sizeHint().height() + 6);
      connect(row, &QPushButton::clicked, this, [this, path] {
        state_.document = path;
        stateChanged();
      });
      rowsColumn->addWidget(row);
    }
    auto* list = scrollingList(rows, "includedList", kIncludedHeight);
    auto* toggle = disclosureToggle(
        qtext(std::string(kIncludedBefore) + std::to_string(included.size()) + std::string(kIncludedAfter)),
        "includedSkills", list);
    toggle->setChecked(s.includedExpanded);
    connect(toggle, &QToolButton::toggled, this, [this](bool open) { state_.includedExpanded = open; });
    column->addWidget(toggle, 0, Qt::AlignLeft);
    column->addWidget(list);
    column->addWidget(pluginSecondaryLabel(kIncludedNote, "includedNote"));
  } else if (!s.loading) {
    column->addWidget(pluginSecondaryLabel(kIncludedUnavailable, "includedUnavailable"));
  }

  // 10. Same-name skills in the shared library, counted by included skill.
  if (!s.overlaps.empty()) {
    std::set<std::string> distinct;
    for (const SkillOverlap& overlap : s.overlaps) distinct.insert(overlap.included.id());
    auto* rows = new QWidget;
    rows->setObjectName("overlapRows");
    auto* rowsColumn = flushColumn(rows, 8);
    for (const SkillOverlap& overlap : s.overlaps) {
      auto* row = new QWidget;
      row->setObjectName("overlapRow");
      auto* layout = flushRow(row, 8);
      auto* texts = flushColumn(nullptr, 3);
      texts->addWidget(
          plainLabel(shownText(overlap.included.name), "overlapName", Style::font(Style::Text::body, QFont::Medium)));
      texts->addWidget(pluginSecondaryLabel(overlap.identicalInstructions ? kIdentical : kDifferent, "overlapKind"));
      layout->addLayout(texts, 1);
      auto* compare = new QPushButton(qtext(kCompare));
      compare->setObjectName("compare");
      compare->setAutoDefault(false);
      connect(compare, &QPushButton::clicked, this, [this, overlap] { showDuplicate(overlap); });
      layout->addWidget(compare, 0, Qt::AlignVCenter);
      rowsColumn->addWidget(row);
    }
    rowsColumn->addWidget(pluginSecondaryLabel(kOverlapsNote, "overlapNote"));
    auto* list = scrollingList(rows, "overlapList", kOverlapsHeight);
    auto* toggle =
        disclosureToggle(qtext(std::to_string(distinct.size()) + std::string(kOverlapsAfter)), "overlapGroup", list);
    Style::setTextColor(toggle, Brand::attention);
    column->addWidget(toggle, 0, Qt::AlignLeft);
    column->addWidget(list);
  }

  // 11. The documents: a picker and the shown one, or the empty panel.
  if (s.pluginPreview && !s.pluginPreview->documents.empty()) {
    const auto& documents = s.pluginPreview->documents;
    auto* pickerRow = new QWidget;
    auto* pickerLayout = flushRow(pickerRow, 8);
    pickerLayout->addWidget(plainLabel(qtext(kInstructions), "documentPickerTitle"));
    auto* picker = new QComboBox;
    picker->setObjectName("documentPicker");
    picker->setAccessibleName(qtext(kInstructions));
    for (const PluginDocument& document : documents) picker->addItem(qtext(document.title), qtext(document.id()));
    const auto shown = std::ranges::find_if(
        documents, [&](const PluginDocument& document) { return s.document && document.id() == *s.document; });
    picker->setCurrentIndex(shown == documents.end() ? -1 : int(shown - documents.begin()));
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
      state_.document = picker->itemData(index).toString().toStdString();
      stateChanged();
    });
    pickerLayout->addWidget(picker, 1);
    column->addWidget(pickerRow);
    if (shown != documents.end()) {
      const PluginDocument& document = *shown;
      const auto& skills = model_.skills();
      if (const auto copy = std::ranges::find(skills, document.file, &Skill::file); copy != skills.end()) {
        auto* fork = new QPushButton(qtext(kPersonalCopy));
        fork->setObjectName("personalCopy");
        fork->setAutoDefault(false);
        fork->setEnabled(!s.installing);
        connect(fork, &QPushButton::clicked, this, [this, skill = *copy] { model_.setForkEditor(skill); });
        column->addWidget(fork, 0, Qt::AlignLeft);
      }
      if (document.file.extension() == kRawExtension) {
        auto* text = plainLabel(qtext(document.text), "documentRaw");
        QFont mono = Style::monospacedFont();
        mono.setPointSize(kJSONPointSize);
        text->setFont(mono);
        makeSelectable(text);
        auto* scroll = new QScrollArea;
        scroll->setObjectName("documentRawScroll");
        // The focus stops on it to scroll the document: it is named after it.
        scroll->setAccessibleName(qtext(document.file.filename().string()));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidget(text);
        scroll->setFixedHeight(text->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
        column->addWidget(scroll);
      } else {
        auto* markdown = new MarkdownView(Library::metadata(document.text).content, document.file.parent_path(), false,
                                          nullptr, model_.options().desktop);
        markdown->setObjectName("documentMarkdown");
        markdown->setAccessibleName(qtext(document.file.filename().string()));
        markdown->setMinimumHeight(kDocumentHeight);
        column->addWidget(markdown);
      }
    }
  } else {
    auto* empty =
        new CenteredEmptyState(qtext(s.loading ? kReadingFiles : kExplore), qtext(kEmptySymbol),
                               qtext(std::string(kInstallWithBefore) + agent + std::string(kInstallWithAfter)));
    empty->setObjectName("pluginEmpty");
    empty->setMinimumHeight(kEmptyHeight);
    column->addWidget(empty);
  }

  // 12.–13. Who manages it and where it goes.
  if (plugin.managed) column->addWidget(pluginSecondaryLabel(kManaged, "managedNote"));
  column->addWidget(
      pluginSecondaryLabel(std::string(kTargetsBefore) + agent + std::string(kTargetsAfter), "installTargetNote"));
  return body;
}

void DiscoveryView::install(const AgentPlugin& plugin) {
  setInstalling(true);
  setError(std::nullopt);
  setMessage(std::nullopt);
  // The bundle accepted now is the one the installed files are compared with.
  std::optional<PluginInspection> remote;
  if (state_.remoteInspection) remote = state_.remoteInspection->inspection;
  stateChanged();
  task_ = tasks_.start(runInstall(plugin, std::move(remote)));
}

tasks::Task<void> DiscoveryView::runInstall(AgentPlugin plugin, std::optional<PluginInspection> remote) {
  // Whatever comes back is written, cancelled or not: the agent may have
  // changed either way.
  PluginService service(model_);
  auto call = service.perform(PluginAction::install, plugin);
  auto outcome = co_await call;
  if (outcome) {
    auto reloading = catalogue_->reload(model_, pluginsOnly_, false);
    co_await reloading;
    std::string text = std::string(kPluginInstalledIn) + std::string(rawValue(plugin.agent)) + std::string(kRestartAgent);
    if (remote) text += PluginService::verification(*remote, *outcome);
    setMessage(std::move(text));
    // Down before the library refresh: while the pane installs, the library
    // model refuses a refresh the user did not start and would drop it.
    setInstalling(false);
    PluginService::catchUp(model_);
  } else {
    setError(PluginService::message(outcome.error(), plugin.agent, HostPlugins::Context::action));
    auto reloading = catalogue_->reload(model_, pluginsOnly_, false);
    co_await reloading;
    setInstalling(false);
  }
  stateChanged();
}

}  // namespace ruroz
