#include "reraderavi/store/leftovers.hpp"

#include "reraderavi/store/keys/app_lock.hpp"
#include "reraderavi/store/paths.hpp"
#include "velnari_commun/temp_file.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;

// The data folder is a few levels deep: servers/<id>/reraderavi/threads.
constexpr int kDepth = 5;

bool is_interrupted_temp(std::string_view name) {
  return name.starts_with(".velnari-aes-tmp-") || velnari_commun::temp_file_target(name).has_value();
}

void sweep(const fs::path& folder, int depth) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return;
    const auto& entry = *entries;
    std::error_code kind_error;
    if (entry.is_symlink(kind_error)) continue;
    if (entry.is_directory(kind_error)) {
      if (depth > 0) sweep(entry.path(), depth - 1);
      continue;
    }
    if (is_interrupted_temp(entry.path().filename().string())) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

}  // namespace

void remove_interrupted_writes(const fs::path& data_folder) {
  sweep(data_folder, kDepth);
  // Without a staged lock the change either never replaced the list or
  // finished: the old copy is never needed again.
  if (!path_exists(data_folder / kStagedAppLockName)) {
    std::error_code ignored;
    fs::remove(data_folder / kStagedOldServersName, ignored);
  }
}

}  // namespace reraderavi
