#pragma once

// What the core's benchmarks share: the server and the content-key password of
// the data folders they build, a measurement's wall-clock time, and the bare
// durable write their ratios are measured against.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velnari_bench {

inline constexpr std::string_view kServerId = "5f0c2a1e-8b3d-4c6a-9e7f-112233445566";
inline constexpr std::string_view kKeyPassword = "cheval-agrafe-batterie-correcte";

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The write a durable store cannot do without, and nothing else: `bytes` into
// a new file beside `target`, flushed to disk, renamed over `target`, then the
// folder flushed. Aborts on any failure.
inline void durable_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0 ||
      ::close(fd) != 0)
    std::abort();
  if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
  const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0) std::abort();
}

}  // namespace velnari_bench
