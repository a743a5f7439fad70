#pragma once
// How an action of the account place ends: every work button of the page
// (Sign In, Sign Out, Check Connection, Sync Now, Pause, Resume, a cloud
// row's buttons) starts one operation of the session, and the operation's
// end is the answer. The session's message, when the operation leaves one,
// is the refusal; otherwise the button's own success text is the result.
// Either is shown on the page's one result line (the header's message line)
// and told once, the focus kept on the button (ActionOutcome).
//
// The session holds one message for every place. A result belongs to the
// place and the action that made it: a message that came while another
// place's action ran, or that is another place's answer, is not shown here
// (a share's "Offered to…" is not read in the publication sheet, a skill
// made private there is not told on the account page). A place made for a
// moment (a sheet) may also leave the message that stood when it was made
// to the place it came from.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "ruroz_window_shell/action_outcome.h"

class QWidget;

namespace ruroz {

class PersonalSyncSession;

class AccountOutcome final : public QObject {
  Q_OBJECT

 public:
  // Whether the message standing when the place is made is its own (a
  // page that shows the session's state) or another place's (a sheet).
  enum class Standing { shown, elsewhere };

  // `line`: the page's result line; the outcome is its child.
  AccountOutcome(PersonalSyncSession& account, QWidget* line, Standing standing = Standing::shown);
  ~AccountOutcome() override;

  // The outcome of the page that holds `inside`; null outside one.
  static AccountOutcome* of(const QWidget* inside);

  // The person pressed `control`, which has started (or is about to start)
  // one operation of the session; `success` says what it did once it ends
  // without a message. `succeeded`: whether a message it ends with is the
  // session's own word for its success (else the message is the refusal).
  void begin(QWidget* control, std::function<QString()> success,
             std::function<bool(const std::string&)> succeeded = {});
  // The same for an action that runs beside the session's operations
  // (Pause): nothing clears the session's message as it begins, so the
  // message standing then is no answer of its own.
  void beginBeside(QWidget* control, std::function<QString()> success);
  // The place refused what was asked of `control` before any operation (a
  // form that does not hold): `text` on `line`, told once.
  void refuseAtOnce(QWidget* control, QWidget* line, const QString& text);
  // Where the focus goes when the answer takes the control away
  // (ActionOutcome::handOnTo).
  void handOnTo(QWidget* successor) { outcome_.handOnTo(successor); }
  void handOnTo(std::initializer_list<QWidget*> successors) { outcome_.handOnTo(successors); }
  // What `control` waits for, kept under a refusal's cause
  // (ActionOutcome::describe).
  void describe(QWidget* control, const QString& description) { outcome_.describe(control, description); }
  // The session's message (or the line's other text) as it stands, shown
  // and told when new; while an operation begun here runs, it waits for the
  // operation's end, where it is the answer.
  void show(const QString& text);
  bool running() const { return outcome_.running(); }
  // The place gives up the action it waits for (the sign-in it ran under
  // went): it ends telling nothing, and no earlier answer of the place's is
  // shown again. `why` as ActionOutcome::settle.
  void abandon(const QString& why);

 private:
  void operationEnded();
  // Whether `text` belongs to another place: it came while another place's
  // action ran, or is another place's answer.
  bool elsewhere(const QString& text) const;
  // Notes in the session which place's action the message now belongs to.
  void claim(bool running, const QString& answer);

  PersonalSyncSession& account_;
  QPointer<QWidget> line_;
  ActionOutcome outcome_;
  std::function<QString()> success_;
  std::function<bool(const std::string&)> succeeded_;
  // The text last given to show(), and the part of it that is this place's.
  QString shown_;
  QString own_;
  Standing standing_;
  // The session was seen busy since begin(): its end is the answer.
  bool started_ = false;
  // The session's message as the operation begun here ended, until its
  // answer is given.
  std::optional<std::optional<std::string>> endedWith_;
  // Another operation began since this one's end.
  bool othersBegan_ = false;
  // beginBeside(): the message standing as it began.
  std::optional<std::optional<std::string>> besideOf_;
  bool firstShown_ = true;
};

}  // namespace ruroz
