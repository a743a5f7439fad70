#pragma once
// The app's focus ring.

namespace ruroz {

// Draws a focus ring on every focused widget whose own drawing shows no
// focus, for the app, before its windows show: a label, a section, a card or
// an empty page made a Tab stop so that a screen reader reaches its text
// (Qt draws no ring on any of them), and the default push button, whose
// style draws it outlined in the focus colour whether focused or not. The
// ring is painted over the widget's own drawing while it has the focus.
void focusRingsOnEveryStop();

}  // namespace ruroz
