#pragma once

// The one way a file is replaced in this system: a new file is created beside
// the target, written, flushed to disk and renamed over the target, and then
// the folder is flushed so that the rename itself survives a power cut.

#include "velnari_commun/open_folder.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velnari_commun {

// Writes every byte to `fd`, going on after short writes and interrupted calls.
// On false, errno holds the system error.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// The longest file name, in bytes, that the usual file systems take; the
// names this system makes stay within it.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The name of the target a create_beside temporary stands for, when `name` is
// one ("." + target + ".tmp-" + 16 lowercase hexadecimal digits, the target's
// name cut by utf8_prefix so that the whole stays within kMaxFileNameBytes);
// none otherwise. Lets a clean-up tell what an interrupted replacement left.
std::optional<std::string_view> temp_file_target(std::string_view name);

// A file created exclusively (never over an existing one) that is removed when
// dropped, unless it was renamed over its target. Errors are errno values.
class TempFile {
 public:
  // In `folder`, under the first name from `draw_name` that is free (16 draws at most).
  static std::expected<TempFile, int> create(const std::filesystem::path& folder,
                                             const std::function<std::string()>& draw_name, unsigned mode = 0600);
  // In `folder` under exactly `name`; a file left under that name is removed first.
  static std::expected<TempFile, int> create_named(const std::filesystem::path& folder, const std::string& name,
                                                   unsigned mode = 0600);
  // Beside `target`, hidden: "." + its name (its start, for a long one) +
  // ".tmp-" + 16 random hexadecimal digits.
  static std::expected<TempFile, int> create_beside(const std::filesystem::path& target, unsigned mode = 0600);
  // As create_beside, for the target named `target_name` in `folder`, which
  // must stay open while this file lives; rename_over and move_over then take
  // a name in that folder.
  static std::expected<TempFile, int> create_beside_in(const OpenFolder& folder, std::string_view target_name,
                                                       unsigned mode = 0600);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // -1 once finished.
  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Through write_all.
  std::expected<void, int> write(std::span<const std::uint8_t> bytes);
  // Flushes the content to disk and closes the file; later calls do nothing.
  std::expected<void, int> finish();
  // finish(), then one rename() over `target` and a flush of the target's
  // folder. Once only: afterwards, or after a failure, the file is no longer
  // this object's (a failed one is removed at once).
  std::expected<void, int> rename_over(const std::filesystem::path& target);
  // Closes the file and renames it over `target` with no flush to disk, of the
  // file or of the folder: for an output that is read and removed at once, in a
  // folder cleared at start-up, which nothing needs after a power cut. Once
  // only, like rename_over.
  std::expected<void, int> move_over(const std::filesystem::path& target);

 private:
  TempFile(int fd, std::filesystem::path path, int folder_fd = -1)
      : fd_(fd), path_(std::move(path)), folder_fd_(folder_fd) {}
  void discard() noexcept;
  // What path_ and the targets are relative to.
  int base() const noexcept;
  int rename_to(const std::filesystem::path& target) const noexcept;
  void sync_target_folder(const std::filesystem::path& target) const;

  int fd_ = -1;
  std::filesystem::path path_;  // empty once renamed or discarded
  int folder_fd_ = -1;          // borrowed; -1 when path_ is a path of its own
};

}  // namespace velnari_commun
