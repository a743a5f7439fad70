#include "Skills/skills_place.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "Detail/skill_actions_menu.h"
#include "Sheets/scan_warnings.h"
#include "Skills/library_filters.h"
#include "Skills/pill_button.h"
#include "Skills/skill_list.h"
#include "brand.h"
#include "desk_illustration.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/item_buttons.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

// --- Texts of the place -----------------------------------------------------------------------
constexpr std::string_view kRefreshing = "Refreshing\u2026";
constexpr std::string_view kFinding = "Finding your skills\u2026";
constexpr std::string_view kProjectCaption = "Your user skills work in this project too.";

constexpr std::string_view kProjectEmptyTitle = "No project skills yet";
constexpr std::string_view kProjectUnreadTitle = "No project skills found";
constexpr std::string_view kProjectEmptyMessage = "Add a skill with instructions just for this project.";
constexpr std::string_view kProjectUnreadMessage =
    "Some folders couldn\u2019t be read. Check the warnings or try refreshing.";
constexpr std::string_view kAddSkill = "Add Skill\u2026";

constexpr std::string_view kTestLibraryTitle = "No skills in this test library";
constexpr std::string_view kNoSkillsTitle = "No skills yet";
constexpr std::string_view kNoSkillsMessage = "Skills you make, import or install show up here.";

constexpr std::string_view kUpToDateTitle = "You\u2019re all up to date";
constexpr std::string_view kUpToDateMessage = "No skill updates are waiting. Nice one.";
constexpr std::string_view kSearchMessage = "Nothing matches that search. Try fewer words.";
// Told once typing in the search field pauses.
constexpr std::string_view kOneMatch = "1 skill matches";
constexpr std::string_view kMatches = " skills match";
constexpr std::chrono::milliseconds kTypingPause{700};
// Told after a refresh that found folders it could not read.
constexpr std::string_view kNewWarning = "1 new scan warning";
constexpr std::string_view kNewWarnings = " new scan warnings";

struct ChipText {
  SkillChip chip;
  const char* name;
  std::string_view title;
  std::string_view help;
  std::string_view emptyTitle;
  std::string_view emptyMessage;
};
constexpr ChipText kChips[] = {
    {SkillChip::all, "chipAll", "All", "Every skill on this computer", "No matching skills",
     "Try another filter. Inactive skills show when availability is set to All on disk."},
    {SkillChip::mine, "chipMine", "Mine", "Skills you made or copied", "Nothing of your own yet",
     "Make a new skill or import one, and it lives here."},
    {SkillChip::groups, "chipGroups", "Groups", "Skills from groups you belong to", "No group skills yet",
     "Skills you install from a group show up here, with who shared them."},
    {SkillChip::plugins, "chipPlugins", "Plugins", "Skills that come with plugins and your agents",
     "No plugin skills here", "Skills that come with plugins and your agents appear here."},
};

constexpr std::string_view kChecking = "Checking\u2026";
constexpr std::string_view kUpdatesHelp = "Review skill and plugin updates";
constexpr std::string_view kCheckingForUpdates = "Checking for updates";
constexpr std::string_view kUpdatesWaiting = " updates waiting";
constexpr std::string_view kWarningsHelp = "Some folders couldn\u2019t be read. Show details.";
constexpr std::string_view kScanWarning = " scan warning";
constexpr std::string_view kScanWarnings = " scan warnings";
constexpr std::string_view kWithUpdates = "With updates";
constexpr std::string_view kClear = "Clear";
constexpr std::string_view kClearSource = "Clear source filter";
constexpr std::string_view kClearUpdates = "Clear updates filter";

constexpr std::string_view kStartsHere = "Your setup starts here";
constexpr std::string_view kPickASkill = "Pick a skill to read it";
constexpr std::string_view kStartsHereMessage =
    "Make your first skill, bring one in from a folder or GitHub, or see what the community is using.";
constexpr std::string_view kPickMessage =
    "Choose a skill on the left. You can read it, edit it and pick which agents use it.";
constexpr std::string_view kNewSkill = "New Skill\u2026";
constexpr std::string_view kDiscoverSkills = "Discover Skills";

// The chip `category` names; none for a source category.
const ChipText* chipOf(const std::string& category) {
  for (const auto& chip : kChips)
    if (chip.chip.rawValue() == category) return &chip;
  return nullptr;
}

// A link-styled button in the caption size.
QPushButton* captionLink(const QString& title, const char* name, const QString& accessible, QWidget* parent) {
  auto* link = linkButton(title, name, parent);
  link->setAccessibleName(accessible);
  link->setFont(Style::font(Style::Text::caption));
  return link;
}

// A row of a filter that is on: its pill and a "Clear" link.
QWidget* filterRow(const char* name, StatusPill* pill, QPushButton* clear, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  pill->setParent(row);
  clear->setParent(row);
  line->addWidget(pill);
  line->addWidget(clear);
  line->addStretch(1);
  return row;
}

// The left column: 280 to 440 wide, 330 by preference. The header's chips
// and menus are never squeezed, though: where the desktop's fonts make them
// wider than that, the column starts as wide as they need.
class Column : public QWidget {
 public:
  static constexpr int kNarrowest = 280;
  static constexpr int kPreferred = 330;
  static constexpr int kWidest = 440;

  using QWidget::QWidget;
  QSize minimumSizeHint() const override {
    const QSize content = QWidget::minimumSizeHint();
    return {std::clamp(content.width(), kNarrowest, kWidest), content.height()};
  }
  QSize sizeHint() const override {
    return {std::max(kPreferred, minimumSizeHint().width()), QWidget::sizeHint().height()};
  }
};

void replace(QWidget* area, QWidget*& current, QWidget* next) {
  if (current) {
    // Later, not now: the old content may be the one whose click led here.
    current->hide();
    current->setParent(nullptr);
    current->deleteLater();
  }
  current = next;
  area->layout()->addWidget(next);
  next->show();
}

}  // namespace

// --- ChipButton ---------------------------------------------------------------------------------

ChipButton::ChipButton(const QString& title, const QString& help, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setToolTip(plainToolTip(help));
  setAccessibleDescription(help);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(Style::font(Style::Text::callout));
}

void ChipButton::setSelected(bool selected) {
  // While a source filters the list no chip is chosen, which an exclusive
  // group would refuse.
  QButtonGroup* chips = group();
  if (selected || !chips || !chips->exclusive() || !isChecked()) {
    setChecked(selected);
    return;
  }
  chips->setExclusive(false);
  setChecked(false);
  chips->setExclusive(true);
}

QSize ChipButton::sizeHint() const {
  // Sized for the semibold title, so that selecting a chip never moves the row,
  // with room around the capsule for the focus ring.
  const QFontMetrics metrics(Style::font(Style::Text::callout, QFont::DemiBold));
  return {metrics.horizontalAdvance(text()) + 22 + 2 * kRingRoom, metrics.height() + 8 + 2 * kRingRoom};
}

void ChipButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The ring goes around the capsule, outside it: inside the selected
  // chip's dark fill a ring in the focus colour could not be seen.
  const QRectF capsule = QRectF(rect()).adjusted(kRingRoom + 0.5, kRingRoom + 0.5, -kRingRoom - 0.5, -kRingRoom - 0.5);
  const qreal radius = capsule.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(selected() ? Brand::ink(palette()) : Brand::surface(palette()));
  painter.drawRoundedRect(capsule, radius, radius);
  if (hasFocus()) ItemButtons::drawFocusRing(&painter, QRectF(rect()), rect().height() / 2.0, palette());
  painter.setFont(selected() ? Style::font(Style::Text::callout, QFont::DemiBold) : Style::font(Style::Text::callout));
  painter.setPen(selected() ? palette().color(QPalette::Window) : palette().color(QPalette::WindowText));
  painter.drawText(capsule, Qt::AlignCenter, text());
}

// --- SkillsHeader -------------------------------------------------------------------------------

SkillsHeader::SkillsHeader(LibraryModel& model, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("skillsHeader");
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(14, 14, 14, 12);
  rows->setSpacing(10);

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  top->addWidget(new ProjectPicker(model_, this));
  top->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  auto* updates = new PillButton("updatesPill", QString("arrow.down.circle"), [](const QPalette& p) {
    return Brand::accent(p);
  }, this);
  updates->setToolTip(qtext(kUpdatesHelp));
  updatesPill_ = updates;
  updatesTitle_ = updates->pill();
  top->addWidget(updates);
  auto* warnings = new PillButton("warningsPill", QString("exclamationmark.triangle"), [](const QPalette& p) {
    return Brand::attention(p);
  }, this);
  warnings->setToolTip(qtext(kWarningsHelp));
  warningsPill_ = warnings;
  warningsTitle_ = warnings->pill();
  top->addWidget(warnings);
  rows->addLayout(top);

  projectCaption_ = plainLabel(qtext(kProjectCaption), "projectCaption", Style::font(Style::Text::caption), this);
  Style::setLabelColor(projectCaption_, Style::Label::secondary);
  rows->addWidget(projectCaption_);

  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  for (std::size_t i = 0; i < std::size(kChips); ++i) {
    const auto& shown = kChips[i];
    auto* chip = new ChipButton(qtext(shown.title), qtext(shown.help), this);
    chip->setObjectName(shown.name);
    // The chips are one choice, read as a group of radio buttons.
    accessibleSegment(chip);
    const std::string raw(shown.chip.rawValue());
    connect(chip, &QAbstractButton::clicked, this, [this, raw] { model_.setCategory(raw); });
    chips_[i] = chip;
    chips->addWidget(chip);
  }
  oneChoice(std::vector<QAbstractButton*>(chips_.begin(), chips_.end()));
  chips->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  chips->addWidget(new SkillFilterMenu(model_, std::move(openSettings), this));
  rows->addLayout(chips);

  sourceName_ = new StatusPill(QString(), QString("shippingbox"), Style::label(Style::Label::secondary), this);
  sourceName_->setObjectName("sourceName");
  auto* clearSource = captionLink(qtext(kClear), "clearSource", qtext(kClearSource), this);
  connect(clearSource, &QPushButton::clicked, this,
          [this] { model_.setCategory(std::string(SkillChip(SkillChip::all).rawValue())); });
  sourceRow_ = filterRow("sourceFilterRow", sourceName_, clearSource, this);
  rows->addWidget(sourceRow_);

  auto* withUpdates =
      new StatusPill(qtext(kWithUpdates), QString("arrow.down.circle"), Style::label(Style::Label::secondary), this);
  auto* clearUpdates = captionLink(qtext(kClear), "clearUpdates", qtext(kClearUpdates), this);
  connect(clearUpdates, &QPushButton::clicked, this, [this] { model_.setUpdatesOnly(false); });
  updatesRow_ = filterRow("updatesFilterRow", withUpdates, clearUpdates, this);
  rows->addWidget(updatesRow_);

  connect(updates, &QAbstractButton::clicked, this, [this] {
    if (model_.place() == AppPlace::Kind::updates) return;
    if (model_.permitNavigation()) model_.setPlace(AppPlace::Kind::updates);
  });
  // The warnings open in a sheet of their own, titled for them and as long
  // as the screen allows, not in the window's alert for a failed action;
  // closed, it leaves the focus on the pill.
  connect(warnings, &QAbstractButton::clicked, this, [this, warnings] {
    auto* sheet = new ScanWarningsSheet(model_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, warnings, [warnings] {
      if (!warnings->isVisible()) return;
      // Its window is active again at once, with no window manager too.
      warnings->window()->activateWindow();
      warnings->setFocus(Qt::OtherFocusReason);
    });
    sheet->open();
  });

  for (auto signal : {&LibraryModel::updateEntriesChanged, &LibraryModel::pluginUpdateEntriesChanged,
                      &LibraryModel::checkingUpdatesChanged})
    connect(&model_, signal, this, &SkillsHeader::showUpdates);
  connect(&model_, &LibraryModel::warningsChanged, this, &SkillsHeader::showWarnings);
  connect(&model_, &LibraryModel::projectChanged, this, &SkillsHeader::showScope);
  connect(&model_, &LibraryModel::categoryChanged, this, &SkillsHeader::showCategory);
  connect(&model_, &LibraryModel::updatesOnlyChanged, this, &SkillsHeader::showUpdatesOnly);
  showUpdates();
  showWarnings();
  showScope();
  showCategory();
  showUpdatesOnly();
}

void SkillsHeader::showUpdates() {
  const bool checking = model_.checkingUpdates();
  const std::int64_t count = model_.availableUpdateCount();
  updatesPill_->setVisible(checking || count > 0);
  const QString number = QString::number(count);
  auto* pill = static_cast<PillButton*>(updatesPill_);
  pill->setTitle(checking ? qtext(kChecking) : number + (count == 1 ? " update" : " updates"));
  updatesPill_->setAccessibleName(checking ? qtext(kCheckingForUpdates) : number + qtext(kUpdatesWaiting));
}

void SkillsHeader::showWarnings() {
  // Every warning the listing found, also those its reply left out.
  const std::size_t found = model_.warningsFound();
  const auto count = QString::number(found);
  warningsPill_->setVisible(!model_.warnings().empty());
  static_cast<PillButton*>(warningsPill_)->setTitle(count);
  warningsPill_->setAccessibleName(count + qtext(found == 1 ? kScanWarning : kScanWarnings));
}

void SkillsHeader::showScope() { projectCaption_->setVisible(!model_.project().empty()); }

void SkillsHeader::showCategory() {
  const auto source = model_.sourceFilter();
  const ChipText* current = chipOf(model_.category());
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    // A category no chip names counts as "All", unless it is a source.
    const bool selected = !source && (current ? current == &kChips[i] : kChips[i].chip == SkillChip::all);
    chips_[i]->setSelected(selected);
  }
  sourceRow_->setVisible(source.has_value());
  if (source) sourceName_->setTitle(shownText(*source));
}

void SkillsHeader::showUpdatesOnly() { updatesRow_->setVisible(model_.updatesOnly()); }

// --- EmptyLibraryState --------------------------------------------------------------------------

EmptyLibraryState::EmptyLibraryState(LibraryModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("emptyLibrary");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(18);
  column->addStretch(1);

  auto* desk = new DeskIllustration(false, this);
  desk->setObjectName("deskIllustration");
  desk->setMaximumSize(360, 220);
  auto* faded = new QGraphicsOpacityEffect(desk);
  faded->setOpacity(0.8);
  desk->setGraphicsEffect(faded);
  column->addWidget(desk, 0, Qt::AlignHCenter);

  title_ = plainLabel(QString(), "title", Style::font(Style::Text::title2, QFont::DemiBold), this);
  title_->setAlignment(Qt::AlignHCenter);
  column->addWidget(title_, 0, Qt::AlignHCenter);

  message_ = plainLabel(QString(), "message", Style::font(Style::Text::body), this);
  message_->setAlignment(Qt::AlignHCenter);
  message_->setWordWrap(true);
  message_->setMaximumWidth(380);
  Style::setLabelColor(message_, Style::Label::secondary);
  // Centred by the stretches beside it rather than by alignment, so that the
  // wrapped lines get the height they need.
  auto* centred = new QHBoxLayout;
  centred->addStretch(0);
  centred->addWidget(message_, 1);
  centred->addStretch(0);
  column->addLayout(centred);

  actions_ = new QWidget(this);
  actions_->setObjectName("actions");
  auto* buttons = new QHBoxLayout(actions_);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* newSkill = new QPushButton(qtext(kNewSkill), actions_);
  newSkill->setObjectName("newSkill");
  newSkill->setDefault(true);
  connect(newSkill, &QPushButton::clicked, this, [this] {
    if (model_.permitNavigation()) model_.setShowNew(true);
  });
  auto* discover = new QPushButton(qtext(kDiscoverSkills), actions_);
  discover->setObjectName("discoverSkills");
  discover->setAutoDefault(false);
  connect(discover, &QPushButton::clicked, this, [this] {
    if (model_.place() == AppPlace::Kind::discover) return;
    if (model_.permitNavigation()) model_.setPlace(AppPlace::Kind::discover);
  });
  buttons->addWidget(newSkill);
  buttons->addWidget(discover);
  column->addWidget(actions_, 0, Qt::AlignHCenter);
  column->addStretch(1);

  for (auto signal : {&LibraryModel::skillsChanged, &LibraryModel::scanningChanged})
    connect(&model_, signal, this, &EmptyLibraryState::showLibrary);
  showLibrary();
}

void EmptyLibraryState::showLibrary() {
  // While a scan looks for the skills of a library with none known yet (the
  // first load, which takes a while in a large library), the list beside
  // says it is finding them: the library is not known to be empty, so the
  // panel holds only the drawing, not a first-run greeting.
  const bool finding = model_.scanning() && model_.skills().empty();
  title_->setVisible(!finding);
  message_->setVisible(!finding);
  // The whole library counts, not the scope: a project without skills of its
  // own still has the user's skills to pick from.
  const bool none = model_.skills().empty();
  title_->setText(qtext(none ? kStartsHere : kPickASkill));
  message_->setText(qtext(none ? kStartsHereMessage : kPickMessage));
  actions_->setVisible(none && !finding);
}

// --- SkillsPlace --------------------------------------------------------------------------------

SkillsPlace::SkillsPlace(LibraryModel& model, Detail detail, std::function<void()> openSettings, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      model_(model),
      makeDetail_(std::move(detail)),
      openSettings_(std::move(openSettings)) {
  setObjectName("skillsPlace");
  setChildrenCollapsible(false);

  auto* left = new Column(this);
  left->setObjectName("skillsColumn");
  left->setMaximumWidth(Column::kWidest);
  auto* stack = new QVBoxLayout(left);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(new SkillsHeader(model_, openSettings_, left));
  stack->addWidget(divider(left));
  listArea_ = new QWidget(left);
  listArea_->setObjectName("listArea");
  auto* listLayout = new QVBoxLayout(listArea_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  stack->addWidget(listArea_, 1);
  stack->addWidget(divider(left));
  auto* footerRow = new QHBoxLayout;
  footerRow->setContentsMargins(12, 12, 12, 12);
  footerRow->setSpacing(12);
  footer_ = plainLabel(QString(), "footer", Style::font(Style::Text::caption), left);
  Style::setLabelColor(footer_, Style::Label::secondary);
  footerRow->addWidget(footer_);
  footerResult_ = plainLabel(QString(), "libraryResult", Style::font(Style::Text::caption), left);
  Style::setLabelColor(footerResult_, Style::Label::secondary);
  footerResult_->hide();
  footerRow->addWidget(footerResult_);
  footerRow->addStretch(1);
  stack->addLayout(footerRow);
  addWidget(left);

  rightPane_ = new QWidget(this);
  rightPane_->setObjectName("detailPane");
  rightPane_->setMinimumWidth(400);
  auto* rightLayout = new QVBoxLayout(rightPane_);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  addWidget(rightPane_);
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);

  // What the list area reads: the scope, the filters, the scan and the
  // skills themselves.
  for (auto signal : {&LibraryModel::skillsChanged, &LibraryModel::scanningChanged, &LibraryModel::projectChanged,
                      &LibraryModel::searchChanged, &LibraryModel::categoryChanged,
                      &LibraryModel::updatesOnlyChanged, &LibraryModel::statusFilterChanged,
                      &LibraryModel::agentFilterChanged, &LibraryModel::presentationsChanged,
                      &LibraryModel::updateEntriesChanged, &LibraryModel::warningsChanged})
    connect(&model_, signal, this, &SkillsPlace::showList);
  for (auto signal : {&LibraryModel::skillsChanged, &LibraryModel::scanningChanged, &LibraryModel::projectChanged,
                      &LibraryModel::partialListingChanged})
    connect(&model_, signal, this, &SkillsPlace::showFooter);
  for (auto signal : {&LibraryModel::selectionChanged, &LibraryModel::skillsChanged,
                      &LibraryModel::quickNavigationIDChanged, &LibraryModel::scanningChanged})
    connect(&model_, signal, this, &SkillsPlace::showDetail);
  // The skill shown moved outside: its page goes with it, as it is (the
  // editor with its draft and the focus), not made afresh.
  connect(&model_, &LibraryModel::selectionMoved, this, [this](const Skill& to) {
    if (detail_ && detailKey_) detailKey_ = QString::fromStdString(to.id()) + model_.quickNavigationID().toString();
  });
  // Quick Access opened a skill (its detail made afresh above): the focus
  // goes to the skill's row, from where the keys go on.
  connect(&model_, &LibraryModel::quickNavigationIDChanged, this, [this] {
    if (list_ && list_ == skillList_) list_->setFocus(Qt::OtherFocusReason);
  });
  // So does a skill made or removed: onto the new skill's row, or the
  // removed one's neighbour; what the action did is told after the row. An
  // action on the skill shown (an update from its actions menu) leaves the
  // focus on the control of its detail that started it. The action was
  // asked elsewhere (a sheet, the skill's menu) and is answered by this
  // listing, so it ends here. Its result is one short line of its own; the
  // count beside it is the library's state, not told with it.
  connect(&model_, &LibraryModel::skillActionDone, this, [this](const std::string& said) {
    QWidget* focus = window()->focusWidget();
    const bool inDetail = focus && focus->isVisible() && detail_ && detail_->isAncestorOf(focus);
    QWidget* from = inDetail ? focus : list_ && list_ == skillList_ && list_->isVisible() ? list_ : nullptr;
    showFooter();
    if (from) outcome_.begin(from, ActionOutcome::WhileWorking::on);
    // Told last, once the list and the page of the selected skill are
    // built, so that nothing comes after it.
    if (said.empty())
      outcome_.settle();
    else
      outcome_.finish(footerResult_, qtext(said));
  });
  // A listing that starts makes the last action's result old.
  connect(&model_, &LibraryModel::scanningChanged, this, [this] {
    if (model_.scanning() && !footerResult_->isHidden()) outcome_.finish(footerResult_, QString());
  });
  // A search is told by what it finds once typing pauses, not at each key.
  searchPause_ = new QTimer(this);
  searchPause_->setSingleShot(true);
  searchPause_->setInterval(kTypingPause);
  connect(&model_, &LibraryModel::searchChanged, this, [this] {
    if (!model_.search().empty()) searchPause_->start();
    else searchPause_->stop();
  });
  connect(searchPause_, &QTimer::timeout, this, &SkillsPlace::tellSearch);
  // A refresh the person asked for (Refresh, Ctrl+R, from wherever the
  // focus was) ends with its listing, told by what is listed now, on the
  // footer. Folders it could not read that were not there before are part
  // of its result: the warnings pill's new count is on screen only.
  connect(&model_, &LibraryModel::refreshedAsAsked, this, [this] {
    showFooter();
    const std::size_t warnings = model_.warnings().size();
    const std::size_t added = warnings > warningsTold_ ? warnings - warningsTold_ : 0;
    QStringList told{footer_->text()};
    if (added == 1) told << qtext(kNewWarning);
    else if (added > 1) told << QString::number(added) + qtext(kNewWarnings);
    QWidget* from = window()->focusWidget();
    if (from && from->isVisible()) outcome_.begin(from, ActionOutcome::WhileWorking::on);
    outcome_.finish(footer_, told.size() == 1 ? told.front() : toldTogether(told));
  });
  // New: those a listing finds beyond the ones there as it began.
  warningsTold_ = model_.warnings().size();
  connect(&model_, &LibraryModel::scanningChanged, this, [this] {
    if (model_.scanning()) warningsTold_ = model_.warnings().size();
  });
  showList();
  showFooter();
  showDetail();
}

QString SkillsPlace::footer() const {
  // While a first listing's skills come in, the footer counts them.
  if (model_.scanning() && !model_.partialListing()) return qtext(kRefreshing);
  const auto count = model_.scopedCount();
  return QString::number(count) + (count == 1 ? " skill" : " skills") + " in " +
         (model_.project().empty() ? "your library" : "this project");
}

void SkillsPlace::tellSearch() {
  if (!isVisible() || model_.search().empty() || model_.scanning()) return;
  const ListState state = listState();
  QString told;
  if (state.rule == ListState::Rule::list) {
    const auto matches = model_.passingFilters().size();
    told = matches == 1 ? qtext(kOneMatch) : QString::number(matches) + qtext(kMatches);
  } else {
    told = toldTogether({state.title, state.message});
  }
  notifyOnceSettled(footer_, told, true);
}

QString SkillsPlace::emptyTitle() const {
  if (model_.updatesOnly()) return qtext(kUpToDateTitle);
  const ChipText* chip = chipOf(model_.category());
  return qtext((chip ? *chip : kChips[0]).emptyTitle);
}

QString SkillsPlace::emptyMessage() const {
  if (model_.updatesOnly()) return qtext(kUpToDateMessage);
  if (!model_.search().empty()) return qtext(kSearchMessage);
  const ChipText* chip = chipOf(model_.category());
  return qtext((chip ? *chip : kChips[0]).emptyMessage);
}

SkillsPlace::ListState SkillsPlace::listState() const {
  using Rule = ListState::Rule;
  const bool inProject = !model_.project().empty();
  if (model_.scanning() && (model_.skills().empty() || inProject)) return {Rule::finding, {}, {}};
  const bool noneInScope = model_.scopedCount() == 0;
  if (inProject && noneInScope) {
    const bool unread = !model_.warnings().empty();
    return {Rule::project, qtext(unread ? kProjectUnreadTitle : kProjectEmptyTitle),
            qtext(unread ? kProjectUnreadMessage : kProjectEmptyMessage)};
  }
  if (const auto& notice = model_.separateLibraryNotice(); notice && noneInScope)
    return {Rule::testLibrary, qtext(kTestLibraryTitle), QString::fromStdString(notice->emptyLibrary)};
  if (noneInScope && model_.search().empty()) return {Rule::noSkills, qtext(kNoSkillsTitle), qtext(kNoSkillsMessage)};
  if (model_.passingFilters().empty()) return {Rule::nothingMatches, emptyTitle(), emptyMessage()};
  return {Rule::list, {}, {}};
}

QWidget* SkillsPlace::makeList(const ListState& state) {
  using Rule = ListState::Rule;
  switch (state.rule) {
    case Rule::finding: {
      auto* finding = new QWidget;
      finding->setObjectName("findingSkills");
      auto* column = new QVBoxLayout(finding);
      column->setSpacing(8);
      column->addStretch(1);
      auto* progress = new BusyIndicator(finding);
      progress->setObjectName("progress");
      progress->setFixedWidth(120);
      progress->setAccessibleName(qtext(kFinding));
      column->addWidget(progress, 0, Qt::AlignHCenter);
      auto* caption = plainLabel(qtext(kFinding), "title", Style::font(Style::Text::callout), finding);
      Style::setLabelColor(caption, Style::Label::secondary);
      column->addWidget(caption, 0, Qt::AlignHCenter);
      column->addStretch(1);
      return finding;
    }
    case Rule::project: {
      auto* empty = new QWidget;
      empty->setObjectName("projectEmptyState");
      auto* column = new QVBoxLayout(empty);
      column->setContentsMargins(24, 24, 24, 24);
      column->setSpacing(16);
      column->addStretch(1);
      auto* symbol = new SymbolView("folder.badge.plus", 40, Style::label(Style::Label::tertiary), empty);
      symbol->setFixedSize(40, 40);
      // Decoration only: a screen reader reads the title below.
      symbol->setAccessibleName(QString());
      symbol->setFocusPolicy(Qt::NoFocus);
      column->addWidget(symbol, 0, Qt::AlignHCenter);
      auto* title = plainLabel(state.title, "title", Style::font(Style::Text::title3, QFont::DemiBold), empty);
      title->setAlignment(Qt::AlignHCenter);
      title->setWordWrap(true);
      column->addWidget(title);
      auto* message = plainLabel(state.message, "message", Style::font(Style::Text::callout), empty);
      message->setAlignment(Qt::AlignHCenter);
      message->setWordWrap(true);
      Style::setLabelColor(message, Style::Label::secondary);
      column->addWidget(message);
      auto* add = new QPushButton(qtext(kAddSkill), empty);
      add->setObjectName("addSkill");
      add->setAutoDefault(false);
      connect(add, &QPushButton::clicked, this, [this] {
        if (model_.permitNavigation()) model_.setShowNew(true);
      });
      column->addWidget(add, 0, Qt::AlignHCenter);
      column->addStretch(1);
      return empty;
    }
    case Rule::testLibrary: return new CenteredEmptyState(state.title, "testtube.2", state.message.toHtmlEscaped());
    case Rule::noSkills: return new CenteredEmptyState(state.title, "square.stack.3d.up", state.message);
    case Rule::nothingMatches: {
      auto* none = new CenteredEmptyState(state.title, "line.3.horizontal.decrease.circle", state.message);
      // A Tab stop in the list's place, heard with what it says.
      none->setFocusPolicy(Qt::TabFocus);
      pageNamed(none, toldTogether({state.title, state.message}));
      return none;
    }
    case Rule::list: {
      auto* list = new GroupedSkillList(model_);
      // The keys on the list open the selected skill's own actions menu,
      // the one its "…" button shows.
      connect(list, &GroupedSkillList::actionsRequested, this, [this](QPoint at) {
        auto* actions = detail_ ? detail_->findChild<SkillActionsMenu*>() : nullptr;
        if (actions && !actions->menu()->isVisible()) actions->menu()->popup(at);
      });
      return list;
    }
  }
  return new QWidget;
}

void SkillsPlace::showList() {
  const ListState state = listState();
  // The same state keeps its content: the list keeps its open groups and
  // scroll position while the filters narrow it.
  if (listState_ == state) return;
  listState_ = state;
  if (state.rule != ListState::Rule::list) {
    // The list is hidden, not dropped, while another content shows.
    if (list_ == skillList_ && list_) {
      list_->hide();
      list_ = nullptr;
    }
    replace(listArea_, list_, makeList(state));
    return;
  }
  // The list is made once: making the rows of thousands of skills again
  // each time a search that found nothing is cleared would hold up the
  // window for a frame or more. It follows the model while hidden.
  if (!skillList_) {
    skillList_ = makeList(state);
    listArea_->layout()->addWidget(skillList_);
  }
  if (list_ && list_ != skillList_) {
    // Later, not now: the old content may be the one whose click led here.
    list_->hide();
    list_->setParent(nullptr);
    list_->deleteLater();
  }
  list_ = skillList_;
  list_->show();
}

void SkillsPlace::showFooter() {
  footer_->setText(footer());
  // Once it has told an action, the line's name is what it shows again.
  if (!footer_->accessibleName().isEmpty()) footer_->setAccessibleName(footer_->text());
}

void SkillsPlace::showDetail() {
  const auto skill = model_.selected();
  // A listing that no longer holds the skill shown selects another as it
  // ends: the page goes straight to that one, not through the empty page.
  if (!skill && model_.scanning() && detail_ && detailKey_) return;
  if (!skill) {
    if (detail_ && !detailKey_) return;
    detailKey_.reset();
    replace(rightPane_, detail_, new EmptyLibraryState(model_));
    return;
  }
  // The detail starts afresh for another skill, and when quick navigation
  // opens the same skill again.
  const QString key = QString::fromStdString(skill->id()) + model_.quickNavigationID().toString();
  if (detailKey_ == key) return;
  detailKey_ = key;
  QWidget* shown = makeDetail_ ? makeDetail_(model_, *skill) : nullptr;
  replace(rightPane_, detail_, shown ? shown : new QWidget);
}

}  // namespace ruroz
