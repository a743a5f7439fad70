#pragma once
// Small views many screens share, so that agents, empty pages and sheet
// headings look the same everywhere. They hold only what they are built
// with.
#include <QColor>
#include <QPixmap>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_window_shell/style.h"

class QAbstractButton;
class QAccessibleEvent;
class QDialog;
class QMenu;
class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QListView;
class QMessageBox;
class QModelIndex;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace ruroz {

// One agent: its mark at 15 × 15, then its name when asked. The Codex mark
// is painted in the surrounding text colour; the Claude mark keeps its own
// colours. The tooltip and accessible name are always the agent's name.
class AgentBadge : public QWidget {
  Q_OBJECT

 public:
  AgentBadge(AgentTool agent, bool showName, QWidget* parent = nullptr);
  AgentTool agent() const { return agent_; }

  // The badge drawn into a transparent pixmap with its text in `colour`, for
  // views that paint their rows; made once per look and kept.
  static QPixmap pixmap(AgentTool agent, bool showName, const QColor& colour, qreal ratio);

 private:
  AgentTool agent_;
};

// A checkable button, checked at first, whose label is the agent's badge
// with its name: how a sheet or detail lets the user choose the agents a
// skill is added for. Its accessible name is the agent's name.
QPushButton* agentToggle(AgentTool agent, const char* objectName, QWidget* parent = nullptr);

// Which agents something goes to: the one given, or both, Claude first; in
// caption text and the secondary label colour.
class AgentDestinations : public QWidget {
  Q_OBJECT

 public:
  explicit AgentDestinations(std::optional<AgentTool> agent, QWidget* parent = nullptr);
};

// A large symbol, a title and an explanation centred in all the space the
// parent gives, at most 420 wide; long texts wrap. The description may be
// rich text.
class CenteredEmptyState : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaximumWidth = 420;

  CenteredEmptyState(const QString& title, const QString& systemImage, const QString& description,
                     QWidget* parent = nullptr);
  // The centred block that holds the symbol and texts.
  QWidget* block() const { return block_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeBlock();

  QWidget* block_;
};

// The heading at the top of a sheet: an accent symbol, the title and an
// optional wrapping subtitle, aligned to their tops.
class DialogHeading : public QWidget {
  Q_OBJECT

 public:
  DialogHeading(const QString& title, const QString& symbol, std::optional<QString> subtitle = std::nullopt,
                QWidget* parent = nullptr);
};

// A row or column without margins and with this spacing between its items,
// set on `owner` when one is given.
QHBoxLayout* flushRow(QWidget* owner, int spacing);
QVBoxLayout* flushColumn(QWidget* owner, int spacing);

// A label of plain text (never read as rich text) with its object name: in
// the font it inherits, in a text style, or in a font of its own.
QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent = nullptr);
QLabel* plainLabel(const QString& text, const char* objectName, Style::Text style, QWidget* parent = nullptr);
QLabel* plainLabel(const QString& text, const char* objectName, const QFont& font, QWidget* parent = nullptr);

// A tool tip that shows `text` as written, for every tool tip (a widget's,
// an action's, a model's Qt::ToolTipRole) that carries outside text. Qt
// shows a tool tip as rich text when it looks like markup; such a text comes
// back escaped in a paragraph that keeps its spaces and line breaks, any
// other as it is.
QString plainToolTip(const QString& text);
// Makes a message box show its text and its informative text as written: it
// leaves both to guess at markup, and a message may quote a name in angle
// brackets. Called once the informative text is set, which makes its label.
void plainMessageTexts(QMessageBox& box);

// Makes a list show a file's lines: rows of one size, built as they come
// into view, never wrapped or elided, scrolled by the pixel both ways and
// never edited; several can be selected and Ctrl+C copies them, one per line
// in file order, each as `line` gives it.
void fileLineList(QListView* list, std::function<QString(const QModelIndex&)> line);

// The title of a disclosure group: a flat checkable button with an arrow
// that points right while closed and down while open. Opening it shows
// `content`, closing hides it; it starts closed, with `content` hidden.
QToolButton* disclosureToggle(const QString& title, const char* objectName, QWidget* content,
                              QWidget* parent = nullptr);

// The top row of a sheet that keeps its dismissing button beside its title:
// the title in the second title font, bold and wrapping, named `titleName`,
// then a flexible space and `button` (made the row's child; it takes no
// Return).
QWidget* sheetTitleRow(const QString& title, const char* titleName, QPushButton* button, QWidget* parent = nullptr);

// A card behind a group of texts: a rounded rectangle filled with the
// faintest label colour at a third of its strength, taken from the palette
// so that it follows the appearance.
class FaintCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  explicit FaintCard(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A flat button that reads as a link: the link colour, no frame, the
// pointing hand; its accessible name is its title.
QPushButton* linkButton(const QString& title, const char* objectName, QWidget* parent = nullptr);
// A horizontal divider line, named "divider".
QFrame* divider(QWidget* parent = nullptr);

// A wrapping label of plain text that can be selected and copied, for
// values and outside texts a person may want to copy.
QLabel* selectableLine(const QString& text, const char* objectName, QWidget* parent = nullptr);

// A sheet's error line: red caption text, plain and wrapping, that can be
// selected; hidden until a failure is shown in it.
QLabel* errorLine(const char* objectName, QWidget* parent = nullptr);

// The row of a sheet's buttons, in the order given after a flexible space,
// with 16 of space and a divider above; `leading`, when given, stands before
// the space, and `trailing` after it, right before the buttons. The
// dismissing button answers Escape, whatever text it shows later, and the
// prominent one Return; either may be null.
QWidget* dialogActions(const std::vector<QPushButton*>& buttons, QPushButton* dismissing, QPushButton* prominent,
                       QWidget* parent = nullptr, QWidget* leading = nullptr, QWidget* trailing = nullptr);
// The keys of a sheet's buttons laid out some other way: Escape clicks the
// dismissing button (through a shortcut on `owner`), Return the prominent
// one and no other; either may be null.
void dialogKeys(QWidget* owner, QPushButton* dismissing, QPushButton* prominent);

// Makes the button's accessible press and toggle actions click it, and
// reports it as a check box with the button's checked state: for a toggle
// whose view acts on clicks (a plain toggle action would only flip its mark).
void accessibleTogglesByClick(QAbstractButton* button);
// Reports a checkable button as one choice of a group (a radio button,
// checked while chosen) whose press and toggle actions click it: for a row of
// buttons of which one is chosen, as a segmented picker's.
void accessibleSegment(QAbstractButton* button);
// Reports a button that opens `address` as a link to it: named by its
// title, with the address as its description.
void accessibleLink(QAbstractButton* button, const QString& address);

// Lets a screen reader speak a line's new text wherever the focus is: to
// assistive technology `line` is a notification named `text`, and a new text
// on a shown line is told as the notification appearing, the event that
// Linux screen readers speak (they pass over changes of names and
// descriptions of anything but the focused control). Call it with each new
// text, before showing the line. A line is known by its object name: one
// made anew (on a page built for each visit) with the text the last line of
// its name held is no news, and its showing with the page is not told.
// `again`: a shown line is told even when its text is what it said before,
// for the answer to a request the person made anew (a second Check All that
// finds what the first found).
void notifyAsItChanges(QWidget* line, const QString& text, bool again = false);

// The same, told once the window has settled: when no other update has gone
// to assistive technology for a moment (at most a second from now), so that
// the rest of a change the person asked for (a list and a page built anew)
// does not come after it and push it out of a screen reader's queue.
void notifyOnceSettled(QWidget* line, const QString& text, bool again = false);

// Every update the app sends to assistive technology passes one gate, which
// sends what changed, once: a part shown or hidden whole is told as the
// part, not as each widget in it shown for the first time or hidden with it,
// and changes to a widget never shown yet (a page being built) are not told
// at all. Notifications, alerts, focus and the going of objects always pass.
// For the app, before its windows show.
void accessibilityUpdatesSendWhatChanged();
// Where the gate hands what passes: a test's recorder in place of the
// platform's bridge (null: the bridge). The delivery before it is returned.
using AccessibilityDelivery = void (*)(QAccessibleEvent*);
AccessibilityDelivery deliverAccessibilityUpdatesTo(AccessibilityDelivery deliver);

// Lines shown apart, as one text to tell: each ends with a full stop (its
// own, or one added), a space between them.
QString toldTogether(const QStringList& lines);

// Turns the control on or off, as setEnabled does, without taking the
// keyboard focus from it. Qt hands the focus of a control it turns off to the
// next one in the Tab chain, often far away (round to the sidebar), and a
// screen reader follows it there, though the control was pressed to start
// the work that turns it off. Turned off here, a focused control keeps the
// focus, is drawn and reported unavailable and takes no input, and Tab moves
// on from it, until it is turned on again.
void setEnabledKeepingFocus(QWidget* control, bool enabled);
// For two controls that take turns at one place (Review Repair and Repair):
// shows `shown` with the state `enabled` and hides `hidden`, the focus that
// `hidden` held passing to `shown`.
void takeTurnsKeepingFocus(QWidget* shown, bool enabled, QWidget* hidden);
// Gives the focus to the shown widget of this object name inside `within`,
// which keeps it even while turned off (as setEnabledKeepingFocus): for a
// view that builds a part afresh, the focus going from the old control to
// the one at its place. False when there is none.
bool focusAfresh(QWidget* within, const QString& objectName);
// Gives the focus to `to` when the focus is on `from` or inside it (a row or
// a control about to go), so that it does not fall to the next in the Tab
// chain as `from` goes; true when it did.
bool handFocus(QWidget* from, QWidget* to);

// Where the focus goes when Qt hands it on from the focused control, for a
// window's focusNextPrevChild (KeepsFocusInPlace below). A control turned off
// while focused (setEnabled(false) with the focus on it, as a view does while
// the work its button started runs) keeps the focus, as with
// setEnabledKeepingFocus; a control hidden while focused, or inside a part
// that is hidden, hands the focus to the nearest Tab stop still shown in the
// smallest shown part around it (after it, else before it), never round the
// window to the sidebar. True when it placed the focus so; false for Tab and
// Shift+Tab, which move on as usual.
bool focusKeptInPlace(QWidget* window);
// Has every widget's enabled changes seen from now on, which
// focusKeptInPlace reads; before any widget of the window is made.
void watchEnabledChanges();
template <class Window>
class KeepsFocusInPlace : public Window {
 public:
  template <class... Arguments>
  explicit KeepsFocusInPlace(Arguments&&... arguments) : Window(std::forward<Arguments>(arguments)...) {
    watchEnabledChanges();
  }

 protected:
  bool focusNextPrevChild(bool next) override { return focusKeptInPlace(this) || Window::focusNextPrevChild(next); }
};

// Once `dialog` has closed, gives the focus back to the control that had it
// as this was called (the one the person acted on to open the dialog), its
// window made the active one again: a window system activates nothing on its
// own when a dialog goes (without a window manager), or the window it picks.
// Nothing when that control is gone or hidden by then.
void focusReturnsToOpener(QDialog* dialog);

// Makes `page` read as a group (a panel) named `title` to assistive
// technology, which a screen reader says as the focus comes into it from
// outside: a plain widget reads as a filler, which it passes over.
void pageNamed(QWidget* page, const QString& title);

// Puts `later` (those that Tab stops on), in order, behind the last control
// inside `drawnFirst` that Tab stops on: controls made after the ones drawn
// below them (rows filled in from a listing) then come in the Tab order as
// they are drawn. Nothing changes while `drawnFirst` holds no Tab stop.
void tabAfter(QWidget* drawnFirst, const std::vector<QWidget*>& later);

// Puts the focus on the first control of `page` that Tab stops on, passing
// over `skipped` (a way back, say) unless nothing else takes it and
// `orSkipped`; false when no control of the page takes the focus.
bool focusFirstStop(QWidget* page, const QWidget* skipped = nullptr, bool orSkipped = true);

// Return (or Enter) presses the focused push or tool button inside `owner`,
// as it does in a dialog, when nothing on the way up took the key: outside a
// dialog a button answers Space alone. For the pages a window shows; a
// sheet, a window of its own, keeps its prominent button's Return.
void returnPressesFocusedButton(QWidget* owner);

// A text editor in which Tab types a tab character: Ctrl+Tab moves the focus
// on to the next control and Ctrl+Shift+Tab back, as in Qt's own text
// widgets, and its accessible description says so.
inline constexpr const char* kTextEditorKeys =
    "Tab types a tab. Ctrl+Tab moves to the next control, Ctrl+Shift+Tab to the one before.";
void ctrlTabLeaves(QWidget* editor);

// Makes every stack of pages (QStackedWidget, a tab widget's among them)
// read as a plain group, which a screen reader passes over: it speaks a
// stack's own role, "layered pane", each time the focus enters one, a word
// that tells nothing of the page shown. For the app, before its windows show.
void pageStacksReadAsGroups();

// Makes every combo box that is not editable speak its value: to assistive
// technology its text is the choice it shows, read when the focus reaches it
// and told again each time the choice changes while it has the focus. Qt
// offers the value only through the items of the pop-up list, which the Linux
// bridge gives no way to pick out, so screen readers say the label alone.
// For the app, before its windows show.
void comboBoxesSpeakTheirValues();

// Makes every text field's first focus reach a screen reader, for the app,
// before its windows show. A field's line control starts with no caret
// position it has told of, so the first time its caret is placed (as a focus
// by Tab places it) it reports a caret move, before Qt reports the focus: a
// screen reader (Orca) takes a focused field whose caret moves as the focus
// in silence and then passes over the focus report as one for the field it
// already has. Each field's caret is placed once as the field is polished,
// before it can take the focus, and that placing, no move a person made, is
// kept from assistive technology.
void textFieldsTellTheirFirstFocus();

// Escape in a combo box's open list closes that list alone, for the app,
// before its windows show. Qt's list closes itself as the key's shortcuts
// are looked for and then lets them run, so the window beneath took the key
// too: a sheet's Escape closed the sheet with the list.
void escapeClosesOnlyTheOpenList();

// Draws a focus ring on every focused widget whose own drawing shows no
// focus, for the app, before its windows show: a label, a section, a card or
// an empty page made a Tab stop so that a screen reader reaches its text
// (Qt draws no ring on any of them), and the default push button, whose
// style draws it outlined in the focus colour whether focused or not. The
// ring is painted over the widget's own drawing while it has the focus.
void focusRingsOnEveryStop();

// A menu opened from the keyboard (Space or Return on its button) starts on
// its first item, so that the keys move from there and a screen reader
// announces it; opened with the mouse it starts on none.
void firstItemWhenOpenedByKeys(QMenu* menu);

// Makes checkable buttons one choice, as radio buttons are: exclusive (an
// exclusive group of their own unless they are in one), with one Tab stop,
// the chosen button (the first while none is), and the arrow keys choosing
// the next or previous one as they move to it.
void oneChoice(const std::vector<QAbstractButton*>& buttons);

// The segmented picker: exclusive checkable tool buttons side by side,
// sharing `width` between them, each named by its item; the row's accessible
// name is the title. To assistive technology each segment is a radio button,
// checked while chosen; they are one choice (oneChoice). The buttons made are
// appended to `made`, in order.
QWidget* segmentedPicker(const QString& title, const std::vector<std::pair<QString, const char*>>& items, int width,
                         std::vector<QAbstractButton*>& made, QWidget* parent = nullptr);
// For a picker whose segments switch the page shown in `page`: the page's
// accessible name is the chosen segment's text, renamed (with the event that
// tells a screen reader) whenever another segment is chosen.
void namePageAfterSegment(QWidget* page, const std::vector<QAbstractButton*>& segments);

// An indeterminate progress indicator: a short bar that slides along a
// faint track, over and over, while it is shown; the bar in the palette's
// highlight colour (the brand accent in the window). The styles draw a busy
// QProgressBar as a full bar, which reads as work done, not work under way.
// Its range is 0 to 0 and it shows no text, as a busy QProgressBar; a box
// taller than the bar centres it.
class BusyIndicator final : public QProgressBar {
  Q_OBJECT

 public:
  static constexpr int kHeight = 6;
  static constexpr int kCycleMilliseconds = 1400;

  explicit BusyIndicator(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Where the sliding bar stands now: its track and its own rectangle.
  QRectF track() const;
  QRectF slider() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation* cycle_;
};

// One line of text that keeps both of its ends when it does not fit, giving
// up characters in the middle. The whole text is its tooltip and accessible
// name.
class MiddleElidedText final : public QWidget {
  Q_OBJECT

 public:
  explicit MiddleElidedText(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace ruroz
