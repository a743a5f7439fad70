#include "Plugins/remote_bundle_view.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ruroz_skill_core/community/skill_repository.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr char kBundleSymbol[] = "shippingbox";
constexpr char kIntro[] =
    "Download a read-only snapshot to inspect skills, manifests and declared connections before installing.";
constexpr char kBundleRepository[] = "Repository";
constexpr char kRepositoryExample[] = "owner/repository";
constexpr char kBundleFolder[] = "Bundle folder";
constexpr char kFolderPrompt[] = "Leave empty for repository root";
constexpr char kBundleRef[] = "Branch or tag";
constexpr char kRefPrompt[] = "Default branch";
constexpr char kNotice[] =
    "Only GitHub repositories are supported. This source is supplied by you and is not verified as the "
    "marketplace\u2019s install source. Installation still uses the agent\u2019s catalogue; installed files will be "
    "compared afterwards. Nothing is executed during preview.";
constexpr char kBundleCancel[] = "Cancel";

constexpr int kBundlePadding = 28;
constexpr int kBundleSpacing = 18;
constexpr int kProgressWidth = 60;
constexpr int kProgressHeight = 6;

// A character of an owner or repository name as the prefill accepts it.
bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// Exactly one "owner/repository" pair: two non-empty runs of name characters
// around one slash, nothing before or after (not even a line break).
bool isOwnerRepository(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != slash && !isNameCharacter(text[i])) return false;
  return true;
}

QLabel* bundleSecondaryLabel(const char* text, const char* name, Style::Text style, QWidget* parent) {
  auto* label = plainLabel(QString::fromUtf8(text), name, style, parent);
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

QLineEdit* bundleTextField(const char* name, const char* accessible, const QString& prompt, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setAccessibleName(QString::fromUtf8(accessible));
  field->setPlaceholderText(prompt);
  return field;
}

}  // namespace

std::optional<std::string> RemoteBundleView::prefill(const std::string& sourceDescription) {
  const std::string prefix = SkillRepository::webPrefix();
  if (sourceDescription.starts_with(prefix)) return sourceDescription;
  if (isOwnerRepository(sourceDescription)) return prefix + sourceDescription;
  return std::nullopt;
}

std::string RemoteBundleView::origin(const std::string& repository, const std::string& folder) {
  return folder.empty() ? repository : repository + "/" + folder;
}

RemoteBundleView::RemoteBundleView(AgentPlugin plugin, PluginService service, Accept accept, QWidget* parent)
    : QDialog(parent), plugin_(std::move(plugin)), service_(service), accept_(std::move(accept)) {
  setObjectName("remoteBundle");
  const QString title = QString::fromUtf8(kTitle);
  setWindowTitle(title);
  setFixedWidth(kWidth);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kBundlePadding, kBundlePadding, kBundlePadding, kBundlePadding);
  column_->setSpacing(kBundleSpacing);
  column_->addWidget(new DialogHeading(title, QString::fromUtf8(kBundleSymbol), std::nullopt, this));
  column_->addWidget(bundleSecondaryLabel(kIntro, "intro", Style::Text::body, this));

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  repositoryField_ = bundleTextField("repository", kBundleRepository,
                               qtext(SkillRepository::webPrefix()) + QString::fromUtf8(kRepositoryExample), this);
  folderField_ = bundleTextField("folder", kBundleFolder, QString::fromUtf8(kFolderPrompt), this);
  refField_ = bundleTextField("ref", kBundleRef, QString::fromUtf8(kRefPrompt), this);
  form->addRow(QString::fromUtf8(kBundleRepository), repositoryField_);
  form->addRow(QString::fromUtf8(kBundleFolder), folderField_);
  form->addRow(QString::fromUtf8(kBundleRef), refField_);
  column_->addLayout(form);

  column_->addWidget(bundleSecondaryLabel(kNotice, "notice", Style::Text::caption, this));
  errorLabel_ = errorLine("error", this);
  column_->addWidget(errorLabel_);

  cancel_ = new QPushButton(QString::fromUtf8(kBundleCancel), this);
  cancel_->setObjectName("cancel");
  cancel_->setAutoDefault(false);
  progress_ = new BusyIndicator(this);
  progress_->setObjectName("progress");
  progress_->setFixedSize(kProgressWidth, kProgressHeight);
  progress_->setAccessibleName(QString::fromUtf8(kDownloading));
  preview_ = new QPushButton(QString::fromUtf8(kPreview), this);
  preview_->setObjectName("preview");
  column_->addWidget(dialogActions({preview_}, cancel_, preview_, this, cancel_, progress_));

  // The fields are used exactly as typed: no trimming anywhere.
  connect(repositoryField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    repository_ = text.toStdString();
    showState();
  });
  connect(folderField_, &QLineEdit::textChanged, this, [this](const QString& text) { folder_ = text.toStdString(); });
  connect(refField_, &QLineEdit::textChanged, this, [this](const QString& text) { ref_ = text.toStdString(); });
  connect(cancel_, &QPushButton::clicked, this, &RemoteBundleView::cancel);
  connect(preview_, &QPushButton::clicked, this, &RemoteBundleView::preview);
  showState();
}

RemoteBundleView::~RemoteBundleView() {
  if (task_) task_->cancel();
}

void RemoteBundleView::preview() {
  if (loading_ || repository_.empty()) return;
  loading_ = true;
  error_.reset();
  showState();
  task_ = tasks_.start(run(service_, repository_, folder_, ref_));
}

tasks::Task<void> RemoteBundleView::run(PluginService service, std::string repository, std::string folder,
                                        std::string ref) {
  auto call = service.inspectGitHub(repository, folder, ref);
  auto inspected = co_await call;
  // Cancellation is read only once the host has answered: a cancelled
  // download shows nothing and hands nothing on.
  const bool stopped = co_await tasks::cancelled();
  if (!stopped && inspected) {
    accept_(std::move(*inspected), origin(repository, folder));
    done(QDialog::Accepted);
  } else if (!stopped) {
    error_ = PluginService::message(inspected.error(), plugin_.agent, HostPlugins::Context::github);
  }
  // Also after a cancelled download, so that the sheet never stays stuck
  // downloading should it be shown again.
  loading_ = false;
  showState();
}

void RemoteBundleView::cancel() {
  if (task_) task_->cancel();
  QDialog::done(QDialog::Rejected);
}

void RemoteBundleView::showState() {
  repositoryField_->setEnabled(!loading_);
  folderField_->setEnabled(!loading_);
  refField_->setEnabled(!loading_);
  errorLabel_->setText(error_ ? qtext(*error_) : QString());
  errorLabel_->setVisible(error_.has_value());
  progress_->setVisible(loading_);
  preview_->setText(QString::fromUtf8(loading_ ? kDownloading : kPreview));
  // Only an empty field holds the button back; spaces alone are the host's to refuse.
  preview_->setEnabled(!loading_ && !repository_.empty());
  fit();
}

void RemoteBundleView::fit() {
  // The layout takes in what was shown or hidden just now first, so that a
  // hidden line leaves no gap.
  column_->activate();
  adjustSize();
}

void RemoteBundleView::done(int result) {
  if (task_) task_->cancel();
  QDialog::done(result);
}

void RemoteBundleView::reject() {
  if (loading_) return;
  QDialog::reject();
}

void RemoteBundleView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  // Each time the sheet appears, the plugin's own source replaces what the
  // Repository field holds, when it names a GitHub repository.
  if (auto repository = prefill(plugin_.sourceDescription)) repositoryField_->setText(qtext(*repository));
}

void RemoteBundleView::hideEvent(QHideEvent* event) {
  if (!event->spontaneous() && task_) task_->cancel();
  QDialog::hideEvent(event);
}

void RemoteBundleView::closeEvent(QCloseEvent* event) {
  if (loading_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void RemoteBundleView::keyPressEvent(QKeyEvent* event) {
  // Escape is the Cancel button's, also while a download runs.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    cancel();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ruroz
