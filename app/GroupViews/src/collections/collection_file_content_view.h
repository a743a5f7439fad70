#pragma once
// The exact bytes of one reviewed file as read-only text in the fixed font,
// one page of at most 4,096 bytes at a time: a cut never falls inside a UTF-8
// sequence or between CR and LF. A file that is not UTF-8, or holds control
// or format characters other than tab, LF and CR, shows its metadata only.
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection_presentation.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ruroz {

class CollectionFileContentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::size_t pageBytes = 4096;
  using Range = std::pair<std::size_t, std::size_t>;  // half-open byte offsets

  static constexpr const char* kMetadataOnly = "Binary or control-byte content · metadata only";
  static constexpr const char* kMetadataOnlyText =
      "Binary or control-byte content · metadata only. No content is executed.";
  static constexpr const char* kUndecodable =
      "This text page could not be decoded. Original review bytes remain preserved.";
  static constexpr const char* kEmptyText = "Empty text · 0 UTF-8 bytes · text page 1 of 1";
  static constexpr const char* kNote =
      "A combined character may span pages. Original bytes and line endings are unchanged. Labels are not part of "
      "the source.";

  explicit CollectionFileContentView(const CollectionFilePresentation& file, QWidget* parent = nullptr);
  // Another file starts at its first page; the same file keeps its page.
  void setFile(const CollectionFilePresentation& file);

  // The pages of these bytes; empty bytes give one empty page.
  static std::vector<Range> pages(std::string_view bytes);
  // Valid UTF-8 without a control or format character but tab, LF, CR.
  static bool showsAsText(std::string_view bytes);
  // The 0-based page a typed page number asks for, among `count` pages.
  static std::optional<std::size_t> requestedPage(const QString& text, std::size_t count);

  std::size_t page() const { return page_; }
  std::size_t pageCount() const { return ranges_.size(); }

 protected:
  bool event(QEvent* event) override;

 private:
  void display();
  void previousPage();
  void nextPage();
  void goToPage();
  void applyFont();

  QPlainTextEdit* text_ = nullptr;
  QLabel* position_ = nullptr;
  QLineEdit* pageEntry_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* go_ = nullptr;
  std::optional<std::string> bytes_;
  std::optional<std::string> identity_;
  std::string path_;
  std::vector<Range> ranges_;
  std::size_t page_ = 0;
};

}  // namespace ruroz
