/*
 * Keeps a data folder open in one process only, by holding an exclusive non-blocking flock on a
 * lock file inside it. DataFolderLock owns the file descriptor: moving it hands the descriptor
 * over, and destroying it closes the descriptor, which releases the lock.
 */
#include "reraderavi/store/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace reraderavi {

std::string format_data_folder_lock_error(const DataFolderLockError& error) {
  const std::string folder = "« " + error.folder.string() + " »";
  switch (error.kind) {
    case DataFolderLockError::Kind::AlreadyOpen:
      return "dossier de données déjà ouvert dans une autre fenêtre : " + folder;
    case DataFolderLockError::Kind::Unavailable:
      return "dossier de données inutilisable : " + folder + " (verrou impossible : " + error.system_text + ")";
  }
  return {};
}

std::expected<DataFolderLock, DataFolderLockError> DataFolderLock::take(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = data_folder / kDataFolderLockFileName;
  // O_NOFOLLOW makes the open fail if the lock file is a symbolic link. A new lock file is created
  // with mode 0600.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(
        DataFolderLockError{DataFolderLockError::Kind::Unavailable, data_folder, std::strerror(errno)});
  int locked;
  // The call is retried when a signal interrupts it, so EINTR is never reported as a failure.
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // errno is saved before close, which may overwrite it.
    const int lock_errno = errno;
    ::close(fd);
    // EWOULDBLOCK means another descriptor already holds the lock, which is reported as
    // AlreadyOpen. Any other errno is reported as Unavailable with its system text.
    if (lock_errno == EWOULDBLOCK)
      return std::unexpected(DataFolderLockError{DataFolderLockError::Kind::AlreadyOpen, data_folder, {}});
    return std::unexpected(
        DataFolderLockError{DataFolderLockError::Kind::Unavailable, data_folder, std::strerror(lock_errno)});
  }
  return DataFolderLock(fd);
}

// The moved-from object is left at -1, so its destructor closes nothing.
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    // Closing the current descriptor first releases any lock this object held before it takes over
    // the other one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the only descriptor of the open file description releases the lock.
DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace reraderavi
