#pragma once

// The application password: app_lock.enc holds a fixed marker in a password
// container, and a password is right exactly when that container opens.

#include "aes_core/format.hpp"
#include "aes_core/password.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace reraderavi {

struct AppLockError {
  enum class Kind { WrongPassword, AlreadySet, NotSet, WeakPassword, Storage, Io };

  Kind kind;
  // WeakPassword: the policy error; Storage: the container error; Io: the system's text.
  std::variant<std::monostate, aes_core::PasswordPolicyError, aes_core::FormatError, std::string> inner;

  static AppLockError wrong_password() { return {Kind::WrongPassword, {}}; }
  static AppLockError already_set() { return {Kind::AlreadySet, {}}; }
  static AppLockError not_set() { return {Kind::NotSet, {}}; }
  static AppLockError weak_password(aes_core::PasswordPolicyError e) { return {Kind::WeakPassword, std::move(e)}; }
  static AppLockError storage(aes_core::FormatError e) { return {Kind::Storage, std::move(e)}; }
  static AppLockError io(std::string message) { return {Kind::Io, std::move(message)}; }
};

std::string format_app_lock_error(const AppLockError& error);

inline constexpr std::string_view kAppLockFileName = "app_lock.enc";
// Left beside app_lock.enc by a password change until both files are replaced:
// the new lock, and the server list as it was under the current password.
inline constexpr std::string_view kStagedAppLockName = ".app_lock.enc.nouveau";
inline constexpr std::string_view kStagedOldServersName = ".servers.enc.ancien";

// app_lock.enc has metadata (any kind of entry; a symbolic link is followed).
bool app_lock_exists(const std::filesystem::path& data_folder);

// First run: refuses when the file exists, checks the policy, creates the data
// folder and writes the container.
std::expected<void, AppLockError> set_app_password(const std::filesystem::path& data_folder, std::string_view password,
                                                   std::string_view confirmation);

// Also brings an interrupted password change to an end: under the current
// password when the lock opens with it, under the new one when only the staged
// lock and the list do; the staged files are then removed.
std::expected<void, AppLockError> unlock_app_lock(const std::filesystem::path& data_folder, std::string_view password);

// Checks the current password, then the policy of the new one, and seals both
// app_lock.enc and servers.enc (when present) under the new password. A
// failure leaves both under the current password; a stop part-way is
// recovered by the next unlock.
std::expected<void, AppLockError> change_app_password(const std::filesystem::path& data_folder,
                                                      std::string_view current_password, std::string_view new_password,
                                                      std::string_view confirmation);

}  // namespace reraderavi
