#pragma once
// The plain-text editor of a skill's SKILL.md (and of a merged text): a
// monospaced QPlainTextEdit with a gutter of logical line numbers and
// Markdown colouring that never changes the characters. Every edit writes the
// whole text to the caller's binding.
#include <QPlainTextEdit>
#include <functional>
#include <string>

namespace ruroz {

class MarkdownEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  // Receives the whole text after every edit by the user.
  using Write = std::function<void(std::string)>;

  MarkdownEditor(std::string text, double fontSize, Write write, QWidget* parent = nullptr);

  // The caller's values may have changed: an outside text that differs
  // replaces ours and clears the undo history; a new size alone re-colours.
  void apply(const std::string& text, double fontSize);

  double fontSize() const { return fontSize_; }

 private:
  Write write_;
  double fontSize_;
};

}  // namespace ruroz
