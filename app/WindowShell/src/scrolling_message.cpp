#include "ruroz_window_shell/scrolling_message.h"

#include <QLabel>
#include <algorithm>

#include "ruroz_window_shell/components.h"

namespace ruroz {

ScrollingMessage::ScrollingMessage(const char* labelName, const QFont& font, int maxHeight, QWidget* parent)
    : QScrollArea(parent), label_(plainLabel(QString(), labelName, font)), maxHeight_(maxHeight) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The label takes the focus to be read and selected; the area around it
  // has nothing of its own to act on.
  setFocusPolicy(Qt::NoFocus);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A label selectable by the keyboard takes the focus only by a click: Tab
  // must reach it too, or a screen reader never finds the message.
  label_->setFocusPolicy(Qt::StrongFocus);
  setWidget(label_);
  hide();
}

void ScrollingMessage::setMessage(const std::optional<std::string>& text) {
  label_->setText(text ? QString::fromStdString(*text) : QString());
  setVisible(text.has_value());
  fit();
}

void ScrollingMessage::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fit();
}

void ScrollingMessage::fit() {
  if (label_->text().isEmpty()) return;
  // Only the height follows the text, so this never resizes the width again.
  setFixedHeight(std::min(maxHeight_, label_->heightForWidth(std::max(1, width()))));
}

}  // namespace ruroz
