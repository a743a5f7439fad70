#include "Sheets/availability_view.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Skills/agent_use.h"
#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/paths.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

constexpr int kAvailabilityPadding = 28;
constexpr int kAvailabilitySpacing = 20;
constexpr int kRowSpacing = 14;
constexpr int kBoxPadding = 8;
constexpr QSize kSwitchSize(36, 20);
constexpr int kKnobInset = 2;

QLabel* explanation(const char* text, Style::Text font, const char* name) {
  auto* label = plainLabel(qtext(text), name, Style::font(font));
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

}  // namespace

// --- The switch ------------------------------------------------------------------------------

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const { return kSwitchSize; }

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  const QRectF track =
      QRectF(QPointF(0, 0), QSizeF(kSwitchSize)).translated(0, (height() - kSwitchSize.height()) / 2.0);
  const qreal radius = track.height() / 2;
  QColor off = palette().color(QPalette::WindowText);
  off.setAlphaF(0.18f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? Brand::accent(palette()) : off);
  painter.drawRoundedRect(track, radius, radius);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  }

  const qreal knob = track.height() - 2 * kKnobInset;
  const qreal x = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
  QColor rim = Qt::black;
  rim.setAlphaF(0.15f);
  painter.setPen(QPen(rim, 0.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + kKnobInset, knob, knob));
}

// --- The sheet -------------------------------------------------------------------------------

AvailabilityView::AvailabilityView(LibraryModel& model, Skill skill, QWidget* parent)
    : QDialog(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("availabilityView");
  setWindowTitle(qtext(kTitle));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kAvailabilityPadding, kAvailabilityPadding, kAvailabilityPadding, kAvailabilityPadding);
  column->setSpacing(kAvailabilitySpacing);
  column->addWidget(new DialogHeading(qtext(kTitle), QStringLiteral("link"), shownText(skill_.name)));

  auto* box = new QGroupBox;
  box->setObjectName("availabilityAgents");
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
  rows->setSpacing(kRowSpacing);
  auto addSwitch = [&](AgentTool agent, const char* name) {
    auto* row = new QHBoxLayout;
    auto* badge = new AgentBadge(agent, true);
    auto* toggle = new SwitchButton;
    toggle->setObjectName(name);
    toggle->setAccessibleName(badge->accessibleName());
    toggle->setChecked(uses(skill_, agent));
    row->addWidget(badge, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    rows->addLayout(row);
    return toggle;
  };
  claude_ = addSwitch(AgentTool::claude, "availabilityClaude");
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  rows->addWidget(divider);
  codex_ = addSwitch(AgentTool::codex, "availabilityCodex");
  column->addWidget(box);

  column->addWidget(explanation(kExplanation, Style::Text::callout, "availabilityExplanation"));
  column->addWidget(explanation(kRestart, Style::Text::caption, "availabilityRestart"));

  error_ = errorLine("availabilityError");
  column->addWidget(error_);

  auto* cancel = new QPushButton(qtext(kCancel));
  cancel->setObjectName("cancelButton");
  auto* apply = new QPushButton(qtext(kApply));
  apply->setObjectName("applyAvailability");
  column->addWidget(dialogActions({cancel, apply}, cancel, apply));

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply, &QPushButton::clicked, this, &AvailabilityView::apply);
  fitHeight();
}

void AvailabilityView::fitHeight() {
  // Wrapped labels claim more height than they need at the sheet's width;
  // the sheet takes exactly what its content needs there.
  setFixedSize(kWidth, layout()->totalHeightForWidth(kWidth));
}

void AvailabilityView::keyPressEvent(QKeyEvent* event) {
  // "Apply Changes" looks prominent but answers no key: a change to the
  // agents' folders is made only by a deliberate click.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void AvailabilityView::apply() {
  const auto scope = model_.library().sharedScope(skill_, model_.settings().projects);
  if (!scope) {
    showError(kOrganiseFirst);
    return;
  }
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    // The window shows the host failure; the sheet stays as it is.
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  // A skill missing from the last listing has nothing to address it by.
  const auto record = model_.hostRecords().find(skill_.id());
  if (record == model_.hostRecords().end()) return;
  // The user library goes without a project, as the model's one-agent change
  // sends it: the scope is spelled as the settings spell it, standardised on
  // both sides, links not followed.
  std::optional<fs::path> project;
  if (paths::standardized(*scope) != paths::standardized(model_.library().home())) project = *scope;
  tasks_.start(runApply(client, record->second, std::move(project)));
}

tasks::Task<void> AvailabilityView::runApply(EngineClient* client, HostLibrary::Record record,
                                             std::optional<fs::path> project) {
  // The switches as they stand when the job runs; each press sends its own.
  const bool claude = claude_->isChecked();
  const bool codex = codex_->isChecked();
  auto call = tasks::onClientThread(*client, [client, record, claude, codex, project](std::stop_token) {
    return HostLibrary(*client).setAgents(record, claude, codex, project);
  });
  auto changed = co_await call;
  if (!changed) {
    showError(userText(AppFailure(changed.error())));
    co_return;
  }
  model_.refresh(std::nullopt, false);
  accept();
}

void AvailabilityView::showError(const std::string& text) {
  error_->setText(qtext(text));
  error_->show();
  fitHeight();
}

}  // namespace ruroz
