#include "account_outcome.h"

#include <QWidget>
#include <utility>

#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/qt_text.h"

namespace ruroz {
namespace {

// Whose the session's message is: the place whose action runs, or whose
// answer it was. One per session, its child.
class OutcomeClaim final : public QObject {
 public:
  static constexpr auto kName = "ruroz.outcomeClaim";
  static OutcomeClaim* of(PersonalSyncSession& account, bool make) {
    if (auto* found = account.findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly))
      return static_cast<OutcomeClaim*>(found);
    if (!make) return nullptr;
    auto* made = new OutcomeClaim(&account);
    made->setObjectName(QString::fromLatin1(kName));
    return made;
  }

  const void* owner = nullptr;
  bool running = false;
  QString answer;

 private:
  using QObject::QObject;
};

}  // namespace

AccountOutcome::AccountOutcome(PersonalSyncSession& account, QWidget* line, Standing standing)
    : QObject(line), account_(account), line_(line), outcome_(nullptr), standing_(standing) {
  setObjectName("accountOutcome");
  // The message standing now is the place's it came from: shown here only
  // once another comes.
  if (standing_ == Standing::elsewhere) {
    const auto& message = account_.message();
    shown_ = message ? qtext(*message) : QString();
    firstShown_ = false;
  }
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    if (account_.busy()) {
      started_ = started_ || outcome_.running();
      othersBegan_ = othersBegan_ || endedWith_.has_value();
      return;
    }
    if (!outcome_.running()) return;
    // After the session's other changes of this moment, its message among
    // them. What the operation ended with is kept, since another operation
    // begun at once (a sync the window's activation starts, a list read
    // again) clears the message as it begins; the answer then waits for the
    // place that work draws, but is still this operation's.
    if (!endedWith_) endedWith_ = account_.message();
    QMetaObject::invokeMethod(this, &AccountOutcome::operationEnded, Qt::QueuedConnection);
  });
}

AccountOutcome::~AccountOutcome() {
  // An action whose place went no longer holds the messages that follow.
  if (auto* claim = OutcomeClaim::of(account_, false); claim && claim->owner == this) {
    claim->running = false;
    claim->owner = nullptr;
  }
}

bool AccountOutcome::elsewhere(const QString& text) const {
  // A group approval's record is the answer of the group views, where it was
  // made (told there as the request waiting to be sent): an old result here,
  // on a page entered later or over a collection's own line.
  if (text == qtext(PersonalSyncSession::groupApprovalText)) return true;
  const auto* claim = OutcomeClaim::of(account_, false);
  if (!claim || claim->owner == this) return false;
  return (claim->running && account_.busy()) || (!text.isEmpty() && text == claim->answer);
}

void AccountOutcome::claim(bool running, const QString& answer) {
  auto* claim = OutcomeClaim::of(account_, true);
  claim->owner = this;
  claim->running = running;
  claim->answer = answer;
}

AccountOutcome* AccountOutcome::of(const QWidget* inside) {
  for (const QWidget* up = inside; up; up = up->parentWidget())
    if (auto* found = up->findChild<AccountOutcome*>(QStringLiteral("accountOutcome"))) return found;
  return nullptr;
}

void AccountOutcome::begin(QWidget* control, std::function<QString()> success,
                           std::function<bool(const std::string&)> succeeded) {
  success_ = std::move(success);
  succeeded_ = std::move(succeeded);
  besideOf_.reset();
  // An earlier action's end, not yet answered, answers nothing of this one.
  endedWith_.reset();
  othersBegan_ = false;
  claim(true, {});
  outcome_.begin(control);
  started_ = account_.busy();
  // A request the session refused at once (busy already, or nothing to do)
  // ends without its operation.
  QMetaObject::invokeMethod(
      this, [this] { if (outcome_.running() && !account_.busy() && !started_) operationEnded(); },
      Qt::QueuedConnection);
}

void AccountOutcome::beginBeside(QWidget* control, std::function<QString()> success) {
  begin(control, std::move(success));
  besideOf_ = account_.message();
}

void AccountOutcome::refuseAtOnce(QWidget* control, QWidget* line, const QString& text) {
  outcome_.begin(control);
  outcome_.refuse(line, text);
}

void AccountOutcome::show(const QString& text) {
  // The header draws its lines anew on every change of the session: its
  // text is shown again only when it changed, and does not take the line
  // back from a button's result.
  if (endedWith_ && !othersBegan_ && !account_.busy()) endedWith_ = account_.message();
  if (text == shown_ && !firstShown_) return;
  const bool first = std::exchange(firstShown_, false);
  shown_ = text;
  const bool mine = !elsewhere(text);
  if (mine) own_ = text;
  if (outcome_.running()) return;
  // A group approval's record, standing as the page is first drawn: the
  // line shows only what is its own (nothing yet).
  if (!mine && first && text == qtext(PersonalSyncSession::groupApprovalText)) outcome_.finish(line_, own_);
  if (!mine) return;
  outcome_.finish(line_, text);
}

void AccountOutcome::abandon(const QString& why) {
  own_.clear();
  started_ = false;
  if (auto* claim = OutcomeClaim::of(account_, false); claim && claim->owner == this) {
    claim->running = false;
    claim->owner = nullptr;
  }
  outcome_.settle(why);
}

void AccountOutcome::operationEnded() {
  // Busy: the operation still runs, or another began since it ended, whose
  // end is waited for; the message this one's end left is the answer.
  if (!outcome_.running() || account_.busy()) return;
  std::optional<std::string> message = endedWith_ && othersBegan_ ? *endedWith_ : account_.message();
  endedWith_.reset();
  othersBegan_ = false;
  if (besideOf_ && *std::exchange(besideOf_, std::nullopt) == message) message.reset();
  started_ = false;
  if (message) {
    own_ = qtext(*message);
    claim(false, own_);
    if (succeeded_ && succeeded_(*message))
      outcome_.finish(line_, own_);
    else
      outcome_.refuse(line_, own_);
    return;
  }
  const QString said = success_ ? success_() : QString();
  claim(false, said);
  if (said.isEmpty()) {
    outcome_.settle();
    outcome_.finish(line_, own_);
  } else {
    outcome_.finish(line_, said);
  }
}

}  // namespace ruroz
