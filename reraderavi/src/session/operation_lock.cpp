#include "reraderavi/session/operation_lock.hpp"

namespace reraderavi {

void OperationLock::lock() {
  std::unique_lock guard(state_lock_);
  const std::uint64_t ticket = next_ticket_++;
  changed_.wait(guard, [&] { return !held_ && served_ == ticket; });
  held_ = true;
  ++served_;
  pass_abandoned();
}

bool OperationLock::lock_unless_stopped(const velnari_commun::StopToken& stop) {
  // Registered before the state lock is taken: a stop asked already runs the
  // callback here, at once, and its destruction (which waits for a call
  // running elsewhere) comes after the state lock is let go.
  velnari_commun::StopCallback wake(stop, [this] {
    { std::lock_guard guard(state_lock_); }
    changed_.notify_all();
  });
  {
    std::unique_lock guard(state_lock_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(guard, [&] { return stop.stop_requested() || (!held_ && served_ == ticket); });
    if (!stop.stop_requested()) {
      held_ = true;
      ++served_;
      pass_abandoned();
      return true;
    }
    abandoned_.insert(ticket);
    pass_abandoned();
  }
  // The next in the order may be served now.
  changed_.notify_all();
  return false;
}

void OperationLock::pass_abandoned() {
  while (abandoned_.erase(served_) > 0) ++served_;
}

bool OperationLock::try_lock() {
  std::lock_guard guard(state_lock_);
  // Free, and nobody waiting for it: taking it would pass them.
  if (held_ || served_ != next_ticket_) return false;
  held_ = true;
  return true;
}

void OperationLock::unlock() {
  {
    std::lock_guard guard(state_lock_);
    held_ = false;
  }
  changed_.notify_all();
}

void OperationLock::lock_in_background() {
  std::unique_lock guard(state_lock_);
  ++background_waiting_;
  changed_.wait(guard, [&] { return !held_ && served_ == next_ticket_; });
  --background_waiting_;
  held_ = true;
}

OperationLock::Waiting OperationLock::waiting() {
  std::lock_guard guard(state_lock_);
  // A ticket is served when its holder takes the lock.
  return Waiting{next_ticket_ - served_ - abandoned_.size(), background_waiting_};
}

}  // namespace reraderavi
