#pragma once
// A read-only panel that shows one skill bundle file by file, exactly as it
// will be uploaded, installed or restored, and optionally compares it with a
// second bundle: the reviewed bundle and the current one. It never changes a
// bundle, never reaches the host and reports nothing: text that is not UTF-8
// shows as base64, and a change too large or binary to list line by line is
// summarised.
//
// The change list of a pair of bundles is computed once, when the pair is
// given, not at each paint.
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruroz_skill_core/sync/sync_bundle.h"

class QAbstractButton;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;

namespace ruroz {

class BundleInspector : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kCompareVersions = "Compare versions";
  static constexpr auto kReviewedFiles = "Reviewed files";
  static constexpr auto kCurrentFiles = "Current files";
  static constexpr auto kChanges = "Changes";
  static constexpr auto kChooseFile = "Choose a file to inspect its complete content.";
  static constexpr auto kBinaryFile = "Binary file \u00b7 base64 representation";
  static constexpr auto kBinaryChanged =
      "Binary content changed. Inspect both complete files using the version selector.";
  static constexpr auto kLargeChanged = "Large file changed. Inspect both complete files using the version selector.";
  // The most lines of both versions together that are still diffed.
  static constexpr std::size_t kLineLimit = 10'000;

  // What the panel shows; the picker's choices in this order.
  enum class Mode { reviewed, current, changes };

  // One path that differs between the bundles.
  struct Change {
    enum class Kind { added, removed, changed };
    std::string path;
    Kind kind = Kind::changed;
    // "Executable: no → yes"; none when both sides agree.
    std::optional<std::string> executable;
    // The path's line changes (lineChanges), possibly empty.
    std::string lines;

    // The path followed by " · added", " · removed" or " · changed".
    std::string title() const;
    bool operator==(const Change&) const = default;
  };

  // `bundle` is the reviewed bundle; `comparison` the current one, if any.
  explicit BundleInspector(SyncBundle bundle, std::optional<SyncBundle> comparison = std::nullopt,
                           QWidget* parent = nullptr);

  // The current files are this computer's (a folder an installation
  // replaces): their choice is heard with `mark` after its name.
  void markCurrentAsThisComputers(const QString& mark);

  // Other bundles for the same panel (a later preview): the mode and the
  // selection are kept.
  void setBundles(SyncBundle bundle, std::optional<SyncBundle> comparison);

  // Gives the keyboard focus to what it shows: the files on the selected
  // one, or the list of changes.
  void focusShown();

  const SyncBundle& bundle() const { return bundle_; }
  const std::optional<SyncBundle>& comparison() const { return comparison_; }
  Mode mode() const { return mode_; }
  // As the picker sets it.
  void setMode(Mode mode);
  const std::optional<std::string>& selected() const { return selected_; }
  // As the list sets it.
  void setSelected(std::optional<std::string> path);

  // The header's text for a displayed set: "<files> files · <bytes> bytes",
  // the bytes being the manifest's sizes.
  static std::string header(const SyncBundle& displayed);
  // The content pane's text: the selected file of the displayed set decoded
  // as UTF-8, or its base64 form, or the choose-a-file text.
  static std::string content(const SyncBundle& displayed, const std::optional<std::string>& selected);
  // Every path of either bundle that differs, ascending by Unicode scalar
  // values (UTF-8 byte order).
  static std::vector<Change> changes(const SyncBundle& reviewed, const SyncBundle& current);
  // The line changes of one path from the current bundle's version to the
  // reviewed one: removals from the highest old line down, then insertions
  // from the lowest new line up; empty for equal texts.
  static std::string lineChanges(const std::string& path, const SyncBundle& reviewed, const SyncBundle& current);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the panel shows: without a current bundle, always the reviewed
  // files, whatever the mode holds.
  Mode shownMode() const;
  const SyncBundle& displayed() const;
  // Brings the widgets in line with the bundles, the mode and the selection.
  void refresh();
  void fillList();
  void showSelection();
  void fillChanges();

  SyncBundle bundle_;
  std::optional<SyncBundle> comparison_;
  Mode mode_ = Mode::reviewed;
  std::optional<std::string> selected_;
  // The change list of the pair, made the first time it shows and dropped
  // when the bundles change.
  std::optional<std::vector<Change>> changes_;
  bool changesShown_ = false;
  // Which set the file list holds; none until it is filled for the bundles.
  std::optional<Mode> listed_;
  // Which set and path the content pane shows, so that an unchanged file
  // keeps its scroll position; none until it is filled for the bundles.
  std::optional<std::pair<Mode, std::optional<std::string>>> contentShown_;

  QLabel* header_;
  QWidget* picker_;
  std::vector<QAbstractButton*> modeButtons_;
  QStackedWidget* body_;
  QListWidget* fileList_;
  QPlainTextEdit* contentText_;
  QScrollArea* changeList_;
};

}  // namespace ruroz
