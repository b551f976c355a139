/*
 * Writes an exported document for the export actions, turning a lock since the request or a failed
 * atomic replace into status text.
 */
#include "app/exports.hpp"

#include "app/presentation.hpp"
#include "velnari_commun/atomic_file.hpp"

namespace reraderavi::app {

std::optional<QString> write_exported_file(AppState& app, LockCount asked, const std::filesystem::path& path,
                                           std::span<const std::uint8_t> bytes, unsigned mode) {
  // A lock since the request writes nothing and cancels the export.
  if (locked_since(app, asked)) return kExportCancelled;
  auto written = velnari_commun::replace_file_atomically(path, bytes, mode);
  if (!written) return to_qstring("écriture impossible : " + written.error());
  return std::nullopt;
}

}  // namespace reraderavi::app
