#include "hosted_release_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

#include "brand.h"
#include "collections/collection_exact_value.h"
#include "collections/collection_version_view.h"
#include "hosted_version.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

constexpr char kReleaseTitle[] = "Review Exact Hosted Release";
constexpr char kReleaseCancel[] = "Cancel";
constexpr char kReleaseUnavailableTitle[] = "Hosted skills unavailable";
constexpr char kUnavailableSymbol[] = "network.slash";
constexpr char kReleaseUnavailableText[] = "The service is disabled in this build. This link has not installed anything.";
constexpr char kFilesOf[] = " of ";
constexpr char kUnknownTotal[] = "unknown";
constexpr char kPausedUntil[] = " files verified. Downloads paused until ";
constexpr char kResume[] = "Resume Exact Release Downloads";
constexpr char kReleaseFilesLabel[] = "Complete immutable public release";
constexpr char kPublisher[] = "Publisher";
constexpr char kPublisherProfile[] = "Publisher profile";
constexpr char kLicense[] = "License";
constexpr char kSourceCredit[] = "Source credit";
constexpr char kBundleHash[] = "Bundle SHA-256";
constexpr char kNotSupplied[] = "Not supplied";
constexpr char kFolderName[] = "Local folder name";
// Said for the release's files' skill ID and install name.
constexpr char kNoSyncedSkill[] = "None: this installs an independent copy, not a synced skill.";
constexpr char kNamedBelow[] = "The \u201cLocal folder name\u201d chosen below.";
constexpr char kDestination[] = "Destination: ";
constexpr char kClaude[] = "Available to Claude";
constexpr char kCodex[] = "Available to Codex";
constexpr char kInstallNote[] =
    "Creates a new independent personal identity. Existing files are protected. This does not subscribe, enroll "
    "cloud sync or reload a running agent. Downloaded copies cannot be recalled; public availability is checked "
    "again immediately before importing.";
constexpr char kAcknowledge[] = "I reviewed all files, source, license, agents and this destination";
constexpr char kAvailabilityPaused[] = "Availability check paused until ";
constexpr char kReviewRetained[] = ". Your exact review is retained; installation has not started.";
constexpr char kInstall[] = "Install Reviewed Independent Copy";
constexpr char kStartNew[] = "Start a New Exact Release Review";

// An install refused by a wait the service asks for; when it names no time,
// the next attempt waits this long.
constexpr auto kDefaultInstallWait = std::chrono::seconds(60);

bool oneOf(const std::string& code, std::initializer_list<std::string_view> codes) {
  for (auto c : codes)
    if (code == c) return true;
  return false;
}

QString shortDateTime(Date when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}

QFont captionFixedFont() {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  return font;
}

QLabel* selectableFixed(const char* objectName, QWidget* parent) {
  auto* label = selectableLine(QString(), objectName, parent);
  label->setFont(captionFixedFont());
  return label;
}

// Takes a widget out of the sheet at once and deletes it once the event
// that may be running in it returns.
void discard(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// The folder a path names with its symbolic links resolved, as far as it
// exists.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// After the import: the copy's agents made the ones chosen, when the listing
// shows it and they differ. A copy missing from the listing is left as the
// host made it.
EngineResult<void> chooseAgents(EngineClient& client, const fs::path& folder, bool claude, bool codex) {
  const HostLibrary library(client);
  auto listing = library.list(std::nullopt, {});
  if (!listing) return std::unexpected(listing.error());
  const fs::path wanted = resolved(folder);
  for (const Skill& skill : listing->skills) {
    if (resolved(skill.file.parent_path()) != wanted) continue;
    const auto record = listing->records.find(skill.file.string());
    if (record == listing->records.end()) return {};
    std::set<std::string> agents;
    if (claude) agents.emplace(rawValue(AgentTool::claude));
    if (codex) agents.emplace(rawValue(AgentTool::codex));
    if (agents == skill.agents) return {};
    return library.setAgents(record->second, claude, codex, std::nullopt);
  }
  return {};
}

}  // namespace

std::string HostedReleaseView::clashText(const std::string& name) {
  return "A skill named \u201c" + name + "\u201d is already in your library. Choose another name.";
}

QString HostedReleaseView::pausedText(const HostInspectionStep& step) {
  const QString total = step.totalFiles ? QString::number(*step.totalFiles) : QString::fromUtf8(kUnknownTotal);
  QString text =
      QString::number(step.verifiedFiles) + QString::fromUtf8(kFilesOf) + total + QString::fromUtf8(kPausedUntil);
  if (step.retryNotBefore) text += shortDateTime(*step.retryNotBefore);
  return text + '.';
}

QString HostedReleaseView::installRetryText(Date until) {
  return QString::fromUtf8(kAvailabilityPaused) + shortDateTime(until) + QString::fromUtf8(kReviewRetained);
}

HostedReleaseView::HostedReleaseView(LibraryModel& model, HostedSkillLink link, QWidget* parent)
    : QDialog(parent), model_(model), link_(std::move(link)) {
  setObjectName(QStringLiteral("releaseReview"));
  setWindowTitle(QString::fromUtf8(kReleaseTitle));
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  cancel_ = new QPushButton(QString::fromUtf8(kReleaseCancel));
  cancel_->setObjectName(QStringLiteral("cancel"));
  // Cancel closes even while a step or the install runs; only the other ways
  // of closing wait for it.
  connect(cancel_, &QPushButton::clicked, this, [this] { QDialog::reject(); });
  column->addWidget(sheetTitleRow(QString::fromUtf8(kReleaseTitle), "sheetTitle", cancel_, this));

  // An exact value without a label: the address has no spaces, and only the
  // exact value's text wraps at any character and stays selectable.
  auto* address = new CollectionExactValue(QString(), qtext(link_.url()), this);
  address->setObjectName(QStringLiteral("linkAddress"));
  address->setAccessibleName(qtext(link_.url()));
  if (auto* noLabel = address->findChild<QLabel*>(QStringLiteral("exactLabel"))) noLabel->hide();
  column->addWidget(address);

  unavailable_ = new CenteredEmptyState(QString::fromUtf8(kReleaseUnavailableTitle), QString::fromUtf8(kUnavailableSymbol),
                                        QString::fromUtf8(kReleaseUnavailableText), this);
  unavailable_->setObjectName(QStringLiteral("unavailable"));
  column->addWidget(unavailable_, 1);

  progress_ = new BusyIndicator(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setFixedSize(160, 6);
  column->addWidget(progress_, 0, Qt::AlignLeft);

  paused_ = new QWidget(this);
  auto* pausedColumn = flushColumn(paused_, 8);
  pausedLine_ = plainLabel(QString(), "pausedLine", paused_);
  pausedLine_->setWordWrap(true);
  pausedColumn->addWidget(pausedLine_);
  resume_ = new QPushButton(QString::fromUtf8(kResume), paused_);
  resume_->setObjectName(QStringLiteral("resumeDownloads"));
  resume_->setAutoDefault(false);
  connect(resume_, &QPushButton::clicked, this, [this] { fetch(false); });
  pausedColumn->addWidget(resume_, 0, Qt::AlignLeft);
  column->addWidget(paused_);

  // The review: the release's facts and files, the destination and the agents
  // scroll; the acknowledgement and the install stay below.
  review_ = new QWidget(this);
  review_->setObjectName(QStringLiteral("review"));
  auto* reviewColumn = flushColumn(review_, 12);
  scroll_ = new QScrollArea(review_);
  scroll_->setObjectName(QStringLiteral("reviewScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll_);
  auto* stack = flushColumn(content, 14);
  // Room for the vertical scroll bar, so that nothing runs under it.
  stack->setContentsMargins(0, 0, 12, 0);
  title_ = plainLabel(QString(), "releaseTitle", Style::Text::headline, content);
  title_->setWordWrap(true);
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  stack->addWidget(title_);
  summary_ = plainLabel(QString(), "releaseSummary", content);
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  stack->addWidget(summary_);
  auto exact = [&](const char* label, const char* name) {
    auto* value = new CollectionExactValue(QString::fromUtf8(label), QString(), content);
    value->setObjectName(QString::fromUtf8(name));
    stack->addWidget(value);
    return value;
  };
  publisher_ = exact(kPublisher, "publisher");
  // The profile address comes from the publisher: shown to copy, never opened.
  profile_ = exact(kPublisherProfile, "publisherProfile");
  license_ = exact(kLicense, "license");
  credit_ = exact(kSourceCredit, "sourceCredit");
  hash_ = exact(kBundleHash, "bundleHash");
  auto* filesHolder = new QWidget(content);
  filesLayout_ = flushColumn(filesHolder, 0);
  stack->addWidget(filesHolder);

  auto* nameRow = new QWidget(content);
  auto* nameLine = flushRow(nameRow, 8);
  nameLine->addWidget(plainLabel(QString::fromUtf8(kFolderName), "folderNameLabel", nameRow));
  folderName_ = new QLineEdit(nameRow);
  folderName_->setObjectName(QStringLiteral("folderName"));
  folderName_->setAccessibleName(QString::fromUtf8(kFolderName));
  folderName_->setPlaceholderText(QString::fromUtf8(kFolderName));
  connect(folderName_, &QLineEdit::textEdited, this, [this](const QString& text) {
    setName(text.toStdString());
    render();
  });
  nameLine->addWidget(folderName_, 1);
  stack->addWidget(nameRow);
  destination_ = selectableFixed("destination", content);
  stack->addWidget(destination_);
  auto toggle = [&](const char* text, const char* name, bool& agent) {
    auto* box = new QCheckBox(QString::fromUtf8(text), content);
    box->setObjectName(QString::fromUtf8(name));
    connect(box, &QCheckBox::toggled, this, [this, &agent](bool on) {
      agent = on;
      // Other agents need a new acknowledgement.
      setAcknowledged(false);
      render();
    });
    stack->addWidget(box, 0, Qt::AlignLeft);
    return box;
  };
  claudeBox_ = toggle(kClaude, "claude", claude_);
  codexBox_ = toggle(kCodex, "codex", codex_);
  auto* note = plainLabel(QString::fromUtf8(kInstallNote), "installNote", Style::Text::callout, content);
  note->setWordWrap(true);
  Style::setTextColor(note, Style::label(Style::Label::secondary));
  stack->addWidget(note);
  stack->addStretch(1);
  scroll_->setWidget(content);
  reviewColumn->addWidget(scroll_, 1);

  acknowledgedBox_ = new QCheckBox(QString::fromUtf8(kAcknowledge), review_);
  acknowledgedBox_->setObjectName(QStringLiteral("acknowledged"));
  connect(acknowledgedBox_, &QCheckBox::toggled, this, [this](bool on) {
    acknowledged_ = on;
    renderTimed();
  });
  reviewColumn->addWidget(acknowledgedBox_, 0, Qt::AlignLeft);
  installRetryLine_ = plainLabel(QString(), "installRetryLine", review_);
  installRetryLine_->setWordWrap(true);
  reviewColumn->addWidget(installRetryLine_);
  install_ = new QPushButton(QString::fromUtf8(kInstall), review_);
  install_->setObjectName(QStringLiteral("install"));
  install_->setDefault(true);
  connect(install_, &QPushButton::clicked, this, &HostedReleaseView::install);
  reviewColumn->addWidget(install_, 0, Qt::AlignLeft);
  column->addWidget(review_, 1);

  errorLine_ = selectableLine(QString(), "reviewError", this);
  Style::setTextColor(errorLine_, Brand::attention);
  column->addWidget(errorLine_);

  startNew_ = new QPushButton(QString::fromUtf8(kStartNew), this);
  startNew_->setObjectName(QStringLiteral("startNewReview"));
  startNew_->setAutoDefault(false);
  connect(startNew_, &QPushButton::clicked, this, [this] { fetch(true); });
  column->addWidget(startNew_, 0, Qt::AlignLeft);
  // Takes the spare height only while nothing else wants it: the review
  // (stretch 1) grows first.
  column->addStretch(0);

  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, &HostedReleaseView::renderTimed);
  connect(this, &QDialog::finished, this, &HostedReleaseView::forget);
  render();
}

HostedReleaseView::~HostedReleaseView() = default;

// --- Closing ------------------------------------------------------------------

void HostedReleaseView::reject() {
  if (loading_) return;
  QDialog::reject();
}

void HostedReleaseView::closeEvent(QCloseEvent* event) {
  if (loading_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void HostedReleaseView::keyPressEvent(QKeyEvent* event) {
  // Escape is Cancel's key: it closes even while a step or the install runs.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    cancel_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void HostedReleaseView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  tick_.start();
  fetch(true);
}

void HostedReleaseView::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) forget();
  QDialog::hideEvent(event);
}

void HostedReleaseView::forget() {
  tick_.stop();
  if (task_) task_->cancel();
  task_.reset();
  generation_ = QUuid::createUuid();
  inspection_.reset();
  hostStep_.reset();
  acknowledged_ = false;
  loading_ = false;
  render();
}

// --- The inspection -------------------------------------------------------------

bool HostedReleaseView::enabled() const { return model_.accountSync().configuration().enabled(); }

void HostedReleaseView::fetch(bool reset) {
  if (!enabled()) return;
  if (task_) task_->cancel();
  if (reset) {
    generation_ = QUuid::createUuid();
    inspection_.reset();
    hostStep_.reset();
    acknowledged_ = false;
    installRetry_.reset();
  }
  loading_ = true;
  error_.reset();
  fetchFromHost(generation_);
}

void HostedReleaseView::fetchFromHost(QUuid ticket) {
  // Resuming continues the held inspection; without one the host starts anew.
  std::optional<std::string> id;
  if (hostStep_) id = hostStep_->inspectionID;
  task_ = tasks_.start(runInspection(ticket, link_, std::move(id)));
  render();
}

tasks::Task<void> HostedReleaseView::runInspection(QUuid ticket, HostedSkillLink link,
                                                   std::optional<std::string> inspectionID) {
  PersonalSyncSession& session = model_.accountSync();
  auto call = session.inspectPublic(std::move(link), std::move(inspectionID));
  auto step = co_await call;
  const bool cancelled = co_await tasks::cancelled();
  if (cancelled || generation_ != ticket) co_return;
  if (step) {
    hostStep_ = std::move(*step);
    if (hostStep_->inspection) {
      // Held once: the bundle carries every file's bytes.
      inspection_ = std::move(*hostStep_->inspection);
      hostStep_->inspection.reset();
      ++inspectionRevision_;
      setName(Library::slug(inspection_->release.title));
    }
  } else {
    // The next attempt starts a new inspection; a review already shown stays.
    const auto* engine = std::get_if<EngineError>(&step.error());
    const bool unreachable = engine && oneOf(engine->code(), {"transport_unavailable", "offline"});
    error_ = unreachable ? std::string(unreachableText) : userText(step.error());
    hostStep_.reset();
  }
  loading_ = false;
  render();
}

// --- The install ------------------------------------------------------------------

void HostedReleaseView::install() {
  // The button is disabled otherwise; Return reaches here only through it.
  if (!inspection_ || !installEnabled()) return;
  // Turned off and on by the drawing (which keeps its focus), as the review allows.
  installing_.begin(install_, ActionOutcome::WhileWorking::on);
  loading_ = true;
  error_.reset();
  installFromHost(*inspection_, generation_);
}

void HostedReleaseView::installFromHost(const HostedInspection& inspection, QUuid ticket) {
  if (!hostStep_) {
    loading_ = false;
    render();
    installing_.settle();
    return;
  }
  task_ = tasks_.start(runInstall(ticket, hostStep_->inspectionID, inspection.bundle, name_, claude_, codex_));
  render();
}

tasks::Task<void> HostedReleaseView::runInstall(QUuid ticket, std::string inspectionID, SyncBundle bundle,
                                                std::string name, bool claude, bool codex) {
  PersonalSyncSession& session = model_.accountSync();
  auto call = session.importPublic(std::move(inspectionID), std::move(bundle), name);
  auto placed = co_await call;
  bool cancelled = co_await tasks::cancelled();
  // Closed or superseded meanwhile: the host may have installed the copy, but
  // its agents stay as the host made them and nothing is reloaded.
  if (cancelled) co_return;
  if (generation_ != ticket) {
    installing_.settle("a newer review took the sheet's place, which it shows");
    co_return;
  }
  if (!placed) {
    failInstall(placed.error(), name);
    co_return;
  }
  const fs::path folder = *placed;
  if (EngineClient* client = session.host()) {
    auto agentsCall = tasks::onClientThread(*client, [client, folder, claude, codex](std::stop_token) {
      return chooseAgents(*client, folder, claude, codex);
    });
    auto agents = co_await agentsCall;
    if (!agents) {
      cancelled = co_await tasks::cancelled();
      if (!cancelled && generation_ == ticket) failInstall(AppFailure(agents.error()), name);
      co_return;
    }
  }
  loading_ = false;
  model_.refresh((folder / "SKILL.md").string(), false);
  // The sheet closes on the new copy, selected in the library.
  installing_.settle();
  accept();
}

void HostedReleaseView::failInstall(const AppFailure& failure, const std::string& name) {
  const auto* engine = std::get_if<EngineError>(&failure);
  const std::string code = engine ? engine->code() : std::string();
  if (!engine) {
    error_ = std::string(mismatchText);
    acknowledged_ = false;
  } else if (oneOf(code, {"local_conflict", "name_taken"})) {
    // The host answers a folder that already exists with name_taken.
    error_ = clashText(name);
    acknowledged_ = false;
  } else if (code == "review_stale") {
    error_ = std::string(expiredText);
    inspection_.reset();
    hostStep_.reset();
  } else if (code == "quota_exceeded") {
    error_ = std::string(capacityText);
  } else if (oneOf(code, {"unavailable", "not_found", "gone", "withdrawn"})) {
    error_ = std::string(withdrawnText);
    inspection_.reset();
    hostStep_.reset();
  } else if (oneOf(code, {"rate_limited", "paused", "transport_unavailable", "busy"})) {
    if (const auto seconds = engine->data()["retryNotBefore"].integer())
      installRetry_ = Date(std::chrono::seconds(*seconds));
    else
      installRetry_ = model_.now() + kDefaultInstallWait;
  } else {
    error_ = engine->userMessage();
  }
  loading_ = false;
  render();
  // The refusal told on its line; a wait is shown where Install says when
  // it can be tried again.
  if (error_)
    installing_.refuse(errorLine_, qtext(*error_));
  else if (installRetry_)
    installing_.refuse(installRetryLine_, installRetryText(*installRetry_));
  else
    installing_.settle();
}

// --- State ------------------------------------------------------------------------

void HostedReleaseView::setAcknowledged(bool on) {
  acknowledged_ = on;
  const QSignalBlocker quiet(acknowledgedBox_);
  acknowledgedBox_->setChecked(on);
}

void HostedReleaseView::setName(std::string name) {
  name_ = std::move(name);
  // A new folder name needs a new acknowledgement.
  setAcknowledged(false);
}

bool HostedReleaseView::resumeEnabled() const {
  if (loading_) return false;
  return !(hostStep_ && hostStep_->retryNotBefore && model_.now() < *hostStep_->retryNotBefore);
}

bool HostedReleaseView::installEnabled() const {
  if (loading_ || !acknowledged_ || name_.empty() || (!claude_ && !codex_)) return false;
  return !(installRetry_ && model_.now() < *installRetry_);
}

// --- Drawing ------------------------------------------------------------------------

void HostedReleaseView::render() {
  const bool on = enabled();
  unavailable_->setVisible(!on);
  progress_->setVisible(on && loading_);

  const bool paused = on && !inspection_ && hostStep_ && hostStep_->retryNotBefore;
  if (paused) pausedLine_->setText(pausedText(*hostStep_));
  paused_->setVisible(paused);

  const bool reviewing = on && inspection_.has_value();
  if (reviewing) renderReview();
  review_->setVisible(reviewing);

  errorLine_->setText(error_ ? qtext(*error_) : QString());
  errorLine_->setVisible(on && error_.has_value());
  startNew_->setVisible(on && !inspection_ && error_ && !loading_);
  renderTimed();
}

void HostedReleaseView::renderReview() {
  const HostedInspection& inspection = *inspection_;
  if (shownRevision_ != inspectionRevision_) {
    shownRevision_ = inspectionRevision_;
    const HostedRelease& release = inspection.release;
    title_->setText(qtext(release.title));
    summary_->setText(shownText(release.summary));
    const QString notSupplied = QString::fromUtf8(kNotSupplied);
    publisher_->setValue(qtext(release.publisher.displayName));
    profile_->setValue(release.publisher.profileUrl ? qtext(*release.publisher.profileUrl) : notSupplied);
    license_->setValue(qtext(release.license));
    credit_->setValue(release.sourceCredit ? qtext(*release.sourceCredit) : notSupplied);
    // The digest of the manifest delivered, not the one the release names.
    hash_->setValue(qtext(inspection.bundle.hash()));
    if (files_) {
      filesLayout_->removeWidget(files_);
      discard(files_);
    }
    files_ = new CollectionVersionView(
        hostedVersion(inspection.bundle, release.releaseId, kReleaseFilesLabel, inspection.validation.data(),
                      {{}, kNoSyncedSkill, kNamedBelow}),
        kPageSize,
        filesLayout_->parentWidget());
    files_->setObjectName(QStringLiteral("releaseFiles"));
    filesLayout_->addWidget(files_);
    files_->show();
    scroll_->ensureVisible(0, 0);
  }
  const QString typed = qtext(name_);
  if (folderName_->text() != typed) folderName_->setText(typed);
  // The name exactly as typed, spaces and all; appended as text, so that a
  // name starting with "/" cannot replace the folder.
  destination_->setText(QString::fromUtf8(kDestination) +
                        qtext((model_.library().home() / ".agents/skills").string() + "/" + name_));
  {
    const QSignalBlocker quietClaude(claudeBox_);
    const QSignalBlocker quietCodex(codexBox_);
    claudeBox_->setChecked(claude_);
    codexBox_->setChecked(codex_);
  }
  const QSignalBlocker quiet(acknowledgedBox_);
  acknowledgedBox_->setChecked(acknowledged_);
}

void HostedReleaseView::renderTimed() {
  resume_->setEnabled(resumeEnabled());
  // Off while its work runs, keeping the focus it has.
  setEnabledKeepingFocus(install_, installEnabled());
  installRetryLine_->setVisible(installRetry_.has_value());
  if (installRetry_) installRetryLine_->setText(installRetryText(*installRetry_));
}

}  // namespace ruroz
