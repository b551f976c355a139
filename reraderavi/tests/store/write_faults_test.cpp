// Every store file is replaced in one step. These tests break the replacement
// at its two weak points, the rename after the temporary file is complete and
// a disk that fills up while it is written, and check that the previous file
// survives intact and that no temporary file stays behind.

#include "reraderavi/store/servers/admin_import.hpp"
#include "reraderavi/store/keys/app_lock.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/keys/own_key.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"
#include "reraderavi/store/preferences.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

// Tells, by its file name, a target whose replacement by rename() fails; empty: renames work.
std::function<bool(const std::string&)> g_failing_rename_target;

}  // namespace

// Stands in for the C library's rename() in this test program only.
extern "C" int rename(const char* from, const char* to) {
  // Only the last path component is compared, so a target is matched in whatever directory it
  // sits, and the temporary source name plays no part in the choice.
  const std::string target = std::filesystem::path(to).filename().string();
  // A null function means no fault is armed; otherwise a true answer fails the call before the
  // file system is touched, so the target keeps its old content and the source stays where it was.
  if (g_failing_rename_target && g_failing_rename_target(target)) {
    // The store's messages carry this errno's text, which one test below compares word for word.
    errno = EIO;
    return -1;
  }
  // renameat with AT_FDCWD resolves both relative paths against the current directory, as rename()
  // does, so unarmed calls behave as usual.
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;

// kPassword protects whatever each test sets up; kNewPassword is what each change tries to set, so
// after a failed change the files must still open with kPassword.
constexpr std::string_view kPassword = "Plume-de-Hibou-Lavande-83";
constexpr std::string_view kNewPassword = "Carafe.Oblique.Tonnerre.59";

// Arms the rename override for its lifetime, and its destructor disarms it even when an ASSERT
// leaves the enclosing scope early. Only one can be armed at a time: a second guard replaces the
// first's test, and either destructor disarms both.
class RenameFails {
 public:
  // Fails only the rename whose target file name equals target exactly.
  explicit RenameFails(std::string target) {
    g_failing_rename_target = [target = std::move(target)](const std::string& name) { return name == target; };
  }
  // Fails every rename whose target name the predicate accepts, for targets not known by one fixed
  // name.
  explicit RenameFails(std::function<bool(const std::string&)> targets) {
    g_failing_rename_target = std::move(targets);
  }
  ~RenameFails() { g_failing_rename_target = nullptr; }
};

// Files may grow to at most `bytes` while it lives, as on a nearly full disk.
class DiskNearlyFull {
 public:
  explicit DiskNearlyFull(rlim_t bytes) {
    // SIGXFSZ is ignored first because a write past RLIMIT_FSIZE would otherwise end the whole
    // test process; ignored, such a write fails with EFBIG or writes only the bytes below the
    // limit.
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // limit back without privileges.
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is raised before the signal's former action returns, so a low limit never meets the
  // default action that ends the process.
  ~DiskNearlyFull() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = nullptr;
};

// Stores the alice fixture key, read with no passphrase, as DER under kPassword, then writes its
// public-key reference. Its ASSERTs only return from this helper, so the calling test carries on
// after a failure here.
void install_key(const fs::path& data) {
  auto bytes = read_file(fs::path(VELNARI_FIXTURE_DIR) / "keys" / "alice.pem");
  auto key = rsa_core::private_key_from_pkcs8_pem(std::string(bytes.begin(), bytes.end()), std::nullopt);
  ASSERT_TRUE(key.has_value());
  auto der = rsa_core::private_key_to_pkcs8_der(*key);
  ASSERT_TRUE(der.has_value());
  ASSERT_TRUE(write_content_key(data, *der, kPassword).has_value());
  ASSERT_TRUE(write_public_key_reference(data, *key).has_value());
}

// The server's id is the one later tests rename and reuse as a folder name; this list is also the
// expected value after each failed write.
ServersFile one_server() {
  ServersFile file;
  file.servers.push_back({"00010203-0405-0607-0809-0a0b0c0d0e0f",
                          "Serveur",
                          "10010203-0405-0607-0809-0a0b0c0d0e0f",
                          "http",
                          std::nullopt,
                          std::nullopt,
                          "https://example.org",
                          {},
                          std::nullopt});
  return file;
}

TEST(WriteFaults, KeyFileSurvivesAFailedRenameAndAFullDisk) {
  TempDir dir;
  install_key(dir.path());
  const fs::path key_file = dir / "content_key" / "content_key.enc";
  const auto before = read_file(key_file);
  // Taken before any fault, so a temporary file left by either failure shows up as an extra name.
  const auto names = list_names(dir / "content_key");
  {
    // Each fault lives in its own scope, so read_file and list_names below run with renames and
    // file sizes back to normal.
    RenameFails fails("content_key.enc");
    auto changed = change_key_password(dir.path(), kPassword, kNewPassword, kNewPassword);
    ASSERT_FALSE(changed.has_value());
    EXPECT_TRUE(format_content_key_error(changed.error()).starts_with("stockage de la clé : erreur système : "));
  }
  EXPECT_EQ(read_file(key_file), before);
  EXPECT_EQ(list_names(dir / "content_key"), names);
  {
    // The test relies on the re-encrypted key file needing more than 1000 bytes, so its write
    // stops part-way while the old file must keep its bytes.
    DiskNearlyFull full(1000);
    auto changed = change_key_password(dir.path(), kPassword, kNewPassword, kNewPassword);
    ASSERT_FALSE(changed.has_value());
    EXPECT_TRUE(format_content_key_error(changed.error()).starts_with("stockage de la clé : erreur système : "));
  }
  EXPECT_EQ(read_file(key_file), before);
  EXPECT_EQ(list_names(dir / "content_key"), names);
  // The key still opens with kPassword, so neither failure left it re-encrypted under
  // kNewPassword.
  EXPECT_TRUE(load_content_key(dir.path(), kPassword).has_value());
}

// A key creation or import whose new key file cannot be written leaves the
// former key with its own key document: later messages still carry the
// user's names, and the unlock's clean-up keeps the document that names its key.
TEST(WriteFaults, AKeyChangeThatCannotWriteItsKeyFileKeepsTheFormerKeyAndItsDocument) {
  using velnari_test_support::FixtureKey;
  // Carol's key, encrypted with kNewPassword, is the one offered for import; Alice's stays
  // installed and must remain so.
  auto pem =
      rsa_core::private_key_to_pkcs8_pem(velnari_test_support::fixture_private_key(FixtureKey::Carol), kNewPassword);
  ASSERT_TRUE(pem.has_value());
  const auto alice = velnari_test_support::fixture_fingerprint(FixtureKey::Alice);
  struct Case {
    const char* name;
    bool create;     // else import
    bool full_disk;  // else the rename fails
  };
  // Each operation meets each fault once, four cases in all.
  const Case cases[] = {
      {"creation, failed rename", true, false},
      {"creation, full disk", true, true},
      {"import, failed rename", false, false},
      {"import, full disk", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps one case's leftovers from reaching the next.
    TempDir dir;
    install_key(dir.path());
    velnari_test_support::IndependentSpec own;
    own.key = FixtureKey::Alice;
    own.firstname = "Alice";
    own.lastname = "Lefèvre";
    const fs::path document = dir / "content_key" / "public_key.json";
    // The document names Alice's key and her names; its bytes are kept to show the failed change
    // neither deleted nor rewrote it.
    velnari_test_support::write_file(document, velnari_test_support::make_independent_document(own));
    const auto written = read_file(document);
    {
      // The optional guards let one scope arm exactly the fault chosen at run time; both are
      // destroyed at the closing brace, before the checks.
      std::optional<RenameFails> fails;
      std::optional<DiskNearlyFull> full;
      if (c.full_disk)
        full.emplace(1000);
      else
        fails.emplace("content_key.enc");
      auto changed = c.create ? create_content_key(dir.path(), kNewPassword, kNewPassword)
                              : import_private_key(dir.path(), pem->view(), kNewPassword);
      ASSERT_FALSE(changed.has_value());
      EXPECT_TRUE(format_content_key_error(changed.error()).starts_with("stockage de la clé : erreur système : "))
          << format_content_key_error(changed.error());
    }
    EXPECT_EQ(read_file(document), written);
    // Unlocking with the old password runs the clean-up named above; the document is compared
    // again afterwards to show that clean-up kept it.
    auto unlocked = UnlockedKey::unlock(dir.path(), kPassword);
    ASSERT_TRUE(unlocked.has_value()) << format_content_key_error(unlocked.error());
    EXPECT_EQ(unlocked->fingerprint(), alice);
    EXPECT_EQ(load_public_key_reference(dir.path()), alice);
    EXPECT_EQ(read_file(document), written);
    EXPECT_EQ(load_own_identity(dir.path()), (Identity{"Alice", "Lefèvre"}));
  }
}

TEST(WriteFaults, ServerListSurvivesAFailedRenameAndAFullDisk) {
  TempDir dir;
  ASSERT_TRUE(save_servers(dir.path(), kPassword, one_server()).has_value());
  const auto before = read_file(dir / "servers.enc");
  // Fault 0 breaks the rename of servers.enc and fault 1 caps file size at 100 bytes; each guard
  // lives only in its branch, so the checks run with no fault armed.
  for (int fault = 0; fault < 2; ++fault) {
    std::expected<void, ServersError> renamed;
    if (fault == 0) {
      RenameFails fails("servers.enc");
      renamed = rename_server(dir.path(), kPassword, "00010203-0405-0607-0809-0a0b0c0d0e0f", "Autre");
    } else {
      DiskNearlyFull full(100);
      renamed = rename_server(dir.path(), kPassword, "00010203-0405-0607-0809-0a0b0c0d0e0f", "Autre");
    }
    ASSERT_FALSE(renamed.has_value());
    EXPECT_TRUE(format_servers_error(renamed.error()).starts_with("erreur système : "));
    EXPECT_EQ(read_file(dir / "servers.enc"), before);
    // The directory must hold servers.enc alone: no temporary file remains after either fault.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"servers.enc"});
  }
  // Beyond equal bytes, the list still decrypts with kPassword to the original single server.
  EXPECT_EQ(load_servers(dir.path(), kPassword), one_server());
}

TEST(WriteFaults, PasswordChangeFailingPartWayLeavesBothFilesUnderTheOldPassword) {
  TempDir dir;
  ASSERT_TRUE(set_app_password(dir.path(), kPassword, kPassword).has_value());
  ASSERT_TRUE(save_servers(dir.path(), kPassword, one_server()).has_value());
  const auto lock = read_file(dir / "app_lock.enc");
  const auto list = read_file(dir / "servers.enc");
  // Snapshot of the directory, to catch temporary files left by any of the three attempts below.
  const auto names = list_names(dir.path());

  // The list is already in place when the lock's rename fails: it goes back.
  {
    RenameFails fails("app_lock.enc");
    auto changed = change_app_password(dir.path(), kPassword, kNewPassword, kNewPassword);
    ASSERT_FALSE(changed.has_value());
    EXPECT_TRUE(format_app_lock_error(changed.error()).starts_with("erreur système : "));
  }
  EXPECT_EQ(read_file(dir / "app_lock.enc"), lock);
  EXPECT_EQ(read_file(dir / "servers.enc"), list);
  EXPECT_EQ(list_names(dir.path()), names);
  {
    // The same change is then broken at the list's own rename and by a 150-byte file size cap; the
    // two files are checked once, after all three attempts.
    RenameFails fails("servers.enc");
    EXPECT_FALSE(change_app_password(dir.path(), kPassword, kNewPassword, kNewPassword).has_value());
  }
  {
    DiskNearlyFull full(150);
    EXPECT_FALSE(change_app_password(dir.path(), kPassword, kNewPassword, kNewPassword).has_value());
  }
  EXPECT_EQ(read_file(dir / "app_lock.enc"), lock);
  EXPECT_EQ(read_file(dir / "servers.enc"), list);
  EXPECT_EQ(list_names(dir.path()), names);
  // Both files still open with kPassword, so no attempt left one file under each password.
  EXPECT_TRUE(unlock_app_lock(dir.path(), kPassword).has_value());
  EXPECT_EQ(load_servers(dir.path(), kPassword), one_server());
}

TEST(WriteFaults, AdminFolderImportWhoseListCannotBeSavedLeavesNoServerFolder) {
  TempDir dir;
  // Writing the reference creates the content_key folder, which is why it appears among the
  // expected names below.
  ASSERT_TRUE(write_public_key_reference(
                  dir.path(), velnari_test_support::fixture_private_key(velnari_test_support::FixtureKey::Bob))
                  .has_value());
  ASSERT_TRUE(save_servers(dir.path(), kPassword, one_server()).has_value());
  const auto before = read_file(dir / "servers.enc");
  const std::string info = velnari_test_support::make_server_info_document();
  const std::string admin = velnari_test_support::make_admin_document();
  const std::string member = velnari_test_support::make_member_document();
  const AdminFolderDocuments documents{
      {info.begin(), info.end()}, {admin.begin(), admin.end()}, {member.begin(), member.end()}};
  {
    // Only the list's save is made to fail; writing the new server's folder is left alone.
    RenameFails fails("servers.enc");
    auto added = apply_admin_folder_documents(dir.path(), kPassword, documents);
    ASSERT_FALSE(added.has_value());
    EXPECT_TRUE(format_servers_error(added.error()).starts_with("erreur système : "));
  }
  EXPECT_EQ(read_file(dir / "servers.enc"), before);
  // No servers folder is left: the folder written for the import went with the failed save.
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"content_key", "servers.enc"}));

  // With a servers/ folder already there, only the new server's folder goes.
  fs::create_directories(dir / "servers" / "00010203-0405-0607-0809-0a0b0c0d0e0f");
  {
    // servers/ now already holds a folder named by the first server's id, so the clean-up must
    // remove only the new server's folder and keep servers/ itself.
    RenameFails fails("servers.enc");
    EXPECT_FALSE(apply_admin_folder_documents(dir.path(), kPassword, documents).has_value());
  }
  EXPECT_EQ(list_names(dir / "servers"), std::vector<std::string>{"00010203-0405-0607-0809-0a0b0c0d0e0f"});
  // With no fault the same documents import, so the earlier failures came from the armed rename
  // and not from the documents; servers/ then holds two folders.
  auto added = apply_admin_folder_documents(dir.path(), kPassword, documents);
  ASSERT_TRUE(added.has_value()) << format_servers_error(added.error());
  EXPECT_EQ(list_names(dir / "servers").size(), 2u);
}

TEST(WriteFaults, AdminFolderImportWhoseFolderCannotTakeItsNameLeavesTheListAsItWas) {
  TempDir dir;
  ASSERT_TRUE(write_public_key_reference(
                  dir.path(), velnari_test_support::fixture_private_key(velnari_test_support::FixtureKey::Bob))
                  .has_value());
  ASSERT_TRUE(save_servers(dir.path(), kPassword, one_server()).has_value());
  const std::string info = velnari_test_support::make_server_info_document();
  const std::string admin = velnari_test_support::make_admin_document();
  const std::string member = velnari_test_support::make_member_document();
  const AdminFolderDocuments documents{
      {info.begin(), info.end()}, {admin.begin(), admin.end()}, {member.begin(), member.end()}};
  {
    // The staged folder's rename to the server's own name, after the list was saved.
    RenameFails fails([](const std::string& name) { return is_valid_server_id(name); });
    // Renames to servers.enc and to names that are not server ids pass, so this failure comes
    // after the list was written, and the list must be put back.
    auto added = apply_admin_folder_documents(dir.path(), kPassword, documents);
    ASSERT_FALSE(added.has_value());
    // The message ends with the text of the EIO set by the override, which is why the exact
    // wording can be compared.
    EXPECT_EQ(format_servers_error(added.error()), "document invalide : écriture impossible : Input/output error");
  }
  EXPECT_EQ(load_servers(dir.path(), kPassword), one_server());
  // No servers folder remains at the top level after the failed rename.
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"content_key", "servers.enc"}));
}

// Same three documents as above, except that the member document is made for the given fixture
// key, to test which key a folder must match.
AdminFolderDocuments folder_for(velnari_test_support::FixtureKey key) {
  const std::string info = velnari_test_support::make_server_info_document();
  const std::string admin = velnari_test_support::make_admin_document();
  const std::string member = velnari_test_support::make_member_document({.key = key});
  return {{info.begin(), info.end()}, {admin.begin(), admin.end()}, {member.begin(), member.end()}};
}

TEST(WriteFaults, AdminFolderForTheFormerKeyIsRefusedAfterAKeyImportStoppedBeforeItsReference) {
  using velnari_test_support::fixture_private_key;
  using velnari_test_support::FixtureKey;
  TempDir dir;
  auto former = rsa_core::private_key_to_pkcs8_der(fixture_private_key(FixtureKey::Bob));
  ASSERT_TRUE(former.has_value());
  ASSERT_TRUE(write_content_key(dir.path(), *former, kPassword).has_value());
  ASSERT_TRUE(write_public_key_reference(dir.path(), fixture_private_key(FixtureKey::Bob)).has_value());
  auto pem = rsa_core::private_key_to_pkcs8_pem(fixture_private_key(FixtureKey::Carol), kNewPassword);
  ASSERT_TRUE(pem.has_value());
  {
    // The import gets as far as the new key file but fails at the reference's rename, so
    // content_key.enc holds Carol's key while the reference is left as it was.
    RenameFails fails("public_key_reference.pem");
    auto imported = import_private_key(dir.path(), pem->view(), kNewPassword);
    ASSERT_FALSE(imported.has_value());
    EXPECT_TRUE(format_content_key_error(imported.error()).starts_with("stockage de la clé : erreur système : "));
  }
  auto held = load_content_key(dir.path(), kNewPassword);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(rsa_core::public_key_fingerprint(rsa_core::to_public_key(*held)),
            velnari_test_support::fixture_fingerprint(FixtureKey::Carol));

  // Until the new key is unlocked, no folder is checked against the key files.
  const std::string refused =
      "dossier non importé — la clé de chiffrement a changé et n'a pas encore été déverrouillée : déverrouillez-la "
      "une fois, puis importez le dossier à nouveau";
  // The former key's folder and the new key's meet the same refusal, and neither creates
  // servers.enc nor servers/.
  for (FixtureKey made_for : {FixtureKey::Bob, FixtureKey::Carol}) {
    auto added = apply_admin_folder_documents(dir.path(), kPassword, folder_for(made_for));
    ASSERT_FALSE(added.has_value()) << "dossier accepté pour la clé " << int(made_for);
    EXPECT_EQ(format_servers_error(added.error()), refused);
  }
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"content_key"});

  // Unlocking the new key with its own password lets imports be checked again; the list keeps
  // using kPassword, which is separate from the key's password.
  ASSERT_TRUE(UnlockedKey::unlock(dir.path(), kNewPassword).has_value());
  auto former_folder = apply_admin_folder_documents(dir.path(), kPassword, folder_for(FixtureKey::Bob));
  ASSERT_FALSE(former_folder.has_value());
  EXPECT_EQ(format_servers_error(former_folder.error()),
            "document invalide : ce certificat d'organisation correspond à une autre clé que la vôtre");
  // After the unlock, Bob's folder is refused as made for another key, while Carol's is accepted.
  auto added = apply_admin_folder_documents(dir.path(), kPassword, folder_for(FixtureKey::Carol));
  EXPECT_TRUE(added.has_value()) << format_servers_error(added.error());
}

TEST(WriteFaults, PreferencesSurviveAFailedRename) {
  TempDir dir;
  ASSERT_TRUE(write_preferences_file(dir.path(), {1, true}).has_value());
  const auto before = read_file(dir / "preferences.json");
  {
    RenameFails fails("preferences.json");
    auto written = write_preferences_file(dir.path(), {3, false});
    ASSERT_FALSE(written.has_value());
    // Only a non-empty message is required here, not a particular wording.
    EXPECT_FALSE(format_preferences_error(written.error()).empty());
  }
  EXPECT_EQ(read_file(dir / "preferences.json"), before);
  // The directory holds preferences.json alone, so the failed write left no temporary file.
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"preferences.json"});
}

}  // namespace
}  // namespace reraderavi
