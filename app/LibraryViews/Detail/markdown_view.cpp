#include "Detail/markdown_view.h"

namespace ruroz {

MarkdownView::MarkdownView(std::string text, std::optional<std::filesystem::path> baseURL, bool stripsMetadata,
                           QWidget* parent)
    : QScrollArea(parent) {
  setObjectName("markdownView");
  setInputs(std::move(text), std::move(baseURL), stripsMetadata);
}

void MarkdownView::setInputs(std::string text, std::optional<std::filesystem::path> baseURL, bool stripsMetadata) {
  text_ = std::move(text);
  baseURL_ = std::move(baseURL);
  stripsMetadata_ = stripsMetadata;
  rendered_ = true;
}

}  // namespace ruroz
