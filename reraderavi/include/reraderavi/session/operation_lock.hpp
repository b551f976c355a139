#pragma once

// The lock that runs the session operations one at a time. What a person asked
// for (lock(), so std::lock_guard and std::unique_lock take it so) goes before
// every background synchronisation that waits for it, and the person's
// operations among themselves in the order asked: a person's operation waits
// at most for the one operation running and for those the person asked before.

#include "velnari_commun/stop.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace reraderavi {

class OperationLock {
 public:
  OperationLock() = default;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

  // For an operation a person asked for.
  void lock();
  bool try_lock();
  void unlock();
  // As lock(), but gives up its place in the order, and answers false, once
  // `stop` is asked (a lock of the session while the operation waited).
  [[nodiscard]] bool lock_unless_stopped(const velnari_commun::StopToken& stop);

  // For the permanent connection: waits while the lock is held or an
  // operation a person asked for waits for it.
  void lock_in_background();

  // Who waits for the lock now, for the tests that order them.
  struct Waiting {
    std::uint64_t asked = 0;
    std::uint64_t background = 0;
  };
  Waiting waiting();

 private:
  std::mutex state_lock_;
  std::condition_variable changed_;
  bool held_ = false;
  // Tickets of the person's operations: the one numbered `served_` goes next.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t served_ = 0;
  std::uint64_t background_waiting_ = 0;
  // Tickets given up while they waited, not yet passed by `served_`.
  std::set<std::uint64_t> abandoned_;

  // Moves `served_` past the tickets given up that come next.
  void pass_abandoned();
};

}  // namespace reraderavi
