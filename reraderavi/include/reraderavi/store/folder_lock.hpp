#pragma once

// The data folder's exclusive lock: one program, and one window, per data
// folder. Two of them on one folder would delete each other's staging and
// incoming files at start-up and overwrite each other's server list, outbox
// and threads.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace reraderavi {

// Lives in the data folder and holds nothing; it stays when the lock goes (a
// lock file removed on release could be locked twice at once).
inline constexpr std::string_view kDataFolderLockFileName = "verrou_dossier.lock";

struct DataFolderLockError {
  enum class Kind { AlreadyOpen, Unavailable };
  Kind kind;
  std::filesystem::path folder;
  // Unavailable: the system's text.
  std::string system_text;
};

// The one line that start-up prints before it ends.
std::string format_data_folder_lock_error(const DataFolderLockError& error);

// An exclusive flock on the lock file, held until the object goes. The lock
// belongs to one open file description, so a second take fails even in the
// same process; the descriptor is closed on exec, so no child keeps it.
class DataFolderLock {
 public:
  // Creates the lock file (0600) in an existing folder and locks it without
  // waiting.
  static std::expected<DataFolderLock, DataFolderLockError> take(const std::filesystem::path& data_folder);

  // Leaves the lock to the end of the process, which releases it: for a
  // program whose detached workers may still write into the folder.
  void hold_until_exit() { fd_ = -1; }

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

 private:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace reraderavi
