#pragma once
// The Skills place: on the left the library header (scope, pills, category
// chips, filters), the grouped list or the empty state that fits, and a
// footer; on the right the selected skill's detail, or a welcome panel when
// nothing is selected. It keeps no state: everything is read from the model
// and every action goes through it.
#include <QAbstractButton>
#include <QSplitter>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/action_outcome.h"

class QLabel;
class QTimer;

namespace ruroz {

class LibraryModel;
class StatusPill;

// A category chip: a painted capsule, filled with the ink colour while
// selected; its help text is its tool tip and accessible description.
// Whether it is selected is decided by its owner alone: a click only asks.
class ChipButton : public QAbstractButton {
  Q_OBJECT

 public:
  ChipButton(const QString& title, const QString& help, QWidget* parent = nullptr);
  bool selected() const { return isChecked(); }
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}

 private:
  // The space on each side between the capsule and the chip's edge, where
  // the focus ring is drawn.
  static constexpr int kRingRoom = 3;
};

// The header above the list.
class SkillsHeader : public QWidget {
  Q_OBJECT

 public:
  SkillsHeader(LibraryModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);

 private:
  void showUpdates();
  void showWarnings();
  void showScope();
  void showCategory();
  void showUpdatesOnly();

  LibraryModel& model_;
  QAbstractButton* updatesPill_;
  StatusPill* updatesTitle_;
  QAbstractButton* warningsPill_;
  StatusPill* warningsTitle_;
  QLabel* projectCaption_;
  std::array<ChipButton*, 4> chips_{};
  QWidget* sourceRow_;
  StatusPill* sourceName_;
  QWidget* updatesRow_;
};

// The right pane while no skill is selected.
class EmptyLibraryState : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyLibraryState(LibraryModel& model, QWidget* parent = nullptr);

 private:
  void showLibrary();

  LibraryModel& model_;
  QLabel* title_;
  QLabel* message_;
  QWidget* actions_;
};

class SkillsPlace : public QSplitter {
  Q_OBJECT

 public:
  // The detail of the selected skill; none: the right pane stays empty
  // while a skill is selected.
  using Detail = std::function<QWidget*(LibraryModel&, const Skill&)>;

  // `openSettings` opens the settings window (the filter menu's "Library
  // Setup…").
  SkillsPlace(LibraryModel& model, Detail detail, std::function<void()> openSettings, QWidget* parent = nullptr);

  // "1 skill in your library", "0 skills in this project", "Refreshing…".
  QString footer() const;
  // The empty list's title and message, by the filters.
  QString emptyTitle() const;
  QString emptyMessage() const;

  // What the list area and the right pane show now.
  QWidget* listContent() const { return list_; }
  QWidget* detailContent() const { return detail_; }

 private:
  // What the list area shows; a new content is made only when this changes.
  struct ListState {
    enum class Rule { finding, project, testLibrary, noSkills, nothingMatches, list };
    Rule rule = Rule::list;
    QString title;
    QString message;
    bool operator==(const ListState&) const = default;
  };
  ListState listState() const;
  QWidget* makeList(const ListState& state);
  void showList();
  void showDetail();
  void showFooter();
  // Tells how many skills the search finds, or that none does.
  void tellSearch();

  LibraryModel& model_;
  Detail makeDetail_;
  std::function<void()> openSettings_;
  QWidget* listArea_;
  QWidget* list_ = nullptr;
  // The grouped list, once made; shown while the rule is `list`.
  QWidget* skillList_ = nullptr;
  std::optional<ListState> listState_;
  QLabel* footer_;
  // What the last action on a skill did ("Removed echo."), beside the
  // count, until the next listing.
  QLabel* footerResult_;
  // How a refresh asked for and an action on a skill end, once the listing
  // they wait for is in.
  ActionOutcome outcome_{this};
  // Runs from each change of the search until typing pauses.
  QTimer* searchPause_ = nullptr;
  // The scan warnings there as the last listing began.
  std::size_t warningsTold_ = 0;
  QWidget* rightPane_;
  QWidget* detail_ = nullptr;
  // The shown skill's id and quick-navigation id; none while the welcome
  // panel shows.
  std::optional<QString> detailKey_;
};

}  // namespace ruroz
