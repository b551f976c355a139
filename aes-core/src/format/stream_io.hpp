#pragma once

// File plumbing of the version-2 streams: buffered writer, the temporary output
// file, and the hook through which tests act between chunks.

#include "aes_core/stream.hpp"

#include <functional>
#include <string>

namespace aes_core::stream_io {

// Io carrying the text of the system error `err`.
FormatError system_error(int err);

// Writes to a file descriptor (not owned) through a buffer of fixed capacity; a
// write at least as large as the capacity goes out directly once the buffer is
// empty. The buffer wipes itself on release.
class BufferedWriter {
 public:
  BufferedWriter(int fd, std::size_t buffer_size);
  std::expected<void, FormatError> write(std::span<const std::uint8_t> bytes);
  std::expected<void, FormatError> flush();

 private:
  int fd_;
  velnari_commun::SecureBytes buffer_;
  std::size_t used_ = 0;
};

// A new file ".velnari-aes-tmp-" + 16 random letters and digits, created
// exclusively with mode 0600 in the destination's folder. Removed when the
// object goes out of scope unless it was renamed over the destination.
class TempFile {
 public:
  static std::expected<TempFile, FormatError> create_beside(const std::filesystem::path& destination);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  std::expected<void, FormatError> close();
  // One rename over the destination; afterwards the file is no longer removed.
  std::expected<void, FormatError> rename_over(const std::filesystem::path& destination);

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::filesystem::path path_;
  bool kept_ = false;
};

inline constexpr std::string_view kTempPrefix = ".velnari-aes-tmp-";

// Test seam: called after chunk `index` has been written to the temporary file,
// while encrypting and while decrypting. Empty outside the tests.
extern std::function<void(std::uint64_t index)> after_chunk_written;

}  // namespace aes_core::stream_io
