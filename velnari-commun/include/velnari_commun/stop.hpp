#pragma once

// A request to stop, shared by whoever asks and whoever works: the part of
// <stop_token> this project uses. The fuzz build's libc++ 16 has no
// <stop_token>, and both standard libraries must build the same core.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <atomic>

namespace velnari_commun {

namespace stop_detail {
struct State {
  std::atomic<bool> stopped{false};
  std::mutex callbacks_lock;
  std::list<std::function<void()>*> callbacks;
};
}  // namespace stop_detail

// What a worker reads; a default one is never stopped.
class StopToken {
 public:
  StopToken() = default;
  bool stop_requested() const noexcept { return state_ && state_->stopped.load(std::memory_order_acquire); }

 private:
  friend class StopSource;
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<stop_detail::State> state) : state_(std::move(state)) {}
  std::shared_ptr<stop_detail::State> state_;
};

// What the asker holds; copies share one request.
class StopSource {
 public:
  StopSource() : state_(std::make_shared<stop_detail::State>()) {}
  StopToken get_token() const { return StopToken(state_); }
  bool stop_requested() const noexcept { return state_->stopped.load(std::memory_order_acquire); }
  // Runs every registered callback once, on this thread; false when already asked.
  bool request_stop() {
    std::lock_guard guard(state_->callbacks_lock);
    if (state_->stopped.exchange(true, std::memory_order_acq_rel)) return false;
    for (auto* callback : state_->callbacks) (*callback)();
    return true;
  }

 private:
  std::shared_ptr<stop_detail::State> state_;
};

// Runs `f` when a stop is asked, at once if it already was. Its destruction
// waits for a call running on another thread.
class StopCallback {
 public:
  StopCallback(const StopToken& token, std::function<void()> f) : state_(token.state_), f_(std::move(f)) {
    if (!state_) return;
    std::unique_lock guard(state_->callbacks_lock);
    if (state_->stopped.load(std::memory_order_acquire)) {
      guard.unlock();
      f_();
      state_.reset();
      return;
    }
    state_->callbacks.push_back(&f_);
  }
  ~StopCallback() {
    if (!state_) return;
    std::lock_guard guard(state_->callbacks_lock);
    state_->callbacks.remove(&f_);
  }
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  std::shared_ptr<stop_detail::State> state_;
  std::function<void()> f_;
};

}  // namespace velnari_commun
