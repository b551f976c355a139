#include "reraderavi/store/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace reraderavi {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = env_value("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg) / "velnari-reraderavi";
  if (auto home = env_value("HOME")) return std::filesystem::path(*home) / ".config" / "velnari-reraderavi";
  return std::nullopt;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  return {};
}

std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return std::strerror(error.value());
  return error.message();
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace reraderavi
