#pragma once
// How an action of the account place ends: every work button of the page
// (Sign In, Sign Out, Check Connection, Sync Now, Pause, Resume, a cloud
// row's buttons) starts one operation of the session, and the operation's
// end is the answer. The session's message, when the operation leaves one,
// is the refusal; otherwise the button's own success text is the result.
// Either is shown on the page's one result line (the header's message line)
// and told once, the focus kept on the button (ActionOutcome).
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "ruroz_window_shell/action_outcome.h"

class QWidget;

namespace ruroz {

class PersonalSyncSession;

class AccountOutcome final : public QObject {
  Q_OBJECT

 public:
  // `line`: the page's result line; the outcome is its child.
  AccountOutcome(PersonalSyncSession& account, QWidget* line);

  // The outcome of the page that holds `inside`; null outside one.
  static AccountOutcome* of(const QWidget* inside);

  // The person pressed `control`, which has started (or is about to start)
  // one operation of the session; `success` says what it did once it ends
  // without a message.
  void begin(QWidget* control, std::function<QString()> success);
  // Where the focus goes when the answer takes the control away
  // (ActionOutcome::handOnTo).
  void handOnTo(QWidget* successor) { outcome_.handOnTo(successor); }
  // The session's message (or the line's other text) as it stands, shown
  // and told when new; while an operation begun here runs, it waits for the
  // operation's end, where it is the answer.
  void show(const QString& text);
  bool running() const { return outcome_.running(); }

 private:
  void operationEnded();

  PersonalSyncSession& account_;
  QPointer<QWidget> line_;
  ActionOutcome outcome_;
  std::function<QString()> success_;
  QString shown_;
  // The session was seen busy since begin(): its end is the answer.
  bool started_ = false;
  bool firstShown_ = true;
};

}  // namespace ruroz
