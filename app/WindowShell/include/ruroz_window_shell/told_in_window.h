#pragma once
// A result whose page goes with the action that made it: a save answered in
// "Save your changes?" lands just before the page of the skill left is
// taken down, and a line of that page told of it would be gone by the time a
// screen reader asks what it says (it then says an empty "notification").
// Such a result is told through a line the window keeps for it.
#include <QString>

class QWidget;

namespace ruroz {

// Tells `text` once the window around `anywhere` has settled (as
// notifyOnceSettled), through the window's own line for results, which
// shows nothing on screen and lives as long as the window.
void tellInWindow(QWidget* anywhere, const QString& text);

}  // namespace ruroz
