#pragma once

// A folder named once and then reached through its descriptor: whatever takes
// its path afterwards (another folder, a link elsewhere) changes nothing for
// the files listed, read, written or deleted through it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velnari_commun {

class OpenFolder {
 public:
  // `path` itself, never through a link in its last component: ELOOP when it
  // is a link, ENOTDIR when it is no folder. Errors are errno values.
  static std::expected<OpenFolder, int> open(const std::filesystem::path& path);
  // As open(), creating the folder first when it is missing (mode 0777 before
  // the umask); its parent must exist.
  static std::expected<OpenFolder, int> open_or_create(const std::filesystem::path& path);

  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  int fd() const noexcept { return fd_; }

 private:
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// One entry of an open folder, as the listing gives it.
class FolderEntry {
 public:
  FolderEntry(const OpenFolder& folder, std::string_view name, unsigned char listed_type)
      : folder_(folder), name_(name), listed_type_(listed_type) {}
  std::string_view name() const { return name_; }
  // The entry itself, never what a link names: from the listing, or asked of
  // the system when the listing does not say. None when it is gone meanwhile.
  std::optional<std::filesystem::file_type> type() const;

 private:
  const OpenFolder& folder_;
  std::string_view name_;
  unsigned char listed_type_;
};

// Every entry but "." and "..", in the folder's own order, until `visit`
// answers false. The error is the errno of a failed read of the folder.
std::expected<void, int> for_each_entry(const OpenFolder& folder, const std::function<bool(const FolderEntry&)>& visit);

}  // namespace velnari_commun
