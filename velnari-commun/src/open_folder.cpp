/*
 * Opens folders as descriptors that refuse a symlink in the last path component, and lists their
 * entries. OpenFolder owns one descriptor: moving it leaves -1 in the source, and only a
 * non-negative descriptor is closed. for_each_entry lists through a duplicate of that descriptor,
 * so the OpenFolder stays usable afterwards. Each entry's type comes from the listing when the
 * listing reports one. Otherwise it comes from fstatat relative to the folder's descriptor,
 * without following links.
 */
#include "velnari_commun/open_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace velnari_commun {
namespace {

namespace fs = std::filesystem;

// O_DIRECTORY fails on anything that is not a folder, O_NOFOLLOW refuses a link as the final
// component, and O_CLOEXEC keeps the descriptor out of programs started by exec.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

fs::file_type type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISCHR(mode)) return fs::file_type::character;
  return fs::file_type::unknown;
}

// Returns nullopt for DT_UNKNOWN or any other value, which sends FolderEntry::type to fstatat
// instead.
std::optional<fs::file_type> type_of_listed(unsigned char listed) {
  switch (listed) {
    case DT_REG: return fs::file_type::regular;
    case DT_DIR: return fs::file_type::directory;
    case DT_LNK: return fs::file_type::symlink;
    case DT_FIFO: return fs::file_type::fifo;
    case DT_SOCK: return fs::file_type::socket;
    case DT_BLK: return fs::file_type::block;
    case DT_CHR: return fs::file_type::character;
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<OpenFolder, int> OpenFolder::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd >= 0) return OpenFolder(fd);
  const int err = errno;
  // With O_DIRECTORY a link is refused as no folder: told apart, for the caller's text.
  struct stat st {};
  // lstat is used only to relabel the error as ELOOP; if lstat fails or the path is not a link,
  // the original ENOTDIR is returned.
  if (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
  return std::unexpected(err);
}

std::expected<OpenFolder, int> OpenFolder::open_or_create(const fs::path& path) {
  // mkdir's 0777 is reduced by the umask. EEXIST is accepted for an entry of any kind, and open
  // then decides: a plain file there gives ENOTDIR, a link gives ELOOP.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
  return open(path);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The self-assignment guard keeps a descriptor from being closed and then kept.
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<fs::file_type> FolderEntry::type() const {
  if (auto listed = type_of_listed(listed_type_)) return listed;
  struct stat st {};
  const std::string name(name_);
  // The name is copied into a std::string to get a NUL-terminated c_str. AT_SYMLINK_NOFOLLOW
  // reports a link as a symlink rather than as its target's type. A failed fstatat yields nullopt.
  if (::fstatat(folder_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return type_of_mode(st.st_mode);
}

// A visit that returns false stops the listing, and the call still reports success. Only a
// duplication, fdopendir or readdir failure returns an errno.
std::expected<void, int> for_each_entry(const OpenFolder& folder,
                                        const std::function<bool(const FolderEntry&)>& visit) {
  // The listing owns the descriptor it is given: a copy, so the folder stays open.
  const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  DIR* listing = ::fdopendir(copy);
  // fdopendir did not take the copy, so it is closed here; after success the Closer's closedir
  // closes it on every return path.
  if (!listing) {
    const int err = errno;
    ::close(copy);
    return std::unexpected(err);
  }
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  // The copy shares its position with the folder's descriptor: from the start.
  ::rewinddir(listing);
  for (;;) {
    // readdir returns null both at the end and on error; errno is cleared first so a null with
    // errno still 0 means the end.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return std::unexpected(errno);
      return {};
    }
    const std::string_view name(entry->d_name);
    // The self and parent entries are skipped, so visit sees only real children.
    if (name == "." || name == "..") continue;
    if (!visit(FolderEntry(folder, name, entry->d_type))) return {};
  }
}

}  // namespace velnari_commun
