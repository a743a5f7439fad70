#include "Sheets/new_skill_view.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kNewSkillPadding = 28;
constexpr int kNewSkillSpacing = 20;

}  // namespace

QString NewSkillView::folderPreview(const std::string& base, const QString& name) {
  return qtext(kFolderPrefix) + qtext(base) + qtext(kSharedFolder) + qtext(Library::slug(name.toStdString()));
}

NewSkillView::NewSkillView(LibraryModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("newSkillView");
  setWindowTitle(qtext(kTitle));
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kNewSkillPadding, kNewSkillPadding, kNewSkillPadding, kNewSkillPadding);
  column->setSpacing(kNewSkillSpacing);
  column->addWidget(new DialogHeading(qtext(kTitle), qtext(kSymbol), qtext(kSubtitle)));

  project_ = new QCheckBox(qtext(kProjectToggle));
  project_->setObjectName("newSkillProject");
  column->addWidget(project_);

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
  name_ = new QLineEdit;
  name_->setObjectName("newSkillName");
  name_->setAccessibleName(qtext(kName));
  name_->setPlaceholderText(qtext(kNamePlaceholder));
  description_ = new QPlainTextEdit;
  description_->setObjectName("newSkillDescription");
  description_->setAccessibleName(qtext(kDescription));
  description_->setPlaceholderText(qtext(kDescriptionPlaceholder));
  description_->setTabChangesFocus(true);
  form->addRow(qtext(kName), name_);
  form->addRow(qtext(kDescription), description_);
  column->addLayout(form);

  folder_ = new QLabel;
  folder_->setObjectName("newSkillFolder");
  folder_->setTextFormat(Qt::PlainText);
  folder_->setWordWrap(true);
  folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folder_->setFont(Style::monospacedFont(Style::font(Style::Text::caption).pointSizeF()));
  Style::setLabelColor(folder_, Style::Label::secondary);
  column->addWidget(folder_);

  error_ = errorLine("newSkillError");
  column->addWidget(error_);

  auto* cancel = new QPushButton(qtext(kCancel));
  cancel->setObjectName("cancelButton");
  create_ = new QPushButton(qtext(kCreate));
  create_->setObjectName("createSkillButton");
  column->addWidget(dialogActions({cancel, create_}, cancel, create_));

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, &NewSkillView::create);
  connect(project_, &QCheckBox::toggled, this, [this](bool on) {
    projectDestination_ = on;
    showState();
  });
  connect(name_, &QLineEdit::textChanged, this, &NewSkillView::showState);
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    fitDescription();
    showState();
  });
  connect(&model_, &LibraryModel::projectChanged, this, &NewSkillView::showState);
  connect(&model_, &LibraryModel::settingsChanged, this, &NewSkillView::showState);
  fitDescription();
  showState();
}

void NewSkillView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  // Each appearance starts in the project when there is one.
  projectDestination_ = !model_.project().empty();
  const QSignalBlocker quiet(project_);
  project_->setChecked(projectDestination_);
  showState();
}

bool NewSkillView::inProject() const { return projectDestination_ && !model_.project().empty(); }

std::string NewSkillView::baseFolder() const {
  return inProject() ? model_.project() : model_.library().home().string();
}

void NewSkillView::showState() {
  project_->setVisible(!model_.project().empty());
  folder_->setText(folderPreview(baseFolder(), name_->text()));
  const bool named = !Library::slug(name_->text().toStdString()).empty();
  const bool described = !description_->toPlainText().trimmed().isEmpty();
  // Off while the host makes the skill: pressed again it would ask twice.
  if (!outcome_.running()) create_->setEnabled(named && described);
}

void NewSkillView::fitDescription() {
  // Three lines at first, growing with the text up to five, then scrolling.
  int lines = 0;
  for (QTextBlock block = description_->document()->begin(); block.isValid(); block = block.next())
    lines += std::max(1, block.lineCount());
  lines = std::clamp(lines, kMinimumLines, kMaximumLines);
  const QMargins margins = description_->contentsMargins();
  const int height = lines * description_->fontMetrics().lineSpacing() +
                     2 * int(description_->document()->documentMargin()) + margins.top() + margins.bottom();
  if (description_->height() == height && description_->minimumHeight() == height) return;
  description_->setFixedHeight(height);
  if (isVisible()) adjustSize();
}

void NewSkillView::showError(const std::string& text) {
  // Told once the sheet settles, each refusal anew: each answers another
  // Create Skill.
  outcome_.refuse(error_, qtext(text));
  // Typed meanwhile, the name or the description may leave nothing to make.
  showState();
  adjustSize();
}

void NewSkillView::create() {
  if (!create_->isEnabled() || outcome_.running()) return;
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  outcome_.begin(create_);
  std::optional<std::filesystem::path> project;
  if (inProject()) project = std::filesystem::path(model_.project());
  // The host derives the folder from the name as typed and checks it; the
  // description goes as typed too.
  tasks_.start(runCreate(HostLibrary(*client), name_->text().toStdString(), description_->toPlainText().toStdString(),
                         std::move(project)));
}

tasks::Task<void> NewSkillView::runCreate(HostLibrary host, std::string name, std::string description,
                                          std::optional<std::filesystem::path> project) {
  auto call = tasks::onClientThread(host.client(), [host, name, description, project](std::stop_token) {
    return host.create(name, description, true, true, project);
  });
  auto folder = co_await call;
  if (!folder) {
    // A new skill whose answer was lost may have been made: the library is
    // read again, as its message says.
    if (folder.error().changeMayHaveFinished()) model_.refresh(std::nullopt, false);
    showError(HostLibrary::setupMessage(AppFailure(folder.error()), HostLibrary::SetupContext::create));
    co_return;
  }
  std::optional<std::string> select;
  if (*folder) select = (**folder / "SKILL.md").string();
  // The window lands on the new skill's row once it is listed, on the
  // Skills page from wherever the sheet was opened (Ctrl+N on Discover).
  if (model_.place().kind() != AppPlace::Kind::skills) model_.setPlace(AppPlace::Kind::skills);
  model_.refreshAfterAction(std::move(select), {});
  // The sheet closes on the new skill's row: nothing to tell here.
  outcome_.settle();
  accept();
}

}  // namespace ruroz
