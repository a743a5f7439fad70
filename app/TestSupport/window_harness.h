#pragma once
// The real app in a real window, for tests that drive it as a person would:
// a private home with its own configuration, data, state, cache and runtime
// folders; the agents' tools and the desktop's address opener replaced by
// stand-ins first on PATH; the cloud service and GitHub stand-ins when asked
// for, with the host profile pinned to the cloud one; fixture skills written
// before the app starts; then the app made as the `Ruroz` program makes it,
// from beside the host program it starts. Controls are found by object name
// in any top-level window, clicked, typed into and sent keys; alerts are
// answered by button title, even those a blocking exec() shows; whole-screen
// shots are saved for a person to look at. tearDown() deletes the app, stops
// every host on the profile, restores the environment and removes the home.
//
// Call setUp() in a test's init() and tearDown() in its cleanup().
#include <sys/types.h>

#include <QKeySequence>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "press_check.h"
#include "ruroz_window_shell/view_catalogue.h"

class QProcess;

namespace real_host {
class Sandbox;
}
namespace ruroz {
class RurozApp;
}
namespace zevaved_testsupport {
class CloudStandIn;
class GitHubStandIn;
class PrivateBus;
}  // namespace zevaved_testsupport

namespace ruroz_test {

class WindowHarness {
 public:
  using Milliseconds = std::chrono::milliseconds;
  static constexpr Milliseconds patience{30000};

  struct Options {
    // The cloud service stand-in, the host profile pinned to it, a private
    // keyring for the credentials and the opener following consent pages.
    bool cloud = false;
    // With the cloud: false leaves the private session bus without a
    // keyring, so that no Secret Service answers, as on many desktops.
    bool keyring = true;
    // A private session bus, as a desktop session has, without the cloud;
    // the cloud brings one of its own.
    bool sessionBus = false;
    // The GitHub stand-in, its API and raw origins handed to app and host.
    bool gitHub = false;
    // The first-run welcome shows at the first start; otherwise it was
    // finished before.
    bool welcome = false;
    // The window tick's pause; none: the app's own.
    std::optional<int> tickMilliseconds = 300;
  };

  // Shots go under <build>/screenshots/<testClass>/.
  explicit WindowHarness(QString testClass);
  ~WindowHarness();
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  // The home, the environment and the stand-ins asked for; empty when all
  // came up, else what did not.
  QString setUp(Options options);
  QString setUp() { return setUp(Options{}); }
  // Makes the app for `Ruroz --library-home <home>` and these further
  // arguments; empty when it came up with its library window shown.
  // `views` may fill slots of the app's views that no module fills yet.
  QString start(const QStringList& arguments = {}, const std::function<void(ruroz::ViewCatalogue&)>& views = {});
  // Deletes the app, keeping the home, the stand-ins and the host it
  // started, and makes it again for these arguments: a second start.
  QString restart(const QStringList& arguments = {});
  // Signs in from the account popover as a person does, the opener stand-in
  // approving in the browser, and closes the popover; empty once the session
  // is signed in, idle and has its status, else what did not happen.
  QString signIn();
  void tearDown();

  // The private home; the app's library home too.
  std::filesystem::path home() const;
  // Another empty library, for a host of someone else's library.
  std::filesystem::path otherLibrary() const;
  zevaved_testsupport::CloudStandIn& cloud() const { return *cloud_; }
  zevaved_testsupport::GitHubStandIn& gitHub() const { return *gitHub_; }
  ruroz::RurozApp& app() const { return *app_; }

  // A fixture skill: <home>/<skillsFolder>/<folder>/SKILL.md with the name
  // and description in its front matter; the SKILL.md written.
  std::filesystem::path writeSkill(const std::string& skillsFolder, const std::string& folder,
                                   const std::string& name, const std::string& description,
                                   const std::string& body = "Body.\n") const;
  // Whether the address opener, from its next run, fetches the address and
  // follows its redirects as a browser would, or only records it.
  void browserFollows(bool follow) const;
  // The addresses the opener was given so far, oldest first.
  QStringList openedAddresses() const;

  // --- The window ---------------------------------------------------------
  // The widget of this object name in any top-level window, a shown one
  // before a hidden one; null when none.
  QWidget* find(const QString& name) const;
  template <class T>
  T* find(const QString& name) const {
    return qobject_cast<T*>(find(name));
  }
  // Whether a widget of this object name is shown.
  bool shown(const QString& name) const;
  // The texts (textOf) of every shown widget of this object name.
  QStringList texts(const QString& name) const;
  // The object name of the page a stack of this name shows; empty when
  // there is no such stack.
  QString page(const QString& stackName) const;
  // Clicks the middle of the shown, enabled widget; false otherwise.
  bool click(const QString& name, std::source_location where = std::source_location::current());
  // Clicks `widget` at `at` (its middle when none) with `button`, as the
  // harness's other presses, checked: a button found otherwise, an alert's
  // button, a spot in a view; false when it does not show or is off.
  bool clickOn(QWidget* widget, std::optional<QPoint> at = std::nullopt, Qt::MouseButton button = Qt::LeftButton,
               std::source_location where = std::source_location::current());
  // Clicks the row of the shown item view whose Qt::UserRole holds `tag`;
  // false without such a view or row.
  bool clickRow(const QString& viewName, const QVariant& tag,
                std::source_location where = std::source_location::current());
  // Triggers the enabled action of this object name (a menu command, say).
  bool trigger(const QString& actionName, std::source_location where = std::source_location::current());
  // Opens the menu of the shown tool button of this object name, as a click
  // does, and triggers its enabled item of this title; false otherwise.
  bool chooseMenuItem(const QString& buttonName, const QString& title,
                      std::source_location where = std::source_location::current());
  // Clicks the settings window's tab of this label, as a person does, and
  // waits for it to show; false when there is no such tab.
  bool chooseSettingsTab(const QString& label);
  // Types into the shown, enabled widget after focusing it.
  bool type(const QString& name, const QString& text, std::source_location where = std::source_location::current());
  // Types into `widget` where the focus is, as type() does.
  bool typeInto(QWidget* widget, const QString& text, std::source_location where = std::source_location::current());
  // Presses the keys on the focused window (the library window when none
  // has the focus), shortcuts included.
  void press(const QKeySequence& keys, std::source_location where = std::source_location::current());
  // Presses the keys on `widget` itself, wherever the focus is (Space on a
  // button, Escape on an alert), checked as press() is; false when it is
  // null or does not show.
  bool pressOn(QWidget* widget, const QKeySequence& keys, std::source_location where = std::source_location::current());
  // From now on, within `within`, the first dialog or message box that shows
  // with a button of this title (mnemonics aside) has it clicked, once it is
  // the active window. Works while an exec() blocks too. alertAnswers()
  // counts the clicks.
  void answerNextAlert(const QString& button, Milliseconds within = patience);
  // The same for an alert that asks for a text: its field is given
  // `fieldText` before the button is clicked.
  void answerNextAlert(const QString& button, const QString& fieldText, Milliseconds within = patience);
  // The same for the next folder chooser: `folder` is chosen in it and
  // accepted, as "Add Project…" or an import asks for one.
  void answerNextFolder(const std::filesystem::path& folder, Milliseconds within = patience);
  int alertAnswers() const { return alertAnswers_; }
  // Each press above is checked once the app has settled after it
  // (press_check.h): where the focus ended and what was told. A press that
  // rightly needs no such check is left unchecked for `what` by calling
  // this just before it, `why` saying why.
  void leaveNextPressUnchecked(PressCheck::Unchecked what, const QString& why);
  // The next press does its work by moving the focus (a button whose job
  // is to take the person somewhere): `why` says why that move is its result.
  void nextPressIsHeardByTheFocus(const QString& why) { pressCheck_->nextIsHeardByTheFocus(why); }
  // Waits for the last press to be judged, and for what waits to be told
  // to be told, as a person waits to hear it before going on: before the
  // test changes the app by hand, or starts listening for the next press.
  void waitForAnswer() { pressCheck_->awaitTellings(); }
  // Processes events until `condition` holds; false when it did not within
  // `within`.
  bool waitFor(const std::function<bool()>& condition, Milliseconds within = patience);
  // Runs `action` inside the application's event loop; true when the loop
  // was quit within `within` (as quitting the app does), false when the loop
  // was ended after that time.
  bool quitsOn(const std::function<void()>& action, Milliseconds within = Milliseconds(10000));
  // Saves the whole screen as <nn>-<name>.png (nn counting up through the
  // class's run); the file's path.
  QString shot(const QString& name);

  // --- The host -------------------------------------------------------------
  // The process id and library home of the host answering on the profile now.
  std::optional<pid_t> hostPID() const;
  std::optional<std::string> hostLibrary() const;
  // Stops whatever host answers on the profile and waits until it is gone;
  // false when one still answers.
  bool stopHost();
  // Puts a `zevaved serve` of `library` on the profile, in place of the app's
  // host: the profile is moved to that library home and the app's host
  // stopped (again when the app restarted it in between). Empty on success,
  // else why not.
  QString serveLibrary(const std::filesystem::path& library);
  // Stops the host serveLibrary() started and moves the profile back to the
  // app's library home.
  void stopServedHost();

 private:
  void setEnv(const std::string& name, std::optional<std::string> value);
  void answerAlert();
  // Writes the library home the profile's record names, as `zevaved profile
  // library-home` does, but while a host may run.
  bool setProfileLibrary(const std::filesystem::path& library) const;

  QString testClass_;
  std::unique_ptr<real_host::Sandbox> sandbox_;
  std::unique_ptr<zevaved_testsupport::PrivateBus> bus_;
  std::unique_ptr<zevaved_testsupport::CloudStandIn> cloud_;
  std::unique_ptr<zevaved_testsupport::GitHubStandIn> gitHub_;
  std::unique_ptr<ruroz::RurozApp> app_;
  std::unique_ptr<QProcess> served_;
  std::unique_ptr<PressCheck> pressCheck_ = std::make_unique<PressCheck>();
  QTimer alertTimer_;
  QString alertButton_;
  // The folder the next chooser gets; none: the next alert is a button's.
  std::optional<QString> alertFolder_;
  // The text the next alert's field gets; none: its field is left alone.
  std::optional<QString> alertField_;
  std::chrono::steady_clock::time_point alertDeadline_;
  int alertAnswers_ = 0;
};

// The text a person reads in a widget: a label's, a button's, a field's or
// an editor's plain text; empty for none or any other widget.
QString textOf(const QWidget* widget);

}  // namespace ruroz_test
