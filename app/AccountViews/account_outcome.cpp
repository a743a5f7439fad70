#include "account_outcome.h"

#include <QWidget>

#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/qt_text.h"

namespace ruroz {

AccountOutcome::AccountOutcome(PersonalSyncSession& account, QWidget* line)
    : QObject(line), account_(account), line_(line), outcome_(nullptr) {
  setObjectName("accountOutcome");
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    if (account_.busy()) {
      started_ = started_ || outcome_.running();
      return;
    }
    // After the session's other changes of this moment, its message among
    // them.
    if (outcome_.running()) QMetaObject::invokeMethod(this, &AccountOutcome::operationEnded, Qt::QueuedConnection);
  });
}

AccountOutcome* AccountOutcome::of(const QWidget* inside) {
  for (const QWidget* up = inside; up; up = up->parentWidget())
    if (auto* found = up->findChild<AccountOutcome*>(QStringLiteral("accountOutcome"))) return found;
  return nullptr;
}

void AccountOutcome::begin(QWidget* control, std::function<QString()> success) {
  success_ = std::move(success);
  outcome_.begin(control);
  started_ = account_.busy();
  // A request the session refused at once (busy already, or nothing to do)
  // ends without its operation.
  QMetaObject::invokeMethod(
      this, [this] { if (outcome_.running() && !account_.busy() && !started_) operationEnded(); },
      Qt::QueuedConnection);
}

void AccountOutcome::show(const QString& text) {
  // The header draws its lines anew on every change of the session: its
  // text is shown again only when it changed, and does not take the line
  // back from a button's result.
  if (text == shown_ && !firstShown_) return;
  firstShown_ = false;
  shown_ = text;
  if (outcome_.running()) return;
  outcome_.finish(line_, text);
}

void AccountOutcome::operationEnded() {
  if (!outcome_.running() || account_.busy()) return;
  started_ = false;
  if (const auto& message = account_.message()) {
    outcome_.refuse(line_, qtext(*message));
    return;
  }
  const QString said = success_ ? success_() : QString();
  if (said.isEmpty()) {
    outcome_.settle();
    outcome_.finish(line_, shown_);
  } else {
    outcome_.finish(line_, said);
  }
}

}  // namespace ruroz
