#include "focus_region.h"

#include <QToolBar>
#include <QWidget>

namespace ruroz_test {

QString regionOf(const QWidget* widget) {
  for (const QWidget* each = widget; each && !each->isWindow(); each = each->parentWidget()) {
    if (each->objectName() == QLatin1String("sidebar")) return QStringLiteral("sidebar");
    if (qobject_cast<const QToolBar*>(each)) return QStringLiteral("toolbar");
  }
  return QStringLiteral("content");
}

QString strayRegion(const QWidget* focus, const QString& actingRegion, bool anywhere) {
  const QString region = regionOf(focus);
  if (region == QLatin1String("sidebar") && actingRegion != QLatin1String("sidebar")) return region;
  if (region == QLatin1String("toolbar") && actingRegion == QLatin1String("content") && !anywhere) return region;
  return {};
}

}  // namespace ruroz_test
