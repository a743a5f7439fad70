#pragma once
// The updates inbox: the installed plugins and tracked personal skills whose
// sources have something new, and the checks that failed. From it the user
// starts and stops checks, turns the scheduled check on or off, filters the
// rows, opens a skill's review, confirms a plugin's update and updates the
// ticked skills in one go. Every result lives in the library model; the view
// keeps only the ticked set, the filter and the last outcome.
//
// Embedded, it fills the Updates page; standing alone it is 930 × 700 with
// "Done".
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/agent_records.h"

class QListView;

namespace ruroz {

class InboxResults;
class LibraryModel;

class UpdatesInboxView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 930;
  static constexpr int kHeight = 700;
  static constexpr int kConfirmationWidth = 540;

  // Object names: "updatesInbox.automatic", "updatesInbox.filter" (the
  // picker, its buttons "updates", "needsAttention", "all"), "updatesInbox.
  // stale", "updatesInbox.progress", "updatesInbox.errors" (the disclosure),
  // "updatesInbox.results" (the list), "updatesInbox.overlay",
  // "updatesInbox.untracked", "updatesInbox.result", "updatesInbox.checkAll",
  // "updatesInbox.stop", "updatesInbox.done", "updatesInbox.updateSelected";
  // the confirmation sheet "updatesInbox.confirm" with "cancel" and "update".
  UpdatesInboxView(LibraryModel& model, bool embedded, std::function<void()> openSettings,
                   QWidget* parent = nullptr);
  ~UpdatesInboxView() override;

  // Updates one plugin and checks that the agent still lists it installed.
  void updatePlugin(const PluginUpdateCheck& update);
  // Brings every ticked skill up to its tracked source, one after another.
  void applyBatchThroughHost(HostLibrary host);

  const std::set<std::string>& batch() const { return batch_; }
  const std::optional<std::string>& result() const { return result_; }

  // The results list and where a row's controls are drawn in its viewport,
  // for a person's click; empty rectangles where the row has no such control.
  QListView* resultsList() const { return results_; }
  InboxResults& rows() const { return *rows_; }
  QRect tickBoxRect(int row) const;
  QRect actionRect(int row) const;     // "Review…", "Set Source…" or "Update for …"
  QRect reconnectRect(int row) const;  // "Reconnect GitHub…"

 private:
  LibraryModel& model_;
  bool embedded_;
  std::function<void()> openSettings_;

  std::set<std::string> batch_;
  std::optional<std::string> result_;

  InboxResults* rows_ = nullptr;
  QListView* results_ = nullptr;

  // Last, so that a late reply finds nothing to resume once the view is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
