#pragma once

// Files that hold plaintext for a moment: created only if absent and private to
// the user, and read back into memory that wipes itself.

#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace velnari_commun {

// Creates `path` (it must not exist yet) with mode 0600 and writes `bytes`. A
// failed write removes the file again. The error is the system's text.
std::expected<void, std::string> write_new_private_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes);

// Reads a whole file into a buffer that wipes itself; the error is the
// system's text, with `not_found` set when the file does not exist.
std::expected<SecureBytes, ReadFileError> read_whole_file_secure(const std::filesystem::path& path);

}  // namespace velnari_commun
