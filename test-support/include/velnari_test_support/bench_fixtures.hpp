#pragma once

// What the core's benchmarks share: the server and the content-key password of
// the data folders they build, and a measurement's wall-clock time.

#include <chrono>
#include <string_view>

namespace velnari_bench {

inline constexpr std::string_view kServerId = "5f0c2a1e-8b3d-4c6a-9e7f-112233445566";
inline constexpr std::string_view kKeyPassword = "cheval-agrafe-batterie-correcte";

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace velnari_bench
