#include "Detail/skill_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Detail/skill_actions_menu.h"
#include "Skills/pill_button.h"
#include "Skills/skill_availability.h"
#include "Skills/skill_list.h"
#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/plugin_source.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {
namespace {

constexpr std::string_view kHeaderSeparator = " \u00b7 ";

Style::Tint tintNamed(const std::string& name) {
  if (name == "primary") return Style::label(Style::Label::primary);
  if (name == "accent") return [](const QPalette& palette) { return palette.color(QPalette::Highlight); };
  if (name == "good") return Brand::good;
  if (name == "attention") return Brand::attention;
  return Style::label(Style::Label::secondary);
}

// The sync state of a skill the user may sync: the pill and whether the
// header may offer to start syncing it. None when no pill is shown.
struct SyncState {
  SkillHeader::Pill pill;
  bool canStart = false;
};

std::optional<SyncState> syncStateOf(PersonalSyncSession& session, const Skill& skill,
                                     const SkillPresentation* presentation) {
  using H = SkillHeader;
  if (skill.managed) return std::nullopt;
  if (presentation && presentation->groupSkillID) return std::nullopt;
  if (!session.configuration().enabled()) return std::nullopt;
  if (!session.identity()) return std::nullopt;
  const auto pill = [](std::string_view title, const char* symbol, const char* tint, QString help) {
    return SkillHeader::Pill{"syncPill", qtext(title), QString(symbol), tint, std::move(help)};
  };
  const auto state = session.syncState(skill);
  if (!state) return SyncState{pill(H::kNotSynced, "icloud.slash", "secondary", qtext(H::kNotSyncedHelp)), true};
  switch (state->status) {
    case SyncSkillStatus::pending:
      return SyncState{pill(H::kSyncing, "arrow.triangle.2.circlepath.icloud", "secondary", qtext(H::kSyncingHelp))};
    case SyncSkillStatus::installed: {
      const bool paused = session.status() && session.status()->paused();
      return SyncState{
          pill(paused ? H::kSyncPaused : H::kSynced, "checkmark.icloud", "good", qtext(H::kSyncedHelp))};
    }
    case SyncSkillStatus::available:
    case SyncSkillStatus::stopped:
    case SyncSkillStatus::removedLocally:
    case SyncSkillStatus::cloudDeleted:
      return SyncState{pill(H::kNotSyncing, "icloud.slash", "secondary", qtext(H::kNotSyncingHelp))};
    case SyncSkillStatus::conflict:
    case SyncSkillStatus::failed:
    case SyncSkillStatus::recoveryRequired:
      // A detail the host sent, even an empty one, is the state's own word.
      return SyncState{pill(H::kNeedsAttention, "exclamationmark.icloud", "attention",
                            state->failureDetail ? qtext(*state->failureDetail) : qtext(H::kNeedsAttentionHelp))};
  }
  return std::nullopt;
}

QLabel* selectableLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = plainLabel(text, name, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setAccessibleName(text);
  return label;
}

// The header's title: it wraps between words, and a word wider than the
// line ends in an ellipsis instead of being cut at the edge mid-glyph. The
// whole name is the tooltip and what a screen reader reads.
class TitleLabel final : public QLabel {
 public:
  TitleLabel(const QString& whole, QWidget* parent) : QLabel(whole, parent), whole_(whole) {
    setObjectName("skillTitle");
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAccessibleName(whole);
    setToolTip(plainToolTip(whole));
    setWordWrap(true);
    // The layout may give it less than its longest word: the word is cut.
    setMinimumWidth(1);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fit();
  }

 private:
  void fit() {
    const int room = contentsRect().width();
    if (room <= 0) return;
    QStringList words = whole_.split(QLatin1Char(' '));
    for (QString& word : words)
      if (fontMetrics().horizontalAdvance(word) > room) word = fontMetrics().elidedText(word, Qt::ElideRight, room);
    if (const QString shown = words.join(QLatin1Char(' ')); shown != text()) setText(shown);
  }

  QString whole_;
};

}  // namespace

SkillHeader::SkillHeader(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies,
                         std::function<void()> compareCopies, SharingSection sharing, QWidget* parent)
    : QWidget(parent),
      model_(model),
      skill_(std::move(skill)),
      otherCopies_(std::move(otherCopies)),
      compareCopies_(std::move(compareCopies)),
      sharing_(std::move(sharing)) {
  setObjectName("skillHeader");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(12);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  auto* title = new TitleLabel(shownText(skill_.name), this);
  QFont titleFont = font();
  titleFont.setPointSizeF(24);
  titleFont.setBold(true);
  title->setFont(titleFont);
  title->setWordWrap(true);
  // Screen readers take the name as the page's heading.
  title->setAccessibleDescription(QStringLiteral("Heading"));
  title->setProperty("heading", true);
  column->addWidget(title);
  if (const QString note = SkillRowText::folderNote(skill_); !note.isEmpty()) {
    auto* folder = selectableLabel(note, "skillFolder", this);
    folder->setFont(Style::font(Style::Text::caption));
    Style::setLabelColor(folder, Style::Label::secondary);
    column->addWidget(folder);
  }
  auto* summary = selectableLabel(shownText(skill_.summary), "skillSummary", this);
  summary->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(summary, Style::Label::secondary);
  summary->setWordWrap(true);
  summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // At most three lines; the rest is cut off below the third.
  summary->setMaximumHeight(3 * QFontMetrics(summary->font()).lineSpacing());
  summary->setVisible(!skill_.summary.empty());
  column->addWidget(summary);
  titleRow->addLayout(column, 1);
  titleRow->addSpacing(8);
  titleRow->addWidget(new SkillActionsMenu(model_, skill_, otherCopies_, compareCopies_, this), 0, Qt::AlignTop);
  stack->addLayout(titleRow);

  refreshPills();

  // Made once: the header belongs to one skill file, so whatever these hold
  // starts afresh with the next skill's header.
  stack->addWidget(new SkillAvailabilityControls(model_, skill_, this));
  if (sharing_)
    if (QWidget* section = sharing_(model_, model_.accountSync(), skill_)) {
      section->setParent(this);
      stack->addWidget(section);
    }

  connect(&model_, &LibraryModel::presentationsChanged, this, &SkillHeader::refreshPills);
  connect(&model_, &LibraryModel::skillsChanged, this, &SkillHeader::refreshPills);
  PersonalSyncSession& session = model_.accountSync();
  connect(&session, &PersonalSyncSession::identityChanged, this, &SkillHeader::refreshPills);
  connect(&session, &PersonalSyncSession::statusChanged, this, &SkillHeader::refreshPills);
  connect(&session, &PersonalSyncSession::groupAttributionsChanged, this, &SkillHeader::refreshPills);
  connect(&session, &PersonalSyncSession::groupsChanged, this, &SkillHeader::refreshPills);
}

Skill SkillHeader::current() const {
  for (const auto& listed : model_.skills())
    if (listed.file == skill_.file) return listed;
  return skill_;
}

std::vector<SkillHeader::Pill> SkillHeader::derivePills() const {
  const Skill skill = current();
  PersonalSyncSession& session = model_.accountSync();
  const auto found = model_.presentations().find(skill.file.string());
  const SkillPresentation* presentation = found == model_.presentations().end() ? nullptr : &found->second;
  std::vector<Pill> pills;

  if (const auto plugin = pluginSource(skill)) {
    const QString name = shownText(plugin->plugin);
    pills.push_back({"originPill", qtext(kPlugin) + name, QString("shippingbox"), "secondary",
                     qtext(kPluginHelp) + name + qtext(kPluginHelpEnd)});
  } else if (skill.managed) {
    pills.push_back({"originPill", qtext(kBuiltIn), QString("lock"), "secondary", qtext(kBuiltInHelp)});
  } else if (presentation && presentation->groupSkillID) {
    const auto& owners = session.groupAttributions();
    const auto owner = owners.find(*presentation->groupSkillID);
    QString title = owner == owners.end() ? qtext(kFromGroup) : shownText(owner->second.label());
    if (presentation->groupID) {
      const auto& groups = session.groups();
      const auto group = std::ranges::find(groups, *presentation->groupID, &NativeGroup::groupId);
      if (group != groups.end()) title += qtext(kHeaderSeparator) + shownText(group->name);
    }
    pills.push_back({"originPill", title, QString("person.2"), "secondary", qtext(kGroupHelp)});
  } else if (presentation && presentation->sharedBy) {
    pills.push_back({"originPill", qtext(kSharedBy) + shownText(*presentation->sharedBy), QString("person.crop.circle"),
                     "secondary", qtext(kSharedHelp)});
  } else {
    pills.push_back({"originPill", qtext(kYours), QString("person.crop.circle"), "primary", qtext(kYoursHelp)});
  }

  if (auto sync = syncStateOf(session, skill, presentation)) {
    if (sync->canStart && skill.scopes.contains("User") && skill.stableID)
      pills.push_back({"syncButton", qtext(kSyncThisSkill), QString("icloud.and.arrow.up"), "accent",
                       std::move(sync->pill.help)});
    else
      pills.push_back(std::move(sync->pill));
  }
  if (skill.scopes.contains("Project"))
    pills.push_back({"projectPill", qtext(kProject), QString("folder"), "secondary", qtext(kProjectHelp)});
  if (const auto version = pluginVersion(skill))
    pills.push_back({"versionPill", qtext(kVersion) + shownText(*version), std::nullopt, "secondary", QString()});
  if (!otherCopies_.empty())
    pills.push_back({"copiesButton", QString::number(otherCopies_.size() + 1) + qtext(kCopies),
                     QString("square.on.square"), "secondary", qtext(kCopiesHelp)});
  return pills;
}

void SkillHeader::refreshPills() {
  std::vector<Pill> pills = derivePills();
  if (pillRow_ && pills == shown_) return;
  shown_ = std::move(pills);
  const Skill skill = current();
  auto* row = new QWidget(this);
  row->setObjectName("pillRow");
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  for (const auto& pill : shown_) line->addWidget(pillItem(pill, skill, row), 0, Qt::AlignVCenter);
  line->addStretch(1);
  auto* stack = static_cast<QVBoxLayout*>(layout());
  if (pillRow_) {
    // The change may come from a click on one of the old row's buttons:
    // the row goes once that event is handled.
    QWidget* old = pillRow_;
    delete stack->replaceWidget(old, row);
    tabInPlaceOf(old, row);
    old->hide();
    old->setObjectName(QString());
    old->deleteLater();
  } else {
    stack->addWidget(row);
  }
  pillRow_ = row;
}

QWidget* SkillHeader::pillItem(const Pill& pill, const Skill& skill, QWidget* parent) {
  const bool plugin = pill.name == "originPill" && pluginSource(skill);
  if (!plugin && pill.name != "syncButton" && pill.name != "copiesButton") {
    auto* shown = new StatusPill(pill.title, pill.symbol, tintNamed(pill.tint), parent);
    shown->setObjectName(QString::fromStdString(pill.name));
    shown->setProperty("tint", QString::fromStdString(pill.tint));
    shown->setToolTip(plainToolTip(pill.help));
    return shown;
  }
  auto* button = new PillButton(pill.name.c_str(), pill.symbol, tintNamed(pill.tint), parent);
  button->setTitle(pill.title);
  button->pill()->setProperty("tint", QString::fromStdString(pill.tint));
  button->setToolTip(plainToolTip(pill.help));
  button->setAccessibleName(pill.title);
  if (plugin) {
    button->setAccessibleDescription(qtext(kOpenPlugin));
    connect(button, &QAbstractButton::clicked, this, [&model = model_, skill] { model.openPlugin(skill); });
  } else if (pill.name == "syncButton") {
    connect(button, &QAbstractButton::clicked, this, [this, skill] { startSync(skill); });
  } else {
    button->setAccessibleName(QString::number(otherCopies_.size() + 1) + qtext(kCopiesAccessible));
    connect(button, &QAbstractButton::clicked, this, [compare = compareCopies_] {
      if (compare) compare();
    });
  }
  return button;
}

void SkillHeader::startSync(const Skill& skill) {
  LibraryModel& model = model_;
  if (!model.permitNavigation()) return;
  model.setSyncRequest(skill.file.string());
  model.setPlace(AppPlace::Kind::sync);
}

}  // namespace ruroz
