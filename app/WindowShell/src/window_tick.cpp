#include "ruroz_window_shell/window_tick.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

std::chrono::milliseconds WindowTick::interval() { return defaultInterval; }

WindowTick::WindowTick(LibraryModel& model, std::chrono::milliseconds pause, QObject* parent)
    : QObject(parent), model_(model), pause_(pause) {}

WindowTick::~WindowTick() = default;

void WindowTick::start() { started_ = true; }

bool WindowTick::started() const { return started_; }

void WindowTick::round() {}

void WindowTick::retry() {}

}  // namespace ruroz
