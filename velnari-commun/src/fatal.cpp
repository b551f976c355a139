/*
 * Writes the message and a newline to standard error, flushes it, and aborts the process.
 */
#include "velnari_commun/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velnari_commun {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace velnari_commun
