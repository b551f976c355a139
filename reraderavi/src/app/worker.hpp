#pragma once

// Worker threads and the delivery of their results. A handler reads its
// inputs on the interface thread and starts one detached worker with owned
// copies of them through its family's InterfaceLink, most through run_action;
// the worker posts one result closure back through a ResultSink, which drops
// what a locked session computed. A thread the system refuses is told on the
// action's status line and the program goes on. Nothing tracks a worker: it
// is not counted, cancelled or joined, and ends with the process at the latest.

#include "app/shared_slots.hpp"
#include "reraderavi/app/app_window.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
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
  // session was locked meanwhile, so that no button stays disabled; `dropped`
  // runs in place of `apply` when the lock dropped it (only with `settle`).
  void post(std::function<void(AppWindow&)> apply, std::function<void(AppWindow&)> settle = {},
            std::function<void(AppWindow&)> dropped = {}) const;

 private:
  WindowHandle window_;
  std::shared_ptr<const SessionGeneration> generation_;
  std::uint64_t started_in_;
};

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

// One worker's work, moved into its thread.
using WorkerTask = std::move_only_function<void()>;
// Starts a worker: true once it runs, false, with the task dropped unrun,
// when no thread could be started.
using StartWorker = std::function<bool(WorkerTask task)>;

// The status text of an action whose worker the system refused to start.
inline const QString kWorkerRefusedText =
    QStringLiteral("impossible de lancer la tâche : ressources du système épuisées");

// What every handler that starts a worker needs: the window's handle, the
// session generation, and how the window's workers start.
struct InterfaceLink {
  WindowHandle window;
  std::shared_ptr<SessionGeneration> generation;
  // Empty: a new detached thread each (try_spawn_worker). A test gives one
  // that refuses.
  StartWorker start_worker_thread = {};

  // Interface thread.
  ResultSink result_sink() const { return ResultSink(window, generation); }

  // Starts `task` on a worker; false, with `task` dropped unrun, when the
  // system refuses the thread. The caller says so where the action shows its
  // status, and the program goes on.
  [[nodiscard]] bool start_worker(WorkerTask task) const {
    return start_worker_thread ? start_worker_thread(std::move(task)) : try_spawn_worker(std::move(task));
  }
};

// Interface thread: starts `task` on a worker; when the system refuses the
// thread, writes kWorkerRefusedText with `set_status` (on `link`'s window)
// and returns false.
bool start_worker_or_tell(const InterfaceLink& link, void (AppWindow::*set_status)(const QString&), WorkerTask task);

// A result closure: shows one worker's result on the interface thread.
using ShowResult = std::function<void(AppWindow&)>;

// A worker's result that must still be told when a lock drops it: `show`
// as ShowResult, `when_dropped` in its place after a lock.
struct ActionResult {
  ShowResult show;
  ShowResult when_dropped;
};

// The busy flag of an action and its status text (none: the text stays).
// A refused worker is told in the status text, or in `refusal_status` for
// an action that leaves its status text alone when it starts.
struct ActionFlags {
  void (AppWindow::*set_busy)(const bool&);
  void (AppWindow::*set_status)(const QString&) = nullptr;
  void (AppWindow::*refusal_status)(const QString&) = nullptr;
};

// Interface thread. Runs one action: sets its busy flag, empties its status
// text and runs `work` on a worker; the closure that `work` returns (a
// ShowResult or an ActionResult) shows its result, unless the session was
// locked meanwhile, after the busy flag is cleared, which happens in every
// case so that no button stays disabled. When the system refuses the worker,
// the busy flag is cleared at once and the status text says so.
template <class Work>
void run_action(AppWindow& window, const InterfaceLink& link, ActionFlags flags, Work&& work) {
  (window.*flags.set_busy)(true);
  if (flags.set_status) (window.*flags.set_status)(QString());
  const bool started = link.start_worker(
      [sink = link.result_sink(), set_busy = flags.set_busy, work = std::forward<Work>(work)]() mutable {
        auto result = work();
        auto settle = [set_busy](AppWindow& shown) { (shown.*set_busy)(false); };
        if constexpr (std::is_same_v<decltype(result), ActionResult>)
          sink.post(std::move(result.show), settle, std::move(result.when_dropped));
        else
          sink.post(ShowResult(std::move(result)), settle);
      });
  if (started) return;
  (window.*flags.set_busy)(false);
  if (auto tell = flags.refusal_status ? flags.refusal_status : flags.set_status) (window.*tell)(kWorkerRefusedText);
}

// A worker's own copy of a password field, in wiping memory. The worker
// empties it (assigning an empty SecretText wipes the old storage) once its
// operation has returned, before it posts.
velnari_commun::SecretText copy_password(const QString& text);

}  // namespace reraderavi::app
