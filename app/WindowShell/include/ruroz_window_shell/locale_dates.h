#pragma once
// Dates as the app shows them in the user's locale.
#include <QLocale>
#include <QString>

namespace ruroz {

// The locale's date with the month as a short name and no weekday ("Jan 5,
// 2024", "5. Jan. 2024"): the abbreviated date style, as a date format for
// QLocale::toString.
QString abbreviatedDateFormat(const QLocale& locale);

}  // namespace ruroz
