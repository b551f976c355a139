#pragma once

// File plumbing of the version-2 streams: buffered writer, the temporary output
// file, and the hook through which tests act between chunks.

#include "aes_core/stream.hpp"
#include "velnari_commun/temp_file.hpp"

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
std::expected<velnari_commun::TempFile, FormatError> create_temp_beside(const std::filesystem::path& destination);

// Io for a failed step of the temporary file.
std::expected<void, FormatError> io_result(std::expected<void, int> done);

inline constexpr std::string_view kTempPrefix = ".velnari-aes-tmp-";

// Test seam: called after chunk `index` has been written to the temporary file,
// while encrypting and while decrypting. Empty outside the tests.
extern std::function<void(std::uint64_t index)> after_chunk_written;

}  // namespace aes_core::stream_io
