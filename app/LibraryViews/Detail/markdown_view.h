#pragma once
// The reader: a skill's Markdown rendered as a centred, selectable column,
// parsed off the GUI thread through the shared cache. Links and images
// resolve against the skill folder; only web links and files inside that
// folder open.
#include <QScrollArea>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>

namespace ruroz {

class MarkdownView : public QScrollArea {
  Q_OBJECT

 public:
  MarkdownView(std::string text, std::optional<std::filesystem::path> baseURL, bool stripsMetadata,
               QWidget* parent = nullptr);

  // New inputs; equal ones change nothing.
  void setInputs(std::string text, std::optional<std::filesystem::path> baseURL, bool stripsMetadata);

  const std::string& text() const { return text_; }
  // Whether the parse of the current text is shown.
  bool isRendered() const { return rendered_; }

 signals:
  // The parse of the current text is shown.
  void rendered();

 private:
  std::string text_;
  std::optional<std::filesystem::path> baseURL_;
  bool stripsMetadata_ = false;
  bool rendered_ = false;
};

}  // namespace ruroz
