/*
 * Provides the file plumbing under the stream format. BufferedReader owns a descriptor and fills
 * caller spans through read_full, which stops only when the span is full or the file ends. A short
 * count is how callers detect truncation. BufferedWriter batches output to a descriptor it does
 * not own and wipes buffered bytes once they are written. create_temp_beside gives each operation
 * its own output file next to the destination, system_error and io_result turn errno values into
 * Io errors, and after_chunk_written is an optional hook the stream code calls after each chunk.
 */
#include "format/stream_io.hpp"

#include "velnari_commun/random.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace aes_core {

BufferedReader::BufferedReader(int fd, std::size_t buffer_size)
    : fd_(fd), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

std::expected<BufferedReader, FormatError> BufferedReader::open(const std::filesystem::path& path,
                                                                std::size_t buffer_size) {
  // O_CLOEXEC keeps the descriptor from passing to programs started through exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(stream_io::system_error(errno));
  return BufferedReader(fd, buffer_size);
}

BufferedReader::BufferedReader(BufferedReader&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), start_(other.start_), end_(other.end_) {
  // The moved-from reader gets -1 so its destructor does not close the descriptor now owned here.
  other.fd_ = -1;
  other.start_ = other.end_ = 0;
}

BufferedReader& BufferedReader::operator=(BufferedReader&& other) noexcept {
  if (this != &other) {
    // Closes this reader's own descriptor before taking over the other's.
    close();
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    start_ = other.start_;
    end_ = other.end_;
    other.fd_ = -1;
    other.start_ = other.end_ = 0;
  }
  return *this;
}

BufferedReader::~BufferedReader() { close(); }

void BufferedReader::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<std::size_t, FormatError> BufferedReader::read_full(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (start_ < end_) {
      std::size_t n = std::min(end_ - start_, out.size() - done);
      std::memcpy(out.data() + done, buffer_.data() + start_, n);
      start_ += n;
      done += n;
      continue;
    }
    const std::size_t want = out.size() - done;
    // Once the buffer is drained, a wanted amount of at least a whole buffer is read straight into
    // out, skipping a copy; otherwise the buffer is refilled. With a 4-byte buffer, wanting 10
    // reads directly, while wanting 3 refills and leaves the spare byte for the next call.
    const bool direct = want >= buffer_.size();
    ssize_t n = direct ? ::read(fd_, out.data() + done, want) : ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return std::unexpected(stream_io::system_error(errno));
    }
    // End of file: the partial count returned lets callers report truncation.
    if (n == 0) break;
    if (direct) {
      done += static_cast<std::size_t>(n);
    } else {
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
  }
  return done;
}

namespace stream_io {

// Empty by default; notify_chunk_written checks it before calling.
std::function<void(std::uint64_t)> after_chunk_written;

FormatError system_error(int err) { return FormatError::io(std::strerror(err)); }

namespace {

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Loops because dropped bytes can leave fewer than 16 characters after one batch of 32.
  while (out.size() < 16) {
    std::array<std::uint8_t, 32> bytes{};
    velnari_commun::fill_random(bytes);
    // 248 = 4 x 62: larger bytes are dropped so every character is equally likely.
    for (auto b : bytes)
      if (b < 248 && out.size() < 16) out.push_back(kAlphabet[b % 62]);
  }
  return out;
}

}  // namespace

BufferedWriter::BufferedWriter(int fd, std::size_t buffer_size)
    : fd_(fd), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

std::expected<void, FormatError> BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  // Flushes first when the new bytes would not fit, so buffered data reaches the file ahead of
  // them. With capacity 8, 5 bytes used and 6 new, the 5 are written and then the 6 are buffered.
  if (used_ + bytes.size() > buffer_.size()) {
    auto flushed = flush();
    if (!flushed) return flushed;
  }
  // A write of at least a whole buffer goes straight to the descriptor after that flush.
  if (bytes.size() >= buffer_.size()) {
    if (!velnari_commun::write_all(fd_, bytes)) return std::unexpected(system_error(errno));
    return {};
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::expected<void, FormatError> BufferedWriter::flush() {
  if (used_ == 0) return {};
  bool ok = velnari_commun::write_all(fd_, std::span<const std::uint8_t>(buffer_.data(), used_));
  // errno is saved before the wipe so the reported error is the one from the write.
  int err = errno;
  velnari_commun::wipe(std::span<std::uint8_t>(buffer_.data(), used_));
  // The buffer is emptied and wiped even when the write failed.
  used_ = 0;
  if (!ok) return std::unexpected(system_error(err));
  return {};
}

std::expected<velnari_commun::TempFile, FormatError> create_temp_beside(const std::filesystem::path& destination) {
  // Placed in the destination's folder so the finished file can be renamed over the destination
  // within one file system.
  auto temp = velnari_commun::TempFile::create(destination.parent_path(),
                                               [] { return std::string(kTempPrefix) + random_suffix(); });
  if (!temp) return std::unexpected(system_error(temp.error()));
  return std::move(*temp);
}

std::expected<void, FormatError> io_result(std::expected<void, int> done) {
  if (!done) return std::unexpected(system_error(done.error()));
  return {};
}

}  // namespace stream_io
}  // namespace aes_core
