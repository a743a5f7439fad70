#include "ruroz_window_shell/locale_dates.h"

#include <QRegularExpression>

namespace ruroz {

// Qt's short date is all digits and its long date spells out the weekday and
// the month, so the abbreviated style is made from the long one: the weekday
// goes with the separators around it, and the month's full name becomes its
// short name.
QString abbreviatedDateFormat(const QLocale& locale) {
  static const QRegularExpression weekday(QStringLiteral("[\\s,]*(?<!d)d{3,4}(?!d)[\\s,]*"));
  static const QRegularExpression fullMonth(QStringLiteral("(?<!M)MMMM(?!M)"));
  QString format = locale.dateFormat(QLocale::LongFormat);
  format.replace(fullMonth, QStringLiteral("MMM"));
  // A weekday between other parts leaves one space; at either end, nothing.
  QString out;
  qsizetype from = 0;
  for (auto match = weekday.globalMatch(format); match.hasNext();) {
    const auto found = match.next();
    out += format.mid(from, found.capturedStart() - from);
    const bool inside = found.capturedStart() > 0 && found.capturedEnd() < format.size();
    if (inside) out += QLatin1Char(' ');
    from = found.capturedEnd();
  }
  out += format.mid(from);
  return out.trimmed();
}

}  // namespace ruroz
