#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

namespace {

// A server destroyed right after it starts must stop at once: its accept loop
// may not yet be running when the destructor asks it to stop.
TEST(LoopbackServer, StopsWhenDestroyedRightAfterStart) {
  for (int i = 0; i < 50; ++i) {
    velnari_test_support::LoopbackServer server;
  }
  SUCCEED();
}

}  // namespace
