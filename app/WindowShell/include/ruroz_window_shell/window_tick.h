#pragma once
// The library window's one periodic loop and its account start-up: the
// window's first library load, then a round after every pause (host retries
// on their back-off, automatic refreshes, the scheduled update check); the
// session started once and told whenever the app becomes active; and the
// user's immediate host retry. It keeps no state of its own beyond its
// timer: every decision is read from the model.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

#include "ruroz_engine_client/main_tasks.h"

namespace ruroz {

class LibraryModel;

class WindowTick : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds defaultInterval{4000};
  // Tests shorten the pause with this variable (milliseconds, 1 or more).
  static constexpr const char* intervalVariable = "ZEVAVED_TEST_WINDOW_TICK_MS";

  // The pause after each round: the variable's when it holds a positive
  // number, else four seconds.
  static std::chrono::milliseconds interval();

  explicit WindowTick(LibraryModel& model, std::chrono::milliseconds pause = interval(), QObject* parent = nullptr);
  ~WindowTick() override;

  // Starts the session and the loop: the first load now, the first round
  // one pause later. Once only; later calls do nothing.
  void start();
  bool started() const;

  // One round of the loop, as the timer runs it.
  void round();
  // The user's retry, handed to the host-unavailable page.
  void retry();

 private:
  LibraryModel& model_;
  std::chrono::milliseconds pause_;
  QTimer timer_;
  std::optional<tasks::TaskHandle> sessionStart_;
  bool started_ = false;
};

}  // namespace ruroz
