#pragma once
// Saves what a widget draws beside the test executable, under
// screenshots/<class>/<name>.png, for a person to look at.
#include <QCoreApplication>
#include <QDir>
#include <QWidget>

inline QImage shot(QWidget& widget, const QString& testClass, const QString& name) {
  const QImage image = widget.grab().toImage();
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/" + testClass;
  QDir().mkpath(folder);
  image.save(folder + "/" + name + ".png");
  return image;
}
