#pragma once
// One side of a changed file in the update review: its title above its
// lines, numbered, never wrapped, in a list that builds its rows as they
// scroll into view. Lines the other side does not have are tinted: red in
// "Your copy", green in the source's pane.
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QListView;

namespace ruroz {

class VersionPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaximumLines = 5000;
  static constexpr auto kYourCopy = "Your copy";
  static constexpr auto kSourceVersion = "Source version";
  static constexpr auto kMissing = "File does not exist";
  static constexpr auto kBinaryPrefix = "Binary file \u00b7 ";
  static constexpr auto kByte = "byte";
  static constexpr auto kBytes = "bytes";
  static constexpr int kNumberWidth = 40;
  static constexpr int kFontSize = 12;

  // `bytes` is this side's content (none: no such file), `other` the other
  // side's. Object names: "title" and "lines" (the list).
  VersionPane(const QString& title, const std::optional<std::string>& bytes, const std::optional<std::string>& other,
              QWidget* parent = nullptr);

  // The bytes as text when they are valid UTF-8 (a leading byte order mark
  // is dropped); none otherwise.
  static std::optional<QString> utf8(std::string_view bytes);
  // The text a side shows: the missing-file text, the UTF-8 text, or
  // "Binary file · N bytes", "· 1 byte" for one.
  static std::string shownText(const std::optional<std::string>& bytes);
  // A text's lines split at every line feed (a carriage return stays in its
  // line; a final line feed gives an empty last line), at most kMaximumLines.
  static std::vector<std::string> lines(std::string_view text);
  // Per line of `pane`, whether the shortest line difference from `other`
  // inserts it.
  static std::vector<bool> inserted(const std::vector<std::string>& pane, const std::vector<std::string>& other);

  QListView* list() const { return list_; }

 private:
  QListView* list_ = nullptr;
};

}  // namespace ruroz
