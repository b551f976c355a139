#include "velnari_commun/random.hpp"

#include "velnari_commun/fatal.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velnari_commun {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Without GRND_NONBLOCK the call waits until the kernel pool is seeded.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("source d'entropie du système indisponible : ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace velnari_commun
