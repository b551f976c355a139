#include "velnari_test_support/disk_events.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace velnari_test_support {
namespace {

std::mutex g_mutex;
std::vector<DiskEvent>* g_events = nullptr;

void note(DiskEvent event) {
  std::lock_guard lock(g_mutex);
  if (g_events) g_events->push_back(std::move(event));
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
  const int rc = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (rc == 0) note({DiskEvent::Kind::Rename, to});
  return rc;
}

int fsync_then_log(int fd) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  const int rc = static_cast<int>(::syscall(SYS_fsync, fd));
  if (rc == 0 && !ec) note({DiskEvent::Kind::Flush, path});
  return rc;
}

}  // namespace velnari_test_support
