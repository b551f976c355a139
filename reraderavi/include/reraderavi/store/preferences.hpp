#pragma once

// The user's two preferences in preferences.json of the configuration folder.
// Reading never fails (anything wrong gives the defaults); writing replaces the
// file in one step through a temporary file named after the process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reraderavi {

struct Preferences {
  std::uint32_t theme = 0;  // 0 "Clair", 1 "Sombre", 2 "Bleu", 3 "Vert"
  bool permanent_connection = false;
  bool operator==(const Preferences&) const = default;
};

// An I/O failure of a preferences write: the system's text, or the catch-all
// "dossier de configuration introuvable".
struct PreferencesError {
  std::string message;
  bool operator==(const PreferencesError&) const = default;
};

std::string format_preferences_error(const PreferencesError& error);

inline constexpr std::string_view kPreferencesFileName = "preferences.json";

// Strict reading of the file's text; no value when it is unreadable. The theme
// is returned as stored (see load_preferences for the range rule).
std::optional<Preferences> parse_preferences(std::string_view text);

// The exact four-line text of the file.
std::string serialize_preferences(const Preferences& preferences);

// The preferences a file's text gives: the defaults when it does not parse, a
// theme of 4 or more read as 0.
Preferences preferences_from_text(std::string_view text);

// preferences.json of the folder, by preferences_from_text; defaults when it
// cannot be read.
Preferences load_preferences(const std::filesystem::path& folder);

// Writes into config_dir(); fails with "dossier de configuration introuvable"
// when there is none.
std::expected<void, PreferencesError> save_preferences(const Preferences& preferences);

// Creates the folder, then replaces preferences.json in one step through
// "preferences.json.<pid>.tmp".
std::expected<void, PreferencesError> write_preferences_file(const std::filesystem::path& folder,
                                                             const Preferences& preferences);

}  // namespace reraderavi
