#pragma once
// Keys that reach what the person means: Return on a page's button, Ctrl+Tab
// out of a text editor, a menu opened by keys on its first item, a row of
// buttons that is one choice.
#include <vector>

class QAbstractButton;
class QMenu;
class QWidget;

namespace ruroz {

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

// A menu opened from the keyboard (Space or Return on its button) starts on
// its first item, so that the keys move from there and a screen reader
// announces it; opened with the mouse it starts on none.
void firstItemWhenOpenedByKeys(QMenu* menu);

// Makes checkable buttons one choice, as radio buttons are: exclusive (an
// exclusive group of their own unless they are in one), with one Tab stop,
// the chosen button (the first while none is), and the arrow keys choosing
// the next or previous one as they move to it.
void oneChoice(const std::vector<QAbstractButton*>& buttons);

}  // namespace ruroz
