#include "Detail/markdown_editor.h"

#include "ruroz_skill_core/qt_text.h"

namespace ruroz {

MarkdownEditor::MarkdownEditor(std::string text, double fontSize, Write write, QWidget* parent)
    : QPlainTextEdit(parent), write_(std::move(write)), fontSize_(fontSize) {
  setObjectName("markdownEditor");
  setPlainText(qtext(text));
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (write_) write_(toPlainText().toStdString());
  });
}

void MarkdownEditor::apply(const std::string& text, double fontSize) {
  fontSize_ = fontSize;
  if (toPlainText().toStdString() != text) setPlainText(qtext(text));
}

}  // namespace ruroz
