// The encryption key's callbacks on a window without its QML, with scripted
// file dialogs: the key page's panels, creating, importing, unlocking and
// re-protecting the key, the two exports, the home popup's unlock, and the
// writers of the key files, which never run two at once.

#include "app/key_handlers.hpp"
#include "app/navigation_handlers.hpp"
#include "controller_test_support.hpp"
#include "handler_test_bed.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "rsa_core/keys.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_keystore/fingerprint.hpp"
#include "rsa_keystore/transcript.hpp"
#include "scripted_file_dialogs.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/crafted_keys.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using testing_support::ScriptedFileDialogs;
using testing_support::wait_until;

constexpr std::string_view kKeyPassword = "Cheval-Agrafe-Batterie-42!";
constexpr std::string_view kOtherPassword = "Tortue-Ressort-Lanterne-77?";
const QString kKeyLocked = QStringLiteral("clé de chiffrement non déverrouillée — voir « Clé de chiffrement »");

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString fingerprint_text(ts::FixtureKey key) {
  return q(rsa_keystore::format_fingerprint(ts::fixture_fingerprint(key)));
}

unsigned file_mode(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

unsigned current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class KeyHandlers : public testing::Test, protected testing_support::HandlerTestBed {
 protected:
  void SetUp() override { register_key_handlers(window, context); }

  // A fixture key as an encrypted PKCS#8 PEM file outside the data folder.
  fs::path received_key_file(ts::FixtureKey key, std::string_view password) {
    auto pem = rsa_core::private_key_to_pkcs8_pem(ts::fixture_private_key(key), password);
    EXPECT_TRUE(pem);
    const fs::path file = outside / (std::string(ts::fixture_key_name(key)) + ".pem");
    ts::write_file(file, pem->view());
    return file;
  }

  // Alice's key stored under kKeyPassword, locked or unlocked in the session.
  void store_key(bool unlocked) {
    auto pem = rsa_core::private_key_to_pkcs8_pem(ts::fixture_private_key(ts::FixtureKey::Alice), kKeyPassword);
    ASSERT_TRUE(import_private_key(data.path(), pem->view(), kKeyPassword));
    if (unlocked) {
      ASSERT_TRUE(unlock_content_key(*app, kKeyPassword));
    }
  }

  bool opens_with(std::string_view password) { return load_content_key(data.path(), password).has_value(); }

  KeyContext context{.link = link, .app = app, .picked_private_key = picked, .file_dialogs = dialogs};
};

TEST_F(KeyHandlers, OpenKeyPageShowsTheKeyFilesAndTheSessionAndEmptiesTheSixStatuses) {
  struct Case {
    const char* name;
    bool stored;
    bool unlocked;
    bool reference_removed;
    QString expected_fingerprint;
  };
  const QString earlier = QStringLiteral("AAAA BBBB");
  const Case cases[] = {
      {"no key: the earlier fingerprint stays", false, false, false, earlier},
      {"locked key", true, false, false, fingerprint_text(ts::FixtureKey::Alice)},
      {"unlocked key", true, true, false, fingerprint_text(ts::FixtureKey::Alice)},
      {"reference missing: the last fingerprint stays", true, true, true, earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(content_key_dir(data.path()));
    lock_session(*app);
    if (c.stored) store_key(c.unlocked);
    if (c.reference_removed) fs::remove(content_key_dir(data.path()) / kPublicKeyReferenceFile);
    window.set_key_fingerprint_text(earlier);
    window.set_key_creation_form_shown(true);
    window.set_key_creation_status(QStringLiteral("1"));
    window.set_key_import_status(QStringLiteral("2"));
    window.set_key_unlock_status(QStringLiteral("3"));
    window.set_key_password_change_status(QStringLiteral("4"));
    window.set_signature_request_status(QStringLiteral("5"));
    window.set_private_key_export_status(QStringLiteral("6"));
    window.set_key_unlock_password_input(QStringLiteral("tapé"));

    window.open_key_page();

    EXPECT_EQ(window.current_page(), PageNumber::KeyPage);
    EXPECT_EQ(window.key_exists(), c.stored);
    EXPECT_EQ(window.key_page_unlocked(), c.unlocked);
    EXPECT_FALSE(window.key_creation_form_shown());
    EXPECT_EQ(window.key_fingerprint_text(), c.expected_fingerprint);
    for (const QString& status :
         {window.key_creation_status(), window.key_import_status(), window.key_unlock_status(),
          window.key_password_change_status(), window.signature_request_status(), window.private_key_export_status()})
      EXPECT_EQ(status, QString());
    EXPECT_EQ(window.key_unlock_password_input(), QStringLiteral("tapé"));
  }
}

TEST_F(KeyHandlers, ImportRefusalsKeepTheFieldsAndTheKeyState) {
  struct Case {
    const char* name;
    std::optional<fs::path> picked;
    std::string_view password;
    QString expected_status;
    bool worker;
  };
  const fs::path alice = received_key_file(ts::FixtureKey::Alice, kKeyPassword);
  const fs::path short_key = outside / "courte.pem";
  ts::write_file(short_key, ts::crafted_key_encrypted_pem(ts::CraftedKey::TooShort, kKeyPassword));
  const fs::path wide_exponent = outside / "exposant.pem";
  ts::write_file(wide_exponent, ts::crafted_key_encrypted_pem(ts::CraftedKey::ExponentTooLarge, kKeyPassword));
  const Case cases[] = {
      {"no file chosen", std::nullopt, kKeyPassword, QStringLiteral("Choisissez d'abord la clé privée."), false},
      {"file gone", outside / "absent.pem", kKeyPassword, QStringLiteral("lecture impossible : "), true},
      {"wrong password", alice, kOtherPassword, QStringLiteral("fichier importé invalide ou mot de passe incorrect"),
       true},
      {"a 1024-bit key", short_key, kKeyPassword,
       QStringLiteral("fichier importé refusé : cette clé privée est trop courte (moins de 2048 bits)"), true},
      {"an exponent peers refuse", wide_exponent, kKeyPassword,
       QStringLiteral("fichier importé refusé : l'exposant public de cette clé privée n'est pas accepté (il doit être "
                      "impair, de 3 à 2^33−1)"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picked->clear();
    if (c.picked) picked->replace(*c.picked);
    window.set_key_import_password_input(q(c.password));
    window.set_private_key_path(QStringLiteral("/chemin/affiché"));
    window.set_key_exists(false);
    window.set_key_import_status(QStringLiteral("ancien"));

    window.import_received_key();
    EXPECT_EQ(window.key_import_busy(), c.worker);
    ASSERT_TRUE(wait_until([&] { return !window.key_import_busy(); }));
    testing_support::run_posted();

    EXPECT_TRUE(window.key_import_status().startsWith(c.expected_status)) << window.key_import_status().toStdString();
    EXPECT_EQ(window.key_import_password_input(), q(c.password));
    EXPECT_EQ(window.private_key_path(), QStringLiteral("/chemin/affiché"));
    EXPECT_FALSE(window.key_exists());
    EXPECT_FALSE(window.content_key_unlocked());
    EXPECT_FALSE(content_key_exists(data.path()));
  }
}

TEST_F(KeyHandlers, ChosenKeyIsImportedUnlockedAndShown) {
  const fs::path alice = received_key_file(ts::FixtureKey::Alice, kKeyPassword);
  dialogs->script(std::nullopt);
  window.choose_private_key_file();
  testing_support::run_posted();
  ASSERT_TRUE(wait_until([&] { return dialogs->requests().size() == 1; }));
  testing_support::run_posted();
  EXPECT_EQ(window.private_key_path(), QString());
  EXPECT_FALSE(picked->copy());

  dialogs->script(alice);
  window.choose_private_key_file();
  ASSERT_TRUE(wait_until([&] { return !window.private_key_path().isEmpty(); }));
  EXPECT_EQ(window.private_key_path(), q(alice.string()));
  const DialogRequest open{.kind = DialogRequest::Kind::OpenFile,
                           .title = QStringLiteral("Choisir la clé privée reçue de l'admin"),
                           .filter_name = QStringLiteral("Clé privée PEM"),
                           .extension = QStringLiteral("pem")};
  EXPECT_EQ(dialogs->requests(), (std::vector<DialogRequest>{open, open}));

  window.set_key_import_password_input(q(kKeyPassword));
  window.set_key_creation_form_shown(true);
  window.set_key_creation_password_input(QStringLiteral("gardé"));
  window.import_received_key();
  ASSERT_TRUE(wait_until([&] { return !window.key_import_busy(); }));
  testing_support::run_posted();

  EXPECT_EQ(window.key_import_status(), QString());
  EXPECT_TRUE(window.key_exists());
  EXPECT_FALSE(window.key_creation_form_shown());
  EXPECT_TRUE(window.key_page_unlocked());
  EXPECT_TRUE(window.content_key_unlocked());
  EXPECT_EQ(window.key_fingerprint_text(), fingerprint_text(ts::FixtureKey::Alice));
  EXPECT_EQ(window.private_key_path(), QString());
  EXPECT_EQ(window.key_import_password_input(), QString());
  EXPECT_EQ(window.key_creation_password_input(), QStringLiteral("gardé"));
  EXPECT_TRUE(content_key_unlocked(*app));
  EXPECT_TRUE(opens_with(kKeyPassword));

  // The file line reads "aucun fichier": the imported file is forgotten, and
  // a later import, in replace mode too, asks for a file again.
  EXPECT_FALSE(picked->copy());
  window.set_key_creation_form_shown(true);
  window.set_key_import_password_input(q(kKeyPassword));
  window.import_received_key();
  EXPECT_FALSE(window.key_import_busy());
  EXPECT_EQ(window.key_import_status(), QStringLiteral("Choisissez d'abord la clé privée."));
  testing_support::run_posted();
  EXPECT_EQ(window.key_fingerprint_text(), fingerprint_text(ts::FixtureKey::Alice));
}

TEST_F(KeyHandlers, AKeyFilePickedWhileAnImportRunsStaysChosen) {
  const fs::path alice = received_key_file(ts::FixtureKey::Alice, kKeyPassword);
  const fs::path bob = received_key_file(ts::FixtureKey::Bob, kOtherPassword);
  picked->replace(alice);
  window.set_private_key_path(q(alice.string()));
  window.set_key_import_password_input(q(kKeyPassword));
  window.import_received_key();
  ASSERT_TRUE(window.key_import_busy());
  // The dialog's result for another file arrives before the import's.
  picked->replace(bob);
  window.set_private_key_path(q(bob.string()));
  ASSERT_TRUE(wait_until([&] { return !window.key_import_busy(); }));
  testing_support::run_posted();
  EXPECT_EQ(window.key_import_status(), QString());
  EXPECT_EQ(window.key_fingerprint_text(), fingerprint_text(ts::FixtureKey::Alice));
  EXPECT_EQ(picked->copy(), bob);
  EXPECT_EQ(window.private_key_path(), q(bob.string()));
}

TEST_F(KeyHandlers, CreationRefusalsAndACreatedKeyWhoseUnlockFails) {
  struct Case {
    const char* name;
    std::string_view password;
    std::string_view confirmation;
    QString expected_status;
  };
  const Case cases[] = {
      {"too short", "court", "court",
       QStringLiteral("mot de passe ne respectant pas la politique minimale : mot de passe trop court")},
      {"not repeated", kKeyPassword, kOtherPassword,
       QStringLiteral("mot de passe ne respectant pas la politique minimale : les deux saisies")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.set_key_creation_password_input(q(c.password));
    window.set_key_creation_confirm_input(q(c.confirmation));
    window.set_key_creation_password_score(2);
    window.create_key();
    EXPECT_TRUE(window.key_creation_busy());
    ASSERT_TRUE(wait_until([&] { return !window.key_creation_busy(); }));
    testing_support::run_posted();
    EXPECT_TRUE(window.key_creation_status().startsWith(c.expected_status))
        << window.key_creation_status().toStdString();
    EXPECT_EQ(window.key_creation_password_input(), q(c.password));
    EXPECT_EQ(window.key_creation_confirm_input(), q(c.confirmation));
    EXPECT_EQ(window.key_creation_password_score(), 2);
    EXPECT_FALSE(window.key_exists());
    EXPECT_FALSE(content_key_exists(data.path()));
  }

  // The key is on disk once created; a failing unlock leaves key_exists to
  // the next opening of the page.
  AppWindow other;
  InterfaceLink other_link{WindowHandle(other), link.generation};
  KeyContext failing = context;
  failing.link = other_link;
  failing.unlock = [](AppState&, std::string_view, LockCount) -> SessionResult<void> {
    return std::unexpected(SessionError::content_key_locked());
  };
  register_key_handlers(other, failing);
  other.set_key_creation_password_input(q(kKeyPassword));
  other.set_key_creation_confirm_input(q(kKeyPassword));
  other.create_key();
  ASSERT_TRUE(wait_until([&] { return !other.key_creation_busy(); }));
  testing_support::run_posted();
  EXPECT_EQ(other.key_creation_status(), kKeyLocked);
  EXPECT_FALSE(other.key_exists());
  EXPECT_FALSE(other.key_page_unlocked());
  EXPECT_EQ(other.key_creation_password_input(), q(kKeyPassword));
  EXPECT_TRUE(content_key_exists(data.path()));
  EXPECT_TRUE(opens_with(kKeyPassword));
  other.open_key_page();
  EXPECT_TRUE(other.key_exists());
  EXPECT_FALSE(other.key_page_unlocked());
}

TEST_F(KeyHandlers, CreatedKeyIsUnlockedWithItsFingerprintAndTheMeterReset) {
  window.set_key_creation_password_input(q(kKeyPassword));
  window.set_key_creation_confirm_input(q(kKeyPassword));
  window.set_key_creation_password_score(4);
  window.set_key_creation_password_strength_text(QStringLiteral("Très fort"));
  window.set_key_creation_password_warning(QStringLiteral("w"));
  window.set_key_creation_password_suggestion(QStringLiteral("s"));
  window.set_key_creation_form_shown(true);
  window.create_key();
  ASSERT_TRUE(wait_until([&] { return !window.key_creation_busy(); }));
  testing_support::run_posted();

  EXPECT_EQ(window.key_creation_status(), QString());
  auto reference = load_public_key_reference(data.path());
  ASSERT_TRUE(reference);
  EXPECT_EQ(window.key_fingerprint_text(), q(rsa_keystore::format_fingerprint(*reference)));
  auto stored = load_content_key(data.path(), kKeyPassword);
  ASSERT_TRUE(stored);
  EXPECT_EQ(rsa_core::public_key_fingerprint(rsa_core::to_public_key(*stored)), *reference);
  EXPECT_TRUE(window.key_exists());
  EXPECT_FALSE(window.key_creation_form_shown());
  EXPECT_TRUE(window.key_page_unlocked());
  EXPECT_TRUE(window.content_key_unlocked());
  EXPECT_EQ(window.key_creation_password_input(), QString());
  EXPECT_EQ(window.key_creation_confirm_input(), QString());
  EXPECT_EQ(window.key_creation_password_score(), -1);
  EXPECT_EQ(window.key_creation_password_strength_text(), QString());
  EXPECT_EQ(window.key_creation_password_warning(), QString());
  EXPECT_EQ(window.key_creation_password_suggestion(), QString());
}

TEST_F(KeyHandlers, UnlockKeepsTheTypedPasswordOnFailure) {
  store_key(false);
  window.set_key_fingerprint_text(QStringLiteral("inchangé"));
  window.set_key_unlock_password_input(q(kOtherPassword));
  window.unlock_key();
  EXPECT_TRUE(window.key_unlock_busy());
  ASSERT_TRUE(wait_until([&] { return !window.key_unlock_busy(); }));
  testing_support::run_posted();
  EXPECT_EQ(window.key_unlock_status(), QStringLiteral("mot de passe incorrect"));
  EXPECT_EQ(window.key_unlock_password_input(), q(kOtherPassword));
  EXPECT_FALSE(window.key_page_unlocked());
  EXPECT_FALSE(content_key_unlocked(*app));

  window.set_key_unlock_password_input(q(kKeyPassword));
  window.unlock_key();
  ASSERT_TRUE(wait_until([&] { return !window.key_unlock_busy(); }));
  testing_support::run_posted();
  EXPECT_EQ(window.key_unlock_status(), QString());
  EXPECT_EQ(window.key_unlock_password_input(), QString());
  EXPECT_TRUE(window.key_page_unlocked());
  EXPECT_TRUE(window.content_key_unlocked());
  EXPECT_EQ(window.key_fingerprint_text(), QStringLiteral("inchangé"));
}

// The person locks the application while their unlock waits to run: the
// session stays locked, whatever the late worker is given.
TEST_F(KeyHandlers, ALockBeforeTheWorkerRunsLeavesTheSessionLocked) {
  struct Case {
    const char* what;
    std::function<void(AppWindow&)> ask;
    const bool& (AppWindow::*busy)() const;
  };
  const std::vector<Case> cases{
      {"key page",
       [](AppWindow& shown) {
         shown.set_key_unlock_password_input(q(kKeyPassword));
         shown.unlock_key();
       },
       &AppWindow::key_unlock_busy},
      {"home row",
       [](AppWindow& shown) {
         shown.set_server_unlock_password_input(q(kKeyPassword));
         shown.unlock_key_for_server(QStringLiteral("serveur"), QStringLiteral("Équipe"));
       },
       &AppWindow::server_unlock_busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandlerTestBed bed;
    auto pem = rsa_core::private_key_to_pkcs8_pem(ts::fixture_private_key(ts::FixtureKey::Alice), kKeyPassword);
    ASSERT_TRUE(import_private_key(bed.data.path(), pem->view(), kKeyPassword));
    // The worker goes on only once the lock is done, as a late thread does.
    std::promise<void> locked;
    std::shared_future<void> lock_done = locked.get_future().share();
    KeyContext late{.link = bed.link, .app = bed.app, .picked_private_key = bed.picked, .file_dialogs = bed.dialogs};
    late.unlock = [lock_done](AppState& state, std::string_view password, LockCount asked) {
      lock_done.wait();
      return unlock_content_key(state, password, asked);
    };
    register_key_handlers(bed.window, late);
    c.ask(bed.window);
    lock_session(*bed.app);
    locked.set_value();
    ASSERT_TRUE(wait_until([&] { return !(bed.window.*c.busy)(); }));
    testing_support::run_posted();
    EXPECT_FALSE(content_key_unlocked(*bed.app));
    EXPECT_FALSE(bed.window.content_key_unlocked());
  }
}

TEST_F(KeyHandlers, UnlockFromAHomeRowOpensThatServersConversations) {
  store_key(false);
  std::vector<std::pair<QString, QString>> opened;
  window.on_open_server_conversations(
      [&](AppWindow&, const QString& server_id, const QString& label) { opened.emplace_back(server_id, label); });
  const QString server_id = QStringLiteral("3f1c2a9e-5b7d-4e2f-9a1b-0c6d8e7f5a4b");
  window.set_server_unlock_server_id(server_id);
  window.set_server_unlock_server_label(QStringLiteral("Équipe"));

  window.set_server_unlock_password_input(q(kOtherPassword));
  window.unlock_key_for_server(server_id, QStringLiteral("Équipe"));
  ASSERT_TRUE(wait_until([&] { return !window.server_unlock_busy(); }));
  testing_support::run_posted();
  EXPECT_EQ(window.server_unlock_status(), QStringLiteral("mot de passe incorrect"));
  EXPECT_EQ(window.server_unlock_server_id(), server_id);
  EXPECT_EQ(window.server_unlock_password_input(), q(kOtherPassword));
  EXPECT_TRUE(opened.empty());

  window.set_server_unlock_password_input(q(kKeyPassword));
  window.unlock_key_for_server(server_id, QStringLiteral("Équipe"));
  ASSERT_TRUE(wait_until([&] { return !window.server_unlock_busy(); }));
  testing_support::run_posted();
  EXPECT_EQ(window.server_unlock_status(), QString());
  EXPECT_EQ(window.server_unlock_server_id(), QString());
  EXPECT_EQ(window.server_unlock_password_input(), QString());
  EXPECT_TRUE(window.content_key_unlocked());
  EXPECT_EQ(opened, (std::vector<std::pair<QString, QString>>{{server_id, QStringLiteral("Équipe")}}));
}

TEST_F(KeyHandlers, PasswordChange) {
  struct Case {
    const char* name;
    std::string_view current;
    std::string_view fresh;
    std::string_view confirmation;
    QString expected_status;
    std::string_view key_password_after;
  };
  const Case cases[] = {
      {"wrong current password", kOtherPassword, kOtherPassword, kOtherPassword,
       QStringLiteral("mot de passe incorrect"), kKeyPassword},
      {"weak new password: still unlocked with the old one", kKeyPassword, "aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaa",
       QStringLiteral("mot de passe ne respectant pas la politique minimale : mot de passe trop faible"), kKeyPassword},
      {"not repeated", kKeyPassword, kOtherPassword, "autre chose",
       QStringLiteral("mot de passe ne respectant pas la politique minimale : les deux saisies"), kKeyPassword},
      {"changed", kKeyPassword, kOtherPassword, kOtherPassword, QStringLiteral("Mot de passe de la clé changé."),
       kOtherPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(content_key_dir(data.path()));
    lock_session(*app);
    store_key(true);
    const bool changed = c.key_password_after != kKeyPassword;
    window.set_current_key_password_input(q(c.current));
    window.set_new_key_password_input(q(c.fresh));
    window.set_confirm_key_password_input(q(c.confirmation));
    window.set_new_key_password_score(3);
    window.set_new_key_password_strength_text(QStringLiteral("Fort"));

    window.submit_key_password_change();
    EXPECT_TRUE(window.key_password_change_busy());
    ASSERT_TRUE(wait_until([&] { return !window.key_password_change_busy(); }));
    testing_support::run_posted();

    EXPECT_TRUE(window.key_password_change_status().startsWith(c.expected_status))
        << window.key_password_change_status().toStdString();
    EXPECT_EQ(window.current_key_password_input(), changed ? QString() : q(c.current));
    EXPECT_EQ(window.new_key_password_input(), changed ? QString() : q(c.fresh));
    EXPECT_EQ(window.confirm_key_password_input(), changed ? QString() : q(c.confirmation));
    EXPECT_EQ(window.new_key_password_score(), changed ? -1 : 3);
    EXPECT_EQ(window.new_key_password_strength_text(), QStringLiteral("Fort"));
    EXPECT_TRUE(opens_with(c.key_password_after));
    EXPECT_TRUE(content_key_unlocked(*app));
    auto held = require_content_key_password(*app);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->view(), c.key_password_after);
  }
}

// "Verrouiller" pressed while a new key password is being written: the key
// files reach the disk, the lock refuses the unlock that follows and drops the
// result; the home page's unlock panel and the key page say which password
// opens the key now, again beside a refusal of the old one, until the new one
// has opened it.
TEST_F(KeyHandlers, APasswordChangeThatLandsBehindALockIsToldByTheKeyPage) {
  store_key(true);
  register_navigation_handlers(window, {.link = link,
                                        .app = app,
                                        .return_page = std::make_shared<ReturnPageSlot>(),
                                        .reload_servers = [](const InterfaceLink&, std::shared_ptr<AppState>) {}});
  // The unlock after the write waits for the lock, as a late thread does.
  std::promise<void> written;
  std::future<void> write_done = written.get_future();
  std::promise<void> locked;
  std::shared_future<void> lock_done = locked.get_future().share();
  auto first = std::make_shared<std::atomic<bool>>(true);
  KeyContext late = context;
  late.unlock = [&written, lock_done, first](AppState& state, std::string_view password, LockCount asked) {
    if (first->exchange(false)) {
      written.set_value();
      lock_done.wait();
    }
    return unlock_content_key(state, password, asked);
  };
  register_key_handlers(window, late);

  window.set_current_key_password_input(q(kKeyPassword));
  window.set_new_key_password_input(q(kOtherPassword));
  window.set_confirm_key_password_input(q(kOtherPassword));
  window.submit_key_password_change();
  write_done.wait();
  window.lock_application();
  locked.set_value();
  ASSERT_TRUE(wait_until([&] { return !window.key_password_change_busy(); }));
  testing_support::run_posted();
  EXPECT_TRUE(opens_with(kOtherPassword));
  EXPECT_FALSE(content_key_unlocked(*app));
  EXPECT_EQ(window.key_password_change_status(), QString());
  EXPECT_EQ(window.server_unlock_status(), kKeyPasswordChangedBehindLockText);

  window.open_key_page();
  EXPECT_EQ(window.key_unlock_status(), kKeyPasswordChangedBehindLockText);
  auto unlock = [&](std::string_view typed) {
    window.set_key_unlock_password_input(q(typed));
    window.unlock_key();
    EXPECT_TRUE(wait_until([&] { return !window.key_unlock_busy(); }));
  };
  unlock(kKeyPassword);
  EXPECT_EQ(window.key_unlock_status(), QStringLiteral("mot de passe incorrect\n") + kKeyPasswordChangedBehindLockText);
  unlock(kOtherPassword);
  EXPECT_EQ(window.key_unlock_status(), QString());
  EXPECT_TRUE(content_key_unlocked(*app));
  // Heeded: neither the key page nor the home page's unlock panel says it any more.
  EXPECT_EQ(window.server_unlock_status(), QString());
  window.open_key_page();
  EXPECT_EQ(window.key_unlock_status(), QString());
}

// A key rewrite that « Verrouiller » overtakes, on a bed of its own: the key
// page's handlers on the bed's link (or on one whose workers start as
// `start_worker` says), the navigation's lock, and Alice's key stored first
// or not.
struct OvertakenRewrite {
  explicit OvertakenRewrite(bool key_before, StartWorker start_worker = {}) {
    InterfaceLink key_link = bed.link;
    key_link.start_worker_thread = std::move(start_worker);
    register_key_handlers(
        bed.window, {.link = key_link, .app = bed.app, .picked_private_key = bed.picked, .file_dialogs = bed.dialogs});
    register_navigation_handlers(bed.window,
                                 {.link = bed.link,
                                  .app = bed.app,
                                  .return_page = std::make_shared<ReturnPageSlot>(),
                                  .reload_servers = [](const InterfaceLink&, std::shared_ptr<AppState>) {}});
    if (key_before) {
      auto pem = rsa_core::private_key_to_pkcs8_pem(ts::fixture_private_key(ts::FixtureKey::Alice), kKeyPassword);
      EXPECT_TRUE(import_private_key(bed.data.path(), pem->view(), kKeyPassword));
    }
    bed.window.open_key_page();
  }

  // « Créer ma clé », or the import of Bob's key received under kOtherPassword.
  void ask(bool import) {
    if (import) {
      auto pem = rsa_core::private_key_to_pkcs8_pem(ts::fixture_private_key(ts::FixtureKey::Bob), kOtherPassword);
      const fs::path file = bed.outside.path() / "recue.pem";
      ts::write_file(file, pem->view());
      bed.picked->replace(file);
      bed.window.set_key_import_password_input(q(kOtherPassword));
      bed.window.import_received_key();
    } else {
      bed.window.set_key_creation_form_shown(bed.window.key_exists());
      bed.window.set_key_creation_password_input(q(kOtherPassword));
      bed.window.set_key_creation_confirm_input(q(kOtherPassword));
      bed.window.create_key();
    }
  }

  bool ended() {
    return wait_until([&] { return !bed.window.key_creation_busy() && !bed.window.key_import_busy(); });
  }

  testing_support::HandlerTestBed bed;
};

struct OvertakenRewriteCase {
  const char* name;
  bool key_before;
  bool import;
  QString told;
};

// « Remplacer ma clé… » then « Créer ma clé » (or the import of a received
// key) while a synchronisation holds the data folder, and « Verrouiller »
// while the unlock that follows waits for it: the new key is on disk, and
// the key page and the home page's unlock panel say so after the unlock.
TEST_F(KeyHandlers, AKeyWrittenWhileTheLockOvertakesItsUnlockIsToldAfterTheUnlock) {
  const OvertakenRewriteCase cases[] = {
      {"created", false, false, kKeyCreatedBehindLockText},
      {"replaced", true, false, kKeyReplacedBehindLockText},
      {"replaced by a received key", true, true, kReceivedKeyReplacedBehindLockText},
  };
  for (const OvertakenRewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    OvertakenRewrite rewrite(c.key_before);
    testing_support::HandlerTestBed& bed = rewrite.bed;
    // The synchronisation that holds the data folder meanwhile.
    bed.app->operation_lock.lock();
    rewrite.ask(c.import);
    // Written; its unlock waits for the lock.
    ASSERT_TRUE(wait_until([&] { return bed.app->operation_lock.waiting().asked == 1; }));
    bed.window.lock_application();
    // The lock ends that wait: nothing is kept waiting for the synchronisation.
    ASSERT_TRUE(rewrite.ended());
    testing_support::run_posted();
    bed.app->operation_lock.unlock();

    EXPECT_TRUE(load_content_key(bed.data.path(), kOtherPassword).has_value());
    EXPECT_FALSE(content_key_unlocked(*bed.app));
    EXPECT_EQ(bed.window.server_unlock_status(), c.told);
    bed.window.open_key_page();
    EXPECT_EQ(bed.window.key_unlock_status(), c.told);
    bed.window.set_key_unlock_password_input(q(kKeyPassword));
    bed.window.unlock_key();
    ASSERT_TRUE(wait_until([&] { return !bed.window.key_unlock_busy(); }));
    EXPECT_EQ(bed.window.key_unlock_status(), QStringLiteral("mot de passe incorrect\n") + c.told);
    bed.window.set_key_unlock_password_input(q(kOtherPassword));
    bed.window.unlock_key();
    ASSERT_TRUE(wait_until([&] { return !bed.window.key_unlock_busy(); }));
    EXPECT_EQ(bed.window.key_unlock_status(), QString());
    EXPECT_EQ(bed.window.server_unlock_status(), QString());
    EXPECT_TRUE(content_key_unlocked(*bed.app));
  }
}

// A rewrite the lock came before: nothing is written, and the key page says
// so on the form, open again, after the unlock.
TEST_F(KeyHandlers, ARewriteTheLockCameBeforeIsToldOnItsFormAfterTheUnlock) {
  const OvertakenRewriteCase cases[] = {
      {"creation", false, false, QStringLiteral("Création de la clé non effectuée : application verrouillée.")},
      {"replacement", true, false,
       QStringLiteral("Remplacement de la clé non effectué : application verrouillée. Votre clé reste celle d'avant.")},
      {"import", true, true, QStringLiteral("Import de la clé reçue non effectué : application verrouillée.")},
  };
  for (const OvertakenRewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The worker goes on only once the lock is done, as a late thread does.
    std::promise<void> locked;
    std::shared_future<void> lock_done = locked.get_future().share();
    OvertakenRewrite rewrite(c.key_before, [lock_done](WorkerTask task) {
      std::thread([lock_done, task = std::move(task)]() mutable {
        lock_done.wait();
        task();
      }).detach();
      return true;
    });
    testing_support::HandlerTestBed& bed = rewrite.bed;
    rewrite.ask(c.import);
    bed.window.lock_application();
    locked.set_value();
    ASSERT_TRUE(rewrite.ended());
    testing_support::run_posted();

    EXPECT_FALSE(load_content_key(bed.data.path(), kOtherPassword).has_value());
    if (c.key_before) {
      EXPECT_TRUE(load_content_key(bed.data.path(), kKeyPassword).has_value());
    }
    bed.window.set_key_creation_form_shown(false);
    bed.window.open_key_page();
    EXPECT_EQ(bed.window.key_creation_form_shown(), c.key_before);
    EXPECT_EQ(c.import ? bed.window.key_import_status() : bed.window.key_creation_status(), c.told);
    // Told once.
    bed.window.open_key_page();
    EXPECT_EQ(bed.window.key_creation_status(), QString());
    EXPECT_EQ(bed.window.key_import_status(), QString());
  }
}

TEST_F(KeyHandlers, ExportsWhileTheKeyIsLockedOpenNoDialog) {
  store_key(false);
  window.set_signature_request_firstname_input(QStringLiteral("Jean"));
  window.set_signature_request_lastname_input(QStringLiteral("Dupont"));
  window.set_signature_request_role_input(QStringLiteral("Comptable"));
  window.export_signature_request();
  window.export_private_key();
  ASSERT_TRUE(wait_until([&] { return !window.signature_request_busy() && !window.private_key_export_busy(); }));
  testing_support::run_posted();
  EXPECT_EQ(window.signature_request_status(), kKeyLocked);
  EXPECT_EQ(window.private_key_export_status(), kKeyLocked);
  EXPECT_TRUE(dialogs->requests().empty());
}

// A save dialog the person leaves open across "Verrouiller": whatever it
// answers afterwards, nothing is written.
TEST_F(KeyHandlers, ASaveDialogAnsweredAfterTheLockWritesNothing) {
  register_navigation_handlers(window, {.link = link,
                                        .app = app,
                                        .return_page = std::make_shared<ReturnPageSlot>(),
                                        .reload_servers = [](const InterfaceLink&, std::shared_ptr<AppState>) {}});
  store_key(false);
  struct Case {
    const char* name;
    void (AppWindow::*ask)();
    const bool& (AppWindow::*busy)() const;
    const char* file;
  };
  const Case cases[] = {
      {"signature request", &AppWindow::export_signature_request, &AppWindow::signature_request_busy, "demande.json"},
      {"private key", &AppWindow::export_private_key, &AppWindow::private_key_export_busy, "cle.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(unlock_content_key(*app, kKeyPassword));
    window.set_signature_request_firstname_input(QStringLiteral("Jean"));
    window.set_signature_request_lastname_input(QStringLiteral("Dupont"));
    window.set_signature_request_role_input(QStringLiteral("Comptable"));
    dialogs->hold();
    dialogs->script(outside / c.file);
    (window.*c.ask)();
    ASSERT_TRUE(wait_until([&] { return dialogs->waiting() == 1; }));

    window.lock_application();
    dialogs->release();
    ASSERT_TRUE(wait_until([&] { return !(window.*c.busy)(); }));
    testing_support::run_posted();

    EXPECT_FALSE(fs::exists(outside / c.file));
    EXPECT_EQ(window.current_page(), PageNumber::UnlockPage);
  }
}

TEST_F(KeyHandlers, SignatureRequestOutcomes) {
  store_key(true);
  struct Case {
    const char* name;
    QString firstname;
    std::optional<fs::path> answer;
    QString expected_status;
    bool dialog;
  };
  const Case cases[] = {
      {"no first name", QString(), outside / "a.json", QStringLiteral("prénom et nom requis"), false},
      {"dialog cancelled", QStringLiteral("Élodie"), std::nullopt, QStringLiteral("Export annulé."), true},
      {"folder missing", QStringLiteral("Élodie"), outside / "absent" / "demande.json",
       QStringLiteral("écriture impossible : "), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = dialogs->requests().size();
    window.set_signature_request_firstname_input(c.firstname);
    window.set_signature_request_lastname_input(QStringLiteral("Müller"));
    window.set_signature_request_role_input(QStringLiteral("Juriste"));
    if (c.dialog) dialogs->script(c.answer);
    window.export_signature_request();
    ASSERT_TRUE(wait_until([&] { return !window.signature_request_busy(); }));
    testing_support::run_posted();
    EXPECT_TRUE(window.signature_request_status().startsWith(c.expected_status))
        << window.signature_request_status().toStdString();
    EXPECT_EQ(dialogs->requests().size(), before + (c.dialog ? 1 : 0));
  }
}

TEST_F(KeyHandlers, WrittenSignatureRequestVerifiesWithTheKeysPublicHalf) {
  store_key(true);
  const fs::path target = outside / "demande.json";
  ts::write_file(target, "ancien contenu");
  dialogs->script(target);
  window.set_signature_request_firstname_input(QStringLiteral("Élodie"));
  window.set_signature_request_lastname_input(QStringLiteral("Müller"));
  window.set_signature_request_role_input(QStringLiteral("Juriste"));
  window.export_signature_request();
  ASSERT_TRUE(wait_until([&] { return !window.signature_request_busy(); }));
  testing_support::run_posted();

  EXPECT_EQ(window.signature_request_status(), QStringLiteral("Demande écrite -> ") + q(target.string()));
  EXPECT_EQ(window.signature_request_firstname_input(), QStringLiteral("Élodie"));
  EXPECT_EQ(dialogs->requests().back(),
            (DialogRequest{.kind = DialogRequest::Kind::SaveFile,
                           .title = QStringLiteral("Exporter la requête (à transmettre à l'admin)"),
                           .filter_name = QStringLiteral("Requête de signature JSON"),
                           .extension = QStringLiteral("json"),
                           .default_file_name = QStringLiteral("demande_signature.json")}));
  // Handed to the administrator: the user's ordinary permissions.
  EXPECT_EQ(file_mode(target), 0666u & ~current_umask());

  const auto bytes = ts::read_file(target);
  const auto request = nlohmann::json::parse(bytes.begin(), bytes.end());
  const auto public_key = ts::fixture_public_key(ts::FixtureKey::Alice);
  const auto der = rsa_core::public_key_to_der(public_key);
  EXPECT_EQ(velnari_commun::base64_decode(request["key_public"].get<std::string>()), der);
  rsa_keystore::KeyRecord record = ts::key_record(
      request["document_id"].get<std::string>(), request["created_at"].get<std::int64_t>(), "Élodie", "Müller", {0, 0});
  record.role = "Juriste";
  auto signature = velnari_commun::base64_decode(request["user_signature"].get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(rsa_core::verify_pss_sha256(public_key, rsa_keystore::org_user_transcript(record, der), *signature));
}

// An independent reading of an exported key with OpenSSL's command-line
// tools: the PBES2 parameters taken from asn1parse, the key derived by its
// scrypt, the PKCS#8 decrypted by its AES-256-CBC and read by pkey. Prints
// "N r p salt-length" and then the public half as PEM; fails on a wrong
// password. (pkey alone refuses scrypt with N = 2^17, over its memory limit.)
constexpr std::string_view kOpenSslReader = R"sh(set -eu
parsed=$(openssl asn1parse -in "$1")
octets=$(printf '%s\n' "$parsed" | grep 'prim: OCTET STRING' | sed 's/.*\[HEX DUMP\]://')
integers=$(printf '%s\n' "$parsed" | grep 'prim: INTEGER' | sed 's/.*://')
salt=$(printf '%s\n' "$octets" | sed -n 1p)
iv=$(printf '%s\n' "$octets" | sed -n 2p)
n=$((16#$(printf '%s\n' "$integers" | sed -n 1p)))
r=$((16#$(printf '%s\n' "$integers" | sed -n 2p)))
p=$((16#$(printf '%s\n' "$integers" | sed -n 3p)))
printf '%s %s %s %s\n' "$n" "$r" "$p" "$((${#salt} / 2))"
key=$(openssl kdf -keylen 32 -kdfopt "pass:$KEY_PASSWORD" -kdfopt "hexsalt:$salt" -kdfopt "n:$n" -kdfopt "r:$r" \
  -kdfopt "p:$p" -kdfopt maxmem_bytes:1073741824 SCRYPT | tr -d ':')
printf '%s\n' "$octets" | sed -n 3p | xxd -r -p | openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" \
  | openssl pkey -inform DER -pubout
)sh";

std::optional<std::string> openssl_reading(const fs::path& pem, std::string_view password) {
  const fs::path script = pem.parent_path() / "openssl-reader.sh";
  const fs::path output = pem.parent_path() / "openssl-reading.txt";
  ts::write_file(script, kOpenSslReader);
  ::setenv("KEY_PASSWORD", std::string(password).c_str(), 1);
  const std::string command =
      "bash '" + script.string() + "' '" + pem.string() + "' > '" + output.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  ::unsetenv("KEY_PASSWORD");
  if (status != 0) return std::nullopt;
  const auto bytes = ts::read_file(output);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(KeyHandlers, ExportedPrivateKeyIsPrivateAndOpensWithTheKeyPasswordInOpenSsl) {
  store_key(true);
  const fs::path target = outside / "ma_cle.pem";
  ts::write_file(target, "ancien contenu lisible par tous");
  ::chmod(target.c_str(), 0644);
  window.set_private_key_export_status(QStringLiteral("ancien export"));
  dialogs->script(target);
  window.export_private_key();
  EXPECT_EQ(window.private_key_export_status(), QStringLiteral("ancien export"));
  ASSERT_TRUE(wait_until([&] { return !window.private_key_export_busy(); }));
  testing_support::run_posted();

  EXPECT_EQ(window.private_key_export_status(), QStringLiteral("Exporté -> ") + q(target.string()));
  EXPECT_EQ(dialogs->requests().back(),
            (DialogRequest{.kind = DialogRequest::Kind::SaveFile,
                           .title = QStringLiteral("Exporter ma clé privée (reste chiffrée par son mot de passe)"),
                           .filter_name = QStringLiteral("Clé privée PEM"),
                           .extension = QStringLiteral("pem"),
                           .default_file_name = QStringLiteral("ma_cle_privee.pem")}));
  EXPECT_EQ(file_mode(target), 0600u);
  const auto bytes = ts::read_file(target);
  const std::string pem(bytes.begin(), bytes.end());
  EXPECT_TRUE(pem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----")) << pem.substr(0, 40);

  const auto expected_public = rsa_core::public_key_to_pem(ts::fixture_public_key(ts::FixtureKey::Alice));
  EXPECT_EQ(openssl_reading(target, kKeyPassword), "131072 8 1 16\n" + expected_public);
  EXPECT_EQ(openssl_reading(target, kOtherPassword), std::nullopt);
  EXPECT_TRUE(rsa_core::private_key_from_pkcs8_pem(pem, kKeyPassword));

  struct Case {
    const char* name;
    std::optional<fs::path> answer;
    QString expected_status;
  };
  const Case failures[] = {
      {"dialog cancelled", std::nullopt, QStringLiteral("Export annulé.")},
      {"folder missing", outside / "absent" / "cle.pem", QStringLiteral("écriture impossible : ")},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    dialogs->script(c.answer);
    window.export_private_key();
    ASSERT_TRUE(wait_until([&] { return !window.private_key_export_busy(); }));
    testing_support::run_posted();
    EXPECT_TRUE(window.private_key_export_status().startsWith(c.expected_status))
        << window.private_key_export_status().toStdString();
  }
}

TEST_F(KeyHandlers, AKeyFilesWriterIsRefusedWhileAnotherRuns) {
  {
    std::lock_guard running(app->key_files_lock);
    window.set_key_creation_password_input(q(kKeyPassword));
    window.set_key_creation_confirm_input(q(kKeyPassword));
    window.create_key();
    ASSERT_TRUE(wait_until([&] { return !window.key_creation_busy(); }));
    testing_support::run_posted();
  }
  EXPECT_EQ(window.key_creation_status(), q(kKeyFilesBusyText));
  EXPECT_EQ(window.key_creation_password_input(), q(kKeyPassword));
  EXPECT_FALSE(content_key_exists(data.path()));
  EXPECT_FALSE(window.key_exists());
}

TEST_F(KeyHandlers, CreationAndImportStartedTogetherLeaveTheFilesOfOneKey) {
  picked->replace(received_key_file(ts::FixtureKey::Bob, kOtherPassword));
  window.set_key_import_password_input(q(kOtherPassword));
  window.set_key_creation_password_input(q(kKeyPassword));
  window.set_key_creation_confirm_input(q(kKeyPassword));

  window.create_key();
  window.import_received_key();
  ASSERT_TRUE(wait_until([&] { return !window.key_creation_busy() && !window.key_import_busy(); }));
  testing_support::run_posted();

  const bool created = window.key_creation_status().isEmpty();
  const bool imported = window.key_import_status().isEmpty();
  EXPECT_TRUE(created || imported);
  for (const auto& [succeeded, status] :
       {std::pair{created, window.key_creation_status()}, std::pair{imported, window.key_import_status()}})
    if (!succeeded) {
      EXPECT_EQ(status, q(kKeyFilesBusyText));
    }

  // Whichever wrote last, both files and the session hold that one key.
  auto reference = load_public_key_reference(data.path());
  ASSERT_TRUE(reference);
  auto session_key = require_content_key(*app);
  ASSERT_TRUE(session_key);
  EXPECT_EQ((*session_key)->fingerprint(), *reference);
  int opening = 0;
  for (std::string_view password : {kKeyPassword, kOtherPassword}) {
    auto stored = load_content_key(data.path(), password);
    if (!stored) continue;
    ++opening;
    EXPECT_EQ(rsa_core::public_key_fingerprint(rsa_core::to_public_key(*stored)), *reference);
    EXPECT_TRUE(password == kKeyPassword ? created : imported);
  }
  EXPECT_EQ(opening, 1);
}

}  // namespace
}  // namespace reraderavi::app
