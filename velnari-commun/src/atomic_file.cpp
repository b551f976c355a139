/*
 * Replaces files by writing a TempFile and renaming it over the target, stages such a replacement
 * for a later commit, and reads files whole into memory. The writers create the temporary beside
 * the target, under a given name, or inside an open folder, write the bytes, then rename over the
 * target. On any failure the temporary is left to TempFile to remove, and the errno is turned into
 * the system's text. Both bounded readers go through read_regular_at, which refuses anything but a
 * regular file and never follows a link. StagedFile holds a finished TempFile until commit()
 * renames it.
 */
#include "velnari_commun/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velnari_commun {
namespace {

std::string system_text(int err) { return std::strerror(err); }

// Declared here because the public readers above its definition call it.
std::expected<std::string, ReadRegularFileError> read_regular_at(int base, const char* path, std::uint64_t max_bytes);

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, unsigned mode,
                                                         std::optional<std::string> temp_name) {
  // A caller-chosen name is created in the target's folder, and any file already under that name
  // is removed first; without a name, a random hidden name beside the target is used.
  auto temp =
      temp_name ? TempFile::create_named(path.parent_path(), *temp_name, mode) : TempFile::create_beside(path, mode);
  if (!temp) return std::unexpected(system_text(temp.error()));
  auto done = temp->write(bytes);
  // The rename runs only after a complete write, so a short or failed write never replaces the
  // target.
  if (done) done = temp->rename_over(path);
  if (!done) return std::unexpected(system_text(done.error()));
  return {};
}

std::expected<void, std::string> replace_file_in(const OpenFolder& folder, std::string_view name,
                                                 std::span<const std::uint8_t> bytes, unsigned mode) {
  auto temp = TempFile::create_beside_in(folder, name, mode);
  if (!temp) return std::unexpected(system_text(temp.error()));
  auto done = temp->write(bytes);
  // The name is taken relative to the open folder that the temporary was created in.
  if (done) done = temp->rename_over(std::filesystem::path(name));
  if (!done) return std::unexpected(system_text(done.error()));
  return {};
}

std::expected<std::string, ReadFileError> read_whole_file(const std::filesystem::path& path) {
  // Unlike read_regular_file, this follows links, accepts any file type and sets no size bound.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFileError{system_text(errno), errno == ENOENT});
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved before close(), which may overwrite it.
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadFileError{system_text(err), false});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, ReadRegularFileError> read_regular_file(const std::filesystem::path& path,
                                                                   std::uint64_t max_bytes) {
  return read_regular_at(AT_FDCWD, path.c_str(), max_bytes);
}

std::expected<std::string, ReadRegularFileError> read_regular_file_in(const OpenFolder& folder, std::string_view name,
                                                                      std::uint64_t max_bytes) {
  // The copy supplies the terminating NUL that a string_view lacks.
  return read_regular_at(folder.fd(), std::string(name).c_str(), max_bytes);
}

namespace {

std::expected<std::string, ReadRegularFileError> read_regular_at(int base, const char* path, std::uint64_t max_bytes) {
  using Kind = ReadRegularFileError::Kind;
  auto failed = [](Kind kind, int err = 0) {
    return std::unexpected(ReadRegularFileError{kind, err ? system_text(err) : std::string(), err == ENOENT});
  };
  // Looked at first, so that a device is not even opened (opening one may act
  // on it); the descriptor's own type below is what decides.
  struct stat st {};
  if (::fstatat(base, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(Kind::Io, errno);
  if (!S_ISREG(st.st_mode)) return failed(Kind::NotRegular);
  // O_NONBLOCK: opening a pipe does not wait for a writer, nor a device for
  // its line; O_NOCTTY: a terminal does not become ours.
  const int fd = ::openat(base, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A link refused by O_NOFOLLOW, or a socket, which cannot be opened.
    if (err == ELOOP || err == ENXIO) return failed(Kind::NotRegular);
    if (err == EACCES || err == EPERM) return failed(Kind::Denied, err);
    return failed(Kind::Io, err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return failed(Kind::Io, errno);
  if (!S_ISREG(st.st_mode)) return failed(Kind::NotRegular);
  // The size from fstat is checked before any read; the read loop below catches a file that grows
  // afterwards.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failed(Kind::TooLarge);
  // A regular file's reads wait as they would without the flag; clearing it
  // keeps EAGAIN out of the loop below.
  if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return failed(Kind::Io, errno);

  // One byte beyond the bound tells a file that grew past it.
  const std::uint64_t wanted = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  // Sized for what fstat saw; files of the system's own folders say 0.
  const std::uint64_t expected = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, 4096);
  std::string out;
  out.resize(static_cast<std::size_t>(std::min(expected, wanted)));
  std::size_t used = 0;
  while (used < wanted) {
    // The buffer doubles when full but never grows past `wanted`, so the loop stops after reading
    // at most max_bytes + 1 bytes.
    if (used == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, wanted)));
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(Kind::Io, errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Reaching the extra byte means the file is now larger than the bound.
  if (used > max_bytes) return failed(Kind::TooLarge);
  out.resize(used);
  return out;
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::stage(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, unsigned mode) {
  auto temp = TempFile::create_beside(path, mode);
  if (!temp) return std::unexpected(system_text(temp.error()));
  auto done = temp->write(bytes);
  if (done) done = temp->finish();
  if (!done) return std::unexpected(system_text(done.error()));
  return StagedFile(path, std::move(*temp));
}

StagedFile::StagedFile(StagedFile&& other) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&& other) noexcept = default;
StagedFile::~StagedFile() = default;

std::expected<void, std::string> StagedFile::commit() {
  // A second commit, or a commit on a moved-from object, finds no temporary and reports ENOENT's
  // text.
  if (!temp_) return std::unexpected(system_text(ENOENT));
  auto renamed = temp_->rename_over(target_);
  // The temporary is dropped whatever the outcome, since rename_over leaves the file no longer
  // this object's on either success or failure.
  temp_.reset();
  if (!renamed) return std::unexpected(system_text(renamed.error()));
  return {};
}

}  // namespace velnari_commun
