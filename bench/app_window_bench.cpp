// The real app's library window opening a generated library, as a person
// uses it while it loads: every 40 ms a letter is typed into the search
// field (cleared again after three), the list is scrolled by a page, and
// every tenth time the window goes to Updates and back to Skills. Each open
// runs in a process of its own (the bench started again with `--open`), so
// that its memory is the app's alone. Prints per library:
//   - when the footer first counts the whole library and when every text is
//     in (the list does not wait for the texts);
//   - the longest time the window's thread spent away from its event loop
//     (target: no frame over 100 ms);
//   - the app's and its host's resident memory once the open is done and
//     the window idle, and at their peaks.
// Libraries: 10 and 10,000 skills listed once by the command line first (a
// warm host), and 50,000 opened on a home never listed (the host adopts
// every folder while the window waits). Targets: the app with 10,000 skills
// at most 3x its memory with 10 plus 50 MiB; the host's memory after the
// 50,000-skill open falls back from its peak.
//
// Arguments, when given, name the libraries to open (10, 10000, 50000).
// The window is drawn on the platform Qt is given (offscreen when none is
// set and no display is).
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Skills/skill_list.h"
#include "generated_home.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"

namespace {

namespace fs = std::filesystem;

template <class T>
T* findShown(const QString& name) {
  T* hidden = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (T* found : top->findChildren<T*>(name)) {
      if (found->isVisible()) return found;
      hidden = found;
    }
  }
  return hidden;
}

// The open, in this process: the app made as the `Ruroz` program makes it,
// its window driven until the footer counts every skill and every text is
// in. Prints one line the parent reads.
int openInThisProcess(const fs::path& home, int skills) {
  ruroz::FeaturePreferences features;
  features.completedOnboarding = true;
  if (!features.save(home / ".config/Ruroz")) {
    std::printf("failed: the feature preferences could not be written\n");
    return 1;
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((home / ".config").string()));
  QElapsedTimer clock;
  clock.start();
  auto made = ruroz::RurozApp::create(
      {QCoreApplication::applicationDirPath() + "/Ruroz", "--library-home", QString::fromStdString(home.string())});
  if (!made || !*made) {
    std::printf("failed: the app did not start\n");
    return 1;
  }
  std::unique_ptr<ruroz::RurozApp> app = std::move(*made);
  ruroz::LibraryModel& model = app->model();
  const QString whole = QString::number(skills) + " skills in your library";

  double longestFrame = 0;
  double footerWhole = -1;
  double everyText = -1;
  int interactions = 0;
  qint64 last = clock.nsecsElapsed();
  const auto textsIn = [&] {
    return static_cast<int>(model.skills().size()) == skills &&
           std::ranges::all_of(model.skills(), [](const ruroz::Skill& s) { return !s.body.empty(); });
  };
  QEventLoop loop;
  QTimer frames;
  QObject::connect(&frames, &QTimer::timeout, &loop, [&] {
    const qint64 now = clock.nsecsElapsed();
    longestFrame = std::max(longestFrame, static_cast<double>(now - last) / 1e9);
    last = now;
    const double seconds = static_cast<double>(now) / 1e9;
    if (footerWhole < 0) {
      if (auto* footer = findShown<QLabel>("footer"); footer && footer->text() == whole) footerWhole = seconds;
    }
    if (everyText < 0 && !model.scanInFlight() && textsIn()) everyText = seconds;
    if ((footerWhole >= 0 && everyText >= 0) || seconds > 600) loop.quit();
  });
  // A person at the window while it loads.
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, &loop, [&] {
    ++interactions;
    if (interactions % 10 == 0) {
      model.setPlace(ruroz::AppPlace(ruroz::AppPlace::Kind::updates));
      model.setPlace(ruroz::AppPlace(ruroz::AppPlace::Kind::skills));
    }
    if (auto* search = findShown<QLineEdit>("searchField"); search && search->isVisible()) {
      if (search->text().size() >= 3) search->clear();
      else search->insert(QString(QChar(u"sk1"[search->text().size()])));
    }
    if (auto* list = findShown<ruroz::GroupedSkillList>("skillList"); list && list->isVisible()) {
      QScrollBar* bar = list->verticalScrollBar();
      bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
    }
  });
  frames.start(1);
  person.start(40);
  loop.exec();
  person.stop();
  if (auto* search = findShown<QLineEdit>("searchField")) search->clear();

  // The window left idle for a moment: what it and its host then hold once
  // nothing runs. The scheduled update check may start meanwhile and list the
  // whole library on the host again: the reading then waits for it to end,
  // and for the quiet second after which the host gives freed memory back.
  // The frames are still timed meanwhile; each of them quits the open's loop,
  // so the wait runs a loop of its own.
  QEventLoop idle;
  QElapsedTimer waited;
  waited.start();
  QElapsedTimer quiet;
  quiet.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &idle, [&] {
    if (model.checkingUpdates() || model.scanInFlight()) quiet.restart();
    if ((waited.elapsed() >= 3000 && quiet.elapsed() >= 1500) || waited.elapsed() >= 30000) idle.quit();
  });
  poll.start(50);
  idle.exec();
  poll.stop();
  frames.stop();
  const Resident mine = residentMemory(::getpid());
  const auto host = GeneratedHome::hostProcessOf(home);
  const Resident served = host ? residentMemory(*host) : Resident{};
  std::printf("open %.3f %.3f %.1f %d %.1f %.1f %.1f %.1f\n", footerWhole, everyText, 1000 * longestFrame,
              interactions, mine.now, mine.peak, served.now, served.peak);
  app.reset();
  return footerWhole >= 0 && everyText >= 0 ? 0 : 1;
}

struct Opened {
  bool ok = false;
  double footerWhole = 0, everyText = 0, longestFrameMs = 0;
  int interactions = 0;
  Resident app, host;
};

// The open of `home` in a process of its own.
Opened openInChild(const GeneratedHome& home, const std::string& self) {
  std::string platform;
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) platform = "QT_QPA_PLATFORM=offscreen ";
  const std::string command = home.environment() + platform + self + " --open " + home.home.string() + " " +
                              std::to_string(home.skills) + " 2>/dev/null";
  Opened out;
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return out;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), child)) {
    if (std::sscanf(line.data(), "open %lf %lf %lf %d %lf %lf %lf %lf", &out.footerWhole, &out.everyText,
                    &out.longestFrameMs, &out.interactions, &out.app.now, &out.app.peak, &out.host.now,
                    &out.host.peak) == 8)
      out.ok = true;
    else std::fputs(line.data(), stdout);
  }
  out.ok = ::pclose(child) == 0 && out.ok;
  return out;
}

void print(const char* what, int skills, const Opened& opened) {
  if (!opened.ok) {
    std::printf("%s of %d skills: the window did not count every skill and read every text\n", what, skills);
    return;
  }
  std::printf(
      "%s of %d skills: footer counts all at %.2f s, every text in at %.2f s; longest frame %.0f ms over %d "
      "interactions (target <= 100); app %.0f MiB (peak %.0f), host %.0f MiB (peak %.0f)\n",
      what, skills, opened.footerWhole, opened.everyText, opened.longestFrameMs, opened.interactions, opened.app.now,
      opened.app.peak, opened.host.now, opened.host.peak);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--open") {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ruroz"));
    QApplication::setOrganizationName(QStringLiteral("Ruroz"));
    return openInThisProcess(argv[2], std::atoi(argv[3]));
  }
  // `app_window_bench 10000` opens only the libraries named.
  const auto wanted = [&](int skills) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::atoi(argv[i]) == skills) return true;
    return false;
  };
  const std::string self = fs::canonical("/proc/self/exe").string();
  Opened small, large;
  if (wanted(10)) {
    GeneratedHome home(10, "window-10");
    home.listJson();
    small = openInChild(home, self);
    print("warm open", 10, small);
  }
  if (wanted(10000)) {
    GeneratedHome home(10000, "window-10k");
    home.listJson();
    large = openInChild(home, self);
    print("warm open", 10000, large);
  }
  if (small.ok && large.ok)
    std::printf("the app's memory with 10,000 skills: %.0f MiB against %.0f MiB allowed (3 x %.0f + 50)\n",
                large.app.now, 3 * small.app.now + 50, small.app.now);
  if (wanted(50000)) {
    GeneratedHome home(50000, "window-50k");
    const Opened first = openInChild(home, self);
    print("first open", 50000, first);
    if (first.ok)
      std::printf("the host's memory after opening 50,000 skills: %.0f MiB, %.0f%% of its peak %.0f MiB\n",
                  first.host.now, 100 * first.host.now / std::max(1.0, first.host.peak), first.host.peak);
  }
  return 0;
}
