#pragma once
// Steps the walks share.
#include <chrono>

#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "screen_reader.h"
#include "window_harness.h"

namespace hearing_steps {

// Signs in from Zevaved Sync's page as a person does: Ctrl+Shift+A takes the
// focus into the page's first field, Tab to Sign In, Space, the browser
// approving through the opener's stand-in; then waits for the session to
// settle. The walk has failed (Walk::failed()) when a step was not heard.
inline void signIn(ruroz_test::Walk& walk, ruroz_test::WindowHarness& harness) {
  using ruroz_test::Walk;
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+shift+a", {"Zevaved Sync panel", "This computer’s name text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign In push button"}));
  // Manage Account in Browser takes Sign In's place, and the focus.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {ruroz_test::result("Manage Account in Browser"),
                                             ruroz_test::result("Signed in as Stand-in User")}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return session.identity().has_value() && !session.busy(); },
                                  std::chrono::seconds(60)));
}

}  // namespace hearing_steps
