#include "velnari_commun/atomic_file.hpp"

#include "velnari_commun/hex.hpp"
#include "velnari_commun/random.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velnari_commun {
namespace {

std::string system_text(int err) { return std::strerror(err); }

// A new hidden file beside `path`, created exclusively under a random name;
// -1 with errno set when none could be created.
int create_temp_beside(const std::filesystem::path& path, unsigned mode, std::filesystem::path& temp) {
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + hex_lower(random_array<8>()));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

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

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, unsigned mode,
                                                         std::optional<std::string> temp_name) {
  const std::filesystem::path folder = path.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  if (temp_name) {
    temp = folder / *temp_name;
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } else {
    fd = create_temp_beside(path, mode, temp);
  }
  if (fd < 0) return std::unexpected(system_text(errno));

  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(system_text(err));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(system_text(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(system_text(err));
  }
  sync_folder(folder);
  return {};
}

std::expected<std::string, ReadFileError> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFileError{system_text(errno), errno == ENOENT});
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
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

std::expected<StagedFile, std::string> StagedFile::stage(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes, unsigned mode) {
  std::filesystem::path temp;
  const int fd = create_temp_beside(path, mode, temp);
  if (fd < 0) return std::unexpected(system_text(errno));
  StagedFile staged(path, temp);
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_text(err));
  }
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() noexcept {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::expected<void, std::string> StagedFile::commit() {
  if (temp_.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    return std::unexpected(system_text(err));
  }
  temp_.clear();
  sync_folder(target_.parent_path());
  return {};
}

}  // namespace velnari_commun
