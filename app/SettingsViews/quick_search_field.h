#pragma once
// The Quick Access palette's search field: every edit writes the query; Down,
// Up, Return and Escape go to the palette before the line edit sees them
// (move by +1 and −1, open, cancel; Escape never clears the text).
#include <QLineEdit>
#include <functional>

namespace ruroz {

class QuickSearchField : public QLineEdit {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const QString&)> text;  // every edit's text
    std::function<void(int)> move;
    std::function<void()> open;
    std::function<void()> cancel;
  };

  explicit QuickSearchField(Actions actions, QWidget* parent = nullptr);

  // Writes a text from outside, only when it differs from the field's, so
  // the caret and the selection stay while the user types.
  void update(const QString& text);

 private:
  Actions actions_;
};

}  // namespace ruroz
