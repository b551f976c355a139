/*
 * Protects the application with a password. The password encrypts a fixed marker into the lock
 * file, and unlocking means decrypting that file. Changing the password reseals the lock and the
 * encrypted server list together. Staged copies are kept along the way, so a change cut short can
 * be finished or undone at the next unlock with whichever password was typed. Every write replaces
 * a whole file atomically.
 */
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

// Returns the text of whichever alternative the error's inner value holds, or an empty string when
// it holds none of the three.
std::string inner_text(const AppLockError& error) {
  if (auto* policy = std::get_if<aes_core::PasswordPolicyError>(&error.inner))
    return aes_core::format_password_policy_error(*policy);
  if (auto* format = std::get_if<FormatError>(&error.inner)) return aes_core::format_format_error(*format);
  if (auto* text = std::get_if<std::string>(&error.inner)) return *text;
  return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> seal_under(std::span<const std::uint8_t> plaintext,
                                                                 std::string_view password) {
  // Uses the store's memory, time and parallelism cost settings for the key derivation.
  return aes_core::encrypt_with_password(plaintext, password, aes_core::kStoreMemoryCost, aes_core::kStoreTimeCost,
                                         aes_core::kStoreParallelism);
}

// The list's container sealed again under the new password.
std::expected<std::vector<std::uint8_t>, AppLockError> reseal_server_list(std::span<const std::uint8_t> container,
                                                                          std::string_view current_password,
                                                                          std::string_view new_password) {
  // Decrypts with the current password and encrypts again under the new one. Either failure is
  // reported as a Storage error.
  auto plaintext = aes_core::decrypt_with_password(container, current_password);
  if (!plaintext) return std::unexpected(AppLockError::storage(plaintext.error()));
  auto sealed = seal_under(*plaintext, new_password);
  if (!sealed) return std::unexpected(AppLockError::storage(sealed.error()));
  return std::move(*sealed);
}

// False when the file cannot be read or cannot be decrypted with this password, whatever the
// cause.
bool opens_with(const fs::path& path, std::string_view password) {
  auto bytes = velnari_commun::read_whole_file(path);
  return bytes && aes_core::decrypt_with_password(velnari_commun::as_bytes(*bytes), password).has_value();
}

std::expected<void, AppLockError> replace_with(const fs::path& target, std::span<const std::uint8_t> bytes) {
  auto written = velnari_commun::replace_file_atomically(target, bytes);
  if (!written) return std::unexpected(AppLockError::io(written.error()));
  return {};
}

// Copies a staged file over its target in one step.
std::expected<void, AppLockError> restore_from(const fs::path& staged, const fs::path& target) {
  auto bytes = velnari_commun::read_whole_file(staged);
  if (!bytes) return std::unexpected(AppLockError::io(bytes.error().message));
  return replace_with(target, velnari_commun::as_bytes(*bytes));
}

void remove_staged(const fs::path& data_folder) {
  // Errors are ignored, so calling this when the staged files are absent is harmless.
  std::error_code ignored;
  fs::remove(data_folder / kStagedAppLockName, ignored);
  fs::remove(data_folder / kStagedOldServersName, ignored);
}

// The change's order, each step a whole-file replacement: the old list is
// kept beside it, the new lock is staged, the list is replaced, then the lock,
// and the staged files go. A stop between the two replacements leaves what
// recover_password_change needs to bring both files under one password.
std::expected<void, AppLockError> replace_lock_and_list(const fs::path& data_folder, std::span<const std::uint8_t> lock,
                                                        std::span<const std::uint8_t> list,
                                                        std::span<const std::uint8_t> old_list) {
  const fs::path staged_lock = data_folder / kStagedAppLockName;
  const fs::path old_copy = data_folder / kStagedOldServersName;
  auto done = replace_with(old_copy, old_list);
  if (done) done = replace_with(staged_lock, lock);
  if (done) done = replace_with(data_folder / kServersFileName, list);
  // A failure before the lock is replaced leaves the lock under the old password. The list has
  // either not been replaced or was replaced atomically, so only the staged files need to go.
  if (!done) {
    remove_staged(data_folder);
    return done;
  }
  if (auto replaced = replace_with(data_folder / kAppLockFileName, lock); !replaced) {
    // Back to the old list, which the lock still matches.
    if (restore_from(old_copy, data_folder / kServersFileName)) remove_staged(data_folder);
    return replaced;
  }
  remove_staged(data_folder);
  return {};
}

// An interrupted change is finished or undone with the password the user
// typed: the lock opens with it and the list only in its old copy (undo), or
// only the staged lock opens with it and so does the list (finish).
std::expected<void, AppLockError> recover_password_change(const fs::path& data_folder, std::string_view password,
                                                          bool lock_opens) {
  const fs::path staged_lock = data_folder / kStagedAppLockName;
  const fs::path old_copy = data_folder / kStagedOldServersName;
  const fs::path list = data_folder / kServersFileName;
  // The lock opens with the typed password. If the list no longer opens with it but the old copy
  // does, the list was already switched, so the old copy is restored. The staged files are then
  // removed.
  if (lock_opens) {
    if (path_exists(list) && !opens_with(list, password) && path_exists(old_copy) && opens_with(old_copy, password)) {
      if (auto restored = restore_from(old_copy, list); !restored) return restored;
    }
    remove_staged(data_folder);
    return {};
  }
  // The lock does not open, but the staged lock does, and so does the list (or there is no list).
  // The list was already switched, so the staged lock is installed.
  if (path_exists(staged_lock) && opens_with(staged_lock, password) &&
      (!path_exists(list) || opens_with(list, password))) {
    if (auto finished = restore_from(staged_lock, data_folder / kAppLockFileName); !finished) return finished;
    remove_staged(data_folder);
    return {};
  }
  // Neither case holds, so the password is wrong. The staged files are kept for a later attempt.
  return std::unexpected(AppLockError::wrong_password());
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
  // An existing lock is never overwritten here. change_app_password must be used instead.
  if (app_lock_exists(data_folder)) return std::unexpected(AppLockError::already_set());
  auto policy = aes_core::check_password_policy(password, confirmation);
  if (!policy) return std::unexpected(AppLockError::weak_password(policy.error()));
  // The data folder is created if needed before the lock file is written.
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
  // Only a WrongPassword failure is treated as a password mismatch. Any other decryption error is
  // reported as Storage.
  if (!opened && opened.error().kind != FormatError::Kind::WrongPassword)
    return std::unexpected(AppLockError::storage(opened.error()));
  // Either staged file means a change was interrupted. recover_password_change then decides the
  // outcome, even when the lock itself opened.
  const bool staged = path_exists(data_folder / kStagedAppLockName) || path_exists(data_folder / kStagedOldServersName);
  if (!staged) {
    if (!opened) return std::unexpected(AppLockError::wrong_password());
    return {};
  }
  return recover_password_change(data_folder, password, opened.has_value());
}

std::expected<void, AppLockError> change_app_password(const fs::path& data_folder, std::string_view current_password,
                                                      std::string_view new_password, std::string_view confirmation) {
  // Unlocking first checks the current password and also completes any change left interrupted.
  if (auto unlocked = unlock_app_lock(data_folder, current_password); !unlocked) return unlocked;
  auto policy = aes_core::check_password_policy(new_password, confirmation);
  if (!policy) return std::unexpected(AppLockError::weak_password(policy.error()));
  auto lock = seal_under(velnari_commun::as_bytes(kMarker), new_password);
  if (!lock) return std::unexpected(AppLockError::storage(lock.error()));

  const fs::path list_path = data_folder / kServersFileName;
  // With no server list, only the lock is replaced.
  if (!path_exists(list_path)) {
    auto written = velnari_commun::replace_file_atomically(data_folder / kAppLockFileName, *lock);
    if (!written) return std::unexpected(AppLockError::io(written.error()));
    return {};
  }
  auto old_list = velnari_commun::read_whole_file(list_path);
  if (!old_list) return std::unexpected(AppLockError::io(old_list.error().message));
  auto list = reseal_server_list(velnari_commun::as_bytes(*old_list), current_password, new_password);
  if (!list) return std::unexpected(list.error());
  // The old list's bytes are kept so that the old copy can be staged before anything else is
  // replaced.
  return replace_lock_and_list(data_folder, *lock, *list, velnari_commun::as_bytes(*old_list));
}

}  // namespace reraderavi
