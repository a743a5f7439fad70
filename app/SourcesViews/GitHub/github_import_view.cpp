#include "GitHub/github_import_view.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QColor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <system_error>

#include "Detail/markdown_view.h"
#include "GitHub/github_preview.h"
#include "GitHub/host_reviewed_files.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/community/network_request.h"
#include "ruroz_skill_core/community/repository_skill_index.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/style.h"
#include "wrapping_label.h"

namespace ruroz {

namespace {

constexpr char kImportSymbol[] = "arrow.down.circle";
constexpr char kImportTitle[] = "Import from GitHub";
constexpr char kSharedTitle[] = "Review shared skill";
constexpr char kImportIntro[] = "Preview a public or private skill before adding it to your library.";
constexpr char kSharedIntro[] = "Review the publisher\u2019s files, then choose which agents can use this skill.";
constexpr char kRepository[] = "Repository";
constexpr char kInstructions[] = "Instructions";
constexpr char kRepositoryExamplePath[] = "/owner/repository";
constexpr char kFolder[] = "Skill folder";
constexpr char kFolderPlaceholder[] = "skills/my-skill (empty for repository root)";
constexpr char kRef[] = "Branch / tag / revision";
constexpr char kRefPlaceholder[] = "Default branch";
constexpr char kInstallName[] = "Name in your library";
constexpr char kInstallNamePlaceholder[] = "Folder name";
constexpr char kSharedNote[] = "Shared links aren\u2019t endorsements. Preview the source before installing.";
constexpr char kDownloading[] = "Downloading preview\u2026";
constexpr char kSkillPreview[] = "Skill preview";
constexpr char kRevision[] = "Revision ";
constexpr char kLicence[] = "Licence: ";
constexpr char kAddTo[] = "Add to";
constexpr char kPersonalCopyNote[] =
    "Adds a personal copy to User Library. Check the instructions for required tools and accounts. Your public "
    "setup is unchanged.";
constexpr char kReconnect[] = "Reconnect GitHub\u2026";
constexpr char kPublisher[] = "Publisher on GitHub \u2197";
constexpr char kImportCancel[] = "Cancel";
constexpr char kPreviewSkill[] = "Preview Skill";
constexpr char kAddSkill[] = "Add Skill";
constexpr char kAdding[] = "Adding\u2026";
constexpr char kSkillFile[] = "SKILL.md";
constexpr char kHttpsScheme[] = "https://";

constexpr int kImportPadding = 24;
constexpr int kImportSpacing = 14;
constexpr int kBodyHeight = 260;
constexpr int kBodyRadius = 10;
constexpr double kBodyFillOpacity = 0.3;

QLineEdit* textField(const char* name, const char* accessible, const char* placeholder, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setAccessibleName(QString::fromUtf8(accessible));
  field->setPlaceholderText(QString::fromUtf8(placeholder));
  return field;
}

}  // namespace

bool GitHubImportView::isPublisherAddress(const QString& repository) {
  // The scheme compares exactly as typed; QUrl would lower its case.
  if (!repository.startsWith(QString::fromUtf8(kHttpsScheme))) return false;
  const QUrl url(repository, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("https")) return false;
  const QString webHost = QUrl(qtext(network::gitHubWebOrigin())).host();
  // The host too: QUrl lowers its case, so the typed text must hold it as is.
  return !webHost.isEmpty() && url.host() == webHost && url.port() == -1 && url.userInfo().isEmpty() &&
         repository.mid(qsizetype(std::strlen(kHttpsScheme))).startsWith(webHost);
}

GitHubImportView::GitHubImportView(LibraryModel& model, const std::optional<SharedSkillLink>& shared,
                                   std::function<void()> openSettings, QWidget* parent)
    : QDialog(parent), model_(model), shared_(shared.has_value()), openSettings_(std::move(openSettings)) {
  setObjectName("gitHubImport");
  if (shared) {
    repository_ = shared->repository;
    folder_ = shared->folder;
    ref_ = shared->ref;
  }
  const QString title = QString::fromUtf8(shared_ ? kSharedTitle : kImportTitle);
  setWindowTitle(title);
  setFixedWidth(kWidth);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kImportPadding, kImportPadding, kImportPadding, kImportPadding);
  column_->setSpacing(kImportSpacing);
  column_->addWidget(new DialogHeading(title, QString::fromUtf8(kImportSymbol), std::nullopt, this));

  // The entry stage.
  entry_ = new QWidget(this);
  entry_->setObjectName("entryStage");
  auto* entryColumn = flushColumn(entry_, kImportSpacing);
  entryColumn->addWidget(
      wrappingSecondaryLabel(QString::fromUtf8(shared_ ? kSharedIntro : kImportIntro), "intro", Style::Text::body, entry_));
  entryForm_ = new QFormLayout;
  entryForm_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  entryForm_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const std::string repositoryPlaceholder = network::gitHubWebOrigin() + kRepositoryExamplePath;
  repositoryField_ = textField("repository", kRepository, repositoryPlaceholder.c_str(), entry_);
  repositoryField_->setText(qtext(repository_));
  folderField_ = textField("folder", kFolder, kFolderPlaceholder, entry_);
  folderField_->setText(qtext(folder_));
  refField_ = textField("ref", kRef, kRefPlaceholder, entry_);
  refField_->setText(qtext(ref_));
  nameField_ = textField("installName", kInstallName, kInstallNamePlaceholder, entry_);
  entryForm_->addRow(QString::fromUtf8(kRepository), repositoryField_);
  entryForm_->addRow(QString::fromUtf8(kFolder), folderField_);
  entryForm_->addRow(QString::fromUtf8(kRef), refField_);
  entryForm_->addRow(QString::fromUtf8(kInstallName), nameField_);
  entryColumn->addLayout(entryForm_);
  if (shared_)
    entryColumn->addWidget(wrappingSecondaryLabel(QString::fromUtf8(kSharedNote), "sharedNote", Style::Text::caption, entry_));
  downloading_ = new QWidget(entry_);
  downloading_->setObjectName("downloading");
  auto* downloadingRow = flushRow(downloading_, 8);
  auto* progress = new BusyIndicator(downloading_);
  progress->setFixedSize(120, 6);
  downloadingRow->addWidget(progress, 0, Qt::AlignVCenter);
  downloadingRow->addWidget(plainLabel(QString::fromUtf8(kDownloading), "downloadingLabel", downloading_), 0,
                            Qt::AlignVCenter);
  downloadingRow->addStretch(1);
  entryColumn->addWidget(downloading_);
  column_->addWidget(entry_);

  previewResult_ = plainLabel(QString(), "previewResult", Style::Text::caption, this);
  previewResult_->setWordWrap(true);
  Style::setLabelColor(previewResult_, Style::Label::secondary);
  previewResult_->hide();
  column_->addWidget(previewResult_);
  // The failure, and the way back to a GitHub connection when it asks for one.
  errorLabel_ = errorLine("error", this);
  column_->addWidget(errorLabel_);
  reconnectButton_ = new QPushButton(QString::fromUtf8(kReconnect), this);
  reconnectButton_->setObjectName("reconnect");
  reconnectButton_->setAutoDefault(false);
  column_->addWidget(reconnectButton_, 0, Qt::AlignLeft);

  publisher_ = new QPushButton(QString::fromUtf8(kPublisher), this);
  publisher_->setObjectName("publisherLink");
  publisher_->setFlat(true);
  publisher_->setAutoDefault(false);
  publisher_->setCursor(Qt::PointingHandCursor);
  publisher_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
  cancel_ = new QPushButton(QString::fromUtf8(kImportCancel), this);
  cancel_->setObjectName("cancel");
  primary_ = new QPushButton(QString::fromUtf8(kPreviewSkill), this);
  primary_->setObjectName("primary");
  column_->addWidget(dialogActions({cancel_, primary_}, cancel_, primary_, this, publisher_));

  connect(repositoryField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    repository_ = text.toStdString();
    showState();
  });
  connect(folderField_, &QLineEdit::textChanged, this, [this](const QString& text) { folder_ = text.toStdString(); });
  connect(refField_, &QLineEdit::textChanged, this, [this](const QString& text) { ref_ = text.toStdString(); });
  connect(nameField_, &QLineEdit::textChanged, this,
          [this](const QString& text) { installName_ = text.toStdString(); });
  connect(reconnectButton_, &QPushButton::clicked, this, [this] {
    SettingsRouter::shared().setTab(SettingsTab::connections);
    if (openSettings_) openSettings_();
  });
  connect(publisher_, &QPushButton::clicked, this, [this] {
    if (const auto& desktop = model_.options().desktop) desktop->openURL(repository_);
  });
  connect(cancel_, &QPushButton::clicked, this, &GitHubImportView::cancel);
  connect(primary_, &QPushButton::clicked, this, [this] {
    if (!primary_->isEnabled()) return;
    if (preview_)
      install();
    else
      fetch();
  });
  showState();
}

GitHubImportView::~GitHubImportView() {
  if (task_) task_->cancel();
}

std::optional<CatalogSkill> GitHubImportView::metadata() const {
  if (!preview_) return std::nullopt;
  const auto repository = SkillRepository::from(repository_, true);
  if (!repository) return std::nullopt;
  const std::string path = folder_.empty() ? std::string(kSkillFile) : folder_ + "/" + kSkillFile;
  auto skill = RepositorySkillIndex::skill(preview_->text, path, *repository);
  if (!skill) return std::nullopt;
  return *skill;
}

void GitHubImportView::fetch() {
  if (loading_ || preview_) return;
  repositoryField_->setText(repositoryField_->text().trimmed());
  folderField_->setText(folderField_->text().trimmed());
  refField_->setText(refField_->text().trimmed());
  error_.reset();
  reconnect_ = false;
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    showState();
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  begin();
  loading_ = true;
  showState();
  auto source = shared_ ? HostLibrary::GitHubSource::sharedLink(repository_, folder_, ref_)
                        : HostLibrary::GitHubSource::fromRepository(repository_, folder_, ref_);
  std::optional<std::string> name;
  if (std::string trimmed = trimmedName(nameField_->text().toStdString()); !trimmed.empty()) name = std::move(trimmed);
  task_ = tasks_.start(runPreview(HostLibrary(*client), std::move(source), std::move(name)));
}

tasks::Task<void> GitHubImportView::runPreview(HostLibrary host, HostLibrary::GitHubSource source,
                                               std::optional<std::string> name) {
  // The preview always asks for both agents; the choice made afterwards
  // applies when the skill is added.
  auto call = reviewForPreview(std::move(host), std::move(source), std::move(name));
  auto fetched = co_await call;
  const bool stopped = co_await tasks::cancelled();
  if (stopped) {
    // The copy goes with the result; a failure is not shown.
    if (!fetched) loading_ = false;
    co_return;
  }
  if (!fetched) {
    showFailure(fetched.error());
    loading_ = false;
    outcome_.refuse(errorLabel_, qtext(*error_));
    showState();
    co_return;
  }
  hostReview_ = std::move(fetched->review);
  copy_ = std::move(fetched->copy);
  installName_ = hostReview_->destinationName();
  preview_ = std::move(fetched->preview);
  loading_ = false;
  showPreview();
  showState();
  // The preview itself is read where it stands.
  outcome_.finish(previewResult_, QString::fromUtf8(kPreviewReady));
}

void GitHubImportView::install() {
  if (!preview_ || installing_) return;
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  begin();
  if (!hostReview_) {
    error_ = kPreviewAgain;
    outcome_.refuse(errorLabel_, QString::fromUtf8(kPreviewAgain));
    showState();
    return;
  }
  std::string name = trimmedName(nameField_->text().toStdString());
  // What the preview said holds no longer once the add is asked for.
  previewResult_->hide();
  installing_ = true;
  error_.reset();
  reconnect_ = false;
  showState();
  task_ = tasks_.start(runInstall(HostLibrary(*client), *hostReview_, agents_.claude, agents_.codex, std::move(name)));
}

tasks::Task<void> GitHubImportView::runInstall(HostLibrary host, HostGitHubReview review, bool claude, bool codex,
                                               std::string name) {
  // An unchanged name and agent choice install the stored review as it is;
  // anything else is reviewed again at the same commit first.
  auto call = tasks::onClientThread(host.client(), [host, review, claude, codex, name](std::stop_token) {
    return host.installGitHub(review, claude, codex, name);
  });
  auto installed = co_await call;
  if (!installed) {
    showFailure(installed.error());
    installing_ = false;
    outcome_.refuse(errorLabel_, qtext(*error_));
    showState();
    co_return;
  }
  std::optional<std::string> select;
  if (*installed) select = (**installed / kSkillFile).string();
  model_.refresh(std::move(select), false);
  installing_ = false;
  // The sheet closes on the new skill's row: nothing to tell here.
  outcome_.settle();
  done(QDialog::Accepted);
}

void GitHubImportView::begin() {
  QWidget* from = focusWidget();
  if (qobject_cast<QLineEdit*>(from) && isAncestorOf(from))
    outcome_.begin(from, ActionOutcome::WhileWorking::on);
  else
    outcome_.begin(primary_);
}

void GitHubImportView::showFailure(const AppFailure& failure) {
  error_ = HostLibrary::gitHubMessage(failure, HostLibrary::GitHubContext::importing, model_.now());
  reconnect_ = HostLibrary::needsGitHubReconnect(failure);
}

void GitHubImportView::showPreview() {
  const auto skill = metadata();
  previewStage_ = new QWidget(this);
  previewStage_->setObjectName("previewStage");
  auto* stage = flushColumn(previewStage_, 10);

  QFont titleFont = Style::font(Style::Text::title2);
  titleFont.setBold(true);
  auto* title = plainLabel(skill ? shownText(skill->name) : QString::fromUtf8(kSkillPreview), "previewTitle", titleFont,
                           previewStage_);
  title->setWordWrap(true);
  stage->addWidget(title);
  stage->addWidget(selectableLine(qtext(preview_->origin), "previewOrigin", previewStage_));
  auto* revision =
      selectableLine(QString::fromUtf8(kRevision) + qtext(preview_->revision), "previewRevision", previewStage_);
  revision->setFont(Style::monospacedFont(Style::font(Style::Text::caption).pointSizeF()));
  Style::setLabelColor(revision, Style::Label::secondary);
  stage->addWidget(revision);
  if (skill && skill->compatibility)
    stage->addWidget(selectableLine(qtext(*skill->compatibility), "previewCompatibility", previewStage_));
  if (skill && skill->license)
    stage->addWidget(
        selectableLine(QString::fromUtf8(kLicence) + qtext(*skill->license), "previewLicence", previewStage_));

  // The instructions, on a softly filled rounded card.
  auto* card = new QFrame(previewStage_);
  card->setObjectName("previewCard");
  card->setAttribute(Qt::WA_StyledBackground, true);
  QColor fill = Style::label(Style::Label::quaternary)(palette());
  fill.setAlphaF(fill.alphaF() * kBodyFillOpacity);
  card->setStyleSheet(QStringLiteral("QFrame#previewCard { background: %1; border-radius: %2px; }")
                          .arg(fill.name(QColor::HexArgb))
                          .arg(kBodyRadius));
  card->setFixedHeight(kBodyHeight);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  auto* body = new MarkdownView(Library::metadata(preview_->text).content, preview_->folder, false, card,
                                model_.options().desktop);
  body->setObjectName("previewBody");
  body->setAccessibleName(qtext(kInstructions));
  body->setFrameShape(QFrame::NoFrame);
  body->setStyleSheet(QStringLiteral("QScrollArea#previewBody { background: transparent; }"));
  body->viewport()->setAutoFillBackground(false);
  cardColumn->addWidget(body);
  stage->addWidget(card);

  // The same name field moves here; it now shows the host's folder name.
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  const QFormLayout::TakeRowResult taken = entryForm_->takeRow(nameField_);
  if (taken.labelItem) {
    delete taken.labelItem->widget();
    delete taken.labelItem;
  }
  delete taken.fieldItem;
  nameField_->setPlaceholderText(QString());
  {
    const QSignalBlocker quiet(nameField_);
    nameField_->setText(qtext(installName_));
  }
  form->addRow(QString::fromUtf8(kInstallName), nameField_);
  stage->addLayout(form);

  auto* files = new HostReviewedFiles(*hostReview_, previewStage_);
  stage->addWidget(files);
  if (auto* toggle = files->findChild<QAbstractButton*>("reviewedFilesToggle"))
    connect(toggle, &QAbstractButton::toggled, this, [this] { fit(); });

  agentRow_ = new QWidget(previewStage_);
  agentRow_->setObjectName("agentRow");
  auto* agents = flushRow(agentRow_, 8);
  agents->addWidget(plainLabel(QString::fromUtf8(kAddTo), "addTo", agentRow_), 0, Qt::AlignVCenter);
  claude_ = agentToggle(AgentTool::claude, "agentClaude", agentRow_);
  claude_->setChecked(agents_.claude);
  codex_ = agentToggle(AgentTool::codex, "agentCodex", agentRow_);
  codex_->setChecked(agents_.codex);
  agents->addWidget(claude_, 0, Qt::AlignVCenter);
  agents->addWidget(codex_, 0, Qt::AlignVCenter);
  agents->addStretch(1);
  stage->addWidget(agentRow_);
  stage->addWidget(
      wrappingSecondaryLabel(QString::fromUtf8(kPersonalCopyNote), "personalCopyNote", Style::Text::caption, previewStage_));

  connect(claude_, &QPushButton::toggled, this, [this](bool on) {
    agents_.claude = on;
    showState();
  });
  connect(codex_, &QPushButton::toggled, this, [this](bool on) {
    agents_.codex = on;
    showState();
  });

  entry_->hide();
  column_->insertWidget(column_->indexOf(entry_) + 1, previewStage_);
  previewStage_->show();
}

void GitHubImportView::showState() {
  // Whatever was pressed, or typed in, keeps the focus while the work it
  // started turns it off (else the focus would go on to Cancel).
  const bool editable = !loading_ && !shared_;
  setEnabledKeepingFocus(repositoryField_, editable);
  setEnabledKeepingFocus(folderField_, editable);
  setEnabledKeepingFocus(refField_, editable);
  setEnabledKeepingFocus(nameField_, preview_ ? !installing_ : !loading_);
  downloading_->setVisible(loading_);
  if (agentRow_) agentRow_->setEnabled(!installing_);

  // A failure is on the line already, told by the end of what was asked;
  // each follows a start that emptied the line.
  if (const QString error = error_ ? qtext(*error_) : QString(); errorLabel_->text() != error) {
    errorLabel_->setText(error);
    notifyAsItChanges(errorLabel_, error);
  }
  errorLabel_->setVisible(error_.has_value());
  reconnectButton_->setVisible(error_.has_value() && reconnect_);
  publisher_->setVisible(isPublisherAddress(qtext(repository_)));

  setEnabledKeepingFocus(cancel_, !installing_);
  if (preview_) {
    primary_->setText(QString::fromUtf8(installing_ ? kAdding : kAddSkill));
    setEnabledKeepingFocus(primary_, !installing_ && (agents_.claude || agents_.codex));
  } else {
    primary_->setText(QString::fromUtf8(kPreviewSkill));
    setEnabledKeepingFocus(primary_, !repository_.empty() && !loading_);
  }
  fit();
}

void GitHubImportView::fit() {
  // The layouts take in what was shown or hidden just now first, so that a
  // hidden row leaves no gap.
  entry_->layout()->activate();
  if (previewStage_) previewStage_->layout()->activate();
  column_->activate();
  adjustSize();
}

void GitHubImportView::cancel() {
  if (installing_) return;
  done(QDialog::Rejected);
}

void GitHubImportView::done(int result) {
  if (task_) task_->cancel();
  // The preview's temporary copy goes with the sheet.
  copy_.reset();
  QDialog::done(result);
}

void GitHubImportView::reject() {
  if (loading_ || installing_) return;
  QDialog::reject();
}

void GitHubImportView::closeEvent(QCloseEvent* event) {
  if (loading_ || installing_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void GitHubImportView::keyPressEvent(QKeyEvent* event) {
  // Escape is the Cancel button's, and only while that button can be used.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (cancel_->isEnabled()) cancel();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ruroz
