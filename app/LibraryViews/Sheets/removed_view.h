#pragma once
// The "Recently removed" page: the host's removed skills, each restorable.
// The list is the host's, in its order; it is loaded each time the page is
// shown and again after a restore, which also reloads the library with the
// restored skill selected. The page's jobs end with it: a reply after the
// page is gone changes nothing.
#include <QLocale>
#include <QString>
#include <QWidget>

#include "ruroz_window_shell/action_outcome.h"
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/skill_records.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QStackedWidget;

namespace ruroz {

class CenteredEmptyState;
class LibraryModel;

class RemovedView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Recently removed";
  static constexpr auto kExplanation =
      "Removed skills and their files are kept here until you delete them yourself. Restoring a skill also puts "
      "back its agent links.";
  static constexpr auto kEmptyTitle = "Nothing removed";
  static constexpr auto kEmptyText = "Skills you remove will appear here.";
  static constexpr auto kRestore = "Restore";
  // A restore's result: kRestored + the skill's name + ".".
  static constexpr auto kRestored = "Restored ";

  // Both of the page's hosts embed it; it fills whatever space it is given.
  RemovedView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);

  // The host's removed skills, one per host record in the host's order;
  // nothing is sorted, merged or dropped. A failed call passes its error on.
  static EngineResult<std::vector<RemovedSkill>> host(const HostLibrary& library);

  // A row's removal time: the locale's short date and time.
  static QString dateText(Date date, const QLocale& locale = QLocale());

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void load();
  tasks::Task<void> runLoad(EngineClient* client);
  void restore(const std::string& removedID);
  tasks::Task<void> runRestore(EngineClient* client, std::string removedID, std::string name);
  void showRecords(std::vector<RemovedSkill> records);
  void showError(const std::string& text);

  LibraryModel& model_;
  std::vector<RemovedSkill> records_;
  std::optional<tasks::TaskHandle> loading_;

  QStackedWidget* body_;
  CenteredEmptyState* empty_;
  // The rows are plain widgets in a scrolling column, so that each row and
  // its Restore button are in the accessibility tree and the Tab order (an
  // item view's row widgets are in neither).
  QScrollArea* list_;
  QVBoxLayout* rows_;
  QLabel* error_;
  // What the last restore did.
  QLabel* result_;
  // How a restore ends: its result told once the rows are shown anew, the
  // focus where they put it.
  ActionOutcome outcome_{this};

  // Last, so that a reply after the page is gone resumes nothing.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
