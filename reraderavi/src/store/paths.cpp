/*
 * Resolves on-disk locations for configuration and per-server data and wraps small filesystem
 * helpers. It also turns error codes into text.
 */
#include "reraderavi/store/paths.hpp"

#include "reraderavi_protocole/wire/ids.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace reraderavi {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so config_dir falls back to HOME instead of building a
  // relative path.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = env_value("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg) / "velnari-reraderavi";
  if (auto home = env_value("HOME")) return std::filesystem::path(*home) / ".config" / "velnari-reraderavi";
  return std::nullopt;
}

bool is_valid_server_id(std::string_view server_id) {
  return reraderavi_protocole::wire::id_from_uuid_text(server_id).has_value();
}

std::optional<std::filesystem::path> server_dir(const std::filesystem::path& data_folder, std::string_view server_id) {
  // Only ids that id_from_uuid_text accepts become a path component under the servers folder.
  if (!is_valid_server_id(server_id)) return std::nullopt;
  return data_folder / kServersFolder / server_id;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  return {};
}

std::string system_error_text(const std::error_code& error) {
  // For OS and generic errors the C library's strerror text is used; other categories use their
  // own message().
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return std::strerror(error.value());
  return error.message();
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  // Any stat failure gives false, not only a missing file. Because stat follows links, a link
  // whose target is gone also gives false.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace reraderavi
