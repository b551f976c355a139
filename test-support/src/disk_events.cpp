/*
 * Keeps a process-wide list of successful renames and fsyncs, with the path each one touched, for
 * as long as a DiskEventLog object lives. The *_then_log wrappers make the system call directly
 * through syscall() and, on success, append an event under g_mutex; with no log alive, events are
 * dropped. Paths of descriptors come from /proc/self/fd.
 */
#include "velnari_test_support/disk_events.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace velnari_test_support {
namespace {

std::mutex g_mutex;
std::vector<DiskEvent>* g_events = nullptr;

// Called only after a successful call; it does nothing when no DiskEventLog exists.
void note(DiskEvent event) {
  std::lock_guard lock(g_mutex);
  if (g_events) g_events->push_back(std::move(event));
}

// The system call itself: the program may route renameat() here as well as rename().
int rename_call(int from_folder, const char* from, int to_folder, const char* to) {
  return static_cast<int>(::syscall(SYS_renameat2, from_folder, from, to_folder, to, 0));
}

// Resolves the descriptor through its /proc link; failure is reported in ec and the event is then
// skipped.
std::filesystem::path path_of_descriptor(int fd, std::error_code& ec) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
}

}  // namespace

DiskEventLog::DiskEventLog() {
  std::lock_guard lock(g_mutex);
  g_events = new std::vector<DiskEvent>();
}

DiskEventLog::~DiskEventLog() {
  std::lock_guard lock(g_mutex);
  delete g_events;
  g_events = nullptr;
}

std::vector<DiskEvent> DiskEventLog::events() const {
  std::lock_guard lock(g_mutex);
  return g_events ? *g_events : std::vector<DiskEvent>{};
}

int rename_then_log(const char* from, const char* to) {
  const int rc = rename_call(AT_FDCWD, from, AT_FDCWD, to);
  if (rc == 0) note({DiskEvent::Kind::Rename, to});
  return rc;
}

int renameat_then_log(int from_folder, const char* from, int to_folder, const char* to) {
  const int rc = rename_call(from_folder, from, to_folder, to);
  std::error_code ec;
  // With AT_FDCWD the folder is empty, so the logged path is `to` exactly as given, relative or
  // not.
  const std::filesystem::path folder =
      to_folder == AT_FDCWD ? std::filesystem::path() : path_of_descriptor(to_folder, ec);
  if (rc == 0 && !ec) note({DiskEvent::Kind::Rename, folder / to});
  return rc;
}

int fsync_then_log(int fd) {
  std::error_code ec;
  // The path is read before the flush; if it cannot be resolved, the fsync still runs and its
  // result is returned, but nothing is logged.
  auto path = path_of_descriptor(fd, ec);
  const int rc = static_cast<int>(::syscall(SYS_fsync, fd));
  if (rc == 0 && !ec) note({DiskEvent::Kind::Flush, path});
  return rc;
}

}  // namespace velnari_test_support
