/*
 * Reads and writes the user preferences JSON in the config folder. Each read path falls back to
 * defaults instead of failing: a missing file, bad JSON or a wrongly typed key all give default
 * Preferences. Saving creates the folder and replaces the file through a temporary file.
 */
#include "reraderavi/store/preferences.hpp"

#include "reraderavi/store/paths.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/json.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <unistd.h>

namespace reraderavi {

namespace json = velnari_commun::json;

std::string format_preferences_error(const PreferencesError& error) { return error.message; }

// Missing keys keep Preferences' defaults, but a present key of the wrong type rejects the whole
// text.
std::optional<Preferences> parse_preferences(std::string_view text) {
  auto root = json::Object::parse(text);
  if (!root) return std::nullopt;
  Preferences out;
  if (root->contains("theme")) {
    auto theme = root->integer<std::uint32_t>("theme");
    if (!theme) return std::nullopt;
    out.theme = *theme;
  }
  if (root->contains("permanent_connection")) {
    auto on = root->boolean("permanent_connection");
    if (!on) return std::nullopt;
    out.permanent_connection = *on;
  }
  return out;
}

// Writes both keys every time, in the layout parse_preferences reads back.
std::string serialize_preferences(const Preferences& preferences) {
  std::string out;
  out.reserve(128);
  out += "{\n  \"theme\": ";
  out += std::to_string(preferences.theme);
  out += ",\n  \"permanent_connection\": ";
  out += preferences.permanent_connection ? "true" : "false";
  out += "\n}";
  return out;
}

Preferences preferences_from_text(std::string_view text) {
  auto parsed = parse_preferences(text);
  if (!parsed) return {};
  // Theme values 4 and up are reset to 0, so a stored theme of 7 loads as 0 while the other fields
  // are kept.
  if (parsed->theme >= 4) parsed->theme = 0;
  return *parsed;
}

Preferences load_preferences(const std::filesystem::path& folder) {
  auto text = velnari_commun::read_whole_file(folder / kPreferencesFileName);
  if (!text) return {};
  return preferences_from_text(*text);
}

std::expected<void, PreferencesError> save_preferences(const Preferences& preferences) {
  auto folder = config_dir();
  if (!folder) return std::unexpected(PreferencesError{"dossier de configuration introuvable"});
  return write_preferences_file(*folder, preferences);
}

std::expected<void, PreferencesError> write_preferences_file(const std::filesystem::path& folder,
                                                             const Preferences& preferences) {
  if (auto made = create_folders(folder); !made) return std::unexpected(PreferencesError{made.error()});
  // The process id in the temporary name keeps two running instances from writing the same
  // temporary file.
  const std::string temp_name = "preferences.json." + std::to_string(::getpid()) + ".tmp";
  const std::string text = serialize_preferences(preferences);
  auto written = velnari_commun::replace_file_atomically(folder / kPreferencesFileName, velnari_commun::as_bytes(text),
                                                         0666, temp_name);
  if (!written) return std::unexpected(PreferencesError{written.error()});
  return {};
}

}  // namespace reraderavi
