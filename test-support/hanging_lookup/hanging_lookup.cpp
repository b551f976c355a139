// The program's getaddrinfo: a lookup of kHangingHost waits on a pipe that
// nobody writes to before release_hanging_lookups(), with nothing to destroy
// at exit, so a resolver thread left waiting when the program ends is simply
// ended with it. Other names go to the next getaddrinfo in the lookup order
// (the sanitizer's or the C library's).

#include "velnari_test_support/hanging_lookup.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace velnari_test_support {
namespace {

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

struct Hold {
  int read_end = -1;
  std::atomic<int> write_end{-1};
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> held{0};
};

// Made on first use and never destroyed: resolver threads may still read it
// while the program ends.
Hold& hold() {
  static Hold* const state = [] {
    auto* made = new Hold;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      made->read_end = ends[0];
      made->write_end = ends[1];
    }
    return made;
  }();
  return *state;
}

GetAddrInfo next_getaddrinfo() {
  static const auto next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

void wait_for_release() {
  Hold& h = hold();
  const auto end = std::chrono::steady_clock::now() + kHangingLookupHold;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || h.read_end < 0) return;
    pollfd waiting{h.read_end, POLLIN, 0};
    // Readable once released: the write end is closed then, and stays so.
    if (::poll(&waiting, 1, static_cast<int>(left.count())) > 0) return;
  }
}

}  // namespace

std::size_t hanging_lookups_started() { return hold().started.load(); }
std::size_t hanging_lookups_held() { return hold().held.load(); }

void release_hanging_lookups() {
  const int write_end = hold().write_end.exchange(-1);
  if (write_end >= 0) ::close(write_end);
}

}  // namespace velnari_test_support

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  namespace ts = velnari_test_support;
  if (node != nullptr && ts::kHangingHost == node) {
    ts::Hold& h = ts::hold();
    ++h.started;
    ++h.held;
    ts::wait_for_release();
    --h.held;
    return EAI_NONAME;
  }
  const ts::GetAddrInfo next = ts::next_getaddrinfo();
  if (next == nullptr) return EAI_SYSTEM;
  return next(node, service, hints, result);
}
