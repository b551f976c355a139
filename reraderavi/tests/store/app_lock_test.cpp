/*
 * Exercises the application lock, one encrypted file named app_lock.enc in a data folder, through
 * setting it, unlocking it and changing its password. Each test works in its own TempDir and
 * compares exact error texts. It also checks that refused calls leave the files byte-identical and
 * create no folder, and that a password change re-encrypts servers.enc along with the lock. The
 * last test copies in staged files named by kStagedOldServersName and kStagedAppLockName to
 * rebuild each state an interrupted change can leave. It then checks that the next unlock ends
 * with just the two files, both readable under one password.
 */
#include "reraderavi/store/keys/app_lock.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

// kPassword and kNewPassword both pass the policy; kShort has 5 characters, under the minimum of
// 12 that the error text reports, so it triggers the length refusal.
constexpr std::string_view kPassword = "Plume-de-Hibou-Lavande-83";
constexpr std::string_view kNewPassword = "Carafe.Oblique.Tonnerre.59";
constexpr std::string_view kShort = "court";

// Folds a result into one comparable string, "(succès)" on success and the formatted error
// otherwise, so an unexpected success shows up as a readable mismatch.
std::string error_text(const std::expected<void, AppLockError>& r) {
  return r ? std::string("(succès)") : format_app_lock_error(r.error());
}

TEST(AppLock, SetThenUnlock) {
  TempDir dir;
  // Neither "a" nor "donnees" exists yet, so setting the password must create the whole folder
  // chain.
  const fs::path data = dir / "a" / "donnees";
  EXPECT_FALSE(app_lock_exists(data));
  ASSERT_TRUE(set_app_password(data, kPassword, kPassword).has_value());
  EXPECT_TRUE(app_lock_exists(data));
  // Exactly one entry remains, so no temporary or staged file is left behind.
  EXPECT_EQ(list_names(data), std::vector<std::string>{"app_lock.enc"});
  // The lock file's size is pinned exactly at 121 bytes.
  EXPECT_EQ(read_file(data / "app_lock.enc").size(), 78u + 27u + 16u);

  EXPECT_TRUE(unlock_app_lock(data, kPassword).has_value());
  // A wrong password gets its own message, distinct from damage to the file.
  EXPECT_EQ(error_text(unlock_app_lock(data, kNewPassword)), "mot de passe incorrect");
  // Once a lock exists, setting is refused even with a valid, matching pair; only a change can
  // replace the password.
  EXPECT_EQ(error_text(set_app_password(data, kNewPassword, kNewPassword)), "mot de passe applicatif déjà défini");
}

TEST(AppLock, SetRefusals) {
  TempDir dir;
  // An existing entry of any kind counts, and the policy is not looked at.
  fs::create_directories(dir / "d1" / "app_lock.enc");
  // The existence check runs first: the short, mismatched pair would otherwise fail the policy.
  EXPECT_EQ(error_text(set_app_password(dir / "d1", kShort, "autre")), "mot de passe applicatif déjà défini");

  // Both entries are long enough, so the mismatch is what gets reported.
  EXPECT_EQ(error_text(set_app_password(dir / "d2", kPassword, kNewPassword)),
            "mot de passe ne respectant pas la politique minimale : "
            "les deux saisies du mot de passe ne correspondent pas");
  // A matching but 5-character password reaches the length rule: 5 is below 12.
  EXPECT_EQ(error_text(set_app_password(dir / "d2", kShort, kShort)),
            "mot de passe ne respectant pas la politique minimale : "
            "mot de passe trop court : 5 caractère(s), minimum requis 12");
  // Policy refusals create nothing, not even the target folder.
  EXPECT_FALSE(fs::exists(dir / "d2"));

  // A regular file sits where a parent folder is needed, so creating the folder fails and is
  // reported with the Io kind and the system-error prefix.
  write_file(dir / "file", std::string_view("x"));
  auto blocked = set_app_password(dir / "file" / "data", kPassword, kPassword);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, AppLockError::Kind::Io);
  EXPECT_TRUE(error_text(blocked).starts_with("erreur système : "));
}

TEST(AppLock, UnlockRefusals) {
  TempDir dir;
  // An empty folder has no lock, which differs from a wrong password.
  EXPECT_EQ(error_text(unlock_app_lock(dir.path(), kPassword)), "aucun mot de passe applicatif défini");

  ASSERT_TRUE(set_app_password(dir.path(), kPassword, kPassword).has_value());
  auto bytes = read_file(dir / "app_lock.enc");
  // Dropping the last byte is reported as a truncated store, not as a wrong password.
  bytes.resize(bytes.size() - 1);
  write_file(dir / "app_lock.enc", bytes);
  EXPECT_EQ(error_text(unlock_app_lock(dir.path(), kPassword)), "stockage : fichier tronqué (données manquantes)");

  fs::remove(dir / "app_lock.enc");
  // A folder under the lock's name is a read failure of kind Io on unlock, while set_app_password
  // above treats such an entry as an existing lock.
  fs::create_directory(dir / "app_lock.enc");
  auto folder = unlock_app_lock(dir.path(), kPassword);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, AppLockError::Kind::Io);
}

TEST(AppLock, AnyPlaintextUnderTheRightPasswordUnlocks) {
  TempDir dir;
  // Unlock only needs the container to decrypt under the password; the plaintext "autre chose" is
  // never compared with anything.
  auto container = aes_core::encrypt_with_password(velnari_commun::as_bytes("autre chose"), kPassword, 8192, 1, 1);
  ASSERT_TRUE(container.has_value());
  write_file(dir / "app_lock.enc", *container);
  EXPECT_TRUE(unlock_app_lock(dir.path(), kPassword).has_value());
}

TEST(AppLock, ChangePassword) {
  TempDir dir;
  ASSERT_TRUE(set_app_password(dir.path(), kPassword, kPassword).has_value());
  // A snapshot taken so the refused changes can be shown to leave the file byte-identical.
  const auto before = read_file(dir / "app_lock.enc");

  // The current password is checked before the new one's policy: kShort would fail the policy, yet
  // the error is the wrong password.
  EXPECT_EQ(error_text(change_app_password(dir.path(), kNewPassword, kShort, kShort)), "mot de passe incorrect");
  EXPECT_EQ(error_text(change_app_password(dir.path(), kPassword, kShort, kShort)),
            "mot de passe ne respectant pas la politique minimale : "
            "mot de passe trop court : 5 caractère(s), minimum requis 12");
  EXPECT_EQ(read_file(dir / "app_lock.enc"), before);
  EXPECT_TRUE(unlock_app_lock(dir.path(), kPassword).has_value());

  ASSERT_TRUE(change_app_password(dir.path(), kPassword, kNewPassword, kNewPassword).has_value());
  EXPECT_EQ(error_text(unlock_app_lock(dir.path(), kPassword)), "mot de passe incorrect");
  EXPECT_TRUE(unlock_app_lock(dir.path(), kNewPassword).has_value());
  // A completed change leaves no staged file beside the lock.
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"app_lock.enc"});

  TempDir empty;
  EXPECT_EQ(error_text(change_app_password(empty.path(), kPassword, kNewPassword, kNewPassword)),
            "aucun mot de passe applicatif défini");
}

// The change must re-encrypt servers.enc under the new password, or the saved list would stop
// opening.
TEST(AppLock, ChangeKeepsTheServerListReadable) {
  TempDir dir;
  ASSERT_TRUE(set_app_password(dir.path(), kPassword, kPassword).has_value());
  ServersFile list;
  list.servers.push_back({"00010203-0405-0607-0809-0a0b0c0d0e0f",
                          "Serveur",
                          "10010203-0405-0607-0809-0a0b0c0d0e0f",
                          "http",
                          std::nullopt,
                          std::nullopt,
                          "https://example.org",
                          {},
                          std::nullopt});
  ASSERT_TRUE(save_servers(dir.path(), kPassword, list).has_value());

  ASSERT_TRUE(change_app_password(dir.path(), kPassword, kNewPassword, kNewPassword).has_value());
  auto reopened = load_servers(dir.path(), kNewPassword);
  ASSERT_TRUE(reopened.has_value()) << format_servers_error(reopened.error());
  EXPECT_EQ(*reopened, list);
  auto old = load_servers(dir.path(), kPassword);
  ASSERT_FALSE(old.has_value());
  // The old password no longer opens the list, and the message uses the servers module's wording.
  EXPECT_EQ(format_servers_error(old.error()), "mot de passe applicatif incorrect");
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"app_lock.enc", "servers.enc"}));
}

TEST(AppLock, ChangeRefusedWhenTheListDoesNotOpen) {
  TempDir dir;
  ASSERT_TRUE(set_app_password(dir.path(), kPassword, kPassword).has_value());
  // The list is encrypted under a third password that the lock does not know, so the change cannot
  // open it.
  ASSERT_TRUE(save_servers(dir.path(), "un autre mot de passe", ServersFile{}).has_value());
  const auto lock = read_file(dir / "app_lock.enc");
  const auto list = read_file(dir / "servers.enc");
  // The whole change is refused with a storage-prefixed error, and neither file is touched; the
  // list is decrypted before anything is written.
  EXPECT_EQ(error_text(change_app_password(dir.path(), kPassword, kNewPassword, kNewPassword)),
            "stockage : mot de passe incorrect");
  EXPECT_EQ(read_file(dir / "app_lock.enc"), lock);
  EXPECT_EQ(read_file(dir / "servers.enc"), list);
}

// The states a password change can stop in, each built as the change leaves
// it, and what the next unlock makes of them with either password.
TEST(AppLock, AnInterruptedChangeIsFinishedOrUndoneByTheNextUnlock) {
  // old_copy and staged_lock say whether the staged old list and staged new lock exist; list_new
  // and lock_new say whether servers.enc and app_lock.enc already hold the new-password bytes;
  // typed is the password entered and unlocks its expected outcome.
  struct Case {
    const char* stopped;
    bool old_copy, staged_lock, list_new, lock_new;
    std::string_view typed;
    bool unlocks;
    std::string_view under;  // the password both files open with afterwards
  };
  // In "list replaced", the list is new, the lock old and the staged new lock present, so either
  // password unlocks and decides the direction. kPassword rolls back; kNewPassword finishes the
  // change. Once the lock is replaced, only kNewPassword works.
  const Case cases[] = {
      {"old list kept", true, false, false, false, kPassword, true, kPassword},
      {"lock staged", true, true, false, false, kPassword, true, kPassword},
      {"lock staged, new password typed", true, true, false, false, kNewPassword, false, kPassword},
      {"list replaced, old password", true, true, true, false, kPassword, true, kPassword},
      {"list replaced, new password", true, true, true, false, kNewPassword, true, kNewPassword},
      {"lock replaced", true, true, true, true, kNewPassword, true, kNewPassword},
      {"lock replaced, old password", true, true, true, true, kPassword, false, kNewPassword},
      {"only the old copy left", true, false, true, true, kNewPassword, true, kNewPassword},
  };
  ServersFile list;
  list.servers.push_back({"00010203-0405-0607-0809-0a0b0c0d0e0f",
                          "Serveur",
                          "10010203-0405-0607-0809-0a0b0c0d0e0f",
                          "http",
                          std::nullopt,
                          std::nullopt,
                          "https://example.org",
                          {},
                          std::nullopt});
  // Two reference folders, one entirely under each password, supply the bytes every case assembles
  // its files from.
  TempDir source;
  const fs::path old_state = source / "ancien";
  const fs::path new_state = source / "nouveau";
  for (const fs::path& folder : {old_state, new_state}) {
    const auto password = folder == old_state ? kPassword : kNewPassword;
    ASSERT_TRUE(set_app_password(folder, password, password).has_value());
    ASSERT_TRUE(save_servers(folder, password, list).has_value());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopped);
    TempDir dir;
    // Reads the named file from the new-password folder when is_new is set, else from the old one.
    auto from = [&](bool is_new, std::string_view name) { return read_file((is_new ? new_state : old_state) / name); };
    write_file(dir / "app_lock.enc", from(c.lock_new, "app_lock.enc"));
    write_file(dir / "servers.enc", from(c.list_new, "servers.enc"));
    // The staged old copy is always the old list, and the staged lock is always the new lock.
    if (c.old_copy) write_file(dir / std::string(kStagedOldServersName), from(false, "servers.enc"));
    if (c.staged_lock) write_file(dir / std::string(kStagedAppLockName), from(true, "app_lock.enc"));

    auto unlocked = unlock_app_lock(dir.path(), c.typed);
    EXPECT_EQ(unlocked.has_value(), c.unlocks) << error_text(unlocked);
    // A refused unlock must still leave a state that the other password recovers.
    if (!c.unlocks) {
      EXPECT_EQ(error_text(unlocked), "mot de passe incorrect");
      // The user then types the other password, which brings both together.
      ASSERT_TRUE(unlock_app_lock(dir.path(), c.under).has_value());
    }
    // A second unlock after recovery must also succeed, so the repair is stable.
    EXPECT_TRUE(unlock_app_lock(dir.path(), c.under).has_value());
    auto reopened = load_servers(dir.path(), c.under);
    ASSERT_TRUE(reopened.has_value()) << format_servers_error(reopened.error());
    EXPECT_EQ(*reopened, list);
    // Recovery removes both staged files, whichever way it went.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"app_lock.enc", "servers.enc"}));
  }
}

}  // namespace
}  // namespace reraderavi
