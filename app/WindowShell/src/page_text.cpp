#include "page_text.h"

#include <QFontMetrics>
#include <algorithm>

namespace ruroz::page_text {

QLabel* centredText(const QString& text, const QFont& font, int maximumWidth, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setCentredText(label, text, maximumWidth);
  return label;
}

void setCentredText(QLabel* label, const QString& text, int maximumWidth) {
  label->setText(text);
  // QLabel's own width guess for wrapping text aims at a pleasing shape, not
  // at the widest line the page allows, so the width is measured here.
  const QRect wrapped = QFontMetrics(label->font())
                            .boundingRect(QRect(0, 0, maximumWidth, 1 << 20), Qt::TextWordWrap | Qt::AlignHCenter, text);
  const int width = std::min(maximumWidth, wrapped.width() + 2);
  label->setFixedWidth(width);
  // The label's own wrapping at that width decides its height, so no line is
  // cut when it breaks a line earlier than the measure did; an empty label
  // (which has no height for a width) takes none.
  label->setFixedHeight(std::max(0, label->heightForWidth(width)));
}

}  // namespace ruroz::page_text
