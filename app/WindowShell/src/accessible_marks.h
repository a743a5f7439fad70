#pragma once
// What the files of the shell's accessibility layer share, and no view needs.
#include <QStringList>

class QAbstractButton;
class QObject;
class QString;
class QWidget;

namespace ruroz {
class OutcomeWatch;
}

namespace ruroz::shell_detail {

// A notification whose text is news until it is next shown (telling; read
// by the update gate).
inline constexpr const char* kNewsProperty = "newsToTell";
// Marks the focus ring's layer, which the update gate keeps from assistive
// technology.
inline constexpr const char* kFocusRingLayerProperty = "focusRingLayer";

// An interface Qt made before a widget was marked for one of its own kinds
// (a change of text while it was built makes one) is dropped, so that the
// next query makes the marked kind.
void dropInterfaceMadeBefore(QObject* object);
// Marks the button as a toggle ("toggle") or a segment ("segment") whose
// accessible press and toggle actions click it.
void markClickingToggle(QAbstractButton* button, const char* kind);
// Whether no update has gone to assistive technology for this long (or
// none at all yet).
bool quietFor(int milliseconds);
// The same, and a screen reader has had the time to read nearly all the
// updates sent before (a burst of them leaves it behind for a while): a
// notification sent now is not among many it has yet to read, which it
// would drop.
bool readUpTo(int milliseconds);
// The object names of the Tab stops around `control` inside `place` (the
// window when null), hidden ones too: where the focus goes when `control`
// is gone. Nearest first (the next stop, the one before, and outwards), or
// `asTabGoes` (those after it in order, then those before it, nearest
// first).
QStringList stopsAround(QWidget* control, QWidget* place, bool asTabGoes = false);
// The shown Tab stop of this object name inside `place`; null when none.
QWidget* shownStopNamed(QWidget* place, const QString& name);
// Gives a sheet the description a screen reader reads with its name as it
// opens. A label of the sheet that shows that text (or a part of it) as it
// shows is read where it stands, not gathered among the sheet's texts too,
// which would read it twice.
void describeSheet(QWidget* sheet, const QString& description);
// The watch a test installed (outcome_watch.h); null in the app.
OutcomeWatch* outcomeWatch();

}  // namespace ruroz::shell_detail
