// The detail of the selected row: its header with the install row, the kind
// row, the choice between installs of the same thing, and for a catalogue
// skill the whole body with its preview. A skill is previewed as the host
// reviews its GitHub folder, from a private temporary copy of the reviewed
// files, and added exactly as reviewed.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "Detail/markdown_view.h"
#include "GitHub/github_preview.h"
#include "GitHub/host_reviewed_files.h"
#include "discovery_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

// The header and kind row.
constexpr char kIndividualSkill[] = "Individual skill";
constexpr char kYourCopy[] = "Your copy";
constexpr char kPluginBundle[] = "Plugin bundle";
constexpr char kInstallation[] = "Installation";
constexpr char kUserPlace[] = "User";
constexpr char kPlaceSeparator[] = " \u00b7 ";
constexpr char kInstalledState[] = "Installed";
constexpr char kAvailableState[] = "Available";

// The skill body.
constexpr char kCodexNote[] = "Written for Codex. Check the instructions before using with another agent.";
constexpr char kCodexRepository[] = "openai/skills";
constexpr char kLicence[] = "Licence: ";
constexpr char kPublisherFiles[] = "Publisher\u2019s files and licence \u2197";
constexpr char kTreeHead[] = "/tree/HEAD/";
constexpr char kAddTo[] = "Add to";
constexpr char kAgentsNote[] =
    "Choose the agents that should use this skill. Check its instructions for any required tools or accounts.";
constexpr char kViewOnGitHub[] = "View on GitHub \u2197";
constexpr char kCopySkillLink[] = "Copy Skill Link";
constexpr char kCopySkillLinkHelp[] = "Share the exact publisher revision you previewed";
constexpr char kRevision[] = "Revision ";
constexpr char kNameInLibrary[] = "Name in your library";
constexpr char kInstructionsName[] = "Instructions";
constexpr char kFolderName[] = "Folder name";
constexpr char kLoadingFiles[] = "Loading publisher\u2019s files\u2026";
constexpr char kPreviewBeforeAdding[] = "Preview before adding";
constexpr char kPreviewSymbol[] = "doc.text.magnifyingglass";
constexpr char kPreviewDescription[] = "Review the instructions and supporting files first.";

// The install row.
constexpr char kInstalling[] = "Installing\u2026";
constexpr char kInstalledIn[] = "Installed in ";
constexpr char kEllipsis[] = "\u2026";
constexpr char kPreviewFiles[] = "Preview Files";
constexpr char kLoading[] = "Loading\u2026";
constexpr char kInYourLibrary[] = "In Your Library";
constexpr char kAdding[] = "Adding\u2026";
constexpr char kAddSkill[] = "Add Skill";

// Outcomes.
constexpr char kPreviewAgain[] = "Preview the skill again before adding it.";
constexpr char kAddedFor[] = "Added to User Library for ";
constexpr char kAgentsJoin[] = " and ";
constexpr char kCopiedLink[] = "Copied a link to this revision. Add it to your setup on ";

constexpr char kSkillFile[] = "SKILL.md";
constexpr char kNameTakenCode[] = "name_taken";
constexpr char kOwnerRepository[] = "^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$";

constexpr int kDetailSpacing = 14;
constexpr int kHeaderSpacing = 6;
constexpr int kNameFieldWidth = 200;
constexpr int kPreviewMinimumHeight = 360;
constexpr int kIdleMinimumHeight = 240;
constexpr int kInfoSymbolSide = 12;
// The title font: 22 points beside a body of 13.
constexpr double kTitleScale = 22.0 / 13.0;

QLabel* detailSecondaryLabel(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  auto* label = plainLabel(text, name, style, parent);
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// The install row's buttons stand out as the detail's main action.
QPushButton* prominentButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName("installButton");
  button->setAccessibleName(title);
  button->setAutoDefault(false);
  button->setDefault(true);
  return button;
}

QLineEdit* nameField(const std::string& text, const char* name, QWidget* parent) {
  auto* field = new QLineEdit(qtext(text), parent);
  field->setObjectName(name);
  field->setAccessibleName(QString::fromUtf8(kNameInLibrary));
  return field;
}

// First letter of each word upper case, the rest lower case.
QString capitalisedScope(const std::string& text) {
  QString out = qtext(text).toLower();
  bool wordStart = true;
  for (QChar& c : out) {
    if (c.isSpace()) {
      wordStart = true;
    } else if (wordStart) {
      c = c.toUpper();
      wordStart = false;
    }
  }
  return out;
}

// "User · Available", "Project · Installed": where a variant lives and
// whether it is installed there.
QString variantLabel(const DiscoveryEntry& entry) {
  const QString place = entry.plugin ? capitalisedScope(entry.plugin->scope) : QString::fromUtf8(kUserPlace);
  const bool installed = entry.plugin && entry.plugin->installed;
  return place + QString::fromUtf8(kPlaceSeparator) + QString::fromUtf8(installed ? kInstalledState : kAvailableState);
}

// An address as Swift's URL would take it: none for a text that is not one.
std::optional<QUrl> parsedURL(const std::string& text) {
  if (text.empty()) return std::nullopt;
  QUrl url(qtext(text), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

bool nameTaken(const AppFailure& failure) {
  const auto* engine = std::get_if<EngineError>(&failure);
  return engine && engine->code() == kNameTakenCode;
}

// "Claude", "Codex" or "Claude and Codex".
std::string agentWords(bool claude, bool codex) {
  std::string words;
  if (claude) words += rawValue(AgentTool::claude);
  if (claude && codex) words += kAgentsJoin;
  if (codex) words += rawValue(AgentTool::codex);
  return words;
}

}  // namespace

QWidget* DiscoveryView::detail(const DiscoveryEntry& item, QWidget* parent) {
  auto* detail = new QWidget(parent);
  detail->setObjectName("detail");
  auto* column = flushColumn(detail, kDetailSpacing);
  column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  // Header: title and subtitle, then the install row at the top right.
  auto* header = new QWidget(detail);
  header->setObjectName("detailHeader");
  auto* headerRow = flushRow(header, kDetailSpacing);
  auto* titles = flushColumn(nullptr, kHeaderSpacing);
  QFont titleFont = Style::font(Style::Text::body);
  titleFont.setPointSizeF(titleFont.pointSizeF() * kTitleScale);
  titleFont.setBold(true);
  const std::string& name = item.plugin ? item.plugin->name : item.skill->name;
  auto* title = selectableLine(shownText(displayName(name)), "detailTitle", header);
  title->setFont(titleFont);
  titles->addWidget(title);
  const QString subtitle =
      item.plugin ? qtext(kMarketplacePrefix) + qtext(item.plugin->marketplace()) : qtext(item.skill->author);
  titles->addWidget(detailSecondaryLabel(subtitle, "detailSubtitle", Style::Text::callout, header));
  headerRow->addLayout(titles, 1);
  headerRow->addWidget(installAction(item, header), 0, Qt::AlignTop | Qt::AlignRight);
  column->addWidget(header);

  // Kind row.
  auto* kind = new QWidget(detail);
  kind->setObjectName("detailKind");
  auto* kindRow = flushRow(kind, 8);
  kindRow->addStretch(1);
  kindRow->addWidget(detailSecondaryLabel(QString::fromUtf8(item.plugin ? kPluginBundle : kIndividualSkill), "detailKindName",
                                    Style::Text::callout, kind),
                     0, Qt::AlignVCenter);
  if (item.plugin) {
    kindRow->addWidget(new AgentDestinations(item.plugin->agent, kind), 0, Qt::AlignVCenter);
  } else {
    kindRow->addWidget(detailSecondaryLabel(QString::fromUtf8(kYourCopy), "detailKindCopy", Style::Text::callout, kind), 0,
                       Qt::AlignVCenter);
  }
  kindRow->addStretch(1);
  column->addWidget(kind);

  // The choice between installs of the same thing.
  if (const auto all = variants(); all.size() >= 2) {
    auto* row = new QWidget(detail);
    row->setObjectName("installation");
    auto* line = flushRow(row, 8);
    line->addWidget(plainLabel(QString::fromUtf8(kInstallation), "installationTitle", row), 0, Qt::AlignVCenter);
    auto* picker = new QComboBox(row);
    picker->setObjectName("installationPicker");
    picker->setAccessibleName(QString::fromUtf8(kInstallation));
    for (const auto& variant : all) picker->addItem(variantLabel(variant), qtext(variant.id()));
    picker->setCurrentIndex(picker->findData(qtext(list_.selected.value_or(""))));
    picker->setEnabled(!state_.installing);
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker](int index) {
      if (index >= 0) setSelected(picker->itemData(index).toString().toStdString());
    });
    line->addWidget(picker, 1);
    column->addWidget(row);
  }

  if (item.plugin) {
    column->addWidget(pluginDetail(*item.plugin, detail));
  } else {
    column->addWidget(skillBody(*item.skill, detail));
  }
  return detail;
}

QWidget* DiscoveryView::installAction(const DiscoveryEntry& item, QWidget* parent) {
  auto* action = new QWidget(parent);
  action->setObjectName("installAction");
  auto* row = flushRow(action, 8);

  if (item.plugin) {
    const AgentPlugin& plugin = *item.plugin;
    const std::string agent(rawValue(plugin.agent));
    const std::string text = state_.installing  ? kInstalling
                             : plugin.installed ? kInstalledIn + agent
                                                : std::string(kInstallIn) + agent + kEllipsis;
    auto* button = prominentButton(qtext(text), action);
    const QColor ink = button->palette().color(QPalette::ButtonText);
    button->setIcon(QIcon(AgentBadge::pixmap(plugin.agent, false, ink, button->devicePixelRatioF())));
    button->setEnabled(!plugin.installed && !plugin.managed && !state_.installing && !catalogue_->refreshing());
    // The install asked first ends from this button: cancelled, with
    // nothing told.
    connect(button, &QPushButton::clicked, this, [this, button] {
      outcome_.begin(button, ActionOutcome::WhileWorking::on);
      confirmInstall();
    });
    row->addWidget(button);
    return action;
  }
  if (!item.skill) return action;

  // The library's copies decide, not whether a preview came: the host
  // refuses to review a skill under the folder name its copy already has,
  // and a name field or "Preview Files" would then invite a second copy.
  const bool inLibrary = imported();
  if (!state_.preview && !inLibrary) {
    if (state_.nameTaken) {
      auto* field = nameField(state_.installName, "installNameField", action);
      field->setPlaceholderText(QString::fromUtf8(kFolderName));
      field->setMaximumWidth(kNameFieldWidth);
      // Typing keeps the field: the state takes the text without a redraw.
      connect(field, &QLineEdit::textChanged, this,
              [this](const QString& text) { state_.installName = text.toStdString(); });
      row->addWidget(field, 0, Qt::AlignVCenter);
    }
    auto* button = prominentButton(QString::fromUtf8(state_.loading ? kLoading : kPreviewFiles), action);
    button->setEnabled(!state_.loading);
    connect(button, &QPushButton::clicked, this, [this, button] {
      outcome_.begin(button);
      fetch();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    return action;
  }

  const char* title = inLibrary ? kInYourLibrary : state_.installing ? kAdding : kAddSkill;
  auto* button = prominentButton(QString::fromUtf8(title), action);
  button->setEnabled(!state_.loading && !state_.installing && !inLibrary &&
                     (state_.agents.claude || state_.agents.codex));
  connect(button, &QPushButton::clicked, this, [this, button] {
    outcome_.begin(button);
    addSkill();
  });
  row->addWidget(button, 0, Qt::AlignVCenter);
  return action;
}

QWidget* DiscoveryView::skillBody(const CatalogSkill& skill, QWidget* parent) {
  auto* body = new QWidget(parent);
  body->setObjectName("skillBody");
  auto* column = flushColumn(body, kDetailSpacing);

  column->addWidget(detailSecondaryLabel(shownText(skill.summary), "skillSummary", Style::Text::title3, body));

  if (skill.compatibility && !skill.compatibility->empty()) {
    auto* compatibility = new QWidget(body);
    compatibility->setObjectName("skillCompatibility");
    auto* line = flushRow(compatibility, 6);
    const int side = QFontMetrics(Style::font(Style::Text::callout)).height();
    line->addWidget(new SymbolView("info.circle", std::max(kInfoSymbolSide, side),
                                   Style::label(Style::Label::secondary), compatibility),
                    0, Qt::AlignTop);
    line->addWidget(
        detailSecondaryLabel(qtext(*skill.compatibility), "skillCompatibilityText", Style::Text::callout, compatibility), 1);
    column->addWidget(compatibility);
  } else if (skill.repository == SkillRepository::webPrefix() + kCodexRepository) {
    column->addWidget(detailSecondaryLabel(QString::fromUtf8(kCodexNote), "codexNote", Style::Text::caption, body));
  }

  if (skill.license)
    column->addWidget(detailSecondaryLabel(QString::fromUtf8(kLicence) + qtext(*skill.license), "skillLicence",
                                     Style::Text::caption, body));

  if (const auto files = parsedURL(skill.repository + kTreeHead + skill.folder)) {
    auto* link = linkButton(QString::fromUtf8(kPublisherFiles), "publisherFiles", body);
    link->setFont(Style::font(Style::Text::caption));
    connect(link, &QPushButton::clicked, this,
            [this, address = files->toString().toStdString()] { model_.options().desktop->openURL(address); });
    column->addWidget(link, 0, Qt::AlignLeft);
  }

  if (!imported()) {
    auto* agents = new QWidget(body);
    agents->setObjectName("addTo");
    auto* line = flushRow(agents, kDetailSpacing);
    line->addStretch(1);
    line->addWidget(detailSecondaryLabel(QString::fromUtf8(kAddTo), "addToTitle", Style::Text::body, agents), 0,
                    Qt::AlignVCenter);
    auto* claude = agentToggle(AgentTool::claude, "agentClaude", agents);
    claude->setChecked(state_.agents.claude);
    auto* codex = agentToggle(AgentTool::codex, "agentCodex", agents);
    codex->setChecked(state_.agents.codex);
    line->addWidget(claude, 0, Qt::AlignVCenter);
    line->addWidget(codex, 0, Qt::AlignVCenter);
    line->addStretch(1);
    agents->setEnabled(!state_.installing);
    connect(claude, &QPushButton::toggled, this, [this](bool on) {
      state_.agents.claude = on;
      stateChanged();
    });
    connect(codex, &QPushButton::toggled, this, [this](bool on) {
      state_.agents.codex = on;
      stateChanged();
    });
    column->addWidget(agents);
    column->addWidget(detailSecondaryLabel(QString::fromUtf8(kAgentsNote), "agentsNote", Style::Text::caption, body));
  }

  column->addWidget(divider(body));

  if (const auto repository = parsedURL(skill.repository)) {
    auto* link = linkButton(QString::fromUtf8(kViewOnGitHub), "viewOnGitHub", body);
    link->setFont(Style::font(Style::Text::caption));
    connect(link, &QPushButton::clicked, this,
            [this, address = repository->toString().toStdString()] { model_.options().desktop->openURL(address); });
    column->addWidget(link, 0, Qt::AlignLeft);
  }

  // The preview area: previewed, loading or idle.
  if (state_.preview) {
    const GitHubImport::Preview& preview = *state_.preview;
    auto* copy = new QPushButton(QString::fromUtf8(kCopySkillLink), body);
    copy->setObjectName("copySkillLink");
    copy->setAutoDefault(false);
    copy->setToolTip(QString::fromUtf8(kCopySkillLinkHelp));
    Symbols::setSymbol(copy, "link");
    connect(copy, &QPushButton::clicked, this, [this, copy] {
      outcome_.begin(copy, ActionOutcome::WhileWorking::on);
      copySkillLink();
    });
    column->addWidget(copy, 0, Qt::AlignLeft);

    auto* instructions = new MarkdownView(Library::metadata(preview.text).content, preview.folder, false, body,
                                          model_.options().desktop);
    instructions->setObjectName("previewBody");
    instructions->setAccessibleName(QString::fromUtf8(kInstructionsName));
    instructions->setMinimumHeight(kPreviewMinimumHeight);
    column->addWidget(instructions);

    if (state_.hostReview) {
      auto* revision =
          selectableLine(QString::fromUtf8(kRevision) + qtext(state_.hostReview->commit), "previewRevision", body);
      revision->setFont(Style::monospacedFont(Style::font(Style::Text::caption).pointSizeF()));
      Style::setLabelColor(revision, Style::Label::secondary);
      column->addWidget(revision);
      column->addWidget(new HostReviewedFiles(*state_.hostReview, body));

      auto* name = new QWidget(body);
      name->setObjectName("installNameRow");
      auto* line = flushRow(name, 8);
      line->addWidget(plainLabel(QString::fromUtf8(kNameInLibrary), "installNameTitle", name), 0, Qt::AlignVCenter);
      auto* field = nameField(state_.installName, "installName", name);
      field->setEnabled(!state_.installing);
      connect(field, &QLineEdit::textChanged, this,
              [this](const QString& text) { state_.installName = text.toStdString(); });
      line->addWidget(field, 1);
      column->addWidget(name);
    }
  } else if (state_.loading) {
    auto* loading = new QWidget(body);
    loading->setObjectName("previewLoading");
    loading->setMinimumHeight(kIdleMinimumHeight);
    auto* centre = flushColumn(loading, 8);
    centre->addStretch(1);
    auto* progress = new BusyIndicator(loading);
    progress->setObjectName("previewProgress");
    progress->setAccessibleName(QString::fromUtf8(kLoadingFiles));
    centre->addWidget(progress);
    centre->addWidget(plainLabel(QString::fromUtf8(kLoadingFiles), "previewLoadingText", loading), 0, Qt::AlignHCenter);
    centre->addStretch(1);
    column->addWidget(loading, 1);
  } else {
    column->addWidget(detailSecondaryLabel(shownText(skill.summary), "idleSummary", Style::Text::body, body));
    auto* empty = new CenteredEmptyState(QString::fromUtf8(kPreviewBeforeAdding), QString::fromUtf8(kPreviewSymbol),
                                         QString::fromUtf8(kPreviewDescription), body);
    empty->setObjectName("previewEmpty");
    empty->setMinimumHeight(kIdleMinimumHeight);
    column->addWidget(empty, 1);
  }
  return body;
}

void DiscoveryView::fetch() {
  const auto current = item();
  if (!current || !current->skill) return;
  // A name typed after a clash; none on a plain selection.
  std::optional<std::string> name;
  if (std::string typed = trimmedName(state_.installName); !typed.empty()) name = std::move(typed);
  cleanup();
  state_.loading = true;
  setError(std::nullopt);
  const std::optional<std::string> captured = list_.selected;
  state_.hostReview.reset();
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    state_.loading = false;
    model_.noteHostFailure(EngineError::bundledHostMissing());
    stateChanged();
    return;
  }
  const CatalogSkill& skill = *current->skill;
  auto source = HostLibrary::GitHubSource::fromRepository(skill.repository, skill.folder, skill.ref);
  task_ = tasks_.start(runFetch(HostLibrary(*client), std::move(source), std::move(name), captured));
  stateChanged();
}

tasks::Task<void> DiscoveryView::runFetch(HostLibrary host, HostLibrary::GitHubSource source,
                                          std::optional<std::string> name, std::optional<std::string> captured) {
  // The review always asks for both agents; the choice made in the detail
  // applies when the skill is added.
  auto call = reviewForPreview(std::move(host), std::move(source), std::move(name));
  auto fetched = co_await call;
  const bool stopped = co_await tasks::cancelled();
  // A cancelled task was replaced by the pane's reset, which ended `loading`
  // itself; a newer task may own it now. A dropped result takes its copy
  // with it.
  if (stopped) co_return;
  const bool current = list_.selected == captured;
  if (!fetched) {
    // The name is taken by the library's own copy of this skill: nothing
    // the user should rename, and the row says it is in the library.
    const bool ownCopy = nameTaken(fetched.error()) && imported();
    previewFailed_ = !ownCopy;
    if (!ownCopy)
      setError(HostLibrary::gitHubMessage(fetched.error(), HostLibrary::GitHubContext::importing, model_.now()));
    state_.nameTaken = nameTaken(fetched.error()) && !ownCopy;
    if (current) state_.loading = false;
    stateChanged();
    previewFailed_ = false;
    co_return;
  }
  if (!current) co_return;
  previewFailureTold_.clear();
  state_.hostReview = std::move(fetched->review);
  state_.installName = state_.hostReview->destinationName();
  state_.previewCopy = std::move(fetched->copy);
  state_.preview = std::move(fetched->preview);
  state_.loading = false;
  stateChanged();
}

void DiscoveryView::addSkill() {
  const auto current = item();
  EngineClient* client = model_.accountSync().host();
  if (!current || !current->skill || !state_.preview || !client) {
    // Nothing went out; the host's absence is the window's to say.
    if (current && current->skill && state_.preview) model_.noteHostFailure(EngineError::bundledHostMissing());
    outcome_.settle();
    return;
  }
  const SkillAgentSelection agents = state_.agents;
  setInstalling(true);
  setError(std::nullopt);
  if (!state_.hostReview) {
    // The cause first: the pane coming down is the answer.
    setError(std::string(kPreviewAgain));
    setInstalling(false);
    return;
  }
  // Passed even when empty: the host then keeps the reviewed folder name.
  std::string name = trimmedName(state_.installName);
  task_ = tasks_.start(runAdd(HostLibrary(*client), *state_.hostReview, agents.claude, agents.codex, std::move(name)));
  stateChanged();
}

tasks::Task<void> DiscoveryView::runAdd(HostLibrary host, HostGitHubReview review, bool claude, bool codex,
                                        std::string name) {
  // The outcome is written whatever the selection is by then: the add ran,
  // and `installing` must come down.
  auto call = tasks::onClientThread(host.client(), [host, review, claude, codex, name](std::stop_token) {
    return host.installGitHub(review, claude, codex, name);
  });
  auto installed = co_await call;
  if (!installed) {
    setError(HostLibrary::gitHubMessage(installed.error(), HostLibrary::GitHubContext::importing, model_.now()));
    state_.nameTaken = nameTaken(installed.error());
    setInstalling(false);
    stateChanged();
    co_return;
  }
  std::optional<std::string> select;
  if (*installed) select = (**installed / kSkillFile).string();
  // The message first, then the pane down (the answer), then the refresh:
  // while the pane installs, the library model keeps its selection where it
  // is and would drop the request for the new skill.
  setMessage(kAddedFor + agentWords(claude, codex) + ".");
  setInstalling(false);
  model_.refresh(std::move(select), false);
}

void DiscoveryView::copySkillLink() {
  const auto current = item();
  if (!current || !current->skill || !state_.preview) return;
  const CatalogSkill& skill = *current->skill;
  const std::string path = skill.folder.empty() ? std::string(kSkillFile) : skill.folder + "/" + kSkillFile;
  const std::string link = skill.repository + "/blob/" + state_.preview->revision + "/" + path;
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qtext(link));
  setMessage(kCopiedLink + MacBuildEnvironment::current().origin() + ".");
  stateChanged();
}

std::optional<QUrl> DiscoveryView::sourceURL(const std::string& text) {
  // The scheme compares exactly as written; QUrl would lower its case.
  if (text.starts_with("https:"))
    if (const auto url = parsedURL(text); url && url->scheme() == QStringLiteral("https") && !url->host().isEmpty())
      return url;
  static const QRegularExpression ownerRepository(QString::fromUtf8(kOwnerRepository));
  if (!ownerRepository.match(qtext(text)).hasMatch()) return std::nullopt;
  return parsedURL(SkillRepository::webPrefix() + text);
}

}  // namespace ruroz
