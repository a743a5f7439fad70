#pragma once
// The plain-text editor of a skill's SKILL.md (and of a merged text): a
// monospaced QPlainTextEdit with a gutter of logical line numbers and
// Markdown colouring that never changes the characters. Every edit writes the
// whole text to the caller's binding.
#include <QPlainTextEdit>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ruroz {

class MarkdownEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  // Receives the whole text after every edit by the user.
  using Write = std::function<void(std::string)>;

  static constexpr auto kAccessibleName = "Skill Markdown editor";
  static constexpr int kGutterWidth = 46;
  static constexpr int kHorizontalInset = 16;
  static constexpr int kVerticalInset = 20;

  // The colour a stretch of text is drawn in. `text` is the base colour every
  // character starts with; the others are what the style table gives.
  enum class Role : unsigned char { text, primary, purple, link, secondary, brown };

  // A stretch of text whose look differs from the base (plain text colour,
  // regular weight): [start, start + length) in UTF-16 units of the text.
  struct Span {
    int start = 0;
    int length = 0;
    Role role = Role::text;
    bool semibold = false;
    bool operator==(const Span&) const = default;
  };

  MarkdownEditor(std::string text, double fontSize, Write write, QWidget* parent = nullptr);
  ~MarkdownEditor() override;

  // The caller's values may have changed: an outside text that differs
  // replaces ours and clears the undo history; a new size alone re-colours.
  void apply(const std::string& text, double fontSize);

  double fontSize() const { return fontSize_; }

  // The whole text as the binding receives it.
  std::string text() const;

  // The style table run over a whole text, later entries over earlier ones:
  // sorted, non-overlapping spans, adjacent spans of equal look merged.
  static std::vector<Span> styleSpans(const QString& text);

  // The line numbers the gutter draws now, each with the top of its label in
  // the gutter's coordinates, top to bottom.
  std::vector<std::pair<int, int>> gutterLines() const;

  QWidget* gutter() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Gutter;

  void followChange(int position, int removed, int added);
  QString wholeText() const;
  static std::string utf8(const QString& text);
  void textEdited();
  void useFontSize(double fontSize);
  void recolour();
  void paintGutter(QWidget& gutter);

  Write write_;
  double fontSize_;
  // The document's text with line feeds between its blocks, kept in step with
  // every change; the colouring pass runs over it.
  QString text_;
  // Set while `apply` puts the caller's text in, so that it is not written back.
  bool applying_ = false;
  // A text given with CR LF line ends is handed back with them: the document
  // keeps one kind of line break and would otherwise rewrite every line.
  bool crlf_ = false;
  Gutter* gutter_ = nullptr;
};

}  // namespace ruroz
