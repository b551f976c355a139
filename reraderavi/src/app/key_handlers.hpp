#pragma once

// The encryption key's callbacks: the key page (opening it, creating or
// importing the key, unlocking it, its new password, the signature request
// and the export of the private key) and the home page's unlock popup.

#include "app/file_dialogs.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/operations.hpp"

#include <QString>

#include <functional>
#include <memory>
#include <string_view>

namespace reraderavi::app {

// The key's password, and the session's lock count when the person asked.
using UnlockContentKey = std::function<SessionResult<void>(AppState&, std::string_view, LockCount)>;

struct KeyContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  std::shared_ptr<PickedPathSlot> picked_private_key;
  std::shared_ptr<FileDialogs> file_dialogs;
  // The unlock that follows a creation, an import or a new password, and the
  // unlocks of the key page and the home popup.
  UnlockContentKey unlock = [](AppState& state, std::string_view password, LockCount asked) {
    return unlock_content_key(state, password, asked);
  };
  std::shared_ptr<OvertakenNotices> notices = std::make_shared<OvertakenNotices>();
};

// What the key page and the home page's unlock panel say when a change of the
// key password reached the disk while "Verrouiller" dropped its result.
inline const QString kKeyPasswordChangedBehindLockText =
    QStringLiteral("Le mot de passe de la clé de chiffrement a été changé juste avant le verrouillage : "
                   "utilisez le nouveau mot de passe.");

// What the key page and the home page's unlock panel say when a new key
// reached the disk while "Verrouiller" dropped the result of its creation or
// import.
inline const QString kKeyCreatedBehindLockText =
    QStringLiteral("La clé de chiffrement a été créée juste avant le verrouillage : déverrouillez-la avec son mot "
                   "de passe.");
inline const QString kKeyReplacedBehindLockText =
    QStringLiteral("La clé de chiffrement a été remplacée juste avant le verrouillage : déverrouillez-la avec le "
                   "mot de passe de la nouvelle clé.");
inline const QString kReceivedKeyImportedBehindLockText =
    QStringLiteral("La clé reçue a été importée juste avant le verrouillage : déverrouillez-la avec son mot de "
                   "passe.");
inline const QString kReceivedKeyReplacedBehindLockText =
    QStringLiteral("La clé de chiffrement a été remplacée par la clé reçue juste avant le verrouillage : "
                   "déverrouillez-la avec le mot de passe de la clé reçue.");

// The refusal of a creation, an import or a new password while another of
// them rewrites the key files, or an administrator's folder import checks its
// certificate against them.
inline const char* const kKeyFilesBusyText = "une autre opération sur la clé de chiffrement est en cours";

// open_key_page, create_key, choose_private_key_file, import_received_key,
// unlock_key, unlock_key_for_server, submit_key_password_change,
// export_signature_request and export_private_key. A new key password or a
// new key that reached the disk after a lock dropped its result is told by
// the key page and the home page's unlock panel, and again with each refused
// key unlock, until one succeeds; one that did not is told once, on its form.
class KeyHandlers : public std::enable_shared_from_this<KeyHandlers> {
 public:
  explicit KeyHandlers(KeyContext context) : context_(std::move(context)) {}

  void open_key_page(AppWindow& window);
  void create_key(AppWindow& window);
  void choose_private_key_file(AppWindow& window);
  void import_received_key(AppWindow& window);
  void unlock_key(AppWindow& window);
  void unlock_key_for_server(AppWindow& window, const QString& server_id, const QString& label);
  void submit_key_password_change(AppWindow& window);
  void export_signature_request(AppWindow& window);
  void export_private_key(AppWindow& window);

 private:
  // The unlock of a form's key password on a worker; `show` shows its success.
  void run_unlock(AppWindow& window, ActionFlags flags, const QString& password, std::function<void(AppWindow&)> show);

  KeyContext context_;
};

std::shared_ptr<KeyHandlers> register_key_handlers(AppWindow& window, KeyContext context);

}  // namespace reraderavi::app
