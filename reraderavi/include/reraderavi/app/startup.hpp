#pragma once

// The program's entry: the application on the Fusion style, the main window,
// the controller's start-up, the event loop.

#include "reraderavi/app/app_window.hpp"

#include <functional>

namespace reraderavi::app {

// Lets a test watch the real start-up: called with the started window just
// before its event loop runs.
struct StartupObserver {
  std::function<void(AppWindow&)> window_started;
};

// 0 once the window was closed; 1, after a line on standard error, when the
// window, its data folder or its event loop fails.
int run_program(int argc, char** argv, const StartupObserver* observer = nullptr);

}  // namespace reraderavi::app
