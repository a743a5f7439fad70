#include "Skills/skill_availability.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Skills/agent_use.h"
#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/plugin_source.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/item_buttons.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

constexpr int kToggleSymbolSide = 14;

// The model's own copy of the skill once a listing has it: a view made from
// an older copy then shows what the host last reported.
Skill current(const LibraryModel& model, const Skill& shown) {
  const auto found = std::ranges::find_if(model.skills(), [&](const Skill& s) { return s.id() == shown.id(); });
  return found == model.skills().end() ? shown : *found;
}

QLabel* secondary(const QString& value, const char* name, QWidget* parent) {
  auto* label = plainLabel(value, name, parent);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

QHBoxLayout* firstLine(QVBoxLayout* column) {
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  column->addLayout(line);
  return line;
}

}  // namespace

AvailabilityState AvailabilityState::of(const LibraryModel& model, const Skill& skill) {
  AvailabilityState state;
  state.shared = model.library().sharedScope(skill, model.settings().projects).has_value();
  state.locked = model.changingAvailability().has_value() || !state.shared;
  state.busy = model.changingAvailability() == skill.id();
  return state;
}

// --- The agent toggle --------------------------------------------------------------------------

AgentToggle::AgentToggle(AgentTool agent, bool on, QWidget* parent) : QAbstractButton(parent), agent_(agent) {
  // First: a change below may already ask for the accessible interface.
  accessibleTogglesByClick(this);
  const QString name = qtext(rawValue(agent));
  setObjectName(QLatin1String("agentButton") + name);
  setFont(Style::font(Style::Text::callout, QFont::Medium));
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(name);
  setCheckable(true);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(11, 7, 11, 7);
  row->setSpacing(8);
  row->addWidget(new AgentBadge(agent, true, this), 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  on_ = !on;
  setOn(on);
}

void AgentToggle::setOn(bool on) {
  if (on == on_ && mark_) return;
  on_ = on;
  // The checked state is what a screen reader speaks, and its change is
  // announced to it.
  setChecked(on);
  const QString name = accessibleName();
  setToolTip((on ? QStringLiteral("Disable ") : QStringLiteral("Enable ")) + name + QStringLiteral(" for this skill"));
  Style::Tint tint = on ? Style::Tint(Brand::accent) : Style::Tint([](const QPalette& palette) {
    QColor color = Style::labelColor(Style::Label::secondary, palette);
    color.setAlphaF(color.alphaF() * 0.5f);
    return color;
  });
  delete mark_;
  mark_ = new SymbolView(on ? "checkmark.circle.fill" : "circle", kToggleSymbolSide, tint, this);
  mark_->setFixedSize(kToggleSymbolSide, kToggleSymbolSide);
  static_cast<QHBoxLayout*>(layout())->insertWidget(0, mark_, 0, Qt::AlignVCenter);
  // The whole capsule is the click target.
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  update();
}

void AgentToggle::setLocked(bool locked) {
  locked_ = locked;
  // The window's focus, as Qt moves it when the control is disabled.
  setEnabled(!locked || window()->focusWidget() == this);
  update();
}

void AgentToggle::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  if (locked_) setEnabled(false);
}

void AgentToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled() || locked_) painter.setOpacity(0.5);
  const QColor textColor = palette().color(QPalette::WindowText);
  QColor fill = on_ ? Brand::accent(palette()) : textColor;
  fill.setAlphaF(on_ ? 0.12f : 0.025f);
  QColor outline = on_ ? Brand::accent(palette()) : textColor;
  outline.setAlphaF(on_ ? 0.35f : 0.14f);
  // The 1-point outline lies inside the capsule's edge.
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(outline, 1.0));
  painter.setBrush(fill);
  painter.drawRoundedRect(capsule, 8, 8);
  // The keyboard's focus as a ring in the highlight colour, a point inside.
  if (hasFocus()) {
    painter.setOpacity(1.0);
    ItemButtons::drawFocusRing(&painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, palette());
  }
}

// --- The inline form ---------------------------------------------------------------------------

SkillAvailabilityControls::SkillAvailabilityControls(LibraryModel& model, Skill skill, QWidget* parent)
    : QWidget(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("availabilityControls");
  setFont(Style::font(Style::Text::caption));
  auto* holder = new QVBoxLayout(this);
  holder->setContentsMargins(0, 0, 0, 0);
  connect(&model_, &LibraryModel::changingAvailabilityChanged, this, &SkillAvailabilityControls::rebuild);
  connect(&model_, &LibraryModel::settingsChanged, this, &SkillAvailabilityControls::rebuild);
  connect(&model_, &LibraryModel::skillsChanged, this, &SkillAvailabilityControls::rebuild);
  rebuild();
}

void SkillAvailabilityControls::rebuild() {
  skill_ = current(model_, skill_);
  if (form_ && managedShown_ == skill_.managed) {
    if (!managedShown_) showEditableState();
    return;
  }
  if (form_) {
    // Out of the view at once, gone once the event that led here is over.
    layout()->removeWidget(form_);
    form_->hide();
    form_->setParent(nullptr);
    form_->deleteLater();
  }
  toggles_.clear();
  busy_ = useWithBoth_ = caption_ = nullptr;
  managedShown_ = skill_.managed;
  form_ = skill_.managed ? managedForm() : editableForm();
  layout()->addWidget(form_);
  if (!managedShown_) showEditableState();
}

QWidget* SkillAvailabilityControls::managedForm() {
  auto* form = new QWidget(this);
  form->setObjectName("managedForm");
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* line = firstLine(column);
  line->addWidget(secondary(QString::fromUtf8(kAvailableIn), "availableIn", form), 0, Qt::AlignVCenter);
  if (skill_.agents.empty()) {
    line->addWidget(secondary(QString::fromUtf8(kNotActive), "notActive", form), 0, Qt::AlignVCenter);
  } else {
    for (AgentTool agent : allAgentTools())
      if (uses(skill_, agent)) line->addWidget(new AgentBadge(agent, true, form), 0, Qt::AlignVCenter);
  }
  line->addStretch(1);
  auto* caption =
      secondary(QString::fromUtf8(pluginSource(skill_) ? kPluginControlled : kAgentControlled), "caption", form);
  caption->setWordWrap(true);
  column->addWidget(caption);
  return form;
}

QWidget* SkillAvailabilityControls::editableForm() {
  auto* form = new QWidget(this);
  form->setObjectName("editableForm");
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* line = firstLine(column);
  line->addWidget(secondary(QString::fromUtf8(kAvailableIn), "availableIn", form), 0, Qt::AlignVCenter);
  line->addSpacing(2);
  for (AgentTool agent : allAgentTools()) {
    auto* toggle = new AgentToggle(agent, uses(skill_, agent), form);
    connect(toggle, &AgentToggle::clicked, this, [this, toggle, agent] {
      if (!toggle->isLocked()) model_.changeAvailability(skill_, agent, !toggle->isOn());
    });
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    toggles_.push_back(toggle);
  }
  auto* busy = new BusyIndicator(form);
  busy->setObjectName("busyIndicator");
  busy->setAccessibleName(QStringLiteral("Changing availability"));
  busy->setFixedSize(32, 6);
  line->addWidget(busy, 0, Qt::AlignVCenter);
  busy_ = busy;
  line->addStretch(1);

  auto* link = new QPushButton(QString::fromUtf8(kUseWithBoth), form);
  link->setObjectName("useWithBoth");
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: palette(link); }"));
  connect(link, &QPushButton::clicked, this, [this] {
    if (model_.permitNavigation()) model_.setOrganiseSkill(skill_);
  });
  column->addWidget(link, 0, Qt::AlignLeft);
  useWithBoth_ = link;
  caption_ = secondary(QString(), "caption", form);
  caption_->setWordWrap(true);
  column->addWidget(caption_);
  return form;
}

void SkillAvailabilityControls::showEditableState() {
  const AvailabilityState state = AvailabilityState::of(model_, skill_);
  for (AgentToggle* toggle : toggles_) {
    toggle->setOn(uses(skill_, toggle->agent()));
    toggle->setLocked(state.locked);
  }
  busy_->setVisible(state.busy);
  useWithBoth_->setVisible(!state.shared);
  caption_->setText(QString::fromUtf8(skill_.agents.empty() ? kKept : kRestart));
  caption_->setVisible(state.shared);
}

// --- The menu form -----------------------------------------------------------------------------

SkillAvailabilityMenu::SkillAvailabilityMenu(LibraryModel& model, Skill skill, QWidget* parent)
    : QMenu(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("availabilityMenu");
  connect(&model_, &LibraryModel::changingAvailabilityChanged, this, &SkillAvailabilityMenu::refillLater);
  connect(&model_, &LibraryModel::settingsChanged, this, &SkillAvailabilityMenu::refillLater);
  connect(&model_, &LibraryModel::skillsChanged, this, &SkillAvailabilityMenu::refillLater);
  fill();
}

void SkillAvailabilityMenu::refillLater() {
  if (refillPending_) return;
  refillPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refillPending_ = false;
        fill();
      },
      Qt::QueuedConnection);
}

void SkillAvailabilityMenu::fill() {
  skill_ = current(model_, skill_);
  clear();
  // A submenu is the menu's child, not its action's: clear() leaves it.
  for (QMenu* submenu : findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete submenu;
  if (skill_.managed) {
    QAction* note = addAction(QString::fromUtf8(pluginSource(skill_) ? kManagedByPlugin : kManagedByAgent));
    note->setObjectName("managedNote");
    note->setEnabled(false);
    return;
  }
  if (skill_.scopes.contains("Project") && !skill_.scopes.contains("User")) {
    QAction* copy = addAction(QString::fromUtf8(kCopyToUser));
    copy->setObjectName("copyToUserLibrary");
    Symbols::setSymbol(copy, "person.crop.circle.badge.plus");
    connect(copy, &QAction::triggered, this, &SkillAvailabilityMenu::copyToUserLibrary);
  }
  const AvailabilityState state = AvailabilityState::of(model_, skill_);
  QMenu* agents = addMenu(QString::fromUtf8(kAvailableIn));
  agents->setObjectName("availableInMenu");
  agents->menuAction()->setObjectName("availableInAction");
  agents->setEnabled(!state.locked);
  agents->menuAction()->setEnabled(!state.locked);
  for (AgentTool agent : allAgentTools()) {
    const QString name = qtext(rawValue(agent));
    QAction* item = agents->addAction(name);
    item->setObjectName(QLatin1String("available") + name);
    item->setCheckable(true);
    item->setChecked(uses(skill_, agent));
    item->setEnabled(!state.locked);
    connect(item, &QAction::triggered, this, [this, agent](bool checked) {
      model_.changeAvailability(skill_, agent, checked);
      // A refused change leaves the model as it was: the tick must follow it.
      refillLater();
    });
  }
}

void copyToUserLibrary(LibraryModel& model, const Skill& skill) {
  if (!model.permitNavigation()) return;
  EngineClient* client = model.accountSync().host();
  if (!client) {
    model.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  model.copyToUserLibraryThroughHost(HostLibrary(*client), skill);
}

void SkillAvailabilityMenu::copyToUserLibrary() { ruroz::copyToUserLibrary(model_, skill_); }

}  // namespace ruroz
