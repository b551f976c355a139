/*
 * Tests the stop mechanism: a StopSource and its copies share one request, StopToken reports it,
 * and a StopCallback fires once for it. Callbacks fire at the request, fire at once if it came
 * first, or never fire if destroyed first.
 */
#include "velnari_commun/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace velnari_commun {
namespace {

TEST(Stop, ADefaultTokenIsNeverStopped) {
  StopToken token;
  EXPECT_FALSE(token.stop_requested());
  int calls = 0;
  {
    StopCallback callback(token, [&] { ++calls; });
  }
  EXPECT_EQ(calls, 0);
}

TEST(Stop, EveryTokenOfASourceAndItsCopiesSeesOneRequest) {
  StopSource source;
  StopSource copy = source;
  StopToken token = source.get_token();
  EXPECT_FALSE(token.stop_requested());
  // Only the first request across the shared state returns true; a second one from any copy
  // returns false.
  EXPECT_TRUE(copy.request_stop());
  EXPECT_FALSE(source.request_stop());
  EXPECT_TRUE(token.stop_requested());
  EXPECT_TRUE(source.stop_requested());
  // A new source is a new request.
  EXPECT_FALSE(StopSource().get_token().stop_requested());
}

TEST(Stop, CallbacksRunOnceAtTheRequestOrAtOnceWhenItCameBefore) {
  StopSource source;
  int early = 0;
  int gone = 0;
  StopCallback registered(source.get_token(), [&] { ++early; });
  std::optional<StopCallback> removed;
  removed.emplace(source.get_token(), [&] { ++gone; });
  removed.reset();
  source.request_stop();
  source.request_stop();
  EXPECT_EQ(early, 1);
  EXPECT_EQ(gone, 0);

  int late = 0;
  // The request already happened, so the constructor runs the callback itself before it returns.
  StopCallback after(source.get_token(), [&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Stop, ARequestFromAnotherThreadReachesAWaitingWorker) {
  StopSource source;
  std::atomic<bool> woken{false};
  // The request may come before or after the worker registers, so either path (at the request or
  // in the constructor) must set woken before join returns.
  std::thread worker([token = source.get_token(), &woken] {
    StopCallback wake(token, [&] { woken = true; });
    while (!token.stop_requested()) std::this_thread::yield();
  });
  source.request_stop();
  worker.join();
  EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace velnari_commun
