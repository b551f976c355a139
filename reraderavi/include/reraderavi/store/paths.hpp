#pragma once

// Folders of the application: the configuration folder found from the
// environment, and the creation of store folders before a file is written.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace reraderavi {

// XDG_CONFIG_HOME/velnari-reraderavi, else HOME/.config/velnari-reraderavi; an
// empty variable counts as unset. Computed anew on every call; creates nothing.
std::optional<std::filesystem::path> config_dir();

// Creates the folder with all missing parents (mode 0777 before the umask); an
// existing folder is no error. The error is the system's text.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// The system's text of an error code.
std::string system_error_text(const std::error_code& error);

// True when the file system reports metadata for the path (a symbolic link is
// followed); any failure counts as absent.
bool path_exists(const std::filesystem::path& path);

}  // namespace reraderavi
