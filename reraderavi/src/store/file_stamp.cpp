/*
 * Takes stat-based stamps of files and of whole folders so that a copy kept in memory can be
 * checked against the disk. A folder stamp holds the folder's own stat and one stat per entry,
 * sorted by name. Comparing two stamps with == then shows whether anything was added, removed or
 * rewritten.
 */
#include "store/file_stamp.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace reraderavi::detail {
namespace {

// Times are turned into nanoseconds as seconds × 1000000000 + nanoseconds. For example, 5 s and 20
// ns give 5000000020.
FileStamp from_stat(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return from_stat(st);
}

std::optional<FolderStamp> folder_stamp_of(const std::filesystem::path& folder) {
  FolderStamp out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // A missing folder gives an empty stamp with no folder entry. This differs from an existing
    // empty folder, which has one. Any other failure to open gives none.
    if (errno == ENOENT) return out;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(::dirfd(dir), &st) != 0) {
    ::closedir(dir);
    return std::nullopt;
  }
  out.folder = from_stat(st);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Flag 0 follows symbolic links. If any entry cannot be stat'ed, for example because it was
    // removed after readdir listed it, the whole stamp is none.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
      ::closedir(dir);
      return std::nullopt;
    }
    out.entries.emplace_back(std::move(name), from_stat(st));
  }
  ::closedir(dir);
  // Sorting makes equality independent of the order in which readdir returns entries.
  std::sort(out.entries.begin(), out.entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace reraderavi::detail
