#pragma once
// The Quick Access palette's search field: every edit writes the query; Down,
// Up, Return and Escape go to the palette before the line edit sees them
// (move by +1 and −1, open, cancel; Escape never clears the text).
#include <QLineEdit>
#include <functional>
#include <string_view>

class QKeyEvent;

namespace ruroz {

class QuickSearchField : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr std::string_view kPlaceholder = "Find a skill by name, description, or provider";
  static constexpr std::string_view kAccessibleName = "Quick Access search";
  static constexpr qreal kPointSize = 17;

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

 protected:
  bool event(QEvent* event) override;

 private:
  // The palette's action for a key the field takes for itself; none for
  // every other key, which the line edit handles as usual.
  std::function<void()> actionFor(const QKeyEvent& key) const;

  Actions actions_;
};

}  // namespace ruroz
