#pragma once
// A status message under a page's content: selectable text that wraps, in a
// vertical scroll area as tall as the text at the area's width, up to a
// limit; hidden while there is no message.
#include <QScrollArea>
#include <optional>
#include <string>

class QFont;
class QLabel;

namespace ruroz {

class ScrollingMessage final : public QScrollArea {
  Q_OBJECT

 public:
  // The label inside is named `labelName` and drawn in `font`.
  ScrollingMessage(const char* labelName, const QFont& font, int maxHeight, QWidget* parent = nullptr);

  // Shows the text, or hides the area when there is none.
  void setMessage(const std::optional<std::string>& text);
  QLabel* label() const { return label_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();

  QLabel* label_;
  int maxHeight_;
};

}  // namespace ruroz
