#include "destination_selection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <filesystem>

#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

namespace fs = std::filesystem;

constexpr int kDestinationInset = 24;
constexpr int kDestinationSpacing = 18;
constexpr auto kSharedFolder = ".agents/skills";
constexpr auto kCopySuffix = "-copy";

}  // namespace

DestinationSelection::DestinationSelection(PersonalSyncSession& account, SyncCloudSkill skill, QWidget* parent)
    : QDialog(parent), account_(account), skill_(std::move(skill)) {
  build();
}

DestinationSelection::DestinationSelection(PersonalSyncSession& account, SyncPendingOperation operation,
                                           QWidget* parent)
    : QDialog(parent), account_(account), operation_(std::move(operation)) {
  build();
}

bool DestinationSelection::acceptable(const std::string& parent, const std::string& folder) {
  return !parent.empty() && !folder.empty() && folder.find('/') == std::string::npos && folder != "." && folder != "..";
}

void DestinationSelection::build() {
  setObjectName("destinationSelection");
  const QString title = qtext(operation_ ? kCopyTitle : kInstallTitle);
  setWindowTitle(title);
  setAccessibleName(title);
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kDestinationInset, kDestinationInset, kDestinationInset, kDestinationInset);
  column->setSpacing(kDestinationSpacing);
  auto* heading = plainLabel(title, "destinationTitle", Style::font(Style::Text::title2, QFont::DemiBold));
  column->addWidget(heading);
  auto* intro = plainLabel(qtext(kIntro), "destinationIntro");
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  picker_ = new QComboBox;
  picker_->setObjectName("libraryFolder");
  picker_->setAccessibleName(qtext(kLibraryFolder));
  // Managed roots belong to the agents' own tools and never receive a folder.
  for (const LibraryRoot& root : account_.library().roots())
    if (!root.managed) picker_->addItem(qtext(root.url.string()), qtext(root.url.string()));
  form->addRow(qtext(kLibraryFolder), picker_);
  folder_ = new QLineEdit;
  folder_->setObjectName("newFolder");
  folder_->setAccessibleName(qtext(kNewFolder));
  form->addRow(qtext(kNewFolder), folder_);
  column->addLayout(form);

  QFont mono = Style::monospacedFont();
  mono.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  path_ = plainLabel(QString(), "destinationPath", mono);
  path_->setWordWrap(true);
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(path_);

  auto* cancel = new QPushButton(qtext(kCancel));
  cancel->setObjectName("cancelButton");
  // Return never cancels: the dialog would otherwise make it its default.
  cancel->setAutoDefault(false);
  review_ = new QPushButton(qtext(kReviewFiles));
  review_->setObjectName("reviewFiles");
  // No Return for "Review Files": a name typed in the field is reviewed only
  // on purpose.
  column->addWidget(dialogActions({review_}, cancel, nullptr, nullptr, cancel));

  connect(picker_, &QComboBox::activated, this,
          [this](int index) { setParentFolder(picker_->itemData(index).toString().toStdString()); });
  connect(folder_, &QLineEdit::textChanged, this, &DestinationSelection::showDestination);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(review_, &QPushButton::clicked, this, &DestinationSelection::reviewFiles);
  reset();
}

void DestinationSelection::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) reset();
}

void DestinationSelection::reset() {
  std::string parent = (account_.library().home() / kSharedFolder).string();
  std::string base = kFallbackName;
  if (skill_)
    base = skill_->metadata.displayName;
  else if (operation_ && operation_->metadata())
    base = operation_->metadata()->displayName;
  std::string folder = Library::slug(base) + (operation_ ? kCopySuffix : "");

  // A skill this computer already holds is proposed where it is: the review
  // then shows both versions.
  if (skill_ && account_.status())
    for (const SyncSkillState& state : account_.status()->skills()) {
      if (state.cloudID() != skill_->skillId) continue;
      if (state.localIdentity) {
        fs::path bound(state.localIdentity->path);
        if (!bound.has_filename()) bound = bound.parent_path();
        parent = bound.parent_path().string();
        folder = bound.filename().string();
      }
      break;
    }
  setParentFolder(parent);
  folder_->setText(qtext(folder));
  showDestination();
}

void DestinationSelection::setParentFolder(const std::string& parent) {
  parent_ = parent;
  // A folder outside the choices selects none; it applies all the same.
  picker_->setCurrentIndex(picker_->findData(qtext(parent_)));
  showDestination();
}

void DestinationSelection::showDestination() {
  const std::string folder = folder_->text().toStdString();
  path_->setText(qtext(parent_ + "/" + folder));
  review_->setEnabled(acceptable(parent_, folder));
}

void DestinationSelection::reviewFiles() {
  const std::string folder = folder_->text().toStdString();
  if (!acceptable(parent_, folder)) return;
  const fs::path destination = fs::path(parent_) / folder;
  // The sheet closes first; whoever owns it may let it go then, so the
  // request takes nothing from it afterwards.
  PersonalSyncSession& account = account_;
  const auto skill = skill_;
  const auto operation = operation_;
  accept();
  if (skill)
    account.reviewInstallation(*skill, destination);
  else if (operation)
    account.reviewRecoveryCopy(*operation, destination);
}

}  // namespace ruroz
