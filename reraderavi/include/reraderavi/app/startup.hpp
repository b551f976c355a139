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

// Keeps the process's memory (passwords, the unlocked key, opened messages) to
// itself: no core file on a crash, and no other process of the user may read
// it or attach to it. Called first by run_program, before any secret exists.
void protect_process_memory();

// 0 once the window was closed; 1, after a line on standard error, when the
// window, its data folder or its event loop fails.
int run_program(int argc, char** argv, const StartupObserver* observer = nullptr);

// Ends the process with `status` once its interface is gone. Workers and the
// permanent connection's threads are detached and may still be running inside
// the libraries (a key derivation, a TLS request, the last share of AppState),
// so the exit-time destructors of those libraries must not run under them:
// standard output and error are flushed, the leak check of a sanitized build
// runs, and the process ends without the exit-time clean-up.
[[noreturn]] void end_process(int status);

}  // namespace reraderavi::app
