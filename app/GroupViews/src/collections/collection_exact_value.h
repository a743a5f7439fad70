#pragma once
// One exact, machine-readable value (an id, a release, a path, a digest)
// under a short label: the value in the fixed font, selectable and copyable;
// the accessible name "label: value".
#include <QWidget>
#include <string>

#include <QHash>
#include <QLabel>

class QTextEdit;

namespace ruroz {

// Plain wrapping text that measures its height for a width once per text and
// font, where a label measures it again on every layout pass; the group
// views' long explanations and position lines use it.
class WrappingLabel : public QLabel {
  Q_OBJECT

 public:
  WrappingLabel(const QString& text, const char* objectName, QWidget* parent = nullptr);
  int heightForWidth(int width) const override;

 private:
  // Heights by width for the text and font they were measured with: a
  // layout pass asks for several widths.
  mutable QString measuredText_;
  mutable QFont measuredFont_;
  mutable QHash<int, int> heights_;
};

class CollectionExactValue : public QWidget {
  Q_OBJECT

 public:
  CollectionExactValue(const QString& label, const QString& value, QWidget* parent = nullptr);
  QString label() const;
  QString value() const;
  // Shows another value under the same label.
  void setValue(const QString& value);
  // A plain statement in place of a value (why there is none yet), in the
  // text font rather than the fixed one, so that it does not look like a
  // value; setValue() brings the fixed font back.
  void setStatement(const QString& statement);

 private:
  void display(const QString& value, const QFont& font);

  QLabel* label_;
  QTextEdit* value_;
};

}  // namespace ruroz
