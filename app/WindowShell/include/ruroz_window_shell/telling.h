#pragma once
// Telling a result to a screen reader. A line told so is a notification:
// its new text is spoken wherever the focus is. Telling is a line's alone:
// for the result of a person's action, end the action with ActionOutcome
// (action_outcome.h), which shows the result and tells it in one call; the
// calls here are for lines no action of the person's ends (the host's state
// changing by itself, a banner) and for ActionOutcome itself.
#include <QString>
#include <QStringList>

class QWidget;

namespace ruroz {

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
// to assistive technology for a moment and a screen reader has had the time
// to read those sent before (at most a second from now), so that the
// rest of a change the person asked for (a list and a page built anew) does
// not come after it and push it out of a screen reader's queue, nor does it
// come into a queue flooded with them.
void notifyOnceSettled(QWidget* line, const QString& text, bool again = false);

// Gives `control` a description that a result told just now says too (a
// refusal's cause, the place a choice took effect): a screen reader speaks a
// new description of the control that has the focus, which would tell the
// result twice. While `control` has the window's focus, the change is kept
// from assistive technology and told once the focus has left it, so that
// the person coming back hears the control with it.
void describeAsTold(QWidget* control, const QString& description);

// The same, for a control whose focus a screen reader may still be about to
// present (its window just active again, the focus just put on it): a screen
// reader reads the focused control's description as it presents that focus,
// later than the app gives it, and would read the result there a second
// time. While `control` has the window's focus its description stays as it
// is, and becomes `description` once the person moves the focus on from it
// (its window going for a while does not count); a later
// description given to it (either way) replaces the one held back.
void describeOnLeaving(QWidget* control, const QString& description);
// Drops a description held back by describeOnLeaving().
void dropDescriptionOnLeaving(QWidget* control);

// A sheet heard once with what it shows: as it opens, a screen reader reads
// its name, `description` (none: its texts) and its first stop. From the
// first time another window comes over it (a folder chooser, an alert), or
// the person moves on from its first stop, its description is gone and its
// texts are read where they stand but not with the sheet as it comes back
// active or before a line told in it, which would tell them again before
// the answer the person waits for. (Any window's labels are read so as it
// comes back active after another window was over it, until the person
// moves on in it.)
void toldAsItOpens(QWidget* sheet, const QString& description = QString());

// Makes the labels of a line (the line itself when it is one) read where
// they stand: a screen reader reads them there, as it reads a told line,
// and does not gather them among the texts of the page or dialog around
// them, which it reads as the focus comes into the page from elsewhere (the
// window active again as a menu or a sheet closes) and as the context of
// every line told in a dialog. A result line is marked as it shows its
// result, which would otherwise be heard there a second time, or before and
// in place of its telling; a note that stands on a sheet is marked as it is
// made. A line's next new text told makes it a notification, as for any
// line.
void readsWhereItStands(QWidget* line);

// A part shown in place of another while its window is away (the answer
// to an alert over it, shown as the alert closes): its labels are read
// where they stand, as the labels the window showed as it left are, until
// the person moves on in it. A screen reader would otherwise gather them
// among the page's texts as the window comes back active, before the
// answer. Only this part is marked: labels a window shows anew by itself
// (a page drawn again by a sync) stay as they are. Call it as it shows.
void readsWhereItStandsWhileAway(QWidget* part);

// Lines shown apart, as one text to tell: each ends with a full stop (its
// own, or one added), a space between them.
QString toldTogether(const QStringList& lines);

}  // namespace ruroz
