#include "updates_inbox_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <ranges>
#include <tuple>

#include "Plugins/plugin_wording.h"
#include "brand.h"
#include "inbox_results.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/engine_error.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/item_buttons.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "update_view.h"

namespace ruroz {
namespace {

constexpr auto kHeadingSymbol = "arrow.down.circle";
constexpr auto kStaleSymbol = "clock.arrow.circlepath";
constexpr auto kEmptySymbol = "arrow.triangle.2.circlepath";
constexpr auto kDoneSymbol = "checkmark.circle";
constexpr auto kShow = "Show";
constexpr auto kUpdatesSegment = "Updates";
constexpr auto kAttentionSegment = "Needs Attention";
constexpr auto kAllSegment = "All";
constexpr auto kChecking = "Checking ";
constexpr auto kUpdatingPlugin = "Updating plugin\u2026";
constexpr auto kUpdatingSkills = "Updating skills\u2026";
constexpr auto kNotCheckedTitle = "Not checked yet";
constexpr auto kCheckingTitle = "Checking for updates\u2026";
constexpr auto kEmptyDescription =
    "Check All refreshes configured plugin catalogues and compares tracked skills with their sources. Sources that "
    "cannot be verified appear under Needs Attention.";
constexpr auto kCheckingSources = "Checking sources\u2026";
constexpr auto kNoItems = "No items";
constexpr auto kUpToDate = "Up to date at last check";
constexpr auto kNoConfirmed = "No confirmed updates";
constexpr auto kOtherFilter = "Try another filter or check your sources again.";
constexpr auto kNothingFound = "No updates were found for the sources checked. Check again to refresh these results.";
constexpr auto kNeedChecking = "Some results need checking. Review Needs Attention or check your sources again.";
constexpr auto kUntrackedOne =
    " personal skill has no tracked source. Choose Review Source Updates\u2026 on a skill "
    "to set one.";
constexpr auto kUntrackedMany =
    " personal skills have no tracked source. Choose Review Source Updates\u2026 on a "
    "skill to set one.";
constexpr auto kCheckAll = "Check All";
constexpr auto kStop = "Stop";
constexpr auto kInboxDone = "Done";
constexpr auto kManaged = "Managed by agent";
constexpr auto kReview = "Review\u2026";
constexpr auto kSetSource = "Set Source\u2026";
constexpr auto kInboxReconnect = "Reconnect GitHub\u2026";
constexpr auto kYourCopy = "Your copy \u00b7 ";
constexpr auto kScopeJoin = " scope \u00b7 ";
constexpr auto kNoAgents = "No agents enabled";
constexpr auto kInboxCancel = "Cancel";

// The row's spacing: content 10 in from the sides, 7 above and below.
constexpr int kSide = 10;
constexpr int kVertical = 7;
constexpr int kTick = 16;
constexpr int kButtonHeight = 24;
constexpr int kHeaderHeight = 28;

QString updateFor(AgentTool agent) { return QStringLiteral("Update for %1").arg(qtext(rawValue(agent))); }

// "project local" → "Project Local".
QString capitalisedWords(const std::string& text) {
  QString out = qtext(text);
  bool start = true;
  for (QChar& c : out) {
    if (start && c.isLetter()) c = c.toUpper();
    start = c.isSpace();
  }
  return out;
}

template <class Range>
QString joined(const Range& values, const QString& separator) {
  QStringList parts;
  for (const auto& value : values) parts << qtext(value);
  parts.sort();
  return parts.join(separator);
}

QString skillLocation(const Skill& skill) {
  const QString agents = skill.agents.empty() ? QString::fromUtf8(kNoAgents) : joined(skill.agents, ", ");
  return QString::fromUtf8(kYourCopy) + joined(skill.scopes, "/") + QString::fromUtf8(kScopeJoin) + agents;
}

bool managedByAgent(const AgentPlugin& plugin) { return plugin.managed || plugin.scope != "user"; }

QFont captionFont() { return Style::font(Style::Text::caption); }
QFont headlineFont() { return Style::font(Style::Text::headline); }

QWidget* progressRow(const QString& title, const char* name, QLabel** label, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* layout = flushRow(row, 8);
  auto* bar = new BusyIndicator(row);
  bar->setFixedWidth(160);
  bar->setMaximumHeight(8);
  bar->setAccessibleName(title);
  auto* text = plainLabel(title, "title", Style::Text::callout, row);
  layout->addWidget(bar, 0, Qt::AlignVCenter);
  layout->addWidget(text, 1);
  if (label) *label = text;
  return row;
}

QLabel* inboxCaption(const QString& text, const char* name, QWidget* parent) {
  auto* label = plainLabel(text, name, Style::Text::caption, parent);
  label->setWordWrap(true);
  Style::setTextColor(label, Style::label(Style::Label::secondary));
  return label;
}

}  // namespace

// Draws the results' rows and says where their controls are; the view
// handles the clicks.
class UpdatesInboxView::RowDelegate : public QStyledItemDelegate {
 public:
  struct Geometry {
    QRect tick, action, reconnect, badge, trailing;
    int textLeft = 0;
    int textRight = 0;
  };

  explicit RowDelegate(UpdatesInboxView& view) : QStyledItemDelegate(&view), view_(view) {}

  Geometry geometry(int row, QRect rect) const {
    // Rows span the viewport, whatever width they were laid out at before a
    // scroll bar came or went.
    rect.setRight(std::min(rect.right(), view_.results_->viewport()->width() - 1));
    Geometry g;
    const QFontMetrics base(view_.results_->font());
    const QFontMetrics head(headlineFont());
    const QFontMetrics cap(captionFont());
    const int centre = rect.center().y();
    g.textRight = rect.right() - kSide;
    switch (view_.rows_->kind(row)) {
      case InboxResults::Kind::pluginHeader:
      case InboxResults::Kind::skillHeader:
        g.textLeft = rect.left() + kSide;
        return g;
      case InboxResults::Kind::plugin: {
        const auto& check = view_.rows_->check(row);
        const QPixmap badge =
            AgentBadge::pixmap(check.plugin.agent, true, view_.palette().color(QPalette::WindowText), 1.0);
        g.badge = QRect(QPoint(rect.left() + kSide, centre - badge.height() / 2), badge.size());
        // One column for every agent's badge, so that the names line up.
        int column = 0;
        for (AgentTool agent : allAgentTools())
          column = std::max(column,
                            AgentBadge::pixmap(agent, true, view_.palette().color(QPalette::WindowText), 1.0).width());
        g.textLeft = rect.left() + kSide + column + 12;
        if (managedByAgent(check.plugin)) {
          const int width = cap.horizontalAdvance(kManaged);
          g.trailing = QRect(rect.right() - kSide - width, centre - cap.height() / 2, width, cap.height());
        } else if (check.status != PluginUpdateCheck::Status::current) {
          const int width = base.horizontalAdvance(updateFor(check.plugin.agent) + QStringLiteral("\u2026")) + 28;
          g.action = QRect(rect.right() - kSide - width, centre - kButtonHeight / 2, width, kButtonHeight);
          g.trailing = g.action;
        }
        break;
      }
      case InboxResults::Kind::skill: {
        const auto& entry = view_.rows_->entry(row);
        g.tick = QRect(rect.left() + kSide, centre - kTick / 2, kTick, kTick);
        g.textLeft = g.tick.right() + 12;
        const QString action = QString::fromUtf8(entry.review || entry.cachedChanges ? kReview : kSetSource);
        const int width = base.horizontalAdvance(action) + 20;
        g.action = QRect(rect.right() - kSide - width, centre - kButtonHeight / 2, width, kButtonHeight);
        g.trailing = g.action;
        if (entry.needsReconnect) {
          const int top = rect.top() + kVertical + head.height() + 5 + 2 * (cap.height() + 5);
          g.reconnect = QRect(g.textLeft, top, cap.horizontalAdvance(kInboxReconnect), cap.height());
        }
        break;
      }
    }
    if (g.trailing.isValid()) g.textRight = g.trailing.left() - 16;
    return g;
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int head = QFontMetrics(headlineFont()).height();
    const int cap = QFontMetrics(captionFont()).height();
    const int width = 0;  // the viewport's, see geometry()
    switch (view_.rows_->kind(index.row())) {
      case InboxResults::Kind::pluginHeader:
      case InboxResults::Kind::skillHeader:
        return {width, kHeaderHeight};
      case InboxResults::Kind::plugin:
        return {width, std::max(2 * kVertical + head + 2 * (4 + cap), kButtonHeight + 2 * kVertical)};
      case InboxResults::Kind::skill: {
        const int lines = view_.rows_->entry(index.row()).needsReconnect ? 3 : 2;
        return {width, 2 * kVertical + head + lines * (5 + cap)};
      }
    }
    return {width, kHeaderHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const int row = index.row();
    const Geometry g = geometry(row, option.rect);
    QRect rect = option.rect;
    rect.setRight(std::min(rect.right(), view_.results_->viewport()->width() - 1));
    const QPalette& palette = view_.palette();
    const QColor secondary = Style::labelColor(Style::Label::secondary, palette);
    const QColor orange = Brand::attention(palette);
    const QFont headline = headlineFont();
    const QFont cap = captionFont();
    const QFontMetrics head(headline);
    const QFontMetrics capMetrics(cap);
    const int textWidth = std::max(0, g.textRight - g.textLeft);
    auto line = [&](const QString& text, const QFont& font, const QColor& colour, int top) {
      const QFontMetrics metrics(font);
      painter->setFont(font);
      painter->setPen(colour);
      painter->drawText(QRect(g.textLeft, top, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        metrics.elidedText(text, Qt::ElideRight, textWidth));
      return top + metrics.height();
    };
    const bool enabled = !view_.busy();

    switch (view_.rows_->kind(row)) {
      case InboxResults::Kind::pluginHeader:
      case InboxResults::Kind::skillHeader: {
        QFont font = Style::font(Style::Text::caption, QFont::DemiBold);
        line(index.data().toString(), font, secondary, rect.bottom() - 4 - QFontMetrics(font).height());
        break;
      }
      case InboxResults::Kind::plugin: {
        const auto& check = view_.rows_->check(row);
        painter->drawPixmap(g.badge.topLeft(),
                            AgentBadge::pixmap(check.plugin.agent, true, palette.color(QPalette::WindowText),
                                               painter->device()->devicePixelRatioF()));
        int top = rect.top() + kVertical;
        top = line(shownText(check.plugin.name), headline, palette.color(QPalette::WindowText), top) + 4;
        top = line(qtext(check.plugin.selector + " \u00b7 " + check.plugin.scope), cap, secondary, top) + 4;
        line(qtext(check.detail), cap, check.status == PluginUpdateCheck::Status::unknown ? orange : secondary, top);
        if (managedByAgent(check.plugin)) {
          painter->setFont(cap);
          painter->setPen(secondary);
          painter->drawText(g.trailing, Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8(kManaged));
        } else if (g.action.isValid()) {
          drawButton(painter, g.action, updateFor(check.plugin.agent) + QStringLiteral("\u2026"), enabled, false);
        }
        break;
      }
      case InboxResults::Kind::skill: {
        const auto& entry = view_.rows_->entry(row);
        QStyleOptionButton tick;
        tick.rect = g.tick;
        tick.palette = palette;
        tick.state = view_.batch_.contains(entry.skill.id()) ? QStyle::State_On : QStyle::State_Off;
        if (InboxResults::batchEligible(entry)) tick.state |= QStyle::State_Enabled;
        view_.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &tick, painter, view_.results_);
        int top = rect.top() + kVertical;
        top = line(shownText(entry.skill.name), headline, palette.color(QPalette::WindowText), top) + 5;
        top = line(skillLocation(entry.skill), cap, secondary, top) + 5;
        line(qtext(entry.summary()), cap, entry.error ? orange : secondary, top);
        if (g.reconnect.isValid()) {
          QFont link = cap;
          link.setUnderline(true);
          painter->setFont(link);
          painter->setPen(palette.color(QPalette::Link));
          painter->drawText(g.reconnect, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kInboxReconnect));
        }
        drawButton(painter, g.action, QString::fromUtf8(entry.review || entry.cachedChanges ? kReview : kSetSource),
                   enabled, true);
        break;
      }
    }
    if (view_.rows_->kind(row) == InboxResults::Kind::plugin || view_.rows_->kind(row) == InboxResults::Kind::skill) {
      QColor rule = palette.color(QPalette::WindowText);
      rule.setAlphaF(0.08);
      painter->setPen(rule);
      painter->drawLine(rect.left() + kSide, rect.bottom(), rect.right() - kSide, rect.bottom());
    }
    painter->restore();
  }

 private:
  void drawButton(QPainter* painter, const QRect& frame, const QString& text, bool enabled, bool borderless) const {
    if (borderless)
      ItemButtons::drawBorderless(painter, frame, text, view_.results_->font(), view_.palette(), enabled);
    else
      ItemButtons::drawPushButton(painter, frame, text, enabled, false, view_.results_);
  }

  UpdatesInboxView& view_;
};

UpdatesInboxView::UpdatesInboxView(LibraryModel& model, bool embedded, std::function<void()> openSettings,
                                   QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded), openSettings_(std::move(openSettings)) {
  setObjectName("updatesInbox");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(26, 26, 26, 26);
  column->setSpacing(16);

  column->addWidget(new DialogHeading(kTitle, kHeadingSymbol, QString::fromUtf8(kSubtitle), this));

  auto* box = new QGroupBox(this);
  auto* boxColumn = flushColumn(box, 8);
  boxColumn->setContentsMargins(6, 6, 6, 6);
  automatic_ = new QCheckBox(kAutomatic, box);
  automatic_->setObjectName("updatesInbox.automatic");
  connect(automatic_, &QCheckBox::clicked, this, [this](bool on) {
    auto features = model_.features();
    features.checkSkillsAutomatically = on;
    model_.setFeatures(features);
    model_.saveFeatures();
    if (on) model_.checkScheduledSkillUpdates();
  });
  boxColumn->addWidget(automatic_);
  boxColumn->addWidget(inboxCaption(QString::fromUtf8(kSchedule), "updatesInbox.schedule", box));
  dates_ = inboxCaption({}, "updatesInbox.dates", box);
  boxColumn->addWidget(dates_);
  column->addWidget(box);

  auto* picker = segmentedPicker(kShow,
                                 {{kUpdatesSegment, "updates"},
                                  {QStringLiteral("%1 (0)").arg(kAttentionSegment), "needsAttention"},
                                  {kAllSegment, "all"}},
                                 440, segments_, this);
  picker->setObjectName("updatesInbox.filter");
  segments_[0]->setChecked(true);
  const InboxResults::Filter filters[] = {InboxResults::Filter::updates, InboxResults::Filter::needsAttention,
                                          InboxResults::Filter::all};
  for (std::size_t i = 0; i < segments_.size(); ++i)
    connect(segments_[i], &QAbstractButton::toggled, this, [this, filter = filters[i]](bool on) {
      if (!on) return;
      rows_->setFilter(filter);
      refresh();
    });
  column->addWidget(picker);

  stale_ = new QWidget(this);
  stale_->setObjectName("updatesInbox.stale");
  {
    auto* row = flushRow(stale_, 6);
    auto* symbol = new QLabel(stale_);
    symbol->setPixmap(
        Symbols::pixmap(kStaleSymbol, 13, Style::labelColor(Style::Label::secondary, palette()), devicePixelRatioF()));
    row->addWidget(symbol);
    row->addWidget(inboxCaption(QString::fromUtf8(kStale), "text", stale_), 1);
  }
  column->addWidget(stale_);

  progress_ = new QWidget(this);
  progress_->setObjectName("updatesInbox.progress");
  {
    auto* rows = flushColumn(progress_, 6);
    checkingRow_ = progressRow(kChecking, "checking", &checkingLabel_, progress_);
    pluginRow_ = progressRow(kUpdatingPlugin, "updatingPlugin", nullptr, progress_);
    skillsRow_ = progressRow(kUpdatingSkills, "updatingSkills", nullptr, progress_);
    rows->addWidget(checkingRow_);
    rows->addWidget(pluginRow_);
    rows->addWidget(skillsRow_);
  }
  column->addWidget(progress_);

  errors_ = new QWidget(this);
  errors_->setObjectName("updatesInbox.errors");
  {
    auto* rows = flushColumn(errors_, 6);
    errorsText_ = selectableLine({}, "text", errors_);
    errorsText_->setFont(captionFont());
    Style::setTextColor(errorsText_, Brand::attention);
    errorsToggle_ = disclosureToggle(kErrorsTitle, "toggle", errorsText_, errors_);
    rows->addWidget(errorsToggle_, 0, Qt::AlignLeft);
    rows->addWidget(errorsText_);
  }
  column->addWidget(errors_);

  auto* area = new QWidget(this);
  buildResultsArea(area);
  column->addWidget(area, 1);

  untracked_ = inboxCaption({}, "updatesInbox.untracked", this);
  column->addWidget(untracked_);
  resultLabel_ = selectableLine({}, "updatesInbox.result", this);
  resultLabel_->setFont(captionFont());
  column->addWidget(resultLabel_);
  column->addWidget(inboxCaption(QString::fromUtf8(kBatchNote), "updatesInbox.batchNote", this));

  checkAll_ = new QPushButton(kCheckAll, this);
  checkAll_->setObjectName("updatesInbox.checkAll");
  connect(checkAll_, &QPushButton::clicked, this, [this] {
    if (!checkAll_->isEnabled() || busy()) return;
    checkAsked_ = true;
    outcome_.begin(checkAll_);
    // The line is emptied for the check: what it finds is its result.
    result_.reset();
    setBatch({});
    model_.checkSkillUpdates();
    if (!model_.checkingUpdates() && checkAsked_) {
      checkAsked_ = false;
      outcome_.settle();
    }
  });
  stop_ = new QPushButton(kStop, this);
  stop_->setObjectName("updatesInbox.stop");
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (model_.updateTask()) model_.updateTask()->cancel();
  });
  auto* leading = new QWidget(this);
  auto* leadingRow = flushRow(leading, 8);
  leadingRow->addWidget(checkAll_);
  leadingRow->addWidget(stop_);
  done_ = new QPushButton(kInboxDone, this);
  done_->setObjectName("updatesInbox.done");
  connect(done_, &QPushButton::clicked, this, [this] { window()->close(); });
  updateSelected_ = new QPushButton(this);
  updateSelected_->setObjectName("updatesInbox.updateSelected");
  connect(updateSelected_, &QPushButton::clicked, this, &UpdatesInboxView::updateSelected);
  std::vector<QPushButton*> buttons;
  if (!embedded_)
    buttons.push_back(done_);
  else
    done_->hide();
  buttons.push_back(updateSelected_);
  column->addWidget(dialogActions(buttons, embedded_ ? nullptr : done_, updateSelected_, this, leading));

  for (auto signal : {&LibraryModel::updateEntriesChanged, &LibraryModel::pluginUpdateEntriesChanged,
                      &LibraryModel::updateCheckErrorsChanged, &LibraryModel::updatingPluginChanged,
                      &LibraryModel::updatingSkillsChanged, &LibraryModel::updateResultsDateChanged,
                      &LibraryModel::updateResultsStaleChanged, &LibraryModel::checkingNameChanged,
                      &LibraryModel::featuresChanged, &LibraryModel::draftChanged, &LibraryModel::baselineChanged,
                      &LibraryModel::auxiliaryDirtyChanged, &LibraryModel::skillsChanged})
    connect(&model_, signal, this, &UpdatesInboxView::refresh);
  connect(&model_, &LibraryModel::checkingUpdatesChanged, this, [this] {
    // Any check that starts, a scheduled one too, takes the ticks away.
    if (model_.checkingUpdates() && !wasChecking_) setBatch({});
    wasChecking_ = model_.checkingUpdates();
    refresh();
    // A check stopped brings no results: Check All is on again, with the
    // focus, and nothing is told. One that ended has set its date by the
    // next turn.
    if (!model_.checkingUpdates() && checkAsked_)
      QTimer::singleShot(0, this, [this] {
        if (!checkAsked_ || model_.checkingUpdates()) return;
        checkAsked_ = false;
        outcome_.settle();
        refresh();
      });
  });
  // The date comes last of a check's results, once the rest is shown.
  connect(&model_, &LibraryModel::updateResultsDateChanged, this, [this] {
    if (!checkAsked_ || model_.checkingUpdates()) return;
    checkAsked_ = false;
    endAction(checkResult().toStdString());
  });
  wasChecking_ = model_.checkingUpdates();

  if (!embedded_) setFixedSize(kWidth, kHeight);
  refresh();
}

UpdatesInboxView::~UpdatesInboxView() { disconnect(&model_, nullptr, this, nullptr); }

void UpdatesInboxView::buildResultsArea(QWidget* area) {
  area_ = new QStackedLayout(area);
  area_->setContentsMargins(0, 0, 0, 0);
  emptyHolder_ = new QWidget(area);
  flushColumn(emptyHolder_, 0);
  area_->addWidget(emptyHolder_);

  listHolder_ = new QWidget(area);
  auto* stack = new QStackedLayout(listHolder_);
  stack->setStackingMode(QStackedLayout::StackAll);
  rows_ = new InboxResults(model_, this);
  results_ = new RowListView(listHolder_);
  results_->setObjectName("updatesInbox.results");
  results_->setAccessibleName(QString::fromUtf8(kTitle));
  results_->setModel(rows_);
  results_->setSelectionMode(QAbstractItemView::NoSelection);
  results_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  results_->setResizeMode(QListView::Adjust);
  results_->setMouseTracking(true);
  delegate_ = new RowDelegate(*this);
  results_->setItemDelegate(delegate_);
  results_->viewport()->installEventFilter(this);
  results_->installEventFilter(this);
  overlayHolder_ = new QWidget(listHolder_);
  overlayHolder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  flushColumn(overlayHolder_, 0);
  stack->addWidget(results_);
  stack->addWidget(overlayHolder_);
  overlayHolder_->raise();
  area_->addWidget(listHolder_);
}

bool UpdatesInboxView::busy() const {
  return model_.checkingUpdates() || model_.updatingPlugin() || model_.updatingSkills();
}

void UpdatesInboxView::refresh() {
  const bool working = busy();
  automatic_->setChecked(model_.features().checkSkillsAutomatically);
  if (const auto& date = model_.updateResultsDate()) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count());
    dates_->setText(QString::fromUtf8(kResultsFrom) + QLocale().toString(when, QLocale::ShortFormat));
  } else {
    dates_->setText(QString::fromUtf8(kNotChecked));
  }
  segments_[0]->setText(model_.updateResultsDate()
                            ? QStringLiteral("%1 (%2)").arg(kUpdatesSegment).arg(model_.availableUpdateCount())
                            : QString::fromUtf8(kUpdatesSegment));
  segments_[1]->setText(QStringLiteral("%1 (%2)").arg(kAttentionSegment).arg(InboxResults::attentionCount(model_)));

  stale_->setVisible(model_.updateResultsStale());
  checkingRow_->setVisible(model_.checkingUpdates());
  checkingLabel_->setText(QString::fromUtf8(kChecking) + qtext(model_.checkingName()));
  pluginRow_->setVisible(model_.updatingPlugin());
  skillsRow_->setVisible(model_.updatingSkills());
  progress_->setVisible(model_.checkingUpdates() || model_.updatingPlugin() || model_.updatingSkills());

  const auto& checkErrors = model_.updateCheckErrors();
  errors_->setVisible(!checkErrors.empty());
  QStringList errorLines;
  for (const auto& e : checkErrors) errorLines << qtext(e);
  // Heard with the disclosure while it is open, as every disclosure's text:
  // the lines are no Tab stop.
  errorsText_->setText(errorLines.join('\n'));

  refreshResultsArea();

  const auto untracked = model_.untrackedSkillCount();
  untracked_->setVisible(untracked >= 1);
  untracked_->setText(QString::number(untracked) + QString::fromUtf8(untracked == 1 ? kUntrackedOne : kUntrackedMany));
  // Told by the action that put it there (endAction).
  resultLabel_->setText(result_ ? qtext(*result_) : QString());
  resultLabel_->setVisible(result_.has_value());

  // The pressed button keeps the focus through the work it started; Stop,
  // as it goes, hands it back to Check All.
  setEnabledKeepingFocus(checkAll_, !working);
  if (checkAll_->isEnabled() && !model_.checkingUpdates()) handFocus(stop_, checkAll_);
  stop_->setVisible(model_.checkingUpdates());
  setEnabledKeepingFocus(done_, !model_.updatingPlugin());
  // No count while nothing is chosen (the button is off then), and one skill
  // in the singular.
  updateSelected_->setText(batch_.empty()       ? QStringLiteral("Update Selected Skills")
                           : batch_.size() == 1 ? QStringLiteral("Update 1 Selected Skill")
                                                : QStringLiteral("Update %1 Selected Skills").arg(batch_.size()));
  setEnabledKeepingFocus(updateSelected_, !batch_.empty() && !working && model_.draft() == model_.baseline() &&
                                              !model_.auxiliaryDirty());
  if (confirmUpdate_) setEnabledKeepingFocus(confirmUpdate_, !working);
  results_->viewport()->update();
}

void UpdatesInboxView::refreshResultsArea() {
  const bool listed =
      model_.updateResultsDate() || !model_.updateEntries().empty() || !model_.pluginUpdateEntries().empty();
  auto place = [](QWidget* holder, QString& key, const QString& title, const char* symbol, const QString& description,
                  const char* name) {
    const QString wanted = title + '\n' + symbol + '\n' + description;
    if (wanted == key) return;
    key = wanted;
    for (auto* old : holder->findChildren<CenteredEmptyState*>(Qt::FindDirectChildrenOnly)) delete old;
    auto* state = new CenteredEmptyState(title, symbol, description, holder);
    state->setObjectName(name);
    holder->layout()->addWidget(state);
  };
  if (!listed) {
    place(emptyHolder_, emptyKey_, QString::fromUtf8(model_.checkingUpdates() ? kCheckingTitle : kNotCheckedTitle),
          kEmptySymbol, QString::fromUtf8(kEmptyDescription), "updatesInbox.empty");
    area_->setCurrentWidget(emptyHolder_);
    return;
  }
  area_->setCurrentWidget(listHolder_);
  const bool empty = rows_->pluginRows().empty() && rows_->skillRows().empty();
  overlayHolder_->setVisible(empty);
  if (!empty) return;
  const bool updates = rows_->filter() == InboxResults::Filter::updates;
  const bool verified = InboxResults::fullyChecked(model_);
  const char* title = busy() ? kCheckingSources : !updates ? kNoItems : verified ? kUpToDate : kNoConfirmed;
  const char* description = !updates ? kOtherFilter : verified ? kNothingFound : kNeedChecking;
  place(overlayHolder_, overlayKey_, QString::fromUtf8(title), busy() ? kEmptySymbol : kDoneSymbol,
        QString::fromUtf8(description), "updatesInbox.overlay");
}

QString UpdatesInboxView::checkResult() const {
  const std::size_t updates = model_.availableUpdateCount();
  const std::size_t attention = InboxResults::attentionCount(model_);
  QString said = QString::fromUtf8(kCheckDone) +
                 (updates == 1 ? QStringLiteral("1 update") : QStringLiteral("%1 updates").arg(updates)) +
                 QStringLiteral(", %1 need%2 attention.").arg(attention).arg(attention == 1 ? "s" : "");
  if (!model_.updateCheckErrors().empty()) said += QLatin1Char(' ') + QString::fromUtf8(kErrorsTitle) + QLatin1Char('.');
  return said;
}

void UpdatesInboxView::setBatch(std::set<std::string> batch) {
  batch_ = std::move(batch);
  refresh();
}

void UpdatesInboxView::endAction(std::optional<std::string> result, bool refused) {
  result_ = std::move(result);
  refresh();
  const QString text = result_ ? qtext(*result_) : QString();
  if (refused)
    outcome_.refuse(resultLabel_, text);
  else
    outcome_.finish(resultLabel_, text);
  // The controls as the state has them, the one pressed keeping the focus
  // (Update Selected stays off once its batch is done).
  refresh();
}

QRect UpdatesInboxView::tickBoxRect(int row) const {
  if (row < 0 || row >= rows_->rowCount()) return {};
  return delegate_->geometry(row, results_->visualRect(rows_->index(row))).tick;
}

QRect UpdatesInboxView::actionRect(int row) const {
  if (row < 0 || row >= rows_->rowCount()) return {};
  return delegate_->geometry(row, results_->visualRect(rows_->index(row))).action;
}

QRect UpdatesInboxView::reconnectRect(int row) const {
  if (row < 0 || row >= rows_->rowCount()) return {};
  return delegate_->geometry(row, results_->visualRect(rows_->index(row))).reconnect;
}

void UpdatesInboxView::toggleTick(int row) {
  if (rows_->kind(row) != InboxResults::Kind::skill) return;
  const auto& entry = rows_->entry(row);
  if (!InboxResults::batchEligible(entry)) return;
  auto batch = batch_;
  if (!batch.erase(entry.skill.id())) batch.insert(entry.skill.id());
  setBatch(std::move(batch));
}

void UpdatesInboxView::activateAction(int row) {
  if (busy()) return;
  if (rows_->kind(row) == InboxResults::Kind::skill) {
    openReview(rows_->entry(row));
  } else if (rows_->kind(row) == InboxResults::Kind::plugin) {
    const auto& check = rows_->check(row);
    if (!managedByAgent(check.plugin) && check.status != PluginUpdateCheck::Status::current) confirmPlugin(check);
  }
}

void UpdatesInboxView::reconnect() {
  SettingsRouter::shared().setTab(SettingsTab::connections);
  if (openSettings_) openSettings_();
}

bool UpdatesInboxView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == results_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    const int row = results_->indexAt(at).row();
    if (mouse->button() == Qt::LeftButton && row >= 0) {
      if (tickBoxRect(row).contains(at))
        toggleTick(row);
      else if (actionRect(row).contains(at))
        activateAction(row);
      else if (reconnectRect(row).contains(at))
        reconnect();
    }
  } else if (watched == results_ && event->type() == QEvent::KeyPress) {
    // The keyboard's way to the current row's controls.
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int row = results_->currentIndex().row();
    if (row >= 0 && key == Qt::Key_Space) {
      toggleTick(row);
      return true;
    }
    if (row >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      activateAction(row);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UpdatesInboxView::openReview(const InboxEntry& entry) {
  auto* sheet = new UpdateView(model_, entry.skill, entry.review, openSettings_, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // The result line tells what the apply did once the library is listed
  // again, when the focus is back on the list.
  connect(sheet, &UpdateView::applied, this, [this](const QString& said) {
    // The review was opened from the list, which keeps the focus as the
    // sheet goes and stays usable.
    outcome_.begin(results_, ActionOutcome::WhileWorking::on);
    connect(
        &model_, &LibraryModel::skillActionDone, this, [this, said](const std::string&) { endAction(said.toStdString()); },
        Qt::SingleShotConnection);
  });
  sheet->setWindowModality(Qt::WindowModal);
  focusReturnsToOpener(sheet);
  sheet->open();
}

void UpdatesInboxView::confirmPlugin(const PluginUpdateCheck& check) {
  const QString agent = qtext(rawValue(check.plugin.agent));
  auto* sheet = new QDialog(window());
  sheet->setObjectName("updatesInbox.confirm");
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(updateFor(check.plugin.agent));
  sheet->setFixedWidth(kConfirmationWidth);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(26, 26, 26, 26);
  column->setSpacing(18);
  auto* title = plainLabel(QStringLiteral("Update %1 for %2?").arg(shownText(check.plugin.name), agent), "title",
                           Style::font(Style::Text::title2, QFont::Bold), sheet);
  title->setWordWrap(true);
  column->addWidget(title);
  auto* detail = plainLabel(qtext(check.detail), "detail", sheet);
  detail->setWordWrap(true);
  column->addWidget(detail);
  column->addWidget(
      inboxCaption(agent + QStringLiteral(" \u00b7 ") + capitalisedWords(check.plugin.scope) + QStringLiteral(" scope"),
              "scope", sheet));
  auto* consequenceText = plainLabel(qtext(consequence(check.plugin, PluginAction::update)), "consequence", sheet);
  consequenceText->setWordWrap(true);
  Style::setTextColor(consequenceText, Style::label(Style::Label::secondary));
  column->addWidget(consequenceText);

  auto* cancel = new QPushButton(kInboxCancel, sheet);
  cancel->setObjectName("cancel");
  auto* update = new QPushButton(updateFor(check.plugin.agent), sheet);
  update->setObjectName("update");
  update->setEnabled(!busy());
  confirmUpdate_ = update;
  connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  connect(update, &QPushButton::clicked, this, [this, sheet, check] {
    sheet->accept();
    // Confirmed from the list's row, where the focus comes back.
    outcome_.begin(results_, ActionOutcome::WhileWorking::on);
    updatePlugin(check);
  });
  column->addWidget(dialogActions({update}, cancel, update, sheet, cancel));
  sheet->open();
}

void UpdatesInboxView::updateSelected() {
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(AppFailure(EngineError::bundledHostMissing()));
    return;
  }
  outcome_.begin(updateSelected_);
  applyBatchThroughHost(HostLibrary(*client));
}

void UpdatesInboxView::closeEvent(QCloseEvent* event) {
  // Standing alone, the inbox stays while a plugin is being updated.
  if (model_.updatingPlugin()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void UpdatesInboxView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && model_.updatingPlugin()) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ruroz
