#pragma once
// The skills search box of the toolbar. It filters nothing itself: it shows a
// bound text, writes every edit straight back, and takes keyboard focus when
// asked.
#include <QLineEdit>
#include <functional>

namespace ruroz {

class NativeSearchField final : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr const char* placeholder = "Search skills";

  // A text the field shows and edits, such as the library's search text.
  struct TextBinding {
    std::function<QString()> read;
    std::function<void(const QString&)> write;
  };

  // Shows the bound text at once; the first focus request it knows is the one
  // given, so being created never takes focus.
  NativeSearchField(TextBinding text, bool focusRequest, QWidget* parent = nullptr);

  // Brings the field up to date with its inputs: the bound text when it
  // differs from what the field shows, and focus on the next turn of the event
  // loop when the request flag changed, whichever way it flipped.
  void sync(bool focusRequest);

 private:
  TextBinding text_;
  bool focusRequest_;
  bool showingBoundText_ = false;
};

}  // namespace ruroz
