#pragma once

// What the file system says of a file or a folder's entries, to tell whether a
// copy kept in memory still matches what lies on disk. Every sealed write
// replaces its file by a rename, so a rewritten file always changes its stamp.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace reraderavi::detail {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// stat(), following symbolic links; none when it fails.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The folder itself and every entry in it, sorted by name; none when the folder
// cannot be read (a missing folder gives an empty list with no folder stamp).
struct FolderStamp {
  std::optional<FileStamp> folder;
  std::vector<std::pair<std::string, FileStamp>> entries;
  bool operator==(const FolderStamp&) const = default;
};
std::optional<FolderStamp> folder_stamp_of(const std::filesystem::path& folder);

}  // namespace reraderavi::detail
