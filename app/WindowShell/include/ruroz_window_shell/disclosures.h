#pragma once
// Disclosure groups: a title that opens and closes what it titles, heard
// as it opens and closes.
#include <QString>

class QToolButton;
class QWidget;

namespace ruroz {

// The title of a disclosure group: a flat checkable button with an arrow
// that points right while closed and down while open. Opening it shows
// `content`, closing hides it; it starts closed, with `content` hidden.
QToolButton* disclosureToggle(const QString& title, const char* objectName, QWidget* content,
                              QWidget* parent = nullptr);

}  // namespace ruroz
