#pragma once

// The renames and flushes to disk a test program makes, in order. The program
// routes the C library's rename(), renameat() and fsync() here through its own
// definitions (see rename_then_log, renameat_then_log and fsync_then_log); they
// pass every call on.

#include <filesystem>
#include <string>
#include <vector>

namespace velnari_test_support {

struct DiskEvent {
  enum class Kind { Rename, Flush } kind;
  // Rename: the target as given (after its folder's path for renameat); Flush:
  // the flushed file or folder.
  std::filesystem::path path;
  bool operator==(const DiskEvent&) const = default;
};

// Records while it lives; one at a time.
class DiskEventLog {
 public:
  DiskEventLog();
  ~DiskEventLog();
  DiskEventLog(const DiskEventLog&) = delete;
  DiskEventLog& operator=(const DiskEventLog&) = delete;
  std::vector<DiskEvent> events() const;
};

int rename_then_log(const char* from, const char* to);
int renameat_then_log(int from_folder, const char* from, int to_folder, const char* to);
int fsync_then_log(int fd);

}  // namespace velnari_test_support
