// File streams against their costs: a 64 MiB and a 1 GiB file sealed to two
// recipients and opened again, beside `cp` of the same file on the same disk and
// a bare AES-256-GCM pass over as many bytes, with the peak resident memory.
//
// Each size is measured in a fresh copy of this program (re-executed with
// VELNARI_STREAM_BENCH_CHILD set), so that what other benchmarks of this binary
// left resident does not count in the peak. The kernel carries the peak of the
// memory image a process replaced at exec into its ru_maxrss, so the first copy
// only forks and executes the measuring one from its own small image. The files
// go to a folder beside the executable (VELNARI_BENCH_DIR overrides it) and are
// removed at the end.

#include "aes_core/stream.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildVariable = "VELNARI_STREAM_BENCH_CHILD";
constexpr std::size_t kMiB = 1048576;

struct Figures {
  double cp_s = 0, copy_s = 0, seal_s = 0, open_s = 0, bare_seal_s = 0, bare_open_s = 0;
  long start_rss_kib = 0, seal_peak_kib = 0, open_peak_kib = 0;
  int ok = 0;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

fs::path bench_folder() {
  if (const char* dir = std::getenv("VELNARI_BENCH_DIR"); dir && *dir) return fs::path(dir) / "stream-bench-files";
  return fs::read_symlink("/proc/self/exe").parent_path() / "stream-bench-files";
}

bool write_source(const fs::path& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<std::uint8_t> block(kMiB);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < size; done += kMiB) {
    block[0] = static_cast<std::uint8_t>(done / kMiB);
    ok = ::write(fd, block.data(), kMiB) == static_cast<ssize_t>(kMiB);
  }
  return ::close(fd) == 0 && ok;
}

// Puts every timed step on the same footing: nothing dirty, and as many recently
// freed pages for its new file as the step writes. On a virtual machine that
// hands free pages back to its host, the first touch of such pages otherwise
// costs several times the copy itself, and whichever step comes later pays it.
void level_the_ground(std::uint64_t size) {
  ::sync();
  const fs::path scratch = bench_folder() / ("scratch-" + std::to_string(::getpid()));
  write_source(scratch, size + 16 * kMiB);
  fs::remove(scratch);  // its dirty pages are dropped, not written
}

double time_cp(const fs::path& from, const fs::path& to) {
  level_the_ground(fs::file_size(from));
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double t = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// The floor of any program that copies through its own memory: read and write in 1 MiB blocks.
double time_user_copy(const fs::path& from, const fs::path& to) {
  level_the_ground(fs::file_size(from));
  const auto start = Clock::now();
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::vector<std::uint8_t> block(kMiB);
  bool ok = in >= 0 && out >= 0;
  for (ssize_t n = 0; ok && (n = ::read(in, block.data(), block.size())) > 0;)
    ok = ::write(out, block.data(), static_cast<std::size_t>(n)) == n;
  ok = ::close(in) == 0 && ::close(out) == 0 && ok;
  const double t = seconds_since(start);
  return ok ? t : -1;
}

// Seals then opens `size` bytes in 1 MiB pieces held in memory, as the streams do.
void time_bare_pass(std::uint64_t size, Figures& f) {
  const aes_core::FileKey key = aes_core::random_file_key();
  const aes_core::Nonce nonce = aes_core::random_nonce();
  const std::array<std::uint8_t, 41> aad{};
  std::vector<std::uint8_t> plain(kMiB, 0x5A), sealed(kMiB + aes_core::kTagSize);
  bool ok = true;
  auto start = Clock::now();
  for (std::uint64_t done = 0; done < size; done += kMiB)
    ok = aes_core::aes_gcm_seal_into(key, nonce, plain, aad, sealed).has_value() && ok;
  f.bare_seal_s = seconds_since(start);
  start = Clock::now();
  for (std::uint64_t done = 0; done < size; done += kMiB)
    ok = aes_core::aes_gcm_open_into(key, nonce, sealed, aad, plain).has_value() && ok;
  f.bare_open_s = seconds_since(start);
  if (!ok) f.ok = 0;
}

Figures measure(std::uint64_t size) {
  Figures f;
  const fs::path dir = bench_folder() / std::to_string(::getpid());
  fs::create_directories(dir);
  f.ok = write_source(dir / "source", size) ? 1 : 0;
  f.cp_s = time_cp(dir / "source", dir / "copy");
  fs::remove(dir / "copy");
  f.copy_s = time_user_copy(dir / "source", dir / "copy");
  fs::remove(dir / "copy");
  time_bare_pass(size, f);

  std::array<std::uint8_t, aes_core::kKeySize> key_bytes{};
  key_bytes.fill(0x42);
  std::vector<aes_core::RecipientEntry> entries;
  for (std::uint8_t i = 0; i < 2; ++i)
    entries.push_back(
        {std::vector<std::uint8_t>(32, i), std::vector<std::uint8_t>(512, static_cast<std::uint8_t>(0x80 + i))});

  f.start_rss_kib = peak_rss_kib();
  level_the_ground(size);
  auto start = Clock::now();
  auto sealed =
      aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", aes_core::FileKey(key_bytes), entries);
  f.seal_s = seconds_since(start);
  f.seal_peak_kib = peak_rss_kib();
  level_the_ground(size);
  start = Clock::now();
  auto opened = aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "opened", aes_core::FileKey(key_bytes));
  f.open_s = seconds_since(start);
  f.open_peak_kib = peak_rss_kib();
  if (!sealed || !opened || fs::file_size(dir / "opened") != size || f.cp_s < 0 || f.copy_s < 0) f.ok = 0;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove(dir.parent_path(), ec);  // only when no other run is using it
  return f;
}

// Runs before main in the re-executed copy: measure, hand the figures back, stop.
const bool kRanAsChild = [] {
  const char* request = std::getenv(kChildVariable);
  if (!request) return false;
  unsigned long long size = 0;
  int fd = -1;
  char stage = 0;
  if (std::sscanf(request, "%c:%llu:%d", &stage, &size, &fd) != 3) ::_exit(2);
  if (stage == 'r') {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(kChildVariable, ("m:" + std::to_string(size) + ":" + std::to_string(fd)).c_str(), 1);
      ::execl("/proc/self/exe", "stream_bench_child", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  const Figures f = measure(size);
  const bool sent = ::write(fd, &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::_exit(sent ? 0 : 3);
}();

bool run_child(std::uint64_t size, Figures& out) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const std::string assignment =
      std::string(kChildVariable) + "=r:" + std::to_string(size) + ":" + std::to_string(fds[1]);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::putenv(const_cast<char*>(assignment.c_str()));
    ::execl("/proc/self/exe", "stream_bench_child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  const bool got = ::read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.ok == 1;
}

void BM_StreamFileTwoRecipients(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  Figures f;
  for (auto _ : state) {
    if (!run_child(size, f)) {
      state.SkipWithError("measurement failed");
      return;
    }
    state.SetIterationTime(f.seal_s + f.open_s);
  }
  const double mib = static_cast<double>(size) / kMiB;
  state.counters["cp_MiBps"] = mib / f.cp_s;
  state.counters["seal_MiBps"] = mib / f.seal_s;
  state.counters["open_MiBps"] = mib / f.open_s;
  state.counters["bare_seal_MiBps"] = mib / f.bare_seal_s;
  state.counters["bare_open_MiBps"] = mib / f.bare_open_s;
  state.counters["copy_MiBps"] = mib / f.copy_s;
  state.counters["seal_x_cp"] = f.seal_s / f.cp_s;
  state.counters["open_x_cp"] = f.open_s / f.cp_s;
  state.counters["peak_rss_MiB"] = static_cast<double>(f.open_peak_kib) / 1024;
  std::printf("stream %4.0f MiB: cp %.3f s, read/write copy %.3f s | seal %.3f s (%.0f MiB/s, %.2fx cp, %.2fx copy) | "
              "open %.3f s (%.0f MiB/s, %.2fx cp, %.2fx copy) | bare AES-GCM seal %.0f MiB/s, open %.0f MiB/s | "
              "peak RSS %.1f MiB (%.1f before sealing, %.1f after sealing)\n",
              mib, f.cp_s, f.copy_s, f.seal_s, mib / f.seal_s, f.seal_s / f.cp_s, f.seal_s / f.copy_s, f.open_s,
              mib / f.open_s, f.open_s / f.cp_s, f.open_s / f.copy_s, mib / f.bare_seal_s, mib / f.bare_open_s,
              f.open_peak_kib / 1024.0, f.start_rss_kib / 1024.0, f.seal_peak_kib / 1024.0);
  std::fflush(stdout);
}

BENCHMARK(BM_StreamFileTwoRecipients)
    ->Arg(64)
    ->Arg(1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
