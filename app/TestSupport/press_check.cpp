#include "press_check.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <map>

#include "focus_region.h"

namespace ruroz_test {
namespace {

// How long nothing may be told, begun or focused before the app counts as
// settled after a press.
constexpr int kSettledMilliseconds = 400;
constexpr int kActivationMilliseconds = 5000;
// How long a press that has told nothing yet is given before it is judged.
constexpr int kSilentMilliseconds = 3000;

QString heardName(QWidget* widget) {
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
  if (!read) return {};
  QString name = read->text(QAccessible::Name).trimmed();
  // A list is heard by its current row as the focus comes to it.
  if (name.isEmpty())
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->currentIndex().isValid())
      name = view->currentIndex().data(Qt::DisplayRole).toString().trimmed();
  return name;
}

QString windowName(const QWidget* window) {
  if (!window) return QStringLiteral("no window");
  if (!window->objectName().isEmpty()) return QStringLiteral("window \"%1\"").arg(window->objectName());
  return QStringLiteral("window \"%1\" (%2)").arg(window->windowTitle(), window->metaObject()->className());
}

QString described(QWidget* widget) {
  if (!widget) return QStringLiteral("nothing");
  return QStringLiteral("%1 \"%2\" heard as \"%3\" in %4")
      .arg(widget->metaObject()->className(), widget->objectName(), heardName(widget), windowName(widget->window()));
}

// A widget that holds controls without being one a person uses: a plain
// container, a scroll area or its viewport, a splitter.
bool filler(QWidget* widget) {
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
  if (!read) return true;
  switch (read->role()) {
    case QAccessible::Client:
    case QAccessible::Pane:
    case QAccessible::Window:
    case QAccessible::Grouping:
    case QAccessible::ScrollBar:
    case QAccessible::Border:
    case QAccessible::Splitter:
    case QAccessible::LayeredPane:
    case QAccessible::NoRole:
      return true;
    default:
      return false;
  }
}

// A scroll area or its viewport: what holds a page's controls, none itself.
bool scrollArea(QWidget* widget) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
    return true;
  return qobject_cast<QAbstractScrollArea*>(widget);
}

// The app's main window, shown.
QWidget* mainWindow() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && qobject_cast<QMainWindow*>(top)) return top;
  return nullptr;
}

// The control the keys go to. When no window is active (without a window
// manager none is made so as a dialog closes), a desktop makes the window
// acted in, or the one the dialog was over, the active one, and its focus
// is where the keys go.
QWidget* keysGoTo(QWidget* actingWindow) {
  if (QWidget* focus = QApplication::focusWidget()) return focus;
  if (QApplication::activeWindow()) return nullptr;
  QWidget* under = actingWindow && actingWindow->isVisible() ? actingWindow : mainWindow();
  return under ? under->focusWidget() : nullptr;
}

// The standard alerts and choosers, whose focus is the platform's own (the
// default button, the file name).
bool standardDialog(const QWidget* window) {
  return qobject_cast<const QMessageBox*>(window) || qobject_cast<const QFileDialog*>(window) ||
         qobject_cast<const QInputDialog*>(window);
}

QString shortFile(const std::source_location& where) {
  const QString file = QString::fromUtf8(where.file_name());
  return file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
}

// What a screen reader says of `widget` as it has the focus.
template <class Heard>
Heard heardOf(QWidget* widget) {
  Heard heard;
  heard.widget = widget;
  if (!widget) return heard;
  heard.name = heardName(widget);
  if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget)) {
    heard.value = read->text(QAccessible::Value);
    // A list is heard by its current row as well as by its name.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) heard.row = view->currentIndex();
    heard.checked = read->state().checked;
    heard.expanded = read->state().expanded;
  }
  return heard;
}

// The stacks that show, each with the page it shows.
template <class Page>
std::vector<Page> pagesShown() {
  std::vector<Page> pages;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible())
      for (QStackedWidget* stack : top->findChildren<QStackedWidget*>())
        if (stack->isVisible()) pages.push_back({stack, stack->currentWidget()});
  return pages;
}

// A window a person is told of as it opens or closes: a sheet, a dialog, a
// menu, a popover; not a tooltip.
bool heardAsWindow(const QWidget* top) { return top->isWindow() && top->windowType() != Qt::ToolTip; }

}  // namespace

PressCheck::PressCheck()
    : PressCheck([](const QString& message, const char* file, int line) { QTest::qFail(qPrintable(message), file, line); },
                 Timing{}) {}

PressCheck::PressCheck(Failure fail, Timing timing) : fail_(std::move(fail)), timing_(timing) {
  previousWatch_ = ruroz::watchOutcomesWith(this);
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
  connect(qApp, &QApplication::focusChanged, this, [this] { changed(); });
  qApp->installEventFilter(this);
}

PressCheck::~PressCheck() {
  qApp->removeEventFilter(this);
  ruroz::watchOutcomesWith(previousWatch_);
}

PressCheck::Pressing::Pressing(PressCheck& check, QString what, QWidget* acting, Kind kind, std::source_location where,
                               bool anywhere)
    : check_(check), within_(check.pressing_) {
  if (!within_) check_.start(std::move(what), acting, kind, where, anywhere);
}

PressCheck::Pressing::~Pressing() {
  if (!within_) check_.made();
}

void PressCheck::leaveNextUnchecked(Unchecked what, const QString& why) {
  if (why.trimmed().isEmpty()) qFatal("press check: a press left unchecked says why");
  nextUnchecked_ = what;
  nextUncheckedWhy_ = why;
}

void PressCheck::nextIsHeardByTheFocus(const QString& why) {
  if (why.trimmed().isEmpty()) qFatal("press check: a press heard by the focus alone says why");
  nextHeardByTheFocusWhy_ = why;
}

PressCheck::Kind PressCheck::kindOfKeys(const QKeySequence& keys) {
  bool typing = true;
  bool moving = true;
  for (int i = 0; i < keys.count(); ++i) {
    const QKeyCombination combination = keys[i];
    const Qt::Key key = combination.key();
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers() & ~Qt::KeypadModifier;
    const bool plain = (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier;
    typing = typing && plain && key >= Qt::Key_Exclam && key <= Qt::Key_ydiaeresis;
    switch (key) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_F6:
        break;
      default:
        moving = false;
    }
  }
  if (typing) return Kind::none;
  return moving ? Kind::focusOnly : Kind::full;
}

bool PressCheck::shortcutKeys(const QKeySequence& keys) {
  for (int i = 0; i < keys.count(); ++i)
    if (keys[i].keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return true;
  return false;
}

void PressCheck::start(QString what, QWidget* acting, Kind kind, std::source_location where, bool anywhere) {
  conclude();
  // Choosing the segment or option already chosen does nothing but put
  // the focus on it.
  if (auto* button = qobject_cast<QAbstractButton*>(acting);
      kind == Kind::full && button && button->isCheckable() && button->isChecked() &&
      (button->autoExclusive() || button->group()))
    kind = Kind::focusOnly;
  Press press;
  press.number = ++presses_;
  press.what = std::move(what);
  press.kind = kind;
  press.where = where;
  if (nextUnchecked_) {
    press.checkFocus = *nextUnchecked_ == Unchecked::telling;
    press.checkTelling = *nextUnchecked_ == Unchecked::focus;
    if (kind != Kind::none)
      unchecked_ << QStringLiteral("press %1, %2 at %3:%4, for its %5: %6")
                        .arg(press.number)
                        .arg(press.what, shortFile(where))
                        .arg(where.line())
                        .arg(*nextUnchecked_ == Unchecked::focus     ? QStringLiteral("focus")
                             : *nextUnchecked_ == Unchecked::telling ? QStringLiteral("telling")
                                                                     : QStringLiteral("focus and telling"),
                             nextUncheckedWhy_);
    nextUnchecked_.reset();
  }
  press.heardByTheFocusWhy = std::exchange(nextHeardByTheFocusWhy_, {});
  if (!acting) acting = QApplication::focusWidget();
  press.anywhere = anywhere;
  press.acting = acting;
  press.actingName = acting ? acting->objectName() : QString();
  if (QAccessibleInterface* read = acting ? QAccessible::queryAccessibleInterface(acting) : nullptr)
    press.actingDescription = read->text(QAccessible::Description);
  press.actingRegion = acting ? regionOf(acting) : QStringLiteral("content");
  press.actingWindow = acting ? acting->window() : QApplication::activeWindow();
  if (!press.actingWindow) press.actingWindow = mainWindow();
  press.actingWindowAddress = press.actingWindow.data();
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible()) press.windowsBefore.emplace_back(top);
  press.focusBefore = keysGoTo(press.actingWindow);
  press.focusHeard = heardOf<Heard>(press.focusBefore);
  press.actingHeard = heardOf<Heard>(acting);
  press.pages = pagesShown<Page>();
  press.activeBefore = QApplication::activeWindow();
  if (place_) press.placeBefore = place_();
  press.sinceChange.start();
  pressing_ = true;
  if (kind != Kind::none && (press.checkFocus || press.checkTelling)) {
    press.carried = std::exchange(carried_, {});
    // The button's click runs its action: the press did work.
    QObject::disconnect(clicked_);
    if (auto* button = qobject_cast<QAbstractButton*>(acting); button && kind == Kind::full)
      clicked_ = connect(button, &QAbstractButton::clicked, this, [this, number = press.number] {
        if (pending_ && pending_->number == number) pending_->worked = true;
      });
    pending_ = std::move(press);
  }
}

void PressCheck::made() {
  pressing_ = false;
  if (pending_) {
    changed();
    poll_.start();
  }
}

void PressCheck::changed() {
  if (pending_) pending_->sinceChange.restart();
}

bool PressCheck::answeredAll() const {
  return pending_ && pending_->running.empty() &&
         std::ranges::none_of(pending_->waitingLines, [](const QPointer<QWidget>& line) { return !line.isNull(); });
}

void PressCheck::poll() {
  if (!pending_) {
    poll_.stop();
    return;
  }
  // Noted as it shows: the test may close a sheet before the press is judged.
  noteChange();
  // A window on its way to being active (a dialog gone, its parent made
  // the active one again) is waited for a while longer.
  const int settled = QApplication::activeWindow() ? kSettledMilliseconds : kActivationMilliseconds;
  // Work begun without an ActionOutcome (a removal asked from a menu, told
  // by the listing that follows it) is given a longer quiet to tell.
  const int quiet = std::max(settled, silentSoFar() ? kSilentMilliseconds : 0);
  if (!pressing_ && answeredAll() && pending_->sinceChange.elapsed() >= quiet) judge();
}

bool PressCheck::silentSoFar() const {
  return pending_->kind == Kind::full && pending_->checkTelling && !silenceProblem(*pending_).isEmpty();
}

void PressCheck::conclude() {
  if (concluding_) return;
  concluding_ = true;
  if (pending_ && !pressing_) {
    // A sheet it opened and left open asks the person first: its actions
    // are answered by what is pressed there. What it tells meanwhile is
    // waited for.
    if (leftOpen(*pending_)) {
      QElapsedTimer waited;
      waited.start();
      while (pending_ && waited.elapsed() < timing_.answerMilliseconds &&
             (std::ranges::any_of(pending_->waitingLines, [](const QPointer<QWidget>& line) { return !line.isNull(); }) ||
              pending_->sinceChange.elapsed() < kSettledMilliseconds))
        QTest::qWait(20);
      if (pending_) judgeCarrying();
    }
    // The poll judges it once the app has settled.
    QElapsedTimer waited;
    waited.start();
    while (pending_ && waited.elapsed() < timing_.answerMilliseconds) QTest::qWait(20);
    if (pending_ && answeredAll()) judge();
    if (pending_)
      failUnanswered(QStringLiteral("%1 s later, at the test's next press or its end")
                         .arg(timing_.answerMilliseconds / 1000.0));
  }
  if (pending_) {
    noteOpened(*pending_);
    passOnCarried();
  }
  pending_.reset();
  poll_.stop();
  reportRepeats();
  concluding_ = false;
}

bool PressCheck::leftOpen(const Press& press) const {
  return std::ranges::any_of(QApplication::topLevelWidgets(), [&](QWidget* top) {
    return top->isVisible() && heardAsWindow(top) &&
           std::ranges::none_of(press.windowsBefore, [top](const auto& before) { return before == top; });
  });
}

void PressCheck::judgeCarrying() {
  std::set<const ruroz::ActionOutcome*> running = std::move(pending_->running);
  pending_->running.clear();
  judge();
  carried_.insert(running.begin(), running.end());
}

void PressCheck::passOnCarried() {
  // Begun by a press before, answered in a sheet still asking: the next
  // press there may answer them.
  if (pending_) carried_.insert(pending_->carried.begin(), pending_->carried.end());
}

void PressCheck::awaitTellings() {
  conclude();
  const auto waits = [this] {
    std::erase_if(waitingBefore_, [](const QPointer<QWidget>& line) { return line.isNull(); });
    return !waitingBefore_.empty();
  };
  QElapsedTimer waited;
  waited.start();
  while (waits() && waited.elapsed() < kActivationMilliseconds) QTest::qWait(20);
}

void PressCheck::finish() {
  conclude();
  // What the last presses told may yet be told again.
  for (const Listening& each : listening_)
    if (const qint64 left = timing_.listenMilliseconds - each.since.elapsed(); left > 0) QTest::qWait(int(left));
  reportRepeats();
  listening_.clear();
  if (presses_ > 0 || !unchecked_.isEmpty())
    qInfo("press check: %d presses judged, %d left unchecked%s%s", judged_, int(unchecked_.size()),
          unchecked_.isEmpty() ? "" : ": ", qPrintable(unchecked_.join("; ")));
  if (!heardByTheFocus_.isEmpty())
    qInfo("press check: %d presses heard by the focus moving alone, as named: %s", int(heardByTheFocus_.size()),
          qPrintable(heardByTheFocus_.join("; ")));
  heardByTheFocus_.clear();
  nextHeardByTheFocusWhy_.clear();
  judged_ = 0;
  presses_ = 0;
  unchecked_.clear();
  carried_.clear();
  opened_.clear();
  waitingBefore_.clear();
}

void PressCheck::failUnanswered(const QString& when) {
  Press& press = *pending_;
  QStringList still;
  if (!press.running.empty()) still << QStringLiteral("%1 of its actions still ran").arg(press.running.size());
  const auto waits = std::ranges::count_if(press.waitingLines, [](const QPointer<QWidget>& line) { return !line.isNull(); });
  if (waits > 0) still << QStringLiteral("%1 result lines still waited to be told").arg(waits);
  fail(QStringLiteral("press %1, %2 at %3:%4, was never answered: %5 %6")
           .arg(press.number)
           .arg(press.what, shortFile(press.where))
           .arg(press.where.line())
           .arg(still.join(" and "), when),
       press.where);
}

void PressCheck::fail(const QString& message, const std::source_location& where) {
  fail_(message, where.file_name(), static_cast<int>(where.line()));
}

void PressCheck::reportRepeats() {
  std::erase_if(listening_, [this](const Listening& each) { return each.since.elapsed() > timing_.listenMilliseconds; });
  for (const Repeat& each : std::exchange(repeats_, {})) fail(each.message, each.where);
}

void PressCheck::noteOpened(const Press& press) {
  // A window that closed is known by the press that opens it next.
  std::erase_if(opened_, [](const Opened& each) { return !each.window || !each.window->isVisible(); });
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && !qobject_cast<QMenu*>(top) &&
        std::ranges::none_of(press.windowsBefore, [top](const auto& before) { return before == top; }) &&
        std::ranges::none_of(opened_, [top](const Opened& each) { return each.window == top; }))
      opened_.push_back({top, top, press.acting, press.actingWindow, press.actingRegion, press.focusBefore});
}

bool PressCheck::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // The test's own key or click, not one of a harness press: the press
  // before it is judged as things stand.
  if (pending_ && !pressing_ && !concluding_ && (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) &&
      watched->isWidgetType()) {
    // No waiting here, inside the key's delivery.
    if (leftOpen(*pending_)) judgeCarrying();
    if (pending_ && answeredAll()) judge();
    if (pending_) {
      failUnanswered(QStringLiteral("when the test's own key or click came"));
      passOnCarried();
    }
    pending_.reset();
    poll_.stop();
  }
  return false;
}

void PressCheck::begun(const ruroz::ActionOutcome* outcome, QWidget*) {
  if (!pending_) return;
  pending_->worked = true;
  pending_->running.insert(outcome);
  changed();
}

void PressCheck::answered(const ruroz::ActionOutcome* outcome, const QString& text) {
  carried_.erase(outcome);
  if (!pending_ || (!pending_->running.erase(outcome) && !pending_->carried.erase(outcome))) return;
  if (!text.isEmpty()) {
    // The control's name as it stands when the answer comes.
    pending_->answers.push_back({pending_->actingName, text});
  }
  changed();
}

void PressCheck::settled(const ruroz::ActionOutcome* outcome, const QString& why) {
  if (!pending_ || !pending_->running.contains(outcome)) return;
  if (why.trimmed().isEmpty())
    pending_->settledWithoutWhy = true;
  else
    pending_->silentWhys << why;
}

void PressCheck::waiting(QWidget* line, bool waits) {
  const auto isLine = [line](const QPointer<QWidget>& each) { return each == line; };
  std::erase_if(waitingBefore_, [](const QPointer<QWidget>& each) { return each.isNull(); });
  if (!pending_) {
    // A line that waits to be told while no press is being judged (after
    // typing, the test's own key, the app's own work) tells what came before
    // the next press, not what that press made.
    if (waits)
      waitingBefore_.emplace_back(line);
    else
      std::erase_if(waitingBefore_, isLine);
    return;
  }
  if (!waits && std::erase_if(waitingBefore_, isLine) > 0) return;
  auto& lines = pending_->waitingLines;
  if (waits) {
    lines.emplace_back(line);
  } else if (auto found = std::ranges::find_if(lines, [line](const QPointer<QWidget>& each) { return each == line; });
             found != lines.end()) {
    lines.erase(found);
  }
  changed();
}

void PressCheck::told(QWidget* line, const QString& text) {
  // A later press owns what is told while it runs (an arrow back to a row
  // tells that row's news again); else a line telling again what it told
  // for a press judged a moment ago repeats.
  if (!pending_)
    for (const Listening& each : listening_)
      if (each.since.elapsed() <= timing_.listenMilliseconds && line->isVisible() &&
          std::ranges::any_of(each.heard, [&](const Telling& heard) {
            return heard.line == line && heard.text == text.trimmed();
          }))
        repeats_.push_back({QStringLiteral("press %1, %2 at %3:%4: \"%5\" was told again by %6 %7 ms after the press "
                                           "was judged, with nothing pressed to make it")
                                .arg(each.number)
                                .arg(each.what, shortFile(each.where))
                                .arg(each.where.line())
                                .arg(text.trimmed(), line->objectName())
                                .arg(each.since.elapsed()),
                            each.where});
  if (!pending_) return;
  if (std::ranges::any_of(waitingBefore_, [line](const QPointer<QWidget>& each) { return each == line; })) return;
  pending_->tellings.push_back({line, line->objectName(), text.trimmed(), line->isVisible()});
  changed();
}

QString PressCheck::focusProblem(const Press& press) const {
  // A menu or a list the press opened holds the keys, or the menu bar
  // does: the person is in the menus.
  if (qobject_cast<QMenu*>(QApplication::activePopupWidget()) ||
      QApplication::activePopupWidget() && QApplication::activePopupWidget()->inherits("QComboBoxPrivateContainer") ||
      qobject_cast<QMenuBar*>(QApplication::focusWidget()))
    return {};
  // The app quit, or closed its windows.
  if (std::ranges::none_of(QApplication::topLevelWidgets(), [](QWidget* top) { return top->isVisible(); })) return {};
  QWidget* focus = keysGoTo(press.actingWindow);
  // Left where it was, the focus was thrown nowhere (a click on a button
  // that takes no focus).
  if (focus && focus == press.focusBefore && focus->isVisible()) return {};
  if (!focus) {
    return QStringLiteral("no control has the focus (the active window: %1)")
        .arg(windowName(QApplication::activeWindow()));
  }
  if (focus->isWindow()) return QStringLiteral("the focus is on the window itself, ") + described(focus);
  if (!focus->isVisible()) return QStringLiteral("the focus is on a control that does not show, ") + described(focus);
  // A scroll area that reads as a list of its rows is one; a plain one holds
  // a page.
  if (scrollArea(focus) && filler(focus)) return QStringLiteral("the focus is on a scroll area, ") + described(focus);
  if (heardName(focus).isEmpty()) {
    return (filler(focus) ? QStringLiteral("the focus is on an unnamed filler, ")
                          : QStringLiteral("the focus is on a control a screen reader names with nothing, ")) +
           described(focus);
  }
  // Leaving the menu bar, the focus goes back to where it was before.
  if (press.kind == Kind::focusOnly || qobject_cast<QMenuBar*>(press.acting.data())) return {};

  QWidget* window = focus->window();
  const bool openedNow = std::ranges::none_of(press.windowsBefore, [window](const auto& before) { return before == window; });
  if (openedNow) {
    // The sheet's own stop: one Tab reaches, not a part the focus was put
    // on in passing.
    if (standardDialog(window) || (focus->focusPolicy() & Qt::TabFocus)) return {};
    return QStringLiteral("the sheet it opened has the focus on a part Tab never stops on, ") + described(focus);
  }
  if (!press.actingWindow || !press.actingWindow->isVisible()) {
    // The press closed the sheet it was made in: the focus goes back to the
    // control a press opened it from. (One the test opened itself has none.)
    const auto record = std::ranges::find_if(
        opened_, [&](const Opened& each) { return each.address == press.actingWindowAddress; });
    // The focus goes back to where the sheet was opened from, or on to
    // what its work made there (a skill added): never thrown to the sidebar
    // or the toolbar the sheet was not opened from.
    if (record == opened_.end() || focus->window() != record->openerWindow || focus == record->focusBefore) return {};
    const QString region = regionOf(focus);
    if (region != QLatin1String("content") && region != record->openerRegion)
      return QStringLiteral("the sheet closed and the focus went to the %1, %2; it was opened from %3")
          .arg(region, described(focus),
               record->opener ? described(record->opener) : QStringLiteral("the ") + record->openerRegion);
    return {};
  }
  // Another window the command brought forward.
  if (window != press.actingWindow) return {};
  if (const QString stray = strayRegion(focus, press.actingRegion, press.anywhere); !stray.isEmpty())
    return QStringLiteral("the focus went to the %1, ").arg(stray) + described(focus);
  return {};
}

QStringList PressCheck::tellingProblems(const Press& press) const {
  QStringList problems;
  // What a screen reader heard: a line told while it showed, or shown since.
  std::vector<const Telling*> heard;
  for (const Telling& each : press.tellings)
    if (each.shown || (each.line && each.line->isVisible())) heard.push_back(&each);
  std::map<QString, QStringList> byText;
  for (const Telling* each : heard) byText[each->text] << each->lineName;
  for (const auto& [text, lines] : byText)
    if (lines.size() > 1)
      problems << QStringLiteral("\"%1\" was told %2 times, by %3").arg(text).arg(lines.size()).arg(lines.join(", "));
  std::map<QString, QStringList> byLine;
  for (const Telling* each : heard)
    if (each->line) byLine[each->lineName] << each->text;
  for (const auto& [line, texts] : byLine)
    if (texts.size() > 1 && !line.isEmpty())
      problems << QStringLiteral("the line \"%1\" was told %2 times: \"%3\"").arg(line).arg(texts.size()).arg(texts.join("\", \""));
  for (const Answer& answer : press.answers)
    if (!byText.contains(answer.text.trimmed()))
      problems << QStringLiteral("the result \"%1\" of \"%2\" was shown but never told").arg(answer.text, answer.controlName);
  if (!press.answers.empty())
    for (const auto& [text, lines] : byText)
      if (std::ranges::none_of(press.answers, [&](const Answer& answer) { return answer.text.trimmed() == text; }))
        problems << QStringLiteral("\"%1\" was told by %2 besides the result").arg(text, lines.join(", "));
  return problems;
}

bool PressCheck::changeHeard(const Press& press) const { return heardChange(press) != Change::none; }

PressCheck::Change PressCheck::heardChange(const Press& press) const {
  // A sheet, dialog or menu it opened and left open (not an alert it asked
  // and had answered), or one it closed; another window made the active one.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && heardAsWindow(top) &&
        std::ranges::none_of(press.windowsBefore, [top](const auto& before) { return before == top; }))
      return Change::other;
  if (std::ranges::any_of(press.windowsBefore,
                          [](const QPointer<QWidget>& before) { return !before || !before->isVisible(); }))
    return Change::other;
  if (QApplication::activeWindow() != press.activeBefore) return Change::other;
  if (place_ && place_() != press.placeBefore) return Change::other;
  // Another page shown.
  if (std::ranges::any_of(press.pages, [](const Page& each) {
        return each.stack && each.stack->isVisible() &&
               static_cast<QStackedWidget*>(each.stack.data())->currentWidget() != each.current;
      }))
    return Change::other;
  // The control acted on, ticked or renamed where it stands (a toggle the
  // mouse pressed, the focus elsewhere).
  if (press.acting && !(heardOf<Heard>(press.acting) == press.actingHeard)) return Change::other;
  // The focus moved, or what it is heard as changed (a box ticked, a
  // button renamed, another row); a click's focus on what it clicked is
  // none of these.
  const Heard now = heardOf<Heard>(keysGoTo(press.actingWindow));
  if (now == press.focusHeard || now == press.actingHeard) return Change::none;
  // Heard otherwise where it stands: more than a move.
  if (now.widget && (now.widget == press.focusHeard.widget || now.widget == press.actingHeard.widget))
    return Change::other;
  // The control acted on made anew in its place (its page drawn anew as the
  // work ends), by its object name, heard otherwise than before (ticked,
  // renamed, described anew, all of which a screen reader says as the focus
  // comes to the new one): more than a move too.
  if (now.widget && now.widget != press.acting && !press.actingName.isEmpty() &&
      now.widget->objectName() == press.actingName && now.widget->window() == press.actingWindow) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(now.widget);
    if (now.name != press.actingHeard.name || now.value != press.actingHeard.value ||
        now.checked != press.actingHeard.checked || now.expanded != press.actingHeard.expanded ||
        (read && read->text(QAccessible::Description) != press.actingDescription))
      return Change::other;
  }
  return Change::focusMoved;
}

void PressCheck::noteChange() {
  if (!pending_ || pressing_ || pending_->changedOtherwise) return;
  const Change change = heardChange(*pending_);
  pending_->changed = pending_->changed || change != Change::none;
  pending_->changedOtherwise = change == Change::other;
}

QString PressCheck::focusAloneProblem(const Press& press) const {
  if (!press.worked || !press.changed || press.changedOtherwise || !press.heardByTheFocusWhy.isEmpty()) return {};
  if (!press.answers.empty() || !press.silentWhys.isEmpty()) return {};
  if (std::ranges::any_of(press.tellings, [](const Telling& each) { return each.shown || (each.line && each.line->isVisible()); }))
    return {};
  return QStringLiteral("its work was heard only as the focus moving, to %1: no result, nothing told, no sheet or "
                        "page; tell what it did through ActionOutcome, or name why the move is its result "
                        "(nextPressIsHeardByTheFocus before the press)")
      .arg(described(keysGoTo(press.actingWindow)));
}

QString PressCheck::silenceProblem(const Press& press) const {
  if (!press.answers.empty() || !press.silentWhys.isEmpty() || press.changed) return {};
  if (std::ranges::any_of(press.tellings, [](const Telling& each) { return each.shown || (each.line && each.line->isVisible()); }))
    return {};
  return QStringLiteral("it told nothing: no result, nothing told, no sheet or menu opened or closed, no other page, "
                        "the focus heard as before%1; end its action through ActionOutcome with its result, or say "
                        "why nothing is heard (settle(why), or leaveNextPressUnchecked before the press)")
      .arg(press.settledWithoutWhy ? QStringLiteral("; its action ended with settle() saying nothing of why")
                                   : QString());
}

void PressCheck::judge() {
  noteChange();
  passOnCarried();
  Press press = std::move(*pending_);
  pending_.reset();
  poll_.stop();
  ++judged_;
  QStringList problems;
  if (press.checkFocus)
    if (const QString problem = focusProblem(press); !problem.isEmpty()) problems << problem;
  if (press.checkTelling && press.kind == Kind::full) {
    problems += tellingProblems(press);
    if (const QString problem = silenceProblem(press); !problem.isEmpty()) problems << problem;
    if (const QString problem = focusAloneProblem(press); !problem.isEmpty()) problems << problem;
  }
  if (!press.heardByTheFocusWhy.isEmpty())
    heardByTheFocus_ << QStringLiteral("press %1, %2 at %3:%4: %5")
                            .arg(press.number)
                            .arg(press.what, shortFile(press.where))
                            .arg(press.where.line())
                            .arg(press.heardByTheFocusWhy);
  noteOpened(press);
  Listening listening{press.number, press.what, press.where, {}, {}};
  for (const Telling& each : press.tellings)
    if (each.line && (each.shown || each.line->isVisible())) listening.heard.push_back(each);
  if (press.checkTelling && !listening.heard.empty()) {
    listening.since.start();
    listening_.push_back(std::move(listening));
  }
  if (problems.isEmpty()) return;
  QStringList told;
  for (const Telling& each : press.tellings)
    told << QStringLiteral("\"%1\" by %2%3").arg(each.text, each.lineName, each.shown ? QString() : QStringLiteral(" (hidden then)"));
  const QString message = QStringLiteral("press %1, %2 at %3:%4: %5. Told after it: %6. The focus: %7")
                              .arg(press.number)
                              .arg(press.what, shortFile(press.where))
                              .arg(press.where.line())
                              .arg(problems.join("; "), told.isEmpty() ? QStringLiteral("nothing") : told.join(", "),
                                   described(QApplication::focusWidget()));
  fail(message, press.where);
}

}  // namespace ruroz_test
