#pragma once
// Keeping the focus where the person acted, and the Tab order as it is
// drawn. A view whose button starts work ends it with ActionOutcome
// (action_outcome.h), which keeps the focus through these; the calls here
// are for what no action ends: a part built afresh (focusAfresh), a control
// about to go (handFocus), two controls that take turns at one place
// (takeTurnsKeepingFocus), a window's own Tab hand-overs (KeepsFocusInPlace),
// a dialog's closing (focusReturnsToOpener), a page's first stop.
#include <QEvent>
#include <QString>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace ruroz {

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
// For a view that builds a part afresh in place of `old`: the focus inside
// `old` goes to the widget at the same place in `fresh`, the one reached by
// the same object names down from it (the exact values' texts share one
// name: the row around each tells them apart). When that control is gone
// with the redraw (a button whose work is done), the focus goes to the first
// Tab stop of the nearest part around it that `fresh` still has, the stop
// now at its place. Either keeps the focus even while turned off (as
// setEnabledKeepingFocus). False when the focus is not inside `old` or no
// such place is left but `fresh` itself.
bool focusAfreshAt(QWidget* old, QWidget* fresh);
// For a part built afresh in place of `old` in the same window (a header
// drawn again): its controls take the place of `old`'s in the window's Tab
// order, in the order they were made. Qt puts a widget made later at the
// end of the window's chain, after everything drawn below it. Call it while
// `old` is still in the window.
void tabInPlaceOf(QWidget* old, QWidget* fresh);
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
// For a window made active again (another window was, a moment): Qt gives
// the keys back to the window's focused control only while that is on, and
// otherwise leaves them where they were, in another window. A control
// turned off while it had the focus (the button whose work runs, greyed)
// takes them again, as it kept the focus.
void focusRetakenOnActivation(QWidget* window);
template <class Window>
class KeepsFocusInPlace : public Window {
 public:
  template <class... Arguments>
  explicit KeepsFocusInPlace(Arguments&&... arguments) : Window(std::forward<Arguments>(arguments)...) {
    watchEnabledChanges();
  }

 protected:
  bool focusNextPrevChild(bool next) override { return focusKeptInPlace(this) || Window::focusNextPrevChild(next); }
  bool event(QEvent* event) override {
    const bool handled = Window::event(event);
    if (event->type() == QEvent::WindowActivate) focusRetakenOnActivation(this);
    return handled;
  }
};

// Once `dialog` has closed, gives the focus back to the control that had it
// as this was called (the one the person acted on to open the dialog), its
// window made the active one again: a window system activates nothing on its
// own when a dialog goes (without a window manager), or the window it picks.
// When that control went with the dialog's work (a row built anew, a banner
// dealt with), the focus goes to the control of its name, else to the next
// stop that shows in the smallest part around it still shown, unless the
// closing placed the focus itself; nothing when none is left.
void focusReturnsToOpener(QDialog* dialog);
// The same at once, for a window that is hidden rather than finished (the
// settings window) as it goes: the focus back on `opener` in `window`, or,
// where the opener's part was drawn anew meanwhile, on the control of
// `openerName` at its place.
void returnFocusToOpener(QWidget* window, QWidget* opener, const QString& openerName);
// The same with the opener given: for a dialog that work begun in another
// dialog opened (an approval after its selection sheet), whose way back is
// the control that opened the first.
void focusReturnsToOpener(QDialog* dialog, QWidget* opener);
// Where the focus goes as `dialog` closes, in place of its opener: `control`,
// in the window under the dialog, which holds what the dialog's work made
// there (the editor a restore filled). Called before the dialog closes.
void focusAfterClosing(QDialog* dialog, QWidget* control);
// As `dialog` closes, the focus goes back nowhere: the sheet that takes over
// from it (opened next) takes it, and the window under them, given it in
// between, would have a screen reader read its control. Called before the
// dialog closes.
void focusStaysAfterClosing(QDialog* dialog);

// The reading order of a sheet that asks for consent before it acts (a
// review): heard with `description` as it opens, on the first of `leading`
// (its consent box, or its first button where nothing is consented to);
// Tab goes on through the rest of `leading` (its buttons) and only then into
// the Tab stops of `content` (the reviewed values, ids and files), which a
// person reads on from there. The sheet takes the focus on that first stop
// as it shows, and again whenever it becomes the active window with the
// focus nowhere in it, even while that stop is off (the work that made the
// review still ending as it opens): a control that is off refuses the focus,
// and the window would have none.
void readsFromConsent(QDialog* sheet, const QString& description, const std::vector<QWidget*>& leading,
                      QWidget* content);

// Puts `later` (those that Tab stops on), in order, behind the last control
// inside `drawnFirst` that Tab stops on: controls made after the ones drawn
// below them (rows filled in from a listing) then come in the Tab order as
// they are drawn. Nothing changes while `drawnFirst` holds no Tab stop.
void tabAfter(QWidget* drawnFirst, const std::vector<QWidget*>& later);

// Puts the focus on the first control of `page` that Tab stops on, passing
// over `skipped` (a way back, say) unless nothing else takes it and
// `orSkipped`; false when no control of the page takes the focus.
bool focusFirstStop(QWidget* page, const QWidget* skipped = nullptr, bool orSkipped = true);

}  // namespace ruroz
