#pragma once
// The part of its window a control is in, as the window tests' press check
// and the walks with a screen reader both judge where the focus belongs: a
// press made in the page leaves the focus in the page, never thrown to the
// sidebar or the toolbar.
#include <QString>

class QWidget;

namespace ruroz_test {

// "sidebar" (the library window's), "toolbar" (any tool bar), or "content"
// (the rest).
QString regionOf(const QWidget* widget);
// Where the focus went that the person did not act: "sidebar" when it is
// there and they acted elsewhere, "toolbar" when it is there and they acted
// in the page (a command or a shortcut, `anywhere`, reaches the toolbar
// from the page); empty when it is where it belongs.
QString strayRegion(const QWidget* focus, const QString& actingRegion, bool anywhere);

}  // namespace ruroz_test
