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
#include <functional>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

// A category chip: a painted capsule, filled with the ink colour while
// selected; its help text is its tool tip and accessible description.
class ChipButton : public QAbstractButton {
  Q_OBJECT

 public:
  ChipButton(const QString& title, const QString& help, QWidget* parent = nullptr);
  bool selected() const { return isChecked(); }
  void setSelected(bool selected) { setChecked(selected); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The header above the list.
class SkillsHeader : public QWidget {
  Q_OBJECT

 public:
  SkillsHeader(LibraryModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
};

// The right pane while no skill is selected.
class EmptyLibraryState : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyLibraryState(LibraryModel& model, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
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

 private:
  LibraryModel& model_;
  Detail detail_;
  std::function<void()> openSettings_;
};

}  // namespace ruroz
