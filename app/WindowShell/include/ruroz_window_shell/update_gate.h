#pragma once
// The gate every update to assistive technology passes, installed once for
// the app. Views need nothing of it: they show and hide parts as they like,
// and a screen reader hears what changed, once.

class QAccessibleEvent;

namespace ruroz {

// Every update the app sends to assistive technology passes one gate, which
// sends what changed, once: a part shown or hidden whole is told as the
// part, not as each widget in it shown for the first time or hidden with it,
// and changes to a widget never shown yet (a page being built) are not told
// at all. Notifications, alerts, focus and the going of objects always pass.
// For the app, before its windows show.
void accessibilityUpdatesSendWhatChanged();
// Where the gate hands what passes: a test's recorder in place of the
// platform's bridge (null: the bridge). The delivery before it is returned.
using AccessibilityDelivery = void (*)(QAccessibleEvent*);
AccessibilityDelivery deliverAccessibilityUpdatesTo(AccessibilityDelivery deliver);

}  // namespace ruroz
