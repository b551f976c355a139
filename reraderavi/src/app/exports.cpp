#include "app/exports.hpp"

#include "app/rows.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/unicode.hpp"

namespace reraderavi::app {

QString display_path(const std::filesystem::path& path) {
  return to_qstring(velnari_commun::utf8_lossy(path.native()));
}

std::optional<std::string> write_exported_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                               unsigned mode) {
  auto written = velnari_commun::replace_file_atomically(path, bytes, mode);
  if (!written) return "écriture impossible : " + written.error();
  return std::nullopt;
}

}  // namespace reraderavi::app
