#include "reraderavi/store/keys/app_lock.hpp"

#include "aes_core/crypto.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <vector>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using aes_core::FormatError;

// Only fills the container; unlocking never compares it.
constexpr std::string_view kMarker = "velnari-reraderavi-verrou-1";
static_assert(kMarker.size() == 27);

std::string inner_text(const AppLockError& error) {
  if (auto* policy = std::get_if<aes_core::PasswordPolicyError>(&error.inner))
    return aes_core::format_password_policy_error(*policy);
  if (auto* format = std::get_if<FormatError>(&error.inner)) return aes_core::format_format_error(*format);
  if (auto* text = std::get_if<std::string>(&error.inner)) return *text;
  return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> seal_under(std::span<const std::uint8_t> plaintext,
                                                                std::string_view password) {
  return aes_core::encrypt_with_password(plaintext, password, aes_core::kStoreMemoryCost, aes_core::kStoreTimeCost,
                                         aes_core::kStoreParallelism);
}

// The list's container sealed again under the new password.
std::expected<std::vector<std::uint8_t>, AppLockError> reseal_server_list(std::span<const std::uint8_t> container,
                                                                         std::string_view current_password,
                                                                         std::string_view new_password) {
  auto plaintext = aes_core::decrypt_with_password(container, current_password);
  if (!plaintext) return std::unexpected(AppLockError::storage(plaintext.error()));
  auto sealed = seal_under(*plaintext, new_password);
  if (!sealed) return std::unexpected(AppLockError::storage(sealed.error()));
  return std::move(*sealed);
}

// Puts the new lock and the new list in place. Everything, the old list to
// restore included, is on disk before the first rename.
std::expected<void, AppLockError> replace_lock_and_list(const fs::path& data_folder,
                                                        std::span<const std::uint8_t> lock,
                                                        std::span<const std::uint8_t> list,
                                                        std::span<const std::uint8_t> old_list) {
  using velnari_commun::StagedFile;
  const fs::path list_path = data_folder / kServersFileName;
  auto new_list = StagedFile::stage(list_path, list);
  if (!new_list) return std::unexpected(AppLockError::io(new_list.error()));
  auto new_lock = StagedFile::stage(data_folder / kAppLockFileName, lock);
  if (!new_lock) return std::unexpected(AppLockError::io(new_lock.error()));
  auto restore = StagedFile::stage(list_path, old_list);
  if (!restore) return std::unexpected(AppLockError::io(restore.error()));
  if (auto done = new_list->commit(); !done) return std::unexpected(AppLockError::io(done.error()));
  if (auto done = new_lock->commit(); !done) {
    (void)restore->commit();
    return std::unexpected(AppLockError::io(done.error()));
  }
  return {};
}

}  // namespace

std::string format_app_lock_error(const AppLockError& error) {
  switch (error.kind) {
    case AppLockError::Kind::WrongPassword: return "mot de passe incorrect";
    case AppLockError::Kind::AlreadySet: return "mot de passe applicatif déjà défini";
    case AppLockError::Kind::NotSet: return "aucun mot de passe applicatif défini";
    case AppLockError::Kind::WeakPassword:
      return "mot de passe ne respectant pas la politique minimale : " + inner_text(error);
    case AppLockError::Kind::Storage: return "stockage : " + inner_text(error);
    case AppLockError::Kind::Io: return "erreur système : " + inner_text(error);
  }
  return {};
}

bool app_lock_exists(const fs::path& data_folder) { return path_exists(data_folder / kAppLockFileName); }

std::expected<void, AppLockError> set_app_password(const fs::path& data_folder, std::string_view password,
                                                   std::string_view confirmation) {
  if (app_lock_exists(data_folder)) return std::unexpected(AppLockError::already_set());
  auto policy = aes_core::check_password_policy(password, confirmation);
  if (!policy) return std::unexpected(AppLockError::weak_password(policy.error()));
  if (auto made = create_folders(data_folder); !made) return std::unexpected(AppLockError::io(made.error()));
  auto sealed = seal_under(velnari_commun::as_bytes(kMarker), password);
  if (!sealed) return std::unexpected(AppLockError::storage(sealed.error()));
  auto written = velnari_commun::replace_file_atomically(data_folder / kAppLockFileName, *sealed);
  if (!written) return std::unexpected(AppLockError::io(written.error()));
  return {};
}

std::expected<void, AppLockError> unlock_app_lock(const fs::path& data_folder, std::string_view password) {
  if (!app_lock_exists(data_folder)) return std::unexpected(AppLockError::not_set());
  auto container = velnari_commun::read_whole_file(data_folder / kAppLockFileName);
  if (!container) return std::unexpected(AppLockError::io(container.error().message));
  // The plaintext is held in a wiping buffer and released at once.
  auto opened = aes_core::decrypt_with_password(velnari_commun::as_bytes(*container), password);
  if (!opened) {
    if (opened.error().kind == FormatError::Kind::WrongPassword) return std::unexpected(AppLockError::wrong_password());
    return std::unexpected(AppLockError::storage(opened.error()));
  }
  return {};
}

std::expected<void, AppLockError> change_app_password(const fs::path& data_folder,
                                                      std::string_view current_password,
                                                      std::string_view new_password, std::string_view confirmation) {
  if (auto unlocked = unlock_app_lock(data_folder, current_password); !unlocked) return unlocked;
  auto policy = aes_core::check_password_policy(new_password, confirmation);
  if (!policy) return std::unexpected(AppLockError::weak_password(policy.error()));
  auto lock = seal_under(velnari_commun::as_bytes(kMarker), new_password);
  if (!lock) return std::unexpected(AppLockError::storage(lock.error()));

  const fs::path list_path = data_folder / kServersFileName;
  if (!path_exists(list_path)) {
    auto written = velnari_commun::replace_file_atomically(data_folder / kAppLockFileName, *lock);
    if (!written) return std::unexpected(AppLockError::io(written.error()));
    return {};
  }
  auto old_list = velnari_commun::read_whole_file(list_path);
  if (!old_list) return std::unexpected(AppLockError::io(old_list.error().message));
  auto list = reseal_server_list(velnari_commun::as_bytes(*old_list), current_password, new_password);
  if (!list) return std::unexpected(list.error());
  return replace_lock_and_list(data_folder, *lock, *list, velnari_commun::as_bytes(*old_list));
}

}  // namespace reraderavi
