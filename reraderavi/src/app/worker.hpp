#pragma once

// Worker threads and the delivery of their results. A handler reads its
// inputs on the interface thread, starts one detached worker with owned
// copies of them, and the worker posts one result closure back to the
// interface thread. Nothing tracks a worker: it is not counted, cancelled or
// joined, and ends with the process at the latest.

#include "app/shared_slots.hpp"
#include "reraderavi/app/app_window.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace reraderavi::app {

// A weak handle to the main window, made on the interface thread. Any thread
// may post through it; the window itself is reached on the thread that made
// the handle only, and only while it exists.
class WindowHandle {
 public:
  // A handle to no window: every post is dropped.
  WindowHandle() = default;
  // Interface thread.
  explicit WindowHandle(AppWindow& window);

  // The window while it exists, on the thread that made the handle; null
  // there once it is gone, and null on every other thread.
  AppWindow* get() const;

  // Any thread: queues `closure` for the interface thread's event loop, where
  // it runs with the window, in posting order. Dropped, unrun, when the window
  // is gone by then.
  void post(std::function<void(AppWindow&)> closure) const;

 private:
  struct Target;
  std::shared_ptr<Target> target_;
};

// Where one worker delivers its result. Made by the handler on the interface
// thread, it remembers the session generation of that moment: a result of a
// session that was locked since is not applied.
class ResultSink {
 public:
  ResultSink(WindowHandle window, std::shared_ptr<const SessionGeneration> generation);

  // Worker thread, once. `apply` shows the result; `settle` clears what the
  // handler set for the running action (its busy flag) and runs even when the
  // session was locked meanwhile, so that no button stays disabled.
  void post(std::function<void(AppWindow&)> apply, std::function<void(AppWindow&)> settle = {}) const;

 private:
  WindowHandle window_;
  std::shared_ptr<const SessionGeneration> generation_;
  std::uint64_t started_in_;
};

// What every handler that starts a worker needs: the window's handle and the
// session generation.
struct InterfaceLink {
  WindowHandle window;
  std::shared_ptr<SessionGeneration> generation;

  // Interface thread.
  ResultSink result_sink() const { return ResultSink(window, generation); }
};

// Ends the program with the fatal error "failed to spawn thread".
[[noreturn]] void thread_start_failed();

// Starts `work` on a new operating-system thread (unnamed, default stack size)
// and drops its handle at once; false, with `work` dropped unrun, when the
// system refuses a new thread.
template <class Work>
[[nodiscard]] bool try_spawn_worker(Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// As try_spawn_worker, for a worker the program cannot do without.
template <class Work>
void spawn_worker(Work&& work) {
  if (!try_spawn_worker(std::forward<Work>(work))) thread_start_failed();
}

// A result closure: shows one worker's result on the interface thread.
using ShowResult = std::function<void(AppWindow&)>;

// The busy flag of an action and its status text (none: the text stays).
struct ActionFlags {
  void (AppWindow::*set_busy)(const bool&);
  void (AppWindow::*set_status)(const QString&) = nullptr;
};

// Interface thread. Runs one action: sets its busy flag, empties its status
// text and runs `work` on a worker; the closure that `work` returns shows its
// result, unless the session was locked meanwhile, after the busy flag is
// cleared, which happens in every case so that no button stays disabled.
template <class Work>
void run_action(AppWindow& window, const InterfaceLink& link, ActionFlags flags, Work&& work) {
  (window.*flags.set_busy)(true);
  if (flags.set_status) (window.*flags.set_status)(QString());
  spawn_worker([sink = link.result_sink(), set_busy = flags.set_busy, work = std::forward<Work>(work)]() mutable {
    ShowResult show = work();
    sink.post(std::move(show), [set_busy](AppWindow& shown) { (shown.*set_busy)(false); });
  });
}

// A worker's own copy of a password field, in wiping memory. The worker
// empties it (assigning an empty SecretText wipes the old storage) once its
// operation has returned, before it posts.
velnari_commun::SecretText copy_password(const QString& text);

}  // namespace reraderavi::app
