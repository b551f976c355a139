#pragma once

// What the export actions share: the write of an exported document over
// whatever the user chose to replace.

#include "reraderavi/session/app_state.hpp"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace reraderavi::app {

// Documents meant to be handed on keep the user's ordinary permissions; a
// secret stays the user's own.
inline constexpr unsigned kSharedDocumentMode = 0666;
inline constexpr unsigned kPrivateDocumentMode = 0600;

inline const QString kExportCancelled = QStringLiteral("Export annulé.");

// Replaces `path`, which a save dialog gave, in one step with `bytes`, unless
// the application was locked since the person asked for the export (the
// dialog may stay open across "Verrouiller"): then nothing is written and the
// export counts as cancelled. On failure the status text
// "écriture impossible : " and the system's text.
std::optional<QString> write_exported_file(AppState& app, LockCount asked, const std::filesystem::path& path,
                                           std::span<const std::uint8_t> bytes, unsigned mode);

}  // namespace reraderavi::app
