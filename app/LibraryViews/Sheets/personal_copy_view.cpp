#include "Sheets/personal_copy_view.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kPersonalCopyPadding = 28;
constexpr int kPersonalCopySpacing = 20;

bool trimmable(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Owns a copy request's task on behalf of the model, and goes once the
// request has ended.
class CopyJob : public QObject {
 public:
  explicit CopyJob(QObject* owner) : QObject(owner) {}
  tasks::TaskScope scope{this};
};

}  // namespace

QString PersonalCopyView::trimmedName(const QString& name) {
  qsizetype first = 0;
  qsizetype last = name.size();
  while (first < last && trimmable(name[first])) ++first;
  while (last > first && trimmable(name[last - 1])) --last;
  return name.mid(first, last - first);
}

PersonalCopyView::PersonalCopyView(LibraryModel& model, Skill skill, QWidget* parent)
    : QDialog(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("personalCopyView");
  const QString title = qtext(skill_.managed ? kManagedTitle : kTitle);
  setWindowTitle(title);
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPersonalCopyPadding, kPersonalCopyPadding, kPersonalCopyPadding, kPersonalCopyPadding);
  column->setSpacing(kPersonalCopySpacing);
  column->addWidget(new DialogHeading(title, qtext(kSymbol), qtext(kSubtitle)));

  auto* group = new QFrame;
  group->setObjectName("copyForm");
  group->setFrameShape(QFrame::StyledPanel);
  group->setFixedHeight(kFormHeight);
  auto* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setVerticalSpacing(14);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  name_ = new QLineEdit;
  name_->setObjectName("copyName");
  name_->setAccessibleName(qtext(kName));
  claude_ = new QCheckBox(qtext(kClaude));
  claude_->setObjectName("copyClaude");
  claude_->setChecked(true);
  codex_ = new QCheckBox(qtext(kCodex));
  codex_->setObjectName("copyCodex");
  codex_->setChecked(true);
  form->addRow(qtext(kName), name_);
  form->addRow(QString(), claude_);
  form->addRow(QString(), codex_);
  column->addWidget(group);

  auto* note = new QLabel(qtext(kNote));
  note->setObjectName("copyNote");
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  note->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(note, Style::Label::secondary);
  column->addWidget(note);

  // The disclosure: a toggle with its arrow, and the folder it reveals.
  auto* source = new QVBoxLayout;
  source->setSpacing(6);
  sourcePath_ = new QLabel(qtext(skill_.folder().string()));
  sourcePath_->setObjectName("copySourcePath");
  sourcePath_->setTextFormat(Qt::PlainText);
  sourcePath_->setWordWrap(true);
  sourcePath_->setFont(Style::font(Style::Text::caption));
  sourcePath_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  sourcePath_->setContentsMargins(20, 0, 0, 0);
  sourceToggle_ = disclosureToggle(qtext(kSource), "copySourceToggle", sourcePath_);
  source->addWidget(sourceToggle_, 0, Qt::AlignLeft);
  source->addWidget(sourcePath_);
  column->addLayout(source);

  error_ = errorLine("copyError");
  column->addWidget(error_);

  auto* cancel = new QPushButton(qtext(kCancel));
  cancel->setObjectName("cancelButton");
  create_ = new QPushButton(qtext(kCreate));
  create_->setObjectName("createCopyButton");
  column->addWidget(dialogActions({cancel, create_}, cancel, create_));

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, &PersonalCopyView::createCopy);
  connect(name_, &QLineEdit::textChanged, this, &PersonalCopyView::showState);
  connect(sourceToggle_, &QToolButton::toggled, this, [this] { adjustSize(); });
  showState();
}

void PersonalCopyView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every showing starts from the default name, whatever was typed before.
  if (!event->spontaneous()) name_->setText(qtext(skill_.folder().filename().string()) + qtext(kSuffix));
}

void PersonalCopyView::showState() {
  // Off while the host copies: pressed again it would ask twice.
  if (!outcome_.running()) create_->setEnabled(!trimmedName(name_->text()).isEmpty());
}

void PersonalCopyView::refuse(const std::string& text) {
  outcome_.refuse(error_, qtext(text));
  // Edited meanwhile, the name may leave nothing to copy to.
  showState();
  adjustSize();
}

void PersonalCopyView::createCopy() {
  if (!create_->isEnabled() || outcome_.running()) return;
  auto host = model_.accountSync().hostLibrary();
  if (!host) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  outcome_.begin(create_);
  // The last refusal no longer holds.
  error_->setText(QString());
  error_->hide();
  adjustSize();
  const auto record = model_.hostRecords().find(skill_.id());
  if (record == model_.hostRecords().end()) {
    refuse(kNoRecord);
    return;
  }
  // A group's skill is copied from the group's own page, never through here.
  if (record->second.managed == kCollection) {
    refuse(kGroupSkill);
    return;
  }
  const std::string name = trimmedName(name_->text()).toStdString();
  auto* job = new CopyJob(&model_);
  job->scope.start(runCopy(this, model_, *host, record->second, name, claude_->isChecked(), codex_->isChecked(), job));
}

tasks::Task<void> PersonalCopyView::runCopy(QPointer<PersonalCopyView> self, LibraryModel& model, HostLibrary host,
                                            HostLibrary::Record record, std::string name, bool claude, bool codex,
                                            QObject* job) {
  auto call = tasks::onClientThread(host.client(), [host, record, name, claude, codex](std::stop_token) {
    return host.duplicate(record, name, claude, codex);
  });
  auto folder = co_await call;
  job->deleteLater();
  if (!folder) {
    if (!self) co_return;
    const std::string code = folder.error().code();
    if (code == "name_taken" || code == "local_conflict")
      self->refuse(kTakenBefore + name + kTakenAfter);
    else
      self->refuse(userText(AppFailure(folder.error())));
    co_return;
  }
  // The copy's own SKILL.md, not the one it was copied from.
  std::optional<std::string> select;
  if (*folder) select = (**folder / "SKILL.md").string();
  model.refresh(std::move(select), false);
  if (!self) co_return;
  // The sheet closes on the copy's row: nothing to tell here.
  self->outcome_.settle();
  self->accept();
}

}  // namespace ruroz
