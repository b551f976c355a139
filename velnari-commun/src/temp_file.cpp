/*
 * Creates temporary files and turns them into a target file by renaming. A TempFile owns an open
 * descriptor and a path, and unlinks that path on destruction unless a rename has succeeded, which
 * clears the path. Paths are either ordinary paths, or names relative to a borrowed folder
 * descriptor (folder_fd_) that is never closed here, so the OpenFolder must outlive the TempFile.
 * The usual order is create, write, then rename_over, which fsyncs the file, renames it and fsyncs
 * the folder; move_over renames without either fsync.
 */
#include "velnari_commun/temp_file.hpp"

#include "velnari_commun/hex.hpp"
#include "velnari_commun/random.hpp"
#include "velnari_commun/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace velnari_commun {
namespace {

// The number of random names tried before giving up when names collide.
constexpr int kNameDraws = 16;
constexpr std::string_view kMark = ".tmp-";
// 16 lowercase hex digits, drawn from kSuffixDigits / 2 = 8 random bytes.
constexpr std::size_t kSuffixDigits = 16;

int open_new(int base, const std::filesystem::path& path, unsigned mode) {
  return ::openat(base, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// A target whose name nearly fills kMaxFileNameBytes still gets a temporary beside it.
std::string hidden_stem(std::string_view target_name) {
  // The leading dot, the stem, kMark and the suffix together fit in kMaxFileNameBytes: the stem
  // gets kMaxFileNameBytes - 22 bytes, cut by utf8_prefix at a character boundary.
  constexpr std::size_t kRoom = kMaxFileNameBytes - 1 - kMark.size() - kSuffixDigits;
  return "." + std::string(utf8_prefix(target_name, kRoom)) + std::string(kMark);
}

void sync_folder(const std::filesystem::path& folder) {
  // An empty parent path means the current folder; failures to open or fsync are ignored.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// Reverses hidden_stem: ".notes.txt.tmp-0123456789abcdef" gives "notes.txt". If hidden_stem
// shortened a long name, the result is only that shortened prefix. Names without the dot, the
// mark, a 16-digit suffix that hex_lower_decode accepts, or a non-empty target give nullopt.
std::optional<std::string_view> temp_file_target(std::string_view name) {
  if (!name.starts_with('.') || name.size() < 1 + kMark.size() + kSuffixDigits) return std::nullopt;
  const std::string_view suffix = name.substr(name.size() - kSuffixDigits);
  const std::string_view rest = name.substr(1, name.size() - 1 - kSuffixDigits);
  if (!rest.ends_with(kMark) || !hex_lower_decode(suffix)) return std::nullopt;
  const std::string_view target = rest.substr(0, rest.size() - kMark.size());
  if (target.empty()) return std::nullopt;
  return target;
}

// Loops until every byte is written, because write may take only part of the buffer. EINTR is
// retried; any other error returns false with errno left set. An empty span returns true without
// calling write.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<TempFile, int> TempFile::create(const std::filesystem::path& folder,
                                              const std::function<std::string()>& draw_name, unsigned mode) {
  int err = EEXIST;
  // Only EEXIST (a name collision) or EINTR leads to another draw; any other error stops at once.
  // After 16 collisions the result is EEXIST.
  for (int draw = 0; draw < kNameDraws && (err == EEXIST || err == EINTR); ++draw) {
    std::filesystem::path path = folder / draw_name();
    const int fd = open_new(AT_FDCWD, path, mode);
    if (fd >= 0) return TempFile(fd, std::move(path));
    err = errno;
  }
  return std::unexpected(err);
}

std::expected<TempFile, int> TempFile::create_named(const std::filesystem::path& folder, const std::string& name,
                                                    unsigned mode) {
  std::filesystem::path path = folder / name;
  ::unlink(path.c_str());
  const int fd = open_new(AT_FDCWD, path, mode);
  if (fd < 0) return std::unexpected(errno);
  return TempFile(fd, std::move(path));
}

std::expected<TempFile, int> TempFile::create_beside(const std::filesystem::path& target, unsigned mode) {
  const std::string stem = hidden_stem(target.filename().string());
  return create(
      target.parent_path(), [&stem] { return stem + hex_lower(random_array<kSuffixDigits / 2>()); }, mode);
}

std::expected<TempFile, int> TempFile::create_beside_in(const OpenFolder& folder, std::string_view target_name,
                                                        unsigned mode) {
  const std::string stem = hidden_stem(target_name);
  int err = EEXIST;
  for (int draw = 0; draw < kNameDraws && (err == EEXIST || err == EINTR); ++draw) {
    std::filesystem::path name = stem + hex_lower(random_array<kSuffixDigits / 2>());
    const int fd = open_new(folder.fd(), name, mode);
    // The name stays relative and folder.fd() is borrowed, so unlink and rename resolve against
    // that same folder even if its path changes.
    if (fd >= 0) return TempFile(fd, std::move(name), folder.fd());
    err = errno;
  }
  return std::unexpected(err);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      folder_fd_(std::exchange(other.folder_fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The current file is closed and unlinked before the other's is taken, so it is not left
    // behind.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    folder_fd_ = std::exchange(other.folder_fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

// Cleared fields make a second call do nothing, which keeps the destructor after move or rename
// from touching anything.
void TempFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlinkat(base(), path_.c_str(), 0);
  path_.clear();
}

int TempFile::base() const noexcept { return folder_fd_ >= 0 ? folder_fd_ : AT_FDCWD; }

int TempFile::rename_to(const std::filesystem::path& target) const noexcept {
  // With a folder descriptor, the target is resolved relative to that folder, not the working
  // directory.
  if (folder_fd_ < 0) return ::rename(path_.c_str(), target.c_str());
  return ::renameat(folder_fd_, path_.c_str(), folder_fd_, target.c_str());
}

// The folder's fsync makes the rename itself durable, not just the file content.
void TempFile::sync_target_folder(const std::filesystem::path& target) const {
  if (folder_fd_ >= 0)
    ::fsync(folder_fd_);
  else
    sync_folder(target.parent_path());
}

std::expected<void, int> TempFile::write(std::span<const std::uint8_t> bytes) {
  // After finish or a move, fd_ is -1, so further writes fail with EBADF.
  if (fd_ < 0) return std::unexpected(EBADF);
  if (!write_all(fd_, bytes)) return std::unexpected(errno);
  return {};
}

std::expected<void, int> TempFile::finish() {
  // Calling finish twice is harmless: the second call sees fd_ = -1 and succeeds.
  if (fd_ < 0) return {};
  // On disk before any rename, so a crash never leaves a torn file under the target's name.
  const bool synced = ::fsync(fd_) == 0;
  // errno is saved before close, which may overwrite it.
  const int sync_err = errno;
  const int rc = ::close(std::exchange(fd_, -1));
  if (!synced) return std::unexpected(sync_err);
  // A close interrupted by a signal is counted as success.
  if (rc != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::expected<void, int> TempFile::rename_over(const std::filesystem::path& target) {
  if (path_.empty()) return std::unexpected(ENOENT);
  auto finished = finish();
  // The rename is attempted only if fsync and close succeeded.
  if (finished && rename_to(target) != 0) finished = std::unexpected(errno);
  if (!finished) {
    // On any failure the temporary is unlinked and the target is left as it was.
    discard();
    return finished;
  }
  // The path now names the target, so clearing it stops the destructor from deleting it.
  path_.clear();
  sync_target_folder(target);
  return {};
}

std::expected<void, int> TempFile::move_over(const std::filesystem::path& target) {
  if (path_.empty()) return std::unexpected(ENOENT);
  std::expected<void, int> moved;
  // Without an fsync the content may not reach the disk before the rename does.
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) moved = std::unexpected(errno);
  if (moved && rename_to(target) != 0) moved = std::unexpected(errno);
  if (!moved) {
    discard();
    return moved;
  }
  path_.clear();
  return {};
}

}  // namespace velnari_commun
