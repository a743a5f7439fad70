#pragma once
// How controls read to assistive technology: toggles and segments acted on
// by a click, links, named pages, and, for the app before its windows show,
// page stacks, combo boxes and text fields.
#include <QString>

class QAbstractButton;
class QWidget;

namespace ruroz {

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

// What a button that stays off until a box is ticked (a consent) is heard
// with while it waits, as its description: "Available once “<the box's
// text>” is ticked." Nothing greys a button audibly: a screen reader says
// "unavailable" and not why.
QString availableOnceTicked(const QAbstractButton* box);

// Makes `page` read as a group (a panel) named `title` to assistive
// technology, which a screen reader says as the focus comes into it from
// outside: a plain widget reads as a filler, which it passes over.
void pageNamed(QWidget* page, const QString& title);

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

}  // namespace ruroz
