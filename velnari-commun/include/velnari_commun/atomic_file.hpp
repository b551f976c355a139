#pragma once

#include "velnari_commun/open_folder.hpp"
#include "velnari_commun/temp_file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velnari_commun {

// Replaces `path` in one step: the bytes go to a new temporary file in the same
// folder, which is flushed to disk and renamed over the target, then the folder
// itself is flushed. A crash or a full disk leaves the old file or the new one,
// never a torn one. The error is the system's text. `temp_name` fixes the
// temporary file's name (it is removed first if present); by default a random
// hidden name is drawn. The folder must exist.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, unsigned mode = 0600,
                                                         std::optional<std::string> temp_name = std::nullopt);
// The same for the file named `name` in an open folder, the temporary file
// made and renamed there too.
std::expected<void, std::string> replace_file_in(const OpenFolder& folder, std::string_view name,
                                                 std::span<const std::uint8_t> bytes, unsigned mode = 0600);

// Reads a whole file; the error is the system's text, with `not_found` set when
// the file does not exist.
struct ReadFileError {
  std::string message;
  bool not_found = false;
};
std::expected<std::string, ReadFileError> read_whole_file(const std::filesystem::path& path);

// Reads a file that someone else put there, without trusting it: only a
// regular file, never through a link in its last component, never waiting on
// a pipe, a device or another program's lease on the file (Io at once), and
// never more than max_bytes + 1 bytes, so a file larger than max_bytes, or one
// growing past it while it is read, is TooLarge.
struct ReadRegularFileError {
  enum class Kind : std::uint8_t {
    NotRegular,  // a link, a pipe, a device, a socket or a folder
    TooLarge,    // beyond max_bytes
    Denied,      // the system does not let this program open it
    Io,          // any other failure; `message` is the system's text
  };
  Kind kind = Kind::Io;
  std::string message;
  bool not_found = false;  // Io: the file does not exist
};
std::expected<std::string, ReadRegularFileError> read_regular_file(const std::filesystem::path& path,
                                                                   std::uint64_t max_bytes);
// The same for the entry named `name` of an open folder.
std::expected<std::string, ReadRegularFileError> read_regular_file_in(const OpenFolder& folder, std::string_view name,
                                                                      std::uint64_t max_bytes);

// The two halves of replace_file_atomically, for writes that span several
// files: stage() writes and flushes the new bytes to a temporary file beside
// the target; commit() renames it over the target and flushes the folder. A
// staged file dropped without commit removes its temporary file. Staging every
// file first leaves only renames, which need no space, for the last step.
class StagedFile {
 public:
  static std::expected<StagedFile, std::string> stage(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes, unsigned mode = 0600);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Once only; after a failure the temporary file is gone.
  std::expected<void, std::string> commit();

 private:
  StagedFile(std::filesystem::path target, TempFile temp) : target_(std::move(target)), temp_(std::move(temp)) {}

  std::filesystem::path target_;
  std::optional<TempFile> temp_;  // empty once committed
};

}  // namespace velnari_commun
