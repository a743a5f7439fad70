#include "pages/collection_input_view.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>
#include <utility>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {
namespace {

constexpr int kWidth = 620;
constexpr int kInputInset = 24;
constexpr int kCodexRow = 2;
constexpr int kInputProgressWidth = 60;

using InputKind = CollectionSessionAdapter::Input::Kind;

QLabel* wrapping(const QString& text, const char* name, QWidget* parent) {
  QLabel* label = plainLabel(text, name, parent);
  label->setWordWrap(true);
  return label;
}

// The folder as the file system resolves it, links followed.
std::filesystem::path resolved(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path out = std::filesystem::weakly_canonical(folder, error);
  return error ? folder.lexically_normal() : out;
}

// Fills a picker with its first row (value empty) and the rows given, and
// shows `chosen` when it is among them.
void fill(QComboBox* picker, std::string_view first, const std::vector<std::pair<std::string, QString>>& rows,
          const std::string& chosen) {
  const QSignalBlocker blocker(picker);
  picker->clear();
  picker->addItem(qtext(first), QString());
  for (const auto& [value, title] : rows) picker->addItem(title, qtext(value));
  const int at = chosen.empty() ? 0 : picker->findData(qtext(chosen));
  picker->setCurrentIndex(std::max(at, 0));
}

}  // namespace

CollectionInputView::CollectionInputView(CollectionSessionAdapter& adapter, CollectionSessionAdapter::Input input,
                                         QWidget* parent)
    : QDialog(parent), adapter_(adapter), input_(std::move(input)) {
  build();
}

CollectionInputView::CollectionInputView(CollectionSessionAdapter& adapter, CollectionSessionAdapter::Input input,
                                         LibraryModel& model, QWidget* parent)
    : QDialog(parent), adapter_(adapter), input_(std::move(input)), model_(&model) {
  build();
}

void CollectionInputView::build() {
  setObjectName(QStringLiteral("collectionInput"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kInputInset, kInputInset, kInputInset, kInputInset);
  column->setSpacing(16);

  auto heading = [&](std::string_view text) {
    QLabel* label = plainLabel(qtext(text), "inputHeading", Style::Text::title2, this);
    label->setWordWrap(true);
    column->addWidget(label);
  };
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

  switch (input_.kind) {
    case InputKind::installation: {
      setWindowTitle(qtext(installationHeading));
      // Heard with what is asked as it opens, on its first control; not
      // again as it comes back from the folder chooser.
      toldAsItOpens(this, qtext(installationText));
      heading(installationHeading);
      column->addWidget(wrapping(qtext(installationText), "installationText", this));
      auto* choose = new QPushButton(qtext(chooseParentTitle), this);
      choose->setObjectName(QStringLiteral("chooseParent"));
      choose->setAutoDefault(false);
      connect(choose, &QPushButton::clicked, this, &CollectionInputView::chooseParent);
      column->addWidget(choose, 0, Qt::AlignLeft);
      parentPath_ = wrapping(qtext(noParent), "parentPath", this);
      parentPath_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      column->addWidget(parentPath_);
      folder_ = new QLineEdit(qtext(initialFolder), this);
      folder_->setObjectName(QStringLiteral("folderName"));
      folder_->setAccessibleName(qtext(folderTitle));
      connect(folder_, &QLineEdit::textChanged, this, &CollectionInputView::refresh);
      form->addRow(qtext(folderTitle), folder_);
      agents_ = new QComboBox(this);
      agents_->setObjectName(QStringLiteral("agentsPicker"));
      agents_->setAccessibleName(qtext(agentsTitle));
      agents_->addItem(QStringLiteral("Claude and Codex"), QStringLiteral("both"));
      agents_->addItem(QStringLiteral("Claude only"), QStringLiteral("claude"));
      agents_->addItem(QStringLiteral("Codex only"), QStringLiteral("codex"));
      form->addRow(qtext(agentsTitle), agents_);
      column->addLayout(form);
      QLabel* note = wrapping(qtext(agentsNote), "agentsNote", this);
      note->setFont(Style::font(Style::Text::callout));
      Style::setTextColor(note, Style::label(Style::Label::secondary));
      column->addWidget(note);
      break;
    }
    case InputKind::copy: {
      setWindowTitle(qtext(copyHeading));
      toldAsItOpens(this, qtext(copyNote));
      heading(copyHeading);
      skill_ = new QComboBox(this);
      skill_->setObjectName(QStringLiteral("skillPicker"));
      skill_->setAccessibleName(qtext(skillTitle));
      connect(skill_, &QComboBox::currentIndexChanged, this, [this](int row) {
        skillID_ = skill_->itemData(row).toString().toStdString();
        refresh();
      });
      form->addRow(qtext(skillTitle), skill_);
      name_ = new QLineEdit(this);
      name_->setObjectName(QStringLiteral("personalName"));
      name_->setAccessibleName(qtext(nameTitle));
      connect(name_, &QLineEdit::textChanged, this, &CollectionInputView::refresh);
      form->addRow(wrapping(qtext(nameTitle), "personalNameTitle", this), name_);
      column->addLayout(form);
      column->addWidget(wrapping(qtext(copyNote), "copyNote", this));
      break;
    }
    case InputKind::comparison: {
      setWindowTitle(qtext(comparisonHeading));
      heading(comparisonHeading);
      loading_ = new QWidget(this);
      loading_->setObjectName(QStringLiteral("loadingReleases"));
      auto* loadingRow = flushRow(loading_, 8);
      auto* bar = new BusyIndicator(loading_);
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedWidth(kInputProgressWidth);
      bar->setAccessibleName(qtext(loadingReleases));
      loadingRow->addWidget(bar);
      loadingRow->addWidget(plainLabel(qtext(loadingReleases), "loadingReleasesText", loading_));
      loadingRow->addStretch(1);
      column->addWidget(loading_);
      auto picker = [&](std::string_view title, const char* name, std::string& chosen) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(qtext(title));
        connect(box, &QComboBox::currentIndexChanged, this, [this, box, &chosen](int row) {
          chosen = box->itemData(row).toString().toStdString();
          refresh();
        });
        form->addRow(qtext(title), box);
        return box;
      };
      firstRelease_ = picker(firstTitle, "firstRelease", first_);
      secondRelease_ = picker(secondTitle, "secondRelease", second_);
      column->addLayout(form);
      break;
    }
  }

  message_ = wrapping(QString(), "inputMessage", this);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Style::setTextColor(message_, Style::label(Style::Label::secondary));
  column->addWidget(message_);

  cancel_ = new QPushButton(qtext(cancelTitle), this);
  cancel_->setObjectName(QStringLiteral("cancelInput"));
  connect(cancel_, &QPushButton::clicked, this, &CollectionInputView::reject);
  review_ = new QPushButton(qtext(reviewTitle), this);
  review_->setObjectName(QStringLiteral("reviewExactFiles"));
  connect(review_, &QPushButton::clicked, this, &CollectionInputView::review);
  column->addWidget(dialogActions({cancel_, review_}, cancel_, review_, this));

  connect(&adapter_, &CollectionSessionAdapter::changed, this, &CollectionInputView::refresh);
  refresh();
}

bool CollectionInputView::validInputs() const {
  switch (input_.kind) {
    case InputKind::installation: {
      const QString folder = folder_->text();
      return parent_ && !folder.isEmpty() && folder != "." && folder != ".." && !folder.contains('/') &&
             !folder.contains('\\');
    }
    case InputKind::copy: {
      const std::string name = name_->text().toStdString();
      return !skillID_.empty() && !name.empty() && Library::slug(name) == name;
    }
    case InputKind::comparison:
      return !first_.empty() && !second_.empty() && first_ != second_;
  }
  return false;
}

bool CollectionInputView::claudeSharesCodexFolder() const {
  const std::filesystem::path& home = adapter_.session().library().home();
  return resolved(home / ".claude/skills").native() == resolved(home / ".agents/skills").native();
}

std::vector<std::string> CollectionInputView::agents() const {
  const std::string chosen = agents_ ? agents_->currentData().toString().toStdString() : "both";
  if (chosen == "both") return {"claude", "codex"};
  return {chosen};
}

void CollectionInputView::refresh() {
  const PersonalSyncSession& session = adapter_.session();
  const bool busy = session.busy();
  if (agents_) {
    // Evaluated each time: the folders may be linked while the sheet is open.
    auto* rows = qobject_cast<QStandardItemModel*>(agents_->model());
    if (QStandardItem* codex = rows ? rows->item(kCodexRow) : nullptr) codex->setEnabled(!claudeSharesCodexFolder());
  }
  if (skill_) fillSkills();
  if (firstRelease_) fillReleases();
  if (loading_) loading_->setVisible(busy);

  message_->setText(qtext(session.message().value_or("")));
  message_->setVisible(session.message().has_value());
  cancel_->setEnabled(!busy);
  review_->setEnabled(adapter_.valid(input_) && validInputs());
}

void CollectionInputView::fillSkills() {
  std::vector<std::pair<std::string, QString>> rows;
  if (const auto& status = adapter_.session().groupStatus()) {
    const auto& collections = status->collections();
    const auto local = std::ranges::find_if(collections, [&](const GroupLocalCollection& c) {
      return c.key().groupID() == input_.key.groupID() && c.key().collectionID() == input_.key.collectionID();
    });
    if (local != collections.end())
      for (const GroupOwnedEntry& owned : local->entries)
        rows.emplace_back(owned.entry.skillId, qtext(owned.entry.installName));
  }
  if (rows == skillRows_ && skill_->count() > 0) return;
  skillRows_ = std::move(rows);
  fill(skill_, chooseSkill, skillRows_, skillID_);
}

void CollectionInputView::fillReleases() {
  std::vector<std::pair<std::string, QString>> rows;
  for (const GroupRelease& release : adapter_.session().groupReleases())
    rows.emplace_back(release.releaseId, QStringLiteral("#%1 \u00b7 %2 \u00b7 %3")
                                             .arg(release.sequence)
                                             .arg(qtext(release.publishedAt), qtext(release.releaseId)));
  if (rows == releaseRows_ && firstRelease_->count() > 0) return;
  releaseRows_ = std::move(rows);
  fill(firstRelease_, chooseRelease, releaseRows_, first_);
  fill(secondRelease_, chooseRelease, releaseRows_, second_);
}

void CollectionInputView::chooseParent() {
  if (!model_) return;
  if (auto* choose = findChild<QPushButton*>(QStringLiteral("chooseParent"))) outcome_.begin(choose);
  const auto chosen =
      model_->options().prompts->chooseFolder(std::string(parentPanelMessage), std::string(parentPanelAccept), false);
  // The panel is modal: the session may have moved on meanwhile.
  if (!chosen || !adapter_.valid(input_)) {
    outcome_.settle();
    return;
  }
  parent_ = *chosen;
  refresh();
  // The chooser's answer, told once the focus is back on its button.
  outcome_.finish(parentPath_, QString::fromStdString(parent_->string()));
}

void CollectionInputView::review() {
  if (!adapter_.valid(input_) || !validInputs()) return;
  // Read before closing: the closing clears the fields' owner.
  const CollectionSessionAdapter::Input input = input_;
  const std::optional<std::filesystem::path> destination =
      parent_ ? std::optional(*parent_ / folder_->text().toStdString()) : std::nullopt;
  const std::vector<std::string> agents = this->agents();
  const std::string skillID = skillID_;
  const std::string name = name_ ? name_->text().toStdString() : std::string();
  const std::string first = first_;
  const std::string second = second_;
  PersonalSyncSession& session = adapter_.session();
  accept();
  switch (input.kind) {
    case InputKind::installation:
      if (destination) session.reviewGroupInstallation(input.key, *destination, agents);
      break;
    case InputKind::copy:
      session.reviewGroupPersonalCopy(input.key, skillID, name);
      break;
    case InputKind::comparison:
      session.compareGroupReleases(input.key, first, second);
      break;
  }
}

void CollectionInputView::dismiss() { done(QDialog::Rejected); }

void CollectionInputView::reject() {
  // Not closable while the session works.
  if (adapter_.session().busy()) return;
  QDialog::reject();
}

void CollectionInputView::done(int result) {
  if (finishing_) return;
  finishing_ = true;
  QDialog::done(result);
  if (adapter_.input() && *adapter_.input() == input_) adapter_.setInput(std::nullopt);
}

void CollectionInputView::closeEvent(QCloseEvent* event) {
  if (adapter_.session().busy()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace ruroz
