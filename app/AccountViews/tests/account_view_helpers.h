#pragma once
// What the account views' tests read and make alike: a view's labels, parts
// and buttons found by object name, a bundle of one SKILL.md, and a task that
// keeps the session busy.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "widget_parts.h"

namespace account_helpers {

// The label's text, or "<no name>" when the view has no such label.
inline QString text(const QWidget& view, const char* name) { return ruroz_test::labelText(view, name); }
using ruroz_test::shows;

inline QPushButton* button(const QWidget& view, const char* name) { return view.findChild<QPushButton*>(name); }

// A bundle of one SKILL.md holding these bytes.
inline ruroz::SyncBundle oneFile(const std::string& bytes) {
  return *ruroz::SyncBundle::fromFiles(
      {{"SKILL.md", static_cast<std::int64_t>(bytes.size()), ruroz::SyncManifest::hash(bytes), false}}, {bytes});
}

// Keeps the session busy until cancelled.
inline ruroz::tasks::Task<ruroz::AppResult<void>> waitLong() {
  (void)co_await ruroz::tasks::delay(std::chrono::seconds(60));
  co_return ruroz::succeeded;
}

}  // namespace account_helpers
