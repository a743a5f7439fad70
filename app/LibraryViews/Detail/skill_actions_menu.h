#pragma once
// The "More actions" button of the skill header: every action on the shown
// skill that is not a per-agent toggle. Its items are built afresh each time
// the menu opens.
#include <QToolButton>
#include <functional>
#include <string_view>
#include <vector>

#include "ruroz_skill_core/skill.h"

class QMenu;

namespace ruroz {

class LibraryModel;

class SkillActionsMenu : public QToolButton {
  Q_OBJECT

 public:
  static constexpr std::string_view kMoreActions = "More actions";
  static constexpr std::string_view kMoreActionsFor = "More actions for ";
  // Items, each with its symbol.
  static constexpr std::string_view kEditableCopy = "Make an Editable Copy\u2026";
  static constexpr std::string_view kViewPlugin = "View Plugin\u2026";
  static constexpr std::string_view kRename = "Rename\u2026";
  static constexpr std::string_view kCopyToUser = "Copy to User Library\u2026";
  static constexpr std::string_view kDuplicate = "Duplicate\u2026";
  static constexpr std::string_view kMoveFiles = "Move Skill Files\u2026";
  static constexpr std::string_view kHistory = "Edit History\u2026";
  static constexpr std::string_view kSourceUpdates = "Review Source Updates\u2026";
  static constexpr std::string_view kCompare = "Compare Copies\u2026";
  static constexpr std::string_view kReveal = "Show in File Manager";
  static constexpr std::string_view kCopyPath = "Copy File Path";
  static constexpr std::string_view kCopiedPath = "Copied the path of SKILL.md";
  static constexpr std::string_view kOpenSource = "Open Source";
  static constexpr std::string_view kSkillInfo = "Skill Info";
  static constexpr std::string_view kRemove = "Remove\u2026";

  SkillActionsMenu(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies,
                   std::function<void()> compareCopies, QWidget* parent = nullptr);

  // Builds the items again from the model as it is now; runs each time the
  // menu opens, so a condition is never read stale. The items' actions
  // belong to the menu (`menu()`); "Remove…" carries the property
  // "destructive" and is drawn in red.
  void fill();

 private:
  void openSource();

  LibraryModel& model_;
  Skill skill_;
  std::vector<Skill> otherCopies_;
  std::function<void()> compareCopies_;
  QMenu* menu_;
};

}  // namespace ruroz
