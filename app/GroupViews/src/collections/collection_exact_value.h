#pragma once
// One exact, machine-readable value (an id, a release, a path, a digest)
// under a short label: the value in the fixed font, selectable and copyable;
// the accessible name "label: value".
#include <QWidget>
#include <string>

class QLabel;
class QTextEdit;

namespace ruroz {

class CollectionExactValue : public QWidget {
  Q_OBJECT

 public:
  CollectionExactValue(const QString& label, const QString& value, QWidget* parent = nullptr);
  QString label() const;
  QString value() const;
  // Shows another value under the same label.
  void setValue(const QString& value);

 private:
  QLabel* label_;
  QTextEdit* value_;
};

}  // namespace ruroz
