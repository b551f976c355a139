#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velnari_test_support {

// A fresh folder under the system's temporary folder, removed with its content
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::filesystem::path& path, std::string_view text);
// Names in a folder (not recursive), sorted.
std::vector<std::string> list_names(const std::filesystem::path& folder);

// What else than a regular file may sit where one is expected: a named pipe
// that nobody writes to, and a listening Unix socket (its entry stays after
// the socket is closed with the object).
void make_fifo(const std::filesystem::path& path);
// Runs `action` on a thread of its own. When it has not ended after a minute
// (it is stuck opening or reading `fifo`, say), a writer opens the pipe and
// writes nothing, so that it goes on, and the answer is false.
bool ends_while_nobody_writes(const std::filesystem::path& fifo, const std::function<void()>& action);
class BoundSocket {
 public:
  explicit BoundSocket(const std::filesystem::path& path);
  ~BoundSocket();
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_ = -1;
};

// A write lease on an existing file, held by a child process until release()
// or the end of the object: meanwhile an open of the file with O_NONBLOCK, by
// this process or any other, fails at once with EWOULDBLOCK. held() is false
// where the system grants no lease (a file of another owner without
// CAP_LEASE, leases switched off).
class LeasedFile {
 public:
  explicit LeasedFile(const std::filesystem::path& path);
  ~LeasedFile();
  LeasedFile(const LeasedFile&) = delete;
  LeasedFile& operator=(const LeasedFile&) = delete;

  bool held() const { return held_; }
  // Returns once the lease is given up.
  void release();

 private:
  int child_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

}  // namespace velnari_test_support
