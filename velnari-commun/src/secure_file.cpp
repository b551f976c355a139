/*
 * Writes and reads files whose bytes may be secret, and reports failures as strerror text.
 * write_new_private_file creates a file only where nothing exists yet, owner-only. It removes the
 * file again if writing or closing fails, so no partial file is left. read_whole_file_secure reads
 * a file to its end into SecureBytes, growing the buffer in place.
 */
#include "velnari_commun/secure_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnari_commun {
namespace {

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

std::expected<void, std::string> write_new_private_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes) {
  // O_EXCL fails with EEXIST if anything, including a link, already has this name. The 0600 mode
  // is still reduced by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  if (!write_all(fd, bytes)) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(system_text(err));
  }
  // A close that fails can report a write that did not reach the file, so it is treated as a
  // failed write.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(system_text(err));
  }
  return {};
}

std::expected<SecureBytes, ReadFileError> read_whole_file_secure(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // not_found is set only for ENOENT, so callers can treat a missing file apart from other errors.
  if (fd < 0) return std::unexpected(ReadFileError{system_text(errno), errno == ENOENT});
  struct stat st {};
  SecureBytes out;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    // Grow by doubling inside the wiping allocator, so no copy of the content escapes it.
    if (used == out.size()) out.resize(out.size() < 4096 ? 4096 : out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadFileError{system_text(err), false});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

}  // namespace velnari_commun
