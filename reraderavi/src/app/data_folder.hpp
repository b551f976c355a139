#pragma once

// The data folder chosen from the environment at start-up, its creation, and
// the window title that names it.

#include <QString>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace reraderavi::app {

// The raw value of an environment variable (any bytes), none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
EnvironmentLookup process_environment();

struct DataFolderChoice {
  std::filesystem::path path;
  // The last resort under the temporary folder, which other local users share.
  bool in_shared_temporary_folder = false;
  bool operator==(const DataFolderChoice&) const = default;
};

// VELNARI_RERADERAVI_DATA_DIR unchanged; else XDG_DATA_HOME/velnari-reraderavi/donnees;
// else HOME/.local/share/velnari-reraderavi/donnees (an empty value counts as
// unset for these three); else velnari-messagerie-donnees in TMPDIR when it is
// set, even empty (then relative to the current folder), else in /tmp.
DataFolderChoice choose_data_folder(const EnvironmentLookup& environment);

// "velnari-messagerie — " and the value of VELNARI_RERADERAVI_DATA_DIR when it
// is set and valid UTF-8, also when empty; none otherwise (the title keeps
// its initial text).
std::optional<QString> window_title_for(const EnvironmentLookup& environment);

// Creates the folder with mode 0700 and its missing parents with 0777 (both
// before the umask). The folder must be the user's: one of another user is
// refused, and one open to the group or the others is closed to them. The
// folder in the shared temporary folder is used only when it ends up a real
// folder (not a link) of the user, closed to the group and the others. A
// refusal is the one French line that says why; a folder that cannot be made
// is left to the file operations that follow.
std::expected<void, std::string> prepare_data_folder(const DataFolderChoice& choice);

}  // namespace reraderavi::app
