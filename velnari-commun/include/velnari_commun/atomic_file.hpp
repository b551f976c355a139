#pragma once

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
                                                         std::span<const std::uint8_t> bytes,
                                                         unsigned mode = 0600,
                                                         std::optional<std::string> temp_name = std::nullopt);

// Reads a whole file; the error is the system's text, with `not_found` set when
// the file does not exist.
struct ReadFileError {
  std::string message;
  bool not_found = false;
};
std::expected<std::string, ReadFileError> read_whole_file(const std::filesystem::path& path);

}  // namespace velnari_commun
