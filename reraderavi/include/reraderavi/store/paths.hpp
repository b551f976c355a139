#pragma once

// Folders of the application: the configuration folder found from the
// environment, the one check that turns a server identifier into a folder,
// and the creation of store folders before a file is written. The documents
// and every store build on it; it builds on nothing of theirs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace reraderavi {

inline constexpr std::string_view kServersFolder = "servers";

// True for a lowercase UUID text, the only form a server_id is made in.
bool is_valid_server_id(std::string_view server_id);

// servers/<server_id>; none for a malformed identifier. Creates nothing. Every
// path under a server's folder is built from it, so that a damaged list or a
// caller's text ("..", "a/b", "") never names a folder outside servers/.
std::optional<std::filesystem::path> server_dir(const std::filesystem::path& data_folder, std::string_view server_id);

// What the stores say of an identifier that server_dir refuses.
inline constexpr std::string_view kInvalidServerIdText = "identifiant de serveur invalide";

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
