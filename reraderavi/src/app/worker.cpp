/*
 * Lets worker threads reach the main window safely and delivers their results there. Each
 * WindowHandle shares one Target with the window's destroyed-signal handler, which sets the window
 * pointer to null under the Target's lock. post queues a closure only while that pointer is set,
 * and the queued closure reads it again before running. ResultSink adds a session-generation check
 * on top of this, and copy_password gives a worker its own copy of a password.
 */
#include "app/worker.hpp"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <string_view>
#include <thread>

namespace reraderavi::app {

struct WindowHandle::Target {
  std::mutex lock;
  // Null from the window's destruction on. Posting holds the lock while it
  // queues, so the window cannot go in between the check and the queueing;
  // the toolkit then discards the queued call with the window.
  AppWindow* window = nullptr;
  // Set when WindowHandle's constructor makes the Target, which happens on the interface thread;
  // get compares the calling thread against it.
  std::thread::id interface_thread = std::this_thread::get_id();

  AppWindow* load() {
    std::lock_guard guard(lock);
    return window;
  }
};

WindowHandle::WindowHandle(AppWindow& window) : target_(std::make_shared<Target>()) {
  target_->window = &window;
  // The handler holds its own share of the Target, so it can clear the pointer even after every
  // handle has gone.
  QObject::connect(&window, &QObject::destroyed, [target = target_] {
    std::lock_guard guard(target->lock);
    target->window = nullptr;
  });
}

AppWindow* WindowHandle::get() const {
  // A default-constructed handle has no Target, so it yields null here and drops every post.
  if (!target_ || std::this_thread::get_id() != target_->interface_thread) return nullptr;
  return target_->load();
}

void WindowHandle::post(std::function<void(AppWindow&)> closure) const {
  if (!target_) return;
  std::lock_guard guard(target_->lock);
  if (!target_->window) return;
  QMetaObject::invokeMethod(
      target_->window,
      [target = target_, closure = std::move(closure)] {
        // The window is read again when the call runs, not captured when it was queued.
        if (AppWindow* window = target->load()) closure(*window);
      },
      Qt::QueuedConnection);
}

ResultSink::ResultSink(WindowHandle window, std::shared_ptr<const SessionGeneration> generation)
    : window_(std::move(window)), generation_(std::move(generation)), started_in_(generation_->current()) {}

void ResultSink::post(std::function<void(AppWindow&)> apply, std::function<void(AppWindow&)> settle,
                      std::function<void(AppWindow&)> dropped) const {
  // Without a settle step, a result from a stale generation is dropped here on the worker thread
  // and never queued. With settle, it must still be posted so that the busy flag clears.
  if (!settle && generation_->current() != started_in_) return;
  window_.post([generation = generation_, started_in = started_in_, apply = std::move(apply),
                settle = std::move(settle), dropped = std::move(dropped)](AppWindow& window) {
    // Settle always runs first, so the busy flag is cleared before the result is shown or dropped.
    if (settle) settle(window);
    // Checked again here: a lock can come between the posting and the run.
    if (generation->current() == started_in)
      apply(window);
    else if (dropped)
      dropped(window);
  });
}

bool start_worker_or_tell(const InterfaceLink& link, void (AppWindow::*set_status)(const QString&), WorkerTask task) {
  if (link.start_worker(std::move(task))) return true;
  // get is null off the interface thread or once the window is gone; in either case no status is
  // written.
  if (AppWindow* window = link.window.get()) (window->*set_status)(kWorkerRefusedText);
  return false;
}

velnari_commun::SecretText copy_password(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  velnari_commun::SecretText copy(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  // The temporary UTF-8 buffer is wiped after the copy, so only the SecretText keeps those bytes.
  velnari_commun::wipe(std::span(reinterpret_cast<std::uint8_t*>(utf8.data()), static_cast<std::size_t>(utf8.size())));
  return copy;
}

}  // namespace reraderavi::app
