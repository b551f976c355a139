/*
 * Provides test helpers for files and processes: a temporary directory removed on destruction,
 * whole-file reads and writes, sorted directory listings, FIFOs, a time limit for an action that
 * may block on a FIFO, a listening Unix socket, and a file lease held by a child process. Each
 * owner class releases its resource in its destructor. LeasedFile forks a child that takes the
 * lease and reports back through one pipe, then waits on a second pipe until the parent closes it.
 */
#include "velnari_test_support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace velnari_test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velnari-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so `pattern` ends up as the directory's real
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are ignored so that destruction never throws.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The check after writing also catches a failed open, because writing to a failed stream leaves
  // it failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // A missing or unreadable folder yields an empty list.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

bool ends_while_nobody_writes(const std::filesystem::path& fifo, const std::function<void()>& action) {
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  std::thread running([&] {
    action();
    ended.set_value();
  });
  // Not a measure of speed: only how long a stuck reader is given.
  const bool in_time = end.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  if (!in_time) {
    // Opening the FIFO for writing and closing it at once releases a reader blocked in open and
    // gives a blocked reader end of file. A non-blocking open fails when no reader has the FIFO
    // open.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  // join() still waits if the action remains blocked for another reason.
  running.join();
  return in_time;
}

BoundSocket::BoundSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path and its terminating NUL must fit in sun_path; on Linux that is 108 bytes, so at most
  // 107 characters.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 1) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("socket " + text);
  }
}

// Closes the descriptor only; the socket file stays on disk.
BoundSocket::~BoundSocket() { ::close(fd_); }

LeasedFile::LeasedFile(const std::filesystem::path& path) {
  int ready[2];
  int released[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(released, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    // Only calls that are safe after a fork of a threaded process. A broken
    // lease is told by SIGIO, which would end the child.
    ::signal(SIGIO, SIG_IGN);
    ::close(ready[0]);
    ::close(released[1]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The child answers 'y' only when both the open and the lease succeed.
    const char answer = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    char ignored;
    // Blocks until the parent closes its end of the pipe (or exits), which makes read return 0.
    // The lease lasts as long as the child lives.
    while (::read(released[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(released[0]);
  child_ = child;
  release_fd_ = released[1];
  char answer = 'n';
  // If the child dies before answering, read returns 0 and the answer stays 'n'.
  while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  held_ = answer == 'y';
}

void LeasedFile::release() {
  // Can be called more than once; after the first call it does nothing.
  if (child_ < 0) return;
  ::close(release_fd_);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  held_ = false;
}

LeasedFile::~LeasedFile() { release(); }

}  // namespace velnari_test_support
