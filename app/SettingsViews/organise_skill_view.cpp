#include "organise_skill_view.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

constexpr std::string_view kMoveTitle = "Move ";
constexpr std::string_view kUseTitle = "Use ";
constexpr std::string_view kUseTitleEnd = " with Claude and Codex";
constexpr std::string_view kSharedExplanation =
    "Choose where this skill is available. A link stays in the old place, so anything using it keeps working.";
constexpr std::string_view kExplanation =
    "Zevaved moves this skill into your shared skills folder, so you can turn it on for either agent. A link stays "
    "in the old place, so anything using it keeps working.";
constexpr std::string_view kAvailableIn = "Available in";
constexpr std::string_view kAllProjects = "All your projects";
constexpr std::string_view kFolderName = "Folder name";
constexpr std::string_view kDetails = "Details";
constexpr std::string_view kCancel = "Cancel";
constexpr std::string_view kMove = "Move";
constexpr std::string_view kMoved = "Moved ";
constexpr std::string_view kAlreadyThere =
    "The skill is already in this folder. Choose another place or folder name to move it.";
constexpr std::string_view kRecordMissing = "This skill isn\u2019t in the library any more. Refresh and try again.";

constexpr std::string_view kSharedFolder = ".agents/skills";
constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kPreviewMove = "Move ";
constexpr std::string_view kPreviewLink = "Link ";
constexpr std::string_view kPreviewLinkEnd = " (the original place keeps working)";
constexpr std::string_view kPreviewIdentity = "The skill keeps its identity and the agents that see it now.";

constexpr std::string_view kSymbol = "folder";
constexpr int kOrganisePadding = 26;
constexpr int kOrganiseSpacing = 18;
constexpr int kPreviewSpacing = 6;
// Long project paths would widen the picker past the dialog.
constexpr int kPickerMinimumCharacters = 24;

// Only spaces and tabs: a line break typed into the name stays for the host
// to judge.
std::string trimmedSpacesAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Drops every size the layout and the layouts below it keep, also those of
// child widgets' own layouts and the items that hold those widgets: a preview
// line's new text changes the height of the group that holds it before any
// of them has heard of it.
void forgetSizes(QLayout* layout) {
  for (int index = 0; index < layout->count(); ++index) {
    QLayoutItem* item = layout->itemAt(index);
    if (QWidget* widget = item->widget()) {
      if (widget->layout()) forgetSizes(widget->layout());
      widget->updateGeometry();
    } else if (QLayout* inner = item->layout()) {
      forgetSizes(inner);
    }
  }
  layout->invalidate();
}

}  // namespace

OrganiseSkillView::OrganiseSkillView(LibraryModel& model, Skill skill, QWidget* parent)
    : QDialog(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("organiseSkill");
  const bool shared = model_.library().sharedScope(skill_, model_.settings().projects).has_value();
  const std::string title =
      shared ? std::string(kMoveTitle) + skill_.name : std::string(kUseTitle) + skill_.name + std::string(kUseTitleEnd);
  setWindowTitle(qtext(title));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kOrganisePadding, kOrganisePadding, kOrganisePadding, kOrganisePadding);
  column->setSpacing(kOrganiseSpacing);

  auto* heading = new DialogHeading(qtext(title), qtext(kSymbol), qtext(shared ? kSharedExplanation : kExplanation));
  // The heading's own names are generic; the window's tests read these.
  if (auto* label = heading->findChild<QLabel*>("title")) label->setObjectName("organiseTitle");
  if (auto* label = heading->findChild<QLabel*>("subtitle")) label->setObjectName("organiseExplanation");
  column->addWidget(heading);

  auto* form = new QFormLayout;
  form->setContentsMargins(0, 0, 0, 0);
  form->setVerticalSpacing(kOrganiseSpacing);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  availableIn_ = new QComboBox(this);
  availableIn_->setObjectName("availableIn");
  availableIn_->setAccessibleName(qtext(kAvailableIn));
  availableIn_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  availableIn_->setMinimumContentsLength(kPickerMinimumCharacters);
  availableIn_->addItem(qtext(kAllProjects), QString::fromStdString(model_.library().home().string()));
  for (const auto& project : model_.settings().projects) {
    const QString path = QString::fromStdString(project);
    availableIn_->addItem(path, path);
    availableIn_->setItemData(availableIn_->count() - 1, plainToolTip(path), Qt::ToolTipRole);
  }
  form->addRow(qtext(kAvailableIn), availableIn_);
  folderName_ = new QLineEdit(this);
  folderName_->setObjectName("folderName");
  folderName_->setAccessibleName(qtext(kFolderName));
  form->addRow(qtext(kFolderName), folderName_);
  column->addLayout(form);
  hint_ = plainLabel(qtext(kAlreadyThere), "organiseHint", Style::Text::caption, this);
  hint_->setWordWrap(true);
  Style::setLabelColor(hint_, Style::Label::secondary);
  hint_->hide();
  // Heard with the fields it explains, not again among the dialog's texts
  // as it opens.
  readsWhereItStands(hint_);
  column->addWidget(hint_);

  // The preview sits inside the collapsed "Details" group until the first
  // preview is made.
  auto* lines = new QWidget(this);
  lines->setObjectName("detailsContent");
  auto* linesColumn = flushColumn(lines, kPreviewSpacing);
  QFont fixed = Style::monospacedFont();
  fixed.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  for (QLabel*& line : previewLines_) {
    line = selectableLine(QString(), "previewLine", lines);
    line->setFont(fixed);
    linesColumn->addWidget(line);
  }
  details_ = disclosureToggle(qtext(kDetails), "details", lines, this);
  details_->setFont(Style::font(Style::Text::caption));
  details_->hide();
  auto* detailsGroup = new QVBoxLayout;
  detailsGroup->setContentsMargins(0, 0, 0, 0);
  detailsGroup->setSpacing(kPreviewSpacing);
  detailsGroup->addWidget(details_, 0, Qt::AlignLeft);
  detailsGroup->addWidget(lines);
  column->addLayout(detailsGroup);
  connect(details_, &QToolButton::toggled, this, [this] { fitHeight(); });

  error_ = errorLine("organiseError", this);
  column->addWidget(error_);

  auto* cancel = new QPushButton(qtext(kCancel), this);
  cancel->setObjectName("cancel");
  move_ = new QPushButton(qtext(kMove), this);
  move_->setObjectName("move");
  move_->setEnabled(false);
  column->addWidget(dialogActions({cancel, move_}, cancel, move_, this));

  // Cancel closes at any time; a move already sent goes on by itself.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(move_, &QPushButton::clicked, this, &OrganiseSkillView::startMove);
  connect(availableIn_, &QComboBox::currentIndexChanged, this, &OrganiseSkillView::updatePreview);
  connect(folderName_, &QLineEdit::textChanged, this, &OrganiseSkillView::updatePreview);
  fitHeight();
}

void OrganiseSkillView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  availableIn_->setCurrentIndex(0);
  folderName_->setText(QString::fromStdString(skill_.folder().filename().string()));
  updatePreview();
}

std::string OrganiseSkillView::destination() const { return availableIn_->currentData().toString().toStdString(); }

std::string OrganiseSkillView::name() const { return folderName_->text().toStdString(); }

std::array<std::string, 3> OrganiseSkillView::hostMovePreview() const {
  const fs::path base = fs::path(destination()) / kSharedFolder;
  // Trimmed as the move sends it: a name of only spaces sends none, and the
  // host keeps the folder's own name.
  const std::string typed = trimmedSpacesAndTabs(name());
  const std::string folderName = typed.empty() ? skill_.folder().filename().string() : typed;
  // A name that gives no slug leaves the shared folder itself as the place.
  const std::string slug = Library::slug(folderName);
  const fs::path target = slug.empty() ? base : base / slug;
  const std::string from = skill_.folder().string();
  const std::string to = target.string();
  return {
      std::string(kPreviewMove) + from + std::string(kArrow) + to,
      std::string(kPreviewLink) + from + std::string(kArrow) + to + std::string(kPreviewLinkEnd),
      std::string(kPreviewIdentity),
  };
}

bool OrganiseSkillView::movesOntoItself() const {
  const fs::path base = fs::path(destination()) / kSharedFolder;
  const std::string typed = trimmedSpacesAndTabs(name());
  const std::string slug = Library::slug(typed.empty() ? skill_.folder().filename().string() : typed);
  std::error_code failed;
  return fs::equivalent(slug.empty() ? base : base / slug, skill_.folder(), failed);
}

void OrganiseSkillView::updatePreview() {
  if (!appeared_) return;
  hostPreview_ = hostMovePreview();
  for (std::size_t index = 0; index < previewLines_.size(); ++index)
    previewLines_[index]->setText(QString::fromStdString((*hostPreview_)[index]));
  details_->show();
  // Where the skill already is there is nothing to move: Move is off, and
  // the fields the person changes are heard with why.
  const bool itself = movesOntoItself();
  hint_->setVisible(itself);
  for (QWidget* field : std::initializer_list<QWidget*>{availableIn_, folderName_})
    field->setAccessibleDescription(itself ? hint_->text() : QString());
  setMoving(moving_);
  fitHeight();
}

void OrganiseSkillView::startMove() {
  if (!hostPreview_ || moving_) return;
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    // The window shows the host failure; the dialog stays as it is.
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  applyThroughHost(HostLibrary(*client));
}

void OrganiseSkillView::applyThroughHost(HostLibrary host) {
  // The last listing no longer holds the skill: nothing to address it by.
  const auto record = model_.hostRecords().find(skill_.id());
  if (record == model_.hostRecords().end()) {
    outcome_.begin(move_);
    showError(std::string(kRecordMissing));
    return;
  }
  const std::string chosen = destination();
  std::optional<fs::path> project;
  if (chosen != model_.library().home().string()) project = fs::path(chosen);
  // Sent as typed apart from the outer spaces and tabs; the host makes the
  // folder name from it.
  std::string newName = trimmedSpacesAndTabs(name());
  showError(std::nullopt);
  outcome_.begin(move_);
  setMoving(true);
  tasks::startOwned(&model_, runMove(this, model_, host, record->second, std::move(project), std::move(newName)));
}

tasks::Task<void> OrganiseSkillView::runMove(QPointer<OrganiseSkillView> self, LibraryModel& model, HostLibrary host,
                                             HostLibrary::Record record, std::optional<fs::path> project,
                                             std::string name) {
  // Named before the wait: the sheet may be gone by its end.
  const std::string skillName = self ? self->skill_.name : std::string();
  auto call = tasks::onClientThread(
      host.client(), [host, record, project, name](std::stop_token) { return host.move(record, project, name); });
  auto moved = co_await call;
  if (!moved) {
    // A move whose answer was lost may have been made: the library is read
    // again, as its message says.
    if (moved.error().changeMayHaveFinished()) model.refresh(std::nullopt, false);
    if (self) {
      self->setMoving(false);
      self->showError(HostLibrary::setupMessage(AppFailure(moved.error()), HostLibrary::SetupContext::move));
    }
    co_return;
  }
  // A reply that names no folder gives nothing to select.
  std::optional<std::string> select;
  if (moved->folder) select = (*moved->folder / "SKILL.md").string();
  // The window lands on the moved skill's row once it is listed and tells
  // the move there.
  model.refreshAfterAction(std::move(select), skillName.empty() ? std::string() : std::string(kMoved) + skillName + ".");
  if (self) {
    // The window tells the move; the sheet has nothing to add.
    self->outcome_.settle();
    // Closed already when the user cancelled while the move ran.
    if (self->isVisible()) self->accept();
    self->setMoving(false);
  }
}

void OrganiseSkillView::setMoving(bool moving) {
  moving_ = moving;
  // While the move runs, its outcome keeps Move off with the focus on it.
  if (!outcome_.running()) move_->setEnabled(hostPreview_.has_value() && !moving_ && !movesOntoItself());
}

void OrganiseSkillView::showError(std::optional<std::string> text) {
  if (outcome_.running()) {
    // The answer to Move: shown and told once, the focus back on Move.
    if (text) outcome_.refuse(error_, QString::fromStdString(*text));
    else outcome_.settle();
    setMoving(moving_);
  } else {
    error_->setText(text ? QString::fromStdString(*text) : QString());
    error_->setVisible(text.has_value());
  }
  fitHeight();
}

void OrganiseSkillView::fitHeight() {
  // Wrapped labels claim more height than they need at the dialog's width;
  // the dialog takes exactly what its content needs there.
  forgetSizes(layout());
  setFixedSize(kWidth, layout()->totalHeightForWidth(kWidth));
}

}  // namespace ruroz
