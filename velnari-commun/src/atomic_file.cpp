#include "velnari_commun/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnari_commun {
namespace {

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, unsigned mode,
                                                         std::optional<std::string> temp_name) {
  auto temp =
      temp_name ? TempFile::create_named(path.parent_path(), *temp_name, mode) : TempFile::create_beside(path, mode);
  if (!temp) return std::unexpected(system_text(temp.error()));
  auto done = temp->write(bytes);
  if (done) done = temp->rename_over(path);
  if (!done) return std::unexpected(system_text(done.error()));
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
  if (!temp_) return std::unexpected(system_text(ENOENT));
  auto renamed = temp_->rename_over(target_);
  temp_.reset();
  if (!renamed) return std::unexpected(system_text(renamed.error()));
  return {};
}

}  // namespace velnari_commun
