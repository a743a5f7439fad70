#pragma once
// The reader: a skill's Markdown rendered as a centred, selectable column,
// parsed off the GUI thread through the shared cache. Links and images
// resolve against the skill folder; only web links and files inside that
// folder open.
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "Detail/reader_content.h"
#include "ruroz_app_core/user_prompts.h"

class QLabel;

namespace ruroz {

class MarkdownView : public QScrollArea {
  Q_OBJECT

 public:
  // What activating a link does.
  enum class LinkAction { nothing, openURL, reveal };
  struct LinkDecision {
    LinkAction action = LinkAction::nothing;
    std::string address;         // for openURL: the link as written
    std::filesystem::path file;  // for reveal: the resolved file
    bool operator==(const LinkDecision&) const = default;
  };

  MarkdownView(std::string text, std::optional<std::filesystem::path> baseURL, bool stripsMetadata,
               QWidget* parent = nullptr, std::shared_ptr<Desktop> desktop = systemDesktop());

  // New inputs; equal ones change nothing. A new text is parsed again; a
  // change of `stripsMetadata` alone keeps the parse shown.
  void setInputs(std::string text, std::optional<std::filesystem::path> baseURL, bool stripsMetadata);

  const std::string& text() const { return text_; }
  // Whether the parse of the current text is shown.
  bool isRendered() const { return rendered_; }
  // The parse shown; empty until the first one arrives.
  const std::shared_ptr<const ParsedReaderContent>& parsed() const { return parsed_; }

  // Only a scheme of exactly "https" or "http" opens; a relative or file link
  // whose resolved path lies inside the resolved `base` is revealed; anything
  // else does nothing.
  static LinkDecision decideLink(const std::string& destination, const std::optional<std::filesystem::path>& base);
  // The file a relative or file link names when, symbolic links resolved on
  // both sides, it lies inside `base`; nothing otherwise.
  static std::optional<std::filesystem::path> localFile(const std::string& destination,
                                                        const std::optional<std::filesystem::path>& base);

  // Acts on a link of the rendered text, as written in the Markdown.
  void activateLink(const QString& destination);

 signals:
  // The parse of the current text is shown.
  void rendered();

 private:
  void startParse();
  void apply(std::uint64_t generation, std::shared_ptr<const ParsedReaderContent> parsed);
  void showBusy();
  void build();

  std::string text_;
  std::optional<std::filesystem::path> baseURL_;
  bool stripsMetadata_ = false;
  bool rendered_ = false;
  bool started_ = false;
  std::shared_ptr<Desktop> desktop_;
  std::shared_ptr<const ParsedReaderContent> parsed_;
  // The latest parse asked for; a worker whose number is older drops its
  // work, and the GUI thread drops its result.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// An image of the rendered text: the file is read on a worker only when it
// lies inside the skill folder and is at most 64 MiB; a pipe, socket or
// device in its place (or a link to one) is named as a special file, and
// anything else (a web image, a file outside, an unreadable, undecodable or
// larger file, an image still loading) shows the external-image label.
class LocalReaderImage : public QWidget {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxBytes = qint64{64} << 20;
  static constexpr const char* kExternalText = "External image · open its link to view";
  // In the place of a pipe, a socket or a device, or a link to one, which is
  // never read as an image.
  static constexpr const char* kSpecialText = "Special file (a pipe, socket or device) · not opened here";
  // Why no bytes came: a special file is named as such; anything else shows
  // the external-image label.
  enum class Unread { notLocal, special };

  LocalReaderImage(std::optional<std::filesystem::path> root, std::string url, QWidget* parent = nullptr);

  // The bytes of the image `url` names (as written), when it is a file inside
  // `root` of at most kMaxBytes; else why not.
  static std::expected<QByteArray, Unread> readLocal(const std::string& url,
                                                     const std::optional<std::filesystem::path>& root);

  const std::string& url() const { return url_; }
  bool hasImage() const { return !image_.isNull(); }
  // Whether the read has come back, with or without an image.
  bool isLoaded() const { return loaded_; }

 signals:
  void loaded();

 private:
  void setImage(QImage image, bool special);

  std::string url_;
  QImage image_;
  bool loaded_ = false;
  QWidget* placeholder_ = nullptr;
  QLabel* placeholderText_ = nullptr;
  QWidget* canvas_ = nullptr;
};

}  // namespace ruroz
