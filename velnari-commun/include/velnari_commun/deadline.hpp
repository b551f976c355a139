#pragma once

// The moment by which a piece of work must be over, read on a clock that
// tests may replace: nothing is begun once it has passed, and whatever waits
// meanwhile waits no longer than the time left. A default one never passes.
//
// A wait cut short by it may end on another clock than this one (libcurl reads
// its own, in whole milliseconds), a little before this clock reaches the
// moment: whoever ran that wait says so with mark_reached(), and from then on
// the deadline has passed for every copy of it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace velnari_commun {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  Deadline() = default;
  explicit Deadline(
      Clock::time_point at, Now now = [] { return Clock::now(); })
      : at_(at), now_(std::move(now)), reached_(std::make_shared<std::atomic<bool>>(false)) {}

  bool passed() const { return now_ && (reached_->load() || now_() >= at_); }

  // A wait whose time the deadline cut has run out.
  void mark_reached() const {
    if (reached_) reached_->store(true);
  }

  // `wanted`, or less when the deadline comes sooner; zero once it has passed
  // or a wait it cut has run out.
  std::chrono::milliseconds bound(std::chrono::milliseconds wanted) const {
    if (!now_) return wanted;
    if (reached_->load()) return std::chrono::milliseconds::zero();
    const Clock::time_point now = now_();
    if (now >= at_) return std::chrono::milliseconds::zero();
    // Rounded up, so that what is left is never cut to nothing before its time.
    return std::min(wanted, std::chrono::ceil<std::chrono::milliseconds>(at_ - now));
  }

 private:
  Clock::time_point at_ = Clock::time_point::max();
  Now now_;                                     // empty: never passes
  std::shared_ptr<std::atomic<bool>> reached_;  // shared by the copies
};

}  // namespace velnari_commun
